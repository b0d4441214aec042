/*
 * Plays a cloud correction service over plain HTTP on the loopback address, so that a client can
 * be tried against good answers and against faults chosen in the configuration. One thread owns
 * all connections: it polls them, collects a request until head and body are there, picks the
 * answer, queues it on the connection and sends it as the socket takes it. Each connection serves
 * one request, and each request judged is recorded in memory and, if a directory is set, as a line
 * in a file. The configuration and the record are shared with the callers' threads under one
 * mutex, which the thread lets go only while it polls. Start must come before the other calls that
 * take the service, and stop ends the thread before it frees anything.
 */
#include "simlib/cloud_service.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

static const size_t kHeadMax = 16384;      // request line and headers
static const size_t kBodyMax = 65536;      // a body longer than this is refused
// Past this many requests the in-memory record stops growing, while the record file still gets its
// lines.
static const size_t kRecordMax = 100000;   // requests kept (a long devsim run)
static const uint64_t kLingerMs = 5000;    // an answered client that does not close
// A multiple of 4, as the length of padded Base64 is: Scripted pads the JSON to 2000 / 4 * 3 =
// 1500 bytes, which encode to exactly 2000 characters.
static const size_t kLongDataChars = 2000; // of SIM_CLOUD_FAULT_LONG_DATA
static const size_t kHugeBytes = 4u << 20; // of SIM_CLOUD_FAULT_HUGE
static const int kNoAppidCode = 120;       // the service's "no application id"
static const char kPrefix[] = "/DiffServer/";
// Put ahead of the target in a redirect's Location. PathOf takes it off again, and FaultFor sees
// by it that the client has followed the redirect.
static const char kMoved[] = "/moved";

// The index is the path number used everywhere here, so this table, kPathSerial and kPathNames
// must keep the order of the SIM_CLOUD_ path constants.
static const char *const kPathTargets[SIM_CLOUD_PATHS] = {"in.service/dsk/", "kestgeo.core.reload.dsk/dsk/",
                                                          "kestgeo.core.upload/gga/",
                                                          "kestgeo.core.notice/termination"};
// True where the target must go on with one more non-empty segment after the text in kPathTargets;
// false where it must equal that text.
static const bool kPathSerial[SIM_CLOUD_PATHS] = {true, true, true, false};
static const char *const kPathNames[SIM_CLOUD_PATHS] = {"in-service", "capability", "gga", "termination"};
// The index is the fault number, so the order must follow the SIM_CLOUD_FAULT_ constants. "none"
// has to stay first, at 0, because Complete takes any other value as a fault to apply.
static const char *const kFaultNames[SIM_CLOUD_FAULT_KINDS] = {
    "none", "hold", "slow", "http500", "not-json", "bad-base64",
    "long-data", "bad-members", "redirect-same", "redirect-other", "huge"};

// The match is exact and in lower case; -1 for an unknown name, which the option parser reports as
// a bad value.
int SimCloudFaultByName(const std::string &name)
{
    for (int i = 0; i < SIM_CLOUD_FAULT_KINDS; i++)
        if (name == kFaultNames[i])
            return i;
    return -1;
}

int SimCloudPathByName(const std::string &name)
{
    for (int i = 0; i < SIM_CLOUD_PATHS; i++)
        if (name == kPathNames[i])
            return i;
    return -1;
}

// Takes any number: the -1 of a request that matched no path gives "-", which keeps the columns of
// the record line in place.
const char *SimCloudPathName(int path)
{
    return path >= 0 && path < SIM_CLOUD_PATHS ? kPathNames[path] : "-";
}

// In a namespace of its own: the other servers of the library have a Conn
// of their own.
namespace {

// One client and its single request. It passes from reading the head (head_len 0) to reading the
// body, then to done, when an answer is queued in out or held back for good. After the last byte
// is sent it lingers until the client closes or drop_at comes. An fd of -1 marks an entry that
// Loop removes on its next round.
struct Conn {
    int fd = -1;
    std::string in;
    size_t head_len = 0; // 0: the head is not complete yet
    size_t body_len = 0;
    bool done = false;   // answered (or held): what else comes is dropped
    // May hold "100 Continue" before the answer; Send appends, so the two go out in order.
    std::string out;
    size_t sent = 0;      // of out
    uint64_t send_at = 0; // nothing goes before this (SimNowMs)
    bool last = false;    // out ends the answer: shut down once it is sent
    uint64_t drop_at = 0; // closed then whether the client closed or not (0: not yet)
};

} // namespace

