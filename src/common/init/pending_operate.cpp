// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_operate.h"

#include <stdlib.h>

#include "common/config/product.h"
#include "gnss/gnss_settings.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"

#define GPIO_RADIO 75
#define GPIO_RADIO_RESET 53
#define GPIO_GNSS_RESET 55
#define GPIO_PWREN_4G 78
#define GPIO_POWERKEY_4G 82
#define GPIO_LED_PWN 77
#define GPIO_LED_DL 76
#define GPIO_LED_BAT 69
#define GPIO_LED_SAT 86
#define GPIO_LED_RTK 87
#define PWM_BEEP 0

int Storage_DeviceFormat(void) { return 0; }

void NtripStateSet(int) {}

void *RadioConfigThread(void *arg)
{
    free(arg);
    return nullptr;
}

static int RadioBoard(void)
{
    int t = GetDevType();
    return t == VKP47_BOARD || t == VKP52_BOARD;
}

void GpioCtrlRadioOff(void)
{
    if (RadioBoard())
        set_gpio_level(GPIO_RADIO, 0);
}

void RadioHwReset(void)
{
    if (!RadioBoard())
        return;
    set_gpio_level(GPIO_RADIO_RESET, 1);
    PlatSleepMs(20);
    set_gpio_level(GPIO_RADIO_RESET, 0);
}

void GnssHwReset(void)
{
    set_gpio_level(GPIO_GNSS_RESET, 1);
    PlatSleepMs(1);
    set_gpio_level(GPIO_GNSS_RESET, 0);
}

void GpioCtrl4GPowerKeyOff(void)
{
    set_gpio_level(GPIO_POWERKEY_4G, 0);
}

void GpioCtrl4G_EN_OFF(void)
{
    set_gpio_level(GPIO_PWREN_4G, 0);
}

// No blink engine yet: the LED lines and the beeper are driven at once.
void GpioCtrlALL(int status)
{
    int on = status != 0;
    int type = GetDevType();
    if (type == VKP52_BOARD) {
        set_gpio_level(GPIO_LED_RTK, on); // left green
        set_gpio_level(GPIO_LED_BAT, on); // right green
        set_gpio_level(GPIO_LED_SAT, 0);  // left red
        set_gpio_level(GPIO_LED_DL, 0);   // right red
    } else {
        set_gpio_level(GPIO_LED_PWN, on);
        if (type == VKP47_BOARD) {
            set_gpio_level(GPIO_LED_BAT, on);
            set_gpio_level(GPIO_LED_DL, on);
            set_gpio_level(GPIO_LED_SAT, on);
            set_gpio_level(GPIO_LED_RTK, on);
        }
    }
    set_pwm_level(PWM_BEEP, on);
}

void set_laser_off(void) {}
void SaveMagnetConfig2File(void) {}

void Send904MsgToLcdOnce(void) {}
int SendDataToLcd(const void *, int) { return -1; }
void LV_timer_SysCtrl(int) {}
