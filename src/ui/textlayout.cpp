/*
 * Wraps one text line at a time and appends its rows and style runs to two growing arrays that all
 * lines share. layoutEnsureLines drives it: it checks for changes, finds the line's cache entry
 * and, if the entry's generation is stale, copies the text to scratch and wraps it. Lines
 * therefore sit in the arrays in the order they were asked for, though the rows of one line stay
 * together. A change of text, width, font or spans raises the generation and empties both arrays
 * without freeing them.
 */
#include "ui/textlayout.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/textbuffer.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

// Counts down on each table growth and in layoutCreate; the step that brings it to 0 fails, and at
// 0 it is off.
int g_failNth = 0;

// A size of 0 is raised to 1, because realloc may return null for 0 bytes and callers take null as
// failure.
void* layoutRealloc(void* p, size_t size) {
    if (g_failNth > 0 && --g_failNth == 0) return nullptr;
    return realloc(p, size ? size : 1);
}

// Doubling from start up to need; 0 when 32 bits cannot hold it.
uint32_t grownCapacity(uint32_t cap, uint32_t start, uint64_t need) {
    if (need > 0xFFFFFFFFull) return 0;
    uint64_t c = cap ? cap : start;
    while (c < need) c *= 2;
    // Doubling can pass 32 bits while need still fits: from 3,000,000,000 with need one more, c
    // becomes 6,000,000,000, so need itself is used.
    if (c > 0xFFFFFFFFull) c = need;
    return (uint32_t)c;
}

// Judges by the lead byte alone. Continuation bytes and invalid leads count as 1, so a scan always
// advances.
uint32_t leadLength(uint8_t c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Each character is measured by itself at zoom 1, so a row's width is a plain sum. Without a font
// everything is 0 wide and no line wraps.
float measureAlone(UiFont* font, const char* start, const char* end) {
    if (!font) return 0;
    FontView view;
    fontViewBase(font, &view);
    return textWidth(font, &view, start, end, 1);
}

// A failed table growth ends the process, so the functions that add rows and runs have no error
// path.
[[noreturn]] void outOfMemory() { exit(1); }

}  // namespace

void layoutTestFailAlloc(int nth) { g_failNth = nth; }

TextLayout* layoutCreate(TextBuffer* buffer, UiFont* font) {
    TextLayout* l = (TextLayout*)calloc(1, sizeof(TextLayout));
    if (!l || (g_failNth > 0 && --g_failNth == 0)) {
        free(l);
        LOGF(LOG_ERROR, "layout: out of memory");
        return nullptr;
    }
    l->buffer = buffer;
    l->font = font;
    l->spacing = 1.0f;
    // Starts at 1 because zeroed line entries carry generation 0 and must not pass for valid.
    l->generation = 1;
    l->seenVersion = buffer ? buffer->version : 0;
    return l;
}

void layoutDestroy(TextLayout* l) {
    if (!l) return;
    free(l->lines);
    free(l->rows);
    free(l->runs);
    free(l->spans);
    free(l->scratch);
    free(l);
}

// Rows and runs restart at 0, so every entry's firstRow and firstRun become meaningless; the new
// generation keeps them from being used.
static void invalidate(TextLayout* l) {
    l->generation++;
    l->rowCount = 0;
    l->runCount = 0;
}

void layoutRevalidate(TextLayout* l) {
    if (!l) return;
    uint64_t version = l->buffer ? l->buffer->version : 0;
    // Written as "not equal" so that a NaN width always counts as a change.
    if (version != l->seenVersion || !(l->wrapWidth == l->seenWrapWidth)) {
        l->seenVersion = version;
        l->seenWrapWidth = l->wrapWidth;
        invalidate(l);
    }
    // Refreshed on every call, so a new spacing takes effect without wrapping again.
    l->lineHeight = fontLineHeight(l->font);
    l->rowHeight = l->lineHeight * l->spacing;
}

void layoutSetFont(TextLayout* l, UiFont* font) {
    if (!l) return;
    l->font = font;
    invalidate(l);
}

