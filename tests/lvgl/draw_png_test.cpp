// PNG files from the 'E' drive: decoded through the path map, hostile files
// refused before or during decoding, never a crash, and rewritten files
// shown afresh.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "draw_canvas.h"
#include "lvgl_golden.h"
#include "platform/platform.h"

namespace {

// PNG files written by PIL (a peer implementation) into the unit's icon
// folder: rgba.png 6 x 4 (column colours, the last row half transparent),
// pal.png (palette with a transparent index), gray.png, wide.png (3000 x 1),
// huge.png (its header claims 60000 x 60000, checksums right), bad_idat.png
// (header right, image data garbage) and trunc.png (rgba.png cut in half).
const char *kMakePngs = R"PY(
import sys, struct, zlib
from PIL import Image
d = sys.argv[1]
img = Image.new("RGBA", (6, 4))
cols = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255)]
for y in range(4):
    for x in range(6):
        img.putpixel((x, y), cols[x] + ((128,) if y == 3 else (255,)))
img.save(d + "/rgba.png")
p = Image.new("P", (4, 4), 1)
p.putpalette([10, 20, 30, 200, 100, 50] + [0] * 762)
p.putpixel((0, 0), 0)
p.save(d + "/pal.png", transparency=0)
Image.new("L", (3, 3), 128).save(d + "/gray.png")
Image.new("RGB", (3000, 1), (1, 2, 3)).save(d + "/wide.png")
raw = open(d + "/rgba.png", "rb").read()
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
ihdr = struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0)
open(d + "/huge.png", "wb").write(raw[:8] + chunk(b"IHDR", ihdr) + raw[33:])
idat = bytes(range(256)) * 4
open(d + "/bad_idat.png", "wb").write(raw[:33] + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
open(d + "/trunc.png", "wb").write(raw[:len(raw) // 2])
)PY";

// Each test gets its own root folder filled with freshly written PNG files, and reaches them
// through LVGL's image calls under "E:" names. Draws puts a source on a white canvas and reports
// whether anything showed, so one helper serves files that must decode and files that must be
// refused. The decoder's cache is shared by all the tests, and is therefore emptied before and
// after each one.
class DrawPng : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same "E:" names stand for other files under another root, so an image cached by an
        // earlier test could be shown in place of the new file.
        lv_img_cache_invalidate_src(nullptr);
        ASSERT_EQ(PlatMkdirs("/app/icon", 0755), 0);
        icons_ = root_.Real("/app/icon");
        // The shell gets the script in single quotes, so the script must not contain one itself.
        // The folder follows as sys.argv[1].
        std::string cmd = "/usr/bin/python3 -c '" + std::string(kMakePngs) + "' '" + icons_ + "'";
        // A missing python3 or PIL ends in a non-zero status and stops the test here, before it
        // can blame the decoder.
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void TearDown() override { lv_img_cache_invalidate_src(nullptr); }
    // Draws src at 1;1 on white; true when any pixel changed.
    bool Draws(const char *src, DrawCanvas *c)
    {
        lv_draw_img_dsc_t d;
        lv_draw_img_dsc_init(&d);
        // The area is larger than the small pictures on purpose: the size has to come from the
        // file.
        lv_area_t at = {1, 1, 100, 100};
        lv_draw_img(&c->ctx, &d, &at, src);
        // Alpha is masked out and only colour counts, so a picture that is entirely white would
        // pass for not drawn.
        for (const auto &p : c->px)
            if ((p.full & 0xFFFFFF) != 0xFFFFFF)
                return true;
        return false;
    }
    LvglRoot root_;
    std::string icons_;
};

} // namespace

