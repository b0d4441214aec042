/*
 * Keeps the list of registered displays, builds and tears down their screens and layers, and
 * changes the screen on show, at once or by animation. Registration makes the new display the
 * default for a moment, so that lv_obj_create(NULL) puts its objects there, then hands the default
 * back. During a load, scr_to_load holds the requested screen, act_scr the one on show and
 * prev_scr the one leaving while an animation runs. Deleted screens are dropped from these fields
 * by _lv_disp_forget_scr, which the teardown loops rely on.
 */
#include "../lvgl.h"
#include "lv_disp.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lv_core_internal.h"

// Registration order; lv_disp_get_next and the choice of a new default follow it.
static std::vector<lv_disp_t*> s_disps;
// Stands in wherever a function here accepts a NULL display; NULL while no display is registered.
static lv_disp_t* s_default;

// An index past the end gives NULL, so callers can loop until they get it.
lv_disp_t* _lv_disp_at(uint32_t i) { return i < s_disps.size() ? s_disps[i] : NULL; }
uint32_t _lv_disp_count(void) { return (uint32_t)s_disps.size(); }

// Call this before setting any driver field, since the memset wipes the whole struct. draw_buf and
// flush_cb are left NULL for the port to fill in.
void lv_disp_drv_init(lv_disp_drv_t* driver)
{
    memset(driver, 0, sizeof(*driver));
    driver->hor_res = 320;
    driver->ver_res = 240;
    driver->physical_hor_res = -1;
    driver->physical_ver_res = -1;
    driver->antialiasing = 1;
    driver->dpi = LV_DPI_DEF;
    driver->color_chroma_key = lv_color_chroma_key();
    driver->draw_ctx_size = sizeof(lv_draw_ctx_t);
}

// The size counts pixels, not bytes: a full 320 x 240 buffer is 76800 whatever the colour depth.
// Drawing starts in buf1.
void lv_disp_draw_buf_init(lv_disp_draw_buf_t* draw_buf, void* buf1, void* buf2, uint32_t size_in_px_cnt)
{
    memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    draw_buf->size = size_in_px_cnt;
}

// disp must be the default display here, because lv_obj_create(NULL) adds the object to the
// default display's screen list. Lowering screen_cnt then drops that last entry again, while the
// object itself lives on as the layer.
static lv_obj_t* create_layer(lv_disp_t* disp)
{
    lv_obj_t* layer = lv_obj_create(NULL);
    /* Layers are not screens: out of the screen list, see-through, not clickable. */
    disp->screen_cnt--;
    lv_obj_remove_style_all(layer);
    lv_obj_clear_flag(layer, LV_OBJ_FLAG_CLICKABLE);
    return layer;
}

// Keeps the driver pointer itself, not a copy, so the driver must outlive the display. Returns
// NULL only when the display struct cannot be allocated.
lv_disp_t* lv_disp_drv_register(lv_disp_drv_t* driver)
{
    lv_disp_t* disp = (lv_disp_t*)calloc(1, sizeof(lv_disp_t));
    if (disp == NULL) return NULL;
    disp->driver = driver;
    disp->bg_color = lv_color_white();
    disp->bg_opa = LV_OPA_COVER;
    // A context the driver already brings is kept, and draw_ctx_init is then not called.
    if (driver->draw_ctx == NULL) {
        size_t size = driver->draw_ctx_size ? driver->draw_ctx_size : sizeof(lv_draw_ctx_t);
        driver->draw_ctx = (lv_draw_ctx_t*)calloc(1, size);
        if (driver->draw_ctx_init) driver->draw_ctx_init(driver, driver->draw_ctx);
    }
    s_disps.push_back(disp);
    lv_disp_t* old_default = s_default;
    // lv_obj_create(NULL) works on the default display, so the new one has to be it while its
    // screen and layers are made.
    s_default = disp;
    disp->refr_timer = lv_timer_create(_lv_disp_refr_timer, LV_DISP_DEF_REFR_PERIOD, disp);
    disp->act_scr = lv_obj_create(NULL);
    disp->top_layer = create_layer(disp);
    disp->sys_layer = create_layer(disp);
    // With an earlier default the role goes back to it; otherwise this first display stays the
    // default.
    if (old_default) s_default = old_default;
    lv_obj_invalidate(disp->act_scr);
    disp->last_activity_time = lv_tick_get();
    return disp;
}

