/*
 * Defers a callback by packing it with its argument into a heap record carried by a one-shot timer
 * of period 0. The timer's user_data owns the record until the callback fires or a cancel matches
 * it, and both paths free record and timer together. Cancelling walks the timer list and
 * recognises deferred calls by their shared timer callback.
 */
#include "lvgl/misc/lv_async.h"

#include <stdlib.h>

#include "lvgl/misc/lv_timer.h"

namespace {

struct AsyncInfo {
    lv_async_cb_t cb;
    void * user_data;
};

void async_timer_cb(lv_timer_t * timer)
{
    // Copied and freed first: the callback may delete objects or queue calls.
    AsyncInfo info = *static_cast<AsyncInfo *>(timer->user_data);
    free(timer->user_data);
    timer->user_data = nullptr;
    lv_timer_del(timer);
    info.cb(info.user_data);
}

}  // namespace

lv_res_t lv_async_call(lv_async_cb_t async_xcb, void * user_data)
{
    if (!async_xcb) return LV_RES_INV;
    AsyncInfo * info = static_cast<AsyncInfo *>(malloc(sizeof(AsyncInfo)));
    if (!info) return LV_RES_INV;
    info->cb = async_xcb;
    info->user_data = user_data;
    lv_timer_t * timer = lv_timer_create(async_timer_cb, 0, info);
    if (!timer) {
        // No timer took the record over, so it is still ours to free.
        free(info);
        return LV_RES_INV;
    }
    lv_timer_set_repeat_count(timer, 1);
    return LV_RES_OK;
}

lv_res_t lv_async_call_cancel(lv_async_cb_t async_xcb, void * user_data)
{
    lv_res_t res = LV_RES_INV;
    lv_timer_t * t = lv_timer_get_next(nullptr);
    while (t) {
        // Fetched before t may be deleted below.
        lv_timer_t * next = lv_timer_get_next(t);
        AsyncInfo * info = static_cast<AsyncInfo *>(t->user_data);
        // The timer_cb test comes first: for other timers user_data is not an AsyncInfo and must
        // not be read as one.
        if (t->timer_cb == async_timer_cb && info && info->cb == async_xcb && info->user_data == user_data) {
            free(info);
            lv_timer_del(t);
            res = LV_RES_OK;
        }
        t = next;
    }
    return res;
}