// The listening socket, its port and the wake descriptor are set before the thread starts and stay
// as they are until it has ended. The connections are touched by the thread alone until
// SimCloudStop has joined it.
struct SimCloud {
    std::mutex mu; // guards what follows
    SimCloudConfig cfg;
    int listen_fd = -1, port = 0;
    int wake_fd = -1;
    bool stop = false;
    std::vector<Conn> conns;
    std::vector<SimCloudRequest> record;
    std::thread thread;
};

// ---- record --------------------------------------------------------------------------------

// Control bytes as dots, cut short: a line of the record file per request.
static std::string Shown(const std::string &text, size_t max)
{
    std::string s = text.substr(0, max);
    // The cast makes bytes from 0x80 up compare as large values, so each byte of a UTF-8 character
    // turns into a dot of its own; spaces stay.
    for (char &ch : s)
        if ((uint8_t)ch < 0x20 || (uint8_t)ch > 0x7e)
            ch = '.';
    return s;
}

// Requests never carry the caster password, and answers are not written.
static void Note(SimCloud *c, const SimCloudRequest &r)
{
    // Without a directory there is no file, and the in-memory record is the only trace.
    if (c->cfg.record_dir.empty())
        return;
    std::string line = std::to_string(r.ms) + " " + SimCloudPathName(r.path) + " " + r.method + " " +
                       Shown(r.target, 200) + " status " + std::to_string(r.status);
    // Only a 200 answer carries an errorcode in its body. A held request shows status 0 and no
    // code.
    if (r.status == 200)
        line += " errorcode " + std::to_string(r.errorcode);
    line += std::string(" headers ") + (r.headers_ok ? "ok" : "bad") + " body " + (r.body_ok ? "ok" : "bad");
    if (!r.json.empty())
        line += " " + Shown(r.json, 400);
    line += "\n";
    std::string path = c->cfg.record_dir + "/cloud.log";
    // Opened anew for each request and in append mode, so the line lands at the end of whatever
    // the file holds by then. Complete calls this with the mutex held, so lines keep the order of
    // the requests.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line.data(), line.size()) < 0) {
        // the in-memory record still has it
    }
    close(fd);
}

// ---- answers -------------------------------------------------------------------------------

static std::string Printed(cJSON *o)
{
    // Takes over the object: it is deleted here, and callers must not use it again. When printing
    // fails the text is empty.
    char *t = cJSON_PrintUnformatted(o);
    std::string s = t != nullptr ? t : "";
    cJSON_free(t);
    cJSON_Delete(o);
    return s;
}

// The default branch stands for the termination path, so a new path needs its own case here or it
// would answer with the termination code.
static int CodeOf(const SimCloudConfig &cfg, int path)
{
    switch (path) {
    case SIM_CLOUD_IN_SERVICE:
        return cfg.in_service_code;
    case SIM_CLOUD_CAPABILITY:
        return cfg.capability_code;
    case SIM_CLOUD_GGA:
        return cfg.gga_code;
    default:
        return cfg.termination_code;
    }
}

// The capabilities and credentials as JSON text.
static std::string InnerText(const SimCloudConfig &cfg, bool port_as_text)
{
    cJSON *o = cJSON_CreateObject();
    cJSON *cap = cJSON_CreateObject();
    cJSON_AddNumberToObject(cap, "expireTime", (double)cfg.expire_time);
    cJSON_AddStringToObject(cap, "capName", cfg.cap_name.c_str());
    cJSON_AddNumberToObject(cap, "state", cfg.account_state);
    // The array takes over cap, and o owns the array, so the one delete in Printed frees the whole
    // tree.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(o, "capabilities"), cap);
    if (cfg.auth.present) {
        cJSON *a = cJSON_AddObjectToObject(o, "auth");
        cJSON_AddStringToObject(a, "host", cfg.auth.host.c_str());
        // The port as a string is the spoilt form for SIM_CLOUD_BAD_PORT; it shows only while the
        // auth member is present.
        if (port_as_text)
            cJSON_AddStringToObject(a, "port", std::to_string(cfg.auth.port).c_str());
        else
            cJSON_AddNumberToObject(a, "port", cfg.auth.port);
        cJSON_AddStringToObject(a, "source", cfg.auth.source.c_str());
        cJSON_AddStringToObject(a, "user", cfg.auth.user.c_str());
        cJSON_AddStringToObject(a, "password", cfg.auth.password.c_str());
    }
    return Printed(o);
}

