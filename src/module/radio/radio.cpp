/*
 * Sorts incoming text lines to their handlers and sets up the radio, its power and its use as data
 * link. A line goes through RadioLcdOrderAnalysis to the first matching row of G_RadioLcdOrder;
 * reply handlers raise a flag with AckSet, and senders sleeping in AckWait repeat their command
 * until it is set. A sender must clear the flag before its first send, and the reply has to be
 * handled in another thread than the waiting one. The settings live in one shared-memory record,
 * which the functions here change under s_radio_mutex and then save with ConfigFileCtrl.
 */
#include "module/radio/radio.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/init/pending_operate.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_setup.h"
#include "module/lcd/lcd.h"
#include "module/radio/extradio.h"
#include "protocol/software_protocol/localcaster.h"
#include "tools/log/log.h"

// Copy of the radio record as the last accepted set-up line left it; later changes of the record
// by other commands do not reach it.
RadioInfo_S G_RadioInfo;
// The last set-up line that came in from SOURCE_RADIO, as it was handed to LcdConfigRadioThread.
char configCmd[128];
// Reply flags: set by the handlers of "$$SR" and "Command OK", cleared by whoever is about to send
// and wait.
std::atomic<uint8_t> receivedSRFlag{0};
std::atomic<uint8_t> receivedCmdOk{0};

// Whether a board-type reply came since start: only the first one ends the
// information retries.
static std::atomic<bool> s_board_type_seen{false};
// One change of the radio record at a time: every change is a read, an edit
// and a store of item 19, from several command threads.
static pthread_mutex_t s_radio_mutex = PTHREAD_MUTEX_INITIALIZER;

// First row whose text occurs in the line wins, wherever it stands:
// "boot_Version" before "Version" keeps the boot loader's line from being
// taken for the radio's version.
const Order_S G_RadioLcdOrder[RADIO_LCD_ORDER_ROWS] = {
    {"boot_Version", TARGET_RADIO, NULL},
    {"Version", TARGET_RADIO, DecodeRadioMsgVersion},
    {"Board Type", TARGET_RADIO, DecodeRadioMsgBoardType},
    {"$$SR", TARGET_RADIO, DecodeRadioMsgSR},
    {"Command OK", TARGET_RADIO, DecodeRadioMsgCmdOK},
    {"log compversion", TARGET_LCD, SendCompversion2Lcd},
    {"set datalink radio", TARGET_RADIO, SetDataLinkRadio},
    {"$$0000", TARGET_RADIO, DecodeRadio00Msg},
    {"set static", TARGET_OS, LcdSetStaticSwitch},
    {"freset", TARGET_OS, LcdFresetHandle},
    {"$$SG", TARGET_OS, LcdShutdownHandle},
    {"VERSION:", TARGET_OS, LcdVersionGetHandle},
    {"set hotspodrtcmmode", TARGET_OS, SetHotspotRTCMModeHandle},
    {"$$SS", TARGET_RADIO, DecodeRadioMsgSS},
    {"$$SX", TARGET_RADIO, DecodeRadioMsgSX},
    {"$$SC", TARGET_RADIO, DecodeRadioMsgSC},
    {"$$AT", TARGET_RADIO, DecodeRadioMsgAT},
    {"$$RJ", TARGET_OS, DecodeExtRadioCmd},
    {"$$RI", TARGET_OS, DecodeExtRadioCmd},
};

// ---- the dispatcher ----------------------------------------------------------------

// The screen MCU's rows stop, wipe or reconfigure the unit: the IMU port
// shares the dispatcher, and its binary data may hold any of their texts.
static bool ScreenRow(const Order_S *row)
{
    // Positions in G_RadioLcdOrder: 5 is "log compversion", 8 to 12 run from "set static" to "set
    // hotspodrtcmmode". A row added or moved in the table has to be followed here, or the wrong
    // commands are held back.
    int i = (int)(row - G_RadioLcdOrder);
    return i == 5 || (i >= 8 && i <= 12);
}

const Order_S *RadioLcdOrderFind(const char *line, int len, Source_E source, const char **at)
{
    if (line == NULL || len <= 0)
        return NULL;
    for (int i = 0; i < RADIO_LCD_ORDER_ROWS; i++) {
        const Order_S *row = &G_RadioLcdOrder[i];
        // The row is passed over, not the line: a later row may still match it.
        if (ScreenRow(row) && source != SOURCE_RADIO)
            continue;
        // memmem works by length, so the line needs no closing NUL and zero bytes in it do not end
        // the search. It compares case, which keeps "VERSION:" and "Version" apart.
        const char *p = (const char *)memmem(line, (size_t)len, row->cmd, strlen(row->cmd));
        if (p != NULL) {
            if (at != NULL)
                *at = p;
            return row;
        }
    }
    return NULL;
}

// The handler gets the line from the match on and the length from there, so
// that it cannot read past the line's end.
int RadioLcdOrderAnalysis(char *line, int len, Source_E source)
{
    const char *at = NULL;
    const Order_S *row = RadioLcdOrderFind(line, len, source, &at);
    if (row == NULL) {
        printf("\r\nRadio Instruction Error!\r");
        return -1;
    }
    // A row without a handler still claims its line: "boot_Version" ends here with -1 and never
    // reaches the "Version" row.
    if (row->Callback == NULL) {
        printf("\r\nThe instruction is not processed!\r");
        return -1;
    }
    // The match is known only through a const pointer; its offset gives the writable one. For
    // "xx$$SR" with CR LF, 8 bytes, the handler gets the line from offset 2 and a length of 6.
    char *from = line + (at - line);
    // The handler's own result is not passed on: 0 from here means that a handler ran, not that it
    // accepted the line.
    row->Callback(from, len - (int)(from - line), source);
    printf("\r\nRadioOrder Analysis Succeed!\r");
    return 0;
}

