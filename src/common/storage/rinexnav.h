// RINEX navigation files: the steps the navigation writers share and the
// entries of the GPS and BeiDou records.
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
// Formats one line, writes its exponents with D and appends it.
void RinexNavLine(struct tag_Rinex_Tmp_Buffer *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// 1 when the version text is of RINEX 3.
int RinexNavIsV3(const char *version);
// Start of decoding an ephemeris log into eph (uMsgID, and ID when the log
// is the one wanted): *body is set only for log id with a body of at least
// size bytes whose PRN (u32 first) is 1 to prn_max. The decoder's result:
// 0 refused, 1 handled.
int RinexNavEphBody(unsigned char *frame, unsigned short len, uint16_t id, uint32_t size, uint32_t prn_max,
                    ServerEphemeris *eph, unsigned char **body);
// The satellite and clock line of a GPS-like record: system letter, PRN,
// the calendar of week and toc, and the three clock values.
void RinexNavEpochLine(struct tag_Rinex_Tmp_Buffer *buf, int v3, char sys, unsigned prn, long week, double toc,
                       double af0, double af1, double af2);
// One broadcast orbit line of four values.
void RinexNavOrbitLine(struct tag_Rinex_Tmp_Buffer *buf, int v3, double a, double b, double c, double d);

// ---- GPS ----

int DecodeNovatelGpsEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done);
void vConvertFromHex(ServerEphemeris *eph, unsigned char (*words)[3]);
void OutRinexGPSEphemeris(struct tag_RecordConfig_Parameter *rec, ServerEphemeris *eph);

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

// Back to the state at process start (tests).
void RinexNavReset(void);

#endif
