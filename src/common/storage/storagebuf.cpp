// Write-behind buffers of the record streams: the board-data thread only
// copies bytes into the current half of a stream; the recorder thread (or a
// closing thread) swaps the halves and writes the full one to the partition.
#include "common/storage/storage.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "common/devdebug/devdebug.h"
#include "common/storage/recordname.h"
#include "platform/platform.h"
#include "tools/log/log.h"

// Holds the recorder state and moves stream bytes from memory to the partition in two stages.
// Converted RINEX text collects in a stream's TmpBuf and then moves into its current half;
// RecStreamAppend is the way into a half. The write-out swaps the halves and writes the full one,
// either when the size or age check finds a stream due or when called directly. Locks nest as
// mut_File first, then mut_Buf or mut_SDUSB, and new code has to keep that order. A failed write
// or close sets WriteError instead of being retried.
RecordConfig RecUsr;

// Every write of a buffer to the partition, and the erase, hold it.
pthread_mutex_t mut_SDUSB = PTHREAD_MUTEX_INITIALIZER;

// Atomic because a hook may be set while another thread is writing.
static std::atomic<RecordWriteHook> s_write_hook{nullptr};

void RecordSetWriteHook(RecordWriteHook hook)
{
    s_write_hook = hook;
}

// The index is not checked, so i must lie in 0 to 5. The order is gps, glo, bd2, gal, obs, met.
static RecStreamInfo *RinexStream(RecordConfig *rec, int i)
{
    RecStreamInfo *streams[] = {&rec->gps, &rec->glo, &rec->bd2, &rec->gal, &rec->obs, &rec->met};
    return streams[i];
}
// Must match the number of entries in the RinexStream table, since the loops below index it up to
// this bound.
#define RINEX_STREAMS 6

// Sets fp to NULL without closing it and initialises the mutexes anew, so the stream must already
// be closed and no thread may be using it. The bytes in the halves stay as they are, because
// w_index 0 makes them unreachable.
static void RecStreamInit(RecStreamInfo *s)
{
    s->fp = NULL;
    memset(s->f_name, 0, sizeof(s->f_name));
    for (BinaryBuf &h : s->Half) {
        h.w_index = 0;
        h.IsRenew = 0;
    }
    s->cur = 0;
    s->first_ms = 0;
    s->dropped = 0;
    s->TmpBuf.WriteIndex = 0;
    s->TmpBuf.IsRenew = 0;
    pthread_mutex_init(&s->mut_Buf, NULL);
    pthread_mutex_init(&s->mut_File, NULL);
}

// Leaves ObsFile and Orbit alone; Storage_InitRinexStorageBuf sets those up. RecUsrNum survives
// the reset.
void Storage_InitRecordConfigPara(RecordConfig *rec)
{
    uint8_t keep = rec->RecUsrNum;
    memset(rec->StaticRecStatus.SN, 0, sizeof(rec->StaticRecStatus.SN));
    rec->StaticRecStatus.FormatDevice = 0;
    rec->StaticRecStatus.CurRecState = 0;
    rec->StaticRecStatus.CreatFile_OK = 0;
    RecStreamInit(&rec->tlb);
    for (int i = 0; i < RINEX_STREAMS; i++)
        RecStreamInit(RinexStream(rec, i));
    RinexFilePara *h = &rec->RinexFileHead;
    h->bGpsfirst = h->bGlofirst = h->bBdfirst = h->bGalfirst = h->bObsfirst = h->bMetfirst = 0;
    h->iVersion = 0;
    h->dInterval = h->dx = h->dy = h->dz = 0;
    memset(h->ptName, 0, sizeof(h->ptName));
    memset(h->antType, 0, sizeof(h->antType));
    memset(h->version, 0, sizeof(h->version));
    memset(&h->HeaderInfo, 0, sizeof(h->HeaderInfo));
    pthread_mutex_init(&h->mut_RinexFilePara, NULL);
    memset(rec->PreFolderName, 0, sizeof(rec->PreFolderName));
    memset(rec->FolderName, 0, sizeof(rec->FolderName));
    memset(rec->OriFileDir, 0, sizeof(rec->OriFileDir));
    rec->StartHour = rec->StartMinute = 0;
    rec->PreFileType = 0;
    rec->oFileExistFlag = 0;
    rec->RecUsrNum = keep;
    // Clearing this also lets NoteWriteError log the next failure again.
    rec->WriteError = 0;
    pthread_mutex_init(&rec->mut_AllBuf, NULL);
}

