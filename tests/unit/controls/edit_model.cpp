// The edit model: carets and their normalisation, moves by character, word,
// line and document, edits at many carets, undo groups merged by time (the
// clock moved by the test), undo and redo through the stack, clipboard copy
// and paste, indenting and read-only models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "core/string_util.h"
#include "core/textbuffer.h"
#include "textedit_font.h"
#include "ui/textlayout.h"
#include "ui_harness.h"

namespace {

uint64_t g_clock = 5000000000ull;
uint64_t testNow() { return g_clock; }

struct Model {
    textedit::MonoFont mono;
    EditModel* m;
    explicit Model(const std::string& text = "") {
        g_clock = 5000000000ull;
        clockSetOverride(testNow);
        m = editCreate(mono.font);
        if (!text.empty()) editSetText(m, text.data(), (uint32_t)text.size());
    }
    ~Model() {
        editDestroy(m);
        clockSetOverride(nullptr);
        clipInternalFree();
    }
    std::string text() {
        uint32_t n = 0;
        char* t = editCopyText(m, &n);
        std::string s(t, n);
        free(t);
        return s;
    }
    void type(const std::string& s) { editTypeText(m, s.data(), (uint32_t)s.size()); }
    void waitMs(double ms) { g_clock += (uint64_t)(ms * 1e6); }
    // "head:anchor" of every caret, primary marked with a star.
    std::string carets() {
        std::string out;
        for (uint32_t i = 0; i < m->caretCount; i++) {
            if (i) out += " ";
            out += std::to_string(m->carets[i].head);
            if (m->carets[i].anchor != m->carets[i].head) out += ":" + std::to_string(m->carets[i].anchor);
            if (i == m->primary) out += "*";
        }
        return out;
    }
    std::vector<std::string> steps() {
        editCommitGroup(m);
        std::vector<std::string> out;
        for (int i = 0; i < cmdStackCount(m->undo); i++) out.push_back(cmdStackStep(m->undo, i));
        return out;
    }
    void undo() {
        editCommitGroup(m);
        cmdStackUndo(m->undo);
        editFixCarets(m);
    }
    void redo() {
        editCommitGroup(m);
        cmdStackRedo(m->undo);
        editFixCarets(m);
    }
};

using Steps = std::vector<std::string>;

std::string clipText() {
    int n = 0;
    const char* t = clipInternalText(&n);
    return std::string(t, (size_t)n);
}

}  // namespace

TEST(EditModel, CreateAndSetText) {
    Model t;
    ASSERT_NE(t.m, nullptr);
    EXPECT_EQ(t.carets(), "0*");
    EXPECT_EQ(editLineCount(t.m), 1u);
    EXPECT_EQ(editVersion(t.m), 0u);
    EXPECT_EQ(t.m->caretTime, g_clock);
    EXPECT_EQ(t.m->indentWidth, 0u);

    t.type("abc");
    t.m->topLine = 0;
    t.m->scrollOffset = 3;
    editSetText(t.m, "one\ntwo", 7);
    EXPECT_EQ(t.text(), "one\ntwo");
    EXPECT_EQ(t.carets(), "0*");
    EXPECT_EQ(cmdStackCount(t.m->undo), 0);  // history cleared, typing included
    EXPECT_FALSE(t.m->groupOpen);
    EXPECT_EQ(t.m->scrollOffset, 0);
    EXPECT_EQ(editLineCount(t.m), 2u);
    editSetText(t.m, nullptr, 0);
    EXPECT_EQ(t.text(), "");

    // Appending is not undoable and drops the open group's edits with it.
    t.type("x");
    editAppendText(t.m, " tail\nmore", 10);
    EXPECT_EQ(t.text(), "x tail\nmore");
    EXPECT_EQ(t.steps(), Steps{});
    editAppendText(t.m, nullptr, 3);
    EXPECT_EQ(t.text(), "x tail\nmore");

    editDestroy(nullptr);
    EXPECT_EQ(editVersion(nullptr), 0u);
    uint32_t n = 7;
    char* none = editCopyText(nullptr, &n);  // an empty string for a model without text
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(n, 0u);
    free(none);
}

