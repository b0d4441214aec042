/*
 * Runs the rover side of an NTRIP connection: it logs in to a caster with the stored settings,
 * uploads the stored NMEA text at intervals and hands the received corrections to the board in
 * "$$VD" packages. NtripClientThread repeats attempts with a growing pause; an attempt builds the
 * request, connects, logs in and stays in NtripClientStream until the stream ends. A second job
 * fetches the caster's source table once, filters it and publishes it. Both jobs watch the job
 * stop descriptor beside their socket, so a stop cuts their waits short, and both report through
 * the shared NTRIP state.
 */
#include "protocol/software_protocol/ntripclient.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/message/message.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/ntripserver.h"
#include "protocol/software_protocol/taleso.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/base64/base64.h"
#include "tools/log/log.h"

#define NTRIP_READ_BLOCK 512
#define NTRIP_SEND_MS 10000
#define NTRIP_TABLE_CHUNK 1023

// ---- "$$VD" packages --------------------------------------------------------------

uint8_t XORChecksum(const char *p, int n)
{
    uint8_t x = 0;
    for (int i = 0; i < n; i++)
        x ^= (uint8_t)p[i];
    return x;
}

// Returns the package's whole length, n + 9. n has to fit the single length byte; the callers keep
// it within 0 to 55.
static int VDPackage(const char *data, int n, char *out)
{
    memcpy(out, "$$VD", 4);
    out[4] = (char)VD_TYPE;
    out[5] = (char)n;
    if (n > 0)
        memcpy(out + 6, data, (size_t)n);
    // The checksum skips the two '$' and covers 'V', 'D', the type, the length and the data, hence
    // n + 4 bytes. For n = 2 these are out[2] to out[7], and the checksum lands in out[8].
    out[6 + n] = (char)XORChecksum(out + 2, n + 4);
    out[7 + n] = '\r';
    out[8 + n] = '\n';
    return n + VD_OVERHEAD;
}

// 120 bytes become packages of 55, 55 and 10 data bytes, 147 bytes in all; 110 bytes become two
// full packages and an empty one of 9 bytes.
int NtripVDPackages(const char *data, int len, char *out)
{
    int full = len / VD_DATA_MAX;
    int w = 0;
    for (int i = 0; i < full; i++)
        w += VDPackage(data + i * VD_DATA_MAX, VD_DATA_MAX, out + w);
    // always a last, possibly empty, package: the board expects it
    return w + VDPackage(data + full * VD_DATA_MAX, len - full * VD_DATA_MAX, out + w);
}

// Large data goes out as blocks of full packages, and the rest goes through NtripVDPackages, whose
// closing package ends the run. 1000 bytes are sent as 495 in 9 packages and then 505 in 10.
// Length 0 still sends one empty package.
int NtripEncodeVDDataPackage(const char *data, int len)
{
    if (data == NULL || len < 0)
        return -1;
    // One write per block: the same bytes, one turn of the port's mutex.
    char out[(NTRIP_READ_BLOCK / VD_DATA_MAX + 1) * VD_PACKAGE_MAX];
    // After the loop at most 511 bytes are left. They need at most 10 packages, which is just what
    // out holds.
    while (len >= NTRIP_READ_BLOCK) {
        // cut at a multiple of 55 so the packages match one whole block
        int take = (NTRIP_READ_BLOCK / VD_DATA_MAX) * VD_DATA_MAX;
        int n = 0;
        for (int i = 0; i < take / VD_DATA_MAX; i++)
            n += VDPackage(data + i * VD_DATA_MAX, VD_DATA_MAX, out + n);
        Write_Msg_To_Uart(&GNSSCOM2Info, out, n);
        data += take;
        len -= take;
    }
    int n = NtripVDPackages(data, len, out);
    Write_Msg_To_Uart(&GNSSCOM2Info, out, n);
    return 0;
}

// ---- requests ---------------------------------------------------------------------

