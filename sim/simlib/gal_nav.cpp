/*
 * Converts Galileo ephemeris records from RINEX 3 navigation data into the binary GALEPHEMERIS
 * log. A record is first decoded into a GalNavLog holding either I/NAV or F/NAV data; two such
 * logs of one satellite and issue can then be merged into one carrying both. The body is laid out
 * at fixed byte offsets and framed with the log's GPS time in milliseconds.
 */
#include "simlib/gal_nav.h"

#include <math.h>
#include <string.h>

#include "simlib/novatel.h"

namespace {

// Record values: the clock line, then the orbit lines four by four.
enum {
    // The order is the index into the record's value list, so the unused spare must keep its
    // place.
    R_AF0, R_AF1, R_AF2,
    R_IOD, R_CRS, R_DELTAN, R_M0,
    R_CUC, R_ECC, R_CUS, R_ROOTA,
    R_TOE, R_CIC, R_OMEGA0, R_CIS,
    R_I0, R_CRC, R_OMEGA, R_OMEGADOT,
    R_IDOT, R_SOURCE, R_WEEK, R_SPARE,
    R_SISA, R_HEALTH, R_BGD_E5A, R_BGD_E5B,
    R_TTR,
    R_COUNT
};

const int kBodyLen = 220;

// Days from 1980-01-06 (GPS week 0) to a civil date.
long DaysFromGpsEpoch(int y, int m, int d)
{
    // Counting years from March puts the leap day last, so 1980-01-06 is treated as month 10 of
    // 1979 and yields 0.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - 3657; // 1970-01-01 is day 719468, the GPS epoch 3657 days later
}

// Writes the low byte first whatever the host's byte order; the string must already reach past the
// field.
void PutU32(std::string *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*b)[at + i] = (char)(v >> (8 * i));
}

void PutF64(std::string *b, size_t at, double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof(u));
    for (int i = 0; i < 8; i++)
        (*b)[at + i] = (char)(u >> (8 * i));
}

} // namespace

// Steps widen from 1 cm to 16 cm as accuracy worsens: 3.12 m gives 100 + 1.12 / 0.16 = 107.
// Negative values, those above 6 m and NaN give 255.
uint8_t GalSisaIndex(double m)
{
    if (m < 0)
        return 255;
    if (m < 0.5)
        return (uint8_t)lround(m / 0.01);
    if (m < 1.0)
        return (uint8_t)(50 + lround((m - 0.5) / 0.02));
    if (m < 2.0)
        return (uint8_t)(75 + lround((m - 1.0) / 0.04));
    if (m <= 6.0)
        return (uint8_t)(100 + lround((m - 2.0) / 0.16));
    return 255;
}

// Works on a local log and copies it out last, so a rejected record leaves *out untouched.
int GalNavFromRinex(const Rinex3NavRecord &r, GalNavLog *out)
{
    if (r.sys != 'E' || r.v.size() < R_COUNT)
        return -1;
    const std::vector<double> &v = r.v;
    unsigned source = (unsigned)v[R_SOURCE];
    GalNavLog l;
    // Bit 1 marks F/NAV, bits 0 and 2 I/NAV: 258 has bit 1 and is F/NAV, 517 has bits 0 and 2 and
    // is I/NAV. Having both or neither is refused.
    l.fnav = (source & 2u) != 0;
    l.inav = (source & 5u) != 0;
    if (l.fnav == l.inav)
        return -1;
    unsigned health = (unsigned)v[R_HEALTH];
    if (l.inav) {
        l.e1b_dvs = health & 1u;
        l.e1b_health = (health >> 1) & 3u;
        l.e5b_dvs = (health >> 6) & 1u;
        l.e5b_health = (health >> 7) & 3u;
    } else {
        l.e5a_dvs = (health >> 3) & 1u;
        l.e5a_health = (health >> 4) & 3u;
    }
    l.sat = (uint32_t)r.prn;
    l.sisa = GalSisaIndex(v[R_SISA]);
    l.iodnav = (uint32_t)v[R_IOD];
    l.toe = (uint32_t)v[R_TOE];
    l.roota = v[R_ROOTA];
    l.deltan = v[R_DELTAN];
    l.m0 = v[R_M0];
    l.ecc = v[R_ECC];
    l.omega = v[R_OMEGA];
    l.cuc = v[R_CUC];
    l.cus = v[R_CUS];
    l.crc = v[R_CRC];
    l.crs = v[R_CRS];
    l.cic = v[R_CIC];
    l.cis = v[R_CIS];
    l.i0 = v[R_I0];
    l.idot = v[R_IDOT];
    l.omega0 = v[R_OMEGA0];
    l.omegadot = v[R_OMEGADOT];
    l.bgd_e5a = v[R_BGD_E5A];
    l.bgd_e5b = v[R_BGD_E5B];
    long days = DaysFromGpsEpoch(r.year, r.month, r.day);
    // The GPS epoch was a Sunday, so days modulo 7 is the day of the week: a Tuesday at 12:00
    // gives 2 * 86400 + 43200 = 216000.
    uint32_t toc = (uint32_t)((days % 7) * 86400 + r.hour * 3600 + r.minute * 60 + r.second);
    double *af = l.inav ? l.inav_af : l.fnav_af;
    (l.inav ? l.inav_toc : l.fnav_toc) = toc;
    af[0] = v[R_AF0];
    af[1] = v[R_AF1];
    af[2] = v[R_AF2];
    // The transmission time counts in the record's week; RINEX lets it run
    // past either end of it.
    double sent = (int)v[R_WEEK] * 604800.0 + v[R_TTR];
    l.gps_ms = (uint64_t)llround(sent * 1000.0);
    *out = l;
    return 0;
}

