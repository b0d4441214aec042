#include "common/gpioctrl/gpioctrl.h"

#include "common/config/product.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"

int GetGpioCtrlGnssONDet(void)
{
    return get_gpio_value(GPIO_GNSS_ON_DET);
}

void GpioCtrlGNSSOn(void)
{
    set_gpio_level(GPIO_GNSS_ON, 1);
}

// Only these board kinds power the radio from the application board.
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
