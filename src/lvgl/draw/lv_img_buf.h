// Image descriptors: the header every source has, and in-memory images.
#ifndef LVGL_DRAW_LV_IMG_BUF_H
#define LVGL_DRAW_LV_IMG_BUF_H

#include <stdint.h>

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

#define LV_IMG_PX_SIZE_ALPHA_BYTE 4 // blue, green, red, alpha
#define LV_IMG_ZOOM_NONE 256

enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW,
    LV_IMG_CF_RAW_ALPHA,
    LV_IMG_CF_RAW_CHROMA_KEYED,
    LV_IMG_CF_TRUE_COLOR,             // lv_color_t pixels, alpha ignored
    LV_IMG_CF_TRUE_COLOR_ALPHA,       // lv_color_t pixels with their alpha
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED,
};
typedef uint8_t lv_img_cf_t;

typedef struct {
    uint32_t cf : 5;
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

typedef struct {
    lv_img_header_t header;
    uint32_t data_size;
    const uint8_t *data;
} lv_img_dsc_t;

// Bytes of a w x h image of this colour format (0 for the raw formats).
uint32_t lv_img_buf_get_img_size(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf);
// Bounding box of a w x h image turned by angle (0.1 degree) about pivot,
// relative to the image's own top-left corner.
void _lv_img_buf_get_transformed_area(lv_area_t *res, lv_coord_t w, lv_coord_t h, int16_t angle, uint16_t zoom,
                                      const lv_point_t *pivot);

#endif
