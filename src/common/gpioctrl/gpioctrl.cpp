#include "common/gpioctrl/gpioctrl.h"

#include <string.h>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "tools/log/log.h"

const GpioNumList_S GpioNumList[GPIO_NUM_LIST_ROWS] = {
    {GPIO_RADIO, "RADIO", 0},
    {GPIO_GNSS_ON, "GNSS_ON", 2},
    {GPIO_LASER_PWREN, "LASER_PWREN", 0},
    {GPIO_LED_PWN, "LED_PWN", 2},
    {GPIO_LED_DL, "LED_DL", 2},
    {GPIO_LED_BAT, "LED_BAT", 2},
    {GPIO_LED_SAT, "LED_SAT", 2},
    {GPIO_LED_RTK, "LED_RTK", 2},
    {GPIO_SYS_OFF, "SYS_OFF", 2},
    {GPIO_ON_QCDET, "ON_QCDET", 2},
    {GPIO_USB_SEL, "USB_SEL", 2},
    {GPIO_OS_CE_CHG, "OS_CE_CHG", 2},
    {GPIO_GNSS_RESET, "GNSS_RESET", 2},
    {GPIO_SEL_MCU_LINE, "SEL_MCU", 1},
    {GPIO_RADIO_RESET, "RADIO_RESET", 2},
    {GPIO_LCD_RESET, "LCD_RESET", 2},
    {GPIO_GNSS_ON_DET, "GNSS_ON_DET", 2},
    {GPIO_OS_DONE, "OS_DONE", 2},
    {GPIO_OS_DONE, "GNSS_OFF_VHQ31", 2},
    {GPIO_PWREN_4G, "PWREN_4G", 1},
    {GPIO_POWERKEY_4G, "POWERKEY_4G", 2},
    {GPIO_WK2204_RST, "WK2204_RST", 0},
};

GpioCtrlCfg_S GpioCtrlCfgArray[GPIO_CTRL_MUN_MAX];
pthread_mutex_t g_GpioCtrlMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<char> g_GpioCtrlAllFlag{0};
std::atomic<uint8_t> StartUpLedFlag{0};
std::atomic<uint8_t> SystemOffFlag{0};

// Signalled under g_GpioCtrlMutex by every request: the engine sleeps while
// nothing is to be driven.
static pthread_cond_t s_engine_cond = PTHREAD_COND_INITIALIZER;
// The satellite pattern's position on VKP52_BOARD (supervisor thread only).
static int s_vkp52_count;
// The first request since the engine went idle, under g_GpioCtrlMutex: the
// grid starts there, however late the engine wakes up to it. 0: none.
static uint64_t s_first_request_ms;

#define PWM_PERIOD "380000"
#define PWM_DUTY_HALF "190000"
#define PWM_DUTY_FULL "380000"
#define ENGINE_STEP_MS 100
#define ENGINE_CATCH_UP_STEPS 20 // later than this, the grid starts anew

static int Board(void)
{
    return GetDevType();
}

static int WatchdogBoard(void)
{
    int t = Board();
    return t == VKP47_BOARD || t == VKP52_BOARD;
}

// ---- switches ------------------------------------------------------------------------

void GpioCtrlRadioOn(void)
{
    if (WatchdogBoard() && get_gpio_value(GPIO_RADIO) == 0)
        set_gpio_level(GPIO_RADIO, 1);
}

void GpioCtrlRadioOff(void)
{
    if (WatchdogBoard())
        set_gpio_level(GPIO_RADIO, 0);
}

int GetRadioPower(void)
{
    return WatchdogBoard() ? get_gpio_value(GPIO_RADIO) : 0;
}

void GpioCtrlRadioResetHigh(void)
{
    if (WatchdogBoard())
        set_gpio_level(GPIO_RADIO_RESET, 1);
}

void GpioCtrlRadioResetLow(void)
{
    if (WatchdogBoard())
        set_gpio_level(GPIO_RADIO_RESET, 0);
}

void RadioHwReset(void)
{
    GpioCtrlRadioResetHigh();
    PlatSleepMs(20);
    GpioCtrlRadioResetLow();
}

