/*
 * Checks names against a fixed ASCII alphabet and converts file intervals and sample rates between
 * their stored codes and minutes or seconds. No function keeps state, so calls need no order. A
 * stored interval below 1 is minutes over 100 and one from 1 on is hours; both directions of the
 * conversion rely on that split.
 */
#include "common/storage/recordname.h"

#include <math.h>
#include <string.h>

static int PlainChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int RecordPlainName(const char *name)
{
    if (name == NULL)
        return 0;
    size_t n = 0;
    for (; name[n] != '\0'; n++) {
        // A 31st character is refused here, so the scan reads no further than index 30.
        if (n >= RECORD_NAME_MAX || !PlainChar(name[n]))
            return 0;
    }
    return n > 0;
}

int RecordPlainField(const char *field, size_t width)
{
    // strnlen returns width when the field holds no NUL; RecordPlainName relies on one.
    if (field == NULL || strnlen(field, width) == width)
        return 0;
    return RecordPlainName(field);
}

int RecordPlainFileName(const char *name)
{
    if (name == NULL || name[0] == '.')
        return 0;
    size_t n = 0;
    for (; name[n] != '\0'; n++) {
        if (n >= RECORD_FILE_NAME_MAX || !(PlainChar(name[n]) || name[n] == '.'))
            return 0;
    }
    return n > 0;
}

int RecordIntervalCode(double rec_interval)
{
    double code = rec_interval * 100.0;
    if (!(code > 0)) // also NaN
        return 0;
    // Clamped before the cast, as a larger value or infinity does not fit an int.
    if (code >= 2147483647.0)
        return 2147483647;
    return (int)lround(code);
}

int RecordIntervalMinutes(double rec_interval)
{
    if (!(rec_interval > 0))
        return 0;
    double minutes = rec_interval >= 1.0 ? rec_interval * 60.0 : rec_interval * 100.0;
    if (minutes >= 2147483647.0)
        return 2147483647;
    return (int)lround(minutes);
}

int RecordIntervalFromMinutes(long minutes, double *rec_interval)
{
    if (rec_interval == NULL)
        return -1;
    if (minutes == 0) {
        *rec_interval = 0;
        return 0;
    }
    if (minutes > 0 && minutes < 60) {
        *rec_interval = minutes / 100.0;
        return 0;
    }
    if (minutes >= 60 && minutes <= 1440 && minutes % 60 == 0) {
        *rec_interval = minutes / 60.0;
        return 0;
    }
    return -1;
}

int RecordRateFromSeconds(double seconds, int8_t *rate)
{
    if (rate == NULL || !isfinite(seconds) || seconds < 0)
        return -1;
    // The sign tells the unit: 0.2 s gives 5, 30 s gives -30, 1.9 s gives -1. 0.005 s and 129 s
    // fall outside int8_t.
    double code = seconds < 1 && seconds != 0 ? trunc(1.0 / seconds) : trunc(-seconds);
    if (code < -128 || code > 127)
        return -1;
    *rate = (int8_t)code;
    return 0;
}

double RecordRateSeconds(int8_t rate)
{
    // Rate 0 yields negative zero, equal to 0 but with its sign bit set.
    return rate > 0 ? 1.0 / rate : -(double)rate;
}
