/*
 * Turns a pixel buffer into a pass or fail by writing it as PNG and letting a Python script
 * compare it with the stored picture, or stores it as the new one in update mode. It also builds
 * the temporary device root: the constructor makes the directory and starts the platform layer on
 * it, and the file helpers depend on that for mapping unit paths.
 */
#include "lvgl_golden.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/platform.h"

int LvglWritePng(const std::string &path, const lv_color_t *px, int w, int h)
{
    png_image img;
    // libpng needs the unused fields, its opaque pointer among them, to be zero.
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = PNG_FORMAT_BGRA; // lv_color_t's byte order
    // A row stride of 0 means tightly packed rows.
    return png_image_write_to_file(&img, path.c_str(), 0, px, 0, nullptr) ? 0 : -1;
}

static std::string Quoted(const std::string &s)
{
    return "'" + s + "'";
}

::testing::AssertionResult LvglGoldenMatch(const char *name, const lv_color_t *px, int w, int h)
{
    std::string golden = std::string(TESTDATA_DIR) + "/lvgl/golden/" + name + ".png";
    const char *update = getenv("LVGL_GOLDEN_UPDATE");
    if (update && strcmp(update, "1") == 0) {
        if (LvglWritePng(golden, px, w, h) != 0)
            return ::testing::AssertionFailure() << "cannot write " << golden;
        return ::testing::AssertionSuccess();
    }
    const char *tmp = getenv("TMPDIR");
    // The process id keeps tests running in parallel from overwriting each other's picture.
    std::string got = std::string(tmp ? tmp : "/tmp") + "/lvgl_got_" + std::to_string(getpid()) + "_" + name + ".png";
    if (LvglWritePng(got, px, w, h) != 0)
        return ::testing::AssertionFailure() << "cannot write " << got;
    std::string cmd = "/usr/bin/python3 " + Quoted(std::string(TESTS_DIR) + "/support/png_compare.py") + " " +
                      Quoted(got) + " " + Quoted(golden) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return ::testing::AssertionFailure() << "cannot run " << cmd;
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    // A script that crashes counts as a mismatch too; its output joins the message and the picture
    // stays.
    int rc = pclose(p);
    if (rc != 0)
        return ::testing::AssertionFailure() << name << ": " << out << " (kept " << got << ")";
    unlink(got.c_str());
    return ::testing::AssertionSuccess();
}

LvglRoot::LvglRoot()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/lvglroot.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        root = buf.data();
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    // Set after the environment is read, so the temporary root wins.
    opt.root = root.c_str();
    EXPECT_EQ(PlatInit(&opt), 0);
}

LvglRoot::~LvglRoot()
{
    // The root is empty if mkdtemp failed; then nothing may be deleted.
    if (!root.empty())
        system(("rm -rf " + Quoted(root)).c_str());
}

std::string LvglRoot::Real(const char *unit_path) const
{
    return PlatPathStr(unit_path);
}

void LvglRoot::WriteFile(const char *unit_path, const std::string &bytes) const
{
    std::string dir = unit_path;
    // "/app/icon/a.ttf" becomes "/app/icon".
    dir = dir.substr(0, dir.rfind('/'));
    PlatMkdirs(dir.c_str(), 0755);
    std::ofstream(Real(unit_path), std::ios::binary) << bytes;
}

void LvglRoot::LinkIn(const char *host_path, const char *unit_path) const
{
    std::string dir = unit_path;
    dir = dir.substr(0, dir.rfind('/'));
    PlatMkdirs(dir.c_str(), 0755);
    EXPECT_EQ(symlink(host_path, Real(unit_path).c_str()), 0);
}
