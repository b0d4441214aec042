#ifndef LVGL_EXTRA_LV_EXTRA_H
#define LVGL_EXTRA_LV_EXTRA_H

#include "freetype/lv_freetype.h"
#include "fs/lv_fs.h"
#include "png/lv_png.h"

#endif
