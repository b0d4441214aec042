// The INS-position server: one client at a time on TCP port 25004 gets the
// position frames (message 5005) of the periodic-message manager.
#ifndef MODULE_WIFI_INS_POS_SEND_H
#define MODULE_WIFI_INS_POS_SEND_H

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>

#define INS_POS_PORT 25004
// Longest wait for a client's socket to take one frame; a client that stays
// full longer is dropped so the periodic-message thread never stalls.
#define INS_POS_SEND_MS 200
// Pause after a failed accept (descriptor limit and the like).
#define INS_POS_ACCEPT_BACKOFF_MS 1000

typedef struct tag_TcpInfo_s {
    int ListenSocketFd; // -1 when none; under the server's lock
    // The client, -1 when none; changed under the server's lock, read bare
    // only as a hint.
    std::atomic<int> ConnectSocketFd;
    int LocalPort;
    struct sockaddr_in ServerAddr;
    struct sockaddr_in ClientAddr;
    pthread_t ListenThreadFd;
    pthread_t SendThreadFd; // not used: sends come from the caller's thread
} TcpInfo;

extern TcpInfo g_InsPosTcpInfo;

// Opens the listener and starts the accept thread once; later calls while it
// runs do nothing. 0, or -1 when the thread cannot be created.
int InitInsPosTcpSocket(void);
void *TcpAcceptThread(void *arg);
// Bytes sent to the client, or -1 (no client, or the client was dropped).
int SendInsPosMsg(const void *buf, int len);

#endif
