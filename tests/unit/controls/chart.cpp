// Line, scatter and plot charts and the table: ranges, tick steps,
// decimation, trend lines, gaps in a plot line, the plot cursor under mouse
// and touch, table columns and rows, and floating action button ids, read
// from the values the controls compute and the presented frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "controls/chart.h"
#include "controls/plot.h"
#include "controls/table.h"
#include "core/platform.h"
#include "platform_test.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// A harness without skins whose chart and table colours are pure.
struct Bench : Harness {
    // Zero-filled, so it carries no skin entries. The struct owns this block and must detach it
    // from the context before freeing it.
    Theme* bare = (Theme*)calloc(1, sizeof(Theme));
    Bench() : Harness(400, 300) {
        contextSetSkinTheme(ctx, bare);
        // Each part that a test looks for gets one full channel. Chart backgrounds and grid are
        // black, so a lit channel in a chart can only come from the line, a dot or the trend line.
        const struct {
            const char* name;
            float r, g, b;
        } paints[] = {{"chart.bg", 0, 0, 0},          {"chart.grid", 0, 0, 0},       {"chart.line", 1, 0, 0},
                      {"chart.point", 0, 1, 0},       {"chart.trend", 0, 0, 1},      {"chart.glow", 0, 0, 0},
                      {"table.bg", 0, 0, 1},          {"table.alt_bg", 0, 1, 0},     {"table.row_selected", 1, 0, 0},
                      {"table.header_bg", 1, 1, 0},   {"table.line", 0, 0, 0}};
        for (const auto& p : paints) {
            // A name missing from the palette gives a negative index. That is reported as a
            // failure, and the guard below keeps it from writing in front of the array.
            int i = themePaletteIndex(p.name);
            EXPECT_GE(i, 0) << p.name;
            if (i >= 0) ctx->palette[i] = PaletteEntry{COLOR_REF_LITERAL, p.r, p.g, p.b, 1};
        }
        // Opaque black, so pixels that nothing has drawn on match no channel.
        ctx->clearColor[0] = ctx->clearColor[1] = ctx->clearColor[2] = 0;
        ctx->clearColor[3] = 1;
        ctx->globals->rounding = 0;
    }
    // This body runs before the Harness destructor, while the context still exists. Clearing the
    // pointer first means the base teardown never meets the freed theme.
    ~Bench() {
        contextSetSkinTheme(ctx, nullptr);
        free(bare);
    }
    // Reads the frame shown last, so it needs a finished frame. The top byte is masked off,
    // leaving 0xRRGGBB. A missing frame or a point outside it reads as black, which matches no
    // channel.
    uint32_t px(int x, int y) {
        int w = 0, h = 0, n = 0;
        const uint32_t* p = testPlatformShownFrame(&w, &h, &n);
        if (!p || x < 0 || y < 0 || x >= w || y >= h) return 0;
        return p[(size_t)y * w + x] & 0xFFFFFF;
    }
    // Whether a pixel of the column x, rows y0..y1 is mostly this channel.
    bool channelIn(int x, int y0, int y1, int shift) {
        for (int y = y0; y <= y1; y++) {
            uint32_t v = px(x, y);
            // The other two channels are found by stepping the shift by 8 and 16 modulo 24: for
            // shift 16 they are at 0 and 8. The limits leave room for blended edges but reject
            // mixes, so yellow 0xFFFF00 counts as neither red nor green.
            int c = (v >> shift) & 255, o1 = (v >> ((shift + 8) % 24)) & 255, o2 = (v >> ((shift + 16) % 24)) & 255;
            if (c > 150 && o1 < 80 && o2 < 80) return true;
        }
        return false;
    }
};

// Bit offsets of the channels in the value px returns, for use as the shift of channelIn.
constexpr int RED = 16, GREEN = 8, BLUE = 0;

}  // namespace

