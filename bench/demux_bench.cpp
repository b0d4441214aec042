// Throughput of the board data-port demultiplexer, from memory: a fixed
// stream of what a base-station board sends at its default rates (BESTPOSB
// and PSRVELB 10 Hz; PSRDOPB, 911, REFSTATIONB, RTCM 3 base output and NMEA
// 1 Hz) goes through the channel ring and the demultiplexer with every
// decoder and consumer of the receiver. Prints bytes per second and the
// multiple of the port's line rate (921600 baud, about 92160 bytes/s).
// Recordings of real receivers go through the same path, as in service,
// each repeated to about 8 MB ("real": the three of tests/data/real).
// Usage: bench_demux [seconds of stream, default 4000] [plain: second pass only]
//                    [FILE ... | real]
#include <ftw.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <time.h>
#include <memory>
#include <string>
#include <vector>

#include "analysis/gnssdata.h"
#include "common/sharedmemory/sharedmemory.h"
#include "platform/platform.h"
#include "simlib/process.h"
#include "tools/crc/crc.h"

#define LINE_RATE 92160.0

typedef std::vector<uint8_t> Bytes;

static uint32_t g_seed = 12345;
static uint8_t Rand8(void)
{
    g_seed = g_seed * 1103515245u + 12345u;
    return (uint8_t)(g_seed >> 16);
}

static void Put(Bytes &v, size_t at, const void *p, size_t n)
{
    memcpy(&v[at], p, n);
}

static void Append(Bytes &out, const Bytes &b)
{
    out.insert(out.end(), b.begin(), b.end());
}

static Bytes Binary(uint16_t id, const Bytes &body, uint16_t week, uint32_t ms)
{
    size_t len = body.size();
    Bytes f(28 + len + 4, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    f[4] = (uint8_t)id;
    f[5] = (uint8_t)(id >> 8);
    f[8] = (uint8_t)len;
    f[9] = (uint8_t)(len >> 8);
    f[14] = (uint8_t)week;
    f[15] = (uint8_t)(week >> 8);
    Put(f, 16, &ms, 4);
    if (len > 0)
        memcpy(&f[28], body.data(), len);
    uint32_t crc = CalCRC(f.data(), (int)(28 + len));
    for (int i = 0; i < 4; i++)
        f[28 + len + i] = (uint8_t)(crc >> (8 * i));
    return f;
}

static Bytes Rtcm3(uint16_t number, size_t len)
{
    Bytes f = {0xD3, (uint8_t)(len >> 8), (uint8_t)len};
    for (size_t i = 0; i < len; i++)
        f.push_back(Rand8());
    f[3] = (uint8_t)(number >> 4);
    f[4] = (uint8_t)((number << 4) | (f[4] & 0x0F));
    uint32_t crc = CalCRC24Q(f.data(), (int)f.size());
    f.push_back((uint8_t)(crc >> 16));
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)crc);
    return f;
}

static Bytes Nmea(const char *body)
{
    unsigned x = 0;
    for (const char *p = body; *p; p++)
        x ^= (uint8_t)*p;
    char line[256];
    snprintf(line, sizeof(line), "$%s*%02X\r\n", body, x);
    return Bytes(line, line + strlen(line));
}

