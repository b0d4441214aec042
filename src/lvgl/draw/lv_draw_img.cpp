/*
 * Draws an image, from a variable or a file, into the draw buffer, optionally recoloured, faded
 * and turned about a pivot. lv_draw_img opens the source through the decoder, wraps the decoded
 * pixels in a Source and picks Blit for an upright image or BlitTurned for a turned one. Both walk
 * the visible target pixels, fetch a colour for each and pass it to Put, which tints and blends
 * it. The Source borrows the decoder's pixels, so the decoder stays open until drawing is done.
 */
#include <math.h>
#include <string.h>

#include "lv_draw_sw.h"

void lv_draw_img_dsc_init(lv_draw_img_dsc_t *dsc)
{
    *dsc = lv_draw_img_dsc_t();
    dsc->zoom = LV_IMG_ZOOM_NONE;
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->antialias = 1;
}

// As LVGL tells them apart: a variable starts with its header (colour format
// byte below 0x20), a file name with a printable character.
lv_img_src_t lv_img_src_get_type(const void *src)
{
    if (!src)
        return LV_IMG_SRC_UNKNOWN;
    // Only the first byte is looked at: 'E' (0x45) means a file, while 0x80 and up, as in
    // multi-byte UTF-8 characters, means a symbol.
    uint8_t b = *(const uint8_t *)src;
    if (b >= 0x20 && b <= 0x7F)
        return LV_IMG_SRC_FILE;
    if (b >= 0x80)
        return LV_IMG_SRC_SYMBOL;
    return LV_IMG_SRC_VARIABLE;
}

typedef struct {
    // Rows follow each other without padding, w * 4 bytes apart.
    const uint8_t *px; // ARGB8888, maybe not aligned
    int32_t w, h;
    bool alpha; // use the pixels' alpha (else opaque)
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} Source;

static inline lv_color_t Texel(const Source *s, int32_t x, int32_t y)
{
    lv_color_t c;
    // Copied bytewise since px may be unaligned. Nothing checks x and y here; callers keep them
    // inside the image.
    memcpy(&c, s->px + ((size_t)y * s->w + x) * 4, 4);
    if (!s->alpha)
        c.ch.alpha = 255;
    return c;
}

static inline void Put(lv_color_t *d, lv_color_t c, const Source *s, lv_opa_t opa)
{
    // Tinting changes the colour but not the alpha, so transparent pixels stay transparent. With
    // recolor_opa 128, a red of 0 tinted towards 255 becomes 255 * 128 / 255 = 128.
    if (s->recolor_opa > LV_OPA_MIN) {
        uint32_t k = s->recolor_opa, n = 255 - k;
        c.ch.red = (uint8_t)((s->recolor.ch.red * k + c.ch.red * n) / 255);
        c.ch.green = (uint8_t)((s->recolor.ch.green * k + c.ch.green * n) / 255);
        c.ch.blue = (uint8_t)((s->recolor.ch.blue * k + c.ch.blue * n) / 255);
    }
    // Pixel alpha and image opacity multiply: 200 at opa 128 gives 200 * 128 / 255 = 100.
    lv_draw_sw_blend_px(d, c, opa == LV_OPA_COVER ? c.ch.alpha : (uint32_t)c.ch.alpha * opa / 255);
}

static void Blit(lv_draw_ctx_t *ctx, const Source *s, int32_t x0, int32_t y0, lv_opa_t opa)
{
    // The clipped area never leaves this box, which keeps x - x0 and y - y0 within the image.
    lv_area_t box = {(lv_coord_t)x0, (lv_coord_t)y0, (lv_coord_t)(x0 + s->w - 1), (lv_coord_t)(y0 + s->h - 1)};
    lv_area_t a;
    if (!lv_draw_sw_clip(ctx, &box, &a))
        return;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        lv_color_t *d = lv_draw_sw_px(ctx, a.x1, y);
        for (int32_t x = a.x1; x <= a.x2; x++, d++)
            Put(d, Texel(s, x - x0, y - y0), s, opa);
    }
}

