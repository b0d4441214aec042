// The simulated GNSS board on a pair of pseudo-terminals: its command
// replies, the request model (what flows, how often, on which port), base
// output, corrections, replay and mixing, faults, PPS, and devsim's wiring.
#include "simlib/gnss_board_model.h"

#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "simlib/devices.h"
#include "simlib/gnss_stream.h"
#include "simlib/layout.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "platform/platform.h"
#include "support/test_root.h"

static const std::string kData = TESTDATA_DIR;

// The tests play the receiver on the slave ends of two terminals while the board runs on them. The
// array is indexed by the board's own port numbers, so pty_[2] is what a command calls com2.
class GnssBoardTest : public ::testing::Test {
protected:
    void Start(const GnssBoardConfig &cfg)
    {
        // An ASSERT in a helper like this leaves only the helper and not the test that called it,
        // and it needs the void return type.
        ASSERT_EQ(SimPtyOpen(&pty_[1]), 0);
        ASSERT_EQ(SimPtyOpen(&pty_[2]), 0);
        run_ = GnssBoardRunStart(cfg, &pty_[1], &pty_[2]);
        ASSERT_NE(run_, nullptr);
    }
    void TearDown() override
    {
        // The run was handed both terminals, so it is stopped before they are closed.
        GnssBoardRunStop(run_);
        SimPtyClose(&pty_[1]);
        SimPtyClose(&pty_[2]);
    }
    GnssBoard *Board() { return GnssBoardRunBoard(run_); }
    void Write(int port, const std::string &bytes) { ASSERT_EQ(SimWriteAll(pty_[port].slave, bytes.data(), bytes.size()), 0); }
    // A command and the board's reply on the same port, found among the
    // logs that may flow there; "" when none comes.
    std::string Cmd(int port, const std::string &line)
    {
        Write(port, line + "\r\n");
        std::string got;
        // What has been read is gathered in got over slices of 20 ms, so a reply split between two
        // reads is still found.
        for (uint64_t end = SimNowMs() + 2000; SimNowMs() < end;) {
            got += SimReadFor(pty_[port].slave, 20);
            size_t at = got.find("<OK\r\n");
            if (at == std::string::npos)
                at = got.find("<ERROR:");
            // When no marker was found, at is npos and is passed on as eol. An error line that has
            // begun but not ended also leaves eol at npos, and the loop reads on.
            size_t eol = at == std::string::npos ? at : got.find("\r\n", at);
            // The logs before the reply are cut away and the line end is kept:
            // "$GPGGA...\r\n<OK\r\n" gives "<OK\r\n". Log bytes read along with the reply are
            // dropped, so a test cannot count on having seen them.
            if (eol != std::string::npos)
                return got.substr(at, eol + 2 - at);
        }
        return "";
    }
    std::string Read(int port, int ms) { return SimReadFor(pty_[port].slave, ms); }
    // Reads both ports for ms; out[1], out[2].
    void ReadBoth(int ms, std::string out[3])
    {
        // Each call reports only its own stretch of time. The tests use this to wait for silence:
        // a first short call takes what was still under way, and a second one, which clears it, is
        // checked.
        out[1].clear();
        out[2].clear();
        for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end;) {
            out[1] += Read(1, 50);
            out[2] += Read(2, 50);
        }
    }
    SimPty pty_[3];
    GnssBoardRun *run_ = nullptr;
};

static size_t Count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    // The search goes on one character after the start of a match, so overlapping matches count
    // too: "aa" is found twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

// Whole frames of one kind in a stream, as cut by the splitter.
static std::vector<std::string> Frames(const std::string &s, int kind)
{
    std::vector<std::string> v;
    // The splitter gives offsets into s, and the pieces are copied out, so the result does not
    // depend on s afterwards.
    for (const GnssChunk &c : GnssSplitStream(s))
        if (c.kind == kind)
            v.push_back(s.substr(c.off, c.len));
    return v;
}

static std::vector<std::string> BinaryLogs(const std::string &s, uint16_t id)
{
    std::vector<std::string> v;
    // The message id is at bytes 4 and 5, low byte first. The casts keep bytes from 0x80 up from
    // turning negative where char is signed.
    for (const std::string &f : Frames(s, GNSS_CHUNK_NOVATEL))
        if ((uint8_t)f[4] + 256 * (uint8_t)f[5] == id)
            v.push_back(f);
    return v;
}

static double F64(const std::string &f, size_t off)
{
    double d;
    // The field may lie at an odd address inside the string, so it is copied out instead of read
    // through a double pointer.
    memcpy(&d, f.data() + off, 8);
    return d;
}

