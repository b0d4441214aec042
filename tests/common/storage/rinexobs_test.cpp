/*
 * Builds range frames from lists of channels and follows them to RINEX observation text. Some
 * tests stop at DecodeNovatelRange and look at the epoch it fills; others go through
 * Storage_bProcessTLBData, which also applies the week rules and the system switches, and then
 * read the text of RecUsr.obs. Number formatting, wavelengths and coordinates are checked on plain
 * function calls. RecUsr and the shared memory switches are global, so a test that restarts calls
 * RecordReset first and then sets the version again, before it feeds the next frame.
 */
#include "common/storage/rinexobs.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "analysis/oemanalysis/binarylog.h"
#include "support/product_id.h"
#include "tools/crc/crc.h"
#include "support/rinex_frames.h"
#include "support/test_root.h"

namespace {

// A test starts with all four systems on, version 3.02 and no header pending, so the text holds
// epochs alone unless a test asks for a header.
class ObsTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        RecordReset();
        Switches(1, 1, 1, 1);
        Version(1);
    }
    void TearDown() override
    {
        RecordReset();
        TestRoot::TearDown();
    }
    static void Switches(uint8_t gps, uint8_t glo, uint8_t gal, uint8_t bds)
    {
        SetReceiverConfigParaToSharedMemory(ENTRY_GPS_ENABLE, &gps);
        SetReceiverConfigParaToSharedMemory(ENTRY_GLO_ENABLE, &glo);
        SetReceiverConfigParaToSharedMemory(ENTRY_GAL_ENABLE, &gal);
        SetReceiverConfigParaToSharedMemory(ENTRY_BD2_ENABLE, &bds);
    }
    static void Version(int v, int header_pending = 0)
    {
        // Version, interval and header flag belong to the recording, so this is called again after
        // each RecordReset that is followed by new frames.
        RecUsr.RinexFileHead.iVersion = v;
        RecUsr.RinexFileHead.dInterval = 1.0;
        RecUsr.RinexFileHead.bObsfirst = header_pending;
    }
    static int Feed(const std::vector<uint8_t> &frame)
    {
        // The dispatcher takes a writable buffer, so it gets a copy and the caller's frame can be
        // fed again unchanged.
        std::vector<uint8_t> f = frame;
        return Storage_bProcessTLBData(f.data(), &RecUsr);
    }
    static std::string Text() { return RinexStreamText(&RecUsr.obs); }
    static std::vector<std::string> Lines() { return RinexLines(Text()); }
    // The epoch lines ("> ..." in 3.02) of the text so far.
    static std::vector<std::string> EpochLines()
    {
        std::vector<std::string> out;
        for (const std::string &l : Lines())
            if (!l.empty() && l[0] == '>')
                out.push_back(l);
        return out;
    }
};

RangeChannel Gps(int prn, double psr, int signal = 0, int lock = 100, int cno = 45)
{
    RangeChannel c;
    c.sys = 0;
    c.prn = prn;
    c.signal = signal;
    c.psr = psr;
    c.lock = lock;
    c.cno = cno;
    return c;
}

// ---- decoding -------------------------------------------------------------

