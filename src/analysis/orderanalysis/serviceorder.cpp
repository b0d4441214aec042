#include "analysis/orderanalysis/serviceorder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "gnss/gnss_command.h"
#include "module/datacall/datacall.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

// More fields than any of these commands takes; the last one keeps the rest.
#define SERVICE_FIELDS_MAX 16
#define DR_REVISION_LEN 128
#define EXT_RADIO_LINE_MAX 128

static const char kOsAccepted[] = "\r\nOS command accepted!\r\n";

// Re-provisioning needs a cable on the unit: the USB serial or LEMO port.
int FactorySource(Source_E source)
{
    return source == SOURCE_PC || source == SOURCE_EXT_RADIO;
}

// Frames may hold NUL bytes: search the whole assembled length.
static const char *LineFind(const char *line, int len, const char *needle)
{
    if (line == NULL || len <= 0)
        return NULL;
    return (const char *)memmem(line, (size_t)len, needle, strlen(needle));
}

static int LineContains(const char *line, const char *needle)
{
    return strstr(line, needle) != NULL;
}

// At most max characters of src into a zeroed field of width bytes (one
// byte always stays NUL), upper-cased.
static void CopyUpper(char *field, size_t width, const char *src, size_t max)
{
    memset(field, 0, width);
    size_t n = strnlen(src, max);
    if (n > width - 1)
        n = width - 1;
    memcpy(field, src, n);
    a2AFunction(field, (int)n);
}

static void CopyField(char *field, size_t width, const char *src)
{
    memset(field, 0, width);
    memcpy(field, src, strnlen(src, width - 1));
}

// The fields of a copy, CR LF gone so no field carries them and no length
// counts them: with the bridge on the board the line goes on whole.
static int CutLine(const char *line, int len, char (&copy)[ORDER_BUF_LEN + 1], char *(&fields)[SERVICE_FIELDS_MAX])
{
    int n = 0;
    return SplitLineCopy(line, len, copy, " ", fields, &n) == 0 ? n : 0;
}

static int StoreItem(int item, const void *value)
{
    if (SetReceiverConfigParaToSharedMemory(item, value) != 0)
        return -1;
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

int SetHWVersion(char *line, int len, Source_E source)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[SERVICE_FIELDS_MAX];
    int n = CutLine(line, len, copy, f);
    if (n >= 3 && SetDevCtrl.rewrite_flag == 1 && f[2][0] != '\0') {
        char hw[HW_FIELD_WIDTH];
        CopyUpper(hw, sizeof(hw), f[2], HW_CHARS);
        if (StoreItem(ENTRY_HARDWARE_VERSION, hw) == 0) {
            if (source == SOURCE_PC)
                SetDevCtrl.set_hw_flag = 1;
            return 0;
        }
    }
    DebugInfo("\r\n Hardware Number Error!\r\n");
    return -1;
}

int SetSN(char *line, int len, Source_E source)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[SERVICE_FIELDS_MAX];
    int n = CutLine(line, len, copy, f);
    if (n >= 3 && SetDevCtrl.rewrite_flag == 1 && strlen(f[2]) >= SN_CHARS) {
        char sn[SN_FIELD_WIDTH];
        CopyUpper(sn, sizeof(sn), f[2], SN_CHARS);
        if (StoreItem(ENTRY_SERIAL_NUMBER, sn) == 0) {
            if (source == SOURCE_PC)
                SetDevCtrl.set_sn_flag = 1;
            return 0;
        }
    }
    DebugInfo("\r\nSerial Number Error!\r\n");
    return -1;
}

int OsRewrite(char *line, int len, Source_E source)
{
    if (!FactorySource(source))
        return -1;
    if (strncasecmp(line, "os rewrite done", 15) != 0) {
        SetDevCtrl.rewrite_flag = 1;
        return 0;
    }
    DebugInfo("os rewrite finish, rebooting\r\n");
    ShadowFileCtrl(WRITE_CONFIG, 0);
    SystemCallArgs("sync", NULL);
    uint8_t open = 1;
    if (SetDevCtrl.rewrite_flag.compare_exchange_strong(open, 0)) {
        printf("system reboot \r");
        fflush(stdout);
        Operate_Restart();
    }
    return 0;
}

