/*
 * Simulates the unit's battery, supply, charger, USB gadget and watchdog in one thread that keeps
 * device files in step with its state. Loop waits in poll for the receiver's output log, the
 * charger's log, the UDC file, a control FIFO and two timers; each pass applies what arrived, runs
 * Deadlines, rewrites changed files through Refresh and arms the deadline timer. SimPowerStart
 * fills the state and writes the files before the thread exists; afterwards the thread alone
 * touches that state. Other threads set atomic flags and wake it, and SimPowerStop joins it before
 * closing anything.
 */
#include "simlib/power_model.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "simlib/tail.h"
#include "simlib/util.h"

// ---- options ------------------------------------------------------------------

const char *const g_SimPowerOptionsHelp =
    "power: --supply none|host|charger|qc (default host)  --capacity PCT (80)  --charger rt9492|sgm41574|none\n"
    "       --drain P (% per minute on battery, 1)  --power-speed N (charge and drain N times faster)\n"
    "       --watchdog-timeout S (a longer gap between feeds resets the unit; default off)\n"
    "       --no-mag  --mag-rate HZ (100)  --mag-xyz X,Y,Z (a fixed raw sample)\n";

static bool Number(const char *v, double lo, double hi, double *out)
{
    char *end;
    errno = 0;
    double d = strtod(v, &end);
    // Refuses empty text, trailing characters and overflow; the range test is written so that NaN,
    // for which both comparisons are false, fails too.
    if (end == v || *end != '\0' || errno != 0 || !(d >= lo && d <= hi))
        return false;
    *out = d;
    return true;
}

static bool Integer(const char *v, long lo, long hi, long *out)
{
    char *end;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno != 0 || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

static bool MagXyz(const char *v, int xyz[3])
{
    long n[3];
    char extra;
    // The %c catches anything after the third number: "1,2,3" converts three items, "1,2,3x" four.
    if (sscanf(v, "%ld,%ld,%ld%c", &n[0], &n[1], &n[2], &extra) != 3)
        return false;
    for (int i = 0; i < 3; i++) {
        if (n[i] < -32768 || n[i] > 32767)
            return false;
        xyz[i] = (int)n[i];
    }
    return true;
}

// Returns 1 for a name that is not one of these options, 0 when the option is taken and -1 after a
// message. The name is checked before the value, so a missing value is reported for known names
// only.
int SimPowerOption(SimPowerConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    if (name == "--no-mag") {
        cfg->layout.magnetometer = false;
        return 0;
    }
    static const char *const kWithValue[] = {"--charger",  "--supply",   "--capacity", "--drain",           "--power-speed",
                                             "--mag-xyz", "--mag-rate", "--watchdog-timeout"};
    bool known = false;
    for (const char *k : kWithValue)
        known = known || name == k;
    if (!known)
        return 1;
    if (value == nullptr) {
        fprintf(stderr, "devsim: %s needs a value\n", name.c_str());
        return -1;
    }
    *used_value = true;
    double d = 0;
    long n = 0;
    bool ok = true;
    // The comma form below stores the number and yields true, since the assignment alone would
    // make a valid 0 count as a failure.
    if (name == "--charger")
        ok = (cfg->layout.charger = SimChargerByName(value)) >= 0;
    else if (name == "--supply")
        ok = (cfg->layout.supply = SimSupplyByName(value)) >= 0;
    else if (name == "--capacity")
        ok = Integer(value, 0, 100, &n) && (cfg->layout.capacity = (int)n, true);
    else if (name == "--drain")
        ok = Number(value, 0, 100000, &d) && (cfg->drain = d, true);
    else if (name == "--power-speed")
        ok = Number(value, 0.001, 1e6, &d) && (cfg->speed = d, true);
    else if (name == "--mag-xyz")
        ok = MagXyz(value, cfg->mag_xyz) && (cfg->mag_fixed = true);
    else if (name == "--mag-rate")
        ok = Integer(value, 1, 1000, &n) && (cfg->mag_rate = (int)n, true);
    else if (name == "--watchdog-timeout")
        ok = Number(value, 0, 86400, &d) && (cfg->watchdog_timeout = d, true);
    if (!ok)
        fprintf(stderr, "devsim: bad %s %s\n", name.c_str(), value);
    return ok ? 0 : -1;
}

// ---- control ----------------------------------------------------------------------

int SimPowerCtlParse(const std::string &line, SimPowerCtl *ctl, std::string *error)
{
    // Items are separated by white space, and a repeated key overwrites the earlier one. Parsing
    // stops at the first bad item with ctl partly filled, so the caller must drop the whole line,
    // as Apply does.
    std::istringstream in(line);
    std::string item;
    *ctl = SimPowerCtl();
    while (in >> item) {
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq), v = eq == std::string::npos ? "" : item.substr(eq + 1);
        long n;
        bool ok = true;
        // The two words for a faulty gauge are tried before the number; a number also sets the
        // gauge back to OK, so "capacity=50" ends an earlier "capacity=garbage".
        if (eq == std::string::npos)
            ok = false;
        else if (key == "supply")
            ok = (ctl->supply = SimSupplyByName(v)) >= 0;
        else if (key == "capacity" && v == "unreadable")
            ctl->gauge = SIM_GAUGE_UNREADABLE;
        else if (key == "capacity" && v == "garbage")
            ctl->gauge = SIM_GAUGE_GARBAGE;
        else if (key == "capacity")
            ok = Integer(v.c_str(), 0, 100, &n) && (ctl->capacity = (int)n, ctl->gauge = SIM_GAUGE_OK, true);
        else if (key == "temp")
            ok = (ctl->temp = SimTempByName(v)) >= 0;
        else if (key == "drain")
            ok = Number(v.c_str(), 0, 100000, &ctl->drain);
        else if (key == "speed")
            ok = Number(v.c_str(), 0.001, 1e6, &ctl->speed);
        else if (key == "switch-on")
            ok = v == "1" && (ctl->switch_on = true);
        else
            ok = false;
        if (!ok) {
            *error = "bad item \"" + item + "\"";
            return -1;
        }
    }
    return 0;
}