// One second of the board's output. With plain_ids the binary logs carry
// numbers the receiver does not decode: the same bytes, framed and handed on.
static Bytes OneSecond(uint32_t second, bool plain_ids)
{
    uint16_t shift = plain_ids ? 3000 : 0;
    Bytes out;
    uint16_t week = 2265;
    uint32_t ms0 = 374800000u + second * 1000u;
    for (int epoch = 0; epoch < 10; epoch++) {
        uint32_t ms = ms0 + (uint32_t)epoch * 100u;
        Bytes pos(72, 0);
        uint32_t sol = 0, type = 50, datum = 61;
        double lat = 31.513 + second * 1e-9, lon = 117.198, hgt = 42.1;
        float und = -3.1f, sd = 0.012f;
        Put(pos, 0, &sol, 4);
        Put(pos, 4, &type, 4);
        Put(pos, 8, &lat, 8);
        Put(pos, 16, &lon, 8);
        Put(pos, 24, &hgt, 8);
        Put(pos, 32, &und, 4);
        Put(pos, 36, &datum, 4);
        Put(pos, 40, &sd, 4);
        Put(pos, 44, &sd, 4);
        Put(pos, 48, &sd, 4);
        memcpy(&pos[52], "0001", 4);
        pos[64] = 38;
        pos[65] = 32;
        Append(out, Binary(42 + shift, pos, week, ms));
        Bytes vel(44, 0);
        double hor = 0.02, trk = 45.0, vert = -0.01;
        Put(vel, 16, &hor, 8);
        Put(vel, 24, &trk, 8);
        Put(vel, 32, &vert, 8);
        Append(out, Binary(100 + shift, vel, week, ms));
        if (epoch != 0)
            continue;
        Bytes dop(28 + 4 * 30, 0);
        float d = 1.1f;
        for (int i = 0; i < 5; i++)
            Put(dop, 4 * i, &d, 4);
        Append(out, Binary(174 + shift, dop, week, ms));
        Bytes sats = {40, 1, 0, 0, 0, 0x12}; // L1, L2, L5
        for (int s = 0; s < 40; s++) {
            Bytes one = {(uint8_t)(s + 1), (uint8_t)(s * 9), 0, (uint8_t)(10 + s)};
            for (int b = 0; b < 12; b++)
                one.push_back(Rand8());
            Append(sats, one);
        }
        Append(out, Binary(911 + shift, sats, week, ms));
        Bytes ref(44, 0);
        double x = -2850000.123, y = 4650000.456, z = 3300000.789;
        Put(ref, 4, &x, 8);
        Put(ref, 12, &y, 8);
        Put(ref, 20, &z, 8);
        memcpy(&ref[36], "0001", 4);
        Append(out, Binary(175 + shift, ref, week, ms));
        // Base output: station, antenna, MSM4 of four systems.
        Append(out, Rtcm3(1005, 19));
        Append(out, Rtcm3(1033, 36));
        Append(out, Rtcm3(1074, 220));
        Append(out, Rtcm3(1084, 160));
        Append(out, Rtcm3(1094, 180));
        Append(out, Rtcm3(1124, 260));
        if (second % 10 == 0)
            Append(out, Rtcm3(1230, 12));
        Append(out, Nmea("GPGGA,023004.00,3130.7866,N,11711.9272,E,4,32,0.6,42.1,M,-3.1,M,1.0,0001"));
        Append(out, Nmea("GPRMC,023004.00,A,3130.7866,N,11711.9272,E,0.0,0.0,141012,,,D"));
        Append(out, Nmea("GPGSA,A,3,01,03,06,07,09,11,14,17,19,22,28,30,1.1,0.6,0.9"));
    }
    return out;
}

// CPU time of this thread: the machine may be busy with other work.
static double CpuSeconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Counts {
    long frames[5];
};

