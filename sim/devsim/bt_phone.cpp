#include "devsim/bt_phone.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "simlib/sim_bus.h"
#include "simlib/util.h"

#define SPP_UUID "00001101-0000-1000-8000-00805f9b34fb"

struct BtPhone {
    SimBus bus;
    int listen_fd = -1;
    int tcp_port = 0;
    int phones = 0; // phones made so far, for their device paths
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> bridges; // under mutex
};

// The receiver is the one connection on the private bus that is neither
// ours nor the mock's; the newest wins after a reboot.
static std::string ReceiverName(BtPhone *p)
{
    std::string mock = p->bus.NameOwner("org.bluez");
    std::vector<std::string> names;
    if (p->bus.OtherNames(&names) != 0)
        return "";
    std::string found;
    for (const std::string &n : names) {
        if (n != mock && (found.empty() || strverscmp(n.c_str(), found.c_str()) > 0))
            found = n;
    }
    return found;
}

// What the phone's BlueZ does when it opens SPP to the receiver; the empty
// string when the receiver took the socket.
static std::string ConnectSpp(BtPhone *p, const std::string &dest, const std::string &device, int fd)
{
    std::string text;
    std::string e = SimBusAuthorizeService(p->bus.conn, dest, device.c_str(), SPP_UUID, &text);
    if (!e.empty())
        return "AuthorizeService: " + e + ": " + text;
    e = SimBusNewConnection(p->bus.conn, dest, device.c_str(), fd, &text);
    return e.empty() ? "" : "NewConnection: " + e + ": " + text;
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
    p->bus.Stop();
    delete p;
}

BtPhone *BtPhoneStart(const std::string &root, int port)
{
    dbus_threads_init_default();
    BtPhone *p = new BtPhone;
    std::string e = p->bus.Start(root + "/host", "devsim");
    if (e.empty() && (p->listen_fd = SimListenLoopback(port, &p->tcp_port)) < 0)
        e = std::string("cannot listen for phones: ") + strerror(errno);
    if (!e.empty()) {
        fprintf(stderr, "devsim: btphone: %s\n", e.c_str());
        Release(p);
        return nullptr;
    }
    p->acceptor = std::thread(AcceptLoop, p);
    fprintf(stderr, "devsim: btphone: bus %s, phones on 127.0.0.1:%d\n", p->bus.address.c_str(), p->tcp_port);
    return p;
}

std::string BtPhoneBusAddress(const BtPhone *phone)
{
    return phone->bus.address;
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
