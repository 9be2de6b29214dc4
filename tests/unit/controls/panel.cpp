// Panels, tabs, list rows, regions, the modal dialog (input blocked below
// it, its size, the sheet form's slide), the history list and inspector
// rows.
#include <gtest/gtest.h>

#include <string>

#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/panel.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Plays pointer events into harness frames and checks what the panel controls return, what they
// write to the caller's state and where they leave the layout cursor. pointer() queues one event
// with a device kind and keeps the window's held-button mask in step; gesture() builds a press at
// one point and a release at another from four frames, running the test's body in each. The bodies
// capture by reference, so a check sees the values of the last frame that ran, while click
// counters add up over the whole test. Expected sizes that depend on the theme or the font are
// computed from the theme globals and text measurements.
void pointer(Harness& h, uint32_t type, int x, int y, uint32_t kind = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.deviceKind = kind;
    h.push(e);
    // Bit 0 follows button 1, so code that polls the held buttons agrees with the queued events.
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// Hover, press, move and release each get a frame of their own. Equal points make a click,
// distinct ones a drag. A frame's event is queued before the frame runs, so the body sees it at
// once.
template <typename F>
void gesture(Harness& h, F body, int x0, int y0, int x1, int y1, uint32_t kind = 0) {
    pointer(h, PLATFORM_EVENT_MOTION, x0, y0, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x0, y0, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_MOTION, x1, y1, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, x1, y1, kind);
    h.frame(body);
}

const char* kTabs[3] = {"Yleiset", "Ääni", "Näppäimet"};

}  // namespace

TEST(ControlsTabBar, SwitchingTable) {
    struct Case {
        const char* name;
        // 0 is the mouse and 3 is touch.
        uint32_t kind;
        int tab;        // pressed tab
        // Moving 2 px still counts as a tap, while 60 px makes a swipe that cancels the selection.
        int moveTo;     // x offset before the release
        int afterPress, afterRelease;
        // What tabBar returned in the press frame and in the release frame. It is 1 only in the
        // frame that changes the selection: a mouse press on tab 1 gives {1, 0}, a touch tap {0,
        // 1}.
        int results[2];
    } cases[] = {
        {"mouse press selects at once", 0, 1, 0, 1, 1, {1, 0}},
        {"mouse press on the selected tab", 0, 0, 0, 0, 0, {0, 0}},
        {"touch tap selects on the release", 3, 2, 2, 0, 2, {0, 1}},
        {"touch swipe across the tabs selects nothing", 3, 1, 60, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        Harness h;
        int32_t sel = 0, result = 0;
        auto body = [&](UiContext* ctx) {
            rowBegin(ctx);
            containerSetWidth(ctx, 600);
            result = tabBar(ctx, &sel, kTabs, 3);
            rowEnd(ctx);
        };
        // Learn where the tabs lie.
        float xs[3] = {};
        // Draws the tabs as three one-tab bars in a row, so the cursor before each call is the
        // left edge that tab has in the full bar as well.
        h.frame([&](UiContext* ctx) {
            rowBegin(ctx);
            containerSetWidth(ctx, 600);
            for (int i = 0; i < 3; i++) {
                xs[i] = contextCursorX(ctx);
                tabBar(ctx, &sel, &kTabs[i], 1);
            }
            rowEnd(ctx);
        });
        // Each case starts from tab 0, whatever the one-tab bars did to the selection they shared.
        sel = 0;
        // A point 6 px inside the tab's left edge.
        int x = (int)xs[c.tab] + 6, y = 8;
        pointer(h, PLATFORM_EVENT_MOTION, x, y, c.kind);
        h.frame(body);
        pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x, y, c.kind);
        h.frame(body);
        EXPECT_EQ(sel, c.afterPress) << c.name;
        EXPECT_EQ(result, c.results[0]) << c.name;
        pointer(h, PLATFORM_EVENT_MOTION, x + c.moveTo, y, c.kind);
        h.frame(body);
        pointer(h, PLATFORM_EVENT_BUTTON_UP, x + c.moveTo, y, c.kind);
        h.frame(body);
        EXPECT_EQ(sel, c.afterRelease) << c.name;
        EXPECT_EQ(result, c.results[1]) << c.name;
        // No control may keep the pointer after the release, not even after a swipe that selected
        // nothing.
        EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
    }
}

