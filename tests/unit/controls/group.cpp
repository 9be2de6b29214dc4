// Groups, list boxes and dialog windows: group layout and nesting limits,
// list box selection by pointer and keys with its scrolling, and a dialog's
// body and button row in a child window of the window manager.
#include <gtest/gtest.h>

#include <string>

#include "controls/behavior.h"
#include "controls/group.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Queues one pointer event and then sets or clears bit 0 of the window's button mask, so the held
// state agrees with the press or release just queued. Every event carries button 1; kind goes into
// deviceKind, and other event types leave the mask alone.
void pointerOn(PlatformWindow* win, uint32_t type, int x, int y, uint32_t kind = 0, float scrollY = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.deviceKind = kind;
    e.scrollY = scrollY;
    queuePushEvent(win, &e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
}

void pointer(Harness& h, uint32_t type, int x, int y, uint32_t kind = 0) { pointerOn(h.win, type, x, y, kind); }

// Plays a whole click over three frames: move, press, release. The body runs in each of them, so a
// counter it adds to collects the changes of all three frames.
template <typename F>
void click(Harness& h, F body, int x, int y, uint32_t kind = 0) {
    pointer(h, PLATFORM_EVENT_MOTION, x, y, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x, y, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, x, y, kind);
    h.frame(body);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}

const char* kItems[10] = {"Aamu", "Päivä", "Ilta", "Yö", "Kevät", "Kesä", "Syksy", "Talvi", "Pelit", "Kirjasto"};

}  // namespace

// The lambda only records positions and sizes while the frame is open, and the sums are checked
// after it. Each step is the cursor's y after groupEnd less its y before groupBegin, so it
// includes the spacing below the frame.
TEST(ControlsGroup, LayoutOfTheFrame) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    float lineH = 0, innerX = 0, innerY = 0, innerW = 0, emptyStep = 0, fullStep = 0, noWidthStep = 0;
    float groupW = 0, narrowW = 0;
    h.frame([&](UiContext* ctx) {
        lineH = fontLineHeight(ctx->font);
        columnBegin(ctx);
        containerSetWidth(ctx, 300);
        contextSetCursorX(ctx, 10);
        float y0 = contextCursorY(ctx);
        groupBegin(ctx, "Ääni");
        // Read straight after groupBegin, so this is the corner where the group's content starts,
        // inside the padding and below the title line.
        innerX = contextCursorX(ctx);
        innerY = contextCursorY(ctx) - y0;
        innerW = ctx->layout.x1 - ctx->layout.x0;
        EXPECT_EQ(ctx->layout.row, 0);
        groupEnd(ctx);
        emptyStep = contextCursorY(ctx) - y0;
        float y1 = contextCursorY(ctx);
        groupBegin(ctx, "");
        layoutAdvance(ctx, 50, 100, 0);  // content 100 high
        groupEnd(ctx);
        fullStep = contextCursorY(ctx) - y1;
        // Taken after groupEnd: 300 here means the column has its own right edge back, not the
        // narrower one used inside the group.
        groupW = ctx->layout.x1;
        columnEnd(ctx);
        // In a container without width the width is textbox_width.
        contextSetCursorX(ctx, 0);
        contextSetCursorY(ctx, 400);
        columnBegin(ctx);
        containerSetWidth(ctx, 0);
        float y2 = contextCursorY(ctx);
        groupBegin(ctx, "Kapea");
        narrowW = ctx->layout.x1 - ctx->layout.x0;
        groupEnd(ctx);
        noWidthStep = contextCursorY(ctx) - y2;
        columnEnd(ctx);
    });
    EXPECT_FLOAT_EQ(innerX, 10 + G->padding[0]);
    EXPECT_FLOAT_EQ(innerY, lineH + G->padding[1]);
    EXPECT_FLOAT_EQ(innerW, 290 - 2 * G->padding[0]);  // container right 300 less the cursor 10
    // A group without content still takes its title line and both vertical paddings; the last term
    // is the gap to whatever follows.
    EXPECT_FLOAT_EQ(emptyStep, 2 * G->padding[1] + lineH + G->spacing[1]);
    // Content bottom = y + lineH + pad + 100; g = pad + that - y.
    EXPECT_FLOAT_EQ(fullStep, 2 * G->padding[1] + lineH + 100 + G->spacing[1]);
    EXPECT_FLOAT_EQ(groupW, 300);
    EXPECT_FLOAT_EQ(noWidthStep, 2 * G->padding[1] + lineH + G->spacing[1]);
    EXPECT_FLOAT_EQ(narrowW, G->textbox_width - 2 * G->padding[0]);
    EXPECT_EQ(groupDepth(), 0);
}

