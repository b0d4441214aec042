// The test caster against real NTRIP peers (RTKLIB's str2str as client and
// as server, curl for the table, gpsdecode for the frames) and raw sockets
// for its fault modes; and the board's record of "$$VD" payloads.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "simlib/devices.h"
#include "simlib/novatel.h"
#include "simlib/ntrip_caster.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/devsim_run.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

const std::string kRtcm = std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3";

class NtripCasterTest : public TestRoot {
protected:
    void TearDown() override
    {
        SimCasterStop(caster_);
        caster_ = nullptr;
        for (int fd : fds_)
            close(fd);
        TestRoot::TearDown();
    }
    void Start(const SimCasterConfig &cfg)
    {
        caster_ = SimCasterStart(cfg);
        ASSERT_NE(caster_, nullptr);
        port_ = SimCasterPort(caster_);
    }
    static SimCasterMount Mount(const std::string &name, const std::string &user, const std::string &pass,
                                const std::string &source_pass, const std::string &feed = "", unsigned epoch_ms = 1000)
    {
        SimCasterMount m;
        m.name = name;
        m.user = user;
        m.pass = pass;
        m.source_pass = source_pass;
        m.feed_file = feed;
        m.epoch_ms = epoch_ms;
        return m;
    }
    // A raw client that has sent request; -1 when it cannot connect.
    int Client(const std::string &request)
    {
        int fd = SimConnectLoopback(port_, 1);
        if (fd < 0)
            return -1;
        fds_.push_back(fd);
        EXPECT_EQ(SimWriteAll(fd, request.data(), request.size()), 0);
        return fd;
    }
    // Whether the peer closed within ms (what came before goes to *got).
    static bool ClosedWithin(int fd, int ms, std::string *got)
    {
        for (uint64_t end = SimNowMs() + (uint64_t)ms;;) {
            uint64_t now = SimNowMs();
            struct pollfd p = {fd, POLLIN, 0};
            if (now >= end || poll(&p, 1, (int)(end - now)) <= 0)
                return false;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                return true;
            got->append(buf, (size_t)n);
        }
    }
    std::string Curl(const std::string &path, int max_s, int *status)
    {
        return ShellOutput("curl -s --http0.9 --max-time " + std::to_string(max_s) + " http://127.0.0.1:" +
                               std::to_string(port_) + path,
                           status);
    }
    SimCaster *caster_ = nullptr;
    int port_ = 0;
    std::vector<int> fds_;
};

std::string Request(const std::string &mount, const std::string &user_pass)
{
    std::string r = "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n";
    if (!user_pass.empty()) {
        // Basic credentials as a client sends them.
        static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string b;
        for (size_t i = 0; i < user_pass.size(); i += 3) {
            uint32_t v = (uint32_t)(uint8_t)user_pass[i] << 16;
            if (i + 1 < user_pass.size())
                v |= (uint32_t)(uint8_t)user_pass[i + 1] << 8;
            if (i + 2 < user_pass.size())
                v |= (uint8_t)user_pass[i + 2];
            b += t[(v >> 18) & 63];
            b += t[(v >> 12) & 63];
            b += i + 1 < user_pass.size() ? t[(v >> 6) & 63] : '=';
            b += i + 2 < user_pass.size() ? t[v & 63] : '=';
        }
        r += "Authorization: Basic " + b + "\r\n";
    }
    return r + "\r\n";
}

// The frames of a byte stream, checked.
std::vector<std::string> Frames(const std::string &bytes)
{
    SimRtcmTap tap;
    std::vector<std::string> f;
    SimRtcmTapInput(&tap, bytes.data(), bytes.size(), &f);
    return f;
}

bool WaitFor(int ms, const std::function<bool()> &ok)
{
    for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end; SimSleepMs(20))
        if (ok())
            return true;
    return ok();
}

