// Timers run by lv_timer_handler() in the UI thread. lv_timer_handler
// returns the milliseconds until the next timer is due so the UI thread can
// sleep that long (LV_NO_TIMER_READY: no timer is active).
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

struct _lv_timer_t;
typedef void (*lv_timer_cb_t)(struct _lv_timer_t *);

typedef struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void * user_data;
    int32_t repeat_count;  // -1: forever; the timer deletes itself when it reaches 0
    uint32_t paused : 1;
    // Internal: list link and the handler pass that last looked at it.
    struct _lv_timer_t * next;
    uint32_t run_round;
} lv_timer_t;

void _lv_timer_core_init(void);

uint32_t lv_timer_handler(void);

lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data);
// Safe inside the timer's own callback and inside other timers' callbacks.
void lv_timer_del(lv_timer_t * timer);
void lv_timer_pause(lv_timer_t * timer);
void lv_timer_resume(lv_timer_t * timer);
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t * timer, uint32_t period);
// Due at the next handler pass.
void lv_timer_ready(lv_timer_t * timer);
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count);
// Restart the period from now.
void lv_timer_reset(lv_timer_t * timer);
void lv_timer_enable(bool en);
// Iterate all timers: pass NULL for the first.
lv_timer_t * lv_timer_get_next(lv_timer_t * timer);

#ifdef __cplusplus
}
#endif

#endif
