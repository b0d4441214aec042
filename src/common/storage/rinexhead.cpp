// RINEX observation header (2.10 and 3.02) and the geodetic to Earth-fixed
// conversion of its approximate position. Every line is 80 columns with its
// label at column 61: values are cut to their fields.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexobs.h"
#include "common/storage/storage.h"

// Builds the header of a RINEX observation file line by line and appends it to the observation
// stream's buffer. OutEpochHeaderV2 and OutEpochHeaderV3 first fill an ObsHeadInfo through
// ReadHeadInfo, then emit the lines in file order, with the version line first and END OF HEADER
// last. RinexHeaderField and NumField hold text and numbers to their fixed columns, and HeadLine
// adds the label and line end. The time of the first observation comes from the caller.
#define HEAD_LINE_LEN 128

// B and L are in degrees, H and the results in metres. n is the radius of curvature in the prime
// vertical; the factor 1 - e2 on it in Z accounts for the flattening of the ellipsoid. B = L = H =
// 0 gives X = 6378137 and Y = Z = 0.
void get_WGS84_pos(double B, double L, double H, double *targetX, double *targetY, double *targetZ)
{
    const double a = 6378137.0;
    const double e = 0.08181919092890633;
    const double e2 = e * e;
    double b = B * M_PI / 180.0, l = L * M_PI / 180.0;
    double n = a / sqrt(1 - e2 * sin(b) * sin(b));
    *targetX = (n + H) * cos(b) * cos(l);
    *targetY = (n + H) * cos(b) * sin(l);
    *targetZ = ((1 - e2) * n + H) * sin(b);
}

// out must hold width + 1 bytes. Short text is padded on the right, long text is cut and NULL
// gives blanks, so the field after it always starts in its own column.
void RinexHeaderField(char *out, int width, const char *value)
{
    snprintf(out, (size_t)width + 1, "%-*.*s", width, width, value != NULL ? value : "");
}

// A number in its field; blanks when it does not fit.
static void NumField(char *out, int width, int prec, double v)
{
    // snprintf returns the length the number wanted, so n > width means digits were lost and the
    // field would show a wrong value. With width 14 and 4 decimals 123456789.1234 just fits, while
    // 1234567890.1234 turns into blanks. A NaN or infinity is short enough to fit and needs the
    // separate test.
    int n = snprintf(out, (size_t)width + 1, "%*.*f", width, prec, v);
    if (n > width || !isfinite(v))
        snprintf(out, (size_t)width + 1, "%*s", width, "");
}

// One header line: the 60 columns of values and the label.
static void HeadLine(RecordConfig *rec, const char *values, const char *label)
{
    char line[HEAD_LINE_LEN];
    char v[61];
    RinexHeaderField(v, 60, values);
    // 60 + 20 + 2 = 82 characters fit into line, so n is also the number of bytes stored.
    int n = snprintf(line, sizeof(line), "%s%-20.20s\r\n", v, label);
    StorageObsEpoch2FileBuffer(&rec->obs.TmpBuf, line, (uint32_t)n);
}

// What both versions read, gathered once.
typedef struct {
    // The text arrays are the RINEX column widths plus one byte for the terminator.
    char version[21];
    char system[21];
    char company[21];
    char product[21];
    char serial[21];
    char marker[61];
    char observer[21];
    char agency[41];
    char antenna[21];
    double high;
    double xyz[3];
    double interval;
    int bds_only;
} ObsHeadInfo;

static void ApproxXyz(double xyz[3])
{
    double llh[3];
    xyz[0] = xyz[1] = xyz[2] = 0; // unknown until a solved position arrives
    // A result of 0 means llh was filled, as latitude and longitude in degrees and height in
    // metres.
    if (GetSolvedPosition(llh) == 0)
        get_WGS84_pos(llh[0], llh[1], llh[2], &xyz[0], &xyz[1], &xyz[2]);
}

