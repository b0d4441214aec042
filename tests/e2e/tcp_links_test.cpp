// The TCP links of the running receiver with the simulated board: a client
// link that feeds a server's corrections to the board, and a base's RTCM 3
// served to ten RTKLIB clients.
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/rover_tools.h"
#include "support/shell.h"
#include "support/sim_device.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

// Settings reach the receiver as writes at byte offsets into its shared configuration segment,
// which the helpers compute from the struct layout and pack into web-peer commands. A tap between
// the receiver and the simulated board records the bytes going each way. Each test starts the tap
// and receiver, sets up one link, and marks the current size of a recording so that earlier
// traffic is left out. It then compares what came out of the far end with what went in, byte for
// byte.
const int kOpNtripServer = 52;

// Offsets in the configuration segment.
size_t TcpField(int link, size_t field)
{
    // Links count from 0, so link 1 is the second element: the start of the array plus one whole
    // EthTCPConfig plus the field's own offset.
    return offsetof(ReceiverConfig, TCP) + (size_t)link * sizeof(EthTCPConfig) + field;
}
size_t Tcp1Freq(int row)
{
    return offsetof(ReceiverConfig, Tcp1MsgManageConfig) + (size_t)row * sizeof(MsgManageConfig) +
           offsetof(MsgManageConfig, MsgFreq);
}
std::string Set(size_t off, const std::string &fmt, const std::string &value)
{
    // The trailing space lets several results be joined into one peer command line: Set(2113,
    // "<I", "15") gives "set:cfg:2113:<I:15 ".
    return "set:cfg:" + std::to_string(off) + ":" + fmt + ":" + value + " ";
}

std::vector<std::string> Rtcm3Frames(const std::string &stream)
{
    std::vector<std::string> out;
    for (const GnssChunk &c : GnssSplitStream(stream))
        if (c.kind == GNSS_CHUNK_RTCM3)
            out.push_back(stream.substr(c.off, c.len));
    return out;
}

class TcpLinksE2eTest : public SimDeviceTest {
protected:
    void TearDown() override
    {
        // The tap was given pointers to the fixture's pseudo-terminals, so it stops after the
        // receiver that talks through it and before the base class tears down.
        rx_.Stop();
        tap_.Stop();
        SimDeviceTest::TearDown();
    }
    void Start(const GnssBoardConfig &cfg)
    {
        // The board side must be ready before the receiver starts, because the wait below ends
        // only once the version exchange has been seen.
        ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        ASSERT_EQ(StartReceiver(), 0);
        ASSERT_TRUE(WaitUntil([&] { return tap_.VersionTakenAt() != 0; }, 15000)) << Logs();
    }
    std::string Gpsdecode(const std::string &bytes, const std::string &name)
    {
        std::string path = root_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before gpsdecode reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return ShellOutput("gpsdecode < " + path);
    }
    BoardTap tap_;
};

