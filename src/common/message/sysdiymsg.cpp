/*
 * Schedules and sends the receiver messages a controller subscribes to. SysDiyMsgOrderAnalysis
 * turns a "log" or "unlog" line into an interval in SysDiyMsgManageBuf; MessageManageThread walks
 * that table and hands the interval to the row's sender, which ends in ManageSysMsg. There the
 * row's entry in s_kinds supplies the payload, version, encoder and destination. The intervals are
 * atomic because the command side writes them while the walk reads them, and the INS records are
 * copied and filled under InsMsgMutex. Until the fusion encodes those records itself,
 * EncodeDefaultInsMsgThread keeps default values in the subscribed ones.
 */
#include "common/message/sysdiymsg.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/init/pending_ins.h"
#include "common/init/pending_message.h"
#include "common/message/message.h"
#include "common/thread/thread.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "module/sounder/sounder.h"
#include "module/wifi/ins_pos_send.h"
#include "protocol/software_protocol/taleso.h"
#include "tools/byteorder/byteorder.h"

// The row position is shared knowledge: s_kinds, s_last_send and the Subscribed calls use the same
// numbers, so a row moved here has to move there too. The command texts start with "log " and have
// to stay distinct, because the first row whose text occurs in a line takes it.
SysDiyMsgManage SysDiyMsgManageBuf[SYS_DIY_MSG_ROWS] = {
    {"log tiltcompensationparab", {0}, Manage12Msg},
    {"log inscalculationresultb", {0}, Manage5003Msg},
    {"log insrtkstatusb", {0}, Manage177Msg},
    {"log laserinsrtkstatusb", {0}, Manage178Msg},
    {"log laserparacalibrationstatusb", {0}, Manage5002Msg},
    {"log receiverpos", {0}, Manage5005Msg},
    {"log possensorstatusb", {0}, Manage5009Msg},
    {"log receiver zyr mode", {0}, Manage3Msg},
    {"log sounderdepthb", {0}, ManageNew4Msg},
};

// Only the message thread touches these.
static uint8_t SysMsgBuf[SYS_MSG_BUF_LEN];
static int SysMsgBufLen;
// GPS time of the last message of each row. All zero at the start, so a fresh subscription
// normally goes out on the next walk instead of waiting one interval.
static GpsPPSTime_S s_last_send[SYS_DIY_MSG_ROWS];

// ---- subscriptions ----------------------------------------------------------

uint32_t SysDiyMsgIntervalMs(const char *text, int len)
{
    char num[64];
    if (text == NULL || len <= 0)
        return 0;
    // strtod needs a NUL, which the slice of the command line may lack, so at most 63 characters
    // are copied and terminated here.
    int n = len < (int)sizeof(num) - 1 ? len : (int)sizeof(num) - 1;
    memcpy(num, text, (size_t)n);
    num[n] = '\0';
    char *end = NULL;
    double s = strtod(num, &end);
    // No digits, infinity, NaN and negative values all end as 0, which means off.
    if (end == num || !isfinite(s) || s < 0)
        return 0;
    double ms = round(s * 1000.0);
    // Clamped because converting a double beyond the range of uint32_t is undefined. "0.2" gives
    // 200, "0.0004" rounds to 0 and so turns the row off, and 5000000 seconds gives UINT32_MAX.
    return ms >= 4294967295.0 ? UINT32_MAX : (uint32_t)ms;
}

// Applies one command line to the first matching row; a line that matches none changes nothing,
// and the result is 0 either way. The line must be NUL-terminated, since strstr does not look at
// len.
int SysDiyMsgOrderAnalysis(char *line, int len, Source_E)
{
    if (line == NULL || len <= 0)
        return 0;
    len = (int)strnlen(line, (size_t)len);
    A2aFunction(line, len);
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++) {
        SysDiyMsgManage *row = &SysDiyMsgManageBuf[i];
        // A search rather than a comparison at the start: in "unlog insrtkstatusb" the row text
        // "log insrtkstatusb" is found at offset 2, so one text serves both commands.
        const char *at = strstr(line, row->cmd);
        if (at == NULL)
            continue;
        if (strncmp(line, "unlog", 5) == 0) {
            row->interval_ms = 0;
        } else if (strncmp(line, "log", 3) == 0) {
            // The value only from inside this line: past its end lies an
            // older, longer line still in the buffer.
            int value = (int)(at - line) + (int)strlen(row->cmd) + SYS_DIY_MSG_VALUE_GAP;
            // For "log insrtkstatusb ontime 0.2" the text is 17 long and the gap 8, so the value
            // starts at 25, inside the length of 28, and the row gets 200 ms. Without a value the
            // row is switched off.
            row->interval_ms = value < len ? SysDiyMsgIntervalMs(line + value, len - value) : 0;
        }
        return 0;
    }
    return 0;
}

void UnlogallSysMsg(void)
{
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++)
        SysDiyMsgManageBuf[i].interval_ms = 0;
}

// ---- senders ----------------------------------------------------------------

