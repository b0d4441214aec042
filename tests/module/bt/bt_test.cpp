/*
 * Checks the receiver's Bluetooth link from the phone's side and its start-up helpers on their
 * own. The service tests run BtServiceThread against a private bus, hand it one end of a socket
 * pair as BlueZ would, and follow bytes from the other end into the UART ring or from the send
 * queue back to the phone. The unit tests need no bus: they script the output of host commands and
 * compare the command log, or open the link directly on a socket. The link state changes on other
 * threads, so the tests poll with WaitUntil before they go on.
 */
#include "module/bt/bt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/connect/connect.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/bt/bt_link.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/sim_bus.h"
#include "support/peer_io.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {

const char kSerial[] = "SN1234567";
const char kPhone[] = "/org/bluez/hci0/dev_11_22_33_44_55_66";
const char kRejected[] = "org.bluez.Error.Rejected";

// Reads what the receive thread put into the Bluetooth ring.
std::string RingText(size_t want)
{
    // Bytes may arrive in several reads, so they add up across the polls. If the wait runs out,
    // the short text is returned and the caller's comparison fails; surplus bytes are kept and
    // fail it too.
    std::string got;
    WaitUntil([&] {
        uint8_t buf[256];
        uint32_t n = UartRingRead(&BtUartInfo, buf, sizeof(buf));
        got.append((const char *)buf, n);
        return got.size() >= want;
    });
    return got;
}

class BtUnitTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        char sn[15] = {0};
        // Copies ten bytes, the nine characters and the terminator; the rest of sn stays zero.
        memcpy(sn, kSerial, sizeof(kSerial));
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn), 0);
    }
};

// The phone's side: a private bus, the BlueZ stand-in and the receiver's
// service thread on it.
class BtServiceTest : public BtUnitTest {
protected:
    void SetUp() override
    {
        BtUnitTest::SetUp();
        MakeDirs("/host");
        // The bus must be up before PlatInit, which is given its address, and before the service
        // thread starts.
        std::string err = bus_.Start(root_ + "/host");
        ASSERT_EQ(err, "");
        PlatOptions opt;
        // The environment is read first so that the test's own root and bus address override it.
        PlatOptionsFromEnv(&opt);
        opt.root = root_.c_str();
        opt.dbus_address = bus_.address.c_str();
        ASSERT_EQ(PlatInit(&opt), 0);
        ASSERT_EQ(pthread_create(&service_, nullptr, BtServiceThread, nullptr), 0);
        // Set once the thread exists. A failed assertion above leaves SetUp early, and TearDown
        // must then not join an unset service_.
        started_ = true;
        ASSERT_TRUE(WaitUntil([] { return GetBtInitState(); }, 10000));
        // The service thread lives in this process, so its connection is found under our own pid;
        // the bus helper's connection has to be told apart from it.
        receiver_ = bus_.NameOfProcess(getpid(), 5000);
        ASSERT_NE(receiver_, "");
    }
    void TearDown() override
    {
        for (int fd : phones_)
            close(fd);
        // The bus goes down before the join: nothing else here tells the service thread to end, so
        // joining first could wait for ever.
        bus_.Stop();
        if (started_)
            pthread_join(service_, nullptr);
        BtUnitTest::TearDown();
    }
    // A phone's socket: the receiver gets one end, the test keeps the other.
    int Phone(int type, std::string *err, bool authorize = true)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv), 0);
        // Recorded at once, so TearDown closes the test's end even when a call below is refused.
        phones_.push_back(sv[0]);
        *err = authorize ? SimBusAuthorizeService(bus_.conn, receiver_, kPhone, BT_SPP_UUID) : "";
        // An authorisation error is kept and the socket is then not offered, so err names the
        // first step that failed.
        if (err->empty())
            *err = SimBusNewConnection(bus_.conn, receiver_, kPhone, sv[1]);
        // The test must not keep the receiver's end open, or a close by the receiver would not
        // show as end of file on sv[0].
        close(sv[1]);
        return sv[0];
    }
    SimBus bus_;
    pthread_t service_;
    bool started_ = false;
    std::string receiver_;
    // The test's ends that are still open. A test that closes one itself must also remove it here,
    // or TearDown would close that number again, perhaps after it was reused.
    std::vector<int> phones_;
};

