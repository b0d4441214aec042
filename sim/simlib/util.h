// Small file and clock helpers shared by the simulators.
#ifndef SIM_SIMLIB_UTIL_H
#define SIM_SIMLIB_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

uint64_t SimNowMs(void); // monotonic
uint64_t SimNowUs(void); // monotonic, microseconds
void SimSleepMs(unsigned ms);
// mkdir -p. 0 or -1.
int SimMakeDirs(const std::string &path);
// Replaces the file with text, creating its folders. 0 or -1.
int SimWriteFile(const std::string &path, const std::string &text);
// Whole file; false when it cannot be read.
bool SimReadFile(const std::string &path, std::string *text);
// Replaces to with a copy of from, made by the kernel (large files: fonts).
// 0 or -1.
int SimCopyFile(const std::string &from, const std::string &to);
// Replaces a state file whole (a temporary file renamed over it), so a
// reader sees the old text or the new, never half. 0 or -1.
int SimPublishFile(const std::string &path, const std::string &text);
// "key=value" lines of such a file; the value of key, or def.
std::string SimStateValue(const std::string &text, const std::string &key, const std::string &def = "");
std::vector<std::string> SimReadLines(const std::string &path);
// A TCP listener on 127.0.0.1:port (0: any free port, *bound tells which).
// The socket, or -1.
int SimListenLoopback(int port, int *bound);
// A client of 127.0.0.1:port, trying up to tries times 100 ms apart (a
// server that is still starting). The socket, or -1.
int SimConnectLoopback(int port, unsigned tries);
// A TCP port of 127.0.0.1 nobody listens on now; -1 when none was had.
int SimFreeLoopbackPort(void);
// The next client of such a listener, close-on-exec, with Nagle off: the
// lines of a reply go out as they are written, not ~40 ms later behind the
// client's delayed ACK. The socket, or -1.
int SimAcceptClient(int listen_fd);
// Caps a log file that other processes append to (O_APPEND): once it holds
// more than limit bytes it is copied to "<path>.1" (replacing an older one)
// and emptied. 0 when nothing had to be done or it was done, -1 on failure.
int SimCapAppendedLog(const std::string &path, size_t limit);

// The value of a header line ("Name: value", the name in any case) of an
// HTTP or NTRIP request head; "" when missing.
std::string SimHeaderValue(const std::string &request, const char *name);

// Standard Base64 (RFC 4648, with padding) and its strict decoding (only
// the alphabet, padding only at the end, length a multiple of 4, unused
// bits zero). 0 or -1.
std::string SimBase64Encode(const std::string &bytes);
int SimBase64Decode(const std::string &text, std::string *bytes);

// A control FIFO that a model reads lines from: made anew at path and
// opened for reading and writing (so it never reads as ended between two
// writers), non-blocking. The descriptor, or -1.
int SimFifoOpen(const std::string &path);
// Sends one line (a line feed is added) to such a FIFO. 0, or -1 with errno
// (ENXIO or ENOENT: nobody reads it).
int SimFifoSend(const std::string &path, const std::string &line);
// Reads what waits on fd into *partial and hands each complete line to fn.
void SimFifoLines(int fd, std::string *partial, void (*fn)(void *ctx, const std::string &line), void *ctx);

#endif
