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
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/receiver_frames.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/wait.h"

namespace {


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
    // The board, then the receiver on the bus with its TCP ports moved so
    // that the caster's 12345 lands on a free port, then the phone.
    void StartAll(const GnssBoardConfig &cfg = GnssBoardConfig())
    {
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        caster_port_ = SimFreeLoopbackPort();
        ASSERT_GT(caster_port_, 0);
        ASSERT_EQ(rx_.Start(RECEIVER_BIN, root_,
                            {"--dbus-address", bus_.address, "--port-offset", std::to_string(caster_port_ - 12345)}),
                  0);
        receiver_ = bus_.NameOfProcess(rx_.pid, 15000);
        ASSERT_FALSE(receiver_.empty());
        std::string err;
        phone_ = ConnectPhone(&err);
        ASSERT_GE(phone_, 0) << err;
        // Start-up is over once the board's version was taken.
        ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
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
        EXPECT_TRUE(PeerReadUntil(phone_, &got, kOkText, 5000)) << line;
        return got;
    }
    std::string ConfigFile() { return ReadFile("/app/ConfigFile.json"); }
    // The configuration file once it differs from before.
    void ConfigChanged(const std::string &before, FileView *v)
    {
        ASSERT_TRUE(WaitUntil([&] { return ConfigFile() != before; }, 5000));
        *v = ReadConfigFile(ConfigFile());
    }
    // The caster switched on or off: TCP1 the caster on 12345, enabled with
    // RTCM 3.2 every second and data link 9, or disabled with RTCM 3.2 off
    // and link 0; the link in the status event to the phone too (got: what
    // it had so far).
    void ExpectCaster(const std::string &before, std::string got, bool on)
    {
        FileView v;
        ASSERT_NO_FATAL_FAILURE(ConfigChanged(before, &v));
        EXPECT_EQ(v.enable, on ? 1 : 0);
        EXPECT_EQ(v.mode, 3);
        EXPECT_EQ(v.port, 12345);
        EXPECT_EQ(v.link, on ? 9 : 0);
        EXPECT_EQ(v.rtcm32, on ? "1.000000" : "off");
        for (uint64_t end = SimNowMs() + 20000; !HasEvent(got, 46, on ? 9 : 0) && SimNowMs() < end;)
            got += SimReadFor(phone_, 100);
        EXPECT_TRUE(HasEvent(got, 46, on ? 9 : 0));
    }
    BoardTap tap_;
    int phone_ = -1;
    int caster_port_ = -1;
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
    ASSERT_NO_FATAL_FAILURE(ExpectCaster(before, got, true));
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
    ASSERT_NO_FATAL_FAILURE(ExpectCaster(before, got, false));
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
    ASSERT_NO_FATAL_FAILURE(ExpectCaster(before, got, true));

    before = ConfigFile();
    Say("set hotspodrtcmmode caster1 off\r\n");
    FileView v;
    ASSERT_NO_FATAL_FAILURE(ConfigChanged(before, &v));
    EXPECT_EQ(v.enable, 0);
    EXPECT_EQ(v.link, 0);
    EXPECT_EQ(v.rtcm32, "off");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<TapLine> lines = tap_.Lines(2);
    for (size_t i = from; i < lines.size(); i++)
        EXPECT_EQ(lines[i].text.find("rtcm"), std::string::npos) << lines[i].text;
    EXPECT_TRUE(BeepsSince(t0).empty());
}

// Whole RTCM 3 frames in a stream, and whether there was anything else.
std::vector<std::string> Rtcm3Frames(const std::string &stream, bool *other)
{
    std::vector<std::string> out;
    *other = false;
    for (const GnssChunk &c : GnssSplitStream(stream)) {
        if (c.kind == GNSS_CHUNK_RTCM3)
            out.push_back(stream.substr(c.off, c.len));
        else
            *other = true;
    }
    return out;
}

