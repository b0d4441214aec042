// Timers, animations and deferred calls driven by a stepped tick.
#include <gtest/gtest.h>

#include <vector>

#include "lvgl/misc/lv_anim.h"
#include "lvgl/misc/lv_async.h"
#include "lvgl/misc/lv_tick.h"
#include "lvgl/misc/lv_timer.h"

namespace {

// Every timer that exists before a test (display, input, animations of the
// toolkit itself) is paused so only the test's own timers count.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _lv_timer_core_init();
        _lv_anim_core_init();
        lv_anim_del_all();
        for (lv_timer_t * t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t)) {
            // Timers that were already paused are not recorded, so TearDown does not wake them.
            // The animation timer is left alone because the toolkit pauses and resumes it itself,
            // which the animation tests rely on.
            if (!t->paused && t != lv_anim_get_timer()) {
                lv_timer_pause(t);
                paused_.push_back(t);
            }
        }
    }
    void TearDown() override
    {
        lv_anim_del_all();
        // Everything in created_ must still be alive here. Timers that delete themselves are
        // therefore made with lv_timer_create directly, not with Create.
        for (lv_timer_t * t : created_) lv_timer_del(t);
        for (lv_timer_t * t : paused_) lv_timer_resume(t);
    }
    lv_timer_t * Create(lv_timer_cb_t cb, uint32_t period, void * user_data)
    {
        lv_timer_t * t = lv_timer_create(cb, period, user_data);
        created_.push_back(t);
        return t;
    }
    // Advances the tick in steps of step_ms, running the handler after each.
    static uint32_t Step(uint32_t ms, uint32_t step_ms = 10)
    {
        // Returns what the last pass reported. A step shorter than the periods lets each timer run
        // on its due tick; ms is rounded up to whole steps, and 0 runs no pass at all.
        uint32_t next = 0;
        for (uint32_t done = 0; done < ms; done += step_ms) {
            lv_tick_inc(step_ms);
            next = lv_timer_handler();
        }
        return next;
    }
    // Compares addresses without reading through the pointer, so it can be asked about a timer
    // that has already been deleted.
    static bool Listed(const lv_timer_t * timer)
    {
        for (lv_timer_t * t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t)) {
            if (t == timer) return true;
        }
        return false;
    }
    std::vector<lv_timer_t *> created_;
    std::vector<lv_timer_t *> paused_;
};

void CountCb(lv_timer_t * t)
{
    ++*static_cast<int *>(t->user_data);
}

TEST_F(TimerTest, RepeatCountRunsThatOftenThenDeletesTheTimer)
{
    // With a 100 ms period, 500 ms holds five due times. A count of -1 uses them all and stays
    // listed; 3 stops after the third and is deleted; 3 within 250 ms has run at 100 and 200, so
    // one run is left and the timer remains.
    struct Case {
        int32_t repeat;
        uint32_t stepped_ms;
        int runs;
        bool listed_after;
    } cases[] = {
        {-1, 500, 5, true},
        {1, 500, 1, false},
        {3, 500, 3, false},
        {3, 250, 2, true},
    };
    for (const Case & c : cases) {
        int runs = 0;
        lv_timer_t * t = lv_timer_create(CountCb, 100, &runs);
        lv_timer_set_repeat_count(t, c.repeat);
        Step(c.stepped_ms);
        EXPECT_EQ(c.runs, runs) << "repeat " << c.repeat << " after " << c.stepped_ms;
        EXPECT_EQ(c.listed_after, Listed(t)) << "repeat " << c.repeat;
        // Its user data points at this round's runs, so it must go before the next round. Asking
        // the list, not the expected value, avoids deleting a timer twice.
        if (Listed(t)) lv_timer_del(t);
    }
}

