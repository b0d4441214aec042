// Sizes and positions against coordinates worked out by hand from the documented rules.
#include "core_fixture.h"

namespace {

// Offsets go into the align call; x1 and y1 are the expected top-left corner on the screen, not
// relative to the parent.
struct Expect {
    lv_align_t align;
    lv_coord_t ofs_x, ofs_y;
    lv_coord_t x1, y1;
};

// Reads coords directly, which are current just after a layout update, so callers must run
// lv_obj_update_layout first. The label tells table rows apart when a check fails.
void ExpectAt(const lv_obj_t* obj, lv_coord_t x1, lv_coord_t y1, lv_coord_t w, lv_coord_t h, const char* what)
{
    EXPECT_EQ(obj->coords.x1, x1) << what;
    EXPECT_EQ(obj->coords.y1, y1) << what;
    EXPECT_EQ(lv_obj_get_width(obj), w) << what;
    EXPECT_EQ(lv_obj_get_height(obj), h) << what;
}

}  // namespace

class CoreLayout : public LvCoreTest {
protected:
    /* A plain object with the fixed look: padding 10 and border 2, so its content starts 12 in. */
    lv_obj_t* MakeParent()
    {
        // Tests count from these numbers: the content area starts at 20 + 12 = 32 and 30 + 12 = 42
        // and measures 200 - 24 = 176 by 150 - 24 = 126.
        lv_obj_t* p = lv_obj_create(lv_scr_act());
        lv_obj_set_pos(p, 20, 30);
        lv_obj_set_size(p, 200, 150);
        return p;
    }
};

TEST_F(CoreLayout, AlignInsideParentContentArea)
{
    /* Content area of the parent: x 32..207 (176 wide), y 42..167 (126 high). */
    const Expect cases[] = {
        {LV_ALIGN_TOP_LEFT, 5, 7, 37, 49},     {LV_ALIGN_TOP_MID, 5, 7, 105, 49},
        {LV_ALIGN_TOP_RIGHT, 5, 7, 173, 49},   {LV_ALIGN_BOTTOM_LEFT, 5, 7, 37, 155},
        {LV_ALIGN_BOTTOM_MID, 5, 7, 105, 155}, {LV_ALIGN_BOTTOM_RIGHT, 5, 7, 173, 155},
        {LV_ALIGN_LEFT_MID, 5, 7, 37, 102},    {LV_ALIGN_RIGHT_MID, 5, 7, 173, 102},
        {LV_ALIGN_CENTER, 5, 7, 105, 102},     {LV_ALIGN_CENTER, -5, -7, 95, 88},
    };
    lv_obj_t* parent = MakeParent();
    // For the 40 x 20 child, TOP_MID gives x = 32 + (176 - 40) / 2 + 5 = 105, and the bottom rows
    // give y = 42 + 126 - 20 + 7 = 155. Offsets are added after aligning, so a positive one moves
    // right or down even from the right or bottom edge.
    for (const Expect& c : cases) {
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_set_size(child, 40, 20);
        lv_obj_align(child, c.align, c.ofs_x, c.ofs_y);
        lv_obj_update_layout(child);
        ExpectAt(child, c.x1, c.y1, 40, 20, ("align " + std::to_string(c.align)).c_str());
        /* Position read back relative to the parent's content area. */
        EXPECT_EQ(lv_obj_get_x(child), c.x1 - 32);
        EXPECT_EQ(lv_obj_get_y(child), c.y1 - 42);
        // Leaves the parent empty for the next row.
        lv_obj_del(child);
    }
}