TEST(Charts, RangesWidenFlatData) {
    const struct {
        std::vector<float> v;
        // A given range of 0..0 means that the range comes from the data. Equal values would give
        // an empty range, so it grows by 1 on each side: 7 becomes 6..8. A given range such as
        // -10..10 replaces the data's own 1..5.
        float givenLo, givenHi, lo, hi;
    } cases[] = {
        {{3, 3, 3}, 0, 0, 2, 4},
        {{1, 5, 2}, 0, 0, 1, 5},
        {{1, 5, 2}, -10, 10, -10, 10},
        {{7}, 0, 0, 6, 8},
    };
    for (const auto& c : cases) {
        float lo, hi;
        chartRange(c.v.data(), (int32_t)c.v.size(), c.givenLo, c.givenHi, &lo, &hi);
        EXPECT_FLOAT_EQ(lo, c.lo);
        EXPECT_FLOAT_EQ(hi, c.hi);
    }
}

TEST(Charts, LineChartPlacesItsLine) {
    // All values equal: the line runs through the middle of the plot area.
    Bench b;
    float flat[] = {5, 5, 5, 5};
    LineChartData d = {};
    d.width = 200;
    d.height = 100;
    d.values = flat;
    d.count = 4;
    d.highlight = -1;
    b.frame([&](UiContext* c) {
        contextSetCursorX(c, 10);
        contextSetCursorY(c, 10);
        lineChart(c, &d);
    });
    float top, ph;
    lineChartPlotArea(b.ctx, &d, &top, &ph);
    EXPECT_FLOAT_EQ(top, 8);
    EXPECT_FLOAT_EQ(d.height - top - ph, 8);  // without x labels both margins are equal
    // The plot area is relative to the chart, which was drawn at y 10. With a top of 8 and a
    // height of 100 - 8 - 8 = 84 the middle is 10 + 8 + 42 = 60.
    int mid = (int)(10 + top + ph / 2);
    // Column 110 is halfway across the chart, between two data points. One row of tolerance allows
    // for the line's placement, and the check above it starts three rows away to clear the line's
    // thickness.
    EXPECT_TRUE(b.channelIn(110, mid - 1, mid + 1, RED));
    EXPECT_FALSE(b.channelIn(110, 10, mid - 3, RED));
    // A single value draws no line; its dot sits at the left edge.
    float one[] = {2};
    d.values = one;
    d.count = 1;
    d.showPoints = 1;
    b.frame([&](UiContext* c) {
        contextSetCursorX(c, 10);
        contextSetCursorY(c, 10);
        lineChart(c, &d);
    });
    // The single value 2 widens to the range 1..3, so its dot lies at the same middle row as the
    // flat line did. Column 11 is just inside the chart's left edge at 10.
    EXPECT_TRUE(b.channelIn(11, mid - 1, mid + 1, GREEN));
    EXPECT_FALSE(b.channelIn(110, 10, 105, RED));
}

TEST(Charts, ScatterTrend) {
    // The points lie on y = 2x + 1, with means 1.5 and 4. The products of the deviations sum to 10
    // and the squared x deviations to 5, which gives the slope 2.
    float xs[] = {0, 1, 2, 3}, ys[] = {1, 3, 5, 7};
    float slope = 0, mx = 0, my = 0;
    ASSERT_TRUE(chartTrend(xs, ys, 4, &slope, &mx, &my));
    EXPECT_FLOAT_EQ(slope, 2);
    EXPECT_FLOAT_EQ(mx, 1.5f);
    EXPECT_FLOAT_EQ(my, 4);
    float same[] = {2, 2, 2, 2};
    // With equal x values, or with one point, the x values have no spread and a slope would divide
    // by zero, so the function returns false.
    EXPECT_FALSE(chartTrend(same, ys, 4, &slope, &mx, &my));
    EXPECT_FALSE(chartTrend(xs, ys, 1, &slope, &mx, &my));
    // Equal x values: dots but no trend line drawn.
    Bench b;
    ScatterChartData d = {};
    d.width = 200;
    d.height = 100;
    d.xs = same;
    d.ys = ys;
    d.count = 4;
    d.trend = 1;
    d.highlight = -1;
    b.frame([&](UiContext* c) {
        contextSetCursorX(c, 0);
        contextSetCursorY(c, 0);
        scatterChart(c, &d);
    });
    bool blue = false;
    // Blue is the trend colour alone in this chart, so one blue pixel anywhere in its 200 by 100
    // area would mean that a line was drawn.
    for (int x = 0; x < 200 && !blue; x++) blue = b.channelIn(x, 0, 99, BLUE);
    EXPECT_FALSE(blue);
}