TEST_F(ObsTest, ChannelsUnpackIntoSlotsAndBands)
{
    // Eleven channels give six satellites: 5, 7 and 9 once each, then one GLONASS, one Galileo and
    // one BeiDou. The SBAS channel is dropped.
    RangeChannel l1 = Gps(5, 21000000.5, 0, 37, 45);
    l1.dop = -1234.5;
    RangeChannel p2 = Gps(5, 21000003.25, 5, 20, 30);
    RangeChannel l2c = Gps(5, 21000004.0, 17, 21, 31); // later record of band 2 wins
    RangeChannel unknown = Gps(7, 22000000.0, 3);      // unknown signal: no slot
    RangeChannel l1_7 = Gps(7, 22000000.0, 0);          // same satellite, kept once
    RangeChannel idle = Gps(9, 23000000.0);
    idle.state = 2; // not tracking: the slot claimed for it is given back
    RangeChannel idle2 = Gps(9, 23000000.0);
    RangeChannel glo = {1, 39, 1, 4, 20000000.0, 0, 0, 12, 40}; // slot 2, k = -4, band 2
    RangeChannel sbas = {2, 120, 0, 4, 38000000.0, 0, 0, 5, 40};
    RangeChannel gal = {3, 11, 1, 4, 24000000.0, 0, 0, 5, 40};
    RangeChannel bds = {4, 146, 2, 4, 25000000.0, 0, 0, 5, 40};
    std::vector<uint8_t> f = RangeFrame(1562, 515220000, {l1, p2, l2c, unknown, l1_7, idle, idle2, glo, sbas, gal, bds});
    VessEpoch e;
    short ret = 0;
    ASSERT_EQ(DecodeNovatelRange(f.data(), (unsigned short)f.size(), &e, &ret), 1);
    EXPECT_EQ(e.wWeek, 1562);
    EXPECT_DOUBLE_EQ(e.t, 515220.0);
    ASSERT_EQ(e.n, 6);
    // The list keeps the order of arrival. Galileo 11 is stored as 70 + 11 = 81, while GLONASS 39
    // and BeiDou 146 keep the number of the frame.
    EXPECT_EQ(std::vector<int>(e.pbID, e.pbID + 6), (std::vector<int>{5, 7, 9, 39, 81, 146}));
    EXPECT_DOUBLE_EQ(e.pdR1[0], 21000000.5);
    EXPECT_DOUBLE_EQ(e.pdDoppler1[0], -1234.5);
    EXPECT_EQ(e.pdwSlip1[0], 37u);
    EXPECT_EQ(e.pbSN1[0], 45);
    EXPECT_DOUBLE_EQ(e.pdP2[0], 21000004.0);
    EXPECT_EQ(e.pbSN2[0], 31);
    // No ADR was set on these channels, and the phase is then the pseudorange divided by the
    // wavelength, in cycles.
    EXPECT_NEAR(e.pdL1[0], 21000000.5 / (299792458.0 / 1575.42e6), 0.01);
    EXPECT_DOUBLE_EQ(e.pdP2[3], 20000000.0);
    EXPECT_DOUBLE_EQ(e.pdR1[3], 0);
    EXPECT_NEAR(e.pdL2[3], 20000000.0 / (299792458.0 / (1246e6 - 4 * 0.4375e6)), 0.01);
    EXPECT_DOUBLE_EQ(e.pdR1[4], 24000000.0);
    EXPECT_DOUBLE_EQ(e.pdR5[5], 25000000.0);
}

TEST(ObsWavelengthTest, GlonassNumbersAndSystemBands)
{
    const double c = 299792458.0;
    // The arguments are the stored satellite number and the band counted from 0. 39 is GLONASS
    // slot 39 - 37 = 2 with k = -4, giving 1244.25 MHz in the second band; 38 is slot 1 with k =
    // 1, giving 1602.5625 MHz in the first.
    EXPECT_DOUBLE_EQ(ObsWavelength(39, 1), c / (1246e6 - 4 * 0.4375e6));
    EXPECT_DOUBLE_EQ(ObsWavelength(38, 0), c / (1602e6 + 0.5625e6));
    EXPECT_DOUBLE_EQ(ObsWavelength(63, 0), c / 1602e6); // no number: k = 0
    EXPECT_DOUBLE_EQ(ObsWavelength(36, 2), c / 1176.45e6);
    EXPECT_DOUBLE_EQ(ObsWavelength(140, 0), c / 1561.098e6);
    // GLONASS has no third band here. The result is 0, which must not be used as a divisor.
    EXPECT_DOUBLE_EQ(ObsWavelength(45, 2), 0);
}

