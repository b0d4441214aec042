// The GNSS data file of "set gnssdata save": a copy of the board's
// command-port output on the data partition.
#ifndef GNSS_GNSS_DATA_FILE_H
#define GNSS_GNSS_DATA_FILE_H

#include <pthread.h>
#include <stdint.h>

#define GNSS_DATA_NAME_FILE "/app/gnss_file_name.ini"
#define GNSS_DATA_FOLDER "/mnt/mmc/mmcblk0/1-record1/"
// Longest user file name.
#define GNSS_DATA_NAME_MAX 127
// Appends between two flushes to the card.
#define GNSS_DATA_SYNC_EVERY 1002
// Pause between two automatic opening attempts that failed.
#define GNSS_DATA_RETRY_MS 5000

// Open data file, -1 when closed; guarded by gnss_data_mutex_t.
extern int fd_gnss_data;
extern pthread_mutex_t gnss_data_mutex_t;

// Stores the user's file name (raw bytes); 0 / -1.
int setGnssDataFileName(const char *name, int len);
// The stored name into buf, NUL-terminated (at most len - 1 bytes); -1 when
// there is none.
int getGnssDataFileName(char *buf, int len);
int ClearGnssDataFileName(void);
// 1 when name is a plain file name: 1 to GNSS_DATA_NAME_MAX bytes, no "/",
// no "..", no control characters, not "."; else 0.
int GnssDataPlainName(const char *name);

// Creates a new data file in the folder: the stored name (a plain file name,
// checked here again) or a time-stamped one, "(0)", "(1)"... appended while
// the name is taken. Never follows a link. The descriptor, or -1 (folder
// missing, bad name, already open).
int OpenGnssDataFd(void);
// 0, or -1 when no file is open.
int CloseGnssDataFd(void);
// One chunk read from the board's command port; in automatic mode the first
// chunks also open the file. 0 when written, -1 when not.
int SaveToGnssDataFd(const uint8_t *buf, int len);
// The logs the data file records, on the data port.
void LogGnssDataSaveCmd(void);
// Back to the state at process start: no file open, automatic mode not yet
// tried, no refusal logged.
void GnssDataFileReset(void);

#endif
