// Entries of the subsystems that are not built yet, with the behaviour of a
// unit on which they have nothing to do: nothing fitted, no controller
// connected, not the screen board, no upgrade folder. Each entry moves to its
// own module when that module is built.
#ifndef COMMON_INIT_PENDING_H
#define COMMON_INIT_PENDING_H

#include <stdint.h>

#include <pthread.h>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "protocol/hardware_protocol/uart/uart.h"

// LEDs, beeper and power lines.
void GpioCtrlCfgInit(void);
void GpioCtrlAllLedsHandle(void);
void GetGpioCtrlWatchDogFeed(void);
void GpioCtrlRadioOn(void);
void GpioCtrl4GPowerKeyOn(void);
void GpioCtrlStartUp(void);
void GpioCtrlLaserOff(void);
void BeepBurn(int times);
void GpioCtrlBlinking(int output, int on_ms, int off_ms, int count);
void GpioCtrlSystemOff(void);
void *GpioCtrlHandleThread(void *arg);

// Battery, charger, screen-MCU link, magnetometer.
void InitChargeChip(void);
int SetExternalPowerSupply_RT9492(int on);
void *UsbChargeDetThread(void *arg);
void *BatteryHandleThread(void *arg);
void *QuickChargeThread(void *arg);
void *Send904MsgToLcdThread(void *arg);
int ist8308_Init(void);

// Command interpreter, board streams, receiver messages.
void *MessageManageThread(void *arg);

// Links.
int RadioLcdOrderAnalysis(char *line, int len, Source_E source);
int DataCallOrderAnalysis(char *line, int len, Source_E source);
extern UartInfo DataCallUartInfo;
// The Wi-Fi order channel's record, NULL while it has none.
UartInfo *GetWifiOrderUart(void);
void GetRadioInfo(void);
void RadioOnOffHandle(void);
void *ExtraRadioSendThread(void *arg);
void *SimCardDetectThread(void *arg);
int GetNetSetTimeStatus(void);
void installWifiModule(void);
void *WifiThread(void *arg);
void *TcpManageThread(void *arg);
void *NtripWorkThread(void *arg);
#define NTRIP_CONNECT_SUCCESS 10
int NtripConnectStateGet(void);
int NtripDataLinkStateGet(void);
int NtripStateGet(void);
int SendGGAToCloud(void);
void ApnReDataCall(void);
void ReadApnByUart(void);

// Recorder.
void *RecordHandleThread(void *arg);
void Storage_CloseFile(void);

// Tilt, laser and camera measurement.
void *ImuUart1OrderHandleThread(void *arg);
void *InsRtkHandleThread(void *arg);
void *LaserThread(void *arg);
extern UartInfo LaserUartInfo;
void GetImuExternPara(void);
void ImuConfig(void);
void InitInsrtkResource(void);
void EncodeLaserBack(int mode, char *buf, int len);
uint8_t GetLaserVersion(void);
extern pthread_mutex_t imu_mutex;
extern uint8_t ForsenseMsgFlag;
extern uint8_t ImuTimeLogFlag;
extern uint8_t ForsenseSurveyOnce;
// The closed INS library's queries.
void GetDRRevision(char *out, int len);
int LogCameraB_InExtrinsicConfig(uint32_t *width, uint32_t *height, double intrinsic[4], double extrinsic[6]);

// Touch screen and on-device survey.
void *OLED_Thread(void *arg);
void LvTimerCloseChargePage(void);
void LvTimerSwitchReceiverModeCreate(void);
void CreateQrCodePng(int kind);
void *SqlModelThread(void *arg);
void *HallKeyHandleThread(void *arg);

// Firmware upgrade.
typedef enum { US_NONE = 0, US_FAIL = 1, US_SUCCESS = 2, US_EMMC_START = 3, US_EMMC_SKIP = 4 } UpgradeState;
extern uint8_t g_EmmcUpgradeState;
int UpgradeEMMC(void);
int GetWebUpdateState(void);
extern volatile int g_UpgradeBTflag;
int UpgradeBtHandle(char *buf, int len);
void SendUpgradeMsg2bt(char first, char second, int type, int status);

// Command-table handlers of modules not built yet: the rows keep their place.
void Encode$$VD(char *line, int len, Source_E source);
void TstSetcorsDisconn(char *line, int len, Source_E source);
void SetDatalinkGprsCorsParam(char *line, int len, Source_E source);
void SetDatalinkGprsCorsSrctable(char *line, int len, Source_E source);
void DecodeExtRadioMsg(char *line, int len, Source_E source);
void SetAntennaHeight(char *line, int len, Source_E source);
void SetAntheightHandle(char *line, int len, Source_E source);
void SetRtkfreqHandle(char *line, int len, Source_E source);
void SetRtkdeadreckonHandle(char *line, int len, Source_E source);
void RtkdynamicsHandle(char *line, int len, Source_E source);
void DecodeSetWorkModeMsg(char *line, int len, Source_E source);
void GnssPowerOnHandle(char *line, int len, Source_E source);
void SatelliteSystemCtrl(char *line, int len, Source_E source);
void SetRtkQualityLevel(char *line, int len, Source_E source);
void HandleRecviverMode(char *line, int len, Source_E source);
void HandleRecvTask(char *line, int len, Source_E source);
void SetWifiPara(char *line, int len, Source_E source);
void SetGnssDataSaveHandle(char *line, int len, Source_E source);
void SetExtPwrSupplyHandle(char *line, int len, Source_E source);
void StartDataRecord(char *line, int len, Source_E source);
void StopDataRecord(char *line, int len, Source_E source);
void SetDataRecord(char *line, int len, Source_E source);
void LogDataRecord(char *line, int len, Source_E source);
void LogRecordFile(char *line, int len, Source_E source);
void SetDelFile(char *line, int len, Source_E source);
void GetRecInfo(char *line, int len, Source_E source);
void SetDataLinkRadio(char *line, int len, Source_E source);
void DecodeRadio00Msg(char *line, int len, Source_E source);
void DecodeRadioReadMsg(char *line, int len, Source_E source);
void LogRadioInfoMsg(char *line, int len, Source_E source);
void DecodeExtRadioCmd(char *line, int len, Source_E source);
void SetHotspotRTCMModeHandle(char *line, int len, Source_E source);
void SetMagnetConfig(char *line, int len, Source_E source);
void AutoTest(char *line, int len, Source_E source);
void SysDiyMsgOrderAnalysis(char *line, int len, Source_E source);
void LaserOrderAnalysis(char *line, int len, Source_E source);
void DecodeLogModulesParaMsg(char *line, int len, Source_E source);
void DecodeTstInsMsg(char *line, int len, Source_E source);
void DecodeInsModeMsg(char *line, int len, Source_E source);
void DecodeSetInsrtkMsg(char *line, int len, Source_E source);
void DecodeGetInsrtkInfoMsg(char *line, int len, Source_E source);
void DecodeInsrtkCtrlMsg(char *line, int len, Source_E source);
void DecodeStakePositionMsg(char *line, int len, Source_E source);
void SetCurrentDepthData(char *line, int len, Source_E source);
void SetSounderTypeByCmd(char *line, int len, Source_E source);
void SounderCmdHandle(char *line, int len, Source_E source);
void SendMsg5InfoToConnected(char *line, int len, Source_E source);

#endif