// Phases whose ADR differs by whole rollovers come out the same.
TEST(ObsRolloverTest, AdrRolloverRepaired)
{
    const double lambda = 299792458.0 / 1575.42e6;
    double phase[3];
    for (int k = 0; k < 3; k++) {
        RangeChannel c = Gps(3, 20000000.0);
        // 8388608 is 2^23 cycles, one rollover, and k - 1 shifts the ADR by -1, 0 and +1 of them.
        // The pseudorange is only about 1000 cycles off, close enough to tell which one applies.
        // The ADR has the opposite sign of the phase.
        c.adr = -20000000.0 / lambda + 1000.25 + (k - 1) * 8388608.0;
        c.adr_set = 1;
        std::vector<uint8_t> f = RangeFrame(1562, 1000, {c});
        VessEpoch e;
        short ret;
        // Decoding works with 0 as the length argument; the length in the frame's own header is
        // what the count is held against.
        ASSERT_EQ(DecodeNovatelRange(f.data(), 0, &e, &ret), 1);
        phase[k] = e.pdL1[0];
    }
    EXPECT_DOUBLE_EQ(phase[0], phase[1]);
    EXPECT_DOUBLE_EQ(phase[2], phase[1]);
    EXPECT_NEAR(phase[1], 20000000.0 / lambda - 1000.25, 0.01);
}

// The record count must fit the message's own length.
TEST(ObsFrameTest, RefusedFrames)
{
    std::vector<uint8_t> f = RangeFrame(1562, 1000, {Gps(3, 2e7), Gps(4, 2e7)});
    VessEpoch e;
    short ret;
    ASSERT_EQ(DecodeNovatelRange(f.data(), 0, &e, &ret), 1);
    EXPECT_EQ(e.n, 2);
    std::vector<uint8_t> shortlen = f;
    // Two records need 4 + 2 * 24 = 52 bytes, and the header now claims 28.
    shortlen[8] = 4 + 24; // claims one record less than the count
    EXPECT_EQ(DecodeNovatelRange(shortlen.data(), 0, &e, &ret), 0);
    // e still held the two satellites of the good decode, so a refusal has to clear the count.
    EXPECT_EQ(e.n, 0);
    std::vector<uint8_t> neg = f;
    // The count follows the 28-byte header, low byte first, so the top bit of its last byte makes
    // it negative.
    neg[28 + 3] = 0x80;
    EXPECT_EQ(DecodeNovatelRange(neg.data(), 0, &e, &ret), 0);
    std::vector<uint8_t> late = RangeFrame(1562, 604800001, {Gps(3, 2e7)});
    EXPECT_EQ(DecodeNovatelRange(late.data(), 0, &e, &ret), 0);
}

// ---- epochs through the dispatcher ------------------------------------------

TEST_F(ObsTest, DispatcherRefusesAndIgnores)
{
    // Refused frames return 0 and ignored ones 1, and neither kind writes text. The good frame is
    // fed last to show that the others left nothing behind that blocks it.
    std::vector<uint8_t> f = RangeFrame(1562, 515220000, {Gps(3, 2e7)});
    std::vector<uint8_t> bad = f;
    bad[1] = 0x45;
    EXPECT_EQ(Feed(bad), 0);
    std::vector<uint8_t> big = f;
    big[8] = 8093 & 0xFF;
    big[9] = 8093 >> 8;
    EXPECT_EQ(Feed(big), 0);
    std::vector<uint8_t> log71 = f;
    log71[4] = 71;
    EXPECT_EQ(Feed(log71), 1);
    std::vector<uint8_t> unknown_time = f;
    // Byte 13 is the time status of the header and 20 its unknown value. An epoch without a known
    // time is not written.
    unknown_time[13] = 20;
    EXPECT_EQ(Feed(unknown_time), 1);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Feed(f), 1);
    EXPECT_EQ(EpochLines().size(), 1u);
    // The observation frame moved nothing into the navigation streams.
    EXPECT_EQ(RinexStreamText(&RecUsr.gps), "");
    EXPECT_EQ(RinexStreamText(&RecUsr.glo), "");
}

// The week rules of the hand-off, one session per row.
struct WeekCase {
    const char *name;
    int first_week;
    std::vector<std::pair<int, uint32_t>> frames; // week, ms
    std::vector<std::string> epochs;              // time tags written
};

class ObsWeekTest : public ObsTest, public ::testing::WithParamInterface<WeekCase> {};

