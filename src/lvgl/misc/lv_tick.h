// Millisecond tick of the toolkit. The port advances it (lv_tick_inc) from
// the platform clock; everything that measures time reads it here.
#ifndef LV_TICK_H
#define LV_TICK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
// Milliseconds since prev_tick, correct across the 32-bit wrap.
uint32_t lv_tick_elaps(uint32_t prev_tick);

#ifdef __cplusplus
}
#endif

#endif
