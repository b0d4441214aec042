// The power watchers: the USB state thread, the quick-charge thread and the
// battery monitor, with the fuel-gauge, supply and USB state files they
// keep open.
#include "module/battery/battery.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/config/product.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/stateevent.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

BatteryStatus_t BatStateMsg = {{0}, {0}, {BAT_CAPACITY_UNREADABLE}, {0}, {BAT_CAPACITY_UNREADABLE}, {0}, {0}};

std::atomic<int> usb_state{USB_STATE_DISCONNECTED};
std::atomic<unsigned> usb_cnt{0};
std::atomic<char> check_usb{0};
std::atomic<int> flag_qc{0};
std::atomic<int> search_flag{0};
std::atomic<uint8_t> bat_temp_protect{0};

#define USB_STATE_PERIOD_MS 10
#define QUICK_CHARGE_PERIOD_MS 100
#define MONITOR_PERIOD_MS 1000
#define USB_SETTLED_PAUSE_MS 11
#define USB_DISCONNECT_POLLS 1000 // about 10 s
#define USB_CONFIGURED_POLLS 100  // about 1 s
#define EXT_POWER_MV 4000
#define QC_LOW_MV 4000
#define QC_HIGH_MV 7000
#define SUPPLY_GONE_MV 3000
#define LOW_BATTERY_PCT 2
#define VERY_LOW_BATTERY_PCT 5
#define LOW_WARN_PCT 20
#define LOW_WARN_EVERY 12
#define LOW_WARN_PAUSE_MS 1700
#define CHARGING_FLASH_PAUSE_MS 200

// ---- kept-open files -------------------------------------------------------------------

// A sysfs file opened once and re-read from offset 0; an error closes it and
// the next read opens it again.
typedef struct {
    const char *path;
    int fd;
    pthread_mutex_t mutex; // the monitor and the quick-charge thread share the ADC
} KeptFile;

static KeptFile s_capacity_file = {BAT_CAPACITY_FILE, -1, PTHREAD_MUTEX_INITIALIZER};
static KeptFile s_adc_file = {BAT_ADC_FILE, -1, PTHREAD_MUTEX_INITIALIZER};
static KeptFile s_usb_file = {USB_STATE_FILE, -1, PTHREAD_MUTEX_INITIALIZER};

static void KeptCloseLocked(KeptFile *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

// Under the lock: the bytes read, 0 for an empty read, -1 when the file
// cannot be opened or read, -2 when the kept file is no longer under its
// path (removed or replaced: it would go on reading its last text).
static ssize_t KeptReadOnce(KeptFile *f, char *buf, size_t len)
{
    if (f->fd < 0)
        f->fd = PlatOpen(f->path, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0)
        return -1;
    ssize_t n = pread(f->fd, buf, len - 1, 0);
    struct stat st;
    if (n > 0 && fstat(f->fd, &st) == 0 && st.st_nlink == 0)
        n = -2;
    if (n <= 0)
        KeptCloseLocked(f);
    return n;
}

// Up to len-1 bytes from the start, NUL-terminated; the count, or -1 for a
// file that cannot be opened or read or reads empty. A stale file is
// dropped and the one now under the path read instead.
static int KeptRead(KeptFile *f, char *buf, size_t len)
{
    pthread_mutex_lock(&f->mutex);
    ssize_t n = KeptReadOnce(f, buf, len);
    if (n == -2)
        n = KeptReadOnce(f, buf, len);
    pthread_mutex_unlock(&f->mutex);
    buf[n > 0 ? n : 0] = '\0';
    return n > 0 ? (int)n : -1;
}

static void KeptClose(KeptFile *f)
{
    pthread_mutex_lock(&f->mutex);
    KeptCloseLocked(f);
    pthread_mutex_unlock(&f->mutex);
}

// A whole decimal number with nothing but white space around it.
static int ParseNumber(const char *text, long *out)
{
    char *end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0)
        return -1;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        end++;
    if (*end != '\0')
        return -1;
    *out = v;
    return 0;
}