TEST(ControlsTabBar, TabSizes) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    float x0 = 0, x1 = 0, height = 0, want = 0, lineH = 0;
    int32_t sel = 0;
    h.frame([&](UiContext* ctx) {
        lineH = fontLineHeight(ctx->font);
        rowBegin(ctx);
        containerSetWidth(ctx, 600);
        x0 = contextCursorX(ctx);
        // An empty bar returns 0 and takes no room: x0 was read before it, so any advance would
        // show up in x1 - x0.
        EXPECT_EQ(tabBar(ctx, &sel, kTabs, 0), 0);
        tabBar(ctx, &sel, kTabs, 2);
        x1 = contextCursorX(ctx);
        height = ctx->layout.y1 - ctx->layout.y0;
        // Each tab is its text plus tab_hpad on both sides, hence four for two tabs. Half of
        // spacing[0] follows each tab, the last one included.
        want = textWidthStr(ctx->font, kTabs[0]) + textWidthStr(ctx->font, kTabs[1]) + 4 * G->tab_hpad +
               2 * (G->spacing[0] / 2);
        rowEnd(ctx);
    });
    EXPECT_FLOAT_EQ(x1 - x0, want);
    // The theme's header height is a minimum; a taller font raises it to the line height plus half
    // of padding[0].
    float th = G->tab_header_height > lineH + G->padding[0] / 2 ? G->tab_header_height : lineH + G->padding[0] / 2;
    EXPECT_FLOAT_EQ(height, th);
}

namespace {

// A background button with a dialog over it, their clicks counted apart. The button is called
// before the dialog in each frame, so blocking it has to rest on something kept from an earlier
// frame.
struct ModalScene {
    int background = 0, inside = 0;
    bool show = true;
    int32_t flags = 0;
    ControlRect rect = {};
    // Static, because modalDialog takes a plain function and a user pointer. The scene comes back
    // through that pointer.
    static void body(UiContext* ctx, void* user) {
        ModalScene* s = (ModalScene*)user;
        s->inside += buttonEx(ctx, "Sulje", 0, 1, nullptr, 80, 24);
    }
    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        background += buttonEx(ctx, "Tausta", 0, 1, nullptr, 100, 30);
        // The rectangle keeps its last value while the dialog is hidden.
        if (show) rect = modalDialog(ctx, "Vahvista", body, this, flags, 0, 0, 800, 600, 0, 0);
    }
};

}  // namespace

TEST(ControlsModal, BlocksInputBelowIt) {
    Harness h;
    ModalScene s;
    auto body = [&](UiContext* ctx) { s.draw(ctx); };
    h.frame(body);
    h.frame(body);
    // The background button beneath the dim gets nothing.
    gesture(h, body, 40, 20, 40, 20);
    EXPECT_EQ(s.background, 0);
    EXPECT_EQ(h.ctx->activeId, 0u);
    // The dialog's own button clicks.
    float bx = s.rect.x + h.ctx->globals->padding[0] + 10;
    float by = s.rect.y + s.rect.h - h.ctx->globals->padding[1] - 12;
    gesture(h, body, (int)bx, (int)by, (int)bx, (int)by);
    EXPECT_EQ(s.inside, 1);
    // Without the dialog the background clicks again.
    s.show = false;
    h.frame(body);
    gesture(h, body, 40, 20, 40, 20);
    EXPECT_EQ(s.background, 1);
    // A press held on the background when the dialog appears is released.
    pointer(h, PLATFORM_EVENT_MOTION, 40, 20);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 40, 20);
    h.frame(body);
    EXPECT_NE(h.ctx->activeId, 0u);
    s.show = true;
    h.frame(body);
    EXPECT_EQ(h.ctx->activeId, 0u);
    // The release lands on the background button, but the press was dropped when the dialog came
    // up, so the count stays at 1 from the earlier click.
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 40, 20);
    h.frame(body);
    EXPECT_EQ(s.background, 1);
}

