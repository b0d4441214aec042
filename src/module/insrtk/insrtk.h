// The board's IMU record as the INS fusion takes it.
#ifndef MODULE_INSRTK_INSRTK_H
#define MODULE_INSRTK_INSRTK_H

#include <stdint.h>

// Room ReBuildImuMsg needs behind a 2364 frame.
#define IMU_REBUILD_EXTRA 12

// Extends a board 2364 frame in place by the laser data and the base-moved
// flag (IMU_REBUILD_EXTRA bytes), which it clears; its new total length.
uint16_t ReBuildImuMsg(uint8_t *frame);

#endif