// A number in lo..hi from a kept file; -1 otherwise, and the file is opened
// again next time.
static int KeptNumber(KeptFile *f, size_t max_len, long lo, long hi, long *out)
{
    char buf[16];
    if (max_len + 1 > sizeof(buf))
        max_len = sizeof(buf) - 1;
    if (KeptRead(f, buf, max_len + 1) < 0)
        return -1;
    if (ParseNumber(buf, out) != 0 || *out < lo || *out > hi) {
        KeptClose(f);
        return -1;
    }
    return 0;
}

int GetBatteryCapacity(void)
{
    long pct;
    return KeptNumber(&s_capacity_file, 8, 0, 100, &pct) == 0 ? (int)pct : BAT_CAPACITY_UNREADABLE;
}

int GetADC(void)
{
    long raw;
    if (KeptNumber(&s_adc_file, 8, 0, 65535, &raw) != 0)
        return 0;
    return (int)raw * 30 + 510;
}

int GetUsbState(void)
{
    return usb_state;
}

// ---- the settled USB state -------------------------------------------------------------

static pthread_mutex_t s_check_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_check_cond;
static pthread_once_t s_check_once = PTHREAD_ONCE_INIT;

// The wait is timed on the monotonic clock: the wall clock is set by the
// time sync while the handshake may wait.
static void CheckCondInit(void)
{
    MonotonicCondInit(&s_check_cond);
}

static void CheckUsbSet(char value)
{
    pthread_once(&s_check_once, CheckCondInit);
    pthread_mutex_lock(&s_check_mutex);
    check_usb = value;
    if (value)
        pthread_cond_broadcast(&s_check_cond);
    pthread_mutex_unlock(&s_check_mutex);
}

static void CheckUsbWakeOnStop(void)
{
    pthread_once(&s_check_once, CheckCondInit);
    pthread_mutex_lock(&s_check_mutex);
    pthread_cond_broadcast(&s_check_cond);
    pthread_mutex_unlock(&s_check_mutex);
}

// Until check_usb is set, at most ms, or a stop. Whether it was set.
static bool CheckUsbWait(unsigned ms)
{
    pthread_once(&s_check_once, CheckCondInit);
    struct timespec end;
    MonotonicDeadline(&end, ms);
    pthread_mutex_lock(&s_check_mutex);
    int rc = 0;
    while (!check_usb && !WorkThreadsStopping() && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&s_check_cond, &s_check_mutex, &end);
    bool set = check_usb != 0;
    pthread_mutex_unlock(&s_check_mutex);
    return set;
}

// ---- USB state thread ------------------------------------------------------------------

// true when the state changed; the poll counter then starts again.
static bool UsbEnter(int state)
{
    if (usb_state.exchange(state) == state)
        return false;
    usb_cnt = 0;
    return true;
}

static void UsbPortOpen(void)
{
    if (UsbVirtualUartInfo.fd >= 0)
        return;
    UartOpenPort(&UsbVirtualUartInfo, USB_UART_DEV, 115200);
    int fd = UsbVirtualUartInfo.fd;
    if (fd < 0)
        LogWrite(LOG_INFO, "Open usb ttyGS0 error!\r\n");
    else
        LogWrite(LOG_INFO, "-------------------open usb vritual uart fd = %d\r\n", fd);
}

static int UsbDisconnected(void)
{
    UsbEnter(USB_STATE_DISCONNECTED);
    if (check_usb || usb_cnt.fetch_add(1) + 1 < USB_DISCONNECT_POLLS)
        return 0;
    LogWrite(LOG_INFO, "-------------------check usb disconnect\r\n");
    CheckUsbSet(1);
    return USB_SETTLED_PAUSE_MS;
}

static int UsbConfigured(void)
{
    UsbEnter(USB_STATE_CONFIGURED);
    if (usb_cnt.fetch_add(1) + 1 != USB_CONFIGURED_POLLS)
        return 0;
    UsbPortOpen();
    LogWrite(LOG_INFO, "-------------------usb state: CONFIGURED\r\n");
    LogWrite(LOG_INFO, "-------------------check usb connect\r\n");
    CheckUsbSet(1);
    return USB_SETTLED_PAUSE_MS;
}