// ---- small helpers -------------------------------------------------------------------

// The line's text up to its CR LF (or len) as a C string in out.
static void LineText(const char *line, int len, char *out, size_t outlen)
{
    size_t n = 0;
    // One byte of out is kept for the NUL, so outlen must be at least 1. A NULL line gives an
    // empty text, and a longer one is cut.
    while (line != NULL && (int)n < len && n + 1 < outlen && line[n] != '\r' && line[n] != '\n' && line[n] != '\0') {
        out[n] = line[n];
        n++;
    }
    out[n] = '\0';
}

// Bytes of a line before its closing CR LF; binary fields may hold any byte.
static int LineBody(const char *line, int len)
{
    // Takes off one line end at most, so a CR or LF that belongs to the binary data before it
    // stays counted.
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n')
        return len - 2;
    if (len >= 1 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        return len - 1;
    return len;
}

static int ReadRadioConfig(RadioInfo_S *radio)
{
    // Cleared first, because several callers ignore the result and go on with the record.
    memset(radio, 0, sizeof(*radio));
    return GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, radio);
}

// ---- replies that senders wait for ---------------------------------------------------

static pthread_mutex_t s_ack_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initializer: its clock must be the one MonotonicDeadline counts in, so AckCondInit
// sets it up once, before the first use.
static pthread_cond_t s_ack_cond;
static pthread_once_t s_ack_once = PTHREAD_ONCE_INIT;

static void AckCondInit(void)
{
    MonotonicCondInit(&s_ack_cond);
}

// Run by a stop. Taking the mutex keeps the broadcast from falling between a waiter's check of its
// condition and its sleep, where it would be lost.
static void AckWake(void)
{
    pthread_once(&s_ack_once, AckCondInit);
    pthread_mutex_lock(&s_ack_mutex);
    pthread_cond_broadcast(&s_ack_cond);
    pthread_mutex_unlock(&s_ack_mutex);
}

// The flag changes under the mutex for the same reason: a waiter either sees it set or is already
// asleep and gets the broadcast.
static void AckSet(std::atomic<uint8_t> *flag)
{
    pthread_once(&s_ack_once, AckCondInit);
    pthread_mutex_lock(&s_ack_mutex);
    *flag = 1;
    pthread_cond_broadcast(&s_ack_cond);
    pthread_mutex_unlock(&s_ack_mutex);
}

// Waits up to ms for the reply's flag; true once it is set. A stop ends the
// wait at once.
static bool AckWait(std::atomic<uint8_t> *flag, unsigned ms)
{
    pthread_once(&s_ack_once, AckCondInit);
    WorkThreadsOnStop(AckWake);
    struct timespec until;
    MonotonicDeadline(&until, ms);
    pthread_mutex_lock(&s_ack_mutex);
    // The deadline is a fixed point in time, so a wake without a reply goes back to sleep for the
    // rest of the time, not for another full wait.
    while (*flag == 0 && !WorkThreadsStopping() &&
           pthread_cond_timedwait(&s_ack_cond, &s_ack_mutex, &until) == 0) {
    }
    // Read again after the loop, so a reply that arrives just as the time runs out still counts.
    // The flag stays set; clearing it is the next sender's job.
    bool got = *flag != 0;
    pthread_mutex_unlock(&s_ack_mutex);
    return got;
}

// ---- writing to the radio ------------------------------------------------------------

int SendDataToRadio(const void *buf, int len)
{
    return Uart5SwitchWrite(USB_SER_RADIO, 0, buf, len);
}

static int SendTextToRadio(const char *text)
{
    return SendDataToRadio(text, (int)strlen(text));
}

void GetRadioInfo(void)
{
    SendTextToRadio("$$01log radioinfo\r\n");
}

// Powers the radio down when the stored switch is 0. If the record cannot be read, the power stays
// as it is.
void RadioOnOffHandle(void)
{
    RadioInfo_S radio;
    if (ReadRadioConfig(&radio) != 0 || radio.sw != 0)
        return;
    GpioCtrlRadioOff();
    LogWrite(LOG_INFO, "%s:%d, radio default off\r\n", __func__, __LINE__);
}

// 0 stands both for an unreadable record and for a board that has not been recognised yet.
uint8_t GetRadioType(void)
{
    RadioInfo_S radio;
    if (ReadRadioConfig(&radio) != 0)
        return 0;
    return radio.BoardType;
}

// The results are bit masks: 31 is the five lowest bits, 63 adds a sixth. An unknown board offers
// nothing.
static uint16_t FeatureOfBoardType(uint8_t type)
{
    if (type == 1)
        return 31;
    if (type == 2 || type == 3)
        return 63;
    return 0;
}