// Puts a backslash before each quote, so {"a":1} becomes {\"a\":1}. The cJSON printer escapes the
// result again when it goes into "data", so a client has to undo one level more than usual.
static std::string EscapeQuotes(const std::string &text)
{
    std::string s;
    for (char ch : text) {
        if (ch == '"')
            s += '\\';
        s += ch;
    }
    return s;
}

// The answer object before Base64: {"errorcode": N} and, for the
// capability request, "data" (handed out whatever the code, so that a
// client that copies credentials after a failure shows it). bad is the
// spoilt member, -1 for none.
static cJSON *Decoded(const SimCloudConfig &cfg, int path, int code, bool with_data, int bad)
{
    // The caller owns the returned object; here it always ends in Printed, directly or through
    // PaddedTo.
    cJSON *o = cJSON_CreateObject();
    if (bad == SIM_CLOUD_BAD_ERRORCODE)
        cJSON_AddStringToObject(o, "errorcode", std::to_string(code).c_str());
    else
        cJSON_AddNumberToObject(o, "errorcode", code);
    // Other paths answer with the errorcode alone, and so does a capability request refused for
    // its headers.
    if (path != SIM_CLOUD_CAPABILITY || !with_data)
        return o;
    // A number where the client expects a string of JSON text.
    if (bad == SIM_CLOUD_BAD_INNER_DATA) {
        cJSON_AddNumberToObject(o, "data", 1);
        return o;
    }
    std::string inner = InnerText(cfg, bad == SIM_CLOUD_BAD_PORT);
    cJSON_AddStringToObject(o, "data", (cfg.escaped_inner ? EscapeQuotes(inner) : inner).c_str());
    return o;
}

// A member "pad" that brings the printed object to size bytes (when it is
// shorter).
static std::string PaddedTo(cJSON *o, size_t size)
{
    // The empty member goes in first, so that its own name, quotes and comma are already counted
    // in the measured length.
    cJSON_AddStringToObject(o, "pad", "");
    // Measured on a deep copy, because Printed deletes what it prints and o is still needed.
    std::string bare = Printed(cJSON_Duplicate(o, 1));
    // Each 'x' prints as one byte, so the gap is the count: 100 bytes bare and a size of 1500 give
    // 1400 of them. An object already that long keeps its empty pad.
    if (bare.size() < size)
        cJSON_ReplaceItemInObject(o, "pad", cJSON_CreateString(std::string(size - bare.size(), 'x').c_str()));
    return Printed(o);
}

// The outermost layer of an answer: an object whose "data" is the Base64 text, or the number 1 for
// the spoilt form.
static std::string Outer(const std::string &data, bool data_number)
{
    cJSON *o = cJSON_CreateObject();
    if (data_number)
        cJSON_AddNumberToObject(o, "data", 1);
    else
        cJSON_AddStringToObject(o, "data", data.c_str());
    return Printed(o);
}

namespace {

// An answer before it is put on the wire. The defaults describe a good JSON answer, so the code
// that builds one sets only what differs; hold means nothing is sent at all.
struct Reply {
    int status = 200;
    std::string type = "application/json";
    // Each line must bring its own CR LF, since Wire puts the text straight between the status
    // line and Content-Type.
    std::string extra; // header lines
    std::string body;
    int errorcode = 0;
    bool hold = false;
    unsigned delay_ms = 0;
};

} // namespace

static const char *Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Internal Server Error";
    }
}

// Content-Length counts the body only. "Connection: close" tells the client that no second request
// is read on this connection.
static std::string Wire(const Reply &r)
{
    return "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n" + r.extra +
           "Content-Type: " + r.type + "\r\nContent-Length: " + std::to_string(r.body.size()) +
           "\r\nConnection: close\r\n\r\n" + r.body;
}

// A plain-text answer. Its errorcode stays 0, so assigning it over an earlier Reply also drops the
// code set there.
static Reply Failure(int status)
{
    Reply r;
    r.status = status;
    r.type = "text/plain";
    r.body = std::string(Reason(status)) + "\n";
    return r;
}