int Base64Encode(char *out, int outSize, const char *user, const char *password)
{
    // A NULL text counts as empty, so without an account the lone ':' is encoded.
    if (user == NULL)
        user = "";
    if (password == NULL)
        password = "";
    size_t ul = strlen(user), pl = strlen(password);
    char *plain = (char *)malloc(ul + pl + 2);
    if (plain == NULL)
        return -1;
    memcpy(plain, user, ul);
    plain[ul] = ':';
    memcpy(plain + ul + 1, password, pl + 1);
    char *enc = EncodeBase64((const unsigned char *)plain, (int)(ul + pl + 1));
    // The plain text and later its encoding are wiped before their memory goes back to the heap. A
    // memset right before free may be optimized away, explicit_bzero may not.
    explicit_bzero(plain, ul + pl + 2);
    free(plain);
    if (enc == NULL)
        return -1;
    // The full length is returned even when out got a shortened copy, so the caller detects a cut
    // by comparing the result with outSize.
    int full = (int)strlen(enc);
    if (out != NULL && outSize > 0) {
        int n = full < outSize - 1 ? full : outSize - 1;
        memcpy(out, enc, (size_t)n);
        out[n] = '\0';
    }
    explicit_bzero(enc, (size_t)full);
    free(enc);
    return full;
}

static int IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Besides the allowed characters, a leading '.' or '-', a trailing '.' and an empty label as in
// "a..b" are refused. The text goes into the Host header, where a blank or line break would spoil
// the request.
int NtripHostCheck(const char *host)
{
    if (host == NULL)
        return -1;
    // The scan stops after 64 bytes, so a text without a NUL gives 64 and is refused instead of
    // being read further.
    size_t n = strnlen(host, NTRIP_FIELD_MAX + 1);
    if (n == 0 || n > NTRIP_FIELD_MAX || host[0] == '.' || host[0] == '-' || host[n - 1] == '.')
        return -1;
    for (size_t i = 0; i < n; i++) {
        // Looking at host[i + 1] stays inside the text: n is at most 63 here, so host[n] is the
        // NUL.
        if (!IsNameChar(host[i]) || (host[i] == '.' && host[i + 1] == '.'))
            return -1;
    }
    return 0;
}

// The mountpoint becomes part of the request line, which a blank or a line break would split. The
// unsigned cast below makes bytes from 0x80 up compare as large values, so they are refused too.
int NtripMountCheck(const char *mount)
{
    if (mount == NULL)
        return -1;
    size_t n = strnlen(mount, NTRIP_FIELD_MAX + 1);
    if (n == 0 || n > NTRIP_FIELD_MAX)
        return -1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)mount[i];
        if (c <= ' ' || c >= 0x7f || c == '?')
            return -1;
    }
    return 0;
}

// Stored texts are NUL-terminated by the setters; the record read back may
// still carry anything the web page wrote.
static void TerminateClientConfig(NtripClientConfig *cfg)
{
    cfg->ServerIP[sizeof(cfg->ServerIP) - 1] = '\0';
    cfg->UserName[sizeof(cfg->UserName) - 1] = '\0';
    cfg->UserPwd[sizeof(cfg->UserPwd) - 1] = '\0';
    cfg->MountPoint[sizeof(cfg->MountPoint) - 1] = '\0';
}

static void DumpRequest(const char *buf, int len)
{
    if (DebugSwitchStateGet(D_NtripClient) != DebugOn)
        return;
    for (int i = 0; i < len; i++)
        DebugInfo("0x%02x %s", (unsigned char)buf[i], i % 10 == 9 ? "\r\n" : "");
    DebugInfo("\r\n");
}

