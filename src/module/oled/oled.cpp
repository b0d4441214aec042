// The UI thread, the LVGL lock and the cross-thread entries of the screen.
#include "module/oled/oled.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "common/config/product.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending_interrupt.h" // IsDialogShowing
#include "common/init/pending_ui.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "lvgl/lvgl.h"
#include "module/oled/lv_port_disp.h"
#include "module/oled/lv_port_indev.h"
#include "module/oled/oled_config.h"
#include "module/oled/page/oled_page.h"
#include "module/oled/ui_harness.h"
#include "platform/platform.h"
#include "tools/sqlite3/survey_types.h"
#include "tools/log/log.h"

std::atomic<int> g_oled_init_over{0};
std::atomic<bool> g_IsPageMeasure{false};

static pthread_mutex_t lvgl_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct timeval last_time;

// A first pass adds this much to the tick; later passes the elapsed time.
static const uint32_t kFirstPassTickMs = 5;

void LVGLLock(void)
{
    pthread_mutex_lock(&lvgl_mutex);
}

void LVGLUnlock(void)
{
    pthread_mutex_unlock(&lvgl_mutex);
}

uint64_t CalulateTimeDiffMs(struct timeval pre, struct timeval now)
{
    int64_t s = (int64_t)now.tv_sec - (int64_t)pre.tv_sec;
    int64_t us = (int64_t)now.tv_usec - (int64_t)pre.tv_usec;
    return (uint64_t)(s * 1000 + us / 1000);
}