TEST(EditModel, SnapPosition) {
    // a, two-byte é, three-byte euro, four-byte emoji, then two stray continuation bytes.
    Model t("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\x80z");
    const struct {
        uint32_t in, out;
    } rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6},
                {10, 10}, {11, 11}, {12, 12}, {13, 13}, {99, 13}};
    for (const auto& r : rows) EXPECT_EQ(editSnapPos(t.m, r.in), r.out) << r.in;
    // Every character boundary is reachable moving right, and back again.
    std::vector<uint32_t> right;
    for (int i = 0; i < 10; i++) {
        editMoveChar(t.m, 1, false);
        right.push_back(t.m->carets[0].head);
    }
    EXPECT_EQ(right, (std::vector<uint32_t>{1, 3, 6, 10, 11, 12, 13, 13, 13, 13}));
    std::vector<uint32_t> left;
    for (int i = 0; i < 8; i++) {
        editMoveChar(t.m, -1, false);
        left.push_back(t.m->carets[0].head);
    }
    EXPECT_EQ(left, (std::vector<uint32_t>{12, 11, 10, 6, 3, 1, 0, 0}));
}

TEST(EditModel, UndoGroupsMergeByKindAndTime) {
    struct Case {
        const char* name;
        void (*run)(Model&);
        Steps steps;
    };
    const Case cases[] = {
        {"typing within half a second",
         [](Model& t) {
             t.type("a");
             t.waitMs(400);
             t.type("b");
             t.waitMs(499);
             t.type("c");
         },
         {"Typing"}},
        {"a pause before the third",
         [](Model& t) {
             t.type("a");
             t.waitMs(100);
             t.type("b");
             t.waitMs(501);
             t.type("c");
         },
         {"Typing", "Typing"}},
        {"typing then backspace",
         [](Model& t) {
             t.type("ab");
             t.waitMs(10);
             editBackspace(t.m);
         },
         {"Typing", "Backspace"}},
        {"backspace then word backspace",
         [](Model& t) {
             editSetText(t.m, "one two", 7);
             editMoveDocEdge(t.m, true, false);
             editBackspace(t.m);
             t.waitMs(100);
             editDeleteWordBack(t.m);
         },
         {"Backspace"}},
        {"delete then word delete",
         [](Model& t) {
             editSetText(t.m, "one two", 7);
             editDelete(t.m);
             editDeleteWordForward(t.m);
         },
         {"Delete"}},
        {"paste is always its own step",
         [](Model& t) {
             clipCopy("p", 1);
             t.type("a");
             editPaste(t.m);
             editPaste(t.m);
             t.type("b");
         },
         {"Typing", "Paste", "Paste", "Typing"}},
        {"a move closes the group",
         [](Model& t) {
             t.type("a");
             editMoveChar(t.m, -1, false);
             t.type("b");
         },
         {"Typing", "Typing"}},
        {"indent is its own step",
         [](Model& t) {
             editSetIndentWidth(t.m, 2);
             t.type("x");
             editIndentLines(t.m, false);
             editIndentLines(t.m, false);
         },
         {"Typing", "Indent", "Indent"}},
        {"backspace at 0 records nothing but closes typing",
         [](Model& t) {
             editSetText(t.m, "abc", 3);
             t.type("x");  // caret now at 1
             editMoveDocEdge(t.m, false, false);
             t.type("y");
             editMoveDocEdge(t.m, false, false);
             editBackspace(t.m);
         },
         {"Typing", "Typing"}},
        {"delete at the end closes typing",
         [](Model& t) {
             t.type("x");
             editDelete(t.m);
             t.type("y");
         },
         {"Typing", "Typing"}},
    };
    for (const auto& c : cases) {
        Model t;
        c.run(t);
        EXPECT_EQ(t.steps(), c.steps) << c.name;
    }
}

TEST(EditModel, UndoRedoRestoresEveryState) {
    Model t("hello\nworld");
    std::vector<std::string> states = {t.text()};
    editMoveDocEdge(t.m, true, false);
    t.type(" one");
    states.push_back(t.text());
    t.waitMs(600);
    t.type(" two");
    states.push_back(t.text());
    editMoveDocEdge(t.m, false, false);
    editDeleteWordForward(t.m);
    states.push_back(t.text());
    clipCopy("A\nB\n", 4);
    editPaste(t.m);
    states.push_back(t.text());
    ASSERT_EQ(t.steps().size(), 4u);
    EXPECT_EQ(states.back(), "A\nB\nworld one two");
    for (size_t k = states.size() - 1; k-- > 0;) {
        t.undo();
        EXPECT_EQ(t.text(), states[k]) << k;
        EXPECT_LE(t.m->carets[0].head, t.text().size());
    }
    EXPECT_EQ(cmdStackUndo(t.m->undo), -1);
    for (size_t k = 1; k < states.size(); k++) {
        t.redo();
        EXPECT_EQ(t.text(), states[k]) << k;
    }
    // A new edit after undo drops the redo steps.
    t.undo();
    t.undo();
    t.type("!");
    EXPECT_EQ(t.steps().size(), 3u);
    EXPECT_EQ(cmdStackRedo(t.m->undo), -1);
    t.undo();
    EXPECT_EQ(t.text(), states[2]);
}

