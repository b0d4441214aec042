// Touch input from a scripted pointer: presses, clicks, drag scrolling, gestures and bubbling.
#include "core_fixture.h"

#include <string>

namespace {

// codes, points and targets grow together, so one index describes one event in all three. gesture
// keeps just the latest direction.
struct Log {
    std::vector<lv_event_code_t> codes;
    std::vector<lv_point_t> points;
    std::vector<lv_obj_t*> targets;
    lv_dir_t gesture = LV_DIR_NONE;
    int gestures = 0;
};

// Shared handler for all logging tests; its user data must be a Log that outlives the
// registration.
void Record(lv_event_t* e)
{
    Log* log = static_cast<Log*>(lv_event_get_user_data(e));
    lv_event_code_t code = lv_event_get_code(e);
    switch (code) {
    case LV_EVENT_PRESSED: case LV_EVENT_RELEASED: case LV_EVENT_SHORT_CLICKED: case LV_EVENT_CLICKED:
    case LV_EVENT_PRESS_LOST: case LV_EVENT_LONG_PRESSED: case LV_EVENT_GESTURE:
    case LV_EVENT_SCROLL_BEGIN: case LV_EVENT_SCROLL_END:
        break;
    default:
        return; /* drawing, styles, deletion: not input */
    }
    log->codes.push_back(code);
    lv_point_t p;
    lv_indev_get_point(lv_indev_get_act(), &p);
    log->points.push_back(p);
    // The target is the object the event was first sent to, even when the handler sits on a parent
    // it bubbled to.
    log->targets.push_back(lv_event_get_target(e));
    if (code == LV_EVENT_GESTURE) {
        log->gesture = lv_indev_get_gesture_dir(lv_indev_get_act());
        log->gestures++;
    }
}

bool Has(const Log& log, lv_event_code_t code)
{
    for (lv_event_code_t c : log.codes)
        if (c == code) return true;
    return false;
}

}  // namespace

class CoreIndev : public LvCoreTest {
protected:
    // On the screen this covers 50 to 149 on both axes, so the touches at (100, 100) used
    // throughout hit it. The log is held by pointer and must stay alive while the button can get
    // input.
    lv_obj_t* Button(lv_obj_t* parent, Log* log)
    {
        lv_obj_t* b = lv_obj_create(parent);
        lv_obj_set_pos(b, 50, 50);
        lv_obj_set_size(b, 100, 100);
        lv_obj_add_event_cb(b, Record, LV_EVENT_ALL, log);
        return b;
    }
};

TEST_F(CoreIndev, PressReleaseClickWithTheirPoints)
{
    Log log;
    lv_obj_t* btn = Button(lv_scr_act(), &log);
    // Every sample has its own point, so the checks can tell the press position from the release
    // position.
    Script({{true, 100, 100}, {true, 101, 102}, {true, 103, 104}, {false, 105, 106}});
    Run(60);
    std::vector<lv_event_code_t> want = {LV_EVENT_PRESSED, LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED};
    std::vector<lv_event_code_t> got;
    // Keeps the four codes whose order is under test, so other recorded events cannot disturb the
    // comparison.
    for (lv_event_code_t c : log.codes)
        if (c == LV_EVENT_PRESSED || c == LV_EVENT_RELEASED || c == LV_EVENT_SHORT_CLICKED || c == LV_EVENT_CLICKED)
            got.push_back(c);
    EXPECT_EQ(got, want);
    ASSERT_GE(log.points.size(), 2u);
    EXPECT_EQ(log.points[0].x, 100);
    EXPECT_EQ(log.points[0].y, 100);
    // Looks the release up by code, because its index depends on which other events were recorded.
    for (size_t i = 0; i < log.codes.size(); i++) {
        if (log.codes[i] != LV_EVENT_RELEASED) continue;
        EXPECT_EQ(log.points[i].x, 105);
        EXPECT_EQ(log.points[i].y, 106);
    }
    EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_PRESSED));
}

