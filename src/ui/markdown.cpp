/*
 * Turns Markdown bytes into a MarkdownDoc. markdownParse cuts the input into lines, tries each
 * line against the block forms in a fixed order, and passes most block text to markdownInline,
 * which strips the syntax and appends text and styled runs. A block is recorded after its content
 * and takes in whatever was appended since the offsets noted at its start, so those offsets must
 * be read before the first append. Arrays grow through grow, and a failed growth drops an element
 * while the counts stay valid. The two test counters are file statics shared by all documents.
 */
#include "ui/markdown.h"

#include <cstdlib>
#include <cstring>

// ---- allocation ----

static int g_failAt;  // test seam: allocations left before one fails, 0 none

void markdownTestFailAlloc(int nth) { g_failAt = nth > 0 ? nth : 0; }

// Each allocation attempt calls this once. With g_failAt at 2 the first call leaves 1 and
// succeeds, the second reaches 0 and fails; 0 then switches the countdown off, so one request to
// fail costs exactly one allocation.
static bool failNow() {
    if (g_failAt <= 0) return false;
    return --g_failAt == 0;
}

static void* mdRealloc(void* p, size_t bytes) {
    if (failNow()) return nullptr;
    return realloc(p, bytes);
}

// Makes room for `more` further elements (plus `extra` spare ones, the text's
// terminator); false leaves the array as it was.
static bool grow(void** items, uint32_t* capacity, uint32_t count, uint64_t more, uint64_t extra, size_t size) {
    uint64_t need = (uint64_t)count + more + extra;
    if (need <= *capacity) return true;
    if (need > 0x7fffffffu) return false;
    // A null array has capacity 0 and starts from the first capacity: 40 bytes of text with their
    // terminator need 41, so 16 doubles to 32 and then 64.
    uint64_t cap = *capacity ? *capacity : MARKDOWN_FIRST_CAPACITY;
    while (cap < need) cap *= 2;
    // Doubling 16 goes from 2^30 straight to 2^31, past the limit; the clamp still covers need,
    // which was checked against the same limit above.
    if (cap > 0x7fffffffu) cap = 0x7fffffffu;
    void* p = mdRealloc(*items, (size_t)cap * size);
    if (!p) return false;
    *items = p;
    *capacity = (uint32_t)cap;
    return true;
}

// ---- building blocks ----

int markdownAppendText(MarkdownDoc* doc, const char* bytes, size_t length) {
    if (!doc) return 0;
    if (length == 0) return 1;
    // The one extra element is room for the terminator, which textCount leaves out.
    if (!grow((void**)&doc->text, &doc->textCapacity, doc->textCount, length, 1, 1)) return 0;
    // bytes must not point into doc->text, since the growth above may have moved that buffer.
    memcpy(doc->text + doc->textCount, bytes, length);
    doc->textCount += (uint32_t)length;
    doc->text[doc->textCount] = 0;
    return 1;
}

void markdownAddRun(MarkdownDoc* doc, uint32_t start, uint32_t length, uint8_t style) {
    if (!doc) return;
    if (!grow((void**)&doc->runs, &doc->runCapacity, doc->runCount, 1, 0, sizeof(MarkdownRun))) return;
    doc->runs[doc->runCount++] = {start, length, style};
}

void markdownAppendRun(MarkdownDoc* doc, const char* bytes, size_t length, uint8_t style) {
    if (!doc || length == 0) return;
    uint32_t start = doc->textCount;
    if (!markdownAppendText(doc, bytes, length)) return;
    markdownAddRun(doc, start, (uint32_t)length, style);
}

void markdownPushBlock(MarkdownDoc* doc, const MarkdownBlock* block) {
    if (!doc || !block) return;
    if (!grow((void**)&doc->blocks, &doc->blockCapacity, doc->blockCount, 1, 0, sizeof(MarkdownBlock))) return;
    doc->blocks[doc->blockCount++] = *block;
}

