/*
 * Computes the byte size of true-colour images and the box that a turned image covers.
 */
#include <math.h>

#include "lv_img_buf.h"

uint32_t lv_img_buf_get_img_size(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf)
{
    if (w <= 0 || h <= 0)
        return 0;
    // These formats all take 4 bytes per pixel, so 10 x 5 needs 200.
    if (cf == LV_IMG_CF_TRUE_COLOR || cf == LV_IMG_CF_TRUE_COLOR_ALPHA || cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED)
        return (uint32_t)w * (uint32_t)h * LV_IMG_PX_SIZE_ALPHA_BYTE;
    return 0;
}

void _lv_img_buf_get_transformed_area(lv_area_t *res, lv_coord_t w, lv_coord_t h, int16_t angle, uint16_t zoom,
                                      const lv_point_t *pivot)
{
    // Whole turns, 0 included, keep the exact image area without the smoothing margin.
    if (angle % 3600 == 0) {
        lv_area_set(res, 0, 0, (lv_coord_t)(w - 1), (lv_coord_t)(h - 1));
        return;
    }
    float a = angle * 3.14159265358979f / 1800.0f;
    float c = cosf(a), s = sinf(a);
    // Corners sit at 0 and w, not w - 1, because pixels have extent. Turned corners spanning x
    // -2.3 to 7.6 touch pixels -3..7, and the result is -4..8.
    float xs[4] = {0.0f, (float)w, 0.0f, (float)w}, ys[4] = {0.0f, 0.0f, (float)h, (float)h};
    float x1 = 1e9f, y1 = 1e9f, x2 = -1e9f, y2 = -1e9f;
    for (int k = 0; k < 4; k++) {
        float dx = xs[k] - pivot->x, dy = ys[k] - pivot->y;
        float x = dx * c - dy * s + pivot->x, y = dx * s + dy * c + pivot->y;
        x1 = fminf(x1, x);
        x2 = fmaxf(x2, x);
        y1 = fminf(y1, y);
        y2 = fmaxf(y2, y);
    }
    // One pixel more on each side for the smoothed edge.
    lv_area_set(res, (lv_coord_t)(floorf(x1) - 1), (lv_coord_t)(floorf(y1) - 1), (lv_coord_t)(ceilf(x2)),
                (lv_coord_t)(ceilf(y2)));
}
