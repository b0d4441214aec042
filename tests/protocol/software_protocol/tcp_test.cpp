/*
 * Drives the TCP helpers over real loopback sockets and checks their return values, their timing
 * and what arrives at the other end. Most tests build a listener or a connected pair, put the peer
 * into one state (closed, not reading, not accepting) and then measure how the helper reacts. The
 * name lookup with a silent server needs its own network, so one test runs this same binary again
 * inside new namespaces, and an environment variable enables the inner test there. Descriptors of
 * 0 or below count as no socket throughout.
 */
#include "protocol/software_protocol/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/message/stateevent.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A listener on 127.0.0.1 at a free port.
int Listen(int backlog, int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one at bind; getsockname then overwrites sa
    // with the port really in use.
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (fd < 0 || bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr *)&sa, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

// A connected pair: ours from TcpSocket/TcpConnect, theirs accepted.
struct Pair {
    int ours = -1, theirs = -1;
    // A test that closes an end early must set the member to -1, or the number would be closed a
    // second time here, perhaps after it was given to another descriptor.
    ~Pair()
    {
        if (ours > 0)
            close(ours);
        if (theirs > 0)
            close(theirs);
    }
};

// An ASSERT that fails in here returns from this helper only; the calling test goes on with
// whatever the pair holds by then.
void Connect(Pair *p, int rcvbuf = 0)
{
    int port;
    int lfd = Listen(1, &port);
    ASSERT_GE(lfd, 0);
    p->ours = TcpSocket();
    ASSERT_GT(p->ours, 0);
    ASSERT_EQ(TcpConnect(p->ours, "127.0.0.1", (uint16_t)port), 0);
    // The kernel completes the handshake from the listener's backlog, so connecting first and
    // accepting afterwards in one thread does not deadlock.
    p->theirs = accept(lfd, nullptr, nullptr);
    close(lfd);
    ASSERT_GT(p->theirs, 0);
    if (rcvbuf > 0)
        setsockopt(p->theirs, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    // Back to blocking after the connect: a plain recv waits.
    EXPECT_EQ(fcntl(p->ours, F_GETFL) & O_NONBLOCK, 0);
}

class TcpHelpersTest : public TestRoot {};

TEST_F(TcpHelpersTest, SendToClosedPeerAndToAReaderThatStops)
{
    {
        Pair p;
        Connect(&p);
        close(p.theirs);
        p.theirs = -1;
        // Gives the peer's FIN time to arrive. A plain first send after a FIN normally still
        // succeeds, so the -1 below requires the helper to notice the close itself.
        usleep(20000);
        auto t0 = Clock::now();
        EXPECT_EQ(TcpSend(p.ours, "abc", 3), -1);
        EXPECT_LT(SecondsSince(t0), 0.5);
    }
    {
        // The reader takes nothing: each send call gives up after 100 ms.
        Pair p;
        Connect(&p, 4096);
        int small = 4096;
        // Small buffers on both ends make sure that 100 KiB cannot fit in the kernel, so the send
        // must stall part way.
        setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        struct timeval tv = {0, 100000};
        setsockopt(p.ours, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        std::string data(100 * 1024, 0);
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats (i = 37
        // gives 259, stored as 3); shifted or reordered data shows in the comparison.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (char)(i * 7);
        auto t0 = Clock::now();
        int sent = TcpSend(p.ours, data.data(), (int)data.size());
        EXPECT_LT(SecondsSince(t0), 2.0);
        ASSERT_GT(sent, 0);
        ASSERT_LT(sent, (int)data.size());
        // What it reports is exactly what reaches the peer.
        shutdown(p.ours, SHUT_WR);
        std::string got;
        char buf[8192];
        ssize_t n;
        // Ends on 0 because the shutdown above queued a FIN behind the data; without it this
        // blocking recv would wait forever once the bytes were drained.
        while ((n = recv(p.theirs, buf, sizeof(buf), 0)) > 0)
            got.append(buf, (size_t)n);
        EXPECT_EQ(got, data.substr(0, (size_t)sent));
    }
    {
        Pair p;
        Connect(&p);
        EXPECT_EQ(TcpSend(p.ours, "", 0), 0);
        EXPECT_EQ(TcpSend(p.ours, "hello", 5), 5);
        char buf[8];
        EXPECT_EQ(TcpRecv(p.theirs, buf, sizeof(buf)), 5);
        // 1 means the connection is up with nothing to read; after the peer's close the same call
        // gives 0.
        EXPECT_EQ(TcpRecvNull(p.ours), 1);
        close(p.theirs);
        p.theirs = -1;
        usleep(20000);
        EXPECT_EQ(TcpRecvNull(p.ours), 0);
        EXPECT_EQ(TcpRecv(p.ours, buf, sizeof(buf)), 0);
    }
}

// Descriptor 0 counts as no socket: in a child with fd 0 closed, every
// socket call that would return it fails and leaves nothing open.
TEST_F(TcpHelpersTest, DescriptorZeroIsAFailure)
{
    // Done in a child so that the test runner keeps its own descriptor 0.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The kernel hands out the lowest free number, so the next socket created in the child
        // gets 0.
        close(0);
        // One bit per check, returned as the exit status: a status of 5 means that the first and
        // third checks failed.
        int bad = 0;
        if (TcpSocket() != -1)
            bad |= 1;
        int lfd = -1;
        if (TcpCreateSocketOn(&lfd, "127.0.0.1", 0, nullptr) != -1)
            bad |= 2;
        if (fcntl(0, F_GETFD) != -1)
            bad |= 4; // the 0 was closed again
        int fd = TcpSocket();
        if (fd != -1)
            bad |= 8;
        // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
        // from the test runner.
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TcpClose(0), -1);
    EXPECT_EQ(TcpClose(-1), -1);
}

TEST_F(TcpHelpersTest, Domain2Ip)
{
    struct {
        const char *name;
        int rc;
        const char *out;
        int event;
    } rows[] = {
        {"192.168.10.1", 0, "192.168.10.1", 0},
        {"255.255.255.255", 0, "255.255.255.255", 0},
        {"localhost", 0, "127.0.0.1", 1},
        {"no-such-host.invalid", -1, "", 0},
    };
    for (auto &r : rows) {
        StateEventReset();
        char out[16] = "";
        EXPECT_EQ(Domain2Ip(out, r.name), r.rc) << r.name;
        if (r.rc == 0) {
            EXPECT_STREQ(out, r.out) << r.name;
        }
        EXPECT_EQ(GetLastEventStatus(EVENT_ID_NET), r.event) << r.name;
    }
}

TEST_F(TcpHelpersTest, ConnectGivesUpOnABlackHoleAndAtOnceOnAClosedPort)
{
    // Backlog 0 holds one connection that nobody accepts; the next SYNs are
    // dropped, so a further connect would hang.
    int port;
    int lfd = Listen(0, &port);
    ASSERT_GE(lfd, 0);
    std::vector<int> fill;
    for (int i = 0; i < 3; i++) {
        // Non-blocking, so that connects which never complete return at once; their results are
        // ignored for that reason.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, (sockaddr *)&sa, sizeof(sa));
        fill.push_back(fd);
    }
    usleep(100000);
    int fd = TcpSocket();
    auto t0 = Clock::now();
    EXPECT_EQ(TcpConnect(fd, "127.0.0.1", (uint16_t)port), -1);
    double took = SecondsSince(t0);
    // The two bounds bracket a connect limit of about five seconds, while a refused port further
    // down must fail within one.
    EXPECT_GT(took, 4.5);
    EXPECT_LT(took, 6.5);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    for (int f : fill)
        close(f);
    close(lfd);

    // lfd's port is closed now.
    fd = TcpSocket();
    t0 = Clock::now();
    EXPECT_EQ(TcpConnect(fd, "127.0.0.1", (uint16_t)port), -1);
    EXPECT_LT(SecondsSince(t0), 1.0);
    close(fd);
    fd = TcpSocket();
    EXPECT_EQ(TcpConnect(fd, "no-such-host.invalid", 80), -1);
    close(fd);
}

// Name lookups against a name server that never answers: run in a mount
// and network namespace of its own, where /etc/resolv.conf names a silent
// server on the namespace's loopback. The lookup gives up at its time
// limit, or at once on a stop; names of the hosts file still resolve.
TEST(TcpLookupInner, GivesUpOnASilentNameServer)
{
    // In a normal run the test must skip, since it brings up an interface and mounts over
    // /etc/resolv.conf.
    if (getenv("TCP_LOOKUP_INNER") == nullptr)
        GTEST_SKIP() << "runs inside TcpHelpersTest.LookupHasATimeLimitAndAStop";
    // A new network namespace starts with its loopback interface down, so it is brought up first;
    // the flags are read before IFF_UP is added to keep the others.
    int ctl = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
    ASSERT_EQ(ioctl(ctl, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(ctl, SIOCSIFFLAGS, &ifr), 0);
    close(ctl);
    // Bound but never read: queries queue up unanswered. With no socket on the port, the kernel
    // would report it unreachable and the lookup could fail early.
    int dns = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(dns, (sockaddr *)&sa, sizeof(sa)), 0);
    char conf[] = "/tmp/resolv.XXXXXX";
    int fd = mkstemp(conf);
    ASSERT_GE(fd, 0);
    // The resolver's own limit of 30 s is far above the bounds tested, so an early return must
    // come from ResolveIpv4Within.
    const char text[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), (ssize_t)sizeof(text) - 1);
    close(fd);
    ASSERT_EQ(mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    unlink(conf);

    struct in_addr ip;
    auto t0 = Clock::now();
    EXPECT_EQ(ResolveIpv4Within("caster.example", &ip, 300, -1), -1);
    EXPECT_GT(SecondsSince(t0), 0.25);
    EXPECT_LT(SecondsSince(t0), 1.5);

    int stop = eventfd(0, EFD_CLOEXEC);
    std::thread stopper([stop] {
        usleep(200 * 1000);
        uint64_t one = 1;
        EXPECT_EQ(write(stop, &one, sizeof(one)), (ssize_t)sizeof(one));
    });
    // The limit is 20 s but the stop is written after 200 ms, so returning within 1.5 s shows that
    // the stop ended the wait.
    t0 = Clock::now();
    EXPECT_EQ(ResolveIpv4Within("caster.example", &ip, 20000, stop), -1);
    EXPECT_LT(SecondsSince(t0), 1.5);
    // Joined before the close, so the thread cannot write to a descriptor that is gone.
    stopper.join();
    close(stop);

    EXPECT_EQ(ResolveIpv4Within("localhost", &ip, 2000, -1), 0);
    EXPECT_EQ(ip.s_addr, htonl(INADDR_LOOPBACK));
    close(dns);
}

TEST_F(TcpHelpersTest, LookupHasATimeLimitAndAStop)
{
    if (system("unshare --mount --net true 2>/dev/null") != 0)
        GTEST_SKIP() << "no namespaces here";
    int status = 0;
    // The path carries this process's pid because /proc/self/exe would name unshare itself when
    // unshare resolves it.
    std::string out = ShellOutput("TCP_LOOKUP_INNER=1 unshare --mount --net /proc/" + std::to_string(getpid()) +
                                      "/exe --gtest_filter=TcpLookupInner.* 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    // A skipped test also exits with 0; the count of one passed test shows that the inner test
    // really ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(TcpHelpersTest, ListenAcceptAndReceiveIntoARing)
{
    int lfd = -1;
    struct sockaddr_in addr;
    ASSERT_EQ(TcpCreateSocket(&lfd, 0, &addr), 1);
    // The host platform binds servers to 127.0.0.1.
    EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    struct sockaddr_in bound = {};
    socklen_t len = sizeof(bound);
    ASSERT_EQ(getsockname(lfd, (sockaddr *)&bound, &len), 0);
    int port = ntohs(bound.sin_port);
    // The port in use: a second listener fails.
    int again = -1;
    EXPECT_EQ(TcpCreateSocket(&again, port, nullptr), -1);

    int peer = TcpSocket();
    ASSERT_EQ(TcpConnect(peer, "127.0.0.1", (uint16_t)port), 0);
    int conn = -1;
    struct sockaddr_in from;
    // The accepted descriptor comes back twice, as the return value and through the second
    // argument.
    int got = TcpAccept(&lfd, &conn, &from);
    EXPECT_GT(got, 0);
    EXPECT_EQ(got, conn);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Received bytes, NUL included, land in the channel's ring.
    UartInfo *ch = &GNSSCOM2Info;
    Init_UartInfo(ch);
    ch->fd = conn;
    const char msg[] = "ab\0cd\r\n";
    // sizeof(msg) - 1 is 7, the bytes without the literal's final NUL; strlen would stop at the
    // embedded NUL and give 2.
    ASSERT_EQ(send(peer, msg, sizeof(msg) - 1, 0), (ssize_t)sizeof(msg) - 1);
    EXPECT_EQ(TcpRecvNormal(ch), (int)sizeof(msg) - 1);
    uint8_t out[16];
    ASSERT_EQ(UartRingRead(ch, out, sizeof(out)), sizeof(msg) - 1);
    EXPECT_EQ(memcmp(out, msg, sizeof(msg) - 1), 0);
    TcpClose(peer);
    EXPECT_EQ(TcpRecvNormal(ch), 0);
    // The channel is a global, so it lets go of the descriptor before that is closed.
    ch->fd = -1;
    EXPECT_EQ(TcpClose(conn), 0);
    EXPECT_EQ(TcpClose(lfd), 0);
}

} // namespace
