// The whole simulated unit as devsim runs it: the receiver binary with the
// power model (supply, charger, fuel gauge, power lines, watchdog), the
// magnetometer and the Bluetooth phone. What the receiver drives is read
// back from the device root as a person or the hardware would see it.
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/gpioctrl/gpioctrl.h"
#include "simlib/power_model.h"
#include "simlib/util.h"
#include "support/powered_unit.h"
#include "support/shell.h"

namespace {

// A step of the start pattern: its time from the first, the output, the
// blink it asks for.
struct StartStep {
    long at;
    int output, on, off, count;
};

const StartStep kStartVkp47[] = {
    {0, GPIO_CTRL_LED_PWN, 1000, 100, 1},    {0, GPIO_CTRL_LED_BAT, 1000, 100, 1},
    {0, GPIO_CTRL_LED_DL, 1000, 100, 1},     {0, GPIO_CTRL_LED_SAT, 1000, 100, 1},
    {0, GPIO_CTRL_LED_RTK, 1000, 100, 1},    {1200, GPIO_CTRL_BEEP, 500, 100, 1},
    {1720, GPIO_CTRL_LED_RTK, 200, 200, 2},  {2340, GPIO_CTRL_LED_SAT, 200, 200, 2},
    {2960, GPIO_CTRL_LED_BAT, 200, 200, 2},
};

// The line each output of the blink engine drives (-1: the beeper).
int LineOf(int output)
{
    switch (output) {
    case GPIO_CTRL_LED_PWN: return GPIO_LED_PWN;
    case GPIO_CTRL_LED_BAT: return GPIO_LED_BAT;
    case GPIO_CTRL_LED_DL: return GPIO_LED_DL;
    case GPIO_CTRL_LED_SAT: return GPIO_LED_SAT;
    case GPIO_CTRL_LED_RTK: return GPIO_LED_RTK;
    default: return -1;
    }
}

// The first record of an output saying what, at from or later; null if none.
const BlinkRecord *FirstFrom(const std::vector<BlinkRecord> &log, int output, const char *what, long from)
{
    for (const BlinkRecord &r : log)
        if (r.output == output && r.what == what && r.ms >= from)
            return &r;
    return nullptr;
}

// The levels the engine drove an output to, in order, from from on.
std::vector<BlinkRecord> Levels(const std::vector<BlinkRecord> &log, int output, long from)
{
    std::vector<BlinkRecord> out;
    for (const BlinkRecord &r : log)
        if (r.output == output && (r.what == "0" || r.what == "1") && r.ms >= from)
            out.push_back(r);
    return out;
}

std::string Show(const std::vector<BlinkRecord> &log)
{
    std::string s;
    for (const BlinkRecord &r : log)
        s += std::to_string(r.ms) + " " + std::to_string(r.output) + " " + r.what + "\n";
    return s;
}

// A VKP47 unit on a quick-charge adapter with two satellites in view: the
// start pattern, the 9 V handshake, the watchdog and the magnetometer; then a
// controller hears the battery run down, and at 1 % the unit switches off.
TEST_F(PoweredUnit, StartsChargesReportsAndSwitchesOffWhenTheBatteryIsEmpty)
{
    int port = StartDevsim({"--supply", "qc", "--capacity", "60", "--gnss-sats", "2"});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");

    ASSERT_TRUE(Until([&] { return LogHas("qc sucess"); }, 30000)) << Logs();
    EXPECT_TRUE(Until([&] { return MapByte("i2c/i2c-2/0x53", 0x04) == 0x96; }, 3000)) << "1.5 A";
    EXPECT_TRUE(Until([&] { return Power().find("mV=9000\n") != std::string::npos; }, 3000)) << Power();

    // Start pattern: all five 1000 ms, the beep, then RTK, SAT and BAT twice,
    // checked on the engine's own account. Each step due exactly at its
    // time from the first (the pattern sleeps to its timetable; a late
    // wake-up only makes the request late); each blink started at the first
    // engine step from its request, and every level on the engine's 100 ms
    // grid exactly from there.
    std::vector<BlinkRecord> log;
    ASSERT_TRUE(Until(
        [&] {
            log = BlinkLog();
            return FirstFrom(log, GPIO_CTRL_LED_BAT, "due", 0) != nullptr &&
                   Levels(log, GPIO_CTRL_LED_BAT, 0).size() >= 5;
        },
        20000))
        << Show(log);
    const BlinkRecord *first = FirstFrom(log, GPIO_CTRL_LED_PWN, "due", 0);
    ASSERT_NE(first, nullptr) << Show(log);
    std::map<int, size_t> checked; // output -> levels of it the pattern accounts for
    for (const StartStep &w : kStartVkp47) {
        SCOPED_TRACE("output " + std::to_string(w.output) + " at " + std::to_string(w.at));
        const BlinkRecord *due = FirstFrom(log, w.output, "due", first->ms + w.at);
        ASSERT_TRUE(due != nullptr && due->ms == first->ms + w.at) << Show(log);
        const BlinkRecord *started = FirstFrom(log, w.output, "start", due->ms);
        ASSERT_NE(started, nullptr) << Show(log);
        std::vector<BlinkRecord> got = Levels(log, w.output, started->ms);
        ASSERT_FALSE(got.empty()) << Show(log);
        long s = got[0].ms;
        EXPECT_LT(s - started->ms, 100) << "taken up at the next step";
        std::vector<std::string> want, seen;
        for (int k = 0; k < w.count; k++) {
            want.push_back(std::to_string(k * (w.on + w.off)) + " 1");
            want.push_back(std::to_string(k * (w.on + w.off) + w.on) + " 0");
        }
        // The pattern ends with BAT's last request: the battery monitor may
        // take the BAT LED over (on while charging) before that blink is out.
        if (w.output == GPIO_CTRL_LED_BAT && w.count == 2)
            want.pop_back();
        for (size_t i = 0; i < want.size() && i < got.size(); i++)
            seen.push_back(std::to_string(got[i].ms - s) + " " + got[i].what);
        EXPECT_EQ(seen, want) << Show(log);
        size_t before = Levels(log, w.output, 0).size() - got.size();
        checked[w.output] = before + want.size();
    }
    // What the lines did: the same levels in the same order, each written
    // at its step or after it (a late wake-up), never before.
    for (const auto &c : checked) {
        SCOPED_TRACE("output " + std::to_string(c.first));
        std::vector<BlinkRecord> grid = Levels(log, c.first, 0);
        std::vector<Edge> edges;
        for (const Edge &e : OutputEdges({LineOf(c.first)}))
            if (e.line == LineOf(c.first))
                edges.push_back(e);
        ASSERT_GE(edges.size(), c.second) << Show(log);
        for (size_t i = 0; i < c.second; i++) {
            EXPECT_EQ(edges[i].level, atoi(grid[i].what.c_str())) << i;
            EXPECT_GE(edges[i].ms, grid[i].ms) << i;
            if (i > 0) {
                EXPECT_GE(edges[i].ms, edges[i - 1].ms) << i;
            }
        }
    }

    EXPECT_FALSE(Host("sim/watchdog.log").empty()) << "fed after identification";
    std::string mag = Host("i2c/i2c-4/0x0c");
    ASSERT_GE(mag.size(), 0x42u);
    EXPECT_EQ(mag[0x31] & 0x1f, 8);
    EXPECT_EQ(mag[0x30], 0x20);
    EXPECT_EQ(mag[0x34], 0);
    EXPECT_EQ(mag[0x41], 27);
    EXPECT_NE(mag[0x35] & 0x02, 0);
    EXPECT_EQ(mag[0x40], 0x04);

    // A controller on Bluetooth; the capacity drops and the supply goes.
    ASSERT_TRUE(ConnectPhone(port)) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_EQ(SimPowerCtlSend(root_, "supply=none"), 0);
    ASSERT_TRUE(Hears(64, 0)) << ::testing::PrintToString(items_) << Power();
    ASSERT_EQ(SimPowerCtlSend(root_, "capacity=50"), 0);
    ASSERT_TRUE(Hears(48, 50)) << ::testing::PrintToString(items_) << Power();
    EXPECT_GT(std::count(items_.begin(), items_.end(), std::make_pair(47, 50)), 0);
    EventFramesCheck();

    // On battery at 1 %: the guarded switch-off.
    ASSERT_EQ(SimPowerCtlSend(root_, "capacity=1"), 0);
    ASSERT_TRUE(Until([&] { return Host("stop.log").find("poweroff") != std::string::npos; }, 10000))
        << Logs();
    EXPECT_TRUE(LogHas("battery low, system close !!!\r\n"));
    std::vector<Edge> off = OutputEdges({GPIO_SYS_OFF});
    EXPECT_TRUE(!off.empty() && off.back().level == 1) << "SYS_OFF high";
}

// Receiver settings from the phone: the configuration file read by jq, the
// lines the board took in the simulator's port logs, the status events
// decoded from the frames the phone got.
TEST_F(PoweredUnit, PhoneSettingsReachFileBoardAndEvents)
{
    ASSERT_TRUE(HaveTool("jq"));
    int port = StartDevsim({"--hw", "TM5R08V1.0"});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(ConnectPhone(port)) << ReadWholeFile(root_ + "/devsim.out");
    auto say = [&](const std::string &line) {
        ASSERT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    };
    auto reached = [&](const char *log, const std::string &line) {
        return Until([&] { return Host(log).find(line + "\\x0d\\x0a") != std::string::npos; }, 8000);
    };
    // Board rows: passed on, lower-cased where the handler does so.
    say("set antheight 2.01\r\n");
    EXPECT_TRUE(reached("sim/gnss1.log", "set antheight 2.01")) << Host("sim/gnss1.log");
    say("RtkQualityLevel Quick\r\n");
    EXPECT_TRUE(reached("sim/gnss1.log", "rtkqualitylevel quick")) << Host("sim/gnss1.log");
    EXPECT_TRUE(Hears(76, 4)) << ::testing::PrintToString(items_);
    say("set rtkdeadreckon 44\r\n");
    EXPECT_TRUE(reached("sim/gnss1.log", "set rtkdeadreckon 44"));
    EXPECT_TRUE(Hears(59, 1)) << ::testing::PrintToString(items_);
    say("lockout gal\r\n");
    EXPECT_TRUE(reached("sim/gnss1.log", "lockout gal"));
    // Receiver rows: the rate goes to the data port; nothing of them to the command port.
    say("set rtkfreq 25\r\n");
    EXPECT_TRUE(reached("sim/gnss2.log", "set rtkfreq 20")) << Host("sim/gnss2.log");
    say("gnss off\r\n");
    EXPECT_TRUE(Until([&] { return ShellOutput("jq .GnssConfig.AutoPowerOn " + Real("/app/ConfigFile.json")) == "0\n"; },
                      5000));
    EXPECT_EQ(Host("sim/gnss1.log").find("gnss off"), std::string::npos);
    EXPECT_EQ(ShellOutput("jq -c '[.GnssConfig.Antheight, .AntennaInfo.High, .GnssConfig.RtkFixMode, "
                          ".GnssConfig.GAL_Enable]' " +
                          Real("/app/ConfigFile.json")),
              "[2010,2.01,4,0]\n");
    EventFramesCheck();
    EXPECT_TRUE(devsim_.Running());
}

} // namespace