// Eighteen begins against a limit of 16 leave 16 groups open and 2 refused. The same number of
// ends must bring both counters to 0 and leave the id count where it was, so callers can pair
// begin and end without asking whether the begin was accepted.
TEST(ControlsGroup, SeventeenthNestedBeginIsRefusedOnce) {
    Harness h;
    int32_t idsBefore = -1, idsAfter = -1, depthAtTop = -1, refused = -1;
    // Capturing starts before the frame, so the text that the refused begins write to stderr ends
    // up in the string checked below.
    StderrCapture cap;
    h.frame([&](UiContext* ctx) {
        idsBefore = ctx->idCount;
        for (int i = 0; i < 18; i++) groupBegin(ctx, "Sisäkkäin");
        depthAtTop = groupDepth();
        refused = groupRefusedPending();
        for (int i = 0; i < 18; i++) groupEnd(ctx);
        idsAfter = ctx->idCount;
    });
    // A second frame logs nothing new: the message is for the first refusal
    // of a run.
    std::string err = cap.take();
    EXPECT_EQ(depthAtTop, GROUP_STACK_MAX);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(groupDepth(), 0);
    EXPECT_EQ(groupRefusedPending(), 0);
    EXPECT_EQ(idsAfter, idsBefore);
    // Two begins were refused but the message may appear only once.
    EXPECT_EQ(count(err, "groupBegin: nesting deeper than 16"), 1u) << err;
    EXPECT_NE(err.find("groupBegin"), std::string::npos);
    // An unmatched end closes nothing.
    h.frame([&](UiContext* ctx) {
        groupEnd(ctx);
        EXPECT_EQ(groupDepth(), 0);
    });
}

// A stored index is pulled into 0..count-1 when the list is drawn: 12 of 10 rows becomes 9 and -5
// becomes 0. With a count of zero or less there is no row to select and the result is -1.
TEST(ControlsListBox, SelectionIsCorrectedOnUse) {
    struct Case {
        int32_t count, stored, expect;
    } cases[] = {{0, 3, -1}, {10, 12, 9}, {10, -5, 0}, {10, 4, 4}, {-3, 0, -1}};
    for (const Case& c : cases) {
        Harness h;
        ListBoxState s = {};
        s.selected = c.stored;
        int32_t changed = -1;
        h.frame([&](UiContext* ctx) { changed = listBox(ctx, &s, kItems, c.count, 200, 100); });
        EXPECT_EQ(s.selected, c.expect) << c.count << " " << c.stored;
        EXPECT_EQ(changed, 0);  // a correction is not a user's change
    }
}

TEST(ControlsListBox, PointerSelectsRows) {
    Harness h;
    // The height of one row. Test points are given as multiples of it, so 1.5 * r is the middle of
    // row 1 whatever the font's size.
    float r = fontLineHeight(h.ctx->font) + 2 * h.ctx->globals->padding[1];
    ListBoxState s = {};
    int changes = 0;
    auto body = [&](UiContext* ctx) { changes += listBox(ctx, &s, kItems, 10, 200, 3 * r); };
    click(h, body, 40, (int)(1.5f * r));
    // The zeroed state starts with row 0 selected, so clicking row 1 is a real change and is
    // reported once over the three frames of the click.
    EXPECT_EQ(s.selected, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(focusHasState(h.ctx, &s));  // the press gave it focus
    click(h, body, 40, (int)(1.5f * r));
    EXPECT_EQ(changes, 1);  // the selected row again: no change
    // Released on row 2 a few pixels from the press: row 2.
    pointer(h, PLATFORM_EVENT_MOTION, 40, (int)(2.5f * r));
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 40, (int)(2.5f * r));
    h.frame(body);
    // A move of 3 pixels each way stays within the slop and on row 2, so the release still counts
    // as a click.
    pointer(h, PLATFORM_EVENT_MOTION, 43, (int)(2.5f * r) + 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 43, (int)(2.5f * r) + 3);
    h.frame(body);
    EXPECT_EQ(s.selected, 2);
    EXPECT_EQ(h.ctx->activeId, 0u);
    // Pressed on row 0 and dragged to row 1 past the slop: no change, and
    // the press ends.
    pointer(h, PLATFORM_EVENT_MOTION, 40, (int)(0.5f * r));
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 40, (int)(0.5f * r));
    h.frame(body);
    // The pointer travels a full row height while the button is down. The release over row 1 must
    // select neither that row nor row 0, and no widget may stay active after it.
    pointer(h, PLATFORM_EVENT_MOTION, 40, (int)(1.5f * r));
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 40, (int)(1.5f * r));
    h.frame(body);
    EXPECT_EQ(s.selected, 2);
    EXPECT_EQ(h.ctx->activeId, 0u);
    // A touch swipe across the rows selects nothing.
    pointer(h, PLATFORM_EVENT_MOTION, 40, (int)(0.5f * r), 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 40, (int)(0.5f * r), 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_MOTION, 40, (int)(0.5f * r) + 30, 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 40, (int)(0.5f * r) + 30, 3);
    h.frame(body);
    EXPECT_EQ(s.selected, 2);
    // Below the last row of a short list: nothing.
    ListBoxState t = {};
    // Two rows in a box six rows high: the click at 4.5 rows is inside the box but under both
    // rows. The selection stays at 0 instead of jumping to the last row, 1.
    auto shortBody = [&](UiContext* ctx) { listBox(ctx, &t, kItems, 2, 200, 6 * r); };
    click(h, shortBody, 40, (int)(4.5f * r));
    EXPECT_EQ(t.selected, 0);
}

