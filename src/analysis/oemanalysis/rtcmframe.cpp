/*
 * Cuts RTCM 3, RTCM 2 and CMR frames out of a byte stream, one byte per call. The caller's
 * MessageType holds how far a frame has come and the caller's BinaryMsg its bytes, while the check
 * values and the RTCM 2 word window are statics here, so the code serves one stream at a time. A
 * finished frame shows as header.available = 1 with its state value still set, and the caller has
 * to put that state back to 0 before the next frame. The two Run functions take payload in bulk
 * and leave the bytes that finish a frame to the byte-wise decoders.
 */
#include "analysis/oemanalysis/rtcmframe.h"

#include <string.h>

#include <initializer_list>

#include "analysis/gnssdata.h"
#include "tools/crc/crc.h"

const int synbit[8] = {0, 1, 1, 0, 0, 1, 1, 0};

#define RTCM2_WORD_BYTES 5
#define RTCM2_MAX_WORDS 33 // 2 header words + 31 data words

// Only the data-port thread runs the framers: one instance of each state.
static uint8_t rtcm3_crc[3];
// Slot 0 holds the last byte of the word before, slots 1 to 5 the current word. rtcm2_win_pos is
// the next slot to fill; 0 means no frame is being collected.
static uint8_t rtcm2_win[RTCM2_WINDOW];
static int rtcm2_win_pos;
static uint8_t rtcm2_last; // last byte of the previous complete RTCM 2 frame
static int cmr_sum;

// Clears the statics only. The MessageType states belong to the caller and have to go to 0 as
// well, or a half-collected frame would go on without its window and sums.
void RtcmFrameReset(void)
{
    memset(rtcm3_crc, 0, sizeof(rtcm3_crc));
    memset(rtcm2_win, 0, sizeof(rtcm2_win));
    rtcm2_win_pos = 0;
    rtcm2_last = 0;
    cmr_sum = 0;
}

uint32_t CalculateCRC24(const uint8_t *data, uint32_t length)
{
    return CalCRC24Q(data, (int)length);
}

// A new frame: collected from index 0, nothing of the previous one kept.
static void FrameStart(BinaryMsg *frame)
{
    // This also drops the old available flag, msg_id and l_len. Old bytes stay in msg, but beyond
    // w_index.
    memset(&frame->header, 0, sizeof(frame->header));
    frame->w_index = 0;
    frame->time = 0;
    frame->available = 0;
}

// Completion is signalled in header.available; the frame's own available field stays 0. t_len
// counts header and check bytes too.
static void FrameComplete(BinaryMsg *frame)
{
    frame->header.t_len = frame->w_index;
    frame->time = GetTimestamp();
    frame->header.time = frame->time;
    frame->header.available = 1;
}

// ---- RTCM 3 ---------------------------------------------------------------

int DecodeRTCM3XFormatMsg(char ch, BinaryMsg *frame, MessageType *type)
{
    if (frame == NULL || type == NULL)
        return -1;
    uint8_t c = (uint8_t)ch;
    switch (type->RTCM3) {
    case 0:
        if (c != RTCM3_PREAMBLE)
            return -1;
        FrameStart(frame);
        frame->msg[frame->w_index++] = c;
        type->RTCM3 = 1;
        return 0;
    case 1:
        // The low two bits are the top of the 10-bit length, the six above must be zero. The
        // preamble itself fails this test, so D3 D3 00 13 restarts on the second D3.
        if (c & 0xFC) {
            // Reserved bits set: not a frame. A second D3 may be the real start.
            if (c == RTCM3_PREAMBLE) {
                FrameStart(frame);
                frame->msg[frame->w_index++] = c;
                return 0;
            }
            type->RTCM3 = 0;
            return 0;
        }
        frame->msg[frame->w_index++] = c;
        type->RTCM3 = 2;
        return 0;
    case 2:
        frame->msg[frame->w_index++] = c;
        // D3 01 2C gives (1 << 8) | 0x2C = 300 bytes. An empty payload goes straight to state 4,
        // because state 3 would store the first CRC byte as payload.
        frame->header.msg_len = (uint16_t)(((frame->msg[1] & 0x03) << 8) | c);
        type->RTCM3 = frame->header.msg_len != 0 ? 3 : 4;
        return 0;
    case 3:
        if (frame->w_index >= RTCM3_FRAME_MAX)
            return -1;
        frame->msg[frame->w_index++] = c;
        // The message number is the first 12 payload bits: 3E D0 gives 0x3E0 | 0x0D = 1005.
        if (frame->w_index == 4)
            frame->header.msg_id = (uint16_t)(frame->msg[3] << 4);
        else if (frame->w_index == 5)
            frame->header.msg_id = (uint16_t)((frame->msg[3] << 4) | (frame->msg[4] >> 4));
        if (frame->w_index == frame->header.msg_len + 3)
            type->RTCM3 = 4;
        return 0;
    case 4:
    case 5:
        // States 4 and 5 are the first two CRC bytes, highest first; the third arrives in state 6.
        rtcm3_crc[type->RTCM3 - 4] = c;
        frame->msg[frame->w_index++] = c;
        type->RTCM3++;
        return 0;
    case 6: {
        rtcm3_crc[2] = c;
        frame->msg[frame->w_index++] = c;
        uint32_t want = ((uint32_t)rtcm3_crc[0] << 16) | ((uint32_t)rtcm3_crc[1] << 8) | rtcm3_crc[2];
        // The CRC covers the three header bytes and the payload. On a mismatch available stays 0
        // and the state stays 6.
        if (CalculateCRC24(frame->msg, frame->header.msg_len + 3u) != want)
            return -1;
        FrameComplete(frame);
        return 0;
    }
    default:
        frame->w_index = 0;
        type->RTCM3 = 0;
        return -1;
    }
}

