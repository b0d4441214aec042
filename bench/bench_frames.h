// A long static session made from the real recording: its frames of the
// given logs, repeated with time tags moved on by the recording's epoch
// span, so epochs stay one second apart over the seams.
#ifndef BENCH_BENCH_FRAMES_H
#define BENCH_BENCH_FRAMES_H

#include <set>
#include <string>
#include <vector>

// hours of the logs ids of file (frames of week 0 left out); empty when the
// file has none. *bytes gets their size.
std::vector<std::string> BenchSessionFrames(const char *file, const std::set<int> &ids, double hours,
                                            size_t *bytes);

#endif
