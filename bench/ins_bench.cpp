// The INS board feed: 2364/2365 frames from memory through the message list,
// the conversions, the fusion stand-in and the output records, on one core
// (frames per second); then the fusion thread as the unit runs it, fed at the
// live rate (100 samples and 10 epochs a second) and idle: its CPU share and
// how often it woke.
// Usage: bench_ins [frames] [seconds per phase]
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "analysis/oemanalysis/binarylog.h"
#include "bench_util.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/insrtk/ins_raw_units.h"
#include "module/insrtk/insrtk.h"
#include "platform/platform.h"
#include "tools/crc/crc.h"

static std::atomic<bool> s_clock_set{false};
static clockid_t s_clock;
static std::atomic<long> s_tid{0};

static double ThreadCpu(void)
{
    struct timespec ts;
    if (!s_clock_set || clock_gettime(s_clock, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Voluntary context switches of the fusion thread: each is one sleep.
static long ThreadSleeps(void)
{
    char path[96];
    snprintf(path, sizeof(path), "/proc/self/task/%ld/status", s_tid.load());
    FILE *fp = fopen(path, "r");
    if (fp == NULL)
        return -1;
    char line[256];
    long n = -1;
    while (fgets(line, sizeof(line), fp) != NULL)
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1)
            break;
    fclose(fp);
    return n;
}

static void *Fusion(void *)
{
    s_tid = syscall(SYS_gettid);
    if (pthread_getcpuclockid(pthread_self(), &s_clock) == 0)
        s_clock_set = true;
    return InsRtkHandleThread(nullptr);
}

template <typename T> static void Put(std::string *b, size_t off, T v)
{
    memcpy(&(*b)[off], &v, sizeof(v));
}

// A board frame: header, body, CRC.
static std::string Frame(uint16_t id, const std::string &body, uint32_t ms)
{
    std::string f(28, '\0');
    f[0] = (char)0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    Put(&f, 4, id);
    Put(&f, 8, (uint16_t)body.size());
    Put(&f, 14, (uint16_t)2300);
    Put(&f, 16, ms);
    f += body;
    uint32_t crc = CalCRC((const uint8_t *)f.data(), (int)f.size());
    f.append((const char *)&crc, 4);
    return f;
}

// Tick i of a level unit on a moving antenna: a sample, every tenth an epoch.
static std::vector<std::string> TickFrames(int i)
{
    std::vector<std::string> out;
    uint32_t ms = 100000u + (uint32_t)i * 10u;
    std::string imu(INS_IMU_BODY_LEN, '\0');
    imu[INS_IMU_ID] = 1;
    Put(&imu, INS_IMU_FIQ, (uint32_t)(i * 18));
    Put(&imu, INS_IMU_DT, 0.01);
    Put(&imu, INS_IMU_TIME, ms / 1000.0);
    Put(&imu, INS_IMU_ACC + 4, (int16_t)4096);
    Put(&imu, INS_IMU_PERIOD, kInsRawFiqPeriodNs);
    out.push_back(Frame(INS_RAW_IMU_MSG, imu, ms));
    if (i % 10 == 0) {
        std::string g(INS_GNSS_BODY_LEN, '\0');
        Put(&g, INS_GNSS_FIQ, (uint32_t)(i * 18));
        g[INS_GNSS_SOLUTION] = INS_GNSS_SOL_FIXED;
        g[INS_GNSS_SATS] = 20;
        Put(&g, INS_GNSS_TIME, ms / 1000.0);
        Put(&g, INS_GNSS_POS, 30.5);
        Put(&g, INS_GNSS_POS + 8, 114.25);
        Put(&g, INS_GNSS_VEL, 0.03);
        Put(&g, INS_GNSS_POS_VAR, 1e-4);
        Put(&g, INS_GNSS_POS_VAR + 8, 1e-4);
        Put(&g, INS_GNSS_PERIOD, kInsRawFiqPeriodNs);
        out.push_back(Frame(INS_RAW_GNSS_MSG, g, ms));
    }
    return out;
}

// What the board-stream decoder hands over for one frame.
static void Post(const std::string &f)
{
    InsrtkMsg rec;
    memset(&rec, 0, sizeof(rec));
    rec.insrtktype = f[4] | f[5] << 8;
    memcpy(rec.Insrtk_buf, f.data(), f.size());
    uint32_t len = (uint32_t)f.size();
    if (rec.insrtktype == INS_RAW_IMU_MSG)
        len = ReBuildImuMsg((uint8_t *)rec.Insrtk_buf, sizeof(rec.Insrtk_buf));
    insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, &rec, (int)(len + sizeof(rec.insrtktype)));
}

static double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char **argv)
{
    long frames = argc > 1 ? atol(argv[1]) : 200000;
    double seconds = argc > 2 ? atof(argv[2]) : 20;
    char root[] = "/tmp/ins-bench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root;
    if (PlatInit(&opt) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    InitSharedMemory();
    PlatMkdirs("/app", 0755);

    // The fusion thread configures the library and creates the list.
    if (StartWorkThread(Fusion, nullptr, 262144) != 0)
        return 1;
    while (insrtk_init_ok != 1 || !s_clock_set)
        usleep(1000);

    // 1. Live rate: 110 frames a second through the decoder's hand-off.
    std::vector<std::vector<std::string>> ticks;
    for (int i = 0; i < 1000; i++)
        ticks.push_back(TickFrames(i));
    long sleeps0 = ThreadSleeps();
    double c0 = ThreadCpu();
    auto t0 = std::chrono::steady_clock::now();
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long posted = 0;
    for (int i = 0; Seconds(t0) < seconds; i++) {
        for (const std::string &f : ticks[(size_t)i % ticks.size()]) {
            Post(f);
            posted++;
        }
        next.tv_nsec += 10000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_sec++;
            next.tv_nsec -= 1000000000L;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    double live_wall = Seconds(t0);
    double live_cpu = ThreadCpu() - c0;
    long live_sleeps = ThreadSleeps() - sleeps0;

    // 2. Idle: nothing comes.
    usleep(200000);
    uint32_t w0 = InsFeedWakeups();
    sleeps0 = ThreadSleeps();
    c0 = ThreadCpu();
    t0 = std::chrono::steady_clock::now();
    usleep((useconds_t)(seconds * 1e6));
    double idle_wall = Seconds(t0);
    double idle_cpu = ThreadCpu() - c0;
    long idle_sleeps = ThreadSleeps() - sleeps0;
    uint32_t idle_wakeups = InsFeedWakeups() - w0;
    StopWorkThreads();

    // 3. Throughput on this core: hand-off and fusion pass one after the other.
    std::vector<std::string> all;
    for (int i = 0; (long)all.size() < frames; i++)
        for (const std::string &f : TickFrames(i))
            all.push_back(f);
    t0 = std::chrono::steady_clock::now();
    double p0 = 0;
    {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        p0 = ts.tv_sec + ts.tv_nsec / 1e9;
    }
    long done = 0;
    for (const std::string &f : all) {
        Post(f);
        done += InsBoardFeedStep();
    }
    double run_wall = Seconds(t0);
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    double run_cpu = ts.tv_sec + ts.tv_nsec / 1e9 - p0;

    printf("bench_ins: %s\n", BenchLoadLine().c_str());
    printf("throughput: %ld frames in %.3f s wall, %.3f s CPU: %.0f frames/s (CPU %.0f frames/s)\n", done,
           run_wall, run_cpu, done / run_wall, done / run_cpu);
    printf("live rate: %ld frames in %.1f s (%.1f/s): fusion thread CPU %.4f s = %.3f %% of a core, %ld sleeps\n",
           posted, live_wall, posted / live_wall, live_cpu, 100.0 * live_cpu / live_wall, live_sleeps);
    printf("idle: %.1f s: fusion thread CPU %.4f s = %.4f %% of a core, %u wake-ups, %ld sleeps\n", idle_wall,
           idle_cpu, 100.0 * idle_cpu / idle_wall, idle_wakeups, idle_sleeps);
    BenchRemoveTree(root);
    return 0;
}
