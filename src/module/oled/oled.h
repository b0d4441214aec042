// The touch screen's thread: it owns LVGL, builds the screens once and runs
// the timer handler. Other threads reach the screen only through the entries
// below, which post a one-shot LVGL timer under the LVGL lock.
#ifndef MODULE_OLED_OLED_H
#define MODULE_OLED_OLED_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

typedef enum {
    ANIM_RESET = 0,
    ANIM_SHUTDOWN = 1,
    ANIM_FRESET = 2,
} Anim_Type_e;

extern std::atomic<int> g_oled_init_over; // 1 once every screen is built
extern std::atomic<bool> g_IsPageMeasure; // the measure screen is the working screen

void *OLED_Thread(void *arg);

// Not recursive: code running in the UI thread never takes it.
void LVGLLock(void);
void LVGLUnlock(void);

uint64_t CalulateTimeDiffMs(struct timeval pre, struct timeval now);

// Cross-thread entries: silent unless the unit has the screen and the UI
// thread has built its screens.
void LvTimerCloseChargePage(void);
void LVTimerDeleteWindow(int delay);
void LV_timer_SysCtrl(Anim_Type_e anim_type);
void LV_timer_MsgWindowINS(void);
void LVTimerMsgWindowINSUnavailable(void);
void LVTimerMsgLaserLowReflected(void);
void LVTimerMsgWindowOpenLaser(void);
void LVTimerMsgWindowWaitLaser(void);
void LvTimerBtnGoBack(void);
void LvTimerUpdateGuideScanSucess(void);

// The standard gate of the entries: the screen board with its screens built.
bool OledEntryGate(void);
// Posts cb as a one-shot timer after delay ms under the LVGL lock and wakes
// the UI thread; for entries that passed their gate.
typedef struct _lv_timer_t lv_timer_t;
void OledPostTimer(void (*cb)(lv_timer_t *), uint32_t delay, void *user_data);
// Wakes the UI thread so it looks at its timers again (a timer posted from
// another thread, a stepped clock).
void OledWake(void);

#endif
