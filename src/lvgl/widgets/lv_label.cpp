/*
 * Measures, wraps, scrolls and draws a text held by the widget. Every text or mode setter ends in
 * refr_text, which remeasures, redraws and starts or stops the scroll animation; style and size
 * changes take the same path. The animation writes offset.x through set_ofs_x, and drawing reads
 * it back. The text is either a heap copy owned by the label or a caller's string marked by
 * static_txt, and that bit decides whether it may be freed.
 */
#include "lv_label.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../core/lv_hal_disp.h"
#include "../misc/lv_anim.h"
#include "../misc/lv_txt.h"
#include "lv_widget_util.h"

static void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, lv_label_constructor, lv_label_destructor, NULL, lv_label_event,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t),
};

lv_obj_t* lv_label_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_label_class, parent);
}

static bool scrolls(const lv_label_t* label)
{
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
}

// Scrolling modes are measured with LV_TEXT_FLAG_EXPAND, so lines break at line breaks alone and
// max_w does not wrap them. This gives the full width that update_scroll compares with the label.
static lv_point_t text_size(lv_obj_t* obj, lv_coord_t max_w)
{
    lv_label_t* label = (lv_label_t*)obj;
    lv_point_t size = {0, 0};
    lv_text_flag_t flag = scrolls(label) ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
    lv_txt_get_size(&size, label->text ? label->text : "", _lv_widget_font(obj, LV_PART_MAIN),
                    lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                    lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), max_w, flag);
    return size;
}

// Animation callback. Together with the object its address also identifies the animation, so
// lv_anim_del and lv_anim_get must be given this same function.
static void set_ofs_x(void* var, int32_t v)
{
    lv_label_t* label = (lv_label_t*)var;
    label->offset.x = (lv_coord_t)v;
    lv_obj_invalidate(&label->obj);
}

// A text wider than the label moves to its end and back, resting a few
// characters' time at each end.
static void update_scroll(lv_obj_t* obj)
{
    lv_label_t* label = (lv_label_t*)obj;
    lv_coord_t over = 0;
    // A 150 px text in a 100 px label gives 50: the offset then runs from 0 to -50 and back. For
    // modes that do not scroll it stays 0, which ends any animation left over.
    if (scrolls(label)) over = (lv_coord_t)(text_size(obj, LV_COORD_MAX).x - lv_obj_get_content_width(obj));
    if (over <= 0) {
        lv_anim_del(obj, set_ofs_x);
        label->scroll_end = 0;
        if (label->offset.x != 0) set_ofs_x(obj, 0);
        return;
    }
    // An animation already heading for the same end is left running. Without this, a text
    // refreshed often at the same width would jump back to its start each time.
    if (label->scroll_end == -over && lv_anim_get(obj, set_ofs_x)) return;
    label->scroll_end = (lv_coord_t)-over;
    uint32_t speed = lv_obj_get_style_anim_speed(obj, LV_PART_MAIN);
    // Without a style speed, a third of the display's dots per inch is used as pixels per second;
    // the next line keeps the division below from dividing by zero.
    if (speed == 0) speed = (uint32_t)(lv_disp_get_dpi(NULL) / 3);
    if (speed == 0) speed = 1;
    const lv_font_t* font = _lv_widget_font(obj, LV_PART_MAIN);
    // Time to travel three space widths, in milliseconds. A 5 px space at speed 43 gives 5000 / 43
    // = 116, times 3 = 348.
    uint32_t wait = (uint32_t)lv_font_get_glyph_width(font, ' ', ' ') * 1000 / speed * LV_LABEL_WAIT_CHAR_COUNT;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, set_ofs_x);
    lv_anim_set_values(&a, 0, -over);
    uint32_t time = lv_anim_speed_to_time(speed, 0, -over);
    lv_anim_set_time(&a, time);
    lv_anim_set_playback_time(&a, time);
    // The playback delay is the rest at the far end, the repeat delay the rest back at the start.
    lv_anim_set_playback_delay(&a, wait);
    lv_anim_set_repeat_delay(&a, wait);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_start(&a);
}

// The self size is refreshed first because a label sized by its content may change width, and
// update_scroll measures against that width.
static void refr_text(lv_obj_t* obj)
{
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
    update_scroll(obj);
}

static void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_label_t* label = (lv_label_t*)obj;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    label->long_mode = LV_LABEL_LONG_WRAP;
    // A heap copy rather than the literal, because with static_txt clear the setters and the
    // destructor free this pointer.
    label->text = strdup("Text");
}

