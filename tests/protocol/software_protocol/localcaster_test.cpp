// The local caster's answer on real sockets (a socket pair, and a small
// server on 127.0.0.1 for curl and RTKLIB's NTRIP client), and the hotspot
// switches against the settings store, the file and the board's data port.
#include "protocol/software_protocol/localcaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/config/configfile.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "tools/base64/base64.h"

namespace {

const char kSerial[] = "SIM000001";
const char kUser[] = "hotspot";
const char kPass[] = "r7Kq2vXe";
// Holds the same user and password as kUser and kPass. Several cases below also spell them out, so
// a change has to reach all of them.
const char kAccount[] = "{\"LocalCaster\": {\"UserName\": \"hotspot\", \"Password\": \"r7Kq2vXe\"}}";

std::string B64(const std::string &s)
{
    char *t = EncodeBase64((const unsigned char *)s.data(), (int)s.size());
    std::string out = t != nullptr ? t : "";
    free(t);
    return out;
}

// auth_line brings its own CR LF, or is empty. The last CR LF is the blank line that ends the
// request.
std::string StreamRequest(const std::string &path, const std::string &auth_line)
{
    return "GET " + path + " HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n" + auth_line + "\r\n";
}

std::string Basic(const std::string &token)
{
    return "Authorization: Basic " + token + "\r\n";
}

// A client in a slot of the link's table, as the worker puts it there.
void UseSlot(TcpManagementInfo *link, int slot, int fd)
{
    link->clients[slot].sockfd = fd;
    link->clients[slot].active = 1;
}

// The 16 bytes of hotspot:r7Kq2vXe make 24 characters: five full groups, then one byte over, which
// gives the ending ZQ==.
const std::string kGoodToken = B64(std::string(kUser) + ":" + kPass);

// Each test starts with the account in the factory file and the serial number in shared memory;
// the answers depend on both. Requests go straight into NtripDecode through Ask, or over TCP
// through CasterServer.
class CasterTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
        WriteFile(FACTORY_FILE_PATH, kAccount);
        ASSERT_EQ(InitSharedMemory(), 0);
        SetSerial(kSerial);
    }
    static void SetSerial(const char *sn)
    {
        // The field has 15 bytes and no room for a terminator: a serial number of 15 characters
        // fills it, a shorter one is padded with NULs.
        char field[15] = {0};
        memcpy(field, sn, strnlen(sn, sizeof(field)));
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, field), 0);
    }
    // One request on a fresh socket pair: the result and what the client got.
    int Ask(const std::string &req, std::string *got)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        TcpManagementInfo link{};
        // Slot 3 rather than 0, so that an answer sent to a fixed first slot would be noticed.
        UseSlot(&link, 3, sv[0]);
        int rc = NtripDecode(req.data(), (int)req.size(), &link, 3);
        // Bytes already sent stay readable at the other end after this close, and the client then
        // sees end of file instead of silence.
        close(sv[0]);
        *got = SimReadFor(sv[1], 50);
        close(sv[1]);
        return rc;
    }
};

TEST_F(CasterTest, RootPathGetsTheSourceTableThenClose)
{
    std::string got;
    // The result says whether the client is kept for the stream, not whether it was answered: the
    // table goes out and the result is still -1.
    EXPECT_EQ(Ask("GET / HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", &got), -1);
    const std::string record =
        "STR;SIM000001;SIM000001;RTCM 3.2;1(1),3(10),18(1),19(1);2;GNSS;VXM;CHN;0.00;0.00;1;1;VXM;none;B;N;9600;\r\n";
    EXPECT_EQ(got, "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 105\r\n\r\n" + record +
                       "ENDSOURCETABLE\r\n\r\n");
    // Content-Length counts the record with its CR LF: 2 x 9 + 87.
    EXPECT_EQ(record.size(), 105u);

    // Longest serial number: the field is full, no NUL in it.
    SetSerial("ABCDEFGHIJKLMNO");
    EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n", &got), -1);
    EXPECT_NE(got.find("Content-Length: 117\r\n\r\nSTR;ABCDEFGHIJKLMNO;ABCDEFGHIJKLMNO;RTCM 3.2;"), std::string::npos)
        << got;
}

