/*
 * Shows options as a vertical strip that moves behind a fixed band in the middle of the widget.
 * pos is the strip's offset in pixels, and a row sits in the band when pos equals its index times
 * the row height. Press, drag and release events move pos and settle on a row; roll_to_selected
 * then brings pos to it, animated or at once. Setters use the same function, so sel_opt_id is the
 * lasting state and pos follows it.
 */
#include "lv_roller.h"

#include <stdlib.h>
#include <string.h>

#include "../core/lv_indev.h"
#include "lv_option_list.h"
#include "lv_widget_util.h"

static void lv_roller_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_roller_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_roller_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_roller_class = {
    &lv_obj_class, lv_roller_constructor, lv_roller_destructor, NULL, lv_roller_event,
    LV_SIZE_CONTENT, LV_DPI_DEF, LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_GROUP_DEF_TRUE,
    sizeof(lv_roller_t),
};

// Shared by all rollers, so a change to either style would show on each of them.
static lv_style_t s_main, s_selected;

static void init_look(void)
{
    static bool ready;
    if (ready) return;
    _lv_options_init_look(&s_main, &s_selected);
    // No vertical padding, because lv_roller_set_visible_row_count sizes the widget from rows and
    // border alone.
    lv_style_set_pad_top(&s_main, 0);
    lv_style_set_pad_bottom(&s_main, 0);
    lv_style_set_text_align(&s_main, LV_TEXT_ALIGN_CENTER);
    ready = true;
}

lv_obj_t* lv_roller_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_roller_class, parent);
}

static void lv_roller_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN);
    init_look();
    // The styles go on before the calls below, which read font, line space and border width from
    // them to work out positions and height.
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_obj_add_style(obj, &s_selected, LV_PART_SELECTED);
    lv_roller_set_options(obj, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", LV_ROLLER_MODE_NORMAL);
    lv_roller_set_visible_row_count(obj, 3);
    (void)r;
}

// Animation callback, also called directly for drags and jumps. Its address identifies the rolling
// animation to lv_anim_del.
static void set_pos(void* var, int32_t v)
{
    ((lv_roller_t*)var)->pos = v;
    lv_obj_invalidate((lv_obj_t*)var);
}

static void lv_roller_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    // Stopped first, since the animation would otherwise write pos into a deleted object.
    lv_anim_del(obj, set_pos);
    free(((lv_roller_t*)obj)->options);
}

// Rolls to the selected row.
static void roll_to_selected(lv_obj_t* obj, lv_anim_enable_t anim)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    // With 30 px rows, option 2 is in the band at pos 60.
    int32_t target = (int32_t)r->sel_opt_id * _lv_options_row_height(obj);
    // A roll still under way would keep overwriting pos and compete with the new target.
    lv_anim_del(obj, set_pos);
    if (anim == LV_ANIM_OFF || target == r->pos) {
        set_pos(obj, target);
        return;
    }
    _lv_widget_anim(obj, set_pos, r->pos, target, _lv_widget_anim_time(obj, 200), lv_anim_path_ease_out, NULL);
}

void lv_roller_set_options(lv_obj_t* obj, const char* options, lv_roller_mode_t mode)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    // Copied before the old string is freed, so the pointer from lv_roller_get_options may be
    // passed back in. If the copy fails, options and selection stay as they were.
    char* copy = strdup(options ? options : "");
    if (!copy) return;
    free(r->options);
    r->options = copy;
    r->mode = mode;
    r->option_cnt = _lv_options_count(copy);
    // A shorter list pulls the selection to its last row: with option 4 selected, a new list of
    // two selects 1.
    if (r->sel_opt_id >= r->option_cnt) r->sel_opt_id = (uint16_t)(r->option_cnt ? r->option_cnt - 1 : 0);
    lv_obj_refresh_self_size(obj);
    roll_to_selected(obj, LV_ANIM_OFF);
}

// An index past the end selects the last option. Sends no LV_EVENT_VALUE_CHANGED, so a handler of
// that event may call it without setting itself off again.
void lv_roller_set_selected(lv_obj_t* obj, uint16_t sel_opt, lv_anim_enable_t anim)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    if (r->option_cnt == 0) return;
    if (sel_opt >= r->option_cnt) sel_opt = (uint16_t)(r->option_cnt - 1);
    r->sel_opt_id = sel_opt;
    r->sel_opt_id_ori = sel_opt;
    roll_to_selected(obj, anim);
}

