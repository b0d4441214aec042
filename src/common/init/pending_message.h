// Stand-ins until their modules exist: entries that the receiver messages and
// the board message commands read, with the values of a unit on which those
// modules have nothing to report.
#ifndef COMMON_INIT_PENDING_MESSAGE_H
#define COMMON_INIT_PENDING_MESSAGE_H

#include <stdint.h>

#include "gnss/gnss_data_file.h" // LogGnssDataSaveCmd
#include "protocol/software_protocol/ntripserver.h"

// Laser, cameras, INS.
uint8_t getLaserEnable(void);
bool getBottomCameraStateForEvent(void);
bool getSideCameraStateForEvent(void);

// NTRIP server.

#endif
