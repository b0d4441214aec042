// A small NTRIP 1.0 caster for the receiver's NTRIP client and server to
// talk to: "GET /" gets the source table, "GET /MOUNT" with Basic
// credentials gets "ICY 200 OK" and the mountpoint's data, "SOURCE PASS
// /MOUNT" (or "MOUNT" without the slash) gets "ICY 200 OK" and its upload is
// relayed to the mountpoint's clients. A mountpoint can be fed from a file of
// RTCM 3, epoch by epoch at a set period. It keeps a record of what happened
// (connection attempts, requests, GGA lines, uploads, send stamps of each
// frame) and plays the faults of a bad caster. It listens on 127.0.0.1 only
// and runs in its own thread, waiting on poll.
#ifndef SIM_SIMLIB_NTRIP_CASTER_H
#define SIM_SIMLIB_NTRIP_CASTER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum SimCasterFault {
    SIM_CASTER_FAULT_NONE = 0,
    SIM_CASTER_FAULT_REFUSE,   // 401 to a client, "ERROR - Bad Password" to a source
    SIM_CASTER_FAULT_CLOSE,    // closed right after the request
    SIM_CASTER_FAULT_SILENT,   // taken and never answered, kept open
    SIM_CASTER_FAULT_SPLIT,    // the answer in two writes: "IC", then the rest
    SIM_CASTER_FAULT_STALL,    // nothing more after N bytes of the answer, kept open
    SIM_CASTER_FAULT_CUT,      // closed after N bytes of the answer
    SIM_CASTER_FAULT_NO_READ,  // a source's upload is no longer read
    SIM_CASTER_FAULT_KINDS
};

// "none", "refuse", ...; the kind, or -1.
int SimCasterFaultByName(const std::string &name);

struct SimCasterMount {
    std::string name;        // without the slash
    std::string user, pass;  // a client's credentials; empty user: any are taken
    std::string source_pass; // of "SOURCE"; empty: no uploads
    std::string feed_file;   // RTCM 3 sent to its clients, looped; empty: none
    unsigned epoch_ms = 1000; // one epoch of the feed per this period
    int fault = SIM_CASTER_FAULT_NONE;
    size_t fault_bytes = 0;
};

struct SimCasterConfig {
    int port = 0; // 0: any free port
    std::vector<SimCasterMount> mounts;
    // The source table's records in place of the mountpoints' own "STR;"
    // lines (any bytes, any size), when table_given.
    bool table_given = false;
    std::string table;
    bool table_split_end = false; // "ENDSOURCE" and "TABLE" in two writes
    bool table_no_end = false;    // no "ENDSOURCETABLE", no length, no close
    int fault = SIM_CASTER_FAULT_NONE; // for every request, ahead of the mountpoint's
    size_t fault_bytes = 0;
    unsigned epoch_ms = 0;  // when set, every feed's period
    bool keep_bytes = true; // keep the bytes sent and uploaded in the record
    // When set, one line per event is appended to this file (passwords
    // masked) and each upload to "<record_dir>/ntrip-upload-N", N the
    // mountpoint's index.
    std::string record_dir;
};

enum SimCasterKind { SIM_CASTER_PENDING = 0, SIM_CASTER_TABLE, SIM_CASTER_CLIENT, SIM_CASTER_SOURCE,
                     SIM_CASTER_REFUSED, SIM_CASTER_BAD };

// One connection as the record keeps it.
struct SimCasterConn {
    int id = 0;
    uint64_t accept_ms = 0, close_ms = 0; // close_ms 0: still open
    std::string request;                  // its bytes up to the blank line
    int kind = SIM_CASTER_PENDING;
    std::string mount;
    std::string answer;    // what the caster answered (header, table)
    std::string stream;    // bytes sent after the answer (keep_bytes)
    std::string uploaded;  // a source's bytes after its request (keep_bytes)
};

struct SimCasterGga {
    int conn;
    uint64_t ms;
    std::string line; // without CR LF
};

// When the last byte of a fed frame went to a client's socket.
struct SimCasterStamp {
    int conn;
    uint64_t frame; // its index in the feed, counted from 0 across loops
    uint64_t us;    // SimNowUs
};

// When an upload's bytes up to end (an offset in SimCasterUpload) arrived.
struct SimCasterArrival {
    size_t end;
    uint64_t us; // SimNowUs
};

struct SimCaster;

// Starts the caster's thread. NULL, with a message on standard error, when
// it cannot listen or a feed file cannot be read.
SimCaster *SimCasterStart(const SimCasterConfig &cfg);
void SimCasterStop(SimCaster *c);
int SimCasterPort(const SimCaster *c);

// Faults set while it runs; mount "" is the whole caster.
void SimCasterSetFault(SimCaster *c, const std::string &mount, int fault, size_t bytes = 0);
// Closes the listener for ms milliseconds (attempts meanwhile are refused).
void SimCasterPauseListening(SimCaster *c, unsigned ms);
// Replaces the table records (as table of the configuration).
void SimCasterSetTable(SimCaster *c, const std::string &table, bool split_end, bool no_end);

// The record.
std::vector<uint64_t> SimCasterAttempts(SimCaster *c); // SimNowMs of each accepted connection
std::vector<SimCasterConn> SimCasterConns(SimCaster *c);
std::vector<SimCasterGga> SimCasterGgas(SimCaster *c);
std::vector<SimCasterStamp> SimCasterStamps(SimCaster *c);
std::string SimCasterUpload(SimCaster *c, const std::string &mount); // every upload to it, joined (keep_bytes)
std::vector<SimCasterArrival> SimCasterUploadArrivals(SimCaster *c, const std::string &mount);
// The feed's frames of one mountpoint in the order they are sent.
std::vector<std::string> SimCasterFeedFrames(SimCaster *c, const std::string &mount);

// The RTCM 3 frames of a file cut into epochs as a feed sends them: an
// epoch ends with an observation frame that says no more follow; epoch_end
// holds the index after each epoch's last frame. false when the file cannot
// be read or holds no frame.
bool SimCasterFileEpochs(const std::string &path, std::vector<std::string> *frames, std::vector<size_t> *epoch_end);

// "STR;NAME;..." record of a mountpoint as the caster lists it, CR LF ended.
std::string SimCasterStrRecord(const std::string &mount);

// A "--ntrip-..." option of "devsim run" (see SimRadioOption):
// "--ntrip-caster PORT", "--ntrip-mount NAME:USER:PASS:SOURCEPASS[:FILE]",
// "--ntrip-epoch-ms N", "--ntrip-fault KIND[:BYTES]".
int SimCasterOption(SimCasterConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimCasterOptionsHelp;

#endif
