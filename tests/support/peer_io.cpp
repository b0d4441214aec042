#include "support/peer_io.h"

#include <poll.h>
#include <sys/socket.h>

#include "simlib/util.h"

// Waits until end for what arrives next and appends it; false once the
// time is up or the line closed.
static bool ReadMore(int fd, uint64_t end, std::string *got)
{
    uint64_t now = SimNowMs();
    if (now >= end)
        return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, (int)(end - now)) <= 0)
        return true;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0)
        return false;
    got->append(buf, (size_t)n);
    return true;
}

bool PeerReadUntil(int fd, std::string *got, const std::string &needle, int ms)
{
    uint64_t end = SimNowMs() + (uint64_t)ms;
    while (got->find(needle) == std::string::npos) {
        if (!ReadMore(fd, end, got))
            return false;
    }
    return true;
}

bool PeerClosedWithin(int fd, int ms)
{
    uint64_t end = SimNowMs() + (uint64_t)ms;
    while (SimNowMs() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        if (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) == 0)
            return true; // a reset reads as an error first, then as the end
    }
    return false;
}
