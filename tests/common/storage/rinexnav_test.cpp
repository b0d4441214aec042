/*
 * Exercises the navigation writer at two levels. Calendar, week, exponent and program line helpers
 * are called directly on local values; whole frames then go through Process, and the text that
 * reaches RecUsr.gps is read back. RecUsr and the leap second count are global, so each recording
 * begins with a reset, followed by the version and the GPS header flag, before the first frame. A
 * return of 0 means the frame was refused, while 1 also covers frames that are accepted and write
 * nothing, so the tests check the text as well.
 */
#include "common/storage/rinexnav.h"

#include <string.h>

#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "nav_frames.h"
#include "support/test_root.h"

namespace {

TEST(RinexCalendar, WeekAndSecondsToCalendar)
{
    // Weeks are full weeks since January 1980 and seconds count from Sunday 0 h. Week 1042 begins
    // on 26 December 1999, so 518400 s, six days, gives Saturday 1 January 2000.
    struct Case {
        long week;
        double seconds;
        int year, month, day, h, m;
        double s;
    } cases[] = {
        {2048, 0, 2019, 4, 7, 0, 0, 0},
        {2400, 345600.5, 2026, 1, 8, 0, 0, 0.5},
        {2399, 604799, 2026, 1, 3, 23, 59, 59},
        {1042, 518400, 2000, 1, 1, 0, 0, 0},        // a leap year of a century
        {2303, 345600, 2024, 2, 29, 0, 0, 0},       // leap day
        {2347, 172800 + 86399, 2024, 12, 31, 23, 59, 59},
        {2347, 345600, 2025, 1, 2, 0, 0, 0},
        {1562, 518400, 2009, 12, 19, 0, 0, 0},      // the board recording
        {1564, 0, 2009, 12, 27, 0, 0, 0},
        {2330, 86400 * 4 + 3600 * 13 + 60 * 7 + 5.25, 2024, 9, 5, 13, 7, 5.25},
    };
    for (const Case &c : cases) {
        HMS t;
        HMS_WEEK(c.week, c.seconds, &t);
        SCOPED_TRACE(testing::Message() << c.week << " " << c.seconds);
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.h, c.h);
        EXPECT_EQ(t.m, c.m);
        EXPECT_NEAR(t.s, c.s, 1e-6);
    }
}

TEST(RinexWeeks, SetWeekKeepsFirstAndLatest)
{
    COrbit o;
    COrbit_Init(&o);
    SetWeek(1000, &o); // 10-bit week: one rollover added
    EXPECT_EQ(o.m_iFirstWeek, 2024);
    EXPECT_EQ(o.m_iWeek, 2024);
    SetWeek(2025, &o);
    EXPECT_EQ(o.m_iFirstWeek, 2024);
    EXPECT_EQ(o.m_iWeek, 2025);
    SetWeek(2024, &o); // not below the first: only the latest moves
    EXPECT_EQ(o.m_iFirstWeek, 2024);
    EXPECT_EQ(o.m_iWeek, 2024);
    SetWeek(2000, &o); // a smaller week restarts the bookkeeping
    EXPECT_EQ(o.m_iFirstWeek, 2000);
    EXPECT_EQ(o.m_iWeek, 2000);
    SetSeconds(12.5, &o);
    EXPECT_EQ(o.m_seconds, 12.5);
}