TEST_P(ObsWeekTest, Epochs)
{
    const WeekCase &c = GetParam();
    // Stands for a session that began in this week; 0 means that no week has been recorded yet.
    RecUsr.Orbit.m_iFirstWeek = c.first_week;
    for (const auto &fr : c.frames)
        Feed(RangeFrame((uint16_t)fr.first, fr.second, {Gps(3, 2e7)}));
    std::vector<std::string> tags;
    for (const std::string &l : EpochLines())
        tags.push_back(l.substr(2, 27));
    EXPECT_EQ(tags, c.epochs);
}

// 515220 s is 5 days and 83220 s, so Plain gives Friday 23:07:00. In RolloverInsideSession the
// seconds fall from 604799 to 1 while the week stays 1562, and the epoch is taken as week 1563.
// FirstWeekCorrection and EndOfWeekLabelledNext go the other way: 600000 s labelled 1563 is put
// back into 1562, which is 19 December 22:40. Epochs early in week 1563 stay where they are. Weeks
// 0 and 1024, and a time of one whole week, give no epoch.
INSTANTIATE_TEST_SUITE_P(
    Weeks, ObsWeekTest,
    ::testing::Values(
        WeekCase{"Plain", 0, {{1562, 515220000}}, {"2009 12 18 23  7  0.0000000"}},
        WeekCase{"RolloverInsideSession",
                 0,
                 {{1562, 604799000}, {1562, 1000}, {1563, 2000}},
                 {"2009 12 19 23 59 59.0000000", "2009 12 20  0  0  1.0000000", "2009 12 20  0  0  2.0000000"}},
        WeekCase{"FirstWeekCorrection", 1562, {{1563, 600000000}}, {"2009 12 19 22 40  0.0000000"}},
        WeekCase{"FirstWeekNoCorrectionEarly", 1562, {{1563, 1000}}, {"2009 12 20  0  0  1.0000000"}},
        WeekCase{"EndOfWeekLabelledNext",
                 0,
                 {{1562, 604799000}, {1563, 604799990}},
                 {"2009 12 19 23 59 59.0000000", "2009 12 19 23 59 59.9900000"}},
        WeekCase{"WholeWeekNoEpoch", 0, {{1562, 604800000}}, {}},
        WeekCase{"FirstEpochOfWeek",
                 0,
                 {{1562, 604799000}, {1563, 0}},
                 {"2009 12 19 23 59 59.0000000", "2009 12 20  0  0  0.0000000"}},
        WeekCase{"WeekZeroAnd1024", 0, {{0, 1000}, {1024, 1000}}, {}},
        WeekCase{"WeekStart", 0, {{1562, 1000}}, {"2009 12 13  0  0  1.0000000"}}),
    [](const ::testing::TestParamInfo<WeekCase> &i) { return std::string(i.param.name); });

// Time snapping and the end of the week in the epoch writer.
TEST_F(ObsTest, EpochTimeSnapsAndWrapsTheWeek)
{
    // 12.3400004 would show its last digit in seven decimals, so the zeros expected here prove
    // that the time is snapped before it is printed. 12.345 is kept, so the step is finer than 10
    // ms. 604799.99999996 s becomes a full week and has to carry into 20 December instead of
    // printing 60 seconds.
    struct {
        int week;
        double t;
        const char *line;
    } rows[] = {
        {1562, 35.99999996, "> 2009 12 13  0  0 36.0000000  0  1"},
        {1562, 604799.99999996, "> 2009 12 20  0  0  0.0000000  0  1"},
        {1562, 12.3400004, "> 2009 12 13  0  0 12.3400000  0  1"},
        {1562, 12.3450000, "> 2009 12 13  0  0 12.3450000  0  1"},
    };
    for (const auto &r : rows) {
        RecordReset();
        Version(1);
        ServerEpoch e;
        memset(&e, 0, sizeof(e));
        e.m_wWeek = (int16_t)r.week;
        e.m_t = r.t;
        e.m_wSat = 1;
        e.m_pbID[0] = 3;
        e.m_pdR1[0] = 2e7;
        short ret = 0;
        WriteBufferInRinexFormatV3(&RecUsr.ObsFile, &RecUsr.obs.TmpBuf, &e, NULL, 0, &ret);
        std::string text((const char *)RecUsr.obs.TmpBuf.Buffer, RecUsr.obs.TmpBuf.WriteIndex);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), r.line) << r.t;
        EXPECT_EQ(ret, 1);
    }
}

