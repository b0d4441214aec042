// The receiver with devsim's 4G modem: SIM detection, the connection
// manager, signal quality, SIM card number and network time as the phone,
// the web page and the unit's files show them, the APN commands and the USB
// bridge to the modem.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/receiver_frames.h"
#include "support/test_root.h"
#include "support/web_peer.h"

namespace {

// Monitor item 8 in the segment: csq, then the SIM card number.
const int kCallInfoOffset = 708;
const int kIccidOffset = kCallInfoOffset + 260;
const int kSimStateOffset = kCallInfoOffset + 388;

class ModemUnit : public TestRoot {
protected:
    void TearDown() override
    {
        for (int fd : {phone_, usb_})
            if (fd >= 0)
                close(fd);
        devsim_.Stop();
        TestRoot::TearDown();
    }
    // devsim with the receiver and the phone, the phone connected.
    void StartUnit(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN};
        all.insert(all.end(), args.begin(), args.end());
        int port = StartDevsimWithPhone(&devsim_, root_, all);
        ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
        ASSERT_EQ(SimReadPorts(root_, &ports_), 0);
        phone_ = ConnectDevsimPhone(port, 20000);
        ASSERT_GE(phone_, 0) << "no phone";
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(100)) {
            Hear(0);
            if (cond())
                return true;
        }
        return cond();
    }
    // What reached the phone, cut into receiver frames.
    void Hear(int ms)
    {
        heard_ += SimReadFor(phone_, ms);
        RxFramesCut(&heard_, &frames_);
    }
    std::vector<uint64_t> EventTimes(int id, int status) const { return RxEventTimes(frames_, id, status); }
    int TimeStatusFrames(uint64_t from) const
    {
        int n = 0;
        for (const RxFrame &f : frames_)
            n += f.sync2 == 0x33 && f.id == 2 && f.at_ms >= from;
        return n;
    }
    void Phone(const std::string &line)
    {
        ASSERT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    }
    std::string Host(const char *name) const { return ReadWholeFile(root_ + "/host/" + name); }
    int Count(const char *file, const std::string &line) const
    {
        std::string text = "\n" + Host(file);
        int n = 0;
        for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos;
             at = text.find("\n" + line + "\n", at + 1))
            n++;
        return n;
    }
    std::string State(const char *key) const { return SimStateValue(Host("sim/modem"), key); }

    SimReceiver devsim_;
    std::vector<SimPortEntry> ports_;
    int phone_ = -1, usb_ = -1;
    std::string heard_;
    std::vector<RxFrame> frames_;
};

struct Product {
    const char *hw, *bridge;
};

class ModemProducts : public ModemUnit, public ::testing::WithParamInterface<Product> {};

