#include <math.h>

#include "lv_draw_sw.h"

typedef struct {
    float cx, cy;
    float r_out, r_in;
    bool full;
    bool wide;           // span over 180 degrees: union of the two half planes
    float sx, sy;        // unit vector of the start angle
    float ex, ey;        // unit vector of the end angle
    bool rounded;
    float cap_r;         // end caps: circles of this radius at the ring's middle
    float cap_sx, cap_sy, cap_ex, cap_ey;
} ArcShape;

static const float kDeg = 3.14159265358979f / 180.0f;

void lv_draw_arc_dsc_init(lv_draw_arc_dsc_t *dsc)
{
    lv_draw_sw_stroke_dsc_init(dsc);
}

static float ArcSd(const void *shape, float px, float py)
{
    const ArcShape *a = (const ArcShape *)shape;
    float x = px - a->cx, y = py - a->cy;
    float dist = sqrtf(x * x + y * y);
    float d = fmaxf(dist - a->r_out, a->r_in - dist);
    if (!a->full) {
        // Signed distance to the side of the start ray (inside: clockwise of it)
        // and to the end ray (inside: counter-clockwise of it).
        float ds = x * a->sy - y * a->sx;
        float de = y * a->ex - x * a->ey;
        float wedge = a->wide ? fminf(ds, de) : fmaxf(ds, de);
        d = fmaxf(d, wedge);
        if (a->rounded) {
            float bx = px - a->cap_sx, by = py - a->cap_sy;
            d = fminf(d, sqrtf(bx * bx + by * by) - a->cap_r);
            bx = px - a->cap_ex;
            by = py - a->cap_ey;
            d = fminf(d, sqrtf(bx * bx + by * by) - a->cap_r);
        }
    }
    return d;
}

static void Normalise(uint16_t *start, uint16_t *end, bool *full)
{
    int32_t s = *start % 360, e = *end % 360;
    int32_t span = (int32_t)*end - (int32_t)*start;
    *full = span >= 360 || span <= -360 || (s == e && *start != *end);
    *start = (uint16_t)s;
    *end = (uint16_t)e;
}

void lv_draw_arc(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_arc_dsc_t *dsc, const lv_point_t *center,
                 uint16_t radius, uint16_t start_angle, uint16_t end_angle)
{
    if (dsc->opa <= LV_OPA_MIN || dsc->width <= 0 || radius == 0 || start_angle == end_angle)
        return;
    ArcShape a;
    Normalise(&start_angle, &end_angle, &a.full);
    int32_t width = dsc->width > radius ? radius : dsc->width;
    a.cx = center->x;
    a.cy = center->y;
    a.r_out = radius;
    a.r_in = (float)(radius - width);
    int32_t span = ((int32_t)end_angle - start_angle + 360) % 360;
    a.wide = span > 180;
    a.sx = cosf(start_angle * kDeg);
    a.sy = sinf(start_angle * kDeg);
    a.ex = cosf(end_angle * kDeg);
    a.ey = sinf(end_angle * kDeg);
    a.rounded = dsc->rounded;
    a.cap_r = width / 2.0f;
    float mid = radius - a.cap_r;
    a.cap_sx = a.cx + a.sx * mid;
    a.cap_sy = a.cy + a.sy * mid;
    a.cap_ex = a.cx + a.ex * mid;
    a.cap_ey = a.cy + a.ey * mid;
    lv_area_t box;
    lv_draw_arc_get_area(center->x, center->y, radius, start_angle, end_angle, (lv_coord_t)width, dsc->rounded,
                         &box);
    lv_draw_sw_fill_shape(draw_ctx, &box, ArcSd, &a, dsc->color, dsc->opa);
}

// The whole ring's box: small arcs are rare and a larger box costs only the
// pixels it adds.
void lv_draw_arc_get_area(lv_coord_t x, lv_coord_t y, uint16_t radius, uint16_t start_angle, uint16_t end_angle,
                          lv_coord_t w, bool rounded, lv_area_t *area)
{
    lv_area_set(area, x - radius, y - radius, x + radius - 1, y + radius - 1);
}
