#include "protocol/hardware_protocol/uart/uart.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "common/thread/thread.h"
#include "gnss/gnss_setup.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"

namespace {

// Big enough that it must not live on a test's stack.
UART_CHANNEL(g_chan);

class UartTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(SimPtyOpen(&pty_), 0);
        ASSERT_EQ(SimPtyLink(pty_, root_, "/dev/ttyS9"), 0);
    }
    void TearDown() override
    {
        if (g_chan.fd >= 0)
            close(g_chan.fd);
        g_chan.fd = -1;
        SimPtyClose(&pty_);
        TestRoot::TearDown();
    }
    SimPty pty_;
};

std::string PatternText(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + seed) & 0xff);
    return s;
}

struct RingCase {
    uint32_t start;
    uint32_t len;
    uint32_t w_after;
};

// Reads go through the real reader: pty -> Read_UartPort -> ring -> consumer.
TEST_F(UartTest, ReaderAppendsAcrossTheRingEnd)
{
    const RingCase cases[] = {
        {UART_RING_SIZE - 10, 10, 0},    // ends exactly at the end
        {UART_RING_SIZE - 5, 12, 7},     // straddles the end
        {100, 2047, 2147},               // one full read in the middle
    };
    ASSERT_EQ(UartInit(&g_chan, "/dev/ttyS9", 115200), 0);
    for (const RingCase &c : cases) {
        SCOPED_TRACE(c.start);
        g_chan.w_index = c.start;
        g_chan.r_index = c.start;
        std::string data = PatternText(c.len, (int)c.start);
        ASSERT_EQ(SimWriteAll(pty_.master, data.data(), data.size()), 0);
        uint32_t got = 0;
        for (int i = 0; i < 50 && got < c.len; i++) {
            int n = Read_UartPort(&g_chan);
            ASSERT_GE(n, 0);
            got += (uint32_t)n;
        }
        ASSERT_EQ(got, c.len);
        EXPECT_EQ(g_chan.w_index.load(), c.w_after);
        std::vector<uint8_t> out(c.len + 16);
        ASSERT_EQ(UartRingRead(&g_chan, out.data(), (uint32_t)out.size()), c.len);
        EXPECT_EQ(std::string(out.begin(), out.begin() + c.len), data);
        EXPECT_EQ(UartRingUnread(&g_chan), 0u);
    }
}

TEST_F(UartTest, SecondWriterAppendsLikeTheReader)
{
    Init_UartInfo(&g_chan);
    g_chan.w_index = UART_RING_SIZE - 3;
    g_chan.r_index = UART_RING_SIZE - 3;
    std::string data = "abcdefgh";
    UartRingAppend(&g_chan, (const uint8_t *)data.data(), (uint32_t)data.size());
    uint8_t out[16];
    ASSERT_EQ(UartRingRead(&g_chan, out, sizeof(out)), data.size());
    EXPECT_EQ(std::string((char *)out, data.size()), data);
}

TEST_F(UartTest, SpeedTableFallsBackTo9600)
{
    const struct {
        int speed;
        speed_t expect;
    } cases[] = {
        {1500000, B9600}, {12345, B9600},      {19200, B19200},   {115200, B115200},
        {460800, B460800}, {921600, B921600},  {9600, B9600},
    };
    int fd = Open_Uart_Port("/dev/ttyS9");
    ASSERT_GE(fd, 0);
    for (const auto &c : cases) {
        ASSERT_EQ(Set_Uart_Port(fd, c.speed, 8, 'N', 1), 0);
        struct termios tio;
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), c.expect) << c.speed;
        EXPECT_EQ(cfgetispeed(&tio), c.expect) << c.speed;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, (tcflag_t)CS8);
    }
    close(fd);
}

UART_CHANNEL(never_opened);

TEST_F(UartTest, ChannelWithoutPortRefusesWithoutBlocking)
{
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Write_Msg_To_Uart(&never_opened, "x", 1), -1);
    EXPECT_EQ(Read_UartPort(&never_opened), -1);
    EXPECT_EQ(UartInit(&g_chan, "/dev/ttyS_missing", 115200), -1);
    EXPECT_EQ(g_chan.fd, -1);
    EXPECT_EQ(Write_Msg_To_Uart(&g_chan, "x", 1), -1);
    EXPECT_EQ(Write_Msg_To_Uart(nullptr, "x", 1), -1);
    // Blocking would be seconds or for ever; a loaded machine may take a few hundred ms.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(UartTest, WriteReachesThePort)
{
    ASSERT_EQ(UartInit(&g_chan, "/dev/ttyS9", 115200), 0);
    std::string data = PatternText(256, 3);
    EXPECT_EQ(Write_Msg_To_Uart(&g_chan, data.data(), (int)data.size()), 256);
    EXPECT_EQ(SimReadFor(pty_.master, 200), data);
}

