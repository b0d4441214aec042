/*
 * Builds a spinner on top of the arc widget: creation stores the timing and length, the
 * constructor starts an endless animation from them, and each animation step moves both ends of
 * the indicator together.
 */
#include "lv_spinner.h"

#include "../misc/lv_anim.h"
#include "lv_widget_util.h"

static void lv_spinner_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_spinner_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);

const lv_obj_class_t lv_spinner_class = {
    &lv_arc_class, lv_spinner_constructor, lv_spinner_destructor, NULL, NULL,
    LV_DPI_DEF, LV_DPI_DEF, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_spinner_t),
};

// v runs from 0 to 360. With a length of 60 the indicator goes from 0..60 to 360..420, the same
// place one turn on, so the repeat shows no jump.
static void turn(void* var, int32_t v)
{
    lv_obj_t* obj = (lv_obj_t*)var;
    lv_spinner_t* sp = (lv_spinner_t*)obj;
    lv_arc_set_angles(obj, (uint16_t)v, (uint16_t)(v + sp->arc_length));
}

lv_obj_t* lv_spinner_create(lv_obj_t* parent, uint32_t time, uint32_t arc_length)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_spinner_class, parent);
    if (!obj) return NULL;
    lv_spinner_t* sp = (lv_spinner_t*)obj;
    // Both fields are set before lv_obj_class_init_obj because the constructor it runs reads time;
    // a time of 0 becomes 1 ms.
    sp->time = time ? time : 1;
    sp->arc_length = arc_length % 360;
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_spinner_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_spinner_t* sp = (lv_spinner_t*)obj;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // A full ring under the turning indicator, no knob.
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_KNOB);
    lv_arc_set_bg_angles(obj, 0, 360);
    lv_arc_set_rotation(obj, 270);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, turn);
    lv_anim_set_values(&a, 0, 360);
    lv_anim_set_time(&a, sp->time);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_start(&a);
}

static void lv_spinner_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    // The animation never ends by itself and holds obj as its var, so it has to go with the
    // object.
    lv_anim_del(obj, turn);
}