// Rovers on the base: RTKLIB's str2str and gpsd, both NTRIP clients of the
// caster on TCP1, take the board's RTCM 3 frames as the board sent them.
TEST_F(HotspotBaseTest, RoversTakeTheBoardsRtcmThroughTheCaster)
{
    if (!HaveTool("str2str") || !HaveTool("gpsd") || !HaveTool("gpspipe") || !HaveTool("curl"))
        GTEST_SKIP() << "rover tools missing";
    GnssBoardConfig cfg;
    cfg.rtcm3_file = std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3";
    StartAll(cfg);
    // A base needs a fixed position; the board owns this line.
    const std::string fix = "fix auto\r\n";
    ASSERT_EQ(write(phone_, fix.data(), fix.size()), (ssize_t)fix.size());
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 1; }, 5000));
    Say("set hotspodrtcmmode on\r\n");
    // The link manager starts the caster (its first look comes 10 s after start-up).
    ASSERT_TRUE(TcpListening(caster_port_, 20000)) << Logs();

    const std::string url = "http://127.0.0.1:" + std::to_string(caster_port_) + "/";
    const std::string record =
        "STR;SIM000001;SIM000001;RTCM 3.2;1(1),3(10),18(1),19(1);2;GNSS;VXM;CHN;0.00;0.00;1;1;VXM;none;B;N;9600;\r\n";
    EXPECT_EQ(ShellOutput("curl -s --max-time 10 --http0.9 " + url),
              "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 105\r\n\r\n" + record +
                  "ENDSOURCETABLE\r\n\r\n");
    EXPECT_EQ(ShellOutput("curl -s --max-time 10 --http0.9 -u hotspot:wrong " + url + "SIM000001"), "");

    const std::string mount = "hotspot:r7Kq2vXe@127.0.0.1:" + std::to_string(caster_port_) + "/SIM000001";
    const std::string out = root_ + "/rover.rtcm3", json = root_ + "/gpspipe.out";
    int gport = SimFreeLoopbackPort();
    SimReceiver str2str, gpsd, gpspipe;
    ASSERT_EQ(str2str.StartArgv({"str2str", "-in", "ntrip://" + mount, "-out", "file://" + out}, root_ + "/str2str.log"),
              0);
    // gpsd in an IPC namespace of its own: its shared-memory export stays there.
    ASSERT_EQ(gpsd.StartArgv({"unshare", "--ipc", "gpsd", "-N", "-n", "-S", std::to_string(gport), "ntrip://" + mount},
                             root_ + "/gpsd.log"),
              0);
    ASSERT_TRUE(TcpListening(gport, 5000)) << ReadFile("/gpsd.log");
    ASSERT_EQ(gpspipe.StartArgv({"gpspipe", "-w", "127.0.0.1:" + std::to_string(gport)}, json), 0);

    // Both get epochs of MSM and the station record (every 5 s).
    bool other = false;
    auto enough = [&] {
        std::vector<std::string> f = Rtcm3Frames(ReadWholeFile(out), &other);
        int station = (int)std::count_if(f.begin(), f.end(), [](const std::string &x) { return Rtcm3MessageNumber(x) == 1005; });
        return station >= 1 && f.size() >= 20 && GpsdRtcm3(ReadWholeFile(json)).size() >= 20;
    };
    EXPECT_TRUE(WaitUntil(enough, 20000)) << ReadFile("/str2str.log") << ReadFile("/gpsd.log");
    str2str.Stop();
    gpspipe.Stop();
    gpsd.Stop();

    // The board's frames on its data port, and what each rover got: a run
    // of them, whole and unchanged, and nothing else.
    bool junk = false;
    std::vector<std::string> board = Rtcm3Frames(tap_.Sent(2), &junk);
    std::string file = ReadWholeFile(out);
    std::vector<std::string> rover = Rtcm3Frames(file, &other);
    ASSERT_GE(rover.size(), 20u);
    EXPECT_FALSE(other);
    EXPECT_NE(std::search(board.begin(), board.end(), rover.begin(), rover.end()), board.end());
    std::vector<GpsdFrame> seen = GpsdRtcm3(ReadWholeFile(json));
    ASSERT_GE(seen.size(), 20u);
    EXPECT_NE(std::search(board.begin(), board.end(), seen.begin(), seen.end(), GpsdSameFrame), board.end());
    // gpsd's decoder lists the rover's file frame by frame.
    std::vector<GpsdFrame> listed = GpsdRtcm3(ShellOutput("gpsdecode < " + out));
    ASSERT_EQ(listed.size(), rover.size());
    for (size_t i = 0; i < rover.size(); i++)
        EXPECT_TRUE(GpsdSameFrame(rover[i], listed[i])) << i;
    // Every message the base was asked for that the board has a source for.
    std::vector<int> kinds;
    for (const std::string &f : rover)
        kinds.push_back(Rtcm3MessageNumber(f));
    for (int k : {1074, 1084, 1124, 1005, 1033})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
    EXPECT_TRUE(rx_.Running());
}

} // namespace
