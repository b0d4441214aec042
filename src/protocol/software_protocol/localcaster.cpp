#include "protocol/software_protocol/localcaster.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <openssl/crypto.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/base64/base64.h"
#include "tools/log/log.h"

std::atomic<uint8_t> old_datalink{0};

// One hotspot switch at a time: each is a read-modify-write of three items.
static pthread_mutex_t s_hotspot_mutex = PTHREAD_MUTEX_INITIALIZER;
// The missing account is logged once, not on every rover's request.
static std::atomic<bool> s_no_account_logged{false};

void SetOldDatalink(uint8_t link)
{
    old_datalink.store(link);
}

uint8_t GetOldDatalink(void)
{
    return old_datalink.load();
}

void LocalCasterReset(void)
{
    old_datalink.store(0);
    s_no_account_logged.store(false);
}

// ---- the caster account ---------------------------------------------------------------

int GetLocalCasterAccount(char *user, size_t userlen, char *pass, size_t passlen)
{
    if (user == NULL || pass == NULL || userlen == 0 || passlen == 0)
        return -1;
    // A user name with a colon cannot be told apart from the password.
    int rc = FactoryDefaultText(LOCAL_CASTER_SECTION, "UserName", user, userlen) == 0 && user[0] != '\0' &&
                     strchr(user, ':') == NULL &&
                     FactoryDefaultText(LOCAL_CASTER_SECTION, "Password", pass, passlen) == 0 && pass[0] != '\0'
                 ? 0
                 : -1;
    if (rc != 0) {
        OPENSSL_cleanse(pass, passlen);
        user[0] = '\0';
        pass[0] = '\0';
    }
    return rc;
}

// ---- the request --------------------------------------------------------------------

// One line of the request: its start and its length without CR LF.
typedef struct {
    const char *text;
    int len;
} ReqLine;

