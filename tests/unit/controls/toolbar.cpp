// Toolbar: sizes, item widths, ids, disabled items, clicks, the nesting
// limit (a refused ninth bar must not let its end close the eighth), the
// measure pass and the cursor after the bar.
#include <gtest/gtest.h>

#include "controls/toolbar.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

// Checks toolbars by running them inside harness frames and reading back the cursor, the current
// bar's fields, the last id, and the layout and renderer counters. Items have no rectangles to
// query here, so their widths come from how far the cursor moves between calls. Bars nest on a
// stack, and each begin is paired with an end, even when the begin was refused. Values needed
// after a frame are copied out of its callback into locals of the test.
TEST(Toolbar, SizesItemsAndCursor) {
    Harness h(640, 400);
    float sy = h.ctx->globals->spacing[1], px = h.ctx->globals->padding[0];
    struct Case {
        const char* name;
        ToolbarSize size;
        bool useSize;
        float itemW, itemH, barW;
    } cases[] = {
        {"defaults", {}, false, 32, 32, 640},
        {"item width only", {0, 40, 0}, true, 40, 40, 640},
        {"item height only", {0, 0, 24}, true, 24, 24, 640},
        {"both and a bar width", {300, 50, 20}, true, 50, 20, 300},
    };
    for (const Case& c : cases) {
        float barH = 0, iconOnlyW = 0, labelW = 0, endX = 0, endY = 0;
        h.frame([&](UiContext* ctx) {
            contextSetCursorX(ctx, 0);
            contextSetCursorY(ctx, 10);
            toolbarBegin(ctx, "bar", c.useSize ? &c.size : nullptr);
            const ToolbarFrame* f = toolbarCurrent();
            ASSERT_NE(f, nullptr);
            EXPECT_FLOAT_EQ(f->itemWidth, c.itemW) << c.name;
            EXPECT_FLOAT_EQ(f->itemHeight, c.itemH) << c.name;
            EXPECT_FLOAT_EQ(f->width, c.barW) << c.name;
            EXPECT_FLOAT_EQ(contextCursorX(ctx), px) << c.name;
            EXPECT_FLOAT_EQ(contextCursorY(ctx), 10 + sy) << c.name;
            barH = f->height;
            float x0 = contextCursorX(ctx);
            toolbarIconButton(ctx, 0xE182, "Valmis", 0);
            // The cursor's advance over one item is its width, including any gap that the bar
            // might add.
            iconOnlyW = contextCursorX(ctx) - x0;
            x0 = contextCursorX(ctx);
            toolbarButton(ctx, 0xE182, "Pitk\xc3\xa4 nimi t\xc3\xa4ss\xc3\xa4", nullptr, 0, 1);
            labelW = contextCursorX(ctx) - x0;
            toolbarEnd(ctx);
            endX = contextCursorX(ctx);
            endY = contextCursorY(ctx);
        });
        EXPECT_FLOAT_EQ(barH, c.itemH + 2 * sy) << c.name;
        EXPECT_FLOAT_EQ(iconOnlyW, c.itemW) << c.name;  // no gap, exactly the item width
        // A labelled item takes its text, one and a half paddings and an icon of 0.6 times the
        // smaller item side, but never less than the item width. For 50 by 20 items the icon part
        // is 0.6 * 20 = 12.
        float want = textWidthStr(h.ctx->font, "Pitk\xc3\xa4 nimi t\xc3\xa4ss\xc3\xa4") + px +
                     0.6f * (c.itemW < c.itemH ? c.itemW : c.itemH) + px / 2;
        EXPECT_FLOAT_EQ(labelW, want > c.itemW ? want : c.itemW) << c.name;
        EXPECT_FLOAT_EQ(endX, 0) << c.name;  // a column parent: below the bar, no gap
        EXPECT_FLOAT_EQ(endY, 10 + barH) << c.name;
        EXPECT_EQ(toolbarDepth(), 0) << c.name;
    }
}

// The id is read right after each item, since the next item overwrites lastId. The second item
// adds a tooltip to the same label and must keep the same id, which shows that the label wins over
// the tooltip.
TEST(Toolbar, ItemIdsFollowLabelThenTooltipWithinTheBarsScope) {
    Harness h;
    ControlId a = 0, b = 0, c = 0, d = 0, other = 0, prev = 0;
    h.frame([&](UiContext* ctx) {
        toolbarBegin(ctx, "eka", nullptr);
        toolbarButton(ctx, 0, "Avaa", nullptr, 0, 1);
        a = ctx->lastId;
        toolbarButton(ctx, 0, "Avaa", "vihje", 0, 1);
        b = ctx->lastId;
        toolbarIconButton(ctx, 0xE182, "vihje", 0);
        c = ctx->lastId;
        prev = c;
        // With no label and no tooltip there is no text to make an id from, so it must still come
        // out nonzero and differ from the item before.
        toolbarItem(ctx, 0xE182, nullptr, nullptr, nullptr, 0, 1);
        d = ctx->lastId;
        toolbarEnd(ctx);
        toolbarBegin(ctx, "toka", nullptr);
        toolbarButton(ctx, 0, "Avaa", nullptr, 0, 1);
        other = ctx->lastId;
        toolbarEnd(ctx);
    });
    EXPECT_EQ(a, b);       // same label, same id
    EXPECT_NE(c, a);       // the tooltip keys a label-less item
    EXPECT_NE(d, 0u);
    EXPECT_NE(d, prev);  // neither label nor tooltip: keyed from the previous id
    EXPECT_NE(other, a);   // another bar, another scope
}