TEST(RinexWeeks, AdjustWeekRepairsLostRolloverFrom2000)
{
    COrbit o;
    COrbit_Init(&o);
    // Set directly, since SetWeek adds the rollover to a small week itself, as it turned 1000 into
    // 2024 above.
    o.m_iFirstWeek = 500;
    o.m_iWeek = 899;
    AdjustWeek(1999, &o);
    EXPECT_EQ(o.m_iFirstWeek, 500);
    EXPECT_EQ(o.m_iWeek, 899);
    // From 2000 on both weeks move by 1024: 500 becomes 1524 and 899 becomes 1923.
    AdjustWeek(2000, &o);
    EXPECT_EQ(o.m_iFirstWeek, 1524);
    EXPECT_EQ(o.m_iWeek, 1923);
    // A low first week alone is not repaired when the latest week, 2300, is already a full one.
    o.m_iFirstWeek = 900;
    o.m_iWeek = 2300;
    AdjustWeek(2024, &o);
    EXPECT_EQ(o.m_iFirstWeek, 900);
    EXPECT_EQ(o.m_iWeek, 2300);
    // No week recorded yet: nothing to repair, the first SetWeek starts it.
    COrbit_Init(&o);
    AdjustWeek(2024, &o);
    EXPECT_EQ(o.m_iFirstWeek, 0);
    EXPECT_EQ(o.m_iWeek, 0);
    SetWeek(2300, &o);
    EXPECT_EQ(o.m_iFirstWeek, 2300);
}