TEST(ControlsListBox, WheelScrollsAndClicksFollowTheOffset) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    float r = fontLineHeight(h.ctx->font) + 2 * G->padding[1];
    ListBoxState s = {};
    auto body = [&](UiContext* ctx) { listBox(ctx, &s, kItems, 10, 200, 3 * r); };
    pointer(h, PLATFORM_EVENT_MOTION, 40, 10);
    h.frame(body);
    PlatformEvent wheel = {};
    wheel.type = PLATFORM_EVENT_SCROLL;
    wheel.x = 40;
    wheel.y = 10;
    // The offset grows by -scrollY * scroll_step, so dividing by the step makes this event move
    // the list by exactly r.
    wheel.scrollY = -r / G->scroll_step;  // one row down
    h.push(wheel);
    h.frame(body);
    EXPECT_NEAR(s.bar.offset, r, 0.01f);
    // The click is at 0.5 r in the view; with the offset of r that is 1.5 r into the content,
    // which is row 1.
    click(h, body, 40, (int)(0.5f * r));  // the top visible row is row 1
    EXPECT_EQ(s.selected, 1);
    // Far down: kept within content - view.
    wheel.scrollY = -100;
    h.push(wheel);
    h.frame(body);
    // Ten rows of content less the three in view leave 7 r as the largest offset.
    EXPECT_NEAR(s.bar.offset, 7 * r, 0.01f);
}

TEST(ControlsListBox, KeysMoveTheFocusedSelection) {
    Harness h;
    float r = fontLineHeight(h.ctx->font) + 2 * h.ctx->globals->padding[1];
    // The half row shows that a page is rounded down: Page Down goes from 1 to 4 and Page Up from
    // 9 to 6.
    float height = 3.5f * r;  // three whole rows
    ListBoxState s = {};
    int changes = 0;
    auto body = [&](UiContext* ctx) { changes += listBox(ctx, &s, kItems, 10, 200, height); };
    h.frame(body);
    h.frame([&](UiContext* ctx) {
        listBox(ctx, &s, kItems, 10, 200, height);
        // Focus is given through the state's address instead of by a click, so the selection is
        // still 0 when the steps begin.
        focusSetState(ctx, &s);
    });
    // The steps depend on their order, each starting from the row the one before it left: 0, 1, 4,
    // 9, 9, 6, 0, 0. A 0 in keys means no second key.
    struct Step {
        const char* name;
        uint32_t keys[2];
        int32_t expect;
    } steps[] = {
        {"Down", {KEY_DOWN, 0}, 1},
        {"Page Down moves by the whole rows that fit", {KEY_PAGE_DOWN, 0}, 4},
        {"End and Home in one frame: End wins", {KEY_HOME, KEY_END}, 9},
        {"Down at the end stays", {KEY_DOWN, 0}, 9},
        {"Page Up", {KEY_PAGE_UP, 0}, 6},
        {"Home", {KEY_HOME, 0}, 0},
        {"Up at the top stays", {KEY_UP, 0}, 0},
    };
    for (const Step& st : steps) {
        // Both keys go down before the frame runs, so the list sees Home and End together.
        for (uint32_t k : st.keys)
            if (k) h.key(PLATFORM_EVENT_KEY_DOWN, k);
        bool stillPressed = false;
        h.frame([&](UiContext* ctx) {
            changes += listBox(ctx, &s, kItems, 10, 200, height);
            // Asked after the list has handled the key in the same frame: it must still read as
            // pressed for code that runs later.
            stillPressed = contextKeyPressed(ctx, st.keys[0]) != 0;  // not consumed
        });
        // Keys are let go before the next step, so none stays held from one step into the next.
        for (uint32_t k : st.keys)
            if (k) h.key(PLATFORM_EVENT_KEY_UP, k);
        EXPECT_EQ(s.selected, st.expect) << st.name;
        EXPECT_TRUE(stillPressed) << st.name;
        // The selected row is inside the view.
        float top = (float)s.selected * r;
        // Both edges of the row must lie within the view. After End the row spans 9 r to 10 r, so
        // with a view of 3.5 r the offset has to be at least 6.5 r.
        EXPECT_LE(s.bar.offset, top + 0.01f) << st.name;
        EXPECT_GE(s.bar.offset + height, top + r - 0.01f) << st.name;
    }
    EXPECT_NEAR(s.bar.offset, 0, 0.01f);
    // Without focus nothing moves.
    h.frame([&](UiContext* ctx) { focusClear(ctx); });
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_DOWN);
    h.frame(body);
    EXPECT_EQ(s.selected, 0);
}

