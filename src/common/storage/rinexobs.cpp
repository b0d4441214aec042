// Range decoding and epoch assembly: the board's compressed range log
// (log 140) into one observation epoch, checked, settled in its GPS week and
// handed to the header and epoch writers of the session's RINEX version.
#include "common/storage/rinexobs.h"

#include <math.h>
#include <string.h>

#include "common/devdebug/devdebug.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

#define RANGE_LOG_ID 140
#define FRAME_MIN_HEADER 28
#define LIGHT_SPEED 299792458.0

enum { SYS_GPS = 0, SYS_GLO = 1, SYS_GAL = 3, SYS_BDS = 4 };

// GLONASS frequency numbers by slot 1 to 24.
static const int kGloK[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};

// Satellite ID of a channel's system and PRN, 0 when not converted.
static int ObsSatId(int sys, int prn)
{
    if (sys == SYS_GPS && prn >= 1 && prn <= 37)
        return prn;
    if (sys == SYS_GLO && prn >= 38 && prn <= 63)
        return prn;
    if (sys == SYS_GAL && prn >= 1 && prn <= 36)
        return prn + 70;
    if (sys == SYS_BDS && prn >= 140 && prn <= 203)
        return prn;
    return 0;
}

// Band (0, 1, 2) of a system's signal type, -1 when not kept.
static int ObsBand(int sys, int signal)
{
    switch (sys) {
    case SYS_GPS:
        return signal == 0 ? 0 : (signal == 5 || signal == 9 || signal == 17) ? 1 : signal == 2 ? 2 : -1;
    case SYS_GLO:
        return signal == 0 ? 0 : (signal == 1 || signal == 5) ? 1 : -1;
    case SYS_GAL:
        return (signal == 1 || signal == 2) ? 0 : signal == 17 ? 1 : signal == 12 ? 2 : -1;
    case SYS_BDS:
        return signal == 0 ? 0 : signal == 17 ? 1 : signal == 2 ? 2 : -1;
    default:
        return -1;
    }
}

// IDs past the table's ranges (GPS 33-37, GLONASS 62-63, BeiDou 140) take
// their system's frequencies; GLONASS slots without a number take k = 0.
double ObsWavelength(int id, int band)
{
    static const double gps[3] = {1575.42e6, 1227.60e6, 1176.45e6};
    static const double gal[3] = {1575.42e6, 1207.14e6, 1176.45e6};
    static const double bds[3] = {1561.098e6, 1207.14e6, 1268.52e6};
    if (band < 0 || band > 2)
        return 0;
    double f = 0;
    if (id >= 1 && id <= 37) {
        f = gps[band];
    } else if (id >= 38 && id <= 63) {
        int k = id - 38 < 24 ? kGloK[id - 38] : 0;
        f = band == 0 ? 1602e6 + k * 0.5625e6 : band == 1 ? 1246e6 + k * 0.4375e6 : 0;
    } else if (id >= 71 && id <= 106) {
        f = gal[band];
    } else if (id >= 140 && id <= 203) {
        f = bds[band];
    }
    return f > 0 ? LIGHT_SPEED / f : 0;
}

double Epoch_dInt(double d)
{
    return d > 0 ? (double)(int32_t)(d + 0.5) : (double)(int32_t)(d - 0.5);
}

double ObsFile_dInt(double d)
{
    return Epoch_dInt(d);
}

// Only n and the scalars: a slot is cleared when it is claimed, so an
// epoch touches no more than the slots it fills.
void CEpoch_Init(VessEpoch *pEpoch)
{
    pEpoch->n = 0;
    pEpoch->t = 0;
    pEpoch->dTimeOffset = 0;
    pEpoch->dVTEC = 0;
    pEpoch->fPdop = 0;
    pEpoch->wVersion = 0;
}

static void SlotClear(VessEpoch *e, int i)
{
    e->pbID[i] = 0;
    e->pdR1[i] = e->pdP2[i] = e->pdR5[i] = 0;
    e->pdL1[i] = e->pdL2[i] = e->pdL5[i] = 0;
    e->pbSN1[i] = e->pbSN2[i] = e->pbSN5[i] = 0;
    e->pdwSlip1[i] = e->pdwSlip2[i] = e->pdwSlip5[i] = 0;
    e->pdDoppler1[i] = e->pdDoppler2[i] = e->pdDoppler5[i] = 0;
}

