// The output lines as the fake sysfs sees them: the blink engine step by
// step on an injectable clock, the status patterns of each board kind, the
// start patterns on their timeline, the switches and the watchdog feed.
#include "common/gpioctrl/gpioctrl.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/layout.h"
#include "simlib/util.h"
#include "support/blink_pattern.h"
#include "support/product_id.h"
#include "support/test_root.h"

namespace {

const int kLedLines[] = {GPIO_LED_PWN, GPIO_LED_BAT, GPIO_LED_DL, GPIO_LED_SAT, GPIO_LED_RTK};

// The simulated time of the clock below, and what runs at each 100 ms step.
int64_t g_now_ms;
std::function<void()> g_on_step;

// Sleeps advance the simulated time; the engine runs (and whatever the test
// watches is sampled) at every whole 100 ms, as its thread does.
void StepSleep(unsigned ms)
{
    int64_t end = g_now_ms + ms;
    for (int64_t t = (g_now_ms / 100 + 1) * 100; t <= end; t += 100) {
        g_now_ms = t;
        GpioCtrlHandlePass();
        if (g_on_step)
            g_on_step();
    }
    g_now_ms = end;
}

uint64_t StepMono(void)
{
    return (uint64_t)g_now_ms;
}

const PlatClockOps kStepClock = {StepMono, StepSleep, nullptr, nullptr};

class GpioCtrlTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        g_now_ms = 0;
        g_on_step = nullptr;
        PlatSetClockOps(&kStepClock);
    }
    void TearDown() override
    {
        g_on_step = nullptr;
        TestRoot::TearDown();
    }
    void Board(const char *hw)
    {
        IdentifyProduct(hw);
        GpioCtrlCfgInit();
    }
    int Line(int n) { return SimGpioRead(root_, n); }
    int Beep() { return atoi(ReadFile("/sys/class/pwm/pwmchip1/pwm0/enable").c_str()); }
    // The level of a line after each of n engine steps, as "1100...".
    std::string Levels(int line, int n, const std::function<void(int)> &before = nullptr)
    {
        std::string s;
        for (int i = 0; i < n; i++) {
            if (before)
                before(i);
            GpioCtrlHandlePass();
            s += (char)('0' + (line < 0 ? Beep() : Line(line)));
        }
        return s;
    }
};

// ---- blink engine --------------------------------------------------------------------

TEST_F(GpioCtrlTest, BlinkEngineStepByStep)
{
    Board("TM5R08"); // VKP47_BOARD: every single LED acts
    struct Case {
        const char *name;
        std::function<void(int)> at; // requests before step i
        int line;
        const char *want;
    } cases[] = {
        {"twice 200/200", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 200, 200, 2); },
         GPIO_LED_SAT, "1100110000"},
        {"count 0 changes nothing", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 200, 200, 0); },
         GPIO_LED_SAT, "0000"},
        {"forever", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_RTK, 100, 100, -1); }, GPIO_LED_RTK,
         "10101010101010101010"},
        {"250 ms rounds up to 300", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_BAT, 250, 100, 1); },
         GPIO_LED_BAT, "111000"},
        {"negative time refused", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_DL, -100, 100, 1); },
         GPIO_LED_DL, "000"},
        {"count below -1 refused", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_LED_DL, 100, 100, -2); },
         GPIO_LED_DL, "000"},
        {"ids outside the table ignored",
         [](int i) {
             if (i == 0) {
                 GpioCtrlBlinking(12, 100, 100, -1);
                 GpioCtrlBlinking(-1, 100, 100, -1);
                 GpioCtrlOnOff(99, GPIO_CTRL_ON);
                 GpioCtrlBlinking(GPIO_CTRL_LED_LEFT_ORANGE, 100, 100, -1);
             }
         },
         GPIO_LED_PWN, "000"},
        {"a running blink keeps its cycle",
         [](int i) {
             if (i == 0)
                 GpioCtrlBlinking(GPIO_CTRL_LED_PWN, 500, 500, -1);
             if (i == 2)
                 GpioCtrlBlinking(GPIO_CTRL_LED_PWN, 100, 100, -1);
         },
         GPIO_LED_PWN, "11111000001010"},
        {"on, then off", [](int i) { GpioCtrlOnOff(GPIO_CTRL_LED_SAT, i < 2 ? GPIO_CTRL_ON : GPIO_CTRL_OFF); },
         GPIO_LED_SAT, "1100"},
        {"beeper", [](int i) { if (i == 0) GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 100, 1); }, -1, "11100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GpioCtrlCfgInit(); // a fresh table, every line back to off
        for (int line : kLedLines)
            ASSERT_EQ(SimGpioWrite(root_, line, 0), 0);
        EXPECT_EQ(Levels(c.line, (int)strlen(c.want), c.at), c.want);
    }
}

