#include "devsim/lemo.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simlib/pty.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"

struct Lemo {
    SimRtcmTap tap;
    int out_fd = -1;
    std::string published;
};

static void Publish(SimDevice *dev, Lemo *l)
{
    std::string s = SimRtcmTapStateText(&l->tap);
    if (s != l->published && SimPublishFile(dev->root + "/host/sim/extradio", s) == 0)
        l->published = s;
}

static int Start(SimDevice *dev)
{
    Lemo *l = new Lemo;
    // A run starts with an empty record, as the other logs do.
    l->out_fd = open((dev->root + "/host/sim/extradio.rtcm3").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    dev->state = l;
    Publish(dev, l);
    return l->out_fd >= 0 ? 0 : -1;
}

static void Receive(SimDevice *dev, const char *data, size_t len)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr)
        return;
    std::vector<std::string> frames;
    SimRtcmTapInput(&l->tap, data, len, &frames);
    if (frames.empty())
        return;
    std::string all;
    for (const std::string &f : frames)
        all += f;
    if (l->out_fd >= 0)
        SimWriteAll(l->out_fd, all.data(), all.size());
    Publish(dev, l);
}

static void Stop(SimDevice *dev)
{
    Lemo *l = (Lemo *)dev->state;
    if (l == nullptr)
        return;
    if (l->out_fd >= 0)
        close(l->out_fd);
    dev->state = nullptr;
    delete l;
}

const DevHandler g_DevLemo = {"LEMO console and external radio tap", Start, Receive, NULL, 0, Stop, NULL, NULL, false, NULL};
