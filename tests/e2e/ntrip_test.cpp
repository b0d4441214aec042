// NTRIP on the running receiver with the modem's data call up, set up by a
// Bluetooth controller: the client against RTKLIB's caster and the test
// caster (source tables, the stream in "$$VD" packages to the board, the
// GGA, retries of a failing caster), the server uploading the base's RTCM 3,
// and the commands that end both.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "simlib/gnss_stream.h"
#include "simlib/modem_run.h"
#include "simlib/novatel.h"
#include "simlib/ntrip_caster.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/receiver_frames.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/str2str_caster.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

const int kSourceListOffset = 1105;      // monitor item 11
const int kGgaQualityOffset = 9088 + 33; // the GGA's fix quality in the GNSS segment
const char kRtcm3File[] = TESTDATA_DIR "/GMSD7_20121014.rtcm3";

// The RTCM 3 frames in a stream, in order (other bytes left out).
std::vector<std::string> Rtcm3Of(const std::string &s)
{
    std::vector<std::string> out;
    for (const GnssChunk &c : GnssSplitStream(s))
        if (c.kind == GNSS_CHUNK_RTCM3)
            out.push_back(s.substr(c.off, c.len));
    return out;
}

bool IsRunOf(const std::vector<std::string> &all, const std::vector<std::string> &run)
{
    return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

int ConfigDataLink(const std::string &json)
{
    cJSON *root = cJSON_Parse(json.c_str());
    const cJSON *link = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "DeviceStatus"), "DataLink");
    int v = cJSON_IsNumber(link) ? link->valueint : -1;
    cJSON_Delete(root);
    return v;
}

class NtripUnit : public BtDeviceTest {
protected:
    void TearDown() override
    {
        if (phone_ >= 0)
            close(phone_);
        rx_.Stop();
        SimModemRunStop(modem_);
        if (caster_ != nullptr)
            SimCasterStop(caster_);
        tap_.Stop();
        BtDeviceTest::TearDown();
    }
    // The board (a base's RTCM 3 ready), the modem with its call up, the
    // receiver on the bus and the phone; back once the network is.
    void StartAll()
    {
        GnssBoardConfig cfg;
        cfg.rtcm3_file = kRtcm3File;
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        SimModemConfig mc;
        mc.up_delay_ms = 300;
        modem_ = SimModemRunStart(mc, &ptys_["modem"], root_);
        ASSERT_NE(modem_, nullptr);
        ASSERT_EQ(StartReceiverOnBus(), 0) << Logs();
        std::string err;
        phone_ = ConnectPhone(&err);
        ASSERT_GE(phone_, 0) << err;
        ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
        // The network is there once the reachability probe ran.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile("/host/commands.log").find("ping -c 1") != std::string::npos; },
                              20000))
            << ReadFile("/host/commands.log");
    }
    int StartCaster(const SimCasterConfig &cfg)
    {
        caster_ = SimCasterStart(cfg);
        return caster_ != nullptr ? SimCasterPort(caster_) : -1;
    }
    static SimCasterMount Mount(const std::string &feed)
    {
        SimCasterMount m;
        m.name = "MOUNT";
        m.user = "USER";
        m.pass = "PASS";
        m.source_pass = "PASS";
        m.feed_file = feed;
        return m;
    }
    void Say(const std::string &line)
    {
        ASSERT_EQ(write(phone_, line.data(), line.size()), (ssize_t)line.size());
    }
    void Hear(int ms)
    {
        heard_ += SimReadFor(phone_, ms);
        RxFramesCut(&heard_, &frames_);
    }
    template <typename F>
    bool Until(F cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end;) {
            Hear(100);
            if (cond())
                return true;
        }
        return cond();
    }
    // Payloads of message id heard from frame index from on.
    std::vector<std::string> Payloads(int id, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < frames_.size(); i++)
            if (frames_[i].id == id && frames_[i].sync2 == 0x44)
                out.push_back(frames_[i].payload);
        return out;
    }
    std::vector<int> Events(int id, size_t from = 0) const
    {
        return RxEventStatuses(std::vector<RxFrame>(frames_.begin() + (long)from, frames_.end()), id);
    }
    static bool Has(const std::vector<int> &v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
    void SayParam(int port, const char *role)
    {
        Say("set datalink gprs cors param NAME 127.0.0.1 " + std::to_string(port) + " x " + role + "\r\n");
    }
    // The caster's connections of a kind.
    std::vector<SimCasterConn> Conns(int kind)
    {
        std::vector<SimCasterConn> out;
        for (const SimCasterConn &c : SimCasterConns(caster_))
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }

    BoardTap tap_;
    SimModemRun *modem_ = nullptr;
    SimCaster *caster_ = nullptr;
    int phone_ = -1;
    std::string heard_;
    std::vector<RxFrame> frames_;
};

