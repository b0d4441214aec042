// The GLONASS string builder: the raw strings log beside each of the board
// recording's decoded ephemerides, its frame and values, and its check bits
// as RTKLIB's u-blox reader judges them.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/storage/nav_frames.h"
#include "common/storage/rinexnav.h"
#include "simlib/glo_nav.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/ubx.h"
#include "support/rinex_compare.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// GloEphemerisBody must give the recorded body back byte for byte, and GloRawFrameFrom turns the
// same log into a raw strings log. That log then goes through the converter's decoder, so the
// builder is judged by code that does not share its bit packing.
TEST(GloNav, RawLogCarriesTheEphemerisValues)
{
    std::vector<std::string> glo = NavLogFrames(NOV_ID_GLOEPHEMERIS);
    ASSERT_EQ(glo.size(), 8u);
    for (const std::string &f : glo) {
        GloEphemeris e;
        // The substring drops the 28-byte header and the 4-byte CRC at the end, which leaves just
        // the body.
        ASSERT_EQ(GloEphemerisRead(f.substr(28, f.size() - 32), &e), 0);
        SCOPED_TRACE(e.slot_ord);
        EXPECT_EQ(GloEphemerisBody(e), f.substr(28, GLO_EPH_BODY));
        std::string raw = GloRawFrameFrom(f);
        int kind = -1;
        ASSERT_EQ(GnssFrameAt(raw, 0, &kind), raw.size()); // CRC-32 good
        EXPECT_EQ(kind, GNSS_CHUNK_NOVATEL);
        EXPECT_EQ(NovBinaryId(raw), NOV_ID_GLORAWEPHEM);
        // The 68 bytes of body are 20 bytes ahead of the strings and four strings of 12 bytes.
        EXPECT_EQ(raw.size(), 28u + 68u + 4u);
        EXPECT_EQ(raw.substr(10, 18), f.substr(10, 18)); // sequence, time, status
        for (int i = 0; i < 4; i++) {
            // String i starts 20 bytes into the body plus 12 for each string before it, so the
            // fourth one is at byte 84 of the frame.
            const uint8_t *s = (const uint8_t *)raw.data() + 28 + 20 + 12 * i;
            // Bits 84 to 81 hold the string's number, which counts from 1 while i counts from 0.
            EXPECT_EQ(GloGetBits(s, 84, 81), (uint32_t)i + 1);
            EXPECT_TRUE(GloCheckBitsHold(s)) << i;
        }
        // Back through the converter's decoder: the values as the ICD
        // quantises them, which the recording's already are.
        ServerGloEphemeris d;
        memset(&d, 0, sizeof(d));
        unsigned short done = 0;
        ASSERT_EQ(DecodeNovatelGlonassEphemeris((unsigned char *)&raw[0], (unsigned short)raw.size(), &d, &done), 1);
        ASSERT_EQ(done, 1);
        RinexNavReset();
        // The log's slot_ord is the slot plus 37, so slot 17 is carried as 54. The frequency is
        // shifted by 7 in the same way, which keeps channel -7 from going negative.
        EXPECT_EQ(d.uSloto + 37, e.slot_ord);
        EXPECT_EQ(d.iFreqNumber + 7, e.freq_ord);
        EXPECT_EQ(d.uRefWeek, e.week);
        EXPECT_EQ(d.dRefTime, e.time_ms / 1000.0 - 15); // UTC
        // The issue counts quarter hours and the decoder gives seconds: an issue of 4 is 3600.
        EXPECT_EQ(d.dwIssue, e.issue * 900);
        EXPECT_EQ(d.dwHealth, e.health);
        EXPECT_EQ(d.dwAge, e.age);
        // GLONASS time runs three hours ahead of UTC. The added day keeps the early hours from
        // going below zero: a tk of 3600 becomes 79200, which is 22:00 of the day before.
        EXPECT_EQ(d.dwTk, (e.tk + 86400 - 10800) % 86400);
        const double got[] = {d.x, d.y, d.z, d.vx, d.vy, d.vz, d.ax, d.ay, d.az, d.tau, d.delta_tau, d.gamma};
        // The log is in metres and the decoder in kilometres; the three clock terms are compared
        // unscaled.
        const double want[] = {e.pos[0] / 1000, e.pos[1] / 1000, e.pos[2] / 1000, e.vel[0] / 1000, e.vel[1] / 1000,
                               e.vel[2] / 1000, e.acc[0] / 1000, e.acc[1] / 1000, e.acc[2] / 1000, e.tau,
                               e.delta_tau, e.gamma};
        // The tolerance scales with the value, so a wanted zero has to match exactly.
        for (size_t i = 0; i < sizeof(got) / sizeof(got[0]); i++)
            EXPECT_NEAR(got[i], want[i], 1e-12 * fabs(want[i])) << i;
    }
}