// The login is put together from the header text, the Base64 credentials and the blank line that
// ends the request. buf must hold NTRIP_REQUEST_MAX bytes and is wiped when the credentials do not
// fit.
int NtripClientRequestBuild(char *buf, const NtripClientConfig *cfg)
{
    if (buf == NULL || cfg == NULL)
        return -1;
    if (NtripHostCheck(cfg->ServerIP) != 0 || NtripMountCheck(cfg->MountPoint) != 0) {
        DebugInfo("ERROR: ntrip client host or mountpoint not valid\r\n");
        return -1;
    }
    // Both checked texts have at most 63 bytes, so this part fits with plenty of room and n is its
    // true length.
    int n = snprintf(buf, NTRIP_REQUEST_MAX,
                     "GET %s/%s HTTP/1.1\r\nHost: %s\r\nUser-Agent: NTRIP NtripClientPOSIX/1.50\r\nConnection: close%s", "",
                     cfg->MountPoint, cfg->ServerIP, "\r\nAuthorization: Basic ");
    // the dump stops before the credentials
    DumpRequest(buf, n);
    // Five bytes stay reserved for CR LF CR LF and the NUL. Base64Encode writes at most room - 1
    // characters, so a result of room or more means cut credentials, and the request is given up.
    int room = NTRIP_REQUEST_MAX - n - 5;
    int b = Base64Encode(buf + n, room, cfg->UserName, cfg->UserPwd);
    if (b < 0 || b >= room) {
        explicit_bzero(buf, NTRIP_REQUEST_MAX);
        return -1;
    }
    n += b;
    memcpy(buf + n, "\r\n\r\n", 5);
    return n + 4;
}

// Starts from a zeroed record and terminates the texts after the read, so the callers can use them
// as C strings.
static int ReadClientConfig(NtripClientConfig *cfg)
{
    memset(cfg, 0, sizeof(*cfg));
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, cfg) != 0)
        return -1;
    TerminateClientConfig(cfg);
    return 0;
}

int NtripClientInfoEncode(char *buf)
{
    if (buf == NULL)
        return -1;
    NtripClientConfig cfg;
    int n = ReadClientConfig(&cfg) == 0 ? NtripClientRequestBuild(buf, &cfg) : -1;
    explicit_bzero(&cfg, sizeof(cfg));
    return n;
}

// Asks for "/" instead of a mountpoint and sends no credentials, so the host is the only setting
// that has to pass a check.
int EncodeNtripSourceListRequest(char *buf)
{
    if (buf == NULL)
        return -1;
    NtripClientConfig cfg;
    if (ReadClientConfig(&cfg) != 0 || NtripHostCheck(cfg.ServerIP) != 0) {
        explicit_bzero(&cfg, sizeof(cfg));
        return -1;
    }
    int n = snprintf(buf, NTRIP_REQUEST_MAX,
                     "GET %s%s%s%s/ HTTP/1.1\r\nHost: %.31s\r\n%sUser-Agent: %s/%s\r\nConnection: close\r\n\r\n", "", "", "",
                     "", cfg.ServerIP, "", "NTRIP NtripClientPOSIX", "$Revision: 1.50 $");
    explicit_bzero(&cfg, sizeof(cfg));
    return n;
}

// Sends all of buf within NTRIP_SEND_MS, ended early by the job's stop.
static int JobSend(int fd, const char *buf, int len)
{
    return SendAllStop(fd, buf, len, NTRIP_SEND_MS, NtripJobStopFd(), NtripJobStopping);
}

// ---- source table -----------------------------------------------------------------

int NtripSourceListParse(const char *raw, int len, char *list, int cap)
{
    // Keeps only the mountpoint of each usable line: "STR;MP1;City;RTCM 3.2" becomes "STR;MP1" and
    // CR LF. Lines of another kind, without a second ';' or with a name that NtripMountCheck
    // refuses are passed over.
    int w = 0;
    if (list == NULL || cap <= 0)
        return 0;
    list[0] = '\0';
    for (int i = 0; raw != NULL && i < len;) {
        const char *line = raw + i;
        const char *nl = (const char *)memchr(line, '\n', (size_t)(len - i));
        // A last line without '\n' runs to the end of the data; the + 1 below then puts i past len
        // and ends the loop.
        int line_len = nl != NULL ? (int)(nl - line) : len - i;
        i += line_len + 1;
        if (line_len < 4 || memcmp(line, "STR;", 4) != 0)
            continue;
        const char *semi = (const char *)memchr(line + 4, ';', (size_t)(line_len - 4));
        if (semi == NULL)
            continue;
        int mlen = (int)(semi - line) - 4;
        char mount[NTRIP_FIELD_MAX + 1];
        if (mlen <= 0 || mlen > NTRIP_FIELD_MAX)
            continue;
        memcpy(mount, line + 4, (size_t)mlen);
        mount[mlen] = '\0';
        if (NtripMountCheck(mount) != 0)
            continue;
        // Counts "STR;", the name and CR LF and keeps one byte for the NUL. Checked beforehand, so
        // snprintf does not cut an entry and w stays the true length.
        if (w + 4 + mlen + 2 > cap - 1)
            break; // this and all later entries do not fit
        w += snprintf(list + w, (size_t)(cap - w), "STR;%s\r\n", mount);
    }
    return w;
}

