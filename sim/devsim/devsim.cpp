// devsim: the far side of the unit's serial ports for a receiver running on a
// PC. "layout" prepares a device root; "run" also opens one pseudo-terminal
// per serial device, links it where the receiver looks for the port, runs a
// thread per device, the power model and the magnetometer and, when asked,
// the receiver itself. "power" and "panel" control and show a running one.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "devsim/bt_phone.h"
#include "devsim/control.h"
#include "devsim/device.h"
#include "devsim/gnss_board.h"
#include "devsim/lemo.h"
#include "devsim/modem.h"
#include "devsim/radio_port.h"
#include "simlib/cloud_service.h"
#include "simlib/devices.h"
#include "simlib/layout.h"
#include "simlib/mag_model.h"
#include "simlib/ntrip_caster.h"
#include "simlib/power_model.h"
#include "simlib/process.h"
#include "simlib/util.h"

// One row per serial device of the unit; device behaviour is added here as
// handlers.
static const DevRow kDevRows[] = {
    {"/dev/ttyS0", "bt", &g_DevPassive},
    {"/dev/ttyGS0", "usb", &g_DevPassive},
    {"/dev/ttyS5", "radio", &g_DevRadioPort},
    {"/dev/ttyS2", "lemo", &g_DevLemo},
    {"/dev/ttyS1", "gnss1", &g_DevGnssBoard},
    {"/dev/ttyS4", "gnss2", &g_DevGnssBoard},
    {"/dev/ttyS3", "laser", &g_DevPassive},
    {"/dev/ttysWK0", "imu3", &g_DevPassive},
    {"/dev/ttysWK1", "imu1", &g_DevPassive},
    {"/dev/ttyUSB6", "modem", &g_DevModem},
    {"/dev/ttyUSB2", "modem2", &g_DevModem},
};
static const int kDevRowCount = (int)(sizeof(kDevRows) / sizeof(kDevRows[0]));

static const int kDefaultBasePort = 27000;
// Bridges beyond the device rows, at N+row: the phone, the radio, the screen MCU.
enum { kPortPhone = kDevRowCount, kPortRadioMcu, kPortScreenMcu, kPortEnd };

static std::atomic<bool> s_stop{false};
static int s_stop_pipe[2] = {-1, -1}; // readable once s_stop is set

// What the power model reports of the unit as a whole, for the main thread.
static std::atomic<int> s_unit_event{0};
static std::atomic<const char *> s_unit_why{""};
static int s_unit_fd = -1; // eventfd, readable while an event waits

// How often devsim looks at the sizes of the logs its children append to.
static const int kLogCheckMs = 1000;

struct RunOptions {
    SimLayout layout;
    SimPowerConfig power; // its layout: the power options, merged into layout
    std::string receiver;
    bool console = false;
    bool bluetooth = false;
    int base_port = kDefaultBasePort;
    size_t log_limit = DEV_LOG_LIMIT;
    std::vector<std::string> receiver_args;
    int key_offset = 0;          // of the receiver's settings store
    bool own_key_offset = false; // devsim chose it from the root
    bool caster = false;         // "--ntrip-caster" given
    SimCasterConfig caster_cfg;
    bool cloud = false;          // "--cloud" given
    SimCloudConfig cloud_cfg;
};

