// The recorder: its thread and 10 ms tick, the file sets it opens, splits
// and closes, the raw file format, and the entry for every board frame.
#include "common/storage/storage.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/storage/rinexnav.h"
#include "common/storage/recordname.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "gnss/gnss_command.h"
#include "common/config/product.h"
#include "module/emmc/emmc.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define RECORD_TICK_MS 10
#define RECORD_SPACE_PERIOD_MS 1000
#define RECORD_RETRY_MS 1000 // a set that could not open is tried again after this
#define RECORD_NAME_TRIES 99 // "_2" .. "_99" after a name that exists

extern pthread_mutex_t mut_SDUSB;

// What the board-data thread needs of the settings and the GGA record,
// refreshed by every tick: a frame costs no store access.
static std::atomic<uint8_t> s_run_flag{0};
static std::atomic<uint8_t> s_file_type{0};
static std::atomic<uint8_t> s_fix_status{0};
// Run flag as the previous frame saw it; RecordRawDataHandle compares it with the current one to
// find the first frame of a recording.
static std::atomic<uint8_t> s_last_run{0};
// Monotonic milliseconds before which RecordOpenSet makes no new attempt; 0 means no wait is
// pending.
static uint64_t s_retry_at; // recorder thread
static char s_state_line[128];

// The idle recorder sleeps until somebody asks for a recording.
static pthread_mutex_t s_wake_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initialiser: RecordWaitInit sets it up at run time, so it must not be signalled
// before s_wake_ready is true.
static pthread_cond_t s_wake_cond;
static bool s_wake_ready;
// Latched under s_wake_mutex, so a wake that comes before the recorder starts to wait is not lost.
static bool s_woken;

// Applies to raw and RINEX recording alike: Record_RawData drops a frame whose ID is not listed
// here before it looks at the file type.
static const uint16_t kRecordedLogs[] = {41, 71, 72, 140, 412, 712, 723, 792, 919, 1122, 1177, 1322, 1432};

int RecordLogRecorded(uint16_t msg_id)
{
    for (uint16_t id : kRecordedLogs) {
        if (id == msg_id)
            return 1;
    }
    return 0;
}

static RecStreamInfo *const kRinexStreams[] = {&RecUsr.gps, &RecUsr.glo, &RecUsr.bd2, &RecUsr.gal, &RecUsr.met,
                                               &RecUsr.obs};

// Before the threads start: a command thread may close the files (a reboot
// at once) before this thread has first run.
void RecordInitBuffers(void)
{
    Storage_InitRecordConfigPara(&RecUsr);
    Storage_InitRinexStorageBuf(&RecUsr);
}

// Closes the files without writing out what the buffers still hold, unlike Storage_CloseFile. It
// takes none of the stream locks, so no recorder or board-data thread may be running during the
// call.
void RecordReset(void)
{
    RecordConfig *rec = &RecUsr;
    RecStreamInfo *streams[] = {&rec->tlb, &rec->gps, &rec->glo, &rec->bd2, &rec->gal, &rec->obs, &rec->met};
    for (RecStreamInfo *s : streams) {
        if (s->fp != NULL)
            fclose(s->fp);
        s->fp = NULL;
    }
    Storage_InitRecordConfigPara(rec);
    Storage_InitRinexStorageBuf(rec);
    RinexNavReset();
    s_run_flag = 0;
    s_file_type = 0;
    s_fix_status = 0;
    s_last_run = 0;
    s_retry_at = 0;
    s_state_line[0] = '\0';
    // s_wake_ready stays set: the condition variable and the stop hook outlive a reset and must
    // not be set up a second time.
    pthread_mutex_lock(&s_wake_mutex);
    s_woken = false;
    pthread_mutex_unlock(&s_wake_mutex);
    RecordSetWriteHook(NULL);
}

// May be called before the recorder thread has run: the flag is kept then and the signal left out,
// and the first RecordWaitIdle returns at once.
void RecordWake(void)
{
    pthread_mutex_lock(&s_wake_mutex);
    s_woken = true;
    if (s_wake_ready)
        pthread_cond_signal(&s_wake_cond);
    pthread_mutex_unlock(&s_wake_mutex);
}

// Run when the work threads are stopped, so an idle recorder ends at once instead of sleeping out
// its second.
static void RecordWakeOnStop(void)
{
    RecordWake();
}

static void RecordWaitInit(void)
{
    pthread_mutex_lock(&s_wake_mutex);
    if (!s_wake_ready) {
        MonotonicCondInit(&s_wake_cond);
        s_wake_ready = true;
        WorkThreadsOnStop(RecordWakeOnStop);
    }
    pthread_mutex_unlock(&s_wake_mutex);
}

