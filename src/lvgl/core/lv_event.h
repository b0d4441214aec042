/*
 * Defines the event codes, the event record passed to callbacks and the interface for sending
 * events and registering callbacks. A callback is stored with a filter code and user data; on
 * delivery it receives an lv_event_t whose param has a type that depends on the code. Some events
 * are questions: the handler writes its answer into the structure behind param, and the sender
 * reads it afterwards.
 */
#pragma once
#include "../misc/lv_types.h"
#include "../misc/lv_area.h"

struct _lv_obj_t;
struct _lv_obj_class_t;
struct _lv_indev_t;
struct _lv_draw_ctx_t;
struct _lv_event_t;
typedef struct _lv_event_t lv_event_t;

typedef enum {
    /* As a filter this matches every code. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_PART_BEGIN,
    LV_EVENT_DRAW_PART_END,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    /* Has the value 45, so the codes stay clear of the 0x80 flag below. */
    _LV_EVENT_LAST,
    /* A flag to combine with a filter, not an event: the callback then runs before the class
       handler and can stop it with lv_event_stop_processing. */
    LV_EVENT_PREPROCESS = 0x80,
} lv_event_code_t;

struct _lv_event_t {
    struct _lv_obj_t* target;
    /* The object whose handlers run now; it changes to the parent while bubbling, whereas target
       stays. */
    struct _lv_obj_t* current_target;
    lv_event_code_t code;
    /* Set anew before each callback from its own registration. */
    void* user_data;
    void* param;
    /* The event that was under way when this one was sent, for nested sends. */
    struct _lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    /* Ends the climb to the parents; the current object's remaining callbacks still run. */
    uint8_t stop_bubbling : 1;
};

typedef void (*lv_event_cb_t)(struct _lv_event_t* e);

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    lv_event_code_t filter;
};

/* Ordered from weakest to strictest; lv_event_set_cover_res moves only towards MASKED. */
typedef enum { LV_COVER_RES_COVER = 0, LV_COVER_RES_NOT_COVER = 1, LV_COVER_RES_MASKED = 2 } lv_cover_res_t;

typedef struct {
    const lv_area_t* area;
    lv_cover_res_t res;
} lv_cover_check_info_t;

/* The handler reads point and writes its verdict to res. */
typedef struct {
    const lv_point_t* point;
    bool res;
} lv_hit_test_info_t;

/* Sends to obj, then (with LV_OBJ_FLAG_EVENT_BUBBLE) to its parents; LV_RES_INV when obj was deleted meanwhile. */
lv_res_t lv_event_send(struct _lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* The base class's handling of the event; widgets call it first from their event_cb. */
lv_res_t lv_obj_event_base(const struct _lv_obj_class_t* class_p, struct _lv_event_t* e);

struct _lv_event_dsc_t* lv_obj_add_event_cb(struct _lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                            void* user_data);
/* Returns false when nothing matched; the same holds for the two variants below. */
bool lv_obj_remove_event_cb(struct _lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_cb_with_user_data(struct _lv_obj_t* obj, lv_event_cb_t event_cb, const void* user_data);
bool lv_obj_remove_event_dsc(struct _lv_obj_t* obj, struct _lv_event_dsc_t* event_dsc);

struct _lv_obj_t* lv_event_get_target(lv_event_t* e);
struct _lv_obj_t* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
struct _lv_indev_t* lv_event_get_indev(lv_event_t* e);
struct _lv_draw_ctx_t* lv_event_get_draw_ctx(lv_event_t* e);
const lv_area_t* lv_event_get_old_size(lv_event_t* e);
/* In LV_EVENT_REFR_EXT_DRAW_SIZE: widen the extra draw area to at least size. */
void lv_event_set_ext_draw_size(lv_event_t* e, lv_coord_t size);
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
lv_hit_test_info_t* lv_event_get_hit_test_info(lv_event_t* e);
const lv_area_t* lv_event_get_cover_area(lv_event_t* e);
void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res);
