/*
 * Runs the periodic and one-shot duties of the process from a coarse software clock.
 * TimerCountThread advances g_timer by 100 about every 100 ms, and TimerControlThread walks
 * G_TimerTable at the same pace and calls the action of each row that is due. A SoftTimer holds
 * the clock value at which it was armed, with 0 meaning off. The walk does not touch the stamps:
 * an action stores the current clock to run again after its period or 0 to stop, and a stamp left
 * as it was stays due on each pass.
 */
#include "common/time/timer.h"

#include <stdio.h>
#include <string.h>

#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_setup.h"
#include "module/battery/battery.h"
#include "module/datacall/datacall.h"
#include "module/emmc/emmc.h"
#include "module/imu/imu.h"
#include "module/radio/radio.h"
#include "module/sounder/sounder.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/taleso.h"
#include "tools/log/log.h"

// Starting at 1 and stepping by 100 the clock stays odd, even after wrapping at 2^32, so a stamp
// taken from it can never be the 0 that means off.
std::atomic<uint32_t> g_timer{1};

SoftTimer g_watchdog_timer{0};
SoftTimer g_insrtk_timer{0};
SoftTimer g_gnssmsg_timer{0};
SoftTimer g_radio_timer{0};
SoftTimer g_nmea_upload_timer{0};
SoftTimer g_bt_update_timer{0};
SoftTimer laserback_timer{0};
SoftTimer emmc_timer{0};
SoftTimer imu_need_reset_timer{0};
SoftTimer cloud_send_gga_timer{0};
SoftTimer g_connect_timer{0};
SoftTimer g_zyr_request_timer{0};
SoftTimer sounder_connect_stat_timer{0};
SoftTimer sounder_heartbeat_timer{0};
SoftTimer g_radio_recv_timer{0};
SoftTimer Uart5SwitchTimer{0};
SoftTimer GetLaserVersionTimer{0};

static int s_gnss_retry_cnt;
static int s_radio_retry_cnt;

// The stamp is loaded once, so another thread clearing it between the test and the subtraction
// does no harm. Unsigned arithmetic carries over the wrap: a stamp of 4294967201 and a clock of 5
// give 100 elapsed.
bool TimerExpired(const SoftTimer &timer, uint32_t period)
{
    uint32_t stamp = timer.load();
    return stamp != 0 && (uint32_t)(g_timer.load() - stamp) >= period;
}

// Puts clock, stamps and retry counters back to their start values. A new SoftTimer has to be
// added to this list, or it keeps a stamp from the old clock, which after the reset looks long
// expired.
void TimerReset(void)
{
    SoftTimer *const timers[] = {
        &g_watchdog_timer, &g_insrtk_timer, &g_gnssmsg_timer, &g_radio_timer,
        &g_nmea_upload_timer, &g_bt_update_timer, &laserback_timer, &emmc_timer,
        &imu_need_reset_timer, &cloud_send_gga_timer, &g_connect_timer, &g_zyr_request_timer,
        &sounder_connect_stat_timer, &sounder_heartbeat_timer, &g_radio_recv_timer, &Uart5SwitchTimer,
        &GetLaserVersionTimer,
    };
    for (SoftTimer *t : timers)
        t->store(0);
    g_timer = 1;
    s_gnss_retry_cnt = 0;
    s_radio_retry_cnt = 0;
}

static void LaserBackTimerHandle(void)
{
    char text[1024];
    text[0] = '\0';
    EncodeLaserBack(0, text, sizeof(text));
    SendMsgToConnected(text, (int)strlen(text));
    DebugInfo("%s", text);
    laserback_timer = g_timer.load();
}

static void Uart5SwitchTimerHandle(void)
{
    Uart5SwitchBackToLcd(3000);
}

static void LaserVersionTimerHandle(void)
{
    // One shot: the stamp is cleared, so the request is not repeated unless the timer is armed
    // again.
    GetLaserVersionTimer = 0;
    GpioCtrlLaserOff();
    if (GetLaserVersion() == 0)
        LogWrite(LOG_INFO, "Get laser version failed!\r\n");
}

static void WatchdogTimerHandle(void)
{
    g_watchdog_timer = g_timer.load();
    GetGpioCtrlWatchDogFeed();
}

static void InsRawTimerHandle(void)
{
    g_insrtk_timer = g_timer.load();
    LogInsRawData();
}

// Six retries at most after the start-up request, then the board is left alone.
static void GnssVersionTimerHandle(void)
{
    g_gnssmsg_timer = g_timer.load();
    ReInitGnssUartBaudRate();
    GnssDefaultRequestMsg();
    // The counter is tested before it is raised: runs with 0 to 4 leave the timer armed, and the
    // sixth, with 5, cancels the stamp set at the top. The counter then stays above 4, so arming
    // the timer later gives a single run until TimerReset clears it.
    if (s_gnss_retry_cnt > 4)
        g_gnssmsg_timer = 0;
    s_gnss_retry_cnt++;
    LogWrite(LOG_INFO, "GNSS get version timeout, send cmd again\r\n");
}

static void RadioInfoTimerHandle(void)
{
    g_radio_timer = g_timer.load();
    GetRadioInfo();
    // Counts as in the GNSS handler, but the sixth run also calls RadioOnOffHandle, unless
    // GetWebUpdateState reports something other than 0.
    if (s_radio_retry_cnt > 4) {
        g_radio_timer = 0;
        if (GetWebUpdateState() == 0)
            RadioOnOffHandle();
    }
    s_radio_retry_cnt++;
    LogWrite(LOG_INFO, "RADIO get version timeout, send cmd again\r\n");
}

