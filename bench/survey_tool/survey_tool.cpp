// survey_tool [--root DIR] SUBCOMMAND [ARGS] <input
// Without --root it works on a fresh device root of its own, removed at the
// end.
#include "survey_tool/survey_tool.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "bench_util.h"
#include "platform/platform.h"

namespace {

// A row of the subcommand table: main compares name with argv[1] exactly, Usage prints usage, and
// run gets the arguments from the subcommand's name on.
struct SurveyCommand {
    const char *name;
    const char *usage;
    SurveyToolFn run;
};

const SurveyCommand kCommands[] = {
    {"geodetic", "geodetic: \"X Y Z\" (WGS84 ECEF, m) lines -> \"B L H\" (degrees, m)", SurveyGeodetic},
    {"compensate", "compensate: \"lon lat h dE dN dU\" lines -> \"lon lat h\" of the ground point", SurveyCompensate},
    {"plane", "plane TASK: \"lon lat h\" lines -> \"x y h\" in the task's coordinate system", SurveyPlane},
    {"measure", "measure MODE: \"x y z\" vertex lines -> P2, P3, A2, A3, height, slope, plane, log lines", SurveyMeasure},
    {"confirm", "confirm TASK polyline|polygon: \"x y z B L H\" vertex lines -> the GRAPHIC row's ID and NAME", SurveyConfirm},
    {"points", "points TASK: the task's live points (the point library read)", SurveyPoints},
    {"delete-point", "delete-point TASK NAME: marks every point of that name deleted", SurveyDeletePoint},
};

void Usage(void)
{
    fprintf(stderr, "usage: survey_tool [--root DIR] SUBCOMMAND [ARGS] <input\n");
    for (const SurveyCommand &c : kCommands)
        fprintf(stderr, "  %s\n", c.usage);
}

} // namespace

// A folder that cannot be opened gives an empty map, so whatever is logged after such a mark
// counts as new.
std::map<std::string, long> SurveyToolLogMark(void)
{
    std::map<std::string, long> sizes;
    DIR *d = PlatOpendir("/userdata/log");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        struct stat st;
        std::string path = std::string("/userdata/log/") + e->d_name;
        if (PlatStat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sizes[e->d_name] = (long)st.st_size;
    }
    if (d)
        closedir(d);
    return sizes;
}

// Takes a second mark and prints what lies past the old sizes: a file of 120 bytes then and 200
// now is read from byte 120. A file the mark lacks is read from its start, and one that has not
// grown is skipped.
void SurveyToolPrintLogSince(const std::map<std::string, long> &mark, FILE *out)
{
    for (const auto &now : SurveyToolLogMark()) {
        auto was = mark.find(now.first);
        long from = was == mark.end() ? 0 : was->second;
        if (now.second <= from)
            continue;
        FILE *f = PlatFopen(("/userdata/log/" + now.first).c_str(), "r");
        if (f == nullptr || fseek(f, from, SEEK_SET) != 0) {
            if (f)
                fclose(f);
            continue;
        }
        char line[4096];
        // A log line longer than the buffer comes out as several "log: " lines.
        while (fgets(line, sizeof(line), f)) {
            line[strcspn(line, "\r\n")] = '\0';
            fprintf(out, "log: %s\n", line);
        }
        fclose(f);
    }
}

// strtod skips leading blanks, and a number that does not move the pointer means none was found.
// With n = 3, "1 2 x" fills v[0] and v[1] and then fails, so v must not be used after -1. Text
// after the n-th number is ignored.
int SurveyToolReadLine(const char *line, int lineno, double *v, int n)
{
    const char *p = line;
    for (int i = 0; i < n; i++) {
        char *end;
        v[i] = strtod(p, &end);
        if (end == p) {
            fprintf(stderr, "line %d: %d numbers wanted\n", lineno, n);
            return -1;
        }
        p = end;
    }
    return 0;
}

int main(int argc, char **argv)
{
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    // Clears a root taken from the environment before the arguments are read, so that --root alone
    // can select an existing one.
    opt.root = nullptr;
    if (PlatOptionsFromArgs(&opt, &argc, argv) != 0 || argc < 2) {
        Usage();
        return 2;
    }
    const SurveyCommand *cmd = nullptr;
    for (const SurveyCommand &c : kCommands)
        if (strcmp(c.name, argv[1]) == 0)
            cmd = &c;
    if (cmd == nullptr) {
        Usage();
        return 2;
    }
    std::string own_root;
    if (opt.root == nullptr) {
        const char *tmp = getenv("TMPDIR");
        // mkdtemp replaces the X's in place. The string must outlive the run because opt.root
        // points into it.
        own_root = std::string(tmp ? tmp : "/tmp") + "/survey_tool.XXXXXX";
        if (mkdtemp(&own_root[0]) == nullptr) {
            perror("survey_tool: mkdtemp");
            return 1;
        }
        opt.root = own_root.c_str();
    }
    int status = PlatInit(&opt) == 0 ? cmd->run(argc - 1, argv + 1) : 1;
    // own_root is empty when --root was given, so the caller's own tree is left in place.
    if (!own_root.empty())
        BenchRemoveTree(own_root);
    return status;
}
