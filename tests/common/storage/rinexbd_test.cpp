// BeiDou navigation records: real broadcast ephemerides rebuilt as B1I words,
// fed to the converter as board log 412 and to RTKLIB's convbin as u-blox
// RXM-SFRBX records, and the two navigation files compared.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "nav_frames.h"
#include "simlib/bd_nav.h"
#include "simlib/rinex3_nav.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// Flat value indexes of a 3.02 record.
enum {
    // Three clock values come first, then four values per orbit line, so value k of orbit o is at
    // 3 + (o - 1) * 4 + (k - 1). The week, third in orbit 5, is at 3 + 16 + 2 = 21.
    BD_V_AODE = 3,
    BD_V_SQRTA = 10,
    BD_V_TOE = 11,
    BD_V_WEEK = 21,
    BD_V_ACCURACY = 23,
    BD_V_HEALTH = 24,
    BD_V_TGD2 = 26,
    BD_V_TTR = 27,
    BD_V_AODC = 28,
    BD_V_V2_TGD2 = 29, // 2.10: orbit 7, third value
};

// Typical broadcast values, each a whole number of its scale unit.
BdNavIono TestIono()
{
    BdNavIono ion;
    // Whole scale units survive packing into the words unrounded, so the header test can compare
    // printed text: 12 * 2^-30 appears there as 1.1176D-08.
    const double a[4] = {12 * pow(2, -30), 3 * pow(2, -27), -5 * pow(2, -24), 7 * pow(2, -24)};
    const double b[4] = {55 * 2048.0, -2 * 16384.0, 3 * 65536.0, -1 * 65536.0};
    memcpy(ion.alpha, a, sizeof(a));
    memcpy(ion.beta, b, sizeof(b));
    return ion;
}

// Reads the file once and keeps its BeiDou records for later tests. If reading fails the list
// stays empty and the next call tries again; the fixture's SetUp checks the size.
const std::vector<Rinex3NavRecord> &BeiDouRecords()
{
    static std::vector<Rinex3NavRecord> recs;
    if (recs.empty()) {
        std::vector<Rinex3NavRecord> all;
        if (Rinex3NavRead(std::string(TESTDATA_DIR) + "/MOJN00DNK_R_20201770000_01D_MN.rnx.gz", &all) == 0)
            for (const Rinex3NavRecord &r : all)
                if (r.sys == 'C')
                    recs.push_back(r);
    }
    return recs;
}

// The n-th record of a satellite.
Rinex3NavRecord Record(int prn, int n = 0)
{
    // n is counted down only when the satellite matches, so 0 means its first record, not the
    // first of the file.
    for (const Rinex3NavRecord &r : BeiDouRecords())
        if (r.prn == prn && n-- == 0)
            return r;
    ADD_FAILURE() << "no record C" << prn;
    return Rinex3NavRecord();
}

// Packs a record into broadcast words together with the test ionosphere. A failed build fails the
// test but still returns the message.
BdNavMessage Message(const Rinex3NavRecord &r)
{
    BdNavMessage m;
    EXPECT_EQ(BdNavBuild(r, TestIono(), &m), 0);
    return m;
}

std::string Log412(const BdNavMessage &m) { return BdNavLog412(m, BdNavGpsMs(m)); }

// Copies the record into the type NavParse returns, so that source, reference and converter output
// go through the same comparison.
NavRecord AsNavRecord(const Rinex3NavRecord &r)
{
    NavRecord n{};
    n.prn = r.prn;
    n.year = r.year;
    n.month = r.month;
    n.day = r.day;
    n.hour = r.hour;
    n.minute = r.minute;
    n.second = r.second;
    n.v = r.v;
    return n;
}

// A 2.10 record with its values where 3.02 has them: TGD2 from orbit 7 to
// orbit 6, where 2.10 writes IODC (0).
NavRecord AsV3(NavRecord r)
{
    // Checked before it is overwritten: a value here would mean that the 2.10 layout is not the
    // one this conversion assumes.
    EXPECT_EQ(r.v[BD_V_TGD2], 0);
    r.v[BD_V_TGD2] = r.v[BD_V_V2_TGD2];
    r.v[BD_V_V2_TGD2] = 0;
    return r;
}

