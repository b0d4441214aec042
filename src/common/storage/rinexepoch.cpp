// RINEX observation epochs: one epoch record of a 2.10 or 3.02 observation
// file, with the loss-of-lock and signal-strength flags of each phase.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexobs.h"
#include "common/storage/storage.h"

#define FIELD_LEN 16
#define LINE_MAX_LEN 1024
#define LOCK_MAX 65535 // a lock time at the board's limit no longer grows

// ---- fields and flags ----

// "%14.3lf" of d into out (15 bytes with the NUL), as printf writes it but
// without its arbitrary-precision path, which costs most of an epoch: d x
// 1000 is exact in the 64-bit mantissa of a long double, so rounding it
// half to even gives printf's digits. -1, nothing written, for a value
// wider than the field or (where a long double is no wider than a double,
// as on the unit's ARM) too close to a tie: printf takes those.
static int Fixed14p3(char *out, double d)
{
    double vd = fabs(d) * 1000.0;
    if (!(vd < 1.0e13))
        return -1;
    uint64_t n = (uint64_t)vd;
    double fd = vd - (double)n;
    // The double product is off by at most 2^-53 x 1e13 (about 0.001):
    // only near a tie does the exact one decide.
    if (fabs(fd - 0.5) > 0.01) {
        if (fd > 0.5)
            n++;
    } else {
        long double v = fabsl((long double)d * 1000.0L);
        long double whole = floorl(v), frac = v - whole;
        if (LDBL_MANT_DIG < 64 && fabsl(frac - 0.5L) <= v * 4.0e-16L + 1.0e-12L)
            return -1;
        n = (uint64_t)whole;
        if (frac > 0.5L || (frac == 0.5L && (n & 1)))
            n++;
    }
    char digits[24];
    int k = 0;
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
        if (k == 3)
            digits[k++] = '.';
    } while (n > 0 || k < 5);
    if (signbit(d))
        digits[k++] = '-';
    if (k > 14)
        return -1;
    int pad = 14 - k;
    memset(out, ' ', (size_t)pad);
    for (int i = 0; i < k; i++)
        out[pad + i] = digits[k - 1 - i];
    out[14] = '\0';
    return 0;
}

static void EmptyField(char *line)
{
    memset(line, ' ', FIELD_LEN);
    line[FIELD_LEN] = '\0';
}

void PrintStringInRinexFormat_LD(char *line, double d)
{
    if (fabs(d) < 1e-20)
        EmptyField(line);
    else if (Fixed14p3(line, d) == 0)
        memcpy(line + 14, "  ", 3);
    else
        snprintf(line, 100, "%14.3lf  ", d);
}

void PrintStringInRinexFormat_LDLS(char *line, double d, char lock, char s)
{
    if (fabs(d) < 1e-20) {
        EmptyField(line);
    } else if (Fixed14p3(line, d) == 0) {
        line[14] = lock;
        line[15] = s;
        line[16] = '\0';
    } else {
        snprintf(line, 100, "%14.3lf%c%c", d, lock, s);
    }
}

char cSingleStrength(unsigned char bSN)
{
    if (bSN < 16 || bSN > 71)
        return ' ';
    if (bSN > 47)
        return '9';
    if (bSN < 26)
        return '1';
    return (char)('0' + (bSN - 20) / 3);
}

void ClearServerEpoch(ServerEpoch *pEpoch)
{
    memset(pEpoch->m_pbID, 0, sizeof(pEpoch->m_pbID));
    pEpoch->m_wSat = 0; // the entries past the count are never read
}

// Entry si of src into entry di of dst, every per-entry field.
static void ServerEntryCopy(ServerEpoch *dst, int di, const ServerEpoch *src, int si)
{
    dst->m_pbID[di] = src->m_pbID[si];
    dst->m_pbStatus1[di] = src->m_pbStatus1[si];
    dst->m_pbStatus2[di] = src->m_pbStatus2[si];
    dst->m_pbStatus5[di] = src->m_pbStatus5[si];
    dst->m_pdR1[di] = src->m_pdR1[si];
    dst->m_pdR5[di] = src->m_pdR5[si];
    dst->m_pdL1[di] = src->m_pdL1[si];
    dst->m_pdL2[di] = src->m_pdL2[si];
    dst->m_pdL5[di] = src->m_pdL5[si];
    dst->m_pdSmooth[di] = src->m_pdSmooth[si];
    dst->m_pwSlip[di] = src->m_pwSlip[si];
    dst->m_pdP1[di] = src->m_pdP1[si];
    dst->m_pdP2[di] = src->m_pdP2[si];
    dst->m_pbSN1[di] = src->m_pbSN1[si];
    dst->m_pbSN2[di] = src->m_pbSN2[si];
    dst->m_pbSN5[di] = src->m_pbSN5[si];
    dst->m_pbSlip1[di] = src->m_pbSlip1[si];
    dst->m_pbSlip2[di] = src->m_pbSlip2[si];
    dst->m_pbSlip5[di] = src->m_pbSlip5[si];
    dst->m_pwLock1[di] = src->m_pwLock1[si];
    dst->m_pwLock2[di] = src->m_pwLock2[si];
    dst->m_pwLock5[di] = src->m_pwLock5[si];
    dst->pdDoppler1[di] = src->pdDoppler1[si];
    dst->pdDoppler2[di] = src->pdDoppler2[si];
    dst->pdDoppler5[di] = src->pdDoppler5[si];
}

