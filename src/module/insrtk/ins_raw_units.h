// The GNSS board's raw INS logs: 2364 (one IMU sample) and 2365 (one GNSS
// epoch). Body offsets and the units of their fields, written down once for
// the board simulator and the fusion's input conversion. Little-endian.
#ifndef MODULE_INSRTK_INS_RAW_UNITS_H
#define MODULE_INSRTK_INS_RAW_UNITS_H

#include <stdint.h>

enum { INS_RAW_IMU_MSG = 2364, INS_RAW_GNSS_MSG = 2365 };

// Both logs count the board's IMU interrupt, one count every 560 us; the
// period in ns travels in each body so a board with another period is read
// right.
constexpr uint32_t kInsRawFiqPeriodNs = 560000;

// 2364 body: u8 imu id (1: the board's IMU), u32 interrupt counter, f64 dt
// (s), f64 time tag (s of GPS week), int16 acceleration x y z, the
// temperature's low and high byte, int16 angular rate x y z (all in the
// IMU's own axes), u32 interrupt period (ns).
enum {
    INS_IMU_ID = 0,
    INS_IMU_FIQ = 1,
    INS_IMU_DT = 5,
    INS_IMU_TIME = 13,
    INS_IMU_ACC = 21,
    INS_IMU_TEMP_LO = 27,
    INS_IMU_TEMP_HI = 28,
    INS_IMU_GYRO = 29,
    INS_IMU_PERIOD = 36,
    INS_IMU_BODY_LEN = 40,
};
constexpr double kInsImuAccG = 0.000244140625;          // g per count
constexpr double kInsImuGyroDps = 0.030515715593530668; // deg/s per count
// Temperature: t = high * 8 + low / 32, an 11-bit two's-complement count.
constexpr double kInsImuTempStep = 0.125; // degrees Celsius per count
constexpr double kInsImuTempZero = 23.0;  // at count 0

// 2365 body: u32 interrupt counter, u32 flags, u8 solution kind, u8
// satellites used, f64 HDOP, f64 time tag (s of GPS week), f64 position
// x3, f64 velocity x3, f64 position variances x3, f64 velocity variances
// x3, u32 interrupt period (ns).
enum {
    INS_GNSS_FIQ = 0,
    INS_GNSS_FLAGS = 4,
    INS_GNSS_SOLUTION = 8,
    INS_GNSS_SATS = 9,
    INS_GNSS_HDOP = 10,
    INS_GNSS_TIME = 18,
    INS_GNSS_POS = 26,
    INS_GNSS_VEL = 50,
    INS_GNSS_POS_VAR = 74,
    INS_GNSS_VEL_VAR = 98,
    INS_GNSS_PERIOD = 122,
    INS_GNSS_BODY_LEN = 126,
};
// Position: latitude and longitude in degrees, height in m above the
// ellipsoid. Velocity: north, east, up in m/s. Variances in the order of
// the value they belong to: m^2 (latitude and longitude as north and east
// metres) and (m/s)^2.
constexpr unsigned kInsGnssFlagValid = 1; // flags bit 0: a position was computed
// Solution kind, as the GGA fix quality: 0 none, 1 single, 2 differential,
// 4 RTK fixed, 5 RTK float.
enum { INS_GNSS_SOL_NONE = 0, INS_GNSS_SOL_SINGLE = 1, INS_GNSS_SOL_DGPS = 2, INS_GNSS_SOL_FIXED = 4, INS_GNSS_SOL_FLOAT = 5 };

#endif
