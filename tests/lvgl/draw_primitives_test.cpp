// Rectangles, lines, arcs and images of the software renderer: goldens for
// the look, pixel checks for the geometry the widgets rely on.
#include <math.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "draw_canvas.h"
#include "lvgl_golden.h"

namespace {

// The scene functions each paint a fixed picture through the context of a DrawCanvas. Three tests
// run all of them: against stored goldens, with smaller clip areas, and into a band of the screen.
// The remaining tests draw single shapes and compare chosen pixels, or the summed coverage, with
// values worked out from the geometry. RectScene also feeds the pixel table of
// EdgesBorderOutlineAndCorners, so a changed number here affects both that table and the golden.
void RectScene(DrawCanvas &c)
{
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.radius = 16;
    d.bg_color = lv_color_hex(0x2060C0);
    d.border_width = 4;
    d.border_color = lv_color_hex(0xFFC000);
    d.outline_width = 3;
    d.outline_pad = 2;
    d.outline_color = lv_color_hex(0x20A040);
    // Both corners belong to the area, so it is 90 x 60. The border takes its 4 px from the
    // inside; the outline lies outside, beyond its 2 px pad.
    lv_area_t a = {12, 12, 101, 71};
    lv_draw_rect(&c.ctx, &d, &a);
    // A half-transparent circle over it, no border.
    lv_draw_rect_dsc_init(&d);
    // LV_RADIUS_CIRCLE is cut down to half the shorter side, which makes a 60 x 60 area a disc of
    // radius 30.
    d.radius = LV_RADIUS_CIRCLE;
    d.bg_color = lv_color_hex(0xE02020);
    d.bg_opa = LV_OPA_50;
    lv_area_t b = {80, 50, 139, 109};
    lv_draw_rect(&c.ctx, &d, &b);
}

void LineScene(DrawCanvas &c)
{
    lv_draw_line_dsc_t d;
    lv_draw_line_dsc_init(&d);
    d.color = lv_color_hex(0x202020);
    lv_point_t p[][2] = {{{10, 10}, {150, 10}}, {{10, 20}, {150, 40}}};
    lv_draw_line(&c.ctx, &d, &p[0][0], &p[0][1]);
    d.width = 6;
    d.color = lv_color_hex(0x2060C0);
    lv_draw_line(&c.ctx, &d, &p[1][0], &p[1][1]);
    d.width = 11;
    // The round ends add half a line width beyond both points.
    d.round_start = d.round_end = 1;
    d.color = lv_color_hex(0xC02060);
    lv_point_t a = {20, 60}, b = {140, 105};
    lv_draw_line(&c.ctx, &d, &a, &b);
    // The descriptor is reused from line to line, so the round ends have to be switched off again
    // before the dashed one.
    d.width = 3;
    d.round_start = d.round_end = 0;
    d.dash_width = 8;
    d.dash_gap = 4;
    d.color = lv_color_hex(0x20A040);
    lv_point_t e = {150, 55}, f = {150, 115};
    lv_draw_line(&c.ctx, &d, &e, &f);
}

void ArcScene(DrawCanvas &c)
{
    lv_draw_arc_dsc_t d;
    lv_draw_arc_dsc_init(&d);
    lv_point_t centre = {55, 60};
    d.width = 10;
    d.color = lv_color_hex(0xC0C0C0);
    // 45 is the outer radius and the width of 10 grows inwards. The full grey ring comes first, so
    // that the blue arc lies over it and leaves the last quarter grey.
    lv_draw_arc(&c.ctx, &d, &centre, 45, 0, 360);
    d.color = lv_color_hex(0x2060C0);
    d.rounded = 1;
    lv_draw_arc(&c.ctx, &d, &centre, 45, 0, 270);
    // Across 0 degrees, thin, square ends.
    lv_point_t right = {122, 60};
    d.width = 4;
    d.rounded = 0;
    d.color = lv_color_hex(0xC02060);
    // The end is smaller than the start, so the arc runs on through 0 and spans 120 degrees.
    lv_draw_arc(&c.ctx, &d, &right, 30, 300, 60);
}

// 40 x 30: red left half, blue right half, a green top row, a transparent
// bottom-right quarter fading in.
std::vector<lv_color_t> TestImagePixels()
{
    std::vector<lv_color_t> px(40 * 30);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            lv_color_t c = lv_color_hex(x < 20 ? 0xE02020 : 0x2040E0);
            if (y < 3)
                c = lv_color_hex(0x20C040);
            // Alpha rises from 0 at x = 20 to 19 * 12 = 228 at x = 39, which still fits in a byte.
            if (x >= 20 && y >= 15)
                c.ch.alpha = (uint8_t)((x - 20) * 12);
            px[(size_t)y * 40 + x] = c;
        }
    }
    return px;
}

