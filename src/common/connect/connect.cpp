/*
 * Keeps the current choice of controller link, USB serial channel, phone bridge and receiver mode,
 * and shares one UART between the radio and the screen MCU. The choices are atomics that threads
 * read without a lock. Wi-Fi and Bluetooth compete for a single controller slot, which is taken
 * and released by compare-and-exchange. On the shared UART a GPIO selects the device, and
 * s_uart5_mutex keeps each switch together with the write that depends on it.
 */
#include "common/connect/connect.h"

#include <pthread.h>
#include <termios.h>

#include <atomic>

#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/message/stateevent.h"
#include "common/time/timer.h"
#include "module/battery/battery.h"
#include "module/bt/bt.h"
#include "module/sounder/sounder.h"
#include "protocol/hardware_protocol/gpio/gpio.h"

static std::atomic<int> s_connect_type{CONNECT_TYPE_NULL};
static std::atomic<uint8_t> s_usb_serial_channel{USB_SER_OS};
static std::atomic<int> s_phone_connect{PHONE_CONNECT_OS};
static std::atomic<int> s_receiver_mode{RECEIVER_TOOL_MODE};
// 1 while a sticky choice holds the shared port; plain switches are then ignored.
static std::atomic<uint8_t> LastPersistentConnectFlag{0};
// Lets one message at a time go out to the controller.
static pthread_mutex_t send_msg_mutex = PTHREAD_MUTEX_INITIALIZER;

int GetConnectType(void)
{
    return s_connect_type;
}

bool ControllerConnected(void)
{
    // Loaded once, so both comparisons judge the same value even if the link changes in between.
    int type = s_connect_type;
    return type == CONNECT_TYPE_WIFI || type == CONNECT_TYPE_BT;
}

// The first controller link to connect wins; the test and set is one step.
int SetConnectType(int type)
{
    // Skip overrides whatever is set, even a connected link. Later connects then get -1, because
    // they succeed only from CONNECT_TYPE_NULL.
    if (type == CONNECT_TYPE_SKIP) {
        s_connect_type = CONNECT_TYPE_SKIP;
        return 0;
    }
    if (type != CONNECT_TYPE_WIFI && type != CONNECT_TYPE_BT)
        return 0;
    int expected = CONNECT_TYPE_NULL;
    // With Bluetooth connected, a Wi-Fi connect gets -1, and so does a second Bluetooth connect.
    return s_connect_type.compare_exchange_strong(expected, type) ? 0 : -1;
}

static void ControllerGone(void)
{
    SetExternalPowerSupply_RT9492(0);
    sounder_heartbeat_timer = 0;
    // Set before the event is sent, because the event carries the type read back.
    SetSounderType(0);
    send_switch_event_msg(87, GetSounderType(), 0);
}

// A link that drops releases the state unless the other link owns it.
int SetDisConnectType(int type)
{
    if (type != CONNECT_TYPE_WIFI && type != CONNECT_TYPE_BT)
        return 0;
    int other = type == CONNECT_TYPE_BT ? CONNECT_TYPE_WIFI : CONNECT_TYPE_BT;
    int cur = s_connect_type;
    // A failed exchange reloads cur, so the owner is tested again on each round. If Bluetooth owns
    // the slot, a Wi-Fi drop returns -1 and leaves the sounder alone; from CONNECT_TYPE_SKIP or
    // CONNECT_TYPE_NULL a drop of either link ends in CONNECT_TYPE_NULL.
    do {
        if (cur == other)
            return -1;
    } while (!s_connect_type.compare_exchange_weak(cur, CONNECT_TYPE_NULL));
    ControllerGone();
    return 0;
}

int SendMsgToConnected(const void *buf, int len)
{
    pthread_mutex_lock(&send_msg_mutex);
    int rc = ControllerConnected() ? SendMsg2WifiBt(buf, len) : -1;
    pthread_mutex_unlock(&send_msg_mutex);
    return rc;
}

uint8_t GetUsbSerialConnectChannel(void)
{
    return s_usb_serial_channel;
}

void SetUsbSerialConnectChannel(uint8_t channel)
{
    s_usb_serial_channel = channel;
}

int GetPhoneConnectSwitch(void)
{
    return s_phone_connect;
}

void SetPhoneConnectSwitch(int value)
{
    s_phone_connect = value;
}

int GpioGetUart5Connected(void)
{
    // Asks the pin itself instead of a remembered state; anything but 1 counts as the radio.
    return get_gpio_value(GPIO_SEL_MCU) == 1 ? USB_SER_LCD : USB_SER_RADIO;
}

