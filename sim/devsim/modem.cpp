/*
 * Serves one modem model on two serial ports and keeps the host-side files around it up to date.
 * ModemPrepare builds the shared state before Start attaches a port to it, and ModemRelease frees
 * it after the ports have stopped. Receive, PollReady and FromClient each take the mutex, feed the
 * model and end in Settle, which sends unsolicited text, rewrites the rules and state files when
 * they differ, and rearms the timer. The timer matters because the model does nothing by itself:
 * delayed events happen only when PollReady tells it the time.
 */
#include "devsim/modem.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "simlib/at_modem.h"
#include "simlib/layout.h"
#include "simlib/modem_run.h"
#include "simlib/power_hw.h"
#include "simlib/tail.h"
#include "simlib/util.h"

struct ModemShared {
    std::mutex mutex; // the model and the ports, between the two device threads
    SimModem model;
    std::string root;
    int ifd = -1, timer_fd = -1, ctl_fd = -1;
    SimTail commands;
    std::string ctl_partial;
    SimDevice *port[2] = {nullptr, nullptr};
    int last = 0;      // the port last used
    int rules = -1;    // the call state the rules file tells (-1: not written)
    std::string typed[2]; // a line a bridge client is typing
    // The state text last written with success. A failed write leaves it as it was, so the next
    // Settle tries again.
    std::string published;
};

// A bridge client's text without a line end goes on past this.
static const size_t kMaxTyped = 4096;

// Filled by ModemOption and copied into the model by ModemPrepare, so an option given later has no
// effect on a model already prepared.
static SimModemConfig s_cfg;
static ModemShared *s_modem = nullptr;

int ModemOption(const std::string &name, const char *value, bool *used_value)
{
    return SimModemOption(&s_cfg, name, value, used_value);
}

void ModemUsage(void)
{
    fputs(g_SimModemOptionsHelp, stderr);
}

static std::string CtlPath(const std::string &root)
{
    return root + "/host/modem.ctl";
}

// The rules field changes only after a successful write, so a failed one still differs from the
// call state and Settle repeats it.
static int WriteRules(ModemShared *s, bool up)
{
    if (SimModemWriteRules(s->root, up) != 0)
        return -1;
    s->rules = up ? 1 : 0;
    return 0;
}

// Turns the model's absolute deadline into a one-shot relative timer. With a deadline of 5250 and
// the clock at 4000, 1250 ms remain: 1 s and 250000000 ns. No deadline leaves the structure zero,
// which disarms the timer.
static void Arm(ModemShared *s)
{
    uint64_t at = SimModemNextDeadline(&s->model), now = SimNowMs();
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    if (at != 0) {
        // A deadline already past gets 1 ms, because a zero time would disarm the timer instead of
        // firing it.
        uint64_t in = at > now ? at - now : 1;
        its.it_value.tv_sec = (time_t)(in / 1000);
        its.it_value.tv_nsec = (long)(in % 1000) * 1000000L;
    }
    timerfd_settime(s->timer_fd, 0, &its, NULL);
}

// After every change, under the mutex: unsolicited lines out, rules and
// state files, the timer.
static void Settle(ModemShared *s, const std::string &urc)
{
    // If the port last used is not attached, the other one gets the text; with neither attached it
    // is dropped.
    SimDevice *dev = s->port[s->last] != nullptr ? s->port[s->last] : s->port[1 - s->last];
    if (!urc.empty() && dev != nullptr)
        DevSend(dev, urc.data(), urc.size());
    if (s->model.call != (s->rules == 1))
        WriteRules(s, s->model.call);
    std::string state = SimModemStateText(&s->model);
    if (state != s->published && SimPublishFile(s->root + "/host/sim/modem", state) == 0)
        s->published = state;
    Arm(s);
}