TEST_F(BtServiceTest, OnePhoneAtATimeOnlySpp)
{
    // The service sets the name from the stored serial number on its own thread, hence the poll.
    // Property values are compared as text, so a true flag reads "1"; a time-out of 0 keeps the
    // adapter discoverable without limit.
    EXPECT_TRUE(WaitUntil([&] { return bus_.AdapterProperty("Alias") == kSerial; }));
    EXPECT_EQ(bus_.AdapterProperty("Discoverable"), "1");
    EXPECT_EQ(bus_.AdapterProperty("DiscoverableTimeout"), "0");

    EXPECT_EQ(SimBusAuthorizeService(bus_.conn, receiver_, kPhone, "0000110a-0000-1000-8000-00805f9b34fb"), kRejected);
    // An authorisation alone does not take the link from a Wi-Fi controller.
    EXPECT_EQ(SimBusAuthorizeService(bus_.conn, receiver_, kPhone, BT_SPP_UUID), "");
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_NULL);

    std::string err;
    int phone = Phone(SOCK_STREAM, &err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_BT);
    const char line[] = "log version\r\n";
    ASSERT_EQ(write(phone, line, strlen(line)), (ssize_t)strlen(line));
    EXPECT_EQ(RingText(strlen(line)), line);

    // A second phone: refused by the agent, and a socket pushed past it is closed.
    EXPECT_EQ(SimBusAuthorizeService(bus_.conn, receiver_, kPhone, BT_SPP_UUID), kRejected);
    int intruder = Phone(SOCK_STREAM, &err, false);
    EXPECT_EQ(err, kRejected);
    EXPECT_TRUE(PeerClosedWithin(intruder, 5000));
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_BT);

    close(phone);
    // Removes the first phone's entry; the intruder's end stays for TearDown.
    phones_.erase(phones_.begin());
    // Both the link type and the descriptor must be released first, or the next phone could still
    // count as a second one.
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_NULL && fd_bt_spp < 0; }));

    // The next phone is trusted: BlueZ hands over the socket without asking.
    int next = Phone(SOCK_STREAM, &err, false);
    ASSERT_EQ(err, "");
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_BT);
    ASSERT_EQ(write(next, "x\r\n", 3), 3);
    EXPECT_EQ(RingText(3), "x\r\n");
}

