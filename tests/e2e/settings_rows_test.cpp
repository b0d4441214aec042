// Receiver settings rows on the running simulated unit, checked where a
// person or another program would look: the clock record, the charger's
// register map, the LEMO line, the Wi-Fi mode file read by jq, the settings
// segment read by the web process's peer, the events the phone decodes.
#include <stddef.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "module/sounder/sounder.h"
#include "simlib/devices.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/peer_io.h"
#include "support/powered_unit.h"
#include "support/shell.h"
#include "support/web_peer.h"

namespace {

const char kCharger[] = "i2c/i2c-2/0x53"; // the RT9492
const int kOutputReg = 0x12;
const char kSgm[] = "i2c/i2c-2/0x6b"; // the SGM41574

class SettingsRows : public PoweredUnit {
protected:
    void TearDown() override
    {
        if (usb_ >= 0)
            close(usb_);
        PoweredUnit::TearDown();
    }
    void Say(const std::string &line)
    {
        ASSERT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    }
    // Reads the phone into heard_ until text has come after from (8 s).
    bool HearsText(const std::string &text, size_t from)
    {
        return Until(
            [&] {
                heard_ += SimReadFor(phone_, 100);
                return heard_.find(text, from) != std::string::npos;
            },
            8000);
    }
    // Like Hears, for one more than heard so far.
    bool HearsAnother(int event, int value)
    {
        auto heard = [&] { return std::count(items_.begin(), items_.end(), std::make_pair(event, value)); };
        long before = heard();
        return Until(
            [&] {
                heard_ += SimReadFor(phone_, 100);
                items_.clear();
                EventFrames(heard_, &items_);
                return heard() > before;
            },
            10000);
    }
    bool HeardEvent(int event) const
    {
        return std::any_of(items_.begin(), items_.end(), [&](const std::pair<int, int> &e) { return e.first == event; });
    }
    // The USB service port's bridge, connected.
    void ConnectUsb()
    {
        std::vector<SimPortEntry> ports;
        ASSERT_EQ(SimReadPorts(root_, &ports), 0);
        const SimPortEntry *usb = SimFindPort(ports, "usb");
        ASSERT_NE(usb, nullptr);
        usb_ = SimConnectLoopback(usb->tcp_port, 50);
        ASSERT_GE(usb_, 0);
    }
    // Sends a line on the service port; what it answered until the
    // acceptance text or 3 s.
    std::string Service(const std::string &line)
    {
        std::string got;
        EXPECT_EQ(SimWriteAll(usb_, line.data(), line.size()), 0);
        PeerReadUntil(usb_, &got, "OS command accepted!", 3000);
        return got;
    }
    // Detection queries the receiver wrote to the LEMO port so far: the log
    // ends a line at each line feed.
    size_t Queries(const char *query) const
    {
        std::string q = query;
        q.replace(q.size() - 2, 2, "\\x0d\\x0a");
        std::istringstream log(Host("sim/lemo.log"));
        size_t n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.size() >= q.size() && line.compare(line.size() - q.size(), q.size(), q) == 0;
        return n;
    }
    std::string Cfg(size_t offset, const char *fmt) { return WebPeerGet("cfg", (int)offset, fmt); }
    // The file's antenna height and type, dead reckoning and radio kind.
    std::string Kept()
    {
        return ShellOutput("jq -c '[.AntennaInfo.High, .AntennaInfo.MeasurementType, .GnssConfig.RTKdeadreckon, "
                           ".RadioInfo.BoardType]' " +
                           Real("/app/ConfigFile.json"));
    }
    std::string WifiMode() { return ShellOutput("jq -c '[.channel, .mode]' " + Real("/app/WifiMode.json")); }

