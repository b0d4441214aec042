// External radio on the LEMO port.
// 1. PushExtRadioOemData from memory with a base's frame mix (MSM4 of four
//    systems every second, station and descriptor frames, ephemerides that
//    are not forwarded): ns per frame, with no sender and with the sender
//    waiting on the ring and writing to a drained pseudo-terminal.
// 2. The receiver on a simulated device: the board's frames at the given
//    rate on its data port, the LEMO port read by the radio's tap. Reports
//    the receiver's CPU above the same receiver idle, the sender thread's
//    CPU and wake-ups, busy and idle, and whether the tap got every frame.
// Usage: bench_extradio [seconds of traffic, default 60] [bytes_per_s, default 5000]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/oemanalysis/rtcmframe.h"
#include "bench_util.h"
#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/radio/extradio.h"
#include "platform/platform.h"
#include "simlib/devices.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Used on the bench's side alone, to work out what should come out of the LEMO port. Ephemerides
// 1019 and 1020 stay in the traffic but not in this set, so they cost a push and are never
// expected at the tap.
const std::set<int> kForwarded = {4078, 1005, 1230, 1074, 1084, 1124, 1094, 1033, 1114};

// The recording's epochs as a hotspot base sends them: MSM7 renumbered to
// MSM4 (the forwarding goes by number), ephemerides and descriptors as they
// are, a station frame every 10 frames.
std::vector<std::string> BaseFrames(void)
{
    const std::map<int, int> renumber = {{1077, 1074}, {1087, 1084}, {1097, 1094}, {1117, 1114},
                                         {1127, 1124}, {1033, 1033}, {1019, 1019}, {1020, 1020}};
    const double xyz[3] = {-2148744.0, 4426641.0, 4044655.0};
    return BenchBaseFrames(RECEIVER_TESTDATA "/GMSD7_20121014.rtcm3", renumber, Rtcm3Station(1, xyz, -1), 10);
}

// The frame as the demultiplexer hands it on: through the receiver's framer.
void ToBinaryMsg(const std::string &f, BinaryMsg *m)
{
    // The framer takes one byte per call, so the message and its type start zeroed for each frame
    // and nothing carries over from the one before.
    memset(m, 0, sizeof(*m));
    MessageType t = {};
    for (unsigned char c : f)
        DecodeRTCM3XFormatMsg((char)c, m, &t);
}

// Seconds on the steady clock. Only differences between two calls mean anything; a change of the
// system time doesn't disturb them.
double NowS()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// ns per frame of pushes, the ring drained between batches (not timed).
double PushNs(const std::vector<std::unique_ptr<BinaryMsg>> &msgs, int rounds)
{
    uint8_t buf[EXT_RADIO_FRAME_MAX];
    double spent = 0;
    size_t pushed = 0;
    for (int r = 0; r < rounds; r++) {
        size_t at = 0;
        while (at < msgs.size()) {
            size_t bytes = 0, from = at;
            auto t0 = Clock::now();
            // A batch ends once half the ring's size has been pushed, so it overshoots by one
            // frame at most before the ring is emptied. Frames that aren't forwarded count towards
            // the limit too, which only makes the batches smaller.
            for (; at < msgs.size() && bytes < EXT_RADIO_RING_SIZE / 2; at++) {
                PushExtRadioOemData(msgs[at].get());
                bytes += msgs[at]->header.t_len;
            }
            spent += std::chrono::duration<double>(Clock::now() - t0).count();
            pushed += at - from;
            while (PopExtRadioOemData(&g_SendExtRadioUartinfo, buf) > 0) {
            }
        }
    }
    // The divisor counts every frame offered, forwarded or not, so this is the mean over the whole
    // mix.
    return spent * 1e9 / (double)pushed;
}

// The same with the sender running: each push may wake it.
double g_push_wake_ns; // a push that wakes the waiting sender