TEST(EditModel, MultipleCarets) {
    Model t("0123456789abcde");
    editSetSelection(t.m, 2, 2);
    editAddCaret(t.m, 10, 10);
    EXPECT_EQ(t.carets(), "2* 10");
    t.type("x");
    EXPECT_EQ(t.text(), "01x23456789xabcde");
    EXPECT_EQ(t.carets(), "3* 12");
    // Backspace at both, then a two-byte letter at both.
    editBackspace(t.m);
    EXPECT_EQ(t.text(), "0123456789abcde");
    EXPECT_EQ(t.carets(), "2* 10");
    t.type("\xC3\xA4");
    EXPECT_EQ(t.carets(), "4* 14");
    // Two carets at the same position collapse into one.
    editAddCaret(t.m, 4, 4);
    EXPECT_EQ(t.carets(), "4* 14");
    editAddCaret(t.m, 12, 12);
    editMoveChar(t.m, 1, false);
    EXPECT_EQ(t.carets(), "5* 14 15");
    editMoveChar(t.m, 1, false);
    editMoveDocEdge(t.m, true, false);
    EXPECT_EQ(t.carets(), "19*");
}

TEST(EditModel, NormaliseMergesOverlaps) {
    Model t("0123456789");
    // Overlapping selections join into their union; the primary follows.
    editSetSelection(t.m, 5, 2);
    editAddCaret(t.m, 8, 4);
    EXPECT_EQ(t.carets(), "8:2*");
    // A caret inside another leaves it unchanged; touching selections stay apart.
    editSetSelection(t.m, 2, 6);
    editAddCaret(t.m, 3, 4);
    editAddCaret(t.m, 6, 8);
    EXPECT_EQ(t.carets(), "2:6* 6:8");
    // The primary is the caret holding the remembered start after sorting.
    editSetSelection(t.m, 9, 9);
    editAddCaret(t.m, 1, 1);
    editAddCaret(t.m, 5, 5);
    EXPECT_EQ(t.carets(), "1 5 9*");
    // Extending selections into each other while moving left keeps the direction.
    editSetSelection(t.m, 4, 4);
    editAddCaret(t.m, 6, 6);
    for (int i = 0; i < 3; i++) editMoveChar(t.m, -1, true);
    EXPECT_EQ(t.carets(), "1:6*");
}

TEST(EditModel, ReplaceSpansPrimitive) {
    Model t("abcdefghij");
    // Unsorted, overlapping and touching spans.
    EditSpan spans[] = {{6, 8, false}, {1, 3, true}, {2, 4, false}, {4, 5, false}};
    editReplaceSpans(t.m, spans, 4, "XY", 2, EDIT_KIND_SINGLE, "Cut", false);
    // [1,4) and [4,5) and [6,8) each become XY.
    EXPECT_EQ(t.text(), "aXYXYfXYij");
    EXPECT_EQ(t.carets(), "3* 5 8");
    EXPECT_EQ(t.steps(), Steps{"Cut"});
    t.undo();
    EXPECT_EQ(t.text(), "abcdefghij");
    // Nothing for no spans; spans beyond the text are cut to it.
    editReplaceSpans(t.m, spans, 0, "Q", 1, EDIT_KIND_TYPING, "Typing", true);
    EditSpan far[] = {{50, 60, true}};
    editReplaceSpans(t.m, far, 1, "Q", 1, EDIT_KIND_TYPING, "Typing", true);
    EXPECT_EQ(t.text(), "abcdefghijQ");
    EXPECT_EQ(t.carets(), "11*");
    // A group label is cut to 55 bytes.
    std::string longLabel(80, 'L');
    EditSpan one[] = {{0, 0, true}};
    editReplaceSpans(t.m, one, 1, "-", 1, EDIT_KIND_SINGLE, longLabel.c_str(), false);
    Steps s = t.steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], std::string(55, 'L'));
}