// Readable while a timer was posted from another thread or the clock was
// stepped: the UI thread then looks at its timers again.
static int WakeFd(void)
{
    static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void OledWake(void)
{
    uint64_t one = 1;
    if (write(WakeFd(), &one, sizeof(one)) < 0 && errno != EAGAIN)
        LogWrite(LOG_WARN, "OLED wake failed: %s\r\n", strerror(errno));
}

bool OledEntryGate(void)
{
    return GetDevType() == VHQ31_BOARD && g_oled_init_over == 1;
}

// A one-shot timer; the caller holds the lock.
static void CreateOneShot(void (*cb)(lv_timer_t *), uint32_t delay, void *user_data)
{
    lv_timer_t *t = lv_timer_create(cb, delay, user_data);
    if (t != NULL)
        lv_timer_set_repeat_count(t, 1);
}

void OledPostTimer(void (*cb)(lv_timer_t *), uint32_t delay, void *user_data)
{
    LVGLLock();
    CreateOneShot(cb, delay, user_data);
    LVGLUnlock();
    OledWake();
}

// ---- entries ----------------------------------------------------------------

static void TimerCbCloseChargePage(lv_timer_t *)
{
    CloseCharge();
}

void LvTimerCloseChargePage(void)
{
    if (OledEntryGate())
        OledPostTimer(TimerCbCloseChargePage, 500, NULL);
}

// Clears the top layer and the flag that mirrors a window on it.
static void TimerCbDeleteWindow(lv_timer_t *)
{
    ClearTopLayerWindows();
    IsDialogShowing = false;
}

void LVTimerDeleteWindow(int delay)
{
    if (OledEntryGate())
        OledPostTimer(TimerCbDeleteWindow, (uint32_t)(delay < 0 ? 0 : delay), NULL);
}

static void ShowSysCtlAnim(Anim_Type_e anim_type)
{
    printf("reset anim\r");
    IsDialogShowing = true;
    lv_obj_t *top = lv_layer_top();
    lv_obj_clean(top);
    lv_obj_set_style_opa(lv_scr_act(), 0x66, 0);
    lv_obj_set_style_opa(top, 0xFF, 0);
    lv_obj_set_style_bg_color(top, lv_color_hex(0x000000), 0);
    lv_obj_t *back = CreateTopLayerMask(0xFF);
    lv_obj_t *label = CreateLabel(back, FONT_SIZE_30, 0xFFFFFF);
    lv_label_set_text(label, p_MsgInfo[anim_type]);
    lv_obj_t *spinner = lv_spinner_create(back, 1000, 90);
    lv_obj_set_size(spinner, 100, 100);
    lv_obj_center(spinner);
    lv_obj_align_to(label, spinner, LV_ALIGN_OUT_BOTTOM_MID, 0, 10);
}

static void TimerCbSysctrlAnim(lv_timer_t *timer)
{
    Anim_Type_e a = *(const Anim_Type_e *)timer->user_data;
    if (a == ANIM_RESET)
        LogWrite(LOG_INFO, "----------------- ANIM_RESET\r\n");
    else if (a == ANIM_SHUTDOWN)
        LogWrite(LOG_INFO, "----------------- ANIM_SHUTDOWN\r\n");
    else
        LogWrite(LOG_INFO, "----------------- userdata error a = %d \r\n", (int)a);
    ShowSysCtlAnim(a);
}

void LV_timer_SysCtrl(Anim_Type_e anim_type)
{
    // The first call's type stays: a timer of an earlier call reads it later.
    static const Anim_Type_e s_anim_type = anim_type;
    if (!OledEntryGate())
        return;
    OledPostTimer(TimerCbSysctrlAnim, 10, (void *)&s_anim_type);
    SaveNormalSettingFile();
}

// Pop-up messages in the order their entries came. LVGL runs the newest of
// timers due in the same pass first, so each timer shows the oldest waiting
// message, and the first of two entries wins whatever the timer order.
// Guarded by the LVGL lock.
static std::deque<PopupMsgInfo_e> s_popups;

// A pop-up only when no other window is up; a later one is dropped.
static void TimerCbPopup(lv_timer_t *)
{
    if (s_popups.empty())
        return;
    PopupMsgInfo_e msg = s_popups.front();
    s_popups.pop_front();
    if (lv_obj_get_child_cnt(lv_layer_top()) == 0)
        CreatePopupWindow(msg);
}

static void PostPopup(PopupMsgInfo_e msg)
{
    if (!OledEntryGate())
        return;
    LVGLLock();
    s_popups.push_back(msg);
    CreateOneShot(TimerCbPopup, 10, NULL);
    LVGLUnlock();
    OledWake();
}

void LV_timer_MsgWindowINS(void) { PostPopup(POPUP_MSG_INIT_INS); }
void LVTimerMsgWindowINSUnavailable(void) { PostPopup(POPUP_MSG_INS_UNAVAILABLE); }
void LVTimerMsgLaserLowReflected(void) { PostPopup(POPUP_MSG_LASER_LOW_REFLECTED); }
void LVTimerMsgWindowOpenLaser(void) { PostPopup(POPUP_MSG_OPEN_LASER); }
void LVTimerMsgWindowWaitLaser(void) { PostPopup(POPUP_MSG_WAIT_LASER); }

// Abandons the figure being drawn on the measure screen.
static void TimerCbBtnDrawClose(lv_timer_t *)
{
    SetMeasureDrawType(DRAW_TYPE_POINT);
    DrawSwitchHandle();
}

static bool DrawingFigure(void)
{
    int t = GetMeasureDrawType();
    return t == DRAW_TYPE_POLYLINE || t == DRAW_TYPE_POLYGON || t == DRAW_TYPE_TWOPOINT;
}

void LvTimerBtnGoBack(void)
{
    if (!OledEntryGate() || g_OledDevInit != 1)
        return;
    LVGLLock();
    bool drawing = lv_scr_act() == g_PageMeasure && DrawingFigure();
    CreateOneShot(drawing ? TimerCbBtnDrawClose : TimerCbBtnGoBack, 10, NULL);
    LVGLUnlock();
    OledWake();
}

static void TimerCbGuideScanSucess(lv_timer_t *)
{
    CreatePopupWindowAndreturn(POPUP_MSG_SCAN_SUCESS);
}

void LvTimerUpdateGuideScanSucess(void)
{
    if (OledEntryGate())
        OledPostTimer(TimerCbGuideScanSucess, 10, NULL);
}

// ---- the thread ---------------------------------------------------------------

// Harness lines from the FIFO, run by the UI thread with the lock held.
struct OledCommands {
    int fd = -1;
    std::string pending; // a line not yet complete
};

static void RunCommands(OledCommands *c)
{
    char buf[512];
    ssize_t n;
    while ((n = read(c->fd, buf, sizeof(buf))) > 0)
        c->pending.append(buf, (size_t)n);
    size_t end;
    while ((end = c->pending.find('\n')) != std::string::npos) {
        std::string line = c->pending.substr(0, end);
        c->pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && UiHarnessExec(line.c_str()) != 0)
            LogWrite(LOG_WARN, "screen harness: \"%s\" failed\r\n", line.c_str());
    }
}

