/*
 * Implements a drop-down from two cooperating widgets: the closed field and a list object that
 * exists only while open. Options are one newline-separated string, and rows are found by index
 * through the shared option-list helpers. Opening creates the list on the display's top layer and
 * links the two objects to each other; both ways of ending, closing the field or deleting the
 * list, must break that link. A press in the list moves the highlight, and a release on a row
 * stores the selection, closes the list and then notifies the field's listeners.
 */
#include "lv_dropdown.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../core/lv_disp.h"
#include "../core/lv_indev.h"
#include "lv_option_list.h"
#include "lv_widget_util.h"

static void lv_dropdown_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_dropdown_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_dropdown_event(const lv_obj_class_t* class_p, lv_event_t* e);
static void lv_dropdownlist_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_dropdownlist_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_dropdownlist_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_dropdown_class = {
    &lv_obj_class, lv_dropdown_constructor, lv_dropdown_destructor, NULL, lv_dropdown_event,
    (LV_DPI_DEF * 5) / 4, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_GROUP_DEF_TRUE,
    sizeof(lv_dropdown_t),
};

const lv_obj_class_t lv_dropdownlist_class = {
    &lv_obj_class, lv_dropdownlist_constructor, lv_dropdownlist_destructor, NULL, lv_dropdownlist_event,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_dropdown_list_t),
};

// Shared by the fields and their lists, and filled once by whichever constructor runs first.
static lv_style_t s_main, s_selected;

static void init_look(void)
{
    static bool ready;
    if (ready) return;
    _lv_options_init_look(&s_main, &s_selected);
    ready = true;
}

lv_obj_t* lv_dropdown_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_dropdown_class, parent);
}

// Setting the default options runs free_options first, which relies on options still being NULL in
// a new object.
static void lv_dropdown_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    d->dir = LV_DIR_BOTTOM;
    d->selected_highlight = 1;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_dropdown_set_options_static(obj, "Option 1\nOption 2\nOption 3");
}

// Only text copied by lv_dropdown_set_options is freed; static text belongs to the caller.
// static_txt must therefore still describe the old pointer when this runs, and is updated
// afterwards.
static void free_options(lv_dropdown_t* d)
{
    if (!d->static_txt) free(d->options);
    d->options = NULL;
}

static void lv_dropdown_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    // The list is a child of the top layer, not of the field, so it would outlive the field and
    // keep a dangling pointer if it weren't closed here.
    lv_dropdown_close(obj);
    free_options((lv_dropdown_t*)obj);
}

// Must follow each change of the options pointer, since option_cnt is cached. A selection past the
// new end moves to the last row: with index 4 and 3 options left it becomes 2, and with none it
// becomes 0.
static void options_changed(lv_obj_t* obj)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    d->option_cnt = _lv_options_count(d->options);
    if (d->sel_opt_id >= d->option_cnt) d->sel_opt_id = (uint16_t)(d->option_cnt ? d->option_cnt - 1 : 0);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
    if (d->list) lv_obj_invalidate(d->list);
}

// Keeps only the pointer, so the text must stay valid while it is set. NULL brings the selected
// option back.
void lv_dropdown_set_text(lv_obj_t* obj, const char* txt)
{
    ((lv_dropdown_t*)obj)->text = txt;
    lv_obj_invalidate(obj);
}

void lv_dropdown_set_options(lv_obj_t* obj, const char* options)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    // The copy is made before the old text is freed, so options may point into the current string,
    // and a failed allocation leaves the old options in place. NULL counts as an empty list.
    char* copy = strdup(options ? options : "");
    if (!copy) return;
    free_options(d);
    d->options = copy;
    d->static_txt = 0;
    options_changed(obj);
}

// The string is used in place: it must outlive its use here, and editing it later doesn't update
// the cached count.
void lv_dropdown_set_options_static(lv_obj_t* obj, const char* options)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    free_options(d);
    d->options = const_cast<char*>(options ? options : "");
    d->static_txt = 1;
    options_changed(obj);
}

// Splits the options into rows, inserts one and joins them again: "A\nB" with "X" at 1 becomes
// "A\nX\nB". The result is always stored as an owned copy, even if the options were static. The
// selection stays at its index, so a row inserted before it changes which text is selected.
void lv_dropdown_add_option(lv_obj_t* obj, const char* option, uint32_t pos)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    std::vector<std::string> rows;
    std::string old = d->options ? d->options : "";
    // An empty string means no rows; splitting it would give one empty row ahead of the new
    // option.
    if (!old.empty()) {
        size_t start = 0, nl;
        while ((nl = old.find('\n', start)) != std::string::npos) {
            rows.push_back(old.substr(start, nl - start));
            start = nl + 1;
        }
        rows.push_back(old.substr(start));
    }
    // A pos at or beyond the row count appends, which is how LV_DROPDOWN_POS_LAST works.
    rows.insert(rows.begin() + (pos < rows.size() ? pos : rows.size()), option ? option : "");
    std::string joined;
    for (size_t i = 0; i < rows.size(); i++) joined += (i ? "\n" : "") + rows[i];
    lv_dropdown_set_options(obj, joined.c_str());
}

