#include "simlib/bd_nav.h"

#include <math.h>
#include <time.h>

#include "simlib/novatel.h"
#include "simlib/ubx.h"

namespace {

const double kPi = 3.141592653589793;
const uint32_t kPreamble = 0x712; // 11100010010
const int kFirstWordInfo = 26, kWordInfo = 22;
const int kBdtToGpsWeeks = 1356, kBdtToGpsSeconds = 14;
const int kWeekSeconds = 604800;

// Record values (af0 af1 af2, then four per orbit line).
enum {
    R_AF0, R_AF1, R_AF2, R_AODE, R_CRS, R_DN, R_M0, R_CUC, R_E, R_CUS, R_SQRTA, R_TOE, R_CIC, R_OMG0, R_CIS, R_I0,
    R_CRC, R_OMG, R_OMGD, R_IDOT, R_SPARE1, R_WEEK, R_SPARE2, R_ACC, R_SATH1, R_TGD1, R_TGD2, R_TTR, R_AODC,
    R_COUNT
};

// Information bits of a row, counted from 0 = first broadcast bit of word 1
// (26 there, 22 in each further word); parity is added by Encode.
struct InfoRow {
    uint8_t bit[kFirstWordInfo + 9 * kWordInfo] = {};
    void Put(int pos, int width, int64_t value)
    {
        for (int i = 0; i < width; i++)
            bit[pos + i] = (uint8_t)((uint64_t)value >> (width - 1 - i) & 1u);
    }
};

uint32_t Gather(const InfoRow &r, int pos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 1 | r.bit[pos + i];
    return v;
}

BdNavRow Encode(const InfoRow &r)
{
    BdNavRow w;
    // Word 1: 15 bits sent as they are, then one code word.
    uint32_t head = Gather(r, 0, 15), code = Gather(r, 15, 11);
    w[0] = head << 15 | code << 4 | BdNavBch(code);
    for (int k = 1; k < 10; k++) {
        int at = kFirstWordInfo + (k - 1) * kWordInfo;
        uint32_t a = Gather(r, at, 11), b = Gather(r, at + 11, 11);
        w[k] = a << 19 | b << 8 | BdNavBch(a) << 4 | BdNavBch(b);
    }
    return w;
}

void PutHead(InfoRow *r, int subframe, uint32_t sow)
{
    r->Put(0, 11, kPreamble);
    r->Put(15, 3, subframe);
    r->Put(18, 20, sow);
}

int64_t Q(double v, double scale) { return llround(v / scale); }
int64_t Semi(double rad, double scale) { return llround(rad / kPi / scale); }

// URA index of an accuracy in metres.
int UraIndex(double m)
{
    const double upper[15] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
    for (int i = 0; i < 15; i++)
        if (m <= upper[i])
            return i;
    return 15;
}

// Seconds of the BeiDou week of the record's clock epoch (BeiDou time).
int64_t TocSeconds(const Rinex3NavRecord &r)
{
    struct tm t = {};
    t.tm_year = r.year - 1900;
    t.tm_mon = r.month - 1;
    t.tm_mday = r.day;
    t.tm_hour = r.hour;
    t.tm_min = r.minute;
    t.tm_sec = r.second;
    int64_t since = (int64_t)timegm(&t) - (int64_t)(kNovGpsEpochUnixMs / 1000);
    return since % kWeekSeconds;
}

const double P2_6 = 1.0 / 64, P2_19 = 1.0 / 524288.0, P2_30 = 1.0 / 1073741824.0, P2_31 = P2_30 / 2;
const double P2_27 = P2_30 * 8, P2_24 = P2_27 * 8, P2_33 = P2_31 / 4, P2_43 = P2_31 / 4096, P2_50 = P2_43 / 128,
             P2_66 = P2_50 / 65536;
const double kTgd = 0.1e-9;

void BuildD1(const std::vector<double> &v, const BdNavIono &ion, int64_t toc, BdNavMessage *m)
{
    InfoRow s[3];
    for (int k = 0; k < 3; k++)
        PutHead(&s[k], k + 1, BdNavRowSow(*m, k));
    s[0].Put(38, 1, (int64_t)v[R_SATH1]);
    s[0].Put(39, 5, (int64_t)v[R_AODC]);
    s[0].Put(44, 4, UraIndex(v[R_ACC]));
    s[0].Put(48, 13, m->week);
    s[0].Put(61, 17, toc / 8);
    s[0].Put(78, 10, Q(v[R_TGD1], kTgd));
    s[0].Put(88, 10, Q(v[R_TGD2], kTgd));
    const double a_scale[4] = {P2_30, P2_27, P2_24, P2_24}, b_scale[4] = {2048, 16384, 65536, 65536};
    for (int i = 0; i < 4; i++) {
        s[0].Put(98 + 8 * i, 8, Q(ion.alpha[i], a_scale[i]));
        s[0].Put(130 + 8 * i, 8, Q(ion.beta[i], b_scale[i]));
    }
    s[0].Put(162, 11, Q(v[R_AF2], P2_66));
    s[0].Put(173, 24, Q(v[R_AF0], P2_33));
    s[0].Put(197, 22, Q(v[R_AF1], P2_50));
    s[0].Put(219, 5, (int64_t)v[R_AODE]);
    int64_t toe = Q(v[R_TOE], 8);
    s[1].Put(38, 16, Semi(v[R_DN], P2_43));
    s[1].Put(54, 18, Q(v[R_CUC], P2_31));
    s[1].Put(72, 32, Semi(v[R_M0], P2_31));
    s[1].Put(104, 32, Q(v[R_E], P2_33));
    s[1].Put(136, 18, Q(v[R_CUS], P2_31));
    s[1].Put(154, 18, Q(v[R_CRC], P2_6));
    s[1].Put(172, 18, Q(v[R_CRS], P2_6));
    s[1].Put(190, 32, Q(v[R_SQRTA], P2_19));
    s[1].Put(222, 2, toe >> 15);
    s[2].Put(38, 15, toe);
    s[2].Put(53, 32, Semi(v[R_I0], P2_31));
    s[2].Put(85, 18, Q(v[R_CIC], P2_31));
    s[2].Put(103, 24, Semi(v[R_OMGD], P2_43));
    s[2].Put(127, 18, Q(v[R_CIS], P2_31));
    s[2].Put(145, 14, Semi(v[R_IDOT], P2_43));
    s[2].Put(159, 32, Semi(v[R_OMG0], P2_31));
    s[2].Put(191, 32, Semi(v[R_OMG], P2_31));
    for (const InfoRow &r : s)
        m->rows.push_back(Encode(r));
}

// A value whose high bits end one page and whose low bits start the next.
void PutSplit(InfoRow *hi, int hi_pos, int hi_width, InfoRow *lo, int lo_pos, int lo_width, int64_t value)
{
    hi->Put(hi_pos, hi_width, value >> lo_width);
    lo->Put(lo_pos, lo_width, value);
}

// Page 2 (ionosphere) goes without parameters.
void BuildD2(const std::vector<double> &v, int64_t toc, BdNavMessage *m)
{
    InfoRow p[11]; // p[n]: page n
    for (int n = 1; n <= 10; n++) {
        PutHead(&p[n], 1, BdNavRowSow(*m, n - 1));
        p[n].Put(38, 4, n);
    }
    p[1].Put(42, 1, (int64_t)v[R_SATH1]);
    p[1].Put(43, 5, (int64_t)v[R_AODC]);
    p[1].Put(48, 4, UraIndex(v[R_ACC]));
    p[1].Put(52, 13, m->week);
    p[1].Put(65, 17, toc / 8);
    p[1].Put(82, 10, Q(v[R_TGD1], kTgd));
    p[1].Put(92, 10, Q(v[R_TGD2], kTgd));
    p[3].Put(80, 24, Q(v[R_AF0], P2_33));
    PutSplit(&p[3], 104, 4, &p[4], 42, 18, Q(v[R_AF1], P2_50));
    p[4].Put(60, 11, Q(v[R_AF2], P2_66));
    p[4].Put(71, 5, (int64_t)v[R_AODE]);
    p[4].Put(76, 16, Semi(v[R_DN], P2_43));
    PutSplit(&p[4], 92, 14, &p[5], 42, 4, Q(v[R_CUC], P2_31));
    p[5].Put(46, 32, Semi(v[R_M0], P2_31));
    p[5].Put(78, 18, Q(v[R_CUS], P2_31));
    PutSplit(&p[5], 96, 10, &p[6], 42, 22, Q(v[R_E], P2_33));
    p[6].Put(64, 32, Q(v[R_SQRTA], P2_19));
    PutSplit(&p[6], 96, 10, &p[7], 42, 8, Q(v[R_CIC], P2_31));
    p[7].Put(50, 18, Q(v[R_CIS], P2_31));
    p[7].Put(68, 17, Q(v[R_TOE], 8));
    PutSplit(&p[7], 85, 21, &p[8], 42, 11, Semi(v[R_I0], P2_31));
    p[8].Put(53, 18, Q(v[R_CRC], P2_6));
    p[8].Put(71, 18, Q(v[R_CRS], P2_6));
    PutSplit(&p[8], 89, 19, &p[9], 42, 5, Semi(v[R_OMGD], P2_43));
    p[9].Put(47, 32, Semi(v[R_OMG0], P2_31));
    PutSplit(&p[9], 79, 27, &p[10], 42, 5, Semi(v[R_OMG], P2_31));
    p[10].Put(47, 14, Semi(v[R_IDOT], P2_43));
    for (int n = 1; n <= 10; n++)
        m->rows.push_back(Encode(p[n]));
}

void PutLe32(std::string *s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->push_back((char)(v >> (8 * i)));
}

} // namespace

