/*
 * Keeps the cellular modem's data call up and records what the modem reports. SimCardDetectThread
 * first polls until a SIM answers and the connection script has been started, then loops over
 * clock, signal, card number and reachability checks. Commands go out through DataCallWriteAt;
 * replies come back on another thread through DataCallOrderAnalysis and DecodeATOrder, which store
 * the result and raise a flag in g_ATRecvType. DataCallAsk ties the two sides together: clear the
 * flag, write, wait. The modem record and the APN settings live in shared memory, while the
 * connection state is held in atomics here.
 */
#include "module/datacall/datacall.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <openssl/crypto.h>

#include "analysis/analysis.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "module/wifi/wifi.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define DATACALL_STACK 262144
#define DATACALL_START_WAIT_MS 5000
#define DATACALL_PROBE_EVERY 4 // CheckNetworkState calls per ping
#define AT_LINE_MAX 160

UART_CHANNEL(DataCallUartInfo);

// The rows share one callback, which looks at the line again to pick its branch. A new reply
// therefore needs a row here and a branch in DecodeATOrder.
const Order_S DataCallOrder[DATACALL_ORDER_ROWS] = {
    {"+CSQ", TARGET_OS, DecodeATOrder},   {"+CPIN: READY", TARGET_OS, DecodeATOrder},
    {"+QICSGP", TARGET_OS, DecodeATOrder}, {"+QCCID", TARGET_OS, DecodeATOrder},
    {"+CCLK", TARGET_OS, DecodeATOrder},  {"+QNTP", TARGET_OS, DecodeATOrder},
    {"+CME ERROR", TARGET_OS, DecodeATOrder}, {"ERROR", TARGET_OS, DecodeATOrder},
};

// Reply flags: set by the modem's command thread, waited for by the senders.
static pthread_mutex_t s_at_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initialiser: AtReady must have run before a wait or a broadcast.
static pthread_cond_t s_at_cond;
static pthread_once_t s_at_once = PTHREAD_ONCE_INIT;
// Slot k holds k itself once reply k has arrived and AT_RECV_NONE before that. Guarded by
// s_at_mutex.
static uint8_t g_ATRecvType[AT_RECV_KINDS];

// Item 8 is changed by the supervisor and by the command thread: each change
// is a read and a write of the whole item, which must not interleave.
static pthread_mutex_t s_info_mutex = PTHREAD_MUTEX_INITIALIZER;

// QUECTEL_STARTED turns RunDatacallScript into a no-op, and QUECTEL_APN_STOP keeps
// DataCallSupervise from restarting the call during an APN change.
static std::atomic<int> quectel_status{QUECTEL_NEVER};
static std::atomic<bool> g_IfNetWorkOK{false};
static std::atomic<int> net_set_time_status{0};
static std::atomic<int> time_zone{DATACALL_DEFAULT_TIME_ZONE};

// Reachability: call count, last result, failed pings in a row.
static std::atomic<unsigned> s_probe_calls{0};
static std::atomic<int> s_probe_result{0};
static std::atomic<int> s_probe_fails{0};
// Restart back-off of the connection manager.
static std::atomic<uint64_t> s_restart_after{0};
static std::atomic<unsigned> s_restart_backoff{DATACALL_RESTART_FIRST_MS};

// ---- flags ------------------------------------------------------------------------------

int GetNetStatus(void)
{
    return g_IfNetWorkOK ? 1 : 0;
}

int GetNetSetTimeStatus(void)
{
    return net_set_time_status;
}

int GetTimeZone(void)
{
    return time_zone;
}

void SetTimeZone(int zone)
{
    time_zone = zone;
}

int GetQuectelStatus(void)
{
    return quectel_status;
}

// An unreadable record gives 0, the same answer as no SIM.
int GetSimStatus(void)
{
    DataCallInfo info;
    memset(&info, 0, sizeof(info));
    if (GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &info) != 0)
        return 0;
    return info.sim_state;
}

static void AtWake(void)
{
    // With the mutex held, a waiter is either still before its test of the loop condition or
    // already asleep, so the broadcast cannot slip in between and be missed.
    pthread_mutex_lock(&s_at_mutex);
    pthread_cond_broadcast(&s_at_cond);
    pthread_mutex_unlock(&s_at_mutex);
}

