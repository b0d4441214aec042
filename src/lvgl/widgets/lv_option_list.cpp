/*
 * Reads options straight from one '\n'-separated string, without building a table, so finding an
 * option walks the text from its start. Drawing a row fetches its text that way and centres it;
 * measuring and the default styles keep lists that use them alike.
 */
#include "lv_option_list.h"

#include <string.h>

#include "../misc/lv_txt.h"
#include "lv_widget_util.h"

// NULL has no options, but an empty string has one empty option, and "a\nb" has two.
uint16_t _lv_options_count(const char* options)
{
    if (!options) return 0;
    uint16_t n = 1;
    for (const char* p = options; *p; p++)
        if (*p == '\n') n++;
    return n;
}

// Skips id line breaks and returns a pointer into options, with len excluding the break. In
// "ab\ncd", id 1 gives "cd" with len 2; id 2 runs out of breaks and gives NULL, leaving len
// untouched.
static const char* option_start(const char* options, uint16_t id, size_t* len)
{
    const char* p = options;
    for (uint16_t i = 0; i < id && p; i++) {
        p = strchr(p, '\n');
        if (p) p++;
    }
    if (!p) return NULL;
    const char* end = strchr(p, '\n');
    *len = end ? (size_t)(end - p) : strlen(p);
    return p;
}

void _lv_options_get(const char* options, uint16_t id, char* buf, uint32_t buf_size)
{
    if (!buf || buf_size == 0) return;
    buf[0] = '\0';
    size_t len = 0;
    const char* p = options ? option_start(options, id, &len) : NULL;
    if (!p) return;
    // One byte is kept for the terminator: a buffer of 4 gets "Opt" from "Option".
    if (len >= buf_size) len = buf_size - 1;
    memcpy(buf, p, len);
    buf[len] = '\0';
}

lv_coord_t _lv_options_width(const char* options, const lv_font_t* font, lv_coord_t letter_space)
{
    lv_point_t size = {0, 0};
    // Measures the whole string at once; without wrapping each option is one line, so the result
    // is the widest.
    if (options) lv_txt_get_size(&size, options, font, letter_space, 0, LV_COORD_MAX, LV_TEXT_FLAG_EXPAND);
    return size.x;
}

void _lv_options_draw_row(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const char* options, uint16_t id,
                          const lv_area_t* row)
{
    char text[128];
    // Longer options are cut to 127 bytes; an empty or absent one draws nothing.
    _lv_options_get(options, id, text, sizeof(text));
    if (!text[0]) return;
    lv_coord_t lh = lv_font_get_line_height(dsc->font ? dsc->font : lv_font_default());
    lv_area_t a = *row;
    // A 20 px line in a 30 px row starts 5 px down.
    a.y1 = (lv_coord_t)(row->y1 + (lv_area_get_height(row) - lh) / 2);
    a.y2 = (lv_coord_t)(a.y1 + lh - 1);
    lv_draw_label(ctx, dsc, &a, text, NULL);
}

lv_coord_t _lv_options_row_height(const lv_obj_t* obj)
{
    return (lv_coord_t)(lv_font_get_line_height(_lv_widget_font(obj, LV_PART_MAIN)) +
                        lv_obj_get_style_text_line_space(obj, LV_PART_MAIN));
}

void _lv_options_init_look(lv_style_t* main, lv_style_t* selected)
{
    // Both styles start afresh here, so run this before adding overrides or attaching them to
    // objects.
    lv_style_init(main);
    _lv_widget_style_fill(main, lv_color_white(), 6);
    lv_style_set_border_color(main, lv_color_hex(0xE0E0E0));
    lv_style_set_border_width(main, 2);
    _lv_widget_style_pad(main, 10, 8);
    lv_style_set_text_color(main, lv_color_hex(0x212121));
    lv_style_set_text_line_space(main, 10);
    lv_style_init(selected);
    _lv_widget_style_fill(selected, lv_color_hex(0x2196F3), 0);
    lv_style_set_text_color(selected, lv_color_white());
}