// RTKLIB's caster: its table reaches the controller and the web page, the
// client logs in and the board takes the stream, byte for byte, in "$$VD"
// packages on its data port, and turns RTK fixed.
TEST_F(NtripUnit, ClientTakesTheStr2strStreamToTheBoard)
{
    if (!HaveTool("str2str") || !HaveTool("gpsdecode"))
        GTEST_SKIP() << "str2str or gpsdecode missing";
    ASSERT_NO_FATAL_FAILURE(StartAll());
    std::string rtcm;
    ASSERT_TRUE(SimReadFile(kRtcm3File, &rtcm));
    Str2strCaster caster;
    ASSERT_EQ(caster.Start(root_, rtcm, "USER:PASS@"), 0);
    ASSERT_TRUE(TcpListening(caster.port(), 5000));

    SayParam(caster.port(), "Client");
    ASSERT_TRUE(Until([&] { return !Payloads(318).empty(); }, 20000)) << Logs();
    EXPECT_EQ(Payloads(318)[0], "STR;MOUNT\r\n");
    EXPECT_EQ(WebPeerGet("mon", kSourceListOffset, "16384s"), "STR;MOUNT\r\n");

    size_t from = frames_.size();
    Say("set datalink gprs cors srctable MOUNT USER PASS\r\n");
    ASSERT_TRUE(Until([&] { return Has(Events(67, from), 10); }, 20000)) << Logs();
    EXPECT_EQ(Events(67, from), (std::vector<int>{1, 10}));
    EXPECT_EQ(Events(46, from), std::vector<int>{4});

    ASSERT_TRUE(WaitUntil([&] { return tap_.VdPayload(2).size() >= 12000; }, 20000)) << Logs();
    std::string payload = tap_.VdPayload(2);
    EXPECT_NE(rtcm.find(payload), std::string::npos);
    EXPECT_EQ(GnssBoardVdBad(tap_.board(), 2), 0u);
    std::vector<GnssVdPiece> pieces = tap_.VdPieces(2);
    // Full 64-byte packages carry 55 bytes; the last of a block fewer.
    size_t full = std::count_if(pieces.begin(), pieces.end(), [](const GnssVdPiece &p) { return p.data.size() == 55; });
    EXPECT_GT(full, pieces.size() / 2);
    for (const GnssVdPiece &p : pieces)
        EXPECT_LE(p.data.size(), 55u);

    // gpsd's decoder lists the same frames as the payload holds.
    std::vector<std::string> frames = Rtcm3Of(payload);
    ASSERT_GT(frames.size(), 20u);
    ASSERT_EQ(SimWriteFile(root_ + "/payload.rtcm3", payload), 0);
    std::vector<GpsdFrame> listed = GpsdRtcm3(ShellOutput("gpsdecode < " + root_ + "/payload.rtcm3"));
    ASSERT_EQ(listed.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_TRUE(GpsdSameFrame(frames[i], listed[i])) << i;

    EXPECT_TRUE(WaitUntil([&] { return WebPeerGet("gnss", kGgaQualityOffset, "B") == "4"; }, 30000));
}

// The test caster: hostile and empty tables, then the client's GGA on its
// own timer and the stream as the caster sent it; "tst setcors disconn"
// ends the client, and the external radio takes the data link.
TEST_F(NtripUnit, ClientTablesGgaAndDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    SimCasterConfig cfg;
    cfg.mounts.push_back(Mount(kRtcm3File));
    cfg.table_given = true;
    cfg.table = "STR;GOOD;x\r\nSTR;BAD MOUNT;x\r\nCAS;STR;NOT;x\r\nSTR;" + std::string(70, 'L') +
                ";x\r\nSTR;\x01" "BIN;x\r\n\r\nSTR;OTHER;y\r\n";
    int port = StartCaster(cfg);
    ASSERT_GT(port, 0);

    SayParam(port, "Client");
    ASSERT_TRUE(Until([&] { return !Payloads(318).empty(); }, 20000)) << Logs();
    EXPECT_EQ(Payloads(318)[0], "STR;GOOD\r\nSTR;OTHER\r\n");
    EXPECT_EQ(WebPeerGet("mon", kSourceListOffset, "16384s"), "STR;GOOD\r\nSTR;OTHER\r\n");
    // An empty table: an empty list, and the item cleared.
    SimCasterSetTable(caster_, "", false, false);
    SayParam(port, "Client");
    ASSERT_TRUE(Until([&] { return Payloads(318).size() == 2; }, 20000)) << Logs();
    EXPECT_EQ(Payloads(318)[1], "");
    EXPECT_EQ(WebPeerGet("mon", kSourceListOffset, "16384s"), "");

    Say("set datalink gprs cors srctable MOUNT USER PASS\r\n");
    ASSERT_TRUE(WaitUntil([&] { return SimCasterGgas(caster_).size() >= 3; }, 20000)) << Logs();
    std::vector<SimCasterConn> clients = Conns(SIM_CASTER_CLIENT);
    ASSERT_EQ(clients.size(), 1u);
    std::vector<SimCasterGga> ggas = SimCasterGgas(caster_);
    EXPECT_GE(ggas[0].ms, clients[0].accept_ms);
    EXPECT_LE(ggas[0].ms, clients[0].accept_ms + 1500);
    for (size_t i = 1; i < ggas.size(); i++) {
        EXPECT_GE(ggas[i].ms - ggas[i - 1].ms, 2700u) << i;
        EXPECT_LE(ggas[i].ms - ggas[i - 1].ms, 3500u) << i;
        EXPECT_EQ(ggas[i].line.compare(0, 3, "$GP") == 0 || ggas[i].line.compare(0, 3, "$GN") == 0, true)
            << ggas[i].line;
    }
    // What the board took is what the caster sent after its answer.
    std::string payload = tap_.VdPayload(2), sent = Conns(SIM_CASTER_CLIENT)[0].stream;
    ASSERT_GT(payload.size(), 1000u);
    EXPECT_EQ(sent.compare(0, payload.size(), payload), 0);

    size_t from = frames_.size();
    Say("tst setcors disconn\r\n");
    ASSERT_TRUE(Until([&] { return Has(Events(67, from), 0); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Conns(SIM_CASTER_CLIENT)[0].close_ms != 0; }, 3000));
    size_t attempts = SimCasterAttempts(caster_).size();
    Hear(3000);
    EXPECT_EQ(SimCasterAttempts(caster_).size(), attempts);

    from = frames_.size();
    Say("set external radio start\r\n");
    Say("set external radio end\r\n");
    ASSERT_TRUE(Until([&] { return Has(Events(46, from), 2); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return ConfigDataLink(ReadFile("/app/ConfigFile.json")) == 2; }, 5000));
}

// A failing caster is retried on a new connection after 1 s, 2 s, 4 s...;
// a caster that never answers or falls silent is given up after its time
// limit first. The data link's event goes out once, not per attempt.
struct Retry {
    const char *name;
    int fault;
    size_t bytes;
    bool answered;              // the caster's answer comes whole
    std::vector<unsigned> gaps; // between the attempts, ms
};

void PrintTo(const Retry &r, std::ostream *os)
{
    *os << r.name;
}

class NtripRetry : public NtripUnit, public ::testing::WithParamInterface<Retry> {};

TEST_P(NtripRetry, AttemptsBackOff)
{
    const Retry &r = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAll());
    SimCasterConfig cfg;
    SimCasterMount m = Mount(kRtcm3File);
    m.fault = r.fault;
    m.fault_bytes = r.bytes;
    cfg.mounts.push_back(m);
    cfg.epoch_ms = 100; // bytes flow at once after the answer
    int port = StartCaster(cfg);
    ASSERT_GT(port, 0);
    SayParam(port, "Client");
    ASSERT_TRUE(Until([&] { return !Payloads(318).empty(); }, 20000)) << Logs();
    size_t from = frames_.size();
    Say("set datalink gprs cors srctable MOUNT USER PASS\r\n");
    // The table request is one attempt too; the client's come after it.
    size_t first = SimCasterAttempts(caster_).size();
    unsigned span = 0;
    for (unsigned g : r.gaps)
        span += g + 1500;
    ASSERT_TRUE(Until([&] { return SimCasterAttempts(caster_).size() >= first + r.gaps.size() + 1; }, (int)span + 5000))
        << Logs();
    std::vector<uint64_t> at = SimCasterAttempts(caster_);
    for (size_t i = 0; i < r.gaps.size(); i++) {
        uint64_t gap = at[first + i + 1] - at[first + i];
        EXPECT_GE(gap, r.gaps[i] - 100) << i;
        EXPECT_LE(gap, r.gaps[i] + 1500) << i;
    }
    for (const SimCasterConn &c : SimCasterConns(caster_))
        EXPECT_TRUE(c.close_ms != 0 || c.id == SimCasterConns(caster_).back().id) << c.id;
    Hear(300);
    std::vector<int> link = Events(46, from), state = Events(67, from);
    EXPECT_LE(link.size(), 1u);
    EXPECT_FALSE(state.empty());
    EXPECT_EQ(Has(state, 10), r.answered);
    for (int s : state)
        EXPECT_TRUE(s == 0 || s == 1 || s == 10) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NtripRetry,
    ::testing::Values(Retry{"refuse", SIM_CASTER_FAULT_REFUSE, 0, false, {1000, 2000, 4000}},
                      Retry{"close", SIM_CASTER_FAULT_CLOSE, 0, false, {1000, 2000, 4000}},
                      Retry{"cut", SIM_CASTER_FAULT_CUT, 300, true, {1000, 2000, 4000}},
                      Retry{"silent", SIM_CASTER_FAULT_SILENT, 0, false, {11000}},
                      Retry{"stall", SIM_CASTER_FAULT_STALL, 300, true, {31000}}),
    [](const ::testing::TestParamInfo<Retry> &i) { return std::string(i.param.name); });