// The next line from *at on (lines end in LF, an optional CR before it is
// cut); 0 when there is none left.
static int NextLine(const char *req, int len, int *at, ReqLine *line)
{
    if (*at >= len)
        return 0;
    const char *start = req + *at;
    const char *lf = (const char *)memchr(start, '\n', (size_t)(len - *at));
    int n = lf != NULL ? (int)(lf - start) : len - *at;
    *at += lf != NULL ? n + 1 : n;
    if (n > 0 && start[n - 1] == '\r')
        n--;
    line->text = start;
    line->len = n;
    return 1;
}

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The token68 of an "Authorization: Basic <token68>" header line (name and
// scheme in any case); 0 and its place, or -1 when the line is another.
static int BasicToken(const ReqLine *line, const char **token, int *toklen)
{
    static const char kName[] = "authorization:";
    static const char kScheme[] = "basic";
    const int namelen = (int)sizeof(kName) - 1, schemelen = (int)sizeof(kScheme) - 1;
    const char *p = line->text, *end = line->text + line->len;
    if (line->len < namelen || strncasecmp(p, kName, (size_t)namelen) != 0)
        return -1;
    p += namelen;
    while (p < end && IsBlank(*p))
        p++;
    if (end - p < schemelen + 1 || strncasecmp(p, kScheme, (size_t)schemelen) != 0 || p[schemelen] != ' ')
        return -1;
    p += schemelen;
    while (p < end && *p == ' ')
        p++;
    const char *t = p;
    while (p < end && !IsBlank(*p))
        p++;
    *token = t;
    *toklen = (int)(p - t);
    while (p < end && IsBlank(*p))
        p++;
    return p == end && *toklen > 0 ? 0 : -1;
}

static int IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Only the canonical padded form of RFC 4648: the alphabet, whole quads,
// "=" only at the end.
static int Base64Strict(const char *text, int len)
{
    if (len <= 0 || len % 4 != 0)
        return -1;
    int pad = text[len - 1] == '=' ? (text[len - 2] == '=' ? 2 : 1) : 0;
    for (int i = 0; i < len - pad; i++) {
        if (!IsBase64Char(text[i]))
            return -1;
    }
    return 0;
}

// Decodes the token and compares "user:password" with the account; the
// decoder skips what it does not know, so its result must encode back to
// exactly the token (this also refuses stray bits in the last quad).
static int CredentialsMatch(const char *token, int toklen, const char *user, const char *pass)
{
    if (Base64Strict(token, toklen) != 0)
        return -1;
    int n = 0;
    unsigned char *plain = DecodeBase64(token, toklen, &n);
    if (plain == NULL)
        return -1;
    int rc = -1;
    char *again = n > 0 ? EncodeBase64(plain, n) : NULL;
    if (again != NULL && (int)strlen(again) == toklen && memcmp(again, token, (size_t)toklen) == 0) {
        size_t ulen = strlen(user), plen = strlen(pass);
        char expect[2 * LOCAL_CASTER_NAME_MAX + 2];
        if (ulen + 1 + plen < sizeof(expect) && (size_t)n == ulen + 1 + plen) {
            memcpy(expect, user, ulen);
            expect[ulen] = ':';
            memcpy(expect + ulen + 1, pass, plen);
            rc = CRYPTO_memcmp(expect, plain, (size_t)n) == 0 ? 0 : -1;
        }
        OPENSSL_cleanse(expect, sizeof(expect));
    }
    free(again);
    OPENSSL_cleanse(plain, (size_t)(n > 0 ? n : 0));
    free(plain);
    return rc;
}

// Exactly one Basic authorization among the header lines, with the account.
static int RequestAuthorized(const char *req, int len, int at)
{
    char user[LOCAL_CASTER_NAME_MAX], pass[LOCAL_CASTER_NAME_MAX];
    if (GetLocalCasterAccount(user, sizeof(user), pass, sizeof(pass)) != 0) {
        if (!s_no_account_logged.exchange(true))
            LogWrite(LOG_WARN, "local caster: no account in %s, no stream served\r\n", FACTORY_FILE_PATH);
        return -1;
    }
    s_no_account_logged.store(false);
    int found = 0, ok = -1;
    ReqLine line;
    while (NextLine(req, len, &at, &line) && line.len > 0) {
        static const char kName[] = "authorization:";
        if (line.len >= (int)sizeof(kName) - 1 && strncasecmp(line.text, kName, sizeof(kName) - 1) == 0) {
            const char *token;
            int toklen;
            found++;
            ok = BasicToken(&line, &token, &toklen) == 0 ? CredentialsMatch(token, toklen, user, pass) : -1;
        }
    }
    OPENSSL_cleanse(pass, sizeof(pass));
    return found == 1 ? ok : -1;
}

// ---- answers ------------------------------------------------------------------------

int LocalCasterSourceTable(const char *serial, char *out, size_t outlen)
{
    if (serial == NULL || out == NULL)
        return -1;
    // The format field names the format, so that rovers take the stream.
    char record[192];
    int reclen = snprintf(record, sizeof(record),
                          "STR;%s;%s;RTCM 3.2;1(1),3(10),18(1),19(1);2;GNSS;VXM;CHN;0.00;0.00;1;1;VXM;none;B;N;"
                          "9600;\r\n",
                          serial, serial);
    if (reclen < 0 || reclen >= (int)sizeof(record))
        return -1;
    int n = snprintf(out, outlen,
                     "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                     "ENDSOURCETABLE\r\n\r\n",
                     reclen, record);
    return n < 0 || n >= (int)outlen ? -1 : n;
}

static uint64_t MonotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// All of buf or failure, within NTRIP_SEND_LIMIT_MS; never SIGPIPE.
static int SendWhole(int fd, const char *buf, int len)
{
    uint64_t end = MonotonicMs() + NTRIP_SEND_LIMIT_MS;
    int done = 0;
    while (done < len) {
        ssize_t n = send(fd, buf + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        uint64_t now = MonotonicMs();
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || now >= end)
            break;
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, (int)(end - now)) < 0 && errno != EINTR)
            break;
    }
    return done == len ? 0 : -1;
}

