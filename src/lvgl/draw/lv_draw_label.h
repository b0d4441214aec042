#ifndef LVGL_DRAW_LV_DRAW_LABEL_H
#define LVGL_DRAW_LV_DRAW_LABEL_H

#include "../font/lv_font.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_txt.h"

#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

struct _lv_draw_ctx_t;

typedef struct {
    const lv_font_t *font; // NULL: LV_FONT_DEFAULT
    lv_color_t color;
    lv_coord_t line_space;
    lv_coord_t letter_space;
    lv_coord_t ofs_x; // text shifted by these (scrolling labels)
    lv_coord_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
} lv_draw_label_dsc_t;

// Kept for callers; the renderer lays the text out from its start each time.
typedef struct {
    int32_t line_start;
    int32_t y;
    int32_t coord_y;
} lv_draw_label_hint_t;

// Opaque black in the default font, left aligned.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc);
// txt (UTF-8, '\n' breaks lines) inside coords: lines wrap at the width of
// coords unless dsc->flag has LV_TEXT_FLAG_EXPAND; each line is aligned in it.
// hint is not used (may be NULL).
void lv_draw_label(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_label_dsc_t *dsc, const lv_area_t *coords,
                   const char *txt, lv_draw_label_hint_t *hint);
// One glyph with its pen position at pos_p (top of the line).
void lv_draw_letter(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_label_dsc_t *dsc, const lv_point_t *pos_p,
                    uint32_t letter);

#endif
