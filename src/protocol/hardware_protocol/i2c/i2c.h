// Registers of I2C devices with 8-bit register numbers, through i2c-dev.
#ifndef PROTOCOL_HARDWARE_PROTOCOL_I2C_I2C_H
#define PROTOCOL_HARDWARE_PROTOCOL_I2C_I2C_H

#include <stdint.h>

// Opens a bus ("/dev/i2c-2"); the descriptor, kept by the caller, or -1.
int OpenI2cDevice(const char *path);
// Each is one combined transfer to the device at 7-bit address addr; 0 or -1.
int i2c_write_reg8_data8(int fd, uint8_t addr, uint8_t reg, uint8_t value);
int i2c_write_reg8_data16(int fd, uint8_t addr, uint8_t reg, uint8_t first, uint8_t second);
// value is left alone when the transfer fails.
int i2c_read_reg8_data8(int fd, uint8_t addr, uint8_t reg, uint8_t *value);
int i2c_read_reg8_multi_data(int fd, uint8_t addr, uint8_t reg, uint8_t *buf, int count);

#endif
