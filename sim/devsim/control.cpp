/*
 * Parses and sends changes to a running simulated unit's power model, and shows that unit's state
 * as one text line. The power side turns its options into a single control line, has it parsed
 * locally, and only then sends it. The panel side reads a log tail and a state file into one panel
 * object, which Show renders. Unless asked for a single line, it then sleeps in poll on inotify
 * and a timer, and has no exit of its own besides a poll failure.
 */
#include "devsim/control.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simlib/panel.h"
#include "simlib/power_model.h"
#include "simlib/tail.h"
#include "simlib/util.h"

void ControlUsage(void)
{
    fprintf(stderr,
            "       devsim power --root DIR [--supply none|host|charger|qc] [--capacity PCT|unreadable|garbage]\n"
            "                    [--temp normal|hot|cold] [--drain P] [--power-speed N] [--switch-on]\n"
            "       devsim panel --root DIR [--once]\n"
            "power: changes the power model of the devsim running on DIR (within 0.2 s); its state is in\n"
            "     DIR/host/sim/power. panel: one live line with the LEDs, the beeper and the power state.\n");
}

// The options as the control line's items.
int PowerCommand(int argc, char **argv)
{
    static const struct {
        const char *option;
        const char *key;
    } kMap[] = {{"--supply", "supply"}, {"--capacity", "capacity"}, {"--temp", "temp"},
                {"--drain", "drain"},   {"--power-speed", "speed"}};
    // Each item is added with a leading space, so "--supply host --power-speed 5" gives "
    // supply=host speed=5"; an empty line therefore means that no change was asked for.
    std::string root, line;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc, known = false;
        if (a == "--root" && has_value) {
            root = argv[++i];
            continue;
        }
        if (a == "--switch-on") {
            line += " switch-on=1";
            continue;
        }
        for (const auto &m : kMap) {
            if (a == m.option && has_value) {
                line += std::string(" ") + m.key + "=" + argv[++i];
                known = true;
                break;
            }
        }
        // A listed option that comes last, without its value, also ends up here.
        if (!known) {
            fprintf(stderr, "devsim power: unknown or incomplete option %s\n", a.c_str());
            return 2;
        }
    }
    SimPowerCtl ctl;
    std::string err;
    // The parsed result is not used further: parsing here reports a bad value in this terminal,
    // with status 2, before anything is sent.
    if (root.empty() || line.empty() || SimPowerCtlParse(line, &ctl, &err) != 0) {
        fprintf(stderr, "devsim power: %s\n", root.empty() ? "--root DIR is required" : line.empty() ? "nothing to change" : err.c_str());
        return 2;
    }
    // Drops the space in front of the first item.
    if (SimPowerCtlSend(root, line.substr(1)) != 0) {
        if (errno == ENXIO || errno == ENOENT)
            fprintf(stderr, "devsim power: no devsim runs on %s\n", root.c_str());
        else
            fprintf(stderr, "devsim power: %s: %s\n", SimPowerCtlPath(root).c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

struct PanelView {
    std::string root;
    int ifd = -1, timer = -1;
    SimTail outputs;
    int sim_wd = -1;
    SimPanel panel;
    std::string shown;
    bool tty = false;
};

static void ReadOutputs(PanelView *v)
{
    std::vector<std::string> lines;
    SimTailRead(&v->outputs, &lines);
    for (const std::string &l : lines)
        SimPanelOutput(&v->panel, l);
}

static void ReadPower(PanelView *v)
{
    // When the file cannot be read, the panel keeps the power state it had.
    std::string text;
    if (SimReadFile(SimPowerStatePath(v->root), &text))
        SimPanelPower(&v->panel, text);
}

struct PanelEvents {
    PanelView *v;
    bool outputs, power;
};

static void OnPanelEvent(const struct inotify_event *ev, void *ctx)
{
    PanelEvents *e = (PanelEvents *)ctx;
    if (SimTailEvent(&e->v->outputs, e->v->ifd, ev))
        e->outputs = true;
    // The name field is there only when len is above 0, so the length is tested before the
    // comparison.
    if (ev->wd == e->v->sim_wd && ev->len > 0 && strcmp(ev->name, "power") == 0)
        e->power = true;
}

// Shows the line when it changed; arms the timer for a blink that may end.
static void Show(PanelView *v)
{
    // Stays 0 when SimPanelLine asks for no later look, and a zero it_value disarms the timer
    // below.
    uint64_t recheck = 0;
    std::string line = SimPanelLine(v->panel, SimNowMs(), &recheck);
    if (line != v->shown) {
        v->shown = line;
        // On a terminal the line is redrawn in place, and the escape sequence erases what a longer
        // earlier line left behind.
        if (v->tty)
            printf("\r%s\033[K", line.c_str());
        else
            printf("%s\n", line.c_str());
        // The terminal form has no line feed, and a pipe is block buffered, so the text could
        // otherwise stay in the buffer.
        fflush(stdout);
    }
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    // An absolute time in milliseconds, split because tv_nsec must stay below one second: 12345
    // becomes 12 s and 345000000 ns.
    its.it_value.tv_sec = (time_t)(recheck / 1000);
    its.it_value.tv_nsec = (long)(recheck % 1000) * 1000000L;
    timerfd_settime(v->timer, TFD_TIMER_ABSTIME, &its, NULL);
}

int PanelCommand(int argc, char **argv)
{
    PanelView v;
    bool once = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            v.root = argv[++i];
        } else if (a == "--once") {
            once = true;
        } else {
            fprintf(stderr, "devsim panel: unknown or incomplete option %s\n", a.c_str());
            return 2;
        }
    }
    if (v.root.empty()) {
        fprintf(stderr, "devsim panel: --root DIR is required\n");
        return 2;
    }
    v.ifd = once ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    v.timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if ((!once && v.ifd < 0) || v.timer < 0 || SimTailOpen(&v.outputs, v.root + "/host/outputs.log", v.ifd) != 0) {
        fprintf(stderr, "devsim panel: %s/host: %s\n", v.root.c_str(), strerror(errno));
        return 1;
    }
    // Set up before the first ReadPower, so a change made between the two still raises an event.
    // The mask covers a file renamed into place as well as one written directly.
    if (!once)
        v.sim_wd = inotify_add_watch(v.ifd, (v.root + "/host/sim").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    v.tty = !once && isatty(1);
    ReadPower(&v);
    ReadOutputs(&v);
    Show(&v);
    while (!once) {
        struct pollfd fds[2] = {{v.ifd, POLLIN, 0}, {v.timer, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            // Only flags are set while draining, so a burst of events costs at most one read of
            // each source.
            PanelEvents e = {&v, false, false};
            SimInotifyDrain(v.ifd, OnPanelEvent, &e);
            if (e.outputs)
                ReadOutputs(&v);
            if (e.power)
                ReadPower(&v);
        }
        // The expiry count does not matter; the timer only wakes the loop so that Show works out
        // the line again.
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            ssize_t r = read(v.timer, &n, sizeof(n));
            (void)r;
        }
        Show(&v);
    }
    SimTailClose(&v.outputs);
    close(v.timer);
    if (v.ifd >= 0)
        close(v.ifd);
    return 0;
}