void lv_dropdown_clear_options(lv_obj_t* obj)
{
    lv_dropdown_set_options(obj, "");
}

// Too large an index selects the last option: 9 with 3 options gives 2. Without options the call
// is ignored. No LV_EVENT_VALUE_CHANGED is sent; that comes only from a choice in the list.
void lv_dropdown_set_selected(lv_obj_t* obj, uint16_t sel_opt)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    if (d->option_cnt == 0) return;
    d->sel_opt_id = sel_opt < d->option_cnt ? sel_opt : (uint16_t)(d->option_cnt - 1);
    // The list highlights pr_opt_id, so it has to follow for an open list to show the new
    // selection.
    d->pr_opt_id = d->sel_opt_id;
    lv_obj_invalidate(obj);
    if (d->list) lv_obj_invalidate(d->list);
}

// Read only when the list opens, so a list already open stays where it is.
void lv_dropdown_set_dir(lv_obj_t* obj, lv_dir_t dir)
{
    ((lv_dropdown_t*)obj)->dir = dir;
}

void lv_dropdown_set_symbol(lv_obj_t* obj, const void* symbol)
{
    LV_UNUSED(obj);
    LV_UNUSED(symbol);
}

void lv_dropdown_set_selected_highlight(lv_obj_t* obj, bool en)
{
    ((lv_dropdown_t*)obj)->selected_highlight = en;
}

lv_obj_t* lv_dropdown_get_list(lv_obj_t* obj)
{
    return ((lv_dropdown_t*)obj)->list;
}

const char* lv_dropdown_get_text(lv_obj_t* obj)
{
    return ((lv_dropdown_t*)obj)->text;
}

const char* lv_dropdown_get_options(const lv_obj_t* obj)
{
    const lv_dropdown_t* d = (const lv_dropdown_t*)obj;
    return d->options ? d->options : "";
}

uint16_t lv_dropdown_get_selected(const lv_obj_t* obj)
{
    return ((const lv_dropdown_t*)obj)->sel_opt_id;
}

uint16_t lv_dropdown_get_option_cnt(const lv_obj_t* obj)
{
    return ((const lv_dropdown_t*)obj)->option_cnt;
}

void lv_dropdown_get_selected_str(const lv_obj_t* obj, char* buf, uint32_t buf_size)
{
    const lv_dropdown_t* d = (const lv_dropdown_t*)obj;
    _lv_options_get(d->options, d->sel_opt_id, buf, buf_size);
}

// Returns the first row whose text matches exactly, including case, or -1 if there is none.
int32_t lv_dropdown_get_option_index(lv_obj_t* obj, const char* option)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    char buf[128];
    for (uint16_t i = 0; i < d->option_cnt; i++) {
        _lv_options_get(d->options, i, buf, sizeof(buf));
        if (strcmp(buf, option) == 0) return i;
    }
    return -1;
}

lv_dir_t lv_dropdown_get_dir(const lv_obj_t* obj)
{
    return ((const lv_dropdown_t*)obj)->dir;
}

void lv_dropdown_open(lv_obj_t* obj)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    if (d->list) return;
    // The position and size of the list are taken from the field's coordinates, which may be out
    // of date until the layout has run.
    lv_obj_update_layout(obj);
    lv_obj_t* top = lv_disp_get_layer_top(lv_obj_get_disp(obj));
    lv_obj_t* list = lv_obj_class_create_obj(&lv_dropdownlist_class, top);
    if (!list) return;
    ((lv_dropdown_list_t*)list)->dropdown = obj;
    lv_obj_class_init_obj(list);
    d->list = list;
    // The highlight starts on the current selection.
    d->pr_opt_id = d->sel_opt_id;
    lv_obj_add_state(obj, LV_STATE_CHECKED);

    // Under the drop-down (or above it), as wide, as high as its rows allow.
    lv_coord_t ver = lv_obj_get_height(top);
    lv_coord_t border = lv_obj_get_style_border_width(list, LV_PART_MAIN);
    lv_coord_t want = (lv_coord_t)(_lv_options_row_height(obj) * d->option_cnt + 2 * border);
    bool up = d->dir == LV_DIR_TOP;
    // Pixels free between the field and the screen edge on the chosen side. On a 320 high layer a
    // field ending at y2 = 239 has 320 - 239 - 1 = 80 below it.
    lv_coord_t room = up ? obj->coords.y1 : (lv_coord_t)(ver - obj->coords.y2 - 1);
    // Flips upwards only if the rows don't fit below and there is more space above. With want =
    // 102, room = 80 and y1 = 200 the list goes up, gets its full 102 and starts at 200 - 102 =
    // 98. LV_DIR_TOP is never flipped down.
    if (!up && room < want && obj->coords.y1 > room) {
        up = true;
        room = obj->coords.y1;
    }
    // When the rows fit on neither side the list is cut to the room there is.
    lv_coord_t h = want < room ? want : room;
    lv_obj_set_size(list, lv_obj_get_width(obj), h);
    lv_obj_set_pos(list, obj->coords.x1, up ? (lv_coord_t)(obj->coords.y1 - h) : (lv_coord_t)(obj->coords.y2 + 1));
    lv_obj_invalidate(obj);
}

