/*
 * Draws a round light whose fill and border are worked out from one colour and a brightness.
 * Setters store the value and invalidate; the draw event then does all the colour mixing, so
 * nothing derived is kept. On, off and toggle go through lv_led_set_brightness, which holds the
 * brightness within its range.
 */
#include "lv_led.h"

#include "lv_widget_util.h"

static void lv_led_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_led_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_led_class = {
    &lv_obj_class, lv_led_constructor, NULL, NULL, lv_led_event,
    16, 16, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_led_t),
};

lv_obj_t* lv_led_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_led_class, parent);
}

static void lv_led_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_led_t* led = (lv_led_t*)obj;
    led->color = lv_color_hex(0x2196F3);
    led->bright = LV_LED_BRIGHT_MAX;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void lv_led_set_color(lv_obj_t* obj, lv_color_t color)
{
    ((lv_led_t*)obj)->color = color;
    lv_obj_invalidate(obj);
}

void lv_led_set_brightness(lv_obj_t* obj, uint8_t bright)
{
    lv_led_t* led = (lv_led_t*)obj;
    // Values below the minimum are raised, so 0 becomes 80; the mix in the draw event relies on
    // this not to go negative. LV_LED_BRIGHT_MAX is the type's own maximum.
    if (bright < LV_LED_BRIGHT_MIN) bright = LV_LED_BRIGHT_MIN;
    if (led->bright == bright) return;
    led->bright = bright;
    lv_obj_invalidate(obj);
}

void lv_led_on(lv_obj_t* led)
{
    lv_led_set_brightness(led, LV_LED_BRIGHT_MAX);
}

void lv_led_off(lv_obj_t* led)
{
    lv_led_set_brightness(led, LV_LED_BRIGHT_MIN);
}

void lv_led_toggle(lv_obj_t* obj)
{
    // The middle is (80 + 255) / 2 = 167: from 168 up the LED counts as on and is switched off,
    // otherwise it goes to full.
    uint8_t mid = (LV_LED_BRIGHT_MIN + LV_LED_BRIGHT_MAX) / 2;
    lv_led_set_brightness(obj, ((lv_led_t*)obj)->bright > mid ? LV_LED_BRIGHT_MIN : LV_LED_BRIGHT_MAX);
}

// An LED that is off reports LV_LED_BRIGHT_MIN, not 0.
uint8_t lv_led_get_brightness(const lv_obj_t* obj)
{
    return ((const lv_led_t*)obj)->bright;
}

static void lv_led_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    lv_event_code_t code = lv_event_get_code(e);
    // The LED draws its own body instead of the plain background.
    if (code != LV_EVENT_DRAW_MAIN && lv_obj_event_base(&lv_led_class, e) != LV_RES_OK) return;
    if (code != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_led_t* led = (lv_led_t*)obj;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // The style is read first and the fields set below override it, so a styled background colour,
    // radius or border has no effect.
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    // Off is a dark shade of the colour, on the colour itself; the border a
    // lighter ring at full brightness.
    uint8_t mix = (uint8_t)((led->bright - LV_LED_BRIGHT_MIN) * 255 / (LV_LED_BRIGHT_MAX - LV_LED_BRIGHT_MIN));
    lv_color_t dark = lv_color_mix(led->color, lv_color_black(), 80);
    dsc.bg_color = lv_color_mix(led->color, dark, mix);
    dsc.bg_opa = LV_OPA_COVER;
    dsc.radius = LV_RADIUS_CIRCLE;
    // At full brightness the share of white is 255 / 3 = 85, a third; when off it is 0 and the
    // ring blends into the body.
    dsc.border_color = lv_color_mix(lv_color_white(), dsc.bg_color, (uint8_t)(mix / 3));
    dsc.border_width = 2;
    dsc.border_opa = LV_OPA_COVER;
    lv_draw_rect(lv_event_get_draw_ctx(e), &dsc, &obj->coords);
}