// A D-Bus tool that asks the agent or the profile something they do not
// implement gets an answer at once, never a time-out.
TEST_F(BtServiceTest, EveryMethodCallIsAnsweredAtOnce)
{
    // An empty error means a normal reply is expected. The last row has an unknown path as well as
    // an unknown interface.
    const struct {
        const char *path, *iface, *member, *error;
    } cases[] = {
        {BT_AGENT_PATH, "org.freedesktop.DBus.Introspectable", "Introspect", ""},
        {BT_PROFILE_PATH, "org.freedesktop.DBus.Introspectable", "Introspect", ""},
        {BT_AGENT_PATH, "org.bluez.Agent1", "Cancel", "org.freedesktop.DBus.Error.UnknownMethod"},
        {BT_PROFILE_PATH, "org.bluez.Profile1", "Release", "org.freedesktop.DBus.Error.UnknownMethod"},
        {BT_AGENT_PATH, "org.example.Nothing", "Foo", "org.freedesktop.DBus.Error.UnknownMethod"},
        {"/elsewhere", "org.example.Nothing", "Foo", "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.member);
        DBusMessage *m = dbus_message_new_method_call(receiver_.c_str(), c.path, c.iface, c.member);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SimBusSend(bus_.conn, m), c.error);
        // The steady clock keeps a change of the wall clock out of the measurement.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
}

// Pieces that wait together leave in one write, in order; a lone piece in
// one write of its own.
TEST_F(BtServiceTest, WaitingRepliesLeaveInOneWriteInOrder)
{
    std::string err;
    int phone = Phone(SOCK_SEQPACKET, &err); // keeps the boundaries of the writes
    ASSERT_EQ(err, "");
    std::string reply(20000, '\0');
    // The letters A to W repeat every 23 bytes, so a lost or swapped piece shows in the comparison
    // unless it shifts the text by a multiple of 23.
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = (char)('A' + i % 23);
    // Queued before the sender runs: three pieces wait.
    ASSERT_EQ(SendMsgToConnected(reply.data(), (int)reply.size()), 20000);
    ASSERT_EQ(StartWorkThread(WifiBtMessageHandleThread, nullptr, 256 * 1024), 0);
    // Larger than the whole reply, because a packet socket throws away what does not fit the
    // buffer of one recv.
    char buf[70000];
    ssize_t n = 0;
    // One recv returns one write. Had the pieces left separately, n would cover just the first and
    // the comparison below would fail.
    ASSERT_TRUE(WaitUntil([&] { return (n = recv(phone, buf, sizeof(buf), MSG_DONTWAIT)) > 0; }));
    EXPECT_EQ(std::string(buf, (size_t)n), reply);

    ASSERT_EQ(SendMsgToConnected("late", 4), 4);
    ASSERT_TRUE(WaitUntil([&] { return (n = recv(phone, buf, sizeof(buf), MSG_DONTWAIT)) > 0; }));
    EXPECT_EQ(std::string(buf, (size_t)n), "late");

    // Gone phone: the piece is dropped, the queue does not grow.
    close(phone);
    phones_.clear();
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_NULL; }));
    // The two calls differ without a link: SendMsgToConnected refuses, while SendMsg2WifiBt still
    // queues its four bytes, which the sender thread must then take out and drop.
    EXPECT_EQ(SendMsgToConnected("late", 4), -1);
    EXPECT_EQ(SendMsg2WifiBt("late", 4), 4);
    EXPECT_TRUE(WaitUntil([] { return get_msg_num(WifiBtQueue()) == 0; }));
}

TEST_F(BtServiceTest, WifiKeepsTheLinkButBluetoothBytesStillCount)
{
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_WIFI), 0);
    std::string err;
    int phone = Phone(SOCK_STREAM, &err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_WIFI);
    ASSERT_EQ(write(phone, "abc\r\n", 5), 5);
    EXPECT_EQ(RingText(5), "abc\r\n");
    close(phone);
    phones_.clear();
    // Waits on the descriptor, since the link type stays Wi-Fi throughout and would tell nothing
    // about the phone's leaving.
    ASSERT_TRUE(WaitUntil([] { return fd_bt_spp < 0; }));
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_WIFI);
    // A further phone is accepted, which shows that the first one's place was freed although Wi-Fi
    // holds the link.
    Phone(SOCK_STREAM, &err);
    EXPECT_EQ(err, "");
}

TEST_F(BtUnitTest, NameAndAddressFromHciconfig)
{
    struct {
        const char *output;
        const char *mac;
    } cases[] = {
        {"hci0:\tType: Primary  Bus: UART\n\tBD Address: 00:11:22:33:44:55  ACL MTU: 1021:8\n", "00:11:22:33:44:55"},
        {"hci0:\tType: Primary  Bus: UART\n\tDOWN\n", ""},
        {"hci0:\n\tBD Address: 00:11\n\tDOWN\n", "00:11"}, // cut short: nothing past the line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        HostScriptCommand("hciconfig", 0, c.output);
        ASSERT_EQ(BtReadNameMac(), 0);
        BT_NameMac nm;
        // The filler keeps an unfilled record from passing: a zeroed one would match the row that
        // expects an empty address.
        memset(&nm, 0x55, sizeof(nm));
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_BT_NAME_MAC, &nm), 0);
        EXPECT_EQ(nm.BT_sw, 1);
        EXPECT_STREQ(nm.name, kSerial);
        EXPECT_STREQ(nm.mac, c.mac);
        EXPECT_STREQ(GetBtName(), kSerial);
    }
}

