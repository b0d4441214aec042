// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_interrupt.h"

std::atomic<bool> IsDialogShowing{false};
sem_t g_sem_hall;
// The survey thread initialises it at its start; until that thread exists, here.
[[maybe_unused]] static int s_sem_hall_ready = sem_init(&g_sem_hall, 0, 0);

void LvTimerDropDownMenu(void) {}
void LvTimerHallToMeasure(void) {}
