#include "lv_font.h"

// The fallback chain answers for letters a font lacks.
bool lv_font_get_glyph_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next)
{
    *dsc = lv_font_glyph_dsc_t();
    for (const lv_font_t *f = font; f; f = f->fallback) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc, letter, letter_next))
            return true;
    }
    // Unknown printable letters keep the room of a box a third of the line wide.
    if (letter >= 0x20) {
        dsc->adv_w = (uint16_t)(font->line_height / 3);
        dsc->is_placeholder = 1;
    }
    return false;
}

const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font, uint32_t letter)
{
    for (const lv_font_t *f = font; f; f = f->fallback) {
        lv_font_glyph_dsc_t dsc;
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, &dsc, letter, 0))
            return f->get_glyph_bitmap ? f->get_glyph_bitmap(f, letter) : nullptr;
    }
    return nullptr;
}

uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next)
{
    lv_font_glyph_dsc_t dsc;
    lv_font_get_glyph_dsc(font, &dsc, letter, letter_next);
    return dsc.adv_w;
}
