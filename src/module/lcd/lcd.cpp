// The screen MCU on the port it shares with the UHF radio: the 904 status
// record once a second, its version, and the few lines of its menu.
#include "module/lcd/lcd.h"

#include <ctype.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/storage/storage.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/init/pending_interrupt.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "gnss/gnss_command.h"
#include "tools/log/log.h"

#define LCD_PERIOD_MS 1000
#define LCD_VERSION_ASK_DELAY_MS 100
#define LCD_UPGRADE_TYPE 4 // g_UpgradeType while the screen MCU is flashed
#define LCD_VERSION_TAG "VERSION:"
#define LCD_VERSION_LEN 6
#define LCD_STATIC_FIELDS 32
#define LCD_STATIC_LINE_MAX 256

static const char kVersionAsk[] = "log lcd version\r\n";

// ---- 904 record ---------------------------------------------------------------------

// "Send 904 Msg:" and the record in hex, 16 bytes a line, as one piece of
// debug output so that other debug text cannot cut into it.
static void Lcd904Dump(const uint8_t *frame, int n)
{
    if (DebugSwitchStateGet(D_Lcd) != DebugOn)
        return;
    char text[32 + MSG904_FRAME_LEN * 3 + (MSG904_FRAME_LEN / 16 + 2) * 2];
    int at = snprintf(text, sizeof(text), "Send 904 Msg:\r\n");
    for (int i = 0; i < n && at < (int)sizeof(text); i++) {
        at += snprintf(text + at, sizeof(text) - (size_t)at, "%02X ", frame[i]);
        if ((i + 1) % 16 == 0 && at < (int)sizeof(text))
            at += snprintf(text + at, sizeof(text) - (size_t)at, "\r\n");
    }
    if (at < (int)sizeof(text))
        snprintf(text + at, sizeof(text) - (size_t)at, "\r\n");
    DebugInfo("%s", text);
}

static int Lcd904Encode(uint8_t *frame)
{
    int n = Encode904BinaryMsg(frame);
    Lcd904Dump(frame, n);
    return n;
}

static bool LcdVersionKnown(void)
{
    char version[LCD_VERSION_LEN + 1];
    return GetReceiverConfigText(ENTRY_DISPLAY_VERSION, version, sizeof(version)) > 0;
}

static uint64_t LcdNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// One second of the status link. Written only while the port is on the
// screen MCU: the write itself refuses when the port was switched or held
// for the radio meanwhile, so a record never reaches the radio.
static void Lcd904Pass(void)
{
    if (GpioGetUart5Connected() != USB_SER_LCD || g_UpgradeType == LCD_UPGRADE_TYPE)
        return;
    uint8_t frame[MSG904_FRAME_LEN];
    int n = Lcd904Encode(frame);
    if (Uart5SwitchWrite(USB_SER_LCD, UART5_NO_SWITCH, frame, n) < 0 || LcdVersionKnown())
        return;
    if (WorkThreadPause(LCD_VERSION_ASK_DELAY_MS) != 0)
        return;
    Uart5SwitchWrite(USB_SER_LCD, UART5_NO_SWITCH, kVersionAsk, (int)sizeof(kVersionAsk) - 1);
}

void *Send904MsgToLcdThread(void *arg)
{
    pthread_setname_np(pthread_self(), "lcd 904");
    // The product is identified after this thread starts: its one-time
    // switch waits for it.
    bool placed = false;
    uint64_t next = LcdNowMs();
    for (;;) {
        if (!placed && DevProductName() != NULL) {
            placed = true;
            if (!DevCheckRadio())
                Uart5SwitchConnect(USB_SER_LCD, 0);
        }
        if (DevCheckLcd())
            Lcd904Pass();
        // A fixed period: the time the pass took is not added to it.
        next += LCD_PERIOD_MS;
        uint64_t now = LcdNowMs();
        if (now >= next + LCD_PERIOD_MS)
            next = now; // far behind (a stopped clock or a long write): no burst to catch up
        unsigned wait = now < next ? (unsigned)(next - now) : 0;
        if (WorkThreadPause(wait) != 0)
            break;
    }
    return NULL;
}

void Send904MsgToLcdOnce(void)
{
    uint8_t frame[MSG904_FRAME_LEN];
    int n = Lcd904Encode(frame);
    // A hold for the radio is given up: the stopping action must show at once.
    Uart5SwitchWrite(USB_SER_LCD, 2, frame, n);
}

