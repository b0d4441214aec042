// The periodic user messages: all nine subscribed at 0.05 s to a connected
// controller (a socket pair in place of the SPP socket). Reports the message
// thread's CPU seconds per wall second and, per message, the mean and spread
// of the intervals between frames as the controller receives them.
// Usage: bench_periodic [seconds] [interval s]
#define _XOPEN_SOURCE 700
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "common/connect/connect.h"
#include "common/message/sysdiymsg.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/bt/bt.h"
#include "platform/platform.h"

// Set only after s_walk_clock holds a valid id, so a thread that sees true may use the id without
// a lock.
static std::atomic<bool> s_walk_clock_set{false};
static clockid_t s_walk_clock;

// CPU seconds used so far by the message thread, or -1 while its clock is unpublished or can't be
// read. Only the difference of two readings means anything.
static double WalkCpu(void)
{
    struct timespec ts;
    if (!s_walk_clock_set || clock_gettime(s_walk_clock, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The message thread as the unit runs it, with its CPU clock published.
static void *Walk(void *)
{
    // The thread asks for its own clock because main is given no pthread_t to ask with. The id is
    // written before the flag that announces it.
    if (pthread_getcpuclockid(pthread_self(), &s_walk_clock) == 0)
        s_walk_clock_set = true;
    return MessageManageThread(nullptr);
}

static double NowMs(void)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Splits the byte stream into frames (28-byte header, payload, CRC) and
// stamps each message number with its arrival time.
static void ReadFrames(int fd, std::atomic<bool> *stop, std::map<int, std::vector<double>> *seen,
                       std::map<int, std::vector<double>> *stamped)
{
    // Keeps the tail of an unfinished frame until later reads complete it.
    std::string buf;
    char chunk[4096];
    while (!*stop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        // One stamp serves the whole chunk, so two frames with the same number in one read count
        // as 0 ms apart.
        double t = NowMs();
        buf.append(chunk, (size_t)n);
        while (buf.size() >= 28) {
            const uint8_t *f = (const uint8_t *)buf.data();
            // The payload length is little-endian in bytes 8 and 9: 0x2C, 0x01 gives 300, so the
            // frame takes 28 + 300 + 4 = 332 bytes. No sync bytes are searched for, so buf must
            // begin on a frame boundary.
            size_t len = 28 + (f[8] | (size_t)f[9] << 8) + 4;
            if (buf.size() < len)
                break;
            int id = f[4] | f[5] << 8;
            (*seen)[id].push_back(t);
            (*stamped)[id].push_back((double)(f[16] | f[17] << 8 | f[18] << 16 | (uint32_t)f[19] << 24));
            buf.erase(0, len);
        }
    }
}

struct Spread {
    double mean, sd, min, max;
};

// Of the differences between successive times.
static Spread SpreadOf(const std::vector<double> &t)
{
    // Fewer than two times leave no interval and give zeros. Times 0, 50, 110 give intervals 50
    // and 60: mean 55, sd 5, min 50, max 60.
    Spread r = {0, 0, 0, 0};
    if (t.size() < 2)
        return r;
    std::vector<double> d;
    for (size_t i = 1; i < t.size(); i++)
        d.push_back(t[i] - t[i - 1]);
    for (double x : d)
        r.mean += x;
    r.mean /= d.size();
    for (double x : d)
        r.sd += (x - r.mean) * (x - r.mean);
    r.sd = sqrt(r.sd / d.size());
    r.min = *std::min_element(d.begin(), d.end());
    r.max = *std::max_element(d.begin(), d.end());
    return r;
}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    const char *interval = argc > 2 ? argv[2] : "0.05";
    // A writable array, since mkdtemp replaces the X's in place.
    char root[] = "/tmp/periodic-bench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    // Assigned after the environment is read, so the temporary root wins.
    opt.root = root;
    int sp[2];
    if (PlatInit(&opt) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    InitSharedMemory();
    fd_bt_spp = sp[0];
    SetConnectType(CONNECT_TYPE_BT);
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++) {
        char line[128];
        // The interval stays text and goes through the same order parser as a command from a
        // Bluetooth controller.
        snprintf(line, sizeof(line), "%s ontime %s", SysDiyMsgManageBuf[i].cmd, interval);
        SysDiyMsgOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    }

    std::atomic<bool> stop{false};
    // Only the reader thread fills these maps; main looks at them after joining it, so they need
    // no lock.
    std::map<int, std::vector<double>> seen, stamped;
    std::thread reader(ReadFrames, sp[1], &stop, &seen, &stamped);
    std::thread sender([&] {
        while (!stop)
            WifiBtSendNext(100);
    });
    if (StartWorkThread(Walk, nullptr, 262144) != 0)
        return 1;
    // Without this wait the first reading could be -1 and spoil the difference.
    while (!s_walk_clock_set)
        usleep(1000);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = WalkCpu();
    usleep((useconds_t)(seconds * 1e6));
    // Taken before StopWorkThreads, while the message thread still exists and its clock can be
    // read.
    double cpu = WalkCpu() - c0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    StopWorkThreads();
    stop = true;
    sender.join();
    reader.join();

    printf("bench_periodic: %.0f s, all nine rows at %s s; %s\n", wall, interval, BenchLoadLine().c_str());
    printf("message thread: %.5f CPU s per wall s (%.3f %% of one core)\n", cpu / wall, 100 * cpu / wall);
    printf("intervals between frames: as received by the controller, and by the GPS time in their headers\n");
    printf("%6s %7s %9s %8s %8s %8s | %9s %8s %8s\n", "msg", "frames", "mean ms", "sd ms", "min ms", "max ms",
           "hdr mean", "hdr min", "hdr max");
    for (auto &kv : seen) {
        // ReadFrames adds to both maps together, so each number in seen has as many entries in
        // stamped.
        Spread got = SpreadOf(kv.second), hdr = SpreadOf(stamped[kv.first]);
        printf("%6d %7zu %9.2f %8.2f %8.2f %8.2f | %9.2f %8.0f %8.0f\n", kv.first, kv.second.size(), got.mean, got.sd,
               got.min, got.max, hdr.mean, hdr.min, hdr.max);
    }
    printf("(5005 goes to the INS-position server, which has no client here)\n");
    BenchRemoveTree(root);
    return 0;
}
