// Transfer curve: evaluation, validation and reset, and the editor driven
// with the pointer and the keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "controls/curve.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Builds small curve tables, checks evaluation, validation and reset on them directly, and then
// drives the curve editor through a test harness. The builder zeroes the whole struct before
// filling slots, so tables can be compared byte by byte, unused slots included. The editor fixture
// keeps the table, the selected index and a running sum of reported changes between frames. Its
// helpers feed in events first and then run one frame, so each expectation reads the state left by
// the latest frame. Selection, drag and focus carry over from call to call, which makes the order
// of calls within a test matter.
CurveTable table(std::initializer_list<std::pair<float, float>> pts) {
    CurveTable c;
    memset(&c, 0, sizeof c);
    for (auto& p : pts) {
        c.x[c.count] = p.first;
        c.y[c.count] = p.second;
        c.count++;
    }
    return c;
}

// The editor at (20, 20) with side 100 (point size 8 from the theme).
constexpr float X0 = 20, Y0 = 20, S = 100;

// The address of selected doubles as the editor's identity for focus, so an Editor has to stay in
// one place while its frames run.
struct Editor {
    Harness h;
    CurveTable curve;
    int32_t selected = -1;
    int changes = 0;
    explicit Editor(const CurveTable& c) : curve(c) {}
    void frame() {
        h.frame([&](UiContext* ctx) {
            // The cursor is set again in each frame so the square stays at the position that sx
            // and sy assume.
            contextSetCursorX(ctx, X0);
            contextSetCursorY(ctx, Y0);
            changes += curveEditor(ctx, &selected, &curve, S);
        });
    }
    // Screen position of a curve point.
    static int sx(float x) { return (int)lrintf(X0 + x * S); }
    // Curve y grows upward and screen y downward: y 0.2 becomes 20 + 0.8 * 100 = 100. Rounding
    // with lrintf keeps a product just under a whole number from being cut to the unit below.
    static int sy(float y) { return (int)lrintf(Y0 + (1 - y) * S); }
    void move(int x, int y) {
        h.motion(x, y);
        frame();
    }
    // Position and button go in before a single frame, so the editor sees the press at the new
    // place at once.
    void press(int x, int y) {
        h.motion(x, y);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        frame();
    }
    void release() {
        h.button(PLATFORM_EVENT_BUTTON_UP);
        frame();
    }
};

}  // namespace

TEST(Curve, EvaluationTable) {
    CurveTable id;
    curveReset(&id);
    for (float x : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) EXPECT_FLOAT_EQ(curveEval(&id, x), x);
    // Outside the points the end values hold.
    CurveTable lifted = table({{0, 0.2f}, {1, 0.8f}});
    EXPECT_FLOAT_EQ(curveEval(&lifted, -1), 0.2f);
    EXPECT_FLOAT_EQ(curveEval(&lifted, 2), 0.8f);
    // A point exactly on a knot gives its y.
    CurveTable knee = table({{0, 0}, {0.5f, 0.8f}, {1, 1}});
    EXPECT_FLOAT_EQ(curveEval(&knee, 0.5f), 0.8f);
    // Fewer than two points pass x through.
    CurveTable one = table({{0, 0.5f}});
    EXPECT_FLOAT_EQ(curveEval(&one, 0.3f), 0.3f);
    // A null table passes x through as well.
    EXPECT_FLOAT_EQ(curveEval(nullptr, 0.7f), 0.7f);
}