TEST_F(GnssBoardTest, OnlyRequestedLogsFlowAtTheirRateOnTheirPort)
{
    Start(GnssBoardConfig());
    std::string out[3];
    ReadBoth(600, out);
    EXPECT_EQ(out[1] + out[2], ""); // nothing unasked

    // The command comes in on port 1 and asks for output on com2, so the port named in the line
    // has to win over the port it came in on.
    EXPECT_EQ(Cmd(1, "log com2 gpgga ontime 0.5"), "<OK\r\n");
    EXPECT_EQ(Cmd(1, "log com1 timea ontime 1"), "<OK\r\n");
    EXPECT_EQ(Cmd(2, "log bestposb ontime 0.2"), "<OK\r\n"); // no port: the port it came in on
    EXPECT_EQ(Cmd(1, "log com3 gprmc ontime 0.1"), "<OK\r\n"); // radio port: not wired
    ReadBoth(3000, out);
    // Three seconds at a period of 0.5 s give about 6 sentences, and at 0.2 s about 15 logs. The
    // bounds leave room for where the window happens to start and end.
    size_t gga = Count(out[2], "$GPGGA,"), pos = BinaryLogs(out[2], NOV_ID_BESTPOS).size();
    EXPECT_GE(gga, 5u);
    EXPECT_LE(gga, 7u);
    EXPECT_GE(pos, 13u);
    EXPECT_LE(pos, 17u);
    EXPECT_GE(Count(out[1], "#TIMEA,COM1,"), 2u);
    EXPECT_LE(Count(out[1], "#TIMEA,COM1,"), 4u);
    // No log may show up on the other port, and the one asked for on com3 must not leak to either
    // wired port.
    EXPECT_EQ(Count(out[2], "#TIMEA") + Count(out[1], "$GPGGA") + Count(out[1] + out[2], "RMC"), 0u);
    // Ontime epochs are whole multiples of the period.
    for (const std::string &f : Frames(out[2], GNSS_CHUNK_TEXT))
        EXPECT_TRUE(f.compare(13, 4, ".00,") == 0 || f.compare(13, 4, ".50,") == 0) << f;

    // Only the named log is taken off. The BESTPOS request on the same port has to go on, with
    // about 6 logs expected in the 1.2 s that are counted.
    EXPECT_EQ(Cmd(1, "unlog com2 gpgga"), "<OK\r\n");
    ReadBoth(300, out); // what was under way
    ReadBoth(1200, out);
    EXPECT_EQ(Count(out[2], "$GPGGA"), 0u);
    EXPECT_GE(BinaryLogs(out[2], NOV_ID_BESTPOS).size(), 4u);

    // With a port given, only that port is cleared, so the TIMEA on port 1 is still expected.
    EXPECT_EQ(Cmd(1, "unlogall com2"), "<OK\r\n");
    ReadBoth(300, out);
    ReadBoth(1500, out);
    EXPECT_EQ(out[2], "");
    EXPECT_GE(Count(out[1], "#TIMEA"), 1u);

    // Without a port the requests of the whole board go, whichever port the command came in on.
    // The list must then be empty, which also covers the com3 request whose output could never be
    // seen here.
    EXPECT_EQ(Cmd(2, "unlogall"), "<OK\r\n");
    ReadBoth(300, out);
    ReadBoth(1500, out);
    EXPECT_EQ(out[1] + out[2], "");
    EXPECT_TRUE(GnssBoardLogList(Board()).empty());
}

TEST_F(GnssBoardTest, RepliesAndSettings)
{
    Start(GnssBoardConfig());
    // The cases run in order on one board, so an accepted line leaves its setting behind for the
    // checks after the loop.
    const struct {
        int port;
        const char *line;
        bool ok;
    } cases[] = {
        {1, "com com1 460800", true},
        {1, "com com2 921600", true},
        {1, "com com2 123456", false},
        {2, "interfacemode com2 novatel novatel on", true},
        {1, "set cpsmoothpr on 20 15", true},
        {2, "set pvtfreq 10", true},
        {2, "set pvtfreq 0", false},
        {1, "lockout gps", true},
        {1, "unlockout bd3", true},
        {1, "lockout pluto", false},
        {1, "ECUTOFF 15", true},
        {1, "ECUTOFF 95", false},
        {2, "log com2 nosuchlogb ontime 1", false},
        {2, "log com2 gpgga ontime 0", false},
        {2, "log com2 gpgga ontime 1 2", false}, // offset beyond the period
        {2, "log com2 gpgga sometimes", false},
        {2, "LOG com2 SYSRTS ONTIME 1", true},
        {2, "log com2 rtcm1074b ontime 3 1", true},
        {2, "unlogall com3", true},
        {1, "fix auto", true},
        {1, "fix none", true},
        {1, "insrtk imurawdata 0", true},
        {1, "whatever you say", false},
    };
    for (const auto &c : cases) {
        std::string reply = Cmd(c.port, c.line);
        // An accepted line is compared over the 3 characters of "<OK" and a refused one over the 7
        // of "<ERROR:", so the wording of the error is left open.
        EXPECT_EQ(reply.compare(0, c.ok ? 3 : 7, c.ok ? "<OK" : "<ERROR:"), 0) << c.line << " -> " << reply;
        EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    }
    // These are the speeds of the first two cases; the refused 123456 must not have replaced
    // 921600.
    EXPECT_EQ(GnssBoardPortBaud(Board(), 1), 460800);
    EXPECT_EQ(GnssBoardPortBaud(Board(), 2), 921600);

    // Lines that are not text get no answer at all; "$$VD" packages neither.
    Write(1, std::string("\x01\xfe\xff junk\r\n", 10));
    EXPECT_EQ(Read(1, 300), "");

    // saveconfig keeps the speeds, reset brings them back, freset forgets.
    EXPECT_EQ(Cmd(1, "saveconfig"), "<OK\r\n");
    // This speed is set after the save on purpose: without it, finding 460800 after the reset
    // would not show that anything was brought back.
    EXPECT_EQ(Cmd(1, "com com1 9600"), "<OK\r\n");
    EXPECT_EQ(Cmd(1, "reset"), "<OK\r\n");
    EXPECT_EQ(GnssBoardPortBaud(Board(), 1), 460800);
    EXPECT_EQ(Cmd(1, "freset"), "<OK\r\n");
    EXPECT_EQ(GnssBoardPortBaud(Board(), 1), 115200);
    EXPECT_TRUE(GnssBoardLogList(Board()).empty());
}

// The RTK settings the receiver passes on are kept; a bad argument is
// refused and changes nothing.
TEST_F(GnssBoardTest, RtkSettingsKept)
{
    Start(GnssBoardConfig());
    // Good and bad arguments for the same setting are mixed, so a refused line that still stored
    // something would show in the values read at the end. The upper-case line checks that words
    // are taken in any case and kept in lower case.
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"rtkdynamics air", true},      {"RTKDYNAMICS FOOT", true},       {"rtkdynamics car", false},
        {"rtkdynamics", false},         {"rtkqualitylevel quick", true},  {"rtkqualitylevel fast", false},
        {"set antheight 1.8", true},    {"set antheight -1", false},      {"set antheight abc", false},
        {"set antheight 150", false},   {"set rtkdeadreckon 44", true},   {"set rtkdeadreckon 4.5", false},
        {"set rtkdeadreckon", false},   {"set rtkfreq 10", true},         {"lockout gal", true},
    };
    for (const auto &c : cases) {
        std::string reply = Cmd(1, c.line);
        EXPECT_EQ(reply.compare(0, c.ok ? 3 : 7, c.ok ? "<OK" : "<ERROR:"), 0) << c.line << " -> " << reply;
    }
    // Where a setting was accepted twice the later one counts: "foot" has replaced "air", and the
    // refused "car" has not replaced "foot".
    GnssBoardRtk rtk = GnssBoardRtkSettings(Board());
    EXPECT_EQ(rtk.dynamics, "foot");
    EXPECT_EQ(rtk.quality, "quick");
    EXPECT_EQ(rtk.antheight, 1.8);
    EXPECT_EQ(rtk.deadreckon, 44);
    EXPECT_EQ(rtk.rtkfreq, 10);
    // One system was locked out, and 16 has just one bit set.
    EXPECT_EQ(rtk.lockout, 16u);
}

