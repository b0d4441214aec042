/*
 * Runs animations kept in a linked list of heap copies, all advanced by one timer. lv_anim_start
 * appends a copy, each timer pass adds the elapsed time to it and sends the path's value to
 * exec_cb, and the end of a run leads to a repeat, a playback or removal. Code that edits the list
 * then calls list_changed, which pauses or resumes the timer and tells a running pass that its
 * position may be stale. Callbacks may delete the animation being stepped, so its memory is
 * released only after they return. Animations started before _lv_anim_core_init wait in the list
 * until it creates the timer.
 */
#include "lvgl/misc/lv_anim.h"

#include <stdlib.h>
#include <string.h>

#include "lvgl/misc/lv_tick.h"

#if __has_include("lvgl/lv_conf.h")
#include "lvgl/lv_conf.h"
#endif
#ifndef LV_DISP_DEF_REFR_PERIOD
#define LV_DISP_DEF_REFR_PERIOD 30
#endif

namespace {

lv_anim_t * g_head;
lv_timer_t * g_timer;
uint32_t g_last_run;     // tick of the anim timer's last pass
// Number of the current pass; an animation with the same run_round has had its turn.
uint32_t g_round;
// Cleared before each step; if set afterwards, the pass must not follow the old next pointer.
bool g_list_changed;
lv_anim_t * g_current;       // animation whose callbacks run now
bool g_current_deleted;      // ...deleted by them: freed once they return

void list_changed(void)
{
    g_list_changed = true;
    // Before init there is no timer to steer; init calls this again to catch up.
    if (!g_timer) return;
    if (g_head) {
        // Only a paused timer is restarted. Without a fresh g_last_run the first pass would count
        // the whole pause as elapsed time.
        if (g_timer->paused) {
            // Passes fall on whole periods after the start: known phases.
            g_last_run = lv_tick_get();
            lv_timer_reset(g_timer);
            lv_timer_resume(g_timer);
        }
    } else {
        lv_timer_pause(g_timer);
    }
}

void unlink_anim(lv_anim_t * a)
{
    for (lv_anim_t ** p = &g_head; *p; p = &(*p)->next) {
        if (*p == a) {
            *p = a->next;
            return;
        }
    }
}

// Being unlinked, the animation can't be found by an lv_anim_del from its ready callback, so
// deleted_cb isn't run twice.
void finish(lv_anim_t * a)
{
    // Unlinked first so a ready callback sees the animation as ended.
    unlink_anim(a);
    list_changed();
    if (a->ready_cb) a->ready_cb(a);
    if (a->deleted_cb) a->deleted_cb(a);
    // step and advance still hold this pointer further up the stack, so step does the free.
    if (a == g_current) g_current_deleted = true;
    else free(a);
}

void swap_direction(lv_anim_t * a)
{
    int32_t tmp = a->start_value;
    a->start_value = a->end_value;
    a->end_value = tmp;
}

// End of one direction: repeat, play back, or finish.
void reached_end(lv_anim_t * a)
{
    // Only forward runs use up a repeat; playback belongs to the run before it.
    if (!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    // With repeat_cnt 1 and a playback, the forward end brings the count to 0 but still turns
    // back; the playback's end is the last.
    bool last = a->repeat_cnt == 0 && (a->playback_time == 0 || a->playback_now);
    if (last) {
        finish(a);
        return;
    }
    a->act_time = -(int32_t)a->repeat_delay;
    if (a->playback_time == 0) return;
    if (!a->playback_now) a->act_time = -(int32_t)a->playback_delay;
    a->playback_now = !a->playback_now;
    swap_direction(a);
    // time always holds the current direction's duration, so the forward one comes back from
    // forward_time.
    a->time = a->playback_now ? (int32_t)a->playback_time : a->forward_time;
}

// Moves both ends, keeping the distance: 0 to 100 with the variable at 30 becomes 30 to 130.
void shift_to_current(lv_anim_t * a)
{
    if (!a->get_value_cb) return;
    int32_t shift = a->get_value_cb(a) - a->start_value;
    a->start_value += shift;
    a->end_value += shift;
}

// Advances one animation by elapsed ms; it may finish and be freed.
void advance(lv_anim_t * a, uint32_t elapsed)
{
    a->act_time += (int32_t)elapsed;
    if (a->act_time < 0) return;
    // Stays set across repeats, so start_cb runs once per animation.
    if (!a->start_cb_called) {
        // Its delay is over: the values start from the variable's value now.
        if (!a->early_apply) shift_to_current(a);
        a->start_cb_called = 1;
        if (a->start_cb) a->start_cb(a);
        // The memory is still valid here, but a deleted animation must not reach further
        // callbacks.
        if (g_current_deleted) return;
    }
    if (a->act_time > a->time) a->act_time = a->time;
    int32_t value = a->path_cb ? a->path_cb(a) : a->end_value;
    // An unchanged value is not applied again.
    if (value != a->current_value) {
        a->current_value = value;
        if (a->exec_cb) a->exec_cb(a->var, value);
        if (g_current_deleted) return;
    }
    if (a->act_time >= a->time) reached_end(a);
}

// Its callbacks may delete the animation itself (its object going away).
void step(lv_anim_t * a, uint32_t elapsed)
{
    g_current = a;
    g_current_deleted = false;
    advance(a, elapsed);
    g_current = nullptr;
    if (g_current_deleted) free(a);
}

void anim_timer_cb(lv_timer_t *)
{
    uint32_t elapsed = lv_tick_elaps(g_last_run);
    // Taken before the callbacks, so the time they use counts in the next pass.
    g_last_run = lv_tick_get();
    uint32_t round = ++g_round;
    bool restart = true;
    while (restart) {
        restart = false;
        for (lv_anim_t * a = g_head; a; a = a->next) {
            // After a restart from the head this skips those already advanced, so no one gets the
            // elapsed time twice.
            if (a->run_round == round) continue;
            a->run_round = round;
            g_list_changed = false;
            step(a, elapsed);
            // Callbacks may have deleted a or its successor.
            if (g_list_changed) {
                restart = true;
                break;
            }
        }
    }
}

}  // namespace

void _lv_anim_core_init(void)
{
    if (g_timer) return;
    g_timer = lv_timer_create(anim_timer_cb, LV_DISP_DEF_REFR_PERIOD, nullptr);
    list_changed();
}

void lv_anim_init(lv_anim_t * a)
{
    memset(a, 0, sizeof(*a));
    a->time = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t * lv_anim_start(const lv_anim_t * a)
{
    // Removes the running animation on the same target first, or both would write to it.
    if (a->exec_cb) lv_anim_del(a->var, a->exec_cb);
    lv_anim_t * n = static_cast<lv_anim_t *>(malloc(sizeof(lv_anim_t)));
    if (!n) return nullptr;
    *n = *a;
    // A custom callback has var pointing at the caller's struct, which may be gone later; point it
    // at the copy.
    if (a->var == a) n->var = n;
    n->forward_time = n->time;
    n->playback_now = 0;
    n->start_cb_called = 0;
    // Started from a callback, it counts as done in this pass and first moves in the next.
    n->run_round = g_round;
    n->next = nullptr;
    // If the last pass was 10 ms ago, act_time drops by 10; a pass 20 ms from now adds 30 and
    // leaves 20.
    if (g_timer && !g_timer->paused) {
        // The next pass measures from its last run: start counting from now.
        n->act_time -= (int32_t)lv_tick_elaps(g_last_run);
    }
    // Shows the start value at once, even while a delay is still running.
    if (n->early_apply) {
        shift_to_current(n);
        n->current_value = n->start_value;
        if (n->exec_cb) n->exec_cb(n->var, n->start_value);
    }
    // Appended: running ones keep their order.
    lv_anim_t ** p = &g_head;
    while (*p) p = &(*p)->next;
    *p = n;
    list_changed();
    return n;
}

uint32_t lv_anim_get_playtime(lv_anim_t * a)
{
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t once = (uint32_t)a->time + a->playback_delay + a->playback_time;
    // Repeat delays fall between runs only: time 500, playback 200, two runs and repeat delay 100
    // give 2 * 700 + 100 = 1500.
    return lv_anim_get_delay(a) + once * a->repeat_cnt + a->repeat_delay * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
}

bool lv_anim_del(void * var, lv_anim_exec_xcb_t exec_cb)
{
    bool deleted = false;
    lv_anim_t ** p = &g_head;
    while (*p) {
        lv_anim_t * a = *p;
        // A null var or exec_cb matches every animation's.
        if ((a->var == var || var == nullptr) && (a->exec_cb == exec_cb || exec_cb == nullptr)) {
            *p = a->next;
            if (a->deleted_cb) a->deleted_cb(a);
            if (a == g_current) g_current_deleted = true;
            else free(a);
            deleted = true;
        } else {
            p = &a->next;
        }
    }
    if (deleted) list_changed();
    return deleted;
}

void lv_anim_del_all(void)
{
    lv_anim_del(nullptr, nullptr);
}

lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb)
{
    for (lv_anim_t * a = g_head; a; a = a->next) {
        // Unlike in lv_anim_del, a null var is compared as it is and matches only a null var.
        if (a->var == var && (a->exec_cb == exec_cb || exec_cb == nullptr)) return a;
    }
    return nullptr;
}

lv_timer_t * lv_anim_get_timer(void)
{
    return g_timer;
}

uint16_t lv_anim_count_running(void)
{
    uint16_t n = 0;
    for (lv_anim_t * a = g_head; a; a = a->next) n++;
    return n;
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end)
{
    uint32_t d = (uint32_t)(end > start ? end - start : start - end);
    // 200 units at 100 per second take 2000 ms. Speed 0 or a tiny distance gives 1, never 0.
    uint32_t time = speed ? (uint32_t)((uint64_t)d * 1000 / speed) : 0;
    return time ? time : 1;
}

void lv_anim_refr_now(void)
{
    anim_timer_cb(g_timer);
}

namespace {

// Progress 0..1024 of the current direction.
int32_t progress(const lv_anim_t * a)
{
    // No duration means already at the end, and avoids the division by zero.
    if (a->time <= 0) return 1024;
    int32_t t = a->act_time < 0 ? 0 : (a->act_time > a->time ? a->time : a->act_time);
    return (int32_t)((int64_t)t * 1024 / a->time);
}

int32_t between(const lv_anim_t * a, int32_t p)
{
    // 64-bit, since a wide range times 1024 overflows 32 bits.
    return a->start_value + (int32_t)(((int64_t)a->end_value - a->start_value) * p / 1024);
}

}  // namespace

int32_t lv_anim_path_linear(const lv_anim_t * a)
{
    if (a->time <= 0 || a->act_time >= a->time) return a->end_value;
    int32_t t = a->act_time < 0 ? 0 : a->act_time;
    return a->start_value + (int32_t)(((int64_t)a->end_value - a->start_value) * t / a->time);
}

// Cubic: halfway p is 512, the cube gives 128, and 0 to 100 stands at 12.
int32_t lv_anim_path_ease_in(const lv_anim_t * a)
{
    int64_t p = progress(a);
    return between(a, (int32_t)(p * p * p / (1024 * 1024)));
}

// The ease-in curve mirrored: halfway gives 896, so 0 to 100 stands at 87.
int32_t lv_anim_path_ease_out(const lv_anim_t * a)
{
    int64_t q = 1024 - progress(a);
    return between(a, (int32_t)(1024 - q * q * q / (1024 * 1024)));
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t * a)
{
    int64_t p = progress(a);
    // Both halves meet at 512, so there is no jump in the middle.
    if (p < 512) return between(a, (int32_t)(4 * p * p * p / (1024 * 1024)));
    int64_t q = 1024 - p;
    return between(a, (int32_t)(1024 - 4 * q * q * q / (1024 * 1024)));
}

// Holds the start value for the whole duration, then jumps.
int32_t lv_anim_path_step(const lv_anim_t * a)
{
    return a->act_time >= a->time ? a->end_value : a->start_value;
}
