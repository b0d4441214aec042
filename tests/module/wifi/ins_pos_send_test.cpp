#include "module/wifi/ins_pos_send.h"

#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/connect/connect.h"
#include "common/message/frame_check.h"
#include "common/message/sysdiymsg.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/platform.h"
#include "simlib/util.h"
#include "support/test_root.h"
#include "support/wait.h"
#include "tools/byteorder/byteorder.h"

namespace {

using Clock = std::chrono::steady_clock;

static int ElapsedMs(Clock::time_point since)
{
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class InsPosSendTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        PlatOptions opt;
        PlatOptionsFromEnv(&opt);
        opt.root = root_.c_str();
        opt.tcp_port_offset = SimFreeLoopbackPort() - INS_POS_PORT;
        ASSERT_EQ(PlatInit(&opt), 0);
        port_ = PlatTcpPort(INS_POS_PORT);
    }
    void TearDown() override
    {
        StopWorkThreads();
        for (int fd : clients_)
            close(fd);
        for (int i = 0; i < SYS_DIY_MSG_ROWS; i++)
            SysDiyMsgManageBuf[i].interval_ms = 0;
        TestRoot::TearDown();
    }
    static void Order(const char *text)
    {
        char line[128];
        snprintf(line, sizeof(line), "%s", text);
        SysDiyMsgOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    }
    // The server and the periodic-message thread with 5005 at 5 Hz.
    void StartServing()
    {
        ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
        ASSERT_EQ(InitInsPosTcpSocket(), 0);
        Order("log receiverpos ontime 0.2");
        ASSERT_EQ(StartWorkThread(MessageManageThread, nullptr, 262144), 0);
    }
    int Client(int rcvbuf = 0)
    {
        int fd = SimConnectLoopback(port_, 50);
        if (fd >= 0 && rcvbuf > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        clients_.push_back(fd);
        return fd;
    }
    // Reads what arrives within ms; stops early at the peer's end (*eof) or
    // once enough bytes came.
    static std::string ReadFor(int fd, int ms, bool *eof = nullptr, size_t enough = SIZE_MAX)
    {
        std::string got;
        auto start = Clock::now();
        for (int left = ms; left > 0 && got.size() < enough; left = ms - ElapsedMs(start)) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                break;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                if (eof != nullptr)
                    *eof = true;
                break;
            }
            got.append(buf, (size_t)n);
        }
        return got;
    }
    // Waits for the first bytes of a client: it has been accepted.
    static bool FirstFrame(int fd) { return ReadFor(fd, 3000, nullptr, 88).size() >= 88; }
    int port_ = 0;
    std::vector<int> clients_;
};

TEST_F(InsPosSendTest, NoClientAndRepeatedStart)
{
    const char frame[88] = {};
    EXPECT_EQ(SendInsPosMsg(frame, sizeof(frame)), -1); // before the server exists
    ASSERT_EQ(InitInsPosTcpSocket(), 0);
    ASSERT_EQ(InitInsPosTcpSocket(), 0); // a second access-point start
    EXPECT_EQ(WorkThreadsRunning(), 1);
    EXPECT_EQ(SendInsPosMsg(frame, sizeof(frame)), -1);

    // The listener is on the loopback address at the offset port.
    int fd = Client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([] { return g_InsPosTcpInfo.ConnectSocketFd >= 0; }));
    EXPECT_EQ(SendInsPosMsg(frame, sizeof(frame)), 88);
    EXPECT_EQ(ReadFor(fd, 1000).size(), 88u); // nothing queued from before
}

TEST_F(InsPosSendTest, ClientGetsPositionFramesAtTheRequestedRate)
{
    StartServing();
    int fd = Client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(FirstFrame(fd));
    std::string got = ReadFor(fd, 2000);
    ASSERT_EQ(got.size() % 88, 0u);
    int frames = (int)(got.size() / 88);
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 12);
    std::string walk;
    for (int i = 0; i < frames; i++) {
        const uint8_t *f = (const uint8_t *)got.data() + i * 88;
        EXPECT_EQ(f[0], 0xAA);
        EXPECT_EQ(f[1], 0x44);
        EXPECT_EQ(f[2], 0x12);
        EXPECT_EQ(LeGetU16(f + 4), 5005);
        walk += "5005 88 ok\n";
    }
    EXPECT_EQ(PythonFrameWalk(root_, got), walk);
    for (const std::string &r : DrainReplies()) // not to the controller
        EXPECT_NE(LeGetU16((const uint8_t *)r.data() + 4), 5005);
}

TEST_F(InsPosSendTest, NewClientReplacesThePrevious)
{
    StartServing();
    int first = Client();
    ASSERT_TRUE(FirstFrame(first));
    int second = Client();
    ASSERT_TRUE(FirstFrame(second));
    bool eof = false;
    ReadFor(first, 3000, &eof);
    EXPECT_TRUE(eof);
    EXPECT_GE(ReadFor(second, 1000).size(), 3 * 88u);
}

TEST_F(InsPosSendTest, StalledClientIsDroppedWithoutStallingOtherRows)
{
    StartServing();
    Order("log insrtkstatusb ontime 0.05");
    int fd = Client(4096);
    ASSERT_TRUE(FirstFrame(fd));
    // The rows this machine gets out in the window with nothing stalled: a
    // loaded one gets fewer than the 30 of 20 Hz.
    DrainReplies();
    int baseline = 0;
    for (auto start = Clock::now(); ElapsedMs(start) < 1500; usleep(20000))
        baseline += (int)DrainReplies().size();
    // The client stops reading: fill its path so the next frame cannot go.
    int srv = g_InsPosTcpInfo.ConnectSocketFd;
    ASSERT_GE(srv, 0);
    static char filler[65536];
    while (send(srv, filler, sizeof(filler), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    DrainReplies();
    auto start = Clock::now();
    int dropped_ms = -1, rows = 0;
    while (ElapsedMs(start) < 1500) {
        rows += (int)DrainReplies().size();
        if (dropped_ms < 0 && g_InsPosTcpInfo.ConnectSocketFd < 0)
            dropped_ms = ElapsedMs(start);
        usleep(20000);
    }
    // Next 5005 within 200 ms, then the bounded wait.
    EXPECT_GE(dropped_ms, 0);
    EXPECT_LE(dropped_ms, 200 + INS_POS_SEND_MS + 300);
    // 30 frames of 177 at 20 Hz; the one bounded wait costs about 4. A
    // wait on every frame to the stalled client would cost nearly all.
    EXPECT_GE(rows, baseline * 2 / 3) << baseline << " rows with nothing stalled";
    bool eof = false;
    while (!eof && ReadFor(fd, 2000, &eof).size() > 0) {
    }
    EXPECT_TRUE(eof);
}

} // namespace
