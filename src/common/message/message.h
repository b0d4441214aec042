// The receiver's binary message frame (the board's binary log layout: 28-byte
// header, payload, CRC-32) and the fixed messages built directly on it.
#ifndef COMMON_MESSAGE_MESSAGE_H
#define COMMON_MESSAGE_MESSAGE_H

#include <stdint.h>

#include "tools/byteorder/byteorder.h" // the fields of a frame

#define MSG_HEADER_LEN 28
#define MSG_CRC_LEN 4
#define MSG_FRAME_EXTRA (MSG_HEADER_LEN + MSG_CRC_LEN)

// Family A: the board's logs and most receiver messages.
#define MSG_SYNC_A1 0xAA
#define MSG_SYNC_A2 0x44
// Family B: the receiver's own message numbers 2 to 5.
#define MSG_SYNC_B1 0xBB
#define MSG_SYNC_B2 0x33
#define MSG_SYNC3 0x12

// The header as a record, little-endian on the wire. Frames are written
// byte by byte (MsgHeaderWrite), never by laying this record over a buffer.
#pragma pack(push, 1)
typedef struct tag_MsgHeader_s {
    uint8_t sync1;
    uint8_t sync2;
    uint8_t sync3;
    uint8_t hearder_len;
    uint16_t msg_id;
    uint16_t reserved1;
    uint16_t msg_len;
    uint16_t reserved2;
    uint16_t reserved3;
    uint16_t week;
    uint32_t ms;
    uint16_t reserved4;
    uint16_t reserved5;
    uint16_t reserved6;
    uint16_t reserved7; // message version
} MsgHeader;
#pragma pack(pop)
static_assert(sizeof(MsgHeader) == MSG_HEADER_LEN, "MsgHeader");

// Writes the 28 header bytes of h into out.
void MsgHeaderWrite(uint8_t *out, const MsgHeader *h);
// Reads 28 header bytes into h.
void MsgHeaderRead(const uint8_t *in, MsgHeader *h);

// Family-A / family-B frame of payload (len bytes, may be NULL when len is
// 0; may lie inside out) into out, which must hold len + 32 bytes.
// Returns len + 32.
int EncodeSysNovatelMsg(uint16_t msg_id, uint16_t version, const void *payload, uint16_t len,
                        uint16_t week, uint32_t ms, void *out);
int EncodeNewSysNovatelMsg(uint16_t msg_id, uint16_t version, const void *payload, uint16_t len,
                           uint16_t week, uint32_t ms, void *out);

#define MSG904_PAYLOAD_LEN 136
#define MSG904_FRAME_LEN (MSG904_PAYLOAD_LEN + MSG_FRAME_EXTRA)
// Status record 904 for the screen MCU into out (168 bytes); 168.
int Encode904BinaryMsg(void *out);

// Time-status message 2 to the controller; frame length, or -1 when it
// could not be sent.
int Send2BinaryMsg(void);

#define VERSIONB_FRAME_LEN 144
// The canned version log 37; filled from the unit on the first call only.
int SendVERSIONBMessageToBT(void);
// The canned log as it stands now (for the tests and the screen MCU).
const uint8_t *GetVERSIONBMessage(void);
// Back to the state at process start: the log is filled again on its next use.
void VersionbReset(void);

#define SI_FRAME_LEN 155
#define SI_BUF_LEN 156
// The "$$SI" identification frames into out (156 bytes); 155.
int Encode$$SIInfo(void *out);

uint8_t XORCheckSum(const void *data, int count);

#endif
