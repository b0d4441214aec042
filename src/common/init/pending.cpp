/*
 * Gives the rest of the program linkable entries that return at once, with empty bodies or fixed
 * results, plus the globals those subsystems share. The flashing routines also log a line and end
 * in failure, so a caller waiting for an outcome gets one: radio and LCD report through their
 * state variable, the IMU through its return value.
 */
#include "common/init/pending.h"

#include "analysis/analysis.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "tools/log/log.h"

void *ImuUart1OrderHandleThread(void *) { return nullptr; }
void *LaserThread(void *) { return nullptr; }
UART_CHANNEL(LaserUartInfo);
void ImuConfig(void) {}
void EncodeLaserBack(int, char *buf, int len)
{
    // An empty string keeps a caller from reading stale bytes; with no room, nothing is written.
    if (len > 0)
        buf[0] = '\0';
}
uint8_t GetLaserVersion(void) { return 0; }
pthread_mutex_t imu_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t ForsenseMsgFlag;
uint8_t ImuTimeLogFlag;
uint8_t ForsenseSurveyOnce;
CameraInfo_t g_Camera_Boot = {0};
CameraInfo_t g_Camera_Side = {1};
void InitVideoTcpSocket(void) {}
void InitCamLaserPara(void) {}
void SetPara2InsrtkInit(void) {}
// The two outputs are left untouched, so a caller must test the result before using them.
bool SetRodTipPixelByConfigToInsrtk(int *, int *) { return false; }
// No encoder runs on a unit without the camera module.
int CloseVideoEncoder(CameraInfo_t *camera)
{
    // A null camera is accepted and logged as -1.
    LogWrite(LOG_INFO, "Camera %d: no video encoder running, skipped\r\n", camera != NULL ? camera->id : -1);
    return 0;
}

// No IMU module: nothing to configure.
void ConfigImuAntHigh(void) {}

void LvTimerSwitchReceiverModeCreate(void) {}
void CreateQrCodePng(int) {}
void *SqlModelThread(void *) { return nullptr; }
void *HallKeyHandleThread(void *) { return nullptr; }

static void UpgradeFlasherMissing(const char *what)
{
    LogWrite(LOG_INFO, "%s flasher missing, not flashed\r\n", what);
}

std::atomic<int> g_UpgradeLcdState{US_NONE};

void UpgradeRadio(void)
{
    UpgradeFlasherMissing("RADIO");
    // Set after the log line, so whoever sees US_FAIL can already find the reason logged.
    g_UpgradeRadioState = US_FAIL;
}

void UpgradeLcd(void)
{
    UpgradeFlasherMissing("LCD");
    g_UpgradeLcdState = US_FAIL;
}

int UpgradeImu(void)
{
    UpgradeFlasherMissing("IMU");
    return -1;
}

std::atomic<int> g_UpgradeType{0};
std::atomic<int> g_UpgradeAck{0};
std::atomic<int> RadioUpdateStatus{0};
std::atomic<int> g_UpgradeRadioState{0};
std::atomic<int> LcdUpdateIndex{0};
std::atomic<int> ImuUpdateIndex{0};

