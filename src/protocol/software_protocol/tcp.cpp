/*
 * Provides IPv4 TCP calls with bounded lookups and connects and, on top of them, runs two
 * configurable links that carry data between the network and the board. A manager thread copies
 * changed settings from shared memory into a link and starts or ends its worker. The worker runs
 * one client or server session after another and backs off after failures, while a sender thread
 * passes queued pieces to the ready clients. These threads share a TcpManagementInfo, with an
 * eventfd to wake the worker. TcpLinksStart has to run before TcpManageLink, since it sets up the
 * mutexes, the wake-up descriptors and the queues.
 */
#include "protocol/software_protocol/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "common/devdebug/devdebug.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "gnss/gnss_settings.h"
#include "platform/platform.h"
#include "protocol/software_protocol/localcaster.h"
#include "tools/log/log.h"

// With the lookup limit below, TcpConnect waits at most about 10 s for the name and 5 s for the
// connection, 15 s together.
#define TCP_CONNECT_MS 5000
#define TCP_LOOKUP_MS 10000 // a name lookup, on a network that may not answer
#define TCP_LOOKUP_STACK (256 * 1024)
#define LOOKUP_PENDING 1 // getaddrinfo's errors are negative
#define TCP_SEND_CALLS 5
#define TCP_LISTEN_BACKLOG 5
#define TCP_ACCEPT_BUF (10 * 1024 * 1024)
// One less than the space TcpRecvNormal needs in s_buf: 2047 bytes of data and the terminating
// zero make 2048.
#define TCP_RECV_NORMAL_MAX 2047

// Within a link, info_mutex guards tcp_info and the worker flags, and clients_mutex guards the
// client slots, server_fd and client_fd. The code here never holds both at once; keep it so, or a
// fixed locking order becomes necessary.
TcpManagementInfo tcp1_manage;
TcpManagementInfo tcp2_manage;

// ---- helpers ------------------------------------------------------------------

// Descriptor 0 is taken for "no socket" everywhere: a socket call that
// returns it has failed for the callers.
static int NoZeroFd(int fd)
{
    // errno is set by hand because socket or accept4 succeeded here and left no error for the
    // callers to print.
    if (fd == 0) {
        close(fd);
        errno = EBADF;
        return -1;
    }
    return fd;
}

int TcpSocket(void)
{
    int fd = NoZeroFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd < 1 ? -1 : fd;
}

int TcpClose(int fd)
{
    // Refuses 0 and negative values, so closing a link that has no socket does nothing but return
    // -1.
    if (fd < 1)
        return -1;
    // shutdown ends the connection for all holders of the socket, so a thread blocked in recv on
    // it returns; close alone would not wake it.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return 0;
}

static int SetBlocking(int fd, int blocking)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl);
}

// poll until the monotonic time until, going on after a signal; its result.
static int PollUntil(struct pollfd *p, nfds_t n, uint64_t until)
{
    // The remaining time is worked out again on each turn, so signals cannot stretch the wait.
    // Once the limit has passed, poll still runs with 0 ms, and a descriptor that is already ready
    // is reported.
    for (;;) {
        uint64_t now = PlatMonoMs();
        int rc = poll(p, n, now >= until ? 0 : (int)(until - now));
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}

// One name lookup, shared by the caller and the thread doing it: the last
// of the two to let go frees it, so a caller that stops waiting never
// leaves the thread writing into freed memory.
struct Lookup {
    // Starts at 2, one for the caller and one for the thread. If the caller gives up first the
    // count goes from 2 to 1 and the thread frees the record when it ends.
    std::atomic<int> refs{2};
    int done_fd = -1;
    char host[256];
    struct in_addr addr;
    std::atomic<int> rc{LOOKUP_PENDING}; // stored after addr: its release publishes it
};

static void LookupRelease(Lookup *l)
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last holder.
    // done_fd is closed only here once the thread runs, which keeps the thread's late write away
    // from a reused descriptor.
    if (l->refs.fetch_sub(1) == 1) {
        close(l->done_fd);
        delete l;
    }
}

static void *LookupThread(void *arg)
{
    Lookup *l = (Lookup *)arg;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    int rc = getaddrinfo(l->host, NULL, &hints, &res);
    if (rc == 0 && res != NULL)
        l->addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    // A lookup that succeeds with an empty list is stored as EAI_NONAME, so that 0 means addr is
    // filled. The store must come before the eventfd write, because the caller reads rc as soon as
    // done_fd is readable.
    l->rc.store(rc != 0 ? rc : (res != NULL ? 0 : EAI_NONAME), std::memory_order_release);
    if (res != NULL)
        freeaddrinfo(res);
    uint64_t one = 1;
    ssize_t w = write(l->done_fd, &one, sizeof(one));
    (void)w;
    LookupRelease(l);
    return NULL;
}