static void AtCondInit(void)
{
    MonotonicCondInit(&s_at_cond);
}

static void AtReady(void)
{
    // Several threads may get here first; pthread_once lets one of them initialise the condition
    // variable and holds the others until it is done.
    pthread_once(&s_at_once, AtCondInit);
    WorkThreadsOnStop(AtWake);
}

// Puts back the state held in this file only: the modem record in shared memory, the port and a
// running connection manager are left as they are.
void DataCallReset(void)
{
    AtReady();
    pthread_mutex_lock(&s_at_mutex);
    memset(g_ATRecvType, 0, sizeof(g_ATRecvType));
    pthread_mutex_unlock(&s_at_mutex);
    quectel_status = QUECTEL_NEVER;
    g_IfNetWorkOK = false;
    net_set_time_status = 0;
    time_zone = DATACALL_DEFAULT_TIME_ZONE;
    s_probe_calls = 0;
    s_probe_result = 0;
    s_probe_fails = 0;
    s_restart_after = 0;
    s_restart_backoff = DATACALL_RESTART_FIRST_MS;
}

static void SetReply(int kind)
{
    AtReady();
    pthread_mutex_lock(&s_at_mutex);
    g_ATRecvType[kind] = (uint8_t)kind;
    pthread_cond_broadcast(&s_at_cond);
    pthread_mutex_unlock(&s_at_mutex);
}

// Also drops the error flag, because an old "ERROR" would end the next wait at once. Call it
// before the command is written; afterwards it could wipe out a quick reply.
void DataCallClearReply(int kind)
{
    if (kind <= AT_RECV_NONE || kind >= AT_RECV_KINDS)
        return;
    pthread_mutex_lock(&s_at_mutex);
    g_ATRecvType[kind] = AT_RECV_NONE;
    g_ATRecvType[AT_RECV_ERROR] = AT_RECV_NONE;
    pthread_mutex_unlock(&s_at_mutex);
}

// Returns 1 only when the wanted reply has come; an error reply, the timeout, a stop and a kind
// out of range give 0. The flag stays up afterwards, so a caller that polls again clears it first.
int DataCallWaitReply(int kind, unsigned ms)
{
    if (kind <= AT_RECV_NONE || kind >= AT_RECV_KINDS)
        return 0;
    AtReady();
    // One fixed end time for the whole wait: wake-ups caused by other replies do not lengthen it.
    struct timespec end;
    MonotonicDeadline(&end, ms);
    pthread_mutex_lock(&s_at_mutex);
    int rc = 0;
    // A modem without a SIM answers "+CME ERROR": that answer is final.
    while (g_ATRecvType[kind] != kind && g_ATRecvType[AT_RECV_ERROR] != AT_RECV_ERROR && !WorkThreadsStopping() &&
           rc == 0)
        rc = pthread_cond_timedwait(&s_at_cond, &s_at_mutex, &end);
    // Judged by the flag and not by rc, so a reply that lands just as the time runs out still
    // counts.
    int got = g_ATRecvType[kind] == kind;
    pthread_mutex_unlock(&s_at_mutex);
    return got;
}

// ---- modem record (item 8) ------------------------------------------------------------------

typedef void (*CallInfoChange)(DataCallInfo *info, const void *arg);

// Runs change on a copy of the record while s_info_mutex is held. A change function must therefore
// not call CallInfoUpdate itself, as that would lock the same plain mutex twice.
static int CallInfoUpdate(CallInfoChange change, const void *arg)
{
    pthread_mutex_lock(&s_info_mutex);
    DataCallInfo info;
    memset(&info, 0, sizeof(info));
    GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &info);
    change(&info, arg);
    int rc = SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &info);
    pthread_mutex_unlock(&s_info_mutex);
    return rc;
}

static void ChangeCsq(DataCallInfo *info, const void *arg)
{
    info->csq = *(const int *)arg;
}

static void ChangeIccid(DataCallInfo *info, const void *arg)
{
    snprintf(info->iccid, sizeof(info->iccid), "%s", (const char *)arg);
}

static void ChangeSim(DataCallInfo *info, const void *arg)
{
    info->sim_state = *(const uint8_t *)arg;
}

