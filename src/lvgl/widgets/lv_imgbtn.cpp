/*
 * Shows one picture per button state and swaps it as the state changes. Sources are stored per
 * state; a press, release or check event remeasures and redraws the button, and measuring and
 * drawing pick the picture through the same lookup, so size and image agree. The state shown is
 * worked out from the object's own state flags, not kept in a separate field. Path copies belong
 * to the widget: one bit per state in owned tells which middle sources to free, on replacement and
 * on destruction.
 */
#include "lv_imgbtn.h"

#include <stdlib.h>

#include "../draw/lv_draw.h"
#include "lv_widget_util.h"

static void lv_imgbtn_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_imgbtn_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_imgbtn_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_imgbtn_class = {
    &lv_obj_class, lv_imgbtn_constructor, lv_imgbtn_destructor, NULL, lv_imgbtn_event,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_imgbtn_t),
};

lv_obj_t* lv_imgbtn_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_imgbtn_class, parent);
}

static void lv_imgbtn_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// Clears both the bit and the pointer, so a repeated call finds nothing to free. With owned at
// binary 101, state 2 is freed and 001 remains; a source whose bit is clear belongs to the caller
// and is merely forgotten.
static void free_mid(lv_imgbtn_t* b, int state)
{
    if (b->owned & (1u << state)) free(const_cast<void*>(b->img_src_mid[state]));
    b->owned = (uint8_t)(b->owned & ~(1u << state));
    b->img_src_mid[state] = NULL;
}

static void lv_imgbtn_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    for (int i = 0; i < _LV_IMGBTN_STATE_NUM; i++) free_mid((lv_imgbtn_t*)obj, i);
}

// Disabled outranks pressed, and checked selects the matching value from the second half of the
// enum. A button that is checked, pressed and disabled at once gives
// LV_IMGBTN_STATE_CHECKED_DISABLED.
static lv_imgbtn_state_t state_of(const lv_obj_t* obj)
{
    bool checked = lv_obj_has_state(obj, LV_STATE_CHECKED);
    if (lv_obj_has_state(obj, LV_STATE_DISABLED))
        return checked ? LV_IMGBTN_STATE_CHECKED_DISABLED : LV_IMGBTN_STATE_DISABLED;
    if (lv_obj_has_state(obj, LV_STATE_PRESSED))
        return checked ? LV_IMGBTN_STATE_CHECKED_PRESSED : LV_IMGBTN_STATE_PRESSED;
    return checked ? LV_IMGBTN_STATE_CHECKED_RELEASED : LV_IMGBTN_STATE_RELEASED;
}

// The state's own image, else the released one.
static const void* current_src(const lv_obj_t* obj)
{
    const lv_imgbtn_t* b = (const lv_imgbtn_t*)obj;
    lv_imgbtn_state_t s = state_of(obj);
    if (b->img_src_mid[s]) return b->img_src_mid[s];
    // A checked button without a pressed picture keeps its checked look while held, instead of
    // flashing the unchecked one. May still end in NULL below when no released image is set;
    // callers test for that.
    if (s == LV_IMGBTN_STATE_CHECKED_PRESSED && b->img_src_mid[LV_IMGBTN_STATE_CHECKED_RELEASED])
        return b->img_src_mid[LV_IMGBTN_STATE_CHECKED_RELEASED];
    return b->img_src_mid[LV_IMGBTN_STATE_RELEASED];
}

