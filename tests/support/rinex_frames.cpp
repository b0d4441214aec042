/*
 * Builds compressed range frames bit by bit from plain channel values, and turns the converter's
 * buffer back into lines. RangeFrame writes the header and count and has Record pack each channel,
 * with BandOf and IdOf giving the arguments for the wavelength lookup. The four CRC bytes at the
 * end stay zero.
 */
#include "support/rinex_frames.h"

#include <math.h>
#include <string.h>

#include "common/storage/rinexobs.h"

static void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static int BandOf(const RangeChannel &c)
{
    switch (c.sys) {
    case 0:
        return c.signal == 0 ? 0 : c.signal == 2 ? 2 : 1;
    case 1:
        return c.signal == 0 ? 0 : 1;
    case 3:
        return c.signal == 17 ? 1 : c.signal == 12 ? 2 : 0;
    default:
        return c.signal == 0 ? 0 : c.signal == 17 ? 1 : 2;
    }
}

// Galileo satellites are looked up 70 above their PRN, so PRN 5 becomes 75.
static int IdOf(const RangeChannel &c)
{
    return c.sys == 3 ? c.prn + 70 : c.prn;
}

static void Record(uint8_t *p, const RangeChannel &c)
{
    PutU32(p, (uint32_t)(c.state & 0x1F) | (uint32_t)(c.sys & 7) << 16 | (uint32_t)(c.signal & 0x1F) << 21);
    // The pseudorange is a 36-bit count of 1/128 m split over two words: its low 4 bits sit above
    // the 28-bit Doppler, the other 32 follow. 20000000 m gives 2560000000, so nibble 0 and then
    // 160000000.
    uint64_t psr = (uint64_t)llround(c.psr * 128);
    int32_t dop = (int32_t)lround(c.dop * 256);
    PutU32(p + 4, ((uint32_t)dop & 0x0FFFFFFF) | (uint32_t)(psr & 0xF) << 28);
    PutU32(p + 8, (uint32_t)(psr >> 4));
    double lambda = ObsWavelength(IdOf(c), BandOf(c));
    // A zero adr is replaced by the phase matching psr, with the sign reversed; adr_set sends a
    // real zero.
    double adr = c.adr_set || c.adr != 0 ? c.adr : (lambda > 0 ? -c.psr / lambda : 0);
    // Only the low 32 bits are kept, so the phase wraps every 16777216 cycles.
    PutU32(p + 12, (uint32_t)(int64_t)llround(adr * 256));
    p[16] = 0;
    p[17] = (uint8_t)c.prn;
    // Lock time counts 1/32 s in 21 bits. C/N0 is stored less 20 in 5 bits, so 45 is sent as 25
    // and only 20 to 51 fit.
    PutU32(p + 18, ((uint32_t)(c.lock * 32) & 0x1FFFFF) | (uint32_t)((c.cno - 20) & 0x1F) << 21);
}

std::vector<uint8_t> RangeFrame(uint16_t week, uint32_t ms, const std::vector<RangeChannel> &channels)
{
    // Two channels make a body of 52 bytes and a frame of 84.
    size_t body = 4 + 24 * channels.size();
    std::vector<uint8_t> f(28 + body + 4, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    f[4] = 140;
    f[5] = 0;
    f[8] = (uint8_t)(body & 0xFF);
    f[9] = (uint8_t)(body >> 8);
    f[13] = 180;
    f[14] = (uint8_t)(week & 0xFF);
    f[15] = (uint8_t)(week >> 8);
    PutU32(&f[16], ms);
    PutU32(&f[28], (uint32_t)channels.size());
    for (size_t i = 0; i < channels.size(); i++)
        Record(&f[32 + 24 * i], channels[i]);
    return f;
}

std::string RinexStreamText(const RecStreamInfo *s)
{
    const BinaryBuf *h = &s->Half[s->cur];
    return std::string((const char *)h->Buffer, h->w_index);
}

std::vector<std::string> RinexLines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}
