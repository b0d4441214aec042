#include "analysis/oemanalysis/nmealog.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "analysis/gnssdata.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/product.h"
#include "common/init/pending_gnssdata.h" // TcpTransDataHandle, g_UpgradeImuStat
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "gnss/gnss_command.h"
#include "module/imu/imu.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/crc/crc.h"

const char ASCII_SYNC[ASCII_SYNC_ROWS][4] = {
    "$GP", "$GN", "#M9", "#TI", "#BE", "#PS", "#VE", "$$R",
    "Fix", "$PT", "$HE", "$KS", "Fun", "[SN", "$BD",
};

char buf_logversiona[LOGVERSIONA_SIZE];
static pthread_mutex_t s_logversiona_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int64_t> utc{0};

#define NMEA_LINE_MAX (NMEA_MSG_MAX - 1) // bytes a line may hold
#define NMEA_VERSION_MAX 64              // ENTRY_GNSS_VERSION
#define VERSIONA_FIELD 14                 // the quoted firmware version

// The first of these the line contains gives its kind; order matters
// ("ZDA" anywhere wins, "GSA" only after the sentences that could hold it).
typedef struct {
    const char *text;
    uint16_t id;
} NMEAKind_S;

static const NMEAKind_S NMEAKindTable[] = {
    {"ZDA", NMEA_ID_ZDA},       {"GGA", NMEA_ID_GGA},       {"YBM", NMEA_ID_YBM},
    {"GLL", NMEA_ID_GLL},       {"RMC", NMEA_ID_RMC},       {"VTG", NMEA_ID_VTG},
    {"HDT", NMEA_ID_HDT},       {"TRA", NMEA_ID_TRA},       {"$PTNL,PJK", NMEA_ID_PJK},
    {"$PTNL,AVR", NMEA_ID_AVR}, {"$KSXT", NMEA_ID_KSXT},    {"$HEADING", NMEA_ID_HEADING},
    {"GST", NMEA_ID_GST},       {"GSV", NMEA_ID_GSV},       {"GSA", NMEA_ID_GSA},
    {"<BESTXYZ", NMEA_ID_BESTXYZ}, {"#VERSIONA", NMEA_ID_VERSIONA},
};

int FindASCIIMessageSynHeader(const uint8_t *three)
{
    if (three == NULL)
        return -1;
    for (int i = 0; i < ASCII_SYNC_ROWS; i++) {
        if (memcmp(three, ASCII_SYNC[i], 3) == 0)
            return 0;
    }
    return -1;
}

static int LineStarts(const uint8_t *window)
{
    uint8_t c = window[0];
    if (c != '$' && c != '#' && c != 'F' && c != '<')
        return 0;
    return FindASCIIMessageSynHeader(window) == 0;
}

static void LineComplete(NMEAMsg *line)
{
    // The comma index only reads a line whose byte 300 is NUL; the buffer
    // may still hold an older, longer line there.
    if (line->w_index < ASCII_MSG_BUF_MIN)
        memset(line->msg + line->w_index, 0, ASCII_MSG_BUF_MIN - line->w_index);
    else
        line->msg[line->w_index] = '\0';
    line->time = GetTimestamp();
    line->available = 1;
}

