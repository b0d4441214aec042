// Host-only helpers of the platform layer: the files under "host/" of the
// device root through which tests and the simulators script and watch what
// the receiver asks of the machine.
#ifndef PLATFORM_HOST_HOST_H
#define PLATFORM_HOST_HOST_H

#include <stddef.h>

#include <string>
#include <vector>

// Rule file lines: "<status>\t<argv prefix>\t<output>", status a number or
// "sig:N", the prefix whole words joined by single blanks, the output with
// \n, \t and \\ escapes, then optionally "\t<ms>": the command takes that
// long. The last matching rule wins; no match: status 0 and no output.
int HostScriptCommand(const char *prefix, int status, const char *output);
int HostScriptCommandSignal(const char *prefix, int signo);
void HostClearCommandScript(void);

// Recorded commands, one line each (arguments joined by blanks).
std::vector<std::string> HostCommandLog(void);
void HostClearCommandLog(void);

// "host/space.conf" lines: "<unit path prefix> <free MiB> <total MiB>".
int HostScriptSpace(const char *prefix, double free_mib, double total_mib);

// "host/mounts": the unit paths PlatIsMountPoint finds mounted, one a line.
int HostSetMounted(const char *path, bool mounted);

// Records of the stop hook and of the system clock setter.
std::vector<std::string> HostStopLog(void);
std::vector<std::string> HostClockLog(void);

std::string HostFilePath(const char *name); // "<root>/host/<name>"

// ---- I2C ----
// Register maps of the devices on the host's I2C buses: bus "/dev/i2c-2" (or
// "i2c-2"), 7-bit address addr -> "host/i2c/i2c-2/0x<addr>" (lower-case hex),
// 256 bytes, byte k being register k. A device without a map does not answer.
// Add and Set create the bus and a zeroed map as needed; 0 or -1.
int HostI2cAddDevice(const char *bus, int addr);
int HostI2cSetRegister(const char *bus, int addr, int reg, int value);
// The register's value, or -1 when the device has no map.
int HostI2cGetRegister(const char *bus, int addr, int reg);
// The device's write log, "host/i2c/<bus>/0x<addr>.log" (the rotated
// ".log.1" first): "<PlatMonoMs> W 0x<register> <byte> ..." in lower-case
// hex, one line per write message that carries data (a message of the
// register alone, ahead of a read, is not logged, nor are reads).
std::vector<std::string> HostI2cWriteLog(const char *bus, int addr);

// ---- outputs ----
// "host/outputs.log" (the rotated "outputs.log.1" first): one line per
// write to a GPIO or PWM attribute, "<PlatMonoMs> <unit path> <text>".
std::vector<std::string> HostOutputLog(void);
// The size past which the log moves to "outputs.log.1" (tests; 0: the
// default of 4 MiB).
void HostSetOutputLogLimit(size_t bytes);
// "host/blink.log" (the rotated "blink.log.1" first): PlatBlinkRecord's
// lines, "<ms> <output> <what>".
std::vector<std::string> HostBlinkLog(void);

#endif
