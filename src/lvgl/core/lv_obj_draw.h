// Drawing an object: extra draw area beyond its coordinates (outline, shadow).
#pragma once
#include "../misc/lv_area.h"

struct _lv_obj_t;
struct _lv_draw_ctx_t;

lv_coord_t lv_obj_calculate_ext_draw_size(struct _lv_obj_t* obj, uint32_t part);
void lv_obj_refresh_ext_draw_size(struct _lv_obj_t* obj);
lv_coord_t _lv_obj_get_ext_draw_size(const struct _lv_obj_t* obj);
