/*
 * Builds the receiver's outgoing binary messages byte by byte, with multi-byte fields
 * little-endian. EncodeFrame is the common path: it puts the payload behind a 28-byte header and
 * closes with a CRC-32, and its two wrappers differ just in their sync bytes. Record 904 and time
 * status 2 gather live values and go through those wrappers, while log 37 and the "$$SI" frames
 * are laid out by hand at fixed offsets. Log 37 sits in a process-wide buffer, filled on first use
 * under a mutex and kept until VersionbReset.
 */
#include "common/message/message.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "analysis/oemanalysis/binarylog.h" // GetGnssSearchNums
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/init/pending_message.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "module/battery/battery.h"
#include "module/radio/radio.h"
#include "module/datacall/datacall.h"
#include "upgrade/bt_upgrade.h"
#include "tools/crc/crc.h"

void MsgHeaderWrite(uint8_t *out, const MsgHeader *h)
{
    out[0] = h->sync1;
    out[1] = h->sync2;
    out[2] = h->sync3;
    out[3] = h->hearder_len;
    LePutU16(out + 4, h->msg_id);
    LePutU16(out + 6, h->reserved1);
    LePutU16(out + 8, h->msg_len);
    LePutU16(out + 10, h->reserved2);
    LePutU16(out + 12, h->reserved3);
    LePutU16(out + 14, h->week);
    LePutU32(out + 16, h->ms);
    LePutU16(out + 20, h->reserved4);
    LePutU16(out + 22, h->reserved5);
    LePutU16(out + 24, h->reserved6);
    LePutU16(out + 26, h->reserved7);
}

void MsgHeaderRead(const uint8_t *in, MsgHeader *h)
{
    h->sync1 = in[0];
    h->sync2 = in[1];
    h->sync3 = in[2];
    h->hearder_len = in[3];
    h->msg_id = LeGetU16(in + 4);
    h->reserved1 = LeGetU16(in + 6);
    h->msg_len = LeGetU16(in + 8);
    h->reserved2 = LeGetU16(in + 10);
    h->reserved3 = LeGetU16(in + 12);
    h->week = LeGetU16(in + 14);
    h->ms = LeGetU32(in + 16);
    h->reserved4 = LeGetU16(in + 20);
    h->reserved5 = LeGetU16(in + 22);
    h->reserved6 = LeGetU16(in + 24);
    h->reserved7 = LeGetU16(in + 26);
}

// The header is written after the payload has been moved, so a payload overlapping the header area
// of out is copied before it is overwritten.
static int EncodeFrame(uint8_t sync1, uint8_t sync2, uint16_t msg_id, uint16_t version, const void *payload,
                       uint16_t len, uint16_t week, uint32_t ms, void *out)
{
    uint8_t *p = (uint8_t *)out;
    // The payload first: a caller may have built it inside out already.
    if (len > 0 && payload != p + MSG_HEADER_LEN)
        memmove(p + MSG_HEADER_LEN, payload, len);
    MsgHeader h;
    memset(&h, 0, sizeof(h));
    h.sync1 = sync1;
    h.sync2 = sync2;
    h.sync3 = MSG_SYNC3;
    h.hearder_len = MSG_HEADER_LEN;
    h.msg_id = msg_id;
    h.msg_len = len;
    h.week = week;
    h.ms = ms;
    h.reserved7 = version;
    MsgHeaderWrite(p, &h);
    // The CRC covers header and payload, so both must be final here. A 136-byte payload puts it at
    // offset 164 and makes the frame 168 bytes.
    LePutU32(p + MSG_HEADER_LEN + len, CalCRC(p, MSG_HEADER_LEN + len));
    return len + MSG_FRAME_EXTRA;
}

int EncodeSysNovatelMsg(uint16_t msg_id, uint16_t version, const void *payload, uint16_t len, uint16_t week,
                        uint32_t ms, void *out)
{
    return EncodeFrame(MSG_SYNC_A1, MSG_SYNC_A2, msg_id, version, payload, len, week, ms, out);
}

int EncodeNewSysNovatelMsg(uint16_t msg_id, uint16_t version, const void *payload, uint16_t len, uint16_t week,
                           uint32_t ms, void *out)
{
    return EncodeFrame(MSG_SYNC_B1, MSG_SYNC_B2, msg_id, version, payload, len, week, ms, out);
}

uint8_t XORCheckSum(const void *data, int count)
{
    const uint8_t *p = (const uint8_t *)data;
    uint8_t x = 0;
    for (int i = 0; i < count; i++)
        x ^= p[i];
    return x;
}

// ---- status record 904 --------------------------------------------------------

#define BOARD_PPP_MODE_LETTERS 2

