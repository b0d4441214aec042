// GPS navigation records: decoding of log 41 checked field by field, and the
// records of the board recording compared with RTKLIB's convbin.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "nav_frames.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// Flat value index of a record: af0 af1 af2, then four per orbit line.
enum {
    GPS_V_IODE = 3,
    GPS_V_TOE = 11,
    GPS_V_L2CODES = 20,
    GPS_V_WEEK = 21,
    GPS_V_L2P = 22,
    GPS_V_ACCURACY = 23,
    GPS_V_HEALTH = 24,
    GPS_V_IODC = 26,
    GPS_V_TOW = 27,
    GPS_V_FIT = 28,
};

// Keeps the 25 recorded frames as templates: a test copies one, changes a few bits and writes it
// to a recording of its own, so the templates stay as recorded.
class RinexGpsTest : public NavWriterTest {
protected:
    void SetUp() override
    {
        NavWriterTest::SetUp();
        frames_ = NavGpsFrames();
        ASSERT_EQ(frames_.size(), 25u);
        Start(1);
    }
    void Start(int version) { NavWriterTest::Start(version, &RinexFilePara::bGpsfirst); }
    std::string Gps() const { return Text(RecUsr.gps); }
    // The records written for one frame, on a fresh recording.
    std::vector<NavRecord> Records(const std::string &f)
    {
        // Restarting first means the result holds this frame's record alone, even when a test
        // calls this in a loop. It also drops weeks set beforehand.
        Start(1);
        EXPECT_EQ(Process(f), 1);
        return NavParse(Gps(), 3);
    }
    std::vector<std::string> frames_;
};

TEST_F(RinexGpsTest, PrnBounds)
{
    struct Case {
        // The low byte of 0x100000b is 11, a valid PRN, so that row fails if the number is
        // narrowed before its range is checked.
        uint32_t prn;
        size_t records;
    } cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 0}, {0x100000b, 0}};
    for (const Case &c : cases) {
        std::string f = frames_[0];
        NavSetPrn(&f, c.prn);
        std::vector<NavRecord> r = Records(f);
        ASSERT_EQ(r.size(), c.records) << c.prn;
        // A refused PRN must leave the session's week untouched as well as write no record.
        if (c.records)
            EXPECT_EQ(r[0].prn, (int)c.prn);
        else
            EXPECT_EQ(RecUsr.Orbit.m_iWeek, 0);
    }
}

TEST_F(RinexGpsTest, AccuracyFromUraIndex)
{
    // Whole metres, compared exactly. Index 15 is no reason to drop the record: it is written as
    // 9000.
    const double metres[16] = {2, 3, 4, 6, 8, 12, 20, 36, 72, 150, 300, 600, 1200, 2200, 4500, 9000};
    for (uint32_t ura = 0; ura < 16; ura++) {
        std::string f = frames_[0];
        NavSetBits(&f, 1, 3, 13, 4, ura);
        std::vector<NavRecord> r = Records(f);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].v[GPS_V_ACCURACY], metres[ura]) << ura;
    }
}

TEST_F(RinexGpsTest, IssuesOfDataAsBroadcast)
{
    // The 10-bit IODC is sent in two pieces: 556 is 2 * 256 + 44, so 2 goes to word 3 and 44 to
    // word 8. 300 and 556 share the low byte, so the upper two bits alone tell them apart.
    struct Case {
        uint32_t iodc, iode;
    } cases[] = {{300, 44}, {556, 44}, {44, 44}, {1023, 255}, {0, 0}};
    for (const Case &c : cases) {
        std::string f = frames_[0];
        NavSetBits(&f, 1, 3, 23, 2, c.iodc >> 8);
        NavSetBits(&f, 1, 8, 1, 8, c.iodc & 0xff);
        // The IODE is sent in subframes 2 and 3. Both copies get the same value, so that the three
        // subframes still belong to one data set.
        NavSetBits(&f, 2, 3, 1, 8, c.iode);
        NavSetBits(&f, 3, 10, 1, 8, c.iode);
        std::vector<NavRecord> r = Records(f);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].v[GPS_V_IODE], c.iode) << c.iodc;
        EXPECT_EQ(r[0].v[GPS_V_IODC], c.iodc);
    }
}

TEST_F(RinexGpsTest, SubframeOneFields)
{
    // Subtracting the two-bit value from 3 below flips both bits whatever they were, so the af0
    // check cannot pass just because they were set already.
    std::string f = frames_[0];
    std::vector<NavRecord> base = Records(f);
    ASSERT_EQ(base.size(), 1u);
    // af0 has 22 bits: the last two of word 10 are not part of it.
    NavSetBits(&f, 1, 10, 23, 2, 3 - NavGetBits(f, 1, 10, 23, 2));
    NavSetBits(&f, 1, 3, 11, 2, 2);       // codes on L2
    NavSetBits(&f, 1, 4, 1, 1, 1);        // L2 P data flag
    // The HOW counts units of 6 s: 85871 * 6 = 515226 s into the week.
    NavSetBits(&f, 1, 2, 1, 17, 85871);   // HOW time of week count
    NavSetBits(&f, 1, 3, 17, 6, 0);
    std::vector<NavRecord> r = Records(f);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].v[0], base[0].v[0]);
    EXPECT_EQ(r[0].v[GPS_V_L2CODES], 2);
    EXPECT_EQ(r[0].v[GPS_V_L2P], 1);
    EXPECT_EQ(r[0].v[GPS_V_TOW], 85871 * 6);
    EXPECT_EQ(r[0].v[GPS_V_TOE], base[0].v[GPS_V_TOE]);
}