int bFindObsIndex(VessEpoch *pEpoch, int id, unsigned long lStatus, int *iIndex, int *iType)
{
    int slot = -1;
    int fresh = 0;
    for (int i = 0; i < pEpoch->n; i++) {
        if (pEpoch->pbID[i] == id) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (pEpoch->n >= RINEX_EPOCH_SLOTS)
            return 0;
        slot = pEpoch->n;
        SlotClear(pEpoch, slot);
        pEpoch->pbID[slot] = (uint8_t)id;
        fresh = 1;
    }
    int sys = (int)((lStatus >> 16) & 7);
    int state = (int)(lStatus & 0x1F);
    int band = ObsBand(sys, (int)((lStatus >> 21) & 0x1F));
    if ((state != 4 && state != 11) || band < 0) {
        if (fresh)
            pEpoch->pbID[slot] = 0;
        return 0;
    }
    if (fresh)
        pEpoch->n++;
    *iIndex = slot;
    *iType = band;
    return 1;
}

static void SlotStore(VessEpoch *e, int i, int band, double psr, double phase, uint8_t sn, uint32_t lock, double dop)
{
    double *r[3] = {e->pdR1, e->pdP2, e->pdR5};
    double *l[3] = {e->pdL1, e->pdL2, e->pdL5};
    uint8_t *s[3] = {e->pbSN1, e->pbSN2, e->pbSN5};
    uint32_t *k[3] = {e->pdwSlip1, e->pdwSlip2, e->pdwSlip5};
    double *d[3] = {e->pdDoppler1, e->pdDoppler2, e->pdDoppler5};
    r[band][i] = psr;
    l[band][i] = phase;
    s[band][i] = sn;
    k[band][i] = lock;
    d[band][i] = dop;
}

// One 24-byte channel record into its slot; 0 when skipped.
static int DecodeChannel(VessEpoch *e, const uint8_t *p)
{
    uint32_t status = LeGetU32(p);
    int sys = (int)((status >> 16) & 7);
    int id = ObsSatId(sys, p[17]);
    if (id == 0)
        return 0;
    uint32_t raw_dop = LeGetU32(p + 4) & 0x0FFFFFFF;
    int32_t dop = (raw_dop & 0x08000000) ? (int32_t)(raw_dop | 0xF0000000) : (int32_t)raw_dop;
    uint64_t raw_psr = (uint64_t)(LeGetU32(p + 7) >> 4) | ((uint64_t)p[11] << 28);
    double psr = (double)raw_psr / 128.0;
    double adr = (double)LeGetU32(p + 12) / 256.0;
    uint32_t lock = (LeGetU32(p + 18) & 0x1FFFFF) >> 5;
    uint8_t sn = (uint8_t)(((LeGetU16(p + 20) >> 5) & 0x1F) + 20);
    int slot = 0, band = 0;
    if (!bFindObsIndex(e, id, status, &slot, &band))
        return 0;
    double lambda = ObsWavelength(id, band);
    if (lambda > 0) {
        double rolls = ObsFile_dInt((psr / lambda + adr) / RINEX_ADR_ROLL);
        adr -= rolls * RINEX_ADR_ROLL;
    }
    SlotStore(e, slot, band, psr, -adr, sn, lock, dop / 256.0);
    return 1;
}

int DecodeNovatelRange(unsigned char *buffer, unsigned short, VessEpoch *pEpoch, short *)
{
    CEpoch_Init(pEpoch);
    int hlen = buffer[3];
    uint16_t msg_len = LeGetU16(buffer + 8);
    pEpoch->wMsgID = LeGetU16(buffer + 4);
    pEpoch->wWeek = LeGetU16(buffer + 14);
    pEpoch->t = LeGetU32(buffer + 16) / 1000.0;
    if (hlen < FRAME_MIN_HEADER || msg_len < 4)
        return 0;
    int32_t count = (int32_t)LeGetU32(buffer + hlen);
    // Every record must lie inside the message itself.
    if (count < 0 || count > RINEX_ID_LIST || 4 + RINEX_CHANNEL_LEN * count > msg_len)
        return 0;
    if (pEpoch->t < 0 || pEpoch->t > RINEX_SECONDS_PER_WEEK)
        return 0;
    const uint8_t *p = buffer + hlen + 4;
    for (int i = 0; i < count; i++, p += RINEX_CHANNEL_LEN)
        DecodeChannel(pEpoch, p);
    pEpoch->wVersion = RINEX_OBS_VERSION;
    return 1;
}

