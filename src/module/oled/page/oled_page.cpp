#include "module/oled/page/oled_page.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/connect/connect.h"
#include "common/init/pending_interrupt.h"
#include "common/init/pending_ui.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"

lv_obj_t *g_PageCharge;
lv_obj_t *g_PageMain;
lv_obj_t *g_PageDevInfo;
lv_obj_t *g_PageStaticStorage;
lv_obj_t *g_PageWifiBase;
lv_obj_t *g_PageFreset;
lv_obj_t *g_PageLanguage;
lv_obj_t *g_PageBottom;
lv_obj_t *g_PageMeasure;
lv_obj_t *g_PageMeasureCoorLib;
lv_obj_t *g_PageUpdate;
lv_obj_t *g_PageGuide;
lv_obj_t *g_PageGuideLanguage;
lv_obj_t *g_PageMeasureSetting;
lv_obj_t *g_PageSetting;

lv_point_t point_press;
lv_point_t point_release;
lv_timer_t *timer_win;
static lv_obj_t *obj_static;      // the device-information loading window
static int devinfo_short_ticks;   // ticks without a GNSS version
static lv_timer_t *result_timer;  // the result box's close timer
static lv_obj_t *result_mask;     // ... and the mask it deletes
static bool result_home;          // ... and whether it returns home
static lv_timer_t *reset_timer;   // the reset action's wait for the mailbox

const lv_event_cb_t g_PopupFuncList[POPUP_FUNC_MAX] = {
    EventCbCloseWindow,
    EventCbCloseWindowAndReturn,
    EventCbExitPageMeasure,
};

#define SCREEN_MOVE_MS 100
#define TAP_LIMIT 20
#define SLIDE_MIN 50
#define SLIDE_CROSS_MAX 120
#define TOP_BAND_Y 40
#define BOTTOM_BAND_Y 300
#define RIGHT_BAND_X 220
#define RESULT_BOX_MS 500
#define DEVINFO_POLL_MS 100
#define DEVINFO_SHORT_TICKS 11
#define RESET_POLL_MS 10

// ---- screens ----------------------------------------------------------------

typedef struct {
    lv_obj_t **screen;
} ScreenRow;

// Creation order of the screens.
static const ScreenRow SCREENS[] = {
    {&g_PageCharge},       {&g_PageMain},        {&g_PageDevInfo},       {&g_PageStaticStorage},
    {&g_PageWifiBase},     {&g_PageFreset},      {&g_PageLanguage},      {&g_PageBottom},
    {&g_PageMeasure},      {&g_PageMeasureCoorLib}, {&g_PageUpdate},     {&g_PageGuide},
    {&g_PageGuideLanguage}, {&g_PageMeasureSetting}, {&g_PageSetting},
};

void InitPage(void)
{
    for (const ScreenRow &row : SCREENS)
        *row.screen = lv_obj_create(NULL);
    PageCharge();
    PageMain();
    PageBottom();
    PageStaticStorage();
    PageDevInfo();
    PageLanguage();
    PageFreset();
    PageWifiBase();
    PageMeasure();
    PageMeasureCoorLib();
    PageEMMCUpdate();
    PageGuideSetLanguage();
    PageMniusOneInitWithTask();
    PageMeasureSetting();
    PageSetting();
}

static void LoadScreen(lv_obj_t *screen, lv_scr_load_anim_t anim)
{
    lv_scr_load_anim(screen, anim, SCREEN_MOVE_MS, 0, false);
}

// Home unless it is already in front.
static void LoadHome(lv_scr_load_anim_t anim)
{
    if (lv_scr_act() != g_PageMain)
        LoadScreen(g_PageMain, anim);
}

// ---- builders ---------------------------------------------------------------

static void AddFont(lv_obj_t *obj, FontSize font_size)
{
    lv_obj_add_style(obj, &g_Fonts[font_size].style, 0);
}

lv_obj_t *SetTitle(lv_obj_t *obj_page, const char *str_title, uint32_t color)
{
    lv_obj_t *label = lv_label_create(obj_page);
    AddFont(label, FONT_SIZE_BB_35);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_label_set_text(label, str_title);
    lv_obj_align(label, LV_ALIGN_TOP_MID, 0, 16);
    return label;
}

