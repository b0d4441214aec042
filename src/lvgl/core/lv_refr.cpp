/*
 * Collects the rectangles of a display that need redrawing and turns them into pixels for the
 * display driver. _lv_inv_area fills disp->inv_areas and resumes the refresh timer; the timer or
 * lv_refr_now then runs refr_disp, which updates layouts, joins overlapping areas, renders the
 * remaining ones in stripes and flushes them. inv_p and inv_area_joined are shared by collecting
 * and drawing, and a pass leaves them cleared for the next. Areas marked while
 * rendering_in_progress is set are dropped, so a change has to be marked before or after drawing,
 * not from a draw event.
 */
#include "../lvgl.h"
#include "lv_refr.h"

#include <string.h>

#include "lv_core_internal.h"

// Set only while refr_disp runs, its monitor_cb call included; NULL otherwise.
static lv_disp_t* s_refreshing;

void _lv_refr_init(void) {}

lv_disp_t* _lv_refr_get_disp_refreshing(void) { return s_refreshing; }

void _lv_inv_area(lv_disp_t* disp, const lv_area_t* area_p)
{
    if (disp == NULL) disp = lv_disp_get_default();
    if (disp == NULL || disp->rendering_in_progress) return;
    lv_area_t scr;
    // Area ends are inclusive, hence the - 1: a width of 320 gives x2 = 319.
    lv_area_set(&scr, 0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1));
    lv_area_t a;
    if (area_p == NULL) {
        // The whole screen covers whatever was listed, so the list starts over.
        disp->inv_p = 0;
        a = scr;
    } else if (!_lv_area_intersect(&a, area_p, &scr)) {
        return;
    }
    // Such a driver gets the full screen even for a one-pixel change.
    if (disp->driver->full_refresh) {
        disp->inv_p = 0;
        a = scr;
    }
    // An area inside a listed one adds nothing, and the timer was already resumed when that one
    // was listed. The reverse case, a listed area inside the new one, is left to join_areas.
    for (uint16_t i = 0; i < disp->inv_p; i++)
        if (_lv_area_is_in(&a, &disp->inv_areas[i], 0)) return;
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = a;
    } else {
        /* Too many pieces: redraw the whole screen. */
        disp->inv_p = 0;
        disp->inv_areas[disp->inv_p++] = scr;
    }
    if (disp->refr_timer) lv_timer_resume(disp->refr_timer);
}

/* Joins overlapping areas when the joined one is smaller than the two apart. */
static void join_areas(lv_disp_t* disp)
{
    memset(disp->inv_area_joined, 0, sizeof(disp->inv_area_joined));
    bool joined_any = true;
    // Area i grows when it absorbs j and may then overlap one it missed before, so passes repeat
    // until one joins nothing.
    while (joined_any) {
        joined_any = false;
        for (uint16_t i = 0; i < disp->inv_p; i++) {
            if (disp->inv_area_joined[i]) continue;
            for (uint16_t j = 0; j < disp->inv_p; j++) {
                if (i == j || disp->inv_area_joined[j]) continue;
                if (!_lv_area_is_on(&disp->inv_areas[i], &disp->inv_areas[j])) continue;
                lv_area_t joined;
                _lv_area_join(&joined, &disp->inv_areas[i], &disp->inv_areas[j]);
                // Two 10x10 areas shifted by 5 columns join to 15x10: 150 is less than 200, so
                // they merge. Shifted by 8 both ways they would need 18x18 = 324 pixels, so they
                // stay apart.
                if (lv_area_get_size(&joined) <
                    lv_area_get_size(&disp->inv_areas[i]) + lv_area_get_size(&disp->inv_areas[j])) {
                    disp->inv_areas[i] = joined;
                    // An absorbed area keeps its slot and is only flagged; refr_disp must skip
                    // flagged slots.
                    disp->inv_area_joined[j] = 1;
                    joined_any = true;
                }
            }
        }
    }
}

