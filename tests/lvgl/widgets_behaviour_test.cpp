// Widget behaviour driven through the pointer and the stepped tick.
#include <string>

#include "widgets_fixture.h"

namespace {

// gtest builds a new fixture object for each test, so changed_ starts at 0 every time; a test that
// loops over cases resets it where it needs a count per case.
class WidgetBehaviour : public WidgetTest {
protected:
    // Static because LVGL takes a plain C callback. The counter arrives as the event's user data,
    // so each registration passes &changed_.
    static void Count(lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); }
    int changed_ = 0;
};

TEST_F(WidgetBehaviour, SwitchAndCheckableButtonToggleOncePerTap)
{
    lv_obj_t* btn = lv_btn_create(scr_);
    lv_obj_add_flag(btn, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_set_pos(btn, 20, 100);
    lv_obj_t* sw = lv_switch_create(scr_);
    lv_obj_set_pos(sw, 20, 20);
    for (lv_obj_t* obj : {sw, btn}) {
        changed_ = 0;
        lv_obj_add_event_cb(obj, Count, LV_EVENT_VALUE_CHANGED, &changed_);
        // The position is only reliable once a layout pass has run, so the centre is read after
        // this.
        Run(20);
        lv_point_t c = Centre(obj);
        for (int tap = 1; tap <= 3; tap++) {
            Tap(c.x, c.y);
            EXPECT_EQ(tap, changed_) << "tap " << tap;
            // Both start unchecked, so odd taps leave them on and even taps off; after the third
            // tap the switch is on, which the pixel checks below depend on.
            EXPECT_EQ(tap % 2 == 1, lv_obj_has_state(obj, LV_STATE_CHECKED)) << "tap " << tap;
        }
        // A tap beside it changes nothing.
        Tap((lv_coord_t)(c.x + 200), c.y);
        EXPECT_EQ(3, changed_);
    }
    // The knob has slid to the "on" end and drawn there: the right end of
    // the switch is the knob's white, the left the indicator's blue.
    Run(300);
    lv_area_t a;
    lv_obj_get_coords(sw, &a);
    lv_coord_t y = (lv_coord_t)((a.y1 + a.y2) / 2);
    // Half the switch's height in from the right end is the centre of the round knob. The mask
    // drops the alpha byte.
    EXPECT_EQ(0xFFFFFFu, Pixel(a.x2 - lv_obj_get_height(sw) / 2, y) & 0xFFFFFF);
    EXPECT_EQ(0x2196F3u, Pixel(a.x1 + 6, y) & 0xFFFFFF);
}

// LV_OPA_50 is 127, so the fill 0x112233 reads back as 0x7F112233 with an alpha buffer, while the
// plain format reads back 0xFF whatever opacity was asked for. Setting a colour replaces only the
// low three bytes, and setting the opacity only the top one.
TEST_F(WidgetBehaviour, CanvasPixelsKeepTheirAlphaOnlyWithAnAlphaBuffer)
{
    struct Case {
        lv_img_cf_t cf;
        lv_opa_t fill_opa;
        uint32_t filled, after_px;  // ARGB words
    } cases[] = {
        {LV_IMG_CF_TRUE_COLOR_ALPHA, LV_OPA_50, 0x7F112233, 0x7FAABBCC},
        {LV_IMG_CF_TRUE_COLOR_ALPHA, LV_OPA_TRANSP, 0x00112233, 0x00AABBCC},
        {LV_IMG_CF_TRUE_COLOR, LV_OPA_50, 0xFF112233, 0xFFAABBCC},
    };
    // The canvas draws straight into this caller-owned memory of 8 x 4 pixels, which is why the
    // test can look at buf directly.
    std::vector<lv_color_t> buf(8 * 4);
    lv_obj_t* c = lv_canvas_create(scr_);
    for (const Case& k : cases) {
        lv_canvas_set_buffer(c, buf.data(), 8, 4, k.cf);
        lv_canvas_fill_bg(c, lv_color_hex(0x112233), k.fill_opa);
        EXPECT_EQ(k.filled, lv_canvas_get_px(c, 7, 3).full);
        lv_canvas_set_px_color(c, 2, 1, lv_color_hex(0xAABBCC));
        EXPECT_EQ(k.after_px, lv_canvas_get_px(c, 2, 1).full);
        lv_canvas_set_px_opa(c, 2, 1, LV_OPA_COVER);
        EXPECT_EQ(0xFFAABBCCu, lv_canvas_get_px(c, 2, 1).full);
        // Outside the buffer nothing is written.
        lv_canvas_set_px_color(c, 8, 0, lv_color_hex(0xFFFFFF));
        lv_canvas_set_px_color(c, -1, 0, lv_color_hex(0xFFFFFF));
        EXPECT_EQ(k.filled, buf[8].full);
    }
    lv_obj_update_layout(c);
    EXPECT_EQ(8, lv_obj_get_width(c));
    EXPECT_EQ(4, lv_obj_get_height(c));
}

TEST_F(WidgetBehaviour, RollerSelectsByClickedRowAndByDrag)
{
    lv_obj_t* r = lv_roller_create(scr_);
    lv_obj_set_pos(r, 40, 40);
    lv_roller_set_options(r, "A\nB\nC\nD\nE\nF", LV_ROLLER_MODE_NORMAL);
    lv_obj_add_event_cb(r, Count, LV_EVENT_VALUE_CHANGED, &changed_);
    Run(20);
    lv_coord_t border = lv_obj_get_style_border_width(r, LV_PART_MAIN);
    // Three rows are visible inside the borders, so one third of the inner height is the height of
    // a row.
    lv_coord_t rh = (lv_coord_t)((lv_obj_get_height(r) - 2 * border) / 3);
    lv_point_t c = Centre(r);
    struct Case {
        const char* what;
        int start;
        // The options follow the finger. From 1, moving up two rows selects 3. From 4, moving up
        // five rows would give 9 and stops at 5, the last index; from 1, moving down four rows
        // would give -3 and stops at 0.
        lv_coord_t dy1, dy2;  // press at centre + dy1, release at centre + dy2
        int selected;
    } cases[] = {
        {"click on the row below", 2, rh, rh, 3},
        {"click on the row above", 2, (lv_coord_t)-rh, (lv_coord_t)-rh, 1},
        {"click on the band", 2, 0, 0, 2},
        {"small move is a click", 2, rh, (lv_coord_t)(rh + 6), 3},
        {"drag up two rows", 1, 0, (lv_coord_t)(-2 * rh), 3},
        {"drag down one row", 3, (lv_coord_t)-rh, 0, 2},
        {"drag past the end stops at the last", 4, rh, (lv_coord_t)(-4 * rh), 5},
        {"drag past the start stops at the first", 1, (lv_coord_t)-rh, (lv_coord_t)(3 * rh), 0},
    };
    for (const Case& k : cases) {
        // Selecting without animation puts the roller in place at once, so a case does not inherit
        // movement from the one before.
        lv_roller_set_selected(r, (uint16_t)k.start, LV_ANIM_OFF);
        changed_ = 0;
        Drag(c.x, (lv_coord_t)(c.y + k.dy1), c.x, (lv_coord_t)(c.y + k.dy2), 8);
        // Gives the roll to the chosen row time to finish before pos is read.
        Run(300);
        EXPECT_EQ(k.selected, lv_roller_get_selected(r)) << k.what;
        // One event per gesture, even for a click on the band that leaves the selection as it was.
        EXPECT_EQ(1, changed_) << k.what;
        EXPECT_EQ(k.selected * rh, ((lv_roller_t*)r)->pos) << k.what << ": rolled to the row";
    }
    char buf[4];
    lv_roller_get_selected_str(r, buf, sizeof(buf));
    // The last case in the table ended on index 0.
    EXPECT_STREQ("A", buf);
    EXPECT_EQ(6, lv_roller_get_option_cnt(r));
}

TEST_F(WidgetBehaviour, DropdownOpensOnTopLayerAndSelectsTheTappedOption)
{
    lv_obj_t* dd = lv_dropdown_create(scr_);
    lv_obj_set_pos(dd, 20, 20);
    lv_dropdown_set_options(dd, "Rover\nBase\nStatic");
    lv_obj_add_event_cb(dd, Count, LV_EVENT_VALUE_CHANGED, &changed_);
    Run(20);
    lv_point_t c = Centre(dd);
    Tap(c.x, c.y);
    lv_obj_t* list = lv_dropdown_get_list(dd);
    ASSERT_NE(nullptr, list);
    // The open list hangs on the top layer, not under the drop-down, so deleting or cleaning
    // either side has to be handled by the widget; the end of this test covers both.
    EXPECT_EQ(lv_layer_top(), lv_obj_get_parent(list));
    EXPECT_EQ(0, changed_);
    lv_area_t la;
    lv_obj_get_coords(list, &la);
    EXPECT_GT(la.y1, c.y);
    // Third row of the list.
    lv_coord_t rh = (lv_coord_t)((la.y2 - la.y1 + 1) / 3);
    // Aims at y1 + 2.5 rows, the middle of the third row, so that small errors from borders or
    // padding do not matter.
    Tap(c.x, (lv_coord_t)(la.y1 + 2 * rh + rh / 2));
    EXPECT_EQ(2, lv_dropdown_get_selected(dd));
    EXPECT_EQ(1, changed_);
    EXPECT_FALSE(lv_dropdown_is_open(dd));
    EXPECT_EQ(0u, lv_obj_get_child_cnt(lv_layer_top()));
    char buf[16];
    lv_dropdown_get_selected_str(dd, buf, sizeof(buf));
    EXPECT_STREQ("Static", buf);

    // A second tap on the drop-down closes an open list without a change.
    Tap(c.x, c.y);
    // The first of these taps opens the list again, the second closes it; changed_ stays at the 1
    // from the selection.
    Tap(c.x, c.y);
    EXPECT_FALSE(lv_dropdown_is_open(dd));
    EXPECT_EQ(1, changed_);

    // Deleting it while open takes the list along; deleting the list (a
    // page cleaning the top layer) leaves the drop-down closed.
    lv_dropdown_open(dd);
    // Removes the list behind the drop-down's back. The widget must forget its pointer, or the
    // open below would work on a deleted object.
    lv_obj_clean(lv_layer_top());
    EXPECT_FALSE(lv_dropdown_is_open(dd));
    lv_dropdown_open(dd);
    lv_obj_del(dd);
    EXPECT_EQ(0u, lv_obj_get_child_cnt(lv_layer_top()));
    // Lets timers and drawing run once more, so that a reference left to a deleted object would be
    // used here.
    Run(50);
}

TEST_F(WidgetBehaviour, DropdownOptionsCanBeAddedAndFound)
{
    lv_obj_t* dd = lv_dropdown_create(scr_);
    // The rows build on each other: every option is added to the list the previous row left. "c"
    // at position 2 goes between "b" and "d".
    struct Case {
        const char* add;
        uint32_t pos;
        const char* options;
    } cases[] = {
        {"b", LV_DROPDOWN_POS_LAST, "b"},
        {"d", LV_DROPDOWN_POS_LAST, "b\nd"},
        {"a", 0, "a\nb\nd"},
        {"c", 2, "a\nb\nc\nd"},
    };
    // A new drop-down may already hold options, so the table starts from an empty list.
    lv_dropdown_clear_options(dd);
    for (const Case& k : cases) {
        lv_dropdown_add_option(dd, k.add, k.pos);
        EXPECT_STREQ(k.options, lv_dropdown_get_options(dd)) << k.add;
    }
    EXPECT_EQ(2, lv_dropdown_get_option_index(dd, "c"));
    EXPECT_EQ(-1, lv_dropdown_get_option_index(dd, "x"));
}

TEST_F(WidgetBehaviour, ScrollingLabelMovesToItsEndRestsAndComesBack)
{
    lv_obj_t* l = lv_label_create(scr_);
    lv_obj_set_width(l, 60);
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL);
    lv_obj_set_style_anim_speed(l, 100, 0);  // px per second
    // The width has to be applied before the text is set, since the scroll distance depends on it.
    lv_obj_update_layout(l);
    lv_label_set_text(l, "Text much wider than sixty pixels");
    lv_label_t* lab = (lv_label_t*)l;
    // scroll_end is the negative offset at which the end of the text shows; over is the same
    // distance as a positive number.
    lv_coord_t over = (lv_coord_t)-lab->scroll_end;
    // More than 60 px takes over 600 ms, so the first phase at 300 ms falls well inside the
    // outward movement.
    ASSERT_GT(over, 60);
    uint32_t to_end = (uint32_t)over * 10;  // ms at 100 px/s
    // The rest at the end lasts as long as scrolling LV_LABEL_WAIT_CHAR_COUNT spaces would take,
    // at 10 ms per pixel.
    uint32_t wait = (uint32_t)lv_font_get_glyph_width(lv_font_default(), ' ', ' ') * 10 * LV_LABEL_WAIT_CHAR_COUNT;
    // With over = 100 the end is reached at 1000 ms, and the label rests there for wait. 200 ms
    // after that it has come back 20 px, to -80, and after another 800 ms it is at 0.
    struct Phase {
        uint32_t at;   // ms after the text was set
        int32_t ofs;
    } phases[] = {
        {300, -30},
        {to_end, -over},
        {to_end + wait / 2, -over},
        {to_end + wait + 200, (int32_t)(-over + 20)},
        {2 * to_end + wait, 0},
    };
    uint32_t now = 0;
    for (const Phase& p : phases) {
        // The table holds absolute times while Run takes a duration, so only the difference is
        // run.
        Run(p.at - now);
        now = p.at;
        EXPECT_NEAR(p.ofs, lab->offset.x, 1) << "at " << p.at << " ms";
    }
    // Text that fits stops the scroll and shows from its start.
    lv_label_set_text(l, "fits");
    EXPECT_EQ(0, lab->offset.x);
    EXPECT_EQ(0, lv_anim_count_running());
    // Setting the label's own text again is safe.
    lv_label_set_text(l, lv_label_get_text(l));
    // The %s argument is the label's own buffer, so the new text must be complete before the old
    // one is released.
    lv_label_set_text_fmt(l, "%s-%03d", lv_label_get_text(l), 7);
    EXPECT_STREQ("fits-007", lv_label_get_text(l));
}

