#include "module/wifi/wifiorder.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "common/connect/connect.h"
#include "common/init/pending.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/wifi/wifi.h"
#include "platform/platform.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/log/log.h"

WifiTcpInfo_t g_WifiTcpinfo;

// Zero-initialised like a serial channel (its ring needs no room in the
// program file); no socket before main.
static int WifiTcpInfoNoSocket(void)
{
    g_WifiTcpinfo.ListenSocketFd = -1;
    g_WifiTcpinfo.ConnectSocketFd = -1;
    return UartNoPort(&g_WifiTcpinfo.Uart);
}
[[maybe_unused]] static const int s_wifi_no_socket = WifiTcpInfoNoSocket();

// Publishing and closing the controller's socket, releasing the link and
// setting tool mode are one step under this lock; the reply sender takes a
// duplicate of the socket under it, so it never writes into a descriptor
// number that was closed and reused.
static pthread_mutex_t s_wifi_link_mutex = PTHREAD_MUTEX_INITIALIZER;
// Counts connections (under the lock): a sender's result is kept only for
// the connection it wrote to.
static unsigned s_link_gen;
static std::atomic<unsigned> s_watch_ms{WIFI_ORDER_TIMEOUT_MS};
// Stall watch, kept across connections (the Wi-Fi thread's alone).
static int s_fill_prev;
static int s_grow_count;

UartInfo *GetWifiOrderUart(void)
{
    return &g_WifiTcpinfo.Uart;
}

void WifiOrderSetWatchPeriod(unsigned ms)
{
    s_watch_ms = ms != 0 ? ms : WIFI_ORDER_TIMEOUT_MS;
}

// The record as at start: no sockets, an empty ring.
static void WifiOrderChannelInit(void)
{
    g_WifiTcpinfo.port = 0;
    g_WifiTcpinfo.ListenSocketFd = -1;
    g_WifiTcpinfo.ConnectSocketFd = -1;
    g_WifiTcpinfo.RecvLength = 0;
    g_WifiTcpinfo.SendLength = 0;
    Init_UartInfo(&g_WifiTcpinfo.Uart);
    g_WifiTcpinfo.OrderHandleThreadFd = 0;
}

void WifiOrderReset(void)
{
    UartInfo *u = &g_WifiTcpinfo.Uart;
    if (u->fd != -1 || u->w_index != 0 || u->r_index != 0 || g_WifiTcpinfo.ListenSocketFd != -1)
        WifiOrderChannelInit();
    s_watch_ms = WIFI_ORDER_TIMEOUT_MS;
    s_fill_prev = 0;
    s_grow_count = 0;
}

int CreateWifiTcpOrderHandleThread(WifiTcpInfo_t *info)
{
    if (StartWorkThread(OrderHandleThread, &info->Uart, WIFI_ORDER_THREAD_STACK) == 0)
        LogWrite(LOG_INFO, "Create Wifi Order Hander Thread!\r\n");
    else
        LogWrite(LOG_INFO, "Create thread: wifi OrderHandleThread failed!\r\n");
    return 0;
}

// ---- the reply sender's side ------------------------------------------------------

int WifiOrderChannelSend(const void *buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    pthread_mutex_lock(&s_wifi_link_mutex);
    int cur = g_WifiTcpinfo.Uart.fd;
    int fd = cur >= 0 ? fcntl(cur, F_DUPFD_CLOEXEC, 0) : -1;
    unsigned gen = s_link_gen;
    pthread_mutex_unlock(&s_wifi_link_mutex);
    if (fd < 0)
        return -1;
    int done = SendAllWithin(fd, buf, len, WIFI_ORDER_TIMEOUT_MS);
    close(fd);
    pthread_mutex_lock(&s_wifi_link_mutex);
    if (gen == s_link_gen)
        g_WifiTcpinfo.SendLength = done == len ? len : -1;
    pthread_mutex_unlock(&s_wifi_link_mutex);
    return done;
}

// ---- connections ----------------------------------------------------------------------

void CloseWifiHandle(void)
{
    LogWrite(LOG_INFO, "\r\n");
    LogWrite(LOG_INFO, "WIFI,disconnect!\r\n");
    CloseVideoEncoder(&g_Camera_Boot);
    CloseVideoEncoder(&g_Camera_Side);
    pthread_mutex_lock(&s_wifi_link_mutex);
    int fd = g_WifiTcpinfo.Uart.fd.exchange(-1);
    // shutdown also ends a send in flight on the sender's duplicate.
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        SetDisConnectType(CONNECT_TYPE_WIFI);
        SetReceiverModeType(RECEIVER_TOOL_MODE);
    }
    s_link_gen++;
    pthread_mutex_unlock(&s_wifi_link_mutex);
    LogWrite(LOG_INFO, "WIFI,close ConnectSocketFd!\r\n");
}