TEST(Plot, TickStepsAndRanges) {
    const struct {
        // The axis extends outwards from the data to whole steps: -12..95 with step 50 becomes
        // -50..100, and 0..7 with step 2 becomes 0..8. The decimals are those the step needs, one
        // for 0.2 and none for 50.
        float lo, hi;
        float step, axisLo, axisHi;
        int32_t decimals;
    } cases[] = {
        {0, 7, 2, 0, 8, 0},
        {0, 0.7f, 0.2f, 0, 0.8f, 1},
        {3, 3, 0.5f, 2, 4, 1},  // a flat series widens by 1 each side
        {-12, 95, 50, -50, 100, 0},
    };
    for (const auto& c : cases) {
        // Two points are enough, since their y values are the two ends of the data range.
        float xs[] = {0, 1}, ys[] = {c.lo, c.hi};
        PlotSeries s = {PLOT_SOLID, xs, ys, 2};
        PlotData d = {};
        d.series = &s;
        d.seriesCount = 1;
        float x0, x1, y0, y1, P;
        // Starts at a value no case expects, so a count that was never written cannot pass for 0.
        int32_t dec = -1;
        plotRanges(&d, &x0, &x1, &y0, &y1, &P, &dec);
        EXPECT_NEAR(P, c.step, 1e-6f) << c.hi;
        EXPECT_NEAR(y0, c.axisLo, 1e-5f) << c.hi;
        EXPECT_NEAR(y1, c.axisHi, 1e-5f) << c.hi;
        EXPECT_EQ(dec, c.decimals) << c.hi;
    }
    // The stride keeps the points drawn at 512 or fewer, rounding up: 513 points already need
    // every second one, and 10000 / 512 = 19.5 gives 20.
    EXPECT_EQ(plotDecimation(512), 1);
    EXPECT_EQ(plotDecimation(513), 2);
    EXPECT_EQ(plotDecimation(10000), 20);
}

namespace {

// The records point into this object: d to series and cursor, and series to the two vectors. Tests
// may change values in place, but must not grow the vectors or copy the bench, or those pointers
// would go stale.
struct PlotBench : Bench {
    std::vector<float> xs, ys;
    PlotSeries series = {};
    PlotCursor cursor = {};
    PlotData d = {};
    // Nine points have x values 0..8, which makes eight equal steps across the plot. The tests
    // divide the measured width by 8 for that reason.
    explicit PlotBench(int n = 9) {
        for (int i = 0; i < n; i++) {
            xs.push_back((float)i);
            ys.push_back(1);
        }
        series = {PLOT_SOLID, xs.data(), ys.data(), n};
        d.width = 300;
        d.height = 160;
        d.series = &series;
        d.seriesCount = 1;
        // A fixed range keeps the line at the same height when a test changes the y values.
        d.yMin = 0;
        d.yMax = 2;
        d.cursor = &cursor;
    }
    // The chart is drawn at the window's origin, so chart and window coordinates agree.
    void run() {
        frame([&](UiContext* c) {
            contextSetCursorX(c, 0);
            contextSetCursorY(c, 0);
            plotChart(c, &d);
        });
    }
    // The plot area as the chart lays it out (ticks of 0.5 for 0..2).
    float left() { return plotLeft; }
    // These hold nothing useful until a frame has been drawn and findArea has run. plotTop then
    // holds the first row of the red line, which is where the tests aim the pointer.
    float plotLeft = 0, plotWidth = 0, plotTop = 0, plotHeight = 0;
    void findArea() {
        // The red line at y = 1 marks the middle row; the area spans the
        // red columns.
        int w = 0, h = 0, n = 0;
        testPlatformShownFrame(&w, &h, &n);
        int first = -1, last = -1, row = -1;
        for (int y = 0; y < h && row < 0; y++)
            for (int x = 0; x < w; x++)
                if (channelIn(x, y, y, RED)) {
                    row = y;
                    break;
                }
        // The second pass accepts a row on either side, so a line blended over two rows is still
        // followed to its ends. If nothing red was drawn, first and last both stay -1 and the
        // width comes out as 0.
        for (int x = 0; x < w; x++)
            if (channelIn(x, row - 1, row + 1, RED)) {
                if (first < 0) first = x;
                last = x;
            }
        plotLeft = (float)first;
        plotWidth = (float)(last - first);
        plotTop = (float)row;
    }
    // One call is one event and one frame. The held-button bit is changed before the frame runs,
    // so the plot sees the event and the matching button state together.
    void pointer(uint32_t type, float x, float y, uint32_t kind = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        e.deviceKind = kind;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        run();
    }
};

}  // namespace

