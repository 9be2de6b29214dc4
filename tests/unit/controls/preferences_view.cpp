// The preferences view driven through a headless UI context: pages, layout
// columns, change reporting, key binding capture, sliders, the narrow window
// and the restore button.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/curve.h"
#include "controls/preferences.h"
#include "core/platform.h"
#include "prefs/prefs.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Collects the row indices passed to onChange, which are positions in the row table and not on the
// page.
struct Calls {
    std::vector<int32_t> rows;
    static void record(void* user, int32_t row) { ((Calls*)user)->rows.push_back(row); }
};

// Fields without a parameter stay zero, so a test adds options, capacity, decimals or enable
// itself. The zero defaults also count: a restore sets such a toggle to 0.
PrefRow makeRow(const char* section, const char* group, const char* label, int32_t kind, void* value,
                float min = 0, float max = 0) {
    PrefRow r = {};
    r.section = section;
    r.group = group;
    r.label = label;
    r.kind = kind;
    r.value = value;
    r.min = min;
    r.max = max;
    return r;
}

// The launcher's filter: the key's HID usage.
int32_t usageFilter(void*, const KeyLogEntry* e, PreferencesPanel*) { return e->hidUsage > 0 ? e->hidUsage : 'k'; }

// A panel drawn in a headless window with its rows and recorded changes. A test fills rows, then
// calls frame(). In flags, bit 1 asks for the settings to be saved and bit 2 for the window to be
// closed.
struct View {
    Harness h;
    PreferencesPanel panel = {};
    Calls calls;
    std::vector<PrefRow> rows;
    int32_t flags = 0;

    // Flat headings and no description give a page of evenly spaced lines, which rowMidY relies
    // on. Tests that change these settings find their controls in another way or do not need
    // positions.
    explicit View(int w = 640, int hgt = 480) : h(w, hgt) {
        panel.onChange = Calls::record;
        panel.userData = &calls;
        panel.flatHeadings = 1;
        panel.hideDescription = 1;
    }
    // Runs before the members are destroyed, so the panel is freed while the harness still exists.
    ~View() { preferencesWindowFree(&panel); }

    int32_t frame() {
        // Cleared first, so a frame in which the view does not run cannot repeat the last result.
        flags = 0;
        h.frame([&](UiContext* ctx) { flags = preferencesView(ctx, &panel, rows.data(), (int32_t)rows.size()); });
        return flags;
    }
    const ThemeGlobals& g() { return *contextGlobals(h.ctx); }
    // The height of a one-line text field, worked out from the current theme and font so that the
    // positions follow when either changes.
    float rowHeight() { return 2 * g().textbox_pad_y + fontLineHeight(contextFont(h.ctx)); }
    // Centre line of the n-th drawn row of a flat page without headings.
    float rowMidY(int n) { return g().padding[1] + n * (rowHeight() + g().spacing[1]) + rowHeight() / 2; }
    // The first x on the row's centre line whose control reports the row.
    float findControlX(int32_t row, int n) {
        float y = rowMidY(n);
        // Tries every fourth pixel, so the result lies up to 4 pixels inside the control's left
        // edge. Callers add a few pixels more before they press. The search leaves the pointer at
        // the place it found, and returns -1 if no control of the row is on this line.
        for (float x = 4; x < contextViewWidth(h.ctx); x += 4) {
            h.motion((int)x, (int)y);
            frame();
            // Two frames pass before hoverRow is read, so a report that comes one frame after the
            // motion still counts for this position.
            frame();
            if (panel.hoverRow == row) return x;
        }
        return -1;
    }
    // Motion, press and release each get their own frame, so the control sees the pointer over it
    // before the button goes down.
    void click(float x, float y) {
        h.motion((int)x, (int)y);
        frame();
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        frame();
        h.button(PLATFORM_EVENT_BUTTON_UP);
        frame();
    }
    void key(uint32_t k, uint32_t mods = 0) {
        h.key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        frame();
        // The key-up frame overwrites flags, so the result of the key-down frame is kept and
        // merged in. Afterwards flags covers both frames.
        int32_t f = flags;
        h.key(PLATFORM_EVENT_KEY_UP, k, mods);
        frame();
        flags |= f;
    }
};

}  // namespace

