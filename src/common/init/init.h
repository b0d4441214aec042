// Process start-up in its fixed order, and the system-initialised flag.
#ifndef COMMON_INIT_INIT_H
#define COMMON_INIT_INIT_H

#include <stdint.h>

#define SOFTWARE_VERSION "V1.0.5.18"
#define CORE_PATTERN "/app/core-%e-%p-%t"

void AllSoftHardInit(void);
void HardwareInit(void);
void SoftwareInit(void);
void SharedMemoryDataInit(void);
void SetSystemInitFlag(uint8_t value);
uint8_t GetSystemInitFlag(void);

void sigpipe_handler(int signo);
void InstallSignalHandlers(void);
// Writes the log lines of the SIGPIPEs received since the last call; the
// handler itself may not take the log's lock.
void LogPendingSignals(void);
void SetCorePattern(void);
// One pass of the main loop: the mailbox, one camera command, the signal
// log; 1 when a camera command ran (the next one waits one period).
int MainLoopPass(void);
// Until MainLoopWake is called (by anyone, also a signal handler), or for
// the 10 ms period after a pass that ran a camera command.
void MainLoopWait(int more);
void MainLoopWake(void);
// Back to the state at process start: not initialised, no wake-up and no
// signal waiting to be logged.
void MainLoopReset(void);
#define MAIN_LOOP_PERIOD_MS 10

#endif
