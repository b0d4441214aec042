// The system clock set once from the GNSS board's UTC at a PPS edge, the
// measured offset of its sub-second phase from the PPS, and the GPS week and
// millisecond of the week derived from the corrected clock.
#ifndef COMMON_TIME_TIMESYNC_H
#define COMMON_TIME_TIMESYNC_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

// GPS - UTC. The one place this number lives; change it with the next leap second.
#define GPS_LEAP_SECONDS 18
#define GPS_WEEK_MS 604800000ULL
// 1980-01-06 00:00:00 UTC, the start of GPS week 0.
#define GPS_EPOCH_UNIX 315964800LL

#define PPS_SAMPLE_ROWS 60
// Correction in ms before any PPS measurement.
#define PPS_DEFAULT_DIFF_MS 22

typedef struct GpsPpsTag {
    uint16_t gpsWeek;
    uint64_t gpsWeekMs;
} GpsPPSTime_S;

// One sample of the offset ring: the drift value and its run count.
typedef struct {
    int32_t value;
    uint32_t count;
} NumberFrequency_S;

extern std::atomic<uint8_t> onceDate;
extern std::atomic<uint8_t> phoneOnceDate;
extern std::atomic<uint8_t> G_SetTimeFlag;
extern std::atomic<int32_t> ppsDiffTime;

// PPS edge, clock still unset: counts the edges at which the board time
// advanced by one second and sets the clock at the fourth. G_SetTimeFlag.
int InterruptSetPpsTime(void);
// PPS edge with the system time t of the edge: one offset sample.
void SetPpsDiffTimeValue(const struct timeval *t);
int32_t GetPpsDiffTimeValue(void);

void GetLocalms(struct timeval *tv);
uint64_t GetLocalGpsMs(void);
int GetLocalGpsWeek(void);
void GetPpsGpsTimeBySystem(GpsPPSTime_S *out);

// Whole weeks from 1980-01-06 to the date; 0, or -1 for a date before the
// GPS epoch or outside the calendar.
int Utc2GPSWeek(int year, int month, int day, int *week);
uint64_t Utc2GPSms(int weekday, int hour, int minute, int second, long usec);
// end - start, each field on its own (no borrow between them).
struct timeval CalTimeCost(const struct timeval *start, const struct timeval *end);

void InitTimeSyncMutex(void);
// Back to the state at process start: the clock never set, no PPS sample,
// the default offset.
void TimeSyncReset(void);
int GetConfigLocalTimeStatus(void);
int GetPhoneSetTimeStatus(void);
void SetPhoneSetTimeStatus(int value);

#endif
