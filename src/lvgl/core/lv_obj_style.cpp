/*
 * Stores an object's styles in one array and resolves property values from it. A lookup tries the
 * object's own entries, then the ancestors for inherited properties, and finally a default. Edits
 * to the array or to a local style end in lv_obj_refresh_style, which requests redraw and layout
 * and notifies the object and, where values inherit, its descendants. Local styles are allocated
 * and freed here, while added styles are only pointed at and must outlive their entries.
 */
#include "../lvgl.h"
#include "lv_obj_style.h"

#include <stdlib.h>
#include <string.h>

#include "lv_core_internal.h"

// Gate shared by all objects. While false, changes are stored but lv_obj_refresh_style returns at
// once; switching it back on does not make up for the refreshes skipped meanwhile.
static bool s_style_refresh = true;

void lv_obj_enable_style_refresh(bool en) { s_style_refresh = en; }

/* Entries: local styles first, then added styles with the newest first; earlier entries win. */
static void insert_style(lv_obj_t* obj, uint32_t at, const lv_style_t* style, lv_style_selector_t selector, bool local)
{
    // Kept in a temporary so that a failed realloc leaves the old array and its count usable.
    _lv_obj_style_t* grown = (_lv_obj_style_t*)realloc(obj->styles, (obj->style_cnt + 1) * sizeof(_lv_obj_style_t));
    if (grown == NULL) return;
    obj->styles = grown;
    memmove(&obj->styles[at + 1], &obj->styles[at], (obj->style_cnt - at) * sizeof(_lv_obj_style_t));
    obj->styles[at].style = style;
    obj->styles[at].selector = selector;
    obj->styles[at].is_local = local;
    obj->styles[at].is_trans = 0;
    obj->style_cnt++;
}

// Frees the style only for local entries, which lv_obj_set_local_style_prop allocated; an added
// style still belongs to the caller. The array keeps its size, and refreshing is left to the
// caller.
static void remove_entry(lv_obj_t* obj, uint32_t i)
{
    if (obj->styles[i].is_local) {
        lv_style_t* s = (lv_style_t*)obj->styles[i].style;
        lv_style_reset(s);
        free(s);
    }
    memmove(&obj->styles[i], &obj->styles[i + 1], (obj->style_cnt - i - 1) * sizeof(_lv_obj_style_t));
    obj->style_cnt--;
}

void _lv_obj_style_free_all(lv_obj_t* obj)
{
    while (obj->style_cnt > 0) remove_entry(obj, obj->style_cnt - 1);
    free(obj->styles);
    obj->styles = NULL;
}

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector)
{
    uint32_t at = 0;
    while (at < obj->style_cnt && (obj->styles[at].is_local || obj->styles[at].is_trans)) at++;
    // Lands behind the local entries but before older added ones: adding B to [local, A] gives
    // [local, B, A].
    insert_style(obj, at, style, selector, false);
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector)
{
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool removed = false;
    // Part, state and style each match on their own, with ANY or NULL as wildcard. After a removal
    // the next entry slides into slot i, so i stays; e then refers to that next entry and must not
    // be read as the removed one.
    for (uint32_t i = 0; i < obj->style_cnt;) {
        const _lv_obj_style_t& e = obj->styles[i];
        bool part_ok = part == LV_PART_ANY || lv_obj_style_get_selector_part(e.selector) == part;
        bool state_ok = state == LV_STATE_ANY || lv_obj_style_get_selector_state(e.selector) == state;
        bool style_ok = style == NULL || e.style == style;
        if (part_ok && state_ok && style_ok && !e.is_trans) {
            remove_entry(obj, i);
            removed = true;
        } else {
            i++;
        }
    }
    if (removed) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY); }

// Refreshes an object once even if the style is listed several times, and descends into the
// children whether or not the object itself uses it.
static void report_change(lv_obj_t* obj, lv_style_t* style)
{
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (style == NULL || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) report_change(obj->spec_attr->children[i], style);
}

void lv_obj_report_style_change(lv_style_t* style)
{
    for (uint32_t d = 0; d < _lv_disp_count(); d++) {
        lv_disp_t* disp = _lv_disp_at(d);
        for (uint32_t i = 0; i < disp->screen_cnt; i++) report_change(disp->screens[i], style);
        if (disp->top_layer) report_change(disp->top_layer, style);
        if (disp->sys_layer) report_change(disp->sys_layer, style);
    }
}

// Handles each descendant directly instead of through lv_obj_refresh_style, which would start its
// own descent at every level and visit deep objects repeatedly.
static void refresh_children_style(lv_obj_t* obj)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        lv_obj_invalidate(child);
        lv_event_send(child, LV_EVENT_STYLE_CHANGED, NULL);
        lv_obj_mark_layout_as_dirty(child);
        refresh_children_style(child);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop)
{
    LV_UNUSED(selector);
    if (!s_style_refresh) return;
    // Redraw is requested both here and at the end, because the extra draw size can change in
    // between and both the old and the new extent need repainting.
    lv_obj_invalidate(obj);
    if (lv_style_prop_has_layout_effect(prop)) {
        lv_obj_mark_layout_as_dirty(obj);
        // A changed size or margin can also move the siblings, which the parent's layout places.
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, NULL);
    if (lv_style_prop_has_ext_draw_effect(prop)) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    if (prop == LV_STYLE_PROP_ANY || lv_style_prop_is_inherited(prop)) refresh_children_style(obj);
}