static int SendSourceTable(int fd, const char *serial)
{
    char answer[512];
    int n = LocalCasterSourceTable(serial, answer, sizeof(answer));
    if (n < 0 || SendWhole(fd, answer, n) != 0)
        return -1;
    DebugInfo("%s send %s", "NtripDecode", answer);
    return 0;
}

// "GET /<serial> ...": the path ends at the blank, so a longer path is
// another mountpoint.
static int IsStreamRequest(const ReqLine *line, const char *serial)
{
    size_t sl = strlen(serial);
    return sl > 0 && (size_t)line->len > 5 + sl && strncmp(line->text, "GET /", 5) == 0 &&
           memcmp(line->text + 5, serial, sl) == 0 && line->text[5 + sl] == ' ';
}

int NtripDecode(const char *request, int len, TcpManagementInfo *link, int slot)
{
    if (request == NULL || len <= 0 || len > NTRIP_REQUEST_MAX || link == NULL || slot < 0 ||
        slot >= TCP_MAX_CLIENTS)
        return -1;
    int fd = link->clients[slot].sockfd;
    if (fd <= 0)
        return -1;
    char serial[32];
    GetReceiverConfigText(ENTRY_SERIAL_NUMBER, serial, sizeof(serial));

    int at = 0;
    ReqLine first;
    if (!NextLine(request, len, &at, &first))
        return -1;
    if (first.len >= 6 && memcmp(first.text, "GET / ", 6) == 0) {
        SendSourceTable(fd, serial);
        return -1;
    }
    if (!IsStreamRequest(&first, serial) || RequestAuthorized(request, len, at) != 0)
        return -1;
    if (SendWhole(fd, NTRIP_ICY_OK, (int)strlen(NTRIP_ICY_OK)) != 0)
        return -1;
    DebugInfo("%s send icy 200 ok", "NtripDecode");
    return 0;
}

// ---- hotspot base -------------------------------------------------------------------

static const char kBaseLogs[] =
    "log com2 rtcm1230b ontime 10\r\n"
    "log com2 rtcm1074b ontime 1.0\r\n"
    "log com2 rtcm1084b ontime 1.0\r\n"
    "log com2 rtcm1094b ontime 1.0\r\n"
    "log com2 rtcm1124b ontime 1.0\r\n"
    "log com2 rtcm1114b ontime 1.0\r\n"
    "log com2 rtcm1005b ontime 5.0\r\n"
    "log com2 rtcm1033b ontime 5.0\r\n"
    "log com2 rtcm1019b ontime 10.0\r\n"
    "log com2 rtcm1020b ontime 10.0\r\n"
    "log com2 rtcm1042b ontime 10.0\r\n"
    "log com2 rtcm1046b ontime 10.0\r\n";

static const char kBaseUnlogs[] =
    "unlog com2 rtcm1230b\r\n"
    "unlog com2 rtcm1074b\r\n"
    "unlog com2 rtcm1084b\r\n"
    "unlog com2 rtcm1094b\r\n"
    "unlog com2 rtcm1124b\r\n"
    "unlog com2 rtcm1114b\r\n"
    "unlog com2 rtcm1005b\r\n"
    "unlog com2 rtcm1033b\r\n"
    "unlog com2 rtcm1019b\r\n"
    "unlog com2 rtcm1020b\r\n"
    "unlog com2 rtcm1042b\r\n"
    "unlog com2 rtcm1046b\r\n"
    "fix none\r\n";

// TCP1 as the caster's link: its settings and message table.
typedef struct {
    EthTCPConfig cfg;
    MsgManageConfig table[MSG_MANAGE_ROWS];
} CasterLink;

static void CasterLinkRead(CasterLink *l)
{
    memset(l, 0, sizeof(*l));
    GetReceiverConfigParaFromSharedMemory(ENTRY_TCP1_CONFIG, &l->cfg);
    GetReceiverConfigParaFromSharedMemory(ENTRY_TCP1_MSG_MANAGE, l->table);
    l->cfg.WorkMode = TCP_WEBNTRIP_MODE;
}

