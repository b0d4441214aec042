#include "analysis/gnssdata.h"

#include <string.h>
#include <time.h>

#include <memory>

#include <gtest/gtest.h>

#include "analysis/demux_recorder.h"
#include "analysis/oemanalysis/rtcmframe.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "common/sharedmemory/sharedmemory.h"
#include "support/fake_clock.h"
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
    Bytes r3 = Rtcm3FrameBytes(Rtcm3Payload(1074, 60, 0x3C));
    Bytes gga = Nmea("GPGGA,023004.00,3150.7866,N,11711.9272,E,1,12,0.9,42.1,M,-3.1,M,,");
    Bytes rmc = Nmea("GPRMC,023004.00,A,3150.7866,N,11711.9272,E,0.0,0.0,141012,,,A");

    Bytes bin_a_flipped = bin_a;
    bin_a_flipped[40] ^= 0x10;
    Bytes bin_a_len_flipped = bin_a; // length 72 -> 200: eats what follows
    bin_a_len_flipped[8] = 200;
    Bytes r3_flipped = r3;
    r3_flipped[20] ^= 0x01;

    // D3, "$GP" and a false sync inside a binary payload.
    Bytes tricky = Body(30, 3) + Rtcm3FrameBytes(Rtcm3Payload(1005, 19, 0)) + B("$GPGGA,1*00\r\n") + Body(10, 5);
    Bytes bin_tricky = NovFrame(911, tricky);

    // A false AA 44 12 in RTCM 3 data, with a length that takes in the next
    // frames; the real frames around it must all come out.
    Bytes false_sync = {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0x64, 0x00};
    Bytes r3_with_sync = Rtcm3FrameBytes(Rtcm3Payload(1230, 8, 0x21) + false_sync + Body(20, 77));
    Bytes false_sync_big = {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xF0, 0xFF};
    Bytes r3_with_bigsync = Rtcm3FrameBytes(Rtcm3Payload(1230, 8, 0x21) + false_sync_big + Body(20, 77));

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
    Bytes r3 = Rtcm3FrameBytes(Rtcm3Payload(1033, 30, 0x47));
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
    Bytes stream = bin + Rtcm3FrameBytes(Rtcm3Payload(1006, 21, 0x09));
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