// str2str as a rover takes the feed byte for byte, sends its GGA, and the
// caster stamps every frame it hands over, an epoch's frames back to back.
TEST_F(NtripCasterTest, Str2strRoverTakesTheFeedEpochByEpoch)
{
    if (!HaveTool("str2str") || !HaveTool("gpsdecode"))
        GTEST_SKIP() << "str2str or gpsdecode missing";
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("GMSD7", "rover", "s3cret", "", kRtcm, 100));
    Start(cfg);
    std::string out = root_ + "/rover.rtcm3";
    SimReceiver rover;
    ASSERT_EQ(rover.StartArgv({"str2str", "-in", "ntrip://rover:s3cret@127.0.0.1:" + std::to_string(port_) + "/GMSD7",
                               "-out", "file://" + out, "-p", "22.5", "113.9", "50", "-n", "500"},
                              root_ + "/str2str.out"),
              0);
    EXPECT_TRUE(WaitFor(15000, [&] { return Frames(ReadWholeFile(out)).size() >= 60 && SimCasterGgas(caster_).size() >= 2; }));
    rover.Stop();

    std::vector<SimCasterConn> conns = SimCasterConns(caster_);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].kind, SIM_CASTER_CLIENT);
    EXPECT_EQ(conns[0].request.compare(0, 11, "GET /GMSD7 "), 0) << conns[0].request;
    EXPECT_EQ(conns[0].answer, "ICY 200 OK\r\n");
    std::string got = ReadWholeFile(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(conns[0].stream.compare(0, got.size(), got), 0) << "the file is what the caster sent";

    // The frames are the feed's, in order from the first frame of an epoch,
    // and gpsdecode lists each of them.
    std::vector<std::string> feed = SimCasterFeedFrames(caster_, "GMSD7");
    std::vector<std::string> sent = Frames(conns[0].stream);
    std::vector<SimCasterStamp> stamps = SimCasterStamps(caster_);
    ASSERT_GE(sent.size(), 60u);
    ASSERT_EQ(stamps.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        ASSERT_EQ(sent[i], feed[stamps[i].frame % feed.size()]) << i;
        if (i > 0) {
            ASSERT_EQ(stamps[i].frame, stamps[i - 1].frame + 1);
        }
    }
    std::vector<GpsdFrame> listed = GpsdRtcm3(ShellOutput("gpsdecode < " + out));
    std::vector<std::string> in_file = Frames(got);
    ASSERT_EQ(listed.size(), in_file.size());
    for (size_t i = 0; i < listed.size(); i++)
        EXPECT_TRUE(GpsdSameFrame(in_file[i], listed[i])) << i;
    // Epochs 100 ms apart: the stamps fall in bursts, never spread evenly.
    size_t gaps = 0;
    for (size_t i = 1; i < stamps.size(); i++)
        gaps += stamps[i].us - stamps[i - 1].us > 50000 ? 1 : 0;
    EXPECT_GE(gaps, 5u);
    EXPECT_LT(gaps, stamps.size() / 2);

    std::vector<SimCasterGga> gga = SimCasterGgas(caster_);
    ASSERT_GE(gga.size(), 2u);
    EXPECT_EQ(gga[0].line[0], '$') << gga[0].line;
    EXPECT_NE(gga[0].line.find("GGA,"), std::string::npos) << gga[0].line;
}

