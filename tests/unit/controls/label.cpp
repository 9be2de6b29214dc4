// Labels: caption upper-casing, tracking, word wrapping, alignment and the
// layout advance.
#include <gtest/gtest.h>

#include <string>

#include "controls/label.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

// Drives the label functions through a headless harness and checks geometry by reading the layout
// cursor before and after each call. Only the upper-casing table needs no harness, since that
// function maps a string into a caller's buffer. The other tests open a row or column, place
// labels in it and compare how far the cursor or the container edge moved. Many expected numbers
// carry an extra spacing[1], the gap a label leaves behind it, so a change to that gap's handling
// shows up in several tests at once.
TEST(ControlsLabel, HeadingUpperCaseTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc xyz", "ABC XYZ"},
        {"\xc3\xa4iti \xc3\xa9t\xc3\xa9", "\xc3\x84ITI \xc3\x89T\xc3\x89"},  // ä é -> Ä É
        {"\xc3\xbf\xc3\x9f\xc3\xb7", "\xc3\xbf\xc3\x9f\xc3\xb7"},            // ÿ ß ÷ stay
        {"\xe2\x82\xac x", "\xe2\x82\xac X"},                                // other sequences unchanged
        {"a\xc3", "A\xc3"},                                                  // a lone lead at the end
    };
    for (const Case& c : cases) {
        char out[LABEL_BUFFER];
        labelHeadingUpper(c.in, out);
        EXPECT_EQ(std::string(out), std::string(c.out)) << c.in;
    }
    std::string longText(300, 'q');
    char out[LABEL_BUFFER];
    // The result is the number of bytes written, so 300 letters stop at 255 and the string still
    // ends properly for the comparison below.
    EXPECT_EQ(labelHeadingUpper(longText.c_str(), out), 255);
    EXPECT_EQ(std::string(out), std::string(255, 'Q'));
    // A two-byte letter that would straddle byte 255 is left out whole.
    std::string edge(254, 'a');
    edge += "\xc3\xa4";
    // 254 letters plus a two-byte letter make 256 bytes, one over the limit. Writing only the lead
    // byte would give 255 and leave broken UTF-8, so 254 proves the pair was dropped together.
    EXPECT_EQ(labelHeadingUpper(edge.c_str(), out), 254);
}

TEST(ControlsLabel, HeadingTrackingWidensByGaps) {
    Harness h;
    ASSERT_NE(h.ctx->font, nullptr);
    float widths[2];
    for (int i = 0; i < 2; i++) {
        h.ctx->globals->caption_tracking = i ? 2.0f : 0.0f;
        h.frame([&](UiContext* ctx) {
            rowBegin(ctx);
            labelHeading(ctx, "abc");
            // The row's start position is not subtracted here. It is the same in both passes, so
            // it cancels in the difference checked below.
            widths[i] = contextCursorX(ctx) - ctx->globals->spacing[1];
            rowEnd(ctx);
        });
    }
    EXPECT_GT(widths[0], 0);
    // Three letters have two gaps between them, so a tracking of 2 adds 2 * 2 = 4 units. Tracking
    // after the last letter as well would give 6.
    EXPECT_NEAR(widths[1] - widths[0], 4.0f, 1e-3);
}

TEST(ControlsLabel, WrappedLinesTable) {
    Harness h;
    UiFont* f = h.ctx->font;
    ASSERT_NE(f, nullptr);
    float step = textLineHeight(f);
    float space = textWidthStr(f, " ");
    float wOne = textWidthStr(f, "one"), wTwo = textWidthStr(f, "two"), wLonger = textWidthStr(f, "longerword");
    struct Case {
        const char* text;
        float maxWidth;
        float width;
        int lines;
    } cases[] = {
        {"one\ntwo", 1000, wOne + space + wTwo, 1},        // a line feed is a separator, not a break
        {"one two longerword", 1, wLonger, 3},             // each word alone, widest word wins
        {"", 100, 0, 1},                                   // empty: one line
        {" \t\n ", 100, 0, 1},                             // separators only
        {"one two", wOne + space + wTwo - 0.5f, wTwo > wOne ? wTwo : wOne, 2},
    };
    for (const Case& c : cases) {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        h.frame([&](UiContext* ctx) {
            columnBegin(ctx);
            containerSetWidth(ctx, 0);  // grows with what is placed in it
            x0 = contextCursorX(ctx);
            y0 = contextCursorY(ctx);
            labelWrapped(ctx, c.text, c.maxWidth);
            // The container's right edge has to be read before columnEnd, while this column is
            // still the current layout.
            x1 = ctx->layout.x1;
            y1 = contextCursorY(ctx);
            columnEnd(ctx);
        });
        EXPECT_NEAR(x1 - x0, c.width, 1e-3) << c.text;
        // Height is one text line per wrapped line plus a single gap, however many lines there
        // are; the empty string still takes one line.
        EXPECT_NEAR(y1 - y0, c.lines * step + h.ctx->globals->spacing[1], 1e-3) << c.text;
    }
}

TEST(ControlsLabel, AlignedRightAdvancesFromTheCursor) {
    Harness h;
    h.frame([&](UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 200);
        float y = contextCursorY(ctx);
        labelAligned(ctx, "Lataus", 2);
        float w = textWidthStr(ctx->font, "Lataus");
        // The column starts at 10 and is 200 wide, so its right edge must stay at 10 + 200 = 210
        // although the text itself is drawn at the far side.
        EXPECT_NEAR(ctx->layout.x1, 210, 1e-3) << "the advance is from the cursor, inside the container";
        EXPECT_NEAR(contextCursorY(ctx) - y, fontLineHeight(ctx->font) + ctx->globals->spacing[1], 1e-3);
        EXPECT_GT(w, 0);
        columnEnd(ctx);
    });
}

TEST(ControlsLabel, FitCutsWithEllipsis) {
    Harness h;
    h.frame([&](UiContext* ctx) {
        rowBegin(ctx);
        float x = contextCursorX(ctx);
        labelFit(ctx, "a rather long title that cannot fit", 60);
        // The gap after the label is taken off first, and half a unit is allowed over the limit of
        // 60.
        EXPECT_LE(contextCursorX(ctx) - x - ctx->globals->spacing[1], 60.5f);
        rowEnd(ctx);
    });
}

TEST(ControlsLabel, WithoutFontEveryLabelAdvancesByTheGapOnly) {
    Harness h;
    h.frame([&](UiContext* ctx) {
        UiFont* f = ctx->font;
        // The font is taken away only inside the frame and put back at the end of the lambda, so
        // the harness finishes the frame with its own font.
        ctx->font = nullptr;
        columnBegin(ctx);
        float y = contextCursorY(ctx);
        labelPlain(ctx, "a");
        labelStrong(ctx, "b");
        labelAligned(ctx, "c", 1);
        labelFit(ctx, "d", 10);
        labelHeading(ctx, "e");
        labelWrapped(ctx, "f g", 10);
        // Six calls, six gaps: a label without a font adds no line height, and the wrapped one
        // adds no more than the others.
        EXPECT_NEAR(contextCursorY(ctx) - y, 6 * ctx->globals->spacing[1], 1e-3);
        columnEnd(ctx);
        ctx->font = f;
    });
}