class GnssDemuxClockTest : public TestRoot {
protected:
    void TearDown() override
    {
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
};

// The seconds of the stamp are looked up once per second: whatever way the
// wall clock moves (next second, a minute on, set back, the same second
// again) the stamp is that of local time then.
TEST_F(GnssDemuxClockTest, TimestampFollowsTheWallClock)
{
    const int64_t start = 1767225600 + 17;
    FakeClock::Install(start);
    const int64_t steps[] = {0, 0, 1, 1, 42, 60, 3600, -1, -3600, -3600 * 24 * 200, 59};
    int64_t now = start;
    for (int64_t step : steps) {
        now += step;
        FakeClock::wall_s = now;
        time_t t = (time_t)now;
        struct tm tm;
        localtime_r(&t, &tm);
        EXPECT_EQ(GetTimestamp(), (uint32_t)tm.tm_sec * 1000u) << now;
    }
}

namespace {

uint32_t g_rand = 1;
uint32_t Rand(uint32_t n)
{
    g_rand = g_rand * 1103515245u + 12345u;
    return n > 0 ? (g_rand >> 8) % n : 0;
}

Bytes RandomBytes(size_t n)
{
    Bytes b(n);
    for (uint8_t &c : b)
        c = (uint8_t)Rand(256);
    return b;
}

// What the board sends on its data port, every kind mixed, with the faults
// a serial line makes: flipped bits, cut frames, false sync words, junk,
// lines broken by frames.
Bytes FaultyMixedStream(size_t want)
{
    Rtcm2Writer w2;
    Bytes out;
    for (uint32_t epoch = 0; out.size() < want; epoch++) {
        Bytes pos(72, 0);
        PutLE(pos, 4, 16 + Rand(40), 4);
        PutF64(pos, 8, 31.5 + Rand(100000) * 1e-9);
        PutF64(pos, 16, 117.2 - Rand(100000) * 1e-9);
        PutF64(pos, 24, 40 + Rand(1000) * 1e-3);
        PutLE(pos, 36, epoch % 3 ? 61 : 100, 4);
        memcpy(&pos[52], "F$#<", 4);
        pos[64] = (uint8_t)Rand(60);
        pos[65] = (uint8_t)Rand(40);
        Bytes dop(40, 0);
        PutF32(dop, 4, 0.5f + Rand(300) * 0.01f);
        PutF32(dop, 8, 0.4f + Rand(300) * 0.01f);
        PutF32(dop, 16, 0.3f + Rand(300) * 0.01f);
        Bytes sats = {(uint8_t)(1 + Rand(30)), 1, 2, 3, 4, (uint8_t)(Rand(64) & 0x3E)};
        int bands = 1 + __builtin_popcount(sats[5]);
        sats = sats + RandomBytes(sats[0] * (4 + 4 * bands));
        Bytes ref(44, 0);
        PutF64(ref, 4, -2850000.0 + Rand(3));
        memcpy(&ref[36], "0042", 4);
        std::vector<Bytes> parts = {
            NovFrame(42, pos, 2265, 374800000 + epoch * 100),
            NovFrame(100, RandomBytes(44)),
            NovFrame(174, dop),
            NovFrame(911, sats),
            NovFrame(175, ref),
            NovFrame(1234, RandomBytes(Rand(300))),
            Rtcm3FrameBytes(Rtcm3Payload(1074, 8 + Rand(400), (uint8_t)Rand(256)) + RandomBytes(Rand(200))),
            Rtcm3FrameBytes(B("$GPF#<FIx") + RandomBytes(Rand(50))),
            w2.Frame(1 + Rand(63), 7, {Rand(1u << 24), Rand(1u << 24), Rand(1u << 24)}),
            w2.Frame(42, 3, {Rand(1u << 24)}),
            w2.Frame(59, 3, {Rand(1u << 24), Rand(1u << 24)}),
            CmrFrame(RandomBytes(Rand(40))),
            Nmea("GPGGA,023004.00,3130.7866,N,11711.9272,E," + std::to_string(Rand(8)) +
                 ",12,0.9,42.1,M,-3.1,M,1.0,0001"),
            Nmea("GPRMC,023004.00,A,3130.7866,N,11711.9272,E,0.0,0.0,141012,,,D"),
            Nmea("GNGSA,A,3,01,03,06,07,09,11,14,17,19,22,28,30,1.1,0.6,0.9"),
            B("#TIMEA,COM1,0,60.0,FINESTEERING,2265,1*12345678\r\n"),
            B("#BESTPOSA,COM1,0,55.0,FINESTEERING,2265," + std::to_string(epoch) + "*00000000\r\n"),
            RandomBytes(Rand(20)),
        };
        for (int n = 0; n < 12; n++) {
            Bytes f = parts[Rand(parts.size())];
            if (f.empty())
                continue;
            switch (Rand(12)) {
            case 0:
                f[Rand(f.size())] ^= (uint8_t)(1u << Rand(8));
                break;
            case 1:
                f.resize(Rand(f.size()));
                break;
            case 2: {
                Bytes sync = {0xAA, 0x44, 0x12, 0x1C, (uint8_t)Rand(256), 0, 0, 0, (uint8_t)Rand(256),
                              (uint8_t)Rand(3)};
                size_t at = Rand(f.size());
                f.insert(f.begin() + at, sync.begin(), sync.begin() + 3 + Rand(8));
                break;
            }
            case 3: {
                Bytes half = B("$GPGGA,0230");
                f.insert(f.begin() + Rand(f.size()), half.begin(), half.end());
                break;
            }
            default:
                break;
            }
            out.insert(out.end(), f.begin(), f.end());
        }
    }
    return out;
}

// Every GNSS item as the segment holds it now.
Bytes Segment()
{
    Bytes all;
    for (int i = 0; i < GNSS_ENTRY_COUNT; i++) {
        Bytes item(GNSSItemWidth(i), 0);
        GetGNSSInfoFromSharedMemory(i, item.data());
        all.insert(all.end(), item.begin(), item.end());
    }
    return all;
}

void ClearSegment()
{
    for (int i = 0; i < GNSS_ENTRY_COUNT; i++) {
        Bytes zero(GNSSItemWidth(i) + 1, 0);
        SetGNSSInfoToSharedMemory(i, zero.data());
    }
}

class GnssDemuxPublishTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
    }

