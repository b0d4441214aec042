// Text: FreeType fonts from Debian's font files, line layout, alignment,
// UTF-8 and the font extension's failures.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "draw_canvas.h"
#include "lvgl_golden.h"
#include "platform/platform.h"

namespace {

// The tests never name these host paths themselves: SetUp links them into the root, and fonts are
// opened by their unit path.
const char *kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Each test gets a fresh root holding both font links and an initialised FreeType layer. TearDown
// runs before the member root_ is destroyed, so the layer is shut down while the font files still
// exist. Tests that shut it down themselves rely on the second lv_freetype_destroy here being
// harmless.
class DrawText : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.LinkIn(kDejaVu, "/app/icon/dejavu.ttf");
        root_.LinkIn(kZenHei, "/app/icon/simsun.ttc");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // font layer. The first argument is the face limit that FaceLimitCountsFilesNotSizes
        // lowers to 1.
        ASSERT_TRUE(lv_freetype_init(64, 0, 0));
    }
    void TearDown() override { lv_freetype_destroy(); }
    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed
    // load therefore still returns, with a null font, and callers that go on to use the font check
    // it first.
    lv_font_t *Font(const char *file, uint16_t px)
    {
        lv_ft_info_t info = lv_ft_info_t();
        info.name = file;
        info.weight = px;
        info.style = FT_FONT_STYLE_NORMAL;
        EXPECT_TRUE(lv_ft_font_init(&info)) << file;
        return info.font;
    }
    LvglRoot root_;
};

// The init call fills the whole descriptor with defaults, so it has to come before the fields set
// here. Opacity and spacing keep those defaults unless a test changes them afterwards.
lv_draw_label_dsc_t Label(const lv_font_t *font, uint32_t rgb, lv_text_align_t align)
{
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = font;
    d.color = lv_color_hex(rgb);
    d.align = align;
    return d;
}

// Columns with ink (any pixel not the background) in rows y1..y2.
void InkColumns(const DrawCanvas &c, int y1, int y2, int *first, int *last)
{
    *first = -1;
    *last = -1;
    // Columns are walked from left to right: the first inked one is stored once, while the last is
    // overwritten by each later hit. With no ink both stay -1, which callers use as the sign of an
    // empty canvas.
    for (int x = 0; x < c.w; x++) {
        for (int y = y1; y <= y2; y++) {
            // Any shade other than pure white counts, so the pale anti-aliased edge of a glyph is
            // ink too.
            if (c.Rgb(x, y) != 0xFFFFFF) {
                if (*first < 0)
                    *first = x;
                *last = x;
                // One inked pixel settles the column; the remaining rows cannot change the result.
                break;
            }
        }
    }
}

} // namespace

TEST_F(DrawText, DejaVuLinesMatchTheirGolden)
{
    lv_font_t *font = Font("/app/icon/dejavu.ttf", 18);
    ASSERT_NE(font, nullptr);
    DrawCanvas c(240, 150);
    const struct {
        const char *text;
        lv_text_align_t align;
        uint32_t rgb;
    } rows[] = {
        {"Left 123", LV_TEXT_ALIGN_LEFT, 0x000000},
        {"Centre: GNSS fix", LV_TEXT_ALIGN_CENTER, 0x2060C0},
        {"Right 45.6 m", LV_TEXT_ALIGN_RIGHT, 0xC02020},
    };
    lv_coord_t y = 4;
    for (const auto &r : rows) {
        lv_draw_label_dsc_t d = Label(font, r.rgb, r.align);
        // Area ends are inclusive, hence the -1: with a line height of 22 the first box covers
        // rows 4 to 25, exactly one line. The next box starts 4 px below it.
        lv_area_t box = {4, y, 235, (lv_coord_t)(y + font->line_height - 1)};
        lv_draw_label(&c.ctx, &d, &box, r.text, nullptr);
        y = (lv_coord_t)(y + font->line_height + 4);
    }
    // Wrapped at the box width, a forced break, half transparent.
    lv_draw_label_dsc_t d = Label(font, 0x000000, LV_TEXT_ALIGN_CENTER);
    d.opa = LV_OPA_50;
    // Columns 20 to 219 give 200 px to wrap in, and the box reaches row 149, the last row of the
    // canvas.
    lv_area_t box = {20, y, 219, 149};
    lv_draw_label(&c.ctx, &d, &box, "Satellites in view and used\nAge 1 s", nullptr);
    EXPECT_TRUE(LvglGoldenMatch("draw_label_dejavu", c.px.data(), c.w, c.h));
}

