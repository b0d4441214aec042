// Fields in byte buffers of any alignment. The board's binary logs and the
// receiver's own binary messages are little-endian; RTCM is big-endian.
#ifndef TOOLS_BYTEORDER_BYTEORDER_H
#define TOOLS_BYTEORDER_BYTEORDER_H

#include <stdint.h>
#include <string.h>

static inline uint16_t LeGetU16(const uint8_t *p)
{
    // Bytes 34 12 (hex) give 0x1234; both promote to int, which holds the largest result, 0xFFFF.
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t LeGetU32(const uint8_t *p)
{
    // Each byte is widened before its shift, because a p[3] of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t LeGetU64(const uint8_t *p)
{
    return (uint64_t)LeGetU32(p) | ((uint64_t)LeGetU32(p + 4) << 32);
}

static inline float LeGetF32(const uint8_t *p)
{
    // The integer settles the byte order and memcpy then carries the bits over unchanged; reading
    // through a cast pointer would break the aliasing rules.
    uint32_t v = LeGetU32(p);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}

static inline double LeGetF64(const uint8_t *p)
{
    uint64_t v = LeGetU64(p);
    double d;
    memcpy(&d, &v, sizeof(d));
    return d;
}

static inline void LePutU16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void LePutU32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline void LePutU64(uint8_t *p, uint64_t v)
{
    // Low word first: 0x1122334455667788 is stored as 88 77 66 55 44 33 22 11.
    LePutU32(p, (uint32_t)v);
    LePutU32(p + 4, (uint32_t)(v >> 32));
}

static inline void LePutF32(uint8_t *p, float f)
{
    uint32_t v;
    memcpy(&v, &f, sizeof(v));
    LePutU32(p, v);
}

static inline void LePutF64(uint8_t *p, double d)
{
    uint64_t v;
    memcpy(&v, &d, sizeof(v));
    LePutU64(p, v);
}

static inline uint32_t BeGetU32(const uint8_t *p)
{
    // Most significant byte first: 00 00 01 02 gives 258.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

#endif
