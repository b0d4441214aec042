#include "module/bt/bt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/bt/bt_link.h"
#include "module/wifi/wifiorder.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/log/log.h"

#define BT_THREAD_STACK (128 * 1024)
// Longest a reply piece may wait for room on the SPP socket.
#define BT_SEND_TIMEOUT_MS 3000
#define BT_CMD_OUT_MAX 4096

std::atomic<int> fd_bt_spp{-1};
BT_NameMac bt_name_mac;
msg_buffer *wifibt_msg_queue;

static std::atomic<bool> bt_init_state{false};
// Guards fd_bt_spp and the receive thread's running flag, so that opening
// and releasing a connection are each one step.
static pthread_mutex_t s_link_mutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast under s_link_mutex when the link is released (or a stop is asked).
static pthread_cond_t s_link_released = PTHREAD_COND_INITIALIZER;
static int s_recv_running;
static pthread_once_t s_queue_once = PTHREAD_ONCE_INIT;

// ---- hardware -----------------------------------------------------------------

static void WriteRfkill(const char *value)
{
    int fd = PlatOpen(BT_RFKILL_STATE, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t w = write(fd, value, strlen(value));
    (void)w;
    close(fd);
}

int BtHardwareInit(void)
{
    if (PlatAccess(BT_WIFIBT_DRIVER, F_OK) != 0) {
        printf("No wifibt driver found, wifibt init failed!\n");
        return -1;
    }
    if (PlatAccess(BT_TTY_DRIVER, F_OK) != 0) {
        printf("Can't find bt module file, bt init failed.\n");
        return -1;
    }
    WriteRfkill("0");
    WriteRfkill("1");
    const char *wifibt[] = {"insmod", BT_WIFIBT_DRIVER, NULL};
    PlatRun(wifibt, NULL, 0);
    const char *tty[] = {"insmod", BT_TTY_DRIVER, NULL};
    PlatRun(tty, NULL, 0);
    const char *attach[] = {"hciattach_sprd", "/dev/ttyBT0", "sprd", NULL};
    PlatSpawn(attach);
    return 0;
}

// ---- state ----------------------------------------------------------------------

bool GetBtInitState(void)
{
    return bt_init_state;
}

void SetBtInitState(bool state)
{
    bt_init_state = state;
}

const char *GetBtName(void)
{
    return bt_name_mac.name;
}

void BtReset(void)
{
    bt_init_state = false;
    memset(&bt_name_mac, 0, sizeof(bt_name_mac));
    if (wifibt_msg_queue != NULL)
        clear_msg_buffer(wifibt_msg_queue);
}

int BtSerialNumber(char *out, size_t len)
{
    return GetReceiverConfigText(ENTRY_SERIAL_NUMBER, out, len) < 0 ? -1 : 0;
}

// ---- the SPP link -----------------------------------------------------------------

// Under s_link_mutex. The socket is marked invalid before it is closed, so
// no sender can pick up a descriptor number that is being reused.
static void LinkReleaseLocked(int fd)
{
    if (fd_bt_spp == fd)
        fd_bt_spp = -1;
    close(fd);
    SetDisConnectType(CONNECT_TYPE_BT);
    SetReceiverModeType(RECEIVER_TOOL_MODE);
    s_recv_running = 0;
    pthread_cond_broadcast(&s_link_released);
}

static void BtWakeOnStop(void)
{
    pthread_mutex_lock(&s_link_mutex);
    pthread_cond_broadcast(&s_link_released);
    pthread_mutex_unlock(&s_link_mutex);
}

int BtLinkOpen(int fd, const char *device)
{
    pthread_mutex_lock(&s_link_mutex);
    if (fd_bt_spp >= 0 || s_recv_running) {
        pthread_mutex_unlock(&s_link_mutex);
        printf("SPP connection refused: another device is connected\n");
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_bt_spp = fd;
    s_recv_running = 1;
    // The link is claimed only now that a socket exists; a Wi-Fi controller
    // that holds it keeps it (the result is deliberately not checked).
    SetConnectType(CONNECT_TYPE_BT);
    g_connect_timer = g_timer.load();
    SetReceiverModeType(RECEIVER_NORMAL_MODE);
    WorkThreadsOnStop(BtWakeOnStop);
    if (StartWorkThread(BtRecvDataThread, (void *)(intptr_t)fd, BT_THREAD_STACK) != 0) {
        printf("Create BtRecvDataThread failed!\r\n");
        LinkReleaseLocked(fd);
        pthread_mutex_unlock(&s_link_mutex);
        return -1;
    }
    pthread_mutex_unlock(&s_link_mutex);
    LogWrite(LOG_INFO, "BT connected, device:[%s].\r\n", device);
    StartWorkThread(BtDisableSniffThread, NULL, BT_THREAD_STACK);
    return 0;
}

int BtLinkBusy(void)
{
    pthread_mutex_lock(&s_link_mutex);
    int busy = fd_bt_spp >= 0 || s_recv_running;
    pthread_mutex_unlock(&s_link_mutex);
    return busy;
}

int SetBtUartData(const void *buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    UartRingAppend(&BtUartInfo, (const uint8_t *)buf, (uint32_t)len);
    return 0;
}

// Owns the connection's socket (its argument) until the link is released.
void *BtRecvDataThread(void *arg)
{
    int fd = (int)(intptr_t)arg;
    uint8_t buf[BT_RECV_MAX];
    while (!WorkThreadsStopping()) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            perror("poll error");
            break;
        }
        if (p[0].revents == 0)
            continue;
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            SetBtUartData(buf, (int)n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n == 0) {
            DebugInfo("Remote device closed connection.\n");
        } else {
            DebugInfo("BT disconnected!\r\n");
            LogWrite(LOG_INFO, "BT disconnected!\r\n");
        }
        break;
    }
    pthread_mutex_lock(&s_link_mutex);
    LinkReleaseLocked(fd);
    pthread_mutex_unlock(&s_link_mutex);
    return NULL;
}

