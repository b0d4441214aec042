/*
 * Turns the 144-byte little-endian body of a decoded GLONASS ephemeris into a struct and back, and
 * packs that struct into the four navigation strings. GloRawFrameFrom runs the whole chain: it
 * reads the body out of a frame, GloRawBody has GloImmediateStrings lay out the fields bit by bit,
 * and the header of the input is reused around the result. The functions share no state, and
 * strings are addressed by bit numbers from 85 down to 1. Check bits must be set after the data
 * bits they cover.
 */
#include "simlib/glo_nav.h"

#include <math.h>
#include <string.h>

#include "simlib/novatel.h"

static uint32_t GetLe(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)s[at + i];
    return v;
}

static double GetF64(const std::string &s, size_t at)
{
    // Copied with memcpy because an offset such as 100 need not be aligned for a double. The bytes
    // are taken in host order, so this fits the little-endian body on a little-endian machine.
    double d;
    memcpy(&d, s.data() + at, 8);
    return d;
}

static void PutLe(std::string *s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s->push_back((char)(v >> (8 * i)));
}

static void PutF64(std::string *s, double d)
{
    uint64_t v;
    memcpy(&v, &d, 8);
    PutLe(s, v, 8);
}

int GloEphemerisRead(const std::string &b, GloEphemeris *e)
{
    // A longer body is accepted and its tail ignored; a short one leaves e untouched.
    if (b.size() < GLO_EPH_BODY)
        return -1;
    e->slot_ord = (uint16_t)GetLe(b, 0, 2);
    e->freq_ord = (uint16_t)GetLe(b, 2, 2);
    e->sat_type = (uint8_t)b[4];
    e->spare[0] = (uint8_t)b[5];
    e->spare[1] = (uint8_t)b[18];
    e->spare[2] = (uint8_t)b[19];
    e->week = (uint16_t)GetLe(b, 6, 2);
    e->time_ms = GetLe(b, 8, 4);
    e->t_offset = GetLe(b, 12, 4);
    e->nt = (uint16_t)GetLe(b, 16, 2);
    e->issue = GetLe(b, 20, 4);
    e->health = GetLe(b, 24, 4);
    for (int i = 0; i < 3; i++) {
        e->pos[i] = GetF64(b, 28 + 8 * i);
        e->vel[i] = GetF64(b, 52 + 8 * i);
        e->acc[i] = GetF64(b, 76 + 8 * i);
    }
    e->tau = GetF64(b, 100);
    e->delta_tau = GetF64(b, 108);
    e->gamma = GetF64(b, 116);
    e->tk = GetLe(b, 124, 4);
    e->p = GetLe(b, 128, 4);
    e->ft = GetLe(b, 132, 4);
    e->age = GetLe(b, 136, 4);
    e->flags = GetLe(b, 140, 4);
    return 0;
}

std::string GloEphemerisBody(const GloEphemeris &e)
{
    // The order must mirror the offsets in GloEphemerisRead: 28 bytes of integers, nine doubles up
    // to byte 100, three more up to 124, then five 32-bit words up to 144.
    std::string b;
    PutLe(&b, e.slot_ord, 2);
    PutLe(&b, e.freq_ord, 2);
    PutLe(&b, e.sat_type, 1);
    PutLe(&b, e.spare[0], 1);
    PutLe(&b, e.week, 2);
    PutLe(&b, e.time_ms, 4);
    PutLe(&b, e.t_offset, 4);
    PutLe(&b, e.nt, 2);
    PutLe(&b, e.spare[1], 1);
    PutLe(&b, e.spare[2], 1);
    PutLe(&b, e.issue, 4);
    PutLe(&b, e.health, 4);
    for (const double *v : {e.pos, e.vel, e.acc})
        for (int i = 0; i < 3; i++)
            PutF64(&b, v[i]);
    PutF64(&b, e.tau);
    PutF64(&b, e.delta_tau);
    PutF64(&b, e.gamma);
    for (uint32_t v : {e.tk, e.p, e.ft, e.age, e.flags})
        PutLe(&b, v, 4);
    return b;
}

// ---- strings ------------------------------------------------------------------

static const int kStringBits = 8 * GLO_STRING_BYTES;

void GloPutBits(GloString s, int hi, int lo, uint32_t value)
{
    for (int k = lo; k <= hi; k++, value >>= 1) {
        // kStringBits is 88, so bit 85 gives pos 3, mask 0x10 of byte 0, and bit 1 gives pos 87,
        // the last bit of byte 10. Value bits beyond the field's width are dropped when the loop
        // ends.
        int pos = kStringBits - k;
        uint8_t mask = (uint8_t)(0x80 >> (pos % 8));
        s[pos / 8] = (uint8_t)((value & 1u) ? s[pos / 8] | mask : s[pos / 8] & ~mask);
    }
}

