// The external radio: the board's correction frames through the
// demultiplexer into the send ring and out of the LEMO port, and the
// "$$RJ"/"$$RI" relay between the LEMO port and the controller side.
#include "module/radio/extradio.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/gnssdata.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "common/config/product.h"
#include "common/devdebug/devdebug.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/sounder/sounder.h"
#include "simlib/pty.h"
#include "simlib/rtcm_tap.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string S(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Length of the whole frame at the start of s by its own header, 0 if none.
size_t FrameAt(const std::string &s, size_t at)
{
    if (at + 3 > s.size() || (uint8_t)s[at] != 0xD3)
        return 0;
    size_t len = (((uint8_t)s[at + 1] & 0x03u) << 8 | (uint8_t)s[at + 2]) + 6;
    return at + len <= s.size() ? len : 0;
}

// Whether a write of the sender is whole frames, at most one chunk (or one
// longer frame alone).
bool WholeFramesChunk(const std::string &w)
{
    size_t at = 0, frames = 0;
    while (at < w.size()) {
        size_t len = FrameAt(w, at);
        if (len == 0)
            return false;
        at += len;
        frames++;
    }
    return w.size() <= EXT_RADIO_CHUNK_MAX || frames == 1;
}

class ExtRadioTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct("TM5R08"); // has the external radio
        ASSERT_TRUE(DevExtRadio());
        demux_.reset(new GnssDemux());
        GnssDemuxInit(demux_.get());
    }
    void TearDown() override
    {
        StopWorkThreads();
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        CloseUnitPort(&lemo_, &LemoRadioCOM1Info);
        TestRoot::TearDown();
    }
    void OpenPorts()
    {
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        ASSERT_EQ(OpenUnitPort(&lemo_, root_, "/dev/ttyS2", &LemoRadioCOM1Info, 115200), 0);
    }
    // The board's data port: the bytes through the demultiplexer.
    void Board(const Bytes &stream) { GnssDemuxBytes(demux_.get(), stream.data(), (uint32_t)stream.size()); }
    // Everything the ring holds, pop by pop.
    std::vector<std::string> Pops()
    {
        std::vector<std::string> out;
        uint8_t buf[EXT_RADIO_FRAME_MAX];
        for (int n; (n = PopExtRadioOemData(&g_SendExtRadioUartinfo, buf)) > 0;)
            out.emplace_back((const char *)buf, (size_t)n);
        return out;
    }
    static std::string Joined(const std::vector<std::string> &v)
    {
        std::string s;
        for (const std::string &x : v)
            s += x;
        return s;
    }
    int LogLines(const std::string &needle)
    {
        std::string logs = Logs();
        int n = 0;
        for (size_t at = logs.find(needle); at != std::string::npos; at = logs.find(needle, at + 1))
            n++;
        return n;
    }
    std::unique_ptr<GnssDemux> demux_;
    SimPty usb_, lemo_;
};

// The board's stream with every kind of frame: only the nine correction
// kinds reach the ring, whole and in order; pops are whole frames of at
// most a chunk, the longest frame alone. Without an external radio nothing
// is queued and the sender ends at once.
TEST_F(ExtRadioTest, OnlyTheNineKindsReachTheRing)
{
    const int forwarded[] = {4078, 1005, 1230, 1074, 1084, 1124, 1094, 1033, 1114};
    const int others[] = {1077, 1019, 1006, 1020, 1042, 1046, 1087, 4094};
    Bytes stream, want;
    uint8_t fill = 1;
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < 9; i++) {
            Bytes f = Rtcm3FrameBytes(Rtcm3Payload((uint16_t)forwarded[i], 40 + 37 * i + round, fill++));
            Bytes o = Rtcm3FrameBytes(Rtcm3Payload((uint16_t)others[i % 8], 60 + i, fill++));
            Bytes broken = f;
            broken[10] ^= 0x40; // fails its CRC: never complete
            stream = stream + f + o + (i % 4 == 0 ? broken : NovFrame(42, Bytes(50, fill))) +
                     B("$GPGGA,1,2,3*00\r\n");
            want = want + f;
        }
    }
    Bytes longest = Rtcm3FrameBytes(Rtcm3Payload(1074, 1023, 0x5A));
    stream = stream + longest;
    want = want + longest;

    struct Case {
        const char *hw;
        bool radio;
    } cases[] = {{"TM5R08", true}, {"TM5R09", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        ExtRadioReset();
        IdentifyProduct(c.hw);
        ASSERT_EQ(DevExtRadio() != 0, c.radio);
        Board(stream);
        std::vector<std::string> pops = Pops();
        EXPECT_EQ(Joined(pops), c.radio ? S(want) : "");
        for (const std::string &p : pops)
            EXPECT_TRUE(WholeFramesChunk(p)) << p.size();
        if (c.radio) {
            EXPECT_EQ(pops.back(), S(longest));
        }
        EXPECT_EQ(ExtRadioDroppedFrames(), 0u);
    }
    // Still the product without the radio: no sender.
    ASSERT_EQ(StartWorkThread(ExtraRadioSendThread, NULL, 262144), 0);
    EXPECT_TRUE(WaitUntil([] { return WorkThreadsRunning() == 0; }, 2000));
}

