// The core test display with helpers for widget tests: a plain white screen,
// a test image in memory and as "E:arrow.png", crops of the flushed frame.
#pragma once
#include <string>
#include <vector>

#include "core_fixture.h"
#include "lvgl_golden.h"

class WidgetTest : public LvCoreTest {
protected:
    static constexpr int kImgW = 32;
    static constexpr int kImgH = 24;

    void SetUp() override;
    void TearDown() override;

    // Region of the flushed frame as colours, for goldens.
    std::vector<lv_color_t> Crop(int x, int y, int w, int h) const;
    // Taps at (x, y): press, hold a few reads, release.
    void Tap(lv_coord_t x, lv_coord_t y);
    // Centre of an object on the screen.
    static lv_point_t Centre(const lv_obj_t* obj);

    LvglRoot* root_ = nullptr;
    lv_obj_t* scr_ = nullptr;
    std::vector<lv_color_t> img_px_;
    lv_img_dsc_t img_{};
};
