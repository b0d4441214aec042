// Drawing an object: extra draw area beyond its coordinates (outline, shadow).
#pragma once
#include "../misc/lv_area.h"

struct _lv_obj_t;
struct _lv_draw_ctx_t;

lv_coord_t lv_obj_calculate_ext_draw_size(struct _lv_obj_t* obj, uint32_t part);
void lv_obj_refresh_ext_draw_size(struct _lv_obj_t* obj);
lv_coord_t _lv_obj_get_ext_draw_size(const struct _lv_obj_t* obj);

#include "../draw/lv_draw.h"

/* Descriptors filled from the object's styles for part (whole-object opacity multiplied in). Fields the caller
   preset to 0 opacity are left off (as LVGL does for bg/border/outline of a descriptor the widget disabled). */
void lv_obj_init_draw_rect_dsc(struct _lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(struct _lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_img_dsc(struct _lv_obj_t* obj, uint32_t part, lv_draw_img_dsc_t* draw_dsc);
void lv_obj_init_draw_line_dsc(struct _lv_obj_t* obj, uint32_t part, lv_draw_line_dsc_t* draw_dsc);
void lv_obj_init_draw_arc_dsc(struct _lv_obj_t* obj, uint32_t part, lv_draw_arc_dsc_t* draw_dsc);