void lv_imgbtn_set_src(lv_obj_t* obj, lv_imgbtn_state_t state, const void* src_left, const void* src_mid,
                       const void* src_right)
{
    if (state >= _LV_IMGBTN_STATE_NUM) return;
    lv_imgbtn_t* b = (lv_imgbtn_t*)obj;
    // The copy is made before the old source is freed, so src_mid may be the very pointer that
    // lv_imgbtn_get_src_middle returned for this state.
    char* copy = _lv_widget_dup_src(src_mid);
    free_mid(b, state);
    b->img_src_mid[state] = copy ? copy : src_mid;
    if (copy) b->owned = (uint8_t)(b->owned | (1u << state));
    // The side sources are kept as the pointers given, without a copy or an owned bit, so the
    // caller keeps them alive.
    b->img_src_left[state] = src_left;
    b->img_src_right[state] = src_right;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void lv_imgbtn_set_state(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    lv_state_t s = 0;
    if (state == LV_IMGBTN_STATE_PRESSED || state == LV_IMGBTN_STATE_CHECKED_PRESSED) s |= LV_STATE_PRESSED;
    if (state == LV_IMGBTN_STATE_DISABLED || state == LV_IMGBTN_STATE_CHECKED_DISABLED) s |= LV_STATE_DISABLED;
    // Relies on the enum order: the three checked states come last.
    // LV_IMGBTN_STATE_CHECKED_DISABLED (5) thus gives LV_STATE_DISABLED here plus
    // LV_STATE_CHECKED.
    if (state >= LV_IMGBTN_STATE_CHECKED_RELEASED) s |= LV_STATE_CHECKED;
    // The three flags are cleared first so that none of the previous state survives; other flags,
    // such as focus, stay as they are.
    lv_obj_clear_state(obj, (lv_state_t)(LV_STATE_CHECKED | LV_STATE_PRESSED | LV_STATE_DISABLED));
    lv_obj_add_state(obj, s);
}

const void* lv_imgbtn_get_src_left(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return ((lv_imgbtn_t*)obj)->img_src_left[state];
}

// For a file path this is the widget's own copy, not the pointer passed in, and it is valid until
// the state's source is set again or the button is deleted. The state indexes the array directly,
// so it must be below _LV_IMGBTN_STATE_NUM.
const void* lv_imgbtn_get_src_middle(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return ((lv_imgbtn_t*)obj)->img_src_mid[state];
}

const void* lv_imgbtn_get_src_right(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return ((lv_imgbtn_t*)obj)->img_src_right[state];
}

static void lv_imgbtn_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(&lv_imgbtn_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_PRESSED || code == LV_EVENT_RELEASED || code == LV_EVENT_PRESS_LOST ||
        code == LV_EVENT_VALUE_CHANGED) {
        // Pictures of different states may differ in size, so a state change needs a new
        // measurement as well as a redraw.
        lv_obj_refresh_self_size(obj);
        lv_obj_invalidate(obj);
    } else if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_img_header_t header;
        const void* src = current_src(obj);
        if (src && lv_img_decoder_get_info(src, &header) == LV_RES_OK) {
            lv_point_t* p = lv_event_get_self_size_info(e);
            // The size is raised, never lowered, so what the base class already reported still
            // fits.
            if ((lv_coord_t)header.w > p->x) p->x = (lv_coord_t)header.w;
            if ((lv_coord_t)header.h > p->y) p->y = (lv_coord_t)header.h;
        }
    } else if (code == LV_EVENT_DRAW_MAIN) {
        const void* src = current_src(obj);
        lv_img_header_t header;
        if (!src || lv_img_decoder_get_info(src, &header) != LV_RES_OK) return;
        // Centred in the button (pages make it larger than the picture).
        lv_area_t coords;
        // A 40 px wide picture in a 100 px button starts 30 px in. Areas include their last pixel,
        // hence the - 1 below: x2 is x1 + 39.
        coords.x1 = (lv_coord_t)(obj->coords.x1 + (lv_obj_get_width(obj) - (lv_coord_t)header.w) / 2);
        coords.y1 = (lv_coord_t)(obj->coords.y1 + (lv_obj_get_height(obj) - (lv_coord_t)header.h) / 2);
        coords.x2 = (lv_coord_t)(coords.x1 + header.w - 1);
        coords.y2 = (lv_coord_t)(coords.y1 + header.h - 1);
        lv_draw_img_dsc_t dsc;
        lv_draw_img_dsc_init(&dsc);
        lv_obj_init_draw_img_dsc(obj, LV_PART_MAIN, &dsc);
        // A picture larger than the button gets a negative offset above and is cut at the button's
        // edges here.
        LvClipGuard clip(lv_event_get_draw_ctx(e), &obj->coords);
        if (clip.ok) lv_draw_img(clip.ctx, &dsc, &coords, src);
    }
}