// Bulk form of state 3; returns how many bytes it took, 0 when the byte-wise decoder has to go on.
// It waits for w_index 5 so that the message number has been read. With msg_len 19 and w_index 5
// it takes up to 17 bytes and stops before the CRC.
uint32_t RTCM3PayloadRun(BinaryMsg *frame, MessageType *type, const uint8_t *p, uint32_t n)
{
    if (frame == NULL || type == NULL || p == NULL || type->RTCM3 != 3 || frame->w_index < 5)
        return 0;
    uint32_t end = frame->header.msg_len + 3u;
    if (end > RTCM3_FRAME_MAX || frame->w_index >= end)
        return 0;
    uint32_t k = end - frame->w_index;
    if (k > n)
        k = n;
    memcpy(frame->msg + frame->w_index, p, k);
    frame->w_index = (uint16_t)(frame->w_index + k);
    if (frame->w_index == end)
        type->RTCM3 = 4;
    return k;
}

// ---- RTCM 2 word helpers ----------------------------------------------------

int ch2bit(uint8_t ch, int n)
{
    return (ch >> n) & 1;
}

// Each byte's six data bits, highest first as they sit in the byte.
void word_extract(const uint8_t *window, int *bits)
{
    // word_reverse has to follow, then word_flip, then parity. After the reversal bits[4] and
    // bits[5] are the last two bits of the word before, and D1 starts at bits[6].
    for (int i = 0; i < RTCM2_WINDOW; i++) {
        for (int j = 0; j < 6; j++)
            bits[6 * i + j] = ch2bit(window[i], 5 - j);
    }
}

void word_copy(int *dst, const int *src)
{
    memcpy(dst, src, RTCM2_WORD_BITS * sizeof(int));
}

// The lowest bit of a byte is sent first.
void word_reverse(int *bits)
{
    for (int i = 0; i < RTCM2_WINDOW; i++) {
        int *g = bits + 6 * i;
        for (int j = 0; j < 3; j++) {
            int t = g[j];
            g[j] = g[5 - j];
            g[5 - j] = t;
        }
    }
}

#define D(k) bits[5 + (k)]
#define D29S bits[4]
#define D30S bits[5]

void word_flip(int *bits)
{
    // A set D30* means D1..D24 were sent inverted; the parity bits were not. A second call would
    // invert them again.
    if (D30S) {
        for (int k = 1; k <= 24; k++)
            D(k) ^= 1;
    }
}