// str2str's NTRIP server sends "SOURCE PASS MOUNT" without the slash; its
// upload reaches a str2str rover of the mountpoint byte for byte.
TEST_F(NtripCasterTest, Str2strServerUploadIsRelayedToRovers)
{
    if (!HaveTool("str2str"))
        GTEST_SKIP() << "str2str missing";
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("UP", "", "", "srcpw"));
    Start(cfg);
    std::string out = root_ + "/rover.rtcm3";
    SimReceiver rover, server;
    ASSERT_EQ(rover.StartArgv({"str2str", "-in", "ntrip://any:thing@127.0.0.1:" + std::to_string(port_) + "/UP",
                               "-out", "file://" + out},
                              root_ + "/rover.out"),
              0);
    ASSERT_TRUE(WaitFor(5000, [&] {
        std::vector<SimCasterConn> c = SimCasterConns(caster_);
        return !c.empty() && c[0].kind == SIM_CASTER_CLIENT;
    }));
    std::string rtcm;
    ASSERT_TRUE(SimReadFile(kRtcm, &rtcm));
    ASSERT_EQ(server.StartArgv({"str2str", "-in", "file://" + kRtcm, "-out",
                                "ntrips://:srcpw@127.0.0.1:" + std::to_string(port_) + "/UP"},
                               root_ + "/server.out"),
              0);
    EXPECT_TRUE(WaitFor(15000, [&] { return ReadWholeFile(out).size() >= 20000; }));
    server.Stop();
    rover.Stop();

    std::vector<SimCasterConn> conns = SimCasterConns(caster_);
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[1].kind, SIM_CASTER_SOURCE);
    EXPECT_EQ(conns[1].request.compare(0, 16, "SOURCE srcpw UP\r"), 0) << conns[1].request;
    EXPECT_EQ(conns[1].answer, "ICY 200 OK\r\n");
    std::string up = SimCasterUpload(caster_, "UP");
    ASSERT_GE(up.size(), 20000u);
    // str2str drops what it reads while its output is not ready (on a
    // loaded machine, at the start or later): every frame of the upload is
    // one of the file's, in the file's order.
    SimRtcmTap file_tap, up_tap;
    std::vector<std::string> file_frames, up_frames;
    SimRtcmTapInput(&file_tap, rtcm.data(), rtcm.size(), &file_frames);
    SimRtcmTapInput(&up_tap, up.data(), up.size(), &up_frames);
    EXPECT_GT(up_frames.size(), 50u);
    size_t at = 0;
    for (const std::string &f : up_frames) {
        while (at < file_frames.size() && file_frames[at] != f)
            at++;
        ASSERT_LT(at, file_frames.size()) << "an uploaded frame the file does not have in this order";
    }
    std::vector<SimCasterArrival> arrived = SimCasterUploadArrivals(caster_, "UP");
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back().end, up.size());
    for (size_t i = 1; i < arrived.size(); i++) {
        EXPECT_GT(arrived[i].end, arrived[i - 1].end);
        EXPECT_GE(arrived[i].us, arrived[i - 1].us);
    }
    std::string got = ReadWholeFile(out);
    EXPECT_EQ(up.compare(0, got.size(), got), 0) << "the rover got the upload";
}

// Each fault mode as a client or a source sees it on the wire.
TEST_F(NtripCasterTest, FaultModes)
{
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "u", "p", "sp", kRtcm, 50));
    Start(cfg);
    const std::string get = Request("M", "u:p"), source = "SOURCE sp /M\r\nSource-Agent: NTRIP test\r\n\r\n";
    struct {
        const char *what;
        int fault;
        size_t bytes;
        std::string request;
        std::string answer; // what comes first (all of it when closed)
        bool closed;        // closed within 500 ms
    } cases[] = {
        {"good login", SIM_CASTER_FAULT_NONE, 0, get, "ICY 200 OK\r\n", false},
        {"wrong password", SIM_CASTER_FAULT_NONE, 0, Request("M", "u:x"),
         "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/M\"\r\n\r\n", true},
        {"source", SIM_CASTER_FAULT_NONE, 0, source, "ICY 200 OK\r\n", false},
        {"source without slash", SIM_CASTER_FAULT_NONE, 0, "SOURCE sp M\r\n\r\n", "ICY 200 OK\r\n", false},
        {"wrong source password", SIM_CASTER_FAULT_NONE, 0, "SOURCE xx /M\r\n\r\n", "ERROR - Bad Password\r\n", true},
        {"refused login", SIM_CASTER_FAULT_REFUSE, 0, get,
         "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/M\"\r\n\r\n", true},
        {"refused source", SIM_CASTER_FAULT_REFUSE, 0, source, "ERROR - Bad Password\r\n", true},
        {"closed", SIM_CASTER_FAULT_CLOSE, 0, get, "", true},
        {"silent", SIM_CASTER_FAULT_SILENT, 0, get, "", false},
        {"stall", SIM_CASTER_FAULT_STALL, 100, get, "ICY 200 OK\r\n", false},
        {"cut", SIM_CASTER_FAULT_CUT, 100, get, "ICY 200 OK\r\n", true},
        {"no NTRIP request", SIM_CASTER_FAULT_NONE, 0, "HELLO\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n", true},
        {"endless request", SIM_CASTER_FAULT_NONE, 0, "GET /M HTTP/1.0\r\n" + std::string(5000, 'h'), "", true},
    };
    for (const auto &c : cases) {
        SimCasterSetFault(caster_, "M", c.fault, c.bytes);
        int fd = Client(c.request);
        ASSERT_GE(fd, 0) << c.what;
        std::string got;
        bool closed = ClosedWithin(fd, 500, &got);
        EXPECT_EQ(closed, c.closed) << c.what;
        EXPECT_EQ(got.compare(0, c.answer.size(), c.answer), 0) << c.what << ": " << got;
        if (c.closed && c.bytes == 0) {
            EXPECT_EQ(got, c.answer) << c.what;
        }
        if (c.bytes != 0) {
            EXPECT_EQ(got.size(), c.bytes) << c.what << ": nothing after the limit";
        }
    }
    // The feed of a good client goes on meanwhile; "silent" sent nothing.
    std::vector<SimCasterConn> conns = SimCasterConns(caster_);
    ASSERT_EQ(conns.size(), sizeof(cases) / sizeof(cases[0]));
    EXPECT_GT(conns[0].stream.size(), 1000u);
    EXPECT_EQ(conns[8].answer, "");
}

