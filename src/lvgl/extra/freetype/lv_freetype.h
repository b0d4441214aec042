// FreeType fonts: glyphs rendered as 8-bit grey bitmaps, kept in a cache.
#ifndef LVGL_EXTRA_FREETYPE_LV_FREETYPE_H
#define LVGL_EXTRA_FREETYPE_LV_FREETYPE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../../font/lv_font.h"

typedef enum {
    FT_FONT_STYLE_NORMAL = 0,
    FT_FONT_STYLE_ITALIC = 1 << 0,
    FT_FONT_STYLE_BOLD = 1 << 1,
} LV_FT_FONT_STYLE;

typedef struct {
    const char *name;    // font file (a unit path, through the path map)
    const void *mem;     // or the font file in memory
    size_t mem_size;
    lv_font_t *font;     // set by lv_ft_font_init
    uint16_t weight;     // pixel size
    uint16_t style;      // LV_FT_FONT_STYLE bits
} lv_ft_info_t;

// max_faces: open font faces at most (64 at most); max_sizes and max_bytes:
// 0 for the defaults (bytes of cached glyph bitmaps).
bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes);
// Closes every font and the library.
void lv_freetype_destroy(void);
// Creates info->font; false (and info->font NULL) for a missing or broken
// file, a size of 0, too many faces or no lv_freetype_init.
bool lv_ft_font_init(lv_ft_info_t *info);
void lv_ft_font_destroy(lv_font_t *font);

#endif