int GetOsversion(char *line, int len, Source_E source)
{
    char rev[DR_REVISION_LEN];
    memset(rev, 0, sizeof(rev));
    GetDRRevision(rev, sizeof(rev) - 1);
    const char *name = DevProductName();
    char text[512];
    snprintf(text, sizeof(text), "\r\n%s_%s_%s_%s_%s\r\nINSRTK_V:%s\r\n", "RV", name != NULL ? name : "",
             __DATE__, __TIME__, SOFTWARE_VERSION ".bin", rev);
    DebugInfo("%s\r\n", text);
    return 0;
}

int GetSN(char *line, int len, Source_E source)
{
    char sn[SN_FIELD_WIDTH + 1], hw[HW_FIELD_WIDTH + 1];
    GetReceiverConfigText(ENTRY_SERIAL_NUMBER, sn, sizeof(sn));
    GetReceiverConfigText(ENTRY_HARDWARE_VERSION, hw, sizeof(hw));
    DebugInfo("\r\nSN:%s*HWV:%s\r\n", sn, hw);
    return 0;
}

// Second provisioning route: checks the pair, stores it and finishes
// provisioning (format, files, reboot).
int SetToolHandleFunc(char *line, int len, Source_E source)
{
    if (!FactorySource(source))
        return -1;
    char copy[ORDER_BUF_LEN + 1];
    char *f[SERVICE_FIELDS_MAX];
    if (CutLine(line, len, copy, f) < 4) {
        DebugInfo("invalid paragram!!!\r\n");
        return -1;
    }
    char hw[HW_FIELD_WIDTH], sn[SN_FIELD_WIDTH];
    CopyUpper(hw, sizeof(hw), f[2], HW_CHARS);
    memset(sn, 0, sizeof(sn));
    if (strlen(f[3]) >= SN_CHARS)
        CopyUpper(sn, sizeof(sn), f[3], SN_CHARS);
    if (CheckHwValid(hw) == 0 || strlen(sn) != SN_CHARS) {
        DebugInfo("invalid sn or hwversion!!!\r\n");
        return -1;
    }
    DebugInfo("RECEIVER %s %s END\r\n", hw, sn);
    SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hw);
    sync();
    InitOnceDevice();
    return 0;
}

// The bridge devices other than the radio and the screen MCU leave the
// shared port to the screen MCU.
static void ReleaseSharedPort(void)
{
    Uart5SwitchConnect(USB_SER_LCD, 2);
}

int UsbSerialSwtich(char *line, int len, Source_E source)
{
    A2aFunction(line, (int)strlen(line));
    int sel = -1;
    if (LineContains(line, "com1") || LineContains(line, "gnss")) {
        ReleaseSharedPort();
        sel = USB_SER_GNSS;
    } else if (LineContains(line, "os")) {
        ReleaseSharedPort();
        sel = USB_SER_OS;
    } else if (LineContains(line, "uhfcmd")) {
        if (source == SOURCE_PC) {
            Uart5SwitchTimer = 0;
            Uart5SwitchConnect(USB_SER_RADIO, 1);
            sel = USB_SER_RADIO;
        }
    } else if (LineContains(line, "laser")) {
        ReleaseSharedPort();
        sel = USB_SER_LASER;
    } else if (LineContains(line, "lcd")) {
        Uart5SwitchConnect(USB_SER_LCD, 1);
        sel = USB_SER_LCD;
    } else if (LineContains(line, "imu")) {
        ReleaseSharedPort();
        sel = USB_SER_IMU;
    } else if (LineContains(line, "gprs")) {
        ReleaseSharedPort();
        sel = USB_SER_GPRS;
    }
    if (sel >= 0)
        SetUsbSerialConnectChannel((uint8_t)sel);
    DebugInfo("%s", kOsAccepted);
    return 0;
}

int PhoneConnectSwtich(char *line, int len, Source_E source)
{
    A2aFunction(line, (int)strlen(line));
    if (LineContains(line, "imu"))
        SetPhoneConnectSwitch(PHONE_CONNECT_IMU);
    else if (LineContains(line, "os"))
        SetPhoneConnectSwitch(PHONE_CONNECT_OS);
    else
        return -1;
    return 0;
}

