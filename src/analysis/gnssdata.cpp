#include "analysis/gnssdata.h"

#include <string.h>
#include <time.h>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/nmealog.h"
#include "analysis/oemanalysis/rtcmframe.h"
#include "common/init/pending_gnssdata.h"
#include "common/thread/thread.h"
#include "module/radio/extradio.h"
#include "platform/platform.h"

// The stamp's seconds come from localtime_r once per second of each thread
// (the data port's and the relay's readers stamp every frame and line).
uint32_t GetTimestamp(void)
{
    static thread_local time_t s_sec = (time_t)-1;
    static thread_local uint32_t s_sec_ms;
    struct timespec ts;
    PlatWallClock(&ts);
    if (ts.tv_sec != s_sec) {
        time_t t = ts.tv_sec;
        struct tm tm;
        localtime_r(&t, &tm);
        s_sec_ms = (uint32_t)tm.tm_sec * 1000u;
        s_sec = ts.tv_sec;
    }
    return s_sec_ms + (uint32_t)(ts.tv_nsec / 1000000);
}

// ---- publishing ------------------------------------------------------------------

static thread_local GnssInfoPass *t_pass;

static int IsTextItem(int item)
{
    return (uint8_t)item <= ENTRY_BESTPOSA;
}

// The item's place in the pass, NULL for an id outside the table.
static uint8_t *StagedField(GnssInfoPass *pass, int item)
{
    uint8_t id = (uint8_t)item;
    if (id >= GNSS_ENTRY_COUNT || pass->width[id] == 0)
        return NULL;
    return pass->staged + pass->offset[id];
}

void GnssInfoPassBegin(GnssInfoPass *pass)
{
    uint32_t at = 0;
    for (int i = 0; i < GNSS_ENTRY_COUNT; i++) {
        pass->offset[i] = at;
        pass->width[i] = (uint32_t)GNSSItemWidth(i);
        at += pass->width[i];
    }
    pass->dirty = 0;
    pass->unbuilt = 0;
    t_pass = pass;
}

// A text as the segment keeps it: cut to the field less one byte, the rest zero.
static void StageText(uint8_t *field, uint32_t width, const char *text)
{
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
    memset(field + n, 0, width - n);
}

static void BuildStaged(GnssInfoPass *pass, int item)
{
    GnssTextSource *src = &pass->source[item];
    pass->text[0] = '\0';
    src->build(src->arg, pass->text);
    pass->text[GNSS_TEXT_BUILD_MAX - 1] = '\0';
    StageText(StagedField(pass, item), pass->width[item], pass->text);
    pass->unbuilt &= (uint16_t)~(1u << item);
}

int GnssInfoPassEnd(void)
{
    GnssInfoPass *pass = t_pass;
    if (pass == NULL)
        return 0;
    t_pass = NULL;
    int items[GNSS_ENTRY_COUNT];
    const void *bufs[GNSS_ENTRY_COUNT];
    int n = 0;
    for (int i = 0; i < GNSS_ENTRY_COUNT; i++) {
        if (!(pass->dirty & (1u << i)))
            continue;
        if (pass->unbuilt & (1u << i))
            BuildStaged(pass, i);
        items[n] = i;
        bufs[n] = StagedField(pass, i);
        n++;
    }
    pass->dirty = 0;
    return n > 0 ? SetGNSSInfoItemsToSharedMemory(items, bufs, n) : 0;
}

int GnssInfoSet(int item, const void *buf)
{
    GnssInfoPass *pass = t_pass;
    if (pass == NULL)
        return SetGNSSInfoToSharedMemory(item, buf);
    if (buf == NULL)
        return -1;
    uint8_t *field = StagedField(pass, item);
    if (field == NULL)
        return 0;
    if (IsTextItem(item))
        StageText(field, pass->width[item], (const char *)buf);
    else
        memcpy(field, buf, pass->width[item]);
    pass->dirty |= (uint16_t)(1u << item);
    pass->unbuilt &= (uint16_t)~(1u << item);
    return 0;
}

int GnssInfoSetText(int item, GnssTextBuild build, const void *arg, size_t len)
{
    if (build == NULL || (arg == NULL && len > 0) || len > GNSS_TEXT_ARG_MAX || !IsTextItem(item))
        return -1;
    GnssInfoPass *pass = t_pass;
    if (pass == NULL) {
        char text[GNSS_TEXT_BUILD_MAX];
        text[0] = '\0';
        build(arg, text);
        text[GNSS_TEXT_BUILD_MAX - 1] = '\0';
        return SetGNSSInfoToSharedMemory(item, text);
    }
    GnssTextSource *src = &pass->source[item];
    src->build = build;
    if (len > 0)
        memcpy(src->arg, arg, len);
    pass->dirty |= (uint16_t)(1u << item);
    pass->unbuilt |= (uint16_t)(1u << item);
    return 0;
}

