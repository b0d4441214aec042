// Galileo navigation records: the board's decoded ephemeris (log 1122)
// written as RINEX 3.02 or 2.10 navigation records.
#include <string.h>

#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

#define GAL_HALF_WEEK 302400
#define GAL_TTR_UNKNOWN 999900000.0
// Data-sources bits: I/NAV E1-B and E5b-I with the E5b,E1 clock; F/NAV
// E5a-I with the E5a,E1 clock.
#define GAL_SOURCES_INAV ((1 << 0) | (1 << 2) | (1 << 9))
#define GAL_SOURCES_FNAV ((1 << 1) | (1 << 8))

int DecodeNovatelGalileoEphemeris(unsigned char *frame, unsigned short len, GalileoEphemeris *eph, unsigned short *done)
{
    *done = 0;
    if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12)
        return 0;
    if (LeGetU16(frame + 4) != RINEX_GAL_EPH_LOG)
        return 0;
    uint32_t h = frame[3];
    // A cut log would leave the clock and group delays at zero.
    if (LeGetU16(frame + 8) < sizeof(*eph) || h + sizeof(*eph) + 4 > len)
        return 0;
    memcpy(eph, frame + h, sizeof(*eph));
    *done = 1;
    return 1;
}

double GetSisaMeter(unsigned char sisa)
{
    if (sisa <= 49)
        return 0.01 * sisa;
    if (sisa <= 74)
        return 0.5 + 0.02 * (sisa - 50);
    if (sisa <= 99)
        return 1.0 + 0.04 * (sisa - 75);
    if (sisa <= 125)
        return 2.0 + 0.16 * (sisa - 100);
    return -1.0; // no accuracy available
}

int GalEphemerisWeek(int frame_week, double frame_seconds, uint32_t toe)
{
    double d = (double)toe - frame_seconds;
    if (d > GAL_HALF_WEEK)
        return frame_week - 1;
    if (d < -GAL_HALF_WEEK)
        return frame_week + 1;
    return frame_week;
}

// One clock per record: a reader picks the record by its source bits, so
// a log with both messages is written with the I/NAV clock and I/NAV bits.
int GalDataSources(const GalileoEphemeris *eph, double af[3])
{
    if (eph->INAVReceived == 1) {
        af[0] = eph->INAVAf0;
        af[1] = eph->INAVAf1;
        af[2] = eph->INAVAf2;
        return GAL_SOURCES_INAV;
    }
    af[0] = eph->FNAVAf0;
    af[1] = eph->FNAVAf1;
    af[2] = eph->FNAVAf2;
    return eph->FNAVReceived == 1 ? GAL_SOURCES_FNAV : 0;
}

static int GalHealth(const GalileoEphemeris *eph)
{
    int health = 0;
    if (eph->INAVReceived == 1) {
        health |= (eph->E1BDVS == 1) << 0;
        health |= (eph->E1BHealth & 3) << 1;
        health |= (eph->E5bDVS == 1) << 6;
        health |= (eph->E5bHealth & 3) << 7;
    }
    if (eph->FNAVReceived == 1) {
        health |= (eph->E5aDVS == 1) << 3;
        health |= (eph->E5aHealth & 3) << 4;
    }
    return health;
}

static void OutGalHeader(RinexTmpBuf *buf, const char *version, int v3)
{
    char line[RINEX_NAV_LINE_LEN];
    RinexNavTypeLine(line, sizeof(line), version, v3 ? "N: GNSS NAV DATA    E: GALILEO" : "E: GALILEO NAV DATA", "\n");
    StorageEphemeris2FileBuffer(buf, line, (uint32_t)strlen(line));
    char date[32];
    RinexNavDate(date, sizeof(date));
    snprintf(line, sizeof(line), "VRN                 Verin Group         %-20.20sPGM / RUN BY / DATE \n", date);
    StorageEphemeris2FileBuffer(buf, line, (uint32_t)strlen(line));
    RinexNavLeapLine(buf, "\n");
    RinexNavEndLine(buf, "\n");
}

void OutRenixGalEphemeris(RecordConfig *rec, GalileoEphemeris *eph)
{
    RinexTmpBuf *buf = &rec->gal.TmpBuf;
    int v3 = RinexNavRecordStart(rec, &rec->RinexFileHead.bGalfirst, buf, OutGalHeader);
    // The week goes with T0e, in the epoch and in the week column alike.
    int week = GalEphemerisWeek(rec->Orbit.m_iWeek, rec->Orbit.m_seconds, eph->T0e);
    HMS t;
    HMS_WEEK(week, eph->T0e, &t);
    double af[3];
    int sources = GalDataSources(eph, af);
    RinexNavClockLine(buf, v3, 'E', eph->SatID, &t, af[0], af[1], af[2]);
    RinexNavOrbitLine(buf, v3, eph->IODNav, eph->Crs, eph->DeltaN, eph->M0);
    RinexNavOrbitLine(buf, v3, eph->Cuc, eph->Ecc, eph->Cus, eph->RootA);
    RinexNavOrbitLine(buf, v3, eph->T0e, eph->Cic, eph->Omega0, eph->Cis);
    RinexNavOrbitLine(buf, v3, eph->I0, eph->Crc, eph->Omega, eph->OmegaDot);
    RinexNavOrbitLine(buf, v3, eph->IDot, sources, week, 0);
    RinexNavOrbitLine(buf, v3, GetSisaMeter(eph->SISA), GalHealth(eph), eph->E1E5aBGD, eph->E1E5bBGD);
    RinexNavOrbitLine(buf, v3, GAL_TTR_UNKNOWN, 0, 0, 0);
}
