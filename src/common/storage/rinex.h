// On-device RINEX conversion of the board's logs: the records the
// navigation and observation converters share and their entries.
#ifndef COMMON_STORAGE_RINEX_H
#define COMMON_STORAGE_RINEX_H

#include <stdint.h>

#define RINEX_MAX_MSG_LEN 8092 // largest message length a converter takes
#define RINEX_SECONDS_PER_WEEK 604800
#define RINEX_EPOCH_SLOTS 100 // satellites of one decoded epoch
#define RINEX_SAT_IDS 250     // per-satellite arrays, indexed by satellite ID
#define RINEX_ID_LIST 256     // satellite ID lists and channel records per frame

struct tag_RecordConfig_Parameter;
struct tag_Rinex_Tmp_Buffer;

// ---- navigation side ----

// Week bookkeeping of a recording.
typedef struct tag_COrbit {
    int32_t flag;
    int32_t nSat;
    int32_t m_iFirstWeek; // first GPS week seen since the recorder started, 0 none
    int32_t m_iWeek;      // latest GPS week set
    int32_t id[RINEX_SAT_IDS];
    double m_seconds; // seconds of week of the latest Galileo ephemeris frame
    int32_t m_gps_leap_seconds;
} COrbit;

// GPS - UTC leap seconds of the navigation headers; only the GLONASS decoder
// changes it.
extern int32_t m_gps_leap_seconds;

typedef struct tag_HMS {
    int32_t year, month, day, h, m;
    double s;
} HMS;

// One GPS or BeiDou ephemeris (angles in radians, times in seconds).
typedef struct tag_ServerEphemeris {
    uint16_t wSize;
    uint8_t blFlag;
    uint8_t bHealth;
    uint8_t ID;
    uint8_t bIonoValid;
    uint16_t uMsgID;
    int16_t m_wIdleTime;
    int16_t iodc;
    int16_t accuracy;
    uint16_t week;
    int32_t iode;
    int32_t tow;
    double toe, toc;
    double af2, af1, af0;
    double Ms0;
    double deltan;
    double es;
    double roota;
    double omega0;
    double i0;
    double ws;
    double omegaot;
    double itoet;
    double Cuc, Cus, Crc, Crs, Cic, Cis;
    double tgd;
    double tgd2;
    double alpha[4];
    double beita[4];
    uint8_t l2codes; // GPS: codes on L2 (subframe 1)
    uint8_t l2pflag; // GPS: L2 P data flag (subframe 1)
} ServerEphemeris;

void COrbit_Init(COrbit *orbit);
int bProcessEphemeris(unsigned char *frame, struct tag_RecordConfig_Parameter *rec);
void SetWeek(int week, COrbit *orbit);
void SetSeconds(double seconds, COrbit *orbit);
void AdjustWeek(int year, COrbit *orbit);
void HMS_WEEK(long week, double seconds, HMS *out);
void GetRinexVersion(struct tag_RecordConfig_Parameter *rec);
void stre2d(char *line);

// ---- observation side ----

// One epoch in written order, kept as the previous epoch for the slip test.
typedef struct tag_ServerEpoch {
    uint32_t dwSize;
    int16_t m_wSite, m_wMsgID;
    uint32_t m_dwRinexFormatForExport;
    double m_t;
    int16_t m_wWeek;
    int16_t m_wSat;
    uint32_t m_dwType;
    uint8_t m_pbID[RINEX_EPOCH_SLOTS];
    uint8_t m_pbStatus1[RINEX_EPOCH_SLOTS], m_pbStatus2[RINEX_EPOCH_SLOTS], m_pbStatus5[RINEX_EPOCH_SLOTS];
    double m_pdR1[RINEX_EPOCH_SLOTS], m_pdR5[RINEX_EPOCH_SLOTS];
    double m_pdL1[RINEX_EPOCH_SLOTS], m_pdL2[RINEX_EPOCH_SLOTS], m_pdL5[RINEX_EPOCH_SLOTS];
    double m_pdSmooth[RINEX_EPOCH_SLOTS];
    uint16_t m_pwSlip[RINEX_EPOCH_SLOTS];
    double m_pdP1[RINEX_EPOCH_SLOTS], m_pdP2[RINEX_EPOCH_SLOTS];
    uint8_t m_pbSN1[RINEX_EPOCH_SLOTS], m_pbSN2[RINEX_EPOCH_SLOTS], m_pbSN5[RINEX_EPOCH_SLOTS];
    uint8_t m_pbSlip1[RINEX_EPOCH_SLOTS], m_pbSlip2[RINEX_EPOCH_SLOTS], m_pbSlip5[RINEX_EPOCH_SLOTS];
    uint16_t m_pwLock1[RINEX_EPOCH_SLOTS], m_pwLock2[RINEX_EPOCH_SLOTS], m_pwLock5[RINEX_EPOCH_SLOTS];
    double pdDoppler1[RINEX_EPOCH_SLOTS], pdDoppler2[RINEX_EPOCH_SLOTS], pdDoppler5[RINEX_EPOCH_SLOTS];
} ServerEpoch;