// The answer of a request of the four paths with good headers and body, as
// the fault (SIM_CLOUD_FAULT_NONE when none applies) makes it.
static Reply Scripted(const SimCloud *c, const SimCloudRequest &q, int fault)
{
    const SimCloudConfig &cfg = c->cfg;
    Reply r;
    r.errorcode = CodeOf(cfg, q.path);
    // -1 matches no spoilt member, so any fault but bad-members starts from a correct answer.
    int bad = fault == SIM_CLOUD_FAULT_BAD_MEMBERS ? cfg.bad_member : -1;
    // The good answer is built first for every fault; the cases below then replace or delay what
    // they need to.
    std::string decoded = Printed(Decoded(cfg, q.path, r.errorcode, true, bad));
    r.body = Outer(SimBase64Encode(decoded), bad == SIM_CLOUD_BAD_DATA);
    // The target goes behind /moved unchanged, so a followed redirect reaches the same path and
    // serial.
    std::string here = "127.0.0.1:" + std::to_string(c->port) + kMoved + q.target;
    switch (fault) {
    case SIM_CLOUD_FAULT_HOLD:
        r.hold = true;
        break;
    case SIM_CLOUD_FAULT_SLOW:
        r.delay_ms = cfg.slow_ms;
        break;
    case SIM_CLOUD_FAULT_HTTP500:
        r = Failure(500);
        break;
    case SIM_CLOUD_FAULT_NOT_JSON:
        r.type = "text/html";
        r.body = "<html><body>Service temporarily unavailable</body></html>\n";
        break;
    case SIM_CLOUD_FAULT_BAD_BASE64:
        r.body = Outer("%not*Base64%", false);
        break;
    case SIM_CLOUD_FAULT_LONG_DATA:
        // Valid Base64 of a valid answer: only a client that keeps to its
        // limit fails it.
        r.body = Outer(SimBase64Encode(PaddedTo(Decoded(cfg, q.path, r.errorcode, true, -1), kLongDataChars / 4 * 3)),
                       false);
        break;
    case SIM_CLOUD_FAULT_REDIRECT_SAME:
        r = Failure(302);
        // FaultFor lifts the fault for the moved target, so a client that follows gets the
        // ordinary answer there.
        r.extra = "Location: http://" + here + "\r\n";
        break;
    case SIM_CLOUD_FAULT_REDIRECT_OTHER:
        r = Failure(302);
        // The same place under another scheme: a client that keeps to HTTP has to refuse it.
        r.extra = "Location: ftp://" + here + "\r\n";
        break;
    // "data" itself stays valid and of normal length; only the pad member brings the body to 4
    // MiB, so it is the size of the whole answer that a client must limit.
    case SIM_CLOUD_FAULT_HUGE: {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "data", SimBase64Encode(decoded).c_str());
        r.body = PaddedTo(o, kHugeBytes);
        break;
    }
    default:
        break;
    }
    return r;
}

// ---- requests ------------------------------------------------------------------------------

// The path of a target ("/DiffServer/..." or "/moved/DiffServer/..."), or -1.
static int PathOf(const std::string &target, bool *moved)
{
    std::string t = target;
    *moved = t.compare(0, strlen(kMoved) + strlen(kPrefix), std::string(kMoved) + kPrefix) == 0;
    // The mark is taken off only when the service prefix follows it; "/moved/other" stays as it is
    // and fails the next test.
    if (*moved)
        t.erase(0, strlen(kMoved));
    if (t.compare(0, strlen(kPrefix), kPrefix) != 0)
        return -1;
    t.erase(0, strlen(kPrefix));
    for (int i = 0; i < SIM_CLOUD_PATHS; i++) {
        size_t n = strlen(kPathTargets[i]);
        if (!kPathSerial[i] && t == kPathTargets[i])
            return i;
        // There must be something after the prefix and no further slash: "in.service/dsk/A1"
        // matches, "in.service/dsk/" and "in.service/dsk/A1/x" do not.
        if (kPathSerial[i] && t.size() > n && t.compare(0, n, kPathTargets[i]) == 0 &&
            t.find('/', n) == std::string::npos)
            return i;
    }
    return -1;
}

// "data=" and strict Base64 of a JSON object; the decoded text goes to
// q->json whenever the Base64 decodes.
static bool BodyOk(SimCloudRequest *q)
{
    if (q->body.compare(0, 5, "data=") != 0 || SimBase64Decode(q->body.substr(5), &q->json) != 0) {
        q->json.clear();
        return false;
    }
    // cJSON reads a C string and would stop at a zero byte, accepting whatever stood before it.
    if (q->json.find('\0') != std::string::npos)
        return false;
    // The last argument demands that the text ends with the JSON value, so trailing text after the
    // object fails. The parsed tree serves only this check.
    cJSON *o = cJSON_ParseWithOpts(q->json.c_str(), nullptr, 1);
    bool ok = cJSON_IsObject(o);
    cJSON_Delete(o);
    return ok;
}

