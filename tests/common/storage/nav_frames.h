// GPS ephemeris frames (board log 41) for the navigation tests: the real
// ones of the board recording, fields of their subframes rewritten, and the
// RINEX navigation records (GPS, GLONASS, Galileo, BeiDou) of a text taken apart by columns.
#ifndef TESTS_COMMON_STORAGE_NAV_FRAMES_H
#define TESTS_COMMON_STORAGE_NAV_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/storage/storage.h"
#include "support/test_root.h"

// Every log-41 frame of the board recording, whole, in file order.
std::vector<std::string> NavGpsFrames();
// Every frame of a log id of the board recording, whole, in file order.
std::vector<std::string> NavLogFrames(unsigned id);
// The body of a log-41 frame: PRN, then subframes 1 to 3 (words of 24 bits).
void NavSetPrn(std::string *frame, uint32_t prn);
void NavSetBits(std::string *frame, int subframe, int word, int bit, int width, uint32_t value);
uint32_t NavGetBits(const std::string &frame, int subframe, int word, int bit, int width);
// The frame's own week and milliseconds of week.
void NavSetFrameTime(std::string *frame, uint16_t week, int32_t ms);
// Body length field and the frame cut or padded to match it.
void NavSetBodyLength(std::string *frame, uint16_t n);

// The board's UTC date and time (hhmmss) as the navigation headers read it.
void NavSetBoardDate(int year, int month, int day, float utc);

struct NavRecord {
    char sys; // system letter of a version 3 record, ' ' in version 2
    int prn;
    int year, month, day, hour, minute; // year of four digits
    double second;
    std::vector<double> v; // af0 af1 af2, then the orbit lines in order
};

// The records after END OF HEADER (eight lines each, or the first line and
// orbit_lines); version 3 or 2 selects the column layout.
std::vector<NavRecord> NavParse(const std::string &text, int version, int orbit_lines = 7);

// A line for each record of ref with no equal record in ours (by satellite
// and clock time; every value to 1e-11 relative, SV accuracy as URA index,
// nothing from the fit interval on).
std::vector<std::string> GpsNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);
// The same for Galileo records: every value to 1e-11 relative but the
// transmission time and the spare field.
std::vector<std::string> GalNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);

// A fresh recording in RINEX 3.02 (version 1) or 2.10 (0), with the header
// of the stream whose pending flag is given still to write.
void NavStartRecording(int version, int32_t *header_flag);
// The converter on a frame held in a buffer of its own size, so that a read
// past its end shows.
int NavProcess(const std::string &frame);

// The same for BeiDou records ("C"): every value to 1e-11 relative but
// those at the flat indexes in skip.
std::vector<std::string> BdNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                          const std::vector<int> &skip);

// The same for GLONASS records (first line and three orbit lines), every
// value to 1e-11 relative.
std::vector<std::string> GloNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref);

// The recording record set up for the navigation writers, the board's date
// 2024-05-03 10:15:30 UTC.
class NavWriterTest : public TestRoot {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh recording (version 1: 3.02, 0: 2.10) with the header of one
    // stream due (its flag in RinexFileHead).
    void Start(int version, int32_t RinexFilePara::*first);
    // The text a stream has been given so far.
    static std::string Text(const RinexRecInfo &s);
    int Process(std::string f) { return bProcessEphemeris((unsigned char *)&f[0], &RecUsr); }
};

#endif