// The layers are marked separately because they are not in the screens array. The NULL area
// invalidates the whole display, as a new driver may bring another resolution.
void lv_disp_drv_update(lv_disp_t* disp, lv_disp_drv_t* new_drv)
{
    disp->driver = new_drv;
    for (uint32_t i = 0; i < disp->screen_cnt; i++) lv_obj_mark_layout_as_dirty(disp->screens[i]);
    lv_obj_mark_layout_as_dirty(disp->top_layer);
    lv_obj_mark_layout_as_dirty(disp->sys_layer);
    _lv_inv_area(disp, NULL);
}

// Puts the layer back at the end of the screen list, so that lv_obj_del finds it there and takes
// it out again like an ordinary screen.
static void free_layer(lv_disp_t* disp, lv_obj_t** layer)
{
    lv_obj_t* l = *layer;
    if (l == NULL) return;
    *layer = NULL;
    /* Layers are out of the screen list: lv_obj_del would look for them there. */
    disp->screens = (lv_obj_t**)realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*));
    disp->screens[disp->screen_cnt++] = l;
    lv_obj_del(l);
}

// Objects go first, while the display is still listed and has its driver; then the list entry, the
// timer, the draw context and the memory. The screen loop ends only because each lv_obj_del lowers
// screen_cnt through _lv_disp_forget_scr. The driver struct stays with the caller.
void lv_disp_remove(lv_disp_t* disp)
{
    if (disp == NULL) return;
    lv_disp_t* was_default = s_default;
    // Code run by the deletions that asks for the default display gets the one being removed.
    s_default = disp;
    free_layer(disp, &disp->sys_layer);
    free_layer(disp, &disp->top_layer);
    while (disp->screen_cnt > 0) lv_obj_del(disp->screens[disp->screen_cnt - 1]);
    s_default = was_default;
    for (size_t i = 0; i < s_disps.size(); i++)
        if (s_disps[i] == disp) s_disps.erase(s_disps.begin() + (long)i);
    // If the removed display was the default, the oldest remaining one takes over: with A and B
    // registered, removing A makes B the default.
    if (s_default == disp) s_default = s_disps.empty() ? NULL : s_disps[0];
    if (disp->refr_timer) lv_timer_del(disp->refr_timer);
    lv_disp_drv_t* drv = disp->driver;
    if (drv->draw_ctx) {
        if (drv->draw_ctx_deinit) drv->draw_ctx_deinit(drv, drv->draw_ctx);
        free(drv->draw_ctx);
        // Cleared so that registering the same driver again allocates a fresh context.
        drv->draw_ctx = NULL;
    }
    free(disp->screens);
    free(disp);
}

// Removes from the back; each lv_disp_remove erases its own entry, so the loop ends with an empty
// list.
void _lv_disp_deinit_all(void)
{
    while (!s_disps.empty()) lv_disp_remove(s_disps.back());
}

// Clears every reference to a screen that is going away, on all displays, so that no later refresh
// or load touches freed memory.
void _lv_disp_forget_scr(lv_obj_t* scr)
{
    for (lv_disp_t* d : s_disps) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (d->screens[i] != scr) continue;
            // Closes the gap and keeps the order: with 4 screens and i = 1, the 2 pointers behind
            // it move down. The array keeps its allocated size.
            memmove(&d->screens[i], &d->screens[i + 1], (d->screen_cnt - i - 1) * sizeof(lv_obj_t*));
            d->screen_cnt--;
            break;
        }
        if (d->act_scr == scr) d->act_scr = NULL;
        if (d->prev_scr == scr) d->prev_scr = NULL;
        if (d->scr_to_load == scr) d->scr_to_load = NULL;
    }
}

void lv_disp_set_default(lv_disp_t* disp) { s_default = disp; }
lv_disp_t* lv_disp_get_default(void) { return s_default; }
// NULL starts the walk with the first display; the last display, or one not in the list, gives
// NULL.
lv_disp_t* lv_disp_get_next(lv_disp_t* disp)
{
    if (disp == NULL) return s_disps.empty() ? NULL : s_disps[0];
    for (size_t i = 0; i + 1 < s_disps.size(); i++)
        if (s_disps[i] == disp) return s_disps[i + 1];
    return NULL;
}

// Falls back to the default display and gives 0 when there is none.
lv_coord_t lv_disp_get_hor_res(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->driver->hor_res : 0;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->driver->ver_res : 0;
}

