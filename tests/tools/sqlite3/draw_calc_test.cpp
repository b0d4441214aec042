/*
 * Tests the calculation behind a drawn figure: DrawCalculateHandle takes a position, turns the
 * shared polygon's vertices into screen pixels and works out lengths, areas and height for the
 * selected mode. The tests add vertices to the global g_DrawPolygon, call the handler and read the
 * results back from the same global. DrawCalcReset runs around each test and between table cases,
 * because that state outlives them. The debug line is read back through a pseudo terminal.
 */
#include "tools/sqlite3/draw_calc.h"

#include <math.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/devdebug/devdebug.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

class DrawCalc : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
        DrawCalcReset();
    }
    void TearDown() override
    {
        DrawCalcReset();
        TestRoot::TearDown();
    }
    // Vertex at plane x, y, z with longitude and latitude.
    static void Add(double x, double y, double z, double L = 120, double B = 30)
    {
        // The struct takes latitude before longitude, the reverse of the parameter order.
        DrawPoint p{x, y, z, B, L, 0, 0, 0};
        pthread_mutex_lock(&draw_mutex);
        g_DrawPolygon.Points.push_back(p);
        // Raised under the same lock as the push, so a reader holding the lock sees flag and
        // vertex together.
        g_DrawAddNewPntFlag = true;
        pthread_mutex_unlock(&draw_mutex);
    }
    const double here_[3] = {120, 30, 50};
};

TEST_F(DrawCalc, NoVertexComputesNothing)
{
    // A marker value: finding it afterwards shows that the figures were left alone, though the
    // flag is still cleared.
    g_DrawPolygon.Perimeter2D = 7;
    g_DrawAddNewPntFlag = true;
    DrawCalculateHandle(here_);
    EXPECT_EQ(g_DrawPolygon.Perimeter2D, 7);
    EXPECT_FALSE(g_DrawAddNewPntFlag);
    EXPECT_EQ(DrawCalcScale(), 1.0);
}

struct PixelCase {
    const char *name;
    std::vector<std::pair<double, double>> dLdB;   // degrees from the position
    double scale;
    std::vector<std::pair<int32_t, int32_t>> pixels;
};

// pixel_x grows east, pixel_y south; the zoom brings the farthest vertex to
// the border, from 1 to 50; far and non-finite vertices never wrap.
TEST_F(DrawCalc, CanvasMapping)
{
    // The position lies at pixel (160, 120), and at scale 1 a pixel is 2e-7 degrees. So 1e-5
    // degrees east is 50 pixels, giving 210. At 1e-4 it is 500 pixels, which divided by the 160 to
    // the border gives scale 3.125; northward it is 500 / 120. At 0.01 the offset is 50000, the
    // scale stops at 50, and 1000 pixels remain, giving 1160.
    const PixelCase cases[] = {
        {"1e-5 east", {{1e-5, 0}}, 1, {{210, 120}}},
        {"south-west, truncated toward zero", {{-1.01e-5, -1.01e-5}}, 1, {{110, 170}}},
        {"up to 1e-4 east", {{0.5e-4, 0}, {1e-4, 0}}, 3.125, {{240, 120}, {320, 120}}},
        {"1e-4 north", {{0, 1e-4}}, 1e-4 / 2e-7 / 120, {{160, 0}}},
        {"0.01 east", {{0.01, 0}, {0, 0}}, 50, {{1160, 120}, {160, 120}}},
        {"10 degrees west clamps", {{-10, 0}}, 50, {{-32768, 120}}},
        {"10 degrees north clamps", {{0, 10}}, 50, {{160, -32768}}},
        {"10 degrees south clamps", {{0, -10}}, 50, {{160, 32767}}},
        {"NaN longitude parked, no zoom", {{NAN, 0}, {1e-5, 0}}, 1, {{-32768, -32768}, {210, 120}}},
        {"infinite latitude parked", {{0, INFINITY}, {1e-5, 0}}, 1, {{-32768, -32768}, {210, 120}}},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Vertices of the previous case would otherwise be mapped too and could widen the scale.
        DrawCalcReset();
        for (const auto &d : c.dLdB)
            Add(0, 0, 0, here_[0] + d.first, here_[1] + d.second);
        DrawCalculateHandle(here_);
        EXPECT_NEAR(DrawCalcScale(), c.scale, 1e-6);
        for (size_t i = 0; i < c.pixels.size(); i++) {
            const DrawPoint &p = g_DrawPolygon.Points[i];
            if (c.pixels[i].first == 320) {   // the border vertex: 319 or 320 by rounding
                EXPECT_GE(p.pixel_x, 319) << i;
                EXPECT_LE(p.pixel_x, 320) << i;
            } else {
                EXPECT_EQ(p.pixel_x, c.pixels[i].first) << i;
            }
            EXPECT_EQ(p.pixel_y, c.pixels[i].second) << i;
        }
    }
    // A non-finite position parks every vertex.
    DrawCalcReset();
    Add(0, 0, 0);
    const double nowhere[3] = {NAN, 30, 0};
    DrawCalculateHandle(nowhere);
    EXPECT_EQ(g_DrawPolygon.Points[0].pixel_x, DRAW_PIXEL_PARKED);
    EXPECT_EQ(DrawCalcScale(), 1.0);
}