// Enabled on the caster's port with the RTCM 3.2 row at 1 Hz, or disabled
// with the row off (the port stays).
static void CasterLinkSwitch(CasterLink *l, bool on)
{
    l->cfg.Enable = on ? 1 : 0;
    if (on)
        l->cfg.LocalPort = LOCAL_CASTER_PORT;
    EditNmeaFreq(l->table, "rtcmv3.2", on ? 1 : 0);
}

static void CasterLinkStore(const CasterLink *l)
{
    SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_CONFIG, &l->cfg);
    SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_MSG_MANAGE, l->table);
}

static void StoreDataLink(uint8_t link)
{
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    send_switch_event_msg(EVENT_ID_DataLink, link, 0);
}

// Base on: the radio is remembered when it was the link; any other link
// forgets a stale memory, so that "off" cannot bring back an old radio link.
static void HotspotDataLinkOn(uint8_t link)
{
    if (link == DATALINK_RADIO)
        SetOldDatalink(DATALINK_RADIO);
    else if (link != DATALINK_HOTSPOT)
        SetOldDatalink(DATALINK_NULL);
    StoreDataLink(DATALINK_HOTSPOT);
}

// Base off: only a link the hotspot still holds is given back.
static void HotspotDataLinkOff(uint8_t link)
{
    if (link != DATALINK_HOTSPOT)
        return;
    if (GetOldDatalink() == DATALINK_RADIO) {
        StoreDataLink(DATALINK_RADIO);
    } else {
        StoreDataLink(DATALINK_NULL);
        SetOldDatalink(DATALINK_NULL);
    }
}

void WifiBaseHandle(uint8_t on)
{
    pthread_mutex_lock(&s_hotspot_mutex);
    CasterLink l;
    CasterLinkRead(&l);
    uint8_t link = GetReceiverConfigU8(ENTRY_DATA_LINK);
    if (on) {
        HotspotDataLinkOn(link);
        GNSS_WriteCMDToOEM(&GNSSCOM2Info, kBaseLogs, sizeof(kBaseLogs) - 1);
    } else {
        HotspotDataLinkOff(link);
        GNSS_WriteCMDToOEM(&GNSSCOM2Info, kBaseUnlogs, sizeof(kBaseUnlogs) - 1);
    }
    CasterLinkSwitch(&l, on != 0);
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 200, 100, 1);
    CasterLinkStore(&l);
    ConfigFileCtrl(WRITE_CONFIG);
    pthread_mutex_unlock(&s_hotspot_mutex);
}

void Caster1HotspotControl(bool on)
{
    pthread_mutex_lock(&s_hotspot_mutex);
    CasterLink l;
    CasterLinkRead(&l);
    uint8_t link = GetReceiverConfigU8(ENTRY_DATA_LINK);
    if (on)
        link = DATALINK_HOTSPOT;
    else if (link == DATALINK_HOTSPOT)
        link = DATALINK_NULL;
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    CasterLinkSwitch(&l, on);
    CasterLinkStore(&l);
    // Kept across a restart like every other setting.
    ConfigFileCtrl(WRITE_CONFIG);
    send_switch_event_msg(EVENT_ID_DataLink, link, 0);
    pthread_mutex_unlock(&s_hotspot_mutex);
}

int SetHotspotRTCMModeHandle(char *line, int len, Source_E source)
{
    if (line == NULL || len <= 0)
        return -1;
    A2aFunction(line, len);
    if (strstr(line, "set hotspodrtcmmode caster1 on") != NULL)
        Caster1HotspotControl(true);
    else if (strstr(line, "set hotspodrtcmmode caster1 off") != NULL)
        Caster1HotspotControl(false);
    else if (strstr(line, "set hotspodrtcmmode on") != NULL)
        WifiBaseHandle(1);
    else if (strstr(line, "set hotspodrtcmmode off") != NULL)
        WifiBaseHandle(0);
    else
        return -1;
    return 0;
}
