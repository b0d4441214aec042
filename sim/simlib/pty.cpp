/*
 * Makes a pseudo-terminal pair, links its slave into a device root and moves bytes over
 * descriptors with time limits. SimPtyOpen has to run before SimPtyLink, which needs the slave
 * path it stores. SimReadFor and SimReadUntil turn their time into one absolute deadline and pass
 * it to WaitReadable before each read, so many small arrivals don't extend it.
 */
#include "simlib/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "simlib/util.h"

int SimPtyOpen(SimPty *pty)
{
    pty->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->master < 0)
        return -1;
    char name[128];
    // The slave can't be opened until it has been granted and unlocked.
    if (grantpt(pty->master) != 0 || unlockpt(pty->master) != 0 ||
        ptsname_r(pty->master, name, sizeof(name)) != 0) {
        SimPtyClose(pty);
        return -1;
    }
    pty->slave_path = name;
    pty->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave < 0) {
        SimPtyClose(pty);
        return -1;
    }
    struct termios tio;
    if (tcgetattr(pty->slave, &tio) != 0) {
        SimPtyClose(pty);
        return -1;
    }
    cfmakeraw(&tio);
    if (tcsetattr(pty->slave, TCSANOW, &tio) != 0) {
        SimPtyClose(pty);
        return -1;
    }
    return 0;
}

void SimPtyClose(SimPty *pty)
{
    // Members at -1 are skipped, so SimPtyOpen can use this on a half-opened pair, and a second
    // call does nothing.
    if (pty->slave >= 0)
        close(pty->slave);
    if (pty->master >= 0)
        close(pty->master);
    pty->slave = pty->master = -1;
}

int SimPtyLink(const SimPty &pty, const std::string &root, const char *unit_dev)
{
    if (pty.slave_path.empty() || unit_dev == NULL || unit_dev[0] != '/')
        return -1;
    std::string link = root + unit_dev;
    // Root "/tmp/r" with "/dev/ttyS1" creates "/tmp/r/dev". The leading slash checked above
    // guarantees that rfind finds one.
    if (SimMakeDirs(link.substr(0, link.rfind('/'))) != 0)
        return -1;
    struct stat st;
    // lstat looks at the link itself, so a dangling link to a closed terminal is found too; left
    // in place, it would make symlink fail.
    if (lstat(link.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return -1;
        if (unlink(link.c_str()) != 0)
            return -1;
    }
    return symlink(pty.slave_path.c_str(), link.c_str());
}

int SimWriteAll(int fd, const void *data, size_t len)
{
    const char *p = (const char *)data;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            // The 5 s start anew each time the descriptor is full, so a slow reader can stretch
            // the whole write far beyond that.
            if (poll(&pfd, 1, 5000) <= 0)
                return -1;
            continue;
        }
        return -1;
    }
    return 0;
}

// Waits for input until the deadline; 1 readable, 0 time-out or error.
static int WaitReadable(int fd, uint64_t deadline)
{
    for (;;) {
        uint64_t now = SimNowMs();
        // Past the deadline poll still looks once without waiting, so input already there is taken
        // even with a time of 0.
        int left = now >= deadline ? 0 : (int)(deadline - now);
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or error without pending input counts as 0 and ends the caller's loop.
        return r > 0 && (pfd.revents & POLLIN) ? 1 : 0;
    }
}

std::string SimReadFor(int fd, int ms)
{
    std::string got;
    uint64_t deadline = SimNowMs() + (uint64_t)(ms > 0 ? ms : 0);
    char buf[4096];
    while (WaitReadable(fd, deadline)) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
            got.append(buf, (size_t)n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return got;
}

std::string SimReadUntil(int fd, const std::string &needle, int timeout_ms)
{
    std::string got;
    uint64_t deadline = SimNowMs() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0);
    while (WaitReadable(fd, deadline)) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            got += c;
            // Only the tail is compared after each byte, so a needle split over several arrivals
            // is found. An empty needle never matches and reading goes on until time-out, end of
            // file or error.
            if (!needle.empty() && got.size() >= needle.size() &&
                got.compare(got.size() - needle.size(), needle.size(), needle) == 0)
                break;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return got;
}
