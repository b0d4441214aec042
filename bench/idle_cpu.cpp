// CPU cost and wake-ups of the idle receiver on a simulated device with no
// traffic on any port. Usage: bench_idle_cpu [seconds] [power|power-no-mag]
// ("power": the power model runs beside it, with the magnetometer sampling
// at 100 Hz unless "power-no-mag"; without either the files stay still).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_util.h"
#include "simlib/layout.h"
#include "simlib/mag_model.h"
#include "simlib/power_model.h"
#include "simlib/process.h"

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    std::string model = argc > 2 ? argv[2] : "";
    SimLayout layout;
    layout.magnetometer = model != "power-no-mag";
    BenchDevice dev;
    if (BenchDeviceUp("bench-root", &layout, &dev) != 0)
        return 1;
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
    if (rx.Start(RECEIVER_BIN, dev.root, {"--ipc-key-offset", std::to_string(key_offset)}) != 0)
        return 1;
    if (power != nullptr)
        SimPowerUnitStarted(power);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past start-up
    double c0 = BenchCpuSeconds(rx.pid);
    long w0 = BenchWakeUps(rx.pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double c1 = BenchCpuSeconds(rx.pid);
    long w1 = BenchWakeUps(rx.pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rx.Stop();
    SimMagStop(mag);
    SimPowerStop(power);
    SimRemoveReceiverIpc(key_offset);
    printf("idle receiver%s: %.4f CPU-seconds per wall-second (%.2f CPU-s over %.1f s), %.1f wake-ups per second\n",
           model.empty() ? "" : (" with the " + model + " model").c_str(), (c1 - c0) / wall, c1 - c0, wall, (double)(w1 - w0) / wall);
    BenchDeviceDown(&dev);
    return 0;
}