static void CountTap(void *arg, int kind, const BinaryMsg *, const NMEAMsg *)
{
    ((Counts *)arg)->frames[kind]++;
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// The stream through the channel ring and the demultiplexer; prints what
// came out and the rate. publish 0: the GNSS segment looks detached.
static void RunStream(const char *title, const Bytes &stream, double stream_seconds, bool publish)
{
    std::unique_ptr<UartInfo> port(new UartInfo());
    Init_UartInfo(port.get());
    std::unique_ptr<GnssDemux> demux(new GnssDemux);
    GnssDemuxInit(demux.get());
    Counts counts = {};
    demux->tap = CountTap;
    demux->tap_arg = &counts;

    // Only the demultiplexer's side is timed: filling the ring is the
    // port reader thread's work.
    ShareGNSS attached = KorvoGNSS;
    if (!publish) {
        KorvoGNSS.shm = nullptr;
        KorvoGNSS.para = nullptr;
    }
    const size_t block = UART_RING_SIZE / 2;
    double secs = 0;
    for (size_t at = 0; at < stream.size(); at += block) {
        size_t n = stream.size() - at < block ? stream.size() - at : block;
        UartRingAppend(port.get(), stream.data() + at, (uint32_t)n);
        double t0 = CpuSeconds();
        while (GnssDemuxPoll(port.get(), demux.get()) > 0) {
        }
        secs += CpuSeconds() - t0;
    }
    KorvoGNSS = attached;
    double rate = (double)stream.size() / secs;
    printf("%s\n", title);
    if (stream_seconds > 0)
        printf("  stream: %.0f s of board output, %zu bytes (%.0f bytes per stream second)\n", stream_seconds,
               stream.size(), (double)stream.size() / stream_seconds);
    else
        printf("  stream: %zu bytes\n", stream.size());
    printf("  handed on: %ld binary, %ld RTCM 3, %ld RTCM 2, %ld CMR, %ld lines in %.3f s of CPU time\n",
           counts.frames[DEMUX_BINARY], counts.frames[DEMUX_RTCM3], counts.frames[DEMUX_RTCM2],
           counts.frames[DEMUX_CMR], counts.frames[DEMUX_LINE], secs);
    printf("  throughput: %.0f bytes/s = %.0f x the line rate (921600 baud = %.0f bytes/s)\n", rate,
           rate / LINE_RATE, LINE_RATE);
}

static bool ReadFile(const std::string &path, Bytes *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return !out->empty();
}

#define RECORDING_BYTES (8u << 20)

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 4000;
    if (seconds < 1)
        seconds = 1;
    int first = argc > 2 && strcmp(argv[2], "plain") == 0 ? 1 : 0;
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "plain") == 0)
            continue;
        if (strcmp(argv[i], "real") == 0) {
            for (const char *name : {"oemv_200911218.gps", "GMSD7_20121014.rtcm3", "testglo.rtcm2"})
                files.push_back(std::string(RECEIVER_TESTDATA) + "/" + name);
        } else {
            files.push_back(argv[i]);
        }
    }

    // Own device root and System V keys: the decoders publish into shared
    // memory as they do on the unit.
    char root[] = "/tmp/demuxbench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root;
    opt.ipc_key_offset = SimOwnIpcKeyOffset();
    if (PlatInit(&opt) != 0 || PlatMkdirs("/userdata/log", 0755) != 0 || InitSharedMemory() != 0) {
        fprintf(stderr, "platform or shared memory set-up failed\n");
        return 1;
    }

    for (int pass = first; pass < 2; pass++) {
        bool plain = pass == 1;
        Bytes stream;
        for (int s = 0; s < seconds; s++)
            Append(stream, OneSecond((uint32_t)s, plain));
        // The demultiplexer alone: nothing is published into shared memory.
        RunStream(plain ? "demultiplexer alone (framing, CRC checks, hand-over; binary logs under numbers"
                          " nobody decodes, nothing published):"
                        : "as in service (logs decoded, texts built, published into shared memory):",
                  stream, seconds, !plain);
    }
    for (const std::string &path : files) {
        Bytes one;
        if (!ReadFile(path, &one)) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            continue;
        }
        Bytes stream;
        while (stream.size() < RECORDING_BYTES)
            Append(stream, one);
        std::string title = "as in service, recording " + path.substr(path.rfind('/') + 1) + " (" +
                            std::to_string(one.size()) + " bytes, repeated " +
                            std::to_string(stream.size() / one.size()) + " times):";
        RunStream(title.c_str(), stream, 0, true);
    }

    SimRemoveReceiverIpc(opt.ipc_key_offset);
    if (nftw(root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS) != 0)
        fprintf(stderr, "could not remove %s\n", root);
    return 0;
}
