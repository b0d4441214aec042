// Frame and line buffers shared by the board-stream decoders of one thread.
#ifndef ANALYSIS_OEMANALYSIS_OEMFRAME_H
#define ANALYSIS_OEMANALYSIS_OEMFRAME_H

#include <stdint.h>

// Which decoder owns the stream for now; for RTCM2/RTCM3/CMR the value is
// also the decoder's state (0 = hunting).
typedef struct tag_MessageType_s {
    uint8_t Novatel;
    uint8_t RTCM2;
    uint8_t RTCM3;
    uint8_t CMR;
    uint8_t ASCII;
} MessageType;

typedef struct {
    uint8_t h_len;
    uint8_t l_len;     // RTCM 2 sub-type
    uint16_t msg_id;   // message number of the frame
    uint16_t msg_len;  // payload length as the frame's length field gives it
    uint32_t time;
    uint16_t t_len;    // total frame length in bytes
    uint8_t available; // 1 = the frame is complete
} BinaryHeader;

#define BINARY_MSG_MAX 7201

typedef struct tag_BinaryMsg_s {
    BinaryHeader header;
    uint8_t msg[BINARY_MSG_MAX]; // the frame as received, sync bytes included
    uint16_t w_index;
    uint32_t time;
    uint8_t available;
} BinaryMsg;

#define NMEA_MSG_MAX 2049
#define NMEA_COMMA_MAX 40

typedef struct tag_NMEAMsg_s {
    char msg[NMEA_MSG_MAX];
    uint8_t comma[NMEA_COMMA_MAX];
    uint16_t w_index;
    uint16_t msg_id; // 218 GGA, 225 RMC, 9999 "#VERSIONA"...
    uint32_t time;
    uint8_t available;
} NMEAMsg;

// The last three bytes before the current one, oldest first, and a zero.
#define SYNC_WINDOW_BYTES 3
typedef uint8_t SyncWindow[SYNC_WINDOW_BYTES + 1];

// The current byte becomes the newest of the window.
static inline void SyncWindowShift(SyncWindow window, uint8_t ch)
{
    window[0] = window[1];
    window[1] = window[2];
    window[2] = ch;
}

// n bytes went by: the window holds the last three of them (with older ones
// when n is below three).
static inline void SyncWindowShiftRun(SyncWindow window, const uint8_t *p, uint32_t n)
{
    for (uint32_t j = n > 3 ? n - 3 : 0; j < n; j++)
        SyncWindowShift(window, p[j]);
}

#endif
