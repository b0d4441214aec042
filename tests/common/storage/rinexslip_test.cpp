// A cycle slip the board simulator injects into the real recording, through
// the converter and through RTKLIB's convbin: the loss-of-lock flags agree,
// the slip shows at its epoch only, and the phases after it are whole
// cycles off.
#include <stdlib.h>

#include <string>
#include <vector>

#include "simlib/gnss_stream.h"
#include "simlib/util.h"
#include "support/rinex_compare.h"
#include "support/rinex_convert.h"

namespace {

// The option reads system:satellite:epoch with an optional cycle count, and the other fields
// repeat it for the checks. "R:14:30:-5" is R14 at epoch 30 by -5 cycles; "G:22:20" gives no count
// and is expected to slip by 7. Epochs count from 0.
struct SlipCase {
    const char *sat, *option; // RINEX satellite; "--gnss-slip" value
    size_t epoch;
    double cycles;
};
const SlipCase kSlips[] = {{"G22", "G:22:20", 20, 7}, {"R14", "R:14:30:-5", 30, -5}};

struct VersionCase {
    int version;
    const char *convbin, *obs, *nav;
};
// GoogleTest finds this by argument-dependent lookup and prints "3.02" in its messages where it
// would otherwise dump the bytes of the struct.
void PrintTo(const VersionCase &v, std::ostream *os)
{
    *os << v.convbin;
}

class RinexSlipTest : public RinexConvertTest, public ::testing::WithParamInterface<VersionCase> {
protected:
    // The two parsers fill different type tables, one per system or one for the file. The tables
    // are dropped here, as the test looks only at the epochs.
    RinexText Parse(const std::string &text)
    {
        std::map<char, std::vector<std::string>> t3;
        std::vector<std::string> t2;
        return GetParam().version == 1 ? ParseRinexV3(text, &t3) : ParseRinexV2(text, &t2);
    }
};

// Bit 0 of the loss-of-lock digit marks the slip and a blank means no flag: '1' and '3' count, '2'
// and '4' do not.
bool Slip(const RinexObs &o)
{
    return o.lli != ' ' && ((o.lli - '0') & 1);
}

TEST_P(RinexSlipTest, SlipFlaggedAtItsEpochLikeConvbin)
{
    std::string input = std::string(TESTDATA_DIR) + "/oemv_200911218.gps";
    GnssTimedReplay replay;
    ASSERT_EQ(GnssTimedReplayOpen(&replay, input), 0);
    // Without looping, one pump up to start plus span yields the recording once, and the joined
    // frames form the same kind of stream as the input file.
    replay.loop = false;
    for (const SlipCase &c : kSlips) {
        GnssSlip s;
        ASSERT_EQ(GnssSlipParse(c.option, &s), 0);
        replay.slips.push_back(s);
    }
    std::vector<GnssTimedOut> out;
    GnssTimedReplayPump(&replay, replay.start + replay.span, &out);
    std::string slipped;
    for (const GnssTimedOut &o : out)
        slipped += o.frame;
    // convbin needs a file, while our converter splits the same string in memory.
    std::string path = root_ + "/slipped.gps";
    ASSERT_EQ(SimWriteFile(path, slipped), 0);

    const VersionCase &v = GetParam();
    // The unslipped conversion is the baseline against which each value is compared below.
    RinexText plain = Parse(Convert(SplitBoardFrames(ReadWholeFile(input)), v.version));
    RinexText ours = Parse(Convert(SplitBoardFrames(slipped), v.version));
    CompareRinexObs(ours, Parse(Convbin(path, v.convbin, v.obs, v.nav)), v.version == 1);
    ASSERT_EQ(ours.epochs.size(), 46u);
    ASSERT_EQ(plain.epochs.size(), 46u);

    int phases = 0;
    for (size_t k = 0; k < ours.epochs.size(); k++) {
        const RinexEpochObs &o = ours.epochs[k].second, &p = plain.epochs[k].second;
        for (const auto &sat : p) {
            const SlipCase *c = nullptr;
            for (const SlipCase &s : kSlips)
                c = sat.first == s.sat ? &s : c;
            auto it = o.find(sat.first);
            ASSERT_TRUE(it != o.end()) << k << " " << sat.first;
            if (c == nullptr) { // every other satellite as without the slip
                for (const auto &ob : sat.second) {
                    // Values are compared as text, so even a changed last digit fails. A missing
                    // type makes at() throw, which fails the test too.
                    EXPECT_EQ(it->second.at(ob.first).value, ob.second.value) << k << " " << sat.first;
                    EXPECT_EQ(it->second.at(ob.first).lli, ob.second.lli) << k << " " << sat.first;
                }
                continue;
            }
            for (const auto &ob : sat.second) {
                if (ob.first[0] != 'L')
                    continue;
                SCOPED_TRACE(std::to_string(k) + " " + sat.first + " " + ob.first);
                const RinexObs &s = it->second.at(ob.first);
                phases++;
                // The flag is looked at only on the slip's epoch and its two neighbours: for G22
                // it must be clear at 19, set at 20 and clear at 21. Writing k + 1 avoids
                // subtracting from an unsigned epoch.
                if (k == c->epoch || k + 1 == c->epoch || k == c->epoch + 1) {
                    EXPECT_EQ(Slip(s), k == c->epoch);
                }
                double d = strtod(s.value.c_str(), nullptr) - strtod(ob.second.value.c_str(), nullptr);
                // G22 slips by 7, so its phases differ by 0 up to epoch 19 and by -7 from epoch 20
                // on; R14 slips by -5 and ends 5 cycles higher.
                EXPECT_NEAR(d, k < c->epoch ? 0 : -c->cycles, 1e-6); // the phase is the ADR negated
            }
        }
    }
    // Two satellites with two phases each over 46 epochs make 184. The count proves that the
    // checks above really ran.
    EXPECT_EQ(phases, 2 * 2 * 46);
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexSlipTest,
                         ::testing::Values(VersionCase{1, "3.02", "ref.obs", "ref.nav"},
                                           VersionCase{0, "2.10", "ref.10o", "ref.10n"}),
                         [](const ::testing::TestParamInfo<VersionCase> &i) {
                             // Test names may not contain a dot, so the version string itself
                             // cannot serve as the suffix.
                             return std::string(i.param.version == 1 ? "Rinex302" : "Rinex210");
                         });

} // namespace
