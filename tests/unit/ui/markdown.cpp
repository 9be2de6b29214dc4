// The manual's Markdown reader: snippets to blocks and runs, tables, the
// title, the search, and allocation failures at every step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/markdown.h"

namespace {

// Indexed by a run's style. In the expected strings p is plain text, e emphasis, c code and l a
// link.
const char STYLE_LETTER[4] = {'p', 'e', 'c', 'l'};

// Writes the runs as "letter:text" joined by commas, such as "p:go ,l:there,p: now". The text is
// cut from the document by start and length. The extra check against runCount keeps a count that
// is too large from reading past the array.
std::string runsText(const MarkdownDoc* d, uint32_t first, uint32_t count) {
    std::string out;
    for (uint32_t r = first; r < first + count && r < d->runCount; r++) {
        const MarkdownRun& run = d->runs[r];
        if (!out.empty()) out += ",";
        out += STYLE_LETTER[run.style & 3];
        out += ":";
        out.append(d->text + run.start, run.length);
    }
    return out;
}

// One line per block: kind, its fields, the block text in quotes and the runs.
std::string dump(const MarkdownDoc* d) {
    // The result is a text form the tests compare as a whole, so a wrong kind, level, run border
    // or cell shows up as a plain string difference.
    std::string out;
    for (uint32_t b = 0; b < d->blockCount; b++) {
        const MarkdownBlock& k = d->blocks[b];
        switch (k.kind) {
        case MD_PARAGRAPH: out += "P"; break;
        case MD_HEADING: out += "H" + std::to_string(k.level); break;
        case MD_LIST_ITEM: out += std::string("L") + (k.ordered ? "o" : "u") + std::to_string(k.indent); break;
        case MD_QUOTE: out += "Q"; break;
        case MD_CODE: out += "C"; break;
        case MD_RULE: out += "R"; break;
        case MD_TABLE: out += "T"; break;
        case MD_IMAGE: out += "I"; break;
        }
        if (k.kind == MD_TABLE) {
            // A table is reached through indexes: the block names the table, the table a range of
            // rows, a row a range of cells, and a cell a range of runs. An empty cell prints
            // nothing between its bars, as in "b[p:1|]".
            const MarkdownTable& t = d->tables[k.table];
            out += std::to_string(t.columns);
            for (uint32_t r = t.firstRow; r < t.firstRow + t.rowCount; r++) {
                const MarkdownRow& row = d->rows[r];
                out += row.header ? " h[" : " b[";
                for (uint32_t c = 0; c < row.cellCount; c++) {
                    const MarkdownCell& cell = d->cells[row.firstCell + c];
                    if (c) out += "|";
                    out += runsText(d, cell.firstRun, cell.runCount);
                }
                out += "]";
            }
        } else if (k.kind != MD_RULE) {
            out += " \"" + std::string(d->text + k.textStart, k.textLength) + "\" ";
            out += runsText(d, k.firstRun, k.runCount);
        }
        out += "\n";
    }
    return out;
}

// Frees the document before returning, so a test that compares strings has nothing to clean up.
// "<null>" keeps a failed parse from looking like an empty document.
std::string parse(const std::string& text) {
    MarkdownDoc* d = markdownParse(text.data(), text.size());
    if (!d) return "<null>";
    std::string out = dump(d);
    markdownFree(d);
    return out;
}

struct Case {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(Markdown, SnippetsToBlocksAndRuns) {
    // Lines joined into one block get a space in the block text that belongs to no run: "one two"
    // has the runs one and two. Two spaces make one list level, up to 3, so ten spaces give 3 and
    // not 5. A table row takes the header's width: a short row is filled with empty cells, and the
    // z of a third cell is dropped. An unclosed fence also keeps the empty line after the last
    // newline, hence its extra line break.
    const Case cases[] = {
        {"setext 1", "Title\n=====\n", "H1 \"Title\" p:Title\n"},
        {"setext after two lines is text", "one\ntwo\n===\n", "P \"one two ===\" p:one,p:two,p:===\n"},
        {"dashes after two lines are a rule", "one\ntwo\n---\n", "P \"one two\" p:one,p:two\nR\n"},
        {"setext 2 with spaces", "Sub\n - - \n", "H2 \"Sub\" p:Sub\n"},
        {"hash then letter", "#tag\n", "P \"#tag\" p:#tag\n"},
        {"indented heading", "  # no\n", "P \"  # no\" p:  # no\n"},
        {"six hashes alone", "######\n", "H6 \"\" \n"},
        {"seven hashes", "####### x\n", "P \"####### x\" p:####### x\n"},
        {"heading keeps trailing hashes", "## Two ##  \n", "H2 \"Two ##  \" p:Two ##  \n"},
        {"heading extra spaces", "#   Wide\n", "H1 \"Wide\" p:Wide\n"},
        {"spaced dashes rule", "\n- - -\n", "R\n"},
        {"star item", "* word\n", "Lu0 \"word\" p:word\n"},
        {"plus item deeper", "    + deep\n", "Lu2 \"deep\" p:deep\n"},
        {"indent capped at 3", "          - far\n", "Lu3 \"far\" p:far\n"},
        {"year paren numbered", "1999) year\n", "Lo0 \"year\" p:year\n"},
        {"number without space", "1.x\n", "P \"1.x\" p:1.x\n"},
        {"tab stops the list skip", "\t- x\n", "P \"\t- x\" p:\t- x\n"},
        {"list then plain line", "- a\nplain\n", "Lu0 \"a\" p:a\nP \"plain\" p:plain\n"},
        {"fence to the end", "```c\nint a;\n\nb\n", "C \"int a;\n\nb\n\n\" c:int a;\n\nb\n\n\n"},
        {"fence closed", "```\nx\n```\nafter\n", "C \"x\n\" c:x\n\nP \"after\" p:after\n"},
        {"quote joined", "> one\n>two\n", "Q \"one two\" p:one,p:two\n"},
        {"quote then plain", "> q\nplain\n", "Q \"q\" p:q\nP \"plain\" p:plain\n"},
        {"quote ends at blank", "> q\n\n> r\n", "Q \"q\" p:q\nQ \"r\" p:r\n"},
        {"table", "| a | b |\n|---|:-:|\n| 1 |\n| x | y | z |\n",
         "T2 h[p:a|p:b] b[p:1|] b[p:x|p:y]\n"},
        {"bar over a letter row is text", "a | b\n--- | x\n", "P \"a | b --- | x\" p:a | b,p:--- | x\n"},
        {"table ends at a line without bar", "a|b\n-|-\nc|d\nend\n", "T2 h[p:a|p:b] b[p:c|p:d]\nP \"end\" p:end\n"},
        {"empty cell inside a row", "a||b\n-|-|-\n", "T3 h[p:a||p:b]\n"},
        {"image line", "![alt](pics/a.png \"t\")\n", "I \"pics/a.png\" p:pics/a.png\n"},
        {"image after words", "see ![alt](a.png)\n", "P \"see alt\" p:see ,l:alt\n"},
        {"image with empty path is text", "![alt]( )\n", "P \"alt\" l:alt\n"},
        {"paragraph closes before image", "text\n![a](b.png)\n", "P \"text\" p:text\nI \"b.png\" p:b.png\n"},
        {"link", "go [there](http://x) now\n", "P \"go there now\" p:go ,l:there,p: now\n"},
        {"reference link", "[label][ref]\n", "P \"label\" l:label\n"},
        {"incomplete link", "[open\n", "P \"[open\" p:[,p:open\n"},
        {"empty label", "a[](x)b\n", "P \"ab\" p:a,p:b\n"},
        {"web link", "<https://example.org>\n", "P \"https://example.org\" l:https://example.org\n"},
        {"bare http prefix literal", "<http://>\n", "P \"<http://>\" p:<,p:http://>\n"},
        {"snake case", "snake_case_word\n", "P \"snakecaseword\" p:snake,e:case,p:word\n"},
        {"escaped star", "\\*lit\\*\n", "P \"*lit*\" p:*,p:lit,p:*\n"},
        {"double emphasis", "**bold** x\n", "P \"bold x\" e:bold,p: x\n"},
        {"emphasis in link stays link", "[a *b*](u)\n", "P \"a b\" l:a ,l:b\n"},
        {"unclosed emphasis", "*open\n", "P \"*open\" p:*,p:open\n"},
        {"empty emphasis", "** x\n", "P \"** x\" p:**,p: x\n"},
        {"ellipsis entity", "wait&hellip;\n", "P \"wait...\" p:wait,p:...\n"},
        {"unknown entity", "&bogus;\n", "P \"&bogus;\" p:&,p:bogus;\n"},
        {"ampersand at the end", "a &\n", "P \"a &\" p:a ,p:&\n"},
        {"entity name too long", "&abcdefghijkl;\n", "P \"&abcdefghijkl;\" p:&,p:abcdefghijkl;\n"},
        {"code span", "use `make` now\n", "P \"use make now\" p:use ,c:make,p: now\n"},
        {"empty code span", "a``b\n", "P \"ab\" p:a,p:b\n"},
        {"lone backquote", "a`b\n", "P \"a`b\" p:a,p:`,p:b\n"},
        {"trailing backslash", "a\\\n", "P \"a\\\" p:a,p:\\\n"},
        {"crlf lines", "# T\r\nbody\r\n", "H1 \"T\" p:T\nP \"body\" p:body\n"},
        {"no final newline", "last", "P \"last\" p:last\n"},
        {"blank lines only", "\n \t\n", ""},
    };
    // An EXPECT with the case name, so one failing snippet does not hide the others.
    for (const Case& c : cases) EXPECT_EQ(parse(c.input), c.expected) << c.name;
}

TEST(Markdown, CellSplittingAndDelimiterRows) {
    struct Split {
        const char* line;
        std::vector<std::string> cells;
    } splits[] = {
        {"| a | b |", {"a", "b"}},
        {"a|b", {"a", "b"}},
        {"a||b", {"a", "", "b"}},
        {"  |x|", {"x"}},
        {"|", {}},
        {"1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                                        "12", "13", "14", "15", "16"}},
    };
    for (const Split& s : splits) {
        uint32_t starts[MARKDOWN_CELLS_MAX], lengths[MARKDOWN_CELLS_MAX];
        int n = markdownSplitCells(s.line, strlen(s.line), starts, lengths);
        std::vector<std::string> got;
        // The starts are byte offsets into the line with the blanks around the cell already
        // trimmed, so no text is copied by the splitter.
        for (int i = 0; i < n; i++) got.emplace_back(s.line + starts[i], lengths[i]);
        EXPECT_EQ(got, s.cells) << s.line;
    }
    // A sixteenth empty cell is never stored: at most 15 empty ones fit.
    std::string empties = "a" + std::string(20, '|');
    uint32_t starts[MARKDOWN_CELLS_MAX], lengths[MARKDOWN_CELLS_MAX];
    // The letter counts too: one filled cell and fourteen empty ones.
    EXPECT_EQ(markdownSplitCells(empties.data(), empties.size(), starts, lengths), 15);

    struct Delimiter {
        const char* line;
        // Every cell needs at least one dash, with optional colons at its ends. A cell of colons,
        // an empty cell between bars and a line without cells all fail.
        int is;
    } rows[] = {{"---|:-:", 1}, {"| --- |", 1}, {"|:--|--:|", 1}, {"--- | x", 0}, {":::", 0},
                {"---||---", 0}, {"", 0},     {"|", 0}};
    for (const Delimiter& d : rows) EXPECT_EQ(markdownIsDelimiterRow(d.line, strlen(d.line)), d.is) << d.line;
}

TEST(Markdown, TitleTakesTheFirstHeadingOnly) {
    // The first heading wins whatever its level: the second-level one stands before the
    // first-level one. The paragraph above it is passed over, and the marks for emphasis and code
    // are gone from the title.
    const char* text = "intro\n\n## First *bold* `code`\n# Second\n";
    MarkdownDoc* d = markdownParse(text, strlen(text));
    ASSERT_NE(d, nullptr);
    char title[64];
    markdownTitle(d, title, sizeof title);
    EXPECT_STREQ(title, "First bold code");
    // Room for five letters and the terminating zero, so a long title is cut and still terminated.
    char small[6];
    markdownTitle(d, small, sizeof small);
    EXPECT_STREQ(small, "First");
    markdownFree(d);

    MarkdownDoc* none = markdownParse("just text", 9);
    // Old contents show that the buffer is really written: without a heading, or without a
    // document, it must become an empty string and not keep its last title.
    strcpy(title, "stale");
    markdownTitle(none, title, sizeof title);
    EXPECT_STREQ(title, "");
    markdownTitle(nullptr, title, sizeof title);
    EXPECT_STREQ(title, "");
    markdownFree(none);
    markdownFree(nullptr);
}

TEST(Markdown, SearchFoldsAsciiOnly) {
    const char* text = "aaaa Word WORD word \xC3\x84iti \xC3\xA4iti";
    MarkdownDoc* d = markdownParse(text, strlen(text));
    ASSERT_NE(d, nullptr);
    SearchHit hits[8];
    // Hits do not overlap: in "aaaa" the second one starts at byte 2, where the first ended.
    // Offsets and lengths are in bytes of the document text, not of the Markdown source.
    ASSERT_EQ(markdownFindAll(d, "aa", hits, 8), 2);
    EXPECT_EQ(hits[0].offset, 0u);
    EXPECT_EQ(hits[1].offset, 2u);
    EXPECT_EQ(hits[1].length, 2u);
    EXPECT_EQ(markdownFindAll(d, "wOrD", hits, 8), 3);
    // The array size limits the result, and the return value is the number stored, not the number
    // present.
    EXPECT_EQ(markdownFindAll(d, "wOrD", hits, 2), 2) << "at most max";
    // Upper-case A-umlaut does not fold to the lower-case one.
    EXPECT_EQ(markdownFindAll(d, "\xC3\x84iti", hits, 8), 1);
    EXPECT_EQ(markdownFindAll(d, "\xC3\xA4iti", hits, 8), 1);
    // An empty search finds no hits, yet markdownContains below says yes to it: there is nothing
    // to highlight, but an empty filter lets each document through. A null search text gives no.
    EXPECT_EQ(markdownFindAll(d, "", hits, 8), 0);
    EXPECT_EQ(markdownFindAll(d, "word", hits, 0), 0);
    EXPECT_EQ(markdownFindAll(d, std::string(200, 'x').c_str(), hits, 8), 0);
    EXPECT_EQ(markdownContains(d, "WORD WORD"), 1);
    EXPECT_EQ(markdownContains(d, ""), 1);
    EXPECT_EQ(markdownContains(d, "absent"), 0);
    EXPECT_EQ(markdownContains(nullptr, "a"), 0);
    EXPECT_EQ(markdownContains(d, nullptr), 0);
    markdownFree(d);
}

// Every allocation in turn fails: the reader neither crashes nor leaks, and
// what it keeps stays consistent (runs inside the text, blocks over runs).
TEST(Markdown, AllocationFailuresDropElementsOnly) {
    // Holds every block kind and run style, so the failing allocation can hit the growth of each
    // array the reader keeps.
    const std::string text =
        "# Head\n\npara *em* `code` [link](x)\n- item\n1. one\n> quote\n```\ncode\n```\n---\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n![i](p.png)\n";
    MarkdownDoc* whole = markdownParse(text.data(), text.size());
    ASSERT_NE(whole, nullptr);
    std::string expected = dump(whole);
    markdownFree(whole);
    bool sawFull = false;
    // Moves the failure one allocation later each time. Once nth lies beyond the last allocation
    // nothing fails and the dump equals the reference, which ends the loop; 200 is just an upper
    // bound.
    for (int nth = 1; nth < 200 && !sawFull; nth++) {
        markdownTestFailAlloc(nth);
        MarkdownDoc* d = markdownParse(text.data(), text.size());
        // Switched off right after the parse, so the strings and checks below, and the next parse,
        // are not affected.
        markdownTestFailAlloc(0);
        if (!d) {
            EXPECT_EQ(nth, 1) << "only the record's own allocation gives null";
            continue;
        }
        // The sums here and below are made in 64 bits, since a start and a length near the 32-bit
        // limit could wrap and look valid.
        for (uint32_t r = 0; r < d->runCount; r++)
            EXPECT_LE((uint64_t)d->runs[r].start + d->runs[r].length, d->textCount) << nth;
        for (uint32_t b = 0; b < d->blockCount; b++) {
            const MarkdownBlock& k = d->blocks[b];
            EXPECT_LE((uint64_t)k.firstRun + k.runCount, d->runCount) << nth;
            EXPECT_LE((uint64_t)k.textStart + k.textLength, d->textCount) << nth;
            if (k.kind == MD_TABLE) {
                // ASSERT and not EXPECT: the next lines use the index, and a bad one would read
                // outside the table array.
                ASSERT_LT(k.table, d->tableCount) << nth;
                const MarkdownTable& t = d->tables[k.table];
                ASSERT_LE((uint64_t)t.firstRow + t.rowCount, d->rowCount) << nth;
                // A row that lost a cell must be dropped as a whole, because a reader steps
                // through the cells by the table's column count.
                for (uint32_t r = t.firstRow; r < t.firstRow + t.rowCount; r++)
                    EXPECT_EQ(d->rows[r].cellCount, t.columns) << nth;
            }
        }
        // The byte after the text is a zero that textCount does not include.
        if (d->text) EXPECT_EQ(d->text[d->textCount], 0) << nth;
        sawFull = dump(d) == expected;
        markdownFree(d);
    }
    EXPECT_TRUE(sawFull) << "a late enough failure leaves the whole document";
}

// A table whose record cannot be stored adds no block: the block would name
// another table's index.
TEST(Markdown, UnstorableTableAddsNoBlock) {
    const std::string text = "a|b\n-|-\n\nc|d\n-|-\n";
    MarkdownDoc* probe = markdownParse(text.data(), text.size());
    ASSERT_NE(probe, nullptr);
    // Confirms that the input makes two tables when nothing fails; otherwise the loop below could
    // pass without testing anything.
    ASSERT_EQ(probe->tableCount, 2u);
    markdownFree(probe);
    bool sawOneTable = false;
    // Starts at 2 because failing the first allocation gives no document at all, and the test
    // needs one.
    for (int nth = 2; nth < 80; nth++) {
        markdownTestFailAlloc(nth);
        MarkdownDoc* d = markdownParse(text.data(), text.size());
        markdownTestFailAlloc(0);
        ASSERT_NE(d, nullptr);
        // The table blocks name their own tables: headers "a" then "c",
        // never one table twice.
        std::string headers;
        // Joins the first header cell of each table block. If the first table could not be stored
        // but its block stayed, that block's index would later name the second table and the
        // result would be "p:cp:c".
        for (uint32_t b = 0; b < d->blockCount; b++) {
            if (d->blocks[b].kind != MD_TABLE) continue;
            ASSERT_LT(d->blocks[b].table, d->tableCount) << nth;
            const MarkdownTable& table = d->tables[d->blocks[b].table];
            const MarkdownRow& header = d->rows[table.firstRow];
            const MarkdownCell& cell = d->cells[header.firstCell];
            headers += runsText(d, cell.firstRun, cell.runCount);
        }
        EXPECT_TRUE(headers == "" || headers == "p:a" || headers == "p:c" || headers == "p:ap:c")
            << nth << " " << headers;
        // Proves that some run of the loop really lost one table and kept the other, which is the
        // situation under test.
        if (d->tableCount == 1) sawOneTable = true;
        markdownFree(d);
    }
    EXPECT_TRUE(sawOneTable);
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    // Reserved once, as the cases below build strings of several hundred thousand bytes.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++) out += piece;
    return out;
}

// Lines made of openers whose closer never comes (or comes once, far away):
// the searches for a closing byte look at each byte a bounded number of
// times, not once per opener, and the bytes all stay in the text.
TEST(Markdown, OpenersWithoutClosersAreReadInOnePass) {
    struct Long {
        std::string line;
        std::string ending;
    } cases[] = {
        {repeat("[", 100000), ""},
        {repeat("![a](", 100000), ""},
        {repeat("[a][", 50000), ""},
        {repeat("<", 100000), ""},
        {repeat("<http://", 20000), ""},
        {repeat("[", 100000) + "](x)", ""},
        {repeat("a[b", 50000) + "]", ""},
        {repeat("**a*", 40000), ""},
        {repeat("_\\_", 50000), ""},
        {repeat("*[", 50000) + "*", ""},
        {repeat("&", 100000), ""},
        {"`" + repeat("<[*", 40000), ""},
    };
    for (const Long& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 12));
        // The same line alone, twice in one paragraph, in a quote and in a list item, so each way
        // into the inline reader has to keep the bound.
        for (const std::string& text : {c.line, c.line + "\n" + c.line, "> " + c.line, "- " + c.line}) {
            // The counter runs on from one parse to the next, so the cost of this parse is the
            // difference.
            uint64_t before = markdownTestScanSteps();
            MarkdownDoc* d = markdownParse(text.data(), text.size());
            ASSERT_NE(d, nullptr);
            uint64_t steps = markdownTestScanSteps() - before;
            // For 100000 bytes the limit is 1.6 million steps. A search to the end for each opener
            // would take about 100000 * 100000 / 2, or five thousand million.
            EXPECT_LE(steps, 16 * (uint64_t)text.size()) << "closing searches looked at " << steps << " bytes";
            EXPECT_GT(d->textCount, 0u);
            // Marks can vanish and a line break becomes one space, so the text is no longer than
            // its source.
            EXPECT_LE(d->textCount, text.size());
            markdownFree(d);
        }
    }
    // Searches that start again after a closer was found, or after one
    // failed, find what a fresh search finds.
    struct Small {
        const char* input;
        const char* expected;
    } small[] = {
        {"[[[[](x)", "P \"[[[\" l:[,l:[,l:[\n"},
        {"![a](![a](", "P \"![a](![a](\" p:!,p:[,p:a](,p:!,p:[,p:a](\n"},
        {"[x] [y](z) [w](v)", "P \"[x] y w\" p:[,p:x] ,l:y,p: ,l:w\n"},
        {"[a][b [c][d] e]", "P \"a[d] e]\" l:a,p:[,p:d] e]\n"},
        {"a[ba[b](c)", "P \"aba[b\" p:a,l:ba,l:[,l:b\n"},
        {"**a***b**", "P \"ab*\" e:a,e:b,p:*\n"},
        {"*[*[*", "P \"[[*\" e:[,p:[,p:*\n"},
        {"_a\\_b_c_", "P \"a_bc_\" e:a,e:_,e:b,p:c,p:_\n"},
        {"<a> <http://x.y/z> <b", "P \"<a> http://x.y/z <b\" p:<,p:a> ,l:http://x.y/z,p: ,p:<,p:b\n"},
        {"`a` `b", "P \"a `b\" c:a,p: ,p:`,p:b\n"},
    };
    // In "[[[[](x)" the first bracket pairs with the one closing bracket, so the three between
    // them become link text. In "**a***b**" the double mark closes after a, a single pair encloses
    // b, and the last star has no partner and stays as text.
    for (const Small& c : small) EXPECT_EQ(parse(c.input), c.expected) << c.input;
}

}  // namespace