// Runs frames through the converter and reads back the BeiDou stream's text. Records does a whole
// round: fresh recording, frames in order, parsed result. Convbin sends the same messages through
// RTKLIB as the independent reference.
class RinexBdTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        // The header test expects this date and time in its PGM / RUN BY / DATE line.
        NavSetBoardDate(2020, 6, 25, 120000.0f);
        ASSERT_EQ(BeiDouRecords().size(), 344u);
    }
    void TearDown() override
    {
        RecordReset();
        TestRoot::TearDown();
    }
    void Start(int version) { NavStartRecording(version, &RecUsr.RinexFileHead.bBdfirst); }
    std::string Bd() const { return std::string((const char *)RecUsr.bd2.TmpBuf.Buffer, RecUsr.bd2.TmpBuf.WriteIndex); }
    int Process(const std::string &f) { return NavProcess(f); }
    // The records written for frames, on a fresh recording.
    std::vector<NavRecord> Records(const std::vector<std::string> &frames, int version = 1)
    {
        // Starting anew drops the text and state of the previous call, so results do not add up
        // between calls. The return value 1 asked for below does not mean that a record was
        // written: short bodies and refused orbits give it too.
        Start(version);
        for (const std::string &f : frames)
            EXPECT_EQ(Process(f), 1);
        return NavParse(Bd(), version ? 3 : 2);
    }
    // convbin's 3.02 records of the RXM-SFRBX records of the messages.
    std::vector<NavRecord> Convbin(const std::vector<BdNavMessage> &msgs, std::string *header = nullptr)
    {
        std::string side;
        for (const BdNavMessage &m : msgs)
            for (const std::string &f : BdNavSfrbx(m))
                side += f;
        WriteFile("/nav/side.ubx", side);
        std::string dir = Real("/nav");
        // Runs inside the test directory, so the plain file names refer to files there.
        ShellOutput("cd '" + dir + "' && convbin -r ubx -v 3.02 -n ref.nav -o side.obs side.ubx 2>&1");
        std::string text = ReadWholeFile(dir + "/ref.nav");
        if (header != nullptr)
            *header = text.substr(0, text.find("END OF HEADER"));
        return NavParse(text, 3);
    }
};

// One GEO (D2) and several IGSO and MEO (D1) satellites, negative values in
// fields split across words and pages among them.
const struct {
    int prn, n;
} kSamples[] = {{5, 0}, {5, 13}, {6, 0}, {9, 4}, {11, 0}, {19, 2}, {36, 0}};

TEST_F(RinexBdTest, RecordsMatchConvbinInBothVersions)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    std::vector<BdNavMessage> msgs;
    std::vector<std::string> frames;
    std::vector<NavRecord> source;
    // The three lists are filled in step, so entry i of each belongs to the same sample.
    for (const auto &s : kSamples) {
        Rinex3NavRecord r = Record(s.prn, s.n);
        source.push_back(AsNavRecord(r));
        msgs.push_back(Message(r));
        frames.push_back(Log412(msgs.back()));
    }
    std::vector<NavRecord> ref = Convbin(msgs);
    ASSERT_EQ(ref.size(), msgs.size());
    // The words carry the broadcast record: convbin gives it back, but for
    // the transmission time, which is that of the frame.
    EXPECT_EQ(BdNavDifferences(ref, source, {BD_V_TTR}), std::vector<std::string>());
    // The converter writes 0 for these, so they are left out of the comparison with convbin and
    // checked for 0 separately.
    const std::vector<int> zero_here = {BD_V_AODE, BD_V_ACCURACY, BD_V_TTR, BD_V_AODC};
    std::vector<NavRecord> ours = Records(frames, 1);
    ASSERT_EQ(ours.size(), msgs.size());
    EXPECT_EQ(BdNavDifferences(ours, ref, zero_here), std::vector<std::string>());
    for (const NavRecord &o : ours)
        for (int i : zero_here)
            EXPECT_EQ(o.v[i], 0) << o.prn << " " << i;
    std::vector<NavRecord> ours2;
    for (const NavRecord &r : Records(frames, 0))
        ours2.push_back(AsV3(r));
    ASSERT_EQ(ours2.size(), msgs.size());
    EXPECT_EQ(BdNavDifferences(ours2, ref, zero_here), std::vector<std::string>());
}

