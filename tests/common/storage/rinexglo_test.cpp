// GLONASS navigation records: log 792 built from the board recording's
// decoded ephemerides (and from chosen values), its records compared with
// RTKLIB's convbin reading the recording itself and reading the same strings
// as a u-blox stream; the refusals and the time conversions.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "nav_frames.h"
#include "simlib/glo_nav.h"
#include "simlib/novatel.h"
#include "simlib/ubx.h"
#include "support/rinex_compare.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// Values of a record: -tau gamma tk, x vx ax health, y vy ay frequency,
// z vz az age.
enum { GLO_V_TK = 2, GLO_V_HEALTH = 6, GLO_V_FREQ = 10, GLO_V_AGE = 14, GLO_V_COUNT = 15 };

// Fixed width with zero padding, so the first 19 characters are date and time down to whole
// seconds; TimeEdges relies on that.
static std::string Epoch(const NavRecord &r)
{
    char s[64];
    snprintf(s, sizeof(s), "%04d-%02d-%02d %02d:%02d:%04.1f", r.year, r.month, r.day, r.hour, r.minute, r.second);
    return s;
}

// One ephemeris whose fields agree with each other; the tests change single fields of it.
// Position, velocity and acceleration are in metres here and in kilometres in the record.
static GloEphemeris Chosen()
{
    GloEphemeris e;
    // Slots are sent with 37 added and frequency numbers with 7 added, so this is slot 7 on
    // frequency 5.
    e.slot_ord = 37 + 7;
    e.freq_ord = 7 + 5;
    e.sat_type = 1;
    e.week = 2300;
    // 118818 s less 18 leap seconds is 118800 s UTC, which is one day and nine hours into the
    // week.
    e.time_ms = 118818000; // Monday 09:00:18 GPS
    // Counts quarter hours of the Moscow day: 48 * 15 minutes is 12:00, or 09:00 UTC. It has to
    // fit time_ms, because the converter gets the leap seconds from the difference of the two.
    e.issue = 48;          // 12:00 Moscow
    e.pos[0] = 1000 * 12345.5;
    e.pos[1] = -1000 * 2048.25;
    e.pos[2] = 1000 * 19999.0;
    e.vel[0] = -1000 * 0.5;
    e.vel[1] = 1000 * 3.0;
    e.vel[2] = 1000 * 0.25;
    e.acc[0] = 1000 * ldexp(3, -30);
    // Negative, so the clock column, which is -tau, comes out positive.
    e.tau = -ldexp(1000, -30);
    e.delta_tau = ldexp(2, -30);
    e.gamma = ldexp(5, -40);
    // 11:45:30 Moscow time, three hours ahead of UTC, so the record shows 08:45:30.
    e.tk = 11 * 3600 + 45 * 60 + 30;
    e.age = 3;
    return e;
}

static std::string RawFrame(const GloEphemeris &e)
{
    // The week is widened before the multiplication: 2300 weeks are about 1.39e12 ms and don't fit
    // 32 bits.
    return NovBinaryLog(NOV_ID_GLORAWEPHEM, 2, (uint64_t)e.week * kNovWeekMs + e.time_ms, GloRawBody(e));
}

// Runs raw GLONASS frames through the converter and reads the text back from RecUsr.glo. Start()
// must come before the frames of a new recording, which Records() does by itself.
class RinexGloTest : public NavWriterTest {
protected:
    void SetUp() override
    {
        NavWriterTest::SetUp();
        Start(1);
    }
    // Hides the base method of the same name and hands it the GLONASS first-record flag, so that
    // the header goes out with the first GLONASS record.
    void Start(int version) { NavWriterTest::Start(version, &RinexFilePara::bGlofirst); }
    std::string Glo() const { return Text(RecUsr.glo); }
    // The records of one frame on a fresh recording.
    std::vector<NavRecord> Records(const std::string &f, int version = 1)
    {
        Start(version);
        // 1 is also the answer to a refused frame, so the number of parsed records is what tells
        // them apart.
        EXPECT_EQ(Process(f), 1);
        return NavParse(Glo(), version ? 3 : 2, 3);
    }
    // The board recording's GLOEPHEMERIS frames and their 792 twins.
    static std::vector<std::string> RealRaw()
    {
        std::vector<std::string> out;
        for (const std::string &f : NavLogFrames(NOV_ID_GLOEPHEMERIS))
            out.push_back(GloRawFrameFrom(f));
        return out;
    }
};

