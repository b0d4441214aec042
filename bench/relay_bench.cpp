// CPU cost of the board command-port relay at the port's 460800 baud
// (about 46 KB/s): the board's output (binary logs and NMEA lines) is fed
// at that pace through a pseudo-terminal, with the USB serial bridge on the
// board so every byte is also copied to the USB and LEMO ports, and the CPU
// time of the relay thread is compared with the wall time.
// Usage: bench_relay [seconds] [off]   ("off": bridge not on the board, no
// copies; the figures are medians of one-second windows, the machine may be
// busy with other work)
#define _XOPEN_SOURCE 700
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "analysis/com1relay.h"
#include "bench_util.h"
#include "common/connect/connect.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "simlib/util.h"

#define BAUD_BYTES_PER_S 46080 // 460800 baud, 10 bits a byte

static double ThreadCpu(pthread_t t)
{
    clockid_t cid;
    struct timespec ts;
    if (pthread_getcpuclockid(t, &cid) != 0 || clock_gettime(cid, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static double Min(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

static double Max(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Recorded binary logs with a GGA sentence between two logs after about
// every 1000 bytes, as the board interleaves them.
static std::string BoardStream(void)
{
    std::string logs;
    SimReadFile(RECEIVER_TESTDATA "/oemv_200911218.gps", &logs);
    const std::string gga =
        "$GNGGA,072736.00,3150.7827,N,11711.9292,E,4,12,0.9,30.5,M,-2.1,M,1.5,0005*77\r\n";
    std::string s;
    size_t since = 0;
    for (size_t p = 0; p + 10 <= logs.size() && logs.compare(p, 3, "\xAA\x44\x12") == 0;) {
        size_t len = 28 + ((uint8_t)logs[p + 8] | (size_t)(uint8_t)logs[p + 9] << 8) + 4;
        if (p + len > logs.size())
            break;
        s.append(logs, p, len);
        p += len;
        if ((since += len) >= 1000) {
            s += gga;
            since = 0;
        }
    }
    return s;
}

// Feeds the stream at bytes_per_s, as a UART hands bytes on: a small piece
// every millisecond; the CPU share of two threads per one-second window.
static size_t Feed(int master, const std::string &stream, size_t bytes_per_s, int seconds, pthread_t a,
                   std::vector<double> *a_share, pthread_t b, std::vector<double> *b_share, double *wall)
{
    const size_t per_tick = bytes_per_s / 1000;
    size_t pos = 0, fed = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    for (int w = 0; w < seconds; w++) {
        double a0 = ThreadCpu(a), b0 = ThreadCpu(b);
        auto wt = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 1000; tick++) {
            std::string piece;
            while (piece.size() < per_tick) {
                size_t n = std::min(per_tick - piece.size(), stream.size() - pos);
                piece.append(stream, pos, n);
                pos = (pos + n) % stream.size();
            }
            if (SimWriteAll(master, piece.data(), piece.size()) != 0)
                break;
            fed += piece.size();
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        double ww = Seconds(wt);
        a_share->push_back((ThreadCpu(a) - a0) / ww);
        b_share->push_back((ThreadCpu(b) - b0) / ww);
    }
    *wall = Seconds(t0);
    return fed;
}

static int OpenPort(SimPty *pty, const char *root, UartInfo *chan, const char *dev, int speed)
{
    if (SimPtyOpen(pty) != 0 || SimPtyLink(*pty, root, dev) != 0)
        return -1;
    return UartInit(chan, dev, speed);
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    bool bridge = !(argc > 2 && strcmp(argv[2], "off") == 0);
    char root[] = "/tmp/relay-bench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root;
    SimPty com1, usb, lemo;
    if (PlatInit(&opt) != 0 || OpenPort(&com1, root, &GNSSCOM1Info, "/dev/ttyS1", 460800) != 0 ||
        OpenPort(&usb, root, &UsbVirtualUartInfo, "/dev/ttyGS0", 115200) != 0 ||
        OpenPort(&lemo, root, &LemoRadioCOM1Info, "/dev/ttyS2", 115200) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    // The full path copies to USB and LEMO.
    SetUsbSerialConnectChannel(bridge ? USB_SER_GNSS : USB_SER_OS);
    GNSSCOM1Info.batch_ms = UART_COM1_BATCH_MS; // as the receiver opens it

    std::atomic<bool> stop{false};
    std::atomic<size_t> copied{0};
    std::thread drain([&] {
        char buf[65536];
        struct pollfd fds[2] = {{usb.master, POLLIN, 0}, {lemo.master, POLLIN, 0}};
        while (!stop) {
            if (poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; i++) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                ssize_t n = read(fds[i].fd, buf, sizeof(buf));
                if (n > 0 && i == 0)
                    copied += (size_t)n;
            }
        }
    });
    pthread_t reader, relay;
    pthread_create(&reader, nullptr, UartReadHandleThread, &GNSSCOM1Info);
    pthread_create(&relay, nullptr, GnssCom1TransparentThread, &GNSSCOM1Info);

    // Idle first: what the relay costs with no traffic.
    sleep(1);
    std::vector<double> idle_share;
    for (int i = 0; i < 3; i++) {
        double c = ThreadCpu(relay);
        auto t = std::chrono::steady_clock::now();
        sleep(1);
        double wall = Seconds(t);
        idle_share.push_back((ThreadCpu(relay) - c) / wall);
    }

    std::string stream = BoardStream();
    std::vector<double> relay_share, reader_share;
    double wall = 0;
    size_t fed = Feed(com1.master, stream, BAUD_BYTES_PER_S, seconds, relay, &relay_share, reader, &reader_share,
                      &wall);
    usleep(200000);
    stop = true;
    drain.join();

    // The decode alone, without the ports and the ring.
    static Com1Relay solo;
    Com1RelayReset(&solo);
    auto d0 = std::chrono::steady_clock::now();
    size_t decoded = 0;
    while (decoded < 64u * 1024 * 1024) {
        Com1RelayDecode(&solo, (const uint8_t *)stream.data(), (uint32_t)stream.size(), nullptr);
        decoded += stream.size();
    }
    double dsec = Seconds(d0);

    double relay_med = Median(relay_share);
    printf("fed %zu bytes in %.1f s (%.0f B/s), %zu copied to USB%s\n", fed, wall, fed / wall, (size_t)copied,
           bridge ? "" : " (bridge off)");
    printf("relay thread: %.3f %% of one core (windows %.3f..%.3f %%), %.0f ns per byte; idle %.3f %%\n",
           100.0 * relay_med, 100.0 * Min(relay_share), 100.0 * Max(relay_share),
           relay_med * 1e9 / (fed / wall), 100.0 * Median(idle_share));
    printf("port reader thread: %.3f %% of one core\n", 100.0 * Median(reader_share));
    printf("decode alone: %.1f ns per byte, %.3f %% of one core at %d B/s\n", dsec * 1e9 / decoded,
           100.0 * dsec / decoded * BAUD_BYTES_PER_S, BAUD_BYTES_PER_S);

    // The data port's reader at 921600 baud, as the receiver opens it (its
    // ring is not consumed here: only the reader is measured).
    SimPty com2;
    if (OpenPort(&com2, root, &GNSSCOM2Info, "/dev/ttyS4", 921600) == 0) {
        GNSSCOM2Info.batch_ms = UART_COM2_BATCH_MS;
        pthread_t reader2;
        pthread_create(&reader2, nullptr, UartReadHandleThread, &GNSSCOM2Info);
        std::vector<double> share, unused;
        double w2 = 0;
        size_t fed2 = Feed(com2.master, stream, 2 * BAUD_BYTES_PER_S, seconds, reader2, &share, reader2, &unused, &w2);
        printf("data-port reader at 921600 baud: %.3f %% of one core (fed %.0f B/s)\n", 100.0 * Median(share),
               fed2 / w2);
    }
    BenchRemoveTree(root);
    fflush(stdout);
    _exit(0); // the relay and reader threads never return
}