TEST_F(GnssBoardTest, VersionOnceOffsetsAndPvtRate)
{
    Start(GnssBoardConfig());
    // A log without a trigger is sent once, which the count of versions below relies on.
    EXPECT_EQ(Cmd(1, "log com2 versiona"), "<OK\r\n");
    // The second number is the offset into the period, so the sentences fall on the half second.
    EXPECT_EQ(Cmd(1, "log com2 gpzda ontime 1 0.5"), "<OK\r\n");
    EXPECT_EQ(Cmd(1, "set pvtfreq 2"), "<OK\r\n");
    EXPECT_EQ(Cmd(1, "log com2 psrvelb ontime 0.1"), "<OK\r\n"); // held to 2 Hz
    std::string out[3];
    ReadBoth(2600, out);
    std::vector<std::string> text = Frames(out[2], GNSS_CHUNK_TEXT);
    int versions = 0, zda = 0;
    for (const std::string &t : text) {
        if (t.compare(0, 10, "#VERSIONA,") == 0) {
            versions++;
            EXPECT_LT(t.size(), 300u);
            // Field 14 (commas counted from the name) is the quoted firmware version.
            size_t at = 0;
            // The name is field 0, and each round moves at to just after the next comma, so
            // fourteen rounds end on the first character of field 14.
            for (int i = 0; i < 14; i++)
                at = t.find(',', at) + 1;
            EXPECT_EQ(t.compare(at, 17, "\"OM7MR0810RN0000\""), 0) << t;
        }
        if (t.compare(0, 7, "$GPZDA,") == 0) {
            zda++;
            // The name and its comma take 7 characters and hhmmss another 6, so the fraction of
            // the second starts at index 13.
            EXPECT_EQ(t.compare(13, 4, ".50,"), 0) << t;
        }
    }
    EXPECT_EQ(versions, 1);
    EXPECT_GE(zda, 2);
    // At 2 Hz about 5 logs fit into the 2.6 s; the 0.1 s asked for would have given about 26.
    size_t vel = BinaryLogs(out[2], NOV_ID_PSRVEL).size();
    EXPECT_GE(vel, 4u);
    EXPECT_LE(vel, 6u);
}

static std::vector<std::string> RtcmOf(const std::string &s, int number)
{
    std::vector<std::string> v;
    // The frames come from the splitter by kind, and 0 as the number takes them whatever their
    // message is.
    for (const std::string &f : Frames(s, GNSS_CHUNK_RTCM3))
        if (number == 0 || Rtcm3MessageNumber(f) == number)
            v.push_back(f);
    return v;
}

// The requests are made first and must stay silent until a valid position arrives, so the test
// walks through no position, a refused one, a good one and "fix none" on the same set of logs.
TEST_F(GnssBoardTest, BaseOutputAfterFixPositionUntilFixNone)
{
    GnssBoardConfig cfg;
    cfg.rtcm3_file = kData + "/GMSD7_20121014.rtcm3";
    Start(cfg);
    // The last request is for com3. It is accepted like the others although no terminal is
    // attached to that port.
    for (const char *l : {"log com2 rtcm1005b ontime 1", "log com2 rtcm1074b ontime 1", "log com2 rtcm1124b ontime 1",
                          "log com2 rtcm1033b ontime 1", "log com2 rtcm1230b ontime 1", "log com3 rtcm1005b ontime 1"})
        EXPECT_EQ(Cmd(2, l), "<OK\r\n") << l;
    std::string out[3];
    ReadBoth(1200, out);
    EXPECT_EQ(out[2], ""); // no base without a position

    // A refused position is also reported on the data port.
    EXPECT_EQ(Cmd(1, "fix position 95.0 113.9 50").compare(0, 7, "<ERROR:"), 0);
    EXPECT_EQ(SimReadUntil(pty_[2].slave, "\r\n", 2000), "Fixed position is not correct!\r\n");

    // With the undulation at zero, the height of 48.5 in the next command can go into the geodetic
    // conversion below as it stands.
    EXPECT_EQ(Cmd(1, "undulation user 0"), "<OK\r\n");
    EXPECT_EQ(Cmd(1, "fix position 22.51234567 113.91234567 48.5"), "<OK\r\n");
    ReadBoth(2600, out);
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(Frames(out[2], GNSS_CHUNK_JUNK).size(), 0u);
    std::vector<std::string> st = RtcmOf(out[2], 1005);
    ASSERT_GE(st.size(), 2u);
    int id;
    double xyz[3], want[3];
    ASSERT_EQ(Rtcm3ReadStation(st[0], &id, xyz), 0);
    NovGeodToEcef(22.51234567, 113.91234567, 48.5, want);
    // A tenth of a millimetre is the step in which the RTCM station message carries its
    // coordinates.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(xyz[i], want[i], 0.0001);
    EXPECT_GE(RtcmOf(out[2], 1033).size(), 2u);
    EXPECT_GE(RtcmOf(out[2], 1230).size(), 2u);
    // MSM: one epoch per second, GPS then BeiDou, the multiple-message bit
    // on all but the last of an epoch, stamped with the time of sending.
    std::vector<std::string> gps = RtcmOf(out[2], 1074), bds = RtcmOf(out[2], 1124);
    ASSERT_GE(gps.size(), 2u);
    // Equal counts let the loop pair the two by index, as the GPS and BeiDou messages of the same
    // epoch.
    ASSERT_EQ(gps.size(), bds.size());
    // The clock is read after the frames were received, so the age computed from it below comes
    // out a little late but not negative.
    uint64_t now = NovGpsNowMs();
    for (size_t i = 0; i < gps.size(); i++) {
        // The 3 bytes skipped are the frame's preamble and length. In the message itself 12 bits
        // of number and 12 of station come first, so the epoch time starts at bit 24 and, being 30
        // bits long, puts the multiple-message bit at 54.
        const uint8_t *g = (const uint8_t *)gps[i].data() + 3, *c = (const uint8_t *)bds[i].data() + 3;
        EXPECT_EQ(NovGetBits(g, 54, 1), 1u);
        EXPECT_EQ(NovGetBits(c, 54, 1), 0u);
        uint64_t tow = NovGetBits(g, 24, 30);
        EXPECT_EQ(tow % 1000, 0u);
        // The age is taken modulo a week so that the test holds across the week's end: a now of
        // 1000 and a tow of 604799000 give 2000 ms.
        EXPECT_LT((now % kNovWeekMs + kNovWeekMs - tow) % kNovWeekMs, 5000u);
        // BeiDou time is 14 s behind GPS time. The added week handles the first seconds: a tow of
        // 5000 becomes 604791000.
        EXPECT_EQ(NovGetBits(c, 24, 30), (tow + kNovWeekMs - 14000) % kNovWeekMs);
    }
    // Nothing goes to the unwired radio port, and "fix none" ends the base.
    EXPECT_EQ(Cmd(1, "fix none"), "<OK\r\n");
    ReadBoth(300, out);
    ReadBoth(1500, out);
    EXPECT_EQ(out[2], "");
}