std::string SimPowerCtlPath(const std::string &root)
{
    return root + "/host/power.ctl";
}

std::string SimPowerStatePath(const std::string &root)
{
    return root + "/host/sim/power";
}

std::string SimPowerLogPath(const std::string &root)
{
    return root + "/host/sim/power.log";
}

int SimPowerCtlSend(const std::string &root, const std::string &line)
{
    return SimFifoSend(SimPowerCtlPath(root), line);
}

// ---- the model ------------------------------------------------------------------

enum { UNIT_ON = 0, UNIT_CHARGING, UNIT_OFF, UNIT_DEAD };
static const char *const kUnitNames[] = {"on", "charging", "off", "dead"};
static const char *const kGaugeNames[] = {"ok", "unreadable", "garbage"};

#define QC_PULSE_MS 400    // shortest ON_QCDET pulse the adapter takes
#define REPLUG_MS 500      // a change of supply passes through none this long
#define CONFIGURE_MS 300   // a PC configures the gadget this long after connecting
#define BATTERY_MAH 3000.0
#define LINES 130

// Lives from SimPowerStart to SimPowerStop. Apart from stop and started, which other threads
// write, its fields are filled before the thread begins and then belong to it until the join.
struct SimPower {
    SimPowerConfig cfg;
    SimPowerHooks hooks;
    std::string root;
    int board = SIM_BOARD_NONE;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    int wake_fd = -1, ifd = -1, step_fd = -1, timer_fd = -1, ctl_fd = -1;
    int udc_wd = -1;
    int charger_fd = -1; // the fitted charger's map
    SimTail outputs, charger_log;
    std::string ctl_partial;

    // Owned by the model's thread.
    double capacity = 80;
    int gauge = SIM_GAUGE_OK;
    int supply = SIM_SUPPLY_HOST, target = SIM_SUPPLY_HOST;
    // 0 here, as in configure_at and qcdet_rise, means that nothing is pending.
    uint64_t change_at = 0; // when the supply becomes target
    bool nine_volt = false;
    bool udc_bound = true;
    int gadget = SIM_USB_CONFIGURED;
    uint64_t configure_at = 0;
    uint64_t qcdet_rise = 0; // start of an ON_QCDET pulse with USB_SEL high
    int temp = SIM_TEMP_NORMAL;
    int current_ma = 0;
    bool out5v = false;
    int charge_state = 0;
    // Set by GNSS_ON or the "switch-on" item and not cleared again, also across restarts of the
    // unit.
    bool switched_on = false;
    int unit = UNIT_ON;
    // Last level of each line, -1 when unknown, so the first write to such a line counts as a
    // change.
    int level[LINES];
    uint64_t wd_last = 0;
    uint64_t last_step = 0;
    double drain = 1, speed = 1;
    // What the files hold now.
    std::string gauge_text, status_text, adc_text, usb_text, det_text, published;
    bool gauge_present = true;
};

