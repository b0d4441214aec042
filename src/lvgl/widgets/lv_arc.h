// Arc: a background ring between two angles and an indicator showing a value
// (or angles set directly); degrees clockwise from 3 o'clock plus a rotation.
#pragma once
#include "../core/lv_obj.h"

// Normal mode fills from the background's start, reverse from its end, symmetrical from its
// middle.
enum { LV_ARC_MODE_NORMAL, LV_ARC_MODE_SYMMETRICAL, LV_ARC_MODE_REVERSE };
typedef uint8_t lv_arc_mode_t;

// The base object has to stay the first member, since the methods cast lv_obj_t pointers to this
// type.
typedef struct {
    lv_obj_t obj;
    uint16_t rotation;
    // Derived from the value or set directly; whichever came last is drawn.
    uint16_t indic_angle_start;
    uint16_t indic_angle_end;
    uint16_t bg_angle_start;
    // May be 360, unlike the start, which is kept in 0 to 359.
    uint16_t bg_angle_end;
    int16_t value;
    // Clamping relies on min_value not exceeding max_value, which lv_arc_set_range checks before
    // it stores a pair.
    int16_t min_value;
    int16_t max_value;
    lv_arc_mode_t type;
} lv_arc_t;

extern const lv_obj_class_t lv_arc_class;

lv_obj_t* lv_arc_create(lv_obj_t* parent);
void lv_arc_set_start_angle(lv_obj_t* obj, uint16_t start);
void lv_arc_set_end_angle(lv_obj_t* obj, uint16_t end);
void lv_arc_set_angles(lv_obj_t* obj, uint16_t start, uint16_t end);
void lv_arc_set_bg_start_angle(lv_obj_t* obj, uint16_t start);
void lv_arc_set_bg_end_angle(lv_obj_t* obj, uint16_t end);
void lv_arc_set_bg_angles(lv_obj_t* obj, uint16_t start, uint16_t end);
void lv_arc_set_rotation(lv_obj_t* obj, uint16_t rotation);
void lv_arc_set_mode(lv_obj_t* obj, lv_arc_mode_t type);
void lv_arc_set_value(lv_obj_t* obj, int16_t value);
void lv_arc_set_range(lv_obj_t* obj, int16_t min, int16_t max);
uint16_t lv_arc_get_angle_start(lv_obj_t* obj);
uint16_t lv_arc_get_angle_end(lv_obj_t* obj);
uint16_t lv_arc_get_bg_angle_start(lv_obj_t* obj);
uint16_t lv_arc_get_bg_angle_end(lv_obj_t* obj);
int16_t lv_arc_get_value(const lv_obj_t* obj);
int16_t lv_arc_get_min_value(const lv_obj_t* obj);
int16_t lv_arc_get_max_value(const lv_obj_t* obj);
lv_arc_mode_t lv_arc_get_mode(const lv_obj_t* obj);
uint16_t lv_arc_get_rotation(const lv_obj_t* obj);
