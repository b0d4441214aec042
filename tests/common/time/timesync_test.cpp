// The PPS time base: GPS calendar conversions, the week boundary, and the
// clock set from the board's UTC and the offset measured edge by edge through
// the interrupt thread on a simulated unit.
#include "common/time/timesync.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/oemanalysis/nmealog.h"
#include "common/interrupt/interrupt.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/layout.h"
#include "simlib/novatel.h"
#include "support/test_root.h"

namespace {

// The system clock as the test drives it, in microseconds. Setting the clock
// stays with the host backend, which records it in "host/clock.log".
std::atomic<int64_t> g_wall_us{0};
std::atomic<int64_t> g_wall_step_us{0}; // added after every reading

void TestWall(struct timespec *ts)
{
    int64_t us = g_wall_us.fetch_add(g_wall_step_us.load());
    ts->tv_sec = (time_t)(us / 1000000);
    ts->tv_nsec = (long)(us % 1000000) * 1000;
}

void NoSleep(unsigned) {}

const PlatClockOps kTestClock = {nullptr, NoSleep, TestWall, nullptr};

int64_t Us(int64_t s, int64_t ms)
{
    return s * 1000000 + ms * 1000;
}

// GPS week and millisecond of a UTC instant by plain arithmetic from the epoch.
void RefGps(int64_t unix_ms, int *week, uint64_t *ms)
{
    int64_t g = unix_ms - GPS_EPOCH_UNIX * 1000 + GPS_LEAP_SECONDS * 1000;
    *week = (int)(g / 604800000);
    *ms = (uint64_t)(g % 604800000);
}

// The clock's PPS offset is process state: each case starts from the default.
using TimeSyncCalendar = TestRoot;

TEST_F(TimeSyncCalendar, PublishedGpsWeeks)
{
    struct {
        int y, m, d, week;
    } cases[] = {
        {1980, 1, 6, 0},     {1980, 1, 13, 1},    {1999, 8, 21, 1023}, {1999, 8, 22, 1024},
        {2000, 3, 4, 1051},  {2000, 3, 5, 1052},  // 2000 is a leap year
        {2019, 4, 6, 2047},  {2019, 4, 7, 2048},  {2024, 1, 1, 2295},
    };
    for (const auto &c : cases) {
        int week = -1;
        EXPECT_EQ(Utc2GPSWeek(c.y, c.m, c.d, &week), 0) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(week, c.week) << c.y << "-" << c.m << "-" << c.d;
    }
    int week = 77;
    EXPECT_EQ(Utc2GPSWeek(1980, 1, 5, &week), -1); // before the epoch
    EXPECT_EQ(Utc2GPSWeek(2024, 13, 1, &week), -1);
    EXPECT_EQ(week, 77);
}

TEST_F(TimeSyncCalendar, GpsTimeFromTheCorrectedClock)
{
    PlatSetClockOps(&kTestClock);
    g_wall_step_us = 0;
    const int64_t diff_ms = GetPpsDiffTimeValue(); // no PPS yet: the default
    ASSERT_EQ(diff_ms, PPS_DEFAULT_DIFF_MS);
    struct {
        int64_t utc;
        int week;
        uint64_t ms;
    } cases[] = {
        {1704067200, 2295, 86418000}, // 2024-01-01 00:00:00, a Monday
        {1703980790, 2295, 8000},     // Saturday 23:59:50: already the next week
        {315964800, 0, 18000},
    };
    for (const auto &c : cases) {
        g_wall_us = Us(c.utc, -diff_ms); // corrected, the instant falls on c.utc
        GpsPPSTime_S t;
        GetPpsGpsTimeBySystem(&t);
        EXPECT_EQ(t.gpsWeek, c.week) << c.utc;
        EXPECT_EQ(t.gpsWeekMs, c.ms) << c.utc;
    }
    PlatSetClockOps(nullptr);
}

// A clock that moves on between readings must not give the old week with
// the new week's millisecond (or the reverse): one week off.
TEST_F(TimeSyncCalendar, WeekBoundaryIsNotStraddled)
{
    PlatSetClockOps(&kTestClock);
    // The calendar week turns at Sunday 00:00 UTC, 18 s into GPS week 2295.
    const int64_t sunday_utc = 1703980800;
    const int64_t diff_ms = GetPpsDiffTimeValue();
    g_wall_us = Us(sunday_utc, -diff_ms) - 500;
    g_wall_step_us = 1000; // each reading 1 ms later: the second is past the boundary
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    g_wall_step_us = 0;
    PlatSetClockOps(nullptr);
    int64_t total = (int64_t)t.gpsWeek * 604800000 + (int64_t)t.gpsWeekMs;
    EXPECT_LE(llabs(total - (2295LL * 604800000 + 18000)), 1) << t.gpsWeek << " " << t.gpsWeekMs;
}

class PpsSyncTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        // The board decoder reads the RMC date as local time; the unit runs in UTC.
        setenv("TZ", "UTC0", 1);
        tzset();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        g_wall_step_us = 0;
        PlatSetClockOps(&kTestClock);
        memset(&line_, 0, sizeof(line_));
        memset(&type_, 0, sizeof(type_));
        memset(window_, 0, sizeof(window_));
    }
    // The board's RMC for UTC second t, through the data-port line collector and decoder.
    void BoardUtc(int64_t t)
    {
        time_t tt = (time_t)t;
        struct tm tm;
        gmtime_r(&tt, &tm);
        char body[128];
        snprintf(body, sizeof(body), "GNRMC,%02d%02d%02d.00,A,3150.7827,N,11711.9292,E,0.01,0.0,%02d%02d%02d,,,D",
                 tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
        int decoded = 0;
        for (unsigned char c : NovNmea(body)) {
            ASSERT_GE(DecodeNMEAFormatMsg((char)c, &line_, &type_, window_), 0);
            if (line_.available == 1) {
                ASSERT_EQ(DecodeNMEAMessageInfo(&line_), 0);
                decoded++;
                line_.w_index = 0;
                line_.available = 0;
                memset(&type_, 0, sizeof(type_));
            }
            window_[0] = window_[1];
            window_[1] = window_[2];
            window_[2] = c;
        }
        ASSERT_EQ(decoded, 1);
        ASSERT_EQ(utc.load(), t);
    }
    void StartInterruptThread()
    {
        ASSERT_EQ(StartWorkThread(InterruptThread, nullptr, 256 * 1024), 0); // ended by the teardown
        // The hall row's initial read comes after the lines before it are open.
        for (int i = 0; i < 500 && InterruptEdgeCount(4) == 0; i++)
            usleep(10000);
        ASSERT_GE(InterruptEdgeCount(4), 1u);
    }
    // A rising PPS edge while the system clock reads wall_us; returns once handled.
    void PpsEdge(int64_t wall_us)
    {
        g_wall_us = wall_us;
        uint32_t before = InterruptEdgeCount(0);
        ASSERT_EQ(SimGpioEdge(root_, 52, 1), 0);
        for (int i = 0; i < 500 && InterruptEdgeCount(0) == before; i++)
            usleep(2000);
        ASSERT_EQ(InterruptEdgeCount(0), before + 1);
        ASSERT_EQ(SimGpioWrite(root_, 52, 0), 0);
    }
    NMEAMsg line_;
    MessageType type_;
    SyncWindow window_;
};