// Each record is cleared before its getter runs, so an entry the getter leaves unwritten reads as
// zero. Payload bytes not set below go out as 0.
int Encode904BinaryMsg(void *out)
{
    uint8_t body[MSG904_PAYLOAD_LEN];
    memset(body, 0, sizeof(body));

    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    static M911Info m911; // 3.6 KiB: kept off the sender threads' stacks
    static pthread_mutex_t m911_mutex = PTHREAD_MUTEX_INITIALIZER;
    // The static record is shared by all callers, so the lock spans clear, load and read. The one
    // byte needed is copied out before release.
    pthread_mutex_lock(&m911_mutex);
    memset(&m911, 0, sizeof(m911));
    GetGNSSInfoFromSharedMemory(ENTRY_M911, &m911);
    uint8_t sat_num = m911.msg_header.sat_num;
    pthread_mutex_unlock(&m911_mutex);
    RecordFileConfig rec;
    memset(&rec, 0, sizeof(rec));
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec);
    uint8_t data_link = 0;
    GetReceiverConfigParaFromSharedMemory(ENTRY_DATA_LINK, &data_link);
    RadioInfo_S radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio);

    uint8_t quality = gga.fix_status;
    body[3] = quality == 7 ? 1 : 0;
    // In PPP mode 2, quality 16 goes out as 'D' (68) and 15 as 'E' (69). In other modes the number
    // itself is sent.
    if (ppp.Board_PPP_stat == BOARD_PPP_MODE_LETTERS && quality == 16)
        quality = 'D';
    else if (ppp.Board_PPP_stat == BOARD_PPP_MODE_LETTERS && quality == 15)
        quality = 'E';
    body[4] = quality;
    body[5] = GetGnssSearchNums().solnSVs;
    body[6] = sat_num;
    body[7] = rec.RecDSPara.Switch.Enable;
    body[89] = (uint8_t)BatStateMsg.bat1_percent;
    body[90] = (uint8_t)BatStateMsg.bat2_percent;
    body[91] = data_link;
    body[92] = BatStateMsg.bat_voltage_flag == 1 ? 3 : 1;
    memcpy(body + 96, radio.frequency_buf, 7);
    body[104] = radio.WorkMode;
    body[105] = radio.Protocol;
    body[106] = radio.Power;
    body[108] = (uint8_t)BatStateMsg.charge_status;
    body[109] = GetSystemInitFlag();
    body[122] = getLcdRestartFlag();
    body[123] = radio.sw;
    LePutU16(body + 124, getUpdateInfor());
    // The int8_t cast keeps a negative state as its two's-complement byte: -1 goes out as 0xFF.
    body[126] = (uint8_t)(int8_t)GetWebUpdateState();
    body[127] = 0xCC;
    body[130] = (uint8_t)GetRadioProtocolFeature();
    return EncodeSysNovatelMsg(904, 0, body, sizeof(body), 0, 0, out);
}

// ---- time status 2 --------------------------------------------------------------

int Send2BinaryMsg(void)
{
    // The flag is 1 just when both states are 0.
    uint8_t flag = (GetConfigLocalTimeStatus() == 0 && GetNetSetTimeStatus() == 0) ? 1 : 0;
    GpsPPSTime_S now;
    GetPpsGpsTimeBySystem(&now);
    uint8_t frame[1 + MSG_FRAME_EXTRA];
    int n = EncodeNewSysNovatelMsg(2, 0, &flag, 1, now.gpsWeek, (uint32_t)now.gpsWeekMs, frame);
    return SendMsgToConnected(frame, n) < 0 ? -1 : n;
}

// ---- canned version log 37 ----------------------------------------------------

static uint8_t buf_logversionb[VERSIONB_FRAME_LEN];
static pthread_mutex_t versionb_mutex = PTHREAD_MUTEX_INITIALIZER;
static bool versionb_filled; // under versionb_mutex

// Writes no terminator and leaves the rest of the field as it was, so the field must be padded
// beforehand. Text longer than width is cut.
static void PutField(uint8_t *field, size_t width, const char *text)
{
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
}

