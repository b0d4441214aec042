// Power, reset and LED lines of the unit that are driven directly (the
// blink engine and the beeper patterns come with the LED module).
#ifndef COMMON_GPIOCTRL_GPIOCTRL_H
#define COMMON_GPIOCTRL_GPIOCTRL_H

#define GPIO_GNSS_ON 89
#define GPIO_GNSS_ON_DET 80
#define GPIO_GNSS_RESET 55
#define GPIO_RADIO 75
#define GPIO_RADIO_RESET 53
#define GPIO_PWREN_4G 78
#define GPIO_POWERKEY_4G 82
#define GPIO_LED_PWN 77
#define GPIO_LED_DL 76
#define GPIO_LED_BAT 69
#define GPIO_LED_SAT 86
#define GPIO_LED_RTK 87
#define PWM_BEEP 0

// 1 while the unit is only charging (the GNSS power-detect line).
int GetGpioCtrlGnssONDet(void);
void GpioCtrlGNSSOn(void);
void GpioCtrlRadioOff(void);
void RadioHwReset(void);
void GnssHwReset(void);
void GpioCtrl4GPowerKeyOff(void);
void GpioCtrl4G_EN_OFF(void);
// Every LED and the beeper on (1) or off (0), as the board kind wires them.
void GpioCtrlALL(int status);

#endif
