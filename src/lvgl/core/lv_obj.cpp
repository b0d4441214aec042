/*
 * Implements the base object: toolkit start and stop, creation, flags, states, class tests, a
 * validity check and the default look. Flags and states are changed through functions that also
 * request the redraw, style refresh or layout pass the change calls for, so writing the fields
 * directly would skip that work. Events arrive in lv_obj_event, which keeps the pressed and
 * checked states, draws the box and asks for layout after size or child changes.
 */
#include "../lvgl.h"
#include "lv_obj.h"

#include <stdlib.h>
#include <string.h>

#include "lv_core_internal.h"

static void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e);

// The NULL base class is what ends the walk in lv_obj_has_class.
const lv_obj_class_t lv_obj_class = {
    NULL, lv_obj_constructor, lv_obj_destructor, NULL, lv_obj_event, LV_DPI_DEF, LV_DPI_DEF,
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(lv_obj_t),
};

static bool s_initialized;

void lv_init(void)
{
    if (s_initialized) return;
    _lv_timer_core_init();
    _lv_anim_core_init();
    lv_flex_init();
    s_initialized = true;
}

// Input devices go before the displays, because they hold plain pointers to displays and objects.
// Clearing the flag lets lv_init set everything up again.
void lv_deinit(void)
{
    if (!s_initialized) return;
    _lv_indev_deinit_all();
    _lv_disp_deinit_all();
    lv_anim_del_all();
    _lv_layout_reset();
    s_initialized = false;
}

bool lv_is_initialized(void) { return s_initialized; }

lv_obj_t* lv_obj_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    if (obj) lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    LV_UNUSED(class_p);
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                 LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    // These flags concern an object inside another one. As a screen lacks GESTURE_BUBBLE, a
    // gesture climbing from its children stops there.
    if (obj->parent) {
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                      LV_OBJ_FLAG_GESTURE_BUBBLE;
    }
}

// Frees the array of child pointers but not the children, so they have to be gone by then.
static void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    LV_UNUSED(class_p);
    _lv_obj_style_free_all(obj);
    if (obj->spec_attr) {
        free(obj->spec_attr->children);
        free(obj->spec_attr->event_dsc);
        free(obj->spec_attr);
        obj->spec_attr = NULL;
    }
}