typedef enum { MSG_FAMILY_A, MSG_FAMILY_B } MsgFamily;
typedef enum { TO_CONTROLLER, TO_INS_POS_SERVER } MsgDestination;

// What sets one message apart from the others; ManageSysMsg does the common part. The row selects
// the entry in s_last_send.
typedef struct {
    int row;
    uint16_t msg_id;
    MsgFamily family;
    uint16_t (*version)(void);
    // Copies the payload under its owner's lock; its length.
    int (*payload)(uint8_t *out);
    MsgDestination dest;
} SysDiyMsgKind;

static uint16_t InsVersion(void) { return INSSRTK_VER; }
static uint16_t M5003Version(void) { return MSG5003_VER; }
static uint16_t Version0(void) { return 0; }
static uint16_t Version1(void) { return 1; }

// The lock keeps a record from changing halfway through the copy. The bytes go out as they lie in
// memory, so the layout of the record is also the layout of the message.
static int CopyUnderInsLock(uint8_t *out, const void *rec, int len)
{
    pthread_mutex_lock(&InsMsgMutex);
    memcpy(out, rec, (size_t)len);
    pthread_mutex_unlock(&InsMsgMutex);
    return len;
}

// The length follows the version sent in the same frame: 88 bytes for version 4, 80 for 2 and 3.
// With another version the message goes out with an empty payload.
static int Payload12(uint8_t *out)
{
    int len = INSSRTK_VER == 4 ? 88 : (INSSRTK_VER == 2 || INSSRTK_VER == 3) ? 80 : 0;
    return CopyUnderInsLock(out, &CmptMsgPara, len);
}
static int Payload5003(uint8_t *out) { return CopyUnderInsLock(out, &m5003para, sizeof(m5003para)); }
static int Payload177(uint8_t *out) { return CopyUnderInsLock(out, &M177info, sizeof(M177info)); }
static int Payload178(uint8_t *out) { return CopyUnderInsLock(out, &M178info, sizeof(M178info)); }
static int Payload5002(uint8_t *out) { return CopyUnderInsLock(out, &M5002info, sizeof(M5002info)); }
static int Payload5005(uint8_t *out) { return CopyUnderInsLock(out, &M5005info, sizeof(M5005info)); }
static int Payload5009(uint8_t *out) { return CopyUnderInsLock(out, &M5009info, sizeof(M5009info)); }

// Writes one status byte and four errcode bytes, 5 in all. The length returned is the size of the
// struct, so the two agree only while ZyrStatus_t takes 5 bytes.
static int Payload3(uint8_t *out)
{
    ZyrStatus_t z;
    GetZyrStatus(&z);
    out[0] = (uint8_t)z.status;
    LePutU32(out + 1, (uint32_t)z.errcode);
    return (int)sizeof(z);
}

static int PayloadNew4(uint8_t *out)
{
    LePutF64(out, GetCurrentDepth());
    return 8;
}

// The Manage functions below pick their entry by position, so the order here has to match
// SysDiyMsgManageBuf and the first number has to equal the position.
static const SysDiyMsgKind s_kinds[SYS_DIY_MSG_ROWS] = {
    {0, 12, MSG_FAMILY_A, InsVersion, Payload12, TO_CONTROLLER},
    {1, 5003, MSG_FAMILY_A, M5003Version, Payload5003, TO_CONTROLLER},
    {2, 177, MSG_FAMILY_A, InsVersion, Payload177, TO_CONTROLLER},
    {3, 178, MSG_FAMILY_A, InsVersion, Payload178, TO_CONTROLLER},
    {4, 5002, MSG_FAMILY_A, Version0, Payload5002, TO_CONTROLLER},
    {5, 5005, MSG_FAMILY_A, Version0, Payload5005, TO_INS_POS_SERVER},
    {6, 5009, MSG_FAMILY_A, Version0, Payload5009, TO_CONTROLLER},
    {7, 3, MSG_FAMILY_B, Version0, Payload3, TO_CONTROLLER},
    {8, 4, MSG_FAMILY_B, Version1, PayloadNew4, TO_CONTROLLER},
};

// Reads the copied payload by byte offset, not the live record, so it needs no lock. The offsets
// have to follow when the layout of m5003para changes.
static void Debug5003(const uint8_t *p)
{
    DebugInfo("5003 DataValid:%d\r\n", p[0]);
    DebugInfo("5003 pos:%.9f, %.9f, %.9f\r\n", LeGetF64(p + 88), LeGetF64(p + 96), LeGetF64(p + 104));
    DebugInfo("5003 pos111:%.9f, %.9f, %.9f\r\n", LeGetF64(p + 8), LeGetF64(p + 16), LeGetF64(p + 24));
}

static int SysDiyMsgDue(int row, uint32_t interval_ms)
{
    if (interval_ms == 0)
        return 0; // off rows cost the walk no clock reading
    GpsPPSTime_S now;
    GetPpsGpsTimeBySystem(&now);
    // After a week change the difference wraps and the message goes at once.
    if ((uint64_t)interval_ms > now.gpsWeekMs - s_last_send[row].gpsWeekMs)
        return 0;
    // The actual send time is kept, not the due time. With 200 ms and a last send at 1000, a walk
    // at 1207 sends and the next message is due from 1407.
    s_last_send[row] = now;
    return 1;
}

