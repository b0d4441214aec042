// External radio on the LEMO port. The board-data thread copies the
// correction frames the radio sends on into a ring; the sender thread drains
// the ring to the port, so the board-data thread never waits on the line.
#include "module/radio/extradio.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/thread/thread.h"
#include "module/sounder/sounder.h"
#include "tools/log/log.h"

UART_CHANNEL(g_SendExtRadioUartinfo);
std::atomic<int> g_ExtRadioState{EXT_RADIO_OFF};
std::atomic<uint8_t> ExtRadioChannel{0};

// Frames that found the ring full; the burst flag keeps it to one log line
// until the sender has caught up with the ring again.
static std::atomic<uint32_t> s_dropped{0};
static std::atomic<bool> s_dropping{false};

#define RTCM3_PREAMBLE_BYTE 0xD3
#define RTCM3_OVERHEAD 6

static const uint16_t kForwarded[] = {4078, 1005, 1230, 1074, 1084, 1124, 1094, 1033, 1114};

static int ExtRadioForwarded(uint16_t msg_id)
{
    for (uint16_t id : kForwarded) {
        if (id == msg_id)
            return 1;
    }
    return 0;
}

// ---- send ring (indexes under buf_mutex) ------------------------------------------------------

static uint32_t RingUsed(const UartInfo *c)
{
    uint32_t w = c->w_index.load(std::memory_order_relaxed);
    uint32_t r = c->r_index.load(std::memory_order_relaxed);
    return (w + EXT_RADIO_RING_SIZE - r) % EXT_RADIO_RING_SIZE;
}

static uint8_t RingByte(const UartInfo *c, uint32_t at)
{
    return c->r_buf[at % EXT_RADIO_RING_SIZE];
}

// A frame that reaches the end of the ring leaves the write index at 0.
static void RingCopyIn(UartInfo *c, const uint8_t *data, uint32_t n)
{
    uint32_t w = c->w_index.load(std::memory_order_relaxed);
    uint32_t first = EXT_RADIO_RING_SIZE - w < n ? EXT_RADIO_RING_SIZE - w : n;
    memcpy(c->r_buf + w, data, first);
    memcpy(c->r_buf, data + first, n - first);
    c->w_index.store((w + n) % EXT_RADIO_RING_SIZE, std::memory_order_release);
}

static void RingCopyOut(UartInfo *c, uint8_t *out, uint32_t n)
{
    uint32_t r = c->r_index.load(std::memory_order_relaxed);
    uint32_t first = EXT_RADIO_RING_SIZE - r < n ? EXT_RADIO_RING_SIZE - r : n;
    memcpy(out, c->r_buf + r, first);
    memcpy(out + first, c->r_buf, n - first);
    c->r_index.store((r + n) % EXT_RADIO_RING_SIZE, std::memory_order_release);
}

// Length of the frame at ring position at, of the avail bytes there. The
// ring holds whole frames only; anything else goes out in plain chunks.
static uint32_t RingFrameLength(const UartInfo *c, uint32_t at, uint32_t avail)
{
    if (avail >= 3 && RingByte(c, at) == RTCM3_PREAMBLE_BYTE) {
        uint32_t len = ((uint32_t)(RingByte(c, at + 1) & 0x03) << 8 | RingByte(c, at + 2)) + RTCM3_OVERHEAD;
        if (len <= avail)
            return len;
    }
    return avail < EXT_RADIO_CHUNK_MAX ? avail : EXT_RADIO_CHUNK_MAX;
}

static void ExtRadioDropped(uint16_t msg_id, uint32_t len)
{
    s_dropped++;
    if (!s_dropping.exchange(true))
        LogWrite(LOG_WARN, "External radio behind: RTCM %u of %u bytes dropped, more may follow\r\n",
                 (unsigned)msg_id, (unsigned)len);
}

int PushExtRadioOemData(BinaryMsg *frame)
{
    if (frame == NULL || !DevExtRadio() || !ExtRadioForwarded(frame->header.msg_id))
        return 0;
    uint32_t len = frame->header.t_len;
    // Only frames whose own length agrees go in: the sender cuts the ring by it.
    if (len < RTCM3_OVERHEAD || len > EXT_RADIO_FRAME_MAX || frame->msg[0] != RTCM3_PREAMBLE_BYTE ||
        (((uint32_t)(frame->msg[1] & 0x03) << 8 | frame->msg[2]) + RTCM3_OVERHEAD) != len)
        return 0;
    UartInfo *c = &g_SendExtRadioUartinfo;
    pthread_mutex_lock(&c->buf_mutex);
    // One byte stays free: equal indexes always mean an empty ring.
    uint32_t used = RingUsed(c);
    int fits = used + len < EXT_RADIO_RING_SIZE;
    if (fits)
        RingCopyIn(c, frame->msg, len);
    pthread_mutex_unlock(&c->buf_mutex);
    // The sender waits only on an empty ring: later frames need no wake. The
    // wake goes after the unlock, so the sender does not block on the mutex.
    if (fits && used == 0)
        pthread_cond_signal(&c->ring_cond);
    if (!fits)
        ExtRadioDropped(frame->header.msg_id, len);
    return 0;
}

