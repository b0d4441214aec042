// devsim panel: what a person sees of the LEDs, the beeper and the power.
#include "simlib/panel.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/test_root.h"

namespace {

// Levels from time 1000 on, each held for its duration.
static SimBlink Drive(const std::vector<std::pair<int, uint64_t>> &steps, uint64_t *end)
{
    // Each level is stamped with the time it starts, and the last one gets no closing change. {{1,
    // 200}, {0, 200}} sets 1 at 1000 and 0 at 1200, and *end is 1400. With no steps, *end stays
    // 1000 and the blink is as constructed.
    SimBlink b;
    uint64_t t = 1000;
    for (const auto &s : steps) {
        SimBlinkSet(&b, s.first, t);
        t += s.second;
    }
    *end = t;
    return b;
}

TEST(SimBlink, RepeatedCyclesAreABlinkAnythingElseSteady)
{
    // The jitter row has no level that lasts exactly 200, yet expects 200/200, so the text must
    // round what was measured.
    const struct {
        const char *what;
        std::vector<std::pair<int, uint64_t>> steps; // the last one lasts until "now"
        const char *text;
    } cases[] = {
        {"never driven", {}, "off"},
        {"on", {{1, 5000}}, "on"},
        {"one start flash", {{1, 1000}, {0, 100}}, "off"},
        {"200/200", {{1, 200}, {0, 200}, {1, 200}, {0, 200}, {1, 100}}, "blink 200/200"},
        {"500/5000 while off", {{1, 500}, {0, 5000}, {1, 500}, {0, 5000}, {1, 500}, {0, 3000}}, "blink 500/5000"},
        {"jitter", {{1, 205}, {0, 196}, {1, 198}, {0, 203}, {1, 50}}, "blink 200/200"},
        {"blink stopped on", {{1, 200}, {0, 200}, {1, 200}, {0, 200}, {1, 1000}}, "on"},
        // Steady for a while, then a few quick changes: no pattern yet.
        {"long on then flicker", {{0, 100}, {1, 10000}, {0, 200}, {1, 200}, {0, 50}}, "off"},
        {"1000/1000", {{0, 1000}, {1, 1000}, {0, 1000}, {1, 1000}, {0, 400}}, "blink 1000/1000"},
    };
    for (const auto &c : cases) {
        uint64_t end, recheck;
        SimBlink b = Drive(c.steps, &end);
        EXPECT_EQ(SimBlinkText(b, end, &recheck), c.text) << c.what;
        // Only rows that expect a blink look at recheck; for steady rows its value is not checked.
        if (std::string(c.text).compare(0, 5, "blink") == 0) {
            // Shown until the pattern is overdue, steady after.
            ASSERT_GT(recheck, end) << c.what;
            // Once overdue, the text falls back to the last level driven: the 200/200 row ends on
            // level 1 and must read on, the 500/5000 row ends on 0 and must read off.
            EXPECT_EQ(SimBlinkText(b, recheck, &recheck), b.level == 1 ? "on" : "off") << c.what;
        }
    }
}

static std::string Power(const char *board)
{
    // Only the board varies, so one expected power text serves all rows of the board test.
    return std::string("board=") + board +
           "\nunit=on\ncapacity=64\nfuel_gauge=ok\nsupply=qc\nmV=9000\ncharger=rt9492\ncurrent_mA=1500\n"
           "charge_state=3\ntemperature=normal\nout_5v=0\nusb=DISCONNECTED\nline80=0\n";
}

static void Blink(SimPanel *p, int gpio, uint64_t from, int cycles)
{
    // A cycle is 200 high and 200 low. Three cycles from 10000 write 1 at 10000, 10400 and 10800,
    // and the last 0 at 11000.
    for (int i = 0; i < cycles; i++) {
        SimPanelOutput(p, std::to_string(from + i * 400) + " /sys/class/gpio/gpio" + std::to_string(gpio) + "/value 1");
        SimPanelOutput(p, std::to_string(from + i * 400 + 200) + " /sys/class/gpio/gpio" + std::to_string(gpio) + "/value 0");
    }
}

TEST(SimPanel, EachBoardShowsItsLeds)
{
    // This is 11300, 300 after the last low began. That is longer than the usual 200, but must
    // still count as blinking.
    const uint64_t now = 10000 + 3 * 400 + 100; // after three cycles from 10000
    const struct {
        const char *board;
        std::vector<int> blinking, on;
        const char *leds;
    } cases[] = {
        {"VKP47_BOARD", {86}, {77}, "PWR on  BAT off  DL off  SAT blink 200/200  RTK off  beep off"},
        {"VKP52_BOARD", {87, 86}, {69}, "L orange blink 200/200  R green on  beep off"},
        {"VKP52_BOARD", {76}, {}, "L off  R red blink 200/200  beep off"},
        {"VHQ31_BOARD", {77}, {}, "beep off"},
    };
    for (const auto &c : cases) {
        SimPanel p;
        SimPanelPower(&p, Power(c.board));
        for (int gpio : c.blinking)
            Blink(&p, gpio, 10000, 3);
        // These stamps are older than those of the blinks fed just before. Each line still gets
        // its own writes in rising time, since no row lists a line as both blinking and on.
        for (int gpio : c.on) {
            SimPanelOutput(&p, "9000 /sys/class/gpio/gpio" + std::to_string(gpio) + "/direction out");
            SimPanelOutput(&p, "9000 /sys/class/gpio/gpio" + std::to_string(gpio) + "/value 1");
        }
        uint64_t recheck;
        std::string line = SimPanelLine(p, now, &recheck);
        EXPECT_EQ(line.substr(0, line.find(" | ")), c.leds) << c.board;
        // The text after the first separator comes from Power() alone; supply and mV are joined as
        // "qc 9000 mV".
        EXPECT_EQ(line.substr(line.find(" | ")), " | unit on, 64 %, qc 9000 mV, USB DISCONNECTED, rt9492 1500 mA "
                                                 "state 3, normal, 5V out off, line80 0")
            << c.board;
    }
    // The beeper follows the PWM enable file, not a GPIO, and is shown even on the board whose row
    // lists no LEDs.
    SimPanel beeping;
    SimPanelPower(&beeping, Power("VHQ31_BOARD"));
    SimPanelOutput(&beeping, "500 /sys/class/pwm/pwmchip1/pwm0/enable 1");
    uint64_t recheck;
    EXPECT_EQ(SimPanelLine(beeping, 600, &recheck).substr(0, 10), "beep on | ");
    // Without any power text the panel knows no board, so no LED is named.
    SimPanel none;
    EXPECT_EQ(SimPanelLine(none, 600, &recheck), "beep off | no power model");
}

class PanelDevsimTest : public TestRoot {};

TEST_F(PanelDevsimTest, PanelShowsTheRunningUnit)
{
    SimReceiver devsim;
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0", "--capacity", "77"},
                               root_ + "/devsim.out"),
              0);
    std::string ports;
    // A readable ports file is the sign that devsim is up; the wait gives up after 15 s.
    for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end && !SimReadFile(root_ + "/host/ports", &ports);)
        SimSleepMs(20);
    ASSERT_FALSE(ports.empty());
    // The receiver's writes: PWR on, SAT blinking 200/200 until the panel
    // has looked.
    ASSERT_EQ(set_gpio_level(77, 1), 0);
    std::atomic<bool> looked{false};
    std::atomic<int> writes{0};
    // Each deadline is 200 ms after the previous deadline, not after the write, so delays do not
    // add up. When a write is late the sleep is 0, which also keeps the unsigned difference from
    // wrapping.
    std::thread sat([&looked, &writes] {
        uint64_t next = PlatMonoMs();
        for (int level = 1; !looked; level ^= 1) {
            set_gpio_level(86, level);
            writes++;
            next += 200;
            uint64_t now = PlatMonoMs();
            PlatSleepMs(next > now ? (unsigned)(next - now) : 0);
        }
    });
    // Two whole periods written, however slow the machine is.
    for (uint64_t end = SimNowMs() + 10000; writes < 7 && SimNowMs() < end;)
        SimSleepMs(20);
    SimReceiver panel;
    ASSERT_EQ(panel.StartArgv({DEVSIM_BIN, "panel", "--root", root_, "--once"}, root_ + "/panel.out"), 0);
    int st = panel.Wait(10000);
    // Set only after the panel has ended, so the LED blinks for as long as it is being read, and
    // before join(), which would otherwise never return.
    looked = true;
    sat.join();
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string line = ReadWholeFile(root_ + "/panel.out");
    EXPECT_EQ(line.compare(0, 28, "PWR on  BAT off  DL off  SAT"), 0) << line;
    // The times as the writes came, which a loaded machine may stretch.
    int on = 0, off = 0;
    // A steady SAT has no "SAT blink ", so the test stops here before npos is used as an offset.
    size_t at = line.find("SAT blink ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(sscanf(line.c_str() + at, "SAT blink %d/%d", &on, &off), 2) << line;
    EXPECT_NEAR(on, 200, 100) << line;
    EXPECT_NEAR(off, 200, 100) << line;
    // The 77 % is the --capacity given above; the supply and USB state are devsim's defaults.
    EXPECT_NE(line.find("| unit on, 77 %, host 5010 mV, USB CONFIGURED"), std::string::npos) << line;
    kill(devsim.pid, SIGTERM);
    devsim.Wait(10000);
}

} // namespace
