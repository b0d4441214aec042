/*
 * Handlers for the static-recording commands, which share state in two places: a private set of
 * pending settings and the record entries in shared memory. Settings from a controller line are
 * parsed and parked as pending; a later start merges them into the shared configuration, raises
 * the run flag and then tells the recorder and the GNSS board. Stop reverses the flag and the
 * enable switch but leaves the pending settings, so another start can reuse them. The remaining
 * handlers report status, hand over a date window for listing, or delete one entry through
 * directory descriptors. None of them looks at the source or alters the line it was given.
 */
#include "analysis/orderanalysis/recordorder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/storage/recordmsg.h"
#include "common/storage/recordname.h"
#include "common/storage/storage.h"
#include "gnss/gnss_command.h"
#include "module/emmc/emmc.h"
#include "platform/platform.h"
#include "tools/log/log.h"

// Ten fields is the largest count a handler here asks for.
#define RECORD_FIELDS_MAX 16

// The pending settings, and one start or stop at a time: two controller
// channels may send them together.
static pthread_mutex_t s_record_mutex = PTHREAD_MUTEX_INITIALIZER;
// RecMaxSpace doubles as the "something is pending" mark: SetDataRecord stores a nonzero value
// there, and StartLocked refuses a zero.
static RecordFileConfig bt_set_record_temp;

// Takes the mutex itself, so it must not be called from StartLocked or other code already holding
// it: the mutex is not recursive.
void RecordOrderPending(RecordFileConfig *out)
{
    pthread_mutex_lock(&s_record_mutex);
    *out = bt_set_record_temp;
    pthread_mutex_unlock(&s_record_mutex);
}

void RecordOrderReset(void)
{
    pthread_mutex_lock(&s_record_mutex);
    memset(&bt_set_record_temp, 0, sizeof(bt_set_record_temp));
    pthread_mutex_unlock(&s_record_mutex);
}

// The fields of a copy, without CR LF: a bridged service line still goes on
// to the board whole after its handler.
static int Fields(const char *line, int len, const char *sep, char (&copy)[ORDER_BUF_LEN + 1],
                  char *(&f)[RECORD_FIELDS_MAX])
{
    int n = 0;
    // A line that cannot be split counts as zero fields, so the callers' minimum-count tests
    // refuse it too. The entries of f are uninitialised until then and must not be read before
    // that test.
    return SplitLineCopy(line, len, copy, sep, f, &n) == 0 ? n : 0;
}

static void SendText(const char *text)
{
    SendMsgToConnected(text, (int)strlen(text));
}

static void SendReply(uint16_t id, uint8_t status)
{
    // Zeroed first, so bytes the encoder leaves alone do not carry stack contents. The frame is
    // binary and goes out by the encoder's length, not by strlen.
    char frame[RECORD_REPLY_FRAME_LEN];
    memset(frame, 0, sizeof(frame));
    int n = EncodeRecordStartInfo(id, status, frame);
    SendMsgToConnected(frame, n);
}

// A whole field as a number; -1 for anything else.
static int FieldDouble(const char *s, double *out)
{
    char *end = NULL;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    double d = strtod(s, &end);
    // An empty field leaves end at s, and "12x" leaves it on the x; both are refused. Range is
    // left to the caller, and strtod also takes "inf" and "nan".
    if (end == s || *end != '\0' || errno == ERANGE)
        return -1;
    *out = d;
    return 0;
}

static int FieldLong(const char *s, long *out)
{
    char *end = NULL;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE)
        return -1;
    *out = v;
    return 0;
}

