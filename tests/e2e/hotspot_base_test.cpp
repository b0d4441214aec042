// The hotspot base switched by a Bluetooth controller on the running
// receiver with the simulated board: the board's RTCM 3 logs, the data link
// and its status event, TCP1 in caster mode, the configuration file and the
// beep; and the caster alone without board or beeper.
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "platform/host/host.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"

namespace {

const char kOkText[] = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";

const std::vector<std::string> kLogLines = {
    "log com2 rtcm1230b ontime 10",    "log com2 rtcm1074b ontime 1.0",  "log com2 rtcm1084b ontime 1.0",
    "log com2 rtcm1094b ontime 1.0",   "log com2 rtcm1124b ontime 1.0",  "log com2 rtcm1114b ontime 1.0",
    "log com2 rtcm1005b ontime 5.0",   "log com2 rtcm1033b ontime 5.0",  "log com2 rtcm1019b ontime 10.0",
    "log com2 rtcm1020b ontime 10.0",  "log com2 rtcm1042b ontime 10.0", "log com2 rtcm1046b ontime 10.0",
};
const std::vector<std::string> kUnlogLines = {
    "unlog com2 rtcm1230b", "unlog com2 rtcm1074b", "unlog com2 rtcm1084b", "unlog com2 rtcm1094b",
    "unlog com2 rtcm1124b", "unlog com2 rtcm1114b", "unlog com2 rtcm1005b", "unlog com2 rtcm1033b",
    "unlog com2 rtcm1019b", "unlog com2 rtcm1020b", "unlog com2 rtcm1042b", "unlog com2 rtcm1046b",
    "fix none",
};

template <typename F>
bool WaitUntil(F cond, int ms)
{
    uint64_t end = SimNowMs() + (uint64_t)ms;
    while (!cond()) {
        if (SimNowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)s[at + i];
    return v;
}

// Whether a status-event frame (1320) in the stream reports id with status.
bool HasEvent(const std::string &s, uint8_t id, uint8_t status)
{
    const std::string sync("\xAA\x44\x12\x1C", 4);
    for (size_t at = s.find(sync); at != std::string::npos; at = s.find(sync, at + 1)) {
        if (at + 29 > s.size() || Le(s, at + 4, 2) != 1320)
            continue;
        size_t k = (uint8_t)s[at + 28];
        for (size_t i = 0; i < k && at + 31 + 3 * i < s.size(); i++)
            if ((uint8_t)s[at + 29 + 3 * i] == id && (uint8_t)s[at + 30 + 3 * i] == status)
                return true;
    }
    return false;
}

// The settings the switch changes, as the configuration file holds them.
struct FileView {
    int enable = -1, mode = -1, port = -1, link = -1;
    std::string rtcm32;
};

FileView ReadConfigFile(const std::string &text)
{
    FileView v;
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *tcp1 = cJSON_GetObjectItem(root, "TCP1");
    auto num = [](const cJSON *o, const char *k) {
        const cJSON *i = cJSON_GetObjectItem(o, k);
        return cJSON_IsNumber(i) ? i->valueint : -1;
    };
    v.enable = num(tcp1, "Enable");
    v.mode = num(tcp1, "WorkMode");
    v.port = num(tcp1, "LocalPort");
    v.link = num(cJSON_GetObjectItem(root, "DeviceStatus"), "DataLink");
    const cJSON *table = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "MsgManage"), "Tcp1MsgManage");
    const cJSON *row;
    cJSON_ArrayForEach(row, table)
    {
        const cJSON *name = cJSON_GetObjectItem(row, "MsgName");
        const cJSON *freq = cJSON_GetObjectItem(row, "MsgFreq");
        if (cJSON_IsString(name) && cJSON_IsString(freq) && std::string(name->valuestring) == "rtcmv3.2")
            v.rtcm32 = freq->valuestring;
    }
    cJSON_Delete(root);
    return v;
}

