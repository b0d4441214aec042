/*
 * Draws a rectangle's background, border and outline into the draw context's buffer as
 * anti-aliased rings. ShapeOf turns the inclusive pixel area into a half-open RoundRect, and
 * FillRing clips it, gets coverage from the signed distance at pixel centres and blends the
 * colour. The background is a ring without a hole, while border and outline pass an inner shape to
 * cut out. lv_draw_rect runs background, border, outline in that order, so later parts blend over
 * earlier ones.
 */
#include <math.h>

#include "lv_draw_sw.h"

// A rounded rectangle in continuous coordinates: the pixel x1..x2 spans
// [x1, x2 + 1).
typedef struct {
    int32_t x1, y1, x2, y2; // continuous bounds
    int32_t r;
} RoundRect;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc)
{
    *dsc = lv_draw_rect_dsc_t();
    // Fields not set here stay zero, including both widths, so border and outline draw nothing
    // until the caller gives them a width.
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = 0x0F;
    dsc->outline_color = lv_color_black();
    dsc->outline_opa = LV_OPA_COVER;
}

static RoundRect ShapeOf(const lv_area_t *a, int32_t grow, int32_t r)
{
    // The + 1 makes the far edge exclusive: x 10..19 becomes 10..20, width 10, so a radius of
    // 0x7FFF is cut to 5.
    RoundRect s = {a->x1 - grow, a->y1 - grow, a->x2 + 1 + grow, a->y2 + 1 + grow, r};
    int32_t half = ((s.x2 - s.x1) < (s.y2 - s.y1) ? (s.x2 - s.x1) : (s.y2 - s.y1)) / 2;
    if (s.r > half)
        s.r = half;
    // Tested after the upper limit, because a large negative grow can make half negative.
    if (s.r < 0)
        s.r = 0;
    return s;
}

static float RoundRectSd(const RoundRect *s, float px, float py)
{
    // qx and qy measure how far the point lies beyond the edges inset by r. Both positive means a
    // corner, measured from the arc's centre. For a 20 x 20 box at 0;0 with r 5, point 1.5;1.5
    // gives 3.5 and 3.5, so 4.95 - 5 = -0.05, a little over half coverage.
    float r = (float)s->r;
    float qx = fmaxf((float)s->x1 + r - px, px - ((float)s->x2 - r));
    float qy = fmaxf((float)s->y1 + r - py, py - ((float)s->y2 - r));
    if (qx > 0.0f && qy > 0.0f)
        return sqrtf(qx * qx + qy * qy) - r;
    return fmaxf(qx, qy) - r;
}

// Pixels of row y certainly inside s: [*from, *to]; false when none.
static bool FullSpan(const RoundRect *s, int32_t y, int32_t *from, int32_t *to)
{
    // FillRing ignores the result: here its empty 1..0 span stays untouched, and a span with from
    // > to matches no pixel either.
    if (y < s->y1 || y >= s->y2)
        return false;
    if (y >= s->y1 + s->r && y < s->y2 - s->r) {
        *from = s->x1;
        *to = s->x2 - 1;
    } else {
        *from = s->x1 + s->r;
        *to = s->x2 - s->r - 1;
    }
    return *from <= *to;
}

