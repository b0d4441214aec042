// Galileo navigation records: log 1122 frames rebuilt from real broadcast
// records, converted, and compared with RTKLIB's convbin on the same bytes.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "nav_frames.h"
#include "simlib/gal_nav.h"
#include "simlib/novatel.h"
#include "simlib/rinex3_nav.h"
#include "support/rinex_compare.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// Flat value index of a record: af0 af1 af2, then four per orbit line.
enum {
    GAL_V_AF0 = 0,
    GAL_V_TOE = 11,
    GAL_V_SOURCES = 20,
    GAL_V_WEEK = 21,
    GAL_V_SISA = 23,
    GAL_V_HEALTH = 24,
    GAL_V_TTR = 27,
};

// As bit sets these are 512 + 4 + 1 and 256 + 2. They share no bit, so a record can't pass for
// both kinds.
const int kInav = 517, kFnav = 258;

// A day of broadcast records, read once per process: the file is large and
// only read.
const std::vector<Rinex3NavRecord> *DayRecords()
{
    // Must stay above rc, whose initialiser fills it. Both are initialised on the first call, so a
    // failed read is remembered too: later calls return null again without another try.
    static std::vector<Rinex3NavRecord> all;
    static const int rc = Rinex3NavRead(std::string(TESTDATA_DIR) + "/MOJN00DNK_R_20201770000_01D_MN.rnx.gz", &all);
    return rc == 0 ? &all : nullptr;
}

// Feeds Galileo frames to the converter and reads the text back from the global RecUsr. Because
// that state outlives a test, Start() has to come before the frames of every new recording.
class RinexGalTest : public TestRoot {
protected:
    // Leaves two I/NAV logs, two F/NAV logs and one log that merges both messages, then starts a
    // 3.02 recording. A failed ASSERT here keeps the test body from running, so the tests may
    // index the vectors without checking.
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        // The header test expects this date and time in the PGM / RUN BY / DATE line.
        NavSetBoardDate(2020, 6, 25, 120005.0f);
        const std::vector<Rinex3NavRecord> *day = DayRecords();
        ASSERT_NE(day, nullptr);
        const std::vector<Rinex3NavRecord> &all = *day;
        // Two satellites of each message, from 12:00 on, a satellite once.
        std::vector<int> seen;
        for (const Rinex3NavRecord &r : all) {
            GalNavLog l;
            // Records that GalNavFromRinex can't turn into a log are passed over here, not counted
            // as failures.
            if (r.day != 25 || r.hour < 12 || GalNavFromRinex(r, &l) != 0)
                continue;
            std::vector<GalNavLog> &to = l.inav ? inav_ : fnav_;
            bool used = false;
            for (int s : seen)
                used |= s == r.prn;
            // The list of seen satellites serves both sets, so the four logs come from four
            // satellites. One turned away because its set is full isn't marked and may still enter
            // the other set.
            if (to.size() < 2 && !used) {
                to.push_back(l);
                seen.push_back(r.prn);
            }
        }
        ASSERT_EQ(inav_.size(), 2u);
        ASSERT_EQ(fnav_.size(), 2u);
        // Looks for the I/NAV twin of the first F/NAV log: same satellite and same issue of data.
        // This pass has no limit on the hour, since the twin may stand anywhere in the day. With
        // several matches the last merge stays.
        for (const Rinex3NavRecord &r : all) {
            GalNavLog l;
            if (GalNavFromRinex(r, &l) == 0 && l.inav && l.sat == fnav_[0].sat && l.iodnav == fnav_[0].iodnav) {
                ASSERT_EQ(GalNavMerge(l, fnav_[0], &both_), 0);
            }
        }
        // Holds when the merged log has both message flags set; without any twin in the loop above
        // it would fail here.
        ASSERT_EQ(both_.inav + both_.fnav, 2);
        Start(1);
    }
    void TearDown() override
    {
        RecordReset();
        TestRoot::TearDown();
    }
    // Version 1 selects 3.02 and 0 selects 2.10. The first-record flag makes the next record bring
    // the file header with it. A leap second count of 0 leaves the LEAP SECONDS line out.
    void Start(int version, int32_t leap_seconds = 18)
    {
        RecordReset();
        m_gps_leap_seconds = leap_seconds;
        RecUsr.RinexFileHead.iVersion = version;
        RecUsr.RinexFileHead.bGalfirst = 1;
    }
    // Takes as many bytes as WriteIndex counts and so doesn't depend on a terminating zero in the
    // buffer.
    std::string Gal() const { return std::string((const char *)RecUsr.gal.TmpBuf.Buffer, RecUsr.gal.TmpBuf.WriteIndex); }
    // Takes the frame by value because bProcessEphemeris wants a writable pointer; the caller's
    // frame stays as it was. The result is 1 even for a frame that leaves no record, so tests must
    // look at the text to see a refusal.
    int Process(std::string f) { return bProcessEphemeris((unsigned char *)&f[0], &RecUsr); }
    // The records written for frames on a fresh recording (version 1: 3.02).
    std::vector<NavRecord> Records(const std::vector<std::string> &frames, int version)
    {
        Start(version);
        for (const std::string &f : frames)
            EXPECT_EQ(Process(f), 1);
        return NavParse(Gal(), version ? 3 : 2);
    }
    std::vector<GalNavLog> inav_, fnav_;
    GalNavLog both_;
};