TEST_F(CoreLayout, AlignToAnotherObjectInsideAndOutside)
{
    /* Base at (42, 52), 60 x 40, its own content 36 x 16 starting 12 in. */
    const Expect cases[] = {
        {LV_ALIGN_OUT_BOTTOM_MID, 0, 5, 52, 97}, {LV_ALIGN_OUT_TOP_LEFT, 0, 0, 42, 32},
        {LV_ALIGN_OUT_TOP_RIGHT, 0, -2, 62, 30}, {LV_ALIGN_OUT_RIGHT_MID, 3, 0, 105, 62},
        {LV_ALIGN_OUT_LEFT_BOTTOM, 0, 0, 2, 72}, {LV_ALIGN_OUT_BOTTOM_LEFT, 0, 0, 42, 92},
        {LV_ALIGN_CENTER, 0, 0, 52, 62},         {LV_ALIGN_TOP_LEFT, 0, 0, 54, 64},
    };
    lv_obj_t* parent = MakeParent();
    lv_obj_t* base = lv_obj_create(parent);
    lv_obj_set_pos(base, 10, 10);
    lv_obj_set_size(base, 60, 40);
    // Outside alignments use the base's outer edges: OUT_BOTTOM_MID gives x = 42 + (60 - 40) / 2 =
    // 52 and y = 52 + 40 + 5 = 97. Inside ones use its content area, where CENTER gives x = 54 +
    // (36 - 40) / 2 = 52, since the child is wider than that area.
    for (const Expect& c : cases) {
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_set_size(child, 40, 20);
        // The child belongs to the same parent as the base, which serves purely as the reference
        // for the position.
        lv_obj_align_to(child, base, c.align, c.ofs_x, c.ofs_y);
        lv_obj_update_layout(child);
        ExpectAt(child, c.x1, c.y1, 40, 20, ("align_to " + std::to_string(c.align)).c_str());
        lv_obj_del(child);
    }
}