// Without a display the configured LV_DPI_DEF is used, so LV_DPX works before registration too.
lv_coord_t lv_disp_get_dpi(const lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? (lv_coord_t)disp->driver->dpi : LV_DPI_DEF;
}

lv_disp_draw_buf_t* lv_disp_get_draw_buf(lv_disp_t* disp) { return disp->driver->draw_buf; }

// Clears the flags that mark a flush under way. The port calls this once per flush_cb, when the
// buffer may be written again.
void lv_disp_flush_ready(lv_disp_drv_t* disp_drv)
{
    disp_drv->draw_buf->flushing = 0;
    disp_drv->draw_buf->flushing_last = 0;
}

bool lv_disp_flush_is_last(lv_disp_drv_t* disp_drv) { return disp_drv->draw_buf->flushing_last; }

lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->act_scr : NULL;
}

lv_obj_t* lv_disp_get_scr_prev(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->prev_scr : NULL;
}

lv_obj_t* lv_disp_get_layer_top(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->top_layer : NULL;
}

lv_obj_t* lv_disp_get_layer_sys(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    return disp ? disp->sys_layer : NULL;
}

// The background shows where screens leave the display uncovered, so the whole display is redrawn.
// With NULL a default display must exist.
void lv_disp_set_bg_color(lv_disp_t* disp, lv_color_t color)
{
    if (disp == NULL) disp = s_default;
    disp->bg_color = color;
    _lv_inv_area(disp, NULL);
}

void lv_disp_set_bg_opa(lv_disp_t* disp, lv_opa_t opa)
{
    if (disp == NULL) disp = s_default;
    disp->bg_opa = opa;
    _lv_inv_area(disp, NULL);
}

// For NULL the shortest time over all displays counts: idle times of 500 and 2000 ms give 500.
// With no display the result is UINT32_MAX.
uint32_t lv_disp_get_inactive_time(const lv_disp_t* disp)
{
    if (disp) return lv_tick_elaps(disp->last_activity_time);
    uint32_t t = UINT32_MAX;
    for (lv_disp_t* d : s_disps) t = LV_MIN(t, lv_tick_elaps(d->last_activity_time));
    return t;
}

void lv_disp_trig_activity(lv_disp_t* disp)
{
    if (disp == NULL) disp = s_default;
    if (disp) disp->last_activity_time = lv_tick_get();
}

lv_timer_t* _lv_disp_get_refr_timer(lv_disp_t* disp) { return disp ? disp->refr_timer : NULL; }

/* ---- screen loading ---- */

static void scr_load_internal(lv_obj_t* scr)
{
    lv_disp_t* d = lv_obj_get_disp(scr);
    lv_obj_t* old = d->act_scr;
    d->scr_to_load = NULL;
    if (old) lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, NULL);
    lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, NULL);
    d->act_scr = scr;
    if (old) lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, NULL);
    lv_event_send(scr, LV_EVENT_SCREEN_LOADED, NULL);
    _lv_inv_area(d, NULL);
}

static void set_x_anim(void* obj, int32_t v) { lv_obj_set_x((lv_obj_t*)obj, (lv_coord_t)v); }
static void set_y_anim(void* obj, int32_t v) { lv_obj_set_y((lv_obj_t*)obj, (lv_coord_t)v); }
static void opa_anim(void* obj, int32_t v) { lv_obj_set_style_opa((lv_obj_t*)obj, (lv_opa_t)v, 0); }

// Runs when the delay is over and the movement begins. Until then the old screen stays act_scr;
// from here on the new one is, and prev_scr keeps the old one for drawing.
static void scr_anim_start(lv_anim_t* a)
{
    lv_disp_t* d = lv_obj_get_disp((lv_obj_t*)a->var);
    d->prev_scr = d->act_scr;
    d->act_scr = d->scr_to_load;
    if (d->prev_scr) lv_event_send(d->prev_scr, LV_EVENT_SCREEN_UNLOAD_START, NULL);
    lv_event_send(d->act_scr, LV_EVENT_SCREEN_LOAD_START, NULL);
    _lv_inv_area(d, NULL);
}

