// Where output goes: the controller link, the USB serial bridge, the
// phone-to-IMU bridge, the shared radio/screen-MCU port and the receiver mode.
#ifndef COMMON_CONNECT_CONNECT_H
#define COMMON_CONNECT_CONNECT_H

#include <stdint.h>

typedef enum {
    CONNECT_TYPE_NULL = 0,
    CONNECT_TYPE_WIFI = 1,
    CONNECT_TYPE_BT = 2,
    CONNECT_TYPE_SKIP = 3,
} ConnectType;

typedef enum {
    USB_SER_OS = 0,
    USB_SER_RADIO = 1,
    USB_SER_GNSS = 2,
    USB_SER_LASER = 3,
    USB_SER_LCD = 4,
    USB_SER_IMU = 5,
    USB_SER_GPRS = 6,
} UsbSerialChannel;

typedef enum {
    PHONE_CONNECT_OS = 0,
    PHONE_CONNECT_IMU = 1,
} PhoneConnectChannel;

typedef enum {
    RECEIVER_NORMAL_MODE = 0,
    RECEIVER_TOOL_MODE = 1,
} ReceiverModeType;

#define GPIO_SEL_MCU 74

int GetConnectType(void);
// True while a Bluetooth or Wi-Fi controller takes the output.
bool ControllerConnected(void);
int SetConnectType(int type);
int SetDisConnectType(int type);
int SendMsgToConnected(const void *buf, int len);
uint8_t GetUsbSerialConnectChannel(void);
void SetUsbSerialConnectChannel(uint8_t channel);
int GetPhoneConnectSwitch(void);
void SetPhoneConnectSwitch(int value);
int GpioGetUart5Connected(void);
void Uart5SwitchConnect(int device, uint8_t persistence);
// Switches the shared radio/screen port to device as Uart5SwitchConnect does
// and writes there, both under the port's lock (a switch-back waits for the
// write). -1 without writing when a hold keeps the port on the other device.
// A write to the radio stamps Uart5SwitchTimer. UART5_NO_SWITCH as
// persistence writes only when the port is already on device.
#define UART5_NO_SWITCH 3
int Uart5SwitchWrite(int device, uint8_t persistence, const void *buf, int len);
// The supervisor's switch-back: a plain switch to the screen MCU once the
// radio has not been written for idle_ms (tested under the port's lock).
void Uart5SwitchBackToLcd(uint32_t idle_ms);
void SetReceiverModeType(int mode);
int GetReceiverModeType(void);
// Back to the state at process start: no controller, the USB serial port and
// the phone on the system, tool mode, no sticky radio/screen choice.
void ConnectReset(void);

#endif