// The answer split in two writes arrives as "IC" and, later, the rest.
TEST_F(NtripCasterTest, SplitAnswerComesInTwoWrites)
{
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "", "", ""));
    cfg.fault = SIM_CASTER_FAULT_SPLIT;
    Start(cfg);
    int fd = Client(Request("M", ""));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SimReadUntil(fd, "IC", 2000), "IC");
    EXPECT_EQ(SimReadFor(fd, 20), "") << "the rest comes 200 ms later";
    EXPECT_EQ(SimReadUntil(fd, "\r\n", 2000), "Y 200 OK\r\n");
}

// A source whose upload the caster stops reading fills the socket: its
// sender blocks, as on a network that is gone without a reset.
TEST_F(NtripCasterTest, StoppedReadingBlocksTheSource)
{
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "", "", "sp"));
    Start(cfg);
    int fd = Client("SOURCE sp /M\r\n\r\n");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SimReadFor(fd, 300), "ICY 200 OK\r\n");
    SimCasterSetFault(caster_, "M", SIM_CASTER_FAULT_NO_READ);
    SimSleepMs(100);
    std::string chunk(4096, 'x');
    size_t sent = 0;
    for (int i = 0; i < 100000; i++) {
        ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    EXPECT_LT(sent, 64u << 20) << "the sender was never held up";
    EXPECT_LT(SimCasterUpload(caster_, "M").size(), sent);
    // Reading again takes the rest.
    SimCasterSetFault(caster_, "M", SIM_CASTER_FAULT_NONE);
    EXPECT_TRUE(WaitFor(30000, [&] { return SimCasterUpload(caster_, "M").size() == sent; }));
}

// While the caster does not listen, attempts are refused and none is
// recorded; after the pause it takes them again.
TEST_F(NtripCasterTest, PausedListenerRefusesThenTakesAgain)
{
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "", "", ""));
    Start(cfg);
    SimCasterPauseListening(caster_, 600);
    uint64_t t0 = SimNowMs();
    EXPECT_EQ(SimConnectLoopback(port_, 1), -1);
    EXPECT_TRUE(SimCasterAttempts(caster_).empty());
    int fd = -1;
    EXPECT_TRUE(WaitFor(3000, [&] { return (fd = SimConnectLoopback(port_, 1)) >= 0; }));
    fds_.push_back(fd);
    EXPECT_GE(SimNowMs() - t0, 550u);
    EXPECT_TRUE(WaitFor(1000, [&] { return SimCasterAttempts(caster_).size() == 1; }));
}

