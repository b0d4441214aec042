// Switch: a knob that slides between off and on; a click toggles
// LV_STATE_CHECKED and sends LV_EVENT_VALUE_CHANGED.
#pragma once
#include "../core/lv_obj.h"

#define _LV_SWITCH_ANIM_STATE_END 256
#define _LV_SWITCH_ANIM_STATE_INV -1

typedef struct {
    lv_obj_t obj;
    int32_t anim_state;  // 0 off .. 256 on while the knob moves, else -1
} lv_switch_t;

extern const lv_obj_class_t lv_switch_class;

lv_obj_t* lv_switch_create(lv_obj_t* parent);