void lv_dropdown_close(lv_obj_t* obj)
{
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    // Done before the check for a list, so the checked look goes away even when nothing is open.
    lv_obj_clear_state(obj, LV_STATE_CHECKED);
    if (!d->list) return;
    lv_obj_t* list = d->list;
    // Both links are cut before the deletion, so the list's destructor finds no field to update
    // and events sent meanwhile are ignored.
    d->list = NULL;
    ((lv_dropdown_list_t*)list)->dropdown = NULL;
    lv_obj_del(list);
    lv_obj_invalidate(obj);
}

bool lv_dropdown_is_open(lv_obj_t* obj)
{
    return ((lv_dropdown_t*)obj)->list != NULL;
}

// A small chevron instead of a symbol glyph (the FreeType fonts have none).
static void draw_arrow(lv_draw_ctx_t* ctx, lv_obj_t* obj, const lv_area_t* content, bool open)
{
    lv_draw_line_dsc_t line;
    lv_draw_line_dsc_init(&line);
    line.color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    line.width = 2;
    line.round_start = line.round_end = 1;
    // The chevron takes the last 10 pixels of the content. y grows downwards, so the negative dy
    // of a closed field puts the middle point lowest and the arrow points down; open, it points
    // up.
    lv_coord_t cx = (lv_coord_t)(content->x2 - 5), cy = (lv_coord_t)((content->y1 + content->y2) / 2);
    lv_coord_t dy = open ? 2 : -2;
    lv_point_t a = {(lv_coord_t)(cx - 5), (lv_coord_t)(cy + dy)}, b = {cx, (lv_coord_t)(cy - dy)},
               c = {(lv_coord_t)(cx + 5), (lv_coord_t)(cy + dy)};
    lv_draw_line(ctx, &line, &a, &b);
    lv_draw_line(ctx, &line, &b, &c);
}

static void lv_dropdown_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(&lv_dropdown_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_dropdown_t* d = (lv_dropdown_t*)obj;
    if (code == LV_EVENT_RELEASED) {
        lv_indev_t* indev = lv_event_get_indev(e);
        // This release ends a scroll and isn't a click, so the list stays as it is.
        if (indev && lv_indev_get_scroll_obj(indev)) return;
        if (d->list) lv_dropdown_close(obj);
        else lv_dropdown_open(obj);
    } else if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t* p = lv_event_get_self_size_info(e);
        lv_coord_t h = lv_font_get_line_height(_lv_widget_font(obj, LV_PART_MAIN));
        // Only ever raises the size, so a larger height already asked for is kept.
        if (h > p->y) p->y = h;
    } else if (code == LV_EVENT_DRAW_MAIN) {
        lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        draw_arrow(ctx, obj, &content, d->list != NULL);
        char buf[128];
        const char* txt = d->text;
        if (!txt) {
            _lv_options_get(d->options, d->sel_opt_id, buf, sizeof(buf));
            txt = buf;
        }
        lv_area_t text_area = content;
        // Leaves the arrow's 10 pixels and a small gap free.
        text_area.x2 = (lv_coord_t)(content.x2 - 14);
        lv_draw_label_dsc_t dsc;
        lv_draw_label_dsc_init(&dsc);
        lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
        // Keeps long text on one line instead of wrapping; the clip below cuts what passes the
        // text area.
        dsc.flag |= LV_TEXT_FLAG_EXPAND;
        LvClipGuard clip(ctx, &text_area);
        // The text is treated as an option list of its own, hence row 0.
        if (clip.ok) _lv_options_draw_row(ctx, &dsc, txt, 0, &text_area);
    }
}

/* ---- the open list ---- */

