// The board's data port: one thread takes the byte stream from the channel's
// ring and offers every byte to the binary, correction and text decoders side
// by side; complete frames go to their consumers.
#ifndef ANALYSIS_GNSSDATA_H
#define ANALYSIS_GNSSDATA_H

#include <stddef.h>
#include <stdint.h>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/oemframe.h"
#include "common/sharedmemory/sharedmemory.h"
#include "protocol/hardware_protocol/uart/uart.h"

// ---- GNSS information published by the decoders --------------------------------
// The data-port thread publishes per chunk of the stream: what its decoders
// set while a pass is open is kept in the pass and written at its end, all
// items in one pass under the segment's semaphore. A text is built from its
// source only when it is published or read, so a text replaced within the
// pass is never built. Outside a pass every call goes to the segment at once.

// Builds a text into text (GNSS_TEXT_BUILD_MAX bytes, NUL-terminated); its length.
typedef int (*GnssTextBuild)(const void *arg, char *text);

#define GNSS_TEXT_BUILD_MAX 8192
#define GNSS_TEXT_ARG_MAX 3624 // the largest source: a 911 log and the fix

typedef struct tag_GnssTextSource_s {
    GnssTextBuild build;
    uint8_t arg[GNSS_TEXT_ARG_MAX];
} GnssTextSource;

typedef struct tag_GnssInfoPass_s {
    uint8_t staged[sizeof(GNSSInfo)]; // the items set in this pass, one after another
    uint32_t offset[GNSS_ENTRY_COUNT];
    uint32_t width[GNSS_ENTRY_COUNT];
    uint16_t dirty;   // bit per item: staged
    uint16_t unbuilt; // bit per text item: only its source is kept
    GnssTextSource source[ENTRY_BESTPOSA + 1];
    char text[GNSS_TEXT_BUILD_MAX];
} GnssInfoPass;

// Opens a pass on the calling thread (one at a time per thread).
void GnssInfoPassBegin(GnssInfoPass *pass);
// Writes what the pass holds and closes it; 0, -1 as the batch write.
int GnssInfoPassEnd(void);
// SetGNSSInfoToSharedMemory through the pass.
int GnssInfoSet(int item, const void *buf);
// A text item built by build(arg) (len bytes of arg are kept).
int GnssInfoSetText(int item, GnssTextBuild build, const void *arg, size_t len);
// GetGNSSInfoFromSharedMemory as this thread will have published it: an item
// set in the open pass comes from there.
int GnssInfoGet(int item, void *buf);

// ---- the demultiplexer ------------------------------------------------------------

// What a tap sees: every frame handed on, after its consumers, and every
// complete line, before the line decoder.
typedef enum {
    DEMUX_BINARY = 0,
    DEMUX_RTCM3 = 1,
    DEMUX_RTCM2 = 2,
    DEMUX_CMR = 3,
    DEMUX_LINE = 4,
} DemuxKind;

typedef void (*GnssDemuxTap)(void *arg, int kind, const BinaryMsg *frame, const NMEAMsg *line);

// Bytes taken from the ring at once: one publishing pass each. At the line
// rate this is about 180 ms of the stream, so it only fills after a backlog.
#define DEMUX_CHUNK 16384

// All state of one demultiplexer. Bytes of a binary frame that turned out
// false (bad length or CRC) wait in replay to be offered again.
typedef struct tag_GnssDemux_s {
    MessageType type;
    BinaryMsg binary;
    BinaryMsg rtcm3;
    BinaryMsg rtcm2;
    BinaryMsg cmr;
    NMEAMsg line;
    SyncWindow window;
    SyncWindow sync_window; // the window when the binary sync byte came
    BinaryReplay replay;
    GnssDemuxTap tap; // NULL in service
    void *tap_arg;
    GnssInfoPass pass;
    uint8_t chunk[DEMUX_CHUNK];
} GnssDemux;

// Milliseconds within the current minute of local time (0..59999).
uint32_t GetTimestamp(void);

// Empty buffers and flags, no tap; also resets the framers' own state.
void GnssDemuxInit(GnssDemux *demux);
// One byte of the stream, and whatever it makes to be offered again.
void GnssDemuxByte(GnssDemux *demux, uint8_t ch);
// n bytes of the stream, as n calls of GnssDemuxByte, in one publishing pass.
void GnssDemuxBytes(GnssDemux *demux, const uint8_t *data, uint32_t n);
// Takes what the channel's ring holds (at most DEMUX_CHUNK bytes) through
// the demultiplexer; the number of bytes taken, 0 when the ring was empty.
uint32_t GnssDemuxPoll(UartInfo *port, GnssDemux *demux);

// The demultiplexer loop over one channel's ring; never returns.
void GNSS_MessageHandle(UartInfo *port);
// Thread body: GNSS_MessageHandle on the data port.
void *GnssCom2MessageHandleThread(void *arg);

#endif
