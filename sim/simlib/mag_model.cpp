#include "simlib/mag_model.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "simlib/tail.h"
#include "simlib/util.h"

#define REG_STATUS 0x10
#define REG_DATA 0x11
#define REG_MODE 0x31
#define REG_RESET 0x32
#define MODE_CONTINUOUS 8

struct SimMag {
    SimPowerConfig cfg;
    std::string root;
    std::thread thread;
    std::atomic<bool> stop{false};
    int wake_fd = -1, ifd = -1, timer_fd = -1, map_fd = -1;
    SimTail log;
    // The model's thread only.
    bool measuring = false;
    bool reset = false;
    std::vector<std::string> after_reset; // writes that came after it
    bool sampled = false;
    int edge_fd = -1;
    bool level_high = false;
};

void SimMagField(uint64_t ms, int16_t xyz[3])
{
    const double kPi = 3.14159265358979323846;
    double a = 2 * kPi * (double)(ms % 60000u) / 60000.0;
    xyz[0] = (int16_t)lround(30.0 * cos(a) * SIM_MAG_LSB_PER_UT);
    xyz[1] = (int16_t)lround(30.0 * sin(a) * SIM_MAG_LSB_PER_UT);
    xyz[2] = (int16_t)lround(-40.0 * SIM_MAG_LSB_PER_UT);
}

// A write that sets bit 0 of the reset register, alone or in a run.
static bool IsSoftReset(const std::string &line)
{
    int reg, count;
    uint8_t bytes[64];
    if (!SimI2cParseWrite(line, &reg, bytes, &count, 64))
        return false;
    for (int k = 0; k < count; k++)
        if ((reg + k) % SIM_I2C_REGS == REG_RESET && (bytes[k] & 1))
            return true;
    return false;
}

// Under the map's lock, so the log holds every write the map holds: a
// transfer appends its line before it lets go of the map.
static void ReadWrites(SimMag *m)
{
    std::vector<std::string> lines;
    SimTailRead(&m->log, &lines);
    for (const std::string &l : lines) {
        if (IsSoftReset(l)) {
            m->reset = true;
            m->after_reset.clear();
        } else if (m->reset) {
            m->after_reset.push_back(l);
        }
    }
}

// A reset seen late must not undo the writes that followed it.
static void EditMode(uint8_t regs[SIM_I2C_REGS], void *ctx)
{
    SimMag *m = (SimMag *)ctx;
    ReadWrites(m);
    if (m->reset) {
        SimMagPowerOn(regs);
        for (const std::string &l : m->after_reset) {
            int reg, count;
            uint8_t bytes[64];
            if (SimI2cParseWrite(l, &reg, bytes, &count, 64))
                for (int k = 0; k < count; k++)
                    regs[(reg + k) % SIM_I2C_REGS] = bytes[k];
        }
        regs[REG_RESET] = 0;
    }
    m->reset = false;
    m->after_reset.clear();
    m->measuring = (regs[REG_MODE] & 0x1f) == MODE_CONTINUOUS;
}

static void EditSample(uint8_t regs[SIM_I2C_REGS], void *ctx)
{
    SimMag *m = (SimMag *)ctx;
    m->measuring = (regs[REG_MODE] & 0x1f) == MODE_CONTINUOUS;
    m->sampled = m->measuring;
    if (!m->measuring)
        return;
    int16_t xyz[3];
    if (m->cfg.mag_fixed) {
        for (int i = 0; i < 3; i++)
            xyz[i] = (int16_t)m->cfg.mag_xyz[i];
    } else {
        SimMagField(SimNowMs(), xyz);
    }
    for (int i = 0; i < 3; i++) {
        regs[REG_DATA + 2 * i] = (uint8_t)((uint16_t)xyz[i] & 0xff);
        regs[REG_DATA + 2 * i + 1] = (uint8_t)((uint16_t)xyz[i] >> 8);
    }
    regs[REG_STATUS] |= 1; // data ready
}

