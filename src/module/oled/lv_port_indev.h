// LVGL's input port: the touch pointer of the platform layer.
#ifndef MODULE_OLED_LV_PORT_INDEV_H
#define MODULE_OLED_LV_PORT_INDEV_H

typedef struct _lv_indev_t lv_indev_t;

// Registers the pointer device once; later calls do nothing.
void lv_port_indev_init(void);
lv_indev_t *LvPortIndev(void);
// Input arrived: the paused read timer reads again at once. UI thread.
void LvPortIndevWake(void);
// Reads the pointer now, as the read timer would. UI thread.
void LvPortIndevRead(void);

#endif
