/*
 * Drives the timer supervisor by setting g_timer by hand, so each pass sees an exact elapsed time.
 * Most cases run a small table whose handlers append a letter to g_ran, and the string returned by
 * Pass() shows which rows ran and in what order. The last case runs the real table against
 * simulated ports and a fake clock. Timers and g_ran are globals, so state carries over between
 * passes.
 */
#include "common/time/timer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gnss/gnss_setup.h"
#include "simlib/layout.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

std::vector<char> g_ran;
// Zero means disarmed. The timed handlers below write it back, so each arming fires once.
SoftTimer t_a{0}, t_p{0}, t_b{0};
void Every() { g_ran.push_back('E'); }
void A() { g_ran.push_back('A'); t_a = 0; }
void P() { g_ran.push_back('P'); t_p = 0; }
void B() { g_ran.push_back('B'); t_b = 0; }

// Columns: start time, period in ms, whether the row needs the unit switched on, handler. A null
// timer runs on every pass.
const TimerRow_S kRows[] = {
    {nullptr, 0, 0, Every},
    {&t_a, 1000, 0, A},
    {&t_p, 500, 1, P},
    {&t_b, 300, 0, B},
};

class SupervisorTest : public TestRoot {
protected:
    void SetUp() override
    {
        // The device tree is not built here: a test may first change layout_, as the charging case
        // does.
        TestRoot::SetUp();
        layout_.root = root_;
        g_ran.clear();
    }
    std::string Pass()
    {
        g_ran.clear();
        TimerControlPassTable(kRows, 4);
        return std::string(g_ran.begin(), g_ran.end());
    }
    SimLayout layout_;
};

TEST_F(SupervisorTest, RowsRunInTableOrderWhenDue)
{
    ASSERT_EQ(SimLayoutDevice(layout_), 0);
    t_a = 1; // armed with 1: due once the clock has passed the period from 1
    t_p = 1;
    t_b = 1;
    // 300 - 1 = 299 ms, one short of B's 300; at 301 the row is due.
    g_timer = 300;
    EXPECT_EQ(Pass(), "E");
    g_timer = 301;
    EXPECT_EQ(Pass(), "EB");
    g_timer = 1000;
    EXPECT_EQ(Pass(), "EP");
    g_timer = 1001;
    EXPECT_EQ(Pass(), "EA");
}

TEST_F(SupervisorTest, ElapsedTimeSurvivesClockWrap)
{
    ASSERT_EQ(SimLayoutDevice(layout_), 0);
    // Unsigned subtraction carries over the wrap: 0x100 ms up to zero plus 0x2C gives 300.
    t_b = 0xFFFFFF00u;
    g_timer = 0x2Bu; // 0x12B = 299 ms later
    EXPECT_EQ(Pass(), "E");
    g_timer = 0x2Cu;
    EXPECT_EQ(Pass(), "EB");
}

TEST_F(SupervisorTest, ChargingOnlySkipsPoweredRows)
{
    layout_.charging_only = true;
    ASSERT_EQ(SimLayoutDevice(layout_), 0);
    t_a = 1;
    t_p = 1;
    g_timer = 5000;
    EXPECT_EQ(Pass(), "EA");
    ASSERT_EQ(SimGpioWrite(root_, 80, 0), 0); // switched on
    // P stayed armed while skipped, so it runs now; A disarmed itself in the pass before.
    EXPECT_EQ(Pass(), "EP");
}

int Count(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

// A board that never reports its version gets six retries, two seconds apart.
TEST_F(SupervisorTest, BoardVersionRetryStopsAfterSixTries)
{
    ASSERT_EQ(SimLayoutDevice(layout_), 0);
    FakeClock::Install();
    SimPty com1, com2;
    ASSERT_EQ(OpenUnitPort(&com1, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
    ASSERT_EQ(OpenUnitPort(&com2, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    g_timer = 1;
    g_gnssmsg_timer = g_timer.load();
    std::string sent;
    std::vector<uint32_t> fired_at;
    for (int i = 0; i < 200; i++) { // 20 s
        g_timer += 100;
        uint64_t before = FakeClock::slept_ms;
        TimerControlPass();
        // A retry sleeps on the fake clock, so a change in slept_ms marks the pass that sent one.
        if (FakeClock::slept_ms != before)
            fired_at.push_back(g_timer);
        sent += SimReadFor(com1.master, 0);
    }
    EXPECT_EQ(fired_at, (std::vector<uint32_t>{2001, 4001, 6001, 8001, 10001, 12001}));
    // Disarmed after the sixth try, hence nothing between 12001 and the end at 20001.
    EXPECT_EQ(g_gnssmsg_timer.load(), 0u);
    EXPECT_EQ(Count(sent, "com com1 460800\r\n"), 6 * 4);
    // The com2 setting is also sent through COM1, four times per retry.
    EXPECT_EQ(Count(sent, "com com2 921600\r\n"), 6 * 4);
    std::string log = ReadWholeFile(root_ + "/userdata/log/2026-01-01.log");
    EXPECT_EQ(Count(log, "GNSS get version timeout, send cmd again\r\n"), 6);
}

} // namespace
