/*
 * Reads and drives GPIO lines and switches PWM channels through their sysfs attribute files. The
 * folder of a line or channel exists only after its export: get_gpio_value exports the line
 * itself, but set_gpio_level and the PWM setters do not, so export_gpio or export_pwm has to run
 * before them. No state is kept here; each export asks the file system whether the folder is
 * already there.
 */
#include "protocol/hardware_protocol/gpio/gpio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tools/log/log.h"

#define GPIO_LINE_MAX 129

// Through the platform, which records output changes on a PC.
int write_sysfs_text(const char *path, const char *text)
{
    return PlatWriteAttr(path, text);
}

int export_gpio(int line)
{
    char path[64], text[16];
    struct stat st;
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d", line);
    // Exporting a line a second time is refused by the kernel, so an existing folder counts as
    // success.
    if (PlatStat(path, &st) == 0)
        return 0;
    int fd = PlatOpen("/sys/class/gpio/export", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved before perror, which may change errno.
        int err = errno;
        perror("open export error");
        LogWrite(LOG_INFO, "export GPIO%d failed! error:%d, %s \r\n", line, err, strerror(err));
        return -1;
    }
    int n = snprintf(text, sizeof(text), "%d", line);
    // The result is dropped, so a refused export shows only when an attribute of the line is
    // opened next.
    ssize_t w = write(fd, text, n);
    (void)w;
    close(fd);
    return 0;
}

// buf must hold at least 10 bytes. A text of 10 bytes or more is cut there and gets no terminator,
// which is why get_gpio_value passes 16 zeroed bytes.
int get_gpio_config(int line, const char *attr, char *buf)
{
    char path[96];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/%s", line, attr);
    int fd = PlatOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("open gpio_attr error");
        return fd;
    }
    ssize_t n = read(fd, buf, 10);
    close(fd);
    if (n < 0) {
        perror("read gpio_attr error");
        return -1; // else the caller would take an unread buffer for a level
    }
    if (n < 10)
        buf[n] = '\0';
    return 0;
}

int set_gpio_config(int line, const char *attr, const char *text)
{
    char path[96];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/%s", line, attr);
    int rc = write_sysfs_text(path, text);
    if (rc < 0) {
        int err = errno;
        perror("open gpio_attr error");
        LogWrite(LOG_INFO, "open GPIO%d failed! error:%d, %s \r\n", line, err, strerror(err));
    }
    return rc;
}

int get_gpio_value(int line)
{
    if (line < 0 || line > GPIO_LINE_MAX)
        return -1;
    if (export_gpio(line) != 0)
        return -1;
    char buf[16] = {0};
    if (get_gpio_config(line, "value", buf) != 0)
        return -1;
    // atoi stops at the newline sysfs appends, so "1\n" gives 1.
    return atoi(buf);
}

int set_gpio_level(int line, int level)
{
    if (line < 0 || line > GPIO_LINE_MAX || (level != 0 && level != 1))
        return -1;
    // The direction comes first because the value of an input cannot be written, and active_low 0
    // makes level 1 mean a high line. Failures of these two writes are only logged; the result is
    // that of the value write.
    set_gpio_config(line, "direction", "out");
    set_gpio_config(line, "active_low", "0");
    return set_gpio_config(line, "value", level ? "1" : "0");
}

int export_pwm(int channel)
{
    char path[64], text[16];
    struct stat st;
    snprintf(path, sizeof(path), "/sys/class/pwm/pwmchip1/pwm%d", channel);
    if (PlatStat(path, &st) == 0)
        return 0;
    snprintf(text, sizeof(text), "%d", channel);
    if (write_sysfs_text("/sys/class/pwm/pwmchip1/export", text) < 0) {
        perror("open export error");
        return -1;
    }
    return 0;
}

int set_pwm_config(int channel, const char *attr, const char *text)
{
    char path[96];
    snprintf(path, sizeof(path), "/sys/class/pwm/pwmchip1/pwm%d/%s", channel, attr);
    int rc = write_sysfs_text(path, text);
    if (rc < 0)
        perror("open gpio_attr error");
    return rc;
}

int set_pwm_level(int channel, int level)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", level);
    // level goes to "enable", so it starts (1) or stops (0) the output and is no duty cycle.
    return set_pwm_config(channel, "enable", text);
}
