// The screen's cost: a full redraw of a busy page and a clock-only update,
// in ms per frame, drawn in this process; then the idle UI thread of a
// receiver on a simulated screen board, its CPU and wake-ups.
// Usage: bench_ui [frames] [idle seconds] [page.png]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.h"
#include "lvgl/lvgl.h"
#include "module/oled/lv_port_disp.h"
#include "module/oled/lv_port_indev.h"
#include "module/oled/oled_config.h"
#include "module/oled/page/oled_page.h"
#include "module/oled/ui_harness.h"
#include "platform/platform.h"
#include "simlib/process.h"
#include "simlib/util.h"

namespace {

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are real durations.
double NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// A 48 x 48 icon with a soft edge, in memory.
std::vector<uint32_t> s_icon_px(48 * 48);
// Points into s_icon_px, and the image objects keep a pointer to this descriptor, so both live at
// file scope and the vector must not be resized afterwards.
lv_img_dsc_t s_icon;

void MakeIcon()
{
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            // Distance to the nearest edge sets the opacity: 0 at the rim, 42 more per pixel, full
            // from 6 on. The pixel x = 2, y = 20 has d = 2 and alpha 84.
            int d = std::min(std::min(x, 47 - x), std::min(y, 47 - y));
            uint32_t a = d >= 6 ? 255u : (uint32_t)(d * 42);
            s_icon_px[(size_t)y * 48 + x] = a << 24 | 0x2a82e4;
        }
    s_icon.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    s_icon.header.w = 48;
    s_icon.header.h = 48;
    // Four bytes a pixel with alpha on top, which fits LVGL's true colour with alpha at a colour
    // depth of 32 bits.
    s_icon.data_size = (uint32_t)(s_icon_px.size() * 4);
    s_icon.data = (const uint8_t *)s_icon_px.data();
}

// Status bar with a clock, a dozen labels, buttons and images. The clock.
lv_obj_t *BuildPage()
{
    lv_obj_t *scr = lv_obj_create(NULL);
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x000000), 0);
    lv_obj_t *bar = LvCreateObj(scr, 320, 40, 0x202020);
    lv_obj_align(bar, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *clock = CreateLabel(bar, FONT_SIZE_20, 0xFFFFFF);
    lv_label_set_text(clock, "12:00:00");
    lv_obj_align(clock, LV_ALIGN_CENTER, 0, 0);
    for (int i = 0; i < 3; i++) {
        lv_obj_t *img = lv_img_create(bar);
        lv_img_set_src(img, &s_icon);
        lv_obj_set_size(img, 24, 24);
        lv_obj_align(img, LV_ALIGN_LEFT_MID, 8 + 30 * i, 0);
    }
    for (int i = 0; i < 12; i++) {
        lv_obj_t *l = CreateLabel(scr, i % 2 ? FONT_SIZE_16 : FONT_SIZE_20, 0xFFFFFF);
        lv_label_set_text_fmt(l, "L%d: 1234.56 m", i);
        // Two columns of six rows: label 5 lands at x = 170, y = 98.
        lv_obj_set_pos(l, 10 + (i % 2) * 160, 50 + (i / 2) * 24);
    }
    for (int i = 0; i < 4; i++) {
        lv_obj_t *b = lv_btn_create(scr);
        lv_obj_set_size(b, 70, 50);
        lv_obj_set_pos(b, 10 + i * 78, 200);
        lv_obj_set_style_radius(b, 10, 0);
        lv_obj_t *l = CreateLabel(b, FONT_SIZE_18, 0x000000);
        lv_label_set_text_fmt(l, "B%d", i);
        lv_obj_center(l);
        lv_obj_t *img = lv_img_create(scr);
        lv_img_set_src(img, &s_icon);
        lv_obj_set_pos(img, 20 + i * 78, 280);
    }
    // Makes this the active screen, which Frames invalidates and lv_refr_now draws.
    lv_scr_load(scr);
    return clock;
}

void Frames(int frames)
{
    lv_obj_t *clock = BuildPage();
    // Draws the page once before timing, so that first-time work is not counted in the samples.
    lv_refr_now(NULL);
    std::vector<double> full, tick;
    for (int i = 0; i < frames; i++) {
        // Marks the whole screen dirty, so the next refresh redraws all of it.
        lv_obj_invalidate(lv_scr_act());
        double t0 = NowMs();
        lv_refr_now(NULL);
        full.push_back(NowMs() - t0);
        // The text is set before the clock is read, so the sample covers the refresh alone. Frame
        // 75 shows 12:01:15.
        lv_label_set_text_fmt(clock, "12:%02d:%02d", i / 60 % 60, i % 60);
        t0 = NowMs();
        lv_refr_now(NULL);
        tick.push_back(NowMs() - t0);
    }
    std::vector<double> fs = full, ts = tick;
    std::sort(fs.begin(), fs.end());
    std::sort(ts.begin(), ts.end());
    printf("full redraw 320x360: median %.3f ms, p95 %.3f ms (aim 5 ms)\n", BenchPct(fs, 0.5), BenchPct(fs, 0.95));
    printf("clock-only update:   median %.3f ms, p95 %.3f ms (aim 0.5 ms)\n", BenchPct(ts, 0.5), BenchPct(ts, 0.95));
}