// Returns -1 without writing bytes_out if no pseudo-terminal can be opened. Otherwise the drain
// thread keeps reading the master side, so that the sender's writes don't stall on a full
// terminal.
double PushNsWithSender(const std::vector<std::unique_ptr<BinaryMsg>> &msgs, int rounds, double *bytes_out)
{
    SimPty pty;
    if (SimPtyOpen(&pty) != 0)
        return -1;
    // The sender finds its port through this global, so the descriptor is set before the thread
    // starts.
    LemoRadioCOM1Info.fd = pty.slave;
    std::atomic<bool> stop{false};
    std::atomic<double> got{0};
    std::thread drain([&] {
        while (!stop)
            got = got + (double)SimReadFor(pty.master, 20).size();
    });
    StartWorkThread(ExtraRadioSendThread, NULL, 262144);
    double spent = 0;
    size_t pushed = 0;
    for (int r = 0; r < rounds; r++) {
        for (const auto &m : msgs) {
            auto t0 = Clock::now();
            PushExtRadioOemData(m.get());
            // Each push is timed by itself, which keeps the pauses below out of the sum but leaves
            // the cost of reading the clock in it.
            spent += std::chrono::duration<double>(Clock::now() - t0).count();
            pushed++;
            // About the board's pace within an epoch: the sender keeps up.
            if (pushed % 8 == 0)
                usleep(200);
        }
    }
    // Time for the sender to empty the ring and for the drain to read the rest; stopping at once
    // would make the byte count come out short.
    usleep(300000);
    StopWorkThreads();
    stop = true;
    drain.join();
    // Cleared before the pair is closed, so the global doesn't keep a descriptor number that a
    // later open could reuse.
    LemoRadioCOM1Info.fd = -1;
    SimPtyClose(&pty);
    *bytes_out = got;
    return spent * 1e9 / (double)pushed;
}

// CPU time in s of each thread (schedstat, ns resolution), by id, and the
// voluntary context switches of the thread named name.
struct TaskTimes {
    // All three maps are keyed by the thread id as text. The values are running totals since the
    // thread began, so a single reading says little and the callers subtract two.
    std::map<std::string, double> cpu;
    std::map<std::string, std::string> name;
    std::map<std::string, long> wakes;
};

TaskTimes ReadTasks(pid_t pid)
{
    TaskTimes t;
    BenchForEachTask(pid, [&](const std::string &dir, const char *tid) {
        unsigned long long ns = 0;
        FILE *f = fopen((dir + "/schedstat").c_str(), "r");
        if (f != nullptr) {
            // The first field of schedstat is the time spent on the CPU in ns; the rest of the
            // line isn't needed.
            if (fscanf(f, "%llu", &ns) == 1)
                t.cpu[tid] = (double)ns / 1e9;
            fclose(f);
        }
        f = fopen((dir + "/comm").c_str(), "r");
        char name[64] = "";
        if (f != nullptr) {
            if (fgets(name, sizeof(name), f) != nullptr)
                name[strcspn(name, "\n")] = '\0';
            fclose(f);
        }
        t.name[tid] = name;
        f = fopen((dir + "/status").c_str(), "r");
        if (f != nullptr) {
            char line[256];
            long v;
            // The pattern has to match from the start of the line, so the
            // nonvoluntary_ctxt_switches line is not picked up by mistake.
            while (fgets(line, sizeof(line), f) != nullptr)
                if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
                    t.wakes[tid] = v;
            fclose(f);
        }
    });
    return t;
}

// CPU seconds used between readings a and b. A thread that started in between counts from zero and
// one that ended drops out: a = {10: 1.0}, b = {10: 1.5, 11: 0.2} gives 0.5 + 0.2 = 0.7.
double Total(const TaskTimes &a, const TaskTimes &b)
{
    double s = 0;
    for (const auto &x : b.cpu)
        s += x.second - (a.cpu.count(x.first) ? a.cpu.at(x.first) : 0);
    return s;
}

// CPU s and wake-ups of the named thread between two readings.
void Named(const TaskTimes &a, const TaskTimes &b, const char *name, double *cpu, long *wakes)
{
    *cpu = 0;
    *wakes = 0;
    // Threads sharing the name are added up; if none has it, both results stay zero.
    for (const auto &x : b.name) {
        if (x.second != name)
            continue;
        *cpu += b.cpu.at(x.first) - (a.cpu.count(x.first) ? a.cpu.at(x.first) : 0);
        *wakes += b.wakes.at(x.first) - (a.wakes.count(x.first) ? a.wakes.at(x.first) : 0);
    }
}

