// Calls deferred to the next lv_timer_handler pass. A caller that frees what
// user_data points to before the call runs cancels it (lv_async_call_cancel),
// or the callback checks the object first (lv_obj_is_valid).
#ifndef LV_ASYNC_H
#define LV_ASYNC_H

#include "lvgl/misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_async_cb_t)(void *);

lv_res_t lv_async_call(lv_async_cb_t async_xcb, void * user_data);
// Cancels every pending call of async_xcb with user_data. LV_RES_INV: none was pending.
lv_res_t lv_async_call_cancel(lv_async_cb_t async_xcb, void * user_data);

#ifdef __cplusplus
}
#endif

#endif
