// Image: a PNG from the "E:" drive or an in-memory lv_img_dsc_t, turned by
// an angle in 0.1 degree about a pivot.
#pragma once
#include "../core/lv_obj.h"
#include "../draw/lv_draw_img.h"

enum { LV_IMG_SIZE_MODE_VIRTUAL = 0, LV_IMG_SIZE_MODE_REAL };
typedef uint8_t lv_img_size_mode_t;

typedef struct {
    lv_obj_t obj;
    const void* src;   // file sources point at an own copy of the path
    lv_point_t offset;
    lv_coord_t w;
    lv_coord_t h;
    int16_t angle;
    lv_point_t pivot;
    uint16_t zoom;
    uint8_t src_type : 2;
    uint8_t cf : 5;
    uint8_t antialias : 1;
    uint8_t pivot_set : 1;   // else the pivot follows the image's centre
} lv_img_t;

extern const lv_obj_class_t lv_img_class;

lv_obj_t* lv_img_create(lv_obj_t* parent);
// A file path is copied; an lv_img_dsc_t must outlive the image. A source
// that cannot be read shows nothing (size 0 x 0).
void lv_img_set_src(lv_obj_t* obj, const void* src);
void lv_img_set_offset_x(lv_obj_t* obj, lv_coord_t x);
void lv_img_set_offset_y(lv_obj_t* obj, lv_coord_t y);
// 0.1 degree, clockwise.
void lv_img_set_angle(lv_obj_t* obj, int16_t angle);
void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);
// Accepted; images are not zoomed.
void lv_img_set_zoom(lv_obj_t* obj, uint16_t zoom);
void lv_img_set_antialias(lv_obj_t* obj, bool antialias);
void lv_img_set_size_mode(lv_obj_t* obj, lv_img_size_mode_t mode);
const void* lv_img_get_src(lv_obj_t* obj);
lv_coord_t lv_img_get_offset_x(lv_obj_t* obj);
lv_coord_t lv_img_get_offset_y(lv_obj_t* obj);
uint16_t lv_img_get_angle(lv_obj_t* obj);
void lv_img_get_pivot(lv_obj_t* obj, lv_point_t* pivot);
uint16_t lv_img_get_zoom(lv_obj_t* obj);
bool lv_img_get_antialias(lv_obj_t* obj);
