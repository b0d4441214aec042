// The GNSS board's loader: after a pulse on the board's reset line it takes
// the data port at 115200 baud, answers "$$SS" and "$$AT", takes 142-byte
// "$$SX" blocks (answering each with an "SX" reply, 1 good, 0 a bad XOR),
// keeps the chained CRC of the blocks, checks the end frame's CRC, answers
// "$$SC" and writes the blocks to its flash file. Faults (see
// GnssLoaderFaultsParse) make it late, refusing, silent or wrong.
#ifndef SIM_SIMLIB_GNSS_LOADER_H
#define SIM_SIMLIB_GNSS_LOADER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "simlib/tail.h"

#define GNSS_RESET_LINE 55
#define GNSS_LOADER_BAUD 115200
// A loader that got no "$$SS" this long after the pulse boots the board.
#define GNSS_LOADER_WINDOW_MS 1000

struct GnssLoaderFaults {
    unsigned ss_after = 1;     // answers only from this reset pulse on
    long nak_block = -1;       // this block (0 the first) ...
    unsigned nak_times = 0;    // ... is refused this many times per session
    long silent_after = -1;    // no answer after this many blocks taken
    bool no_sc = false;        // the flash is written, "$$SC" never sent
    bool bad_crc = false;      // its own CRC is wrong: every end frame refused
};

// "ss-after:N,nak:K:M,silent-after:K,no-sc,bad-crc" (any of them). 0 or -1.
int GnssLoaderFaultsParse(const std::string &text, GnssLoaderFaults *f);

struct GnssLoader {
    GnssLoaderFaults faults;
    std::string flash_path; // empty: the flash is kept in flash only
    unsigned pulses = 0;    // reset pulses seen
    bool active = false;    // the loader has the board
    int stage = 0;          // 0 "$$SS", 1 "$$AT", 2 blocks
    uint64_t since_ms = 0;  // the pulse (window), or the last frame
    std::string in;         // bytes of a frame being collected
    std::vector<uint8_t> image;
    uint32_t crc = 0;
    unsigned naks = 0;      // refusals of nak_block this session
    unsigned flashed = 0;   // images written
    std::vector<uint8_t> flash; // the last image written
};

// A pulse on the reset line: the board stops and its loader starts.
void GnssLoaderReset(GnssLoader *l, uint64_t now_ms);
// Bytes of the data port while the loader runs; its replies go to *out.
// Returns false once the loader has ended (the board boots: flashed is
// then counted up when it wrote an image).
bool GnssLoaderInput(GnssLoader *l, const char *data, size_t len, uint64_t now_ms, std::string *out);
// False when the loader's window passed without a handshake (the board boots).
bool GnssLoaderTick(GnssLoader *l, uint64_t now_ms);

// CRC of the blocks as the receiver chains it (reflected CRC-32 without
// inversion over each block, the result byte-reversed and fed in again).
uint32_t GnssLoaderChainCrc(uint32_t start, const uint8_t *block, size_t len);

// Pulses on the board's reset line of a device root: inotify on the line's
// value file and on "host/outputs.log", whose lines tell every level the
// receiver set, a 1 ms pulse as well.
struct GnssResetWatch {
    int ifd = -1;
    int value_wd = -1;
    SimTail outputs;
    bool high = false;
};
// 0 or -1; what the log held before is history.
int GnssResetWatchOpen(GnssResetWatch *w, const std::string &root);
// Pulses completed (high, then low) since the last call.
unsigned GnssResetWatchPulses(GnssResetWatch *w);
void GnssResetWatchClose(GnssResetWatch *w);

#endif