TEST_F(CasterTest, OnlyTheMountpointWithTheAccountGetsTheStream)
{
    // The refused requests stay close to the accepted ones, so that a prefix match, a case-blind
    // comparison or a loose header parse would show. The NUL case gives its length of 17
    // explicitly, since the string would otherwise end at 16; a comparison of C strings would let
    // it through.
    struct Case {
        const char *name;
        std::string req;
        int rc;
    } cases[] = {
        {"account", StreamRequest("/SIM000001", Basic(kGoodToken)), 0},
        {"header names and scheme in any case",
         StreamRequest("/SIM000001", "AUTHORIZATION:  basic " + kGoodToken + " \r\n"), 0},
        {"bare LF lines", "GET /SIM000001 HTTP/1.0\nAuthorization: Basic " + kGoodToken + "\n\n", 0},
        {"no credentials", StreamRequest("/SIM000001", ""), -1},
        {"other password", StreamRequest("/SIM000001", Basic(B64("hotspot:r7Kq2vXf"))), -1},
        {"other user", StreamRequest("/SIM000001", Basic(B64("hotspoT:r7Kq2vXe"))), -1},
        {"password cut short", StreamRequest("/SIM000001", Basic(B64("hotspot:r7Kq2vX"))), -1},
        {"password and more", StreamRequest("/SIM000001", Basic(B64("hotspot:r7Kq2vXe1"))), -1},
        {"NUL after the password", StreamRequest("/SIM000001", Basic(B64(std::string("hotspot:r7Kq2vXe\0", 17)))), -1},
        {"user alone", StreamRequest("/SIM000001", Basic(B64("hotspot"))), -1},
        {"other scheme", StreamRequest("/SIM000001", "Authorization: Digest " + kGoodToken + "\r\n"), -1},
        {"scheme without token", StreamRequest("/SIM000001", "Authorization: Basic\r\n"), -1},
        {"two authorizations", StreamRequest("/SIM000001", Basic(kGoodToken) + Basic(kGoodToken)), -1},
        {"other mountpoint", StreamRequest("/OTHER", Basic(kGoodToken)), -1},
        {"serial number and more", "GET /SIM000001X HTTP/1.0\r\n" + Basic(kGoodToken) + "\r\n", -1},
        {"serial number as a folder", StreamRequest("/SIM000001/x", Basic(kGoodToken)), -1},
        {"serial number cut short", StreamRequest("/SIM00000", Basic(kGoodToken)), -1},
        {"lower-case serial number", StreamRequest("/sim000001", Basic(kGoodToken)), -1},
        {"no path end", "GET /SIM000001", -1},
        {"other method", "POST /SIM000001 HTTP/1.0\r\n" + Basic(kGoodToken) + "\r\n", -1},
        {"credentials in the request line", "GET /SIM000001 " + Basic(kGoodToken) + "\r\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        EXPECT_EQ(Ask(c.req, &got), c.rc);
        // A refused request gets no bytes at all, not even an error line.
        EXPECT_EQ(got, c.rc == 0 ? "ICY 200 OK\r\n" : "");
    }
}

// The decoder underneath skips characters it does not know and ignores
// stray bits; the caster takes the canonical form only.
TEST_F(CasterTest, CredentialsAreDecodedStrictly)
{
    std::string loose = kGoodToken;
    ASSERT_EQ(loose.substr(loose.size() - 4), "ZQ==");
    // Q is 010000 and R is 010001. One byte is left in the last group, so only the top two of
    // these six bits count and a lenient decoder drops the low four.
    loose[loose.size() - 3] = 'R'; // same bytes, a stray bit after them
    int n = 0;
    unsigned char *plain = DecodeBase64(loose.data(), (int)loose.size(), &n);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string((char *)plain, n > 0 ? n : 0), "hotspot:r7Kq2vXe"); // the decoder takes it
    free(plain);

    // Each token is damaged or in a form the encoder does not produce. The first decodes to the
    // right account, as just shown, so its refusal must come from the check of the form and not
    // from the comparison.
    const std::string tokens[] = {
        loose,
        kGoodToken.substr(0, kGoodToken.size() - 1), // padding cut short
        kGoodToken.substr(0, kGoodToken.size() - 2), // no padding
        kGoodToken.substr(0, 8) + "*" + kGoodToken.substr(8),
        kGoodToken.substr(0, 8) + "\t" + kGoodToken.substr(8),
        kGoodToken + "====",
        "=" + kGoodToken.substr(1),
        "",
    };
    for (const std::string &t : tokens) {
        SCOPED_TRACE(t);
        std::string got;
        EXPECT_EQ(Ask(StreamRequest("/SIM000001", Basic(t)), &got), -1);
        EXPECT_EQ(got, "");
    }
}