int PopExtRadioOemData(UartInfo *channel, uint8_t *out)
{
    if (channel == NULL || out == NULL)
        return 0;
    pthread_mutex_lock(&channel->buf_mutex);
    uint32_t used = RingUsed(channel);
    uint32_t r = channel->r_index.load(std::memory_order_relaxed);
    uint32_t n = 0;
    while (n < used && n < EXT_RADIO_CHUNK_MAX) {
        uint32_t len = RingFrameLength(channel, r + n, used - n);
        if (n > 0 && n + len > EXT_RADIO_CHUNK_MAX)
            break;
        n += len;
    }
    RingCopyOut(channel, out, n);
    if (n == used && n > 0)
        s_dropping.store(false, std::memory_order_relaxed); // caught up: a new burst logs again
    pthread_mutex_unlock(&channel->buf_mutex);
    return (int)n;
}

uint32_t ExtRadioDroppedFrames(void)
{
    return s_dropped.load();
}

void ExtRadioReset(void)
{
    UartInfo *c = &g_SendExtRadioUartinfo;
    pthread_mutex_lock(&c->buf_mutex);
    c->w_index.store(0);
    c->r_index.store(0);
    pthread_mutex_unlock(&c->buf_mutex);
    s_dropped = 0;
    s_dropping = false;
    g_ExtRadioState = EXT_RADIO_OFF;
    ExtRadioChannel = 0;
}

// ---- sender -----------------------------------------------------------------------------------

// Until the port has room again (for a serial port: until its output queue
// is nearly empty) or a stop; -1 on a stop or a port that is gone.
static int ExtRadioPortWait(int fd)
{
    struct pollfd p[2] = {{fd, POLLOUT, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
    int rc;
    do {
        rc = poll(p, 2, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || (p[1].revents & POLLIN) || (p[0].revents & POLLNVAL))
        return -1;
    return 0;
}

// Writes what the LEMO port takes of the chunk: the bytes taken, 0 to try
// again, -1 when the rest of the chunk is to be dropped (no port, a port
// that failed, or an echo sounder that owns the line).
static int ExtRadioWrite(const uint8_t *data, int len)
{
    int fd = LemoRadioCOM1Info.fd;
    if (fd < 0 || GetSounderType() != SOUNDER_NONE)
        return -1;
    if (ExtRadioPortWait(fd) != 0)
        return WorkThreadsStopping() ? 0 : -1;
    if (GetSounderType() != SOUNDER_NONE)
        return -1;
    errno = 0;
    int n = Write_Msg_To_Uart(&LemoRadioCOM1Info, data, len);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void *ExtraRadioSendThread(void *)
{
    if (!DevExtRadio())
        return NULL;
    pthread_setname_np(pthread_self(), "extradio send");
    uint8_t chunk[EXT_RADIO_FRAME_MAX];
    int len = 0, at = 0;
    while (!WorkThreadsStopping()) {
        if (at >= len) {
            at = 0;
            len = PopExtRadioOemData(&g_SendExtRadioUartinfo, chunk);
            if (len == 0) {
                UartRingWait(&g_SendExtRadioUartinfo, RING_WAIT_FOREVER);
                continue;
            }
        }
        int n = ExtRadioWrite(chunk + at, len - at);
        at = n < 0 ? len : at + n;
    }
    return NULL;
}

// ---- "$$RJ" / "$$RI" relay --------------------------------------------------------------------

// A long channel frame of the controller: its channel byte and checksum go
// to the debug output only.
static void ExtRadioShowFrame(const char *frame, int len)
{
    ExtRadioChannel = (uint8_t)frame[13];
    DebugInfo("Get channel = %d\r\n", ExtRadioChannel.load());
    uint8_t sum = 0;
    for (int i = 2; i <= len - 4; i++)
        sum ^= (uint8_t)frame[i];
    DebugInfo("Get checksum = %d\r\n", sum);
}

static int ExtRadioRelayDown(const char *frame, int len)
{
    // An echo sounder on the LEMO port would take the frame for its protocol.
    if (GetSounderType() != SOUNDER_NONE)
        return -1;
    return Write_Msg_To_Uart(&LemoRadioCOM1Info, frame, len);
}

int DecodeExtRadioCmd(char *line, int len, Source_E source)
{
    if (line == NULL || len <= 0)
        return -1;
    if ((source == SOURCE_BT || source == SOURCE_WIFI) && len >= 70 && strncasecmp(line, "$$RJ", 4) == 0)
        ExtRadioShowFrame(line, len);
    int rc = source == SOURCE_EXT_RADIO ? SendMsgToConnected(line, len) : ExtRadioRelayDown(line, len);
    DebugInfo("send com1 radio ret:%d\r\n", rc);
    return 0;
}
