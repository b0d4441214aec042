/*
 * Walks the recording once to collect the wanted frames and their epoch span, then lays copies of
 * that list end to end, each copy shifted by one more span.
 */
#include "bench_frames.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/util.h"

std::vector<std::string> BenchSessionFrames(const char *file, const std::set<int> &ids, double hours, size_t *bytes)
{
    std::vector<std::string> one, out;
    std::string data;
    *bytes = 0;
    if (!SimReadFile(file, &data))
        return out;
    uint64_t first = UINT64_MAX, last = 0;
    for (const GnssChunk &c : GnssSplitStream(data)) {
        if (c.kind != GNSS_CHUNK_NOVATEL)
            continue;
        std::string f = data.substr(c.off, c.len);
        uint64_t t = NovBinaryTime(f);
        if (!ids.count(NovBinaryId(f)) || t == 0)
            continue;
        if (NovBinaryId(f) == 140) { // the observation epochs set the span
            first = std::min(first, t);
            last = std::max(last, t);
        }
        one.push_back(f);
    }
    // The id filter runs first, so without 140 among ids the span stays unset, first exceeds last,
    // and the result is empty.
    if (one.empty() || first > last)
        return out;
    // Epochs at 0 to 59 s give 59000 + 1000 = 60000 ms, so the next copy starts at 60 s.
    uint64_t span = (last - first) / 1000 * 1000 + 1000;
    for (uint64_t rep = 0; (double)rep * span < hours * 3600e3; rep++) {
        for (std::string f : one) {
            if (rep > 0)
                NovBinarySetTime(&f, NovBinaryTime(f) + rep * span);
            *bytes += f.size();
            out.push_back(f);
        }
    }
    return out;
}