void ModemRelease(void)
{
    ModemShared *s = s_modem;
    if (s == nullptr)
        return;
    // The ports keep a plain pointer to this object in their state, so it may be deleted only once
    // Stop has run for them. Clearing s_modem first makes a second call return at once.
    s_modem = nullptr;
    if (s->rules >= 0)
        SimModemRemoveRules(s->root);
    SimTailClose(&s->commands);
    for (int *fd : {&s->ifd, &s->timer_fd, &s->ctl_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    unlink(CtlPath(s->root).c_str());
    delete s;
}

int ModemPrepare(const std::string &root, const std::string &hw)
{
    ModemRelease();
    ModemShared *s = new ModemShared;
    // Set before anything is opened, so that ModemRelease can clean up a half-finished start.
    s_modem = s;
    s->root = root;
    // Until a port receives something, unsolicited lines go to port 1 on this board and to port 0
    // on the others.
    s->last = SimBoardOfHw(hw) == SIM_BOARD_VHQ31 ? 1 : 0;
    SimModemInit(&s->model, s_cfg, SimNowMs());
    s->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    s->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    s->ctl_fd = SimFifoOpen(CtlPath(root));
    // The rules are written last, with the call down, so a failed open leaves the rules file
    // alone.
    if (s->ifd < 0 || s->timer_fd < 0 || s->ctl_fd < 0 ||
        SimTailOpen(&s->commands, root + "/host/commands.log", s->ifd) != 0 || WriteRules(s, false) != 0) {
        fprintf(stderr, "devsim: modem on %s: %s\n", root.c_str(), strerror(errno));
        ModemRelease();
        return -1;
    }
    // Commands of an earlier run are history.
    std::vector<std::string> old;
    SimTailRead(&s->commands, &old);
    std::lock_guard<std::mutex> lock(s->mutex);
    Settle(s, "");
    return 0;
}

static int PortOf(const SimDevice *dev)
{
    return strcmp(dev->row->unit_path, "/dev/ttyUSB2") == 0 ? 1 : 0;
}

// ---- what the device threads see ----

static void OnCommandLine(ModemShared *s, const std::string &line, std::string *urc)
{
    // Whole lines are compared, so the same command with other spacing or arguments does not move
    // the model.
    if (line == "/app/quectel-CM &")
        SimModemManager(&s->model, true, SimNowMs(), urc);
    else if (line == "killall /app/quectel-CM" || line == "killall quectel-CM")
        SimModemManager(&s->model, false, SimNowMs(), urc);
}

// Handed to the callbacks so that they can add unsolicited text to one string, which Settle sends
// in one go.
struct EventCtx {
    ModemShared *s;
    std::string *urc;
};

static void OnInotify(const struct inotify_event *ev, void *ctx)
{
    // Runs inside PollReady's drain with the mutex already held; std::mutex is not recursive, so
    // it must not be locked again here or in OnControl.
    EventCtx *c = (EventCtx *)ctx;
    if (!SimTailEvent(&c->s->commands, c->s->ifd, ev))
        return;
    std::vector<std::string> lines;
    SimTailRead(&c->s->commands, &lines);
    for (const std::string &l : lines)
        OnCommandLine(c->s, l, c->urc);
}

static void OnControl(void *ctx, const std::string &line)
{
    EventCtx *c = (EventCtx *)ctx;
    if (line == "drop")
        SimModemDrop(&c->s->model, c->urc);
    else if (line == "sim-out" || line == "sim-in")
        SimModemSetSim(&c->s->model, line == "sim-in", SimNowMs(), c->urc);
    else
        fprintf(stderr, "devsim: modem.ctl: unknown line \"%s\"\n", line.c_str());
}

static int Start(SimDevice *dev)
{
    ModemShared *s = s_modem;
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->port[PortOf(dev)] = dev;
    dev->state = s;
    return 0;
}

static void Receive(SimDevice *dev, const char *data, size_t len)
{
    ModemShared *s = (ModemShared *)dev->state;
    if (s == nullptr)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->last = PortOf(dev);
    std::string reply;
    // With an answer delay set, reply holds at most the echo. The answer itself comes out of
    // SimModemTime later and goes to the port last used by then.
    SimModemInput(&s->model, data, len, SimNowMs(), &reply);
    if (!reply.empty())
        DevSend(dev, reply.data(), reply.size());
    Settle(s, "");
}

// The first port's thread also serves the commands log, the timer and the
// control FIFO.
static int PollAdd(SimDevice *dev, struct pollfd *fds, int max)
{
    ModemShared *s = (ModemShared *)dev->state;
    // Only port 0 polls these descriptors, so the two device threads do not compete for the same
    // events. Without port 0 running, no delayed event of the model takes place.
    if (s == nullptr || PortOf(dev) != 0 || max < 3)
        return 0;
    fds[0] = {s->ifd, POLLIN, 0};
    fds[1] = {s->timer_fd, POLLIN, 0};
    fds[2] = {s->ctl_fd, POLLIN, 0};
    return 3;
}

static void PollReady(SimDevice *dev, const struct pollfd *fds, int n)
{
    ModemShared *s = (ModemShared *)dev->state;
    if (s == nullptr || n < 3)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    std::string urc;
    EventCtx ctx = {s, &urc};
    if (fds[0].revents & POLLIN)
        SimInotifyDrain(s->ifd, OnInotify, &ctx);
    if (fds[1].revents & POLLIN) {
        uint64_t v;
        // Takes the expiry count off the descriptor. Its value is not needed, as SimModemTime
        // compares the clock with the deadlines.
        ssize_t r = read(s->timer_fd, &v, sizeof(v));
        (void)r;
    }
    if (fds[2].revents & POLLIN)
        SimFifoLines(s->ctl_fd, &s->ctl_partial, OnControl, &ctx);
    // Runs on every wake and after the log was read, so with an up delay of 0 a manager start
    // brings the call up in the same pass.
    SimModemTime(&s->model, SimNowMs(), &urc);
    Settle(s, urc);
}

static void Stop(SimDevice *dev)
{
    ModemShared *s = (ModemShared *)dev->state;
    if (s == nullptr)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    // Detached under the mutex, so the other port's thread cannot pick this device in Settle any
    // more.
    s->port[PortOf(dev)] = nullptr;
    dev->state = nullptr;
}

// A line on a port's bridge: "drop", "sim-out" or "sim-in" acts on the
// model; any other goes to the receiver as the modem's, whole.
static void FromClient(SimDevice *dev, const char *data, size_t len, bool ended)
{
    ModemShared *s = (ModemShared *)dev->state;
    if (s == nullptr)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    std::string &typed = s->typed[PortOf(dev)];
    typed.append(data != nullptr ? data : "", len);
    std::string urc;
    EventCtx ctx = {s, &urc};
    size_t nl;
    while ((nl = typed.find('\n')) != std::string::npos) {
        std::string line = typed.substr(0, nl + 1);
        typed.erase(0, nl + 1);
        // The line end is cut off for the comparison only: "drop\r\n" matches "drop", while any
        // other line is sent on with its line end.
        std::string word = line.substr(0, line.find_first_of("\r\n"));
        if (word == "drop" || word == "sim-out" || word == "sim-in")
            OnControl(&ctx, word);
        else
            DevSend(dev, line.data(), line.size());
    }
    // An unfinished line is sent as it stands when the client ends or the text passes 4096 bytes,
    // which keeps the buffer bounded. Such a rest is not looked at as a control word, even if it
    // reads "drop".
    if (ended || typed.size() > kMaxTyped) {
        DevSend(dev, typed.data(), typed.size());
        typed.clear();
    }
    Settle(s, urc);
}

const DevHandler g_DevModem = {"4G modem", Start, Receive, NULL, 0, Stop, PollAdd, PollReady, false, FromClient};
