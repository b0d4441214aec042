// Observation side of the RINEX converter: the decoded range log, the
// writable epoch and the pieces the epoch writers share.
#ifndef COMMON_STORAGE_RINEXOBS_H
#define COMMON_STORAGE_RINEXOBS_H

#include <stdint.h>

#include "common/storage/rinex.h"

#define RINEX_OBS_VERSION 5500
#define RINEX_ADR_ROLL 8388608.0 // 2^23 cycles
#define RINEX_CHANNEL_LEN 24     // one record of the compressed range log

// One decoded range log, by slot; slots 0 to n - 1 are in use.
typedef struct tag_VessEpoch {
    uint16_t wVersion;
    uint16_t wFreq;
    uint8_t bGPRS, bBluetooth, bBattery, bGPSStatus, bCompassStatus;
    uint16_t wMsgID;
    uint32_t dwCompassCheck;
    double dGPSOffset, dCompassOffset, dGlonassOffset, dGalileoOffset, dRovOffset;
    uint32_t dwStation;
    int32_t m_iType, m_nIndex, iPort;
    int32_t n;
    int32_t wWeek;
    double t;
    double dTimeOffset, dVTEC;
    float fPdop;
    double x, y, z, xBase, yBase, zBase, rms, ratio;
    int32_t iSolveType;
    uint8_t pbMode1[RINEX_EPOCH_SLOTS], pbMode2[RINEX_EPOCH_SLOTS], pbMode5[RINEX_EPOCH_SLOTS];
    uint8_t pbID[RINEX_EPOCH_SLOTS];
    double pdR1[RINEX_EPOCH_SLOTS], pdP2[RINEX_EPOCH_SLOTS], pdR5[RINEX_EPOCH_SLOTS];
    double pdL1[RINEX_EPOCH_SLOTS], pdL2[RINEX_EPOCH_SLOTS], pdL5[RINEX_EPOCH_SLOTS];
    double pdD1[RINEX_EPOCH_SLOTS], pdD2[RINEX_EPOCH_SLOTS], pdD5[RINEX_EPOCH_SLOTS];
    uint8_t pbSN1[RINEX_EPOCH_SLOTS], pbSN2[RINEX_EPOCH_SLOTS], pbSN5[RINEX_EPOCH_SLOTS];
    uint32_t pdwSlip1[RINEX_EPOCH_SLOTS], pdwSlip2[RINEX_EPOCH_SLOTS], pdwSlip5[RINEX_EPOCH_SLOTS];
    double pdDoppler1[RINEX_EPOCH_SLOTS], pdDoppler2[RINEX_EPOCH_SLOTS], pdDoppler5[RINEX_EPOCH_SLOTS];
    int16_t pwAzimuth[RINEX_EPOCH_SLOTS];
    uint8_t pbElevation[RINEX_EPOCH_SLOTS];
} VessEpoch;

// ---- range decoding and epoch assembly ----

int DecodeNovatelRange(unsigned char *buffer, unsigned short uLength, VessEpoch *pEpoch, short *puRet);
int bFindObsIndex(VessEpoch *pEpoch, int id, unsigned long lStatus, int *iIndex, int *iType);
void CEpoch_Init(VessEpoch *pEpoch);
void ClearObservation(CObsFile *pObsFile);
void InitObsData(CObsFile *pObsFile);
int ObsFile_bCheckObsData(double t, CObsFile *pObsFile);
void CRinexEpoch_Clear(CRinexEpoch *pCRinexEpoch);
void WriteOneEpoch(CRinexEpoch *pEpoch, double t, CObsFile *pObsFile);
void OutEpoch(double t, struct tag_RecordConfig_Parameter *pRecUsr);
double dGetTime(CRinexEpoch *pCRinexEpoch);
uint16_t wGetWeek(CRinexEpoch *pCRinexEpoch);
void Epoch_SetWeek(unsigned short w, CRinexEpoch *pCRinexEpoch);
int iGetFirstWeek(COrbit *pOrbit);
uint16_t CRinexEpoch_wGetWeek(unsigned short iFirstWeek, double t, CRinexEpoch *pCRinexEpoch);
double Epoch_dInt(double d);
double ObsFile_dInt(double d);
// Carrier wavelength (m) of a satellite ID and band (0, 1, 2); 0 when the
// satellite has no such band.
double ObsWavelength(int id, int band);

// ---- epoch writers ----

void WriteBufferInRinexFormatV2(CObsFile *pObsFile, struct tag_Rinex_Tmp_Buffer *pOBSFileTmpBuf, ServerEpoch *pEpoch,
                                unsigned char *buffer, short uMaxLength, short *uRet);
void WriteBufferInRinexFormatV3(CObsFile *pObsFile, struct tag_Rinex_Tmp_Buffer *pOBSFileTmpBuf, ServerEpoch *pEpoch,
                                unsigned char *buffer, short uMaxLength, short *uRet);
char cCheckCycleSlip(int i, int iFreq, ServerEpoch *pOldEpoch, ServerEpoch *pNewEpoch);
char cSingleStrength(unsigned char bSN);
void ClearServerEpoch(ServerEpoch *pEpoch);
void PrintStringInRinexFormat_LD(char *line, double d);
void PrintStringInRinexFormat_LDLS(char *line, double d, char lock, char s);

// ---- header ----

// Fits a header value to its field: at most width characters, padded with
// blanks on the right (left-aligned) into out (width + 1 bytes).
void RinexHeaderField(char *out, int width, const char *value);

#endif
