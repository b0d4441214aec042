// The unit's output lines: the lines exported at start-up, the power, reset
// and select switches, the watchdog feed, the beeper and the LEDs with their
// blink engine and the status patterns of each board kind.
#ifndef COMMON_GPIOCTRL_GPIOCTRL_H
#define COMMON_GPIOCTRL_GPIOCTRL_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#define GPIO_RADIO 75
#define GPIO_GNSS_ON 89
#define GPIO_LASER_PWREN 96
#define GPIO_LED_PWN 77
#define GPIO_LED_DL 76
#define GPIO_LED_BAT 69
#define GPIO_LED_SAT 86
#define GPIO_LED_RTK 87
#define GPIO_SYS_OFF 81
#define GPIO_ON_QCDET 56
#define GPIO_USB_SEL 88
#define GPIO_OS_CE_CHG 109
#define GPIO_GNSS_RESET 55
#define GPIO_SEL_MCU_LINE 74
#define GPIO_RADIO_RESET 53
#define GPIO_LCD_RESET 68
#define GPIO_GNSS_ON_DET 80
#define GPIO_OS_DONE 79
#define GPIO_PWREN_4G 78
#define GPIO_POWERKEY_4G 82
#define GPIO_WK2204_RST 113
#define PWM_BEEP 0

#define GPIO_NUM_LIST_ROWS 22
typedef struct GpioNumList_s {
    int num;
    char buf[32];
    char default_level; // 0 or 1: preset at start-up; 2: left as it is
} GpioNumList_S;
extern const GpioNumList_S GpioNumList[GPIO_NUM_LIST_ROWS];

typedef enum {
    GPIO_CTRL_LED_PWN = 0,
    GPIO_CTRL_LED_BAT = 1,
    GPIO_CTRL_LED_DL = 2,
    GPIO_CTRL_LED_SAT = 3,
    GPIO_CTRL_LED_RTK = 4,
    GPIO_CTRL_BEEP = 5,
    GPIO_CTRL_LED_LEFT_GREEN = 6,
    GPIO_CTRL_LED_LEFT_RED = 7,
    GPIO_CTRL_LED_LEFT_ORANGE = 8,
    GPIO_CTRL_LED_RIGHT_GREEN = 9,
    GPIO_CTRL_LED_RIGHT_RED = 10,
    GPIO_CTRL_LED_RIGHT_ORANGE = 11,
    GPIO_CTRL_MUN_MAX = 12,
} GpioCtrlType_e;

typedef enum {
    GPIO_CTRL_OFF = 0,
    GPIO_CTRL_ON = 1,
    GPIO_CTRL_BLINKING = 2,
    GPIO_CTRL_PENDING = 3,
} GpioCtrlStatus_e;

typedef struct GpioCtrlCfg_s {
    int loop_count; // blink cycles left; -1 forever
    int on_time;    // ms, multiples of 100
    int off_time;
    int rest_on_time; // ms left in the current cycle
    int rest_off_time;
    int cover;     // 1 while an overriding blink runs
    int old_state; // level last driven
    GpioCtrlStatus_e status;
    uint64_t since_ms; // when the blink was asked for: its first step is the first from then
    void (*on)(void);
    void (*off)(void);
} GpioCtrlCfg_S;

// The engine's table, under g_GpioCtrlMutex.
extern GpioCtrlCfg_S GpioCtrlCfgArray[GPIO_CTRL_MUN_MAX];
extern pthread_mutex_t g_GpioCtrlMutex;
// While 1, ordinary requests are ignored (the unit is being switched off,
// reset or flashed, or a whole-unit pattern plays).
extern std::atomic<char> g_GpioCtrlAllFlag;
// The start pattern has played; the battery monitor waits for it.
extern std::atomic<uint8_t> StartUpLedFlag;
// 1 once a stopping routine has begun to switch the unit off.
extern std::atomic<uint8_t> SystemOffFlag;

// ---- switches ------------------------------------------------------------------------

void GpioCtrlRadioOn(void);
void GpioCtrlRadioOff(void);
int GetRadioPower(void);
void GpioCtrlRadioResetHigh(void);
void GpioCtrlRadioResetLow(void);
void RadioHwReset(void);
void GpioCtrlLcdResetHigh(void);
void GpioCtrlLcdResetLow(void);
void GpioCtrlLaserOn(void);
void GpioCtrlLaserOff(void);
void GpioCtrlGNSSOn(void);
void GpioCtrlGNSSOff(void);
void SetGpioCtrlGNSSResetHigh(void);
void SetGpioCtrlGNSSResetLow(void);
void GnssHwReset(void);
// 1 while the unit is only charging (the GNSS power-detect line).
int GetGpioCtrlGnssONDet(void);
void GpioCtrl4G_EN_ON(void);
void GpioCtrl4G_EN_OFF(void);
void GpioCtrl4GPowerKeyOn(void);
void GpioCtrl4GPowerKeyOff(void);
// Cuts the unit's power.
void GpioCtrlSystemOff(void);
void GpioCtrlUsbSelHigh(void);
void GpioCtrlUsbSelLow(void);
void GpioCtrlQcDetHigh(void);
void GpioCtrlQcDetLow(void);
void GpioCtrlChargeChipOn(void);
// One edge on the watchdog's input (boards with the watchdog only); 0.
int GetGpioCtrlWatchDogFeed(void);

// ---- beeper ----------------------------------------------------------------------------

void InitPassiveBeep(void);
void BeepOn(void);
void BeepOff(void);
// n long beeps at full duty, then n at half duty, 500 ms on / 500 ms off each.
void BeepBurn(int n);

// ---- LEDs and the blink engine -------------------------------------------------------

// Exports and presets the lines, sets up the beeper and the table.
void GpioCtrlCfgInit(void);
void GpioCtrlOnOff(int output, int status);
void GpioCtrlOnOff_NoLock(int output, int status);
// Times are rounded up to whole 100 ms; negative times or a count below -1
// are refused like a count of 0.
void GpioCtrlBlinking(int output, int on_ms, int off_ms, int count);
void GpioCtrlBlinkingCover(int output, int on_ms, int off_ms, int count);
void GpioCtrlBlinking_NoLock(int output, int on_ms, int off_ms, int count);
void SetGpioCtrlAllFlag(char flag);
char GetGpioCtrlAllFlag(void);
// The whole-unit states: they leave the all-LED flag set.
void GpioCtrlAllLed(int status);
void GpioCtrlALL(int status);
void GpioCtrlAllLedBlink(int on_ms, int off_ms);
// Every LED blinks once; the flag is cleared again when it has played.
void GpioCtrlLedAllStartOff(int on_ms, int off_ms);
void GpioCtrlStartUp(void);
// The status LEDs from the position, the recording and the unit's state;
// the supervisor calls it every 100 ms.
void GpioCtrlAllLedsHandle(void);
// One 100 ms step of the blink engine; the thread runs it while anything
// is to be driven and sleeps otherwise.
void GpioCtrlHandlePass(void);
void *GpioCtrlHandleThread(void *arg);
// Back to the state at process start: an empty table, no flag set.
void GpioCtrlReset(void);

#endif
