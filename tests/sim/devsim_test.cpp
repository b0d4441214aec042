// devsim as a process: links, ports file, logs and TCP bridges.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/test_root.h"

class DevsimTest : public TestRoot {};

static int Connect(int port)
{
    for (int i = 0; i < 50; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0)
            return fd;
        close(fd);
        SimSleepMs(100);
    }
    return -1;
}

static std::string WaitForFile(const std::string &path, const std::string &text, int ms)
{
    std::string got;
    for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(50))
        if (SimReadFile(path, &got) && got.find(text) != std::string::npos)
            break;
    return got;
}

TEST_F(DevsimTest, RunLinksPortsLogsAndBridges)
{
    const int base = 20000 + getpid() % 12000;
    SimReceiver devsim;
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", std::to_string(base)},
                               root_ + "/devsim.out"),
              0);
    std::vector<SimPortEntry> ports;
    for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end && SimReadPorts(root_, &ports) != 0;)
        SimSleepMs(50);
    ASSERT_EQ((int)ports.size(), g_SimSerialDeviceCount) << ReadWholeFile(root_ + "/devsim.out");
    for (int i = 0; i < g_SimSerialDeviceCount; i++) {
        EXPECT_EQ(ports[i].name, g_SimSerialDevices[i].name);
        EXPECT_EQ(ports[i].unit_path, g_SimSerialDevices[i].unit_path);
        EXPECT_EQ(ports[i].tcp_port, base + i);
        char target[PATH_MAX] = {0};
        ASSERT_GT(readlink(Real(ports[i].unit_path.c_str()).c_str(), target, sizeof(target) - 1), 0);
        EXPECT_EQ(target, ports[i].pty_path);
    }

    const SimPortEntry *gnss = SimFindPort(ports, "gnss1");
    ASSERT_NE(gnss, nullptr);
    int sock = Connect(gnss->tcp_port);
    ASSERT_GE(sock, 0);
    int tty = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    // Client to receiver; once this arrives the client is attached.
    ASSERT_EQ(SimWriteAll(sock, "log version\r\n\x00", 14), 0);
    EXPECT_EQ(SimReadUntil(tty, std::string("\x00", 1), 3000), std::string("log version\r\n\x00", 14));

    const std::string sent("OK\\\x01\xfe\r\n", 7);
    ASSERT_EQ(SimWriteAll(tty, sent.data(), sent.size()), 0);
    EXPECT_EQ(SimReadUntil(sock, "\n", 3000), sent);
    const std::string logged = "OK\\\\\\x01\\xfe\\x0d\\x0a\n";
    EXPECT_EQ(WaitForFile(root_ + "/host/sim/gnss1.log", logged, 3000), logged);
    EXPECT_EQ(ReadWholeFile(root_ + "/host/sim/gnss2.log"), "");

    // A second client waits its turn: it is told so and closed.
    int other = Connect(gnss->tcp_port);
    ASSERT_GE(other, 0);
    EXPECT_NE(SimReadFor(other, 500).find("has a client already"), std::string::npos);
    close(other);

    // A second devsim on the same root is refused and disturbs nothing.
    SimReceiver second;
    ASSERT_EQ(second.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0"}, root_ + "/second.out"), 0);
    int st = second.Wait(10000);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0);
    EXPECT_EQ(access(Real("/dev/ttyS1").c_str(), F_OK), 0);

    close(tty);
    close(sock);
    kill(devsim.pid, SIGTERM);
    st = devsim.Wait(10000);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << SimStatusText(st);
    struct stat sb;
    EXPECT_NE(lstat(Real("/dev/ttyS1").c_str(), &sb), 0);
    EXPECT_NE(access(SimPortsPath(root_).c_str(), F_OK), 0);
}

// A stand-in receiver: reboots twice, then powers off, as the host platform
// records it.
TEST_F(DevsimTest, RebootRestartsTheReceiverAndPoweroffEnds)
{
    const std::string fake = root_ + "/fake-receiver";
    ASSERT_EQ(SimWriteFile(fake, "#!/bin/sh\n"
                                 "[ \"$1\" = --root ] || exit 9\n"
                                 "echo \"$*\" >> \"$2/boots\"\n"
                                 "n=$(wc -l < \"$2/boots\")\n"
                                 "[ \"$n\" -lt 3 ] && echo reboot >> \"$2/host/stop.log\" && exit 0\n"
                                 "[ \"$n\" -eq 3 ] && echo poweroff >> \"$2/host/stop.log\" && exit 0\n"
                                 "exit 5\n"),
              0);
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    SimReceiver devsim;
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0", "--receiver", fake, "--",
                                "--port-offset", "7"},
                               root_ + "/devsim.out"),
              0);
    int st = devsim.Wait(20000);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadWholeFile(root_ + "/devsim.out");
    std::string once = "--root " + root_ + " --port-offset 7\n";
    EXPECT_EQ(ReadWholeFile(root_ + "/boots"), once + once + once);

    // Ending without a stop record ends devsim with the receiver's status.
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0", "--receiver", fake},
                               root_ + "/devsim.out"),
              0);
    st = devsim.Wait(20000);
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 5) << SimStatusText(st);
}
