// Recorded board streams for the simulated GNSS board: cutting a stream into
// whole frames, replaying one or several at a byte rate (several are mixed
// frame by frame), and faults injected into outgoing frames.
#ifndef SIM_SIMLIB_GNSS_STREAM_H
#define SIM_SIMLIB_GNSS_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum {
    GNSS_CHUNK_JUNK = 0, // bytes that form no frame
    GNSS_CHUNK_NOVATEL,  // AA 44 12 binary log with a good CRC-32
    GNSS_CHUNK_RTCM3,    // D3 frame with a good CRC-24Q
    GNSS_CHUNK_RTCM2,    // RTCM 2 six-of-eight frame with good parity
    GNSS_CHUNK_TEXT,     // "$..." or "#..." line ending in LF
};

struct GnssChunk {
    int kind = GNSS_CHUNK_JUNK;
    size_t off = 0, len = 0;
};

// Cuts data into frames and runs of other bytes (runs of at most 512 bytes);
// the chunks in order are the data, byte for byte.
std::vector<GnssChunk> GnssSplitStream(const std::string &data);
// Length of the whole frame starting at off and its kind, or 0.
size_t GnssFrameAt(const std::string &data, size_t off, int *kind);

// ---- replay and mixing -----------------------------------------------------

struct GnssReplaySource {
    std::string name;
    std::string data;
    std::vector<GnssChunk> chunks;
    size_t next = 0;
};

struct GnssReplay {
    std::vector<GnssReplaySource> sources;
    double rate = 20000;  // bytes per second over all sources; 0: no limit
    bool loop = false;    // start a source again when it ends
    double budget = 0;
    uint64_t last_ms = 0;
    size_t turn = 0;
};

// Adds a recorded stream (a file, or bytes in memory). 0 or -1.
int GnssReplayAddFile(GnssReplay *r, const std::string &path);
void GnssReplayAddData(GnssReplay *r, const std::string &name, const std::string &data);
// Whole chunks due by now_ms, taking the sources in turn one frame at a
// time; each goes to out with its kind.
void GnssReplayPump(GnssReplay *r, uint64_t now_ms, std::vector<std::pair<int, std::string>> *out);
// True when every source has ended (never while looping).
bool GnssReplayDone(const GnssReplay &r);

// ---- timed replay ------------------------------------------------------------
// A recorded board log stream sent by its time tags: each AA 44 12 frame goes
// out when the board's clock reaches its tag, in the order of the file (a
// frame tagged earlier than one before it, an ephemeris say, goes with that
// one). At the end the stream starts again with every tag moved on by the
// span of the recording, so the epochs run on without a gap or a repeat.

struct GnssTimedFrame {
    size_t off = 0, len = 0;
    uint64_t tag = 0; // GPS ms of the header; 0: week 0, no time yet
    uint64_t due = 0; // when it goes out in the first pass
};

// A cycle slip injected into the replayed range epochs (log 140): from its
// epoch on, the satellite's channels lock again as after a reacquisition,
// their lock times running from 0 and their ADR moved by whole cycles.
struct GnssSlip {
    int sys = 0;        // board system code: 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou
    int prn = 0;        // as the channel records carry it (GLONASS: slot + 37)
    uint64_t epoch = 0; // replayed epochs from the replay's start; 0: the first
    int32_t cycles = 7;
};

// What a slipped channel (system, PRN, signal) carries on: 1/32 s taken off
// its recorded lock time, 1/256 cycles added to its ADR, the slips begun.
struct GnssSlipChannel {
    uint32_t lock_off = 0;
    uint32_t last_in = 0, last_out = 0; // recorded and sent lock time of the last epoch
    int64_t adr_off = 0;
    std::vector<size_t> begun;
};

// "SYS:PRN:EPOCH[:CYCLES]": SYS one of G R S E C and PRN as RINEX numbers
// the satellite (R05, S29), CYCLES 7 when not given. 0 or -1.
int GnssSlipParse(const std::string &text, GnssSlip *s);

struct GnssTimedReplay {
    std::string name, data;
    std::vector<GnssTimedFrame> frames;
    uint64_t start = 0; // tag of the first frame with a time: the board's clock starts there
    uint64_t epoch = 0; // the smallest step between tags
    uint64_t span = 0;  // what each new pass adds to the tags
    bool loop = true;
    size_t next = 0;
    uint64_t pass = 0;
    std::vector<GnssSlip> slips;
    std::map<uint32_t, GnssSlipChannel> slipped;
};

struct GnssTimedOut {
    uint16_t id;
    uint64_t tag; // as sent; 0: no time
    std::string frame;
};

// Takes the binary logs of a recorded stream (other bytes are left out),
// with a GLONASS raw strings log (792) built beside each decoded GLONASS
// ephemeris (723), as a board logging both would send them.
// 0, or -1 when no frame has a time.
int GnssTimedReplayLoad(GnssTimedReplay *r, const std::string &name, const std::string &data);
int GnssTimedReplayOpen(GnssTimedReplay *r, const std::string &path);
// The frames due by the board's GPS time gps_ms, in order, their tags moved
// on by the pass they belong to and the slips applied. Frames without a
// time come only in the first pass, at the start.
void GnssTimedReplayPump(GnssTimedReplay *r, uint64_t gps_ms, std::vector<GnssTimedOut> *out);

// ---- faults -------------------------------------------------------------------

enum {
    GNSS_FAULT_BITFLIP = 0, // one bit flipped after the sync bytes: the check fails
    GNSS_FAULT_TRUNCATE,    // the frame is cut short
    GNSS_FAULT_FALSESYNC,   // AA 44 12 written into an RTCM 3 payload, CRC-24Q made good
    GNSS_FAULT_LONGLINE,    // a checksummed NMEA line of 3000 characters before the frame
    GNSS_FAULT_KINDS
};

struct GnssFaultRule {
    int kind = 0;
    unsigned every = 1; // every n-th frame the rule applies to
    unsigned seen = 0;
};

struct GnssFaults {
    std::vector<GnssFaultRule> rules;
    uint32_t rng = 12345;
    unsigned injected[GNSS_FAULT_KINDS] = {0, 0, 0, 0};
};

// "bitflip[:N],truncate[:N],falsesync[:N],longline[:N]" ("none" or empty: no
// faults). 0 or -1 for an unknown name or a bad count.
int GnssFaultsParse(const std::string &list, GnssFaults *f);
// Passes one outgoing frame of a chunk kind through the rules; the frame may
// be changed, and bytes to send before it may be added to *before.
void GnssFaultsApply(GnssFaults *f, int kind, std::string *frame, std::string *before);
const char *GnssFaultName(int kind);

#endif
