/*
 * Builds and takes apart the byte streams of a GNSS receiver: binary and ASCII logs, NMEA
 * sentences and RTCM 3 frames. Body and field writers give a bare payload, and the framing
 * functions add header, length and checksum, so a binary log is a body writer's result passed to
 * NovBinaryLog. Times travel as milliseconds since the GPS epoch and become UTC fields where text
 * needs a calendar. RTCM messages are laid out bit by bit in a NovBits and closed by Rtcm3Frame;
 * the MSM converter works on fields that the MSM7 reader has checked and unpacked. No state is
 * kept between calls.
 */
#include "simlib/novatel.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// ---- checksums ------------------------------------------------------------

uint32_t NovCrc32(const void *data, size_t len)
{
    const uint8_t *p = (const uint8_t *)data;
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

uint32_t NovCrc24q(const void *data, size_t len)
{
    const uint8_t *p = (const uint8_t *)data;
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        // The byte enters at bits 16 to 23, so each shift brings the outgoing bit to bit 24, where
        // the generator's own top bit clears it.
        crc ^= (uint32_t)p[i] << 16;
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            if (crc & 0x1000000u)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

uint8_t NovNmeaXor(const char *text, size_t len)
{
    uint8_t x = 0;
    for (size_t i = 0; i < len; i++)
        x ^= (uint8_t)text[i];
    return x;
}

// ---- time -----------------------------------------------------------------

uint64_t NovGpsMsFromUnixMs(uint64_t unix_ms)
{
    // The GPS epoch itself gives 18000, not 0, as the fixed leap seconds apply to every date. The
    // arithmetic is unsigned, so times before the epoch wrap.
    return unix_ms - kNovGpsEpochUnixMs + (uint64_t)kNovLeapSeconds * 1000u;
}

uint64_t NovUnixMsFromGpsMs(uint64_t gps_ms)
{
    return gps_ms + kNovGpsEpochUnixMs - (uint64_t)kNovLeapSeconds * 1000u;
}

uint64_t NovGpsNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return NovGpsMsFromUnixMs((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

// UTC calendar fields of a GPS time.
static void UtcOf(uint64_t gps_ms, struct tm *tm, int *ms)
{
    uint64_t unix_ms = NovUnixMsFromGpsMs(gps_ms);
    time_t s = (time_t)(unix_ms / 1000u);
    gmtime_r(&s, tm);
    *ms = (int)(unix_ms % 1000u);
}

// ---- geodesy --------------------------------------------------------------

static const double kWgsA = 6378137.0;
static const double kWgsF = 1.0 / 298.257223563;
static const double kPi = 3.14159265358979323846;

void NovGeodToEcef(double lat, double lon, double h, double xyz[3])
{
    double e2 = kWgsF * (2 - kWgsF);
    double sp = sin(lat * kPi / 180), cp = cos(lat * kPi / 180);
    // Radius of curvature in the prime vertical; it grows from kWgsA at the equator towards the
    // poles.
    double n = kWgsA / sqrt(1 - e2 * sp * sp);
    xyz[0] = (n + h) * cp * cos(lon * kPi / 180);
    xyz[1] = (n + h) * cp * sin(lon * kPi / 180);
    xyz[2] = (n * (1 - e2) + h) * sp;
}

void NovEcefToGeod(const double xyz[3], double *lat, double *lon, double *h)
{
    double e2 = kWgsF * (2 - kWgsF);
    double p = sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1]);
    // This start is exact for a point on the ellipsoid. With height it is slightly off, and each
    // round below recomputes n from the latest latitude and corrects it; the count is fixed, with
    // no convergence test.
    double phi = atan2(xyz[2], p * (1 - e2)), n = kWgsA;
    for (int i = 0; i < 10; i++) {
        double sp = sin(phi);
        n = kWgsA / sqrt(1 - e2 * sp * sp);
        phi = atan2(xyz[2] + e2 * n * sp, p);
    }
    *lat = phi * 180 / kPi;
    *lon = atan2(xyz[1], xyz[0]) * 180 / kPi;
    *h = p / cos(phi) - n;
}

// ---- little-endian body writers --------------------------------------------

static void PutU8(std::string *s, uint8_t v) { s->push_back((char)v); }
// Shifting puts the low byte first whatever the byte order of the host: 0x1234 becomes 34 12.
static void PutU16(std::string *s, uint16_t v)
{
    for (int i = 0; i < 2; i++)
        s->push_back((char)(v >> (8 * i)));
}
static void PutU32(std::string *s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->push_back((char)(v >> (8 * i)));
}
static void PutF32(std::string *s, float v)
{
    // The bits are copied into an integer so that PutU32 fixes the byte order; reading the float
    // through a cast pointer would break the aliasing rules.
    uint32_t u;
    memcpy(&u, &v, 4);
    PutU32(s, u);
}
static void PutF64(std::string *s, double v)
{
    uint64_t u;
    memcpy(&u, &v, 8);
    for (int i = 0; i < 8; i++)
        s->push_back((char)(u >> (8 * i)));
}
// Writes exactly n bytes, zeros included, so fixed-width ids keep their width and need no
// terminator.
static void PutChars(std::string *s, const char *c, size_t n)
{
    s->append(c, n);
}

// ---- NovAtel framing ---------------------------------------------------------

static const uint16_t kSwBuild = 1114;

const char *NovPortName(int port)
{
    switch (port) {
    case 1: return "COM1";
    case 2: return "COM2";
    case 3: return "COM3";
    default: return "THISPORT";
    }
}

std::string NovBinaryLog(uint16_t id, int port, uint64_t gps_ms, const std::string &body)
{
    std::string f;
    f += "\xAA\x44\x12";
    // The header fields written before the body add up to these 28 bytes. The week lands at offset
    // 14 and the milliseconds at 16, where NovBinaryTime and NovBinarySetTime expect them.
    PutU8(&f, 28);
    PutU16(&f, id);
    PutU8(&f, 0);                                           // binary, original message
    // Ports 1 to 3 give 0x20, 0x40 and 0x60; other numbers give 0xC0, as NovPortName gives
    // THISPORT for them.
    PutU8(&f, (uint8_t)(port >= 1 && port <= 3 ? port * 0x20 : 0xC0)); // port address
    // The length field has 16 bits, so a body must stay below 65536 bytes.
    PutU16(&f, (uint16_t)body.size());
    PutU16(&f, 0);                                          // sequence
    PutU8(&f, 144);                                         // idle time, 72 %
    PutU8(&f, 180);                                         // FINESTEERING
    PutU16(&f, (uint16_t)(gps_ms / kNovWeekMs));
    PutU32(&f, (uint32_t)(gps_ms % kNovWeekMs));
    PutU32(&f, 0);                                          // receiver status
    PutU16(&f, 0);
    PutU16(&f, kSwBuild);
    f += body;
    // Covers everything so far, sync bytes included.
    PutU32(&f, NovCrc32(f.data(), f.size()));
    return f;
}

std::string NovAsciiLog(const char *name, int port, uint64_t gps_ms, const std::string &fields)
{
    char head[160];
    snprintf(head, sizeof(head), "%s,%s,0,72.0,FINESTEERING,%u,%.3f,%08x,%04x,%u;", name, NovPortName(port),
             (unsigned)(gps_ms / kNovWeekMs), (double)(gps_ms % kNovWeekMs) / 1000.0, 0u, 0u,
             (unsigned)kSwBuild);
    // The CRC runs over the text between '#' and '*', so '#' is added after it is computed.
    std::string inner = std::string(head) + fields;
    char crc[16];
    snprintf(crc, sizeof(crc), "*%08x\r\n", NovCrc32(inner.data(), inner.size()));
    return "#" + inner + crc;
}

std::string NovNmea(const std::string &body)
{
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", NovNmeaXor(body.data(), body.size()));
    return "$" + body + tail;
}

uint16_t NovBinaryId(const std::string &frame)
{
    // A frame too short to hold an id gives 0.
    return frame.size() >= 6 ? (uint16_t)((uint8_t)frame[4] | (uint8_t)frame[5] << 8) : 0;
}

uint64_t NovBinaryTime(const std::string &frame)
{
    if (frame.size() < 28)
        return 0;
    const uint8_t *p = (const uint8_t *)frame.data();
    uint64_t week = (uint64_t)p[14] | (uint64_t)p[15] << 8;
    uint64_t ms = (uint64_t)p[16] | (uint64_t)p[17] << 8 | (uint64_t)p[18] << 16 | (uint64_t)p[19] << 24;
    return week == 0 ? 0 : week * kNovWeekMs + ms;
}

void NovBinarySetTime(std::string *frame, uint64_t gps_ms)
{
    size_t n = frame->size();
    // A header and a CRC make the shortest whole log; anything shorter is left as it is.
    if (n < 28 + 4)
        return;
    std::string t;
    PutU16(&t, (uint16_t)(gps_ms / kNovWeekMs));
    PutU32(&t, (uint32_t)(gps_ms % kNovWeekMs));
    // Six bytes replace six, so the length field stays true; the CRC does not and is renewed next.
    frame->replace(14, 6, t);
    NovBinarySeal(frame);
}

void NovBinarySeal(std::string *frame)
{
    size_t n = frame->size();
    if (n < 28 + 4)
        return;
    std::string crc;
    // The last four bytes are the old CRC and stay out of the sum.
    PutU32(&crc, NovCrc32(frame->data(), n - 4));
    frame->replace(n - 4, 4, crc);
}

// ---- log bodies ----------------------------------------------------------------

std::string NovBestPosBody(const NovBestPos &p)
{
    std::string s;
    PutU32(&s, p.sol_stat);
    PutU32(&s, p.pos_type);
    PutF64(&s, p.lat);
    PutF64(&s, p.lon);
    PutF64(&s, p.hgt);
    PutF32(&s, p.undulation);
    PutU32(&s, p.datum_id);
    PutF32(&s, p.lat_sd);
    PutF32(&s, p.lon_sd);
    PutF32(&s, p.hgt_sd);
    PutChars(&s, p.stn_id, 4);
    PutF32(&s, p.diff_age);
    PutF32(&s, p.sol_age);
    // The list order is the byte order in the log; these eight bytes complete the 72.
    for (uint8_t v : {p.svs, p.soln_svs, p.soln_l1_svs, p.soln_multi_svs, p.reserved, p.ext_sol_stat,
                      p.gal_bds_mask, p.gps_glo_mask})
        PutU8(&s, v);
    return s;
}

std::string NovPsrVelBody(const NovPsrVel &v)
{
    std::string s;
    PutU32(&s, v.sol_stat);
    PutU32(&s, v.vel_type);
    PutF32(&s, v.latency);
    PutF32(&s, v.age);
    PutF64(&s, v.hor_spd);
    PutF64(&s, v.trk_gnd);
    PutF64(&s, v.vert_spd);
    // A closing zero field that brings the body to 44 bytes.
    PutF32(&s, 0);
    return s;
}

std::string NovPsrDopBody(const NovPsrDop &d)
{
    std::string s;
    for (float f : {d.gdop, d.pdop, d.hdop, d.htdop, d.tdop, d.cutoff})
        PutF32(&s, f);
    // The count must match the entries that follow. Ten satellites give 24 + 4 + 40 = 68 bytes.
    PutU32(&s, (uint32_t)d.prns.size());
    for (uint32_t prn : d.prns)
        PutU32(&s, prn);
    return s;
}

std::string NovRefStationBody(const NovRefStation &r)
{
    std::string s;
    PutU32(&s, r.status);
    PutF64(&s, r.x);
    PutF64(&s, r.y);
    PutF64(&s, r.z);
    PutU32(&s, r.health);
    PutU32(&s, r.stn_type);
    PutChars(&s, r.stn_id, 8);
    return s;
}

std::string NovSatMsgBody(const NovSatMsg &m)
{
    std::string s;
    // The count is a single byte, so a longer list is cut, and the loop below uses the same n to
    // agree with it.
    size_t n = m.sats.size() > 255 ? 255 : m.sats.size();
    for (uint8_t v : {(uint8_t)n, m.ver_num, m.gprs_ss, m.bt_ss, m.bat_sts, m.f_flag})
        PutU8(&s, v);
    for (size_t i = 0; i < n; i++) {
        const NovSat &sat = m.sats[i];
        PutU8(&s, sat.prn);
        PutU16(&s, (uint16_t)sat.azi);
        PutU8(&s, sat.ele);
        for (int b = 0; b < 6; b++) {
            // Band 0 has no flag and is always written. With f_flag 0x06, bands 0, 1 and 2 go out,
            // which makes 4 + 12 = 16 bytes for a satellite.
            if (b > 0 && !(m.f_flag & (1u << b)))
                continue;
            const NovSatBand &k = sat.band[b];
            for (uint8_t v : {k.status, k.snr, k.rms, k.lost})
                PutU8(&s, v);
        }
    }
    return s;
}

std::string NovTimeFields(uint64_t gps_ms)
{
    struct tm tm;
    int ms;
    UtcOf(gps_ms, &tm, &ms);
    char buf[160];
    // The UTC offset is printed as -18, and the seconds go out in milliseconds: 12 s and 340 ms
    // give 12340.
    snprintf(buf, sizeof(buf), "VALID,%.9e,%.9e,%.11f,%d,%d,%d,%d,%d,%d,VALID", 1.5e-10, 7.2e-9,
             -(double)kNovLeapSeconds, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec * 1000 + ms);
    return buf;
}

std::string NovVersionFields(const NovVersion &v)
{
    return "1,GPSCARD,\"" + v.model + "\",\"" + v.psn + "\",\"" + v.hw + "\",\"" + v.sw + "\",\"" + v.boot +
           "\",\"" + v.date + "\",\"" + v.time + "\"";
}

// ---- NMEA -------------------------------------------------------------------

static std::string UtcText(uint64_t gps_ms)
{
    struct tm tm;
    int ms;
    UtcOf(gps_ms, &tm, &ms);
    char buf[32];
    // Hundredths are cut, not rounded, so 59.999 s prints as 59.99 and never as 60.00.
    snprintf(buf, sizeof(buf), "%02d%02d%02d.%02d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms / 10);
    return buf;
}

// "ddmm.mmmmmmm,N" / "dddmm.mmmmmmm,E".
static std::string Angle(double deg, bool lat)
{
    char hemi = lat ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E');
    double a = fabs(deg);
    int d = (int)a;
    // 48.5125 degrees leaves 0.5125 * 60 = 30.75 minutes and prints as 4830.7500000. The sign is
    // already in the hemisphere letter.
    double m = (a - d) * 60.0;
    // The limit is half a unit of the last printed digit below 60. The carry goes into the
    // degrees, so 11.9999999999 prints as 1200.0000000.
    if (m >= 59.99999995) { // would print as 60.0000000
        d++;
        m = 0;
    }
    char buf[40];
    // Width 10 with zero fill keeps two digits before the point, so 5.5 minutes print as
    // 05.5000000.
    snprintf(buf, sizeof(buf), lat ? "%02d%010.7f,%c" : "%03d%010.7f,%c", d, m, hemi);
    return buf;
}

std::string NovGga(const char *talker, uint64_t gps_ms, const NovFix &f)
{
    // Both stay empty when the value is negative, which leaves the field blank but keeps its
    // commas.
    char age[16] = "", stn[16] = "";
    if (f.diff_age >= 0)
        snprintf(age, sizeof(age), "%.1f", f.diff_age);
    // Reduced to four digits: station 12345 prints as 2345.
    if (f.station >= 0)
        snprintf(stn, sizeof(stn), "%04d", f.station % 10000);
    char buf[200];
    snprintf(buf, sizeof(buf), "%sGGA,%s,%s,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,%s,%s", talker, UtcText(gps_ms).c_str(),
             Angle(f.lat, true).c_str(), Angle(f.lon, false).c_str(), f.quality, f.sats, f.hdop, f.hgt,
             f.undulation, age, stn);
    return NovNmea(buf);
}

std::string NovRmc(const char *talker, uint64_t gps_ms, const NovFix &f)
{
    struct tm tm;
    int ms;
    UtcOf(gps_ms, &tm, &ms);
    // Every quality above 1 gives D. Quality 0 gives N here and status V below, so the two fields
    // agree.
    char mode = f.quality == 0 ? 'N' : f.quality == 1 ? 'A' : 'D';
    char buf[200];
    // Speed goes from m/s to knots: 10 m/s gives 10 * 3600 / 1852 = 19.438.
    snprintf(buf, sizeof(buf), "%sRMC,%s,%c,%s,%s,%.3f,%.1f,%02d%02d%02d,0.0,E,%c", talker,
             UtcText(gps_ms).c_str(), f.quality == 0 ? 'V' : 'A', Angle(f.lat, true).c_str(),
             Angle(f.lon, false).c_str(), f.speed_ms * 3600.0 / 1852.0, f.track_deg, tm.tm_mday, tm.tm_mon + 1,
             tm.tm_year % 100, mode);
    return NovNmea(buf);
}

std::string NovZda(const char *talker, uint64_t gps_ms)
{
    struct tm tm;
    int ms;
    UtcOf(gps_ms, &tm, &ms);
    char buf[100];
    // The two local zone fields at the end stay empty.
    snprintf(buf, sizeof(buf), "%sZDA,%s,%02d,%02d,%04d,,", talker, UtcText(gps_ms).c_str(), tm.tm_mday,
             tm.tm_mon + 1, tm.tm_year + 1900);
    return NovNmea(buf);
}

// ---- RTCM 3 -----------------------------------------------------------------

void NovBits::Put(uint64_t value, int n)
{
    // A zero byte is added whenever the last one is full, so unused bits at the end are zero
    // padding: 1005 in 12 bits gives 3E D0. Bits of value above n are dropped, which is what lets
    // PutSigned pass a negative number as two's complement.
    for (int i = n - 1; i >= 0; i--) {
        if (nbits % 8 == 0)
            buf.push_back(0);
        if ((value >> i) & 1)
            buf.back() |= (uint8_t)(0x80u >> (nbits % 8));
        nbits++;
    }
}

uint64_t NovGetBits(const uint8_t *p, size_t pos, int n)
{
    uint64_t v = 0;
    // There is no length check here; the caller must know that pos + n lies within the buffer.
    for (int i = 0; i < n; i++, pos++)
        v = (v << 1) | ((p[pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
}

int64_t NovGetSBits(const uint8_t *p, size_t pos, int n)
{
    uint64_t v = NovGetBits(p, pos, n);
    // Copies the sign bit into all higher bits: 1110 in 4 bits becomes -2. A full 64-bit value
    // needs none of this, and a shift by 64 would be undefined.
    if (n < 64 && (v >> (n - 1)) & 1)
        v |= ~0ull << n;
    return (int64_t)v;
}

std::string Rtcm3Frame(const std::vector<uint8_t> &payload)
{
    std::string f;
    f += '\xD3';
    // The length has 10 bits, so a payload may hold at most 1023 bytes; the six bits above it stay
    // zero.
    f += (char)((payload.size() >> 8) & 0x03);
    f += (char)(payload.size() & 0xFF);
    f.append((const char *)payload.data(), payload.size());
    // The CRC covers the three header bytes as well as the payload, and is sent high byte first.
    uint32_t crc = NovCrc24q(f.data(), f.size());
    f += (char)(crc >> 16);
    f += (char)(crc >> 8);
    f += (char)crc;
    return f;
}

int Rtcm3FrameLength(const uint8_t *p, size_t avail)
{
    if (avail < 1)
        return 0;
    if (p[0] != 0xD3)
        return -1;
    // Two bytes are enough to refuse a frame, since the six bits above the length must be zero.
    // Otherwise more bytes are awaited.
    if (avail < 3)
        return avail >= 2 && (p[1] & 0xFC) ? -1 : 0;
    if (p[1] & 0xFC)
        return -1;
    size_t len = ((size_t)(p[1] & 0x03) << 8) | p[2];
    // Three header and three CRC bytes surround the payload, so a payload of 19 bytes makes a
    // frame of 25.
    if (avail < len + 6)
        return 0;
    uint32_t crc = ((uint32_t)p[len + 3] << 16) | ((uint32_t)p[len + 4] << 8) | p[len + 5];
    return NovCrc24q(p, len + 3) == crc ? (int)(len + 6) : -1;
}

int Rtcm3MessageNumber(const std::string &frame)
{
    // The number takes the first two payload bytes, after three of header. The CRC is not checked
    // here.
    if (frame.size() < 5)
        return -1;
    return (int)NovGetBits((const uint8_t *)frame.data() + 3, 0, 12);
}

static std::string FrameOf(const NovBits &b)
{
    return Rtcm3Frame(b.buf);
}

std::string Rtcm3Station(int station_id, const double xyz[3], double ant_h)
{
    NovBits b;
    // The 1005 fields add up to 152 bits, or 19 bytes; 1006 adds a 16-bit antenna height.
    b.Put(ant_h < 0 ? 1005 : 1006, 12);
    b.Put((uint64_t)station_id, 12);
    b.Put(0, 6); // ITRF realisation year
    b.Put(1, 1); // GPS
    b.Put(1, 1); // GLONASS
    b.Put(1, 1); // Galileo
    b.Put(0, 1); // physical station
    // Coordinates go out in units of 0.1 mm. 38 signed bits reach about 13,700 km, well beyond the
    // Earth's radius.
    b.PutSigned(llround(xyz[0] * 10000.0), 38);
    b.Put(0, 1); // single receiver oscillator
    b.Put(0, 1);
    b.PutSigned(llround(xyz[1] * 10000.0), 38);
    b.Put(0, 2); // quarter cycle indicator
    b.PutSigned(llround(xyz[2] * 10000.0), 38);
    if (ant_h >= 0)
        b.Put((uint64_t)llround(ant_h * 10000.0), 16);
    return FrameOf(b);
}

int Rtcm3ReadStation(const std::string &frame, int *station_id, double xyz[3])
{
    int n = Rtcm3MessageNumber(frame);
    // 19 payload bytes hold all that is read here; the antenna height of a 1006 is ignored.
    if ((n != 1005 && n != 1006) || frame.size() < 6 + 19)
        return -1;
    const uint8_t *p = (const uint8_t *)frame.data() + 3;
    *station_id = (int)NovGetBits(p, 12, 12);
    // X starts after 12 + 12 + 6 + 4 = 34 bits. Two single bits separate it from Y at 74, and two
    // more separate Y from Z at 114.
    xyz[0] = (double)NovGetSBits(p, 34, 38) * 0.0001;
    xyz[1] = (double)NovGetSBits(p, 74, 38) * 0.0001;
    xyz[2] = (double)NovGetSBits(p, 114, 38) * 0.0001;
    return 0;
}

static void PutText(NovBits *b, const std::string &s)
{
    // Longer text is cut to 31 characters, and the count sent ahead of it is that of the cut text.
    size_t n = s.size() > 31 ? 31 : s.size();
    b->Put(n, 8);
    for (size_t i = 0; i < n; i++)
        b->Put((uint8_t)s[i], 8);
}

std::string Rtcm3Descriptors(int station_id, const std::string &antenna, const std::string &receiver,
                             const std::string &firmware, const std::string &serial)
{
    NovBits b;
    b.Put(1033, 12);
    b.Put((uint64_t)station_id, 12);
    PutText(&b, antenna);
    b.Put(0, 8); // antenna set-up id
    PutText(&b, "");
    PutText(&b, receiver);
    PutText(&b, firmware);
    PutText(&b, serial);
    return FrameOf(b);
}

std::string Rtcm3GloBiases(int station_id)
{
    NovBits b;
    b.Put(1230, 12);
    b.Put((uint64_t)station_id, 12);
    b.Put(0, 1); // biases not aligned
    b.Put(0, 3);
    // With this mask at zero no bias values follow, and the payload ends at 32 bits.
    b.Put(0, 4); // no signal carries a bias
    return FrameOf(b);
}

uint32_t Rtcm3MsmEpoch(int msg, uint64_t gps_ms)
{
    uint64_t w = gps_ms % kNovWeekMs;
    // Dropping the last digit leaves the system, so 1084 and 1087 are treated alike.
    switch (msg / 10) {
    case 108: { // GLONASS: day of week and time of day, Moscow time
        // Adding a week before subtracting keeps the unsigned sum from wrapping. The start of a
        // GPS week gives day 0 and 10800000 - 18000 = 10782000 ms.
        uint64_t glo = (w + kNovWeekMs + 3 * 3600000ull - (uint64_t)kNovLeapSeconds * 1000u) % kNovWeekMs;
        // The time of day is below 2^27, so it never runs into the day number above it.
        return (uint32_t)(((glo / 86400000u) << 27) | (glo % 86400000u));
    }
    case 112: // BeiDou time is GPS - 14 s
        // The first 14 s of a GPS week belong to the previous BeiDou week: 5000 ms gives
        // 604791000.
        return (uint32_t)((w + kNovWeekMs - 14000u) % kNovWeekMs);
    default:
        return (uint32_t)w;
    }
}

uint64_t Rtcm3MsmLockMs(unsigned i)
{
    if (i < 64)
        return i;
    if (i > 704)
        i = 704;
    // Above 64 the step doubles every 32 indicators. For 100, n is 2 and the time is (100 - 64) *
    // 4 = 144 ms; the ranges join without a gap, as 95 gives 126 and 96 gives 128.
    unsigned n = i / 32 - 1;
    return (uint64_t)(i - 32 * n) << n;
}

// The 4-bit lock-time indicator of a lock time in ms.
static unsigned LockInd4(uint64_t ms)
{
    if (ms < 32)
        return 0;
    unsigned lg = 0;
    while ((ms >> (lg + 1)) != 0)
        lg++;
    // Here lg is the whole part of the base-2 logarithm and at least 5, so the subtraction cannot
    // wrap. 32 ms gives 1, 144 ms gives 3, and 524288 ms and more give 15.
    return lg - 4 > 15 ? 15 : lg - 4;
}

static int64_t Clamp(int64_t v, int64_t lim)
{
    // The range is symmetric, so with a lim of 2^k - 1 the result can never be -2^k, the value
    // that marks a field as invalid.
    return v > lim ? lim : v < -lim ? -lim : v;
}

int Rtcm3ReadMsm7(const std::string &frame, Rtcm3Msm7 *m)
{
    int flen = Rtcm3FrameLength((const uint8_t *)frame.data(), frame.size());
    // Bytes after the CRC are refused too, as the frame length then differs from the string's
    // size.
    if (flen < 0 || (size_t)flen != frame.size())
        return -1;
    const uint8_t *p = (const uint8_t *)frame.data() + 3;
    size_t nb = ((size_t)flen - 6) * 8;
    // 73 bits of header fields, a satellite mask of 64 and a signal mask of 32 precede the cell
    // mask.
    if (nb < 169)
        return -1;
    m->msg = (int)NovGetBits(p, 0, 12);
    if (m->msg < 1071 || m->msg > 1137 || m->msg % 10 != 7)
        return -1;
    m->epoch = (uint32_t)NovGetBits(p, 24, 30);
    // Cleared so that a struct can be used again. A later failure leaves it partly filled, so its
    // contents count only when 0 is returned.
    m->sats.clear();
    m->sigs.clear();
    m->cells.clear();
    for (int i = 0; i < 64; i++)
        if (NovGetBits(p, 73 + (size_t)i, 1))
            m->sats.push_back(i + 1);
    for (int i = 0; i < 32; i++)
        if (NovGetBits(p, 137 + (size_t)i, 1))
            m->sigs.push_back(i + 1);
    size_t nsat = m->sats.size(), nsig = m->sigs.size();
    if (nsat * nsig > 64)
        return -1;
    size_t s = 169;
    // The cell mask runs satellite by satellite: with 3 signals, bit 7 is satellite index 2,
    // signal index 1. With no signals the loop does not run, so nothing is divided by zero.
    for (size_t i = 0; i < nsat * nsig; i++, s++)
        if (NovGetBits(p, s, 1))
            m->cells.push_back({(int)(i / nsig), (int)(i % nsig)});
    m->hdr_end = s;
    size_t nc = m->cells.size();
    // A satellite takes 8 + 4 + 10 + 14 = 36 bits and a cell 20 + 24 + 10 + 1 + 10 + 15 = 80. This
    // must come before the reads below, which have no bounds check of their own.
    if (s + 36u * nsat + 80u * nc > nb)
        return -1;
    // Both helpers advance the shared position s, so the calls below must keep the order of the
    // fields in the message. Each field is stored for all satellites or cells before the next one
    // begins.
    auto take = [&](std::vector<uint64_t> *v, size_t n, int bits) {
        v->resize(n);
        for (size_t i = 0; i < n; i++, s += (size_t)bits)
            (*v)[i] = NovGetBits(p, s, bits);
    };
    auto take_signed = [&](std::vector<int64_t> *v, size_t n, int bits) {
        v->resize(n);
        for (size_t i = 0; i < n; i++, s += (size_t)bits)
            (*v)[i] = NovGetSBits(p, s, bits);
    };
    take(&m->rint, nsat, 8);
    take(&m->ext, nsat, 4);
    take(&m->rmod, nsat, 10);
    take_signed(&m->rrate, nsat, 14);
    take_signed(&m->fpr, nc, 20);
    take_signed(&m->fph, nc, 24);
    take(&m->lock, nc, 10);
    take(&m->half, nc, 1);
    take(&m->cnr, nc, 10);
    take_signed(&m->frate, nc, 15);
    return 0;
}

int Rtcm3MsmFromMsm7(const std::string &msm7, int kind, int station_id, uint64_t gps_ms, bool more,
                     std::string *out)
{
    Rtcm3Msm7 m;
    // On failure *out is left untouched.
    if ((kind != 4 && kind != 5 && kind != 7) || Rtcm3ReadMsm7(msm7, &m) != 0)
        return -1;
    const uint8_t *p = (const uint8_t *)msm7.data() + 3;
    int msg = m.msg;
    size_t nsat = m.sats.size(), ncell = m.cells.size();
    const std::vector<uint64_t> &rint = m.rint, &ext = m.ext, &rmod = m.rmod, &lock = m.lock, &half = m.half,
                                &cnr = m.cnr;
    const std::vector<int64_t> &rrate = m.rrate, &fpr = m.fpr, &fph = m.fph, &frate = m.frate;

    NovBits b;
    // The last digit of the number is the kind, so 1077 with kind 4 becomes 1074.
    b.Put((uint64_t)(msg - 7 + kind), 12);
    b.Put((uint64_t)station_id & 0xFFF, 12);
    b.Put(gps_ms != 0 ? Rtcm3MsmEpoch(msg, gps_ms) : NovGetBits(p, 24, 30), 30);
    b.Put(more ? 1 : 0, 1);
    // The first 55 bits, number, station, epoch and multiple-message bit, were written anew above;
    // the rest of the header is copied with both masks, so satellites and cells keep their order.
    for (size_t i = 55; i < m.hdr_end; i++) // IODS .. cell mask as they were
        b.Put(NovGetBits(p, i, 1), 1);

    for (size_t i = 0; i < nsat; i++)
        b.Put(rint[i], 8);
    // MSM4 carries no extended info and no range rates, rough or fine.
    if (kind != 4)
        for (size_t i = 0; i < nsat; i++)
            b.Put(ext[i], 4);
    for (size_t i = 0; i < nsat; i++)
        b.Put(rmod[i], 10);
    if (kind != 4)
        for (size_t i = 0; i < nsat; i++)
            b.PutSigned(rrate[i], 14);
    if (kind == 7) {
        for (size_t i = 0; i < ncell; i++)
            b.PutSigned(fpr[i], 20);
        for (size_t i = 0; i < ncell; i++)
            b.PutSigned(fph[i], 24);
        for (size_t i = 0; i < ncell; i++)
            b.Put(lock[i], 10);
        for (size_t i = 0; i < ncell; i++)
            b.Put(half[i], 1);
        for (size_t i = 0; i < ncell; i++)
            b.Put(cnr[i], 10);
    } else {
        // Resolution 2^-29 ms -> 2^-24 ms and 2^-31 ms -> 2^-29 ms; the
        // invalid markers map onto the shorter fields' markers.
        for (size_t i = 0; i < ncell; i++)
            b.PutSigned(fpr[i] == -(1 << 19) ? -(1 << 14) : Clamp((fpr[i] + 16) >> 5, (1 << 14) - 1), 15);
        // Adding half the divisor rounds to the nearest step: 10 becomes 3. Rounding can pass the
        // top of the range or land on the invalid marker at the bottom, and Clamp holds it off
        // both.
        for (size_t i = 0; i < ncell; i++)
            b.PutSigned(fph[i] == -(1 << 23) ? -(1 << 21) : Clamp((fph[i] + 2) >> 2, (1 << 21) - 1), 22);
        // The two indicators use different scales, so the value goes through milliseconds: 100
        // stands for 144 ms and becomes 3.
        for (size_t i = 0; i < ncell; i++)
            b.Put(LockInd4(Rtcm3MsmLockMs((unsigned)lock[i])), 4);
        for (size_t i = 0; i < ncell; i++)
            b.Put(half[i], 1);
        // From 1/16 dB-Hz to whole dB-Hz, rounded and capped at the 6-bit limit: 712, which is
        // 44.5, becomes 45.
        for (size_t i = 0; i < ncell; i++)
            b.Put(cnr[i] == 0 ? 0 : ((cnr[i] + 8) >> 4 > 63 ? 63 : (cnr[i] + 8) >> 4), 6);
    }
    if (kind != 4)
        for (size_t i = 0; i < ncell; i++)
            b.PutSigned(frate[i], 15);
    *out = FrameOf(b);
    return 0;
}
