#ifndef LVGL_DRAW_LV_DRAW_RECT_H
#define LVGL_DRAW_LV_DRAW_RECT_H

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

#ifndef LV_RADIUS_CIRCLE
#define LV_RADIUS_CIRCLE 0x7FFF // radius clamped to half the shorter side
#endif

struct _lv_draw_ctx_t;

typedef struct {
    lv_coord_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_color_t border_color;
    lv_coord_t border_width; // inside the area
    lv_opa_t border_opa;
    uint8_t border_side;     // LV_BORDER_SIDE_* bits: bottom 1, top 2, left 4, right 8
    uint8_t border_post : 1; // drawn by the caller after the children
    lv_color_t outline_color;
    lv_coord_t outline_width; // outside the area
    lv_coord_t outline_pad;   // gap between the area and the outline
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

// Opaque white background, black border of width 0 on all sides, outline off.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc);
// Background, border and outline of coords (inclusive corners) with rounded,
// anti-aliased corners.
void lv_draw_rect(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_rect_dsc_t *dsc, const lv_area_t *coords);

#endif
