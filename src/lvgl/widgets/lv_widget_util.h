// Small helpers the widgets share (not part of the page interface).
#pragma once
#include "../core/lv_obj.h"
#include "../draw/lv_draw.h"

// Creates an object of class_p under parent and runs its constructors.
lv_obj_t* _lv_widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent);

// Narrows the draw context's clip area to area for the lifetime of the guard;
// ok is false when nothing of area is visible.
struct LvClipGuard {
    LvClipGuard(lv_draw_ctx_t* ctx, const lv_area_t* area);
    ~LvClipGuard();
    lv_draw_ctx_t* ctx;
    const lv_area_t* saved;
    lv_area_t clip;
    bool ok;
};

// Copy of a file path source (NULL for other sources); free() it.
char* _lv_widget_dup_src(const void* src);
// A font for text drawn by widgets: the style's, else the default one.
const lv_font_t* _lv_widget_font(const lv_obj_t* obj, lv_part_t part);

#include "../misc/lv_anim.h"

// Look helpers: an opaque fill with a corner radius; padding per axis.
void _lv_widget_style_fill(lv_style_t* style, lv_color_t color, lv_coord_t radius);
void _lv_widget_style_pad(lv_style_t* style, lv_coord_t hor, lv_coord_t ver);
// The object's anim_time style, else def.
uint32_t _lv_widget_anim_time(const lv_obj_t* obj, uint32_t def);
// One run of exec_cb(obj, v) from `from` to `to` over time ms (replacing a running one).
void _lv_widget_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec_cb, int32_t from, int32_t to, uint32_t time,
                     lv_anim_path_cb_t path, lv_anim_ready_cb_t ready_cb);
// Grows area by the part's padding (negative padding shrinks it).
void _lv_widget_pad_area(const lv_obj_t* obj, lv_part_t part, lv_area_t* area);