TEST_F(GpioCtrlTest, AllLedFlagIgnoresOrdinaryRequestsUntilCleared)
{
    Board("TM5R08");
    GpioCtrlALL(1); // switching off: everything on, the flag stays
    EXPECT_EQ(GetGpioCtrlAllFlag(), 1);
    EXPECT_EQ(Levels(GPIO_LED_SAT, 2), "11");
    EXPECT_EQ(Beep(), 1);
    GpioCtrlOnOff(GPIO_CTRL_LED_SAT, GPIO_CTRL_OFF);
    GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 100, 100, 3);
    EXPECT_EQ(Levels(GPIO_LED_SAT, 3), "111");

    // The self-clearing form plays once and lets requests in again.
    GpioCtrlLedAllStartOff(100, 100);
    EXPECT_EQ(GetGpioCtrlAllFlag(), 0);
    GpioCtrlOnOff(GPIO_CTRL_LED_SAT, GPIO_CTRL_OFF);
    EXPECT_EQ(Levels(GPIO_LED_SAT, 1), "0");
}

// The engine's own thread on a clock whose third sleep overruns by 250 ms,
// as a wake-up on a loaded machine may: the blink still ends on its grid,
// not 250 ms late.
std::atomic<uint64_t> g_late_ms{0};
std::atomic<int> g_late_sleeps{0};

uint64_t LateMono(void)
{
    return g_late_ms;
}

void LateSleep(unsigned ms)
{
    g_late_ms += ms + (++g_late_sleeps == 3 ? 250 : 0);
}

const PlatClockOps kLateClock = {LateMono, LateSleep, nullptr, nullptr};

TEST_F(GpioCtrlTest, EngineThreadTakesUpTheStepsALateWakeUpMissed)
{
    Board("TM5R08");
    PlatSetClockOps(&kLateClock);
    g_late_ms = 1000;
    g_late_sleeps = 0;
    size_t seen = HostOutputLog().size();
    ASSERT_EQ(StartWorkThread(GpioCtrlHandleThread, nullptr, 262144), 0);
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 500, 100, 1);
    bool ended = false;
    for (uint64_t end = SimNowMs() + 20000; !ended && SimNowMs() < end; SimSleepMs(10)) {
        std::vector<std::string> log = HostOutputLog();
        ended = !log.empty() && log.back().find("/pwm0/enable 0") != std::string::npos;
    }
    StopWorkThreads();
    PlatSetClockOps(&kStepClock);
    ASSERT_TRUE(ended) << ::testing::PrintToString(HostOutputLog());
    std::vector<std::string> log = HostOutputLog();
    std::vector<uint64_t> edges;
    for (size_t i = seen; i < log.size(); i++)
        if (log[i].find("/pwm0/enable ") != std::string::npos)
            edges.push_back(strtoull(log[i].c_str(), nullptr, 10));
    ASSERT_EQ(edges.size(), 2u) << ::testing::PrintToString(HostOutputLog());
    EXPECT_GE(edges[1] - edges[0], 500u);
    EXPECT_LT(edges[1] - edges[0], 600u) << "at the first wake-up after its end";
}

// A clock for the engine's own thread: each sleep adds its time; a script
// may first make it late, or ask for something in the middle of it.
std::atomic<uint64_t> g_script_ms{0};
std::atomic<int> g_script_sleeps{0};
std::function<void(int)> g_script; // with the sleep's number, from 1

