// The whole simulated unit as devsim runs it: the receiver binary with the
// power model (supply, charger, fuel gauge, power lines, watchdog), the
// magnetometer and the Bluetooth phone. What the receiver drives is read
// back from the device root as a person or the hardware would see it.
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/gpioctrl/gpioctrl.h"
#include "simlib/power_model.h"
#include "simlib/util.h"
#include "support/powered_unit.h"
#include "support/shell.h"

namespace {

// ThreadSanitizer slows every thread several times over: a wake-up can be
// late by more than the 100 ms the pattern's timing is checked to.
#if defined(__SANITIZE_THREAD__)
const long kSanitizerSlack = 150;
#else
const long kSanitizerSlack = 0;
#endif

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

    // Start pattern: all five 1000 ms, the beep, then RTK, SAT and BAT twice.
    // Each step is timed from the step before it, as the pattern waits
    // between steps: a late wake-up on a busy machine does not add up. The
    // blink engine takes up a request at its next 100 ms step, so a step on
    // another output than the one it is timed from may also be one step late.
    std::vector<int> leds = {GPIO_LED_PWN, GPIO_LED_BAT, GPIO_LED_DL, GPIO_LED_SAT, GPIO_LED_RTK};
    std::vector<Edge> got = OutputEdges(leds);
    ASSERT_FALSE(got.empty());
    struct Step {
        int line, level;
        int after; // index of the step this one is timed from; -1: the first edge
        long ms;
    };
    std::vector<Step> want;
    for (int line : leds)
        want.push_back({line, 1, -1, 0});
    for (int line : leds)
        want.push_back({line, 0, -1, 1000});
    int beep = (int)want.size();
    want.push_back({-1, 1, 5, 200});
    want.push_back({-1, 0, beep, 500});
    int prev = beep;
    long gap = 520;
    for (int line : {GPIO_LED_RTK, GPIO_LED_SAT, GPIO_LED_BAT}) {
        int first = (int)want.size();
        want.push_back({line, 1, prev, gap});
        want.push_back({line, 0, first, 200});
        want.push_back({line, 1, first, 400});
        // The pattern ends with BAT's last request: the battery monitor may
        // take the BAT LED over (on while charging) before that blink is out.
        if (line != GPIO_LED_BAT)
            want.push_back({line, 0, first, 600});
        prev = first;
        gap = 620;
    }
    std::vector<long> at(want.size(), -1);
    for (size_t i = 0; i < want.size(); i++) {
        const Step &w = want[i];
        long ref = w.after < 0 ? got[0].ms : at[(size_t)w.after];
        ASSERT_GE(ref, 0);
        std::string seen;
        for (const Edge &g : got) {
            if (g.line != w.line || g.level != w.level)
                continue;
            seen += " " + std::to_string(g.ms - got[0].ms);
            long late = g.ms - ref - w.ms;
            long most = (w.after >= 0 && want[(size_t)w.after].line != w.line ? 200 : 100) + kSanitizerSlack;
            if (at[i] < 0 && late >= -100 - kSanitizerSlack && late <= most)
                at[i] = g.ms;
        }
        EXPECT_GE(at[i], 0) << "line " << w.line << " to " << w.level << " at " << ref - got[0].ms + w.ms
                            << ", seen at" << seen;
        if (at[i] < 0)
            return;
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