TEST(ControlsDialog, BodyAndButtonRowInAChildWindow) {
    // The replacement clock is installed before the windows open and removed only after they are
    // closed, so the test runs on times it sets itself.
    uitest::g_now = 1000000000ull;
    clockSetOverride(uitest::fakeNow);
    App app = {};
    appOpen(&app, "main", 800, 600);
    ASSERT_EQ(app.count, 1);
    UiContext* dlg = windowOpenChild(&app, app.windows[0], "Päivitys", 400, 200);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(app.count, 2);
    const char* labels[2] = {"OK", "Cancel"};
    ControlRect body = {}, whole = {};
    float okX = -1, cancelX = -1, cancelRight = -1;
    // Starts at -2, which differs from the -1 for no answer, so the first check also proves that
    // the button row ran.
    int32_t answer = -2;
    // Runs one dialog frame and keeps its results in the outer variables. If contextBegin refuses
    // the frame it returns false and they keep their old values.
    auto frame = [&]() {
        uitest::g_now += 17000000ull;
        if (!contextBegin(dlg)) return false;
        whole = dialogRect(dlg, 0);
        body = dialogBodyRect(dlg);
        answer = dialogButtonRow(dlg, labels, 2);
        // The buttons' places come from the hit records, read after the row has been laid out and
        // before the frame ends. In drawn, element 0 is the left edge and element 2 the width.
        for (int32_t i = 0; i < dlg->hitCur.count; i++) {
            const HitRecord& hr = dlg->hitCur.items[i];
            if (std::string(hr.label) == "OK") okX = hr.drawn[0];
            if (std::string(hr.label) == "Cancel") {
                cancelX = hr.drawn[0];
                cancelRight = hr.drawn[0] + hr.drawn[2];
            }
        }
        contextFrameEnd(dlg);
        return true;
    };
    ASSERT_TRUE(frame());
    ThemeGlobals* G = dlg->globals;
    float rowH = contextRowHeight(dlg);
    EXPECT_FLOAT_EQ(whole.w, 400);
    EXPECT_FLOAT_EQ(whole.h, 200);
    // The body gets what the button row leaves: the row's height plus padding above and below it
    // is taken from the 200.
    EXPECT_FLOAT_EQ(body.h, 200 - (rowH + 2 * G->padding[1]));
    EXPECT_EQ(answer, -1);
    // Cancel at the right edge, OK to its left.
    EXPECT_FLOAT_EQ(cancelRight, 400 - G->padding[0]);
    EXPECT_FLOAT_EQ(okX + buttonTextWidth(dlg, "OK") + G->spacing[0], cancelX);
    EXPECT_FLOAT_EQ(buttonTextWidth(dlg, nullptr), 0);
    EXPECT_FLOAT_EQ(buttonTextWidth(nullptr, "OK"), 0);
    // A click on Cancel answers 1, then the window closes.
    int cx = (int)(cancelX + 5), cy = (int)(200 - G->padding[1] - rowH / 2);
    pointerOn(contextWindow(dlg), PLATFORM_EVENT_MOTION, cx, cy);
    frame();
    pointerOn(contextWindow(dlg), PLATFORM_EVENT_BUTTON_DOWN, cx, cy);
    frame();
    // The press alone gives no answer; it comes in the frame that sees the release, as the label's
    // index, 1 for Cancel.
    EXPECT_EQ(answer, -1);
    pointerOn(contextWindow(dlg), PLATFORM_EVENT_BUTTON_UP, cx, cy);
    frame();
    EXPECT_EQ(answer, 1);
    windowCloseChild(&app, dlg);
    EXPECT_EQ(app.count, 1);
    // A null context gives the zero rectangle and no answer.
    ControlRect none = dialogRect(nullptr, 1);
    EXPECT_FLOAT_EQ(none.w, 0);
    EXPECT_FLOAT_EQ(none.h, 0);
    // This context is a real one, but with a count of 0 there is no button to answer.
    EXPECT_EQ(dialogButtonRow(app.windows[0], labels, 0), -1);
    appCloseAll(&app);
    clockSetOverride(nullptr);
}
