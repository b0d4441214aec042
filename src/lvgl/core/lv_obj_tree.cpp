/*
 * Maintains the object tree: deletion, moves between and within parents, lookup and traversal.
 * Each link is stored twice, in obj->parent and in the parent's spec_attr->children, and both
 * sides must agree. An object without a parent is a root, held by a display as a screen or layer.
 * Immediate, delayed and async deletion all pass through lv_obj_del, and del_core then takes the
 * subtree down.
 */
#include "../lvgl.h"
#include "lv_obj_tree.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lv_core_internal.h"

/* Objects with a pending lv_obj_del_async: an entry leaves when the object is deleted by any path, so a
   later object at the same address is never deleted by mistake. */
static std::vector<lv_obj_t*> s_async_del;

static void del_async_cb(void* obj);

// The same object may be queued more than once, so the whole list is searched before the
// outstanding calls are cancelled.
void _lv_obj_forget_async_del(lv_obj_t* obj)
{
    bool pending = false;
    for (size_t i = 0; i < s_async_del.size();) {
        if (s_async_del[i] == obj) {
            s_async_del.erase(s_async_del.begin() + (long)i);
            pending = true;
        } else {
            i++;
        }
    }
    if (pending) lv_async_call_cancel(del_async_cb, obj);
}

// Closes the gap and keeps the order of the siblings. obj->parent is left as it was, so the caller
// must reassign it or free the object.
static void remove_from_parent(lv_obj_t* obj)
{
    lv_obj_t* parent = obj->parent;
    if (parent == NULL || parent->spec_attr == NULL) return;
    _lv_obj_spec_attr_t* sa = parent->spec_attr;
    for (uint32_t i = 0; i < sa->child_cnt; i++) {
        if (sa->children[i] != obj) continue;
        memmove(&sa->children[i], &sa->children[i + 1], (sa->child_cnt - i - 1) * sizeof(lv_obj_t*));
        sa->child_cnt--;
        break;
    }
}

// The order matters. being_deleted comes first so that a delete handler calling lv_obj_del on the
// same object returns at once, and the event goes out while children and styles still exist.
// Animations, input devices and async calls must drop the pointer before the memory is freed.
// Unlinking at the end shrinks the parent's child_cnt, which is what ends the parent's loop.
static void del_core(lv_obj_t* obj)
{
    obj->being_deleted = 1;
    lv_event_send(obj, LV_EVENT_DELETE, NULL);
    _lv_event_mark_deleted(obj);
    /* Children from the last one: each removes itself from the list. */
    while (obj->spec_attr && obj->spec_attr->child_cnt > 0)
        del_core(obj->spec_attr->children[obj->spec_attr->child_cnt - 1]);
    lv_anim_del(obj, NULL);
    _lv_indev_forget_obj(obj);
    _lv_obj_forget_async_del(obj);
    _lv_obj_destruct(obj);
    if (obj->parent) remove_from_parent(obj);
    else _lv_disp_forget_scr(obj);
    free(obj);
}

void lv_obj_del(lv_obj_t* obj)
{
    if (obj == NULL || obj->being_deleted) return;
    lv_obj_invalidate(obj);
    // Saved now because obj is freed before the parent is notified. Only the parent of the topmost
    // deleted object gets these events.
    lv_obj_t* parent = obj->parent;
    del_core(obj);
    if (parent) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_event_send(parent, LV_EVENT_CHILD_CHANGED, NULL);
        lv_event_send(parent, LV_EVENT_CHILD_DELETED, NULL);
    }
}

void lv_obj_clean(lv_obj_t* obj)
{
    if (obj == NULL) return;
    lv_obj_invalidate(obj);
    while (lv_obj_get_child_cnt(obj) > 0) lv_obj_del(obj->spec_attr->children[0]);
    if (obj->spec_attr) {
        // Otherwise children added later would start out shifted by the old offset.
        obj->spec_attr->scroll.x = 0;
        obj->spec_attr->scroll.y = 0;
    }
}

void lv_obj_del_anim_ready_cb(lv_anim_t* a) { lv_obj_del((lv_obj_t*)a->var); }

void lv_obj_del_delayed(lv_obj_t* obj, uint32_t delay_ms)
{
    /* An animation on the object: deleting the object first also drops it. */
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    // With no exec callback nothing is animated; the animation serves as a timer whose ready
    // callback deletes the object.
    lv_anim_set_exec_cb(&a, NULL);
    lv_anim_set_time(&a, 1);
    lv_anim_set_delay(&a, delay_ms);
    lv_anim_set_ready_cb(&a, lv_obj_del_anim_ready_cb);
    lv_anim_start(&a);
}

static void del_async_cb(void* obj)
{
    for (size_t i = 0; i < s_async_del.size(); i++) {
        if (s_async_del[i] != obj) continue;
        // Removed before deleting, so _lv_obj_forget_async_del finds only further requests for the
        // same object. An address not in the list is never dereferenced.
        s_async_del.erase(s_async_del.begin() + (long)i);
        lv_obj_del((lv_obj_t*)obj);
        return;
    }
}

