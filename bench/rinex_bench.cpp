// The on-device RINEX converter on a long static session: the real
// recording's logs 41, 140 and 723 repeated with shifted time tags to 6 hours
// at 1 Hz go through Storage_bProcessTLBData and the stream buffers into
// RINEX 3.02 and 2.10 files of a temporary folder. Prints wall and CPU time,
// epochs per second and peak RSS, then the same figures of RTKLIB's convbin
// on the same input. Each converter is a process of its own that reads the
// input file as it goes: ours is this program started again with "convert",
// so that neither holds the bench's copy of the input. Ours also prints the
// RSS its process had before the first frame (mostly the receiver's shared
// libraries) and what the conversion added.
// Usage: bench_rinex [hours, default 6]
#include <ctype.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_frames.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinex.h"
#include "common/storage/storage.h"
#include "platform/platform.h"
#include "simlib/process.h"
#include "simlib/util.h"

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

// The next whole frame of the file into f; false at its end.
static bool NextFrame(FILE *in, std::string *f)
{
    int c;
    while ((c = getc(in)) != EOF) {
        if (c != 0xAA)
            continue;
        uint8_t h[28] = {0xAA};
        if (fread(h + 1, 1, 2, in) != 2)
            return false;
        if (h[1] != 0x44 || h[2] != 0x12) {
            // Not a sync: go on after the AA.
            if (fseek(in, -2, SEEK_CUR) != 0)
                return false;
            continue;
        }
        if (fread(h + 3, 1, 25, in) != 25)
            return false;
        size_t len = h[3] + (h[8] | h[9] << 8) + 4;
        f->assign((const char *)h, 28);
        f->resize(len);
        return len <= 28 || fread(&(*f)[28], 1, len - 28, in) == len - 28;
    }
    return false;
}

// VmRSS of this process in kB.
static long RssKb(void)
{
    FILE *fp = fopen("/proc/self/status", "r");
    char line[128];
    long kb = 0;
    while (fp != NULL && fgets(line, sizeof(line), fp) != NULL)
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (fp != NULL)
        fclose(fp);
    return kb;
}

// The child: converts the file's frames into files under dir, as the recorder
// does (write-outs at the threshold, all written at the close). Its RSS before
// the first frame goes to the file "rss" there.
static int Convert(const char *input, int version, const std::string &dir, int key_offset)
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
    FILE *in = fopen(input, "rb");
    FILE *rss = fopen((dir + "/rss").c_str(), "w");
    if (in == NULL || rss == NULL)
        return 1;
    fprintf(rss, "%ld\n", RssKb());
    fclose(rss);
    std::string f;
    while (NextFrame(in, &f)) {
        Storage_bProcessTLBData((unsigned char *)&f[0], &RecUsr);
        Storage_WriteRinexDataToFile(&RecUsr, 0);
    }
    fclose(in);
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

// Runs argv as a process of its own; its figures.
static Figures Run(const std::vector<std::string> &args)
{
    Figures f = {0, 0, 0, -1};
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    double t0 = NowS();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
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

static std::string ReadText(const std::string &path)
{
    std::string out;
    SimReadFile(path, &out);
    return out;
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
    // bench_rinex convert INPUT VERSION DIR KEY_OFFSET: the child.
    if (argc == 6 && strcmp(argv[1], "convert") == 0)
        return Convert(argv[2], atoi(argv[3]), argv[4], atoi(argv[5]));
    double hours = argc > 1 ? atof(argv[1]) : 6;
    size_t bytes = 0, count = 0;
    char root[] = "/tmp/rinexbench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    std::string dir = root, in = dir + "/session.gps";
    {
        std::vector<std::string> frames =
            BenchSessionFrames(RECEIVER_TESTDATA "/oemv_200911218.gps", {41, 140, 723}, hours, &bytes);
        if (frames.empty())
            return 1;
        FILE *fp = fopen(in.c_str(), "wb");
        for (const std::string &f : frames)
            fwrite(f.data(), 1, f.size(), fp);
        fclose(fp);
        count = frames.size();
    }
    int key_offset = SimOwnIpcKeyOffset();
    printf("%.1f h session: %zu frames, %.1f MB\n", hours, count, bytes / 1e6);
    for (int version : {3, 2}) {
        printf("RINEX %s:\n", version == 3 ? "3.02" : "2.10");
        Figures ours = Run({"/proc/self/exe", "convert", in, std::to_string(version), dir, std::to_string(key_offset)});
        long epochs = CountEpochs(dir + (version == 2 ? "/ours.10O" : "/ours.O"), version == 3 ? '>' : ' ');
        Print("on-device converter:", ours, epochs);
        long before = atol(ReadText(dir + "/rss").c_str());
        printf("  %-28s %.1f MB before the first frame, %.1f MB added by the conversion\n", "", before / 1024.0,
               (ours.rss_kb - before) / 1024.0);
        std::string out = dir + (version == 2 ? "/ref.10o" : "/ref.obs");
        std::string nav = dir + (version == 2 ? "/ref.10n" : "/ref.nav");
        Figures ref = Run({"/usr/bin/convbin", "-r", "nov", "-v", version == 3 ? "3.02" : "2.10", "-od", "-os", "-y",
                           "S", "-o", out, "-n", nav, in});
        Print("convbin:", ref, CountEpochs(out, version == 3 ? '>' : ' '));
        printf("  epochs written: ours %ld, convbin %ld\n", epochs, CountEpochs(out, version == 3 ? '>' : ' '));
    }
    SimRemoveReceiverIpc(key_offset);
    nftw(root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
