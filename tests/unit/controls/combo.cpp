// The combo box: opening and closing, choosing by pointer and keys, typing
// the start of an item, the closed box's keys and wheel, Tab out of the
// list, the list closing when its box is not drawn, too many items, the
// right-aligned box and the list's placement through the popup list kit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/combo.h"
#include "controls/popup_list.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "test_util.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Plays a user at a combo box, one input event per frame, and checks the box's state together with
// the context's capture, focus and popup window. ComboHarness holds the state, the items and a
// running sum of results; its body draws the box, and its input helpers queue an event and then
// run one frame. The tests mostly open the list with openByClick and then send keys, text or
// pointer events. Row positions are read from the frame the list was last given, so the list must
// have been opened and drawn before a row is aimed at.
const char* const FRUIT[] = {"apple", "banana", "blueberry", "cherry", "Brazil nut", "bread"};
constexpr int32_t NFRUIT = 6;
constexpr float BX = 20, BY = 30, BW = 160;

// The members set what the next frame draws, so a test can change items, count, enabled or draw
// between two steps and see how the same state reacts.
struct ComboHarness : Harness {
    ComboBoxState s = {};
    ComboBoxState second = {};
    bool drawSecond = false;
    bool draw = true;
    int32_t enabled = 1;
    const char* const* items = FRUIT;
    int32_t count = NFRUIT;
    int results = 0;
    int lastResult = 0;
    uint32_t mods = 0;
    // A derived destructor runs before that of its base, so the context still exists while the
    // controls' resources are released.
    ~ComboHarness() { contextControlsFree(ctx); }
    void body(UiContext* c) {
        if (!draw) return;
        contextSetCursorX(c, BX);
        contextSetCursorY(c, BY);
        lastResult = comboboxEx(c, &s, items, count, enabled, BW);
        // Summing tells one report from two, and a report in an unexpected frame still shows up at
        // the end of a test.
        results += lastResult;
        if (drawSecond) {
            contextSetCursorX(c, BX);
            contextSetCursorY(c, 300);
            comboboxSized(c, &second, FRUIT, NFRUIT, BW);
        }
    }
    void step() {
        frame([&](UiContext* c) { body(c); });
    }
    // Sends one pointer event and runs a frame for it. The held-button mask of the window is
    // updated too, before the frame, so that event and held state agree while the box is drawn.
    void mouse(uint32_t type, int x, int y, uint32_t kind = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = 1;
        e.deviceKind = kind;
        e.modifiers = mods;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        step();
    }
    // Movement, press and release each get a frame of their own, so the box sees the pointer
    // arrive before the button goes down and sees it held before it goes up.
    void click(int x, int y) {
        mouse(PLATFORM_EVENT_MOTION, x, y);
        mouse(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        mouse(PLATFORM_EVENT_BUTTON_UP, x, y);
    }
    // Down and up take a frame each, so pressing the same key twice counts as two strokes. A test
    // that must look at the state between down and up queues the key itself.
    void press(uint32_t k, uint32_t m = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, m);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
        step();
    }
    void type(const char* t) {
        text(t);
        step();
    }
    float boxH() { return fontLineHeight(ctx->font) + 2 * ctx->globals->textbox_pad_y; }
    float rowH() { return popupRowHeight(ctx); }
    // The first step draws the box once before the pointer comes near it. The click lands 10 units
    // in from the left edge at half height, and the same spot closes the list again when it is
    // open.
    void openByClick() {
        step();
        click((int)(BX + 10), (int)(BY + boxH() / 2));
    }
    // The centre of list row i, where the list is now.
    int rowY(int32_t i) {
        // Scrolling moves the rows up within the view, hence the subtraction. With viewTop 100,
        // scroll 0, padding 4 and rows 20 high, row 3 gives 100 + 4 + 3.5 * 20 = 174.
        return (int)(s.frame.viewTop - s.frame.scroll + ctx->globals->popup_pad_y + (i + 0.5f) * rowH());
    }
    int rowX() { return (int)(s.frame.x + 10); }
};

}  // namespace