// Closes a range rather than taking a length: with textStart 10 and textCount 25 the block gets 15
// bytes. It must therefore be called before anything belonging to the next block is appended.
void markdownAddBlock(MarkdownDoc* doc, uint8_t kind, uint8_t level, uint8_t ordered, uint8_t indent,
                      uint32_t textStart, uint32_t runStart) {
    if (!doc) return;
    MarkdownBlock b = {};
    if (textStart > doc->textCount) textStart = doc->textCount;
    if (runStart > doc->runCount) runStart = doc->runCount;
    b.textStart = textStart;
    b.textLength = doc->textCount - textStart;
    b.firstRun = runStart;
    b.runCount = doc->runCount - runStart;
    b.kind = kind;
    b.level = level;
    b.ordered = ordered;
    b.indent = indent;
    markdownPushBlock(doc, &b);
}

static bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

// One leading bar is skipped and every later bar ends a cell, so "| a || b |" gives a, an empty
// cell and b, with starts 2, 5 and 7. A backslash does not hide a bar here.
int markdownSplitCells(const char* line, size_t length, uint32_t starts[MARKDOWN_CELLS_MAX],
                       uint32_t lengths[MARKDOWN_CELLS_MAX]) {
    size_t i = 0;
    while (i < length && isSpaceTab(line[i])) i++;
    if (i < length && line[i] == '|') i++;
    int count = 0;
    while (i < length) {
        size_t a = i;
        while (i < length && line[i] != '|') i++;
        bool atBar = i < length;
        size_t s = a, e = i;
        while (s < e && isSpaceTab(line[s])) s++;
        while (e > s && isSpaceTab(line[e - 1])) e--;
        if (e > s) {
            if (count < MARKDOWN_CELLS_MAX) {
                starts[count] = (uint32_t)s;
                lengths[count] = (uint32_t)(e - s);
                count++;
            }
        } else if (atBar && count < MARKDOWN_CELLS_MAX - 1) {
            // An empty cell counts only when a bar closes it, so blanks after the last bar add
            // nothing. The last slot is withheld from empty cells and stays free for one with
            // text.
            starts[count] = (uint32_t)s;
            lengths[count] = 0;
            count++;
        }
        if (atBar) i++;
    }
    return count;
}

// Each cell needs at least one dash and may otherwise hold colons and blanks. A bare "---" passes
// as one cell, so the caller checks the line above for a bar.
int markdownIsDelimiterRow(const char* line, size_t length) {
    uint32_t starts[MARKDOWN_CELLS_MAX], lengths[MARKDOWN_CELLS_MAX];
    int n = markdownSplitCells(line, length, starts, lengths);
    if (n < 1) return 0;
    for (int c = 0; c < n; c++) {
        if (lengths[c] == 0) return 0;
        bool dash = false;
        for (uint32_t k = 0; k < lengths[c]; k++) {
            char ch = line[starts[c] + k];
            if (ch == '-') dash = true;
            else if (ch != ':' && !isSpaceTab(ch)) return 0;
        }
        if (!dash) return 0;
    }
    return 1;
}

static bool addCell(MarkdownDoc* doc, uint32_t firstRun, uint32_t runCount) {
    if (!grow((void**)&doc->cells, &doc->cellCapacity, doc->cellCount, 1, 0, sizeof(MarkdownCell))) return false;
    doc->cells[doc->cellCount++] = {firstRun, runCount};
    return true;
}

void markdownAddRow(MarkdownDoc* doc, uint32_t firstCell, uint32_t cellCount, uint8_t header) {
    if (!doc) return;
    if (!grow((void**)&doc->rows, &doc->rowCapacity, doc->rowCount, 1, 0, sizeof(MarkdownRow))) return;
    doc->rows[doc->rowCount++] = {firstCell, cellCount, header};
}

int32_t markdownAddTable(MarkdownDoc* doc, uint32_t firstRow, uint32_t rowCount, uint32_t columns) {
    if (!doc) return -1;
    if (!grow((void**)&doc->tables, &doc->tableCapacity, doc->tableCount, 1, 0, sizeof(MarkdownTable))) return -1;
    doc->tables[doc->tableCount] = {firstRow, rowCount, columns};
    return (int32_t)doc->tableCount++;
}

