// RINEX navigation files: the steps the navigation writers share and the
// entries of the GPS, Galileo and BeiDou records.
#ifndef COMMON_STORAGE_RINEXNAV_H
#define COMMON_STORAGE_RINEXNAV_H

#include <stddef.h>
#include <stdint.h>

#include "common/storage/rinex.h"

struct tag_RecordConfig_Parameter;
struct tag_Rinex_Tmp_Buffer;

#define RINEX_NAV_LINE_LEN 2048   // one formatted line
#define RINEX_HEADER_COLS 60      // header values, the label follows
#define RINEX_LEAP_SECONDS_START 18
#define RINEX_GPS_EPH_LOG 41      // raw GPS subframes 1 to 3
#define RINEX_GPS_EPH_BODY 102    // PRN, week, seconds, three subframes

// ---- shared by the navigation writers ----

// Takes a stream's header-pending flag under mut_RinexFilePara (clearing
// it), refreshes the version text and copies it into version: 1 when the
// header is to be written.
int RinexNavHeaderDue(struct tag_RecordConfig_Parameter *rec, int32_t *flag, char *version, size_t size);
// Writes a stream's header when it is due (header() gets the version text
// and whether it is RINEX 3); 1 when the records take the 3.02 layouts.
typedef void (*RinexNavHeaderFn)(struct tag_Rinex_Tmp_Buffer *buf, const char *version, int v3);
int RinexNavRecordStart(struct tag_RecordConfig_Parameter *rec, int32_t *flag, struct tag_Rinex_Tmp_Buffer *buf,
                        RinexNavHeaderFn header);
// The board's latest UTC date as "yyyymmdd hhmmss UTC".
void RinexNavDate(char *out, size_t size);
// The PGM / RUN BY / DATE line of the GPS, BeiDou and GLONASS files, values
// cut to their 20 columns.
void RinexNavPgmLine(char *out, size_t size, const char *company, const char *date);
// The RINEX VERSION / TYPE line: version text, values (cut or padded to
// 40 columns), label, line end.
void RinexNavTypeLine(char *out, size_t size, const char *version, const char *values, const char *eol);
// Appends the type line (values, the label follows at column 61), the
// program line and the LEAP SECONDS line when the count is above 0.
void RinexNavHeaderStart(struct tag_Rinex_Tmp_Buffer *buf, const char *type_values);
void RinexNavHeaderEnd(struct tag_Rinex_Tmp_Buffer *buf);
// A whole header without ionosphere lines: the type line of values, the
// program and LEAP SECONDS lines, END OF HEADER (CR LF line ends).
void RinexNavPlainHeader(struct tag_Rinex_Tmp_Buffer *buf, const char *version, const char *values);
// The LEAP SECONDS line (only when the count is above 0) and the END OF
// HEADER line with the given line end.
void RinexNavLeapLine(struct tag_Rinex_Tmp_Buffer *buf, const char *eol);
void RinexNavEndLine(struct tag_Rinex_Tmp_Buffer *buf, const char *eol);
// Formats one line, writes its exponents with D and appends it.
void RinexNavLine(struct tag_Rinex_Tmp_Buffer *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// 1 when a frame starts with the board's sync bytes AA 44 12.
int RinexNavSync(const unsigned char *frame);
// 1 when the version text is of RINEX 3.
int RinexNavIsV3(const char *version);
// Start of decoding an ephemeris log into eph (uMsgID, and ID when the log
// is the one wanted): *body is set only for log id with a body of at least
// size bytes whose PRN (u32 first) is 1 to prn_max. The decoder's result:
// 0 refused, 1 handled.
int RinexNavEphBody(unsigned char *frame, unsigned short len, uint16_t id, uint32_t size, uint32_t prn_max,
                    ServerEphemeris *eph, unsigned char **body);
// The first line of a record: system letter (3.02 only), number, epoch and
// three clock values, in the layout of the version.
void RinexNavClockLine(struct tag_Rinex_Tmp_Buffer *buf, int v3, char sys, unsigned long id, const HMS *t, double a,
                       double b, double c);
// One broadcast-orbit line of four values in the layout of the version.
void RinexNavOrbitLine(struct tag_Rinex_Tmp_Buffer *buf, int v3, double a, double b, double c, double d);

// ---- GPS ----

int DecodeNovatelGpsEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done);
void vConvertFromHex(ServerEphemeris *eph, unsigned char (*words)[3]);
void OutRinexGPSEphemeris(struct tag_RecordConfig_Parameter *rec, ServerEphemeris *eph);

// ---- Galileo ----

#define RINEX_GAL_EPH_LOG 1122 // decoded ephemeris, I/NAV and F/NAV terms

