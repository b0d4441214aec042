// Image button: a clickable image chosen by the button's state (the
// released image stands in for states without one of their own).
#pragma once
#include "../core/lv_obj.h"

typedef enum {
    LV_IMGBTN_STATE_RELEASED,
    LV_IMGBTN_STATE_PRESSED,
    LV_IMGBTN_STATE_DISABLED,
    LV_IMGBTN_STATE_CHECKED_RELEASED,
    LV_IMGBTN_STATE_CHECKED_PRESSED,
    LV_IMGBTN_STATE_CHECKED_DISABLED,
    _LV_IMGBTN_STATE_NUM,
} lv_imgbtn_state_t;

typedef struct {
    lv_obj_t obj;
    const void* img_src_mid[_LV_IMGBTN_STATE_NUM];
    const void* img_src_left[_LV_IMGBTN_STATE_NUM];
    const void* img_src_right[_LV_IMGBTN_STATE_NUM];
    uint8_t owned;  // bits: the middle source of that state is an own path copy
} lv_imgbtn_t;

extern const lv_obj_class_t lv_imgbtn_class;

lv_obj_t* lv_imgbtn_create(lv_obj_t* parent);
// Only the middle image is drawn; a file path is copied.
void lv_imgbtn_set_src(lv_obj_t* obj, lv_imgbtn_state_t state, const void* src_left, const void* src_mid,
                       const void* src_right);
void lv_imgbtn_set_state(lv_obj_t* obj, lv_imgbtn_state_t state);
const void* lv_imgbtn_get_src_left(lv_obj_t* obj, lv_imgbtn_state_t state);
const void* lv_imgbtn_get_src_middle(lv_obj_t* obj, lv_imgbtn_state_t state);
const void* lv_imgbtn_get_src_right(lv_obj_t* obj, lv_imgbtn_state_t state);
