// Stand-ins until their modules exist (a module that builds one removes it
// here): what the key and GPIO interrupt handlers need from the touch screen and
// survey.
#ifndef COMMON_INIT_PENDING_INTERRUPT_H
#define COMMON_INIT_PENDING_INTERRUPT_H

#include <semaphore.h>
#include <stdint.h>

#include <atomic>

#include "common/storage/storage.h" // REC_MODE
#include "module/oled/oled.h"        // g_IsPageMeasure and the screen entries

// Touch screen and survey.
extern std::atomic<bool> IsDialogShowing;
extern sem_t g_sem_hall;
void LvTimerDropDownMenu(void);
void LvTimerHallToMeasure(void);

#endif