// Needs one pure I/NAV and one pure F/NAV log, in that order. Matching IODnav means both describe
// the same orbit, so orbit, SISA and group delays are kept from the I/NAV side.
int GalNavMerge(const GalNavLog &inav, const GalNavLog &fnav, GalNavLog *out)
{
    if (!inav.inav || inav.fnav || !fnav.fnav || fnav.inav || inav.sat != fnav.sat || inav.iodnav != fnav.iodnav)
        return -1;
    GalNavLog l = inav;
    l.fnav = 1;
    l.e5a_dvs = fnav.e5a_dvs;
    l.e5a_health = fnav.e5a_health;
    l.fnav_toc = fnav.fnav_toc;
    memcpy(l.fnav_af, fnav.fnav_af, sizeof(l.fnav_af));
    // The merged log is complete only once the later of the two was sent.
    l.gps_ms = inav.gps_ms > fnav.gps_ms ? inav.gps_ms : fnav.gps_ms;
    *out = l;
    return 0;
}

std::string GalNavBody(const GalNavLog &l)
{
    std::string b(kBodyLen, '\0');
    PutU32(&b, 0, l.sat);
    PutU32(&b, 4, (uint32_t)l.fnav);
    PutU32(&b, 8, (uint32_t)l.inav);
    const uint8_t status[8] = {l.e1b_health, l.e5a_health, l.e5b_health, l.e1b_dvs, l.e5a_dvs, l.e5b_dvs, l.sisa, 0};
    memcpy(&b[12], status, sizeof(status));
    PutU32(&b, 20, l.iodnav);
    PutU32(&b, 24, l.toe);
    // Fifteen doubles fill bytes 28 to 147, so their order here is the wire order and the F/NAV
    // clock starts at 148.
    const double orbit[15] = {l.roota, l.deltan, l.m0, l.ecc, l.omega, l.cuc, l.cus, l.crc,
                              l.crs,   l.cic,    l.cis, l.i0,  l.idot,  l.omega0, l.omegadot};
    for (int i = 0; i < 15; i++)
        PutF64(&b, 28 + 8 * i, orbit[i]);
    PutU32(&b, 148, l.fnav_toc);
    for (int i = 0; i < 3; i++)
        PutF64(&b, 152 + 8 * i, l.fnav_af[i]);
    PutU32(&b, 176, l.inav_toc);
    for (int i = 0; i < 3; i++)
        PutF64(&b, 180 + 8 * i, l.inav_af[i]);
    PutF64(&b, 204, l.bgd_e5a);
    PutF64(&b, 212, l.bgd_e5b);
    return b;
}

std::string GalNavFrame(const GalNavLog &l) { return NovBinaryLog(NOV_ID_GALEPHEMERIS, 1, l.gps_ms, GalNavBody(l)); }