// Discards held RINEX bytes without writing them and leaves fp, f_name, dropped and the raw stream
// as they are. It takes no lock, so it must not run beside an append or a write-out.
void Storage_InitRinexStorageBuf(RecordConfig *rec)
{
    for (int i = 0; i < RINEX_STREAMS; i++) {
        RecStreamInfo *s = RinexStream(rec, i);
        s->TmpBuf.WriteIndex = 0;
        s->TmpBuf.IsRenew = 0;
        for (BinaryBuf &h : s->Half) {
            h.w_index = 0;
            h.IsRenew = 0;
        }
        s->first_ms = 0;
    }
    CObsFile_Init(&rec->ObsFile);
    COrbit_Init(&rec->Orbit);
}

// Once per buffer initialisation: the converter clears only what an epoch
// filled, so the store starts all zero.
void CObsFile_Init(CObsFile *obs)
{
    memset(obs, 0, sizeof(*obs));
}

void COrbit_Init(COrbit *orbit)
{
    orbit->flag = 0;
    orbit->nSat = 0;
    orbit->m_iFirstWeek = 0;
    orbit->m_iWeek = 0;
    orbit->m_gps_leap_seconds = 16;
}

// ---- appends (board-data thread) ----

int RecStreamAppend(RecStreamInfo *s, const uint8_t *data, uint32_t len)
{
    pthread_mutex_lock(&s->mut_Buf);
    BinaryBuf *h = &s->Half[s->cur];
    int rc = 0;
    // Comparing with the remaining room avoids overflow in the sum. With w_index 524000 the room
    // is 288, so a 300-byte frame is refused whole and counted, while a later 200-byte one still
    // fits.
    if (len > RECORD_BUF_LEN - h->w_index) {
        s->dropped++; // never a cut frame or record in a file
        rc = -1;
    } else if (len > 0) {
        // Only the first byte into an empty half starts the age clock; later appends must not push
        // the flush back.
        if (h->w_index == 0)
            s->first_ms = PlatMonoMs();
        memcpy(h->Buffer + h->w_index, data, len);
        h->w_index += len;
        h->IsRenew = 1;
    }
    pthread_mutex_unlock(&s->mut_Buf);
    return rc;
}

static void TmpBufAppend(RinexTmpBuf *buf, const char *text, uint32_t len)
{
    if (buf == NULL || text == NULL)
        return;
    if (len > RECORD_TMPBUF_LEN - buf->WriteIndex)
        return; // a cut record would corrupt the file; the move counts it
    memcpy(buf->Buffer + buf->WriteIndex, text, len);
    buf->WriteIndex += len;
    buf->IsRenew = 1;
}

void StorageEphemeris2FileBuffer(RinexTmpBuf *buf, char *text, uint32_t len)
{
    TmpBufAppend(buf, text, len);
}

void StorageObsEpoch2FileBuffer(RinexTmpBuf *buf, char *text, uint32_t len)
{
    TmpBufAppend(buf, text, len);
    if (buf != NULL && DebugSwitchStateGet(D_STORAGE) == DebugOn)
        DebugInfo("\033[31m[%s:%d]\033[0m \033[31m\"pFileBuf->IsRenew = %d, pFileBuf->WriteIndex = %d\\r\\n\"\033[0m\r\n",
                  __func__, __LINE__, buf->IsRenew, (int)buf->WriteIndex);
}

// Moves the collected text as one append, so it lands whole or not at all. The temporary buffer is
// emptied in both cases, ready for the next log.
void Storage_WriteRinexTmpBuf2FileBuf(RinexRecInfo *stream)
{
    if (stream == NULL || stream->TmpBuf.IsRenew == 0)
        return;
    RecStreamAppend(stream, stream->TmpBuf.Buffer, stream->TmpBuf.WriteIndex);
    if (DebugSwitchStateGet(D_STORAGE) == DebugOn)
        DebugInfo("\033[31m[%s:%d]\033[0m \033[31m\"pFileBuf->IsRenew = %d, pFileBuf->WriteIndex = %d\\r\\n\"\033[0m\r\n",
                  __func__, __LINE__, stream->Half[stream->cur].IsRenew, (int)stream->Half[stream->cur].w_index);
    stream->TmpBuf.WriteIndex = 0;
    stream->TmpBuf.IsRenew = 0;
}

