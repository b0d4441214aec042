// The survey code that runs under draw_mutex or the database lock, timed on
// one core: the polygon measurement on random simple rings (the screen's
// 500 ms refresh waits for it: aims 1 ms at 100 vertices, 100 ms at 1,000)
// and the canvas mapping of 10,000 vertices (every 250 ms).
// Usage: bench_survey [seconds per row, default 1]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/platform.h"
#include "tools/sqlite3/draw_calc.h"
#include "tools/sqlite3/draw_geometry.h"

namespace {

double NowS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A simple star-shaped ring of n vertices in projected metres, heights
// varying, geodetic positions within 1e-3 degrees of (120, 30).
std::vector<DrawPoint> RandomRing(int n, unsigned seed)
{
    srand(seed);
    std::vector<DrawPoint> ring;
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * (i + 0.9 * rand() / RAND_MAX) / n;
        double r = 20 + 80.0 * rand() / RAND_MAX;
        DrawPoint p{};
        p.x = 3323905 + r * cos(a);
        p.y = 789525 + r * sin(a);
        p.z = 50 + 3.0 * rand() / RAND_MAX;
        p.B = 30 + r * sin(a) * 1e-5;
        p.L = 120 + r * cos(a) * 1e-5;
        ring.push_back(p);
    }
    return ring;
}

// Calls fn for about the given seconds (at least 3 times); per-call
// median and largest, in ms.
template <typename Fn>
void TimeRow(const char *name, double seconds, Fn fn)
{
    std::vector<double> ms;
    double start = NowS();
    while (ms.size() < 3 || NowS() - start < seconds) {
        double t0 = NowS();
        fn();
        ms.push_back((NowS() - t0) * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    printf("%-28s calls %6zu  median %10.4f ms  max %10.4f ms\n", name, ms.size(), BenchPct(ms, 0.5), ms.back());
    fflush(stdout);
}

void MeasureRow(int n, double seconds)
{
    std::vector<DrawPoint> ring = RandomRing(n, 7u + n);
    char name[64];
    snprintf(name, sizeof(name), "measure %d vertices", n);
    TimeRow(name, seconds, [&ring] {
        PolygonMeasure_t m;
        pthread_mutex_lock(&draw_mutex);
        CalPolygonMeasure(ring, &m);
        pthread_mutex_unlock(&draw_mutex);
        if (m.A2 <= 0)
            fprintf(stderr, "bench_survey: ring not measured\n");
    });
}

void MappingRow(double seconds)
{
    DrawCalcReset();
    SetMeasureDrawType(DRAW_TYPE_POLYGON);
    pthread_mutex_lock(&draw_mutex);
    g_DrawPolygon.Points = RandomRing(10000, 11);
    pthread_mutex_unlock(&draw_mutex);
    const double here[3] = {120, 30, 50};
    DrawCalculateHandle(here);   // the count's first call measures too
    TimeRow("mapping 10000 vertices", seconds, [&here] { DrawCalculateHandle(here); });
    DrawCalcReset();
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    std::string root = "/tmp/bench_survey.XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) {
        perror("bench_survey: mkdtemp");
        return 1;
    }
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root.c_str();
    if (PlatInit(&opt) != 0)
        return 1;
    PlatMkdirs("/userdata/log", 0700);
    printf("%s\n", BenchLoadLine().c_str());
    for (int n : {10, 100, 1000, 10000})
        MeasureRow(n, seconds);
    MappingRow(seconds);
    BenchRemoveTree(root);
    return 0;
}