static uint64_t Now(void)
{
    return SimNowMs();
}

static bool ChargingOnly(const SimPower *p)
{
    // True until the unit is switched on; while it holds, losing the supply is fatal (see Plug)
    // and the GNSS_DET line reads 1.
    return p->cfg.layout.charging_only && !p->switched_on;
}

static int Shown(const SimPower *p)
{
    // Rounds up: 0.3 shows 1, and 99.2 shows 100 and counts as full. The 1e-9 keeps a rounding
    // error just above 80 from showing as 81.
    double c = ceil(p->capacity - 1e-9);
    return c < 0 ? 0 : c > 100 ? 100 : (int)c;
}

static bool WatchdogBoard(const SimPower *p)
{
    return p->board == SIM_BOARD_VKP47 || p->board == SIM_BOARD_VKP52;
}

static bool Alive(const SimPower *p)
{
    return p->unit == UNIT_ON || p->unit == UNIT_CHARGING;
}

static void UnitEvent(SimPower *p, int event, const char *why)
{
    // Runs on the model's thread, so a hook must not call SimPowerStop, which would join the
    // thread it is running on.
    if (p->hooks.unit != nullptr)
        p->hooks.unit(p->hooks.ctx, event, why);
}

static void Die(SimPower *p, const char *why)
{
    if (!Alive(p))
        return;
    p->unit = UNIT_DEAD;
    UnitEvent(p, SIM_UNIT_DIED, why);
}

static void AppendLine(const std::string &path, const std::string &line)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    ssize_t w = write(fd, l.data(), l.size());
    (void)w;
    close(fd);
}

static std::string WatchdogLog(const SimPower *p)
{
    return p->root + "/host/sim/watchdog.log";
}

// ---- supply ----

static void WriteUdc(SimPower *p, const char *text)
{
    SimWriteInPlace(p->root + SIM_UDC_PATH, std::string(text) + "\n");
}

// The supply at the input now is kind.
static void Plug(SimPower *p, int kind, uint64_t now)
{
    p->supply = kind;
    p->nine_volt = false;
    p->qcdet_rise = 0;
    p->configure_at = 0;
    p->gadget = SIM_USB_DISCONNECTED;
    if (kind == SIM_SUPPLY_HOST) {
        // The system's USB set-up binds the gadget again for a host.
        if (!p->udc_bound) {
            // Closing the written file triggers the UDC watch. udc_bound is set here already, so
            // ReadUdc then sees no change and does not start the configure delay again.
            WriteUdc(p, SIM_UDC_NAME);
            p->udc_bound = true;
        }
        p->gadget = SIM_USB_CONNECTED;
        p->configure_at = now + CONFIGURE_MS;
    }
    // Reached also in the gap of a change of supply, so swapping the supply ends a unit that is
    // only charging.
    if (kind == SIM_SUPPLY_NONE && ChargingOnly(p))
        Die(p, "supply removed while the unit was only charging");
}

// Unplugging is at once; any other change first unplugs for REPLUG_MS.
static void SetSupply(SimPower *p, int kind, uint64_t now)
{
    // Stored before the tests below, so a request during a wait redirects it: host to charger at
    // 1000 unplugs and waits until 1500; "qc" at 1200 changes target alone, and qc is plugged in
    // at 1500.
    p->target = kind;
    if (kind == SIM_SUPPLY_NONE) {
        // Also cancels a wait in progress, or the pending kind would still be plugged in later.
        p->change_at = 0;
        if (p->supply != SIM_SUPPLY_NONE)
            Plug(p, kind, now);
        return;
    }
    if (p->change_at != 0 || kind == p->supply)
        return; // the wait ends in the new kind, or nothing changes
    if (p->supply == SIM_SUPPLY_NONE) {
        Plug(p, kind, now);
        return;
    }
    Plug(p, SIM_SUPPLY_NONE, now);
    p->change_at = now + REPLUG_MS;
}

static void ReadUdc(SimPower *p, uint64_t now)
{
    std::string text;
    if (!SimReadFile(p->root + SIM_UDC_PATH, &text))
        return;
    // A write without truncation leaves the old name's tail behind "none".
    bool bound = !text.empty() && text[0] != '\n' && text.compare(0, 4, "none") != 0;
    if (bound == p->udc_bound)
        return;
    p->udc_bound = bound;
    if (!bound) {
        p->gadget = SIM_USB_DISCONNECTED;
        p->configure_at = 0;
    } else if (p->supply == SIM_SUPPLY_HOST) {
        p->gadget = SIM_USB_CONNECTED;
        p->configure_at = now + CONFIGURE_MS;
    }
}