// Waits until fd is readable, the stop comes or ms pass: 1, 0 on time-out,
// -1 on stop.
static int WaitReadable(int fd, int ms)
{
    if (NtripJobStopping())
        return -1;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {NtripJobStopFd(), POLLIN, 0}};
    int n = poll(p, 2, ms < 0 ? 0 : ms);
    if (NtripJobStopping() || (n > 0 && p[1].revents != 0 && p[0].revents == 0))
        return -1;
    // An interrupted poll is reported like a time-out, any other poll failure like a stop.
    return n > 0 ? 1 : (n < 0 && errno == EINTR ? 0 : n);
}

// Waits ms or until the stop; -1 on stop.
static int WaitOrStop(int ms)
{
    if (NtripJobStopping())
        return -1;
    struct pollfd p = {NtripJobStopFd(), POLLIN, 0};
    poll(&p, 1, ms);
    return NtripJobStopping() ? -1 : 0;
}

// Milliseconds left until a PlatMonoMs time. A time already past gives 0, where the unsigned
// difference would wrap to a huge value.
static int Remaining(uint64_t until)
{
    uint64_t now = PlatMonoMs();
    return now >= until ? 0 : (int)(until - now);
}

// The item is zeroed first, so a shorter table leaves no tail of the previous one. len may be at
// most NTRIP_TABLE_MAX. The buffers are static, so two threads must not be in here together.
static void PublishSourceList(const char *list, int len)
{
    static char item[NTRIP_TABLE_MAX];
    static char msg[NTRIP_TABLE_MAX + MSG_FRAME_EXTRA];
    memset(item, 0, sizeof(item));
    memcpy(item, list, (size_t)len);
    int n = EncodeSysNovatelMsg(NTRIP_SOURCELIST_MSG, 0, list, (uint16_t)len, 0, 0, msg);
    SetMonitorParaToSharedMemory(ENTRY_NTRIP_SOURCELIST, item);
    DebugInfo("\r\nSend Source List Info!\r\n");
    SendMsgToConnected(msg, n);
}

// Collects the reply until the end marker, a close, the time limit or a full buffer. Whatever
// arrived by then is parsed and published, so a cut reply gives a shorter or empty list and still
// returns 0.
int NtripSourceListInfoSend(int fd, char *request, int len)
{
    DebugInfo("\r\nSend Get Source List Encode Info!\r\n\r\n");
    if (JobSend(fd, request, len) != len)
        return -1;
    // only the GNSS thread and this one-shot job use these, never together
    static char raw[NTRIP_TABLE_MAX];
    static char list[NTRIP_TABLE_MAX];
    int total = 0;
    uint64_t until = PlatMonoMs() + NTRIP_TABLE_MS;
    while (total < NTRIP_TABLE_MAX - 1) {
        int w = WaitReadable(fd, Remaining(until));
        if (w < 0)
            return -1;
        if (w == 0)
            break;
        int room = NTRIP_TABLE_MAX - 1 - total;
        int n = TcpRecv(fd, raw + total, room < NTRIP_TABLE_CHUNK ? room : NTRIP_TABLE_CHUNK);
        if (n <= 0)
            break;
        // look a little back so a marker split across reads is found
        int from = total > 13 ? total - 13 : 0;
        // from was taken before total grows. The marker has 14 characters, so going 13 back still
        // finds one of which only the last character is new.
        total += n;
        raw[total] = '\0';
        if (strstr(raw + from, "ENDSOURCETABLE") != NULL)
            break;
    }
    int l = NtripSourceListParse(raw, total, list, sizeof(list));
    PublishSourceList(list, l);
    return 0;
}