// Follows one choice through its stages: hovering moves the highlight, the press marks the row,
// and the release selects it, reports once and closes the list.
TEST(ControlsCombo, ClickOpensBelowTheBoxAndAClickOnARowChooses) {
    ComboHarness h;
    h.openByClick();
    ASSERT_EQ(h.s.open, 1);
    EXPECT_EQ(h.s.highlighted, 0);  // a zeroed state shows item 0
    EXPECT_EQ(h.s.selected, 0);
    // The list sits in the OS popup window the headless layer gives, right below the box.
    EXPECT_EQ(h.s.inPopupWindow, 1);
    EXPECT_FLOAT_EQ(h.s.frame.x, BX);
    EXPECT_NEAR(h.s.frame.y, BY + h.boxH(), 1.0);
    // The capture is held under the address of the box's state, the same id that the focus uses.
    EXPECT_EQ(h.ctx->captureId, idFromPointer(&h.s));
    ASSERT_NE(h.ctx->popupWindow, nullptr);
    EXPECT_TRUE(popupWindowOwnedBy(h.ctx->popupWindow, &h.s));
    // Hover row 3, then click it.
    h.mouse(PLATFORM_EVENT_MOTION, h.rowX(), h.rowY(3));
    EXPECT_EQ(h.s.highlighted, 3);
    EXPECT_EQ(h.results, 0);
    h.mouse(PLATFORM_EVENT_BUTTON_DOWN, h.rowX(), h.rowY(3));
    // A press is just a mark; selection waits for the release, which lets a drag end on another
    // row.
    EXPECT_EQ(h.s.pressed, 3);
    h.mouse(PLATFORM_EVENT_BUTTON_UP, h.rowX(), h.rowY(3));
    EXPECT_EQ(h.s.selected, 3);
    EXPECT_EQ(h.results, 1);
    EXPECT_EQ(h.s.open, 0);
    // One further frame runs before the capture and the popup window are checked, since giving
    // them back is looked at separately from the open flag.
    h.step();
    EXPECT_EQ(h.ctx->captureId, 0u);
    EXPECT_FALSE(h.ctx->popupWindow->shown);
}

// Each case presses row 1 and releases somewhere else. Ending on row 4 selects 4, while ending at
// (700, 550) leaves item 0 selected; both close the list.
TEST(ControlsCombo, PointerEndingsTable) {
    struct Case {
        const char* name;
        int32_t pressRow;
        int endX, endY;  // -1: the row given as endRow
        int32_t endRow;
        int32_t selected;
        int32_t open;
    } cases[] = {
        {"dragged while held to another row chooses it", 1, -1, -1, 4, 4, 0},
        {"released outside the rows chooses nothing", 1, 700, 550, -1, 0, 0},
    };
    for (const Case& c : cases) {
        ComboHarness h;
        h.openByClick();
        ASSERT_EQ(h.s.open, 1) << c.name;
        h.mouse(PLATFORM_EVENT_MOTION, h.rowX(), h.rowY(c.pressRow));
        h.mouse(PLATFORM_EVENT_BUTTON_DOWN, h.rowX(), h.rowY(c.pressRow));
        // A row's position depends on where the list was placed, so it is worked out here and
        // cannot stand in the table; endX and endY serve when endRow is negative.
        int ex = c.endRow >= 0 ? h.rowX() : c.endX, ey = c.endRow >= 0 ? h.rowY(c.endRow) : c.endY;
        h.mouse(PLATFORM_EVENT_MOTION, ex, ey);
        EXPECT_EQ(h.s.open, 1) << c.name << ": a held drag keeps the list";
        h.mouse(PLATFORM_EVENT_BUTTON_UP, ex, ey);
        EXPECT_EQ(h.s.selected, c.selected) << c.name;
        EXPECT_EQ(h.s.open, c.open) << c.name;
    }
    // A press elsewhere closes without a choice; a second click on the box closes too.
    ComboHarness h;
    h.openByClick();
    h.mouse(PLATFORM_EVENT_MOTION, 700, 550);
    // The list closes on the press itself, and the release that follows must not report anything.
    h.mouse(PLATFORM_EVENT_BUTTON_DOWN, 700, 550);
    EXPECT_EQ(h.s.open, 0);
    h.mouse(PLATFORM_EVENT_BUTTON_UP, 700, 550);
    EXPECT_EQ(h.results, 0);
    h.openByClick();
    ASSERT_EQ(h.s.open, 1);
    // The press of this click closes the list and its release must not open it again, so the flag
    // is read after the whole click.
    h.click((int)(BX + 10), (int)(BY + h.boxH() / 2));
    EXPECT_EQ(h.s.open, 0);
    EXPECT_EQ(h.results, 0);
}

