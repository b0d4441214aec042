// Button: a clickable container; checkable with LV_OBJ_FLAG_CHECKABLE.
#pragma once
#include "../core/lv_obj.h"

typedef struct {
    lv_obj_t obj;
} lv_btn_t;

extern const lv_obj_class_t lv_btn_class;

lv_obj_t* lv_btn_create(lv_obj_t* parent);