struct FigureCase {
    const char *name;
    MeasureDrawType type;
    std::vector<std::vector<double>> xyz;
    double P2, P3, A2, A3, height, Spole;
};

TEST_F(DrawCalc, FigureValuesByMode)
{
    // From (0,0,0) to (3,4,5) is 5 in the plane and sqrt(50) in space; the height keeps its sign,
    // while Spole is the unsigned slope angle, 45 degrees for a rise of 5 over 5. A polygon adds
    // the closing edge, 3 + 4 + 5 = 12. The bow-tie counts its two triangles as 25 each, where a
    // signed sum would cancel to 0. Collinear polygon vertices give zero lengths as well.
    const FigureCase cases[] = {
        {"two points up", DRAW_TYPE_TWOPOINT, {{0, 0, 0}, {3, 4, 5}}, 5, sqrt(50.0), 0, 0, 5, 45},
        {"two points down", DRAW_TYPE_TWOPOINT, {{0, 0, 0}, {3, 4, -5}}, 5, sqrt(50.0), 0, 0, -5, 45},
        {"two points level", DRAW_TYPE_TWOPOINT, {{0, 0, 1}, {3, 4, 1}}, 5, 5, 0, 0, 0, 0},
        {"three in two-point mode", DRAW_TYPE_TWOPOINT, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, 7, 7, 0, 0, 0, 0},
        {"polyline right angle", DRAW_TYPE_POLYLINE, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, 7, 7, 0, 0, 0, 0},
        {"polygon of two", DRAW_TYPE_POLYGON, {{0, 0, 0}, {3, 4, 0}}, 5, 5, 0, 0, 0, 0},
        {"polygon triangle", DRAW_TYPE_POLYGON, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, 12, 12, 6, 6, 0, 0},
        {"polygon bow-tie", DRAW_TYPE_POLYGON, {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}},
         20 + 20 * sqrt(2.0), 20 + 20 * sqrt(2.0), 50, 50, 0, 0},
        {"polygon collinear", DRAW_TYPE_POLYGON, {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}}, 0, 0, 0, 0, 0, 0},
        {"distance", DRAW_TYPE_DISTANCE, {{0, 0, 0}, {3, 4, 12}}, 5, 13, 0, 0, 0, 0},
    };
    for (const FigureCase &c : cases) {
        SCOPED_TRACE(c.name);
        DrawCalcReset();
        SetMeasureDrawType(c.type);
        for (const auto &v : c.xyz)
            Add(v[0], v[1], v[2]);
        DrawCalculateHandle(here_);
        EXPECT_NEAR(g_DrawPolygon.Perimeter2D, c.P2, 1e-9);
        EXPECT_NEAR(g_DrawPolygon.Perimeter3D, c.P3, 1e-9);
        EXPECT_NEAR(g_DrawPolygon.Area2D, c.A2, 1e-9);
        EXPECT_NEAR(g_DrawPolygon.Area3D, c.A3, 1e-9);
        EXPECT_NEAR(g_DrawPolygon.height, c.height, 1e-12);
        EXPECT_NEAR(g_DrawPolygon.Spole, c.Spole, 1e-12);
        EXPECT_FALSE(g_DrawAddNewPntFlag);
    }
}

