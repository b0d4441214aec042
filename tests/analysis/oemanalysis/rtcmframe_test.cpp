#include "analysis/oemanalysis/rtcmframe.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "analysis/demux_recorder.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "support/test_root.h"

namespace {

std::string DataFile(const char *name)
{
    return std::string(TESTDATA_DIR) + "/" + name;
}

// Each delivered frame must sit in the input exactly as delivered, in order.
void ExpectFramesInInput(const std::vector<Delivered> &frames, const Bytes &input)
{
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        auto it = std::search(input.begin() + at, input.end(), frames[i].bytes.begin(), frames[i].bytes.end());
        ASSERT_NE(it, input.end()) << "frame " << i << " not found in the input";
        at = (size_t)(it - input.begin()) + frames[i].bytes.size();
    }
}

// One line per message from RTKLIB's trace: "decode_<fmt>: type=T len=L".
struct TraceMsg {
    int type;
    int len;
};

std::vector<TraceMsg> RtklibTrace(const char *format, const std::string &file, const char *key)
{
    std::vector<TraceMsg> v;
    char dir[] = "/tmp/convbin.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return v;
    // The output folder does not exist: convbin only scans the input, which
    // is when it traces each message.
    std::string cmd = std::string("cd ") + dir + " && convbin -r " + format +
                      " -tr 2009/12/18 23:00:00 -trace 3 -d " + dir + "/none '" + file + "' >/dev/null 2>&1";
    ShellOutput(cmd);
    FILE *f = fopen((std::string(dir) + "/convbin.trace").c_str(), "r");
    if (f != nullptr) {
        char line[512];
        std::string pat = std::string(key) + ":";
        while (fgets(line, sizeof(line), f) != nullptr) {
            const char *p = strstr(line, pat.c_str());
            if (p == nullptr)
                continue;
            const char *t = strstr(p, "type=");
            const char *l = strstr(p, "len=");
            if (t != nullptr && l != nullptr)
                v.push_back({atoi(t + 5), atoi(l + 4)});
        }
        fclose(f);
    }
    RemoveTree(dir);
    return v;
}

} // namespace

// gpsd's decoder reports every RTCM 3 message with its number and length,
// and the payload bytes of the ones it does not decode.
TEST(RtcmFrameTest, RealRtcm3StreamMatchesGpsdecode)
{
    if (!HaveTool("gpsdecode"))
        GTEST_SKIP() << "gpsdecode not installed";
    std::string file = DataFile("GMSD7_20121014.rtcm3");
    Bytes input = ReadFileBytes(file);
    ASSERT_FALSE(input.empty());

    DemuxRecorder rec;
    rec.Feed(input);
    std::vector<Delivered> frames = rec.OfKind(DEMUX_RTCM3);

    std::istringstream ref(ShellOutput("gpsdecode -j < '" + file + "' 2>/dev/null"));
    std::string line;
    size_t i = 0, with_data = 0;
    while (std::getline(ref, line)) {
        if (line.find("\"class\":\"RTCM3\"") == std::string::npos)
            continue;
        ASSERT_LT(i, frames.size()) << "gpsdecode found more frames";
        int type = atoi(line.c_str() + line.find("\"type\":") + 7);
        int length = atoi(line.c_str() + line.find("\"length\":") + 9);
        const Delivered &f = frames[i];
        EXPECT_EQ(f.msg_id, type) << "frame " << i;
        EXPECT_EQ(f.msg_len, length) << "frame " << i;
        EXPECT_EQ(f.bytes.size(), (size_t)length + 6) << "frame " << i;
        size_t d = line.find("\"data\":[");
        if (d != std::string::npos) {
            with_data++;
            Bytes payload;
            for (size_t p = line.find("0x", d); p != std::string::npos && p < line.find(']', d);
                 p = line.find("0x", p + 2))
                payload.push_back((uint8_t)strtoul(line.c_str() + p, nullptr, 16));
            EXPECT_EQ(payload, Bytes(f.bytes.begin() + 3, f.bytes.end() - 3)) << "frame " << i;
        }
        i++;
    }
    EXPECT_EQ(i, frames.size());
    EXPECT_EQ(frames.size(), 1143u);
    EXPECT_GT(with_data, 1000u);
    ExpectFramesInInput(frames, input);
    EXPECT_TRUE(rec.OfKind(DEMUX_BINARY).empty());
    EXPECT_TRUE(rec.OfKind(DEMUX_RTCM2).empty());
}