uint16_t GetRadioProtocolFeature(void)
{
    // With RADIO_LORA the answer is fixed; with RADIO_ALL it depends on the stored board type, so
    // it is 0 until a board-type reply has been stored.
    switch (GetDevRadioProtocol()) {
    case RADIO_LORA:
        return RADIO_VANTOR | RADIO_W38_TRANS;
    case RADIO_ALL:
        return FeatureOfBoardType(GetRadioType());
    default:
        return 0;
    }
}

uint16_t GetRadioProtocolAdvancedFeature(void)
{
    return FeatureOfBoardType(GetRadioType());
}

// ---- checksums -----------------------------------------------------------------------

void TwoBitXORCheckSumToASCII(uint8_t value, char *out)
{
    // Writes exactly two characters and no NUL: 0x3A gives '3' and 'A'. Callers put them straight
    // into the middle of a line.
    static const char hex[] = "0123456789ABCDEF";
    out[0] = hex[value >> 4];
    out[1] = hex[value & 0x0F];
}

// The XOR of bytes 6 .. last, compared with the two characters after the
// "*" that follows them. Upper case only, as the radio sends and checks it.
int CheckRadio00MsgType(const char *line, int len, int type)
{
    // A set-up line has "$$0000A" in bytes 0 to 6, the settings up to byte 16, the "*" at 17 and
    // the checksum at 18 and 19. A read line is two bytes shorter.
    int last, need;
    if (type == RADIO_CHECK_SETUP)
        last = 16, need = RADIO_SETUP_LEN;
    else if (type == RADIO_CHECK_READ)
        last = 14, need = RADIO_READ_LEN;
    else
        return -1;
    // Must come before the fixed positions below are touched.
    if (line == NULL || len < need)
        return -1;
    char want[2];
    // last - 5 is the number of bytes from 6 to last: 11 for a set-up line, 9 for a read line.
    TwoBitXORCheckSumToASCII(checksum(line + 6, last - 5), want);
    return line[last + 2] == want[0] && line[last + 3] == want[1] ? 0 : -1;
}

// ---- replies of the radio ------------------------------------------------------------

int DecodeRadioMsgVersion(char *line, int len, Source_E source)
{
    char text[256];
    LineText(line, len, text, sizeof(text));
    char *fields[32];
    int n = 0;
    // Room for five characters: "Version:1.2.34" is kept as "1.2.3". Without a "Version:" field an
    // empty version is stored.
    char version[6] = "";
    if (Split(text, " ", fields, &n) == 0) {
        for (int i = 0; i < n; i++) {
            const char *v = strstr(fields[i], "Version:");
            if (v != NULL) {
                snprintf(version, sizeof(version), "%s", v + 8);
                break;
            }
        }
    }
    int updating = RADIO_UPDATING;
    // Only a running update turns into a success; in any other state the exchange fails and the
    // status stays. A failed exchange overwrites its first argument, hence the local variable.
    RadioUpdateStatus.compare_exchange_strong(updating, RADIO_UPDATE_SUCCESS);
    // The setter is given no length, so the buffer has the full width of the field and is
    // zero-filled behind the text.
    char item[sizeof(((DeviceInfo *)0)->radio_version)] = {0};
    snprintf(item, sizeof(item), "%s", version);
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_VERSION, item);
    DebugInfo("Get radio version:%s\r\n", version);
    SendTextToRadio("$$01SET COM2 OUTPUT\r\n");
    SendTextToRadio("$$01SET COM2 OUTPUT\r\n");
    return 0;
}

// The board kind of a board-type line; its tag is appended to the version.
static uint8_t RadioBoardKind(const char *text, const char **tag)
{
    // The longer names are tested first: "W38G" also contains "W38" and would otherwise be taken
    // for kind 1 instead of 2.
    if (strstr(text, "W38G") != NULL)
        return *tag = "(W38G)", 2;
    if (strstr(text, "W38E") != NULL)
        return *tag = "(W38E)", 2;
    if (strstr(text, "W38") != NULL)
        return *tag = "(W38)", 1;
    if (strstr(text, "RM418K") != NULL)
        return *tag = "(RM418K)", 3;
    *tag = "";
    return 0;
}

int DecodeRadioMsgBoardType(char *line, int len, Source_E source)
{
    char text[256];
    LineText(line, len, text, sizeof(text));
    char item[sizeof(((DeviceInfo *)0)->radio_version)] = {0};
    // Builds on what DecodeRadioMsgVersion stored: "1.2.3" becomes "1.2.3(W38)". A later version
    // reply replaces the whole item, and the tag is gone until the next board-type reply.
    GetReceiverConfigText(ENTRY_RADIO_VERSION, item, sizeof(item));
    const char *tag;
    uint8_t kind = RadioBoardKind(text, &tag);
    // Cut at the item's width: each reply appends again.
    size_t used = strlen(item);
    snprintf(item + used, sizeof(item) - used, "%s", tag);
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_VERSION, item);
    // An unknown board leaves the kind stored earlier in place.
    if (kind != 0) {
        pthread_mutex_lock(&s_radio_mutex);
        RadioInfo_S radio;
        if (ReadRadioConfig(&radio) == 0) {
            radio.BoardType = kind;
            SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
        }
        pthread_mutex_unlock(&s_radio_mutex);
    }
    ConfigFileCtrl(WRITE_CONFIG);
    // On the screen MCU first, so its component versions go out in one go.
    Uart5SwitchConnect(USB_SER_LCD, 0);
    EncodeCompversionMessage(SOURCE_LCD);
    // exchange returns the old value, so this block runs once per start. A radio whose stored
    // switch is 0 is powered off here, after its kind has been stored; later replies do not touch
    // the power.
    if (!s_board_type_seen.exchange(true)) {
        RadioOnOffHandle();
        g_radio_timer = 0;
        LogWrite(LOG_INFO, "Get radio type:%s\r\n", item);
    }
    DebugInfo("Get radio type:%s\r\n", item);
    return 0;
}