TEST_F(RinexGalTest, RealRecordsMatchConvbin)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    std::vector<std::string> frames;
    std::string all;
    for (const std::vector<GalNavLog> *set : {&inav_, &fnav_})
        for (const GalNavLog &l : *set) {
            frames.push_back(GalNavFrame(l));
            all += frames.back();
        }
    WriteFile("/nav/frames.gps", all);
    std::string dir = Real("/nav");
    EXPECT_EQ(RunToolQuiet({"convbin", "-r", "nov", "-v", "3.02", "-o", dir + "/ref.obs", "-n", dir + "/ref.nav",
                            dir + "/frames.gps"}),
              0);
    std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/ref.nav"), 3);
    ASSERT_EQ(ref.size(), 4u);
    int inav = 0, fnav = 0;
    // Makes sure the reference has two records of each kind; otherwise the comparison below could
    // pass without covering both.
    for (const NavRecord &r : ref) {
        inav += r.v[GAL_V_SOURCES] == kInav;
        fnav += r.v[GAL_V_SOURCES] == kFnav;
    }
    EXPECT_EQ(inav, 2);
    EXPECT_EQ(fnav, 2);
    for (int version : {1, 0}) {
        SCOPED_TRACE(version);
        std::vector<NavRecord> ours = Records(frames, version);
        ASSERT_EQ(ours.size(), 4u);
        for (const NavRecord &o : ours) {
            // The RINEX 2 record line has no system letter, so the parser reports a blank there.
            EXPECT_EQ(o.sys, version ? 'E' : ' ');
            // 0.9999E9 is the RINEX value for a transmission time that isn't known.
            EXPECT_EQ(o.v[GAL_V_TTR], 999900000.0);
        }
        // Compared with an empty list rather than by size, so that a failure prints the
        // differences.
        EXPECT_EQ(GalNavDifferences(ours, ref), std::vector<std::string>());
    }
}

// A record has room for one clock. With both messages present the I/NAV clock is written, and the
// sources value must say so.
TEST_F(RinexGalTest, OneClockPerRecordWithItsSources)
{
    // An F/NAV log with its flag cleared names no message at all. The F/NAV clock is still
    // expected in the record, with sources and health 0.
    GalNavLog none = fnav_[0];
    none.fnav = 0;
    struct Case {
        const char *what;
        GalNavLog log;
        int sources;
        const double *af; // clock written
        int health_mask;  // health bits the log may set
    } cases[] = {
        {"I/NAV and F/NAV", both_, kInav, both_.inav_af, 0x1ff},
        {"I/NAV only", inav_[0], kInav, inav_[0].inav_af, 0x1c7},
        {"F/NAV only", fnav_[0], kFnav, fnav_[0].fnav_af, 0x38},
        {"neither", none, 0, none.fnav_af, 0},
    };
    for (const Case &c : cases) {
        GalNavLog l = c.log;
        // Every status byte set: what shows is what the sources allow.
        l.e1b_health = l.e5a_health = l.e5b_health = 3;
        l.e1b_dvs = l.e5a_dvs = l.e5b_dvs = 1;
        for (int version : {1, 0}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << version);
            std::vector<NavRecord> r = Records({GalNavFrame(l)}, version);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].v[GAL_V_SOURCES], c.sources);
            // The tolerance is relative, so a coefficient of 0 has to come back as exactly 0.
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(r[0].v[GAL_V_AF0 + i], c.af[i], 1e-11 * fabs(c.af[i])) << i;
            // The nine bits split by message: 0x1c7 has bits 0 to 2 and 6 to 8 (E1-B and E5b, from
            // I/NAV), 0x38 has bits 3 to 5 (E5a, from F/NAV). Together they make 0x1ff.
            EXPECT_EQ(r[0].v[GAL_V_HEALTH], c.health_mask);
        }
    }
    // The two clocks of the merged log differ, so the choice shows.
    EXPECT_NE(both_.inav_af[0], both_.fnav_af[0]);
}

