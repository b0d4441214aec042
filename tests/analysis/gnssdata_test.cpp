#include "analysis/gnssdata.h"

#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "analysis/demux_recorder.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "support/test_root.h"

namespace {

Bytes Body(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + 7 * i);
    return b;
}

struct Want {
    int kind;
    Bytes bytes;
};

} // namespace

// Faults in a stream that mixes every kind the board sends; each case names
// what must come out, in order, byte for byte.
TEST(GnssDemuxTest, MixedStreamFaults)
{
    Bytes bin_a = NovFrame(42, Body(72, 1));
    Bytes bin_b = NovFrame(100, Body(44, 9));
    Bytes r3 = Rtcm3Frame(Rtcm3Payload(1074, 60, 0x3C));
    Bytes gga = Nmea("GPGGA,023004.00,3150.7866,N,11711.9272,E,1,12,0.9,42.1,M,-3.1,M,,");
    Bytes rmc = Nmea("GPRMC,023004.00,A,3150.7866,N,11711.9272,E,0.0,0.0,141012,,,A");

    Bytes bin_a_flipped = bin_a;
    bin_a_flipped[40] ^= 0x10;
    Bytes bin_a_len_flipped = bin_a; // length 72 -> 200: eats what follows
    bin_a_len_flipped[8] = 200;
    Bytes r3_flipped = r3;
    r3_flipped[20] ^= 0x01;

    // D3, "$GP" and a false sync inside a binary payload.
    Bytes tricky = Body(30, 3) + Rtcm3Frame(Rtcm3Payload(1005, 19, 0)) + B("$GPGGA,1*00\r\n") + Body(10, 5);
    Bytes bin_tricky = NovFrame(911, tricky);

    // A false AA 44 12 in RTCM 3 data, with a length that takes in the next
    // frames; the real frames around it must all come out.
    Bytes false_sync = {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0x64, 0x00};
    Bytes r3_with_sync = Rtcm3Frame(Rtcm3Payload(1230, 8, 0x21) + false_sync + Body(20, 77));
    Bytes false_sync_big = {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xF0, 0xFF};
    Bytes r3_with_bigsync = Rtcm3Frame(Rtcm3Payload(1230, 8, 0x21) + false_sync_big + Body(20, 77));

    Rtcm2Writer w2;
    Bytes rtcm2 = w2.Frame(18, 5, {0x111111, 0x222222, 0x333333, 0x444444, 0x555555});
    Bytes rtcm2_noisy(rtcm2.begin(), rtcm2.begin() + 12);
    rtcm2_noisy = rtcm2_noisy + Bytes{0x80, 0xD3, 0xFF, 0x0D, 0x0A, 0xAA} + Bytes(rtcm2.begin() + 12, rtcm2.end());

    Bytes cmr = CmrFrame({0x10, 0x20, 0x30});
    Bytes half_line = B("$GPGGA,023004.00,3150.78");

    struct Case {
        const char *name;
        Bytes stream;
        std::vector<Want> want;
    } cases[] = {
        {"all kinds in a row", bin_a + r3 + gga + cmr + rtcm2 + bin_b,
         {{DEMUX_BINARY, bin_a}, {DEMUX_RTCM3, r3}, {DEMUX_LINE, gga}, {DEMUX_CMR, cmr}, {DEMUX_RTCM2, rtcm2},
          {DEMUX_BINARY, bin_b}}},
        {"binary bit flip: dropped, the next frames found", bin_a_flipped + bin_b + r3,
         {{DEMUX_BINARY, bin_b}, {DEMUX_RTCM3, r3}}},
        {"binary length flip: what it swallowed comes back", bin_a_len_flipped + r3 + bin_b + gga,
         {{DEMUX_RTCM3, r3}, {DEMUX_BINARY, bin_b}, {DEMUX_LINE, gga}}},
        {"RTCM 3 bit flip: dropped, the next frame found", r3_flipped + r3 + bin_b,
         {{DEMUX_RTCM3, r3}, {DEMUX_BINARY, bin_b}}},
        {"truncated binary frame", Bytes(bin_a.begin(), bin_a.begin() + 50) + r3 + bin_b,
         {{DEMUX_RTCM3, r3}, {DEMUX_BINARY, bin_b}}},
        {"truncated RTCM 3 frame before a binary one", Bytes(r3.begin(), r3.begin() + 30) + bin_b + gga,
         {{DEMUX_BINARY, bin_b}, {DEMUX_LINE, gga}}},
        {"false AA 44 12 inside RTCM 3 data", r3_with_sync + bin_b + gga + r3 + cmr + bin_a,
         {{DEMUX_RTCM3, r3_with_sync}, {DEMUX_BINARY, bin_b}, {DEMUX_LINE, gga}, {DEMUX_RTCM3, r3},
          {DEMUX_CMR, cmr}, {DEMUX_BINARY, bin_a}}},
        {"false AA 44 12 with a length over the buffer", r3_with_bigsync + bin_b,
         {{DEMUX_RTCM3, r3_with_bigsync}, {DEMUX_BINARY, bin_b}}},
        {"binary payload holding D3 and $GP is not split", bin_tricky + gga,
         {{DEMUX_BINARY, bin_tricky}, {DEMUX_LINE, gga}}},
        {"RTCM 3 while a sentence is half collected", half_line + r3 + rmc,
         {{DEMUX_RTCM3, r3}, {DEMUX_LINE, rmc}}},
        {"0x80..0xFF and CR LF inside an RTCM 2 frame", rtcm2_noisy + bin_b,
         {{DEMUX_RTCM2, rtcm2}, {DEMUX_BINARY, bin_b}}},
    };
    for (const Case &c : cases) {
        DemuxRecorder rec;
        rec.Feed(c.stream);
        ASSERT_EQ(rec.out.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(rec.out[i].kind, c.want[i].kind) << c.name << " #" << i;
            EXPECT_EQ(rec.out[i].bytes, c.want[i].bytes) << c.name << " #" << i;
        }
    }
}