TEST(Plot, ANaNBreaksTheLine) {
    PlotBench p;
    p.run();
    p.findArea();
    // Stops here if no line was found, as the positions below would mean nothing.
    ASSERT_GT(p.plotWidth, 100);
    int row = (int)p.plotTop;
    float step = p.plotWidth / 8;
    int gapX = (int)(p.plotLeft + 4 * step);
    EXPECT_TRUE(p.channelIn(gapX, row - 2, row + 2, RED));
    // The series points at this vector, so the next frame sees the change. Losing point 4 removes
    // both the segment from 3 to 4 and the one from 4 to 5.
    p.ys[4] = NAN;
    p.run();
    // No segment across the gap: from x 3 to x 5 nothing is drawn.
    EXPECT_FALSE(p.channelIn(gapX, row - 2, row + 2, RED));
    EXPECT_FALSE(p.channelIn((int)(p.plotLeft + 3.5f * step), row - 2, row + 2, RED));
    EXPECT_TRUE(p.channelIn((int)(p.plotLeft + 2 * step), row - 2, row + 2, RED));
    EXPECT_TRUE(p.channelIn((int)(p.plotLeft + 6 * step), row - 2, row + 2, RED));
}

TEST(Plot, CursorSnapsAndFollowsTheMouse) {
    PlotBench p;
    p.d.cursorSnap = 1;
    p.run();
    p.findArea();
    float step = p.plotWidth / 8;
    float y = p.plotTop;
    p.pointer(PLATFORM_EVENT_MOTION, p.plotLeft + 2.3f * step, y);
    p.pointer(PLATFORM_EVENT_BUTTON_DOWN, p.plotLeft + 2.3f * step, y);
    EXPECT_EQ(p.cursor.active, 1);
    EXPECT_FLOAT_EQ(p.cursor.x, 2);
    // Snapping picks the nearest x: 3.4 gives 3, 5.6 gives 6 and 7.3 gives 7.
    for (float at : {3.4f, 5.6f, 7.3f}) {
        p.pointer(PLATFORM_EVENT_MOTION, p.plotLeft + at * step, y);
        EXPECT_FLOAT_EQ(p.cursor.x, std::floor(at + 0.5f)) << at;
    }
    // Far outside the plot, but the button is still held, so the drag goes on. The release out
    // there must free the active control too.
    p.pointer(PLATFORM_EVENT_MOTION, p.plotLeft + 20 * step, y);
    EXPECT_FLOAT_EQ(p.cursor.x, 8);  // clamped to the range
    p.pointer(PLATFORM_EVENT_BUTTON_UP, p.plotLeft + 20 * step, y);
    EXPECT_EQ(p.ctx->activeId, 0u);
    // Without a cursor record the plot takes no input.
    PlotBench q;
    q.d.cursor = nullptr;
    q.run();
    q.pointer(PLATFORM_EVENT_MOTION, 150, 80);
    q.pointer(PLATFORM_EVENT_BUTTON_DOWN, 150, 80);
    EXPECT_EQ(q.ctx->activeId, 0u);
    q.pointer(PLATFORM_EVENT_BUTTON_UP, 150, 80);
}

TEST(Plot, TouchSwipesByDirection) {
    const struct {
        // A downward swipe leaves the cursor alone, while a mostly sideways one takes it.
        float dx, dy;
        bool moves;
    } cases[] = {{0, 60, false}, {60, 4, true}};
    for (const auto& c : cases) {
        PlotBench p;
        p.run();
        p.findArea();
        float step = p.plotWidth / 8;
        float x = p.plotLeft + 2 * step, y = p.plotTop;
        const uint32_t touch = 3;
        p.pointer(PLATFORM_EVENT_MOTION, x, y, touch);
        p.pointer(PLATFORM_EVENT_BUTTON_DOWN, x, y, touch);
        // The swipe arrives in quarters, 15 pixels at a time for a distance of 60, so its
        // direction must be judged while it is under way.
        for (int i = 1; i <= 4; i++) p.pointer(PLATFORM_EVENT_MOTION, x + c.dx * i / 4, y + c.dy * i / 4, touch);
        p.pointer(PLATFORM_EVENT_BUTTON_UP, x + c.dx, y + c.dy, touch);
        EXPECT_EQ(p.cursor.active == 1, c.moves) << c.dx;
        // The finger starts at x 2. A step is at most 300 / 8 = 37.5 pixels, so 60 pixels are at
        // least 1.6 steps and lead well past 2.5.
        if (c.moves) EXPECT_GT(p.cursor.x, 2.5f);
    }
}