// Until a writer of the run flag wakes it, a stop, or ms.
static void RecordWaitIdle(unsigned ms)
{
    // One absolute deadline for the whole wait: a spurious wakeup goes round the loop again
    // without making the wait longer.
    struct timespec until;
    MonotonicDeadline(&until, ms);
    pthread_mutex_lock(&s_wake_mutex);
    while (!s_woken && !WorkThreadsStopping()) {
        if (pthread_cond_timedwait(&s_wake_cond, &s_wake_mutex, &until) != 0)
            break;
    }
    // Uses up the request; several wakes before this point count as one, which is enough because
    // the next tick reads the run flag itself.
    s_woken = false;
    pthread_mutex_unlock(&s_wake_mutex);
}

// Returns 0 for a date it refuses, such as the all-zero date left when no time record could be
// read.
uint16_t GetDayofYear(uint16_t year, uint8_t month, uint8_t day)
{
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 0 || month > 12 || day > 31 || year == 0 || year > 2050)
        return 0;
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    uint16_t doy = day;
    // Adds the full months before this one, with the leap day counted in February (i == 1). 5
    // March 2024 gives 31 + 29 + 5 = 65.
    for (int i = 0; i < month - 1; i++)
        doy += kDays[i] + (i == 1 ? leap : 0);
    return doy;
}

// Every start of the recorder thread puts the default folder name back, in RecUsr and in the
// stored settings. The settings are read only to see that the store answers; if it does not,
// RecUsr alone gets the name.
void InitRecord(void)
{
    snprintf(RecUsr.FolderName, sizeof(RecUsr.FolderName), "%s", RECORD_DEFAULT_FOLDER);
    RecordFileConfig cfg;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0)
        return;
    // The initialiser fills the rest of the array with zeros, so writing the whole field leaves no
    // tail of a longer earlier name.
    char name[sizeof(cfg.RecFolderName)] = RECORD_DEFAULT_FOLDER;
    SetReceiverConfigFieldToSharedMemory(ENTRY_RECORD_CONFIG, offsetof(RecordFileConfig, RecFolderName), name,
                                         sizeof(name));
}

// ---- folders ----

int Record_FindRecUsrFolder(char *name)
{
    // The path is examined without following links, so a link to a directory does not count as a
    // folder. The name is checked before it becomes part of a path.
    char path[RECORD_PATH_LEN];
    struct stat st;
    if (name != NULL && RecordPlainName(name) &&
        snprintf(path, sizeof(path), "%s/%s", RECORD_ROOT, name) < (int)sizeof(path) && PlatLstat(path, &st) == 0 &&
        S_ISDIR(st.st_mode))
        return 1;
    DebugInfo("%s:folder not found!\r\n", name != NULL ? name : "");
    return 0;
}

// The recorder names its folder "1-record1" at every start, so there is no
// earlier name to adopt.
void FindWetherPreFolderExist(char *name)
{
    (void)name;
}

// Moves the previous folder to the new name. 0 also covers names equal but for case and a previous
// folder that is not there, since nothing has to be moved then; 1 means the rename was not made,
// and RecordOpenSet keeps the old PreFolderName so that the next opening tries again.
int Record_CreatRecUsrFolderName(char *pre, char *cur)
{
    if (pre[0] == '\0' && pre[1] == '\0') {
        DebugInfo("Pre_FolderName is null!");
        FindWetherPreFolderExist(pre);
    }
    if (strcasecmp(pre, cur) == 0)
        return 0;
    if (Record_FindRecUsrFolder(pre) != 1) {
        DebugInfo("find failed!\r\n");
        DebugInfo("PreFolderName:%s\r\n", pre);
        return 0;
    }
    char from[RECORD_PATH_LEN], to[RECORD_PATH_LEN];
    snprintf(from, sizeof(from), "%s/%s", RECORD_ROOT, pre);
    if (!RecordPlainName(cur) || snprintf(to, sizeof(to), "%s/%s", RECORD_ROOT, cur) >= (int)sizeof(to) ||
        PlatRename(from, to) != 0) {
        DebugInfo("Rename:%s:to:%s:failed!\r\n", from, to);
        return 1;
    }
    DebugInfo("Rename:%sto:%s:success!\r\n", from, to);
    return 0;
}

// Stamped with the unit's time and made durable: new entries survive a power loss.
static void SyncDir(const char *path)
{
    int fd = PlatOpen(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        PlatStampFile(fd);
        fsync(fd);
        close(fd);
    }
}