// getaddrinfo has no time limit of its own, so it runs in a detached thread while the caller waits
// on done_fd, stop_fd and the clock. A dotted address is converted at once without a thread. Names
// of 256 characters or more are refused because they would be cut in Lookup::host. Returns 0 with
// out filled, or -1.
int ResolveIpv4Within(const char *host, struct in_addr *out, int ms, int stop_fd)
{
    if (host == NULL || strlen(host) >= sizeof(((Lookup *)0)->host))
        return -1;
    if (inet_pton(AF_INET, host, out) == 1)
        return 0;
    Lookup *l = new Lookup;
    snprintf(l->host, sizeof(l->host), "%s", host);
    l->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, TCP_LOOKUP_STACK);
    pthread_t t;
    if (l->done_fd < 0 || pthread_create(&t, &attr, LookupThread, l) != 0) {
        pthread_attr_destroy(&attr);
        if (l->done_fd >= 0)
            close(l->done_fd);
        // No thread exists on this path, so nobody else holds a reference and the record is
        // deleted directly rather than through LookupRelease.
        delete l;
        return -1;
    }
    pthread_attr_destroy(&attr);
    struct pollfd p[2] = {{l->done_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = PollUntil(p, stop_fd >= 0 ? 2 : 1, PlatMonoMs() + (uint64_t)(ms < 0 ? 0 : ms));
    int rc = -1;
    // A stop or a timeout leaves done_fd unread and counts as pending, so addr is not touched
    // while the thread may still be writing it. The acquire load pairs with the release store in
    // LookupThread.
    int got = n > 0 && (p[0].revents & POLLIN) ? l->rc.load(std::memory_order_acquire) : LOOKUP_PENDING;
    if (got == 0) {
        *out = l->addr;
        rc = 0;
    } else if (got != LOOKUP_PENDING) {
        DebugInfo("Decode domain %s error!, %d, %s\r\n", host, got, gai_strerror(got));
    } else {
        DebugInfo("Decode domain %s: no answer in time\r\n", host);
    }
    LookupRelease(l);
    return rc;
}

// First IPv4 address of host within the lookup limit; 0 or -1.
static int ResolveIpv4(const char *host, struct in_addr *out, int stop_fd)
{
    return ResolveIpv4Within(host, out, TCP_LOOKUP_MS, stop_fd);
}

// Non-blocking connect that waits at most ms, or until stop_fd (when not -1)
// becomes readable; the socket is blocking again afterwards. 0 or -1.
static int ConnectWithin(int fd, struct in_addr ip, uint16_t port, int ms, int stop_fd)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = ip;
    // Made non-blocking so that connect returns at once with EINPROGRESS and the wait can be
    // limited by poll.
    if (SetBlocking(fd, 0) != 0)
        return -1;
    int rc = connect(fd, (struct sockaddr *)&sa, sizeof(sa));
    if (rc == 0) {
        SetBlocking(fd, 1);
        return 0;
    }
    if (errno != EINPROGRESS) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &ip, text, sizeof(text));
        DebugInfo("TCP Connect %s:%d Failed!\r\n", text, port);
        SetBlocking(fd, 1);
        return -1;
    }
    struct pollfd p[2] = {{fd, POLLIN | POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    int n = PollUntil(p, stop_fd >= 0 ? 2 : 1, PlatMonoMs() + (uint64_t)ms);
    int result = -1;
    // p[1] is only part of the poll set when stop_fd is valid. A readable stop_fd counts as a
    // failure even if the connection came up in the same moment.
    if (n <= 0 || (p[1].revents != 0 && stop_fd >= 0)) {
        DebugInfo("TCP, Select Timeout or Error!\r\n");
    } else if ((p[0].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
        DebugInfo("TCP, Connect %d Fail!\r\n", fd);
    } else {
        int err = 0;
        socklen_t len = sizeof(err);
        // Writability alone does not prove a connection, since a refused one also wakes poll.
        // SO_ERROR holds the real outcome of the connect.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 && (p[0].revents & POLLOUT)) {
            DebugInfo("TCP, Connect %d Success\r\n", fd);
            result = 0;
        } else {
            DebugInfo("TCP, Connect %d Fail, sock_err = %d, errno = %u ***\r\n", fd, err, (unsigned)errno);
        }
    }
    SetBlocking(fd, 1);
    return result;
}

// The socket stays the caller's on failure too; nothing here closes it.
int TcpConnect(int fd, const char *host, uint16_t port)
{
    struct in_addr ip;
    if (ResolveIpv4(host, &ip, -1) != 0) {
        DebugInfo("DNS getaddrinfo failed!\r\n");
        return -1;
    }
    return ConnectWithin(fd, ip, port, TCP_CONNECT_MS, -1);
}

// stop_fd ends both the name lookup and the connect early. It is only polled, not read, so it
// stays readable for its owner.
int TcpConnectStop(int fd, const char *host, uint16_t port, int stop_fd)
{
    struct in_addr ip;
    if (ResolveIpv4(host, &ip, stop_fd) != 0) {
        DebugInfo("DNS getaddrinfo failed!\r\n");
        return -1;
    }
    return ConnectWithin(fd, ip, port, TCP_CONNECT_MS, stop_fd);
}

// Returns 0 only when the peer has closed its side and nothing is left to read. Waiting data, no
// data and an error all give 1. MSG_PEEK leaves the byte in the socket for the next real read.
int TcpRecvNull(int fd)
{
    char c;
    int n = (int)recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 ? 0 : 1;
}

// Sends with at most five calls and returns how much went out, which may be less than len, so the
// caller has to look at the count. A peer that has closed, a hard error or no byte sent at all
// gives -1.
int TcpSend(int fd, const char *buf, int len)
{
    if (TcpRecvNull(fd) == 0) {
        LogWrite(LOG_INFO, " TCP, TCP Send TCPRecvNull Error SockFd:%d\r\n", fd);
        return -1;
    }
    int sent = 0;
    for (int call = 0; call < TCP_SEND_CALLS && sent < len; call++) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        ssize_t n = send(fd, buf + sent, (size_t)(len - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break; // the peer takes no more now: what went out is the answer
        if (n < 0) {
            LogWrite(LOG_INFO, " TCP, Send Errno:%d, fd:%d, close\r\n", errno, fd);
            return -1;
        }
        sent += (int)n;
    }
    if (sent == 0 && len > 0) {
        LogWrite(LOG_INFO, " TCP, Send Errno:%d, fd:%d, close\r\n", errno, fd);
        return -1;
    }
    return sent;
}

// Sends until everything is out, ms has passed or stopping() says so, without blocking in send
// itself. A partial send returns its count, so a caller that needs the whole buffer must compare
// with len. With nothing sent the result is -1, also for len 0.
int SendAllStop(int fd, const void *buf, int len, unsigned ms, int stop_fd, bool (*stopping)(void))
{
    const char *p = (const char *)buf;
    int done = 0;
    uint64_t deadline = PlatMonoMs() + ms;
    while (done < len) {
        ssize_t w = send(fd, p + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += (int)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            uint64_t now = PlatMonoMs();
            // Looked at only when the socket is full, so a stop or a passed deadline does not cut
            // a send that still makes progress.
            if (now >= deadline || stopping())
                break;
            struct pollfd pf[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
            // The result is not needed: after room, a stop or a timeout the loop tries send again
            // and then tests the deadline and stopping(). poll skips an entry with a negative
            // descriptor, so stop_fd may be -1.
            poll(pf, 2, (int)(deadline - now));
            continue;
        }
        break;
    }
    return done > 0 ? done : -1;
}

// SendAllStop tied to the stop of the work threads, so a slow peer does not delay the shutdown by
// the full ms.
int SendAllWithin(int fd, const void *buf, int len, unsigned ms)
{
    return SendAllStop(fd, buf, len, ms, WorkThreadsStopFd(), WorkThreadsStopping);
}

// Blocks on a blocking socket until something arrives. 0 means the peer has closed, -1 an error
// with errno set.
int TcpRecv(int fd, char *buf, int len)
{
    ssize_t n = recv(fd, buf, (size_t)len, 0);
    return n < 0 ? -1 : (int)n;
}

// Listening socket on ip:port (port with the platform's offset). 0 or -1;
// what failed is printed as the caller's texts say.
static int ListenOn(int *listenFd, const char *ip, int port, int backlog, struct sockaddr_in *addr)
{
    int fd = TcpSocket();
    if (fd < 0) {
        fprintf(stderr, "Socket error:%s\n\a", strerror(errno));
        return -1;
    }
    int on = 1;
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT; without it a restart could fail with an address in use.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)PlatTcpPort(port));
    if (inet_pton(AF_INET, ip, &sa.sin_addr) != 1 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        fprintf(stderr, "Bind error:%s\n\a", strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, backlog) != 0) {
        fprintf(stderr, "Listen error:%s\n\a", strerror(errno));
        close(fd);
        return -1;
    }
    if (addr != NULL)
        *addr = sa;
    *listenFd = fd;
    return 0;
}

// Success is 1 here, not the 0 of ListenOn. On failure listenFd and addr keep their old values.
int TcpCreateSocketOn(int *listenFd, const char *ip, int port, struct sockaddr_in *addr)
{
    return ListenOn(listenFd, ip, port, TCP_LISTEN_BACKLOG, addr) == 0 ? 1 : -1;
}

int TcpCreateSocket(int *listenFd, int port, struct sockaddr_in *addr)
{
    return TcpCreateSocketOn(listenFd, PlatBindAddress(), port, addr);
}

// Returns the new descriptor or -1. When setting the buffer sizes fails, the result is -1 although
// *connFd already holds an open socket, so the caller must set *connFd to an invalid value
// beforehand and close what it finds there, as AcceptClient does.
int TcpAccept(int *listenFd, int *connFd, struct sockaddr_in *clientAddr)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    int fd = NoZeroFd(accept4(*listenFd, (struct sockaddr *)&sa, &len, SOCK_CLOEXEC));
    if (fd < 0) {
        fprintf(stderr, "Accept error:%s\n\a", strerror(errno));
        return -1;
    }
    *connFd = fd;
    if (clientAddr != NULL)
        *clientAddr = sa;
    int size = TCP_ACCEPT_BUF;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        perror("setsockopt");
        return -1;
    }
    return fd;
}

