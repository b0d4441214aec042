// Drop-down list: shows the selected option; a click opens the option list
// on the top layer below it, a click on an option selects it, closes the
// list and sends LV_EVENT_VALUE_CHANGED.
#pragma once
#include "../core/lv_obj.h"

typedef struct {
    lv_obj_t obj;
    lv_obj_t* list;        // open list, else NULL
    const char* text;      // shown instead of the selection when set
    char* options;
    uint16_t option_cnt;
    uint16_t sel_opt_id;
    uint16_t pr_opt_id;    // option pressed in the list
    lv_dir_t dir;
    uint8_t static_txt : 1;
    uint8_t selected_highlight : 1;
} lv_dropdown_t;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* dropdown;
} lv_dropdown_list_t;

extern const lv_obj_class_t lv_dropdown_class;
extern const lv_obj_class_t lv_dropdownlist_class;

lv_obj_t* lv_dropdown_create(lv_obj_t* parent);
void lv_dropdown_set_text(lv_obj_t* obj, const char* txt);
void lv_dropdown_set_options(lv_obj_t* obj, const char* options);
void lv_dropdown_set_options_static(lv_obj_t* obj, const char* options);
// pos LV_DROPDOWN_POS_LAST appends.
void lv_dropdown_add_option(lv_obj_t* obj, const char* option, uint32_t pos);
void lv_dropdown_clear_options(lv_obj_t* obj);
void lv_dropdown_set_selected(lv_obj_t* obj, uint16_t sel_opt);
// LV_DIR_BOTTOM (default) or LV_DIR_TOP.
void lv_dropdown_set_dir(lv_obj_t* obj, lv_dir_t dir);
// Accepted; the arrow is drawn by the widget itself.
void lv_dropdown_set_symbol(lv_obj_t* obj, const void* symbol);
void lv_dropdown_set_selected_highlight(lv_obj_t* obj, bool en);
lv_obj_t* lv_dropdown_get_list(lv_obj_t* obj);
const char* lv_dropdown_get_text(lv_obj_t* obj);
const char* lv_dropdown_get_options(const lv_obj_t* obj);
uint16_t lv_dropdown_get_selected(const lv_obj_t* obj);
uint16_t lv_dropdown_get_option_cnt(const lv_obj_t* obj);
void lv_dropdown_get_selected_str(const lv_obj_t* obj, char* buf, uint32_t buf_size);
int32_t lv_dropdown_get_option_index(lv_obj_t* obj, const char* option);
lv_dir_t lv_dropdown_get_dir(const lv_obj_t* obj);
void lv_dropdown_open(lv_obj_t* obj);
void lv_dropdown_close(lv_obj_t* obj);
bool lv_dropdown_is_open(lv_obj_t* obj);

#define LV_DROPDOWN_POS_LAST 0xFFFF