// Fields 2 station, 4 sample interval (s), 5 file interval (min), 6 file
// type, 7 circular flag, 9 record mode into t; -1 for any value that
// cannot be stored as given.
static int ParseRecordSettings(char *const *f, RecordFileConfig *t)
{
    memset(t, 0, sizeof(*t));
    double seconds;
    long minutes, type, circular, mode;
    // The order matters: each number is used only after its own parse succeeded. On failure t may
    // be partly filled, so the caller must drop it.
    if (!RecordPlainName(f[2]) || FieldDouble(f[4], &seconds) != 0 ||
        RecordRateFromSeconds(seconds, &t->RecDSPara.EPH[0].Interval) != 0 || FieldLong(f[5], &minutes) != 0 ||
        RecordIntervalFromMinutes(minutes, &t->RecInterval) != 0 || FieldLong(f[6], &type) != 0 || type < FILE_TLB ||
        type > FILE_RINEX2 || FieldLong(f[7], &circular) != 0 || (circular != 0 && circular != 1) ||
        FieldLong(f[9], &mode) != 0)
        return -1;
    strcpy(t->StationName, f[2]); // a plain name is far shorter than the field
    // BINEX is accepted as a type but stored as RINEX; the other types keep their number.
    t->FileType = (uint8_t)(type == FILE_BINEX ? (long)FILE_RINEX : type);
    t->RecCircular = (uint8_t)circular;
    // Unlike the circular flag, which must be 0 or 1, any nonzero mode means automatic recording.
    t->RecMode = (uint8_t)(mode != 0 ? AUTO_REC : MANUAL_REC);
    return 0;
}

int SetDataRecord(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[RECORD_FIELDS_MAX];
    RecordFileConfig t;
    // A refused line leaves earlier pending settings as they were.
    if (Fields(line, len, " ", copy, f) < 10 || ParseRecordSettings(f, &t) != 0) {
        SendText(RECORD_FAILED_TEXT);
        return -1;
    }
    float capacity = GetMMCCapacity(RECORD_ROOT);
    SetMonitorParaToSharedMemory(ENTRY_ALL_SPACE, &capacity);
    // A capacity of 7400.6 gives a limit of 7400, while 150, or 0 for no usable card, gives 4088.
    // The result is therefore never zero, which StartLocked relies on.
    t.RecMaxSpace = capacity > RECORD_SMALL_CAPACITY_MIB ? (uint32_t)capacity : RECORD_NOMINAL_CAPACITY_MIB;
    pthread_mutex_lock(&s_record_mutex);
    bt_set_record_temp = t;
    pthread_mutex_unlock(&s_record_mutex);
    SendText(RECORD_OK_TEXT);
    return 0;
}

// Overlays only the settings a controller can send. Everything else in cfg, such as the folder
// name and the free space, stays as read from shared memory.
static void ApplyPending(RecordFileConfig *cfg, const RecordFileConfig *t)
{
    cfg->RecDSPara.EPH[0].Interval = t->RecDSPara.EPH[0].Interval;
    cfg->RecInterval = t->RecInterval;
    cfg->FileType = t->FileType;
    cfg->RecCircular = t->RecCircular;
    cfg->RecMaxSpace = t->RecMaxSpace;
    cfg->RecMode = t->RecMode;
    // Clearing the whole field removes the tail of a longer old name and keeps the last byte NUL.
    memset(cfg->StationName, 0, sizeof(cfg->StationName));
    memcpy(cfg->StationName, t->StationName, strnlen(t->StationName, sizeof(cfg->StationName) - 1));
    cfg->RecDSPara.Switch.Enable = 1;
}

// The caller must hold s_record_mutex, which makes the check of the run flag and its later setting
// one step between two channels. Only success and lack of space are answered with a frame; the
// other refusals just return -1.
static int StartLocked(void)
{
    RecordFileConfig cfg;
    uint8_t run = 0;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0 ||
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run) != 0 || run != 0)
        return -1;
    // The circular flag comes from the pending settings, the free space from the shared
    // configuration. With 49.9 MiB free a plain recording is refused and a circular one goes on.
    // This test comes before the pending check, so low space is reported even when nothing is
    // pending.
    if (bt_set_record_temp.RecCircular == 0 && cfg.RecFreeSpace < RECORD_START_FREE_MIB) {
        SendReply(STORAGE_START_RECORD_MSG_ID, RECORD_START_NO_SPACE);
        return -1;
    }
    if (bt_set_record_temp.RecMaxSpace == 0)
        return -1; // nothing pending
    ApplyPending(&cfg, &bt_set_record_temp);
    run = 1;
    // The settings go in before the run flag, so whoever sees the flag raised finds the new
    // settings already stored.
    if (SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0 ||
        SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &run) != 0) {
        LogWrite(LOG_ERROR, "record settings not stored, recording not started\r\n");
        return -1;
    }
    // Called only once both entries are stored, so that what it wakes does not act on the old
    // state.
    RecordWake();
    SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 300, 1);
    ConfigFileCtrl(WRITE_CONFIG);
    SendReply(STORAGE_START_RECORD_MSG_ID, RECORD_START_OK);
    return 0;
}