// ---- output lines ----

static void OnLine(SimPower *p, int line, int level, uint64_t ms)
{
    // OnOutput passes on changes of level alone, so each case sees edges; ms is the time in the
    // receiver's record, not the time it was read.
    switch (line) {
    case SIM_LINE_SYS_OFF:
        if (level == 1 && Alive(p)) {
            p->unit = UNIT_OFF;
            UnitEvent(p, SIM_UNIT_POWER_CUT, "SYS_OFF (line 81) high");
        }
        break;
    case SIM_LINE_WATCHDOG:
        // A feed is a rising edge, so the line must go low between two feeds. On VHQ31_BOARD the
        // same line switches GNSS power, which is on at level 0.
        if (WatchdogBoard(p) && level == 1) {
            AppendLine(WatchdogLog(p), std::to_string(ms) + " feed");
            // Using the recorded time keeps a late read from stretching the gap that Deadlines
            // measures.
            p->wd_last = ms;
        } else if (p->board == SIM_BOARD_VHQ31 && p->hooks.gnss_power != nullptr) {
            p->hooks.gnss_power(p->hooks.ctx, level == 0);
        }
        break;
    case SIM_LINE_USB_SEL:
        if (level == 0) {
            p->nine_volt = false;
            p->qcdet_rise = 0;
        }
        break;
    case SIM_LINE_QCDET:
        if (level == 1) {
            // A pulse counts while USB_SEL is high: up at 10000 and down at 10400 is 400 ms and
            // brings 9 V, down at 10399 brings nothing. The supply must be qc at the falling edge.
            p->qcdet_rise = p->level[SIM_LINE_USB_SEL] == 1 ? ms : 0;
        } else {
            if (p->qcdet_rise != 0 && ms - p->qcdet_rise >= QC_PULSE_MS && p->supply == SIM_SUPPLY_QC &&
                p->level[SIM_LINE_USB_SEL] == 1)
                p->nine_volt = true;
            p->qcdet_rise = 0;
        }
        break;
    case SIM_LINE_GNSS_ON:
        if (level == 1 && ChargingOnly(p)) {
            p->switched_on = true;
            if (p->unit == UNIT_CHARGING)
                p->unit = UNIT_ON;
        }
        break;
    default:
        break;
    }
}

// "<ms> /sys/class/gpio/gpioN/value 1": the level a line is driven to.
static void OnOutput(SimPower *p, const std::string &line)
{
    uint64_t ms;
    int gpio, level;
    if (SimOutputLevel(line, &gpio, &level, &ms) != 0 || gpio >= LINES || level == p->level[gpio])
        return;
    p->level[gpio] = level;
    OnLine(p, gpio, level, ms);
}

// ---- time ----

static void Step(SimPower *p, uint64_t now)
{
    double dt = (double)(now - p->last_step) * p->speed; // ms of model time
    // Moved on even while the unit is down, so that time is not drained or charged in one jump
    // after a restart.
    p->last_step = now;
    if (!Alive(p))
        return;
    if (p->supply == SIM_SUPPLY_NONE) {
        // drain is percent per minute: with drain 1 and speed 10, a step of 1000 ms is 10000 ms of
        // model time and takes 1/6 %.
        p->capacity -= p->drain * dt / 60000.0;
        if (p->capacity <= 0) {
            p->capacity = 0;
            Die(p, "battery empty");
        }
        return;
    }
    // The line is active low, and an unknown level of -1 counts as enabled.
    bool enabled = p->level[SIM_LINE_SGM_CE] != 1;
    if (p->cfg.layout.charger != SIM_CHARGER_NONE && enabled && p->temp == SIM_TEMP_NORMAL && p->capacity < 100) {
        // current_ma is what EditCharger last read: 2000 mA for 60000 ms of model time adds 66.67
        // / 60, about 1.11 %.
        p->capacity += p->current_ma / BATTERY_MAH * 100.0 * dt / 3600000.0;
        if (p->capacity > 100)
            p->capacity = 100;
    }
}

