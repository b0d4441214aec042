// LED: a round light of one colour whose brightness runs from
// LV_LED_BRIGHT_MIN (off) to LV_LED_BRIGHT_MAX (on).
#pragma once
#include "../core/lv_obj.h"

#define LV_LED_BRIGHT_MIN 80
#define LV_LED_BRIGHT_MAX 255

typedef struct {
    lv_obj_t obj;
    lv_color_t color;
    uint8_t bright;
} lv_led_t;

extern const lv_obj_class_t lv_led_class;

lv_obj_t* lv_led_create(lv_obj_t* parent);
void lv_led_set_color(lv_obj_t* led, lv_color_t color);
void lv_led_set_brightness(lv_obj_t* led, uint8_t bright);
void lv_led_on(lv_obj_t* led);
void lv_led_off(lv_obj_t* led);
void lv_led_toggle(lv_obj_t* led);
uint8_t lv_led_get_brightness(const lv_obj_t* obj);
