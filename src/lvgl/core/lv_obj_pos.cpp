/*
 * Computes where objects are and how big they are, and which parts of them need redrawing. Setters
 * write local styles only; marking a layout dirty flags the object and its screen, and
 * lv_obj_update_layout later turns styles into absolute coords, children before parents. Reading
 * coordinates right after a setter therefore needs lv_obj_update_layout first. Size and position
 * changes invalidate the old and the new area and send events, which may dirty the layout again
 * and cause another pass. The last functions clip areas for invalidation and test points for
 * clicks.
 */
#include "../lvgl.h"
#include "lv_obj_pos.h"

#include <stdlib.h>

#include <vector>

#include "lv_core_internal.h"

// One registered layout algorithm. Its index in s_layouts plus 1 is the id that the layout style
// holds.
struct Layout {
    lv_layout_update_cb_t cb;
    void* user_data;
};
static std::vector<Layout> s_layouts;

// Returns a 1-based id, since 0 in the layout style means no layout: the first registration gives
// 1, the second 2. user_data is kept as a bare pointer and handed back on each run, so it must
// stay valid as long as the layout is registered.
uint32_t lv_layout_register(lv_layout_update_cb_t cb, void* user_data)
{
    s_layouts.push_back({cb, user_data});
    return (uint32_t)s_layouts.size();
}

// Numbering starts again at 1 afterwards, so ids handed out earlier must not be reused.
void _lv_layout_reset(void) { s_layouts.clear(); }

bool _lv_obj_is_layer_or_screen(const lv_obj_t* obj) { return obj->parent == NULL; }

// The last argument, selector 0, addresses the main part in its default state.
static void set_local(lv_obj_t* obj, lv_style_prop_t prop, int32_t num)
{
    lv_style_value_t v;
    v.num = num;
    lv_obj_set_local_style_prop(obj, prop, v, 0);
}

/* Setting the value an object already has costs no refresh. */
static void set_local_if_new(lv_obj_t* obj, lv_style_prop_t prop, int32_t num)
{
    lv_style_value_t v;
    // The value is compared only if the property is set locally. A property that comes from a
    // theme or another style is still written, even when the number is the same, so that it
    // becomes a local override.
    if (lv_obj_get_local_style_prop(obj, prop, &v, 0) == LV_RES_OK && v.num == num) return;
    set_local(obj, prop, num);
}

void lv_obj_set_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

// x may be a plain offset or a percentage; it is stored undecoded and resolved against the
// parent's content width in lv_obj_refr_pos.
void lv_obj_set_x(lv_obj_t* obj, lv_coord_t x) { set_local_if_new(obj, LV_STYLE_X, x); }
void lv_obj_set_y(lv_obj_t* obj, lv_coord_t y) { set_local_if_new(obj, LV_STYLE_Y, y); }