// Blends c by the coverage of outer minus inner (inner NULL: none).
static void FillRing(const lv_draw_ctx_t *ctx, const RoundRect *outer, const RoundRect *inner, lv_color_t c,
                     lv_opa_t opa)
{
    lv_area_t box = {(lv_coord_t)outer->x1, (lv_coord_t)outer->y1, (lv_coord_t)(outer->x2 - 1),
                     (lv_coord_t)(outer->y2 - 1)};
    lv_area_t a;
    if (opa <= LV_OPA_MIN || !lv_draw_sw_clip(ctx, &box, &a))
        return;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        int32_t of = 1, ot = 0, inf = 1, it = 0;
        FullSpan(outer, y, &of, &ot);
        if (inner)
            FullSpan(inner, y, &inf, &it);
        float py = (float)y + 0.5f;
        lv_color_t *p = lv_draw_sw_px(ctx, a.x1, y);
        for (int32_t x = a.x1; x <= a.x2; x++, p++) {
            // The loop's own step then moves x and p one past the hole, so both stay in step.
            if (x >= inf && x <= it) { // hole: jump over it
                p += it - x;
                x = it;
                continue;
            }
            float px = (float)x + 0.5f;
            uint32_t cov = (x >= of && x <= ot) ? 255 : lv_draw_sw_cover(RoundRectSd(outer, px, py));
            // The inner shape has no coverage beyond this one-pixel margin, so the second distance
            // is worked out only near it.
            if (inner && cov && x >= inner->x1 - 1 && x <= inner->x2 && y >= inner->y1 - 1 && y <= inner->y2) {
                uint32_t in = lv_draw_sw_cover(RoundRectSd(inner, px, py));
                cov = cov > in ? cov - in : 0;
            }
            if (cov)
                lv_draw_sw_blend_px(p, c, opa == LV_OPA_COVER ? cov : cov * opa / 255);
        }
    }
}

static void DrawBorder(const lv_draw_ctx_t *ctx, const lv_draw_rect_dsc_t *dsc, const RoundRect *outer)
{
    int32_t bw = dsc->border_width;
    if (bw <= 0 || dsc->border_opa <= LV_OPA_MIN || (dsc->border_side & 0x0F) == 0)
        return;
    RoundRect inner = *outer;
    uint8_t side = dsc->border_side;
    if (side & 0x02)
        inner.y1 += bw;
    if (side & 0x01)
        inner.y2 -= bw;
    if (side & 0x04)
        inner.x1 += bw;
    if (side & 0x08)
        inner.x2 -= bw;
    // Open sides: the hole reaches past the edge so that side stays bare.
    if (!(side & 0x02))
        inner.y1 -= outer->r + 1;
    // Adding the radius puts the hole's rounded corners outside the shape, and the extra 1 keeps
    // its soft edge off the open side.
    if (!(side & 0x01))
        inner.y2 += outer->r + 1;
    if (!(side & 0x04))
        inner.x1 -= outer->r + 1;
    if (!(side & 0x08))
        inner.x2 += outer->r + 1;
    // Keeps the two arcs concentric: radius 8 with width 3 leaves 5, and a border as thick as the
    // radius gets square inner corners.
    inner.r = outer->r - bw > 0 ? outer->r - bw : 0;
    // Opposite borders meet, as with width 5 on a 10 pixel side: no hole is left, so the whole
    // shape is filled.
    if (inner.x1 >= inner.x2 || inner.y1 >= inner.y2) {
        FillRing(ctx, outer, NULL, dsc->border_color, dsc->border_opa);
        return;
    }
    FillRing(ctx, outer, &inner, dsc->border_color, dsc->border_opa);
}

static void DrawOutline(const lv_draw_ctx_t *ctx, const lv_draw_rect_dsc_t *dsc, const lv_area_t *coords,
                        int32_t r)
{
    int32_t w = dsc->outline_width;
    if (w <= 0 || dsc->outline_opa <= LV_OPA_MIN)
        return;
    int32_t pad = dsc->outline_pad;
    // Radius 4, pad 2 and width 3 give an inner radius of 6 and an outer one of 9, if the sides
    // allow.
    RoundRect inner = ShapeOf(coords, pad, r + (pad > 0 ? pad : 0));
    RoundRect outer = ShapeOf(coords, pad + w, inner.r + w);
    FillRing(ctx, &outer, &inner, dsc->outline_color, dsc->outline_opa);
}

void lv_draw_rect(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_rect_dsc_t *dsc, const lv_area_t *coords)
{
    if (coords->x2 < coords->x1 || coords->y2 < coords->y1)
        return;
    RoundRect shape = ShapeOf(coords, 0, dsc->radius);
    if (dsc->bg_opa > LV_OPA_MIN)
        FillRing(draw_ctx, &shape, NULL, dsc->bg_color, dsc->bg_opa);
    if (!dsc->border_post)
        DrawBorder(draw_ctx, dsc, &shape);
    DrawOutline(draw_ctx, dsc, coords, shape.r);
}