// The observation store of a recording: one epoch by satellite ID, and what
// lives from one epoch to the next.
typedef struct tag_CObsFile {
    uint16_t m_wObsVersion;
    uint8_t m_pcID[RINEX_ID_LIST];
    uint8_t m_pbStatus1[RINEX_SAT_IDS], m_pbStatus2[RINEX_SAT_IDS], m_pbStatus5[RINEX_SAT_IDS];
    uint8_t m_pbSN1[RINEX_SAT_IDS], m_pbSN2[RINEX_SAT_IDS], m_pbSN5[RINEX_SAT_IDS];
    uint16_t m_pwLock1[RINEX_SAT_IDS], m_pwLock2[RINEX_SAT_IDS], m_pwLock5[RINEX_SAT_IDS];
    double m_pdL0_Start[RINEX_SAT_IDS], m_pdL2_Start[RINEX_SAT_IDS], m_pdL5_Start[RINEX_SAT_IDS];
    double m_pdL0[RINEX_SAT_IDS], m_pdL2[RINEX_SAT_IDS], m_pdL5[RINEX_SAT_IDS];
    double m_pdP0[RINEX_SAT_IDS], m_pdP2[RINEX_SAT_IDS], m_pdP5[RINEX_SAT_IDS];
    double m_pdR[RINEX_SAT_IDS], m_pdR5[RINEX_SAT_IDS];
    double m_pdAmbL1[RINEX_SAT_IDS], m_pdAmbL2[RINEX_SAT_IDS], m_pdAmbL5[RINEX_SAT_IDS];
    uint8_t m_pbSlip0[RINEX_SAT_IDS], m_pbSlip1[RINEX_SAT_IDS], m_pbSlip2[RINEX_SAT_IDS], m_pbSlip5[RINEX_SAT_IDS];
    double m_pdDoppler1[RINEX_SAT_IDS], m_pdDoppler2[RINEX_SAT_IDS], m_pdDoppler5[RINEX_SAT_IDS];
    double m_dOffset;
    uint8_t m_pbFlag[RINEX_SAT_IDS];
    int16_t m_piElevation[RINEX_SAT_IDS], m_piAzimuth[RINEX_SAT_IDS];
    double m_pdSignal[RINEX_SAT_IDS];
    int32_t m_iWeek;
    double m_dLastTime;
    uint16_t m_wLastWeek;
    ServerEpoch m_OldEpoch;
} CObsFile;

// The epoch as the writers take it, by satellite ID.
typedef struct tag_CRinexEpoch {
    double m_t;
    uint16_t m_wObsVersion;
    uint16_t m_wWeek;
    uint8_t m_pbID[RINEX_ID_LIST];
    uint8_t m_pbStatus1[RINEX_SAT_IDS], m_pbStatus2[RINEX_SAT_IDS], m_pbStatus5[RINEX_SAT_IDS];
    double m_pdR[RINEX_SAT_IDS], m_pdR5[RINEX_SAT_IDS];
    double m_pdL1[RINEX_SAT_IDS], m_pdL2[RINEX_SAT_IDS], m_pdL5[RINEX_SAT_IDS];
    double m_pdSmooth[RINEX_SAT_IDS];
    uint16_t m_pwSlip[RINEX_SAT_IDS];
    double m_pdP1[RINEX_SAT_IDS], m_pdP2[RINEX_SAT_IDS];
    uint8_t m_pbSN1[RINEX_SAT_IDS], m_pbSN2[RINEX_SAT_IDS], m_pbSN5[RINEX_SAT_IDS];
    uint8_t m_pbSlip1[RINEX_SAT_IDS], m_pbSlip2[RINEX_SAT_IDS], m_pbSlip5[RINEX_SAT_IDS];
    uint16_t m_pwLock1[RINEX_SAT_IDS], m_pwLock2[RINEX_SAT_IDS], m_pwLock5[RINEX_SAT_IDS];
    double m_pdDopplor1[RINEX_SAT_IDS], m_pdDopplor2[RINEX_SAT_IDS], m_pdDopplor5[RINEX_SAT_IDS];
    int32_t m_nSat;
    int32_t m_iType;
} CRinexEpoch;

void CObsFile_Init(CObsFile *obs);
int bProcessEpoch(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr);
void OutEpochHeaderV2(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr);
void OutEpochHeaderV3(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr);
void get_WGS84_pos(double B, double L, double H, double *targetX, double *targetY, double *targetZ);
int bWriteOneEpochOfObsV2(CObsFile *pObsFile, struct tag_Rinex_Tmp_Buffer *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch);
int bWriteOneEpochOfObsV3(CObsFile *pObsFile, struct tag_Rinex_Tmp_Buffer *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch);

// ---- the converter's entry ----

// Every frame the recorder passes in a RINEX session, under mut_AllBuf: 0
// when refused, else 1.
int Storage_bProcessTLBData(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr);

#endif
