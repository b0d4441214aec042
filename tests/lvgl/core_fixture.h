// A display with a recording flush, a scripted pointer and a stepped tick for the toolkit's core tests.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "lvgl/lvgl.h"

// Time moves just when a test calls Run. The timers that run there make LVGL call Read, which
// feeds the scripted samples in, and Flush, which copies drawn pixels into frame_ and notes their
// area in flushed_.
class LvCoreTest : public ::testing::Test {
protected:
    static constexpr int kW = 320;
    static constexpr int kH = 360;

    struct Sample {
        bool pressed;
        lv_coord_t x;
        lv_coord_t y;
    };

    void SetUp() override
    {
        // LVGL must be initialised before the drivers are registered. It keeps pointers to the
        // draw buffer and driver structs, so these are members that live as long as the fixture;
        // user_data leads the static callbacks back to it.
        lv_init();
        buf_.assign(kW * kH, lv_color_black());
        frame_.assign(kW * kH, 0);
        lv_disp_draw_buf_init(&draw_buf_, buf_.data(), NULL, kW * kH);
        lv_disp_drv_init(&disp_drv_);
        disp_drv_.hor_res = kW;
        disp_drv_.ver_res = kH;
        disp_drv_.draw_buf = &draw_buf_;
        disp_drv_.flush_cb = Flush;
        disp_drv_.user_data = this;
        disp_ = lv_disp_drv_register(&disp_drv_);
        lv_indev_drv_init(&indev_drv_);
        indev_drv_.type = LV_INDEV_TYPE_POINTER;
        indev_drv_.read_cb = Read;
        indev_drv_.user_data = this;
        indev_ = lv_indev_drv_register(&indev_drv_);
        // Areas flushed during these first 20 ms are dropped, so flushed_ starts with a test's own
        // drawing.
        Run(20);
        flushed_.clear();
    }

    void TearDown() override { lv_deinit(); }

    /* Advances the tick in 1 ms steps, running the timers at each. */
    void Run(uint32_t ms)
    {
        // Single steps matter: a late LVGL timer runs once, not once per missed period, so one big
        // jump would lose pointer reads.
        for (uint32_t i = 0; i < ms; i++) {
            lv_tick_inc(1);
            lv_timer_handler();
        }
    }

    /* Each read of the pointer takes the next sample; the last one stays. */
    void Script(std::initializer_list<Sample> samples) { script_.insert(script_.end(), samples); }

    /* Samples from (x1, y1) to (x2, y2) in steps of step pixels, one per read. */
    void Drag(lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2, int steps)
    {
        // steps is the number of moves: Drag(100, 320, 100, 260, 6) queues y = 320, 310, ... 260
        // and then a release, 8 samples in all. Each point is computed from the start, so rounding
        // never adds up and the last one lands exactly on the target.
        script_.push_back({true, x1, y1});
        for (int i = 1; i <= steps; i++)
            script_.push_back({true, (lv_coord_t)(x1 + (x2 - x1) * i / steps), (lv_coord_t)(y1 + (y2 - y1) * i / steps)});
        script_.push_back({false, x2, y2});
    }

    uint32_t Pixel(int x, int y) const { return frame_[y * kW + x]; }

    lv_disp_draw_buf_t draw_buf_;
    lv_disp_drv_t disp_drv_;
    lv_indev_drv_t indev_drv_;
    lv_disp_t* disp_ = nullptr;
    lv_indev_t* indev_ = nullptr;
    std::vector<lv_color_t> buf_;
    std::vector<uint32_t> frame_;
    std::vector<lv_area_t> flushed_;
    std::deque<Sample> script_;
    Sample last_{false, 0, 0};

private:
    static void Flush(lv_disp_drv_t* drv, const lv_area_t* area, lv_color_t* px)
    {
        LvCoreTest* self = static_cast<LvCoreTest*>(drv->user_data);
        // Area bounds are inclusive and px is packed to the area's own width: for an area at (10,
        // 20), screen pixel (12, 21) is px[w + 2]. LVGL waits for lv_disp_flush_ready before it
        // uses the buffer again.
        self->flushed_.push_back(*area);
        int w = lv_area_get_width(area);
        for (int y = area->y1; y <= area->y2; y++)
            for (int x = area->x1; x <= area->x2; x++)
                self->frame_[y * kW + x] = px[(y - area->y1) * w + (x - area->x1)].full;
        lv_disp_flush_ready(drv);
    }

    static void Read(lv_indev_drv_t* drv, lv_indev_data_t* data)
    {
        // With the script empty the last sample repeats, so a press stays held until a release is
        // queued. Before any script it is a release at (0, 0).
        LvCoreTest* self = static_cast<LvCoreTest*>(drv->user_data);
        if (!self->script_.empty()) {
            self->last_ = self->script_.front();
            self->script_.pop_front();
        }
        data->point.x = self->last_.x;
        data->point.y = self->last_.y;
        data->state = self->last_.pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    }
};