int StartDataRecord(char *, int, Source_E)
{
    pthread_mutex_lock(&s_record_mutex);
    int rc = StartLocked();
    pthread_mutex_unlock(&s_record_mutex);
    return rc;
}

// Answers ok and returns 0 even when nothing was recording.
int StopDataRecord(char *, int, Source_E)
{
    pthread_mutex_lock(&s_record_mutex);
    RecordFileConfig cfg;
    // If the configuration cannot be read, only this block is skipped; the run flag is still
    // cleared below, so recording can be stopped.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) == 0) {
        cfg.RecMode = MANUAL_REC;
        cfg.RecDSPara.Switch.Enable = 0;
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    }
    uint8_t run = 0;
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &run);
    RecordWake();
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 200, 100, 1);
    SendLogRecordCommandToOEMBoard(UNLOG_CMD_TYPE);
    ConfigFileCtrl(WRITE_CONFIG);
    pthread_mutex_unlock(&s_record_mutex);
    SendText(RECORD_OK_TEXT);
    return 0;
}

int LogDataRecord(char *, int, Source_E)
{
    char frame[RECORD_STATUS_FRAME_LEN];
    memset(frame, 0, sizeof(frame));
    int n = EncodeLogRecordInfo(frame);
    SendMsgToConnected(frame, n);
    return 0;
}

// A date of three fields (year, month, day); -1 when they are not one.
static int FieldDate(char *const *f, struct tm *tm)
{
    long year, month, day;
    // The day is checked only against 31, not against the month: 31 April passes here and mktime
    // turns it into 1 May.
    if (FieldLong(f[0], &year) != 0 || FieldLong(f[1], &month) != 0 || FieldLong(f[2], &day) != 0 ||
        year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    memset(tm, 0, sizeof(*tm));
    tm->tm_year = (int)year - 1900;
    tm->tm_mon = (int)month - 1;
    tm->tm_mday = (int)day;
    return 0;
}

// The date at h:m:s local standard time (no daylight saving); -1 when it
// cannot be a time.
static int LocalStandardTime(struct tm day, int h, int m, int s, time_t *out)
{
    day.tm_hour = h;
    day.tm_min = m;
    day.tm_sec = s;
    // A fixed 0 keeps mktime from choosing summer time, so midnight means standard time all year.
    day.tm_isdst = 0;
    time_t t = mktime(&day);
    if (t == (time_t)-1)
        return -1;
    *out = t;
    return 0;
}

// From midnight of the earlier date to 23:59:59 of the later one, whichever
// the controller gives first.
int LogRecordFile(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[RECORD_FIELDS_MAX];
    struct tm d0, d1;
    time_t m0, m1, end;
    // Splitting at dots and dashes too turns each date into three fields: 2024-05-03 and
    // 2024-05-01 fill f[2] to f[4] and f[5] to f[7]. The window then runs from 1 May 00:00:00 to 3
    // May 23:59:59. Equal dates give that one whole day.
    if (Fields(line, len, " .-", copy, f) < 8 || FieldDate(f + 2, &d0) != 0 || FieldDate(f + 5, &d1) != 0 ||
        LocalStandardTime(d0, 0, 0, 0, &m0) != 0 || LocalStandardTime(d1, 0, 0, 0, &m1) != 0 ||
        LocalStandardTime(m0 > m1 ? d0 : d1, 23, 59, 59, &end) != 0)
        return -1;
    return log_recordfile(m0 < m1 ? m0 : m1, end);
}

// A folder of the record folder, opened without following a link; -1 when
// the name is not a plain one or no such folder is there.
static int OpenStation(const char *station)
{
    RecordFileConfig cfg;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0 ||
        !RecordPlainField(cfg.RecFolderName, sizeof(cfg.RecFolderName)) || !RecordPlainName(station))
        return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int root = PlatOpen(RECORD_ROOT, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    // Each openat takes a single plain name relative to the folder just opened, so neither a slash
    // nor a link can lead out of the record tree. Closing the parent afterwards does not affect
    // the child descriptor.
    int folder = openat(root, cfg.RecFolderName, flags);
    close(root);
    if (folder < 0)
        return -1;
    int fd = openat(folder, station, flags);
    close(folder);
    return fd;
}

// A regular file or folder must open for reading; a link is taken as it is.
static int EntryReadable(int dfd, const char *name, const struct stat *st)
{
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode))
        return 0;
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the stat.
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(st->st_mode) ? O_DIRECTORY : 0);
    int fd = openat(dfd, name, flags);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