// Ends an animated load. Both events are sent before the old screen may be deleted, so its
// handlers still run on a live object.
static void scr_anim_ready(lv_anim_t* a)
{
    lv_obj_t* scr = (lv_obj_t*)a->var;
    lv_disp_t* d = lv_obj_get_disp(scr);
    lv_obj_t* prev = d->prev_scr;
    if (prev) lv_event_send(prev, LV_EVENT_SCREEN_UNLOADED, NULL);
    lv_event_send(d->act_scr, LV_EVENT_SCREEN_LOADED, NULL);
    // A kept screen loses the opacity a fade-out left on it. A shifted position stays until
    // reset_scr puts it right at the next load.
    if (prev && d->del_prev) lv_obj_del(prev);
    else if (prev) lv_obj_remove_local_style_prop(prev, LV_STYLE_OPA, 0);
    d->prev_scr = NULL;
    d->draw_prev_over_act = 0;
    d->scr_to_load = NULL;
    // Drops the local opacity set by a fade-in, so the screen's own styles count again.
    lv_obj_remove_local_style_prop(scr, LV_STYLE_OPA, 0);
    _lv_inv_area(d, NULL);
}

// These are the types where the old screen moves or fades away while the new one stands still
// beneath it.
static bool is_out_anim(lv_scr_load_anim_t t)
{
    return t == LV_SCR_LOAD_ANIM_FADE_OUT || t == LV_SCR_LOAD_ANIM_OUT_LEFT || t == LV_SCR_LOAD_ANIM_OUT_RIGHT ||
           t == LV_SCR_LOAD_ANIM_OUT_TOP || t == LV_SCR_LOAD_ANIM_OUT_BOTTOM;
}

// Undoes what an interrupted or finished animation left: offset and local opacity. The layout is
// updated at once so that the new coordinates hold before anything else is started.
static void reset_scr(lv_obj_t* scr)
{
    lv_obj_set_pos(scr, 0, 0);
    lv_obj_remove_local_style_prop(scr, LV_STYLE_OPA, 0);
    lv_obj_update_layout(scr);
}