// Starts devsim with a receiver on a root of its own and reads the CPU time and wake-ups of the
// "oled" thread twice, the given seconds apart. Returns 0 once both readings worked.
int Idle(int seconds)
{
    char tmpl[] = "/tmp/ui-bench-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string root = tmpl;
    // The same offset goes to the receiver and to the clean-up below, so the IPC objects removed
    // are those of this run.
    int key_offset = SimOwnIpcKeyOffset();
    SimReceiver devsim;
    if (devsim.StartArgv({DEVSIM_BIN, "run", "--root", root, "--receiver", RECEIVER_BIN, "--base-port", "0", "--hw",
                          "TM5R13V1.0", "--", "--ipc-key-offset", std::to_string(key_offset)},
                         root + "/devsim.out") != 0)
        return 1;
    std::string shot = root + "/host/ui/screen.png";
    // Polls every 100 ms for up to a minute for the first screenshot. Running out of time is no
    // error by itself: the thread lookup below decides.
    for (uint64_t end = SimNowMs() + 60000; SimNowMs() < end && access(shot.c_str(), F_OK) != 0;)
        SimSleepMs(100);
    SimSleepMs(2000); // past the first screen's animations
    pid_t pid = BenchDevsimReceiverPid(root);
    double ns0 = 0, ns1 = 0;
    long w0 = 0, w1 = 0;
    int rc = 1;
    if (pid > 0 && BenchThreadCost(pid, "oled", &ns0, &w0)) {
        uint64_t t0 = SimNowMs();
        SimSleepMs((unsigned)seconds * 1000u);
        // Divides by the time that really passed, since a sleep can last longer than asked.
        double wall = (double)(SimNowMs() - t0) / 1000.0;
        if (BenchThreadCost(pid, "oled", &ns1, &w1)) {
            // Nanoseconds of CPU over wall seconds: 5,000,000 ns in 10 s is 0.05 % of a core.
            printf("idle UI thread (live PNG view on): %.4f %% of one core (%.3f ms CPU over %.1f s), "
                   "%.2f wake-ups/s\n",
                   (ns1 - ns0) / 1e9 / wall * 100.0, (ns1 - ns0) / 1e6, wall, (double)(w1 - w0) / wall);
            rc = 0;
        }
    } else {
        fprintf(stderr, "no \"oled\" thread (see %s/devsim.out)\n", root.c_str());
    }
    // The processes are stopped before their IPC objects and files are removed.
    devsim.Stop();
    SimRemoveReceiverIpc(key_offset);
    // After a failed measurement the root stays, so that devsim.out can be read.
    if (rc == 0)
        BenchRemoveTree(tmpl);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    int seconds = argc > 2 ? atoi(argv[2]) : 10;
    char tmpl[] = "/tmp/ui-bench-page.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string root = tmpl;
    SimMakeDirs(root + "/app/icon");
    const char *font = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
    // The links are in place before InitFreeType runs. symlink succeeds even when its target does
    // not exist, so a missing font shows up there and not here.
    if (symlink(font, (root + "/app/icon/simsun.ttc").c_str()) != 0 ||
        symlink(font, (root + "/app/icon/bigblack.ttf").c_str()) != 0)
        return 1;
    PlatOptions opt = {};
    opt.root = root.c_str();
    if (PlatInit(&opt) != 0)
        return 1;
    // LVGL has to be initialised before display and input drivers are registered with it, and both
    // before BuildPage creates objects.
    lv_init();
    lv_port_disp_init();
    lv_port_indev_init();
    if (InitFreeType() != 1)
        fprintf(stderr, "fonts did not load: the built-in font draws\n");
    MakeIcon();
    printf("%s\n", BenchLoadLine().c_str());
    Frames(frames);
    // Taken after Frames, so the picture shows the last clock text: 12:04:59 with the default 300
    // frames.
    if (argc > 3 && UiHarnessShot(argv[3]) != 0)
        fprintf(stderr, "%s: not written\n", argv[3]);
    // The page's root is finished with here; Idle makes another for the simulated receiver.
    BenchRemoveTree(root);
    return Idle(seconds);
}
