// Scrolling: content offset of a container, changed by drag or by the calls below (never animated here).
#pragma once
#include "../misc/lv_area.h"

struct _lv_obj_t;

#if __has_include("../misc/lv_anim.h")
#include "../misc/lv_anim.h"
#else
typedef enum { LV_ANIM_OFF, LV_ANIM_ON } lv_anim_enable_t;
#endif

void lv_obj_set_scrollbar_mode(struct _lv_obj_t* obj, uint8_t mode);
void lv_obj_set_scroll_dir(struct _lv_obj_t* obj, lv_dir_t dir);
void lv_obj_set_scroll_snap_x(struct _lv_obj_t* obj, uint8_t align);
void lv_obj_set_scroll_snap_y(struct _lv_obj_t* obj, uint8_t align);
uint8_t lv_obj_get_scrollbar_mode(const struct _lv_obj_t* obj);
lv_dir_t lv_obj_get_scroll_dir(const struct _lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_x(const struct _lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_y(const struct _lv_obj_t* obj);
/* How far the content reaches past the top/bottom/left/right edge of the content area. */
lv_coord_t lv_obj_get_scroll_top(struct _lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_bottom(struct _lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_left(struct _lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_right(struct _lv_obj_t* obj);
void lv_obj_scroll_by(struct _lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
/* Like scroll_by but kept within the content. */
void lv_obj_scroll_by_bounded(struct _lv_obj_t* obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(struct _lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(struct _lv_obj_t* obj, lv_coord_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(struct _lv_obj_t* obj, lv_coord_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view(struct _lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const struct _lv_obj_t* obj);
void lv_obj_update_snap(struct _lv_obj_t* obj, lv_anim_enable_t anim_en);
