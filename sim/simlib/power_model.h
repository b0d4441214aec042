// The simulated unit's power: supply (none, a PC, a plain 5 V charger or a
// quick-charge adapter), charger chip, fuel gauge, battery charge over time
// and the power lines (GNSS power-detect, SYS_OFF, watchdog). One thread
// waits on what it serves: the receiver's output writes ("host/outputs.log"),
// its charger writes (the map's write log), the gadget's UDC file, the
// control FIFO of "devsim power" and two timers (the model step, and the
// next timed change). Its state is published in "host/sim/power".
#ifndef SIM_SIMLIB_POWER_MODEL_H
#define SIM_SIMLIB_POWER_MODEL_H

#include <stdint.h>

#include <string>

#include "simlib/layout.h"

struct SimPowerConfig {
    SimLayout layout;             // root, hardware version, --charging and the power-on state
    double drain = 1.0;           // % per minute on battery
    double speed = 1.0;           // charge and drain run this many times faster
    double watchdog_timeout = 0;  // s without a feed that resets the unit; 0: never
    int mag_rate = 100;           // magnetometer samples per second
    bool mag_fixed = false;       // a fixed raw sample instead of the turning field
    int mag_xyz[3] = {0, 0, 0};
};

// A power option of devsim ("--charger", "--supply", "--capacity",
// "--drain", "--power-speed", "--no-mag", "--mag-xyz", "--mag-rate",
// "--watchdog-timeout"): 0 when taken (*used_value tells whether value was
// its value), 1 when name is no power option, -1 for a bad value (with a
// message).
int SimPowerOption(SimPowerConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimPowerOptionsHelp;

// What "devsim power" asks of a running model; a negative or empty field
// is not asked.
struct SimPowerCtl {
    int supply = -1;
    int capacity = -1;     // 0..100
    int gauge = -1;        // SIM_GAUGE_*
    int temp = -1;
    double drain = -1;
    double speed = -1;
    bool switch_on = false;
};
enum { SIM_GAUGE_OK = 0, SIM_GAUGE_UNREADABLE, SIM_GAUGE_GARBAGE };
// The control line: "supply=KIND capacity=PCT|unreadable|garbage
// temp=normal|hot|cold drain=P speed=N switch-on=1", any subset. 0, or -1
// with the reason.
int SimPowerCtlParse(const std::string &line, SimPowerCtl *ctl, std::string *error);
// The FIFO a running model reads control lines from, and the state file.
std::string SimPowerCtlPath(const std::string &root);   // "<root>/host/power.ctl"
std::string SimPowerStatePath(const std::string &root); // "<root>/host/sim/power"
// The model's history: "<ms> ctl <line>" for each control line taken and
// "<ms> key=value ..." for the state entries each change brought, in the
// model's monotonic milliseconds.
std::string SimPowerLogPath(const std::string &root); // "<root>/host/sim/power.log"
// Sends a line to the model on root. 0, or -1 with errno (ENXIO or ENOENT:
// no model runs there).
int SimPowerCtlSend(const std::string &root, const std::string &line);

// What happens to the unit as a whole; the hook runs on the model's thread.
enum { SIM_UNIT_POWER_CUT = 1, SIM_UNIT_DIED, SIM_UNIT_WATCHDOG };
struct SimPowerHooks {
    void (*unit)(void *ctx, int event, const char *why) = nullptr;
    void (*gnss_power)(void *ctx, bool on) = nullptr; // VHQ31_BOARD: line 79
    void *ctx = nullptr;
};

struct SimPower;
// The root must be laid out with the same start state. NULL on failure.
SimPower *SimPowerStart(const SimPowerConfig &cfg, const SimPowerHooks &hooks);
void SimPowerStop(SimPower *p);
// A receiver (re)started, after a watchdog reset as well: the unit runs
// and the watchdog counts from now. Any thread.
void SimPowerUnitStarted(SimPower *p);

#endif
