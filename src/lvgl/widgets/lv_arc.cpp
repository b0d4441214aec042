/*
 * Keeps a value within a range, turns it into indicator angles on a background ring, and draws
 * ring, indicator and knob. Setters for value, range, mode and background angles end in
 * value_to_angles, which derives the indicator from the value; the indicator angle setters bypass
 * it. Drawing reads the stored angles when the draw event arrives and adds the rotation only
 * there. The three styles are shared between arcs and set up once.
 */
#include "lv_arc.h"

#include "lv_widget_util.h"

static void lv_arc_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_arc_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_arc_class = {
    &lv_obj_class, lv_arc_constructor, NULL, NULL, lv_arc_event,
    LV_DPI_DEF, LV_DPI_DEF, LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_GROUP_DEF_TRUE,
    sizeof(lv_arc_t),
};

static lv_style_t s_main, s_indic, s_knob;

static void ring_look(lv_style_t* style, lv_color_t color)
{
    lv_style_init(style);
    lv_style_set_arc_color(style, color);
    lv_style_set_arc_width(style, 10);
    lv_style_set_arc_rounded(style, true);
    lv_style_set_arc_opa(style, LV_OPA_COVER);
}

static void init_look(void)
{
    static bool ready;
    if (ready) return;
    ring_look(&s_main, lv_color_hex(0xE0E0E0));
    ring_look(&s_indic, lv_color_hex(0x2196F3));
    lv_style_init(&s_knob);
    _lv_widget_style_fill(&s_knob, lv_color_hex(0x2196F3), LV_RADIUS_CIRCLE);
    _lv_widget_style_pad(&s_knob, 4, 4);
    ready = true;
}

lv_obj_t* lv_arc_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_arc_class, parent);
}

static void lv_arc_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    // The background runs from 135 clockwise over the top to 45, a span of 270 degrees; equal
    // indicator angles mean an empty indicator.
    arc->bg_angle_start = 135;
    arc->bg_angle_end = 45;
    arc->indic_angle_start = 135;
    arc->indic_angle_end = 135;
    arc->min_value = 0;
    arc->max_value = 100;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_obj_add_style(obj, &s_indic, LV_PART_INDICATOR);
    lv_obj_add_style(obj, &s_knob, LV_PART_KNOB);
    // Comes after the styles because the extra draw size is computed from the knob's padding.
    lv_obj_refresh_ext_draw_size(obj);
}

// Clockwise span from start to end; a full turn when end is start + 360.
static uint16_t span_of(uint16_t start, uint16_t end)
{
    // Equal angles are an empty arc: 0 to 0 gives 0, while 0 to 360 gives 360. An end below the
    // start passes through zero: 135 to 45 gives 45 + 360 - 135 = 270.
    if (end >= start) return (uint16_t)(end - start > 360 ? 360 : end - start);
    return (uint16_t)(end + 360 - start);
}

static uint16_t norm(int32_t angle)
{
    angle %= 360;
    // The remainder keeps the sign of the dividend, so -22 stays -22 and becomes 338 here.
    if (angle < 0) angle += 360;
    return (uint16_t)angle;
}

// Maps the value's share of the range onto the background span, rounding down. With the default
// angles and range, value 25 gives 25 * 270 / 100 = 67 degrees, so normal mode ends at 202. An
// empty range counts as 0, which avoids a division by zero.
static void value_to_angles(lv_obj_t* obj)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    int32_t range = arc->max_value - arc->min_value;
    uint16_t span = span_of(arc->bg_angle_start, arc->bg_angle_end);
    int32_t part = range > 0 ? (int32_t)(arc->value - arc->min_value) * span / range : 0;
    lv_obj_invalidate(obj);
    if (arc->type == LV_ARC_MODE_REVERSE) {
        // The end stays put and the start moves back: 45 - 67 = -22, stored as 338.
        arc->indic_angle_end = arc->bg_angle_end;
        arc->indic_angle_start = norm((int32_t)arc->bg_angle_end - part);
    } else if (arc->type == LV_ARC_MODE_SYMMETRICAL) {
        // The indicator lies between the middle and the value's angle: with the middle at 270,
        // value 25 gives 202 to 270 and value 75 gives 270 to 337.
        int32_t mid = arc->bg_angle_start + span / 2;
        int32_t at = arc->bg_angle_start + part;
        arc->indic_angle_start = norm(at < mid ? at : mid);
        arc->indic_angle_end = norm(at < mid ? mid : at);
    } else {
        arc->indic_angle_start = arc->bg_angle_start;
        arc->indic_angle_end = norm((int32_t)arc->bg_angle_start + part);
        // norm would make the end of a full turn equal to the start, which span_of reads as empty.
        if (part == 360) arc->indic_angle_end = (uint16_t)(arc->bg_angle_start + 360);
    }
    lv_obj_invalidate(obj);
}

