// BeiDou navigation records: the B1I words of board log 412 decoded after
// the B1I interface document (D1 for IGSO/MEO, D2 for GEO) and written as
// RINEX 3.02 or 2.10 navigation records.
#include <math.h>
#include <string.h>

#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

#define BD2_PI 3.141592653589793
#define BD2_PRN_MAX 63
#define BD2_WORDS_AT 12        // first word in the log body
#define BD2_WEEK_TO_GPS 1356   // BeiDou week 0 in GPS weeks
#define BD2_MIN_SQRT_A 2588.0  // below: no real orbit (all-zero words)
// Words have 30 bits: word 1 ends in 4 parity bits and the others in 8, so a row holds 26 + 9 x 22
// = 224 information bits.
#define BD2_FIRST_WORD_INFO 26 // information bits of word 1
#define BD2_WORD_INFO 22       // of words 2 to 10

// GEO satellites broadcast D2: PRN 1 to 5 and 59 to 63.
int Bd2IsGeo(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

// Bit of a row's information bits (parity left out, counted from 0 = the
// first broadcast bit of word 1): word 1 holds 26, the others 22 each.
static uint32_t InfoBit(const uint32_t *row, int pos)
{
    int word = 0, in = pos;
    if (pos >= BD2_FIRST_WORD_INFO) {
        word = 1 + (pos - BD2_FIRST_WORD_INFO) / BD2_WORD_INFO;
        in = (pos - BD2_FIRST_WORD_INFO) % BD2_WORD_INFO;
    }
    // A word's first broadcast bit is bit 29. Position 38 gives word = 1 and in = 12, so the shift
    // is 17; a position above 223 would run past the row's ten words.
    return (row[word] >> (29 - in)) & 1u;
}

static uint32_t InfoU(const uint32_t *row, int pos, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 1) | InfoBit(row, pos + i);
    return v;
}

// Two's complement over width bits.
static int32_t Signed(uint32_t v, int width)
{
    // A 32-bit field already has its sign in place, and shifting ~0u by 32 would be undefined,
    // hence the width test. For width 8, 0xFE becomes 0xFFFFFFFE, which is -2.
    if (width < 32 && (v >> (width - 1)) & 1u)
        v |= ~0u << width;
    return (int32_t)v;
}

static int32_t InfoS(const uint32_t *row, int pos, int width) { return Signed(InfoU(row, pos, width), width); }

// A signed value sent as high bits on one page and low bits on the next.
static int32_t SplitS(const uint32_t *hi_row, int hi_pos, int hi_width, const uint32_t *lo_row, int lo_pos, int lo_width)
{
    // The sign is the top bit of the high part, so the parts are joined first and extended over
    // their joint width afterwards.
    uint32_t v = InfoU(hi_row, hi_pos, hi_width) << lo_width | InfoU(lo_row, lo_pos, lo_width);
    return Signed(v, hi_width + lo_width);
}

static uint32_t SplitU(const uint32_t *hi_row, int hi_pos, int hi_width, const uint32_t *lo_row, int lo_pos, int lo_width)
{
    return InfoU(hi_row, hi_pos, hi_width) << lo_width | InfoU(lo_row, lo_pos, lo_width);
}

static const double P2_6 = 1.0 / 64, P2_19 = 1.0 / 524288.0, P2_31 = 1.0 / 2147483648.0;
// Each factor builds on an earlier one: 2^-31 / 4096 is 2^-43, then / 128 is 2^-50 and / 65536 is
// 2^-66. All are exact in a double.
static const double P2_33 = P2_31 / 4, P2_43 = P2_31 / 4096, P2_50 = P2_43 / 128, P2_66 = P2_50 / 65536;
static const double TGD_UNIT = 0.1e-9;

void save_eph(ServerEphemeris *eph, stru_BD2_eph_para para, Compass_ion iono, BD2_ephemris_hex, char prn);