// The descriptor only borrows the pixels: px has to outlive it and must not be resized meanwhile.
// data_size counts 4 bytes per pixel, so 40 x 30 gives 4800.
lv_img_dsc_t ImageOf(const std::vector<lv_color_t> &px, int w, int h)
{
    lv_img_dsc_t img = lv_img_dsc_t();
    img.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    img.header.w = (uint32_t)w;
    img.header.h = (uint32_t)h;
    img.data_size = (uint32_t)(w * h * 4);
    img.data = (const uint8_t *)px.data();
    return img;
}

void ImageScene(DrawCanvas &c)
{
    std::vector<lv_color_t> px = TestImagePixels();
    lv_img_dsc_t img = ImageOf(px, 40, 30);
    lv_draw_img_dsc_t d;
    lv_draw_img_dsc_init(&d);
    lv_area_t at = {5, 5, 44, 34};
    lv_draw_img(&c.ctx, &d, &at, &img);
    d.angle = 300; // 30 degrees about the centre
    // The pivot is counted from the picture's own top-left corner, not from the screen's; 20;15 is
    // the middle of 40 x 30.
    d.pivot = {20, 15};
    lv_area_t mid = {60, 10, 99, 39};
    lv_draw_img(&c.ctx, &d, &mid, &img);
    d.angle = 900; // 90 degrees about the top-left corner
    d.pivot = {0, 0};
    // The quarter turn is clockwise, so the picture swings to the left of its corner and covers
    // about x 120 to 149 and y 60 to 99, which stays within the 160 x 120 canvas.
    lv_area_t corner = {150, 60, 189, 89};
    lv_draw_img(&c.ctx, &d, &corner, &img);
    d.angle = 1350;
    d.pivot = {20, 15};
    // Opacity acts on top of the picture's own alpha, so this one draw covers rotation, fading and
    // both kinds of transparency.
    d.opa = LV_OPA_60;
    lv_area_t low = {20, 70, 59, 99};
    lv_draw_img(&c.ctx, &d, &low, &img);
}

// The name selects the golden and also appears in the failure messages. An entry added to kScenes
// takes part in the golden, clip and band tests, so it has to fit a 160 x 120 canvas.
struct Scene {
    const char *name;
    void (*draw)(DrawCanvas &);
};

const Scene kScenes[] = {
    {"draw_rect_border_outline", RectScene},
    {"draw_line_thick", LineScene},
    {"draw_arc", ArcScene},
    {"draw_img_rotated", ImageScene},
};

} // namespace

TEST(DrawPrimitives, MatchTheirGoldens)
{
    for (const Scene &s : kScenes) {
        DrawCanvas c(160, 120, 0xF0F0F0);
        s.draw(c);
        EXPECT_TRUE(LvglGoldenMatch(s.name, c.px.data(), c.w, c.h)) << s.name;
    }
}