// Copies the spans, so the caller's array need not outlive the call. Null spans clear the table
// whatever the count.
void layoutSetSpans(TextLayout* l, const StyleSpan* spans, uint32_t count) {
    if (!l) return;
    if (!spans) count = 0;
    if (count > l->spanCapacity) {
        uint32_t cap = grownCapacity(l->spanCapacity, LAYOUT_SPANS_START, count);
        StyleSpan* grown = cap ? (StyleSpan*)layoutRealloc(l->spans, (size_t)cap * sizeof(StyleSpan)) : nullptr;
        if (!grown) {
            LOGF(LOG_ERROR, "layout: span table out of memory");
            outOfMemory();
        }
        l->spans = grown;
        l->spanCapacity = cap;
    }
    if (count) memcpy(l->spans, spans, (size_t)count * sizeof(StyleSpan));
    l->spanCount = count;
    invalidate(l);
}

void layoutEnsureScratch(TextLayout* l, uint32_t line) {
    if (!l || !l->buffer || line >= l->buffer->lineCount) return;
    uint32_t s = bufferLineStart(l->buffer, line);
    uint32_t e = bufferLineEnd(l->buffer, line);
    uint32_t n = e - s;
    if ((uint64_t)n + 1 > l->scratchCapacity) {
        uint32_t cap = grownCapacity(l->scratchCapacity, LAYOUT_SCRATCH_START, (uint64_t)n + 1);
        char* grown = cap ? (char*)layoutRealloc(l->scratch, cap) : nullptr;
        if (!grown) {
            LOGF(LOG_ERROR, "layout: scratch out of memory");
            outOfMemory();
        }
        l->scratch = grown;
        l->scratchCapacity = cap;
    }
    bufferCopyRange(l->buffer, s, n, l->scratch);
    l->scratch[n] = 0;
}

// Makes room for one more row. The array may move, so pointers into it must be taken again
// afterwards.
static void layoutEnsureVisuals(TextLayout* l) {
    if (l->rowCount < l->rowCapacity) return;
    uint32_t cap = grownCapacity(l->rowCapacity, LAYOUT_ROWS_START, (uint64_t)l->rowCount + 1);
    LayoutRow* grown = cap ? (LayoutRow*)layoutRealloc(l->rows, (size_t)cap * sizeof(LayoutRow)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "layout: visual line cache out of memory");
        outOfMemory();
    }
    l->rows = grown;
    l->rowCapacity = cap;
}

static void layoutEnsureRuns(TextLayout* l) {
    if (l->runCount < l->runCapacity) return;
    uint32_t cap = grownCapacity(l->runCapacity, LAYOUT_RUNS_START, (uint64_t)l->runCount + 1);
    StyleRun* grown = cap ? (StyleRun*)layoutRealloc(l->runs, (size_t)cap * sizeof(StyleRun)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "layout: span run cache out of memory");
        outOfMemory();
    }
    l->runs = grown;
    l->runCapacity = cap;
}

// Credits the run to the last row, so the row has to be appended before its runs.
static void addRun(TextLayout* l, LineCacheEntry* entry, uint32_t start, uint32_t end, uint32_t style) {
    layoutEnsureRuns(l);
    l->runs[l->runCount++] = {start, end - start, style};
    l->rows[l->rowCount - 1].runCount++;
    entry->runCount++;
}