// Later calls keep the existing block. Only these two fields are set, as zero would mean no scroll
// direction and the scrollbar off.
void lv_obj_allocate_spec_attr(lv_obj_t* obj)
{
    if (obj->spec_attr) return;
    obj->spec_attr = (_lv_obj_spec_attr_t*)calloc(1, sizeof(_lv_obj_spec_attr_t));
    obj->spec_attr->scroll_dir = LV_DIR_ALL;
    obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f)
{
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // The object's own area is marked while it is still visible; the parent is marked after the
    // flag is set, so the place it leaves is redrawn.
    if (f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if (f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj->parent ? obj->parent : obj);
    // Hiding an object affects its parent's layout, and so does a flag that takes it out of the
    // layout; other flags cost no layout pass.
    if (was_on_layout != lv_obj_is_layout_positioned(obj) || (f & LV_OBJ_FLAG_HIDDEN)) {
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t f)
{
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    obj->flags &= ~f;
    // Here the flag goes first, so the object counts as visible again when its area is marked.
    if (f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if (was_on_layout != lv_obj_is_layout_positioned(obj) || (f & LV_OBJ_FLAG_HIDDEN)) {
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

// Needs every bit of f: with only SCROLL_CHAIN_VER (0x200) set, asking for SCROLL_CHAIN (0x300)
// gives false, while lv_obj_has_flag_any gives true.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

static void set_state(lv_obj_t* obj, lv_state_t new_state)
{
    // A release clears PRESSED both in proc_release and in lv_obj_event; the repeat stops here
    // without a style refresh.
    if (obj->state == new_state) return;
    obj->state = new_state;
    /* A state may select other sizes or fonts: refresh everything the styles drive. */
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { set_state(obj, (lv_state_t)(obj->state | state)); }
void lv_obj_clear_state(lv_obj_t* obj, lv_state_t state) { set_state(obj, (lv_state_t)(obj->state & ~state)); }
lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) != 0; }

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p)
{
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p)
{
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c == class_p) return true;
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

// Compares addresses and does not read through obj, so obj may point to freed memory. The cost
// grows with the size of the tree.
static bool tree_has(const lv_obj_t* root, const lv_obj_t* obj)
{
    if (root == NULL) return false;
    if (root == obj) return true;
    uint32_t n = lv_obj_get_child_cnt(root);
    for (uint32_t i = 0; i < n; i++)
        if (tree_has(root->spec_attr->children[i], obj)) return true;
    return false;
}

bool lv_obj_is_valid(const lv_obj_t* obj)
{
    if (obj == NULL) return false;
    for (uint32_t d = 0; d < _lv_disp_count(); d++) {
        lv_disp_t* disp = _lv_disp_at(d);
        for (uint32_t i = 0; i < disp->screen_cnt; i++)
            if (tree_has(disp->screens[i], obj)) return true;
        if (tree_has(disp->top_layer, obj) || tree_has(disp->sys_layer, obj)) return true;
    }
    return false;
}

/* ---- the fixed look ---- */

static lv_style_t s_scr_style;
static lv_style_t s_card_style;
// Not cleared by lv_deinit: the two shared styles stay ready for the next lv_init.
static bool s_look_ready;

static void init_look(void)
{
    if (s_look_ready) return;
    lv_style_init(&s_scr_style);
    lv_style_set_bg_color(&s_scr_style, lv_color_white());
    lv_style_set_bg_opa(&s_scr_style, LV_OPA_COVER);
    lv_style_set_text_color(&s_scr_style, lv_color_hex(0x212121));

    lv_style_init(&s_card_style);
    lv_style_set_bg_color(&s_card_style, lv_color_white());
    lv_style_set_bg_opa(&s_card_style, LV_OPA_COVER);
    lv_style_set_border_color(&s_card_style, lv_color_hex(0xE0E0E0));
    lv_style_set_border_width(&s_card_style, 2);
    lv_style_set_radius(&s_card_style, 7);
    lv_style_set_pad_all(&s_card_style, 10);
    lv_style_set_pad_gap(&s_card_style, 10);
    lv_style_set_text_color(&s_card_style, lv_color_hex(0x212121));
    s_look_ready = true;
}

void _lv_obj_apply_look(lv_obj_t* obj)
{
    if (obj->class_p != &lv_obj_class) return; /* widgets bring their own look */
    init_look();
    lv_obj_add_style(obj, obj->parent ? &s_card_style : &s_scr_style, 0);
}

/* ---- events of the base class ---- */

static void draw_main(lv_obj_t* obj, lv_event_t* e, bool post)
{
    lv_draw_ctx_t* draw_ctx = lv_event_get_draw_ctx(e);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // Decides which pass draws the border: the main pass normally, the post pass if border_post is
    // set, so that the border lies over the children.
    bool border_post = lv_obj_get_style_border_post(obj, LV_PART_MAIN);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    if (post) {
        if (!border_post) return;
        // The main pass has painted the background already; painting it again would cover the
        // children.
        dsc.bg_opa = LV_OPA_TRANSP;
        dsc.outline_width = 0;
    } else if (border_post) {
        dsc.border_width = 0;
    }
    lv_coord_t w = lv_obj_get_style_transform_width(obj, LV_PART_MAIN);
    lv_coord_t h = lv_obj_get_style_transform_height(obj, LV_PART_MAIN);
    lv_area_t coords = obj->coords;
    lv_area_increase(&coords, w, h);
    lv_draw_rect(draw_ctx, &dsc, &coords);
}

static void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    LV_UNUSED(class_p);
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_PRESSED) {
        lv_obj_add_state(obj, LV_STATE_PRESSED);
    } else if (code == LV_EVENT_RELEASED) {
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        lv_indev_t* indev = lv_event_get_indev(e);
        // proc_release keeps scroll_obj set while it sends RELEASED, so a drag ending on a
        // checkable object does not toggle it. Without a device the toggle goes ahead. The state
        // changes before VALUE_CHANGED, so handlers read the new value.
        if ((indev == NULL || lv_indev_get_scroll_obj(indev) == NULL) && lv_obj_has_flag(obj, LV_OBJ_FLAG_CHECKABLE)) {
            if (lv_obj_has_state(obj, LV_STATE_CHECKED)) lv_obj_clear_state(obj, LV_STATE_CHECKED);
            else lv_obj_add_state(obj, LV_STATE_CHECKED);
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, NULL);
        }
    } else if (code == LV_EVENT_PRESS_LOST) {
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_main(obj, e, false);
    } else if (code == LV_EVENT_DRAW_POST) {
        draw_main(obj, e, true);
    } else if (code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        lv_event_set_ext_draw_size(e, lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN));
    } else if (code == LV_EVENT_SIZE_CHANGED) {
        if (lv_obj_get_style_layout(obj, LV_PART_MAIN) || lv_obj_get_style_align(obj, LV_PART_MAIN))
            lv_obj_mark_layout_as_dirty(obj);
        uint32_t n = lv_obj_get_child_cnt(obj);
        // Children may be sized or placed relative to this object, so each one is laid out again.
        for (uint32_t i = 0; i < n; i++) lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
    } else if (code == LV_EVENT_CHILD_CHANGED) {
        lv_coord_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
        lv_coord_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
        // A child's change matters only to a parent that sizes itself to its content or arranges
        // its children.
        if (w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT || lv_obj_get_style_layout(obj, LV_PART_MAIN))
            lv_obj_mark_layout_as_dirty(obj);
    }
}