uint64_t ScriptMono(void)
{
    return g_script_ms;
}

void ScriptSleep(unsigned ms)
{
    int n = ++g_script_sleeps;
    if (g_script)
        g_script(n);
    g_script_ms += ms;
}

const PlatClockOps kScriptClock = {ScriptMono, ScriptSleep, nullptr, nullptr};

class EngineThreadTest : public GpioCtrlTest {
protected:
    void SetUp() override
    {
        GpioCtrlTest::SetUp();
        Board("TM5R08");
        PlatSetClockOps(&kScriptClock);
        g_script_ms = 1000;
        g_script_sleeps = 0;
    }
    void TearDown() override
    {
        StopWorkThreads();
        PlatSetClockOps(&kStepClock);
        g_script = nullptr;
        GpioCtrlTest::TearDown();
    }
    static void Start() { ASSERT_EQ(StartWorkThread(GpioCtrlHandleThread, nullptr, 262144), 0); }
    // The engine's records of an output: "<ms> <what>", once n of them are there.
    static std::vector<std::string> Records(int output, size_t n)
    {
        std::vector<std::string> got;
        for (uint64_t end = SimNowMs() + 20000; SimNowMs() < end; SimSleepMs(10)) {
            got.clear();
            for (const std::string &l : HostBlinkLog()) {
                char what[16];
                unsigned long long ms;
                int out;
                if (sscanf(l.c_str(), "%llu %d %15s", &ms, &out, what) == 3 && out == output)
                    got.push_back(std::to_string(ms) + " " + what);
            }
            if (got.size() >= n)
                break;
        }
        return got;
    }
    // The times a line changed level, as "<ms> <level>".
    static std::vector<std::string> Edges(int line)
    {
        std::string path = "/sys/class/gpio/gpio" + std::to_string(line) + "/value ";
        std::vector<std::string> got;
        int last = 0;
        for (const std::string &l : HostOutputLog()) {
            size_t at = l.find(path);
            if (at == std::string::npos)
                continue;
            int level = atoi(l.c_str() + at + path.size());
            if (level != last)
                got.push_back(l.substr(0, l.find(' ')) + " " + std::to_string(level));
            last = level;
        }
        return got;
    }
};

// A wake-up 350 ms late, in the middle of a blink: the pass takes up the
// steps it missed and writes each level they showed, late but in order, and
// the engine's record keeps them on the grid.
TEST_F(EngineThreadTest, LatePassWritesEveryLevelItsStepsShowed)
{
    g_script = [](int n) {
        if (n == 3)
            g_script_ms += 350;
    };
    GpioCtrlBlinking(GPIO_CTRL_LED_RTK, 200, 200, 2);
    Start();
    EXPECT_EQ(Records(GPIO_CTRL_LED_RTK, 5),
              (std::vector<std::string>{"1000 start", "1000 1", "1200 0", "1400 1", "1600 0"}));
    StopWorkThreads();
    EXPECT_EQ(Edges(GPIO_LED_RTK), (std::vector<std::string>{"1000 1", "1200 0", "1650 1", "1650 0"}));
}

// A blink asked for while the engine sleeps late starts at the first step
// after the request, not at the missed steps before it; an idle engine woken
// late starts its grid at the request.
TEST_F(EngineThreadTest, BlinkStartsAtTheFirstStepAfterItsRequest)
{
    g_script = [](int n) {
        if (n != 3)
            return;
        g_script_ms += 250;
        GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 200, 100, 1);
        g_script_ms += 200;
    };
    pthread_mutex_lock(&g_GpioCtrlMutex);
    Start();
    GpioCtrlBlinking_NoLock(GPIO_CTRL_BEEP, 500, 100, 1);
    g_script_ms = 1230;
    pthread_mutex_unlock(&g_GpioCtrlMutex);
    EXPECT_EQ(Records(GPIO_CTRL_BEEP, 3), (std::vector<std::string>{"1000 start", "1000 1", "1500 0"}));
    EXPECT_EQ(Records(GPIO_CTRL_LED_SAT, 3), (std::vector<std::string>{"1650 start", "1700 1", "1900 0"}));
}