// The fault that applies to a request of the four paths.
static int FaultFor(const SimCloudConfig &cfg, int path, bool moved)
{
    // A negative fault_path means the fault applies to every path.
    if (cfg.fault_path >= 0 && cfg.fault_path != path)
        return SIM_CLOUD_FAULT_NONE;
    // Without this the moved target would redirect again and the client would go round in a loop.
    if (moved && (cfg.fault == SIM_CLOUD_FAULT_REDIRECT_SAME || cfg.fault == SIM_CLOUD_FAULT_REDIRECT_OTHER))
        return SIM_CLOUD_FAULT_NONE;
    return cfg.fault;
}

static void Send(Conn *k, const Reply &r)
{
    // Set for a held request too. Later bytes are then read and dropped, and with no drop_at the
    // connection stays open until the client closes or the service stops.
    k->done = true;
    if (r.hold)
        return;
    k->out += Wire(r);
    // The delay is a time that Loop waits for, not a sleep, so other clients are served meanwhile.
    k->send_at = SimNowMs() + r.delay_ms;
    k->last = true;
}

// A request whose head and body are complete (or that cannot be taken:
// status given).
static void Complete(SimCloud *c, Conn *k, int status)
{
    SimCloudRequest q;
    q.ms = SimNowMs();
    // With no complete head (status 431) head_len is still 0, so the first kHeadMax bytes stand in
    // for it and the record still shows the request line.
    std::string head = k->in.substr(0, k->head_len != 0 ? k->head_len : std::min(k->in.size(), kHeadMax));
    std::string line = head.substr(0, head.find("\r\n"));
    // The request line is cut at its first two spaces. With one missing, the method or target
    // takes the rest of the line, and the test for "HTTP/1." below fails.
    size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    q.method = line.substr(0, sp1);
    if (sp1 != std::string::npos)
        q.target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    q.appid = SimHeaderValue(head, "appid");
    q.version = SimHeaderValue(head, "version");
    q.headers_ok = q.appid == c->cfg.appid && q.version == c->cfg.version;
    bool moved = false;
    q.path = PathOf(q.target, &moved);
    // Only status 0 promises that the whole body is there; for any other status body_ok keeps its
    // default.
    if (status == 0) {
        q.body = k->in.substr(k->head_len, k->body_len);
        q.body_ok = BodyOk(&q);
    }
    bool http1 = sp2 != std::string::npos && line.compare(sp2 + 1, 7, "HTTP/1.") == 0;
    Reply r;
    // The first test that fails decides the answer: a status given by the caller, the protocol,
    // the method, the path, then a fault. A fault comes ahead of the body and header checks, so it
    // also meets requests that would have failed those.
    if (status != 0)
        r = Failure(status);
    else if (!http1)
        r = Failure(400);
    else if (q.method != "POST") {
        r = Failure(405);
        r.extra = "Allow: POST\r\n";
    } else if (q.path < 0)
        r = Failure(404);
    else if (int fault = FaultFor(c->cfg, q.path, moved))
        r = Scripted(c, q, fault);
    else if (!q.body_ok)
        r = Failure(400);
    else if (!q.headers_ok) {
        // Bad headers are refused inside the protocol: HTTP status 200, the errorcode telling the
        // failure, and no "data" member even for the capability path.
        r.errorcode = kNoAppidCode;
        r.body = Outer(SimBase64Encode(Printed(Decoded(c->cfg, q.path, r.errorcode, false, -1))), false);
    } else
        r = Scripted(c, q, SIM_CLOUD_FAULT_NONE);
    Send(k, r);
    // 0 marks a held request, which no real answer has.
    q.status = r.hold ? 0 : r.status;
    q.errorcode = r.status == 200 ? r.errorcode : 0;
    if (c->record.size() < kRecordMax)
        c->record.push_back(q);
    Note(c, q);
}

