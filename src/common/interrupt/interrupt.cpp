/*
 * Turns GPIO edges into actions for the PPS time base, the two push buttons and the hall key.
 * InterruptThread polls the lines of the table and calls the row's handler with the level read.
 * The button handlers act on short presses themselves and otherwise only stamp a timer;
 * KeyInterruptTimerHandleThread watches those timers and carries out the long presses. The two
 * threads share the timers, with 0 meaning disarmed, and the condition variable that wakes the
 * second one.
 */
#include "common/interrupt/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/storage/storage.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/init/pending_interrupt.h"
#include "common/init/pending_operate.h"
#include "common/message/stateevent.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "gnss/gnss_command.h"
#include "module/magnet/magnet.h"
#include "module/oled/oled.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "tools/log/log.h"
#include "tools/sqlite3/sql.h"

#define GPIO_PPS 52
#define HALL_STATE_EVENT_ID 1

// The row index is also the index into the poll array and the edge counters, so a new row needs
// INTERRUPT_ROWS raised with it.
const InterruptPara_S interrupt_para[INTERRUPT_ROWS] = {
    {GPIO_PPS, "rising", "in", "gpio52", PPSInterruptHandle},
    {115, "rising", "in", "gpio115", CameraInterruptHandle},
    {GPIO_KEY_POWER, "both", "in", "gpio84", KeyPowerInterruptHandle},
    {GPIO_KEY_DOWNLOAD, "both", "in", "gpio85", KeyDownLoadInterruptHandle},
    {GPIO_KEY_HALL, "both", "in", "GPIO117", KeyHallInterruptHandle},
    {107, "rising", "in", "gpio107", MagnetDataReadyInterruptHandle},
};

// Each timer holds the g_timer value at the moment of the press. The first two belong to one
// button each, the third to both held together.
SoftTimer KeyOsOff_timer{0};
SoftTimer KeyDL_timer{0};
SoftTimer DoubleKeyFreset_timer{0};
std::atomic<char> HallKeyFlag{0};

static std::atomic<uint32_t> s_edge_count[INTERRUPT_ROWS];
// False until the hall handler has seen the level the key has at start.
static bool s_hall_level_known;

// The keys have no use for the stopping routines' results.
static void KeyShutdown(void)
{
    Operate_Shutdown_NOLED();
}

static void KeyFactoryReset(void)
{
    Restore_ConfigFileHandle();
}

// Filled by position, so the entries must follow the field order of KeyActionOps.
const KeyActionOps g_KeyActionDefault = {
    LvTimerBtnGoBack, LvTimerDropDownMenu, LvTimerHallToMeasure,
    LVTimerDeleteWindow, KeyShutdown, KeyFactoryReset,
};
// Atomic because the interrupt thread and the long-press thread both load it while SetKeyActionOps
// may replace it.
static std::atomic<const KeyActionOps *> s_key_ops{&g_KeyActionDefault};

void SetKeyActionOps(const KeyActionOps *ops)
{
    // Only the pointer is kept, so the caller's table must outlive its use; NULL brings back the
    // defaults.
    s_key_ops = ops != NULL ? ops : &g_KeyActionDefault;
}

uint8_t GetHallKeyStatus(void)
{
    return (uint8_t)HallKeyFlag.load();
}

uint32_t InterruptEdgeCount(int row)
{
    return row >= 0 && row < INTERRUPT_ROWS ? s_edge_count[row].load() : 0;
}

void InterruptReset(void)
{
    KeyOsOff_timer = 0;
    KeyDL_timer = 0;
    DoubleKeyFreset_timer = 0;
    HallKeyFlag = 0;
    s_hall_level_known = false;
    for (std::atomic<uint32_t> &n : s_edge_count)
        n = 0;
    s_key_ops = &g_KeyActionDefault;
}

// The long-press thread sleeps while no key timer is armed.
static pthread_mutex_t s_key_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_key_armed = PTHREAD_COND_INITIALIZER;

static bool KeyTimersIdle(void)
{
    return KeyOsOff_timer == 0 && KeyDL_timer == 0 && DoubleKeyFreset_timer == 0;
}

static void KeyTimerWake(void)
{
    // The timer is stored before this lock is taken. Holding the mutex for the broadcast keeps it
    // from falling between the sleeper's check of the timers and its wait, where it would be lost.
    pthread_mutex_lock(&s_key_mutex);
    pthread_cond_broadcast(&s_key_armed);
    pthread_mutex_unlock(&s_key_mutex);
}

static void KeyTimerArm(SoftTimer &timer)
{
    uint32_t now = g_timer.load();
    timer = now != 0 ? now : 1; // 0 would read as disarmed
    KeyTimerWake();
}

static bool KeyTimerShort(const SoftTimer &timer)
{
    uint32_t stamp = timer.load();
    // Unsigned subtraction stays right when g_timer wraps: a stamp of 0xFFFFFFF0 and a current
    // value of 0x10 give 32. A stamp of 0 means that no press is being timed, or that a long press
    // has already used it up.
    return stamp != 0 && (uint32_t)(g_timer.load() - stamp) < KEY_LONG_PRESS_MS;
}

