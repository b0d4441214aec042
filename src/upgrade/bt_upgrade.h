// Firmware package over the controller link, and the module status word the
// status record 904 carries to the screen MCU.
#ifndef UPGRADE_BT_UPGRADE_H
#define UPGRADE_BT_UPGRADE_H

#include <stdint.h>

typedef enum { OS_INFO = 1, LCD_INFO = 2, RADIO_INFO = 4, GNSS_INFO = 8, IMU_INFO = 16 } upgrade_info_e;

// Mode 0 marks the mask's modules pending (low byte), mode 1 done (moved to
// the high byte); other modes change nothing.
void setUpdateInfor(uint32_t mask, uint32_t mode);
uint16_t getUpdateInfor(void);

#endif
