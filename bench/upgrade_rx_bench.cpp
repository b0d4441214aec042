// The package receiver from memory: a 24 MiB package as "$$SX" packets, cut
// into chunks at each CR LF as the command thread's line assembly cuts them,
// handed to UpgradeBtHandle with the package file under a temporary device
// root. Reports MB/s of package bytes and file writes per accepted packet.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "tools/crc/crc.h"
#include "upgrade/bt_upgrade.h"

static void Frame(std::vector<uint8_t> *out, uint8_t type, const std::string &payload)
{
    std::vector<uint8_t> f(payload.size() + 12);
    int n = UpgradeLongFrame('S', 'X', type, payload.data(), (uint32_t)payload.size(), f.data(), (int)f.size());
    out->insert(out->end(), f.begin(), f.begin() + n);
}

int main(int argc, char **argv)
{
    size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 24;
    char tmpl[] = "/tmp/bench_upgrade_rx.XXXXXX";
    if (mkdtemp(tmpl) == NULL)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = tmpl;
    if (PlatInit(&opt) != 0)
        return 1;
    PlatMkdirs("/userdata/log", 0755);

    std::mt19937 rng(20);
    std::string pkg(mib << 20, '\0');
    for (char &c : pkg)
        c = (char)(rng() & 0xFF);
    std::vector<uint8_t> stream;
    uint32_t crc = 0;
    int packets = 0;
    for (size_t at = 0; at < pkg.size(); at += BT_UPGRADE_PKG_DATA_MAX, packets++) {
        std::string data = pkg.substr(at, BT_UPGRADE_PKG_DATA_MAX);
        std::string payload(5, '\0');
        payload[0] = (char)(packets + 1);
        Frame(&stream, 0x15, payload + data);
        crc = CalCRC32(data.data(), (int)data.size(), crc);
    }
    std::string tail(9, '\0');
    memcpy(&tail[5], &crc, 4);
    Frame(&stream, 0x11, tail);

    // Chunks as the line assembly makes them: up to and with each CR LF.
    std::vector<std::pair<size_t, size_t>> chunks;
    size_t start = 0;
    for (size_t i = 1; i < stream.size(); i++) {
        if (stream[i] == '\n' && stream[i - 1] == '\r') {
            chunks.push_back({start, i + 1 - start});
            start = i + 1;
        }
    }

    g_timer = 1000;
    UpgradeBtStateMove(BT_UPDATE_ANY, BT_UPDATE_AT);
    uint32_t writes0 = UpgradeBtFileWrites();
    auto t0 = std::chrono::steady_clock::now();
    for (auto &c : chunks)
        UpgradeBtHandle((char *)&stream[c.first], (int)c.second);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint32_t writes = UpgradeBtFileWrites() - writes0;
    StopWorkThreads();

    // The random package is refused by the install once its CRC matched.
    printf("package %zu MiB, %d packets, %zu chunks, %u file writes\n", mib, packets, chunks.size(), writes);
    printf("receive: %.3f s, %.1f MB/s, %.2f file writes per packet\n", s, pkg.size() / s / 1e6,
           (double)writes / packets);
    printf("%s\n", BenchLoadLine().c_str());
    BenchRemoveTree(tmpl);
    return 0;
}
