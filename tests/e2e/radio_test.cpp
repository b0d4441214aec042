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
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/test_root.h"

namespace {

const char kOkText[] = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";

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

class RadioUnit : public TestRoot {
protected:
    void TearDown() override
    {
        if (phone_ >= 0)
            close(phone_);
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
    // Its setting says off: detection switched it off, the data link brings it back.
    EXPECT_EQ(Radio("radio_powered"), "0");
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

} // namespace
