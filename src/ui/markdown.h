#pragma once
// A small line-oriented Markdown reader for the manual's pages: one flat
// text buffer, styled runs over it, blocks, and the cells, rows and tables
// of pipe tables. Offsets instead of pointers, so a document is walked
// without allocation and freed array by array. Never logs; an allocation
// that fails drops the element concerned and parsing goes on.
#include <cstddef>
#include <cstdint>

constexpr uint32_t MARKDOWN_FIRST_CAPACITY = 16;
constexpr int MARKDOWN_CELLS_MAX = 16;
constexpr int MARKDOWN_ENTITY_NAME_MAX = 11;

enum MarkdownStyle : uint8_t {
    MD_STYLE_PLAIN = 0,
    MD_STYLE_EMPHASIS = 1,
    MD_STYLE_CODE = 2,
    MD_STYLE_LINK = 3,
};

enum MarkdownKind : uint8_t {
    MD_PARAGRAPH = 0,
    MD_HEADING = 1,
    MD_LIST_ITEM = 2,
    MD_QUOTE = 3,
    MD_CODE = 4,
    MD_RULE = 5,
    MD_TABLE = 6,
    MD_IMAGE = 7,
};

struct MarkdownRun {
    uint32_t start, length;
    uint8_t style;
};

struct MarkdownBlock {
    uint32_t textStart, textLength, firstRun, runCount;
    uint8_t kind, level, ordered, indent;
    uint32_t table;
};

struct MarkdownCell {
    uint32_t firstRun, runCount;
};

struct MarkdownRow {
    uint32_t firstCell, cellCount;
    uint8_t header;
};

struct MarkdownTable {
    uint32_t firstRow, rowCount, columns;
};

struct SearchHit {
    uint32_t offset, length;
};

// Each array grows from MARKDOWN_FIRST_CAPACITY by doubling; the text is
// NUL-terminated once it holds any byte.
struct MarkdownDoc {
    char* text;
    uint32_t textCount, textCapacity;
    MarkdownRun* runs;
    uint32_t runCount, runCapacity;
    MarkdownBlock* blocks;
    uint32_t blockCount, blockCapacity;
    MarkdownCell* cells;
    uint32_t cellCount, cellCapacity;
    MarkdownRow* rows;
    uint32_t rowCount, rowCapacity;
    MarkdownTable* tables;
    uint32_t tableCount, tableCapacity;
};

// Null only when the record itself cannot be allocated.
MarkdownDoc* markdownParse(const char* bytes, size_t length);
void markdownFree(MarkdownDoc* doc);
// The run texts of the first heading block, cut to size - 1 bytes.
void markdownTitle(const MarkdownDoc* doc, char* buffer, int size);
// Non-overlapping occurrences, ASCII letters compared without case.
int markdownFindAll(const MarkdownDoc* doc, const char* query, SearchHit* hits, int max);
int markdownContains(const MarkdownDoc* doc, const char* query);
// The search comparison on raw bytes (the manual's titles use it too).
int markdownMatchAt(const char* text, const char* query, size_t queryLength);
int markdownTextContains(const char* text, size_t textLength, const char* query);

// Building blocks of the parser.
void markdownInline(MarkdownDoc* doc, const char* bytes, size_t length, uint8_t style);
void markdownAppendRun(MarkdownDoc* doc, const char* bytes, size_t length, uint8_t style);
int markdownAppendText(MarkdownDoc* doc, const char* bytes, size_t length);
void markdownAddRun(MarkdownDoc* doc, uint32_t start, uint32_t length, uint8_t style);
void markdownAddBlock(MarkdownDoc* doc, uint8_t kind, uint8_t level, uint8_t ordered, uint8_t indent,
                      uint32_t textStart, uint32_t runStart);
void markdownPushBlock(MarkdownDoc* doc, const MarkdownBlock* block);
// Cell starts and lengths (offsets into line); at most MARKDOWN_CELLS_MAX.
int markdownSplitCells(const char* line, size_t length, uint32_t starts[MARKDOWN_CELLS_MAX],
                       uint32_t lengths[MARKDOWN_CELLS_MAX]);
int markdownIsDelimiterRow(const char* line, size_t length);
void markdownAddRow(MarkdownDoc* doc, uint32_t firstCell, uint32_t cellCount, uint8_t header);
// The new table's index, -1 when it could not be stored.
int32_t markdownAddTable(MarkdownDoc* doc, uint32_t firstRow, uint32_t rowCount, uint32_t columns);

// Test seam: the nth allocation of this reader from now on fails (0: none).
void markdownTestFailAlloc(int nth);
// Test seam: bytes looked at so far by the inline searches for a closing
// byte (links, web links, code spans, emphasis), to show they stay linear.
uint64_t markdownTestScanSteps();
