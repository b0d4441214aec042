/*
 * Turns periodic device reads into object events. Each registered device has a timer whose
 * callback reads samples, clamps the point to the display and passes it to press or release
 * processing, which finds the object under the finger and sends press, scroll, gesture, long-press
 * and click events. Handlers may delete objects or reset the device in the middle of this, so
 * reset_query and act_obj are checked between steps. Resets are only flagged and are carried out
 * in the timer callback.
 */
#include "../lvgl.h"
#include "lv_indev.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lv_core_internal.h"

static std::vector<lv_indev_t*> s_indevs;
static lv_indev_t* s_indev_act;
// Set when a press picks a target and again on release; cleared when the timer callback ends or
// the object is forgotten.
static lv_obj_t* s_obj_act;

lv_indev_t* _lv_indev_at(uint32_t i) { return i < s_indevs.size() ? s_indevs[i] : NULL; }
uint32_t _lv_indev_count(void) { return (uint32_t)s_indevs.size(); }

// Wipes the whole struct, so it has to run before the caller sets type, read_cb or disp.
void lv_indev_drv_init(lv_indev_drv_t* driver)
{
    memset(driver, 0, sizeof(*driver));
    driver->type = LV_INDEV_TYPE_NONE;
    driver->scroll_limit = LV_INDEV_DEF_SCROLL_LIMIT;
    driver->scroll_throw = LV_INDEV_DEF_SCROLL_THROW;
    driver->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    driver->long_press_repeat_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
    driver->gesture_limit = LV_INDEV_DEF_GESTURE_LIMIT;
    driver->gesture_min_velocity = LV_INDEV_DEF_GESTURE_MIN_VELOCITY;
}

// Gives NULL when there is no display to attach to or memory runs out. The pending reset_query
// makes the first read start from a cleared state.
lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver)
{
    if (driver->disp == NULL) driver->disp = lv_disp_get_default();
    if (driver->disp == NULL) return NULL;
    lv_indev_t* indev = (lv_indev_t*)calloc(1, sizeof(lv_indev_t));
    if (indev == NULL) return NULL;
    indev->driver = driver;
    indev->proc.reset_query = 1;
    driver->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, indev);
    s_indevs.push_back(indev);
    return indev;
}

// Swaps the driver but keeps the device, so pointers to the device stay valid. The timer is
// recorded in the driver struct and is replaced too; no default display is filled in here.
void lv_indev_drv_update(lv_indev_t* indev, lv_indev_drv_t* new_drv)
{
    if (indev->driver->read_timer) lv_timer_del(indev->driver->read_timer);
    indev->driver = new_drv;
    new_drv->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, indev);
    indev->proc.reset_query = 1;
}

void lv_indev_delete(lv_indev_t* indev)
{
    if (indev == NULL) return;
    if (indev->driver->read_timer) lv_timer_del(indev->driver->read_timer);
    // The driver struct outlives the device, so it must not keep a pointer to the deleted timer.
    indev->driver->read_timer = NULL;
    for (size_t i = 0; i < s_indevs.size(); i++)
        if (s_indevs[i] == indev) s_indevs.erase(s_indevs.begin() + (long)i);
    if (s_indev_act == indev) s_indev_act = NULL;
    free(indev);
}

void _lv_indev_deinit_all(void)
{
    while (!s_indevs.empty()) lv_indev_delete(s_indevs.back());
}

// NULL starts the walk at the first device; the last device and an unknown one both give NULL.
lv_indev_t* lv_indev_get_next(lv_indev_t* indev)
{
    if (indev == NULL) return s_indevs.empty() ? NULL : s_indevs[0];
    for (size_t i = 0; i + 1 < s_indevs.size(); i++)
        if (s_indevs[i] == indev) return s_indevs[i + 1];
    return NULL;
}

void _lv_indev_read(lv_indev_t* indev, lv_indev_data_t* data)
{
    memset(data, 0, sizeof(*data));
    /* Keep the last point when the driver does not set one. */
    data->point = indev->proc.pointer.last_raw_point;
    if (indev->driver->read_cb) indev->driver->read_cb(indev->driver, data);
}

static bool is_inside(const lv_obj_t* inner, const lv_obj_t* outer)
{
    for (const lv_obj_t* o = inner; o; o = o->parent)
        if (o == outer) return true;
    return false;
}