// The epoch as written becomes the previous epoch: scalars and the entries
// in use only.
static void ServerEpochKeep(ServerEpoch *dst, const ServerEpoch *src)
{
    dst->dwSize = src->dwSize;
    dst->m_wSite = src->m_wSite;
    dst->m_wMsgID = src->m_wMsgID;
    dst->m_dwRinexFormatForExport = src->m_dwRinexFormatForExport;
    dst->m_t = src->m_t;
    dst->m_wWeek = src->m_wWeek;
    dst->m_wSat = src->m_wSat;
    dst->m_dwType = src->m_dwType;
    for (int i = 0; i < src->m_wSat && i < RINEX_EPOCH_SLOTS; i++)
        ServerEntryCopy(dst, i, src, i);
}

static int OldEntryOf(const ServerEpoch *old, int id)
{
    for (int j = 0; j < old->m_wSat && j < RINEX_EPOCH_SLOTS; j++)
        if (old->m_pbID[j] == id)
            return j;
    return -1;
}

// Bit 2 is always set; bit 0 (slip) when the satellite's phase of the band
// was missing in the previous epoch, its slip counter changed, or its lock
// time grew by less than the time between the epochs (whole seconds).
char cCheckCycleSlip(int i, int iFreq, ServerEpoch *pOldEpoch, ServerEpoch *pNewEpoch)
{
    double dt = pNewEpoch->m_t - pOldEpoch->m_t;
    if (dt < -302400)
        dt += RINEX_SECONDS_PER_WEEK;
    if (dt < 0)
        ClearServerEpoch(pOldEpoch);
    if (iFreq != 1 && iFreq != 2 && iFreq != 5)
        return '4';
    int j = OldEntryOf(pOldEpoch, pNewEpoch->m_pbID[i]);
    if (j < 0)
        return '5';
    const ServerEpoch *o = pOldEpoch, *n = pNewEpoch;
    double old_l = iFreq == 1 ? o->m_pdL1[j] : iFreq == 2 ? o->m_pdL2[j] : o->m_pdL5[j];
    double new_l = iFreq == 1 ? n->m_pdL1[i] : iFreq == 2 ? n->m_pdL2[i] : n->m_pdL5[i];
    int old_slip = iFreq == 1 ? o->m_pbSlip1[j] : iFreq == 2 ? o->m_pbSlip2[j] : o->m_pbSlip5[j];
    int new_slip = iFreq == 1 ? n->m_pbSlip1[i] : iFreq == 2 ? n->m_pbSlip2[i] : n->m_pbSlip5[i];
    int old_lock = iFreq == 1 ? o->m_pwLock1[j] : iFreq == 2 ? o->m_pwLock2[j] : o->m_pwLock5[j];
    int new_lock = iFreq == 1 ? n->m_pwLock1[i] : iFreq == 2 ? n->m_pwLock2[i] : n->m_pwLock5[i];
    if (fabs(old_l) < 1e-20 || fabs(new_l) < 1e-20 || old_slip != new_slip)
        return '5';
    if (new_lock < LOCK_MAX && new_lock - old_lock < (int)floor(dt + 1e-6))
        return '5';
    return '4';
}

// ---- epoch time ----

static void EpochTime(const ServerEpoch *e, HMS *out)
{
    long week = e->m_wWeek;
    double t = e->m_t;
    if (t - trunc(t) - 0.9999999 > 4e-8) {
        t += 5e-8;
        if (t > RINEX_SECONDS_PER_WEEK) {
            t -= RINEX_SECONDS_PER_WEEK;
            week++;
        }
    }
    double d = fabs(100 * t - Epoch_dInt(100 * t));
    if (d > 1e-10 && d < 1e-4)
        t = Epoch_dInt(100 * t) / 100;
    HMS_WEEK(week, t, out);
}