static void Deadlines(SimPower *p, uint64_t now)
{
    if (p->change_at != 0 && now >= p->change_at) {
        p->change_at = 0;
        Plug(p, p->target, now);
    }
    if (p->configure_at != 0 && now >= p->configure_at) {
        p->configure_at = 0;
        if (p->supply == SIM_SUPPLY_HOST && p->udc_bound)
            p->gadget = SIM_USB_CONFIGURED;
    }
    uint64_t limit = (uint64_t)(p->cfg.watchdog_timeout * 1000.0);
    // With the last feed at 5000 and a timeout of 2 s, the reset comes at 7000. Leaving the alive
    // states stops this test until SimPowerUnitStarted makes the thread set wd_last anew.
    if (limit > 0 && WatchdogBoard(p) && Alive(p) && now >= p->wd_last + limit) {
        AppendLine(WatchdogLog(p), std::to_string(now) + " reset");
        // Down until the unit has started again.
        p->unit = UNIT_OFF;
        UnitEvent(p, SIM_UNIT_WATCHDOG, "no watchdog feed in time");
    }
}

static uint64_t NextDeadline(const SimPower *p)
{
    // A result of 0 means nothing is due. The conditions must match those in Deadlines: a time
    // given here that Deadlines does not clear would wake the thread at once, again and again.
    uint64_t next = 0;
    auto take = [&next](uint64_t t) {
        if (t != 0 && (next == 0 || t < next))
            next = t;
    };
    take(p->change_at);
    take(p->configure_at);
    uint64_t limit = (uint64_t)(p->cfg.watchdog_timeout * 1000.0);
    if (limit > 0 && WatchdogBoard(p) && Alive(p))
        take(p->wd_last + limit);
    return next;
}

static void ArmAt(int fd, uint64_t ms)
{
    // The time is absolute on CLOCK_MONOTONIC: 12345 becomes 12 s and 345000000 ns, a time already
    // past fires at once, and 0 leaves the structure zero, which disarms the timer.
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    its.it_value.tv_sec = (time_t)(ms / 1000);
    its.it_value.tv_nsec = (long)(ms % 1000) * 1000000L;
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, NULL);
}

// Often enough that a whole percent never takes more than one step.
static void ArmStep(SimPower *p)
{
    // Speed 1 gives 1000 ms and speed 10 gives 100; the bounds hold speed 0.5 at 1000 ms and speed
    // 1000 at 50 ms. The lower bound also keeps it_value from 0, which would stop the timer.
    long period = (long)(1000.0 / p->speed);
    period = period < 50 ? 50 : period > 1000 ? 1000 : period;
    struct itimerspec its;
    its.it_value.tv_sec = its.it_interval.tv_sec = period / 1000;
    its.it_value.tv_nsec = its.it_interval.tv_nsec = (period % 1000) * 1000000L;
    timerfd_settime(p->step_fd, 0, &its, NULL);
}

// ---- control ----

static void Apply(SimPower *p, const std::string &line, uint64_t now)
{
    SimPowerCtl c;
    std::string err;
    // One bad item discards the whole line, with nothing of it applied.
    if (SimPowerCtlParse(line, &c, &err) != 0) {
        fprintf(stderr, "devsim: power: %s\n", err.c_str());
        return;
    }
    // The supply comes before switch-on, so "supply=none switch-on=1" still finds a powered unit
    // that is only charging, and it dies.
    if (c.supply >= 0)
        SetSupply(p, c.supply, now);
    if (c.gauge >= 0)
        p->gauge = c.gauge;
    if (c.capacity >= 0)
        p->capacity = c.capacity;
    if (c.temp >= 0)
        p->temp = c.temp;
    if (c.drain >= 0)
        p->drain = c.drain;
    if (c.speed > 0) {
        p->speed = c.speed;
        ArmStep(p);
    }
    if (c.switch_on && ChargingOnly(p)) {
        p->switched_on = true;
        if (p->unit == UNIT_CHARGING)
            p->unit = UNIT_ON;
    }
}

// A line of the model's history: its own time, then what happened.
static void LogLine(const SimPower *p, uint64_t now, const std::string &what)
{
    AppendLine(SimPowerLogPath(p->root), std::to_string(now) + " " + what);
}

static void ReadControl(SimPower *p, uint64_t now)
{
    char buf[1024];
    ssize_t n;
    while ((n = read(p->ctl_fd, buf, sizeof(buf))) > 0)
        p->ctl_partial.append(buf, (size_t)n);
    size_t nl;
    while ((nl = p->ctl_partial.find('\n')) != std::string::npos) {
        LogLine(p, now, "ctl " + p->ctl_partial.substr(0, nl));
        Apply(p, p->ctl_partial.substr(0, nl), now);
        p->ctl_partial.erase(0, nl + 1);
    }
}

// ---- files ----