static void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_label_t* label = (lv_label_t*)obj;
    // The animation holds a pointer to this object and would go on writing its offset after
    // deletion.
    lv_anim_del(obj, set_ofs_x);
    if (!label->static_txt) free(label->text);
    label->text = NULL;
}

static void draw_text(lv_obj_t* obj, lv_event_t* e)
{
    lv_label_t* label = (lv_label_t*)obj;
    if (!label->text || !label->text[0]) return;
    lv_area_t coords;
    lv_obj_get_content_coords(obj, &coords);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if (scrolls(label)) {
        dsc.flag |= LV_TEXT_FLAG_EXPAND;
        // A negative scroll_end means the text overflows. The offset counts from the left edge, so
        // centred or right alignment would shift the whole run; a text that fits keeps its styled
        // alignment.
        if (label->scroll_end < 0) {
            dsc.align = LV_TEXT_ALIGN_LEFT;
            dsc.ofs_x = label->offset.x;
        }
    }
    LvClipGuard clip(lv_event_get_draw_ctx(e), &coords);
    if (clip.ok) lv_draw_label(clip.ctx, &dsc, &coords, label->text, NULL);
}

static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(&lv_label_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_STYLE_CHANGED) {
        refr_text(obj);
    } else if (code == LV_EVENT_SIZE_CHANGED) {
        // A new width wraps the text anew: its height follows.
        refr_text(obj);
    } else if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_label_t* label = (lv_label_t*)obj;
        lv_coord_t max_w = LV_COORD_MAX;
        // A fixed width wraps the text and yields its height. A label sized by its content must
        // not be limited by its current width, since that width is what is being worked out here.
        if (!scrolls(label) && lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT)
            max_w = lv_obj_get_content_width(obj);
        lv_point_t size = text_size(obj, max_w);
        lv_point_t* p = lv_event_get_self_size_info(e);
        if (size.x > p->x) p->x = size.x;
        if (size.y > p->y) p->y = size.y;
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_text(obj, e);
    }
}

void lv_label_set_text(lv_obj_t* obj, const char* text)
{
    lv_label_t* label = (lv_label_t*)obj;
    // Passing the label's current pointer skips the copy and just refreshes, which suits a static
    // buffer edited in place.
    if (text && text != label->text) {
        // Copied before the old text is freed, so text may point into the current one. If the copy
        // fails, the old text stays.
        char* copy = strdup(text);
        if (!copy) return;
        if (!label->static_txt) free(label->text);
        label->text = copy;
        // NULL on a static text turns it into an owned copy, so the label no longer depends on the
        // caller's buffer.
        label->static_txt = 0;
    } else if (text == NULL && label->static_txt && label->text) {
        label->text = strdup(label->text);
        label->static_txt = 0;
    }
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass needs its own copy; each exit path must
    // end ap2.
    va_copy(ap2, ap);
    // This pass just measures. "%d%%" with 42 returns 3, so 4 bytes are allocated to hold the
    // terminator.
    int n = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    char* text = static_cast<char*>(malloc((size_t)n + 1));
    if (!text) {
        va_end(ap2);
        return;
    }
    vsnprintf(text, (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    lv_label_t* label = (lv_label_t*)obj;
    // Freed after formatting, so the arguments may include the label's current text. A failed
    // format or allocation has already returned with that text intact.
    if (!label->static_txt) free(label->text);
    label->text = text;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text)
{
    lv_label_t* label = (lv_label_t*)obj;
    if (!label->static_txt) free(label->text);
    // The const is cast away for the shared field; static_txt keeps this pointer from being freed.
    // NULL becomes an empty string.
    label->text = const_cast<char*>(text ? text : "");
    label->static_txt = 1;
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode)
{
    lv_label_t* label = (lv_label_t*)obj;
    label->long_mode = long_mode;
    label->offset.x = 0;
    // Zero matches no overflow, so update_scroll starts a fresh animation from the left if the new
    // mode needs one.
    label->scroll_end = 0;
    lv_anim_del(obj, set_ofs_x);
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en)
{
    ((lv_label_t*)obj)->recolor = en;
}

// Returns the live buffer, not a copy; the next text change may free it.
char* lv_label_get_text(const lv_obj_t* obj)
{
    return ((const lv_label_t*)obj)->text;
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj)
{
    return ((const lv_label_t*)obj)->long_mode;
}

bool lv_label_get_recolor(const lv_obj_t* obj)
{
    return ((const lv_label_t*)obj)->recolor;
}