// Every scene again with a clip area inside the buffer, and with the buffer
// a window of the screen: nothing lands outside the clip, what lands inside
// is the unclipped drawing.
TEST(DrawPrimitives, KeepToTheClipArea)
{
    // One clip in the middle, one of a single row, and two that reach beyond the buffer. Of the
    // third only x 100 to 159 and y 90 to 119 exist; of the last, 0 to 10 both ways.
    const lv_area_t clips[] = {{30, 20, 89, 74}, {0, 0, 159, 0}, {100, 90, 200, 300}, {-50, -50, 10, 10}};
    for (const Scene &s : kScenes) {
        DrawCanvas full(160, 120, 0xF0F0F0);
        s.draw(full);
        for (const lv_area_t &clip : clips) {
            DrawCanvas c(160, 120, 0xF0F0F0);
            // The context holds a pointer to c.clip, so this assignment is enough for the next
            // draw to see it.
            c.clip = clip;
            s.draw(c);
            for (int y = 0; y < c.h; y++) {
                for (int x = 0; x < c.w; x++) {
                    bool inside = x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2;
                    // Inside, the whole pixel with its alpha must equal the unclipped one, so
                    // smoothed edges may not depend on where the clip begins.
                    uint32_t want = inside ? full.At(x, y).full : lv_color_hex(0xF0F0F0).full;
                    ASSERT_EQ(c.At(x, y).full, want) << s.name << " at " << x << "," << y << " clip " << clip.x1
                                                     << "," << clip.y1;
                }
            }
        }
    }
}

// A buffer that is only a band of the screen (as the refresh draws): the
// band shows the same pixels as the same rows of a whole-screen buffer.
TEST(DrawPrimitives, DrawIntoABandOfTheScreen)
{
    for (const Scene &s : kScenes) {
        DrawCanvas full(160, 120, 0xF0F0F0);
        s.draw(full);
        DrawCanvas band(160, 30, 0xF0F0F0);
        // The pixel store has 30 rows and now stands for screen rows 45 to 74. The scene keeps its
        // screen coordinates, and the renderer has to subtract the 45.
        lv_area_set(&band.buf_area, 0, 45, 159, 74);
        band.clip = band.buf_area;
        s.draw(band);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 160; x++)
                ASSERT_EQ(band.At(x, y).full, full.At(x, y + 45).full) << s.name << " at " << x << "," << y + 45;
    }
}

