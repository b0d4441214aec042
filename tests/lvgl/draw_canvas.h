// A small ARGB8888 target for the draw tests.
#ifndef TESTS_LVGL_DRAW_CANVAS_H
#define TESTS_LVGL_DRAW_CANVAS_H

#include <vector>

#include "lvgl/lvgl.h"

// The canvas owns the pixels and lends them to a drawing context. ctx points at this object's own
// px, buf_area and clip, so a test can change either area in place before drawing, but a copied
// canvas would still draw through the first one.
struct DrawCanvas {
    DrawCanvas(int w, int h, uint32_t bg = 0xFFFFFF) : w(w), h(h), px((size_t)w * h)
    {
        Fill(bg);
        lv_area_set(&buf_area, 0, 0, (lv_coord_t)(w - 1), (lv_coord_t)(h - 1));
        clip = buf_area;
        ctx = lv_draw_ctx_t();
        ctx.buf = px.data();
        ctx.buf_area = &buf_area;
        ctx.clip_area = &clip;
    }
    void Fill(uint32_t rgb)
    {
        for (auto &c : px)
            c = lv_color_hex(rgb);
    }
    lv_color_t At(int x, int y) const { return px[(size_t)y * w + x]; }
    uint32_t Rgb(int x, int y) const { return At(x, y).full & 0xFFFFFF; }
    int w, h;
    std::vector<lv_color_t> px;
    lv_area_t buf_area;
    lv_area_t clip;
    lv_draw_ctx_t ctx;
};

#endif
