/*
 * Runs a D-Bus daemon and a BlueZ mock as child processes and makes blocking calls on that bus.
 * Start must succeed first: it launches the daemon, retries until it can connect, launches the
 * mock, waits for its name and adds the adapter. The queries and the two Call functions then go
 * through Send, which turns a failed call into an error name. Stop closes the connection and ends
 * both children.
 */
#include "bus_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

// Limits a single call. The polling loops below count their sleeps alone, so slow calls can
// stretch them beyond their nominal time.
static const int kCallTimeoutMs = 5000;

static void SleepMs(int ms)
{
    usleep((useconds_t)ms * 1000);
}

// Starts a program found through PATH, with its output appended to log, and returns its pid or -1.
// The pointer arrays refer to strings in args and env_store, which must stay unchanged until the
// spawn is done.
static pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env_add,
                   const std::string &log)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store(env_add);
    for (char **e = environ; *e != nullptr; e++)
        env_store.push_back(*e); // the first of a name wins for getenv
    // Built after env_store is complete: a push_back there may move the strings and leave earlier
    // pointers dangling.
    std::vector<char *> envp;
    for (std::string &e : env_store)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of descriptor 1, so that error output lands in the same log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    // Returns an error number rather than setting errno, hence the test against 0.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

static void Reap(pid_t *pid)
{
    // Also makes a second call harmless, as the pid is -1 after reaping. Passing 0 or -1 to kill
    // would signal a whole group of processes.
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    // Allows 300 waits of 10 ms, about three seconds, for an orderly end before SIGKILL. The
    // waitpid calls also keep the child from staying behind as a zombie.
    for (int i = 0; i < 300; i++) {
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        SleepMs(10);
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

// Opens a private connection, because a shared one must not be closed by its user. Returns null on
// failure, which Start takes as a reason to retry.
static DBusConnection *OpenBus(const std::string &address)
{
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_connection_open_private(address.c_str(), &err);
    // Registering gives the connection its unique name; without it the daemon accepts no other
    // calls.
    if (c != nullptr && !dbus_bus_register(c, &err)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        c = nullptr;
    }
    dbus_error_free(&err);
    // Losing the daemon must not end the test process.
    if (c != nullptr)
        dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

// Sends msg (consumed) and waits; empty or the error name. reply, when
// given, gets the reply to unref.
static std::string Send(DBusConnection *c, DBusMessage *msg, DBusMessage **reply = nullptr)
{
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *r = dbus_connection_send_with_reply_and_block(c, msg, kCallTimeoutMs, &err);
    dbus_message_unref(msg);
    // An error reply and a time-out both arrive as null with err set, so callers see a refusal and
    // a missing answer alike as a name, such as org.freedesktop.DBus.Error.NoReply.
    if (r == nullptr) {
        std::string name = err.name != nullptr ? err.name : "?";
        dbus_error_free(&err);
        return name;
    }
    if (reply != nullptr)
        *reply = r;
    else
        dbus_message_unref(r);
    return "";
}

static bool HasOwner(DBusConnection *c, const char *name)
{
    DBusMessage *m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                  "NameHasOwner");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage *r = nullptr;
    // Stays FALSE when the call fails, so the waiting loop in Start simply asks again.
    dbus_bool_t has = FALSE;
    if (Send(c, m, &r).empty()) {
        dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID);
        dbus_message_unref(r);
    }
    return has;
}

// On failure the processes already started stay recorded in the members, and Stop, which the
// destructor also runs, takes them down.
std::string PrivateBus::Start(const std::string &dir)
{
    std::string path = dir + "/bus";
    // A socket file left from an earlier run would block the daemon's bind and make the access
    // check below succeed too early.
    unlink(path.c_str());
    address = "unix:path=" + path;
    daemon = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, {},
                   dir + "/dbus-daemon.log");
    if (daemon < 0)
        return "dbus-daemon did not start";
    // Up to 500 tries with 10 ms between them, at least five seconds. The socket file can exist
    // before the daemon answers, so a failed OpenBus is tried again.
    for (int i = 0; i < 500 && conn == nullptr; i++) {
        if (access(path.c_str(), F_OK) == 0)
            conn = OpenBus(address);
        if (conn == nullptr)
            SleepMs(10);
    }
    if (conn == nullptr)
        return "no connection to the private bus";
    mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5"},
                 {"DBUS_SYSTEM_BUS_ADDRESS=" + address, "DBUS_SESSION_BUS_ADDRESS=" + address},
                 dir + "/bluez-mock.log");
    if (mock < 0)
        return "dbusmock did not start";
    for (int i = 0; i < 1000 && !HasOwner(conn, "org.bluez"); i++)
        SleepMs(10);
    // The loop may have ended by its count, so the owner is checked once more.
    if (!HasOwner(conn, "org.bluez"))
        return "the BlueZ mock did not appear";
    // The adapter has to be requested; the name hci0 gives the path /org/bluez/hci0 that
    // AdapterProperty reads.
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/", "org.bluez.Mock", "AddAdapter");
    const char *dev = "hci0", *name = "mock";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &dev, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    std::string e = Send(conn, m);
    return e.empty() ? "" : "AddAdapter: " + e;
}