// Zeroes the per-ID values of one satellite.
static void ObsIdClear(CObsFile *o, int id)
{
    o->m_pbStatus1[id] = o->m_pbStatus2[id] = o->m_pbStatus5[id] = 0;
    o->m_pbSN1[id] = o->m_pbSN2[id] = o->m_pbSN5[id] = 0;
    o->m_pwLock1[id] = o->m_pwLock2[id] = o->m_pwLock5[id] = 0;
    o->m_pdL0[id] = o->m_pdL2[id] = o->m_pdL5[id] = 0;
    o->m_pdP0[id] = o->m_pdP2[id] = o->m_pdP5[id] = 0;
    o->m_pdR[id] = o->m_pdR5[id] = 0;
    o->m_pbSlip0[id] = o->m_pbSlip1[id] = o->m_pbSlip2[id] = o->m_pbSlip5[id] = 0;
    o->m_pdDoppler1[id] = o->m_pdDoppler2[id] = o->m_pdDoppler5[id] = 0;
}

// Only the satellites of the last epoch hold values (a satellite that leaves
// the list is cleared as it leaves), so only they are cleared.
void ClearObservation(CObsFile *pObsFile)
{
    for (int i = 0; i < RINEX_ID_LIST; i++) {
        int id = pObsFile->m_pcID[i];
        if (id == 0)
            continue;
        if (id < RINEX_SAT_IDS)
            ObsIdClear(pObsFile, id);
        pObsFile->m_pcID[i] = 0;
    }
    pObsFile->m_wObsVersion = 0;
}

// The auxiliary arrays are never written, so they stay as the recorder's
// initialisation left them.
void InitObsData(CObsFile *pObsFile)
{
    ClearObservation(pObsFile);
    pObsFile->m_dOffset = 0;
}

static int RangeOk(double v)
{
    return v >= 1.0e7 && v <= 5.0e9;
}

int ObsFile_bCheckObsData(double t, CObsFile *pObsFile)
{
    if (fabs(t - trunc(t * 1000 + 0.1) / 1000) > 0.000005)
        return 0;
    for (int i = 0; i < RINEX_ID_LIST; i++) {
        int id = pObsFile->m_pcID[i];
        if (id == 0 || id >= RINEX_SAT_IDS)
            continue;
        CObsFile *o = pObsFile;
        if (!RangeOk(o->m_pdR[id])) {
            ObsIdClear(o, id); // it leaves the epoch with all its values
            o->m_pcID[i] = 0;
            continue;
        }
        double *phase[3] = {o->m_pdL0, o->m_pdL2, o->m_pdL5};
        for (double *l : phase)
            if (fabs(l[id]) > 1.0e9)
                l[id] = 0;
        double *range[3] = {o->m_pdP0, o->m_pdP2, o->m_pdR5};
        for (double *r : range)
            if (!RangeOk(r[id]))
                r[id] = 0;
    }
    return 1;
}

// The per-ID arrays are written for every listed ID and read for listed IDs
// only, so the list and the scalars are all there is to clear.
void CRinexEpoch_Clear(CRinexEpoch *pCRinexEpoch)
{
    memset(pCRinexEpoch->m_pbID, 0, sizeof(pCRinexEpoch->m_pbID));
    pCRinexEpoch->m_t = 0;
    pCRinexEpoch->m_wObsVersion = 0;
    pCRinexEpoch->m_wWeek = 0;
    pCRinexEpoch->m_nSat = 0;
    pCRinexEpoch->m_iType = 0;
}

