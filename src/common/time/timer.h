// The process millisecond clock and the software timers the supervisor checks.
#ifndef COMMON_TIME_TIMER_H
#define COMMON_TIME_TIMER_H

#include <stdint.h>

#include <atomic>

// A software timer holds the g_timer value it was armed at, 0 when disarmed.
typedef std::atomic<uint32_t> SoftTimer;

extern std::atomic<uint32_t> g_timer;

extern SoftTimer g_watchdog_timer;
extern SoftTimer g_insrtk_timer;
extern SoftTimer g_gnssmsg_timer;
extern SoftTimer g_radio_timer;
extern SoftTimer g_nmea_upload_timer;
extern SoftTimer g_bt_update_timer;
extern SoftTimer laserback_timer;
extern SoftTimer emmc_timer;
extern SoftTimer imu_need_reset_timer;
extern SoftTimer cloud_send_gga_timer;
extern SoftTimer g_connect_timer;
extern SoftTimer g_zyr_request_timer;
extern SoftTimer sounder_connect_stat_timer;
extern SoftTimer sounder_heartbeat_timer;
extern SoftTimer g_radio_recv_timer;
extern SoftTimer Uart5SwitchTimer;
extern SoftTimer GetLaserVersionTimer;

// True when the timer is armed and has run at least period ms.
bool TimerExpired(const SoftTimer &timer, uint32_t period);
// Back to the state at process start: the clock at 1, every timer of this
// module disarmed, no retry counted.
void TimerReset(void);

// One row of the supervisor: a timer, its period and what to do when it has
// run that long (the action re-arms or disarms). A row without a timer runs
// on every pass; powered rows run only while the unit is not merely charging.
typedef struct {
    SoftTimer *timer;
    uint32_t period;
    uint8_t powered_only;
    void (*action)(void);
} TimerRow_S;

extern const TimerRow_S G_TimerTable[];
extern const int G_TimerTableRows;

void TimerControlPassTable(const TimerRow_S *rows, int n);
void TimerControlPass(void);
void *TimerCountThread(void *arg);
void *TimerControlThread(void *arg);

#endif
