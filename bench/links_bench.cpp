// TCP link server under load: the receiver on a simulated device in base
// mode, the board's RTCM 3 (MSM4, station and ephemeris frames, about
// 5 KB/s) fed on its data port and routed to TCP1 in server mode, ten
// clients reading. Reports the receiver's CPU seconds per wall second above
// the same receiver idle (links up, clients connected, no data), and the
// time from a frame's last byte on the board's data port to its last byte at
// each client. Usage: bench_links [frames] [bytes_per_s]
#include <stddef.h>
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
#include "common/sharedmemory/sharedmemory_types.h"
#include "simlib/devices.h"
#include "simlib/layout.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kClients = 10;

// CPU seconds of each thread of pid, by thread id, with its name.
std::map<std::string, std::pair<std::string, double>> ThreadCpu(pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> out;
    BenchForEachTask(pid, [&](const std::string &dir, const char *tid) {
        FILE *f = fopen((dir + "/stat").c_str(), "r");
        if (f == nullptr)
            return;
        char buf[1024];
        size_t n = fread(buf, 1, sizeof(buf) - 1, f);
        fclose(f);
        buf[n] = 0;
        const char *open = strchr(buf, '('), *close_ = strrchr(buf, ')');
        unsigned long ut = 0, st = 0;
        if (open == nullptr || close_ == nullptr ||
            sscanf(close_ + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2)
            return;
        out[tid] = {std::string(open + 1, close_), (double)(ut + st) / (double)sysconf(_SC_CLK_TCK)};
    });
    return out;
}

// The recording's frames as a base board with RTCM 3.2 logged sends them:
// its MSM7 frames renumbered to MSM4 (the routing goes by number), station
// and ephemeris frames as they are, the rest left out.
std::vector<std::string> BaseFrames(void)
{
    const std::map<int, int> renumber = {{1077, 1074}, {1087, 1084}, {1117, 1114}, {1127, 1124},
                                         {1033, 1033}, {1019, 1019}, {1020, 1020}};
    return BenchBaseFrames(RECEIVER_TESTDATA "/GMSD7_20121014.rtcm3", renumber);
}

// The web-configuration process's stand-in on the receiver's segments.
int Peer(int key_offset, const std::string &root, const std::vector<std::string> &ops)
{
    auto keys = [&](int shm, int sem) {
        return std::to_string(shm + key_offset) + ":" + std::to_string(sem + key_offset);
    };
    std::vector<std::string> argv = {"/usr/bin/python3", SHM_PEER, keys(3456, 3000), keys(2345, 2000),
                                     keys(4567, 4000)};
    argv.insert(argv.end(), ops.begin(), ops.end());
    SimReceiver p;
    if (p.StartArgv(argv, root + "/peer.out") != 0)
        return -1;
    return p.Wait(10000);
}

// TCP1's settings and message table in the configuration segment.
size_t TcpField(size_t field)
{
    return offsetof(ReceiverConfig, TCP) + field;
}
size_t Tcp1Freq(int row)
{
    return offsetof(ReceiverConfig, Tcp1MsgManageConfig) + (size_t)row * sizeof(MsgManageConfig) +
           offsetof(MsgManageConfig, MsgFreq);
}
std::string Cfg(size_t off, const char *fmt, const std::string &value)
{
    return "set:cfg:" + std::to_string(off) + ":" + fmt + ":" + value;
}

uint64_t NowNs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Each client's stream cut into frames; when each frame's last byte came.
struct ClientLog {
    int fd = -1;
    std::string partial;
    std::vector<uint64_t> at;
    std::vector<std::string> frames;
};

void ReadClients(std::vector<ClientLog> *clients, std::atomic<bool> *stop, std::mutex *mu)
{
    std::vector<struct pollfd> fds;
    for (auto &c : *clients)
        fds.push_back({c.fd, POLLIN, 0});
    char buf[65536];
    while (!*stop) {
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        uint64_t now = NowNs();
        std::lock_guard<std::mutex> lock(*mu);
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            ssize_t n = recv(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            ClientLog &c = (*clients)[i];
            c.partial.append(buf, (size_t)n);
            for (;;) {
                int len = Rtcm3FrameLength((const uint8_t *)c.partial.data(), c.partial.size());
                if (len <= 0)
                    break;
                c.frames.push_back(c.partial.substr(0, (size_t)len));
                c.at.push_back(now);
                c.partial.erase(0, (size_t)len);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    size_t want_frames = argc > 1 ? (size_t)atol(argv[1]) : 3000;
    double rate = argc > 2 ? atof(argv[2]) : 5000;
    std::vector<std::string> frames = BaseFrames();
    if (frames.empty()) {
        fprintf(stderr, "no frames\n");
        return 1;
    }
    SimLayout layout;
    BenchDevice dev;
    if (BenchDeviceUp("links-bench", &layout, &dev) != 0)
        return 1;
    std::string root = dev.root;
    std::map<std::string, SimPty> &ptys = dev.ptys;
    // The board's ports: what the receiver writes there is taken and dropped.
    std::atomic<bool> stop{false};
    std::thread board = BenchDrainPorts({ptys["gnss1"].master, ptys["gnss2"].master}, &stop);

    int key_offset = SimOwnIpcKeyOffset();
    SimReceiver rx;
    int status = 1;
    std::vector<ClientLog> clients(kClients);
    std::mutex mu;
    std::thread reader;
    std::vector<uint64_t> sent;
    std::map<std::string, std::pair<std::string, double>> threads0, threads1;
    double idle = 0, busy = 0, idle_wall = 0, busy_wall = 0;
    int port = SimFreeLoopbackPort();
    if (rx.Start(RECEIVER_BIN, root, {"--ipc-key-offset", std::to_string(key_offset)}) != 0)
        goto out;
    SimSleepMs(3000);
    // Base at a stored position, RTCM 3.2 routed to TCP1 in server mode.
    Peer(key_offset, root,
         {"set:cfg:794:<d:113.9", "set:cfg:802:B:69", "set:cfg:810:<d:22.5", "set:cfg:818:B:78",
          "set:cfg:826:<d:50.0", "set:cfg:834:B:1", "set:cfg:3029:B:3", "set:cfg:2767:B:1", "set:mon:0:B:52",
          "set:mon:1:b:2"});
    Peer(key_offset, root, {Cfg(TcpField(offsetof(EthTCPConfig, WorkMode)), "<I", "2"),
                            Cfg(TcpField(offsetof(EthTCPConfig, LocalPort)), "<I", std::to_string(port)),
                            Cfg(Tcp1Freq(3), "16s", "1"), // "rtcmv3.2"
                            Cfg(TcpField(offsetof(EthTCPConfig, Enable)), "B", "1")});
    for (uint64_t end = SimNowMs() + 30000; clients[0].fd < 0 && SimNowMs() < end; SimSleepMs(200))
        clients[0].fd = SimConnectLoopback(port, 1);
    if (clients[0].fd < 0) {
        fprintf(stderr, "TCP1 does not listen\n");
        goto out;
    }
    for (int i = 1; i < kClients; i++)
        clients[i].fd = SimConnectLoopback(port, 10);
    reader = std::thread(ReadClients, &clients, &stop, &mu);

    {
        SimSleepMs(2000);
        double c0 = BenchCpuSeconds(rx.pid);
        auto t0 = Clock::now();
        SimSleepMs(10000);
        idle = BenchCpuSeconds(rx.pid) - c0;
        idle_wall = std::chrono::duration<double>(Clock::now() - t0).count();

        // The board's output at the given rate: whole frames, each stamped
        // when its last byte is on the port.
        int master = ptys["gnss2"].master;
        c0 = BenchCpuSeconds(rx.pid);
        threads0 = ThreadCpu(rx.pid);
        t0 = Clock::now();
        double budget = 0;
        auto last = Clock::now();
        for (size_t k = 0; k < want_frames;) {
            auto now = Clock::now();
            budget += std::chrono::duration<double>(now - last).count() * rate;
            last = now;
            const std::string &f = frames[k % frames.size()];
            if (budget < (double)f.size()) {
                SimSleepMs(1);
                continue;
            }
            budget -= (double)f.size();
            sent.push_back(NowNs()); // before: the reader may see it before this thread runs again
            if (SimWriteAll(master, f.data(), f.size()) != 0)
                break;
            k++;
        }
        busy_wall = std::chrono::duration<double>(Clock::now() - t0).count();
        busy = BenchCpuSeconds(rx.pid) - c0;
        threads1 = ThreadCpu(rx.pid);
        SimSleepMs(2000);
    }
    stop = true;
    reader.join();
    {
        std::vector<double> ms;
        size_t complete = 0, mismatched = 0;
        for (auto &c : clients) {
            size_t n = std::min(c.frames.size(), sent.size());
            complete += c.frames.size() >= sent.size();
            for (size_t k = 0; k < n; k++) {
                if (c.frames[k] != frames[k % frames.size()])
                    mismatched++;
                ms.push_back(((double)c.at[k] - (double)sent[k]) / 1e6);
            }
        }
        std::sort(ms.begin(), ms.end());
        double idle_rate = idle / idle_wall, busy_rate = busy / busy_wall;
        printf("links bench: %zu frames at %.0f B/s to %d clients over %.1f s; %zu clients got every frame, "
               "%zu frames differ\n",
               sent.size(), rate, kClients, busy_wall, complete, mismatched);
        printf("receiver CPU: idle %.4f, serving %.4f, above idle %.4f CPU-s per wall-s\n", idle_rate, busy_rate,
               busy_rate - idle_rate);
        printf("latency board port -> client (%zu samples): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", ms.size(),
               BenchPct(ms, 0.5), BenchPct(ms, 0.99), ms.empty() ? 0 : ms.back());
        std::vector<std::pair<double, std::string>> top;
        for (auto &t : threads1) {
            double before = threads0.count(t.first) ? threads0[t.first].second : 0;
            top.push_back({(t.second.second - before) / busy_wall, t.second.first});
        }
        std::sort(top.rbegin(), top.rend());
        double links = 0;
        for (auto &t : top)
            if (t.second.compare(0, 3, "tcp") == 0)
                links += t.first;
        printf("the TCP link threads (manager, worker, sender): %.4f CPU-s per wall-s\n", links);
        printf("busiest threads while serving (CPU-s per wall-s):");
        for (size_t i = 0; i < top.size() && i < 6; i++)
            printf(" %s %.4f;", top[i].second.c_str(), top[i].first);
        printf("\n");
        status = complete == (size_t)kClients && mismatched == 0 ? 0 : 2;
    }
out:
    stop = true;
    if (reader.joinable())
        reader.join();
    board.join();
    for (auto &c : clients)
        if (c.fd >= 0)
            close(c.fd);
    rx.Stop();
    SimRemoveReceiverIpc(key_offset);
    BenchDeviceDown(&dev);
    return status;
}
