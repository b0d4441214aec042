/*
 * Appends each message to a file named after the current local day, opening and closing it on
 * every call, so a new day starts a new file by itself. LogWrite holds mutex_log while
 * LogWriteLocked fills the shared loging record and writes through it. cleanLogFile works on the
 * same folder and removes files in name order, which is date order for names of the form
 * year-month-day.
 */
#include "tools/log/log.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "module/emmc/emmc.h"
#include "platform/platform.h"

LOGSET logsetting = {"", 4096, 255};
LOG loging;
pthread_mutex_t mutex_log = PTHREAD_MUTEX_INITIALIZER;

static const char *const LogLevelText[] = {"", "INFO", "DEBUG", "WARN", "ERROR"};

static const char *LevelText(int level)
{
    // Slot 0 only fills the table up to LOG_INFO = 1; a level outside 1 to 4 is printed as LOG.
    return (level >= LOG_INFO && level <= LOG_ERROR) ? LogLevelText[level] : "LOG";
}

static void LocalTm(struct tm *tm)
{
    time_t now = PlatTime();
    localtime_r(&now, tm);
}

static void LogSetFilePath(const struct tm *tm)
{
    char day[16], path[512];
    strftime(day, sizeof(day), "%Y-%m-%d", tm);
    snprintf(path, sizeof(path), "%s%s.log", LOG_FOLDER, day);
    if (strcmp(path, logsetting.filepath) != 0)
        snprintf(logsetting.filepath, sizeof(logsetting.filepath), "%s", path);
    snprintf(loging.filepath, sizeof(loging.filepath), "%s", path);
}

static int LogWriteLocked(int level, const char *fmt, va_list ap)
{
    struct stat st;
    if (PlatStat(LOG_FOLDER, &st) != 0)
        PlatMkdir(LOG_FOLDER, 0700);
    struct tm tm;
    LocalTm(&tm);
    LogSetFilePath(&tm);
    strftime(loging.logtime, sizeof(loging.logtime), "%Y-%m-%d %H:%M:%S", &tm);
    loging.logfile = PlatFopen(loging.filepath, "a+");
    if (loging.logfile == NULL) {
        perror("Open Log File Fail!");
        return -1;
    }
    char text[2048];
    // Text beyond 2047 bytes is cut off, along with any line ending it had.
    vsnprintf(text, sizeof(text), fmt, ap);
    fprintf(loging.logfile, "[%s] [%s] %s", LevelText(level), loging.logtime, text);
    fflush(loging.logfile);
    fclose(loging.logfile);
    loging.logfile = NULL;
    return 0;
}

int LogWrite(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The path, time and file handle sit in one global record, so calls must not overlap.
    pthread_mutex_lock(&mutex_log);
    int rc = LogWriteLocked(level, fmt, ap);
    pthread_mutex_unlock(&mutex_log);
    va_end(ap);
    return rc;
}

static int IsRegularLogEntry(const char *name)
{
    char path[600];
    struct stat st;
    snprintf(path, sizeof(path), "%s%s", LOG_FOLDER, name);
    return PlatLstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Deletes one file at a time and measures again, so no more goes than needed.
void cleanLogFile(void)
{
    struct dirent **list = NULL;
    int n = PlatScandir(LOG_FOLDER, &list, NULL, alphasort);
    if (n < 0) {
        LogWrite(LOG_INFO, "path %s num < 0,return\r\n", LOG_FOLDER);
        return;
    }
    int i = 0;
    for (; i < n; i++) {
        // The scan has no filter and also returns the entries for the folder itself and its
        // parent; those and subfolders are passed over.
        if (!IsRegularLogEntry(list[i]->d_name))
            continue;
        double free_mib = GetMMCFreeSpace(LOG_FOLDER);
        printf("emmcFreeSize = %lf\r\n", free_mib);
        if (free_mib >= 500)
            break;
        char path[600], text[700];
        snprintf(path, sizeof(path), "%s%s", LOG_FOLDER, list[i]->d_name);
        snprintf(text, sizeof(text), "%s %s", "rm", path);
        printf("%s:%s\r\n", "cleanLogFile", text);
        PlatUnlink(path);
    }
    // Starts again from 0, because the scan's entries must all be freed even when the loop above
    // stopped early.
    for (i = 0; i < n; i++)
        free(list[i]);
    free(list);
}