// The switch and the writes through it share one lock, so a write never
// reaches the other device because another thread switched in between.
static pthread_mutex_t s_uart5_mutex = PTHREAD_MUTEX_INITIALIZER;

// The caller must hold s_uart5_mutex.
static void Uart5SwitchLocked(int device, uint8_t persistence)
{
    if (device != USB_SER_RADIO && device != USB_SER_LCD)
        return;
    // Only a plain switch yields to a hold; persistence 1 or 2 goes through and replaces it.
    if (persistence == 0 && LastPersistentConnectFlag == 1)
        return;
    // With only one of the two devices fitted, the pin goes to that one whatever was asked, and
    // the sticky flag stays as it was. With neither, the pin is not touched.
    uint8_t lcd = DevCheckLcd(), radio = DevCheckRadio();
    if (!lcd) {
        if (radio)
            set_gpio_level(GPIO_SEL_MCU, 0);
        return;
    }
    if (!radio) {
        set_gpio_level(GPIO_SEL_MCU, 1);
        return;
    }
    // Releasing with 2 stores 0 but still switches to the requested device.
    LastPersistentConnectFlag = persistence == 2 ? 0 : persistence;
    if (GpioGetUart5Connected() != device)
        set_gpio_level(GPIO_SEL_MCU, device == USB_SER_LCD ? 1 : 0);
}

// Persistence 0 is a plain switch, 1 makes the choice sticky, 2 releases it.
void Uart5SwitchConnect(int device, uint8_t persistence)
{
    pthread_mutex_lock(&s_uart5_mutex);
    Uart5SwitchLocked(device, persistence);
    pthread_mutex_unlock(&s_uart5_mutex);
}

// The bytes leave the port before the lock goes, so a switch that follows
// cannot cut them off on the wire.
static int Uart5WriteDrained(const void *buf, int len)
{
    UartInfo *port = &RadioLcdUartInfo;
    // Taken inside s_uart5_mutex; keep that order elsewhere, or two threads can deadlock.
    pthread_mutex_lock(&port->uart_mutex);
    int rc = Write_UartPort(port->fd, buf, len);
    if (rc > 0)
        tcdrain(port->fd);
    pthread_mutex_unlock(&port->uart_mutex);
    return rc;
}

int Uart5SwitchWrite(int device, uint8_t persistence, const void *buf, int len)
{
    pthread_mutex_lock(&s_uart5_mutex);
    // UART5_NO_SWITCH is caught here because Uart5SwitchLocked would take it as an ordinary value
    // and switch.
    if (persistence != UART5_NO_SWITCH)
        Uart5SwitchLocked(device, persistence);
    int rc = -1;
    // Tests where the port really is, since a hold or an unfitted device may have kept it
    // elsewhere. With the screen held, a plain write to the radio returns -1 and sends nothing.
    if (GpioGetUart5Connected() == device) {
        rc = Uart5WriteDrained(buf, len);
        // Stamped under the lock: the switch-back cannot slip in between.
        if (device == USB_SER_RADIO && rc > 0)
            Uart5SwitchTimer = g_timer.load();
    }
    pthread_mutex_unlock(&s_uart5_mutex);
    return rc;
}

void Uart5SwitchBackToLcd(uint32_t idle_ms)
{
    pthread_mutex_lock(&s_uart5_mutex);
    // A sticky radio choice survives the switch-back, as persistence 0 gives way to it; the timer
    // is cleared all the same.
    if (TimerExpired(Uart5SwitchTimer, idle_ms)) {
        Uart5SwitchTimer = 0;
        Uart5SwitchLocked(USB_SER_LCD, 0);
    }
    pthread_mutex_unlock(&s_uart5_mutex);
}

void SetReceiverModeType(int mode)
{
    // Before identification GetDevType gives 0, so a mode set that early is ignored.
    if (GetDevType() != VHQ31_BOARD || mode == s_receiver_mode)
        return;
    s_receiver_mode = mode;
    LvTimerSwitchReceiverModeCreate();
}

int GetReceiverModeType(void)
{
    return s_receiver_mode;
}

// Resets only the stored choices; the select pin and Uart5SwitchTimer keep their values.
void ConnectReset(void)
{
    s_connect_type = CONNECT_TYPE_NULL;
    s_usb_serial_channel = USB_SER_OS;
    s_phone_connect = PHONE_CONNECT_OS;
    s_receiver_mode = RECEIVER_TOOL_MODE;
    LastPersistentConnectFlag = 0;
}
