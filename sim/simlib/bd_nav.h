// BeiDou B1I navigation words rebuilt from a broadcast record of a RINEX 3
// navigation file, written from the public B1I interface document: D1
// subframes 1 to 3 (IGSO/MEO) or D2 subframe 1 pages 1 to 10 (GEO), each
// word with its BCH(15,11) parity, as a board's raw BeiDou ephemeris log and
// as u-blox RXM-SFRBX records.
#ifndef SIM_SIMLIB_BD_NAV_H
#define SIM_SIMLIB_BD_NAV_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "simlib/rinex3_nav.h"

// Ionosphere parameters of D1 subframe 1 (s, s/semicircle, ... as RINEX).
struct BdNavIono {
    double alpha[4] = {0, 0, 0, 0};
    double beta[4] = {0, 0, 0, 0};
};

// Each word: 30 bits in the low bits, the first broadcast bit in bit 29,
// the two BCH code words de-interleaved (22 information bits, then the two
// 4-bit parities).
typedef std::array<uint32_t, 10> BdNavRow;

struct BdNavMessage {
    int prn = 0;
    bool geo = false;
    int week = 0;           // BeiDou week
    uint32_t sow_first = 0; // seconds of week of the first row
    std::vector<BdNavRow> rows; // D1: subframes 1 to 3; D2: pages 1 to 10
};

// GEO satellites (D2): PRN 1 to 5 and 59 to 63.
bool BdNavIsGeo(int prn);
// Parity of an 11-bit information block, generator x^4 + x + 1.
uint32_t BdNavBch(uint32_t info11);
// The message of a BeiDou record ('C'), the first row sent at the start of
// the frame holding its transmission time. 0, or -1 when the record is not
// a full BeiDou one.
int BdNavBuild(const Rinex3NavRecord &r, const BdNavIono &iono, BdNavMessage *out);
// Seconds of week of a row.
uint32_t BdNavRowSow(const BdNavMessage &m, size_t row);
// GPS milliseconds (since the GPS epoch) at which the last row ends.
uint64_t BdNavGpsMs(const BdNavMessage &m);
// The raw BeiDou ephemeris log: PRN, week, seconds, then ten rows of ten
// words (most significant byte first), unused rows zero; header time gps_ms.
std::string BdNavLog412(const BdNavMessage &m, uint64_t gps_ms);
// One RXM-SFRBX record per row.
std::vector<std::string> BdNavSfrbx(const BdNavMessage &m);

#endif