TEST_F(RinexGloTest, ChosenValuesDecodedAndTimesInUtc)
{
    std::vector<NavRecord> r = Records(RawFrame(Chosen()));
    ASSERT_EQ(r.size(), 1u);
    // GPS time of the frame less UTC of the reference time: 118818 - 118800. The log itself
    // carries no leap second count.
    EXPECT_EQ(m_gps_leap_seconds, 18);
    EXPECT_EQ(RecUsr.Orbit.m_gps_leap_seconds, 18);
    EXPECT_EQ(RecUsr.Orbit.m_iWeek, 2300);
    // Reference time 118800 s UTC: Monday 2024-02-05 09:00:00.
    EXPECT_EQ(r[0].prn, 7);
    EXPECT_EQ(Epoch(r[0]), "2024-02-05 09:00:00.0");
    // The frame time is in seconds of the UTC week for RINEX 3, so Monday adds 86400. Positions
    // come out as 12345500 m / 1000 = 12345.5 km.
    const double want[GLO_V_COUNT] = {ldexp(1000, -30), ldexp(5, -40), 86400 + 8 * 3600 + 45 * 60 + 30,
                                  12345.5, -0.5, ldexp(3, -30), 0,
                                  -2048.25, 3.0, 0, 5,
                                  19999.0, 0.25, 0, 3};
    // The tolerance scales with the value, so the entries that are 0 must match exactly.
    for (int i = 0; i < GLO_V_COUNT; i++)
        EXPECT_NEAR(r[0].v[i], want[i], 1e-11 * fabs(want[i])) << i;
    // RINEX 2 keeps the frame time in seconds of the day.
    r = Records(RawFrame(Chosen()), 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].v[GLO_V_TK], 8 * 3600 + 45 * 60 + 30);
}

// A sign-magnitude zero with its sign bit set is zero; the file holds no
// "-0.0" (the clock column is -tau).
TEST_F(RinexGloTest, NegativeZeroWrittenAsZero)
{
    // The fields are set to 0 first, which leaves their magnitude bits clear; the sign bits are
    // then set straight in the encoded strings.
    GloEphemeris e = Chosen();
    e.tau = 0;
    e.vel[1] = 0;
    std::string f = RawFrame(e);
    // The strings start after the 28-byte header and 20 bytes of body, 12 bytes apiece. So 3 * 12
    // leads to string 4 and 1 * 12 to string 2.
    uint8_t *strings = (uint8_t *)&f[28 + 20];
    GloPutBits(strings + 3 * 12, 80, 80, 1); // tau
    GloPutBits(strings + 1 * 12, 64, 64, 1); // vy
    for (int version : {1, 0}) {
        std::vector<NavRecord> r = Records(f, version);
        ASSERT_EQ(r.size(), 1u);
        // Starts at the end of the header, so that just the records are searched.
        std::string records = Glo().substr(Glo().find("END OF HEADER"));
        EXPECT_EQ(records.find("-0.0"), std::string::npos) << records;
        // Negative zero compares equal to 0, so this can't see the sign; the text search above is
        // what catches it.
        EXPECT_EQ(r[0].v[0], 0);
        EXPECT_EQ(r[0].v[8], 0);
    }
}