TEST_F(ObsTest, SatelliteWithoutBandOneCodeAndHundredSatellites)
{
    // Satellite 3 has band 2 only and is left out of the epoch, and the count of 1 must agree with
    // that.
    Feed(RangeFrame(1562, 1000, {Gps(3, 2e7, 5), Gps(4, 2e7)}));
    ASSERT_EQ(EpochLines().size(), 1u);
    // From column 29 on come the epoch flag and the satellite count, three columns each.
    EXPECT_EQ(EpochLines()[0].substr(29), "  0  1");
    EXPECT_EQ(Text().find("G03"), std::string::npos);

    // 37 + 24 + 36 + 4 makes 101 satellites, one more than an epoch can take. The 100 that remain
    // are still too many for the writer, which gives no epoch at all; 99 is the largest count
    // written.
    std::vector<RangeChannel> all;
    for (int p = 1; p <= 37; p++)
        all.push_back(Gps(p, 2e7));
    for (int s = 38; s <= 61; s++)
        all.push_back({1, s, 0, 4, 2e7, 0, 0, 5, 40});
    for (int p = 1; p <= 36; p++)
        all.push_back({3, p, 1, 4, 2e7, 0, 0, 5, 40});
    for (int p = 141; p <= 144; p++)
        all.push_back({4, p, 0, 4, 2e7, 0, 0, 5, 40}); // the 101st is skipped
    Feed(RangeFrame(1562, 2000, all));
    EXPECT_EQ(EpochLines().size(), 1u); // 100 satellites: no epoch
    all.resize(99);
    Feed(RangeFrame(1562, 3000, all));
    ASSERT_EQ(EpochLines().size(), 2u);
    EXPECT_EQ(EpochLines()[1].substr(29), "  0 99");
}

// Each switch lists only its system, in the epochs and in the header.
TEST_F(ObsTest, SystemSwitches)
{
    const char *sys_lines[4] = {"G   12 C1C", "R    8 C1C", "E   12 C1X", "C   12 C2I"};
    // In the text the numbers are those of each system: GLONASS 39 is R02 and BeiDou 146 is C06.
    // The number in the header lines above is the count of observation codes.
    const char *codes[4] = {"G03", "R02", "E11", "C06"};
    for (int on = 0; on < 4; on++) {
        RecordReset();
        Version(1, 1);
        Switches(on == 0, on == 1, on == 2, on == 3);
        Feed(RangeFrame(1562, 1000,
                        {Gps(3, 2e7), {1, 39, 0, 4, 2e7, 0, 0, 5, 40}, {3, 11, 1, 4, 2e7, 0, 0, 5, 40},
                         {4, 146, 0, 4, 2e7, 0, 0, 5, 40}}));
        std::string text = Text();
        for (int s = 0; s < 4; s++) {
            EXPECT_EQ(text.find(codes[s]) != std::string::npos, s == on) << on << " " << codes[s];
            EXPECT_EQ(text.find(sys_lines[s]) != std::string::npos, s == on) << on << " " << sys_lines[s];
        }
        ASSERT_EQ(EpochLines().size(), 1u);
        EXPECT_EQ(EpochLines()[0].substr(29), "  0  1");
        // Values in header order: a GLONASS line has 8 fields, the others 12.
        for (const std::string &l : Lines()) {
            if (l.compare(0, 3, codes[on]) == 0) {
                // Three columns of satellite name and 16 per value: 3 + 128 = 131 for GLONASS, 3 +
                // 192 = 195 for the others.
                EXPECT_EQ(l.size(), on == 1 ? 3u + 8 * 16 : 3u + 12 * 16) << l;
            }
        }
    }
}