// ---- status patterns -----------------------------------------------------------------

struct Position {
    uint8_t fix;
    uint16_t sats;
    uint8_t age;
    bool recording;
};

void SetPosition(const Position &p)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.fix_status = p.fix;
    gga.fix_satellite = p.sats;
    gga.age = p.age;
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga), 0);
    RecordFileConfig rec;
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
    rec.RecDSPara.Switch.Enable = p.recording;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
    uint8_t state = p.recording;
    ASSERT_EQ(SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &state), 0);
}

class StatusLedTest : public GpioCtrlTest {
protected:
    void SetUp() override
    {
        GpioCtrlTest::SetUp();
        SetSystemInitFlag(1);
        g_EmmcUpgradeState = US_EMMC_SKIP;
    }
    void TearDown() override
    {
        SetSystemInitFlag(0);
        g_EmmcUpgradeState = US_NONE;
        GpioCtrlTest::TearDown();
    }
    // The supervisor's 100 ms passes with the engine behind them.
    std::vector<std::string> Run(int steps, const std::vector<int> &lines)
    {
        std::vector<std::string> out(lines.size());
        for (int i = 0; i < steps; i++) {
            GpioCtrlAllLedsHandle();
            GpioCtrlHandlePass();
            for (size_t k = 0; k < lines.size(); k++)
                out[k] += (char)('0' + Line(lines[k]));
        }
        return out;
    }
};

// A repeated count-1 request ends its cycle one step before the next
// request starts another: the off time shows one step longer.
TEST_F(StatusLedTest, Vkp47SatRtkAndDlFollowThePositionAndTheRecording)
{
    Board("TM5R08");
    struct Case {
        Position pos;
        const char *sat, *rtk, *dl;
    } cases[] = {
        {{0, 0, 0, false}, "500/5100", "off", "off"},
        {{1, 8, 0, false}, "200/300", "off", "off"},
        {{4, 12, 2, false}, "on", "1000/1100", "off"},
        {{4, 12, 6, false}, "200/300", "off", "off"},
        {{5, 12, 5, true}, "200/300", "1000/1100", "1000/1100"},
        {{7, 5, 30, true}, "200/300", "1000/1100", "off"}, // recording needs more than 5 satellites
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pos.fix) + " age " + std::to_string(c.pos.age));
        GpioCtrlCfgInit();
        for (int line : kLedLines)
            ASSERT_EQ(SimGpioWrite(root_, line, 0), 0);
        SetPosition(c.pos);
        std::vector<std::string> got = Run(130, {GPIO_LED_SAT, GPIO_LED_RTK, GPIO_LED_DL});
        EXPECT_EQ(Pattern(got[0]), c.sat) << got[0];
        EXPECT_EQ(Pattern(got[1]), c.rtk) << got[1];
        EXPECT_EQ(Pattern(got[2]), c.dl) << got[2];
    }
}

// Rising edges of a line within the steps.
int Rises(const std::string &levels)
{
    int n = 0;
    for (size_t i = 1; i < levels.size(); i++)
        n += levels[i - 1] == '0' && levels[i] == '1';
    return n;
}

TEST_F(StatusLedTest, Vkp52BurstsShowFixAndRecording)
{
    Board("TM5R01"); // VKP52_BOARD
    struct Case {
        Position pos;
        int left_rises, right_red_rises; // in 9 s
    } cases[] = {
        {{4, 12, 2, false}, 20, 0}, // two blinks every 0.9 s
        {{4, 12, 2, true}, 20, 20}, // and the right LED orange while recording
        {{4, 12, 8, false}, 10, 0}, // every 1.9 s
        {{5, 12, 2, false}, 10, 0},
        {{0, 0, 0, false}, 5, 0},   // one long blink every 2.1 s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pos.fix) + " age " + std::to_string(c.pos.age) + " rec " +
                     std::to_string(c.pos.recording));
        GpioCtrlCfgInit();
        SetPosition(c.pos);
        Run(30, {}); // into the pattern
        std::vector<std::string> got = Run(90, {GPIO_LED_RTK, GPIO_LED_DL}); // left green, right red
        EXPECT_NEAR(Rises("0" + got[0]), c.left_rises, 1) << got[0];
        EXPECT_NEAR(Rises("0" + got[1]), c.right_red_rises, 1) << got[1];
    }
}