int DecodeNMEAFormatMsg(char ch, NMEAMsg *line, MessageType *type, const uint8_t *window)
{
    if (line == NULL || type == NULL || window == NULL)
        return 1;
    if (type->ASCII == 0) {
        if (!LineStarts(window))
            return 0;
        memcpy(line->msg, window, 3);
        line->msg[3] = ch;
        line->w_index = 4;
        line->msg_id = 0;
        line->available = 0;
        type->ASCII = 1;
        return 0;
    }
    if (line->w_index >= NMEA_LINE_MAX)
        return -1; // longer than the buffer: dropped whole
    line->msg[line->w_index++] = ch;
    if (ch == '\n' && line->w_index >= 2 && line->msg[line->w_index - 2] == '\r')
        LineComplete(line);
    return 0;
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool CalcNMEAMsgCheckSum(const char *line)
{
    if (line == NULL || line[0] == '\0')
        return true;
    uint8_t sum = 0;
    int i = 1;
    for (; i < NMEA_LINE_MAX && line[i] != '\0' && line[i] != '*'; i++)
        sum ^= (uint8_t)line[i];
    if (line[i] != '*')
        return true;
    int hi = HexValue(line[i + 1]);
    if (hi < 0)
        return true;
    int lo = HexValue(line[i + 2]);
    if (lo < 0)
        return true;
    return ((hi << 4) | lo) != sum;
}

int CalcNMEAMsgCrc(const char *text, int length)
{
    if (text == NULL || length < 0 || length > NMEA_LINE_MAX)
        return 0;
    if ((int)strnlen(text, (size_t)length + 9) < length + 9)
        return 0; // the CRC characters are not all there
    char crc[9];
    snprintf(crc, sizeof(crc), "%08x", CalCRC(text, length));
    return memcmp(crc, text + length + 1, 8) == 0;
}

// NMEA XOR first, then the ASCII-log CRC over what lies between the first
// character and the '*' ("*xxxxxxxx\r\n" closes the line).
static int NMEALineTrusted(const char *text, int len)
{
    if (!CalcNMEAMsgCheckSum(text))
        return 1;
    return len >= 12 && CalcNMEAMsgCrc(text + 1, len - 12) == 1;
}

static uint16_t NMEAMsgKind(const char *text)
{
    for (size_t i = 0; i < sizeof(NMEAKindTable) / sizeof(NMEAKindTable[0]); i++) {
        if (strstr(text, NMEAKindTable[i].text) != NULL)
            return NMEAKindTable[i].id;
    }
    return 0;
}

// Lines that are stored or answered without any integrity check; 1 when
// the line was one of them.
static int NMEAUncheckedLine(const char *text)
{
    if (strstr(text, "#TIMEA") != NULL) {
        GnssInfoSet(ENTRY_TIMEA, text);
        return 1;
    }
    if (strstr(text, "#BESTPOSA") != NULL) {
        GnssInfoSet(ENTRY_BESTPOSA, text);
        return 1;
    }
    if (strstr(text, "Fixed position is not correct!") != NULL) {
        static const char fix_auto[] = "fix auto\r\n";
        GNSS_WriteCMDToOEM(&GNSSCOM1Info, fix_auto, sizeof(fix_auto) - 1);
        return 1;
    }
    return strstr(text, "Function:") != NULL || strstr(text, "[SN] ") != NULL;
}

static void NMEAToImu(const char *text, int len)
{
    if (DevInsType() == INS_KEST_IMU && g_UpgradeImuStat != 1)
        Write_Msg_To_Uart(&ImuUart3Info, text, len);
}

// What a kind does before the line is cut into fields.
static void NMEAKindKeep(NMEAMsg *line, int len)
{
    switch (line->msg_id) {
    case NMEA_ID_GGA:
        GnssInfoSet(ENTRY_NMEA, line->msg);
        NMEAToImu(line->msg, len);
        break;
    case NMEA_ID_RMC:
        NMEAToImu(line->msg, len);
        break;
    case NMEA_ID_VERSIONA:
        SetLogVersionA(line->msg);
        break;
    default:
        break;
    }
}

void SetLogVersionA(const char *text)
{
    pthread_mutex_lock(&s_logversiona_mutex);
    size_t n = strnlen(text, sizeof(buf_logversiona) - 1);
    memcpy(buf_logversiona, text, n);
    buf_logversiona[n] = '\0';
    pthread_mutex_unlock(&s_logversiona_mutex);
}

size_t GetLogVersionA(char *out, size_t size)
{
    if (out == NULL || size == 0)
        return 0;
    pthread_mutex_lock(&s_logversiona_mutex);
    size_t n = strnlen(buf_logversiona, size - 1);
    memcpy(out, buf_logversiona, n);
    pthread_mutex_unlock(&s_logversiona_mutex);
    out[n] = '\0';
    return n;
}

// Separators recorded in the comma index (the table is filled from the
// start; offset 0 is the line's first character, never a separator).
static int CommaCount(const NMEAMsg *line)
{
    int n = 0;
    while (n < NMEA_COMMA_MAX && line->comma[n] != 0)
        n++;
    return n;
}

// Field n of an indexed line, NULL when the line has fewer fields.
static const char *NMEAField(NMEAMsg *line, int count, int n)
{
    if (n < 0 || n >= NMEA_COMMA_MAX || n > count)
        return NULL;
    return ASCII_Msg_Parameter_Extract(line->msg, line->comma, (uint8_t)n);
}

int64_t RmcToUtc(NMEAMsg *line)
{
    if (line == NULL)
        return -1;
    int count = CommaCount(line);
    const char *time_f = NMEAField(line, count, 1);
    const char *date_f = NMEAField(line, count, 9);
    int day, month, year;
    if (time_f == NULL || date_f == NULL || sscanf(date_f, "%2d%2d%2d", &day, &month, &year) != 3)
        return -1;
    int hhmmss = atoi(time_f);
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    zda.utc = (float)atof(time_f);
    zda.day = (uint8_t)day;
    zda.month = (uint8_t)month;
    zda.year = (uint16_t)(2000 + year);
    zda.available = 1;
    GnssInfoSet(ENTRY_ZDA, &zda);

    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_hour = hhmmss / 10000;
    tm.tm_min = hhmmss / 100 % 100;
    tm.tm_sec = hhmmss % 100;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = 100 + year;
    return (int64_t)timegm(&tm); // the board's time is UTC, whatever the zone

}

static void DecodeRmcFields(NMEAMsg *line, int count)
{
    const char *status = NMEAField(line, count, 2);
    if (status == NULL || strchr(status, 'A') == NULL)
        return;
    int64_t t = RmcToUtc(line);
    if (t != -1)
        utc = t;
}

// The board's version log: learn the firmware version, stop the retry and
// the log, and tell the screen MCU the component versions.
static void DecodeVersionFields(NMEAMsg *line, int count)
{
    // The field must end at a separator inside the indexed part of the line.
    if (count <= VERSIONA_FIELD)
        return;
    const char *f = NMEAField(line, count, VERSIONA_FIELD);
    if (*f == '"')
        f++;
    char version[NMEA_VERSION_MAX];
    memset(version, 0, sizeof(version));
    for (int i = 0; i < NMEA_VERSION_MAX - 1 && f[i] != '\0' && f[i] != '"'; i++)
        version[i] = f[i];
    SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version);
    g_gnssmsg_timer = 0;
    static const char unlog[] = "unlog versiona\r\n";
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, unlog, sizeof(unlog) - 1);
    EncodeCompversionMessage(SOURCE_LCD);
}