uint32_t GloGetBits(const GloString s, int hi, int lo)
{
    uint32_t v = 0;
    for (int k = hi; k >= lo; k--) {
        int pos = kStringBits - k;
        v = v << 1 | ((s[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    return v;
}

// The Hamming code: data bits 9 to 85 take the code positions that are no
// power of two (3, 5, 6, 7, 9, ...); check bit i covers the positions with
// bit i-1 set, check bit 8 makes the parity of the whole string even.
static uint32_t CheckBits(const GloString s)
{
    uint32_t beta = 0, all = 0;
    // Starting at 2 gives the first data bit position 3. Data bits 9, 10, 11, 12 and 13 take 3, 5,
    // 6, 7 and 9, and bit 85 ends on 84, which still fits in the seven bits of the syndrome.
    int pos = 2;
    for (int k = 9; k <= 85; k++) {
        do
            pos++;
        while ((pos & (pos - 1)) == 0);
        uint32_t b = GloGetBits(s, k, k);
        all ^= b;
        for (int i = 0; i < 7; i++)
            if (pos >> i & 1)
                beta ^= b << i;
    }
    for (int i = 0; i < 7; i++)
        all ^= beta >> i & 1u;
    return beta | all << 7;
}

void GloSetCheckBits(GloString s)
{
    GloPutBits(s, 8, 1, CheckBits(s));
}

bool GloCheckBitsHold(const GloString s)
{
    return GloGetBits(s, 8, 1) == CheckBits(s);
}

// Sign-magnitude field of bits hi to lo holding value / scale.
static void PutSignMag(GloString s, int hi, int lo, double value, double scale)
{
    // The magnitude has hi - lo bits and saturates instead of wrapping: bits 40 to 36 leave four
    // of them, so at most 15.
    double max = (double)((1u << (hi - lo)) - 1);
    double mag = fmin(floor(fabs(value) / scale + 0.5), max);
    GloPutBits(s, hi - 1, lo, (uint32_t)mag);
    // A small negative value that rounds to zero gets a plus sign, so no negative zero is sent.
    GloPutBits(s, hi, hi, value < 0 && mag > 0 ? 1 : 0);
}

// Velocity (km/s), acceleration (km/s2) and position (km) of one axis.
static void PutAxis(GloString s, double vel, double acc, double pos)
{
    PutSignMag(s, 64, 41, vel / 1000, ldexp(1, -20));
    PutSignMag(s, 40, 36, acc / 1000, ldexp(1, -30));
    PutSignMag(s, 35, 9, pos / 1000, ldexp(1, -11));
}

void GloImmediateStrings(const GloEphemeris &e, GloString out[4])
{
    // Bits that no line below sets, such as those for p, stay zero.
    memset(out, 0, 4 * sizeof(GloString));
    for (int m = 1; m <= 4; m++)
        GloPutBits(out[m - 1], 84, 81, (uint32_t)m);
    uint8_t *s1 = out[0], *s2 = out[1], *s3 = out[2], *s4 = out[3];
    // Hours, minutes and a half-minute bit: a tk of 45030 s gives 12, 30 and 1, that is 12:30:30.
    GloPutBits(s1, 76, 72, e.tk / 3600 % 24);
    GloPutBits(s1, 71, 66, e.tk % 3600 / 60);
    GloPutBits(s1, 65, 65, e.tk % 60 >= 30 ? 1 : 0);
    PutAxis(s1, e.vel[0], e.acc[0], e.pos[0]);
    GloPutBits(s2, 80, 78, e.health ? 4 : 0); // Bn: its highest bit marks a fault
    GloPutBits(s2, 76, 70, e.issue & 0x7f);
    PutAxis(s2, e.vel[1], e.acc[1], e.pos[1]);
    PutSignMag(s3, 79, 69, e.gamma, ldexp(1, -40));
    PutAxis(s3, e.vel[2], e.acc[2], e.pos[2]);
    PutSignMag(s4, 80, 59, e.tau, ldexp(1, -30));
    PutSignMag(s4, 58, 54, e.delta_tau, ldexp(1, -30));
    GloPutBits(s4, 53, 49, e.age & 0x1f);
    GloPutBits(s4, 33, 30, e.ft & 0xf);
    GloPutBits(s4, 26, 16, e.nt & 0x7ff);
    GloPutBits(s4, 15, 11, (uint32_t)(e.slot_ord - 37) & 0x1f);
    GloPutBits(s4, 10, 9, e.sat_type ? 1 : 0); // M: GLONASS-M
    for (int i = 0; i < 4; i++)
        GloSetCheckBits(out[i]);
}

std::string GloRawBody(const GloEphemeris &e)
{
    std::string b;
    PutLe(&b, e.slot_ord, 2);
    PutLe(&b, e.freq_ord, 2);
    PutLe(&b, 0, 4); // signal channel
    PutLe(&b, e.week, 4);
    PutLe(&b, e.time_ms, 4);
    PutLe(&b, 4, 4);
    GloString s[4];
    GloImmediateStrings(e, s);
    for (int i = 0; i < 4; i++) {
        b.append((const char *)s[i], GLO_STRING_BYTES);
        b.push_back('\0');
    }
    return b;
}

std::string GloRawFrameFrom(const std::string &f)
{
    GloEphemeris e;
    if (f.size() < 28 + 4 || NovBinaryId(f) != NOV_ID_GLOEPHEMERIS || (uint8_t)f[3] != 28 ||
        GloEphemerisRead(f.substr(28, f.size() - 32), &e) != 0)
        return "";
    std::string body = GloRawBody(e);
    // The input's header is kept, so both frames carry the same time. The id and length are
    // patched low byte first, and sealing comes last because it must see the final bytes.
    std::string out = f.substr(0, 28) + body + std::string(4, '\0');
    out[4] = (char)(NOV_ID_GLORAWEPHEM & 0xff);
    out[5] = (char)(NOV_ID_GLORAWEPHEM >> 8);
    out[8] = (char)(body.size() & 0xff);
    out[9] = (char)(body.size() >> 8);
    NovBinarySeal(&out);
    return out;
}

std::vector<uint32_t> GloUbxWords(const GloString s)
{
    return {GloGetBits(s, 85, 54), GloGetBits(s, 53, 22), GloGetBits(s, 21, 1) << 11, 0};
}
