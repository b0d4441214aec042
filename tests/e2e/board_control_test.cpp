// Board control by the running receiver with the simulated board on its two
// board ports: start-up, the web process's operations, base output and the
// clock set from the board's time at the PPS.
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/shell.h"
#include "support/sim_device.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

// Operations of the mailbox, as the web process numbers them.
const int kOpWorkMode = 6, kOpMaskAngle = 8, kOpRestart = 33, kOpNtripServer = 52;

int Count(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Whole RTCM 3 frames of one message number in a stream.
std::vector<std::string> Rtcm3Frames(const std::string &stream, int number)
{
    std::vector<std::string> out;
    for (const GnssChunk &c : GnssSplitStream(stream)) {
        std::string f = stream.substr(c.off, c.len);
        if (c.kind == GNSS_CHUNK_RTCM3 && (number == 0 || Rtcm3MessageNumber(f) == number))
            out.push_back(f);
    }
    return out;
}

class BoardControlTest : public SimDeviceTest {
protected:
    void TearDown() override
    {
        rx_.Stop();
        tap_.Stop(); // before the ports close
        SimDeviceTest::TearDown();
    }
    // The board first, then the receiver; start-up is over once the board's
    // version has been taken (the receiver then unlogs it).
    void StartBoardAndReceiver()
    {
        GnssBoardConfig cfg;
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        ASSERT_EQ(StartReceiver(), 0);
        ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
    }
    // Lines received on a port after t containing needle.
    int LinesAfter(int port, uint64_t t, const std::string &needle)
    {
        int n = 0;
        for (const TapLine &l : tap_.Lines(port))
            n += l.ms > t && l.text.find(needle) != std::string::npos;
        return n;
    }
    bool HasLine(int port, const std::string &text)
    {
        std::vector<TapLine> lines = tap_.Lines(port);
        return std::any_of(lines.begin(), lines.end(), [&](const TapLine &l) { return l.text == text; });
    }
    bool BoardLogs(const std::string &entry)
    {
        std::vector<std::string> logs = GnssBoardLogList(tap_.board());
        return std::find(logs.begin(), logs.end(), entry) != logs.end();
    }
    // Posts an operation and waits for the main loop to finish it; its final state.
    BoardTap tap_;
};

int LineBaud(const SimPty &pty)
{
    struct termios tio;
    if (tcgetattr(pty.master, &tio) != 0)
        return 0;
    speed_t s = cfgetospeed(&tio);
    return s == B460800 ? 460800 : s == B921600 ? 921600 : s == B115200 ? 115200 : -1;
}

TEST_F(BoardControlTest, StartUpSettlesOnceTheBoardReportsItsVersion)
{
    // The board comes up late: the receiver restates its set-up until then.
    ASSERT_EQ(StartReceiver(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("GNSS get version timeout") != std::string::npos; }, 30000));
    // It understands nothing sent at another speed than its port's.
    GnssBoardConfig cfg;
    cfg.check_baud = true;
    ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
    ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
    uint64_t version_at = tap_.VersionTakenAt();

    // Both sides of both lines at their speeds.
    EXPECT_EQ(GnssBoardPortBaud(tap_.board(), 1), 460800);
    EXPECT_EQ(GnssBoardPortBaud(tap_.board(), 2), 921600);
    EXPECT_EQ(LineBaud(ptys_["gnss1"]), 460800);
    EXPECT_EQ(LineBaud(ptys_["gnss2"]), 921600);

    // The standing logs are in place on the data port, the version log is not.
    for (const char *entry : {"com2 gpgga ontime 200 0", "com2 gprmc ontime 100 0", "com2 bestposb ontime 100 0",
                              "com2 psrvelb ontime 100 0", "com2 satmsgb ontime 1000 0", "com2 psrdopb ontime 1000 0",
                              "com2 timea ontime 1000 0", "com2 refstationb ontime 1000 0"})
        EXPECT_TRUE(BoardLogs(entry)) << entry;
    EXPECT_FALSE(BoardLogs("com2 versiona ontime 1000 0"));

    // Nothing is restated after the version came: no retries over three
    // retry periods (one in progress may still finish within a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int timeouts = Count(Logs(), "GNSS get version timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_EQ(Count(Logs(), "GNSS get version timeout"), timeouts);
    EXPECT_EQ(LinesAfter(2, version_at + 1000, "log gpgga ontime"), 0);
    EXPECT_EQ(LinesAfter(2, version_at + 1000, "log versiona"), 0);
    EXPECT_EQ(LinesAfter(1, version_at + 1000, "com com"), 0);
    EXPECT_TRUE(rx_.Running());
}

