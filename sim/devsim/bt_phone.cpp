/*
 * Turns TCP clients on the loopback address into Bluetooth phones connected to the receiver over a
 * private D-Bus. BtPhoneStart prepares the eventfds, bus and listener, then starts the acceptor
 * thread. For each client that thread offers the receiver one end of a socket pair and gives the
 * other to a bridge thread, which copies bytes both ways. An ending bridge signals done_fd, and
 * the acceptor, which alone handles the bridge list, joins it. stop_fd is never read, so one
 * signal from Release keeps it readable for the acceptor and all bridges.
 */
#include "devsim/bt_phone.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "simlib/sim_bus.h"
#include "simlib/util.h"

#define SPP_UUID "00001101-0000-1000-8000-00805f9b34fb"

// One connected phone; the acceptor joins its thread once it is done.
struct PhoneBridge {
    std::thread thread;
    // Set by the bridge's thread and read by the acceptor, hence atomic.
    std::atomic<bool> done{false};
};

struct BtPhone {
    SimBus bus;
    int listen_fd = -1;
    // The port the listener reports back, which is the one announced and returned by BtPhonePort.
    int tcp_port = 0;
    int stop_fd = -1;    // eventfd: readable once everything is to end
    int done_fd = -1;    // eventfd: a bridge has ended
    uint64_t phones = 0; // phones made so far, for their addresses
    std::thread acceptor;
    std::list<std::unique_ptr<PhoneBridge>> bridges; // the acceptor's
};

// The receiver is the one connection on the private bus that is neither
// ours nor the mock's; the newest wins after a reboot.
static std::string ReceiverName(BtPhone *p)
{
    // strverscmp compares digit runs as numbers, so ":1.10" counts as newer than ":1.9"; a plain
    // string comparison would pick the older connection. A failed name query gives the empty
    // string, which NewPhone treats as no receiver.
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
    // Authorization comes first, and a refusal ends the attempt before the socket is offered. The
    // caller keeps ownership of fd either way.
    std::string e = SimBusAuthorizeService(p->bus.conn, dest, device.c_str(), SPP_UUID, &text);
    if (!e.empty())
        return "AuthorizeService: " + e + ": " + text;
    e = SimBusNewConnection(p->bus.conn, dest, device.c_str(), fd, &text);
    return e.empty() ? "" : "NewConnection: " + e + ": " + text;
}

// Adds one to the eventfd's counter, which makes it readable until someone reads it.
static void Signal(int efd)
{
    uint64_t one = 1;
    ssize_t w = write(efd, &one, sizeof(one));
    (void)w;
}

