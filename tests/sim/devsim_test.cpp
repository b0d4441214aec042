// devsim as a process: links, ports file, logs and TCP bridges.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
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

// All of text to a socket; a peer that closed fails it instead of raising SIGPIPE.
static int SendAll(int fd, const std::string &text)
{
    for (size_t off = 0; off < text.size();) {
        ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0)
                return -1;
            continue;
        }
        if (n <= 0)
            return -1;
        off += (size_t)n;
    }
    return 0;
}

class DevsimTest : public TestRoot {
protected:
    // Runs "devsim run --root root args..." (output in root/devsim.out) and
    // waits for its ports file; the ports, none when it did not come.
    std::vector<SimPortEntry> StartDevsim(SimReceiver *devsim, const std::string &root,
                                          const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {DEVSIM_BIN, "run", "--root", root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<SimPortEntry> ports;
        if (devsim->StartArgv(argv, root + "/devsim.out") != 0)
            return ports;
        for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end && SimReadPorts(root, &ports) != 0;)
            SimSleepMs(50);
        return ports;
    }
    // The TCP port of a device, and its unit side opened as the receiver would.
    void Attach(const std::vector<SimPortEntry> &ports, const char *name, int *tcp_port, int *tty)
    {
        const SimPortEntry *e = SimFindPort(ports, name);
        ASSERT_NE(e, nullptr) << name;
        *tcp_port = e->tcp_port;
        *tty = open(Real(e->unit_path.c_str()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(*tty, 0);
    }
    // A client of the port that the bridge has taken: a line it sends reaches the unit.
    int Client(int tcp_port, int tty, const std::string &line)
    {
        int fd = SimConnectLoopback(tcp_port, 50);
        if (fd < 0 || SendAll(fd, line) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        if (SimReadUntil(tty, line, 3000) != line) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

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
    std::vector<SimPortEntry> ports = StartDevsim(&devsim, root_, {"--base-port", std::to_string(base)});
    // The serial devices, then the radio's and the screen MCU's bridges.
    ASSERT_EQ((int)ports.size(), g_SimSerialDeviceCount + 2) << ReadWholeFile(root_ + "/devsim.out");
    EXPECT_EQ(ports[g_SimSerialDeviceCount].name, "radio-mcu");
    EXPECT_EQ(ports[g_SimSerialDeviceCount].tcp_port, base + g_SimSerialDeviceCount + 1);
    EXPECT_EQ(ports[g_SimSerialDeviceCount + 1].name, "screen-mcu");
    EXPECT_EQ(ports[g_SimSerialDeviceCount + 1].tcp_port, base + g_SimSerialDeviceCount + 2);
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
    int sock = SimConnectLoopback(gnss->tcp_port, 50);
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

    // A second client waits a moment for the first to leave; while it stays,
    // a third is turned away at once and the second in the end.
    int other = SimConnectLoopback(gnss->tcp_port, 50);
    ASSERT_GE(other, 0);
    int third = SimConnectLoopback(gnss->tcp_port, 50);
    ASSERT_GE(third, 0);
    EXPECT_NE(SimReadUntil(third, "already\r\n", 500).find("has a client already"), std::string::npos);
    EXPECT_NE(SimReadUntil(other, "already\r\n", 3000).find("has a client already"), std::string::npos);
    close(third);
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

TEST_F(DevsimTest, BridgeSendsEachWriteOfTheUnitAtOnce)
{
    SimReceiver devsim;
    std::vector<SimPortEntry> ports = StartDevsim(&devsim, root_, {"--base-port", "0"});
    int tcp_port, tty;
    ASSERT_NO_FATAL_FAILURE(Attach(ports, "usb", &tcp_port, &tty));
    int sock = Client(tcp_port, tty, "hello\r\n");
    ASSERT_GE(sock, 0);
    // A reply in two writes, as the receiver sends its lines, to a client
    // that talks too: with Nagle on, the second write waits for the client's
    // delayed ACK (40 ms or more).
    int late = 0;
    for (int i = 0; i < 40; i++) {
        const std::string ask = "q" + std::to_string(i) + "\r\n";
        ASSERT_EQ(SendAll(sock, ask), 0);
        ASSERT_EQ(SimReadUntil(tty, ask, 2000), ask);
        const std::string first = "first line " + std::to_string(i) + "\r\n";
        const std::string second = "second line " + std::to_string(i) + "\r\n";
        ASSERT_EQ(SimWriteAll(tty, first.data(), first.size()), 0);
        SimSleepMs(2);
        uint64_t t0 = SimNowMs();
        ASSERT_EQ(SimWriteAll(tty, second.data(), second.size()), 0);
        ASSERT_EQ(SimReadUntil(sock, second, 2000), first + second);
        if (SimNowMs() - t0 >= 30)
            late++;
    }
    EXPECT_LE(late, 4) << "of 40 replies, the second line came 30 ms or more late";
    close(sock);
    close(tty);
}

TEST_F(DevsimTest, PortGoesToTheNextClientAsSoonAsTheLastLeft)
{
    SimReceiver devsim;
    std::vector<SimPortEntry> ports = StartDevsim(&devsim, root_, {"--base-port", "0"});
    int tcp_port, tty;
    ASSERT_NO_FATAL_FAILURE(Attach(ports, "usb", &tcp_port, &tty));
    int failed = 0;
    for (int i = 0; i < 200 && failed < 3; i++) {
        int sock = Client(tcp_port, tty, "client " + std::to_string(i) + "\r\n");
        failed += sock < 0;
        if (sock >= 0)
            close(sock);
    }
    EXPECT_EQ(failed, 0) << "quick reconnects not taken";

    // One that connects before the last one's hang-up waits for it.
    int first = Client(tcp_port, tty, "first\r\n");
    ASSERT_GE(first, 0);
    int next = SimConnectLoopback(tcp_port, 50);
    ASSERT_GE(next, 0);
    SimSleepMs(200);
    close(first);
    ASSERT_EQ(SendAll(next, "next\r\n"), 0);
    EXPECT_EQ(SimReadUntil(tty, "next\r\n", 3000), "next\r\n");

    // A client that leaves while the unit does not read (its bytes more than
    // the bridge queues) is still released at once, its bytes kept.
    const std::string bulk(1200 * 1024, 'b');
    fcntl(next, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(SendAll(next, bulk), 0);
    close(next);
    int after = SimConnectLoopback(tcp_port, 50);
    ASSERT_GE(after, 0);
    EXPECT_EQ(SimReadFor(after, 300), "");
    ASSERT_EQ(SendAll(after, "after\r\n"), 0);
    std::string got;
    for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end && got.size() < bulk.size() + 7;)
        got += SimReadFor(tty, 100);
    EXPECT_TRUE(got == bulk + "after\r\n") << got.size() << " bytes";
    close(after);
    close(tty);
}

TEST_F(DevsimTest, LogsAreRotatedPastTheirLimit)
{
    const std::string fake = root_ + "/chatty-receiver";
    ASSERT_EQ(SimWriteFile(fake, "#!/bin/sh\nyes receiver output | head -c 300000\nexec sleep 60\n"), 0);
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    SimReceiver devsim;
    std::vector<SimPortEntry> ports =
        StartDevsim(&devsim, root_, {"--base-port", "0", "--log-limit", "100000", "--receiver", fake});
    int tcp_port, tty;
    ASSERT_NO_FATAL_FAILURE(Attach(ports, "imu3", &tcp_port, &tty));

    // Port logs move aside at a line end, the format unchanged.
    std::string written, expected;
    for (int i = 0; i < 6000; i++) {
        std::string line = "$GPIMU," + std::to_string(i) + ",\\\x01\r\n";
        written += line;
        expected += "$GPIMU," + std::to_string(i) + ",\\\\\\x01\\x0d\\x0a\n";
    }
    ASSERT_EQ(SimWriteAll(tty, written.data(), written.size()), 0);
    const std::string log = root_ + "/host/sim/imu3.log";
    const std::string tail = "$GPIMU,5999,";
    // Both files as they stay once the last line is in: the device may read
    // everything at once and move the file aside right after that write, so
    // the tail can end up in either file.
    std::string now, older;
    for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end; SimSleepMs(50)) {
        std::string was_now = now, was_older = older;
        older = ReadWholeFile(log + ".1");
        now = ReadWholeFile(log);
        if ((now + older).find(tail) != std::string::npos && now == was_now && older == was_older)
            break;
    }
    EXPECT_LE(now.size(), 100000u + 64 * 1024);
    EXPECT_GE(older.size(), 100000u);
    EXPECT_LE(older.size(), 100000u + 64 * 1024);
    if (!now.empty()) {
        EXPECT_EQ(now.compare(0, 7, "$GPIMU,"), 0) << now.substr(0, 40);
    }
    EXPECT_EQ(older.compare(0, 7, "$GPIMU,"), 0) << older.substr(0, 40);
    ASSERT_LE(now.size() + older.size(), expected.size());
    EXPECT_EQ(expected.compare(expected.size() - now.size(), now.size(), now), 0);
    EXPECT_EQ(expected.compare(expected.size() - now.size() - older.size(), older.size(), older), 0);

    // The receiver's output is capped as well.
    const std::string out = root_ + "/host/receiver.out";
    struct stat st = {};
    for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end; SimSleepMs(100))
        if (stat((out + ".1").c_str(), &st) == 0 && stat(out.c_str(), &st) == 0 && st.st_size <= 100000)
            break;
    EXPECT_LE(st.st_size, 100000);
    EXPECT_NE(ReadWholeFile(out + ".1").find("receiver output\n"), std::string::npos);
    close(tty);
}

// A stand-in receiver that notes its arguments and the offset devsim
// published, then powers the unit off.
TEST_F(DevsimTest, EachRootHasItsOwnSettingsStore)
{
    const std::string fake = root_ + "/fake-receiver";
    ASSERT_EQ(SimWriteFile(fake, "#!/bin/sh\n"
                                 "echo \"$*\" >> \"$2/args\"\n"
                                 "cat \"$2/host/ipc-key-offset\" >> \"$2/published\"\n"
                                 "echo poweroff >> \"$2/host/stop.log\"\n"),
              0);
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    // The root as given and as a path through a link: one real folder.
    const std::string a = root_ + "/a", b = root_ + "/b", a_link = root_ + "/link-to-a";
    ASSERT_EQ(SimMakeDirs(a), 0);
    ASSERT_EQ(symlink(a.c_str(), a_link.c_str()), 0);
    struct Run {
        std::string root;
        std::vector<std::string> extra;
        std::string env;
    } runs[] = {
        {a, {}, ""},
        {a_link, {}, ""},
        {b, {}, ""},
        {b, {"--", "--ipc-key-offset", "777"}, ""},
        {b, {}, "4242"},
    };
    std::vector<std::string> offsets;
    for (const Run &r : runs) {
        std::vector<std::string> argv = {DEVSIM_BIN, "run", "--root", r.root, "--base-port", "0", "--receiver", fake};
        argv.insert(argv.end(), r.extra.begin(), r.extra.end());
        SimReceiver devsim;
        ASSERT_EQ(devsim.StartArgv(argv, root_ + "/devsim.out", {"RECEIVER_IPC_KEY_OFFSET=" + r.env}), 0);
        int st = devsim.Wait(15000);
        ASSERT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadWholeFile(root_ + "/devsim.out");
        std::vector<std::string> args = SimReadLines(r.root + "/args");
        std::vector<std::string> published = SimReadLines(r.root + "/published");
        ASSERT_FALSE(args.empty());
        ASSERT_FALSE(published.empty());
        offsets.push_back(published.back());
        std::string last = args.back();
        // Given by the user: theirs alone; from the environment: none added.
        if (!r.extra.empty())
            EXPECT_EQ(last, "--root " + r.root + " --ipc-key-offset 777");
        else if (!r.env.empty())
            EXPECT_EQ(last, "--root " + r.root);
        else
            EXPECT_EQ(last, "--root " + r.root + " --ipc-key-offset " + published.back());
        EXPECT_NE(access((r.root + "/host/ipc-key-offset").c_str(), F_OK), 0) << "left behind";
    }
    EXPECT_EQ(offsets[0], offsets[1]);
    EXPECT_NE(offsets[0], offsets[2]);
    EXPECT_EQ(offsets[3], "777");
    EXPECT_EQ(offsets[4], "4242");
    for (int i : {0, 2}) {
        long n = atol(offsets[i].c_str());
        EXPECT_EQ(n, SimRootIpcKeyOffset(runs[i].root));
        // Clear of the unit's keys, of the tests' offsets and of INT_MAX.
        EXPECT_EQ(n % 10000, 5000) << n;
        EXPECT_LE(n + 4567, (long)INT_MAX);
    }
    EXPECT_NE(ReadWholeFile(root_ + "/devsim.out").find("devsim: ipc-key-offset " + offsets[2]), std::string::npos);
}