// Connects with a growing pause until it succeeds or is stopped, then asks for the table once. The
// settings are read again in each round, so a corrected host is used at the next try. The state
// moves to NTRIP_SOURCELIST_GET only when a list was published.
void *GetSourceListThread(void *)
{
    NtripClientConfig cfg;
    char request[NTRIP_REQUEST_MAX];
    int len = -1;
    int backoff = NTRIP_BACKOFF_FIRST_MS;
    int fd = -1;
    while (!NtripJobStopping()) {
        len = EncodeNtripSourceListRequest(request);
        if (len > 0 && ReadClientConfig(&cfg) == 0) {
            fd = TcpSocket();
            if (fd > 0 && TcpConnectStop(fd, cfg.ServerIP, (uint16_t)cfg.ServerPort, NtripJobStopFd()) == 0)
                break;
            DebugInfo("Ntrip Connect [%s]:[%d] Failed!NtripSocketFd:%d\r\n", cfg.ServerIP, (int)(uint16_t)cfg.ServerPort,
                      fd);
            TcpClose(fd);
            fd = -1;
        }
        NtripConnectStateSet(NTRIP_DISCONNECTED);
        if (WaitOrStop(backoff) != 0)
            break;
        // The pause runs 1, 2, 4, 8, 16 and then 30 seconds.
        backoff = backoff * 2 > NTRIP_BACKOFF_MAX_MS ? NTRIP_BACKOFF_MAX_MS : backoff * 2;
    }
    explicit_bzero(&cfg, sizeof(cfg));
    // A failed try puts fd back to -1, so a value above 0 here means a connected socket.
    if (fd > 0) {
        int rc = NtripSourceListInfoSend(fd, request, len);
        TcpClose(fd);
        if (rc == 0)
            NtripStateSet(NTRIP_SOURCELIST_GET);
    }
    return nullptr;
}

// ---- client -------------------------------------------------------------------------

typedef enum {
    // The values index the texts in Reason, so a new reason needs its text at the same place
    // there. NC_OK stands for an accepted login, and from NtripClientStream for a stop.
    NC_OK = 0,
    NC_BAD_SETTINGS,
    NC_NO_SOCKET,
    NC_NO_CONNECT,
    NC_REFUSED,
    NC_NO_ANSWER,
    NC_LOST,
    NC_SILENT,
} ClientReason;

// Why the last attempt ended; logged once per change.
static int s_last_reason = NC_OK;

// A caster that stays unreachable gives one log line instead of one per attempt, as long as the
// reason stays the same.
static void Reason(int reason, const NtripClientConfig *cfg)
{
    if (reason == s_last_reason)
        return;
    s_last_reason = reason;
    static const char *const text[] = {"streaming",         "settings not valid", "no socket",
                                       "caster unreachable", "login refused",      "no answer",
                                       "stream lost",        "caster silent"};
    LogWrite(reason == NC_BAD_SETTINGS ? LOG_ERROR : LOG_INFO, "Ntrip client: %s [%s]:[%d]\r\n", text[reason],
             cfg->ServerIP, (int)(uint16_t)cfg->ServerPort);
}

// The zeroed buffer is one byte longer than the record's field, so a text that fills the field is
// still terminated. The result of the send is not used; a broken link shows at the next read.
static void SendGGA(int fd)
{
    char gga[sizeof(((GNSSInfo *)0)->NMEA) + 1] = {0};
    if (GetGNSSInfoFromSharedMemory(ENTRY_NMEA, gga) != 0)
        return;
    gga[sizeof(gga) - 1] = '\0';
    int n = (int)strlen(gga);
    if (n > 0)
        JobSend(fd, gga, n);
}