TEST_F(CasterTest, NoAccountServesTheTableButNoStreamAndSaysSoOnce)
{
    // In the last two cases the token matches the file's account exactly, so the refusal comes
    // from the account being unusable and not from a wrong password.
    struct Case {
        const char *factory;
        std::string token;
    } cases[] = {
        {"{\"NC\": {\"UserName\": \"x\"}}", kGoodToken},
        {"{\"LocalCaster\": {\"UserName\": \"hotspot\"}}", kGoodToken},
        {"{\"LocalCaster\": {\"UserName\": \"hotspot\", \"Password\": \"\"}}", B64("hotspot:")},
        // A colon in the user name would make "a:b" + "c" equal "a" + "b:c".
        {"{\"LocalCaster\": {\"UserName\": \"hot:spot\", \"Password\": \"r7Kq2vXe\"}}", B64("hot:spot:r7Kq2vXe")},
    };
    std::string got;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factory);
        WriteFile(FACTORY_FILE_PATH, c.factory);
        // Repeated so that a message per request would show: 4 files x 3 requests, and one more
        // without the file, make 13 refusals for a single log line.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(Ask(StreamRequest("/SIM000001", Basic(c.token)), &got), -1);
            EXPECT_EQ(got, "");
        }
        EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n", &got), -1);
        EXPECT_EQ(got.compare(0, 20, "SOURCETABLE 200 OK\r\n"), 0);
    }
    unlink(Real(FACTORY_FILE_PATH).c_str());
    EXPECT_EQ(Ask(StreamRequest("/SIM000001", Basic(kGoodToken)), &got), -1);

    std::string logs = Logs();
    size_t first = logs.find("no account");
    ASSERT_NE(first, std::string::npos) << logs;
    EXPECT_EQ(logs.find("no account", first + 1), std::string::npos) << logs;

    // Back: served again, and a later loss is reported again.
    WriteFile(FACTORY_FILE_PATH, kAccount);
    // The message is tied to the change: once the account has served a request, losing it is
    // logged again.
    EXPECT_EQ(Ask(StreamRequest("/SIM000001", Basic(kGoodToken)), &got), 0);
    WriteFile(FACTORY_FILE_PATH, "{}");
    EXPECT_EQ(Ask(StreamRequest("/SIM000001", Basic(kGoodToken)), &got), -1);
    logs = Logs();
    EXPECT_NE(logs.find("no account", logs.find("no account") + 1), std::string::npos);
    EXPECT_EQ(logs.find(kPass), std::string::npos);
}

