// The board command-port relay: whole messages to the controller, and the
// board's output copied unchanged to the USB serial and LEMO ports.
#include "analysis/com1relay.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/connect/connect.h"
#include "analysis/oemanalysis/binarylog.h"
#include "common/thread/thread.h"
#include "module/sounder/sounder.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/pty.h"
#include "common/message/frame_check.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// The leading AA 44 12 frames of the recorded OEM stream (28-byte header).
std::vector<std::string> RealFrames()
{
    std::string d = ReadWholeFile(TESTDATA_DIR "/oemv_200911218.gps");
    std::vector<std::string> frames;
    size_t p = 0;
    while (p + 10 <= d.size() && d.compare(p, 3, "\xAA\x44\x12") == 0) {
        size_t len = (uint8_t)d[p + 8] | (size_t)(uint8_t)d[p + 9] << 8;
        if (p + len + 32 > d.size())
            break;
        frames.push_back(d.substr(p, len + 32));
        p += len + 32;
    }
    return frames;
}

std::vector<std::string> g_sent;
int CaptureSend(const void *buf, int len)
{
    g_sent.emplace_back((const char *)buf, (size_t)len);
    return len;
}

uint32_t RefCrc32Of(const std::string &frame)
{
    uint32_t crc = 0;
    for (unsigned char c : frame) {
        crc ^= c;
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

bool FrameReaderBuilt(const std::string &frame)
{
    std::unique_ptr<BinaryMsg> m(new BinaryMsg());
    MessageType t = {};
    SyncWindow w = {};
    for (unsigned char c : frame) {
        DecodeNovatelFormatMsg((char)c, m.get(), &t, w);
        w[0] = w[1];
        w[1] = w[2];
        w[2] = c;
    }
    return m->header.available == 1;
}

TEST(Com1Relay, HandsOverWholeMessagesWhateverTheChunks)
{
    std::vector<std::string> frames = RealFrames();
    ASSERT_GE(frames.size(), 3u);
    if (!FrameReaderBuilt(frames[0]))
        GTEST_SKIP() << "binary frame reader not built yet";
    std::string bad_gga = NovNmea("GNGGA,072736.00,3150.7827,N");
    bad_gga[bad_gga.size() - 3] ^= 1; // no checksum is tested on this path
    std::string rmc = NovNmea("GNRMC,072736.00,A,3150.7827,N,11711.9292,E,0.01,0.0,181209,,,D");
    const std::string tail = "partial $GNGGA,1";
    std::vector<std::string> want = {
        "<OK\r\n[COM1]" + bad_gga,                 // a reply that is no line goes with the next one
        frames[0],
        std::string("\x90\xFF\x00", 3) + frames[1], // bytes before a frame go with it
        "$GNGGA,123" + frames[2],                   // a frame abandons the line in progress
        ",456*00\r\n" + rmc,
    };
    std::string stream;
    for (const auto &w : want)
        stream += w;
    stream += tail;

    std::unique_ptr<Com1Relay> relay(new Com1Relay());
    const uint32_t splits[] = {(uint32_t)stream.size(), 1, 7, 1000};
    for (uint32_t step : splits) {
        SCOPED_TRACE(step);
        Com1RelayReset(relay.get());
        g_sent.clear();
        for (size_t p = 0; p < stream.size(); p += step) {
            uint32_t n = (uint32_t)std::min<size_t>(step, stream.size() - p);
            Com1RelayDecode(relay.get(), (const uint8_t *)stream.data() + p, n, CaptureSend);
        }
        EXPECT_EQ(g_sent, want);
        EXPECT_EQ(relay->buf_filter_msg_index, tail.size());
    }
}

TEST(Com1Relay, LinesAloneAndTheBufferEnd)
{
    std::unique_ptr<Com1Relay> relay(new Com1Relay());
    Com1RelayReset(relay.get());
    g_sent.clear();
    std::string line = NovNmea("GNGSA,A,3,01,02,,,,,,,,,,,1.0,0.9,0.5");
    std::string reply = "#VERSIONA,COM1,0*00000000\r\n";
    std::string both = line + reply;
    Com1RelayDecode(relay.get(), (const uint8_t *)both.data(), (uint32_t)both.size(), CaptureSend);
    EXPECT_EQ(g_sent, (std::vector<std::string>{line, reply}));

    // 1 MiB without anything recognised: the index wraps and the newest bytes
    // go with the next line.
    g_sent.clear();
    std::string filler(RELAY_BUF_SIZE + 100, 'z');
    Com1RelayDecode(relay.get(), (const uint8_t *)filler.data(), (uint32_t)filler.size(), CaptureSend);
    EXPECT_EQ(relay->buf_filter_msg_index, 100u);
    Com1RelayDecode(relay.get(), (const uint8_t *)line.data(), (uint32_t)line.size(), CaptureSend);
    EXPECT_EQ(g_sent, std::vector<std::string>{std::string(100, 'z') + line});

    // Without a controller the chunk is dropped and the buffer emptied.
    Com1RelayDecode(relay.get(), (const uint8_t *)line.data(), (uint32_t)line.size(), nullptr);
    EXPECT_EQ(relay->buf_filter_msg_index, 0u);
}

std::vector<std::string> RelayAll(const std::string &stream, uint32_t step)
{
    std::unique_ptr<Com1Relay> relay(new Com1Relay());
    Com1RelayReset(relay.get());
    g_sent.clear();
    for (size_t p = 0; p < stream.size(); p += step) {
        uint32_t n = (uint32_t)std::min<size_t>(step, stream.size() - p);
        Com1RelayDecode(relay.get(), (const uint8_t *)stream.data() + p, n, CaptureSend);
    }
    return g_sent;
}

// A binary frame whose CRC or length fails never reaches the controller,
// nor do the bytes it took in; a message inside them still does.
TEST(Com1Relay, FailingFramesDroppedWhole)
{
    std::vector<std::string> frames = RealFrames();
    ASSERT_GE(frames.size(), 3u);
    std::string flipped = frames[0];
    flipped[40] ^= 0x08;
    std::string cut = frames[1].substr(0, frames[1].size() / 2);
    std::string gga = NovNmea("GNGGA,072736.00,3150.7827,N,11711.9292,E,4,12,0.9,30.5,M,-2.1,M,1.5,0005");
    std::string reply = "<OK\r\n[COM1]";
    // A sync word in other bytes whose length takes in the line after it.
    std::string false_sync("\xAA\x44\x12\x1C\x2A\x00\x00\x00\x20\x00", 10);
    std::string too_long("\xAA\x44\x12\x1C\x2A\x00\x00\x00\xF0\xFF", 10);
    std::string empty_frame("\xAA\x44\x12\x1C\x2A\x00\x00\x00\x00\x00", 10);
    struct {
        const char *name;
        std::string stream;
        std::vector<std::string> want;
    } cases[] = {
        {"bit flip", reply + flipped + reply + frames[2], {reply + reply + frames[2]}},
        {"cut frame takes in the next", cut + frames[2] + gga, {frames[2], gga}},
        {"cut frame takes in a line", reply + cut + gga + frames[2], {reply + gga, frames[2]}},
        {"false sync before a line", false_sync + gga + frames[0], {gga, frames[0]}},
        {"length over the buffer", too_long + reply + gga, {reply + gga}},
        {"nested false syncs", false_sync + false_sync + cut + frames[1] + gga, {frames[1], gga}},
        {"intact frames pass", frames[0] + reply + frames[1], {frames[0], reply + frames[1]}},
        // A 32-byte false frame that ends on the first, second or third byte of a line.
        {"false frame ends on a line's first byte", empty_frame + std::string(21, 'z') + gga, {gga}},
        {"false frame ends on a line's second byte", empty_frame + std::string(20, 'z') + gga, {gga}},
        {"false frame ends on a line's third byte", empty_frame + std::string(19, 'z') + gga, {gga}},
    };
    for (const auto &c : cases) {
        for (uint32_t step : {1u, 7u, 100000u}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
            EXPECT_EQ(RelayAll(c.stream, step), c.want);
        }
    }
}

// The simulated board with its faults on: of the recorded frames, those
// bit-flipped or cut never reach the controller, every intact one does, in
// order, each in its own hand-over, and so does every line between them.
TEST(Com1Relay, SimulatedBoardFaults)
{
    std::string file = ReadWholeFile(TESTDATA_DIR "/oemv_200911218.gps");
    std::vector<std::string> frames;
    for (const GnssChunk &c : GnssSplitStream(file)) {
        if (c.kind == GNSS_CHUNK_NOVATEL)
            frames.push_back(file.substr(c.off, c.len));
    }
    ASSERT_GE(frames.size(), 300u);
    GnssFaults faults;
    ASSERT_EQ(GnssFaultsParse("bitflip:3,truncate:4", &faults), 0);
    std::string stream;
    std::vector<std::string> want;
    size_t spoiled = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        std::string f = frames[i], before;
        GnssFaultsApply(&faults, GNSS_CHUNK_NOVATEL, &f, &before);
        std::string line = NovNmea("GNGGA,0727" + std::to_string(10 + i % 50) + ".00,3150.7827,N");
        stream += before + f + line;
        if (f == frames[i])
            want.push_back(f);
        else
            spoiled++;
        want.push_back(line);
    }
    EXPECT_GT(spoiled, frames.size() / 3);
    for (uint32_t step : {13u, 4096u}) {
        SCOPED_TRACE(step);
        std::vector<std::string> got = RelayAll(stream, step);
        size_t bad = 0;
        for (const std::string &g : got) {
            if (g.size() >= 32 && g.compare(0, 3, "\xAA\x44\x12") == 0)
                bad += RefCrc32Of(g) != 0;
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(got, want);
    }
}

// Drains a pty master into a string until stopped.
class Drain {
public:
    explicit Drain(int fd) : fd_(fd), th_([this] { Run(); }) {}
    ~Drain()
    {
        stop_ = true;
        th_.join();
    }
    std::string Take()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::string s;
        s.swap(got_);
        return s;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> g(mu_);
        return got_.size();
    }

private:
    void Run()
    {
        while (!stop_) {
            std::string s = SimReadFor(fd_, 20);
            std::lock_guard<std::mutex> g(mu_);
            got_ += s;
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string got_;
    std::thread th_;
};

class Com1RelayPortTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        Open(&com1_, &GNSSCOM1Info, "/dev/ttyS1", 460800);
        Open(&usb_, &UsbVirtualUartInfo, "/dev/ttyGS0", 115200);
        Open(&lemo_, &LemoRadioCOM1Info, "/dev/ttyS2", 115200);
    }
    void TearDown() override
    {
        SetUsbSerialConnectChannel(USB_SER_OS);
        SetSounderType(SOUNDER_NONE);
        TestRoot::TearDown();
    }
    void Open(SimPty *pty, UartInfo *chan, const char *dev, int speed)
    {
        ASSERT_EQ(OpenUnitPort(pty, root_, dev, chan, speed), 0);
    }
    static void Start(void *(*body)(void *), void *arg)
    {
        ASSERT_EQ(StartWorkThread(body, arg, 256 * 1024), 0); // ended by the teardown
    }
    // Board output in pieces, a few times faster than the port's 46 KB/s.
    void Board(const std::string &data)
    {
        for (size_t p = 0; p < data.size(); p += 2048) {
            ASSERT_EQ(SimWriteAll(com1_.master, data.data() + p, std::min<size_t>(2048, data.size() - p)), 0);
            usleep(10000);
        }
    }
    // Waits until the ring is drained and the ports have been quiet a while.
    static void Settle(Drain &a, Drain &b, size_t want_a, size_t want_b)
    {
        for (int i = 0; i < 500 && (a.Size() < want_a || b.Size() < want_b); i++)
            usleep(10000);
        for (int i = 0; i < 100 && UartRingUnread(&GNSSCOM1Info) != 0; i++)
            usleep(10000);
        usleep(300000);
    }
    SimPty com1_, usb_, lemo_;
};

TEST_F(Com1RelayPortTest, BoardOutputCopiedByteExact)
{
    std::string data;
    for (const auto &f : RealFrames())
        data += f + NovNmea("GNGGA,072736.00,3150.7827,N,11711.9292,E,4,12,0.9,30.5,M,-2.1,M,1.5,0005");
    data += std::string("\x00\x80\xFF\r\n<OK\r\n", 9);
    while (data.size() < 60000)
        data += data;

    Drain usb(usb_.master), lemo(lemo_.master);
    Start(UartReadHandleThread, &GNSSCOM1Info);
    Start(GnssCom1TransparentThread, &GNSSCOM1Info);

    struct {
        uint8_t bridge;
        uint8_t sounder;
        bool to_usb;
        bool to_lemo;
    } cases[] = {
        {USB_SER_GNSS, SOUNDER_NONE, true, true},
        {USB_SER_GNSS, SOUNDER_HZTC, true, false}, // the sounder keeps the LEMO port
        {USB_SER_OS, SOUNDER_NONE, false, false},
        {USB_SER_RADIO, SOUNDER_NONE, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.bridge * 10 + c.sounder);
        SetUsbSerialConnectChannel(c.bridge);
        SetSounderType(c.sounder);
        Board(data);
        Settle(usb, lemo, c.to_usb ? data.size() : 0, c.to_lemo ? data.size() : 0);
        std::string got_usb = usb.Take(), got_lemo = lemo.Take();
        EXPECT_TRUE(got_usb == (c.to_usb ? data : std::string())) << got_usb.size() << " bytes on USB";
        EXPECT_TRUE(got_lemo == (c.to_lemo ? data : std::string())) << got_lemo.size() << " bytes on LEMO";
    }
}

// What the board said while no controller listened (its start-up "<OK"
// replies, which are no recognised line) does not go to the next one.
TEST_F(Com1RelayPortTest, WhatTheBoardToldNobodyIsNotKeptForTheNextController)
{
    Start(UartReadHandleThread, &GNSSCOM1Info);
    Start(GnssCom1TransparentThread, &GNSSCOM1Info);
    std::string oks;
    for (int i = 0; i < 19; i++)
        oks += "<OK\r\n";
    Board(oks);
    for (int i = 0; i < 300 && UartRingUnread(&GNSSCOM1Info) != 0; i++)
        usleep(10000);
    usleep(200000); // the relay is done with them
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    const std::string version = "#VERSIONA,COM1,0*00000000\r\n";
    Board(version);
    std::string got;
    for (int i = 0; i < 300 && got.size() < version.size(); i++) {
        for (const std::string &r : DrainReplies())
            got += r;
        usleep(10000);
    }
    EXPECT_EQ(got, version);
    SetDisConnectType(CONNECT_TYPE_BT);
}

} // namespace
