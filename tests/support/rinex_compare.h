// RINEX observation files taken apart by columns and compared value by value
// with a reference (RTKLIB's convbin), and the board frames of a recording.
#ifndef TESTS_SUPPORT_RINEX_COMPARE_H
#define TESTS_SUPPORT_RINEX_COMPARE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct RinexObs {
    std::string value; // the 14.3 field, trimmed
    char lli;
};
typedef std::map<std::string, RinexObs> RinexSatObs;     // observation type -> value
typedef std::map<std::string, RinexSatObs> RinexEpochObs; // satellite -> values
struct RinexText {
    std::vector<std::string> header;                            // lines up to END OF HEADER
    std::vector<std::pair<std::string, RinexEpochObs>> epochs; // time tag, in file order
};

std::string RinexTrim(const std::string &s);
// n characters from column at (0-based); empty past the line's end.
std::string RinexCut(const std::string &l, size_t at, size_t n);
// An epoch's time tag as the parsers give it: "yy mm dd hh mm ss.sssssss".
std::string RinexEpochTag(int y, int mo, int d, int h, int mi, double s);
// types: each system's observation types from the header.
RinexText ParseRinexV3(const std::string &text, std::map<char, std::vector<std::string>> *types);
RinexText ParseRinexV2(const std::string &text, std::vector<std::string> *types);
// The same epochs and satellites, every value printed alike (our 3.02 band-2
// and BeiDou B1 types mapped onto the codes convbin names), no value on one
// side only, and LLI bit 0 alike after the first epoch of each phase arc.
// Failures are added to the running test.
void CompareRinexObs(const RinexText &ours, const RinexText &ref, bool v3);
// Every header line is 80 columns.
void RinexHeaderShape(const std::vector<std::string> &h);
// The 60 value columns of the first line with that label; empty when none.
std::string RinexLabel(const std::vector<std::string> &h, const char *label);
// APPROX POSITION XYZ within tol (m) of xyz; failures are added to the
// running test.
void ExpectApproxPosition(const std::vector<std::string> &h, const double xyz[3], double tol);

// The whole binary frames (sync AA 44 12) of a board recording, in order.
std::vector<std::vector<uint8_t>> SplitBoardFrames(const std::string &bytes);
// Runs a program (no shell) with stderr dropped; its exit code, -1 if killed.
int RunToolQuiet(const std::vector<std::string> &argv);

#endif