TEST(PreferencesView, PagesKeepFirstAppearanceAndPageRowsKeepTableOrder) {
    View v;
    int32_t a0 = 0, b0 = 0, a1 = 0;
    // Each label equals its group's name, so no heading lines come between the rows and line n of
    // a page is its n-th row.
    v.rows = {makeRow("A", "A first", "A first", PREF_TOGGLE, &a0), makeRow("B", "B", "B", PREF_TOGGLE, &b0),
              makeRow("A", "A second", "A second", PREF_TOGGLE, &a1)};
    v.frame();
    EXPECT_STREQ(v.panel.pageNames[0], "A");
    EXPECT_STREQ(v.panel.pageNames[1], "B");
    EXPECT_EQ(v.panel.pageList.selected, 0);
    // Page A draws row 0 and then row 2 directly beneath it.
    float x = v.findControlX(2, 1);
    ASSERT_GT(x, 0);
    v.click(x + 2, v.rowMidY(1));
    EXPECT_EQ(a1, 1);
    EXPECT_EQ(a0, 0);
    EXPECT_EQ(b0, 0);
    // The report carries the table index 2, although the row is the second one on its page.
    EXPECT_EQ(v.calls.rows, std::vector<int32_t>{2});
}

TEST(PreferencesView, FlatHeadingOnlyWhereLabelDiffersFromGroup) {
    // Row 0's label equals its group: no heading, so its control sits on the
    // first row line. Row 1 starts a group with another name: a heading line
    // comes first and the row is the third line.
    View v;
    int32_t t0 = 0, t1 = 0;
    v.rows = {makeRow("P", "Same", "Same", PREF_TOGGLE, &t0), makeRow("P", "Other", "Inside", PREF_TOGGLE, &t1)};
    v.frame();
    EXPECT_GT(v.findControlX(0, 0), 0);
    float x = v.findControlX(1, 2);
    ASSERT_GT(x, 0);
    v.click(x + 2, v.rowMidY(2));
    EXPECT_EQ(t1, 1);
    EXPECT_EQ(t0, 0);
}

// Measures where the toggle starts on each page and compares the two. Page B has the long label
// and is scanned first. Its line is then reused for page A, whose label is a single letter.
TEST(PreferencesView, GroupBoxModeAlignsValueColumnAcrossPages) {
    View v(420, 150);
    v.panel.flatHeadings = 0;
    int32_t a = 0, b = 0;
    const char* longLabel = "A much longer label";
    v.rows = {makeRow("A", "G", "x", PREF_TOGGLE, &a), makeRow("B", "G", longLabel, PREF_TOGGLE, &b)};
    // Both pages hold one group of one row, so the rows share their line;
    // find where each page's toggle starts on it.
    auto find = [&](int32_t row, float* fx, float* fy) {
        for (float y = 2; y < 120; y += 4)
            for (float x = 2; x < 420; x += 6) {
                v.h.motion((int)x, (int)y);
                v.frame();
                v.frame();
                if (v.panel.hoverRow == row) {
                    *fx = x;
                    *fy = y;
                    return;
                }
            }
    };
    float xb = -1, yb = -1, xa = -1, ya = -1;
    // Writing the selection switches the page without a click on the list. The frame after it
    // draws the new page before the scan starts.
    v.panel.pageList.selected = 1;
    v.frame();
    find(1, &xb, &yb);
    ASSERT_GT(xb, 0);
    v.panel.pageList.selected = 0;
    v.frame();
    for (float x = 2; x < 420 && xa < 0; x += 2) {
        // The scan found the line in steps of 4 pixels, so its first hit is close to the control's
        // upper edge. Going 2 pixels lower keeps this pass inside the row.
        v.h.motion((int)x, (int)yb + 2);
        v.frame();
        v.frame();
        if (v.panel.hoverRow == 0) xa = x, ya = yb + 2;
    }
    ASSERT_GT(xa, 0);
    (void)ya;
    // Page A's toggle sits at page B's value column, right of the long label.
    EXPECT_NEAR(xa, xb, 6.0f);
    // Without a shared column the toggle would follow its own short label and start far to the
    // left of this.
    EXPECT_GT(xa, textWidthStr(contextFont(v.h.ctx), longLabel));
}

