/*
 * Clips a box to the clip area and the buffer, then blends a colour into the remaining pixels,
 * weighted by opacity and by the coverage that a signed-distance callback yields at each pixel
 * centre.
 */
#include "lv_draw_sw.h"

bool lv_draw_sw_clip(const lv_draw_ctx_t *ctx, const lv_area_t *a, lv_area_t *res)
{
    lv_area_t part;
    if (!_lv_area_intersect(&part, a, ctx->clip_area))
        return false;
    return _lv_area_intersect(res, &part, ctx->buf_area);
}

void lv_draw_sw_fill_shape(const lv_draw_ctx_t *ctx, const lv_area_t *box, lv_draw_sw_sd_cb_t sd, const void *shape,
                           lv_color_t c, lv_opa_t opa)
{
    lv_area_t a;
    // Clipping must come first, since lv_draw_sw_px does no bounds check.
    if (opa == 0 || !lv_draw_sw_clip(ctx, box, &a))
        return;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        lv_color_t *row = lv_draw_sw_px(ctx, a.x1, y);
        for (int32_t x = a.x1; x <= a.x2; x++, row++) {
            uint32_t cov = lv_draw_sw_cover(sd(shape, (float)x + 0.5f, (float)y + 0.5f));
            if (cov)
                lv_draw_sw_blend_px(row, c, cov * opa / 255);
        }
    }
}
