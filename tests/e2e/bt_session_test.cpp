// A controller session over Bluetooth with the running receiver: a phone
// connects through the BlueZ stand-in, sends a line the board owns, a
// command the receiver keeps and a version request, then hangs up and a
// second phone takes the link.
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "module/bt/bt.h"
#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/bt_device.h"
#include "support/receiver_frames.h"

namespace {


// The first whole frame with msg_id id in a stream, "" when none.
std::string FindFrame(const std::string &s, uint16_t id)
{
    const std::string sync("\xAA\x44\x12\x1C", 4);
    for (size_t at = s.find(sync); at != std::string::npos; at = s.find(sync, at + 1)) {
        if (at + 28 > s.size() || Le(s, at + 4, 2) != id)
            continue;
        size_t total = 28 + Le(s, at + 8, 2) + 4;
        if (at + total <= s.size())
            return s.substr(at, total);
    }
    return "";
}

class BtSessionTest : public BtDeviceTest {};

TEST_F(BtSessionTest, PhoneTalksToReceiverAndBoardThenHandsOver)
{
    ASSERT_EQ(StartReceiverOnBus(), 0);
    std::string err;
    int phone = ConnectPhone(&err);
    ASSERT_GE(phone, 0) << err;

    // A line no row keeps goes to the board's command port, its first comma a blank, with no OK text.
    const std::string board_line = "log bestposa ontime 1,0\r\n";
    ASSERT_EQ(write(phone, board_line.data(), board_line.size()), (ssize_t)board_line.size());
    std::string board = ReadUntil("gnss1", "log bestposa ontime 1 0\r\n", 5000);
    EXPECT_NE(board.find("log bestposa ontime 1 0\r\n"), std::string::npos) << board;
    EXPECT_EQ(SimReadFor(phone, 1500).find("OK!"), std::string::npos);

    // A row the receiver keeps is acknowledged.
    const std::string own = "log os sn\r\n";
    ASSERT_EQ(write(phone, own.data(), own.size()), (ssize_t)own.size());
    std::string got;
    EXPECT_TRUE(PeerReadUntil(phone, &got, kOkText, 5000)) << got;
    EXPECT_EQ(ReadFor("gnss1", 300).find("log os sn"), std::string::npos);

    // The component versions: one 1501 frame, header, entries and CRC consistent.
    const std::string ask = "log compversion\r\n";
    ASSERT_EQ(write(phone, ask.data(), ask.size()), (ssize_t)ask.size());
    std::string frame;
    got.clear();
    for (uint64_t end = SimNowMs() + 20000; frame.empty() && SimNowMs() < end;) {
        got += SimReadFor(phone, 100);
        frame = FindFrame(got, 1501);
    }
    ASSERT_FALSE(frame.empty()) << got.size() << " bytes, no 1501 frame";
    size_t len = Le(frame, 8, 2);
    EXPECT_EQ(Le(frame, 28 + len, 4), NovCrc32(frame.data(), 28 + len));
    // Payload: a count, then entries of pid u16, code u32, length u16 and text.
    size_t at = 29;
    unsigned entries = 0;
    while (at + 8 <= 28 + len) {
        at += 8 + Le(frame, at + 6, 2);
        entries++;
    }
    EXPECT_EQ(at, 28 + len);
    EXPECT_EQ(entries, (uint8_t)frame[28]);
    EXPECT_EQ(Le(frame, 29, 2), 14006u); // the product's pid
    EXPECT_EQ(frame.substr(37, Le(frame, 35, 2)), "1.0.5.18");

    // While it is connected no other phone gets in; once it hangs up one does.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    EXPECT_EQ(SimBusAuthorizeService(bus_.conn, receiver_, "/org/bluez/hci0/dev_66_55_44_33_22_11", BT_SPP_UUID),
              "org.bluez.Error.Rejected");
    EXPECT_EQ(SimBusNewConnection(bus_.conn, receiver_, "/org/bluez/hci0/dev_66_55_44_33_22_11", sv[1]),
              "org.bluez.Error.Rejected");
    close(sv[0]);
    close(sv[1]);

    close(phone);
    phones_.erase(phones_.begin());
    int second = -1;
    for (int i = 0; i < 50 && second < 0; i++) {
        second = ConnectPhone(&err);
        if (second < 0)
            usleep(100 * 1000);
    }
    ASSERT_GE(second, 0) << err;
    // Its line comes in two pieces, as radio packets may cut it.
    ASSERT_EQ(write(second, "log o", 5), 5);
    usleep(200 * 1000);
    ASSERT_EQ(write(second, "s sn\r\n", 6), 6);
    got.clear();
    EXPECT_TRUE(PeerReadUntil(second, &got, kOkText, 5000)) << got;
    EXPECT_TRUE(rx_.Running());
}

} // namespace
