// A private D-Bus daemon with python-dbusmock's BlueZ template on it, and
// the calls a phone's BlueZ makes into the receiver's agent and profile.
#ifndef TESTS_MODULE_BT_BUS_SUPPORT_H
#define TESTS_MODULE_BT_BUS_SUPPORT_H

#include <dbus/dbus.h>
#include <sys/types.h>

#include <string>

struct PrivateBus {
    pid_t daemon = -1;
    pid_t mock = -1;
    std::string address;
    DBusConnection *conn = nullptr; // the test's own connection

    // Daemon at "<dir>/bus", logs in dir, BlueZ mock with adapter hci0.
    // Empty on success, else what failed.
    std::string Start(const std::string &dir);
    // Kills the mock and the daemon (the receiver's bus goes with them).
    void Stop();
    // Unique name of the connection that process pid holds, besides ours;
    // empty when none appears within timeout_ms.
    std::string NameOfProcess(pid_t pid, int timeout_ms);
    // A string property of the adapter, empty when unreadable.
    std::string AdapterProperty(const char *name);
    ~PrivateBus() { Stop(); }
};

// The agent's AuthorizeService and the profile's NewConnection on the
// receiver at dest; empty on success, else the error name.
std::string CallAuthorizeService(DBusConnection *c, const std::string &dest, const char *device, const char *uuid);
std::string CallNewConnection(DBusConnection *c, const std::string &dest, const char *device, int fd);

#endif