static uint8_t DeleteRecordFile(const char *station, const char *name)
{
    int sfd = OpenStation(station);
    if (sfd < 0)
        return RECORD_DEL_NO_STATION;
    struct stat st;
    // Stays the answer for a bad name, a missing or unreadable entry and a failed removal alike;
    // only the log tells the last one apart.
    uint8_t status = RECORD_DEL_NO_FILE;
    // AT_SYMLINK_NOFOLLOW makes st describe a link itself, not its target, which EntryReadable
    // needs to recognise one.
    if (RecordPlainFileName(name) && fstatat(sfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        EntryReadable(sfd, name, &st) == 0) {
        if (RecordRemoveAt(sfd, name) == 0)
            status = RECORD_DEL_OK;
        else
            LogWrite(LOG_WARN, "record file %s/%s not deleted: %s\r\n", station, name, strerror(errno));
    }
    close(sfd);
    return status;
}

int SetDelFile(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[RECORD_FIELDS_MAX];
    // Too few fields get no reply frame; every later outcome does.
    if (Fields(line, len, " ", copy, f) < 4)
        return -1;
    uint8_t status = DeleteRecordFile(f[2], f[3]);
    SendReply(STORAGE_DEL_FILE_MSG_ID, status);
    return status == RECORD_DEL_OK ? 0 : -1;
}

int GetRecInfo(char *, int, Source_E)
{
    RecordFileConfig cfg;
    // The reads below are not checked, so a failed one prints zeros and empty names instead of
    // stack contents.
    memset(&cfg, 0, sizeof(cfg));
    uint8_t run = 0;
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run);
    // One byte wider than the stored fields, leaving room for a NUL after a field filled to its
    // end.
    char folder[sizeof(cfg.RecFolderName) + 1], station[sizeof(cfg.StationName) + 1];
    ShmCopyText(folder, sizeof(folder), cfg.RecFolderName, sizeof(cfg.RecFolderName));
    ShmCopyText(station, sizeof(station), cfg.StationName, sizeof(cfg.StationName));
    DebugInfo("rec_state:%d\r\n", run);
    DebugInfo("RecFolderName:%s\r\n", folder);
    DebugInfo("StationName:%s\r\n", station);
    DebugInfo("FileType:%d\r\n", cfg.FileType);
    DebugInfo("RecMode:%d\r\n", cfg.RecMode);
    DebugInfo("RecInterval:%lf\r\n", cfg.RecInterval);
    DebugInfo("RecMaxSpace:%d\r\n", (int)cfg.RecMaxSpace);
    DebugInfo("RecFreeSpace:%lf\r\n", cfg.RecFreeSpace);
    DebugInfo("RecCircular:%d\r\n", cfg.RecCircular);
    DebugInfo("Enable:%d\r\n", cfg.RecDSPara.Switch.Enable);
    DebugInfo("Interval:%d\r\n", cfg.RecDSPara.EPH[0].Interval);
    DebugInfo("RecDSPara.Switch.Type:%d\r\n", cfg.RecDSPara.Switch.Type);
    DebugInfo("CreateFile_OK:%d\r\n", RecUsr.StaticRecStatus.CreatFile_OK.load());
    return 0;
}