// Bilinear sample at image position (u, v) in pixel units (centres at .5);
// outside the image counts as transparent, which smooths the turned edges.
static lv_color_t SampleBilinear(const Source *s, float u, float v)
{
    // Moves from pixel centres to whole indices: u = 2.0 becomes 1.5, so pixels 1 and 2 count half
    // each.
    u -= 0.5f;
    v -= 0.5f;
    int32_t x = (int32_t)floorf(u), y = (int32_t)floorf(v);
    float fx = u - x, fy = v - y;
    float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    int32_t xs[4] = {x, x + 1, x, x + 1}, ys[4] = {y, y, y + 1, y + 1};
    float r = 0, g = 0, b = 0, a = 0;
    for (int k = 0; k < 4; k++) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= s->w || ys[k] >= s->h)
            continue;
        lv_color_t c = Texel(s, xs[k], ys[k]);
        // Colours are weighted by alpha too, so the hidden colour of a transparent pixel does not
        // bleed into the edge.
        float wa = wts[k] * c.ch.alpha;
        r += c.ch.red * wa;
        g += c.ch.green * wa;
        b += c.ch.blue * wa;
        a += wa;
    }
    lv_color_t out;
    out.full = 0;
    if (a > 0.0f) {
        // Dividing by a undoes the alpha weighting. The four weights add up to 1, so a itself is
        // already on the 0 to 255 scale; at u = 0 half the weight falls outside and an opaque
        // image gives 128.
        out.ch.red = (uint8_t)(r / a + 0.5f);
        out.ch.green = (uint8_t)(g / a + 0.5f);
        out.ch.blue = (uint8_t)(b / a + 0.5f);
        out.ch.alpha = (uint8_t)(a + 0.5f);
    }
    return out;
}

// Each target pixel centre is turned back about the pivot onto the image.
static void BlitTurned(lv_draw_ctx_t *ctx, const Source *s, int32_t x0, int32_t y0, const lv_draw_img_dsc_t *dsc)
{
    lv_area_t box;
    _lv_img_buf_get_transformed_area(&box, (lv_coord_t)s->w, (lv_coord_t)s->h, dsc->angle, LV_IMG_ZOOM_NONE,
                                     &dsc->pivot);
    // The transformed box is relative to the image's corner and is moved to its place on the
    // screen.
    box.x1 += x0;
    box.x2 += x0;
    box.y1 += y0;
    box.y2 += y0;
    lv_area_t a;
    if (!lv_draw_sw_clip(ctx, &box, &a))
        return;
    float ang = dsc->angle * 3.14159265358979f / 1800.0f;
    float c = cosf(ang), sn = sinf(ang);
    float px = dsc->pivot.x, py = dsc->pivot.y;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        lv_color_t *d = lv_draw_sw_px(ctx, a.x1, y);
        float dy = (float)(y - y0) + 0.5f - py;
        for (int32_t x = a.x1; x <= a.x2; x++, d++) {
            float dx = (float)(x - x0) + 0.5f - px;
            // The inverse rotation, with y pointing down. At 90 degrees a target 10 below the
            // pivot reads the pixel 10 to its right, which is a clockwise turn.
            float u = dx * c + dy * sn + px;
            float v = -dx * sn + dy * c + py;
            lv_color_t t;
            if (dsc->antialias) {
                t = SampleBilinear(s, u, v);
            } else {
                // No half-pixel shift here: the floor of a centre position is already the index of
                // the nearest pixel.
                int32_t ix = (int32_t)floorf(u), iy = (int32_t)floorf(v);
                if (ix < 0 || iy < 0 || ix >= s->w || iy >= s->h)
                    continue;
                t = Texel(s, ix, iy);
            }
            if (t.ch.alpha)
                Put(d, t, s, dsc->opa);
        }
    }
}

void lv_draw_img(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_img_dsc_t *dsc, const lv_area_t *coords,
                 const void *src)
{
    if (dsc->opa <= LV_OPA_MIN || !src)
        return;
    lv_img_decoder_dsc_t dec;
    if (lv_img_decoder_open(&dec, src, dsc->recolor, dsc->frame_id) != LV_RES_OK)
        return;
    Source s;
    s.px = dec.img_data;
    s.w = dec.header.w;
    s.h = dec.header.h;
    // Any other format is drawn as opaque, whatever its fourth byte holds.
    s.alpha = dec.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA;
    s.recolor = dsc->recolor;
    s.recolor_opa = dsc->recolor_opa;
    // Whole turns, such as 0 or 3600, take the exact copy without resampling.
    if (dsc->angle % 3600 == 0)
        Blit(draw_ctx, &s, coords->x1, coords->y1, dsc->opa);
    else
        BlitTurned(draw_ctx, &s, coords->x1, coords->y1, dsc);
    // Must come after drawing, as s.px points into the decoder's data.
    lv_img_decoder_close(&dec);
}
