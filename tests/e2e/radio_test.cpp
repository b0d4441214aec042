// The internal radio of a TM5R08 unit under devsim: detection at start-up,
// set-up lines from a Bluetooth controller and from the screen MCU, and the
// radio commands, against the radio model behind the shared port.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/radio_model.h"
#include "simlib/util.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/receiver_frames.h"
#include "support/test_root.h"
#include "support/web_peer.h"

namespace {


size_t Count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The (id, status) pairs of the status-event frames (1320) in a stream.
std::vector<std::pair<int, int>> Events(const std::string &s)
{
    std::vector<std::pair<int, int>> out;
    const std::string sync("\xAA\x44\x12\x1C", 4);
    for (size_t at = s.find(sync); at != std::string::npos; at = s.find(sync, at + 1)) {
        if (at + 29 > s.size() || ((uint8_t)s[at + 4] | (uint8_t)s[at + 5] << 8) != 1320)
            continue;
        size_t k = (uint8_t)s[at + 28];
        for (size_t i = 0; i < k && at + 31 + 3 * i < s.size(); i++)
            out.push_back({(uint8_t)s[at + 29 + 3 * i], (uint8_t)s[at + 30 + 3 * i]});
    }
    return out;
}

// Whether the events of id come in this order (others between them allowed).
bool EventsInOrder(const std::string &s, int id, const std::vector<int> &want)
{
    size_t i = 0;
    for (const auto &e : Events(s))
        if (e.first == id && i < want.size() && e.second == want[i])
            i++;
    return i == want.size();
}

// The status of a feature in the first features frame (1329) of a stream, or -1.
int FeatureStatus(const std::string &s, int tag)
{
    const std::string sync("\xAA\x44\x12\x1C", 4);
    for (size_t at = s.find(sync); at != std::string::npos; at = s.find(sync, at + 1)) {
        if (at + 32 > s.size() || ((uint8_t)s[at + 4] | (uint8_t)s[at + 5] << 8) != 1329)
            continue;
        const uint8_t *b = (const uint8_t *)s.data() + at + 28;
        uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
        for (uint32_t i = 0; i < n && at + 36 + 4 * i <= s.size(); i++)
            if ((b[4 + 4 * i] | b[5 + 4 * i] << 8) == tag)
                return b[6 + 4 * i] | b[7 + 4 * i] << 8;
        return -1;
    }
    return -1;
}

class RadioUnit : public TestRoot {
protected:
    void TearDown() override
    {
        if (phone_ >= 0)
            close(phone_);
        if (usb_ >= 0)
            close(usb_);
        devsim_.Stop();
        TestRoot::TearDown();
    }
    // devsim with the receiver on a TM5R08 (radio with its power line, screen
    // MCU) and the phone; waits until the radio's board type is stored.
    void StartUnit(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN, "--hw", "TM5R08V1.0"};
        all.insert(all.end(), args.begin(), args.end());
        port_ = StartDevsimWithPhone(&devsim_, root_, all);
        ASSERT_GT(port_, 0) << ReadWholeFile(root_ + "/devsim.out");
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(50))
            if (cond())
                return true;
        return cond();
    }
    void StartUnitWithUsb(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN, "--hw", "TM5R08V1.0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<SimPortEntry> ports;
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, all, &ports), 0) << ReadWholeFile(root_ + "/devsim.out");
        const SimPortEntry *usb = SimFindPort(ports, "usb");
        ASSERT_NE(usb, nullptr);
        ASSERT_TRUE(Until([&] { return (usb_ = SimConnectLoopback(usb->tcp_port, 1)) >= 0; }, 5000));
    }
    std::string Host(const std::string &name) const { return ReadWholeFile(root_ + "/host/" + name); }
    std::string Radio(const char *key) const { return SimStateValue(Host("sim/radio-mcu"), key); }
    // A number of the configuration file's "RadioInfo", "DeviceStatus" record.
    int FileNumber(const char *record, const char *key) const
    {
        cJSON *root = cJSON_Parse(ReadFile("/app/ConfigFile.json").c_str());
        const cJSON *v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, record), key);
        int n = cJSON_IsNumber(v) ? v->valueint : -1;
        cJSON_Delete(root);
        return n;
    }
    void ConnectPhone()
    {
        ASSERT_TRUE(Until(
            [&] {
                int fd = SimConnectLoopback(port_, 1);
                if (fd < 0)
                    return false;
                const std::string probe = "log os sn\r\n";
                std::string got;
                if (send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) == (ssize_t)probe.size() &&
                    PeerReadUntil(fd, &got, "OK!", 2000)) {
                    phone_ = fd;
                    return true;
                }
                close(fd);
                return false;
            },
            20000));
    }
    // Sends a line; everything the phone got until the OK and ms after it.
    std::string Say(const std::string &line, int ms = 0)
    {
        EXPECT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
        std::string got;
        EXPECT_TRUE(PeerReadUntil(phone_, &got, kOkText, 8000)) << line;
        if (ms > 0)
            got += SimReadFor(phone_, ms);
        return got;
    }
    void DetectionDone()
    {
        ASSERT_TRUE(Until([&] { return FileNumber("RadioInfo", "BoardType") == 2; }, 30000))
            << Host("sim/radio.log") << Logs();
    }
    void ScreenSetUp(bool answers)
    {
        ASSERT_NO_FATAL_FAILURE(DetectionDone());
        ASSERT_TRUE(Until([&] { return Radio("select") == "screen"; }, 5000));
        ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen datalink-on"), 0);
        ASSERT_TRUE(Until([&] { return Radio("radio_powered") == "1"; }, 3000));
        ASSERT_TRUE(Until([&] { return FileNumber("DeviceStatus", "DataLink") == 1; }, 5000));
        ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen setup"), 0);
        ASSERT_TRUE(Until([&] { return Radio("select") == "radio"; }, 3000));
        if (answers)
            ASSERT_TRUE(Until([&] { return Radio("modulation") == "fsk" && Radio("sr_sent") == "1"; }, 8000));
        else
            ASSERT_TRUE(Until([&] { return Logs().find("to radio failed!") != std::string::npos; }, 8000));
        ASSERT_TRUE(Until([&] { return Radio("select") == "screen"; }, 5000));
        std::string log = Host("sim/radio.log");
        size_t setup = log.find("> radio $$0000A4635000");
        ASSERT_NE(setup, std::string::npos) << log;
        size_t last = log.rfind("> radio ");
        size_t screen = log.find("> screen", setup);
        EXPECT_TRUE(screen == std::string::npos || screen > last) << "nothing reached the screen MCU meanwhile";
        EXPECT_EQ(Count(log.substr(setup), "> radio $$0000A4635000"), answers ? 1u : 10u);
    }
    SimReceiver devsim_;
    int port_ = -1;
    int phone_ = -1;
    int usb_ = -1;
};