TEST(ControlsModal, SizeFromTheBodyOrTheWantedSize) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    ModalScene s;
    float lineH = fontLineHeight(h.ctx->font);
    float titleW = 0;
    // Each before and after pair starts out unequal, so the balance checks below fail if the frame
    // body never runs.
    int32_t layoutBefore = -1, layoutAfter = -2, clipBefore = -1, clipAfter = -2;
    float cursorBefore = 0, cursorAfter = 1;
    h.frame([&](UiContext* ctx) {
        titleW = textWidthStr(ctx->font, "Vahvista");
        layoutBefore = layoutDepth(ctx);
        clipBefore = ctx->renderer->clipDepth;
        cursorBefore = contextCursorY(ctx);
        s.rect = modalDialog(ctx, "Vahvista", ModalScene::body, &s, 0, 0, 0, 800, 600, 0, 0);
        layoutAfter = layoutDepth(ctx);
        clipAfter = ctx->renderer->clipDepth;
        cursorAfter = contextCursorY(ctx);
    });
    float bodyH = 24;  // the button; its advance adds spacing[1] below
    // The wider of body and title decides, with padding[0] on both sides. The body is the 80 px
    // button.
    float wantW = 80 + 2 * G->padding[0];
    if (titleW + 2 * G->padding[0] > wantW) wantW = titleW + 2 * G->padding[0];
    EXPECT_FLOAT_EQ(s.rect.w, wantW);
    // The body, then the title strip of a text line plus padding[1], then padding[1] above and
    // below.
    EXPECT_NEAR(s.rect.h, bodyH + lineH + G->padding[1] + 2 * G->padding[1], 0.01f);
    EXPECT_FLOAT_EQ(s.rect.x, (800 - s.rect.w) / 2);
    EXPECT_FLOAT_EQ(s.rect.y, (600 - s.rect.h) / 2);
    EXPECT_EQ(layoutAfter, layoutBefore);
    EXPECT_EQ(clipAfter, clipBefore);
    EXPECT_FLOAT_EQ(cursorAfter, cursorBefore);
    // The wanted size, limited by the given rectangle.
    h.frame([&](UiContext* ctx) {
        // Asks for 500 by 120 inside a 300 by 200 area at (100, 50). The width is cut to 300, the
        // height fits and is centred: y is 50 + (200 - 120) / 2 = 90.
        s.rect = modalDialog(ctx, "", ModalScene::body, &s, MODAL_WANTED_SIZE, 100, 50, 300, 200, 500, 120);
    });
    EXPECT_FLOAT_EQ(s.rect.w, 300);
    EXPECT_FLOAT_EQ(s.rect.h, 120);
    EXPECT_FLOAT_EQ(s.rect.x, 100);
    EXPECT_FLOAT_EQ(s.rect.y, 50 + 40);
    // A long title widens the dialog.
    h.frame([&](UiContext* ctx) {
        s.rect = modalDialog(ctx, "Poistetaanko kaikki tallennetut pelit", ModalScene::body, &s, 0, 0, 0, 800, 600,
                             0, 0);
        titleW = textWidthStr(ctx->font, "Poistetaanko kaikki tallennetut pelit");
    });
    EXPECT_FLOAT_EQ(s.rect.w, titleW + 2 * G->padding[0]);
}

TEST(ControlsModal, SheetSlidesInOnTouchOnly) {
    // 400 px wide: the compact size class.
    Harness h(400, 600);
    ModalScene s;
    auto body = [&](UiContext* ctx) {
        s.rect = modalDialog(ctx, "Vahvista", ModalScene::body, &s, s.flags, 0, 300, 400, 300, 0, 0);
    };
    h.frame();
    ASSERT_EQ(contextSizeClass(h.ctx), 0);
    // Mouse: in place at once.
    h.frame(body);
    // In the compact class the dialog becomes a sheet that fills the given rectangle instead of
    // taking its size from the body.
    EXPECT_FLOAT_EQ(s.rect.y, 300);
    EXPECT_FLOAT_EQ(s.rect.w, 400);
    EXPECT_FLOAT_EQ(s.rect.h, 300);
    // Touch: the sheet starts over after a frame without it and slides up.
    pointer(h, PLATFORM_EVENT_MOTION, 5, 5, 3);
    h.frame();
    h.frame(body);
    float first = s.rect.y;
    // y grows downwards, so the first frame draws the sheet below its resting place. The redraw
    // flag keeps frames coming until it arrives.
    EXPECT_GT(first, 300);
    EXPECT_TRUE(h.ctx->redraw);
    float last = first;
    int frames = 0;
    bool rising = true;
    // The limit of 40 ends the loop when the sheet never arrives; the checks below then fail
    // instead of hanging.
    while (s.rect.y > 300 && frames < 40) {
        h.frame(body);
        rising = rising && s.rect.y <= last;
        last = s.rect.y;
        frames++;
    }
    EXPECT_TRUE(rising);
    EXPECT_FLOAT_EQ(s.rect.y, 300);
    // 220 / 17 is just under 13, which leaves one frame to spare.
    EXPECT_LE(frames, 14);  // 220 ms of 17 ms frames
    // Never the sheet: measured and centred.
    s.flags = MODAL_NO_SHEET;
    h.frame(body);
    EXPECT_LT(s.rect.w, 400);
    EXPECT_FLOAT_EQ(s.rect.x, (400 - s.rect.w) / 2);
}

