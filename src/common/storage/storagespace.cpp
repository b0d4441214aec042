// Keeps the recorder within the data partition: space figures, the stop or
// the deletion of the oldest file set when space runs short, and the
// remount of the partition between file sets.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/devdebug/devdebug.h"
#include "common/storage/recordname.h"
#include "common/storage/storage.h"
#include "module/battery/battery.h"
#include "module/emmc/emmc.h"
#include "platform/platform.h"
#include "tools/log/log.h"

// A capacity of 200 MiB or less never reaches RecMaxSpace, so the configuration keeps its last
// larger figure; the monitor entry still follows the measured value.
#define RECORD_MAXSPACE_FLOOR_MIB 200.0

// Oldest entry of one deletion pass (recorder thread, under DeleteFileMutex).
static char oldest_file_path[RECORD_PATH_LEN];
// Holds a meaningful time only while oldest_file_path is not empty; the empty path is what marks a
// pass without a candidate.
static time_t oldest_file_tv_sec;
static pthread_mutex_t DeleteFileMutex = PTHREAD_MUTEX_INITIALIZER;

// Writes one field at its own offset rather than the whole structure, so a stale local copy cannot
// overwrite fields that another thread has changed meanwhile. The value is first converted to the
// field's own type, which makes sizeof(v_) the exact width stored.
#define FIELD_SET(field, value)                                                                            \
    do {                                                                                                   \
        __typeof__(((RecordFileConfig *)0)->field) v_ = (value);                                           \
        SetReceiverConfigFieldToSharedMemory(ENTRY_RECORD_CONFIG, offsetof(RecordFileConfig, field), &v_, \
                                             sizeof(v_));                                                  \
    } while (0)

// ---- space figures ----

void MMCSpaceToMonitor(void)
{
    RecordFileConfig cfg;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0)
        return;
    float all = GetMMCCapacity(RECORD_ROOT);
    float free_mib = GetMMCFreeSpace(RECORD_ROOT);
    float shown_all = 0, shown_free = 0;
    // Written only when they changed: the tick runs 100 times a second.
    if (GetMonitorParaFromSharedMemory(ENTRY_ALL_SPACE, &shown_all) != 0 || shown_all != all)
        SetMonitorParaToSharedMemory(ENTRY_ALL_SPACE, &all);
    if (GetMonitorParaFromSharedMemory(ENTRY_FREE_SPACE, &shown_free) != 0 || shown_free != free_mib)
        SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, &free_mib);
    // Both sides are compared as whole MiB: a measured 29820.6 is stored as 29820 and compares
    // equal on the next tick. Without the cast the fraction would force a write on each tick.
    if (all > RECORD_MAXSPACE_FLOOR_MIB && cfg.RecMaxSpace != (uint32_t)all)
        FIELD_SET(RecMaxSpace, (uint32_t)all);
    if (cfg.RecFreeSpace != (double)free_mib)
        FIELD_SET(RecFreeSpace, (double)free_mib);
}

// ---- removal without following links ----

int RecordRemoveAt(int dir_fd, const char *name)
{
    // Works depth first: a directory is emptied through its own descriptor and then removed from
    // its parent. A symbolic link is not a directory to this lstat-style check, so the link itself
    // is unlinked and its target stays untouched.
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir_fd, name, 0);
    // O_NOFOLLOW matters although the type was just checked: if the name turns into a link between
    // the two calls, the open fails instead of leading the deletion elsewhere.
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *d = fdopendir(fd);
    if (d == NULL) {
        // fdopendir takes ownership of fd only when it succeeds; here it is still ours to close,
        // while further down closedir releases it.
        close(fd);
        return -1;
    }
    int rc = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        // One entry that cannot be removed does not end the loop: the rest still go, and rc
        // carries the failure up to the caller. Each level of nesting keeps one descriptor open
        // during the recursion.
        if (RecordRemoveAt(dirfd(d), e->d_name) != 0)
            rc = -1;
    }
    closedir(d);
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0)
        rc = -1;
    return rc;
}