static void Arm(SimMag *m, bool on)
{
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    if (on) {
        long ns = 1000000000L / m->cfg.mag_rate;
        its.it_value.tv_sec = its.it_interval.tv_sec = ns / 1000000000L;
        its.it_value.tv_nsec = its.it_interval.tv_nsec = ns % 1000000000L;
    }
    timerfd_settime(m->timer_fd, 0, &its, NULL);
}

// The data-ready line: high, and one byte per edge into the edge FIFO of the
// host platform (kept open; lost while the receiver does not wait on it).
// A late wake-up of this thread still gives the edges of every sample time
// that went by, as the sensor's line would have.
static void Edge(SimMag *m, uint64_t edges)
{
    char value[64];
    snprintf(value, sizeof(value), "/sys/class/gpio/gpio%d/value", SIM_MAG_LINE);
    if (!m->level_high)
        m->level_high = SimWriteInPlace(m->root + value, "1\n") == 0;
    if (m->edge_fd < 0) {
        std::string fifo = m->root + "/host/gpio/edge" + std::to_string(SIM_MAG_LINE);
        m->edge_fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m->edge_fd < 0)
            return;
    }
    std::string bytes((size_t)std::min<uint64_t>(edges, 1000), 'e');
    if (write(m->edge_fd, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) {
        close(m->edge_fd); // the receiver went away
        m->edge_fd = -1;
    }
}

static void OnEvent(const struct inotify_event *ev, void *ctx)
{
    SimMag *m = (SimMag *)ctx;
    SimTailEvent(&m->log, m->ifd, ev);
}

static void Loop(SimMag *m)
{
    pthread_setname_np(pthread_self(), "sim-magnet"); // for top and the CPU figures
    // A receiver that went away makes writes to its FIFO fail, not kill us.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, NULL);
    SimI2cMapUpdate(m->map_fd, EditMode, m);
    Arm(m, m->measuring);
    while (!m->stop) {
        struct pollfd fds[3] = {{m->wake_fd, POLLIN, 0}, {m->ifd, POLLIN, 0}, {m->timer_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (m->stop)
            break;
        bool was = m->measuring;
        if (fds[1].revents & POLLIN) {
            SimInotifyDrain(m->ifd, OnEvent, m);
            SimI2cMapUpdate(m->map_fd, EditMode, m);
        }
        if (fds[2].revents & POLLIN) {
            uint64_t n = 0;
            if (read(m->timer_fd, &n, sizeof(n)) == (ssize_t)sizeof(n) &&
                SimI2cMapUpdate(m->map_fd, EditSample, m) == 0 && m->sampled)
                Edge(m, n);
        }
        if (was != m->measuring)
            Arm(m, m->measuring);
    }
}

static void CloseFds(SimMag *m)
{
    SimTailClose(&m->log);
    for (int *fd : {&m->wake_fd, &m->ifd, &m->timer_fd, &m->map_fd, &m->edge_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

SimMag *SimMagStart(const SimPowerConfig &cfg)
{
    SimMag *m = new SimMag;
    m->cfg = cfg;
    m->root = cfg.layout.root;
    if (m->cfg.mag_rate <= 0)
        m->cfg.mag_rate = 100;
    std::string map = SimI2cMapPath(m->root, SIM_MAG_BUS, SIM_MAG_ADDR);
    m->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m->map_fd = open(map.c_str(), O_RDWR | O_CLOEXEC);
    if (m->wake_fd < 0 || m->ifd < 0 || m->timer_fd < 0 || m->map_fd < 0 ||
        SimTailOpen(&m->log, SimI2cLogPath(m->root, SIM_MAG_BUS, SIM_MAG_ADDR), m->ifd) != 0) {
        fprintf(stderr, "devsim: magnetometer on %s: %s\n", m->root.c_str(), strerror(errno));
        CloseFds(m);
        delete m;
        return nullptr;
    }
    m->thread = std::thread(Loop, m);
    return m;
}

void SimMagStop(SimMag *m)
{
    if (m == nullptr)
        return;
    m->stop = true;
    uint64_t one = 1;
    ssize_t w = write(m->wake_fd, &one, sizeof(one));
    (void)w;
    if (m->thread.joinable())
        m->thread.join();
    CloseFds(m);
    delete m;
}