// Samples each segment at 200 places and checks every sample against the segment's ends and the
// sample before it. The tables put steep, flat and reversing segments side by side, where a plain
// smooth interpolation would tend to overshoot.
TEST(Curve, MonotoneStretchesAndFlatSegmentsHold) {
    struct Case {
        const char* name;
        CurveTable c;
    } cases[] = {
        {"steep knee", table({{0, 0}, {0.1f, 0.9f}, {0.2f, 0.95f}, {1, 1}})},
        {"flat middle", table({{0, 0}, {0.3f, 0.5f}, {0.7f, 0.5f}, {1, 1}})},
        {"falling then rising", table({{0, 1}, {0.4f, 0}, {0.6f, 0}, {1, 1}})},
        {"saw", table({{0, 0}, {0.25f, 1}, {0.5f, 0}, {0.75f, 1}, {1, 0}})},
    };
    for (const Case& k : cases) {
        const CurveTable& c = k.c;
        for (int seg = 0; seg + 1 < c.count; seg++) {
            float y0 = c.y[seg], y1 = c.y[seg + 1];
            float lo = fminf(y0, y1), hi = fmaxf(y0, y1);
            // Starting from the left knot's y makes the first sample count in the direction check
            // too.
            float last = y0;
            for (int i = 1; i <= 200; i++) {
                float x = c.x[seg] + (c.x[seg + 1] - c.x[seg]) * (float)i / 200;
                float v = curveEval(&c, x);
                // No overshoot past the segment's ends, and the direction
                // of the segment is kept.
                EXPECT_GE(v, lo - 1e-6f) << k.name << " x " << x;
                EXPECT_LE(v, hi + 1e-6f) << k.name << " x " << x;
                // A flat segment takes the rising branch, then has to meet the stricter equality
                // below as well.
                if (y1 >= y0) {
                    EXPECT_GE(v, last - 1e-6f) << k.name << " x " << x;
                } else {
                    EXPECT_LE(v, last + 1e-6f) << k.name << " x " << x;
                }
                if (y0 == y1) {
                    EXPECT_FLOAT_EQ(v, y0) << k.name << " x " << x;
                }
                last = v;
            }
        }
    }
}

// A valid table must come through unchanged, while an invalid one is replaced as a whole by the
// identity instead of being repaired point by point.
TEST(Curve, ValidateResetsWhatBreaksTheInvariants) {
    struct Case {
        const char* name;
        CurveTable c;
        int ok;
    } cases[] = {
        {"identity", table({{0, 0}, {1, 1}}), 1},
        {"three points", table({{0, 0.1f}, {0.4f, 0.9f}, {1, 0.2f}}), 1},
        {"one point", table({{0, 0}}), 0},
        {"first x not 0", table({{0.1f, 0}, {1, 1}}), 0},
        {"last x not 1", table({{0, 0}, {0.9f, 1}}), 0},
        {"x not increasing", table({{0, 0}, {0.5f, 0.5f}, {0.5f, 0.6f}, {1, 1}}), 0},
        {"x going back", table({{0, 0}, {0.6f, 0.5f}, {0.4f, 0.6f}, {1, 1}}), 0},
        {"y above 1", table({{0, 0}, {0.5f, 1.01f}, {1, 1}}), 0},
        {"y below 0", table({{0, -0.01f}, {1, 1}}), 0},
        {"y NaN", table({{0, 0}, {0.5f, NAN}, {1, 1}}), 0},
    };
    for (Case& k : cases) {
        // The copy is needed because curveValidate works on the table in place.
        CurveTable before = k.c;
        EXPECT_EQ(curveValidate(&k.c), k.ok) << k.name;
        if (k.ok) {
            EXPECT_EQ(memcmp(&before, &k.c, sizeof before), 0) << k.name;
        } else {
            EXPECT_TRUE(curveIsIdentity(&k.c)) << k.name;
        }
    }
    CurveTable many;
    memset(&many, 0, sizeof many);
    // One more than the sixteen points that count as full in the editor test further down.
    many.count = 17;
    EXPECT_EQ(curveValidate(&many), 0);
    EXPECT_TRUE(curveIsIdentity(&many));
    // Reset zeroes the unused slots.
    CurveTable junk;
    // Filling with a nonzero pattern means a slot that reset skips would show up; starting from
    // zeroes would hide it.
    memset(&junk, 0x55, sizeof junk);
    curveReset(&junk);
    EXPECT_TRUE(curveIsIdentity(&junk));
    for (int i = 2; i < CURVE_POINTS_MAX; i++) EXPECT_EQ(junk.x[i], 0.0f);
}

TEST(CurveEditor, OnePointTableIsResetAndReported) {
    Editor e(table({{0.5f, 0.5f}}));
    // Index 3 does not exist in a table of one point, so the reset has to drop the selection along
    // with the points.
    e.selected = 3;
    e.frame();
    EXPECT_TRUE(curveIsIdentity(&e.curve));
    EXPECT_EQ(e.changes, 1);
    EXPECT_EQ(e.selected, -1);
    // The table is valid by now, so a second frame must not report the reset again.
    e.frame();
    EXPECT_EQ(e.changes, 1);
}

