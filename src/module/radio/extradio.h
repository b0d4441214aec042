// External radio on the LEMO port: selected RTCM 3 frames of the board go
// out there, and its "$$RJ"/"$$RI" frames are relayed to the controller.
#ifndef MODULE_RADIO_EXTRADIO_H
#define MODULE_RADIO_EXTRADIO_H
#include <stdint.h>

#include <atomic>

#include "analysis/oemanalysis/oemframe.h"
#include "analysis/orderanalysis/orderanalysis.h"
#include "protocol/hardware_protocol/uart/uart.h"

typedef enum {
    EXT_RADIO_OFF = 0,
    EXT_RADIO_START = 1,
    EXT_RADIO_ON = 2,
} ExtraRadioState;

// The send ring uses the first bytes of the record's ring; one byte stays
// free so that a full ring never reads as empty.
#define EXT_RADIO_RING_SIZE 102400u
// The longest RTCM 3 frame: preamble, 10-bit length, 1023 bytes, CRC.
#define EXT_RADIO_FRAME_MAX 1029
// A write to the LEMO port takes whole frames up to this many bytes (a
// longer frame alone): about 90 ms of the line at 115200 baud.
#define EXT_RADIO_CHUNK_MAX 1024

extern UartInfo g_SendExtRadioUartinfo;
extern std::atomic<int> g_ExtRadioState;
extern std::atomic<uint8_t> ExtRadioChannel;

int PushExtRadioOemData(BinaryMsg *frame);
// Takes the oldest whole frames of the ring into out (EXT_RADIO_FRAME_MAX
// bytes); the number of bytes taken, 0 when the ring is empty.
int PopExtRadioOemData(UartInfo *channel, uint8_t *out);
void *ExtraRadioSendThread(void *arg);
int DecodeExtRadioCmd(char *line, int len, Source_E source);
// Frames dropped because the ring had no room for them.
uint32_t ExtRadioDroppedFrames(void);
// Empty ring, no drops, state as at process start (tests; sender stopped).
void ExtRadioReset(void);

#endif