// A duplicate taken under the lock keeps the write on this connection even
// when the receive thread closes it meanwhile.
int bt_spp_send(const void *buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    pthread_mutex_lock(&s_link_mutex);
    int fd = fd_bt_spp >= 0 ? fcntl(fd_bt_spp, F_DUPFD_CLOEXEC, 0) : -1;
    pthread_mutex_unlock(&s_link_mutex);
    if (fd < 0)
        return -1;
    int done = SendAllWithin(fd, buf, len, BT_SEND_TIMEOUT_MS);
    close(fd);
    return done;
}

// ---- sniff mode -----------------------------------------------------------------------

int BtDisableSniff(void)
{
    char out[BT_CMD_OUT_MAX];
    out[0] = '\0';
    const char *con[] = {"hcitool", "con", NULL};
    if (PlatRun(con, out, sizeof(out)) < 0)
        out[0] = '\0';
    int handle = -1;
    for (char *line = out; line != NULL && *line != '\0' && handle < 0;) {
        char *nl = strchr(line, '\n');
        char text[256];
        size_t n = nl != NULL ? (size_t)(nl - line) : strlen(line);
        if (n >= sizeof(text))
            n = sizeof(text) - 1;
        memcpy(text, line, n);
        text[n] = '\0';
        const char *h = strstr(text, "handle ");
        int v;
        if (h != NULL && sscanf(h, "handle %d state", &v) == 1 && v >= 0)
            handle = v;
        line = nl != NULL ? nl + 1 : NULL;
    }
    if (handle < 0) {
        LogWrite(LOG_ERROR, "No bluetooth ACL handle found\r\n");
        return -1;
    }
    LogWrite(LOG_INFO, "Bluetooth ACL handle = %d\r\n", handle);
    char lo[8], hi[8], text[96];
    snprintf(lo, sizeof(lo), "0x%02X", handle & 0xFF);
    snprintf(hi, sizeof(hi), "0x%02X", (handle >> 8) & 0xFF);
    // Write Link Policy Settings 0x0003: role switch and hold, no sniff or park.
    snprintf(text, sizeof(text), "hcitool cmd 0x02 0x000D %s %s 0x03 0x00", lo, hi);
    LogWrite(LOG_INFO, "Execute: %s\r\n", text);
    const char *cmd[] = {"hcitool", "cmd", "0x02", "0x000D", lo, hi, "0x03", "0x00", NULL};
    int ret = PlatRun(cmd, NULL, 0);
    if (ret != 0) {
        LogWrite(LOG_ERROR, "Execute hcitool cmd failed, ret = %d\r\n", ret);
        return -1;
    }
    return 0;
}

void *BtDisableSniffThread(void *)
{
    // Two seconds into the link, unless the phone has gone by then.
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 2;
    pthread_mutex_lock(&s_link_mutex);
    int rc = 0;
    while (fd_bt_spp >= 0 && rc != ETIMEDOUT && !WorkThreadsStopping())
        rc = pthread_cond_clockwait(&s_link_released, &s_link_mutex, CLOCK_MONOTONIC, &until);
    int linked = fd_bt_spp >= 0 && !WorkThreadsStopping();
    pthread_mutex_unlock(&s_link_mutex);
    if (linked)
        BtDisableSniff();
    return NULL;
}