// A single wrong bit must fail the check wherever it falls in bits 1 to 85, the check bits
// themselves included.
TEST(GloNav, CheckBitsCatchEveryFlippedBit)
{
    GloEphemeris e;
    ASSERT_EQ(GloEphemerisRead(NavLogFrames(NOV_ID_GLOEPHEMERIS)[0].substr(28, GLO_EPH_BODY), &e), 0);
    GloString s[4];
    GloImmediateStrings(e, s);
    for (int i = 0; i < 4; i++) {
        for (int k = 1; k <= 85; k++) {
            GloString t;
            memcpy(t, s[i], sizeof(t));
            // The flip is made in a fresh copy, so exactly one bit differs from the good string in
            // each round.
            GloPutBits(t, k, k, GloGetBits(t, k, k) ^ 1u);
            EXPECT_FALSE(GloCheckBitsHold(t)) << i << " " << k;
        }
    }
}

class GloNavPeerTest : public TestRoot {};

// RTKLIB reads the strings as a u-blox receiver's, after the time of the
// board log: it takes every satellite whose strings' check bits hold, and
// decodes the values the board recording gives.
TEST_F(GloNavPeerTest, RtklibUbxReaderTakesTheStrings)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    std::vector<std::string> glo = NavLogFrames(NOV_ID_GLOEPHEMERIS);
    ASSERT_EQ(glo.size(), 8u);
    std::string dir = Real("/ubx");
    // With -1 no index matches and nothing is damaged; 3 is the index in glo of the log to spoil.
    for (int damaged : {-1, 3}) { // the one log of slot 17
        SCOPED_TRACE(damaged);
        std::string side;
        std::vector<GloEphemeris> sent;
        for (size_t n = 0; n < glo.size(); n++) {
            GloEphemeris e;
            ASSERT_EQ(GloEphemerisRead(glo[n].substr(28, GLO_EPH_BODY), &e), 0);
            uint64_t t = NovBinaryTime(glo[n]);
            // The strings carry no GPS week, so a raw measurement epoch goes ahead of them to give
            // the reader its time. The log's milliseconds are split into seconds of the week and
            // the week number.
            side += UbxRxmRawx((t % kNovWeekMs) / 1000.0, (uint16_t)(t / kNovWeekMs), 15);
            GloString s[4];
            GloImmediateStrings(e, s);
            if ((int)n == damaged) // two bits: found, not mended
                GloPutBits(s[2], 30, 29, GloGetBits(s[2], 30, 29) ^ 3u);
            for (int i = 0; i < 4; i++)
                side += UbxRxmSfrbx(UBX_GNSS_GLONASS, (uint8_t)(e.slot_ord - 37), 0, (uint8_t)e.freq_ord,
                                    GloUbxWords(s[i]));
            // The spoilt log's values are kept as well; its satellite is expected to be absent
            // from the output, not different in it.
            sent.push_back(e);
        }
        WriteFile("/ubx/side.ubx", side);
        EXPECT_EQ(RunToolQuiet({"convbin", "-r", "ubx", "-v", "2.10", "-o", dir + "/side.obs", "-n", dir + "/x.10n",
                                "-g", dir + "/ubx.10g", dir + "/side.ubx"}),
                  0);
        std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/ubx.10g"), 2, 3);
        // Eight logs end as five records, and spoiling the only log of slot 17 costs exactly that
        // one.
        ASSERT_EQ(ref.size(), damaged < 0 ? 5u : 4u);
        for (const NavRecord &r : ref) {
            SCOPED_TRACE(r.prn);
            const GloEphemeris *e = nullptr;
            // Without a break the last log sent for a slot wins. The pointer stays good because
            // sent no longer grows.
            for (const GloEphemeris &s : sent)
                if (s.slot_ord == r.prn + 37)
                    e = &s;
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(damaged < 0 || r.prn != 17);
            // The values stand in the order of a RINEX GLONASS record, where the clock bias has
            // the opposite sign to tau. The zero at index 6 is the health and must match exactly,
            // while the one at index 2 only fills the place skipped below.
            const double want[] = {-e->tau, e->gamma, 0, e->pos[0] / 1000, e->vel[0] / 1000, e->acc[0] / 1000, 0,
                                   e->pos[1] / 1000, e->vel[1] / 1000, e->acc[1] / 1000, e->freq_ord - 7.0,
                                   e->pos[2] / 1000, e->vel[2] / 1000, e->acc[2] / 1000, (double)e->age};
            for (int i = 0; i < 15; i++) {
                if (i == 2)
                    continue; // the frame time: compared with convbin in the converter tests
                EXPECT_NEAR(r.v[i], want[i], 1e-11 * fabs(want[i])) << i;
            }
        }
    }
}

} // namespace
