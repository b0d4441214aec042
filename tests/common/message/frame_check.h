// Checks of binary frames by tools written elsewhere (Python's zlib, RTKLIB's
// convbin), and the controller replies as the reply queue holds them.
#ifndef TESTS_COMMON_MESSAGE_FRAME_CHECK_H
#define TESTS_COMMON_MESSAGE_FRAME_CHECK_H

#include <string>
#include <vector>

// Every reply piece queued for the controller so far, oldest first.
std::vector<std::string> DrainReplies();

// Walks a stream of frames with Python (sync, header length and msg_len read
// from the bytes) and checks each CRC with zlib. One line per frame:
// "<id> <frame length> ok|bad"; "junk <offset>" where no frame starts.
std::string PythonFrameWalk(const std::string &dir, const std::string &stream);

// Runs "convbin -r nov -trace 3" on the stream in dir; the trace text.
std::string ConvbinTrace(const std::string &dir, const std::string &stream);

std::string RawBytes(const void *p, int n);

#endif