TEST_F(TimerTest, PausedTimerNeverRunsAndResumedOneCatchesUpOnce)
{
    int runs = 0;
    lv_timer_t * t = Create(CountCb, 100, &runs);
    lv_timer_pause(t);
    EXPECT_EQ(LV_NO_TIMER_READY, Step(350));
    EXPECT_EQ(0, runs);
    lv_timer_resume(t);
    // 350 ms have passed, more than three periods, yet the timer runs once and its next period
    // counts from now: 90 ms later nothing is due, 100 ms later it is.
    lv_timer_handler();
    EXPECT_EQ(1, runs);
    Step(90);
    EXPECT_EQ(1, runs);
    Step(10);
    EXPECT_EQ(2, runs);
}

TEST_F(TimerTest, HandlerReturnsMsUntilTheNextDueTimer)
{
    int runs = 0;
    lv_timer_t * fast = Create(CountCb, 100, &runs);
    lv_timer_t * slow = Create(CountCb, 250, &runs);
    EXPECT_EQ(100u, lv_timer_handler());
    EXPECT_EQ(30u, Step(70));
    EXPECT_EQ(100u, Step(30));  // fast ran at 100, slow due at 250
    lv_timer_pause(fast);
    // With fast paused only slow counts: due at 250, and the tick stands at 100.
    EXPECT_EQ(150u, lv_timer_handler());
    lv_timer_ready(slow);
    EXPECT_EQ(250u, lv_timer_handler());  // slow ran at once and starts a new period
    // One run of each timer: fast at 100, slow when it was made ready.
    EXPECT_EQ(2, runs);
    lv_timer_pause(slow);
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
    lv_timer_set_period(fast, 40);
    lv_timer_resume(fast);
    // Starts the period from the current tick, so the full new 40 ms remain.
    lv_timer_reset(fast);
    EXPECT_EQ(40u, lv_timer_handler());
}

struct DeleteCase {
    lv_timer_t * self;
    lv_timer_t * other;  // deleted by self's callback too (may be null)
    int runs;
};

// Clears the other pointer once that timer is deleted, so it cannot be deleted twice, and deletes
// its own timer last. The case itself belongs to the test and outlives both timers.
void DeleteCb(lv_timer_t * t)
{
    DeleteCase * c = static_cast<DeleteCase *>(t->user_data);
    c->runs++;
    if (c->other) lv_timer_del(c->other);
    c->other = nullptr;
    lv_timer_del(t);
}

TEST_F(TimerTest, TimerDeletedInsideCallbacksIsNeverTouchedAgain)
{
    int other_runs = 0;
    // Neither this timer nor the deleting one goes into created_, because both are gone before
    // TearDown.
    lv_timer_t * older = lv_timer_create(CountCb, 100, &other_runs);
    DeleteCase c{nullptr, older, 0};
    // Newer timers run first: its callback frees the one the handler walks to next.
    c.self = lv_timer_create(DeleteCb, 100, &c);
    lv_timer_t * survivor = Create(CountCb, 100, &other_runs);
    // At 100 ms the survivor, being newest, runs first; then the deleting callback removes older
    // before its turn. The survivor runs again at 200 and 300, which makes the three.
    Step(300);
    EXPECT_EQ(1, c.runs);
    EXPECT_FALSE(Listed(c.self));
    EXPECT_FALSE(Listed(older));
    EXPECT_TRUE(Listed(survivor));
    EXPECT_EQ(3, other_runs);  // only the survivor ran
}

TEST_F(TimerTest, TimerCreatedInsideACallbackWaitsForTheNextPass)
{
    // The callbacks are plain function pointers, so the lambdas cannot capture and reach the
    // test's data through statics. They are set again below because they keep their values when
    // the test is repeated.
    static int inner_runs;
    static std::vector<lv_timer_t *> * made;
    inner_runs = 0;
    made = &created_;
    lv_timer_t * t = lv_timer_create(
        [](lv_timer_t * self) {
            // The inner timer repeats without end, so it is recorded for TearDown to delete.
            made->push_back(lv_timer_create([](lv_timer_t *) { inner_runs++; }, 0, nullptr));
            lv_timer_del(self);
        },
        0, nullptr);
    EXPECT_EQ(0u, lv_timer_handler());  // the new zero-period timer is due
    EXPECT_FALSE(Listed(t));
    EXPECT_EQ(0, inner_runs);
    lv_timer_handler();
    EXPECT_EQ(1, inner_runs);
}