// Returns 0 when all six parity bits match, else 1. The equations hold for the data bits after
// word_flip.
int parity(const int *bits)
{
    int p25 = D29S ^ D(1) ^ D(2) ^ D(3) ^ D(5) ^ D(6) ^ D(10) ^ D(11) ^ D(12) ^ D(13) ^ D(14) ^ D(17) ^ D(18) ^
              D(20) ^ D(23);
    int p26 = D30S ^ D(2) ^ D(3) ^ D(4) ^ D(6) ^ D(7) ^ D(11) ^ D(12) ^ D(13) ^ D(14) ^ D(15) ^ D(18) ^ D(19) ^
              D(21) ^ D(24);
    int p27 = D29S ^ D(1) ^ D(3) ^ D(4) ^ D(5) ^ D(7) ^ D(8) ^ D(12) ^ D(13) ^ D(14) ^ D(15) ^ D(16) ^ D(19) ^
              D(20) ^ D(22);
    int p28 = D30S ^ D(2) ^ D(4) ^ D(5) ^ D(6) ^ D(8) ^ D(9) ^ D(13) ^ D(14) ^ D(15) ^ D(16) ^ D(17) ^ D(20) ^
              D(21) ^ D(23);
    int p29 = D30S ^ D(1) ^ D(3) ^ D(5) ^ D(6) ^ D(7) ^ D(9) ^ D(10) ^ D(14) ^ D(15) ^ D(16) ^ D(17) ^ D(18) ^
              D(21) ^ D(22) ^ D(24);
    int p30 = D29S ^ D(3) ^ D(5) ^ D(6) ^ D(8) ^ D(9) ^ D(10) ^ D(11) ^ D(13) ^ D(15) ^ D(19) ^ D(22) ^ D(23) ^
              D(24);
    return (p25 != D(25)) || (p26 != D(26)) || (p27 != D(27)) || (p28 != D(28)) || (p29 != D(29)) ||
           (p30 != D(30));
}

static int ReadBits(const int *bits, int first, int last)
{
    // The first bit becomes the highest: D9..D14 = 010010 reads as 18.
    int v = 0;
    for (int k = first; k <= last; k++)
        v = (v << 1) | D(k);
    return v;
}

int readheader1(const int *bits)
{
    return ReadBits(bits, 9, 14);
}

int readheader2(const int *bits)
{
    return ReadBits(bits, 17, 21);
}

int read_preamb2(const int *bits)
{
    return ReadBits(bits, 1, 4);
}

int readheader_sub(const int *bits)
{
    return ReadBits(bits, 9, 14);
}

#undef D
#undef D29S
#undef D30S

// ---- RTCM 2 framer ------------------------------------------------------------

// Parity of D1..D24 (D1 the top bit of the 30-bit word) for D25..D30, and
// whether D29* (1) or D30* (2) takes part: the equations of parity() above.
typedef struct {
    uint32_t mask;
    uint8_t star; // 1: D29*, 2: D30*
} Rtcm2ParityRow;

// Dk sits at bit 30 - k, so D1 is bit 29, D24 bit 6 and D30 bit 0. DBits({1, 2, 3}) is 0x38000000.
static constexpr uint32_t DBits(std::initializer_list<int> ks)
{
    uint32_t m = 0;
    for (int k : ks)
        m |= 1u << (30 - k);
    return m;
}

static constexpr uint32_t kD1ToD24 = 0x3FFFFFC0u;

static constexpr Rtcm2ParityRow kRtcm2Parity[6] = {
    {DBits({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}), 1},
    {DBits({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}), 2},
    {DBits({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}), 1},
    {DBits({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}), 2},
    {DBits({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}), 2},
    {DBits({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}), 1},
};

// The six data bits of a byte in transmission order (lowest first), as the
// top-first bits of a 6-bit group.
struct Rtcm2Rev6 {
    uint8_t v[64];
    constexpr Rtcm2Rev6() : v()
    {
        // Index 100110 becomes 011001, which spares Rtcm2WordCheck a loop over the bits of each
        // byte.
        for (int i = 0; i < 64; i++) {
            int r = 0;
            for (int j = 0; j < 6; j++)
                r |= ((i >> j) & 1) << (5 - j);
            v[i] = (uint8_t)r;
        }
    }
};
static constexpr Rtcm2Rev6 kRev6;

static int Parity32(uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (int)(v & 1);
}