static int IccidEmpty(void)
{
    DataCallInfo info;
    memset(&info, 0, sizeof(info));
    GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &info);
    return info.iccid[0] == '\0';
}

// ---- port ---------------------------------------------------------------------------------

int DataCallWriteAt(const char *text)
{
    return Write_Msg_To_Uart(&DataCallUartInfo, text, (int)strlen(text));
}

int DataCallAsk(const char *text, int kind, unsigned ms)
{
    // Clearing comes before writing, so the flag seen by the wait was raised after this point and
    // not by an earlier command.
    DataCallClearReply(kind);
    DataCallWriteAt(text);
    return DataCallWaitReply(kind, ms);
}

// The AT port of the board kind.
static const char *AtPort(void)
{
    return GetDevType() == VHQ31_BOARD ? DATACALL_AT_PORT_SCREEN : DATACALL_AT_PORT;
}

static void ReopenAtPort(void)
{
    // A port that is not open is left alone; WaitForSim opens it once the device node exists.
    if (DataCallUartInfo.fd < 0)
        return;
    UartClosePort(&DataCallUartInfo);
    UartOpenPort(&DataCallUartInfo, AtPort(), DATACALL_AT_BAUD);
}

// ---- replies ------------------------------------------------------------------------------

// The text after key and its colon and blanks.
static const char *AfterKey(const char *line, const char *key)
{
    // The key is matched without regard to case: "+CSQ: 23,99" with key "+CSQ" gives "23,99". The
    // decoders use the result unchecked because DecodeATOrder has already found the same key in
    // the line.
    const char *p = strcasestr(line, key);
    if (p == NULL)
        return NULL;
    p += strlen(key);
    if (*p == ':')
        p++;
    while (*p == ' ')
        p++;
    return p;
}

static void DecodeCsq(const char *line)
{
    const char *p = AfterKey(line, "+CSQ");
    char *end;
    // Stops at the comma, so "23,99" gives 23. When no digit is found, end equals p and the figure
    // becomes 0.
    long v = strtol(p, &end, 10);
    // 99 is "not known"; anything outside 0..31 is no signal figure either.
    int csq = end != p && v >= 0 && v <= 31 ? (int)v : 0;
    CallInfoUpdate(ChangeCsq, &csq);
    send_switch_event_msg(EVENT_ID_GPRSstr, (uint8_t)csq, 1);
}

// The SIM card number: letters and digits, cut to the record's width.
static void DecodeIccid(const char *line)
{
    const char *p = AfterKey(line, "+QCCID");
    char iccid[sizeof(((DataCallInfo *)0)->iccid)];
    size_t n = 0;
    while (n + 1 < sizeof(iccid) && isalnum((unsigned char)p[n])) {
        iccid[n] = p[n];
        n++;
    }
    iccid[n] = '\0';
    // A reply without a number keeps the stored one, and ModemPass goes on asking while the record
    // is empty.
    if (n > 0)
        CallInfoUpdate(ChangeIccid, iccid);
}

static int DaysInMonth(int year, int month)
{
    // month must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, 28 in
    // 2023.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

typedef struct {
    int year, month, day, hour, minute, second;
    char sign;
    int zone; // quarter hours
} NtpTime;

static int NtpTimeValid(const NtpTime *t)
{
    if (t->year < 2000 || t->year > 2099 || t->month < 1 || t->month > 12)
        return 0;
    // Relies on the month test above: DaysInMonth would read outside its table for month 0 or 13.
    if (t->day < 1 || t->day > DaysInMonth(t->year, t->month))
        return 0;
    if (t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 || t->second < 0 || t->second > 59)
        return 0;
    // The zone counts quarter hours, so 96 is a full day either way.
    return (t->sign == '+' || t->sign == '-') && t->zone >= 0 && t->zone <= 96;
}

static void SetClockFromNtp(const NtpTime *t)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    // struct tm counts years from 1900 and months from 0: May 2024 becomes 124 and 4.
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    // The unit's system clock runs on UTC: the modem's numbers are taken as
    // they are, as "date -s" takes them there.
    struct timespec ts = {timegm(&tm), 0};
    if (PlatSetWallClock(&ts) != 0) {
        LogWrite(LOG_ERROR, "Net: setting the clock failed\r\n");
        return;
    }
    // Set only after the clock has really been changed; until then ModemPass repeats the time
    // request.
    net_set_time_status = 1;
}