TEST_F(CoreLayout, PercentAndContentSizes)
{
    lv_obj_t* parent = MakeParent();
    lv_obj_t* pct = lv_obj_create(parent);
    lv_obj_set_size(pct, LV_PCT(50), LV_PCT(25));
    lv_obj_t* full = lv_obj_create(lv_scr_act());
    lv_obj_set_size(full, LV_PCT(100), LV_PCT(100));

    lv_obj_t* fit = lv_obj_create(lv_scr_act());
    // Drops the default padding and border, so the 4 px set next are all that surrounds the
    // content.
    lv_obj_remove_style_all(fit);
    lv_obj_set_style_pad_all(fit, 4, 0);
    lv_obj_set_size(fit, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_pos(fit, 100, 200);
    lv_obj_t* inner = lv_obj_create(fit);
    lv_obj_set_size(inner, 30, 20);
    lv_obj_set_pos(inner, 5, 6);

    lv_obj_t* centred = lv_obj_create(lv_scr_act());
    lv_obj_set_size(centred, 100, 50);
    lv_obj_center(centred);
    // One update from the screen settles all the objects at once, including those whose size
    // depends on a parent or a child.
    lv_obj_update_layout(lv_scr_act());

    // 25% of 126 is 31.5 and is cut to 31. The fitted object is 4 + 5 + 30 + 4 = 43 wide and 4 + 6
    // + 20 + 4 = 34 high, because the child's offset counts as content.
    ExpectAt(pct, 32, 42, 88, 31, "50% x 25% of 176 x 126");
    ExpectAt(full, 0, 0, kW, kH, "100% of the screen");
    ExpectAt(fit, 100, 200, 43, 34, "content size with padding 4");
    ExpectAt(inner, 109, 210, 30, 20, "child of the content-sized object");
    ExpectAt(centred, 110, 155, 100, 50, "centred on the screen");

    /* A parent resized later carries its percent-sized child along. */
    lv_obj_set_width(parent, 100);
    lv_obj_update_layout(lv_scr_act());
    EXPECT_EQ(lv_obj_get_width(pct), 38); /* 50 % of 76 */
}

TEST_F(CoreLayout, FlexRowAndColumnWithGapsAndCentring)
{
    lv_obj_t* row = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 300, 100);
    lv_obj_set_style_pad_column(row, 8, 0);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Sizes differ in both directions so that a swapped item or a missed cross-axis centring shows
    // up in the coordinates.
    const lv_coord_t sizes[3][2] = {{50, 20}, {60, 30}, {40, 10}};
    lv_obj_t* items[3];
    for (int i = 0; i < 3; i++) {
        items[i] = lv_obj_create(row);
        lv_obj_set_size(items[i], sizes[i][0], sizes[i][1]);
        lv_obj_set_pos(items[i], 99, 99); /* ignored: the layout places them */
    }
    lv_obj_t* floating = lv_obj_create(row);
    // Taken out of the flow, it keeps its own position and takes no share of the row's free space
    // or gaps.
    lv_obj_add_flag(floating, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_size(floating, 10, 10);
    lv_obj_set_pos(floating, 3, 4);

    lv_obj_t* col = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(col);
    lv_obj_set_pos(col, 0, 150);
    lv_obj_set_size(col, 100, 200);
    lv_obj_set_style_pad_row(col, 5, 0);
    // No flex alignment is set here, so the cells pack from the top left: 150, then 150 + 20 + 5 =
    // 175, then 175 + 30 + 5 = 210.
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* cells[3];
    for (int i = 0; i < 3; i++) {
        cells[i] = lv_obj_create(col);
        lv_obj_set_size(cells[i], sizes[i][0], sizes[i][1]);
    }
    lv_obj_update_layout(lv_scr_act());

    /* Row: 150 px of items and 2 gaps of 8 leave 134, half of it before the first. */
    ExpectAt(items[0], 67, 40, 50, 20, "row item 0");
    // Each item starts after the one before plus the gap, 67 + 50 + 8 = 125, and is centred across
    // the row, (100 - 30) / 2 = 35.
    ExpectAt(items[1], 125, 35, 60, 30, "row item 1");
    ExpectAt(items[2], 193, 45, 40, 10, "row item 2");
    ExpectAt(floating, 3, 4, 10, 10, "item outside the layout");
    ExpectAt(cells[0], 0, 150, 50, 20, "column cell 0");
    ExpectAt(cells[1], 0, 175, 60, 30, "column cell 1");
    ExpectAt(cells[2], 0, 210, 40, 10, "column cell 2");

    /* Hiding an item closes its gap. */
    lv_obj_add_flag(items[1], LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(lv_scr_act());
    EXPECT_EQ(items[0]->coords.x1, 101); /* 98 px with one gap leave 202 */
    EXPECT_EQ(items[2]->coords.x1, 159);
}

TEST_F(CoreLayout, StylesResolveByStateAndPrecedence)
{
    lv_obj_t* obj = lv_obj_create(lv_scr_act());
    // LVGL keeps a pointer to an added style, not a copy, so the styles must outlive their use by
    // the object.
    static lv_style_t base, checked;
    lv_style_init(&base);
    lv_style_set_bg_color(&base, lv_color_hex(0x112233));
    lv_style_set_radius(&base, 4);
    lv_style_init(&checked);
    lv_style_set_bg_color(&checked, lv_color_hex(0x445566));
    lv_obj_add_style(obj, &base, 0);
    lv_obj_add_style(obj, &checked, LV_STATE_CHECKED);
    EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_MAIN).full, 0xFF112233u);
    // The object is now both checked and pressed. The style added for checked alone still applies
    // and beats the one for the default state.
    lv_obj_add_state(obj, LV_STATE_CHECKED | LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_MAIN).full, 0xFF445566u);
    /* A local value wins over added styles of the same state. */
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x778899), LV_STATE_CHECKED);
    EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_MAIN).full, 0xFF778899u);
    // Parts resolve separately: the indicator's radius must leave the main part at the base
    // style's 4.
    lv_obj_set_style_radius(obj, 9, LV_PART_INDICATOR);
    EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_INDICATOR), 9);
    /* Text colour comes from the parent when the object has none (the look gives plain objects one). */
    lv_obj_set_style_text_color(lv_scr_act(), lv_color_hex(0xABCDEF), 0);
    lv_obj_t* child = lv_obj_create(lv_scr_act());
    // The child's own text colour has to go first, or it would hide the one inherited from the
    // screen.
    lv_obj_remove_style_all(child);
    EXPECT_EQ(lv_obj_get_style_text_color(child, LV_PART_MAIN).full, 0xFFABCDEFu);

    // Takes away local and added styles alike, so the getters fall back to the defaults. It also
    // detaches both static styles before they are reset below.
    lv_obj_remove_style_all(obj);
    EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 0);
    lv_style_reset(&base);
    lv_style_reset(&checked);
}