// First two steps of the controller's package upgrade; the rest belongs
// to the upgrade receiver.
int DecodeBtUpgradeMessage(char *line, int len, Source_E source)
{
    if (source == SOURCE_PC)
        return -1;
    int rc = -1; // "$$AT" out of turn has no effect
    if (LineFind(line, len, "$$SS") != NULL) {
        UpgradeBtStateMove(BT_UPDATE_ANY, BT_UPDATE_SS);
        SendUpgradeMsg2bt('S', 'S', 11, 0);
        LogWrite(LOG_INFO, "receive from bt SS\r\n");
        rc = 0;
    }
    if (LineFind(line, len, "$$AT") != NULL && UpgradeBtStateMove(BT_UPDATE_SS, BT_UPDATE_AT) == 0) {
        SendUpgradeMsg2bt('A', 'T', 9, 0);
        LogWrite(LOG_INFO, "receive from bt AT\r\n");
        rc = 0;
    }
    return rc;
}

int EncodeOsFrame(char first, char second, uint8_t type, const uint8_t *data, uint8_t n,
                  uint8_t *out, int cap)
{
    int total = 2 + 2 + 2 + n + 1 + 2;
    if (out == NULL || cap < total || (n > 0 && data == NULL))
        return -1;
    int i = 0;
    out[i++] = '$';
    out[i++] = '$';
    out[i++] = (uint8_t)first;
    out[i++] = (uint8_t)second;
    out[i++] = type;
    out[i++] = n;
    if (n > 0)
        memcpy(out + i, data, n);
    i += n;
    out[i] = checksum(out + 2, i - 2);
    i++;
    out[i++] = '\r';
    out[i++] = '\n';
    return i;
}

static void SendAutoPowerFrame(const uint8_t *data, uint8_t n)
{
    uint8_t frame[16];
    int len = EncodeOsFrame('R', 'A', OS_FRAME_AUTO_POWER, data, n, frame, sizeof(frame));
    if (len > 0)
        SendMsgToConnected(frame, len);
}

// A setting that could not be stored is not reported as set.
static int AutoPowerOnFrame(uint8_t code)
{
    if (code == '1' || code == '0') {
        uint8_t on = code == '1' ? 1 : 0;
        if (StoreItem(ENTRY_AUTO_POWER_ON, &on) != 0)
            return -1;
        GpioCtrlBlinking(5, 200, 100, 1);
        SendAutoPowerFrame(NULL, 0);
        return 0;
    }
    if (code == '2') {
        uint8_t state = GetReceiverConfigU8(ENTRY_AUTO_POWER_ON) != 0 ? '1' : '0';
        SendAutoPowerFrame(&state, 1);
        return 0;
    }
    return -1;
}

static int LineBegins(const char *line, const char *cmd)
{
    return strncasecmp(line, cmd, strlen(cmd)) == 0;
}

// Restart from the service port: the board's own reset, and only while the
// bridge goes to the board and no flash is prepared.
static int ResetFromServicePort(void)
{
    static const char kBoardReset[] = "saveconfig\r\nreset\r\n";
    if (GetUsbSerialConnectChannel() != USB_SER_GNSS || oem_update != 0)
        return -1;
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, kBoardReset, sizeof(kBoardReset) - 1);
    PlatSleepMs(2000);
    DebugInfo("Log Ins Raw Data!\r\n");
    LogInsRawData();
    return 0;
}

// The restart refuses to run while a board flash is prepared.
static int RestartUnit(void)
{
    int rc = oem_update != 0 ? -1 : 0;
    Operate_Restart();
    return rc;
}

int DecodeOsOperateMsg(char *line, int len, Source_E source)
{
    static const uint8_t kSystemOff[3] = {0xB8, 0x00, 0xAC};
    const char *end = line + (len > 0 ? len : 0);
    const char *p;
    if ((p = LineFind(line, len, "$$SG")) != NULL) {
        if (end - (p + 4) < 3 || memcmp(p + 4, kSystemOff, 3) != 0)
            return -1;
        Operate_Shutdown();
        return 0;
    }
    if (LineBegins(line, "freset")) {
        Restore_ConfigFileHandle();
        return 0;
    }
    if (LineBegins(line, "reset"))
        return source == SOURCE_PC ? ResetFromServicePort() : RestartUnit();
    if ((p = LineFind(line, len, "$$RA")) != NULL && end - p > 6)
        return AutoPowerOnFrame((uint8_t)p[6]);
    return -1;
}

