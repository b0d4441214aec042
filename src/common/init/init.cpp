/*
 * Brings the receiver up in a fixed order, hardware before software, and provides the primitives
 * the main loop runs on. The loop sleeps on an eventfd: MainLoopWake makes it readable,
 * MainLoopWait sleeps until then, and MainLoopPass does one round of work whose result is meant as
 * the next MainLoopWait argument. SIGPIPE takes the same route, since the handler only counts and
 * wakes, and LogPendingSignals writes the log lines later in normal thread context.
 */
#include "common/init/init.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "common/time/timesync.h"
#include "gnss/gnss_setup.h"
#include "module/battery/battery.h"
#include "module/bt/bt.h"
#include "module/camera/camera.h"
#include "module/emmc/emmc.h"
#include "module/imu/imu.h"
#include "module/insrtk/insrtk_init.h"
#include "module/magnet/magnet.h"
#include "module/oled/oled.h"
#include "module/radio/radio.h"
#include "module/wifi/wifi.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

#define SPI_UART_DRIVER "/app/wk2xxx_spi.ko"

static std::atomic<uint8_t> systemInitFlag{0};
// Both totals only grow; the gap between them is the number of signals still to be logged.
static std::atomic<int> s_sigpipe_count{0};
static std::atomic<int> s_sigpipe_logged{0};
// The main loop sleeps on it until there is something to do; made before
// the signal handler that writes it is installed.
static int s_main_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void SetSystemInitFlag(uint8_t value)
{
    systemInitFlag = value;
}

uint8_t GetSystemInitFlag(void)
{
    return systemInitFlag;
}

// Async-signal-safe: only write(2) and a lock-free counter.
void sigpipe_handler(int signo)
{
    // The 11 characters here, at most 10 digits and the 5 closing bytes make 26, well inside the
    // 48. The number is formatted by hand because snprintf is not async-signal-safe.
    char text[48] = "\n\n\n\nsiganl ";
    size_t n = strlen(text);
    char digits[12];
    int d = 0;
    // Digits come out lowest first, so 13 is stored as '3', '1' and copied back in reverse below.
    // The d == 0 test makes a value of 0 still print one digit.
    for (int v = signo; d == 0 || v > 0; v /= 10)
        digits[d++] = (char)('0' + v % 10);
    while (d > 0)
        text[n++] = digits[--d];
    memcpy(text + n, "\r\n\n\n\n", 5);
    ssize_t w = write(STDOUT_FILENO, text, n + 5);
    (void)w;
    s_sigpipe_count++;
    MainLoopWake();
}

// Async-signal-safe: one write(2).
void MainLoopWake(void)
{
    // An eventfd adds up what is written to it, so several wakes before the next read merge into
    // one.
    uint64_t one = 1;
    ssize_t w = write(s_main_wake_fd, &one, sizeof(one));
    (void)w;
}

void MainLoopWait(int more)
{
    struct pollfd p = {s_main_wake_fd, POLLIN, 0};
    // The eventfd is left unread here, so a wake that arrives during this sleep is still pending
    // and ends the next blocking wait at once.
    if (more) {
        PlatSleepMs(MAIN_LOOP_PERIOD_MS);
        return;
    }
    // A signal interrupts poll with EINTR; on the retry the handler's own wake has already made
    // the descriptor readable.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    // Reading sets the counter back to 0; otherwise the next poll would return immediately.
    uint64_t v;
    ssize_t r = read(s_main_wake_fd, &v, sizeof(v));
    (void)r;
}

void MainLoopReset(void)
{
    systemInitFlag = 0;
    // The logged total catches up with the count instead of both being cleared, which leaves
    // nothing to log.
    s_sigpipe_logged = s_sigpipe_count.load();
    uint64_t v;
    // The descriptor is non-blocking, so this returns at once even when no wake is pending.
    ssize_t r = read(s_main_wake_fd, &v, sizeof(v));
    (void)r;
}

void InstallSignalHandlers(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sigpipe_handler;
    sigemptyset(&sa.sa_mask);
    // With a handler in place, writing to a closed pipe or socket fails with EPIPE instead of
    // ending the process.
    sigaction(SIGPIPE, &sa, NULL);
}

void LogPendingSignals(void)
{
    while (s_sigpipe_logged.load() < s_sigpipe_count.load()) {
        s_sigpipe_logged++;
        // One line per signal: with 3 received and 1 logged, two lines follow. The number is fixed
        // because the handler is installed for SIGPIPE alone.
        LogWrite(LOG_INFO, "*** recv signal %d ***\r\n", SIGPIPE);
    }
}