// ---- inline syntax ----

static bool isSpecial(char c) {
    return c == '!' || c == '&' || c == '*' || c == '<' || c == '[' || c == '\\' || c == '_' || c == '`';
}

struct Entity {
    const char* name;
    const char* text;
};

// Names are matched exactly, case included, without the '&' and ';'. One longer than
// MARKDOWN_ENTITY_NAME_MAX would never be found, because the search for the ';' gives up first.
static const Entity ENTITIES[] = {
    {"amp", "&"},  {"lt", "<"},       {"gt", ">"},    {"quot", "\""}, {"apos", "'"},  {"nbsp", " "},
    {"hellip", "..."}, {"mdash", "--"}, {"ndash", "-"}, {"times", "x"}, {"copy", "(c)"},
};

// Every search for a closing byte starts again at each opening one, so each
// remembers where it last ended: with no closer between its last start and
// the closer it found, a later start up to that closer finds the same one.
// Each kind of search starts further right each time, so a line is walked
// once per kind, not once per opening byte.
struct CloseMemo {
    size_t from, at;  // no match in [from, at); at is the match, or the end
    bool valid;
};

struct InlineScan {
    CloseMemo label, reference, target, web, code;
    CloseMemo emphasis[2][2];  // '*' or '_', single or double
};

static uint64_t g_scanSteps;  // test seam: bytes the closing searches looked at

uint64_t markdownTestScanSteps() { return g_scanSteps; }

// Gives the offset of want at or after from, or length. In "[a [b" the first search runs from 1 to
// the end and stores 5; the second starts at 4, falls inside that range and returns 5 without
// looking at a byte.
static size_t closeAt(CloseMemo* memo, const char* b, size_t length, size_t from, char want) {
    if (memo->valid && from >= memo->from && from <= memo->at) return memo->at;
    size_t k = from;
    while (k < length && b[k] != want) k++;
    g_scanSteps += k - from + 1;
    *memo = {from, k, true};
    return k;
}

// The closing delimiter of emphasis opened before from, or length. A
// backslash hides the byte after it; every start lies on the same
// backslash pairing as the segment's start, so the memo holds across them.
static size_t emphasisCloseAt(CloseMemo* memo, const char* b, size_t length, size_t from, char c, size_t width) {
    if (memo->valid && from >= memo->from && from <= memo->at) return memo->at;
    size_t k = from, close = length;
    while (k < length) {
        if (b[k] == '\\') {
            // May step past length when the backslash is the last byte, which is why the step
            // count below is clamped.
            k += 2;
            continue;
        }
        // A single delimiter closes at the first matching byte, even one that begins a pair; a
        // double one needs both bytes, so a lone '*' inside "**" text is passed over.
        if (b[k] == c && (width == 1 || (k + 1 < length && b[k + 1] == c))) {
            close = k;
            break;
        }
        k++;
    }
    g_scanSteps += (k < length ? k : length) - from + 1;
    *memo = {from, close, true};
    return close;
}

// A complete link at b[at] == '[': the bytes consumed, 0 when incomplete.
static size_t linkAt(MarkdownDoc* doc, InlineScan* scan, const char* b, size_t length, size_t at) {
    size_t close = closeAt(&scan->label, b, length, at + 1, ']');
    if (close + 1 >= length) return 0;
    char open = b[close + 1];
    CloseMemo* memo = open == '(' ? &scan->target : (open == '[' ? &scan->reference : nullptr);
    if (!memo) return 0;
    size_t end = closeAt(memo, b, length, close + 2, open == '(' ? ')' : ']');
    if (end >= length) return 0;
    // Only the label is kept, in link style; the target is not stored. Nothing is appended until
    // both closers are found, so a return of 0 leaves the document untouched and the caller can
    // emit the '[' itself.
    markdownInline(doc, b + at + 1, close - at - 1, MD_STYLE_LINK);
    // For "[ab](cd)" at 0, close is 3 and end is 7, so 8 bytes are consumed.
    return end + 1 - at;
}