TEST(EditModel, BackspaceAndDeleteWholeCharacters) {
    Model t("a\xF0\x9F\x98\x80" "b\xC3\xA9");
    editSetSelection(t.m, 5, 5);
    editBackspace(t.m);
    EXPECT_EQ(t.text(), "ab\xC3\xA9");
    EXPECT_EQ(t.carets(), "1*");
    editMoveChar(t.m, 1, false);
    editDelete(t.m);
    EXPECT_EQ(t.text(), "ab");
    // A selection is deleted as a whole by either key.
    editSetText(t.m, "abcdef", 6);
    editSetSelection(t.m, 4, 1);
    editDelete(t.m);
    EXPECT_EQ(t.text(), "aef");
    editSetSelection(t.m, 0, 2);
    editBackspace(t.m);
    EXPECT_EQ(t.text(), "f");
}

TEST(EditModel, WordBoundaries) {
    const struct {
        const char* text;
        uint32_t from;
        uint32_t left, right;
    } rows[] = {
        {"foo_bar baz", 2, 0, 8},      // the underscore belongs to the word
        {"foo  bar", 8, 5, 8},          // left from the end stops at the start of bar
        {"foo  bar", 3, 0, 5},
        {"foo  bar", 4, 0, 5},
        {"x = 42;", 7, 4, 7},
        {"x = 42;", 1, 0, 4},
        {"p\xC3\xA4iv\xC3\xA4\xC3\xA4 n", 3, 0, 10},  // non-ASCII letters are word characters
        {"", 0, 0, 0},
        {"  ", 1, 0, 2},
    };
    for (const auto& r : rows) {
        Model t(r.text);
        EXPECT_EQ(editWordLeft(t.m, r.from), r.left) << r.text << " from " << r.from;
        EXPECT_EQ(editWordRight(t.m, r.from), r.right) << r.text << " from " << r.from;
    }
    Model t("one two three");
    editMoveWord(t.m, 1, false);
    editMoveWord(t.m, 1, true);
    EXPECT_EQ(t.carets(), "8:4*");
    editMoveWord(t.m, -1, false);
    EXPECT_EQ(t.carets(), "4*");
    editMoveDocEdge(t.m, true, false);
    editDeleteWordBack(t.m);
    EXPECT_EQ(t.text(), "one two ");
    editMoveDocEdge(t.m, false, false);
    editDeleteWordForward(t.m);
    EXPECT_EQ(t.text(), "two ");
}

TEST(EditModel, LineAndDocumentMoves) {
    Model t("first\nsecond line\n\nlast");
    editSetSelection(t.m, 9, 9);
    editMoveLineEdge(t.m, true, false);
    EXPECT_EQ(t.carets(), "17*");
    editMoveLineEdge(t.m, false, true);
    EXPECT_EQ(t.carets(), "6:17*");
    editSetSelection(t.m, 18, 18);  // the empty line
    editMoveLineEdge(t.m, true, false);
    EXPECT_EQ(t.carets(), "18*");
    editMoveLineEdge(t.m, false, false);
    EXPECT_EQ(t.carets(), "18*");
    editSetSelection(t.m, 20, 20);
    editMoveLineEdge(t.m, true, false);  // the last line ends at the text length
    EXPECT_EQ(t.carets(), "23*");
    editMoveDocEdge(t.m, false, true);
    EXPECT_EQ(t.carets(), "0:23*");
    editMoveChar(t.m, 1, true);  // the head moves from where it is
    EXPECT_EQ(t.carets(), "1:23*");
    editMoveChar(t.m, 1, false);
    EXPECT_EQ(t.carets(), "2*");
    // Every move clears the preferred column and stamps the caret time.
    t.m->carets[0].hasPreferredX = true;
    t.waitMs(5);
    editMoveChar(t.m, -1, false);
    EXPECT_FALSE(t.m->carets[0].hasPreferredX);
    EXPECT_EQ(t.m->caretTime, g_clock);
}