// A directory of the record tree: an existing one is used only when it is a
// real directory (never a link), a missing one is made with mode 0700.
static int RecordMakeDir(const char *path)
{
    struct stat st;
    // ENOTDIR is set by hand because the lookup itself succeeded and left no reason in errno,
    // which RecordOpenSet logs when the set fails.
    if (PlatLstat(path, &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : (errno = ENOTDIR, -1);
    if (PlatMkdir(path, 0700) != 0)
        return -1;
    char parent[RECORD_PATH_LEN];
    // The new entry is stored in the parent directory, so the parent has to be synced as well. The
    // path must contain a slash; both callers build it below RECORD_ROOT.
    snprintf(parent, sizeof(parent), "%s", path);
    *strrchr(parent, '/') = '\0';
    SyncDir(parent);
    SyncDir(path);
    return 0;
}

// ---- the raw file header ----

static void SerialText(char *out, size_t len)
{
    if (GetReceiverConfigText(ENTRY_SERIAL_NUMBER, out, len) < 0)
        out[0] = '\0';
}

// Writes the text header straight to the open raw file, past the stream's buffer. It must run
// before the first flush of frames, which holds because opening and flushing both happen on the
// recorder thread. Returns -1 when no file is open or the write fails.
int Storage_TLBStaticFileMsgHeaderWrite(RecordConfig *rec)
{
    AntennaConfig ant;
    RecordFileConfig cfg;
    ZDAInfo zda;
    // Zeroed first, so a record that cannot be read gives zeros and empty texts in the header.
    memset(&ant, 0, sizeof(ant));
    memset(&cfg, 0, sizeof(cfg));
    memset(&zda, 0, sizeof(zda));
    GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &zda);
    char sn[16];
    SerialText(sn, sizeof(sn));
    char text[512];
    size_t n = 0;
    n += snprintf(text + n, sizeof(text) - n, "COMPASS COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:%s", sn);
    // Month and day are padded with blanks, not zeros: 5 March 2024 is written as "2024/ 3/ 5".
    n += snprintf(text + n, sizeof(text) - n, "\r\nDate:%d/%2d/%2d\r\n", zda.year, zda.month, zda.day);
    // "MarkerName:" and the name, the whole text at most 31 characters.
    char marker[32] = "MarkerName:";
    // The serial number stands in for an empty station name. The label takes 11 of the 31
    // characters, so 20 are left and a name of 24 loses its last 4.
    const char *who = cfg.StationName[0] == '\0' ? sn : cfg.StationName;
    size_t used = strlen(marker), take = strnlen(who, sizeof(marker) - 1 - used);
    memcpy(marker + used, who, take);
    marker[used + take] = '\0';
    n += snprintf(text + n, sizeof(text) - n, "%s\r\nAntType:%.21s\r\nAntHigh:", marker, ant.CurAntType);
    char high[32];
    // The antenna height fills a fixed 32-byte field, zero bytes included: 1.5 becomes "1.500000",
    // CR and LF, then 22 zeros. The memset makes those trailing bytes defined.
    memset(high, 0, sizeof(high));
    snprintf(high, sizeof(high), "%f\r\n", ant.High);
    memcpy(text + n, high, sizeof(high));
    n += sizeof(high);

    TLBRecInfo *s = &rec->tlb;
    int rc = -1;
    // Held from the test of fp to the end of the sync, so the file cannot be closed under the
    // write by code that takes the same lock.
    pthread_mutex_lock(&s->mut_File);
    if (s->fp != NULL) {
        rc = fwrite(text, 1, n, s->fp) == n && fflush(s->fp) == 0 && fsync(fileno(s->fp)) == 0 ? 0 : -1;
        PlatStampFile(fileno(s->fp));
        // The exchange lets only the first failure of a set write the log line. The flag stays
        // set, and the next tick ends the recording because of it.
        if (rc != 0 && rec->WriteError.exchange(1) == 0)
            LogWrite(LOG_ERROR, "record write to %s failed, recording stops\r\n", s->f_name);
    }
    pthread_mutex_unlock(&s->mut_File);
    return rc;
}

// ---- opening a set ----

typedef struct {
    char dir[RECORD_DIR_LEN];  // station directory
    char stem[RECORD_PATH_LEN]; // directory + "/" + serial, day and start
    int doy;
    int yy;
} SetNames;

// A new file, never an old one truncated: names repeat within a minute.
static FILE *CreateExclusive(const char *path)
{
    // O_EXCL makes an existing name fail with EEXIST, which the callers read from errno to move on
    // to the next suffix.
    int fd = PlatOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    FILE *fp = fdopen(fd, "wb");
    if (fp == NULL)
        close(fd);
    return fp;
}

// The first try carries no suffix; k = 2 gives "_2" and the last one, "_99", still fits the
// callers' 8 bytes.
static void SuffixText(char *out, size_t len, int k)
{
    if (k <= 1)
        out[0] = '\0';
    else
        snprintf(out, len, "_%d", k);
}

// The file is created before the stream is touched, so a failure leaves the stream as it was and
// errno set for the caller. A stream that still has a file open must be closed first, because fp
// is overwritten here.
static int StreamOpen(RecStreamInfo *s, const char *path)
{
    FILE *fp = CreateExclusive(path);
    if (fp == NULL)
        return -1;
    pthread_mutex_lock(&s->mut_File);
    snprintf(s->f_name, sizeof(s->f_name), "%s", path);
    s->fp = fp;
    pthread_mutex_unlock(&s->mut_File);
    pthread_mutex_lock(&s->mut_Buf);
    s->dropped = 0;
    pthread_mutex_unlock(&s->mut_Buf);
    return 0;
}

// Closes and forgets a file of a set that could not open whole; it is empty.
static void StreamAbandon(RecStreamInfo *s)
{
    pthread_mutex_lock(&s->mut_File);
    // Only a file this stream opened is deleted. Where the name was already taken, fp is NULL and
    // the older file stays.
    if (s->fp != NULL) {
        fclose(s->fp);
        s->fp = NULL;
        PlatUnlink(s->f_name);
    }
    memset(s->f_name, 0, sizeof(s->f_name));
    pthread_mutex_unlock(&s->mut_File);
}

// Only a taken name leads to another suffix; any other error, or a header that cannot be written,
// ends the attempt. RecordOpenSet then removes the file.
static int OpenRawFile(RecordConfig *rec, const SetNames *n)
{
    for (int k = 1; k <= RECORD_NAME_TRIES; k++) {
        char suffix[8], path[RECORD_PATH_LEN];
        SuffixText(suffix, sizeof(suffix), k);
        if (snprintf(path, sizeof(path), "%s%s.tlb", n->stem, suffix) >= (int)sizeof(path))
            return -1;
        if (StreamOpen(&rec->tlb, path) == 0) {
            SyncDir(n->dir);
            return Storage_TLBStaticFileMsgHeaderWrite(rec) == 0 ? 0 : -1;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// All files of a set share one suffix. If N and G were created and the C name is taken, both are
// deleted again and the whole set is tried with "_2", so files of different sets never mix under
// one stem.
static int OpenRinexFiles(RecordConfig *rec, const SetNames *n)
{
    struct Entry {
        RecStreamInfo *s;
        char letter;
        bool gps_products; // not on a BeiDou-only product
    };
    const Entry kOpen[] = {{&rec->gps, 'N', true}, {&rec->glo, 'G', true}, {&rec->bd2, 'C', false},
                           {&rec->gal, 'L', true}, {&rec->obs, 'O', false}};
    bool bd_only = IsBeiDouDev();
    for (int k = 1; k <= RECORD_NAME_TRIES; k++) {
        char suffix[8];
        SuffixText(suffix, sizeof(suffix), k);
        int failed = 0, taken = 0;
        for (size_t i = 0; i < sizeof(kOpen) / sizeof(kOpen[0]) && !failed; i++) {
            if (bd_only && kOpen[i].gps_products)
                continue;
            char path[RECORD_PATH_LEN];
            // The names of one round are equally long, so one that does not fit shows up at the
            // first file, before this round has opened any.
            if (snprintf(path, sizeof(path), "%s%s.%02d%c", n->stem, suffix, n->yy, kOpen[i].letter) >= (int)sizeof(path))
                return -1;
            if (StreamOpen(kOpen[i].s, path) != 0) {
                failed = 1;
                // Read from errno right after the failure, before the debug output and the
                // clean-up can change it.
                taken = errno == EEXIST;
                DebugInfo("%d open file fail!\r\n", (int)i + 1);
            }
        }
        if (!failed) {
            SyncDir(n->dir);
            // Named, never opened.
            if (snprintf(rec->met.f_name, sizeof(rec->met.f_name), "%s%s.%02dM", n->stem, suffix, n->yy) >=
                (int)sizeof(rec->met.f_name))
                rec->met.f_name[0] = '\0';
            // The loop above skipped these streams; clearing their names leaves only the C and O
            // files named for this set.
            if (bd_only) {
                RecStreamInfo *gone[] = {&rec->gps, &rec->glo, &rec->gal, &rec->met};
                for (RecStreamInfo *s : gone)
                    memset(s->f_name, 0, sizeof(s->f_name));
            }
            return 0;
        }
        for (const Entry &e : kOpen)
            StreamAbandon(e.s);
        if (!taken)
            return -1;
    }
    return -1;
}

// Needs FolderName, StartHour and StartMinute set by the caller. Without a station name, a set
// begun on 5 March 2024 at 09:07 goes into directory "2024065", and its stem is the serial number
// followed by "0650907".
static int BuildSetNames(RecordConfig *rec, const RecordFileConfig *cfg, const ZDAInfo *zda, SetNames *n)
{
    char folder[RECORD_PATH_LEN];
    if (snprintf(folder, sizeof(folder), "%s/%s", RECORD_ROOT, rec->FolderName) >= (int)sizeof(folder))
        return -1;
    if (RecordMakeDir(folder) != 0)
        return -1;
    n->doy = GetDayofYear(zda->year, zda->month, zda->day);
    n->yy = zda->year % 100;
    int w;
    if (cfg->StationName[0] == '\0')
        w = snprintf(n->dir, sizeof(n->dir), "%s/%4d%03d", folder, zda->year, n->doy);
    else
        w = snprintf(n->dir, sizeof(n->dir), "%s/%s", folder, cfg->StationName);
    if (w < 0 || w >= (int)sizeof(n->dir) || RecordMakeDir(n->dir) != 0)
        return -1;
    char sn[16];
    SerialText(sn, sizeof(sn));
    memset(rec->StaticRecStatus.SN, 0, sizeof(rec->StaticRecStatus.SN));
    memcpy(rec->StaticRecStatus.SN, sn, strlen(sn));
    w = snprintf(n->stem, sizeof(n->stem), "%s/%s%03d%02d%02d", n->dir, sn, n->doy, rec->StartHour, rec->StartMinute);
    return w < 0 || w >= (int)sizeof(n->stem) ? -1 : 0;
}

// Names from the controller, the screen or the web process are used only
// when they are plain names; the serial number goes into names as well.
static const char *SetRefusal(const RecordFileConfig *cfg)
{
    char sn[16];
    SerialText(sn, sizeof(sn));
    if (!RecordPlainField(cfg->RecFolderName, sizeof(cfg->RecFolderName)))
        return "record folder name refused";
    // An empty station name is allowed, as BuildSetNames uses the year and day of year for the
    // directory instead.
    if (cfg->StationName[0] != '\0' && !RecordPlainField(cfg->StationName, sizeof(cfg->StationName)))
        return "station name refused";
    if (!RecordPlainName(sn))
        return "serial number unfit for file names";
    return NULL;
}

static void OpenFailed(int err)
{
    if (err == EROFS) {
        const char *argv[] = {"mount", "-o", "remount", "rw", RECORD_ROOT, NULL};
        PlatRun(argv, NULL, 0);
        WorkThreadPause(1000);
    }
    // Counted from here, after the pause of the read-only case, so the full retry time lies
    // between a failure and the next attempt.
    s_retry_at = PlatMonoMs() + RECORD_RETRY_MS;
}

static int RecordRootMounted(void)
{
    return GetEMMCMountStatus() && PlatIsMountPoint(RECORD_ROOT) == 1;
}

static int RecordOpenSet(RecordConfig *rec, const RecordFileConfig *cfg, const ZDAInfo *zda)
{
    // The tick comes every 10 ms; without this wait a lasting fault would be tried and reported
    // about a hundred times a second.
    if (s_retry_at != 0 && PlatMonoMs() < s_retry_at)
        return -1;
    s_retry_at = 0;
    const char *refused = SetRefusal(cfg);
    if (refused != NULL) {
        DebugStateLine(s_state_line, sizeof(s_state_line), LOG_ERROR, "record: ", "%s\r\n", refused);
        s_retry_at = PlatMonoMs() + RECORD_RETRY_MS;
        return -1;
    }
    ProtectFile();
    // Never into the bare mount-point folder of the root file system.
    if (!RecordRootMounted()) {
        DebugStateLine(s_state_line, sizeof(s_state_line), LOG_ERROR, "record: ", "%s is not mounted\r\n",
                       RECORD_ROOT);
        s_retry_at = PlatMonoMs() + RECORD_RETRY_MS;
        return -1;
    }
    // Kept as the type of this set, so RecordSplitOrWrite can notice when the setting changes
    // later.
    rec->PreFileType = cfg->FileType;
    snprintf(rec->FolderName, sizeof(rec->FolderName), "%s", cfg->RecFolderName);
    if (Record_CreatRecUsrFolderName(rec->PreFolderName, rec->FolderName) == 0)
        memcpy(rec->PreFolderName, rec->FolderName, sizeof(rec->PreFolderName));
    else
        DebugInfo("Serious error!\r\n");
    // The time is hhmmss as one number: 93725 gives hour 9 and, from 3725 / 100, minute 37. Both
    // go into the file names and are the start that SplitDue measures from.
    rec->StartHour = (uint16_t)(zda->utc / 10000);
    rec->StartMinute = (uint16_t)(((int)zda->utc % 10000) / 100);
    SetNames n;
    int rc = BuildSetNames(rec, cfg, zda, &n);
    if (rc == 0) {
        snprintf(rec->OriFileDir, sizeof(rec->OriFileDir), "%s", n.dir);
        // Cleared before the files are opened, because writing the raw header may already set it
        // again.
        rec->WriteError = 0;
        if (cfg->FileType == FILE_TLB)
            rc = OpenRawFile(rec, &n);
        else if (cfg->FileType == FILE_RINEX || cfg->FileType == FILE_RINEX2)
            rc = OpenRinexFiles(rec, &n);
    }
    if (rc != 0) {
        // Saved first, since the clean-up and the log calls below may overwrite errno.
        int err = errno;
        // Only the raw stream needs this: a raw file whose header failed is still open here, while
        // OpenRinexFiles has already removed its own files.
        StreamAbandon(&rec->tlb);
        DebugStateLine(s_state_line, sizeof(s_state_line), LOG_ERROR, "record: ", "file set not opened: %s\r\n",
                       strerror(err));
        OpenFailed(err);
        return -1;
    }
    s_state_line[0] = '\0';
    LogWrite(LOG_INFO, "record: file set %s opened\r\n", n.stem);
    SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
    // CreatFile_OK says that a set is open, CurRecState that a recording is under way. A split
    // clears only the first, so Record_RawData goes on accepting frames between two sets.
    rec->StaticRecStatus.CreatFile_OK = 1;
    rec->StaticRecStatus.CurRecState = 1;
    return 0;
}

// ---- closing ----

static void CloseStreams(RecordConfig *rec)
{
    Storage_RinexFilePointerCloseHandle(&rec->tlb);
    for (RecStreamInfo *s : kRinexStreams)
        Storage_RinexFilePointerCloseHandle(s);
}

void Storage_CloseFile(RecordConfig *rec)
{
    if (rec == NULL)
        return;
    // The board-data thread holds this lock while it converts a frame, so the last write and the
    // header refresh never meet a half-converted epoch. The data must be written before
    // CloseStreams takes the files away.
    pthread_mutex_lock(&rec->mut_AllBuf);
    Storage_WriteFile2StorageDevice(rec);
    Storage_GetRinexFileHeadPara(rec);
    pthread_mutex_unlock(&rec->mut_AllBuf);
    CloseStreams(rec);
    ProtectFile();
}

// Ends a recording, not just a set. CurRecState is cleared first so that no further frames are
// accepted; PreFolderName is kept, as the next opening compares the folder name with it.
static void ClearSet(RecordConfig *rec)
{
    rec->StaticRecStatus.CurRecState = 0;
    rec->StaticRecStatus.CreatFile_OK = 0;
    RecStreamInfo *streams[] = {&rec->tlb, &rec->gps, &rec->glo, &rec->bd2, &rec->gal, &rec->obs, &rec->met};
    for (RecStreamInfo *s : streams) {
        pthread_mutex_lock(&s->mut_File);
        memset(s->f_name, 0, sizeof(s->f_name));
        pthread_mutex_unlock(&s->mut_File);
    }
    memset(rec->FolderName, 0, sizeof(rec->FolderName));
}

// ---- the tick ----

typedef struct {
    int h, m, s;
} UtcHms;

static UtcHms HmsOf(float utc)
{
    UtcHms t;
    // Whole seconds up to 235959 are exact in a float, so the parts come out right: 93725 gives 9,
    // 37 and 25.
    int whole = (int)utc;
    t.h = (int)(utc / 10000);
    t.m = (whole % 10000) / 100;
    t.s = whole % 100;
    return t;
}

// Whether the open set ends now (the table of file intervals).
static int SplitDue(RecordConfig *rec, double rec_interval, UtcHms t)
{
    // The code selects the rule: 0 or less never splits, below 100 is minutes, 2400 is a daily
    // file, and the rest are hours. The seconds limits give the ticks a short window to catch the
    // moment.
    int code = RecordIntervalCode(rec_interval);
    int sh = rec->StartHour, sm = rec->StartMinute;
    if (code <= 0)
        return 0;
    // With code 30, a set opened at 09:50 is due at 10:20, as 60 + 20 - 50 = 30. An hour below the
    // start hour means midnight has passed, and the set ends in seconds 0 to 5 of the new day
    // whatever its age.
    if (code < 100) {
        if (t.h < sh)
            return t.h == 0 && t.m == 0 && t.s <= 5;
        // Minutes since the opening over any number of hour changes.
        return (t.h - sh) * 60 + t.m - sm >= code && t.s <= 5;
    }
    // A daily set opened at 15:00 passes the rest of its day without a split and is due at
    // 00:00:00 to 00:00:03, when the hour has dropped below its start hour.
    if (code == 2400) {
        if (t.h > sh)
            return 0;
        if (t.h < sh) {
            int due = t.h == 0 && t.m == 0 && t.s <= 3;
            if (due)
                DebugInfo("%d NOW TIME IS OVER 0 CLOCK!%s\r\n", __LINE__, rec->tlb.f_name);
            return due;
        }
        // A set opened in the first seconds of a day is not ended again in them.
        return t.m == 0 && t.s <= 3 && rec->oFileExistFlag == 1;
    }
    // Hour intervals end on the full hour: a 2-hour set opened at 09:20 ends at 11:00, after 1
    // hour 40 minutes. The difference counts hour numbers, not elapsed minutes, and midnight ends
    // the set in any case.
    if (t.h > sh)
        return t.h - sh >= rec_interval && t.m == 0 && t.s <= 3;
    if (t.h == sh)
        return 0;
    return t.h == 0 && t.m == 0 && t.s <= 3;
}

static void FlushCheck(RecordConfig *rec, uint8_t daily)
{
    Storage_WriteTLBBinexDataToFile(rec, daily);
    Storage_WriteRinexDataToFile(rec, daily);
}

static void RecordSplitOrWrite(RecordConfig *rec, const RecordFileConfig *cfg, const ZDAInfo *zda)
{
    int daily = RecordIntervalCode(cfg->RecInterval) == 2400;
    // A set keeps the type it opened with: a new type starts a new set.
    if (SplitDue(rec, cfg->RecInterval, HmsOf(zda->utc)) || cfg->FileType != rec->PreFileType) {
        // Only closes; with CreatFile_OK at 0, a following tick opens the next set. No flush is
        // needed here because closing writes what is pending.
        Storage_CloseFile(rec);
        rec->StaticRecStatus.CreatFile_OK = 0;
        if (daily)
            rec->oFileExistFlag = 0;
        return;
    }
    FlushCheck(rec, daily ? 1 : 0);
}

// One tick of the recorder: it refreshes the values the board-data thread reads, then stops,
// opens, splits or writes the set as the run flag and the conditions demand. Returns -1 when the
// settings cannot be read, a condition is not met or a set does not open; the next tick simply
// tries again.
int Storage_StaticFile(RecordConfig *rec)
{
    uint8_t run = 0;
    RecordFileConfig cfg;
    if (GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run) != 0 ||
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0)
        return -1;
    s_file_type = cfg.FileType;
    if (run == 0) {
        // Cleared before the files are closed, so the board-data thread stops passing on new
        // frames first.
        s_run_flag = 0;
        // CurRecState is tested rather than CreatFile_OK, so a stop that falls between two sets
        // clears the state too.
        if (rec->StaticRecStatus.CurRecState) {
            Storage_CloseFile(rec);
            ClearSet(rec);
        }
        rec->WriteError = 0;
        return 0;
    }
    GGAInfo gga;
    ZDAInfo zda;
    // If the GGA record cannot be read, the zeros mean no fix and no satellites: frames are
    // dropped and nothing is opened.
    memset(&gga, 0, sizeof(gga));
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &zda);
    s_fix_status = gga.fix_status;
    s_run_flag = run;
    if (rec->WriteError) {
        // The partition refused a write: end the recording as a space stop
        // would, instead of losing data silently.
        RecordStopRecording(rec);
        rec->WriteError = 0;
        return 0;
    }
    double free_space = cfg.RecFreeSpace;
    if (RecUsrFreeSpaceOversizeHandle(rec, &free_space) != 0)
        return 0;
    // Holds back splitting and writing as well as opening: with fewer than four satellites, an
    // open set stays open but is left alone in this tick.
    if (!GetConfigLocalTimeStatus() || !GetEMMCMountStatus() || gga.fix_satellite < 4)
        return -1;
    if (!rec->StaticRecStatus.CreatFile_OK)
        return RecordOpenSet(rec, &cfg, &zda);
    RecordSplitOrWrite(rec, &cfg, &zda);
    return 0;
}

// In AUTO_REC mode every pass sets a cleared run flag again. A stop that is meant to last must
// therefore leave that mode too, as Storage_DeviceFormat does before it clears the flag.
static void AutoStart(void)
{
    uint8_t run = 0;
    RecordFileConfig cfg;
    if (GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run) != 0 ||
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0)
        return;
    if (cfg.RecMode != AUTO_REC || run == 1)
        return;
    uint8_t on = 1;
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &on);
    SetReceiverConfigFieldToSharedMemory(ENTRY_RECORD_CONFIG, offsetof(RecordFileConfig, RecDSPara.Switch.Enable),
                                         &on, sizeof(on));
}

