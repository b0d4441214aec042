/*
 * Splits a mixed byte stream into checked RTCM 3 frames and everything else, keeping an unfinished
 * candidate in pending for the next call. Input is accounted for as frame bytes, other bytes or
 * bytes still pending.
 */
#include "simlib/rtcm_tap.h"

#include "simlib/novatel.h"

void SimRtcmTapInput(SimRtcmTap *t, const char *data, size_t len, std::vector<std::string> *frames)
{
    std::string &b = t->pending;
    b.append(data, len);
    size_t at = 0;
    for (;;) {
        size_t sync = b.find((char)0xD3, at);
        // Five text bytes before a sync byte add 5 here; with no sync byte left, the whole
        // remainder counts.
        t->other_bytes += (sync == std::string::npos ? b.size() : sync) - at;
        if (sync == std::string::npos) {
            at = b.size();
            break;
        }
        at = sync;
        int n = Rtcm3FrameLength((const uint8_t *)b.data() + at, b.size() - at);
        // Zero means the candidate needs more data, so it stays in pending uncounted.
        if (n == 0)
            break;
        if (n < 0) {
            t->other_bytes++;
            at++;
            continue;
        }
        std::string f = b.substr(at, (size_t)n);
        t->frames++;
        t->bytes += (size_t)n;
        t->by_type[Rtcm3MessageNumber(f)]++;
        frames->push_back(f);
        at += (size_t)n;
    }
    b.erase(0, at);
}

std::string SimRtcmTapStateText(const SimRtcmTap *t)
{
    std::string s = "frames=" + std::to_string(t->frames) + "\nbytes=" + std::to_string(t->bytes) +
                    "\nother_bytes=" + std::to_string(t->other_bytes) + "\n";
    for (const auto &kv : t->by_type)
        s += "type" + std::to_string(kv.first) + "=" + std::to_string(kv.second) + "\n";
    return s;
}
