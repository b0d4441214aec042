// Inside the software renderer: blending and anti-aliased coverage fills.
#ifndef LVGL_DRAW_LV_DRAW_SW_H
#define LVGL_DRAW_LV_DRAW_SW_H

#include <stdint.h>

#include "lv_draw.h"

// Source colour c at weight a (0..255) over *d, "over" compositing so a
// transparent buffer (canvas) keeps a correct alpha channel.
static inline void lv_draw_sw_blend_px(lv_color_t *d, lv_color_t c, uint32_t a)
{
    if (a == 0)
        return;
    if (a >= 255) {
        c.ch.alpha = 255;
        *d = c;
        return;
    }
    uint32_t da = d->ch.alpha;
    if (da == 255) {
        uint32_t na = 255 - a;
        d->ch.red = (uint8_t)((c.ch.red * a + d->ch.red * na + 127) / 255);
        d->ch.green = (uint8_t)((c.ch.green * a + d->ch.green * na + 127) / 255);
        d->ch.blue = (uint8_t)((c.ch.blue * a + d->ch.blue * na + 127) / 255);
        return;
    }
    uint32_t wd = da * (255 - a);       // weight of the old colour, scaled by 255
    uint32_t oa = a * 255 + wd;         // resulting alpha, scaled by 255
    uint32_t ws = a * 255;
    d->ch.red = (uint8_t)((c.ch.red * ws + d->ch.red * wd + oa / 2) / oa);
    d->ch.green = (uint8_t)((c.ch.green * ws + d->ch.green * wd + oa / 2) / oa);
    d->ch.blue = (uint8_t)((c.ch.blue * ws + d->ch.blue * wd + oa / 2) / oa);
    d->ch.alpha = (uint8_t)((oa + 127) / 255);
}

// The part of area a that may be drawn: inside the clip area and the buffer.
// false when nothing is left.
bool lv_draw_sw_clip(const lv_draw_ctx_t *ctx, const lv_area_t *a, lv_area_t *res);

// Pointer to the buffer pixel at screen coordinates x;y (inside buf_area).
static inline lv_color_t *lv_draw_sw_px(const lv_draw_ctx_t *ctx, int32_t x, int32_t y)
{
    const lv_area_t *b = ctx->buf_area;
    int32_t stride = b->x2 - b->x1 + 1;
    return (lv_color_t *)ctx->buf + (y - b->y1) * stride + (x - b->x1);
}

// Coverage 0..255 of a pixel whose centre is at signed distance d from a
// shape's edge (negative inside).
static inline uint32_t lv_draw_sw_cover(float d)
{
    float v = 0.5f - d;
    if (v <= 0.0f)
        return 0;
    if (v >= 1.0f)
        return 255;
    return (uint32_t)(v * 255.0f + 0.5f);
}

// Signed distance of a shape at a point (pixel centres are at .5).
typedef float (*lv_draw_sw_sd_cb_t)(const void *shape, float x, float y);

// Blends colour c at opacity opa into every pixel of box (clipped) by the
// coverage of the shape.
void lv_draw_sw_fill_shape(const lv_draw_ctx_t *ctx, const lv_area_t *box, lv_draw_sw_sd_cb_t sd, const void *shape,
                           lv_color_t c, lv_opa_t opa);

#endif