int UsbChargeDetPass(void)
{
    char buf[33];
    if (KeptRead(&s_usb_file, buf, sizeof(buf)) < 0)
        return 0;
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' '))
        buf[--n] = '\0';
    if (strcmp(buf, "CONNECTED") == 0) {
        if (UsbEnter(USB_STATE_CONNECTED))
            LogWrite(LOG_INFO, "-------------------usb state: CONNECTED\r\n");
        return 0;
    }
    if (strcmp(buf, "DISCONNECTED") == 0)
        return UsbDisconnected();
    if (strcmp(buf, "CONFIGURED") == 0)
        return UsbConfigured();
    return 0;
}

void *UsbChargeDetThread(void *)
{
    while (!WorkThreadsStopping())
        WorkThreadPause(USB_STATE_PERIOD_MS + UsbChargeDetPass());
    return NULL;
}

// ---- quick charge ----------------------------------------------------------------------

// In steps of at most 100 ms, so that a stop is seen within one.
int ChargePause(unsigned ms)
{
    while (ms > 0 && !WorkThreadsStopping()) {
        unsigned step = ms < 100 ? ms : 100;
        PlatSleepMs(step);
        ms -= step;
    }
    return WorkThreadsStopping() ? -1 : 0;
}

// USB lines to the adapter, then the detect pulses that ask it for 9 V.
static int QcPulses(void)
{
    LogWrite(LOG_INFO, "qc handshake start \r\n");
    GpioCtrlUsbSelHigh();
    if (ChargePause(200) != 0)
        return -1;
    GpioCtrlQcDetHigh();
    if (ChargePause(500) != 0)
        return -1;
    GpioCtrlQcDetLow();
    if (ChargePause(2000) != 0)
        return -1;
    if (GetDevType() == VKP47_BOARD) {
        GpioCtrlQcDetHigh();
        if (ChargePause(500) != 0)
            return -1;
    }
    if (ChargePause(1000) != 0)
        return -1;
    LogWrite(LOG_INFO, "qc handshake end\r\n");
    return 0;
}

int HandleChargingStatus(unsigned settle_ms)
{
    // A PC that never configures the gadget, or an unreadable state file,
    // must not hold the thread: after the bound the state at hand decides.
    CheckUsbWait(settle_ms);
    if (WorkThreadsStopping())
        return -1;
    if (usb_state == USB_STATE_DISCONNECTED && QcPulses() != 0)
        return -1;
    int mv = GetADC();
    LogWrite(LOG_INFO, "qc handshake adc:%d mV\r\n", mv);
    bool searching = search_flag != 0;
    uint8_t current;
    if (mv >= QC_HIGH_MV) {
        LogWrite(LOG_INFO, "qc sucess\r\n");
        current = searching ? CHARGE_CURRENT_0A4 : CHARGE_CURRENT_1A5;
        LogWrite(LOG_INFO, searching ? "9V searching !! set charge 0.4A \r\n" : "9V not search !! set charge 1.5A \r\n");
        SetChargeCurrent(current);
        flag_qc = 2;
        return 0;
    }
    LogWrite(LOG_INFO, "qc fail\r\n");
    current = searching ? CHARGE_CURRENT_0A4 : CHARGE_CURRENT_0A8;
    LogWrite(LOG_INFO, searching ? " 5V searching !! set charge 0.4A \r\n" : "5V not search !! set charge 0.8A \r\n");
    SetChargeCurrent(current);
    flag_qc = 1;
    if (usb_state == USB_STATE_DISCONNECTED) {
        GpioCtrlUsbSelLow();
        LogWrite(LOG_INFO, "qc switch otg\r\n");
    }
    return 0;
}

static int SatellitesInUse(void)
{
    GGAInfo gga;
    if (GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga) != 0)
        return 0;
    return gga.fix_satellite;
}

// The supply is gone: the next plug starts a new handshake, and the USB
// port and gadget are reset for the next host.
static void SupplyPulled(void)
{
    if (flag_qc > 0) {
        flag_qc = 0;
        usb_state = USB_STATE_DISCONNECTED;
        GpioCtrlUsbSelLow();
        LogWrite(LOG_INFO, "adc < 3000, flag qc = %d, USB swtich otg\r\n", flag_qc.load());
    }
    if (UsbVirtualUartInfo.fd < 0)
        return;
    UartClosePort(&UsbVirtualUartInfo);
    if (write_sysfs_text(USB_UDC_FILE, "none") != 0)
        LogWrite(LOG_ERROR, "reset UDC failed: %s\r\n", strerror(errno));
    LogWrite(LOG_INFO, "reset UDC\r\n-------------------close usb vritual uart\r\n");
}

