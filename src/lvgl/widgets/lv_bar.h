// Bar: an indicator filling the background in proportion to a value in a
// range; horizontal when wider than high, else growing upwards.
#pragma once
#include "../core/lv_obj.h"
#include "../misc/lv_anim.h"

enum { LV_BAR_MODE_NORMAL, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE };
typedef uint8_t lv_bar_mode_t;

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    int32_t shown_value;  // what the indicator shows while it animates to cur_value
    lv_bar_mode_t mode;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
// LV_ANIM_ON: the indicator moves to the value in the style's anim_time (200 ms if unset).
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_start_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj);