// Subframes 1, 2 and 3 are rows 0, 1 and 2; later rows are not read. Positions count information
// bits only, so a field may cross a word boundary without special handling. The return is 1 even
// when save_eph refuses the result.
int decode_IGSO_MEO_eph(ServerEphemeris *eph, BD2_ephemris_hex buf, char prn)
{
    stru_BD2_eph_para p;
    Compass_ion ion;
    memset(&p, 0, sizeof(p));
    memset(&ion, 0, sizeof(ion));
    const uint32_t *s1 = buf.buff[0], *s2 = buf.buff[1], *s3 = buf.buff[2];
    p.prn = (uint8_t)prn;
    p.health = (uint8_t)InfoU(s1, 38, 1);
    p.weekno = InfoU(s1, 48, 13);
    p.toc = InfoU(s1, 61, 17) * 8;
    p.tgd1 = InfoS(s1, 78, 10) * TGD_UNIT;
    p.tgd2 = InfoS(s1, 88, 10) * TGD_UNIT;
    ion.valid = 1;
    // The factors come to 2^-30, 2^-27, 2^-24 and 2^-24 for alpha, and to 2^11, 2^14, 2^16 and
    // 2^16 for beta.
    ion.alpha0 = InfoS(s1, 98, 8) * P2_31 * 2;
    ion.alpha1 = InfoS(s1, 106, 8) * P2_31 * 16;
    ion.alpha2 = InfoS(s1, 114, 8) * P2_31 * 128;
    ion.alpha3 = InfoS(s1, 122, 8) * P2_31 * 128;
    ion.beta0 = InfoS(s1, 130, 8) * 2048.0;
    ion.beta1 = InfoS(s1, 138, 8) * 16384.0;
    ion.beta2 = InfoS(s1, 146, 8) * 65536.0;
    ion.beta3 = InfoS(s1, 154, 8) * 65536.0;
    p.a2 = InfoS(s1, 162, 11) * P2_66;
    p.a0 = InfoS(s1, 173, 24) * P2_33;
    p.a1 = InfoS(s1, 197, 22) * P2_50;
    // Angles are broadcast in semicircles, so they are multiplied by pi to reach radians. The
    // corrections Cuc, Cus, Cic and Cis are sent in radians already.
    p.delta_n = InfoS(s2, 38, 16) * P2_43 * BD2_PI;
    p.Cuc = InfoS(s2, 54, 18) * P2_31;
    p.M0 = InfoS(s2, 72, 32) * P2_31 * BD2_PI;
    p.e = InfoU(s2, 104, 32) * P2_33;
    p.Cus = InfoS(s2, 136, 18) * P2_31;
    p.Crc = InfoS(s2, 154, 18) * P2_6;
    p.Crs = InfoS(s2, 172, 18) * P2_6;
    // Must be read unsigned: the top bit stands for 2^31 x 2^-19 = 4096, which BeiDou orbits
    // exceed, so a signed read would turn them negative.
    p.sqrt_A = InfoU(s2, 190, 32) * P2_19;
    // The 2 high bits end subframe 2 and the 15 low bits come from subframe 3, in units of 8 s.
    // High bits 01 with zero low bits give 32768 x 8 = 262144 s.
    p.toe = SplitU(s2, 222, 2, s3, 38, 15) * 8.0;
    p.i0 = InfoS(s3, 53, 32) * P2_31 * BD2_PI;
    p.Cic = InfoS(s3, 85, 18) * P2_31;
    p.omega_dot = InfoS(s3, 103, 24) * P2_43 * BD2_PI;
    p.Cis = InfoS(s3, 127, 18) * P2_31;
    p.IDOT = InfoS(s3, 145, 14) * P2_43 * BD2_PI;
    p.omega0 = InfoS(s3, 159, 32) * P2_31 * BD2_PI;
    p.w = InfoS(s3, 191, 32) * P2_31 * BD2_PI;
    save_eph(eph, p, ion, buf, prn);
    return 1;
}

