// Turns /proc text into figures for a process and its threads, builds and removes temporary device
// roots, and prepares or drains port traffic. The per-thread figures share one walk over the task
// folder, with a callback that reads each thread's files. BenchDeviceUp fills the BenchDevice that
// BenchDeviceDown later closes and deletes. The feature macro stands before the includes because
// the system headers read it when they declare nftw.
#define _XOPEN_SOURCE 700
#include "bench_util.h"

#include <dirent.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "simlib/devices.h"
#include "simlib/novatel.h"
#include "simlib/util.h"

double BenchCpuSeconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')'); // the command name may hold blanks
    unsigned long utime = 0, stime = 0;
    // p + 2 skips the bracket and the blank, landing on the state, field 3 of the line. Eleven
    // fields are skipped from there, which leaves utime and stime, fields 14 and 15.
    if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

int BenchForEachTask(pid_t pid, const std::function<void(const std::string &dir, const char *tid)> &fn)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    while (struct dirent *e = readdir(d)) {
        // Skips "." and "..". A thread may end before fn opens its files, so callbacks must bear a
        // failed read.
        if (e->d_name[0] != '.')
            fn(dir + "/" + e->d_name, e->d_name);
    }
    closedir(d);
    return 0;
}

bool BenchThreadCost(pid_t pid, const char *name, double *ns, long *wakeups)
{
    bool found = false;
    BenchForEachTask(pid, [&](const std::string &dir, const char *) {
        std::string comm;
        // The walk cannot be stopped early, so found makes the later calls return at once: the
        // first thread of that name counts. The kernel ends comm with a newline and cuts names to
        // 15 characters, so a longer name does not match.
        if (found || !SimReadFile(dir + "/comm", &comm) || comm != std::string(name) + "\n")
            return;
        std::string sched, status;
        if (!SimReadFile(dir + "/schedstat", &sched) || !SimReadFile(dir + "/status", &status))
            return;
        *ns = atof(sched.c_str());
        // The text also occurs inside "nonvoluntary_ctxt_switches:", but the kernel prints the
        // voluntary line first and strstr takes the first hit.
        const char *v = strstr(status.c_str(), "voluntary_ctxt_switches:");
        *wakeups = v != nullptr ? atol(v + strlen("voluntary_ctxt_switches:")) : -1;
        found = true;
    });
    return found;
}

pid_t BenchDevsimReceiverPid(const std::string &root)
{
    std::string out;
    SimReadFile(root + "/devsim.out", &out);
    // Searches from the end, so after a restart the latest pid is taken.
    size_t at = out.rfind("receiver started, pid ");
    return at == std::string::npos ? -1 : (pid_t)atol(out.c_str() + at + strlen("receiver started, pid "));
}

long BenchWakeUps(pid_t pid)
{
    long sum = 0;
    int rc = BenchForEachTask(pid, [&](const std::string &dir, const char *) {
        FILE *f = fopen((dir + "/status").c_str(), "r");
        if (f == nullptr)
            return;
        char line[256];
        long v;
        while (fgets(line, sizeof(line), f) != nullptr) {
            // sscanf matches from the start of the line, so the nonvoluntary count is not added.
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
                sum += v;
        }
        fclose(f);
    });
    return rc == 0 ? sum : -1;
}

double BenchPct(const std::vector<double> &sorted, double q)
{
    // With 4 values, q 0.5 picks index 2; q 1 would give 4 and is capped to 3.
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, (size_t)(q * (double)sorted.size()))];
}

std::string BenchLoadLine(void)
{
    double l[3] = {0, 0, 0};
    FILE *f = fopen("/proc/loadavg", "r");
    if (f != nullptr) {
        if (fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3)
            l[0] = l[1] = l[2] = 0;
        fclose(f);
    }
    char buf[128];
    snprintf(buf, sizeof(buf), "load average %.2f %.2f %.2f on %ld processors", l[0], l[1], l[2],
             sysconf(_SC_NPROCESSORS_ONLN));
    return buf;
}

// A non-zero return ends the nftw walk, so the first entry that cannot be removed stops the rest.
static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void BenchRemoveTree(const std::string &root)
{
    // FTW_DEPTH visits a folder after its contents, as remove needs it empty. FTW_PHYS keeps the
    // walk from following links, so the port links go and not their targets.
    nftw(root.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

int BenchDeviceUp(const char *prefix, SimLayout *layout, BenchDevice *dev)
{
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    // mkdtemp writes the real name over the X's in tmpl, which is why the root is copied only
    // afterwards.
    if (mkdtemp(&tmpl[0]) == nullptr)
        return -1;
    dev->root = tmpl;
    layout->root = tmpl;
    if (SimLayoutDevice(*layout) != 0)
        return -1;
    for (int i = 0; i < g_SimSerialDeviceCount; i++) {
        const SimSerialDevice &d = g_SimSerialDevices[i];
        if (SimPtyOpen(&dev->ptys[d.name]) != 0 || SimPtyLink(dev->ptys[d.name], dev->root, d.unit_path) != 0)
            return -1;
    }
    return 0;
}

void BenchDeviceDown(BenchDevice *dev)
{
    for (auto &p : dev->ptys)
        SimPtyClose(&p.second);
    dev->ptys.clear();
    if (!dev->root.empty())
        BenchRemoveTree(dev->root);
}

// The thread has its own copy of fds but only a pointer to stop, so the flag must outlive it. The
// caller sets the flag and then joins.
std::thread BenchDrainPorts(std::vector<int> fds, std::atomic<bool> *stop)
{
    return std::thread([fds, stop] {
        std::vector<struct pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        char buf[65536];
        while (!*stop) {
            // The 50 ms limit lets the loop see stop even when the ports are silent.
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (auto &x : p)
                if (x.revents & POLLIN)
                    (void)!read(x.fd, buf, sizeof(buf));
        }
    });
}

std::vector<std::string> BenchBaseFrames(const char *file, const std::map<int, int> &renumber,
                                         const std::string &station, int station_every)
{
    std::string rec;
    SimReadFile(file, &rec);
    std::vector<std::string> out;
    for (size_t at = 0; at + 6 <= rec.size();) {
        int len = Rtcm3FrameLength((const uint8_t *)rec.data() + at, rec.size() - at);
        if (len <= 0) {
            // No frame starts here: moves on one byte to find the next one.
            at++;
            continue;
        }
        std::string f = rec.substr(at, (size_t)len);
        at += (size_t)len;
        auto it = renumber.find(Rtcm3MessageNumber(f));
        if (it == renumber.end())
            continue;
        std::vector<uint8_t> payload(f.begin() + 3, f.end() - 3);
        // The message number is the payload's first 12 bits: 1074 is 0x432, so byte 0 becomes 0x43
        // and the upper half of byte 1 becomes 2. The lower half belongs to the next field and is
        // kept.
        payload[0] = (uint8_t)(it->second >> 4);
        payload[1] = (uint8_t)((payload[1] & 0x0f) | (it->second & 0x0f) << 4);
        out.push_back(Rtcm3Frame(payload));
        if (station_every > 0 && out.size() % (size_t)station_every == 0)
            out.push_back(station);
    }
    return out;
}
