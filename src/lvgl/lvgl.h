// The screen toolkit: our subset of the LVGL 8.4 interface. Pages include only this header.
#pragma once

#include "lv_conf.h"
#include "misc/lv_types.h"
#include "misc/lv_area.h"
#include "misc/lv_color.h"
#include "misc/lv_math.h"
#include "misc/lv_mem.h"
#include "misc/lv_style.h"
#include "core/lv_obj.h"
#include "core/lv_hal_disp.h"
#include "core/lv_hal_indev.h"
#include "core/lv_disp.h"
#include "core/lv_indev.h"
#include "core/lv_refr.h"
#include "layouts/flex/lv_flex.h"

/* Parts kept by their own folders; each is included once it exists. */
#if __has_include("misc/lv_tick.h")
#include "misc/lv_tick.h"
#endif
#if __has_include("misc/lv_timer.h")
#include "misc/lv_timer.h"
#endif
#if __has_include("misc/lv_anim.h")
#include "misc/lv_anim.h"
#endif
#if __has_include("misc/lv_async.h")
#include "misc/lv_async.h"
#endif
#if __has_include("misc/lv_fs.h")
#include "misc/lv_fs.h"
#endif
#if __has_include("font/lv_font.h")
#include "font/lv_font.h"
#endif
#if __has_include("draw/lv_draw.h")
#include "draw/lv_draw.h"
#endif
#if __has_include("widgets/lv_widgets.h")
#include "widgets/lv_widgets.h"
#endif
#if __has_include("extra/freetype/lv_freetype.h")
#include "extra/freetype/lv_freetype.h"
#endif
#if __has_include("extra/png/lv_png.h")
#include "extra/png/lv_png.h"
#endif

#define LVGL_VERSION_MAJOR 8
#define LVGL_VERSION_MINOR 4
#define LVGL_VERSION_PATCH 0
