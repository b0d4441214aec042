// Ephemeris frames for the navigation tests: the real ones of the board
// recording, fields of their subframes rewritten, and the converter's
// navigation writers set up as a recording sets them up.
#ifndef TESTS_COMMON_STORAGE_NAV_FRAMES_H
#define TESTS_COMMON_STORAGE_NAV_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/storage/storage.h"
#include "support/rinex_nav.h"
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

// A fresh recording in RINEX 3.02 (version 1) or 2.10 (0), with the header
// of the stream whose pending flag is given still to write.
void NavStartRecording(int version, int32_t *header_flag);
// The converter on a frame held in a buffer of its own size, so that a read
// past its end shows.
int NavProcess(const std::string &frame);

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
