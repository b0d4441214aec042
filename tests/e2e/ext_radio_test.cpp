// The external radio on the running receiver: a base's RTCM 3 from the
// simulated board goes out of the LEMO port (read there by the radio's tap,
// listed by gpsd's decoder), and "$$RJ"/"$$RI" frames pass between the LEMO
// port and a Bluetooth controller.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/receiver_frames.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/wait.h"

namespace {

const std::set<int> kForwarded = {4078, 1005, 1230, 1074, 1084, 1124, 1094, 1033, 1114};

class ExtRadioE2eTest : public BtDeviceTest {
protected:
    void TearDown() override
    {
        stop_ = true;
        if (lemo_reader_.joinable())
            lemo_reader_.join();
        rx_.Stop();
        tap_.Stop();
        BtDeviceTest::TearDown();
    }
    void StartAll()
    {
        GnssBoardConfig cfg;
        cfg.rtcm3_file = std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3";
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        // Everything the receiver writes to the LEMO port, as the radio hears it.
        lemo_reader_ = std::thread([this] {
            while (!stop_) {
                std::string s = SimReadFor(ptys_["lemo"].master, 50);
                std::lock_guard<std::mutex> lock(mu_);
                lemo_ += s;
                SimRtcmTapInput(&radio_, s.data(), s.size(), &heard_);
            }
        });
        int port = SimFreeLoopbackPort();
        ASSERT_GT(port, 0);
        ASSERT_EQ(rx_.Start(RECEIVER_BIN, root_,
                            {"--dbus-address", bus_.address, "--port-offset", std::to_string(port - 12345)}),
                  0);
        receiver_ = bus_.NameOfProcess(rx_.pid, 15000);
        ASSERT_FALSE(receiver_.empty());
        std::string err;
        phone_ = ConnectPhone(&err);
        ASSERT_GE(phone_, 0) << err;
        ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::string Say(const std::string &line)
    {
        EXPECT_EQ(write(phone_, line.data(), line.size()), (ssize_t)line.size());
        std::string got;
        EXPECT_TRUE(PeerReadUntil(phone_, &got, kOkText, 5000)) << line;
        return got;
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return heard_;
    }
    std::string Lemo()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return lemo_;
    }
    BoardTap tap_;
    int phone_ = -1;
    std::thread lemo_reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_; // guards what follows
    std::string lemo_;
    SimRtcmTap radio_;
    std::vector<std::string> heard_;
};

std::vector<std::string> Rtcm3FramesOf(const std::string &stream)
{
    std::vector<std::string> out;
    for (const GnssChunk &c : GnssSplitStream(stream))
        if (c.kind == GNSS_CHUNK_RTCM3)
            out.push_back(stream.substr(c.off, c.len));
    return out;
}

// The hotspot base on: the LEMO port carries exactly the board's frames of
// the forwarded kinds, in order and byte for byte, and none of the others.
TEST_F(ExtRadioE2eTest, BaseFramesReachTheLemoPortExactly)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const std::string fix = "fix auto\r\n"; // the board's own line: a base needs a position
    ASSERT_EQ(write(phone_, fix.data(), fix.size()), (ssize_t)fix.size());
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 1; }, 5000));
    Say("set hotspodrtcmmode on\r\n");
    auto count = [&](int type) {
        std::vector<std::string> h = Heard();
        return std::count_if(h.begin(), h.end(), [&](const std::string &f) { return Rtcm3MessageNumber(f) == type; });
    };
    // Ephemerides (not forwarded) come every 10 s.
    auto others = [&] {
        std::vector<std::string> b = Rtcm3FramesOf(tap_.Sent(2));
        return std::count_if(b.begin(), b.end(), [](const std::string &f) { return !kForwarded.count(Rtcm3MessageNumber(f)); });
    };
    ASSERT_TRUE(WaitUntil([&] { return count(1005) >= 2 && count(1033) >= 2 && others() > 0; }, 30000))
        << Heard().size();
    Say("set hotspodrtcmmode off\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    std::vector<std::string> board = Rtcm3FramesOf(tap_.Sent(2)), want;
    std::copy_if(board.begin(), board.end(), std::back_inserter(want),
                 [](const std::string &f) { return kForwarded.count(Rtcm3MessageNumber(f)) != 0; });
    ASSERT_GT(board.size(), want.size()); // the board sent other kinds too
    std::vector<std::string> heard = Heard();
    EXPECT_EQ(heard.size(), want.size());
    EXPECT_TRUE(heard == want);

    // gpsd's decoder lists the radio's file frame by frame, of the forwarded kinds.
    if (!HaveTool("gpsdecode"))
        GTEST_SKIP() << "gpsdecode missing";
    std::string file;
    for (const std::string &f : heard)
        file += f;
    WriteFile("/extradio.rtcm3", file);
    std::vector<GpsdFrame> listed = GpsdRtcm3(ShellOutput("gpsdecode < " + Real("/extradio.rtcm3")));
    ASSERT_EQ(listed.size(), heard.size());
    std::set<int> kinds;
    for (size_t i = 0; i < listed.size(); i++) {
        EXPECT_TRUE(GpsdSameFrame(heard[i], listed[i])) << i;
        kinds.insert(listed[i].type);
    }
    for (int k : {1005, 1033, 1074, 1084, 1124})
        EXPECT_EQ(kinds.count(k), 1u) << k;
    for (int k : kinds)
        EXPECT_EQ(kForwarded.count(k), 1u) << k;
    EXPECT_TRUE(rx_.Running());
}

// "$$RJ" from the LEMO port reaches the controller and is not sent back as a
// frame (only the port's echo of the line shows it); "$$RI" from the
// controller reaches the LEMO port and is acknowledged.
TEST_F(ExtRadioE2eTest, RadioFramesPassBetweenLemoAndController)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const std::string up = "$$RJ,07,uplink from the radio\r\n";
    Send("lemo", up);
    std::string got;
    EXPECT_TRUE(PeerReadUntil(phone_, &got, up, 5000)) << got;
    EXPECT_EQ(got.find(kOkText), std::string::npos);
    const std::string echo = "Order From lemo:" + up;
    EXPECT_TRUE(WaitUntil([&] { return Lemo().find(echo) != std::string::npos; }, 20000));
    std::string lemo = Lemo();
    size_t frames = 0, echoes = 0;
    for (size_t at = lemo.find(up); at != std::string::npos; at = lemo.find(up, at + 1))
        frames++;
    for (size_t at = lemo.find(echo); at != std::string::npos; at = lemo.find(echo, at + 1))
        echoes++;
    EXPECT_EQ(echoes, 1u);
    EXPECT_EQ(frames, echoes);

    const std::string down = "$$RI,08,downlink from the controller\r\n";
    Say(down);
    EXPECT_TRUE(WaitUntil([&] { return Lemo().find(down) != std::string::npos; }, 20000));
    EXPECT_TRUE(rx_.Running());
}

} // namespace