TEST_F(DrawPng, DecodesPeerWrittenFiles)
{
    lv_img_header_t h;
    ASSERT_EQ(lv_img_decoder_get_info("E:rgba.png", &h), LV_RES_OK);
    EXPECT_EQ(h.w, 6u);
    EXPECT_EQ(h.h, 4u);
    EXPECT_EQ(h.cf, LV_IMG_CF_TRUE_COLOR_ALPHA);
    DrawCanvas c(10, 10);
    ASSERT_TRUE(Draws("E:rgba.png", &c));
    const uint32_t cols[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int x = 0; x < 6; x++) {
        // The picture starts at 1;1, so its column x lands on 1 + x, and its half-transparent row
        // 3 on canvas row 4.
        EXPECT_EQ(c.Rgb(1 + x, 1), cols[x]) << x;
        lv_color_t half = c.At(1 + x, 4); // alpha 128 over white
        // The shift is done before the mask. For green the red part is 0, giving 255 * 127 / 255 =
        // 127; for red it stays 255.
        EXPECT_NEAR(half.ch.red, ((cols[x] >> 16 & 0xFF) * 128 + 255 * 127) / 255, 1) << x;
    }
    EXPECT_EQ(c.Rgb(7, 1), 0xFFFFFFu) << "nothing right of the image";

    DrawCanvas p(10, 10);
    ASSERT_TRUE(Draws("E:pal.png", &p));
    EXPECT_EQ(p.Rgb(1, 1), 0xFFFFFFu) << "transparent palette index";
    // The other pixels use palette entry 1, which is 200, 100, 50 or 0xC86432.
    EXPECT_EQ(p.Rgb(2, 1), 0xC86432u);
    DrawCanvas g(10, 10);
    // The slash after the drive letter is optional: this names the same folder as the paths
    // without it.
    ASSERT_TRUE(Draws("E:/gray.png", &g));
    EXPECT_EQ(g.Rgb(3, 3), 0x808080u);
}