// Start-up asks the radio on the radio and gives the port back to the screen
// MCU; a controller's set-up with protocol "O" reaches the radio as "3" with
// its checksum made again and is repeated until "$$SR"; the file keeps "O".
TEST_F(RadioUnit, DetectedThenSetUpByAController)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({"--radio-sr-from", "3"}));
    ASSERT_NO_FATAL_FAILURE(DetectionDone());
    EXPECT_GE(atoi(Radio("info_requests").c_str()), 1);
    EXPECT_NE(Host("sim/radio.log").find("> radio $$01log radioinfo\\x0d\\x0a"), std::string::npos);
    EXPECT_NE(Host("sim/radio.log").find("> radio $$01SET COM2 OUTPUT"), std::string::npos);
    EXPECT_TRUE(Until([&] { return Radio("select") == "screen"; }, 5000));
    EXPECT_EQ(FileNumber("RadioInfo", "BoardType"), 2);

    ASSERT_NO_FATAL_FAILURE(ConnectPhone());
    // Its setting says off: detection switches it off after the board type,
    // the data link brings it back.
    EXPECT_TRUE(Until([&] { return Radio("radio_powered") == "0"; }, 10000));
    // A W38G on a product of every radio protocol: all six protocol bits,
    // known only once the board type came.
    std::string features = Say("log modelfeaturesb\r\n", 300);
    EXPECT_EQ(FeatureStatus(features, 65), 63);
    EXPECT_EQ(FeatureStatus(features, 89), 63);
    std::string on = Say("set datalink radio on\r\n", 300);
    EXPECT_EQ(Radio("radio_powered"), "1");
    EXPECT_EQ(FileNumber("RadioInfo", "sw"), 1);
    EXPECT_TRUE(EventsInOrder(on, 50, {2, 1}));
    EXPECT_TRUE(EventsInOrder(on, 46, {1}));
    std::string sent = SimRadioSetupLine("4631250", '1', 'O', '2');
    std::string wire = SimRadioSetupLine("4631250", '1', '3', '2');
    std::string lower = sent;
    lower[18] = (char)tolower(lower[18]), lower[19] = (char)tolower(lower[19]);
    if (lower != sent) {
        // A lower-case checksum changes nothing.
        EXPECT_EQ(send(phone_, lower.data(), lower.size(), MSG_NOSIGNAL), (ssize_t)lower.size());
        SimReadFor(phone_, 800);
        EXPECT_EQ(Radio("setups"), "0");
        EXPECT_NE(FileNumber("RadioInfo", "Protocol"), 'O');
    }
    std::string got = Say(sent, 1000);
    EXPECT_EQ(Radio("frequency"), "4631250");
    EXPECT_EQ(Radio("protocol"), "3");
    EXPECT_EQ(Radio("sr_sent"), "1");
    std::string log = Host("sim/radio.log");
    std::string wire_logged = "> radio " + wire.substr(0, 20) + "\\x0d\\x0a";
    EXPECT_EQ(Count(log, wire_logged), 3u) << log;
    EXPECT_EQ(FileNumber("RadioInfo", "Protocol"), 'O');
    EXPECT_EQ(FileNumber("DeviceStatus", "DataLink"), 1);
    EXPECT_TRUE(EventsInOrder(got, 50, {4, 1}));

    // Commands: the air rate is repeated until acknowledged; "cancel repet
    // mode" stays here; a rate that is not a number is refused.
    Say("$$01set airbt 11000\r\n");
    EXPECT_EQ(Radio("air_rate"), "11000");
    EXPECT_EQ(FileNumber("RadioInfo", "AirBaudrate"), 11000);
    Say("$$01set repet mode\r\n");
    EXPECT_TRUE(Until([&] { return Radio("relay") == "1"; }, 2000));
    got = Say("$$01cancel repet mode\r\n", 500);
    EXPECT_TRUE(EventsInOrder(got, 66, {0}));
    EXPECT_EQ(Count(Host("sim/radio.log"), "cancel repet"), 0u);
    std::string bad = "$$01set airbt 99999999999\r\n";
    EXPECT_EQ(send(phone_, bad.data(), bad.size(), MSG_NOSIGNAL), (ssize_t)bad.size());
    SimReadFor(phone_, 800);
    EXPECT_EQ(FileNumber("RadioInfo", "AirBaudrate"), 11000);
}