// Picks the entry whose state bits are all set in the object's state and whose state value is
// highest. With state 0x3, entries for 0x0, 0x1 and 0x2 qualify and 0x2 wins, while 0x4 is
// skipped. Array order decides only between equal states, so an added style for an active state
// beats a local one for the default state. Returns false and leaves *v alone when no entry has the
// property.
static bool get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v)
{
    int32_t weight = -1;
    lv_state_t state = obj->state;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const _lv_obj_style_t& e = obj->styles[i];
        if (lv_obj_style_get_selector_part(e.selector) != part) continue;
        lv_state_t st = lv_obj_style_get_selector_state(e.selector);
        if ((st & ~state) != 0) continue;
        if ((int32_t)st <= weight) continue;
        lv_style_value_t found;
        if (lv_style_get_prop(e.style, prop, &found) != LV_RES_OK) continue;
        *v = found;
        // No later entry can beat an exact match, since a subset of the state bits is never a
        // larger number.
        if (st == state) return true;
        weight = st;
    }
    return weight >= 0;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop)
{
    lv_style_value_t v;
    bool inherit = lv_style_prop_is_inherited(prop);
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (get_prop_core(o, part, prop, &v)) return v;
        if (!inherit) break;
        // From the first ancestor on, values come from its main part, whatever part was asked for,
        // and are matched against that ancestor's own state.
        part = LV_PART_MAIN;
    }
    if (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) {
        // Sizes without a style come from the nearest class in the chain with a non-zero default;
        // 0 there means that the base class decides.
        for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
            lv_coord_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if (def != 0) {
                v.num = def;
                return v;
            }
        }
        v.num = 0;
        return v;
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    lv_style_t* style = NULL;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local && obj->styles[i].selector == selector) {
            style = (lv_style_t*)obj->styles[i].style;
            break;
        }
    }
    if (style == NULL) {
        style = (lv_style_t*)malloc(sizeof(lv_style_t));
        if (style == NULL) return;
        lv_style_init(style);
        // One local style exists per selector and collects all its properties; index 0 puts it
        // ahead of every added style.
        insert_style(obj, 0, style, selector, true);
    }
    lv_style_set_prop(style, prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

lv_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector)
{
    for (uint32_t i = 0; i < obj->style_cnt; i++)
        if (obj->styles[i].is_local && obj->styles[i].selector == selector)
            return lv_style_get_prop(obj->styles[i].style, prop, value);
    return LV_RES_INV;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (!obj->styles[i].is_local || obj->styles[i].selector != selector) continue;
        // The entry stays in the array even if this was its last property.
        bool removed = lv_style_remove_prop((lv_style_t*)obj->styles[i].style, prop);
        if (removed) lv_obj_refresh_style(obj, selector, prop);
        return removed;
    }
    return false;
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part)
{
    int32_t opa = lv_obj_get_style_prop(obj, part, LV_STYLE_OPA).num;
    /* The property itself inherits; multiply only the parents' own values. */
    lv_style_value_t v;
    // Division truncates at each level: 128 under a parent with 128 gives 128 * 128 / 255 = 64.
    for (const lv_obj_t* o = obj->parent; o; o = o->parent)
        if (get_prop_core(o, LV_PART_MAIN, LV_STYLE_OPA, &v)) opa = opa * v.num / 255;
    return (lv_opa_t)opa;
}

static lv_coord_t resolve_pad(const lv_obj_t* obj, uint32_t part, lv_style_prop_t prop)
{
    return (lv_coord_t)lv_obj_get_style_prop(obj, part, prop).num;
}

// Distance from the object's edge to its content: padding 10 with a border of 2 gives 12. The
// other three sides work alike.
lv_coord_t lv_obj_get_style_space_left(const lv_obj_t* obj, uint32_t part)
{
    return (lv_coord_t)(resolve_pad(obj, part, LV_STYLE_PAD_LEFT) + lv_obj_get_style_border_width(obj, part));
}
lv_coord_t lv_obj_get_style_space_right(const lv_obj_t* obj, uint32_t part)
{
    return (lv_coord_t)(resolve_pad(obj, part, LV_STYLE_PAD_RIGHT) + lv_obj_get_style_border_width(obj, part));
}
lv_coord_t lv_obj_get_style_space_top(const lv_obj_t* obj, uint32_t part)
{
    return (lv_coord_t)(resolve_pad(obj, part, LV_STYLE_PAD_TOP) + lv_obj_get_style_border_width(obj, part));
}
lv_coord_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, uint32_t part)
{
    return (lv_coord_t)(resolve_pad(obj, part, LV_STYLE_PAD_BOTTOM) + lv_obj_get_style_border_width(obj, part));
}