void lv_arc_set_start_angle(lv_obj_t* obj, uint16_t start)
{
    lv_arc_set_angles(obj, start, ((lv_arc_t*)obj)->indic_angle_end);
}

void lv_arc_set_end_angle(lv_obj_t* obj, uint16_t end)
{
    lv_arc_set_angles(obj, ((lv_arc_t*)obj)->indic_angle_start, end);
}

// Moves the indicator without touching the value; the next change of value, mode or background
// angles replaces these angles.
void lv_arc_set_angles(lv_obj_t* obj, uint16_t start, uint16_t end)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    lv_obj_invalidate(obj);
    arc->indic_angle_start = norm(start);
    arc->indic_angle_end = end > 360 ? norm(end) : end;
    lv_obj_invalidate(obj);
}

void lv_arc_set_bg_start_angle(lv_obj_t* obj, uint16_t start)
{
    lv_arc_set_bg_angles(obj, start, ((lv_arc_t*)obj)->bg_angle_end);
}

void lv_arc_set_bg_end_angle(lv_obj_t* obj, uint16_t end)
{
    lv_arc_set_bg_angles(obj, ((lv_arc_t*)obj)->bg_angle_start, end);
}

void lv_arc_set_bg_angles(lv_obj_t* obj, uint16_t start, uint16_t end)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    arc->bg_angle_start = norm(start);
    // An end of exactly 360 is kept, so that 0 to 360 stays a full ring instead of collapsing to 0
    // to 0.
    arc->bg_angle_end = end > 360 ? norm(end) : end;
    value_to_angles(obj);
}

// Stored apart from the angles, so the angle getters report them unrotated.
void lv_arc_set_rotation(lv_obj_t* obj, uint16_t rotation)
{
    ((lv_arc_t*)obj)->rotation = norm(rotation);
    lv_obj_invalidate(obj);
}

void lv_arc_set_mode(lv_obj_t* obj, lv_arc_mode_t type)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    arc->type = type;
    // The middle value makes the indicator start out empty: 50 of 0 to 100 lands on the middle
    // angle. The previous value is lost.
    if (type == LV_ARC_MODE_SYMMETRICAL) arc->value = (int16_t)((arc->min_value + arc->max_value) / 2);
    value_to_angles(obj);
}

void lv_arc_set_value(lv_obj_t* obj, int16_t value)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    if (value < arc->min_value) value = arc->min_value;
    if (value > arc->max_value) value = arc->max_value;
    arc->value = value;
    value_to_angles(obj);
}

void lv_arc_set_range(lv_obj_t* obj, int16_t min, int16_t max)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    // A reversed pair is ignored and the old range stays; equal limits are accepted.
    if (min > max) return;
    arc->min_value = min;
    arc->max_value = max;
    // Clamps the old value to the new limits and recalculates the indicator.
    lv_arc_set_value(obj, arc->value);
}

uint16_t lv_arc_get_angle_start(lv_obj_t* obj) { return ((lv_arc_t*)obj)->indic_angle_start; }
uint16_t lv_arc_get_angle_end(lv_obj_t* obj) { return ((lv_arc_t*)obj)->indic_angle_end; }
uint16_t lv_arc_get_bg_angle_start(lv_obj_t* obj) { return ((lv_arc_t*)obj)->bg_angle_start; }
uint16_t lv_arc_get_bg_angle_end(lv_obj_t* obj) { return ((lv_arc_t*)obj)->bg_angle_end; }
int16_t lv_arc_get_value(const lv_obj_t* obj) { return ((const lv_arc_t*)obj)->value; }
int16_t lv_arc_get_min_value(const lv_obj_t* obj) { return ((const lv_arc_t*)obj)->min_value; }
int16_t lv_arc_get_max_value(const lv_obj_t* obj) { return ((const lv_arc_t*)obj)->max_value; }
lv_arc_mode_t lv_arc_get_mode(const lv_obj_t* obj) { return ((const lv_arc_t*)obj)->type; }
uint16_t lv_arc_get_rotation(const lv_obj_t* obj) { return ((const lv_arc_t*)obj)->rotation; }

