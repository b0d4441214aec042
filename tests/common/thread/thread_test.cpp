// Work threads end on a stop whatever they wait on, and can be started again.
#include "common/thread/thread.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "protocol/hardware_protocol/uart/uart.h"
#include "support/test_root.h"

namespace {

UART_CHANNEL(g_ring);
std::atomic<int> g_ended{0};

void *RingConsumer(void *)
{
    uint8_t buf[64];
    while (!WorkThreadsStopping()) {
        if (UartRingRead(&g_ring, buf, sizeof(buf)) == 0)
            UartRingWait(&g_ring, 60 * 1000);
    }
    g_ended++;
    return nullptr;
}

void *Poller(void *)
{
    int p[2];
    if (pipe(p) != 0)
        return nullptr;
    while (!WorkThreadsStopping()) {
        struct pollfd fds[2] = {{p[0], POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
        poll(fds, 2, -1);
    }
    close(p[0]);
    close(p[1]);
    g_ended++;
    return nullptr;
}

void *Pauser(void *)
{
    while (WorkThreadPause(60 * 1000) == 0) {
    }
    g_ended++;
    return nullptr;
}

class WorkThreadTest : public TestRoot {};

TEST_F(WorkThreadTest, StopEndsEveryKindOfWaitAndAllowsARestart)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        g_ended = 0;
        for (auto fn : {RingConsumer, Poller, Pauser})
            ASSERT_EQ(StartWorkThread(fn, nullptr, 256 * 1024), 0);
        usleep(100 * 1000); // all three are in their waits
        EXPECT_EQ(WorkThreadsRunning(), 3);
        EXPECT_FALSE(WorkThreadsStopping());
        StopWorkThreads(); // the waits are a minute long: only the stop ends them
        EXPECT_EQ(g_ended.load(), 3);
        EXPECT_EQ(WorkThreadsRunning(), 0);
        EXPECT_FALSE(WorkThreadsStopping());
        EXPECT_EQ(WorkThreadPause(1), 0) << "the stop request was not cleared";
    }
}

} // namespace
