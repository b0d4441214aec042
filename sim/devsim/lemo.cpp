/*
 * Runs the bytes received on a device through an RTCM tap, appends the extracted frames to a
 * record file and publishes the tap's state as text. Frames are written at once, but the state is
 * rate limited: it goes out directly after a quiet spell, otherwise when a one-shot timer in the
 * device's poll set expires. Stop publishes a last time, so a waiting update is not lost.
 */
#include "devsim/lemo.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simlib/pty.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"

// The counts go out at most this often: a new file and a rename per write
// of the receiver would cost more than the tap itself.
static const uint64_t kPublishMs = 500;

struct Lemo {
    SimRtcmTap tap;
    int out_fd = -1;
    int timer_fd = -1; // armed while counts wait to go out
    uint64_t published_at = 0;
    // Text last written successfully; after a failed write it stays old, so the next Publish tries
    // again.
    std::string published;
};

static void Publish(SimDevice *dev, Lemo *l)
{
    std::string s = SimRtcmTapStateText(&l->tap);
    if (s != l->published && SimPublishFile(dev->root + "/host/sim/extradio", s) == 0)
        l->published = s;
    l->published_at = SimNowMs();
}

static void PublishSoon(SimDevice *dev, Lemo *l)
{
    uint64_t now = SimNowMs();
    if (now - l->published_at >= kPublishMs) {
        Publish(dev, l);
        return;
    }
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    if (timerfd_gettime(l->timer_fd, &its) == 0 && (its.it_value.tv_sec != 0 || its.it_value.tv_nsec != 0))
        return; // already due
    // Published at 1000 and now 1200 gives 300 ms. The result lies between 1 and 500, so it never
    // disarms the timer with zero and fits in tv_nsec, which must stay below one second; a
    // kPublishMs of 1000 or more would need tv_sec too.
    uint64_t in = l->published_at + kPublishMs - now;
    its.it_value.tv_nsec = (long)in * 1000000L;
    timerfd_settime(l->timer_fd, 0, &its, NULL);
}

static int Start(SimDevice *dev)
{
    Lemo *l = new Lemo;
    // A run starts with an empty record, as the other logs do.
    l->out_fd = open((dev->root + "/host/sim/extradio.rtcm3").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    l->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    dev->state = l;
    Publish(dev, l);
    return l->out_fd >= 0 && l->timer_fd >= 0 ? 0 : -1;
}

static int PollAdd(SimDevice *dev, struct pollfd *fds, int max)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr || l->timer_fd < 0 || max < 1)
        return 0;
    fds[0] = {l->timer_fd, POLLIN, 0};
    return 1;
}

static void PollReady(SimDevice *dev, const struct pollfd *fds, int n)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr || n < 1 || !(fds[0].revents & POLLIN))
        return;
    uint64_t v;
    // Reading clears the expiry; otherwise poll would keep reporting the timer as ready.
    ssize_t r = read(l->timer_fd, &v, sizeof(v));
    (void)r;
    Publish(dev, l);
}

static void Receive(SimDevice *dev, const char *data, size_t len)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr)
        return;
    std::vector<std::string> frames;
    SimRtcmTapInput(&l->tap, data, len, &frames);
    // Without a complete frame no publish is scheduled.
    if (frames.empty())
        return;
    std::string all;
    for (const std::string &f : frames)
        all += f;
    if (l->out_fd >= 0)
        SimWriteAll(l->out_fd, all.data(), all.size());
    PublishSoon(dev, l);
}

static void Stop(SimDevice *dev)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr)
        return;
    Publish(dev, l);
    for (int fd : {l->out_fd, l->timer_fd})
        if (fd >= 0)
            close(fd);
    dev->state = nullptr;
    delete l;
}

const DevHandler g_DevLemo = {"LEMO console and external radio tap", Start, Receive, NULL, 0, Stop, PollAdd, PollReady, false, NULL};
