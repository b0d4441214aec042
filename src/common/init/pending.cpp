#include "common/init/pending.h"

#include <sys/stat.h>

#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "tools/log/log.h"

#define GPIO_GNSS_ON 89
#define GPIO_GNSS_ON_DET 80

void GpioCtrlCfgInit(void) {}
void GpioCtrlAllLedsHandle(void) {}
void GetGpioCtrlWatchDogFeed(void) {}

// 1 while the unit is only charging.
int GetGpioCtrlGnssONDet(void)
{
    return get_gpio_value(GPIO_GNSS_ON_DET);
}

void GpioCtrlGNSSOn(void)
{
    set_gpio_level(GPIO_GNSS_ON, 1);
}

void GpioCtrlRadioOn(void) {}
void GpioCtrl4GPowerKeyOn(void) {}
void GpioCtrlStartUp(void) {}
void GpioCtrlLaserOff(void) {}
void *GpioCtrlHandleThread(void *) { return nullptr; }

void InitChargeChip(void) {}
int SetExternalPowerSupply_RT9492(int) { return 0; }
void *UsbChargeDetThread(void *) { return nullptr; }
void *BatteryHandleThread(void *) { return nullptr; }
void *QuickChargeThread(void *) { return nullptr; }
void *Send904MsgToLcdThread(void *) { return nullptr; }
int ist8308_Init(void) { return -1; }

int SendMsgToConnected(const void *, int) { return -1; }
void Uart5SwitchConnect(int, int) {}
void SetReceiverModeType(ReceiverModeType) {}

void Korvo_OperateHandle(void) {}
void InitTimeSyncMutex(void) {}
int GetConfigLocalTimeStatus(void) { return 0; }
int GetPhoneSetTimeStatus(void) { return 0; }
void *InterruptThread(void *) { return nullptr; }
void *KeyInterruptTimerHandleThread(void *) { return nullptr; }

void *OrderHandleThread(void *) { return nullptr; }
void *GnssCom2MessageHandleThread(void *) { return nullptr; }
void *GnssCom1TransparentThread(void *) { return nullptr; }
void *MessageManageThread(void *) { return nullptr; }
void send_switch_event_msg(uint8_t, uint8_t, uint8_t) {}
void Send2BinaryMsg(void) {}

void BtHardwareInit(void) {}
void *BtServiceThread(void *) { return nullptr; }
void *WifiBtMessageHandleThread(void *) { return nullptr; }
void GetRadioInfo(void) {}
void RadioOnOffHandle(void) {}
void *ExtraRadioSendThread(void *) { return nullptr; }
void *SimCardDetectThread(void *) { return nullptr; }
int GetNetSetTimeStatus(void) { return 0; }
void installWifiModule(void) {}
void *WifiThread(void *) { return nullptr; }
void *TcpManageThread(void *) { return nullptr; }
void *NtripWorkThread(void *) { return nullptr; }
int NtripConnectStateGet(void) { return 0; }
int SendGGAToCloud(void) { return -1; }

void *RecordHandleThread(void *) { return nullptr; }

void *ImuUart1OrderHandleThread(void *) { return nullptr; }
void *InsRtkHandleThread(void *) { return nullptr; }
void *LaserThread(void *) { return nullptr; }
void GetImuExternPara(void) {}
void ImuConfig(void) {}
void InitInsrtkResource(void) {}
void EncodeLaserBack(int, char *buf, int len)
{
    if (len > 0)
        buf[0] = '\0';
}
uint8_t GetLaserVersion(void) { return 0; }

void *OLED_Thread(void *) { return nullptr; }
void LvTimerCloseChargePage(void) {}
void CreateQrCodePng(int) {}
void *SqlModelThread(void *) { return nullptr; }
void *HallKeyHandleThread(void *) { return nullptr; }

uint8_t g_EmmcUpgradeState = US_NONE;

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