// Shared by the animation callbacks; it keeps its contents between tests, so each user clears it
// before starting.
std::vector<int32_t> g_applied;
int g_ready;

void Record(void *, int32_t v)
{
    g_applied.push_back(v);
}

void Ready(lv_anim_t *)
{
    g_ready++;
}

TEST_F(TimerTest, LinearAnimationHasKnownValuesAtSteppedTicks)
{
    // Steps add up from one phase to the next, and ready is the total number of ready calls so
    // far, not those of this phase.
    struct Phase {
        uint32_t step_ms;
        int32_t value;
        int ready = 0;
    };
    // In "delayed" the value stays 0 for 100 ms, then 100 of 400 ms gives 250. In "playback" 50 of
    // the 100 ms back gives 500, and ready comes only once 0 is reached. In "endless" another 1000
    // ms is ten full rounds, so the value is 300 again.
    struct Case {
        const char * name;
        uint32_t delay, time, playback;
        uint16_t repeat;
        std::vector<Phase> phases;
    } cases[] = {
        {"plain", 0, 500, 0, 1, {{100, 200}, {150, 500}, {250, 1000, 1}, {100, 1000, 1}}},
        {"delayed", 100, 400, 0, 1, {{100, 0}, {100, 250}, {300, 1000, 1}}},
        {"playback", 0, 200, 100, 1, {{200, 1000}, {50, 500}, {50, 0, 1}}},
        {"repeat 2", 0, 100, 0, 2, {{50, 500}, {50, 1000}, {50, 500}, {50, 1000, 1}}},
        {"endless", 0, 100, 0, LV_ANIM_REPEAT_INFINITE, {{100, 1000}, {30, 300}, {1000, 300}}},
    };
    int var = 0;
    for (const Case & c : cases) {
        g_applied.clear();
        g_ready = 0;
        lv_anim_t a;
        lv_anim_init(&a);
        // Only the address matters: together with the exec callback it identifies the animation
        // for lv_anim_del, and Record never writes to it.
        lv_anim_set_var(&a, &var);
        lv_anim_set_exec_cb(&a, Record);
        lv_anim_set_values(&a, 0, 1000);
        lv_anim_set_time(&a, c.time);
        lv_anim_set_delay(&a, c.delay);
        lv_anim_set_playback_time(&a, c.playback);
        lv_anim_set_repeat_count(&a, c.repeat);
        lv_anim_set_path_cb(&a, lv_anim_path_linear);
        lv_anim_set_ready_cb(&a, Ready);
        // The toolkit works on its own copy, so the local descriptor may go out of scope.
        lv_anim_start(&a);
        ASSERT_FALSE(g_applied.empty()) << c.name;
        EXPECT_EQ(0, g_applied.back()) << c.name << ": start value applied at once";
        for (const Phase & p : c.phases) {
            Step(p.step_ms);
            EXPECT_EQ(p.value, g_applied.back()) << c.name;
            EXPECT_EQ(p.ready, g_ready) << c.name;
        }
        // Ends the endless case, which would otherwise still be counted after the loop; the
        // finished ones are already gone.
        lv_anim_del(&var, Record);
    }
    EXPECT_EQ(0, lv_anim_count_running());
}

TEST_F(TimerTest, AnimationTimerSleepsWhileNoAnimationRuns)
{
    int var = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, Record);
    lv_anim_set_time(&a, 100);
    // The other timers are paused by SetUp, so this result means that the animation timer sleeps
    // too.
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
    lv_anim_start(&a);
    EXPECT_FALSE(lv_anim_get_timer()->paused);
    EXPECT_NE(LV_NO_TIMER_READY, Step(50));
    EXPECT_TRUE(lv_anim_get(&var, Record) != nullptr);
    // 110 ms in all, past the 100 ms duration, so the animation has ended and been removed.
    EXPECT_EQ(LV_NO_TIMER_READY, Step(60));
    EXPECT_TRUE(lv_anim_get_timer()->paused);
    // Deleting the last running animation also lets it sleep.
    lv_anim_start(&a);
    // A null callback matches any animation of this variable.
    EXPECT_TRUE(lv_anim_del(&var, nullptr));
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
}

