// Classes of objects: widgets derive from lv_obj_class through base_class.
#pragma once
#include "../misc/lv_types.h"
#include "../misc/lv_area.h"

struct _lv_obj_t;
struct _lv_event_t;

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef struct _lv_obj_class_t {
    const struct _lv_obj_class_t* base_class;
    void (*constructor_cb)(const struct _lv_obj_class_t* class_p, struct _lv_obj_t* obj);
    void (*destructor_cb)(const struct _lv_obj_class_t* class_p, struct _lv_obj_t* obj);
    void* user_data;
    /* The class's own events; a widget calls lv_obj_event_base() first to let its base handle them. */
    void (*event_cb)(const struct _lv_obj_class_t* class_p, struct _lv_event_t* e);
    lv_coord_t width_def;
    lv_coord_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
} lv_obj_class_t;

/* Allocates instance_size bytes (zeroed) and links the object to its parent; run lv_obj_class_init_obj next. */
struct _lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, struct _lv_obj_t* parent);
/* Runs the constructors from the base class down, applies the look, and tells the parent. */
void lv_obj_class_init_obj(struct _lv_obj_t* obj);
void _lv_obj_destruct(struct _lv_obj_t* obj);