TEST_F(RinexBdTest, HeaderByVersionAndFirstSatellite)
{
    // Only a D1 satellite that comes first brings the ionosphere lines into the header. When the
    // GEO comes first the header is written without them, and the D1 frame that follows does not
    // add them.
    std::string d1 = Log412(Message(Record(6))), geo = Log412(Message(Record(5)));
    std::string company = DevCampanyTypeName();
    // The name fills a column of 20 characters, as the program name before it does.
    company.resize(20, ' ');
    const std::string pgm = "SOFT                " + company + "20200625 120000 UTC PGM / RUN BY / DATE \r\n";
    const std::string leap = "    18                                                      LEAP SECONDS        \r\n";
    const std::string end = "                                                            END OF HEADER       \r\n";
    const std::string v3 = "     3.02           N: GNSS NAV DATA    C: BeiDou/BDS       RINEX VERSION / TYPE\r\n";
    const std::string v2 = "     2.10           C: COMPASS/BDS NAV DATA                 RINEX VERSION / TYPE\r\n";
    // 3.02: values in the RINEX columns 5, 17, 29, 41 under the 3.02 labels.
    const std::string bdsa = "BDSA   1.1176D-08  2.2352D-08 -2.9802D-07  4.1723D-07       IONOSPHERIC CORR    \r\n";
    const std::string bdsb = "BDSB   1.1264D+05 -3.2768D+04  1.9661D+05 -6.5536D+04       IONOSPHERIC CORR    \r\n";
    const std::string coma = "COMA    1.1176D-08   2.2352D-08  -2.9802D-07   4.1723D-07   IONOSPHERIC CORR    \r\n";
    const std::string comb = "COMB    1.1264D+05  -3.2768D+04   1.9661D+05  -6.5536D+04   IONOSPHERIC CORR    \r\n";
    struct Case {
        int version;
        const std::string *first, *second;
        std::string header;
    } cases[] = {
        {1, &d1, &geo, v3 + pgm + leap + bdsa + bdsb + end},
        {1, &geo, &d1, v3 + pgm + leap + end},
        {0, &d1, &geo, v2 + pgm + leap + coma + comb + end},
        {0, &geo, &d1, v2 + pgm + leap + end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        Start(c.version);
        ASSERT_EQ(Process(*c.first), 1);
        ASSERT_EQ(Process(*c.second), 1);
        std::string text = Bd();
        EXPECT_EQ(text.substr(0, c.header.size()), c.header);
        // The label of the first line starts at offset 60, so searching from 61 finds it only if
        // the header was written twice.
        EXPECT_EQ(text.find("RINEX VERSION / TYPE", 61), std::string::npos);
        EXPECT_EQ(text.find("IONOSPHERIC CORR", c.header.size()), std::string::npos);
        EXPECT_EQ(NavParse(text, c.version ? 3 : 2).size(), 2u);
        // Writing the header clears the pending flag, which keeps the second frame from writing it
        // again.
        EXPECT_EQ(RecUsr.RinexFileHead.bBdfirst, 0);
    }
}

TEST_F(RinexBdTest, GeoSatellitesByPrn)
{
    // D2 words are expected from PRN 1 to 5 and 59 to 63, D1 words from 6 to 58, and nothing from
    // 0 and 64. The cases sit on both sides of each boundary, and each PRN is sent both kinds of
    // words.
    Rinex3NavRecord geo = Record(5), d1 = Record(6);
    const BdNavMessage d2_msg = Message(geo), d1_msg = Message(d1);
    enum { NONE, D1, D2 };
    struct Case {
        uint32_t prn;
        int message;
    } cases[] = {{0, NONE}, {1, D2}, {5, D2}, {6, D1}, {17, D1}, {58, D1}, {59, D2}, {62, D2}, {63, D2}, {64, NONE}};
    for (const Case &c : cases) {
        for (int sent : {D1, D2}) {
            // Qualified, because the plain name Message is the builder above.
            SCOPED_TRACE(testing::Message() << "PRN " << c.prn << (sent == D2 ? " D2 words" : " D1 words"));
            BdNavMessage m = sent == D2 ? d2_msg : d1_msg;
            m.prn = (int)c.prn;
            std::vector<NavRecord> r = Records({Log412(m)});
            const Rinex3NavRecord &src = sent == D2 ? geo : d1;
            if (sent == c.message) {
                ASSERT_EQ(r.size(), 1u);
                EXPECT_EQ(r[0].prn, (int)c.prn);
                EXPECT_EQ(r[0].v[BD_V_SQRTA], src.v[BD_V_SQRTA]);
                EXPECT_EQ(r[0].v[BD_V_TOE], src.v[BD_V_TOE]);
            } else {
                // Words read in the wrong layout may still give a record, but not one with the
                // true orbit size.
                EXPECT_TRUE(r.empty() || r[0].v[BD_V_SQRTA] != src.v[BD_V_SQRTA]);
            }
        }
    }
}

TEST_F(RinexBdTest, BodyShorterThanTheWordsWritesNothing)
{
    std::string f = Log412(Message(Record(6)));
    for (uint16_t n : {12, 411}) {
        std::string cut = f;
        // Works for log 412 as well, since it uses nothing but the header's length fields.
        NavSetBodyLength(&cut, n);
        EXPECT_TRUE(Records({cut}).empty()) << n;
        // The first week is still 0, so a refused frame leaves the recording's week unset as well.
        EXPECT_EQ(RecUsr.Orbit.m_iFirstWeek, 0);
    }
    // The uncut frame gives its record, so the refusals above come from the length.
    EXPECT_EQ(Records({f}).size(), 1u);
}

// A healthy satellite needs a square root of the semi-major axis of at least 2588: 2587.5 is
// refused and 2588.0 written. An unhealthy one is written even with 1.0, but then the week kept
// for the recording stays 0. That week is a GPS week, the BeiDou week plus 1356, so 755 gives 2111
// and 1040 gives 2396.
TEST_F(RinexBdTest, HealthOrbitTestAndWeek)
{
    struct Case {
        const char *what;
        int prn;
        int health;
        double sqrt_a; // 0: as broadcast
        int week;      // 0: as broadcast
        bool zero_words;
        bool written;
        int gps_week; // bookkeeping afterwards
        int date;     // yyyymmdd of the epoch; 0: the record's own
    } cases[] = {
        {"healthy D1", 6, 0, 0, 0, false, true, 755 + 1356, 0},
        {"healthy D2", 5, 0, 0, 0, false, true, 755 + 1356, 0},
        {"healthy, no real orbit", 6, 0, 2587.5, 0, false, false, 0, 0},
        {"healthy GEO, no real orbit", 5, 0, 2587.5, 0, false, false, 0, 0},
        {"smallest real orbit", 6, 0, 2588.0, 0, false, true, 755 + 1356, 0},
        {"all words zero", 6, 0, 0, 0, true, false, 0, 0},
        {"unhealthy, no real orbit", 6, 1, 1.0, 0, false, true, 0, 0},
        {"week 1040", 5, 0, 0, 1040, false, true, 2396, 20251210}, // a Wednesday, as 2020-06-24
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rinex3NavRecord r = Record(c.prn);
        r.v[BD_V_HEALTH] = c.health;
        if (c.sqrt_a > 0)
            r.v[BD_V_SQRTA] = c.sqrt_a;
        if (c.week > 0)
            r.v[BD_V_WEEK] = c.week;
        // Changes to the record must come before this, as the words are built here; zeroed words
        // have to be set afterwards.
        BdNavMessage m = Message(r);
        if (c.zero_words)
            for (BdNavRow &row : m.rows)
                row.fill(0);
        std::vector<NavRecord> out = Records({Log412(m)});
        // Checked for refused frames too, so it stands before the continue.
        EXPECT_EQ(RecUsr.Orbit.m_iWeek, c.gps_week);
        ASSERT_EQ(out.size(), c.written ? 1u : 0u);
        if (!c.written)
            continue;
        EXPECT_EQ(out[0].v[BD_V_HEALTH], c.health);
        EXPECT_EQ(out[0].v[BD_V_WEEK], r.v[BD_V_WEEK]);
        EXPECT_EQ(out[0].v[BD_V_SQRTA], r.v[BD_V_SQRTA]);
        // Moving the week from 755 to 1040 shifts the date by 285 whole weeks; weekday and time of
        // day stay the same.
        EXPECT_EQ(out[0].year * 10000 + out[0].month * 100 + out[0].day,
                  c.date ? c.date : r.year * 10000 + r.month * 100 + r.day);
        EXPECT_EQ(out[0].hour * 3600 + out[0].minute * 60 + out[0].second, r.hour * 3600 + r.minute * 60 + r.second);
    }
}

TEST(BdNavWords, BchParityOfTheB1IDocument)
{
    // x^14 mod (x^4 + x + 1) = x^3 + 1; x^4 mod it = x + 1; the code is linear.
    EXPECT_EQ(BdNavBch(0x400), 0x9u);
    // Four parity bits follow the 11 information bits, so the lowest information bit stands for
    // x^4 and the highest for x^14.
    EXPECT_EQ(BdNavBch(0x001), 0x3u);
    EXPECT_EQ(BdNavBch(0x000), 0x0u);
    // By linearity this is the sum of the two single-bit cases: 0x9 ^ 0x3 = 0xA.
    EXPECT_EQ(BdNavBch(0x401), 0xAu);
    // Every code word of the rebuilt words is a multiple of the generator.
    BdNavMessage m = Message(Record(6));
    for (const BdNavRow &row : m.rows) {
        // The first word is checked for one code, in its low 15 bits. The others carry two: bits
        // 29 to 19 with parity in 7 to 4, and bits 18 to 8 with parity in 3 to 0.
        for (int k = 0; k < 10; k++) {
            uint32_t w = row[k];
            std::vector<uint32_t> codes;
            if (k == 0)
                codes.push_back((w >> 4 & 0x7FF) << 4 | (w & 0xF));
            else
                codes = {(w >> 19 & 0x7FF) << 4 | (w >> 4 & 0xF), (w >> 8 & 0x7FF) << 4 | (w & 0xF)};
            for (uint32_t c : codes) {
                // Long division by 0x13, which is x^4 + x + 1, from the top bit down; the
                // remainder is left in the low four bits. Information 0x001 with parity 0x3 is
                // 0x13 itself and leaves 0.
                for (int bit = 14; bit >= 4; bit--)
                    if (c >> bit & 1u)
                        c ^= 0x13u << (bit - 4);
                EXPECT_EQ(c, 0u) << k;
            }
        }
    }
}

} // namespace
