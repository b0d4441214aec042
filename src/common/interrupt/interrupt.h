// GPIO interrupt inputs: the PPS pulse, the camera trigger, the power,
// download and hall keys and the magnetometer's data-ready line, waited on by
// one thread; a second thread turns 3 s key holds into their actions.
#ifndef COMMON_INTERRUPT_INTERRUPT_H
#define COMMON_INTERRUPT_INTERRUPT_H

#include <stdint.h>

#include <atomic>

#include "common/time/timer.h"

#define GPIO_KEY_POWER 84
#define GPIO_KEY_DOWNLOAD 85
#define GPIO_KEY_HALL 117
#define KEY_LONG_PRESS_MS 3000

typedef void (*InterruptHandle_f)(const char *value);

typedef struct {
    int pin_num;
    const char *pin_edge;
    const char *pin_dir;
    const char *pin_name;
    InterruptHandle_f InterruptFunc;
} InterruptPara_S;

#define INTERRUPT_ROWS 6
extern const InterruptPara_S interrupt_para[INTERRUPT_ROWS];

// g_timer stamps, 0 disarmed.
extern SoftTimer KeyOsOff_timer;
extern SoftTimer KeyDL_timer;
extern SoftTimer DoubleKeyFreset_timer;
extern std::atomic<char> HallKeyFlag;
uint8_t GetHallKeyStatus(void);

// What the keys ask of other modules; a table so a test can watch them.
typedef struct {
    void (*go_back)(void);        // power key, short
    void (*drop_down_menu)(void); // download key, short
    void (*hall_to_measure)(void);
    void (*delete_window)(int delay);
    void (*shutdown)(void);       // power key held
    void (*factory_reset)(void);  // both keys held
} KeyActionOps;
extern const KeyActionOps g_KeyActionDefault;
void SetKeyActionOps(const KeyActionOps *ops); // NULL restores the default

void PPSInterruptHandle(const char *value);
void CameraInterruptHandle(const char *value);
void KeyPowerInterruptHandle(const char *value);
void KeyDownLoadInterruptHandle(const char *value);
void KeyHallInterruptHandle(const char *value);

int OpenGPioValue(int line, int flags);
// Handler calls made for a row since start (diagnostics; tests wait on it).
uint32_t InterruptEdgeCount(int row);
// Back to the state at process start: key timers disarmed, no edge counted,
// the hall key's start level still to learn, the default key actions.
void InterruptReset(void);

// One 100 ms check of the key timers; 1 once the two-key reset has run.
int KeyInterruptTimerPass(void);

void *InterruptThread(void *arg);
void *KeyInterruptTimerHandleThread(void *arg);

#endif
