// Golden images for the screen toolkit's tests: an ARGB8888 buffer is
// written as PNG and compared with tests/data/lvgl/golden/NAME.png by
// tests/support/png_compare.py (at most 0.5 % of the pixels off by more than
// 8 in a channel). LVGL_GOLDEN_UPDATE=1 writes the goldens instead (look at
// each before committing it).
#ifndef TESTS_LVGL_LVGL_GOLDEN_H
#define TESTS_LVGL_LVGL_GOLDEN_H

#include <string>

#include <gtest/gtest.h>

#include "lvgl/lvgl.h"

// 0, or -1 when the file cannot be written.
int LvglWritePng(const std::string &path, const lv_color_t *px, int w, int h);
::testing::AssertionResult LvglGoldenMatch(const char *name, const lv_color_t *px, int w, int h);

// A fresh device root with the platform layer pointed at it, removed again.
class LvglRoot {
public:
    LvglRoot();
    ~LvglRoot();
    // Unit path -> real path under the root.
    std::string Real(const char *unit_path) const;
    void WriteFile(const char *unit_path, const std::string &bytes) const;
    // Links a file of the PC (a Debian font) in at a unit path.
    void LinkIn(const char *host_path, const char *unit_path) const;
    std::string root;
};

#endif
