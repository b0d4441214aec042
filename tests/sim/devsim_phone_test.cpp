// devsim's Bluetooth phone as a process: phones that come and go, and a
// receiver that restarts under it.
#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/test_root.h"

namespace {

// A number from /proc/PID/status ("VmRSS", "VmSize"), in kB; -1 when missing.
long StatusKb(pid_t pid, const char *field)
{
    for (const std::string &line : SimReadLines("/proc/" + std::to_string(pid) + "/status"))
        if (line.compare(0, strlen(field), field) == 0 && line[strlen(field)] == ':')
            return atol(line.c_str() + strlen(field) + 1);
    return -1;
}

// The receiver's side of SPP on devsim's private bus, as small as devsim
// needs: the agent lets every phone in, the profile notes the phone's device
// path and hangs up on it at once.
struct SppStandIn {
    DBusConnection *conn = nullptr;
    std::vector<std::string> devices;

    static DBusHandlerResult Handle(DBusConnection *c, DBusMessage *m, void *data)
    {
        SppStandIn *self = (SppStandIn *)data;
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage *reply = nullptr;
        if (dbus_message_is_method_call(m, "org.bluez.Profile1", "NewConnection")) {
            const char *device = nullptr;
            int fd = -1;
            DBusMessageIter it;
            if (dbus_message_iter_init(m, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH) {
                dbus_message_iter_get_basic(&it, &device);
                self->devices.push_back(device);
                if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UNIX_FD)
                    dbus_message_iter_get_basic(&it, &fd);
            }
            if (fd >= 0)
                close(fd);
            reply = dbus_message_new_method_return(m);
        } else if (dbus_message_is_method_call(m, "org.bluez.Agent1", "AuthorizeService")) {
            reply = dbus_message_new_method_return(m);
        } else {
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not here");
        }
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    int Open(const std::string &address)
    {
        DBusError err;
        dbus_error_init(&err);
        conn = dbus_connection_open_private(address.c_str(), &err);
        if (conn == nullptr || !dbus_bus_register(conn, &err)) {
            dbus_error_free(&err);
            return -1;
        }
        dbus_connection_set_exit_on_disconnect(conn, FALSE);
        static const DBusObjectPathVTable vtable = {nullptr, Handle, nullptr, nullptr, nullptr, nullptr};
        if (!dbus_connection_register_object_path(conn, "/test/agent", &vtable, this) ||
            !dbus_connection_register_object_path(conn, "/bluez/spp_profile", &vtable, this))
            return -1;
        return 0;
    }
    // Serves calls until count devices have connected or ms pass.
    bool ServeUntil(size_t count, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; devices.size() < count && SimNowMs() < end;)
            if (!dbus_connection_read_write_dispatch(conn, 100))
                return false;
        return devices.size() >= count;
    }
    ~SppStandIn()
    {
        if (conn != nullptr) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
    }
};

class DevsimPhoneTest : public TestRoot {
protected:
    // devsim with the Bluetooth phone (and args); the phones' TCP port, or -1.
    int StartDevsim(const std::vector<std::string> &args) { return StartDevsimWithPhone(&devsim_, root_, args); }
    void TearDown() override
    {
        devsim_.Stop();
        TestRoot::TearDown();
    }
    SimReceiver devsim_;
};

TEST_F(DevsimPhoneTest, PhonesThatLeftAreJoinedAndEachHasItsOwnAddress)
{
    int port = StartDevsim({});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    SppStandIn spp;
    ASSERT_EQ(spp.Open("unix:path=" + root_ + "/host/bus"), 0);

    long rss = 0, vm = 0;
    const size_t kPhones = 300, kWarm = 30;
    for (size_t i = 0; i < kPhones; i++) {
        int fd = SimConnectLoopback(port, 1);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(spp.ServeUntil(i + 1, 10000)) << "phone " << i << ": " << ReadWholeFile(root_ + "/devsim.out");
        // The stand-in hung up: the bridge ends and closes the phone.
        std::string got;
        EXPECT_FALSE(PeerReadUntil(fd, &got, "never", 5000));
        close(fd);
        if (i + 1 == kWarm) {
            rss = StatusKb(devsim_.pid, "VmRSS");
            vm = StatusKb(devsim_.pid, "VmSize");
        }
    }
    // An ended bridge left unjoined keeps its stack mapped: 8 MiB of address
    // space each, and some resident memory (which a sanitizer's own
    // allocator hides, so the address space is what is measured).
    SimSleepMs(200);
    long rss_growth = StatusKb(devsim_.pid, "VmRSS") - rss, vm_growth = StatusKb(devsim_.pid, "VmSize") - vm;
    EXPECT_LT(vm_growth, 64 * 1024) << "kB over " << kPhones - kWarm << " phones, resident " << rss_growth << " kB";
    std::set<std::string> unique(spp.devices.begin(), spp.devices.end());
    EXPECT_EQ(unique.size(), spp.devices.size()) << "device paths repeat";
    EXPECT_EQ(spp.devices[0], "/org/bluez/hci0/dev_02_00_00_00_00_01");
    EXPECT_EQ(spp.devices[255], "/org/bluez/hci0/dev_02_00_00_00_01_00");
}

// The controller reboots the unit over Bluetooth; devsim starts the
// receiver again and a phone connects to the new one.
TEST_F(DevsimPhoneTest, PhoneConnectsAgainAfterTheReceiverRestarted)
{
    int port = StartDevsim({"--receiver", RECEIVER_BIN});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    // Until the receiver's profile is registered devsim hangs up on a phone.
    auto session = [&](const std::string &line, std::string *got) -> int {
        for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end; SimSleepMs(200)) {
            int fd = SimConnectLoopback(port, 1);
            if (fd < 0)
                continue;
            got->clear();
            if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t)line.size() &&
                PeerReadUntil(fd, got, "OK!", 2000))
                return fd;
            close(fd);
        }
        return -1;
    };
    std::string got;
    int phone = session("log os sn\r\n", &got);
    ASSERT_GE(phone, 0) << got << ReadWholeFile(root_ + "/devsim.out");
    const std::string reboot = "reboot\r\n";
    ASSERT_EQ(send(phone, reboot.data(), reboot.size(), MSG_NOSIGNAL), (ssize_t)reboot.size());
    std::string out;
    for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end; SimSleepMs(100))
        if ((out = ReadWholeFile(root_ + "/devsim.out")).find("the unit reboots") != std::string::npos)
            break;
    ASSERT_NE(out.find("the unit reboots"), std::string::npos) << out;
    close(phone);

    phone = session("log os sn\r\n", &got);
    EXPECT_GE(phone, 0) << got << ReadWholeFile(root_ + "/devsim.out");
    if (phone >= 0)
        close(phone);
    std::string receiver = ReadWholeFile(root_ + "/host/receiver.out");
    EXPECT_EQ(receiver.find("RegisterAgent Error"), std::string::npos) << receiver;
    EXPECT_EQ(ReadWholeFile(root_ + "/host/bluez-mock.log").find("raised"), std::string::npos);
    devsim_.Stop();
}

} // namespace