TEST_F(WidgetBehaviour, BarValueIsTheTargetAtOnceWhileTheIndicatorMoves)
{
    lv_obj_t* bar = lv_bar_create(scr_);
    // The cast gives access to shown_value, the position of the indicator, which lags behind the
    // value while an animation runs.
    lv_bar_t* b = (lv_bar_t*)bar;
    lv_bar_set_range(bar, 0, 200);
    // The rows run in sequence on one bar. The move from 100 to 200 shows 125 after 50 ms and ends
    // after 200 ms in all; setting 200 again does not restart it. 300 and -5 are limited to the
    // range 0 to 200. From 200 towards 0 the bar shows 100 after 100 ms, so the duration does not
    // depend on the distance. The last row cuts that movement short and jumps to 50.
    struct Case {
        int32_t set;
        lv_anim_enable_t anim;
        uint32_t run_ms;
        int32_t value, shown;
    } cases[] = {
        {100, LV_ANIM_OFF, 0, 100, 100},
        {200, LV_ANIM_ON, 0, 200, 100},
        {200, LV_ANIM_ON, 50, 200, 125},
        {200, LV_ANIM_ON, 150, 200, 200},
        {300, LV_ANIM_OFF, 0, 200, 200},
        {-5, LV_ANIM_ON, 100, 0, 100},
        {50, LV_ANIM_OFF, 0, 50, 50},
    };
    for (const Case& k : cases) {
        lv_bar_set_value(bar, k.set, k.anim);
        Run(k.run_ms);
        EXPECT_EQ(k.value, lv_bar_get_value(bar)) << "set " << k.set;
        EXPECT_EQ(k.shown, b->shown_value) << "set " << k.set << " after " << k.run_ms;
    }
}

