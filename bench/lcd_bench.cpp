// CPU cost of the screen MCU's status thread ("lcd 904") on a simulated unit
// whose screen MCU model takes the records and answers the version question.
// Usage: bench_lcd [seconds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_util.h"
#include "simlib/process.h"
#include "simlib/util.h"

namespace {

// atol gives 0 for text that does not start with a number, so before the model has written a count
// the wait in main just polls again.
long Records(const std::string &root)
{
    std::string state;
    SimReadFile(root + "/host/sim/screen-mcu", &state);
    return atol(SimStateValue(state, "records").c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    char tmpl[] = "/tmp/lcd-bench-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string root = tmpl;
    int key_offset = SimOwnIpcKeyOffset();
    SimReceiver devsim;
    if (devsim.StartArgv({DEVSIM_BIN, "run", "--root", root, "--receiver", RECEIVER_BIN, "--base-port", "0", "--",
                          "--ipc-key-offset", std::to_string(key_offset)},
                         root + "/devsim.out") != 0)
        return 1;
    // Ends at the third record or after 30 s, whichever comes first, so the count is checked again
    // before measuring.
    for (uint64_t end = SimNowMs() + 30000; SimNowMs() < end && Records(root) < 3;)
        SimSleepMs(100);
    // The simulator starts the receiver itself, so devsim's own pid would measure the wrong
    // process.
    pid_t pid = BenchDevsimReceiverPid(root);
    double ns0 = 0, ns1 = 0;
    long w0 = 0, w1 = 0;
    int rc = 1;
    if (Records(root) >= 3 && pid > 0 && BenchThreadCost(pid, "lcd 904", &ns0, &w0)) {
        long r0 = Records(root);
        uint64_t t0 = SimNowMs();
        double p0 = BenchCpuSeconds(pid);
        SimSleepMs((unsigned)seconds * 1000u);
        // Taken from the clock, since the sleep can overrun and all the rates are divided by it.
        double wall = (double)(SimNowMs() - t0) / 1000.0;
        double p1 = BenchCpuSeconds(pid);
        if (BenchThreadCost(pid, "lcd 904", &ns1, &w1)) {
            // For example, 6,000,000 ns more on the CPU over 60 s prints as 6.000 ms and 0.0100 %.
            printf("lcd 904 thread: %.4f %% of one core (%.3f ms CPU over %.1f s), %.2f wake-ups/s, "
                   "%.2f records/s; whole receiver %.3f %%\n",
                   (ns1 - ns0) / 1e9 / wall * 100.0, (ns1 - ns0) / 1e6, wall, (double)(w1 - w0) / wall,
                   (double)(Records(root) - r0) / wall, (p1 - p0) / wall * 100.0);
            rc = 0;
        }
    } else {
        fprintf(stderr, "no records or no \"lcd 904\" thread (see %s/devsim.out)\n", root.c_str());
    }
    devsim.Stop();
    SimRemoveReceiverIpc(key_offset);
    // After a failure the tree stays, because the error message points to devsim.out inside it.
    if (rc == 0)
        BenchRemoveTree(tmpl);
    return rc;
}
