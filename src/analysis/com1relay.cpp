#include "analysis/com1relay.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/nmealog.h"
#include "common/connect/connect.h"
#include "common/thread/thread.h"
#include "module/sounder/sounder.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"

void Com1RelayReset(Com1Relay *relay)
{
    relay->buf_filter_msg_index = 0;
    memset(&relay->frame.header, 0, sizeof(relay->frame.header));
    relay->frame.w_index = 0;
    relay->frame.available = 0;
    memset(&relay->line, 0, sizeof(relay->line));
    memset(&relay->type, 0, sizeof(relay->type));
    memset(relay->window, 0, sizeof(relay->window));
    memset(relay->sync_window, 0, sizeof(relay->sync_window));
    relay->frame_start = 0;
    relay->unkept = RELAY_NO_MARK;
    relay->unkept_end = RELAY_NO_MARK;
    relay->after_replay = 0;
    BinaryReplayInit(&relay->replay);
}

// Ports the copy goes to; a port whose reader stopped is not waited for
// again until it takes bytes.
static uint8_t s_usb_stalled, s_lemo_stalled;

void Com1RelayPortsReset(void)
{
    s_usb_stalled = 0;
    s_lemo_stalled = 0;
}

// The whole chunk, or as much as the port takes: a full port is given a
// few short waits, so bytes are neither reordered nor lost while its reader
// keeps up, and a port nobody reads cannot hold the relay up.
static void RelayWriteAll(UartInfo *chan, uint8_t *stalled, const uint8_t *data, uint32_t len)
{
    if (chan->fd < 0)
        return;
    uint32_t done = 0;
    int waits = 0;
    while (done < len) {
        int n = Write_Msg_To_Uart(chan, data + done, (int)(len - done));
        if (n > 0) {
            done += (uint32_t)n;
            *stalled = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (*stalled || waits++ >= RELAY_PORT_WAITS) {
            *stalled = 1;
            return;
        }
        struct pollfd p = {chan->fd, POLLOUT, 0};
        poll(&p, 1, 1);
    }
}

void Com1RelayCopyToPorts(const uint8_t *data, uint32_t len)
{
    if (data == NULL || len == 0 || GetUsbSerialConnectChannel() != USB_SER_GNSS)
        return;
    RelayWriteAll(&UsbVirtualUartInfo, &s_usb_stalled, data, len);
    if (GetSounderType() == SOUNDER_NONE)
        RelayWriteAll(&LemoRadioCOM1Info, &s_lemo_stalled, data, len);
}

static int RelayReplaying(const Com1Relay *relay)
{
    return relay->replay.at < BINARY_MSG_MAX;
}

static void RelayUnkeptClear(Com1Relay *relay)
{
    relay->unkept = RELAY_NO_MARK;
    relay->unkept_end = RELAY_NO_MARK;
}

static void RelayHandOver(Com1Relay *relay, RelaySendFn send)
{
    if (send != NULL && relay->buf_filter_msg_index > 0)
        send(relay->buf_filter_msg, (int)relay->buf_filter_msg_index);
    relay->buf_filter_msg_index = 0; // emptied even when nobody took it
    RelayUnkeptClear(relay);
    // Replayed bytes after the message are kept only in a message again.
    if (RelayReplaying(relay))
        relay->unkept = 0;
}

static void RelayAppend(Com1Relay *relay, uint8_t ch)
{
    relay->buf_filter_msg[relay->buf_filter_msg_index++] = ch;
    if (relay->buf_filter_msg_index >= RELAY_BUF_SIZE)
        relay->buf_filter_msg_index = 0; // nothing recognised in 1 MiB: oldest bytes go
}

// The buffer position back bytes before the end, or 0.
static uint32_t RelayBack(const Com1Relay *relay, uint32_t back)
{
    uint32_t at = relay->buf_filter_msg_index;
    return at > back ? at - back : 0;
}

// Removes buf_filter_msg[from .. to); nothing when the buffer wrapped meanwhile.
static void RelayCut(Com1Relay *relay, uint32_t from, uint32_t to)
{
    uint32_t end = relay->buf_filter_msg_index;
    if (from >= to || to > end)
        return;
    memmove(relay->buf_filter_msg + from, relay->buf_filter_msg + to, end - to);
    relay->buf_filter_msg_index = end - (to - from);
}

// A message starts at start: the unkept bytes before it leave the buffer.
// Returns where the message now begins.
static uint32_t RelayKeepFrom(Com1Relay *relay, uint32_t start)
{
    uint32_t from = relay->unkept;
    if (from == RELAY_NO_MARK)
        return start;
    uint32_t to = relay->unkept_end == RELAY_NO_MARK ? relay->buf_filter_msg_index : relay->unkept_end;
    RelayUnkeptClear(relay);
    if (start < from || from > relay->buf_filter_msg_index)
        return start;
    if (to > start)
        to = start;
    RelayCut(relay, from, to);
    return start - (to - from);
}

static void RelayClearFrame(Com1Relay *relay)
{
    memset(&relay->frame.header, 0, sizeof(relay->frame.header));
    relay->frame.w_index = 0;
    relay->frame.available = 0;
}

static void RelayClearLine(Com1Relay *relay)
{
    relay->line.w_index = 0;
    relay->line.msg_id = 0;
    relay->line.available = 0;
}

// A binary frame failed (length or CRC): its bytes leave the buffer, and
// those after its sync are offered again as if the sync had not been seen.
// A line in progress keeps what is replayed into it.
static void RelayDropFrame(Com1Relay *relay, uint8_t ch, int kept)
{
    uint32_t start = relay->frame_start;
    if (start <= relay->buf_filter_msg_index)
        relay->buf_filter_msg_index = start;
    RelayUnkeptClear(relay);
    if (!relay->type.ASCII)
        relay->unkept = relay->buf_filter_msg_index;
    BinaryReplayPush(&relay->replay, &relay->frame, ch, kept);
    memcpy(relay->window, relay->sync_window, sizeof(relay->window));
    RelayClearFrame(relay);
    relay->type.Novatel = 0;
}

// One byte; try_binary is 0 for a replayed sync byte.
static void RelayOne(Com1Relay *relay, uint8_t ch, int try_binary, RelaySendFn send)
{
    MessageType *type = &relay->type;
    uint8_t owned = type->Novatel;
    int started = 0;
    if (try_binary && (owned || ch == BINARY_SYNC3)) {
        uint16_t before = relay->frame.w_index;
        int rc = DecodeNovatelFormatMsg((char)ch, &relay->frame, type, relay->window);
        if (owned) {
            int kept = relay->frame.w_index != before;
            // The controller gets no frame that fails its CRC.
            if (rc < 0 || (relay->frame.header.available && CalcBinaryMsgCRC(&relay->frame) != 0)) {
                RelayDropFrame(relay, ch, kept);
                return;
            }
        } else if (type->Novatel) {
            memcpy(relay->sync_window, relay->window, sizeof(relay->sync_window));
            relay->frame_start = RelayBack(relay, 2);
            started = 1;
        }
    }
    RelayAppend(relay, ch);
    if (started)
        relay->frame_start = RelayKeepFrom(relay, relay->frame_start);
    if (type->Novatel && relay->frame.header.available == 1) {
        RelayHandOver(relay, send);
        RelayClearFrame(relay);
        memset(type, 0, sizeof(*type));
    }
    // Tested after the frame test, so the last byte of a finished frame may
    // already start a line, as on the data port.
    if (ch < 0x80 && type->Novatel == 0) {
        uint8_t collecting = type->ASCII;
        int rc = DecodeNMEAFormatMsg((char)ch, &relay->line, type, relay->window);
        if (rc < 0) {
            RelayClearLine(relay);
            type->ASCII = 0;
        } else {
            if (!collecting && type->ASCII)
                RelayKeepFrom(relay, RelayBack(relay, 4));
            if (relay->line.available == 1) {
                RelayHandOver(relay, send);
                RelayClearLine(relay);
                memset(type, 0, sizeof(*type));
            }
        }
    }
    SyncWindowShift(relay->window, ch);
}

static void RelayByte(Com1Relay *relay, uint8_t ch, RelaySendFn send)
{
    RelayOne(relay, ch, 1, send);
    if (relay->unkept != RELAY_NO_MARK && relay->unkept_end != RELAY_NO_MARK &&
        ++relay->after_replay >= SYNC_WINDOW_BYTES) {
        // No message began in the replayed bytes: they go with the false frame.
        RelayCut(relay, relay->unkept, relay->unkept_end);
        RelayUnkeptClear(relay);
    }
    if (!RelayReplaying(relay))
        return;
    uint8_t c;
    int try_binary;
    while (BinaryReplayNext(&relay->replay, &c, &try_binary))
        RelayOne(relay, c, try_binary, send);
    if (relay->unkept != RELAY_NO_MARK) {
        relay->unkept_end = relay->buf_filter_msg_index;
        relay->after_replay = 0;
    }
}

// Inside a binary frame a byte only goes into the frame and the relay
// buffer: a run of them is copied at once.
static uint32_t RelayFrameRun(Com1Relay *relay, const uint8_t *p, uint32_t n)
{
    uint32_t room = RELAY_BUF_SIZE - relay->buf_filter_msg_index;
    uint32_t k = BinaryFrameRun(&relay->frame, &relay->type, p, n < room ? n : room);
    if (k == 0)
        return 0;
    memcpy(relay->buf_filter_msg + relay->buf_filter_msg_index, p, k);
    relay->buf_filter_msg_index += k;
    if (relay->buf_filter_msg_index >= RELAY_BUF_SIZE)
        relay->buf_filter_msg_index = 0;
    SyncWindowShiftRun(relay->window, p, k);
    return k;
}

void Com1RelayDecode(Com1Relay *relay, const uint8_t *data, uint32_t len, RelaySendFn send)
{
    if (relay == NULL || data == NULL)
        return;
    uint32_t i = 0;
    while (i < len) {
        uint32_t k = relay->type.Novatel ? RelayFrameRun(relay, data + i, len - i) : 0;
        if (k > 0) {
            i += k;
            continue;
        }
        RelayByte(relay, data[i++], send);
    }
}

static Com1Relay s_com1_relay;

void *GnssCom1TransparentThread(void *port)
{
    UartInfo *channel = port != NULL ? (UartInfo *)port : &GNSSCOM1Info;
    static uint8_t chunk[RELAY_CHUNK_MAX];
    Com1RelayReset(&s_com1_relay);
    while (!WorkThreadsStopping()) {
        pthread_mutex_lock(&channel->buf_mutex);
        uint32_t n = UartRingRead(channel, chunk, sizeof(chunk));
        pthread_mutex_unlock(&channel->buf_mutex);
        if (n == 0) {
            UartRingWait(channel, RING_WAIT_FOREVER);
            continue;
        }
        // The copy goes out before any message is complete, as it came.
        Com1RelayCopyToPorts(chunk, n);
        Com1RelayDecode(&s_com1_relay, chunk, n, SendMsgToConnected);
        // What the board said while no controller listened is not kept for
        // the next one.
        if (!ControllerConnected())
            s_com1_relay.buf_filter_msg_index = 0;
    }
    return NULL;
}