TEST_F(WidgetBehaviour, ArcValueGivesIndicatorAnglesPerMode)
{
    lv_obj_t* arc = lv_arc_create(scr_);
    // A background from 135 to 45 passes through 0 and spans 270 degrees. Normal mode at 50 ends
    // at 135 + 135 = 270. Reverse mode keeps the end and moves the start: at 25 on a full circle
    // it is 360 - 90 = 270. Symmetrical mode grows from the middle, 270: 75 gives 270 + 67.5, cut
    // to 337, and 25 gives 202.5, cut to 202.
    struct Case {
        lv_arc_mode_t mode;
        uint16_t bg_start, bg_end;
        int16_t value;
        uint16_t start, end;
    } cases[] = {
        {LV_ARC_MODE_NORMAL, 135, 45, 0, 135, 135},
        {LV_ARC_MODE_NORMAL, 135, 45, 50, 135, 270},
        {LV_ARC_MODE_NORMAL, 135, 45, 100, 135, 45},
        {LV_ARC_MODE_NORMAL, 0, 360, 100, 0, 360},
        {LV_ARC_MODE_REVERSE, 0, 360, 25, 270, 360},
        {LV_ARC_MODE_REVERSE, 135, 45, 50, 270, 45},
        {LV_ARC_MODE_SYMMETRICAL, 135, 45, 75, 270, 337},
        {LV_ARC_MODE_SYMMETRICAL, 135, 45, 25, 202, 270},
    };
    for (const Case& k : cases) {
        lv_arc_set_bg_angles(arc, k.bg_start, k.bg_end);
        lv_arc_set_mode(arc, k.mode);
        lv_arc_set_value(arc, k.value);
        EXPECT_EQ(k.start, lv_arc_get_angle_start(arc)) << (int)k.mode << " value " << k.value;
        EXPECT_EQ(k.end, lv_arc_get_angle_end(arc)) << (int)k.mode << " value " << k.value;
    }
    // A value above the range is stored as its maximum, 100.
    lv_arc_set_value(arc, 500);
    EXPECT_EQ(100, lv_arc_get_value(arc));
}