TEST_F(CasterTest, AnswersThatCannotGoOutAreFailures)
{
    TcpManagementInfo link{};
    const std::string ok = StreamRequest("/SIM000001", Basic(kGoodToken));

    // The rover has gone: no SIGPIPE, and no client kept.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    UseSlot(&link, 0, sv[0]);
    EXPECT_EQ(NtripDecode(ok.data(), (int)ok.size(), &link, 0), -1);
    close(sv[0]);

    // A rover that reads nothing: the answer is given up within the bound.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 1;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // Without O_NONBLOCK the fill loop would hang in write once the buffer is full; with it, write
    // fails and the loop ends.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    char fill[256] = {0};
    while (write(sv[0], fill, sizeof(fill)) > 0) {
    }
    UseSlot(&link, 0, sv[0]);
    uint64_t t0 = SimNowMs();
    EXPECT_EQ(NtripDecode(ok.data(), (int)ok.size(), &link, 0), -1);
    uint64_t took = SimNowMs() - t0;
    // The lower bound shows that the answer was waited for up to the limit and not dropped at the
    // first full buffer; the upper one leaves 1.5 s for a loaded machine.
    EXPECT_GE(took, (uint64_t)NTRIP_SEND_LIMIT_MS - 100);
    EXPECT_LT(took, (uint64_t)NTRIP_SEND_LIMIT_MS + 1500);
    close(sv[0]);
    close(sv[1]);

    // Nothing to answer: no socket, a slot outside the table, an oversized request.
    UseSlot(&link, 0, -1);
    EXPECT_EQ(NtripDecode(ok.data(), (int)ok.size(), &link, 0), -1);
    EXPECT_EQ(NtripDecode(ok.data(), (int)ok.size(), &link, TCP_MAX_CLIENTS), -1);
    EXPECT_EQ(NtripDecode(ok.data(), (int)ok.size(), nullptr, 0), -1);
    std::string got;
    // The account and path are right and come before the padding, so only the size can be the
    // cause of the refusal.
    std::string big = "GET /SIM000001 HTTP/1.0\r\n" + Basic(kGoodToken) + "X-Pad: " + std::string(1024, 'a') + "\r\n\r\n";
    EXPECT_EQ(Ask(big, &got), -1);
    EXPECT_EQ(got, "");
}

