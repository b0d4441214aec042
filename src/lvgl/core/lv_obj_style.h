// Styles of an object: local values per selector plus added lv_style_t objects.
#pragma once
#include "../misc/lv_style.h"

struct _lv_obj_t;

/* selector = part | state. Later-added styles win over earlier ones; local values win over both. */
void lv_obj_add_style(struct _lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
/* style NULL: every added style of that selector; selector LV_PART_ANY | LV_STATE_ANY: every selector. */
void lv_obj_remove_style(struct _lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
/* Removes the look entirely, local values included. */
void lv_obj_remove_style_all(struct _lv_obj_t* obj);
/* Tells the object and its children that a style changed (style NULL: any). */
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(struct _lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_enable_style_refresh(bool en);
/* Value in the object's current state, inherited from the parent for text properties, else the default. */
lv_style_value_t lv_obj_get_style_prop(const struct _lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(struct _lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_res_t lv_obj_get_local_style_prop(struct _lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(struct _lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Opacity with the parents' whole-object opacity multiplied in. */
lv_opa_t lv_obj_get_style_opa_recursive(const struct _lv_obj_t* obj, lv_part_t part);

static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector)
{
    return (lv_state_t)(selector & 0xFFFF);
}
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector)
{
    return selector & 0xFF0000;
}

#define _LV_OBJ_STYLE_ACCESS(name, NAME, type, field, inh)                                                   \
    static inline void lv_obj_set_style_##name(struct _lv_obj_t* obj, type value, lv_style_selector_t selector) \
    {                                                                                                          \
        lv_style_value_t v;                                                                                    \
        v.num = 0;                                                                                             \
        v.field = (decltype(v.field))value;                                                                    \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                                        \
    }                                                                                                          \
    static inline type lv_obj_get_style_##name(const struct _lv_obj_t* obj, uint32_t part)                     \
    {                                                                                                          \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME);                                \
        return (type)v.field;                                                                                  \
    }
LV_STYLE_PROP_LIST(_LV_OBJ_STYLE_ACCESS)
#undef _LV_OBJ_STYLE_ACCESS

static inline void lv_obj_set_style_pad_all(struct _lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_hor(struct _lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(struct _lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_gap(struct _lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
static inline void lv_obj_set_style_size(struct _lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_width(obj, value, selector);
    lv_obj_set_style_height(obj, value, selector);
}
/* Padding or gap in pixels (percent of the object's own size resolved). */
lv_coord_t lv_obj_get_style_space_left(const struct _lv_obj_t* obj, uint32_t part);
lv_coord_t lv_obj_get_style_space_right(const struct _lv_obj_t* obj, uint32_t part);
lv_coord_t lv_obj_get_style_space_top(const struct _lv_obj_t* obj, uint32_t part);
lv_coord_t lv_obj_get_style_space_bottom(const struct _lv_obj_t* obj, uint32_t part);
