// Text measuring and line breaking (UTF-8).
#ifndef LVGL_MISC_LV_TXT_H
#define LVGL_MISC_LV_TXT_H

#include <stdbool.h>
#include <stdint.h>

#include "../font/lv_font.h"
#include "lv_area.h"
#include "lv_style.h" // lv_text_align_t

#define LV_TXT_ENC_UTF8 1
#define LV_TXT_ENC LV_TXT_ENC_UTF8
#define LV_TXT_BREAK_CHARS " ,.;:-_"

enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_RECOLOR = 0x01, // accepted, not interpreted
    LV_TEXT_FLAG_EXPAND = 0x02,  // ignore max_width: no wrapping
    LV_TEXT_FLAG_FIT = 0x04,     // max_width is the exact width: no extra space
};
typedef uint8_t lv_text_flag_t;

// Size of a text: widest line and the height of all lines.
void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag);
// Byte length of the next line (including its line break) that fits in max_width.
uint32_t _lv_txt_get_next_line(const char *txt, const lv_font_t *font, lv_coord_t letter_space,
                               lv_coord_t max_width, lv_coord_t *used_width, lv_text_flag_t flag);
// Width of the first length bytes of txt.
lv_coord_t lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                            lv_text_flag_t flag);

// UTF-8: decode the character at *i and advance *i past it (malformed bytes
// decode as themselves, one byte each).
uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i);
// Number of characters in a string.
uint32_t _lv_txt_get_encoded_length(const char *txt);
// Byte index of the character with index char_id.
uint32_t _lv_txt_encoded_get_byte_id(const char *txt, uint32_t char_id);
// Size in bytes of the character starting with this byte.
uint8_t _lv_txt_encoded_size(const char *txt);

#endif