// Sends the login and reads the answer line (at most NTRIP_ANSWER_MAX bytes
// and NTRIP_ANSWER_MS). 0 when accepted, with the bytes that came after the
// line passed to the board; else the reason.
int NtripClientInfoSend(int fd, char *request, int len)
{
    NtripConnectStateSet(NTRIP_CONNECTING);
    DebugInfo("Ntrip Client Connecting!\r\n");
    if (JobSend(fd, request, len) != len)
        return NC_LOST;
    char answer[NTRIP_ANSWER_MAX + 1];
    int got = 0;
    uint64_t until = PlatMonoMs() + NTRIP_ANSWER_MS;
    // The buffer is searched before each read, so an answer that comes in pieces is joined, and a
    // complete one is judged without another wait.
    for (;;) {
        char *nl = (char *)memchr(answer, '\n', (size_t)got);
        if (nl != NULL) {
            *nl = '\0';
            if (strstr(answer, "ICY 200 OK") == NULL)
                return NC_REFUSED;
            DebugInfo("Received ICY 200 OK\r\n");
            // Corrections may follow the answer in the same read. With got = 20 and the newline at
            // index 11, rest is 8, and those bytes go to the board.
            int rest = got - (int)(nl + 1 - answer);
            if (rest > 0)
                NtripEncodeVDDataPackage(nl + 1, rest);
            return NC_OK;
        }
        if (got >= NTRIP_ANSWER_MAX)
            return NC_REFUSED;
        // The deadline was fixed before the loop, so a caster that sends single bytes does not
        // stretch it.
        int w = WaitReadable(fd, Remaining(until));
        if (w <= 0)
            return NC_NO_ANSWER;
        int n = TcpRecv(fd, answer + got, NTRIP_ANSWER_MAX - got);
        if (n <= 0)
            return NC_REFUSED; // closed without acceptance
        got += n;
    }
}

// Marks the cloud session as running, which CloudLost or the stop routine undoes later. An
// ordinary caster, or a session already marked, changes nothing.
static void CloudStreaming(const NtripClientConfig *cfg)
{
    if (cfg->IsTaleso != 1 || GetZyrConnectStatus() == 1)
        return;
    cloud_send_gga_timer = 1;
    SetZyrConnectStatus(1);
    SetZyrStartStatus(STAT_ZYR_SERVICING);
    SetZyrStartErrcode(STAT_ZYR_START_SUCCESS);
}

static void CloudLost(const NtripClientConfig *cfg)
{
    if (cfg->IsTaleso != 1)
        return;
    cloud_send_gga_timer = 0;
    if (SendUserTermination(cfg->UserName, cfg->ServerIP) == 0)
        SetZyrStartErrcode(ERR_ZYR_CAP_PAUSE);
    SetZyrConnectStatus(0);
    SetZyrStartStatus(STAT_ZYR_DISCONNECT);
}

// Streams corrections to the board until the stream is lost, silent or the
// job is stopped; the reason.
static int NtripClientStream(int fd, const NtripClientConfig *cfg)
{
    NtripConnectStateSet(NTRIP_CONNECT_SUCCESS);
    NtripDataLinkStateSet(NTRIP_DATALINK_CLIENT);
    CloudStreaming(cfg);
    uint64_t now = PlatMonoMs();
    uint64_t next_gga = now + NTRIP_GGA_MS;
    uint64_t last_rx = now;
    char block[NTRIP_READ_BLOCK];
    for (;;) {
        now = PlatMonoMs();
        if (now >= next_gga) {
            // Stores 1 when the timer reads 0, so the stored time is not 0.
            g_nmea_upload_timer = g_timer.load() != 0 ? g_timer.load() : 1;
            SendGGA(fd);
            next_gga = now + NTRIP_GGA_MS;
        }
        if (now - last_rx >= NTRIP_SILENCE_MS)
            return NC_SILENT;
        // Sleeps until the nearer deadline: with an upload due at 3000 and the silence limit at
        // 30000 it wakes at 3000, uploads and waits again.
        uint64_t until = next_gga < last_rx + NTRIP_SILENCE_MS ? next_gga : last_rx + NTRIP_SILENCE_MS;
        int w = WaitReadable(fd, Remaining(until));
        if (w < 0)
            return NC_OK;
        if (w == 0)
            continue;
        int n = TcpRecv(fd, block, sizeof(block));
        if (n <= 0) {
            DebugInfo("errno:%d\r\n", errno);
            LogWrite(LOG_INFO, "Ntrip Client Disconnected!Ret:%d,errno:%d\r\n", n, errno);
            return NC_LOST;
        }
        // Only received bytes push the silence limit back, uploads do not.
        last_rx = PlatMonoMs();
        NtripEncodeVDDataPackage(block, n);
    }
}

