// Canvas: an image whose pixels live in a buffer the caller gives; the draw
// functions paint into that buffer.
#pragma once
#include "../draw/lv_draw.h"
#include "lv_img.h"

#define LV_CANVAS_BUF_SIZE_TRUE_COLOR(w, h) ((uint32_t)(w) * (uint32_t)(h) * sizeof(lv_color_t))
#define LV_CANVAS_BUF_SIZE_TRUE_COLOR_ALPHA(w, h) ((uint32_t)(w) * (uint32_t)(h) * LV_IMG_PX_SIZE_ALPHA_BYTE)

typedef struct {
    lv_img_t img;
    lv_img_dsc_t dsc;
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
// buf: w * h pixels of cf (LV_IMG_CF_TRUE_COLOR or LV_IMG_CF_TRUE_COLOR_ALPHA); it must outlive the canvas.
void lv_canvas_set_buffer(lv_obj_t* canvas, void* buf, lv_coord_t w, lv_coord_t h, lv_img_cf_t cf);
void lv_canvas_set_px_color(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_color_t c);
static inline void lv_canvas_set_px(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_color_t c)
{
    lv_canvas_set_px_color(canvas, x, y, c);
}
void lv_canvas_set_px_opa(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_opa_t opa);
lv_color_t lv_canvas_get_px(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y);
lv_img_dsc_t* lv_canvas_get_img(lv_obj_t* canvas);
void lv_canvas_fill_bg(lv_obj_t* canvas, lv_color_t color, lv_opa_t opa);
void lv_canvas_draw_rect(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                         const lv_draw_rect_dsc_t* draw_dsc);
// The text wraps at max_w.
void lv_canvas_draw_text(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_coord_t max_w,
                         lv_draw_label_dsc_t* draw_dsc, const char* txt);
// With draw_dsc->angle the image turns about draw_dsc->pivot.
void lv_canvas_draw_img(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, const void* src,
                        const lv_draw_img_dsc_t* draw_dsc);
void lv_canvas_draw_line(lv_obj_t* canvas, const lv_point_t points[], uint32_t point_cnt,
                         const lv_draw_line_dsc_t* draw_dsc);
void lv_canvas_draw_arc(lv_obj_t* canvas, lv_coord_t x, lv_coord_t y, lv_coord_t r, int32_t start_angle,
                        int32_t end_angle, const lv_draw_arc_dsc_t* draw_dsc);