// A 2.10 epoch of 13 satellites continues its list on a second line.
TEST_F(ObsTest, Rinex210ContinuationLine)
{
    Version(0);
    std::vector<RangeChannel> sats;
    for (int p = 1; p <= 13; p++)
        sats.push_back(Gps(p, 2e7 + p));
    Feed(RangeFrame(1562, 1000, sats));
    std::vector<std::string> l = Lines();
    // Two epoch lines, then two lines for each of the 13 satellites.
    ASSERT_GE(l.size(), 2u + 26);
    EXPECT_EQ(l[0], " 09 12 13  0  0  1.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12            ");
    // 32 blanks put the name under the first satellite of the line above.
    EXPECT_EQ(l[1], std::string(32, ' ') + "G13" + std::string(45, ' '));
    EXPECT_EQ(l[2].size(), 80u);
    EXPECT_EQ(l[2].substr(0, 16), "  20000001.000  ");

    // 12 GPS and a Galileo satellite whose switch is off: one line.
    RecordReset();
    Version(0);
    Switches(1, 1, 0, 1);
    // E11 takes the place of G13, so the frame has 13 satellites and the epoch lists 12. The line
    // break has to follow the listed count: with 13, an empty second line would come before the
    // data.
    sats.pop_back();
    sats.push_back({3, 11, 1, 4, 2e7, 0, 0, 5, 40});
    Feed(RangeFrame(1562, 1000, sats));
    l = Lines();
    EXPECT_EQ(l[0], " 09 12 13  0  0  1.0000000  0 12G01G02G03G04G05G06G07G08G09G10G11G12            ");
    EXPECT_EQ(l[1].substr(0, 16), "  20000001.000  ");
    EXPECT_EQ(Text().find("E11"), std::string::npos);
}

TEST(ObsFlagsTest, StrengthAndFields)
{
    EXPECT_EQ(cSingleStrength(45), '8');
    EXPECT_EQ(cSingleStrength(47), '9');
    EXPECT_EQ(cSingleStrength(15), ' ');
    EXPECT_EQ(cSingleStrength(25), '1');
    EXPECT_EQ(cSingleStrength(26), '2');
    EXPECT_EQ(cSingleStrength(72), ' ');
    char f[100];
    // A value of zero stands for no observation, and its flags are blanked with it.
    PrintStringInRinexFormat_LDLS(f, 0.0, '4', '8');
    EXPECT_EQ(std::string(f), std::string(16, ' '));
    PrintStringInRinexFormat_LDLS(f, 123.4564, '5', '9');
    EXPECT_EQ(std::string(f), "       123.45659");
    PrintStringInRinexFormat_LD(f, -1.5);
    EXPECT_EQ(std::string(f), "        -1.500  ");
}

// The fields are written without printf's slow path but must read as it
// prints them: ties, signs, widths past the field, and many real-sized values.
TEST(ObsFlagsTest, FieldsMatchPrintf)
{
    std::vector<double> values = {0.0005,  0.0015,    0.0025,  1.0005,   -0.0005, -0.0004,     2.5e-4,
                                  1e-21,   -1e-21,    0.001,   999.9995, 123456789.1235, -98765432.0005,
                                  9.99e10, 1.0e11,    -1.0e10, 1.0e13,   5e15,    1.23456789e-3, 20000001.0};
    // The seed is fixed, so a failing value comes back on the next run.
    uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 200000; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // seed % 13 gives 0 to 12, so the scale runs from 1e-3 to 1e9, and v lies between -scale
        // and scale.
        double scale = std::pow(10.0, (double)(seed % 13) - 3);
        double v = ((double)(seed >> 11) / (double)(1ull << 53) - 0.5) * 2 * scale;
        if (i % 7 == 0)
            v = std::round(v * 1000) / 1000 + 0.0005; // near a tie
        values.push_back(v);
    }
    for (double v : values) {
        char got[100], want[100];
        PrintStringInRinexFormat_LDLS(got, v, '1', '7');
        // Below 1e-20 the field is blank, flags included. In the other format the 17 is the two
        // flag characters, not a width.
        if (std::fabs(v) < 1e-20)
            snprintf(want, sizeof(want), "%16s", "");
        else
            snprintf(want, sizeof(want), "%14.3lf17", v);
        ASSERT_STREQ(got, want) << v;
    }
}