// Body of log 1122, byte for byte (little-endian).
#pragma pack(push, 1)
typedef struct tag_GalileoEphemeris {
    uint32_t SatID;
    int32_t FNAVReceived, INAVReceived;
    uint8_t E1BHealth, E5aHealth, E5bHealth;
    uint8_t E1BDVS, E5aDVS, E5bDVS;
    uint8_t SISA;
    uint8_t Reserved;
    uint32_t IODNav;
    uint32_t T0e;
    double RootA, DeltaN, M0, Ecc, Omega, Cuc, Cus, Crc, Crs, Cic, Cis, I0, IDot, Omega0, OmegaDot;
    uint32_t FNAVT0c;
    double FNAVAf0, FNAVAf1, FNAVAf2;
    uint32_t INAVT0c;
    double INAVAf0, INAVAf1, INAVAf2;
    double E1E5aBGD, E1E5bBGD;
} GalileoEphemeris;
#pragma pack(pop)
static_assert(sizeof(GalileoEphemeris) == 220, "log 1122 body");

int DecodeNovatelGalileoEphemeris(unsigned char *frame, unsigned short len, GalileoEphemeris *eph, unsigned short *done);
double GetSisaMeter(unsigned char sisa);
// The week of an ephemeris reference time seen in a frame of the given
// GPS week and seconds: the one within half a week of the frame.
int GalEphemerisWeek(int frame_week, double frame_seconds, uint32_t toe);
// The data-sources word of the record and the clock terms it goes with.
int GalDataSources(const GalileoEphemeris *eph, double af[3]);
void OutRenixGalEphemeris(struct tag_RecordConfig_Parameter *rec, GalileoEphemeris *eph);

// ---- BeiDou ----

#define RINEX_BD2_EPH_LOG 412     // raw B1I words
#define RINEX_BD2_EPH_BODY 412    // PRN, 8 bytes, 10 rows of 10 words

// The 100 words of a log as read, row by row.
typedef struct {
    uint32_t buff[10][10];
} BD2_ephemris_hex;
typedef struct {
    uint8_t prn;
    uint8_t health; // SatH1
    int32_t update_eph, eph_received;
    int32_t page_received[11];
    uint32_t weekno; // BeiDou week
    uint32_t toc;
    double toe;
    double sqrt_A, e, w, delta_n, M0, omega0, omega_dot, i0, IDOT;
    double a0, a1, a2;
    double tgd1, tgd2;
    double Cuc, Cus, Crc, Crs, Cic, Cis;
} stru_BD2_eph_para;
typedef struct {
    uint32_t valid;
    double alpha0, alpha1, alpha2, alpha3;
    double beta0, beta1, beta2, beta3;
} Compass_ion;

// 1 for the GEO satellites, which send the D2 message.
int Bd2IsGeo(int prn);
int DecodeCompassEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done);
int bDecodeCompassMsg412(ServerEphemeris *eph, char prn, unsigned char *words);
int decode_IGSO_MEO_eph(ServerEphemeris *eph, BD2_ephemris_hex buf, char prn);
int decode_GEO_eph(ServerEphemeris *eph, BD2_ephemris_hex buf, char prn);
// Copies the decoded ephemeris, or leaves eph alone (blFlag 0) when a
// healthy satellite shows no real orbit.
void save_eph(ServerEphemeris *eph, stru_BD2_eph_para para, Compass_ion iono, BD2_ephemris_hex buf, char prn);
void OutRinexBd2Ephemeris(struct tag_RecordConfig_Parameter *rec, ServerEphemeris *eph);

// ---- GLONASS ----

#define RINEX_GLO_RAW_EPH_LOG 792 // immediate strings 1 to 4 of one satellite
#define RINEX_GLO_EPH_LOG 723     // the board's decoded ephemeris: no record

typedef struct tag_VessGloEphemeris {
    uint32_t dwSize;
    uint16_t uMsgID;
    uint16_t uSloto;
    uint16_t uSlipSecond;
    int16_t iFreqNumber;
    uint8_t bSatType;
    uint16_t uRefWeek;
    double dRefTime;
    uint32_t dwTimeOffset;
    uint16_t uNt;
    uint32_t dwIssue;
    uint32_t dwHealth;
    double x, y, z;
    double vx, vy, vz;
    double ax, ay, az;
    double tau, delta_tau, gamma;
    uint32_t dwTk, dwP, dwFt, dwAge, dwFlags;
} ServerGloEphemeris;

int DecodeNovatelGlonassEphemeris(unsigned char *frame, unsigned short len, ServerGloEphemeris *eph, unsigned short *done);
void OutRinexGlonassEphemeris(struct tag_RecordConfig_Parameter *rec, ServerGloEphemeris *eph);
// The message frame time tk (UTC seconds of day) as seconds of the UTC week
// of the reference time ref (UTC seconds of week), on the day nearest to it.
double RinexGloFrameTimeOfWeek(double ref, uint32_t tk);

// Back to the state at process start (tests).
void RinexNavReset(void);

#endif
