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

static void RelayHandOver(Com1Relay *relay, RelaySendFn send)
{
    if (send != NULL && relay->buf_filter_msg_index > 0)
        send(relay->buf_filter_msg, (int)relay->buf_filter_msg_index);
    relay->buf_filter_msg_index = 0; // emptied even when nobody took it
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

static void RelayByte(Com1Relay *relay, uint8_t ch, RelaySendFn send)
{
    int rc = DecodeNovatelFormatMsg((char)ch, &relay->frame, &relay->type, relay->window);
    relay->buf_filter_msg[relay->buf_filter_msg_index++] = ch;
    if (relay->buf_filter_msg_index >= RELAY_BUF_SIZE)
        relay->buf_filter_msg_index = 0; // nothing recognised in 1 MiB: oldest bytes go
    if (relay->type.Novatel) {
        if (relay->frame.header.available == 1) {
            RelayHandOver(relay, send);
            RelayClearFrame(relay);
            memset(&relay->type, 0, sizeof(relay->type));
        } else if (rc < 0) {
            RelayClearFrame(relay);
            relay->type.Novatel = 0;
        }
    }
    // Tested after the frame test, so the last byte of a finished frame may
    // already start a line, as on the data port.
    if (ch < 0x80 && relay->type.Novatel == 0) {
        rc = DecodeNMEAFormatMsg((char)ch, &relay->line, &relay->type, relay->window);
        if (rc < 0) {
            RelayClearLine(relay);
            relay->type.ASCII = 0;
        } else if (relay->line.available == 1) {
            RelayHandOver(relay, send);
            RelayClearLine(relay);
            memset(&relay->type, 0, sizeof(relay->type));
        }
    }
    relay->window[0] = relay->window[1];
    relay->window[1] = relay->window[2];
    relay->window[2] = ch;
}

void Com1RelayDecode(Com1Relay *relay, const uint8_t *data, uint32_t len, RelaySendFn send)
{
    if (relay == NULL || data == NULL)
        return;
    for (uint32_t i = 0; i < len; i++)
        RelayByte(relay, data[i], send);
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
