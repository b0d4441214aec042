#include "analysis/gnssdata.h"

#include <string.h>
#include <time.h>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/nmealog.h"
#include "analysis/oemanalysis/rtcmframe.h"
#include "common/init/pending_gnssdata.h"
#include "common/thread/thread.h"
#include "platform/platform.h"

#define DEMUX_CHUNK 1024

uint32_t GetTimestamp(void)
{
    struct timespec ts;
    PlatWallClock(&ts);
    time_t t = ts.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    return (uint32_t)tm.tm_sec * 1000u + (uint32_t)(ts.tv_nsec / 1000000);
}

// Clearing resets the indexes only: the bytes behind them are never read.
static void FrameClear(BinaryMsg *frame)
{
    memset(&frame->header, 0, sizeof(frame->header));
    frame->w_index = 0;
    frame->time = 0;
    frame->available = 0;
}

static void LineClear(NMEAMsg *line)
{
    line->w_index = 0;
    line->msg_id = 0;
    line->time = 0;
    line->available = 0;
}

static void FlagsClear(MessageType *type)
{
    memset(type, 0, sizeof(*type));
}

void GnssDemuxInit(GnssDemux *demux)
{
    memset(demux, 0, sizeof(*demux));
    demux->replay_at = BINARY_MSG_MAX;
    RtcmFrameReset();
}

static void Tap(GnssDemux *d, int kind, const BinaryMsg *frame, const NMEAMsg *line)
{
    if (d->tap != NULL)
        d->tap(d->tap_arg, kind, frame, line);
}

// A binary frame that failed: its bytes from the sync byte 0x12 on (and the
// current byte when the reader did not keep it) go back in front of what is
// still pending, and the window is put back to where the sync was found.
static void BinaryReplay(GnssDemux *d, uint8_t ch, int kept)
{
    BinaryMsg *f = &d->binary;
    uint32_t n = f->w_index > 2 ? f->w_index - 2u : 0;
    uint32_t total = n + (kept ? 0u : 1u);
    // Pending bytes never outgrow one frame: what a frame took from them is
    // no longer pending when it goes back.
    if (total <= d->replay_at) {
        uint16_t at = (uint16_t)(d->replay_at - total);
        memcpy(d->replay + at, f->msg + 2, n);
        if (!kept)
            d->replay[at + n] = ch;
        d->replay_at = at;
        d->replay_sync = 1;
        memcpy(d->window, d->sync_window, sizeof(d->window));
    }
    FrameClear(f);
    d->type.Novatel = 0;
}

// The correction framer whose turn the byte is, if any.
static void CorrectionByte(GnssDemux *d, uint8_t ch)
{
    MessageType *type = &d->type;
    if (type->RTCM3 || (!type->RTCM2 && !type->CMR && ch == RTCM3_PREAMBLE)) {
        uint8_t was = type->RTCM3;
        int rc = DecodeRTCM3XFormatMsg((char)ch, &d->rtcm3, type);
        if (d->rtcm3.header.available) {
            TcpTransDataHandle(&d->rtcm3, NULL);
            NtripServerNetworkTrans_DataHandle(&d->rtcm3, NULL);
            PushExtRadioOemData(&d->rtcm3);
            Tap(d, DEMUX_RTCM3, &d->rtcm3, NULL);
            FrameClear(&d->rtcm3);
            FlagsClear(type);
        } else if (rc < 0) {
            if (was)
                FrameClear(&d->rtcm3);
            type->RTCM3 = 0;
        }
    } else if (!type->CMR && ch >= 0x40 && ch <= 0x7F) {
        uint8_t was = type->RTCM2;
        int rc = DecodeRTCM2XFormatMsg((char)ch, &d->rtcm2, type);
        if (d->rtcm2.header.available) {
            TcpTransDataHandle(&d->rtcm2, NULL);
            Tap(d, DEMUX_RTCM2, &d->rtcm2, NULL);
            FrameClear(&d->rtcm2);
            FlagsClear(type);
        } else if (rc < 0) {
            if (was)
                FrameClear(&d->rtcm2);
            type->RTCM2 = 0;
        }
    } else if (!type->RTCM2) {
        uint8_t was = type->CMR;
        int rc = DecodeCMRFormatMsg((char)ch, &d->cmr, type, d->window);
        if (d->cmr.header.available) {
            TcpTransDataHandle(&d->cmr, NULL);
            Tap(d, DEMUX_CMR, &d->cmr, NULL);
            FrameClear(&d->cmr);
            FlagsClear(type);
        } else if (rc < 0) {
            if (was)
                FrameClear(&d->cmr);
            type->CMR = 0;
        }
    }
    // else: an RTCM 2 frame runs and the byte is not of its form: skipped.
    // A framer that fails while hunting has not touched its buffer.
}