void lv_scr_load_anim(lv_obj_t* new_scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay, bool auto_del)
{
    lv_disp_t* d = lv_obj_get_disp(new_scr);
    if (d == NULL) return;
    /* A load still running is finished first. */
    if (d->scr_to_load && d->scr_to_load != new_scr) {
        lv_obj_t* pending = d->scr_to_load;
        // Stopping the animations first keeps scr_anim_start and scr_anim_ready from running later
        // for a load already settled here.
        lv_anim_del(pending, NULL);
        if (d->prev_scr) lv_anim_del(d->prev_scr, NULL);
        // Still in its delay, the pending screen is not active yet and is loaded now; once the
        // animation has begun, it already is act_scr.
        if (d->act_scr != pending) scr_load_internal(pending);
        reset_scr(pending);
        if (d->prev_scr) {
            reset_scr(d->prev_scr);
            if (d->del_prev) lv_obj_del(d->prev_scr);
        }
        d->prev_scr = NULL;
    }
    lv_obj_t* act = d->act_scr;
    // Also covers a repeated request for a screen whose animation has begun: it simply runs on.
    if (act == new_scr) return;
    if (act) {
        lv_anim_del(act, NULL);
        reset_scr(act);
    }
    lv_anim_del(new_scr, NULL);
    reset_scr(new_scr);
    d->scr_to_load = new_scr;
    d->del_prev = auto_del;
    // An outgoing screen must be drawn on top, or the new one would hide it from the first frame.
    d->draw_prev_over_act = is_out_anim(anim_type);

    if ((time == 0 && delay == 0) || anim_type == LV_SCR_LOAD_ANIM_NONE) {
        /* LVGL waits out the delay even without animation; a plain load does it at once. */
        scr_load_internal(new_scr);
        // act was saved before the load, since scr_load_internal has changed act_scr by now.
        if (auto_del && act) lv_obj_del(act);
        return;
    }

    lv_coord_t hor = lv_disp_get_hor_res(d), ver = lv_disp_get_ver_res(d);
    lv_anim_t a_new, a_old;
    // a_new is started for every type, even when the new screen does not move, because its start
    // and ready callbacks make the actual switch. Both animations share time and delay to stay in
    // step.
    lv_anim_init(&a_new);
    lv_anim_set_var(&a_new, new_scr);
    lv_anim_set_start_cb(&a_new, scr_anim_start);
    lv_anim_set_ready_cb(&a_new, scr_anim_ready);
    lv_anim_set_time(&a_new, time);
    lv_anim_set_delay(&a_new, delay);
    lv_anim_set_exec_cb(&a_new, NULL);
    lv_anim_set_path_cb(&a_new, lv_anim_path_linear);
    lv_anim_set_values(&a_new, 0, 0);
    lv_anim_init(&a_old);
    lv_anim_set_var(&a_old, act);
    lv_anim_set_time(&a_old, time);
    lv_anim_set_delay(&a_old, delay);
    lv_anim_set_exec_cb(&a_old, NULL);
    lv_anim_set_path_cb(&a_old, lv_anim_path_linear);
    lv_anim_set_values(&a_old, 0, 0);

    // The direction names where the movement goes. With a width of 320, MOVE_LEFT takes the new
    // screen from x = 320 to 0 and the old one from 0 to -320; OVER_LEFT moves the new one alone,
    // OUT_LEFT the old one alone. TOP and BOTTOM do the same with y and the height.
    switch (anim_type) {
    case LV_SCR_LOAD_ANIM_OVER_LEFT: lv_anim_set_exec_cb(&a_new, set_x_anim); lv_anim_set_values(&a_new, hor, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_RIGHT: lv_anim_set_exec_cb(&a_new, set_x_anim); lv_anim_set_values(&a_new, -hor, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_TOP: lv_anim_set_exec_cb(&a_new, set_y_anim); lv_anim_set_values(&a_new, ver, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_BOTTOM: lv_anim_set_exec_cb(&a_new, set_y_anim); lv_anim_set_values(&a_new, -ver, 0); break;
    case LV_SCR_LOAD_ANIM_MOVE_LEFT:
        lv_anim_set_exec_cb(&a_new, set_x_anim); lv_anim_set_values(&a_new, hor, 0);
        lv_anim_set_exec_cb(&a_old, set_x_anim); lv_anim_set_values(&a_old, 0, -hor);
        break;
    case LV_SCR_LOAD_ANIM_MOVE_RIGHT:
        lv_anim_set_exec_cb(&a_new, set_x_anim); lv_anim_set_values(&a_new, -hor, 0);
        lv_anim_set_exec_cb(&a_old, set_x_anim); lv_anim_set_values(&a_old, 0, hor);
        break;
    case LV_SCR_LOAD_ANIM_MOVE_TOP:
        lv_anim_set_exec_cb(&a_new, set_y_anim); lv_anim_set_values(&a_new, ver, 0);
        lv_anim_set_exec_cb(&a_old, set_y_anim); lv_anim_set_values(&a_old, 0, -ver);
        break;
    case LV_SCR_LOAD_ANIM_MOVE_BOTTOM:
        lv_anim_set_exec_cb(&a_new, set_y_anim); lv_anim_set_values(&a_new, -ver, 0);
        lv_anim_set_exec_cb(&a_old, set_y_anim); lv_anim_set_values(&a_old, 0, ver);
        break;
    case LV_SCR_LOAD_ANIM_FADE_IN: lv_anim_set_exec_cb(&a_new, opa_anim); lv_anim_set_values(&a_new, LV_OPA_TRANSP, LV_OPA_COVER); break;
    case LV_SCR_LOAD_ANIM_FADE_OUT: lv_anim_set_exec_cb(&a_old, opa_anim); lv_anim_set_values(&a_old, LV_OPA_COVER, LV_OPA_TRANSP); break;
    case LV_SCR_LOAD_ANIM_OUT_LEFT: lv_anim_set_exec_cb(&a_old, set_x_anim); lv_anim_set_values(&a_old, 0, -hor); break;
    case LV_SCR_LOAD_ANIM_OUT_RIGHT: lv_anim_set_exec_cb(&a_old, set_x_anim); lv_anim_set_values(&a_old, 0, hor); break;
    case LV_SCR_LOAD_ANIM_OUT_TOP: lv_anim_set_exec_cb(&a_old, set_y_anim); lv_anim_set_values(&a_old, 0, -ver); break;
    case LV_SCR_LOAD_ANIM_OUT_BOTTOM: lv_anim_set_exec_cb(&a_old, set_y_anim); lv_anim_set_values(&a_old, 0, ver); break;
    default: break;
    }
    lv_anim_start(&a_new);
    // Skipped when there is no old screen or when the type leaves it in place.
    if (act && a_old.exec_cb) lv_anim_start(&a_old);
}