int RecordOpenDir(const char *unit_path)
{
    // O_NOFOLLOW covers the last path component only; links higher up in unit_path are still
    // resolved.
    return PlatOpen(unit_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// ---- the policy ----

static int RecordFolderPath(char *out, size_t len)
{
    RecordFileConfig cfg;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0 ||
        !RecordPlainField(cfg.RecFolderName, sizeof(cfg.RecFolderName)))
        return -1;
    int n = snprintf(out, len, "%s/%s", RECORD_ROOT, cfg.RecFolderName);
    // snprintf returns the length it needed, so n >= len means the path was cut. It is refused,
    // since a shortened path could name another directory.
    return n < 0 || (size_t)n >= len ? -1 : 0;
}

// Folds one directory into the running minimum held in the two statics. DeleteOriDir calls it once
// per station directory without clearing them in between, so after the last call they describe the
// oldest entry over all stations. A directory that cannot be opened leaves the candidate as it
// was.
void RefreshOldestFile(char *dir)
{
    DIR *d = PlatOpendir(dir);
    if (d == NULL) {
        DebugInfo("Open %s failed!\r\n", dir);
        return;
    }
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.')
            continue;
        char path[RECORD_PATH_LEN];
        int n = snprintf(path, sizeof(path), "%s/%s", dir, e->d_name);
        struct stat st;
        if (n < 0 || (size_t)n >= sizeof(path) || PlatLstat(path, &st) != 0)
            continue;
        // The strict comparison keeps the first entry found when times are equal. With times 300,
        // 100, 200 the candidate becomes 300, then 100, and 200 changes nothing.
        if (oldest_file_path[0] == '\0' || st.st_mtime < oldest_file_tv_sec) {
            // n + 1 includes the terminator, and it fits because n was checked against a buffer of
            // the same size.
            memcpy(oldest_file_path, path, (size_t)n + 1);
            oldest_file_tv_sec = st.st_mtime;
        }
    }
    closedir(d);
}

// Tells whether a directory entry belongs to the set being deleted. With stem "A12" and whole 0,
// "A12.obs" matches, but "A123.obs" does not, as the character after the stem is '3' and not a
// dot. Reading name[stem_len] is within bounds because the equal prefix proves the name is at
// least that long.
static int SameSet(const char *name, const char *stem, size_t stem_len, int whole)
{
    if (strncmp(name, stem, stem_len) != 0)
        return 0;
    return whole ? name[stem_len] == '\0' : name[stem_len] == '.';
}

// The open set is the oldest: it ends here and a later tick opens the next.
static void EndCurrentSet(RecordConfig *rec, const char *shown)
{
    DebugInfo("Delete current file:%s!\r\n", shown);
    LogWrite(LOG_INFO, "Delete current file:%s!\r\n", shown);
    Storage_CloseFile(rec);
    rec->StaticRecStatus.CreatFile_OK = 0;
}

// The match is on the full path text, so f_name has to be spelled exactly as RefreshOldestFile
// builds it. In raw mode the tlb file alone is compared, otherwise the six streams, any one of
// which marks the whole set as open.
static int OldestIsOpen(RecordConfig *rec, int raw)
{
    if (raw)
        return strcmp(rec->tlb.f_name, oldest_file_path) == 0;
    RecStreamInfo *streams[] = {&rec->gps, &rec->glo, &rec->bd2, &rec->gal, &rec->obs, &rec->met};
    for (RecStreamInfo *s : streams) {
        if (s->f_name[0] != '\0' && strcmp(s->f_name, oldest_file_path) == 0)
            return 1;
    }
    return 0;
}