// Loss of lock: set at a reacquisition and at a new arc, not in the epochs
// that follow; bit 2 always.
TEST_F(ObsTest, SlipFlagFollowsLockTime)
{
    Version(1);
    // Returns the loss-of-lock character of the phase: 3 columns of name, 16 of the code field and
    // 14 of digits come before it. '5' is bit 2 plus bit 0, '4' is bit 2 alone. G05 is in each
    // frame, so there is an epoch before and after even when the other satellite changes.
    auto lli = [&](int lock, uint32_t ms, int prn = 3) {
        Feed(RangeFrame(1562, ms, {Gps(5, 2.1e7, 0, 50), Gps(prn, 2e7, 0, lock)}));
        for (const std::string &l : Lines())
            if (l.compare(0, 3, prn == 3 ? "G03" : "G04") == 0 && l.size() > 3 + 32)
                return l[3 + 16 + 14];
        return '?';
    };
    // A new arc, then 1 s steps.
    EXPECT_EQ(lli(30, 1000), '5');
    // The lookup returns the first match in the text, so the text read so far is dropped.
    // RecordReset would not do, because the flag depends on the lock time of the epoch before.
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(31, 2000), '4');
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(0, 3000), '5'); // reacquired under 1 s ago
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(1, 4000), '4');
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(2, 5000), '4');
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(2, 6000), '5'); // the lock time did not grow
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(8, 12000), '4'); // 6 s gap, lock grew 6 s
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(9, 13000, 4), '5'); // another satellite: a new arc
    RecUsr.obs.Half[RecUsr.obs.cur].w_index = 0;
    EXPECT_EQ(lli(9, 14000), '5'); // G03 missed the epoch before
}

// ---- header ------------------------------------------------------------------

void BestPos(uint32_t sol_stat, double lat, double lon, double hgt, float undulation)
{
    // Builds a whole BESTPOS message of header, body and CRC. The CRC covers the first two, so it
    // is computed once both are in place. The length is put into one byte, so the body has to stay
    // below 256 bytes.
    BestInfoHeader pos;
    memset(&pos, 0, sizeof(pos));
    pos.sol_stat = sol_stat;
    pos.lat = lat;
    pos.lon = lon;
    pos.hgt = hgt;
    pos.undolation = undulation;
    BinaryMsg m;
    memset(&m, 0, sizeof(m));
    m.msg[0] = 0xAA;
    m.msg[1] = 0x44;
    m.msg[2] = 0x12;
    m.msg[3] = 28;
    m.msg[4] = LOG_ID_BESTPOS;
    m.msg[8] = sizeof(pos);
    memcpy(m.msg + 28, &pos, sizeof(pos));
    m.header.h_len = 28;
    m.header.msg_id = LOG_ID_BESTPOS;
    m.header.msg_len = sizeof(pos);
    m.header.t_len = 28 + sizeof(pos) + 4;
    m.header.available = 1;
    uint32_t crc = CalCRC(m.msg, 28 + sizeof(pos));
    memcpy(m.msg + 28 + sizeof(pos), &crc, 4);
    ASSERT_EQ(DecodeBestPosBMessageInfo(&m), 0);
}

// A line must be 80 columns long to match, so a label in a line of the wrong length is not found
// and gives "?".
std::string HeaderValue(const std::vector<std::string> &lines, const char *label)
{
    for (const std::string &l : lines)
        if (l.size() == 80 && l.compare(60, strlen(label), label) == 0)
            return l.substr(0, 60);
    return "?";
}

