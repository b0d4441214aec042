/*
 * Brings up a private D-Bus daemon with a BlueZ mock on it and talks to both over one connection.
 * SimBus::Start runs in a fixed order: daemon, own connection, mock, adapter, then the replaced
 * RegisterAgent method; each step needs the one before it. The query methods use that connection
 * and so need a successful Start, and Stop takes everything down again. Calls here go through
 * SimBusSend, which blocks for the reply. The last two functions play the part of bluetoothd
 * calling into a program's agent and profile objects.
 */
#include "simlib/sim_bus.h"

#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include "simlib/util.h"

static const int kCallTimeoutMs = 5000;

// Takes over the caller's reference to msg, whether or not the call succeeds. The result is "" on
// success and otherwise the D-Bus error name, with the message in *text. *reply is set only on
// success, and the caller must then unref it.
std::string SimBusSend(DBusConnection *c, DBusMessage *msg, DBusMessage **reply, std::string *text)
{
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *r = dbus_connection_send_with_reply_and_block(c, msg, kCallTimeoutMs, &err);
    dbus_message_unref(msg);
    if (r == nullptr) {
        // Name and message belong to err, so they are copied before dbus_error_free.
        std::string name = err.name != nullptr ? err.name : "?";
        if (text != nullptr)
            *text = err.message != nullptr ? err.message : "";
        dbus_error_free(&err);
        return name;
    }
    if (reply != nullptr)
        *reply = r;
    else
        dbus_message_unref(r);
    return "";
}

static DBusMessage *BusCall(const char *member)
{
    return dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member);
}

// Connected and registered, or NULL.
static DBusConnection *OpenBus(const std::string &address)
{
    DBusError err;
    dbus_error_init(&err);
    // A private connection, because libdbus lets only those be closed by their user; a shared one
    // may not be.
    DBusConnection *c = dbus_connection_open_private(address.c_str(), &err);
    // Registering sends the Hello call that gives the connection its unique name; the daemon
    // expects it before anything else. On failure the connection must be closed before its last
    // reference goes.
    if (c != nullptr && !dbus_bus_register(c, &err)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        c = nullptr;
    }
    dbus_error_free(&err);
    // With this flag set libdbus ends the whole process when the bus goes away, which is not
    // wanted here as the daemon is stopped deliberately.
    if (c != nullptr)
        dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

// bluetoothd forgets an agent when its owner leaves the bus; the mock keeps
// it and then fails the restarted receiver's RegisterAgent (with an
// AttributeError of its own). The mock cannot tell who calls, so a path
// registered again simply replaces the old registration.
static const char kRegisterAgent[] =
    "path, cap = args\n"
    "if cap not in ('DisplayOnly', 'DisplayYesNo', 'KeyboardOnly', 'NoInputNoOutput', 'KeyboardDisplay'):\n"
    "    raise dbus.exceptions.DBusException('Unsupported capability ' + cap,\n"
    "                                        name='org.bluez.Error.InvalidArguments')\n"
    "if path not in self.agent_paths:\n"
    "    self.agent_paths += [path]\n"
    "self.capabilities[str(path)] = cap\n"
    "if not self.default_agent:\n"
    "    self.default_agent = path\n";

// Redefines the method on the running mock through its AddMethod call, so the mock must already
// own org.bluez. "os" declares an object path and a string, which the Python code unpacks as path
// and cap.
static std::string AgentManagerTakesRestarts(DBusConnection *c, std::string *text)
{
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/org/bluez", "org.freedesktop.DBus.Mock", "AddMethod");
    const char *iface = "org.bluez.AgentManager1", *name = "RegisterAgent", *in = "os", *out = "",
               *code = kRegisterAgent;
    // libdbus takes the address of each value, which is why even the constants are held in
    // variables.
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &in,
                             DBUS_TYPE_STRING, &out, DBUS_TYPE_STRING, &code, DBUS_TYPE_INVALID);
    return SimBusSend(c, m, nullptr, text);
}

// Returns "" or a text saying which step failed. A failure leaves the processes already started
// running, so Stop is needed then too.
std::string SimBus::Start(const std::string &dir, const char *adapter_name)
{
    path = dir + "/bus";
    // The socket path has to fit into sun_path with its terminating zero, hence >= and not >.
    if (path.size() >= sizeof(((struct sockaddr_un *)nullptr)->sun_path))
        return "bus path too long: " + path;
    // A socket file left by an earlier run would keep the daemon from binding, and would pass the
    // access test below too early.
    unlink(path.c_str());
    address = "unix:path=" + path;
    if (daemon.StartArgv({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                         dir + "/dbus-daemon.log") != 0)
        return "cannot start dbus-daemon";
    // Up to 500 tries with 10 ms sleeps, about 5 seconds. The file can exist before the daemon
    // accepts connections, so a failed OpenBus just leads to another try.
    for (int i = 0; i < 500 && conn == nullptr; i++) {
        if (access(path.c_str(), F_OK) == 0)
            conn = OpenBus(address);
        if (conn == nullptr)
            SimSleepMs(10);
    }
    if (conn == nullptr)
        return "the private bus did not come up";
    const char *python = "/usr/bin/python3";
    // Both bus variables point to the private daemon, so the mock cannot end up on the machine's
    // real system or session bus.
    if (access(python, X_OK) != 0 ||
        mock.StartArgv({python, "-m", "dbusmock", "--template", "bluez5"}, dir + "/bluez-mock.log",
                       {"DBUS_SYSTEM_BUS_ADDRESS=" + address, "DBUS_SESSION_BUS_ADDRESS=" + address}) != 0)
        return "cannot start python3 -m dbusmock";
    // A running process is not enough: the mock is usable once it owns its name. The sleeps alone
    // allow about 10 seconds.
    for (int i = 0; i < 1000 && NameOwner("org.bluez").empty(); i++)
        SimSleepMs(10);
    if (NameOwner("org.bluez").empty())
        return "the BlueZ mock did not appear (python3-dbusmock installed?)";
    // Creates hci0, the adapter whose object path AdapterProperty reads from.
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/", "org.bluez.Mock", "AddAdapter");
    const char *dev = "hci0";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &dev, DBUS_TYPE_STRING, &adapter_name, DBUS_TYPE_INVALID);
    std::string text;
    std::string e = SimBusSend(conn, m, nullptr, &text);
    if (!e.empty())
        return "AddAdapter: " + e + ": " + text;
    e = AgentManagerTakesRestarts(conn, &text);
    return e.empty() ? "" : "AddMethod RegisterAgent: " + e + ": " + text;
}

