// A controller session over Wi-Fi with the running receiver on a simulated
// device: the access point's start in the command record, then a controller
// on the order channel's TCP port that talks to the receiver and the board,
// sees the board's output, keeps the link against a second controller and
// a Bluetooth phone, and releases it when it goes.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/message/frame_check.h"
#include "module/wifi/wifiorder.h"
#include "platform/host/host.h"
#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/bt_device.h"
#include "support/receiver_frames.h"

namespace {


void SendText(int fd, const std::string &s)
{
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
}

// Runs the receiver with its order channel on a free port.
class WifiSessionTest : public BtDeviceTest {
protected:
    void SetUp() override
    {
        BtDeviceTest::SetUp();
        int offset = SimFreeLoopbackPort() - WIFI_ORDER_PORT;
        port_ = WIFI_ORDER_PORT + offset;
        setenv("RECEIVER_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    }
    void TearDown() override
    {
        for (int fd : controllers_)
            close(fd);
        unsetenv("RECEIVER_PORT_OFFSET");
        BtDeviceTest::TearDown();
    }
    int Controller()
    {
        int fd = SimConnectLoopback(port_, 200);
        if (fd >= 0)
            controllers_.push_back(fd);
        return fd;
    }
    bool LogHas(const std::string &needle, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (Logs().find(needle) != std::string::npos)
                return true;
            usleep(100 * 1000);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    int port_ = 0;
    std::vector<int> controllers_;
};

TEST_F(WifiSessionTest, ControllerOverWifi)
{
    WriteFile("/app/wifibt/uwe5622_bsp_sdio.ko", "");
    WriteFile("/app/wifibt/sprdwl_ng.ko", "");
    ASSERT_EQ(StartReceiver(), 0);
    int c = Controller();
    ASSERT_GE(c, 0);

    // The start as the command record holds it, the 5 GHz default band.
    std::string cmds;
    for (const std::string &l : HostCommandLog())
        cmds += l + "\n";
    const char *in_order[] = {"insmod /app/wifibt/uwe5622_bsp_sdio.ko\ninsmod /app/wifibt/sprdwl_ng.ko\n",
                              "killall dnsmasq\nkillall hostapd\nkillall udhcpc\nkillall dnsmasq\n"
                              "ip addr flush dev wlan0\nip addr add 192.168.10.1/24 dev wlan0\nip link set wlan0 up\n"
                              "pidof dnsmasq\n"
                              "dnsmasq -i wlan0 -C /userdata/bin/dnsmasq.conf -8 /tmp/dnsmasq.log\n"
                              "hostapd /userdata/bin/hostapd.conf -dd &\n"};
    size_t at = 0;
    for (const char *part : in_order) {
        at = cmds.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << "\nin:\n" << cmds;
    }
    EXPECT_NE(ReadFile("/userdata/bin/hostapd.conf").find("channel=48\ncountry_code=CN\nhw_mode=a\n"), std::string::npos);
    EXPECT_EQ(cmds.find("40917263"), std::string::npos);

    // A line no row keeps goes to the board's command port; a kept one is acknowledged.
    SendText(c, "log bestposa ontime 1,0\r\n");
    std::string board = ReadUntil("gnss1", "log bestposa ontime 1 0\r\n", 5000);
    EXPECT_NE(board.find("log bestposa ontime 1 0\r\n"), std::string::npos) << board;
    SendText(c, "log os sn\r\n");
    std::string got;
    EXPECT_TRUE(PeerReadUntil(c, &got, kOkText, 5000)) << got;

    // The board's output on its command port reaches the controller whole,
    // and so do the receiver's own frames (component versions, status events).
    NovBestPos p;
    p.lat = 30.5;
    p.lon = 114.3;
    std::string log = NovBinaryLog(NOV_ID_BESTPOS, 1, NovGpsNowMs(), NovBestPosBody(p));
    Send("gnss1", log);
    got.clear();
    EXPECT_TRUE(PeerReadUntil(c, &got, log, 5000));
    SendText(c, "log compversion\r\n");
    got.clear();
    PeerReadUntil(c, &got, std::string("\xAA\x44\x12\x1C\xDD\x05", 6), 5000);
    SendText(c, "log eventb onchanged\r\n");
    PeerReadUntil(c, &got, std::string("\xAA\x44\x12\x1C\x28\x05", 6), 5000);
    got += SimReadFor(c, 500);
    // Each from its sync on (the OK texts stand between them): its first
    // line is "<id> <length> ok".
    const struct {
        const char *id_bytes, *name;
    } frames[] = {{"\xDD\x05", "1501 "}, {"\x28\x05", "1320 "}};
    for (const auto &f : frames) {
        size_t at = got.find(std::string("\xAA\x44\x12\x1C", 4) + f.id_bytes);
        ASSERT_NE(at, std::string::npos) << f.name;
        std::string walk = PythonFrameWalk(root_, got.substr(at));
        std::string first = walk.substr(0, walk.find('\n'));
        EXPECT_EQ(first.rfind(f.name, 0), 0u) << walk;
        EXPECT_EQ(first.substr(first.size() - 3), " ok") << walk;
    }

    // A second controller is closed at once; the first keeps the link.
    int second = Controller();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(PeerClosedWithin(second, 5000));
    EXPECT_TRUE(LogHas("Wifi:Multi devices connected!", 3000));
    SendText(c, "log os sn\r\n");
    got.clear();
    EXPECT_TRUE(PeerReadUntil(c, &got, kOkText, 5000)) << got;

    // Its close releases the link and stops the encoders.
    close(c);
    controllers_.erase(controllers_.begin());
    EXPECT_TRUE(LogHas("WIFI,Connection is closed by the peer", 5000));
    EXPECT_TRUE(LogHas("Camera 1: no video encoder running, skipped", 3000));
    int next = Controller();
    ASSERT_GE(next, 0);
    SendText(next, "log os sn\r\n");
    got.clear();
    EXPECT_TRUE(PeerReadUntil(next, &got, kOkText, 8000)) << got;
    EXPECT_EQ(Logs().find("40917263"), std::string::npos);
    EXPECT_EQ(ReadFile("/host/receiver.out").find("40917263"), std::string::npos);
    EXPECT_TRUE(rx_.Running());
}

// A Bluetooth phone holds the link: a Wi-Fi controller is refused.
TEST_F(WifiSessionTest, BluetoothHoldsTheLink)
{
    ASSERT_EQ(StartReceiverOnBus(), 0);
    std::string err;
    int phone = ConnectPhone(&err);
    ASSERT_GE(phone, 0) << err;
    int c = Controller();
    ASSERT_GE(c, 0);
    EXPECT_TRUE(PeerClosedWithin(c, 8000));
    EXPECT_TRUE(LogHas("Wifi:Multi devices connected!", 3000));
    const std::string own = "log os sn\r\n";
    ASSERT_EQ(write(phone, own.data(), own.size()), (ssize_t)own.size());
    std::string got;
    EXPECT_TRUE(PeerReadUntil(phone, &got, kOkText, 5000)) << got;
}

} // namespace