TEST_F(CoreIndev, SmallMoveIsStillAClickButADragThatScrollsIsNot)
{
    Log log;
    Button(lv_scr_act(), &log);
    Drag(100, 100, 100, 120, 4); /* 20 px: nothing can scroll, so it stays a click */
    Run(100);
    EXPECT_TRUE(Has(log, LV_EVENT_CLICKED));

    /* A container whose content is taller than itself scrolls under the finger instead. */
    lv_obj_t* list = lv_obj_create(lv_scr_act());
    // Without padding and border the item starts at the list's own edge, y = 200, which the
    // coordinates below count from.
    lv_obj_remove_style_all(list);
    lv_obj_set_pos(list, 0, 200);
    lv_obj_set_size(list, 200, 150);
    // Two logs are needed because the press goes to the item under the finger while the scroll
    // events go to the list that moves.
    Log item_log, list_log;
    lv_obj_t* item = lv_obj_create(list);
    lv_obj_set_size(item, 180, 400);
    lv_obj_add_event_cb(item, Record, LV_EVENT_ALL, &item_log);
    lv_obj_add_event_cb(list, Record, LV_EVENT_ALL, &list_log);
    // Lets the new objects be laid out before the touch starts.
    Run(20);
    // The content is 400 high in a 150 high list, so it can scroll by 250 and a 60 px drag stays
    // within range. The item then sits at 200 - 60 = 140.
    Drag(100, 320, 100, 260, 6);
    Run(120);
    EXPECT_TRUE(Has(item_log, LV_EVENT_PRESSED));
    EXPECT_TRUE(Has(item_log, LV_EVENT_RELEASED));
    EXPECT_FALSE(Has(item_log, LV_EVENT_CLICKED));
    EXPECT_TRUE(Has(list_log, LV_EVENT_SCROLL_BEGIN));
    EXPECT_TRUE(Has(list_log, LV_EVENT_SCROLL_END));
    /* The content follows the finger the whole 60 px. */
    EXPECT_EQ(lv_obj_get_scroll_y(list), 60);
    EXPECT_EQ(item->coords.y1, 140);

    /* Dragging the other way stops at the top of the content. */
    Drag(100, 260, 100, 340, 8);
    // The drag of 80 px starts from an offset of 60, 20 more than there is to scroll back. The
    // offset must be exactly 0 once this time has passed.
    Run(150);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    EXPECT_EQ(item->coords.y1, 200);
}

// The limit is exclusive: 50 px is no gesture and 51 px is one. In five steps that is about 10 px
// a read, against 2 px in the slow case.
TEST_F(CoreIndev, GestureNeedsMoreThanFiftyPixelsAtSpeed)
{
    struct Case {
        lv_coord_t dx, dy;
        int steps;
        lv_dir_t want;
    } cases[] = {
        {50, 0, 5, LV_DIR_NONE},  {51, 0, 5, LV_DIR_RIGHT},   {-51, 0, 5, LV_DIR_LEFT},
        {0, 51, 5, LV_DIR_BOTTOM}, {0, -51, 5, LV_DIR_TOP},   {0, -50, 5, LV_DIR_NONE},
        {60, 0, 30, LV_DIR_NONE}, /* 2 px a read: too slow for a gesture */
    };
    /* On a child: the gesture bubbles up to the screen. */
    lv_obj_t* child = lv_obj_create(lv_scr_act());
    // The child spans 60 to 259, so every drag from (150, 150) stays on it.
    lv_obj_set_pos(child, 60, 60);
    lv_obj_set_size(child, 200, 200);
    for (const Case& c : cases) {
        Log log;
        lv_obj_add_event_cb(lv_scr_act(), Record, LV_EVENT_GESTURE, &log);
        Drag(150, 150, (lv_coord_t)(150 + c.dx), (lv_coord_t)(150 + c.dy), c.steps);
        // Allows 10 ms for each of the steps + 2 samples that Drag queues, plus 20 ms to spare.
        Run((uint32_t)(c.steps + 4) * 10);
        std::string what = std::to_string(c.dx) + "," + std::to_string(c.dy);
        EXPECT_EQ(log.gestures, c.want == LV_DIR_NONE ? 0 : 1) << what;
        EXPECT_EQ(log.gesture, c.want) << what;
        if (log.gestures) {
            EXPECT_EQ(log.targets[0], lv_scr_act()) << what;
        }
        // The handler points to this iteration's local Log, so it has to go before the Log does.
        // Leaving it would also make later cases write through a dead pointer.
        lv_obj_remove_event_cb(lv_scr_act(), Record);
    }
}

