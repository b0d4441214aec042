// The UI thread in this process on a simulated screen board: its gates, the
// cross-thread entries from another thread, the tick from the clock.
#include "module/oled/oled.h"

#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "common/init/pending_interrupt.h"
#include "common/init/pending_ui.h"
#include "common/thread/thread.h"
#include "lvgl/lvgl.h"
#include "module/oled/oled_config.h"
#include "module/oled/page/oled_page.h"
#include "module/oled/ui_harness.h"
#include "simlib/layout.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {


TEST(CalulateTimeDiffMs, SignedDifferenceTruncatedTowardZero)
{
    struct Case {
        long pre_s, pre_us, now_s, now_us;
        int64_t ms;
    } cases[] = {
        {100, 0, 101, 0, 1000},
        {100, 0, 100, 999, 0},
        {100, 1, 100, 2000, 1},
        {100, 999999, 101, 0, 1},      // 1000 - 999
        {100, 1999, 101, 0, 999},       // -1999 us -> -1 ms, not -2
        {101, 0, 100, 500000, -500},    // the clock went back
        {101, 500000, 100, 0, -1500},
        {0, 0, 4294968, 0, 4294968000}, // beyond 32 bits
    };
    for (const Case &c : cases) {
        struct timeval pre = {c.pre_s, c.pre_us}, now = {c.now_s, c.now_us};
        EXPECT_EQ((int64_t)CalulateTimeDiffMs(pre, now), c.ms) << c.pre_s << "." << c.pre_us << " -> " << c.now_s
                                                               << "." << c.now_us;
    }
}

// Lines a person may mistype: refused before anything is touched, and no
// file leaves "host/".
TEST(UiHarnessExec, RefusesMalformedLinesAndPathsOutsideHost)
{
    for (const char *line : {"", "tap", "tap 1", "tap 1 2 3", "tap x y", "press 1 2 junk", "swipe 1 2 3 4",
                             "swipe 1 2 3 4 -5", "swipe 1 2 3 4 20000", "shot", "shot ../x.png", "shot a/b.png",
                             "shot /tmp/x.png", "shot ..", "tree x.json y", "zoom 1 2"})
        EXPECT_EQ(UiHarnessExec(line), -1) << line;
}

// Label texts of a tree node and its children.
void Texts(const cJSON *node, std::vector<std::string> *out)
{
    const cJSON *t = cJSON_GetObjectItem(node, "text");
    if (cJSON_IsString(t))
        out->push_back(t->valuestring);
    const cJSON *c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(node, "children"))
        Texts(c, out);
}

int Count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

class OledThreadTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        OledConfigReset();
        PendingUiReset();
        OledPageReset();
    }
    void TearDown() override
    {
        StopWorkThreads();
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
    // The unit as product hw with the screen's fonts and English texts.
    void Unit(const char *hw)
    {
        ASSERT_EQ(SetUpProductUnit(hw), 0);
        MakeDirs("/app/icon");
        ASSERT_EQ(symlink(kSimScreenFont, Real("/app/icon/simsun.ttc").c_str()), 0);
        ASSERT_EQ(symlink(kSimScreenFont, Real("/app/icon/bigblack.ttf").c_str()), 0);
        WriteFile("/app/Language.ini", "Language:1\r\n");
    }
    void StartUi(bool wait_built = true)
    {
        ASSERT_EQ(StartWorkThread(OLED_Thread, NULL, 4 << 20), 0);
        if (wait_built) {
            ASSERT_TRUE(WaitUntil([] { return g_oled_init_over == 1; }, 30000)) << Logs();
        }
    }
    template <typename F>
    auto Locked(F f) -> decltype(f())
    {
        LVGLLock();
        auto r = f();
        LVGLUnlock();
        return r;
    }
    uint32_t TopChildren()
    {
        return Locked([] { return lv_obj_get_child_cnt(lv_layer_top()); });
    }
    int Timers()
    {
        return Locked([] {
            int n = 0;
            for (lv_timer_t *t = lv_timer_get_next(NULL); t != NULL; t = lv_timer_get_next(t))
                n++;
            return n;
        });
    }
    std::vector<std::string> TopTexts()
    {
        std::string json = Locked([] { return UiHarnessTreeJson(); });
        cJSON *root = cJSON_Parse(json.c_str());
        std::vector<std::string> texts;
        Texts(cJSON_GetObjectItem(root, "top"), &texts);
        cJSON_Delete(root);
        return texts;
    }
    bool TopShows(const char *text)
    {
        for (const std::string &t : TopTexts())
            if (t == text)
                return true;
        return false;
    }
};

// Every entry, as the key handlers, start-up and stopping routines call them.
const std::vector<std::function<void()>> kEntries = {
    [] { LvTimerCloseChargePage(); },   [] { LVTimerDeleteWindow(10); },
    [] { LV_timer_SysCtrl(ANIM_RESET); }, [] { LV_timer_MsgWindowINS(); },
    [] { LVTimerMsgWindowINSUnavailable(); }, [] { LVTimerMsgLaserLowReflected(); },
    [] { LVTimerMsgWindowOpenLaser(); },  [] { LVTimerMsgWindowWaitLaser(); },
    [] { LvTimerBtnGoBack(); },           [] { LvTimerUpdateGuideScanSucess(); },
};