// The head, once it is all there: how long the body is, and whether the
// client waits for "100 Continue" before it sends it.
static void Head(SimCloud *c, Conn *k)
{
    size_t end = k->in.find("\r\n\r\n");
    // Called again after each read until the blank line is found; a head that goes past the limit
    // without one is answered with 431.
    if (end == std::string::npos) {
        if (k->in.size() > kHeadMax)
            Complete(c, k, 431);
        return;
    }
    k->head_len = end + 4;
    std::string head = k->in.substr(0, k->head_len);
    std::string length = SimHeaderValue(head, "Content-Length");
    if (length.empty()) {
        // Only a POST needs a length. Another method counts as complete with an empty body, so
        // that Complete can answer it with 405.
        Complete(c, k, head.compare(0, 5, "POST ") == 0 ? 411 : 0);
        return;
    }
    // Digits alone rule out signs and blanks, and at most nine of them keep the value, up to
    // 999999999, within a 32-bit long for atol below.
    if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 9) {
        Complete(c, k, 400);
        return;
    }
    k->body_len = (size_t)atol(length.c_str());
    // Refused on the announced length, before the body is collected.
    if (k->body_len > kBodyMax) {
        Complete(c, k, 413);
        return;
    }
    // Such a client sends its body only after this interim answer. It is left out when the body
    // has already come along with the head.
    if (strcasecmp(SimHeaderValue(head, "Expect").c_str(), "100-continue") == 0 &&
        k->in.size() < k->head_len + k->body_len)
        k->out += "HTTP/1.1 100 Continue\r\n\r\n";
}

static void CloseConn(Conn *k)
{
    if (k->fd >= 0)
        close(k->fd);
    k->fd = -1;
}

static void Readable(SimCloud *c, Conn *k)
{
    char buf[16384];
    ssize_t got = recv(k->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Zero bytes mean the client closed its side; the connection ends then, whatever is still
    // queued.
    if (got <= 0) {
        CloseConn(k);
        return;
    }
    // Bytes after the answer are read all the same: left in the socket they would wake poll again
    // and again, and closing over them could reset the connection.
    if (k->done)
        return;
    k->in.append(buf, (size_t)got);
    if (k->head_len == 0)
        Head(c, k);
    // Head may have answered already, with 413 for instance, so done is tested again to keep a
    // request from being answered twice. Bytes beyond the announced body are ignored.
    if (!k->done && k->head_len != 0 && k->in.size() >= k->head_len + k->body_len)
        Complete(c, k, 0);
}

static void Flush(Conn *k, uint64_t now)
{
    if (k->fd < 0 || k->out.empty() || now < k->send_at)
        return;
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the process. A partial send only moves sent on, and the rest goes on a later round.
    ssize_t w = send(k->fd, k->out.data() + k->sent, k->out.size() - k->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        CloseConn(k);
        return;
    }
    if (w > 0)
        k->sent += (size_t)w;
    if (k->sent == k->out.size()) {
        k->out.clear();
        k->sent = 0;
    }
    // True once, right after the final byte. "100 Continue" leaves last false, so the connection
    // stays open for the body.
    if (k->out.empty() && k->last) {
        // The client reads to the end and closes; a close from here with
        // bytes unread would reset the connection under its answer.
        shutdown(k->fd, SHUT_WR);
        k->last = false;
        k->drop_at = now + kLingerMs;
    }
}

// ---- the thread ----------------------------------------------------------------------------

static void Accept(SimCloud *c)
{
    int fd = SimAcceptClient(c->listen_fd);
    if (fd < 0)
        return;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Conn k;
    k.fd = fd;
    c->conns.push_back(k);
}

// Milliseconds until the next delayed answer or forced close, -1 to wait without limit when there
// is none. Output that is already due does not count, since Loop asks for POLLOUT on it.
static int Timeout(const SimCloud *c, uint64_t now)
{
    uint64_t next = UINT64_MAX;
    for (const Conn &k : c->conns) {
        if (!k.out.empty() && k.send_at > now)
            next = std::min(next, k.send_at);
        if (k.drop_at != 0)
            next = std::min(next, k.drop_at);
    }
    if (next == UINT64_MAX)
        return -1;
    // The cap keeps the value within an int. Waking early does no harm, because each round works
    // the times out anew.
    return next > now ? (int)std::min<uint64_t>(next - now, 60000) : 0;
}

static void Loop(SimCloud *c)
{
    // Held except during poll, so a call from another thread waits no longer than one round of
    // work, and the configuration cannot change in the middle of a request.
    std::unique_lock<std::mutex> lock(c->mu);
    std::vector<struct pollfd> fds;
    while (!c->stop) {
        uint64_t now = SimNowMs();
        for (Conn &k : c->conns) {
            Flush(&k, now);
            if (k.drop_at != 0 && now >= k.drop_at)
                CloseConn(&k);
        }
        // From the end to the start, so that erasing one entry does not shift those still to be
        // looked at. It is done before fds is filled, as both must have the same order.
        for (size_t i = c->conns.size(); i-- > 0;)
            if (c->conns[i].fd < 0)
                c->conns.erase(c->conns.begin() + (long)i);
        fds.clear();
        // Slots 0 and 1 are fixed for the wake descriptor and the listening socket; the
        // connections follow from slot 2.
        fds.push_back({c->wake_fd, POLLIN, 0});
        fds.push_back({c->listen_fd, POLLIN, 0});
        for (const Conn &k : c->conns) {
            short ev = POLLIN;
            // Asked for only when output is due: a writable socket with a delayed answer would
            // make poll return at once, over and over.
            if (!k.out.empty() && now >= k.send_at)
                ev |= POLLOUT;
            fds.push_back({k.fd, ev, 0});
        }
        // Uses the same now as the test above, so an answer is either due there or counted here
        // and cannot slip between the two.
        int timeout = Timeout(c, now);
        lock.unlock();
        int n = poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[0].revents != 0) {
            uint64_t v;
            // Reading sets the eventfd back to zero, so it does not stay readable.
            if (read(c->wake_fd, &v, sizeof(v)) < 0) {
                // nothing waited after all
            }
        }
        // The table only grows at its end meanwhile: fds[i + 2] is conns[i].
        for (size_t i = 0; i + 2 < fds.size(); i++) {
            Conn &k = c->conns[i];
            // Readable may close a connection but leaves its entry in the table, so the indexes
            // hold until the next round.
            if (k.fd >= 0 && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                Readable(c, &k);
        }
        if (fds[1].revents != 0)
            Accept(c);
    }
}

static void Wake(SimCloud *c)
{
    uint64_t one = 1;
    if (write(c->wake_fd, &one, sizeof(one)) < 0) {
        // an eventfd that is already readable wakes the thread anyway
    }
}

// ---- life ----------------------------------------------------------------------------------

SimCloud *SimCloudStart(const SimCloudConfig &cfg)
{
    SimCloud *c = new SimCloud;
    c->cfg = cfg;
    // With port 0 the system picks a free one; c->port receives the real port, which redirects and
    // SimCloudPort use.
    c->listen_fd = SimListenLoopback(cfg.port, &c->port);
    c->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->listen_fd < 0 || c->wake_fd < 0) {
        fprintf(stderr, "cloud service: cannot listen on 127.0.0.1:%d: %s\n", cfg.port, strerror(errno));
        // Stop copes with a half-built service: it checks each descriptor and joins only a thread
        // that was started.
        SimCloudStop(c);
        return nullptr;
    }
    // The thread accepts with the mutex held, so a client that has gone between poll and accept
    // must not leave it blocked there.
    fcntl(c->listen_fd, F_SETFL, fcntl(c->listen_fd, F_GETFL) | O_NONBLOCK);
    c->thread = std::thread(Loop, c);
    return c;
}