// The screen MCU's base set-up line: the port held on the radio for the
// whole exchange and given back to the screen MCU at its end, whatever
// happened.
TEST_F(RadioUnit, SetUpFromTheScreenMcuInBase)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({}));
    ASSERT_NO_FATAL_FAILURE(ScreenSetUp(true));
    // The board's radio output: the eleven lines in order on COM1.
    std::string com1 = Host("sim/gnss1.log");
    const char *lines[] = {
        "unlogall com3", "log com3 rtcm1074b ontime 3.00", "log com3 rtcm1084b ontime 3.00 2",
        "log com3 rtcm1124b ontime 3.00 1", "log com3 rtcm1094b ontime 3.00 1",
        "log com3 rtcm1005b ontime 3.00 2", "log com3 rtcm1033b ontime 3.00 2",
        "log com3 rtcm1114b ontime 3.00", "log com3 rtcm1230b ontime 10.00",
        "log com3 rtcm4078sm257b ontime 1.00", "saveconfig",
    };
    size_t at = 0;
    for (const char *l : lines) {
        at = com1.find(std::string(l) + "\\x0d\\x0a", at);
        ASSERT_NE(at, std::string::npos) << l << "\n" << com1;
    }
    EXPECT_EQ(Radio("air_rate"), "9600");
    EXPECT_EQ(FileNumber("DeviceStatus", "WorkMode"), 1);
}

TEST_F(RadioUnit, ScreenSetUpReleasesThePortWhenTheRadioNeverAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({"--radio-sr-from", "0"}));
    ASSERT_NO_FATAL_FAILURE(ScreenSetUp(false));
    EXPECT_NE(Logs().find("Send cmd [$$0000A4635000032*"), std::string::npos) << Logs();
    EXPECT_EQ(Radio("sr_sent"), "0");
}

