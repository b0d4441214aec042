/*
 * Replaces the platform's clock by counters that a test sets and reads. Sleeping adds to the
 * monotonic count instead of waiting, while wall time moves only when it is set.
 */
#include "support/fake_clock.h"

#include "platform/platform.h"

std::atomic<uint64_t> FakeClock::mono_ms{0};
std::atomic<int64_t> FakeClock::wall_s{0};
std::atomic<uint64_t> FakeClock::slept_ms{0};

static uint64_t FakeMono(void)
{
    return FakeClock::mono_ms;
}

static void FakeSleep(unsigned ms)
{
    FakeClock::mono_ms += ms;
    FakeClock::slept_ms += ms;
}

static void FakeWall(struct timespec *ts)
{
    ts->tv_sec = (time_t)FakeClock::wall_s.load();
    ts->tv_nsec = 0;
}

static int FakeSetWall(const struct timespec *ts)
{
    FakeClock::wall_s = ts->tv_sec;
    return 0;
}

static const PlatClockOps s_fake_ops = {FakeMono, FakeSleep, FakeWall, FakeSetWall};

void FakeClock::Install(int64_t wall_utc_s)
{
    // The counters are reset before the ops go in, so the first reading through them is not left
    // over from an earlier test.
    mono_ms = 0;
    slept_ms = 0;
    wall_s = wall_utc_s;
    PlatSetClockOps(&s_fake_ops);
}

void FakeClock::Uninstall()
{
    PlatSetClockOps(nullptr);
}
