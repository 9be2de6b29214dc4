// The single-line text box: typing, caret moves, selection by keys and
// pointer, clipboard, undo, password and numeric kinds, Enter and Escape,
// focus by Tab and by request, composition text, capacity limits that never
// split a character, the icon button, the context menu and the caret blink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/context_menu.h"
#include "controls/textbox.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Drives single-line text boxes through whole frames and checks the buffer, caret, selection and
// flags they leave. Box pairs a caller-owned buffer with its state, and TbHarness queues pointer,
// key and text events and draws one or two boxes per frame. Clipboard results are read through
// clipText, which copies the pasted bytes and frees them. Most tests focus the box first; this
// selects all its text, so Home or End has to follow when typing should add to the text and not
// replace it.
std::string clipText() {
    int n = 0;
    char* t = clipPaste(&n);
    std::string out = t ? std::string(t, (size_t)n) : std::string();
    free(t);
    return out;
}

constexpr float BOX_X = 10, BOX_Y = 10, BOX_W = 200;

// size is the capacity told to the control, while the array stays at 512 bytes, so tests can
// shrink or grow the limit between frames. The focus id comes from the address of s, so a Box must
// keep its place while in use.
struct Box {
    TextBoxState s = {};
    char buf[512] = {};
    int32_t size = 64;
    int32_t result = 0;
    float x = BOX_X, y = BOX_Y;
    void run(UiContext* ctx) {
        contextSetCursorX(ctx, x);
        contextSetCursorY(ctx, y);
        result = textboxEdit(ctx, &s, buf, size, BOX_W);
    }
};

struct TbHarness : Harness {
    using Harness::Harness;
    // Runs before the base destructor, while ctx still exists.
    ~TbHarness() { contextControlsFree(ctx); }
    Box box;
    // Not owned. It is drawn after the first box, so it sees the input that box left over, and Tab
    // moves on to it.
    Box* second = nullptr;
    void step() {
        frame([&](UiContext* c) {
            box.run(c);
            if (second) second->run(c);
        });
    }
    void pointerAt(uint32_t type, float px, float py, uint32_t button = 1, uint32_t kind = 0, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)px;
        e.y = (int)py;
        e.button = button;
        e.deviceKind = kind;
        e.modifiers = mods;
        push(e);
        // Button 1 sets the first bit and any other button the second; the tests use 3 for a right
        // click.
        uint32_t bit = button == 1 ? 1u : 2u;
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= bit;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~bit;
    }
    // The window x of a byte offset of the box's text (no scroll).
    float xOf(int32_t offset) {
        // Offsets count bytes, not characters, so one inside a multi-byte character has no
        // sensible position.
        return BOX_X + ctx->globals->textbox_pad_x + textboxTextWidth(ctx, box.buf, offset, 0);
    }
    // Takes three frames of 17 ms, so two calls in a row put their presses 51 ms apart and count
    // as a double click. Tests that want separate clicks advance the clock in between.
    void click(float px, uint32_t mods = 0, uint32_t kind = 0) {
        pointerAt(PLATFORM_EVENT_MOTION, px, BOX_Y + 8, 1, kind, mods);
        step();
        pointerAt(PLATFORM_EVENT_BUTTON_DOWN, px, BOX_Y + 8, 1, kind, mods);
        step();
        pointerAt(PLATFORM_EVENT_BUTTON_UP, px, BOX_Y + 8, 1, kind, mods);
        step();
    }
    // The key-up is queued but not yet run when this returns, so flags such as submitted still
    // show the frame that handled the key-down.
    void press(uint32_t k, uint32_t mods = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
    }
    void type(const char* t) {
        text(t);
        step();
    }
    // Focus is requested inside the frame and ahead of the box, so the box meets the request in
    // the same pass. The frame after it shows the box settled in focus.
    void focusBox() {
        frame([&](UiContext* c) {
            focusSetState(c, &box.s);
            box.run(c);
            if (second) second->run(c);
        });
        step();
    }
};

}  // namespace

