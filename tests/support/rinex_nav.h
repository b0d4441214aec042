// RINEX GPS navigation records taken apart by columns and held against a
// reference's (RTKLIB's convbin).
#ifndef TESTS_SUPPORT_RINEX_NAV_H
#define TESTS_SUPPORT_RINEX_NAV_H

#include <string>
#include <vector>

struct NavRecord {
    int prn;
    int year, month, day, hour, minute; // year of four digits
    double second;
    std::vector<double> v; // af0 af1 af2, then the orbit lines in order
};

// The GPS records after END OF HEADER (eight lines each); version 3 or 2
// selects the column layout. Records of other systems in a mixed 3.xx file
// are passed over.
std::vector<NavRecord> NavParse(const std::string &text, int version);

// A line for each record of ref with no equal record in ours (by satellite
// and clock time; every value to 1e-11 relative, SV accuracy as URA index,
// nothing from the fit interval on).
std::vector<std::string> GpsNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);


#endif