TEST(EditModel, IndentOutdentAndTab) {
    Model t("alpha\nbeta\ngamma\ndelta");
    editSetIndentWidth(t.m, 4);
    editSetSelection(t.m, 16, 2);  // from inside alpha to inside gamma
    editIndentLines(t.m, false);
    EXPECT_EQ(t.text(), "    alpha\n    beta\n    gamma\ndelta");
    EXPECT_EQ(t.carets(), "28:0*");
    // A selection ending at a line start leaves that line alone.
    editSetSelection(t.m, 0, 19);
    editIndentLines(t.m, false);
    EXPECT_EQ(t.text(), "        alpha\n        beta\n    gamma\ndelta");
    editSetSelection(t.m, 0, 100);
    editIndentLines(t.m, true);
    EXPECT_EQ(t.text(), "    alpha\n    beta\ngamma\ndelta");
    EXPECT_EQ(t.steps(), (Steps{"Indent", "Indent", "Outdent"}));
    // Outdent with nothing to remove does nothing at all.
    editSetSelection(t.m, 22, 22);
    editIndentLines(t.m, true);
    EXPECT_EQ(t.steps().size(), 3u);

    // Tab at a column types up to the next stop.
    editSetText(t.m, "ab\n\xC3\xA4x", 6);
    editSetSelection(t.m, 1, 1);
    editTab(t.m);
    EXPECT_EQ(t.text(), "a   b\n\xC3\xA4x");
    editSetSelection(t.m, 9, 9);  // after ä and x: two characters in
    editTab(t.m);
    EXPECT_EQ(t.text(), "a   b\n\xC3\xA4x  ");
    // Over several lines it indents them.
    editSetSelection(t.m, 0, 8);
    editTab(t.m);
    EXPECT_EQ(t.text(), "    a   b\n    \xC3\xA4x  ");
    // One caret's selection over many lines needs more spans than carets.
    std::string many;
    for (int i = 0; i < 40; i++) many += "l\n";
    editSetText(t.m, many.data(), (uint32_t)many.size());
    editSetSelection(t.m, 0, (uint32_t)many.size());
    editIndentLines(t.m, false);
    EXPECT_EQ(t.text().substr(0, 12), "    l\n    l\n");
    EXPECT_EQ(editLineCount(t.m), 41u);
    // Width 0 turns Tab off.
    editSetIndentWidth(t.m, -3);
    std::string before = t.text();
    editTab(t.m);
    EXPECT_EQ(t.text(), before);
}

TEST(EditModel, CopyAndPaste) {
    Model t("ab--cd");
    clipCopy("keep", 4);
    editCopy(t.m);  // no selection: the clipboard keeps its text
    EXPECT_EQ(clipText(), "keep");
    editSetSelection(t.m, 0, 2);
    editAddCaret(t.m, 6, 4);
    editCopy(t.m);
    EXPECT_EQ(clipText(), "ab\ncd");

    // Paste of several lines at every caret, each getting all of it.
    clipCopy("one\ntwo\n", 8);
    editSetSelection(t.m, 2, 2);
    editAddCaret(t.m, 4, 4);
    editPaste(t.m);
    EXPECT_EQ(t.text(), "abone\ntwo\n--one\ntwo\ncd");
    EXPECT_EQ(t.carets(), "10* 20");
    EXPECT_EQ(editLineCount(t.m), 5u);
    // An empty clipboard pastes nothing and records nothing.
    clipCopy(nullptr, 0);
    editPaste(t.m);
    EXPECT_EQ(t.steps(), Steps{"Paste"});
}

TEST(EditModel, ReadOnlyKeepsTheText) {
    Model t("fixed text");
    editSetReadOnly(t.m, true);
    editSetIndentWidth(t.m, 4);
    clipCopy("paste", 5);
    editSetSelection(t.m, 0, 5);
    t.type("x");
    editPaste(t.m);
    editBackspace(t.m);
    editDelete(t.m);
    editDeleteWordBack(t.m);
    editTab(t.m);
    editIndentLines(t.m, false);
    EditSpan cut[] = {{0, 5, true}};
    editReplaceSpans(t.m, cut, 1, nullptr, 0, EDIT_KIND_SINGLE, "Cut", false);
    EXPECT_EQ(t.text(), "fixed text");
    EXPECT_EQ(t.steps(), Steps{});
    // Copying and moving still work.
    editCopy(t.m);
    EXPECT_EQ(clipText(), "fixed");
    editMoveWord(t.m, 1, false);
    EXPECT_EQ(t.carets(), "6*");
}

