// '\n'-separated option texts shared by the roller and the drop-down list.
#pragma once
#include <stdint.h>

#include "../core/lv_obj.h"
#include "../draw/lv_draw.h"

uint16_t _lv_options_count(const char* options);
// Copies option id (without its line break) into buf; "" when there is none.
void _lv_options_get(const char* options, uint16_t id, char* buf, uint32_t buf_size);
// Widest option in the font.
lv_coord_t _lv_options_width(const char* options, const lv_font_t* font, lv_coord_t letter_space);
// Draws option id's text in row (vertically centred) with dsc.
void _lv_options_draw_row(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const char* options, uint16_t id,
                          const lv_area_t* row);
// Height of one option row: the font's line plus the line space.
lv_coord_t _lv_options_row_height(const lv_obj_t* obj);
// The shared look: white box with a grey border, dark text, rows 10 px
// apart; the selected row blue with white text.
void _lv_options_init_look(lv_style_t* main, lv_style_t* selected);
