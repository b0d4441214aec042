/*
 * Makes a button from the plain object class: creation goes through the shared widget helper, and
 * the constructor then attaches styles for the normal, pressed and checked states.
 */
#include "lv_btn.h"

#include "lv_widget_util.h"

static void lv_btn_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);

const lv_obj_class_t lv_btn_class = {
    &lv_obj_class, lv_btn_constructor, NULL, NULL, NULL,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_TRUE,
    sizeof(lv_btn_t),
};

// The fixed look: blue, darker while pressed or checked, white text.
static lv_style_t s_main, s_pressed, s_checked;

// The styles are static and shared between buttons, so they are filled once, by the first button
// built, and must not be initialised again while objects point at them.
static void init_look(void)
{
    static bool ready;
    if (ready) return;
    lv_style_init(&s_main);
    _lv_widget_style_fill(&s_main, lv_color_hex(0x2196F3), 6);
    _lv_widget_style_pad(&s_main, 16, 8);
    lv_style_set_text_color(&s_main, lv_color_white());
    lv_style_init(&s_pressed);
    lv_style_set_bg_color(&s_pressed, lv_color_hex(0x1976D2));
    lv_style_init(&s_checked);
    lv_style_set_bg_color(&s_checked, lv_color_hex(0x0D47A1));
    ready = true;
}

lv_obj_t* lv_btn_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_btn_class, parent);
}

static void lv_btn_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    // These two styles set only a background colour; padding and text colour still come from
    // s_main.
    lv_obj_add_style(obj, &s_pressed, LV_PART_MAIN | LV_STATE_PRESSED);
    lv_obj_add_style(obj, &s_checked, LV_PART_MAIN | LV_STATE_CHECKED);
}
