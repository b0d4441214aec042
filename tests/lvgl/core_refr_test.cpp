// Redrawing only what changed, and object lifetimes (delete, async and delayed delete).
#include "core_fixture.h"

namespace {

// The tests change objects on the screen, let time pass with Run and then look at two records: the
// areas the display flushed, kept in flushed_, and the pixels that Pixel reads back. A test first
// runs until earlier drawing is out, clears flushed_, makes its change and runs again, so that
// what is left in flushed_ belongs to that change alone. FlushedPixels adds up the areas without
// merging overlaps, so a pixel sent twice counts twice and an exact total also rules out double
// work. The later tests follow objects through immediate, queued and delayed deletion, with
// lv_obj_is_valid as the probe.
uint64_t FlushedPixels(const std::vector<lv_area_t>& areas)
{
    uint64_t n = 0;
    for (const lv_area_t& a : areas) n += lv_area_get_size(&a);
    return n;
}

// The 0 is the corner radius of the holder, so this is a plain rectangle test; areas that share an
// edge still count as inside.
bool Inside(const lv_area_t& in, const lv_area_t& holder) { return _lv_area_is_in(&in, &holder, 0); }

// Removing all styles takes away the theme's border, padding and rounding. What remains is a plain
// opaque rectangle of exactly w x h pixels, which the pixel totals in the tests depend on.
lv_obj_t* Box(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t color)
{
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

}  // namespace

class CoreRefr : public LvCoreTest {};

TEST_F(CoreRefr, FirstFrameCoversTheScreenThenTheTimerSleeps)
{
    /* SetUp drew the first frame already. */
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(kW - 1, kH - 1), 0xFFFFFFFFu);
    // Nothing changes during these 30 ms, so no area may be flushed and the refresh timer has to
    // put itself to sleep.
    Run(30);
    EXPECT_TRUE(flushed_.empty());
    EXPECT_TRUE(disp_->refr_timer->paused);
    lv_obj_t* box = Box(lv_scr_act(), 10, 10, 20, 20, 0xFF0000);
    EXPECT_FALSE(disp_->refr_timer->paused); /* the invalidation woke it */
    Run(15);
    // Pixel returns the alpha byte too: colour 0xFF0000 drawn opaque reads back as 0xFFFF0000.
    EXPECT_EQ(Pixel(15, 15), 0xFFFF0000u);
    EXPECT_TRUE(disp_->refr_timer->paused);
    (void)box;
}

TEST_F(CoreRefr, ChangeRepaintsOnlyItsArea)
{
    lv_obj_t* clock = Box(lv_scr_act(), 250, 5, 60, 20, 0x000080);
    lv_obj_t* other = Box(lv_scr_act(), 10, 300, 100, 40, 0x008000);
    // Both boxes have to be on the screen before the record is cleared, or their first drawing
    // would be counted with the colour change below.
    Run(15);
    flushed_.clear();

    lv_obj_set_style_bg_color(clock, lv_color_hex(0x800000), 0);
    Run(15);
    // Areas include their last pixel: 250 + 60 - 1 = 309 and 5 + 20 - 1 = 24.
    const lv_area_t clock_area = {250, 5, 309, 24};
    ASSERT_FALSE(flushed_.empty());
    for (const lv_area_t& a : flushed_) EXPECT_TRUE(Inside(a, clock_area)) << a.x1 << "," << a.y1 << " " << a.x2 << "," << a.y2;
    // The loop above shows that nothing outside the box was sent; the total of 1200 shows that the
    // box was not sent in part or twice.
    EXPECT_EQ(FlushedPixels(flushed_), 60u * 20u);
    EXPECT_EQ(Pixel(260, 10), 0xFF800000u);
    EXPECT_EQ(Pixel(20, 310), 0xFF008000u);

    /* Two far-apart changes stay two areas instead of their bounding box. */
    flushed_.clear();
    lv_obj_set_style_bg_color(clock, lv_color_hex(0x000080), 0);
    lv_obj_set_style_bg_color(other, lv_color_hex(0x808000), 0);
    Run(15);
    EXPECT_EQ(flushed_.size(), 2u);
    // 1200 + 4000 = 5200 pixels. One box around both, from 10;5 to 309;339, would be 300 x 335 =
    // 100500.
    EXPECT_EQ(FlushedPixels(flushed_), 60u * 20u + 100u * 40u);

    /* Moving an object repaints where it was and where it is. */
    flushed_.clear();
    // The old place takes rows 5 to 24 and the new one rows 40 to 59. They do not overlap, so the
    // expected total is simply twice the box.
    lv_obj_set_pos(clock, 250, 40);
    Run(15);
    EXPECT_EQ(FlushedPixels(flushed_), 60u * 20u * 2u);
    EXPECT_EQ(Pixel(260, 10), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(260, 45), 0xFF000080u);

    /* Hiding and showing again touch only the object's own area. */
    flushed_.clear();
    // The object is no longer drawn, but its area still has to be flushed once so that the white
    // screen behind it replaces the old pixels.
    lv_obj_add_flag(clock, LV_OBJ_FLAG_HIDDEN);
    Run(15);
    EXPECT_EQ(FlushedPixels(flushed_), 60u * 20u);
    EXPECT_EQ(Pixel(260, 45), 0xFFFFFFFFu);
    flushed_.clear();
    lv_obj_clear_flag(clock, LV_OBJ_FLAG_HIDDEN);
    Run(15);
    EXPECT_EQ(FlushedPixels(flushed_), 60u * 20u);
    EXPECT_EQ(Pixel(260, 45), 0xFF000080u);
}