// Takes a reply such as +QNTP: 0,"2024/05/20,08:30:15+32": error code 0, then eight fields, with
// zone 32 giving 8 hours. The reply flag goes up on failure too, so the waiter need not sit out
// its timeout; success shows in net_set_time_status.
static void DecodeNtp(const char *line)
{
    const char *p = AfterKey(line, "+QNTP");
    char *end;
    long err = strtol(p, &end, 10);
    NtpTime t;
    memset(&t, 0, sizeof(t));
    int ret = 0;
    // The quoted time, bounded; a text that does not close right after the
    // zone is not a time.
    char text[40] = "";
    if (end != p && *end == ',' && end[1] == '"') {
        const char *q = strchr(end + 2, '"');
        size_t n = q != NULL ? (size_t)(q - (end + 2)) : 0;
        if (q != NULL && n < sizeof(text)) {
            memcpy(text, end + 2, n);
            text[n] = '\0';
            int used = 0;
            // %n stores how far the scan got and is not counted in ret. For "...+32x" ret is 8,
            // but text[used] is 'x', so the text is refused.
            ret = sscanf(text, "%d/%d/%d,%d:%d:%d%c%d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                         &t.sign, &t.zone, &used);
            if (ret == 8 && text[used] != '\0')
                ret = -1;
        }
    }
    DebugInfo("errcode:%d, time:%d/%d/%d %d:%d:%d,%c ret = %d\r\n", (int)err, t.year, t.month, t.day, t.hour,
              t.minute, t.second, t.sign != 0 ? t.sign : ' ', ret);
    if (end == p || err != 0 || ret != 8 || !NtpTimeValid(&t)) {
        DebugInfo("Get NTP fail\r\n");
        SetReply(AT_RECV_QNTP);
        return;
    }
    // The local time setting only blocks the clock change; the zone below is stored either way.
    if (GetConfigLocalTimeStatus() == 0)
        SetClockFromNtp(&t);
    // Whole hours only, rounded toward zero: +22 gives 5 and -14 gives -3. The sign is applied
    // after the division.
    time_zone = t.sign == '+' ? t.zone / 4 : -(t.zone / 4);
    DebugInfo("time_zone:%d\r\n", time_zone.load());
    SetReply(AT_RECV_QNTP);
}

// The next quoted text from *p, at most max characters kept; 0, or -1 when
// there is none.
static int NextQuoted(const char **p, char *out, size_t max)
{
    // out needs room for max + 1 bytes. On -1 neither out nor *p changes; on success *p moves past
    // the closing quote, so the tail of a cut text is not taken for the next one.
    const char *a = strchr(*p, '"');
    const char *b = a != NULL ? strchr(a + 1, '"') : NULL;
    if (b == NULL)
        return -1;
    size_t n = (size_t)(b - a - 1);
    if (n > max)
        n = max;
    memcpy(out, a + 1, n);
    out[n] = '\0';
    *p = b + 1;
    return 0;
}

// Expects three quoted texts in the order APN, user name, password, as in +QICSGP:
// 1,"net","user","pw",1. With fewer than three, nothing is stored and -1 is returned.
int HandleApnStr(const char *line)
{
    DataCallConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    // The current settings are read first because the whole item is written back; fields other
    // than these three keep their values.
    GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &cfg);
    char apn[DATACALL_APN_MAX + 1], uname[DATACALL_UNAME_MAX + 1], upwd[DATACALL_UPWD_MAX + 1];
    const char *p = line;
    int found = 0;
    if (NextQuoted(&p, apn, DATACALL_APN_MAX) == 0) {
        found++;
        DebugInfo("apn name: %s\r\n", apn);
        if (NextQuoted(&p, uname, DATACALL_UNAME_MAX) == 0) {
            found++;
            DebugInfo("user name: %s\r\n", uname);
            if (NextQuoted(&p, upwd, DATACALL_UPWD_MAX) == 0)
                found++;
        }
    }
    if (found < 3) {
        OPENSSL_cleanse(upwd, sizeof(upwd));
        return -1;
    }
    snprintf(cfg.apn, sizeof(cfg.apn), "%s", apn);
    snprintf(cfg.uname, sizeof(cfg.uname), "%s", uname);
    snprintf(cfg.upwd, sizeof(cfg.upwd), "%s", upwd);
    SetReceiverConfigParaToSharedMemory(ENTRY_CALL_CONFIG, &cfg);
    char reply[128];
    int n = snprintf(reply, sizeof(reply), "$apn name:%s,username:%s,password:%s\r\n", apn, uname, upwd);
    SendMsgToConnected(reply, n);
    // OPENSSL_cleanse and not memset: a compiler may drop a memset on a buffer that is not read
    // again, which would leave the password on the stack.
    OPENSSL_cleanse(reply, sizeof(reply));
    OPENSSL_cleanse(upwd, sizeof(upwd));
    OPENSSL_cleanse(&cfg, sizeof(cfg));
    return 0;
}