// Receives once into the channel's s_buf and appends the bytes to its ring. Returns the byte
// count, 0 when the peer has closed and -1 on an error, which includes a read that was merely
// interrupted or found nothing.
int TcpRecvNormal(UartInfo *channel)
{
    int fd = channel->fd.load();
    ssize_t n = recv(fd, channel->s_buf, TCP_RECV_NORMAL_MAX, 0);
    if (n > 0) {
        channel->s_buf[n] = 0;
        UartRingAppend(channel, channel->s_buf, (uint32_t)n);
        return (int)n;
    }
    if (n == 0) {
        LogWrite(LOG_INFO, "TCP, remote disconnect, fd = %d\r\n", fd);
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        LogWrite(LOG_INFO, "TCP, Recv Errno:%d, fd = %d\r\n", errno, fd);
    return -1;
}

// out must have room for INET_ADDRSTRLEN bytes. A dotted address is copied unchanged; only a
// successful name lookup raises the network event, because only that shows the network answered.
int Domain2Ip(char *out, const char *name)
{
    struct in_addr ip;
    if (name != NULL && inet_pton(AF_INET, name, &ip) == 1) {
        snprintf(out, INET_ADDRSTRLEN, "%s", name);
        return 0;
    }
    if (ResolveIpv4(name, &ip, -1) != 0)
        return -1;
    send_switch_event_msg(EVENT_ID_NET, 1, 0);
    inet_ntop(AF_INET, &ip, out, INET_ADDRSTRLEN);
    DebugInfo("IP addr:%s***\r\n", out);
    return 0;
}

// ---- links ----------------------------------------------------------------------

#define TCP_THREAD_STACK (128 * 1024)
#define TCP_MANAGE_START_MS 10000
#define TCP_MANAGE_PERIOD_MS 100
// The waits after failures in a row are 1, 2, 4, 8, 16 and then 30 s, because 32 s is cut to the
// maximum.
#define TCP_BACKOFF_FIRST_MS 1000
#define TCP_BACKOFF_MAX_MS 30000
// How long after its first data a client connection must still deliver before the wait goes back
// to the first value.
#define TCP_GOOD_LINK_MS 30000
#define TCP_IDLE_LOOK_MS 1000
#define TCP_LINK_READ 1023
#define TCP_SERVER_BACKLOG 10
#define TCP_DEBUG_BYTES 64
// Longest the board's data port may take nothing of a client link's bytes.
#define TCP_BOARD_WRITE_MS 5000
// TCP keepalive of the links' sockets: idle, interval (s), probes.
#define TCP_KA_IDLE 30
// On an idle connection a silent peer is given up after about 30 + 3 * 10 = 60 s.
#define TCP_KA_INTERVAL 10
#define TCP_KA_COUNT 3

// How a worker's session ended.
enum { SESSION_STOP, SESSION_CHANGED, SESSION_FAILED };

// InitTcpManagementInfo, DestroyTcpThread and TcpLinksReset may each be the first to touch the
// links, so all three go through this guard and the mutexes are set up exactly once.
static pthread_once_t s_links_once = PTHREAD_ONCE_INIT;

static void LinksOnce(void)
{
    TcpManagementInfo *links[2] = {&tcp1_manage, &tcp2_manage};
    for (TcpManagementInfo *link : links) {
        pthread_mutex_init(&link->clients_mutex, NULL);
        pthread_mutex_init(&link->info_mutex, NULL);
        pthread_cond_init(&link->ended_cond, NULL);
        // Non-blocking, so that draining it in WaitLink or ClientSession returns at once when no
        // wake is waiting.
        link->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
}

// The eventfd adds up its writes, so several wakes before the worker looks are read as one. The
// worker must therefore check its conditions after a wake and not count wakes.
static void Wake(TcpManagementInfo *link)
{
    uint64_t one = 1;
    ssize_t w = write(link->wake_fd, &one, sizeof(one));
    (void)w;
}

// A stop of the work threads ends every wait of the links: the workers'
// polls and the senders' queue waits (an empty element wakes them).
static void LinksWakeOnStop(void)
{
    TcpManagementInfo *links[2] = {&tcp1_manage, &tcp2_manage};
    for (TcpManagementInfo *link : links) {
        Wake(link);
        msg_buffer *q = link->tcp_msg_queue.load();
        if (q != NULL)
            q->sendmsg(q, 0, 0, NULL, 0);
    }
}

// stop ends the worker of this link alone, set by DestroyTcpThread; the other condition ends the
// links together with all work threads.
static bool StopAsked(TcpManagementInfo *link)
{
    return link->stop.load() || WorkThreadsStopping();
}

void TcpKeepAlive(int fd, int idle_s, int interval_s, int count)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof(idle_s));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof(interval_s));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
}

// Received or sent bytes for the debug output: printable as they are, the
// rest as \xNN, at most TCP_DEBUG_BYTES of them.
static void EscapeData(char *out, size_t outlen, const char *data, int len)
{
    size_t k = 0;
    out[0] = 0;
    // The bound keeps room for a four-character escape and the terminator. The backslash is
    // escaped too, so the text stays unambiguous: the bytes 'A', 0x0a, 0x5c become A\x0a\x5c.
    for (int i = 0; i < len && i < TCP_DEBUG_BYTES && k + 5 < outlen; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out[k++] = (char)c;
        else
            k += (size_t)snprintf(out + k, outlen - k, "\\x%02x", c);
    }
    out[k] = 0;
}

// Worst case of four characters for a byte plus the terminator: 64 * 4 + 1 = 257.
#define TCP_ESCAPED_MAX (TCP_DEBUG_BYTES * 4 + 1)