int DecodeRadioMsgSR(char *line, int len, Source_E source)
{
    AckSet(&receivedSRFlag);
    // Ends the wait for an answer that DecodeRadio00Msg started by storing the current time here.
    g_radio_recv_timer = 0;
    send_switch_event_msg(EVENT_ID_RADIO, 4, 0);
    send_switch_event_msg(EVENT_ID_RADIO, 1, 0);
    char text[64];
    LineText(line, len, text, sizeof(text));
    printf("%s\r\n", text);
    return 0;
}

int DecodeRadioMsgCmdOK(char *line, int len, Source_E source)
{
    AckSet(&receivedCmdOk);
    return 0;
}

// ---- upgrade replies -----------------------------------------------------------------

int DecodeRadioMsgSS(char *line, int len, Source_E source)
{
    static const struct {
        const char *code;
        int type;
        const char *name;
    } kModules[] = {
        {"B214", 2, "W38 radio"}, {"B387", 2, "W38 radio"}, {"B152", 4, "screen MCU"},
        {"B463", 3, "RM418K radio"}, {"B901", 5, "IMU MCU"},
    };
    // The module code is in bytes 5 to 8, so a body under 9 bytes cannot hold one. A short line or
    // an unknown code leaves g_UpgradeType as it was.
    if (LineBody(line, len) < 9)
        return 0;
    for (const auto &m : kModules) {
        if (memcmp(line + 5, m.code, 4) == 0) {
            g_UpgradeType = m.type;
            DebugInfo("Recv $$SS: upgrade %s\r\n", m.name);
            return 0;
        }
    }
    return 0;
}

int DecodeRadioMsgSX(char *line, int len, Source_E source)
{
    if (LineBody(line, len) < 7)
        return 0;
    uint8_t block = (uint8_t)line[6];
    // Byte 6 is read according to the module that the last "$$SS" line named; with any other type
    // the acknowledgement is left unchanged.
    int type = g_UpgradeType;
    if (type == 2 || type == 3) {
        // For the two radio types 1 means success and anything else failure.
        g_UpgradeAck = block == 1 ? 1 : 0;
        printf("%s", block == 1 ? "Recv $$SX ACK Success\r" : "Recv $$SX ACK Fail\r");
    } else if (type == 4 || type == 5) {
        int index = type == 4 ? LcdUpdateIndex.load() : ImuUpdateIndex.load();
        // For the two MCUs the byte is a block number, and one not beyond the current index is a
        // failure: at index 5, block 5 fails and block 6 succeeds. Block 0 counts as success.
        bool fail = block != 0 && block <= index;
        g_UpgradeAck = fail ? 0 : 1;
        if (fail)
            DebugInfo("Recv $$SX ACK Fail: %d\r\n", block);
        else
            DebugInfo("Recv $$SX ACK Success: %d\r\n", block);
    }
    return 0;
}

int DecodeRadioMsgSC(char *line, int len, Source_E source)
{
    g_UpgradeAck = 1;
    g_UpgradeRadioState = 1;
    printf("Recv $$SC Upgrade Radio Success \r");
    return 0;
}

int DecodeRadioMsgAT(char *line, int len, Source_E source)
{
    char text[128];
    LineText(line, len, text, sizeof(text));
    DebugInfo("Recv $$AT\r\n");
    DebugInfo("Recv %s \r\n", text);
    g_UpgradeAck = 1;
    return 0;
}

// ---- set-up lines --------------------------------------------------------------------

// The radio knows the VANTOR protocols as LoRa modes of the transparent one.
static char WireProtocol(char protocol)
{
    return protocol == RADIO_PROTOCOL_VANTOR || protocol == RADIO_PROTOCOL_VANTOR_PLUS ? (char)RADIO_PROTOCOL_TRANS
                                                                                       : protocol;
}

// The frequency field may hold 8 characters without a NUL (the web page
// writes it): never more than 7 are taken.
int BuildRadio00Msg(const RadioInfo_S *radio, char *out)
{
    // 7 characters of "$$0000A", up to 7 of frequency and 3 settings make at most 17, plus the
    // NUL. With a shorter frequency the line is shorter too, so the checksum below runs to n, not
    // to a fixed end.
    int n = snprintf(out, 18, "$$0000A%.7s%c%c%c", radio->frequency_buf, (char)radio->WorkMode,
                     WireProtocol((char)radio->Protocol), (char)radio->Power);
    if (n < 0 || n > 17)
        n = 17;
    uint8_t x = checksum(out + 6, n - 6);
    // Adds "*", two hex digits and CR LF: a full line is 22 characters, so out must hold 23 bytes
    // with the NUL.
    return n + snprintf(out + n, 6, "*%02X\r\n", x);
}

static void StoreU8Item(int item, uint8_t value)
{
    SetReceiverConfigParaToSharedMemory(item, &value);
}