static void Usage(void)
{
    fprintf(stderr,
            "usage: devsim layout --root DIR [--hw HW] [--sn SN] [--unprovisioned] [--charging] [power options]\n"
            "       devsim run --root DIR [--receiver BIN] [--console] [--base-port N] [--bluetooth]\n"
            "                  [--log-limit BYTES] [--hw HW] [--sn SN] [--unprovisioned] [--charging]\n"
            "                  [power options] [--gnss-... options] [-- receiver args]\n"
            "run: port N+row of 127.0.0.1 bridges each serial device (N 0: any free port);\n"
            "     the table is written to DIR/host/ports.\n"
            "     The receiver gets --ipc-key-offset derived from DIR unless it is among its args or in\n"
            "     RECEIVER_IPC_KEY_OFFSET; the offset is written to DIR/host/ipc-key-offset.\n"
            "--log-limit: logs under DIR/host move to NAME.1 past this size (default 1 MiB, 0: never).\n"
            "--bluetooth: a private D-Bus with a BlueZ stand-in for the receiver; each client of\n"
            "     the \"btphone\" port is a phone connected over Bluetooth SPP.\n"
            "--charging: the unit only charges (line 80 reads 1) until GNSS_ON or \"devsim power --switch-on\".\n"
            "The \"radio\" port carries the radio and the screen MCU behind line 74; their bridges are\n"
            "     \"radio-mcu\" and \"screen-mcu\" (N+12, N+13), their log DIR/host/sim/radio.log.\n");
    fputs(g_SimPowerOptionsHelp, stderr);
    GnssBoardUsage();
    RadioPortUsage();
    ModemUsage();
    fputs(g_SimCasterOptionsHelp, stderr);
    fputs(g_SimCloudOptionsHelp, stderr);
    ControlUsage();
}

static int ParseArgs(int argc, char **argv, bool run, RunOptions *o)
{
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--root" && has_value)
            o->layout.root = argv[++i];
        else if (a == "--hw" && has_value)
            o->layout.hw = argv[++i];
        else if (a == "--sn" && has_value)
            o->layout.sn = argv[++i];
        else if (a == "--unprovisioned")
            o->layout.provisioned = false;
        else if (a == "--charging")
            o->layout.charging_only = true;
        else if (run && a == "--receiver" && has_value)
            o->receiver = argv[++i];
        else if (run && a == "--console")
            o->console = true;
        else if (run && a == "--bluetooth")
            o->bluetooth = true;
        else if (run && a == "--base-port" && has_value)
            o->base_port = atoi(argv[++i]);
        else if (run && a == "--log-limit" && has_value)
            o->log_limit = strtoul(argv[++i], NULL, 10);
        else if (run && (a == "--gnss-no-pps" || a == "--gnss-rtk")) {
            if (GnssBoardOption(argv[i], "") != 0)
                return -1;
        } else if (run && a.compare(0, 7, "--gnss-") == 0 && has_value) {
            if (GnssBoardOption(argv[i], argv[i + 1]) != 0)
                return -1;
            i++;
        } else if (run && (a.compare(0, 8, "--radio-") == 0 || a.compare(0, 6, "--mcu-") == 0 ||
                           a.compare(0, 8, "--modem-") == 0)) {
            bool used = false;
            const char *value = has_value ? argv[i + 1] : nullptr;
            int r = a.compare(0, 8, "--modem-") == 0 ? ModemOption(a, value, &used) : RadioPortOption(a, value, &used);
            if (r != 0) {
                if (r > 0)
                    fprintf(stderr, "devsim: unknown option %s\n", a.c_str());
                return -1;
            }
            i += used ? 1 : 0;
        } else if (run && a.compare(0, 8, "--ntrip-") == 0) {
            bool used = false;
            int r = SimCasterOption(&o->caster_cfg, a, has_value ? argv[i + 1] : nullptr, &used);
            if (r != 0) {
                if (r > 0)
                    fprintf(stderr, "devsim: unknown option %s\n", a.c_str());
                return -1;
            }
            o->caster = o->caster || a == "--ntrip-caster";
            i += used ? 1 : 0;
        } else if (run && (a == "--cloud" || a.compare(0, 8, "--cloud-") == 0)) {
            bool used = false;
            int r = SimCloudOption(&o->cloud_cfg, a, has_value ? argv[i + 1] : nullptr, &used);
            if (r != 0) {
                if (r > 0)
                    fprintf(stderr, "devsim: unknown option %s\n", a.c_str());
                return -1;
            }
            o->cloud = o->cloud || a == "--cloud";
            i += used ? 1 : 0;
        } else if (run && a == "--") {
            o->receiver_args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            bool used = false;
            int r = SimPowerOption(&o->power, a, has_value ? argv[i + 1] : nullptr, &used);
            if (r != 0) {
                if (r > 0)
                    fprintf(stderr, "devsim: unknown or incomplete option %s\n", a.c_str());
                return -1;
            }
            i += used ? 1 : 0;
        }
    }
    const SimLayout &p = o->power.layout;
    o->layout.supply = p.supply;
    o->layout.capacity = p.capacity;
    o->layout.charger = p.charger;
    o->layout.magnetometer = p.magnetometer;
    o->power.layout = o->layout;
    if (o->layout.charging_only && o->layout.supply == SIM_SUPPLY_NONE) {
        fprintf(stderr, "devsim: --charging needs a supply\n");
        return -1;
    }
    if (o->layout.root.empty()) {
        fprintf(stderr, "devsim: --root DIR is required\n");
        return -1;
    }
    if (o->base_port < 0 || o->base_port + kPortEnd > 65535) {
        fprintf(stderr, "devsim: bad --base-port\n");
        return -1;
    }
    return 0;
}

