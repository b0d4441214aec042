// The IST8308 magnetometer on I2C bus 4 (address 0x0c): register 0x00
// reads 0x08; a write of 1 to register 0x32 is a soft reset; while the low
// five bits of register 0x31 hold 8 (continuous measurement) it writes a
// sample at the configured rate to registers 0x11..0x16 (X, Y, Z signed
// 16-bit, low byte first, 6.6 LSB/uT), sets bit 0 of register 0x10 and
// raises an edge on GPIO 107. Its thread wakes only on the receiver's
// writes to the map (its write log) and, while measuring, on a timer.
#ifndef SIM_SIMLIB_MAG_MODEL_H
#define SIM_SIMLIB_MAG_MODEL_H

#include <stdint.h>

#include "simlib/power_model.h"

#define SIM_MAG_LSB_PER_UT 6.6

// The default field at a time: 30 uT horizontal turning once a minute and
// -40 uT vertical, as raw X, Y, Z.
void SimMagField(uint64_t ms, int16_t xyz[3]);

struct SimMag;
// Uses the root, the rate and the fixed sample of cfg; the map must be laid
// out. NULL on failure.
SimMag *SimMagStart(const SimPowerConfig &cfg);
void SimMagStop(SimMag *m);

#endif