// The board's radio port sends the base's corrections.
static const char *const kBaseRadioLogs[] = {
    "unlogall com3\r\n",
    "log com3 rtcm1074b ontime 3.00\r\n",
    "log com3 rtcm1084b ontime 3.00 2\r\n",
    "log com3 rtcm1124b ontime 3.00 1\r\n",
    "log com3 rtcm1094b ontime 3.00 1\r\n",
    "log com3 rtcm1005b ontime 3.00 2\r\n",
    "log com3 rtcm1033b ontime 3.00 2\r\n",
    "log com3 rtcm1114b ontime 3.00\r\n",
    "log com3 rtcm1230b ontime 10.00\r\n",
    "log com3 rtcm4078sm257b ontime 1.00\r\n",
    "saveconfig\r\n",
};

static void BoardCommand(const char *text)
{
    GNSS_WriteCMDToOEM(&GNSSCOM1Info, text, (unsigned)strlen(text));
}

static void RadioStationMode(Source_E source)
{
    DebugInfo("RADIO_STATION_MODE\r\n");
    StoreU8Item(ENTRY_WORK_MODE, STATION_MODE);
    send_switch_event_msg(EVENT_ID_WorkMode, STATION_MODE, 0);
    // Only a set-up from SOURCE_RADIO also makes the board send corrections; from other sources
    // just the stored mode changes.
    if (source == SOURCE_RADIO) {
        // The order of the list counts: "unlogall" first ends what the port was sending before,
        // and "saveconfig" last keeps the new logs over a restart of the board.
        for (const char *text : kBaseRadioLogs)
            BoardCommand(text);
    }
    ConfigFileCtrl(WRITE_CONFIG);
    // Comes after the save, to push buffered file data out to the storage.
    SystemCallArgs("sync", NULL);
}

static void RadioRoverMode(void)
{
    DebugInfo("RADIO_ROVER_MODE\r\n");
    // Ends the correction output that the station mode may have switched on, also when the unit is
    // already a rover.
    BoardCommand("unlogall com3\r\n");
    BoardCommand("saveconfig\r\n");
    // A repeated rover line does not announce the mode or run its set-up again; the station state
    // below is stopped either way.
    if (GetReceiverConfigU8(ENTRY_WORK_MODE) != ROVER_MODE) {
        StoreU8Item(ENTRY_WORK_MODE, ROVER_MODE);
        send_switch_event_msg(EVENT_ID_WorkMode, ROVER_MODE, 0);
        GnssWorkModeHandle();
    }
    uint8_t station = STATION_STOP;
    SetMonitorParaToSharedMemory(ENTRY_STATION_STATE, &station);
}

// The line's settings into item 19; protocol "O" or "P" is kept there but
// goes to the radio as "3" with the checksum made again.
static void TakeRadio00Settings(char *line)
{
    // The caller must have checked the line with CheckRadio00MsgType, because fixed positions are
    // read: frequency in bytes 7 to 13, then mode, protocol and power in 14, 15 and 16.
    pthread_mutex_lock(&s_radio_mutex);
    RadioInfo_S radio;
    ReadRadioConfig(&radio);
    memcpy(radio.frequency_buf, line + 7, 7);
    radio.frequency_buf[7] = '\0';
    radio.WorkMode = (uint8_t)line[14];
    radio.Protocol = (uint8_t)line[15];
    radio.Power = (uint8_t)line[16];
    // Done after the record took the original protocol, so the record keeps what the line to the
    // radio no longer shows. Byte 15 is part of the checksum, so both digits are written again.
    if (WireProtocol(line[15]) != line[15]) {
        line[15] = RADIO_PROTOCOL_TRANS;
        TwoBitXORCheckSumToASCII(checksum(line + 6, 11), line + 18);
    }
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    // Copied while the mutex is held, so that it matches the record just stored.
    G_RadioInfo = radio;
    pthread_mutex_unlock(&s_radio_mutex);
}

// Sends text and again every 300 ms, at most 10 more times, until the
// reply sets flag. Whether it came.
static bool SendUntilAck(const char *text, int len, std::atomic<uint8_t> *flag, const char *what)
{
    // Eleven sends with up to 300 ms each: without a reply this blocks for about 3.3 s. The flag
    // must have been cleared before.
    for (int i = 0; i <= 10; i++) {
        if (i > 0)
            DebugInfo("%s:[%s],%d\r\n", what, text, i);
        SendDataToRadio(text, len);
        if (AckWait(flag, 300))
            return true;
        // On a stop AckWait returns at once; without this check the remaining sends would go out
        // back to back.
        if (WorkThreadsStopping())
            break;
    }
    return false;
}

