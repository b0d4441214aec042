/*
 * Places the children of a container along one row or column. The setters store flow, placement
 * and grow as styles and switch the object to this layout; the layout pass reads styles back from
 * the container and its items. The pass gives growing items their size first, since the free space
 * can only be shared out once main sizes are final, and then moves the items one after another.
 * lv_flex_init has to run before the setters, because they write the id it obtains.
 */
#include "../../lvgl.h"
#include "lv_flex.h"

#include <vector>

#include "../../core/lv_core_internal.h"

uint32_t LV_LAYOUT_FLEX;

void lv_flex_init(void) { LV_LAYOUT_FLEX = lv_layout_register(_lv_flex_layout_update, NULL); }

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow)
{
    lv_obj_set_style_flex_flow(obj, (uint8_t)flow, 0);
    // Setting a flow is enough to turn flex on; no separate layout call is needed.
    lv_obj_set_style_layout(obj, (uint16_t)LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place)
{
    lv_obj_set_style_flex_main_place(obj, (uint8_t)main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, (uint8_t)cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, (uint8_t)track_cross_place, 0);
    lv_obj_set_style_layout(obj, (uint16_t)LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow)
{
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // A new grow value changes the siblings' shares too, so the parent is laid out again, not just
    // this object.
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

/* One track (no wrapping): items along the main axis with the gap between them, placed on the cross axis. */
void _lv_flex_layout_update(lv_obj_t* cont, void* user_data)
{
    LV_UNUSED(user_data);
    uint8_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    bool row = (flow & _LV_FLEX_COLUMN) == 0;
    bool rev = (flow & _LV_FLEX_REVERSE) != 0;
    lv_flex_align_t main_place = (lv_flex_align_t)lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    lv_flex_align_t cross_place = (lv_flex_align_t)lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    // In a row the items are the columns, hence pad_column.
    int32_t gap = row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);

    std::vector<lv_obj_t*> items;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(cont); i++) {
        lv_obj_t* c = cont->spec_attr->children[i];
        if (lv_obj_is_layout_positioned(c)) items.push_back(c);
    }
    // Also guards the size() - 1 and the divisions by n below.
    if (items.empty()) return;
    // Only the order turns round: the last child comes first, still counted from the left or top
    // edge.
    if (rev) std::vector<lv_obj_t*>(items.rbegin(), items.rend()).swap(items);

    int32_t avail_main = row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    int32_t avail_cross = row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);

    /* Items that grow share what the fixed ones leave. */
    int32_t fixed = gap * (int32_t)(items.size() - 1);
    int32_t grow_sum = 0;
    for (lv_obj_t* c : items) {
        uint8_t g = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
        if (g) grow_sum += g;
        else fixed += row ? lv_obj_get_width(c) : lv_obj_get_height(c);
    }
    // When the fixed items already overflow, growing ones get size 0 rather than a negative one.
    int32_t free_for_grow = LV_MAX(avail_main - fixed, (int32_t)0);
    int32_t grow_left = free_for_grow, grow_units_left = grow_sum;
    for (lv_obj_t* c : items) {
        uint8_t g = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
        // Written for each item on each pass, so an item whose grow went back to 0 loses the mark.
        if (row) c->w_layout = g ? 1 : 0;
        else c->h_layout = g ? 1 : 0;
        if (!g) continue;
        // Dividing the rest by the units left loses no pixel to rounding: 100 px over three items
        // of grow 1 gives 33, 33, 34.
        int32_t size = grow_units_left ? grow_left * g / grow_units_left : 0;
        grow_left -= size;
        grow_units_left -= g;
        // Called while the old coords still stand, so the area covered before the resize is
        // redrawn.
        lv_obj_invalidate(c);
        if (row) c->coords.x2 = (lv_coord_t)(c->coords.x1 + size - 1);
        else c->coords.y2 = (lv_coord_t)(c->coords.y1 + size - 1);
        lv_obj_mark_layout_as_dirty(c);
    }

    // Measured anew, as the growing items have changed size.
    int32_t total = gap * (int32_t)(items.size() - 1);
    for (lv_obj_t* c : items) total += row ? lv_obj_get_width(c) : lv_obj_get_height(c);
    // Negative on overflow: END then starts before the edge and CENTER sticks out on both sides,
    // while the SPACE modes keep the plain gap from the start.
    int32_t free_space = avail_main - total;
    int32_t n = (int32_t)items.size();
    int32_t start = 0, step_gap = gap;
    switch (main_place) {
    case LV_FLEX_ALIGN_END: start = free_space; break;
    case LV_FLEX_ALIGN_CENTER: start = free_space / 2; break;
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        // With 40 px free and three items, 10 px go before, between and after them.
        if (free_space > 0) { step_gap = gap + free_space / (n + 1); start = free_space / (n + 1); }
        break;
    case LV_FLEX_ALIGN_SPACE_AROUND:
        // With 60 px free and three items, 20 px are added between them and 10 px at the first
        // edge.
        if (free_space > 0) { step_gap = gap + free_space / n; start = free_space / n / 2; }
        break;
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        // A single item has no gap to widen and stays at the start.
        if (free_space > 0 && n > 1) step_gap = gap + free_space / (n - 1);
        break;
    default: break;
    }

    /* A container sized by its content takes the biggest item as its cross size. */
    lv_coord_t cross_style = row ? lv_obj_get_style_height(cont, LV_PART_MAIN) : lv_obj_get_style_width(cont, LV_PART_MAIN);
    if (cross_style == LV_SIZE_CONTENT) {
        avail_cross = 0;
        for (lv_obj_t* c : items) avail_cross = LV_MAX(avail_cross, (int32_t)(row ? lv_obj_get_height(c) : lv_obj_get_width(c)));
    }

    // Subtracting the scroll position keeps a scrolled container scrolled after a new layout.
    int32_t x0 = cont->coords.x1 + lv_obj_get_style_space_left(cont, LV_PART_MAIN) - lv_obj_get_scroll_x(cont);
    int32_t y0 = cont->coords.y1 + lv_obj_get_style_space_top(cont, LV_PART_MAIN) - lv_obj_get_scroll_y(cont);
    int32_t pos = start;
    for (lv_obj_t* c : items) {
        int32_t main_size = row ? lv_obj_get_width(c) : lv_obj_get_height(c);
        int32_t cross_size = row ? lv_obj_get_height(c) : lv_obj_get_width(c);
        int32_t cross = 0;
        // Other placements, the SPACE ones included, leave the item at the cross start.
        if (cross_place == LV_FLEX_ALIGN_END) cross = avail_cross - cross_size;
        else if (cross_place == LV_FLEX_ALIGN_CENTER) cross = (avail_cross - cross_size) / 2;
        int32_t x = row ? x0 + pos : x0 + cross;
        int32_t y = row ? y0 + cross : y0 + pos;
        _lv_obj_set_abs_pos(c, (lv_coord_t)x, (lv_coord_t)y);
        pos += main_size + step_gap;
    }
}