// Walks the segment from left to right and calls itself for the inside of links and emphasis.
// Those segments are strictly shorter than the one that holds them, which ends the recursion.
void markdownInline(MarkdownDoc* doc, const char* b, size_t length, uint8_t style) {
    if (!doc || !b) return;
    // Only plain text turns into emphasis; inside a link, emphasised text keeps the link style, as
    // a run has a single style value.
    uint8_t emphasis = style != MD_STYLE_PLAIN ? style : (uint8_t)MD_STYLE_EMPHASIS;
    InlineScan scan = {};
    size_t pos = 0;
    while (pos < length) {
        char c = b[pos];
        if (!isSpecial(c)) {
            size_t end = pos;
            while (end < length && !isSpecial(b[end])) end++;
            markdownAppendRun(doc, b + pos, end - pos, style);
            pos = end;
            continue;
        }
        if (c == '\\') {
            if (pos + 1 < length) {
                markdownAppendRun(doc, b + pos + 1, 1, style);
                pos += 2;
            } else {
                markdownAppendRun(doc, b + pos, 1, style);
                pos++;
            }
            continue;
        }
        if (c == '[' || (c == '!' && pos + 1 < length && b[pos + 1] == '[')) {
            // An inline image is treated as a link showing its label: the '!' vanishes if the link
            // is complete. If not, the '!' alone is emitted below and the '[' gets its own turn.
            size_t at = c == '!' ? pos + 1 : pos;
            size_t used = linkAt(doc, &scan, b, length, at);
            if (used) {
                pos = at + used;
                continue;
            }
        } else if (c == '&') {
            size_t limit = pos + 1 + MARKDOWN_ENTITY_NAME_MAX;  // where the ';' may be at the latest
            size_t semi = pos + 1;
            while (semi < length && semi <= limit && b[semi] != ';') semi++;
            if (pos + 1 < length && semi < length && semi <= limit && b[semi] == ';') {
                size_t nameLength = semi - pos - 1;
                const Entity* found = nullptr;
                for (const Entity& e : ENTITIES)
                    if (strlen(e.name) == nameLength && memcmp(e.name, b + pos + 1, nameLength) == 0) found = &e;
                if (found) {
                    markdownAppendRun(doc, found->text, strlen(found->text), style);
                    pos = semi + 1;
                    continue;
                }
            }
        } else if (c == '*' || c == '_') {
            size_t width = pos + 1 < length && b[pos + 1] == c ? 2 : 1;
            size_t start = pos + width;
            CloseMemo* memo = &scan.emphasis[c == '_'][width - 1];
            size_t close = emphasisCloseAt(memo, b, length, start, c, width);
            // Empty emphasis is refused: in "****" start and close are both 2, so the opening pair
            // is emitted as text, and then the second pair.
            if (close < length && close > start) {
                markdownInline(doc, b + start, close - start, emphasis);
                pos = close + width;
                continue;
            }
            markdownAppendRun(doc, b + pos, width, style);
            pos += width;
            continue;
        } else if (c == '<') {
            size_t close = closeAt(&scan.web, b, length, pos + 1, '>');
            size_t inner = close - pos - 1;
            if (close < length && inner >= 8 &&
                (memcmp(b + pos + 1, "http://", 7) == 0 || memcmp(b + pos + 1, "https://", 8) == 0)) {
                markdownAppendRun(doc, b + pos + 1, inner, MD_STYLE_LINK);
                pos = close + 1;
                continue;
            }
        } else if (c == '`') {
            // The inside of a code span is taken as it stands: no escapes, links or emphasis, and
            // the outer style gives way to code. An empty span yields no run but is still
            // consumed.
            size_t close = closeAt(&scan.code, b, length, pos + 1, '`');
            if (close < length) {
                markdownAppendRun(doc, b + pos + 1, close - pos - 1, MD_STYLE_CODE);
                pos = close + 1;
                continue;
            }
        }
        // Any special character that formed nothing stands for itself.
        markdownAppendRun(doc, b + pos, 1, style);
        pos++;
    }
}