TEST(ControlsListRow, ClicksSizesAndDisabled) {
    Harness h;
    int clicks = 0;
    float w = 0, hgt = 0;
    ListRowDesc row = {"Tallenna", "Ctrl+S", 0, 0, 1, 0, 0, 0};
    auto body = [&](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 240);
        float y0 = contextCursorY(ctx);
        clicks += listRow(ctx, &row);
        w = ctx->layout.x1 - ctx->layout.x0;
        // The cursor's advance includes the gap after the row, which is taken off to get the row's
        // own height.
        hgt = contextCursorY(ctx) - y0 - ctx->globals->spacing[1];
        columnEnd(ctx);
    };
    gesture(h, body, 50, 8, 50, 8);
    EXPECT_EQ(clicks, 1);
    EXPECT_FLOAT_EQ(w, 240);
    EXPECT_FLOAT_EQ(hgt, contextRowHeight(h.ctx));
    // The body holds the row by reference, so edits here apply from the next gesture on. A
    // disabled row is still drawn but reports no click.
    row.disabled = 1;
    gesture(h, body, 50, 8, 50, 8);
    EXPECT_EQ(clicks, 1);
    row.disabled = 0;
    row.width = 90;
    gesture(h, body, 120, 8, 120, 8);  // beyond the row's own width
    EXPECT_EQ(clicks, 1);
    gesture(h, body, 60, 8, 60, 8);
    EXPECT_EQ(clicks, 2);
}

TEST(ControlsPanel, PanelsRegionsAndNesting) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    float lineH = fontLineHeight(h.ctx->font);
    float inX = 0, inY = 0, inW = 0, after = 0, regX = 0, regY = 0, regW = 0;
    int32_t depth = -1, ids0 = -1, ids1 = -2, clip0 = -1, clip1 = -2;
    h.frame([&](UiContext* ctx) {
        // The id stack and clip depths are read again at the end of the frame. They match only if
        // each begin and end pair, the overflowing ones included, puts back what it changed.
        ids0 = ctx->idCount;
        clip0 = ctx->renderer->clipDepth;
        contextSetCursorX(ctx, 20);
        contextSetCursorY(ctx, 30);
        panelBegin(ctx, "Ominaisuudet", 200, 100);
        inX = contextCursorX(ctx);
        inY = contextCursorY(ctx);
        inW = ctx->layout.x1 - ctx->layout.x0;
        panelEnd(ctx);
        after = contextCursorY(ctx);
        // One panel more than the stack holds. The depth stops at PANEL_STACK_MAX, yet the extra
        // panel still gets its end call, and the depth must come back to 0.
        for (int i = 0; i < PANEL_STACK_MAX + 1; i++) panelBegin(ctx, "", 100, 10);
        depth = panelDepth();
        for (int i = 0; i < PANEL_STACK_MAX + 1; i++) panelEnd(ctx);
        regionBegin(ctx, 300, 40, 120, 80);
        regX = contextCursorX(ctx);
        regY = contextCursorY(ctx);
        regW = ctx->layout.x1 - ctx->layout.x0;
        regionEnd(ctx);
        ids1 = ctx->idCount;
        clip1 = ctx->renderer->clipDepth;
    });
    // Height of the title strip. The 100 passed to panelBegin is the body alone, so the cursor
    // ends at 30 plus strip, body and spacing[1].
    float hh = lineH + G->padding[1];
    EXPECT_FLOAT_EQ(inX, 20 + G->padding[0]);
    EXPECT_FLOAT_EQ(inY, 30 + hh + G->padding[1] / 2);
    EXPECT_FLOAT_EQ(inW, 200 - 2 * G->padding[0]);
    EXPECT_FLOAT_EQ(after, 30 + hh + 100 + G->spacing[1]);
    EXPECT_EQ(depth, PANEL_STACK_MAX);
    EXPECT_EQ(panelDepth(), 0);
    // A region has no title strip, so its content starts one padding in from its corner and loses
    // padding[0] on both sides of its width.
    EXPECT_FLOAT_EQ(regX, 300 + G->padding[0]);
    EXPECT_FLOAT_EQ(regY, 40 + G->padding[1]);
    EXPECT_FLOAT_EQ(regW, 120 - 2 * G->padding[0]);
    EXPECT_EQ(ids1, ids0);
    EXPECT_EQ(clip1, clip0);
}