// curl takes source tables of any size and content as they are sent; the
// end marker can come in two writes, or never.
TEST_F(NtripCasterTest, SourceTablesAsSent)
{
    if (!HaveTool("curl"))
        GTEST_SKIP() << "curl missing";
    std::string big;
    for (int i = 0; big.size() <= 16384; i++)
        big += SimCasterStrRecord("MP" + std::to_string(i));
    std::string hostile = "STR;" + std::string(100, 'L') + ";x\r\nSTR;;blank\r\nSTR;   ;spaces\r\n" +
                          std::string("STR;B\x01\xff;bin\r\n", 14) + "CAS;STR;inside;\r\nNET;x;STR;y\r\n" +
                          SimCasterStrRecord("GOOD");
    struct {
        const char *what;
        std::string table;
        bool split_end, no_end;
    } cases[] = {
        {"empty", "", false, false},
        {"three", SimCasterStrRecord("A") + SimCasterStrRecord("B") + SimCasterStrRecord("C"), false, false},
        {"over 16 KiB", big, false, false},
        {"hostile", hostile, false, false},
        {"end in two writes", SimCasterStrRecord("A"), true, false},
        {"no end, no close", SimCasterStrRecord("A"), false, true},
    };
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "", "", ""));
    Start(cfg);
    for (const auto &c : cases) {
        SimCasterSetTable(caster_, c.table, c.split_end, c.no_end);
        int status = 0;
        std::string got = Curl("/", c.no_end ? 1 : 5, &status);
        std::string body = c.table + (c.no_end ? "" : "ENDSOURCETABLE\r\n");
        size_t head = got.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << c.what;
        EXPECT_EQ(got.compare(0, 20, "SOURCETABLE 200 OK\r\n"), 0) << c.what;
        EXPECT_EQ(got.substr(head + 4), body) << c.what;
        EXPECT_EQ(got.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos, !c.no_end)
            << c.what;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.no_end ? 28 : 0) << c.what << " (28: timed out)";
    }
    // The split marker as a reader sees it.
    SimCasterSetTable(caster_, "", true, false);
    int fd = Client("GET / HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    std::string first = SimReadUntil(fd, "ENDSOURCE", 2000);
    EXPECT_EQ(first.compare(0, 20, "SOURCETABLE 200 OK\r\n"), 0) << first;
    EXPECT_EQ(SimReadFor(fd, 20), "") << "the rest comes 200 ms later";
    EXPECT_EQ(SimReadUntil(fd, "\r\n", 2000), "TABLE\r\n");
    // An unknown mountpoint gets the table too.
    SimCasterSetTable(caster_, SimCasterStrRecord("M"), false, false);
    int status = 0;
    EXPECT_NE(Curl("/NOPE", 5, &status).find("STR;M;M;"), std::string::npos);
}

