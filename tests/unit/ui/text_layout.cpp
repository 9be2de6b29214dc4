// Wrapping lines into rows and cutting rows into style runs, measured with a
// real monospaced font; lazy per-line caching and its invalidation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/textbuffer.h"
#include "textedit_font.h"
#include "ui/textlayout.h"

namespace {

struct Fixture {
    textedit::MonoFont mono;
    TextBuffer* buffer = bufferCreate();
    TextLayout* layout = layoutCreate(buffer, mono.font);
    ~Fixture() {
        layoutDestroy(layout);
        bufferDestroy(buffer);
    }
    void set(const std::string& s) { bufferSetText(buffer, s.data(), (uint32_t)s.size()); }
    // Wrap width of n characters and a little.
    void widthChars(float n) { layout->wrapWidth = n * mono.w + 0.25f; }
    // "start+length" of every row of a line.
    std::string rows(uint32_t line) {
        LayoutLine ll;
        if (!layoutEnsureLines(layout, line, &ll)) return "none";
        std::string out;
        for (uint32_t i = 0; i < ll.rowCount; i++) {
            if (i) out += " ";
            out += std::to_string(ll.rows[i].start) + "+" + std::to_string(ll.rows[i].length);
        }
        return out;
    }
    // "start+length:style" of every run of a line.
    std::string runs(uint32_t line) {
        LayoutLine ll;
        if (!layoutEnsureLines(layout, line, &ll)) return "none";
        std::string out;
        for (uint32_t i = 0; i < ll.rowCount; i++) {
            const LayoutRow& r = ll.rows[i];
            if (i) out += " |";
            uint32_t at = r.start;
            for (uint32_t k = 0; k < r.runCount; k++) {
                const StyleRun& run = ll.runs[r.firstRun + k];
                EXPECT_EQ(run.start, at) << "runs must cover the row";
                at = run.start + run.length;
                out += " " + std::to_string(run.start) + "+" + std::to_string(run.length) + ":" +
                       std::to_string(run.style);
            }
            EXPECT_EQ(at, r.start + r.length) << "runs must cover the row";
        }
        return out;
    }
};

}  // namespace

