#include "gnss/gnss_data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_setup.h"
#include "platform/platform.h"
#include "tools/log/log.h"

int fd_gnss_data = -1;
pthread_mutex_t gnss_data_mutex_t = PTHREAD_MUTEX_INITIALIZER;

// The folder without its last slash, so that a link in its place is refused.
static const char kFolder[] = "/mnt/mmc/mmcblk0/1-record1";

// ---- user file name --------------------------------------------------------------

int setGnssDataFileName(const char *name, int len)
{
    if (name == NULL || len < 0)
        return -1;
    int fd = PlatOpen(GNSS_DATA_NAME_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    int rc = 0;
    for (int done = 0; done < len;) {
        ssize_t n = write(fd, name + done, (size_t)(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = -1;
            break;
        }
        done += (int)n;
    }
    fsync(fd);
    close(fd);
    sync();
    return rc;
}

int getGnssDataFileName(char *buf, int len)
{
    if (buf == NULL || len <= 0)
        return -1;
    memset(buf, 0, (size_t)len);
    int fd = PlatOpen(GNSS_DATA_NAME_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int got = 0;
    while (got < len - 1) {
        ssize_t n = read(fd, buf + got, (size_t)(len - 1 - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (int)n;
    }
    close(fd);
    return 0;
}

int ClearGnssDataFileName(void)
{
    return PlatUnlink(GNSS_DATA_NAME_FILE);
}

// The name is stored by a command and could have been put there by anyone
// with access to /app: only a plain file name is ever used.
int GnssDataPlainName(const char *name)
{
    size_t n = strlen(name);
    if (n == 0 || n > GNSS_DATA_NAME_MAX || strcmp(name, ".") == 0 || strstr(name, "..") != NULL)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c == '/' || c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

// ---- opening and closing -------------------------------------------------------------

// The last reason a file was refused for.
static std::atomic<int> s_refused{0};

// Logged once per reason, the automatic retries would repeat it otherwise.
static void RefuseOnce(int reason, const char *text)
{
    if (s_refused.exchange(reason) != reason)
        LogWrite(LOG_WARN, "gnss data file not opened: %s\r\n", text);
}

static int TimeStampName(char *out, size_t len)
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &zda);
    struct timespec ts;
    PlatWallClock(&ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    int n = snprintf(out, len, "%04d-%02d-%02d-%02d-%02d-%02d-gnss.log", zda.year, zda.month, zda.day, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
    return n > 0 && (size_t)n < len ? 0 : -1;
}

// Creates base, else base(0), base(1)... inside the folder. O_EXCL never
// opens what is there already, a link included.
static int CreateInFolder(int dirfd, const char *base)
{
    char name[GNSS_DATA_NAME_MAX + 32];
    snprintf(name, sizeof(name), "%s", base);
    for (int i = -1; i < 1000; i++) {
        if (i >= 0 && snprintf(name, sizeof(name), "%s(%d)", base, i) >= (int)sizeof(name))
            return -1;
        int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static int OpenLocked(void)
{
    if (fd_gnss_data >= 0)
        return -1;
    char base[GNSS_DATA_NAME_MAX + 2];
    if (getGnssDataFileName(base, sizeof(base)) == 0 && base[0] != '\0') {
        if (!GnssDataPlainName(base)) {
            RefuseOnce(1, "stored file name is not a plain name");
            return -1;
        }
    } else if (TimeStampName(base, sizeof(base)) != 0) {
        return -1;
    }
    int dirfd = PlatOpen(kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        if (errno != ENOENT)
            RefuseOnce(2, "the folder is no plain folder");
        return -1;
    }
    int fd = CreateInFolder(dirfd, base);
    close(dirfd);
    if (fd < 0) {
        RefuseOnce(3, "the file cannot be created");
        return -1;
    }
    fd_gnss_data = fd;
    return fd;
}

int OpenGnssDataFd(void)
{
    pthread_mutex_lock(&gnss_data_mutex_t);
    int fd = OpenLocked();
    pthread_mutex_unlock(&gnss_data_mutex_t);
    return fd;
}

int CloseGnssDataFd(void)
{
    pthread_mutex_lock(&gnss_data_mutex_t);
    int rc = -1;
    if (fd_gnss_data >= 0) {
        fsync(fd_gnss_data);
        close(fd_gnss_data);
        fd_gnss_data = -1;
        rc = 0;
    }
    pthread_mutex_unlock(&gnss_data_mutex_t);
    return rc;
}

// ---- writing -------------------------------------------------------------------------

// Only the command-port reader thread saves, so these need no lock.
static int s_auto_opened = 0;
static int s_auto_tried = 0;
static uint64_t s_auto_last_ms = 0;
static uint32_t s_appends = 0;

void GnssDataFileReset(void)
{
    CloseGnssDataFd();
    s_auto_opened = 0;
    s_auto_tried = 0;
    s_auto_last_ms = 0;
    s_appends = 0;
    s_refused = 0;
}

// Automatic mode opens the file once per run. A failed attempt (card or
// folder missing) is retried after a pause, not on every chunk, and the
// board is asked for the logs only once a file takes them.
static void AutoOpen(void)
{
    uint64_t now = PlatMonoMs();
    if (s_auto_tried && now - s_auto_last_ms < GNSS_DATA_RETRY_MS)
        return;
    s_auto_tried = 1;
    s_auto_last_ms = now;
    if (OpenGnssDataFd() < 0)
        return;
    s_auto_opened = 1;
    LogGnssDataSaveCmd();
}

static int FileIsOpen(void)
{
    pthread_mutex_lock(&gnss_data_mutex_t);
    int open = fd_gnss_data >= 0;
    pthread_mutex_unlock(&gnss_data_mutex_t);
    return open;
}

int SaveToGnssDataFd(const uint8_t *buf, int len)
{
    if (buf == NULL || len <= 0)
        return -1;
    // Every chunk of the command port comes here: the setting is peeked, not
    // locked (two system calls a read would cost more than the save).
    int mode = PeekReceiverConfigU8(ENTRY_GNSS_DATA_SAVE);
    if (mode <= 0)
        return -1;
    if (mode == 2 && !s_auto_opened && !FileIsOpen())
        AutoOpen();

    // A chunk goes in whole or not at all: a close waits for it.
    pthread_mutex_lock(&gnss_data_mutex_t);
    int rc = -1;
    if (fd_gnss_data >= 0) {
        int done = 0;
        while (done < len) {
            ssize_t n = write(fd_gnss_data, buf + done, (size_t)(len - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (int)n;
        }
        rc = done == len ? 0 : -1;
        if (++s_appends % GNSS_DATA_SYNC_EVERY == 0)
            fsync(fd_gnss_data);
    }
    pthread_mutex_unlock(&gnss_data_mutex_t);
    return rc;
}

void LogGnssDataSaveCmd(void)
{
    BoardCmdWrite(&GNSSCOM2Info, "unlog com2 m925b\r\n"
                                 "log com2 gpgga ontime 0.2\r\n"
                                 "log com2 bestposb ontime 0.1\r\n"
                                 "set m919real on 200 1\r\n"
                                 "log com2 gpsephemb onchanged\r\n"
                                 "log com2 bd2ephemb onchanged\r\n"
                                 "log com2 bd3ephemb onchanged\r\n"
                                 "log com2 gloephemerisb onchanged\r\n"
                                 "log com2 galephemb ontime 60\r\n"
                                 "RTKCOMMAND LIST\r\n"
                                 "LOG com2 SYSRTS ONTIME 1\r\n"
                                 "Saveconfig\r\n");
}