// T0e counts seconds within a week that it doesn't name. The expected week is the one that puts
// T0e nearest to the frame time: at second 604500, T0e 0 is 300 s ahead in week 2112, not 604500 s
// back in 2111.
TEST_F(RinexGalTest, WeekOfTheReferenceTime)
{
    const double end = 604800;
    struct Case {
        const char *what;
        int frame_week;
        double frame_s;
        uint32_t toe;
        int week;
    } cases[] = {
        {"ordinary", 2111, 388797, 387600, 2111},
        {"ten hours old", 2111, 388800, 352800, 2111},
        {"T0e 0 received at the end of the week before", 2111, end - 300, 0, 2112},
        {"T0e just after the week start received earlier", 2111, end - 7200, 600, 2112},
        {"T0e at the week end received after the start", 2112, 100, 603000, 2111},
        {"T0e ahead within the week", 2111, 10, 3600, 2111},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GalEphemerisWeek(c.frame_week, c.frame_s, c.toe), c.week);
        GalNavLog l = inav_[0];
        l.toe = c.toe;
        // Computed in double and converted at the end: the millisecond count, about 1.28e12 for
        // week 2111, is far beyond 32 bits.
        l.gps_ms = (uint64_t)((c.frame_week * end + c.frame_s) * 1000);
        std::vector<NavRecord> r = Records({GalNavFrame(l)}, 1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].v[GAL_V_WEEK], c.week);
        EXPECT_EQ(r[0].v[GAL_V_TOE], c.toe);
        // The record's epoch has to be the calendar form of T0e in the chosen week. Date and time
        // of day are each folded into one number for the comparison, such as 20200625.
        HMS t;
        HMS_WEEK(c.week, c.toe, &t);
        EXPECT_EQ(r[0].year * 10000 + r[0].month * 100 + r[0].day, t.year * 10000 + t.month * 100 + t.day);
        EXPECT_EQ(r[0].hour * 3600 + r[0].minute * 60 + r[0].second, t.h * 3600 + t.m * 60 + (int)t.s);
        // The recording keeps the week of the frame, even where the record itself names a
        // neighbouring week.
        EXPECT_EQ(RecUsr.Orbit.m_iWeek, c.frame_week);
    }
}

TEST_F(RinexGalTest, HeadersWithoutCarriageReturn)
{
    const std::string pgm = "VRN                 Verin Group         20200625 120005 UTC PGM / RUN BY / DATE \n";
    const std::string leap = "    18                                                      LEAP SECONDS        \n";
    const std::string end = "                                                            END OF HEADER       \n";
    struct Case {
        int version;
        int32_t leap_seconds;
        std::string header;
    } cases[] = {
        {1, 18, "     3.02           N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE\n" + pgm + leap + end},
        {0, 18, "     2.10           E: GALILEO NAV DATA                     RINEX VERSION / TYPE\n" + pgm + leap + end},
        {1, 0, "     3.02           N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE\n" + pgm + end},
    };
    for (const Case &c : cases) {
        Start(c.version, c.leap_seconds);
        ASSERT_EQ(Process(GalNavFrame(inav_[0])), 1);
        ASSERT_EQ(Process(GalNavFrame(fnav_[0])), 1);
        std::string text = Gal();
        EXPECT_EQ(text.substr(0, c.header.size()), c.header);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // The first label starts at column 60, so a search from 61 can find nothing but a second
        // one.
        EXPECT_EQ(text.find("RINEX VERSION / TYPE", 61), std::string::npos); // once per file set
        std::string records = text.substr(c.header.size());
        size_t lines = 0;
        for (size_t p = 0, e; (e = records.find('\n', p)) != std::string::npos; p = e + 1, lines++) {
            // Record lines are 80 characters wide in 3.02 and 79 in 2.10.
            EXPECT_EQ(e - p, c.version ? 80u : 79u) << records.substr(p, e - p);
            // Exponents are written with D, so a lower case e would mean that plain printf output
            // got through.
            EXPECT_EQ(records.substr(p, e - p).find('e'), std::string::npos);
        }
        // Two records of eight lines each: the epoch line and seven orbit lines.
        EXPECT_EQ(lines, 16u);
        // The other navigation streams stay empty.
        EXPECT_EQ(RecUsr.gps.TmpBuf.WriteIndex + RecUsr.glo.TmpBuf.WriteIndex + RecUsr.bd2.TmpBuf.WriteIndex, 0u);
    }
}