TEST(TextLayout, WrappingTable) {
    const std::string aUml = "\xC3\xA4";  // two bytes, one character
    const struct {
        const char* name;
        std::string text;
        float width;  // in characters; 0 or less: no wrapping
        const char* rows;
    } cases[] = {
        {"no wrap at 0", "aaaa bbbb cccc dddd", 0, "0+19"},
        {"no wrap below 0", "aaaa bbbb cccc dddd", -3, "0+19"},
        {"fits exactly", "abcde", 5, "0+5"},
        // Breaks after the last space that fitted; the second word carries on.
        {"words", "abc defgh", 5, "0+4 4+5"},
        {"several words", "ab cd ef gh", 6, "0+6 6+5"},
        // A word longer than the width is broken between characters.
        {"long word", "abcdefghij", 4, "0+4 4+4 8+2"},
        {"long word after a short one", "ab cdefghij", 4, "0+3 3+4 7+4"},
        // A space that does not fit itself begins the next row.
        {"space at the edge", "abcd efg", 4, "0+4 4+4"},
        // Non-ASCII characters are measured whole and never cut.
        {"two-byte letters", aUml + aUml + aUml + " " + aUml + aUml, 4, "0+7 7+4"},
        {"four-byte character", "ab\xF0\x9F\x98\x80" "cd", 2, "0+2 2+5 7+1"},
        {"tab is a break", "ab\tcdef", 100, "0+7"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.set(c.text);
        if (c.width > 0) f.widthChars(c.width);
        else f.layout->wrapWidth = c.width;
        EXPECT_EQ(f.rows(0), c.rows) << c.name;
    }
}

TEST(TextLayout, NarrowerThanOneCharacter) {
    // Every row holds at least one character, even one wider than the width.
    Fixture f;
    f.set("abc");
    f.layout->wrapWidth = f.mono.w * 0.5f;
    EXPECT_EQ(f.rows(0), "0+1 1+1 2+1");
}

TEST(TextLayout, TabBreaksLikeSpace) {
    Fixture f;
    f.set("ab\tcd");
    float tab = textWidthStr(f.mono.font, "\t");
    // Room for "ab", the tab and a bit of "c": the row breaks after the tab.
    f.layout->wrapWidth = 2 * f.mono.w + tab + f.mono.w * 0.5f;
    EXPECT_EQ(f.rows(0), "0+3 3+2");
}

TEST(TextLayout, CarriedWidthOfTheBrokenWord) {
    // "abc defgh" at 5 characters: "defgh" carries its measured width into the
    // new row, so one more letter would break it again right at the width.
    Fixture f;
    f.set("abc defghi");
    f.widthChars(5);
    EXPECT_EQ(f.rows(0), "0+4 4+5 9+1");
}

TEST(TextLayout, LinesAndEmptyLines) {
    Fixture f;
    f.set("first line\n\nthird\n");
    f.widthChars(6);
    EXPECT_EQ(f.rows(0), "0+6 6+4");
    EXPECT_EQ(f.rows(1), "11+0");
    EXPECT_EQ(f.runs(1), "");
    EXPECT_EQ(f.rows(2), "12+5");
    EXPECT_EQ(f.rows(3), "18+0");  // after the final newline
    EXPECT_EQ(f.rows(4), "none");  // the line count itself
    LayoutLine ll;
    EXPECT_EQ(layoutEnsureLines(nullptr, 0, &ll), 0);
    EXPECT_EQ(layoutEnsureLines(f.layout, 0, nullptr), 0);
    layoutEnsureScratch(f.layout, 2);
    EXPECT_STREQ(f.layout->scratch, "third");
}

TEST(TextLayout, StyleRuns) {
    Fixture f;
    f.set("0123456789ab");
    StyleSpan spans[] = {{2, 3, 1}, {8, 1, 3}, {20, 4, 7}};  // the last starts after the row
    layoutSetSpans(f.layout, spans, 3);
    EXPECT_EQ(f.runs(0), " 0+2:0 2+3:1 5+3:0 8+1:3 9+3:0");

    // A span split across rows gives a run on each.
    StyleSpan across[] = {{3, 6, 2}};
    layoutSetSpans(f.layout, across, 1);
    f.widthChars(6);
    EXPECT_EQ(f.runs(0), " 0+3:0 3+3:2 | 6+3:2 9+3:0");

    // Spans that run to the end of every row, and one of huge length.
    StyleSpan big[] = {{0, 0xFFFFFFFFu, 5}};
    layoutSetSpans(f.layout, big, 1);
    EXPECT_EQ(f.runs(0), " 0+6:5 | 6+6:5");

    // Without spans one unstyled run per row; an absent list counts as none.
    layoutSetSpans(f.layout, nullptr, 4);
    EXPECT_EQ(f.layout->spanCount, 0u);
    EXPECT_EQ(f.runs(0), " 0+6:0 | 6+6:0");

    // Spans on later lines use absolute positions.
    f.set("ab\ncdef");
    f.layout->wrapWidth = 0;
    StyleSpan later[] = {{4, 2, 9}};
    layoutSetSpans(f.layout, later, 1);
    EXPECT_EQ(f.runs(1), " 3+1:0 4+2:9 6+1:0");
    // More spans than the table starts with.
    std::vector<StyleSpan> many;
    for (uint32_t i = 0; i < 20; i++) many.push_back({i, 1, i + 1});
    layoutSetSpans(f.layout, many.data(), (uint32_t)many.size());
    EXPECT_EQ(f.runs(0), " 0+1:1 1+1:2");
}

TEST(TextLayout, LazyAndInvalidated) {
    Fixture f;
    std::string text;
    for (int i = 0; i < 300; i++) text += "word word word\n";
    f.set(text);
    f.widthChars(10);
    LayoutLine ll;
    ASSERT_TRUE(layoutEnsureLines(f.layout, 250, &ll));
    EXPECT_EQ(ll.rowCount, 2u);
    EXPECT_EQ(f.layout->rowCount, 2u);  // nothing else was wrapped
    uint64_t g = f.layout->generation;
    ASSERT_TRUE(layoutEnsureLines(f.layout, 250, &ll));
    EXPECT_EQ(f.layout->rowCount, 2u);  // answered from the cache
    EXPECT_EQ(f.layout->generation, g);

    // Every change makes the lines wrap again on their next lookup.
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"text", [&] { bufferInsert(f.buffer, 0, "x", 1); }},
        {"wrap width", [&] { f.layout->wrapWidth += 0.001f; }},
        {"spans", [&] { layoutSetSpans(f.layout, nullptr, 0); }},
        {"font", [&] { layoutSetFont(f.layout, f.mono.font); }},
    };
    for (const auto& c : changes) {
        uint64_t before = f.layout->generation;
        c.apply();
        ASSERT_TRUE(layoutEnsureLines(f.layout, 3, &ll)) << c.name;
        EXPECT_GT(f.layout->generation, before) << c.name;
        EXPECT_EQ(f.layout->rowCount, 2u) << c.name << ": old rows abandoned, only line 3 wrapped";
    }
    // A NaN width never equals what was seen, so it always rebuilds.
    f.layout->wrapWidth = NAN;
    layoutRevalidate(f.layout);
    uint64_t before = f.layout->generation;
    layoutRevalidate(f.layout);
    EXPECT_EQ(f.layout->generation, before + 1);
    EXPECT_EQ(f.rows(0), "0+15");  // "x" and the line: not wrapped

    // Many lines and rows grow every table past its start.
    f.widthChars(2);
    for (uint32_t line = 0; line < 300; line++) ASSERT_TRUE(layoutEnsureLines(f.layout, line, &ll));
    EXPECT_GT(f.layout->rowCount, LAYOUT_ROWS_START);
    ASSERT_TRUE(layoutEnsureLines(f.layout, 299, &ll));
    uint32_t at = bufferLineStart(f.buffer, 299);
    for (uint32_t i = 0; i < ll.rowCount; i++) {
        EXPECT_EQ(ll.rows[i].start, at);
        EXPECT_GE(ll.rows[i].length, 1u);
        EXPECT_LE(ll.rows[i].length, 2u);
        at += ll.rows[i].length;
    }
    EXPECT_EQ(at, bufferLineEnd(f.buffer, 299));
}

