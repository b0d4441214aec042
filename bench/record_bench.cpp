// The raw recorder under a long static session: the real recording's
// observation and ephemeris logs (41, 140, 723), repeated with shifted time
// tags to 6 hours at 1 Hz, go through RecordRawDataHandle on this thread
// while the recorder thread ticks and writes a raw file under a temporary
// device root. Prints MB/s, the cost of an append and its longest wait, the
// same with every write stalled 500 ms, and the idle recorder's CPU.
// Usage: bench_record [hours, default 6]
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "bench_util.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/process.h"

static double NowS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double CpuS(int who)
{
    struct rusage ru;
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static BinaryMsg ToMsg(const std::string &frame)
{
    BinaryMsg m;
    memset(&m.header, 0, sizeof(m.header));
    memcpy(m.msg, frame.data(), frame.size());
    const uint8_t *p = m.msg;
    m.header.msg_id = (uint16_t)(p[4] | p[5] << 8);
    m.header.msg_len = (uint16_t)(p[8] | p[9] << 8);
    m.header.t_len = (uint16_t)frame.size();
    m.header.available = 1;
    return m;
}

static size_t StallingWrite(const void *data, size_t len, FILE *fp)
{
    usleep(500000);
    return fwrite(data, 1, len, fp);
}

static void SetUpSession(void)
{
    HostSetMounted("/mnt/mmc/mmcblk0", true);
    HostScriptCommand("df", 0, "/dev/mmcblk0p9 7168000 100000 7068000 2% /mnt/mmc/mmcblk0\n");
    HostScriptSpace("/mnt/mmc/mmcblk0", 6500.0, 7000.0);
    char sn[15] = "BENCH1";
    SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.RecFolderName, sizeof(cfg.RecFolderName), "1-record1");
    cfg.FileType = FILE_TLB;
    cfg.RecDSPara.EPH[0].Interval = -1;
    cfg.RecFreeSpace = 6500.0;
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.fix_status = 1;
    gga.fix_satellite = 12;
    SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    zda.year = 2009;
    zda.month = 12;
    zda.day = 18;
    zda.utc = 230700.0f;
    SetGNSSInfoToSharedMemory(ENTRY_ZDA, &zda);
    onceDate = 1;
}

static void SetRun(uint8_t on)
{
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &on);
}

static int WaitOpen(int want)
{
    for (int i = 0; i < 500; i++) {
        if (RecUsr.StaticRecStatus.CreatFile_OK.load() == want)
            return 0;
        usleep(10000);
    }
    return -1;
}

static uint32_t HeldNow(void)
{
    RecStreamInfo *s = &RecUsr.tlb;
    pthread_mutex_lock(&s->mut_Buf);
    uint32_t held = s->Half[s->cur].w_index;
    pthread_mutex_unlock(&s->mut_Buf);
    return held;
}

