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
