// Layout arithmetic, the measure pass and the grid.
#include <gtest/gtest.h>

#include "test_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

static void spacing(UiContext* ctx, float s) { ctx->globals->spacing[0] = ctx->globals->spacing[1] = s; }

TEST(UiLayout, ColumnOfThree) {
    Harness h;
    h.frame([](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 0);  // grows with what is placed in it
        float top = contextCursorY(ctx);
        for (int i = 0; i < 3; i++) layoutAdvance(ctx, 50, 20, 4);
        EXPECT_FLOAT_EQ(contextCursorY(ctx) - top, 72);
        EXPECT_FLOAT_EQ(containerHeight(ctx), 68);
        EXPECT_FLOAT_EQ(containerWidth(ctx), 50);
        columnEnd(ctx);
    });
}

TEST(UiLayout, RowInsideColumn) {
    Harness h;
    spacing(h.ctx, 4);
    h.frame([](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 0);
        float y0 = contextCursorY(ctx);
        rowBegin(ctx);
        layoutAdvance(ctx, 30, 25, 2);
        layoutAdvance(ctx, 30, 10, 2);
        rowEnd(ctx);
        EXPECT_FLOAT_EQ(contextCursorY(ctx) - y0, 25 + 4);
        EXPECT_FLOAT_EQ(containerWidth(ctx), 62);  // a column widens for its child
        columnEnd(ctx);
        EXPECT_EQ(layoutDepth(ctx), 0);
    });
}

// Outside every container a row or a column reaches from the cursor to the
// window's right edge (in logical units); what is nested in it inherits that
// width.
TEST(UiLayout, TopLevelRowAndColumnTakeTheWindowWidth) {
    struct Case {
        int width;
        float scale;
        bool row;
        float cursorX;
    } cases[] = {{800, 1, true, 0}, {800, 1, false, 0}, {800, 2, true, 32}, {640, 1.5f, false, 100},
                 {640, 1, true, 700}};  // a cursor past the edge: no width at all
    for (const Case& c : cases) {
        Harness h(c.width, 480, c.scale);
        float outer = -1, inner = -1, left = -1;
        h.frame([&](UiContext* ctx) {
            contextSetCursorX(ctx, c.cursorX);
            if (c.row) rowBegin(ctx);
            else columnBegin(ctx);
            outer = containerWidth(ctx);
            left = containerLeft(ctx);
            columnBegin(ctx);
            inner = containerWidth(ctx);
            columnEnd(ctx);
            if (c.row) rowEnd(ctx);
            else columnEnd(ctx);
            EXPECT_EQ(layoutDepth(ctx), 0);
        });
        float want = (float)c.width / c.scale - c.cursorX;
        EXPECT_FLOAT_EQ(outer, want > 0 ? want : 0) << c.width << " " << c.scale << " " << c.cursorX;
        EXPECT_FLOAT_EQ(inner, outer);
        EXPECT_FLOAT_EQ(left, c.cursorX);
    }
}

// Buttons placed in a top-level row are registered with their whole
// rectangle, hover, take the press and click.
TEST(UiLayout, ControlsInATopLevelRowAreHit) {
    Harness h;
    h.ctx->globals->hit_slop = 0;
    float hits[3][4] = {};
    int clicked = -1, hovered = -1;
    auto build = [&](UiContext* ctx) {
        contextSetCursorX(ctx, 32);
        contextSetCursorY(ctx, 32);
        rowBegin(ctx);
        for (int i = 0; i < 3; i++) {
            ControlId id = 100 + i;
            float x = contextCursorX(ctx), y = contextCursorY(ctx);
            if (controlHit(ctx, id, x, y, 120, 32)) hovered = i;
            if ((controlReleased(ctx, id) & 1u) && contextHotId(ctx) == id) clicked = i;
            const HitRecord& r = ctx->hitCur.items[ctx->hitCur.count - 1];
            for (int k = 0; k < 4; k++) hits[i][k] = r.hit[k];
            layoutAdvance(ctx, 120, 32, 8);
        }
        rowEnd(ctx);
    };
    h.frame(build);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(hits[i][0], 32 + 128.0f * (float)i) << i;
        EXPECT_FLOAT_EQ(hits[i][2], 120) << i;
        EXPECT_FLOAT_EQ(hits[i][3], 32) << i;
    }
    h.motion(32 + 128 + 60, 40);  // over the second button
    h.frame(build);
    h.frame(build);
    EXPECT_EQ(hovered, 1);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(build);
    EXPECT_EQ(contextActiveId(h.ctx), 101u);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(build);
    EXPECT_EQ(clicked, 1);
}

