// Stand-ins until their modules exist (see pending_interrupt.h); weak so the
// real ones replace them.
#include "common/init/pending_interrupt.h"

__attribute__((weak)) void MagnetDataReadyInterruptHandle(const char *) {}

__attribute__((weak)) std::atomic<bool> IsDialogShowing{false};
__attribute__((weak)) std::atomic<bool> g_IsPageMeasure{false};
__attribute__((weak)) std::atomic<bool> IfSqlOpened{false};
__attribute__((weak)) sem_t g_sem_hall;
// The survey thread initialises it at its start; until that thread exists, here.
[[maybe_unused]] static int s_sem_hall_ready = sem_init(&g_sem_hall, 0, 0);

__attribute__((weak)) void LvTimerBtnGoBack(void) {}
__attribute__((weak)) void LvTimerDropDownMenu(void) {}
__attribute__((weak)) void LvTimerHallToMeasure(void) {}
__attribute__((weak)) void LVTimerDeleteWindow(int) {}
