#include "protocol/software_protocol/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/devdebug/devdebug.h"
#include "common/message/stateevent.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define TCP_CONNECT_MS 5000
#define TCP_SEND_CALLS 5
#define TCP_LISTEN_BACKLOG 5
#define TCP_ACCEPT_BUF (10 * 1024 * 1024)
#define TCP_RECV_NORMAL_MAX 2047

TcpManagementInfo tcp1_manage;
TcpManagementInfo tcp2_manage;

// ---- helpers ------------------------------------------------------------------

// Descriptor 0 is taken for "no socket" everywhere: a socket call that
// returns it has failed for the callers.
static int NoZeroFd(int fd)
{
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
    if (fd < 1)
        return -1;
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

// First IPv4 address of host; 0 or -1.
static int ResolveIpv4(const char *host, struct in_addr *out)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    if (host == NULL || getaddrinfo(host, NULL, &hints, &res) != 0 || res == NULL)
        return -1;
    *out = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return 0;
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
    uint64_t until = PlatMonoMs() + (uint64_t)ms;
    int n;
    for (;;) {
        uint64_t now = PlatMonoMs();
        int left = now >= until ? 0 : (int)(until - now);
        n = poll(p, stop_fd >= 0 ? 2 : 1, left);
        if (n >= 0 || errno != EINTR)
            break;
    }
    int result = -1;
    if (n <= 0 || (p[1].revents != 0 && stop_fd >= 0)) {
        DebugInfo("TCP, Select Timeout or Error!\r\n");
    } else if ((p[0].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
        DebugInfo("TCP, Connect %d Fail!\r\n", fd);
    } else {
        int err = 0;
        socklen_t len = sizeof(err);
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

int TcpConnect(int fd, const char *host, uint16_t port)
{
    struct in_addr ip;
    if (ResolveIpv4(host, &ip) != 0) {
        DebugInfo("DNS getaddrinfo failed!\r\n");
        return -1;
    }
    return ConnectWithin(fd, ip, port, TCP_CONNECT_MS, -1);
}

int TcpRecvNull(int fd)
{
    char c;
    int n = (int)recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 ? 0 : 1;
}

int TcpSend(int fd, const char *buf, int len)
{
    if (TcpRecvNull(fd) == 0) {
        LogWrite(LOG_INFO, " TCP, TCP Send TCPRecvNull Error SockFd:%d\r\n", fd);
        return -1;
    }
    int sent = 0;
    for (int call = 0; call < TCP_SEND_CALLS && sent < len; call++) {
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

int TcpCreateSocketOn(int *listenFd, const char *ip, int port, struct sockaddr_in *addr)
{
    return ListenOn(listenFd, ip, port, TCP_LISTEN_BACKLOG, addr) == 0 ? 1 : -1;
}

int TcpCreateSocket(int *listenFd, int port, struct sockaddr_in *addr)
{
    return TcpCreateSocketOn(listenFd, PlatBindAddress(), port, addr);
}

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

int Domain2Ip(char *out, const char *name)
{
    struct in_addr ip;
    if (inet_pton(AF_INET, name, &ip) == 1) {
        snprintf(out, INET_ADDRSTRLEN, "%s", name);
        return 0;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    int rc = getaddrinfo(name, NULL, &hints, &res);
    if (rc != 0 || res == NULL) {
        DebugInfo("Decode domain %s error!, %d, %s\r\n", name, rc, gai_strerror(rc));
        return -1;
    }
    send_switch_event_msg(EVENT_ID_NET, 1, 0);
    inet_ntop(AF_INET, &((struct sockaddr_in *)res->ai_addr)->sin_addr, out, INET_ADDRSTRLEN);
    freeaddrinfo(res);
    DebugInfo("IP addr:%s***\r\n", out);
    return 0;
}

