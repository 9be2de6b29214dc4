#pragma once
// Visual rows of a TextBuffer: each line wrapped at a width with the editing
// font, each row cut into runs of one style from the caller's spans. Lines
// are wrapped lazily when asked for and kept until the text, the width, the
// font or the spans change; one counter bump invalidates everything.
// Main thread only.
#include <cstdint>

struct TextBuffer;
struct UiFont;

constexpr uint32_t LAYOUT_LINES_START = 64;
constexpr uint32_t LAYOUT_ROWS_START = 256;
constexpr uint32_t LAYOUT_RUNS_START = 256;
constexpr uint32_t LAYOUT_SPANS_START = 8;
constexpr uint32_t LAYOUT_SCRATCH_START = 256;
constexpr float LAYOUT_NO_WRAP_LIMIT = 1e9f;

struct LineCacheEntry {
    uint64_t generation;  // valid only when it equals the layout's
    uint32_t firstRow, rowCount;
    uint32_t firstRun, runCount;
};

// The rows of a line cover its bytes without the newline; an empty line has
// one row of length 0 and no runs.
struct LayoutRow {
    uint32_t start;  // absolute byte position
    uint32_t length;
    uint32_t line;
    uint32_t firstRun, runCount;
};

// Given by the caller in ascending, non-overlapping order; edits do not move them.
struct StyleSpan {
    uint32_t start, length, style;
};

struct StyleRun {
    uint32_t start, length, style;  // style 0 outside every span
};

struct TextLayout {
    TextBuffer* buffer;  // not owned
    UiFont* font;        // not owned
    float wrapWidth;     // 0 or less: no wrapping; written by the text area every frame
    uint64_t generation;
    uint64_t seenVersion;
    float seenWrapWidth;
    float rowHeight;
    float lineHeight;
    float spacing;
    LineCacheEntry* lines;
    uint32_t lineCapacity;
    LayoutRow* rows;
    uint32_t rowCount, rowCapacity;
    StyleRun* runs;
    uint32_t runCount, runCapacity;
    StyleSpan* spans;
    uint32_t spanCount, spanCapacity;
    char* scratch;  // one line's bytes and a zero byte
    uint32_t scratchCapacity;
};

struct LayoutLine {
    const LayoutRow* rows;  // valid until the next call that may add rows
    const StyleRun* runs;   // the whole run array; rows index into it
    uint32_t rowCount;
};

TextLayout* layoutCreate(TextBuffer* buffer, UiFont* font);
void layoutDestroy(TextLayout* layout);
void layoutRevalidate(TextLayout* layout);
int layoutEnsureLines(TextLayout* layout, uint32_t line, LayoutLine* out);
void layoutEnsureScratch(TextLayout* layout, uint32_t line);
void layoutSetSpans(TextLayout* layout, const StyleSpan* spans, uint32_t count);
void layoutSetFont(TextLayout* layout, UiFont* font);

// Test seam: the nth growth of a layout table from now on fails (0: none).
void layoutTestFailAlloc(int nth);