// Leaves the CRC out, because VersionbFill still overwrites fields. The stated length of 112 plus
// the 28-byte header puts the CRC at offset 140.
static void VersionbTemplate(uint8_t *b)
{
    memset(b, 0, VERSIONB_FRAME_LEN);
    b[0] = MSG_SYNC_A1;
    b[1] = MSG_SYNC_A2;
    b[2] = MSG_SYNC3;
    b[3] = MSG_HEADER_LEN;
    LePutU16(b + 4, 37);
    b[6] = 0;    // message type
    b[7] = 0x20; // port
    LePutU16(b + 8, 112);
    LePutU16(b + 10, 0); // sequence
    b[12] = 0xC6;         // idle time
    b[13] = 0x14;         // time status
    LePutU16(b + 14, 1930);
    LePutU32(b + 16, 307750);
    LePutU32(b + 20, 0x00100000);
    LePutU16(b + 24, 0);
    LePutU16(b + 26, 1003);
    LePutU32(b + 28, 1); // components
    LePutU32(b + 32, 1); // component type
    // Blanks and '0' characters are padding: VersionbFill writes shorter texts over the start and
    // leaves the tails.
    memset(b + 52, ' ', 16);
    memset(b + 68, '0', 16);
    PutField(b + 84, 16, "857QM-49RX6-1");
    PutField(b + 100, 16, "7.3.4");
    PutField(b + 116, 12, "2023/Feb/ 6");
    PutField(b + 128, 12, "13:50:27");
}

// Once per process: a board version learned later does not reach the log.
static void VersionbFill(void)
{
    uint8_t *b = buf_logversionb;
    VersionbTemplate(b);
    const char *name = DevProductName();
    char model[48];
    // "RV_" and a name padded to 13 characters make exactly the 16 of the field: "ABC" becomes
    // "RV_ABC" and ten blanks. The copy cuts a longer name.
    snprintf(model, sizeof(model), "%s_%-13s", "RV", name != NULL ? name : "");
    memcpy(b + 36, model, strnlen(model, 16));

    char sn[16];
    GetReceiverConfigText(ENTRY_SERIAL_NUMBER, sn, sizeof(sn));
    memcpy(b + 52, sn, strnlen(sn, 9));

    // Six bytes are read whatever the length of the version text. After the '_', nine '0'
    // characters of the template remain.
    memcpy(b + 68, SOFTWARE_VERSION, 6);
    b[68 + 6] = '_';

    char gnss[64];
    GetReceiverConfigText(ENTRY_GNSS_VERSION, gnss, sizeof(gnss));
    // Clears the template's version text, so a shorter board version leaves none of it behind.
    memset(b + 84, 0, 16);
    memcpy(b + 84, gnss, strnlen(gnss, 13));
    LePutU32(b + 140, CalCRC(b, 140));
}

// The pointer is used after the lock is released, so a VersionbReset followed by a refill must not
// happen while a caller still reads the buffer.
const uint8_t *GetVERSIONBMessage(void)
{
    pthread_mutex_lock(&versionb_mutex);
    if (!versionb_filled) {
        VersionbFill();
        versionb_filled = true;
    }
    pthread_mutex_unlock(&versionb_mutex);
    return buf_logversionb;
}

void VersionbReset(void)
{
    pthread_mutex_lock(&versionb_mutex);
    versionb_filled = false;
    pthread_mutex_unlock(&versionb_mutex);
}

int SendVERSIONBMessageToBT(void)
{
    SendMsgToConnected(GetVERSIONBMessage(), VERSIONB_FRAME_LEN);
    return VERSIONB_FRAME_LEN;
}

// ---- "$$SI" identification frames ---------------------------------------------

int Encode$$SIInfo(void *out)
{
    uint8_t *b = (uint8_t *)out;
    memset(b, 0, SI_BUF_LEN);
    char hw[16];
    GetReceiverConfigText(ENTRY_HARDWARE_VERSION, hw, sizeof(hw));
    size_t hwlen = strlen(hw);

    memcpy(b, "$$SI", 4);
    b[4] = 0x81;
    b[5] = 0x37;
    memcpy(b + 29, hw, hwlen < 3 ? hwlen : 3);
    // Covers offsets 2 to 60, so the hardware text must be in place first.
    b[61] = XORCheckSum(b + 2, 59);
    b[62] = '\r';
    b[63] = '\n';
    // The first 64-byte frame goes out twice, then a 27-byte one: 64 + 64 + 27 = 155.
    memcpy(b + 64, b, 64);

    uint8_t *t = b + 128;
    memcpy(t, "$$SI", 4);
    t[4] = 0x81;
    t[5] = 0x12;
    if (hwlen > 3) {
        t[15] = '#';
        t[16] = 0x01;
        memcpy(t + 17, hw, hwlen < 7 ? hwlen : 7);
        t[24] = XORCheckSum(t + 2, 22);
    } else {
        // With no text in the frame, the checksum is a constant: 'S' ^ 'I' ^ 0x81 ^ 0x12 = 0x89,
        // and the zero bytes add nothing. It must change if the bytes above do.
        t[24] = 0x89;
    }
    t[25] = '\r';
    t[26] = '\n';
    return SI_FRAME_LEN;
}