// A device that is not a pseudo-terminal must never be opened by the host build.
TEST_F(UartTest, HostRefusesRealDevices)
{
    ASSERT_EQ(symlink("/dev/tty", (root_ + "/dev/ttyS3").c_str()), 0);
    EXPECT_EQ(Open_Uart_Port("/dev/ttyS3"), -1);
    EXPECT_EQ(Open_Uart_Port("/dev/../../dev/tty"), -1);
}

TEST_F(UartTest, CaptureFileTakesTheDataPortInsteadOfTheRing)
{
    ASSERT_EQ(UartInit(&GNSSCOM2Info, "/dev/ttyS9", 921600), 0);
    std::string cap = root_ + "/capture.bin";
    fd_crc_check = open(cap.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_crc_check, 0);
    ASSERT_EQ(SimWriteAll(pty_.master, "\xAA\x44\x12", 3), 0);
    EXPECT_EQ(Read_UartPort(&GNSSCOM2Info), 3);
    close(fd_crc_check);
    fd_crc_check = -1;
    EXPECT_EQ(UartRingUnread(&GNSSCOM2Info), 0u);
    EXPECT_EQ(ReadWholeFile(cap), "\xAA\x44\x12");
    close(GNSSCOM2Info.fd);
    GNSSCOM2Info.fd = -1;
}

// The board is told the new speed twice at 115200 on its command port before
// the local port follows.
TEST_F(UartTest, BoardPortSpeedMoveSendsTheCommandTwice)
{
    FakeClock::Install();
    ASSERT_EQ(GNSS_InitUartPort(&GNSSCOM1Info, "/dev/ttyS9"), 0);
    EXPECT_EQ(GNSS_InitUartBaudRate(&GNSSCOM1Info, 460800, 1), 0);
    const std::string once = "com com1 460800\r\ncom com1 460800\r\nsaveconfig\r\n";
    EXPECT_EQ(SimReadFor(pty_.master, 200), once + once);
    EXPECT_EQ(FakeClock::slept_ms.load(), 300u);
    struct termios tio;
    ASSERT_EQ(tcgetattr(GNSSCOM1Info.fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), (speed_t)B460800);
    close(GNSSCOM1Info.fd);
    GNSSCOM1Info.fd = -1;
    EXPECT_EQ(GNSS_InitUartBaudRate(&GNSSCOM1Info, 460800, 1), -1);
}

} // namespace

namespace {

// The consumer sleeps until bytes arrive, not for a fixed poll period.
UART_CHANNEL(ch);

TEST(UartRingWaitTest, WakesOnAppendAndTimesOutOtherwise)
{
    Init_UartInfo(&ch); // empty also when the case runs again in this process
    auto t0 = std::chrono::steady_clock::now();
    UartRingWait(&ch, 50);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        UartRingAppend(&ch, (const uint8_t *)"x", 1);
    });
    t0 = std::chrono::steady_clock::now();
    UartRingWait(&ch, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(UartRingUnread(&ch), 1u);
    writer.join();
}

} // namespace

