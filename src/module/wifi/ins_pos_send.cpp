/*
 * Serves one position client at a time over TCP. InitInsPosTcpSocket opens the listener and starts
 * TcpAcceptThread, which waits for connections and hands each accepted socket to TakeClient, while
 * SendInsPosMsg writes frames from its caller's thread. They meet in g_InsPosTcpInfo, whose
 * sockets change under one mutex, so a socket is not closed or replaced in the middle of a send. A
 * client that cannot take a whole frame in time is dropped, and the thread closes both sockets
 * when it ends.
 */
#include "module/wifi/ins_pos_send.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/thread/thread.h"
#include "platform/platform.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/log/log.h"

#define INS_POS_THREAD_STACK (256 * 1024)
// A 5 Hz stream of 88-byte frames needs little; a small buffer lets a stalled
// client show up as a full socket soon.
#define INS_POS_SNDBUF (16 * 1024)

TcpInfo g_InsPosTcpInfo = {-1, {-1}, INS_POS_PORT, {}, {}, 0, 0};

// Guards the listener, the client socket and the thread's life.
static pthread_mutex_t s_ins_pos_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set before the thread is created and cleared by AcceptEnd, so a second init cannot open another
// listener in between.
static int s_accept_running;

// The caller holds s_ins_pos_mutex. The exchange publishes -1 before the close, so the unlocked
// check in SendInsPosMsg does not see a number that is already closed.
static void DropClientLocked(void)
{
    int fd = g_InsPosTcpInfo.ConnectSocketFd.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

// A new client replaces the previous one, whose socket is closed so it sees
// the end instead of a silent stream.
static void TakeClient(int fd, const struct sockaddr_in *client)
{
    int size = INS_POS_SNDBUF;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    pthread_mutex_lock(&s_ins_pos_mutex);
    DropClientLocked();
    g_InsPosTcpInfo.ClientAddr = *client;
    g_InsPosTcpInfo.ConnectSocketFd = fd;
    pthread_mutex_unlock(&s_ins_pos_mutex);
    LogWrite(LOG_INFO, "InsPos, client accepted, fd = %d\r\n", fd);
}

// Ends the server both when the accept loop leaves and when its thread could not be created;
// afterwards InitInsPosTcpSocket may start it again.
static void AcceptEnd(void)
{
    pthread_mutex_lock(&s_ins_pos_mutex);
    DropClientLocked();
    if (g_InsPosTcpInfo.ListenSocketFd >= 0)
        close(g_InsPosTcpInfo.ListenSocketFd);
    g_InsPosTcpInfo.ListenSocketFd = -1;
    s_accept_running = 0;
    pthread_mutex_unlock(&s_ins_pos_mutex);
}

void *TcpAcceptThread(void *arg)
{
    TcpInfo *info = (TcpInfo *)arg;
    int listen_fd = info->ListenSocketFd; // fixed while the thread runs
    while (!WorkThreadsStopping()) {
        // The stop descriptor is polled too, because the wait has no timeout and would otherwise
        // outlast a stop.
        struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WorkThreadsStopping())
            break;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        int fd = -1;
        struct sockaddr_in client;
        if (TcpAccept(&listen_fd, &fd, &client) < 0) {
            if (fd >= 0)
                close(fd);
            // A connection still waiting keeps the listener readable, so without this pause a
            // lasting failure would spin the loop.
            if (WorkThreadPause(INS_POS_ACCEPT_BACKOFF_MS) < 0)
                break;
            continue;
        }
        TakeClient(fd, &client);
    }
    AcceptEnd();
    return NULL;
}

int InitInsPosTcpSocket(void)
{
    pthread_mutex_lock(&s_ins_pos_mutex);
    if (s_accept_running) {
        pthread_mutex_unlock(&s_ins_pos_mutex);
        return 0;
    }
    g_InsPosTcpInfo.ConnectSocketFd = -1;
    g_InsPosTcpInfo.LocalPort = INS_POS_PORT;
    int fd = -1;
    if (TcpCreateSocket(&fd, g_InsPosTcpInfo.LocalPort, &g_InsPosTcpInfo.ServerAddr) < 0) {
        pthread_mutex_unlock(&s_ins_pos_mutex);
        LogWrite(LOG_ERROR, "InsPos, listen on port %d failed\r\n", PlatTcpPort(INS_POS_PORT));
        return -1;
    }
    g_InsPosTcpInfo.ListenSocketFd = fd;
    s_accept_running = 1;
    pthread_mutex_unlock(&s_ins_pos_mutex);
    if (StartWorkThread(TcpAcceptThread, &g_InsPosTcpInfo, INS_POS_THREAD_STACK) != 0) {
        AcceptEnd();
        LogWrite(LOG_ERROR, "Create thread: InsPos TcpAcceptThread failed!\r\n");
        return -1;
    }
    return 0;
}

int SendInsPosMsg(const void *buf, int len)
{
    // A cheap way out without the lock; the descriptor is read again under it, since the client
    // may go in between.
    if (g_InsPosTcpInfo.ConnectSocketFd < 0)
        return -1;
    pthread_mutex_lock(&s_ins_pos_mutex);
    int fd = g_InsPosTcpInfo.ConnectSocketFd;
    int n = fd < 0 ? -1 : SendAllWithin(fd, buf, len, INS_POS_SEND_MS);
    // A partly sent frame also ends the connection: after 40 of 88 bytes, the next frame would
    // start in the middle of the last one for the client.
    if (fd >= 0 && n < len) {
        LogWrite(LOG_INFO, "InsPos, client fd %d stalled or closed, dropped\r\n", fd);
        DropClientLocked();
        n = -1;
    }
    pthread_mutex_unlock(&s_ins_pos_mutex);
    return n;
}