TEST(TextLayout, RowHeightFollowsTheFont) {
    Fixture f;
    layoutRevalidate(f.layout);
    EXPECT_GT(f.layout->rowHeight, 0);
    EXPECT_FLOAT_EQ(f.layout->rowHeight, fontLineHeight(f.mono.font));
    layoutSetFont(f.layout, nullptr);
    layoutRevalidate(f.layout);
    EXPECT_EQ(f.layout->rowHeight, 0);
}

TEST(TextLayoutDeathTest, OutOfMemoryEndsTheProgram) {
    const struct {
        int nth;
        const char* message;
    } cases[] = {
        {1, "layout: line cache out of memory"},
        {2, "layout: scratch out of memory"},
        {3, "layout: visual line cache out of memory"},
        {4, "layout: span run cache out of memory"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                Fixture f;
                f.set("some text");
                layoutTestFailAlloc(c.nth);
                LayoutLine ll;
                layoutEnsureLines(f.layout, 0, &ll);
            },
            testing::ExitedWithCode(1), c.message);
    }
    auto spans = [] {
        Fixture f;
        StyleSpan s[1];
        s[0].start = 0;
        s[0].length = 1;
        s[0].style = 1;
        layoutTestFailAlloc(1);
        layoutSetSpans(f.layout, s, 1);
    };
    EXPECT_EXIT(spans(), testing::ExitedWithCode(1), "layout: span table out of memory");
}