TEST_F(DrawPng, HostileFilesGiveNoImage)
{
    std::string rgba = icons_ + "/rgba.png";
    // The link leads to a good PNG in the same folder, so it can only be refused for being a link.
    ASSERT_EQ(symlink(rgba.c_str(), (icons_ + "/link.png").c_str()), 0);
    ASSERT_EQ(mkdir((icons_ + "/dir.png").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a decoder
    // that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((icons_ + "/fifo.png").c_str(), 0644), 0);
    root_.WriteFile("/app/icon/text.png", std::string(200, 'A'));
    root_.WriteFile("/app/icon/empty.png", "");
    // A real PNG head, then far more bytes than an icon may have.
    {
        std::string head = root_.Real("/app/icon/rgba.png");
        FILE *in = fopen(head.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // 64 bytes are enough for the signature and the header chunk, which together take 33.
        char buf[64];
        size_t n = fread(buf, 1, sizeof(buf), in);
        fclose(in);
        root_.WriteFile("/app/icon/big.png", std::string(buf, n));
        // truncate extends the file with zeros to 5 MiB, so the header is right and only the size
        // of the file speaks against it.
        ASSERT_EQ(truncate(root_.Real("/app/icon/big.png").c_str(), 5 * 1024 * 1024), 0);
    }
    const struct {
        const char *src;
        bool info_ok; // the header alone looks right
    } cases[] = {
        {"E:trunc.png", true},    {"E:bad_idat.png", true}, {"E:huge.png", false},  {"E:wide.png", false},
        {"E:text.png", false},    {"E:empty.png", false},   {"E:link.png", false},  {"E:dir.png", false},
        {"E:fifo.png", false},    {"E:big.png", false},     {"E:missing.png", false}, {"E:../rgba.png", false},
        {"E:icon/../rgba.png", false}, {"C:rgba.png", false}, {"E:", false},       {"Ergba.png", false},
    };
    // Each name is tried through the header query, the full open and a draw. trunc.png and
    // bad_idat.png pass the first because their header chunk is whole, and must then fail in the
    // open. "E:icon/../rgba.png" is refused although its dots would not lead out of the folder.
    for (const auto &k : cases) {
        lv_img_header_t h;
        EXPECT_EQ(lv_img_decoder_get_info(k.src, &h), k.info_ok ? LV_RES_OK : LV_RES_INV) << k.src;
        lv_img_decoder_dsc_t dsc;
        EXPECT_EQ(lv_img_decoder_open(&dsc, k.src, lv_color_black(), 0), LV_RES_INV) << k.src;
        DrawCanvas c(10, 10);
        EXPECT_FALSE(Draws(k.src, &c)) << k.src;
    }
}

TEST_F(DrawPng, RewrittenFileIsDecodedAgain)
{
    std::string path = icons_ + "/swap.png";
    auto write = [&](const char *colour, time_t when) {
        std::string cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                          "Image.new(\"RGB\", (2, 2), sys.argv[1]).save(sys.argv[2])' '" +
                          std::string(colour) + "' '" + path + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The times are set by hand, since two quick writes could otherwise carry the same
        // modification time and look like one file.
        struct timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(path.c_str(), tv), 0);
    };
    write("#ff0000", 1000);
    DrawCanvas a(4, 4);
    ASSERT_TRUE(Draws("E:swap.png", &a));
    EXPECT_EQ(a.Rgb(1, 1), 0xFF0000u);
    write("#0000ff", 2000); // same size, new time
    DrawCanvas b(4, 4);
    ASSERT_TRUE(Draws("E:swap.png", &b));
    EXPECT_EQ(b.Rgb(1, 1), 0x0000FFu);
    // The picture of this path was just drawn and may still be cached; the file's absence has to
    // win over that.
    ASSERT_EQ(unlink(path.c_str()), 0);
    DrawCanvas c(4, 4);
    EXPECT_FALSE(Draws("E:swap.png", &c)) << "a removed file is not drawn from the cache";
}

TEST_F(DrawPng, OpenImageSurvivesInvalidation)
{
    lv_img_decoder_dsc_t dsc;
    ASSERT_EQ(lv_img_decoder_open(&dsc, "E:rgba.png", lv_color_black(), 0), LV_RES_OK);
    // The descriptor is still open while the whole cache is dropped, so the pixels it points to
    // must live on until lv_img_decoder_close.
    lv_img_cache_invalidate_src(nullptr);
    // Still readable (ASan would see a freed buffer).
    lv_color_t first;
    // img_data is a plain byte pointer, so the pixel is copied out instead of being read through a
    // cast.
    memcpy(&first, dsc.img_data, sizeof(first));
    EXPECT_EQ(first.full, 0xFFFF0000u);
    lv_img_decoder_close(&dsc);
}

TEST(DrawFs, DriveEMapsOntoTheIconFolder)
{
    const struct {
        const char *path;
        const char *unit; // NULL: refused
    } cases[] = {
        {"E:sat.png", "/app/icon/sat.png"},
        {"E:/sat.png", "/app/icon/sat.png"},
        {"E:sub/x.png", "/app/icon/sub/x.png"},
        {"E:../Language.ini", nullptr},
        {"E:a/../../x", nullptr},
        {"D:sat.png", nullptr},
        {"E:", nullptr},
        {"sat.png", nullptr},
    };
    for (const auto &k : cases) {
        char out[LV_FS_MAX_PATH_LENGTH];
        // A result of 0 comes with the full path in out. For a refusal only the -1 is checked, and
        // out is not looked at.
        int rc = lv_fs_unit_path(k.path, out, sizeof(out));
        if (k.unit) {
            EXPECT_EQ(rc, 0) << k.path;
            EXPECT_STREQ(out, k.unit) << k.path;
        } else {
            EXPECT_EQ(rc, -1) << k.path;
        }
    }
    // A name that does not fit has to be refused; a shortened path could name a different file.
    std::string long_name = "E:" + std::string(300, 'a');
    char out[LV_FS_MAX_PATH_LENGTH];
    EXPECT_EQ(lv_fs_unit_path(long_name.c_str(), out, sizeof(out)), -1);
    EXPECT_TRUE(lv_fs_is_ready('E'));
    EXPECT_FALSE(lv_fs_is_ready('C'));
}
