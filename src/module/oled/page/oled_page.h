// The page framework: the screens, created once; the touch and slide rules
// that move between them; back navigation; the modal windows on the top
// layer; and the small widget builders every page shares. UI thread only,
// with the LVGL lock held.
#ifndef MODULE_OLED_PAGE_OLED_PAGE_H
#define MODULE_OLED_PAGE_OLED_PAGE_H

#include <stdint.h>

#include "lvgl/lvgl.h"
#include "module/oled/oled_config.h"

extern lv_obj_t *g_PageCharge;
extern lv_obj_t *g_PageMain;
extern lv_obj_t *g_PageDevInfo;
extern lv_obj_t *g_PageStaticStorage;
extern lv_obj_t *g_PageWifiBase;
extern lv_obj_t *g_PageFreset;
extern lv_obj_t *g_PageLanguage;
extern lv_obj_t *g_PageBottom;
extern lv_obj_t *g_PageMeasure;
extern lv_obj_t *g_PageMeasureCoorLib;
extern lv_obj_t *g_PageUpdate;
extern lv_obj_t *g_PageGuide;
extern lv_obj_t *g_PageGuideLanguage;
extern lv_obj_t *g_PageMeasureSetting;
extern lv_obj_t *g_PageSetting;

// The press and release points of the current touch.
extern lv_point_t point_press;
extern lv_point_t point_release;

#define WINDOW_WIDTH 250
#define WINDOW_HEIGHT 200
extern lv_timer_t *timer_win;

typedef enum {
    POPUP_FUNC_CLOSE = 0,
    POPUP_FUNC_RETURN_HOME = 1,
    POPUP_FUNC_EXIT_MEASURE = 2,
    POPUP_FUNC_MAX = 3,
} PopupFunc_e;
extern const lv_event_cb_t g_PopupFuncList[POPUP_FUNC_MAX];

// Creates the screens and runs their builders.
void InitPage(void);

// ---- builders ---------------------------------------------------------------

lv_obj_t *SetTitle(lv_obj_t *obj_page, const char *str_title, uint32_t color);
lv_obj_t *CreateLabel(lv_obj_t *Parent, FontSize font_size, uint32_t color);
lv_obj_t *CreateImgBtn(lv_obj_t *Parent, const char *filepath, lv_event_cb_t EventFunc);
lv_obj_t *LvCreateObj(lv_obj_t *parent, int size_x, int size_y, uint32_t bg_color);

// ---- touches and slides -------------------------------------------------------

// Less than 20 px between press and release in each axis.
bool LvIsTap(lv_point_t press, lv_point_t release);
// LV_DIR_LEFT/RIGHT/TOP/BOTTOM, or 0 (LV_DIR_NONE) for no slide.
int LvGetMySlideDir(lv_point_t press, lv_point_t release);
// Keeps the press point on PRESSED and the release point on RELEASED; true
// on RELEASED.
bool LvTouchPoints(lv_event_t *e);

void EventCbMainSlide(lv_event_t *e);
void EventCbSlideBack(lv_event_t *e);
void EventCbSlideBack2(lv_event_t *e);
void EventCbSlideLeftToMain(lv_event_t *e);
void EventCbSlideLeftBack(lv_event_t *e);
void EventCbSlideLeftBackToDevinfo(lv_event_t *e);
void EventCbBtnResetFunc(lv_event_t *e);

// ---- modal windows --------------------------------------------------------------

void CreatePopupWindow(PopupMsgInfo_e msg_index);
void CreatePopupWindowFunc(PopupMsgInfo_e msg_index, PopupFunc_e popup_func_id);
void CreatePopupWindowAndreturn(PopupMsgInfo_e msg_index);
void CreateMsgWindow_MinueOne(int status);
void WindowLoadingDevinfo(void);
void TimerCreateDevinfo(void);
void WindowSetUpSuccess(void);
void CreateTimerCbClearWindow(void);
void WindowClearTopLayer(void);
// Deletes every window of the top layer and the layer's own styles.
void ClearTopLayerWindows(void);
// A black full-screen object on the top layer at opacity opa, no border,
// not scrollable, that swallows the touches to the screen below; a close
// still pending for it is cancelled when it is deleted.
lv_obj_t *CreateTopLayerMask(lv_opa_t opa);

void EventCbCloseWindow(lv_event_t *e);
void close_popup_msg_cb(lv_event_t *e);
void EventCbCloseWindowAndReturn(lv_event_t *e);
void DeleteAsyncCall(void *obj);

// Back one screen (the back key's timer).
void TimerCbBtnGoBack(lv_timer_t *timer);

// Start state of a fresh process (tests); LVGL objects are not touched.
void OledPageReset(void);

#endif
