// Corrections relayed by the controller in "$$VD" frames, over Bluetooth and
// over Wi-Fi, on the running receiver: the frames reach the board's command
// port unchanged and the first one switches the data link, once.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/orderanalysis/debugorder.h"
#include "module/wifi/wifiorder.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/peer_io.h"
#include "support/receiver_frames.h"
#include "support/wait.h"

namespace {


// Builds one frame: "$$VD", 0x18, the count n, n data bytes, a one-byte XOR and CR LF, so n + 9
// bytes in all. VdFrame(55, 'a') is 64 bytes long.
std::string VdFrame(uint8_t n, char fill)
{
    std::string f = "$$VD";
    f += (char)0x18;
    f += (char)n;
    std::string data(n, fill);
    if (n >= 10) { // line ends inside the data must not end the frame
        data[3] = '\r';
        data[4] = '\n';
    }
    f += data;
    uint8_t x = 0;
    // The XOR starts after "$$" and covers "VD", 0x18, the count and the data. With n = 0 it comes
    // to 0x56 ^ 0x44 ^ 0x18 ^ 0 = 0x0A, so that frame's checksum is itself a line feed.
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f += (char)x;
    f += "\r\n";
    return f;
}

// The statuses of event id in the status-event frames (1320) of a stream.
std::vector<int> EventStatuses(const std::string &s, int id)
{
    std::vector<int> out;
    const std::string sync("\xAA\x44\x12\x1C", 4);
    for (size_t at = s.find(sync); at != std::string::npos; at = s.find(sync, at + 1)) {
        // The message number is little-endian at bytes 4 and 5. A frame too short to hold the
        // count at byte 28 is skipped, and the CRC is not checked here.
        if (at + 29 > s.size() || ((uint8_t)s[at + 4] | (uint8_t)s[at + 5] << 8) != 1320)
            continue;
        size_t k = (uint8_t)s[at + 28];
        // Entries are three bytes each from byte 29, id first and status second; the bound stops
        // at an entry cut off by the end of the stream.
        for (size_t i = 0; i < k && at + 31 + 3 * i < s.size(); i++)
            if ((uint8_t)s[at + 29 + 3 * i] == id)
                out.push_back((uint8_t)s[at + 30 + 3 * i]);
    }
    return out;
}

size_t Count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

class PhoneCorrectionsTest : public BtDeviceTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        BtDeviceTest::SetUp();
        // The offset moves the Wi-Fi port onto a free one, so port_ equals the free port found. It
        // must be in the environment before the receiver starts.
        int offset = SimFreeLoopbackPort() - WIFI_ORDER_PORT;
        port_ = WIFI_ORDER_PORT + offset;
        setenv("RECEIVER_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    }
    void TearDown() override
    {
        // Still -1 when a test failed before connecting.
        if (controller_ >= 0)
            close(controller_);
        // The receiver stops before the tap whose ptys it was given.
        rx_.Stop();
        tap_.Stop();
        unsetenv("RECEIVER_PORT_OFFSET");
        BtDeviceTest::TearDown();
    }
    BoardTap tap_;
    int port_ = 0;
    int controller_ = -1;
};

TEST_P(PhoneCorrectionsTest, FramesReachTheBoardUnchangedAndSwitchTheLinkOnce)
{
    // Wrapped in std::string so that the text is compared, not the pointers.
    const bool wifi = std::string(GetParam()) == "wifi";
    if (wifi) {
        WriteFile("/app/wifibt/uwe5622_bsp_sdio.ko", "");
        WriteFile("/app/wifibt/sprdwl_ng.ko", "");
    }
    GnssBoardConfig cfg;
    // The tap supplies the gnss1 and gnss2 ptys, so it starts before the receiver.
    ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
    ASSERT_EQ(StartReceiverOnBus(), 0);
    ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
    std::string err;
    controller_ = wifi ? SimConnectLoopback(port_, 200) : ConnectPhone(&err);
    ASSERT_GE(controller_, 0) << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The capture of the frames, on the card.
    const std::string save_on = "set vd save on\r\n";
    ASSERT_EQ(send(controller_, save_on.data(), save_on.size(), MSG_NOSIGNAL), (ssize_t)save_on.size());
    std::string ack;
    // Reading this reply here keeps it out of the count of kOkText below.
    ASSERT_TRUE(PeerReadUntil(controller_, &ack, kOkText, 3000)) << ack;
    // Marks where the frames begin; whatever was written to the port earlier is left out.
    size_t from = tap_.WrittenSize(1);
    std::string frames;
    // Frames of 64, 259, 9 and 29 bytes, 361 together.
    for (const std::string &f : {VdFrame(55, 'a'), VdFrame(250, 'b'), VdFrame(0, 'c'), VdFrame(20, 'd')}) {
        ASSERT_EQ(send(controller_, f.data(), f.size(), MSG_NOSIGNAL), (ssize_t)f.size());
        frames += f;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitUntil([&] { return tap_.Written(1, from).find(frames) != std::string::npos; }, 5000))
        << tap_.Written(1, from).size();
    std::string got;
    // The text never arrives, so this collects everything for the full 1500 ms.
    PeerReadUntil(controller_, &got, "never sent", 1500);
    // One reply and one event for four frames: only the first switches the link.
    EXPECT_EQ(Count(got, kOkText), 1u);
    EXPECT_EQ(EventStatuses(got, 46), std::vector<int>{5});
    // only the frames, nothing of them turned into a command line
    EXPECT_EQ(tap_.Written(1, from), frames);
    const std::string save_off = "set vd save off\r\n";
    ASSERT_EQ(send(controller_, save_off.data(), save_off.size(), MSG_NOSIGNAL), (ssize_t)save_off.size());
    std::vector<std::string> names;
    // The list is rebuilt on each poll, and names[0] is read only once exactly one "Vd" file
    // exists.
    ASSERT_TRUE(WaitUntil([&] {
        names.clear();
        for (const std::string &n : FileNames(CAPTURE_CARD_DIR))
            if (n.compare(0, 2, "Vd") == 0)
                names.push_back(n);
        return names.size() == 1 && ReadFile((std::string(CAPTURE_CARD_DIR "/") + names[0]).c_str()) == frames;
    }, 3000)) << names.size();
}

INSTANTIATE_TEST_SUITE_P(Links, PhoneCorrectionsTest, ::testing::Values("bt", "wifi"));

} // namespace