    int usb_ = -1;
};

const size_t kAntHighAt = offsetof(ReceiverConfig, antenna) + offsetof(AntennaConfig, High);
const size_t kAntType = offsetof(ReceiverConfig, antenna) + offsetof(AntennaConfig, MeasurementType);
const size_t kDeadReckon = offsetof(ReceiverConfig, gnss_config) + offsetof(GNSSConfig, RTKdeadreckon);

// An echo-sounder product without PPS and without network time, on
// Bluetooth and on the USB service port: the clock set once, the sounder's
// supply and its detection on the LEMO line until "off" or the controller's
// link goes, the Wi-Fi mode file, and the items kept only in the segment
// while the configuration file stays as it was.
TEST_F(SettingsRows, SounderUnitWithoutPpsFromPhoneAndServicePort)
{
    ASSERT_TRUE(HaveTool("jq"));
    int port = StartDevsim({"--hw", "TM5R16V1.0", "--gnss-no-pps", "--modem-no-sim"});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(ConnectPhone(port)) << ReadWholeFile(root_ + "/devsim.out");
    // The start-up rewrites are over once the radio's kind is in the file.
    ASSERT_TRUE(Until([&] { return Kept() == "[1.8,0,0,2]\n"; }, 10000)) << Kept();
    const std::string config = ReadFile("/app/ConfigFile.json");

    // The controller's clock, once per run.
    EXPECT_EQ(Host("clock.log"), "");
    Say("set receiver utctime 2027-03-04 05:06:07 8\r\n");
    ASSERT_TRUE(Until([&] { return !Host("clock.log").empty(); }, 5000));
    EXPECT_EQ(Host("clock.log"), "set 2027-03-04 05:06:07.000 UTC\n");
    Say("set receiver utctime 2028-01-01 00:00:00 0\r\n");

    // Wi-Fi band and channel; the lines are taken in order, so the clock
    // line before has been handled once the file changed.
    Say("set wifi para g 6\r\n");
    EXPECT_TRUE(Until([&] { return WifiMode() == "[6,103]\n"; }, 5000)) << WifiMode();
    EXPECT_TRUE(HearsAnother(EVENT_ID_WIFI_CONFIG, 1)) << ::testing::PrintToString(items_);
    EXPECT_EQ(Host("clock.log"), "set 2027-03-04 05:06:07.000 UTC\n");
    const std::string wifi = ReadFile("/app/WifiMode.json");
    size_t out_at = Host("receiver.out").size();
    Say("set wifi para a 42\r\n");
    EXPECT_TRUE(Until([&] { return Host("receiver.out").find("wifi para error \r\n", out_at) != std::string::npos; },
                      5000));
    EXPECT_EQ(ReadFile("/app/WifiMode.json"), wifi);

    // Items kept in the segment only.
    size_t from = heard_.size();
    Say("set antenna 2.35 1\r\n");
    EXPECT_TRUE(HearsText("command antenna ok\r\n", from)) << heard_.substr(from);
    EXPECT_EQ(Cfg(kAntHighAt, "<d"), "2.35");
    EXPECT_EQ(Cfg(kAntType, "B"), "1");
    Say("set rtkdeadreckon 44\r\n");
    EXPECT_TRUE(HearsAnother(EVENT_ID_RTKDEADRECKON, 1)) << ::testing::PrintToString(items_);
    EXPECT_EQ(Cfg(kDeadReckon, "B"), "1");

    // The sounder's supply: the output on, the detection queries in pairs
    // about once a second, both gone with "off".
    Say("set external power supply on\r\n");
    EXPECT_TRUE(Until([&] { return MapByte(kCharger, kOutputReg) == 0x40; }, 5000)) << MapByte(kCharger, kOutputReg);
    EXPECT_TRUE(HearsAnother(EVENT_ID_EXT_PWR_SUPPLY, 1)) << ::testing::PrintToString(items_);
    ASSERT_TRUE(Until([&] { return Queries(SOUNDER_QUERY_SIC) >= 1; }, 3000)) << Host("sim/lemo.log");
    size_t before = Queries(SOUNDER_QUERY_SONAR);
    SimSleepMs(3500);
    size_t rounds = Queries(SOUNDER_QUERY_SONAR) - before;
    EXPECT_GE(rounds, 2u);
    EXPECT_LE(rounds, 5u);
    Say("set external power supply off\r\n");
    EXPECT_TRUE(Until([&] { return MapByte(kCharger, kOutputReg) == 0x00; }, 5000)) << MapByte(kCharger, kOutputReg);
    EXPECT_TRUE(HearsAnother(EVENT_ID_EXT_PWR_SUPPLY, 0)) << ::testing::PrintToString(items_);
    // No sounder answered, so the type stays 0: event 87 reports only a
    // change and stays away.
    EXPECT_FALSE(HeardEvent(EVENT_ID_SOUNDER_TYPE)) << ::testing::PrintToString(items_);
    SimSleepMs(300);
    size_t sonar = Queries(SOUNDER_QUERY_SONAR);
    EXPECT_EQ(Queries(SOUNDER_QUERY_SIC), sonar);
    SimSleepMs(2500);
    EXPECT_EQ(Queries(SOUNDER_QUERY_SONAR), sonar) << "queries after off";

    // The same rows from the service port with its bridge on the receiver:
    // answered there, nothing of them on the board's command port.
    ConnectUsb();
    EXPECT_NE(Service("set antenna 1.25 0\r\n").find("OS command accepted!"), std::string::npos);
    EXPECT_EQ(Cfg(kAntHighAt, "<d"), "1.25");
    EXPECT_EQ(Cfg(kAntType, "B"), "0");
    EXPECT_NE(Service("set rtkdeadreckon 45\r\n").find("OS command accepted!"), std::string::npos);
    EXPECT_EQ(Cfg(kDeadReckon, "B"), "0");
    EXPECT_TRUE(HearsAnother(EVENT_ID_RTKDEADRECKON, 0)) << ::testing::PrintToString(items_);
    EXPECT_EQ(Host("sim/gnss1.log").find("set rtkdeadreckon 45"), std::string::npos);
    // A refused line is not answered; the next one is.
    std::string refused = Service("set wifi para g 14\r\n");
    EXPECT_EQ(refused.find("OS command accepted!"), std::string::npos) << refused;
    EXPECT_NE(Service("set wifi para a 36\r\n").find("OS command accepted!"), std::string::npos);
    EXPECT_EQ(WifiMode(), "[36,97]\n");

    EXPECT_TRUE(ReadFile("/app/ConfigFile.json") == config) << "rewritten: " << Kept();
    EXPECT_EQ(Host("clock.log"), "set 2027-03-04 05:06:07.000 UTC\n");

    // The supply switched on from the service port goes off with the
    // controller's link, and the detection with it.
    EXPECT_NE(Service("set external power supply on\r\n").find("OS command accepted!"), std::string::npos);
    EXPECT_TRUE(Until([&] { return MapByte(kCharger, kOutputReg) == 0x40; }, 5000));
    EXPECT_TRUE(HearsAnother(EVENT_ID_EXT_PWR_SUPPLY, 1)) << ::testing::PrintToString(items_);
    EXPECT_TRUE(Until([&] { return Queries(SOUNDER_QUERY_SONAR) > sonar; }, 3000));
    EventFramesCheck();
    close(phone_);
    phone_ = -1;
    EXPECT_TRUE(Until([&] { return MapByte(kCharger, kOutputReg) == 0x00; }, 8000)) << MapByte(kCharger, kOutputReg);
    SimSleepMs(300);
    sonar = Queries(SOUNDER_QUERY_SONAR);
    SimSleepMs(2500);
    EXPECT_EQ(Queries(SOUNDER_QUERY_SONAR), sonar) << "queries after the link went";

    // With the bridge on the board the line is taken and also goes there.
    EXPECT_NE(Service("tst connect lemo gnss\r\n").find("OS command accepted!"), std::string::npos);
    const std::string line = "set antenna 1.5 1\r\n";
    ASSERT_EQ(SimWriteAll(usb_, line.data(), line.size()), 0);
    EXPECT_TRUE(Until([&] { return Host("sim/gnss1.log").find("set antenna 1.5 1\\x0d\\x0a") != std::string::npos; },
                      5000));
    EXPECT_EQ(Cfg(kAntHighAt, "<d"), "1.5");
    EXPECT_TRUE(devsim_.Running());
}

// With the board's PPS the clock is set before any controller's line, which
// then changes nothing; the SGM41574 has no output to switch, so the
// sounder's supply is refused without an event or an answer.
TEST_F(SettingsRows, PpsClockFirstAndNoOutputOnTheSgmCharger)
{
    int port = StartDevsim({"--hw", "TM5R16V1.0", "--charger", "sgm41574", "--modem-no-sim"});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(Until([&] { return Host("clock.log").find("set ") != std::string::npos; }, 20000)) << Logs();
    ASSERT_TRUE(ConnectPhone(port)) << ReadWholeFile(root_ + "/devsim.out");
    const std::string clock = Host("clock.log");
    const std::string sgm = Host(kSgm);

    Say("set receiver utctime 2027-03-04 05:06:07 8\r\n");
    Say("set external power supply on\r\n");
    Say("set rtkdeadreckon 44\r\n"); // handled after the lines before it
    ASSERT_TRUE(Hears(EVENT_ID_RTKDEADRECKON, 1)) << ::testing::PrintToString(items_);
    EXPECT_EQ(Host("clock.log"), clock);
    EXPECT_FALSE(HeardEvent(EVENT_ID_EXT_PWR_SUPPLY)) << ::testing::PrintToString(items_);
    EXPECT_FALSE(HeardEvent(EVENT_ID_SOUNDER_TYPE)) << ::testing::PrintToString(items_);
    // Only the clock line is acknowledged: taken, though the clock stays.
    size_t ok = heard_.find("Command accepted!");
    EXPECT_TRUE(ok != std::string::npos && ok == heard_.rfind("Command accepted!")) << heard_;
    EXPECT_EQ(Host(kSgm), sgm);
    SimSleepMs(1500);
    EXPECT_EQ(Queries(SOUNDER_QUERY_SONAR), 0u) << Host("sim/lemo.log");
    EXPECT_TRUE(devsim_.Running());
}

} // namespace
