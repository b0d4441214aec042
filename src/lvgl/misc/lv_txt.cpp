/*
 * Decodes UTF-8 text and, on top of that, breaks it into lines and measures it with a font's glyph
 * widths. Positions are byte offsets, and the decoder moves an index past one character per call.
 * The size calculation takes a line at a time from the line breaker, measures that slice and
 * advances by the returned byte count until the terminator. No state is kept between calls.
 */
#include "lv_txt.h"

#include <string.h>

// Only the high bits of the lead byte count; a stray continuation byte such as 0x80, or 0xF8 and
// above, gives 1 so that a scan still moves on.
uint8_t _lv_txt_encoded_size(const char *txt)
{
    uint8_t c = (uint8_t)txt[0];
    if ((c & 0x80) == 0)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// A null i decodes the first character. At the terminator the index still steps past it, so
// callers test for the end first.
uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i)
{
    uint32_t dummy = 0;
    if (!i)
        i = &dummy;
    const uint8_t *s = (const uint8_t *)txt + *i;
    uint8_t n = _lv_txt_encoded_size((const char *)s);
    if (n == 1) {
        (*i)++;
        return s[0];
    }
    // The mask drops the length bits of the lead byte: for E2 82 AC, n is 3, the mask 0x0F, and
    // the value grows 0x2, 0x82, 0x20AC.
    uint32_t cp = s[0] & (0x7F >> n);
    for (uint8_t k = 1; k < n; k++) {
        // The terminator fails this test too, so a character cut off at the end causes no reads
        // beyond the string.
        if ((s[k] & 0xC0) != 0x80) { // cut short: take the lead byte alone
            (*i)++;
            return s[0];
        }
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    *i += n;
    return cp;
}

uint32_t _lv_txt_get_encoded_length(const char *txt)
{
    uint32_t n = 0;
    for (uint32_t i = 0; txt[i] != '\0'; n++)
        _lv_txt_encoded_next(txt, &i);
    return n;
}

uint32_t _lv_txt_encoded_get_byte_id(const char *txt, uint32_t char_id)
{
    uint32_t i = 0;
    for (uint32_t k = 0; k < char_id && txt[i] != '\0'; k++)
        _lv_txt_encoded_next(txt, &i);
    return i;
}

// strchr compares a char, so 0x12C would be cut to 0x2C, a comma, without the 0x80 limit; for zero
// it would find the terminator.
static bool IsBreakChar(uint32_t c)
{
    return c < 0x80 && c != 0 && strchr(LV_TXT_BREAK_CHARS, (int)c) != nullptr;
}

// Ideographs and full-width forms: a line may break before or after them.
static bool IsWideChar(uint32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Adds up glyph widths until one does not fit, then goes back to the last break place. With glyphs
// 10 wide, no letter space and max_width 50, "abc defg" stops at e (60) and returns 4 with a used
// width of 40.
uint32_t _lv_txt_get_next_line(const char *txt, const lv_font_t *font, lv_coord_t letter_space,
                               lv_coord_t max_width, lv_coord_t *used_width, lv_text_flag_t flag)
{
    if (used_width)
        *used_width = 0;
    if (!txt || !font || txt[0] == '\0')
        return 0;
    if (flag & LV_TEXT_FLAG_EXPAND)
        max_width = LV_COORD_MAX;
    int32_t width = 0;
    int32_t width_at_break = 0;
    uint32_t i = 0;
    uint32_t last_break = 0; // byte index after the last place a line may end
    while (txt[i] != '\0') {
        uint32_t start = i;
        uint32_t c = _lv_txt_encoded_next(txt, &i);
        if (c == '\n' || c == '\r') {
            if (c == '\r' && txt[i] == '\n')
                i++;
            if (used_width)
                *used_width = (lv_coord_t)width;
            return i;
        }
        uint32_t next_i = i;
        uint32_t next = txt[i] ? _lv_txt_encoded_next(txt, &next_i) : 0;
        int32_t w = lv_font_get_glyph_width(font, c, next);
        int32_t grown = width + w;
        // The first character passes however narrow the line is, so callers move forward; a space
        // may hang over the edge.
        if (grown > max_width && start > 0 && c != ' ') {
            // Without an earlier break place, a long word is cut right before the character that
            // does not fit.
            if (last_break == 0 || IsWideChar(c))
                last_break = start, width_at_break = width;
            if (used_width)
                *used_width = (lv_coord_t)width_at_break;
            return last_break;
        }
        width = grown + letter_space;
        if (IsBreakChar(c) || IsWideChar(c) || (next && IsWideChar(next))) {
            last_break = i;
            width_at_break = width - letter_space;
        }
    }
    if (used_width)
        *used_width = (lv_coord_t)(width > 0 ? width - letter_space : 0);
    return i;
}

lv_coord_t lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                            lv_text_flag_t flag)
{
    if (!txt || !font)
        return 0;
    int32_t width = 0;
    uint32_t i = 0;
    while (i < length && txt[i] != '\0') {
        uint32_t c = _lv_txt_encoded_next(txt, &i);
        if (c == '\n' || c == '\r')
            continue;
        uint32_t ni = i;
        uint32_t next = (i < length && txt[i]) ? _lv_txt_encoded_next(txt, &ni) : 0;
        int32_t w = lv_font_get_glyph_width(font, c, next);
        if (w > 0)
            width += w + letter_space;
    }
    // Three glyphs of 10 with letter space 2 add up to 36, less the trailing 2.
    if (width > 0)
        width -= letter_space;
    return (lv_coord_t)(width > LV_COORD_MAX ? LV_COORD_MAX : width);
}

void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag)
{
    size_res->x = 0;
    size_res->y = 0;
    if (!text || !font)
        return;
    if (flag & LV_TEXT_FLAG_EXPAND)
        max_width = LV_COORD_MAX;
    int32_t line_h = lv_font_get_line_height(font);
    int32_t height = 0, width = 0;
    uint32_t start = 0;
    while (text[start] != '\0') {
        uint32_t n = _lv_txt_get_next_line(&text[start], font, letter_space, max_width, nullptr, flag);
        if (n == 0)
            break;
        if (height + line_h + line_space > LV_COORD_MAX)
            break;
        height += line_h + line_space;
        lv_coord_t w = lv_txt_get_width(&text[start], n, font, letter_space, flag);
        if (w > width)
            width = w;
        start += n;
    }
    // A closing line break opens one more (empty) line.
    if (start > 0 && (text[start - 1] == '\n' || text[start - 1] == '\r'))
        height += line_h + line_space;
    size_res->x = (lv_coord_t)width;
    // The sum includes a line_space after the last line: "a\nb\n" with line_h 20 and line_space 4
    // gives 72, so 68. Empty text is one line high.
    size_res->y = (lv_coord_t)(height == 0 ? line_h : height - line_space);
}