void *RecordHandleThread(void *)
{
    printf("\r\n%s id:%ld\r\n", "RecordHandleThread", (long)syscall(SYS_gettid));
    InitRecord();
    // Must come before the loop, as RecordWaitIdle waits on the condition variable that is set up
    // here.
    RecordWaitInit();
    uint64_t space_at = 0;
    for (;;) {
        uint64_t now = PlatMonoMs();
        if (space_at == 0 || now - space_at >= RECORD_SPACE_PERIOD_MS) {
            MMCSpaceToMonitor();
            space_at = now;
        }
        // Runs before the tick, so a recording it starts is taken up in the same pass.
        AutoStart();
        Storage_StaticFile(&RecUsr);
        // The 10 ms tick while a recording is wanted or still open; idle, the
        // figures once a second and at once when a recording is asked for (a
        // peer process that writes the flag alone is seen within the second).
        if (s_run_flag.load() || RecUsr.StaticRecStatus.CurRecState.load()) {
            if (WorkThreadPause(RECORD_TICK_MS) != 0)
                break;
        } else {
            RecordWaitIdle(RECORD_SPACE_PERIOD_MS);
            if (WorkThreadsStopping())
                break;
        }
    }
    // Only tests stop the recorder: what is open is written and closed.
    if (RecUsr.StaticRecStatus.CreatFile_OK)
        Storage_CloseFile(&RecUsr);
    return NULL;
}