// Waits for the link's wake-up, extra descriptors or ms (-1: no limit).
// -1 when the worker is to end; else poll's count.
static int WaitLink(TcpManagementInfo *link, struct pollfd *fds, int n, int ms)
{
    // Entry 0 belongs to this function; callers put their own descriptors from index 1 on and
    // count entry 0 in n.
    fds[0].fd = link->wake_fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    // Tested before the poll as well, because an earlier read may already have taken the wake that
    // came with the stop; a wait without limit would then not end.
    if (StopAsked(link))
        return -1;
    int rc = poll(fds, (nfds_t)n, ms);
    if (rc < 0 && errno != EINTR)
        DebugInfo("select error\r\n");
    // Emptied, or the next poll would return at once again. A wake is thereby used up, so the
    // caller has to test for changed settings after this returns.
    if (fds[0].revents != 0) {
        uint64_t v;
        ssize_t r = read(link->wake_fd, &v, sizeof(v));
        (void)r;
    }
    return StopAsked(link) ? -1 : (rc < 0 ? 0 : rc);
}

// Copies the settings and their generation under one lock. TcpManageLink changes both under the
// same lock, so gen always belongs to the copied cfg.
static void ReadTcpInfo(TcpManagementInfo *link, EthTCPConfig *cfg, int *gen)
{
    pthread_mutex_lock(&link->info_mutex);
    *cfg = link->tcp_info;
    *gen = link->settings_gen.load();
    pthread_mutex_unlock(&link->info_mutex);
}

static uint32_t LinkMode(const EthTCPConfig *cfg)
{
    return cfg->WorkMode & 0xff; // the configuration file keeps the low byte
}

// Whether settings that a session of cfg's mode depends on have changed.
static bool SessionSettingsChanged(TcpManagementInfo *link, const EthTCPConfig *cfg, int gen)
{
    // The generation is the cheap test made on each pass. Only when it differs are the settings
    // copied and compared, so a change that does not concern this mode leaves the connection up,
    // for instance a new LocalPort in client mode.
    if (link->settings_gen.load() == gen)
        return false;
    EthTCPConfig now;
    int g;
    ReadTcpInfo(link, &now, &g);
    if (LinkMode(&now) != LinkMode(cfg))
        return true;
    // Compared with a length limit because ServerIP may fill its array without a terminating zero;
    // ClientSession copies it with the same care.
    if (LinkMode(cfg) == TCP_CLIENT_MODE)
        return strncmp(now.ServerIP, cfg->ServerIP, sizeof(now.ServerIP)) != 0 || now.ServerPort != cfg->ServerPort;
    return now.LocalPort != cfg->LocalPort;
}

// Waits ms before the next attempt; SESSION_CHANGED when the settings
// changed meanwhile (try again at once), SESSION_STOP, else SESSION_FAILED.
static int BackOff(TcpManagementInfo *link, const EthTCPConfig *cfg, int gen, int ms)
{
    // A fixed end time, since WaitLink returns early on a wake: an unrelated settings change
    // neither shortens nor restarts the wait.
    uint64_t until = PlatMonoMs() + (uint64_t)ms;
    for (;;) {
        if (SessionSettingsChanged(link, cfg, gen))
            return SESSION_CHANGED;
        uint64_t now = PlatMonoMs();
        if (now >= until)
            return SESSION_FAILED;
        struct pollfd p[1];
        if (WaitLink(link, p, 1, (int)(until - now)) < 0)
            return SESSION_STOP;
    }
}

// ---- client mode ----

static void SetClientFd(TcpManagementInfo *link, int fd)
{
    pthread_mutex_lock(&link->clients_mutex);
    link->client_fd = fd;
    pthread_mutex_unlock(&link->clients_mutex);
}

// Writes all of buf to the board's data port. The port is non-blocking: a
// burst larger than its buffer waits for room (the server's further bytes
// wait in the socket meanwhile) instead of being cut. -1 when the port
// takes nothing for TCP_BOARD_WRITE_MS or the worker is to end.
static int WriteToBoard(TcpManagementInfo *link, const char *buf, int n)
{
    int done = 0;
    uint64_t last = PlatMonoMs();
    while (done < n) {
        int w = Write_Msg_To_Uart(&GNSSCOM2Info, buf + done, n - done);
        // Kept before PlatMonoMs is called, which could overwrite errno.
        int err = errno;
        uint64_t now = PlatMonoMs();
        if (w > 0) {
            done += w;
            // The limit runs from the last accepted byte, not from the start, so a slow port that
            // keeps taking something is never given up.
            last = now;
            continue;
        }
        if ((w < 0 && err != EAGAIN && err != EINTR) || now - last >= TCP_BOARD_WRITE_MS) {
            LogWrite(LOG_WARN, "TCP, board data port took %d of %d bytes\r\n", done, n);
            return -1;
        }
        struct pollfd p[2];
        p[1] = {GNSSCOM2Info.fd.load(), POLLOUT, 0};
        if (WaitLink(link, p, 2, (int)(last + TCP_BOARD_WRITE_MS - now)) < 0)
            return -1;
    }
    return 0;
}

// One client connection from lookup to close. Returns SESSION_STOP, SESSION_CHANGED, or
// SESSION_FAILED, which also covers a server that disconnects, so that the worker waits before
// connecting again.
static int ClientSession(TcpManagementInfo *link, const EthTCPConfig *cfg, int gen, int *backoff, char *last,
                         size_t lastlen)
{
    char ip[INET_ADDRSTRLEN] = "";
    char host[sizeof(cfg->ServerIP) + 1];
    snprintf(host, sizeof(host), "%.*s", (int)sizeof(cfg->ServerIP), cfg->ServerIP);
    struct in_addr addr;
    if (Domain2Ip(ip, host) != 0 || inet_pton(AF_INET, ip, &addr) != 1) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Invalid address/ Address not supported\r\n");
        return SESSION_FAILED;
    }
    int fd = TcpSocket();
    if (fd < 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Socket creation error\r\n");
        return SESSION_FAILED;
    }
    SetClientFd(link, fd);
    TcpKeepAlive(fd, TCP_KA_IDLE, TCP_KA_INTERVAL, TCP_KA_COUNT);
    // Wakes from before this attempt are done with (gen was read before);
    // a later one ends the connect.
    uint64_t v;
    ssize_t r = read(link->wake_fd, &v, sizeof(v));
    (void)r;
    int result = SESSION_FAILED;
    // wake_fd serves as the stop descriptor, so a stop or new settings end the connect early. It
    // is not read there; the two tests below find out which of the two it was.
    if (ConnectWithin(fd, addr, (uint16_t)cfg->ServerPort, TCP_CONNECT_MS, link->wake_fd) != 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Connection Failed. Error: %d\r\n", errno);
        if (StopAsked(link))
            result = SESSION_STOP;
        else if (SessionSettingsChanged(link, cfg, gen))
            result = SESSION_CHANGED;
    } else {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Client connected to server %s:%u\r\n", host,
                       (unsigned)cfg->ServerPort);
        uint64_t first_data = 0;
        char buf[TCP_LINK_READ];
        for (;;) {
            struct pollfd p[2];
            p[1] = {fd, POLLIN, 0};
            if (WaitLink(link, p, 2, -1) < 0) {
                result = SESSION_STOP;
                break;
            }
            if (SessionSettingsChanged(link, cfg, gen)) {
                result = SESSION_CHANGED;
                break;
            }
            if (p[1].revents == 0)
                continue;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Server disconnected\r\n");
                break;
            }
            if (DebugSwitchStateGet(D_Tcp) == DebugOn) {
                char text[TCP_ESCAPED_MAX];
                EscapeData(text, sizeof(text), buf, (int)n);
                DebugInfo("Client received: %s\r\n", text);
            }
            WriteToBoard(link, buf, (int)n);
            uint64_t now = PlatMonoMs();
            // The backoff is reset only by data that arrives at least 30 s after the first data:
            // first bytes at 5 s, reset from 35 s on. A server that accepts, sends a little and
            // closes keeps its growing wait.
            if (first_data == 0)
                first_data = now;
            else if (now - first_data >= TCP_GOOD_LINK_MS)
                *backoff = TCP_BACKOFF_FIRST_MS;
        }
    }
    // Forgotten before it is closed, so client_fd does not name a closed descriptor that the
    // system may already have given to another socket.
    SetClientFd(link, -1);
    TcpClose(fd);
    return result;
}

