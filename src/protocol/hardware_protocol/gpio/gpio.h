// sysfs GPIO lines and the PWM channels of pwmchip1.
#ifndef PROTOCOL_HARDWARE_PROTOCOL_GPIO_GPIO_H
#define PROTOCOL_HARDWARE_PROTOCOL_GPIO_GPIO_H

// Writes text to a sysfs or configfs attribute as the shell's ">" does. 0 or -1.
int write_sysfs_text(const char *path, const char *text);
int export_gpio(int line);
int get_gpio_config(int line, const char *attr, char *buf);
int set_gpio_config(int line, const char *attr, const char *text);
int get_gpio_value(int line);
int set_gpio_level(int line, int level);
int export_pwm(int channel);
int set_pwm_config(int channel, const char *attr, const char *text);
int set_pwm_level(int channel, int level);

#endif