// window[0] is the last byte of the word before, window[1] to window[5] are the word itself.
// Returns 0 for good parity, else 1; the word is written in both cases, its data bits already
// turned back.
int Rtcm2WordCheck(const uint8_t *window, uint32_t *word)
{
    uint32_t w = 0;
    for (int i = 1; i <= RTCM2_WORD_BYTES; i++)
        w = (w << 6) | kRev6.v[window[i] & 0x3F];
    int d29s = (window[0] >> 4) & 1;
    int d30s = (window[0] >> 5) & 1;
    // Has to come before the parity loop, which works on the true data bits.
    if (d30s)
        w ^= kD1ToD24;
    *word = w;
    uint32_t data = w & ~0x3Fu;
    for (int p = 0; p < 6; p++) {
        int star = kRtcm2Parity[p].star == 1 ? d29s : d30s;
        int want = Parity32(data & kRtcm2Parity[p].mask) ^ star;
        // Row 0 checks D25 at bit 5, row 5 checks D30 at bit 0.
        if (want != (int)((w >> (5 - p)) & 1))
            return 1;
    }
    return 0;
}

// Dk..Dl of a word from Rtcm2WordCheck.
static int WordBits(uint32_t word, int first, int last)
{
    // D9..D14 is a shift by 16 and a mask of 0x3F.
    return (int)((word >> (30 - last)) & ((1u << (last - first + 1)) - 1));
}

// rtcm2_last is kept, since the next frame start still needs it.
static int Rtcm2Drop(MessageType *type)
{
    rtcm2_win_pos = 0;
    type->RTCM2 = 0;
    return -1;
}

// A word is checked as soon as its fifth byte is in: a frame without data
// words (N = 0) is complete after its second header word. Of the data words
// only the first of types 42 and 59 is read.
static int Rtcm2WordDone(BinaryMsg *frame, MessageType *type)
{
    // w_index 5 gives word 0, 10 gives word 1, 15 gives word 2, the first data word.
    int word = frame->w_index / RTCM2_WORD_BYTES - 1;
    uint16_t id = frame->header.msg_id;
    uint32_t w = 0;
    int bad = 0;
    if (type->RTCM2 != 3 || (word == 2 && (id == 42 || id == 59)))
        bad = Rtcm2WordCheck(rtcm2_win, &w);
    // The last byte carries D29* and D30* of the next word, so it moves to slot 0 once the check
    // is done.
    rtcm2_win[0] = rtcm2_win[RTCM2_WORD_BYTES];
    rtcm2_win_pos = 1;
    if (type->RTCM2 == 1) {
        if (bad || WordBits(w, 1, 8) != RTCM2_PREAMBLE)
            return Rtcm2Drop(type);
        frame->header.msg_id = (uint16_t)WordBits(w, 9, 14);
        if (frame->header.msg_id == 0)
            return Rtcm2Drop(type); // type 0 does not exist: not a frame
        type->RTCM2 = 2;
        return 0;
    }
    if (type->RTCM2 == 2) {
        // This returns 0, not -1, so state 0 is the only sign that the frame is gone;
        // DecodeRTCM2XFormatMsg tests for it.
        if (bad) {
            rtcm2_win_pos = 0;
            type->RTCM2 = 0;
            return 0;
        }
        // The field counts data words: 4 gives 20 bytes, and its maximum 31 gives 155, or 165 with
        // the header.
        frame->header.msg_len = (uint16_t)(RTCM2_WORD_BYTES * WordBits(w, 17, 21));
        type->RTCM2 = 3;
        return 0;
    }
    // Bad parity here does not end the frame; l_len just stays 0.
    if (word == 2 && !bad) {
        if (id == 42)
            frame->header.l_len = (uint8_t)WordBits(w, 1, 4);
        else if (id == 59)
            frame->header.l_len = (uint8_t)WordBits(w, 9, 14);
    }
    return 0;
}

int DecodeRTCM2XFormatMsg(char ch, BinaryMsg *frame, MessageType *type)
{
    if (frame == NULL || type == NULL)
        return -1;
    uint8_t c = (uint8_t)ch;
    // Each byte carries six data bits under the top bits 01. Anything else, such as a line feed,
    // ends the frame.
    if ((c & 0xC0) != 0x40)
        return Rtcm2Drop(type);
    if (type->RTCM2 == 0) {
        // The first byte arrives inverted when the word before ended in a 1, so both forms start a
        // frame. The full preamble is checked once the word is in.
        if (c != RTCM2_PREAMBLE && c != RTCM2_PREAMBLE_FLIPPED)
            return Rtcm2Drop(type);
        FrameStart(frame);
        frame->msg[frame->w_index++] = c;
        rtcm2_win[0] = rtcm2_last;
        rtcm2_win[1] = c;
        rtcm2_win_pos = 2;
        type->RTCM2 = 1;
        return 0;
    }
    // A byte that follows a finished frame without a state reset is dropped here too, because
    // completion leaves rtcm2_win_pos at 0.
    if (type->RTCM2 > 3 || rtcm2_win_pos < 1 || rtcm2_win_pos > RTCM2_WORD_BYTES ||
        frame->w_index >= RTCM2_WORD_BYTES * RTCM2_MAX_WORDS)
        return Rtcm2Drop(type);
    frame->msg[frame->w_index++] = c;
    rtcm2_win[rtcm2_win_pos++] = c;
    if (rtcm2_win_pos == RTCM2_WORD_BYTES + 1) {
        int rc = Rtcm2WordDone(frame, type);
        if (rc < 0 || type->RTCM2 == 0)
            return rc;
    }
    // Tested after the word step, which may just have set state 3 and msg_len.
    if (type->RTCM2 == 3 && frame->w_index == frame->header.msg_len + 2 * RTCM2_WORD_BYTES) {
        FrameComplete(frame);
        rtcm2_last = c;
        rtcm2_win_pos = 0;
    }
    return 0;
}

