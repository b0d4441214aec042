// Builders of board-stream frames for the tests, written from the format
// documents (NovAtel OEM binary, RTCM 10403, RTCM 2.3 / ICD-GPS-200, Trimble
// CMR), independent of the code under test: bitwise CRCs, mask parity.
#ifndef TESTS_ANALYSIS_OEMANALYSIS_STREAM_BUILDERS_H
#define TESTS_ANALYSIS_OEMANALYSIS_STREAM_BUILDERS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/shell.h"
#include "support/test_root.h"

typedef std::vector<uint8_t> Bytes;

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes B(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// NovAtel CRC-32: reflected 0xEDB88320, register 0, no final inversion.
inline uint32_t RefCrc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// CRC-24Q: 0x864CFB, register 0, MSB first.
inline uint32_t RefCrc24q(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint32_t)p[i] << 16;
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            if (crc & 0x1000000u)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

inline void PutLE(Bytes &v, size_t at, uint64_t x, int n)
{
    for (int i = 0; i < n; i++)
        v[at + i] = (uint8_t)(x >> (8 * i));
}

inline void PutF64(Bytes &v, size_t at, double d)
{
    uint64_t x;
    memcpy(&x, &d, 8);
    PutLE(v, at, x, 8);
}

inline void PutF32(Bytes &v, size_t at, float f)
{
    uint32_t x;
    memcpy(&x, &f, 4);
    PutLE(v, at, x, 4);
}

inline double GetF64LE(const uint8_t *p)
{
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--)
        x = (x << 8) | p[i];
    double d;
    memcpy(&d, &x, 8);
    return d;
}

inline float GetF32LE(const uint8_t *p)
{
    uint32_t x = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    float f;
    memcpy(&f, &x, 4);
    return f;
}

// AA 44 12 frame: 28-byte header (week, ms), body, CRC-32.
inline Bytes NovFrame(uint16_t id, const Bytes &body, uint16_t week = 2265, uint32_t ms = 374800000)
{
    Bytes f(28, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    PutLE(f, 4, id, 2);
    PutLE(f, 8, body.size(), 2);
    PutLE(f, 14, week, 2);
    PutLE(f, 16, ms, 4);
    f.insert(f.end(), body.begin(), body.end());
    uint32_t crc = RefCrc32(f.data(), f.size());
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(crc >> (8 * i)));
    return f;
}

// RTCM 3 transport frame of a payload whose first 12 bits are the number.
inline Bytes Rtcm3FrameBytes(const Bytes &payload)
{
    Bytes f = {0xD3, (uint8_t)((payload.size() >> 8) & 0x03), (uint8_t)payload.size()};
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t crc = RefCrc24q(f.data(), f.size());
    f.push_back((uint8_t)(crc >> 16));
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)crc);
    return f;
}

inline Bytes Rtcm3Payload(uint16_t number, size_t len, uint8_t fill)
{
    Bytes p(len, fill);
    if (len > 0)
        p[0] = (uint8_t)(number >> 4);
    if (len > 1)
        p[1] = (uint8_t)(((number & 0x0F) << 4) | (fill & 0x0F));
    return p;
}

// RTCM 2: 30-bit words sent as six-of-eight bytes, first bit in the lowest
// position. last30 carries D29 and D30 of the previous word across frames.
struct Rtcm2Writer {
    unsigned last29 = 0, last30 = 0;

    static unsigned Parity(uint32_t w)
    {
        // D29* at bit 31, D30* at bit 30, d1..d24 at bits 29..6 (gpsd masks).
        static const uint32_t masks[6] = {0xbb1f3480u, 0x5d8f9a40u, 0xaec7cd00u,
                                          0x5763e680u, 0x6bb1f340u, 0x8b7a89c0u};
        unsigned p = 0;
        for (int i = 0; i < 6; i++)
            p = (p << 1) | (unsigned)(__builtin_popcount(w & masks[i]) & 1);
        return p;
    }

    void Word(Bytes &out, uint32_t data24)
    {
        uint32_t w = ((uint32_t)last29 << 31) | ((uint32_t)last30 << 30) | ((data24 & 0xFFFFFFu) << 6);
        unsigned par = Parity(w);
        uint32_t sent = last30 ? (~data24 & 0xFFFFFFu) : (data24 & 0xFFFFFFu);
        uint32_t bits30 = (sent << 6) | par; // D1 at bit 29
        for (int b = 0; b < 5; b++) {
            uint8_t c = 0x40;
            for (int k = 0; k < 6; k++) {
                int d = b * 6 + k; // D(d+1)
                if (bits30 & (1u << (29 - d)))
                    c |= (uint8_t)(1u << k);
            }
            out.push_back(c);
        }
        last29 = (par >> 1) & 1;
        last30 = par & 1;
    }

    Bytes Frame(unsigned type, unsigned station, const std::vector<uint32_t> &data)
    {
        Bytes out;
        Word(out, (0x66u << 16) | ((type & 0x3F) << 10) | (station & 0x3FF));
        unsigned n = (unsigned)data.size();
        Word(out, (1234u << 11) | (3u << 8) | ((n & 0x1F) << 3) | 0u);
        for (uint32_t d : data)
            Word(out, d);
        return out;
    }

    // Reads a frame back: every word's parity must hold, chaining D29/D30
    // from the state the writer has (0 at the start of a stream).
    bool Check(const Bytes &frame)
    {
        if (frame.empty() || frame.size() % 5 != 0)
            return false;
        for (size_t i = 0; i < frame.size(); i += 5) {
            uint32_t bits30 = 0;
            for (int b = 0; b < 5; b++) {
                for (int k = 0; k < 6; k++)
                    bits30 = (bits30 << 1) | ((frame[i + b] >> k) & 1u);
            }
            uint32_t data = (bits30 >> 6) & 0xFFFFFFu;
            if (last30)
                data ^= 0xFFFFFFu;
            uint32_t w = ((uint32_t)last29 << 31) | ((uint32_t)last30 << 30) | (data << 6);
            if (Parity(w) != (bits30 & 0x3Fu))
                return false;
            if (i == 0 && (data >> 16) != 0x66)
                return false;
            last29 = (bits30 >> 1) & 1;
            last30 = bits30 & 1;
        }
        return true;
    }
};

// Trimble CMR: STX, status 0, type 0x93, length, data, checksum, ETX.
inline Bytes CmrFrame(const Bytes &data)
{
    Bytes f = {0x02, 0x00, 0x93, (uint8_t)data.size()};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); i++)
        sum += f[i];
    f.push_back((uint8_t)sum);
    f.push_back(0x03);
    return f;
}

// NMEA sentence with its XOR checksum and CR LF.
inline Bytes Nmea(const std::string &body)
{
    unsigned x = 0;
    for (char c : body)
        x ^= (uint8_t)c;
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", x);
    return B("$" + body + tail);
}

inline Bytes ReadFileBytes(const std::string &path)
{
    return B(ReadWholeFile(path));
}

#endif