void QuickChargePass(unsigned settle_ms)
{
    bat_temp_protect = GetChargeTemperatureState() ? 1 : 0;
    GetChargeState();
    search_flag = SatellitesInUse() > 3 ? 1 : 0;
    int mv = GetADC();
    if (mv > QC_LOW_MV && mv < QC_HIGH_MV && flag_qc == 0) {
        LogWrite(LOG_INFO, "adc %d - %d flag qc = %d\r\n", QC_LOW_MV, QC_HIGH_MV, flag_qc.load());
        CheckUsbSet(0);
        usb_cnt = 0;
        HandleChargingStatus(settle_ms);
    }
    if (mv < SUPPLY_GONE_MV)
        SupplyPulled();
}

void *QuickChargeThread(void *)
{
    WorkThreadsOnStop(CheckUsbWakeOnStop);
    bool started = false;
    while (!WorkThreadsStopping()) {
        if (!started && GetDevType() != NULL_DEV) {
            GpioCtrlChargeChipOn();
            started = true;
        }
        if (started)
            QuickChargePass(QC_SETTLE_WAIT_MS);
        WorkThreadPause(QUICK_CHARGE_PERIOD_MS);
    }
    return NULL;
}

// ---- battery monitor -------------------------------------------------------------------

static bool Full(int pct)
{
    return pct == 100 || pct == BAT_CAPACITY_UNREADABLE;
}

// Asked once: a stopping routine that returns (another stop runs) is not
// asked again every second.
static void LowBatteryShutdown(BatteryMonitor *m)
{
    m->shutdown_asked = 1;
    LogWrite(LOG_INFO, "battery low, system close !!!\r\n");
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 1000, 1000, 1);
    Operate_Shutdown();
}

static int OnBattery(BatteryMonitor *m, int pct)
{
    // Also after the supply was pulled: the charging pattern's PWN blink
    // has no end of its own.
    if (m->last_external != 0)
        GpioCtrlOnOff(GPIO_CTRL_LED_PWN, GPIO_CTRL_ON);
    m->low_readings = pct < LOW_BATTERY_PCT ? m->low_readings + 1 : 0;
    // Two readings in a row, and the supply measured again: one bad reading
    // or a plug at that moment does not switch the unit off.
    if (m->low_readings >= 2 && !m->shutdown_asked && GetADC() <= EXT_POWER_MV) {
        LowBatteryShutdown(m);
        return 0;
    }
    if (pct < VERY_LOW_BATTERY_PCT) {
        GpioCtrlBlinking(GPIO_CTRL_LED_BAT, 1000, 1000, -1);
        if (++m->warn_passes < LOW_WARN_EVERY)
            return 0;
        m->warn_passes = 0;
        GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 500, 2);
        return LOW_WARN_PAUSE_MS;
    }
    m->warn_passes = 0;
    if (pct < LOW_WARN_PCT)
        GpioCtrlBlinking(GPIO_CTRL_LED_BAT, 1000, 1000, -1);
    else
        GpioCtrlOnOff(GPIO_CTRL_LED_BAT, GPIO_CTRL_ON);
    return 0;
}

static void OnExternalPower(BatteryMonitor *m, int pct)
{
    m->low_readings = 0;
    if (Full(pct))
        GpioCtrlOnOff(GPIO_CTRL_LED_PWN, GPIO_CTRL_ON);
    else
        GpioCtrlBlinking(GPIO_CTRL_LED_PWN, 1000, 1000, -1);
    GpioCtrlOnOff(GPIO_CTRL_LED_BAT, GPIO_CTRL_ON);
}