TEST(TextBox, TypingStopsTwoBytesShortWhilePasteFillsTheBuffer) {
    TbHarness h;
    // With a size of 8, typing stops at 6 bytes, while a paste may fill 7 and leaves room just for
    // the closing zero.
    h.box.size = 8;
    h.step();
    EXPECT_EQ(h.box.s.caret, 0);  // a zeroed state: caret at 0, no selection
    EXPECT_EQ(h.box.s.selAnchor, 0);
    h.focusBox();
    h.type("abcdefgh");
    EXPECT_STREQ(h.box.buf, "abcdef");
    EXPECT_EQ(h.box.s.caret, 6);
    EXPECT_EQ(h.box.s.changed, 1);
    h.press('a', PLATFORM_MOD_CONTROL);
    clipCopy("1234567890", 10);
    h.press('v', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "1234567");
    // A paste cut by the capacity never ends inside a character.
    h.press('a', PLATFORM_MOD_CONTROL);
    // Ten bytes are offered and seven would fit, but the seventh is the first half of ä, so the
    // paste ends at six.
    clipCopy("abcdef\xc3\xa4\xc3\xb6", 10);
    h.press('v', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "abcdef");
    // Typing never splits a character either: two bytes do not fit one.
    h.box.size = 9;
    h.press(KEY_END);
    h.type("\xc3\xa4");
    EXPECT_STREQ(h.box.buf, "abcdef");
    // Typing may now reach 10 - 2 = 8 bytes, which is exactly 6 + 2. At size 9 the limit was 7 and
    // the character was refused whole.
    h.box.size = 10;
    h.type("\xc3\xa4");
    EXPECT_STREQ(h.box.buf, "abcdef\xc3\xa4");
}

TEST(TextBox, ClickThenTypeThenShiftLeftSelectsFromTheClick) {
    TbHarness h;
    strcpy(h.box.buf, "abcdef");
    h.click(h.xOf(3));
    EXPECT_EQ(h.box.s.caret, 3);
    EXPECT_EQ(h.box.s.selAnchor, 3);
    h.type("ab");
    EXPECT_STREQ(h.box.buf, "abcabdef");
    // Typing took the caret from 3 to 5 but left the anchor of the click at 3. Shift+Left moves
    // the caret to 4, so the selection is the one byte from 3 to 4, the typed "a".
    h.press(KEY_LEFT, PLATFORM_MOD_SHIFT);
    EXPECT_EQ(h.box.s.selAnchor, 3);
    EXPECT_EQ(h.box.s.selEnd, 4);
    EXPECT_EQ(h.box.s.caret, 4);
    h.type("X");  // replaces the selection
    EXPECT_STREQ(h.box.buf, "abcXbdef");
}

TEST(TextBox, CaretMovesByCharacterAndWord) {
    TbHarness h;
    // Byte offsets: ä takes 1 to 2 and 5 to 6, "foo_bar" starts at 8, "qux" at 17, and the end is
    // 20. The underscore belongs to the word; the comma and space are skipped with it.
    strcpy(h.box.buf, "p\xc3\xa4iv\xc3\xa4 foo_bar, qux");
    h.focusBox();
    h.press(KEY_HOME);
    struct Step {
        uint32_t key, mods;
        int32_t caret;
    } steps[] = {
        {KEY_RIGHT, 0, 1},
        {KEY_RIGHT, 0, 3},  // over the two bytes of ä
        {KEY_LEFT, 0, 1},
        {KEY_RIGHT, PLATFORM_MOD_CONTROL, 8},   // to the start of "foo_bar"
        {KEY_RIGHT, PLATFORM_MOD_CONTROL, 17},  // past "foo_bar, "
        {KEY_LEFT, PLATFORM_MOD_CONTROL, 8},
        {KEY_LEFT, PLATFORM_MOD_CONTROL, 0},
        {KEY_END, 0, 20},
    };
    for (const Step& st : steps) {
        h.press(st.key, st.mods);
        EXPECT_EQ(h.box.s.caret, st.caret) << st.key << " " << st.mods;
    }
    EXPECT_EQ(h.box.s.selAnchor, -1);
    // The selection runs backwards: the anchor stays where the caret was and selEnd lies before
    // it, so code that reads the pair cannot assume an order.
    h.press(KEY_HOME, PLATFORM_MOD_SHIFT);
    EXPECT_EQ(h.box.s.selAnchor, 20);
    EXPECT_EQ(h.box.s.selEnd, 0);
    // Both helpers skip blanks before they cross a word: back from 5 passes two spaces and "foo"
    // to 0, and forward from 3 passes the spaces and "bar" to 8. Ctrl+Right differs, as it stops
    // where the next word starts.
    EXPECT_EQ(textboxWordStart("foo  bar", 5), 0);
    EXPECT_EQ(textboxWordStart("foo  bar", 8), 5);
    EXPECT_EQ(textboxWordEnd("foo  bar", 8, 3), 8);
}