static void RinexIdCopy(CRinexEpoch *e, const CObsFile *o, int id)
{
    e->m_pbStatus1[id] = o->m_pbStatus1[id];
    e->m_pbStatus2[id] = o->m_pbStatus2[id];
    e->m_pbStatus5[id] = o->m_pbStatus5[id];
    e->m_pdR[id] = o->m_pdR[id];
    e->m_pdP1[id] = o->m_pdP0[id];
    e->m_pdP2[id] = o->m_pdP2[id];
    e->m_pdL1[id] = o->m_pdL0[id];
    e->m_pdL2[id] = o->m_pdL2[id];
    e->m_pdR5[id] = o->m_pdR5[id];
    e->m_pdL5[id] = o->m_pdL5[id];
    e->m_pbSN1[id] = o->m_pbSN1[id];
    e->m_pbSN2[id] = o->m_pbSN2[id];
    e->m_pbSN5[id] = o->m_pbSN5[id];
    e->m_pbSlip1[id] = o->m_pbSlip1[id];
    e->m_pbSlip2[id] = o->m_pbSlip2[id];
    e->m_pbSlip5[id] = o->m_pbSlip5[id];
    e->m_pwLock1[id] = o->m_pwLock1[id];
    e->m_pwLock2[id] = o->m_pwLock2[id];
    e->m_pwLock5[id] = o->m_pwLock5[id];
    e->m_pdDopplor1[id] = o->m_pdDoppler1[id];
    e->m_pdDopplor2[id] = o->m_pdDoppler2[id];
    e->m_pdDopplor5[id] = o->m_pdDoppler5[id];
}

void WriteOneEpoch(CRinexEpoch *pEpoch, double t, CObsFile *pObsFile)
{
    pEpoch->m_t = t;
    pEpoch->m_wObsVersion = pObsFile->m_wObsVersion;
    pEpoch->m_wWeek = (uint16_t)pObsFile->m_iWeek;
    int count = 0;
    for (int i = 0; i < RINEX_ID_LIST; i++) {
        int id = pObsFile->m_pcID[i];
        if (id == 0)
            continue;
        pEpoch->m_pbID[count++] = (uint8_t)id;
        if (id < RINEX_SAT_IDS) {
            RinexIdCopy(pEpoch, pObsFile, id);
            pEpoch->m_iType = -1;
        }
    }
    pEpoch->m_nSat = count <= 99 ? count : 0;
}

double dGetTime(CRinexEpoch *pCRinexEpoch)
{
    return pCRinexEpoch->m_t;
}

uint16_t wGetWeek(CRinexEpoch *pCRinexEpoch)
{
    return pCRinexEpoch->m_wWeek;
}

void Epoch_SetWeek(unsigned short w, CRinexEpoch *pCRinexEpoch)
{
    pCRinexEpoch->m_wWeek = w;
}

int iGetFirstWeek(COrbit *pOrbit)
{
    return pOrbit->m_iFirstWeek;
}

uint16_t CRinexEpoch_wGetWeek(unsigned short iFirstWeek, double t, CRinexEpoch *pCRinexEpoch)
{
    uint16_t week = wGetWeek(pCRinexEpoch);
    if (week == iFirstWeek + 1 && t > 518400)
        week--;
    return week;
}

// The epoch's week against the previous epoch's: a time of week that wrapped
// inside one week label means the next week, and the end of a week that the
// board already labels with the next one stays in its week.
static uint16_t SettleWeek(uint16_t week, double t, const CObsFile *o)
{
    if (o->m_dLastTime - t > 302400 && week == o->m_wLastWeek)
        return (uint16_t)(week + 1);
    if (week == o->m_wLastWeek + 1 && fabs(t - RINEX_SECONDS_PER_WEEK) < 0.02)
        return (uint16_t)(week - 1);
    return week;
}

// Header pending and an epoch with satellites: the header goes first.
static void ObsHeaderIfPending(CRinexEpoch *e, HMS *first, RecordConfig *rec)
{
    RinexFilePara *h = &rec->RinexFileHead;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    int write = h->bObsfirst != 0 && e->m_iType != 0 && e->m_nSat >= 1;
    int version = h->iVersion;
    if (write)
        h->bObsfirst = 0;
    pthread_mutex_unlock(&h->mut_RinexFilePara);
    if (!write)
        return;
    if (version == 0)
        OutEpochHeaderV2(first, rec);
    else if (version == 1)
        OutEpochHeaderV3(first, rec);
}

