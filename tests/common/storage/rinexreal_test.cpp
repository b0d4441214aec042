// The converter on the real board recording against RTKLIB's convbin on the
// same frames: the same epochs, satellites and values.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/rinex_compare.h"
#include "common/storage/storage.h"
#include "support/rinex_convert.h"
#include "support/rinex_frames.h"

namespace {

// The two converters must start from the same bytes: ours takes frames_, split from the recording
// in memory, while convbin takes the file at input_. Point both at the same recording if it is
// ever replaced.
class RinexRealTest : public RinexConvertTest {
protected:
    void SetUp() override
    {
        RinexConvertTest::SetUp();
        input_ = std::string(TESTDATA_DIR) + "/oemv_200911218.gps";
        frames_ = SplitBoardFrames(ReadWholeFile(input_));
        // The exact count ties the tests to this recording and to the way SplitBoardFrames cuts
        // it. A fatal failure in SetUp keeps the test body from running, so a short or badly split
        // input shows up here and not as a long list of differing epochs.
        ASSERT_EQ(frames_.size(), 317u);
    }
    // This overload and Convbin below hide the base class functions of the same names, hence the
    // qualified calls. Version 1 gives RINEX 3.02 and 0 gives 2.10.
    std::string Convert(int version) { return RinexConvertTest::Convert(frames_, version); }
    std::string Convbin(const char *version, const char *obs, const char *nav)
    {
        return RinexConvertTest::Convbin(input_, version, obs, nav);
    }
    // rnx2rtkp's single-point solutions in ECEF: one line per epoch.
    std::vector<std::string> Positions(const std::string &obs, const std::string &nav, const std::string &pos)
    {
        // Mode 0 is single-point positioning and -e asks for X/Y/Z output. The check is an EXPECT
        // because ASSERT macros need a function returning void; after a failed run the caller's
        // check on the number of lines still stops the test.
        EXPECT_EQ(RunToolQuiet({"rnx2rtkp", "-p", "0", "-e", "-o", pos, obs, nav}), 0);
        std::vector<std::string> out;
        for (const std::string &l : RinexLines(ReadWholeFile(pos)))
            if (!l.empty() && l[0] != '%')
                out.push_back(l);
        return out;
    }
    std::string input_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Version and first epoch are compared with convbin's header, the station fields with fixed texts.
// An ASSERT that fails in here only leaves this function, and the calling test goes on.
void CommonHeader(const RinexText &ours, const RinexText &ref, const char *type)
{
    RinexHeaderShape(ours.header);
    EXPECT_EQ(RinexLabel(ours.header, "RINEX VERSION / TYPE").substr(0, 20),
              RinexLabel(ref.header, "RINEX VERSION / TYPE").substr(0, 20));
    // The 60 columns before a label split into 20 for the version, 20 for the file type and 20 for
    // the system, so type must be passed padded to exactly 20 characters.
    EXPECT_EQ(RinexLabel(ours.header, "RINEX VERSION / TYPE").substr(20, 40), std::string(type) + "M (MIXED)           ");
    int a[5], b[5];
    double sa, sb;
    // The time is parsed into numbers so that a difference in padding does not count. Both scans
    // must fill six fields, or the comparisons below would read unset variables.
    std::string fo = RinexLabel(ours.header, "TIME OF FIRST OBS"), fr = RinexLabel(ref.header, "TIME OF FIRST OBS");
    ASSERT_EQ(sscanf(fo.c_str(), "%d %d %d %d %d %lf", &a[0], &a[1], &a[2], &a[3], &a[4], &sa), 6);
    ASSERT_EQ(sscanf(fr.c_str(), "%d %d %d %d %d %lf", &b[0], &b[1], &b[2], &b[3], &b[4], &sb), 6);
    EXPECT_EQ(std::vector<int>(a, a + 5), std::vector<int>(b, b + 5));
    EXPECT_DOUBLE_EQ(sa, sb);
    // Five 6-column integers and a 13-column seconds field take 43 columns; the time system name
    // follows after blanks.
    EXPECT_EQ(RinexTrim(fo.substr(43)), "GPS");
    EXPECT_EQ(RinexLabel(ours.header, "INTERVAL"), "     1.000" + std::string(50, ' '));
    EXPECT_EQ(RinexLabel(ours.header, "MARKER NAME"), "ST01" + std::string(56, ' '));
    EXPECT_EQ(RinexLabel(ours.header, "REC # / TYPE / VERS"),
              "SIM000001           Z36                 55.0                ");
    EXPECT_EQ(RinexLabel(ours.header, "ANT # / TYPE"), std::string(20, ' ') + "HX-CSX601A" + std::string(30, ' '));
    EXPECT_EQ(RinexLabel(ours.header, "ANTENNA: DELTA H/E/N").substr(0, 42), "        1.5000        0.0000        0.0000");
    const double xyz[3] = {-3869295.978, 3436570.113, 3717374.125};
    ExpectApproxPosition(ours.header, xyz, 10);
}

TEST_F(RinexRealTest, Rinex302LikeConvbin)
{
    std::string ours = Convert(1);
    std::string ref = Convbin("3.02", "ref.obs", "ref.nav");
    std::map<char, std::vector<std::string>> ot, rt;
    RinexText o = ParseRinexV3(ours, &ot), r = ParseRinexV3(ref, &rt);
    ASSERT_FALSE(o.epochs.empty());
    CommonHeader(o, r, "O: GNSS OBS DATA    ");
    EXPECT_EQ(RinexLabel(o.header, "RINEX VERSION / TYPE").substr(0, 20), "     3.02           ");
    std::vector<std::string> sys;
    // Each system has its own line with this label, so the lines are gathered in file order, and
    // the comparison below also fixes the order G, R, C, E.
    for (const std::string &l : o.header)
        if (RinexCut(l, 60, 19) == "SYS / # / OBS TYPES")
            sys.push_back(l.substr(0, 60));
    // The counts are four types (code, phase, signal strength, Doppler) per signal: three signals
    // make 12, the two of R make 8.
    EXPECT_EQ(sys, (std::vector<std::string>{
                       "G   12 C1C L1C S1C D1C C2P L2P S2P D2P C5I L5I S5I D5I      ",
                       "R    8 C1C L1C S1C D1C C2C L2C S2C D2C                      ",
                       "C   12 C2I L2I S2I D2I C7I L7I S7I D7I C6I L6I S6I D6I      ",
                       "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X      "}));
    CompareRinexObs(o, r, true);
}

TEST_F(RinexRealTest, Rinex210LikeConvbin)
{
    std::string ours = Convert(0);
    std::string ref = Convbin("2.10", "ref.10o", "ref.10n");
    std::vector<std::string> ot, rt;
    RinexText o = ParseRinexV2(ours, &ot), r = ParseRinexV2(ref, &rt);
    ASSERT_FALSE(o.epochs.empty());
    CommonHeader(o, r, "OBSERVATION DATA    ");
    EXPECT_EQ(RinexLabel(o.header, "RINEX VERSION / TYPE").substr(0, 20), "     2.10           ");
    // Version 2.10 has one type list shared by the systems: a 6-column count, then 6 columns for
    // each type, so eight types fill 54 of the 60 columns.
    EXPECT_EQ(RinexLabel(o.header, "# / TYPES OF OBSERV"),
              "     8    C1    L1    S1    D1    L2    S2    D2    P2      ");
    // Only the program name is filled in. The run-by and date columns stay blank, so the header
    // does not change with the day of the run.
    EXPECT_EQ(RinexLabel(o.header, "PGM / RUN BY / DATE"), "KESTGEO" + std::string(53, ' '));
    CompareRinexObs(o, r, false);
}

// rnx2rtkp reads our files as it reads convbin's: the same epochs, the
// same satellites in each solution and positions within a millimetre. GPS
// navigation on both sides (convbin's 2.10 file), as rnx2rtkp would take
// GLONASS from a mixed one.
TEST_F(RinexRealTest, Rnx2rtkpSolvesOursLikeConvbins)
{
    // Only the files these calls leave in the convbin directory are needed. Both runs come before
    // the loop because ref.10n serves both cases.
    Convbin("2.10", "ref.10o", "ref.10n");
    Convbin("3.02", "ref.obs", "ref.nav");
    std::string dir = root_ + "/convbin";
    struct Case {
        int iversion;
        const char *ref_obs;
    } cases[] = {{1, "ref.obs"}, {0, "ref.10o"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref_obs);
        // The version number in the names keeps the two passes apart: ours1.obs and ours0.obs.
        std::string tag = std::to_string(c.iversion);
        WriteFile(("/ours" + tag + ".obs").c_str(), Convert(c.iversion));
        // The navigation text is read from the global RecUsr after the Convert call above, so the
        // two lines must keep this order.
        WriteFile(("/ours" + tag + ".nav").c_str(), RinexStreamText(&RecUsr.gps));
        std::vector<std::string> ours = Positions(Real(("/ours" + tag + ".obs").c_str()), Real(("/ours" + tag + ".nav").c_str()),
                                                  Real(("/ours" + tag + ".pos").c_str()));
        std::vector<std::string> ref =
            Positions(dir + "/" + c.ref_obs, dir + "/ref.10n", dir + "/ref" + tag + ".pos");
        ASSERT_EQ(ours.size(), ref.size());
        // Two empty solution files would also be equal in length, so a minimum number of epochs is
        // asked for as well.
        ASSERT_GT(ours.size(), 40u);
        for (size_t k = 0; k < ours.size(); k++) {
            int wo, wr, qo, qr, no, nr;
            double to, tr, xo[3], xr[3];
            // The fields are week, time of week, X, Y, Z, quality and number of satellites;
            // quality is scanned to reach the satellite count behind it.
            ASSERT_EQ(sscanf(ours[k].c_str(), "%d %lf %lf %lf %lf %d %d", &wo, &to, &xo[0], &xo[1], &xo[2], &qo, &no), 7);
            ASSERT_EQ(sscanf(ref[k].c_str(), "%d %lf %lf %lf %lf %d %d", &wr, &tr, &xr[0], &xr[1], &xr[2], &qr, &nr), 7);
            EXPECT_EQ(wo, wr);
            EXPECT_EQ(to, tr);
            EXPECT_EQ(no, nr) << ours[k];
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(xo[i], xr[i], 0.001) << ours[k] << "\n" << ref[k];
        }
    }
}

} // namespace
