#include "lvgl/misc/lv_tick.h"

#include <atomic>

// The port may advance the tick from another thread than the UI thread.
static std::atomic<uint32_t> s_tick{0};

void lv_tick_inc(uint32_t tick_period)
{
    s_tick.fetch_add(tick_period, std::memory_order_relaxed);
}

uint32_t lv_tick_get(void)
{
    return s_tick.load(std::memory_order_relaxed);
}

uint32_t lv_tick_elaps(uint32_t prev_tick)
{
    return lv_tick_get() - prev_tick;
}