TEST(TextBox, BackspaceAndDeleteByCharacterWordAndSelection) {
    TbHarness h;
    strcpy(h.box.buf, "hei p\xc3\xa4iv\xc3\xa4\xc3\xa4 kaikki");
    h.focusBox();
    h.press(KEY_END);
    // The word goes but the space before it stays, so the first plain Backspace below removes that
    // space and the second the last ä.
    h.press(KEY_BACKSPACE, PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "hei p\xc3\xa4iv\xc3\xa4\xc3\xa4 ");
    h.press(KEY_BACKSPACE);
    h.press(KEY_BACKSPACE);
    EXPECT_STREQ(h.box.buf, "hei p\xc3\xa4iv\xc3\xa4");  // a whole ä went
    h.press(KEY_HOME);
    // Deletes up to the end of the word, not to the start of the next, so the space is left in
    // front.
    h.press(KEY_DELETE, PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, " p\xc3\xa4iv\xc3\xa4");
    h.press(KEY_RIGHT);
    h.press(KEY_RIGHT);
    h.press(KEY_DELETE);
    EXPECT_STREQ(h.box.buf, " piv\xc3\xa4");
    // The caret is at 2, after the space and "p". Two steps select "iv", and Delete then removes
    // the selection instead of one character.
    h.press(KEY_RIGHT, PLATFORM_MOD_SHIFT);
    h.press(KEY_RIGHT, PLATFORM_MOD_SHIFT);
    h.press(KEY_DELETE);
    EXPECT_STREQ(h.box.buf, " p\xc3\xa4");
    EXPECT_EQ(h.box.s.caret, 2);
    EXPECT_EQ(h.box.s.selAnchor, -1);
}

TEST(TextBox, KeysAndTextOfOneBatchKeepTheirOrder) {
    // Typed faster than frames come: text on both sides of editing keys,
    // all in one batch of events.
    TbHarness h;
    h.focusBox();
    // In order: "ab", Backspace leaves "a", Left and Delete empty the box, "cd", Left puts the
    // caret between them, "x" gives "cxd", Return submits. Handling all text before the keys, or
    // the reverse, would end in another string.
    h.key(PLATFORM_EVENT_KEY_DOWN, 'a');
    h.text("ab");
    h.key(PLATFORM_EVENT_KEY_UP, 'a');
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_BACKSPACE);
    h.key(PLATFORM_EVENT_KEY_UP, KEY_BACKSPACE);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_LEFT);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_DELETE);
    h.text("cd");
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_LEFT);
    h.text("x");
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_RETURN);
    int submitted = 0;
    // The batch gets eight frames to work through. submitted is caught in whichever frame shows
    // it, as later frames may clear it, and heldCount must end at 0 with no event still waiting.
    for (int i = 0; i < 8; i++) {
        h.step();
        if (h.box.s.submitted) submitted = 1;
    }
    EXPECT_STREQ(h.box.buf, "cxd");
    EXPECT_EQ(submitted, 1);
    EXPECT_EQ(h.ctx->heldCount, 0);
}

TEST(TextBox, PointerDragAndShiftClickSelect) {
    TbHarness h;
    strcpy(h.box.buf, "abcdefghij");
    h.pointerAt(PLATFORM_EVENT_MOTION, h.xOf(2), BOX_Y + 8);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, h.xOf(2), BOX_Y + 8);
    h.step();
    h.pointerAt(PLATFORM_EVENT_MOTION, h.xOf(6), BOX_Y + 8);
    h.step();
    EXPECT_EQ(h.box.s.selAnchor, 2);
    EXPECT_EQ(h.box.s.selEnd, 6);
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, h.xOf(6), BOX_Y + 8);
    h.step();
    EXPECT_EQ(h.box.s.dragging, 0);
    h.pointerAt(PLATFORM_EVENT_MOTION, h.xOf(9), BOX_Y + 8);
    h.step();  // moving without the button changes nothing
    EXPECT_EQ(h.box.s.selEnd, 6);
    // Puts the next press beyond the double-click time, so it counts as a plain shift click that
    // extends from the anchor at 2.
    h.advanceMs(500);
    h.click(h.xOf(8), PLATFORM_MOD_SHIFT);
    EXPECT_EQ(h.box.s.selAnchor, 2);
    EXPECT_EQ(h.box.s.caret, 8);
}

