#pragma once
#include "../misc/lv_types.h"

struct _lv_obj_t;
struct _lv_disp_t;
struct _lv_anim_t;

typedef enum { LV_OBJ_TREE_WALK_NEXT, LV_OBJ_TREE_WALK_SKIP_CHILDREN, LV_OBJ_TREE_WALK_END } lv_obj_tree_walk_res_t;
typedef lv_obj_tree_walk_res_t (*lv_obj_tree_walk_cb_t)(struct _lv_obj_t*, void*);

void lv_obj_del(struct _lv_obj_t* obj);
void lv_obj_clean(struct _lv_obj_t* obj);
/* Deletes after delay_ms (through a one-shot timer). */
void lv_obj_del_delayed(struct _lv_obj_t* obj, uint32_t delay_ms);
/* Deletes on the next timer pass; harmless when obj is gone by then. */
void lv_obj_del_async(struct _lv_obj_t* obj);
/* Deletion helper for animations' ready callbacks. */
void lv_obj_del_anim_ready_cb(struct _lv_anim_t* a);
void lv_obj_set_parent(struct _lv_obj_t* obj, struct _lv_obj_t* parent);
void lv_obj_swap(struct _lv_obj_t* obj1, struct _lv_obj_t* obj2);
/* index 0 is the backmost; negative counts from the front. */
void lv_obj_move_to_index(struct _lv_obj_t* obj, int32_t index);
struct _lv_obj_t* lv_obj_get_screen(const struct _lv_obj_t* obj);
struct _lv_disp_t* lv_obj_get_disp(const struct _lv_obj_t* obj);
struct _lv_obj_t* lv_obj_get_parent(const struct _lv_obj_t* obj);
/* id < 0 counts from the last child. */
struct _lv_obj_t* lv_obj_get_child(const struct _lv_obj_t* obj, int32_t id);
uint32_t lv_obj_get_child_cnt(const struct _lv_obj_t* obj);
uint32_t lv_obj_get_index(const struct _lv_obj_t* obj);
void lv_obj_tree_walk(struct _lv_obj_t* start_obj, lv_obj_tree_walk_cb_t cb, void* user_data);

static inline void lv_obj_move_foreground(struct _lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }
static inline void lv_obj_move_background(struct _lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }
