// Daily log file under "/userdata/log/".
#ifndef TOOLS_LOG_LOG_H
#define TOOLS_LOG_LOG_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#define LOG_FOLDER "/userdata/log/"

enum LogLevel_E {
    LOG_INFO = 1,
    LOG_DEBUG = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
};

typedef struct logseting {
    char filepath[512];
    uint32_t maxfilelen;
    uint8_t loglevel;
} LOGSET;

typedef struct log {
    char logtime[20];
    char filepath[512];
    FILE *logfile;
} LOG;

extern LOGSET logsetting;
extern LOG loging;
extern pthread_mutex_t mutex_log;

// Appends "[LEVEL] [time] text" to today's file; callers end text with CR LF.
int LogWrite(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Deletes log files oldest first while the partition has under 500 MiB free.
void cleanLogFile(void);

#endif