TEST(UiLayout, AlignedBoxes) {
    Harness h;
    h.frame([](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 200);
        containerSetHeight(ctx, 100);
        float x0 = containerLeft(ctx), y0 = containerTop(ctx);
        alignedBox(ctx, ALIGN_RIGHT | ALIGN_CENTER_X, 40, 20);
        EXPECT_FLOAT_EQ(containerLeft(ctx), x0 + 160);
        alignedBoxEnd(ctx);
        alignedBox(ctx, ALIGN_FILL_W | ALIGN_FILL_H, 10, 10);
        EXPECT_FLOAT_EQ(containerWidth(ctx), 200);
        EXPECT_FLOAT_EQ(containerHeight(ctx), 100);
        EXPECT_FLOAT_EQ(containerTop(ctx), y0);
        alignedBoxEnd(ctx);
        columnEnd(ctx);
        columnBegin(ctx);
        containerSetWidth(ctx, 0);
        float cx = containerLeft(ctx);
        alignedBox(ctx, ALIGN_CENTER_X, 40, 10);
        EXPECT_FLOAT_EQ(containerLeft(ctx), cx - 20);
        alignedBoxEnd(ctx);
        columnEnd(ctx);
    });
}

TEST(UiLayout, WrapNeverAtLineStart) {
    Harness h;
    spacing(h.ctx, 4);
    h.frame([](UiContext* ctx) {
        rowBegin(ctx);
        containerSetWidth(ctx, 100);
        EXPECT_EQ(layoutWrap(ctx, 0, 500), 0);
        layoutAdvance(ctx, 60, 20, 0);
        EXPECT_EQ(layoutWrap(ctx, 0, 40), 0);
        EXPECT_EQ(layoutWrap(ctx, 0, 41), 1);
        EXPECT_FLOAT_EQ(contextCursorX(ctx), containerLeft(ctx));
        EXPECT_FLOAT_EQ(contextCursorY(ctx), containerTop(ctx) + 20 + 4);
        rowEnd(ctx);
        columnBegin(ctx);
        EXPECT_EQ(layoutWrap(ctx, 10, 50), 0);
        columnEnd(ctx);
    });
}

static void noteCell(UiContext* ctx, void* data) {
    float* w = (float*)data;
    *w = containerWidth(ctx);
    layoutAdvance(ctx, 10, 10, 0);
}

TEST(UiLayout, GridFlexibleColumns) {
    Harness h;
    spacing(h.ctx, 4);
    float cellW[3] = {};
    h.frame([&](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 320);
        const float widths[3] = {100, 0, 0};
        beginGrid(ctx, widths, 3, 1);
        float x, w;
        ASSERT_TRUE(gridColumn(1, &x, &w));
        EXPECT_FLOAT_EQ(w, 106);
        ASSERT_TRUE(gridColumn(2, &x, &w));
        EXPECT_FLOAT_EQ(x, containerLeft(ctx) + 100 + 4 + 106 + 4);
        for (int c = 0; c < 3; c++) {
            GridCellDesc s = {};
            s.column = c;
            gridCell(&s, noteCell, &cellW[c]);
        }
        float top = contextCursorY(ctx);
        endGrid(ctx);
        EXPECT_FLOAT_EQ(contextCursorY(ctx), top + 10);
        columnEnd(ctx);
    });
    // cells are laid out at their content width, no wider than the column
    EXPECT_FLOAT_EQ(cellW[1], 10);
}

TEST(UiLayout, GridMisuseWarnsOnce) {
    Harness h;
    h.frame([](UiContext* ctx) {
        endGrid(ctx);  // nothing open: nothing happens
        columnBegin(ctx);
        containerSetWidth(ctx, 100);
        beginGrid(ctx, nullptr, 2, 2);
        StderrCapture cap;
        beginGrid(ctx, nullptr, 4, 4);
        beginGrid(ctx, nullptr, 4, 4);
        std::string err = cap.take();
        size_t at = err.find("beginGrid: a grid is already open");
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(err.find("beginGrid: a grid is already open", at + 1), std::string::npos);
        float x, w;
        EXPECT_EQ(gridColumn(2, &x, &w), 0);  // the first grid (2 columns) stays
        endGrid(ctx);
        columnEnd(ctx);
    });
}

// A control that registers for focus while measuring grows the focus list
// past its first capacity. The restore must keep the grown storage.
TEST(UiLayout, MeasureKeepsGrownLists) {
    Harness h;
    float mw = 0, mh = 0;
    h.frame([&](UiContext* ctx) {
        contextFocusRegister(ctx, 1);  // the list exists with its first capacity
        int before = ctx->focusCur.count;
        contextMeasureBegin(ctx);
        columnBegin(ctx);
        for (int i = 0; i < 500; i++) {
            contextFocusRegister(ctx, 100 + i);
            contextPushId(ctx, (uint32_t)i);  // grows the id stack too
            layoutAdvance(ctx, 30 + i % 7, 10, 2);
        }
        for (int i = 0; i < 500; i++) contextPopId(ctx);
        columnEnd(ctx);
        contextMeasureEnd(ctx, &mw, &mh);
        EXPECT_EQ(ctx->focusCur.count, before);
        EXPECT_GE(ctx->focusCur.capacity, 500);
        // the storage is live: appending writes into it, not into freed memory
        for (int i = 0; i < 600; i++) contextFocusRegister(ctx, 2000 + i);
        EXPECT_EQ(ctx->focusCur.items[0].id, 1u);
        EXPECT_EQ(ctx->measuring, 0);
    });
    EXPECT_FLOAT_EQ(mw, 36);
    EXPECT_FLOAT_EQ(mh, 500 * 12 - 2);
    h.frame();
    h.frame();
}