TEST_F(DrawText, ChineseLineMatchesItsGolden)
{
    lv_font_t *font = Font("/app/icon/simsun.ttc", 24);
    ASSERT_NE(font, nullptr);
    DrawCanvas c(240, 70);
    lv_draw_label_dsc_t d = Label(font, 0x000000, LV_TEXT_ALIGN_LEFT);
    // The text has a forced break, so the box is made high enough for two lines of the 24 px font.
    lv_area_t box = {4, 4, 235, 65};
    lv_draw_label(&c.ctx, &d, &box, "高级设置 设备信息\n恢复出厂 Wifi基站", nullptr);
    EXPECT_TRUE(LvglGoldenMatch("draw_label_wqy", c.px.data(), c.w, c.h));
}

// "HIH" begins and ends with the same symmetric letter, so the blank margins left and right of the
// ink match and the ink's centre is the text's centre.
TEST_F(DrawText, AlignmentPlacesTheInk)
{
    lv_font_t *font = Font("/app/icon/dejavu.ttf", 20);
    ASSERT_NE(font, nullptr);
    lv_point_t size;
    // LV_COORD_MAX as the width limit keeps the text on one line, so size.x is its natural width.
    lv_txt_get_size(&size, "HIH", font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    const struct {
        lv_text_align_t align;
        // The box spans columns 10 to 209, 200 px. For a text 40 px wide the wanted centres are
        // 30, 110 and 190.
        int want_centre; // ink centre within 2 px
    } cases[] = {
        {LV_TEXT_ALIGN_LEFT, 10 + size.x / 2},
        {LV_TEXT_ALIGN_CENTER, 10 + 200 / 2},
        {LV_TEXT_ALIGN_RIGHT, 10 + 200 - size.x / 2},
    };
    for (const auto &k : cases) {
        DrawCanvas c(220, 40);
        lv_draw_label_dsc_t d = Label(font, 0, k.align);
        lv_area_t box = {10, 5, 209, 34};
        lv_draw_label(&c.ctx, &d, &box, "HIH", nullptr);
        int first, last;
        InkColumns(c, 0, 39, &first, &last);
        // Stops at an empty canvas, where first and last are both -1 and the sums below would mean
        // nothing.
        ASSERT_GE(first, 0);
        EXPECT_NEAR((first + last) / 2, k.want_centre, 2) << "align " << (int)k.align;
        // The measured width includes the side margins of the outer letters, which hold no ink, so
        // a few pixels of difference are allowed.
        EXPECT_NEAR(last - first + 1, size.x, 3);
    }
}

TEST_F(DrawText, TextSizeCountsLinesAndWraps)
{
    lv_font_t *font = Font("/app/icon/dejavu.ttf", 16);
    lv_font_t *cn = Font("/app/icon/simsun.ttc", 16);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(cn, nullptr);
    // Measures without a wrap limit. The wanted widths in the table come from the font itself, so
    // they do not depend on exact glyph metrics.
    auto width = [&](const char *t, const lv_font_t *f) {
        lv_point_t s;
        lv_txt_get_size(&s, t, f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        return s.x;
    };
    lv_coord_t w_ab = width("ab", font), w_cn2 = width("高级", cn);
    // An empty text still has one line, and a trailing newline opens another. Letter space lies
    // only between letters, so "ab" with 3 grows by 3, not 6. At twice the width of "ab", "ab ab"
    // is too wide by its space, so each word gets its own line, while the unbroken "abababab" is
    // split after four letters. Chinese text may break between any of these characters: six of
    // them in a two-character width make three lines.
    const struct {
        const char *text;
        const lv_font_t *f;
        lv_coord_t letter_space, line_space, max_w;
        lv_text_flag_t flag;
        lv_coord_t want_w; // -1: not checked
        int lines;
    } cases[] = {
        {"", font, 0, 0, 100, 0, 0, 1},
        {"ab", font, 0, 0, 100, 0, w_ab, 1},
        {"ab", font, 3, 0, 100, 0, (lv_coord_t)(w_ab + 3), 1},
        {"ab\nab", font, 0, 5, 100, 0, w_ab, 2},
        {"ab\n", font, 0, 0, 100, 0, w_ab, 2},
        {"ab\r\nab", font, 0, 0, 100, 0, w_ab, 2},
        {"ab ab ab", font, 0, 0, (lv_coord_t)(w_ab * 2), 0, -1, 3},
        {"ab ab ab", font, 0, 0, (lv_coord_t)(w_ab * 2), LV_TEXT_FLAG_EXPAND, -1, 1},
        {"abababab", font, 0, 0, (lv_coord_t)(w_ab * 2), 0, (lv_coord_t)(w_ab * 2), 2},
        {"高级设置设备", cn, 0, 0, w_cn2, 0, w_cn2, 3},
        {"高级", cn, 0, 0, 100, 0, w_cn2, 1},
    };
    for (const auto &k : cases) {
        lv_point_t s;
        lv_txt_get_size(&s, k.text, k.f, k.letter_space, k.line_space, k.max_w, k.flag);
        lv_coord_t h = k.f->line_height;
        // Line space is added between lines only: "ab\nab" with a line space of 5 is twice the
        // line height plus 5.
        EXPECT_EQ(s.y, k.lines * h + (k.lines - 1) * k.line_space) << '"' << k.text << '"';
        if (k.want_w >= 0) {
            EXPECT_EQ(s.x, k.want_w) << '"' << k.text << '"';
        }
        // An expanding text ignores the width limit, so only the coordinate maximum bounds it.
        EXPECT_LE(s.x, k.flag & LV_TEXT_FLAG_EXPAND ? LV_COORD_MAX : k.max_w) << '"' << k.text << '"';
    }
    // The Chinese rows compare against w_cn2 itself and would pass with any glyph width, so this
    // checks that the width is plausible.
    EXPECT_GT(w_cn2, 2 * 12); // two full-width characters of a 16 px font
}

TEST_F(DrawText, FontFailuresAreClean)
{
    root_.WriteFile("/app/icon/broken.ttf", std::string(4096, 'x'));
    root_.WriteFile("/app/icon/empty.ttf", "");
    PlatMkdirs("/app/icon/folder.ttf", 0755);
    // Besides bad files, the table has a zero size, an empty name, a relative path and a path with
    // "..". The last two lead to a font that loads under its plain absolute path, so it is the
    // form of the name that is refused.
    const struct {
        const char *name;
        uint16_t weight;
    } cases[] = {
        {"/app/icon/missing.ttf", 16}, {"/app/icon/broken.ttf", 16}, {"/app/icon/empty.ttf", 16},
        {"/app/icon/folder.ttf", 16},  {"/app/icon/dejavu.ttf", 0},  {"", 16},
        {"app/icon/dejavu.ttf", 16},   {"/app/../app/icon/dejavu.ttf", 16},
    };
    for (const auto &k : cases) {
        lv_ft_info_t info = lv_ft_info_t();
        info.name = k.name;
        info.weight = k.weight;
        // A non-null start value is needed: with null, a load that never touched the field would
        // pass as well.
        info.font = (lv_font_t *)&info; // must be cleared
        EXPECT_FALSE(lv_ft_font_init(&info)) << k.name << " " << k.weight;
        EXPECT_EQ(info.font, nullptr);
    }
    // The same font loads in other tests, so a refusal here can only come from the layer being
    // shut down.
    lv_freetype_destroy();
    lv_ft_info_t info = lv_ft_info_t();
    info.name = "/app/icon/dejavu.ttf";
    info.weight = 16;
    EXPECT_FALSE(lv_ft_font_init(&info)) << "without lv_freetype_init";
}

TEST_F(DrawText, FaceLimitCountsFilesNotSizes)
{
    // SetUp has already initialised with 64 faces, so that has to be undone before a limit of 1
    // can apply.
    lv_freetype_destroy();
    ASSERT_TRUE(lv_freetype_init(1, 0, 0));
    lv_ft_info_t a = lv_ft_info_t(), b = lv_ft_info_t(), c = lv_ft_info_t();
    a.name = b.name = "/app/icon/dejavu.ttf";
    a.weight = 14;
    b.weight = 40;
    c.name = "/app/icon/simsun.ttc";
    c.weight = 14;
    EXPECT_TRUE(lv_ft_font_init(&a));
    EXPECT_TRUE(lv_ft_font_init(&b));
    // Fonts a and b share the face of one file; this is a second file and exceeds the limit while
    // they are alive.
    EXPECT_FALSE(lv_ft_font_init(&c));
    // Sizes 40 and 14 differ by a factor of about 2.9, so more than double shows that each font
    // kept its own size on the shared face.
    EXPECT_GT(b.font->line_height, 2 * a.font->line_height);
    // Both users of the shared face are destroyed before the other file is tried again.
    lv_ft_font_destroy(a.font);
    lv_ft_font_destroy(b.font);
    EXPECT_TRUE(lv_ft_font_init(&c)) << "the face was released";
}

// A glyph cache far too small for the text is thrown away again and again,
// and two sizes share one face: the text must still come out the same.
TEST_F(DrawText, TinyGlyphCacheDrawsTheSame)
{
    const char *text = "The quick brown fox 0123456789 高级设置设备信息";
    DrawCanvas big(300, 40), tiny(300, 40), other(300, 40);
    lv_font_t *font = Font("/app/icon/simsun.ttc", 20);
    lv_draw_label_dsc_t d = Label(font, 0x000000, LV_TEXT_ALIGN_LEFT);
    lv_area_t box = {0, 0, 299, 39};
    lv_draw_label(&big.ctx, &d, &box, text, nullptr);
    lv_freetype_destroy();
    // The third argument limits the glyph cache; 300 is far below what this text needs.
    ASSERT_TRUE(lv_freetype_init(64, 0, 300));
    font = Font("/app/icon/simsun.ttc", 20);
    lv_font_t *large = Font("/app/icon/simsun.ttc", 36);
    lv_draw_label_dsc_t l = Label(large, 0x000000, LV_TEXT_ALIGN_LEFT);
    // Drawing at 36 px first leaves the shared face and the cache at the other size, so the 20 px
    // text must set its own size again. This canvas is not compared.
    lv_draw_label(&other.ctx, &l, &box, text, nullptr);
    // Until this line d still holds the font made before the shutdown, so it must be replaced
    // before d is used again.
    d.font = font;
    lv_draw_label(&tiny.ctx, &d, &box, text, nullptr);
    // ASSERT stops at the first difference; EXPECT could report up to 300 * 40 = 12000 pixels.
    for (size_t i = 0; i < big.px.size(); i++)
        ASSERT_EQ(big.px[i].full, tiny.px[i].full) << "pixel " << i;
}

TEST_F(DrawText, DefaultFontAndMissingGlyphs)
{
    DrawCanvas c(100, 30);
    // A null font makes the label fall back to the built-in one.
    lv_draw_label_dsc_t d = Label(nullptr, 0, LV_TEXT_ALIGN_LEFT);
    lv_area_t box = {2, 2, 97, 27};
    lv_draw_label(&c.ctx, &d, &box, "Hi 7", nullptr);
    int first, last;
    InkColumns(c, 0, 29, &first, &last);
    EXPECT_GE(first, 2);
    EXPECT_GT(last, first + 10);
    // The built-in font has no Chinese: nothing drawn, but room is kept.
    DrawCanvas e(100, 30);
    lv_draw_label(&e.ctx, &d, &box, "高", nullptr);
    InkColumns(e, 0, 29, &first, &last);
    EXPECT_EQ(first, -1);
    // The 3 is a length in bytes: this character takes three in UTF-8.
    EXPECT_GT(lv_txt_get_width("高", 3, LV_FONT_DEFAULT, 0, 0), 0);
}

TEST(DrawTextUtf8, DecodesAndSteps)
{
    // C3 A9 decodes as 0x03 << 6 | 0x29 = 0xE9, and E9 AB 98 as 0x9000 + 0xAC0 + 0x18 = 0x9AD8. A
    // malformed sequence yields its first byte as the character and advances by one, so decoding
    // always moves on.
    const struct {
        const char *text;
        uint32_t first;
        uint32_t bytes; // taken by the first character
        uint32_t chars;
    } cases[] = {
        {"A", 'A', 1, 1},
        {"\xC3\xA9t\xC3\xA9", 0xE9, 2, 3},
        {"\xE9\xAB\x98\xE7\xBA\xA7", 0x9AD8, 3, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, 1},
        {"\xE9\xAB", 0xE9, 1, 2},  // cut short
        {"\x80x", 0x80, 1, 2},     // stray continuation byte
    };
    for (const auto &k : cases) {
        uint32_t i = 0;
        EXPECT_EQ(_lv_txt_encoded_next(k.text, &i), k.first) << k.text;
        EXPECT_EQ(i, k.bytes) << k.text;
        EXPECT_EQ(_lv_txt_get_encoded_length(k.text), k.chars) << k.text;
    }
    // Two characters of three bytes each put the third character, the x, at byte 6.
    EXPECT_EQ(_lv_txt_encoded_get_byte_id("\xE9\xAB\x98\xE7\xBA\xA7x", 2), 6u);
}

// Clipped text shows exactly the clip's part of the unclipped text.
TEST_F(DrawText, KeepsToTheClipArea)
{
    lv_font_t *font = Font("/app/icon/simsun.ttc", 22);
    ASSERT_NE(font, nullptr);
    // The box runs from -20 to 179 on a canvas 160 px wide, so it sticks out on both sides even
    // without a clip.
    auto scene = [&](DrawCanvas &c) {
        lv_draw_label_dsc_t d = Label(font, 0x203040, LV_TEXT_ALIGN_CENTER);
        lv_area_t box = {-20, 5, 179, 94};
        lv_draw_label(&c.ctx, &d, &box, "Satellites 卫星 in view\n高级设置 Advanced settings 设备信息", nullptr);
    };
    DrawCanvas full(160, 100);
    scene(full);
    // In turn: a clip well inside, a single row, one past the right edge, and one past the left
    // and bottom edges.
    const lv_area_t clips[] = {{40, 10, 99, 40}, {0, 30, 159, 30}, {120, 0, 300, 99}, {-10, 60, 20, 200}};
    for (const lv_area_t &clip : clips) {
        DrawCanvas c(160, 100);
        // The clip must be set before the scene is drawn, as it only affects drawing that follows.
        c.clip = clip;
        scene(c);
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                bool inside = x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2;
                // Outside the clip the canvas must keep its opaque white start value, alpha
                // included.
                ASSERT_EQ(c.At(x, y).full, inside ? full.At(x, y).full : 0xFFFFFFFFu)
                    << "at " << x << "," << y << " clip " << clip.x1 << "," << clip.y1;
            }
        }
    }
}