TEST_F(PpsSyncTest, ClockSetAtFourthGoodEdgeAndOffsetSurvivesAMissedEdge)
{
    StartInterruptThread();
    const int64_t U0 = 1704067200;   // board UTC, 2024-01-01 00:00:00
    const int64_t kUnset = 1767225600; // the unit's clock before the set

    // The board's time at the edges: a repeated second restarts the count.
    const int64_t board[] = {U0, U0 + 1, U0 + 1, U0 + 2, U0 + 3, U0 + 4, U0 + 5};
    for (size_t k = 0; k < sizeof(board) / sizeof(board[0]); k++) {
        ASSERT_EQ(GetConfigLocalTimeStatus(), 0) << "edge " << k;
        BoardUtc(board[k]);
        PpsEdge(Us(kUnset + (int64_t)k, 123));
    }
    std::vector<std::string> set = HostClockLog();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], "set 2024-01-01 00:00:06.000 UTC"); // the second this edge starts
    EXPECT_EQ(GetConfigLocalTimeStatus(), 1);
    EXPECT_NE(g_insrtk_timer.load(), 0u);
    EXPECT_EQ(GetPpsDiffTimeValue(), PPS_DEFAULT_DIFF_MS);

    // The clock was set 40 ms after the edge of U0 + 6: at the edge of true
    // second s it reads s - 40 ms plus its drift.
    auto sys_at = [&](int64_t s, int drift_ms) { return Us(s, -40 + drift_ms); };
    PpsEdge(sys_at(U0 + 7, 0)); // the reference edge
    EXPECT_EQ(GetPpsDiffTimeValue(), 40);

    // 59 more samples: 39 drifting 3 ms, 20 drifting 4 ms; the edge of
    // U0 + 10 never arrives.
    int samples = 1;
    for (int64_t s = U0 + 8; samples < 60; s++) {
        if (s == U0 + 10)
            continue;
        if (samples == 59) {
            EXPECT_EQ(GetPpsDiffTimeValue(), 40); // not before the 60th sample
        }
        PpsEdge(sys_at(s, samples < 40 ? 3 : 4));
        samples++;
    }
    EXPECT_EQ(GetPpsDiffTimeValue(), 40 - 3);
    EXPECT_EQ(HostClockLog().size(), 1u); // set once only

    // Corrected, the clock falls on the whole second at an edge.
    g_wall_us = sys_at(U0 + 100, 3);
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    int week;
    uint64_t ms;
    RefGps((U0 + 100) * 1000, &week, &ms);
    EXPECT_EQ(t.gpsWeek, week);
    EXPECT_EQ(t.gpsWeekMs, ms);
}

} // namespace