// ---- server modes ----

// Frees a slot and closes its socket; caller holds clients_mutex.
static void CloseSlotLocked(Client *c)
{
    // Slots without a socket hold 0 or -1, and both must be skipped. Everything else is reset so
    // that AcceptClient finds a clean slot, with the pending block already freed.
    if (c->sockfd > 0)
        TcpClose(c->sockfd);
    free(c->pending);
    c->pending = NULL;
    c->pending_len = 0;
    c->sockfd = -1;
    c->active = 0;
    c->ready = 0;
    c->dead = 0;
    c->request_len = 0;
}

static void CloseSlot(TcpManagementInfo *link, int slot)
{
    pthread_mutex_lock(&link->clients_mutex);
    CloseSlotLocked(&link->clients[slot]);
    pthread_mutex_unlock(&link->clients_mutex);
}

static void CloseAllSlotsLocked(TcpManagementInfo *link)
{
    for (int i = 0; i < TCP_MAX_CLIENTS; i++)
        if (link->clients[i].active)
            CloseSlotLocked(&link->clients[i]);
}

// Sends what a client has waiting, without blocking; caller holds
// clients_mutex. -1 when the socket failed.
static int FlushPendingLocked(Client *c, uint64_t now)
{
    // A full socket ends the loop with 0 and the rest stays for the next POLLOUT. progress_ms
    // moves only when bytes really left, which is what DropStuckClients measures.
    while (c->pending_len > 0) {
        ssize_t n = send(c->sockfd, c->pending, (size_t)c->pending_len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        memmove(c->pending, c->pending + n, (size_t)(c->pending_len - n));
        c->pending_len -= (int)n;
        c->progress_ms = now;
    }
    return 0;
}

// Opens the listener on the platform's address and port offset. *lfd is written only on success;
// on failure the socket is already closed.
static int ServerListen(const EthTCPConfig *cfg, int *lfd, char *last, size_t lastlen)
{
    int fd = TcpSocket();
    if (fd < 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "socket failed, errno:%d\r\n", errno);
        return -1;
    }
    // No SO_REUSEPORT: a second listener on the port must fail, not share it.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "setsockopt failed, errno:%d\r\n", errno);
        close(fd);
        return -1;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)PlatTcpPort((int)cfg->LocalPort));
    if (inet_pton(AF_INET, PlatBindAddress(), &sa.sin_addr) != 1 ||
        bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "bind failed, errno:%d\r\n", errno);
        close(fd);
        return -1;
    }
    if (listen(fd, TCP_SERVER_BACKLOG) != 0) {
        DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "listen failed, errno:%d\r\n", errno);
        close(fd);
        return -1;
    }
    *lfd = fd;
    return 0;
}

// Leaves an empty address and port 0 when the peer can no longer be asked, as after a reset.
static void PeerText(int fd, char *ip, size_t iplen, int *port)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    ip[0] = 0;
    *port = 0;
    if (getpeername(fd, (struct sockaddr *)&sa, &len) == 0) {
        inet_ntop(AF_INET, &sa.sin_addr, ip, (socklen_t)iplen);
        *port = ntohs(sa.sin_port);
    }
}

static void AcceptClient(TcpManagementInfo *link, int lfd, uint32_t mode)
{
    int fd = -1;
    struct sockaddr_in from;
    // TcpAccept may fail after it has stored the new socket, hence the close for a descriptor
    // above 0.
    if (TcpAccept(&lfd, &fd, &from) < 0) {
        if (fd > 0)
            close(fd);
        DebugInfo("accept failed, errno:%d\r\n", errno);
        return;
    }
    TcpKeepAlive(fd, TCP_KA_IDLE, TCP_KA_INTERVAL, TCP_KA_COUNT);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
    DebugInfo("New connection, socket fd: %d, IP: %s, Port: %d\r\n", fd, ip, ntohs(from.sin_port));
    uint64_t now = PlatMonoMs();
    int slot = -1;
    pthread_mutex_lock(&link->clients_mutex);
    for (int i = 0; i < TCP_MAX_CLIENTS && slot < 0; i++) {
        Client *c = &link->clients[i];
        if (c->active)
            continue;
        slot = i;
        c->sockfd = fd;
        c->active = 1;
        // A plain server client gets the stream from the next queued piece on. A caster client
        // stays unready until AnswerRequest accepts its request, so no stream bytes can go out
        // ahead of that answer.
        c->ready = mode == TCP_SERVER_MODE; // the caster's after its answer
        c->dead = 0;
        c->pending_len = 0;
        c->progress_ms = now;
        c->request_len = 0;
        c->request_until = now + TCP_REQUEST_MS;
    }
    pthread_mutex_unlock(&link->clients_mutex);
    if (slot < 0) {
        DebugInfo("Max clients reached. Rejecting connection.\r\n");
        // The connection is accepted and then closed on purpose: left in the backlog, it would
        // keep the listener readable and the worker's poll would return without end.
        TcpClose(fd);
        return;
    }
    DebugInfo("Adding to list of clients as %d\r\n", slot);
}

