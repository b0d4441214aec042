#include "lvgl/misc/lv_timer.h"

#include <stdlib.h>

#include "lvgl/misc/lv_tick.h"

namespace {

lv_timer_t * g_head;
bool g_enabled = true;
bool g_running;                // inside lv_timer_handler
bool g_list_changed;           // a timer was created or deleted during a callback
lv_timer_t * g_current;        // timer whose callback runs now
bool g_current_deleted;        // ...and it deleted itself: free it after the callback
uint32_t g_round;              // handler pass counter

void unlink_timer(lv_timer_t * timer)
{
    for (lv_timer_t ** p = &g_head; *p; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            return;
        }
    }
}

bool is_listed(const lv_timer_t * timer)
{
    for (lv_timer_t * t = g_head; t; t = t->next) {
        if (t == timer) return true;
    }
    return false;
}

// Runs the timer when due. Returns true when it ran.
bool timer_exec(lv_timer_t * timer)
{
    if (timer->paused) return false;
    if (lv_tick_elaps(timer->last_run) < timer->period) return false;
    if (timer->repeat_count == 0) {
        lv_timer_del(timer);
        return true;
    }
    timer->last_run = lv_tick_get();
    if (timer->repeat_count > 0) timer->repeat_count--;
    g_current = timer;
    g_current_deleted = false;
    if (timer->timer_cb) timer->timer_cb(timer);
    g_current = nullptr;
    if (g_current_deleted) {
        free(timer);
        return true;
    }
    if (timer->repeat_count == 0) lv_timer_del(timer);
    return true;
}

uint32_t time_until_next(void)
{
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t * t = g_head; t; t = t->next) {
        if (t->paused) continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        uint32_t remain = elapsed >= t->period ? 0 : t->period - elapsed;
        if (remain < next) next = remain;
    }
    return next;
}

}  // namespace

void _lv_timer_core_init(void)
{
    g_enabled = true;
}

uint32_t lv_timer_handler(void)
{
    // A callback that calls the handler again must not run timers twice.
    if (g_running || !g_enabled) return 1;
    g_running = true;
    uint32_t round = ++g_round;
    bool restart = true;
    while (restart) {
        restart = false;
        for (lv_timer_t * t = g_head; t; t = t->next) {
            // Created during this pass, or already looked at before a restart.
            if (t->run_round == round) continue;
            t->run_round = round;
            g_list_changed = false;
            bool ran = timer_exec(t);
            // The list may have lost t or its successor: walk it again.
            if (ran && g_list_changed) {
                restart = true;
                break;
            }
        }
    }
    uint32_t next = time_until_next();
    g_running = false;
    return next;
}

lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data)
{
    lv_timer_t * t = static_cast<lv_timer_t *>(calloc(1, sizeof(lv_timer_t)));
    if (!t) return nullptr;
    t->period = period;
    t->timer_cb = timer_xcb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->last_run = lv_tick_get();
    // A timer created inside a callback waits for the next pass.
    t->run_round = g_round;
    t->next = g_head;
    g_head = t;
    g_list_changed = true;
    return t;
}

void lv_timer_del(lv_timer_t * timer)
{
    if (!timer || !is_listed(timer)) return;
    unlink_timer(timer);
    g_list_changed = true;
    if (timer == g_current) {
        g_current_deleted = true;
        return;
    }
    free(timer);
}

void lv_timer_pause(lv_timer_t * timer)
{
    timer->paused = 1;
}

void lv_timer_resume(lv_timer_t * timer)
{
    timer->paused = 0;
}

void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb)
{
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t * timer, uint32_t period)
{
    timer->period = period;
}

void lv_timer_ready(lv_timer_t * timer)
{
    timer->last_run = lv_tick_get() - timer->period - 1;
}

void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count)
{
    timer->repeat_count = repeat_count;
}

void lv_timer_reset(lv_timer_t * timer)
{
    timer->last_run = lv_tick_get();
}

void lv_timer_enable(bool en)
{
    g_enabled = en;
}

lv_timer_t * lv_timer_get_next(lv_timer_t * timer)
{
    return timer ? timer->next : g_head;
}