// Feeds the frames, pacing them to bytes_per_s when it is not 0 (at 0 as
// fast as the recorder takes them: a full half waits for its write-out, so
// the figure is the whole path's); prints the figures of the pass.
static void Feed(const char *title, const std::vector<std::string> &frames, size_t total, double bytes_per_s)
{
    std::vector<double> waits;
    waits.reserve(frames.size());
    uint32_t dropped0 = RecUsr.tlb.dropped;
    double start = NowS(), fed = 0, cpu = 0;
    for (const std::string &f : frames) {
        BinaryMsg m = ToMsg(f);
        if (bytes_per_s > 0) {
            double due = start + fed / bytes_per_s;
            double now = NowS();
            if (due > now)
                usleep((useconds_t)((due - now) * 1e6));
        } else {
            while (HeldNow() >= RECORD_FLUSH_LEN)
                usleep(200);
        }
        double c0 = CpuS(RUSAGE_THREAD), t0 = NowS();
        RecordRawDataHandle(&m);
        double t1 = NowS();
        cpu += CpuS(RUSAGE_THREAD) - c0;
        waits.push_back(t1 - t0);
        fed += f.size();
    }
    double wall = NowS() - start;
    std::sort(waits.begin(), waits.end());
    double sum = 0;
    for (double w : waits)
        sum += w;
    printf("%s\n", title);
    printf("  %zu frames, %.1f MB in %.2f s: %.1f MB/s\n", frames.size(), total / 1e6, wall, total / 1e6 / wall);
    printf("  board-data thread: %.3f us of CPU per frame (with two clock reads)\n", cpu * 1e6 / frames.size());
    printf("  append: mean %.3f us, p99 %.3f us, p99.99 %.3f us, longest %.3f ms\n", sum * 1e6 / waits.size(),
           waits[waits.size() * 99 / 100] * 1e6, waits[waits.size() * 9999 / 10000] * 1e6, waits.back() * 1e3);
    printf("  frames dropped (a half full): %u\n", RecUsr.tlb.dropped - dropped0);
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

int main(int argc, char **argv)
{
    double hours = argc > 1 ? atof(argv[1]) : 6;
    size_t total = 0;
    std::vector<std::string> frames =
        BenchSessionFrames(RECEIVER_TESTDATA "/oemv_200911218.gps", {41, 140, 723}, hours, &total);
    if (frames.empty()) {
        fprintf(stderr, "no frames in the recording\n");
        return 1;
    }

    char root[] = "/tmp/recordbench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root;
    opt.ipc_key_offset = SimOwnIpcKeyOffset();
    if (PlatInit(&opt) != 0 || PlatMkdirs("/userdata/log", 0755) != 0 || PlatMkdirs("/mnt/mmc/mmcblk0", 0755) != 0 ||
        InitSharedMemory() != 0) {
        fprintf(stderr, "platform or shared memory set-up failed\n");
        return 1;
    }
    SetUpSession();
    {
        // What one idle tick costs, without the thread's waits.
        double c0 = CpuS(RUSAGE_THREAD);
        for (int i = 0; i < 10000; i++)
            Storage_StaticFile(&RecUsr);
        double c1 = CpuS(RUSAGE_THREAD);
        uint8_t run = 0;
        for (int i = 0; i < 10000; i++)
            GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run);
        double c2 = CpuS(RUSAGE_THREAD);
        printf("idle tick: %.2f us of CPU; one monitor item read: %.2f us\n", (c1 - c0) * 100, (c2 - c1) * 100);
    }
    StartWorkThread(RecordHandleThread, NULL, 256 * 1024);

    // The idle recorder: only its 10 ms tick runs.
    long wakes0 = BenchWakeUps(getpid());
    double cpu0 = CpuS(RUSAGE_SELF), w0 = NowS();
    sleep(10);
    double wall = NowS() - w0;
    double idle = (CpuS(RUSAGE_SELF) - cpu0) / wall;
    printf("idle recorder (run flag 0, 10 ms tick): %.3f %% of a core, %.1f wake-ups per second\n", idle * 100,
           (BenchWakeUps(getpid()) - wakes0) / wall);

    SetRun(1);
    if (WaitOpen(1) != 0) {
        fprintf(stderr, "no file set opened\n");
        return 1;
    }
    char title[128];
    snprintf(title, sizeof(title), "%.1f h of logs 41, 140 and 723 at full speed:", hours);
    Feed(title, frames, total, 0);

    // The frames at 1000 times their real rate, so a half holds what comes
    // during one stalled write; then every write of the recorder stalls 500 ms.
    std::vector<std::string> part(frames.begin(), frames.begin() + std::min<size_t>(frames.size(), 12000));
    size_t part_bytes = 0;
    for (const std::string &f : part)
        part_bytes += f.size();
    double rate = total / (hours * 3600.0) * 1000;
    Feed("frames at 1000 times their rate:", part, part_bytes, rate);
    RecordSetWriteHook(StallingWrite);
    Feed("the same with every write stalled 500 ms:", part, part_bytes, rate);
    RecordSetWriteHook(NULL);

    SetRun(0);
    WaitOpen(0);
    StopWorkThreads();
    struct dirent **list = NULL;
    const char *dir = "/mnt/mmc/mmcblk0/1-record1/2009352";
    int n = PlatScandir(dir, &list, NULL, alphasort);
    for (int i = 0; i < n; i++) {
        struct stat st;
        std::string path = std::string(dir) + "/" + list[i]->d_name;
        if (list[i]->d_name[0] != '.' && PlatStat(path.c_str(), &st) == 0)
            printf("raw file %s: %lld bytes (%.1f MB fed)\n", list[i]->d_name, (long long)st.st_size,
                   (total + 2 * part_bytes) / 1e6);
        free(list[i]);
    }
    free(list);
    SimRemoveReceiverIpc(opt.ipc_key_offset);
    nftw(root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