void DeleteOwnAt500(void * var, int32_t v)
{
    g_applied.push_back(v);
    // In 10 ms steps the value rises by 100, so 500 arrives at 50 ms and must be the last one
    // recorded although stepping goes on to 100 ms.
    if (v >= 500) lv_anim_del(var, nullptr);
}

void RestartWhenReady(lv_anim_t * a)
{
    g_ready++;
    // Limits the restarts: the first two endings start another run, the third does not.
    if (g_ready < 3) lv_anim_start(a);
}

TEST_F(TimerTest, AnimationCallbacksMayDeleteOrRestartTheirAnimation)
{
    int var = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_values(&a, 0, 1000);
    lv_anim_set_time(&a, 100);

    // The exec callback deletes its own animation (its object went away).
    g_applied.clear();
    lv_anim_set_exec_cb(&a, DeleteOwnAt500);
    lv_anim_start(&a);
    Step(100);
    EXPECT_EQ(500, g_applied.back());
    EXPECT_EQ(0, lv_anim_count_running());

    // The ready callback starts it again: three runs in all.
    g_applied.clear();
    g_ready = 0;
    lv_anim_set_exec_cb(&a, Record);
    lv_anim_set_ready_cb(&a, RestartWhenReady);
    lv_anim_start(&a);
    // Three runs of 100 ms need about 300 ms; the rest shows that no fourth one follows.
    Step(400);
    EXPECT_EQ(3, g_ready);
    EXPECT_EQ(0, lv_anim_count_running());
    EXPECT_EQ(1000, g_applied.back());
}

struct Victim {
    int calls;
};

void AsyncCb(void * p)
{
    static_cast<Victim *>(p)->calls++;
}

TEST_F(TimerTest, AsyncCallRunsOnceInTheNextPassUnlessCancelled)
{
    Victim kept{0};
    ASSERT_EQ(LV_RES_OK, lv_async_call(AsyncCb, &kept));
    EXPECT_EQ(0, kept.calls);
    // The call runs in this pass and leaves no timer behind, so nothing is due afterwards.
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
    EXPECT_EQ(1, kept.calls);
    Step(100);
    EXPECT_EQ(1, kept.calls);

    // The object dies before the pass: its call is cancelled, so the freed
    // memory is never touched (AddressSanitizer would report it).
    Victim * dying = new Victim{0};
    Victim other{0};
    lv_async_call(AsyncCb, dying);
    // Queued twice on purpose: a single cancel has to remove both, or the one left would write to
    // the deleted object.
    lv_async_call(AsyncCb, dying);
    lv_async_call(AsyncCb, &other);
    EXPECT_EQ(LV_RES_OK, lv_async_call_cancel(AsyncCb, dying));
    delete dying;
    // Nothing is left to cancel. The pointer serves only as a key here and is not read through.
    EXPECT_EQ(LV_RES_INV, lv_async_call_cancel(AsyncCb, dying));
    lv_timer_handler();
    // Cancelling matches the data as well as the callback, so the call for the other object still
    // runs.
    EXPECT_EQ(1, other.calls);
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
}

TEST_F(TimerTest, AsyncCallQueuedFromAnAsyncCallRunsOnTheFollowingPass)
{
    // Static so that the lambda can use it without a capture, which a plain function pointer does
    // not allow; the count is therefore reset by hand.
    static Victim v;
    v.calls = 0;
    // The first pass runs only the outer call, which queues AsyncCb; a call that queued itself
    // this way could not keep one pass going forever.
    lv_async_call([](void *) { lv_async_call(AsyncCb, &v); }, nullptr);
    lv_timer_handler();
    EXPECT_EQ(0, v.calls);
    lv_timer_handler();
    EXPECT_EQ(1, v.calls);
}

}  // namespace