void lv_obj_del_async(lv_obj_t* obj)
{
    if (obj == NULL) return;
    s_async_del.push_back(obj);
    lv_async_call(del_async_cb, obj);
}

// Appends obj as the last child of the new parent; roots cannot be moved. The new parent must lie
// outside obj's own subtree, or walking up the parent links would never end.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent)
{
    if (obj->parent == NULL || parent == NULL || obj->parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    remove_from_parent(obj);
    lv_obj_allocate_spec_attr(parent);
    _lv_obj_spec_attr_t* sa = parent->spec_attr;
    lv_obj_t** grown = (lv_obj_t**)realloc(sa->children, (sa->child_cnt + 1) * sizeof(lv_obj_t*));
    if (grown == NULL) return;
    sa->children = grown;
    sa->children[sa->child_cnt++] = obj;
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(parent);
    lv_event_send(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2)
{
    lv_obj_t* p1 = obj1->parent;
    lv_obj_t* p2 = obj2->parent;
    if (p1 == NULL || p2 == NULL) return;
    // Both indices are read before either slot is written, which lets this work within one parent
    // too: swapping a and c in [a, b, c] gives [c, b, a].
    uint32_t i1 = lv_obj_get_index(obj1), i2 = lv_obj_get_index(obj2);
    p1->spec_attr->children[i1] = obj2;
    p2->spec_attr->children[i2] = obj1;
    obj1->parent = p2;
    obj2->parent = p1;
    lv_obj_mark_layout_as_dirty(p1);
    lv_obj_mark_layout_as_dirty(p2);
    lv_obj_invalidate(p1);
    lv_obj_invalidate(p2);
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index)
{
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return;
    int32_t cnt = (int32_t)lv_obj_get_child_cnt(parent);
    // Negative values count from the end: with 4 children, -1 becomes 3.
    if (index < 0) index += cnt;
    if (index < 0 || index >= cnt) return;
    int32_t cur = (int32_t)lv_obj_get_index(obj);
    if (cur == index) return;
    lv_obj_t** ch = parent->spec_attr->children;
    // Shifts the children in between by one towards the freed slot: moving a to index 2 in [a, b,
    // c, d] gives [b, c, a, d], and moving d to index 1 gives [a, d, b, c].
    if (cur < index) memmove(&ch[cur], &ch[cur + 1], (size_t)(index - cur) * sizeof(lv_obj_t*));
    else memmove(&ch[index + 1], &ch[index], (size_t)(cur - index) * sizeof(lv_obj_t*));
    ch[index] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, NULL);
    lv_obj_invalidate(parent);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj)
{
    while (obj && obj->parent) obj = obj->parent;
    return (lv_obj_t*)obj;
}

lv_disp_t* lv_obj_get_disp(const lv_obj_t* obj)
{
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    for (uint32_t d = 0; d < _lv_disp_count(); d++) {
        lv_disp_t* disp = _lv_disp_at(d);
        if (disp->top_layer == scr || disp->sys_layer == scr) return disp;
        for (uint32_t i = 0; i < disp->screen_cnt; i++)
            if (disp->screens[i] == scr) return disp;
    }
    return lv_disp_get_default();
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : NULL; }

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id)
{
    int32_t cnt = (int32_t)lv_obj_get_child_cnt(obj);
    if (id < 0) id += cnt;
    if (id < 0 || id >= cnt) return NULL;
    return obj->spec_attr->children[id];
}

// Yields 0 for NULL or a missing spec_attr, so loops bounded by it never touch a missing children
// array.
uint32_t lv_obj_get_child_cnt(const lv_obj_t* obj)
{
    return (obj && obj->spec_attr) ? obj->spec_attr->child_cnt : 0;
}

// Returns 0xFFFFFFFF for a root, as its NULL parent counts zero children.
uint32_t lv_obj_get_index(const lv_obj_t* obj)
{
    lv_obj_t* parent = obj->parent;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(parent); i++)
        if (parent->spec_attr->children[i] == obj) return i;
    return 0xFFFFFFFF;
}

// Visits a parent before its children, in index order. SKIP_CHILDREN prunes only this branch and
// is reported upwards as NEXT, while END stops the whole walk. The callback must not delete obj,
// whose child list is read afterwards.
static lv_obj_tree_walk_res_t walk_core(lv_obj_t* obj, lv_obj_tree_walk_cb_t cb, void* user_data)
{
    lv_obj_tree_walk_res_t res = cb(obj, user_data);
    if (res == LV_OBJ_TREE_WALK_END) return res;
    if (res != LV_OBJ_TREE_WALK_SKIP_CHILDREN) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++)
            if (walk_core(obj->spec_attr->children[i], cb, user_data) == LV_OBJ_TREE_WALK_END)
                return LV_OBJ_TREE_WALK_END;
    }
    return LV_OBJ_TREE_WALK_NEXT;
}

void lv_obj_tree_walk(lv_obj_t* start_obj, lv_obj_tree_walk_cb_t cb, void* user_data)
{
    if (start_obj) walk_core(start_obj, cb, user_data);
}