// The base's RTCM 3 through the NTRIP server: the caster gets the login,
// then the streamed frames whole; a rover of the caster takes them as the
// board sent them. Stream type 6 streams nothing.
TEST_F(NtripUnit, ServerUploadsTheBaseStream)
{
    if (!HaveTool("str2str"))
        GTEST_SKIP() << "str2str missing";
    ASSERT_NO_FATAL_FAILURE(StartAll());
    SimCasterConfig cfg;
    SimCasterMount m = Mount("");
    m.user.clear(); // any rover
    cfg.mounts.push_back(m);
    int port = StartCaster(cfg);
    ASSERT_GT(port, 0);
    // A base needs a fixed position; the board owns this line.
    Say("fix auto\r\n");
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 1; }, 5000));

    size_t from = frames_.size();
    SayParam(port, "Server");
    Hear(500);
    Say("set datalink gprs cors srctable MOUNT USER PASS\r\n");
    Hear(500);
    Say("log gprs rtcm1074b ontime 1\r\n");
    ASSERT_TRUE(Until([&] { return !Conns(SIM_CASTER_SOURCE).empty(); }, 20000)) << Logs();
    EXPECT_EQ(Conns(SIM_CASTER_SOURCE)[0].request,
              "SOURCE PASS /MOUNT\r\nSource-Agent: NTRIP NtripServerPOSIX/1.51\r\n\r\n");
    ASSERT_TRUE(Until([&] { return Has(Events(67, from), 10); }, 10000));
    EXPECT_TRUE(Until([&] { return Has(Events(46, from), 3); }, 5000));
    EXPECT_EQ(Logs().find("SOURCE PASS"), std::string::npos);

    const std::string out = root_ + "/rover.rtcm3";
    SimReceiver rover;
    ASSERT_EQ(rover.StartArgv({"str2str", "-in", "ntrip://any:any@127.0.0.1:" + std::to_string(port) + "/MOUNT", "-out",
                               "file://" + out},
                              root_ + "/rover.log"),
              0);
    EXPECT_TRUE(WaitUntil([&] { return Rtcm3Of(ReadWholeFile(out)).size() >= 10; }, 20000))
        << ReadWholeFile(root_ + "/rover.log");
    rover.Stop();

    std::vector<std::string> board = Rtcm3Of(tap_.Sent(2));
    std::string upload = SimCasterUpload(caster_, "MOUNT");
    std::vector<std::string> up = Rtcm3Of(upload), got = Rtcm3Of(ReadWholeFile(out));
    ASSERT_GE(got.size(), 10u);
    size_t joined = 0;
    for (const std::string &f : up)
        joined += f.size();
    EXPECT_EQ(joined, upload.size()); // nothing but whole frames
    EXPECT_TRUE(IsRunOf(board, up));
    EXPECT_TRUE(IsRunOf(board, got));
    for (const std::string &f : up)
        EXPECT_EQ(Rtcm3MessageNumber(f), 1074);

    // Stream type 6: nothing more goes up.
    Say("log gprs rtcm41bds ontime 1\r\n");
    Hear(1500);
    size_t before = SimCasterUpload(caster_, "MOUNT").size();
    Hear(3000);
    EXPECT_EQ(SimCasterUpload(caster_, "MOUNT").size(), before);
    EXPECT_TRUE(rx_.Running());
}

} // namespace