static void EditCharger(uint8_t regs[SIM_I2C_REGS], void *ctx)
{
    // Works on the charger's registers at each Refresh: the settings are read from 0x04 and 0x12,
    // and the status is written back into the same map. A 0x04 of 200 means 2000 mA, which Step
    // uses from its next run.
    SimPower *p = (SimPower *)ctx;
    p->current_ma = regs[0x04] * 10;
    p->out5v = p->cfg.layout.charger == SIM_CHARGER_RT9492 && regs[0x12] == 0x40;
    bool enabled = p->level[SIM_LINE_SGM_CE] != 1;
    p->charge_state = SimChargeState(p->supply != SIM_SUPPLY_NONE, enabled, p->temp, Shown(p));
    SimChargerStatus(regs, p->charge_state, p->temp);
}

static void WriteIfChanged(SimPower *p, const char *unit_path, std::string *held, const std::string &text)
{
    if (*held == text)
        return;
    // held follows a successful write alone, so a failed one is tried again at the next Refresh.
    if (SimWriteInPlace(p->root + unit_path, text) == 0)
        *held = text;
}

static void WriteGauge(SimPower *p)
{
    std::string path = p->root + SIM_CAPACITY_PATH;
    if (p->gauge == SIM_GAUGE_UNREADABLE) {
        // An unreadable gauge is played by removing the file. Clearing gauge_present forces a
        // write once the gauge recovers, even of the same number, and SimWriteInPlace creates the
        // file again.
        if (p->gauge_present && unlink(path.c_str()) == 0) {
            p->gauge_present = false;
            p->gauge_text.clear();
        }
        return;
    }
    std::string text = p->gauge == SIM_GAUGE_GARBAGE ? "#?x\n" : std::to_string(Shown(p)) + "\n";
    if (p->gauge_present && text == p->gauge_text)
        return;
    if (SimWriteInPlace(path, text) == 0) {
        p->gauge_present = true;
        p->gauge_text = text;
    }
}

