// Records of a RINEX 3 broadcast navigation file (plain or gzip), read as
// they stand: the simulator rebuilds board ephemeris logs from real
// broadcast values, and tests compare against the same numbers.
#ifndef SIM_SIMLIB_RINEX3_NAV_H
#define SIM_SIMLIB_RINEX3_NAV_H

#include <string>
#include <vector>

struct Rinex3NavRecord {
    char sys = ' ';     // G R E C J S I
    int prn = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The clock line's three values, then every orbit line's four, in file
    // order; a blank field is 0 and not counted as present.
    std::vector<double> v;
    std::vector<bool> present;
};

// Records of every system, in file order. 0, or -1 when the file cannot be
// read, is not RINEX 3 navigation or holds a malformed record.
int Rinex3NavRead(const std::string &path, std::vector<Rinex3NavRecord> *out);
// The same on text already in memory.
int Rinex3NavParse(const std::string &text, std::vector<Rinex3NavRecord> *out);

#endif
