// GLONASS navigation records: the immediate strings of board log 792 decoded
// after the GLONASS ICD, their reference time brought to UTC, and written as
// RINEX 3.02 or 2.10 navigation records.
#include <math.h>
#include <stdio.h>

#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

#define GLO_SLOT_ORDINAL_BASE 37 // slot + 37 on the board
#define GLO_SLOT_MAX 24
#define GLO_FREQ_ORDINAL_BASE 7
#define GLO_STRINGS 4
#define GLO_STRINGS_AT 20   // first string in the log body
#define GLO_STRING_STRIDE 12
#define GLO_STRING_BITS 88  // 85-bit string right-aligned in 11 bytes
#define GLO_MOSCOW_OFFSET 10800
#define GLO_DAY 86400
#define GLO_TB_UNIT 900

// Bits hi down to lo (ICD numbering, 85 = first) of a string.
static uint32_t GloBits(const unsigned char *s, int hi, int lo)
{
    uint32_t v = 0;
    for (int k = hi; k >= lo; k--) {
        int pos = GLO_STRING_BITS - k;
        v = (v << 1) | ((s[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    return v;
}

// Sign-magnitude field, the sign in its highest bit, times scale.
static double GloSignMag(const unsigned char *s, int hi, int lo, double scale)
{
    double mag = GloBits(s, hi - 1, lo) * scale;
    return GloBits(s, hi, hi) && mag != 0 ? -mag : mag; // no negative zero in the file
}

// Velocity, acceleration and position of one axis, same place in strings 1 to 3.
static void GloAxis(const unsigned char *s, double *v, double *a, double *x)
{
    *v = GloSignMag(s, 64, 41, 1.0 / 1048576.0);        // 2^-20 km/s
    *a = GloSignMag(s, 40, 36, 1.0 / 1073741824.0);     // 2^-30 km/s2
    *x = GloSignMag(s, 35, 9, 1.0 / 2048.0);            // 2^-11 km
}

static void GloDecodeStrings(const unsigned char *body, ServerGloEphemeris *eph)
{
    const unsigned char *s1 = body + GLO_STRINGS_AT, *s2 = s1 + GLO_STRING_STRIDE;
    const unsigned char *s3 = s2 + GLO_STRING_STRIDE, *s4 = s3 + GLO_STRING_STRIDE;
    long tk = 3600L * GloBits(s1, 76, 72) + 60L * GloBits(s1, 71, 66) + 30L * GloBits(s1, 65, 65) - GLO_MOSCOW_OFFSET;
    if (tk < 0)
        tk += GLO_DAY;
    eph->dwTk = (uint32_t)tk;
    GloAxis(s1, &eph->vx, &eph->ax, &eph->x);
    eph->dwHealth = GloBits(s2, 80, 80);
    eph->dwIssue = GloBits(s2, 76, 70) * GLO_TB_UNIT;
    GloAxis(s2, &eph->vy, &eph->ay, &eph->y);
    eph->gamma = GloSignMag(s3, 79, 69, 1.0 / 1099511627776.0); // 2^-40
    GloAxis(s3, &eph->vz, &eph->az, &eph->z);
    eph->tau = GloSignMag(s4, 80, 59, 1.0 / 1073741824.0);
    eph->delta_tau = GloSignMag(s4, 58, 54, 1.0 / 1073741824.0);
    eph->dwAge = GloBits(s4, 53, 49);
}

// GPS - UTC from the reference time (GPS) and tb (Moscow time of day), and
// the reference time moved to UTC.
static void GloRefTimeToUtc(ServerGloEphemeris *eph)
{
    long d = ((long)eph->dRefTime + GLO_MOSCOW_OFFSET) % GLO_DAY - (long)eph->dwIssue;
    if (d > GLO_DAY / 2)
        d -= GLO_DAY;
    else if (d < -GLO_DAY / 2)
        d += GLO_DAY;
    eph->dRefTime -= d;
    if (eph->dRefTime < 0) {
        eph->uRefWeek--;
        eph->dRefTime += RINEX_SECONDS_PER_WEEK;
    }
    m_gps_leap_seconds = (int32_t)d;
}

int DecodeNovatelGlonassEphemeris(unsigned char *frame, unsigned short len, ServerGloEphemeris *eph, unsigned short *done)
{
    *done = 0;
    if (!RinexNavSync(frame))
        return 0;
    eph->uMsgID = LeGetU16(frame + 4);
    if (eph->uMsgID != RINEX_GLO_RAW_EPH_LOG)
        return 1; // the decoded ephemeris (723) among them: no record
    // The body as the frame gives it, never past what the caller holds.
    uint32_t h = frame[3], n = LeGetU16(frame + 8);
    const unsigned char *body = frame + h;
    if (h + 4 > len || n > len - h - 4 || n < GLO_STRINGS_AT)
        return 0;
    uint16_t slot = LeGetU16(body);
    if (slot <= GLO_SLOT_ORDINAL_BASE || slot > GLO_SLOT_ORDINAL_BASE + GLO_SLOT_MAX) {
        eph->uSloto = 0;
        return 0;
    }
    eph->uSloto = (uint16_t)(slot - GLO_SLOT_ORDINAL_BASE);
    eph->iFreqNumber = (int16_t)(LeGetU16(body + 2) - GLO_FREQ_ORDINAL_BASE);
    eph->uRefWeek = (uint16_t)LeGetU32(body + 8);
    eph->dRefTime = LeGetU32(body + 12) / 1000.0;
    uint32_t count = LeGetU32(body + 16);
    if (count != GLO_STRINGS || n < GLO_STRINGS_AT + GLO_STRINGS * GLO_STRING_STRIDE)
        return 0;
    GloDecodeStrings(body, eph);
    *done = 1;
    GloRefTimeToUtc(eph);
    return 1;
}

double RinexGloFrameTimeOfWeek(double ref, uint32_t tk)
{
    double tod = fmod(ref, GLO_DAY);
    double t = tk;
    if (t < tod - GLO_DAY / 2)
        t += GLO_DAY;
    else if (t > tod + GLO_DAY / 2)
        t -= GLO_DAY;
    t += ref - tod;
    if (t < 0)
        t += RINEX_SECONDS_PER_WEEK;
    else if (t >= RINEX_SECONDS_PER_WEEK)
        t -= RINEX_SECONDS_PER_WEEK;
    return t;
}

static void OutGloHeader(RinexTmpBuf *buf, const char *version, int v3)
{
    RinexNavPlainHeader(buf, version, v3 ? "N: GNSS NAV DATA    R: GLONASS" : "G: GLONASS NAV DATA");
}

void OutRinexGlonassEphemeris(RecordConfig *rec, ServerGloEphemeris *eph)
{
    RinexTmpBuf *buf = &rec->glo.TmpBuf;
    int v3 = RinexNavRecordStart(rec, &rec->RinexFileHead.bGlofirst, buf, OutGloHeader);
    HMS t;
    HMS_WEEK(eph->uRefWeek, eph->dRefTime, &t);
    // RINEX 3 counts the frame time in seconds of the UTC week, RINEX 2 in
    // seconds of the day.
    if (v3)
        RinexNavLine(buf, "R%02u %4u %2u %2u %2u %2u %2d% 19.12le% 19.12le% 19.12le\n", (unsigned)eph->uSloto,
                     (unsigned)t.year, (unsigned)t.month, (unsigned)t.day, (unsigned)t.h, (unsigned)t.m, (int)t.s,
                     0.0 - eph->tau, eph->gamma, RinexGloFrameTimeOfWeek(eph->dRefTime, eph->dwTk));
    else
        RinexNavLine(buf, "%02u %2u %2u %2u %2u %2u %4.1lf % 18.11le % 18.11le % 18.11le\n", (unsigned)eph->uSloto,
                     (unsigned)(t.year % 100), (unsigned)t.month, (unsigned)t.day, (unsigned)t.h, (unsigned)t.m, t.s,
                     0.0 - eph->tau, eph->gamma, (double)eph->dwTk);
    RinexNavOrbitLine(buf, v3, eph->x, eph->vx, eph->ax, eph->dwHealth);
    RinexNavOrbitLine(buf, v3, eph->y, eph->vy, eph->ay, eph->iFreqNumber);
    RinexNavOrbitLine(buf, v3, eph->z, eph->vz, eph->az, eph->dwAge);
}