// A radio that never answers is asked at start and six times more, 2 s
// apart; then its setting (off) switches it off.
TEST_F(RadioUnit, SilentRadioIsAskedSevenTimesThenSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({"--radio-board", "silent"}));
    ASSERT_TRUE(Until([&] { return Radio("info_requests") == "7"; }, 45000)) << Host("sim/radio-mcu");
    ASSERT_TRUE(Until([&] { return Radio("radio_powered") == "0"; }, 3000));
    SimSleepMs(4500);
    EXPECT_EQ(Radio("info_requests"), "7");
    EXPECT_EQ(FileNumber("RadioInfo", "BoardType"), 0);
    EXPECT_NE(Logs().find("radio default off"), std::string::npos);
}

// The web page's radio operation: the set-up line (VANTOR sent as "3"), the
// air rate and the modulation, three times each, no reply awaited.
TEST_F(RadioUnit, MailboxOperationSendsItsThreeLinesThreeTimes)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({"--radio-no-cmd-ok"}));
    ASSERT_NO_FATAL_FAILURE(DetectionDone());
    size_t item = offsetof(ReceiverConfig, radio_info);
    WebPeer("set:cfg:" + std::to_string(item) + ":7s:4641250 " +
            "set:cfg:" + std::to_string(item + offsetof(RadioInfo_S, WorkMode)) + ":B:49 " +
            "set:cfg:" + std::to_string(item + offsetof(RadioInfo_S, Protocol)) + ":B:80 " +
            "set:cfg:" + std::to_string(item + offsetof(RadioInfo_S, Power)) + ":B:49 " +
            "set:cfg:" + std::to_string(item + offsetof(RadioInfo_S, sw)) + ":B:1");
    EXPECT_EQ(WebPeerRunOperation(ENTRY_RADIO_OP), "0");
    std::string wire = SimRadioSetupLine("4641250", '1', '3', '1');
    wire = "> radio " + wire.substr(0, 20) + "\\x0d\\x0a";
    ASSERT_TRUE(Until([&] { return Count(Host("sim/radio.log"), "> radio $$01SET LORA") >= 3; }, 10000))
        << Host("sim/radio.log");
    SimSleepMs(500);
    std::string log = Host("sim/radio.log");
    EXPECT_EQ(Count(log, wire), 3u) << log;
    EXPECT_EQ(Count(log, "> radio $$01set airbt 6000"), 3u);
    EXPECT_EQ(Count(log, "> radio $$01SET LORA"), 3u);
    EXPECT_LT(log.find(wire), log.find("> radio $$01set airbt 6000"));
    EXPECT_LT(log.rfind("> radio $$01set airbt 6000"), log.find("> radio $$01SET LORA"));
    EXPECT_EQ(Radio("frequency"), "4641250");
}

// From the USB console: a valid "$$0011" read line goes to the radio, a bad
// one does not; "set rtcmforward" never does. The port returns to the screen
// MCU 3 s after the last radio write.
TEST_F(RadioUnit, UsbReadLineAndRtcmForward)
{
    ASSERT_NO_FATAL_FAILURE(StartUnitWithUsb({}));
    ASSERT_NO_FATAL_FAILURE(DetectionDone());
    ASSERT_TRUE(Until([&] { return Radio("select") == "screen"; }, 5000));
    std::string body = "A46312501";
    uint8_t x = 0;
    for (char c : body)
        x ^= (uint8_t)c;
    char sum[3];
    snprintf(sum, sizeof(sum), "%02X", x);
    std::string good = "$$0011" + body + "*" + sum + "\r\n";
    std::string bad = "$$0011" + body + "*" + (sum[0] == '0' ? "1" : "0") + sum[1] + "\r\n";
    for (const std::string &l : {bad, std::string("set rtcmforward\r\n"), good}) {
        ASSERT_EQ(SimWriteAll(usb_, l.data(), l.size()), 0);
        SimReadFor(usb_, 400);
    }
    ASSERT_TRUE(Until([&] { return Host("sim/radio.log").find("> radio " + good.substr(0, 18)) != std::string::npos; },
                      3000))
        << Host("sim/radio.log");
    uint64_t sent = SimNowMs();
    std::string log = Host("sim/radio.log");
    EXPECT_EQ(log.find("> radio " + bad.substr(0, 18)), std::string::npos);
    EXPECT_EQ(log.find("rtcmforward"), std::string::npos);
    ASSERT_TRUE(Until([&] { return Radio("select") == "screen"; }, 6000));
    uint64_t back = SimNowMs() - sent;
    EXPECT_GE(back, 2000u);
    EXPECT_LE(back, 4500u);
}

} // namespace