// "$$VD" packages as the receiver cuts corrections for the board.
static std::string Packages(const std::string &data)
{
    std::string out;
    // The data is cut every 55 bytes without regard to the frames in it: 120 bytes become packages
    // of 55, 55 and 10.
    for (size_t at = 0; at < data.size(); at += 55) {
        std::string chunk = data.substr(at, 55);
        // The length is given explicitly with the literal because the bytes are binary. The length
        // byte counts only the data that follows it.
        std::string p = std::string("VD\x18", 3) + (char)chunk.size() + chunk;
        // The check byte covers everything from "VD" to the last data byte; the "$$" is put on
        // afterwards and is not part of it.
        p += (char)NovNmeaXor(p.data(), p.size());
        out += "$$" + p + "\r\n";
    }
    return out;
}

// The same two requests run throughout, so the change from a single to a fixed solution, and the
// first REFSTATION, can only come from the packages written in between.
TEST_F(GnssBoardTest, CorrectionsMakeTheRoverFixedOnTheirStation)
{
    Start(GnssBoardConfig());
    EXPECT_EQ(Cmd(2, "log bestposb ontime 0.5"), "<OK\r\n");
    EXPECT_EQ(Cmd(2, "log refstationb ontime 1"), "<OK\r\n");
    std::string out[3];
    ReadBoth(1200, out);
    std::vector<std::string> pos = BinaryLogs(out[2], NOV_ID_BESTPOS);
    ASSERT_FALSE(pos.empty());
    // The position type is at byte 4 of the body, after the 28-byte header. The last log is looked
    // at because it shows the latest state.
    EXPECT_EQ((uint8_t)pos.back()[28 + 4], 16); // SINGLE
    EXPECT_TRUE(BinaryLogs(out[2], NOV_ID_REFSTATION).empty());

    double ref[3];
    NovGeodToEcef(22.49, 113.88, 20.0, ref);
    std::string frames = Rtcm3Station(321, ref, 1.5) + Rtcm3GloBiases(321);
    Write(2, Packages(frames));
    // The first read takes the logs from before the corrections had their effect; only the second
    // one is judged.
    ReadBoth(300, out);
    ReadBoth(1500, out);
    pos = BinaryLogs(out[2], NOV_ID_BESTPOS);
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ((uint8_t)pos.back()[28 + 4], 50); // NARROW_INT
    // The station id is text at byte 52 of the body and must be the number given to Rtcm3Station.
    EXPECT_EQ(pos.back().compare(28 + 52, 3, "321"), 0);
    std::vector<std::string> st = BinaryLogs(out[2], NOV_ID_REFSTATION);
    ASSERT_FALSE(st.empty());
    // The three coordinates are doubles from byte 4 of the body on, so they sit at 32, 40 and 48
    // of the frame.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(F64(st.back(), 28 + 4 + 8 * i), ref[i], 0.0001);
    // Everything stayed quiet on the command port: packages get no reply.
    EXPECT_EQ(out[1], "");
}

// The GGA fields a receiver takes: fix quality and satellites used.
static void GgaFields(const std::string &gga, int *quality, int *sats)
{
    std::vector<std::string> f;
    size_t start = 0;
    // A field is stored when its closing comma is found, so what follows the last comma is left
    // out. That does not matter here, since only fields 6 and 7 are used, and field 0 is the name.
    for (size_t comma; (comma = gga.find(',', start)) != std::string::npos; start = comma + 1)
        f.push_back(gga.substr(start, comma - start));
    *quality = f.size() > 7 ? atoi(f[6].c_str()) : -1;
    *sats = f.size() > 7 ? atoi(f[7].c_str()) : -1;
}