// ---- board frames (board-data thread) ----

int Record_RawData(BinaryMsg *msg, RecordFileConfig *cfg, RecordConfig *rec)
{
    if (msg == NULL || cfg == NULL)
        return -1;
    // Without a fix no frame is recorded, raw or RINEX; the value is the one the last tick stored.
    if (s_fix_status.load() == 0)
        return 0;
    if (rec->StaticRecStatus.CurRecState != 1 || !RecordLogRecorded(msg->header.msg_id))
        return 0;
    // The length comes with the frame and is checked against the message buffer, so the append
    // below never reads beyond it.
    uint32_t len = msg->header.t_len;
    if (len == 0 || len > sizeof(msg->msg))
        return 0;
    if (cfg->FileType == FILE_TLB) {
        RecStreamAppend(&rec->tlb, msg->msg, len);
    } else if (cfg->FileType == FILE_RINEX || cfg->FileType == FILE_RINEX2) {
        // Keeps Storage_CloseFile on the recorder thread from writing out the buffers while a
        // frame is being converted into them.
        pthread_mutex_lock(&rec->mut_AllBuf);
        Storage_bProcessTLBData(msg->msg, rec);
        pthread_mutex_unlock(&rec->mut_AllBuf);
    }
    return 0;
}

int RecordRawDataHandle(BinaryMsg *msg)
{
    if (msg == NULL)
        return -1;
    uint8_t run = s_run_flag.load();
    if (run) {
        // True only for the first frame after the flag went from 0 to 1; the files may not be open
        // yet at that point.
        if (s_last_run.load() == 0)
            Storage_GetRinexFileHeadPara(&RecUsr); // fresh header parameters for this recording
        // The other fields stay uninitialised, so Record_RawData must not read any of them.
        RecordFileConfig cfg;
        cfg.FileType = s_file_type.load(); // the only field a frame needs
        Record_RawData(msg, &cfg, &RecUsr);
    }
    // Stored while idle as well, which prepares the test above for the next recording.
    s_last_run = run;
    return 0;
}