TEST_F(TcpLinksE2eTest, ClientLinkPassesTheServersBytesToTheBoardUnchanged)
{
    Start(GnssBoardConfig());
    const std::string rtcm = ReadWholeFile(TESTDATA_DIR "/GMSD7_20121014.rtcm3");
    int port = 0;
    int lfd = SimListenLoopback(port, &port);
    ASSERT_GE(lfd, 0);
    WebPeer(Set(TcpField(1, offsetof(EthTCPConfig, WorkMode)), "<I", "1") +
            Set(TcpField(1, offsetof(EthTCPConfig, ServerIP)), "64s", "127.0.0.1") +
            Set(TcpField(1, offsetof(EthTCPConfig, ServerPort)), "<I", std::to_string(port)) +
            Set(TcpField(1, offsetof(EthTCPConfig, Enable)), "B", "1"));
    struct pollfd p = {lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the link did not connect";
    int conn = accept(lfd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    // Start-up commands already written to the board lie before this mark and stay out of the
    // comparison.
    size_t from = tap_.WrittenSize(2);
    ASSERT_EQ(SimWriteAll(conn, rtcm.data(), rtcm.size()), 0);
    ASSERT_TRUE(WaitUntil([&] { return tap_.WrittenSize(2) - from >= rtcm.size(); }, 20000))
        << tap_.WrittenSize(2) - from;
    std::string got = tap_.Written(2, from);
    EXPECT_TRUE(got == rtcm) << got.size() << " bytes";
    std::string want = Gpsdecode(rtcm, "sent.rtcm3");
    // Two empty decodes would also be equal, so the reference must have real content.
    EXPECT_GT(want.size(), 1000u);
    EXPECT_EQ(Gpsdecode(got, "board.rtcm3"), want);
    close(conn);
    close(lfd);
    EXPECT_TRUE(rx_.Running());
}

TEST_F(TcpLinksE2eTest, BaseRtcmReachesTenStr2strClientsAlike)
{
    GnssBoardConfig cfg;
    cfg.rtcm3_file = TESTDATA_DIR "/GMSD7_20121014.rtcm3";
    Start(cfg);
    // Base at a stored position (as the web process sets it).
    WebPeer("set:cfg:794:<d:113.9 set:cfg:802:B:69 set:cfg:810:<d:22.5 set:cfg:818:B:78 set:cfg:826:<d:50.0 "
            "set:cfg:834:B:1 set:cfg:3029:B:3 set:cfg:2767:B:1");
    EXPECT_EQ(WebPeerRunOperation(kOpNtripServer), "0");
    ASSERT_TRUE(WaitUntil([&] { return GnssBoardFixMode(tap_.board()) == 2; }, 5000));

    int port = SimFreeLoopbackPort();
    WebPeer(Set(TcpField(0, offsetof(EthTCPConfig, WorkMode)), "<I", "2") +
            Set(TcpField(0, offsetof(EthTCPConfig, LocalPort)), "<I", std::to_string(port)) +
            Set(TcpField(0, offsetof(EthTCPConfig, Enable)), "B", "1"));
    ASSERT_TRUE(TcpListening(port, 20000));

    std::vector<std::unique_ptr<SimReceiver>> clients;
    for (int i = 0; i < 10; i++) {
        clients.emplace_back(new SimReceiver());
        std::string out = root_ + "/client" + std::to_string(i) + ".rtcm3";
        ASSERT_EQ(clients.back()->StartArgv({"str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(port), "-out",
                                             "file://" + out},
                                            root_ + "/host/str2str.out"),
                  0);
    }
    // The ten clients need time to take their places, or the extra connection could be one of the
    // first ten.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // The eleventh is let in and put out at once.
    int extra = SimConnectLoopback(port, 1);
    ASSERT_GE(extra, 0);
    struct pollfd p = {extra, POLLIN, 0};
    char c;
    // Readable with a zero-byte read means the peer closed the connection; a timeout or received
    // data fails.
    EXPECT_TRUE(poll(&p, 1, 3000) == 1 && recv(extra, &c, 1, 0) == 0);
    close(extra);

    // RTCM 3.2 routed to TCP1; the board is asked for it.
    size_t from = tap_.SentSize(2);
    WebPeer(Set(Tcp1Freq(3), "16s", "1"));
    EXPECT_EQ(WebPeerRunOperation(ENTRY_TCP1_OP), "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(12000));
    WebPeer(Set(Tcp1Freq(3), "16s", "off"));
    // Frames still on their way reach every client before the clients are stopped, so their files
    // end at the same point.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (auto &cl : clients)
        cl->Stop();

    // The frames of the routed message numbers, as the board sent them.
    const int routed_ids[] = {1074, 1084, 1094, 1114, 1124, 1005, 1033, 1042, 1046, 1230, 1019, 1020};
    std::vector<std::string> routed;
    for (const std::string &f : Rtcm3Frames(tap_.Sent(2, from)))
        for (int id : routed_ids)
            if (Rtcm3MessageNumber(f) == id)
                routed.push_back(f);
    ASSERT_GT(routed.size(), 20u);

    std::string first = ReadWholeFile(root_ + "/client0.rtcm3");
    std::vector<std::string> got = Rtcm3Frames(first);
    ASSERT_GT(got.size(), 20u);
    // The clients' data may begin after the first routed frame. If got[0] equals routed[2], at is
    // 2 and 30 received frames are compared with routed[2] to routed[31].
    size_t at = 0;
    while (at < routed.size() && routed[at] != got[0])
        at++;
    ASSERT_LT(at, routed.size());
    std::string run;
    for (size_t i = at; i < at + got.size() && i < routed.size(); i++)
        run += routed[i];
    // Comparing the raw file, not just its frames, also catches stray bytes, gaps and reordering.
    EXPECT_TRUE(first == run) << first.size() << " vs " << run.size();
    for (int i = 1; i < 10; i++)
        EXPECT_TRUE(ReadWholeFile(root_ + "/client" + std::to_string(i) + ".rtcm3") == first) << "client " << i;
    EXPECT_TRUE(rx_.Running());
}

} // namespace