namespace {

UART_CHANNEL(g_moved);

// A reader waits on its port without a time limit; a new port set on the
// channel wakes it, and it reads from the new one.
class UartReaderTest : public TestRoot {};

TEST_F(UartReaderTest, NewPortWakesTheWaitingReader)
{
    SimPty a, b;
    ASSERT_EQ(SimPtyOpen(&a), 0);
    ASSERT_EQ(SimPtyOpen(&b), 0);
    ASSERT_EQ(SimPtyLink(a, root_, "/dev/ttyS7"), 0);
    ASSERT_EQ(SimPtyLink(b, root_, "/dev/ttyS8"), 0);
    ASSERT_EQ(UartInit(&g_moved, "/dev/ttyS7", 115200), 0);
    int old_fd = g_moved.fd;
    ASSERT_EQ(StartWorkThread(UartReadHandleThread, &g_moved, 256 * 1024), 0);
    ASSERT_EQ(SimWriteAll(a.master, "one", 3), 0);
    for (int i = 0; i < 200 && UartRingUnread(&g_moved) < 3; i++)
        usleep(10000);
    ASSERT_EQ(UartRingUnread(&g_moved), 3u);

    usleep(50000); // the reader waits on the old port again
    ASSERT_EQ(UartInitEx1(&g_moved, "/dev/ttyS8", 115200), 0);
    ASSERT_EQ(SimWriteAll(b.master, "two", 3), 0);
    for (int i = 0; i < 200 && UartRingUnread(&g_moved) < 6; i++)
        usleep(10000);
    uint8_t out[8];
    ASSERT_EQ(UartRingRead(&g_moved, out, sizeof(out)), 6u);
    EXPECT_EQ(std::string((char *)out, 6), "onetwo");
    StopWorkThreads();
    close(old_fd);
    close(g_moved.fd);
    g_moved.fd = -1;
    SimPtyClose(&a);
    SimPtyClose(&b);
}

// A port closed under the reader (the USB cable pulled) and opened again
// (the host configured the gadget): the reader waits, then reads the new one.
TEST_F(UartReaderTest, ClosedPortIsWaitedForAndTheReopenedOneRead)
{
    SimPty a, b;
    ASSERT_EQ(SimPtyOpen(&a), 0);
    ASSERT_EQ(SimPtyLink(a, root_, "/dev/ttyS7"), 0);
    ASSERT_EQ(UartInit(&g_moved, "/dev/ttyS7", 115200), 0);
    ASSERT_EQ(StartWorkThread(UartReadHandleThread, &g_moved, 256 * 1024), 0);
    usleep(50000);
    UartClosePort(&g_moved);
    EXPECT_EQ(g_moved.fd, -1);
    EXPECT_EQ(Write_Msg_To_Uart(&g_moved, "x", 1), -1);
    ASSERT_EQ(SimPtyOpen(&b), 0);
    ASSERT_EQ(SimPtyLink(b, root_, "/dev/ttyS8"), 0);
    ASSERT_EQ(UartOpenPort(&g_moved, "/dev/ttyS8", 115200), 0);
    ASSERT_EQ(UartOpenPort(&g_moved, "/dev/ttyS7", 115200), 0); // has one: left alone
    ASSERT_EQ(SimWriteAll(b.master, "back", 4), 0);
    for (int i = 0; i < 200 && UartRingUnread(&g_moved) < 4; i++)
        usleep(10000);
    uint8_t out[8];
    ASSERT_EQ(UartRingRead(&g_moved, out, sizeof(out)), 4u);
    EXPECT_EQ(std::string((char *)out, 4), "back");
    StopWorkThreads();
    UartClosePort(&g_moved);
    SimPtyClose(&a);
    SimPtyClose(&b);
}

// A streaming port is read in batches: a burst takes one read, not one a byte.
TEST_F(UartReaderTest, StreamingPortIsReadInBatches)
{
    SimPty a;
    ASSERT_EQ(SimPtyOpen(&a), 0);
    ASSERT_EQ(SimPtyLink(a, root_, "/dev/ttyS7"), 0);
    ASSERT_EQ(UartInit(&g_moved, "/dev/ttyS7", 921600), 0);
    g_moved.batch_ms = 20;
    ASSERT_EQ(StartWorkThread(UartReadHandleThread, &g_moved, 256 * 1024), 0);
    std::string sent;
    int appends = 0;
    uint32_t last_w = g_moved.w_index.load();
    for (int i = 0; i < 100; i++) { // 10 bytes a millisecond for 100 ms
        std::string piece = PatternText(10, i);
        ASSERT_EQ(SimWriteAll(a.master, piece.data(), piece.size()), 0);
        sent += piece;
        usleep(1000);
        uint32_t w = g_moved.w_index.load();
        appends += w != last_w;
        last_w = w;
    }
    for (int i = 0; i < 200 && UartRingUnread(&g_moved) < sent.size(); i++)
        usleep(10000);
    std::vector<uint8_t> out(sent.size() + 16);
    ASSERT_EQ(UartRingRead(&g_moved, out.data(), (uint32_t)out.size()), sent.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + sent.size()), sent);
    EXPECT_LT(appends, 25) << "about one read per 20 ms batch";
    StopWorkThreads();
    close(g_moved.fd);
    g_moved.fd = -1;
    SimPtyClose(&a);
}

} // namespace