// Bulk form of state 3; returns the bytes taken. It stops at a byte without the 01 top bits and
// leaves it to DecodeRTCM2XFormatMsg, which drops the frame. With msg_len 20 and w_index 10 it
// takes at most 19 bytes.
uint32_t RTCM2DataRun(BinaryMsg *frame, MessageType *type, const uint8_t *p, uint32_t n)
{
    if (frame == NULL || type == NULL || p == NULL || type->RTCM2 != 3 || rtcm2_win_pos < 1 ||
        rtcm2_win_pos > RTCM2_WORD_BYTES)
        return 0;
    uint32_t end = frame->header.msg_len + 2u * RTCM2_WORD_BYTES;
    if (end > RTCM2_WORD_BYTES * RTCM2_MAX_WORDS || frame->w_index + 1u >= end)
        return 0;
    uint32_t k = end - frame->w_index - 1u; // the last byte completes the frame: not here
    if (k > n)
        k = n;
    uint32_t i = 0;
    for (; i < k && (p[i] & 0xC0) == 0x40; i++) {
        frame->msg[frame->w_index++] = p[i];
        rtcm2_win[rtcm2_win_pos++] = p[i];
        if (rtcm2_win_pos == RTCM2_WORD_BYTES + 1)
            Rtcm2WordDone(frame, type); // a data word: the frame goes on
    }
    return i;
}

// ---- CMR ------------------------------------------------------------------------

int DecodeCMRFormatMsg(char ch, BinaryMsg *frame, MessageType *type, const uint8_t *window)
{
    if (frame == NULL || type == NULL || window == NULL)
        return -1;
    uint8_t c = (uint8_t)ch;
    switch (type->CMR) {
    case 0:
        if (c != CMR_TYPE)
            return -1;
        // The window must still end at the byte before this one. The two earlier bytes have
        // already gone by, so they are written into the frame from their known values.
        if (window[1] != CMR_STX || window[2] != 0x00)
            return 0;
        FrameStart(frame);
        frame->msg[0] = CMR_STX;
        frame->msg[1] = 0x00;
        frame->msg[2] = CMR_TYPE;
        frame->w_index = 3;
        frame->header.msg_id = CMR_MSG_ID;
        // The sum runs over type, length and payload. The 0x00 byte would add nothing, and the
        // start byte is left out.
        cmr_sum = CMR_TYPE;
        type->CMR = 3;
        return 0;
    case 3:
        frame->msg[frame->w_index++] = c;
        frame->header.msg_len = c;
        cmr_sum += c;
        type->CMR = c != 0 ? 4 : 5;
        return 0;
    case 4:
        if (frame->w_index >= CMR_FRAME_MAX)
            return -1;
        frame->msg[frame->w_index++] = c;
        cmr_sum += c;
        // Four bytes precede the payload: start, 0x00, type and length.
        if (frame->w_index == frame->header.msg_len + 4)
            type->CMR = 5;
        return 0;
    case 5:
        // Only the low byte of the sum counts: 0x1A3 is sent as 0xA3.
        if (c != (uint8_t)(cmr_sum & 0xFF))
            return -1;
        frame->msg[frame->w_index++] = c;
        type->CMR = 6;
        return 0;
    case 6:
        if (c != CMR_ETX)
            return -1;
        frame->msg[frame->w_index++] = c;
        FrameComplete(frame);
        return 0;
    default:
        return -1;
    }
}