TEST_F(CoreIndev, EventsBubbleOnlyWhenAsked)
{
    Log parent_log, screen_log;
    lv_obj_t* parent = lv_obj_create(lv_scr_act());
    lv_obj_set_pos(parent, 20, 20);
    lv_obj_set_size(parent, 200, 200);
    lv_obj_add_event_cb(parent, Record, LV_EVENT_CLICKED, &parent_log);
    lv_obj_add_event_cb(lv_scr_act(), Record, LV_EVENT_CLICKED, &screen_log);
    lv_obj_t* child = lv_obj_create(parent);
    // The child sits at the parent's content corner, 20 + 12 = 32, and reaches to 81, so the touch
    // at (40, 40) lands on it and not on the parent.
    lv_obj_set_size(child, 50, 50);

    Script({{true, 40, 40}, {false, 40, 40}});
    Run(40);
    EXPECT_TRUE(parent_log.codes.empty());

    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    Script({{true, 40, 40}, {false, 40, 40}});
    Run(40);
    ASSERT_EQ(parent_log.codes.size(), 1u);
    // The parent's handler ran, yet the target is still the child.
    EXPECT_EQ(parent_log.targets[0], child);
    EXPECT_TRUE(screen_log.codes.empty()); /* the parent itself does not bubble */
}

TEST_F(CoreIndev, TopLayerWindowTakesTheTouchAndMayDeleteItselfOnClick)
{
    Log below;
    Button(lv_scr_act(), &below);
    lv_obj_t* mask = lv_obj_create(lv_layer_top());
    lv_obj_set_size(mask, LV_PCT(100), LV_PCT(100));
    lv_obj_t* close = lv_obj_create(mask);
    lv_obj_set_size(close, 100, 100);
    // Inside the mask's padding and border this ends up at 52 to 151, so (100, 100) lies over both
    // the close object and the button below.
    lv_obj_set_pos(close, 40, 40);
    // The asynchronous delete leaves the mask alive until the click has been handled. The mask
    // comes in as user data because a lambda used as an event callback cannot capture.
    lv_obj_add_event_cb(close, [](lv_event_t* e) { lv_obj_del_async((lv_obj_t*)lv_event_get_user_data(e)); },
                        LV_EVENT_CLICKED, mask);
    Script({{true, 100, 100}, {false, 100, 100}});
    Run(40);
    EXPECT_TRUE(below.codes.empty());
    EXPECT_FALSE(lv_obj_is_valid(mask));

    /* With the window gone the screen gets the touch again. */
    Script({{true, 100, 100}, {false, 100, 100}});
    Run(40);
    EXPECT_TRUE(Has(below, LV_EVENT_CLICKED));
}

TEST_F(CoreIndev, DeletingThePressedObjectMidTouchIsSafe)
{
    Log log;
    lv_obj_t* btn = Button(lv_scr_act(), &log);
    // No release is queued, so the button is still held when it is deleted.
    Script({{true, 100, 100}, {true, 100, 100}});
    Run(30);
    lv_obj_del(btn);
    // The same touch goes on where the button was and then ends; the new button afterwards proves
    // that the pointer still delivers clicks.
    Script({{true, 110, 100}, {false, 110, 100}});
    Run(40);
    Log after;
    Button(lv_scr_act(), &after);
    Script({{true, 100, 100}, {false, 100, 100}});
    Run(40);
    EXPECT_TRUE(Has(after, LV_EVENT_CLICKED));
}