TEST(RinexText, ExponentLetter)
{
    // An e or E is taken as an exponent when a sign follows it directly. This keeps the E in
    // header words such as VERSION and TYPE, and the one in "e1".
    struct Case {
        const char *in, *out;
    } cases[] = {
        {" 1.234500000000e-05-2.000000000000E+02", " 1.234500000000D-05-2.000000000000D+02"},
        {" 1.000000000000e-100 5.0e+300", " 1.000000000000D-100 5.0D+300"},
        {"     3.02           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\r\n",
         "     3.02           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\r\n"},
        {"                                                            END OF HEADER       \r\n",
         "                                                            END OF HEADER       \r\n"},
        {"e E e1 E- e+", "e E e1 D- D+"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // stre2d rewrites its argument in place, so the literal is copied to a writable buffer.
        char line[256];
        snprintf(line, sizeof(line), "%s", c.in);
        stre2d(line);
        EXPECT_STREQ(line, c.out);
    }
}

// SetUp arms the GPS header flag, so the first record written also brings the header.
class RinexNavTest : public NavWriterTest {
protected:
    void SetUp() override
    {
        NavWriterTest::SetUp();
        Start(1, &RinexFilePara::bGpsfirst);
        frames_ = NavGpsFrames();
        ASSERT_EQ(frames_.size(), 25u);
    }
    std::string Gps() const { return Text(RecUsr.gps); }
    std::vector<std::string> frames_;
};

TEST_F(RinexNavTest, VersionText)
{
    RecUsr.RinexFileHead.iVersion = 0;
    GetRinexVersion(&RecUsr);
    EXPECT_STREQ((const char *)RecUsr.RinexFileHead.version, "     2.10           ");
    RecUsr.RinexFileHead.iVersion = 1;
    GetRinexVersion(&RecUsr);
    EXPECT_STREQ((const char *)RecUsr.RinexFileHead.version, "     3.02           ");
    // 7 stands for a setting out of range, which gets the 3.02 text just as 1 does. The text fills
    // its 20 columns in both versions.
    RecUsr.RinexFileHead.iVersion = 7;
    GetRinexVersion(&RecUsr);
    EXPECT_STREQ((const char *)RecUsr.RinexFileHead.version, "     3.02           ");
}

TEST_F(RinexNavTest, RefusesBadSyncAndOverlongMessages)
{
    std::string f = frames_[0];
    f[1] = 0x45;
    EXPECT_EQ(Process(f), 0);
    f = frames_[0];
    // 8092 bytes is the longest body accepted: the same frame passes once the claimed length drops
    // by one.
    NavSetBodyLength(&f, 8093);
    EXPECT_EQ(Process(f), 0);
    EXPECT_EQ(Gps(), "");
    NavSetBodyLength(&f, 8092);
    EXPECT_EQ(Process(f), 1);
    EXPECT_NE(Gps(), "");
}

TEST_F(RinexNavTest, ShortBodyWritesNothing)
{
    std::string f = frames_[0];
    // The body is three 4-byte fields and three subframes of 30 bytes, 12 + 90 = 102. One byte
    // less is ignored, not refused: Process still returns 1, and the weeks stay unset.
    NavSetBodyLength(&f, 101);
    EXPECT_EQ(Process(f), 1);
    EXPECT_EQ(Gps(), "");
    EXPECT_EQ(RecUsr.Orbit.m_iFirstWeek, 0);
    NavSetBodyLength(&f, 102);
    EXPECT_EQ(Process(f), 1);
    EXPECT_NE(Gps(), "");
}

TEST_F(RinexNavTest, OtherLogsAndSystemsWithoutDecoderWriteNothing)
{
    for (uint16_t id : {42, 723}) {
        std::string f = frames_[0];
        // The message number sits in bytes 4 and 5, low byte first: 723 is 0xD3, 0x02.
        f[4] = (char)id;
        f[5] = (char)(id >> 8);
        EXPECT_EQ(Process(f), 1) << id;
    }
    for (RinexRecInfo *s : {&RecUsr.gps, &RecUsr.glo, &RecUsr.bd2, &RecUsr.gal})
        EXPECT_EQ(s->TmpBuf.WriteIndex, 0u);
    EXPECT_EQ(RecUsr.Orbit.m_iFirstWeek, 0);
}

// The week (orbit line 5) and transmission time (orbit line 7) of the one
// record written; week -1 for none.
static int WrittenWeek(const std::string &text, double *tow)
{
    std::vector<NavRecord> r = NavParse(text, 3);
    *tow = r.size() == 1 ? r[0].v[27] : 0;
    return r.size() == 1 ? (int)r[0].v[21] : -1;
}

TEST_F(RinexNavTest, WeekReconciliation)
{
    const int32_t end = RINEX_SECONDS_PER_WEEK * 1000;
    // The broadcast week has to equal the frame's week modulo 1024: 2300 gives 252, and a
    // broadcast 253 writes nothing. A toe of 0 goes to the nearer week boundary. At 532800 s of
    // week 2300 that is the start of 2301, and the transmission time counted from there is 515226
    // - 604800 = -89574. Two hours into the week the nearer boundary is the start of 2300 itself.
    struct Case {
        const char *what;
        uint16_t frame_week;
        uint32_t broadcast; // 10 bits
        uint32_t toe16;     // toe / 16
        int32_t ms;
        int week;   // written, -1 none
        double tow; // written: the HOW time of the recording's frame, in the record's week
    } cases[] = {
        {"full week replaces the broadcast one", 2300, 2300 % 1024, 100, 5000000, 2300, 515226},
        {"toe 0 two hours into the week", 2300, 2300 % 1024, 0, 7200 * 1000, 2300, 515226},
        {"toe 0 twenty hours before the week ends", 2300, 2300 % 1024, 0, end - 72000 * 1000, 2301, 515226 - 604800},
        {"10-bit week mismatch", 2300, (2300 + 1) % 1024, 100, 5000000, -1, 0},
        {"week of the first rollover", 1024, 0, 100, 5000000, -1, 0},
        {"one week past it", 1025, 1, 100, 5000000, 1025, 515226},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordReset();
        RecUsr.RinexFileHead.iVersion = 1;
        RecUsr.RinexFileHead.bGpsfirst = 1;
        std::string f = frames_[0];
        NavSetFrameTime(&f, c.frame_week, c.ms);
        NavSetBits(&f, 1, 3, 1, 10, c.broadcast);
        NavSetBits(&f, 2, 10, 1, 16, c.toe16);
        // toc gets the same value, so that both times fall in the same week.
        NavSetBits(&f, 1, 8, 9, 16, c.toe16); // toc
        EXPECT_EQ(Process(f), 1);
        double tow = 0;
        EXPECT_EQ(WrittenWeek(Gps(), &tow), c.week);
        EXPECT_EQ(tow, c.tow);
        // A frame that writes no record must not start the week bookkeeping.
        EXPECT_EQ(RecUsr.Orbit.m_iWeek, c.week < 0 ? 0 : c.week);
    }
}

class RinexHeaderTest : public RinexNavTest {
protected:
    // The leap count is set after RecordReset and before the frame, since the header is written
    // along with the first record. Without an end marker the whole text is returned, so a failed
    // comparison shows it.
    std::string Header(int version, int32_t leap_seconds = 18)
    {
        RecordReset();
        m_gps_leap_seconds = leap_seconds;
        RecUsr.RinexFileHead.iVersion = version;
        RecUsr.RinexFileHead.bGpsfirst = 1;
        EXPECT_EQ(Process(frames_[0]), 1);
        std::string text = Gps();
        size_t end = text.find("END OF HEADER       \r\n");
        return end == std::string::npos ? text : text.substr(0, end + 22);
    }
    static std::string Pgm()
    {
        // resize both pads and cuts to the 20 columns of the field. The date is a constant, so the
        // clock has to be held at that moment by the base fixture.
        std::string company = DevCampanyTypeName();
        company.resize(20, ' ');
        return "SOFT                " + company + "20240503 101530 UTC PGM / RUN BY / DATE \r\n";
    }
};

TEST_F(RinexHeaderTest, HeadersByteForByte)
{
    const std::string leap = "    18                                                      LEAP SECONDS        \r\n";
    const std::string end = "                                                            END OF HEADER       \r\n";
    EXPECT_EQ(Header(1), "     3.02           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\r\n" + Pgm() +
                             leap + end);
    EXPECT_EQ(Header(0), "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\r\n" + Pgm() +
                             leap + end);
    // Counts of zero or below leave the line out rather than print it.
    for (int32_t count : {0, -3}) {
        EXPECT_EQ(Header(1, count), "     3.02           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\r\n" +
                                 Pgm() + end);
    }
    EXPECT_NE(Header(0, 37).find("    37                                                      LEAP SECONDS        \r\n"),
              std::string::npos);
}

TEST_F(RinexHeaderTest, HeaderOncePerFileSet)
{
    // Writing the header clears bGpsfirst, so the second frame adds its record and nothing else.
    EXPECT_EQ(Process(frames_[0]), 1);
    EXPECT_EQ(Process(frames_[1]), 1);
    std::string text = Gps();
    size_t first = text.find("RINEX VERSION / TYPE");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("RINEX VERSION / TYPE", first + 1), std::string::npos);
    EXPECT_EQ(RecUsr.RinexFileHead.bGpsfirst, 0);
    EXPECT_EQ(NavParse(text, 3).size(), 2u);
}

TEST(RinexHeaderLine, ProgramLineKeepsItsColumns)
{
    // Program, company and date have 20 columns each, and the label starts at column 60 counted
    // from 0. The long company and the long date would push it to the right if they were not cut,
    // and the empty company must leave 20 blanks.
    struct Case {
        const char *company, *date;
    } cases[] = {
        {"KESTGEO", "20240503 101530 UTC"},
        {"A company name well over twenty characters", "20240503 101530 UTC"},
        {"", "65535255255 99999999 UTC and more"},
    };
    for (const Case &c : cases) {
        char line[RINEX_NAV_LINE_LEN];
        RinexNavPgmLine(line, sizeof(line), c.company, c.date);
        std::string s = line;
        ASSERT_EQ(s.size(), 82u) << s;
        EXPECT_EQ(s.substr(60), "PGM / RUN BY / DATE \r\n");
        EXPECT_EQ(s.substr(0, 20), "SOFT                ");
        EXPECT_EQ(s.substr(20, 20), (std::string(c.company) + std::string(20, ' ')).substr(0, 20));
    }
}

} // namespace