// Bytes from a client that gets the stream: shown with D_Tcp, else dropped.
// -1 when the client has gone.
static int ReadFromClient(Client *c, int slot)
{
    char buf[TCP_LINK_READ];
    ssize_t n = recv(c->sockfd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0) {
        char ip[INET_ADDRSTRLEN];
        int port;
        PeerText(c->sockfd, ip, sizeof(ip), &port);
        DebugInfo("Client disconnected, IP: %s, Port: %d\r\n", ip, port);
        return -1;
    }
    if (DebugSwitchStateGet(D_Tcp) == DebugOn) {
        char text[TCP_ESCAPED_MAX];
        EscapeData(text, sizeof(text), buf, (int)n);
        DebugInfo("Received from client %d: %s\r\n", slot, text);
    }
    return 0;
}

// A local-caster client's first request: handed to the caster once the
// blank line, TCP_REQUEST_MAX bytes or the time limit is reached. Only the
// worker touches the request; the sender looks at ready, under the lock.
static void AnswerRequest(TcpManagementInfo *link, int slot)
{
    Client *c = &link->clients[slot];
    // request needs TCP_REQUEST_MAX + 1 bytes, since request_len can reach the maximum.
    c->request[c->request_len] = 0;
    // Called without clients_mutex held here. An empty request is not passed on; its slot is
    // closed.
    if (c->request_len > 0 && NtripDecode(c->request, c->request_len, link, slot) == 0) {
        pthread_mutex_lock(&link->clients_mutex);
        c->ready = 1;
        // The stall time starts now, not at the accept, so the time spent on the request does not
        // count against the client.
        c->progress_ms = PlatMonoMs();
        pthread_mutex_unlock(&link->clients_mutex);
    } else {
        CloseSlot(link, slot);
    }
}

// More of a request; -1 when the client has gone.
static int ReadRequest(TcpManagementInfo *link, int slot)
{
    Client *c = &link->clients[slot];
    // The space asked for is never 0: a full request goes straight to AnswerRequest, which makes
    // the client ready or closes it. A recv of 0 bytes would look like a disconnect.
    ssize_t n = recv(c->sockfd, c->request + c->request_len, (size_t)(TCP_REQUEST_MAX - c->request_len), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0)
        return -1;
    c->request_len += (int)n;
    c->request[c->request_len] = 0;
    // The whole collected text is searched, so a blank line split over two reads is still found.
    if (memmem(c->request, (size_t)c->request_len, "\r\n\r\n", 4) != NULL ||
        c->request_len >= TCP_REQUEST_MAX)
        AnswerRequest(link, slot);
    // Also 0 when AnswerRequest has just closed the slot; -1 is kept for a client that left or
    // failed.
    return 0;
}

// Requests whose time is up are answered with what came (or closed).
static void ExpireRequests(TcpManagementInfo *link)
{
    uint64_t now = PlatMonoMs();
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        Client *c = &link->clients[i];
        // A client that has sent nothing by then has request_len 0 and is closed by AnswerRequest.
        if (c->active && !c->ready && now >= c->request_until)
            AnswerRequest(link, i);
    }
}

// Poll set of a server pass and its time limit; slot_of[k] is the slot of
// fds[k] (from index 2 on). Returns the count of descriptors.
static int ServerPollSet(TcpManagementInfo *link, int lfd, struct pollfd *fds, int *slot_of, int *ms)
{
    uint64_t now = PlatMonoMs();
    uint64_t until = UINT64_MAX;
    int n = 2;
    // Index 0 is left to WaitLink for the wake-up descriptor, index 1 is the listener.
    fds[1] = {lfd, POLLIN, 0};
    pthread_mutex_lock(&link->clients_mutex);
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        Client *c = &link->clients[i];
        if (!c->active)
            continue;
        // POLLOUT only while bytes are waiting; an idle socket is nearly always writable and would
        // turn the poll into a busy loop.
        fds[n] = {c->sockfd, (short)(POLLIN | (c->pending_len > 0 ? POLLOUT : 0)), 0};
        slot_of[n++] = i;
        if (c->pending_len > 0 && c->progress_ms + TCP_STALL_MS < until)
            until = c->progress_ms + TCP_STALL_MS;
        if (!c->ready && c->request_until < until)
            until = c->request_until;
        // Gives a time limit of 0, so the pass goes on at once to DropStuckClients.
        if (c->dead)
            until = now;
    }
    pthread_mutex_unlock(&link->clients_mutex);
    *ms = until == UINT64_MAX ? -1 : (until <= now ? 0 : (int)(until - now));
    return n;
}

// Drops what the sender marked dead and clients whose bytes make no progress.
static void DropStuckClients(TcpManagementInfo *link)
{
    // Taken before the lock; slots stay in place meanwhile, because while the worker runs the
    // sender only marks clients dead and leaves the closing to it.
    uint64_t now = PlatMonoMs();
    pthread_mutex_lock(&link->clients_mutex);
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        Client *c = &link->clients[i];
        if (!c->active)
            continue;
        if (c->pending_len > 0 && now - c->progress_ms >= TCP_STALL_MS)
            DebugInfo("Client %d takes no data, dropped\r\n", i);
        else if (!c->dead)
            continue;
        CloseSlotLocked(c);
    }
    pthread_mutex_unlock(&link->clients_mutex);
}