int GnssInfoGet(int item, void *buf)
{
    GnssInfoPass *pass = t_pass;
    if (pass == NULL || buf == NULL || (uint8_t)item >= GNSS_ENTRY_COUNT || !(pass->dirty & (1u << item)))
        return GetGNSSInfoFromSharedMemory(item, buf);
    if (pass->unbuilt & (1u << item))
        BuildStaged(pass, item);
    memcpy(buf, StagedField(pass, item), pass->width[item]);
    return 0;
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
    BinaryReplayInit(&demux->replay);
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
static void DropBinary(GnssDemux *d, uint8_t ch, int kept)
{
    BinaryReplayPush(&d->replay, &d->binary, ch, kept);
    memcpy(d->window, d->sync_window, sizeof(d->window));
    FrameClear(&d->binary);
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
                DropBinary(d, ch, kept);
                return;
            }
            if (d->binary.header.available) {
                // A false sync in other data must not hide what follows it.
                if (CalcBinaryMsgCRC(&d->binary) != 0) {
                    DropBinary(d, ch, kept);
                    return;
                }
                DecodeIntactBinaryMsg(&d->binary);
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
    SyncWindowShift(d->window, ch);
}

void GnssDemuxByte(GnssDemux *demux, uint8_t ch)
{
    DemuxOne(demux, ch, 1);
    if (demux->replay.at >= BINARY_MSG_MAX)
        return; // nothing to offer again: the usual case
    uint8_t c;
    int try_binary;
    while (BinaryReplayNext(&demux->replay, &c, &try_binary))
        DemuxOne(demux, c, try_binary);
}

// ---- runs of bytes that only go into one buffer ------------------------------------

// Bytes that may start a line ('$', '#', 'F', '<' three bytes before it) or
// a binary frame (0xAA two bytes before its 0x12).
static int MayStart(uint8_t c)
{
    return c == '$' || c == '#' || c == 'F' || c == '<' || c == BINARY_SYNC1;
}

// Inside an RTCM 3 payload, while no line is collected, a byte only goes
// into the frame unless it, or one of the three before it, may start
// something: those are left to DemuxOne.
static uint32_t Rtcm3Run(GnssDemux *d, const uint8_t *p, uint32_t n)
{
    const MessageType *t = &d->type;
    if (t->Novatel || t->ASCII || t->RTCM3 != 3 || MayStart(d->window[0]) || MayStart(d->window[1]) ||
        MayStart(d->window[2]))
        return 0;
    if (n > RTCM3_FRAME_MAX)
        n = RTCM3_FRAME_MAX; // a frame never holds more
    uint32_t k = 0;
    while (k < n && !MayStart(p[k]))
        k++;
    if (k < n)
        k++; // the byte itself starts nothing: it needs three bytes before it
    return RTCM3PayloadRun(&d->rtcm3, &d->type, p, k);
}

// Inside the data words of an RTCM 2 frame, while no line is collected,
// bytes of the six-of-eight form only go into the frame; of them only 'F'
// may start a line three bytes on.
static uint32_t Rtcm2Run(GnssDemux *d, const uint8_t *p, uint32_t n)
{
    const MessageType *t = &d->type;
    if (t->Novatel || t->ASCII || t->RTCM2 != 3 || MayStart(d->window[0]) || MayStart(d->window[1]) ||
        MayStart(d->window[2]))
        return 0;
    if (n > RTCM3_FRAME_MAX)
        n = RTCM3_FRAME_MAX; // more than an RTCM 2 frame holds
    uint32_t k = 0;
    while (k < n && (p[k] & 0xC0) == 0x40 && !MayStart(p[k]))
        k++;
    if (k < n && MayStart(p[k]))
        k++;
    return RTCM2DataRun(&d->rtcm2, &d->type, p, k);
}

// Bytes that reach a decoder other than the line collector, or end a line.
static int LineStop(uint8_t c)
{
    return c >= 0x80 || c == BINARY_SYNC3 || c == RTCM2_PREAMBLE || c == RTCM2_PREAMBLE_FLIPPED || c == '\n';
}

// While a line is collected and no frame is, text bytes only go into the
// line: RTCM 2 starts only with 0x66 or 0x59, the others with bytes above
// 0x7F or 0x12, and only a line feed can end the line.
static uint32_t LineRun(GnssDemux *d, const uint8_t *p, uint32_t n)
{
    const MessageType *t = &d->type;
    NMEAMsg *line = &d->line;
    if (!t->ASCII || t->Novatel || t->RTCM2 || t->RTCM3 || t->CMR || line->available ||
        line->w_index >= NMEA_MSG_MAX - 1)
        return 0;
    uint32_t room = NMEA_MSG_MAX - 1u - line->w_index;
    if (n > room)
        n = room;
    uint32_t k = 0;
    while (k < n && !LineStop(p[k]))
        k++;
    memcpy(line->msg + line->w_index, p, k);
    line->w_index = (uint16_t)(line->w_index + k);
    return k;
}

// The run the decoders' state allows at p, 0 bytes when none.
static uint32_t Run(GnssDemux *d, const uint8_t *p, uint32_t n)
{
    const MessageType *t = &d->type;
    if (t->Novatel)
        return BinaryFrameRun(&d->binary, t, p, n);
    if (t->ASCII)
        return LineRun(d, p, n);
    if (t->RTCM3 == 3)
        return Rtcm3Run(d, p, n);
    if (t->RTCM2 == 3)
        return Rtcm2Run(d, p, n);
    return 0;
}

void GnssDemuxBytes(GnssDemux *demux, const uint8_t *data, uint32_t n)
{
    GnssInfoPassBegin(&demux->pass);
    uint32_t i = 0;
    while (i < n) {
        uint32_t k = Run(demux, data + i, n - i);
        if (k > 0) {
            SyncWindowShiftRun(demux->window, data + i, k);
            i += k;
            continue;
        }
        GnssDemuxByte(demux, data[i++]);
    }
    GnssInfoPassEnd();
}

uint32_t GnssDemuxPoll(UartInfo *port, GnssDemux *demux)
{
    pthread_mutex_lock(&port->buf_mutex);
    // A board flash reads the ring itself meanwhile.
    uint32_t n = port->held ? 0 : UartRingRead(port, demux->chunk, sizeof(demux->chunk));
    pthread_mutex_unlock(&port->buf_mutex);
    if (n > 0)
        GnssDemuxBytes(demux, demux->chunk, n);
    return n;
}

void GNSS_MessageHandle(UartInfo *port)
{
    static GnssDemux demux; // about 100 KiB: not on the thread's stack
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