// Switching from the 2.1 s pattern to the 0.9 s one late in its count must
// not stop the bursts.
TEST_F(StatusLedTest, Vkp52PatternSwitchLateInTheCountKeepsBursting)
{
    Board("TM5R01");
    SetPosition({0, 0, 0, false});
    Run(15, {});
    SetPosition({4, 12, 1, false});
    std::vector<std::string> got = Run(30, {GPIO_LED_RTK});
    EXPECT_GE(Rises("0" + got[0]), 5) << got[0];
}

TEST_F(StatusLedTest, SwitchingOffLightsEverything)
{
    Board("TM5R08");
    SetPosition({0, 0, 0, false});
    SystemOffFlag = 1;
    std::vector<std::string> got = Run(3, {GPIO_LED_PWN, GPIO_LED_SAT, GPIO_LED_DL});
    for (const std::string &s : got)
        EXPECT_EQ(s, "111");
}

// ---- start patterns ------------------------------------------------------------------

struct Edge {
    int64_t ms;
    int line; // -1: the beeper
    int level;
};

class StartPatternTest : public GpioCtrlTest {
protected:
    std::vector<Edge> Timeline(const char *hw, const std::vector<int> &lines)
    {
        Board(hw);
        g_now_ms = 0;
        std::vector<Edge> edges;
        std::vector<int> last(lines.size() + 1, 0);
        g_on_step = [&] {
            for (size_t k = 0; k <= lines.size(); k++) {
                int line = k < lines.size() ? lines[k] : -1;
                int v = line < 0 ? Beep() : Line(line);
                if (v != last[k])
                    edges.push_back({g_now_ms, line, v});
                last[k] = v;
            }
        };
        GpioCtrlStartUp();
        StepSleep(1500); // the last blinks play out
        return edges;
    }
};

// Line by line, the same edges at the same times within one engine step.
void ExpectEdges(const std::vector<Edge> &got, const std::vector<Edge> &want)
{
    std::vector<int> lines;
    for (const Edge &e : want)
        if (std::find(lines.begin(), lines.end(), e.line) == lines.end())
            lines.push_back(e.line);
    for (const Edge &e : got)
        if (std::find(lines.begin(), lines.end(), e.line) == lines.end())
            lines.push_back(e.line);
    for (int line : lines) {
        SCOPED_TRACE("line " + std::to_string(line));
        std::vector<Edge> g, w;
        for (const Edge &e : got)
            if (e.line == line)
                g.push_back(e);
        for (const Edge &e : want)
            if (e.line == line)
                w.push_back(e);
        ASSERT_EQ(g.size(), w.size());
        for (size_t i = 0; i < w.size(); i++) {
            EXPECT_EQ(g[i].level, w[i].level) << i;
            EXPECT_NEAR((double)g[i].ms, (double)w[i].ms, 100) << i;
        }
    }
}

TEST_F(StartPatternTest, Vkp47AllFiveThenBeepThenRtkSatBat)
{
    std::vector<int> lines = {GPIO_LED_PWN, GPIO_LED_BAT, GPIO_LED_DL, GPIO_LED_SAT, GPIO_LED_RTK};
    std::vector<Edge> got = Timeline("TM5R08", lines);
    std::vector<Edge> want;
    for (int line : lines)
        want.push_back({0, line, 1});
    for (int line : lines)
        want.push_back({1000, line, 0});
    want.push_back({1200, -1, 1});
    want.push_back({1700, -1, 0});
    int64_t t = 1200 + 520;
    for (int line : {GPIO_LED_RTK, GPIO_LED_SAT, GPIO_LED_BAT}) {
        for (int k = 0; k < 2; k++) {
            want.push_back({t + 400 * k, line, 1});
            want.push_back({t + 400 * k + 200, line, 0});
        }
        t += 620;
    }
    ExpectEdges(got, want);
    EXPECT_EQ(StartUpLedFlag.load(), 1);
    EXPECT_EQ(GetGpioCtrlAllFlag(), 0);
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/duty_cycle"), "380000");
}

