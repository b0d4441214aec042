/*
 * Turns the controller's text commands into receiver settings. A handler gets its arguments either
 * through SettingArg, which reads what follows a command of fixed length, or through
 * SplitLineCopy, which cuts a private copy into fields. Values go to shared memory first;
 * ConfigFileCtrl then writes the configuration file where the setting is saved at once, and
 * send_switch_event_msg reports many of the changes. A result of -1 marks a refused line, but
 * several handlers return 0 without changing anything when the argument is missing. Handlers that
 * call LowerLine change the caller's buffer.
 */
#include "analysis/orderanalysis/settingsorder.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "analysis/analysis.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_data_file.h"
#include "common/config/product.h"
#include "common/time/timer.h"
#include "common/time/timesync.h"
#include "module/battery/battery.h"
#include "module/datacall/datacall.h"
#include "module/insrtk/insrtk_init.h"
#include "module/sounder/sounder.h"
#include "module/wifi/wifi.h"
#include "protocol/software_protocol/ntripserver.h"
#include "protocol/software_protocol/taleso.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

#define SETTINGS_FIELDS_MAX 8
#define GNSS_POWER_LED 5
#define SETTING_ARG_MAX 64

// The shared memory call gets a bare pointer and no size, so item must be one that is stored as a
// single byte.
static void StoreU8(int item, uint8_t value)
{
    SetReceiverConfigParaToSharedMemory(item, &value);
}

// The preset 0 is the answer if the read leaves value untouched. As with StoreU8, item must be one
// byte wide.
static int U8Item(int item)
{
    uint8_t value = 0;
    GetReceiverConfigParaFromSharedMemory(item, &value);
    return value;
}

// Lower-cases in place, up to the first NUL or len, so later compares can use plain lower-case
// words. The caller sees the changed line afterwards.
static void LowerLine(char *line, int len)
{
    A2aFunction(line, (int)strnlen(line, (size_t)len));
}

// The argument after a command of cmdlen characters, leading blanks skipped,
// copied up to CR or LF: the line itself may still go to the board as it
// is. -1 when the line ends there, 1 when the argument was cut to fit.
static int SettingArg(const char *line, int len, int cmdlen, char *arg, size_t size)
{
    // Bounded by len, since the line need not hold a NUL within it. For "set antheight 1.8" and CR
    // LF with cmdlen 14, the copy starts at offset 14, takes three characters and the result is 0.
    int end = (int)strnlen(line, (size_t)len);
    int at = cmdlen;
    while (at < end && (line[at] == ' ' || line[at] == '\t'))
        at++;
    // The test n + 1 < size keeps one byte for the NUL, so a 64-byte arg takes at most 63
    // characters. Blanks inside or after the argument are kept.
    size_t n = 0;
    while (at + (int)n < end && line[at + n] != '\r' && line[at + n] != '\n' && n + 1 < size)
        n++;
    // Nothing has been written to arg at this point, so a caller must not read it after -1.
    if (at >= end || n == 0)
        return -1;
    memcpy(arg, line + at, n);
    arg[n] = '\0';
    // The copy stops at the end of the line, at CR or LF, or at a full buffer. Another character
    // still waiting here means the last case.
    int rest = at + (int)n;
    return rest < end && line[rest] != '\r' && line[rest] != '\n' ? 1 : 0;
}

// A whole number at the start of text; negative and unreadable texts are 0,
// too large ones saturate.
static unsigned long ReadCount(const char *text)
{
    char *end = NULL;
    errno = 0;
    // A number below the range of long long comes back as a negative value and is caught by v < 0,
    // so ERANGE further down can only mean too large. The compare with ULONG_MAX matters where
    // long has 32 bits.
    long long v = strtoll(text, &end, 10);
    if (end == text || v < 0)
        return 0;
    if (errno == ERANGE || (unsigned long long)v > ULONG_MAX)
        return ULONG_MAX;
    return (unsigned long)v;
}

int SetAntennaHeight(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *fields[SETTINGS_FIELDS_MAX];
    int n = 0;
    // Field 2 is the height in metres and field 3 the measurement type. Each single blank
    // separates, so a doubled blank makes an empty field and shifts the ones after it.
    if (SplitLineCopy(line, len, copy, " ", fields, &n) != 0 || n < 4)
        return -1;
    double high;
    // The empty trail string allows nothing after the number: "1.8" passes and "1.8m" is refused.
    if (TextToFinite(fields[2], "", &high) != 0) {
        LogWrite(LOG_WARN, "antenna height refused: %s\r\n", fields[2]);
        return -1;
    }
    AntennaConfig ant;
    // The record is written back whole, so it is read first to keep the members this command does
    // not set.
    GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    ant.High = high;
    ant.MeasurementType = (uint8_t)atoi(fields[3]);
    SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    SendMsgToConnected(ANTENNA_OK_TEXT, (int)strlen(ANTENNA_OK_TEXT));
    return 0;
}