int DecodeRadio00Msg(char *line, int len, Source_E source)
{
    char text[RADIO_SETUP_LEN + 1];
    LineText(line, len, text, sizeof(text));
    // Checked before TakeRadio00Settings, which may rewrite the line. Nothing is stored or
    // announced for a line that fails.
    int rc = CheckRadio00MsgType(line, len, RADIO_CHECK_SETUP);
    DebugInfo("CheckResult = %d \r\n", rc);
    DebugInfo("Msg=%s\r\n", text);
    if (rc != 0)
        return -1;
    // Only a line the radio can take waits for its answer.
    g_radio_recv_timer = g_timer.load();
    StoreU8Item(ENTRY_DATA_LINK, DATALINK_RADIO);
    send_switch_event_msg(EVENT_ID_DataLink, DATALINK_RADIO, 0);
    TakeRadio00Settings(line);
    // Any other mode character is stored in the radio record but leaves the work mode alone.
    if (line[14] == '0')
        RadioStationMode(source);
    else if (line[14] == '1')
        RadioRoverMode();
    // The set-up line alone, whatever followed it.
    char setup[RADIO_SETUP_LEN + 1];
    // Copied after TakeRadio00Settings, so it carries the protocol the radio knows and the new
    // checksum. The 3 bytes of the line end include the NUL.
    memcpy(setup, line, RADIO_SETUP_LEN - 2);
    memcpy(setup + RADIO_SETUP_LEN - 2, "\r\n", 3);
    // The exchange with the radio moves to a thread of its own, and this handler returns without
    // waiting for the reply.
    if (source == SOURCE_RADIO) {
        snprintf(configCmd, sizeof(configCmd), "%s", setup);
        char *copy = strdup(setup);
        // The thread frees the copy itself; when it was not started the copy is freed here, and
        // free takes the NULL of a failed strdup.
        if (copy == NULL || StartWorkThread(LcdConfigRadioThread, copy, 128 * 1024) != 0) {
            free(copy);
            printf("Create thread LcdConfigRadioThread failed!\r");
        }
        return 0;
    }
    // A "$$SR" left from an earlier exchange would otherwise end the wait before the radio has
    // answered this line.
    receivedSRFlag = 0;
    WorkThreadPause(50);
    // The result is not used: the settings are saved below even if the radio stays silent.
    SendUntilAck(setup, RADIO_SETUP_LEN, &receivedSRFlag, "Send2Radio 00 ");
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

// The screen MCU's set-up: the port stays on the radio for the whole
// exchange and goes back to the screen MCU at its end, whatever happened.
static void ReleaseToLcd(void)
{
    Uart5SwitchConnect(USB_SER_LCD, 2);
}

// Pauses 300 ms before the first send, then sends up to ten times until the flag is set. False
// means no reply or a stop, and the callers treat both as a failed set-up.
static bool SendAfterPauses(const char *text, std::atomic<uint8_t> *flag, const char *what)
{
    if (WorkThreadPause(300) != 0)
        return false;
    for (int i = 0; i < 10 && !WorkThreadsStopping(); i++) {
        DebugInfo("%s:[%s]\r\n", what, text);
        SendDataToRadio(text, (int)strlen(text));
        if (AckWait(flag, 300))
            return true;
    }
    return false;
}

static void RadioSetupFailed(const char *text)
{
    char shown[128];
    // Cuts the command's CR LF, so that the message stays on one line.
    LineText(text, (int)strlen(text), shown, sizeof(shown));
    LogWrite(LOG_ERROR, "Send cmd [%s] to radio failed!\r\n", shown);
    DebugInfo("Send cmd [%s] to radio failed!\r\n", shown);
    ReleaseToLcd();
}

// Air rate and modulation of the protocol now stored in item 19.
static void RadioAirSettings(char *air, size_t airlen, char *mod, size_t modlen)
{
    pthread_mutex_lock(&s_radio_mutex);
    RadioInfo_S radio;
    ReadRadioConfig(&radio);
    // The record still holds the VANTOR protocols, although the line sent to the radio named the
    // transparent one, so the choice has to be made from here. VANTOR gives 11000, VANTOR PLUS
    // 6000 and the rest 9600.
    if (radio.Protocol == RADIO_PROTOCOL_VANTOR || radio.Protocol == RADIO_PROTOCOL_VANTOR_PLUS) {
        radio.ModulationMode = 1;
        radio.AirBaudrate = radio.Protocol == RADIO_PROTOCOL_VANTOR ? 11000 : 6000;
        snprintf(mod, modlen, "$$01SET LORA\r\n");
    } else {
        radio.ModulationMode = 0;
        radio.AirBaudrate = 9600;
        snprintf(mod, modlen, "$$01SET FSK\r\n");
    }
    snprintf(air, airlen, "$$01set airbt %u\r\n", (unsigned)radio.AirBaudrate);
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    pthread_mutex_unlock(&s_radio_mutex);
}

// Runs the set-up in three steps: the set-up line until "$$SR", the air rate until "Command OK",
// then the modulation with no reply checked. A step without a reply ends the exchange, and each
// way out hands the port back to the screen MCU.
void *LcdConfigRadioThread(void *arg)
{
    char setup[128];
    snprintf(setup, sizeof(setup), "%s", (const char *)arg);
    // The thread owns the text it was started with; from here on it uses its own copy.
    free(arg);
    receivedSRFlag = 0;
    Uart5SwitchConnect(USB_SER_RADIO, 1);
    if (!SendAfterPauses(setup, &receivedSRFlag, "Send2Radio")) {
        RadioSetupFailed(setup);
        return NULL;
    }
    char air[32], mod[32];
    RadioAirSettings(air, sizeof(air), mod, sizeof(mod));
    // Cleared right before the air rate goes out, so an older "Command OK" is not taken for its
    // answer.
    receivedCmdOk = 0;
    if (!SendAfterPauses(air, &receivedCmdOk, "Send2Radio")) {
        RadioSetupFailed(air);
        return NULL;
    }
    WorkThreadPause(300);
    for (int i = 0; i < 3; i++)
        SendDataToRadio(mod, (int)strlen(mod));
    ReleaseToLcd();
    // Reached only after both replies came; a failed exchange returns earlier and does not save
    // from here.
    ConfigFileCtrl(WRITE_CONFIG);
    return NULL;
}

// The operation mailbox's set-up: three copies of each line, no reply
// awaited.
void *RadioConfigThread(void *arg)
{
    // arg must be a heap record that this thread may free. The settings come from it alone; the
    // stored record is neither read nor changed.
    RadioInfo_S radio = *(const RadioInfo_S *)arg;
    free(arg);
    char setup[32];
    int n = BuildRadio00Msg(&radio, setup);
    // Stays NULL for the protocols without a rate of their own; that also picks FSK below and
    // skips the rate line.
    const char *air = NULL;
    if (radio.Protocol == RADIO_PROTOCOL_VANTOR)
        air = "$$01set airbt 11000\r\n";
    else if (radio.Protocol == RADIO_PROTOCOL_VANTOR_PLUS)
        air = "$$01set airbt 6000\r\n";
    const char *mod = air != NULL ? "$$01SET LORA\r\n" : "$$01SET FSK\r\n";
    // A stop during any of the pauses ends the thread, and the lines not yet sent are left out.
    if (WorkThreadPause(2000) != 0)
        return NULL;
    DebugInfo("sendstr1 to radio:[%s]\r\n", setup);
    for (int i = 0; i < 3; i++)
        SendDataToRadio(setup, n);
    if (air != NULL) {
        if (WorkThreadPause(1000) != 0)
            return NULL;
        DebugInfo("sendstr2 to radio:[%s]\r\n", air);
        for (int i = 0; i < 3; i++)
            SendTextToRadio(air);
    }
    if (WorkThreadPause(1000) != 0)
        return NULL;
    DebugInfo("sendstr3 to radio:[%s]\r\n", mod);
    for (int i = 0; i < 3; i++)
        SendTextToRadio(mod);
    return NULL;
}

// ---- radio commands of the controller ------------------------------------------------

// "$$01set airbt N": N only when it is all digits and fits the field.
static int AirRateOf(const char *text, uint32_t *rate)
{
    // The caller has already matched these 14 characters, whatever their case.
    const char *p = text + strlen("$$01set airbt ");
    if (*p < '0' || *p > '9')
        return -1;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Tested after every digit, so v is at most 32 bits wide before it is multiplied and the
        // 64-bit value cannot overflow: 4294967295 passes, 4294967296 is refused.
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > UINT32_MAX)
            return -1;
    }
    // Anything behind the digits, even a blank, makes the argument bad.
    if (*p != '\0')
        return -1;
    *rate = (uint32_t)v;
    return 0;
}

