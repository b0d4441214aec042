#ifndef LVGL_DRAW_LV_DRAW_IMG_H
#define LVGL_DRAW_LV_DRAW_IMG_H

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "lv_img_buf.h"

struct _lv_draw_ctx_t;

typedef enum {
    LV_IMG_SRC_VARIABLE, // const lv_img_dsc_t *
    LV_IMG_SRC_FILE,     // "E:name.png"
    LV_IMG_SRC_SYMBOL,   // not drawn here
    LV_IMG_SRC_UNKNOWN,
} lv_img_src_t;

typedef struct {
    int16_t angle;     // 0.1 degree, clockwise
    uint16_t zoom;     // LV_IMG_ZOOM_NONE only
    lv_point_t pivot;  // relative to the image's top-left corner
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    int32_t frame_id;
    uint8_t antialias : 1; // bilinear sampling when turned, else nearest
} lv_draw_img_dsc_t;

// Opaque, not turned, pivot at 0;0 (callers set the centre), antialiased.
void lv_draw_img_dsc_init(lv_draw_img_dsc_t *dsc);
// The image src (lv_img_dsc_t* or "E:file.png") with its top-left corner at
// coords' top-left; a source that cannot be decoded draws nothing.
void lv_draw_img(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_img_dsc_t *dsc, const lv_area_t *coords,
                 const void *src);
lv_img_src_t lv_img_src_get_type(const void *src);

#endif