static void lv_dropdownlist_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    init_look();
    lv_obj_add_style(obj, &s_main, LV_PART_MAIN);
    lv_obj_add_style(obj, &s_selected, LV_PART_SELECTED);
    // Vertical padding is removed because rows are placed and hit-tested straight from the inner
    // edge of the border.
    lv_obj_set_style_pad_top(obj, 0, 0);
    lv_obj_set_style_pad_bottom(obj, 0, 0);
}

static void lv_dropdownlist_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    // Deleted with the top layer: the drop-down must forget it.
    lv_obj_t* dd = ((lv_dropdown_list_t*)obj)->dropdown;
    // After lv_dropdown_close this is NULL already; it is set only when something else deletes the
    // list.
    if (dd) {
        ((lv_dropdown_t*)dd)->list = NULL;
        lv_obj_clear_state(dd, LV_STATE_CHECKED);
    }
}

// Turns the pointer's y into a row, or -1 without an input device or outside the rows. With the
// list at y1 = 100, a border of 1 and rows of 20, y = 145 gives 44 / 20 = row 2. Must use the same
// border and row height as the drawing code.
static int32_t row_at(lv_obj_t* list, lv_dropdown_t* d, lv_indev_t* indev)
{
    if (!indev) return -1;
    lv_point_t p;
    lv_indev_get_point(indev, &p);
    lv_coord_t border = lv_obj_get_style_border_width(list, LV_PART_MAIN);
    int32_t row = (p.y - list->coords.y1 - border) / _lv_options_row_height(&d->obj);
    return row >= 0 && row < d->option_cnt ? row : -1;
}

static void lv_dropdownlist_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(&lv_dropdownlist_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* list = lv_event_get_current_target(e);
    lv_obj_t* dd = ((lv_dropdown_list_t*)list)->dropdown;
    // A list being closed has lost its field and has nothing left to show or select.
    if (!dd) return;
    lv_dropdown_t* d = (lv_dropdown_t*)dd;
    if (code == LV_EVENT_PRESSED) {
        int32_t row = row_at(list, d, lv_event_get_indev(e));
        if (row >= 0) {
            d->pr_opt_id = (uint16_t)row;
            lv_obj_invalidate(list);
        }
    } else if (code == LV_EVENT_RELEASED) {
        lv_indev_t* indev = lv_event_get_indev(e);
        if (indev && lv_indev_get_scroll_obj(indev)) return;
        int32_t row = row_at(list, d, indev);
        // A release off the rows keeps the list open and the selection unchanged.
        if (row < 0) return;
        d->sel_opt_id = (uint16_t)row;
        d->pr_opt_id = (uint16_t)row;
        // The selection is stored and the list closed before the event goes out, so handlers see
        // the new value and a closed field. list is gone after this call; only dd may be used.
        // Picking the row already selected sends the event too.
        lv_dropdown_close(dd);
        lv_event_send(dd, LV_EVENT_VALUE_CHANGED, NULL);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
        lv_coord_t rh = _lv_options_row_height(dd);
        lv_coord_t border = lv_obj_get_style_border_width(list, LV_PART_MAIN);
        lv_area_t inner = list->coords;
        lv_area_increase(&inner, (lv_coord_t)-border, (lv_coord_t)-border);
        // Rows that don't fit in a shortened list are cut here, so they don't paint over the
        // border or below it.
        LvClipGuard clip(ctx, &inner);
        if (!clip.ok) return;
        lv_draw_label_dsc_t normal, selected;
        lv_draw_label_dsc_init(&normal);
        lv_obj_init_draw_label_dsc(dd, LV_PART_MAIN, &normal);
        lv_draw_label_dsc_init(&selected);
        lv_obj_init_draw_label_dsc(list, LV_PART_SELECTED, &selected);
        // The selected style may name no font; the field's own is used then.
        if (!selected.font) selected.font = normal.font;
        lv_area_t content;
        lv_obj_get_content_coords(list, &content);
        for (uint16_t i = 0; i < d->option_cnt; i++) {
            lv_area_t row = {content.x1, (lv_coord_t)(inner.y1 + i * rh), content.x2,
                             (lv_coord_t)(inner.y1 + (i + 1) * rh - 1)};
            bool hl = d->selected_highlight && i == d->pr_opt_id;
            if (hl) {
                lv_draw_rect_dsc_t r;
                lv_draw_rect_dsc_init(&r);
                lv_obj_init_draw_rect_dsc(list, LV_PART_SELECTED, &r);
                // The band reaches from border to border, while the row's text keeps the side
                // padding.
                lv_area_t band = {inner.x1, row.y1, inner.x2, row.y2};
                lv_draw_rect(ctx, &r, &band);
            }
            _lv_options_draw_row(ctx, hl ? &selected : &normal, d->options, i, &row);
        }
    }
}