static void TextCopy(char *dst, size_t dstlen, const void *src, size_t srclen)
{
    // The source is a fixed array that may be full and unterminated, so the search for its end
    // stops at srclen. dstlen must be at least 1, as the terminator is always written.
    size_t n = strnlen((const char *)src, srclen);
    if (n >= dstlen)
        n = dstlen - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

static void ReadHeadInfo(RecordConfig *rec, ObsHeadInfo *h)
{
    memset(h, 0, sizeof(*h));
    RinexFilePara *p = &rec->RinexFileHead;
    // The version text is refreshed and copied under the same lock as the names and the interval,
    // so a change of settings cannot fall between them. The shared memory reads below run after
    // the lock is released.
    pthread_mutex_lock(&p->mut_RinexFilePara);
    GetRinexVersion(rec);
    TextCopy(h->version, sizeof(h->version), p->version, sizeof(p->version));
    TextCopy(h->observer, sizeof(h->observer), p->HeaderInfo.ObserverName, sizeof(p->HeaderInfo.ObserverName));
    TextCopy(h->agency, sizeof(h->agency), p->HeaderInfo.AgencyName, sizeof(p->HeaderInfo.AgencyName));
    h->interval = p->dInterval;
    pthread_mutex_unlock(&p->mut_RinexFilePara);

    h->bds_only = IsBeiDouDev();
    snprintf(h->system, sizeof(h->system), "%s", h->bds_only ? "C" : "M (MIXED)");
    snprintf(h->company, sizeof(h->company), "%s", DevCampanyTypeName());
    const char *product = DevProductName();
    snprintf(h->product, sizeof(h->product), "%s", product != NULL ? product : "");
    char sn[64];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigParaFromSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    // The serial is held to 15 characters here, although its column is 20 wide.
    TextCopy(h->serial, 16, sn, sizeof(sn));
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    TextCopy(h->marker, sizeof(h->marker), cfg.StationName, sizeof(cfg.StationName));
    // Without a station name the serial number stands in as marker, so the serial has to be read
    // before this point.
    if (h->marker[0] == '\0')
        snprintf(h->marker, sizeof(h->marker), "%s", h->serial);
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    TextCopy(h->antenna, sizeof(h->antenna), ant.CurAntType, sizeof(ant.CurAntType));
    h->high = ant.High;
    ApproxXyz(h->xyz);
}

static void LineVersion(RecordConfig *rec, const ObsHeadInfo *h, const char *type)
{
    char v[61], a[21], b[21];
    RinexHeaderField(a, 20, h->version);
    RinexHeaderField(b, 20, h->system);
    // Three fields of 20 columns fill the 60 exactly; type is only padded, not cut, and must not
    // exceed 20 characters.
    snprintf(v, sizeof(v), "%s%-20s%s", a, type, b);
    HeadLine(rec, v, "RINEX VERSION / TYPE");
}

static void LineMarkerToAntenna(RecordConfig *rec, const ObsHeadInfo *h)
{
    char v[64], a[21], b[41], c[21];
    HeadLine(rec, h->marker, "MARKER NAME");
    // The line is written in either case, but left blank unless both names are set.
    if (h->observer[0] != '\0' && h->agency[0] != '\0') {
        RinexHeaderField(a, 20, h->observer);
        RinexHeaderField(b, 40, h->agency);
        snprintf(v, sizeof(v), "%s%s", a, b);
        HeadLine(rec, v, "OBSERVER / AGENCY");
    } else {
        HeadLine(rec, "", "OBSERVER / AGENCY");
    }
    RinexHeaderField(a, 20, h->serial);
    RinexHeaderField(c, 20, h->product);
    snprintf(v, sizeof(v), "%s%s%-20s", a, c, "55.0");
    HeadLine(rec, v, "REC # / TYPE / VERS");
    RinexHeaderField(c, 20, h->antenna);
    // The first 20 columns, for the antenna number, stay blank; the type takes columns 21 to 40.
    snprintf(v, sizeof(v), "%20s%s%20s", "", c, "");
    HeadLine(rec, v, "ANT # / TYPE");
    char x[15], y[15], z[15];
    NumField(x, 14, 4, h->xyz[0]);
    NumField(y, 14, 4, h->xyz[1]);
    NumField(z, 14, 4, h->xyz[2]);
    snprintf(v, sizeof(v), "%s%s%s", x, y, z);
    HeadLine(rec, v, "APPROX POSITION XYZ");
    NumField(x, 14, 4, h->high);
    // Only the height is configured; the east and north offsets are written as zero.
    snprintf(v, sizeof(v), "%s%14.4f%14.4f", x, 0.0, 0.0);
    HeadLine(rec, v, "ANTENNA: DELTA H/E/N");
}

static void LineInterval(RecordConfig *rec, const ObsHeadInfo *h)
{
    char v[61];
    NumField(v, 10, 3, h->interval);
    HeadLine(rec, v, "INTERVAL");
}

void OutEpochHeaderV2(HMS *pHmsFirst, RecordConfig *pRecUsr)
{
    ObsHeadInfo h;
    ReadHeadInfo(pRecUsr, &h);
    LineVersion(pRecUsr, &h, "OBSERVATION DATA");
    char v[64], a[21];
    RinexHeaderField(a, 20, h.company);
    snprintf(v, sizeof(v), "%s", a);
    HeadLine(pRecUsr, v, "PGM / RUN BY / DATE");
    LineMarkerToAntenna(pRecUsr, &h);
    HeadLine(pRecUsr, "     1     1", "WAVELENGTH FACT L1/2");
    // The leading 8 must equal the number of codes listed after it.
    HeadLine(pRecUsr, "     8    C1    L1    S1    D1    L2    S2    D2    P2", "# / TYPES OF OBSERV");
    LineInterval(pRecUsr, &h);
    // 5 * 6 + 12 + 6 = 48 columns come before the time system name, which lands in columns 49 to
    // 51.
    snprintf(v, sizeof(v), "%6d%6d%6d%6d%6d%12.6f      %s", pHmsFirst->year, pHmsFirst->month, pHmsFirst->day,
             pHmsFirst->h, pHmsFirst->m, pHmsFirst->s, h.bds_only ? "BDS" : "GPS");
    HeadLine(pRecUsr, v, "TIME OF FIRST OBS");
    HeadLine(pRecUsr, "", "END OF HEADER");
}

static void LineObsTypes(RecordConfig *pRecUsr)
{
    // The count in each line must equal its number of codes. Twelve codes take 6 + 12 * 4 = 54
    // columns, so no system needs a continuation line.
    static const struct {
        int item;
        const char *line;
    } kSys[] = {
        {ENTRY_GPS_ENABLE, "G   12 C1C L1C S1C D1C C2P L2P S2P D2P C5I L5I S5I D5I"},
        {ENTRY_GLO_ENABLE, "R    8 C1C L1C S1C D1C C2C L2C S2C D2C"},
        // RINEX 3.02 names BeiDou B1 with band digit 2.
        {ENTRY_BD2_ENABLE, "C   12 C2I L2I S2I D2I C7I L7I S7I D7I C6I L6I S6I D6I"},
        {ENTRY_GAL_ENABLE, "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X"},
    };
    for (const auto &s : kSys)
        if (GetReceiverConfigU8(s.item) != 0)
            HeadLine(pRecUsr, s.line, "SYS / # / OBS TYPES");
}

void OutEpochHeaderV3(HMS *pHmsFirst, RecordConfig *pRecUsr)
{
    ObsHeadInfo h;
    ReadHeadInfo(pRecUsr, &h);
    LineVersion(pRecUsr, &h, "O: GNSS OBS DATA");
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &zda);
    // utc is a number of the form hhmmss: 123456 splits into 12, 34 and 56. The remainders hold
    // each part to its digits, so the date stays within its 20 columns.
    long utc = (long)zda.utc;
    char date[32], v[64], a[21];
    snprintf(date, sizeof(date), "%4d%02d%02d %02d%02d%02d UTC", zda.year % 10000, zda.month % 100, zda.day % 100,
             (int)(zda.utc / 10000) % 100, (int)((utc % 10000) / 100), (int)(utc % 100));
    RinexHeaderField(a, 20, h.company);
    snprintf(v, sizeof(v), "%-20s%s%-20.20s", "SOFT", a, date);
    HeadLine(pRecUsr, v, "PGM / RUN BY / DATE");
    LineMarkerToAntenna(pRecUsr, &h);
    LineObsTypes(pRecUsr);
    LineInterval(pRecUsr, &h);
    // The seconds are one column wider than in version 2.10 and the gap one shorter, 30 + 13 + 5 =
    // 48, so the time system name starts in the same column.
    snprintf(v, sizeof(v), "%6d%6d%6d%6d%6d%13.7f     %s", pHmsFirst->year, pHmsFirst->month, pHmsFirst->day,
             pHmsFirst->h, pHmsFirst->m, pHmsFirst->s, h.bds_only ? "BDS" : "GPS");
    HeadLine(pRecUsr, v, "TIME OF FIRST OBS");
    HeadLine(pRecUsr, "", "END OF HEADER");
}