// Any thread, and the signal handler: a lock-free store and a write.
static void RequestStop(void)
{
    s_stop = true;
    char c = 1;
    ssize_t w = write(s_stop_pipe[1], &c, 1);
    (void)w;
}

static void OnSignal(int sig)
{
    RequestStop();
}

// Power model thread: the first event that ends the unit wins over a
// watchdog reset waiting to be served.
static void OnUnitEvent(void *ctx, int event, const char *why)
{
    int cur = s_unit_event.load();
    if (cur != 0 && cur != SIM_UNIT_WATCHDOG)
        return;
    s_unit_why = why;
    s_unit_event = event;
    uint64_t one = 1;
    ssize_t w = write(s_unit_fd, &one, sizeof(one));
    (void)w;
}

static int TakeUnitEvent(const char **why)
{
    uint64_t n;
    ssize_t r = read(s_unit_fd, &n, sizeof(n));
    (void)r;
    *why = s_unit_why.load();
    return s_unit_event.exchange(0);
}

// Events of the unit go to devsim's output and, when that is not
// host/devsim.out (devsim started by a test), there too.
static void Note(const RunOptions &o, const std::string &text)
{
    fprintf(stderr, "devsim: %s\n", text.c_str());
    std::string path = o.layout.root + "/host/devsim.out";
    struct stat err, out;
    if (fstat(2, &err) == 0 && stat(path.c_str(), &out) == 0 && err.st_dev == out.st_dev && err.st_ino == out.st_ino)
        return;
    FILE *f = fopen(path.c_str(), "a");
    if (f == nullptr)
        return;
    fprintf(f, "devsim: %s\n", text.c_str());
    fclose(f);
}