void lv_obj_set_size(lv_obj_t* obj, lv_coord_t w, lv_coord_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

// Also takes a percentage or LV_SIZE_CONTENT, both resolved later in lv_obj_refr_size.
void lv_obj_set_width(lv_obj_t* obj, lv_coord_t w) { set_local_if_new(obj, LV_STYLE_WIDTH, w); }
void lv_obj_set_height(lv_obj_t* obj, lv_coord_t h) { set_local_if_new(obj, LV_STYLE_HEIGHT, h); }

// w has to be a pixel count, because the side spaces are added to it arithmetically: 100 with 10
// on each side stores a width of 120. The result is fixed and does not follow later padding
// changes.
void lv_obj_set_content_width(lv_obj_t* obj, lv_coord_t w)
{
    lv_obj_set_width(obj, (lv_coord_t)(w + lv_obj_get_style_space_left(obj, LV_PART_MAIN) +
                                       lv_obj_get_style_space_right(obj, LV_PART_MAIN)));
}

void lv_obj_set_content_height(lv_obj_t* obj, lv_coord_t h)
{
    lv_obj_set_height(obj, (lv_coord_t)(h + lv_obj_get_style_space_top(obj, LV_PART_MAIN) +
                                        lv_obj_get_style_space_bottom(obj, LV_PART_MAIN)));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { set_local(obj, LV_STYLE_LAYOUT, (int32_t)layout); }

// True when the parent's layout, not the object's own x, y and align styles, decides its place.
// Hidden, floating and layout-ignoring children are excluded, and so is a screen, which has no
// parent.
bool lv_obj_is_layout_positioned(const lv_obj_t* obj)
{
    if (lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    lv_obj_t* parent = obj->parent;
    return parent && lv_obj_get_style_layout(parent, LV_PART_MAIN) != 0;
}

// Only sets flags; the work is done in lv_obj_update_layout. The object's flag says what to
// recompute, the screen's flag says that a pass is needed at all.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj)
{
    if (obj == NULL) return;
    obj->layout_inv = 1;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
    lv_disp_t* disp = lv_obj_get_disp(scr);
    // The refresh timer may be paused while nothing changes, so it is resumed to get the new
    // layout processed.
    if (disp && disp->refr_timer) lv_timer_resume(disp->refr_timer);
}

// Visits children first, because an object sized by its content needs their finished sizes. The
// whole tree is walked, but only objects with layout_inv set are recomputed.
static void layout_update_core(lv_obj_t* obj)
{
    uint32_t n = lv_obj_get_child_cnt(obj);
    // The count is read again on each turn because events sent during the recursion may remove
    // children; n keeps children added meanwhile out of this walk.
    for (uint32_t i = 0; i < n && i < lv_obj_get_child_cnt(obj); i++) layout_update_core(obj->spec_attr->children[i]);
    if (!obj->layout_inv) return;
    // Cleared before the work, so that a mark set by an event below survives for the next pass.
    obj->layout_inv = 0;
    lv_obj_refr_size(obj);
    lv_obj_refr_pos(obj);
    if (lv_obj_get_child_cnt(obj) > 0) {
        uint32_t id = lv_obj_get_style_layout(obj, LV_PART_MAIN);
        // Runs after the object has its own size, which the layout needs to place the children in.
        // An id beyond the registered range is ignored.
        if (id > 0 && id <= s_layouts.size()) s_layouts[id - 1].cb(obj, s_layouts[id - 1].user_data);
    }
}

void lv_obj_update_layout(const lv_obj_t* obj)
{
    static bool s_running;
    if (s_running) return; /* a size event asked for it again: the loop below covers it */
    s_running = true;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    /* Changes made while updating mark the screen again; a bound keeps a faulty style from spinning. */
    for (int pass = 0; scr->scr_layout_inv && pass < 64; pass++) {
        // Cleared before the walk for the same reason as layout_inv: a change made during the pass
        // must set it again to get another one.
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
    }
    s_running = false;
}

/* ---- size ---- */

lv_coord_t lv_clamp_width(lv_coord_t width, lv_coord_t min_width, lv_coord_t max_width, lv_coord_t ref_width)
{
    if (LV_COORD_IS_PCT(min_width)) min_width = (lv_coord_t)((ref_width * LV_COORD_GET_PCT(min_width)) / 100);
    if (LV_COORD_IS_PCT(max_width)) max_width = (lv_coord_t)((ref_width * LV_COORD_GET_PCT(max_width)) / 100);
    return LV_CLAMP(min_width, width, max_width);
}

lv_coord_t lv_clamp_height(lv_coord_t height, lv_coord_t min_height, lv_coord_t max_height, lv_coord_t ref_height)
{
    return lv_clamp_width(height, min_height, max_height, ref_height);
}

// Floating children do not stretch their parent, and neither do hidden ones.
static bool counts_for_content(const lv_obj_t* child)
{
    return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

/* Size along one axis that holds the children and the object's own content (from LV_EVENT_GET_SELF_SIZE). */
static lv_coord_t content_size(lv_obj_t* obj, bool hor)
{
    lv_coord_t before = hor ? lv_obj_get_style_space_left(obj, LV_PART_MAIN) : lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    lv_coord_t after = hor ? lv_obj_get_style_space_right(obj, LV_PART_MAIN) : lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    // The object's own content, such as text, competes with the children: the larger of the two
    // decides, not their sum.
    lv_coord_t self = hor ? lv_obj_get_self_width(obj) : lv_obj_get_self_height(obj);
    int32_t child_res = 0;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t* c = obj->spec_attr->children[i];
        if (!counts_for_content(c)) continue;
        int32_t size = hor ? lv_obj_get_width(c) : lv_obj_get_height(c);
        int32_t far_edge;
        if (lv_obj_is_layout_positioned(c)) {
            // A layout has already placed this child, so its real edge is measured from the start
            // of the content area. With obj x1 10, before 5, child x2 64 and no scroll this gives
            // 64 - 10 - 5 + 1 = 50. Scrolling shifts children back by the scroll offset, so adding
            // it keeps the result independent of the scroll position.
            far_edge = hor ? c->coords.x2 - obj->coords.x1 - before + 1 + lv_obj_get_scroll_x(obj)
                           : c->coords.y2 - obj->coords.y1 - before + 1 + lv_obj_get_scroll_y(obj);
        } else {
            lv_align_t al = lv_obj_get_style_align(c, LV_PART_MAIN);
            int32_t pos = hor ? lv_obj_get_style_x(c, LV_PART_MAIN) : lv_obj_get_style_y(c, LV_PART_MAIN);
            // A percentage position depends on the very size being computed here, so it counts as
            // 0.
            if (LV_COORD_IS_PCT(pos)) pos = 0;
            /* Aligned to the start: the offset adds; aligned elsewhere the offset only pushes outwards. */
            bool at_start = al == LV_ALIGN_DEFAULT || al == LV_ALIGN_TOP_LEFT ||
                            (hor ? (al == LV_ALIGN_LEFT_MID || al == LV_ALIGN_BOTTOM_LEFT)
                                 : (al == LV_ALIGN_TOP_MID || al == LV_ALIGN_TOP_RIGHT));
            // A start-aligned child of size 40 at 10 needs 50; a right-aligned one at -10 also
            // needs 50.
            far_edge = at_start ? pos + size : size + LV_ABS(pos);
        }
        if (far_edge > child_res) child_res = far_edge;
    }
    return (lv_coord_t)(LV_MAX(child_res, (int32_t)self) + before + after);
}

// Returns true if the size changed. Only x2 and y2 move, the top-left corner stays; positioning is
// left to lv_obj_refr_pos, which runs next because alignment depends on the new size.
bool lv_obj_refr_size(lv_obj_t* obj)
{
    // Screens and layers ignore their size styles and fill the display. Handling them first also
    // guarantees a non-null parent below.
    if (_lv_obj_is_layer_or_screen(obj)) {
        lv_disp_t* disp = lv_obj_get_disp(obj);
        if (disp == NULL) return false;
        lv_coord_t w = lv_disp_get_hor_res(disp), h = lv_disp_get_ver_res(disp);
        if (lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;
        obj->coords.x2 = (lv_coord_t)(obj->coords.x1 + w - 1);
        obj->coords.y2 = (lv_coord_t)(obj->coords.y1 + h - 1);
        lv_obj_invalidate(obj);
        return true;
    }
    lv_obj_t* parent = obj->parent;
    lv_coord_t pw = lv_obj_get_content_width(parent);
    lv_coord_t ph = lv_obj_get_content_height(parent);

    lv_coord_t w;
    // A width assigned by the parent's layout is kept; the style would otherwise overwrite it on
    // each pass.
    if (obj->w_layout) {
        w = lv_obj_get_width(obj);
    } else {
        w = lv_obj_get_style_width(obj, LV_PART_MAIN);
        if (w == LV_SIZE_CONTENT) w = content_size(obj, true);
        else if (LV_COORD_IS_PCT(w)) w = (lv_coord_t)((pw * LV_COORD_GET_PCT(w)) / 100);
        w = lv_clamp_width(w, lv_obj_get_style_min_width(obj, LV_PART_MAIN),
                           lv_obj_get_style_max_width(obj, LV_PART_MAIN), pw);
    }
    lv_coord_t h;
    if (obj->h_layout) {
        h = lv_obj_get_height(obj);
    } else {
        h = lv_obj_get_style_height(obj, LV_PART_MAIN);
        if (h == LV_SIZE_CONTENT) h = content_size(obj, false);
        else if (LV_COORD_IS_PCT(h)) h = (lv_coord_t)((ph * LV_COORD_GET_PCT(h)) / 100);
        h = lv_clamp_height(h, lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                            lv_obj_get_style_max_height(obj, LV_PART_MAIN), ph);
    }
    // A parent whose side spaces exceed its width has a negative content width, and a percentage
    // of that is negative too. Width 0 is stored as x2 = x1 - 1.
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Stopping here when nothing changed keeps the events below from triggering further passes,
    // which is how the update loop settles.
    if (lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;

    lv_obj_invalidate(obj);
    // Handlers of the size event get the previous coordinates as parameter and can read the new
    // ones from the object.
    lv_area_t old = obj->coords;
    obj->coords.x2 = (lv_coord_t)(obj->coords.x1 + w - 1);
    obj->coords.y2 = (lv_coord_t)(obj->coords.y1 + h - 1);
    lv_event_send(obj, LV_EVENT_SIZE_CHANGED, &old);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    // Comes after the size event; it invalidates again by itself if the extra draw size turns out
    // different.
    lv_obj_refresh_ext_draw_size(obj);
    return true;
}

lv_coord_t lv_obj_get_self_width(const lv_obj_t* obj)
{
    // Handlers write their need into p, and 0 remains if none does. LV_COORD_MIN in y marks the
    // axis that is not being asked for.
    lv_point_t p = {0, LV_COORD_MIN};
    lv_event_send((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

lv_coord_t lv_obj_get_self_height(const lv_obj_t* obj)
{
    lv_point_t p = {LV_COORD_MIN, 0};
    lv_event_send((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// The object's own content matters to the layout only if at least one side is sized by content;
// with two other sizes nothing is marked and false is returned.
bool lv_obj_refresh_self_size(lv_obj_t* obj)
{
    lv_coord_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    lv_coord_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if (w != LV_SIZE_CONTENT && h != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

/* ---- position ---- */

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { set_local(obj, LV_STYLE_ALIGN, align); }

void lv_obj_align(lv_obj_t* obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

// A one-time placement: the result is stored as a fixed top-left offset, so the object does not
// follow base when that moves later. A null base means the parent.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    // Both rectangles are read from coords below, so pending style changes have to be applied
    // first.
    lv_obj_update_layout(obj);
    if (base == NULL) base = obj->parent;
    if (base == NULL) return;
    lv_obj_update_layout(base);
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return;
    if (align == LV_ALIGN_DEFAULT) align = LV_ALIGN_TOP_LEFT;

    /* Inside kinds align to the base's content area, the OUT_ kinds to its outer edges. */
    lv_area_t base_area = base->coords;
    if (align <= LV_ALIGN_CENTER) lv_obj_get_content_coords(base, &base_area);
    lv_area_t placed = obj->coords;
    lv_area_align(&base_area, &placed, align, x_ofs, y_ofs);

    /* Back to the parent's content coordinates, which lv_obj_set_pos takes. */
    lv_coord_t x = (lv_coord_t)(placed.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) -
                                lv_obj_get_style_space_left(parent, LV_PART_MAIN));
    lv_coord_t y = (lv_coord_t)(placed.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) -
                                lv_obj_get_style_space_top(parent, LV_PART_MAIN));
    // The requested alignment is already part of x and y; leaving another align style in place
    // would apply an alignment a second time.
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_refr_pos(lv_obj_t* obj)
{
    // The parent's layout owns this position; moving the object here would undo it.
    if (lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t* parent = obj->parent;
    lv_coord_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    lv_coord_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    if (parent == NULL) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    lv_coord_t pw = lv_obj_get_content_width(parent);
    lv_coord_t ph = lv_obj_get_content_height(parent);
    if (LV_COORD_IS_PCT(x)) x = (lv_coord_t)((pw * LV_COORD_GET_PCT(x)) / 100);
    if (LV_COORD_IS_PCT(y)) y = (lv_coord_t)((ph * LV_COORD_GET_PCT(y)) / 100);
    lv_align_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
    if (align != LV_ALIGN_DEFAULT && align != LV_ALIGN_TOP_LEFT) {
        // Both areas start at 0, so the aligned corner comes out relative to the content area, as
        // lv_obj_move_to expects. A 50 by 20 object centred in 200 by 100 with an x offset of 10
        // lands at 85, 40.
        lv_area_t content = {0, 0, (lv_coord_t)(pw - 1), (lv_coord_t)(ph - 1)};
        lv_area_t placed = {0, 0, (lv_coord_t)(lv_obj_get_width(obj) - 1), (lv_coord_t)(lv_obj_get_height(obj) - 1)};
        lv_area_align(&content, &placed, align, x, y);
        x = placed.x1;
        y = placed.y1;
    }
    lv_obj_move_to(obj, x, y);
}

// Takes display coordinates and shifts the whole subtree by the same distance, since children
// store absolute coordinates too.
void _lv_obj_set_abs_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_coord_t dx = (lv_coord_t)(x - obj->coords.x1);
    lv_coord_t dy = (lv_coord_t)(y - obj->coords.y1);
    if (dx == 0 && dy == 0) return;
    // Must run before the move, while coords still describe the area to be erased.
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, dx, dy);
    lv_obj_move_children_by(obj, dx, dy, false);
    lv_obj_invalidate(obj);
}

void lv_obj_move_to(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t* parent = obj->parent;
    if (parent) {
        x = (lv_coord_t)(x + parent->coords.x1 - lv_obj_get_scroll_x(parent));
        y = (lv_coord_t)(y + parent->coords.y1 - lv_obj_get_scroll_y(parent));
        if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x = (lv_coord_t)(x + lv_obj_get_style_space_left(parent, LV_PART_MAIN));
            y = (lv_coord_t)(y + lv_obj_get_style_space_top(parent, LV_PART_MAIN));
        }
    }
    // An unmoved object sends no LV_EVENT_CHILD_CHANGED, so a stable layout does not keep waking
    // its parent.
    if (x == obj->coords.x1 && y == obj->coords.y1) return;
    _lv_obj_set_abs_pos(obj, x, y);
    if (parent) lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
}

// Changes coordinates without invalidating or sending events; that is left to the caller.
// ignore_floating applies to direct children only, because whatever sits below a moved child has
// to move along with it.
void lv_obj_move_children_by(lv_obj_t* obj, lv_coord_t x_diff, lv_coord_t y_diff, bool ignore_floating)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t* c = obj->spec_attr->children[i];
        if (ignore_floating && lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&c->coords, x_diff, y_diff);
        lv_obj_move_children_by(c, x_diff, y_diff, false);
    }
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

// Gives the position within the parent's content area with scrolling taken out, so it does not
// change when the parent scrolls. A screen returns its absolute x1.
lv_coord_t lv_obj_get_x(const lv_obj_t* obj)
{
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return obj->coords.x1;
    return (lv_coord_t)(obj->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) -
                        lv_obj_get_style_space_left(parent, LV_PART_MAIN));
}

lv_coord_t lv_obj_get_y(const lv_obj_t* obj)
{
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return obj->coords.y1;
    return (lv_coord_t)(obj->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) -
                        lv_obj_get_style_space_top(parent, LV_PART_MAIN));
}

// One past the last pixel: x 10 and width 50 give 60, whereas the last covered column is 59.
lv_coord_t lv_obj_get_x2(const lv_obj_t* obj) { return (lv_coord_t)(lv_obj_get_x(obj) + lv_obj_get_width(obj)); }
lv_coord_t lv_obj_get_y2(const lv_obj_t* obj) { return (lv_coord_t)(lv_obj_get_y(obj) + lv_obj_get_height(obj)); }
// Returns the raw style value, which can be an encoded percentage or an offset from the alignment
// point, not a computed position.
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }
lv_coord_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }
lv_coord_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

// Can be negative when the side spaces add up to more than the width.
lv_coord_t lv_obj_get_content_width(const lv_obj_t* obj)
{
    return (lv_coord_t)(lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
                        lv_obj_get_style_space_right(obj, LV_PART_MAIN));
}

lv_coord_t lv_obj_get_content_height(const lv_obj_t* obj)
{
    return (lv_coord_t)(lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
                        lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area)
{
    *area = obj->coords;
    area->x1 = (lv_coord_t)(area->x1 + lv_obj_get_style_space_left(obj, LV_PART_MAIN));
    area->x2 = (lv_coord_t)(area->x2 - lv_obj_get_style_space_right(obj, LV_PART_MAIN));
    area->y1 = (lv_coord_t)(area->y1 + lv_obj_get_style_space_top(obj, LV_PART_MAIN));
    area->y2 = (lv_coord_t)(area->y2 - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}

/* ---- invalidation and hit test ---- */

static bool on_shown_layer(const lv_obj_t* scr, const lv_disp_t* disp)
{
    // The previous screen and the one about to load count as well, so both keep redrawing during a
    // screen change.
    return scr == disp->act_scr || scr == disp->prev_scr || scr == disp->top_layer || scr == disp->sys_layer ||
           scr == disp->scr_to_load;
}

// area is both input and output: on true it holds the visible remainder, on false it may be partly
// clipped and should not be used.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area)
{
    if (obj == NULL || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    lv_disp_t* disp = lv_obj_get_disp(scr);
    if (disp == NULL || !on_shown_layer(scr, disp)) return false;
    /* Clipped by the object itself (with its extra draw area) and every parent without visible overflow. */
    lv_area_t own = obj->coords;
    lv_coord_t ext = _lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&own, ext, ext);
    if (!_lv_area_intersect(area, area, &own)) return false;
    for (const lv_obj_t* p = obj->parent; p; p = p->parent) {
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        // Such a parent does not clip, but the walk goes on, since an ancestor further up may
        // still clip or be hidden.
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) continue;
        if (!_lv_area_intersect(area, area, &p->coords)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj)
{
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area)
{
    if (obj == NULL) return;
    // Clipping modifies its argument, so a copy protects the caller's const area.
    lv_area_t a = *area;
    if (!lv_obj_area_is_visible(obj, &a)) return;
    _lv_inv_area(lv_obj_get_disp(obj), &a);
}

void lv_obj_invalidate(const lv_obj_t* obj)
{
    if (obj == NULL) return;
    lv_area_t a = obj->coords;
    lv_coord_t ext = _lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&a, ext, ext);
    lv_obj_invalidate_area(obj, &a);
}

// Enlarges the touch area on all four sides without affecting size or drawing.
void lv_obj_set_ext_click_area(lv_obj_t* obj, lv_coord_t size)
{
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->ext_click_pad = size;
}

void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area)
{
    *area = obj->coords;
    if (obj->spec_attr) lv_area_increase(area, obj->spec_attr->ext_click_pad, obj->spec_attr->ext_click_pad);
}

bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point)
{
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    if (!_lv_area_is_point_on(&a, point, 0)) return false;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_ADV_HITTEST)) {
        // The point is already inside the click area, so the result starts as true and a handler
        // only has to clear it for spots that should not count, such as the corners of a round
        // widget.
        lv_hit_test_info_t info = {point, true};
        lv_event_send(obj, LV_EVENT_HIT_TEST, &info);
        return info.res;
    }
    return true;
}