// ---- listing ----

typedef struct {
    uint8_t gps, glo, gal, bds;
} SysSwitches;

// One byte each, read whole without the settings lock: the locked copy
// cost two semaphore calls per switch and epoch.
static uint8_t SwitchOn(int item)
{
    return PeekReceiverConfigU8(item) > 0;
}

static void ReadSwitches(SysSwitches *sw)
{
    sw->gps = SwitchOn(ENTRY_GPS_ENABLE);
    sw->glo = SwitchOn(ENTRY_GLO_ENABLE);
    sw->gal = SwitchOn(ENTRY_GAL_ENABLE);
    sw->bds = SwitchOn(ENTRY_BD2_ENABLE);
}

// The satellite code of a listed ID into code (4 bytes, "%c%02d"); 0 when
// not listed.
static int SatCode(int id, const SysSwitches *sw, char *code)
{
    char sys = 0;
    int prn = 0;
    if (id >= 1 && id <= 37 && sw->gps)
        sys = 'G', prn = id;
    else if (id >= 38 && id <= 61 && sw->glo)
        sys = 'R', prn = id - 37;
    else if (id >= 71 && id <= 106 && sw->gal)
        sys = 'E', prn = id - 70;
    else if (id >= 140 && id <= 203 && sw->bds)
        sys = 'C', prn = id - 140;
    if (sys == 0)
        return 0;
    code[0] = sys;
    code[1] = (char)('0' + prn / 10);
    code[2] = (char)('0' + prn % 10);
    code[3] = '\0';
    return 1;
}

// Drops the entries that are not listed (ID 0) and counts the rest.
static int ListEntries(ServerEpoch *e, const SysSwitches *sw)
{
    int n = 0;
    char code[4];
    for (int i = 0; i < e->m_wSat; i++) {
        if (SatCode(e->m_pbID[i], sw, code))
            n++;
        else
            e->m_pbID[i] = 0;
    }
    return n;
}

static int LineEnd(char *p)
{
    memcpy(p, "\r\n", 3);
    return 2;
}

static void Put(RinexTmpBuf *buf, char *line, int len)
{
    StorageObsEpoch2FileBuffer(buf, line, (uint32_t)len);
}

// One band's four fields (code, phase with flags, strength, Doppler) at p.
static int BandFields(char *p, double code, double phase, char lli, uint8_t sn, int sn_bonus, double dop)
{
    PrintStringInRinexFormat_LD(p, code);
    PrintStringInRinexFormat_LDLS(p + FIELD_LEN, phase, lli, cSingleStrength((unsigned char)(sn + sn_bonus)));
    PrintStringInRinexFormat_LD(p + 2 * FIELD_LEN, sn);
    PrintStringInRinexFormat_LD(p + 3 * FIELD_LEN, dop);
    return 4 * FIELD_LEN;
}