void SimCloudStop(SimCloud *c)
{
    if (c == nullptr)
        return;
    {
        // The block ends the lock before the join; the thread needs the mutex to leave poll, and
        // holding it here would block both for good.
        std::lock_guard<std::mutex> lock(c->mu);
        c->stop = true;
    }
    if (c->wake_fd >= 0)
        Wake(c);
    if (c->thread.joinable())
        c->thread.join();
    // No lock is needed from here on, since the thread has ended. Held requests are closed here as
    // well.
    for (Conn &k : c->conns)
        CloseConn(&k);
    if (c->listen_fd >= 0)
        close(c->listen_fd);
    if (c->wake_fd >= 0)
        close(c->wake_fd);
    delete c;
}

// Reads without the mutex: the port is set before the thread starts and does not change
// afterwards.
int SimCloudPort(const SimCloud *c)
{
    return c->port;
}

// Takes effect for requests completed from now on; an answer already queued, even a delayed one,
// goes out as it was built. The port and the record directory belong to the running service and
// are kept.
void SimCloudSet(SimCloud *c, const SimCloudConfig &cfg)
{
    std::lock_guard<std::mutex> lock(c->mu);
    int port = c->cfg.port;
    std::string dir = c->cfg.record_dir;
    c->cfg = cfg;
    c->cfg.port = port;
    c->cfg.record_dir = dir;
}

std::vector<SimCloudRequest> SimCloudRequests(SimCloud *c)
{
    std::lock_guard<std::mutex> lock(c->mu);
    // A copy, so the caller can go through it while the thread adds to the record.
    return c->record;
}

// ---- devsim options ------------------------------------------------------------------------

