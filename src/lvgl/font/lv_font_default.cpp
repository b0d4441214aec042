// The built-in font: printable ASCII at 14 px, used when no font is set.
#include "lv_font.h"

#include "lv_font_default_data.h"

// No kerning: letter_next is not read. On false, dsc stays untouched.
static bool GlyphDsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next)
{
    if (letter < 0x20 || letter > 0x7E)
        return false;
    // Rows start at the space, so 'A' (0x41) is row 33.
    const uint32_t *g = kGlyphs[letter - 0x20];
    dsc->adv_w = (uint16_t)g[1];
    dsc->box_w = (uint16_t)g[2];
    dsc->box_h = (uint16_t)g[3];
    // Offsets sit in unsigned words; the int32_t cast brings negatives back, 0xFFFFFFFF to -1.
    dsc->ofs_x = (int16_t)(int32_t)g[4];
    dsc->ofs_y = (int16_t)(int32_t)g[5];
    dsc->bpp = 8;
    dsc->is_placeholder = 0;
    return true;
}

static const uint8_t *GlyphBitmap(const lv_font_t *font, uint32_t letter)
{
    if (letter < 0x20 || letter > 0x7E)
        return nullptr;
    // Column 0 is the glyph's start in kBitmaps.
    return kBitmaps + kGlyphs[letter - 0x20][0];
}

const lv_font_t lv_font_montserrat_14 = {GlyphDsc, GlyphBitmap, kLineHeight, kBaseLine, 0, -1, 1,
                                         nullptr,  nullptr,     nullptr};
