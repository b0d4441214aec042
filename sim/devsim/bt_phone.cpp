#include "devsim/bt_phone.h"

#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "simlib/util.h"

extern char **environ;

#define SPP_UUID "00001101-0000-1000-8000-00805f9b34fb"
static const int kCallTimeoutMs = 5000;

struct BtPhone {
    std::string root;
    std::string address;
    pid_t daemon = -1;
    pid_t mock = -1;
    DBusConnection *conn = nullptr;
    int listen_fd = -1;
    int tcp_port = 0;
    int phones = 0; // phones made so far, for their device paths
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> bridges; // under mutex
};

// The program's path: as given when it has a slash, else the first
// executable of that name on PATH; "" when there is none.
static std::string FindProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
        at = colon + 1;
    }
    return "";
}

// The daemon and the mock live in their own process group, so a Ctrl-C on
// the terminal reaches devsim alone, which ends them after the receiver;
// when devsim dies without that, the kernel sends them SIGTERM.
static pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env_add,
                   const std::string &log)
{
    // Everything is prepared before fork: devsim has threads by now.
    std::string program = FindProgram(args[0]);
    if (program.empty())
        return -1;
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store(env_add);
    for (char **e = environ; *e != nullptr; e++)
        env_store.push_back(*e); // getenv finds the first of a name
    std::vector<char *> envp;
    for (std::string &e : env_store)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    return pid;
}

