// CPU cost and wake-ups of the idle receiver on a simulated device with no
// traffic on any port. Usage: bench_idle_cpu [seconds] [power|power-no-mag]
// ("power": the power model runs beside it, with the magnetometer sampling
// at 100 Hz unless "power-no-mag"; without either the files stay still).
#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "simlib/devices.h"
#include "simlib/layout.h"
#include "simlib/mag_model.h"
#include "simlib/power_model.h"
#include "simlib/process.h"
#include "simlib/pty.h"

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static double CpuSeconds(pid_t pid)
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
    if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Times the process's threads went to sleep and were woken again, summed
// over the threads alive now.
static long WakeUps(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    long sum = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = fopen((dir + "/" + e->d_name + "/status").c_str(), "r");
        if (f == nullptr)
            continue;
        char line[256];
        long v;
        while (fgets(line, sizeof(line), f) != nullptr) {
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
                sum += v;
        }
        fclose(f);
    }
    closedir(d);
    return sum;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    std::string model = argc > 2 ? argv[2] : "";
    char tmpl[] = "/tmp/bench-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    SimLayout layout;
    layout.root = tmpl;
    layout.magnetometer = model != "power-no-mag";
    if (SimLayoutDevice(layout) != 0)
        return 1;
    std::map<std::string, SimPty> ptys;
    for (int i = 0; i < g_SimSerialDeviceCount; i++) {
        SimPtyOpen(&ptys[g_SimSerialDevices[i].name]);
        SimPtyLink(ptys[g_SimSerialDevices[i].name], tmpl, g_SimSerialDevices[i].unit_path);
    }
    // Keys of this run alone, removed afterwards: the machine may be shared.
    int key_offset = SimOwnIpcKeyOffset();
    SimPower *power = nullptr;
    SimMag *mag = nullptr;
    if (!model.empty()) {
        SimPowerConfig cfg;
        cfg.layout = layout;
        power = SimPowerStart(cfg, SimPowerHooks());
        mag = layout.magnetometer && power != nullptr ? SimMagStart(cfg) : nullptr;
        if (power == nullptr || (layout.magnetometer && mag == nullptr))
            return 1;
    }
    SimReceiver rx;
    if (rx.Start(RECEIVER_BIN, tmpl, {"--ipc-key-offset", std::to_string(key_offset)}) != 0)
        return 1;
    if (power != nullptr)
        SimPowerUnitStarted(power);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past start-up
    double c0 = CpuSeconds(rx.pid);
    long w0 = WakeUps(rx.pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double c1 = CpuSeconds(rx.pid);
    long w1 = WakeUps(rx.pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rx.Stop();
    SimMagStop(mag);
    SimPowerStop(power);
    SimRemoveReceiverIpc(key_offset);
    printf("idle receiver%s: %.4f CPU-seconds per wall-second (%.2f CPU-s over %.1f s), %.1f wake-ups per second\n",
           model.empty() ? "" : (" with the " + model + " model").c_str(), (c1 - c0) / wall, c1 - c0, wall, (double)(w1 - w0) / wall);
    for (auto &p : ptys)
        SimPtyClose(&p.second);
    nftw(tmpl, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