// SIGINT stays ignored when the shell started us in the background.
static void CatchSignals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    struct sigaction old;
    if (sigaction(SIGINT, NULL, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
}

// Lines typed on the terminal go to the USB service port with CR LF; end of
// input stops devsim as Ctrl-C does.
static void ConsoleInput(SimDevice *usb)
{
    std::string line;
    char buf[512];
    while (!s_stop) {
        struct pollfd pfd[2] = {{0, POLLIN, 0}, {s_stop_pipe[0], POLLIN, 0}};
        int r = poll(pfd, 2, -1);
        if (r <= 0 || pfd[1].revents != 0)
            continue;
        ssize_t n = read(0, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            RequestStop();
            break;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line += "\r\n";
            DevSend(usb, line.data(), line.size());
            line.clear();
        }
    }
}

// The logs under host/ that devsim's children (and scripts/run) append to.
static void CapHostLogs(const RunOptions &o)
{
    for (const char *name : {"receiver.out", "devsim.out", "dbus-daemon.log", "bluez-mock.log"})
        SimCapAppendedLog(o.layout.root + "/host/" + name, o.log_limit);
}

// Waits for a stop request, an event of the unit or the end of rx (when it
// runs), keeping the logs capped meanwhile. The receiver's wait status, or -1.
static int WaitForStop(const RunOptions &o, SimReceiver *rx)
{
    while (!s_stop && s_unit_event == 0) {
        int st = -1;
        int fds[2] = {s_stop_pipe[0], s_unit_fd};
        if (rx != nullptr && rx->pid > 0) {
            st = rx->WaitOrAny(fds, 2, kLogCheckMs);
        } else {
            struct pollfd pfd[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
            poll(pfd, 2, kLogCheckMs);
        }
        CapHostLogs(o);
        if (st != -1)
            return st;
    }
    return -1;
}

// A pause (the unit booting) that a stop request cuts short.
static void Pause(int ms)
{
    struct pollfd pfd = {s_stop_pipe[0], POLLIN, 0};
    poll(&pfd, 1, ms);
}

// The power is gone at once: no chance to clean up.
static void Kill(SimReceiver *rx)
{
    if (rx == nullptr || rx->pid <= 0)
        return;
    kill(rx->pid, SIGKILL);
    if (rx->WaitOr(-1, 5000) == -1)
        rx->Wait(1000);
}

static bool PoweroffSince(const std::string &stop_log, size_t before)
{
    std::vector<std::string> lines = SimReadLines(stop_log);
    for (size_t i = before; i < lines.size(); i++)
        if (lines[i] == "poweroff")
            return true;
    return false;
}

// SYS_OFF cut the power: the receiver has a second to record its own
// power-off, then it ends, recorded or not.
static void PowerCut(const RunOptions &o, SimReceiver *rx, const std::string &stop_log, size_t before,
                     const char *why)
{
    if (rx == nullptr)
        Pause(1000); // a test plays the receiver
    else if (rx->pid > 0)
        rx->WaitOr(-1, 1000);
    Kill(rx);
    if (!PoweroffSince(stop_log, before)) {
        FILE *f = fopen(stop_log.c_str(), "a");
        if (f != nullptr) {
            fputs("poweroff\n", f);
            fclose(f);
        }
    }
    Note(o, std::string("the unit lost its power: ") + why);
}

// Runs the receiver until devsim is stopped, the unit powers off or dies,
// or the receiver ends on its own; a recorded "reboot" or a watchdog reset
// starts it again.
static int RunReceiver(const RunOptions &o, SimPower *power)
{
    std::string stop_log = o.layout.root + "/host/stop.log";
    SimReceiver rx;
    for (;;) {
        size_t before = SimReadLines(stop_log).size();
        if (rx.Start(o.receiver, o.layout.root, o.receiver_args) != 0) {
            fprintf(stderr, "devsim: cannot start %s: %s\n", o.receiver.c_str(), strerror(errno));
            return 1;
        }
        SimPowerUnitStarted(power);
        fprintf(stderr, "devsim: receiver started, pid %d, output in %s/host/receiver.out\n", (int)rx.pid,
                o.layout.root.c_str());
        int st = WaitForStop(o, &rx);
        if (s_stop) {
            st = rx.Stop();
            fprintf(stderr, "devsim: receiver stopped (%s)\n", SimStatusText(st).c_str());
            return 0;
        }
        // An event of the unit counts before a stop the receiver recorded.
        const char *why = "";
        int event = TakeUnitEvent(&why);
        if (event == SIM_UNIT_POWER_CUT) {
            PowerCut(o, &rx, stop_log, before, why);
            return 0;
        }
        if (event == SIM_UNIT_DIED) {
            Kill(&rx);
            Note(o, std::string("the unit died: ") + why + "; receiver killed");
            return 0;
        }
        if (event == SIM_UNIT_WATCHDOG) {
            Kill(&rx);
            Note(o, std::string("watchdog reset: ") + why + "; the receiver starts again");
            Pause(1000);
            continue;
        }
        std::vector<std::string> lines = SimReadLines(stop_log);
        std::string last = lines.size() > before ? lines.back() : std::string();
        if (last == "reboot") {
            fprintf(stderr, "devsim: the unit reboots\n");
            Pause(1000);
            continue;
        }
        if (last == "poweroff") {
            fprintf(stderr, "devsim: the unit powered off\n");
            return 0;
        }
        fprintf(stderr, "devsim: receiver ended: %s\n", SimStatusText(st).c_str());
        if (st == -1)
            return 1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
}

static std::string KeyOffsetPath(const std::string &root)
{
    return root + "/host/ipc-key-offset";
}

// Each device root has a settings store of its own: the receiver's System V
// keys are moved by an offset derived from the root, unless the user chose
// one (among the receiver's arguments or in its environment).
static int ChooseKeyOffset(RunOptions *o)
{
    const std::vector<std::string> &a = o->receiver_args;
    bool given = false;
    for (size_t i = 0; i + 1 < a.size(); i++) {
        if (a[i] == "--ipc-key-offset") {
            o->key_offset = atoi(a[i + 1].c_str()); // the last one counts, as for the receiver
            given = true;
        }
    }
    if (given)
        return 0;
    const char *env = getenv("RECEIVER_IPC_KEY_OFFSET");
    if (env != nullptr && *env != '\0') {
        o->key_offset = atoi(env);
        return 0;
    }
    o->key_offset = SimRootIpcKeyOffset(o->layout.root);
    if (o->key_offset < 0)
        return -1;
    o->own_key_offset = true;
    if (!o->receiver.empty()) {
        o->receiver_args.push_back("--ipc-key-offset");
        o->receiver_args.push_back(std::to_string(o->key_offset));
    }
    return 0;
}

static void CloseAll(std::vector<std::unique_ptr<SimDevice>> &devs)
{
    for (auto &d : devs)
        DevStop(d.get());
    for (auto &d : devs)
        DevClose(d.get());
    RadioPortRelease();
    ModemRelease();
}

// Without a receiver the model runs alone (a test plays the receiver): a
// power cut or death ends devsim as it would end the unit.
static void RunModelAlone(const RunOptions &o, SimPower *power)
{
    std::string stop_log = o.layout.root + "/host/stop.log";
    size_t before = SimReadLines(stop_log).size();
    for (;;) {
        WaitForStop(o, nullptr);
        if (s_stop)
            return;
        const char *why = "";
        int event = TakeUnitEvent(&why);
        if (event == SIM_UNIT_POWER_CUT) {
            PowerCut(o, nullptr, stop_log, before, why);
            return;
        }
        if (event == SIM_UNIT_DIED) {
            Note(o, std::string("the unit died: ") + why);
            return;
        }
        if (event == SIM_UNIT_WATCHDOG) {
            Note(o, std::string("watchdog reset: ") + why);
            SimPowerUnitStarted(power);
        }
    }
}

static void OnGnssPower(void *ctx, bool on)
{
    GnssBoardSetPowered(on);
}

// The test caster, recording under host/sim; its line of the ports file is
// "ntrip-caster - - PORT". NULL with a message when it does not start.
static SimCaster *StartCaster(RunOptions *o, std::vector<SimPortEntry> *ports)
{
    SimCasterConfig &cfg = o->caster_cfg;
    if (cfg.mounts.empty()) {
        SimCasterMount m;
        m.name = "SIM";
        cfg.mounts.push_back(m);
    }
    cfg.keep_bytes = false; // a long run would hoard them; the uploads go to files
    cfg.record_dir = o->layout.root + "/host/sim";
    if (SimMakeDirs(cfg.record_dir) != 0)
        return nullptr;
    unlink((cfg.record_dir + "/ntrip-caster.log").c_str());
    SimCaster *c = SimCasterStart(cfg);
    if (c == nullptr)
        return nullptr;
    SimPortEntry e;
    e.name = "ntrip-caster";
    e.unit_path = "-";
    e.pty_path = "-";
    e.tcp_port = SimCasterPort(c);
    ports->push_back(e);
    return c;
}

// The cloud service stand-in, recording under host/sim; its line of the
// ports file is "cloud - - PORT". NULL with a message when it does not start.
static SimCloud *StartCloud(RunOptions *o, std::vector<SimPortEntry> *ports)
{
    SimCloudConfig &cfg = o->cloud_cfg;
    cfg.record_dir = o->layout.root + "/host/sim";
    if (SimMakeDirs(cfg.record_dir) != 0)
        return nullptr;
    unlink((cfg.record_dir + "/cloud.log").c_str());
    SimCloud *c = SimCloudStart(cfg);
    if (c == nullptr)
        return nullptr;
    SimPortEntry e;
    e.name = "cloud";
    e.unit_path = "-";
    e.pty_path = "-";
    e.tcp_port = SimCloudPort(c);
    ports->push_back(e);
    return c;
}

static int Run(RunOptions &o)
{
    if (pipe2(s_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    s_unit_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s_unit_fd < 0)
        return 1;
    CatchSignals();
    if (SimPrepareRoot(o.layout.root) != 0) {
        fprintf(stderr, "devsim: unusable device root %s\n", o.layout.root.c_str());
        return 1;
    }
    // A second devsim on the same root would take the links of the first.
    std::string lock_path = o.layout.root + "/host/devsim.lock";
    int lock = SimMakeDirs(o.layout.root + "/host") == 0
                   ? open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                   : -1;
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "devsim: %s: %s\n", lock_path.c_str(),
                lock < 0 ? strerror(errno) : "another devsim runs on this root");
        return 1;
    }
    if (SimLayoutDevice(o.layout) != 0) {
        fprintf(stderr, "devsim: cannot lay out %s: %s\n", o.layout.root.c_str(), strerror(errno));
        return 1;
    }
    unlink(SimPortsPath(o.layout.root).c_str());
    unlink(KeyOffsetPath(o.layout.root).c_str());
    if (ChooseKeyOffset(&o) != 0) {
        fprintf(stderr, "devsim: %s: %s\n", o.layout.root.c_str(), strerror(errno));
        return 1;
    }
    fprintf(stderr, "devsim: ipc-key-offset %d (%s)\n", o.key_offset,
            o.own_key_offset ? "the settings store of this root" : "given");
    std::vector<std::unique_ptr<SimDevice>> devs;
    std::vector<SimPortEntry> ports;
    SimDevice *usb = nullptr;
    for (int i = 0; i < kDevRowCount; i++) {
        devs.emplace_back(new SimDevice);
        SimDevice *d = devs.back().get();
        if (DevOpen(d, &kDevRows[i], o.layout.root, o.base_port ? o.base_port + i : 0, o.log_limit) != 0) {
            CloseAll(devs);
            return 1;
        }
        if (strcmp(kDevRows[i].unit_path, "/dev/ttyGS0") == 0)
            usb = d;
        SimPortEntry e;
        e.name = kDevRows[i].name;
        e.unit_path = kDevRows[i].unit_path;
        e.pty_path = d->pty.slave_path;
        e.tcp_port = d->tcp_port;
        ports.push_back(e);
    }
    if (o.console && usb != nullptr)
        usb->console = true;
    BtPhone *phone = nullptr;
    if (o.bluetooth) {
        phone = BtPhoneStart(o.layout.root, o.base_port ? o.base_port + kPortPhone : 0);
        if (phone == nullptr) {
            CloseAll(devs);
            return 1;
        }
        o.receiver_args.push_back("--dbus-address");
        o.receiver_args.push_back(BtPhoneBusAddress(phone));
        ports.push_back(BtPhonePort(phone));
    }
    if (RadioPortPrepare(o.layout.root, o.layout.hw, o.base_port ? o.base_port + kPortRadioMcu : 0,
                         o.base_port ? o.base_port + kPortScreenMcu : 0, &ports) != 0 ||
        ModemPrepare(o.layout.root, o.layout.hw) != 0) {
        BtPhoneStop(phone);
        CloseAll(devs);
        return 1;
    }
    SimCaster *caster = o.caster ? StartCaster(&o, &ports) : nullptr;
    SimCloud *cloud = o.cloud && (caster != nullptr || !o.caster) ? StartCloud(&o, &ports) : nullptr;
    if ((o.caster && caster == nullptr) || (o.cloud && cloud == nullptr)) {
        SimCloudStop(cloud);
        SimCasterStop(caster);
        BtPhoneStop(phone);
        CloseAll(devs);
        return 1;
    }
    for (auto &d : devs)
        DevStart(d.get());
    SimPowerHooks hooks;
    hooks.unit = OnUnitEvent;
    hooks.gnss_power = OnGnssPower;
    SimPower *power = SimPowerStart(o.power, hooks);
    SimMag *mag = o.layout.magnetometer && power != nullptr ? SimMagStart(o.power) : nullptr;
    if (power == nullptr || (o.layout.magnetometer && mag == nullptr)) {
        SimMagStop(mag);
        SimPowerStop(power);
        SimCloudStop(cloud);
        SimCasterStop(caster);
        BtPhoneStop(phone);
        CloseAll(devs);
        return 1;
    }
    // The offset first: the ports file tells readers that all is in place.
    if (SimWriteFile(KeyOffsetPath(o.layout.root), std::to_string(o.key_offset) + "\n") != 0 ||
        SimWritePorts(o.layout.root, ports) != 0) {
        fprintf(stderr, "devsim: cannot write %s\n", SimPortsPath(o.layout.root).c_str());
        unlink(KeyOffsetPath(o.layout.root).c_str());
        SimMagStop(mag);
        SimPowerStop(power);
        SimCloudStop(cloud);
        SimCasterStop(caster);
        BtPhoneStop(phone);
        CloseAll(devs);
        return 1;
    }
    fprintf(stderr, "devsim: device root %s, ports in %s\n", o.layout.root.c_str(),
            SimPortsPath(o.layout.root).c_str());
    std::thread console;
    if (o.console) {
        fprintf(stderr, "devsim: this terminal is the USB service port (/dev/ttyGS0); Ctrl-C stops\n");
        console = std::thread(ConsoleInput, usb);
    }
    int rc = 0;
    if (!o.receiver.empty())
        rc = RunReceiver(o, power);
    else
        RunModelAlone(o, power);
    RequestStop();
    if (console.joinable())
        console.join();
    SimMagStop(mag);
    SimPowerStop(power);
    SimCloudStop(cloud);
    SimCasterStop(caster);
    BtPhoneStop(phone);
    CloseAll(devs);
    unlink(SimPortsPath(o.layout.root).c_str());
    unlink(KeyOffsetPath(o.layout.root).c_str());
    // The store goes with the unit's power, as it does on the unit; one
    // still in use (another receiver on a root of the same offset) stays.
    if (o.own_key_offset && !o.receiver.empty() && !SimReceiverIpcInUse(o.key_offset))
        SimRemoveReceiverIpc(o.key_offset);
    // The pid file scripts/run leaves for a background devsim.
    std::string pid_path = o.layout.root + "/host/devsim.pid", pid_text;
    if (SimReadFile(pid_path, &pid_text) && atoi(pid_text.c_str()) == (int)getpid())
        unlink(pid_path.c_str());
    close(lock);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    std::string cmd = argv[1];
    RunOptions o;
    if (cmd == "power")
        return PowerCommand(argc, argv);
    if (cmd == "panel")
        return PanelCommand(argc, argv);
    if (cmd != "layout" && cmd != "run") {
        Usage();
        return 2;
    }
    if (ParseArgs(argc, argv, cmd == "run", &o) != 0) {
        Usage();
        return 2;
    }
    for (int i = 0; i < kDevRowCount; i++) {
        if (SimDeviceByPath(kDevRows[i].unit_path) == NULL) {
            fprintf(stderr, "devsim: %s is not a serial device of the unit\n", kDevRows[i].unit_path);
            return 2;
        }
    }
    if (cmd == "layout") {
        if (SimLayoutDevice(o.layout) != 0) {
            fprintf(stderr, "devsim: cannot lay out %s: %s\n", o.layout.root.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    return Run(o);
}