// Metres to whole millimetres, rounded; -1 for what the item cannot hold.
static int AntheightToMm(double metres, uint32_t *mm)
{
    // Written as a negated test so that NaN is refused along with negative heights.
    if (!(metres >= 0))
        return -1;
    // Rounding comes before the range check, and the check before the cast, because casting a
    // double that does not fit into uint32_t is undefined. For example, 1.8004 gives 1800.4 and is
    // stored as 1800.
    double rounded = round(metres * 1000.0);
    if (rounded > (double)UINT32_MAX)
        return -1;
    *mm = (uint32_t)rounded;
    return 0;
}

int SetAntheightHandle(char *line, int len, Source_E)
{
    char arg[SETTING_ARG_MAX];
    int got = SettingArg(line, len, (int)strlen("set antheight "), arg, sizeof(arg));
    if (got < 0)
        return 0;
    double metres;
    uint32_t mm;
    // The order matters: a cut argument is refused before it is parsed, and metres is used only
    // once TextToFinite has set it. Trailing blanks and tabs are allowed here.
    if (got > 0 || TextToFinite(arg, " \t", &metres) != 0 || AntheightToMm(metres, &mm) != 0) {
        LogWrite(LOG_WARN, "antenna height refused: %s\r\n", arg);
        return -1;
    }
    SetReceiverConfigParaToSharedMemory(ENTRY_ANTHEIGHT, &mm);
    ConfigImuAntHigh();
    // A height of 0 or above 100000 mm is still kept in ENTRY_ANTHEIGHT, but the rod setup, the
    // antenna record and the write of the configuration file are skipped.
    if (mm == 0 || mm > ROD_HEIGHT_MAX_MM)
        return 0;
    CenteringRodConfigure((int)mm);
    AntennaConfig ant;
    GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    // The item holds millimetres and the antenna record metres, so 1800 becomes 1.8. The double
    // divisor keeps the fraction.
    ant.High = mm / 1000.0;
    SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

int SetRtkfreqHandle(char *line, int len, Source_E)
{
    char arg[SETTING_ARG_MAX];
    if (SettingArg(line, len, (int)strlen("set rtkfreq "), arg, sizeof(arg)) < 0)
        return 0;
    // Only two rates exist: values below 20 select 10 Hz, and 20 or more selects 20 Hz. Unreadable
    // text counts as 0 and so selects 10 Hz.
    int rate = ReadCount(arg) < RTKFREQ_FAST_FROM ? 10 : 20;
    rtk_freq = rate == 10 ? RTK_10_HZ : RTK_20_HZ;
    char cmd[32];
    // The board gets a freshly built command with the chosen rate, not the text that came in: a
    // request for 15 goes out as "set rtkfreq 10".
    int n = snprintf(cmd, sizeof(cmd), "set rtkfreq %d\r\n", rate);
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, cmd, (unsigned)n);
    return 0;
}

int SetRtkdeadreckonHandle(char *line, int len, Source_E)
{
    static const char kCmd[] = "set rtkdeadreckon";
    char arg[SETTING_ARG_MAX];
    if (SettingArg(line, len, (int)strlen(kCmd), arg, sizeof(arg)) < 0)
        return 0;
    // The command is compared with case; a line that differs reads as 0.
    long value = strncmp(line, kCmd, strlen(kCmd)) == 0 ? strtol(arg, NULL, 10) : 0;
    // Values below 45 switch the item on and 45 or more switches it off: 30 stores 1, 60 stores 0.
    // The 0 used for a line in other letter case therefore means on.
    uint8_t on = value < RTKDEADRECKON_OFF_FROM ? 1 : 0;
    StoreU8(ENTRY_RTKDEADRECKON, on);
    send_switch_event_msg(EVENT_ID_RTKDEADRECKON, on, 0);
    return 0;
}

