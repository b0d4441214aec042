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

RadioInfo_S G_RadioInfo;
char configCmd[128];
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
    int i = (int)(row - G_RadioLcdOrder);
    return i == 5 || (i >= 8 && i <= 12);
}

const Order_S *RadioLcdOrderFind(const char *line, int len, Source_E source, const char **at)
{
    if (line == NULL || len <= 0)
        return NULL;
    for (int i = 0; i < RADIO_LCD_ORDER_ROWS; i++) {
        const Order_S *row = &G_RadioLcdOrder[i];
        if (ScreenRow(row) && source != SOURCE_RADIO)
            continue;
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
    if (row->Callback == NULL) {
        printf("\r\nThe instruction is not processed!\r");
        return -1;
    }
    char *from = line + (at - line);
    row->Callback(from, len - (int)(from - line), source);
    printf("\r\nRadioOrder Analysis Succeed!\r");
    return 0;
}

// ---- small helpers -------------------------------------------------------------------

// The line's text up to its CR LF (or len) as a C string in out.
static void LineText(const char *line, int len, char *out, size_t outlen)
{
    size_t n = 0;
    while (line != NULL && (int)n < len && n + 1 < outlen && line[n] != '\r' && line[n] != '\n' && line[n] != '\0') {
        out[n] = line[n];
        n++;
    }
    out[n] = '\0';
}

// Bytes of a line before its closing CR LF; binary fields may hold any byte.
static int LineBody(const char *line, int len)
{
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n')
        return len - 2;
    if (len >= 1 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        return len - 1;
    return len;
}

static int ReadRadioConfig(RadioInfo_S *radio)
{
    memset(radio, 0, sizeof(*radio));
    return GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, radio);
}

// ---- replies that senders wait for ---------------------------------------------------

static pthread_mutex_t s_ack_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_ack_cond;
static pthread_once_t s_ack_once = PTHREAD_ONCE_INIT;

static void AckCondInit(void)
{
    MonotonicCondInit(&s_ack_cond);
}

static void AckWake(void)
{
    pthread_once(&s_ack_once, AckCondInit);
    pthread_mutex_lock(&s_ack_mutex);
    pthread_cond_broadcast(&s_ack_cond);
    pthread_mutex_unlock(&s_ack_mutex);
}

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
[[maybe_unused]] static bool AckWait(std::atomic<uint8_t> *flag, unsigned ms)
{
    pthread_once(&s_ack_once, AckCondInit);
    WorkThreadsOnStop(AckWake);
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s_ack_mutex);
    while (*flag == 0 && !WorkThreadsStopping() &&
           pthread_cond_timedwait(&s_ack_cond, &s_ack_mutex, &until) == 0) {
    }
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

void RadioOnOffHandle(void)
{
    RadioInfo_S radio;
    if (ReadRadioConfig(&radio) != 0 || radio.sw != 0)
        return;
    GpioCtrlRadioOff();
    LogWrite(LOG_INFO, "%s:%d, radio default off\r\n", __func__, __LINE__);
}

uint8_t GetRadioType(void)
{
    RadioInfo_S radio;
    if (ReadRadioConfig(&radio) != 0)
        return 0;
    return radio.BoardType;
}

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
    static const char hex[] = "0123456789ABCDEF";
    out[0] = hex[value >> 4];
    out[1] = hex[value & 0x0F];
}

// The XOR of bytes 6 .. last, compared with the two characters after the
// "*" that follows them. Upper case only, as the radio sends and checks it.
int CheckRadio00MsgType(const char *line, int len, int type)
{
    int last, need;
    if (type == RADIO_CHECK_SETUP)
        last = 16, need = RADIO_SETUP_LEN;
    else if (type == RADIO_CHECK_READ)
        last = 14, need = RADIO_READ_LEN;
    else
        return -1;
    if (line == NULL || len < need)
        return -1;
    char want[2];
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
    RadioUpdateStatus.compare_exchange_strong(updating, RADIO_UPDATE_SUCCESS);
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
    GetReceiverConfigText(ENTRY_RADIO_VERSION, item, sizeof(item));
    const char *tag;
    uint8_t kind = RadioBoardKind(text, &tag);
    // Cut at the item's width: each reply appends again.
    size_t used = strlen(item);
    snprintf(item + used, sizeof(item) - used, "%s", tag);
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_VERSION, item);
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
    int type = g_UpgradeType;
    if (type == 2 || type == 3) {
        g_UpgradeAck = block == 1 ? 1 : 0;
        printf("%s", block == 1 ? "Recv $$SX ACK Success\r" : "Recv $$SX ACK Fail\r");
    } else if (type == 4 || type == 5) {
        int index = type == 4 ? LcdUpdateIndex.load() : ImuUpdateIndex.load();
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

void RadioReset(void)
{
    s_board_type_seen = false;
    receivedSRFlag = 0;
    receivedCmdOk = 0;
    memset(&G_RadioInfo, 0, sizeof(G_RadioInfo));
    memset(configCmd, 0, sizeof(configCmd));
}
