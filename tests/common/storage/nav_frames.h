// GPS ephemeris frames (board log 41) for the navigation tests: the real
// ones of the board recording and fields of their subframes rewritten.
#ifndef TESTS_COMMON_STORAGE_NAV_FRAMES_H
#define TESTS_COMMON_STORAGE_NAV_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/rinex_nav.h"

// Every log-41 frame of the board recording, whole, in file order.
std::vector<std::string> NavGpsFrames();
// The body of a log-41 frame: PRN, then subframes 1 to 3 (words of 24 bits).
void NavSetPrn(std::string *frame, uint32_t prn);
void NavSetBits(std::string *frame, int subframe, int word, int bit, int width, uint32_t value);
uint32_t NavGetBits(const std::string &frame, int subframe, int word, int bit, int width);
// The frame's own week and milliseconds of week.
void NavSetFrameTime(std::string *frame, uint16_t week, int32_t ms);
// Body length field and the frame cut or padded to match it.
void NavSetBodyLength(std::string *frame, uint16_t n);

#endif