// An integer right-aligned in width columns, zero-padded to zeros digits
// ("%3d", "%02d", "%04d"): the epoch line without printf.
static int PutInt(char *p, int v, int width, int zeros)
{
    if (v < 0 || v > 99999)
        return snprintf(p, 16, zeros > 0 ? "%0*d" : "%*d", zeros > 0 ? zeros : width, v);
    char d[8];
    int k = 0;
    do {
        d[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0 || k < zeros);
    int n = 0;
    while (n < width - k)
        p[n++] = ' ';
    while (k > 0)
        p[n++] = d[--k];
    return n;
}

// "%11.7lf" of the epoch's seconds; whole seconds, the usual case, without
// printf.
static int PutSeconds(char *p, double s)
{
    if (!(s >= 0 && s < 1000) || s != floor(s))
        return snprintf(p, 16, "%11.7lf", s);
    int n = PutInt(p, (int)s, 3, 1);
    memcpy(p + n, ".0000000", 8);
    return n + 8;
}

// The date, time, flag and count of an epoch line after its first
// characters; the year as the version writes it.
static int EpochStamp(char *p, const HMS *tm, int year_digits, int listed)
{
    int n = year_digits == 4 ? PutInt(p, tm->year, 4, 4) : PutInt(p, tm->year % 100, 2, 2);
    n += PutInt(p + n, tm->month, 3, 0);
    n += PutInt(p + n, tm->day, 3, 0);
    n += PutInt(p + n, tm->h, 3, 0);
    n += PutInt(p + n, tm->m, 3, 0);
    n += PutSeconds(p + n, tm->s);
    n += PutInt(p + n, 0, 3, 0);
    n += PutInt(p + n, listed, 3, 0);
    return n;
}

// ---- RINEX 2.10 ----

static void SatValuesV2(CObsFile *o, RinexTmpBuf *buf, ServerEpoch *e, int i)
{
    char line[LINE_MAX_LEN];
    int n = 0;
    PrintStringInRinexFormat_LD(line, e->m_pdR1[i]);
    n += FIELD_LEN;
    PrintStringInRinexFormat_LDLS(line + n, e->m_pdL1[i], cCheckCycleSlip(i, 1, &o->m_OldEpoch, e),
                                  cSingleStrength(e->m_pbSN1[i]));
    n += FIELD_LEN;
    PrintStringInRinexFormat_LD(line + n, e->m_pbSN1[i]);
    n += FIELD_LEN;
    PrintStringInRinexFormat_LD(line + n, e->pdDoppler1[i]);
    n += FIELD_LEN;
    PrintStringInRinexFormat_LDLS(line + n, e->m_pdL2[i], cCheckCycleSlip(i, 2, &o->m_OldEpoch, e),
                                  cSingleStrength((unsigned char)(e->m_pbSN2[i] + 10)));
    n += FIELD_LEN;
    n += LineEnd(line + n);
    PrintStringInRinexFormat_LD(line + n, e->m_pbSN2[i]);
    n += FIELD_LEN;
    PrintStringInRinexFormat_LD(line + n, e->pdDoppler2[i]);
    n += FIELD_LEN;
    PrintStringInRinexFormat_LD(line + n, e->m_pdP2[i]);
    n += FIELD_LEN;
    n += LineEnd(line + n);
    Put(buf, line, n);
}

void WriteBufferInRinexFormatV2(CObsFile *pObsFile, RinexTmpBuf *pOBSFileTmpBuf, ServerEpoch *pEpoch, unsigned char *,
                                short, short *uRet)
{
    HMS tm;
    EpochTime(pEpoch, &tm);
    SysSwitches sw;
    ReadSwitches(&sw);
    int listed = ListEntries(pEpoch, &sw);
    // 99 satellites take 9 lines of 82 bytes.
    char line[LINE_MAX_LEN];
    line[0] = ' ';
    int n = 1 + EpochStamp(line + 1, &tm, 2, listed);
    int col = 32, on_line = 0;
    char code[4];
    for (int i = 0; i < pEpoch->m_wSat; i++) {
        if (!SatCode(pEpoch->m_pbID[i], &sw, code))
            continue;
        if (on_line > 0 && on_line % 12 == 0) {
            // 12 blanks to column 80, then 32 before the next satellites.
            memcpy(line + n, "            \r\n", 14);
            n += 14;
            memset(line + n, ' ', 32);
            n += 32;
            col = 32;
        }
        memcpy(line + n, code, 3);
        n += 3;
        col += 3;
        on_line++;
    }
    if (col < 80) {
        memset(line + n, ' ', (size_t)(80 - col));
        n += 80 - col;
    }
    n += LineEnd(line + n);
    Put(pOBSFileTmpBuf, line, n);
    for (int i = 0; i < pEpoch->m_wSat; i++)
        if (pEpoch->m_pbID[i] != 0)
            SatValuesV2(pObsFile, pOBSFileTmpBuf, pEpoch, i);
    ServerEpochKeep(&pObsFile->m_OldEpoch, pEpoch);
    *uRet = 1;
}

// ---- RINEX 3.02 ----

static void SatValuesV3(CObsFile *o, RinexTmpBuf *buf, ServerEpoch *e, int i, const char *code)
{
    char line[LINE_MAX_LEN];
    int id = e->m_pbID[i];
    memcpy(line, code, 4);
    int n = 3;
    int bands = (id >= 38 && id <= 61) ? 2 : id == 140 ? 0 : 3;
    if (bands >= 1)
        n += BandFields(line + n, e->m_pdR1[i], e->m_pdL1[i], cCheckCycleSlip(i, 1, &o->m_OldEpoch, e),
                        e->m_pbSN1[i], 0, e->pdDoppler1[i]);
    if (bands >= 2)
        n += BandFields(line + n, e->m_pdP2[i], e->m_pdL2[i], cCheckCycleSlip(i, 2, &o->m_OldEpoch, e),
                        e->m_pbSN2[i], 10, e->pdDoppler2[i]);
    if (bands >= 3)
        n += BandFields(line + n, e->m_pdR5[i], e->m_pdL5[i], cCheckCycleSlip(i, 5, &o->m_OldEpoch, e),
                        e->m_pbSN5[i], 0, e->pdDoppler5[i]);
    n += LineEnd(line + n);
    Put(buf, line, n);
}

void WriteBufferInRinexFormatV3(CObsFile *pObsFile, RinexTmpBuf *pOBSFileTmpBuf, ServerEpoch *pEpoch, unsigned char *,
                                short, short *uRet)
{
    HMS tm;
    EpochTime(pEpoch, &tm);
    SysSwitches sw;
    ReadSwitches(&sw);
    int listed = ListEntries(pEpoch, &sw);
    char line[LINE_MAX_LEN];
    line[0] = '>';
    line[1] = ' ';
    int n = 2 + EpochStamp(line + 2, &tm, 4, listed);
    n += LineEnd(line + n);
    Put(pOBSFileTmpBuf, line, n);
    char code[4];
    for (int i = 0; i < pEpoch->m_wSat; i++)
        if (SatCode(pEpoch->m_pbID[i], &sw, code))
            SatValuesV3(pObsFile, pOBSFileTmpBuf, pEpoch, i, code);
    ServerEpochKeep(&pObsFile->m_OldEpoch, pEpoch);
    *uRet = 1;
}

// ---- compacting ----

static void ServerEntryFrom(ServerEpoch *s, int k, const CRinexEpoch *e, int id)
{
    s->m_pbID[k] = (uint8_t)id;
    s->m_pbStatus1[k] = e->m_pbStatus1[id];
    s->m_pbStatus2[k] = e->m_pbStatus2[id];
    s->m_pbStatus5[k] = e->m_pbStatus5[id];
    s->m_pdR1[k] = e->m_pdR[id];
    s->m_pdR5[k] = e->m_pdR5[id];
    s->m_pdL1[k] = e->m_pdL1[id];
    s->m_pdL2[k] = e->m_pdL2[id];
    s->m_pdL5[k] = e->m_pdL5[id];
    s->m_pdSmooth[k] = 0;
    s->m_pwSlip[k] = 0;
    s->m_pdP1[k] = e->m_pdP1[id];
    s->m_pdP2[k] = e->m_pdP2[id];
    s->m_pbSN1[k] = e->m_pbSN1[id];
    s->m_pbSN2[k] = e->m_pbSN2[id];
    s->m_pbSN5[k] = e->m_pbSN5[id];
    s->m_pbSlip1[k] = e->m_pbSlip1[id];
    s->m_pbSlip2[k] = e->m_pbSlip2[id];
    s->m_pbSlip5[k] = e->m_pbSlip5[id];
    s->m_pwLock1[k] = e->m_pwLock1[id];
    s->m_pwLock2[k] = e->m_pwLock2[id];
    s->m_pwLock5[k] = e->m_pwLock5[id];
    s->pdDoppler1[k] = e->m_pdDopplor1[id];
    s->pdDoppler2[k] = e->m_pdDopplor2[id];
    s->pdDoppler5[k] = e->m_pdDopplor5[id];
}

// Every entry is written whole, so only the scalars start at zero.
static int CompactEpoch(ServerEpoch *s, const CRinexEpoch *e)
{
    s->dwSize = 0;
    s->m_dwType = 0;
    int k = 0;
    for (int i = 0; i < e->m_nSat && i < RINEX_ID_LIST && k < RINEX_EPOCH_SLOTS; i++) {
        int id = e->m_pbID[i];
        if (id != 0 && id < RINEX_SAT_IDS && e->m_pdR[id] != 0)
            ServerEntryFrom(s, k++, e, id);
    }
    s->m_wWeek = (int16_t)e->m_wWeek;
    s->m_t = e->m_t;
    s->m_wSat = (int16_t)k;
    s->m_wSite = 0;
    s->m_wMsgID = 0;
    s->m_dwRinexFormatForExport = (uint32_t)e->m_iType;
    return k;
}

int bWriteOneEpochOfObsV2(CObsFile *pObsFile, RinexTmpBuf *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch)
{
    ServerEpoch s;
    short ret = 0;
    if (CompactEpoch(&s, pCRinexEpoch) > 0)
        WriteBufferInRinexFormatV2(pObsFile, pOBSFileTmpBuf, &s, NULL, 0, &ret);
    return 1;
}

int bWriteOneEpochOfObsV3(CObsFile *pObsFile, RinexTmpBuf *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch)
{
    ServerEpoch s;
    short ret = 0;
    if (CompactEpoch(&s, pCRinexEpoch) > 0 && pCRinexEpoch->m_iType != 0)
        WriteBufferInRinexFormatV3(pObsFile, pOBSFileTmpBuf, &s, NULL, 0, &ret);
    return 1;
}