// A caster on 127.0.0.1 as the link's worker runs it: the request read to
// its blank line, answered, and an accepted rover fed the stream once.
class CasterServer {
public:
    // hold: the rover's connection stays until it closes it (a rover
    // reconnects to a caster that hangs up); else it is closed after the
    // stream.
    // pace_ms: the stream goes out in 1 KiB pieces this far apart (a
    // board sends its frames over time); 0: at once.
    int Start(const std::string &stream, bool hold, int pace_ms = 0)
    {
        // These fields are set before the thread starts, because Serve and Feed read them without
        // a lock.
        stream_ = stream;
        hold_ = hold;
        pace_ms_ = pace_ms;
        // Close-on-exec keeps the listening socket out of the curl, str2str and gpsd processes
        // started by the tests.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        // The port stays 0, so the system picks a free one and getsockname reports it; a fixed
        // port could clash between test runs.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t alen = sizeof(a);
        if (fd_ < 0 || bind(fd_, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(fd_, 5) != 0 ||
            getsockname(fd_, (struct sockaddr *)&a, &alen) != 0)
            return -1;
        port_ = ntohs(a.sin_port);
        if (pipe(stop_) != 0)
            return -1;
        thread_ = std::thread([this] { Serve(); });
        return port_;
    }
    // The byte in the pipe is never read, so the pipe stays readable and ends every later poll on
    // it: the wait for a client, the hold and the pacing. The descriptors are closed after the
    // join because the thread uses them until then. A second call finds nothing to join or close.
    void Stop()
    {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
        fd_ = stop_[0] = stop_[1] = -1;
    }
    ~CasterServer() { Stop(); }
    // accepted counts connections, streams those that NtripDecode let through. Both are atomic
    // because tests read them while the server thread runs.
    std::atomic<int> accepted{0};
    std::atomic<int> streams{0};

private:
    // Serves one connection at a time; the next waits in the listen queue until the current one is
    // closed.
    void Serve()
    {
        for (;;) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents != 0)
                return;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            accepted++;
            std::string req;
            char buf[256];
            // A request can arrive in pieces. Reading ends at the blank line, at the size limit,
            // after 5 s of silence or when the client hangs up; whatever came by then still goes
            // to NtripDecode unless it is empty.
            while (req.find("\r\n\r\n") == std::string::npos && req.size() < NTRIP_REQUEST_MAX) {
                struct pollfd q = {c, POLLIN, 0};
                if (poll(&q, 1, 5000) <= 0)
                    break;
                ssize_t n = read(c, buf, sizeof(buf));
                if (n <= 0)
                    break;
                req.append(buf, (size_t)n);
            }
            TcpManagementInfo link{};
            UseSlot(&link, 0, c);
            if (!req.empty() && NtripDecode(req.data(), (int)req.size(), &link, 0) == 0) {
                streams++;
                Feed(c);
                struct pollfd q[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                // A held connection ends when the rover closes it or sends anything, when Stop is
                // called, or after 10 s.
                if (hold_)
                    poll(q, 2, 10000);
            }
            close(c);
        }
    }
    void Feed(int c)
    {
        // Without pacing the whole stream is one piece. Stepping by the piece size relies on a
        // blocking socket, where send returns once all of the piece is queued.
        size_t piece = pace_ms_ > 0 ? 1024 : stream_.size();
        for (size_t at = 0; at < stream_.size(); at += piece) {
            if (send(c, stream_.data() + at, std::min(piece, stream_.size() - at), MSG_NOSIGNAL) <= 0)
                return;
            struct pollfd q = {stop_[0], POLLIN, 0};
            // The pause doubles as the stop check: poll gives 0 when the time has run out and 1
            // when Stop has written.
            if (pace_ms_ > 0 && poll(&q, 1, pace_ms_) != 0)
                return;
        }
    }
    std::string stream_;
    bool hold_ = false;
    int pace_ms_ = 0;
    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

TEST_F(CasterTest, CurlSpeaksToTheCaster)
{
    if (!HaveTool("curl"))
        GTEST_SKIP() << "curl missing";
    CasterServer server;
    // No hold: curl prints until the connection closes, so a held one would keep it waiting.
    int port = server.Start("RTCM-BYTES", false);
    ASSERT_GT(port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // --http0.9 makes curl accept an answer that does not start with an HTTP status line and print
    // it from its first byte.
    std::string table = ShellOutput("curl -s --max-time 10 --http0.9 " + url);
    char buf[512];
    ASSERT_GT(LocalCasterSourceTable(kSerial, buf, sizeof(buf)), 0);
    EXPECT_EQ(table, buf);

    std::string stream =
        ShellOutput(std::string("curl -s --max-time 10 --http0.9 -u ") + kUser + ":" + kPass + " " + url + kSerial);
    EXPECT_EQ(stream, "ICY 200 OK\r\nRTCM-BYTES");
    EXPECT_EQ(ShellOutput("curl -s --max-time 10 --http0.9 -u hotspot:wrong " + url + kSerial), "");
    EXPECT_EQ(server.streams.load(), 1);
}

// RTKLIB's NTRIP client takes the stream byte for byte.
TEST_F(CasterTest, Str2strRoverTakesTheStream)
{
    if (!HaveTool("str2str"))
        GTEST_SKIP() << "str2str missing";
    std::string rtcm;
    ASSERT_TRUE(SimReadFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3", &rtcm));
    rtcm.resize(65536);
    CasterServer server;
    int port = server.Start(rtcm, true);
    ASSERT_GT(port, 0);
    std::string out = root_ + "/rover.rtcm3";
    SimReceiver rover;
    ASSERT_EQ(rover.StartArgv({"str2str", "-in",
                               "ntrip://" + std::string(kUser) + ":" + kPass + "@127.0.0.1:" + std::to_string(port) +
                                   "/" + kSerial,
                               "-out", "file://" + out},
                              root_ + "/str2str.out"),
              0);
    // Waits up to 100 x 100 ms = 10 s for the last byte to reach the file.
    for (int i = 0; i < 100 && ReadWholeFile(out).size() < rtcm.size(); i++)
        usleep(100 * 1000);
    rover.Stop();
    EXPECT_GE(server.streams.load(), 1);
    EXPECT_EQ(ReadWholeFile(out), rtcm);
}

// gpsd as an NTRIP rover: it takes the source table, asks for the
// mountpoint with the account and reports every frame it got.
TEST_F(CasterTest, GpsdRoverTakesTheTableAndTheStream)
{
    if (!HaveTool("gpsd") || !HaveTool("gpspipe") || !HaveTool("unshare"))
        GTEST_SKIP() << "gpsd missing";
    std::string file;
    ASSERT_TRUE(SimReadFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3", &file));
    std::string rtcm;
    std::vector<std::string> sent;
    // Each RTCM frame is kept twice: joined, as the server's stream, and alone, for the comparison
    // with what gpsd reports.
    for (const GnssChunk &c : GnssSplitStream(file.substr(0, 65536))) {
        if (c.kind != GNSS_CHUNK_RTCM3)
            continue;
        rtcm += file.substr(c.off, c.len);
        sent.push_back(file.substr(c.off, c.len));
    }
    ASSERT_GT(sent.size(), 100u);
    CasterServer server;
    // At most 64 pieces of 1 KiB, 40 ms apart, make 2.56 s. The spreading gives gpspipe time to
    // connect while frames are still coming.
    int port = server.Start(rtcm, true, 40);
    int gport = SimFreeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_GT(gport, 0);

    // -n lets gpsd contact the caster without waiting for a client of its own, so frames can pass
    // before gpspipe listens. -N keeps it in the foreground, where Stop can reach it.
    SimReceiver gpsd, pipe;
    std::string url = "ntrip://" + std::string(kUser) + ":" + kPass + "@127.0.0.1:" + std::to_string(port) + "/" +
                      kSerial;
    // Its own IPC namespace: no shared-memory export to other gpsd users.
    ASSERT_EQ(gpsd.StartArgv({"unshare", "--ipc", "gpsd", "-N", "-n", "-S", std::to_string(gport), url},
                             root_ + "/gpsd.out"),
              0);
    std::string out = root_ + "/gpspipe.out";
    ASSERT_TRUE(TcpListening(gport, 5000)) << ReadWholeFile(root_ + "/gpsd.out");
    ASSERT_EQ(pipe.StartArgv({"gpspipe", "-w", "127.0.0.1:" + std::to_string(gport)}, out), 0);
    // The stream lasts about 2.6 s; gpsd reports each frame as it comes.
    std::vector<GpsdFrame> got;
    // Ends when all frames are there, when the count has stood still for 10 rounds (1 s), or after
    // 100 rounds (10 s). Rounds before the first frame do not count as standing still, so a slow
    // start is not taken for the end.
    for (int i = 0, still = 0; i < 100 && still < 10 && got.size() < sent.size(); i++) {
        usleep(100 * 1000);
        size_t before = got.size();
        got = GpsdRtcm3(ReadWholeFile(out));
        still = got.size() == before && !got.empty() ? still + 1 : 0;
    }
    pipe.Stop();
    gpsd.Stop();
    EXPECT_EQ(server.accepted.load(), 2); // the table, then the stream
    EXPECT_EQ(server.streams.load(), 1);
    // A run of what was sent, frame for frame and byte for byte: all of it
    // but what went before gpspipe was watching.
    ASSERT_GT(got.size(), sent.size() / 2) << ReadWholeFile(root_ + "/gpsd.out");
    // The search wants the whole of got as one unbroken run in sent, so a lost, changed or
    // reordered frame in the middle makes it fail. The check of the last frame below rules out a
    // loss at the end.
    auto run = std::search(sent.begin(), sent.end(), got.begin(), got.end(), GpsdSameFrame);
    EXPECT_TRUE(run != sent.end()) << got.size() << " frames of " << sent.size();
    EXPECT_TRUE(GpsdSameFrame(sent.back(), got.back()));
    EXPECT_GT(std::count_if(got.begin(), got.end(), [](const GpsdFrame &f) { return !f.data.empty(); }), 100);
}

// ---- hotspot switches ----------------------------------------------------------------

class HotspotTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
        MakeDirs("/app");
        ASSERT_EQ(InitSharedMemory(), 0);
        ConfigFileCtrl(READ_CONFIG); // the defaults
        // The tests must find only what a command has written, so any file left by loading the
        // defaults goes first.
        unlink(Real(CONFIG_FILE_PATH).c_str());
        // The pty takes the place of the board's data port: what the code sends through
        // GNSSCOM2Info is read back from data_.master.
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    std::string Data() { return SimReadFor(data_.master, 30); }
    int Command(const char *text)
    {
        char line[128];
        snprintf(line, sizeof(line), "%s", text);
        return SetHotspotRTCMModeHandle(line, (int)strlen(line), SOURCE_BT);
    }
    // ASSERT_EQ returns from the function it is in, so this helper has to be void.
    static void SetLink(uint8_t link) { ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link), 0); }
    static uint8_t Link() { return GetReceiverConfigU8(ENTRY_DATA_LINK); }
    static EthTCPConfig Tcp1()
    {
        EthTCPConfig c;
        GetReceiverConfigParaFromSharedMemory(ENTRY_TCP1_CONFIG, &c);
        return c;
    }
    static std::string Rtcm32Rate()
    {
        MsgManageConfig t[MSG_MANAGE_ROWS];
        GetReceiverConfigParaFromSharedMemory(ENTRY_TCP1_MSG_MANAGE, t);
        // Name and rate are fixed-width fields that need not end in a NUL, hence the bounded
        // compare and copy. The ? tells a missing row from a rate of off.
        for (const MsgManageConfig &r : t)
            if (strncmp(r.MsgName, "rtcmv3.2", sizeof(r.MsgName)) == 0)
                return std::string(r.MsgFreq, strnlen(r.MsgFreq, sizeof(r.MsgFreq)));
        return "?";
    }
    SimPty data_;
};

// Compared byte for byte, so the order and the spelling of the numbers count: 10 for the first
// message, 10.0 for later ones.
const char kLogs[] =
    "log com2 rtcm1230b ontime 10\r\nlog com2 rtcm1074b ontime 1.0\r\nlog com2 rtcm1084b ontime 1.0\r\n"
    "log com2 rtcm1094b ontime 1.0\r\nlog com2 rtcm1124b ontime 1.0\r\nlog com2 rtcm1114b ontime 1.0\r\n"
    "log com2 rtcm1005b ontime 5.0\r\nlog com2 rtcm1033b ontime 5.0\r\nlog com2 rtcm1019b ontime 10.0\r\n"
    "log com2 rtcm1020b ontime 10.0\r\nlog com2 rtcm1042b ontime 10.0\r\nlog com2 rtcm1046b ontime 10.0\r\n";
const char kUnlogs[] =
    "unlog com2 rtcm1230b\r\nunlog com2 rtcm1074b\r\nunlog com2 rtcm1084b\r\nunlog com2 rtcm1094b\r\n"
    "unlog com2 rtcm1124b\r\nunlog com2 rtcm1114b\r\nunlog com2 rtcm1005b\r\nunlog com2 rtcm1033b\r\n"
    "unlog com2 rtcm1019b\r\nunlog com2 rtcm1020b\r\nunlog com2 rtcm1042b\r\nunlog com2 rtcm1046b\r\n"
    "fix none\r\n";

TEST_F(HotspotTest, BaseOnAndOffFromTheRadioLink)
{
    SetLink(DATALINK_RADIO);
    // Through the controller's table, from a Wi-Fi controller.
    char on[] = "SET HOTSPODRTCMMODE ON\r\n";
    EXPECT_EQ(OrderAnalysis(on, (int)strlen(on), SOURCE_WIFI), 0);
    EXPECT_EQ(Data(), kLogs);
    EXPECT_EQ(Link(), DATALINK_HOTSPOT);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_HOTSPOT);
    // The replaced radio link is remembered; the off command below returns to it.
    EXPECT_EQ(GetOldDatalink(), DATALINK_RADIO);
    EthTCPConfig t = Tcp1();
    EXPECT_EQ((int)t.Enable, 1);
    EXPECT_EQ((uint32_t)t.WorkMode, 3u);
    EXPECT_EQ((uint32_t)t.LocalPort, 12345u);
    EXPECT_EQ(Rtcm32Rate(), "1.000000");
    // The file holds what the store holds.
    std::string file = ReadFile(CONFIG_FILE_PATH);
    EXPECT_NE(file.find("\"LocalPort\":\t12345"), std::string::npos) << file;
    EXPECT_NE(file.find("\"DataLink\":\t9"), std::string::npos) << file;
    EXPECT_NE(file.find("1.000000"), std::string::npos);