// A ready SIM: event 56 with 1, one start of the manager, event 49 and the
// SIM card number in item 8 for the web page, the network time on the clock
// (no more time-status messages), the status events reading the modem, and
// the USB console bridged to the modem.
TEST_P(ModemProducts, ReadySimStartsTheCallAndFillsTheRecord)
{
    const Product &p = GetParam();
    // No PPS from the board: the network gives the time.
    StartUnit({"--hw", p.hw, "--gnss-no-pps", "--modem-up-delay", "500", "--modem-csq", "17", "--modem-ntp-time",
               "2026/12/17,10:20:30", "--modem-ntp-zone", "-20"});
    ASSERT_TRUE(Until([&] { return !EventTimes(56, 1).empty(); }, 20000)) << Host("sim/modem");
    ASSERT_TRUE(Until([&] { return Count("commands.log", "/app/quectel-CM &") == 1; }, 3000)) << Host("commands.log");
    struct stat st;
    ASSERT_EQ(stat((root_ + "/app/quectel-CM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Host("commands.log").find("chmod"), std::string::npos);

    EXPECT_TRUE(Until([&] { return !EventTimes(49, 17).empty(); }, 5000));
    EXPECT_TRUE(Until([&] { return WebPeerGet("mon", kIccidOffset, "128s") == "89860321045610328712"; }, 5000));
    EXPECT_EQ(WebPeerGet("mon", kCallInfoOffset, "i"), "17");
    EXPECT_EQ(WebPeerGet("mon", kSimStateOffset, "B"), "1");

    ASSERT_TRUE(Until([&] { return Host("clock.log").find("set 2026-12-17 10:20:30.000 UTC") != std::string::npos; },
                      8000))
        << Host("clock.log") << Host("sim/modem");
    uint64_t set_at = SimNowMs();
    Hear(2500);
    EXPECT_EQ(TimeStatusFrames(set_at + 1200), 0);

    frames_.clear();
    Phone("log eventb onchanged\r\n");
    EXPECT_TRUE(Until([&] { return !EventTimes(56, 1).empty() && !EventTimes(49, 17).empty(); }, 3000));

    // The USB console bridged to the modem: a command the receiver never
    // sends comes back with its echo and the modem's answer.
    const SimPortEntry *usb = SimFindPort(ports_, "usb");
    ASSERT_NE(usb, nullptr);
    usb_ = SimConnectLoopback(usb->tcp_port, 50);
    ASSERT_GE(usb_, 0);
    std::string got;
    ASSERT_EQ(SimWriteAll(usb_, "tst connect lemo gprs\r\n", 23), 0);
    ASSERT_TRUE(PeerReadUntil(usb_, &got, "OS command accepted!", 3000)) << got;
    ASSERT_EQ(SimWriteAll(usb_, "AT+CGMR\r\n", 9), 0);
    EXPECT_TRUE(PeerReadUntil(usb_, &got, "AT+CGMR\r\r\nERROR\r\n", 3000)) << got;
    EXPECT_EQ(Count("commands.log", "/app/quectel-CM &"), 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, ModemProducts,
                         ::testing::Values(Product{"TM5R08V1.0", "modem"}, Product{"TM5R13V1.0", "modem2"}),
                         [](const ::testing::TestParamInfo<Product> &i) { return std::string(i.param.bridge); });

// Without a SIM the phone hears event 56 with 0 about every 3 s and the
// manager is never started.
TEST_F(ModemUnit, WithoutSimReportsEveryThreeSecondsAndStartsNothing)
{
    StartUnit({"--modem-no-sim"});
    ASSERT_TRUE(Until([&] { return EventTimes(56, 0).size() >= 4; }, 25000)) << Host("sim/modem");
    std::vector<uint64_t> at = EventTimes(56, 0);
    for (size_t i = 1; i < at.size(); i++) {
        EXPECT_GE(at[i] - at[i - 1], 2500u);
        EXPECT_LE(at[i] - at[i - 1], 4500u);
    }
    EXPECT_EQ(Count("commands.log", "/app/quectel-CM &"), 0);
    EXPECT_TRUE(EventTimes(56, 1).empty());
}

// "tst setgprs" writes the APN to the modem and restarts the manager;
// "tst readapn" answers the phone with the settings as the modem keeps them;
// the password reaches no log.
TEST_F(ModemUnit, ApnCommandsWriteAndReadTheModem)
{
    StartUnit({"--modem-up-delay", "300"});
    ASSERT_TRUE(Until([&] { return State("call") == "up"; }, 20000)) << Host("sim/modem");
    Phone("tst setgprs inet.example Me Secret\r\n");
    ASSERT_TRUE(Until([&] { return State("apn") == "inet.example"; }, 5000)) << Host("sim/modem");
    EXPECT_EQ(State("user"), "Me");
    EXPECT_EQ(State("password_set"), "1");
    EXPECT_TRUE(Until([&] { return Count("commands.log", "/app/quectel-CM &") == 2; }, 5000)) << Host("commands.log");
    EXPECT_EQ(Count("commands.log", "killall /app/quectel-CM"), 1);
    EXPECT_TRUE(Until([&] { return State("call") == "up"; }, 5000));

    SimSleepMs(4500); // the command thread sleeps after the write
    Phone("tst readapn\r\n");
    std::string got;
    EXPECT_TRUE(PeerReadUntil(phone_, &got, "$apn name:inet.example,username:Me,password:Secret\r\n", 5000)) << got;
    EXPECT_EQ(Logs().find("Secret"), std::string::npos);
    EXPECT_EQ(Host("commands.log").find("Secret"), std::string::npos);
}

// A modem that puts a 3000-byte line before each reply, a 200-digit SIM
// card number and 300 characters after the time: the number is cut to its
// field, the time is taken from its quotes alone, and the receiver runs on.
TEST_F(ModemUnit, OverLongRepliesStayInTheirFields)
{
    StartUnit({"--gnss-no-pps", "--modem-long-line", "--modem-up-delay", "300", "--modem-ntp-time",
               "2027/01/02,03:04:05", "--modem-ntp-zone", "+32"});
    ASSERT_TRUE(Until([&] { return WebPeerGet("mon", kIccidOffset, "128s") == std::string(127, '9'); }, 20000))
        << Host("sim/modem");
    EXPECT_EQ(WebPeerGet("mon", kCallInfoOffset, "i"), "20");
    EXPECT_TRUE(Until([&] { return Host("clock.log") == "set 2027-01-02 03:04:05.000 UTC\n"; }, 8000))
        << Host("clock.log");
    EXPECT_TRUE(devsim_.Running());
    EXPECT_EQ(ReadWholeFile(root_ + "/devsim.out").find("receiver stopped"), std::string::npos);
}

} // namespace