TEST_F(StartPatternTest, Vkp52TheTwoGreensAndVhq31OnlyTheBeep)
{
    // Left green is line 87, right green line 69.
    std::vector<Edge> got = Timeline("TM5R01", {GPIO_LED_RTK, GPIO_LED_BAT, GPIO_LED_SAT, GPIO_LED_DL});
    std::vector<Edge> want;
    for (int line : {GPIO_LED_RTK, GPIO_LED_BAT, GPIO_LED_SAT, GPIO_LED_DL})
        want.push_back({0, line, 1});
    for (int line : {GPIO_LED_RTK, GPIO_LED_BAT, GPIO_LED_SAT, GPIO_LED_DL})
        want.push_back({1000, line, 0});
    want.push_back({1200, GPIO_LED_RTK, 1});
    want.push_back({1200, -1, 1});
    want.push_back({1400, GPIO_LED_RTK, 0});
    want.push_back({1600, GPIO_LED_RTK, 1});
    want.push_back({1700, -1, 0});
    want.push_back({1800, GPIO_LED_RTK, 0});
    for (int k = 0; k < 2; k++) {
        want.push_back({2020 + 400 * k, GPIO_LED_BAT, 1});
        want.push_back({2220 + 400 * k, GPIO_LED_BAT, 0});
    }
    ExpectEdges(got, want);

    got = Timeline("TM5R13", {GPIO_LED_PWN});
    ExpectEdges(got, {{0, -1, 1}, {500, -1, 0}});
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/duty_cycle"), "190000");
}

// ---- switches, start-up lines and watchdog ------------------------------------------

TEST_F(GpioCtrlTest, StartUpPresetsTheLinesAndTheBeeper)
{
    for (int line : {GPIO_RADIO, GPIO_LASER_PWREN, GPIO_WK2204_RST})
        ASSERT_EQ(SimGpioWrite(root_, line, 1), 0);
    for (int line : {GPIO_SEL_MCU_LINE, GPIO_PWREN_4G, GPIO_GNSS_ON})
        ASSERT_EQ(SimGpioWrite(root_, line, 0), 0);
    Board("TM5R08");
    EXPECT_EQ(Line(GPIO_RADIO), 0);
    EXPECT_EQ(Line(GPIO_LASER_PWREN), 0);
    EXPECT_EQ(Line(GPIO_WK2204_RST), 0);
    EXPECT_EQ(Line(GPIO_SEL_MCU_LINE), 1);
    EXPECT_EQ(Line(GPIO_PWREN_4G), 1);
    EXPECT_EQ(Line(GPIO_GNSS_ON), 0); // left as it was
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/period"), "380000");
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/duty_cycle"), "190000");
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/polarity"), "normal");
}

TEST_F(GpioCtrlTest, SwitchesActOnTheirBoardKinds)
{
    struct Case {
        const char *hw;
        int radio, lcd_reset, watchdog; // the line after the switches, from 0
    } cases[] = {
        {"TM5R08", 1, 1, 1}, // VKP47_BOARD
        {"TM5R01", 1, 0, 1}, // VKP52_BOARD
        {"TM5R13", 0, 0, 0}, // VHQ31_BOARD: line 79 switches the GNSS board off there
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        Board(c.hw);
        for (int line : {GPIO_RADIO, GPIO_LCD_RESET, GPIO_OS_DONE})
            ASSERT_EQ(SimGpioWrite(root_, line, 0), 0);
        GpioCtrlRadioOn();
        GpioCtrlLcdResetHigh();
        EXPECT_EQ(GetGpioCtrlWatchDogFeed(), 0);
        EXPECT_EQ(Line(GPIO_RADIO), c.radio);
        EXPECT_EQ(Line(GPIO_LCD_RESET), c.lcd_reset);
        EXPECT_EQ(Line(GPIO_OS_DONE), c.watchdog);
        EXPECT_EQ(GetRadioPower(), c.radio);
    }
}

} // namespace
