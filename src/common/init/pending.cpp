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
void *InsRtkHandleThread(void *) { return nullptr; }
void *LaserThread(void *) { return nullptr; }
UartInfo LaserUartInfo = UART_INFO_INIT;
void GetImuExternPara(void) {}
void ImuConfig(void) {}
void InitInsrtkResource(void) {}
void EncodeLaserBack(int, char *buf, int len)
{
    if (len > 0)
        buf[0] = '\0';
}
uint8_t GetLaserVersion(void) { return 0; }
pthread_mutex_t imu_mutex = PTHREAD_MUTEX_INITIALIZER;
M5003Info g_ValidInsPara;
pthread_mutex_t g_ValidInsPara_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t ForsenseMsgFlag;
uint8_t ImuTimeLogFlag;
uint8_t ForsenseSurveyOnce;
CameraInfo_t g_Camera_Boot = {0};
CameraInfo_t g_Camera_Side = {1};
void InitVideoTcpSocket(void) {}
int InitInsPosTcpSocket(void) { return 0; }
// No encoder runs on a unit without the camera module.
int CloseVideoEncoder(CameraInfo_t *camera)
{
    LogWrite(LOG_INFO, "Camera %d: no video encoder running, skipped\r\n", camera != NULL ? camera->id : -1);
    return 0;
}

std::atomic<int> rtk_freq{RTK_10_HZ};
std::atomic<int> rtk_dyn{DYNAMICS_FOOT};
std::atomic<int> insrtk_init_over{0};
// No IMU module: nothing to configure.
void ConfigImuAntHigh(void) {}

void *OLED_Thread(void *) { return nullptr; }
void LvTimerCloseChargePage(void) {}
void LvTimerSwitchReceiverModeCreate(void) {}
void CreateQrCodePng(int) {}
void *SqlModelThread(void *) { return nullptr; }
void *HallKeyHandleThread(void *) { return nullptr; }

std::atomic<uint8_t> g_EmmcUpgradeState{US_NONE};

// Upgrades from the data partition are not built yet: a folder is reported and left alone.
int UpgradeEMMC(void)
{
    struct stat st;
    if (PlatStat("/mnt/mmc/mmcblk0/rv1126_update", &st) == 0)
        LogWrite(LOG_INFO, "EMMC update folder found, upgrade not available\r\n");
    g_EmmcUpgradeState = US_EMMC_SKIP;
    return 0;
}

int GetWebUpdateState(void) { return 0; }
std::atomic<int> g_UpgradeType{0};
std::atomic<int> g_UpgradeAck{0};
std::atomic<int> RadioUpdateStatus{0};
std::atomic<int> g_UpgradeRadioState{0};
std::atomic<int> LcdUpdateIndex{0};
std::atomic<int> ImuUpdateIndex{0};
std::atomic<int> g_UpgradeBTflag{BT_UPDATE_NULL};
// The handshake and the time-out change the state together with its stamp.
static pthread_mutex_t s_upgrade_mutex = PTHREAD_MUTEX_INITIALIZER;

int UpgradeBtStateMove(int from, int to)
{
    pthread_mutex_lock(&s_upgrade_mutex);
    int rc = -1;
    if (from == BT_UPDATE_ANY || g_UpgradeBTflag.load() == from) {
        g_UpgradeBTflag = to;
        uint32_t now = g_timer.load();
        g_bt_update_timer = to == BT_UPDATE_NULL ? 0 : (now != 0 ? now : 1); // 0 would read as disarmed
        rc = 0;
    }
    pthread_mutex_unlock(&s_upgrade_mutex);
    return rc;
}

// No receiver takes packets yet, so nothing but the handshake arms the stamp
// and a handshake is given up 20 s after its last step.
void UpgradeBtTimeoutHandle(void)
{
    pthread_mutex_lock(&s_upgrade_mutex);
    int state = g_UpgradeBTflag.load();
    int gave_up = 0;
    if (TimerExpired(g_bt_update_timer, BT_UPGRADE_TIMEOUT_MS)) {
        if (state == BT_UPDATE_SS || state == BT_UPDATE_AT || state == BT_UPDATE_START) {
            g_UpgradeBTflag = BT_UPDATE_NULL;
            gave_up = 1;
        }
        g_bt_update_timer = 0;
    }
    pthread_mutex_unlock(&s_upgrade_mutex);
    if (gave_up)
        LogWrite(LOG_INFO, "bt upgrade timeout, failed!\r\n");
}

void SendUpgradeMsg2bt(char, char, int, int) {}
int UpgradeBtHandle(char *, int) { return 0; }

