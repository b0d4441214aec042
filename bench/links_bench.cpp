// TCP link server under load: the receiver on a simulated device in base
// mode, the board's RTCM 3 (MSM4, station and ephemeris frames, about
// 5 KB/s) fed on its data port and routed to TCP1 in server mode, ten
// clients reading. Reports the receiver's CPU seconds per wall second above
// the same receiver idle (links up, clients connected, no data), and the
// time from a frame's last byte on the board's data port to its last byte at
// each client. Usage: bench_links [frames] [bytes_per_s]
//
// NTRIP mode, bench_links ntrip [seconds]: the receiver with the board and
// modem models in this process, the data call up and a Wi-Fi controller;
// its CPU over windows of the given length (default 60 s) idle, with the
// client logged in to a mountpoint that sends nothing, with the client
// streaming the test caster's feed at about 5 KB/s, with the board a base
// (four MSM4 logs at 1 Hz) and no server, and with the server uploading
// that output. Each beside the idle window, and the NTRIP threads' own share
// from their scheduler statistics.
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
#include "ntrip_unit.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "simlib/devices.h"
#include "simlib/layout.h"
#include "simlib/novatel.h"
#include "simlib/ntrip_caster.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kClients = 10;

// CPU seconds of each thread of pid (scheduler statistics, ns), by thread
// id, with its name.
std::map<std::string, std::pair<std::string, double>> ThreadCpu(pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> out;
    BenchForEachTask(pid, [&](const std::string &dir, const char *tid) {
        char name[64] = "";
        unsigned long long ns = 0;
        FILE *f = fopen((dir + "/comm").c_str(), "r");
        if (f == nullptr)
            return;
        if (fgets(name, sizeof(name), f) != nullptr)
            name[strcspn(name, "\n")] = 0;
        fclose(f);
        f = fopen((dir + "/schedstat").c_str(), "r");
        if (f == nullptr)
            return;
        if (fscanf(f, "%llu", &ns) == 1)
            out[tid] = {name, (double)ns / 1e9};
        fclose(f);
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

// ---- NTRIP ---------------------------------------------------------------------------

const char kRtcm3File[] = RECEIVER_TESTDATA "/GMSD7_20121014.rtcm3";
const char *const kBaseLogs[] = {"rtcm1074b", "rtcm1084b", "rtcm1114b", "rtcm1124b"};

// The receiver's CPU over a window, whole and by thread name (CPU-s per wall-s).
struct Window {
    std::string what, aim;
    double wall = 0;
    double cpu = 0;
    std::map<std::string, double> by_name;
};

Window Measure(pid_t pid, int seconds, const std::string &what, const std::string &aim = "")
{
    fprintf(stderr, "%s...\n", what.c_str());
    Window w;
    w.what = what;
    w.aim = aim;
    std::map<std::string, std::pair<std::string, double>> t0 = ThreadCpu(pid);
    double c0 = BenchCpuSeconds(pid);
    auto start = Clock::now();
    SimSleepMs((unsigned)seconds * 1000u);
    w.wall = std::chrono::duration<double>(Clock::now() - start).count();
    w.cpu = (BenchCpuSeconds(pid) - c0) / w.wall;
    for (auto &t : ThreadCpu(pid)) {
        double before = t0.count(t.first) ? t0[t.first].second : 0;
        w.by_name[t.second.first] += (t.second.second - before) / w.wall;
    }
    return w;
}

// The NTRIP threads' share and its parts, in % of one core.
double NtripPct(const Window &w, std::string *parts)
{
    double sum = 0;
    char buf[64];
    for (auto &t : w.by_name) {
        if (t.first.compare(0, 5, "ntrip") != 0)
            continue;
        sum += t.second;
        snprintf(buf, sizeof(buf), "%s%s %.3f", parts->empty() ? "" : ", ", t.first.c_str(), 100 * t.second);
        *parts += buf;
    }
    return 100 * sum;
}

void PrintWindows(const std::vector<Window> &ws, double idle)
{
    printf("%-44s %9s %7s %8s  %s\n", "window (% of one core)", "receiver", "-idle", "NTRIP", "NTRIP threads; aim");
    for (const Window &w : ws) {
        std::string parts;
        double ntrip = NtripPct(w, &parts);
        printf("%-44s %9.3f %+7.3f %8.3f  %s%s%s\n", w.what.c_str(), 100 * w.cpu, 100 * (w.cpu - idle), ntrip,
               parts.empty() ? "-" : parts.c_str(), w.aim.empty() ? "" : "; aim ", w.aim.c_str());
    }
    printf("busiest threads (%%):\n");
    for (const Window &w : ws) {
        std::vector<std::pair<double, std::string>> top;
        for (auto &t : w.by_name)
            top.push_back({t.second, t.first});
        std::sort(top.rbegin(), top.rend());
        printf("  %-42s", w.what.c_str());
        for (size_t i = 0; i < top.size() && i < 5; i++)
            printf(" %s %.3f;", top[i].second.c_str(), 100 * top[i].first);
        printf("\n");
    }
}

// The caster's client connections to a mountpoint, and the bytes it sent them.
size_t Clients(SimCaster *c, const std::string &mount, size_t *bytes = nullptr)
{
    size_t n = 0;
    for (const SimCasterConn &k : SimCasterConns(c))
        if (k.kind == SIM_CASTER_CLIENT && k.mount == mount) {
            n++;
            if (bytes != nullptr)
                *bytes += k.stream.size();
        }
    return n;
}

std::string Rate(size_t bytes, double wall)
{
    return std::to_string((int)((double)bytes / wall)) + " B/s";
}

int NtripMode(int seconds)
{
    std::vector<std::string> frames;
    std::vector<size_t> ends;
    if (seconds <= 0 || !SimCasterFileEpochs(kRtcm3File, &frames, &ends))
        return 2;
    size_t file_bytes = 0;
    for (const std::string &f : frames)
        file_bytes += f.size();
    SimCasterConfig cfg, up_cfg;
    SimCasterMount quiet, feed, base;
    quiet.name = "QUIET";
    feed.name = "FEED";
    quiet.user = feed.user = "USER";
    quiet.pass = feed.pass = "PASS";
    feed.feed_file = kRtcm3File;
    // About 5 KB/s: the recording's mean epoch every this many ms.
    feed.epoch_ms = (unsigned)((double)file_bytes / (double)ends.size() / 5000.0 * 1000.0);
    cfg.mounts = {quiet, feed};
    base.name = "BASE";
    base.source_pass = "PASS";
    up_cfg.mounts = {base};

    BenchNtripUnit unit;
    BenchController ctl;
    SimCaster *caster = nullptr, *upload = nullptr;
    std::vector<Window> ws;
    int status = 1;
    size_t b0 = 0, b1 = 0, logins = 0;
    pid_t pid = -1;
    if (BenchNtripUp(&unit, "links-ntrip-bench", RECEIVER_BIN, kRtcm3File, false) != 0 ||
        BenchControllerWifi(&unit, &ctl) != 0) {
        fprintf(stderr, "no unit or no controller link\n");
        goto out;
    }
    pid = unit.rx.pid;
    caster = SimCasterStart(cfg);
    upload = SimCasterStart(up_cfg);
    if (caster == nullptr || upload == nullptr)
        goto out;
    SimSleepMs(10000); // past the start-up's own work
    ws.push_back(Measure(pid, seconds, "idle (first)"));

    // (c) Logged in, nothing comes: after its silence limit the client logs
    // in again, as it would on the unit.
    if (BenchNtripClientTo(&ctl, SimCasterPort(caster), "QUIET") != 0 ||
        !BenchUntil([&] { return Clients(caster, "QUIET") > 0; }, 20000)) {
        fprintf(stderr, "the client did not log in\n");
        goto out;
    }
    SimSleepMs(2000);
    logins = Clients(caster, "QUIET");
    ws.push_back(Measure(pid, seconds, "(c) client logged in, no traffic", "work + job < 0.1"));
    logins = Clients(caster, "QUIET") - logins;
    ws.back().what += ", " + std::to_string(logins) + " login" + (logins == 1 ? "" : "s");

    // (a) Streaming the feed.
    if (BenchNtripClientTo(&ctl, SimCasterPort(caster), "FEED") != 0 ||
        !BenchUntil([&] { return Clients(caster, "FEED") > 0; }, 20000)) {
        fprintf(stderr, "the client did not stream\n");
        goto out;
    }
    SimSleepMs(2000);
    Clients(caster, "FEED", &b0);
    ws.push_back(Measure(pid, seconds, "(a) client streaming", "<= 0.5 above idle"));
    Clients(caster, "FEED", &b1);
    ws.back().what += " " + Rate(b1 - b0, ws.back().wall);
    BenchSay(&ctl, "tst setcors disconn");
    SimSleepMs(1000);

    // (b) The board a base (MSM4 of four systems at 1 Hz): first without the
    // server, then uploading it.
    BenchSay(&ctl, "fix auto");
    if (!BenchUntil([&] { return GnssBoardFixMode(GnssBoardRunBoard(unit.board)) == 1; }, 5000)) {
        fprintf(stderr, "the board did not become a base\n");
        goto out;
    }
    for (const char *log : kBaseLogs) {
        BenchSay(&ctl, std::string("log gprs ") + log + " ontime 1");
        SimSleepMs(100);
    }
    SimSleepMs(3000);
    ws.push_back(Measure(pid, seconds, "base output, no server"));
    BenchNtripServerTo(&ctl, SimCasterPort(upload), "BASE", "PASS");
    if (!BenchUntil([&] { return !SimCasterUpload(upload, "BASE").empty(); }, 20000)) {
        fprintf(stderr, "the server did not upload\n");
        goto out;
    }
    SimSleepMs(2000);
    b0 = SimCasterUpload(upload, "BASE").size();
    ws.push_back(Measure(pid, seconds, "(b) server uploading", "<= 0.5 above idle"));
    b1 = SimCasterUpload(upload, "BASE").size();
    ws.back().what += " " + Rate(b1 - b0, ws.back().wall);
    {
        char alone[64];
        snprintf(alone, sizeof(alone), " (%+.3f above the base output alone)", 100 * (ws.back().cpu - ws[ws.size() - 2].cpu));
        ws.back().aim += alone;
    }

    // Back to the start for a second idle window.
    for (const char *log : kBaseLogs)
        BenchSay(&ctl, std::string("unlog gprs ") + log);
    BenchSay(&ctl, "tst setcors disconn");
    BenchSay(&ctl, "fix none");
    SimSleepMs(5000);
    ws.push_back(Measure(pid, seconds, "idle (last)"));
    {
        double idle = (ws.front().cpu + ws.back().cpu) / 2;
        printf("NTRIP CPU over %d s windows, %% of one core: the receiver from its stat ticks, above the mean of "
               "the idle windows; the NTRIP threads from their schedstat\n",
               seconds);
        PrintWindows(ws, idle);
        printf("%s\n", BenchLoadLine().c_str());
    }
    status = 0;
out:
    BenchControllerClose(&ctl);
    BenchNtripDown(&unit);
    if (caster != nullptr)
        SimCasterStop(caster);
    if (upload != nullptr)
        SimCasterStop(upload);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "ntrip") == 0)
        return NtripMode(argc > 2 ? atoi(argv[2]) : 60);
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
