// The receiver's binary messages as a controller hears them: frames cut off
// the front of what arrived ("AA 44 12" messages and "BB 33 12" ones), and
// the status events (message 1320) among them.
#ifndef TESTS_SUPPORT_RECEIVER_FRAMES_H
#define TESTS_SUPPORT_RECEIVER_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

struct RxFrame {
    uint8_t sync2; // 0x44 or 0x33
    int id;
    std::string payload;
    uint64_t at_ms; // SimNowMs when it was cut
};

// Moves the whole frames at the front of *heard to *frames; bytes before a
// frame's start are dropped, a partial frame stays.
void RxFramesCut(std::string *heard, std::vector<RxFrame> *frames);
// The times at which status event id arrived with status.
std::vector<uint64_t> RxEventTimes(const std::vector<RxFrame> &frames, int id, int status);
// The statuses of event id, in order.
std::vector<int> RxEventStatuses(const std::vector<RxFrame> &frames, int id);
// The unsigned little-endian field of bytes at at.
uint32_t Le(const std::string &s, size_t at, int bytes);

// The answer to a "log" row that a controller sends on the board's port.
inline constexpr char kOkText[] = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";

#endif