// Tesseract (a reader nobody here wrote) reads back what was drawn: glyph
// placement, base line and spacing are right for both fonts.
TEST_F(DrawText, OcrReadsTheDrawnText)
{
    const struct {
        const char *file;
        const char *lang;
        const char *text;
        const char *want; // as read, spaces removed
    } cases[] = {
        {"/app/icon/dejavu.ttf", "eng", "Satellites 12 Fixed 45.678 m", "Satellites12Fixed45.678m"},
        {"/app/icon/simsun.ttc", "chi_sim", "高级设置 设备信息 静态采集", "高级设置设备信息静态采集"},
    };
    for (const auto &k : cases) {
        lv_font_t *font = Font(k.file, 28);
        ASSERT_NE(font, nullptr);
        DrawCanvas c(520, 60);
        lv_draw_label_dsc_t d = Label(font, 0x000000, LV_TEXT_ALIGN_CENTER);
        lv_area_t box = {0, 10, 519, 59};
        lv_draw_label(&c.ctx, &d, &box, k.text, nullptr);
        // The picture lies inside the test's root, so it is removed with it; the second case
        // overwrites the first.
        std::string png = root_.root + "/ocr.png";
        ASSERT_EQ(LvglWritePng(png, c.px.data(), c.w, c.h), 0);
        // One thread: its OpenMP workers spin for their turn and crawl on a
        // machine whose cores are all busy.
        std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + png + "' stdout -l " + k.lang + " --psm 7 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string read;
        char buf[256];
        while (fgets(buf, sizeof(buf), p))
            read += buf;
        // The exit status is not needed: if tesseract cannot be started, the text read stays empty
        // and the comparison fails.
        pclose(p);
        // Spaces and newlines are dropped because a reader may place them differently, above all
        // between Chinese characters.
        std::string squeezed;
        for (char ch : read)
            if (ch != ' ' && ch != '\n')
                squeezed += ch;
        EXPECT_EQ(squeezed, k.want) << "read: " << read;
    }
}