static void draw_ring(lv_draw_ctx_t* ctx, lv_obj_t* obj, lv_part_t part, const lv_point_t* c, lv_coord_t r,
                      uint16_t start, uint16_t end)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    uint16_t span = span_of(start, end);
    if (span == 0 || r <= 0) return;
    lv_draw_arc_dsc_t dsc;
    lv_draw_arc_dsc_init(&dsc);
    lv_obj_init_draw_arc_dsc(obj, part, &dsc);
    if (dsc.opa <= LV_OPA_MIN || dsc.width <= 0) return;
    // Only the start is brought into 0 to 359. The end may pass 360, as in 135 to 405, which keeps
    // a full turn distinct from an empty arc.
    uint16_t s = norm(start + arc->rotation);
    lv_draw_arc(ctx, &dsc, c, (uint16_t)r, s, (uint16_t)(s + span));
}

static void draw_arc(lv_obj_t* obj, lv_event_t* e)
{
    lv_arc_t* arc = (lv_arc_t*)obj;
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    lv_coord_t w = lv_area_get_width(&a), h = lv_area_get_height(&a);
    // The shorter side sets the radius, so the ring also fits an oblong object.
    lv_coord_t r = (lv_coord_t)((w < h ? w : h) / 2);
    lv_point_t c = {(lv_coord_t)(a.x1 + w / 2), (lv_coord_t)(a.y1 + h / 2)};
    draw_ring(ctx, obj, LV_PART_MAIN, &c, r, arc->bg_angle_start, arc->bg_angle_end);
    lv_coord_t ind_pad = lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR);
    lv_coord_t ind_r = (lv_coord_t)(r - ind_pad);
    draw_ring(ctx, obj, LV_PART_INDICATOR, &c, ind_r, arc->indic_angle_start, arc->indic_angle_end);

    // The knob sits on the indicator's moving end.
    lv_draw_rect_dsc_t knob;
    lv_draw_rect_dsc_init(&knob);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_KNOB, &knob);
    if ((knob.bg_opa <= LV_OPA_MIN || knob.bg_opa == 0) && (knob.border_width == 0 || knob.border_opa == 0) &&
        (knob.outline_width == 0 || knob.outline_opa == 0))
        return;
    lv_coord_t aw = lv_obj_get_style_arc_width(obj, LV_PART_INDICATOR);
    uint16_t at = arc->type == LV_ARC_MODE_REVERSE ? arc->indic_angle_start : arc->indic_angle_end;
    at = norm(at + arc->rotation);
    // Half the arc width inwards is the middle of the stroke: radius 50 and width 10 put the
    // knob's centre at 45.
    lv_coord_t kr = (lv_coord_t)(ind_r - aw / 2);
    // Sine and cosine are scaled by LV_TRIGO_SIN_MAX, so multiplying before dividing keeps the
    // precision. Screen y grows downwards, which makes the angles run clockwise.
    lv_coord_t kx = (lv_coord_t)(c.x + lv_trigo_cos((int16_t)at) * kr / LV_TRIGO_SIN_MAX);
    lv_coord_t ky = (lv_coord_t)(c.y + lv_trigo_sin((int16_t)at) * kr / LV_TRIGO_SIN_MAX);
    lv_area_t k = {(lv_coord_t)(kx - aw / 2), (lv_coord_t)(ky - aw / 2), (lv_coord_t)(kx + aw / 2),
                   (lv_coord_t)(ky + aw / 2)};
    _lv_widget_pad_area(obj, LV_PART_KNOB, &k);
    lv_draw_rect(ctx, &knob, &k);
}

static void lv_arc_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class goes first; a result other than LV_RES_OK ends the handling before the object
    // is used.
    if (lv_obj_event_base(&lv_arc_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        // Room for the knob beyond the ring.
        lv_coord_t pad = lv_obj_get_style_pad_left(obj, LV_PART_KNOB);
        lv_coord_t p2 = lv_obj_get_style_pad_top(obj, LV_PART_KNOB);
        lv_event_set_ext_draw_size(e, (lv_coord_t)((pad > p2 ? pad : p2) + 2));
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_arc(obj, e);
    }
}
