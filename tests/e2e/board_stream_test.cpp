// The simulated board's output through the running receiver: what a phone
// asks of the board on its command port comes back to the phone whole,
// while the data port keeps the GNSS information segment filled.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/web_peer.h"

namespace {

class BoardStreamTest : public BtDeviceTest {
protected:
    void TearDown() override
    {
        tap_.Stop(); // before the ports close
        BtDeviceTest::TearDown();
    }
    BoardTap tap_;
};

// "#NAME,...*xxxxxxxx\r\n" with the CRC-32 of what lies between '#' and '*'.
bool AsciiLogGood(const std::string &line)
{
    size_t star = line.rfind('*');
    if (line.empty() || line[0] != '#' || star == std::string::npos || line.size() != star + 11)
        return false;
    char want[9];
    snprintf(want, sizeof(want), "%08x", NovCrc32(line.data() + 1, star - 1));
    return line.compare(star + 1, 8, want) == 0 && line.compare(star + 9, 2, "\r\n") == 0;
}

// Binary logs of message id in a stream: each start of one must begin a
// whole frame with a good CRC that the board sent (the last may still be
// arriving). How many there are.
int WholeFrames(const std::string &got, const std::string &sent, uint16_t id)
{
    const std::string head = std::string("\xAA\x44\x12\x1C", 4) + (char)(id & 0xff) + (char)(id >> 8);
    int n = 0;
    for (size_t at = got.find(head); at != std::string::npos; at = got.find(head, at + 1)) {
        size_t len = at + 10 <= got.size() ? (uint8_t)got[at + 8] | (uint8_t)got[at + 9] << 8 : 0;
        if (at + 28 + len + 4 > got.size())
            break;
        std::string frame = got.substr(at, 28 + len + 4);
        uint32_t crc = 0;
        for (int k = 3; k >= 0; k--)
            crc = crc << 8 | (uint8_t)frame[28 + len + k];
        EXPECT_TRUE(crc == NovCrc32(frame.data(), 28 + len) && sent.find(frame) != std::string::npos) << id;
        n++;
    }
    return n;
}

// Comma-separated field n of text, "" when there are fewer.
std::string Field(const std::string &text, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        at = text.find(',', at);
        if (at == std::string::npos)
            return "";
        at++;
    }
    return text.substr(at, text.find(',', at) - at);
}

TEST_F(BoardStreamTest, PhoneGetsBoardLogsWholeAndDataPortFillsTheSegment)
{
    GnssBoardConfig cfg;
    ASSERT_EQ(tap_.Start(cfg, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
    ASSERT_EQ(StartReceiverOnBus(), 0);
    std::string err;
    int phone = ConnectPhone(&err);
    ASSERT_GE(phone, 0) << err;

    // Logs on the command port, as text and binary (satellite status is long).
    const std::string ask = "log bestposa ontime 1\r\nlog bestposb ontime 1\r\nlog satmsgb ontime 1\r\n";
    ASSERT_EQ(write(phone, ask.data(), ask.size()), (ssize_t)ask.size());
    // Three of each at 1 Hz, however long a loaded machine takes to start them.
    std::string got;
    auto texts = [&] {
        int n = 0;
        for (size_t at = got.find("#BESTPOSA"); at != std::string::npos; at = got.find("#BESTPOSA", at + 1))
            n += got.find("\r\n", at) != std::string::npos;
        return n;
    };
    for (uint64_t end = SimNowMs() + 30000; SimNowMs() < end;) {
        got += SimReadFor(phone, 200);
        std::string sent = tap_.Sent(1);
        if (texts() >= 3 && WholeFrames(got, sent, 42) >= 3 && WholeFrames(got, sent, 911) >= 3)
            break;
    }

    // Each log on the phone is whole and one the board sent on COM1: every
    // start of one begins a complete log (the last may still be arriving).
    std::string com1 = tap_.Sent(1);
    int text = 0;
    for (size_t at = got.find("#BESTPOSA"); at != std::string::npos; at = got.find("#BESTPOSA", at + 1)) {
        size_t end = got.find("\r\n", at);
        if (end == std::string::npos)
            break;
        std::string line = got.substr(at, end + 2 - at);
        EXPECT_TRUE(AsciiLogGood(line) && com1.find(line) != std::string::npos) << line;
        EXPECT_EQ(line.compare(0, 15, "#BESTPOSA,COM1,"), 0) << line;
        text++;
    }
    EXPECT_GE(text, 3) << got.size() << " bytes";
    EXPECT_GE(WholeFrames(got, com1, 42), 3);   // BESTPOSB
    EXPECT_GE(WholeFrames(got, com1, 911), 3);  // satellite status
    // The data port's stream is not the phone's.
    EXPECT_EQ(got.find("$GPGGA"), std::string::npos);

    // The web process sees the data port's logs in the GNSS information
    // segment; its BESTPOSA text is the receiver's own rendering of the
    // binary position log.
    std::string gga, bestpos;
    for (int i = 0; i < 100 && bestpos.empty(); i++) {
        gga = WebPeerGet("gnss", 0, "128s");
        bestpos = WebPeerGet("gnss", 8576, "256s");
        if (bestpos.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(gga.compare(0, 7, "$GPGGA,"), 0) << gga;
    // The board circles its start point at 0.5 m.
    EXPECT_NEAR(atof(Field(gga, 2).c_str()), 2230.0, 0.001) << gga;
    EXPECT_EQ(Field(gga, 3), "N");
    EXPECT_NEAR(atof(Field(gga, 4).c_str()), 11354.0, 0.001) << gga;
    EXPECT_TRUE(AsciiLogGood(bestpos)) << bestpos;
    std::string sol = bestpos.substr(bestpos.find(';') + 1);
    EXPECT_EQ(sol.compare(0, 20, "SOL_COMPUTED,SINGLE,"), 0) << bestpos;
    EXPECT_NEAR(atof(Field(sol, 2).c_str()), 22.5, 1e-5) << bestpos;
    EXPECT_NEAR(atof(Field(sol, 3).c_str()), 113.9, 1e-5) << bestpos;
    // The GGA record: ddmm.mmmm and hemisphere, a single fix.
    EXPECT_NEAR(atof(WebPeerGet("gnss", 9088 + 8, "<d").c_str()), 2230.0, 0.01);
    EXPECT_EQ(WebPeerGet("gnss", 9088 + 16, "B"), "78"); // 'N'
    EXPECT_NEAR(atof(WebPeerGet("gnss", 9088 + 24, "<d").c_str()), 11354.0, 0.01);
    EXPECT_EQ(WebPeerGet("gnss", 9088 + 33, "B"), "1");
    EXPECT_TRUE(rx_.Running());
}

} // namespace
