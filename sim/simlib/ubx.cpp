/*
 * Builds UBX messages as byte strings: the two RXM functions lay out a payload field by field, and
 * UbxFrame wraps it with header, length and checksum.
 */
#include "simlib/ubx.h"

#include <string.h>

static void PutLe(std::string *s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s->push_back((char)(v >> (8 * i)));
}

std::string UbxFrame(uint8_t cls, uint8_t id, const std::string &payload)
{
    std::string f = "\xB5\x62";
    f.push_back((char)cls);
    f.push_back((char)id);
    PutLe(&f, payload.size(), 2);
    f += payload;
    uint8_t a = 0, b = 0;
    // The sums skip the two sync bytes. For class 02, id 13 and no payload, a runs 02, 15, 15, 15
    // and b ends at 41 (hex).
    for (size_t i = 2; i < f.size(); i++) {
        a = (uint8_t)(a + (uint8_t)f[i]);
        b = (uint8_t)(b + a);
    }
    f.push_back((char)a);
    f.push_back((char)b);
    return f;
}

std::string UbxRxmSfrbx(uint8_t gnss_id, uint8_t sv_id, uint8_t sig_id, uint8_t freq_id,
                        const std::vector<uint32_t> &words)
{
    std::string p;
    p.push_back((char)gnss_id);
    p.push_back((char)sv_id);
    p.push_back((char)sig_id);
    p.push_back((char)freq_id);
    p.push_back((char)words.size());
    p.push_back(0); // channel
    p.push_back(2); // version
    p.push_back(0);
    for (uint32_t w : words)
        PutLe(&p, w, 4);
    return UbxFrame(0x02, 0x13, p);
}

std::string UbxRxmRawx(double tow_s, uint16_t week, int8_t leap_s)
{
    std::string p;
    uint64_t bits;
    // The time travels as the bit pattern of the double, so it is copied, not converted to an
    // integer.
    memcpy(&bits, &tow_s, 8);
    PutLe(&p, bits, 8);
    PutLe(&p, week, 2);
    p.push_back((char)leap_s);
    p.push_back(0);       // measurements
    p.push_back(0x01);    // leap seconds known
    p.push_back(1);       // version
    p.append(2, '\0');
    return UbxFrame(0x02, 0x15, p);
}