// --gnss-sats caps the satellites used; none gives no position at all,
// even on a base with a fixed position.
TEST_F(GnssBoardTest, SatelliteLimit)
{
    // A max_sats of -1 sets no limit. The two cases with 0 show that a fixed base loses its
    // position just as a rover does, while 4 are enough for the base's quality of 7.
    const struct {
        int max_sats;
        bool fixed;
        int quality, sats; // -1: more than 5
    } cases[] = {{-1, false, 1, -1}, {5, false, 1, 5}, {0, false, 0, 0}, {0, true, 0, 0}, {4, true, 7, 4}};
    for (const auto &c : cases) {
        GnssBoardConfig cfg;
        cfg.max_sats = c.max_sats;
        Start(cfg);
        if (c.fixed) {
            EXPECT_EQ(Cmd(1, "fix position 22.5 113.9 50"), "<OK\r\n");
        }
        EXPECT_EQ(Cmd(1, "log com1 gpgga ontime 0.2"), "<OK\r\n");
        std::string got;
        // The loop ends once a second sentence has begun, and the last one is used, so a sentence
        // from right after the request does not decide the case.
        for (uint64_t end = SimNowMs() + 3000; SimNowMs() < end && Count(got, "$GPGGA,") < 2;)
            got += Read(1, 100);
        size_t at = got.rfind("$GPGGA,");
        ASSERT_NE(at, std::string::npos) << c.max_sats;
        int quality, sats;
        GgaFields(got.substr(at, got.find("\r\n", at) - at), &quality, &sats);
        EXPECT_EQ(quality, c.quality) << c.max_sats << " " << c.fixed;
        if (c.sats < 0) {
            EXPECT_GT(sats, 5) << c.max_sats;
        } else {
            EXPECT_EQ(sats, c.sats) << c.max_sats << " " << c.fixed;
        }
        // Each case needs a board of its own, so the fixture is taken down by hand. The test
        // framework calls TearDown once more at the end, and clearing run_ keeps it from stopping
        // the same run twice.
        TearDown();
        run_ = nullptr;
    }
    GnssBoardConfig opt;
    EXPECT_EQ(GnssBoardParseOption(&opt, "--gnss-sats", "0"), 0);
    EXPECT_EQ(opt.max_sats, 0);
    // These have to be refused as a whole: a negative number, no number, nothing at all, and
    // digits with something after them.
    for (const char *bad : {"-1", "x", "", "3x"})
        EXPECT_EQ(GnssBoardParseOption(&opt, "--gnss-sats", bad), -1) << bad;
}

TEST_F(GnssBoardTest, ReplayIsByteExactOnTheDataPort)
{
    GnssBoardConfig cfg;
    cfg.replay_files = {kData + "/oemv_200911218.gps"};
    cfg.replay_rate = 400000;
    // Without the loop the output ends with the file, so it can be compared as a whole.
    cfg.replay_loop = false;
    Start(cfg);
    std::string want, got;
    ASSERT_TRUE(SimReadFile(cfg.replay_files[0], &want));
    for (uint64_t end = SimNowMs() + 20000; got.size() < want.size() && SimNowMs() < end;)
        got += Read(2, 100);
    // The loop stops as soon as enough bytes are there; this extra read would catch output that
    // goes on past the end of the file.
    got += Read(2, 300);
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    EXPECT_EQ(Read(1, 10), "");
}

TEST(GnssStream, SplitsRealStreamsAndMixesWholeFrames)
{
    const char *files[] = {"oemv_200911218.gps", "GMSD7_20121014.rtcm3", "testglo.rtcm2"};
    const int kinds[] = {GNSS_CHUNK_NOVATEL, GNSS_CHUNK_RTCM3, GNSS_CHUNK_RTCM2};
    GnssReplay mix;
    mix.rate = 0;
    size_t total = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(GnssReplayAddFile(&mix, kData + "/" + files[i]), 0);
        // The reference points into mix.sources and is used only within this round, since adding
        // the next file may move the vector's elements.
        const GnssReplaySource &s = mix.sources.back();
        total += s.data.size();
        size_t framed = 0, frames = 0;
        std::string joined;
        for (const GnssChunk &c : s.chunks) {
            joined += s.data.substr(c.off, c.len);
            // The comma joins both counts into one statement, so the bytes and the number of
            // frames grow only for the file's own kind.
            if (c.kind == kinds[i])
                framed += c.len, frames++;
        }
        // The chunks have to cover the file without a gap or an overlap, stray bytes included,
        // because a replay sends nothing but these chunks.
        EXPECT_TRUE(joined == s.data) << files[i];
        // Only the cut-off last frame and stray bytes are left over.
        EXPECT_GT(framed, s.data.size() * 95 / 100) << files[i];
        if (i == 0) {
            EXPECT_EQ(frames, 317u);
        } else if (i == 1) {
            EXPECT_EQ(frames, 1143u);
        }
    }
    std::vector<std::pair<int, std::string>> out;
    // The guard ends the loop after 1000 calls if a source never finishes; the byte count below
    // would then fail instead of the test hanging.
    for (int guard = 0; !GnssReplayDone(mix) && guard < 1000; guard++)
        GnssReplayPump(&mix, 1000 + (uint64_t)guard, &out);
    size_t bytes = 0;
    for (auto &c : out)
        bytes += c.second.size();
    EXPECT_EQ(bytes, total);
    // Round robin, one whole chunk of each source in turn.
    size_t rounds = mix.sources[0].chunks.size();
    // The strict rotation holds only while all three sources have chunks left, so the check stops
    // at the shortest one.
    for (auto &s : mix.sources)
        rounds = std::min(rounds, s.chunks.size());
    // The remainder picks the source and the quotient its chunk: entry 7 has to be chunk 2 of
    // source 1.
    for (size_t i = 0; i < 3 * rounds; i++) {
        const GnssReplaySource &s = mix.sources[i % 3];
        const GnssChunk &c = s.chunks[i / 3];
        ASSERT_EQ(out[i].first, c.kind);
        ASSERT_TRUE(out[i].second == s.data.substr(c.off, c.len)) << i;
    }
}