// Cuts the row at span edges and fills gaps with style 0. Row 10 to 20 with a span at 12, length
// 3, style 7 gives 10-12 style 0, 12-15 style 7 and 15-20 style 0.
static void layoutAddRow(TextLayout* l, LineCacheEntry* entry, uint32_t line, uint32_t a, uint32_t f) {
    layoutEnsureVisuals(l);
    l->rows[l->rowCount++] = {a, f - a, line, l->runCount, 0};
    entry->rowCount++;
    if (l->spanCount == 0) {
        if (a < f) addRun(l, entry, a, f, 0);
        return;
    }
    for (uint32_t i = 0; i < l->spanCount && a < f; i++) {
        const StyleSpan& span = l->spans[i];
        uint32_t g = span.start;
        // The end saturates, since a wrapped sum would make a very long span look as if it ended
        // before the row.
        uint32_t h = span.length > 0xFFFFFFFFu - g ? 0xFFFFFFFFu : g + span.length;
        if (h <= a) continue;
        if (g >= f) break;
        if (a < g) {
            addRun(l, entry, a, g, 0);
            a = g;
        }
        uint32_t end = h < f ? h : f;
        if (a < end) {
            addRun(l, entry, a, end, span.style);
            a = end;
        }
    }
    if (a < f) addRun(l, entry, a, f, 0);
}

// Greedy wrap. With limit 5 and characters 1 wide, "ab cdef" overflows at 'e'; the row ends after
// the space at 3, pen drops from 5 to 2 for "cd", and the second row is "cdef".
static void wrapLine(TextLayout* l, LineCacheEntry* entry, uint32_t line, uint32_t s, uint32_t n) {
    const char* text = l->scratch;
    float limit = l->wrapWidth > 0 ? l->wrapWidth : LAYOUT_NO_WRAP_LIMIT;
    uint32_t m = 0, pos = 0;
    float pen = 0;
    bool hasBreak = false;
    uint32_t breakAt = 0;
    float breakPen = 0;
    while (pos < n) {
        uint32_t len = leadLength((uint8_t)text[pos]);
        // A sequence cut off by the line's end must not be read past it.
        if (len > n - pos) len = n - pos;
        float w = measureAlone(l->font, text + pos, text + pos + len);
        // The m < pos test leaves at least one character on each row; a character wider than the
        // limit would otherwise loop forever.
        if (pen + w > limit && m < pos) {
            uint32_t end = hasBreak ? breakAt : pos;
            layoutAddRow(l, entry, line, s + m, s + end);
            pen = hasBreak ? pen - breakPen : 0;
            m = end;
            hasBreak = false;
            continue;
        }
        pen += w;
        pos += len;
        // The break lies after the blank, so blanks stay at the end of the row they close.
        if (text[pos - len] == ' ' || text[pos - len] == '\t') {
            hasBreak = true;
            breakAt = pos;
            breakPen = pen;
        }
    }
    if (m < n) layoutAddRow(l, entry, line, s + m, s + n);
}

int layoutEnsureLines(TextLayout* l, uint32_t line, LayoutLine* out) {
    if (!l || !out || !l->buffer) return 0;
    layoutRevalidate(l);
    uint32_t lineCount = l->buffer->lineCount;
    if (line >= lineCount) return 0;
    if (lineCount > l->lineCapacity) {
        uint32_t cap = grownCapacity(l->lineCapacity, LAYOUT_LINES_START, lineCount);
        LineCacheEntry* grown =
            cap ? (LineCacheEntry*)layoutRealloc(l->lines, (size_t)cap * sizeof(LineCacheEntry)) : nullptr;
        if (!grown) {
            LOGF(LOG_ERROR, "layout: line cache out of memory");
            outOfMemory();
        }
        // New entries need generation 0, or leftover bytes could match the current one.
        memset(grown + l->lineCapacity, 0, (size_t)(cap - l->lineCapacity) * sizeof(LineCacheEntry));
        l->lines = grown;
        l->lineCapacity = cap;
    }
    LineCacheEntry* entry = &l->lines[line];
    if (entry->generation != l->generation) {
        *entry = {l->generation, l->rowCount, 0, l->runCount, 0};
        uint32_t s = bufferLineStart(l->buffer, line);
        uint32_t e = bufferLineEnd(l->buffer, line);
        layoutEnsureScratch(l, line);
        if (e <= s) layoutAddRow(l, entry, line, s, s);
        else wrapLine(l, entry, line, s, e - s);
    }
    // Taken after wrapping, which may have moved both arrays.
    out->rows = l->rows + entry->firstRow;
    out->runs = l->runs;
    out->rowCount = entry->rowCount;
    return 1;
}
