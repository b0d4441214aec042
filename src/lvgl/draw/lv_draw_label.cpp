/*
 * Lays out and draws text, line by line and glyph by glyph, in one colour. lv_draw_label breaks
 * the text into lines, aligns each visible one and moves a pen along it; lv_draw_letter places a
 * glyph relative to that pen, and BlendGlyph uses its grey bitmap as coverage. Positions in the
 * text are byte offsets, because UTF-8 characters vary in length.
 */
#include <string.h>

#include "lv_draw_sw.h"

void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc)
{
    *dsc = lv_draw_label_dsc_t();
    dsc->font = LV_FONT_DEFAULT;
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->align = LV_TEXT_ALIGN_LEFT;
}

// The grey bitmap (one byte a pixel) blended in the text colour.
static void BlendGlyph(lv_draw_ctx_t *ctx, const lv_area_t *box, const uint8_t *bmp, lv_color_t color,
                       lv_opa_t opa)
{
    lv_area_t a;
    if (!lv_draw_sw_clip(ctx, box, &a))
        return;
    int32_t bw = lv_area_get_width(box);
    for (int32_t y = a.y1; y <= a.y2; y++) {
        // The bitmap has one row per row of the unclipped box, so clipped rows and columns are
        // stepped over. Passing an already clipped box would misread it.
        const uint8_t *src = bmp + (y - box->y1) * bw + (a.x1 - box->x1);
        lv_color_t *d = lv_draw_sw_px(ctx, a.x1, y);
        for (int32_t x = a.x1; x <= a.x2; x++, d++, src++) {
            if (*src)
                lv_draw_sw_blend_px(d, color, opa == LV_OPA_COVER ? *src : (uint32_t)*src * opa / 255);
        }
    }
}

void lv_draw_letter(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_label_dsc_t *dsc, const lv_point_t *pos_p,
                    uint32_t letter)
{
    const lv_font_t *font = dsc->font ? dsc->font : LV_FONT_DEFAULT;
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(font, &g, letter, 0) || g.box_w == 0 || g.box_h == 0)
        return;
    if (letter == ' ' || letter == '\t')
        return;
    int32_t x = pos_p->x + g.ofs_x;
    // line_height - base_line is the distance from the line's top to the baseline. With 20, 4 and
    // a glyph 10 high at ofs_y 0, the glyph starts at 16 - 10 = 6 and ends in row 15, just above
    // the baseline; a negative ofs_y lowers it.
    int32_t y = pos_p->y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    lv_area_t box = {(lv_coord_t)x, (lv_coord_t)y, (lv_coord_t)(x + g.box_w - 1), (lv_coord_t)(y + g.box_h - 1)};
    lv_area_t vis;
    // Tested here so that no bitmap is fetched for a glyph out of sight; BlendGlyph clips again
    // for its own loop.
    if (!lv_draw_sw_clip(draw_ctx, &box, &vis))
        return;
    const uint8_t *bmp = lv_font_get_glyph_bitmap(font, letter);
    if (bmp)
        BlendGlyph(draw_ctx, &box, bmp, dsc->color, dsc->opa);
}

void lv_draw_label(struct _lv_draw_ctx_t *draw_ctx, const lv_draw_label_dsc_t *dsc, const lv_area_t *coords,
                   const char *txt, lv_draw_label_hint_t *hint)
{
    if (!txt || txt[0] == '\0' || dsc->opa <= LV_OPA_MIN)
        return;
    const lv_font_t *font = dsc->font ? dsc->font : LV_FONT_DEFAULT;
    lv_coord_t w = lv_area_get_width(coords);
    lv_coord_t max_w = (dsc->flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : w;
    int32_t line_h = font->line_height + dsc->line_space;
    int32_t y = coords->y1 + dsc->ofs_y;
    const lv_area_t *clip = draw_ctx->clip_area;
    uint32_t start = 0;
    while (txt[start] != '\0' && y <= clip->y2) {
        // Lines above the clip area are measured as well, since the next line's start depends on
        // this length.
        uint32_t n = _lv_txt_get_next_line(&txt[start], font, dsc->letter_space, max_w, nullptr, dsc->flag);
        // A zero length would leave start where it is and loop forever.
        if (n == 0)
            break;
        if (y + line_h >= clip->y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            lv_coord_t lw = lv_txt_get_width(&txt[start], n, font, dsc->letter_space, dsc->flag);
            // In a width of 100, a line of 60 moves by 20 when centred and 40 when right aligned.
            // An expanded line wider than coords gets a negative shift.
            if (dsc->align == LV_TEXT_ALIGN_CENTER)
                x += (w - lw) / 2;
            else if (dsc->align == LV_TEXT_ALIGN_RIGHT)
                x += w - lw;
            uint32_t i = start;
            while (i < start + n && x - font->line_height <= clip->x2) { // glyphs may reach left of the pen
                uint32_t c = _lv_txt_encoded_next(txt, &i);
                if (c == '\n' || c == '\r')
                    continue;
                // Peeks at the following character through a copy, leaving i alone, so the advance
                // can depend on the pair. The last character of a line gets 0.
                uint32_t ni = i;
                uint32_t next = (i < start + n) ? _lv_txt_encoded_next(txt, &ni) : 0;
                lv_point_t pos = {(lv_coord_t)x, (lv_coord_t)y};
                lv_draw_letter(draw_ctx, dsc, &pos, c);
                int32_t adv = lv_font_get_glyph_width(font, c, next);
                // Glyphs without an advance add no letter space either.
                if (adv > 0)
                    x += adv + dsc->letter_space;
            }
        }
        start += n;
        y += line_h;
    }
}
