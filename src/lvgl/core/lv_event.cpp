/*
 * Delivers events to objects and manages their callback lists. An event passes the preprocess
 * callbacks, the class handler and the ordinary callbacks of one object, then may bubble to the
 * parent as a copy. Events being delivered are linked through prev from s_event_head; deleting an
 * object marks the ones aimed at it, and delivery checks that mark before touching the object
 * again. The getters at the end interpret param according to the event code.
 */
#include "../lvgl.h"
#include "lv_event.h"

#include <stdlib.h>
#include <string.h>

#include "lv_core_internal.h"

/* Events under way, innermost first: deleting an object marks those aimed at it. */
static lv_event_t* s_event_head;

// Checks target and current_target, since a bubbling event can lose either the original object or
// the parent now handling it.
void _lv_event_mark_deleted(lv_obj_t* obj)
{
    for (lv_event_t* e = s_event_head; e; e = e->prev)
        if (e->current_target == obj || e->target == obj) e->deleted = 1;
}

// One pass over the callbacks, either those registered with LV_EVENT_PREPROCESS or the others, in
// order of registration. LV_RES_INV means the object is gone and must not be read again.
static lv_res_t call_user_cbs(lv_event_t* e, bool preprocess)
{
    lv_obj_t* obj = e->current_target;
    for (uint32_t i = 0; obj->spec_attr && i < obj->spec_attr->event_dsc_cnt; i++) {
        // Copied by value, because the callback may add another one and so move the array.
        _lv_event_dsc_t d = obj->spec_attr->event_dsc[i];
        if (d.cb == NULL) continue;
        bool pre = (d.filter & LV_EVENT_PREPROCESS) != 0;
        if (pre != preprocess) continue;
        // With the flag removed the code can be compared: 0x87 is a preprocess filter for code 7,
        // LV_EVENT_CLICKED.
        lv_event_code_t f = (lv_event_code_t)(d.filter & ~LV_EVENT_PREPROCESS);
        if (f != LV_EVENT_ALL && f != e->code) continue;
        e->user_data = d.user_data;
        d.cb(e);
        // Must come before any further use of obj, which may be freed memory now. A stop, by
        // contrast, returns LV_RES_OK, so bubbling can still follow.
        if (e->deleted) return LV_RES_INV;
        if (e->stop_processing) return LV_RES_OK;
        /* The list may have changed inside the callback. */
        if (obj->spec_attr == NULL) break;
    }
    return LV_RES_OK;
}

// Links e into the list for as long as this object's handlers run, and recurses for each parent
// reached by bubbling.
static lv_res_t send_core(lv_event_t* e)
{
    e->prev = s_event_head;
    s_event_head = e;
    lv_res_t res = call_user_cbs(e, true);
    if (res == LV_RES_OK && !e->stop_processing && e->current_target->class_p) {
        // NULL starts at the object's own class rather than at a base class.
        res = lv_obj_event_base(NULL, e);
    }
    if (res == LV_RES_OK && !e->deleted && !e->stop_processing) res = call_user_cbs(e, false);
    if (e->deleted) res = LV_RES_INV;
    // Unlinked on every path before returning, as the event lives on the caller's stack.
    s_event_head = e->prev;
    if (res != LV_RES_OK) return res;

    lv_obj_t* parent = e->current_target->parent;
    if (!e->stop_bubbling && lv_obj_has_flag(e->current_target, LV_OBJ_FLAG_EVENT_BUBBLE) && parent) {
        // The parent gets its own copy: stop_processing holds for one object only, while target
        // still names the original one.
        lv_event_t up = *e;
        up.current_target = parent;
        up.stop_processing = 0;
        res = send_core(&up);
        // e is off the list during bubbling, so only the copy sees a deletion; the mark is passed
        // back down here.
        if (up.deleted) e->deleted = 1;
    }
    return res;
}

// The event is a local variable, so handlers must not keep its pointer. A NULL obj counts as
// success.
lv_res_t lv_event_send(lv_obj_t* obj, lv_event_code_t event_code, void* param)
{
    if (obj == NULL) return LV_RES_OK;
    lv_event_t e;
    memset(&e, 0, sizeof(e));
    e.target = obj;
    e.current_target = obj;
    e.code = event_code;
    e.param = param;
    return send_core(&e);
}

// Searches upwards from the base of class_p, skipping classes without a handler. The class found
// is passed to its handler, which can hand it back here to climb one step further.
lv_res_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e)
{
    const lv_obj_class_t* base = class_p ? class_p->base_class : e->current_target->class_p;
    while (base && base->event_cb == NULL) base = base->base_class;
    if (base == NULL) return LV_RES_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RES_INV : LV_RES_OK;
}

// The returned pointer leads into the array and can become stale with the next add or remove on
// this object. NULL means out of memory, with the existing callbacks unchanged.
_lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data)
{
    lv_obj_allocate_spec_attr(obj);
    _lv_obj_spec_attr_t* sa = obj->spec_attr;
    _lv_event_dsc_t* grown =
        (_lv_event_dsc_t*)realloc(sa->event_dsc, (sa->event_dsc_cnt + 1) * sizeof(_lv_event_dsc_t));
    if (grown == NULL) return NULL;
    sa->event_dsc = grown;
    _lv_event_dsc_t* d = &sa->event_dsc[sa->event_dsc_cnt++];
    d->cb = event_cb;
    d->filter = filter;
    d->user_data = user_data;
    return d;
}

