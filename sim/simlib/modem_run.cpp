/*
 * Serves a modem model on the master side of a pseudo-terminal from a thread of its own, and
 * publishes command rules that match the model's state. The start writes the rules and prepares
 * the model before the thread exists; from then on the thread alone touches the model, so no lock
 * is needed. The stop wakes the thread through an eventfd, joins it, and then takes the rules out.
 */
#include "simlib/modem_run.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "simlib/util.h"

static std::string RulesPath(const std::string &root)
{
    return root + "/host/commands.rules";
}

// The file's lines outside the block; *found tells whether there was one.
static std::string WithoutBlock(const std::string &root, bool *found)
{
    std::string text;
    // A begin marker without an end marker drops everything after it.
    bool inside = false;
    *found = false;
    for (const std::string &line : SimReadLines(RulesPath(root))) {
        if (line == MODEM_RULES_BEGIN)
            inside = *found = true;
        else if (line == MODEM_RULES_END)
            inside = false;
        else if (!inside)
            text += line + "\n";
    }
    return text;
}

int SimModemWriteRules(const std::string &root, bool up)
{
    const char *st = up ? "0" : "1";
    // The doubled backslash puts the two characters \n into the rule, not a line break that would
    // split it.
    const char *pid = up ? MODEM_MANAGER_PID "\\n" : "";
    bool found;
    // The old block goes first, so repeated calls leave one block, at the end.
    std::string text = WithoutBlock(root, &found);
    text += MODEM_RULES_BEGIN "\n";
    text += std::string(st) + "\tping\t\n";
    text += std::string(st) + "\tpidof quectel-CM\t" + pid + "\n";
    text += std::string(st) + "\tpidof /app/quectel-CM\t" + pid + "\n";
    text += MODEM_RULES_END "\n";
    return SimPublishFile(RulesPath(root), text);
}

void SimModemRemoveRules(const std::string &root)
{
    bool found;
    std::string text = WithoutBlock(root, &found);
    if (found)
        SimPublishFile(RulesPath(root), text);
}

struct SimModemRun {
    SimModem model;
    // Borrowed from the SimPty, which must stay open until the stop has returned; stop_fd is owned
    // here.
    int fd = -1;
    int stop_fd = -1;
    std::string root;
    std::thread thread;
};

// Until the stop: the receiver's bytes in, replies and the model's timed
// lines out.
static void Serve(SimModemRun *r)
{
    char buf[4096];
    for (;;) {
        uint64_t at = SimModemNextDeadline(&r->model), now = SimNowMs();
        // No deadline (0) waits without limit and a past one not at all; at 1500 with now 1200
        // waits 300 ms.
        int ms = at == 0 ? -1 : (at > now ? (int)(at - now) : 0);
        struct pollfd p[2] = {{r->fd, POLLIN, 0}, {r->stop_fd, POLLIN, 0}};
        if (poll(p, 2, ms) < 0 && errno != EINTR)
            return;
        if (p[1].revents != 0)
            return;
        std::string out;
        if (p[0].revents & POLLIN) {
            ssize_t n = read(r->fd, buf, sizeof(buf));
            if (n > 0)
                SimModemInput(&r->model, buf, (size_t)n, SimNowMs(), &out);
        }
        // Runs on every turn, after the input, so lines that fall due follow the replies in the
        // same write.
        SimModemTime(&r->model, SimNowMs(), &out);
        if (!out.empty())
            SimWriteAll(r->fd, out.data(), out.size());
    }
}

SimModemRun *SimModemRunStart(const SimModemConfig &cfg, SimPty *pty, const std::string &root)
{
    SimModemRun *r = new SimModemRun;
    r->fd = pty->master;
    r->root = root;
    r->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->fd < 0 || r->stop_fd < 0 || SimModemWriteRules(root, true) != 0) {
        if (r->stop_fd >= 0)
            close(r->stop_fd);
        delete r;
        return nullptr;
    }
    std::string ignored;
    SimModemInit(&r->model, cfg, SimNowMs());
    SimModemManager(&r->model, true, SimNowMs(), &ignored);
    r->thread = std::thread(Serve, r);
    return r;
}

void SimModemRunStop(SimModemRun *r)
{
    if (r == nullptr)
        return;
    uint64_t one = 1;
    ssize_t w = write(r->stop_fd, &one, sizeof(one));
    (void)w;
    if (r->thread.joinable())
        r->thread.join();
    // Closed after the join, because the thread polls it until it ends.
    close(r->stop_fd);
    SimModemRemoveRules(r->root);
    delete r;
}
