#include "common/storage/recordmsg.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/connect/connect.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "platform/platform.h"
#include "tools/byteorder/byteorder.h"
#include "tools/crc/crc.h"
#include "tools/log/log.h"

// The window and paths of one file-list request. Each request keeps its
// own on its stack; the scan filters reach it through the calling thread's
// pointer, so requests of two command threads never share it.
typedef struct tag_RecordScan_s {
    time_t tt[2];                // window start and end, inclusive
    char dir_path[PATH_MAX];     // record folder, unit path ending in "/"
    char station_path[PATH_MAX]; // station directory being looked at, ending in "/"
} RecordScan;

static thread_local RecordScan *s_scan;

// One listed file, as stat reported it when the message was built.
typedef struct tag_RecordFileEntry_s {
    const char *name;
    uint32_t size;
    int64_t time_ms;
} RecordFileEntry;

// ---- record status and replies ------------------------------------------------------

int EncodeLogRecordInfo(char *outbuf)
{
    if (outbuf == NULL)
        return -1;
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    uint8_t run = 0;
    float all = 0, free_mib = 0;
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run);
    GetMonitorParaFromSharedMemory(ENTRY_ALL_SPACE, &all);
    GetMonitorParaFromSharedMemory(ENTRY_FREE_SPACE, &free_mib);

    float sample = (float)RecordRateSeconds(cfg.RecDSPara.EPH[0].Interval);
    if (sample == 0)
        sample = 0; // no negative zero on the wire
    uint8_t p[RECORD_STATUS_PAYLOAD_LEN];
    memset(p, 0, sizeof(p));
    p[0] = run;
    p[1] = cfg.FileType;
    LePutF32(p + 2, sample);
    LePutU32(p + 6, (uint32_t)RecordIntervalMinutes(cfg.RecInterval));
    p[10] = cfg.RecCircular;
    LePutF32(p + 11, all);
    LePutF32(p + 15, free_mib);
    p[19] = cfg.RecMode;
    printf("DataFormat %d SampleInterval %f ,FileInterval %f\r\n", cfg.FileType, sample, cfg.RecInterval);
    return EncodeSysNovatelMsg(STORAGE_LOG_RECORD_MSG_ID, 0, p, sizeof(p), 0, 0, outbuf);
}

int EncodeRecordStartInfo(uint16_t record_msg_id, uint8_t status, char *outbuf)
{
    if (outbuf == NULL)
        return -1;
    uint8_t p[RECORD_REPLY_PAYLOAD_LEN];
    memset(p, 0, sizeof(p));
    p[0] = status;
    return EncodeSysNovatelMsg(record_msg_id, 0, p, sizeof(p), 0, 0, outbuf);
}

// ---- file-list message ------------------------------------------------------------

// Offset of file_num in a 1312 message with names of r and s bytes.
static int FileNumAt(int r, int s)
{
    return MSG_HEADER_LEN + 3 + r + 2 + s;
}

int log_recordmsg_init(char **msg, int malloc_len, uint8_t total, uint8_t count, uint8_t record_len,
                       const char *recordname, uint8_t sta_num, uint8_t sta_name_len, const char *sta_name,
                       uint8_t file_num, int64_t sta_time)
{
    if (msg == NULL)
        return 0;
    *msg = NULL;
    int first = FileNumAt(record_len, sta_name_len) + 1 + 8;
    if (malloc_len < first || (record_len > 0 && recordname == NULL) || (sta_name_len > 0 && sta_name == NULL))
        return 0;
    uint8_t *m = (uint8_t *)calloc(1, (size_t)malloc_len);
    if (m == NULL)
        return 0;
    MsgHeader h;
    memset(&h, 0, sizeof(h));
    h.sync1 = MSG_SYNC_A1;
    h.sync2 = MSG_SYNC_A2;
    h.sync3 = MSG_SYNC3;
    h.hearder_len = MSG_HEADER_LEN;
    h.msg_id = STORAGE_RECORD_FILE_MSG_ID;
    MsgHeaderWrite(m, &h);
    uint8_t *p = m + MSG_HEADER_LEN;
    *p++ = total;
    *p++ = count;
    *p++ = record_len;
    memcpy(p, recordname, record_len);
    p += record_len;
    *p++ = sta_num;
    *p++ = sta_name_len;
    memcpy(p, sta_name, sta_name_len);
    p += sta_name_len;
    *p++ = file_num;
    LePutU64(p, (uint64_t)sta_time);
    *msg = (char *)m;
    return first;
}

