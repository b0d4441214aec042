/*
 * Draws an on/off switch as a track, a coloured indicator over it and a round knob, and slides the
 * knob when the value changes. The object's checked state is the real value; anim_state only
 * overrides the knob's position while a slide runs. A value change starts the slide, each step
 * stores a position and asks for a redraw, and the end hands the knob back to the checked state.
 */
#include "lv_switch.h"

#include "../misc/lv_anim.h"
#include "lv_widget_util.h"

static void lv_switch_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_switch_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_switch_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_switch_class = {
    &lv_obj_class, lv_switch_constructor, lv_switch_destructor, NULL, lv_switch_event,
    (4 * LV_DPI_DEF) / 10, (4 * LV_DPI_DEF) / 17, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_TRUE,
    sizeof(lv_switch_t),
};

// lv_obj_add_style keeps a pointer, not a copy, so these are static and shared by all switches;
// the first constructor fills them.
static lv_style_t s_main, s_indic, s_indic_checked, s_knob;

static void init_look(void)
{
    static bool ready;
    if (ready) return;
    lv_style_init(&s_main);
    _lv_widget_style_fill(&s_main, lv_color_hex(0xBDBDBD), LV_RADIUS_CIRCLE);
    lv_style_init(&s_indic);
    _lv_widget_style_fill(&s_indic, lv_color_hex(0x2196F3), LV_RADIUS_CIRCLE);
    // While off, the indicator is transparent and the grey track shows. s_indic_checked only
    // brings back the opacity and leaves the colour to this style.
    lv_style_set_bg_opa(&s_indic, LV_OPA_TRANSP);
    lv_style_init(&s_indic_checked);
    lv_style_set_bg_opa(&s_indic_checked, LV_OPA_COVER);
    lv_style_init(&s_knob);
    _lv_widget_style_fill(&s_knob, lv_color_white(), LV_RADIUS_CIRCLE);
    _lv_widget_style_pad(&s_knob, -3, -3);
    ready = true;
}

lv_obj_t* lv_switch_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_switch_class, parent);
}

static void lv_switch_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    ((lv_switch_t*)obj)->anim_state = _LV_SWITCH_ANIM_STATE_INV;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_obj_add_style(obj, &s_indic, LV_PART_INDICATOR);
    lv_obj_add_style(obj, &s_indic_checked, LV_PART_INDICATOR | LV_STATE_CHECKED);
    lv_obj_add_style(obj, &s_knob, LV_PART_KNOB);
}

static void set_anim_state(void* var, int32_t v)
{
    ((lv_switch_t*)var)->anim_state = v;
    lv_obj_invalidate((lv_obj_t*)var);
}

static void anim_done(lv_anim_t* a)
{
    set_anim_state(a->var, _LV_SWITCH_ANIM_STATE_INV);
}

static void lv_switch_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_anim_del(obj, set_anim_state);
}

// The knob slides from where it is now to the new state's end.
static void start_knob(lv_obj_t* obj)
{
    lv_switch_t* sw = (lv_switch_t*)obj;
    bool on = lv_obj_has_state(obj, LV_STATE_CHECKED);
    // A slide still running goes on from the knob's present place, so a quick second click makes
    // no jump. At rest the state has already changed, so the start is the opposite end.
    int32_t from = sw->anim_state != _LV_SWITCH_ANIM_STATE_INV ? sw->anim_state
                                                               : (on ? 0 : _LV_SWITCH_ANIM_STATE_END);
    int32_t to = on ? _LV_SWITCH_ANIM_STATE_END : 0;
    uint32_t time = _lv_widget_anim_time(obj, 100);
    // Scaled by the distance left to keep the speed even: from 64 to 256 with 100 ms gives 100 *
    // 192 / 256 = 75 ms.
    time = (uint32_t)((int64_t)time * (from > to ? from - to : to - from) / _LV_SWITCH_ANIM_STATE_END);
    _lv_widget_anim(obj, set_anim_state, from, to, time, lv_anim_path_linear, anim_done);
}

static void draw_switch(lv_obj_t* obj, lv_event_t* e)
{
    lv_switch_t* sw = (lv_switch_t*)obj;
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(ctx, &dsc, &obj->coords);

    lv_coord_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    int32_t state = sw->anim_state;
    if (state == _LV_SWITCH_ANIM_STATE_INV) state = lv_obj_has_state(obj, LV_STATE_CHECKED) ? _LV_SWITCH_ANIM_STATE_END : 0;
    lv_coord_t travel = (lv_coord_t)(w > h ? w - h : 0);
    // The knob's box is as wide as the switch is high. At 50 by 28 the travel is 22, so state 128
    // puts it 11 from the left, and at 256 its right edge meets the track's.
    lv_coord_t x = (lv_coord_t)(obj->coords.x1 + travel * state / _LV_SWITCH_ANIM_STATE_END);
    lv_area_t knob = {x, obj->coords.y1, (lv_coord_t)(x + h - 1), obj->coords.y2};
    _lv_widget_pad_area(obj, LV_PART_KNOB, &knob);
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_KNOB, &dsc);
    lv_draw_rect(ctx, &dsc, &knob);
}

static void lv_switch_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class goes first, so its background lies under the indicator and the knob.
    if (lv_obj_event_base(&lv_switch_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_VALUE_CHANGED) {
        start_knob(obj);
        lv_obj_invalidate(obj);
    } else if (code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        // Only a knob padded outwards leaves the object's area; the default -3 keeps it inside and
        // asks for no extra room.
        lv_coord_t k = lv_obj_get_style_pad_left(obj, LV_PART_KNOB);
        if (k > 0) lv_event_set_ext_draw_size(e, k);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_switch(obj, e);
    }
}
