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
    if (ok) ctx->clip_area = &clip;
}

LvClipGuard::~LvClipGuard()
{
    ctx->clip_area = saved;
}

char* _lv_widget_dup_src(const void* src)
{
    if (!src || lv_img_src_get_type(src) != LV_IMG_SRC_FILE) return NULL;
    return strdup(static_cast<const char*>(src));
}

const lv_font_t* _lv_widget_font(const lv_obj_t* obj, lv_part_t part)
{
    const lv_font_t* font = lv_obj_get_style_text_font(obj, part);
    return font ? font : lv_font_default();
}
