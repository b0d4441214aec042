// Framers of the board's correction output on the data port: RTCM 3, RTCM 2
// (six-of-eight bytes, 30-bit words) and CMR. They only find frame
// boundaries and check integrity; one byte per call.
#ifndef ANALYSIS_OEMANALYSIS_RTCMFRAME_H
#define ANALYSIS_OEMANALYSIS_RTCMFRAME_H

#include <stdint.h>

#include "analysis/oemanalysis/oemframe.h"

#define CRC24_POLY 0x1864CFB
#define RTCM3_FRAME_MAX 2048
#define CMR_FRAME_MAX 2048
#define RTCM3_PREAMBLE 0xD3
#define RTCM2_PREAMBLE 0x66
// Complemented preamble: the first byte of a frame whose previous word ended
// with D30 = 1.
#define RTCM2_PREAMBLE_FLIPPED 0x59
#define CMR_STX 0x02
#define CMR_ETX 0x03
#define CMR_TYPE 0x93
#define CMR_MSG_ID 147

// Bits of one RTCM 2 word with its neighbours: six per window byte.
#define RTCM2_WORD_BITS 42
#define RTCM2_WINDOW 7

// RTCM 2 preamble, D1 to D8.
extern const int synbit[8];

// One byte per call: 0 = go on (the frame is complete when
// frame->header.available is 1), -1 = frame abandoned or missing buffer.
// The state number lives in type->RTCM3 / RTCM2 / CMR (0 = hunting).
int DecodeRTCM3XFormatMsg(char ch, BinaryMsg *frame, MessageType *type);
int DecodeRTCM2XFormatMsg(char ch, BinaryMsg *frame, MessageType *type);
int DecodeCMRFormatMsg(char ch, BinaryMsg *frame, MessageType *type, const uint8_t *window);
// Data-word bytes (0x40..0x7F) of an RTCM 2 frame stored at once, up to but
// not including the byte that completes the frame; the count, 0 when the
// framer is not in the data words. The same as that many calls of
// DecodeRTCM2XFormatMsg.
uint32_t RTCM2DataRun(BinaryMsg *frame, MessageType *type, const uint8_t *p, uint32_t n);
// Payload bytes of an RTCM 3 frame past its message number, stored at once:
// as many of p[0..n) as the payload still needs; the count, 0 when the
// framer is elsewhere. The same as that many calls of DecodeRTCM3XFormatMsg.
uint32_t RTCM3PayloadRun(BinaryMsg *frame, MessageType *type, const uint8_t *p, uint32_t n);

// Clears the framers' own state between frames (CRC bytes, RTCM 2 word
// window and last byte, CMR checksum); the start-up state.
void RtcmFrameReset(void);

// CRC-24Q of RTCM 10403: generator 0x1864CFB, starts at 0, MSB first
// (eight bytes per step).
uint32_t CalculateCRC24(const uint8_t *data, uint32_t length);

// RTCM 2 word helpers over 42 one-bit integers: window byte i holds bits
// 6i..6i+5. After word_reverse, bits[4] and bits[5] are D29* and D30* of the
// previous word and bits[5 + k] is Dk of the current word (k = 1..30).
int ch2bit(uint8_t ch, int n);
void word_extract(const uint8_t *window, int *bits);
void word_copy(int *dst, const int *src);
void word_reverse(int *bits);
void word_flip(int *bits);
// 0 when D25..D30 match the parity of D1..D24, D29* and D30*.
int parity(const int *bits);
int readheader1(const int *bits);
int readheader2(const int *bits);
int read_preamb2(const int *bits);
int readheader_sub(const int *bits);
// The same check on a 32-bit word, as the framer runs it: window bytes 1..5
// into *word as D1..D30 (D1 the top bit of 30) with D1..D24 restored by D30*
// of byte 0; 0 when the parity holds.
int Rtcm2WordCheck(const uint8_t *window, uint32_t *word);

#endif