// ---- blocks ----

struct Line {
    const char* p;
    size_t n;
};

struct LineList {
    Line* items;
    uint32_t count, capacity;
};

// Lines borrow from bytes, which must outlive them; only the array is allocated. The loop runs one
// step past the last byte so the final line needs no newline: "a\nb" gives two lines, and "a\n"
// gives a and an empty one.
static void splitLines(const char* bytes, size_t length, LineList* out) {
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && bytes[i] != '\n') continue;
        size_t n = i - start;
        if (i < length && n > 0 && bytes[i - 1] == '\r') n--;
        if (grow((void**)&out->items, &out->capacity, out->count, 1, 0, sizeof(Line)))
            out->items[out->count++] = {bytes + start, n};
        start = i + 1;
    }
}

static bool blank(const Line& l) {
    for (size_t i = 0; i < l.n; i++)
        if (!isSpaceTab(l.p[i])) return false;
    return true;
}

static bool fence(const Line& l) { return l.n > 2 && l.p[0] == '`' && l.p[1] == '`' && l.p[2] == '`'; }

static bool setextUnderline(const Line& l, uint8_t* level) {
    size_t i = 0;
    while (i < l.n && isSpaceTab(l.p[i])) i++;
    if (i >= l.n || (l.p[i] != '=' && l.p[i] != '-')) return false;
    char c = l.p[i];
    for (size_t k = i + 1; k < l.n; k++)
        if (l.p[k] != c && !isSpaceTab(l.p[k])) return false;
    *level = c == '=' ? 1 : 2;
    return true;
}

// Level 1..6 and the text start, or 0.
static int headingAt(const Line& l, size_t* textStart) {
    size_t n = 0;
    while (n < l.n && l.p[n] == '#') n++;
    if (n < 1 || n > 6) return 0;
    if (n == l.n) {
        *textStart = n;
        return (int)n;
    }
    if (l.p[n] != ' ') return 0;
    size_t t = n + 1;
    while (t < l.n && l.p[t] == ' ') t++;
    *textStart = t;
    return (int)n;
}

// Blanks between the marks are allowed, so "* * *" is a rule. listItem would accept the same line,
// so this test has to come first.
static bool ruleLine(const Line& l) {
    char kind = 0;
    int count = 0;
    for (size_t i = 0; i < l.n; i++) {
        char c = l.p[i];
        if (isSpaceTab(c)) continue;
        if (c != '*' && c != '-' && c != '_') return false;
        if (kind && c != kind) return false;
        kind = c;
        count++;
    }
    return count >= 3;
}

// Writes its outputs only when it returns true. Two leading spaces make one indent level, capped
// at 3: 5 spaces give 2 and 10 give 3. The number of an ordered item is not kept, only the fact
// that it had one.
static bool listItem(const Line& l, uint8_t* ordered, uint8_t* indent, size_t* textStart) {
    size_t i = 0;
    while (i < l.n && l.p[i] == ' ') i++;
    if (i >= l.n) return false;
    size_t markerEnd;
    char c = l.p[i];
    if ((c == '*' || c == '+' || c == '-') && i + 1 < l.n && l.p[i + 1] == ' ') {
        markerEnd = i;
        *ordered = 0;
    } else {
        size_t j = i;
        while (j < l.n && l.p[j] >= '0' && l.p[j] <= '9') j++;
        if (j == i || j + 1 >= l.n || (l.p[j] != '.' && l.p[j] != ')') || l.p[j + 1] != ' ') return false;
        markerEnd = j;
        *ordered = 1;
    }
    size_t t = markerEnd + 2;
    while (t < l.n && l.p[t] == ' ') t++;
    *textStart = t;
    *indent = (uint8_t)(i / 2 > 3 ? 3 : i / 2);
    return true;
}

// The quote text start when the line is a quote line, else SIZE_MAX.
static size_t quoteText(const Line& l) {
    size_t i = 0;
    while (i < l.n && l.p[i] == ' ') i++;
    if (i >= l.n || l.p[i] != '>') return (size_t)-1;
    i++;
    if (i < l.n && l.p[i] == ' ') i++;
    return i;
}