TEST(GnssStream, EachFaultDoesWhatItSays)
{
    NovBestPos p;
    p.lat = 22.5;
    const std::string nov = NovBinaryLog(NOV_ID_BESTPOS, 2, 1000, NovBestPosBody(p));
    double xyz[3] = {-2418000.5, 5386000.25, 2430000.125};
    const std::string r3 = Rtcm3Station(5, xyz, -1);
    NovFix f;
    const std::string gga = NovGga("GP", 1000, f);
    auto nmea_ok = [](const std::string &s) {
        size_t star = s.rfind('*');
        char want[3];
        // The checksum runs over what is between the '$' and the '*', and is written as two
        // upper-case hex digits.
        snprintf(want, sizeof(want), "%02X", NovNmeaXor(s.data() + 1, star - 1));
        return s.compare(star + 1, 2, want) == 0;
    };
    auto frame_ok = [&](int kind, const std::string &s) {
        int k = -1;
        if (kind == GNSS_CHUNK_TEXT)
            return nmea_ok(s) && s.size() >= 2 && s.substr(s.size() - 2) == "\r\n";
        // A binary frame is good when the parser finds one of the right kind that takes up the
        // whole string, so a wrong check or a wrong length both fail.
        return GnssFrameAt(s, 0, &k) == s.size() && k == kind;
    };
    const std::pair<int, std::string> frames[] = {{GNSS_CHUNK_NOVATEL, nov}, {GNSS_CHUNK_RTCM3, r3}, {GNSS_CHUNK_TEXT, gga}};
    for (int fault = 0; fault < GNSS_FAULT_KINDS; fault++) {
        GnssFaults faults;
        // The ":1" makes the rule strike at every frame, so one call is enough to see its effect.
        ASSERT_EQ(GnssFaultsParse(std::string(GnssFaultName(fault)) + ":1", &faults), 0);
        for (const auto &fr : frames) {
            // A fault either changes the frame in s or puts something in front of it through
            // before; both are looked at for each combination.
            std::string s = fr.second, before;
            GnssFaultsApply(&faults, fr.first, &s, &before);
            SCOPED_TRACE(std::string(GnssFaultName(fault)) + " on kind " + std::to_string(fr.first));
            switch (fault) {
            case GNSS_FAULT_BITFLIP:
                EXPECT_EQ(s.size(), fr.second.size());
                EXPECT_EQ(s.compare(0, 1, fr.second, 0, 1), 0); // still starts like one
                EXPECT_FALSE(frame_ok(fr.first, s));
                break;
            // What is left must be the untouched start of the frame, at least half of it, with
            // only the end missing.
            case GNSS_FAULT_TRUNCATE:
                EXPECT_LT(s.size(), fr.second.size());
                EXPECT_GE(s.size(), fr.second.size() / 2);
                EXPECT_EQ(fr.second.compare(0, s.size(), s), 0);
                break;
            case GNSS_FAULT_FALSESYNC:
                // This fault is for RTCM 3 only; the other kinds have to pass through unchanged.
                if (fr.first != GNSS_CHUNK_RTCM3) {
                    EXPECT_EQ(s, fr.second);
                    break;
                }
                EXPECT_TRUE(frame_ok(fr.first, s)); // a good frame: only the sync is false
                // The false sync must lie behind the frame header and message number and ahead of
                // the 3 check bytes. If it were not there at all, find would give npos and the
                // next check would fail.
                EXPECT_GE(s.find("\xAA\x44\x12"), 5u);
                EXPECT_LT(s.find("\xAA\x44\x12"), s.size() - 3);
                EXPECT_EQ(Rtcm3MessageNumber(s), 1005);
                break;
            // The frame itself stays as it was, and an overlong but otherwise correct sentence
            // goes out ahead of it. Its only newline is at the end, so it really is one line.
            case GNSS_FAULT_LONGLINE:
                EXPECT_EQ(s, fr.second);
                EXPECT_GT(before.size(), 2048u);
                EXPECT_EQ(before.compare(0, 3, "$GP"), 0);
                EXPECT_TRUE(frame_ok(GNSS_CHUNK_TEXT, before));
                EXPECT_EQ(before.find('\n'), before.size() - 1);
                break;
            }
            // The long line is the only fault that may put anything in front of the frame.
            if (fault != GNSS_FAULT_LONGLINE) {
                EXPECT_TRUE(before.empty());
            }
        }
    }
    GnssFaults f2;
    EXPECT_EQ(GnssFaultsParse("bitflip:3,longline", &f2), 0);
    EXPECT_EQ(f2.rules[0].every, 3u);
    // A fault named without a number gets 20 as its interval.
    EXPECT_EQ(f2.rules[1].every, 20u);
    // An interval of zero, an unknown name, a word for the number and a negative number are each
    // refused.
    for (const char *bad : {"bitflip:0", "flip", "truncate:x", "falsesync:-1"})
        EXPECT_EQ(GnssFaultsParse(bad, &f2), -1) << bad;
}

TEST_F(GnssBoardTest, FaultsApplyToTheBoardsOutput)
{
    GnssBoardConfig cfg;
    // Every second frame is to be spoilt. In 2.2 s at 0.2 s there are about 11 sentences, so both
    // the good and the bad ones should reach 4.
    cfg.faults = "bitflip:2";
    Start(cfg);
    EXPECT_EQ(Cmd(2, "log gpgga ontime 0.2"), "<OK\r\n"); // replies are never spoilt
    std::string out = Read(2, 2200);
    size_t good = 0, bad = 0;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        // The length leaves out the carriage return before the newline, so the line ends with its
        // checksum.
        std::string line = out.substr(at, nl - at - 1);
        size_t star = line.rfind('*');
        char want[3];
        snprintf(want, sizeof(want), "%02X", NovNmeaXor(line.data() + 1, star - 1));
        (star != std::string::npos && line.compare(star + 1, 2, want) == 0 ? good : bad)++;
    }
    EXPECT_GE(good, 4u);
    EXPECT_GE(bad, 4u);
    // The board counts a fault when it makes it, and a spoilt sentence may not have been read yet,
    // so its count can be higher than the one here.
    EXPECT_GE(GnssBoardFaultsInjected(Board(), GNSS_FAULT_BITFLIP), bad);
}

static void SetSpeed(int fd, speed_t s)
{
    struct termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    // Both directions are set on the slave end, which is how the board can tell the speed the
    // receiver's side is using.
    cfsetispeed(&tio, s);
    cfsetospeed(&tio, s);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
}

TEST_F(GnssBoardTest, AtTheWrongSpeedNothingIsUnderstood)
{
    GnssBoardConfig cfg;
    // The speed of the terminal matters only with this on; the other board tests leave it alone.
    cfg.check_baud = true;
    Start(cfg);
    SetSpeed(pty_[1].slave, B115200);
    // The command itself is understood, since both sides are still at the old speed. Cmd returns
    // "" only after waiting its full two seconds.
    EXPECT_EQ(Cmd(1, "com com1 460800"), ""); // the answer comes at the new speed
    EXPECT_EQ(Cmd(1, "log com1 timea ontime 1"), "");
    SetSpeed(pty_[1].slave, B460800);
    SimSleepMs(100);
    // The empty list shows that the second command was not carried out, and not merely that its
    // answer was lost.
    EXPECT_TRUE(GnssBoardLogList(Board()).empty());
    EXPECT_EQ(Cmd(1, "log com1 timea ontime 1"), "<OK\r\n");
    EXPECT_NE(Read(1, 1500).find("#TIMEA,COM1"), std::string::npos);
}

