// The manual's page pane: the current page's blocks laid out top to bottom
// in one text column at the zoom, word-wrapped, with search highlights,
// code boxes, quotes, lists, rules, tables, images and the related pages.
// Everything is laid out again each frame; only the image textures stay.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>

#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "extras/manual_internal.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"

// Cap on the text column, in logical units and not multiplied by the zoom: zooming in puts fewer
// words on a line instead of widening the column.
constexpr float COLUMN_MAX = 820;
constexpr float LINE_FACTOR = 1.3f;
constexpr float BODY_SCALE = 1.18f;
// Room for the widest list number: ten digits, a sign, the dot, the space and the terminating zero
// make 14 bytes.
constexpr int NUMBER_TEXT_MAX = 16;
constexpr int TABLE_COLUMNS_MAX = 16;

// Heading scales, spaces before and after, by level 1..6 (times the zoom).
static const float HEADING_SCALE[6] = {2.478f, 1.888f, 1.534f, 1.298f, 1.18f, 1.18f};
// Indexed by level - 1 like the scales, so all three tables must keep six entries. A level 3
// heading at 150 % zoom gets 14 * 1.5 = 21 units before it and 7 * 1.5 = 10.5 after.
static const float HEADING_BEFORE[6] = {24, 18, 14, 10, 8, 8};
static const float HEADING_AFTER[6] = {12, 9, 7, 6, 5, 5};

// The image cache: decoded once per opening. An entry without a texture is
// an image that failed; it is not tried again until the manual reopens.
struct ImageCache {
    ManualImage* items;
    int32_t count, capacity;
};
static ImageCache g_images;

// Failed entries have no texture, hence the test. Resetting the cache to zero makes a second call
// harmless and also forgets the failures, so those images are tried again after a reopening.
void manualImagesFree() {
    for (int32_t i = 0; i < g_images.count; i++)
        if (g_images.items[i].texture) textureDestroy(g_images.items[i].texture);
    free(g_images.items);
    g_images = {};
}

// The frame's state of the page being drawn.
struct PageCursor {
    // The column's left edge and the top of the next block. Each block function starts drawing at
    // y and moves it past its own height and trailing space.
    float x, y;
    int32_t goTo;  // related page clicked, -1 none
};