// All values are 0 or more, so that the caller can tell them from the -1 of a bad argument.
enum { CMD_NOT_SENT = 0, CMD_SEND_ONCE = 1, CMD_REPEAT = 2 };

// The command's change of the radio record; how it goes to the radio, or -1
// for a command with a bad argument.
static int RadioCommandEdit(const char *text, RadioInfo_S *radio)
{
    if (strncasecmp(text, "$$01SET LORA", 12) == 0) {
        radio->ModulationMode = 1;
        // The reverse of WireProtocol: the transparent protocol with a VANTOR air rate is stored
        // as that VANTOR protocol. It looks at the rate already stored, so "set airbt 11000" has
        // to come before "SET LORA" to have this effect.
        if (radio->Protocol == RADIO_PROTOCOL_TRANS && radio->AirBaudrate == 11000)
            radio->Protocol = RADIO_PROTOCOL_VANTOR;
        else if (radio->Protocol == RADIO_PROTOCOL_TRANS && radio->AirBaudrate == 6000)
            radio->Protocol = RADIO_PROTOCOL_VANTOR_PLUS;
        return CMD_REPEAT;
    }
    if (strncasecmp(text, "$$01SET FSK", 11) == 0) {
        radio->ModulationMode = 0;
        // FSK does not go with a VANTOR protocol, so the record falls back to the transparent one;
        // other protocols stay.
        radio->Protocol = (uint8_t)WireProtocol((char)radio->Protocol);
        return CMD_REPEAT;
    }
    if (strncasecmp(text, "$$01set repet mode", 18) == 0) {
        radio->RelayStatus = 1;
        return CMD_SEND_ONCE;
    }
    // Ending the relay changes only the record; the radio is not sent this command.
    if (strncasecmp(text, "$$01cancel repet mode", 21) == 0) {
        radio->RelayStatus = 0;
        return CMD_NOT_SENT;
    }
    if (strncasecmp(text, "$$01set airbt ", 14) == 0) {
        uint32_t rate;
        if (AirRateOf(text, &rate) != 0)
            return -1;
        radio->AirBaudrate = rate;
        return CMD_REPEAT;
    }
    if (strncasecmp(text, "set rtcmforward", 15) == 0)
        return CMD_NOT_SENT;
    // A command not known here leaves the record unchanged and is passed to the radio once.
    return CMD_SEND_ONCE;
}

