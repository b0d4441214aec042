// CPU cost of the modem supervisor on a simulated device with the modem
// model answering and the data call up: the supervisor thread's time on the
// CPU (scheduler statistics, ns) and wake-ups, beside the whole receiver's.
// Usage: bench_modem [seconds]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "bench_util.h"
#include "simlib/process.h"
#include "simlib/util.h"

namespace {

// A file that cannot be opened gives an empty string, which NumberAfter turns into -1 and Use into
// zero CPU time.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The number after text in the file, -1 when it is not there.
long NumberAfter(const std::string &path, const char *text)
{
    std::string t = ReadText(path);
    size_t at = t.find(text);
    // The first match counts. In a thread's status file the voluntary line comes before the
    // nonvoluntary one, whose name contains the same text. atol skips the blanks between the label
    // and its number.
    return at == std::string::npos ? -1 : atol(t.c_str() + at + strlen(text));
}

struct ThreadUse {
    double cpu_s;
    long wakes;
};

ThreadUse Use(pid_t pid, long tid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    ThreadUse u;
    // The first field of schedstat is the time spent on the CPU in nanoseconds, and atof stops at
    // the blank after it: 2500000000 becomes 2.5 s.
    u.cpu_s = atof(ReadText(dir + "/schedstat").c_str()) / 1e9;
    u.wakes = NumberAfter(dir + "/status", "voluntary_ctxt_switches:");
    return u;
}

// Only the sleeps count towards ms, not the time cond itself takes. With 30000 there are up to 300
// sleeps, and cond gets one last try after them.
bool Until(const std::function<bool()> &cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    char tmpl[] = "/tmp/bench-modem.XXXXXX";
    if (mkdtemp(tmpl) == NULL)
        return 1;
    std::string root = tmpl;
    SimReceiver devsim;
    if (devsim.StartArgv({DEVSIM_BIN, "run", "--root", root, "--base-port", "0", "--receiver", RECEIVER_BIN,
                          "--modem-up-delay", "500"},
                         root + "/devsim.out") != 0)
        return 1;
    long pid = -1, tid = -1;
    bool up = Until(
        [&] {
            // Both numbers are read anew on each try and stay -1 until their lines are in the
            // logs. The captured variables keep the values of the successful try for the
            // measurement below.
            pid = NumberAfter(root + "/devsim.out", "receiver started, pid ");
            tid = NumberAfter(root + "/host/receiver.out", "SimCardDetectThread id:");
            return pid > 0 && tid > 0 && SimStateValue(ReadText(root + "/host/sim/modem"), "call") == "up";
        },
        30000);
    if (!up) {
        fprintf(stderr, "the receiver did not bring the data call up (see %s)\n", root.c_str());
        // The root is left in place, since the message sends the reader to its logs.
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5)); // past the first network-time and SIM-number asks
    ThreadUse s0 = Use((pid_t)pid, tid);
    double p0 = BenchCpuSeconds((pid_t)pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ThreadUse s1 = Use((pid_t)pid, tid);
    double p1 = BenchCpuSeconds((pid_t)pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read before the tree is removed. The command count is a single reading, not a difference
    // over the window like the other figures.
    std::string modem = ReadText(root + "/host/sim/modem");
    devsim.Stop();
    // For example, 0.030 s of CPU over 60 s prints as 0.0500 % and 30.0 ms.
    printf("modem supervisor with the model answering and the call up: %.4f %% of one core (%.1f ms CPU over %.1f s), "
           "%.1f wake-ups per second; whole receiver %.3f %%; modem commands answered %s\n",
           100.0 * (s1.cpu_s - s0.cpu_s) / wall, 1000.0 * (s1.cpu_s - s0.cpu_s), wall,
           (double)(s1.wakes - s0.wakes) / wall, 100.0 * (p1 - p0) / wall,
           SimStateValue(modem, "commands").c_str());
    BenchRemoveTree(root);
    return 0;
}