// The board's PPS as the receiver's interrupt thread sees it: edges through
// the platform layer's FIFO for line 52, the level read at each edge, and
// the TIMEA logs of the command port in the order they came.
class GnssPpsTest : public TestRoot {
protected:
    struct Event {
        char kind;       // 'P' an edge, 'T' a TIMEA
        uint64_t at;     // monotonic ms
        char level;      // at an edge: what line 52 read
        long long utc;   // of a TIMEA: UTC ms of the day
    };
    void Start(GnssBoardConfig cfg)
    {
        ASSERT_EQ(LayOutDevice(), 0);
        // The edge is opened before the board starts, so that its first pulse already has a
        // reader.
        edge_ = PlatGpioEdgeOpen(52);
        ASSERT_GE(edge_, 0);
        ASSERT_EQ(SimPtyOpen(&pty_[1]), 0);
        ASSERT_EQ(SimPtyOpen(&pty_[2]), 0);
        // The board has to raise its pulses in the same root that the edge was opened in.
        cfg.pps_root = root_;
        run_ = GnssBoardRunStart(cfg, &pty_[1], &pty_[2]);
        ASSERT_NE(run_, nullptr);
    }
    void TearDown() override
    {
        // The board stops first, as it uses the terminals and the root. The root itself is taken
        // down last, after the edge in it is closed.
        GnssBoardRunStop(run_);
        SimPtyClose(&pty_[1]);
        SimPtyClose(&pty_[2]);
        if (edge_ >= 0)
            close(edge_);
        TestRoot::TearDown();
    }
    void Write(const std::string &line) { ASSERT_EQ(SimWriteAll(pty_[1].slave, line.data(), line.size()), 0); }
    // Edges first when both are ready: an edge is raised before the logs of
    // its second are written.
    std::vector<Event> Collect(int ms)
    {
        std::vector<Event> ev;
        for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end;) {
            struct pollfd fds[2] = {{edge_, PlatGpioEdgeEvents(), 0}, {pty_[1].slave, POLLIN, 0}};
            // A timeout or an interrupted wait just goes round again; the end time alone decides
            // when to stop.
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents != 0) {
                // The buffer starts empty, so a failed read leaves a level of 0 in the event,
                // which does not pass for '1'.
                char v[16] = "";
                EXPECT_GT(PlatGpioEdgeRead(edge_, 52, v, sizeof(v)), 0);
                ev.push_back({'P', SimNowMs(), v[0], 0});
            }
            if (fds[1].revents != 0) {
                char buf[4096];
                ssize_t n = read(pty_[1].slave, buf, sizeof(buf));
                if (n > 0)
                    text_.append(buf, (size_t)n);
            }
            // Every whole line is removed once it has been looked at, TIMEA or not. A line still
            // incomplete stays in text_, which is a member so that the next Collect can finish it.
            for (size_t nl; (nl = text_.find("\r\n")) != std::string::npos; text_.erase(0, nl + 2)) {
                std::string line = text_.substr(0, nl);
                size_t semi = line.find(';');
                int y, mo, d, h, mi, msec;
                // The text after the semicolon must begin with VALID, so logs of an unset clock
                // are passed over. Three fields and the year, month and day are read past, and the
                // seconds are already in milliseconds: 1, 2 and 3000 make 3723000.
                if (line.compare(0, 7, "#TIMEA,") == 0 && semi != std::string::npos &&
                    sscanf(line.c_str() + semi + 1, "VALID,%*[^,],%*[^,],%*[^,],%d,%d,%d,%d,%d,%d", &y, &mo, &d, &h,
                           &mi, &msec) == 6)
                    ev.push_back({'T', SimNowMs(), 0, ((long long)h * 60 + mi) * 60000 + msec});
            }
        }
        return ev;
    }
    static std::vector<uint64_t> Edges(const std::vector<Event> &ev)
    {
        std::vector<uint64_t> v;
        for (const Event &e : ev)
            if (e.kind == 'P')
                v.push_back(e.at);
        return v;
    }
    SimPty pty_[3];
    GnssBoardRun *run_ = nullptr;
    int edge_ = -1;
    std::string text_;
};

TEST_F(GnssPpsTest, OnePulsePerSecondAheadOfTheLogsOfItsSecond)
{
    Start(GnssBoardConfig());
    Write("log com1 timea ontime 1\r\n");
    // About four pulses fall into 4.3 s; the bounds allow one either way.
    std::vector<Event> ev = Collect(4300);
    std::vector<uint64_t> edges = Edges(ev);
    ASSERT_GE(edges.size(), 3u);
    EXPECT_LE(edges.size(), 5u);
    for (size_t i = 1; i < edges.size(); i++)
        EXPECT_NEAR((double)(edges[i] - edges[i - 1]), 1000.0, 250.0) << i;
    // After the first edge: edge, then the TIMEA of the second it starts,
    // whole and one more than the last, as the receiver counts them.
    size_t first = 0;
    // Logs may come before the first edge when collecting starts within a second. The loop ends
    // because at least 3 edges were asserted above.
    while (ev[first].kind != 'P')
        first++;
    long long last = -1;
    for (size_t i = first; i < ev.size(); i++) {
        const Event &e = ev[i];
        if (e.kind == 'P') {
            EXPECT_EQ(e.level, '1') << i;
            // The last event may be an edge whose log had not arrived when the time was up.
            EXPECT_TRUE(i + 1 == ev.size() || ev[i + 1].kind == 'T') << "two edges without a log between, at " << i;
            continue;
        }
        // The element before exists, because the loop starts on an edge and an edge never gets
        // this far.
        EXPECT_EQ(ev[i - 1].kind, 'P') << "a log without its edge, at " << i;
        EXPECT_LT(e.at - ev[i - 1].at, 250u) << "edge not at the whole second, at " << i;
        EXPECT_EQ(e.utc % 1000, 0) << i;
        if (last >= 0) {
            // Steps of exactly one second show that no log was lost or repeated.
            EXPECT_EQ(e.utc, last + 1000) << i;
        }
        last = e.utc;
    }
    // Low again well before the next second; no edge for the falling side.
    SimSleepMs(300 - (unsigned)std::min<uint64_t>(300, SimNowMs() - edges.back()));
    EXPECT_EQ(SimGpioRead(root_, 52), 0);
    // The board may have raised a pulse after the collecting ended, so its own count can be
    // higher.
    EXPECT_GE(GnssBoardPpsPulses(GnssBoardRunBoard(run_)), edges.size());
}

