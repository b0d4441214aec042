// The display port: LVGL draws changed areas into a buffer of the screen's
// size and the flush copies each area into the platform's screen image.
#include "module/oled/lv_port_disp.h"

#include <limits.h>
#include <string.h>

#include <vector>

#include "lvgl/lvgl.h"
#include "module/oled/ui_harness.h"
#include "tools/log/log.h"

static PlatDisplay s_screen;
static lv_disp_draw_buf_t s_draw_buf;
static lv_disp_drv_t s_disp_drv;
static std::vector<lv_color_t> s_buf;
static bool s_registered;

const PlatDisplay *LvPortDisplay(void)
{
    return &s_screen;
}

// The live view of the host: the whole screen after every refresh.
static void WriteLiveView(void)
{
    char path[PATH_MAX];
    if (PlatDisplayLivePath(path, sizeof(path)) == 0)
        UiHarnessWritePng(path, s_screen.pixels, s_screen.width, s_screen.height, s_screen.stride);
}

static void DispFlush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p)
{
    int w = area->x2 - area->x1 + 1;
    for (int y = area->y1; y <= area->y2; y++) {
        if (y < 0 || y >= s_screen.height)
            continue;
        memcpy(s_screen.pixels + (size_t)y * s_screen.stride + area->x1,
               color_p + (size_t)(y - area->y1) * w, (size_t)w * sizeof(uint32_t));
    }
    if (lv_disp_flush_is_last(drv))
        WriteLiveView();
    lv_disp_flush_ready(drv);
}

void lv_port_disp_init(void)
{
    if (s_registered)
        return;
    if (PlatDisplayOpen(&s_screen) != 0) {
        LogWrite(LOG_ERROR, "display: no frame buffer\r\n");
        return;
    }
    s_buf.assign((size_t)s_screen.width * s_screen.height, lv_color_hex(0));
    lv_disp_draw_buf_init(&s_draw_buf, s_buf.data(), NULL, (uint32_t)s_buf.size());
    lv_disp_drv_init(&s_disp_drv);
    s_disp_drv.hor_res = (lv_coord_t)s_screen.width;
    s_disp_drv.ver_res = (lv_coord_t)s_screen.height;
    s_disp_drv.flush_cb = DispFlush;
    s_disp_drv.draw_buf = &s_draw_buf;
    lv_disp_drv_register(&s_disp_drv);
    s_registered = true;
}
