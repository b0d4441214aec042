#ifndef LVGL_DRAW_LV_DRAW_LINE_H
#define LVGL_DRAW_LV_DRAW_LINE_H

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

struct _lv_draw_ctx_t;

typedef struct {
    lv_color_t color;
    lv_coord_t width;
    lv_coord_t dash_width; // 0: solid
    lv_coord_t dash_gap;
    lv_opa_t opa;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1; // accepted; ends are always square or round here
} lv_draw_line_dsc_t;

// Opaque black, width 1, square ends.
void lv_draw_line_dsc_init(lv_draw_line_dsc_t *dsc);
// An anti-aliased line of dsc->width centred on the segment point1-point2.
void lv_draw_line(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_line_dsc_t *dsc, const lv_point_t *point1,
                  const lv_point_t *point2);

#endif
