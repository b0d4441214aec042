// What a GNSS OEM board puts on its ports, written from the public format
// descriptions alone: NovAtel binary (AA 44 12, 28-byte header, CRC-32) and
// ASCII logs, NMEA sentences, RTCM 3 frames (CRC-24Q). Nothing here comes
// from the firmware, so a fault there cannot hide behind shared code.
#ifndef SIM_SIMLIB_NOVATEL_H
#define SIM_SIMLIB_NOVATEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// ---- checksums ------------------------------------------------------------

// NovAtel CRC-32: reflected 0xEDB88320, initial 0, no final inversion.
uint32_t NovCrc32(const void *data, size_t len);
// RTCM 3 CRC-24Q: generator 0x1864CFB, initial 0, not reflected.
uint32_t NovCrc24q(const void *data, size_t len);
// XOR of the characters of an NMEA sentence between '$' and '*'.
uint8_t NovNmeaXor(const char *text, size_t len);

// ---- time -----------------------------------------------------------------

static const int kNovLeapSeconds = 18;          // GPS - UTC
static const uint64_t kNovWeekMs = 604800000ull;
// Unix time of the GPS epoch, 1980-01-06 00:00:00 UTC.
static const uint64_t kNovGpsEpochUnixMs = 315964800000ull;

// Milliseconds since the GPS epoch (GPS time scale) of a Unix time in ms.
uint64_t NovGpsMsFromUnixMs(uint64_t unix_ms);
uint64_t NovUnixMsFromGpsMs(uint64_t gps_ms);
// Wall clock, in ms since the GPS epoch.
uint64_t NovGpsNowMs(void);

// ---- geodesy --------------------------------------------------------------

// WGS84 latitude/longitude (degrees) and ellipsoidal height (m) to ECEF (m).
void NovGeodToEcef(double lat, double lon, double h, double xyz[3]);
void NovEcefToGeod(const double xyz[3], double *lat, double *lon, double *h);

// ---- NovAtel binary and ASCII framing --------------------------------------

// Board port numbers: 1 = COM1, 2 = COM2, 3 = COM3.
const char *NovPortName(int port);
// A whole binary log: header (message id, port, GPS time), body, CRC-32.
std::string NovBinaryLog(uint16_t id, int port, uint64_t gps_ms, const std::string &body);
// A whole ASCII log: "#NAME,port,...;" + fields + "*crc\r\n".
std::string NovAsciiLog(const char *name, int port, uint64_t gps_ms, const std::string &fields);
// "$" + body + "*hh\r\n".
std::string NovNmea(const std::string &body);
// Of a whole binary log: its message id, and the GPS ms of its header time
// (0 while the week is 0: the board has no time yet).
uint16_t NovBinaryId(const std::string &frame);
uint64_t NovBinaryTime(const std::string &frame);
// Sets a whole binary log's header time and makes its CRC-32 good again.
void NovBinarySetTime(std::string *frame, uint64_t gps_ms);
// Makes a whole binary log's CRC-32 good again after its bytes were changed.
void NovBinarySeal(std::string *frame);

// ---- log bodies (little-endian, in the published field order) -------------

enum {
    NOV_ID_RAWEPHEM = 41,
    NOV_ID_BESTPOS = 42,
    NOV_ID_BD2EPHEM = 71,
    NOV_ID_BD3EPHEM = 72,
    NOV_ID_PSRVEL = 100,
    NOV_ID_RANGECMP = 140,
    NOV_ID_BD2RAWEPHEM = 412,
    NOV_ID_GPSEPHEM = 712,
    NOV_ID_GLOEPHEMERIS = 723,
    NOV_ID_GLORAWEPHEM = 792,
    NOV_ID_GALEPHEMERIS = 1122,
    NOV_ID_IRNEPHEM = 1178,
    NOV_ID_PSRDOP = 174,
    NOV_ID_REFSTATION = 175,
    NOV_ID_SATMSG = 911, // satellite status
};

struct NovBestPos {
    uint32_t sol_stat = 0;
    uint32_t pos_type = 0;
    double lat = 0, lon = 0, hgt = 0; // degrees, degrees, m above mean sea level
    float undulation = 0;
    uint32_t datum_id = 61; // WGS84
    float lat_sd = 0, lon_sd = 0, hgt_sd = 0;
    char stn_id[4] = {0, 0, 0, 0};
    float diff_age = 0, sol_age = 0;
    uint8_t svs = 0, soln_svs = 0, soln_l1_svs = 0, soln_multi_svs = 0;
    uint8_t reserved = 0, ext_sol_stat = 0, gal_bds_mask = 0, gps_glo_mask = 0;
};
std::string NovBestPosBody(const NovBestPos &p); // 72 bytes

struct NovPsrVel {
    uint32_t sol_stat = 0, vel_type = 0;
    float latency = 0, age = 0;
    double hor_spd = 0, trk_gnd = 0, vert_spd = 0;
};
std::string NovPsrVelBody(const NovPsrVel &v); // 44 bytes

struct NovPsrDop {
    float gdop = 0, pdop = 0, hdop = 0, htdop = 0, tdop = 0, cutoff = 0;
    std::vector<uint32_t> prns;
};
std::string NovPsrDopBody(const NovPsrDop &d);

struct NovRefStation {
    uint32_t status = 0;
    double x = 0, y = 0, z = 0;
    uint32_t health = 0, stn_type = 0; // 4 = RTCM V3
    char stn_id[8] = {0};
};
std::string NovRefStationBody(const NovRefStation &r); // 44 bytes