static bool hasBar(const Line& l) { return memchr(l.p, '|', l.n) != nullptr; }

// Image line: the path's start and length.
static bool imageLine(const Line& l, size_t* pathStart, size_t* pathLength) {
    if (l.n <= 4 || l.p[0] != '!' || l.p[1] != '[') return false;
    size_t close = 2;
    while (close < l.n && l.p[close] != ']') close++;
    if (close + 1 >= l.n || l.p[close + 1] != '(') return false;
    size_t end = close + 2;
    while (end < l.n && l.p[end] != ')') end++;
    if (end >= l.n) return false;
    for (size_t k = end + 1; k < l.n; k++)
        if (!isSpaceTab(l.p[k]) && l.p[k] != '\r') return false;
    size_t s = close + 2;
    while (s < end && isSpaceTab(l.p[s])) s++;
    // The path ends at the first blank, so a title after it is dropped; an empty path returns
    // false.
    size_t e = s;
    while (e < end && !isSpaceTab(l.p[e])) e++;
    *pathStart = s;
    *pathLength = e - s;
    return e > s;
}

// The paragraph being collected. Its text and runs are already in the document while it is open;
// only the block is missing, and lines tells whether an underline may still turn it into a
// heading.
struct Paragraph {
    bool open;
    uint32_t textStart, runStart;
    int lines;
};

static void closeParagraph(MarkdownDoc* doc, Paragraph* para) {
    if (!para->open) return;
    markdownAddBlock(doc, MD_PARAGRAPH, 0, 0, 0, para->textStart, para->runStart);
    para->open = false;
}

// The table whose header is lines[at]; the index of the first line after it.
static uint32_t readTable(MarkdownDoc* doc, const LineList* lines, uint32_t at) {
    const Line& head = lines->items[at];
    uint32_t starts[MARKDOWN_CELLS_MAX], lengths[MARKDOWN_CELLS_MAX];
    int columns = markdownSplitCells(head.p, head.n, starts, lengths);
    uint32_t firstRow = doc->rowCount;
    uint32_t firstCell = doc->cellCount;
    uint32_t stored = 0;
    for (int c = 0; c < columns; c++) {
        uint32_t run = doc->runCount;
        markdownInline(doc, head.p + starts[c], lengths[c], MD_STYLE_PLAIN);
        if (addCell(doc, run, doc->runCount - run)) stored++;
    }
    bool rowsWhole = stored == (uint32_t)columns;
    // markdownAddRow reports nothing, so the row count before and after shows whether the header
    // row was stored.
    uint32_t rowsBefore = doc->rowCount;
    if (rowsWhole) markdownAddRow(doc, firstCell, stored, 1);
    rowsWhole = rowsWhole && doc->rowCount == rowsBefore + 1;
    uint32_t i = at + 2;
    for (; i < lines->count; i++) {
        const Line& l = lines->items[i];
        if (blank(l) || !hasBar(l)) break;
        int n = markdownSplitCells(l.p, l.n, starts, lengths);
        uint32_t rowCell = doc->cellCount;
        uint32_t rowStored = 0;
        // The header sets the width: with 3 columns, a row of 2 gains an empty cell and a row of 5
        // loses two.
        for (int c = 0; c < columns; c++) {
            uint32_t run = doc->runCount;
            if (c < n) markdownInline(doc, l.p + starts[c], lengths[c], MD_STYLE_PLAIN);
            if (addCell(doc, run, doc->runCount - run)) rowStored++;
        }
        // A row short of cells would break the rule that every row holds
        // column-count cells; it is dropped like any element that cannot
        // be stored.
        if (rowStored == (uint32_t)columns) markdownAddRow(doc, rowCell, rowStored, 0);
    }
    uint32_t rowCount = doc->rowCount - firstRow;
    // Without its header the table is not recorded, yet its lines still count as read, so they do
    // not come back as paragraphs.
    if (rowsWhole) {
        int32_t table = markdownAddTable(doc, firstRow, rowCount, (uint32_t)columns);
        if (table >= 0) {
            MarkdownBlock b = {};
            b.kind = MD_TABLE;
            // The block carries only the table index; its text and run ranges stay zero and the
            // content is reached through rows and cells.
            b.table = (uint32_t)table;
            markdownPushBlock(doc, &b);
        }
    }
    return i;
}

