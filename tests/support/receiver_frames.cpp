/*
 * Cuts the receiver's byte stream into frames and picks status events out of them. RxFramesCut can
 * be called again after more bytes were appended to the same string, and the event functions then
 * search the collected frames.
 */
#include "support/receiver_frames.h"

#include "simlib/util.h"

static bool FrameStart(const std::string &s, size_t i)
{
    return ((uint8_t)s[i] == 0xAA && (uint8_t)s[i + 1] == 0x44 && (uint8_t)s[i + 2] == 0x12) ||
           ((uint8_t)s[i] == 0xBB && (uint8_t)s[i + 1] == 0x33 && (uint8_t)s[i + 2] == 0x12);
}

void RxFramesCut(std::string *heard, std::vector<RxFrame> *frames)
{
    std::string &h = *heard;
    for (;;) {
        size_t i = 0;
        // Without a start the scan stops two bytes before the end, so a sync split between two
        // reads is kept.
        while (i + 3 <= h.size() && !FrameStart(h, i))
            i++;
        h.erase(0, i);
        if (h.size() < 28)
            return;
        size_t n = (uint8_t)h[8] | (uint8_t)h[9] << 8;
        if (h.size() < 28 + n + 4)
            return;
        frames->push_back({(uint8_t)h[1], (uint8_t)h[4] | (uint8_t)h[5] << 8, h.substr(28, n), SimNowMs()});
        h.erase(0, 28 + n + 4);
    }
}

// Calls fn(status, at) for each report of event id.
template <typename F>
static void ForEachEvent(const std::vector<RxFrame> &frames, int id, F fn)
{
    for (const RxFrame &f : frames) {
        if (f.sync2 != 0x44 || f.id != 1320 || f.payload.empty())
            continue;
        // An event takes 3 bytes after the count: id, status and one not read here. The size test
        // bounds a count that is too large: 4 payload bytes admit k = 0 (3 < 5) but not k = 1 (6 <
        // 5).
        for (size_t k = 0; k < (uint8_t)f.payload[0] && 3 * k + 3 < f.payload.size() + 1; k++)
            if ((uint8_t)f.payload[1 + 3 * k] == id)
                fn((int)(int8_t)f.payload[2 + 3 * k], f.at_ms);
    }
}

std::vector<uint64_t> RxEventTimes(const std::vector<RxFrame> &frames, int id, int status)
{
    std::vector<uint64_t> at;
    ForEachEvent(frames, id, [&](int st, uint64_t ms) {
        if (st == status)
            at.push_back(ms);
    });
    return at;
}

std::vector<int> RxEventStatuses(const std::vector<RxFrame> &frames, int id)
{
    std::vector<int> out;
    ForEachEvent(frames, id, [&](int st, uint64_t) { out.push_back(st); });
    return out;
}

uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    // Goes from the highest byte down: the bytes 28 05 (hex) give 0x05, then 0x0528, which is
    // 1320.
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)s[at + i];
    return v;
}
