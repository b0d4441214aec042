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

// Values sent that are no record value as it stands.
enum { X_TOC = R_COUNT, X_URA, X_ALPHA, X_BETA = X_ALPHA + 4, X_COUNT = X_BETA + 4 };

// A field: value index, scale (a negative one: semicircles of that scale
// from radians), row and first information bit, width; a field split over
// two rows has its low bits at the start of the next.
struct Field {
    int value;
    double scale;
    int row, pos, width;
    int lo_row = 0, lo_pos = 0, lo_width = 0;
};

// D1: rows 0 to 2 are subframes 1 to 3.
const Field kD1[] = {
    {R_SATH1, 1, 0, 38, 1}, {R_AODC, 1, 0, 39, 5}, {X_URA, 1, 0, 44, 4}, {R_WEEK, 1, 0, 48, 13},
    {X_TOC, 8, 0, 61, 17}, {R_TGD1, kTgd, 0, 78, 10}, {R_TGD2, kTgd, 0, 88, 10},
    {X_ALPHA, P2_30, 0, 98, 8}, {X_ALPHA + 1, P2_27, 0, 106, 8}, {X_ALPHA + 2, P2_24, 0, 114, 8},
    {X_ALPHA + 3, P2_24, 0, 122, 8}, {X_BETA, 2048, 0, 130, 8}, {X_BETA + 1, 16384, 0, 138, 8},
    {X_BETA + 2, 65536, 0, 146, 8}, {X_BETA + 3, 65536, 0, 154, 8}, {R_AF2, P2_66, 0, 162, 11},
    {R_AF0, P2_33, 0, 173, 24}, {R_AF1, P2_50, 0, 197, 22}, {R_AODE, 1, 0, 219, 5},
    {R_DN, -P2_43, 1, 38, 16}, {R_CUC, P2_31, 1, 54, 18}, {R_M0, -P2_31, 1, 72, 32}, {R_E, P2_33, 1, 104, 32},
    {R_CUS, P2_31, 1, 136, 18}, {R_CRC, P2_6, 1, 154, 18}, {R_CRS, P2_6, 1, 172, 18},
    {R_SQRTA, P2_19, 1, 190, 32}, {R_TOE, 8, 1, 222, 2, 2, 38, 15},
    {R_I0, -P2_31, 2, 53, 32}, {R_CIC, P2_31, 2, 85, 18}, {R_OMGD, -P2_43, 2, 103, 24}, {R_CIS, P2_31, 2, 127, 18},
    {R_IDOT, -P2_43, 2, 145, 14}, {R_OMG0, -P2_31, 2, 159, 32}, {R_OMG, -P2_31, 2, 191, 32},
};

// D2: rows 0 to 9 are pages 1 to 10 of subframe 1; page 2 (ionosphere)
// goes without parameters.
const Field kD2[] = {
    {R_SATH1, 1, 0, 42, 1}, {R_AODC, 1, 0, 43, 5}, {X_URA, 1, 0, 48, 4}, {R_WEEK, 1, 0, 52, 13},
    {X_TOC, 8, 0, 65, 17}, {R_TGD1, kTgd, 0, 82, 10}, {R_TGD2, kTgd, 0, 92, 10},
    {R_AF0, P2_33, 2, 80, 24}, {R_AF1, P2_50, 2, 104, 4, 3, 42, 18},
    {R_AF2, P2_66, 3, 60, 11}, {R_AODE, 1, 3, 71, 5}, {R_DN, -P2_43, 3, 76, 16}, {R_CUC, P2_31, 3, 92, 14, 4, 42, 4},
    {R_M0, -P2_31, 4, 46, 32}, {R_CUS, P2_31, 4, 78, 18}, {R_E, P2_33, 4, 96, 10, 5, 42, 22},
    {R_SQRTA, P2_19, 5, 64, 32}, {R_CIC, P2_31, 5, 96, 10, 6, 42, 8},
    {R_CIS, P2_31, 6, 50, 18}, {R_TOE, 8, 6, 68, 17}, {R_I0, -P2_31, 6, 85, 21, 7, 42, 11},
    {R_CRC, P2_6, 7, 53, 18}, {R_CRS, P2_6, 7, 71, 18}, {R_OMGD, -P2_43, 7, 89, 19, 8, 42, 5},
    {R_OMG0, -P2_31, 8, 47, 32}, {R_OMG, -P2_31, 8, 79, 27, 9, 42, 5},
    {R_IDOT, -P2_43, 9, 47, 14},
};

void BuildRows(const Field *fields, size_t n, const double *val, BdNavMessage *m)
{
    std::vector<InfoRow> rows(m->geo ? 10 : 3);
    for (size_t k = 0; k < rows.size(); k++) {
        rows[k].Put(0, 11, kPreamble);
        rows[k].Put(15, 3, m->geo ? 1 : (int)k + 1); // subframe id
        rows[k].Put(18, 20, BdNavRowSow(*m, k));
        if (m->geo)
            rows[k].Put(38, 4, (int)k + 1); // page number
    }
    for (size_t i = 0; i < n; i++) {
        const Field &f = fields[i];
        double v = val[f.value];
        int64_t q = f.scale < 0 ? llround(v / kPi / -f.scale) : llround(v / f.scale);
        rows[f.row].Put(f.pos, f.width, q >> f.lo_width);
        if (f.lo_width > 0)
            rows[f.lo_row].Put(f.lo_pos, f.lo_width, q);
    }
    for (const InfoRow &r : rows)
        m->rows.push_back(Encode(r));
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
    double val[X_COUNT];
    for (int i = 0; i < R_COUNT; i++)
        val[i] = v[i];
    val[X_TOC] = (double)TocSeconds(r);
    val[X_URA] = UraIndex(v[R_ACC]);
    for (int i = 0; i < 4; i++) {
        val[X_ALPHA + i] = iono.alpha[i];
        val[X_BETA + i] = iono.beta[i];
    }
    if (out->geo)
        BuildRows(kD2, sizeof(kD2) / sizeof(kD2[0]), val, out);
    else
        BuildRows(kD1, sizeof(kD1) / sizeof(kD1[0]), val, out);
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
