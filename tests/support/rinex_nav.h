// RINEX navigation records taken apart by columns and held against a
// reference's (RTKLIB's convbin), system by system.
#ifndef TESTS_SUPPORT_RINEX_NAV_H
#define TESTS_SUPPORT_RINEX_NAV_H

#include <string>
#include <vector>

struct NavRecord {
    char sys; // system letter of a version 3 record, ' ' in version 2
    int prn;
    int year, month, day, hour, minute; // year of four digits
    double second;
    std::vector<double> v; // af0 af1 af2, then the orbit lines in order
};

// The records after END OF HEADER; version 3 or 2 selects the column
// layout. A version 3 record has three orbit lines for GLONASS and SBAS and
// seven for the others; a version 2 file has orbit_lines.
std::vector<NavRecord> NavParse(const std::string &text, int version, int orbit_lines = 7);

// A line for each GPS record of ref with no equal record in ours (by
// satellite and clock time; every value to 1e-11 relative, SV accuracy as
// URA index, nothing from the fit interval on). Records of other systems
// in ref are passed over, here and below.
std::vector<std::string> GpsNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);
// The same for Galileo records: every value to 1e-11 relative but the
// transmission time and the spare field.
std::vector<std::string> GalNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);
// The same for BeiDou records: every value to 1e-11 relative but those at
// the flat indexes in skip.
std::vector<std::string> BdNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                          const std::vector<int> &skip);
// The same for GLONASS records, every value to 1e-11 relative.
std::vector<std::string> GloNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);

#endif