lv_obj_t *CreateLabel(lv_obj_t *Parent, FontSize font_size, uint32_t color)
{
    lv_obj_t *label = lv_label_create(Parent);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL);
    AddFont(label, font_size);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    return label;
}

lv_obj_t *CreateImgBtn(lv_obj_t *Parent, const char *filepath, lv_event_cb_t EventFunc)
{
    lv_obj_t *btn = lv_imgbtn_create(Parent);
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, NULL, filepath, NULL);
    lv_obj_set_size(btn, 150, 150);
    lv_obj_center(btn);
    lv_obj_add_flag(btn, LV_OBJ_FLAG_SNAPPABLE);
    lv_obj_add_event_cb(btn, EventFunc, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(btn, EventFunc, LV_EVENT_RELEASED, NULL);
    return btn;
}

lv_obj_t *LvCreateObj(lv_obj_t *parent, int size_x, int size_y, uint32_t bg_color)
{
    lv_obj_t *obj = lv_obj_create(parent);
    lv_obj_set_size(obj, size_x, size_y);
    lv_obj_set_style_bg_color(obj, lv_color_hex(bg_color), 0);
    return obj;
}

// ---- touches and slides -------------------------------------------------------

bool LvIsTap(lv_point_t press, lv_point_t release)
{
    int dx = release.x - press.x;
    int dy = release.y - press.y;
    return dx > -TAP_LIMIT && dx < TAP_LIMIT && dy > -TAP_LIMIT && dy < TAP_LIMIT;
}

static bool IsSlideHorizontal(int dx, int dy)
{
    return abs(dx) > SLIDE_MIN && abs(dy) < SLIDE_CROSS_MAX;
}

static bool IsSlideVertical(int dx, int dy)
{
    return abs(dy) > SLIDE_MIN && abs(dx) < SLIDE_CROSS_MAX;
}

int LvGetMySlideDir(lv_point_t press, lv_point_t release)
{
    int dx = release.x - press.x;
    int dy = release.y - press.y;
    printf("press %d, %d\r\n", press.x, press.y);
    printf("relea %d, %d\r\n", release.x, release.y);
    printf("dx:%d, dy:%d\r\n", dx, dy);
    if (IsSlideVertical(dx, dy))
        return dy > 0 ? LV_DIR_BOTTOM : LV_DIR_TOP;
    if (IsSlideHorizontal(dx, dy))
        return dx < 0 ? LV_DIR_LEFT : LV_DIR_RIGHT;
    return 0;
}

bool LvTouchPoints(lv_event_t *e)
{
    lv_indev_t *indev = lv_indev_get_act();
    if (indev == NULL)
        return false;
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED) {
        lv_indev_get_point(indev, &point_press);
        return false;
    }
    if (code == LV_EVENT_RELEASED) {
        lv_indev_get_point(indev, &point_release);
        return true;
    }
    return false;
}