// Movement keys change the highlight alone, and the selection follows on Enter or Space. End then
// Space therefore gives item 5, while Down then Escape leaves item 0.
TEST(ControlsCombo, KeysInTheOpenList) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        int32_t selected;
        int results;
        int32_t open;
    } cases[] = {
        {"Down twice, Enter", {KEY_DOWN, KEY_DOWN, KEY_RETURN}, 2, 1, 0},
        {"Enter on the chosen item still reports", {KEY_RETURN}, 0, 1, 0},
        {"Space chooses like Enter", {KEY_END, ' '}, 5, 1, 0},
        {"Escape closes without a change", {KEY_DOWN, KEY_ESCAPE}, 0, 0, 0},
        {"Up at the top stays", {KEY_UP, KEY_UP, KEY_RETURN}, 0, 1, 0},
        {"End then Home", {KEY_END, KEY_HOME, KEY_RETURN}, 0, 1, 0},
        {"Page Down is limited to the last item", {KEY_PAGE_DOWN, KEY_RETURN}, 5, 1, 0},
        {"navigation keeps it open", {KEY_DOWN, KEY_DOWN}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        ComboHarness h;
        h.openByClick();
        ASSERT_EQ(h.s.open, 1) << c.name;
        for (uint32_t k : c.keys) h.press(k);
        EXPECT_EQ(h.s.selected, c.selected) << c.name;
        EXPECT_EQ(h.results, c.results) << c.name;
        EXPECT_EQ(h.s.open, c.open) << c.name;
        if (c.open) {
            // Just the navigation case stays open: two Downs take the highlight from 0 to 2 while
            // the selection is still 0.
            EXPECT_EQ(h.s.highlighted, 2) << c.name;
        }
    }
}

// The items starting with b are 1, 2, 4 and 5, so repeating that letter visits them in turn and
// comes back to 1. Typing b and then r joins into one prefix and lands on 4, Brazil nut.
TEST(ControlsCombo, TypeaheadInTheOpenList) {
    struct Step {
        const char* text;
        // Zero keeps the text part of the prefix typed so far; 1100 is long enough for the earlier
        // letters to be forgotten, so c finds cherry and is not read as bc.
        double pauseMs;  // before the text
        int32_t highlighted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one letter twice cycles through its items",
         {{"b", 0, 1}, {"b", 0, 2}, {"b", 0, 4}, {"b", 0, 5}, {"b", 0, 1}}},
        {"a longer prefix searches from the highlighted item, any case", {{"br", 0, 4}}},
        {"typed in two frames", {{"b", 0, 1}, {"r", 0, 4}}},
        {"a pause starts a new prefix", {{"b", 0, 1}, {"c", 1100, 3}}},
        {"no match leaves the highlight", {{"z", 0, 0}}},
    };
    for (const Case& c : cases) {
        ComboHarness h;
        h.openByClick();
        ASSERT_EQ(h.s.open, 1);
        for (const Step& st : c.steps) {
            h.advanceMs(st.pauseMs);
            h.type(st.text);
            EXPECT_EQ(h.s.highlighted, st.highlighted) << c.name << " after '" << st.text << "'";
        }
        EXPECT_EQ(h.s.open, 1) << c.name;
        // Typing moves the highlight without reporting a choice, however many letters were given.
        EXPECT_EQ(h.results, 0) << c.name;
    }
}

// Calls the search directly. A single letter, or one letter repeated, looks after the start item
// and wraps round; a longer prefix tries the start item first, so that typing on can stay where it
// is.
TEST(ControlsCombo, FindTypedRules) {
    ComboBoxState s = {};
    const char* items[] = {"Alpha", "beta", "Bravo", "b", "BRAVE"};
    // No frame runs here to copy the items in, so the state is filled by hand with both the count
    // and the pointers.
    s.count = 5;
    for (int i = 0; i < 5; i++) s.items[i] = items[i];
    struct Case {
        const char* prefix;
        int32_t start, want;
    } cases[] = {
        {"b", 1, 2}, {"b", 3, 4}, {"b", 4, 1}, {"bb", 1, 2}, {"br", 0, 2}, {"br", 3, 4}, {"BRAV", 2, 2},
        {"bravo!", 0, -1},  // longer than the item
        {"a", 0, 0},        // one letter wraps round to the start
        {"x", 0, -1},
    };
    for (const Case& c : cases) {
        snprintf(s.typeahead, sizeof s.typeahead, "%s", c.prefix);
        // The length is stored beside the text and has to match it, because both describe the same
        // prefix.
        s.typeaheadLength = (int32_t)strlen(c.prefix);
        // From 4, b wraps past Alpha to beta at 1. From 1, bb acts like b and gives 2, whereas
        // BRAV from 2 stays on Bravo at 2.
        EXPECT_EQ(comboboxFindTyped(&s, c.start), c.want) << c.prefix << " from " << c.start;
    }
}