int SendDataToLcd(const void *buf, int len)
{
    int rc = Uart5SwitchWrite(USB_SER_LCD, UART5_NO_SWITCH, buf, len);
    if (rc >= 0 || GpioGetUart5Connected() == USB_SER_LCD)
        return rc; // written, or a write error on the screen MCU itself
    rc = Uart5SwitchWrite(USB_SER_LCD, 0, buf, len);
    if (rc >= 0)
        Uart5SwitchConnect(USB_SER_RADIO, 0);
    return rc;
}

// ---- menu lines -------------------------------------------------------------------

int SendCompversion2Lcd(char *line, int len, Source_E source)
{
    EncodeCompversionMessage(SOURCE_LCD);
    return 0;
}

int LcdVersionGetHandle(char *line, int len, Source_E source)
{
    const int tag = (int)sizeof(LCD_VERSION_TAG) - 1;
    if (line == NULL || len < tag + LCD_VERSION_LEN || strncmp(line, LCD_VERSION_TAG, (size_t)tag) != 0)
        return -1;
    char item[64];
    memset(item, 0, sizeof(item));
    for (int i = 0; i < LCD_VERSION_LEN; i++) {
        unsigned char c = (unsigned char)line[tag + i];
        if (!isgraph(c))
            return -1;
        item[i] = (char)c;
    }
    a2AFunction(item, LCD_VERSION_LEN);
    if (SetReceiverConfigParaToSharedMemory(ENTRY_DISPLAY_VERSION, item) != 0)
        return -1;
    LogWrite(LOG_INFO, "lcd version %s\r\n", item);
    return 0;
}

int LcdFresetHandle(char *line, int len, Source_E source)
{
    Restore_ConfigFileHandle();
    return 0;
}

int LcdShutdownHandle(char *line, int len, Source_E source)
{
    DebugInfo("LCD shutdown!\r\n");
    Operate_Shutdown();
    return 0;
}

// A number field of "set static on": the whole field (up to the line end)
// must be the number.
static int LcdStaticNumber(const char *field, double *out)
{
    return TextToFinite(field, "\r\n", out);
}

// The sample interval in seconds as the record's rate code: an interval
// below 1 s as the rate in Hz, otherwise minus the whole seconds. -1 when it
// is not an interval the signed byte can carry.
static int LcdStaticRate(double seconds, int8_t *rate)
{
    if (seconds <= 0)
        return -1;
    double code = seconds < 1 ? 1.0 / seconds : -floor(seconds);
    if (code < -128 || code > 127)
        return -1;
    *rate = (int8_t)code;
    return 0;
}

// Fields 4, 5 and 6 of "set static on": sample interval, file interval and
// circular flag. 0 when they are absent or all valid (rec updated), -1 when
// one of them is not a value the settings can hold.
static int LcdStaticFields(char *text, RecordFileConfig *rec)
{
    char *f[LCD_STATIC_FIELDS];
    int count = 0;
    if (Split(text, " ", f, &count) != 0 || count < 6)
        return 0;
    double interval, file_interval, circular;
    int8_t rate;
    if (LcdStaticNumber(f[3], &interval) != 0 || LcdStaticRate(interval, &rate) != 0 ||
        LcdStaticNumber(f[4], &file_interval) != 0 || file_interval < 0 ||
        LcdStaticNumber(f[5], &circular) != 0 || (circular != 0 && circular != 1))
        return -1;
    rec->RecDSPara.EPH[0].Interval = rate;
    rec->RecInterval = file_interval;
    rec->RecCircular = (uint8_t)circular;
    return 0;
}

int LcdSetStaticSwitch(char *line, int len, Source_E source)
{
    if (line == NULL || len <= 0)
        return -1;
    char text[LCD_STATIC_LINE_MAX];
    int n = len < (int)sizeof(text) - 1 ? len : (int)sizeof(text) - 1;
    memcpy(text, line, (size_t)n);
    text[n] = '\0';
    bool on = strncasecmp(text, "set static on", 13) == 0;
    bool off = !on && strncasecmp(text, "set static off", 14) == 0;
    if (!on && !off)
        return 0;
    RecordFileConfig rec;
    uint8_t state = 0;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec) != 0 ||
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &state) != 0)
        return -1;
    bool recording = state == 1;
    if (on == recording)
        return 0; // no change: nothing at all, not even a beep
    if (on && LcdStaticFields(text, &rec) != 0) {
        LogWrite(LOG_WARN, "lcd: static line refused: %s\r\n", text);
        return -1;
    }
    uint8_t next = on ? 1 : 0;
    rec.RecDSPara.Switch.Enable = next;
    rec.RecMode = MANUAL_REC;
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec);
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &next);
    RecordWake();
    SendLogRecordCommandToOEMBoard(on ? LOG_CMD_TYPE : UNLOG_CMD_TYPE);
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 300, 1);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}
