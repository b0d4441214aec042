/*
 * Keeps a target value and a separate shown value, and draws a filled indicator from the shown
 * one. A new value updates the target at once, then either jumps the shown value or starts an
 * animation that moves it through set_shown. A range change stops that animation and brings both
 * values together. Drawing turns the indicator's ends into pixel offsets along the longer side.
 */
#include "lv_bar.h"

#include "lv_widget_util.h"

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class, lv_bar_constructor, lv_bar_destructor, NULL, lv_bar_event,
    LV_DPI_DEF * 2, LV_DPI_DEF / 10, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_bar_t),
};

static lv_style_t s_main, s_indic;

static void init_look(void)
{
    static bool ready;
    if (ready) return;
    lv_style_init(&s_main);
    _lv_widget_style_fill(&s_main, lv_color_hex(0xBBDEFB), LV_RADIUS_CIRCLE);
    lv_style_init(&s_indic);
    _lv_widget_style_fill(&s_indic, lv_color_hex(0x2196F3), LV_RADIUS_CIRCLE);
    ready = true;
}

lv_obj_t* lv_bar_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_bar_class, parent);
}

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_obj_add_style(obj, &s_indic, LV_PART_INDICATOR);
}

// Serves animations and direct jumps alike; together with the object it also identifies the
// animation for lv_anim_del.
static void set_shown(void* var, int32_t v)
{
    ((lv_bar_t*)var)->shown_value = v;
    lv_obj_invalidate((lv_obj_t*)var);
}

// A move still running would go on calling set_shown with a pointer to the deleted bar.
static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_anim_del(obj, set_shown);
}

static int32_t clamp(const lv_bar_t* bar, int32_t v)
{
    if (v < bar->min_value) return bar->min_value;
    if (v > bar->max_value) return bar->max_value;
    return v;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim)
{
    lv_bar_t* bar = (lv_bar_t*)obj;
    value = clamp(bar, value);
    // The same target again keeps a running move as it is.
    if (value == bar->cur_value) return;
    // lv_bar_get_value reports the new target from here on, even while the shown value is still
    // moving.
    bar->cur_value = value;
    if (anim == LV_ANIM_OFF || bar->shown_value == value) {
        // An older move has to go first, or its next step would overwrite the value set here.
        lv_anim_del(obj, set_shown);
        set_shown(obj, value);
        return;
    }
    // Starts from the shown value to avoid a jump: a move from 0 to 80 redirected to 60 while at
    // 30 goes from 30 to 60.
    _lv_widget_anim(obj, set_shown, bar->shown_value, value, _lv_widget_anim_time(obj, 200), lv_anim_path_linear,
                    NULL);
}

void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim)
{
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->start_value = clamp(bar, start_value);
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max)
{
    lv_bar_t* bar = (lv_bar_t*)obj;
    // Reversed limits are swapped, because clamp needs min_value to be the smaller one.
    if (min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    bar->min_value = min;
    bar->max_value = max;
    bar->start_value = clamp(bar, bar->start_value);
    bar->cur_value = clamp(bar, bar->cur_value);
    // A running animation aims at a target from the old range, so it is dropped and the clamped
    // value shows at once.
    lv_anim_del(obj, set_shown);
    bar->shown_value = bar->cur_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode)
{
    ((lv_bar_t*)obj)->mode = mode;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj)
{
    return ((const lv_bar_t*)obj)->cur_value;
}

int32_t lv_bar_get_start_value(const lv_obj_t* obj)
{
    const lv_bar_t* bar = (const lv_bar_t*)obj;
    // The stored start survives a change of mode but counts only in range mode.
    return bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
}

int32_t lv_bar_get_min_value(const lv_obj_t* obj)
{
    return ((const lv_bar_t*)obj)->min_value;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj)
{
    return ((const lv_bar_t*)obj)->max_value;
}

lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj)
{
    return ((lv_bar_t*)obj)->mode;
}

static void draw_indic(lv_obj_t* obj, lv_event_t* e)
{
    lv_bar_t* bar = (lv_bar_t*)obj;
    int32_t range = bar->max_value - bar->min_value;
    if (range <= 0) return;
    lv_area_t a = obj->coords;
    a.x1 = (lv_coord_t)(a.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    a.x2 = (lv_coord_t)(a.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN));
    a.y1 = (lv_coord_t)(a.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN));
    a.y2 = (lv_coord_t)(a.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN));
    int32_t from = bar->min_value;
    if (bar->mode == LV_BAR_MODE_RANGE) from = bar->start_value;
    // Zero is the origin only when it lies strictly inside the range; otherwise the fill starts at
    // the minimum.
    if (bar->mode == LV_BAR_MODE_SYMMETRICAL && bar->min_value < 0 && bar->max_value > 0) from = 0;
    int32_t lo = from < bar->shown_value ? from : bar->shown_value;
    int32_t hi = from < bar->shown_value ? bar->shown_value : from;
    bool hor = lv_area_get_width(&a) >= lv_area_get_height(&a);
    int32_t len = hor ? lv_area_get_width(&a) : lv_area_get_height(&a);
    // Pixel offsets from the minimum's side, multiplied in 64 bits to avoid overflow. In
    // symmetrical mode with range -50 to 50, shown value 20 and length 200, p1 is 50 * 200 / 100 =
    // 100 and p2 is 140.
    int32_t p1 = (int32_t)((int64_t)(lo - bar->min_value) * len / range);
    int32_t p2 = (int32_t)((int64_t)(hi - bar->min_value) * len / range);
    // Both ends can round to the same pixel: 5 of 1000 on 100 pixels gives 0.
    if (p2 <= p1) return;
    lv_area_t ind = a;
    if (hor) {
        ind.x1 = (lv_coord_t)(a.x1 + p1);
        // Area edges are inclusive, so offsets 100 and 140 cover the 40 pixels 100 to 139.
        ind.x2 = (lv_coord_t)(a.x1 + p2 - 1);
    } else {
        // Screen y grows downwards, so the minimum sits at the bottom and offsets are subtracted.
        ind.y2 = (lv_coord_t)(a.y2 - p1);
        ind.y1 = (lv_coord_t)(a.y2 - p2 + 1);
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    // The indicator stays inside the background's rounded shape.
    LvClipGuard clip(lv_event_get_draw_ctx(e), &a);
    if (clip.ok) lv_draw_rect(clip.ctx, &dsc, &ind);
}

static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class handles the event first, so the indicator is drawn over what it draws.
    if (lv_obj_event_base(&lv_bar_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_DRAW_MAIN) draw_indic(lv_event_get_current_target(e), e);
}