// The entries of a state text that differ from those of before, as one line.
static std::string Changes(const std::string &before, const std::string &now)
{
    std::string out;
    size_t at = 0;
    for (size_t nl; (nl = now.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string entry = now.substr(at, nl - at);
        // The added newlines make whole entries match: "capacity=8" is not found in "capacity=80".
        // With an empty before, as at the first Publish, every entry is listed.
        if (("\n" + before).find("\n" + entry + "\n") == std::string::npos)
            out += (out.empty() ? "" : " ") + entry;
    }
    return out;
}

static void Publish(SimPower *p)
{
    int raw = SimSupplyAdc(p->supply, p->nine_volt);
    std::string s;
    // The panel looks these keys up by name and shows "?" for one it cannot find, so a key renamed
    // here must change in SimPanelLine too.
    auto kv = [&s](const char *k, const std::string &v) { s += std::string(k) + "=" + v + "\n"; };
    char num[32];
    kv("board", SimBoardName(p->board));
    kv("unit", kUnitNames[p->unit]);
    kv("capacity", std::to_string(Shown(p)));
    kv("fuel_gauge", kGaugeNames[p->gauge]);
    kv("supply", SimSupplyName(p->supply));
    kv("mV", std::to_string(SimAdcMillivolts(raw)));
    kv("adc_raw", std::to_string(raw));
    kv("charger", SimChargerName(p->cfg.layout.charger));
    kv("current_mA", std::to_string(p->current_ma));
    kv("charge_state", std::to_string(p->charge_state));
    kv("temperature", SimTempName(p->temp));
    kv("out_5v", p->out5v ? "1" : "0");
    kv("usb", SimGadgetName(p->gadget));
    kv("udc", p->udc_bound ? "bound" : "none");
    kv("line80", ChargingOnly(p) ? "1" : "0");
    snprintf(num, sizeof(num), "%g", p->drain);
    kv("drain", num);
    snprintf(num, sizeof(num), "%g", p->speed);
    kv("speed", num);
    if (s == p->published)
        return;
    // Whole or not at all for a reader.
    std::string path = SimPowerStatePath(p->root), tmp = path + ".tmp";
    if (SimWriteFile(tmp, s) != 0)
        return;
    // The history first: a reader that sees the new state finds it there.
    LogLine(p, Now(), Changes(p->published, s));
    if (rename(tmp.c_str(), path.c_str()) == 0)
        p->published = s;
}

// Brings every file the receiver reads in line with the model.
static void Refresh(SimPower *p)
{
    // This comes first, since Publish below reports the current, charge state and 5 V output that
    // EditCharger sets.
    if (p->charger_fd >= 0)
        SimI2cMapUpdate(p->charger_fd, EditCharger, p);
    else
        p->charge_state = 0;
    WriteGauge(p);
    const char *status = p->supply == SIM_SUPPLY_NONE ? "Discharging\n"
                         : Shown(p) >= 100            ? "Full\n"
                                                      : "Charging\n";
    WriteIfChanged(p, SIM_GAUGE_STATUS_PATH, &p->status_text, status);
    WriteIfChanged(p, SIM_ADC_PATH, &p->adc_text, std::to_string(SimSupplyAdc(p->supply, p->nine_volt)) + "\n");
    WriteIfChanged(p, SIM_USB_STATE_PATH, &p->usb_text, std::string(SimGadgetName(p->gadget)) + "\n");
    char det[64];
    snprintf(det, sizeof(det), "/sys/class/gpio/gpio%d/value", SIM_LINE_GNSS_DET);
    WriteIfChanged(p, det, &p->det_text, ChargingOnly(p) ? "1\n" : "0\n");
    Publish(p);
}

// ---- the thread ----

struct EventFlags {
    SimPower *p;
    bool outputs, charger, udc;
};

static void OnEvent(const struct inotify_event *ev, void *ctx)
{
    EventFlags *f = (EventFlags *)ctx;
    if (SimTailEvent(&f->p->outputs, f->p->ifd, ev))
        f->outputs = true;
    if (f->p->charger_fd >= 0 && SimTailEvent(&f->p->charger_log, f->p->ifd, ev))
        f->charger = true;
    if (ev->wd == f->p->udc_wd)
        f->udc = true;
}

static void Drain(int fd)
{
    uint64_t v;
    // Reading resets the counter of an eventfd or timerfd; left unread, it would make poll return
    // at once.
    ssize_t r = read(fd, &v, sizeof(v));
    (void)r;
}

static void Loop(SimPower *p)
{
    pthread_setname_np(pthread_self(), "sim-power"); // for top and the CPU figures
    while (!p->stop) {
        struct pollfd fds[5] = {
            {p->wake_fd, POLLIN, 0}, {p->ifd, POLLIN, 0}, {p->step_fd, POLLIN, 0},
            {p->timer_fd, POLLIN, 0}, {p->ctl_fd, POLLIN, 0},
        };
        // No timeout is needed, as deadlines arrive through timer_fd. After EINTR the revents are
        // still the 0 set above, so the pass reads nothing and goes on to Deadlines.
        if (poll(fds, 5, -1) < 0 && errno != EINTR)
            break;
        if (p->stop)
            break;
        uint64_t now = Now();
        if (fds[0].revents & POLLIN) {
            Drain(p->wake_fd);
            // exchange takes the flag once. The full watchdog time starts here, before Deadlines
            // runs, or a restarted unit would be reset for the age of its old feed.
            if (p->started.exchange(false)) {
                p->wd_last = now;
                if (p->unit == UNIT_DEAD || p->unit == UNIT_OFF)
                    p->unit = ChargingOnly(p) ? UNIT_CHARGING : UNIT_ON;
            }
        }
        if (fds[1].revents & POLLIN) {
            EventFlags f = {p, false, false, false};
            // Outputs are read before Deadlines, so a feed already in the log counts before the
            // watchdog is judged late.
            SimInotifyDrain(p->ifd, OnEvent, &f);
            if (f.outputs) {
                std::vector<std::string> lines;
                SimTailRead(&p->outputs, &lines);
                for (const std::string &l : lines)
                    OnOutput(p, l);
            }
            if (f.charger) {
                std::vector<std::string> lines; // the map itself tells what was written
                SimTailRead(&p->charger_log, &lines);
            }
            if (f.udc)
                ReadUdc(p, now);
        }
        if (fds[4].revents & POLLIN)
            ReadControl(p, now);
        if (fds[2].revents & POLLIN) {
            Drain(p->step_fd);
            Step(p, now);
        }
        if (fds[3].revents & POLLIN)
            Drain(p->timer_fd);
        // Deadlines first, then the files, then the timer, so the files show what the deadlines
        // changed and the timer gets the new ones.
        Deadlines(p, now);
        Refresh(p);
        ArmAt(p->timer_fd, NextDeadline(p));
    }
}

static int OpenFds(SimPower *p)
{
    p->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    p->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    p->step_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->wake_fd < 0 || p->ifd < 0 || p->step_fd < 0 || p->timer_fd < 0)
        return -1;
    std::string host = p->root + "/host";
    // The receiver's records of this run start empty.
    unlink((host + "/outputs.log").c_str());
    unlink((host + "/outputs.log.1").c_str());
    // The old logs are gone before the tail opens, so it cannot pick up lines of an earlier run.
    if (SimMakeDirs(host + "/sim") != 0 || SimWriteFile(WatchdogLog(p), "") != 0 ||
        SimWriteFile(SimPowerLogPath(p->root), "") != 0 ||
        SimTailOpen(&p->outputs, host + "/outputs.log", p->ifd) != 0)
        return -1;
    int addr = SimChargerAddr(p->cfg.layout.charger);
    // Without a charger the address is -1; charger_fd then stays -1, and the map and its log are
    // left alone.
    if (addr >= 0) {
        p->charger_fd = open(SimI2cMapPath(p->root, SIM_CHARGER_BUS, addr).c_str(), O_RDWR | O_CLOEXEC);
        if (p->charger_fd < 0 || SimTailOpen(&p->charger_log, SimI2cLogPath(p->root, SIM_CHARGER_BUS, addr), p->ifd) != 0)
            return -1;
    }
    // The watch is on the inode, which SimWriteInPlace keeps, so WriteUdc does not lose it.
    p->udc_wd = inotify_add_watch(p->ifd, (p->root + SIM_UDC_PATH).c_str(), IN_CLOSE_WRITE);
    std::string ctl = SimPowerCtlPath(p->root);
    unlink(ctl.c_str());
    if (p->udc_wd < 0 || mkfifo(ctl.c_str(), 0600) != 0)
        return -1;
    // Read and write, so the FIFO never reads as ended between two writers.
    p->ctl_fd = open(ctl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return p->ctl_fd >= 0 ? 0 : -1;
}

static void CloseFds(SimPower *p)
{
    SimTailClose(&p->outputs);
    SimTailClose(&p->charger_log);
    for (int *fd : {&p->wake_fd, &p->ifd, &p->step_fd, &p->timer_fd, &p->ctl_fd, &p->charger_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// hooks is copied, but its ctx must stay valid until SimPowerStop returns.
SimPower *SimPowerStart(const SimPowerConfig &cfg, const SimPowerHooks &hooks)
{
    SimPower *p = new SimPower;
    p->cfg = cfg;
    p->hooks = hooks;
    p->root = cfg.layout.root;
    p->board = SimBoardOfHw(cfg.layout.hw);
    p->capacity = cfg.layout.capacity;
    p->supply = p->target = cfg.layout.supply;
    p->gadget = p->supply == SIM_SUPPLY_HOST ? SIM_USB_CONFIGURED : SIM_USB_DISCONNECTED;
    p->drain = cfg.drain;
    p->speed = cfg.speed;
    p->unit = cfg.layout.charging_only ? UNIT_CHARGING : UNIT_ON;
    p->last_step = p->wd_last = Now();
    for (int i = 0; i < LINES; i++)
        p->level[i] = -1;
    for (int i = 0; i < g_SimGpioLineCount; i++)
        p->level[g_SimGpioLines[i].line] = SimGpioRead(p->root, g_SimGpioLines[i].line);
    if (OpenFds(p) != 0) {
        fprintf(stderr, "devsim: power model on %s: %s\n", p->root.c_str(), strerror(errno));
        CloseFds(p);
        unlink(SimPowerCtlPath(p->root).c_str());
        delete p;
        return nullptr;
    }
    ArmStep(p);
    // Writes the files before the thread exists, so this first pass needs no locking and the state
    // is published by the time the function returns.
    Refresh(p);
    p->thread = std::thread(Loop, p);
    return p;
}

static void Wake(SimPower *p)
{
    uint64_t one = 1;
    ssize_t w = write(p->wake_fd, &one, sizeof(one));
    (void)w;
}

void SimPowerUnitStarted(SimPower *p)
{
    if (p == nullptr)
        return;
    // The flag is set before the wake-up, so the thread finds it when poll returns.
    p->started = true;
    Wake(p);
}

void SimPowerStop(SimPower *p)
{
    if (p == nullptr)
        return;
    p->stop = true;
    Wake(p);
    // The thread uses the descriptors and p until it ends, so closing and deleting must wait for
    // the join. The handle is invalid afterwards.
    if (p->thread.joinable())
        p->thread.join();
    CloseFds(p);
    unlink(SimPowerCtlPath(p->root).c_str());
    delete p;
}