static void DecodeGgaFields(NMEAMsg *line, int count)
{
    if (count < 14)
        return;
    const char *f[15];
    for (int i = 1; i <= 14; i++)
        f[i] = NMEAField(line, count, i);
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.utc = (float)atof(f[1]);
    gga.latitude = atof(f[2]);
    gga.latdir = (uint8_t)f[3][0];
    gga.longitude = atof(f[4]);
    gga.londir = (uint8_t)f[5][0];
    gga.fix_status = (uint8_t)atoi(f[6]);
    gga.fix_satellite = (uint16_t)atoi(f[7]);
    if (gga.fix_satellite == 3)
        gga.fix_satellite = 5;
    gga.hdop = (float)atof(f[8]);
    gga.altitude = atof(f[9]);
    gga.alt_unit = (uint8_t)f[10][0];
    gga.undulation = (float)atof(f[11]);
    gga.und_unit = (uint8_t)f[12][0];
    gga.age = (uint8_t)atoi(f[13]);
    gga.station_id = (uint8_t)f[14][0];
    GnssInfoSet(ENTRY_GGA, &gga);
}

// Cuts the line into fields and decodes the kinds that carry values. Only
// the first 300 characters are indexed: a longer line is cut there, after
// it has been handed on whole.
static void DecodeNMEAFields(NMEAMsg *line)
{
    line->msg[ASCII_MSG_BUF_MIN - 1] = '\0';
    int count = Create_ASCII_Msg_Comma_Index(line->msg, line->comma);
    switch (line->msg_id) {
    case NMEA_ID_RMC:
        DecodeRmcFields(line, count);
        break;
    case NMEA_ID_VERSIONA:
        DecodeVersionFields(line, count);
        break;
    case NMEA_ID_GGA:
        DecodeGgaFields(line, count);
        break;
    default:
        break;
    }
}

int DecodeNMEAMessageInfo(NMEAMsg *line)
{
    if (line == NULL)
        return -1;
    line->msg[NMEA_LINE_MAX] = '\0';
    line->msg_id = 0;
    const char *text = line->msg;
    if (NMEAUncheckedLine(text))
        return 0;
    int len = (int)strlen(text);
    if (!NMEALineTrusted(text, len))
        return -1;
    line->msg_id = NMEAMsgKind(text);
    NMEAKindKeep(line, len);
    if (line->msg_id != NMEA_ID_VERSIONA)
        TcpTransDataHandle(NULL, line);
    DecodeNMEAFields(line);
    return 0;
}
