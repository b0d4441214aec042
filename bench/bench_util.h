// Helpers the benches share: the receiver's CPU time and wake-ups from
// /proc, percentiles, a simulated device's root with its ports.
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "simlib/layout.h"
#include "simlib/pty.h"

// User and system time of pid in s (10 ms ticks), -1 when it cannot be read.
double BenchCpuSeconds(pid_t pid);
// Calls fn with each thread's /proc folder and id; -1 when pid has none.
int BenchForEachTask(pid_t pid, const std::function<void(const std::string &dir, const char *tid)> &fn);
// Times the process's threads went to sleep and were woken again, summed
// over the threads alive now; -1 when it cannot be read.
long BenchWakeUps(pid_t pid);
// Run time in ns (schedstat) and voluntary switches of pid's thread named
// name; false when it is not there.
bool BenchThreadCost(pid_t pid, const char *name, double *ns, long *wakeups);
// The receiver devsim started on root ("receiver started, pid N" in
// root/devsim.out), -1 before that.
pid_t BenchDevsimReceiverPid(const std::string &root);
// The q quantile (0..1) of sorted values, 0 when there are none.
double BenchPct(const std::vector<double> &sorted, double q);
// "/proc/loadavg"'s three load averages and the number of processors, as a
// line for a bench's figures (they depend on what else runs).
std::string BenchLoadLine(void);
// Removes the folder and all in it.
void BenchRemoveTree(const std::string &root);

// A device root in a new folder under /tmp named after prefix, with a
// pseudo-terminal at each serial port's path (by device name).
struct BenchDevice {
    std::string root;
    std::map<std::string, SimPty> ptys;
};
// Lays out layout (its root is set here) and links the ports. 0 or -1.
int BenchDeviceUp(const char *prefix, SimLayout *layout, BenchDevice *dev);
// Closes the ports and removes the folder.
void BenchDeviceDown(BenchDevice *dev);
// The frames of the RTCM 3 recording file as a base board sends them: those
// numbered in renumber given its number (MSM7 as MSM4: routing goes by
// number), the others left out; with station_every > 0, station after every
// that many frames.
std::vector<std::string> BenchBaseFrames(const char *file, const std::map<int, int> &renumber,
                                         const std::string &station = "", int station_every = 0);
// Takes and drops what the receiver writes to the given ports until stop.
std::thread BenchDrainPorts(std::vector<int> fds, std::atomic<bool> *stop);

#endif