TEST(DrawRect, EdgesBorderOutlineAndCorners)
{
    DrawCanvas c(160, 120, 0xF0F0F0);
    RectScene(c);
    // The column at x 56 follows from the top edge at 12: border in rows 12 to 15, background from
    // 16, bare pad in 10 and 11, outline in 7 to 9. The rounding is centred at 28;28. The middle
    // of pixel 14;14 is about 19.1 from there, within the outline's 18 to 21; that of 12;12 is
    // about 21.9 away and stays bare.
    struct {
        int x, y;
        uint32_t rgb;
        const char *what;
    } cases[] = {
        {56, 40, 0x2060C0, "inside"},
        {56, 12, 0xFFC000, "border, outer row"},
        {56, 15, 0xFFC000, "border, inner row"},
        {56, 16, 0x2060C0, "background under the border"},
        {12, 40, 0xFFC000, "left border"},
        {101, 40, 0xFFC000, "right border"},
        {56, 71, 0xFFC000, "bottom border"},
        {56, 11, 0xF0F0F0, "outline pad"},
        {56, 10, 0xF0F0F0, "outline pad"},
        {56, 9, 0x20A040, "outline, inner row"},
        {56, 7, 0x20A040, "outline, outer row"},
        {56, 6, 0xF0F0F0, "beyond the outline"},
        {12, 12, 0xF0F0F0, "rounded corner"},
        {14, 14, 0x20A040, "outline round the corner"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(c.Rgb(k.x, k.y), k.rgb) << k.what << " at " << k.x << "," << k.y;
    // Half-transparent circle: half way between its colour and what is below.
    lv_color_t m = c.At(120, 100);
    // At 120;100 only the bare canvas lies below: red is (224 + 240) / 2 = 232 and green (32 +
    // 240) / 2 = 136. The tolerance is there because LV_OPA_50 is not exactly a half.
    EXPECT_NEAR(m.ch.red, (0xE0 + 0xF0) / 2, 2);
    EXPECT_NEAR(m.ch.green, (0x20 + 0xF0) / 2, 2);
    EXPECT_EQ(m.ch.alpha, 255);
    // The circle: its bounding box corners stay bare, its edge midpoints do not.
    EXPECT_EQ(c.Rgb(80, 109), 0xF0F0F0u);
    EXPECT_EQ(c.Rgb(139, 109), 0xF0F0F0u);
    EXPECT_NE(c.Rgb(110, 109), 0xF0F0F0u);
    EXPECT_NE(c.Rgb(139, 80), 0xF0F0F0u);
}

TEST(DrawRect, TransparentBufferGetsTheColourAndItsOpacity)
{
    DrawCanvas c(20, 20);
    for (auto &p : c.px)
        p.full = 0; // transparent canvas
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.bg_color = lv_color_hex(0x3366CC);
    d.bg_opa = LV_OPA_40;
    lv_area_t a = {0, 0, 19, 19};
    lv_draw_rect(&c.ctx, &d, &a);
    // With nothing below, the colour must come through unchanged and only alpha carry the opacity.
    // Blending with the black in the empty pixels would give about 0x142952.
    EXPECT_EQ(c.Rgb(10, 10), 0x3366CCu);
    EXPECT_NEAR(c.At(10, 10).ch.alpha, LV_OPA_40, 1);
}

TEST(DrawLine, WidthAndEndsCoverWholePixels)
{
    // Both end points are covered, so 10 to 30 is 21 px long. Odd widths lie evenly about the
    // line; even ones take the extra row above it: width 2 at y 20 covers rows 19 and 20, width 4
    // rows 18 to 21. The last case swaps the end points and must cover the same side.
    struct {
        lv_point_t a, b;
        int width;
        int x1, y1, x2, y2; // pixels fully covered; the ring around them bare
    } cases[] = {
        {{10, 20}, {30, 20}, 1, 10, 20, 30, 20},
        {{10, 20}, {30, 20}, 3, 10, 19, 30, 21},
        {{10, 20}, {30, 20}, 2, 10, 19, 30, 20},
        {{40, 5}, {40, 35}, 5, 38, 5, 42, 35},
        {{30, 20}, {10, 20}, 4, 10, 18, 30, 21},
    };
    for (const auto &k : cases) {
        DrawCanvas c(60, 50);
        lv_draw_line_dsc_t d;
        lv_draw_line_dsc_init(&d);
        d.width = (lv_coord_t)k.width;
        lv_draw_line(&c.ctx, &d, &k.a, &k.b);
        // The loop goes one pixel beyond the expected block on all sides, so a smeared edge or an
        // end that is too long fails as well.
        for (int y = k.y1 - 1; y <= k.y2 + 1; y++) {
            for (int x = k.x1 - 1; x <= k.x2 + 1; x++) {
                bool in = x >= k.x1 && x <= k.x2 && y >= k.y1 && y <= k.y2;
                // The colour is left at its default of black, hence the 0.
                EXPECT_EQ(c.Rgb(x, y), in ? 0u : 0xFFFFFFu)
                    << "width " << k.width << " from " << k.a.x << "," << k.a.y << " at " << x << "," << y;
            }
        }
    }
}

TEST(DrawArc, AnglesRunClockwiseFromThreeOClock)
{
    // Ranges such as 300 to 60 run through 0. Equal angles draw nothing, whereas 0 to 360 is the
    // full ring.
    struct {
        uint16_t start, end;
        int probe; // degrees
        bool drawn;
    } cases[] = {
        {0, 90, 45, true},     {0, 90, 315, false},   {0, 90, 100, false}, {90, 180, 135, true},
        {90, 180, 45, false},  {270, 0, 300, true},   {270, 0, 240, false}, {300, 60, 0, true},
        {300, 60, 90, false},  {300, 60, 180, false}, {0, 360, 200, true}, {30, 30, 30, false},
        {135, 45, 270, true},  {135, 45, 90, false},  {0, 270, 260, true}, {0, 270, 280, false},
    };
    for (const auto &k : cases) {
        DrawCanvas c(100, 100);
        lv_draw_arc_dsc_t d;
        lv_draw_arc_dsc_init(&d);
        d.width = 8;
        lv_point_t centre = {50, 50};
        lv_draw_arc(&c.ctx, &d, &centre, 40, k.start, k.end);
        // Radius 40 and width 8 put the ring between 32 and 40, so 36 probes its middle, away from
        // the smoothed edges. As y grows downwards, a positive angle runs clockwise: 45 degrees
        // gives pixel 75;75.
        float r = 36.0f, a = k.probe * 3.14159265f / 180.0f;
        int x = (int)floorf(50 + r * cosf(a)), y = (int)floorf(50 + r * sinf(a));
        EXPECT_EQ(c.Rgb(x, y) == 0, k.drawn) << k.start << ".." << k.end << " at " << k.probe << " degrees";
        EXPECT_EQ(c.Rgb(50, 50), 0xFFFFFFu) << "the ring has a hole";
    }
}

TEST(DrawArc, RoundedEndsReachPastTheAngle)
{
    DrawCanvas square(100, 100), round(100, 100);
    lv_draw_arc_dsc_t d;
    lv_draw_arc_dsc_init(&d);
    d.width = 10;
    lv_point_t centre = {50, 50};
    lv_draw_arc(&square.ctx, &d, &centre, 40, 0, 90);
    d.rounded = 1;
    lv_draw_arc(&round.ctx, &d, &centre, 40, 0, 90);
    // Just before 0 degrees (above the 3 o'clock end) only the round cap draws.
    EXPECT_EQ(square.Rgb(84, 47), 0xFFFFFFu);
    // The ring's middle line has radius 35, so the cap is a disc of radius 5 about 85;50. This
    // pixel is roughly 2.5 from that point and is therefore fully covered.
    EXPECT_EQ(round.Rgb(84, 47), 0u);
}

TEST(DrawImg, TurnsAboutThePivot)
{
    // Left half red, right half blue, 20 x 10.
    std::vector<lv_color_t> px(20 * 10);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++)
            px[(size_t)y * 20 + x] = lv_color_hex(x < 10 ? 0xFF0000 : 0x0000FF);
    lv_img_dsc_t img = ImageOf(px, 20, 10);
    // The picture covers 30;20 to 49;29 and angles are in tenths of a degree. Turned by 900 about
    // 10;5, which is 40;25 on the canvas, it covers about x 35 to 44 and y 15 to 34 with red on
    // top, so 32;25 is bare. About 0;0 it swings left of x 30 instead. -900 turns the other way
    // and puts blue on top.
    struct {
        int16_t angle;
        lv_point_t pivot;
        int x, y;
        uint32_t rgb;
    } cases[] = {
        {0, {10, 5}, 32, 22, 0xFF0000},    {0, {10, 5}, 47, 27, 0x0000FF},
        {1800, {10, 5}, 32, 22, 0x0000FF}, {1800, {10, 5}, 47, 27, 0xFF0000},
        {900, {10, 5}, 40, 16, 0xFF0000},  {900, {10, 5}, 40, 33, 0x0000FF},
        {900, {10, 5}, 32, 25, 0xFFFFFF},  {900, {0, 0}, 25, 25, 0xFF0000},
        {900, {0, 0}, 25, 35, 0x0000FF},   {900, {0, 0}, 35, 25, 0xFFFFFF},
        {-900, {10, 5}, 40, 16, 0x0000FF},
    };
    for (const auto &k : cases) {
        DrawCanvas c(80, 50);
        lv_draw_img_dsc_t d;
        lv_draw_img_dsc_init(&d);
        d.angle = k.angle;
        d.pivot = k.pivot;
        lv_area_t at = {30, 20, 49, 29};
        lv_draw_img(&c.ctx, &d, &at, &img);
        EXPECT_EQ(c.Rgb(k.x, k.y), k.rgb) << "angle " << k.angle << " pivot " << k.pivot.x << "," << k.pivot.y
                                          << " at " << k.x << "," << k.y;
    }
}

TEST(DrawImg, AlphaAndOpacityBlend)
{
    std::vector<lv_color_t> px(4);
    for (auto &p : px)
        p = lv_color_hex(0x000000);
    // The four pixels are all black and differ in alpha: opaque, transparent, half and opaque
    // again.
    px[1].ch.alpha = 0;
    px[2].ch.alpha = 128;
    lv_img_dsc_t img = ImageOf(px, 4, 1);
    DrawCanvas c(4, 2);
    lv_draw_img_dsc_t d;
    lv_draw_img_dsc_init(&d);
    lv_area_t row0 = {0, 0, 3, 0}, row1 = {0, 1, 3, 1};
    lv_draw_img(&c.ctx, &d, &row0, &img);
    d.opa = LV_OPA_50;
    lv_draw_img(&c.ctx, &d, &row1, &img);
    EXPECT_EQ(c.Rgb(0, 0), 0u);
    EXPECT_EQ(c.Rgb(1, 0), 0xFFFFFFu);
    EXPECT_NEAR(c.At(2, 0).ch.red, 127, 1);
    EXPECT_NEAR(c.At(0, 1).ch.red, 128, 1);
    // The two opacities multiply: 128 / 255 of about a half is a quarter, so white falls by some
    // 64 from 255 to 191.
    EXPECT_NEAR(c.At(2, 1).ch.red, 191, 1);
}

TEST(DrawImg, TrueColourIgnoresAlphaAndBadSourcesDrawNothing)
{
    std::vector<lv_color_t> px(4);
    for (auto &p : px)
        p.full = 0x00102030; // alpha 0 in the bytes
    lv_img_dsc_t img = ImageOf(px, 2, 2);
    // This format carries no alpha, so the zero in the top byte must not make the picture vanish.
    img.header.cf = LV_IMG_CF_TRUE_COLOR;
    DrawCanvas c(4, 4);
    lv_draw_img_dsc_t d;
    lv_draw_img_dsc_init(&d);
    lv_area_t at = {0, 0, 1, 1};
    lv_draw_img(&c.ctx, &d, &at, &img);
    EXPECT_EQ(c.Rgb(1, 1), 0x102030u);

    lv_img_dsc_t short_data = ImageOf(px, 2, 2);
    // 2 x 2 pixels need 16 bytes; one byte less has to be noticed before any pixel is read.
    short_data.data_size = 15;
    lv_img_dsc_t no_data = ImageOf(px, 2, 2);
    no_data.data = nullptr;
    lv_img_dsc_t odd_format = ImageOf(px, 2, 2);
    odd_format.header.cf = LV_IMG_CF_RAW;
    // Every bad source is refused by the header query and also leaves the canvas white when drawn
    // regardless. The good descriptor after the loop shows that the query does not refuse
    // everything.
    for (const lv_img_dsc_t *bad : {&short_data, &no_data, &odd_format}) {
        DrawCanvas e(4, 4);
        lv_img_header_t h;
        EXPECT_EQ(lv_img_decoder_get_info(bad, &h), LV_RES_INV);
        lv_draw_img(&e.ctx, &d, &at, bad);
        EXPECT_EQ(e.Rgb(0, 0), 0xFFFFFFu);
    }
    lv_img_header_t h;
    ASSERT_EQ(lv_img_decoder_get_info(&img, &h), LV_RES_OK);
    EXPECT_EQ(h.w, 2u);
    EXPECT_EQ(h.h, 2u);
}

// The anti-aliased coverage adds up to the shape's area: a half-pixel shift
// or a wrong edge falloff shows as a few percent.
TEST(DrawPrimitives, CoveredAreaMatchesGeometry)
{
    const double pi = 3.14159265358979;
    // Each corner loses the difference between an r x r square and a quarter disc. Over four
    // corners that is 4 * r * r - pi * r * r.
    auto rounded = [&](double w, double h, double r) { return w * h - (4 - pi) * r * r; };
    struct Case {
        const char *what;
        std::function<void(DrawCanvas &)> draw;
        double area;
    };
    const Case cases[] = {
        {"circle r 20",
         [](DrawCanvas &c) {
             lv_draw_rect_dsc_t d;
             lv_draw_rect_dsc_init(&d);
             d.radius = LV_RADIUS_CIRCLE;
             d.bg_color = lv_color_black();
             // 40 x 40 with the radius cut down to 20, hence pi * 400.
             lv_area_t a = {10, 10, 49, 49};
             lv_draw_rect(&c.ctx, &d, &a);
         },
         pi * 400},
        {"rounded 60 x 40 r 10",
         [](DrawCanvas &c) {
             lv_draw_rect_dsc_t d;
             lv_draw_rect_dsc_init(&d);
             d.radius = 10;
             d.bg_color = lv_color_black();
             lv_area_t a = {10, 10, 69, 49};
             lv_draw_rect(&c.ctx, &d, &a);
         },
         rounded(60, 40, 10)},
        {"border 3 alone",
         [](DrawCanvas &c) {
             lv_draw_rect_dsc_t d;
             lv_draw_rect_dsc_init(&d);
             d.radius = 10;
             d.bg_opa = LV_OPA_TRANSP;
             // The inner edge is 3 px in on every side: 60 x 40 with radius 10 becomes 54 x 34
             // with radius 7, and the border is the difference of the two.
             d.border_width = 3;
             lv_area_t a = {10, 10, 69, 49};
             lv_draw_rect(&c.ctx, &d, &a);
         },
         rounded(60, 40, 10) - rounded(54, 34, 7)},
        {"outline 4 pad 2",
         [](DrawCanvas &c) {
             lv_draw_rect_dsc_t d;
             lv_draw_rect_dsc_init(&d);
             d.radius = 10;
             d.bg_opa = LV_OPA_TRANSP;
             d.outline_width = 4;
             // The pad widens 60 x 40 to 64 x 44 with radius 12, and the 4 px of outline take that
             // to 72 x 52 with radius 16.
             d.outline_pad = 2;
             lv_area_t a = {20, 20, 79, 59};
             lv_draw_rect(&c.ctx, &d, &a);
         },
         rounded(72, 52, 16) - rounded(64, 44, 12)},
        {"ring r 30 w 8",
         [](DrawCanvas &c) {
             lv_draw_arc_dsc_t d;
             lv_draw_arc_dsc_init(&d);
             // The inner radius is 30 - 8 = 22, so the hole takes 22 * 22 = 484 from 900.
             d.width = 8;
             lv_point_t o = {50, 50};
             lv_draw_arc(&c.ctx, &d, &o, 30, 0, 360);
         },
         pi * (900 - 484)},
        {"quarter arc with round ends",
         [](DrawCanvas &c) {
             lv_draw_arc_dsc_t d;
             lv_draw_arc_dsc_init(&d);
             d.width = 8;
             // The two caps are half discs of radius 4 and together add pi * 16 to the quarter
             // ring.
             d.rounded = 1;
             lv_point_t o = {50, 50};
             lv_draw_arc(&c.ctx, &d, &o, 30, 0, 90);
         },
         pi * (900 - 484) / 4 + pi * 16},
        {"line 6 wide, round ends",
         [](DrawCanvas &c) {
             lv_draw_line_dsc_t d;
             lv_draw_line_dsc_init(&d);
             d.width = 6;
             // The ends add two half discs of radius 3, or pi * 9, to a strip that is 6 wide and
             // about 67.1 long.
             d.round_start = d.round_end = 1;
             lv_point_t a = {20, 20}, b = {80, 50};
             lv_draw_line(&c.ctx, &d, &a, &b);
         },
         6 * sqrt(60.0 * 60 + 30 * 30) + pi * 9},
    };
    for (const Case &k : cases) {
        DrawCanvas c(110, 110);
        k.draw(c);
        double sum = 0;
        // Everything here is black on white, so the red channel measures coverage: 255 counts as
        // 0, 0 as a whole pixel, and a smoothed edge as the part in between.
        for (const auto &p : c.px)
            sum += (255 - p.ch.red) / 255.0;
        // Half a percent of the circle's 1257 px is about 6. A radius too large by half a pixel
        // would add about 64.
        EXPECT_NEAR(sum, k.area, k.area * 0.005) << k.what;
    }
}