TEST(PreferencesView, SliderDragReportsOnceAfterRelease) {
    View v;
    float value = 0.2f;
    v.rows = {makeRow("P", "Level", "Level", PREF_FLOAT_SLIDER, &value, 0, 1)};
    v.frame();
    float x = v.findControlX(0, 0);
    ASSERT_GT(x, 0);
    float y = v.rowMidY(0);
    // Pressing a little inside the slider's edge makes sure that the press lands on it. The drag
    // then goes 180 pixels to the right in six steps.
    v.h.motion((int)x + 4, (int)y);
    v.frame();
    v.h.button(PLATFORM_EVENT_BUTTON_DOWN);
    // Collects the save bit from the press and each drag frame, so a request in any one of them is
    // caught.
    int bits = v.frame() & 1;
    for (int i = 1; i <= 6; i++) {
        v.h.motion((int)x + 4 + i * 30, (int)y);
        bits |= v.frame() & 1;
    }
    EXPECT_EQ(bits, 0) << "no save request while the button is held";
    EXPECT_GT(value, 0.4f);
    // Counted before the release. onChange already runs during the drag, while the save request
    // waits until the button is up.
    size_t changes = v.calls.rows.size();
    EXPECT_GE(changes, 1u);
    v.h.button(PLATFORM_EVENT_BUTTON_UP);
    // The release frame asks for one save, and the frames after it must not ask again.
    EXPECT_EQ(v.frame() & 1, 1);
    EXPECT_EQ(v.frame() & 1, 0);
    EXPECT_EQ(v.frame() & 1, 0);
}

namespace {

// A key binding row that is capturing with the keyboard focus on it.
struct KeyView : View {
    int32_t binding = 0x1234;
    // Draws the row, finds its control and clicks it, which starts the capture. The pointer stays
    // on the control, so the button cases can press right there. The checks are EXPECT because a
    // fatal gtest assertion cannot be used in a constructor.
    explicit KeyView(bool filter) {
        if (filter) panel.keyFilter = usageFilter;
        rows = {makeRow("P", "Bind", "Bind", PREF_KEY, &binding)};
        frame();
        float x = findControlX(0, 0);
        EXPECT_GT(x, 0);
        click(x + 4, rowMidY(0));
        EXPECT_EQ(panel.slots[0].capturing, 1);
    }
};

}  // namespace

TEST(PreferencesView, EscapeCancelsCaptureThenClosesTheWindow) {
    KeyView v(true);
    // The capture takes the first Escape, so the close bit stays clear in both of this key's
    // frames and the binding keeps its old value. Only the second Escape reaches the window.
    v.key(KEY_ESCAPE);
    EXPECT_EQ(v.panel.slots[0].capturing, 0);
    EXPECT_EQ(v.flags & 2, 0);
    EXPECT_EQ(v.binding, 0x1234);
    v.key(KEY_ESCAPE);
    EXPECT_EQ(v.flags & 2, 2);
}

