/*
 * Computes with rectangles whose x2 and y2 are the last pixels inside, so a width is x2 - x1 + 1
 * and an empty one has x2 = x1 - 1. The functions work on the caller's structs and allocate
 * nothing. Overlap, containment and point tests share this inclusive rule, and the rounded
 * containment test builds on the point test.
 */
#include "lv_area.h"

#include "lv_math.h"

void lv_area_set(lv_area_t* area_p, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2)
{
    area_p->x1 = x1;
    area_p->y1 = y1;
    area_p->x2 = x2;
    area_p->y2 = y2;
}

// Keeps the left edge; width 0 gives x2 = x1 - 1.
void lv_area_set_width(lv_area_t* area_p, lv_coord_t w) { area_p->x2 = (lv_coord_t)(area_p->x1 + w - 1); }
void lv_area_set_height(lv_area_t* area_p, lv_coord_t h) { area_p->y2 = (lv_coord_t)(area_p->y1 + h - 1); }

uint32_t lv_area_get_size(const lv_area_t* area_p)
{
    return (uint32_t)(area_p->x2 - area_p->x1 + 1) * (uint32_t)(area_p->y2 - area_p->y1 + 1);
}

void lv_area_move(lv_area_t* area, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    area->x1 = (lv_coord_t)(area->x1 + x_ofs);
    area->x2 = (lv_coord_t)(area->x2 + x_ofs);
    area->y1 = (lv_coord_t)(area->y1 + y_ofs);
    area->y2 = (lv_coord_t)(area->y2 + y_ofs);
}

// The extra goes on both sides, so the width grows by twice w_extra; a negative value shrinks the
// area.
void lv_area_increase(lv_area_t* area, lv_coord_t w_extra, lv_coord_t h_extra)
{
    area->x1 = (lv_coord_t)(area->x1 - w_extra);
    area->x2 = (lv_coord_t)(area->x2 + w_extra);
    area->y1 = (lv_coord_t)(area->y1 - h_extra);
    area->y2 = (lv_coord_t)(area->y2 + h_extra);
}

// The result is written even when false is returned, and is then inverted on at least one axis, so
// check the return value before using it.
bool _lv_area_intersect(lv_area_t* res_p, const lv_area_t* a1_p, const lv_area_t* a2_p)
{
    // Built aside so that the result may be the same struct as an input.
    lv_area_t r;
    r.x1 = LV_MAX(a1_p->x1, a2_p->x1);
    r.y1 = LV_MAX(a1_p->y1, a2_p->y1);
    r.x2 = LV_MIN(a1_p->x2, a2_p->x2);
    r.y2 = LV_MIN(a1_p->y2, a2_p->y2);
    *res_p = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// The smallest rectangle around both, including any gap between them.
void _lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p)
{
    lv_area_t r;
    r.x1 = LV_MIN(a1_p->x1, a2_p->x1);
    r.y1 = LV_MIN(a1_p->y1, a2_p->y1);
    r.x2 = LV_MAX(a1_p->x2, a2_p->x2);
    r.y2 = LV_MAX(a1_p->y2, a2_p->y2);
    *a_res_p = r;
}

/* Inside the rectangle with its corners rounded by radius. */
bool _lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, lv_coord_t radius)
{
    if (p_p->x < a_p->x1 || p_p->x > a_p->x2 || p_p->y < a_p->y1 || p_p->y > a_p->y2) return false;
    if (radius <= 0) return true;
    int32_t w = lv_area_get_width(a_p), h = lv_area_get_height(a_p);
    // Capped at half the shorter side, so the corner circles don't overlap.
    int32_t r = LV_MIN((int32_t)radius, LV_MIN(w, h) / 2);
    int32_t cx, cy;
    // Only a point within r of both a vertical and a horizontal edge is in a corner; elsewhere the
    // bounds check has decided.
    if (p_p->x < a_p->x1 + r) cx = a_p->x1 + r;
    else if (p_p->x > a_p->x2 - r) cx = a_p->x2 - r;
    else return true;
    if (p_p->y < a_p->y1 + r) cy = a_p->y1 + r;
    else if (p_p->y > a_p->y2 - r) cy = a_p->y2 - r;
    else return true;
    int32_t dx = p_p->x - cx, dy = p_p->y - cy;
    // For 0..99 on both axes and radius 10, the centre is (10, 10): point (0, 0) gives 200 > 100
    // and is out, (3, 3) gives 98 and is in.
    return dx * dx + dy * dy <= r * r;
}

// True from one shared pixel on: 0..9 and 10..19 only touch and don't count.
bool _lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p)
{
    return a1_p->x1 <= a2_p->x2 && a1_p->x2 >= a2_p->x1 && a1_p->y1 <= a2_p->y2 && a1_p->y2 >= a2_p->y1;
}

bool _lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, lv_coord_t radius)
{
    if (ain_p->x1 < aholder_p->x1 || ain_p->y1 < aholder_p->y1 || ain_p->x2 > aholder_p->x2 ||
        ain_p->y2 > aholder_p->y2)
        return false;
    if (radius <= 0) return true;
    // A rounded rectangle is convex, so with all four corners inside, the rest is too.
    lv_point_t corners[4] = {{ain_p->x1, ain_p->y1}, {ain_p->x2, ain_p->y1}, {ain_p->x1, ain_p->y2}, {ain_p->x2, ain_p->y2}};
    for (const lv_point_t& p : corners)
        if (!_lv_area_is_point_on(aholder_p, &p, radius)) return false;
    return true;
}

void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, lv_coord_t ofs_x, lv_coord_t ofs_y)
{
    // to_align gives only its size; its old position is overwritten.
    int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    int32_t x = 0, y = 0;
    switch (align) {
    // Each half is rounded on its own: sizes 4 and 3 give 2 - 1 = 1, where (4 - 3) / 2 would give
    // 0.
    case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
    case LV_ALIGN_TOP_LEFT: x = 0; y = 0; break;
    case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; y = 0; break;
    case LV_ALIGN_TOP_RIGHT: x = bw - w; y = 0; break;
    case LV_ALIGN_BOTTOM_LEFT: x = 0; y = bh - h; break;
    case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
    case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
    case LV_ALIGN_LEFT_MID: x = 0; y = bh / 2 - h / 2; break;
    case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
    // OUT places lie wholly outside the base: with y = -h the last row is directly above its
    // first.
    case LV_ALIGN_OUT_TOP_LEFT: x = 0; y = -h; break;
    case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
    case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
    case LV_ALIGN_OUT_BOTTOM_LEFT: x = 0; y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
    case LV_ALIGN_OUT_LEFT_TOP: x = -w; y = 0; break;
    case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
    case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
    case LV_ALIGN_OUT_RIGHT_TOP: x = bw; y = 0; break;
    case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
    // Any other value acts like TOP_LEFT, as x and y stay 0.
    default: break;
    }
    // So far x and y were relative to the base's top left corner.
    x += base->x1 + ofs_x;
    y += base->y1 + ofs_y;
    to_align->x1 = (lv_coord_t)x;
    to_align->y1 = (lv_coord_t)y;
    to_align->x2 = (lv_coord_t)(x + w - 1);
    to_align->y2 = (lv_coord_t)(y + h - 1);
}
