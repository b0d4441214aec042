/*
 * Runs the receiver against a private bus and plays the phones that connect to its SPP profile.
 * StartReceiverOnBus passes on the address of the bus that SetUp started, and ConnectPhone needs
 * the bus name found there, so the calls go in that order. TearDown stops the receiver before its
 * bus.
 */
#include "support/bt_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "module/bt/bt.h"
#include "simlib/util.h"

static const char kPhoneDevice[] = "/org/bluez/hci0/dev_11_22_33_44_55_66";

void BtDeviceTest::SetUp()
{
    SimDeviceTest::SetUp();
    MakeDirs("/host");
    std::string err = bus_.Start(root_ + "/host");
    ASSERT_EQ(err, "");
}

void BtDeviceTest::TearDown()
{
    for (int fd : phones_)
        close(fd);
    phones_.clear();
    rx_.Stop();
    bus_.Stop();
    SimDeviceTest::TearDown();
}

int BtDeviceTest::StartReceiverOnBus()
{
    if (rx_.Start(RECEIVER_BIN, root_, {"--dbus-address", bus_.address}) != 0)
        return -1;
    receiver_ = bus_.NameOfProcess(rx_.pid, 15000);
    return receiver_.empty() ? -1 : 0;
}

int BtDeviceTest::ConnectPhone(std::string *err)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *err = "socketpair";
        return -1;
    }
    // The profile and agent are registered a moment after the bus name appears.
    uint64_t end = SimNowMs() + 10000;
    do {
        *err = SimBusAuthorizeService(bus_.conn, receiver_, kPhoneDevice, BT_SPP_UUID);
        if (err->empty())
            *err = SimBusNewConnection(bus_.conn, receiver_, kPhoneDevice, sv[1]);
        // These two errors are retried as a registration still under way; success, which leaves
        // *err empty, or a different error ends the loop.
        if (err->find("UnknownMethod") == std::string::npos && err->find("UnknownObject") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (SimNowMs() < end);
    // A copy kept here would hold the receiver's end open, and the phone's end would not read end
    // of stream after the receiver closed.
    close(sv[1]);
    if (!err->empty()) {
        close(sv[0]);
        return -1;
    }
    phones_.push_back(sv[0]);
    return sv[0];
}
