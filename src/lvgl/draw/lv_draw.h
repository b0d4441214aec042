// Draw layer: one software renderer into an ARGB8888 buffer (lv_color_t).
#ifndef LVGL_DRAW_LV_DRAW_H
#define LVGL_DRAW_LV_DRAW_H

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

// Where to draw: buf holds lv_area_get_width(buf_area) x height colours, the
// first one at buf_area's top-left corner (screen coordinates); nothing is
// drawn outside clip_area (nor outside buf_area). Zero-initialise and set the
// three fields; the draw functions below take it.
typedef struct _lv_draw_ctx_t {
    void *buf;
    lv_area_t *buf_area;
    const lv_area_t *clip_area;
    void *user_data;
} lv_draw_ctx_t;

#include "lv_draw_arc.h"
#include "lv_draw_img.h"
#include "lv_draw_label.h"
#include "lv_draw_line.h"
#include "lv_draw_rect.h"
#include "lv_img_buf.h"
#include "lv_img_decoder.h"

#endif
