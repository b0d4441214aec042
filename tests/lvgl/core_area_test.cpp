/*
 * Checks LVGL's basic value types without a display: how a colour lies in memory, how percent and
 * content sizes share the coordinate type with pixels, and how rectangles intersect, join and
 * contain.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "lvgl/lvgl.h"

TEST(CoreColor, HexLaysOutBlueGreenRedAlphaBytes)
{
    lv_color_t c = lv_color_hex(0x123456);
    uint8_t bytes[4];
    // Copying the raw bytes tests the real memory order, which code that handles pixel buffers
    // directly depends on. The hex value carries no alpha, so 0xFF has to be filled in.
    memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(sizeof(lv_color_t), 4u);
    EXPECT_EQ(sizeof(lv_coord_t), 2u);
}

TEST(CoreArea, PercentAndContentSizesAreDistinctSpecialValues)
{
    // The get column counts just for percent rows; for the others it is a placeholder that the
    // loop never compares.
    struct Case { lv_coord_t v; bool pct; int get; } cases[] = {
        {LV_PCT(0), true, 0}, {LV_PCT(50), true, 50}, {LV_PCT(100), true, 100}, {LV_PCT(-20), true, -20},
        {(lv_coord_t)100, false, 0}, {LV_SIZE_CONTENT, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LV_COORD_IS_PCT(c.v), c.pct) << c.v;
        if (c.pct) {
            EXPECT_EQ(LV_COORD_GET_PCT(c.v), c.get);
        }
    }
    EXPECT_TRUE(LV_COORD_IS_PX(-5));
    EXPECT_TRUE(LV_COORD_IS_SPEC(LV_SIZE_CONTENT));
}

TEST(CoreArea, IntersectJoinAndContainment)
{
    // Both corners belong to an area, so a covers columns 0 to 9 and holds 10 x 10 = 100 pixels. c
    // starts at column 10, right beside a without sharing a pixel.
    lv_area_t a = {0, 0, 9, 9}, b = {5, 5, 14, 14}, c = {10, 0, 12, 3}, r;
    ASSERT_TRUE(_lv_area_intersect(&r, &a, &b));
    EXPECT_EQ(r.x1, 5); EXPECT_EQ(r.y1, 5); EXPECT_EQ(r.x2, 9); EXPECT_EQ(r.y2, 9);
    EXPECT_FALSE(_lv_area_intersect(&r, &a, &c)); /* touching edges do not overlap */
    _lv_area_join(&r, &a, &c);
    EXPECT_EQ(r.x2, 12); EXPECT_EQ(r.y2, 9);
    EXPECT_EQ(lv_area_get_size(&a), 100u);
    lv_area_t in = {2, 2, 7, 7};
    EXPECT_TRUE(_lv_area_is_in(&in, &a, 0));
    EXPECT_FALSE(_lv_area_is_in(&b, &a, 0));
    lv_area_t corner = {0, 0, 1, 1};
    EXPECT_FALSE(_lv_area_is_in(&corner, &a, 4)); /* cut off by the rounded corner */
    lv_area_t wide = {0, 0, 19, 9};
    // With radius 5 the point (0, 0) falls outside the corner arc, while (10, 0) lies on the
    // straight part of the top edge.
    lv_point_t p = {0, 0}, q = {10, 0};
    EXPECT_FALSE(_lv_area_is_point_on(&wide, &p, 5));
    EXPECT_TRUE(_lv_area_is_point_on(&wide, &q, 5));
}
