/*
 * Turns an object's styles into draw descriptors and keeps track of how far it paints outside its
 * coordinates. The init functions multiply a part's own opacity by the object's recursive opacity
 * and stop early once nothing would show, leaving the remaining fields as the caller set them. The
 * extra draw size is gathered through an event, stored in spec_attr, and read back when areas are
 * invalidated or clipped.
 */
#include "../lvgl.h"
#include "lv_obj.h"


// Multiplies two opacities on the 0 to 255 scale, adding 127 to round to nearest. 255 is neutral:
// 255 and 80 give (20400 + 127) / 255 = 80, while 128 and 128 give 16511 / 255 = 64.
static lv_opa_t mix_opa(lv_opa_t a, lv_opa_t b) { return (lv_opa_t)((a * b + 127) / 255); }

// dsc must be initialised before the call, because its opacities are read as switches before they
// are overwritten with the mixed values.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* dsc)
{
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    dsc->radius = lv_obj_get_style_radius(obj, part);

    if (dsc->bg_opa != LV_OPA_TRANSP) {
        dsc->bg_opa = mix_opa(lv_obj_get_style_bg_opa(obj, part), opa);
        if (dsc->bg_opa > LV_OPA_MIN) dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    }
    if (dsc->border_opa != LV_OPA_TRANSP) {
        dsc->border_width = lv_obj_get_style_border_width(obj, part);
        // With no width the border's opacity, colour and sides keep their preset values, so a
        // drawer has to look at the width too.
        if (dsc->border_width) {
            dsc->border_opa = mix_opa(lv_obj_get_style_border_opa(obj, part), opa);
            dsc->border_color = lv_obj_get_style_border_color(obj, part);
            dsc->border_side = lv_obj_get_style_border_side(obj, part);
        }
    }
    if (dsc->outline_opa != LV_OPA_TRANSP) {
        dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
        if (dsc->outline_width) {
            dsc->outline_opa = mix_opa(lv_obj_get_style_outline_opa(obj, part), opa);
            dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
            dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
        }
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* dsc)
{
    dsc->opa = mix_opa(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    // A practically invisible label skips the remaining lookups; callers must test opa before
    // using the font or colour.
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_img_dsc(lv_obj_t* obj, uint32_t part, lv_draw_img_dsc_t* dsc)
{
    dsc->opa = mix_opa(lv_obj_get_style_img_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->recolor_opa = lv_obj_get_style_img_recolor_opa(obj, part);
    if (dsc->recolor_opa > 0) dsc->recolor = lv_obj_get_style_img_recolor(obj, part);
}

void lv_obj_init_draw_line_dsc(lv_obj_t* obj, uint32_t part, lv_draw_line_dsc_t* dsc)
{
    dsc->width = lv_obj_get_style_line_width(obj, part);
    // This return comes before opa is written, so for a zero width the descriptor still holds the
    // caller's opacity.
    if (dsc->width == 0) return;
    dsc->opa = mix_opa(lv_obj_get_style_line_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->color = lv_obj_get_style_line_color(obj, part);
    dsc->dash_width = lv_obj_get_style_line_dash_width(obj, part);
    dsc->dash_gap = lv_obj_get_style_line_dash_gap(obj, part);
    dsc->round_start = lv_obj_get_style_line_rounded(obj, part);
    dsc->round_end = dsc->round_start;
}

void lv_obj_init_draw_arc_dsc(lv_obj_t* obj, uint32_t part, lv_draw_arc_dsc_t* dsc)
{
    dsc->width = lv_obj_get_style_arc_width(obj, part);
    if (dsc->width == 0) return;
    dsc->opa = mix_opa(lv_obj_get_style_arc_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->color = lv_obj_get_style_arc_color(obj, part);
    dsc->img_src = lv_obj_get_style_arc_img_src(obj, part);
    dsc->rounded = lv_obj_get_style_arc_rounded(obj, part);
}

lv_coord_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, uint32_t part)
{
    lv_coord_t s = 0;
    lv_coord_t outline = lv_obj_get_style_outline_width(obj, part);
    if (outline) {
        lv_opa_t opa = lv_obj_get_style_outline_opa(obj, part);
        // The outline starts outline_pad away from the edge, so both count: width 2 with pad 3
        // reaches 5 pixels out. A nearly transparent outline needs no room.
        if (opa > LV_OPA_MIN) s = LV_MAX(s, (lv_coord_t)(outline + lv_obj_get_style_outline_pad(obj, part)));
    }
    lv_coord_t w = lv_obj_get_style_transform_width(obj, part);
    lv_coord_t h = lv_obj_get_style_transform_height(obj, part);
    s = (lv_coord_t)(s + LV_MAX(w, h));
    return s;
}

// Asks the object's event handlers for the size through s, which stays 0 if none of them changes
// it.
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj)
{
    lv_coord_t s = 0;
    lv_event_send(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    lv_coord_t old = _lv_obj_get_ext_draw_size(obj);
    if (s == old) return;
    // Invalidated once with the old extent and again below with the new one, so that a shrinking
    // outline is erased and a growing one is painted.
    lv_obj_invalidate(obj);
    // Zero is what a missing spec_attr already means, so memory is allocated for a nonzero size
    // only.
    if (s != 0) lv_obj_allocate_spec_attr(obj);
    if (obj->spec_attr) obj->spec_attr->ext_draw_size = s;
    lv_obj_invalidate(obj);
}

lv_coord_t _lv_obj_get_ext_draw_size(const lv_obj_t* obj)
{
    return obj->spec_attr ? obj->spec_attr->ext_draw_size : 0;
}
