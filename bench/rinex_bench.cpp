// The on-device RINEX converter on a long static session: the real
// recording's logs 41, 140 and 723 repeated with shifted time tags to 6 hours
// at 1 Hz go through Storage_bProcessTLBData and the stream buffers into
// RINEX 3.02 and 2.10 files of a temporary folder. Prints wall and CPU time,
// epochs per second and peak RSS, then the same figures of RTKLIB's convbin
// on the same input, each in a child process of its own (the peak RSS of
// both still holds the forked input, 18.6 MB for 6 hours).
// Usage: bench_rinex [hours, default 6]
#include <ctype.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinex.h"
#include "common/storage/storage.h"
#include "platform/platform.h"
#include "simlib/process.h"

static double NowS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void SetStreamFile(RecStreamInfo *s, const std::string &path)
{
    pthread_mutex_lock(&s->mut_File);
    s->fp = fopen(path.c_str(), "wb");
    snprintf(s->f_name, sizeof(s->f_name), "%s", path.c_str());
    pthread_mutex_unlock(&s->mut_File);
}

// The child: converts the frames into files under dir, as the recorder does
// (write-outs at the threshold, all written at the close).
static int Convert(const std::vector<std::string> &frames, int version, const std::string &dir, int key_offset)
{
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = dir.c_str();
    opt.ipc_key_offset = key_offset;
    if (PlatInit(&opt) != 0 || PlatMkdirs(RECORD_ROOT, 0755) != 0 || InitSharedMemory() != 0)
        return 1;
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.FileType = version == 2 ? FILE_RINEX2 : FILE_RINEX;
    cfg.RecDSPara.EPH[0].Interval = -1;
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    uint8_t on = 1;
    for (int item : {ENTRY_GPS_ENABLE, ENTRY_GLO_ENABLE, ENTRY_GAL_ENABLE, ENTRY_BD2_ENABLE})
        SetReceiverConfigParaToSharedMemory(item, &on);
    RecordReset();
    Storage_GetRinexFileHeadPara(&RecUsr);
    std::string base = dir + (version == 2 ? "/ours.10" : "/ours.");
    SetStreamFile(&RecUsr.obs, base + "O");
    SetStreamFile(&RecUsr.gps, base + "N");
    for (const std::string &f : frames) {
        Storage_bProcessTLBData((unsigned char *)f.data(), &RecUsr);
        Storage_WriteRinexDataToFile(&RecUsr, 0);
    }
    Storage_WriteFile2StorageDevice(&RecUsr);
    Storage_RinexFilePointerCloseHandle(&RecUsr.obs);
    Storage_RinexFilePointerCloseHandle(&RecUsr.gps);
    return 0;
}

struct Figures {
    double wall, cpu;
    long rss_kb;
    int status;
};

static Figures InChild(const std::function<int()> &fn)
{
    Figures f = {0, 0, 0, -1};
    double t0 = NowS();
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int st = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid)
        return f;
    f.wall = NowS() - t0;
    f.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    f.rss_kb = ru.ru_maxrss;
    f.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return f;
}

static long CountEpochs(const std::string &path, char mark)
{
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == NULL)
        return 0;
    char line[512];
    long n = 0;
    while (fgets(line, sizeof(line), fp) != NULL)
        // A 2.10 epoch line: " yy mm dd hh mm ss.sssssss  f nn", the seconds'
        // point at column 19 and the flag at 29.
        n += mark == '>' ? line[0] == '>'
                         : (strlen(line) > 32 && line[0] == ' ' && isdigit((unsigned char)line[2]) &&
                            line[18] == '.' && line[28] == '0' && line[1] != ' ');
    fclose(fp);
    return n;
}

static void Print(const char *who, const Figures &f, long epochs)
{
    printf("  %-28s wall %.2f s, CPU %.2f s, %.0f epochs/s, peak RSS %.1f MB%s\n", who, f.wall, f.cpu,
           f.wall > 0 ? epochs / f.wall : 0, f.rss_kb / 1024.0, f.status == 0 ? "" : " (failed)");
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

int main(int argc, char **argv)
{
    double hours = argc > 1 ? atof(argv[1]) : 6;
    size_t bytes = 0;
    std::vector<std::string> frames =
        BenchSessionFrames(RECEIVER_TESTDATA "/oemv_200911218.gps", {41, 140, 723}, hours, &bytes);
    if (frames.empty())
        return 1;
    char root[] = "/tmp/rinexbench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    std::string dir = root, in = dir + "/session.gps";
    FILE *fp = fopen(in.c_str(), "wb");
    for (const std::string &f : frames)
        fwrite(f.data(), 1, f.size(), fp);
    fclose(fp);
    int key_offset = SimOwnIpcKeyOffset();
    printf("%.1f h session: %zu frames, %.1f MB\n", hours, frames.size(), bytes / 1e6);
    for (int version : {3, 2}) {
        printf("RINEX %s:\n", version == 3 ? "3.02" : "2.10");
        Figures ours = InChild([&] { return Convert(frames, version, dir, key_offset); });
        long epochs = CountEpochs(dir + (version == 2 ? "/ours.10O" : "/ours.O"), version == 3 ? '>' : ' ');
        Print("on-device converter:", ours, epochs);
        std::string out = dir + (version == 2 ? "/ref.10o" : "/ref.obs");
        std::string nav = dir + (version == 2 ? "/ref.10n" : "/ref.nav");
        std::string cmd = "convbin -r nov -v " + std::string(version == 3 ? "3.02" : "2.10") +
                          " -od -os -y S -o " + out + " -n " + nav + " " + in + " >/dev/null 2>&1";
        Figures ref = InChild([&] {
            const char *argv[] = {"sh", "-c", cmd.c_str(), NULL};
            execvp("sh", (char *const *)argv);
            return 127;
        });
        Print("convbin:", ref, CountEpochs(out, version == 3 ? '>' : ' '));
        printf("  epochs written: ours %ld, convbin %ld\n", epochs, CountEpochs(out, version == 3 ? '>' : ' '));
    }
    SimRemoveReceiverIpc(key_offset);
    nftw(root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