void OutEpoch(double t, RecordConfig *pRecUsr)
{
    CObsFile *o = &pRecUsr->ObsFile;
    int first_week = iGetFirstWeek(&pRecUsr->Orbit);
    CRinexEpoch epoch;
    CRinexEpoch_Clear(&epoch);
    WriteOneEpoch(&epoch, t, o);
    // Time of week 0 is the first epoch of a week, not a missing time: a
    // board without time has week 0 or no fine time status.
    double T = dGetTime(&epoch);
    uint16_t week = CRinexEpoch_wGetWeek((unsigned short)first_week, T, &epoch);
    if (week == 0 || week == 1024)
        return;
    week = SettleWeek(week, T, o);
    HMS first;
    HMS_WEEK(week, T, &first);
    o->m_wLastWeek = week;
    o->m_dLastTime = T;
    if (wGetWeek(&epoch) != week)
        Epoch_SetWeek(week, &epoch);
    ObsHeaderIfPending(&epoch, &first, pRecUsr);
    RinexFilePara *h = &pRecUsr->RinexFileHead;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    int version = h->iVersion;
    pthread_mutex_unlock(&h->mut_RinexFilePara);
    if (version == 0)
        bWriteOneEpochOfObsV2(o, &pRecUsr->obs.TmpBuf, &epoch);
    else if (version == 1)
        bWriteOneEpochOfObsV3(o, &pRecUsr->obs.TmpBuf, &epoch);
}

// Copies one decoded slot into the store at its satellite ID.
static void ObsSlotStore(CObsFile *o, const VessEpoch *e, int i)
{
    int id = e->pbID[i];
    o->m_wObsVersion = RINEX_OBS_VERSION;
    o->m_pcID[i] = (uint8_t)id;
    o->m_pdR[id] = e->pdR1[i];
    o->m_pdP2[id] = e->pdP2[i];
    o->m_pdR5[id] = e->pdR5[i];
    o->m_pdL0[id] = e->pdL1[i];
    o->m_pdL2[id] = e->pdL2[i];
    o->m_pdL5[id] = e->pdL5[i];
    o->m_pbSN1[id] = e->pbSN1[i];
    o->m_pbSN2[id] = e->pbSN2[i];
    o->m_pbSN5[id] = e->pbSN5[i];
    o->m_pwLock1[id] = (uint16_t)e->pdwSlip1[i];
    o->m_pwLock2[id] = (uint16_t)e->pdwSlip2[i];
    o->m_pwLock5[id] = (uint16_t)e->pdwSlip5[i];
    o->m_pdDoppler1[id] = e->pdDoppler1[i];
    o->m_pdDoppler2[id] = e->pdDoppler2[i];
    o->m_pdDoppler5[id] = e->pdDoppler5[i];
}

int bProcessEpoch(unsigned char *buff, RecordConfig *pRecUsr)
{
    CObsFile *o = &pRecUsr->ObsFile;
    InitObsData(o);
    if (buff == NULL || buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return 0;
    uint16_t msg_len = LeGetU16(buff + 8);
    uint8_t time_status = buff[13];
    if (msg_len > RINEX_MAX_MSG_LEN || (time_status != 160 && time_status != 170 && time_status != 180))
        return 0;
    if (LeGetU16(buff + 4) != RANGE_LOG_ID)
        return 1;
    VessEpoch e;
    short ret = 0;
    DecodeNovatelRange(buff, (unsigned short)(buff[3] + msg_len + 4), &e, &ret);
    o->m_iWeek = e.wWeek;
    for (int i = 0; i < e.n; i++)
        ObsSlotStore(o, &e, i);
    if (e.t >= 0 && e.t < RINEX_SECONDS_PER_WEEK && ObsFile_bCheckObsData(e.t, o))
        OutEpoch(e.t, pRecUsr);
    return 1;
}
