// BeiDou MSM7 cells of the real reference-station recording against
// RTKLIB's decoding of the same file, and the range log made of them read
// back by the receiver's range decoder.
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/storage/rinexobs.h"
#include "simlib/bd_obs.h"
#include "support/bd_stream.h"
#include "support/rinex_compare.h"
#include "support/test_root.h"

namespace {

const char *const kBandCode[3] = {"1I", "7I", "6I"}; // convbin's names of B1, B2, B3

// Epoch tag as the RINEX parsers write it.
std::string TagOf(uint64_t gps_ms)
{
    time_t t = (time_t)(gps_ms / 1000) + 315964800; // calendar of GPS time
    struct tm c;
    gmtime_r(&t, &c);
    char b[64];
    snprintf(b, sizeof(b), "%02d %02d %02d %02d %02d %010.7f", c.tm_year % 100, c.tm_mon + 1, c.tm_mday, c.tm_hour,
             c.tm_min, (double)c.tm_sec + (double)(gps_ms % 1000) / 1000.0);
    return b;
}

double Value(const RinexSatObs &s, const std::string &type)
{
    auto it = s.find(type);
    return it == s.end() ? NAN : atof(it->second.value.c_str());
}

class BdObsTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        obs_ = GmsdBeiDou();
        ASSERT_EQ(obs_.epochs.size(), 257u);
    }
    BdObs obs_;
};

// Every cell as convbin decodes the MSM7: range, phase, B1 Doppler and C/No
// to the printed digit, the same satellites and signals in every epoch.
// The station sends the fine rate with B1 only (convbin has no B2/B3
// Doppler); those bands' Doppler is the satellite's range rate on their
// carriers.
TEST_F(BdObsTest, CellsAreConvbinsDecodingOfTheMsm7)
{
    std::string out = root_ + "/rtcm.obs";
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "rtcm3", "-v", "3.02", "-tr", "2012/10/14", "00:00:00", "-od", "-os", "-o",
                            out, GmsdRtcm3Path()}),
              0);
    std::map<char, std::vector<std::string>> types;
    RinexText ref = ParseRinexV3(ReadWholeFile(out), &types);
    ASSERT_EQ(ref.epochs.size(), obs_.epochs.size());
    int cells = 0;
    for (size_t k = 0; k < ref.epochs.size(); k++) {
        const BdEpoch &e = obs_.epochs[k];
        ASSERT_EQ(TagOf(e.gps_ms), ref.epochs[k].first);
        std::set<std::string> ours, theirs;
        std::map<int, double> b1_rate; // prn -> range rate from B1, m/s
        for (const BdCell &c : e.cells)
            if (c.band == 0)
                b1_rate[c.prn] = -c.doppler * BdWavelength(0);
        for (const BdCell &c : e.cells) {
            char sat[8];
            snprintf(sat, sizeof(sat), "C%02d", c.prn);
            std::string code = kBandCode[c.band], at = ref.epochs[k].first + " " + sat + " " + code;
            ours.insert(std::string(sat) + code);
            auto s = ref.epochs[k].second.find(sat);
            ASSERT_NE(s, ref.epochs[k].second.end()) << at;
            EXPECT_NEAR(c.psr, Value(s->second, "C" + code), 0.0011) << at;
            EXPECT_NEAR(c.phase, Value(s->second, "L" + code), 0.0011) << at;
            EXPECT_NEAR(c.cno, Value(s->second, "S" + code), 0.0011) << at;
            if (c.band == 0)
                EXPECT_NEAR(c.doppler, Value(s->second, "D" + code), 0.0011) << at;
            else
                EXPECT_NEAR(-c.doppler * BdWavelength(c.band), b1_rate[c.prn], 1e-9) << at;
            cells++;
        }
        for (const auto &s : ref.epochs[k].second)
            for (int b = 0; b < 3; b++)
                if (s.second.count(std::string("C") + kBandCode[b]))
                    theirs.insert(s.first + kBandCode[b]);
        EXPECT_EQ(ours, theirs) << ref.epochs[k].first;
    }
    EXPECT_EQ(cells, 8 * 257 * 3 + 12 + 9 + 9);
}

// One epoch's range log through the receiver's decoder: every cell in its
// satellite's slot and band, at the resolution of the compressed fields
// (1/128 m, 1/256 cycle, 1/256 Hz, whole dB-Hz, whole seconds of lock).
// RTKLIB's numbering of the same cells is nothing the receiver converts.
TEST_F(BdObsTest, RangeLogReadsBackThroughTheReceiversDecoder)
{
    const BdEpoch &e = obs_.epochs[100];
    std::string frame = BdRangeLog(e, BD_NUMBERING_BOARD);
    VessEpoch v;
    short ret = 0;
    ASSERT_EQ(DecodeNovatelRange((unsigned char *)&frame[0], (unsigned short)frame.size(), &v, &ret), 1);
    EXPECT_EQ((uint64_t)v.wWeek * 604800000ull + (uint64_t)llround(v.t * 1000), e.gps_ms);
    std::set<int> prns;
    for (const BdCell &c : e.cells) {
        prns.insert(c.prn);
        int slot = -1;
        for (int i = 0; i < v.n; i++)
            if (v.pbID[i] == c.prn + 140)
                slot = i;
        ASSERT_GE(slot, 0) << c.prn;
        double *r[3] = {v.pdR1, v.pdP2, v.pdR5}, *l[3] = {v.pdL1, v.pdL2, v.pdL5};
        double *d[3] = {v.pdDoppler1, v.pdDoppler2, v.pdDoppler5};
        uint8_t *sn[3] = {v.pbSN1, v.pbSN2, v.pbSN5};
        uint32_t *lock[3] = {v.pdwSlip1, v.pdwSlip2, v.pdwSlip5};
        SCOPED_TRACE(std::to_string(c.prn) + " band " + std::to_string(c.band));
        EXPECT_NEAR(r[c.band][slot], c.psr, 1.0 / 256 + 1e-9);
        EXPECT_NEAR(l[c.band][slot], c.phase, 1.0 / 512 + 1e-9);
        EXPECT_NEAR(d[c.band][slot], c.doppler, 1.0 / 512 + 1e-9);
        EXPECT_EQ(sn[c.band][slot], std::min(lround(c.cno), 51L)); // 5 bits above 20 dB-Hz
        EXPECT_EQ(lock[c.band][slot], std::min<uint64_t>(c.lock_ms / 1000, 65535));
    }
    EXPECT_EQ(v.n, (int)prns.size());

    std::string twin = BdRangeLog(e, BD_NUMBERING_RTKLIB);
    ASSERT_EQ(DecodeNovatelRange((unsigned char *)&twin[0], (unsigned short)twin.size(), &v, &ret), 1);
    EXPECT_EQ(v.n, 0);
}

} // namespace