static void TextByte(GnssDemux *d, uint8_t ch)
{
    MessageType *type = &d->type;
    int rc = DecodeNMEAFormatMsg((char)ch, &d->line, type, d->window);
    if (rc < 0) {
        LineClear(&d->line);
        type->ASCII = 0;
    } else if (d->line.available) {
        Tap(d, DEMUX_LINE, NULL, &d->line); // before the decoder cuts it up
        int ok = DecodeNMEAMessageInfo(&d->line);
        LineClear(&d->line);
        // A line the decoder refused (correction bytes that looked like a
        // line start) does not end the frames in progress.
        if (ok == 0)
            FlagsClear(type);
        else
            type->ASCII = 0;
    }
}

// One byte through the decoders. try_binary is 0 for a replayed sync byte,
// which must not start the same false frame again.
static void DemuxOne(GnssDemux *d, uint8_t ch, int try_binary)
{
    MessageType *type = &d->type;
    uint8_t owned = type->Novatel; // the byte belongs to a binary frame
    // While hunting, the frame reader only acts on the last sync byte.
    if (try_binary && (owned || ch == BINARY_SYNC3)) {
        uint16_t before = d->binary.w_index;
        int rc = DecodeNovatelFormatMsg((char)ch, &d->binary, type, d->window);
        if (!owned && type->Novatel)
            memcpy(d->sync_window, d->window, sizeof(d->sync_window));
        if (owned) {
            int kept = d->binary.w_index != before;
            if (rc < 0) {
                BinaryReplay(d, ch, kept);
                return;
            }
            if (d->binary.header.available) {
                // A false sync in other data must not hide what follows it.
                if (CalcBinaryMsgCRC(&d->binary) != 0) {
                    BinaryReplay(d, ch, kept);
                    return;
                }
                DecodeKorvoBinaryMsg(&d->binary);
                TcpTransDataHandle(&d->binary, NULL);
                Tap(d, DEMUX_BINARY, &d->binary, NULL);
                FrameClear(&d->binary);
                FlagsClear(type);
            }
        }
    }
    if (!owned && !type->Novatel)
        CorrectionByte(d, ch);
    if (ch < 0x80 && !type->Novatel)
        TextByte(d, ch);
    d->window[0] = d->window[1];
    d->window[1] = d->window[2];
    d->window[2] = ch;
}

void GnssDemuxByte(GnssDemux *demux, uint8_t ch)
{
    DemuxOne(demux, ch, 1);
    while (demux->replay_at < BINARY_MSG_MAX) {
        uint8_t c = demux->replay[demux->replay_at++];
        int try_binary = !demux->replay_sync;
        demux->replay_sync = 0;
        DemuxOne(demux, c, try_binary);
    }
}

// Inside a binary frame, past its length field and before its last byte, a
// byte only goes into the frame buffer: those runs are copied whole.
static uint32_t BinaryRun(GnssDemux *d, const uint8_t *p, uint32_t n)
{
    BinaryMsg *f = &d->binary;
    if (!d->type.Novatel || f->header.available || f->w_index < 10 || f->header.t_len > BINARY_FRAME_MAX ||
        f->header.t_len <= f->w_index + 1u)
        return 0;
    uint32_t k = f->header.t_len - f->w_index - 1u;
    if (k > n)
        k = n;
    memcpy(f->msg + f->w_index, p, k);
    f->w_index = (uint16_t)(f->w_index + k);
    for (uint32_t j = k > 3 ? k - 3 : 0; j < k; j++) {
        d->window[0] = d->window[1];
        d->window[1] = d->window[2];
        d->window[2] = p[j];
    }
    return k;
}

void GnssDemuxBytes(GnssDemux *demux, const uint8_t *data, uint32_t n)
{
    uint32_t i = 0;
    while (i < n) {
        uint32_t k = BinaryRun(demux, data + i, n - i);
        if (k > 0) {
            i += k;
            continue;
        }
        GnssDemuxByte(demux, data[i++]);
    }
}

uint32_t GnssDemuxPoll(UartInfo *port, GnssDemux *demux)
{
    uint8_t chunk[DEMUX_CHUNK];
    pthread_mutex_lock(&port->buf_mutex);
    uint32_t n = UartRingRead(port, chunk, sizeof(chunk));
    pthread_mutex_unlock(&port->buf_mutex);
    GnssDemuxBytes(demux, chunk, n);
    return n;
}

void GNSS_MessageHandle(UartInfo *port)
{
    static GnssDemux demux; // 40 KiB: not on the thread's stack
    GnssDemuxInit(&demux);
    while (!WorkThreadsStopping()) {
        if (GnssDemuxPoll(port, &demux) == 0)
            UartRingWait(port, RING_WAIT_FOREVER);
    }
}

void *GnssCom2MessageHandleThread(void *arg)
{
    (void)arg;
    GNSS_MessageHandle(&GNSSCOM2Info);
    return NULL;
}