// Keeps the order of the rest: removing index 0 of 3 moves 2 entries. The memory is resized at the
// next add.
static bool remove_at(lv_obj_t* obj, uint32_t i)
{
    _lv_obj_spec_attr_t* sa = obj->spec_attr;
    memmove(&sa->event_dsc[i], &sa->event_dsc[i + 1], (sa->event_dsc_cnt - i - 1) * sizeof(_lv_event_dsc_t));
    sa->event_dsc_cnt--;
    return true;
}

// Removes one match per call, the earliest; a NULL event_cb matches whatever comes first.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb)
{
    for (uint32_t i = 0; obj->spec_attr && i < obj->spec_attr->event_dsc_cnt; i++)
        if (event_cb == NULL || obj->spec_attr->event_dsc[i].cb == event_cb) return remove_at(obj, i);
    return false;
}

bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, const void* user_data)
{
    for (uint32_t i = 0; obj->spec_attr && i < obj->spec_attr->event_dsc_cnt; i++) {
        _lv_event_dsc_t* d = &obj->spec_attr->event_dsc[i];
        if ((event_cb == NULL || d->cb == event_cb) && d->user_data == user_data) return remove_at(obj, i);
    }
    return false;
}

// Compares addresses, so the pointer must still be current: after an earlier entry is removed, the
// same address holds the following one.
bool lv_obj_remove_event_dsc(lv_obj_t* obj, _lv_event_dsc_t* event_dsc)
{
    for (uint32_t i = 0; obj->spec_attr && i < obj->spec_attr->event_dsc_cnt; i++)
        if (&obj->spec_attr->event_dsc[i] == event_dsc) return remove_at(obj, i);
    return false;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) { return e->target; }
lv_obj_t* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_event_code_t lv_event_get_code(lv_event_t* e) { return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS); }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

// For these codes param is taken to be the input device, so whoever sends them must pass one or
// NULL.
lv_indev_t* lv_event_get_indev(lv_event_t* e)
{
    switch (e->code) {
    case LV_EVENT_PRESSED: case LV_EVENT_PRESSING: case LV_EVENT_PRESS_LOST: case LV_EVENT_SHORT_CLICKED:
    case LV_EVENT_LONG_PRESSED: case LV_EVENT_LONG_PRESSED_REPEAT: case LV_EVENT_CLICKED: case LV_EVENT_RELEASED:
    case LV_EVENT_SCROLL_BEGIN: case LV_EVENT_SCROLL_END: case LV_EVENT_SCROLL: case LV_EVENT_GESTURE:
    case LV_EVENT_KEY: case LV_EVENT_FOCUSED: case LV_EVENT_DEFOCUSED: case LV_EVENT_LEAVE:
        return (lv_indev_t*)e->param;
    default:
        return NULL;
    }
}

lv_draw_ctx_t* lv_event_get_draw_ctx(lv_event_t* e)
{
    switch (e->code) {
    case LV_EVENT_DRAW_MAIN: case LV_EVENT_DRAW_MAIN_BEGIN: case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST: case LV_EVENT_DRAW_POST_BEGIN: case LV_EVENT_DRAW_POST_END:
        return (lv_draw_ctx_t*)e->param;
    default:
        return NULL;
    }
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e)
{
    return e->code == LV_EVENT_SIZE_CHANGED ? (const lv_area_t*)e->param : NULL;
}

// Handlers can only enlarge the value: after 5, a request for 3 leaves 5.
void lv_event_set_ext_draw_size(lv_event_t* e, lv_coord_t size)
{
    if (e->code != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    lv_coord_t* cur = (lv_coord_t*)e->param;
    *cur = LV_MAX(*cur, size);
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e)
{
    return e->code == LV_EVENT_GET_SELF_SIZE ? (lv_point_t*)e->param : NULL;
}

lv_hit_test_info_t* lv_event_get_hit_test_info(lv_event_t* e)
{
    return e->code == LV_EVENT_HIT_TEST ? (lv_hit_test_info_t*)e->param : NULL;
}

const lv_area_t* lv_event_get_cover_area(lv_event_t* e)
{
    return e->code == LV_EVENT_COVER_CHECK ? ((lv_cover_check_info_t*)e->param)->area : NULL;
}

// The answer can only get stricter: NOT_COVER replaces COVER, MASKED replaces both, and a later
// COVER changes nothing.
void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res)
{
    if (e->code != LV_EVENT_COVER_CHECK) return;
    lv_cover_check_info_t* p = (lv_cover_check_info_t*)e->param;
    if (res == LV_COVER_RES_MASKED || (res == LV_COVER_RES_NOT_COVER && p->res == LV_COVER_RES_COVER)) p->res = res;
}