TEST_F(CoreRefr, HiddenAndOffLayerObjectsCostNothing)
{
    // An object created without a parent is a screen of its own. It is not loaded here, so changes
    // to its children have no place on the display.
    lv_obj_t* other_scr = lv_obj_create(NULL);
    lv_obj_t* away = Box(other_scr, 0, 0, 50, 50, 0x123456);
    lv_obj_t* hidden = Box(lv_scr_act(), 0, 0, 50, 50, 0x654321);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    Run(15);
    flushed_.clear();
    lv_obj_set_style_bg_color(away, lv_color_hex(0x111111), 0);
    // A change of radius would normally call for a repaint; the hidden flag has to stop it.
    lv_obj_set_style_radius(hidden, 5, 0);
    Run(15);
    EXPECT_TRUE(flushed_.empty());
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFFFu);
}

TEST_F(CoreRefr, DeletingAParentDeletesItsChildren)
{
    lv_obj_t* parent = lv_obj_create(lv_scr_act());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_obj_create(child);
    lv_obj_t* sibling = lv_obj_create(lv_scr_act());
    // A lambda without captures is needed to pass as a C callback, so the counter is static. It is
    // reset by hand because a static keeps its value if the test is repeated in one process.
    static int deleted;
    deleted = 0;
    lv_obj_add_event_cb(grandchild, [](lv_event_t*) { deleted++; }, LV_EVENT_DELETE, NULL);
    ASSERT_TRUE(lv_obj_is_valid(grandchild));
    // Only the parent is named; the event on the grandchild, two levels down, shows that the
    // deletion walks the whole subtree and reports each object once.
    lv_obj_del(parent);
    EXPECT_EQ(deleted, 1);
    // These pointers are stale now. lv_obj_is_valid may be asked about them, but reading a field
    // through them would be a use after free.
    EXPECT_FALSE(lv_obj_is_valid(parent));
    EXPECT_FALSE(lv_obj_is_valid(child));
    EXPECT_FALSE(lv_obj_is_valid(grandchild));
    EXPECT_TRUE(lv_obj_is_valid(sibling));
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), 1u);

    lv_obj_t* top_child = lv_obj_create(lv_layer_top());
    EXPECT_TRUE(lv_obj_is_valid(top_child));
    // lv_obj_clean removes the children and keeps the object itself, unlike lv_obj_del above.
    lv_obj_clean(lv_layer_top());
    EXPECT_FALSE(lv_obj_is_valid(top_child));
    EXPECT_TRUE(lv_obj_is_valid(lv_layer_top()));
}

TEST_F(CoreRefr, AsyncDeleteAfterTheParentWentIsHarmless)
{
    lv_obj_t* parent = lv_obj_create(lv_scr_act());
    lv_obj_t* child = lv_obj_create(parent);
    // This only queues the request. Deleting the parent in the next step frees the child first, so
    // the request outlives its object.
    lv_obj_del_async(child);
    lv_obj_del(parent);
    /* New objects may reuse the freed memory: the stale request must not touch them. */
    std::vector<lv_obj_t*> fresh;
    // Eight objects of the same kind make it likely that one gets the child's old address, where a
    // request remembered by address alone would delete the wrong object.
    for (int i = 0; i < 8; i++) fresh.push_back(lv_obj_create(lv_scr_act()));
    Run(5);
    for (lv_obj_t* o : fresh) EXPECT_TRUE(lv_obj_is_valid(o));

    lv_obj_t* doomed = lv_obj_create(lv_scr_act());
    lv_obj_del_async(doomed);
    EXPECT_TRUE(lv_obj_is_valid(doomed));
    // The queued deletion happens when the timers are next handled, not inside lv_obj_del_async,
    // so code may still use the object until then.
    Run(1);
    EXPECT_FALSE(lv_obj_is_valid(doomed));
}