TEST_F(BoardControlTest, MailboxOperationsRunOnTheMainLoop)
{
    StartBoardAndReceiver();
    ASSERT_TRUE(WaitUntil([&] { return access(Real("/app/ConfigFile.json").c_str(), F_OK) == 0; }, 8000));

    // A setting: the cut-off angle goes to the board, the operation completes
    // and the configuration file holds the new value.
    WebPeer("set:cfg:2113:<I:15");
    EXPECT_EQ(WebPeerRunOperation(kOpMaskAngle), "0");
    EXPECT_EQ(WebPeerGet("mon", 0, "B"), "0");
    EXPECT_TRUE(WaitUntil([&] { return HasLine(1, "ECUTOFF 15"); }, 3000));
    EXPECT_EQ(ShellOutput("jq -r '.GnssConfig.MaskAngle' " + Real("/app/ConfigFile.json")), "15\n");

    // A restart: the receiver leaves through the stop hook.
    WebPeerPostOperation(kOpRestart);
    int status = rx_.Wait(15000);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << SimStatusText(status);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
}

TEST_F(BoardControlTest, BasePositionStartsCorrectionsAndFixNoneStopsThem)
{
    StartBoardAndReceiver();
    EXPECT_EQ(GnssBoardFixMode(tap_.board()), 0);

    // The web process stores a base position (degrees with hemisphere
    // letters) and turns the NTRIP server on with RTCM 3.2.
    WebPeer("set:cfg:794:<d:113.9 set:cfg:802:B:69 set:cfg:810:<d:22.5 set:cfg:818:B:78 set:cfg:826:<d:50.0 "
            "set:cfg:834:B:1 set:cfg:3029:B:3 set:cfg:2767:B:1");
    EXPECT_EQ(WebPeerRunOperation(kOpNtripServer), "0");
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 2; }, 5000));
    EXPECT_EQ(WebPeerGet("cfg", 792, "B"), "1");   // station mode
    EXPECT_EQ(WebPeerGet("mon", 1104, "B"), "1");  // base started
    EXPECT_TRUE(BoardLogs("com2 rtcm1005b ontime 3000 2000"));

    // The data port carries the base's position in 1005 at the stored point.
    size_t from = tap_.SentSize(2);
    std::vector<std::string> frames;
    ASSERT_TRUE(WaitUntil([&] { return !(frames = Rtcm3Frames(tap_.Sent(2, from), 1005)).empty(); }, 8000));
    int id;
    double xyz[3], want[3];
    ASSERT_EQ(Rtcm3ReadStation(frames[0], &id, xyz), 0);
    NovGeodToEcef(22.5, 113.9, 50.0, want); // "undulation user 0": the height is ellipsoidal
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(xyz[i], want[i], 0.01) << i;

    // Back to rover: "fix none" ends the output although the logs stay requested.
    WebPeer("set:cfg:792:B:0");
    EXPECT_EQ(WebPeerRunOperation(kOpWorkMode), "0");
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 0; }, 5000));
    EXPECT_TRUE(HasLine(1, "fix none"));
    EXPECT_TRUE(BoardLogs("com2 rtcm1005b ontime 3000 2000"));
    from = tap_.SentSize(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    std::string after = tap_.Sent(2, from);
    EXPECT_TRUE(Rtcm3Frames(after, 0).empty());
    EXPECT_GT(after.size(), 1000u); // the rover's logs go on
    EXPECT_TRUE(rx_.Running());
}

double WallNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST_F(BoardControlTest, PpsSetsTheClockToTheBoardTime)
{
    // The board raises the PPS line at each whole second of its time.
    GnssBoardConfig cfg;
    cfg.pps_root = root_;
    ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
    ASSERT_EQ(StartReceiver(), 0);

    // Pulses raised by the time the receiver watched the line and set its clock.
    const unsigned kNone = ~0u;
    unsigned watched = kNone, at_set = kNone;
    double wall_at_set = 0;
    std::string fifo = root_ + "/host/gpio/edge52";
    ASSERT_TRUE(WaitUntil(
        [&] {
            unsigned pulses = GnssBoardPpsPulses(tap_.board());
            if (watched == kNone && access(fifo.c_str(), F_OK) == 0)
                watched = pulses;
            if (!HostClockLog().empty()) {
                at_set = pulses;
                wall_at_set = WallNow();
            }
            return at_set != kNone;
        },
        // Five pulses in a row must each find the board's time a second
        // further: on a loaded machine a late time message starts the count
        // over, so this waits for many pulses.
        60000))
        << "no clock set; pulses " << GnssBoardPpsPulses(tap_.board());
    ASSERT_NE(watched, kNone);
    // The first pulse seen only starts the count; four more, each finding the
    // board a second further, set it: never sooner.
    EXPECT_GE(at_set, watched + 5);

    // Set once, to the second of the board's time that the edge starts.
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardPpsPulses(tap_.board()) >= at_set + 2; }, 4000));
    std::vector<std::string> sets = HostClockLog();
    ASSERT_EQ(sets.size(), 1u);
    struct tm tm = {};
    int ms = -1;
    ASSERT_EQ(sscanf(sets[0].c_str(), "set %d-%d-%d %d:%d:%d.%d UTC", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                     &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms),
              7)
        << sets[0];
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    double set = (double)timegm(&tm) + ms / 1000.0;
    // The board's clock is this machine's: UTC now, within a second.
    EXPECT_LT(std::fabs(set - wall_at_set), 1.0) << sets[0] << " at " << std::fixed << wall_at_set;
    EXPECT_NE(Logs().find("date -s"), std::string::npos);
}

} // namespace