TEST(ControlsCombo, ClosedFocusedBoxKeysWheelAndTyping) {
    struct Case {
        const char* name;
        int32_t start;
        uint32_t key, mods;
        const char* typed;
        int32_t want;
        int results;
    } cases[] = {
        {"Down: the next item", 2, KEY_DOWN, 0, nullptr, 3, 1},
        {"Down at the last item changes nothing", 5, KEY_DOWN, 0, nullptr, 5, 0},
        {"Up: the previous item", 2, KEY_UP, 0, nullptr, 1, 1},
        {"Home", 4, KEY_HOME, 0, nullptr, 0, 1},
        {"End", 1, KEY_END, 0, nullptr, 5, 1},
        {"Alt+Down does nothing", 2, KEY_DOWN, PLATFORM_MOD_ALT, nullptr, 2, 0},
        {"typing picks by prefix", 0, 0, 0, "c", 3, 1},
        {"typing a letter again moves on", 1, 0, 0, "b", 2, 1},
    };
    for (const Case& c : cases) {
        ComboHarness h;
        h.s.selected = c.start;
        // Opening by a click is how the box gets the focus; the Escape after it leaves a closed,
        // focused box with its starting selection unchanged.
        h.openByClick();
        h.press(KEY_ESCAPE);  // closes the list, keeps the focus
        ASSERT_EQ(h.s.open, 0) << c.name;
        ASSERT_EQ(h.ctx->focusId, idFromPointer(&h.s)) << c.name;
        // Counting restarts here so that the expected results belong to the tested key or text
        // alone.
        h.results = 0;
        // Key 0 marks a case that types text instead, and a null text marks one that presses a
        // key.
        if (c.key) h.press(c.key, c.mods);
        if (c.typed) h.type(c.typed);
        EXPECT_EQ(h.s.selected, c.want) << c.name;
        EXPECT_EQ(h.results, c.results) << c.name;
        EXPECT_EQ(h.s.open, 0) << c.name;
    }
    // The wheel over the hovered, focused, closed box steps; Space opens; Escape drops the focus.
    ComboHarness h;
    h.s.selected = 2;
    h.openByClick();
    h.press(KEY_ESCAPE);
    h.results = 0;
    // Starts at a value other than 0, so the later check proves that the box used up the wheel
    // movement in that frame.
    float left = 1;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_SCROLL;
    e.x = (int)BX + 10;
    e.y = (int)(BY + h.boxH() / 2);
    // A negative scroll steps to the next item, 2 to 3, and the positive one below steps back to
    // 2. Each step reports once, which makes two results.
    e.scrollY = -1;
    h.push(e);
    h.frame([&](UiContext* c) {
        h.body(c);
        // Read after the box was drawn but still inside the frame, where anything drawn later
        // would look for leftover scrolling.
        left = c->wheelY;
    });
    EXPECT_EQ(h.s.selected, 3);
    EXPECT_EQ(left, 0);
    e.scrollY = 1;
    h.push(e);
    h.step();
    EXPECT_EQ(h.s.selected, 2);
    EXPECT_EQ(h.results, 2);
    h.press(' ');
    EXPECT_EQ(h.s.open, 1);
    EXPECT_EQ(h.s.highlighted, 2);
    // The first Escape closes the list and the second, on the closed box, gives up the focus.
    h.press(KEY_ESCAPE);
    h.press(KEY_ESCAPE);
    EXPECT_EQ(h.ctx->focusId, 0u);
    h.press(KEY_DOWN);
    EXPECT_EQ(h.s.selected, 2);  // no focus, no keys
}

