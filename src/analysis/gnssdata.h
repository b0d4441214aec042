// The board's data port: one thread takes the byte stream from the channel's
// ring and offers every byte to the binary, correction and text decoders side
// by side; complete frames go to their consumers.
#ifndef ANALYSIS_GNSSDATA_H
#define ANALYSIS_GNSSDATA_H

#include <stdint.h>

#include "analysis/oemanalysis/oemframe.h"
#include "protocol/hardware_protocol/uart/uart.h"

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
    uint8_t replay[BINARY_MSG_MAX];
    uint16_t replay_at; // pending bytes: replay[replay_at .. BINARY_MSG_MAX)
    uint8_t replay_sync; // the first pending byte is a sync byte already tried
    GnssDemuxTap tap;    // NULL in service
    void *tap_arg;
} GnssDemux;

// Milliseconds within the current minute of local time (0..59999).
uint32_t GetTimestamp(void);

// Empty buffers and flags, no tap; also resets the framers' own state.
void GnssDemuxInit(GnssDemux *demux);
// One byte of the stream, and whatever it makes to be offered again.
void GnssDemuxByte(GnssDemux *demux, uint8_t ch);
// n bytes of the stream, as n calls of GnssDemuxByte.
void GnssDemuxBytes(GnssDemux *demux, const uint8_t *data, uint32_t n);
// Takes what the channel's ring holds (a bounded chunk) through the
// demultiplexer; the number of bytes taken, 0 when the ring was empty.
uint32_t GnssDemuxPoll(UartInfo *port, GnssDemux *demux);

// The demultiplexer loop over one channel's ring; never returns.
void GNSS_MessageHandle(UartInfo *port);
// Thread body: GNSS_MessageHandle on the data port.
void *GnssCom2MessageHandleThread(void *arg);

#endif