    EXPECT_EQ(Command("set hotspodrtcmmode off\r\n"), 0);
    EXPECT_EQ(Data(), kUnlogs);
    EXPECT_EQ(Link(), DATALINK_RADIO);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_RADIO);
    t = Tcp1();
    // Off clears the enable flag and the rate but leaves the work mode and port as they were set.
    EXPECT_EQ((int)t.Enable, 0);
    EXPECT_EQ((uint32_t)t.WorkMode, 3u);
    EXPECT_EQ((uint32_t)t.LocalPort, 12345u);
    EXPECT_EQ(Rtcm32Rate(), "off");
    file = ReadFile(CONFIG_FILE_PATH);
    EXPECT_NE(file.find("\"DataLink\":\t1"), std::string::npos) << file;
}

TEST_F(HotspotTest, OffGivesBackOnlyALinkTheHotspotHolds)
{
    // Nothing remembered and another link: it stays, the rest goes off.
    SetLink(DATALINK_NTRIP_CLIENT);
    EXPECT_EQ(Command("set hotspodrtcmmode off\r\n"), 0);
    EXPECT_EQ(Data(), kUnlogs);
    EXPECT_EQ(Link(), DATALINK_NTRIP_CLIENT);
    EXPECT_EQ((int)Tcp1().Enable, 0);

    // From no link: back to none, nothing remembered.
    SetLink(DATALINK_NULL);
    Command("set hotspodrtcmmode on\r\n");
    Command("set hotspodrtcmmode off\r\n");
    EXPECT_EQ(Link(), DATALINK_NULL);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_NULL);

    // Radio remembered, then the user chose the NTRIP client: off keeps it.
    SetLink(DATALINK_RADIO);
    Command("set hotspodrtcmmode on\r\n");
    // The link is no longer the hotspot's when off arrives, so off does not touch it, but it does
    // drop the remembered radio, as the next pair shows.
    SetLink(DATALINK_NTRIP_CLIENT);
    Command("set hotspodrtcmmode off\r\n");
    EXPECT_EQ(Link(), DATALINK_NTRIP_CLIENT);
    // A base switched on from that link later does not return to the radio.
    Command("set hotspodrtcmmode on\r\n");
    Command("set hotspodrtcmmode off\r\n");
    // Not the NTRIP client either: unlike the radio, a replaced NTRIP link is not brought back.
    EXPECT_EQ(Link(), DATALINK_NULL);
    Data();

    // The radio link switched on over the base comes back after it (radio's memory).
    SetLink(DATALINK_RADIO);
    // Sets up the state after such a switch: the radio holds the link and the hotspot is the
    // remembered one. On has to replace that memory with the radio.
    SetOldDatalink(DATALINK_HOTSPOT);
    Command("set hotspodrtcmmode on\r\n");
    EXPECT_EQ(GetOldDatalink(), DATALINK_RADIO);
}