TEST(Table, ColumnsRowsAndSelection) {
    float weights[] = {1, 3};
    const char* headers[] = {"Nimi", "Koko"};
    const char* cells[] = {"a", "1", "b", "2", "c", "3", "d", "4", "e", "5"};
    // Zeroed, so the first draw has neither cells nor rows although a selected row is set.
    TableData t = {};
    t.width = 400;
    t.rowHeight = 20;
    t.columnCount = 2;
    t.columnWeights = weights;
    t.headers = headers;
    t.selectedRow = 3;
    EXPECT_FLOAT_EQ(tableColumnWidth(&t, 0), 100);
    EXPECT_FLOAT_EQ(tableColumnWidth(&t, 1), 300);
    // Weights share the width in proportion, 1 and 3 of 400 giving 100 and 300. A sum of zero must
    // give width 0 and not a division by zero.
    float zero[] = {0, 0};
    TableData none = t;
    none.columnWeights = zero;
    EXPECT_FLOAT_EQ(tableColumnWidth(&none, 0), 0);
    // Headers without cells: one row, and the layout moves by its height.
    Bench b;
    float advanced = 0;
    auto draw = [&](const TableData& d) {
        b.frame([&](UiContext* c) {
            contextSetCursorX(c, 0);
            contextSetCursorY(c, 0);
            columnBegin(c);
            tableView(c, &d);
            // The layout adds a gap after each item. Taking it off leaves the table's own height,
            // or minus the gap when the table placed nothing.
            advanced = contextCursorY(c) - c->globals->spacing[1];
            columnEnd(c);
        });
    };
    draw(t);
    EXPECT_FLOAT_EQ(advanced, 20);
    // Weights that sum to nothing: nothing drawn or laid out.
    draw(none);
    EXPECT_FLOAT_EQ(advanced, -b.ctx->globals->spacing[1]);
    t.cells = cells;
    t.rowCount = 5;
    draw(t);
    // The header and five rows, 6 * 20.
    EXPECT_FLOAT_EQ(advanced, 120);
    const struct {
        int row;
        int channel;
    } rows[] = {{0, BLUE}, {1, GREEN}, {2, BLUE}, {3, RED}, {4, BLUE}};
    // Samples the middle of each row below the 20 pixel header, so row 3 is read at y 90. As an
    // odd row it would be green, and red shows that the selection wins over the alternating
    // colour.
    for (const auto& r : rows) EXPECT_TRUE(b.channelIn(395, 20 + 20 * r.row + 10, 20 + 20 * r.row + 10, r.channel)) << r.row;
    uint32_t header = b.px(395, 10);
    EXPECT_EQ(header, 0xFFFF00u);
}

TEST(Table, FabIdsDifferByIcon) {
    Harness h;
    ControlId a = 0, b = 0, again = 0;
    h.frame([&](UiContext* c) {
        a = fabId(c, 0xE000);
        b = fabId(c, 0xE001);
        // The id depends on the icon, so two buttons with the same icon in one context share an
        // id.
        again = fabId(c, 0xE000);
    });
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
    // A click on the button at its centre.
    int clicked = 0;
    auto run = [&]() {
        h.frame([&](UiContext* c) { clicked += fab(c, 0xE000, 100, 100); });
    };
    // Each event gets its own frame, after a first one that places the button. The sum over all
    // four frames shows that the click is reported once.
    run();
    h.motion(100, 100);
    run();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    run();
    h.button(PLATFORM_EVENT_BUTTON_UP);
    run();
    EXPECT_EQ(clicked, 1);
}