TEST(TextBox, DoubleClickSelectsAWordWithinTimeAndDistance) {
    struct Case {
        const char* name;
        double gapMs;
        int32_t second;
        bool word;
    } cases[] = {
        {"299 ms, same place", 299, 2, true},
        {"300 ms", 300, 2, false},
        {"7 bytes away", 100, 9, true},
        {"8 bytes away", 100, 10, false},
    };
    // Both limits are strict: under 300 ms and under 8 bytes. From offset 2, offset 9 is 7 away
    // and still counts, while 10 is 8 away and does not.
    for (const Case& c : cases) {
        TbHarness h;
        strcpy(h.box.buf, "hello worlds and more");
        // pointerAt() cuts positions to whole pixels; the extra pixel keeps the result from
        // falling left of the character's edge.
        float x1 = h.xOf(2) + 1, x2 = h.xOf(c.second) + 1;
        h.pointerAt(PLATFORM_EVENT_MOTION, x1, BOX_Y + 8);
        h.step();
        h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, x1, BOX_Y + 8);
        h.step();
        h.pointerAt(PLATFORM_EVENT_BUTTON_UP, x1, BOX_Y + 8);
        h.step();
        h.pointerAt(PLATFORM_EVENT_MOTION, x2, BOX_Y + 8);
        h.step();
        // The harness moves 17 ms a frame: three frames lie between the presses.
        h.advanceMs(c.gapMs - 3 * 17);
        h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, x2, BOX_Y + 8);
        h.step();
        // A single click leaves anchor and end equal, so a difference means that the second press
        // selected a word.
        bool selected = h.box.s.selAnchor != h.box.s.selEnd;
        EXPECT_EQ(selected, c.word) << c.name;
        h.pointerAt(PLATFORM_EVENT_BUTTON_UP, x2, BOX_Y + 8);
        h.step();
    }
    // The word under a press at its first letter is that word alone.
    TbHarness h;
    strcpy(h.box.buf, "foo bar");
    h.click(h.xOf(4) + 1);
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, h.xOf(4) + 1, BOX_Y + 8);
    h.step();
    EXPECT_EQ(h.box.s.selAnchor, 4);
    EXPECT_EQ(h.box.s.selEnd, 7);
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, h.xOf(4) + 1, BOX_Y + 8);
    h.step();
}

