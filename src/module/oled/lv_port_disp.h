// LVGL's display port: the screen of the platform layer.
#ifndef MODULE_OLED_LV_PORT_DISP_H
#define MODULE_OLED_LV_PORT_DISP_H

#include "platform/platform.h"

// Registers the display once; later calls do nothing.
void lv_port_disp_init(void);
// The image the display flushes into (the screen as the unit shows it).
const PlatDisplay *LvPortDisplay(void);

#endif