// Removes the whole set that the oldest entry belongs to, not just that entry. Returns 1 when each
// matching removal succeeded, and 0 without a candidate or after a failure. Needs the statics
// filled by a scan and DeleteFileMutex held by the caller.
int DeleteOldFile(RecordConfig *rec)
{
    if (oldest_file_path[0] == '\0') {
        DebugInfo("get oldest file err!\r\n");
        return 0;
    }
    RecordFileConfig cfg;
    // The result of the read below is not tested, so zeroing gives FileType a defined value even
    // if nothing is filled in.
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    int raw = cfg.FileType == FILE_TLB;
    char dir[RECORD_PATH_LEN];
    memcpy(dir, oldest_file_path, sizeof(dir));
    // The slash is certain to exist, since the path was built as directory, slash, entry. Cutting
    // there makes dir the station directory, while name points at the entry inside the same
    // buffer.
    char *slash = strrchr(dir, '/');
    *slash = '\0';
    const char *name = slash + 1;
    // Raw recording is a single file, so the whole name must match; otherwise the part before the
    // first dot identifies the set: "x7.obs" gives 2, which also covers "x7.gps".
    size_t stem_len = raw ? strlen(name) : strcspn(name, ".");
    // The set has to be closed before its files are unlinked: the blocks of a file that is still
    // open are not released until its last descriptor closes, so no space would be gained.
    if (OldestIsOpen(rec, raw)) {
        char shown[RECORD_PATH_LEN];
        memcpy(shown, oldest_file_path, sizeof(shown));
        // For "/r/S1/x7.obs" the name starts at offset 6 and the stem is 2 long, so the cut at
        // index 8 leaves "/r/S1/x7".
        shown[(size_t)(name - dir) + stem_len] = '\0'; // the path cut at the stem
        EndCurrentSet(rec, shown);
    }
    int dfd = RecordOpenDir(dir);
    int rc = dfd < 0 ? -1 : 0;
    DIR *d = dfd < 0 ? NULL : fdopendir(dfd);
    if (dfd >= 0 && d == NULL) {
        close(dfd);
        rc = -1;
    }
    if (d != NULL) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (e->d_name[0] != '.' && SameSet(e->d_name, name, stem_len, raw) && RecordRemoveAt(dirfd(d), e->d_name) != 0)
                rc = -1;
        }
        closedir(d);
    }
    if (rc != 0) {
        LogWrite(LOG_ERROR, "Delete record file %s failed!\r\n", oldest_file_path);
        DebugInfo("Delete oldfile:%s failed!\r\n", oldest_file_path);
        return 0;
    }
    sync();
    LogWrite(LOG_INFO, "Delete record file %s success!\r\n", oldest_file_path);
    DebugInfo("Delete oldfile:%s success!\r\n", oldest_file_path);
    return 1;
}

// One pass: scan the stations, delete the oldest set, drop its station directory if that is now
// empty, and reset the statics. A result of 1 says that the folder could be scanned, not that
// anything was deleted, so the caller measures the free space again.
int DeleteOriDir(RecordConfig *rec)
{
    char folder[RECORD_PATH_LEN];
    DIR *d = NULL;
    if (RecordFolderPath(folder, sizeof(folder)) != 0 || (d = PlatOpendir(folder)) == NULL) {
        DebugInfo("Open %s failed!\r\n", folder);
        return 0;
    }
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') {
            DebugInfo("Current dir!\r\n");
            continue;
        }
        char station[RECORD_PATH_LEN];
        int n = snprintf(station, sizeof(station), "%s/%s", folder, e->d_name);
        struct stat st;
        // A station directory is scanned only when it is one, not a link to one.
        if (n > 0 && (size_t)n < sizeof(station) && PlatLstat(station, &st) == 0 && S_ISDIR(st.st_mode))
            RefreshOldestFile(station);
    }
    closedir(d);
    DeleteOldFile(rec);
    if (oldest_file_path[0] != '\0') {
        char *slash = strrchr(oldest_file_path, '/');
        *slash = '\0';
        // A refusal here is the usual case, taken as other sets remaining in the station, and is
        // therefore logged as information rather than as an error.
        if (PlatRmdir(oldest_file_path) == 0) {
            sync();
            LogWrite(LOG_INFO, "Delete empty StationDir:%s success!\r\n", oldest_file_path);
            DebugInfo("Delete empty oriFileDir:%s success!\r\n", oldest_file_path);
        } else {
            LogWrite(LOG_INFO, "StationDir:%s is not empty, no delete.\r\n", oldest_file_path);
            DebugInfo("StationDir:%s is not empty, no delete.\r\n", oldest_file_path);
        }
    }
    // The next pass must start without a candidate. A path left here would keep its old time, no
    // newer file could replace it, and that pass would find nothing to delete.
    oldest_file_path[0] = '\0';
    oldest_file_tv_sec = 0;
    return 1;
}

// Returns 0 when recording may go on and 1 when it may not. *free_space is in MiB and is refreshed
// only after a deletion pass. A pass removes one set at most, so if the space is still below the
// limit the result is 1 and a further call takes the next set.
int RecUsrFreeSpaceOversizeHandle(RecordConfig *rec, double *free_space)
{
    if (*free_space > RECORD_FREE_LIMIT_MIB)
        return 0;
    RecordFileConfig cfg;
    // With the configuration unreadable it is unknown whether old files may be overwritten, so
    // nothing is deleted or stopped, and the caller is just told not to go on.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg) != 0)
        return 1;
    if (cfg.RecCircular != 1) {
        RecordStopRecording(rec);
        return 1;
    }
    DebugInfo("Need to delete data file in the eMMC root directory!\r\n");
    // Held over scan, deletion and reset together, as all three work on the same two statics.
    pthread_mutex_lock(&DeleteFileMutex);
    int scanned = DeleteOriDir(rec);
    pthread_mutex_unlock(&DeleteFileMutex);
    if (scanned != 1) {
        Storage_CloseFile(rec);
        DebugInfo("DeleteOriDir failed!\r\n");
        LogWrite(LOG_ERROR, "DeleteOriDir failed!\r\n");
        return 1;
    }
    *free_space = GetMMCFreeSpace(RECORD_ROOT);
    LogWrite(LOG_INFO, "*free_space = %lf\r\n", *free_space);
    // At once, not at the next second's figures: the next tick must not
    // delete again on the old ones.
    MMCSpaceToMonitor();
    if (*free_space < RECORD_FREE_LIMIT_MIB) {
        DebugInfo("There is no space left on eMMC!\r\n");
        return 1;
    }
    return 0;
}