// One pass: the tick from the clock, then the timer handler under the lock.
// The time until the next timer is due.
static uint32_t OledPass(bool *first, OledCommands *cmds, bool cmd_ready, bool touch_ready)
{
    struct timeval now;
    GetLocalms(&now);
    uint64_t elapsed = CalulateTimeDiffMs(last_time, now);
    if (*first)
        lv_tick_inc(kFirstPassTickMs);
    else if (elapsed != 0)
        lv_tick_inc((uint32_t)elapsed);
    *first = false;
    last_time = now;
    LVGLLock();
    if (touch_ready)
        LvPortIndevWake();
    if (cmd_ready)
        RunCommands(cmds);
    uint32_t next = lv_timer_handler();
    LVGLUnlock();
    return next;
}

// Sleeps until the next timer is due, a timer is posted, input arrives or the
// work threads are asked to stop (tests).
static void OledLoop(void)
{
    OledCommands cmds;
    cmds.fd = PlatUiCommandOpen();
    int touch = PlatPointerOpen();
    bool first = true, cmd_ready = false, touch_ready = false;
    while (!WorkThreadsStopping()) {
        uint32_t next = OledPass(&first, &cmds, cmd_ready, touch_ready);
        struct pollfd p[4] = {{WakeFd(), POLLIN, 0}, {cmds.fd, POLLIN, 0}, {touch, POLLIN, 0},
                              {WorkThreadsStopFd(), POLLIN, 0}};
        int timeout = next == LV_NO_TIMER_READY ? -1 : (int)next;
        if (poll(p, 4, timeout) < 0 && errno != EINTR)
            LogWrite(LOG_WARN, "OLED poll: %s\r\n", strerror(errno));
        uint64_t count;
        if (p[0].revents & POLLIN)
            while (read(WakeFd(), &count, sizeof(count)) > 0) {
            }
        cmd_ready = (p[1].revents & POLLIN) != 0;
        touch_ready = (p[2].revents & POLLIN) != 0;
    }
    if (cmds.fd >= 0)
        close(cmds.fd);
}

static void OledInitScreens(void)
{
    lv_init();
    lv_port_disp_init();
    lv_port_indev_init();
    if (InitFreeType() != 1)
        LogWrite(LOG_INFO, "init free type error\r\n");
    ReadLanguageFromFile();
    ReadDevInitStatusFromFile();
    LanguageHandle();
    InitPage();
}

void *OLED_Thread(void *)
{
    printf("\r\n%s id:%d\r\n", "OLED_Thread", (int)syscall(SYS_gettid));
    pthread_setname_np(pthread_self(), "oled");
    while (DevProductName() == NULL) {
        if (WorkThreadPause(100) < 0)
            return NULL;
    }
    if (GetDevType() != VHQ31_BOARD) {
        LogWrite(LOG_INFO, "dev type = %d, %s exit\r\n", GetDevType(), "OLED_Thread");
        return NULL;
    }
    LogWrite(LOG_INFO, "dev type = %d, %s start\r\n", GetDevType(), "OLED_Thread");
    OledInitScreens();
    g_oled_init_over = 1;
    LVGLLock();
    if (GetGpioCtrlGnssONDet() == 1)
        lv_scr_load(g_PageCharge);
    else
        CloseCharge();
    LVGLUnlock();
    OledLoop();
    g_oled_init_over = 0; // stopped (tests): the entries fall silent again
    return NULL;
}
