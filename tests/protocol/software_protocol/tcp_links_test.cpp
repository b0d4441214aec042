// The TCP links in this process: the manager's look started by hand, real
// sockets on 127.0.0.1 as the server or clients of the links, a socket pair
// as the board's data port.
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/devdebug/devdebug.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/tcp.h"
#include "simlib/util.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {

// Whatever arrives on fd within ms (until want bytes when given).
std::string Drain(int fd, int ms, size_t want = 0)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (want == 0 || got.size() < want) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

// Whether the peer of fd has closed (within ms).
bool ClosedWithin(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

class TcpLinksTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, board_), 0);
        GNSSCOM2Info.fd = board_[0];
        TcpLinksStart();
    }
    void TearDown() override
    {
        StopWorkThreads();
        GNSSCOM2Info.fd = -1;
        close(board_[0]);
        close(board_[1]);
        TestRoot::TearDown();
    }
    void SetLink(int item, uint8_t enable, uint32_t mode, uint32_t local_port, const char *ip, uint32_t port)
    {
        EthTCPConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        cfg.Enable = enable;
        cfg.WorkMode = mode;
        cfg.LocalPort = local_port;
        snprintf(cfg.ServerIP, sizeof(cfg.ServerIP), "%s", ip);
        cfg.ServerPort = port;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(item, &cfg), 0);
        TcpManageLink(&tcp1_manage);
        TcpManageLink(&tcp2_manage);
    }
    int ActiveClients(TcpManagementInfo *link)
    {
        int n = 0;
        pthread_mutex_lock(&link->clients_mutex);
        for (auto &c : link->clients)
            n += c.active;
        pthread_mutex_unlock(&link->clients_mutex);
        return n;
    }
    void Queue(TcpManagementInfo *link, const std::string &bytes)
    {
        msg_buffer *q = link->tcp_msg_queue;
        for (size_t at = 0; at < bytes.size(); at += 1000)
            q->sendmsg(q, 0, 0, bytes.data() + at, (int)std::min<size_t>(1000, bytes.size() - at));
    }
    int board_[2] = {-1, -1};
};

TEST_F(TcpLinksTest, ClientModeWritesTheServersBytesUnchangedAndReconnects)
{
    const std::string rtcm = ReadWholeFile(TESTDATA_DIR "/GMSD7_20121014.rtcm3");
    ASSERT_NE(rtcm.find('\0'), std::string::npos);
    int port = 0;
    int lfd = SimListenLoopback(port, &port);
    ASSERT_GE(lfd, 0);
    SetLink(ENTRY_TCP2_CONFIG, 1, TCP_CLIENT_MODE, 0, "localhost", (uint32_t)port);
    int conn = accept(lfd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_EQ(send(conn, rtcm.data(), rtcm.size(), 0), (ssize_t)rtcm.size());
    std::string got = Drain(board_[1], 10000, rtcm.size());
    EXPECT_EQ(got.size(), rtcm.size());
    EXPECT_TRUE(got == rtcm);

    // The server goes away for a while and comes back: the link finds it.
    close(conn);
    close(lfd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    lfd = SimListenLoopback(port, &port);
    ASSERT_GE(lfd, 0);
    struct pollfd p = {lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 8000), 1) << "no reconnection";
    conn = accept(lfd, nullptr, nullptr);
    ASSERT_EQ(send(conn, "\xd3\x00\x00\x47\xea\x4b", 6, 0), 6);
    EXPECT_EQ(Drain(board_[1], 3000, 6), std::string("\xd3\x00\x00\x47\xea\x4b", 6));

    // With the TCP debug switch the bytes are shown escaped, at most 64.
    int usb[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, usb), 0);
    UsbVirtualUartInfo.fd = usb[0];
    DebugSwitchStateSet(D_Tcp, DebugOn);
    std::string binary("\x01\x00" "AB\\", 5);
    binary += std::string(100, 'z');
    ASSERT_EQ(send(conn, binary.data(), binary.size(), 0), (ssize_t)binary.size());
    EXPECT_TRUE(Drain(board_[1], 3000, binary.size()) == binary);
    std::string shown = Drain(usb[1], 1000);
    EXPECT_NE(shown.find("Client received: \\x01\\x00AB\\x5c" + std::string(59, 'z') + "\r\n"), std::string::npos)
        << shown;
    DebugSwitchStateSet(D_Tcp, DebugOff);
    UsbVirtualUartInfo.fd = -1;
    close(usb[0]);
    close(usb[1]);

    // Disabled: the connection goes at once.
    SetLink(ENTRY_TCP2_CONFIG, 0, TCP_CLIENT_MODE, 0, "localhost", (uint32_t)port);
    EXPECT_TRUE(ClosedWithin(conn, 2000));
    close(conn);
    close(lfd);
}

