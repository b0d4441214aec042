// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_operate.h"

#include <stdlib.h>

#include "gnss/gnss_settings.h"

void set_laser_off(void) {}

void LV_timer_SysCtrl(int) {}