// May be called twice, since conn and both pids are reset. The mock is ended while its daemon
// still runs.
void PrivateBus::Stop()
{
    if (conn != nullptr) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        conn = nullptr;
    }
    Reap(&mock);
    Reap(&daemon);
}

// Lists the bus names again every 20 ms and asks the daemon for the process behind each candidate.
// A time-out of 0 still gives one round; a failed listing ends the search at once.
std::string PrivateBus::NameOfProcess(pid_t pid, int timeout_ms)
{
    const char *own = dbus_bus_get_unique_name(conn);
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        DBusMessage *r = nullptr;
        if (!Send(conn, dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                     "ListNames"),
                  &r)
                 .empty())
            return "";
        char **names = nullptr;
        int n = 0;
        std::vector<std::string> unique;
        if (dbus_message_get_args(r, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &n, DBUS_TYPE_INVALID)) {
            // Unique names start with a colon; well-known names are further names of the same
            // connections. Our own is skipped because it has the wanted pid too when the caller
            // searches its own process.
            for (int i = 0; i < n; i++)
                if (names[i][0] == ':' && strcmp(names[i], own) != 0)
                    unique.push_back(names[i]);
            dbus_free_string_array(names);
        }
        dbus_message_unref(r);
        for (const std::string &u : unique) {
            DBusMessage *m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                          "GetConnectionUnixProcessID");
            const char *s = u.c_str();
            dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
            DBusMessage *pr = nullptr;
            // Stays 0 when the connection went away between the two calls, so it does not match a
            // real pid.
            dbus_uint32_t p = 0;
            if (Send(conn, m, &pr).empty()) {
                dbus_message_get_args(pr, nullptr, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
                dbus_message_unref(pr);
            }
            if ((pid_t)p == pid)
                return u;
        }
        SleepMs(20);
    }
    return "";
}

std::string PrivateBus::AdapterProperty(const char *name)
{
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/org/bluez/hci0", DBUS_INTERFACE_PROPERTIES, "Get");
    const char *iface = "org.bluez.Adapter1";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage *r = nullptr;
    if (!Send(conn, m, &r).empty())
        return "";
    std::string out;
    DBusMessageIter it, var;
    // Get wraps the value in a variant, which has to be entered before its type can be read.
    if (dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &var);
        int t = dbus_message_iter_get_arg_type(&var);
        if (t == DBUS_TYPE_STRING) {
            const char *s = nullptr;
            dbus_message_iter_get_basic(&var, &s);
            // Copied here because s points into the reply, which is released below.
            out = s;
        } else if (t == DBUS_TYPE_BOOLEAN || t == DBUS_TYPE_UINT32) {
            // Booleans and unsigned numbers are both 32 bits wide in libdbus, so one variable
            // serves both; true becomes "1".
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&var, &v);
            out = std::to_string(v);
        }
    }
    dbus_message_unref(r);
    return out;
}

std::string CallAuthorizeService(DBusConnection *c, const std::string &dest, const char *device, const char *uuid)
{
    DBusMessage *m = dbus_message_new_method_call(dest.c_str(), "/test/agent", "org.bluez.Agent1", "AuthorizeService");
    dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid, DBUS_TYPE_INVALID);
    return Send(c, m);
}

std::string CallNewConnection(DBusConnection *c, const std::string &dest, const char *device, int fd)
{
    DBusMessage *m =
        dbus_message_new_method_call(dest.c_str(), "/bluez/spp_profile", "org.bluez.Profile1", "NewConnection");
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &device);
    // libdbus duplicates the descriptor into the message, so the caller still owns fd and has to
    // close it.
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &fd);
    // The property dictionary is empty but must be present, or the message would not have the
    // signature NewConnection expects.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(&it, &dict);
    return Send(c, m);
}