TEST(TextBox, ClipboardCutCopyPasteAndThePasswordKind) {
    TbHarness h;
    strcpy(h.box.buf, "salasana");
    h.focusBox();
    EXPECT_EQ(h.box.s.selAnchor, 0);  // the request selected all
    EXPECT_EQ(h.box.s.selEnd, 8);
    // Emptied first, so the text read back can only come from this copy.
    clipCopy("", 0);
    h.press('c', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(clipText(), "salasana");
    h.press(KEY_END);
    h.press(KEY_LEFT, PLATFORM_MOD_SHIFT);
    h.press(KEY_LEFT, PLATFORM_MOD_SHIFT);
    h.press('x', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "salasa");
    EXPECT_EQ(clipText(), "na");
    h.press(KEY_HOME);
    h.press('v', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "nasalasa");
    EXPECT_EQ(h.box.s.caret, 2);
    // A masked password: no copy, no cut; reveal goes with the focus.
    h.box.s.kind = TEXTBOX_PASSWORD;
    clipCopy("keep", 4);
    // With everything selected, the refusal to copy or cut comes from the password kind and not
    // from an empty selection.
    h.press('a', PLATFORM_MOD_CONTROL);
    h.press('c', PLATFORM_MOD_CONTROL);
    h.press('x', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(clipText(), "keep");
    EXPECT_STREQ(h.box.buf, "nasalasa");
    h.box.s.reveal = 1;
    h.press(KEY_RETURN);
    EXPECT_EQ(h.box.s.submitted, 1);
    h.step();
    EXPECT_EQ(h.box.s.reveal, 0);
}

TEST(TextBox, UndoRestoresTheTextTheBoxHadAtFocus) {
    TbHarness h;
    strcpy(h.box.buf, "alku");
    h.focusBox();
    h.press(KEY_END);
    h.type(" ja loppu");
    EXPECT_STREQ(h.box.buf, "alku ja loppu");
    h.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(h.box.buf, "alku");
    EXPECT_EQ(h.box.s.selAnchor, 0);  // the restored text is selected
    EXPECT_EQ(h.box.s.selEnd, 4);
    // The restored text is selected, so this replaces it. The second undo goes back to the text at
    // focus once more, not to the step before.
    h.type("uusi");
    h.press('z', PLATFORM_MOD_CONTROL);  // repeatable, same text
    EXPECT_STREQ(h.box.buf, "alku");
    // A longer text: only the first 255 bytes, never half a character.
    TbHarness g;
    g.box.size = 400;
    // The ä takes bytes 254 and 255, counted from 0. A snapshot of 255 bytes would hold its first
    // half, so it stops after the 254 letters.
    std::string longText = std::string(254, 'a') + "\xc3\xa4" + "bbbb";
    strcpy(g.box.buf, longText.c_str());
    g.focusBox();
    g.press(KEY_END);
    g.type("x");
    g.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(std::string(g.box.buf), std::string(254, 'a'));
    // A snapshot longer than a smaller buffer does nothing.
    TbHarness k;
    strcpy(k.box.buf, "0123456789");
    k.box.size = 12;
    k.focusBox();
    // At size 8 the text is cut to "0123456", and three deletes leave "3456". The snapshot has ten
    // bytes and no longer fits, so the undo leaves the text alone.
    k.box.size = 8;  // the owner shrank the buffer
    k.press(KEY_HOME);
    k.press(KEY_DELETE);
    k.press(KEY_DELETE);
    k.press(KEY_DELETE);
    k.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(k.box.buf, "3456");  // the box first cut the text to the new capacity
}

TEST(TextBox, NumericFilterAndSteps) {
    TbHarness h;
    h.box.s.kind = TEXTBOX_NUMERIC;
    h.box.s.minValue = 0;
    h.box.s.maxValue = 10;
    h.box.s.step = 0.5f;
    h.box.s.decimals = 1;
    h.focusBox();
    // The comma is stored as a point, and the letter is dropped. decimals does not limit typing,
    // as three digits after the point get in; it shows in the stepped text "10.0".
    h.type("-+1,2.3a4");
    EXPECT_STREQ(h.box.buf, "+1.234");  // "-" refused with min 0; the second separator too
    h.press('a', PLATFORM_MOD_CONTROL);
    h.type("2,5");
    EXPECT_STREQ(h.box.buf, "2.5");
    h.press(KEY_LEFT, PLATFORM_MOD_SHIFT);
    h.press(KEY_LEFT, PLATFORM_MOD_SHIFT);
    // The old separator is inside the selection being replaced, so it does not count against the
    // new one.
    h.type(",");  // replaces the selected ".5"
    EXPECT_STREQ(h.box.buf, "2.");
    h.box.s.minValue = -5;
    h.press(KEY_HOME);
    h.type("-");
    EXPECT_STREQ(h.box.buf, "-2.");
    // Stepping starts from value, not from the text "-2.": 9.8 + 0.5 = 10.3 is held at the maximum
    // of 10. submitted is zeroed so that a 1 must come from the key.
    h.box.s.value = 9.8f;
    h.box.s.submitted = 0;
    h.press(KEY_UP);
    EXPECT_FLOAT_EQ(h.box.s.value, 10);
    EXPECT_STREQ(h.box.buf, "10.0");
    EXPECT_EQ(h.box.s.submitted, 1);
    h.box.s.submitted = 0;
    h.press(KEY_UP);  // at the maximum: stays, still submitted
    EXPECT_FLOAT_EQ(h.box.s.value, 10);
    EXPECT_EQ(h.box.s.submitted, 1);
    // Shift makes the step ten times as large: 10 - 10 * 0.5 = 5. The caret ends up after "5.0".
    h.press(KEY_DOWN, PLATFORM_MOD_SHIFT);
    EXPECT_FLOAT_EQ(h.box.s.value, 5);
    EXPECT_EQ(h.box.s.caret, 3);
    EXPECT_EQ(h.box.s.selAnchor, -1);
}

TEST(TextBox, ClickIntoAnUnfocusedNumericBoxSelectsAll) {
    TbHarness h;
    h.box.s.kind = TEXTBOX_NUMERIC;
    strcpy(h.box.buf, "12.5");
    h.pointerAt(PLATFORM_EVENT_MOTION, h.xOf(1), BOX_Y + 8);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, h.xOf(1), BOX_Y + 8);
    h.step();
    EXPECT_EQ(h.box.s.selAnchor, 0);
    EXPECT_EQ(h.box.s.selEnd, 4);
    EXPECT_EQ(h.box.s.dragging, 0);
    // The button is still down here, so a started drag would have shortened the selection to the
    // pointer.
    h.pointerAt(PLATFORM_EVENT_MOTION, h.xOf(2), BOX_Y + 8);
    h.step();
    EXPECT_EQ(h.box.s.selEnd, 4);  // no drag started
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, h.xOf(2), BOX_Y + 8);
    h.step();
}

