// An injectable clock: sleeps return at once and advance the fake time.
#ifndef TESTS_SUPPORT_FAKE_CLOCK_H
#define TESTS_SUPPORT_FAKE_CLOCK_H

#include <stdint.h>
#include <time.h>

#include <atomic>

struct FakeClock {
    static std::atomic<uint64_t> mono_ms;
    static std::atomic<int64_t> wall_s;
    static std::atomic<uint64_t> slept_ms;
    // Installs the fake clock; wall time starts at the given UTC second.
    static void Install(int64_t wall_utc_s = 1767225600 /* 2026-01-01 */);
    static void Uninstall();
};

#endif