// The caller owns the result and releases it with markdownFree. Each branch of the loop moves i
// forward by at least one line, and the order of the tests decides lines that fit several forms.
MarkdownDoc* markdownParse(const char* bytes, size_t length) {
    if (failNow()) return nullptr;
    MarkdownDoc* doc = (MarkdownDoc*)calloc(1, sizeof(MarkdownDoc));
    if (!doc) return nullptr;
    if (!bytes) length = 0;
    LineList lines = {};
    if (length > 0 || bytes) splitLines(bytes ? bytes : "", length, &lines);
    Paragraph para = {};
    uint32_t i = 0;
    while (i < lines.count) {
        const Line& l = lines.items[i];
        size_t start = 0, size = 0;
        uint8_t level = 0, ordered = 0, indent = 0;
        int heading;
        if (blank(l)) {
            closeParagraph(doc, &para);
            i++;
        } else if (fence(l)) {
            closeParagraph(doc, &para);
            uint32_t textStart = doc->textCount, runStart = doc->runCount;
            i++;
            while (i < lines.count && !fence(lines.items[i])) {
                markdownAppendText(doc, lines.items[i].p, lines.items[i].n);
                markdownAppendText(doc, "\n", 1);
                i++;
            }
            if (i < lines.count) i++;  // the closing fence
            markdownAddRun(doc, textStart, doc->textCount - textStart, MD_STYLE_CODE);
            markdownAddBlock(doc, MD_CODE, 0, 0, 0, textStart, runStart);
        } else if (para.open && para.lines == 1 && setextUnderline(l, &level)) {
            // Comes before the rule test because "---" fits both. The first line's text is already
            // in the document, so the paragraph's start offsets are reused and no paragraph block
            // is added; after two lines, "---" closes the paragraph and becomes a rule.
            markdownAddBlock(doc, MD_HEADING, level, 0, 0, para.textStart, para.runStart);
            para.open = false;
            i++;
        } else if ((heading = headingAt(l, &start)) > 0) {
            closeParagraph(doc, &para);
            uint32_t textStart = doc->textCount, runStart = doc->runCount;
            markdownInline(doc, l.p + start, l.n - start, MD_STYLE_PLAIN);
            markdownAddBlock(doc, MD_HEADING, (uint8_t)heading, 0, 0, textStart, runStart);
            i++;
        } else if (ruleLine(l)) {
            closeParagraph(doc, &para);
            MarkdownBlock b = {};
            b.kind = MD_RULE;
            markdownPushBlock(doc, &b);
            i++;
        } else if (listItem(l, &ordered, &indent, &start)) {
            closeParagraph(doc, &para);
            uint32_t textStart = doc->textCount, runStart = doc->runCount;
            markdownInline(doc, l.p + start, l.n - start, MD_STYLE_PLAIN);
            markdownAddBlock(doc, MD_LIST_ITEM, 0, ordered, indent, textStart, runStart);
            i++;
        } else if (quoteText(l) != (size_t)-1) {
            closeParagraph(doc, &para);
            uint32_t textStart = doc->textCount, runStart = doc->runCount;
            bool first = true;
            while (i < lines.count && !blank(lines.items[i]) && (start = quoteText(lines.items[i])) != (size_t)-1) {
                const Line& q = lines.items[i];
                // The joining space is text without a run, so it lies in the block's text range,
                // between the runs of the two lines.
                if (!first) markdownAppendText(doc, " ", 1);
                markdownInline(doc, q.p + start, q.n - start, MD_STYLE_PLAIN);
                first = false;
                i++;
            }
            markdownAddBlock(doc, MD_QUOTE, 0, 0, 0, textStart, runStart);
        } else if (hasBar(l) && i + 1 < lines.count &&
                   markdownIsDelimiterRow(lines.items[i + 1].p, lines.items[i + 1].n)) {
            closeParagraph(doc, &para);
            i = readTable(doc, &lines, i);
        } else if (imageLine(l, &start, &size)) {
            closeParagraph(doc, &para);
            uint32_t textStart = doc->textCount, runStart = doc->runCount;
            markdownAppendRun(doc, l.p + start, size, MD_STYLE_PLAIN);
            markdownAddBlock(doc, MD_IMAGE, 0, 0, 0, textStart, runStart);
            i++;
        } else {
            if (para.open) {
                markdownAppendText(doc, " ", 1);
            } else {
                para.open = true;
                para.textStart = doc->textCount;
                para.runStart = doc->runCount;
                para.lines = 0;
            }
            markdownInline(doc, l.p, l.n, MD_STYLE_PLAIN);
            para.lines++;
            i++;
        }
    }
    closeParagraph(doc, &para);
    free(lines.items);
    return doc;
}