// The ring never overwrites what is not sent: a frame that does not fit is
// dropped whole and counted (one log line per burst), a frame ending right
// at the ring's end is kept, and order holds across the wrap.
TEST_F(ExtRadioTest, FullRingDropsNewFramesWhole)
{
    // 1024-byte frames: 100 of them are exactly the ring.
    auto frame = [](int i) { return Rtcm3FrameBytes(Rtcm3Payload(1074, 1018, (uint8_t)i)); };
    ASSERT_EQ(frame(0).size() * 100, EXT_RADIO_RING_SIZE);
    Board(frame(0));
    EXPECT_EQ(Joined(Pops()), S(frame(0)));
    std::string want;
    for (int i = 1; i <= 99; i++) { // the 99th ends at the ring's last byte
        Board(frame(i));
        want += S(frame(i));
    }
    EXPECT_EQ(ExtRadioDroppedFrames(), 0u);
    for (int i = 100; i < 105; i++)
        Board(frame(i)); // 1023 bytes free: a burst of drops
    EXPECT_EQ(ExtRadioDroppedFrames(), 5u);
    std::vector<std::string> pops = Pops();
    EXPECT_EQ(Joined(pops), want);
    for (const std::string &p : pops)
        EXPECT_TRUE(WholeFramesChunk(p));
    Board(frame(105));
    EXPECT_EQ(Joined(Pops()), S(frame(105)));

    // From an empty ring at 0 one byte stays free: the 100th frame is dropped.
    for (int i = 0; i < 100; i++)
        Board(frame(i));
    EXPECT_EQ(ExtRadioDroppedFrames(), 6u);
    EXPECT_EQ(Joined(Pops()).size(), 99 * frame(0).size());
    EXPECT_EQ(LogLines("External radio behind"), 2);
}

// The sender writes whole frames in chunks (a socket of records shows each
// write), waits on the ring meanwhile, and writes nothing while an echo
// sounder uses the LEMO port.
TEST_F(ExtRadioTest, SenderWritesWholeFramesAndYieldsToAnEchoSounder)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    LemoRadioCOM1Info.fd = sv[0];
    ASSERT_EQ(StartWorkThread(ExtraRadioSendThread, NULL, 262144), 0);
    auto records = [&](size_t bytes, int ms) {
        std::vector<std::string> got;
        size_t total = 0;
        char buf[4096];
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); total < bytes && Clock::now() < end;) {
            ssize_t n = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.emplace_back(buf, (size_t)n);
                total += (size_t)n;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return got;
    };
    Bytes burst;
    for (int i = 0; i < 40; i++)
        burst = burst + Rtcm3FrameBytes(Rtcm3Payload(i % 2 ? 1074 : 1084, 100 + 53 * (i % 9), (uint8_t)i));
    burst = burst + Rtcm3FrameBytes(Rtcm3Payload(1094, 1023, 7));
    Board(burst);
    std::vector<std::string> got = records(burst.size(), 3000);
    EXPECT_EQ(Joined(got), S(burst));
    for (const std::string &w : got)
        EXPECT_TRUE(WholeFramesChunk(w)) << w.size();
    EXPECT_GT(got.size(), 1u);

    SetSounderType(SOUNDER_HZTC);
    Board(burst);
    EXPECT_TRUE(records(1, 300).empty());
    EXPECT_TRUE(Pops().empty()); // taken and dropped, not kept for later
    SetSounderType(SOUNDER_NONE);
    Bytes one = Rtcm3FrameBytes(Rtcm3Payload(1005, 19, 3));
    Board(one);
    EXPECT_EQ(Joined(records(one.size(), 3000)), S(one));
    StopWorkThreads();
    LemoRadioCOM1Info.fd = -1;
    close(sv[0]);
    close(sv[1]);
}