// Clears each device's pointers to obj or to anything below it, so a press on a button inside obj
// is dropped too. The test climbs parent links, which must still be intact when this is called.
void _lv_indev_forget_obj(lv_obj_t* obj)
{
    for (lv_indev_t* indev : s_indevs) {
        auto& p = indev->proc.pointer;
        if (p.act_obj && is_inside(p.act_obj, obj)) {
            p.act_obj = NULL;
            /* The touch goes on without a target until it is released. */
            indev->proc.wait_until_release = 1;
        }
        if (p.last_obj && is_inside(p.last_obj, obj)) p.last_obj = NULL;
        if (p.scroll_obj && is_inside(p.scroll_obj, obj)) p.scroll_obj = NULL;
        if (p.last_pressed && is_inside(p.last_pressed, obj)) p.last_pressed = NULL;
    }
    if (s_obj_act && is_inside(s_obj_act, obj)) s_obj_act = NULL;
}

/* ---- pointer processing ---- */

lv_obj_t* lv_indev_search_obj(lv_obj_t* obj, lv_point_t* point)
{
    if (obj == NULL || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return NULL;
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    bool on_obj = _lv_area_is_point_on(&a, point, 0);
    // Outside its own area an object also keeps its children out of the search, unless they may
    // overflow it.
    if (!on_obj && !lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) return NULL;
    /* Frontmost child first. */
    for (int32_t i = (int32_t)lv_obj_get_child_cnt(obj) - 1; i >= 0; i--) {
        lv_obj_t* found = lv_indev_search_obj(obj->spec_attr->children[i], point);
        if (found) return found;
    }
    // Children were tried first, so a clickable container takes the touch only where none of them
    // does.
    if (on_obj && lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE) && lv_obj_hit_test(obj, point)) return obj;
    return NULL;
}

// Reports LV_RES_INV also when a handler asked for a reset, so callers can stop after a single
// check.
static lv_res_t send(lv_obj_t* obj, lv_event_code_t code, lv_indev_t* indev)
{
    lv_res_t res = lv_event_send(obj, code, indev);
    if (indev->proc.reset_query) return LV_RES_INV;
    return res;
}

// Climbs from obj to the nearest object that can still move along the dominant axis of sum; a tie
// counts as vertical. With limit 10, a sum of (3, 12) is vertical and needs room at the top, so a
// list already at its top is passed over and its parent is tried if SCROLL_CHAIN_VER is set.
static lv_obj_t* find_scrollable(lv_obj_t* obj, lv_point_t sum, uint8_t limit, lv_dir_t* dir_out)
{
    for (lv_obj_t* o = obj; o; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE)) {
            lv_dir_t allowed = lv_obj_get_scroll_dir(o);
            bool ver = LV_ABS(sum.y) >= limit && LV_ABS(sum.y) >= LV_ABS(sum.x);
            bool hor = LV_ABS(sum.x) >= limit && LV_ABS(sum.x) > LV_ABS(sum.y);
            /* Dragging down shows content above (scroll_top), dragging up content below. */
            if (ver && (allowed & LV_DIR_VER)) {
                lv_coord_t room = sum.y > 0 ? lv_obj_get_scroll_top(o) : lv_obj_get_scroll_bottom(o);
                if (room > 0) {
                    *dir_out = LV_DIR_VER;
                    return o;
                }
            }
            if (hor && (allowed & LV_DIR_HOR)) {
                lv_coord_t room = sum.x > 0 ? lv_obj_get_scroll_left(o) : lv_obj_get_scroll_right(o);
                if (room > 0) {
                    *dir_out = LV_DIR_HOR;
                    return o;
                }
            }
        }
        bool chain = (LV_ABS(sum.y) >= LV_ABS(sum.x)) ? lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLL_CHAIN_VER)
                                                      : lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLL_CHAIN_HOR);
        if (!chain) break;
    }
    return NULL;
}

static void scroll_handler(lv_indev_t* indev)
{
    auto& p = indev->proc.pointer;
    // Small moves add up until they reach the limit. With limit 10 and steps of 4 down, the third
    // read reaches 12 and can pick a target, which then moves by that read's 4, not by 12.
    if (p.scroll_obj == NULL) {
        p.scroll_sum.x = (lv_coord_t)(p.scroll_sum.x + p.vect.x);
        p.scroll_sum.y = (lv_coord_t)(p.scroll_sum.y + p.vect.y);
        lv_dir_t dir = LV_DIR_NONE;
        lv_obj_t* target = find_scrollable(p.act_obj, p.scroll_sum, indev->driver->scroll_limit, &dir);
        if (target == NULL) return;
        p.scroll_obj = target;
        p.scroll_dir = dir;
        /* A drag is no press any more. */
        if (p.act_obj) lv_obj_clear_state(p.act_obj, LV_STATE_PRESSED);
        if (send(target, LV_EVENT_SCROLL_BEGIN, indev) != LV_RES_OK) return;
        // The SCROLL_BEGIN handler may have deleted the target, which clears scroll_obj.
        if (p.scroll_obj == NULL) return;
    }
    // The axis stays fixed for the whole drag, so sideways wobble in a vertical drag is dropped.
    lv_coord_t dx = p.scroll_dir == LV_DIR_HOR ? p.vect.x : 0;
    lv_coord_t dy = p.scroll_dir == LV_DIR_VER ? p.vect.y : 0;
    lv_obj_scroll_by_bounded(p.scroll_obj, dx, dy, LV_ANIM_OFF);
}