void GpioCtrlLcdResetHigh(void)
{
    if (Board() == VKP47_BOARD)
        set_gpio_level(GPIO_LCD_RESET, 1);
}

void GpioCtrlLcdResetLow(void)
{
    if (Board() == VKP47_BOARD)
        set_gpio_level(GPIO_LCD_RESET, 0);
}

void GpioCtrlLaserOn(void) { set_gpio_level(GPIO_LASER_PWREN, 1); }
void GpioCtrlLaserOff(void) { set_gpio_level(GPIO_LASER_PWREN, 0); }
void GpioCtrlGNSSOn(void) { set_gpio_level(GPIO_GNSS_ON, 1); }
void GpioCtrlGNSSOff(void) { set_gpio_level(GPIO_GNSS_ON, 0); }
void SetGpioCtrlGNSSResetHigh(void) { set_gpio_level(GPIO_GNSS_RESET, 1); }
void SetGpioCtrlGNSSResetLow(void) { set_gpio_level(GPIO_GNSS_RESET, 0); }

void GnssHwReset(void)
{
    SetGpioCtrlGNSSResetHigh();
    PlatSleepMs(1);
    SetGpioCtrlGNSSResetLow();
}

int GetGpioCtrlGnssONDet(void) { return get_gpio_value(GPIO_GNSS_ON_DET); }
void GpioCtrl4G_EN_ON(void) { set_gpio_level(GPIO_PWREN_4G, 1); }
void GpioCtrl4G_EN_OFF(void) { set_gpio_level(GPIO_PWREN_4G, 0); }
void GpioCtrl4GPowerKeyOn(void) { set_gpio_level(GPIO_POWERKEY_4G, 1); }
void GpioCtrl4GPowerKeyOff(void) { set_gpio_level(GPIO_POWERKEY_4G, 0); }

// A line switched with its log line, as the power and USB paths want them.
static void LoggedLevel(const char *what, int line, int level)
{
    int ret = set_gpio_level(line, level);
    LogWrite(LOG_INFO, "%s, set gpio %d %d,ret = %d\r\n", what, line, level, ret);
}

void GpioCtrlSystemOff(void)
{
    int ret = set_gpio_level(GPIO_SYS_OFF, 1);
    LogWrite(LOG_INFO, "system off!! set gpio %d %d,ret = %d\r\n", GPIO_SYS_OFF, 1, ret);
}

void GpioCtrlUsbSelHigh(void) { LoggedLevel("USB SEL QC", GPIO_USB_SEL, 1); }
void GpioCtrlUsbSelLow(void) { LoggedLevel("USB SEL OTG", GPIO_USB_SEL, 0); }
void GpioCtrlQcDetHigh(void) { LoggedLevel("ON_QCDET", GPIO_ON_QCDET, 1); }
void GpioCtrlQcDetLow(void) { LoggedLevel("ON_QCDET", GPIO_ON_QCDET, 0); }
void GpioCtrlChargeChipOn(void) { set_gpio_level(GPIO_OS_CE_CHG, 0); } // enable is active low

// The watchdog counts edges: a line left high would be fed once in its life.
// On VHQ31_BOARD the same line switches the GNSS board off.
int GetGpioCtrlWatchDogFeed(void)
{
    if (!WatchdogBoard())
        return 0;
    set_gpio_level(GPIO_OS_DONE, 0);
    PlatSleepMs(1);
    set_gpio_level(GPIO_OS_DONE, 1);
    LogWrite(LOG_INFO, "feeding watch dog\r\n");
    return 0;
}

// ---- beeper --------------------------------------------------------------------------

static void BeepSetUp(const char *duty)
{
    set_pwm_config(PWM_BEEP, "period", PWM_PERIOD);
    set_pwm_config(PWM_BEEP, "duty_cycle", duty);
    set_pwm_config(PWM_BEEP, "polarity", "normal");
}

void InitPassiveBeep(void)
{
    if (export_pwm(PWM_BEEP) != 0)
        LogWrite(LOG_INFO, "export pwm 0 fail\r\n");
    BeepSetUp(PWM_DUTY_HALF);
}