void lv_roller_set_visible_row_count(lv_obj_t* obj, uint8_t row_cnt)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    r->row_cnt = row_cnt;
    lv_coord_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // Three 30 px rows with a 2 px border give 94. The height is worked out once, so call this
    // after setting the font, line space or border.
    lv_obj_set_height(obj, (lv_coord_t)(_lv_options_row_height(obj) * row_cnt + 2 * border));
}

// During a drag this is still the row from before it; the selection changes on release.
uint16_t lv_roller_get_selected(const lv_obj_t* obj)
{
    return ((const lv_roller_t*)obj)->sel_opt_id;
}

void lv_roller_get_selected_str(const lv_obj_t* obj, char* buf, uint32_t buf_size)
{
    const lv_roller_t* r = (const lv_roller_t*)obj;
    _lv_options_get(r->options, r->sel_opt_id, buf, buf_size);
}

const char* lv_roller_get_options(const lv_obj_t* obj)
{
    return ((const lv_roller_t*)obj)->options;
}

uint16_t lv_roller_get_option_cnt(const lv_obj_t* obj)
{
    return ((const lv_roller_t*)obj)->option_cnt;
}

// Keeps the strip between its first and last row in the band: five 30 px rows allow 0 to 120.
static int32_t clamp_pos(const lv_obj_t* obj, int32_t pos)
{
    const lv_roller_t* r = (const lv_roller_t*)obj;
    int32_t max = (int32_t)(r->option_cnt ? r->option_cnt - 1 : 0) * _lv_options_row_height(obj);
    return pos < 0 ? 0 : (pos > max ? max : pos);
}

// Centre of the widget, used both to place the band and to judge clicks, so the two agree.
static lv_coord_t mid_y(const lv_obj_t* obj)
{
    return (lv_coord_t)((obj->coords.y1 + obj->coords.y2) / 2);
}

static void on_press(lv_obj_t* obj, lv_indev_t* indev)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    // A strip still rolling stops where it is, and the drag continues from that position.
    lv_anim_del(obj, set_pos);
    r->pressed = 1;
    r->dragging = 0;
    r->press_pos = r->pos;
    r->sel_opt_id_ori = r->sel_opt_id;
    if (indev) lv_indev_get_point(indev, &r->press_point);
}

static void on_pressing(lv_obj_t* obj, lv_indev_t* indev)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    if (!r->pressed || !indev) return;
    lv_point_t p;
    lv_indev_get_point(indev, &p);
    int32_t dy = p.y - r->press_point.y;
    // Small movements still count as a click. Once dragging has begun the limit no longer applies,
    // so the strip follows the finger even back to its starting point.
    if (!r->dragging && LV_ABS(dy) < LV_INDEV_DEF_SCROLL_LIMIT) return;
    r->dragging = 1;
    // Worked out from the press position rather than step by step, so rounding or clamping cannot
    // add up. Moving up 30 px (dy = -30) raises pos by 30 and brings the next row into the band.
    set_pos(obj, clamp_pos(obj, r->press_pos - dy));
}

// A drag keeps the row nearest the band; a click takes the row under it.
static void on_release(lv_obj_t* obj, lv_indev_t* indev)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    // After a lost press the flag is already clear, so a late release selects nothing.
    if (!r->pressed) return;
    r->pressed = 0;
    lv_coord_t rh = _lv_options_row_height(obj);
    int32_t sel;
    if (r->dragging) {
        // Rounds to the nearest row: pos 70 with 30 px rows gives 85 / 30 = 2.
        sel = (r->pos + rh / 2) / rh;
    } else {
        lv_point_t p = r->press_point;
        if (indev) lv_indev_get_point(indev, &p);
        int32_t d = p.y - mid_y(obj);
        // Integer division cuts toward zero, so negative distances are rounded on their absolute
        // value to mirror the positive ones. With 30 px rows, 40 px below the centre gives 1, 40
        // px above gives -1, and 10 px either way gives 0.
        int32_t rows = d >= 0 ? (d + rh / 2) / rh : -((-d + rh / 2) / rh);
        sel = r->sel_opt_id + rows;
    }
    if (sel < 0) sel = 0;
    if (sel >= r->option_cnt) sel = r->option_cnt ? r->option_cnt - 1 : 0;
    r->sel_opt_id = (uint16_t)sel;
    r->dragging = 0;
    roll_to_selected(obj, LV_ANIM_ON);
    // Sent after the selection is stored, so handlers read the new value, though the roll may
    // still be running. It is sent even if the same row was chosen.
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, NULL);
}

