/*
 * Keeps a container's scroll offset in spec_attr->scroll and shifts the children's coordinates by
 * the same amount, so the two must change together. The scroll calls end in lv_obj_scroll_by,
 * which does both, sends LV_EVENT_SCROLL and requests a redraw. Edge distances are computed on
 * demand from coordinates, padding and border, and the bounded variant uses them as limits.
 * Scrollbar, direction and snap settings are just stored; the scroll calls do not read them.
 */
#include "../lvgl.h"
#include "lv_obj_scroll.h"

#include "lv_core_internal.h"

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, uint8_t mode)
{
    // The setters create spec_attr on first use; the getters fall back to a default while it is
    // still NULL.
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir)
{
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_dir = dir;
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, uint8_t align)
{
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, uint8_t align)
{
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_y = align;
}

uint8_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj)
{
    return obj->spec_attr ? obj->spec_attr->scrollbar_mode : (uint8_t)LV_SCROLLBAR_MODE_AUTO;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->scroll_dir : (lv_dir_t)LV_DIR_ALL; }

/* spec_attr->scroll is the offset applied to the content: scrolled down by n means scroll.y = -n. */
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->spec_attr ? (lv_coord_t)-obj->spec_attr->scroll.x : 0; }
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->spec_attr ? (lv_coord_t)-obj->spec_attr->scroll.y : 0; }
lv_coord_t lv_obj_get_scroll_top(lv_obj_t* obj) { return lv_obj_get_scroll_y(obj); }
lv_coord_t lv_obj_get_scroll_left(lv_obj_t* obj) { return lv_obj_get_scroll_x(obj); }

// Takes the larger of two overhangs: that of the lowest child and that of the object's own
// content. Negative when both end above the content area's bottom edge.
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t* obj)
{
    int32_t lowest = LV_COORD_MIN;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t* c = obj->spec_attr->children[i];
        // lv_obj_scroll_by leaves floating children in place, so they do not count as content that
        // can be scrolled to.
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        lowest = LV_MAX(lowest, (int32_t)c->coords.y2);
    }
    int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // With coords.y2 = 99, a border of 2, pad_bottom 10 and the lowest child ending at 149 this
    // gives 149 + 10 - 97 = 62. With no counted child the minimum is kept, so the self size
    // decides.
    int32_t child_res = lowest == LV_COORD_MIN ? LV_COORD_MIN : lowest + pad_bottom - (obj->coords.y2 - border);
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h -= lv_obj_get_content_height(obj);
    // Child coordinates already include the scroll offset, the self height does not: 200 high in a
    // view of 120, scrolled by 30, leaves 50.
    self_h -= lv_obj_get_scroll_y(obj);
    return (lv_coord_t)LV_MAX(child_res, self_h);
}

lv_coord_t lv_obj_get_scroll_right(lv_obj_t* obj)
{
    int32_t rightmost = LV_COORD_MIN;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t* c = obj->spec_attr->children[i];
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        rightmost = LV_MAX(rightmost, (int32_t)c->coords.x2);
    }
    int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    int32_t child_res =
        rightmost == LV_COORD_MIN ? LV_COORD_MIN : rightmost + pad_right - (obj->coords.x2 - border);
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w -= lv_obj_get_content_width(obj);
    self_w -= lv_obj_get_scroll_x(obj);
    return (lv_coord_t)LV_MAX(child_res, self_w);
}

void lv_obj_scroll_by(lv_obj_t* obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en)
{
    LV_UNUSED(anim_en);
    if (dx == 0 && dy == 0) return;
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll.x = (lv_coord_t)(obj->spec_attr->scroll.x + dx);
    obj->spec_attr->scroll.y = (lv_coord_t)(obj->spec_attr->scroll.y + dy);
    lv_obj_move_children_by(obj, dx, dy, true);
    lv_event_send(obj, LV_EVENT_SCROLL, NULL);
    lv_obj_invalidate(obj);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en)
{
    /* Positive dy moves the content down, which the content above the view allows. */
    lv_coord_t top = lv_obj_get_scroll_top(obj), bottom = LV_MAX(lv_obj_get_scroll_bottom(obj), (lv_coord_t)0);
    lv_coord_t left = lv_obj_get_scroll_left(obj), right = LV_MAX(lv_obj_get_scroll_right(obj), (lv_coord_t)0);
    // With 30 above and 50 below, dy = 80 becomes 30 and dy = -80 becomes -50. Raising a negative
    // bottom to 0 keeps short content from being forced downwards by the gap beneath it.
    dy = LV_CLAMP((lv_coord_t)-bottom, dy, top);
    dx = LV_CLAMP((lv_coord_t)-right, dx, left);
    lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

// Turns an absolute target into a relative move without limits: at 30 with target 100, dx is -70
// and scroll.x goes from -30 to -100.
void lv_obj_scroll_to_x(lv_obj_t* obj, lv_coord_t x, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_by(obj, (lv_coord_t)(lv_obj_get_scroll_x(obj) - x), 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_by(obj, 0, (lv_coord_t)(lv_obj_get_scroll_y(obj) - y), anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en)
{
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return;
    // Pending layout changes would leave stale coordinates for the comparison below.
    lv_obj_update_layout(obj);
    lv_area_t content;
    lv_obj_get_content_coords(parent, &content);
    lv_coord_t dy = 0;
    if (obj->coords.y1 < content.y1) dy = (lv_coord_t)(content.y1 - obj->coords.y1);
    else if (obj->coords.y2 > content.y2) dy = (lv_coord_t)(content.y2 - obj->coords.y2);
    lv_obj_scroll_by(parent, 0, dy, anim_en);
}

// Only input devices are asked, since the calls above finish at once and leave no scroll running.
bool lv_obj_is_scrolling(const lv_obj_t* obj)
{
    for (uint32_t i = 0; i < _lv_indev_count(); i++)
        if (lv_indev_get_scroll_obj(_lv_indev_at(i)) == obj) return true;
    return false;
}

void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en)
{
    LV_UNUSED(obj);
    LV_UNUSED(anim_en);
}
