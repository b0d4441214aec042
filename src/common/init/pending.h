// Entries of the subsystems that are not built yet, with the behaviour of a
// unit on which they have nothing to do: nothing fitted, no controller
// connected, not the screen board, no upgrade folder. Each entry moves to its
// own module when that module is built.
#ifndef COMMON_INIT_PENDING_H
#define COMMON_INIT_PENDING_H

#include <stdint.h>

#include "common/config/configfile.h"
#include "common/config/product.h"

// LEDs, beeper and power lines.
void GpioCtrlCfgInit(void);
void GpioCtrlAllLedsHandle(void);
void GetGpioCtrlWatchDogFeed(void);
int GetGpioCtrlGnssONDet(void);
void GpioCtrlGNSSOn(void);
void GpioCtrlRadioOn(void);
void GpioCtrl4GPowerKeyOn(void);
void GpioCtrlStartUp(void);
void GpioCtrlLaserOff(void);
void *GpioCtrlHandleThread(void *arg);

// Battery, charger, screen-MCU link, magnetometer.
void InitChargeChip(void);
int SetExternalPowerSupply_RT9492(int on);
void *UsbChargeDetThread(void *arg);
void *BatteryHandleThread(void *arg);
void *QuickChargeThread(void *arg);
void *Send904MsgToLcdThread(void *arg);
int ist8308_Init(void);

// Controller connection.
typedef enum {
    USB_SER_OS = 0, USB_SER_RADIO = 1, USB_SER_GNSS = 2, USB_SER_LASER = 3,
    USB_SER_LCD = 4, USB_SER_IMU = 5, USB_SER_GPRS = 6,
} UsbSerialChannel;
typedef enum { RECEIVER_NORMAL_MODE = 0, RECEIVER_TOOL_MODE = 1 } ReceiverModeType;
int SendMsgToConnected(const void *buf, int len);
void Uart5SwitchConnect(int target, int sticky);
void SetReceiverModeType(ReceiverModeType mode);

// Mailbox, time synchronisation, keys.
void Korvo_OperateHandle(void);
void InitTimeSyncMutex(void);
int GetConfigLocalTimeStatus(void);
int GetPhoneSetTimeStatus(void);
void *InterruptThread(void *arg);
void *KeyInterruptTimerHandleThread(void *arg);

// Command interpreter, board streams, receiver messages.
void *OrderHandleThread(void *arg);
void *GnssCom2MessageHandleThread(void *arg);
void *GnssCom1TransparentThread(void *arg);
void *MessageManageThread(void *arg);
void send_switch_event_msg(uint8_t id, uint8_t status, uint8_t count);
void Send2BinaryMsg(void);

// Links.
void BtHardwareInit(void);
void *BtServiceThread(void *arg);
void *WifiBtMessageHandleThread(void *arg);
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
int SendGGAToCloud(void);

// Recorder.
void *RecordHandleThread(void *arg);

// Tilt, laser and camera measurement.
void *ImuUart1OrderHandleThread(void *arg);
void *InsRtkHandleThread(void *arg);
void *LaserThread(void *arg);
void GetImuExternPara(void);
void ImuConfig(void);
void InitInsrtkResource(void);
void EncodeLaserBack(int mode, char *buf, int len);
uint8_t GetLaserVersion(void);

// Touch screen and on-device survey.
void *OLED_Thread(void *arg);
void LvTimerCloseChargePage(void);
void CreateQrCodePng(int kind);
void *SqlModelThread(void *arg);
void *HallKeyHandleThread(void *arg);

// Firmware upgrade.
typedef enum { US_NONE = 0, US_FAIL = 1, US_SUCCESS = 2, US_EMMC_START = 3, US_EMMC_SKIP = 4 } UpgradeState;
extern uint8_t g_EmmcUpgradeState;
int UpgradeEMMC(void);
int GetWebUpdateState(void);

#endif