TEST_F(HotspotTest, CasterAloneLeavesBoardAndMemoryAlone)
{
    SetLink(DATALINK_RADIO);
    EXPECT_EQ(Command("Set HotspodRtcmMode Caster1 On\r\n"), 0);
    EXPECT_EQ(Data(), "");
    EXPECT_EQ(Link(), DATALINK_HOTSPOT);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_HOTSPOT);
    // The caster alone leaves the memory at 0 although it replaced the radio, so its off below
    // ends at no link.
    EXPECT_EQ(GetOldDatalink(), 0);
    EthTCPConfig t = Tcp1();
    EXPECT_EQ((int)t.Enable, 1);
    EXPECT_EQ((uint32_t)t.WorkMode, 3u);
    EXPECT_EQ((uint32_t)t.LocalPort, 12345u);
    EXPECT_EQ(Rtcm32Rate(), "1.000000");
    EXPECT_NE(ReadFile(CONFIG_FILE_PATH).find("\"DataLink\":\t9"), std::string::npos);

    EXPECT_EQ(Command("set hotspodrtcmmode caster1 off\r\n"), 0);
    EXPECT_EQ(Data(), "");
    EXPECT_EQ(Link(), DATALINK_NULL);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_NULL);
    EXPECT_EQ((int)Tcp1().Enable, 0);
    EXPECT_EQ(Rtcm32Rate(), "off");

    // Other lines of the family change nothing and are refused.
    EXPECT_EQ(Command("set hotspodrtcmmode\r\n"), -1);
    EXPECT_EQ(Command("set hotspodrtcmmode caster2 on\r\n"), -1);
    // The caster's off left no link and a silent port, so an effect of either refused line would
    // show here.
    EXPECT_EQ(Data(), "");
    EXPECT_EQ(Link(), DATALINK_NULL);
}

} // namespace