// Moscow runs three hours ahead, so times before 03:00 there belong to the UTC day before, and at
// the start of a week to the week before. Second case: tb 11 is 02:45 Moscow, 23:45 UTC on
// Saturday, 900 s before the week start. With the frame at 10 s the difference is 910, which is
// taken over as the leap second count.
TEST_F(RinexGloTest, TimeEdges)
{
    struct Case {
        const char *what;
        uint16_t week;
        uint32_t time_ms, tb, tk; // tk in Moscow time
        uint32_t health;
        int leap, ref_week;
        const char *epoch; // written, UTC
        double tk3, tk2;   // frame time, RINEX 3 and 2
    } cases[] = {
        {"tk 02:00:30 Moscow is 23:00:30 UTC the day before", 2300, 118818000, 48, 2 * 3600 + 30, 0, 18, 2300,
         "2024-02-05 09:00:00", 82830, 82830},
        {"reference 10 s into the week, tb of the interval before: previous week", 2300, 10000, 11,
         2 * 3600 + 44 * 60, 0, 910, 2299, "2024-02-03 23:45:00", 604800 - 960, 86400 - 960},
        {"unhealthy: written, week not recorded", 2300, 118818000, 48, 15 * 3600, 1, 18, 2300,
         "2024-02-05 09:00:00", 86400 + 43200, 43200},
        {"Moscow a day ahead of UTC", 2300, 165615000, 4, 1800, 0, 15, 2300, "2024-02-05 22:00:00", 86400 + 77400,
         77400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GloEphemeris e = Chosen();
        e.week = c.week;
        e.time_ms = c.time_ms;
        e.issue = c.tb;
        e.tk = c.tk;
        e.health = c.health;
        for (int version : {1, 0}) {
            std::vector<NavRecord> r = Records(RawFrame(e), version);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(m_gps_leap_seconds, c.leap);
            // The tenths of a second are cut off, as the table gives whole seconds.
            EXPECT_EQ(Epoch(r[0]).substr(0, 19), c.epoch);
            // RINEX 3 counts from the start of the week and RINEX 2 from the start of the day.
            // They agree in the first case, 82830, because that frame time falls on a Sunday, day
            // 0 of the week.
            EXPECT_EQ(r[0].v[GLO_V_TK], version ? c.tk3 : c.tk2);
            EXPECT_EQ(r[0].v[GLO_V_HEALTH], c.health);
            // An unhealthy satellite still gets its record, but the week stays at 0. For a healthy
            // one it is the week of the reference time, not of the frame.
            EXPECT_EQ(RecUsr.Orbit.m_iWeek, c.health ? 0 : c.ref_week);
        }
    }
}

// Slot ordinals 38 to 61 stand for satellites 1 to 24, and anything outside is refused. Frequency
// ordinals 0 and 13 give -7 and 6.
TEST_F(RinexGloTest, SlotFrequencyAndAge)
{
    struct Case {
        uint16_t slot_ord, freq_ord;
        int prn, freq; // prn 0: refused
    } cases[] = {{38, 0, 1, -7}, {61, 13, 24, 6}, {37, 7, 0, 0}, {62, 7, 0, 0}, {0, 7, 0, 0}, {37 + 213, 7, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot_ord);
        GloEphemeris e = Chosen();
        e.slot_ord = c.slot_ord;
        e.freq_ord = c.freq_ord;
        e.age = 20;
        Start(1);
        // A value that this log wouldn't produce (it gives 18), so any change shows. It is set
        // after Start so that the reset can't replace it.
        m_gps_leap_seconds = 33;
        EXPECT_EQ(Process(RawFrame(e)), 1);
        std::vector<NavRecord> r = NavParse(Glo(), 3, 3);
        if (c.prn == 0) {
            EXPECT_EQ(Glo(), "");
            EXPECT_EQ(m_gps_leap_seconds, 33); // a refused log leaves the count
            continue;
        }
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].prn, c.prn);
        EXPECT_EQ(r[0].v[GLO_V_FREQ], c.freq);
        EXPECT_EQ(r[0].v[GLO_V_AGE], 20);
    }
}

// Frame cut to body length n, string count set.
static std::string Shaped(uint16_t n, uint32_t count)
{
    std::string f = RawFrame(Chosen());
    // The string count is the four bytes at offset 16 of the body. It is written before the length
    // changes: after a cut to 0 bytes this place would lie past the end of the frame.
    memcpy(&f[28 + 16], &count, 4);
    NavSetBodyLength(&f, n);
    return f;
}