// "ERROR" is tested last and also catches "+CME ERROR". A +CPIN reply other than READY raises no
// flag here, so the asker times out and takes the SIM as not ready. For +QNTP the flag is raised
// inside DecodeNtp.
int DecodeATOrder(char *line, int len, Source_E source)
{
    // Each flag goes up once the reply is stored, so a waiter finds it.
    if (strcasestr(line, "+CSQ") != NULL) {
        DecodeCsq(line);
        SetReply(AT_RECV_CSQ);
    } else if (strcasestr(line, "+CPIN: READY") != NULL) {
        SetReply(AT_RECV_CPIN);
    } else if (strcasestr(line, "+QICSGP") != NULL) {
        HandleApnStr(line);
        SetReply(AT_RECV_QICSGP);
    } else if (strcasestr(line, "+QCCID") != NULL) {
        DecodeIccid(line);
        SetReply(AT_RECV_QCCID);
    } else if (strcasestr(line, "+CCLK") != NULL) {
        SetReply(AT_RECV_CCLK);
        DebugInfo("time:%.64s\r\n", AfterKey(line, "+CCLK"));
    } else if (strcasestr(line, "+QNTP") != NULL) {
        DecodeNtp(line);
    } else if (strcasestr(line, "ERROR") != NULL) {
        SetReply(AT_RECV_ERROR);
    }
    return 0;
}

// Returns -1 when no row fits the line; otherwise 0, whatever the callback returned.
int DataCallOrderAnalysis(char *line, int len, Source_E source)
{
    const Order_S *row = OrderFind(DataCallOrder, DATACALL_ORDER_ROWS, line);
    if (row == NULL)
        return -1;
    row->Callback(line, len, source);
    return 0;
}

// ---- connection manager -------------------------------------------------------------------

int RunDatacallScript(void)
{
    // A repeated call does nothing. To force a new start, the status must first be moved away from
    // QUECTEL_STARTED, as ApnReDataCall and DataCallSupervise do.
    if (quectel_status == QUECTEL_STARTED)
        return 0;
    if (PlatAccess(DATACALL_SCRIPT, F_OK) != 0) {
        DebugInfo("Datacall script file doesn't exist!\r\n");
        return -1;
    }
    if (PlatChmod(DATACALL_SCRIPT, 0755) != 0)
        LogWrite(LOG_WARN, "Net: chmod %s failed\r\n", DATACALL_SCRIPT);
    const char *sync_argv[] = {"sync", NULL};
    SystemCallExe(sync_argv);
    const char *argv[] = {DATACALL_SCRIPT, NULL};
    if (PlatSpawn(argv) < 0) {
        LogWrite(LOG_ERROR, "Net: %s did not start\r\n", DATACALL_SCRIPT);
        return -1;
    }
    // Reached only when the spawn worked; a failed start leaves the old status, so a later call
    // tries again.
    quectel_status = QUECTEL_STARTED;
    return 0;
}

static void StopDatacallScript(void)
{
    const char *argv[] = {"killall", DATACALL_SCRIPT, NULL};
    SystemCallExe(argv);
}

// ---- APN ------------------------------------------------------------------------------------

