// The external-radio tap on the LEMO port: RTCM 3 frames out of a mixed
// stream, by itself and in devsim with the console bridge beside it.
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "simlib/novatel.h"
#include "simlib/rtcm_tap.h"
#include "sim/devsim_fixture.h"

namespace {

// The frames of a recording, one after another.
std::vector<std::string> Frames(const std::string &rec)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < rec.size();) {
        int n = Rtcm3FrameLength((const uint8_t *)rec.data() + at, rec.size() - at);
        if (n <= 0) {
            at++;
            continue;
        }
        out.push_back(rec.substr(at, (size_t)n));
        at += (size_t)n;
    }
    return out;
}

// The frames with debug text, a board binary log chunk and a broken copy of
// a frame between them, as the receiver's LEMO output mixes them.
std::string Mixed(const std::vector<std::string> &frames, const std::string &board)
{
    std::string s;
    for (size_t i = 0; i < frames.size(); i++) {
        s += "\r\nRadioOrder Analysis Succeed!\r\n";
        if (i % 7 == 0)
            s += board.substr((i * 331) % (board.size() - 600), 600);
        if (i % 11 == 0) {
            std::string bad = frames[i];
            bad[bad.size() / 2] ^= 0x5a;
            s += bad;
        }
        s += frames[i];
    }
    return s + std::string(1100, '.'); // past any candidate still waiting
}

class ExtRadioTapTest : public DevsimFixture {
protected:
    void SetUp() override
    {
        DevsimFixture::SetUp();
        ASSERT_TRUE(SimReadFile(TESTDATA_DIR "/GMSD7_20121014.rtcm3", &rec_));
        ASSERT_TRUE(SimReadFile(TESTDATA_DIR "/oemv_200911218.gps", &board_));
        frames_ = Frames(rec_.substr(0, 60000));
        ASSERT_GT(frames_.size(), 50u);
    }
    std::string rec_, board_;
    std::vector<std::string> frames_;
};

TEST_F(ExtRadioTapTest, TakesExactlyTheCheckedFramesOutOfAnyChunking)
{
    std::string mixed = Mixed(frames_, board_);
    std::map<int, uint64_t> types;
    for (const std::string &f : frames_)
        types[Rtcm3MessageNumber(f)]++;
    for (size_t chunk : {1ul, 7ul, 1000ul, mixed.size()}) {
        SimRtcmTap tap;
        std::vector<std::string> got;
        for (size_t at = 0; at < mixed.size(); at += chunk)
            SimRtcmTapInput(&tap, mixed.data() + at, std::min(chunk, mixed.size() - at), &got);
        EXPECT_EQ(got, frames_) << "chunk " << chunk;
        EXPECT_EQ(tap.by_type, types) << "chunk " << chunk;
        EXPECT_EQ(tap.frames, frames_.size());
    }
}

TEST_F(ExtRadioTapTest, DevsimWritesTheFramesAndTheConsoleStillWorks)
{
    Start({});
    int tty = Open("/dev/ttyS2");
    ASSERT_GE(tty, 0);
    int console = SimConnectLoopback(TcpPort("lemo"), 50);
    ASSERT_GE(console, 0);
    SimSleepMs(200);
    std::string mixed = Mixed(frames_, board_);
    ASSERT_EQ(SimWriteAll(tty, mixed.data(), mixed.size()), 0);
    ASSERT_TRUE(WaitState("extradio", "frames", std::to_string(frames_.size()), 5000)) << StateText("extradio");
    std::string want, got;
    for (const std::string &f : frames_)
        want += f;
    ASSERT_TRUE(SimReadFile(root_ + "/host/sim/extradio.rtcm3", &got));
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
    std::map<int, uint64_t> types;
    for (const std::string &f : frames_)
        types[Rtcm3MessageNumber(f)]++;
    for (const auto &t : types)
        EXPECT_EQ(State("extradio", ("type" + std::to_string(t.first)).c_str()), std::to_string(t.second));
    // The console sees everything, and a radio frame typed there reaches the receiver.
    std::string seen;
    for (uint64_t end = SimNowMs() + 5000; seen.size() < mixed.size() && SimNowMs() < end;)
        seen += SimReadFor(console, 100);
    EXPECT_TRUE(seen == mixed) << seen.size() << " of " << mixed.size();
    ASSERT_EQ(SimWriteAll(console, "$$RJ,12,abc\r\n", 13), 0);
    EXPECT_EQ(SimReadUntil(tty, "\n", 3000), "$$RJ,12,abc\r\n");
    close(console);
}

} // namespace