// A unit without the screen: the thread logs its exit and ends, LVGL is
// never started and every entry returns without touching it.
TEST_F(OledThreadTest, OtherBoardExitsAndEntriesStaySilent)
{
    Unit("TM5R09V1.0");
    StartUi(false);
    ASSERT_TRUE(WaitUntil([] { return WorkThreadsRunning() == 0; }, 10000));
    EXPECT_NE(Logs().find("dev type = 1, OLED_Thread exit"), std::string::npos) << Logs();
    for (const auto &entry : kEntries)
        entry();
    EXPECT_EQ(g_oled_init_over, 0);
    EXPECT_NE(access(Real("/app/Oled_Setting.json").c_str(), F_OK), 0); // no settings write either
    EXPECT_NE(access(Real("/host/ui/cmd").c_str(), F_OK), 0);
}

// Entries before the screens are built are dropped, not queued; once the
// UI is up only the gates decide.
TEST_F(OledThreadTest, GatesDropEntriesBeforeTheScreensAndBeforeTheGuide)
{
    Unit("TM5R13V1.0");
    for (const auto &entry : kEntries)
        entry();
    EXPECT_NE(access(Real("/app/Oled_Setting.json").c_str(), F_OK), 0);
    StartUi();
    EXPECT_NE(Logs().find("dev type = 2, OLED_Thread start"), std::string::npos);
    usleep(200 * 1000); // what a dropped entry would have shown by now
    EXPECT_EQ(TopChildren(), 0u);
    EXPECT_FALSE(IsDialogShowing);

    struct Case {
        const char *what;
        int init_over, dev_init;
        void (*entry)(void);
        bool posted;
    } cases[] = {
        {"window, UI not up", 0, 1, [] { LVTimerDeleteWindow(100000); }, false},
        {"window, UI up", 1, 1, [] { LVTimerDeleteWindow(100000); }, true},
        {"back key, guide not done", 1, 0, LvTimerBtnGoBack, false},
        {"back key, UI not up", 0, 1, LvTimerBtnGoBack, false},
    };
    for (const Case &c : cases) {
        g_oled_init_over = c.init_over;
        g_OledDevInit = c.dev_init;
        int before = Timers();
        c.entry();
        EXPECT_EQ(Timers(), before + (c.posted ? 1 : 0)) << c.what;
    }
    g_oled_init_over = 1;
}

// The second of two pop-up entries finds the top layer taken and shows
// nothing; the window entry clears the layer and the flag.
TEST_F(OledThreadTest, SecondPopupFindsTheTopLayerTaken)
{
    Unit("TM5R13V1.0");
    StartUi();
    LV_timer_MsgWindowINS();
    LVTimerMsgLaserLowReflected();
    ASSERT_TRUE(WaitUntil([&] { return TopChildren() > 0; }));
    usleep(100 * 1000);
    EXPECT_EQ(TopChildren(), 1u);
    EXPECT_TRUE(TopShows(p_MsgInfo[POPUP_MSG_INIT_INS])) << ::testing::PrintToString(TopTexts());
    EXPECT_FALSE(TopShows(p_MsgInfo[POPUP_MSG_LASER_LOW_REFLECTED]));
    EXPECT_TRUE(IsDialogShowing);
    LVTimerDeleteWindow(10);
    ASSERT_TRUE(WaitUntil([&] { return TopChildren() == 0; }));
    EXPECT_FALSE(IsDialogShowing);
}

// The system-control screen keeps the type of the process's first call; the
// scenario runs in a fresh process, which has made no call yet.
TEST_F(OledThreadTest, SysCtrlShowsTheFirstTypeAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Unit("TM5R13V1.0");
    StartUi();
    auto scenario = [this] {
        LV_timer_SysCtrl(ANIM_FRESET);
        bool ok = WaitUntil([&] { return TopShows("Freseting"); });
        ok = ok && Count(Logs(), "----------------- userdata error a = 2 \r\n") == 1;
        ok = ok && access(Real("/app/Oled_Setting.json").c_str(), F_OK) == 0;
        LVTimerDeleteWindow(0);
        ok = ok && WaitUntil([&] { return TopChildren() == 0; });
        LV_timer_SysCtrl(ANIM_RESET);
        ok = ok && WaitUntil([&] { return TopShows("Freseting"); });
        std::string logs = Logs();
        ok = ok && Count(logs, "userdata error a = 2") == 2 && logs.find("ANIM_RESET") == std::string::npos;
        if (!ok)
            fprintf(stderr, "%s\n", logs.c_str());
        return ok;
    };
    // The child ran SetUp itself and ends without TearDown: it removes its own root.
    auto run = [&] {
        bool ok = scenario();
        StopWorkThreads();
        RemoveTree(root_);
        return ok;
    };
    EXPECT_EXIT(_exit(run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The tick follows the injectable wall clock: a jump forward runs a timer
// due within it at once, a jump back winds the 32-bit tick back.
TEST_F(OledThreadTest, TickFollowsClockJumps)
{
    Unit("TM5R13V1.0");
    FakeClock::Install();
    StartUi();
    LV_timer_MsgWindowINS();
    FakeClock::wall_s += 1;
    OledWake();
    ASSERT_TRUE(WaitUntil([&] { return TopChildren() == 1; }));
    uint32_t t0 = Locked([] { return lv_tick_get(); });
    LVTimerDeleteWindow(30000);
    usleep(100 * 1000);
    EXPECT_EQ(TopChildren(), 1u); // the clock stands still
    FakeClock::wall_s += 60;
    OledWake();
    ASSERT_TRUE(WaitUntil([&] { return TopChildren() == 0; }));
    EXPECT_EQ(Locked([] { return lv_tick_get(); }) - t0, 60000u);
    FakeClock::wall_s -= 10;
    OledWake();
    EXPECT_TRUE(WaitUntil([&] { return Locked([] { return lv_tick_get(); }) - t0 == 50000u; }));
}

} // namespace
