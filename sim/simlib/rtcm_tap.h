// Takes the RTCM 3 frames (D3, 10-bit length, CRC-24Q) out of a byte stream
// that carries other things too (text, binary logs): a candidate whose CRC
// does not check gives up its first byte and the search goes on.
#ifndef SIM_SIMLIB_RTCM_TAP_H
#define SIM_SIMLIB_RTCM_TAP_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct SimRtcmTap {
    std::string pending;
    uint64_t frames = 0, bytes = 0, other_bytes = 0;
    std::map<int, uint64_t> by_type;
};

// Appends the complete, checked frames in data to *frames.
void SimRtcmTapInput(SimRtcmTap *t, const char *data, size_t len, std::vector<std::string> *frames);
// "frames=N", "bytes=N", "other_bytes=N" (bytes that were no frame), then
// "type<N>=count" in ascending order.
std::string SimRtcmTapStateText(const SimRtcmTap *t);

#endif