TEST_F(RinexGpsTest, UnhealthySatelliteWrittenWithoutMovingWeeks)
{
    std::string f = frames_[0];
    NavSetBits(&f, 1, 3, 17, 6, 0x3f);
    std::vector<NavRecord> r = Records(f);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].v[GPS_V_HEALTH], 63);
    EXPECT_EQ(r[0].v[GPS_V_WEEK], 1562);
    EXPECT_EQ(RecUsr.Orbit.m_iFirstWeek, 0);
    EXPECT_EQ(RecUsr.Orbit.m_iWeek, 0);
}

TEST_F(RinexGpsTest, StartOfWeekEphemerisAfterWeekCrossing)
{
    // Started in week 1561, now in 1562; an unhealthy satellite's start-of-
    // week ephemeris still carrying 1561 leaves the bookkeeping alone.
    std::string f = frames_[0];
    NavSetFrameTime(&f, 1561, 3600 * 1000);
    NavSetBits(&f, 1, 3, 1, 10, 1561 % 1024);
    NavSetBits(&f, 1, 3, 17, 6, 1);
    NavSetBits(&f, 2, 10, 1, 16, 0); // toe
    NavSetBits(&f, 1, 8, 9, 16, 0);  // toc
    // Start has to come before the SetWeek calls, because a fresh recording has no weeks. The two
    // calls leave 1561 as the first and 1562 as the latest week, and this difference is what moves
    // the record to 1562.
    Start(1);
    SetWeek(1561, &RecUsr.Orbit);
    SetWeek(1562, &RecUsr.Orbit);
    ASSERT_EQ(Process(f), 1);
    std::vector<NavRecord> r = NavParse(Gps(), 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].v[GPS_V_WEEK], 1562);
    // Week 1562 starts on 13 December 2009.
    EXPECT_EQ(r[0].year, 2009);
    EXPECT_EQ(r[0].month, 12);
    EXPECT_EQ(r[0].day, 13);
    EXPECT_EQ(r[0].hour, 0);
    EXPECT_EQ(r[0].minute, 0);
    EXPECT_EQ(r[0].second, 0);
    // Without the crossing the week stays.
    Start(1);
    SetWeek(1561, &RecUsr.Orbit);
    ASSERT_EQ(Process(f), 1);
    r = NavParse(Gps(), 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].v[GPS_V_WEEK], 1561);
    EXPECT_EQ(r[0].day, 6);
}

TEST_F(RinexGpsTest, RecordLinesKeepTheirColumns)
{
    for (int version : {1, 0}) {
        Start(version);
        ASSERT_EQ(Process(frames_[0]), 1);
        std::string text = Gps();
        size_t at = text.find("END OF HEADER       \r\n");
        ASSERT_NE(at, std::string::npos);
        // 22 is the length of the marker: 20 columns of label and the line end.
        std::string records = text.substr(at + 22);
        size_t lines = 0;
        for (size_t p = 0, e; (e = records.find('\n', p)) != std::string::npos; p = e + 1, lines++) {
            std::string line = records.substr(p, e - p);
            EXPECT_EQ(line.find('\r'), std::string::npos);
            // An 'e' here would be a C exponent that was not turned into D.
            EXPECT_EQ(line.find('e'), std::string::npos) << line;
            // A 3.02 orbit line is 4 columns plus four values of 19, 80 in all; a 2.10 line
            // indents by 3 and gives 79.
            EXPECT_EQ(line.size(), version ? 80u : 79u) << line;
        }
        // One clock line and seven orbit lines.
        EXPECT_EQ(lines, 8u);
    }
}

TEST_F(RinexGpsTest, BoardRecordingMatchesConvbin)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    std::string all;
    for (const std::string &f : frames_)
        all += f;
    WriteFile("/nav/frames.gps", all);
    std::string dir = Real("/nav");
    struct Case {
        int iversion;
        const char *convbin_version, *nav_name;
        int layout;
    } cases[] = {{1, "3.02", "ref.nav", 3}, {0, "2.10", "ref.10n", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.convbin_version);
        Start(c.iversion);
        for (const std::string &f : frames_)
            ASSERT_EQ(Process(f), 1);
        std::vector<NavRecord> ours = NavParse(Gps(), c.layout);
        EXPECT_EQ(ours.size(), 25u);
        std::string cmd = "cd '" + dir + "' && convbin -r nov -v " + c.convbin_version + " -od -os -y S -o ref.obs -n " +
                          c.nav_name + " frames.gps 2>&1";
        ShellOutput(cmd);
        std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/" + c.nav_name), c.layout);
        // convbin keeps 9 records where our writer gives one per frame. The exact count also stops
        // a failed run, which leaves no records, from passing as a comparison without differences.
        ASSERT_EQ(ref.size(), 9u);
        EXPECT_EQ(GpsNavDifferences(ours, ref), std::vector<std::string>());
    }
}

} // namespace