// Copies both ways until either side ends or devsim stops.
static void Bridge(BtPhone *p, PhoneBridge *self, int client, int spp)
{
    char buf[4096];
    // Same order as the first two poll entries, so 1 - i is the opposite side.
    int fds[2] = {client, spp};
    bool open = true;
    while (open) {
        struct pollfd pf[3] = {{client, POLLIN, 0}, {spp, POLLIN, 0}, {p->stop_fd, POLLIN, 0}};
        int r = poll(pf, 3, -1);
        // An interrupted poll has r = -1, falls past the copy loop and polls again.
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && pf[2].revents != 0)
            break;
        for (int i = 0; i < 2 && r > 0 && open; i++) {
            // Hang-up and error events count too: the read then returns 0 or an error and ends the
            // bridge.
            if (pf[i].revents == 0)
                continue;
            ssize_t n = read(fds[i], buf, sizeof(buf));
            if (n <= 0) {
                open = false;
                break;
            }
            // send may take part of the data, so it repeats until the whole chunk is out.
            // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end
            // the process.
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
    // done is set before the signal. The other way round, the acceptor could wake, find the bridge
    // unfinished and not be woken for it again.
    self->done = true;
    Signal(p->done_fd);
}

// Each phone has an address of its own ("02:..." is a locally administered
// one), 40 bits of them before any comes again.
static std::string NextDevicePath(BtPhone *p)
{
    // Counts from 1, and the 40 low bits become five hex bytes: phone 300 is
    // dev_02_00_00_00_01_2C.
    uint64_t n = ++p->phones;
    char device[64];
    snprintf(device, sizeof(device), "/org/bluez/hci0/dev_02_%02X_%02X_%02X_%02X_%02X", (unsigned)(n >> 32 & 0xFF),
             (unsigned)(n >> 24 & 0xFF), (unsigned)(n >> 16 & 0xFF), (unsigned)(n >> 8 & 0xFF), (unsigned)(n & 0xFF));
    return device;
}

static void NewPhone(BtPhone *p, int client)
{
    // Looked up afresh for every client, since the receiver's bus name changes when it reconnects.
    // Each failure path closes client, which the TCP side sees as a disconnect.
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
    std::string device = NextDevicePath(p);
    std::string e = ConnectSpp(p, dest, device, sv[1]);
    // D-Bus hands the receiver a duplicate of this descriptor. Our copy must go, or the bridge
    // would not see end of file when the receiver closes its end.
    close(sv[1]);
    if (!e.empty()) {
        fprintf(stderr, "devsim: btphone: %s refused: %s\n", device.c_str(), e.c_str());
        close(sv[0]);
        close(client);
        return;
    }
    fprintf(stderr, "devsim: btphone: %s connected\n", device.c_str());
    p->bridges.emplace_back(new PhoneBridge);
    // The list owns the object through a unique_ptr, so this address stays valid for the thread
    // until JoinBridges erases the entry.
    PhoneBridge *b = p->bridges.back().get();
    b->thread = std::thread(Bridge, p, b, client, sv[0]);
}

// Joins the bridges that have ended (all of them when all is true).
static void JoinBridges(BtPhone *p, bool all)
{
    for (auto it = p->bridges.begin(); it != p->bridges.end();) {
        if (!all && !(*it)->done) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        // Erased after the join, because destroying a std::thread that is still joinable
        // terminates the program.
        it = p->bridges.erase(it);
    }
}

static void AcceptLoop(BtPhone *p)
{
    for (;;) {
        struct pollfd pf[3] = {{p->listen_fd, POLLIN, 0}, {p->done_fd, POLLIN, 0}, {p->stop_fd, POLLIN, 0}};
        // After an interrupted poll the revents are still 0, so the tests below do nothing and the
        // loop polls again.
        if (poll(pf, 3, -1) < 0 && errno != EINTR)
            break;
        if (pf[2].revents != 0)
            break;
        if (pf[1].revents != 0) {
            uint64_t count;
            // Reading resets the counter. Several bridges may have ended under one wake-up, so
            // JoinBridges checks the whole list.
            ssize_t r = read(p->done_fd, &count, sizeof(count));
            (void)r;
            JoinBridges(p, false);
        }
        if (pf[0].revents & POLLIN) {
            int client = SimAcceptClient(p->listen_fd);
            if (client >= 0)
                NewPhone(p, client);
        }
    }
    // On a stop the bridges see the same readable stop_fd and end by themselves, so these joins
    // return.
    JoinBridges(p, true);
}

// Also undoes a start that failed halfway: descriptors still at -1 and a thread never started are
// skipped.
static void Release(BtPhone *p)
{
    if (p->stop_fd >= 0)
        Signal(p->stop_fd);
    if (p->acceptor.joinable())
        p->acceptor.join();
    // Closed after the acceptor has joined the bridges and ended, since those threads poll these
    // descriptors; the bus is stopped after that, as the acceptor makes calls on it.
    for (int fd : {p->listen_fd, p->stop_fd, p->done_fd})
        if (fd >= 0)
            close(fd);
    p->bus.Stop();
    delete p;
}

BtPhone *BtPhoneStart(const std::string &root, int port)
{
    // Comes before the bus is used, because the connection is set up on this thread and then used
    // on the acceptor's.
    dbus_threads_init_default();
    BtPhone *p = new BtPhone;
    p->stop_fd = eventfd(0, EFD_CLOEXEC);
    p->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The first error text is kept, and each later step runs while e is still empty, so one exit
    // below handles all failures.
    std::string e = p->stop_fd < 0 || p->done_fd < 0 ? std::string("eventfd: ") + strerror(errno) : "";
    if (e.empty())
        e = p->bus.Start(root + "/host", "devsim");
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
    // BtPhoneStart returns null on failure, and that result may be passed here.
    if (phone != nullptr)
        Release(phone);
}
