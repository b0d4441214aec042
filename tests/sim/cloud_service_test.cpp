// The cloud service stand-in against curl and Python as its client and
// reader, raw sockets for what a client sees of each fault, and devsim's
// "--cloud".
#include <cjson/cJSON.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simlib/cloud_service.h"
#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// Sent as the "appid" header; a capability request without it is still answered with 200, but with
// errorcode 120 and no data.
const char kAppid[] = "5093827164023";
// The last segment is the serial number. A target of this kind that ends at the slash matches no
// path and gets a 404.
const char kCapTarget[] = "/DiffServer/kestgeo.core.reload.dsk/dsk/SN";
const char kCapJson[] = "{\"deviceId\":\"SN\",\"deviceType\":\"HW\"}";

// Prints what an answer says, read the way the service's client reads it:
// "errorcode" and, for the capability answer, the form of its inner text,
// the capability and the credentials, joined by '|'.
const char kReader[] = R"(import sys, json, base64
a = json.load(sys.stdin)
d = json.loads(base64.b64decode(a["data"], validate=True))
out = [str(d["errorcode"])]
if "data" in d:
    v = d["data"]
    escaped = v.startswith('{\\"capabilities\\"')
    inner = json.loads(v.replace('\\', '') if escaped else v)
    c = inner["capabilities"][0]
    out += ["escaped" if escaped else "plain", str(c["expireTime"]), c["capName"], str(c["state"])]
    au = inner.get("auth")
    out += [au["host"], str(au["port"]), au["source"], au["user"], au["password"]] if au else ["no auth"]
print("|".join(out))
)";

// What came back on a raw connection.
struct Seen {
    // The raw bytes as received, with status line and headers; BodyOf and StatusLine take them
    // apart.
    std::string got;
    // False means that the wait ran out with the connection still open, which is what a held
    // request looks like.
    bool closed = false;
    uint64_t ms = 0; // until the close or the end of the wait
};

std::string BodyOf(const std::string &answer)
{
    // The first empty line ends the headers, and its four bytes are skipped. An answer cut off
    // before it gives an empty body.
    size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : answer.substr(head + 4);
}

std::string StatusLine(const std::string &answer)
{
    // Without a line end, find gives npos and substr returns the whole text, so an empty answer
    // gives "", which the row for a held request expects.
    return answer.substr(0, answer.find("\r\n"));
}

// The answer's "data" string decoded strictly; "" when there is none.
std::string DecodedData(const std::string &body)
{
    // cJSON takes null in each of these calls, so a body that is no JSON falls through to "". The
    // member d belongs to o, which is therefore deleted last.
    cJSON *o = cJSON_Parse(body.c_str());
    const cJSON *d = cJSON_GetObjectItemCaseSensitive(o, "data");
    std::string text;
    if (!cJSON_IsString(d) || SimBase64Decode(d->valuestring, &text) != 0)
        text.clear();
    cJSON_Delete(o);
    return text;
}

// The member of a JSON text as it is printed ("" when missing).
std::string Member(const std::string &json, const char *name)
{
    // Printing keeps the JSON type visible: the number 0 comes out as 0 and the string "0" with
    // its quotes. The fault tests depend on this to tell a wrong member type from a right one. The
    // printed text is a separate allocation and is freed apart from the tree.
    cJSON *o = cJSON_Parse(json.c_str());
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, name);
    char *t = m != nullptr ? cJSON_PrintUnformatted(m) : nullptr;
    std::string s = t != nullptr ? t : "";
    cJSON_free(t);
    cJSON_Delete(o);
    return s;
}

// A string member's value ("" when missing or no string).
std::string StringMember(const std::string &json, const char *name)
{
    // Unlike Member, this removes the quotes and one level of JSON escaping, so the inner
    // capability text can be searched as the client would get it.
    cJSON *o = cJSON_Parse(json.c_str());
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, name);
    std::string s = cJSON_IsString(m) ? m->valuestring : "";
    cJSON_Delete(o);
    return s;
}