TEST_F(TcpLinksTest, ServerModeFeedsTenClientsRejectsAnEleventhAndDropsGoneOnes)
{
    int port = SimFreeLoopbackPort();
    SetLink(ENTRY_TCP1_CONFIG, 1, TCP_SERVER_MODE, (uint32_t)port, "", 0);
    std::vector<int> clients;
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        int fd = -1;
        ASSERT_TRUE(WaitUntil([&] { return (fd = SimConnectLoopback(port, 1)) >= 0; }, 3000));
        clients.push_back(fd);
        ASSERT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == i + 1; }, 3000));
    }
    int extra = SimConnectLoopback(port, 1);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(ClosedWithin(extra, 3000));
    close(extra);

    std::string data;
    for (int i = 0; i < 20000; i++)
        data += (char)(i * 31 + 7);
    Queue(&tcp1_manage, data);
    for (int fd : clients)
        EXPECT_TRUE(Drain(fd, 5000, data.size()) == data);

    // A client that leaves frees its slot; the others keep receiving.
    close(clients.back());
    clients.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == TCP_MAX_CLIENTS - 1; }, 3000));
    Queue(&tcp1_manage, "more");
    for (int fd : clients)
        EXPECT_EQ(Drain(fd, 3000, 4), "more");

    // Disabled: every client is closed and nobody listens.
    SetLink(ENTRY_TCP1_CONFIG, 0, TCP_SERVER_MODE, (uint32_t)port, "", 0);
    for (int fd : clients) {
        EXPECT_TRUE(ClosedWithin(fd, 2000));
        close(fd);
    }
    EXPECT_EQ(ActiveClients(&tcp1_manage), 0);
    EXPECT_LT(SimConnectLoopback(port, 1), 0);
}

TEST_F(TcpLinksTest, AStalledClientHoldsNobodyBackAndIsDropped)
{
    int port = SimFreeLoopbackPort();
    SetLink(ENTRY_TCP1_CONFIG, 1, TCP_SERVER_MODE, (uint32_t)port, "", 0);
    int stalled = -1, reader = -1;
    ASSERT_TRUE(WaitUntil([&] { return (stalled = SimConnectLoopback(port, 1)) >= 0; }, 3000));
    ASSERT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 1; }, 3000));
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    reader = SimConnectLoopback(port, 1);
    ASSERT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 2; }, 3000));

    // Fed until the kernel holds no more for the stalled one; the reader
    // gets everything meanwhile.
    auto pending = [&] {
        int n = 0;
        pthread_mutex_lock(&tcp1_manage.clients_mutex);
        for (auto &c : tcp1_manage.clients)
            n += c.pending_len;
        pthread_mutex_unlock(&tcp1_manage.clients_mutex);
        return n;
    };
    std::string chunk;
    for (int i = 0; i < 1000 * 251; i++)
        chunk += (char)(i % 251);
    size_t fed = 0;
    std::atomic<bool> done{false};
    std::thread feed([&] {
        for (int i = 0; i < 400 && pending() == 0; i++) {
            Queue(&tcp1_manage, chunk);
            fed += chunk.size();
            msg_buffer *q = tcp1_manage.tcp_msg_queue;
            WaitUntil([&] { return q->getnum(q) == 0; }, 3000);
        }
        done = true;
    });
    std::string got;
    bool same = true;
    while (!done || got.size() < fed) {
        std::string more = Drain(reader, 3000, 1);
        if (more.empty())
            break;
        for (size_t i = 0; i < more.size() && same; i++)
            same = more[i] == (char)((got.size() + i) % 251);
        got += more;
    }
    feed.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(got.size(), fed);
    EXPECT_GT(pending(), 0);

    // Ten seconds without progress: dropped, its slot free.
    EXPECT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 1; }, TCP_STALL_MS + 3000));
    Queue(&tcp1_manage, "still");
    EXPECT_EQ(Drain(reader, 3000, 5), "still");
    close(stalled);
    close(reader);
}