TEST(CurveEditor, PressAwayFromPointsInsertsAndDragsTheNewPoint) {
    Editor e(table({{0, 0}, {1, 1}}));
    e.move(Editor::sx(0.5f), Editor::sy(0.2f));
    // The press lands at (70, 100), more than 50 units from both end points, so it cannot count as
    // grabbing one of them.
    e.press(Editor::sx(0.5f), Editor::sy(0.2f));
    ASSERT_EQ(e.curve.count, 3);
    EXPECT_EQ(e.selected, 1);
    EXPECT_FLOAT_EQ(e.curve.x[1], 0.5f);
    EXPECT_FLOAT_EQ(e.curve.y[1], 0.2f);
    EXPECT_EQ(e.changes, 1);
    EXPECT_EQ(e.h.ctx->focusId, idFromPointer(&e.selected));
    // The same press drags it; x stays 1/S inside its neighbours.
    e.move(Editor::sx(0.7f), Editor::sy(0.6f));
    EXPECT_FLOAT_EQ(e.curve.x[1], 0.7f);
    EXPECT_FLOAT_EQ(e.curve.y[1], 0.6f);
    EXPECT_TRUE(e.h.ctx->dragInProgress);
    // Pixel 122 is 2 units outside the square but within its margin of 8, so the drag goes on and
    // x stops at 0.99.
    e.move(Editor::sx(1.0f) + 2, Editor::sy(0.6f));
    EXPECT_FLOAT_EQ(e.curve.x[1], 1 - 1 / S);
    e.move(Editor::sx(0.0f) - 3, Editor::sy(0.6f));
    EXPECT_FLOAT_EQ(e.curve.x[1], 0 + 1 / S);
    e.release();
    EXPECT_EQ(e.h.ctx->activeId, 0u);
    EXPECT_EQ(e.curve.count, 3);
    EXPECT_EQ(e.selected, 1);
}

TEST(CurveEditor, PressOnAPointSelectsAndDragsItWithoutAdding) {
    Editor e(table({{0, 0}, {0.5f, 0.5f}, {1, 1}}));
    // 3 units off the point: within the point size.
    e.move(Editor::sx(0.5f) + 3, Editor::sy(0.5f));
    e.press(Editor::sx(0.5f) + 3, Editor::sy(0.5f));
    EXPECT_EQ(e.curve.count, 3);
    EXPECT_EQ(e.selected, 1);
    // The press was 3 units off the point, yet the point lands exactly where the pointer goes: the
    // offset at the grab is not kept.
    e.move(Editor::sx(0.4f), Editor::sy(0.8f));
    EXPECT_FLOAT_EQ(e.curve.x[1], 0.4f);
    EXPECT_FLOAT_EQ(e.curve.y[1], 0.8f);
    e.release();
    EXPECT_EQ(e.curve.count, 3);
    // The ends move only up and down, and leaving the square never removes them.
    e.move(Editor::sx(1), Editor::sy(1));
    e.press(Editor::sx(1), Editor::sy(1));
    EXPECT_EQ(e.selected, 2);
    e.move(Editor::sx(0.6f), Editor::sy(0.3f));
    EXPECT_FLOAT_EQ(e.curve.x[2], 1.0f);
    EXPECT_FLOAT_EQ(e.curve.y[2], 0.3f);
    // An interior point dragged this far would be removed on release. The end point stays, with
    // its y held at 0 because the pointer is below the square.
    e.move(400, 400);
    e.release();
    EXPECT_EQ(e.curve.count, 3);
    EXPECT_FLOAT_EQ(e.curve.y[2], 0.0f);
}

TEST(CurveEditor, InsertionRefusedTooCloseToANeighbourOrWhenFull) {
    Editor e(table({{0, 0}, {0.5f, 0.5f}, {1, 1}}));
    // Half a unit right of x = 0.5 and far above the point: closer than 1/S.
    int x = (int)(X0 + 0.5f * S) + 0;  // fx = 0.5 exactly, well below the point
    // The press is at y 115 and the point at 70. That is 45 units apart, too far to select the
    // point, while the x values are equal and leave no room for a new one.
    e.move(x, Editor::sy(0.05f));
    e.press(x, Editor::sy(0.05f));
    EXPECT_EQ(e.curve.count, 3);
    EXPECT_EQ(e.selected, -1);
    e.release();
    // Sixteen points: a click on empty space adds nothing and clears the selection.
    CurveTable full;
    memset(&full, 0, sizeof full);
    full.count = 16;
    for (int i = 0; i < 16; i++) {
        // The points are 1/15 apart, so x = 0.5 falls midway between points 7 and 8, about 3.3
        // units from each. Spacing would allow a new point there, which leaves the full table as
        // the reason for the refusal.
        full.x[i] = (float)i / 15;
        full.y[i] = 1;
    }
    Editor f(full);
    f.selected = 4;
    f.move(Editor::sx(0.5f), Editor::sy(0.1f));
    f.press(Editor::sx(0.5f), Editor::sy(0.1f));
    EXPECT_EQ(f.curve.count, 16);
    EXPECT_EQ(f.selected, -1);
    // Clearing the selection is not reported as a change to the curve.
    EXPECT_EQ(f.changes, 0);
}