TEST(ControlsCombo, TabChoosesAndMovesTheFocusInTheSameFrame) {
    ComboHarness h;
    // The focus needs somewhere to go, so a second box is drawn after the first in the same frame.
    h.drawSecond = true;
    h.openByClick();
    h.press(KEY_DOWN);
    // The key goes down without its release, so that the choice, the closing and the focus move
    // can all be checked after a single frame.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_TAB);
    h.step();
    EXPECT_EQ(h.s.selected, 1);
    EXPECT_EQ(h.results, 1);
    EXPECT_EQ(h.s.open, 0);
    EXPECT_EQ(h.ctx->focusId, idFromPointer(&h.second));
    // A request left pending would move the focus once more in a later frame.
    EXPECT_EQ(h.ctx->pendingTab, 0);
    h.key(PLATFORM_EVENT_KEY_UP, KEY_TAB);
    h.step();
    EXPECT_EQ(h.ctx->focusId, idFromPointer(&h.second));  // not moved a second time
}

TEST(ControlsCombo, AListWhoseBoxIsNotDrawnCloses) {
    ComboHarness h;
    h.openByClick();
    ASSERT_EQ(h.s.open, 1);
    ASSERT_TRUE(h.ctx->popupWindow->shown);
    h.draw = false;
    // In this frame the combo code is not called for the box at all, yet the capture and the popup
    // window must be given back by its end.
    h.step();
    EXPECT_EQ(h.ctx->captureId, 0u);
    EXPECT_FALSE(h.ctx->popupWindow->shown);
    h.draw = true;
    // The state's own open flag is checked after the box is drawn again, when it must find its
    // list gone and not bring it back.
    h.step();
    EXPECT_EQ(h.s.open, 0);
    // Nothing holds the pointer: a click elsewhere reaches the window.
    EXPECT_EQ(h.ctx->captureId, 0u);
    EXPECT_EQ(h.results, 0);
}

TEST(ControlsCombo, DisablingClosesAndEmptyListsNeverOpen) {
    ComboHarness h;
    h.openByClick();
    ASSERT_EQ(h.s.open, 1);
    h.enabled = 0;
    // Drawing the box disabled is enough to close an open list; no input event is involved.
    h.step();
    EXPECT_EQ(h.s.open, 0);
    h.click((int)(BX + 10), (int)(BY + h.boxH() / 2));
    EXPECT_EQ(h.s.open, 0);

    ComboHarness e;
    // With no items there is nothing to select, so the selection becomes -1 and not 0, and neither
    // a click nor Space opens the list or takes the focus.
    e.count = 0;
    e.openByClick();
    EXPECT_EQ(e.s.open, 0);
    EXPECT_EQ(e.s.selected, -1);
    e.press(' ');
    EXPECT_EQ(e.s.open, 0);
    EXPECT_EQ(e.ctx->focusId, 0u);
}

TEST(ControlsCombo, TooManyItemsAreCutOnceWithAWarning) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; i++) names.push_back("item " + std::to_string(i));
    std::vector<const char*> ptrs;
    // The pointers are collected after all names are in place, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& n : names) ptrs.push_back(n.c_str());
    // A null entry must read as an empty string and keep its place, so that later items do not
    // change their index.
    ptrs[7] = nullptr;
    ComboHarness h;
    h.items = ptrs.data();
    h.count = 200;
    h.s.selected = 150;
    StderrCapture cap;
    // Three frames draw the same overlong list, and the warning may appear in just one of them.
    h.step();
    h.step();
    h.step();
    std::string err = cap.take();
    EXPECT_EQ(h.s.count, 128);
    // The selection of 150 lies beyond the 128 kept items and is limited to the last of them, 127.
    EXPECT_EQ(h.s.selected, 127);
    EXPECT_STREQ(h.s.items[7], "");
    std::string msg = "combobox: 200 items truncated to 128";
    size_t at = err.find(msg);
    EXPECT_NE(at, std::string::npos) << err;
    // Searching again from one character past the first match would find a second warning.
    EXPECT_EQ(err.find(msg, at + 1), std::string::npos) << err;
}

