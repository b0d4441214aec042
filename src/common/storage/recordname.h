// Checks and unit conversions of the record settings that every writer of
// them (controller commands, screen, web process) and the recorder share.
#ifndef COMMON_STORAGE_RECORDNAME_H
#define COMMON_STORAGE_RECORDNAME_H

#include <stddef.h>
#include <stdint.h>

// Longest station or folder name: what message 1312 can show.
#define RECORD_NAME_MAX 30
// Longest file name in a station directory.
#define RECORD_FILE_NAME_MAX 255

// 1 when name is a plain name: 1 to 30 letters, digits, "-" and "_" (so
// never "." or ".."), else 0.
int RecordPlainName(const char *name);
// The same test on a fixed field of width bytes that must hold a NUL.
int RecordPlainField(const char *field, size_t width);
// 1 when name is a plain file name of a station directory: 1 to 255
// letters, digits, "-", "_" and ".", not beginning with "." (so never "."
// or ".."), else 0. Record files carry a type after a dot (".tlb", ".24O").
int RecordPlainFileName(const char *name);

// The interval code I of RecInterval: RecInterval x 100 rounded (0.29 gives
// 29, not 28). 0 or less: never split; 1..99: minutes; 2400: daily; other
// values from 100: hours.
int RecordIntervalCode(double rec_interval);
// The file interval in minutes as message 1311 reports it (0.15 gives 15,
// 1.0 gives 60, 24.0 gives 1440, 0 gives 0).
int RecordIntervalMinutes(double rec_interval);
// A controller's file interval of n minutes as stored: 0 for 0, n / 100 for
// 1..59, n / 60 for whole hours up to 24. 0, or -1 for any other n.
int RecordIntervalFromMinutes(long minutes, double *rec_interval);

// The sample-rate code of a sample interval of d seconds: a whole rate 1/d
// (truncated) below 1 s, else -d (truncated). 0, or -1 when d is not a
// number, negative, or gives a code outside the signed 8-bit field.
int RecordRateFromSeconds(double seconds, int8_t *rate);
// Seconds between epochs of a rate code: n > 0 gives 1/n, else -n.
double RecordRateSeconds(int8_t rate);

#endif
