/*
 * Builds an object in two steps and unwinds its class chain when it goes away.
 * lv_obj_class_create_obj allocates the object and links it to its parent or, without one, to the
 * default display's screens; lv_obj_class_init_obj then runs the constructors and styles it.
 * _lv_obj_destruct walks the same base_class links the other way, from the object's own class up
 * to the root.
 */
#include "../lvgl.h"
#include "lv_obj_class.h"

#include <stdlib.h>
#include <string.h>

#include "lv_core_internal.h"

// A class that leaves instance_size at 0 takes the size of its nearest base that sets one; if none
// does, a plain lv_obj_t is allocated.
static uint32_t instance_size(const lv_obj_class_t* c)
{
    for (; c; c = c->base_class)
        if (c->instance_size) return c->instance_size;
    return sizeof(lv_obj_t);
}

static void add_child(lv_obj_t* parent, lv_obj_t* child)
{
    lv_obj_allocate_spec_attr(parent);
    _lv_obj_spec_attr_t* sa = parent->spec_attr;
    lv_obj_t** grown = (lv_obj_t**)realloc(sa->children, (sa->child_cnt + 1) * sizeof(lv_obj_t*));
    if (grown == NULL) return;
    sa->children = grown;
    sa->children[sa->child_cnt++] = child;
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent)
{
    lv_obj_t* obj = (lv_obj_t*)calloc(1, instance_size(class_p));
    if (obj == NULL) return NULL;
    obj->class_p = class_p;
    obj->parent = parent;
    if (parent == NULL) {
        lv_disp_t* disp = lv_disp_get_default();
        if (disp == NULL) {
            free(obj);
            return NULL;
        }
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid and still owned by disp->screens.
        lv_obj_t** grown = (lv_obj_t**)realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*));
        if (grown == NULL) {
            free(obj);
            return NULL;
        }
        disp->screens = grown;
        disp->screens[disp->screen_cnt++] = obj;
        lv_area_set(&obj->coords, 0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1),
                    (lv_coord_t)(lv_disp_get_ver_res(disp) - 1));
    } else {
        add_child(parent, obj);
        obj->coords.x1 = parent->coords.x1;
        obj->coords.y1 = parent->coords.y1;
        // A provisional square of LV_DPI_DEF pixels at the parent's corner; the layout pass sets
        // the real size.
        obj->coords.x2 = (lv_coord_t)(parent->coords.x1 + LV_DPI_DEF - 1);
        obj->coords.y2 = (lv_coord_t)(parent->coords.y1 + LV_DPI_DEF - 1);
    }
    return obj;
}

// Recursing before the callback makes the base's constructor finish first, so a derived
// constructor can rely on base state. The callback receives c, the class being constructed, which
// may be a base of obj->class_p.
static void construct(lv_obj_t* obj, const lv_obj_class_t* c)
{
    if (c == NULL) return;
    construct(obj, c->base_class);
    if (c->constructor_cb) c->constructor_cb(c, obj);
}

void lv_obj_class_init_obj(lv_obj_t* obj)
{
    lv_obj_mark_layout_as_dirty(obj);
    // Style writes made by the constructors and the look would otherwise refresh one by one; the
    // single refresh after re-enabling covers them together.
    lv_obj_enable_style_refresh(false);
    construct(obj, obj->class_p);
    _lv_obj_apply_look(obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_obj_t* parent = obj->parent;
    if (parent) {
        lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_event_send(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

void _lv_obj_destruct(lv_obj_t* obj)
{
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c->destructor_cb) c->destructor_cb(c, obj);
}
