/*
 * Gathers steps the widgets have in common: creating an object, narrowing the clip area for a
 * scope, falling back to default values, filling styles, starting a one-off animation and padding
 * an area.
 */
#include "lv_widget_util.h"

#include <stdlib.h>
#include <string.h>

lv_obj_t* _lv_widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    if (obj) lv_obj_class_init_obj(obj);
    return obj;
}

LvClipGuard::LvClipGuard(lv_draw_ctx_t* c, const lv_area_t* area) : ctx(c), saved(c->clip_area)
{
    ok = _lv_area_intersect(&clip, area, saved);
    // The context now points into this guard, so the guard must stay where it is until its
    // destructor puts saved back. With ok false the old clip area stays in force, so the caller
    // has to check ok before drawing.
    if (ok) ctx->clip_area = &clip;
}

LvClipGuard::~LvClipGuard()
{
    ctx->clip_area = saved;
}

char* _lv_widget_dup_src(const void* src)
{
    // The type test comes before strdup because only a file source is text; other sources would be
    // read as a string.
    if (!src || lv_img_src_get_type(src) != LV_IMG_SRC_FILE) return NULL;
    return strdup(static_cast<const char*>(src));
}

const lv_font_t* _lv_widget_font(const lv_obj_t* obj, lv_part_t part)
{
    const lv_font_t* font = lv_obj_get_style_text_font(obj, part);
    return font ? font : lv_font_default();
}

void _lv_widget_style_fill(lv_style_t* style, lv_color_t color, lv_coord_t radius)
{
    lv_style_set_bg_color(style, color);
    lv_style_set_bg_opa(style, LV_OPA_COVER);
    lv_style_set_radius(style, radius);
}

void _lv_widget_style_pad(lv_style_t* style, lv_coord_t hor, lv_coord_t ver)
{
    lv_style_set_pad_left(style, hor);
    lv_style_set_pad_right(style, hor);
    lv_style_set_pad_top(style, ver);
    lv_style_set_pad_bottom(style, ver);
}

uint32_t _lv_widget_anim_time(const lv_obj_t* obj, uint32_t def)
{
    uint32_t time = lv_obj_get_style_anim_time(obj, LV_PART_MAIN);
    // 0 counts as not set, so a style cannot ask for a zero time here.
    return time ? time : def;
}

void _lv_widget_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec_cb, int32_t from, int32_t to, uint32_t time,
                     lv_anim_path_cb_t path, lv_anim_ready_cb_t ready_cb)
{
    // lv_anim_start copies the descriptor, so a local one is enough.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_time(&a, time);
    lv_anim_set_path_cb(&a, path);
    lv_anim_set_ready_cb(&a, ready_cb);
    lv_anim_start(&a);
}

void _lv_widget_pad_area(const lv_obj_t* obj, lv_part_t part, lv_area_t* area)
{
    // With -3 on each side, 10..37 becomes 13..34.
    area->x1 = (lv_coord_t)(area->x1 - lv_obj_get_style_pad_left(obj, part));
    area->x2 = (lv_coord_t)(area->x2 + lv_obj_get_style_pad_right(obj, part));
    area->y1 = (lv_coord_t)(area->y1 - lv_obj_get_style_pad_top(obj, part));
    area->y2 = (lv_coord_t)(area->y2 + lv_obj_get_style_pad_bottom(obj, part));
}