TEST(TextBox, EnterSubmitsEscapeCancelsAndBothDropFocus) {
    TbHarness h;
    strcpy(h.box.buf, "x");
    h.focusBox();
    EXPECT_EQ(h.box.result, 1);
    h.press(KEY_RETURN);
    EXPECT_EQ(h.box.s.submitted, 1);
    EXPECT_EQ(h.ctx->focusId, 0u);
    h.focusBox();
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    // Starts true so that the check fails unless the frame body ran. The box takes the Escape, and
    // code after it in the same frame, such as an enclosing dialog, does not see the key.
    bool left = true;
    h.frame([&](UiContext* c) {
        h.box.run(c);
        left = contextKeyPressed(c, KEY_ESCAPE) != 0;
    });
    EXPECT_EQ(h.box.s.cancelled, 1);
    EXPECT_FALSE(left);
    EXPECT_EQ(h.ctx->focusId, 0u);
    h.step();
    EXPECT_EQ(h.box.result, 0);
}

TEST(TextBox, TabFocusSelectsAllAndTextReachesOnlyTheFocusedBox) {
    TbHarness h;
    Box other;
    other.y = 60;
    strcpy(h.box.buf, "eka");
    strcpy(other.buf, "toka");
    h.second = &other;
    h.focusBox();
    h.press(KEY_END);
    EXPECT_EQ(h.box.s.selAnchor, -1);
    h.press(KEY_TAB);
    EXPECT_EQ(h.ctx->focusId, idFromPointer(&other.s));
    EXPECT_EQ(other.s.selAnchor, 0);
    EXPECT_EQ(other.s.selEnd, 4);
    h.type("uusi");
    EXPECT_STREQ(other.buf, "uusi");
    EXPECT_STREQ(h.box.buf, "eka");
    // Text ops typed while no box has focus stay in the context.
    h.frame([&](UiContext* c) { focusClear(c); });
    h.text("z");
    int32_t left = 0;
    // Neither box takes the text without focus, so the one operation is still in the context after
    // both have run.
    h.frame([&](UiContext* c) {
        h.box.run(c);
        other.run(c);
        left = contextTextOpCount(c);
    });
    EXPECT_EQ(left, 1);
    EXPECT_STREQ(h.box.buf, "eka");
}

TEST(TextBox, CompositionTextIsReplacedAndCommitted) {
    TbHarness h;
    strcpy(h.box.buf, "ab");
    h.focusBox();
    h.press(KEY_END);
    // The operation is pushed inside the frame, before the box runs, so the box handles it in that
    // pass.
    auto op = [&](int32_t type, const char* t) {
        h.frame([&](UiContext* c) {
            contextPushTextOp(c, type, t);
            h.box.run(c);
        });
    };
    op(18, "ka");
    EXPECT_STREQ(h.box.buf, "abka");
    EXPECT_EQ(h.box.s.compStart, 2);
    EXPECT_EQ(h.box.s.compLength, 2);
    // The buffer holds four bytes, but the "ka" still being composed is left out of the published
    // text.
    EXPECT_EQ(h.ctx->surroundingLength, 2);  // published for the platform's text input
    // Replaces the earlier "ka" instead of adding to it. Type 12 then puts final text in the same
    // place and ends the composition.
    op(18, "kan");
    EXPECT_STREQ(h.box.buf, "abkan");
    EXPECT_EQ(h.box.s.compLength, 3);
    op(12, "\xe6\xbc\xa2");
    EXPECT_STREQ(h.box.buf, "ab\xe6\xbc\xa2");
    EXPECT_EQ(h.box.s.compLength, 0);
    // Type 20 marks text already in the box as composed without changing it; type 19 below drops
    // the mark and keeps the text.
    op(20, "0 2");
    EXPECT_EQ(h.box.s.compStart, 0);
    EXPECT_EQ(h.box.s.compLength, 2);
    op(20, "3 99");  // out of the text: none
    EXPECT_EQ(h.box.s.compLength, 0);
    op(18, "x");
    op(19, "");
    EXPECT_EQ(h.box.s.compLength, 0);
    EXPECT_STREQ(h.box.buf, "ab\xe6\xbc\xa2x");
    // The focused box publishes its state for the platform's text input.
    h.step();
    EXPECT_EQ(h.ctx->textInputWanted, 1);
    EXPECT_EQ(h.ctx->textInputPurpose, 1);
    EXPECT_STREQ(h.ctx->surrounding, "ab\xe6\xbc\xa2x");
    // The caret offset in bytes: 2 for "ab", 3 for the committed character and 1 for "x".
    EXPECT_EQ(h.ctx->surroundingOffsets[0], 6);
}

bool holds(const void* data, size_t size, const char* text) {
    // Searches the raw bytes to the end of the array, so it also finds remains behind a
    // terminating zero, where a string search would stop.
    return memmem(data, size, text, strlen(text)) != nullptr;
}

bool allZero(const char* data, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (data[i]) return false;
    return true;
}

