// The controller link over Wi-Fi against the one over Bluetooth for the same
// traffic: board logs written to the board's command port are relayed by the
// receiver to the connected controller. For each link: the receiver's CPU
// seconds per wall second with and without the traffic, and the latency from
// a frame's last byte on the board port to its last byte at the controller
// (p50, p99, max). Before any controller connects: the CPU share of the
// listening Wi-Fi thread.
// Usage: bench_order_link [frames] [frames per second]
#define _XOPEN_SOURCE 700
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "simlib/layout.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/sim_bus.h"
#include "simlib/util.h"

#define WIFI_ORDER_PORT 25001
static const char kSpp[] = "00001101-0000-1000-8000-00805f9b34fb";
static const char kPhone[] = "/org/bluez/hci0/dev_11_22_33_44_55_66";

static double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of a thread in s from its schedstat (nanoseconds, unlike the
// 10 ms ticks of stat).
static double ThreadCpu(const std::string &task_dir)
{
    FILE *f = fopen((task_dir + "/schedstat").c_str(), "r");
    if (f == nullptr)
        return 0;
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) != 1)
        ns = 0;
    fclose(f);
    return ns / 1e9;
}

// CPU time of a process: its threads alive now.
static double CpuSeconds(pid_t pid)
{
    double sum = 0;
    if (BenchForEachTask(pid, [&](const std::string &dir, const char *) { sum += ThreadCpu(dir); }) != 0)
        return -1;
    return sum;
}

static uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)s[at + i];
    return v;
}

// Reads the controller's side and stamps every whole BESTPOS frame by the
// millisecond field of its header (the frame's number).
struct Catcher {
    int fd;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::map<uint32_t, double> got;
    std::thread t;
    void Run()
    {
        std::string buf;
        while (!stop) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char tmp[65536];
            ssize_t n = recv(fd, tmp, sizeof(tmp), MSG_DONTWAIT);
            if (n <= 0) {
                if (n == 0)
                    break;
                continue;
            }
            double at = Now();
            buf.append(tmp, (size_t)n);
            size_t pos = 0;
            for (;;) {
                size_t s = buf.find("\xAA\x44\x12", pos);
                if (s == std::string::npos || s + 28 > buf.size()) {
                    pos = s == std::string::npos ? (buf.size() > 2 ? buf.size() - 2 : 0) : s;
                    break;
                }
                size_t total = (uint8_t)buf[s + 3] + Le(buf, s + 8, 2) + 4;
                if (s + total > buf.size()) {
                    pos = s;
                    break;
                }
                if (Le(buf, s + 4, 2) == NOV_ID_BESTPOS) {
                    std::lock_guard<std::mutex> l(m);
                    got.emplace(Le(buf, s + 16, 4), at);
                }
                pos = s + total;
            }
            buf.erase(0, pos);
        }
    }
    void Start()
    {
        t = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop = true;
        t.join();
    }
};

struct Result {
    double cpu_idle = 0, cpu_load = 0;
    std::vector<double> ms;
    int sent = 0;
};

static Result Measure(pid_t rx, int board, int controller, int frames, int rate)
{
    Result r;
    // Idle with the controller connected.
    double c0 = CpuSeconds(rx), t0 = Now();
    SimSleepMs(10000);
    r.cpu_idle = (CpuSeconds(rx) - c0) / (Now() - t0);

    Catcher catcher;
    catcher.fd = controller;
    catcher.Start();
    std::vector<double> sent_at((size_t)frames, 0);
    NovBestPos p;
    p.lat = 30.5;
    p.lon = 114.3;
    std::string body = NovBestPosBody(p);
    c0 = CpuSeconds(rx);
    t0 = Now();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        // The frame's number in the header's millisecond field.
        std::string f = NovBinaryLog(NOV_ID_BESTPOS, 1, 1000000000ull + (uint64_t)i, body);
        if (SimWriteAll(board, f.data(), f.size()) != 0)
            break;
        sent_at[i] = Now();
        r.sent++;
        next += std::chrono::microseconds(1000000 / rate);
        std::this_thread::sleep_until(next);
    }
    SimSleepMs(500);
    r.cpu_load = (CpuSeconds(rx) - c0) / (Now() - t0);
    catcher.Stop();
    for (int i = 0; i < r.sent; i++) {
        std::string f = NovBinaryLog(NOV_ID_BESTPOS, 1, 1000000000ull + (uint64_t)i, body);
        auto it = catcher.got.find(Le(f, 16, 4));
        if (it != catcher.got.end())
            r.ms.push_back((it->second - sent_at[i]) * 1000.0);
    }
    std::sort(r.ms.begin(), r.ms.end());
    return r;
}