// D2 spreads the parameters over ten pages, one per row, and cuts several fields at a page end.
// The two widths of a split must add up to the D1 width: a1 is 4 + 18 = 22 bits, i0 is 21 + 11 =
// 32. A wrong low width would shift the value and misplace its sign.
int decode_GEO_eph(ServerEphemeris *eph, BD2_ephemris_hex buf, char prn)
{
    stru_BD2_eph_para p;
    Compass_ion ion; // page 2 carries it, GEO records go without
    memset(&p, 0, sizeof(p));
    // ion.valid stays 0, which makes save_eph leave the ionospheric fields of eph as they are.
    memset(&ion, 0, sizeof(ion));
    const uint32_t(*pg)[10] = buf.buff - 1; // pg[n]: page n
    p.prn = (uint8_t)prn;
    p.health = (uint8_t)InfoU(pg[1], 42, 1);
    p.weekno = InfoU(pg[1], 52, 13);
    p.toc = InfoU(pg[1], 65, 17) * 8;
    p.tgd1 = InfoS(pg[1], 82, 10) * TGD_UNIT;
    p.tgd2 = InfoS(pg[1], 92, 10) * TGD_UNIT;
    p.a0 = InfoS(pg[3], 80, 24) * P2_33;
    p.a1 = SplitS(pg[3], 104, 4, pg[4], 42, 18) * P2_50;
    p.a2 = InfoS(pg[4], 60, 11) * P2_66;
    p.delta_n = InfoS(pg[4], 76, 16) * P2_43 * BD2_PI;
    p.Cuc = SplitS(pg[4], 92, 14, pg[5], 42, 4) * P2_31;
    p.M0 = InfoS(pg[5], 46, 32) * P2_31 * BD2_PI;
    p.Cus = InfoS(pg[5], 78, 18) * P2_31;
    p.e = SplitU(pg[5], 96, 10, pg[6], 42, 22) * P2_33;
    p.sqrt_A = InfoU(pg[6], 64, 32) * P2_19;
    p.Cic = SplitS(pg[6], 96, 10, pg[7], 42, 8) * P2_31;
    p.Cis = InfoS(pg[7], 50, 18) * P2_31;
    p.toe = InfoU(pg[7], 68, 17) * 8.0;
    p.i0 = SplitS(pg[7], 85, 21, pg[8], 42, 11) * P2_31 * BD2_PI;
    p.Crc = InfoS(pg[8], 53, 18) * P2_6;
    p.Crs = InfoS(pg[8], 71, 18) * P2_6;
    p.omega_dot = SplitS(pg[8], 89, 19, pg[9], 42, 5) * P2_43 * BD2_PI;
    p.omega0 = InfoS(pg[9], 47, 32) * P2_31 * BD2_PI;
    p.w = SplitS(pg[9], 79, 27, pg[10], 42, 5) * P2_31 * BD2_PI;
    p.IDOT = InfoS(pg[10], 47, 14) * P2_43 * BD2_PI;
    save_eph(eph, p, ion, buf, prn);
    return 1;
}

// Refusal is told by blFlag staying 0.
void save_eph(ServerEphemeris *eph, stru_BD2_eph_para para, Compass_ion iono, BD2_ephemris_hex, char prn)
{
    // All-zero words decode to health 0 and root 0 and end here. A record with its health bit set
    // is not held to the limit.
    if (para.health == 0 && para.sqrt_A < BD2_MIN_SQRT_A)
        return;
    if (eph == NULL)
        return;
    eph->wSize = 264;
    eph->uMsgID = RINEX_BD2_EPH_LOG;
    // The sign of acceptance that DecodeCompassEphemeris tests after the call.
    eph->blFlag = 1;
    eph->ID = (uint8_t)prn;
    // toe is a multiple of 8 s, so dropping the fraction loses nothing.
    eph->toe = (double)(int64_t)para.toe;
    eph->toc = para.toc;
    eph->week = (uint16_t)para.weekno;
    eph->af0 = para.a0;
    eph->af1 = para.a1;
    eph->af2 = para.a2;
    eph->roota = para.sqrt_A;
    eph->es = para.e;
    eph->ws = para.w;
    eph->deltan = para.delta_n;
    eph->Ms0 = para.M0;
    eph->omega0 = para.omega0;
    eph->omegaot = para.omega_dot;
    eph->i0 = para.i0;
    eph->itoet = para.IDOT;
    eph->Cuc = para.Cuc;
    eph->Cus = para.Cus;
    eph->Crc = para.Crc;
    eph->Crs = para.Crs;
    eph->Cic = para.Cic;
    eph->Cis = para.Cis;
    eph->tgd = para.tgd1;
    eph->tgd2 = para.tgd2;
    eph->bHealth = para.health;
    if (iono.valid == 1) {
        eph->bIonoValid = 1;
        const double a[4] = {iono.alpha0, iono.alpha1, iono.alpha2, iono.alpha3};
        const double b[4] = {iono.beta0, iono.beta1, iono.beta2, iono.beta3};
        memcpy(eph->alpha, a, sizeof(a));
        memcpy(eph->beita, b, sizeof(b));
    }
}

// words must hold 400 bytes, ten rows of ten big-endian words; row 2, word 3 starts at byte 4 x 23
// = 92. The PRN alone selects the layout, since D1 and D2 place the same parameters at different
// positions.
int bDecodeCompassMsg412(ServerEphemeris *eph, char prn, unsigned char *words)
{
    BD2_ephemris_hex buf;
    for (int r = 0; r < 10; r++)
        for (int w = 0; w < 10; w++)
            buf.buff[r][w] = BeGetU32(words + 4 * (10 * r + w));
    if (Bd2IsGeo(prn))
        return decode_GEO_eph(eph, buf, prn);
    return decode_IGSO_MEO_eph(eph, buf, prn);
}

int DecodeCompassEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done)
{
    *done = 0;
    unsigned char *body;
    int rc = RinexNavEphBody(frame, len, RINEX_BD2_EPH_LOG, RINEX_BD2_EPH_BODY, BD2_PRN_MAX, eph, &body);
    // Without a body there are no words to decode: the helper's result goes back as it is, with
    // *done still 0.
    if (body == NULL)
        return rc;
    // save_eph only ever sets the flag, so a 1 left from before would pass a refused record off as
    // decoded.
    eph->blFlag = 0;
    bDecodeCompassMsg412(eph, (char)eph->ID, body + BD2_WORDS_AT);
    if (eph->blFlag == 1)
        *done = 1;
    // Also returned for a refused ephemeris; the caller has to look at *done before writing a
    // record.
    return 1;
}

// Writes the header when it is due; 1 when the file takes the 3.02 layouts.
static int OutBd2Header(RecordConfig *rec, const ServerEphemeris *eph)
{
    RinexTmpBuf *buf = &rec->bd2.TmpBuf;
    char version[sizeof(rec->RinexFileHead.version) + 1];
    // This call comes before RinexNavIsV3 because it is handed the version buffer that the layout
    // choice reads.
    int due = RinexNavHeaderDue(rec, &rec->RinexFileHead.bBdfirst, version, sizeof(version));
    int v3 = RinexNavIsV3(version);
    // The layout is needed for every record, so it is returned even when no header is written.
    if (!due)
        return v3;
    char line[RINEX_NAV_LINE_LEN];
    RinexNavTypeLine(line, sizeof(line), version, v3 ? "N: GNSS NAV DATA    C: BeiDou/BDS" : "C: COMPASS/BDS NAV DATA",
                     "\r\n");
    RinexNavHeaderStart(buf, line);
    // The coefficients come from the ephemeris that triggers the header; if it has none, as with a
    // GEO satellite's D2 decode, the header goes without these lines.
    if (eph->bIonoValid) {
        const double *a = eph->alpha, *b = eph->beita;
        // RINEX 3 readers take the values from columns 5, 17, 29 and 41.
        if (v3) {
            RinexNavLine(buf, "BDSA %12.4E%12.4E%12.4E%12.4E       IONOSPHERIC CORR    \r\n", a[0], a[1], a[2], a[3]);
            RinexNavLine(buf, "BDSB %12.4E%12.4E%12.4E%12.4E       IONOSPHERIC CORR    \r\n", b[0], b[1], b[2], b[3]);
        } else {
            // The label has to start after 60 characters: 6 + 4 x 12 + 3 separators + 3 blanks
            // here, 5 + 4 x 12 + 7 blanks in the version 3 lines.
            RinexNavLine(buf, "COMA  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \r\n", a[0], a[1], a[2], a[3]);
            RinexNavLine(buf, "COMB  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \r\n", b[0], b[1], b[2], b[3]);
        }
    }
    RinexNavHeaderEnd(buf);
    return v3;
}

void OutRinexBd2Ephemeris(RecordConfig *rec, ServerEphemeris *eph)
{
    // Comes first because header and record go into the same buffer, and it settles the layout for
    // the lines below.
    int v3 = OutBd2Header(rec, eph);
    RinexTmpBuf *buf = &rec->bd2.TmpBuf;
    // BeiDou week 900 becomes GPS week 2256, while 1356 or more is taken as it stands. Only the
    // calendar date uses w; the orbit lines carry eph->week unchanged.
    int w = eph->week < BD2_WEEK_TO_GPS ? eph->week + BD2_WEEK_TO_GPS : eph->week;
    HMS t;
    HMS_WEEK(w, eph->toc, &t); // BeiDou time
    RinexNavClockLine(buf, v3, 'C', eph->ID, &t, eph->af0, eph->af1, eph->af2);
    // AODE, AODC, accuracy and transmission time are not kept: written 0.
    const double orbit[7][4] = {
        {0, eph->Crs, eph->deltan, eph->Ms0},
        {eph->Cuc, eph->es, eph->Cus, eph->roota},
        {eph->toe, eph->Cic, eph->omega0, eph->Cis},
        {eph->i0, eph->Crc, eph->ws, eph->omegaot},
        {eph->itoet, 0, (double)eph->week, 0},
        {0, (double)eph->bHealth, eph->tgd, v3 ? eph->tgd2 : 0},
        {0, 0, v3 ? 0 : eph->tgd2, 0},
    };
    // Seven lines of four values follow the clock line, and their order is the file format. tgd2
    // changes place with the version: fourth value of the sixth line in version 3, third value of
    // the seventh line otherwise.
    for (const double *o : orbit)
        RinexNavOrbitLine(buf, v3, o[0], o[1], o[2], o[3]);
}
