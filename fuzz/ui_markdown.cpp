// The manual's Markdown reader on any bytes: every run lies inside the text,
// every block over its runs and text, every table over its rows and cells,
// the title and the search stay inside their buffers, and the searches for
// closing bytes stay linear in the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/markdown.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// whole: no allocation failed, so no element was dropped.
void checkDoc(const MarkdownDoc* d, bool whole) {
    check(d->textCount == 0 || d->text[d->textCount] == 0, "text terminator");
    for (uint32_t r = 0; r < d->runCount; r++)
        check((uint64_t)d->runs[r].start + d->runs[r].length <= d->textCount && d->runs[r].style <= 3, "run");
    for (uint32_t b = 0; b < d->blockCount; b++) {
        const MarkdownBlock& k = d->blocks[b];
        check(k.kind <= MD_IMAGE, "block kind");
        check((uint64_t)k.textStart + k.textLength <= d->textCount, "block text");
        check((uint64_t)k.firstRun + k.runCount <= d->runCount, "block runs");
        if (k.kind == MD_HEADING) check(k.level >= 1 && k.level <= 6, "heading level");
        if (k.kind == MD_LIST_ITEM) check(k.indent <= 3 && k.ordered <= 1, "list item");
        if (k.kind == MD_CODE) {
            check(whole ? k.runCount == 1 : k.runCount <= 1, "code run count");
            if (k.runCount) check(d->runs[k.firstRun].style == MD_STYLE_CODE, "code run style");
        }
        if (k.kind != MD_TABLE) continue;
        check(k.table < d->tableCount, "table index");
        const MarkdownTable& t = d->tables[k.table];
        check((uint64_t)t.firstRow + t.rowCount <= d->rowCount, "table rows");
        check(t.columns <= MARKDOWN_CELLS_MAX, "columns");
        for (uint32_t r = t.firstRow; r < t.firstRow + t.rowCount; r++) {
            const MarkdownRow& row = d->rows[r];
            check(row.cellCount == t.columns, "row cells");
            check((uint64_t)row.firstCell + row.cellCount <= d->cellCount, "row cell range");
            check(row.header == (r == t.firstRow ? 1 : 0), "header row first");
            for (uint32_t c = row.firstCell; c < row.firstCell + row.cellCount; c++)
                check((uint64_t)d->cells[c].firstRun + d->cells[c].runCount <= d->runCount, "cell runs");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = (const char*)data;
    uint64_t before = markdownTestScanSteps();
    MarkdownDoc* d = markdownParse(bytes, size);
    if (!d) return 0;
    // Each line is read in one pass: the searches for closing bytes look at
    // each byte a bounded number of times (a kind of search per nesting
    // level), however the openers are arranged.
    check(markdownTestScanSteps() - before <= 64 * ((uint64_t)size + 1), "closing searches are linear");
    checkDoc(d, true);
    char title[128];
    markdownTitle(d, title, sizeof title);
    check(strlen(title) < sizeof title, "title");
    // A query from the input's first bytes, and every hit where it says.
    char query[9] = {};
    memcpy(query, bytes, size < 8 ? size : 8);
    size_t q = strlen(query);
    SearchHit hits[64];
    int n = markdownFindAll(d, query, hits, 64);
    check(n >= 0 && n <= 64, "hit count");
    for (int i = 0; i < n; i++) {
        check(hits[i].length == q && (uint64_t)hits[i].offset + q <= d->textCount, "hit range");
        check(markdownMatchAt(d->text + hits[i].offset, query, q) == 1, "hit text");
        if (i > 0) check(hits[i].offset >= hits[i - 1].offset + q, "hits overlap");
    }
    if (n > 0) check(markdownContains(d, query) == 1, "contains");
    markdownFree(d);
    // Allocation failures part-way leave a consistent document too.
    markdownTestFailAlloc(2 + (int)(size % 37));
    MarkdownDoc* partial = markdownParse(bytes, size);
    markdownTestFailAlloc(0);
    if (partial) checkDoc(partial, false);
    markdownFree(partial);
    return 0;
}