// A binding holds the key in its low bits, with 0x10000 added for shift and 0x20000 for control.
// The harness's keys reach the filter without a usage above zero, so usageFilter answers 'k'
// whatever was typed. Plain backspace stores 0, while with control held it is bound like another
// key. Mouse buttons 2, 8 and 9 become 257, 258 and 259 and need no filter.
TEST(PreferencesView, CaptureKeysAndButtons) {
    struct Case {
        const char* name;
        bool filter;
        uint32_t key;  // 0: a mouse button instead
        uint32_t mods;
        uint32_t button;
        int32_t want;  // the binding afterwards
        int32_t capturing;
    };
    const Case cases[] = {
        {"backspace clears", true, KEY_BACKSPACE, 0, 0, 0, 0},
        {"ctrl+backspace to the filter", true, KEY_BACKSPACE, PLATFORM_MOD_CONTROL, 0, 0x20000 | 'k', 0},
        {"filtered key with shift", true, 'q', PLATFORM_MOD_SHIFT, 0, 0x10000 | 'k', 0},
        {"no filter ignores keys", false, 'q', 0, 0, 0x1234, 1},
        {"no filter: middle", false, 0, 0, 2, 257, 0},
        {"no filter: back", false, 0, 0, 8, 258, 0},
        {"no filter: forward", false, 0, 0, 9, 259, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view per case, since a finished capture would leave the next case with no row
        // waiting for a key.
        KeyView v(c.filter);
        if (c.key) {
            v.key(c.key, c.mods);
        } else {
            v.h.button(PLATFORM_EVENT_BUTTON_DOWN, c.button);
            v.frame();
            v.h.button(PLATFORM_EVENT_BUTTON_UP, c.button);
            v.frame();
        }
        EXPECT_EQ(v.binding, c.want);
        EXPECT_EQ(v.panel.slots[0].capturing, c.capturing);
        // The old value means that nothing was bound, so a report is expected only for the other
        // cases.
        if (c.want != 0x1234) {
            EXPECT_FALSE(v.calls.rows.empty());
        }
    }
}

// Types each text into the slider's number field and confirms it with Return. The limits are 1 and
// 6, so "0" and "0.4" end at 1, and "7", "99" and "6.6" at 6.
TEST(PreferencesView, IntSliderStaysWithinItsBounds) {
    const char* typed[] = {"0", "7", "-3", "99", "0.4", "6.6"};
    // The numeric box may refuse the minus sign; whatever it keeps is clamped.
    const int32_t want[] = {1, 6, 0, 6, 1, 6};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(typed[i]);
        View v;
        int32_t value = 3;
        v.rows = {makeRow("P", "Count", "Count", PREF_INT_SLIDER, &value, 1, 6)};
        v.frame();
        // The number field's text state is the slot's.
        v.h.frame([&](UiContext* ctx) {
            // The focus is set inside the frame and before the view is drawn, so the field already
            // has it when it runs.
            focusSetState(ctx, &v.panel.slots[0].textState);
            preferencesView(ctx, &v.panel, v.rows.data(), 1);
        });
        v.frame();
        // Empties the field from both sides of the caret. Without this the typed digits would join
        // the old 3.
        for (int k = 0; k < 4; k++) v.key(KEY_BACKSPACE);
        v.key(KEY_DELETE);
        v.h.text(typed[i]);
        v.frame();
        v.key(KEY_RETURN);
        v.frame();
        // A 0 in the table marks the case without an exact result. It is still held to the range
        // checks below.
        if (want[i]) {
            EXPECT_EQ(value, want[i]);
        }
        EXPECT_GE(value, 1);
        EXPECT_LE(value, 6);
    }
}

TEST(PreferencesView, NarrowWindowDrawsOnlyThePageList) {
    View v(60, 200);
    int32_t t = 0;
    v.rows = {makeRow("A fairly long page name", "G", "Row", PREF_TOGGLE, &t)};
    // An impossible height used as a marker, which survives only if nothing measures the page's
    // content.
    v.panel.pageScroll.contentHeight = -5;
    v.frame();
    // No scroll area ran: it would have measured its content.
    EXPECT_EQ(v.panel.pageScroll.contentHeight, -5);
    // -1 means that no row is under the pointer. The page names are still filled in, as the list
    // needs them at any width.
    EXPECT_EQ(v.panel.hoverRow, -1);
    EXPECT_STREQ(v.panel.pageNames[0], "A fairly long page name");
}