class HotspotBaseTest : public BtDeviceTest {
protected:
    void TearDown() override
    {
        rx_.Stop();
        tap_.Stop();
        BtDeviceTest::TearDown();
    }
    void StartAll()
    {
        GnssBoardConfig cfg;
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        ASSERT_EQ(StartReceiverOnBus(), 0);
        std::string err;
        phone_ = ConnectPhone(&err);
        ASSERT_GE(phone_, 0) << err;
        // Start-up is over once the board's version was taken.
        ASSERT_TRUE(WaitUntil([&] { return LineIndex(2, "unlog versiona", 0) >= 0; }, 15000)) << Logs();
        // The start pattern (its beep, then the LEDs) holds other blinks off.
        ASSERT_TRUE(WaitUntil([&] { return !BeepsSince(0).empty(); }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    // Index of the first line on a port equal to text from index from on; -1.
    int LineIndex(int port, const std::string &text, size_t from)
    {
        std::vector<TapLine> lines = tap_.Lines(port);
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].text == text)
                return (int)i;
        return -1;
    }
    // The lines on a port from index from on, once want.size() are there.
    std::vector<std::string> LinesFrom(int port, size_t from, size_t count)
    {
        std::vector<std::string> out;
        WaitUntil([&] { return tap_.Lines(port).size() >= from + count; }, 5000);
        std::vector<TapLine> lines = tap_.Lines(port);
        for (size_t i = from; i < lines.size() && out.size() < count; i++)
            out.push_back(lines[i].text);
        return out;
    }
    // How long each beep lasted that began after since (monotonic ms).
    static std::vector<int> BeepsSince(uint64_t since)
    {
        std::vector<int> beeps;
        uint64_t on = 0;
        for (const std::string &l : HostOutputLog()) {
            uint64_t t = strtoull(l.c_str(), nullptr, 10);
            if (t < since || l.find("/sys/class/pwm/pwmchip1/pwm0/enable ") == std::string::npos)
                continue;
            if (l.back() == '1')
                on = t;
            else if (on != 0)
                beeps.push_back((int)(t - on)), on = 0;
        }
        return beeps;
    }
    // Sends a line and waits for the OK; everything the phone got meanwhile.
    std::string Say(const std::string &line)
    {
        EXPECT_EQ(write(phone_, line.data(), line.size()), (ssize_t)line.size());
        std::string got;
        EXPECT_TRUE(PhoneReadUntil(phone_, &got, kOkText, 5000)) << line;
        return got;
    }
    std::string ConfigFile() { return ReadFile("/app/ConfigFile.json"); }
    BoardTap tap_;
    int phone_ = -1;
};

TEST_F(HotspotBaseTest, ControllerSwitchesTheBaseOnAndOff)
{
    StartAll();
    std::string before = ConfigFile();
    size_t from = tap_.Lines(2).size();
    uint64_t t0 = SimNowMs();

    // Upper case works as well.
    std::string got = Say("SET HOTSPODRTCMMODE ON\r\n");
    EXPECT_EQ(LinesFrom(2, from, kLogLines.size()), kLogLines);
    ASSERT_TRUE(WaitUntil([&] { return ConfigFile() != before; }, 5000));
    FileView v = ReadConfigFile(ConfigFile());
    EXPECT_EQ(v.enable, 1);
    EXPECT_EQ(v.mode, 3);
    EXPECT_EQ(v.port, 12345);
    EXPECT_EQ(v.link, 9);
    EXPECT_EQ(v.rtcm32, "1.000000");
    got += PhoneReadFor(phone_, 1000);
    EXPECT_TRUE(HasEvent(got, 46, 9));
    // One beep of 200 ms (the engine's 100 ms steps).
    std::vector<int> beeps;
    EXPECT_TRUE(WaitUntil([&] { return !(beeps = BeepsSince(t0)).empty(); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    beeps = BeepsSince(t0);
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_NEAR(beeps[0], 200, 60);
    // The board keeps the logs it was asked for.
    std::vector<std::string> logs = GnssBoardLogList(tap_.board());
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string &l) { return l.find("com2 rtcm1074b") == 0; }),
              logs.end());

    // Off: the unlogs and "fix none" as one block, nothing else changed but TCP1.
    from = tap_.Lines(2).size();
    before = ConfigFile();
    t0 = SimNowMs();
    got = Say("set hotspodrtcmmode off\r\n");
    EXPECT_EQ(LinesFrom(2, from, kUnlogLines.size()), kUnlogLines);
    ASSERT_TRUE(WaitUntil([&] { return ConfigFile() != before; }, 5000));
    v = ReadConfigFile(ConfigFile());
    EXPECT_EQ(v.enable, 0);
    EXPECT_EQ(v.mode, 3);
    EXPECT_EQ(v.port, 12345);
    EXPECT_EQ(v.link, 0);
    EXPECT_EQ(v.rtcm32, "off");
    got += PhoneReadFor(phone_, 1000);
    EXPECT_TRUE(HasEvent(got, 46, 0));
    EXPECT_TRUE(WaitUntil([&] { return BeepsSince(t0).size() == 1; }, 3000));
    EXPECT_TRUE(rx_.Running());
}

TEST_F(HotspotBaseTest, CasterAloneNeedsNoBoardAndNoBeep)
{
    StartAll();
    std::string before = ConfigFile();
    size_t from = tap_.Lines(2).size();
    uint64_t t0 = SimNowMs();

    std::string got = Say("set hotspodrtcmmode caster1 on\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ConfigFile() != before; }, 5000));
    FileView v = ReadConfigFile(ConfigFile());
    EXPECT_EQ(v.enable, 1);
    EXPECT_EQ(v.mode, 3);
    EXPECT_EQ(v.port, 12345);
    EXPECT_EQ(v.link, 9);
    EXPECT_EQ(v.rtcm32, "1.000000");
    got += PhoneReadFor(phone_, 1000);
    EXPECT_TRUE(HasEvent(got, 46, 9));

    before = ConfigFile();
    Say("set hotspodrtcmmode caster1 off\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ConfigFile() != before; }, 5000));
    v = ReadConfigFile(ConfigFile());
    EXPECT_EQ(v.enable, 0);
    EXPECT_EQ(v.link, 0);
    EXPECT_EQ(v.rtcm32, "off");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<TapLine> lines = tap_.Lines(2);
    for (size_t i = from; i < lines.size(); i++)
        EXPECT_EQ(lines[i].text.find("rtcm"), std::string::npos) << lines[i].text;
    EXPECT_TRUE(BeepsSince(t0).empty());
}

} // namespace
