// Shared state of the core files; not part of the interface.
#pragma once
#include "lv_obj.h"
#include "lv_hal_disp.h"
#include "lv_hal_indev.h"

/* Displays and input devices in registration order. */
lv_disp_t* _lv_disp_at(uint32_t i);
uint32_t _lv_disp_count(void);
lv_indev_t* _lv_indev_at(uint32_t i);
uint32_t _lv_indev_count(void);

/* The pointer processing forgets obj (and anything inside it) being deleted. */
void _lv_indev_forget_obj(lv_obj_t* obj);
/* A pending lv_obj_del_async of obj is dropped. */
void _lv_obj_forget_async_del(lv_obj_t* obj);
/* The display forgets a screen being deleted. */
void _lv_disp_forget_scr(lv_obj_t* scr);
/* Events under way on obj are marked deleted. */
void _lv_event_mark_deleted(lv_obj_t* obj);
/* The fixed look applied to plain objects and screens. */
void _lv_obj_apply_look(lv_obj_t* obj);
void _lv_obj_style_free_all(lv_obj_t* obj);
/* Content of obj reaches below/right of its content area by this much (for scrolling). */
bool _lv_obj_is_layer_or_screen(const lv_obj_t* obj);
void _lv_flex_layout_update(lv_obj_t* cont, void* user_data);
void _lv_layout_reset(void);
void _lv_disp_deinit_all(void);
void _lv_indev_deinit_all(void);
/* Moves obj (with its children) so that its top left corner is at the absolute point (x, y). */
void _lv_obj_set_abs_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);
