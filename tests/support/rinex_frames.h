// Compressed range logs (log 140) built for the RINEX converter tests, and
// the converter's output as text.
#ifndef TESTS_SUPPORT_RINEX_FRAMES_H
#define TESTS_SUPPORT_RINEX_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/storage/storage.h"

// One channel record. adr 0 means "the ADR that matches psr": phase =
// psr / wavelength.
struct RangeChannel {
    int sys = 0; // board system code: 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou
    int prn = 1;
    int signal = 0;
    int state = 4; // tracking state
    double psr = 0;
    double adr = 0;
    double dop = 0;
    int lock = 10; // s
    int cno = 45;  // dB-Hz
    int adr_set = 0;
};

// A whole frame: 28-byte header (time status 180), the records, a CRC slot.
std::vector<uint8_t> RangeFrame(uint16_t week, uint32_t ms, const std::vector<RangeChannel> &channels);

// What a stream's buffer holds.
std::string RinexStreamText(const RecStreamInfo *stream);
// Lines without their line ends (CR LF or LF).
std::vector<std::string> RinexLines(const std::string &text);

#endif
