/*
 * Reads navigation files into flat lists of numbers and reports where our records differ from the
 * reference's. NavParse cuts records by fixed columns, and Differences pairs them by satellite and
 * clock time. Mismatch then walks the values with a rule chosen for the system. The flat index of
 * a value is what ties these together: the rules name the values they treat specially by that
 * number.
 */
#include "support/rinex_nav.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <sstream>

// Takes one 19-column number. Fortran's D exponent is turned into E because strtod does not know
// it: 1.5D-05 is read as 1.5E-05. A blank field or one past the line's end counts as 0, so a short
// orbit line still yields its four values.
static double Field(const std::string &line, size_t at)
{
    if (line.size() <= at)
        return 0;
    std::string f = line.substr(at, 19);
    for (char &c : f)
        if (c == 'D' || c == 'd')
            c = 'E';
    return strtod(f.c_str(), nullptr);
}

std::vector<NavRecord> NavParse(const std::string &text, int version, int orbit_lines)
{
    std::vector<NavRecord> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    // The satellite and epoch fill the columns before the first clock value, and orbit lines are
    // indented. Both are one column wider in version 3, which has the system letter.
    size_t first = version >= 3 ? 23 : 22, orbit = version >= 3 ? 4 : 3;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        NavRecord r{};
        r.sys = version >= 3 ? line[0] : ' ';
        // RINEX 3 GLONASS and SBAS records have three orbit lines, the others seven.
        int lines = version >= 3 ? (r.sys == 'R' || r.sys == 'S' ? 3 : 7) : orbit_lines;
        const char *p = line.c_str() + (version >= 3 ? 1 : 0);
        // A line that does not start with seven numbers is no record start, and is passed over
        // until one is found.
        if (sscanf(p, "%d %d %d %d %d %d %lf", &r.prn, &r.year, &r.month, &r.day, &r.hour, &r.minute, &r.second) != 7)
            continue;
        // Two-digit years pivot at 80: 79 becomes 2079 and 80 becomes 1980. Four-digit years stay.
        if (r.year < 100)
            r.year += r.year < 80 ? 2000 : 1900;
        for (int i = 0; i < 3; i++)
            r.v.push_back(Field(line, first + 19 * i));
        for (int l = 0; l < lines && std::getline(in, line); l++)
            for (int i = 0; i < 4; i++)
                r.v.push_back(Field(line, orbit + 19 * i));
        out.push_back(r);
    }
    return out;
}

// Flat value indexes: GPS SV accuracy, and the fit interval from which on
// the values are not compared; Galileo spare field and transmission time.
static const int kAccuracy = 23, kFit = 28, kGalSpare = 22, kGalTtr = 27;

// Index of the IS-GPS-200 URA interval that holds a value in metres.
static int UraIndex(double m)
{
    // Upper bounds are inclusive, so 2.0 and 2.4 both give index 0 and count as the same accuracy,
    // while anything above 6144 gives 15.
    const double upper[15] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
    for (int i = 0; i < 15; i++)
        if (m <= upper[i])
            return i;
    return 15;
}

// The margin scales with the larger value. Two zeros are equal, but zero never equals a nonzero
// value, however small.
static bool Same(double a, double b) { return fabs(a - b) <= 1e-11 * fmax(fabs(a), fabs(b)); }

// Whether value i of ours stands for the same as in ref (true when not compared).
typedef std::function<bool(int i, double ours, double ref)> NavSameValue;

static bool GpsSame(int i, double ours, double ref)
{
    if (i >= kFit)
        return true;
    return i == kAccuracy ? UraIndex(ours) == UraIndex(ref) : Same(ours, ref);
}

static bool GalSame(int i, double ours, double ref) { return i == kGalSpare || i == kGalTtr || Same(ours, ref); }

// What is wrong with ours as a copy of ref; empty when nothing.
static std::string Mismatch(const NavRecord &ours, const NavRecord &ref, const NavSameValue &same)
{
    // Besides catching cut records, this keeps ours.v[i] within range below.
    if (ours.v.size() != ref.v.size())
        return "short record";
    for (int i = 0; i < (int)ref.v.size(); i++) {
        if (!same(i, ours.v[i], ref.v[i]))
            return "value " + std::to_string(i) + ": " + std::to_string(ours.v[i]) + " vs " + std::to_string(ref.v[i]);
    }
    return "";
}

// Seconds are compared as whole numbers, so a fraction does not separate two records.
static bool SameEpoch(const NavRecord &a, const NavRecord &b)
{
    return a.prn == b.prn && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && (int)a.second == (int)b.second;
}

// Walks the reference only, so a record that just ours has is not reported.
static std::vector<std::string> Differences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                            const char *letter, const NavSameValue &same)
{
    std::vector<std::string> out;
    for (const NavRecord &r : ref) {
        if (r.sys != ' ' && r.sys != letter[0])
            continue; // another system's record of a mixed file
        std::string why = "no record";
        // Ours may hold several records for one satellite and time. The search goes on until one
        // matches fully; otherwise the last mismatch is the one reported.
        for (const NavRecord &o : ours) {
            if (!SameEpoch(o, r))
                continue;
            why = Mismatch(o, r, same);
            if (why.empty())
                break;
        }
        if (!why.empty())
            out.push_back(letter + std::to_string(r.prn) + ": " + why);
    }
    return out;
}

std::vector<std::string> GpsNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "G", GpsSame);
}

std::vector<std::string> GalNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "E", GalSame);
}

std::vector<std::string> BdNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                          const std::vector<int> &skip)
{
    // Capturing skip by reference is enough, as Differences is done with the lambda before it
    // returns.
    return Differences(ours, ref, "C", [&skip](int i, double o, double r) {
        return std::find(skip.begin(), skip.end(), i) != skip.end() || Same(o, r);
    });
}

std::vector<std::string> GloNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "R", [](int, double o, double r) { return Same(o, r); });
}