TEST(CurveEditor, DraggingOutRemovesOnReleaseUnlessItComesBack) {
    Editor e(table({{0, 0}, {0.5f, 0.5f}, {1, 1}}));
    e.move(Editor::sx(0.5f), Editor::sy(0.5f));
    e.press(Editor::sx(0.5f), Editor::sy(0.5f));
    e.move(X0 + S + 20, Y0 + 50);  // outside the square grown by 8
    e.move(Editor::sx(0.6f), Editor::sy(0.5f));  // back inside
    e.release();
    EXPECT_EQ(e.curve.count, 3);
    EXPECT_EQ(e.selected, 1);
    // The first drag has already added to the sum, so the removal is measured from here.
    int before = e.changes;
    e.press(Editor::sx(0.6f), Editor::sy(0.5f));
    e.move(X0 - 20, Y0 + 50);
    EXPECT_EQ(e.curve.count, 3);  // removal shows only in the drawing until release
    e.release();
    EXPECT_EQ(e.curve.count, 2);
    EXPECT_EQ(e.selected, -1);
    EXPECT_GT(e.changes, before);
    // With the interior point gone, the ends (0, 0) and (1, 1) remain, which is the identity.
    EXPECT_TRUE(curveIsIdentity(&e.curve));
}

TEST(CurveEditor, DeleteRemovesTheFocusedInteriorSelection) {
    for (uint32_t key : {(uint32_t)KEY_DELETE, (uint32_t)KEY_BACKSPACE}) {
        Editor e(table({{0, 0}, {0.3f, 0.6f}, {0.7f, 0.4f}, {1, 1}}));
        e.move(Editor::sx(0.3f), Editor::sy(0.6f));
        // The click both selects point 1 and gives the editor the focus that the key press depends
        // on.
        e.press(Editor::sx(0.3f), Editor::sy(0.6f));
        e.release();
        ASSERT_EQ(e.selected, 1);
        e.h.key(PLATFORM_EVENT_KEY_DOWN, key);
        e.frame();
        EXPECT_EQ(e.curve.count, 3) << key;
        EXPECT_EQ(e.selected, -1) << key;
        // The later points move down one slot, so the former point 2 is now at index 1.
        EXPECT_FLOAT_EQ(e.curve.x[1], 0.7f) << key;
        // Letting the key go first makes the next key down a fresh press.
        e.h.key(PLATFORM_EVENT_KEY_UP, key);
        e.frame();
        // The last point cannot be deleted.
        e.move(Editor::sx(1), Editor::sy(1));
        e.press(Editor::sx(1), Editor::sy(1));
        e.release();
        // Three points are left after the deletion, so the last one has index 2.
        ASSERT_EQ(e.selected, 2);
        e.h.key(PLATFORM_EVENT_KEY_DOWN, key);
        e.frame();
        EXPECT_EQ(e.curve.count, 3) << key;
        EXPECT_EQ(e.selected, 2) << key;
        e.h.key(PLATFORM_EVENT_KEY_UP, key);
        e.frame();
    }
}

TEST(CurveEditor, LayoutAdvancesBySideAndGap) {
    Harness h;
    CurveTable c;
    curveReset(&c);
    int32_t sel = -1;
    float dy = 0, w = 0;
    h.frame([&](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 0);  // grows with what is placed in it
        float y0 = contextCursorY(ctx);
        curveEditor(ctx, &sel, &c, 64);
        // Both measurements are taken before columnEnd, while the column is still the current
        // layout.
        dy = contextCursorY(ctx) - y0;
        w = ctx->layout.x1 - ctx->layout.x0;
        columnEnd(ctx);
    });
    EXPECT_FLOAT_EQ(dy, 64 + h.ctx->globals->spacing[1]);
    EXPECT_FLOAT_EQ(w, 64);
}