// Draws in the order main, children, post, so post drawing lies over the children. clip_area
// points at locals of this call in between, so the caller's pointer must be back in place before
// returning.
void lv_obj_redraw(lv_draw_ctx_t* draw_ctx, lv_obj_t* obj)
{
    const lv_area_t* clip_ori = draw_ctx->clip_area;
    lv_area_t ext = obj->coords;
    lv_coord_t ext_size = _lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&ext, ext_size, ext_size);
    lv_area_t clip_obj;
    if (!_lv_area_intersect(&clip_obj, clip_ori, &ext)) return;

    draw_ctx->clip_area = &clip_obj;
    lv_event_send(obj, LV_EVENT_DRAW_MAIN_BEGIN, draw_ctx);
    lv_event_send(obj, LV_EVENT_DRAW_MAIN, draw_ctx);
    lv_event_send(obj, LV_EVENT_DRAW_MAIN_END, draw_ctx);

    lv_area_t clip_children;
    bool children_visible = true;
    // Children are cut at the object's own coords, without the extra draw size, unless overflow is
    // visible; then the caller's clip applies.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_children = *clip_ori;
    else children_visible = _lv_area_intersect(&clip_children, clip_ori, &obj->coords);
    if (children_visible) {
        draw_ctx->clip_area = &clip_children;
        // Later children are drawn over earlier ones.
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
            lv_obj_t* child = obj->spec_attr->children[i];
            if (lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN)) continue;
            lv_obj_redraw(draw_ctx, child);
        }
    }

    // The children's clip may still be set here; post drawing again gets the object's area with
    // its extra draw size.
    draw_ctx->clip_area = &clip_obj;
    lv_event_send(obj, LV_EVENT_DRAW_POST_BEGIN, draw_ctx);
    lv_event_send(obj, LV_EVENT_DRAW_POST, draw_ctx);
    lv_event_send(obj, LV_EVENT_DRAW_POST_END, draw_ctx);
    draw_ctx->clip_area = clip_ori;
}

static void draw_layers(lv_disp_t* disp, lv_draw_ctx_t* ctx)
{
    /* The display's own background under see-through screens. */
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    bg.bg_color = disp->bg_color;
    bg.bg_opa = disp->bg_opa;
    bg.border_width = 0;
    bg.outline_width = 0;
    lv_draw_rect(ctx, &bg, ctx->buf_area);

    // The order is back to front. Either screen may be NULL, and draw_prev_over_act puts the
    // previous one on top.
    lv_obj_t* first = disp->prev_scr;
    lv_obj_t* second = disp->act_scr;
    if (disp->draw_prev_over_act) {
        first = disp->act_scr;
        second = disp->prev_scr;
    }
    if (first) lv_obj_redraw(ctx, first);
    if (second) lv_obj_redraw(ctx, second);
    if (disp->top_layer) lv_obj_redraw(ctx, disp->top_layer);
    if (disp->sys_layer) lv_obj_redraw(ctx, disp->sys_layer);
}

static void flush(lv_disp_t* disp, const lv_area_t* area, bool last)
{
    lv_disp_drv_t* drv = disp->driver;
    lv_disp_draw_buf_t* buf = drv->draw_buf;
    if (drv->flush_cb == NULL) return;
    // Both fields are set before flush_cb, since the port may finish, and clear flushing, inside
    // that call.
    buf->flushing = 1;
    buf->flushing_last = last;
    drv->flush_cb(drv, area, (lv_color_t*)buf->buf_act);
    /* The port tells when the pixels are out; ours does it before returning. */
    while (buf->flushing) {
        if (drv->wait_cb) drv->wait_cb(drv);
        else break;
    }
    // With a second buffer the next stripe is rendered into the other one; with one buffer buf_act
    // stays the same.
    if (buf->buf2) buf->buf_act = buf->buf_act == buf->buf1 ? buf->buf2 : buf->buf1;
}