TEST(ControlsCombo, BoxPlacement) {
    // With a width inside a container of positive width: at its right edge.
    ComboHarness h;
    // Negative starting values cannot be mistaken for a drawn position, so a box that left no hit
    // record fails the checks below.
    float hitX = -1, hitW = -1, defaultW = 0;
    h.frame([&](UiContext* c) {
        contextSetCursorX(c, 10);
        contextSetCursorY(c, 10);
        rowBegin(c);
        containerSetWidth(c, 400);
        comboboxSized(c, &h.s, FRUIT, NFRUIT, 120);
        rowEnd(c);
        contextSetCursorX(c, 10);
        contextSetCursorY(c, 100);
        comboboxDefault(c, &h.second, FRUIT, NFRUIT);
        defaultW = c->globals->textbox_width;
    });
    // Once the frame has ended, its hit records are in hitPrev; drawn[0] is a box's left edge and
    // drawn[2] its width.
    for (int32_t i = 0; i < h.ctx->hitPrev.count; i++) {
        const HitRecord& r = h.ctx->hitPrev.items[i];
        if (r.id == idFromPointer(&h.s)) {
            hitX = r.drawn[0];
            hitW = r.drawn[2];
        }
        if (r.id == idFromPointer(&h.second)) {
            EXPECT_FLOAT_EQ(r.drawn[0], 10);
            EXPECT_FLOAT_EQ(r.drawn[2], defaultW);
        }
    }
    // The row starts at 10 and is 400 wide, so a box of 120 flush with its right edge begins at
    // 290.
    EXPECT_FLOAT_EQ(hitX, 10 + 400 - 120);
    EXPECT_FLOAT_EQ(hitW, 120);
}

// Places the list through comboboxPlace and, separately, gives popupPlace a request built by hand
// from the same measures; both frames must agree.
TEST(ControlsCombo, InWindowPlacementGoesThroughThePopupKit) {
    // The middle item is wider than the box of 100, so the list's width comes from its text and
    // not from the minimum.
    const char* wide[] = {"a", "a much longer item than the box is wide", "b"};
    struct Case {
        const char* name;
        float boxY;
        bool above;
    } cases[] = {
        {"room below: drops down", 40, false},
        {"at the bottom edge: opens above", 560, true},
    };
    for (const Case& c : cases) {
        ComboHarness h;
        h.items = wide;
        h.count = 3;
        PopupFrame kit = {};
        float B = 0, padX = 0, widest = 0;
        h.frame([&](UiContext* ctx) {
            contextSetCursorX(ctx, BX);
            contextSetCursorY(ctx, c.boxY);
            comboboxSized(ctx, &h.s, wide, 3, 100);
            B = fontLineHeight(ctx->font) + 2 * ctx->globals->textbox_pad_y;
            padX = ctx->globals->textbox_pad_x;
            widest = textWidthStr(ctx->font, wide[1]);
            comboboxPlace(ctx, &h.s, BX, c.boxY, 100, B);
            PopupRequest q = {};
            q.anchorX = BX;
            q.anchorY = c.boxY;
            q.anchorW = 100;
            q.anchorH = B;
            q.width = widest + 2 * padX;
            q.minWidth = 100;
            q.rowHeight = popupRowHeight(ctx);
            // Three rows plus the padding above and below make up the content; the padding is also
            // passed separately as padTop and padBottom.
            q.contentHeight = 3 * q.rowHeight + 2 * ctx->globals->popup_pad_y;
            q.padTop = q.padBottom = ctx->globals->popup_pad_y;
            popupPlace(ctx, &q, &kit);
        });
        EXPECT_FLOAT_EQ(h.s.frame.x, kit.x) << c.name;
        EXPECT_FLOAT_EQ(h.s.frame.y, kit.y) << c.name;
        EXPECT_FLOAT_EQ(h.s.frame.w, widest + 2 * padX) << c.name;
        EXPECT_FLOAT_EQ(h.s.frame.h, kit.h) << c.name;
        if (c.above) {
            // Opening above means that the list's lower edge ends at the box's top; the small
            // margin allows for rounding.
            EXPECT_LE(h.s.frame.y + h.s.frame.h, c.boxY + 0.01f) << c.name;
        } else {
            EXPECT_FLOAT_EQ(h.s.frame.y, c.boxY + B) << c.name;
        }
    }
}

TEST(ControlsCombo, ADismissedPopupWindowClosesTheList) {
    ComboHarness h;
    h.openByClick();
    ASSERT_EQ(h.s.open, 1);
    ASSERT_NE(h.ctx->popupWindow->surface, nullptr);
    h.ctx->popupWindow->surface->popupDismissed = 1;  // what the compositor does on an outside click
    // The flag is noticed when the box is next drawn, and the list then closes without a choice.
    h.step();
    EXPECT_EQ(h.s.open, 0);
    EXPECT_EQ(h.results, 0);
}