TEST_F(GnssPpsTest, DroppedPulsesAndPpsControl)
{
    GnssBoardConfig cfg;
    ASSERT_EQ(GnssBoardParseOption(&cfg, "--gnss-pps-drop", "3"), 0);
    Start(cfg);
    std::vector<uint64_t> edges = Edges(Collect(5300));
    ASSERT_GE(edges.size(), 2u);
    EXPECT_LE(edges.size(), 4u);
    int gaps = 0;
    for (size_t i = 1; i < edges.size(); i++) {
        double d = (double)(edges[i] - edges[i - 1]);
        // A dropped pulse leaves a gap of two seconds. Three would mean that two in a row were
        // missing, which one drop in three must not cause.
        EXPECT_TRUE(fabs(d - 1000) < 250 || fabs(d - 2000) < 250) << d;
        // The comparison adds 1 for a gap of two seconds and 0 otherwise.
        gaps += d > 1500;
    }
    EXPECT_GE(gaps, 1); // a third of the pulses is missing in five seconds

    Write("ppscontrol disable\r\n");
    // This takes any edge raised before the command was handled, so the silence checked next is
    // that of the disabled board.
    Collect(200);
    EXPECT_TRUE(Edges(Collect(2200)).empty());
    Write("ppscontrol enable positive 1 1000 1\r\n");
    EXPECT_FALSE(Edges(Collect(3300)).empty());

    // The devsim options behind these.
    GnssBoardConfig opt;
    EXPECT_EQ(GnssBoardParseOption(&opt, "--gnss-no-pps", ""), 0);
    EXPECT_FALSE(opt.pps);
    for (const char *bad : {"-1", "x", "", "2x"})
        EXPECT_EQ(GnssBoardParseOption(&opt, "--gnss-pps-drop", bad), -1) << bad;
}

class GnssDevsimTest : public TestRoot {};

TEST_F(GnssDevsimTest, DevsimRunsTheBoardOnBothPorts)
{
    SimReceiver devsim;
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0", "--gnss-position",
                                "-10.25,20.5,30", "--gnss-faults", "none"},
                               root_ + "/devsim.out"),
              0);
    std::vector<SimPortEntry> ports;
    // The port list can be read only once devsim has written it, so it serves as the sign that the
    // terminals are there. After 15 s the test gives up and shows devsim's output.
    for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end && SimReadPorts(root_, &ports) != 0;)
        SimSleepMs(50);
    ASSERT_FALSE(ports.empty()) << ReadWholeFile(root_ + "/devsim.out");
    // O_NOCTTY keeps the terminals from becoming the controlling terminal of the test process.
    int c1 = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY), c2 = open(Real("/dev/ttyS4").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    // The log is asked for without a trigger, so one sentence comes on the other port, which also
    // proves that ttyS4 is the board's com2.
    ASSERT_EQ(SimWriteAll(c1, "log com2 gpgga\r\n", 16), 0);
    EXPECT_EQ(SimReadUntil(c1, "\r\n", 3000), "<OK\r\n");
    std::string gga = SimReadUntil(c2, "\r\n", 3000);
    ASSERT_EQ(gga.compare(0, 7, "$GPGGA,"), 0) << gga;
    double lat = 0, lon = 0;
    char ns = 0, ew = 0;
    // The name with its comma takes 7 characters and the time with its comma 10, so the latitude
    // starts at index 17.
    ASSERT_EQ(sscanf(gga.c_str() + 17, "%lf,%c,%lf,%c", &lat, &ns, &lon, &ew), 4) << gga;
    EXPECT_EQ(ns, 'S');
    EXPECT_EQ(ew, 'E');
    // NMEA gives degrees and minutes run together: 1015.0 is 10 degrees and 15 minutes, which is
    // 10.25. The sign is in the letter, so the value itself is compared as positive.
    EXPECT_NEAR(floor(lat / 100) + fmod(lat, 100) / 60, 10.25, 1e-5);
    EXPECT_NEAR(floor(lon / 100) + fmod(lon, 100) / 60, 20.5, 1e-5);
    close(c1);
    close(c2);
    // PPS on the root devsim runs on.
    int edge = PlatGpioEdgeOpen(52);
    ASSERT_GE(edge, 0);
    struct pollfd pfd = {edge, PlatGpioEdgeEvents(), 0};
    // At one pulse a second, 2.5 s leave room for at least two, so the wait should end with an
    // edge and not by timeout.
    EXPECT_EQ(poll(&pfd, 1, 2500), 1);
    char level[16] = "";
    EXPECT_GT(PlatGpioEdgeRead(edge, 52, level, sizeof(level)), 0);
    EXPECT_EQ(level[0], '1');
    close(edge);
    kill(devsim.pid, SIGTERM);
    // Asked to stop by a signal, devsim has to leave through its own exit with status 0; being
    // killed by the signal would fail WIFEXITED.
    int st = devsim.Wait(10000);
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << SimStatusText(st);

    // A bad board option stops devsim before anything runs.
    SimReceiver bad;
    ASSERT_EQ(bad.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--gnss-faults", "melt"}, root_ + "/bad.out"), 0);
    st = bad.Wait(10000);
    // Status 2 sets the refused option apart from the 0 of a normal stop.
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 2) << SimStatusText(st);
}
