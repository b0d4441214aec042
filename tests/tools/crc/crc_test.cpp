/*
 * Pins the CRC routines from three sides: fixed values for short strings, frames from recorded
 * receiver streams, and a bit-by-bit CRC-24Q written out here. ReadData loads a whole recording,
 * and the two frame tests walk it by header, moving one byte when no frame starts and a whole
 * frame when one matches. Both demand more than 100 frames, so a walk that finds next to nothing
 * cannot pass.
 */
#include "tools/crc/crc.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

// A missing file gives an empty buffer, which the callers assert against, so it shows as a failure
// and not as zero frames checked.
static std::vector<uint8_t> ReadData(const char *name)
{
    std::vector<uint8_t> buf;
    FILE *f = fopen((std::string(TESTDATA_DIR) + "/" + name).c_str(), "rb");
    if (f == NULL)
        return buf;
    uint8_t tmp[4096];
    size_t n;
    while ((n = fread(tmp, 1, sizeof(tmp), f)) > 0)
        buf.insert(buf.end(), tmp, tmp + n);
    fclose(f);
    return buf;
}

TEST(Crc, TableIsTheIeeeReflectedTable)
{
    EXPECT_EQ(ulCrcTable[0], 0x00000000u);
    EXPECT_EQ(ulCrcTable[1], 0x77073096u);
    EXPECT_EQ(ulCrcTable[128], 0xEDB88320u);
    EXPECT_EQ(ulCrcTable[255], 0x2D02EF8Du);
}

TEST(Crc, CheckValues)
{
    EXPECT_EQ(CalCRC("123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(CalCRC("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(CalCRCCheck("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(CalCRC("", 0), 0u);
    EXPECT_EQ(CalCRCCheckForsense("", 0), 1u);
    EXPECT_NE(CalCRCCheckForsense("abc", 3), CalCRC("abc", 3));
    EXPECT_EQ(CalCRC24Q("123456789", 9), 0xCDE703u);
    EXPECT_EQ(CalCRC24Q("", 0), 0u);
}

TEST(Crc, UpgradeChainDiffersFromOnePass)
{
    uint32_t ab = CalCRC32("ab", 2, 0);
    EXPECT_EQ(ab, 0x925A5ADFu);
    EXPECT_EQ(CalCRC32("c", 1, ab), 0xFDA545C2u);
    // CalCRC32 hands back CalCRC's value with its bytes reversed: 0xCA6598D0 for "abc" becomes
    // 0xD09865CA. The next call takes that reversed value as its start, which is why the chain and
    // the single pass part ways.
    EXPECT_EQ(CalCRC32("abc", 3, 0), 0xD09865CAu);
    EXPECT_EQ(CalCRC32("", 0, 0x11223344u), 0x44332211u);
}

// Every frame of a recorded OEM board stream carries CalCRC of header and
// body, little-endian, after the body.
TEST(Crc, MatchesRecordedOemFrames)
{
    std::vector<uint8_t> d = ReadData("oemv_200911218.gps");
    ASSERT_FALSE(d.empty());
    int frames = 0;
    for (size_t i = 0; i + 10 <= d.size();) {
        if (d[i] != 0xAA || d[i + 1] != 0x44 || d[i + 2] != 0x12) {
            i++;
            continue;
        }
        size_t len = (size_t)d[i + 3] + (d[i + 8] | (d[i + 9] << 8));
        if (i + len + 4 > d.size())
            break;
        // The top byte is widened first, since shifting an int of 0x80 or more by 24 would run
        // into the sign bit.
        uint32_t stored = d[i + len] | (d[i + len + 1] << 8) | (d[i + len + 2] << 16) |
                          ((uint32_t)d[i + len + 3] << 24);
        ASSERT_EQ(CalCRC(&d[i], (int)len), stored) << "frame at " << i;
        frames++;
        i += len + 4;
    }
    EXPECT_GT(frames, 100);
}

// RTCM 3 frames: D3, 10-bit length, body, CRC-24Q big-endian.
TEST(Crc, Crc24QMatchesRecordedRtcm3Frames)
{
    std::vector<uint8_t> d = ReadData("GMSD7_20121014.rtcm3");
    ASSERT_FALSE(d.empty());
    int frames = 0;
    for (size_t i = 0; i + 6 <= d.size();) {
        if (d[i] != 0xD3 || (d[i + 1] & 0xFC) != 0) {
            i++;
            continue;
        }
        // Three header bytes plus the 10-bit body length: D3 00 13 gives 3 + 19 = 22, so the CRC
        // sits at 22 to 24 and the next frame starts at 25.
        size_t len = 3 + (((d[i + 1] & 3) << 8) | d[i + 2]);
        if (i + len + 3 > d.size())
            break;
        uint32_t stored = (d[i + len] << 16) | (d[i + len + 1] << 8) | d[i + len + 2];
        if (CalCRC24Q(&d[i], (int)len) != stored) {
            i++; // a D3 byte inside a body
            continue;
        }
        frames++;
        i += len + 3;
    }
    EXPECT_GT(frames, 100);
}

// The CRC-24Q runs eight bytes per step: every length and alignment gives
// what the generator bit by bit gives (RTCM 10403: 0x1864CFB, MSB first).
TEST(Crc, Crc24QEightBytesPerStepEqualsBitwise)
{
    auto bitwise = [](const uint8_t *p, size_t n) {
        uint32_t reg = 0;
        for (size_t i = 0; i < n; i++) {
            reg ^= (uint32_t)p[i] << 16;
            for (int b = 0; b < 8; b++)
                reg = (reg & 0x800000u) ? ((reg << 1) ^ 0x1864CFBu) & 0xFFFFFFu : (reg << 1) & 0xFFFFFFu;
        }
        return reg;
    };
    std::vector<uint8_t> data(1100);
    uint32_t seed = 99;
    for (uint8_t &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    for (size_t offset = 0; offset < 8; offset++) {
        // Lengths 0 to 40 cover zero to five whole steps with each remainder, and 1029 is 128
        // steps and 5 bytes over.
        for (size_t len = 0; len <= 40; len++)
            ASSERT_EQ(CalCRC24Q(&data[offset], (int)len), bitwise(&data[offset], len)) << offset << " " << len;
        ASSERT_EQ(CalCRC24Q(&data[offset], 1029), bitwise(&data[offset], 1029)) << offset;
    }
    EXPECT_EQ(CalCRC24Q(nullptr, 5), 0u);
    EXPECT_EQ(CalCRC24Q(&data[0], -1), 0u);
}
