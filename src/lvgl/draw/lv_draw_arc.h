#ifndef LVGL_DRAW_LV_DRAW_ARC_H
#define LVGL_DRAW_LV_DRAW_ARC_H

#include <stdbool.h>

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

struct _lv_draw_ctx_t;

typedef struct {
    lv_color_t color;
    lv_coord_t width;
    uint16_t start_angle; // as given to lv_draw_arc; kept for callers
    uint16_t end_angle;
    const void *img_src; // accepted, not drawn
    lv_opa_t opa;
    uint8_t rounded : 1; // round ends
} lv_draw_arc_dsc_t;

// Opaque black, width 1, square ends.
void lv_draw_arc_dsc_init(lv_draw_arc_dsc_t *dsc);
// A ring of dsc->width inside radius around center, clockwise from start_angle
// to end_angle in degrees, 0 at 3 o'clock (90 is 6 o'clock); start == end
// draws nothing, a span of 360 or more the whole ring.
void lv_draw_arc(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_arc_dsc_t *dsc, const lv_point_t *center,
                 uint16_t radius, uint16_t start_angle, uint16_t end_angle);
// Bounding box of such an arc (for invalidation).
void lv_draw_arc_get_area(lv_coord_t x, lv_coord_t y, uint16_t radius, uint16_t start_angle, uint16_t end_angle,
                          lv_coord_t w, bool rounded, lv_area_t *area);

#endif
