/*
 * Styles each screen as a plain black page and attaches slide handlers to the main and bottom
 * ones, so moving between them works without real content. The builders do not create the screens
 * they style: the page globals must already point to live LVGL objects when a builder runs. The
 * status-bar page, the survey state and a few page pointers are kept here as well.
 */
#include "common/init/pending_ui.h"

#include "common/init/pending_interrupt.h"
#include "module/oled/oled_config.h"
#include "module/oled/page/oled_page.h"

static TopStatusBarPage_e TopStatusBarPage = TOP_BAR_MAIN;
std::atomic<int> sql_model_flag{SQL_MODEL_NONE};
lv_obj_t *g_PageMinusOne;
lv_obj_t *g_PageAdvancedSetting;
lv_obj_t *g_PageShutdown;
lv_timer_t *g_timer_measure;

void SetTopBar(TopStatusBarPage_e page)
{
    SetTopStatusBarPage(page);
}

void SetTopStatusBarPage(TopStatusBarPage_e page)
{
    TopStatusBarPage = page;
}

TopStatusBarPage_e GetTopStatusBarPage(void)
{
    return TopStatusBarPage;
}

static void PlainScreen(lv_obj_t *screen)
{
    lv_obj_set_style_bg_color(screen, lv_color_hex(0x000000), 0);
    // A scrollable screen would take a drag as scrolling instead of leaving it to the slide
    // handlers.
    lv_obj_clear_flag(screen, LV_OBJ_FLAG_SCROLLABLE);
}

void PageCharge(void) { PlainScreen(g_PageCharge); }

void PageMain(void)
{
    PlainScreen(g_PageMain);
    // The same callback gets both the start and the end of a touch.
    lv_obj_add_event_cb(g_PageMain, EventCbMainSlide, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(g_PageMain, EventCbMainSlide, LV_EVENT_RELEASED, NULL);
}

void PageBottom(void)
{
    PlainScreen(g_PageBottom);
    lv_obj_add_event_cb(g_PageBottom, EventCbSlideBack, LV_EVENT_GESTURE, NULL);
}

void PageStaticStorage(void) { PlainScreen(g_PageStaticStorage); }
void PageDevInfo(void) { PlainScreen(g_PageDevInfo); }
void PageLanguage(void) { PlainScreen(g_PageLanguage); }
void PageFreset(void) { PlainScreen(g_PageFreset); }
void PageWifiBase(void) { PlainScreen(g_PageWifiBase); }
void PageMeasure(void) { PlainScreen(g_PageMeasure); }
void PageMeasureCoorLib(void) { PlainScreen(g_PageMeasureCoorLib); }
void PageEMMCUpdate(void) { PlainScreen(g_PageUpdate); }
void PageGuideSetLanguage(void) { PlainScreen(g_PageGuideLanguage); }

int PageMniusOneInitWithTask(void)
{
    // No task database yet: the guide stands for the task page.
    PlainScreen(g_PageGuide);
    // The result is always 1 and g_PageMinusOne is not built, so the caller has to show the guide.
    return 1;
}

void PageMeasureSetting(void) { PlainScreen(g_PageMeasureSetting); }
void PageSetting(void) { PlainScreen(g_PageSetting); }

void CloseCharge(void)
{
    // Any value of g_OledDevInit other than 1 leads to the language guide.
    lv_scr_load(g_OledDevInit == 1 ? g_PageMain : g_PageGuideLanguage);
}

void UpdatePage_Bottom(void) {}
void UpdatePage_DeviceInfo(void) {}
void DrawSwitchHandle(void) {}

void ExitPageMeasure(void)
{
    g_IsPageMeasure = false;
}

void EventCbExitPageMeasure(lv_event_t *e)
{
    // Clearing the measuring flag first means a hall key press during the close no longer counts
    // as a survey point.
    ExitPageMeasure();
    EventCbCloseWindowAndReturn(e);
}

void PendingUiReset(void)
{
    TopStatusBarPage = TOP_BAR_MAIN;
    sql_model_flag = SQL_MODEL_NONE;
    // The pointers are only dropped; objects they pointed to are not deleted here.
    g_PageMinusOne = NULL;
    g_PageAdvancedSetting = NULL;
    g_PageShutdown = NULL;
    g_timer_measure = NULL;
}