int MemoryBench(const std::vector<std::string> &frames)
{
    char root[] = "/tmp/extradiobench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    SimLayout layout;
    layout.root = root;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root;
    opt.ipc_key_offset = SimOwnIpcKeyOffset();
    if (SimLayoutDevice(layout) != 0 || PlatInit(&opt) != 0 || InitSharedMemory() != 0) {
        fprintf(stderr, "platform or shared memory set-up failed\n");
        return 1;
    }
    char sn[15] = "SIM000001", hw[9] = "TM5R08";
    // The serial number and hardware version go into shared memory before DevDetect runs, and the
    // product check below depends on what it detects.
    SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hw);
    DevDetect();
    if (!DevExtRadio()) {
        fprintf(stderr, "product without the external radio\n");
        return 1;
    }
    std::vector<std::unique_ptr<BinaryMsg>> msgs;
    size_t fwd = 0, bytes = 0;
    for (const std::string &f : frames) {
        msgs.emplace_back(new BinaryMsg());
        ToBinaryMsg(f, msgs.back().get());
        if (kForwarded.count(Rtcm3MessageNumber(f))) {
            fwd++;
            bytes += f.size();
        }
    }
    printf("frame mix: %zu frames, %zu forwarded (%zu bytes, %.0f bytes on average)\n", msgs.size(), fwd, bytes,
           (double)bytes / (double)fwd);
    // Same path as the measured run, with the result thrown away, so that first-use costs stay out
    // of the figure.
    PushNs(msgs, 2); // warm-up
    double ns = PushNs(msgs, 200);
    printf("PushExtRadioOemData, no sender: %.1f ns per frame\n", ns);
    double sent = 0;
    // 20 rounds, hence the factor 20 in the expected byte count printed below.
    double ns2 = PushNsWithSender(msgs, 20, &sent);
    printf("PushExtRadioOemData, sender waiting on the ring: %.1f ns per frame (%.0f bytes reached the port, "
           "%.0f expected, %u dropped)\n",
           ns2, sent, (double)bytes * 20, ExtRadioDroppedFrames());
    // Kept for ForwardingBench, which multiplies it by the frame rate; MemoryBench therefore has
    // to run first.
    g_push_wake_ns = ns2;
    SimRemoveReceiverIpc(opt.ipc_key_offset);
    BenchRemoveTree(root);
    return 0;
}