// The RTCM 2 stream carries CR LF every 105 bytes and some text replies;
// RTKLIB's decoder traces every frame with its type and its length in
// 24-bit words x 3 bytes.
TEST(RtcmFrameTest, RealRtcm2StreamMatchesRtklib)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "RTKLIB convbin not installed";
    std::string file = DataFile("testglo.rtcm2");
    Bytes input = ReadFileBytes(file);
    ASSERT_FALSE(input.empty());

    DemuxRecorder rec;
    rec.Feed(input);
    std::vector<Delivered> frames = rec.OfKind(DEMUX_RTCM2);
    std::vector<TraceMsg> ref = RtklibTrace("rtcm2", file, "decode_rtcm2");
    ASSERT_EQ(ref.size(), 1727u) << "RTKLIB's trace is incomplete";
    // RTKLIB takes D29/D30 for the first frame from the text byte before it
    // (the ']' of a reply) and so misses it; with the stream's start state
    // (0) all its words check, and the next frame chains on from it.
    ASSERT_EQ(frames.size(), ref.size() + 1);
    Rtcm2Writer chain;
    EXPECT_TRUE(chain.Check(frames[0].bytes));
    EXPECT_TRUE(chain.Check(frames[1].bytes));
    for (size_t i = 0; i < ref.size(); i++) {
        const Delivered &f = frames[i + 1];
        EXPECT_EQ(f.msg_id, ref[i].type) << "frame " << i;
        // 30-bit words in 5 bytes, against 24 data bits in 3.
        EXPECT_EQ(f.bytes.size() * 3, (size_t)ref[i].len * 5) << "frame " << i;
        EXPECT_EQ(f.msg_len + 10u, f.bytes.size()) << "frame " << i;
    }
    // The frames are the input's bytes with the CR LF between them removed.
    Bytes six_of_eight;
    for (uint8_t c : input) {
        if ((c & 0xC0) == 0x40)
            six_of_eight.push_back(c);
    }
    ExpectFramesInInput(frames, six_of_eight);
}

// Single frames and the framers' edge cases, through the demultiplexer.
TEST(RtcmFrameTest, FramerEdgeCases)
{
    Rtcm2Writer w2;
    Bytes rtcm2_type1 = w2.Frame(1, 100, {0x123456, 0x654321, 0x0F0F0F, 0xABCDEF});
    Bytes rtcm2_null = w2.Frame(6, 100, {});
    Bytes rtcm3_empty = Rtcm3FrameBytes({});
    Bytes rtcm3_1005 = Rtcm3FrameBytes(Rtcm3Payload(1005, 19, 0x5A));
    Bytes cmr = CmrFrame({1, 2, 3, 0x93, 0xD3, 0x55});
    Bytes cmr_empty = CmrFrame({});
    Bytes cmr_badsum = cmr;
    cmr_badsum[cmr.size() - 2] ^= 0x01;
    Bytes cmr_noetx = cmr;
    cmr_noetx.back() = 0x04;
    Bytes rtcm3_flipped = rtcm3_1005;
    rtcm3_flipped[10] ^= 0x08;

    struct Case {
        const char *name;
        Bytes stream;
        std::vector<std::pair<int, Bytes>> want;
    } cases[] = {
        {"RTCM 3 of length 0: 6 bytes, CRC over the header", rtcm3_empty, {{DEMUX_RTCM3, rtcm3_empty}}},
        {"D3 then a reserved bit: not a frame, the next D3 is",
         Bytes{0xD3, 0x04, 0x13} + Bytes{0xD3} + rtcm3_1005,
         {{DEMUX_RTCM3, rtcm3_1005}}},
        {"RTCM 3 with a flipped payload bit is dropped, the next is taken", rtcm3_flipped + rtcm3_1005,
         {{DEMUX_RTCM3, rtcm3_1005}}},
        {"RTCM 2 type 1 with N = 4: 30 bytes", rtcm2_type1, {{DEMUX_RTCM2, rtcm2_type1}}},
        {"RTCM 2 without data words (N = 0): 10 bytes", rtcm2_type1 + rtcm2_null,
         {{DEMUX_RTCM2, rtcm2_type1}, {DEMUX_RTCM2, rtcm2_null}}},
        {"CMR", cmr, {{DEMUX_CMR, cmr}}},
        {"CMR of length 0: 02 00 93 00 93 03", cmr_empty, {{DEMUX_CMR, cmr_empty}}},
        {"CMR with a wrong checksum is dropped", cmr_badsum + cmr, {{DEMUX_CMR, cmr}}},
        {"CMR without its closing 03 is dropped", cmr_noetx + cmr, {{DEMUX_CMR, cmr}}},
    };
    for (const Case &c : cases) {
        DemuxRecorder rec;
        rec.Feed(c.stream);
        ASSERT_EQ(rec.out.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(rec.out[i].kind, c.want[i].first) << c.name;
            EXPECT_EQ(rec.out[i].bytes, c.want[i].second) << c.name;
        }
    }
    ASSERT_EQ(cmr_empty.size(), 6u);
    EXPECT_EQ(cmr_empty[4], 0x93);
}