static void RebootUnit(const char *mode)
{
    Storage_CloseFile(&RecUsr);
    ConfigFileCtrl(WRITE_CONFIG);
    PlatSleepMs(100);
    sync();
    if (mode == NULL) {
        SystemCallArgs("reboot", NULL);
        PlatStop("reboot");
        return;
    }
    SystemCallArgs("reboot", mode, NULL);
    // On the unit init now restarts into the boot loader; a plain restart
    // here would overtake it.
    if (PlatIsHost())
        PlatStop("reboot");
}

int DecodeLoader(char *line, int len, Source_E source)
{
    RebootUnit("loader");
    return 0;
}

int Reboot(char *line, int len, Source_E source)
{
    RebootUnit(NULL);
    return 0;
}

int MkfsEmmcHandle(char *line, int len, Source_E source)
{
    FormatEmmc();
    Operate_Restart();
    return 0;
}

int SystemOffHandle(char *line, int len, Source_E source)
{
    DebugInfo("system off\r\n");
    GpioCtrlSystemOff();
    return 0;
}

// Prepares a board flash: both sides of the command port at 115200, then
// the USB serial port carries only the flash traffic until power is cycled.
int OemUpdateHandle(char *line, int len, Source_E source)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    for (int i = 0; i < 2; i++) {
        SendSetCOMCommandToOEMBoard(1, 115200);
        PlatSleepMs(200);
    }
    if (GNSSCOM1Info.fd >= 0)
        Set_Uart_Port(GNSSCOM1Info.fd, 115200, 8, 'N', 1);
    SendSetCOMCommandToOEMBoard(1, 115200);
    PlatSleepMs(200);
    SendSetCOMCommandToOEMBoard(1, 115200);
    oem_update = 1;
    return 0;
}

// The port layer falls back to 9600 for a rate it does not know; such a
// rate is refused rather than reported as set.
static int ParseBaud(const char *text)
{
    static const int kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    char *endp = NULL;
    long v = strtol(text, &endp, 10);
    if (endp == text || *endp != '\0')
        return -1;
    for (int r : kRates) {
        if (v == r)
            return r;
    }
    return -1;
}

int DecoodeExtRadioCom(char *line, int len, Source_E source)
{
    char copy[EXT_RADIO_LINE_MAX];
    char *f[SERVICE_FIELDS_MAX];
    int n = 0;
    if (SplitLineCopy(line, len, copy, " ", f, &n) != 0 || n <= 2 || strcasestr(f[1], "com1") == NULL)
        return -1;
    int baud = ParseBaud(f[2]);
    if (baud < 0 || LemoRadioCOM1Info.fd < 0)
        return -1;
    if (Set_Uart_Port(LemoRadioCOM1Info.fd, baud, 8, 'N', 1) != 0)
        return -1;
    DebugInfo("set com1  radio %s\r\n", f[2]);
    return 0;
}

// The user name and password are stored only: never echoed or logged.
int SetApn(char *line, int len, Source_E source)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[SERVICE_FIELDS_MAX];
    DataCallConfig call;
    int n = CutLine(line, len, copy, f);
    if (n < 5 || GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &call) != 0) {
        explicit_bzero(copy, sizeof(copy));
        DebugInfo("Set apn failed!\r\n");
        return -1;
    }
    CopyField(call.apn, sizeof(call.apn), f[2]);
    CopyField(call.uname, sizeof(call.uname), f[3]);
    CopyField(call.upwd, sizeof(call.upwd), f[4]);
    explicit_bzero(copy, sizeof(copy));
    int rc = StoreItem(ENTRY_CALL_CONFIG, &call);
    explicit_bzero(&call, sizeof(call));
    if (rc != 0) {
        DebugInfo("Set apn failed!\r\n");
        return -1;
    }
    ApnReDataCall();
    PlatSleepMs(4000);
    DebugInfo("Set apn success!\r\n");
    return 0;
}

int ReadApn(char *line, int len, Source_E source)
{
    ReadApnByUart();
    return 0;
}