// Returns 0 if the tap heard exactly the forwarded frames, 2 if it heard anything else, and 1 if
// the device or the receiver didn't come up.
int ForwardingBench(const std::vector<std::string> &frames, int seconds, double rate)
{
    SimLayout layout;
    BenchDevice dev;
    if (BenchDeviceUp("extradio-bench", &layout, &dev) != 0)
        return 1;
    std::atomic<bool> stop{false};
    std::thread drains =
        BenchDrainPorts({dev.ptys["gnss1"].master, dev.ptys["gnss2"].master, dev.ptys["usb"].master}, &stop);
    SimRtcmTap tap;
    std::vector<std::string> heard;
    std::thread radio([&] {
        while (!stop) {
            // The 100 ms limit lets the loop look at stop again even when the port is silent.
            std::string s = SimReadFor(dev.ptys["lemo"].master, 100);
            SimRtcmTapInput(&tap, s.data(), s.size(), &heard);
        }
    });
    int key_offset = SimOwnIpcKeyOffset();
    SimReceiver rx;
    int status = 1;
    std::vector<std::string> want;
    if (rx.Start(RECEIVER_BIN, dev.root, {"--ipc-key-offset", std::to_string(key_offset)}) == 0) {
        // Start-up work is left out of the idle figure, which is the baseline for everything
        // reported as above idle.
        SimSleepMs(5000);
        TaskTimes i0 = ReadTasks(rx.pid);
        double w0 = NowS();
        SimSleepMs(10000);
        TaskTimes i1 = ReadTasks(rx.pid);
        double idle_wall = NowS() - w0;

        int master = dev.ptys["gnss2"].master;
        TaskTimes b0 = ReadTasks(rx.pid);
        w0 = NowS();
        // Bytes that may be sent by now. It grows with elapsed time and shrinks by each frame
        // written: at 5000 B/s a millisecond adds 5 bytes, so a 200-byte frame waits about 40 ms.
        double budget = 0, last = w0;
        for (size_t k = 0; NowS() - w0 < seconds;) {
            double now = NowS();
            budget += (now - last) * rate;
            last = now;
            const std::string &f = frames[k % frames.size()];
            // k stays put while waiting, so the same frame is tried again and none is skipped.
            if (budget < (double)f.size()) {
                SimSleepMs(1);
                continue;
            }
            budget -= (double)f.size();
            if (SimWriteAll(master, f.data(), f.size()) != 0)
                break;
            // Noted only after the whole frame was written, in sending order, since the comparison
            // with the tap depends on both.
            if (kForwarded.count(Rtcm3MessageNumber(f)))
                want.push_back(f);
            k++;
        }
        // Read before the settling pause, so the quiet 1.5 s doesn't dilute the busy figures.
        TaskTimes b1 = ReadTasks(rx.pid);
        double busy_wall = NowS() - w0;
        SimSleepMs(1500);

        double idle = Total(i0, i1) / idle_wall, busy = Total(b0, b1) / busy_wall;
        double s_idle, s_busy;
        long s_idle_w, s_busy_w;
        Named(i0, i1, "extradio send", &s_idle, &s_idle_w);
        Named(b0, b1, "extradio send", &s_busy, &s_busy_w);
        // Compares count, order and content, so a lost, repeated, reordered or altered frame makes
        // it false.
        bool same = heard == want;
        printf("forwarding %.0f B/s for %.0f s: %zu frames forwarded, the radio's tap heard %zu, %s\n", rate,
               busy_wall, want.size(), heard.size(), same ? "all of them, byte for byte" : "NOT the same");
        printf("receiver CPU: idle %.3f %%, forwarding %.3f %%, above idle %.3f %% of one core\n", 100 * idle,
               100 * busy, 100 * (busy - idle));
        printf("sender thread: idle %.4f %% of one core, %.2f wake-ups/s; forwarding %.4f %%, %.1f wake-ups/s\n",
               100 * s_idle / idle_wall, (double)s_idle_w / idle_wall, 100 * s_busy / busy_wall,
               (double)s_busy_w / busy_wall);
        // Forwarded frames per second times ns per push, as a percentage: 20 frames/s at 5000 ns
        // is 100 * 20 * 5000 / 1e9 = 0.01 %.
        double pushes = 100 * (double)want.size() / busy_wall * g_push_wake_ns / 1e9;
        printf("the forwarding itself: sender %.4f %% + pushes in the board-data thread about %.4f %% "
               "(%.1f frames/s) = %.4f %% of one core\n",
               100 * s_busy / busy_wall, pushes, (double)want.size() / busy_wall, 100 * s_busy / busy_wall + pushes);
        std::vector<std::pair<double, std::string>> top;
        for (const auto &x : b1.cpu) {
            double before = b0.cpu.count(x.first) ? b0.cpu.at(x.first) : 0;
            // The thread's own idle share, or zero if it is missing from either idle reading; its
            // whole busy share then counts as above idle.
            double was = i1.cpu.count(x.first) && i0.cpu.count(x.first) ? (i1.cpu.at(x.first) - i0.cpu.at(x.first)) / idle_wall : 0;
            top.push_back({(x.second - before) / busy_wall - was, b1.name.at(x.first) + " " + x.first});
        }
        // Reverse iterators put the largest share first; the name decides only between equal
        // shares.
        std::sort(top.rbegin(), top.rend());
        printf("threads above their idle while forwarding (%% of one core; receiver pid %d):", (int)rx.pid);
        for (size_t i = 0; i < top.size() && i < 6; i++)
            printf(" %s %.4f;", top[i].second.c_str(), 100 * top[i].first);
        printf("\n");
        status = same ? 0 : 2;
    }
    // Both helper threads run until they see this flag, so it has to be set before the joins.
    stop = true;
    radio.join();
    drains.join();
    rx.Stop();
    SimRemoveReceiverIpc(key_offset);
    BenchDeviceDown(&dev);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering shows each result as it is ready, even through a pipe, during a run that
    // takes over a minute by default.
    setvbuf(stdout, NULL, _IOLBF, 0);
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    double rate = argc > 2 ? atof(argv[2]) : 5000;
    std::vector<std::string> frames = BaseFrames();
    if (frames.empty()) {
        fprintf(stderr, "no frames\n");
        return 1;
    }
    // A failure here ends the program with that code, and the forwarding run is skipped.
    int rc = MemoryBench(frames);
    if (rc != 0)
        return rc;
    return ForwardingBench(frames, seconds, rate);
}
