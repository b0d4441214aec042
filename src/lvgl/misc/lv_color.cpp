/*
 * Blends colours, averages their channels and looks up palette colours.
 */
#include "lv_color.h"

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t r;
    // Adding 127 rounds to nearest: 3 over 0 at mix 128 gives (384 + 127) / 255 = 2, where plain
    // division gives 1.
    r.ch.red = (uint8_t)((c1.ch.red * mix + c2.ch.red * (255 - mix) + 127) / 255);
    r.ch.green = (uint8_t)((c1.ch.green * mix + c2.ch.green * (255 - mix) + 127) / 255);
    r.ch.blue = (uint8_t)((c1.ch.blue * mix + c2.ch.blue * (255 - mix) + 127) / 255);
    r.ch.alpha = 0xff;
    return r;
}

uint8_t lv_color_brightness(lv_color_t c)
{
    return (uint8_t)((c.ch.red + c.ch.green + c.ch.blue) / 3);
}

lv_color_t lv_palette_main(lv_palette_t p)
{
    // Indexed by lv_palette_t, so the order must match that enum.
    static const uint32_t k_main[] = {0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4,
                                      0x00BCD4, 0x009688, 0x4CAF50, 0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107,
                                      0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E};
    // Also catches LV_PALETTE_NONE (0xff).
    if (p >= _LV_PALETTE_LAST) return lv_color_black();
    return lv_color_hex(k_main[p]);
}