// Text bytes around an RTCM 2 frame form "#M9" with one of its bytes and a
// CR LF follows: the line completes but is refused (no checksum), and the
// RTCM 2 frame in progress is not ended by it.
TEST(GnssDemuxTest, RefusedLineKeepsCorrectionFrame)
{
    Rtcm2Writer w2;
    Bytes frame;
    size_t k = 0;
    for (uint32_t d = 0; k == 0 && d < 100000; d++) {
        Rtcm2Writer probe;
        frame = probe.Frame(3, 7, {d, 0x0A0B0C, 0x0D0E0F});
        for (size_t i = 10; i < 20; i++) {
            if (frame[i] == 'M') {
                k = i;
                break;
            }
        }
    }
    ASSERT_NE(k, 0u) << "no data word gives an 'M' byte";
    Bytes stream = Bytes(frame.begin(), frame.begin() + k) + B("#") + Bytes{frame[k]} + B("9") +
                   Bytes(frame.begin() + k + 1, frame.begin() + 22) + B("\r\n") + Bytes(frame.begin() + 22, frame.end());
    DemuxRecorder rec;
    rec.Feed(stream);
    ASSERT_EQ(rec.out.size(), 2u);
    EXPECT_EQ(rec.out[0].kind, DEMUX_LINE); // refused by the line decoder
    EXPECT_EQ(rec.out[1].kind, DEMUX_RTCM2);
    EXPECT_EQ(rec.out[1].bytes, frame);
}

// A false sync whose frame fails while a second false sync sits in its
// bytes: nested replays still give back every real frame, in order.
TEST(GnssDemuxTest, NestedFalseSyncs)
{
    Bytes bin = NovFrame(175, Body(44, 4));
    Bytes r3 = Rtcm3Frame(Rtcm3Payload(1033, 30, 0x47));
    Bytes inner = {0xAA, 0x44, 0x12, 0x1C, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00};
    Bytes outer = Bytes{0xAA, 0x44, 0x12, 0x1C, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00} + inner;
    DemuxRecorder rec;
    rec.Feed(outer + r3 + bin + outer + bin + r3);
    ASSERT_EQ(rec.out.size(), 4u);
    EXPECT_EQ(rec.out[0].bytes, r3);
    EXPECT_EQ(rec.out[1].bytes, bin);
    EXPECT_EQ(rec.out[2].bytes, bin);
    EXPECT_EQ(rec.out[3].bytes, r3);
}

// The read index runs off the last ring position and wraps to 0; a frame
// across the wrap comes out whole.
TEST(GnssDemuxTest, RingIndexWraps)
{
    std::unique_ptr<UartInfo> port(new UartInfo());
    Init_UartInfo(port.get());
    const uint32_t start = UART_RING_SIZE - 20;
    port->w_index.store(start);
    port->r_index = start;
    Bytes bin = NovFrame(42, Body(72, 2));
    Bytes stream = bin + Rtcm3Frame(Rtcm3Payload(1006, 21, 0x09));
    UartRingAppend(port.get(), stream.data(), (uint32_t)stream.size());

    DemuxRecorder rec;
    uint32_t taken = 0, n;
    while ((n = GnssDemuxPoll(port.get(), rec.demux.get())) > 0)
        taken += n;
    EXPECT_EQ(taken, stream.size());
    EXPECT_EQ(port->r_index.load(), stream.size() - 20);
    ASSERT_EQ(rec.out.size(), 2u);
    EXPECT_EQ(rec.out[0].bytes, bin);
    EXPECT_EQ(rec.out[1].kind, DEMUX_RTCM3);
    EXPECT_EQ(GnssDemuxPoll(port.get(), rec.demux.get()), 0u);
}

// The completion stamp: milliseconds within the minute of local time.
TEST(GnssDemuxTest, TimestampWithinMinute)
{
    for (int i = 0; i < 3; i++) {
        uint32_t t = GetTimestamp();
        EXPECT_LT(t, 60000u);
    }
}
