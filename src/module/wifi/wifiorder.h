// The Wi-Fi order channel: one controller at a time on TCP port 25001 of the
// access point, its bytes into a channel ring like a serial port's, the
// replies of the reply queue back on its socket.
#ifndef MODULE_WIFI_WIFIORDER_H
#define MODULE_WIFI_WIFIORDER_H

#include <pthread.h>

#include <atomic>

#include "protocol/hardware_protocol/uart/uart.h"

#define WIFI_ORDER_PORT 25001
// The controller's receive and send limit, and the period of the stall watch.
#define WIFI_ORDER_TIMEOUT_MS 3000
#define WIFI_ORDER_THREAD_STACK (10 * 1024 * 1024)
// Consecutive growing observations after which a controller is dropped.
#define WIFI_STALL_LIMIT 10

typedef struct tag_WifiTcpInfo_s {
    int port;           // not used: the port is WIFI_ORDER_PORT
    int ListenSocketFd; // -1 when none; the Wi-Fi thread's alone
    int ConnectSocketFd; // not used: the connected socket is Uart.fd
    // Shared with the reply sender: atomics.
    std::atomic<int> RecvLength;
    std::atomic<int> SendLength;
    // fd: the controller's socket, -1 when none; changed only under the
    // channel's link lock.
    UartInfo Uart;
    pthread_t OrderHandleThreadFd;
} WifiTcpInfo_t;

extern WifiTcpInfo_t g_WifiTcpinfo;

// Sets the channel up and serves controllers until a stop.
void WifiTcpMainWork(void);
int CreateWifiTcpOrderHandleThread(WifiTcpInfo_t *info);
// Ends the current controller connection: encoders stopped, socket closed,
// link released and tool mode, the last three as one step.
void CloseWifiHandle(void);

// The channel's record, for the command thread's table.
UartInfo *GetWifiOrderUart(void);
// Writes one reply piece to the controller (the reply sender's side); the
// bytes written, or -1. A short or failed write sets SendLength to -1.
int WifiOrderChannelSend(const void *buf, int len);

// Tests: the stall watch's period (0: WIFI_ORDER_TIMEOUT_MS).
void WifiOrderSetWatchPeriod(unsigned ms);
// Back to the state at process start. Not while the channel runs.
void WifiOrderReset(void);

#endif