void BeepOn(void) { set_pwm_level(PWM_BEEP, 1); }
void BeepOff(void) { set_pwm_level(PWM_BEEP, 0); }

static void BeepTimes(int n)
{
    for (int i = 0; i < n; i++) {
        BeepOn();
        PlatSleepMs(500);
        BeepOff();
        PlatSleepMs(500);
    }
}

void BeepBurn(int n)
{
    set_pwm_config(PWM_BEEP, "period", PWM_PERIOD);
    set_pwm_config(PWM_BEEP, "duty_cycle", PWM_DUTY_FULL);
    BeepTimes(n);
    set_pwm_config(PWM_BEEP, "period", PWM_PERIOD);
    set_pwm_config(PWM_BEEP, "duty_cycle", PWM_DUTY_HALF);
    BeepTimes(n);
}

// ---- LED lines -----------------------------------------------------------------------

static void LedLine(int line, int level)
{
    set_gpio_level(line, level);
}

static void LedVkp47(int line, int level)
{
    if (Board() == VKP47_BOARD)
        LedLine(line, level);
}

static void LedPwnOn(void) { LedLine(GPIO_LED_PWN, 1); }
static void LedPwnOff(void) { LedLine(GPIO_LED_PWN, 0); }
static void LedBatOn(void) { LedVkp47(GPIO_LED_BAT, 1); }
static void LedBatOff(void) { LedVkp47(GPIO_LED_BAT, 0); }
static void LedDlOn(void) { LedVkp47(GPIO_LED_DL, 1); }
static void LedDlOff(void) { LedVkp47(GPIO_LED_DL, 0); }
static void LedSatOn(void) { LedVkp47(GPIO_LED_SAT, 1); }
static void LedSatOff(void) { LedVkp47(GPIO_LED_SAT, 0); }
static void LedRtkOn(void) { LedVkp47(GPIO_LED_RTK, 1); }
static void LedRtkOff(void) { LedVkp47(GPIO_LED_RTK, 0); }
static void VKP52_LED_Left_Green(void) { LedLine(GPIO_LED_RTK, 1); }
static void VKP52_LED_Left_Green_Off(void) { LedLine(GPIO_LED_RTK, 0); }
static void VKP52_LED_Left_Red(void) { LedLine(GPIO_LED_SAT, 1); }
static void VKP52_LED_Left_Red_Off(void) { LedLine(GPIO_LED_SAT, 0); }
static void VKP52_LED_Right_Green(void) { LedLine(GPIO_LED_BAT, 1); }
static void VKP52_LED_Right_Green_Off(void) { LedLine(GPIO_LED_BAT, 0); }
static void VKP52_LED_Right_Red(void) { LedLine(GPIO_LED_DL, 1); }
static void VKP52_LED_Right_Red_Off(void) { LedLine(GPIO_LED_DL, 0); }

static const struct {
    void (*on)(void);
    void (*off)(void);
} kOutputs[GPIO_CTRL_MUN_MAX] = {
    {LedPwnOn, LedPwnOff},
    {LedBatOn, LedBatOff},
    {LedDlOn, LedDlOff},
    {LedSatOn, LedSatOff},
    {LedRtkOn, LedRtkOff},
    {BeepOn, BeepOff},
    {VKP52_LED_Left_Green, VKP52_LED_Left_Green_Off},
    {VKP52_LED_Left_Red, VKP52_LED_Left_Red_Off},
    {NULL, NULL}, // left orange: no line of its own
    {VKP52_LED_Right_Green, VKP52_LED_Right_Green_Off},
    {VKP52_LED_Right_Red, VKP52_LED_Right_Red_Off},
    {NULL, NULL}, // right orange
};

// ---- requests ------------------------------------------------------------------------

// Callers pass raw numbers: an id outside the table is no output.
static GpioCtrlCfg_S *Output(int output)
{
    if (output < 0 || output >= GPIO_CTRL_MUN_MAX || GpioCtrlCfgArray[output].on == NULL)
        return NULL;
    return &GpioCtrlCfgArray[output];
}