// Satellite status log: six header bytes, then per satellite prn, azimuth,
// elevation and four bytes (status, SNR, RMS, lost count) for L1 and for each
// of L2..L6 whose bit 1..5 is set in f_flag.
struct NovSatBand {
    uint8_t status = 0, snr = 0, rms = 0, lost = 0;
};
struct NovSat {
    uint8_t prn = 0;
    int16_t azi = 0;
    uint8_t ele = 0;
    NovSatBand band[6];
};
struct NovSatMsg {
    uint8_t ver_num = 1, gprs_ss = 0, bt_ss = 0, bat_sts = 0, f_flag = 0;
    std::vector<NovSat> sats; // sat_num = sats.size(), at most 255
};
std::string NovSatMsgBody(const NovSatMsg &m);

// ASCII log fields (after ';').
std::string NovTimeFields(uint64_t gps_ms);
struct NovVersion {
    std::string model = "SIM-OEM729";
    std::string psn = "SIM00012345";
    std::string hw = "OEM729-1.01";
    std::string sw = "OM7MR0810RN0000";
    std::string boot = "OM7BR0001RBG000";
    std::string date = "2023/Mar/06";
    std::string time = "10:40:12";
};
std::string NovVersionFields(const NovVersion &v);

// ---- NMEA -----------------------------------------------------------------

struct NovFix {
    double lat = 0, lon = 0, hgt = 0; // hgt above mean sea level
    double undulation = 0;
    int quality = 1;                  // GGA fix quality
    int sats = 0;
    double hdop = 1.0;
    double diff_age = -1;              // < 0: no differential data
    int station = -1;
    double speed_ms = 0, track_deg = 0;
};
std::string NovGga(const char *talker, uint64_t gps_ms, const NovFix &f);
std::string NovRmc(const char *talker, uint64_t gps_ms, const NovFix &f);
std::string NovZda(const char *talker, uint64_t gps_ms);

// ---- RTCM 3 ---------------------------------------------------------------

// MSB-first bit writer and readers.
struct NovBits {
    std::vector<uint8_t> buf;
    size_t nbits = 0;
    void Put(uint64_t value, int n);
    void PutSigned(int64_t value, int n) { Put((uint64_t)value, n); }
};
uint64_t NovGetBits(const uint8_t *p, size_t pos, int n);
int64_t NovGetSBits(const uint8_t *p, size_t pos, int n);

// D3, length, payload, CRC-24Q.
std::string Rtcm3Frame(const std::vector<uint8_t> &payload);
// Length of a whole valid frame at p (CRC included), 0 when p holds none
// yet (need more), -1 when it is no frame.
int Rtcm3FrameLength(const uint8_t *p, size_t avail);
// Message number of a frame (12 bits after the header), -1 when too short.
int Rtcm3MessageNumber(const std::string &frame);

// 1005 (ant_h < 0) or 1006: station ECEF position.
std::string Rtcm3Station(int station_id, const double xyz[3], double ant_h);
// Station id and position out of a 1005/1006 frame; 0 or -1.
int Rtcm3ReadStation(const std::string &frame, int *station_id, double xyz[3]);
// 1033: antenna and receiver descriptors.
std::string Rtcm3Descriptors(int station_id, const std::string &antenna, const std::string &receiver,
                             const std::string &firmware, const std::string &serial);
// 1230: GLONASS code-phase biases, none given.
std::string Rtcm3GloBiases(int station_id);

// The fields of an MSM7 frame (1077, 1087, ... 1127) as sent: satellite
// ids (1..64) and signal ids (1..32) in mask order, cells as indexes into
// them, satellite data by satellite, signal data by cell.
struct Rtcm3Msm7 {
    int msg = 0;
    uint32_t epoch = 0;  // the 30-bit epoch field
    size_t hdr_end = 0;  // bit after the cell mask
    std::vector<int> sats, sigs;
    std::vector<std::pair<int, int>> cells; // satellite index, signal index
    std::vector<uint64_t> rint, ext, rmod;  // rough range: whole ms, extended info, 1/1024 ms
    std::vector<int64_t> rrate;             // rough range rate, m/s
    std::vector<int64_t> fpr, fph, frate;   // 2^-29 ms, 2^-31 ms, 0.0001 m/s
    std::vector<uint64_t> lock, half, cnr;  // lock-time indicator, half-cycle, 2^-4 dB-Hz
};
// 0, or -1 when the frame is no whole MSM7.
int Rtcm3ReadMsm7(const std::string &frame, Rtcm3Msm7 *m);
// Re-encodes an MSM7 frame (1077, 1087, ... 1127) as MSM kind 4, 5 or 7 of
// the same system, with a new station id, the epoch time of gps_ms (0: the
// frame's own) and the multiple-message bit `more`. 0 and *out, or -1 when the frame is no MSM7.
int Rtcm3MsmFromMsm7(const std::string &msm7, int kind, int station_id, uint64_t gps_ms, bool more,
                     std::string *out);
// The 30-bit MSM epoch field of a system (message number 1071..1137).
uint32_t Rtcm3MsmEpoch(int msg, uint64_t gps_ms);
// The least lock time (ms) that an MSM lock-time indicator with extended
// range and resolution (MSM 6 and 7) stands for.
uint64_t Rtcm3MsmLockMs(unsigned indicator);

#endif