// Each header in headers must end with its own CRLF, as Content-Length follows directly. The
// length is taken from the body, so malformed bodies are still framed correctly and reach the
// service whole.
std::string Post(const std::string &target, const std::string &body, const std::string &headers)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kGoodHeaders = std::string("appid: ") + kAppid + "\r\nversion: 4.0.2.0\r\n";

// Holds one service, the client connections opened to it and the Python reader script. Start
// launches the service inside the test process and sets port_, which Url and Exchange use; the
// devsim test sets port_ itself and leaves cloud_ null.
class CloudServiceTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        reader_ = root_ + "/reader.py";
        ASSERT_EQ(SimWriteFile(reader_, kReader), 0);
    }
    void TearDown() override
    {
        // The service stops before the client ends are closed, so a connection still held by a
        // fault stays open on the client side until then. cloud_ is null here when a test skipped
        // before Start or used devsim.
        SimCloudStop(cloud_);
        cloud_ = nullptr;
        for (int fd : fds_)
            close(fd);
        TestRoot::TearDown();
    }
    void Start(const SimCloudConfig &cfg)
    {
        cloud_ = SimCloudStart(cfg);
        // A failure returns from Start only; the test itself goes on with port_ still 0.
        ASSERT_NE(cloud_, nullptr);
        port_ = SimCloudPort(cloud_);
    }
    std::string Url(const std::string &target) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    // The client's request made by curl, its body "data=" and the shell's
    // Base64 of the file's JSON; what the reader makes of the answer.
    std::string CurlRead(const std::string &target, const std::string &json, const std::string &curl_args = "")
    {
        // The JSON goes through a file so that its quotes need no shell escaping. base64 -w0 keeps
        // the text on one line, since the service rejects a line end in it. The result ends with
        // the newline of Python's print, which callers add to their expected text. The file stays
        // behind and is used again by the redirect test.
        std::string file = root_ + "/body.json";
        EXPECT_EQ(SimWriteFile(file, json), 0);
        return ShellOutput("curl -s -X POST -H 'appid: " + std::string(kAppid) + "' -H 'version: 4.0.2.0' " +
                           curl_args + " --data-binary \"data=$(base64 -w0 < " + file + ")\" " + Url(target) +
                           " | python3 " + reader_ + " 2>&1");
    }
    // Sends request on a new connection and takes what comes for up to ms
    // or until the service closes; the connection stays open to the end of
    // the test.
    Seen Exchange(const std::string &request, int ms)
    {
        Seen s;
        int fd = SimConnectLoopback(port_, 1);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return s;
        // Stored before anything is sent, so TearDown closes it whichever way the exchange ends,
        // and a held connection stays open while later ones are served.
        fds_.push_back(fd);
        EXPECT_EQ(SimWriteAll(fd, request.data(), request.size()), 0);
        // The deadline is fixed once, and each poll gets only what is left of it, so data that
        // trickles in cannot stretch the wait.
        uint64_t start = SimNowMs(), end = start + (uint64_t)ms;
        for (uint64_t now = start; now < end; now = SimNowMs()) {
            struct pollfd p = {fd, POLLIN, 0};
            // A timeout ends the loop through its condition, while an interrupted poll simply
            // tries again with the remaining time.
            if (poll(&p, 1, (int)(end - now)) <= 0)
                continue;
            char buf[65536];
            // Does not block even if poll reported readiness and nothing is there, so the deadline
            // holds. An error leaves n negative and the loop goes on until the deadline.
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0) {
                s.closed = true;
                break;
            }
            if (n > 0)
                s.got.append(buf, (size_t)n);
        }
        s.ms = SimNowMs() - start;
        return s;
    }
    SimCloud *cloud_ = nullptr;
    int port_ = 0;
    std::vector<int> fds_;
    std::string reader_;
};