int add_recordfile_info(char *msg, int malloc_len, int len_offset, uint8_t filename_len, const char *filename,
                        uint32_t size, int64_t file_time)
{
    if (msg == NULL || filename == NULL || len_offset < MSG_HEADER_LEN ||
        malloc_len <= len_offset + 12 + filename_len)
        return 0;
    uint8_t *p = (uint8_t *)msg + len_offset;
    *p++ = filename_len;
    memcpy(p, filename, filename_len);
    p += filename_len;
    LePutU32(p, size);
    LePutU64(p + 4, (uint64_t)file_time);
    return len_offset + 13 + filename_len;
}

int snd_record_file_msg(char *msg, int malloc_len, int len_offset)
{
    if (msg == NULL || len_offset < MSG_HEADER_LEN || len_offset + MSG_CRC_LEN > malloc_len)
        return 0;
    uint8_t *m = (uint8_t *)msg;
    LePutU16(m + 8, (uint16_t)(len_offset - MSG_HEADER_LEN));
    LePutU32(m + len_offset, CalCRC(m, len_offset));
    int n = len_offset + MSG_CRC_LEN;
    SendMsgToConnected(m, n);
    free(msg);
    return n;
}

// The record folder's name for a reply: the settings' name when it is a
// plain one, else none.
static int RecordFolderName(char *out, size_t len)
{
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    out[0] = '\0';
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0 ||
        !RecordPlainField(cfg.RecFolderName, sizeof(cfg.RecFolderName)) || strlen(cfg.RecFolderName) >= len)
        return -1;
    strcpy(out, cfg.RecFolderName);
    return 0;
}

int send_record_nofile_msg(void)
{
    char folder[RECORD_NAME_MAX + 1];
    RecordFolderName(folder, sizeof(folder));
    uint8_t r = (uint8_t)strlen(folder);
    uint8_t p[4 + RECORD_NAME_MAX];
    memset(p, 0, sizeof(p));
    p[2] = r;
    memcpy(p + 3, folder, r);
    uint8_t frame[sizeof(p) + MSG_FRAME_EXTRA];
    int n = EncodeSysNovatelMsg(STORAGE_RECORD_FILE_MSG_ID, 0, p, (uint16_t)(r + 4), 0, 0, frame);
    SendMsgToConnected(frame, n);
    return n;
}

// "dir" + "name" + tail into out; -1 when it does not fit (never cut).
static int JoinPath(char *out, size_t len, const char *dir, const char *name, const char *tail)
{
    int n = snprintf(out, len, "%s%s%s", dir, name, tail);
    return n < 0 || (size_t)n >= len ? -1 : 0;
}

// Status of an entry itself (a link is not followed).
static int EntryStat(const char *dir, const char *name, struct stat *st)
{
    char path[PATH_MAX];
    if (JoinPath(path, sizeof(path), dir, name, "") != 0)
        return -1;
    return PlatLstat(path, st);
}

static void FreeList(struct dirent **list, int n)
{
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
}

