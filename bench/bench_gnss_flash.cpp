// GNSS board flashing into the board simulator's loader over a
// pseudo-terminal (which does not throttle to the baud rate): blocks per
// second of the block phase (first block to end frame) and the fixed sleeps
// the flasher took in that phase. 115200 baud carries about 81 blocks/s.
// Usage: bench_gnss_flash [KiB]   (default 1024: 8192 blocks)
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/gnss_board_model.h"
#include "simlib/util.h"
#include "upgrade/gnss_upgrade.h"

// The block stamps and the sleep stamps both come from this monotonic clock, so they can be
// compared, and a step of the wall time cannot distort them.
static uint64_t NowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

// Every fixed sleep of the receiver's code: when it began and how long.
static std::mutex s_mu;
static std::vector<std::pair<uint64_t, unsigned>> s_sleeps;

static uint64_t MonoMs(void)
{
    return NowUs() / 1000u;
}

// Notes the sleep before taking it, so the stamp is its start. The lock covers only the push:
// threads can sleep at the same time.
static void SleepMs(unsigned ms)
{
    {
        std::lock_guard<std::mutex> lock(s_mu);
        s_sleeps.push_back({NowUs(), ms});
    }
    // nanosleep wants the nanoseconds below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

static void Wall(struct timespec *ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
}

// Reports success but leaves the host's clock alone.
static int SetWall(const struct timespec *)
{
    return 0;
}

// What the loader received on the data port: when the first block and the
// end frame came.
struct Watch {
    std::string tail;
    uint64_t first_block_us = 0, end_us = 0;
};

// Stamps only the first sight of each marker; the zero checks keep later blocks from moving the
// start.
static void OnTap(void *ctx, int port, bool sent, const char *data, size_t len)
{
    Watch *w = (Watch *)ctx;
    if (sent || port != 2)
        return;
    w->tail.append(data, len);
    static const std::string block("$$SX\x15\x85", 6), end("$$SX\x11\x85", 6);
    if (w->first_block_us == 0 && w->tail.find(block) != std::string::npos)
        w->first_block_us = NowUs();
    if (w->end_us == 0 && w->tail.find(end) != std::string::npos)
        w->end_us = NowUs();
    // Trimmed after the search, and to more than a marker's 6 bytes, so a marker split over two
    // calls, say 4 bytes and then 2, is still found.
    if (w->tail.size() > 16)
        w->tail.erase(0, w->tail.size() - 16);
}

int main(int argc, char **argv)
{
    size_t kib = argc > 1 ? (size_t)atol(argv[1]) : 1024;
    if (kib == 0 || kib * 1024 > GNSS_IMAGE_MAX) {
        fprintf(stderr, "usage: bench_gnss_flash [KiB, 1 .. %u]\n", GNSS_IMAGE_MAX / 1024);
        return 2;
    }
    SimLayout layout;
    BenchDevice dev;
    if (BenchDeviceUp("gnss-flash", &layout, &dev) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    // Set after the environment is read, so the temporary root wins. The pointer goes into
    // dev.root, which must stay unchanged while it is used.
    opt.root = dev.root.c_str();
    // The || chain keeps the order: no port is opened unless PlatInit succeeded with the temporary
    // root.
    if (PlatInit(&opt) != 0 || UartInit(&GNSSCOM1Info, GNSS_COM1_DEV, 115200) != 0 ||
        UartInit(&GNSSCOM2Info, GNSS_COM2_DEV, 460800) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    GNSSCOM2Info.batch_ms = UART_COM2_BATCH_MS; // as the receiver opens it
    static const PlatClockOps ops = {MonoMs, SleepMs, Wall, SetWall};
    PlatSetClockOps(&ops);

    Watch watch;
    GnssBoardConfig cfg;
    cfg.pps = false;
    cfg.reset_root = dev.root;
    GnssBoardRun *board = GnssBoardRunStart(cfg, &dev.ptys["gnss1"], &dev.ptys["gnss2"], OnTap, &watch);
    pthread_t reader;
    if (board == nullptr || pthread_create(&reader, nullptr, UartReadHandleThread, &GNSSCOM2Info) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    std::string image(kib * 1024, '\0');
    // The first term alone repeats every 256 bytes; the second adds 1 every 977 bytes, so offset 0
    // holds 0 but offset 1024 holds 1.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 131 + i / 977);
    if (SimWriteFile(dev.root + GNSS_UPDATE_FILE, image) != 0) {
        fprintf(stderr, "cannot write the image\n");
        return 1;
    }

    // Taken after the image is written, so the total covers UpgradeGNSS alone.
    uint64_t t0 = NowUs();
    int rc = UpgradeGNSS();
    uint64_t t1 = NowUs();
    std::vector<uint8_t> flashed;
    GnssBoardFlashed(GnssBoardRunBoard(board), &flashed);
    GnssBoardRunStop(board);

    size_t blocks = (image.size() + 127) / 128;
    double phase = (watch.end_us - watch.first_block_us) / 1e6;
    unsigned slept_ms = 0, sleeps = 0;
    // A sleep counts by when it began, and with its full length even if it ran past the end frame.
    for (const auto &s : s_sleeps)
        if (s.first >= watch.first_block_us && s.first <= watch.end_us) {
            slept_ms += s.second;
            sleeps++;
        }
    // The sizes are compared first, so memcmp stays inside both buffers.
    bool same = flashed.size() == image.size() && memcmp(flashed.data(), image.data(), image.size()) == 0;
    printf("image %zu KiB, %zu blocks: result %d, flashed image %s\n", kib, blocks, rc, same ? "equal" : "DIFFERS");
    printf("block phase %.3f s: %.0f blocks/s (115200 baud: about 81)\n", phase, phase > 0 ? blocks / phase : 0);
    printf("fixed sleeps in the block phase: %u, %u ms\n", sleeps, slept_ms);
    printf("whole flash %.3f s (set-up pauses of 3 s included)\n", (t1 - t0) / 1e6);
    printf("%s\n", BenchLoadLine().c_str());
    BenchRemoveTree(dev.root);
    // Success needs both a zero result from the flasher and an identical image on the board.
    return rc == 0 && same ? 0 : 1;
}
