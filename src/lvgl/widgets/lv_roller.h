// Roller: options (one per line of a '\n'-separated text) on a wheel with
// the selected one in the middle band; a click on a row or a drag selects,
// and the release sends LV_EVENT_VALUE_CHANGED.
#pragma once
#include "../core/lv_obj.h"
#include "../misc/lv_anim.h"

enum { LV_ROLLER_MODE_NORMAL, LV_ROLLER_MODE_INFINITE };
typedef uint8_t lv_roller_mode_t;

typedef struct {
    lv_obj_t obj;
    char* options;
    uint16_t option_cnt;
    uint16_t sel_opt_id;
    uint16_t sel_opt_id_ori;  // selection when the press began
    uint8_t row_cnt;
    lv_roller_mode_t mode;
    int32_t pos;              // scroll position: the selected row at sel_opt_id * row height
    int32_t press_pos;
    lv_point_t press_point;
    uint8_t dragging : 1;
    uint8_t pressed : 1;
} lv_roller_t;

extern const lv_obj_class_t lv_roller_class;

lv_obj_t* lv_roller_create(lv_obj_t* parent);
// LV_ROLLER_MODE_INFINITE is taken as NORMAL.
void lv_roller_set_options(lv_obj_t* obj, const char* options, lv_roller_mode_t mode);
void lv_roller_set_selected(lv_obj_t* obj, uint16_t sel_opt, lv_anim_enable_t anim);
// Height for row_cnt rows of the current font.
void lv_roller_set_visible_row_count(lv_obj_t* obj, uint8_t row_cnt);
uint16_t lv_roller_get_selected(const lv_obj_t* obj);
void lv_roller_get_selected_str(const lv_obj_t* obj, char* buf, uint32_t buf_size);
const char* lv_roller_get_options(const lv_obj_t* obj);
uint16_t lv_roller_get_option_cnt(const lv_obj_t* obj);