TEST(EditModel, SettersAndFocus) {
    Model t("abc");
    editSetLineNumbers(t.m, true);
    editSetFollowEnd(t.m, true);
    EXPECT_TRUE(t.m->lineNumbers);
    EXPECT_TRUE(t.m->followEnd);
    // A new font invalidates the layout and drops the scroll offset.
    textedit::MonoFont other(20);
    uint64_t g = t.m->layout->generation;
    t.m->scrollOffset = 4;
    editSetFont(t.m, other.font);
    EXPECT_EQ(t.m->layout->font, other.font);
    EXPECT_GT(t.m->layout->generation, g);
    EXPECT_EQ(t.m->scrollOffset, 0);
    editSetFont(t.m, nullptr);
    EXPECT_EQ(t.m->font, other.font);
    editSetFont(t.m, t.mono.font);
    StyleSpan s = {0, 1, 2};
    editSetSpans(t.m, &s, 1);
    EXPECT_EQ(t.m->layout->spanCount, 1u);

    uitest::Harness h;
    EXPECT_FALSE(editHasFocus(h.ctx, t.m));
    focusSet(h.ctx, idFromPointer(t.m));
    EXPECT_TRUE(editHasFocus(h.ctx, t.m));
    EXPECT_FALSE(editHasFocus(nullptr, t.m));
    EXPECT_FALSE(editHasFocus(h.ctx, nullptr));
}

TEST(EditModel, BufferFailureKeepsCaretsInTheText) {
    Model t("abc");
    editMoveDocEdge(t.m, true, false);
    // The add buffer cannot grow for a long paste: the text stays, the caret
    // is placed as if the edit had happened but clamped to the text.
    std::string big(1000, 'q');
    clipCopy(big.data(), (int)big.size());
    bufferTestFailAlloc(1);
    editPaste(t.m);
    bufferTestFailAlloc(0);
    EXPECT_EQ(t.text(), "abc");
    EXPECT_EQ(t.carets(), "3*");
    // Next time it works.
    editPaste(t.m);
    EXPECT_EQ(t.text().size(), 1003u);
}

namespace {

std::string bufferText(const TextBuffer* b) {
    std::string s(b->length, '\0');
    bufferCopyRange(b, 0, b->length, s.data());
    return s;
}

std::vector<uint32_t> lineIndex(const TextBuffer* b) { return {b->lineStarts, b->lineStarts + b->lineCount}; }

std::vector<std::string> journalOf(const EditJournalEntry* entries, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++) {
        const EditJournalEntry& e = entries[i];
        out.push_back(std::to_string(e.position) + " -" +
                      std::string(e.deletedBytes ? e.deletedBytes : "", e.deletedLength) + " +" +
                      std::string(e.insertedBytes ? e.insertedBytes : "", e.insertedLength));
    }
    return out;
}

// The model's newest undo step against the reference buffer's journal.
std::vector<std::string> lastStepJournal(EditModel* m) {
    CmdStack* stack = m->undo;
    if (stack->count == 0) return {};
    const BufferStep* s = (const BufferStep*)stack->steps[stack->count - 1].data;
    return journalOf(s->entries, s->count);
}

// The reference: the same spans as single edits from the last to the first.
struct OneByOne {
    TextBuffer* b = bufferCreate();
    explicit OneByOne(const std::string& text) {
        bufferSetText(b, text.data(), (uint32_t)text.size());
        bufferJournalClear(b);
    }
    ~OneByOne() { bufferDestroy(b); }
    void replace(const std::vector<EditSpan>& spans, const std::string& text) {
        bufferJournalClear(b);
        for (size_t i = spans.size(); i-- > 0;) {
            if (spans[i].start < spans[i].end) bufferDelete(b, spans[i].start, spans[i].end - spans[i].start);
            if (!text.empty()) bufferInsert(b, spans[i].start, text.data(), (uint32_t)text.size());
        }
    }
};

void expectSameBuffer(const TextBuffer* got, const TextBuffer* want) {
    ASSERT_EQ(bufferText(got), bufferText(want));
    ASSERT_EQ(lineIndex(got), lineIndex(want));
    EXPECT_EQ(got->length, want->length);
}

}  // namespace