// Nobody reads the LEMO port: the ring fills and drops, while debug text
// still reaches the USB port, the LEMO command thread still runs its lines
// and a relay write returns. Once the port is read again the frames that
// were kept come out whole and in order.
TEST_F(ExtRadioTest, StalledLemoReaderHoldsUpNoOne)
{
    OpenPorts();
    ASSERT_EQ(StartWorkThread(ExtraRadioSendThread, NULL, 262144), 0);
    ASSERT_EQ(StartWorkThread(UartReadHandleThread, &LemoRadioCOM1Info, 262144), 0);
    ASSERT_EQ(StartWorkThread(OrderHandleThread, &LemoRadioCOM1Info, 1048576), 0);
    std::vector<std::string> pushed;
    for (int i = 0; i < 600; i++) {
        Bytes f = Rtcm3FrameBytes(Rtcm3Payload(1074, 300 + (i % 400), (uint8_t)i));
        pushed.push_back(S(f));
        Board(f);
    }
    ASSERT_TRUE(WaitUntil([] { return ExtRadioDroppedFrames() > 0; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto t0 = Clock::now();
    DebugInfo("still here\r\n");
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_NE(SimReadUntil(usb_.master, "still here\r\n", 2000).find("still here\r\n"), std::string::npos);
    const std::string up = "$$RJ,1,hello\r\n";
    ASSERT_EQ(SimWriteAll(lemo_.master, up.data(), up.size()), 0);
    EXPECT_NE(SimReadUntil(usb_.master, "send com1 radio ret:-1\r\n", 3000).find("send com1 radio ret:-1"),
              std::string::npos);
    char down[] = "$$RI,2,world\r\n";
    t0 = Clock::now();
    EXPECT_EQ(DecodeExtRadioCmd(down, (int)strlen(down), SOURCE_PC), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(LogLines("External radio behind"), 1);

    // Read again: every frame arrives or was counted as dropped, none torn.
    SimRtcmTap tap;
    std::vector<std::string> got;
    for (auto end = Clock::now() + std::chrono::seconds(10);
         got.size() + ExtRadioDroppedFrames() < pushed.size() && Clock::now() < end;) {
        std::string s = SimReadFor(lemo_.master, 50);
        SimRtcmTapInput(&tap, s.data(), s.size(), &got);
    }
    EXPECT_EQ(got.size() + ExtRadioDroppedFrames(), pushed.size());
    // What came is the pushed frames with the dropped ones left out.
    size_t at = 0;
    for (const std::string &f : got) {
        while (at < pushed.size() && pushed[at] != f)
            at++;
        ASSERT_LT(at, pushed.size()) << "a frame out of order or torn";
        at++;
    }
}

// "$$RJ"/"$$RI": from the LEMO port to the controller (none connected here:
// -1), from anywhere else to the LEMO port, not while an echo sounder uses
// it. A long "$$RJ" of the controller shows its channel and checksum.
TEST_F(ExtRadioTest, RelayDirectionFollowsTheSource)
{
    OpenPorts();
    std::string lng = "$$RJ,00000000C"; // channel byte at 13
    while (lng.size() < 72)
        lng += (char)('a' + lng.size() % 26);
    lng += "\r\n";
    uint8_t sum = 0;
    for (size_t i = 2; i + 4 <= lng.size(); i++)
        sum ^= (uint8_t)lng[i];
    const std::string shown = "Get channel = 67\r\nGet checksum = " + std::to_string(sum) + "\r\n";
    const std::string shrt = "$$RI,1,ab\r\n";
    struct Case {
        Source_E source;
        std::string frame;
        uint8_t sounder;
        bool down;
        std::string before; // debug text ahead of the result
    } cases[] = {
        {SOURCE_BT, lng, SOUNDER_NONE, true, shown},
        {SOURCE_WIFI, shrt, SOUNDER_NONE, true, ""},
        {SOURCE_PC, lng, SOUNDER_NONE, true, ""},
        {SOURCE_RADIO, shrt, SOUNDER_NONE, true, ""},
        {SOURCE_EXT_RADIO, lng, SOUNDER_NONE, false, ""},
        {SOURCE_BT, shrt, SOUNDER_VARDE, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + c.frame.substr(0, 4));
        SetSounderType(c.sounder);
        std::string line = c.frame;
        EXPECT_EQ(DecodeExtRadioCmd(&line[0], (int)line.size(), c.source), 0);
        int rc = c.down ? (int)c.frame.size() : -1;
        std::string result = "send com1 radio ret:" + std::to_string(rc) + "\r\n";
        EXPECT_EQ(SimReadFor(usb_.master, 150), c.before + result);
        std::string lemo = c.sounder != SOUNDER_NONE ? "" : c.before + (c.down ? c.frame : "") + result;
        EXPECT_EQ(SimReadFor(lemo_.master, 150), lemo);
    }
}

} // namespace