// Listening socket on the access point's own address; -1 while it cannot be made.
static int WifiOrderListen(void)
{
    if (g_WifiTcpinfo.ListenSocketFd >= 0)
        return 0;
    struct sockaddr_in addr;
    int fd = -1;
    if (TcpCreateSocketOn(&fd, PlatApBindAddress(WIFI_AP_IP_TEXT), WIFI_ORDER_PORT, &addr) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    g_WifiTcpinfo.ListenSocketFd = fd;
    return 0;
}

// Waits for a controller (or a stop); the new socket, or -1.
static int WifiOrderAccept(void)
{
    struct pollfd p[2] = {{g_WifiTcpinfo.ListenSocketFd, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
    while (poll(p, 2, -1) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WorkThreadsStopping() || (p[0].revents & POLLIN) == 0)
        return -1;
    int fd = -1;
    struct sockaddr_in client;
    if (TcpAccept(&g_WifiTcpinfo.ListenSocketFd, &fd, &client) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

static void WifiOrderRefuse(int fd)
{
    LogWrite(LOG_INFO, "Wifi:Multi devices connected!\r\n");
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Claims the controller link for a new socket; 0, or -1 (socket closed)
// when another controller holds it.
static int WifiOrderClaim(int fd)
{
    pthread_mutex_lock(&s_wifi_link_mutex);
    if (SetConnectType(CONNECT_TYPE_WIFI) != 0) {
        pthread_mutex_unlock(&s_wifi_link_mutex);
        WifiOrderRefuse(fd);
        return -1;
    }
    s_link_gen++;
    g_WifiTcpinfo.SendLength = 0;
    g_WifiTcpinfo.RecvLength = -1;
    g_WifiTcpinfo.Uart.fd = fd;
    pthread_mutex_unlock(&s_wifi_link_mutex);
    LogWrite(LOG_INFO, "WIFI,TcpAccept success, fd = %d\r\n", fd);
    struct timeval tv = {WIFI_ORDER_TIMEOUT_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    g_connect_timer = 1;
    LogWrite(LOG_INFO, "WIFI,connect sucess!\r\n");
    return 0;
}

// A pass without data: a failed reply send, or a send queue that keeps
// growing (or a link taken away while nothing waits), ends the connection.
// 0, or -1 when it was closed.
static int WifiOrderWatch(int fd)
{
    if (g_WifiTcpinfo.SendLength < 0) {
        LogWrite(LOG_INFO, "WIFI,Send Error,fd:%d\r\n", fd);
        CloseWifiHandle();
        return -1;
    }
    int fill = 0;
    if (ioctl(fd, SIOCOUTQ, &fill) != 0)
        fill = 0;
    int rc = 0;
    if (fill > s_fill_prev || (fill == 0 && GetConnectType() != CONNECT_TYPE_WIFI)) {
        if (s_grow_count > WIFI_STALL_LIMIT) {
            LogWrite(LOG_INFO, "WIFI,tcp send full %d\r\n", fill);
            CloseWifiHandle();
            s_grow_count = 0;
            rc = -1;
        } else {
            s_grow_count++;
        }
    } else {
        s_grow_count = 0;
    }
    s_fill_prev = fill;
    return rc;
}

// A controller that writes its frames back to back with Nagle's rule on
// sends each small one only once the last is acknowledged; our delayed ACK
// would hold every such frame up to 40 ms. Quick-ACK mode ends by itself,
// so it is asked for again after each read.
static void WifiOrderQuickAck(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
}

// Serves the connected controller until it goes (or a stop).
static void WifiOrderServe(void)
{
    int fd = g_WifiTcpinfo.Uart.fd;
    uint64_t next_watch = PlatMonoMs() + s_watch_ms;
    for (;;) {
        if (WorkThreadsStopping()) {
            CloseWifiHandle();
            return;
        }
        uint64_t now = PlatMonoMs();
        if (now >= next_watch) {
            g_WifiTcpinfo.RecvLength = -1;
            next_watch = now + s_watch_ms;
            if (WifiOrderWatch(fd) != 0)
                return;
            continue;
        }
        struct pollfd p[3] = {
            {fd, POLLIN, 0}, {g_WifiTcpinfo.ListenSocketFd, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
        int r = poll(p, 3, (int)(next_watch - now));
        if (r <= 0)
            continue;
        if (p[1].revents & POLLIN) {
            int other = -1;
            struct sockaddr_in client;
            if (TcpAccept(&g_WifiTcpinfo.ListenSocketFd, &other, &client) >= 0 || other >= 0)
                WifiOrderRefuse(other);
        }
        if (p[0].revents == 0)
            continue;
        int n = TcpRecvNormal(&g_WifiTcpinfo.Uart);
        g_WifiTcpinfo.RecvLength = n;
        if (n > 0) {
            WifiOrderQuickAck(fd);
            next_watch = PlatMonoMs() + s_watch_ms;
        } else if (n == 0) {
            LogWrite(LOG_INFO, "WIFI,Connection is closed by the peer\r\n");
            CloseWifiHandle();
            return;
        } else if (p[0].revents & (POLLERR | POLLHUP)) {
            // A broken connection stays readable: nothing more will come.
            LogWrite(LOG_INFO, "WIFI,Recv error, fd:%d\r\n", fd);
            CloseWifiHandle();
            return;
        }
    }
}

void WifiTcpMainWork(void)
{
    WifiOrderChannelInit();
    CreateWifiTcpOrderHandleThread(&g_WifiTcpinfo);
    int listen_logged = 0;
    while (!WorkThreadsStopping()) {
        if (WorkThreadPause(1000) < 0)
            break;
        if (WifiOrderListen() != 0) {
            if (!listen_logged++)
                LogWrite(LOG_ERROR, "WIFI,listen on port %d failed\r\n", PlatTcpPort(WIFI_ORDER_PORT));
            continue;
        }
        LogWrite(LOG_INFO, "connect type:%d\r\n", GetConnectType());
        int fd = WifiOrderAccept();
        if (fd < 0 || WifiOrderClaim(fd) != 0)
            continue;
        WifiOrderServe();
    }
    if (g_WifiTcpinfo.ListenSocketFd >= 0) {
        close(g_WifiTcpinfo.ListenSocketFd);
        g_WifiTcpinfo.ListenSocketFd = -1;
    }
}