static int PoweredPass(BatteryMonitor *m, int pct)
{
    int external = GetADC() > EXT_POWER_MV ? 1 : 0;
    BatStateMsg.bat_voltage_flag = external;
    send_switch_event_msg(EVENT_ID_EXT_POWER, (uint8_t)external, 0);
    send_switch_event_msg(EVENT_ID_BatteryAStatus, (uint8_t)pct, 0);
    send_switch_event_msg(EVENT_ID_BatteryBStatus, (uint8_t)pct, 0);
    int pause = 0;
    if (external)
        OnExternalPower(m, pct);
    else
        pause = OnBattery(m, pct);
    m->last_external = external;
    return pause;
}

static void ChargingVkp47(int pct)
{
    if (Full(pct))
        GpioCtrlOnOff(GPIO_CTRL_LED_BAT, GPIO_CTRL_ON);
    else
        GpioCtrlBlinking(GPIO_CTRL_LED_BAT, 1000, 1000, -1);
    GpioCtrlOnOff(GPIO_CTRL_LED_PWN, GPIO_CTRL_ON);
}

static void ChargingVkp52(int pct)
{
    if (bat_temp_protect) {
        GpioCtrlOnOff(GPIO_CTRL_LED_LEFT_GREEN, GPIO_CTRL_OFF);
        GpioCtrlOnOff(GPIO_CTRL_LED_RIGHT_GREEN, GPIO_CTRL_OFF);
    } else if (Full(pct)) {
        GpioCtrlOnOff(GPIO_CTRL_LED_LEFT_GREEN, GPIO_CTRL_ON);
        GpioCtrlOnOff(GPIO_CTRL_LED_RIGHT_GREEN, GPIO_CTRL_ON);
    } else if (pct <= 50) {
        GpioCtrlBlinking(GPIO_CTRL_LED_LEFT_GREEN, 1000, 1000, -1);
        GpioCtrlOnOff(GPIO_CTRL_LED_RIGHT_GREEN, GPIO_CTRL_OFF);
    } else {
        GpioCtrlOnOff(GPIO_CTRL_LED_LEFT_GREEN, GPIO_CTRL_ON);
        GpioCtrlBlinking(GPIO_CTRL_LED_RIGHT_GREEN, 1000, 1000, -1);
    }
}

static int ChargingOnlyPass(BatteryMonitor *m, int pct)
{
    int pause = 0;
    if (!m->charging_flash_done) {
        m->charging_flash_done = 1;
        GpioCtrlLedAllStartOff(100, 100); // clears the all-LED flag again
        pause = CHARGING_FLASH_PAUSE_MS;
    }
    if (DevCheckLcd()) // the screen MCU shows the charge
        return pause;
    int t = GetDevType();
    if (t == VKP47_BOARD)
        ChargingVkp47(pct);
    else if (t == VKP52_BOARD)
        ChargingVkp52(pct);
    return pause;
}

int BatteryHandlePass(BatteryMonitor *m)
{
    if (GetDevType() == NULL_DEV)
        return 0;
    int pct = GetBatteryCapacity();
    BatStateMsg.bat1_percent = pct;
    BatStateMsg.bat2_percent = pct;
    int det = GetGpioCtrlGnssONDet();
    if (det == 1)
        return ChargingOnlyPass(m, pct);
    if (det == 0 && StartUpLedFlag)
        return PoweredPass(m, pct);
    return 0;
}

void *BatteryHandleThread(void *)
{
    BatteryMonitor m = BATTERY_MONITOR_INIT;
    while (!WorkThreadsStopping())
        WorkThreadPause(MONITOR_PERIOD_MS + BatteryHandlePass(&m));
    return NULL;
}

void BatteryReset(void)
{
    KeptClose(&s_capacity_file);
    KeptClose(&s_adc_file);
    KeptClose(&s_usb_file);
    BatStateMsg.bat_voltage_flag = 0;
    BatStateMsg.bat1_value = 0;
    BatStateMsg.bat1_percent = BAT_CAPACITY_UNREADABLE;
    BatStateMsg.bat2_value = 0;
    BatStateMsg.bat2_percent = BAT_CAPACITY_UNREADABLE;
    BatStateMsg.charge_status = 0;
    BatStateMsg.is_charging = 0;
    usb_state = USB_STATE_DISCONNECTED;
    usb_cnt = 0;
    check_usb = 0;
    flag_qc = 0;
    search_flag = 0;
    bat_temp_protect = 0;
    ChargerReset();
}
