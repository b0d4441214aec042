#include "devsim/device.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simlib/util.h"

const DevHandler g_DevPassive = {"passive", NULL, NULL, NULL, 0, NULL, NULL, NULL, false, NULL};

// Bytes waiting for the receiver; beyond this the TCP client is not read.
static const size_t kMaxPending = 1 << 20;
// Descriptors a handler may add to the device thread's wait.
static const int kMaxHandlerFds = 12;

// Past the limit a log moves aside at the end of a line, or a little later
// for a stream without line feeds, so that a long run cannot fill the disk.
static const size_t kLogSlack = 64 * 1024;
// How long a client that came while the last one was still leaving waits.
static const int kReleaseWaitMs = 1000;

static std::string LogPath(const SimDevice *dev)
{
    return dev->root + "/host/sim/" + dev->row->name + ".log";
}

static int OpenLog(const SimDevice *dev)
{
    return open(LogPath(dev).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

int DevOpen(SimDevice *dev, const DevRow *row, const std::string &root, int port, size_t log_limit)
{
    dev->row = row;
    dev->root = root;
    dev->log_limit = log_limit;
    if (SimPtyOpen(&dev->pty) != 0 || SimPtyLink(dev->pty, root, row->unit_path) != 0) {
        fprintf(stderr, "devsim: %s: pty for %s: %s\n", row->name, row->unit_path, strerror(errno));
        return -1;
    }
    fcntl(dev->pty.master, F_SETFL, fcntl(dev->pty.master, F_GETFL) | O_NONBLOCK);
    dev->log_fd = OpenLog(dev);
    if (dev->log_fd < 0) {
        fprintf(stderr, "devsim: %s: %s: %s\n", row->name, LogPath(dev).c_str(), strerror(errno));
        return -1;
    }
    dev->log_size = 0;
    dev->listen_fd = SimListenLoopback(port, &dev->tcp_port);
    if (dev->listen_fd < 0) {
        fprintf(stderr, "devsim: %s: listen on 127.0.0.1:%d: %s\n", row->name, port, strerror(errno));
        return -1;
    }
    if (pipe2(dev->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    return 0;
}

static void Wake(SimDevice *dev)
{
    char c = 1;
    ssize_t w = write(dev->wake[1], &c, 1);
    (void)w;
}

int DevSend(SimDevice *dev, const void *data, size_t len)
{
    {
        std::lock_guard<std::mutex> lock(dev->mutex);
        if (dev->to_unit.size() + len > kMaxPending)
            return -1;
        dev->to_unit.append((const char *)data, len);
    }
    Wake(dev);
    return 0;
}

// Printable ASCII as is (a backslash doubled), anything else as \xNN; a
// line feed also ends the log line so that text stays readable.
static std::string Escape(const char *data, size_t len, bool keep_line_ends)
{
    std::string o;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\\' && !keep_line_ends) {
            o += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            o += (char)c;
        } else if (keep_line_ends && (c == '\r' || c == '\n' || c == '\t')) {
            o += (char)c;
        } else {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            o += esc;
            if (c == '\n')
                o += '\n';
        }
    }
    return o;
}

void DevLog(SimDevice *dev, const std::string &text)
{
    ssize_t w = write(dev->log_fd, text.data(), text.size());
    if (w > 0)
        dev->log_size += (size_t)w;
    if (dev->log_limit == 0 || dev->log_size < dev->log_limit || text.empty())
        return;
    if (text.back() != '\n' && dev->log_size < dev->log_limit + kLogSlack)
        return;
    std::string path = LogPath(dev);
    if (rename(path.c_str(), (path + ".1").c_str()) != 0)
        return;
    int fd = OpenLog(dev);
    if (fd < 0)
        return; // goes on in the old file
    close(dev->log_fd);
    dev->log_fd = fd;
    dev->log_size = 0;
}

static void CloseClient(SimDevice *dev)
{
    if (dev->client_fd >= 0)
        close(dev->client_fd);
    dev->client_fd = -1;
}

static void Refuse(SimDevice *dev, int fd)
{
    std::string busy = std::string("devsim: ") + dev->row->name + " has a client already\r\n";
    ssize_t w = send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)w;
    close(fd);
}

static void ToClient(SimDevice *dev, const char *data, size_t len)
{
    while (dev->client_fd >= 0 && len > 0) {
        ssize_t n = send(dev->client_fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            len -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        struct pollfd pfd = {dev->client_fd, POLLOUT, 0};
        // A client that does not read for a second is dropped rather than
        // stall the port.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && poll(&pfd, 1, 1000) > 0)
            continue;
        CloseClient(dev);
    }
}

std::string DevEscape(const char *data, size_t len)
{
    return Escape(data, len, false);
}

bool DevHasClient(const SimDevice *dev)
{
    return dev->client_fd >= 0;
}

static void FromUnit(SimDevice *dev, const char *data, size_t len)
{
    if (!dev->row->handler->own_log)
        DevLog(dev, Escape(data, len, false));
    ToClient(dev, data, len);
    if (dev->console) {
        std::string shown = Escape(data, len, true);
        ssize_t w = write(1, shown.data(), shown.size());
        (void)w;
    }
    if (dev->row->handler->receive != NULL)
        dev->row->handler->receive(dev, data, len);
}

void DevTakeUnitBytes(SimDevice *dev)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(dev->pty.master, buf, sizeof(buf));
        if (n > 0)
            FromUnit(dev, buf, (size_t)n);
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

static void FlushToUnit(SimDevice *dev)
{
    std::lock_guard<std::mutex> lock(dev->mutex);
    while (!dev->to_unit.empty()) {
        ssize_t n = write(dev->pty.master, dev->to_unit.data(), dev->to_unit.size());
        if (n > 0) {
            dev->to_unit.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // full: the next POLLOUT goes on
    }
}

// A client that connects while the last one is still leaving (its hang-up
// not yet seen) waits for it a moment instead of being turned away.
static void Accept(SimDevice *dev)
{
    int fd = SimAcceptClient(dev->listen_fd);
    if (fd < 0)
        return;
    if (dev->client_fd < 0) {
        dev->client_fd = fd;
    } else if (dev->waiting_fd < 0) {
        dev->waiting_fd = fd;
        dev->waiting_until = SimNowMs() + kReleaseWaitMs;
    } else {
        Refuse(dev, fd);
    }
}

static void NextClient(SimDevice *dev)
{
    if (dev->waiting_fd < 0)
        return;
    if (dev->client_fd < 0) {
        dev->client_fd = dev->waiting_fd;
        dev->waiting_fd = -1;
    } else if (SimNowMs() >= dev->waiting_until) {
        Refuse(dev, dev->waiting_fd);
        dev->waiting_fd = -1;
    }
}

static void ClientBytes(SimDevice *dev, const char *data, size_t len)
{
    if (dev->row->handler->from_client != NULL) {
        dev->row->handler->from_client(dev, data, len, false);
        return;
    }
    std::lock_guard<std::mutex> lock(dev->mutex);
    dev->to_unit.append(data, len);
}

static void FromClient(SimDevice *dev)
{
    char buf[4096];
    ssize_t n = recv(dev->client_fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
        ClientBytes(dev, buf, (size_t)n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseClient(dev);
        if (dev->row->handler->from_client != NULL)
            dev->row->handler->from_client(dev, NULL, 0, true);
    }
}

// A client that hung up frees the port at once: what it sent is queued for
// the unit however full the queue is (its socket buffer bounds that).
static void ReleaseClient(SimDevice *dev)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(dev->client_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ClientBytes(dev, buf, (size_t)n);
    }
    CloseClient(dev);
    if (dev->row->handler->from_client != NULL)
        dev->row->handler->from_client(dev, NULL, 0, true);
}

// Until the next tick, or until a waiting client is due to be turned away;
// -1 when only an event can matter.
static int PollTimeout(const SimDevice *dev, uint64_t next_tick)
{
    uint64_t now = SimNowMs();
    long t = -1;
    if (dev->row->handler->tick != NULL)
        t = next_tick > now ? (long)(next_tick - now) : 0;
    if (dev->waiting_fd >= 0) {
        long w = dev->waiting_until > now ? (long)(dev->waiting_until - now) : 0;
        t = t < 0 || w < t ? w : t;
    }
    return (int)t;
}

static void Loop(SimDevice *dev)
{
    // For top and the CPU figures: "sim-radio", "sim-modem", ...
    pthread_setname_np(pthread_self(), ("sim-" + std::string(dev->row->name)).substr(0, 15).c_str());
    const DevHandler *h = dev->row->handler;
    if (h->start != NULL && h->start(dev) != 0)
        fprintf(stderr, "devsim: %s: handler %s did not start\n", dev->row->name, h->kind);
    uint64_t next_tick = SimNowMs() + h->tick_ms;
    char buf[4096];
    while (!dev->stop) {
        size_t pending;
        {
            std::lock_guard<std::mutex> lock(dev->mutex);
            pending = dev->to_unit.size();
        }
        // The hang-up of a client is asked for even while its bytes wait
        // for room, so that it never holds the port after it left.
        struct pollfd fds[4 + kMaxHandlerFds] = {
            {dev->pty.master, (short)(POLLIN | (pending ? POLLOUT : 0)), 0},
            {dev->wake[0], POLLIN, 0},
            {dev->listen_fd, POLLIN, 0},
            {dev->client_fd, (short)(POLLRDHUP | (pending < kMaxPending ? POLLIN : 0)), 0},
        };
        int extra = h->poll_add != NULL ? h->poll_add(dev, fds + 4, kMaxHandlerFds) : 0;
        int r = poll(fds, 4 + extra, PollTimeout(dev, next_tick));
        if (r > 0 && extra > 0)
            h->poll_ready(dev, fds + 4, extra);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            ssize_t n = read(dev->pty.master, buf, sizeof(buf));
            if (n > 0)
                FromUnit(dev, buf, (size_t)n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                SimSleepMs(50); // no reader on the far side: do not spin
        }
        if (r > 0 && (fds[1].revents & POLLIN))
            while (read(dev->wake[0], buf, sizeof(buf)) > 0) {
            }
        // The client before the listener: one that left makes room for one
        // that connects in the same moment.
        if (r > 0 && dev->client_fd >= 0 && fds[3].fd == dev->client_fd) {
            if (fds[3].revents & (POLLRDHUP | POLLHUP | POLLERR))
                ReleaseClient(dev);
            else if (fds[3].revents & POLLIN)
                FromClient(dev);
        }
        if (r > 0 && (fds[2].revents & POLLIN))
            Accept(dev);
        NextClient(dev);
        FlushToUnit(dev);
        if (h->tick != NULL && SimNowMs() >= next_tick) {
            h->tick(dev);
            next_tick = SimNowMs() + h->tick_ms;
        }
    }
    if (h->stop != NULL)
        h->stop(dev);
}

int DevStart(SimDevice *dev)
{
    dev->stop = false;
    dev->thread = std::thread(Loop, dev);
    return 0;
}

void DevStop(SimDevice *dev)
{
    dev->stop = true;
    if (dev->wake[1] >= 0)
        Wake(dev);
    if (dev->thread.joinable())
        dev->thread.join();
}

void DevClose(SimDevice *dev)
{
    CloseClient(dev);
    if (dev->waiting_fd >= 0)
        close(dev->waiting_fd);
    dev->waiting_fd = -1;
    if (dev->listen_fd >= 0)
        close(dev->listen_fd);
    if (dev->log_fd >= 0)
        close(dev->log_fd);
    for (int &fd : dev->wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    dev->listen_fd = dev->log_fd = -1;
    if (dev->row != NULL && !dev->pty.slave_path.empty()) {
        std::string link = dev->root + dev->row->unit_path;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, (size_t)n) == dev->pty.slave_path)
            unlink(link.c_str());
    }
    SimPtyClose(&dev->pty);
}
