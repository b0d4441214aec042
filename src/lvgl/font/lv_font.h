// Font interface: a font hands out glyph metrics and 8-bit grey bitmaps.
#ifndef LVGL_FONT_LV_FONT_H
#define LVGL_FONT_LV_FONT_H

#include <stdbool.h>
#include <stdint.h>

#include "../misc/lv_area.h"

typedef struct {
    uint16_t adv_w;  // advance in pixels
    uint16_t box_w;  // bitmap width
    uint16_t box_h;  // bitmap height
    int16_t ofs_x;   // bitmap left from the pen position
    int16_t ofs_y;   // bitmap bottom above the base line
    uint8_t bpp;     // always 8 here: one grey byte per pixel
    uint8_t is_placeholder : 1;
} lv_font_glyph_dsc_t;

struct _lv_font_t;
typedef bool (*lv_font_get_glyph_dsc_cb_t)(const struct _lv_font_t *font, lv_font_glyph_dsc_t *dsc,
                                           uint32_t letter, uint32_t letter_next);
typedef const uint8_t *(*lv_font_get_glyph_bitmap_cb_t)(const struct _lv_font_t *font, uint32_t letter);

typedef struct _lv_font_t {
    lv_font_get_glyph_dsc_cb_t get_glyph_dsc;
    lv_font_get_glyph_bitmap_cb_t get_glyph_bitmap;
    lv_coord_t line_height; // ascent + descent
    lv_coord_t base_line;   // base line above the bottom of a line
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    const void *dsc;
    const struct _lv_font_t *fallback;
    void *user_data;
} lv_font_t;

bool lv_font_get_glyph_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter,
                           uint32_t letter_next);
// The bitmap of the glyph last described: valid until the next query on this font.
const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font, uint32_t letter);
uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next);

static inline lv_coord_t lv_font_get_line_height(const lv_font_t *font)
{
    return font->line_height;
}

// The built-in font (printable ASCII, 14 px) used when no other font is set.
extern const lv_font_t lv_font_montserrat_14;
#ifndef LV_FONT_DEFAULT
#define LV_FONT_DEFAULT (&lv_font_montserrat_14)
#endif
static inline const lv_font_t *lv_font_default(void)
{
    return LV_FONT_DEFAULT;
}

#endif