static void LogCleanTimerHandle(void)
{
    emmc_timer = g_timer.load();
    // The fraction is dropped before the test, so 499.9 counts as 499 and triggers the cleaning.
    // The figure logged below was measured before it.
    int free_mib = (int)GetMMCFreeSpace(LOG_FOLDER);
    if (free_mib < 500)
        cleanLogFile();
    LogWrite(LOG_INFO, "emmcFreeSize:%d\r\n", free_mib);
}

static void ImuResetTimerHandle(void)
{
    ImuModuleInit();
    LogWrite(LOG_ERROR, "reset imu!\r\n");
    // Stamped after the initialisation, so the time that takes is not deducted from the 10000
    // until the next reset. The reset repeats until other code clears the stamp.
    imu_need_reset_timer = g_timer.load();
}

static int CloudServiceSelected(void)
{
    NtripClientConfig nc;
    // An unreadable configuration counts as not selected, so no upload is posted on unknown
    // settings.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc) != 0)
        return 0;
    return nc.IsTaleso == 1;
}

static void CloudGgaTimerHandle(void)
{
    cloud_send_gga_timer = g_timer.load();
    // The upload runs in the cloud worker: the service may take its time,
    // the watchdog feed and the other duties may not wait for it.
    if (CloudServiceSelected() && NtripConnectStateGet() == NTRIP_CONNECT_SUCCESS)
        CloudGgaUploadPost();
}

static void TimeStatusTimerHandle(void)
{
    g_connect_timer = g_timer.load();
    // Any one of the three time sources being set ends the polling; until then the message goes
    // out again each second.
    if (GetPhoneSetTimeStatus() || GetConfigLocalTimeStatus() || GetNetSetTimeStatus())
        g_connect_timer = 0;
    else
        Send2BinaryMsg();
}

static void SounderTimeoutHandle(void)
{
    sounder_connect_stat_timer = 0;
    SetSounderType(0);
    // Sent after the type was set to 0, so that the event carries the new type and not that of the
    // lost sounder.
    send_switch_event_msg(87, GetSounderType(), 0);
}

static void ExtPowerTimeoutHandle(void)
{
    sounder_heartbeat_timer = 0;
    SetExternalPowerSupply_RT9492(0);
}

// The first event forces the second one out even when the status is unchanged.
static void RadioEventTimerHandle(void)
{
    g_radio_recv_timer = g_timer.load();
    send_switch_event_msg(50, 255, 0);
    send_switch_event_msg(50, 1, 0);
}

static void LedPatternHandle(void)
{
    GpioCtrlAllLedsHandle();
}

// Columns are the stamp, the period in ms, whether the row needs power, and the action. Rows run
// in this order on one thread, so a slow action delays the ones after it, the watchdog feed
// included.
const TimerRow_S G_TimerTable[] = {
    {NULL, 0, 0, LedPatternHandle},
    {&laserback_timer, 1000, 0, LaserBackTimerHandle},
    {&Uart5SwitchTimer, 3000, 0, Uart5SwitchTimerHandle},
    {&GetLaserVersionTimer, 3000, 0, LaserVersionTimerHandle},
    {&g_watchdog_timer, 50000, 0, WatchdogTimerHandle},
    // The upgrade receiver has no monitor of its own yet.
    {&g_bt_update_timer, BT_UPGRADE_TIMEOUT_MS, 0, UpgradeBtTimeoutHandle},
    {&g_insrtk_timer, 500, 1, InsRawTimerHandle},
    {&g_gnssmsg_timer, 2000, 1, GnssVersionTimerHandle},
    {&g_radio_timer, 2000, 1, RadioInfoTimerHandle},
    {&emmc_timer, 50000, 1, LogCleanTimerHandle},
    {&imu_need_reset_timer, 10000, 1, ImuResetTimerHandle},
    {&cloud_send_gga_timer, 60000, 1, CloudGgaTimerHandle},
    {&g_connect_timer, 1000, 1, TimeStatusTimerHandle},
    {&sounder_connect_stat_timer, 5000, 1, SounderTimeoutHandle},
    {&sounder_heartbeat_timer, 60000, 1, ExtPowerTimeoutHandle},
    {&g_radio_recv_timer, 2000, 1, RadioEventTimerHandle},
};
const int G_TimerTableRows = sizeof(G_TimerTable) / sizeof(G_TimerTable[0]);

// A detect level of 0 counts as powered. A row skipped for lack of power keeps its stamp, so if
// its period has run out meanwhile it fires on the first pass with power. A row without a timer,
// such as the LED pattern, runs on each pass.
void TimerControlPassTable(const TimerRow_S *rows, int n)
{
    int powered = -1; // the power-detect line is read once per pass, when needed
    for (int i = 0; i < n; i++) {
        const TimerRow_S *row = &rows[i];
        if (row->powered_only) {
            if (powered < 0)
                powered = GetGpioCtrlGnssONDet() == 0;
            if (!powered)
                continue;
        }
        if (row->timer == NULL || TimerExpired(*row->timer, row->period))
            row->action();
    }
}

void TimerControlPass(void)
{
    TimerControlPassTable(G_TimerTable, G_TimerTableRows);
    OperateWakeIfPending();
}

void *TimerCountThread(void *arg)
{
    while (!WorkThreadsStopping()) {
        // Adds the nominal sleep, not measured time, so the clock lags slightly behind real time
        // and periods are approximate, in steps of 100.
        g_timer += 100;
        PlatSleepMs(100);
    }
    return NULL;
}

void *TimerControlThread(void *arg)
{
    // Armed with the clock's own start value, since 0 would leave both duties off. The first
    // watchdog feed is thus due when g_timer reaches 50001, counted from the start of the clock
    // and not of this thread.
    g_watchdog_timer = 1;
    emmc_timer = 1;
    while (!WorkThreadsStopping()) {
        TimerControlPass();
        PlatSleepMs(100);
    }
    return NULL;
}