TEST_F(TcpLinksTest, ServerRetriesABusyPortAndFollowsAPortChange)
{
    int port = 0;
    int busy = SimListenLoopback(port, &port);
    ASSERT_GE(busy, 0);
    SetLink(ENTRY_TCP1_CONFIG, 1, TCP_SERVER_MODE, (uint32_t)port, "", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(busy); // now the link may have it, after its back-off
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = SimConnectLoopback(port, 1)) >= 0; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 1; }, 3000));

    // Another port while enabled: the old clients go, the new port listens.
    int port2 = SimFreeLoopbackPort();
    SetLink(ENTRY_TCP1_CONFIG, 1, TCP_SERVER_MODE, (uint32_t)port2, "", 0);
    EXPECT_TRUE(ClosedWithin(fd, 2000));
    close(fd);
    int fd2 = -1;
    EXPECT_TRUE(WaitUntil([&] { return (fd2 = SimConnectLoopback(port2, 1)) >= 0; }, 3000));
    close(fd2);

    // An unknown mode does nothing; a stop still ends the worker at once.
    SetLink(ENTRY_TCP1_CONFIG, 1, 7, (uint32_t)port2, "", 0);
    EXPECT_TRUE(WaitUntil([&] { return SimConnectLoopback(port2, 1) < 0; }, 3000));
    auto t0 = std::chrono::steady_clock::now();
    DestroyTcpThread(&tcp1_manage);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

} // namespace

namespace {

// Local caster mode: a new client's first request is read up to its blank
// line without holding up the others, then answered by the caster (for
// now one that refuses every request: the client is closed).
TEST_F(TcpLinksTest, CasterModeReadsEachFirstRequestWithoutHoldingUpOthers)
{
    int port = SimFreeLoopbackPort();
    SetLink(ENTRY_TCP1_CONFIG, 1, TCP_WEBNTRIP_MODE, (uint32_t)port, "", 0);
    int silent = -1;
    ASSERT_TRUE(WaitUntil([&] { return (silent = SimConnectLoopback(port, 1)) >= 0; }, 3000));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 1; }, 3000));

    int rover = SimConnectLoopback(port, 1);
    ASSERT_GE(rover, 0);
    const std::string head = "GET /SN1234567 HTTP/1.0\r\nUser-Agent: NTRIP test\r\n";
    ASSERT_EQ(send(rover, head.data(), head.size(), 0), (ssize_t)head.size());
    Queue(&tcp1_manage, "stream"); // not for clients still asking
    EXPECT_FALSE(ClosedWithin(rover, 300));
    ASSERT_EQ(send(rover, "\r\n", 2, 0), 2);
    EXPECT_TRUE(ClosedWithin(rover, 1000)); // nothing came before the close
    close(rover);

    // The silent one is given up after its 5 s.
    EXPECT_TRUE(ClosedWithin(silent, TCP_REQUEST_MS + 2000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(TCP_REQUEST_MS - 200));
    close(silent);
    EXPECT_TRUE(WaitUntil([&] { return ActiveClients(&tcp1_manage) == 0; }, 1000));

    // A request that never ends is cut at 1 KiB.
    int talker = SimConnectLoopback(port, 1);
    std::string endless(TCP_REQUEST_MAX, 'x');
    ASSERT_EQ(send(talker, endless.data(), endless.size(), 0), (ssize_t)endless.size());
    EXPECT_TRUE(ClosedWithin(talker, 1000));
    close(talker);
}

} // namespace