static void draw_rows(lv_obj_t* obj, lv_event_t* e)
{
    lv_roller_t* r = (lv_roller_t*)obj;
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    lv_coord_t rh = _lv_options_row_height(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_coord_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    lv_area_t inner = obj->coords;
    lv_area_increase(&inner, (lv_coord_t)-border, (lv_coord_t)-border);
    // One row high about the centre; the last coordinate is included, hence the - 1.
    lv_area_t band = {inner.x1, (lv_coord_t)(mid_y(obj) - rh / 2), inner.x2, (lv_coord_t)(mid_y(obj) - rh / 2 + rh - 1)};

    lv_draw_rect_dsc_t sel_rect;
    lv_draw_rect_dsc_init(&sel_rect);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SELECTED, &sel_rect);
    {
        // Holds the band inside the border when the widget is lower than one row.
        LvClipGuard clip(ctx, &inner);
        if (clip.ok) lv_draw_rect(ctx, &sel_rect, &band);
    }

    lv_draw_label_dsc_t normal, selected;
    lv_draw_label_dsc_init(&normal);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &normal);
    lv_draw_label_dsc_init(&selected);
    lv_obj_init_draw_label_dsc(obj, LV_PART_SELECTED, &selected);
    // Both passes must place the letters identically, or a row crossing the band's edge would not
    // join up.
    selected.align = normal.align;
    if (!normal.font) normal.font = lv_font_default();
    if (!selected.font) selected.font = normal.font;

    // Each row is drawn twice: plain outside the band, in the selected colour inside it.
    for (uint16_t i = 0; i < r->option_cnt; i++) {
        // The row whose index times rh equals pos lands exactly on the band; rows outside the
        // inner area are skipped next.
        lv_coord_t y1 = (lv_coord_t)(band.y1 + (int32_t)i * rh - r->pos);
        if (y1 > inner.y2 || y1 + rh < inner.y1) continue;
        lv_area_t row = {content.x1, y1, content.x2, (lv_coord_t)(y1 + rh - 1)};
        {
            LvClipGuard clip(ctx, &inner);
            if (clip.ok) {
                lv_area_t above = clip.clip, below = clip.clip;
                // The two plain areas stop one pixel short of the band on either side, so plain
                // text never shows beneath the selected text.
                above.y2 = (lv_coord_t)(band.y1 - 1);
                below.y1 = (lv_coord_t)(band.y2 + 1);
                {
                    LvClipGuard c2(ctx, &above);
                    if (c2.ok) _lv_options_draw_row(ctx, &normal, r->options, i, &row);
                }
                {
                    LvClipGuard c3(ctx, &below);
                    if (c3.ok) _lv_options_draw_row(ctx, &normal, r->options, i, &row);
                }
            }
        }
        // The block above has ended, and with it the guards for the plain areas, before this clip
        // is set. A row half inside the band thus shows both colours, split at the band's edge.
        LvClipGuard clip(ctx, &band);
        if (clip.ok) _lv_options_draw_row(ctx, &selected, r->options, i, &row);
    }
}

static void lv_roller_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class runs first, so on a draw event its background lies beneath the rows.
    if (lv_obj_event_base(&lv_roller_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_PRESSED) {
        on_press(obj, lv_event_get_indev(e));
    } else if (code == LV_EVENT_PRESSING) {
        on_pressing(obj, lv_event_get_indev(e));
    } else if (code == LV_EVENT_RELEASED) {
        on_release(obj, lv_event_get_indev(e));
    } else if (code == LV_EVENT_PRESS_LOST) {
        lv_roller_t* r = (lv_roller_t*)obj;
        r->pressed = 0;
        r->dragging = 0;
        // Dragging never touched sel_opt_id, so this rolls back to the earlier choice, and no
        // change event is sent.
        roll_to_selected(obj, LV_ANIM_ON);
    } else if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t* p = lv_event_get_self_size_info(e);
        lv_coord_t w = _lv_options_width(((lv_roller_t*)obj)->options, _lv_widget_font(obj, LV_PART_MAIN),
                                         lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN));
        if (w > p->x) p->x = w;
    } else if (code == LV_EVENT_STYLE_CHANGED) {
        // A new font changes the row height; the pressed state changing
        // under a drag must not move the rows.
        lv_obj_refresh_self_size(obj);
        if (!((lv_roller_t*)obj)->pressed) roll_to_selected(obj, LV_ANIM_OFF);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_rows(obj, e);
    }
}