// curl's requests are recorded byte for byte (Base64 with '+' and '/', and
// a client that waits for "100 Continue"), each answer carries its path's
// scripted code, and the record file shows every request but no password.
TEST_F(CloudServiceTest, CurlRequestsRecordedAndAnswered)
{
    if (!HaveTool("curl") || !HaveTool("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    // The four paths get different codes (1, 0, 7, 9), so an answer built for the wrong path shows
    // up in the reader's output.
    SimCloudConfig cfg;
    cfg.in_service_code = 1;
    cfg.capability_code = 0;
    cfg.gga_code = 7;
    cfg.termination_code = 9;
    cfg.auth.password = "Pw-7f3a9c";
    cfg.record_dir = root_;
    Start(cfg);
    // The order of the rows matters: the records are compared by index, and the checks after the
    // loop pick out row 1 (capability) and row 3 (termination).
    struct {
        int path;
        const char *target;
        const char *json;
        const char *curl_args;
        const char *read; // the reader's view of the answer
    } cases[] = {
        {SIM_CLOUD_IN_SERVICE, "/DiffServer/in.service/dsk/SN123", "{\"lat\":22.51234567,\"lon\":113.91234567,\"hgt\":50.1234}",
         "", "1"},
        {SIM_CLOUD_CAPABILITY, kCapTarget, kCapJson, "",
         "0|escaped|1798761600|RTK|0|127.0.0.1|2101|MOUNT|USER|Pw-7f3a9c"},
        {SIM_CLOUD_GGA, "/DiffServer/kestgeo.core.upload/gga/SN123",
         "{\"gga\":\"$GPGGA,021230.00,2230.12345678,N,11354.12345678,E,4,12,0.9,50.1234,M,-3.2,M,1.0,0000*6F\"}",
         "-H 'Expect: 100-continue'", "7"},
        {SIM_CLOUD_TERMINATION, "/DiffServer/kestgeo.core.notice/termination",
         "{\"user\":\"ab>?>?x?\",\"host\":\"127.0.0.1\"}", "", "9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CurlRead(c.target, c.json, c.curl_args), std::string(c.read) + "\n") << c.target;

    std::vector<SimCloudRequest> rec = SimCloudRequests(cloud_);
    ASSERT_EQ(rec.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < rec.size(); i++) {
        const SimCloudRequest &r = rec[i];
        // The expected text comes from the base64 tool, not from the service's own encoder, so the
        // two check each other. printf '%s' adds no newline, which would change the encoding.
        std::string b64 = ShellOutput("printf '%s' '" + std::string(cases[i].json) + "' | base64 -w0");
        EXPECT_EQ(r.path, cases[i].path) << i;
        EXPECT_EQ(r.method, "POST") << i;
        EXPECT_EQ(r.target, cases[i].target) << i;
        EXPECT_EQ(r.appid, kAppid) << i;
        EXPECT_EQ(r.version, "4.0.2.0") << i;
        EXPECT_TRUE(r.headers_ok) << i;
        EXPECT_EQ(r.body, "data=" + b64) << i;
        EXPECT_TRUE(r.body_ok) << i;
        EXPECT_EQ(r.json, cases[i].json) << i;
        EXPECT_EQ(r.status, 200) << i;
        if (i > 0) {
            EXPECT_GE(r.ms, rec[i - 1].ms) << i;
        }
    }
    // Proves that the row really exercises both special characters: in its user name "ab>" encodes
    // to "YWI+" and "?>?" to "Pz4/".
    EXPECT_NE(rec[3].body.find('+'), std::string::npos);
    EXPECT_NE(rec[3].body.find('/'), std::string::npos);
    std::vector<std::string> lines = SimReadLines(root_ + "/cloud.log");
    ASSERT_EQ(lines.size(), rec.size());
    EXPECT_NE(lines[1].find(" capability POST /DiffServer/kestgeo.core.reload.dsk/dsk/SN status 200 errorcode 0 "
                            "headers ok body ok {\"deviceId\":\"SN\",\"deviceType\":\"HW\"}"),
              std::string::npos)
        << lines[1];
    // The password did go out in the capability answer, as the reader's text showed, so its
    // absence from the file means that the record leaves it out.
    EXPECT_EQ(ReadWholeFile(root_ + "/cloud.log").find("Pw-7f3a9c"), std::string::npos);
}

// The capability answer as the client reads it: the inner text with its
// quotes escaped once more or plain, the account state, the credentials or
// none, and the code (credentials handed out even with a failing code).
TEST_F(CloudServiceTest, CapabilityAnswerForms)
{
    if (!HaveTool("curl") || !HaveTool("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    Start(SimCloudConfig());
    // The last row pairs a failing code with credentials; the third has no credentials although
    // the loop still fills in host, user and password, so the present flag alone decides.
    struct {
        bool escaped;
        int code, state;
        bool auth;
        const char *read;
    } cases[] = {
        {true, 0, 0, true, "0|escaped|1798761600|NRTK|0|caster.example.com|12101|MP:1|rover|p@ss:w0rd"},
        {false, 0, 3, true, "0|plain|1798761600|NRTK|3|caster.example.com|12101|MP:1|rover|p@ss:w0rd"},
        {false, 0, 9, false, "0|plain|1798761600|NRTK|9|no auth"},
        {true, 130, 1, true, "130|escaped|1798761600|NRTK|1|caster.example.com|12101|MP:1|rover|p@ss:w0rd"},
    };
    for (const auto &c : cases) {
        // Built anew for each row so that nothing carries over, then applied with SimCloudSet to
        // the running service, which keeps its port.
        SimCloudConfig cfg;
        // In the escaped form the reader still finds backslashes before the quotes after decoding
        // the outer JSON, and strips them before it parses the inner text.
        cfg.escaped_inner = c.escaped;
        cfg.capability_code = c.code;
        cfg.account_state = c.state;
        cfg.cap_name = "NRTK";
        cfg.auth.present = c.auth;
        cfg.auth.host = "caster.example.com";
        cfg.auth.port = 12101;
        cfg.auth.source = "MP:1";
        cfg.auth.user = "rover";
        cfg.auth.password = "p@ss:w0rd";
        SimCloudSet(cloud_, cfg);
        EXPECT_EQ(CurlRead(kCapTarget, kCapJson), std::string(c.read) + "\n");
    }
}

// Requests the service does not take are recorded as they came, with what
// was wrong with them.
TEST_F(CloudServiceTest, BadRequestsRecordedAsSuch)
{
    Start(SimCloudConfig());
    // Chosen so that its Base64 holds '+', '/' and padding. It is 38 bytes long, two more than a
    // multiple of three, which gives 52 characters ending in a single '='.
    const std::string slashy = "{\"user\":\"ab>?>?x?\",\"host\":\"127.0.0.1\"}";
    std::string b64 = SimBase64Encode(slashy), urlsafe = b64, escaped;
    // Swaps the two characters that differ in the URL-safe alphabet and leaves the rest, padding
    // included, as it is.
    for (char &ch : urlsafe)
        ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    // Percent-encodes as a form would; a form decoder would recover the Base64, but the service
    // reads the body literally and answers 400.
    for (char ch : b64)
        escaped += ch == '+' ? std::string("%2B") : ch == '/' ? std::string("%2F") : std::string(1, ch);
    const std::string term = "/DiffServer/kestgeo.core.notice/termination";
    const std::string good = "data=" + SimBase64Encode(kCapJson);
    // path is -1 where the target matches none of the service's paths, and errorcode is 0 where
    // the answer is not a 200 and has no code to check. The json column is what was decoded, even
    // if it is rejected: "user=x" is recorded although it is no JSON. Header, body and path are
    // judged separately, so the 404 row still has both flags true.
    struct {
        const char *what;
        std::string request;
        const char *status;
        int path;
        bool headers_ok, body_ok;
        std::string json;
        int errorcode; // of a 200 answer
    } cases[] = {
        {"no appid", Post(kCapTarget, good, "version: 4.0.2.0\r\n"), "HTTP/1.1 200 OK", SIM_CLOUD_CAPABILITY, false,
         true, kCapJson, 120},
        {"other version", Post(kCapTarget, good, std::string("appid: ") + kAppid + "\r\nversion: 4.0.1.0\r\n"),
         "HTTP/1.1 200 OK", SIM_CLOUD_CAPABILITY, false, true, kCapJson, 120},
        {"URL-safe alphabet", Post(term, "data=" + urlsafe, kGoodHeaders), "HTTP/1.1 400 Bad Request",
         SIM_CLOUD_TERMINATION, true, false, "", 0},
        {"form-encoded", Post(term, "data=" + escaped, kGoodHeaders), "HTTP/1.1 400 Bad Request",
         SIM_CLOUD_TERMINATION, true, false, "", 0},
        {"line end after the Base64", Post(term, "data=" + b64 + "\n", kGoodHeaders), "HTTP/1.1 400 Bad Request",
         SIM_CLOUD_TERMINATION, true, false, "", 0},
        {"no padding", Post(term, "data=" + b64.substr(0, b64.find('=')), kGoodHeaders), "HTTP/1.1 400 Bad Request",
         SIM_CLOUD_TERMINATION, true, false, "", 0},
        {"not JSON", Post(term, "data=" + SimBase64Encode("user=x"), kGoodHeaders), "HTTP/1.1 400 Bad Request",
         SIM_CLOUD_TERMINATION, true, false, "user=x", 0},
        {"no \"data=\"", Post(term, b64, kGoodHeaders), "HTTP/1.1 400 Bad Request", SIM_CLOUD_TERMINATION, true,
         false, "", 0},
        {"GET", "GET " + std::string(kCapTarget) + " HTTP/1.1\r\n" + kGoodHeaders + "\r\n",
         "HTTP/1.1 405 Method Not Allowed", SIM_CLOUD_CAPABILITY, true, false, "", 0},
        {"no serial number", Post("/DiffServer/in.service/dsk/", good, kGoodHeaders), "HTTP/1.1 404 Not Found", -1,
         true, true, kCapJson, 0},
        {"no length", "POST " + term + " HTTP/1.1\r\n" + kGoodHeaders + "\r\n" + good, "HTTP/1.1 411 Length Required",
         SIM_CLOUD_TERMINATION, true, false, "", 0},
    };
    // Without these three characters the altered bodies would equal the good one, and their rows
    // would test nothing.
    ASSERT_NE(b64.find('+'), std::string::npos);
    ASSERT_NE(b64.find('/'), std::string::npos);
    ASSERT_NE(b64.find('='), std::string::npos);
    for (const auto &c : cases) {
        Seen s = Exchange(c.request, 2000);
        EXPECT_TRUE(s.closed) << c.what;
        EXPECT_EQ(StatusLine(s.got), c.status) << c.what;
        // Wrong headers do not change the HTTP status; the refusal is in the errorcode of the
        // decoded data, and the inner "data" must be missing altogether.
        if (c.errorcode != 0) {
            std::string answer = DecodedData(BodyOf(s.got));
            EXPECT_EQ(Member(answer, "errorcode"), std::to_string(c.errorcode)) << c.what;
            EXPECT_EQ(Member(answer, "data"), "") << c.what << ": no credentials without the application id";
        }
    }
    std::vector<SimCloudRequest> rec = SimCloudRequests(cloud_);
    ASSERT_EQ(rec.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < rec.size(); i++) {
        const auto &c = cases[i];
        EXPECT_EQ(rec[i].path, c.path) << c.what;
        EXPECT_EQ(rec[i].headers_ok, c.headers_ok) << c.what;
        EXPECT_EQ(rec[i].body_ok, c.body_ok) << c.what;
        EXPECT_EQ(rec[i].json, c.json) << c.what;
        // Skips the nine characters of "HTTP/1.1 ", and atoi stops at the following space:
        // "HTTP/1.1 404 Not Found" gives 404.
        EXPECT_EQ(rec[i].status, atoi(c.status + 9)) << c.what;
    }
    // These indexes follow the order of the table: 0 has no appid, 1 the other version, 2 the
    // URL-safe text and 8 the GET. A row inserted before them shifts them.
    EXPECT_EQ(rec[1].version, "4.0.1.0");
    EXPECT_EQ(rec[0].appid, "");
    EXPECT_EQ(rec[8].method, "GET");
    EXPECT_EQ(rec[2].body, "data=" + urlsafe);
}

// Each fault as a client sees it on the wire; a held connection does not
// keep the others from being served.
TEST_F(CloudServiceTest, FaultsOnTheWire)
{
    // The starting point of each row. The capability and GGA codes differ, and the delay of 600 ms
    // is checked against 550 to leave room for clock rounding.
    SimCloudConfig base;
    base.capability_code = 0;
    base.gga_code = 4;
    base.slow_ms = 600;
    Start(base);
    const std::string cap = Post(kCapTarget, "data=" + SimBase64Encode(kCapJson), kGoodHeaders);
    const std::string moved = "127.0.0.1:" + std::to_string(port_) + "/moved" + kCapTarget;
    // A fault_path of -1 applies the fault to the capability request sent here, while naming
    // another path leaves it alone, as the last row shows. bad_member matters only in the rows
    // with the bad members fault. body_ok is a plain function pointer, so its lambdas cannot
    // capture anything; null skips the body check. The huge body is 4u << 20, or 4194304 bytes,
    // the same number as in its Content-Length.
    struct {
        const char *what;
        int fault, fault_path, bad_member;
        const char *status; // "" for no answer
        bool (*body_ok)(const std::string &body);
        std::string header; // a header line the answer holds
    } cases[] = {
        {"hold", SIM_CLOUD_FAULT_HOLD, SIM_CLOUD_CAPABILITY, 0, "", nullptr, ""},
        {"slow", SIM_CLOUD_FAULT_SLOW, -1, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) { return Member(DecodedData(b), "errorcode") == "0"; }, ""},
        {"HTTP 500", SIM_CLOUD_FAULT_HTTP500, -1, 0, "HTTP/1.1 500 Internal Server Error", nullptr, ""},
        {"not JSON", SIM_CLOUD_FAULT_NOT_JSON, -1, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) {
             cJSON *o = cJSON_Parse(b.c_str());
             cJSON_Delete(o);
             return o == nullptr;
         },
         "Content-Type: text/html"},
        {"bad Base64", SIM_CLOUD_FAULT_BAD_BASE64, -1, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) { return !Member(b, "data").empty() && DecodedData(b).empty(); }, ""},
        {"long data", SIM_CLOUD_FAULT_LONG_DATA, -1, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) {
             std::string d = DecodedData(b);
             // Member keeps the two quotes, so 2002 stands for a Base64 text of 2000 characters.
             // The text must still decode to a complete answer with its credentials, not to
             // padding alone.
             return Member(b, "data").size() == 2002 && Member(d, "errorcode") == "0" &&
                    Member(d, "data").find("auth") != std::string::npos;
         },
         ""},
        {"errorcode a string", SIM_CLOUD_FAULT_BAD_MEMBERS, -1, SIM_CLOUD_BAD_ERRORCODE, "HTTP/1.1 200 OK",
         [](const std::string &b) { return Member(DecodedData(b), "errorcode") == "\"0\""; }, ""},
        {"data a number", SIM_CLOUD_FAULT_BAD_MEMBERS, -1, SIM_CLOUD_BAD_DATA, "HTTP/1.1 200 OK",
         [](const std::string &b) { return Member(b, "data") == "1"; }, ""},
        {"inner data a number", SIM_CLOUD_FAULT_BAD_MEMBERS, -1, SIM_CLOUD_BAD_INNER_DATA, "HTTP/1.1 200 OK",
         [](const std::string &b) { return Member(DecodedData(b), "data") == "1"; }, ""},
        {"port a string", SIM_CLOUD_FAULT_BAD_MEMBERS, -1, SIM_CLOUD_BAD_PORT, "HTTP/1.1 200 OK",
         [](const std::string &b) {
             // The inner text is in its escaped form here, so a backslash stands before each
             // quote. The quotes around 2101 are what make the port a string.
             return StringMember(DecodedData(b), "data").find("\\\"port\\\":\\\"2101\\\"") != std::string::npos;
         },
         ""},
        {"redirect here", SIM_CLOUD_FAULT_REDIRECT_SAME, -1, 0, "HTTP/1.1 302 Found", nullptr,
         "Location: http://" + moved},
        {"redirect to FTP", SIM_CLOUD_FAULT_REDIRECT_OTHER, -1, 0, "HTTP/1.1 302 Found", nullptr,
         "Location: ftp://" + moved},
        {"huge", SIM_CLOUD_FAULT_HUGE, -1, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) { return b.size() == (4u << 20) && Member(DecodedData(b), "errorcode") == "0"; },
         "Content-Length: 4194304"},
        {"fault on another path", SIM_CLOUD_FAULT_HTTP500, SIM_CLOUD_GGA, 0, "HTTP/1.1 200 OK",
         [](const std::string &b) { return Member(DecodedData(b), "errorcode") == "0"; }, ""},
    };
    for (const auto &c : cases) {
        SimCloudConfig cfg = base;
        cfg.fault = c.fault;
        cfg.fault_path = c.fault_path;
        cfg.bad_member = c.bad_member;
        SimCloudSet(cloud_, cfg);
        // Up to the close: 4 MiB through a sanitized server on a busy machine.
        Seen s = Exchange(cap, c.fault == SIM_CLOUD_FAULT_HOLD ? 1000 : 60000);
        EXPECT_EQ(StatusLine(s.got), c.status) << c.what;
        // The held row is the one with an empty status, and so the one whose connection must still
        // be open when the wait ends.
        EXPECT_EQ(s.closed, *c.status != '\0') << c.what;
        if (c.body_ok != nullptr) {
            EXPECT_TRUE(c.body_ok(BodyOf(s.got))) << c.what << ": " << s.got.substr(0, 400);
        }
        if (!c.header.empty()) {
            // Anchored by line ends on both sides, so a header with a longer value or a prefix
            // does not match.
            EXPECT_NE(s.got.find("\r\n" + c.header + "\r\n"), std::string::npos) << c.what << ": " << s.got.substr(0, 400);
        }
        if (c.fault == SIM_CLOUD_FAULT_SLOW) {
            EXPECT_GE(s.ms, 550u) << c.what;
        }
    }
    // A fault of one path leaves the others: the GGA upload with the 500 on it.
    Seen s = Exchange(Post("/DiffServer/kestgeo.core.upload/gga/SN", "data=" + SimBase64Encode("{\"gga\":\"x\"}"),
                           kGoodHeaders),
                      2000);
    // Relies on the configuration of the table's last row, which is still in force: there the
    // capability request passed, and here the same fault hits the GGA path.
    EXPECT_EQ(StatusLine(s.got), "HTTP/1.1 500 Internal Server Error");
    std::vector<SimCloudRequest> rec = SimCloudRequests(cloud_);
    ASSERT_EQ(rec.size(), sizeof(cases) / sizeof(cases[0]) + 1);
    // Status 0 marks a request that was read and recorded but never answered. Its body was still
    // checked, as the body_ok test below shows.
    EXPECT_EQ(rec[0].status, 0) << "held";
    EXPECT_EQ(rec[1].status, 200);
    EXPECT_TRUE(rec[0].body_ok);
}

// A client that keeps its POST over the redirect is answered at the moved
// target; one that turns it into a GET (curl's default on 302) is not.
TEST_F(CloudServiceTest, RedirectFollowedByCurl)
{
    if (!HaveTool("curl") || !HaveTool("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    SimCloudConfig cfg;
    cfg.fault = SIM_CLOUD_FAULT_REDIRECT_SAME;
    cfg.auth.password = "x";
    Start(cfg);
    // --post302 makes curl repeat the POST with its body at the new location, so the reader gets a
    // normal capability answer.
    EXPECT_EQ(CurlRead(kCapTarget, kCapJson, "-L --post302"), "0|escaped|1798761600|RTK|0|127.0.0.1|2101|MOUNT|USER|x\n");
    std::vector<SimCloudRequest> rec = SimCloudRequests(cloud_);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].status, 302);
    EXPECT_EQ(rec[1].target, std::string("/moved") + kCapTarget);
    // The "/moved" prefix does not change how the target is classified, and the moved request is
    // not redirected again, so curl does not loop.
    EXPECT_EQ(rec[1].path, SIM_CLOUD_CAPABILITY);
    EXPECT_EQ(rec[1].json, kCapJson);
    EXPECT_EQ(rec[1].status, 200);

    std::string file = root_ + "/body.json";
    int status = 0;
    // Uses the body.json that CurlRead left behind. Without --post302, curl switches to GET after
    // the 302, and the service refuses that with 405.
    ShellOutput("curl -s -o /dev/null -L --data-binary \"data=$(base64 -w0 < " + file + ")\" " + Url(kCapTarget),
                &status);
    rec = SimCloudRequests(cloud_);
    // The list keeps the first two requests, so this run adds entries 2 and 3, and the GET is the
    // last of them.
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[3].method, "GET");
    EXPECT_EQ(rec[3].status, 405);
}