static void Report(const char *link, const Result &r)
{
    if (r.ms.empty()) {
        printf("%-9s no frame arrived (%d sent)\n", link, r.sent);
        return;
    }
    auto at = [&](double q) { return BenchPct(r.ms, q); };
    printf("%-9s %zu/%d frames: latency p50 %.2f ms, p99 %.2f ms, max %.2f ms; receiver CPU %.4f s/s idle, "
           "%.4f s/s with traffic (+%.4f)\n",
           link, r.ms.size(), r.sent, at(0.5), at(0.99), r.ms.back(), r.cpu_idle, r.cpu_load,
           r.cpu_load - r.cpu_idle);
}

// The id the Wi-Fi thread printed at its start, -1 when not (yet) there.
static int WifiThreadId(const std::string &root)
{
    std::string out;
    SimReadFile(root + "/host/receiver.out", &out);
    size_t at = out.find("WifiThread id:");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 14);
}

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 3000;
    int rate = argc > 2 ? atoi(argv[2]) : 200;
    if (frames <= 0 || rate <= 0)
        return 2;
    SimLayout layout;
    BenchDevice dev;
    if (BenchDeviceUp("order-link-bench", &layout, &dev) != 0)
        return 1;
    std::string root = dev.root;
    std::map<std::string, SimPty> &ptys = dev.ptys;
    // Whatever the receiver writes to its ports is taken away.
    std::atomic<bool> stop{false};
    std::vector<int> masters;
    for (auto &p : ptys)
        masters.push_back(p.second.master);
    std::thread drain = BenchDrainPorts(masters, &stop);
    SimBus bus;
    std::string err = bus.Start(root + "/host");
    if (!err.empty()) {
        fprintf(stderr, "bus: %s\n", err.c_str());
        return 1;
    }
    int key_offset = SimOwnIpcKeyOffset();
    int port_offset = SimFreeLoopbackPort() - WIFI_ORDER_PORT;
    SimReceiver rx;
    if (rx.Start(RECEIVER_BIN, root,
                 {"--dbus-address", bus.address, "--port-offset", std::to_string(port_offset), "--ipc-key-offset",
                  std::to_string(key_offset)}) != 0)
        return 1;
    std::string name = bus.NameOfProcess(rx.pid, 15000);
    SimSleepMs(4000); // past start-up

    // The listening order channel at idle.
    int tid = WifiThreadId(root);
    if (tid > 0) {
        std::string task = "/proc/" + std::to_string(rx.pid) + "/task/" + std::to_string(tid);
        double c0 = ThreadCpu(task), t0 = Now(), all0 = CpuSeconds(rx.pid);
        SimSleepMs(10000);
        double wall = Now() - t0;
        printf("idle, no controller: Wi-Fi thread %.5f %% of one core, whole receiver %.4f s/s\n",
               100.0 * (ThreadCpu(task) - c0) / wall, (CpuSeconds(rx.pid) - all0) / wall);
    } else {
        printf("idle: Wi-Fi thread id not found\n");
    }
    int board = ptys["gnss1"].master;

    // Wi-Fi.
    int wifi = SimConnectLoopback(WIFI_ORDER_PORT + port_offset, 100);
    if (wifi >= 0 && send(wifi, "log os sn\r\n", 11, MSG_NOSIGNAL) == 11 &&
        SimReadUntil(wifi, "Command accepted!", 5000).find("Command accepted!") != std::string::npos) {
        Report("Wi-Fi", Measure(rx.pid, board, wifi, frames, rate));
    } else {
        printf("Wi-Fi     no link\n");
    }
    if (wifi >= 0)
        close(wifi);
    SimSleepMs(1500); // the link is released

    // Bluetooth: the phone's end of a socket pair handed over by the BlueZ stand-in.
    int sv[2] = {-1, -1};
    bool linked = false;
    if (!name.empty() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        err = SimBusAuthorizeService(bus.conn, name, kPhone, kSpp);
        if (err.empty())
            err = SimBusNewConnection(bus.conn, name, kPhone, sv[1]);
        close(sv[1]);
        linked = err.empty() && send(sv[0], "log os sn\r\n", 11, MSG_NOSIGNAL) == 11 &&
                 SimReadUntil(sv[0], "Command accepted!", 5000).find("Command accepted!") != std::string::npos;
    }
    if (linked)
        Report("Bluetooth", Measure(rx.pid, board, sv[0], frames, rate));
    else
        printf("Bluetooth no link %s\n", err.c_str());
    if (sv[0] >= 0)
        close(sv[0]);

    rx.Stop();
    bus.Stop();
    stop = true;
    drain.join();
    SimRemoveReceiverIpc(key_offset);
    BenchDeviceDown(&dev);
    return 0;
}