void EventCbMainSlide(lv_event_t *e)
{
    if (!LvTouchPoints(e))
        return;
    int dx = point_release.x - point_press.x;
    int dy = point_release.y - point_press.y;
    if (IsSlideHorizontal(dx, dy) && dx < 0) {
        // The measure screen is for tool mode; in normal mode the touch ends here.
        if (GetReceiverModeType() != RECEIVER_TOOL_MODE)
            return;
        g_PrePage = g_PageMain;
        if (g_timer_measure != NULL)
            lv_timer_resume(g_timer_measure);
        sql_model_flag = SQL_MODEL_START;
        SetTopBar(TOP_BAR_MEASURE);
        DrawSwitchHandle();
        LoadScreen(g_PageMeasure, LV_SCR_LOAD_ANIM_MOVE_LEFT);
        g_IsPageMeasure = true;
    } else if (IsSlideHorizontal(dx, dy) && dx > 0) {
        g_PrePage = g_PageMain;
        if (PageMniusOneInitWithTask() == 0)
            LoadScreen(g_PageMinusOne, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
        else
            LoadScreen(g_PageGuide, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
    } else if (IsSlideVertical(dx, dy) && dy > 0 && point_press.y < TOP_BAND_Y) {
        g_PrePage = g_PageMain;
        SetTopBar(TOP_BAR_BOTTOM);
        UpdatePage_Bottom();
        LoadScreen(g_PageBottom, LV_SCR_LOAD_ANIM_MOVE_BOTTOM);
    }
}

static lv_dir_t GestureDir(void)
{
    lv_indev_t *indev = lv_indev_get_act();
    return indev != NULL ? lv_indev_get_gesture_dir(indev) : (lv_dir_t)LV_DIR_NONE;
}

void EventCbSlideBack(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_GESTURE || GestureDir() != LV_DIR_TOP)
        return;
    if (lv_event_get_target(e) == g_PageMain)
        return;
    SetTopBar(TOP_BAR_MAIN);
    LoadScreen(g_PageMain, LV_SCR_LOAD_ANIM_MOVE_TOP);
}

// A released touch that slid vertically from a press in the bottom band, or
// horizontally from one in the right band, on a screen other than home.
static bool SlideFromBand(lv_event_t *e, bool vertical)
{
    if (!LvTouchPoints(e))
        return false;
    int dx = point_release.x - point_press.x;
    int dy = point_release.y - point_press.y;
    bool slid = vertical ? IsSlideVertical(dx, dy) : IsSlideHorizontal(dx, dy);
    bool in_band = vertical ? point_press.y > BOTTOM_BAND_Y : point_press.x > RIGHT_BAND_X;
    if (slid && vertical && in_band)
        printf(" bottom slide %d\r\n", dy);
    return slid && in_band && lv_event_get_target(e) != g_PageMain;
}

void EventCbSlideBack2(lv_event_t *e)
{
    if (!SlideFromBand(e, true))
        return;
    SetTopBar(TOP_BAR_MAIN);
    LoadScreen(g_PageMain, LV_SCR_LOAD_ANIM_MOVE_TOP);
}

void EventCbSlideLeftToMain(lv_event_t *e)
{
    if (SlideFromBand(e, false))
        LoadScreen(g_PageMain, LV_SCR_LOAD_ANIM_MOVE_LEFT);
}

void EventCbSlideLeftBack(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_GESTURE || GestureDir() != LV_DIR_RIGHT)
        return;
    if (lv_event_get_target(e) == g_PageBottom)
        return;
    g_PrePage = g_PageMain;
    LoadScreen(g_PageBottom, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
}

void EventCbSlideLeftBackToDevinfo(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_GESTURE || GestureDir() != LV_DIR_RIGHT)
        return;
    printf(" top slide \r");
    if (lv_event_get_target(e) == g_PageDevInfo)
        return;
    g_PrePage = g_PageBottom;
    LoadScreen(g_PageDevInfo, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
}

// ---- modal windows --------------------------------------------------------------

// A close posted for a mask whose deletion another path did first must not
// reach the freed object (nor a new one at the same address): the mask's
// own deletion cancels the call. The user data marks a posted close.
static void *const MASK_CLOSING = (void *)1;

static void EventCbMaskDeleted(lv_event_t *e)
{
    lv_obj_t *mask = lv_event_get_target(e);
    if (lv_obj_get_user_data(mask) == MASK_CLOSING)
        lv_async_call_cancel(DeleteAsyncCall, mask);
    if (mask == result_mask) {
        lv_timer_del(result_timer);
        result_timer = NULL;
        result_mask = NULL;
    }
    if (mask == obj_static)
        obj_static = NULL;
}

void DeleteAsyncCall(void *obj)
{
    lv_obj_t *o = (lv_obj_t *)obj;
    if (lv_obj_is_valid(o))
        lv_obj_del(o);
}

static void CloseMaskLater(lv_obj_t *mask)
{
    if (mask == NULL || !lv_obj_is_valid(mask) || lv_obj_get_user_data(mask) == MASK_CLOSING)
        return;
    lv_obj_set_user_data(mask, MASK_CLOSING);
    lv_async_call(DeleteAsyncCall, mask);
}

lv_obj_t *CreateTopLayerMask(lv_opa_t opa)
{
    lv_obj_t *mask = lv_obj_create(lv_layer_top());
    lv_obj_set_size(mask, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(mask, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(mask, opa, 0);
    lv_obj_set_style_border_width(mask, 0, 0);
    lv_obj_set_scrollbar_mode(mask, LV_SCROLLBAR_MODE_OFF);
    lv_obj_clear_flag(mask, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(mask, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(mask, EventCbMaskDeleted, LV_EVENT_DELETE, NULL);
    return mask;
}

// The 50 % mask of every modal window.
static lv_obj_t *CreateWindowMask(void)
{
    return CreateTopLayerMask(0x7F);
}

static lv_obj_t *CreateWindowBox(lv_obj_t *mask, int w, int h)
{
    lv_obj_t *box = LvCreateObj(mask, w, h, 0xFFFFFF);
    lv_obj_center(box);
    lv_obj_set_style_radius(box, 10, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    return box;
}

static lv_obj_t *CreateTextLabel(lv_obj_t *parent, FontSize font, uint32_t color, const char *text)
{
    lv_obj_t *label = lv_label_create(parent);
    AddFont(label, font);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_label_set_text(label, text);
    return label;
}

static lv_obj_t *CreateWindowButton(lv_obj_t *box, int w, int h, uint32_t color, lv_align_t align,
                                    const char *caption, lv_event_cb_t cb, lv_obj_t *mask)
{
    lv_obj_t *btn = lv_btn_create(box);
    lv_obj_set_size(btn, w, h);
    lv_obj_set_style_bg_color(btn, lv_color_hex(color), 0);
    lv_obj_align(btn, align, 0, 0);
    lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, mask);
    lv_obj_center(CreateTextLabel(btn, FONT_SIZE_30, 0x000000, caption));
    return btn;
}

static void ClearTopLayer(void)
{
    lv_obj_clean(lv_layer_top());
}

static void CreatePopupWindowWith(PopupMsgInfo_e msg_index, lv_event_cb_t close_cb)
{
    IsDialogShowing = true;
    ClearTopLayer();
    lv_obj_t *mask = CreateWindowMask();
    lv_obj_t *box = CreateWindowBox(mask, 300, 200);
    lv_obj_t *text = CreateTextLabel(box, FONT_SIZE_40, 0x000000, p_MsgInfo[msg_index]);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 10);
    CreateWindowButton(box, 200, 60, 0x808080, LV_ALIGN_BOTTOM_MID, p_ResetMsgInfo[0], close_cb, mask);
}

void CreatePopupWindow(PopupMsgInfo_e msg_index)
{
    CreatePopupWindowWith(msg_index, EventCbCloseWindow);
}

void CreatePopupWindowFunc(PopupMsgInfo_e msg_index, PopupFunc_e popup_func_id)
{
    lv_event_cb_t cb = (popup_func_id >= 0 && popup_func_id < POPUP_FUNC_MAX) ? g_PopupFuncList[popup_func_id]
                                                                              : EventCbCloseWindow;
    CreatePopupWindowWith(msg_index, cb);
}

void CreatePopupWindowAndreturn(PopupMsgInfo_e msg_index)
{
    CreatePopupWindowWith(msg_index, EventCbCloseWindowAndReturn);
}

void EventCbCloseWindow(lv_event_t *e)
{
    IsDialogShowing = false;
    CloseMaskLater((lv_obj_t *)lv_event_get_user_data(e));
}

void close_popup_msg_cb(lv_event_t *e)
{
    EventCbCloseWindow(e);
}

void EventCbCloseWindowAndReturn(lv_event_t *e)
{
    IsDialogShowing = false;
    SetTopBar(TOP_BAR_MAIN);
    LoadHome(LV_SCR_LOAD_ANIM_MOVE_LEFT);
    CloseMaskLater((lv_obj_t *)lv_event_get_user_data(e));
}

static void TimerCbResultBox(lv_timer_t *timer)
{
    lv_obj_t *mask = result_mask;
    bool home = result_home;
    // Forgotten first: the mask's deletion must not delete this timer again.
    result_timer = NULL;
    result_mask = NULL;
    if (mask != NULL && lv_obj_is_valid(mask))
        lv_obj_del(mask);
    IsDialogShowing = false;
    if (home)
        LoadHome(LV_SCR_LOAD_ANIM_MOVE_LEFT);
}

void CreateMsgWindow_MinueOne(int status)
{
    IsDialogShowing = true;
    // A second result replaces the first box (its deletion ends its timer).
    if (result_mask != NULL)
        lv_obj_del(result_mask);
    lv_obj_t *mask = CreateWindowMask();
    lv_obj_t *box = CreateWindowBox(mask, 300, 200);
    PopupMsgInfo_e msg = status == 1 ? POPUP_MSG_SET_UP_SUCESS : POPUP_MSG_SET_UP_FAIL;
    lv_obj_center(CreateTextLabel(box, FONT_SIZE_30, 0x000000, p_MsgInfo[msg]));
    result_mask = mask;
    result_home = status == 1;
    result_timer = lv_timer_create(TimerCbResultBox, RESULT_BOX_MS, NULL);
    lv_timer_set_repeat_count(result_timer, 1);
}

// The loading window: mask, window, spinner and text.
static lv_obj_t *CreateLoadingWindow(PopupMsgInfo_e msg)
{
    IsDialogShowing = true;
    lv_obj_t *mask = CreateWindowMask();
    lv_obj_t *win = CreateWindowBox(mask, WINDOW_WIDTH, WINDOW_HEIGHT);
    lv_obj_t *spinner = lv_spinner_create(win, 500, 90);
    lv_obj_set_size(spinner, 80, 80);
    lv_obj_center(spinner);
    lv_obj_t *label = CreateTextLabel(win, FONT_SIZE_30, 0x000000, p_MsgInfo[msg]);
    lv_obj_align_to(label, spinner, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    return mask;
}

void WindowLoadingDevinfo(void)
{
    obj_static = CreateLoadingWindow(POPUP_MSG_LOADING);
}

// Ends a window's own timer; timer_win is cleared only when it is this one.
static void EndWindowTimer(lv_timer_t *timer)
{
    if (timer_win == timer)
        timer_win = NULL;
    lv_timer_del(timer);
}

static void TimerCbDevinfo(lv_timer_t *timer)
{
    char version[64] = {0};
    GetReceiverConfigText(ENTRY_GNSS_VERSION, version, sizeof(version));
    PopupMsgInfo_e msg;
    if (strlen(version) >= 4) {
        msg = POPUP_MSG_LOAD_SUCESS;
    } else if (++devinfo_short_ticks >= DEVINFO_SHORT_TICKS) {
        msg = POPUP_MSG_LOAD_FAIL;
    } else {
        return;
    }
    devinfo_short_ticks = 0;
    UpdatePage_DeviceInfo();
    CreatePopupWindow(msg);
    EndWindowTimer(timer);
}

void TimerCreateDevinfo(void)
{
    devinfo_short_ticks = 0;
    timer_win = lv_timer_create(TimerCbDevinfo, DEVINFO_POLL_MS, NULL);
}

void WindowSetUpSuccess(void)
{
    IsDialogShowing = true;
    lv_obj_t *mask = CreateWindowMask();
    lv_obj_t *win = CreateWindowBox(mask, WINDOW_WIDTH, WINDOW_HEIGHT);
    lv_obj_center(CreateTextLabel(win, FONT_SIZE_30, 0x000000, p_MsgInfo[POPUP_MSG_SET_UP_SUCESS]));
}

static void TimerCbClearWindow(lv_timer_t *timer)
{
    WindowClearTopLayer();
    IsDialogShowing = false;
    EndWindowTimer(timer);
}

void CreateTimerCbClearWindow(void)
{
    timer_win = lv_timer_create(TimerCbClearWindow, RESULT_BOX_MS, NULL);
}

void ClearTopLayerWindows(void)
{
    lv_obj_t *top = lv_layer_top();
    if (lv_obj_get_child_cnt(top) > 0) {
        lv_obj_clean(top);
        lv_obj_remove_style_all(top);
    }
}

void WindowClearTopLayer(void)
{
    ClearTopLayerWindows();
    lv_obj_clear_flag(lv_layer_top(), LV_OBJ_FLAG_CLICKABLE);
    LoadHome(LV_SCR_LOAD_ANIM_MOVE_TOP);
    g_PrePage = g_PageMain;
    SetTopBar(TOP_BAR_MAIN);
}

// ---- factory-reset confirmation -----------------------------------------------

// Waits in the UI loop, not in a busy poll, for the mailbox to be free, then
// marks the next start for the first-start guide and posts the reset.
static void TimerCbResetWait(lv_timer_t *timer)
{
    if (GetMonitorOperateState() == OP_EXE)
        return;
    g_OledDevInit = 0;
    SaveDevInitStatusToFile();
    SetMonitorOperate(ENTRY_RESTORE_OP);
    reset_timer = NULL;
    lv_timer_del(timer);
}

static void BtnEventCbReset(lv_event_t *e)
{
    if (reset_timer == NULL)
        reset_timer = lv_timer_create(TimerCbResetWait, RESET_POLL_MS, NULL);
}

static void create_popup_msg_reset(void)
{
    IsDialogShowing = true;
    lv_obj_t *mask = CreateWindowMask();
    lv_obj_t *box = CreateWindowBox(mask, 300, 200);
    lv_obj_t *text = CreateTextLabel(box, FONT_SIZE_30, 0x000000, p_ResetMsgInfo[2]);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 0);
    CreateWindowButton(box, 100, 70, 0x2A82E4, LV_ALIGN_BOTTOM_RIGHT, p_ResetMsgInfo[0], BtnEventCbReset, mask);
    CreateWindowButton(box, 100, 70, 0xFF0000, LV_ALIGN_BOTTOM_LEFT, p_ResetMsgInfo[1], close_popup_msg_cb, mask);
}

void EventCbBtnResetFunc(lv_event_t *e)
{
    if (!LvTouchPoints(e))
        return;
    printf("press %d, %d release %d, %d\r\n", point_press.x, point_press.y, point_release.x, point_release.y);
    if (LvIsTap(point_press, point_release))
        create_popup_msg_reset();
}

// ---- back navigation --------------------------------------------------------------

void TimerCbBtnGoBack(lv_timer_t *timer)
{
    lv_obj_t *act = lv_scr_act();
    lv_obj_t *pre = g_PrePage;
    if (pre == NULL || act == pre)
        return;
    if (pre == g_PageBottom) {
        SetTopBar(TOP_BAR_BOTTOM);
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
        g_PrePage = g_PageMain;
    } else if (act == g_PageBottom) {
        SetTopBar(TOP_BAR_MAIN);
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_TOP);
        g_PrePage = NULL;
    } else if (act == g_PageMinusOne || (act == g_PageGuide && g_OledDevInit == 1)) {
        SetTopBar(TOP_BAR_MAIN);
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_LEFT);
        g_PrePage = NULL;
    } else if (act == g_PageMeasure) {
        SetTopBar(TOP_BAR_MAIN);
        ExitPageMeasure();
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
        g_PrePage = NULL;
    } else if (act == g_PageMeasureCoorLib) {
        SetTopBar(TOP_BAR_MEASURE);
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
        g_PrePage = g_PageMain;
    } else if (act == g_PageMeasureSetting) {
        LoadScreen(pre, LV_SCR_LOAD_ANIM_MOVE_RIGHT);
        if (pre == g_PageMain) {
            ExitPageMeasure();
            SetTopBar(TOP_BAR_MAIN);
            g_PrePage = NULL;
        } else {
            SetTopBar(TOP_BAR_MEASURE);
            g_PrePage = g_PageMain;
        }
    }
}

void OledPageReset(void)
{
    for (const ScreenRow &row : SCREENS)
        *row.screen = NULL;
    point_press = lv_point_t{0, 0};
    point_release = lv_point_t{0, 0};
    timer_win = NULL;
    obj_static = NULL;
    devinfo_short_ticks = 0;
    result_timer = NULL;
    result_mask = NULL;
    result_home = false;
    reset_timer = NULL;
}