int LogRadioInfoMsg(char *line, int len, Source_E source)
{
    char text[256];
    LineText(line, len, text, sizeof(text));
    DebugInfo("Msg=%s\r\n", text);
    // Held from the read to the store, so that a change by another thread in between is not lost.
    // It is released before sending, because waiting for a reply can take seconds.
    pthread_mutex_lock(&s_radio_mutex);
    RadioInfo_S radio;
    ReadRadioConfig(&radio);
    int how = RadioCommandEdit(text, &radio);
    // A bad argument stores nothing, and the function returns before the event and the save.
    if (how >= 0)
        SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    pthread_mutex_unlock(&s_radio_mutex);
    if (how < 0)
        return -1;
    send_switch_event_msg(EVENT_ID_RADIO_REPEAT, radio.RelayStatus, 0);
    ConfigFileCtrl(WRITE_CONFIG);
    if (how == CMD_NOT_SENT)
        return 0;
    receivedCmdOk = 0;
    // Sends the original line, since text has lost its CR LF. Whether a reply came is not
    // reported: 0 means that the command was taken.
    if (how == CMD_REPEAT)
        SendUntilAck(line, len, &receivedCmdOk, "Send2Radio msg");
    else
        SendDataToRadio(line, len);
    return 0;
}

int DecodeRadioReadMsg(char *line, int len, Source_E source)
{
    int rc = CheckRadio00MsgType(line, len, RADIO_CHECK_READ);
    DebugInfo("CheckResult = %d \r\n", rc);
    if (rc != 0)
        return -1;
    char text[128];
    LineText(line, len, text, sizeof(text));
    printf("Decode Radio01\r");
    DebugInfo("Msg=%s\r\n", text);
    // From other sources the line is checked and shown but not passed on.
    if (source == SOURCE_PC)
        SendDataToRadio(line, len);
    return 0;
}

// ---- the radio as data link ----------------------------------------------------------

static void StoreDataLink(uint8_t link)
{
    StoreU8Item(ENTRY_DATA_LINK, link);
    send_switch_event_msg(EVENT_ID_DataLink, link, 0);
}

// Takes s_radio_mutex itself, so it must not be called with that mutex held: it is not recursive.
static void RadioSwitch(uint8_t sw)
{
    pthread_mutex_lock(&s_radio_mutex);
    RadioInfo_S radio;
    ReadRadioConfig(&radio);
    radio.sw = sw;
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    pthread_mutex_unlock(&s_radio_mutex);
}

static void DataLinkRadioOn(void)
{
    send_switch_event_msg(EVENT_ID_RADIO, 2, 0);
    NtripStateSet(NTRIP_NULL_STATE);
    RadioInfo_S radio;
    ReadRadioConfig(&radio);
    // Skipped only when the radio has power and the stored switch says so too; otherwise both are
    // set and the radio gets its start time before it is announced as on.
    if (GetRadioPower() != 1 || radio.sw != 1) {
        GpioCtrlRadioOn();
        RadioSwitch(1);
        WorkThreadPause(1800); // the radio's start
    }
    // Only the hotspot base is given back at "off"; any other link forgets
    // an older memory.
    uint8_t link = GetReceiverConfigU8(ENTRY_DATA_LINK);
    // Decided before the link is overwritten below. A link that is already the radio keeps the
    // memory, so hotspot, "on", "on", "off" still ends at the hotspot.
    if (link == DATALINK_HOTSPOT)
        SetOldDatalink(DATALINK_HOTSPOT);
    else if (link != DATALINK_RADIO)
        SetOldDatalink(DATALINK_NULL);
    StoreDataLink(DATALINK_RADIO);
    send_switch_event_msg(EVENT_ID_RADIO, 1, 0);
}

static void DataLinkRadioOff(Source_E source)
{
    // From this source the board is also told to stop its output on com3, give up its fixed
    // position and save that.
    if (source == SOURCE_RADIO) {
        BoardCommand("unlogall com3\r\n");
        BoardCommand("fix none\r\n");
        BoardCommand("saveconfig\r\n");
    }
    GpioCtrlRadioOff();
    RadioSwitch(0);
    // A link taken since is left alone; the memory is used once.
    if (GetReceiverConfigU8(ENTRY_DATA_LINK) == DATALINK_RADIO)
        StoreDataLink(GetOldDatalink() == DATALINK_HOTSPOT ? DATALINK_HOTSPOT : DATALINK_NULL);
    // Cleared after its last use above, so that a second "off" cannot bring the hotspot back.
    SetOldDatalink(DATALINK_NULL);
    send_switch_event_msg(EVENT_ID_RADIO, 0, 0);
}

int SetDataLinkRadio(char *line, int len, Source_E source)
{
    if (line == NULL || len <= 0)
        return -1;
    // Only the beginning is compared, without regard to case, so a line end or more text may
    // follow. Anything but "on" or "off" returns before the save.
    if (strncasecmp(line, "set datalink radio on", 21) == 0)
        DataLinkRadioOn();
    else if (strncasecmp(line, "set datalink radio off", 22) == 0)
        DataLinkRadioOff(source);
    else
        return -1;
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

// Clears this module's own state only; the shared-memory items stay. The next board-type reply
// counts as the first again and may switch the radio off.
void RadioReset(void)
{
    s_board_type_seen = false;
    receivedSRFlag = 0;
    receivedCmdOk = 0;
    memset(&G_RadioInfo, 0, sizeof(G_RadioInfo));
    memset(configCmd, 0, sizeof(configCmd));
}