static void Reap(pid_t *pid)
{
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    for (int i = 0; i < 300; i++) {
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        SimSleepMs(10);
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

// Sends msg (consumed) and waits: empty, or the error name and text.
static std::string Call(DBusConnection *c, DBusMessage *msg, DBusMessage **reply = nullptr)
{
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *r = dbus_connection_send_with_reply_and_block(c, msg, kCallTimeoutMs, &err);
    dbus_message_unref(msg);
    if (r == nullptr) {
        std::string e = std::string(err.name != nullptr ? err.name : "?") + ": " +
                        (err.message != nullptr ? err.message : "");
        dbus_error_free(&err);
        return e;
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

static std::string NameOwner(DBusConnection *c, const char *name)
{
    DBusMessage *m = BusCall("GetNameOwner");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage *r = nullptr;
    if (!Call(c, m, &r).empty())
        return "";
    const char *owner = nullptr;
    std::string out;
    if (dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
        out = owner;
    dbus_message_unref(r);
    return out;
}

// The receiver is the one connection on the private bus that is neither
// ours nor the mock's; the newest wins after a reboot.
static std::string ReceiverName(BtPhone *p)
{
    std::string mock = NameOwner(p->conn, "org.bluez");
    const char *own = dbus_bus_get_unique_name(p->conn);
    DBusMessage *r = nullptr;
    if (!Call(p->conn, BusCall("ListNames"), &r).empty())
        return "";
    char **names = nullptr;
    int n = 0;
    std::string found;
    if (dbus_message_get_args(r, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &n, DBUS_TYPE_INVALID)) {
        for (int i = 0; i < n; i++) {
            if (names[i][0] == ':' && strcmp(names[i], own) != 0 && mock != names[i] &&
                (found.empty() || strverscmp(names[i], found.c_str()) > 0))
                found = names[i];
        }
        dbus_free_string_array(names);
    }
    dbus_message_unref(r);
    return found;
}

// What the phone's BlueZ does when it opens SPP to the receiver; the empty
// string when the receiver took the socket.
static std::string ConnectSpp(BtPhone *p, const std::string &dest, const std::string &device, int fd)
{
    const char *dev = device.c_str(), *uuid = SPP_UUID;
    DBusMessage *m = dbus_message_new_method_call(dest.c_str(), "/test/agent", "org.bluez.Agent1", "AuthorizeService");
    dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &dev, DBUS_TYPE_STRING, &uuid, DBUS_TYPE_INVALID);
    std::string e = Call(p->conn, m);
    if (!e.empty())
        return "AuthorizeService: " + e;
    m = dbus_message_new_method_call(dest.c_str(), "/bluez/spp_profile", "org.bluez.Profile1", "NewConnection");
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &dev);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &fd);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(&it, &dict);
    e = Call(p->conn, m);
    return e.empty() ? "" : "NewConnection: " + e;
}

// Copies both ways until either side ends.
static void Bridge(BtPhone *p, int client, int spp)
{
    char buf[4096];
    int fds[2] = {client, spp};
    bool open = true;
    while (open && !p->stop) {
        struct pollfd pf[2] = {{client, POLLIN, 0}, {spp, POLLIN, 0}};
        int r = poll(pf, 2, 200);
        if (r < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2 && r > 0 && open; i++) {
            if (pf[i].revents == 0)
                continue;
            ssize_t n = read(fds[i], buf, sizeof(buf));
            if (n <= 0) {
                open = false;
                break;
            }
            for (ssize_t off = 0; off < n;) {
                ssize_t w = send(fds[1 - i], buf + off, (size_t)(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    open = false;
                    break;
                }
                off += w;
            }
        }
    }
    close(client);
    close(spp);
}

static void NewPhone(BtPhone *p, int client)
{
    std::string dest = ReceiverName(p);
    if (dest.empty()) {
        fprintf(stderr, "devsim: btphone: no receiver on the bus\n");
        close(client);
        return;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        close(client);
        return;
    }
    char device[64];
    snprintf(device, sizeof(device), "/org/bluez/hci0/dev_02_00_00_00_00_%02X", ++p->phones & 0xFF);
    std::string e = ConnectSpp(p, dest, device, sv[1]);
    close(sv[1]);
    if (!e.empty()) {
        fprintf(stderr, "devsim: btphone: %s refused: %s\n", device, e.c_str());
        close(sv[0]);
        close(client);
        return;
    }
    fprintf(stderr, "devsim: btphone: %s connected\n", device);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->bridges.emplace_back(Bridge, p, client, sv[0]);
}

static void AcceptLoop(BtPhone *p)
{
    while (!p->stop) {
        struct pollfd pf = {p->listen_fd, POLLIN, 0};
        if (poll(&pf, 1, 200) <= 0)
            continue;
        int client = accept4(p->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            NewPhone(p, client);
    }
}

static int Listen(BtPhone *p, int port)
{
    p->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p->listen_fd < 0)
        return -1;
    int on = 1;
    setsockopt(p->listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(p->listen_fd, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(p->listen_fd, 4) != 0 ||
        getsockname(p->listen_fd, (struct sockaddr *)&a, &len) != 0)
        return -1;
    p->tcp_port = ntohs(a.sin_port);
    return 0;
}

static std::string StartBus(BtPhone *p)
{
    std::string dir = p->root + "/host";
    std::string path = dir + "/bus";
    if (path.size() >= sizeof(((struct sockaddr_un *)nullptr)->sun_path))
        return "bus path too long: " + path;
    unlink(path.c_str());
    p->address = "unix:path=" + path;
    p->daemon = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + p->address}, {},
                      dir + "/dbus-daemon.log");
    if (p->daemon < 0)
        return "cannot start dbus-daemon";
    for (int i = 0; i < 500 && p->conn == nullptr; i++) {
        DBusError err;
        dbus_error_init(&err);
        if (access(path.c_str(), F_OK) == 0)
            p->conn = dbus_connection_open_private(p->address.c_str(), &err);
        if (p->conn != nullptr && !dbus_bus_register(p->conn, &err)) {
            dbus_connection_close(p->conn);
            dbus_connection_unref(p->conn);
            p->conn = nullptr;
        }
        dbus_error_free(&err);
        if (p->conn == nullptr)
            SimSleepMs(10);
    }
    if (p->conn == nullptr)
        return "the private bus did not come up";
    dbus_connection_set_exit_on_disconnect(p->conn, FALSE);
    p->mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5"},
                    {"DBUS_SYSTEM_BUS_ADDRESS=" + p->address, "DBUS_SESSION_BUS_ADDRESS=" + p->address},
                    dir + "/bluez-mock.log");
    if (p->mock < 0)
        return "cannot start python3 -m dbusmock";
    for (int i = 0; i < 1000 && NameOwner(p->conn, "org.bluez").empty(); i++)
        SimSleepMs(10);
    if (NameOwner(p->conn, "org.bluez").empty())
        return "the BlueZ mock did not appear (python3-dbusmock installed?)";
    DBusMessage *m = dbus_message_new_method_call("org.bluez", "/", "org.bluez.Mock", "AddAdapter");
    const char *dev = "hci0", *name = "devsim";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &dev, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    std::string e = Call(p->conn, m);
    return e.empty() ? "" : "AddAdapter: " + e;
}

static void Release(BtPhone *p)
{
    p->stop = true;
    if (p->acceptor.joinable())
        p->acceptor.join();
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        for (std::thread &t : p->bridges)
            t.join();
        p->bridges.clear();
    }
    if (p->listen_fd >= 0)
        close(p->listen_fd);
    if (p->conn != nullptr) {
        dbus_connection_close(p->conn);
        dbus_connection_unref(p->conn);
    }
    Reap(&p->mock);
    bool had_daemon = p->daemon > 0;
    Reap(&p->daemon);
    if (had_daemon)
        unlink((p->root + "/host/bus").c_str());
    delete p;
}

BtPhone *BtPhoneStart(const std::string &root, int port)
{
    dbus_threads_init_default();
    BtPhone *p = new BtPhone;
    p->root = root;
    std::string e = StartBus(p);
    if (e.empty() && Listen(p, port) != 0)
        e = std::string("cannot listen for phones: ") + strerror(errno);
    if (!e.empty()) {
        fprintf(stderr, "devsim: btphone: %s\n", e.c_str());
        Release(p);
        return nullptr;
    }
    p->acceptor = std::thread(AcceptLoop, p);
    fprintf(stderr, "devsim: btphone: bus %s, phones on 127.0.0.1:%d\n", p->address.c_str(), p->tcp_port);
    return p;
}

std::string BtPhoneBusAddress(const BtPhone *phone)
{
    return phone->address;
}

SimPortEntry BtPhonePort(const BtPhone *phone)
{
    SimPortEntry e;
    e.name = "btphone";
    e.unit_path = "spp";
    e.pty_path = "-";
    e.tcp_port = phone->tcp_port;
    return e;
}

void BtPhoneStop(BtPhone *phone)
{
    if (phone != nullptr)
        Release(phone);
}