TEST_F(WidgetBehaviour, ImageSourcesThatCannotBeReadShowNothing)
{
    LvglRoot& root = *root_;
    // The bytes begin with the real PNG signature, so a check of the file's start passes and the
    // failure comes later, in decoding.
    root.WriteFile("/app/icon/broken.png", "\x89PNG\r\n\x1a\nnot really");
    // The readable picture comes last, which also shows that the widget recovers from the failed
    // sources before it.
    const char* srcs[] = {"E:missing.png", "E:broken.png", "E:", "not a path", "E:arrow.png"};
    lv_obj_t* img = lv_img_create(scr_);
    for (const char* src : srcs) {
        lv_img_set_src(img, src);
        lv_obj_update_layout(img);
        bool good = std::string(src) == "E:arrow.png";
        EXPECT_EQ(good ? kImgW : 0, lv_obj_get_width(img)) << src;
        EXPECT_EQ(good ? kImgH : 0, lv_obj_get_height(img)) << src;
        // Draws with each source, so a bad one has to survive rendering as well as the size query.
        Run(20);
    }
    // The path is the image's own copy: the caller's buffer may go away,
    // and the image's own source can be set again.
    std::string path = "E:arrow.png";
    lv_img_set_src(img, path.c_str());
    // The new text has the same length, so it overwrites the string's buffer; an image that had
    // kept the caller's pointer would now show the x characters.
    path.assign("E:xxxxx.png");
    EXPECT_STREQ("E:arrow.png", (const char*)lv_img_get_src(img));
    // Here the argument is the image's own copy, so it must not be freed before it has been
    // duplicated.
    lv_img_set_src(img, lv_img_get_src(img));
    EXPECT_STREQ("E:arrow.png", (const char*)lv_img_get_src(img));
    // Angles are in tenths of a degree and are brought into the range of one turn: -90 degrees
    // becomes 270.
    lv_img_set_angle(img, -900);
    EXPECT_EQ(2700, lv_img_get_angle(img));
    Run(20);
}

TEST_F(WidgetBehaviour, DeletedAnimatedWidgetsLeaveNoAnimationBehind)
{
    lv_obj_t* s = lv_spinner_create(scr_, 1000, 60);
    lv_obj_t* l = lv_label_create(scr_);
    lv_obj_set_width(l, 30);
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL);
    lv_label_set_text(l, "far too long to fit");
    lv_obj_t* sw = lv_switch_create(scr_);
    lv_obj_add_state(sw, LV_STATE_CHECKED);
    // Adding the state from code is not a tap, so the event that a tap would cause is sent by hand
    // to start the knob moving.
    lv_event_send(sw, LV_EVENT_VALUE_CHANGED, NULL);
    // Kept short so that the knob's slide is still under way when the animations are counted.
    Run(30);
    EXPECT_EQ(3, lv_anim_count_running());
    lv_obj_del(s);
    lv_obj_del(l);
    lv_obj_del(sw);
    EXPECT_EQ(0, lv_anim_count_running());
    // An animation that outlived its widget would write to freed memory during this run.
    Run(100);
}

}  // namespace