// Copes with a partial Start. The clients go before the daemon, so they are not left without a
// bus.
void SimBus::Stop()
{
    if (conn != nullptr) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        conn = nullptr;
    }
    mock.Stop();
    // Noted before the daemon is stopped, so the socket file is removed only if there was a daemon
    // to own it.
    bool had_daemon = daemon.pid > 0;
    daemon.Stop();
    if (had_daemon)
        unlink(path.c_str());
}

// "" stands for a name without an owner as well as for a failed call, which lets Start use it for
// polling.
std::string SimBus::NameOwner(const char *name)
{
    DBusMessage *m = BusCall("GetNameOwner");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage *r = nullptr;
    if (!SimBusSend(conn, m, &r).empty())
        return "";
    const char *owner = nullptr;
    std::string out;
    // The string points into the reply, so it is copied before the unref below.
    if (dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
        out = owner;
    dbus_message_unref(r);
    return out;
}

// Keeps the unique names, which start with ':', and leaves out this connection's own. Well-known
// names are dropped, as they would list the same connections twice.
int SimBus::OtherNames(std::vector<std::string> *names)
{
    names->clear();
    DBusMessage *r = nullptr;
    if (!SimBusSend(conn, BusCall("ListNames"), &r).empty())
        return -1;
    const char *own = dbus_bus_get_unique_name(conn);
    char **all = nullptr;
    int n = 0;
    if (dbus_message_get_args(r, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &all, &n, DBUS_TYPE_INVALID)) {
        for (int i = 0; i < n; i++)
            if (all[i][0] == ':' && strcmp(all[i], own) != 0)
                names->push_back(all[i]);
        // Unlike a single string, the array is allocated for the caller and must be freed.
        dbus_free_string_array(all);
    }
    dbus_message_unref(r);
    return 0;
}

// Asks the daemon for the process behind each connection until one matches. Only the sleeps count
// towards the timeout: 40 ms gives three passes, and 0 still gives one. The result is "" on
// timeout or when the names cannot be listed.
std::string SimBus::NameOfProcess(pid_t pid, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        std::vector<std::string> unique;
        if (OtherNames(&unique) != 0)
            return "";
        for (const std::string &u : unique) {
            DBusMessage *m = BusCall("GetConnectionUnixProcessID");
            const char *s = u.c_str();
            dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
            DBusMessage *pr = nullptr;
            // A connection may leave between the listing and this query; p then stays 0 and does
            // not match a real process.
            dbus_uint32_t p = 0;
            if (SimBusSend(conn, m, &pr).empty()) {
                dbus_message_get_args(pr, nullptr, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
                dbus_message_unref(pr);
            }
            if ((pid_t)p == pid)
                return u;
        }
        SimSleepMs(20);
    }
    return "";
}

// Returns the property as text, and "" on an error or for a type other than the three handled
// below.
std::string SimBus::AdapterProperty(const char *name)
{
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/org/bluez/hci0", DBUS_INTERFACE_PROPERTIES, "Get");
    const char *iface = "org.bluez.Adapter1";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage *r = nullptr;
    if (!SimBusSend(conn, m, &r).empty())
        return "";
    std::string out;
    DBusMessageIter it, var;
    // Properties.Get wraps its result in a variant, so the value is one level further down.
    if (dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &var);
        int t = dbus_message_iter_get_arg_type(&var);
        if (t == DBUS_TYPE_STRING) {
            const char *s = nullptr;
            dbus_message_iter_get_basic(&var, &s);
            out = s;
        } else if (t == DBUS_TYPE_BOOLEAN || t == DBUS_TYPE_UINT32) {
            // D-Bus booleans are also handed out as 32-bit values, so one variable serves both
            // types; true becomes "1".
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&var, &v);
            out = std::to_string(v);
        }
    }
    dbus_message_unref(r);
    return out;
}

// Asks the agent at /test/agent whether device may use the service uuid. "" means it agreed; a
// refusal comes back as the error name. dest can be the unique name found by NameOfProcess.
std::string SimBusAuthorizeService(DBusConnection *c, const std::string &dest, const char *device, const char *uuid,
                                   std::string *text)
{
    DBusMessage *m = dbus_message_new_method_call(dest.c_str(), "/test/agent", "org.bluez.Agent1", "AuthorizeService");
    dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid, DBUS_TYPE_INVALID);
    return SimBusSend(c, m, nullptr, text);
}

std::string SimBusNewConnection(DBusConnection *c, const std::string &dest, const char *device, int fd,
                                std::string *text)
{
    DBusMessage *m =
        dbus_message_new_method_call(dest.c_str(), "/bluez/spp_profile", "org.bluez.Profile1", "NewConnection");
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &device);
    // libdbus duplicates the descriptor into the message, so the caller still owns fd and has to
    // close it.
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &fd);
    // The property dictionary is empty but still has to be there, since NewConnection has the
    // signature "oha{sv}".
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(&it, &dict);
    return SimBusSend(c, m, nullptr, text);
}
