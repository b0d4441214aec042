#include "common/init/init.h"

#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "module/camera/camera.h"
#include "support/fake_clock.h"
#include "support/test_root.h"

namespace {

class InitTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata");
    }
};

TEST_F(InitTest, SigpipeIsLoggedAndSurvived)
{
    FakeClock::Install(1767225600);
    setenv("TZ", "UTC0", 1);
    tzset();
    InstallSignalHandlers();
    raise(SIGPIPE);
    raise(SIGPIPE);
    LogPendingSignals();
    LogPendingSignals();
    std::string log = ReadFile("/userdata/log/2026-01-01.log");
    EXPECT_EQ(log, "[INFO] [2026-01-01 00:00:00] *** recv signal 13 ***\r\n"
                   "[INFO] [2026-01-01 00:00:00] *** recv signal 13 ***\r\n");
}

TEST_F(InitTest, CorePatternGoesToTheMappedKernelFile)
{
    WriteFile("/proc/sys/kernel/core_pattern", "core");
    SetCorePattern();
    EXPECT_EQ(ReadFile("/proc/sys/kernel/core_pattern"), "/app/core-%e-%p-%t");
}

// A queued camera command wakes the main loop; one runs per pass, and a
// pass that ran one asks for the next pass one period later.
TEST_F(InitTest, OneCameraCommandPerMainLoopPass)
{
    InitCamConfig();
    MainLoopWake();
    MainLoopWait(0); // takes any wake-up left from before
    char line[] = "set camera on\r\n";
    CameraOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    CameraOrderAnalysis(line, (int)strlen(line), SOURCE_PC);
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 2);
    auto t0 = std::chrono::steady_clock::now();
    MainLoopWait(0); // returns at once: the queue woke it
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(MainLoopPass(), 1);
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 1);
    EXPECT_EQ(MainLoopPass(), 1);
    EXPECT_EQ(MainLoopPass(), 0);
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 0);
}

// The signal handler wakes the sleeping main loop, which logs the signal.
TEST_F(InitTest, SignalWakesTheMainLoop)
{
    InstallSignalHandlers();
    MainLoopWake();
    MainLoopWait(0); // takes any wake-up left from before
    std::thread t([] {
        usleep(50 * 1000);
        raise(SIGPIPE);
    });
    auto t0 = std::chrono::steady_clock::now();
    MainLoopWait(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    t.join();
    MainLoopPass();
    EXPECT_NE(Logs().find("*** recv signal 13 ***"), std::string::npos);
}

} // namespace