// A data-partition upgrade or a package from the controller is being written.
static bool KeyUpgradeRunning(void)
{
    // Read once, so both comparisons judge the same state.
    uint8_t emmc = g_EmmcUpgradeState;
    return !(emmc == US_NONE || emmc == US_EMMC_SKIP) || g_UpgradeBTflag != -1;
}

static bool KeyScreenActionAllowed(void)
{
    return !IsDialogShowing && !KeyUpgradeRunning();
}

static bool KeyPressed(int line)
{
    // The buttons are active low: level 0 means held down.
    return get_gpio_value(line) == 0;
}

void PPSInterruptHandle(const char *value)
{
    struct timeval t;
    GetLocalms(&t); // first: the stamp of the edge
    // Only the rising level updates the time base.
    if (value[0] != '1')
        return;
    InterruptSetPpsTime();
    SetPpsDiffTimeValue(&t);
}

void CameraInterruptHandle(const char *)
{
    // The trigger line is armed for the cameras; nothing is done with it yet.
}

void KeyPowerInterruptHandle(const char *value)
{
    if (value[0] == '0') {
        if (!KeyPressed(GPIO_KEY_DOWNLOAD)) {
            KeyTimerArm(KeyOsOff_timer);
        } else {
            // Holding both buttons must count only as the reset combination; left armed, this
            // timer would also toggle the recording.
            KeyDL_timer = 0;
            KeyTimerArm(DoubleKeyFreset_timer);
        }
        LogWrite(LOG_INFO, "key power: low \r\n");
        return;
    }
    // A long press that was already carried out has cleared the timer, so letting go afterwards
    // does not also go back.
    if (KeyTimerShort(KeyOsOff_timer) && KeyScreenActionAllowed())
        s_key_ops.load()->go_back();
    KeyOsOff_timer = 0;
    // Releasing either button cancels the reset, so both must stay down for the whole time.
    DoubleKeyFreset_timer = 0;
}

void KeyDownLoadInterruptHandle(const char *value)
{
    if (value[0] == '0') {
        if (KeyPressed(GPIO_KEY_POWER)) {
            // Mirror of the power handler: when download is pressed second, the pending power-off
            // is dropped in favour of the reset.
            KeyOsOff_timer = 0;
            KeyTimerArm(DoubleKeyFreset_timer);
        } else {
            KeyTimerArm(KeyDL_timer);
        }
        return;
    }
    if (KeyTimerShort(KeyDL_timer) && KeyScreenActionAllowed())
        s_key_ops.load()->drop_down_menu();
    KeyDL_timer = 0;
    DoubleKeyFreset_timer = 0;
}

static void HallKeyPress(void)
{
    // In normal mode a press can only close an open dialog. In tool mode it takes a survey point
    // if the measuring page and the database are open, and otherwise goes to measuring or closes
    // the dialog.
    const KeyActionOps *ops = s_key_ops.load();
    bool dialog = IsDialogShowing, upgrade = KeyUpgradeRunning();
    int mode = GetReceiverModeType();
    if (mode == RECEIVER_NORMAL_MODE) {
        if (dialog && !upgrade)
            ops->delete_window(10);
    } else if (mode == RECEIVER_TOOL_MODE) {
        if (!dialog && g_IsPageMeasure && IfSqlOpened)
            sem_post(&g_sem_hall); // one survey point
        else if (!dialog && !upgrade)
            ops->hall_to_measure();
        else if (dialog && !upgrade)
            ops->delete_window(10);
    }
}

void KeyHallInterruptHandle(const char *value)
{
    if (!s_hall_level_known) {
        // The initial level: a magnet already there at start is no press.
        s_hall_level_known = true;
        // With the magnet present at start, the flag stays 0 through its removal, and the next '1'
        // is the first real press.
        HallKeyFlag = 0;
    } else if (value[0] == '1' && HallKeyFlag == 0) {
        HallKeyFlag = 1;
        HallKeyPress();
    } else if (HallKeyFlag == 1) {
        HallKeyFlag = 0;
    }
    // Sent on every call, including the first one and those that leave the flag unchanged.
    send_switch_event_msg(HALL_STATE_EVENT_ID, (uint8_t)HallKeyFlag.load(), 0);
}

int OpenGPioValue(int line, int flags)
{
    (void)flags; // the platform opens it for reading, as edges need
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", line);
    int fd = PlatGpioEdgeOpen(line);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    printf("open %s sucess,fd = %d\r\n", path, fd);
    return fd;
}

static void InterruptDispatch(int row, int fd)
{
    char value[16];
    // When nothing was read, the handler is not called and the edge is not counted.
    if (PlatGpioEdgeRead(fd, interrupt_para[row].pin_num, value, sizeof(value)) <= 0)
        return;
    interrupt_para[row].InterruptFunc(value);
    // Counted after the handler returns, so a raised count means its work is done.
    s_edge_count[row]++;
}

