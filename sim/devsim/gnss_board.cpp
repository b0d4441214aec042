/*
 * Puts one simulated GNSS board behind two serial devices. The first port to start creates the
 * shared board and the last to stop frees it, both under one mutex. In between, received bytes and
 * ticks go from either device into the board, and its output comes back through Send, which finds
 * the device by port number. Options have to be parsed before the first start, because the board
 * is built from a copy of them.
 */
#include "devsim/gnss_board.h"

#include <poll.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "simlib/gnss_board_model.h"
#include "simlib/util.h"

static GnssBoardConfig s_cfg;
static bool s_rtcm3_given = false;

static std::mutex s_mutex; // board creation and release
static GnssBoard *s_board = nullptr;
static int s_users = 0;
// Indexed directly by port number, so slot 0 stays unused. Atomic because Send reads it without
// taking s_mutex.
static std::atomic<SimDevice *> s_port[3];
static std::atomic<bool> s_powered{true};
static GnssResetWatch s_reset; // the data port's device thread alone

void GnssBoardSetPowered(bool on)
{
    s_powered = on;
}

// The recorded reference-station stream of the source tree feeds the MSM
// output of a base unless --gnss-rtcm3 names another.
static std::string DefaultRtcm3(void)
{
    std::string here = __FILE__;
    // "/src/sim/devsim/gnss_board.cpp" gives "/src". A relative path that begins with
    // "sim/devsim/" has no leading slash to match, so it yields no default file.
    size_t at = here.rfind("/sim/devsim/");
    if (at == std::string::npos)
        return "";
    std::string path = here.substr(0, at) + "/tests/data/real/GMSD7_20121014.rtcm3";
    return access(path.c_str(), R_OK) == 0 ? path : "";
}

int GnssBoardOption(const char *name, const char *value)
{
    std::string n = name;
    if ((n == "--gnss-replay" || n == "--gnss-replay-timed" || n == "--gnss-rtcm3") && access(value, R_OK) != 0) {
        fprintf(stderr, "devsim: %s: cannot read %s\n", name, value);
        return -1;
    }
    if (n == "--gnss-rtcm3")
        s_rtcm3_given = true;
    return GnssBoardParseOption(&s_cfg, n, value);
}

void GnssBoardUsage(void)
{
    fputs(g_GnssBoardOptionsHelp, stderr);
}

static int PortOf(const SimDevice *dev)
{
    // Any path other than /dev/ttyS1 counts as port 2, the data port.
    return strcmp(dev->row->unit_path, "/dev/ttyS1") == 0 ? 1 : 2;
}

static int Send(void *ctx, int port, const char *data, size_t len)
{
    SimDevice *dev = port >= 1 && port <= 2 ? s_port[port].load() : nullptr;
    return dev != nullptr ? DevSend(dev, data, len) : -1;
}

// The speed the receiver set on its end of the line; 0 (unchecked) unless
// asked for.
static int LineBaud(SimDevice *dev)
{
    return s_cfg.check_baud ? GnssBoardLineBaud(dev->pty.master) : 0;
}

static int Start(SimDevice *dev)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_board == nullptr) {
        GnssBoardConfig cfg = s_cfg;
        // The default goes into the local copy only; s_cfg keeps what the options set.
        if (!s_rtcm3_given)
            cfg.rtcm3_file = DefaultRtcm3();
        cfg.pps_root = dev->root; // PPS on the unit's GPIO line
        cfg.sent_dir = dev->root + "/host/sim";
        s_board = GnssBoardNew(cfg, Send, nullptr);
        if (s_board == nullptr)
            return -1;
    }
    // A failed watch is reported but does not fail the start.
    if (PortOf(dev) == 2 && GnssResetWatchOpen(&s_reset, dev->root) != 0)
        fprintf(stderr, "devsim: gnss board: cannot watch the reset line: %s\n", strerror(errno));
    s_users++;
    s_port[PortOf(dev)] = dev;
    dev->state = s_board;
    return 0;
}

// The reset line's watch rides on the data port's thread: the loader runs there.
static int PollAdd(SimDevice *dev, struct pollfd *fds, int max)
{
    if (PortOf(dev) != 2 || s_reset.ifd < 0 || max < 1)
        return 0;
    fds[0] = {s_reset.ifd, POLLIN, 0};
    return 1;
}

static void PollReady(SimDevice *dev, const struct pollfd *fds, int n)
{
    GnssBoard *b = (GnssBoard *)dev->state;
    if (n < 1 || !(fds[0].revents & POLLIN))
        return;
    // The pulses are fetched before power is tested, so those that arrive while the board is off
    // are dropped, not acted on later.
    for (unsigned k = GnssResetWatchPulses(&s_reset); k > 0; k--)
        if (b != nullptr && s_powered)
            GnssBoardResetPulse(b);
}

static void Receive(SimDevice *dev, const char *data, size_t len)
{
    if (dev->state != nullptr && s_powered)
        GnssBoardInput((GnssBoard *)dev->state, PortOf(dev), data, len, LineBaud(dev));
}

static void Tick(SimDevice *dev)
{
    GnssBoard *b = (GnssBoard *)dev->state;
    if (b == nullptr || !s_powered)
        return;
    // An empty input carries just the line speed, so the board learns of a change without waiting
    // for data.
    if (s_cfg.check_baud)
        GnssBoardInput(b, PortOf(dev), "", 0, LineBaud(dev));
    GnssBoardTick(b, PortOf(dev), NovGpsNowMs(), SimNowMs());
}

static void Stop(SimDevice *dev)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (dev->state == nullptr)
        return;
    s_port[PortOf(dev)] = nullptr;
    dev->state = nullptr;
    if (PortOf(dev) == 2)
        GnssResetWatchClose(&s_reset);
    // With both ports started the count is 2: the first stop leaves 1 and keeps the board, the
    // second reaches 0 and frees it.
    if (--s_users == 0) {
        GnssBoardFree(s_board);
        s_board = nullptr;
    }
}

const DevHandler g_DevGnssBoard = {"gnss board", Start, Receive, Tick, 10, Stop, PollAdd, PollReady, false, NULL};
