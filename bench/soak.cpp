// Soak: the receiver on a simulated device under load for a while. The board
// replays the three recorded streams mixed, with false sync words, while
// controllers type commands on Bluetooth, the USB service port and LEMO at
// once. Built with ThreadSanitizer (scripts/soak), the receiver and devsim
// write their reports into the device root; any report fails the run.
// Usage: soak [SECONDS]
#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"

namespace {

struct Link {
    Link(const char *p, std::vector<const char *> l, const char *q, const char *a)
        : port(p), lines(std::move(l)), probe(q), probe_answer(a)
    {
    }
    const char *port;                  // name in the ports file
    std::vector<const char *> lines;   // typed in turn, CR LF added
    const char *probe;                 // a line whose answer holds probe_answer
    const char *probe_answer;
    // Filled by the link's thread.
    std::atomic<long> sent{0};
    std::atomic<long> received{0};
    std::atomic<long> probes{0};
    std::atomic<long> probes_missed{0};
    std::string error;
};

std::atomic<bool> g_stop{false};

// Reads what arrives for ms into *got; false when the peer closed.
bool ReadFor(int fd, int ms, std::string *got)
{
    uint64_t end = SimNowMs() + (uint64_t)ms;
    for (uint64_t now = SimNowMs(); now < end; now = SimNowMs()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(end - now)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return false;
        got->append(buf, (size_t)n);
    }
    return true;
}

bool Type(int fd, const char *line)
{
    std::string text = std::string(line) + "\r\n";
    return write(fd, text.data(), text.size()) == (ssize_t)text.size();
}

// Types the link's lines over and over; after each round a probe must be
// answered within 5 s.
void Drive(Link *link, int tcp_port)
{
    int fd = SimConnectLoopback(tcp_port, 100);
    if (fd < 0) {
        link->error = std::string(link->port) + ": no connection";
        return;
    }
    std::string got;
    ReadFor(fd, 1000, &got); // the link settles (the phone pairs)
    while (!g_stop) {
        for (const char *line : link->lines) {
            got.clear();
            if (!Type(fd, line) || !ReadFor(fd, 150, &got)) {
                link->error = std::string(link->port) + ": link closed";
                close(fd);
                return;
            }
            link->sent++;
            link->received += (long)got.size();
        }
        got.clear();
        Type(fd, link->probe);
        bool answered = false;
        for (uint64_t end = SimNowMs() + 5000; !answered && SimNowMs() < end;) {
            if (!ReadFor(fd, 100, &got))
                break;
            answered = got.find(link->probe_answer) != std::string::npos;
        }
        link->probes++;
        if (!answered)
            link->probes_missed++;
        link->received += (long)got.size();
    }
    close(fd);
}

int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Files the sanitizer wrote ("<root>/host/tsan.<pid>"), printed.
int SanitizerReports(const std::string &root)
{
    int n = 0;
    DIR *d = opendir((root + "/host").c_str());
    if (d == nullptr)
        return 0;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "tsan.", 5) != 0)
            continue;
        std::string text;
        SimReadFile(root + "/host/" + e->d_name, &text);
        printf("---- %s\n%s\n", e->d_name, text.c_str());
        n++;
    }
    closedir(d);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 120;
    char tmpl[] = "/tmp/soak-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string root = tmpl;
    SimMakeDirs(root + "/host");
    int key_offset = SimOwnIpcKeyOffset();
    const std::string data = RECEIVER_TESTDATA;
    SimReceiver devsim;
    std::vector<std::string> argv_devsim = {
        DEVSIM_BIN, "run", "--root", root, "--receiver", RECEIVER_BIN, "--base-port", "0", "--bluetooth",
        "--gnss-replay", data + "/oemv_200911218.gps", "--gnss-replay", data + "/GMSD7_20121014.rtcm3",
        "--gnss-replay", data + "/testglo.rtcm2", "--gnss-replay-rate", "60000", "--gnss-faults", "falsesync:7",
        "--", "--ipc-key-offset", std::to_string(key_offset)};
    // A sanitizer in the receiver and devsim reports into the root, not on the console.
    std::string tsan = "TSAN_OPTIONS=halt_on_error=0 second_deadlock_stack=1 log_path=" + root + "/host/tsan";
    const char *given = getenv("TSAN_OPTIONS");
    if (given != nullptr)
        tsan += std::string(" ") + given;
    if (devsim.StartArgv(argv_devsim, root + "/host/devsim.out", {tsan}) != 0) {
        fprintf(stderr, "soak: devsim did not start\n");
        return 1;
    }
    std::vector<SimPortEntry> ports;
    for (uint64_t end = SimNowMs() + 30000; SimNowMs() < end && SimReadPorts(root, &ports) != 0;)
        SimSleepMs(100);
    SimSleepMs(3000); // the receiver's start-up

    Link links[] = {
        {"btphone",
         {"log version", "log compversion", "log eventb onchanged", "log modelfeaturesb", "log configfile",
          "log gpgga ontime 1", "log bestposa ontime 1", "saveconfig", "$$SI", "log tcp state"},
         "log os sn", "Command accepted!"},
        {"usb",
         {"log connect state", "log os version", "log gpgsv ontime 5", "get ntrip status", "log version",
          "crc check on", "log configfile", "crc check off"},
         "log os sn", "SN:"},
        {"lemo",
         {"log connect state", "log gpgsa ontime 1", "log version", "saveconfig", "log tcp state", "unlogall"},
         "log os sn", "SN:"},
    };
    std::vector<std::thread> drivers;
    for (Link &l : links) {
        const SimPortEntry *p = SimFindPort(ports, l.port);
        if (p == nullptr) {
            l.error = std::string(l.port) + ": not in the ports file";
            continue;
        }
        drivers.emplace_back(Drive, &l, p->tcp_port);
    }
    uint64_t end = SimNowMs() + (uint64_t)seconds * 1000;
    while (SimNowMs() < end && devsim.Running())
        SimSleepMs(200);
    bool ran = devsim.Running();
    g_stop = true;
    for (std::thread &t : drivers)
        t.join();
    int status = devsim.Stop();

    int failures = 0;
    for (const Link &l : links) {
        printf("%-8s %6ld lines, %9ld bytes back, %ld probes, %ld unanswered %s\n", l.port, l.sent.load(),
               l.received.load(), l.probes.load(), l.probes_missed.load(), l.error.c_str());
        failures += !l.error.empty() || l.probes == 0 || l.probes_missed > 0;
    }
    if (!ran) {
        printf("devsim ended early: %s\n", SimStatusText(status).c_str());
        failures++;
    }
    std::string out;
    SimReadFile(root + "/host/receiver.out", &out);
    if (out.find("exec failed") != std::string::npos)
        failures++;
    int reports = SanitizerReports(root);
    printf("%d sanitizer report file(s)\n", reports);
    failures += reports;
    SimRemoveReceiverIpc(key_offset);
    if (getenv("KEEP_SOAK_ROOT") == nullptr)
        nftw(tmpl, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    else
        printf("device root kept: %s\n", tmpl);
    printf("soak %s after %d s\n", failures == 0 ? "passed" : "FAILED", seconds);
    return failures == 0 ? 0 : 1;
}