bool BdNavIsGeo(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

uint32_t BdNavBch(uint32_t info11)
{
    uint32_t reg = (info11 & 0x7FFu) << 4;
    for (int bit = 14; bit >= 4; bit--)
        if (reg >> bit & 1u)
            reg ^= 0x13u << (bit - 4); // x^4 + x + 1
    return reg & 0xFu;
}

int BdNavBuild(const Rinex3NavRecord &r, const BdNavIono &iono, BdNavMessage *out)
{
    if (r.sys != 'C' || r.v.size() < R_COUNT || r.prn < 1 || r.prn > 63)
        return -1;
    const std::vector<double> &v = r.v;
    if (v[R_TTR] < 0 || v[R_TTR] >= kWeekSeconds)
        return -1;
    *out = BdNavMessage();
    out->prn = r.prn;
    out->geo = BdNavIsGeo(r.prn);
    out->week = (int)v[R_WEEK];
    // Subframe 1 (D1) or page 1 (D2) comes first in a 30-s frame.
    out->sow_first = (uint32_t)(floor(v[R_TTR] / 30) * 30);
    int64_t toc = TocSeconds(r);
    if (out->geo)
        BuildD2(v, toc, out);
    else
        BuildD1(v, iono, toc, out);
    return 0;
}

uint32_t BdNavRowSow(const BdNavMessage &m, size_t row)
{
    // D1 subframes last 6 s; D2 pages of subframe 1 come once a 3-s frame.
    return m.sow_first + (uint32_t)row * (m.geo ? 3 : 6);
}

uint64_t BdNavGpsMs(const BdNavMessage &m)
{
    uint64_t end_ms = (uint64_t)BdNavRowSow(m, m.rows.empty() ? 0 : m.rows.size() - 1) * 1000 + (m.geo ? 600 : 6000);
    return ((uint64_t)(m.week + kBdtToGpsWeeks) * kWeekSeconds + kBdtToGpsSeconds) * 1000 + end_ms;
}

std::string BdNavLog412(const BdNavMessage &m, uint64_t gps_ms)
{
    std::string body;
    PutLe32(&body, (uint32_t)m.prn);
    PutLe32(&body, (uint32_t)m.week);
    PutLe32(&body, m.sow_first);
    for (size_t r = 0; r < 10; r++) {
        for (int w = 0; w < 10; w++) {
            uint32_t word = r < m.rows.size() ? m.rows[r][w] : 0;
            for (int i = 3; i >= 0; i--)
                body.push_back((char)(word >> (8 * i)));
        }
    }
    return NovBinaryLog(NOV_ID_BD2RAWEPHEM, 1, gps_ms, body);
}

std::vector<std::string> BdNavSfrbx(const BdNavMessage &m)
{
    std::vector<std::string> out;
    for (const BdNavRow &row : m.rows)
        out.push_back(UbxRxmSfrbx(UBX_GNSS_BEIDOU, (uint8_t)m.prn, m.geo ? 1 : 0, 0,
                                  std::vector<uint32_t>(row.begin(), row.end())));
    return out;
}