// A body needs at least 220 bytes and a satellite number from 1 to 36. Longer bodies are accepted.
TEST_F(RinexGalTest, FramesThatWriteNothing)
{
    struct Case {
        const char *what;
        uint32_t sat;
        uint16_t body; // body length given and sent
        size_t records;
    } cases[] = {
        {"whole", 1, 220, 1},
        {"one byte short", 1, 219, 0},
        {"no clock terms", 1, 176, 0},
        {"longer body", 1, 224, 1},
        {"satellite 36", 36, 220, 1},
        {"satellite 37", 37, 220, 0},
        {"satellite 0", 0, 220, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GalNavLog l = inav_[0];
        l.sat = c.sat;
        std::string body = GalNavBody(l);
        // Cuts or zero-fills the body before the frame is built around it, so the length in the
        // header agrees with the bytes sent.
        body.resize(c.body, '\0');
        std::string f = NovBinaryLog(NOV_ID_GALEPHEMERIS, 1, l.gps_ms, body);
        std::vector<NavRecord> r = Records({f}, 1);
        ASSERT_EQ(r.size(), c.records);
        if (c.records) {
            EXPECT_EQ(r[0].prn, (int)c.sat);
        }
        EXPECT_EQ(RecUsr.Orbit.m_iWeek, c.records ? 2111 : 0);
        GalileoEphemeris eph;
        // Starts at 1 so that a refusal has to clear it.
        unsigned short done = 1;
        int rc = DecodeNovatelGalileoEphemeris((unsigned char *)&f[0], (unsigned short)f.size(), &eph, &done);
        // Depends on the length alone: the decoder accepts satellites 0 and 37, and their records
        // are dropped after decoding.
        EXPECT_EQ(rc, c.body >= 220 ? 1 : 0);
        EXPECT_EQ(done, c.body >= 220 ? 1 : 0);
    }
    // Another log is refused by the decoder.
    std::string f = GalNavFrame(inav_[0]);
    // Bytes 4 and 5 of the header hold the message ID, low byte first. The frame now claims ID 41
    // over an unchanged Galileo body.
    f[4] = 41;
    f[5] = 0;
    GalileoEphemeris eph;
    unsigned short done = 1;
    EXPECT_EQ(DecodeNovatelGalileoEphemeris((unsigned char *)&f[0], (unsigned short)f.size(), &eph, &done), 0);
    EXPECT_EQ(done, 0);
}

// The scale gets coarser in four steps: 0.01 m per index up to 49, 0.02 from 50, 0.04 from 75 and
// 0.16 from 100 to 125. Index 107 gives 2 + 7 * 0.16 = 3.12 m. From 126 on the result is -1.
TEST(RinexGalSisa, MetresByIndex)
{
    struct Case {
        unsigned char sisa;
        double m;
    } cases[] = {{0, 0}, {25, 0.25}, {49, 0.49}, {50, 0.5}, {74, 0.98}, {75, 1.0},
                 {99, 1.96}, {100, 2.0}, {107, 3.12}, {125, 6.0}, {126, -1}, {255, -1}};
    for (const Case &c : cases) {
        EXPECT_NEAR(GetSisaMeter(c.sisa), c.m, 1e-12) << (int)c.sisa;
        // -1 stands for no metres value, so there is no index to get back from it.
        if (c.m >= 0) {
            EXPECT_EQ(GalSisaIndex(c.m), c.sisa);
        }
    }
}

} // namespace
