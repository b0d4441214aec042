/*
 * Keeps a style as a growing array of property and value pairs with at most one entry per
 * property, found by linear search. Setting overwrites or appends, and getting reports absence so
 * that a caller can turn to the built-in default. The remaining functions classify property ids:
 * inherited, affecting layout, or affecting the drawing extent. lv_style_init has to come first,
 * since the searches and the first allocation rely on a null pointer and zero counts.
 */
#include "lv_style.h"

#include "../font/lv_font.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct PropInfo {
    bool inherited;
};

#define PROP_INFO(name, NAME, type, field, inh) {inh != 0},
// Built from the same list as the ids, with slot 0 for LV_STYLE_PROP_INV, so an id is its own
// index: LV_STYLE_WIDTH is 1 and its data is k_props[1]. Dropping the first entry would shift the
// whole table.
const PropInfo k_props[] = {
    {false}, /* LV_STYLE_PROP_INV */
    LV_STYLE_PROP_LIST(PROP_INFO)};
#undef PROP_INFO

int find_prop(const lv_style_t* style, lv_style_prop_t prop)
{
    for (uint16_t i = 0; i < style->prop_cnt; i++)
        if (style->props[i].prop == prop) return i;
    return -1;
}

}  // namespace

void lv_style_init(lv_style_t* style) { memset(style, 0, sizeof(*style)); }

void lv_style_reset(lv_style_t* style)
{
    free(style->props);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value)
{
    int i = find_prop(style, prop);
    if (i >= 0) {
        style->props[i].value = value;
        return;
    }
    if (style->prop_cnt == style->prop_cap) {
        // Capacity goes 4, 8, 16 and so on.
        uint16_t cap = (uint16_t)(style->prop_cap ? style->prop_cap * 2 : 4);
        void* grown = realloc(style->props, cap * sizeof(_lv_style_prop_value_t));
        // A failed realloc leaves the old block intact, so the style keeps its earlier entries and
        // the new property is dropped without a report.
        if (grown == NULL) return;
        style->props = (_lv_style_prop_value_t*)grown;
        style->prop_cap = cap;
    }
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop)
{
    int i = find_prop(style, prop);
    if (i < 0) return false;
    // Closes the gap and keeps the order: with 5 entries, removing index 1 moves 3. Removing the
    // last one moves none.
    memmove(&style->props[i], &style->props[i + 1], (style->prop_cnt - i - 1) * sizeof(_lv_style_prop_value_t));
    style->prop_cnt--;
    return true;
}

lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value)
{
    int i = find_prop(style, prop);
    // *value stays untouched in this case.
    if (i < 0) return LV_RES_INV;
    *value = style->props[i].value;
    return LV_RES_OK;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    lv_style_value_t v;
    // The fallback for properties not named below. LV_STYLE_BG_OPA is one of them, so a background
    // is transparent until a style says otherwise.
    v.num = 0;
    switch (prop) {
    case LV_STYLE_TRANSFORM_ZOOM: v.num = LV_IMG_ZOOM_NONE; break;
    case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
    case LV_STYLE_BG_GRAD_COLOR:
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_SHADOW_COLOR:
    case LV_STYLE_OUTLINE_COLOR:
    case LV_STYLE_IMG_RECOLOR:
    case LV_STYLE_BG_IMG_RECOLOR:
    case LV_STYLE_LINE_COLOR:
    case LV_STYLE_ARC_COLOR:
    case LV_STYLE_TEXT_COLOR: v.color = lv_color_black(); break;
    case LV_STYLE_OPA:
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_IMG_OPA:
    case LV_STYLE_BG_IMG_OPA:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_SHADOW_OPA:
    case LV_STYLE_LINE_OPA:
    case LV_STYLE_ARC_OPA: v.num = LV_OPA_COVER; break;
    case LV_STYLE_BG_GRAD_STOP: v.num = 255; break;
    case LV_STYLE_TEXT_FONT: v.ptr = LV_FONT_DEFAULT; break;
    case LV_STYLE_BORDER_SIDE: v.num = LV_BORDER_SIDE_FULL; break;
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
    default: break;
    }
    return v;
}

bool lv_style_prop_is_inherited(lv_style_prop_t prop)
{
    // The bound keeps LV_STYLE_PROP_ANY (0xFFFF) from indexing past the table.
    return prop < _LV_STYLE_NUM_BUILT_IN_PROPS && k_props[prop].inherited;
}

bool lv_style_prop_has_layout_effect(lv_style_prop_t prop)
{
    // Translation and transform properties are not in this list. LV_STYLE_PROP_ANY is, so a change
    // that names no single property counts as a layout change.
    switch (prop) {
    case LV_STYLE_WIDTH: case LV_STYLE_MIN_WIDTH: case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_HEIGHT: case LV_STYLE_MIN_HEIGHT: case LV_STYLE_MAX_HEIGHT:
    case LV_STYLE_X: case LV_STYLE_Y: case LV_STYLE_ALIGN:
    case LV_STYLE_PAD_TOP: case LV_STYLE_PAD_BOTTOM: case LV_STYLE_PAD_LEFT: case LV_STYLE_PAD_RIGHT:
    case LV_STYLE_PAD_ROW: case LV_STYLE_PAD_COLUMN:
    case LV_STYLE_BORDER_WIDTH:
    case LV_STYLE_TEXT_FONT: case LV_STYLE_TEXT_LETTER_SPACE: case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_LAYOUT: case LV_STYLE_FLEX_FLOW: case LV_STYLE_FLEX_MAIN_PLACE:
    case LV_STYLE_FLEX_CROSS_PLACE: case LV_STYLE_FLEX_TRACK_PLACE: case LV_STYLE_FLEX_GROW:
    case LV_STYLE_PROP_ANY:
        return true;
    default:
        return false;
    }
}

bool lv_style_prop_has_ext_draw_effect(lv_style_prop_t prop)
{
    // Outline and shadow colours and opacities are left out: they alter the look, not the reach.
    switch (prop) {
    case LV_STYLE_OUTLINE_WIDTH: case LV_STYLE_OUTLINE_PAD:
    case LV_STYLE_SHADOW_WIDTH: case LV_STYLE_SHADOW_OFS_X: case LV_STYLE_SHADOW_OFS_Y: case LV_STYLE_SHADOW_SPREAD:
    case LV_STYLE_TRANSFORM_WIDTH: case LV_STYLE_TRANSFORM_HEIGHT:
    case LV_STYLE_PROP_ANY:
        return true;
    default:
        return false;
    }
}