// Runs the listener and its clients in a single poll loop until a stop or a relevant settings
// change. SESSION_FAILED comes only from ServerListen, so clients coming and going never cause a
// backoff.
static int ServerSession(TcpManagementInfo *link, const EthTCPConfig *cfg, int gen, char *last, size_t lastlen)
{
    int lfd = -1;
    if (ServerListen(cfg, &lfd, last, lastlen) != 0)
        return SESSION_FAILED;
    pthread_mutex_lock(&link->clients_mutex);
    link->server_fd = lfd;
    CloseAllSlotsLocked(link);
    pthread_mutex_unlock(&link->clients_mutex);
    DebugStateLine(last, lastlen, LOG_INFO, "TCP, ", "Server started, listening on port %u...\r\n",
                   (unsigned)cfg->LocalPort);
    uint32_t mode = LinkMode(cfg);

    int result = SESSION_STOP;
    for (;;) {
        struct pollfd fds[2 + TCP_MAX_CLIENTS];
        int slot_of[2 + TCP_MAX_CLIENTS];
        int ms;
        // Built anew on each pass, because the sender may have added pending bytes or marked
        // clients dead since the last one.
        int n = ServerPollSet(link, lfd, fds, slot_of, &ms);
        if (WaitLink(link, fds, n, ms) < 0)
            break;
        if (SessionSettingsChanged(link, cfg, gen)) {
            result = SESSION_CHANGED;
            break;
        }
        // A client accepted here is not in this pass's fds and is first polled on the next one.
        // slot_of stays right, as AcceptClient takes only slots that were inactive.
        if (fds[1].revents & POLLIN)
            AcceptClient(link, lfd, mode);
        uint64_t now = PlatMonoMs();
        for (int k = 2; k < n; k++) {
            if (fds[k].revents == 0)
                continue;
            int slot = slot_of[k];
            Client *c = &link->clients[slot];
            int gone = 0;
            if (fds[k].revents & POLLOUT) {
                pthread_mutex_lock(&link->clients_mutex);
                gone = FlushPendingLocked(c, now) != 0;
                pthread_mutex_unlock(&link->clients_mutex);
            }
            // POLLHUP and POLLERR lead to a read too, since recv then reports the end or the
            // error. After a failed flush the read is skipped and the slot closed.
            if (!gone && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                gone = (c->ready ? ReadFromClient(c, slot) : ReadRequest(link, slot)) != 0;
            if (gone)
                CloseSlot(link, slot);
        }
        ExpireRequests(link);
        DropStuckClients(link);
    }
    pthread_mutex_lock(&link->clients_mutex);
    CloseAllSlotsLocked(link);
    // Cleared under the lock before the close below, so DestroyTcpThread cannot close the same
    // descriptor a second time.
    link->server_fd = -1;
    pthread_mutex_unlock(&link->clients_mutex);
    TcpClose(lfd);
    return result;
}

// ---- worker, sender, stop ----

static int LinkNumber(TcpManagementInfo *link);

// Names for top and the CPU figures of the benches.
static void NameThread(const char *fmt, TcpManagementInfo *link)
{
    // Linux limits a thread name to 16 bytes with its terminator; "tcp1 work" takes 10.
    char name[16];
    snprintf(name, sizeof(name), fmt, LinkNumber(link));
    pthread_setname_np(pthread_self(), name);
}

// Reads the settings afresh for each session and picks the session by mode. Runs until StopAsked,
// then reports its end under info_mutex, on which DestroyTcpThread waits.
void *TcpWorkThread(void *arg)
{
    TcpManagementInfo *link = (TcpManagementInfo *)arg;
    NameThread("tcp%d work", link);
    int backoff = TCP_BACKOFF_FIRST_MS;
    char last[160] = "";
    while (!StopAsked(link)) {
        EthTCPConfig cfg;
        int gen;
        ReadTcpInfo(link, &cfg, &gen);
        uint32_t mode = LinkMode(&cfg);
        int rc;
        if (mode == TCP_CLIENT_MODE) {
            rc = ClientSession(link, &cfg, gen, &backoff, last, sizeof(last));
        } else if (mode == TCP_SERVER_MODE || mode == TCP_WEBNTRIP_MODE) {
            rc = ServerSession(link, &cfg, gen, last, sizeof(last));
        } else {
            // Nothing to do in this mode: look again on a change or each second.
            struct pollfd p[1];
            WaitLink(link, p, 1, TCP_IDLE_LOOK_MS);
            continue;
        }
        // BackOff replaces the result: SESSION_CHANGED if new settings came during the wait, which
        // resets the backoff below, or SESSION_FAILED after the full wait, which doubles it.
        if (rc == SESSION_FAILED)
            rc = BackOff(link, &cfg, gen, backoff);
        if (rc == SESSION_CHANGED)
            backoff = TCP_BACKOFF_FIRST_MS;
        else if (rc == SESSION_FAILED)
            backoff = backoff * 2 > TCP_BACKOFF_MAX_MS ? TCP_BACKOFF_MAX_MS : backoff * 2;
    }
    pthread_mutex_lock(&link->info_mutex);
    // Cleared under the lock that DestroyTcpThread holds when testing it; otherwise the broadcast
    // could fall between its test and its wait and be missed.
    link->worker_running = 0;
    pthread_cond_broadcast(&link->ended_cond);
    pthread_mutex_unlock(&link->info_mutex);
    return NULL;
}

static int LinkPort(TcpManagementInfo *link)
{
    pthread_mutex_lock(&link->info_mutex);
    int port = (int)link->tcp_info.LocalPort;
    pthread_mutex_unlock(&link->info_mutex);
    return port;
}

// One queued piece to every client that takes the stream, never blocking:
// what a socket does not take waits in the client's pending bytes, which
// the worker sends when the socket has room.
static void SendToClients(TcpManagementInfo *link, const char *data, int len)
{
    uint64_t now = PlatMonoMs();
    bool wake = false;
    pthread_mutex_lock(&link->clients_mutex);
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        Client *c = &link->clients[i];
        if (!c->active || !c->ready || c->dead)
            continue;
        int done = 0;
        // A direct send is allowed only with nothing pending, or the new bytes would overtake the
        // older ones. If a socket takes 600 of 1000 bytes, the other 400 become pending and later
        // pieces are appended behind them.
        if (c->pending_len == 0) {
            ssize_t n = send(c->sockfd, data, (size_t)len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c->dead = 1;
                wake = true;
                continue;
            }
            done = n < 0 ? 0 : (int)n;
            if (done == len)
                continue;
            // The stall clock starts when bytes first have to wait. It is not moved when more are
            // appended, so a steady stream cannot hide a client that takes nothing.
            c->progress_ms = now;
        }
        char *grown = NULL;
        if (c->pending_len + (len - done) <= TCP_PENDING_MAX)
            grown = (char *)realloc(c->pending, (size_t)(c->pending_len + len - done));
        if (grown == NULL) {
            // After a failed realloc the old block is still valid and stays in c->pending, where
            // CloseSlotLocked frees it.
            c->dead = 1; // too far behind: the worker drops it
        } else {
            memcpy(grown + c->pending_len, data + done, (size_t)(len - done));
            c->pending = grown;
            c->pending_len += len - done;
        }
        // The worker may be polling without POLLOUT for this client or without a time limit; the
        // wake makes it build a new poll set.
        wake = true;
    }
    pthread_mutex_unlock(&link->clients_mutex);
    if (wake)
        Wake(link);
}

// Takes pieces from the link's queue one at a time and hands them to SendToClients. The queue
// pointer is loaded once, so the queue must exist before this thread starts and outlive it.
void *TcpSendDataThread(void *arg)
{
    TcpManagementInfo *link = (TcpManagementInfo *)arg;
    NameThread("tcp%d send", link);
    msg_buffer *q = link->tcp_msg_queue.load();
    while (q != NULL && !WorkThreadsStopping()) {
        tmsg_element *e = q->get(q, 1);
        // An empty element, as LinksWakeOnStop sends it, carries nothing; it only brings the loop
        // back to its stop test.
        if (e != NULL && e->dt != NULL && e->dt_len > 0) {
            SendToClients(link, e->dt, e->dt_len);
            if (DebugSwitchStateGet(D_Tcp) == DebugOn) {
                char text[TCP_ESCAPED_MAX];
                EscapeData(text, sizeof(text), e->dt, e->dt_len);
                DebugInfo("TCP link on port %d:\r\n", LinkPort(link));
                DebugInfo("Send to client %d: %s\r\n", e->dt_len, text);
            }
        }
        free_tmsg_element(e);
    }
    return NULL;
}