void markdownFree(MarkdownDoc* doc) {
    if (!doc) return;
    free(doc->text);
    free(doc->runs);
    free(doc->blocks);
    free(doc->cells);
    free(doc->rows);
    free(doc->tables);
    free(doc);
}

// The buffer is terminated from the start, so a null document or one without a heading gives an
// empty string. Only the first heading counts, even when it holds no text.
void markdownTitle(const MarkdownDoc* doc, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!doc) return;
    for (uint32_t b = 0; b < doc->blockCount; b++) {
        const MarkdownBlock& block = doc->blocks[b];
        if (block.kind != MD_HEADING) continue;
        int used = 0;
        for (uint32_t r = block.firstRun; r < block.firstRun + block.runCount && r < doc->runCount; r++) {
            const MarkdownRun& run = doc->runs[r];
            // Written as a subtraction so that start plus length cannot wrap.
            if (run.start > doc->textCount || run.length > doc->textCount - run.start) continue;
            // One byte is held back for the terminator: size 8 with 5 used leaves 2.
            int room = size - 1 - used;
            if (room <= 0) break;
            int n = run.length < (uint32_t)room ? (int)run.length : room;
            memcpy(buffer + used, doc->text + run.start, (size_t)n);
            used += n;
        }
        buffer[used] = 0;
        return;
    }
}

// ---- search ----

static inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

// The caller must make sure that queryLength bytes can be read at text; no end is checked here.
int markdownMatchAt(const char* text, const char* query, size_t queryLength) {
    for (size_t k = 0; k < queryLength; k++)
        if (fold((unsigned char)text[k]) != fold((unsigned char)query[k])) return 0;
    return 1;
}

int markdownTextContains(const char* text, size_t textLength, const char* query) {
    if (!query) return 0;
    size_t q = strlen(query);
    // An empty query is contained in everything, even in null text, since this comes before the
    // text test; markdownFindAll returns no hits for it.
    if (q == 0) return 1;
    if (!text || textLength < q) return 0;
    for (size_t p = 0; p + q <= textLength; p++)
        if (markdownMatchAt(text + p, query, q)) return 1;
    return 0;
}

int markdownFindAll(const MarkdownDoc* doc, const char* query, SearchHit* hits, int max) {
    if (!doc || !query || !hits || max <= 0) return 0;
    size_t q = strlen(query);
    if (q == 0 || !doc->text || doc->textCount < q) return 0;
    int found = 0;
    size_t p = 0;
    while (p + q <= doc->textCount && found < max) {
        if (markdownMatchAt(doc->text + p, query, q)) {
            hits[found++] = {(uint32_t)p, (uint32_t)q};
            // Jumps past the hit so hits cannot overlap: "aa" in "aaaa" is found at 0 and 2.
            p += q;
        } else {
            p++;
        }
    }
    return found;
}

int markdownContains(const MarkdownDoc* doc, const char* query) {
    if (!doc || !query) return 0;
    return markdownTextContains(doc->text, doc->textCount, query);
}