// One connection attempt: connect, log in, stream. The reason it ended, and
// in *streamed_ms how long it streamed (-1: never accepted).
static int NtripClientAttempt(const NtripClientConfig *cfg, int64_t *streamed_ms)
{
    char request[NTRIP_REQUEST_MAX];
    *streamed_ms = -1;
    int len = NtripClientRequestBuild(request, cfg);
    if (len < 0)
        return NC_BAD_SETTINGS;
    int fd = TcpSocket();
    if (fd < 0) {
        explicit_bzero(request, sizeof(request));
        LogWrite(LOG_ERROR, "Ntrip create Socket failed\r\n");
        return NC_NO_SOCKET;
    }
    int reason = NC_NO_CONNECT;
    if (TcpConnectStop(fd, cfg->ServerIP, (uint16_t)cfg->ServerPort, NtripJobStopFd()) != 0) {
        DebugInfo("Ntrip Connect [%s]:[%d] Failed!NtripSocketFd:%d\r\n", cfg->ServerIP, (int)(uint16_t)cfg->ServerPort,
                  fd);
    } else {
        TcpKeepAlive(fd, 10, 5, 3);
        reason = NtripClientInfoSend(fd, request, len);
        if (reason == NC_OK) {
            uint64_t start = PlatMonoMs();
            // The first position goes out at once, because the stream loop sends its first one
            // only after NTRIP_GGA_MS.
            SendGGA(fd);
            reason = NtripClientStream(fd, cfg);
            *streamed_ms = (int64_t)(PlatMonoMs() - start);
        }
    }
    explicit_bzero(request, sizeof(request));
    TcpClose(fd);
    return reason;
}

// The settings are read before each attempt, so a change takes effect without a new thread. The
// pause between attempts doubles from 1 to 30 seconds and starts over for changed settings or
// after a stream of at least 30 seconds.
void *NtripClientThread(void *)
{
    g_nmea_upload_timer = 1;
    NtripClientConfig cfg, last;
    memset(&last, 0, sizeof(last));
    int backoff = NTRIP_BACKOFF_FIRST_MS;
    int taleso = 0;
    s_last_reason = NC_OK;
    while (!NtripJobStopping()) {
        // taleso comes from the previous round, so this marks a reconnection and not the first
        // connection.
        if (taleso)
            SetZyrStartStatus(STAT_ZYR_CONNECT);
        // An unreadable record is treated as an empty one; its empty host fails the check, and the
        // attempt ends with NC_BAD_SETTINGS.
        if (ReadClientConfig(&cfg) != 0)
            memset(&cfg, 0, sizeof(cfg));
        if (memcmp(&cfg, &last, sizeof(cfg)) != 0)
            backoff = NTRIP_BACKOFF_FIRST_MS; // new settings: try again soon
        last = cfg;
        taleso = cfg.IsTaleso == 1;
        int64_t streamed = -1;
        int reason = NtripClientAttempt(&cfg, &streamed);
        NtripConnectStateSet(NTRIP_DISCONNECTED);
        // streamed is negative unless the login was accepted, so the data link and cloud states
        // are taken back only after NtripClientStream was entered.
        if (streamed >= 0) {
            NtripDataLinkStateSet(NTRIP_DATALINK_NULL);
            // A stop is no lost stream: the stop routine sends its own notice.
            if (!NtripJobStopping())
                CloudLost(&cfg);
        }
        if (NtripJobStopping())
            break;
        Reason(reason, &cfg);
        // A caster that accepts the login but soon drops the stream does not reset the pause, so
        // it is not called again every second.
        if (streamed >= NTRIP_STEADY_MS)
            backoff = NTRIP_BACKOFF_FIRST_MS;
        if (WaitOrStop(backoff) != 0)
            break;
        backoff = backoff * 2 > NTRIP_BACKOFF_MAX_MS ? NTRIP_BACKOFF_MAX_MS : backoff * 2;
    }
    explicit_bzero(&cfg, sizeof(cfg));
    explicit_bzero(&last, sizeof(last));
    return nullptr;
}