TEST(EditModel, ManySpanEditsMatchEditsOneByOne) {
    std::string text;
    for (int i = 0; i < 10000; i++) text += (i % 7 == 3 ? "" : "  item ") + std::to_string(i) + (i < 9999 ? "\n" : "");
    Model t(text);
    editSetIndentWidth(t.m, 4);
    OneByOne ref(text);
    std::vector<uint32_t> starts = lineIndex(ref.b);
    ASSERT_EQ(starts.size(), 10000u);

    // Indent all 10,000 lines: one span at every line start.
    editSetSelection(t.m, (uint32_t)text.size(), 0);
    editIndentLines(t.m, false);
    std::vector<EditSpan> spans;
    for (uint32_t s : starts) spans.push_back({s, s, false});
    ref.replace(spans, "    ");
    expectSameBuffer(t.m->buffer, ref.b);
    EXPECT_EQ(lastStepJournal(t.m), journalOf(ref.b->journal, ref.b->journalCount));
    EXPECT_EQ(t.carets(), std::to_string(ref.b->length) + ":0*");
    std::string indented = t.text();

    // Undo gives the text and line index back; redo the indented ones.
    t.undo();
    EXPECT_EQ(t.text(), text);
    EXPECT_EQ(lineIndex(t.m->buffer), starts);
    t.redo();
    expectSameBuffer(t.m->buffer, ref.b);

    // Outdent takes four spaces from every line, leaving the two that most
    // lines had of their own.
    std::vector<uint32_t> indentedStarts = lineIndex(ref.b);
    spans.clear();
    for (uint32_t i = 0; i < indentedStarts.size(); i++)
        spans.push_back({indentedStarts[i], indentedStarts[i] + 4, false});
    editSetSelection(t.m, 0, (uint32_t)indented.size());
    editIndentLines(t.m, true);
    ref.replace(spans, "");
    expectSameBuffer(t.m->buffer, ref.b);
    EXPECT_EQ(t.text(), text);
    EXPECT_EQ(lastStepJournal(t.m), journalOf(ref.b->journal, ref.b->journalCount));
    t.undo();
    EXPECT_EQ(t.text(), indented);
    t.redo();
    EXPECT_EQ(t.text(), text);

    // Many spans replaced by a text with a newline: selections inside lines,
    // across line ends, touching each other, empty ones, and twins that merge.
    std::vector<EditSpan> given, merged;
    for (uint32_t i = 0; i + 1 < starts.size(); i += 12) {
        uint32_t s = starts[i];
        EditSpan a = {s + 1, s + 3, i == 0};
        EditSpan b = {s + 3, starts[i + 1] + 1, false};  // touches a, takes the line end
        EditSpan c = {starts[i + 1] + 2, starts[i + 1] + 2, false};
        for (const EditSpan& x : {a, b, c}) {
            given.push_back(x);
            merged.push_back(x);
        }
        if (i % 60 == 0) given.push_back(c);
    }
    editReplaceSpans(t.m, given.data(), (uint32_t)given.size(), "<\n>", 3, EDIT_KIND_SINGLE, "Replace", false);
    ref.replace(merged, "<\n>");
    expectSameBuffer(t.m->buffer, ref.b);
    EXPECT_EQ(lastStepJournal(t.m), journalOf(ref.b->journal, ref.b->journalCount));
    // A caret after each replacement.
    ASSERT_EQ(t.m->caretCount, merged.size());
    int64_t shift = 0;
    for (size_t j = 0; j < merged.size(); j++) {
        ASSERT_EQ(t.m->carets[j].head, merged[j].start + shift + 3) << j;
        shift += 3 - (int64_t)(merged[j].end - merged[j].start);
    }
    EXPECT_EQ(t.m->primary, 0u);
    std::string replaced = t.text();
    std::vector<uint32_t> replacedLines = lineIndex(t.m->buffer);

    // The whole history back to the loaded text, and forward again.
    EXPECT_EQ(t.steps(), (Steps{"Indent", "Outdent", "Replace"}));
    t.undo();
    EXPECT_EQ(t.text(), text);
    t.undo();
    EXPECT_EQ(t.text(), indented);
    t.undo();
    EXPECT_EQ(t.text(), text);
    EXPECT_EQ(lineIndex(t.m->buffer), starts);
    t.redo();
    t.redo();
    t.redo();
    EXPECT_EQ(t.text(), replaced);
    EXPECT_EQ(lineIndex(t.m->buffer), replacedLines);
}
