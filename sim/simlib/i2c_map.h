// The register maps through which the host platform plays the unit's I2C
// devices ("<root>/host/i2c/<bus>/0x<addr>", 256 bytes, byte k being
// register k). The receiver's transfers hold an flock on a map for a whole
// combined transfer; the simulators change maps under the same lock, so a
// transfer never reads half an update.
#ifndef SIM_SIMLIB_I2C_MAP_H
#define SIM_SIMLIB_I2C_MAP_H

#include <stdint.h>

#include <string>

#define SIM_I2C_REGS 256

// "<root>/host/i2c/<bus>/0x<addr>" for bus "i2c-2".
std::string SimI2cMapPath(const std::string &root, const char *bus, int addr);
// Its write log, "<map>.log": "<ms> W 0x<register> <byte> ..." per write
// message of the receiver that carries data.
std::string SimI2cLogPath(const std::string &root, const char *bus, int addr);

// Creates or overwrites the map with regs (under the lock) and empties its
// write log; 0 or -1.
int SimI2cMapCreate(const std::string &path, const uint8_t regs[SIM_I2C_REGS]);
// Removes a map and its logs: the device is not fitted.
void SimI2cMapRemove(const std::string &path);

// Under the map's lock: reads the registers, lets fn change them and writes
// back the bytes that changed. fd is an open map (O_RDWR). 0 or -1.
typedef void (*SimI2cEdit)(uint8_t regs[SIM_I2C_REGS], void *ctx);
int SimI2cMapUpdate(int fd, SimI2cEdit fn, void *ctx);

// One write message of a write-log line: the register and its bytes.
// false for a line of another form.
bool SimI2cParseWrite(const std::string &line, int *reg, uint8_t *bytes, int *count, int max);

#endif
