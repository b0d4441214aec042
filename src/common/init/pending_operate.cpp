// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_operate.h"

#include <stdlib.h>

#include "gnss/gnss_settings.h"

void set_laser_off(void) {}
void set_laser_on(void) {}
void LaserPowerCtrl(int) {}
void set_survey_auto(void) {}
int get_laser_data(LaserData *out)
{
    out->valid = 0;
    return -1;
}
uint8_t get_laser_err(void) { return 0; }
bool GetLaserCalibrationFlag(void) { return false; }