// The input method's copy of a focused box lasts one frame; a password box
// gives it nothing, and neither its text nor the earlier box's stays in the
// undo snapshot.
TEST(TextBox, PasswordTextReachesNeitherTheInputMethodNorTheSnapshot) {
    TbHarness h;
    strcpy(h.box.buf, "tavallinen");
    h.focusBox();
    ASSERT_EQ(h.ctx->surroundingSet, 1);
    EXPECT_STREQ(h.ctx->surrounding, "tavallinen");
    h.frame([](UiContext*) {});  // no box this frame
    EXPECT_EQ(h.ctx->surroundingSet, 0);
    EXPECT_TRUE(allZero(h.ctx->surrounding, sizeof h.ctx->surrounding)) << "the copy outlived its frame";

    Box password;
    password.s.kind = TEXTBOX_PASSWORD;
    password.y = BOX_Y + 40;
    strcpy(password.buf, "salasana1");
    h.second = &password;
    // Focus moves before either box runs, so the first box loses it and the password box takes it
    // within one pass.
    h.frame([&](UiContext* c) {
        focusSetState(c, &password.s);
        h.box.run(c);
        password.run(c);
    });
    h.step();
    h.press(KEY_END);
    h.type("xyz");
    EXPECT_STREQ(password.buf, "salasana1xyz");
    // The input method stays switched on for the password box, so typing works, but it is given no
    // surrounding text.
    EXPECT_EQ(h.ctx->textInputWanted, 1);
    EXPECT_EQ(h.ctx->surroundingSet, 0);
    EXPECT_FALSE(holds(h.ctx->surrounding, sizeof h.ctx->surrounding, "salasana"));
    EXPECT_TRUE(allZero(h.ctx->surrounding, sizeof h.ctx->surrounding));
    UndoSnapshot* u = contextUndoSnapshot(h.ctx);
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(holds(u->text, sizeof u->text, "salasana"));
    EXPECT_FALSE(holds(u->text, sizeof u->text, "tavallinen")) << "the earlier box's text was left behind";
    h.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_STREQ(password.buf, "salasana1xyz") << "undo in a password box restored a copy";
    // Revealed, it is still a password.
    password.s.reveal = 1;
    h.step();
    EXPECT_EQ(h.ctx->surroundingSet, 0);
    EXPECT_FALSE(holds(h.ctx->surrounding, sizeof h.ctx->surrounding, "salasana"));
}

TEST(TextBox, IconButtonSitsAtTheRightEnd) {
    TbHarness h;
    strcpy(h.box.buf, "abc");
    h.box.s.icon = 0xE220;
    h.step();
    float H = fontLineHeight(h.ctx->font) + 2 * h.ctx->globals->textbox_pad_y;
    // H is the height of the box, and the button takes the last H pixels of its width, so this is
    // its middle. The later click, two pixels left of the button, lands in the text area and puts
    // the caret at the end.
    float iconX = BOX_X + BOX_W - H / 2;
    h.click(iconX);
    EXPECT_EQ(h.box.s.iconClicked, 1);
    EXPECT_EQ(h.box.s.caret, 0);  // the text area ends before the button
    EXPECT_EQ(h.ctx->focusId, idFromPointer(&h.box.s));
    h.step();
    EXPECT_EQ(h.box.s.iconClicked, 0);
    h.advanceMs(400);
    h.click(BOX_X + BOX_W - H - 2);
    EXPECT_EQ(h.box.s.iconClicked, 0);
    EXPECT_EQ(h.box.s.caret, 3);
}

