// Stand-ins until their modules exist (a module that builds one removes it
// here): what the operation mailbox and the stopping routines call in the board
// settings, recorder, NTRIP, radio, screen, laser and power-line
// modules.
#ifndef COMMON_INIT_PENDING_OPERATE_H
#define COMMON_INIT_PENDING_OPERATE_H

#include <stdint.h>

// Board settings and output routing: the entries of gnss/gnss_settings.h.

#include "common/storage/storage.h" // Storage_DeviceFormat

#include "protocol/software_protocol/ntripserver.h"

// Laser (its ranging never gives a valid measurement until it exists).
typedef struct tag_LaserData_s {
    uint32_t time_ms;
    double result;
    uint8_t valid;
} LaserData;
void set_laser_on(void);
void set_laser_off(void);
void LaserPowerCtrl(int on);
void set_survey_auto(void);
int get_laser_data(LaserData *out);
uint8_t get_laser_err(void);          // laser status code, 0 = no error
bool GetLaserCalibrationFlag(void);   // true while the distance calibration runs

// Touch-screen notices.
#include "module/lcd/lcd.h"

#endif