// Length of a UTF-8 sequence from its lead byte: 0xE2 gives 3. A stray continuation byte or an
// invalid one counts as 1, so the wrapping loops advance on malformed text too. Callers cut the
// result to the bytes left in their range.
static int utf8Length(unsigned char c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// The text is not terminated at the end of a piece, so the pointer is used in start and end pairs.
// Callers clamp offsets to textCount first.
static const char* docText(ManualLayout* L, uint32_t offset) { return L->doc->text + offset; }

// An empty or reversed range measures 0, which lets callers ask for the width before the first
// character of a line.
static float widthBetween(ManualLayout* L, uint32_t a, uint32_t b, float scale) {
    if (b <= a) return 0;
    return manualTextWidth(L, docText(L, a), docText(L, b), scale);
}

// Paints the parts of search hits that fall in the line [ls, le). It relies on the hits being
// sorted by offset and on lines being drawn in text order: hitRun moves only forward through the
// page, so a line drawn out of order would lose its highlights. x is where the character at
// measure stands.
static void drawHighlights(ManualLayout* L, uint32_t measure, uint32_t ls, uint32_t le, float x, float y, float h,
                           float scale) {
    ManualState& m = g_manual;
    while (L->hitRun < m.hitCount) {
        const SearchHit& hit = m.hits[L->hitRun];
        uint32_t hs = hit.offset, he = hit.offset + hit.length;
        // The hit ended before this line, perhaps in text that no line shows, so it is passed over
        // for good.
        if (he <= ls) {
            L->hitRun++;
            continue;
        }
        if (hs >= le) break;
        uint32_t a = hs > ls ? hs : ls, b = he < le ? he : le;
        float xa = x + widthBetween(L, measure, a, scale), xb = x + widthBetween(L, measure, b, scale);
        manualFill(L, L->hit, xa, y, xb - xa, h);
        // Only the first line that shows the target hit records its top. Clearing jumpPending
        // keeps the later lines of a wrapped hit from overwriting it. manualPagePane turns the
        // recorded y into a scroll offset after the page is drawn.
        if (m.jumpPending && m.jumpOffset >= hs && m.jumpOffset < he) {
            m.jumpY = y;
            m.jumpRecorded = 1;
            m.jumpPending = 0;
        }
        if (le >= he) {
            L->hitRun++;
            continue;
        }
        break;
    }
}

static bool runRange(ManualLayout* L, uint32_t run, uint32_t ls, uint32_t le, uint32_t* a, uint32_t* b) {
    const MarkdownRun& r = L->doc->runs[run];
    uint32_t rs = r.start, re = r.start + r.length;
    if (re > L->doc->textCount) return false;
    *a = rs > ls ? rs : ls;
    *b = re < le ? re : le;
    return *a < *b;
}

// One past the last run, limited to the runs that exist. The sum is taken in 64 bits because first
// + count could wrap in 32 and come out small. If first is itself out of range, the result is not
// above it and the callers' loops do nothing.
static uint32_t runEnd(const MarkdownDoc* doc, uint32_t first, uint32_t count) {
    uint64_t end = (uint64_t)first + count;
    return end > doc->runCount ? doc->runCount : (uint32_t)end;
}

// A pass of its own, because the boxes have to lie under both the highlights and the text of the
// line.
static void drawCodeBackgrounds(ManualLayout* L, uint32_t firstRun, uint32_t runCount, uint32_t measure, uint32_t ls,
                                uint32_t le, float x, float y, float h, float scale) {
    uint32_t end = runEnd(L->doc, firstRun, runCount);
    for (uint32_t i = firstRun; i < end; i++) {
        if (L->doc->runs[i].style != MD_STYLE_CODE) continue;
        uint32_t a, b;
        if (!runRange(L, i, ls, le, &a, &b)) continue;
        float xa = x + widthBetween(L, measure, a, scale), xb = x + widthBetween(L, measure, b, scale);
        // The box sticks out by 2 * scale on both sides, beyond the width the text was laid out
        // with, so neighbouring text does not shift.
        manualFill(L, L->codeBg, xa - 2 * scale, y, xb - xa + 4 * scale, h);
    }
}

// Draws text only where a run covers it. The start of each run is measured from the line's start,
// so it lands where the highlight and code passes expect it.
static void drawRuns(ManualLayout* L, uint32_t firstRun, uint32_t runCount, uint32_t measure, uint32_t ls,
                     uint32_t le, float x, float y, float scale, int32_t bold) {
    uint32_t end = runEnd(L->doc, firstRun, runCount);
    for (uint32_t i = firstRun; i < end; i++) {
        uint32_t a, b;
        if (!runRange(L, i, ls, le, &a, &b)) continue;
        uint8_t style = L->doc->runs[i].style;
        float px = x + widthBetween(L, measure, a, scale);
        float w = manualDrawTextBold(L, docText(L, a), docText(L, b), bold || style == MD_STYLE_EMPHASIS, L->text,
                                     px, y, scale);
        // The underline takes the width that was really drawn, which for bold text can differ from
        // the measured one.
        if (style == MD_STYLE_LINK) manualFill(L, L->text, px, y + L->B * scale, w, 1);
    }
}

// Draws one wrapped line in the order code boxes, highlights, text; any other order would cover
// something. The list prefix appears on the first line only, but each line is shifted by its
// width, giving a hanging indent. The quote bar fills the full line height, so the bars of
// successive lines join up.
static void drawLine(ManualLayout* L, PageCursor* c, const MarkdownBlock& block, uint32_t ls, uint32_t le,
                     int32_t index, const char* prefix, float x0, float lineHeight, float prefixWidth, float scale,
                     bool quote, int32_t bold) {
    float y = c->y + (float)index * lineHeight;
    float tx = x0 + prefixWidth;
    if (quote) manualFill(L, L->border, c->x + 2, y, 2, lineHeight);
    if (index == 0 && prefix && prefixWidth > 0) manualDrawTextBold(L, prefix, nullptr, 0, L->text, x0, y, scale);
    drawCodeBackgrounds(L, block.firstRun, block.runCount, ls, ls, le, tx, y, lineHeight, scale);
    drawHighlights(L, ls, ls, le, tx, y, lineHeight, scale);
    drawRuns(L, block.firstRun, block.runCount, ls, ls, le, tx, y, scale, bold);
}

// Greedy word wrap in one pass: characters are added until one does not fit, then the line is cut
// after its last space, or before that character if it has none. Lines are drawn as they are
// found, and the cursor moves down at the end by their number.
static void layoutBlock(ManualLayout* L, PageCursor* c, const MarkdownBlock& block, const char* prefix, bool quote,
                        int32_t bold, float scale, float indent, float prefixWidth, float spaceAfter) {
    float x0 = c->x + indent;
    float lineHeight = L->B * scale * LINE_FACTOR;
    float avail = L->A - indent - prefixWidth;
    // Keeps the width positive in a tiny window or under a deep indent, where the text falls to
    // about one character per line.
    if (avail < 1) avail = 1;
    uint32_t start = block.textStart, end = block.textStart + block.textLength;
    if (end > L->doc->textCount) end = L->doc->textCount;
    if (start > end) start = end;
    uint32_t lineStart = start, p = start;
    uint32_t lastSpace = 0;  // just after the line's last space, 0 none
    float width = 0, widthAtSpace = 0;
    int32_t lines = 0;
    while (p < end) {
        uint32_t n = (uint32_t)utf8Length((unsigned char)L->doc->text[p]);
        if (n > end - p) n = end - p;
        float cw = widthBetween(L, p, p + n, scale);
        // The p > lineStart test lets a character wider than the column have a line to itself;
        // without it the loop would not advance.
        if (width + cw > avail && p > lineStart) {
            if (lastSpace > lineStart) {
                drawLine(L, c, block, lineStart, lastSpace, lines++, prefix, x0, lineHeight, prefixWidth, scale,
                         quote, bold);
                lineStart = lastSpace;
                // The characters after the space have been measured already and move to the new
                // line, so only the part up to the space is taken off. With 10 units per character
                // and 100 available, "aaaa bbbbbb" overflows at the sixth b: the line ends after
                // the space at width 50, and the new line starts at 100 - 50 = 50.
                width -= widthAtSpace;
            } else {
                drawLine(L, c, block, lineStart, p, lines++, prefix, x0, lineHeight, prefixWidth, scale, quote,
                         bold);
                lineStart = p;
                width = 0;
            }
            lastSpace = 0;
            continue;  // the character is measured again for the new line
        }
        width += cw;
        p += n;
        if (L->doc->text[p - n] == ' ') {
            lastSpace = p;
            widthAtSpace = width;
        }
    }
    // Draws the remainder. An empty block still gets one line, so an empty list item shows its
    // bullet or number and takes up height.
    if (lineStart < end || lines == 0)
        drawLine(L, c, block, lineStart, end, lines++, prefix, x0, lineHeight, prefixWidth, scale, quote, bold);
    c->y += (float)lines * lineHeight + spaceAfter;
}

// A line one unit thick over the whole column. It leaves the cursor alone; callers add the height
// themselves.
static void hline(ManualLayout* L, float x, float y) {
    if (L->A > 0) manualFill(L, L->border, x, y, L->A, 1);
}

// The background is painted in strips, the top padding, then one strip per visual line, then the
// bottom padding, because the height is known only after wrapping and the text must lie on top of
// it.
static void codeBlock(ManualLayout* L, PageCursor* c, const MarkdownBlock& block) {
    float s = BODY_SCALE * L->Z;
    float pad = 10 * L->Z;
    float lineHeight = L->B * s * LINE_FACTOR;
    float y0 = c->y;
    if (pad > 0 && L->A > 0) manualFill(L, L->codeBg, c->x, y0, L->A, pad);
    float y = y0 + pad;
    float avail = L->A - 2 * pad;
    if (avail < 1) avail = 1;
    uint32_t start = block.textStart, end = block.textStart + block.textLength;
    if (end > L->doc->textCount) end = L->doc->textCount;
    uint32_t a = start;
    while (a < end) {
        uint32_t b = a;
        while (b < end && L->doc->text[b] != '\n') b++;
        // Visual lines cut by characters, with no word wrap.
        uint32_t vs = a, p = a;
        float width = 0;
        while (vs < b) {
            uint32_t ve = vs;
            width = 0;
            p = vs;
            while (p < b) {
                uint32_t n = (uint32_t)utf8Length((unsigned char)L->doc->text[p]);
                if (n > b - p) n = b - p;
                float cw = widthBetween(L, p, p + n, s);
                // Cuts at the character that would overflow, but takes at least one per line so
                // that vs moves on.
                if (width + cw > avail && p > vs) break;
                width += cw;
                p += n;
            }
            ve = p;
            manualFill(L, L->codeBg, c->x, y, L->A, lineHeight);
            drawHighlights(L, vs, vs, ve, c->x + pad, y, lineHeight, s);
            drawRuns(L, block.firstRun, block.runCount, vs, vs, ve, c->x + pad, y, s, 0);
            y += lineHeight;
            vs = ve;
        }
        a = b + 1;
    }
    manualFill(L, L->codeBg, c->x, y, L->A, pad);
    float height = y + pad - y0;
    if (height > 0) manualFill(L, L->border, c->x, y0, 2, height);
    c->y += height + L->S;
}

// Text range from a cell's first run to the end of its last, clamped to the document. A cell
// without usable runs gives the empty range 0 to 0.
static void cellRange(const MarkdownDoc* doc, const MarkdownCell& cell, uint32_t* a, uint32_t* b) {
    *a = *b = 0;
    uint32_t end = runEnd(doc, cell.firstRun, cell.runCount);
    if (cell.runCount == 0 || cell.firstRun >= end) return;
    const MarkdownRun& first = doc->runs[cell.firstRun];
    const MarkdownRun& last = doc->runs[end - 1];
    *a = first.start;
    *b = last.start + last.length;
    if (*b > doc->textCount) *b = doc->textCount;
    if (*a > *b) *a = *b;
}

// Null for a column the row does not have, so short rows leave blanks, and for a cell index beyond
// the document's cells. The index is summed in 64 bits so it cannot wrap.
static const MarkdownCell* cellAt(const MarkdownDoc* doc, const MarkdownRow& row, uint32_t column) {
    if (column >= row.cellCount) return nullptr;
    uint64_t index = (uint64_t)row.firstCell + column;
    return index < doc->cellCount ? &doc->cells[index] : nullptr;
}

// Works in two passes: the first measures the widest text of each column over all rows, the second
// draws with those widths. Cells are drawn row by row, left to right, which keeps to the text
// order drawHighlights needs.
static void tableBlock(ManualLayout* L, PageCursor* c, const MarkdownBlock& block) {
    const MarkdownDoc* doc = L->doc;
    if (block.table >= doc->tableCount) return;
    const MarkdownTable& table = doc->tables[block.table];
    // The widths live in a fixed array, so columns past the sixteenth are not drawn.
    uint32_t columns = table.columns < (uint32_t)TABLE_COLUMNS_MAX ? table.columns : TABLE_COLUMNS_MAX;
    if (columns == 0) return;
    float s = BODY_SCALE * L->Z;
    float pad = 8 * L->Z;
    float textHeight = L->B * s;
    float rowHeight = textHeight * LINE_FACTOR + pad;
    uint32_t rowEnd = table.firstRow + table.rowCount;
    // The second test catches a 32-bit sum that wrapped.
    if (rowEnd > doc->rowCount || rowEnd < table.firstRow) rowEnd = doc->rowCount;
    float widths[TABLE_COLUMNS_MAX] = {};
    float sum = 0;
    for (uint32_t col = 0; col < columns; col++) {
        float widest = 0;
        for (uint32_t r = table.firstRow; r < rowEnd; r++) {
            const MarkdownCell* cell = cellAt(doc, doc->rows[r], col);
            if (!cell) continue;
            uint32_t a, b;
            cellRange(doc, *cell, &a, &b);
            float w = widthBetween(L, a, b, s);
            if (w > widest) widest = w;
        }
        widths[col] = widest + 2 * pad;
        sum += widths[col];
    }
    // A table too wide for the column is shrunk in proportion: with a sum of 1000 and 800
    // available, a column of 300 becomes 240. A narrower table keeps its natural widths, though
    // the header fill and row lines still span the column.
    if (sum > L->A && sum > 0)
        for (uint32_t col = 0; col < columns; col++) widths[col] *= L->A / sum;
    float ry = c->y;
    for (uint32_t r = table.firstRow; r < rowEnd; r++) {
        const MarkdownRow& row = doc->rows[r];
        if (row.header) manualFill(L, L->headerBg, c->x, ry, L->A, rowHeight);
        float cx = c->x;
        for (uint32_t col = 0; col < columns; col++) {
            const MarkdownCell* cell = cellAt(doc, row, col);
            if (cell && cell->runCount > 0) {
                uint32_t a, b;
                cellRange(doc, *cell, &a, &b);
                // Shrunk columns can be narrower than their text, which is cut here instead of
                // wrapped. Each push needs the pop below, within the same condition.
                rendererClipPush(L->r, cx + pad, ry, widths[col] - 2 * pad, rowHeight);
                float tx = cx + pad, ty = ry + (rowHeight - textHeight) / 2;
                drawCodeBackgrounds(L, cell->firstRun, cell->runCount, a, a, b, tx, ty, textHeight, s);
                drawHighlights(L, a, a, b, tx, ty, textHeight, s);
                drawRuns(L, cell->firstRun, cell->runCount, a, a, b, tx, ty, s, row.header);
                rendererClipPop(L->r);
            }
            cx += widths[col];
        }
        ry += rowHeight;
        hline(L, c->x, ry - 1);
    }
    c->y = ry + L->S;
}

static uint8_t* decodeFile(const char* path, int32_t* width, int32_t* height) {
    int w = 0, h = 0, channels = 0;
    // Asking for four channels gives RGBA whatever the file holds. On failure the pixels are null
    // and the sizes stay 0.
    uint8_t* pixels = stbi_load(path, &w, &h, &channels, 4);
    *width = w;
    *height = h;
    return pixels;
}

// An entry of that path: a loaded image, or one that failed.
static ManualImage* imageFind(const char* key, bool loaded) {
    for (int32_t i = 0; i < g_images.count; i++) {
        ManualImage* image = &g_images.items[i];
        // The two kinds of entry use different keys, failures the joined path and loaded images
        // the resolved one, so the kind has to match as well as the text.
        if ((image->texture != nullptr) == loaded && strcmp(image->path, key) == 0) return image;
    }
    return nullptr;
}

// Appends an entry with no texture, which marks it as failed until the caller sets one. Growing
// (8, 16, 32 entries) can move the array, so pointers to earlier entries must not be kept across a
// call.
static ManualImage* imageRemember(const char* key) {
    if (g_images.count >= g_images.capacity) {
        int32_t cap = g_images.capacity ? g_images.capacity * 2 : MANUAL_IMAGES_FIRST;
        // Held in a separate pointer so that the old array survives a failed realloc.
        ManualImage* grown = (ManualImage*)realloc(g_images.items, sizeof(ManualImage) * (size_t)cap);
        if (!grown) return nullptr;
        g_images.items = grown;
        g_images.capacity = cap;
    }
    ManualImage* image = &g_images.items[g_images.count++];
    memset(image, 0, sizeof *image);
    snprintf(image->path, sizeof image->path, "%s", key);
    return image;
}

// The texture of an image path as the page writes it; null when it cannot
// be had (logged once per opening).
static ManualImage* manualImageTexture(ManualLayout* L, const char* pagePath, const char* imagePath) {
    char joined[MANUAL_PATH_MAX];
    int n;
    const char* slash = strrchr(pagePath, '/');
    // A relative image path is taken from the page's folder: page "docs/guide/start.md" with
    // "img/a.png" gives "docs/guide/img/a.png". A path with a leading slash is used as written.
    if (imagePath[0] == '/' || !slash) n = snprintf(joined, sizeof joined, "%s", imagePath);
    else n = snprintf(joined, sizeof joined, "%.*s/%s", (int)(slash - pagePath), pagePath, imagePath);
    // A path that does not fit is refused, since a shortened one could name another file.
    if (n < 0 || n >= (int)sizeof joined) return nullptr;
    // Failures are kept under the path as written: a frame drawn for every
    // caret blink would otherwise read, decode and log the same file again.
    if (imageFind(joined, false)) return nullptr;
    char resolved[MANUAL_PATH_MAX];
    ManualPathResolver resolve = g_manual.request.resolver ? g_manual.request.resolver : resourcePath;
    if (!resolve(resolved, sizeof resolved, joined)) {
        imageRemember(joined);
        LOGF(LOG_WARN, "manual: image missing: %s", joined);
        return nullptr;
    }
    // Looked up by resolved path, so pages that reach one file through different relative paths
    // share its texture.
    if (ManualImage* known = imageFind(resolved, true)) return known;
    int32_t w = 0, h = 0;
    ManualImageDecoder decode = g_manual.request.decoder ? g_manual.request.decoder : decodeFile;
    uint8_t* pixels = decode(resolved, &w, &h);
    if (!pixels || w <= 0 || h <= 0) {
        // Covers pixels returned with an unusable size as well as null. A custom decoder therefore
        // has to allocate with malloc or its kin.
        free(pixels);
        imageRemember(joined);
        LOGF(LOG_WARN, "manual: cannot decode image: %s", resolved);
        return nullptr;
    }
    Texture* texture = textureCreateOwned(L->r, w, h, pixels, 1);
    if (!texture) {
        imageRemember(joined);
        LOGF(LOG_WARN, "manual: cannot upload image: %s", resolved);
        return nullptr;
    }
    ManualImage* entry = imageRemember(resolved);
    if (!entry) {
        // With no entry to hold it, nothing would destroy the texture later.
        textureDestroy(texture);
        return nullptr;
    }
    entry->texture = texture;
    entry->width = w;
    entry->height = h;
    LOGF(LOG_INFO, "manual: image %s %dx%d", resolved, w, h);
    return entry;
}

// The block's text is the image path. An image that cannot be had takes no space on the page.
static void imageBlock(ManualLayout* L, PageCursor* c, const MarkdownBlock& block, const char* pagePath) {
    char path[MANUAL_PATH_MAX];
    uint32_t n = block.textLength;
    if (block.textStart > L->doc->textCount) return;
    // Written as a subtraction so it cannot overflow; the check above keeps it from going below
    // zero.
    if (n > L->doc->textCount - block.textStart) n = L->doc->textCount - block.textStart;
    if (n > MANUAL_PATH_MAX - 1) n = MANUAL_PATH_MAX - 1;
    if (n == 0) return;
    memcpy(path, L->doc->text + block.textStart, n);
    path[n] = 0;
    ManualImage* image = manualImageTexture(L, pagePath, path);
    if (!image) return;
    float dw = (float)image->width * L->Z;
    if (dw > L->A) dw = L->A;
    // Taken from the width after clamping, which keeps the proportions: 1200 x 600 in a column of
    // 800 becomes 800 x 400.
    float dh = dw * (float)image->height / (float)image->width;
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(L->r, image->texture, white, c->x, c->y, dw, dh, 0, 0, 1, 1);
    c->y += dh + L->S;
}

// Lists every page but the current one below the content. A bottom margin of 24 times the zoom is
// added even when the list is hidden or there is no other page.
static void relatedPages(ManualLayout* L, PageCursor* c) {
    ManualState& m = g_manual;
    UiContext* ctx = L->ctx;
    if (m.request.hideRelated) {
        c->y += 24 * L->Z;
        return;
    }
    hline(L, c->x, c->y);
    if (m.pageCount <= 1) {
        c->y += 1;
        c->y += 24 * L->Z;
        return;
    }
    c->y += 1 + 18 * L->Z;
    // The same scale as a level 2 heading; the 18 above and the 9 below match that level's spacing
    // too, so change them together.
    float hs = 1.888f * L->Z;
    const char* heading = manualLabel(MANUAL_LABEL_RELATED);
    manualDrawTextBold(L, heading, nullptr, 1, L->text, c->x, c->y, hs);
    c->y += L->B * hs * LINE_FACTOR + 9 * L->Z;
    float s = BODY_SCALE * L->Z;
    const char* prefix = "\xE2\x80\xBA ";
    float prefixWidth = manualTextWidth(L, prefix, nullptr, s);
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    // Rows scrolled out of the pane still have coordinates, and without this test they would react
    // under the toolbar.
    bool inPane = py >= L->T && py < L->T + L->P;
    // A release counts only when no control is active and the pointer has not moved past the slop,
    // so the end of a drag does not open a page.
    bool clicked = (contextPointerReleased(ctx) & 1) && !contextActiveAny(ctx) && !contextPastSlop(ctx);
    for (int32_t i = 0; i < m.pageCount; i++) {
        if (i == m.current) continue;
        float r = L->B * s * LINE_FACTOR;
        float top = c->y, ty = top + (r - L->B * s) / 2;
        if (inPane && px >= c->x && px < c->x + L->A && py >= top && py < top + r) {
            manualFill(L, L->hover, c->x, top, L->A, r);
            if (clicked) c->goTo = i;
        }
        manualDrawTextBold(L, prefix, nullptr, 0, L->dim, c->x, ty, s);
        manualDrawTextFit(L, m.pages[i].title, L->text, c->x + prefixWidth, ty, L->A - prefixWidth, s);
        c->y += r;
    }
    c->y += 24 * L->Z;
}

// Walks the blocks in order and ends with the related pages. The list and highlight state lives in
// the layout and has to start afresh here, before the first line is drawn.
static void drawPage(ManualLayout* L, PageCursor* c, const ManualPage& page) {
    float s = BODY_SCALE * L->Z;
    L->listCounter = 0;
    L->listLevel = -1;
    L->hitRun = 0;
    for (uint32_t i = 0; i < L->doc->blockCount; i++) {
        const MarkdownBlock& block = L->doc->blocks[i];
        switch (block.kind) {
        case MD_HEADING: {
            int level = block.level >= 1 && block.level <= 6 ? block.level : 6;
            c->y += HEADING_BEFORE[level - 1] * L->Z;
            layoutBlock(L, c, block, nullptr, false, 1, HEADING_SCALE[level - 1] * L->Z, 0, 0,
                        HEADING_AFTER[level - 1] * L->Z);
            if (level <= 2) {
                hline(L, c->x, c->y);
                c->y += 1 + 11 * L->Z;
            }
            L->listCounter = 0;
            break;
        }
        case MD_PARAGRAPH:
            layoutBlock(L, c, block, nullptr, false, 0, s, 0, 0, 11 * L->Z);
            L->listCounter = 0;
            break;
        case MD_QUOTE:
            layoutBlock(L, c, block, nullptr, true, 0, s, 12 * L->Z, 0, 11 * L->Z);
            L->listCounter = 0;
            break;
        case MD_LIST_ITEM: {
            char number[NUMBER_TEXT_MAX];
            const char* prefix = "\xE2\x80\xA2 ";
            if (block.ordered) {
                // Numbers are counted here: an item continues from the previous ordered one at the
                // same indent, otherwise it starts at 1. Headings, paragraphs, quotes and bullets
                // reset the count.
                L->listCounter = L->listCounter != 0 && L->listLevel == block.indent ? L->listCounter + 1 : 1;
                L->listLevel = block.indent;
                snprintf(number, sizeof number, "%d. ", L->listCounter);
                prefix = number;
            } else {
                L->listCounter = 0;
            }
            float prefixWidth = manualTextWidth(L, prefix, nullptr, s);
            layoutBlock(L, c, block, prefix, false, 0, s, 22 * L->Z * block.indent, prefixWidth, 6 * L->Z);
            break;
        }
        // Code, rules, tables and images leave the list counter alone, so a numbered list goes on
        // counting after them.
        case MD_CODE:
            codeBlock(L, c, block);
            break;
        case MD_RULE: {
            float h = L->B * L->Z;
            hline(L, c->x, c->y + h / 2);
            c->y += h + L->S;
            break;
        }
        case MD_TABLE:
            tableBlock(L, c, block);
            break;
        case MD_IMAGE:
            imageBlock(L, c, block, page.path);
            break;
        default:
            break;
        }
    }
    relatedPages(L, c);
}

void manualPagePane(ManualLayout* L) {
    ManualState& m = g_manual;
    UiContext* ctx = L->ctx;
    // 48 is a margin of 24 on both sides. In a window 1280 wide with contents of 260, A0 is 972
    // and the column 820, so it starts at 24 + 260 + 76 = 360.
    float A0 = L->W - L->Wc - 48;
    if (A0 < 1) A0 = 1;
    float column = A0 < COLUMN_MAX ? A0 : COLUMN_MAX;
    L->Xl = 24 + L->Wc + (A0 - column) / 2;
    contextSetCursorX(ctx, L->Xl);
    contextSetCursorY(ctx, L->T);
    float width = L->W - L->Xl > 1 ? L->W - L->Xl : 1;
    ScrollArea area;
    beginScrollAreaEx(&area, ctx, "manual_body", &m.pageScroll, 0, width, L->P, 0, 0);
    // Settled only once the scroll area is open, as its view may be narrower than the planned
    // column. All wrapping below uses L->A.
    L->A = area.viewW > 0 && area.viewW < column ? area.viewW : column;
    PageCursor c = {contextCursorX(ctx), contextCursorY(ctx), -1};
    c.y += 24 * L->Z;
    if (m.current < 0 || m.current >= m.pageCount) {
        manualDrawTextBold(L, manualLabel(MANUAL_LABEL_NO_PAGES), nullptr, 0, L->dim, c.x, c.y, 1);
        c.y += L->B;
    } else if (!m.pages[m.current].doc) {
        manualDrawTextBold(L, manualLabel(MANUAL_LABEL_EMPTY_PAGE), nullptr, 0, L->dim, c.x, c.y, 1);
        c.y += L->B;
    } else {
        // The text and run helpers read L->doc, so it must be set before any block is drawn.
        L->doc = m.pages[m.current].doc;
        drawPage(L, &c, m.pages[m.current]);
    }
    LayoutFrame& F = ctx->layout;
    // The page is drawn at its own coordinates, so the layout's extent is stretched by hand,
    // before the scroll area is ended.
    if (F.x1 < c.x + L->A) F.x1 = c.x + L->A;
    if (F.y1 < c.y) F.y1 = c.y;
    if (m.jumpRecorded) {
        // jumpY is a position on screen, so the current offset is added back; one body text height
        // stays free above the hit. With offset 300, jumpY 700, T 40, B 20 and zoom 1 this gives
        // 300 + 660 - 23.6 = 936.4. This frame is already drawn, hence the redraw.
        float offset = m.pageScroll.offset + (m.jumpY - L->T) - 1.18f * L->B * L->Z;
        m.pageScroll.offset = offset > 0 ? offset : 0;
        m.jumpRecorded = 0;
        contextRequestRedraw(ctx);
    }
    endScrollArea(ctx, &m.pageScroll, &area);
    // Done once, after the page has been laid out in full. It comes after the jump, so a saved
    // offset wins if both fall in one frame.
    if (m.restoreScroll > 0) {
        m.pageScroll.offset = m.restoreScroll;
        m.restoreScroll = 0;
        contextRequestRedraw(ctx);
    }
    // Left to the very end so that the current page stays the same for the whole of this pane's
    // drawing.
    if (c.goTo >= 0) manualGoToPage(c.goTo);
}