// The board keeps each "$$VD" payload with its arrival time: the caster's
// feed, cut into packages as the receiver cuts it, comes out whole on the
// board's data port, and the two records give each frame's delay.
TEST_F(NtripCasterTest, BoardRecordsVdPayloadsOfTheFeed)
{
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount("M", "", "", "", kRtcm, 50));
    Start(cfg);
    SimPty com[3];
    ASSERT_EQ(SimPtyOpen(&com[1]), 0);
    ASSERT_EQ(SimPtyOpen(&com[2]), 0);
    BoardTap tap;
    ASSERT_EQ(tap.Start(GnssBoardConfig(), &com[1], &com[2]), 0);
    int fd = Client(Request("M", ""));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SimReadUntil(fd, "\r\n", 1000), "ICY 200 OK\r\n");
    std::string relayed;
    for (uint64_t end = SimNowMs() + 1500; SimNowMs() < end;) {
        std::string got = SimReadFor(fd, 20);
        for (size_t at = 0; at < got.size(); at += 64) {
            std::string chunk = got.substr(at, 64);
            std::string p = std::string("VD\x18", 3) + (char)chunk.size() + chunk;
            p = "$$" + p + (char)NovNmeaXor(p.data(), p.size()) + "\r\n";
            ASSERT_EQ(SimWriteAll(com[2].slave, p.data(), p.size()), 0);
        }
        relayed += got;
    }
    // A package whose checksum fails is not taken.
    std::string bad = std::string("VD\x18\x03", 4) + "abc";
    bad = "$$" + bad + (char)(NovNmeaXor(bad.data(), bad.size()) ^ 0xff) + "\r\n";
    ASSERT_EQ(SimWriteAll(com[2].slave, bad.data(), bad.size()), 0);
    EXPECT_TRUE(WaitFor(2000, [&] { return GnssBoardVdBad(tap.board(), 2) == 1; }));
    std::vector<GnssVdPiece> pieces = tap.VdPieces(2);
    tap.Stop();
    SimPtyClose(&com[1]);
    SimPtyClose(&com[2]);

    ASSERT_GT(relayed.size(), 1000u);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); i++) {
        joined += pieces[i].data;
        EXPECT_LE(pieces[i].data.size(), 64u);
        if (i > 0) {
            EXPECT_GE(pieces[i].us, pieces[i - 1].us);
        }
    }
    EXPECT_EQ(joined, relayed);
    std::vector<SimCasterConn> conns = SimCasterConns(caster_);
    EXPECT_EQ(conns[0].stream.compare(0, relayed.size(), relayed), 0);
    // Each frame's last byte arrived at the board after the caster handed it over.
    std::vector<SimCasterStamp> stamps = SimCasterStamps(caster_);
    size_t end = 0, piece = 0, upto = 0;
    std::vector<std::string> frames = Frames(relayed);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); i++) {
        end += frames[i].size();
        while (piece < pieces.size() && upto + pieces[piece].data.size() < end)
            upto += pieces[piece++].data.size();
        ASSERT_LT(piece, pieces.size());
        ASSERT_LT(i, stamps.size());
        EXPECT_GT(pieces[piece].us, stamps[i].us) << i;
        EXPECT_LT(pieces[piece].us - stamps[i].us, 500000u) << i;
    }
}

// devsim runs the caster with "--ntrip-caster", lists its port and keeps
// its record under host/sim without the passwords.
TEST_F(NtripCasterTest, DevsimRunsTheCaster)
{
    SimReceiver devsim;
    std::vector<SimPortEntry> ports;
    ASSERT_EQ(StartDevsimRun(&devsim, root_,
                             {"--ntrip-caster", "0", "--ntrip-mount", "UP:::topsecret", "--ntrip-mount",
                              "FEED:u:p::" + kRtcm, "--ntrip-epoch-ms", "100"},
                             &ports),
              0)
        << ReadWholeFile(root_ + "/devsim.out");
    const SimPortEntry *e = SimFindPort(ports, "ntrip-caster");
    ASSERT_NE(e, nullptr);
    port_ = e->tcp_port;
    int fd = Client("SOURCE topsecret /UP\r\n\r\n");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SimReadUntil(fd, "\r\n", 2000), "ICY 200 OK\r\n");
    ASSERT_EQ(SimWriteAll(fd, "abc", 3), 0);
    int bad = Client("SOURCE wrong UP\r\n\r\n");
    std::string got;
    EXPECT_TRUE(ClosedWithin(bad, 2000, &got));
    EXPECT_EQ(got, "ERROR - Bad Password\r\n");
    int rover = Client(Request("FEED", "u:p") + "$GPGGA,1\r\n");
    ASSERT_GE(rover, 0);
    EXPECT_EQ(SimReadUntil(rover, "\r\n", 2000), "ICY 200 OK\r\n");
    EXPECT_FALSE(Frames(SimReadFor(rover, 500)).empty());
    std::string upload = root_ + "/host/sim/ntrip-upload-0";
    EXPECT_TRUE(WaitFor(2000, [&] { return ReadWholeFile(upload) == "abc"; }));
    devsim.Stop();
    std::string log = ReadWholeFile(root_ + "/host/sim/ntrip-caster.log");
    EXPECT_NE(log.find("request 0 SOURCE *** /UP"), std::string::npos) << log;
    EXPECT_NE(log.find("request 1 SOURCE *** UP"), std::string::npos) << log;
    EXPECT_NE(log.find("request 2 GET /FEED HTTP/1.0"), std::string::npos) << log;
    EXPECT_NE(log.find("gga 2 $GPGGA,1"), std::string::npos) << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
}

} // namespace
