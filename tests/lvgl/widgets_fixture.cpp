/*
 * Gives each widget test an opaque white screen and a generated arrow picture, held both as an
 * in-memory descriptor and as a PNG file. The root is created before the base set-up and deleted
 * after its tear-down, so it exists throughout both. Cached images are dropped at both ends, so
 * one test's pictures do not reach the next.
 */
#include "widgets_fixture.h"

#include "platform/platform.h"

void WidgetTest::SetUp()
{
    root_ = new LvglRoot();
    LvCoreTest::SetUp();
    lv_img_cache_invalidate_src(nullptr);
    scr_ = lv_scr_act();
    lv_obj_remove_style_all(scr_);
    lv_obj_set_style_bg_color(scr_, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(scr_, LV_OPA_COVER, 0);

    // A right-pointing red arrow on a half-transparent blue field: shows
    // turning, alpha and the pivot at a glance.
    img_px_.assign(kImgW * kImgH, lv_color_t());
    for (int y = 0; y < kImgH; y++) {
        for (int x = 0; x < kImgW; x++) {
            lv_color_t c = lv_color_hex(0x1E88E5);
            c.ch.alpha = 0x80;
            // Distance from the middle, counted from 1 on both sides: rows 11 and 12 both give 1,
            // which keeps the arrow symmetric.
            int dy = y < kImgH / 2 ? kImgH / 2 - y : y - kImgH / 2 + 1;
            bool shaft = x < 20 && dy <= 3;
            bool head = x >= 18 && dy <= (kImgW - x);
            if (shaft || head) c = lv_color_hex(0xE53935);
            img_px_[y * kImgW + x] = c;
        }
    }
    img_.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    img_.header.w = kImgW;
    img_.header.h = kImgH;
    img_.data_size = kImgW * kImgH * 4;
    // Points into img_px_, which must not be resized while the descriptor is in use.
    img_.data = reinterpret_cast<const uint8_t*>(img_px_.data());
    ASSERT_EQ(PlatMkdirs("/app/icon", 0755), 0);
    ASSERT_EQ(LvglWritePng(root_->Real("/app/icon/arrow.png"), img_px_.data(), kImgW, kImgH), 0);
}

void WidgetTest::TearDown()
{
    LvCoreTest::TearDown();
    lv_img_cache_invalidate_src(nullptr);
    delete root_;
}

// Alpha is forced to 0xFF, so crops are always opaque.
std::vector<lv_color_t> WidgetTest::Crop(int x, int y, int w, int h) const
{
    std::vector<lv_color_t> out((size_t)w * h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) out[(size_t)j * w + i].full = Pixel(x + i, y + j) | 0xFF000000u;
    return out;
}

void WidgetTest::Tap(lv_coord_t x, lv_coord_t y)
{
    Script({{true, x, y}, {true, x, y}, {true, x, y}, {false, x, y}});
    Run(100);
}

lv_point_t WidgetTest::Centre(const lv_obj_t* obj)
{
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return {(lv_coord_t)((a.x1 + a.x2) / 2), (lv_coord_t)((a.y1 + a.y2) / 2)};
}
