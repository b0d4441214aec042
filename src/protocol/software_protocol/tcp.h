// TCP helpers over the socket interface (IPv4), and the two configurable TCP
// links: client (server's bytes to the board's data port), server (board
// output to up to 10 clients) and local caster (server answering NTRIP).
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_TCP_H
#define PROTOCOL_SOFTWARE_PROTOCOL_TCP_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "common/sharedmemory/sharedmemory_types.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/msg_process/msg_process.h"

typedef enum tag_TcpWorkMode_s {
    TCP_CLIENT_MODE = 1,
    TCP_SERVER_MODE = 2,
    TCP_WEBNTRIP_MODE = 3,
} TcpWorkMode_E;

#define TCP_MAX_CLIENTS 10
// A local-caster client's first request: up to the blank line, at most this
// many bytes and TCP_REQUEST_MS.
#define TCP_REQUEST_MAX 1024
#define TCP_REQUEST_MS 5000
// A client whose queued bytes make no progress for this long is dropped.
#define TCP_STALL_MS 10000
// Bytes a client may have waiting beyond its socket buffer.
#define TCP_PENDING_MAX (1024 * 1024)

// One slot of a link's client table. Only the link's worker opens and closes
// a slot's socket, under clients_mutex; the sender writes to it under the
// same lock and shuts it down when it fails.
typedef struct tag_Client_s {
    int sockfd;
    char active;        // 1 = slot in use
    char ready;         // 1 = gets the link's stream (caster: after its answer)
    char dead;          // send failed: the worker closes it
    char *pending;      // bytes the socket did not take yet
    int pending_len;
    uint64_t progress_ms; // last time pending bytes went out (or were queued)
    char request[TCP_REQUEST_MAX + 1]; // caster: the first request so far
    int request_len;
    uint64_t request_until;
} Client;

typedef struct tag_TcpManagementInfo_s {
    Client clients[TCP_MAX_CLIENTS];
    pthread_mutex_t clients_mutex;
    // Filled by the board decoder thread, which may look before the manager
    // made it: published once, atomically.
    std::atomic<msg_buffer *> tcp_msg_queue;
    EthTCPConfig tcp_info; // under info_mutex
    int client_fd;         // client mode; changed by the worker under clients_mutex
    int server_fd;         // server modes; same
    pthread_t tcp_thread_id;
    pthread_attr_t tcp_thread_attr;
    pthread_t tcp_senddata_thread_id;
    pthread_attr_t tcp_senddata_thread_attr;

    pthread_mutex_t info_mutex;
    int item;                       // settings item: ENTRY_TCP1_CONFIG or ENTRY_TCP2_CONFIG
    int wake_fd;                    // eventfd: settings changed, stop, bytes waiting
    std::atomic<bool> stop;         // the worker is asked to end
    std::atomic<int> settings_gen;  // bumped when tcp_info changes
    // The worker's life, under info_mutex: 1 started, 0 ended (ended_cond).
    int worker_running;
    int worker_started;
    pthread_cond_t ended_cond;
} TcpManagementInfo;

extern TcpManagementInfo tcp1_manage;
extern TcpManagementInfo tcp2_manage;

// ---- helpers (a socket value of 0 or less counts as no socket) ----

int TcpSocket(void);
// Keepalive probes on fd: first after idle_s of silence, then every
// interval_s, count of them before the connection counts as lost.
void TcpKeepAlive(int fd, int idle_s, int interval_s, int count);
int TcpClose(int fd);
// At most 5 s; the socket is blocking again afterwards. 0 or -1.
int TcpConnect(int fd, const char *host, uint16_t port);
// The same, ended early when stop_fd becomes readable.
int TcpConnectStop(int fd, const char *host, uint16_t port, int stop_fd);
// Bytes sent by at most five send calls (fewer than len when the peer does
// not take them), or -1.
int TcpSend(int fd, const char *buf, int len);
int TcpRecv(int fd, char *buf, int len);
// Sends all of buf on a stream socket within ms (no SIGPIPE; waits for room
// when the socket is full, ends early on stop). Bytes sent, or -1 for none.
int SendAllWithin(int fd, const void *buf, int len, unsigned ms);
// The same for a job with its own stop (stop_fd readable, stopping() true).
int SendAllStop(int fd, const void *buf, int len, unsigned ms, int stop_fd, bool (*stopping)(void));
// Without waiting or consuming: 0 when the peer has closed, else another value.
int TcpRecvNull(int fd);
// Listening socket on the platform's bind address and port (plus the
// platform's port offset), backlog 5: 1, or -1.
int TcpCreateSocket(int *listenFd, int port, struct sockaddr_in *addr);
// The same on a given local address.
int TcpCreateSocketOn(int *listenFd, const char *ip, int port, struct sockaddr_in *addr);
// The accepted socket (also in *connFd), or -1.
int TcpAccept(int *listenFd, int *connFd, struct sockaddr_in *clientAddr);
// One receive from the channel's socket into its ring; count, 0 closed, -1.
int TcpRecvNormal(UartInfo *channel);
// Dotted IPv4 text of name into out (16 bytes), looked up within 10 s; 0 or -1.
int Domain2Ip(char *out, const char *name);
// First IPv4 address of host, looked up within ms or until stop_fd (-1:
// none) is readable; a lookup given up on ends by itself. 0 or -1.
int ResolveIpv4Within(const char *host, struct in_addr *out, int ms, int stop_fd);

// ---- links ----

void *TcpManageThread(void *arg);
void InitTcpManagementInfo(TcpManagementInfo *link);
void *TcpWorkThread(void *arg);
void *TcpSendDataThread(void *arg);
void DestroyTcpThread(TcpManagementInfo *link);

// The manager's parts: both records, the board's output and the senders;
// then one look at a link's settings (start or stop its worker).
void TcpLinksStart(void);
void TcpManageLink(TcpManagementInfo *link);
// Back to the state at process start (no thread of the links may run).
void TcpLinksReset(void);

#endif