// A text that may stand between double quotes of an AT command.
static int AtTextPlain(const char *s)
{
    // A quote would close the parameter early, and a carriage return would end the command and
    // start another. Empty text passes, as do bytes from 0x80 up.
    for (; *s != '\0'; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

static void WriteApnToModem(void)
{
    DataCallConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &cfg);
    // The record comes from shared memory, so the ends are forced before the texts are scanned as
    // strings.
    cfg.apn[sizeof(cfg.apn) - 1] = '\0';
    cfg.uname[sizeof(cfg.uname) - 1] = '\0';
    cfg.upwd[sizeof(cfg.upwd) - 1] = '\0';
    if (!AtTextPlain(cfg.apn) || !AtTextPlain(cfg.uname) || !AtTextPlain(cfg.upwd)) {
        DebugInfo("apn settings hold a quote or a control character: not written\r\n");
        LogWrite(LOG_WARN, "Net: apn settings hold a quote or a control character: not written\r\n");
        OPENSSL_cleanse(&cfg, sizeof(cfg));
        return;
    }
    char line[AT_LINE_MAX];
    snprintf(line, sizeof(line), "AT+QICSGP=1,1,\"%s\",\"%s\",\"%s\",3\r\n", cfg.apn, cfg.uname, cfg.upwd);
    // The debug copy shows stars in place of the password.
    DebugInfo("AT+QICSGP=1,1,\"%s\",\"%s\",\"***\",3\r\n", cfg.apn, cfg.uname);
    DataCallWriteAt(line);
    OPENSSL_cleanse(line, sizeof(line));
    OPENSSL_cleanse(&cfg, sizeof(cfg));
}

// Applies changed APN settings: stop the call, write the settings to the modem, start the call
// again. The SIM answer only decides what is logged; the script is run with or without a card.
// Blocks its thread for at least 1.3 seconds unless a stop cuts the pauses short.
void ApnReDataCall(void)
{
    DebugInfo("set apn datacall\r\n");
    StopDatacallScript();
    WorkThreadPause(1000);
    quectel_status = QUECTEL_APN_STOP;
    LogWrite(LOG_INFO, "Net: close qc-CM\r\n");
    WriteApnToModem();
    WorkThreadPause(300);
    // Looked at again because another thread may have started the script during the pause.
    if (quectel_status != QUECTEL_STARTED) {
        if (DataCallAsk("AT+CPIN?\r\n", AT_RECV_CPIN, DATACALL_CPIN_WAIT_MS)) {
            DataCallClearReply(AT_RECV_CPIN);
            DebugInfo("SIM card detected!\r\n");
            LogWrite(LOG_INFO, "Net: cpin sucess, restart qc-CM\r\n");
        } else {
            DebugInfo("SIM card pulled out!\r\n");
            LogWrite(LOG_ERROR, "Net: cpin error, restart qc-CM\r\n");
        }
        RunDatacallScript();
    }
    ReopenAtPort();
}

// Only sends the query. The answer arrives later as a +QICSGP line, and HandleApnStr stores it.
int ReadApnByUart(void)
{
    DataCallWriteAt("AT+QICSGP=1\r\n");
    return 0;
}

// ---- reachability and supervision -------------------------------------------------------------

int CheckNetworkState(const char *address)
{
    // The first call pings, then every fourth one: calls 0, 4, 8 and so on. The calls between
    // return the last result without starting a process.
    if (s_probe_calls++ % DATACALL_PROBE_EVERY == 0) {
        const char *argv[] = {"ping", "-c", "1", "-W", "1", address, NULL};
        // The name is checked first, so a refused address runs no ping and counts as a failed
        // probe.
        int ok = DataCallHostValid(address) && SystemCallExe(argv) == 1;
        s_probe_result = ok;
        s_probe_fails = ok ? 0 : s_probe_fails + 1;
    }
    return s_probe_result;
}

// Starts the connection manager again when it has died. This takes enough failed pings in a row, a
// ready SIM, no APN change under way, an elapsed back-off time and no live manager process. now_ms
// must come from the same clock on each call, as it is compared with a stored time.
void DataCallSupervise(uint64_t now_ms)
{
    if (s_probe_result != 0) { // the call works: a later failure starts afresh
        s_restart_backoff = DATACALL_RESTART_FIRST_MS;
        s_restart_after = 0;
        return;
    }
    // Without a SIM a restart is no use; the SIM check tells when it is back.
    if (s_probe_fails < DATACALL_PROBE_FAILS || quectel_status == QUECTEL_APN_STOP || now_ms < s_restart_after ||
        GetSimStatus() != 1)
        return;
    // A live manager is left to reconnect by itself; only a missing one is replaced.
    if (get_pid(DATACALL_MANAGER_NAME) > 0)
        return;
    unsigned wait = s_restart_backoff;
    LogWrite(LOG_WARN, "Net: no connection manager after %d failed probes, started again (next in %u s)\r\n",
             s_probe_fails.load(), wait / 1000);
    // Needed because RunDatacallScript returns at once while the status is still QUECTEL_STARTED.
    quectel_status = QUECTEL_NEVER;
    RunDatacallScript();
    // The next restart needs a new run of failed pings as well as the wait. Waits double from w to
    // 2w and 4w, up to DATACALL_RESTART_MAX_MS, and go back to the first value once a ping
    // succeeds.
    s_probe_fails = 0;
    s_restart_after = now_ms + wait;
    s_restart_backoff = wait * 2 > DATACALL_RESTART_MAX_MS ? DATACALL_RESTART_MAX_MS : wait * 2;
}

static void ReportSim(uint8_t state)
{
    CallInfoUpdate(ChangeSim, &state);
    send_switch_event_msg(EVENT_ID_NET, state, 1);
}

int SimCardCheck(void)
{
    uint8_t state = DataCallAsk("AT+CPIN?\r\n", AT_RECV_CPIN, DATACALL_CPIN_WAIT_MS) ? 1 : 0;
    DataCallClearReply(AT_RECV_CPIN);
    // A stop cuts the wait short without an answer, which would look like a pulled card; the
    // stored state is returned and nothing is reported.
    if (WorkThreadsStopping())
        return GetSimStatus();
    if (state != GetSimStatus()) {
        DebugInfo(state ? "SIM card detected!\r\n" : "SIM card pulled out!\r\n");
        LogWrite(state ? LOG_INFO : LOG_ERROR, state ? "Net: SIM card back\r\n" : "Net: SIM card pulled out\r\n");
        ReportSim(state);
    }
    return state;
}

// ---- host names ------------------------------------------------------------------------------

int DataCallHostValid(const char *name)
{
    // The first character must be a letter or digit, so an empty name fails and a leading '-'
    // cannot reach ping as an option.
    if (name == NULL || !isalnum((unsigned char)name[0]))
        return 0;
    size_t n = 0;
    for (; name[n] != '\0'; n++) {
        unsigned char c = (unsigned char)name[n];
        if (n >= DATACALL_HOST_MAX || !(isalnum(c) || c == '.' || c == '-'))
            return 0;
    }
    return 1;
}

// On failure out becomes an empty string when it has room, and ModemPass skips the step that needs
// the name.
int DataCallFactoryHost(const char *key, char *out, size_t len)
{
    if (FactoryDefaultText(DATACALL_FACTORY_SECTION, key, out, len) != 0 || !DataCallHostValid(out)) {
        LogWrite(LOG_WARN, "Net: %s of the factory settings is not a host name: not used\r\n", key);
        if (len > 0)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

// ---- supervisor ----------------------------------------------------------------------------------

static int StartAtPort(void)
{
    // The channel is set up before the two threads that are handed its address.
    UartInit(&DataCallUartInfo, AtPort(), DATACALL_AT_BAUD);
    if (StartWorkThread(UartReadHandleThread, &DataCallUartInfo, DATACALL_STACK) != 0 ||
        StartWorkThread(OrderHandleThread, &DataCallUartInfo, DATACALL_STACK) != 0) {
        DebugInfo("CreateDataCallUartReadThread failed!\r");
        return -1;
    }
    return 0;
}

// First phase: until a SIM is ready and the connection manager runs. 0, or
// -1 on a stop.
static int WaitForSim(void)
{
    for (;;) {
        // The device node may appear late, so its absence is waited out and not treated as an
        // error.
        if (PlatAccess(AtPort(), F_OK) != 0) {
            if (WorkThreadPause(1100) < 0)
                return -1;
            continue;
        }
        if (DataCallUartInfo.fd < 0)
            UartOpenPort(&DataCallUartInfo, AtPort(), DATACALL_AT_BAUD);
        // Already satisfied when another path, such as ApnReDataCall, has started the call and the
        // record shows a SIM.
        if (quectel_status != QUECTEL_NEVER && GetSimStatus() == 1)
            return 0;
        uint64_t round = PlatMonoMs();
        DataCallWriteAt("AT+QSIMDET=1,0\r\n");
        if (WorkThreadPause(100) < 0)
            return -1;
        uint8_t sim = 0;
        if (DataCallAsk("AT+CPIN?\r\n", AT_RECV_CPIN, DATACALL_CPIN_WAIT_MS)) {
            DataCallClearReply(AT_RECV_CPIN);
            sim = 1;
            DebugInfo("SIM card detected!\r\n");
            LogWrite(LOG_INFO, "Net: cpin sucess, start qc-CM\r\n");
            RunDatacallScript();
        }
        // Checked before reporting: a wait cut off by a stop leaves sim at 0 and would be recorded
        // as a missing card.
        if (WorkThreadsStopping())
            return -1;
        ReportSim(sim);
        // A ready SIM alone is not enough; if the script did not start, the next round tries it
        // again.
        if (sim == 1 && quectel_status == QUECTEL_STARTED)
            return 0;
        // The period holds whether the answer was an error at once or late.
        uint64_t spent = PlatMonoMs() - round;
        if (WorkThreadPause(spent < DATACALL_SIM_POLL_MS ? (unsigned)(DATACALL_SIM_POLL_MS - spent) : 0) < 0)
            return -1;
    }
}

// One pass of the second phase.
static void ModemPass(const char *ntp_host, const char *probe)
{
    // The time is asked for in each pass until one answer has set the clock, unless the local time
    // setting is on.
    if (ntp_host[0] != '\0' && GetNetSetTimeStatus() == 0 && GetConfigLocalTimeStatus() == 0) {
        char line[AT_LINE_MAX];
        snprintf(line, sizeof(line), "AT+QNTP=%d,\"%s\"\r\n", DATACALL_CONTEXT_ID, ntp_host);
        DataCallAsk(line, AT_RECV_QNTP, 1000);
    }
    // The short wait loses nothing: a later reply is still decoded and stored by the command
    // thread.
    DataCallAsk("AT+CSQ\r\n", AT_RECV_CSQ, 10);
    DataCallClearReply(AT_RECV_CSQ);
    if (IccidEmpty())
        DataCallAsk("AT+QCCID\r\n", AT_RECV_QCCID, 10);
    // Without a probe host the network flag is not updated and the connection manager is not
    // supervised.
    if (probe[0] != '\0') {
        g_IfNetWorkOK = CheckNetworkState(probe) != 0;
        DataCallSupervise(PlatMonoMs());
    }
}

void *SimCardDetectThread(void *)
{
    AtReady();
    if (WorkThreadPause(DATACALL_START_WAIT_MS) < 0)
        return NULL;
    while (DevProductName() == NULL) {
        if (WorkThreadPause(100) < 0)
            return NULL;
    }
    if (!DevCheckNet())
        return NULL;
    printf("\r\n%s id:%ld\r\n", "SimCardDetectThread", (long)syscall(SYS_gettid));
    LogWrite(LOG_INFO, "Start simcard detect\r\n");
    if (StartAtPort() != 0 || WaitForSim() != 0)
        return NULL;
    // Read once, before the loop; a later change of the factory settings is not picked up by this
    // thread.
    char ntp_host[DATACALL_HOST_MAX + 1], probe[DATACALL_HOST_MAX + 1];
    DataCallFactoryHost(DATACALL_NTP_KEY, ntp_host, sizeof(ntp_host));
    DataCallFactoryHost(DATACALL_PROBE_KEY, probe, sizeof(probe));
    uint64_t sim_check = PlatMonoMs();
    while (!WorkThreadsStopping()) {
        ModemPass(ntp_host, probe);
        // Measured on the monotonic clock, so setting the wall clock from the modem does not
        // disturb the interval.
        if (PlatMonoMs() - sim_check >= DATACALL_SIM_CHECK_MS) {
            sim_check = PlatMonoMs();
            SimCardCheck();
        }
        if (WorkThreadPause(1000) < 0)
            break;
    }
    return NULL;
}
