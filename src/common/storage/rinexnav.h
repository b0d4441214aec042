// RINEX navigation files: the steps the navigation writers share and the
// entries of the GPS records.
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
// The board's latest UTC date as "yyyymmdd hhmmss UTC".
void RinexNavDate(char *out, size_t size);
// The PGM / RUN BY / DATE line of the GPS, BeiDou and GLONASS files, values
// cut to their 20 columns.
void RinexNavPgmLine(char *out, size_t size, const char *company, const char *date);
// Appends the type line (values, the label follows at column 61), the
// program line and the LEAP SECONDS line when the count is above 0.
void RinexNavHeaderStart(struct tag_Rinex_Tmp_Buffer *buf, const char *type_values);
void RinexNavHeaderEnd(struct tag_Rinex_Tmp_Buffer *buf);
// The whole header of a file without ionosphere lines: the version text in
// columns 1 to 20, then type (the rest of the type line).
void RinexNavHeader(struct tag_Rinex_Tmp_Buffer *buf, const char *version, const char *type);
// Formats one line, writes its exponents with D and appends it.
void RinexNavLine(struct tag_Rinex_Tmp_Buffer *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Begins a record on a stream: takes its header-pending flag and writes the
// header when due (type3 or type2 after the version text). 1 when the record
// takes the RINEX 3 layout.
int RinexNavRecordStart(struct tag_RecordConfig_Parameter *rec, struct tag_Rinex_Tmp_Buffer *buf, int32_t *flag,
                        const char *type3, const char *type2);
// A broadcast orbit line: four values in the 3.02 or 2.10 layout.
void RinexNavOrbitLine(struct tag_Rinex_Tmp_Buffer *buf, int v3, double a, double b, double c, double d);
// 1 when a frame starts with the board's sync bytes AA 44 12.
int RinexNavSync(const unsigned char *frame);
// 1 when the version text is of RINEX 3.
int RinexNavIsV3(const char *version);

// ---- GPS ----

int DecodeNovatelGpsEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done);
void vConvertFromHex(ServerEphemeris *eph, unsigned char (*words)[3]);
void OutRinexGPSEphemeris(struct tag_RecordConfig_Parameter *rec, ServerEphemeris *eph);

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