TEST_F(CoreRefr, DelayedDeleteWaitsItsTimeAndForgetsDeletedObjects)
{
    lv_obj_t* later = lv_obj_create(NULL);
    lv_obj_del_delayed(later, 2000);
    // 1990 ms is just short of the 2000 ms delay; the 30 ms further down bring the total to 2020
    // and past it.
    Run(1990);
    EXPECT_TRUE(lv_obj_is_valid(later));
    Run(30);
    EXPECT_FALSE(lv_obj_is_valid(later));

    lv_obj_t* parent = lv_obj_create(lv_scr_act());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_del_delayed(child, 100);
    lv_obj_del(parent);
    Run(150); /* nothing left to delete: ASan would see a use after free */
    // The parent was the only child of the active screen, and the object called later was a screen
    // itself, so the count is zero.
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), 0u);
}

TEST_F(CoreRefr, OverflowingContainerShowsAScrollbarUnlessTurnedOff)
{
    lv_obj_t* list = lv_obj_create(lv_scr_act());
    lv_obj_set_pos(list, 0, 0);
    lv_obj_set_size(list, 200, 150);
    lv_obj_t* tall = lv_obj_create(list);
    // 400 px of content with the list's padding come to 424 px in a list 150 px high, so it can
    // scroll. The default theme is kept here, unlike in Box, because it supplies the scrollbar's
    // look.
    lv_obj_set_size(tall, 100, 400);
    lv_obj_t* fits = lv_obj_create(lv_scr_act());
    lv_obj_set_pos(fits, 0, 200);
    lv_obj_set_size(fits, 200, 150);
    Run(15);
    /* The thumb: 4 px wide, 6 px in from the right edge, at the top while not scrolled. */
    lv_color_t thumb;
    // The list ends at x 199. With 6 px left free the thumb covers x 190 to 193, so column 191
    // lies within it. The two limits accept a translucent grey, neither the white behind it nor a
    // dark bar.
    thumb.full = Pixel(191, 10);
    EXPECT_LT(thumb.ch.red, 0xF0);
    EXPECT_GT(thumb.ch.red, 0xA0);
    EXPECT_EQ(Pixel(191, 140), 0xFFFFFFFFu); /* the thumb shows 150 of 424 px */
    EXPECT_EQ(Pixel(191, 210), 0xFFFFFFFFu); /* nothing to scroll: no bar */

    // lv_obj_get_scroll_bottom gives the distance still left below, which equals the end position
    // only because the list is at 0 now: 424 - 150 = 274.
    lv_obj_scroll_to_y(list, lv_obj_get_scroll_bottom(list), LV_ANIM_OFF);
    Run(15);
    EXPECT_EQ(Pixel(191, 10), 0xFFFFFFFFu);
    EXPECT_NE(Pixel(191, 140), 0xFFFFFFFFu); /* scrolled to the end: the thumb at the bottom */

    // The content still overflows and is still scrolled to the end, so only the mode can make the
    // bar vanish.
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    Run(15);
    EXPECT_EQ(Pixel(191, 140), 0xFFFFFFFFu);
}

TEST_F(CoreRefr, ClockLabelChangeRepaintsOnlyTheLabel)
{
    // Six bystanders at x 10, 60 and so on to 260. They overlap neither each other nor the label,
    // so a repaint that spreads to them fails the area check.
    for (int i = 0; i < 6; i++) Box(lv_scr_act(), (lv_coord_t)(10 + i * 50), 100, 40, 40, 0x336699);
    lv_obj_t* clock = lv_label_create(lv_scr_act());
    lv_obj_align(clock, LV_ALIGN_TOP_RIGHT, -10, 5);
    lv_label_set_text(clock, "12:00:00");
    Run(15);
    flushed_.clear();

    lv_label_set_text(clock, "12:00:01");
    Run(15);
    // The coordinates are read after the run, once the layout has settled for the new text.
    lv_area_t label_area = clock->coords;
    ASSERT_FALSE(flushed_.empty());
    for (const lv_area_t& a : flushed_) EXPECT_TRUE(Inside(a, label_area));
    EXPECT_LE(FlushedPixels(flushed_), lv_area_get_size(&label_area));
    // A limit that does not depend on the label's own size: less than a fiftieth of the screen,
    // even if the label were laid out far too large.
    EXPECT_LT(FlushedPixels(flushed_), (uint64_t)kW * kH / 50);
}