// Four strings need 20 + 4 * 12 = 68 bytes. More bytes are accepted, but the count has to be 4:
// five strings are refused even with the 80 bytes they would need.
TEST_F(RinexGloTest, LengthAndStringCountChecked)
{
    struct Case {
        uint16_t n;
        uint32_t count;
        bool written;
    } cases[] = {{68, 4, true}, {67, 4, false}, {19, 4, false}, {0, 4, false},
                 {68, 3, false}, {68, 5, false}, {80, 5, false}, {8092, 4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.count);
        Start(1);
        m_gps_leap_seconds = 33;
        EXPECT_EQ(Process(Shaped(c.n, c.count)), 1);
        EXPECT_EQ(NavParse(Glo(), 3, 3).size(), c.written ? 1u : 0u);
        // A leap second count of 18 shows that the frame got through; 33 shows that a refusal left
        // the state alone.
        EXPECT_EQ(m_gps_leap_seconds, c.written ? 18 : 33);
    }
    // The decoder reads nothing past the length it is given.
    std::string f = Shaped(68, 4);
    ServerGloEphemeris eph;
    memset(&eph, 0, sizeof(eph));
    // 7 is neither of the expected results, so the decoder has to write the flag on refusal as
    // well as on success.
    unsigned short done = 7;
    // Leaves out the four CRC bytes and the last byte of the body. The header still says 68, so
    // the decoder has to go by the length it is passed.
    EXPECT_EQ(DecodeNovatelGlonassEphemeris((unsigned char *)&f[0], (unsigned short)(f.size() - 5), &eph, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(DecodeNovatelGlonassEphemeris((unsigned char *)&f[0], (unsigned short)f.size(), &eph, &done), 1);
    EXPECT_EQ(done, 1);
}

// The log with decoded values is accepted but leaves no trace: no text, no leap seconds, no week.
// That is why the other tests feed the raw twins of these frames.
TEST_F(RinexGloTest, DecodedEphemerisLogGivesNoRecord)
{
    m_gps_leap_seconds = 33;
    for (const std::string &f : NavLogFrames(NOV_ID_GLOEPHEMERIS))
        EXPECT_EQ(Process(f), 1);
    EXPECT_EQ(Glo(), "");
    EXPECT_EQ(m_gps_leap_seconds, 33);
    EXPECT_EQ(RecUsr.Orbit.m_iWeek, 0);
}

TEST_F(RinexGloTest, HeadersByteForByte)
{
    std::string company = DevCampanyTypeName();
    // The field is 20 characters wide; resize pads a short name and cuts a long one.
    company.resize(20, ' ');
    const std::string pgm = "SOFT                " + company + "20240503 101530 UTC PGM / RUN BY / DATE \r\n";
    const std::string leap = "    15                                                      LEAP SECONDS        \r\n";
    const std::string end = "                                                            END OF HEADER       \r\n";
    struct Case {
        int version;
        const char *type;
    } cases[] = {{1, "     3.02           N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE\r\n"},
                 {0, "     2.10           G: GLONASS NAV DATA                     RINEX VERSION / TYPE\r\n"}};
    std::vector<std::string> raw = RealRaw();
    ASSERT_EQ(raw.size(), 8u);
    for (const Case &c : cases) {
        Start(c.version);
        // The first frame brings the header with it and the second must not repeat it.
        ASSERT_EQ(Process(raw[0]), 1);
        ASSERT_EQ(Process(raw[1]), 1);
        std::string text = Glo();
        EXPECT_EQ(text.substr(0, text.find(end) + end.size()), c.type + pgm + leap + end);
        // Cleared once the header is out; this is what keeps the second record from writing
        // another.
        EXPECT_EQ(RecUsr.RinexFileHead.bGlofirst, 0);
        EXPECT_EQ(text.find("RINEX VERSION / TYPE", text.find("RINEX VERSION / TYPE") + 1), std::string::npos);
        // Record lines: LF alone, D exponents, full width.
        std::string records = text.substr(text.find(end) + end.size());
        size_t lines = 0;
        for (size_t p = 0, e; (e = records.find('\n', p)) != std::string::npos; p = e + 1, lines++) {
            std::string line = records.substr(p, e - p);
            // Covers two rules at once: no carriage return, unlike the header lines, and no lower
            // case exponent.
            EXPECT_EQ(line.find_first_of("\re"), std::string::npos) << line;
            EXPECT_EQ(line.size(), c.version ? 80u : 79u) << line;
        }
        // Two records of four lines: the epoch line and three orbit lines.
        EXPECT_EQ(lines, 8u);
    }
    // The leap-second count reaches the GPS header of the same file set.
    RecUsr.RinexFileHead.bGpsfirst = 1;
    // No Start() in between, as this checks that the count of 15 worked out from the GLONASS
    // frames is still there for the GPS header.
    ASSERT_EQ(Process(NavGpsFrames()[0]), 1);
    std::string gps((const char *)RecUsr.gps.TmpBuf.Buffer, RecUsr.gps.TmpBuf.WriteIndex);
    EXPECT_NE(gps.find(leap), std::string::npos);
}

// The recording's GLONASS strings as a u-blox stream: the receiver time of
// each board log, then its four strings.
static std::string SideStream(const std::vector<std::string> &gloephemeris)
{
    std::string out;
    for (const std::string &f : gloephemeris) {
        GloEphemeris e;
        // The body follows the 28-byte header.
        EXPECT_EQ(GloEphemerisRead(f.substr(28, GLO_EPH_BODY), &e), 0);
        uint64_t t = NovBinaryTime(f);
        // The millisecond time is split into seconds of the week and the week number, and 15 is
        // the leap second count that the converter also finds for this recording.
        out += UbxRxmRawx((t % kNovWeekMs) / 1000.0, (uint16_t)(t / kNovWeekMs), 15);
        GloString s[4];
        GloImmediateStrings(e, s);
        // The satellite number drops the offset of 37. The frequency keeps its offset of 7, since
        // u-blox messages number frequencies the same way.
        for (int i = 0; i < 4; i++)
            out += UbxRxmSfrbx(UBX_GNSS_GLONASS, (uint8_t)(e.slot_ord - 37), 0, (uint8_t)e.freq_ord, GloUbxWords(s[i]));
    }
    return out;
}

// Two independent references for the same satellites: convbin on the board's decoded logs, and
// convbin decoding the strings themselves. Our side has the raw twins as input in every case.
TEST_F(RinexGloTest, BoardRecordingMatchesConvbin)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    std::vector<std::string> glo = NavLogFrames(NOV_ID_GLOEPHEMERIS), raw = RealRaw();
    ASSERT_EQ(glo.size(), 8u);
    std::string recording = ReadWholeFile(std::string(TESTDATA_DIR) + "/oemv_200911218.gps");
    WriteFile("/nav/in.gps", recording);
    WriteFile("/nav/side.ubx", SideStream(glo));
    std::string dir = Real("/nav");
    struct Case {
        int iversion;
        const char *version, *format, *input;
    } cases[] = {{0, "2.10", "nov", "in.gps"}, {0, "2.10", "ubx", "side.ubx"},
                 {1, "3.02", "nov", "in.gps"}, {1, "3.02", "ubx", "side.ubx"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.format);
        Start(c.iversion);
        for (const std::string &f : raw)
            ASSERT_EQ(Process(f), 1);
        int layout = c.iversion ? 3 : 2;
        std::vector<NavRecord> ours = NavParse(Glo(), layout, 3);
        EXPECT_EQ(ours.size(), 8u);
        // The format is part of the name, so the runs don't overwrite each other's files. In RINEX
        // 2 convbin puts GLONASS in a file of its own, the one given with -g.
        std::string nav = dir + "/" + c.format + "." + c.version;
        // RINEX 3 puts every system in one file: GPS and SBAS left out.
        std::vector<std::string> argv = {"convbin", "-r", c.format, "-v", c.version, "-y", "G", "-y", "S",
                                         "-o", dir + "/" + c.format + ".obs", "-n", nav, "-g", nav + "g",
                                         dir + "/" + c.input};
        EXPECT_EQ(RunToolQuiet(argv), 0);
        std::vector<NavRecord> ref = NavParse(ReadWholeFile(c.iversion ? nav : nav + "g"), layout, 3);
        // Convbin's file has five records where ours has one for each of the eight logs. The two
        // lists therefore can't be matched by position, and their sizes are checked separately.
        ASSERT_EQ(ref.size(), 5u) << ReadWholeFile(c.iversion ? nav : nav + "g");
        EXPECT_EQ(GloNavDifferences(ours, ref), std::vector<std::string>());
        EXPECT_NE(Glo().find("    15" + std::string(54, ' ') + "LEAP SECONDS"), std::string::npos);
    }
}

} // namespace
