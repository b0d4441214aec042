// The way back from the GNSS board's command port: its output goes to the
// connected controller in whole messages and, while the USB serial port is
// bridged to the board, unchanged to the USB serial and LEMO ports.
#ifndef ANALYSIS_COM1RELAY_H
#define ANALYSIS_COM1RELAY_H

#include <stdint.h>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/oemframe.h"

#define RELAY_BUF_SIZE 1048576u // bytes kept since the last hand-over
#define RELAY_CHUNK_MAX 4096u   // bytes taken from the ring at once
#define RELAY_PORT_WAITS 20     // 1 ms waits for a full USB or LEMO port

// Where a finished chunk goes (SendMsgToConnected in the thread).
typedef int (*RelaySendFn)(const void *buf, int len);

#define RELAY_NO_MARK 0xFFFFFFFFu

// The relay's own buffers, apart from those of the data port. A binary
// frame whose length or CRC fails leaves the relay buffer whole, and the
// bytes after its sync are offered again (replay): of those, only messages
// found in them are kept.
typedef struct tag_Com1Relay_s {
    uint8_t buf_filter_msg[RELAY_BUF_SIZE];
    uint32_t buf_filter_msg_index; // wraps to 0 at the end of the buffer
    BinaryMsg frame;
    NMEAMsg line;
    MessageType type;
    SyncWindow window;
    SyncWindow sync_window; // the window when the binary sync byte came
    uint32_t frame_start;   // where the frame in progress begins in buf_filter_msg
    // Replayed bytes not (yet) in a message: buf_filter_msg[unkept ..
    // unkept_end), up to the end while the replay runs (unkept_end
    // RELAY_NO_MARK). They go unless a message starts in them, which the
    // three bytes after the replay may still do.
    uint32_t unkept;
    uint32_t unkept_end;
    uint8_t after_replay; // bytes since the replay ended
    BinaryReplay replay;
} Com1Relay;

void Com1RelayReset(Com1Relay *relay);
// Copies a chunk as it came from the board to the USB serial port and,
// unless an echo sounder uses it, the LEMO port; only while the USB serial
// bridge is on the GNSS board.
void Com1RelayCopyToPorts(const uint8_t *data, uint32_t len);
// Back to the state at process start: no port marked as stalled.
void Com1RelayPortsReset(void);
// Runs a chunk through the frame reader and the line collector; every
// complete binary log with a good CRC or recognised text line ends a
// hand-over of all bytes since the previous one.
void Com1RelayDecode(Com1Relay *relay, const uint8_t *data, uint32_t len, RelaySendFn send);

// Thread body over the command-port channel (GNSSCOM1Info); never returns.
void *GnssCom1TransparentThread(void *port);

#endif
