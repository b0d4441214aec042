// Stand-ins until their pages exist (a page that builds one removes it here):
// the screens, builders and refreshes the page framework calls. Each builder
// leaves its screen a plain empty screen; the home screen and the drop-down
// menu register the framework's slide handlers so navigation works.
#ifndef COMMON_INIT_PENDING_UI_H
#define COMMON_INIT_PENDING_UI_H

#include <atomic>

#include "lvgl/lvgl.h"

// Status bar (home screen page).
typedef enum {
    TOP_BAR_MAIN = 0,
    TOP_BAR_BOTTOM = 1,
    TOP_BAR_MEASURE = 2,
    TOP_BAR_MEASURE_SETTING = 3,
    TOP_BAR_MAX = 4,
} TopStatusBarPage_e;
void SetTopBar(TopStatusBarPage_e page);
void SetTopStatusBarPage(TopStatusBarPage_e page);
TopStatusBarPage_e GetTopStatusBarPage(void);

// Survey model.
typedef enum {
    SQL_MODEL_NONE = 0,
    SQL_MODEL_START = 1,
    SQL_MODEL_STOP = 2,
} SqlModelStatus;
extern std::atomic<int> sql_model_flag;

// Screens their own builders create and rebuild.
extern lv_obj_t *g_PageMinusOne;
extern lv_obj_t *g_PageAdvancedSetting;
extern lv_obj_t *g_PageShutdown;
extern lv_timer_t *g_timer_measure;

// Builders, in the order the framework runs them.
void PageCharge(void);
void PageMain(void);
void PageBottom(void);
void PageStaticStorage(void);
void PageDevInfo(void);
void PageLanguage(void);
void PageFreset(void);
void PageWifiBase(void);
void PageMeasure(void);
void PageMeasureCoorLib(void);
void PageEMMCUpdate(void);
void PageGuideSetLanguage(void);
// 0 when tasks exist (g_PageMinusOne built), 1 when there is none (the guide).
int PageMniusOneInitWithTask(void);
void PageMeasureSetting(void);
void PageSetting(void);

// Refreshes and actions of the later pages.
void CloseCharge(void);
void UpdatePage_Bottom(void);
void UpdatePage_DeviceInfo(void);
void DrawSwitchHandle(void);
void ExitPageMeasure(void);
void EventCbExitPageMeasure(lv_event_t *e);

// Start state of a fresh process (tests).
void PendingUiReset(void);

#endif