int RtkdynamicsHandle(char *line, int len, Source_E)
{
    static const int kCmdLen = (int)strlen("rtkdynamics ");
    // An unknown word, or no word at all, leaves rtk_dyn as it was. The configuration below is
    // still sent, so the bare command repeats the current dynamics.
    if ((int)strnlen(line, (size_t)len) > kCmdLen) {
        const char *arg = line + kCmdLen;
        if (strncasecmp(arg, "air", 3) == 0)
            rtk_dyn = DYNAMICS_AIR;
        else if (strncasecmp(arg, "foot", 4) == 0)
            rtk_dyn = DYNAMICS_FOOT;
    }
    // Until insrtk_init_over is 1 the rate passed is 10 Hz, whatever SetRtkfreqHandle has put in
    // rtk_freq.
    RTKConfigforINSRTK(insrtk_init_over == 1 ? rtk_freq.load() : RTK_10_HZ, rtk_dyn);
    return 0;
}

int DecodeSetWorkModeMsg(char *line, int len, Source_E)
{
    LowerLine(line, len);
    // Only a line starting with "fix none" selects the rover; every other line that reaches this
    // handler selects the station mode.
    uint8_t mode = strncmp(line, "fix none", 8) == 0 ? ROVER_MODE : STATION_MODE;
    StoreU8(ENTRY_WORK_MODE, mode);
    send_switch_event_msg(EVENT_ID_WorkMode, mode, 0);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

int GnssPowerOnHandle(char *line, int len, Source_E)
{
    LowerLine(line, len);
    // -1 stands for neither word. Nothing is stored then, but the LED still blinks and the result
    // is still 0.
    int on = strncmp(line, "gnss on", 7) == 0 ? 1 : strncmp(line, "gnss off", 8) == 0 ? 0 : -1;
    if (on >= 0) {
        StoreU8(ENTRY_AUTO_POWER_ON, (uint8_t)on);
        ConfigFileCtrl(WRITE_CONFIG);
    }
    GpioCtrlBlinking(GNSS_POWER_LED, 200, 100, 1);
    return 0;
}

// Names are in lower case because the line is lowered before the search. No name is part of
// another, so the order of the rows does not affect the match.
static const struct {
    const char *name;
    int item;
} kSystems[] = {
    {"gps", ENTRY_GPS_ENABLE},   {"bd2", ENTRY_BD2_ENABLE},   {"bd3", ENTRY_BD3_ENABLE},
    {"glo", ENTRY_GLO_ENABLE},   {"gal", ENTRY_GAL_ENABLE},   {"sbas", ENTRY_SBAS_ENABLE},
    {"qzss", ENTRY_QZSS_ENABLE}, {"irnss", ENTRY_IRNSS_ENABLE},
};

int SatelliteSystemCtrl(char *line, int len, Source_E)
{
    LowerLine(line, len);
    // The longer word is searched because "unlockout" itself contains "lockout". A line without it
    // disables the system it names.
    uint8_t enable = strstr(line, "unlockout") != NULL ? 1 : 0;
    // The first name found ends the search, so one command changes one system at most. With no
    // match, nothing is stored but the configuration file is still written.
    for (const auto &sys : kSystems) {
        if (strstr(line, sys.name) != NULL) {
            StoreU8(sys.item, enable);
            break;
        }
    }
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

int SetRtkQualityLevel(char *line, int len, Source_E)
{
    LowerLine(line, len);
    // The words are tried in this order and the first one found wins. A line with none of them
    // stores level 0.
    uint8_t level = strstr(line, "safe") != NULL     ? 1
                    : strstr(line, "normal") != NULL ? 2
                    : strstr(line, "quick") != NULL  ? 4
                                                     : 0;
    send_switch_event_msg(EVENT_ID_RTK_QUALITY_LEVEL, level, 0);
    StoreU8(ENTRY_RTK_FIX_MODE, level);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

int HandleRecviverMode(char *line, int len, Source_E)
{
    LowerLine(line, len);
    // Only the start of the line is compared, so CR LF or other text after the mode word does no
    // harm.
    if (strncmp(line, "set receivermode normal", 23) == 0)
        SetReceiverModeType(RECEIVER_NORMAL_MODE);
    else if (strncmp(line, "set receivermode tool", 21) == 0)
        SetReceiverModeType(RECEIVER_TOOL_MODE);
    else
        return -1;
    // Off the screen board the mode does not change: report the one in force.
    uint8_t tool = GetReceiverModeType() == RECEIVER_TOOL_MODE ? 1 : 0;
    send_switch_event_msg(EVENT_ID_RECEIVER_MODE, tool, 0);
    return 0;
}

// A whole decimal number and nothing else; -1 otherwise.
static int ReadWhole(const char *text, unsigned long *out)
{
    // strtoul would accept leading blanks and a sign, and would wrap "-1" to a huge value.
    // Demanding a digit first rules that out.
    if (text[0] < '0' || text[0] > '9')
        return -1;
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno == ERANGE || *end != '\0')
        return -1;
    *out = v;
    return 0;
}

// Only pairs the access point can start with reach the mode file: a bad one
// would keep it down at the next boot and lock the controller out.
int SetWifiPara(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *fields[SETTINGS_FIELDS_MAX];
    int n = 0;
    unsigned long channel = 0;
    // Field 3 must be exactly one character, the band, and field 4 the channel. The checks run
    // left to right, so no field is read before the count is known, and the channel is limited to
    // one byte before it is tried against the band.
    if (SplitLineCopy(line, len, copy, " ", fields, &n) != 0 || n < 5 || ReadWhole(fields[4], &channel) != 0 ||
        channel > UINT8_MAX || fields[3][0] == '\0' || fields[3][1] != '\0' ||
        !WifiChannelInBand((unsigned)channel, (unsigned char)fields[3][0])) {
        printf(WIFI_PARA_ERROR_TEXT);
        return -1;
    }
    unsigned char band = (unsigned char)fields[3][0];
    // The status and the event follow only after a successful save, so a failed write is not
    // announced as a new configuration.
    if (SaveWifiModeFile(WIFI_MODE_FILE, (unsigned)channel, band) != 0)
        return -1;
    SetWifiConfigStatus(1);
    send_switch_event_msg(EVENT_ID_WIFI_CONFIG, 1, 0);
    printf("set wifi mode:%c   channel:%lu\r\n", band, channel);
    return 0;
}

#define GNSS_DATA_BLINK_MS 300

static void GnssDataSaveStore(uint8_t mode)
{
    // The store comes before ConfigFileCtrl so that the new mode is already in shared memory when
    // the configuration is written.
    StoreU8(ENTRY_GNSS_DATA_SAVE, mode);
    GpioCtrlBlinking(GNSS_POWER_LED, GNSS_DATA_BLINK_MS, GNSS_DATA_BLINK_MS, 1);
    ConfigFileCtrl(WRITE_CONFIG);
}

// The name field as the data file's name: only a plain name is stored.
static void GnssDataSaveName(const char *name)
{
    // A refused name does not stop the command: the caller goes on to open the data file, and the
    // name set earlier is left alone.
    printf("buf[5] = %s\r\n", name);
    if (!GnssDataPlainName(name)) {
        LogWrite(LOG_WARN, "gnss data file name refused: %.*s\r\n", GNSS_DATA_NAME_MAX, name);
        return;
    }
    setGnssDataFileName(name, (int)strlen(name));
}

int SetGnssDataSaveHandle(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *fields[SETTINGS_FIELDS_MAX];
    int n = 0;
    // Lowering before the split makes the plain compares below work. It also means that a file
    // name in field 5 is stored in lower case.
    LowerLine(line, len);
    if (SplitLineCopy(line, len, copy, " ", fields, &n) != 0 || n < 4)
        return -1;
    // The stored mode is the starting value, so "on" followed by a word with neither "auto" nor
    // "normal" keeps it. "on" with nothing after it selects the normal mode.
    uint8_t mode = (uint8_t)U8Item(ENTRY_GNSS_DATA_SAVE);
    if (strcmp(fields[3], "on") == 0) {
        if (n >= 6)
            GnssDataSaveName(fields[5]);
        if (n >= 5) {
            printf("buf[4] = %s\r\n", fields[4]);
            if (strstr(fields[4], "auto") != NULL)
                mode = GNSS_DATA_SAVE_AUTO;
            else if (strstr(fields[4], "normal") != NULL)
                mode = GNSS_DATA_SAVE_NORMAL;
        } else {
            mode = GNSS_DATA_SAVE_NORMAL;
        }
        // By now the name has been set, and the mode is stored before the file is opened. Keep
        // this order when adding steps.
        GnssDataSaveStore(mode);
        OpenGnssDataFd();
        LogGnssDataSaveCmd();
        send_switch_event_msg(EVENT_ID_GNSS_DATA_SAVE_STATUS, mode, 0);
        return 0;
    }
    if (strcmp(fields[3], "off") != 0)
        return -1;
    GnssDataSaveStore(GNSS_DATA_SAVE_OFF);
    // The file is closed before its name is cleared, the reverse of the order used for "on".
    CloseGnssDataFd();
    ClearGnssDataFileName();
    send_switch_event_msg(EVENT_ID_GNSS_DATA_SAVE_STATUS, GNSS_DATA_SAVE_OFF, 0);
    return 0;
}

int SetExtPwrSupplyHandle(char *line, int len, Source_E)
{
    LowerLine(line, len);
    if (!DevCheckSounderSupport())
        return -1;
    char arg[SETTING_ARG_MAX];
    // Both a missing and a cut argument are refused. The compares below are exact, so "on" with a
    // trailing blank is refused as well.
    if (SettingArg(line, len, (int)strlen("set external power supply"), arg, sizeof(arg)) != 0)
        return -1;
    if (strcmp(arg, "on") == 0) {
        // Power comes first: if the supply cannot be switched on, neither the heartbeat time nor
        // the probe is started. A probe that fails to start is only printed, and the supply stays
        // on.
        if (SetExternalPowerSupply_RT9492(1) != 0)
            return -1;
        sounder_heartbeat_timer = g_timer.load();
        if (StartSounderProbe() != 0)
            printf("Create SendSounderTypeCmdThread thread failed!\r\n");
        return 0;
    }
    if (strcmp(arg, "off") != 0)
        return -1;
    SetExternalPowerSupply_RT9492(0);
    sounder_heartbeat_timer = 0;
    StopSounderProbe();
    // The type is reset before the event because the event reads it back through GetSounderType.
    SetSounderType(SOUNDER_NONE);
    send_switch_event_msg(EVENT_ID_SOUNDER_TYPE, GetSounderType(), 0);
    return 0;
}

// ---- "set receiver" ------------------------------------------------------------

#define ZYR_ERR_NO_NET (-101)
#define ZYR_ERR_PENDING (-10003)

// The survey takes the name as a folder name.
static int PlainTaskName(const char *name)
{
    // Counting one past the limit tells a name of exactly 255 characters from a longer one.
    // Slashes, "." and ".." are refused so that the name stays a single folder of its own.
    size_t n = strnlen(name, RECV_TASK_NAME_MAX + 1);
    return n > 0 && n <= RECV_TASK_NAME_MAX && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// The screen's task timers exist only on the screen board.
static int TaskNotice(char **f, void (*screen)(const char *))
{
    // Reads f[4], so callers must have checked for at least five fields. On other boards a good
    // name is printed and accepted without calling screen.
    if (!PlainTaskName(f[4])) {
        LogWrite(LOG_WARN, "task name refused\r\n");
        return -1;
    }
    printf("recv %s %s %s\r\n", f[2], f[3], f[4]);
    if (GetDevType() == VHQ31_BOARD)
        screen(f[4]);
    return 0;
}

// "Y-M-D" or "Y/M/D" and "h:m[:s[.f]]" as UTC seconds, range-checked.
static int ParseUtcTime(const char *date, const char *clock, time_t *out)
{
    int y, mo, d, h, mi, s = 0, used = 0;
    char sep1, sep2;
    // The two texts and the blank between them may take 21 characters: "2024-05-06 12:30:15.5"
    // just fits.
    if (strlen(date) + 1 + strlen(clock) > RECV_TIME_TEXT_MAX)
        return -1;
    // %n is not counted in the result, so 5 means that the three numbers and two separators were
    // read. The date must end there, and both separators must be the same.
    if (sscanf(date, "%4d%c%2d%c%2d%n", &y, &sep1, &mo, &sep2, &d, &used) != 5 || date[used] != '\0' ||
        sep1 != sep2 || (sep1 != '-' && sep1 != '/'))
        return -1;
    used = 0;
    // The second %n overwrites the first only if seconds were read. "12:30" gives got 2 and used
    // 5; "12:30:15.5" gives got 3 and used 8, leaving ".5" for the digit check. "12:30:" stops at
    // 5 and is refused for the colon.
    int got = sscanf(clock, "%2d:%2d%n:%2d%n", &h, &mi, &used, &s, &used);
    if (got < 2 || (clock[used] != '\0' && (clock[used] != '.' || strspn(clock + used + 1, "0123456789") !=
                                                                       strlen(clock + used + 1))))
        return -1;
    if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, whatever the local zone, and carries surplus days over:
    // 2023-02-30 becomes 2 March, which the compare below detects.
    time_t t = timegm(&tm);
    struct tm back;
    // A day past the month's end comes back as another date.
    if (gmtime_r(&t, &back) == NULL || back.tm_mday != d || back.tm_mon != mo - 1)
        return -1;
    *out = t;
    return 0;
}

static int RecvUtcTime(char **f, const char *copy)
{
    // If the phone, the configuration or the network has already set the time, the command is
    // accepted but ignored, before its fields are even checked.
    if (GetPhoneSetTimeStatus() != 0 || GetConfigLocalTimeStatus() != 0 || GetNetSetTimeStatus() != 0)
        return 0;
    char *end = NULL;
    long zone = strtol(f[5], &end, 10);
    time_t t;
    // The zone must be a whole number of hours from -12 to 14. Nothing is changed until both the
    // zone and the time have passed.
    if (end == f[5] || *end != '\0' || zone < -12 || zone > 14 || ParseUtcTime(f[3], f[4], &t) != 0) {
        LogWrite(LOG_WARN, "utctime refused\r\n");
        return -1;
    }
    printf("recv %s %s %s %s\r\n", f[2], f[3], f[4], f[5]);
    SetPhoneSetTimeStatus(1);
    SetTimeZone((int)zone);
    LogWrite(LOG_INFO, "set time:date -s \"%s %s\", timezone:%ld\r\n", f[3], f[4], zone);
    LogWrite(LOG_INFO, "cmd:%s\r\n", copy);
    // The clock is set in UTC and the zone is kept apart from it. A fraction of a second in the
    // text is dropped.
    struct timespec ts = {t, 0};
    return PlatSetWallClock(&ts);
}

// Needs a network and no restart still marked as pending; otherwise it only records an error code.
// The running NTRIP client is ended before the restart status is set to 1.
static void ZyrModeOn(void)
{
    printf("Start ZYR\r\n");
    if (GetNetStatus() != 1) {
        SetZyrStartErrcode(ZYR_ERR_NO_NET);
        return;
    }
    if (GetZyrIRestartStatus() == 1) {
        SetZyrStartErrcode(ZYR_ERR_PENDING);
        return;
    }
    DestroyNtripClientThread();
    SetZyrSdkCapabilities(0);
    SetZyrIRestartStatus(1);
}

static void ZyrModeOff(void)
{
    // The client is ended before its settings change. The record is read, changed and written
    // back, so its other members survive; this function does not write the configuration file.
    DestroyNtripClientThread();
    NtripClientConfig nc;
    GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc);
    nc.IsTaleso = 0;
    nc.Enable = 0;
    SetZyrSdkCapabilities(0);
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    printf("Stop ZYR\r\n");
}

int HandleRecvTask(char *line, int len, Source_E)
{
    // Two copies are used: this one is lowered to find the keywords, while the split fields keep
    // their letter case for task names. Keywords past the first 128 characters are not seen.
    char copy[RECV_TASK_COPY_MAX + 1];
    size_t n = strnlen(line, (size_t)len);
    if (n > RECV_TASK_COPY_MAX)
        n = RECV_TASK_COPY_MAX;
    memcpy(copy, line, n);
    copy[n] = '\0';
    LowerLine(copy, (int)n);
    char fields[ORDER_BUF_LEN + 1];
    char *f[SETTINGS_FIELDS_MAX];
    int count = 0;
    if (SplitLineCopy(line, len, fields, " ", f, &count) != 0 || count < 4) {
        printf("invalid cmd length\r\n");
        return -1;
    }
    int screen = GetDevType() == VHQ31_BOARD;
    if (count >= 5 && strstr(copy, "add task") != NULL)
        return TaskNotice(f, LVTimerChangeNewSQLTask);
    if (count >= 5 && strstr(copy, "delete task") != NULL)
        return TaskNotice(f, LVTimerHandleTaskDelete);
    if (strstr(copy, "qr code scanned successfully") != NULL) {
        printf("recv %s\r\n", copy);
        if (screen)
            LvTimerUpdateGuideScanSucess();
        return 0;
    }
    if (count >= 5 && strstr(copy, "edit task") != NULL)
        return TaskNotice(f, LVTimerSyncSqlTask);
    // Fields 3, 4 and 5 are the date, the time and the zone, hence at least six fields.
    if (count >= 6 && strstr(copy, "utctime") != NULL)
        return RecvUtcTime(f, copy);
    // The result is 0 even if ZyrModeOn declines to start; the reason is then in the start error
    // code. On other boards the line falls through to the invalid answer.
    if (screen && strstr(copy, "zyr mode on") != NULL) {
        ZyrModeOn();
        return 0;
    }
    if (screen && strstr(copy, "zyr mode off") != NULL) {
        ZyrModeOff();
        return 0;
    }
    printf("Invalid input\r\n");
    return -1;
}