namespace {

// Returns a static buffer that the next call overwrites, so a row's text has to be used before the
// text of another row is asked for.
const char* historyText(int32_t i, void*) {
    static char buf[32];
    snprintf(buf, sizeof buf, "Muutos %d", (int)i);
    return buf;
}

}  // namespace

TEST(ControlsHistory, ClicksAndTheCurrentRowInView) {
    Harness h;
    ScrollBarState bar = {};
    // The list only reports a click. current changes when the test sets it, so after the click on
    // row 3 the current row is still 0.
    int32_t current = 0, got = -1;
    // 200 high: the list is 192 with 8 rows of 24 visible; 20 rows.
    auto body = [&](UiContext* ctx) {
        int32_t r = historyList(ctx, &bar, 20, current, historyText, nullptr, 0, 0, 200, 200);
        // Frames without a click return a negative value. Skipping them keeps the clicked row
        // through the rest of the gesture.
        if (r >= 0) got = r;
    };
    h.frame(body);
    EXPECT_FLOAT_EQ(bar.offset, 0);
    // The rows start 4 px down, so 4 + 72 + 10 = 86 lies in row 3.
    gesture(h, body, 40, 4 + 24 * 3 + 10, 40, 4 + 24 * 3 + 10);
    EXPECT_EQ(got, 3);
    got = -1;
    gesture(h, body, 40, 4 + 10, 40, 4 + 10);  // the current row
    EXPECT_EQ(got, -1);
    current = 15;  // brought into view: its bottom at the view's bottom
    h.frame(body);
    // Row 15 ends at 16 * 24 = 384, and less the view's 192 the offset is 192, which puts row 8 at
    // the top.
    EXPECT_FLOAT_EQ(bar.offset, 16 * 24 - 192);
    gesture(h, body, 40, 4 + 10, 40, 4 + 10);  // the top visible row is 8
    EXPECT_EQ(got, 8);
    current = -1;  // none: the offset stays, kept in range
    bar.offset = 5000;
    h.frame(body);
    // The largest offset is the content height less the view: 480 - 192 = 288.
    EXPECT_FLOAT_EQ(bar.offset, 20 * 24 - 192);
}

TEST(ControlsInspector, HeadersAndSections) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    // The header flips collapsed through the pointer and returns the opposite sense, so the two
    // must disagree after every click, already in the release frame.
    int32_t collapsed = 0, expanded = -1;
    float afterHeader = 0, afterSection = 0, x = 0;
    float rowH = contextRowHeight(h.ctx);
    auto body = [&](UiContext* ctx) {
        contextSetCursorX(ctx, 0);
        contextSetCursorY(ctx, 10);
        expanded = collapsingHeader(ctx, "Muunnos", &collapsed, 10, 10, 200);
        afterHeader = contextCursorY(ctx);
        x = contextCursorX(ctx);
        inspectorSection(ctx, "Väri", 10, 10, 200);
        afterSection = contextCursorY(ctx);
    };
    h.frame(body);
    EXPECT_EQ(expanded, 1);  // the flag is 0
    EXPECT_FLOAT_EQ(afterHeader, 10 + rowH + G->spacing[1]);
    // An open header leaves the cursor indented by padding[0] for the rows under it.
    EXPECT_FLOAT_EQ(x, 10 + G->padding[0]);
    EXPECT_FLOAT_EQ(afterSection, afterHeader + rowH + G->spacing[1]);
    gesture(h, body, 50, 15, 50, 15);
    EXPECT_EQ(collapsed, 1);
    EXPECT_EQ(expanded, 0);
    EXPECT_FLOAT_EQ(afterHeader, 10 + rowH);  // no gap when collapsed
    gesture(h, body, 50, 15, 50, 15);
    EXPECT_EQ(collapsed, 0);
    // A touch drag past the slop flips nothing.
    gesture(h, body, 20, 15, 60, 15, 3);
    EXPECT_EQ(collapsed, 0);
}
