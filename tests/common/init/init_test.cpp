#include "common/init/init.h"

#include <signal.h>

#include <string>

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

TEST_F(InitTest, OneCameraCommandPerMainLoopPass)
{
    InitCamConfig();
    char line[] = "set camera on\r\n";
    CameraOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    CameraOrderAnalysis(line, (int)strlen(line), SOURCE_PC);
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 2);
    MainLoopPass();
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 1);
    MainLoopPass();
    MainLoopPass();
    EXPECT_EQ(GetQueueSize(&g_CamOrderQueue), 0);
}

} // namespace