TEST_F(CoreIndev, CheckableObjectTogglesOnClickAndShowsThePress)
{
    Log log;
    lv_obj_t* sw = Button(lv_scr_act(), &log);
    lv_obj_add_flag(sw, LV_OBJ_FLAG_CHECKABLE);
    // Static because the callback lambda cannot capture a local, and reset by hand so that a
    // repeated run starts from 0.
    static int changes;
    changes = 0;
    lv_obj_add_event_cb(sw, [](lv_event_t*) { changes++; }, LV_EVENT_VALUE_CHANGED, NULL);
    Script({{true, 100, 100}, {true, 100, 100}});
    // Stops while the press is still held, since the pressed state can be seen just until the
    // release.
    Run(25);
    EXPECT_TRUE(lv_obj_has_state(sw, LV_STATE_PRESSED));
    Script({{false, 100, 100}});
    Run(15);
    EXPECT_FALSE(lv_obj_has_state(sw, LV_STATE_PRESSED));
    EXPECT_TRUE(lv_obj_has_state(sw, LV_STATE_CHECKED));
    Script({{true, 100, 100}, {false, 100, 100}});
    Run(30);
    EXPECT_FALSE(lv_obj_has_state(sw, LV_STATE_CHECKED));
    EXPECT_EQ(changes, 2);
}

// Here the window is deleted at once inside the handler, not deferred. Each event code gets its
// own window and a full touch, so the rest of the touch runs with its target gone.
TEST_F(CoreIndev, HandlerDeletingItsWindowInAnyInputEventIsSafe)
{
    const lv_event_code_t codes[] = {LV_EVENT_PRESSED, LV_EVENT_PRESSING, LV_EVENT_RELEASED,
                                     LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED};
    for (lv_event_code_t code : codes) {
        lv_obj_t* window = lv_obj_create(lv_layer_top());
        lv_obj_set_size(window, 200, 200);
        lv_obj_t* btn = lv_obj_create(window);
        lv_obj_set_size(btn, 100, 100);
        lv_obj_add_flag(btn, LV_OBJ_FLAG_EVENT_BUBBLE);
        /* The window goes while the event is still on its way up from the button. */
        lv_obj_add_event_cb(btn, [](lv_event_t* e) { lv_obj_del((lv_obj_t*)lv_event_get_user_data(e)); }, code, window);
        // Bubbling would bring the same event here next, so any call means that it went on to an
        // object already deleted.
        lv_obj_add_event_cb(window, [](lv_event_t*) { ADD_FAILURE() << "event reached a deleted window"; }, code, NULL);
        Script({{true, 50, 50}, {true, 52, 52}, {false, 52, 52}});
        Run(40);
        EXPECT_FALSE(lv_obj_is_valid(window)) << code;
        // Also makes sure the next code starts with an empty top layer.
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u) << code;
    }
}

TEST_F(CoreIndev, WaitReleaseAfterAGestureEndsThePressWithoutAClick)
{
    Log log;
    lv_obj_t* btn = Button(lv_scr_act(), &log);
    lv_obj_add_event_cb(lv_scr_act(), [](lv_event_t*) { lv_indev_wait_release(lv_indev_get_act()); },
                        LV_EVENT_GESTURE, NULL);
    // Moves 20 px a read and stays on the button. The third move brings the total to 60, past the
    // 50 px limit, so the gesture comes while the finger is still down.
    Drag(60, 100, 140, 100, 4);
    Run(80);
    EXPECT_TRUE(Has(log, LV_EVENT_PRESSED));
    // Once told to wait for the release, LVGL reports the press as lost. The later release then
    // yields neither a released nor a clicked event.
    EXPECT_TRUE(Has(log, LV_EVENT_PRESS_LOST));
    EXPECT_FALSE(Has(log, LV_EVENT_RELEASED));
    EXPECT_FALSE(Has(log, LV_EVENT_CLICKED));
    EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_PRESSED));
}