static void gesture_handler(lv_indev_t* indev)
{
    auto& p = indev->proc.pointer;
    if (p.scroll_obj || p.gesture_sent) return;
    // Objects with the bubble flag pass the gesture to their parent. Base objects without a parent
    // lack that flag by default, so a plain screen ends the climb.
    lv_obj_t* gesture_obj = p.act_obj;
    while (gesture_obj && lv_obj_has_flag(gesture_obj, LV_OBJ_FLAG_GESTURE_BUBBLE)) gesture_obj = gesture_obj->parent;
    if (gesture_obj == NULL) return;
    uint8_t min_v = indev->driver->gesture_min_velocity;
    if (LV_ABS(p.vect.x) < min_v && LV_ABS(p.vect.y) < min_v) {
        /* Too slow: a gesture needs a quick move. */
        p.gesture_sum.x = 0;
        p.gesture_sum.y = 0;
    }
    p.gesture_sum.x = (lv_coord_t)(p.gesture_sum.x + p.vect.x);
    p.gesture_sum.y = (lv_coord_t)(p.gesture_sum.y + p.vect.y);
    uint8_t limit = indev->driver->gesture_limit;
    if (LV_ABS(p.gesture_sum.x) <= limit && LV_ABS(p.gesture_sum.y) <= limit) return;
    p.gesture_sent = 1;
    // A sum of (60, -20) gives RIGHT and (30, -60) gives TOP; equal distances count as vertical.
    if (LV_ABS(p.gesture_sum.x) > LV_ABS(p.gesture_sum.y)) p.gesture_dir = p.gesture_sum.x > 0 ? LV_DIR_RIGHT : LV_DIR_LEFT;
    else p.gesture_dir = p.gesture_sum.y > 0 ? LV_DIR_BOTTOM : LV_DIR_TOP;
    send(gesture_obj, LV_EVENT_GESTURE, indev);
}

// Searches front to back, so an object on the system or top layer takes the touch before the
// screen below it.
static lv_obj_t* search_layers(lv_indev_t* indev, lv_point_t* point)
{
    lv_disp_t* disp = indev->driver->disp;
    lv_obj_t* found = lv_indev_search_obj(lv_disp_get_layer_sys(disp), point);
    if (found == NULL) found = lv_indev_search_obj(lv_disp_get_layer_top(disp), point);
    if (found == NULL) found = lv_indev_search_obj(lv_disp_get_scr_act(disp), point);
    return found;
}