void *InterruptThread(void *)
{
    // The last entry is the stop request, so tests can end the thread.
    struct pollfd fds[INTERRUPT_ROWS + 1];
    for (int k = 0; k < INTERRUPT_ROWS; k++) {
        const InterruptPara_S *row = &interrupt_para[k];
        // The line must be exported before its direction and edge files exist in sysfs.
        export_gpio(row->pin_num);
        set_gpio_config(row->pin_num, "direction", row->pin_dir);
        set_gpio_config(row->pin_num, "edge", row->pin_edge);
        // A line that fails to open keeps its slot with fd -1, which poll ignores, so the other
        // rows still work and the indexes still match.
        fds[k].fd = OpenGPioValue(row->pin_num, O_RDONLY);
        fds[k].events = PlatGpioEdgeEvents();
        fds[k].revents = 0;
        // The hall handler's first call learns the level the key has at start.
        if (row->InterruptFunc == KeyHallInterruptHandle && fds[k].fd >= 0)
            InterruptDispatch(k, fds[k].fd);
    }
    fds[INTERRUPT_ROWS] = {WorkThreadsStopFd(), POLLIN, 0};
    WorkThreadPause(1000);
    while (!WorkThreadsStopping()) {
        // No timeout is needed, because the stop descriptor in the last slot ends the wait.
        int n = poll(fds, INTERRUPT_ROWS + 1, -1);
        if (n < 0) {
            if (errno != EINTR)
                WorkThreadPause(100); // never spin on a persistent error
            continue;
        }
        for (int k = 0; k < INTERRUPT_ROWS; k++) {
            if (fds[k].fd >= 0 && (fds[k].revents & fds[k].events))
                InterruptDispatch(k, fds[k].fd);
        }
    }
    return NULL;
}

// Toggles the static recording: the switch, the manual mode, the monitor's
// run state, the board's raw-recording logs and the configuration file.
static void KeyRecordToggle(void)
{
    RecordFileConfig rec;
    // Without a valid copy the toggle is dropped; going on would write uninitialised data back as
    // configuration.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec) != 0)
        return;
    // If recording was enabled, on becomes 0 and the unlog command is sent below; if not, it
    // becomes 1 and the log command is sent.
    uint8_t on = rec.RecDSPara.Switch.Enable ? 0 : 1;
    if (on)
        memset(rec.StationName, 0, sizeof(rec.StationName));
    rec.RecDSPara.Switch.Enable = on;
    rec.RecMode = MANUAL_REC;
    // Shared memory is updated before the recorder is woken, so it finds the new state, and before
    // the file is written, so the change is saved.
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec);
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &on);
    RecordWake();
    SendLogRecordCommandToOEMBoard(on ? LOG_CMD_TYPE : UNLOG_CMD_TYPE);
    ConfigFileCtrl(WRITE_CONFIG);
    DebugInfo(on ? "Start recording.\r\n" : "End recording.\r\n");
}

int KeyInterruptTimerPass(void)
{
    const KeyActionOps *ops = s_key_ops.load();
    // The combination is checked first and returns 1, which ends the calling thread, so no other
    // key action follows a factory reset.
    if (TimerExpired(DoubleKeyFreset_timer, KEY_LONG_PRESS_MS)) {
        DoubleKeyFreset_timer = 0;
        SystemOffFlag = 1;
        GpioCtrlALL(1);
        ops->factory_reset();
        return 1;
    }
    if (TimerExpired(KeyOsOff_timer, KEY_LONG_PRESS_MS)) {
        // Disarmed before acting, so one hold triggers one action and the later release is not
        // taken for a short press.
        KeyOsOff_timer = 0;
        LogWrite(LOG_INFO, "key power: system off\r\n");
        SystemOffFlag = 1;
        GpioCtrlALL(1);
        // Flushes cached file data to storage before the shutdown routine runs.
        sync();
        ops->shutdown();
    }
    if (TimerExpired(KeyDL_timer, KEY_LONG_PRESS_MS)) {
        KeyDL_timer = 0;
        GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 300, 1);
        KeyRecordToggle();
    }
    return 0;
}

// Every 100 ms while a key is held; no wake-ups while none is.
void *KeyInterruptTimerHandleThread(void *)
{
    // Lets a stop request wake the wait below; with no key held, nothing else would.
    WorkThreadsOnStop(KeyTimerWake);
    while (!WorkThreadsStopping()) {
        pthread_mutex_lock(&s_key_mutex);
        // Checked in a loop because a condition wait can also return without a signal.
        while (KeyTimersIdle() && !WorkThreadsStopping())
            pthread_cond_wait(&s_key_armed, &s_key_mutex);
        pthread_mutex_unlock(&s_key_mutex);
        if (WorkThreadsStopping() || KeyInterruptTimerPass() != 0)
            break;
        // Sets the precision of a long press: it is noticed up to about 100 ms after the
        // threshold.
        PlatSleepMs(100);
    }
    return NULL;
}