// ---- write-out (recorder thread, closing threads) ----

static int WriteAll(const uint8_t *data, size_t len, FILE *fp)
{
    // Loaded once, so the null test and the call see the same pointer even if the hook changes in
    // between.
    RecordWriteHook hook = s_write_hook.load();
    size_t done = hook != NULL ? hook(data, len, fp) : fwrite(data, 1, len, fp);
    if (done != len)
        return -1;
    // fflush hands the stdio buffer to the kernel and fsync pushes it to the device; without both,
    // a power loss could take bytes already reported as written.
    if (fflush(fp) != 0 || fsync(fileno(fp)) != 0)
        return -1;
    PlatStampFile(fileno(fp));
    return 0;
}

// Takes the held half away from the appenders and writes it to the open
// file; with no file open the bytes are dropped. -1 when a write failed.
static int RecStreamWriteOut(RecStreamInfo *s)
{
    // Held until the half is emptied, so a second writer cannot swap appends back onto the half
    // being written.
    pthread_mutex_lock(&s->mut_File);
    pthread_mutex_lock(&s->mut_Buf);
    BinaryBuf *h = &s->Half[s->cur];
    // Toggles between 0 and 1. The other half is empty here, because the write-out that last used
    // it cleared it before releasing mut_File.
    if (h->w_index > 0)
        s->cur ^= 1;
    s->first_ms = 0;
    pthread_mutex_unlock(&s->mut_Buf);
    int rc = 0;
    if (h->w_index > 0 && h->IsRenew && s->fp != NULL) {
        // Taken after mut_Buf is released, so a slow device delays other writers but not appends,
        // which go on filling the other half.
        pthread_mutex_lock(&mut_SDUSB);
        if (DebugSwitchStateGet(D_STORAGE) == DebugOn)
            DebugInfo("Data Record Write %u bytes To File!\r\n", (unsigned)h->w_index);
        rc = WriteAll(h->Buffer, h->w_index, s->fp);
        pthread_mutex_unlock(&mut_SDUSB);
    }
    h->w_index = 0;
    h->IsRenew = 0;
    pthread_mutex_unlock(&s->mut_File);
    return rc;
}

// exchange returns the old value, so only the first failure is logged, however many streams fail
// after it. A later success does not clear the flag.
static void NoteWriteError(RecordConfig *rec, RecStreamInfo *s, int rc)
{
    if (rc != 0 && rec->WriteError.exchange(1) == 0)
        LogWrite(LOG_ERROR, "record write to %s failed, recording stops\r\n", s->f_name);
}

// Returns 0 even when the write failed; the failure shows only in RecUsr.WriteError. -1 means a
// NULL stream.
int Storage_WriteRecData2StorageDevice(RinexRecInfo *stream)
{
    if (stream == NULL)
        return -1;
    NoteWriteError(&RecUsr, stream, RecStreamWriteOut(stream));
    return 0;
}

void Storage_WriteFile2StorageDevice(RecordConfig *rec)
{
    RecordFileConfig cfg;
    // The configured file type picks which streams are written. If the read fails or the type is
    // another one, nothing is written, yet the space check below still runs.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) == 0) {
        if (cfg.FileType == FILE_TLB) {
            NoteWriteError(rec, &rec->tlb, RecStreamWriteOut(&rec->tlb));
        } else if (cfg.FileType == FILE_RINEX || cfg.FileType == FILE_RINEX2) {
            for (int i = 0; i < RINEX_STREAMS; i++) {
                RecStreamInfo *s = RinexStream(rec, i);
                NoteWriteError(rec, s, RecStreamWriteOut(s));
            }
        }
    }
    MMCSpaceToMonitor();
}

