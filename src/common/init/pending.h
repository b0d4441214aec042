// Entries of the subsystems that are not built yet, with the behaviour of a
// unit on which they have nothing to do: nothing fitted, no controller
// connected, not the screen board, no upgrade folder. Each entry moves to its
// own module when that module is built.
#ifndef COMMON_INIT_PENDING_H
#define COMMON_INIT_PENDING_H

#include <stdint.h>

#include <pthread.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "protocol/hardware_protocol/uart/uart.h"

#include "module/insrtk/DR_IF.h"
#include "module/lcd/lcd.h"
#include "module/radio/extradio.h"

// Links.
#include "protocol/software_protocol/ntripclient.h"
#include "protocol/software_protocol/ntripserver.h"

// Recorder: the RINEX converter of a frame (0 refused, 1 taken).
#include "common/storage/storage.h"
#include "upgrade/bt_upgrade.h"
#include "upgrade/gnss_upgrade.h"

// The folder upgrade, the upgrade states and the install stage.
#include "upgrade/upgrade.h"

// Tilt, laser and camera measurement.
void *ImuUart1OrderHandleThread(void *arg);
void *LaserThread(void *arg);
extern UartInfo LaserUartInfo;
void ImuConfig(void);
#include "module/insrtk/insrtk.h" // InsRtkHandleThread, InitInsrtkResource
void EncodeLaserBack(int mode, char *buf, int len);
uint8_t GetLaserVersion(void);
extern pthread_mutex_t imu_mutex;
extern uint8_t ForsenseMsgFlag;
extern uint8_t ImuTimeLogFlag;
extern uint8_t ForsenseSurveyOnce;
// The rod height (ENTRY_ANTHEIGHT) to the external IMU module as its lever arm.
void ConfigImuAntHigh(void);

// The cameras' video servers and encoders and the INS-position server.
typedef struct tag_CameraInfo_s {
    int id;
} CameraInfo_t;
extern CameraInfo_t g_Camera_Boot;
extern CameraInfo_t g_Camera_Side;
void InitVideoTcpSocket(void);
// Camera and laser parameters for the fusion: none known yet.
void InitCamLaserPara(void);
void SetPara2InsrtkInit(void);
bool SetRodTipPixelByConfigToInsrtk(int *x, int *y);
int CloseVideoEncoder(CameraInfo_t *camera);

// Touch screen and on-device survey.
void LvTimerSwitchReceiverModeCreate(void);
// The survey task timers of the screen board.
void LVTimerChangeNewSQLTask(const char *name);
void LVTimerHandleTaskDelete(const char *name);
void LVTimerSyncSqlTask(const char *name);
void CreateQrCodePng(int kind);
void *SqlModelThread(void *arg);
void *HallKeyHandleThread(void *arg);

// Firmware upgrade.
// MCU flashing is not built yet: each logs that its flasher is missing and
// leaves US_FAIL.
void UpgradeRadio(void);
void UpgradeLcd(void);
int UpgradeImu(void);
extern std::atomic<int> g_UpgradeLcdState;
// Module upgrade flags: the radio/screen-MCU replies set them, the flashing
// routine waits on them.
#define RADIO_UPDATING 1
#define RADIO_UPDATE_SUCCESS 2
extern std::atomic<int> g_UpgradeType; // 2 W38 radio, 3 RM418K, 4 screen MCU, 5 IMU MCU
extern std::atomic<int> g_UpgradeAck;
extern std::atomic<int> RadioUpdateStatus;
extern std::atomic<int> g_UpgradeRadioState;
extern std::atomic<int> LcdUpdateIndex;
extern std::atomic<int> ImuUpdateIndex;

// Command-table handlers of modules not built yet: the rows keep their place.
int LaserOrderAnalysis(char *line, int len, Source_E source);
int SetCurrentDepthData(char *line, int len, Source_E source);
int SetSounderTypeByCmd(char *line, int len, Source_E source);
int SounderCmdHandle(char *line, int len, Source_E source);
int SendMsg5InfoToConnected(char *line, int len, Source_E source);

#endif
