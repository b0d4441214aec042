// Periodic user messages on the running receiver: a phone over Bluetooth
// subscribes in upper case, receives the frames at the requested rate, and
// stops them one by one and all at once.
#include <stdint.h>
#include <unistd.h>

#include <map>
#include <string>

#include "simlib/novatel.h"
#include "simlib/pty.h"
#include "support/bt_device.h"
#include "support/peer_io.h"
#include "support/receiver_frames.h"

namespace {

// Whole frames of both families by message number; CRC failures under -1.
std::map<int, int> CountFrames(const std::string &s)
{
    std::map<int, int> n;
    for (size_t at = 0; at + 28 <= s.size(); at++) {
        bool a = s.compare(at, 4, "\xAA\x44\x12\x1C", 4) == 0;
        bool b = s.compare(at, 4, "\xBB\x33\x12\x1C", 4) == 0;
        if (!a && !b)
            continue;
        size_t len = 28 + Le(s, at + 8, 2);
        if (at + len + 4 > s.size())
            break;
        n[Le(s, at + len, 4) == NovCrc32(s.data() + at, len) ? (int)Le(s, at + 4, 2) : -1]++;
        at += len + 3;
    }
    return n;
}

class PeriodicSessionTest : public BtDeviceTest {
protected:
    void Send(int phone, const std::string &line)
    {
        ASSERT_EQ(write(phone, line.data(), line.size()), (ssize_t)line.size());
    }
};

TEST_F(PeriodicSessionTest, SubscribeReceiveAndStop)
{
    ASSERT_EQ(StartReceiverOnBus(), 0);
    std::string err;
    int phone = ConnectPhone(&err);
    ASSERT_GE(phone, 0) << err;

    Send(phone, "LOG INSRTKSTATUSB ONTIME 0.2\r\n");
    Send(phone, "log sounderdepthb ontime 0.5\r\n");
    SimReadFor(phone, 500); // the acknowledgements and the first frames
    std::map<int, int> n = CountFrames(SimReadFor(phone, 2000));
    EXPECT_GE(n[177], 8) << "about every 200 ms";
    EXPECT_LE(n[177], 11);
    EXPECT_GE(n[4], 3);
    EXPECT_LE(n[4], 5);
    EXPECT_EQ(n.count(-1), 0u);
    EXPECT_EQ(ReadFor("gnss1", 100).find("insrtkstatusb"), std::string::npos) << "the receiver keeps these rows";

    Send(phone, "unlog insrtkstatusb\r\n");
    SimReadFor(phone, 300);
    n = CountFrames(SimReadFor(phone, 1000));
    EXPECT_EQ(n.count(177), 0u);
    EXPECT_GE(n[4], 1);

    Send(phone, "unlogall thisport\r\n");
    SimReadFor(phone, 300);
    n = CountFrames(SimReadFor(phone, 1000));
    EXPECT_EQ(n.count(4), 0u); // time status 2 and events 1320 go on
    EXPECT_EQ(n.count(-1), 0u);
}

} // namespace