// Ends the link's worker, if there is one, and waits until it has finished; then closes sockets
// still recorded. It must not be called from the worker itself, which would wait for its own end.
void DestroyTcpThread(TcpManagementInfo *link)
{
    pthread_once(&s_links_once, LinksOnce);
    pthread_mutex_lock(&link->info_mutex);
    if (link->worker_started) {
        link->stop.store(true);
        Wake(link);
        // The wait releases info_mutex, which the worker needs to read its settings and to clear
        // worker_running. The loop guards against wake-ups without cause.
        while (link->worker_running)
            pthread_cond_wait(&link->ended_cond, &link->info_mutex);
        link->worker_started = 0;
        // Taken back only after the worker has ended; a worker started later would otherwise leave
        // at once.
        link->stop.store(false);
    }
    pthread_mutex_unlock(&link->info_mutex);
    pthread_mutex_lock(&link->clients_mutex);
    CloseAllSlotsLocked(link);
    if (link->server_fd > 0)
        TcpClose(link->server_fd);
    if (link->client_fd > 0)
        TcpClose(link->client_fd);
    link->server_fd = -1;
    link->client_fd = -1;
    pthread_mutex_unlock(&link->clients_mutex);
}

// ---- manager ----

static int LinkNumber(TcpManagementInfo *link)
{
    return link == &tcp2_manage ? 2 : 1;
}

// Brings a link to its idle state: slots free, descriptors -1, queue present and empty. It does
// not stop a worker, so none may be running.
void InitTcpManagementInfo(TcpManagementInfo *link)
{
    pthread_once(&s_links_once, LinksOnce);
    pthread_mutex_lock(&link->clients_mutex);
    for (int i = 0; i < TCP_MAX_CLIENTS; i++) {
        CloseSlotLocked(&link->clients[i]);
        link->clients[i].sockfd = -1;
    }
    link->server_fd = -1;
    link->client_fd = -1;
    pthread_mutex_unlock(&link->clients_mutex);
    link->item = LinkNumber(link) == 2 ? ENTRY_TCP2_CONFIG : ENTRY_TCP1_CONFIG;
    // Made once and kept: the board decoder may hold it at any time.
    if (link->tcp_msg_queue.load() == NULL)
        link->tcp_msg_queue.store(msg_buffer_init());
    else
        link->tcp_msg_queue.load()->clear(link->tcp_msg_queue.load());
}

void TcpLinksStart(void)
{
    TcpManagementInfo *links[2] = {&tcp1_manage, &tcp2_manage};
    // Done before the sender threads start, because TcpSendDataThread ends at once when it finds
    // no queue.
    for (TcpManagementInfo *link : links)
        InitTcpManagementInfo(link);
    WorkThreadsOnStop(LinksWakeOnStop);
    GNSS_TcpTransferHandle(1);
    GNSS_TcpTransferHandle(2);
    for (TcpManagementInfo *link : links)
        if (StartWorkThread(TcpSendDataThread, link, TCP_THREAD_STACK) != 0)
            DebugInfo("Create Tcp%dSendDataThread failed!\r\n", LinkNumber(link));
}

// One look at the settings, repeated by TcpManageThread every 100 ms. New settings are published
// to the worker, then the worker is started or ended to match Enable. When the settings cannot be
// read, the link stays as it is.
void TcpManageLink(TcpManagementInfo *link)
{
    EthTCPConfig cfg;
    if (GetReceiverConfigParaFromSharedMemory(link->item, &cfg) != 0)
        return;
    pthread_mutex_lock(&link->info_mutex);
    bool changed = memcmp(&cfg, &link->tcp_info, sizeof(cfg)) != 0;
    if (changed) {
        link->tcp_info = cfg;
        // Raised together with the copy under the lock; sessions compare it with the value they
        // started with.
        link->settings_gen++;
    }
    // A worker that ended by itself is collected, so the link can start again.
    if (link->worker_started && !link->worker_running)
        link->worker_started = 0;
    bool started = link->worker_started != 0;
    pthread_mutex_unlock(&link->info_mutex);
    // Woken after the new settings are in place, so that the worker finds them when it looks.
    if (changed)
        Wake(link);

    if (cfg.Enable == 0 && started) {
        DestroyTcpThread(link);
    } else if (cfg.Enable != 0 && !started) {
        // No worker is running here, so this only closes sockets and slots that may be left before
        // a new one begins.
        DestroyTcpThread(link);
        pthread_mutex_lock(&link->info_mutex);
        // Set before the thread exists. Set afterwards, they could overwrite the worker_running =
        // 0 of a worker that ended quickly, and DestroyTcpThread would wait without end.
        link->worker_started = 1;
        link->worker_running = 1;
        pthread_mutex_unlock(&link->info_mutex);
        if (StartWorkThread(TcpWorkThread, link, TCP_THREAD_STACK) != 0) {
            DebugInfo("Create Tcp%dWorkThread failed!\r\n", LinkNumber(link));
            pthread_mutex_lock(&link->info_mutex);
            // With both flags back at 0 the next pass, 100 ms later, tries again.
            link->worker_started = 0;
            link->worker_running = 0;
            pthread_mutex_unlock(&link->info_mutex);
        }
    }
}

// Waits 10 s, starts the links and then looks after both until the work threads stop. A pause that
// does not return 0 ends the thread.
void *TcpManageThread(void *arg)
{
    pthread_setname_np(pthread_self(), "tcp manage");
    if (WorkThreadPause(TCP_MANAGE_START_MS) != 0)
        return NULL;
    TcpLinksStart();
    while (WorkThreadPause(TCP_MANAGE_PERIOD_MS) == 0) {
        TcpManageLink(&tcp1_manage);
        TcpManageLink(&tcp2_manage);
    }
    DestroyTcpThread(&tcp1_manage);
    DestroyTcpThread(&tcp2_manage);
    return NULL;
}

// Stops both workers and returns the links to zeroed settings without a queue. The sender threads
// must have ended before, since they keep using the queue pointer they loaded at their start.
void TcpLinksReset(void)
{
    pthread_once(&s_links_once, LinksOnce);
    TcpManagementInfo *links[2] = {&tcp1_manage, &tcp2_manage};
    for (TcpManagementInfo *link : links) {
        DestroyTcpThread(link);
        pthread_mutex_lock(&link->info_mutex);
        memset(&link->tcp_info, 0, sizeof(link->tcp_info));
        link->settings_gen.store(0);
        link->worker_started = 0;
        link->worker_running = 0;
        link->stop.store(false);
        pthread_mutex_unlock(&link->info_mutex);
        // Exchanged for NULL first, so that later loads of the pointer do not find the disposed
        // queue and InitTcpManagementInfo makes a new one.
        dispose_msg_buffer(link->tcp_msg_queue.exchange(NULL));
        uint64_t v;
        // Removes the wake left by DestroyTcpThread or a stop, so the next worker does not begin
        // with an old one.
        ssize_t r = read(link->wake_fd, &v, sizeof(v));
        (void)r;
    }
}
