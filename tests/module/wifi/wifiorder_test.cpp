#include "module/wifi/wifiorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/connect/connect.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/bt/bt.h"
#include "platform/platform.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/peer_io.h"
#include "support/test_root.h"
#include "support/wait.h"
#include "support/wifi_order_unit.h"

namespace {

class WifiOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        port_ = WifiOrderUnitInit(root_);
        ASSERT_GT(port_, 0);
    }
    void Start() { ASSERT_EQ(WifiOrderUnitStart(), 0); }
    void TearDown() override
    {
        for (int fd : controllers_)
            close(fd);
        StopWorkThreads();
        TestRoot::TearDown();
    }
    // A controller's socket, connected once the channel listens.
    int Controller(int rcvbuf = 0)
    {
        for (int i = 0; i < 100; i++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (rcvbuf > 0)
                setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
            struct sockaddr_in a;
            memset(&a, 0, sizeof(a));
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, (struct sockaddr *)&a, sizeof(a)) == 0) {
                controllers_.push_back(s);
                return s;
            }
            close(s);
            usleep(50 * 1000);
        }
        return -1;
    }
    size_t Count(const std::string &needle) const
    {
        std::string log = Logs();
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            n++;
        return n;
    }
    int port_ = 0;
    std::vector<int> controllers_;
};

// Local addresses ("0100007F" is 127.0.0.1) with a listening socket on port.
std::vector<std::string> ListeningOn(int port)
{
    std::vector<std::string> out;
    FILE *f = fopen("/proc/net/tcp", "r");
    if (f == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof(line), f) != nullptr) {
        char local[64];
        unsigned st;
        if (sscanf(line, " %*d: %63s %*s %x", local, &st) != 2 || st != 0x0A)
            continue;
        char *colon = strchr(local, ':');
        if (colon != nullptr && strtoul(colon + 1, nullptr, 16) == (unsigned long)port)
            out.push_back(std::string(local, (size_t)(colon - local)));
    }
    fclose(f);
    return out;
}

// On a PC the channel listens on the platform's bind address, never on
// every address.
TEST_F(WifiOrderTest, ListensOnTheBindAddress)
{
    EXPECT_STREQ(PlatApBindAddress("192.168.10.1"), PlatBindAddress());
    Start();
    ASSERT_GE(Controller(), 0);
    EXPECT_EQ(ListeningOn(port_), std::vector<std::string>{"0100007F"});
}

// One controller owns the link: a second one over Wi-Fi, or one while a
// Bluetooth controller holds it, is closed at once; the owner's close
// releases the link, sets tool mode and stops the encoders.
TEST_F(WifiOrderTest, OneControllerOwnsTheLink)
{
    Start();
    int first = Controller();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_WIFI; }));
    SetReceiverModeType(RECEIVER_NORMAL_MODE);
    ASSERT_EQ(SendMsgToConnected("hello\r\n", 7), 7);
    EXPECT_EQ(SimReadFor(first, 500), "hello\r\n");

    int second = Controller();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(PeerClosedWithin(second, 3000));
    EXPECT_EQ(Count("Wifi:Multi devices connected!"), 1u);
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_WIFI);
    ASSERT_EQ(SendMsgToConnected("again\r\n", 7), 7);
    EXPECT_EQ(SimReadFor(first, 500), "again\r\n");

    close(first);
    controllers_.erase(controllers_.begin());
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_NULL; }));
    EXPECT_EQ(GetReceiverModeType(), RECEIVER_TOOL_MODE);
    EXPECT_EQ(GetWifiOrderUart()->fd, -1);
    std::string log = Logs();
    EXPECT_NE(log.find("WIFI,Connection is closed by the peer"), std::string::npos) << log;
    EXPECT_NE(log.find("Camera 0: no video encoder running, skipped"), std::string::npos);
    EXPECT_NE(log.find("Camera 1: no video encoder running, skipped"), std::string::npos);

    // A Bluetooth controller holds the link: the Wi-Fi one is refused.
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    int third = Controller();
    ASSERT_GE(third, 0);
    EXPECT_TRUE(PeerClosedWithin(third, 5000));
    EXPECT_EQ(Count("Wifi:Multi devices connected!"), 2u);
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_BT);
    SetDisConnectType(CONNECT_TYPE_BT);

    int fourth = Controller();
    ASSERT_GE(fourth, 0);
    EXPECT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_WIFI; }));
}

// A controller that stops reading while output keeps coming is dropped at
// the twelfth growing look at its send queue, not before.
TEST_F(WifiOrderTest, StalledControllerIsDropped)
{
    const unsigned period = 100;
    WifiOrderSetWatchPeriod(period);
    Start();
    int c = Controller(4096);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_WIFI; }));
    auto t0 = std::chrono::steady_clock::now();
    std::string piece(1000, 'x');
    while (GetConnectType() == CONNECT_TYPE_WIFI && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        WifiOrderChannelSend(piece.data(), (int)piece.size());
        usleep(10 * 1000);
    }
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_NULL);
    EXPECT_GE(took, std::chrono::milliseconds(11 * period));
    std::string log = Logs();
    EXPECT_NE(log.find("WIFI,tcp send full"), std::string::npos) << log;
    EXPECT_EQ(log.find("WIFI,Send Error"), std::string::npos) << log;
}

// A silent controller that reads its replies stays; a failed reply send
// closes the connection at the next look.
TEST_F(WifiOrderTest, SilentControllerStaysFailedSendCloses)
{
    WifiOrderSetWatchPeriod(50);
    Start();
    int c = Controller();
    ASSERT_GE(c, 0);
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_WIFI; }));
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(WifiOrderChannelSend("status\r\n", 8), 8);
        EXPECT_EQ(SimReadFor(c, 50), "status\r\n");
    }
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_WIFI);
    g_WifiTcpinfo.SendLength = -1;
    EXPECT_TRUE(PeerClosedWithin(c, 2000));
    EXPECT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_NULL; }));
    EXPECT_NE(Logs().find("WIFI,Send Error,fd:"), std::string::npos);
    // With nobody connected a reply is not written anywhere.
    EXPECT_EQ(WifiOrderChannelSend("late", 4), -1);
}

// The sender keeps writing while connections close: a descriptor number
// freed by the close and taken at once by another socket never gets a byte.
TEST_F(WifiOrderTest, ReplyNeverLandsInAReusedDescriptor)
{
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            WifiOrderChannelSend("0123456789", 10);
    });
    int leaked = 0;
    for (int i = 0; i < 300 && leaked == 0; i++) {
        int link[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
        ASSERT_EQ(SetConnectType(CONNECT_TYPE_WIFI), 0);
        GetWifiOrderUart()->fd = link[0];
        usleep(100);
        CloseWifiHandle();
        int other[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
        usleep(100);
        char buf[16];
        if (other[0] == link[0] && recv(other[1], buf, sizeof(buf), MSG_DONTWAIT) > 0)
            leaked++;
        close(link[1]);
        close(other[0]);
        close(other[1]);
    }
    stop = true;
    sender.join();
    EXPECT_EQ(leaked, 0);
}

} // namespace