void SetCorePattern(void)
{
    // The setting applies to the whole system, not just this process. If it cannot be opened, the
    // old pattern stays and start-up goes on.
    int fd = PlatOpen("/proc/sys/kernel/core_pattern", O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t w = write(fd, CORE_PATTERN, strlen(CORE_PATTERN));
    (void)w;
    close(fd);
}

static void LoadSpiUartDriver(void)
{
    if (PlatAccess(SPI_UART_DRIVER, F_OK) != 0)
        return;
    SystemCallArgs("insmod", SPI_UART_DRIVER, NULL);
    PlatSleepMs(100);
}

void HardwareInit(void)
{
    // GPIO setup comes first, and the SPI UART driver is loaded before the UARTs are initialised.
    GpioCtrlCfgInit();
    LoadSpiUartDriver();
    AllUsedUartInit();
    InitGnssUart();
    ist8308_Init();
    BtHardwareInit();
    installWifiModule();
    ImuUartInit();
}

void SharedMemoryDataInit(void)
{
    float total = GetMMCCapacity(EMMC_MOUNT_POINT);
    float free_mib = GetMMCFreeSpace(EMMC_MOUNT_POINT);
    SetMonitorParaToSharedMemory(ENTRY_ALL_SPACE, &total);
    SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, &free_mib);
    char version[64];
    memset(version, 0, sizeof(version));
    // The zeroed buffer supplies the terminator, so SOFTWARE_VERSION must stay shorter than 64
    // characters.
    memcpy(version, SOFTWARE_VERSION, strlen(SOFTWARE_VERSION));
    SetReceiverConfigParaToSharedMemory(ENTRY_SOFTWARE_VERSION, version);
}

// A unit on the charger waits here until it is switched on or set to power on by itself.
static void WaitWhileOnlyCharging(void)
{
    while (GetGpioCtrlGnssONDet() == 1) {
        uint8_t auto_on = 0;
        // The setting is read again every 100 ms, so a change made while charging also ends the
        // wait.
        GetReceiverConfigParaFromSharedMemory(ENTRY_AUTO_POWER_ON, &auto_on);
        if (auto_on != 0) {
            GpioCtrlGNSSOn();
            break;
        }
        PlatSleepMs(100);
    }
}

static void ConfigureImu(void)
{
    GetImuExternPara();
    if (DevInsType() == 0)
        return;
    ImuConfig();
    ImuConfig();
    InitInsrtkResource();
}

static void StartFittedHardware(void)
{
    GpioCtrlRadioOn();
    if (DevCheckNet() != 0)
        GpioCtrl4GPowerKeyOn();
    GnssDefaultRequestMsg();
    g_gnssmsg_timer = g_timer.load();
    GpioCtrlStartUp();
    if (DevCheckRadio() != 0) {
        // The supervisor asks again every 2 s until the board type arrives.
        g_radio_timer = g_timer.load();
        GetRadioInfo();
    }
    if (GetDevType() == VHQ31_BOARD) {
        CreateQrCodePng(1);
        CreateQrCodePng(2);
        SetReceiverModeType(RECEIVER_TOOL_MODE);
    }
}

void SoftwareInit(void)
{
    // The card is mounted before its capacity is read, and shared memory exists before the
    // configuration and the monitor values are stored in it.
    MountMMC();
    InitSharedMemory();
    ConfigFileCtrl(READ_CONFIG);
    SharedMemoryDataInit();
    InitChargeChip();
    InitTimeSyncMutex(); // before any thread can take the PPS time base
    CreatePrepareWorkThread();
    DevDetect();
    GetGpioCtrlWatchDogFeed();
    // Blocks while the unit only charges; the remaining work threads and the radio are started
    // after it.
    WaitWhileOnlyCharging();
    LvTimerCloseChargePage();
    InitCamConfig();
    GnssDefaultRequestMsg();
    ConfigureImu();
    RecordInitBuffers();
    CreateAllWorkThread();
    StartFittedHardware();
}

void AllSoftHardInit(void)
{
    HardwareInit();
    SoftwareInit();
    // Set only after both stages have returned, so a reader that sees 1 knows they are complete.
    SetSystemInitFlag(1);
    StartWorkThread(OperateWatchThread, NULL, 128 * 1024);
    UpgradeEMMC();
}

int MainLoopPass(void)
{
    Korvo_OperateHandle();
    int ran = CameraOrderPoll();
    LogPendingSignals();
    return ran;
}