/* Renders one area in stripes that fit the draw buffer and flushes each. */
static void refr_area(lv_disp_t* disp, const lv_area_t* area, bool last_area)
{
    lv_disp_drv_t* drv = disp->driver;
    lv_disp_draw_buf_t* buf = drv->draw_buf;
    lv_draw_ctx_t* ctx = drv->draw_ctx;
    int32_t w = lv_area_get_width(area);
    // The buffer size counts pixels: 3200 pixels and an area 320 wide give 10 rows a stripe, so
    // rows 0 to 24 go out as 0-9, 10-19 and 20-24. A buffer shorter than one row draws nothing.
    int32_t max_rows = (int32_t)(buf->size / (uint32_t)w);
    if (max_rows <= 0) return;
    for (int32_t y = area->y1; y <= area->y2; y += max_rows) {
        lv_area_t part = {area->x1, (lv_coord_t)y, area->x2, (lv_coord_t)LV_MIN((int32_t)area->y2, y + max_rows - 1)};
        // Read again for each stripe because flush may have switched buf_act.
        ctx->buf = buf->buf_act;
        ctx->buf_area = &part;
        ctx->clip_area = &part;
        if (drv->render_start_cb) drv->render_start_cb(drv);
        draw_layers(disp, ctx);
        // Only the bottom stripe of the last area carries the last flag.
        flush(disp, &part, last_area && part.y2 == area->y2);
    }
}

static void refr_disp(lv_disp_t* disp)
{
    s_refreshing = disp;
    // Layouts come before inv_p is read and before rendering starts, so areas they invalidate are
    // drawn in this pass instead of being dropped.
    if (disp->act_scr) lv_obj_update_layout(disp->act_scr);
    if (disp->prev_scr) lv_obj_update_layout(disp->prev_scr);
    if (disp->top_layer) lv_obj_update_layout(disp->top_layer);
    if (disp->sys_layer) lv_obj_update_layout(disp->sys_layer);
    if (disp->inv_p == 0 || disp->driver->draw_buf == NULL || disp->driver->draw_ctx == NULL) {
        disp->inv_p = 0;
        s_refreshing = NULL;
        return;
    }
    join_areas(disp);
    // The last area still standing, not the last slot: if the third of three was absorbed, last is
    // 1.
    int last = -1;
    for (uint16_t i = 0; i < disp->inv_p; i++)
        if (!disp->inv_area_joined[i]) last = i;
    disp->rendering_in_progress = 1;
    uint32_t px = 0;
    uint32_t start = lv_tick_get();
    for (uint16_t i = 0; i < disp->inv_p; i++) {
        if (disp->inv_area_joined[i]) continue;
        refr_area(disp, &disp->inv_areas[i], i == last);
        px += lv_area_get_size(&disp->inv_areas[i]);
    }
    // Cleared together with the list before monitor_cb, so an invalidation made in that callback
    // is kept for the next pass.
    disp->rendering_in_progress = 0;
    disp->inv_p = 0;
    memset(disp->inv_area_joined, 0, sizeof(disp->inv_area_joined));
    if (disp->driver->monitor_cb) disp->driver->monitor_cb(disp->driver, lv_tick_elaps(start), px);
    s_refreshing = NULL;
}

// refr_disp empties the list, so inv_p is above 0 here only if something was marked after the
// reset, and then the timer keeps running.
void _lv_disp_refr_timer(lv_timer_t* timer)
{
    lv_disp_t* disp = (lv_disp_t*)timer->user_data;
    refr_disp(disp);
    /* Nothing left to draw: sleep until an invalidation or a layout change wakes the timer. */
    if (disp->inv_p == 0) lv_timer_pause(timer);
}

void lv_refr_now(lv_disp_t* disp)
{
    // Animations are stepped first so that their new values are in the frame drawn below.
    lv_anim_refr_now();
    if (disp) {
        refr_disp(disp);
        return;
    }
    for (uint32_t i = 0; i < _lv_disp_count(); i++) refr_disp(_lv_disp_at(i));
}