// devsim runs the service with "--cloud", lists it in the ports file and
// keeps its record under host/sim; the by-hand curl request is answered.
TEST_F(CloudServiceTest, DevsimRunsTheService)
{
    if (!HaveTool("curl") || !HaveTool("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    // The service runs in the devsim process this time, so its requests can be checked only
    // through the log file and not with SimCloudRequests.
    SimReceiver devsim;
    std::vector<SimPortEntry> ports;
    ASSERT_EQ(StartDevsimRun(&devsim, root_,
                             {"--cloud", "0", "--cloud-codes", "0,0,3", "--cloud-auth", "127.0.0.1:2101:GMSD7:u:Secret-42",
                              "--cloud-inner", "plain"},
                             &ports),
              0)
        << ReadWholeFile(root_ + "/devsim.out");
    const SimPortEntry *e = SimFindPort(ports, "cloud");
    ASSERT_NE(e, nullptr);
    // The command line asks for port 0, so the actual port is taken from the ports file; storing
    // it in port_ makes Url work without Start.
    port_ = e->tcp_port;
    EXPECT_NE(ReadWholeFile(SimPortsPath(root_)).find("\ncloud - - " + std::to_string(port_) + "\n"),
              std::string::npos);
    // The shell's printf fills SN and HW into the two %s, which gives the same JSON as kCapJson.
    std::string got = ShellOutput("curl -s -X POST -H 'appid: 5093827164023' -H 'version: 4.0.2.0' --data-binary "
                                  "\"data=$(printf '{\"deviceId\":\"%s\",\"deviceType\":\"%s\"}' SN HW | base64 -w0)\" " +
                                  Url(kCapTarget) + " | python3 " + reader_);
    // The 3 after the capability name is the third number of "--cloud-codes", the account state,
    // and the fields after it are those of "--cloud-auth".
    EXPECT_EQ(got, "0|plain|1798761600|RTK|3|127.0.0.1|2101|GMSD7|u|Secret-42\n");
    // Stopped before the log is read, so nothing is being added to the file while it is checked.
    devsim.Stop();
    std::string log = ReadWholeFile(root_ + "/host/sim/cloud.log");
    EXPECT_NE(log.find(" capability POST /DiffServer/kestgeo.core.reload.dsk/dsk/SN status 200 errorcode 0 headers ok "
                       "body ok {\"deviceId\":\"SN\",\"deviceType\":\"HW\"}\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Secret-42"), std::string::npos);
}

} // namespace