// Handles one pressed read: settles the target, sends PRESSING, then tries scrolling, gestures and
// long press in that order.
static void proc_press(lv_indev_t* indev)
{
    auto& p = indev->proc.pointer;
    if (indev->proc.wait_until_release) return;
    lv_obj_t* obj = p.act_obj;
    bool new_touch = indev->proc.state == LV_INDEV_STATE_RELEASED;
    if (new_touch) {
        p.press_point = p.act_point;
        // Makes the first vect zero; otherwise it would span the distance from the previous touch.
        p.last_point = p.act_point;
    }
    p.vect.x = (lv_coord_t)(p.act_point.x - p.last_point.x);
    p.vect.y = (lv_coord_t)(p.act_point.y - p.last_point.y);

    // A target with PRESS_LOCK keeps the press when the finger slides off it, and so does one
    // whose press has become a scroll. Without a target the search repeats on each read, so
    // sliding onto an object presses it.
    if (obj == NULL || (!lv_obj_has_flag(obj, LV_OBJ_FLAG_PRESS_LOCK) && p.scroll_obj == NULL)) {
        lv_obj_t* found = search_layers(indev, &p.act_point);
        if (found != obj) {
            if (obj) {
                // Cleared before the event, so deleting the old object in its handler does not
                // make _lv_indev_forget_obj block the rest of the touch.
                p.act_obj = NULL;
                if (send(obj, LV_EVENT_PRESS_LOST, indev) != LV_RES_OK) return;
            }
            p.act_obj = found;
            p.last_obj = found;
            if (found) {
                indev->proc.pr_timestamp = lv_tick_get();
                indev->proc.long_pr_sent = 0;
                p.scroll_sum.x = p.scroll_sum.y = 0;
                p.gesture_sum.x = p.gesture_sum.y = 0;
                p.scroll_dir = LV_DIR_NONE;
                p.gesture_dir = LV_DIR_NONE;
                p.gesture_sent = 0;
                // The step that brought the finger here must not scroll the new target.
                p.vect.x = p.vect.y = 0;
                s_obj_act = found;
                if (send(found, LV_EVENT_PRESSED, indev) != LV_RES_OK) return;
            }
        }
    }
    obj = p.act_obj;
    if (obj) {
        if (send(obj, LV_EVENT_PRESSING, indev) != LV_RES_OK) return;
        if (p.act_obj == NULL) return;
        scroll_handler(indev);
        if (indev->proc.reset_query || p.act_obj == NULL) return;
        gesture_handler(indev);
        if (indev->proc.reset_query || p.act_obj == NULL) return;
        // Scrolling rules out a long press. With a long_press_time of 400, exactly 400 elapsed is
        // not enough; repeats are timed from the last one sent.
        if (p.scroll_obj == NULL && !indev->proc.long_pr_sent &&
            lv_tick_elaps(indev->proc.pr_timestamp) > indev->driver->long_press_time) {
            indev->proc.long_pr_sent = 1;
            indev->proc.longpr_rep_timestamp = lv_tick_get();
            if (send(p.act_obj, LV_EVENT_LONG_PRESSED, indev) != LV_RES_OK) return;
        } else if (p.scroll_obj == NULL && indev->proc.long_pr_sent &&
                   lv_tick_elaps(indev->proc.longpr_rep_timestamp) > indev->driver->long_press_repeat_time) {
            indev->proc.longpr_rep_timestamp = lv_tick_get();
            if (send(p.act_obj, LV_EVENT_LONG_PRESSED_REPEAT, indev) != LV_RES_OK) return;
        }
    }
    p.last_point = p.act_point;
}

// Also runs on idle released reads, where act_obj is NULL and no click goes out. After a press the
// order is RELEASED, then SHORT_CLICKED unless a long press was sent, then CLICKED; a scroll stops
// both clicks.
static void proc_release(lv_indev_t* indev)
{
    auto& p = indev->proc.pointer;
    p.release_point = p.act_point;
    if (indev->proc.wait_until_release) {
        /* The object (if still there) only learns that the press is over. */
        lv_obj_t* obj = p.act_obj;
        indev->proc.wait_until_release = 0;
        p.act_obj = NULL;
        p.scroll_obj = NULL;
        if (obj) lv_event_send(obj, LV_EVENT_PRESS_LOST, indev);
        return;
    }
    lv_obj_t* obj = p.act_obj;
    if (obj) {
        s_obj_act = obj;
        // Taken before RELEASED is sent: if a handler deletes the scrolled object, scroll_obj
        // turns NULL and the drag would pass for a click.
        bool scrolled = p.scroll_obj != NULL;
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        if (send(obj, LV_EVENT_RELEASED, indev) != LV_RES_OK) goto done;
        if (!scrolled && p.act_obj) {
            if (!indev->proc.long_pr_sent && send(obj, LV_EVENT_SHORT_CLICKED, indev) != LV_RES_OK) goto done;
            if (p.act_obj && send(obj, LV_EVENT_CLICKED, indev) != LV_RES_OK) goto done;
        }
        p.last_pressed = p.act_obj;
    }
done:
    p.act_obj = NULL;
    indev->proc.pr_timestamp = 0;
    if (p.scroll_obj) {
        lv_obj_t* s = p.scroll_obj;
        // Cleared first so that the SCROLL_END handler finds no scroll in progress, while
        // scroll_dir keeps the direction until it returns.
        p.scroll_obj = NULL;
        lv_event_send(s, LV_EVENT_SCROLL_END, indev);
    }
    p.scroll_dir = LV_DIR_NONE;
}

static void proc_pointer(lv_indev_t* indev, lv_indev_data_t* data)
{
    auto& p = indev->proc.pointer;
    lv_disp_t* disp = indev->driver->disp;
    lv_coord_t w = lv_disp_get_hor_res(disp), h = lv_disp_get_ver_res(disp);
    p.last_raw_point = data->point;
    // On a display 240 wide, a raw x of 300 becomes 239 and -5 becomes 0.
    p.act_point.x = LV_CLAMP((lv_coord_t)0, data->point.x, (lv_coord_t)(w - 1));
    p.act_point.y = LV_CLAMP((lv_coord_t)0, data->point.y, (lv_coord_t)(h - 1));
    if (data->state == LV_INDEV_STATE_PRESSED) proc_press(indev);
    else proc_release(indev);
    // Stored last because proc_press needs the previous read's state to spot a new touch.
    indev->proc.state = data->state;
}

