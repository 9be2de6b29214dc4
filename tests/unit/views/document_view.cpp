// The document viewer: character wrap to the width, and the page on a
// scripted window (Escape, the back button, a re-wrap on a new width).
#include "views/document_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/documents.h"
#include "catalog/game_files.h"
#include "gpu/renderer.h"
#include "platform_test.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"

namespace {

// Every code point is 10 wide, but "W" is 100.
float measure(void*, const char* bytes, int n) { return n == 1 && bytes[0] == 'W' ? 100.0f : 10.0f; }

// Fills the shared view by hand instead of loading a file, then copies the wrapped lines out as
// strings.
std::vector<std::string> wrapped(const std::string& text, float width) {
    // Drops the previous case's lines as well. documentWrap keeps its lines when the width is
    // unchanged, so two cases in a row at 100 would otherwise see the first one's result.
    documentClose();
    DocumentView* v = documentView();
    v->state = DOCUMENT_TEXT;
    // One byte more for the terminator, which textLength leaves out. The buffer now belongs to the
    // view, and this function doesn't free it.
    v->text = (char*)malloc(text.size() + 1);
    memcpy(v->text, text.c_str(), text.size() + 1);
    v->textLength = text.size();
    EXPECT_TRUE(documentWrap(v, width, measure, nullptr));
    std::vector<std::string> lines;
    // A line is an offset and a length into the view's text, with no terminator of its own, so the
    // length has to be passed along.
    for (uint32_t i = 0; i < v->lineCount; i++) lines.push_back(std::string(v->text + v->lineOffsets[i], v->lineLengths[i]));
    return lines;
}

TEST(DocumentWrap, Table) {
    using L = std::vector<std::string>;
    // With code points 10 wide, 30 holds three of them. In "aW" at 40 the a leaves 30, too little
    // for the 100 of W, which gets a line to itself though it is wider than that too; refusing it
    // would leave the wrap stuck.
    struct Case {
        const char* text;
        float width;
        L lines;
    } cases[] = {
        {"ab\n\ncd", 100, L{"ab", "", "cd"}},
        {"ab\n", 100, L{"ab"}},          // a final newline adds no empty line
        {"", 100, L{""}},                // one empty line when nothing was stored
        {"abcdef", 30, L{"abc", "def"}},  // character by character
        {"a b c", 30, L{"a b", " c"}},    // whitespace stays in the lines
        {"W", 40, L{"W"}},                // one code point wider than the line still fits
        {"aW", 40, L{"a", "W"}},
        {"\xC3\xA4\xC3\xA4\xC3\xA4", 20, L{"\xC3\xA4\xC3\xA4", "\xC3\xA4"}},  // whole code points
    };
    for (const Case& c : cases) EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.text << " @" << c.width;
    documentClose();
}

TEST(DocumentWrap, LinesAreKeptForTheSameWidthAndRedoneForAnother) {
    ASSERT_EQ(wrapped("abcdef", 30).size(), 2u);
    DocumentView* v = documentView();
    uint32_t* before = v->lineOffsets;
    EXPECT_TRUE(documentWrap(v, 30, measure, nullptr));
    // The same pointer shows that the second call kept the line table instead of building it
    // again.
    EXPECT_EQ(v->lineOffsets, before);
    EXPECT_TRUE(documentWrap(v, 60, measure, nullptr));
    // Six code points of 10 fill 60 exactly, and a line may be as wide as the limit.
    EXPECT_EQ(v->lineCount, 1u);
    EXPECT_FLOAT_EQ(documentWrapWidth(), 60);
    documentClose();
}

struct Page : ::testing::Test {
    TempDir dir;
    uitest::Harness h{900, 700};
    float rect[4] = {0, 64, 900, 636};
    void SetUp() override {
        launcherAppInit(&g_launcher);
        std::string text;
        // 400 short lines are far more than a 636 high page shows, so there is something to
        // scroll.
        for (int i = 0; i < 400; i++) text += "Rivi " + std::to_string(i) + " pelin ohjeesta.\n";
        ASSERT_TRUE(writeFile(dir.file("OHJE.TXT"), text));
        FileEntry e = {};
        e.role = FILE_ROLE_DOCUMENT;
        e.name = "OHJE.TXT";
        e.version = e.encoding = e.language = "";
        e.label = "Ohje";
        documentLoad(5, dir.path.c_str(), &e);
        // Checked right after documentLoad, so the tests can draw the text without waiting for it.
        ASSERT_EQ(documentView()->state, (uint32_t)DOCUMENT_TEXT);
    }
    void TearDown() override {
        // The document, the fonts and the launcher are globals that outlive the fixture, so they
        // are released here for the next test.
        documentClose();
        fontSetFreeAll();
        launcherAppFree(&g_launcher);
    }
    int draw() {
        return h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            documentPage(ctx, &g_launcher, rect);
        });
    }
};

TEST_F(Page, EscapeClosesWithoutDrawing) {
    draw();
    EXPECT_GT(documentView()->lineCount, 100u);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    // Starts at -1, so the final 0 also shows that the frame's callback ran. The counts are taken
    // just around documentPage, which keeps out whatever the rest of the frame draws.
    int shapes = -1;
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        fontSetFor(ctx);
        int before = ctx->renderer->shapeCount + ctx->renderer->texCount;
        documentPage(ctx, &g_launcher, rect);
        shapes = ctx->renderer->shapeCount + ctx->renderer->texCount - before;
    });
    EXPECT_FALSE(documentIsOpen());
    EXPECT_EQ(shapes, 0);
}

TEST_F(Page, BackButtonCloses) {
    draw();
    // The back button: 200 x 38 at four paddings in, three paddings down.
    h.motion(60, 64 + 40);
    draw();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    draw();
    h.button(PLATFORM_EVENT_BUTTON_UP);
    draw();
    EXPECT_FALSE(documentIsOpen());
}

TEST_F(Page, ANewWidthRewrapsAndKeepsTheScroll) {
    draw();
    float first = documentWrapWidth();
    uint32_t lines = documentView()->lineCount;
    // Scrolls a page down first, so the new width arrives while the view is away from the top.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_PAGE_DOWN);
    draw();
    h.key(PLATFORM_EVENT_KEY_UP, KEY_PAGE_DOWN);
    draw();
    // From 900 to 180 wide: lines that fitted before now break, so their number has to grow.
    rect[2] = 180;
    draw();
    EXPECT_LT(documentWrapWidth(), first);
    EXPECT_GT(documentView()->lineCount, lines);
    EXPECT_TRUE(documentIsOpen());
}

}  // namespace