const char *const g_SimCloudOptionsHelp =
    "--cloud PORT: a stand-in of the cloud correction service on 127.0.0.1:PORT (0: any free port),\n"
    "     \"cloud\" in the ports file, one line per request in DIR/host/sim/cloud.log.\n"
    "--cloud-codes INSERVICE,CAPABILITY,STATE[,GGA,TERMINATION]: the codes it answers (default all 0).\n"
    "--cloud-auth HOST:PORT:SOURCE:USER:PASS: the caster it hands out (default\n"
    "     127.0.0.1:2101:MOUNT:USER:PASS); none: no \"auth\" member.\n"
    "--cloud-fault KIND[:PATH]: none, hold, slow (3 s), http500, not-json, bad-base64, long-data,\n"
    "     bad-members, redirect-same, redirect-other, huge; on PATH only (in-service, capability,\n"
    "     gga, termination) or on every path.\n"
    "--cloud-inner escaped|plain: the capability text with its quotes escaped once more (default) or not.\n";

// Comma-separated integers; false when one is not.
static bool Integers(const std::string &text, std::vector<long> *out)
{
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char *end = nullptr;
        long v = strtol(one.c_str(), &end, 10);
        // strtol accepts an empty text with end at its terminator, so emptiness is tested apart:
        // "0,,1" and "0," both fail.
        if (one.empty() || *end != '\0')
            return false;
        out->push_back(v);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

static int ParseAuth(SimCloudConfig *cfg, const std::string &v)
{
    if (v == "none") {
        cfg->auth.present = false;
        return 0;
    }
    std::vector<std::string> f;
    size_t at = 0;
    // Exactly four colons are used as separators, so "h:2101:M:U:a:b" gives the password "a:b".
    // Fewer than four is an error.
    while (f.size() < 4) {
        size_t colon = v.find(':', at);
        if (colon == std::string::npos)
            return -1;
        f.push_back(v.substr(at, colon - at));
        at = colon + 1;
    }
    f.push_back(v.substr(at)); // a password may hold ':'
    char *end = nullptr;
    long port = strtol(f[1].c_str(), &end, 10);
    // The host and port must not be empty, while source, user and password may be. cfg is written
    // only after this test, so a bad value leaves it unchanged.
    if (f[0].empty() || f[1].empty() || *end != '\0' || port < 0 || port > 65535)
        return -1;
    cfg->auth.present = true;
    cfg->auth.host = f[0];
    cfg->auth.port = (int)port;
    cfg->auth.source = f[2];
    cfg->auth.user = f[3];
    cfg->auth.password = f[4];
    return 0;
}

int SimCloudOption(SimCloudConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    // 1 means the option is not one of these, so the caller can try other parsers; 0 is success
    // and -1 an error already printed.
    if (name != "--cloud" && name != "--cloud-codes" && name != "--cloud-auth" && name != "--cloud-fault" &&
        name != "--cloud-inner")
        return 1;
    if (value == nullptr) {
        fprintf(stderr, "devsim: %s needs a value\n", name.c_str());
        return -1;
    }
    *used_value = true;
    std::string v = value;
    bool ok = true;
    if (name == "--cloud") {
        std::vector<long> n;
        ok = Integers(v, &n) && n.size() == 1 && n[0] >= 0 && n[0] <= 65535;
        if (ok)
            cfg->port = (int)n[0];
    } else if (name == "--cloud-codes") {
        std::vector<long> n;
        // Three codes leave the GGA and termination codes as they were; four are refused.
        ok = Integers(v, &n) && (n.size() == 3 || n.size() == 5);
        if (ok) {
            cfg->in_service_code = (int)n[0];
            cfg->capability_code = (int)n[1];
            cfg->account_state = (int)n[2];
            if (n.size() == 5) {
                cfg->gga_code = (int)n[3];
                cfg->termination_code = (int)n[4];
            }
        }
    } else if (name == "--cloud-auth") {
        ok = ParseAuth(cfg, v) == 0;
    } else if (name == "--cloud-fault") {
        size_t colon = v.find(':');
        int fault = SimCloudFaultByName(v.substr(0, colon));
        // -1 comes both from a missing path, which means every path, and from an unknown one. The
        // colon tells them apart on the next line: "slow" and "slow:gga" pass, "slow:xyz" fails.
        int path = colon == std::string::npos ? -1 : SimCloudPathByName(v.substr(colon + 1));
        ok = fault >= 0 && (colon == std::string::npos || path >= 0);
        if (ok) {
            cfg->fault = fault;
            cfg->fault_path = path;
        }
    } else {
        ok = v == "escaped" || v == "plain";
        cfg->escaped_inner = v != "plain";
    }
    if (!ok)
        fprintf(stderr, "devsim: bad %s %s\n", name.c_str(), value);
    return ok ? 0 : -1;
}