TEST(Toolbar, ClickActivatesAndADisabledItemNever) {
    Harness h(640, 200);
    int clicks[2] = {0, 0};
    // The counters add up over all eight frames, so an item that fired on both press and release,
    // or on hover, would give more than one click.
    auto body = [&](UiContext* ctx) {
        contextSetCursorX(ctx, 0);
        contextSetCursorY(ctx, 0);
        toolbarBegin(ctx, "bar", nullptr);
        clicks[0] += toolbarIconButton(ctx, 0xE182, "Yksi", 0);
        clicks[1] += toolbarButton(ctx, 0xE182, nullptr, "Kaksi", 0, 0);
        toolbarEnd(ctx);
    };
    float px = h.ctx->globals->padding[0], sy = h.ctx->globals->spacing[1];
    for (int item = 0; item < 2; item++) {
        // This aims at the middle of a 32 by 32 item: the first is centred at px + 16, the second
        // at px + 48, both at sy + 16.
        int x = (int)(px + 32 * item + 16), y = (int)(sy + 16);
        h.motion(x, y);
        h.frame(body);
        h.frame(body);
        // Press and release go into separate frames, after the pointer has rested on the item for
        // two frames.
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(body);
    }
    EXPECT_EQ(clicks[0], 1);
    EXPECT_EQ(clicks[1], 0);
}

// Begin and end calls must stay paired for the caller even when the stack is full. The end that
// belongs to the refused bar therefore has to be absorbed, leaving the bar below it current.
TEST(Toolbar, ARefusedNinthBarLeavesTheEighthOpen) {
    Harness h;
    int depthAfterNinthEnd = -1;
    float innerW = 0;
    h.frame([&](UiContext* ctx) {
        for (int i = 0; i < TOOLBAR_STACK_MAX; i++) toolbarBegin(ctx, "bar", nullptr);
        EXPECT_EQ(toolbarDepth(), TOOLBAR_STACK_MAX);
        // Layout depth and id count are taken just before the refused begin, because it must push
        // neither a layout nor an id scope that its end would not pop.
        int layout = layoutDepth(ctx), ids = ctx->idCount;
        toolbarBegin(ctx, "ninth", nullptr);
        EXPECT_EQ(toolbarDepth(), TOOLBAR_STACK_MAX);
        EXPECT_EQ(layoutDepth(ctx), layout);
        EXPECT_EQ(ctx->idCount, ids);
        toolbarEnd(ctx);  // the ninth's end
        depthAfterNinthEnd = toolbarDepth();
        innerW = toolbarCurrent() ? toolbarCurrent()->width : 0;
        for (int i = 0; i < TOOLBAR_STACK_MAX; i++) toolbarEnd(ctx);
        EXPECT_EQ(toolbarDepth(), 0);
        EXPECT_EQ(ctx->renderer->clipDepth, 0);
        toolbarEnd(ctx);  // with none open: nothing
        EXPECT_EQ(layoutDepth(ctx), 0);
    });
    EXPECT_EQ(depthAfterNinthEnd, TOOLBAR_STACK_MAX);
    EXPECT_GT(innerW, 0);
}

TEST(Toolbar, MeasurePassAdvancesWithoutClipOrDrawing) {
    Harness h;
    h.frame([&](UiContext* ctx) {
        // The counts are taken before measuring and compared after it, so a shape or textured quad
        // added by any item in between is noticed.
        int draws = ctx->renderer->shapeCount + ctx->renderer->texCount;
        contextMeasureBegin(ctx);
        toolbarBegin(ctx, "bar", nullptr);
        EXPECT_EQ(toolbarCurrent()->clipped, 0);
        EXPECT_EQ(ctx->renderer->clipDepth, 0);
        toolbarButton(ctx, 0xE182, "Avaa", "vihje", 0, 1);
        toolbarSeparator(ctx);
        toolbarLabel(ctx, "Haku");
        toolbarEnd(ctx);
        float w = 0, hh = 0;
        contextMeasureEnd(ctx, &w, &hh);
        EXPECT_EQ(ctx->renderer->shapeCount + ctx->renderer->texCount, draws);
        // The separator and the label add no height: the bar stays one default item of 32 plus the
        // spacing above and below.
        EXPECT_FLOAT_EQ(hh, 32 + 2 * ctx->globals->spacing[1]);
        EXPECT_GT(w, 0);
    });
}

TEST(Toolbar, AlignRightNeverMovesLeft) {
    Harness h(640, 200);
    h.frame([&](UiContext* ctx) {
        contextSetCursorX(ctx, 0);
        toolbarBegin(ctx, "bar", nullptr);
        float px = ctx->globals->padding[0];
        toolbarAlignRight(ctx, 100);
        EXPECT_FLOAT_EQ(contextCursorX(ctx), 640 - px - 100);
        // Reserving 600 would put the cursor at 40 - px, left of where the first call left it, so
        // it has to stay at 540 - px.
        toolbarAlignRight(ctx, 600);
        EXPECT_FLOAT_EQ(contextCursorX(ctx), 640 - px - 100);
        toolbarGroupBegin(ctx, 80, 0);
        EXPECT_FLOAT_EQ(contextCursorY(ctx), toolbarCurrent()->innerY);
        toolbarGroupEnd(ctx);
        toolbarEnd(ctx);
    });
}
