// The receiver binary started on a simulated device: its ports are
// pseudo-terminals held here, its paths live under a test root.
#include <dirent.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "simlib/process.h"
#include "support/shell.h"
#include "support/sim_device.h"

namespace {

class StartupTest : public SimDeviceTest {
protected:
    // Pty slaves the receiver holds open, from its descriptor table.
    std::set<std::string> OpenedPtys() const
    {
        std::set<std::string> out;
        std::string dir = "/proc/" + std::to_string(rx_.pid) + "/fd";
        DIR *d = opendir(dir.c_str());
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            char target[PATH_MAX];
            ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
            if (n > 0)
                out.insert(std::string(target, n));
        }
        if (d)
            closedir(d);
        return out;
    }
};

TEST_F(StartupTest, StartsOnTheSimulatedDevice)
{
    ASSERT_EQ(StartReceiver(), 0);
    const std::string com1 = "com com1 460800\r\ncom com1 460800\r\nsaveconfig\r\n";
    const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
    std::string got = SimReadUntil(ptys_["gnss1"].master, com2 + com2, 30000);
    EXPECT_EQ(got, com1 + com1 + com2 + com2);

    // Every serial channel of the unit is open on its pseudo-terminal.
    const char *names[] = {"bt", "usb", "radio", "lemo", "gnss1", "gnss2", "imu3", "imu1"};
    std::set<std::string> opened;
    for (int tries = 0; tries < 400; tries++) {
        opened = OpenedPtys();
        size_t found = 0;
        for (const char *name : names)
            found += opened.count(ptys_[name].slave_path);
        if (found == sizeof(names) / sizeof(names[0]))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const char *name : names)
        EXPECT_TRUE(opened.count(ptys_[name].slave_path)) << name;

    // The supervisor runs: with no board answering, the version retry starts after 2 s.
    WaitFor([](const SimDeviceTest *t) { return t->Logs().find("GNSS get version timeout") != std::string::npos; },
            30000);
    std::string log = Logs();
    EXPECT_NE(log.find("] GNSS get version timeout, send cmd again\r\n"), std::string::npos) << log;
    EXPECT_NE(SimReadUntil(ptys_["gnss1"].master, com1, 10000).find(com1), std::string::npos);

    // System tools were recorded, not run.
    std::vector<std::string> cmds = HostCommandLog();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0"), cmds.end());
    EXPECT_EQ(ReadFile("/proc/sys/kernel/core_pattern"), "/app/core-%e-%p-%t");
    EXPECT_TRUE(rx_.Running());
}

TEST(ReceiverArgs, RefusesAMissingOrSystemRoot)
{
    for (std::vector<std::string> args : {std::vector<std::string>{RECEIVER_BIN},
                                          std::vector<std::string>{RECEIVER_BIN, "--root", "/"},
                                          std::vector<std::string>{RECEIVER_BIN, "--root", "/nonexistent-root"}}) {
        SimReceiver rx;
        char tmpl[] = "/tmp/rxout.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unsetenv("RECEIVER_ROOT");
        ASSERT_EQ(rx.StartArgv(args, tmpl), 0);
        int status = rx.Wait(30000);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args.back();
        unlink(tmpl);
    }
}

TEST(ReceiverArgs, PrintsItsVersion)
{
    std::string out = ShellOutput(RECEIVER_BIN " --version");
    ASSERT_NE(out, "");
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "V1.0.5.18\n");
}

// A second receiver on the same System V keys (another device root, the
// same offset) refuses to start before it touches anything; once the first
// has ended it starts.
TEST_F(StartupTest, SecondReceiverOnTheSameStoreRefusesToStart)
{
    ASSERT_EQ(StartReceiver(), 0);
    ASSERT_FALSE(ReadUntil("gnss1", "com com1", 30000).empty()); // the first is up
    char tmpl[] = "/tmp/rxroot2.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string other = tmpl;
    SimReceiver second;
    ASSERT_EQ(second.Start(RECEIVER_BIN, other), 0);
    int status = second.Wait(30000);
    EXPECT_EQ(SimStatusText(status), "exit 1");
    std::string out = ReadWholeFile(other + "/host/receiver.out");
    EXPECT_NE(out.find("receiver: another receiver (pid " + std::to_string(rx_.pid) + ") owns the settings store"),
              std::string::npos)
        << out;
    EXPECT_TRUE(rx_.Running());

    rx_.Stop();
    ASSERT_EQ(second.Start(RECEIVER_BIN, other), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(second.Running()) << ReadWholeFile(other + "/host/receiver.out");
    second.Stop();
    RemoveTree(other);
}

} // namespace