static void ManageSysMsg(const SysDiyMsgKind *k, uint32_t interval_ms)
{
    if (!SysDiyMsgDue(k->row, interval_ms))
        return;
    // Due times come from the PPS clock, while the frame is stamped with the INS time taken here.
    GpsPPSTime_S t;
    GetInsTime(&t);
    // Smaller than SysMsgBuf by the frame's extra bytes, so a full payload still fits once framed.
    // The payload functions are not told this size; a new record has to stay within it.
    uint8_t payload[SYS_MSG_BUF_LEN - MSG_FRAME_EXTRA];
    int len = k->payload(payload);
    if (k->msg_id == 5003 && ForsenseMsgFlag == 1)
        Debug5003(payload);
    if (k->family == MSG_FAMILY_A)
        SysMsgBufLen = EncodeSysNovatelMsg(k->msg_id, k->version(), payload, (uint16_t)len, t.gpsWeek,
                                           (uint32_t)t.gpsWeekMs, SysMsgBuf);
    else
        SysMsgBufLen = EncodeNewSysNovatelMsg(k->msg_id, k->version(), payload, (uint16_t)len, t.gpsWeek,
                                              (uint32_t)t.gpsWeekMs, SysMsgBuf);
    if (k->dest == TO_INS_POS_SERVER)
        SendInsPosMsg(SysMsgBuf, SysMsgBufLen);
    else
        SendMsgToConnected(SysMsgBuf, SysMsgBufLen);
}

void Manage12Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[0], interval_ms); }
void Manage5003Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[1], interval_ms); }
void Manage177Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[2], interval_ms); }
void Manage178Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[3], interval_ms); }
void Manage5002Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[4], interval_ms); }
void Manage5005Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[5], interval_ms); }
void Manage5009Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[6], interval_ms); }
void Manage3Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[7], interval_ms); }
void ManageNew4Msg(uint32_t interval_ms) { ManageSysMsg(&s_kinds[8], interval_ms); }

// ---- the walk ---------------------------------------------------------------

void SysDiyMsgManagePass(void)
{
    // The interval is read once and passed by value, so a command arriving during a send takes
    // effect on the next walk.
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++)
        SysDiyMsgManageBuf[i].sender(SysDiyMsgManageBuf[i].interval_ms);
}

void *MessageManageThread(void *)
{
    pthread_setname_np(pthread_self(), "diy msg");
    // One walk comes before the first pause; a nonzero result of the pause ends the thread.
    do
        SysDiyMsgManagePass();
    while (WorkThreadPause(SYS_DIY_MSG_PERIOD_MS) == 0);
    return NULL;
}

// ---- default fields -----------------------------------------------------------

#define DEFAULT_INS_MSG_PERIOD_MS 100

static bool Subscribed(int row)
{
    return SysDiyMsgManageBuf[row].interval_ms != 0;
}

void EncodeDefaultInsMsgOnce(void)
{
    // Read once, so that messages 178 and 5009 of one round describe the same mode.
    uint8_t mode = insrtk_mode;
    int rod_mm = 0;
    if (Subscribed(0))
        LogCenteringRodLength(&rod_mm);
    // Millimetres to metres: 1800 becomes 1.8. The length is fetched before InsMsgMutex is taken,
    // which keeps that call out of the locked part.
    double rod_m = rod_mm / 1000.0;
    pthread_mutex_lock(&InsMsgMutex);
    if (Subscribed(0))
        CmptMsgPara.high = rod_m;
    if (Subscribed(2)) {
        M177info.ColibState = -1;
        M177info.IMUEnable = InsRTK_sw;
    }
    if (Subscribed(3)) {
        M178info.ColibState = -1;
        M178info.Insmode = mode == ROD ? 1 : 0;
        M178info.LaserSW = DevCheckLaser();
        M178info.IMUEnable = InsRTK_sw;
    }
    if (Subscribed(6)) {
        M5009info.CalibState = -1;
        M5009info.LaserStatus = getLaserEnable();
        // Coded differently from Insmode above: ROD is 1 in both, but the other modes are 2 here
        // and 0 there.
        M5009info.PosMode = mode == ROD ? 1 : 2;
    }
    pthread_mutex_unlock(&InsMsgMutex);
}

void *EncodeDefaultInsMsgThread(void *)
{
    pthread_setname_np(pthread_self(), "ins default");
    // Once the flag is 1 the thread ends for good, so that it does not overwrite the fusion's
    // values with defaults.
    while (insrtk_msg_encode_ok != 1) {
        EncodeDefaultInsMsgOnce();
        if (WorkThreadPause(DEFAULT_INS_MSG_PERIOD_MS) != 0)
            break;
    }
    return NULL;
}

// s_last_send and SysMsgBufLen have no lock, so the message thread must not be running during this
// call.
void SysDiyMsgReset(void)
{
    UnlogallSysMsg();
    memset(s_last_send, 0, sizeof(s_last_send));
    SysMsgBufLen = 0;
}
