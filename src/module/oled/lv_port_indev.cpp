// The input port: one pointer read from the platform layer. Its read timer
// pauses once a release has been reported, so an untouched screen costs no
// wake-ups; new input resumes it.
#include "module/oled/lv_port_indev.h"

#include "lvgl/lvgl.h"
#include "platform/platform.h"

static lv_indev_drv_t s_indev_drv;
static lv_indev_t *s_indev;
static bool s_released_reported = true;

static void PointerRead(lv_indev_drv_t *drv, lv_indev_data_t *data)
{
    PlatPointer p;
    if (PlatPointerRead(&p) != 0)
        p.pressed = 0;
    data->point.x = (lv_coord_t)p.x;
    data->point.y = (lv_coord_t)p.y;
    data->state = p.pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    if (p.pressed) {
        s_released_reported = false;
    } else if (s_released_reported && drv->read_timer != NULL) {
        lv_timer_pause(drv->read_timer);
    } else {
        s_released_reported = true;
    }
}

void lv_port_indev_init(void)
{
    if (s_indev != NULL)
        return;
    lv_indev_drv_init(&s_indev_drv);
    s_indev_drv.type = LV_INDEV_TYPE_POINTER;
    s_indev_drv.read_cb = PointerRead;
    s_indev = lv_indev_drv_register(&s_indev_drv);
}

lv_indev_t *LvPortIndev(void)
{
    return s_indev;
}

void LvPortIndevWake(void)
{
    lv_timer_t *t = s_indev != NULL ? lv_indev_get_read_timer(s_indev) : NULL;
    if (t != NULL) {
        lv_timer_resume(t);
        lv_timer_ready(t);
    }
}

void LvPortIndevRead(void)
{
    lv_timer_t *t = s_indev != NULL ? lv_indev_get_read_timer(s_indev) : NULL;
    if (t != NULL)
        lv_indev_read_timer_cb(t);
}