TEST_F(BtUnitTest, SniffSwitchedOffOnTheAclHandle)
{
    // The handle goes out as two bytes, low byte first: 12 is 0x000C and becomes 0x0C 0x00, 300 is
    // 0x012C and becomes 0x2C 0x01.
    struct {
        const char *output;
        const char *command; // NULL: none may be run
    } cases[] = {
        {"Connections:\n\t< ACL 11:22:33:44:55:66 handle 12 state 1 lm SLAVE AUTH ENCRYPT\n",
         "hcitool cmd 0x02 0x000D 0x0C 0x00 0x03 0x00"},
        {"Connections:\n\t> ACL AA:BB:CC:DD:EE:FF handle 300 state 1 lm MASTER\n",
         "hcitool cmd 0x02 0x000D 0x2C 0x01 0x03 0x00"},
        {"Connections:\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        // Clearing per case makes log[0] this case's connection query and log[1] the command sent
        // for the handle.
        HostClearCommandLog();
        HostScriptCommand("hcitool con", 0, c.output);
        EXPECT_EQ(BtDisableSniff(), c.command != nullptr ? 0 : -1);
        std::vector<std::string> log = HostCommandLog();
        ASSERT_EQ(log.size(), c.command != nullptr ? 2u : 1u);
        if (c.command != nullptr) {
            EXPECT_EQ(log[1], c.command);
        }
    }
}

TEST_F(BtUnitTest, HardwareStartNeedsBothDrivers)
{
    EXPECT_EQ(BtHardwareInit(), -1);
    WriteFile(BT_WIFIBT_DRIVER, "ko");
    EXPECT_EQ(BtHardwareInit(), -1);
    // With one driver file present nothing may have run yet: both files are checked before the
    // first insmod.
    EXPECT_TRUE(HostCommandLog().empty());
    WriteFile(BT_TTY_DRIVER, "ko");
    // Created empty, so the "1" read below must come from BtHardwareInit.
    WriteFile(BT_RFKILL_STATE, "");
    EXPECT_EQ(BtHardwareInit(), 0);
    EXPECT_EQ(ReadFile(BT_RFKILL_STATE), "1");
    // The comparison also fixes the order: both modules are loaded before the attach command,
    // which the trailing & puts in the background.
    std::vector<std::string> want = {"insmod " BT_WIFIBT_DRIVER, "insmod " BT_TTY_DRIVER,
                                     "hciattach_sprd /dev/ttyBT0 sprd &"};
    EXPECT_EQ(HostCommandLog(), want);
}

// A slow reader and a small socket buffer: the piece is completed, not cut;
// a gone peer is reported, not counted as sent.
TEST_F(BtUnitTest, SendCompletesPartialWritesAndReportsFailure)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // Small buffers keep the kernel from taking the whole piece at once, so bt_spp_send must carry
    // on after a short write.
    int small = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_EQ(BtLinkOpen(sv[1], kPhone), 0);
    std::string piece(WIFIBT_PIECE_MAX * 4, 'p');
    std::string got;
    // Reads on a thread of its own, because the sender needs someone to drain the socket while it
    // is still sending. The first sleep lets the buffer fill up.
    std::thread reader([&] {
        char buf[1024];
        usleep(100000);
        while (got.size() < piece.size()) {
            // The two-second limit lets the thread end when bytes are missing, so the join below
            // cannot hang.
            struct pollfd p = {sv[0], POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break; // a cut piece never completes
            ssize_t n = read(sv[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
        }
    });
    EXPECT_EQ(bt_spp_send(piece.data(), (int)piece.size()), (int)piece.size());
    // The join must come before got is read here, as nothing else guards the string.
    reader.join();
    EXPECT_EQ(got, piece);

    // Writes from the other end now fail although sv[0] is still open, which tests a failing write
    // apart from a closed link.
    shutdown(sv[0], SHUT_RD); // the phone takes nothing more
    EXPECT_EQ(bt_spp_send("x", 1), -1);
    close(sv[0]);
    // Once the link has been released, the last send has no socket at all and must fail too.
    ASSERT_TRUE(WaitUntil([] { return fd_bt_spp < 0; }));
    EXPECT_EQ(bt_spp_send("x", 1), -1);
}

} // namespace
