// A device root that looks like the unit after power-on: the folders the
// receiver expects, fake sysfs files for its GPIO lines, beeper, fuel gauge,
// ADC and USB gadget, the serial-number file and default answers for the
// system commands whose output it reads.
#ifndef SIM_SIMLIB_LAYOUT_H
#define SIM_SIMLIB_LAYOUT_H

#include <stdint.h>

#include <string>

#include "simlib/power_hw.h"

struct SimLayout {
    std::string root;
    std::string hw = "TM5R08V1.0"; // a product with every kind of hardware
    std::string sn = "SIM000001";  // nine characters, as identification needs
    bool provisioned = true;       // write "/app/shadow.txt"; else remove it
    bool charging_only = false;    // GNSS power-detect line reads 1
    // Power at power-on: the supply at the USB input, the fuel gauge's
    // capacity in %, the charger chip on bus 2 and the magnetometer on bus 4.
    int supply = SIM_SUPPLY_HOST;
    int capacity = 80;
    int charger = SIM_CHARGER_RT9492;
    bool magnetometer = true;
};

// The file the screen's fonts are copied from (Debian's fonts-wqy-zenhei).
extern const char kSimScreenFont[];

// Creates the root folder; -1 when that fails or the root resolves to "/".
int SimPrepareRoot(const std::string &root);

// Idempotent. Volatile files (sysfs, proc, the I2C register maps and their
// write logs) get their power-on contents on every call; folders and files under app/ and userdata/ are left alone except
// for the serial-number file. 0 or -1.
int SimLayoutDevice(const SimLayout &layout);

// Lines the fake sysfs knows, with their level at power-on.
struct SimGpioLine {
    int line;
    int idle; // -1: the GNSS power-detect line (0, or 1 when only charging)
};
extern const SimGpioLine g_SimGpioLines[];
extern const int g_SimGpioLineCount;

// "<root>/sys/class/gpio/gpio<line>/value" as a level, -1 when unreadable.
int SimGpioRead(const std::string &root, int line);
// Sets the level a line reads (a key press, the power-detect line). 0 or -1.
int SimGpioWrite(const std::string &root, int line, int level);
// An edge on an interrupt input: sets the level, then signals the edge through
// "host/gpio/edge<line>" (lost, as on the unit, while nobody waits on the line).
int SimGpioEdge(const std::string &root, int line, int level);

// A simulator that plays what an output line drives: a write of the
// receiver to the line returns only once the simulator has taken it (see
// PlatWriteAttr). A non-blocking listener on "host/gpio/sync<line>", or -1.
// A socket left behind refuses the writers, who then do not wait.
int SimGpioFollow(const std::string &root, int line);
// Takes the writers waiting on the listener, runs take (it applies every
// line of "host/outputs.log" written so far), then lets them go on.
void SimGpioTaken(int listen_fd, void (*take)(void *), void *ctx);

// A line of "host/outputs.log" that drives a GPIO line ("<ms>
// /sys/class/gpio/gpioN/value 1", or a "direction" write of "high" or
// "low"): 0 with the line, its level and the time, else -1.
int SimOutputLevel(const std::string &line, int *gpio, int *level, uint64_t *ms);

// Markers of the block of default rules in "host/commands.rules"; lines
// outside the block are kept, and as later rules win they override it.
#define SIM_RULES_BEGIN "# devsim defaults begin"
#define SIM_RULES_END "# devsim defaults end"

#endif
