// A private D-Bus daemon with python-dbusmock's BlueZ template on it (adapter
// hci0), and the calls a phone's BlueZ makes into the receiver's agent and
// profile. Used by devsim's Bluetooth phone and by the tests.
#ifndef SIM_SIMLIB_SIM_BUS_H
#define SIM_SIMLIB_SIM_BUS_H

#include <dbus/dbus.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "simlib/process.h"

struct SimBus {
    SimReceiver daemon;
    SimReceiver mock;
    std::string path; // the daemon's socket
    std::string address;
    DBusConnection *conn = nullptr; // our own connection

    // Daemon at "<dir>/bus", logs in dir, BlueZ mock with adapter hci0 named
    // adapter_name. Empty on success, else what failed.
    std::string Start(const std::string &dir, const char *adapter_name = "mock");
    // Kills the mock and the daemon (the receiver's bus goes with them).
    void Stop();
    // The unique name that owns name; empty when none.
    std::string NameOwner(const char *name);
    // The unique names on the bus besides ours. 0 or -1.
    int OtherNames(std::vector<std::string> *names);
    // Unique name of the connection that process pid holds, besides ours;
    // empty when none appears within timeout_ms.
    std::string NameOfProcess(pid_t pid, int timeout_ms);
    // A string property of the adapter, empty when unreadable.
    std::string AdapterProperty(const char *name);

    SimBus() = default;
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;
    ~SimBus() { Stop(); }
};

// Sends msg (consumed) and waits: empty, or the error name (*text, when
// given, gets the error's message). reply, when given, gets the reply to unref.
std::string SimBusSend(DBusConnection *c, DBusMessage *msg, DBusMessage **reply = nullptr,
                       std::string *text = nullptr);

// The agent's AuthorizeService and the profile's NewConnection on the
// receiver at dest; empty on success, else the error name (and its message
// in *text, when given).
std::string SimBusAuthorizeService(DBusConnection *c, const std::string &dest, const char *device, const char *uuid,
                                   std::string *text = nullptr);
std::string SimBusNewConnection(DBusConnection *c, const std::string &dest, const char *device, int fd,
                                std::string *text = nullptr);

#endif
