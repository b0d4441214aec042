/*
 * Turns register reads and writes on an I2C bus into kernel messages. The read and write functions
 * build one or two messages and pass them through Transfer, which reduces the outcome to 0 or -1.
 * No state is kept here, so the caller holds the descriptor from OpenI2cDevice and passes it to
 * each call.
 */
#include "protocol/hardware_protocol/i2c/i2c.h"

#include <stdio.h>

#include <linux/i2c.h>

#include "platform/platform.h"

// One message per i2c_msg; the kernel takes at most this many bytes in one.
#define I2C_MSG_MAX_LEN 8192

int OpenI2cDevice(const char *path)
{
    int fd = PlatI2cOpen(path);
    if (fd < 0) {
        perror("Unable to open i2c2 control file");
        return -1;
    }
    return fd;
}

static int Transfer(int fd, struct i2c_msg *msgs, int n)
{
    if (PlatI2cTransfer(fd, msgs, n) != 0) {
        perror("Unable to send data");
        return -1;
    }
    return 0;
}

// Flags 0 marks a write; bytes[0] is the register number and the rest is its data, so len counts
// both.
static int WriteRegister(int fd, uint8_t addr, uint8_t *bytes, uint16_t len)
{
    struct i2c_msg msg;
    msg.addr = addr;
    msg.flags = 0;
    msg.len = len;
    msg.buf = bytes;
    return Transfer(fd, &msg, 1);
}

int i2c_write_reg8_data8(int fd, uint8_t addr, uint8_t reg, uint8_t value)
{
    uint8_t bytes[2] = {reg, value};
    return WriteRegister(fd, addr, bytes, 2);
}

// first goes out ahead of second, so the caller chooses the byte order.
int i2c_write_reg8_data16(int fd, uint8_t addr, uint8_t reg, uint8_t first, uint8_t second)
{
    uint8_t bytes[3] = {reg, first, second};
    return WriteRegister(fd, addr, bytes, 3);
}

// Register number, then a read after a repeated start.
static int ReadRegisters(int fd, uint8_t addr, uint8_t reg, uint8_t *buf, uint16_t count)
{
    struct i2c_msg msgs[2];
    msgs[0].addr = addr;
    msgs[0].flags = 0;
    msgs[0].len = 1;
    msgs[0].buf = &reg;
    msgs[1].addr = addr;
    msgs[1].flags = I2C_M_RD;
    msgs[1].len = count;
    msgs[1].buf = buf;
    return Transfer(fd, msgs, 2);
}

int i2c_read_reg8_data8(int fd, uint8_t addr, uint8_t reg, uint8_t *value)
{
    if (value == NULL)
        return -1;
    uint8_t b;
    if (ReadRegisters(fd, addr, reg, &b, 1) != 0)
        return -1;
    *value = b;
    return 0;
}

int i2c_read_reg8_multi_data(int fd, uint8_t addr, uint8_t reg, uint8_t *buf, int count)
{
    // The upper bound also keeps the cast below from cutting count: 65537 would become 1.
    if (buf == NULL || count <= 0 || count > I2C_MSG_MAX_LEN)
        return -1;
    return ReadRegisters(fd, addr, reg, buf, (uint16_t)count);
}