// Lengths follow the vertex count; pixels follow every call.
TEST_F(DrawCalc, RecomputesOnlyWhenTheCountChanges)
{
    SetMeasureDrawType(DRAW_TYPE_POLYLINE);
    Add(0, 0, 0, 120, 30);
    Add(3, 4, 0, 120 + 1e-5, 30);
    DrawCalculateHandle(here_);
    EXPECT_EQ(g_DrawPolygon.Perimeter2D, 5);

    g_DrawPolygon.Points[1].x = 6;   // same count: no new lengths
    // The new mode alone brings no recalculation either; it takes effect with the third vertex
    // below.
    SetMeasureDrawType(DRAW_TYPE_POLYGON);
    // The position moves 1e-5 degrees, 50 pixels: the first vertex shifts from 160 to 110, and the
    // second lands on the centre.
    const double east[3] = {120 + 1e-5, 30, 50};
    DrawCalculateHandle(east);
    EXPECT_EQ(g_DrawPolygon.Perimeter2D, 5);
    EXPECT_EQ(g_DrawPolygon.Points[0].pixel_x, 110);
    EXPECT_EQ(g_DrawPolygon.Points[1].pixel_x, 160);

    Add(6, 8, 0);
    DrawCalculateHandle(east);
    EXPECT_NEAR(g_DrawPolygon.Area2D, 12, 1e-9);   // (0,0) (6,4) (6,8)

    // Back to two vertices, (0,0) and (6,4): the open length sqrt(36 + 16) replaces the closed
    // one, and the old area must be reset.
    g_DrawPolygon.Points.pop_back();   // undo
    DrawCalculateHandle(east);
    EXPECT_NEAR(g_DrawPolygon.Perimeter2D, sqrt(52.0), 1e-9);
    EXPECT_EQ(g_DrawPolygon.Area2D, 0);

    // Cleared and drawn again: the new second vertex counts as a change.
    g_DrawPolygon = DrawPolygon{};
    // This call sees the empty polygon. Without it the count would go from two to two with no
    // change to notice.
    DrawCalculateHandle(east);
    Add(0, 0, 0);
    Add(0, 2, 0);
    DrawCalculateHandle(east);
    EXPECT_EQ(g_DrawPolygon.Perimeter2D, 2);
}

// The per-vertex line goes out every 250 ms while draw_mutex is held: only
// with the screen's debug switch on.
TEST_F(DrawCalc, VertexDebugLineBehindTheSwitch)
{
    SimPty usb;
    ASSERT_EQ(OpenUnitPort(&usb, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    Add(0, 0, 0, 120 + 1e-5, 30);
    Add(0, 0, 0, 120, 30 - 1e-5);
    DrawCalculateHandle(here_);
    EXPECT_EQ(SimReadFor(usb.master, 200).find("scale ="), std::string::npos);
    DebugSwitchStateSet(D_Lcd, DebugOn);
    DrawCalculateHandle(here_);
    std::string out = SimReadFor(usb.master, 300);
    // x and y are pixel offsets from the position with north positive, so 1e-5 degrees south
    // prints as -50 although pixel_y grows southward.
    EXPECT_NE(out.find("scale = 1.000000, x = 50.000000, y = 0.000000 \r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("scale = 1.000000, x = 0.000000, y = -50.000000 \r\n"), std::string::npos) << out;
    CloseUnitPort(&usb, &UsbVirtualUartInfo);
}

// The screen thread switches the mode while the survey thread calculates.
TEST_F(DrawCalc, DrawTypeChangesWhileCalculating)
{
    std::atomic<bool> stop{false};
    std::thread screen([&stop] {
        for (int i = 0; !stop.load(); i++)
            SetMeasureDrawType(i % 2 ? DRAW_TYPE_POLYGON : DRAW_TYPE_POLYLINE);
    });
    for (int i = 0; i < 200; i++) {
        Add(i, i % 7, 0);
        DrawCalculateHandle(here_);
    }
    stop = true;
    screen.join();
    // Only the vertex count is checked, as the figures depend on which mode each pass happened to
    // see.
    EXPECT_EQ(g_DrawPolygon.Points.size(), 200u);
}

}  // namespace
