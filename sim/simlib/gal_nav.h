// Galileo ephemeris log of a NovAtel board (GALEPHEMERIS, 1122) rebuilt from
// a real RINEX 3 broadcast record: the values the board would have decoded
// from the same navigation message, in the board's 220-byte body.
#ifndef SIM_SIMLIB_GAL_NAV_H
#define SIM_SIMLIB_GAL_NAV_H

#include <stdint.h>

#include <string>

#include "simlib/rinex3_nav.h"

struct GalNavLog {
    uint32_t sat = 0;
    int32_t fnav = 0, inav = 0; // which message's terms the log carries
    uint8_t e1b_health = 0, e5a_health = 0, e5b_health = 0;
    uint8_t e1b_dvs = 0, e5a_dvs = 0, e5b_dvs = 0;
    uint8_t sisa = 255;
    uint32_t iodnav = 0, toe = 0;
    double roota = 0, deltan = 0, m0 = 0, ecc = 0, omega = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double i0 = 0, idot = 0, omega0 = 0, omegadot = 0;
    uint32_t fnav_toc = 0;
    double fnav_af[3] = {0, 0, 0};
    uint32_t inav_toc = 0;
    double inav_af[3] = {0, 0, 0};
    double bgd_e5a = 0, bgd_e5b = 0;
    uint64_t gps_ms = 0; // header time of the log: the record's transmission time
};

// A Galileo record of Rinex3NavRead: its clock goes to the terms of the
// message it came from (data source bit 1: F/NAV, bit 0 or 2: I/NAV).
// 0, or -1 when it is no Galileo record or names no source.
int GalNavFromRinex(const Rinex3NavRecord &r, GalNavLog *out);
// One log with both messages' terms, as a board sends it once it has the
// I/NAV and F/NAV of the same issue; the later transmission time. 0, or -1
// when the two are not of one satellite and issue or not of those sources.
int GalNavMerge(const GalNavLog &inav, const GalNavLog &fnav, GalNavLog *out);
// SISA index of an accuracy in metres (255: none).
uint8_t GalSisaIndex(double metres);
std::string GalNavBody(const GalNavLog &l); // 220 bytes
std::string GalNavFrame(const GalNavLog &l); // the whole binary log

#endif