// Values are cut to their fields; the position is the last solved BESTPOS
// with its ellipsoidal height.
TEST_F(ObsTest, HeaderLinesKeepTheirColumns)
{
    IdentifyProduct("TM5Q01"); // BeiDou only
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    memset(cfg.StationName, 'S', 63);
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    memset(RecUsr.RinexFileHead.HeaderInfo.ObserverName, 'O', 20);
    memset(RecUsr.RinexFileHead.HeaderInfo.AgencyName, 'A', 40);
    // This position is kept across the RecordReset calls in the loop; BinaryLogReset further down
    // is what clears it. The height expected later is 100 + 10 = 110.
    BestPos(0, 45.0, 10.0, 100.0, 10.0f);
    BestPos(1, 0.0, 0.0, -6378053.7, 0.0f); // no solution: not taken
    for (int v = 0; v < 2; v++) {
        RecordReset();
        Version(v, 1);
        memset(RecUsr.RinexFileHead.HeaderInfo.ObserverName, 'O', 20);
        memset(RecUsr.RinexFileHead.HeaderInfo.AgencyName, 'A', 40);
        Feed(RangeFrame(1562, 1000, {Gps(3, 2e7)}));
        Feed(RangeFrame(1562, 2000, {Gps(3, 2e7)})); // one header per file
        std::vector<std::string> lines = Lines();
        size_t end = 0;
        while (end < lines.size() && lines[end].find("END OF HEADER") == std::string::npos)
            end++;
        ASSERT_LT(end, lines.size());
        std::vector<std::string> head(lines.begin(), lines.begin() + end + 1);
        for (const std::string &l : head)
            EXPECT_EQ(l.size(), 80u) << "[" << l << "]";
        EXPECT_EQ(Text().find("END OF HEADER"), Text().rfind("END OF HEADER"));
        EXPECT_EQ(HeaderValue(head, "MARKER NAME"), std::string(60, 'S'));
        EXPECT_EQ(HeaderValue(head, "OBSERVER / AGENCY"), std::string(20, 'O') + std::string(40, 'A'));
        // The product sets the type to C and the time system to BDS, even though the frame carries
        // a GPS satellite.
        EXPECT_EQ(HeaderValue(head, "RINEX VERSION / TYPE").substr(40), "C                   ");
        EXPECT_NE(HeaderValue(head, "TIME OF FIRST OBS").find("BDS"), std::string::npos);
        EXPECT_EQ(HeaderValue(head, "PGM / RUN BY / DATE").find("KESTGEO"), v == 0 ? 0u : 20u);
        double x, y, z;
        ASSERT_EQ(sscanf(HeaderValue(head, "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &x, &y, &z), 3);
        double ex, ey, ez;
        get_WGS84_pos(45.0, 10.0, 110.0, &ex, &ey, &ez);
        EXPECT_NEAR(x, ex, 1e-3);
        EXPECT_NEAR(y, ey, 1e-3);
        EXPECT_NEAR(z, ez, 1e-3);
    }
    // A station name that fits is padded; no solution at all writes zeros.
    BinaryLogReset();
    snprintf(cfg.StationName, sizeof(cfg.StationName), "BASE1");
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    RecordReset();
    Version(0, 1);
    Feed(RangeFrame(1562, 1000, {Gps(3, 2e7)}));
    EXPECT_EQ(HeaderValue(Lines(), "MARKER NAME"), "BASE1" + std::string(55, ' '));
    EXPECT_EQ(HeaderValue(Lines(), "APPROX POSITION XYZ"), "        0.0000        0.0000        0.0000" + std::string(18, ' '));
}

TEST(ObsEcefTest, Wgs84)
{
    double x, y, z;
    // Latitude and longitude are in degrees. On the equator the result is the semi-major axis of
    // the ellipsoid, at the pole the semi-minor one.
    get_WGS84_pos(0, 0, 0, &x, &y, &z);
    EXPECT_DOUBLE_EQ(x, 6378137.0);
    EXPECT_NEAR(y, 0, 1e-9);
    EXPECT_NEAR(z, 0, 1e-9);
    get_WGS84_pos(90, 0, 0, &x, &y, &z);
    EXPECT_NEAR(z, 6356752.3142, 1e-3);
}

} // namespace