    // The stream in chunks as the ring hands them over (copying runs, one
    // publishing pass per chunk), or one byte at a time with every item
    // published at once; the segment after every chunk.
    static std::vector<Bytes> Run(DemuxRecorder *rec, const Bytes &stream, const std::vector<size_t> &ends,
                                  bool bytewise)
    {
        ClearSegment();
        RtcmFrameReset(); // the framers' state is one per process
        std::vector<Bytes> seen;
        size_t at = 0;
        for (size_t end : ends) {
            if (bytewise) {
                for (; at < end; at++)
                    GnssDemuxByte(rec->demux.get(), stream[at]);
            } else {
                GnssDemuxBytes(rec->demux.get(), stream.data() + at, (uint32_t)(end - at));
                at = end;
            }
            seen.push_back(Segment());
        }
        return seen;
    }
};

} // namespace

// The runs that copy many bytes at once and the publishing once per chunk
// change nothing: the same frames and lines in the same order, and the
// segment holds the same items, byte for byte, after every chunk.
TEST_F(GnssDemuxPublishTest, ChunksGiveWhatSingleBytesGive)
{
    g_rand = 2024;
    struct Input {
        const char *name;
        Bytes bytes;
    } inputs[] = {
        {"oemv_200911218.gps", ReadFileBytes(std::string(TESTDATA_DIR) + "/oemv_200911218.gps")},
        {"GMSD7_20121014.rtcm3", ReadFileBytes(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3")},
        {"testglo.rtcm2", ReadFileBytes(std::string(TESTDATA_DIR) + "/testglo.rtcm2")},
        {"mixed stream with faults", FaultyMixedStream(300000)},
    };
    for (Input &in : inputs) {
        SCOPED_TRACE(in.name);
        ASSERT_FALSE(in.bytes.empty());
        std::vector<size_t> ends;
        for (size_t at = 0; at < in.bytes.size();) {
            at += 1 + Rand(Rand(4) == 0 ? 20000 : 700);
            ends.push_back(std::min(at, in.bytes.size()));
        }
        DemuxRecorder chunks, bytes;
        std::vector<Bytes> seg_chunks = Run(&chunks, in.bytes, ends, false);
        std::vector<Bytes> seg_bytes = Run(&bytes, in.bytes, ends, true);
        ASSERT_EQ(chunks.out.size(), bytes.out.size());
        EXPECT_GT(chunks.out.size(), 100u);
        for (size_t i = 0; i < chunks.out.size(); i++) {
            const Delivered &a = chunks.out[i], &b = bytes.out[i];
            ASSERT_TRUE(a.kind == b.kind && a.bytes == b.bytes && a.msg_id == b.msg_id && a.msg_len == b.msg_len &&
                        a.l_len == b.l_len)
                << "delivery " << i << " kind " << a.kind << "/" << b.kind;
        }
        for (size_t i = 0; i < ends.size(); i++)
            ASSERT_TRUE(seg_chunks[i] == seg_bytes[i]) << "segment after the chunk ending at " << ends[i];
    }
}
