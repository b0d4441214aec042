#include <math.h>

#include "lv_draw_sw.h"

typedef struct {
    float ax, ay;   // start
    float dx, dy;   // unit direction
    float len;      // length between the end points
    float half;     // half the width
    float ext_a;    // square ends reach this far past the points
    float ext_b;
    bool round_a, round_b;
} Segment;

void lv_draw_line_dsc_init(lv_draw_line_dsc_t *dsc)
{
    *dsc = lv_draw_line_dsc_t();
    dsc->color = lv_color_black();
    dsc->width = 1;
    dsc->opa = LV_OPA_COVER;
}

static float SegmentSd(const void *shape, float px, float py)
{
    const Segment *s = (const Segment *)shape;
    float rx = px - s->ax, ry = py - s->ay;
    float t = rx * s->dx + ry * s->dy;      // along
    float n = fabsf(ry * s->dx - rx * s->dy); // across
    if (t < 0.0f && s->round_a)
        return sqrtf(rx * rx + ry * ry) - s->half;
    if (t > s->len && s->round_b) {
        float bx = px - (s->ax + s->dx * s->len), by = py - (s->ay + s->dy * s->len);
        return sqrtf(bx * bx + by * by) - s->half;
    }
    float beyond = fmaxf(-t - s->ext_a, t - s->len - s->ext_b);
    return fmaxf(n - s->half, beyond);
}

// Points name pixel centres; an even width sits on the pixel edge above and
// left of them, so a width-2 line covers exactly two rows.
void lv_draw_line(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_line_dsc_t *dsc, const lv_point_t *point1,
                  const lv_point_t *point2)
{
    if (dsc->width <= 0 || dsc->opa <= LV_OPA_MIN)
        return;
    Segment s;
    s.ax = point1->x + 0.5f;
    s.ay = point1->y + 0.5f;
    float vx = point2->x - point1->x, vy = point2->y - point1->y;
    if (!(dsc->width & 1)) { // across the line only
        if (fabsf(vx) >= fabsf(vy))
            s.ay -= 0.5f;
        else
            s.ax -= 0.5f;
    }
    s.len = sqrtf(vx * vx + vy * vy);
    if (s.len > 0.0f) {
        s.dx = vx / s.len;
        s.dy = vy / s.len;
    } else {
        s.dx = 1.0f;
        s.dy = 0.0f;
    }
    s.half = dsc->width / 2.0f;
    s.round_a = dsc->round_start;
    s.round_b = dsc->round_end;
    // Square ends cover the end pixels of a 1-wide line, as a raster line does.
    s.ext_a = s.ext_b = 0.5f;
    int32_t grow = dsc->width / 2 + 2;
    lv_area_t box;
    box.x1 = (lv_coord_t)((point1->x < point2->x ? point1->x : point2->x) - grow);
    box.x2 = (lv_coord_t)((point1->x > point2->x ? point1->x : point2->x) + grow);
    box.y1 = (lv_coord_t)((point1->y < point2->y ? point1->y : point2->y) - grow);
    box.y2 = (lv_coord_t)((point1->y > point2->y ? point1->y : point2->y) + grow);
    if (dsc->dash_width <= 0 || dsc->dash_gap <= 0) {
        lv_draw_sw_fill_shape(draw_ctx, &box, SegmentSd, &s, dsc->color, dsc->opa);
        return;
    }
    // Dashes: pieces of the same segment.
    float full = s.len;
    for (float from = 0.0f; from < full; from += dsc->dash_width + dsc->dash_gap) {
        Segment d = s;
        d.ax = s.ax + s.dx * from;
        d.ay = s.ay + s.dy * from;
        d.len = fminf((float)dsc->dash_width, full - from);
        d.ext_a = d.ext_b = 0.0f;
        d.round_a = d.round_b = false;
        lv_area_t db;
        float ex = d.ax + d.dx * d.len, ey = d.ay + d.dy * d.len;
        db.x1 = (lv_coord_t)(fminf(d.ax, ex) - grow);
        db.x2 = (lv_coord_t)(fmaxf(d.ax, ex) + grow);
        db.y1 = (lv_coord_t)(fminf(d.ay, ey) - grow);
        db.y2 = (lv_coord_t)(fmaxf(d.ay, ey) + grow);
        lv_draw_sw_fill_shape(draw_ctx, &db, SegmentSd, &d, dsc->color, dsc->opa);
    }
}