// Ends a recording: the request switched off, the set closed, manual mode
// and the run flag cleared; the next tick clears the set's state.
void RecordStopRecording(RecordConfig *rec)
{
    FIELD_SET(RecDSPara.Switch.Enable, (uint8_t)0);
    Storage_CloseFile(rec);
    FIELD_SET(RecMode, (uint8_t)MANUAL_REC);
    uint8_t off = 0;
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &off);
}

// ---- remount ----

int MyPopen(const char *cmd, uint8_t id)
{
    // Splits cmd at spaces and runs it without a shell, so quotes, wildcards and pipes have no
    // effect, and at most seven words are passed. With id 1 the result is 1 for mounted and 2 for
    // not mounted; with id 2 it is 3 when a line contains "failed". 0 means that no line matched
    // or the command could not be run.
    char text[256];
    snprintf(text, sizeof(text), "%s", cmd);
    const char *argv[8];
    int argc = 0;
    for (char *save = NULL, *w = strtok_r(text, " ", &save); w != NULL && argc < 7; w = strtok_r(NULL, " ", &save))
        argv[argc++] = w;
    argv[argc] = NULL;
    char out[4096];
    out[0] = '\0';
    LogWrite(LOG_INFO, "cmd:%s\r\n", cmd);
    if (argc == 0 || PlatRun(argv, out, sizeof(out)) == -1)
        return 0;
    int result = 0;
    for (char *save = NULL, *line = strtok_r(out, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
        if (id == 1 && strstr(line, "is not a mountpoint") != NULL)
            result = 2;
        else if (id == 1 && strstr(line, "is a mountpoint") != NULL)
            result = 1;
        else if (id == 2 && strstr(line, "failed") != NULL)
            result = 3;
        LogWrite(LOG_INFO, "result:%s\r\n", line);
    }
    return result;
}

// A plain unmount, which a busy partition refuses (a forced lazy one would
// leave it live under a second mount); it is mounted again only when it is
// really gone.
void ProtectFile(void)
{
    int usb = GetUsbState();
    if (usb == USB_STATE_CONFIGURED)
        return;
    int r = MyPopen("umount " EMMC_DEVICE, 2);
    LogWrite(LOG_INFO, "ProtectFile umount " EMMC_DEVICE ":%d, usb_state:%d\r\n", r, usb);
    // The mount state decides, not the result of the umount, which is merely logged. Only a clear
    // "not a mountpoint" goes on: 1 means the partition is still mounted, and 0 means that the
    // state is unknown, where mounting could stack a second mount.
    if (MyPopen("mountpoint " RECORD_ROOT "/", 1) != 2)
        return;
    r = MyPopen("mount " EMMC_DEVICE " " RECORD_ROOT "/", 2);
    LogWrite(LOG_INFO, "ProtectFile mount " EMMC_DEVICE " " RECORD_ROOT "/:%d, usb_state:%d\r\n", r, usb);
    // The source of this second mount lies under RECORD_ROOT, so it has to come after the
    // partition itself is back.
    if (MyPopen("mountpoint /userdata/ftp/" RECORD_DEFAULT_FOLDER, 1) != 2)
        return;
    r = MyPopen("mount " RECORD_ROOT "/" RECORD_DEFAULT_FOLDER " /userdata/ftp/" RECORD_DEFAULT_FOLDER, 2);
    LogWrite(LOG_INFO,
             "ProtectFile mount " RECORD_ROOT "/" RECORD_DEFAULT_FOLDER " /userdata/ftp/" RECORD_DEFAULT_FOLDER
             ":%d, usb_state:%d\r\n",
             r, usb);
}
