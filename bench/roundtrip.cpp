// Command round trip of a controller: the receiver on a simulated device
// (devsim with the Bluetooth phone), a command typed on the Bluetooth link
// and on the USB service port, the time until its answer arrives. Measured
// end to end through devsim's TCP bridges, so the receiver's own part is
// below the figures. Usage: bench_roundtrip [COMMANDS]
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_util.h"
#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"

namespace {

// Milliseconds until answer arrives after line is written; -1 after 2 s.
double RoundTrip(int fd, const std::string &line, const std::string &answer)
{
    auto t0 = std::chrono::steady_clock::now();
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
        return -1;
    std::string got;
    while (got.find(answer) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return -1;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return -1;
        got.append(buf, (size_t)n);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Drain(int fd, int ms)
{
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && read(fd, buf, sizeof(buf)) > 0) {
    }
}

void Report(const char *link, std::vector<double> ms, int lost)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        printf("%-9s no answer\n", link);
        return;
    }
    auto at = [&](double q) { return BenchPct(ms, q); };
    printf("%-9s %zu commands: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms, %d unanswered\n", link,
           ms.size(), at(0.5), at(0.9), at(0.99), ms.back(), lost);
}

} // namespace

int main(int argc, char **argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 300;
    char tmpl[] = "/tmp/roundtrip-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string root = tmpl;
    int key_offset = SimOwnIpcKeyOffset();
    SimReceiver devsim;
    if (devsim.StartArgv({DEVSIM_BIN, "run", "--root", root, "--receiver", RECEIVER_BIN, "--base-port", "0",
                          "--bluetooth", "--", "--ipc-key-offset", std::to_string(key_offset)},
                         root + "/devsim.out") != 0)
        return 1;
    std::vector<SimPortEntry> ports;
    for (uint64_t end = SimNowMs() + 30000; SimNowMs() < end && SimReadPorts(root, &ports) != 0;)
        SimSleepMs(100);
    SimSleepMs(4000); // past start-up
    const struct {
        const char *port, *line, *answer;
    } links[] = {
        {"btphone", "log os sn\r\n", "Command accepted!"},
        {"usb", "log os sn\r\n", "SN:"},
    };
    for (const auto &l : links) {
        const SimPortEntry *p = SimFindPort(ports, l.port);
        int fd = p != nullptr ? SimConnectLoopback(p->tcp_port, 50) : -1;
        if (fd < 0) {
            printf("%-9s no connection\n", l.port);
            continue;
        }
        Drain(fd, 1000); // the phone pairs, start-up output
        std::vector<double> ms;
        int lost = 0;
        for (int i = 0; i < count; i++) {
            double t = RoundTrip(fd, l.line, l.answer);
            if (t < 0)
                lost++;
            else
                ms.push_back(t);
            Drain(fd, 20); // the rest of the answer; commands are not piped
        }
        Report(l.port, ms, lost);
        close(fd);
    }
    devsim.Stop();
    SimRemoveReceiverIpc(key_offset);
    BenchRemoveTree(tmpl);
    return 0;
}
