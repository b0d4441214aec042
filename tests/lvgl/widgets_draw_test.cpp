// Each widget kind drawn on a white screen and compared with its golden PNG
// (tests/data/lvgl/golden/widgets_*.png); animations are stepped to known
// phases before the shot.
#include <functional>

#include "widgets_fixture.h"

namespace {

// One row of the golden table. The name is both the failure trace and the golden's name. The build
// callback receives the fixture, the already emptied screen and the in-memory arrow, and whatever
// it passes to LVGL by pointer must outlive the callback, because drawing happens later, while
// run_ms is stepped.
struct Scene {
    const char* name;
    std::function<void(WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t* img)> build;
    uint32_t run_ms;  // stepped after building, before the shot
    int w, h;         // shot of the screen's top-left corner
};

// Hands the object back so that a create call can be nested inside a setter. The screen has had
// its styles removed, so there is no padding and x, y equal the coordinates in the shot.
lv_obj_t* Place(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_set_pos(obj, x, y);
    return obj;
}

const Scene kScenes[] = {
    {"widgets_label",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* wrap = Place(lv_label_create(scr), 5, 5);
         // The fixed width is what forces the wrapping; by default a label grows to fit its text
         // and would stay on one line.
         lv_obj_set_width(wrap, 90);
         lv_label_set_text(wrap, "Wrapped text over three lines");
         lv_obj_t* fmt = Place(lv_label_create(scr), 110, 5);
         lv_label_set_text_fmt(fmt, "%d sats\n%.1f dB", 23, 41.5);
         lv_obj_set_style_text_color(fmt, lv_color_hex(0xC62828), 0);
         // 1000 ms into its scroll at the default 43 px/s: 43 px moved.
         lv_obj_t* scroll = Place(lv_label_create(scr), 5, 80);
         // The text must be wider than these 90 px, since a label whose text fits has nothing to
         // scroll.
         lv_obj_set_width(scroll, 90);
         lv_label_set_long_mode(scroll, LV_LABEL_LONG_SCROLL);
         lv_label_set_text(scroll, "Scrolling text moves left");
         lv_obj_set_style_bg_color(scroll, lv_color_hex(0xFFF59D), 0);
         lv_obj_set_style_bg_opa(scroll, LV_OPA_COVER, 0);
         // The label keeps the pointer instead of copying the text, so the array needs static
         // storage to be there when the label is drawn after this callback has returned.
         static const char kStatic[] = "static";
         lv_label_set_text_static(Place(lv_label_create(scr), 110, 80), kStatic);
     },
     1000, 200, 110},
    {"widgets_btn",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* plain = Place(lv_btn_create(scr), 10, 10);
         lv_label_set_text(lv_label_create(plain), "OK");
         lv_obj_t* own = Place(lv_btn_create(scr), 10, 60);
         lv_obj_add_flag(own, LV_OBJ_FLAG_CHECKABLE);
         lv_obj_set_style_bg_color(own, lv_color_hex(0x43A047), 0);
         // A style for the checked state wins over the default-state one while that state is set,
         // so the button must come out red, not green.
         lv_obj_set_style_bg_color(own, lv_color_hex(0xE53935), LV_STATE_CHECKED);
         lv_obj_add_state(own, LV_STATE_CHECKED);
         lv_label_set_text(lv_label_create(own), "Checked");
         lv_obj_t* dark = Place(lv_btn_create(scr), 110, 10);
         lv_obj_set_size(dark, 80, 40);
         // No local colour here, so this button covers the checked look that does not come from
         // the styles set in the scene.
         lv_obj_add_state(dark, LV_STATE_CHECKED);
         // No text is set, so LVGL's default label text is shown.
         lv_obj_center(lv_label_create(dark));
     },
     30, 200, 110},
    {"widgets_img",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t* img) {
         // Loaded from the PNG that SetUp wrote; the two turned images below use the same pixels
         // from memory.
         lv_img_set_src(Place(lv_img_create(scr), 10, 10), "E:arrow.png");
         lv_obj_t* turned = Place(lv_img_create(scr), 70, 10);
         lv_img_set_src(turned, img);
         // Angles are in tenths of a degree, so 300 is 30 degrees, turned about the image's middle
         // by default.
         lv_img_set_angle(turned, 300);
         lv_obj_t* pivot = Place(lv_img_create(scr), 150, 40);
         lv_img_set_src(pivot, img);
         // With the pivot in the top-left corner, the 90 degree clockwise turn swings the 32x24
         // image to the left of its position: it covers roughly x 126 to 150 and y 40 to 72.
         lv_img_set_pivot(pivot, 0, 0);
         lv_img_set_angle(pivot, 900);
         // A missing file shows nothing and takes no room.
         lv_img_set_src(Place(lv_img_create(scr), 10, 60), "E:missing.png");
     },
     30, 200, 90},
    {"widgets_imgbtn",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t* img) {
         lv_obj_t* b = Place(lv_imgbtn_create(scr), 10, 10);
         lv_obj_set_size(b, 60, 60);
         lv_imgbtn_set_src(b, LV_IMGBTN_STATE_RELEASED, NULL, "E:arrow.png", NULL);
         // The arrow is only 24 px high, so the grey shows the rest of the 60x60 box and also
         // shines through the half-transparent field.
         lv_obj_set_style_bg_color(b, lv_color_hex(0xEEEEEE), 0);
         lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
         lv_obj_t* p = Place(lv_imgbtn_create(scr), 90, 10);
         lv_imgbtn_set_src(p, LV_IMGBTN_STATE_RELEASED, NULL, "E:arrow.png", NULL);
         lv_imgbtn_set_src(p, LV_IMGBTN_STATE_PRESSED, NULL, img, NULL);
         // Selects the pressed source and also sets the object's pressed state, which the opacity
         // style below depends on. Both sources hold the same picture, so the fading is what tells
         // the states apart.
         lv_imgbtn_set_state(p, LV_IMGBTN_STATE_PRESSED);
         lv_obj_set_style_img_opa(p, LV_OPA_50, LV_STATE_PRESSED);
     },
     30, 160, 80},
    {"widgets_canvas",
     [](WidgetTest* t, lv_obj_t* scr, const lv_img_dsc_t* img) {
         // The canvas draws into this memory and keeps only the pointer, so it has to survive the
         // callback. One lv_color_t per pixel includes the alpha byte, and the 120 x 90 size must
         // agree with the size given to lv_canvas_set_buffer.
         static std::vector<lv_color_t> buf;
         buf.assign(120 * 90, lv_color_t());
         lv_obj_t* c = Place(lv_canvas_create(scr), 10, 10);
         lv_canvas_set_buffer(c, buf.data(), 120, 90, LV_IMG_CF_TRUE_COLOR_ALPHA);
         // Overwrites the whole buffer, so it has to come before the shapes.
         lv_canvas_fill_bg(c, lv_color_hex(0xFFF8E1), LV_OPA_COVER);
         lv_draw_rect_dsc_t rect;
         // Fills in the defaults; the fields not set below would otherwise be indeterminate stack
         // values. The same holds for the other descriptors.
         lv_draw_rect_dsc_init(&rect);
         rect.radius = 8;
         rect.bg_color = lv_color_hex(0x90CAF9);
         rect.border_width = 2;
         rect.border_color = lv_color_hex(0x0D47A1);
         // Canvas calls draw into the buffer at once, which is why the descriptors and points can
         // be locals.
         lv_canvas_draw_rect(c, 6, 6, 50, 36, &rect);
         lv_draw_line_dsc_t line;
         lv_draw_line_dsc_init(&line);
         line.width = 3;
         line.color = lv_color_hex(0x2E7D32);
         lv_point_t pts[] = {{4, 84}, {60, 50}, {116, 84}};
         lv_canvas_draw_line(c, pts, 3, &line);
         lv_draw_label_dsc_t text;
         lv_draw_label_dsc_init(&text);
         text.color = lv_color_hex(0xAD1457);
         // The width limit of 56 from x 64 ends exactly at the canvas's right edge, 120.
         lv_canvas_draw_text(c, 64, 8, 56, &text, "GNSS fix");
         lv_draw_img_dsc_t id;
         lv_draw_img_dsc_init(&id);
         // 45 degrees. Unlike the image widget, a fresh descriptor pivots on the top-left corner,
         // so the middle of the 32x24 picture, (16, 12), is given explicitly.
         id.angle = 450;
         id.pivot.x = 16;
         id.pivot.y = 12;
         lv_canvas_draw_img(c, 70, 40, img, &id);
         (void)t;
     },
     30, 140, 110},
    {"widgets_arc",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* a = Place(lv_arc_create(scr), 5, 5);
         lv_obj_set_size(a, 80, 80);
         // The default arc spans 270 degrees from 135 for the range 0 to 100, so 40 fills 108
         // degrees, up to 243.
         lv_arc_set_value(a, 40);
         lv_obj_t* r = Place(lv_arc_create(scr), 105, 5);
         lv_obj_set_size(r, 80, 80);
         lv_arc_set_bg_angles(r, 0, 360);
         // The indicator grows backwards from the end angle, so 25 of 100 covers a quarter of the
         // full ring.
         lv_arc_set_mode(r, LV_ARC_MODE_REVERSE);
         lv_arc_set_value(r, 25);
         lv_obj_set_style_arc_color(r, lv_color_hex(0xFB8C00), LV_PART_INDICATOR);
         lv_obj_set_style_arc_width(r, 6, LV_PART_MAIN);
         lv_obj_set_style_arc_width(r, 6, LV_PART_INDICATOR);
         // NULL matches whichever styles the knob part has, leaving a ring without a handle.
         lv_obj_remove_style(r, NULL, LV_PART_KNOB);
     },
     30, 200, 95},
    {"widgets_bar",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* still = Place(lv_bar_create(scr), 10, 10);
         lv_obj_set_width(still, 150);
         lv_bar_set_value(still, 30, LV_ANIM_OFF);
         // Half-way through the 200 ms move from 20 to 80: shows 50.
         lv_obj_t* moving = Place(lv_bar_create(scr), 10, 40);
         lv_obj_set_width(moving, 150);
         // Sets the starting point of the animated move; without it the bar would start from 0 and
         // show 40 in the shot instead of 50.
         lv_bar_set_value(moving, 20, LV_ANIM_OFF);
         lv_bar_set_value(moving, 80, LV_ANIM_ON);
         lv_obj_t* up = Place(lv_bar_create(scr), 180, 10);
         lv_obj_set_size(up, 14, 80);
         // The fill starts at the minimum, not at zero: 10 lies 60 above -50, so 60 % of the
         // height is filled. Being taller than wide makes the bar vertical.
         lv_bar_set_range(up, -50, 50);
         lv_bar_set_value(up, 10, LV_ANIM_OFF);
     },
     100, 200, 100},
    {"widgets_spinner",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         // A quarter of its 1000 ms turn.
         lv_obj_t* s = Place(lv_spinner_create(scr, 1000, 90), 10, 10);
         lv_obj_set_size(s, 100, 100);
     },
     250, 120, 120},
    {"widgets_roller",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* r = Place(lv_roller_create(scr), 10, 10);
         lv_roller_set_options(r, "GPS\nGLONASS\nGalileo\nBeiDou\nQZSS", LV_ROLLER_MODE_NORMAL);
         // Indexes start at 0, so this is Galileo. Without animation it is in place at once, well
         // within the 30 ms run.
         lv_roller_set_selected(r, 2, LV_ANIM_OFF);
         lv_obj_t* first = Place(lv_roller_create(scr), 120, 10);
         lv_roller_set_options(first, "1 Hz\n5 Hz\n10 Hz", LV_ROLLER_MODE_NORMAL);
     },
     30, 200, 110},
    {"widgets_switch",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         Place(lv_switch_create(scr), 10, 10);
         lv_obj_add_state(Place(lv_switch_create(scr), 10, 50), LV_STATE_CHECKED);
         lv_obj_t* own = Place(lv_switch_create(scr), 80, 50);
         // Part and state are combined in one selector, so the green applies to the indicator only
         // while the switch is checked.
         lv_obj_set_style_bg_color(own, lv_color_hex(0x43A047), LV_PART_INDICATOR | LV_STATE_CHECKED);
         lv_obj_add_state(own, LV_STATE_CHECKED);
     },
     30, 150, 90},
    {"widgets_dropdown",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* closed = Place(lv_dropdown_create(scr), 10, 10);
         lv_obj_set_width(closed, 130);
         lv_dropdown_set_options(closed, "Rover\nBase\nStatic");
         lv_dropdown_set_selected(closed, 1);
         lv_obj_t* open = Place(lv_dropdown_create(scr), 175, 10);
         lv_obj_set_width(open, 130);
         lv_dropdown_set_options(open, "Chinese\nEnglish");
         lv_dropdown_set_selected(open, 1);
         // The list is created on the screen, not inside the button, so it can hang below it, and
         // lv_obj_clean removes both. The button ends at x 305, hence the wider shot.
         lv_dropdown_open(open);
     },
     30, 320, 120},
    {"widgets_led",
     [](WidgetTest*, lv_obj_t* scr, const lv_img_dsc_t*) {
         lv_obj_t* on = Place(lv_led_create(scr), 10, 10);
         lv_led_set_color(on, lv_color_hex(0xE53935));
         lv_led_on(on);
         lv_obj_t* off = Place(lv_led_create(scr), 40, 10);
         lv_led_set_color(off, lv_color_hex(0xE53935));
         // Off is LVGL's minimum brightness, not black, so the LED is still drawn as a darkened
         // red.
         lv_led_off(off);
         lv_obj_t* mid = Place(lv_led_create(scr), 70, 10);
         lv_obj_set_size(mid, 30, 30);
         lv_led_set_color(mid, lv_color_hex(0x43A047));
         // Lies between the off level of 80 and the full 255.
         lv_led_set_brightness(mid, 170);
         Place(lv_led_create(scr), 110, 10);
     },
     30, 140, 50},
};

class WidgetDraw : public WidgetTest {};

TEST_F(WidgetDraw, EachKindMatchesItsGolden)
{
    // Mismatches do not stop the loop, so one run reports every scene that differs.
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        // Deletes the previous scene's widgets but keeps the white background, which is set on the
        // screen itself.
        lv_obj_clean(scr_);
        Run(20);
        // Animations start here, so run_ms counts from this point and not from the 20 ms stepped
        // on the empty screen.
        s.build(this, scr_, &img_);
        Run(s.run_ms);
        std::vector<lv_color_t> shot = Crop(0, 0, s.w, s.h);
        EXPECT_TRUE(LvglGoldenMatch(s.name, shot.data(), s.w, s.h));
    }
}

}  // namespace