int record_file_selector(const struct dirent *entry)
{
    RecordScan *scan = s_scan;
    struct stat st;
    if (scan == NULL || EntryStat(scan->station_path, entry->d_name, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_mtime >= scan->tt[0] && st.st_mtime <= scan->tt[1];
}

// Whether the station directory holds a file of the window. Read entry by
// entry: this runs inside the folder's scan, and scandir does not nest
// under every libc wrapper.
static int StationHasFiles(const char *station_path)
{
    DIR *d = PlatOpendir(station_path);
    if (d == NULL)
        return 0;
    int found = 0;
    struct dirent *e;
    while (!found && (e = readdir(d)) != NULL)
        found = record_file_selector(e);
    closedir(d);
    return found;
}

// A station directory is listed when it holds a file modified in the
// window, whatever its own time: writing into a file does not touch the
// directory's time.
int record_dir_selector(const struct dirent *entry)
{
    RecordScan *scan = s_scan;
    struct stat st;
    if (scan == NULL || entry->d_name[0] == '.' || EntryStat(scan->dir_path, entry->d_name, &st) != 0 ||
        !S_ISDIR(st.st_mode) ||
        JoinPath(scan->station_path, sizeof(scan->station_path), scan->dir_path, entry->d_name, "/") != 0)
        return 0;
    return StationHasFiles(scan->station_path);
}

// The files of the station directory in the window, in name order, with
// their status; the number kept (files gone since the scan are left out).
static int StationFiles(RecordScan *scan, struct dirent ***list, int *nlist, RecordFileEntry **out)
{
    *out = NULL;
    *nlist = PlatScandir(scan->station_path, list, record_file_selector, alphasort);
    if (*nlist <= 0)
        return 0;
    RecordFileEntry *e = (RecordFileEntry *)calloc((size_t)*nlist, sizeof(*e));
    if (e == NULL)
        return 0;
    int m = 0;
    for (int j = 0; j < *nlist; j++) {
        struct stat st;
        const char *name = (*list)[j]->d_name;
        if (EntryStat(scan->station_path, name, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        e[m].name = name;
        e[m].size = (uint32_t)st.st_size;
        e[m].time_ms = (int64_t)st.st_mtime * 1000;
        m++;
    }
    *out = e;
    return m;
}

static uint8_t NameLen(const char *name)
{
    return (uint8_t)strnlen(name, RECORD_NAME_MAX);
}

// Sends the files of one station directory, 255 to a message; the number
// of messages sent.
static int SendStation(RecordScan *scan, const char *folder, uint8_t total, uint8_t count, const char *station)
{
    struct stat st;
    if (JoinPath(scan->station_path, sizeof(scan->station_path), scan->dir_path, station, "/") != 0 ||
        EntryStat(scan->dir_path, station, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    struct dirent **list = NULL;
    int nlist = 0;
    RecordFileEntry *e = NULL;
    int m = StationFiles(scan, &list, &nlist, &e);
    uint8_t r = NameLen(folder), s = NameLen(station);
    int sent = 0;
    for (int j = 0; j < m;) {
        int chunk = m - j < RECORD_LIST_ENTRIES_MAX ? m - j : RECORD_LIST_ENTRIES_MAX;
        int size = RECORD_LIST_FIXED_MAX + chunk * RECORD_LIST_ENTRY_MAX + MSG_CRC_LEN;
        char *msg = NULL;
        int off = log_recordmsg_init(&msg, size, total, count, r, folder, 1, s, station, (uint8_t)chunk,
                                     (int64_t)st.st_mtime * 1000);
        if (off == 0) {
            LogWrite(LOG_ERROR, "record file list: no memory for %d entries\r\n", chunk);
            break;
        }
        int k = 0;
        for (; k < chunk; k++) {
            int next = add_recordfile_info(msg, size, off, NameLen(e[j + k].name), e[j + k].name, e[j + k].size,
                                           e[j + k].time_ms);
            if (next == 0)
                break;
            off = next;
        }
        if (k < chunk) {
            // Cannot happen with the size above; the rest goes in the next message.
            LogWrite(LOG_ERROR, "record file list: entry %d of %s did not fit\r\n", j + k, station);
            msg[FileNumAt(r, s)] = (char)k;
        }
        if (k == 0 || snd_record_file_msg(msg, size, off) == 0) {
            free(msg);
            break;
        }
        sent++;
        j += k;
    }
    free(e);
    if (nlist > 0)
        FreeList(list, nlist);
    return sent;
}

int log_recordfile(time_t tt0, time_t tt1)
{
    char folder[RECORD_NAME_MAX + 1];
    RecordScan *scan = (RecordScan *)calloc(1, sizeof(RecordScan));
    struct stat st;
    if (scan == NULL || RecordFolderName(folder, sizeof(folder)) != 0 ||
        JoinPath(scan->dir_path, sizeof(scan->dir_path), RECORD_ROOT "/", folder, "/") != 0 ||
        EntryStat(RECORD_ROOT "/", folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        free(scan);
        send_record_nofile_msg();
        return 0;
    }
    scan->tt[0] = tt0 < tt1 ? tt0 : tt1;
    scan->tt[1] = tt0 < tt1 ? tt1 : tt0;
    s_scan = scan;
    struct dirent **dirs = NULL;
    int n = PlatScandir(scan->dir_path, &dirs, record_dir_selector, alphasort);
    int sent = 0;
    for (int i = 0; i < n; i++)
        sent += SendStation(scan, folder, (uint8_t)n, (uint8_t)(i + 1), dirs[i]->d_name);
    s_scan = NULL;
    if (n > 0)
        FreeList(dirs, n);
    free(scan);
    if (sent == 0)
        send_record_nofile_msg();
    return 0;
}