// Under the mutex: the engine has something to drive.
static void EngineWake(void)
{
    if (s_first_request_ms == 0)
        s_first_request_ms = PlatMonoMs();
    pthread_cond_signal(&s_engine_cond);
}

void GpioCtrlOnOff_NoLock(int output, int status)
{
    GpioCtrlCfg_S *o = Output(output);
    if (o == NULL || status < GPIO_CTRL_OFF || status > GPIO_CTRL_PENDING)
        return;
    o->status = (GpioCtrlStatus_e)status;
    EngineWake();
}

void GpioCtrlOnOff(int output, int status)
{
    if (Output(output) == NULL || g_GpioCtrlAllFlag == 1)
        return;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    GpioCtrlOnOff_NoLock(output, status);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

// The engine steps 100 ms: other times are rounded up, so that a cycle
// always ends.
static int StepTime(int ms)
{
    return (ms + ENGINE_STEP_MS - 1) / ENGINE_STEP_MS * ENGINE_STEP_MS;
}

static bool BlinkArgsValid(int on_ms, int off_ms, int count)
{
    return on_ms >= 0 && off_ms >= 0 && count != 0 && count >= -1;
}

static void BlinkSet(GpioCtrlCfg_S *o, int on_ms, int off_ms, int count, bool restart)
{
    o->loop_count = count;
    o->on_time = StepTime(on_ms);
    o->off_time = StepTime(off_ms);
    if (restart) {
        o->rest_on_time = o->on_time;
        o->rest_off_time = o->off_time;
        o->since_ms = PlatMonoMs();
        PlatBlinkRecord(o->since_ms, (int)(o - GpioCtrlCfgArray), "start");
    }
    o->status = GPIO_CTRL_BLINKING;
    EngineWake();
}

void GpioCtrlBlinking_NoLock(int output, int on_ms, int off_ms, int count)
{
    GpioCtrlCfg_S *o = Output(output);
    if (o != NULL && BlinkArgsValid(on_ms, off_ms, count))
        BlinkSet(o, on_ms, off_ms, count, true);
}

void GpioCtrlBlinking(int output, int on_ms, int off_ms, int count)
{
    GpioCtrlCfg_S *o = Output(output);
    if (o == NULL || !BlinkArgsValid(on_ms, off_ms, count) || g_GpioCtrlAllFlag == 1)
        return;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    // A running blink keeps its cycle and takes the new times from the next.
    BlinkSet(o, on_ms, off_ms, count, o->status != GPIO_CTRL_BLINKING);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

void GpioCtrlBlinkingCover(int output, int on_ms, int off_ms, int count)
{
    GpioCtrlCfg_S *o = Output(output);
    if (o == NULL || !BlinkArgsValid(on_ms, off_ms, count) || g_GpioCtrlAllFlag == 1)
        return;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    bool restart = o->cover == 0;
    o->cover = 1;
    BlinkSet(o, on_ms, off_ms, count, restart);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

void SetGpioCtrlAllFlag(char flag)
{
    g_GpioCtrlAllFlag = flag;
}

char GetGpioCtrlAllFlag(void)
{
    return g_GpioCtrlAllFlag;
}

// The LEDs of the board kind, in the order the whole-unit patterns use.
static int BoardLeds(int *out)
{
    static const int vkp47[] = {GPIO_CTRL_LED_BAT, GPIO_CTRL_LED_PWN, GPIO_CTRL_LED_RTK, GPIO_CTRL_LED_SAT,
                                GPIO_CTRL_LED_DL};
    static const int vkp52[] = {GPIO_CTRL_LED_LEFT_GREEN, GPIO_CTRL_LED_LEFT_RED, GPIO_CTRL_LED_RIGHT_GREEN,
                                GPIO_CTRL_LED_RIGHT_RED};
    int t = Board();
    const int *list = t == VKP47_BOARD ? vkp47 : t == VKP52_BOARD ? vkp52 : NULL;
    int n = t == VKP47_BOARD ? 5 : t == VKP52_BOARD ? 4 : 0;
    for (int i = 0; i < n; i++)
        out[i] = list[i];
    return n;
}

static const int kFiveLeds[] = {GPIO_CTRL_LED_BAT, GPIO_CTRL_LED_PWN, GPIO_CTRL_LED_RTK, GPIO_CTRL_LED_SAT,
                                GPIO_CTRL_LED_DL};

void GpioCtrlAllLed(int status)
{
    g_GpioCtrlAllFlag = 1;
    int leds[5];
    int n = BoardLeds(leds);
    pthread_mutex_lock(&g_GpioCtrlMutex);
    for (int i = 0; i < n; i++)
        GpioCtrlOnOff_NoLock(leds[i], status);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

void GpioCtrlALL(int status)
{
    g_GpioCtrlAllFlag = 1;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    if (Board() == VKP52_BOARD) {
        GpioCtrlOnOff_NoLock(GPIO_CTRL_LED_LEFT_RED, GPIO_CTRL_OFF);
        GpioCtrlOnOff_NoLock(GPIO_CTRL_LED_RIGHT_RED, GPIO_CTRL_OFF);
        GpioCtrlOnOff_NoLock(GPIO_CTRL_LED_LEFT_GREEN, status);
        GpioCtrlOnOff_NoLock(GPIO_CTRL_LED_RIGHT_GREEN, status);
    } else {
        for (int led : kFiveLeds)
            GpioCtrlOnOff_NoLock(led, status);
    }
    GpioCtrlOnOff_NoLock(GPIO_CTRL_BEEP, status);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

void GpioCtrlAllLedBlink(int on_ms, int off_ms)
{
    g_GpioCtrlAllFlag = 1;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    for (int led : kFiveLeds)
        GpioCtrlBlinking_NoLock(led, on_ms, off_ms, 1);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

// The wait is outside the mutex: a sleeping holder would stall the engine
// and, behind it in the supervisor's pass, the watchdog feed.
void GpioCtrlLedAllStartOff(int on_ms, int off_ms)
{
    g_GpioCtrlAllFlag = 1;
    int leds[5];
    int n = BoardLeds(leds);
    pthread_mutex_lock(&g_GpioCtrlMutex);
    for (int i = 0; i < n; i++)
        GpioCtrlBlinking_NoLock(leds[i], on_ms, off_ms, 1);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
    PlatSleepMs((unsigned)(StepTime(on_ms) + StepTime(off_ms) + ENGINE_STEP_MS));
    g_GpioCtrlAllFlag = 0;
}

// ---- start-up ------------------------------------------------------------------------

void GpioCtrlCfgInit(void)
{
    for (const GpioNumList_S &row : GpioNumList) {
        if (export_gpio(row.num) != 0) {
            LogWrite(LOG_ERROR, "export %s, gpio%d fail", row.buf, row.num);
            continue;
        }
        if (row.default_level == 0 || row.default_level == 1)
            set_gpio_level(row.num, row.default_level);
    }
    InitPassiveBeep();
    pthread_mutex_lock(&g_GpioCtrlMutex);
    memset(GpioCtrlCfgArray, 0, sizeof(GpioCtrlCfgArray));
    for (int i = 0; i < GPIO_CTRL_MUN_MAX; i++) {
        GpioCtrlCfgArray[i].on = kOutputs[i].on;
        GpioCtrlCfgArray[i].off = kOutputs[i].off;
    }
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

// A step of a start pattern: at at_ms from the pattern's start, a blink of
// an output (-1: every LED of the board). The pattern ends at the time of
// its last row, which has no output.
typedef struct {
    unsigned at_ms;
    int output;
    int on_ms, off_ms, count;
} StartStep;

#define START_ALL_LEDS -1
#define START_DONE -2

// All LEDs for a second, the beep, then RTK, SAT and BAT twice each.
static const StartStep kStartVkp47[] = {
    {0, START_ALL_LEDS, 1000, 100, 1},
    {1200, GPIO_CTRL_BEEP, 500, 100, 1},
    {1720, GPIO_CTRL_LED_RTK, 200, 200, 2},
    {2340, GPIO_CTRL_LED_SAT, 200, 200, 2},
    {2960, GPIO_CTRL_LED_BAT, 200, 200, 2},
    {3580, START_DONE, 0, 0, 0},
};
static const StartStep kStartVkp52[] = {
    {0, START_ALL_LEDS, 1000, 100, 1},
    {1200, GPIO_CTRL_BEEP, 500, 100, 1},
    {1200, GPIO_CTRL_LED_LEFT_GREEN, 200, 200, 2},
    {2020, GPIO_CTRL_LED_RIGHT_GREEN, 200, 200, 2},
    {2840, START_DONE, 0, 0, 0},
};
static const StartStep kStartOther[] = {
    {0, START_ALL_LEDS, 1000, 100, 1},
    {1200, START_DONE, 0, 0, 0},
};
static const StartStep kStartVhq31[] = {
    {0, GPIO_CTRL_BEEP, 500, 100, 1},
    {600, START_DONE, 0, 0, 0},
};

// One step of a start pattern, under the mutex and ignoring the flag.
static void PatternBlink(const StartStep *s, uint64_t due)
{
    int leds[5] = {s->output};
    int n = s->output == START_ALL_LEDS ? BoardLeds(leds) : 1;
    pthread_mutex_lock(&g_GpioCtrlMutex);
    for (int i = 0; i < n; i++) {
        PlatBlinkRecord(due, leds[i], "due");
        GpioCtrlBlinking_NoLock(leds[i], s->on_ms, s->off_ms, s->count);
    }
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

static void SleepUntil(uint64_t due)
{
    uint64_t now = PlatMonoMs();
    if (due > now)
        PlatSleepMs((unsigned)(due - now));
}

// Each step at its time from the start, so that a late wake-up does not
// push the steps after it; with hold, ordinary requests wait until the end.
static void PlayStart(const StartStep *steps, bool hold)
{
    if (hold)
        g_GpioCtrlAllFlag = 1;
    uint64_t start = PlatMonoMs();
    const StartStep *s = steps;
    for (; s->output != START_DONE; s++) {
        SleepUntil(start + s->at_ms);
        PatternBlink(s, start + s->at_ms);
    }
    SleepUntil(start + s->at_ms);
    if (hold)
        g_GpioCtrlAllFlag = 0;
}

void GpioCtrlStartUp(void)
{
    int t = Board();
    BeepSetUp(t == VHQ31_BOARD ? PWM_DUTY_HALF : PWM_DUTY_FULL);
    if (t == VHQ31_BOARD)
        PlayStart(kStartVhq31, false);
    else
        PlayStart(t == VKP47_BOARD ? kStartVkp47 : t == VKP52_BOARD ? kStartVkp52 : kStartOther, true);
    StartUpLedFlag = 1;
}

// ---- status LEDs ---------------------------------------------------------------------

typedef struct {
    uint8_t fix;
    int sats;
    int age;
    bool recording;
} LedInputs;

static bool Recording(void)
{
    RecordFileConfig rec;
    uint8_t state = 0;
    return GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec) == 0 && rec.RecDSPara.Switch.Enable &&
           GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &state) == 0 && state == 1;
}

static int ReadLedInputs(LedInputs *in)
{
    GGAInfo gga;
    if (GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga) != 0)
        return -1;
    in->fix = gga.fix_status;
    in->sats = gga.fix_satellite;
    in->age = gga.age;
    in->recording = in->sats > 5 && Recording();
    return 0;
}

static void StatusVkp47(const LedInputs *in)
{
    bool fresh = in->age < 6;
    if (in->fix == 4 && fresh)
        GpioCtrlOnOff(GPIO_CTRL_LED_SAT, GPIO_CTRL_ON);
    else if (in->fix == 0)
        GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 500, 5000, 1);
    else
        GpioCtrlBlinking(GPIO_CTRL_LED_SAT, 200, 200, 1);
    if (in->fix == 7 || ((in->fix == 4 || in->fix == 5) && fresh))
        GpioCtrlBlinking(GPIO_CTRL_LED_RTK, 1000, 1000, 1);
    else
        GpioCtrlOnOff(GPIO_CTRL_LED_RTK, GPIO_CTRL_OFF);
    if (in->recording)
        GpioCtrlBlinking(GPIO_CTRL_LED_DL, 1000, 1000, 1);
    else
        GpioCtrlOnOff(GPIO_CTRL_LED_DL, GPIO_CTRL_OFF);
}

// The burst of the satellite pattern: orange on the right while recording.
static void BurstVkp52(bool recording)
{
    if (recording) {
        GpioCtrlBlinkingCover(GPIO_CTRL_LED_LEFT_GREEN, 200, 200, 2);
        GpioCtrlBlinkingCover(GPIO_CTRL_LED_RIGHT_GREEN, 200, 200, 2);
        GpioCtrlBlinkingCover(GPIO_CTRL_LED_RIGHT_RED, 200, 200, 2);
    } else {
        GpioCtrlBlinking(GPIO_CTRL_LED_LEFT_GREEN, 200, 200, 2);
        GpioCtrlBlinking(GPIO_CTRL_LED_RIGHT_GREEN, 200, 200, 2);
    }
}

static void SetLedSatBlink_VKP52(const LedInputs *in)
{
    InfoTo5003 pos;
    GetPos5003Info(&pos);
    uint32_t type = pos.pos_type;
    int period;
    bool burst = true;
    if ((in->fix == 4 && in->age < 6) || type == 69)
        period = 9;
    else if (in->fix == 4 || type == 16 || type == 18 || type == 68 || in->fix == 1 || in->fix == 5 ||
             in->fix == 7)
        period = 19;
    else {
        period = 21;
        burst = false;
    }
    if (++s_vkp52_count == 1) {
        if (burst) {
            BurstVkp52(in->recording);
        } else {
            GpioCtrlBlinking(GPIO_CTRL_LED_LEFT_GREEN, 500, 1500, 1);
            GpioCtrlBlinking(GPIO_CTRL_LED_RIGHT_GREEN, 500, 1500, 1);
        }
    }
    // Reaching or passing: a switch to a shorter pattern must not stop it.
    if (s_vkp52_count >= period)
        s_vkp52_count = 0;
}

void GpioCtrlAllLedsHandle(void)
{
    if (GetSystemInitFlag() != 1 || g_EmmcUpgradeState != US_EMMC_SKIP)
        return;
    if (GetWebUpdateState() != 0 || SystemOffFlag) {
        pthread_mutex_lock(&g_GpioCtrlMutex);
        for (int led : kFiveLeds)
            GpioCtrlOnOff_NoLock(led, GPIO_CTRL_ON);
        pthread_mutex_unlock(&g_GpioCtrlMutex);
        return;
    }
    LedInputs in;
    if (ReadLedInputs(&in) != 0)
        return;
    int t = Board();
    if (t == VKP47_BOARD)
        StatusVkp47(&in);
    else if (t == VKP52_BOARD)
        SetLedSatBlink_VKP52(&in);
}

// ---- blink engine --------------------------------------------------------------------

// The level of the step at grid_ms on the engine's grid.
static void Drive(GpioCtrlCfg_S *o, int level, uint64_t grid_ms)
{
    if (o->old_state == level)
        return;
    if (level)
        o->on();
    else
        o->off();
    o->old_state = level;
    PlatBlinkRecord(grid_ms, (int)(o - GpioCtrlCfgArray), level ? "1" : "0");
}

// One step of a blink; the level it shows, or -1 when the blink ended.
static int BlinkStep(GpioCtrlCfg_S *o)
{
    if (o->rest_off_time <= 0) { // a cycle has ended
        if (o->loop_count > 0)
            o->loop_count--;
        if (o->loop_count != 0) {
            o->rest_on_time = o->on_time;
            o->rest_off_time = o->off_time;
        } else {
            o->status = GPIO_CTRL_OFF;
            o->cover = 0;
        }
    }
    if (o->rest_on_time > 0) {
        o->rest_on_time -= ENGINE_STEP_MS;
        return 1;
    }
    if (o->rest_off_time > 0) {
        o->rest_off_time -= ENGINE_STEP_MS;
        return 0;
    }
    return -1;
}

// An output at the step at grid_ms. A blink asked for after that step (a
// late pass taking up the steps it missed) starts at a later one.
static void OutputStep(GpioCtrlCfg_S *o, uint64_t grid_ms)
{
    switch (o->status) {
    case GPIO_CTRL_OFF:
        Drive(o, 0, grid_ms);
        break;
    case GPIO_CTRL_ON:
        Drive(o, 1, grid_ms);
        break;
    case GPIO_CTRL_BLINKING: {
        if (grid_ms < o->since_ms)
            break;
        int level = BlinkStep(o);
        Drive(o, level >= 0 ? level : 0, grid_ms); // an ended blink shows off
        break;
    }
    default:
        break;
    }
}

// steps grid steps from first_ms on, in time order: a late pass writes
// every level the steps it missed showed, so no blink is lost.
static void PassLocked(uint64_t first_ms, int steps)
{
    for (int i = 0; i < steps; i++)
        for (GpioCtrlCfg_S &o : GpioCtrlCfgArray)
            if (o.on != NULL)
                OutputStep(&o, first_ms + (uint64_t)i * ENGINE_STEP_MS);
}

// Something blinks, or a steady state differs from what the line shows.
static bool BusyLocked(void)
{
    for (const GpioCtrlCfg_S &o : GpioCtrlCfgArray) {
        if (o.on == NULL)
            continue;
        if (o.status == GPIO_CTRL_BLINKING || (o.status == GPIO_CTRL_ON && o.old_state == 0) ||
            (o.status == GPIO_CTRL_OFF && o.old_state == 1))
            return true;
    }
    return false;
}

void GpioCtrlHandlePass(void)
{
    pthread_mutex_lock(&g_GpioCtrlMutex);
    PassLocked(PlatMonoMs(), 1);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

// The grid steps a pass due at due takes up at now: its own and those a late
// wake-up missed; 0 when it is so late (a stopped clock) that the grid starts
// anew.
static int StepsDue(uint64_t due, uint64_t now)
{
    if (due == 0 || now < due)
        return 1;
    uint64_t missed = (now - due) / ENGINE_STEP_MS;
    return missed > ENGINE_CATCH_UP_STEPS ? 0 : 1 + (int)missed;
}

static void EngineWakeOnStop(void)
{
    pthread_mutex_lock(&g_GpioCtrlMutex);
    pthread_cond_broadcast(&s_engine_cond);
    pthread_mutex_unlock(&g_GpioCtrlMutex);
}

void *GpioCtrlHandleThread(void *)
{
    WorkThreadsOnStop(EngineWakeOnStop);
    uint64_t due = 0; // the coming pass's time on the grid; 0: none yet
    while (!WorkThreadsStopping()) {
        pthread_mutex_lock(&g_GpioCtrlMutex);
        while (!BusyLocked() && !WorkThreadsStopping()) {
            due = 0;
            s_first_request_ms = 0;
            pthread_cond_wait(&s_engine_cond, &g_GpioCtrlMutex);
        }
        // Steps on a fixed grid, from the request that woke the engine up: a
        // late wake-up takes up the steps it missed and shortens the next
        // wait, instead of stretching every blink that is running.
        uint64_t now = PlatMonoMs();
        if (due == 0 && s_first_request_ms != 0 && s_first_request_ms <= now)
            due = s_first_request_ms;
        int steps = StepsDue(due, now);
        uint64_t first = steps > 0 && due != 0 ? due : now;
        steps = steps > 0 ? steps : 1;
        PassLocked(first, steps);
        pthread_mutex_unlock(&g_GpioCtrlMutex);
        due = first + (uint64_t)steps * ENGINE_STEP_MS;
        now = PlatMonoMs();
        if (due > now)
            PlatSleepMs((unsigned)(due - now));
    }
    return NULL;
}

void GpioCtrlReset(void)
{
    pthread_mutex_lock(&g_GpioCtrlMutex);
    memset(GpioCtrlCfgArray, 0, sizeof(GpioCtrlCfgArray));
    s_first_request_ms = 0;
    pthread_mutex_unlock(&g_GpioCtrlMutex);
    g_GpioCtrlAllFlag = 0;
    StartUpLedFlag = 0;
    SystemOffFlag = 0;
    s_vkp52_count = 0;
}
