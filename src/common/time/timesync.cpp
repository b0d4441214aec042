#include "common/time/timesync.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "analysis/oemanalysis/nmealog.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "tools/log/log.h"

std::atomic<uint8_t> onceDate{0};
std::atomic<uint8_t> phoneOnceDate{0};
std::atomic<uint8_t> G_SetTimeFlag{0};
std::atomic<int32_t> ppsDiffTime{PPS_DEFAULT_DIFF_MS};

// Ready before main runs, so no thread can take it before it exists.
static pthread_mutex_t g_TimeSyncMutex = PTHREAD_MUTEX_INITIALIZER;

// PPS thread only.
static int64_t PreUtc;
static int32_t PreUtcCnt;
static struct timeval G_1stLocalTimeMS;
static int32_t G_default_time = PPS_DEFAULT_DIFF_MS;
static NumberFrequency_S NumberFrequencyBuf[PPS_SAMPLE_ROWS + 1];
static int s_index;
static int first_lose;

void InitTimeSyncMutex(void)
{
    // The lock is statically initialised; kept for the start-up sequence.
}

void TimeSyncReset(void)
{
    onceDate = 0;
    phoneOnceDate = 0;
    G_SetTimeFlag = 0;
    ppsDiffTime = PPS_DEFAULT_DIFF_MS;
    PreUtc = 0;
    PreUtcCnt = 0;
    memset(&G_1stLocalTimeMS, 0, sizeof(G_1stLocalTimeMS));
    G_default_time = PPS_DEFAULT_DIFF_MS;
    memset(NumberFrequencyBuf, 0, sizeof(NumberFrequencyBuf));
    s_index = 0;
    first_lose = 0;
}

int GetConfigLocalTimeStatus(void)
{
    return onceDate.load();
}

int GetPhoneSetTimeStatus(void)
{
    return phoneOnceDate.load();
}

void SetPhoneSetTimeStatus(int value)
{
    phoneOnceDate = (uint8_t)value;
}

int32_t GetPpsDiffTimeValue(void)
{
    return ppsDiffTime.load();
}