TEST(TextBox, ContextMenuByRightClickAndLongPress) {
    TbHarness h;
    strcpy(h.box.buf, "hei maailma");
    float px = h.xOf(5);
    h.pointerAt(PLATFORM_EVENT_MOTION, px, BOX_Y + 8);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, px, BOX_Y + 8, 3);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, px, BOX_Y + 8, 3);
    h.step();
    ASSERT_TRUE(contextMenuIsOpen(h.ctx, &h.box.s));
    ContextMenuState* m = contextMenuState(h.ctx);
    ASSERT_EQ(m->rowCount, 3);  // no selection: Paste, Select all, Undo
    EXPECT_STREQ(m->text + m->rows[1].textOffset, "Select all");
    EXPECT_EQ(h.ctx->focusId, idFromPointer(&h.box.s));
    // Choose Select all by keys.
    h.press(KEY_DOWN);
    h.press(KEY_DOWN);
    h.press(KEY_RETURN);
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &h.box.s));
    EXPECT_EQ(h.box.s.selAnchor, 0);
    EXPECT_EQ(h.box.s.selEnd, 11);
    // With a selection the menu has Cut and Copy first; Cut cuts.
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, px, BOX_Y + 8, 3);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, px, BOX_Y + 8, 3);
    h.step();
    // m still points at the context's menu state, which was filled again on reopening. Two rows
    // joined the three because the right press kept the selection.
    ASSERT_EQ(m->rowCount, 5);
    h.press(KEY_DOWN);
    h.press(KEY_RETURN);
    EXPECT_STREQ(h.box.buf, "");
    EXPECT_EQ(clipText(), "hei maailma");
    // A password box offers neither.
    h.box.s.kind = TEXTBOX_PASSWORD;
    strcpy(h.box.buf, "salainen");
    // The selection would bring Cut and Copy in a plain box, so three rows show that the kind
    // holds them back.
    h.press('a', PLATFORM_MOD_CONTROL);
    h.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, px, BOX_Y + 8, 3);
    h.step();
    h.pointerAt(PLATFORM_EVENT_BUTTON_UP, px, BOX_Y + 8, 3);
    h.step();
    EXPECT_EQ(m->rowCount, 3);
    h.press(KEY_ESCAPE);
    // A long press with a finger selects the word and opens the menu below the box.
    TbHarness t;
    strcpy(t.box.buf, "hei maailma");
    float tx = t.xOf(6);
    t.pointerAt(PLATFORM_EVENT_MOTION, tx, BOX_Y + 8, 1, 3);
    t.step();
    t.pointerAt(PLATFORM_EVENT_BUTTON_DOWN, tx, BOX_Y + 8, 1, 3);
    t.step();
    // The press is held for at most 30 frames of 17 ms, about 510 ms, and the loop ends as soon as
    // the menu opens.
    for (int i = 0; i < 30 && !contextMenuIsOpen(t.ctx, &t.box.s); i++) t.step();
    ASSERT_TRUE(contextMenuIsOpen(t.ctx, &t.box.s));
    EXPECT_EQ(t.box.s.selAnchor, 4);
    EXPECT_EQ(t.box.s.selEnd, 11);
    float H = fontLineHeight(t.ctx->font) + 2 * t.ctx->globals->textbox_pad_y;
    EXPECT_FLOAT_EQ(contextMenuState(t.ctx)->y, BOX_Y + H);
    t.pointerAt(PLATFORM_EVENT_BUTTON_UP, tx, BOX_Y + 8, 1, 3);
    t.step();
    EXPECT_TRUE(contextMenuIsOpen(t.ctx, &t.box.s));  // the lift chose nothing
}

TEST(TextBox, CaretBlinksByTheClock) {
    TbHarness h;
    strcpy(h.box.buf, "abc");
    h.focusBox();
    h.ctx->globals->caret_blink_rate = 0.5f;
    int32_t counts[3] = {};
    int32_t redraw[3] = {};
    uint64_t wake[3] = {};
    for (int i = 0; i < 3; i++) {
        h.frame([&](UiContext* c) {
            h.box.run(c);
            counts[i] = contextDrawCount(c);
            redraw[i] = c->redraw;
            wake[i] = c->wakeNs;
        });
        // The frame itself moves the clock 17 ms, so the passes lie 500 ms apart and each falls in
        // the next half of the blink.
        h.advanceMs(500 - 17);
    }
    // No frame every pass: one at each next toggle of the caret.
    uint64_t edit = (uint64_t)h.box.s.lastEditNs;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(redraw[i], 0) << i;
        // The wake times count from the last edit, not from the frame: 500, 1000 and 1500 ms after
        // it. redraw stays 0, so the window can sleep in between.
        EXPECT_EQ(wake[i], edit + (uint64_t)(i + 1) * 500000000ull) << i;
    }
    // The caret adds to the draw count, which makes its visible half countable without reading
    // pixels.
    EXPECT_GT(counts[0], counts[1]);  // shown, then hidden, then shown
    EXPECT_EQ(counts[0], counts[2]);
    // A steady caret and a box without focus ask for no frame at all.
    h.ctx->globals->caret_blink_rate = 0;
    h.advanceMs(2000);
    h.frame([&](UiContext* c) {
        h.box.run(c);
        EXPECT_EQ(c->wakeNs, 0u);
    });
    h.ctx->globals->caret_blink_rate = 0.5f;
    focusClear(h.ctx);
    h.frame([&](UiContext* c) {
        focusClear(c);
        h.box.run(c);
        EXPECT_EQ(c->wakeNs, 0u);
        EXPECT_EQ(c->redraw, 0);
    });
    h.ctx->globals->caret_blink_rate = 0;
}