// ---- maintenance ----

int Storage_DeviceFormat(void)
{
    // Empties the record partition by deleting its entries; no new file system is made. Automatic
    // mode is switched off before the run flag, otherwise AutoStart could set the flag again in
    // between.
    uint8_t mode = MANUAL_REC, off = 0;
    SetReceiverConfigFieldToSharedMemory(ENTRY_RECORD_CONFIG, offsetof(RecordFileConfig, RecMode), &mode,
                                         sizeof(mode));
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &off);
    DebugInfo("%d REC_STOP num:%d\r\n", __LINE__, 0);
    int rc = 0;
    pthread_mutex_lock(&mut_SDUSB);
    int fd = RecordOpenDir(RECORD_ROOT);
    // fdopendir takes over the descriptor and closedir closes it; only when fdopendir fails must
    // it be closed here.
    DIR *d = fd < 0 ? NULL : fdopendir(fd);
    if (d == NULL) {
        if (fd >= 0)
            close(fd);
        rc = -1;
    } else {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            // Names that begin with a dot are kept, which covers "." and ".." too. An entry that
            // cannot be removed makes the result -1, but the others are still deleted.
            if (e->d_name[0] != '.' && RecordRemoveAt(dirfd(d), e->d_name) != 0)
                rc = -1;
        }
        closedir(d);
    }
    sync();
    pthread_mutex_unlock(&mut_SDUSB);
    MMCSpaceToMonitor();
    return rc;
}