void GetLocalms(struct timeval *tv)
{
    struct timespec ts;
    PlatWallClock(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

struct timeval CalTimeCost(const struct timeval *start, const struct timeval *end)
{
    struct timeval d;
    d.tv_sec = end->tv_sec - start->tv_sec;
    d.tv_usec = end->tv_usec - start->tv_usec;
    return d;
}

static int IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int Utc2GPSWeek(int year, int month, int day, int *week)
{
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (week == NULL || year < 1980 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    long days = 0;
    for (int y = 1980; y < year; y++)
        days += IsLeapYear(y) ? 366 : 365;
    for (int m = 1; m < month; m++)
        days += kMonthDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
    days += day - 6;
    if (days < 0)
        return -1;
    *week = (int)(days / 7);
    return 0;
}

uint64_t Utc2GPSms(int weekday, int hour, int minute, int second, long usec)
{
    return (uint64_t)weekday * 86400000ULL + (uint64_t)hour * 3600000ULL + (uint64_t)minute * 60000ULL +
           (uint64_t)second * 1000ULL + (uint64_t)(usec / 1000);
}

// System time plus the PPS correction, microseconds in 0..999999.
static void CorrectedTime(struct timeval *tv)
{
    GetLocalms(tv);
    int64_t us = (int64_t)tv->tv_usec + (int64_t)ppsDiffTime.load() * 1000;
    int64_t carry = us >= 0 ? us / 1000000 : -((999999 - us) / 1000000);
    tv->tv_sec += (time_t)carry;
    tv->tv_usec = (suseconds_t)(us - carry * 1000000);
}

// Week and UTC millisecond of the week of one time value, so both always
// describe the same instant.
static int GpsTimeOf(const struct timeval *tv, int *week, uint64_t *ms)
{
    struct tm tm;
    time_t t = tv->tv_sec;
    if (gmtime_r(&t, &tm) == NULL)
        return -1;
    if (Utc2GPSWeek(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, week) != 0)
        return -1;
    *ms = Utc2GPSms(tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec, (long)tv->tv_usec);
    return 0;
}

uint64_t GetLocalGpsMs(void)
{
    struct timeval tv;
    CorrectedTime(&tv);
    int week;
    uint64_t ms = 0;
    GpsTimeOf(&tv, &week, &ms);
    return ms;
}

int GetLocalGpsWeek(void)
{
    struct timeval tv;
    CorrectedTime(&tv);
    int week = 0;
    uint64_t ms;
    GpsTimeOf(&tv, &week, &ms);
    return week;
}

void GetPpsGpsTimeBySystem(GpsPPSTime_S *out)
{
    if (out == NULL)
        return;
    pthread_mutex_lock(&g_TimeSyncMutex);
    // One clock reading: separate readings for week and millisecond can
    // straddle the week's end and come out a whole week off.
    struct timeval tv;
    CorrectedTime(&tv);
    int week = 0;
    uint64_t ms = 0;
    if (GpsTimeOf(&tv, &week, &ms) != 0) {
        week = 0;
        ms = 0;
    }
    ms += GPS_LEAP_SECONDS * 1000ULL;
    if (ms >= GPS_WEEK_MS) {
        week++;
        ms -= GPS_WEEK_MS;
    }
    out->gpsWeek = (uint16_t)week;
    out->gpsWeekMs = ms;
    pthread_mutex_unlock(&g_TimeSyncMutex);
}

// The clock is set to whole second t at the PPS edge that starts it.
static int SetClockFromBoard(int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    if (gmtime_r(&tt, &tm) == NULL)
        return -1;
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    LogWrite(LOG_INFO, "%s\r\n", cmd);
    // Set as UTC directly: changing TZ would race every thread that reads local time.
    struct timespec ts;
    ts.tv_sec = tt;
    ts.tv_nsec = 0;
    PlatSetWallClock(&ts);

    g_insrtk_timer = g_timer.load();
    GetLocalms(&G_1stLocalTimeMS);
    printf("\r\n !!! G_1stLocalTimeMS:%ld \r\n\r\n", (long)G_1stLocalTimeMS.tv_sec);
    onceDate = 1;
    G_SetTimeFlag = 1;
    return 0;
}

int InterruptSetPpsTime(void)
{
    // One read: the board decoder thread updates it meanwhile.
    int64_t now = utc.load();
    if (!G_SetTimeFlag && now == PreUtc + 1) {
        if (PreUtcCnt++ >= 3) {
            now += 1; // the edge starts the next second
            if (SetClockFromBoard(now) != 0)
                PreUtcCnt = 0;
        }
    } else {
        PreUtcCnt = 0;
    }
    PreUtc = now;
    return G_SetTimeFlag.load();
}

static int CompareInt32(const void *a, const void *b)
{
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return x < y ? -1 : x > y;
}

// Most frequent sample value; on a tie the smallest.
static int32_t SampleMode(void)
{
    int32_t v[PPS_SAMPLE_ROWS];
    for (int k = 0; k < PPS_SAMPLE_ROWS; k++)
        v[k] = NumberFrequencyBuf[k].value;
    qsort(v, PPS_SAMPLE_ROWS, sizeof(v[0]), CompareInt32);
    int32_t best = v[0];
    uint32_t best_run = 0, run = 0;
    for (int k = 0; k < PPS_SAMPLE_ROWS; k++) {
        run = (k > 0 && v[k] == v[k - 1]) ? run + 1 : 1;
        if (run > best_run) {
            best_run = run;
            best = v[k];
        }
    }
    for (int k = 0; k < PPS_SAMPLE_ROWS; k++)
        NumberFrequencyBuf[k].count = 0;
    NumberFrequencyBuf[PPS_SAMPLE_ROWS].value = best;
    NumberFrequencyBuf[PPS_SAMPLE_ROWS].count = best_run;
    return best;
}

void SetPpsDiffTimeValue(const struct timeval *t)
{
    if (t == NULL || !G_SetTimeFlag)
        return;
    // The edge that set the clock was stamped before the set; restart from the next one.
    if (s_index == 1 && !first_lose) {
        s_index = 0;
        first_lose = 1;
        G_default_time = 1000 - (int32_t)(t->tv_usec / 1000);
        G_1stLocalTimeMS = *t;
        ppsDiffTime = G_default_time;
        printf("!!! set G_default_time = %d \r\n", G_default_time);
    }
    int64_t d = (int64_t)(t->tv_sec - G_1stLocalTimeMS.tv_sec) * 1000 +
                (int64_t)(t->tv_usec - G_1stLocalTimeMS.tv_usec) / 1000;
    // Drift against the nearest whole second since the reference edge: taken
    // from the phase, not from an edge count, so a missed edge costs nothing.
    int64_t seconds = (d >= 0 ? d + 500 : d - 500) / 1000;
    NumberFrequencyBuf[s_index].value = (int32_t)(d - seconds * 1000);
    NumberFrequencyBuf[s_index].count = 1;
    s_index++;
    if (s_index >= PPS_SAMPLE_ROWS) {
        ppsDiffTime = G_default_time - SampleMode();
        s_index = 0;
    }
}