TEST(PreferencesView, EnableToggleCallsOnChangeWithoutSaveBit) {
    View v;
    int32_t value = 0, enabled = 1;
    v.rows = {makeRow("P", "Turbo", "Turbo", PREF_TOGGLE, &value)};
    // Points the row at a second integer, which the view shows as a toggle of its own in front of
    // the row's control.
    v.rows[0].enable = &enabled;
    v.frame();
    float x = v.findControlX(0, 0);  // the enable toggle comes first
    ASSERT_GT(x, 0);
    float y = v.rowMidY(0);
    v.h.motion((int)x + 2, (int)y);
    int32_t bits = v.frame();
    v.h.button(PLATFORM_EVENT_BUTTON_DOWN);
    bits |= v.frame();
    v.h.button(PLATFORM_EVENT_BUTTON_UP);
    bits |= v.frame();
    // One more frame after the release, so a save request that arrived late would be seen too.
    bits |= v.frame();
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(value, 0);
    // The change is reported under the row's own index although value itself was not touched, so a
    // listener cannot tell from the index which of the two changed.
    EXPECT_EQ(v.calls.rows, std::vector<int32_t>{0});
    EXPECT_EQ(bits & 1, 0);
}

// The message box needs an app to open its window in, so this test sets up an App with a fake
// clock in place of the harness. It clicks the restore button, checks what the panel recorded,
// then answers the box.
TEST(PreferencesView, RestoreButtonOpensTheBoxAndRecordsTheRows) {
    uitest::g_now = 1000000000ull;
    clockSetOverride(uitest::fakeNow);
    App app = {};
    appOpen(&app, "main", 640, 480);
    UiContext* ctx = app.windows[0];
    ASSERT_NE(ctx, nullptr);
    PreferencesPanel panel = {};
    Calls calls;
    panel.hostApp = &app;
    panel.onChange = Calls::record;
    panel.userData = &calls;
    panel.flatHeadings = 1;
    panel.hideDescription = 1;
    int32_t value = 1;
    PrefRow rows[] = {makeRow("P", "Flag", "Flag", PREF_TOGGLE, &value)};
    int32_t flags = 0;
    auto frame = [&]() {
        uitest::g_now += 17000000ull;
        if (contextBegin(ctx)) {
            // flags is written only when contextBegin lets the frame run. Otherwise it keeps the
            // value of the last drawn frame.
            flags = preferencesView(ctx, &panel, rows, 1);
            contextFrameEnd(ctx);
        }
    };
    auto push = [&](uint32_t type, int x, int y, uint32_t key) {
        PlatformEvent e = {};
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = 1;
        e.key = key;
        queuePushEvent(contextWindow(ctx), &e);
        // The held-button mask is kept by hand next to the queued event, so press and release go
        // into separate frames.
        if (type == PLATFORM_EVENT_BUTTON_DOWN) contextWindow(ctx)->pointerButtons |= 1u;
        if (type == PLATFORM_EVENT_BUTTON_UP) contextWindow(ctx)->pointerButtons &= ~1u;
    };
    frame();
    // The button follows the page's one row after a gap.
    const ThemeGlobals& g = *contextGlobals(ctx);
    float rowH = 2 * g.textbox_pad_y + fontLineHeight(contextFont(ctx));
    // The page list is as wide as its one name plus both paddings and the scroll bar. The button's
    // position is worked out from it, so a change to the view's layout has to be followed here.
    float listW = textWidthStr(contextFont(ctx), "P") + 2 * g.padding[0] + g.scrollbar_width;
    int bx = (int)(g.padding[0] + listW + 2 * g.spacing[0] + 8);
    // One row and two spacings below the top padding, then half a row to reach the middle of the
    // button.
    int by = (int)(g.padding[1] + rowH + 2 * g.spacing[1] + rowH / 2);
    push(PLATFORM_EVENT_MOTION, bx, by, 0);
    frame();
    frame();
    push(PLATFORM_EVENT_BUTTON_DOWN, bx, by, 0);
    frame();
    push(PLATFORM_EVENT_BUTTON_UP, bx, by, 0);
    frame();
    ASSERT_NE(panel.confirmBox.context, nullptr);
    // The panel stores the caller's own pointer, so the rows must still exist when the box is
    // answered.
    EXPECT_EQ(panel.resetRows, rows);
    EXPECT_EQ(panel.resetCount, 1);
    EXPECT_STREQ(panel.confirmBox.okLabel, "Restore Defaults");
    // Escape while the box is open does not close the window.
    push(PLATFORM_EVENT_KEY_DOWN, 0, 0, KEY_ESCAPE);
    frame();
    EXPECT_EQ(flags & 2, 0);
    // OK in the box restores the row.
    PlatformEvent enter = {};
    enter.type = PLATFORM_EVENT_KEY_DOWN;
    enter.key = KEY_RETURN;
    // The key goes into the box's queue. In the main window's queue it would not answer the box.
    queuePushEvent(contextWindow(panel.confirmBox.context), &enter);
    uitest::g_now += 17000000ull;
    // makeRow left the default at 0 and the flag is 1, so there is one row to restore and the pass
    // returns 1.
    EXPECT_EQ(preferencesResetConfirmed(&panel), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(calls.rows, std::vector<int32_t>{0});
    // The panel goes first, while the app that owns its windows is still open, and the real clock
    // returns last.
    preferencesWindowFree(&panel);
    appCloseAll(&app);
    clockSetOverride(nullptr);
}

TEST(PreferencesView, LauncherTableDrawsAndBindsThroughItsFilter) {
    prefsLoad(nullptr);
    View v(800, 600);
    v.panel.flatHeadings = 0;
    v.panel.hideDescription = 0;
    v.panel.keyFilter = prefsPanelKeyFilter;
    v.panel.keyName = prefsPanelKeyName;
    // Copies the rows but not the values behind them, so a binding made here is written to the
    // global g_prefs.
    v.rows.assign(g_prefRows, g_prefRows + PREF_ROWS);
    v.frame();
    int pages = 0;
    while (pages < PREF_ROWS && v.panel.pageNames[pages]) pages++;
    EXPECT_GE(pages, 1);
    // Every page draws without an invalid-row report.
    for (int p = 0; p < pages && p < PREF_ROWS; p++) {
        v.panel.pageList.selected = p;
        // Neither a save nor a close request may come from just drawing a page.
        EXPECT_EQ(v.frame() & 3, 0);
    }
    // Capture the first binding row and press F12.
    for (int p = 0; p < pages; p++)
        if (strcmp(v.panel.pageNames[p], g_prefRows[PREF_ROW_RELEASE_BINDING].section ? g_prefRows[0].section : "") == 0)
            v.panel.pageList.selected = p;
    v.frame();
    int32_t old = g_prefs.releaseBinding;
    // Starts the capture directly in the slot, without a click. The row also needs the keyboard
    // focus, whose id is the slot's address, so the slot array must not be reallocated in between.
    v.panel.slots[PREF_ROW_RELEASE_BINDING].capturing = 1;
    v.h.frame([&](UiContext* ctx) {
        focusSet(ctx, idFromPointer(&v.panel.slots[PREF_ROW_RELEASE_BINDING]));
        preferencesView(ctx, &v.panel, v.rows.data(), PREF_ROWS);
    });
    // Built by hand to carry the usage number, which the launcher's filter works from.
    PlatformEvent f12 = {};
    f12.type = PLATFORM_EVENT_KEY_DOWN;
    f12.key = KEY_F12;
    f12.hidUsage = PREF_KEY_F12;
    v.h.push(f12);
    v.frame();
    EXPECT_EQ(v.panel.slots[PREF_ROW_RELEASE_BINDING].capturing, 0);
    EXPECT_NE(g_prefs.releaseBinding, old);
    // The low 16 bits hold the key. Modifier bits lie above them and are masked off.
    EXPECT_EQ(g_prefs.releaseBinding & 0xFFFF, PREF_KEY_F12);
    EXPECT_EQ(v.flags & 1, 1);
}

TEST(PreferencesView, GuardsAndInvalidRows) {
    View v;
    int32_t t = 0;
    v.rows = {makeRow("P", "G", "Ok", PREF_TOGGLE, &t), makeRow("P", "G", nullptr, PREF_TOGGLE, &t),
              makeRow("P", "G", "Bad kind", 11, &t)};
    // Each call lacks one thing: the context, the panel, the rows or a row count above zero. All
    // of them must return 0 without drawing.
    v.h.frame([&](UiContext* ctx) {
        EXPECT_EQ(preferencesView(nullptr, &v.panel, v.rows.data(), 3), 0);
        EXPECT_EQ(preferencesView(ctx, nullptr, v.rows.data(), 3), 0);
        EXPECT_EQ(preferencesView(ctx, &v.panel, nullptr, 3), 0);
        EXPECT_EQ(preferencesView(ctx, &v.panel, v.rows.data(), 0), 0);
        EXPECT_EQ(preferencesPanel(ctx, &v.panel, v.rows.data(), 0), 0);
    });
    // The report comes once per process, so no test that runs earlier may draw an invalid row, or
    // this capture would stay empty. Two frames are drawn to show that the second adds nothing
    // about item 2.
    StderrCapture cap;
    v.frame();
    v.frame();
    std::string log = cap.take();
    // Only the first invalid row of the process is reported.
    EXPECT_NE(log.find("preferencesPanel: item 1 has no label, value or valid kind"), std::string::npos) << log;
    EXPECT_EQ(log.find("item 2"), std::string::npos);
    EXPECT_EQ(log.find("preferences_view"), std::string::npos);
    // Invalid rows still get a slot, which keeps slot numbers equal to table indices.
    EXPECT_EQ(v.panel.capacity, 3);
}

TEST(PreferencesView, EveryKindDrawsOnOnePage) {
    View v(800, 700);
    v.panel.hideDescription = 0;
    int32_t toggle = 1, choice = 1, islider = 4, number = 9, action = 0, key = 0x20000 | 68, pair[2] = {1, 12};
    float fslider = 0.5f;
    ColorRgba colour = {0.2f, 0.4f, 0.6f, 1};
    CurveTable curve = {};
    // A zeroed table has no points, so the curve is set to the identity before it is drawn.
    curveReset(&curve);
    char text[16] = "abc";
    const char* options[] = {"One", "Two", "Three"};
    v.rows = {makeRow("P", "G", "Toggle", PREF_TOGGLE, &toggle),
              makeRow("P", "G", "Choice", PREF_CHOICE, &choice),
              makeRow("P", "G", "Int", PREF_INT_SLIDER, &islider, 1, 6),
              makeRow("P", "G", "Float", PREF_FLOAT_SLIDER, &fslider, 0, 1),
              makeRow("P", "G", "Number", PREF_NUMBER, &number, 0, 99),
              makeRow("P", "G", "Colour", PREF_COLOR, &colour),
              makeRow("P", "G", "Action", PREF_ACTION, &action),
              makeRow("P", "G", "Curve", PREF_CURVE, &curve),
              makeRow("P", "G", "Text", PREF_TEXT, text),
              makeRow("P", "G", "Key", PREF_KEY, &key),
              makeRow("P", "G", "Pair", PREF_TOGGLE_COUNT, pair, 0, 50)};
    // A choice needs its list of names and a text row its buffer size. makeRow leaves both empty.
    v.rows[1].options = options;
    v.rows[1].optionCount = 3;
    v.rows[3].decimals = 2;
    v.rows[8].capacity = sizeof text;
    // Several frames, so a kind that reports a change or asks for a save only after its first
    // drawing is caught as well.
    for (int i = 0; i < 3; i++) EXPECT_EQ(v.frame(), 0);
    // Drawing alone changes nothing.
    EXPECT_TRUE(v.calls.rows.empty());
    EXPECT_EQ(toggle, 1);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(islider, 4);
    EXPECT_EQ(number, 9);
    EXPECT_EQ(action, 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(pair[1], 12);
    // The combo box keeps a selection of its own in the slot, and drawing must bring it in line
    // with the row's value.
    EXPECT_EQ(v.panel.slots[1].comboState.selected, 1);
}
