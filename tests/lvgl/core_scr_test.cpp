// Screen loading with the move and fade animations, timed with the stepped tick.
#include "core_fixture.h"

namespace {

// The tests swap whole screens with lv_scr_load_anim, advance the clock in steps with Run, and
// look at the active screen, the previous one and their coordinates part-way and after the end.
// OnLoaded writes the tick and the number of load events into a Loaded that the test registers as
// user data, so the end of an animation can be timed from the tick read before it began.
struct Loaded {
    uint32_t at = 0;
    int count = 0;
};

// The count is kept beside the time because a second event would overwrite the tick; a count of 1
// proves that the time belongs to the only event.
void OnLoaded(lv_event_t* e)
{
    Loaded* l = static_cast<Loaded*>(lv_event_get_user_data(e));
    l->at = lv_tick_get();
    l->count++;
}

}  // namespace

class CoreScr : public LvCoreTest {};

TEST_F(CoreScr, MoveAnimationsFinishAtTheirTime)
{
    struct Case {
        lv_scr_load_anim_t anim;
        // 1 means from the right or from below: for MOVE_LEFT the new screen starts at x = kW and
        // travels to 0.
        int new_x_sign, new_y_sign; /* where the new screen comes from */
    } cases[] = {
        {LV_SCR_LOAD_ANIM_MOVE_LEFT, 1, 0},
        {LV_SCR_LOAD_ANIM_MOVE_RIGHT, -1, 0},
        {LV_SCR_LOAD_ANIM_MOVE_TOP, 0, 1},
        {LV_SCR_LOAD_ANIM_MOVE_BOTTOM, 0, -1},
    };
    for (const Case& c : cases) {
        lv_obj_t* old_scr = lv_scr_act();
        lv_obj_t* new_scr = lv_obj_create(NULL);
        // The screen keeps a pointer to this local, so its load has to finish within the same turn
        // of the loop and the screen must not be loaded again afterwards.
        Loaded loaded;
        lv_obj_add_event_cb(new_scr, OnLoaded, LV_EVENT_SCREEN_LOADED, &loaded);
        uint32_t start = lv_tick_get();
        lv_scr_load_anim(new_scr, c.anim, 100, 0, false);
        Run(50);
        // Coordinates are only brought up to date by a layout pass, so both screens get one before
        // they are compared.
        lv_obj_update_layout(new_scr);
        lv_obj_update_layout(old_scr);
        /* Half way (within one animation period of 10 ms): both screens on show, a screen apart. */
        EXPECT_EQ(lv_scr_act(), new_scr);
        EXPECT_EQ(lv_disp_get_scr_prev(disp_), old_scr);
        int nx = new_scr->coords.x1, ny = new_scr->coords.y1;
        // 50 of 100 ms put the screen at half its way. One missed 10 ms step moves it by a tenth
        // of the screen, hence the tolerance, with 1 px for rounding.
        EXPECT_NEAR(nx, c.new_x_sign * kW / 2, kW / 10 + 1) << c.anim;
        EXPECT_NEAR(ny, c.new_y_sign * kH / 2, kH / 10 + 1) << c.anim;
        // For MOVE_LEFT with nx at kW / 2 the old screen stands at -kW / 2. This is compared
        // exactly, since a gap or overlap between the two would be visible.
        EXPECT_EQ(old_scr->coords.x1, nx - c.new_x_sign * kW) << c.anim;
        EXPECT_EQ(old_scr->coords.y1, ny - c.new_y_sign * kH) << c.anim;
        // 50 + 60 = 110 ms, which is the 100 ms of the animation and one period more.
        Run(60);
        lv_obj_update_layout(new_scr);
        EXPECT_EQ(loaded.count, 1) << c.anim;
        EXPECT_GE(loaded.at - start, 100u) << c.anim;
        EXPECT_LE(loaded.at - start, 110u) << c.anim;
        EXPECT_EQ(new_scr->coords.x1, 0);
        EXPECT_EQ(new_scr->coords.y1, 0);
        EXPECT_EQ(lv_disp_get_scr_prev(disp_), nullptr);
        EXPECT_TRUE(lv_obj_is_valid(old_scr)); /* no automatic deletion */
        Run(20);
        // A finished animation must not go on invalidating the screen, or the timer would never
        // sleep.
        EXPECT_TRUE(disp_->refr_timer->paused);
    }
}

TEST_F(CoreScr, FadeOutDrawsTheOldScreenOverTheNewOneAndCanDeleteIt)
{
    lv_obj_t* old_scr = lv_scr_act();
    lv_obj_set_style_bg_color(old_scr, lv_color_hex(0x0000FF), 0);
    lv_obj_t* new_scr = lv_obj_create(NULL);
    lv_obj_set_style_bg_color(new_scr, lv_color_hex(0xFF0000), 0);
    Run(20);
    // The last argument asks for the old screen to be deleted at the end, so old_scr may only be
    // passed to lv_obj_is_valid after that.
    lv_scr_load_anim(new_scr, LV_SCR_LOAD_ANIM_FADE_OUT, 100, 0, true);
    Run(50);
    lv_color_t mid;
    mid.full = Pixel(5, 5);
    // Half way, both channels should be near 127; 60 leaves room for the step the animation
    // happens to be on.
    EXPECT_GT(mid.ch.blue, 60);  /* the old blue still shows through */
    EXPECT_GT(mid.ch.red, 60);   /* over the new red */
    Run(70);
    EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(lv_scr_act(), new_scr);
    EXPECT_FALSE(lv_obj_is_valid(old_scr));
}

TEST_F(CoreScr, ALoadDuringAnotherFinishesTheFirst)
{
    lv_obj_t* a = lv_scr_act();
    lv_obj_t* b = lv_obj_create(NULL);
    lv_obj_t* c = lv_obj_create(NULL);
    lv_scr_load_anim(b, LV_SCR_LOAD_ANIM_MOVE_LEFT, 100, 0, false);
    // The first load is about a third done when the second begins.
    Run(30);
    lv_scr_load_anim(c, LV_SCR_LOAD_ANIM_MOVE_TOP, 100, 0, false);
    Run(120);
    EXPECT_EQ(lv_scr_act(), c);
    // The second move is vertical, so b's x can only be 0 if the first move was carried to its
    // end; left where it was, b would still be about 0.7 kW to the right.
    EXPECT_EQ(b->coords.x1, 0);
    EXPECT_EQ(c->coords.y1, 0);
    EXPECT_TRUE(lv_obj_is_valid(a));
    EXPECT_TRUE(lv_obj_is_valid(b));
    /* Loading without animation switches at once, or after the delay when one is given. */
    lv_scr_load(a);
    EXPECT_EQ(lv_scr_act(), a);
    lv_scr_load_anim(b, LV_SCR_LOAD_ANIM_NONE, 0, 50, false);
    // 40 ms is still within the 50 ms delay; 20 more pass it.
    Run(40);
    EXPECT_EQ(lv_scr_act(), a);
    Run(20);
    EXPECT_EQ(lv_scr_act(), b);
}