// Numbers the frames carry for the TCP routing.
TEST(RtcmFrameTest, FrameNumbersAndSubTypes)
{
    Rtcm2Writer w2;
    Bytes t42 = w2.Frame(42, 1, {0xB00000, 0x000001});
    Bytes t59 = w2.Frame(59, 1, {0x002A00, 0x000001});
    Bytes r3 = Rtcm3FrameBytes(Rtcm3Payload(1077, 40, 0x11));
    DemuxRecorder rec;
    rec.Feed(t42 + t59 + r3 + CmrFrame({9}));
    ASSERT_EQ(rec.out.size(), 4u);
    EXPECT_EQ(rec.out[0].msg_id, 42);
    EXPECT_EQ(rec.out[0].l_len, 0xB); // D1..D4 of the first data word
    EXPECT_EQ(rec.out[0].msg_len, 10);
    EXPECT_EQ(rec.out[1].msg_id, 59);
    EXPECT_EQ(rec.out[1].l_len, 0x0A); // D9..D14
    EXPECT_EQ(rec.out[2].msg_id, 1077);
    EXPECT_EQ(rec.out[2].msg_len, 40);
    EXPECT_EQ(rec.out[3].msg_id, 147);
    EXPECT_EQ(rec.out[3].msg_len, 1);
}

// Published check values of the CRC-24Q used by RTCM 3.
TEST(RtcmFrameTest, Crc24qCheckValue)
{
    const uint8_t check[] = "123456789";
    EXPECT_EQ(CalculateCRC24(check, 9), 0xCDE703u);
    EXPECT_EQ(CalculateCRC24(check, 0), 0u);
}

// The framer checks words on 32 bits; the bit-array helpers are the
// reference: the same verdict and the same bits for random windows, for
// words whose parity holds and for ones with each single bit flipped.
TEST(Rtcm2WordTest, WordCheckEqualsBitArrayHelpers)
{
    uint32_t seed = 7;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    Rtcm2Writer writer;
    int good = 0;
    for (int n = 0; n < 20000; n++) {
        uint8_t window[RTCM2_WINDOW] = {};
        if (n % 2 == 0) {
            for (int i = 0; i < 6; i++)
                window[i] = (uint8_t)(0x40 | (rnd() & 0x3F));
        } else {
            // A frame as the board sends it, cut at a random word.
            Bytes f = writer.Frame(1 + rnd() % 63, 2, {rnd() & 0xFFFFFF, rnd() & 0xFFFFFF});
            size_t w = 1 + rnd() % 3;
            window[0] = f[5 * w - 1];
            memcpy(window + 1, &f[5 * w], 5);
            if (n % 4 == 3)
                window[1 + rnd() % 5] ^= (uint8_t)(1u << (rnd() % 6));
        }
        int bits[RTCM2_WORD_BITS];
        word_extract(window, bits);
        word_reverse(bits);
        word_flip(bits);
        uint32_t word = 0;
        int bad = Rtcm2WordCheck(window, &word);
        ASSERT_EQ(bad, parity(bits)) << n;
        for (int k = 1; k <= 30; k++)
            ASSERT_EQ((int)((word >> (30 - k)) & 1), bits[5 + k]) << n << " D" << k;
        good += bad == 0;
    }
    EXPECT_GT(good, 5000);
}