// ---- address and name ----------------------------------------------------------------

int BtReadNameMac(void)
{
    char out[BT_CMD_OUT_MAX];
    out[0] = '\0';
    const char *argv[] = {"hciconfig", NULL};
    if (PlatRun(argv, out, sizeof(out)) < 0) {
        LogWrite(LOG_ERROR, "Get BT Mac fail\r\n");
        return -1;
    }
    BT_NameMac nm;
    memset(&nm, 0, sizeof(nm));
    BtSerialNumber(nm.name, sizeof(nm.name));
    nm.BT_sw = 1;
    const char *p = strstr(out, "BD Address:");
    if (p != NULL) {
        p += 12;
        size_t n = 0;
        // Never past the line: a short line leaves a short address.
        while (n < 17 && p[n] != '\0' && p[n] != '\n' && p[n] != '\r')
            n++;
        memcpy(nm.mac, p, n);
        DebugInfo("BT MAC:%s\r\n", nm.mac);
    }
    bt_name_mac = nm;
    SetReceiverConfigParaToSharedMemory(ENTRY_BT_NAME_MAC, &nm);
    return 0;
}

// ---- reply queue ------------------------------------------------------------------------

static void WifiBtQueueCreate(void)
{
    wifibt_msg_queue = msg_buffer_init();
}

// Replies may come before the sender thread runs; the queue is made once by
// whoever is first.
msg_buffer *WifiBtQueue(void)
{
    pthread_once(&s_queue_once, WifiBtQueueCreate);
    return wifibt_msg_queue;
}

int SendMsg2WifiBt(const void *buf, int len)
{
    msg_buffer *q = WifiBtQueue();
    if (buf == NULL || len <= 0 || q == NULL)
        return 0;
    const char *p = (const char *)buf;
    int queued = 0;
    while (queued < len) {
        int n = len - queued > WIFIBT_PIECE_MAX ? WIFIBT_PIECE_MAX : len - queued;
        if (send_msg_to_buffer(q, 0, 0, p + queued, n) != 0)
            break;
        queued += n;
    }
    return queued;
}

// A stop wakes the sender with an element that carries nothing.
static void WifiBtWakeOnStop(void)
{
    send_msg_to_buffer(WifiBtQueue(), 0, 0, NULL, 0);
}

// The pieces in one buffer, so that what waits goes out in one call.
static uint8_t s_gathered[WIFIBT_GATHER_BYTES + WIFIBT_PIECE_MAX];

static void WifiBtSendGathered(const uint8_t *data, int len)
{
    if (len <= 0)
        return;
    int type = GetConnectType();
    if (type == CONNECT_TYPE_BT) {
        int w = bt_spp_send(data, len);
        if (w != len)
            LogWrite(LOG_WARN, "BT reply piece lost: %d of %d bytes written\r\n", w, len);
    } else if (type == CONNECT_TYPE_WIFI) {
        WifiOrderChannelSend(data, len);
    }
}

int WifiBtSendNext(int wait_ms)
{
    msg_buffer *q = WifiBtQueue();
    if (q == NULL)
        return 0;
    tmsg_element *e = wait_ms < 0 ? get_msg_from_buffer(q, 1) : get_msg_from_buffer_timeout(q, wait_ms);
    if (e == NULL)
        return 0;
    if (get_msg_num(q) == 0) { // alone: sent from its own buffer
        WifiBtSendGathered((const uint8_t *)e->dt, e->dt != NULL ? e->dt_len : 0);
        free_tmsg_element(e);
        return 1;
    }
    // Only what already waits joins, never a wait for more.
    int taken = 0, len = 0;
    while (e != NULL) {
        taken++;
        if (e->dt != NULL && e->dt_len > 0) {
            memcpy(s_gathered + len, e->dt, (size_t)e->dt_len);
            len += e->dt_len;
        }
        free_tmsg_element(e);
        e = len < WIFIBT_GATHER_BYTES && get_msg_num(q) > 0 ? get_msg_from_buffer_timeout(q, 0) : NULL;
    }
    WifiBtSendGathered(s_gathered, len);
    return taken;
}

void *WifiBtMessageHandleThread(void *)
{
    WifiBtQueue();
    WorkThreadsOnStop(WifiBtWakeOnStop);
    BtReadNameMac();
    while (!WorkThreadsStopping())
        WifiBtSendNext(-1);
    return NULL;
}