// Checks for resets twice per sample: before processing for those requested between timer calls,
// and after it for those requested by event handlers. A finger still down after a reset counts as
// a new touch on the next read. wait_until_release lies outside the wiped block, so a pending wait
// survives.
void lv_indev_read_timer_cb(lv_timer_t* timer)
{
    lv_indev_t* indev = (lv_indev_t*)timer->user_data;
    if (indev->proc.disabled) return;
    s_indev_act = indev;
    lv_indev_data_t data;
    do {
        _lv_indev_read(indev, &data);
        if (indev->proc.reset_query) {
            /* Forget a half-done touch after a reset. */
            memset(&indev->proc.pointer, 0, sizeof(indev->proc.pointer));
            indev->proc.reset_query = 0;
            indev->proc.state = LV_INDEV_STATE_RELEASED;
        }
        if (indev->driver->type == LV_INDEV_TYPE_POINTER) proc_pointer(indev, &data);
        if (data.state == LV_INDEV_STATE_PRESSED && indev->driver->disp)
            indev->driver->disp->last_activity_time = lv_tick_get();
        if (indev->proc.reset_query) {
            memset(&indev->proc.pointer, 0, sizeof(indev->proc.pointer));
            indev->proc.reset_query = 0;
            indev->proc.state = LV_INDEV_STATE_RELEASED;
        }
    } while (data.continue_reading);
    s_indev_act = NULL;
    s_obj_act = NULL;
}

// NULL stands for every device. A disabled device is not read at all, so a touch in progress is
// frozen rather than released.
void lv_indev_enable(lv_indev_t* indev, bool en)
{
    for (lv_indev_t* i : s_indevs)
        if (indev == NULL || i == indev) i->proc.disabled = !en;
}

lv_indev_t* lv_indev_get_act(void) { return s_indev_act; }
lv_indev_type_t lv_indev_get_type(const lv_indev_t* indev) { return indev ? indev->driver->type : LV_INDEV_TYPE_NONE; }

// Only sets the flag; the timer callback drops the touch. With obj given, a device is reset only
// if that object is its current or last target.
void lv_indev_reset(lv_indev_t* indev, lv_obj_t* obj)
{
    for (lv_indev_t* i : s_indevs) {
        if (indev && i != indev) continue;
        if (obj == NULL || i->proc.pointer.act_obj == obj || i->proc.pointer.last_obj == obj) {
            i->proc.reset_query = 1;
        }
    }
}

// The press time restarts too, so LONG_PRESSED can fire again after another full long_press_time.
void lv_indev_reset_long_press(lv_indev_t* indev)
{
    indev->proc.long_pr_sent = 0;
    indev->proc.pr_timestamp = lv_tick_get();
}

void lv_indev_get_point(const lv_indev_t* indev, lv_point_t* point)
{
    if (indev == NULL) {
        point->x = point->y = -1;
        return;
    }
    *point = indev->proc.pointer.act_point;
}

// Keeps its value after release, until a new target is pressed or the device is reset.
lv_dir_t lv_indev_get_gesture_dir(const lv_indev_t* indev) { return indev ? indev->proc.pointer.gesture_dir : (lv_dir_t)LV_DIR_NONE; }
lv_dir_t lv_indev_get_scroll_dir(const lv_indev_t* indev) { return indev ? indev->proc.pointer.scroll_dir : (lv_dir_t)LV_DIR_NONE; }
lv_obj_t* lv_indev_get_scroll_obj(const lv_indev_t* indev) { return indev ? indev->proc.pointer.scroll_obj : NULL; }

void lv_indev_get_vect(const lv_indev_t* indev, lv_point_t* point)
{
    if (indev == NULL) {
        point->x = point->y = 0;
        return;
    }
    *point = indev->proc.pointer.vect;
}

// Events of the read in progress still go out; later pressed reads are ignored, and the release
// sends PRESS_LOST instead of RELEASED and clicks.
void lv_indev_wait_release(lv_indev_t* indev)
{
    if (indev == NULL) return;
    indev->proc.wait_until_release = 1;
}

lv_obj_t* lv_indev_get_obj_act(void) { return s_obj_act; }
lv_timer_t* lv_indev_get_read_timer(lv_indev_t* indev) { return indev ? indev->driver->read_timer : NULL; }
