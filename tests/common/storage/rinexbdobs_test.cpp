// The converter on real BeiDou observations (a reference station's B1, B2,
// B3 over a GPS week change, as board range logs) against RTKLIB's convbin
// on the twin stream that numbers the same channels its way.
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "support/bd_stream.h"
#include "support/product_id.h"
#include "support/rinex_compare.h"
#include "support/rinex_convert.h"
#include "support/rinex_frames.h"

namespace {

class RinexBdObsTest : public RinexConvertTest {
protected:
    void SetUp() override
    {
        RinexConvertTest::SetUp();
        obs_ = GmsdBeiDou();
        frames_ = SplitBoardFrames(BdRangeStream(obs_, BD_NUMBERING_BOARD));
        ASSERT_EQ(frames_.size(), 2 * 257u);
        WriteFile("/twin.nov", BdRangeStream(obs_, BD_NUMBERING_RTKLIB));
        twin_ = Real("/twin.nov");
    }
    // convbin's 3.02 file of the twin, parsed.
    RinexText Reference()
    {
        std::map<char, std::vector<std::string>> types;
        return ParseRinexV3(Convbin(twin_, "3.02", "twin.obs", "twin.nav"), &types);
    }
    BdObs obs_;
    std::vector<std::vector<uint8_t>> frames_;
    std::string twin_;
};

std::vector<std::string> SysLines(const RinexText &r)
{
    std::vector<std::string> sys;
    for (const std::string &l : r.header)
        if (RinexCut(l, 60, 19) == "SYS / # / OBS TYPES")
            sys.push_back(l.substr(0, 60));
    return sys;
}

std::set<std::string> Systems(const RinexText &r)
{
    std::set<std::string> s;
    for (const auto &e : r.epochs)
        for (const auto &sat : e.second)
            s.insert(sat.first.substr(0, 1));
    return s;
}

TEST_F(RinexBdObsTest, Rinex302LikeConvbin)
{
    std::map<char, std::vector<std::string>> types;
    RinexText o = ParseRinexV3(Convert(frames_, 1), &types);
    RinexText r = Reference();
    ASSERT_EQ(o.epochs.size(), 257u);
    RinexHeaderShape(o.header);
    EXPECT_EQ(RinexLabel(o.header, "TIME OF FIRST OBS").substr(0, 48), "  2012    10    13    23    59   58.0000000     ");
    ExpectApproxPosition(o.header, obs_.station, 0.01);
    // The week changes after the second epoch: tags run on in calendar time.
    EXPECT_EQ(o.epochs[2].first, "12 10 14 00 00 00.0000000");
    EXPECT_EQ(Systems(o), std::set<std::string>{"C"});
    CompareRinexObs(o, r, true);
}

// 2.10 has BeiDou satellites but no B3 types; convbin writes no BeiDou in
// 2.10, so its 3.02 values stand in, under the 2.10 names of our header.
TEST_F(RinexBdObsTest, Rinex210ValuesLikeConvbins302)
{
    std::vector<std::string> types;
    RinexText o = ParseRinexV2(Convert(frames_, 0), &types);
    RinexText r = Reference();
    static const std::map<std::string, std::string> k210 = {{"C1I", "C1"}, {"L1I", "L1"}, {"S1I", "S1"},
                                                            {"D1I", "D1"}, {"L7I", "L2"}, {"S7I", "S2"},
                                                            {"D7I", "D2"}, {"C7I", "P2"}};
    for (auto &e : r.epochs)
        for (auto &sat : e.second) {
            RinexSatObs named;
            for (const auto &v : sat.second)
                if (k210.count(v.first))
                    named[k210.at(v.first)] = v.second;
            sat.second = named;
        }
    ASSERT_EQ(o.epochs.size(), 257u);
    EXPECT_EQ(Systems(o), std::set<std::string>{"C"});
    CompareRinexObs(o, r, false);
}

// The BeiDou-only product with only its own system on: a "C" file in BDS
// time labelling whose header and epochs hold BeiDou alone, values as
// convbin's.
TEST_F(RinexBdObsTest, BeiDouOnlyProduct)
{
    IdentifyProduct("TM5Q01");
    uint8_t off = 0;
    for (int item : {ENTRY_GPS_ENABLE, ENTRY_GLO_ENABLE, ENTRY_GAL_ENABLE})
        SetReceiverConfigParaToSharedMemory(item, &off);
    std::map<char, std::vector<std::string>> types;
    RinexText o = ParseRinexV3(Convert(frames_, 1), &types);
    EXPECT_EQ(RinexLabel(o.header, "RINEX VERSION / TYPE").substr(20, 40),
              "O: GNSS OBS DATA    C                   ");
    EXPECT_EQ(RinexTrim(RinexLabel(o.header, "TIME OF FIRST OBS").substr(43)), "BDS");
    EXPECT_EQ(SysLines(o), std::vector<std::string>{"C   12 C2I L2I S2I D2I C7I L7I S7I D7I C6I L6I S6I D6I      "});
    EXPECT_EQ(Systems(o), std::set<std::string>{"C"});
    CompareRinexObs(o, Reference(), true);
}

} // namespace