// Due: past the size threshold, or holding bytes older than the age limit
// (a power loss then costs at most that much).
static int RecStreamDue(RecStreamInfo *s, uint64_t now)
{
    // Both values are copied under one lock so that they belong together. The size limit leaves
    // 524288 - 473088 = 51200 bytes, room for one full temporary buffer. By age, a single byte
    // stored at 1000 ms is due at 11000 ms.
    pthread_mutex_lock(&s->mut_Buf);
    uint32_t held = s->Half[s->cur].w_index;
    uint64_t first = s->first_ms;
    pthread_mutex_unlock(&s->mut_Buf);
    return held >= RECORD_FLUSH_LEN || (held > 0 && now - first >= RECORD_FLUSH_AGE_MS);
}

static void Storage_RinexData(RecordConfig *rec, RinexRecInfo *stream, uint8_t spcl_interval, uint64_t now)
{
    if (!RecStreamDue(stream, now))
        return;
    // One due stream writes out all streams of the configured type, so the files of a set advance
    // together and the streams checked next usually hold nothing.
    Storage_WriteFile2StorageDevice(rec);
    if (spcl_interval == 1)
        rec->oFileExistFlag = 1;
}

void Storage_WriteRinexDataToFile(RecordConfig *rec, uint8_t spcl_interval)
{
    uint64_t now = PlatMonoMs();
    for (int i = 0; i < RINEX_STREAMS; i++)
        Storage_RinexData(rec, RinexStream(rec, i), spcl_interval, now);
}

void Storage_WriteTLBBinexDataToFile(RecordConfig *rec, uint8_t spcl_interval)
{
    Storage_RinexData(rec, &rec->tlb, spcl_interval, PlatMonoMs());
}

// Does not write the halves, so a write-out has to come first or the bytes still held miss this
// file.
void Storage_RinexFilePointerCloseHandle(RinexRecInfo *stream)
{
    if (stream == NULL)
        return;
    pthread_mutex_lock(&stream->mut_File);
    if (stream->fp != NULL) {
        int bad = fflush(stream->fp) != 0 || fsync(fileno(stream->fp)) != 0;
        // fclose runs even after a failed flush, so the descriptor is released either way.
        bad |= fclose(stream->fp) != 0;
        // From here on a write-out finds no file and drops its bytes rather than using a closed
        // pointer.
        stream->fp = NULL;
        NoteWriteError(&RecUsr, stream, bad ? -1 : 0);
    }
    pthread_mutex_lock(&stream->mut_Buf);
    // Read and reset under mut_Buf because appenders increment it, so each file reports only its
    // own losses.
    uint32_t dropped = stream->dropped;
    stream->dropped = 0;
    pthread_mutex_unlock(&stream->mut_Buf);
    if (dropped > 0)
        LogWrite(LOG_ERROR, "%s: %u records did not fit the buffer and were dropped\r\n", stream->f_name,
                 (unsigned)dropped);
    pthread_mutex_unlock(&stream->mut_File);
}

void Storage_GetRinexFileHeadPara(RecordConfig *rec)
{
    AntennaConfig ant;
    RecordFileConfig cfg;
    // Zeroed first because the results of the reads below are not checked; a failed read then
    // leaves zeros and not stack contents.
    memset(&ant, 0, sizeof(ant));
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    RinexFilePara *h = &rec->RinexFileHead;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    memset(h->ptName, 0, sizeof(h->ptName));
    memset(h->antType, 0, sizeof(h->antType));
    memset(h->version, 0, sizeof(h->version));
    memset(&h->HeaderInfo, 0, sizeof(h->HeaderInfo));
    // Each new set needs its headers again, so every flag is raised here.
    h->bGpsfirst = h->bGlofirst = h->bBdfirst = h->bGalfirst = h->bObsfirst = h->bMetfirst = 1;
    h->dInterval = RecordRateSeconds(cfg.RecDSPara.EPH[0].Interval);
    // Only FILE_RINEX2 gives 0. Every other type gives 1, including the 0 left by a failed read.
    h->iVersion = cfg.FileType == FILE_RINEX2 ? 0 : 1;
    memcpy(h->ptName, ant.RinexName, sizeof(ant.RinexName));
    memcpy(h->antType, ant.CurAntType, strnlen(ant.CurAntType, sizeof(ant.CurAntType) - 1));
    pthread_mutex_unlock(&h->mut_RinexFilePara);
}
