// The manual's left pane: the search box, the result count and the
// contents list, the filtering of pages by the query, the hits of the
// current page and the keys that walk the list and the hits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "controls/textbox.h"
#include "extras/manual_internal.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"

constexpr uint32_t ICON_CLEAR = 0xE4F6;
// Relies on the function key codes being consecutive, so the code two after F1 is F3.
constexpr uint32_t KEY_CODE_F3 = KEY_F1 + 2;
constexpr int COUNT_TEXT_MAX = 32;
constexpr int HEADER_TEXT_MAX = 192;

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

static bool titleContains(const ManualPage* page, const char* query) {
    return markdownTextContains(page->title, strlen(page->title), query) != 0;
}

// Fills m.filtered with page indices, title matches ahead of pages that match only in their body.
// The count is zeroed first, so a failed allocation leaves an empty result, not one from an
// earlier query.
void manualFilterPages() {
    ManualState& m = g_manual;
    m.filteredCount = 0;
    if (m.pageCount <= 0) return;
    // The list is given room for every page, and a page enters it at most once, so the appends
    // below need no bounds check.
    if (m.filteredCapacity < m.pageCount) {
        int32_t cap = m.filteredCapacity ? m.filteredCapacity : MANUAL_FILTER_FIRST;
        while (cap < m.pageCount) cap *= 2;
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated and still owned by m.filtered.
        int32_t* grown = (int32_t*)realloc(m.filtered, sizeof(int32_t) * (size_t)cap);
        if (!grown) return;
        m.filtered = grown;
        m.filteredCapacity = cap;
    }
    if (!m.query[0]) {
        for (int32_t i = 0; i < m.pageCount; i++) m.filtered[m.filteredCount++] = i;
        return;
    }
    uint8_t* marks = (uint8_t*)realloc(m.filterMarks, (size_t)m.pageCount);
    if (!marks) return;
    m.filterMarks = marks;
    // realloc does not clear memory, and marks left from the last query would hide body matches in
    // the second pass.
    memset(marks, 0, (size_t)m.pageCount);
    for (int32_t i = 0; i < m.pageCount; i++) {
        if (!titleContains(&m.pages[i], m.query)) continue;
        m.filtered[m.filteredCount++] = i;
        marks[i] = 1;
    }
    // Marked pages are passed over so none is listed twice. With title matches 2 and 5 and body
    // matches 1 and 2, the list becomes 2, 5, 1.
    for (int32_t i = 0; i < m.pageCount; i++)
        if (!marks[i] && m.pages[i].doc && markdownContains(m.pages[i].doc, m.query))
            m.filtered[m.filteredCount++] = i;
}

// Collects at most MANUAL_HITS_MAX hits of the query in the current page. The buffer is allocated
// on first use and kept until manualSearchFree; every early return leaves a count of zero.
void manualFindHits() {
    ManualState& m = g_manual;
    m.hitCount = 0;
    m.hitIndex = 0;
    if (!m.query[0] || m.current < 0 || m.current >= m.pageCount || !m.pages[m.current].doc) return;
    if (!m.hits) m.hits = (SearchHit*)malloc(sizeof(SearchHit) * MANUAL_HITS_MAX);
    if (!m.hits) return;
    m.hitCount = markdownFindAll(m.pages[m.current].doc, m.query, m.hits, MANUAL_HITS_MAX);
}

// Trims blanks at both ends, cuts the text to the buffer and refilters only if the result differs
// from the stored query. Two blanks, "dock" and one blank give start 2, end 6 and n 4.
void manualSetQuery(const char* text) {
    ManualState& m = g_manual;
    if (!text) text = "";
    size_t start = 0, end = strlen(text);
    while (start < end && isBlank(text[start])) start++;
    while (end > start && isBlank(text[end - 1])) end--;
    size_t n = end - start;
    if (n > (size_t)MANUAL_QUERY_MAX - 1) n = MANUAL_QUERY_MAX - 1;
    char query[MANUAL_QUERY_MAX];
    memcpy(query, text + start, n);
    query[n] = 0;
    // searchBox calls this on each pass, so without this return the selection and the scroll
    // offset would be reset all the time.
    if (strcmp(query, m.query) == 0) return;
    // The new query must be stored before the two calls below, since both read m.query.
    memcpy(m.query, query, n + 1);
    m.selection = 0;
    m.tocScroll.offset = 0;
    manualFilterPages();
    manualFindHits();
}

int32_t manualFilteredPosition(int32_t page) {
    const ManualState& m = g_manual;
    for (int32_t i = 0; i < m.filteredCount; i++)
        if (m.filtered[i] == page) return i;
    return -1;
}

static bool inFiltered(int32_t page) { return manualFilteredPosition(page) >= 0; }

// Scrolls by the least amount that shows the page's first entry. It uses the tops, heights and
// view height stored by manualContentsPane, and does nothing while these are still zero.
void manualEnsureVisible(int32_t page) {
    ManualState& m = g_manual;
    float V = m.tocViewHeight;
    for (int32_t i = 0; i < m.tocCount; i++) {
        const ManualTocEntry& e = m.toc[i];
        if (e.page != page) continue;
        float t = e.top, h = e.height;
        if (!(V > 0) || !(h > 0)) return;
        float offset = m.tocScroll.offset;
        // First up to the entry's top if it lies above the view, then down if its end lies below.
        // With V 100 and offset 50, an entry at 140 of height 20 gives 60, and one at 30 gives 30.
        float u = t < offset ? t : offset;
        offset = t + h > u + V ? t + h - V : u;
        m.tocScroll.offset = offset > 0 ? offset : 0;
        return;
    }
}

void manualSearchFree() {
    ManualState& m = g_manual;
    free(m.filtered);
    free(m.filterMarks);
    free(m.hits);
    m.filtered = nullptr;
    m.filterMarks = nullptr;
    m.hits = nullptr;
    // The capacity must drop to zero with the pointer, or the next filtering would skip the
    // allocation and write through null.
    m.filteredCount = m.filteredCapacity = 0;
    m.hitCount = 0;
}

// Only records the request; nothing scrolls here. The caller must pass an index below m.hitCount.
static void armJump(int32_t hit) {
    ManualState& m = g_manual;
    m.hitIndex = hit;
    m.jumpPending = 1;
    m.jumpOffset = m.hits[hit].offset;
    m.jumpRecorded = 0;
}

// Needs m.selection to be a valid index into m.filtered. The selection is put back after
// manualGoToPage so that the walk goes on from this row whatever that call does to it.
static void openSelected() {
    ManualState& m = g_manual;
    int32_t selection = m.selection;
    manualEnsureVisible(m.filtered[selection]);
    manualGoToPage(m.filtered[selection]);
    m.selection = selection;
}

// Up and Down only move the selection, Return opens it, and F3 steps through hits and then pages.
// With an empty result no key is consumed.
void manualContentsKeys(ManualLayout* L) {
    ManualState& m = g_manual;
    UiContext* ctx = L->ctx;
    int32_t count = m.filteredCount;
    if (count <= 0) return;
    if (contextKeyPressed(ctx, KEY_DOWN)) {
        contextKeyConsume(ctx, KEY_DOWN);
        if (m.selection + 1 < count) {
            m.selection++;
            manualEnsureVisible(m.filtered[m.selection]);
        }
    } else if (contextKeyPressed(ctx, KEY_UP)) {
        contextKeyConsume(ctx, KEY_UP);
        if (m.selection > 0) {
            m.selection--;
            manualEnsureVisible(m.filtered[m.selection]);
        }
    }
    if (contextKeyPressed(ctx, KEY_RETURN)) {
        contextKeyConsume(ctx, KEY_RETURN);
        if (m.selection >= 0 && m.selection < count) manualGoToPage(m.filtered[m.selection]);
    }
    if (contextKeyPressed(ctx, KEY_CODE_F3)) {
        contextKeyConsume(ctx, KEY_CODE_F3);
        bool back = (contextModifiers(ctx) & PLATFORM_MOD_SHIFT) != 0;
        if (!back) {
            // The next page is opened only when the current one has no further hit.
            if (m.hitCount > 0 && m.hitIndex + 1 < m.hitCount) {
                armJump(m.hitIndex + 1);
            } else {
                // Wraps past the end: with 3 results, selection 2 becomes 0. The remainder of a
                // negative number is not positive in C++, hence the check that follows.
                m.selection = (m.selection + 1) % count;
                if (m.selection < 0) m.selection = 0;
                openSelected();
            }
        } else {
            if (m.hitCount > 0 && m.hitIndex > 0 && m.hitIndex < m.hitCount) {
                armJump(m.hitIndex - 1);
            } else {
                int32_t from = m.selection < -1 ? -1 : m.selection;
                // Adding count before taking the remainder wraps backwards: with 3 results,
                // selection 0 gives 2, and selection 2 gives 4 and so 1.
                int32_t value = from + count - 1;
                m.selection = ((value % count) + count) % count;
                openSelected();
            }
        }
    }
}

static void searchBox(ManualLayout* L) {
    ManualState& m = g_manual;
    UiContext* ctx = L->ctx;
    float x = 24, y = L->T + L->Pd;
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    // Chosen before the edit, so the icon follows the text as it was before this pass's typing.
    m.searchBox.icon = m.searchText[0] ? (int32_t)ICON_CLEAR : 0;
    float width = L->Wc - 48 > 1 ? L->Wc - 48 : 1;
    textboxEdit(ctx, &m.searchBox, m.searchText, (int32_t)sizeof m.searchText, width);
    // Tested after the edit, so the placeholder goes in the same pass in which the first character
    // arrives.
    if (!m.searchText[0] && L->font)
        manualDrawTextBold(L, manualLabel(MANUAL_LABEL_SEARCH), nullptr, 0, L->placeholder, L->padX + 24,
                           L->T + L->Pd + L->padY, 1);
    if (m.searchBox.iconClicked) {
        m.searchBox.iconClicked = 0;
        m.searchText[0] = 0;
        // The caret and the selection anchor could otherwise still point into the text that was
        // just emptied.
        m.searchBox.caret = 0;
        m.searchBox.selAnchor = -1;
        manualSetQuery("");
    }
    m.searchBox.changed = m.searchBox.submitted = m.searchBox.cancelled = 0;
    manualSetQuery(m.searchText);
}

// The search box runs first so that the count, the dimming and the highlight below already follow
// this pass's query. Row positions are then stored, the pointer is tested against them, the
// visible rows are drawn and a click is carried out last.
void manualContentsPane(ManualLayout* L) {
    ManualState& m = g_manual;
    UiContext* ctx = L->ctx;
    searchBox(L);
    float Hb = L->B + 2 * L->padY;
    float countHeight = 0;
    if (m.query[0]) {
        char text[COUNT_TEXT_MAX];
        // The label itself is the printf format, so its text must fit a single int argument.
        snprintf(text, sizeof text, manualLabel(m.filteredCount == 1 ? MANUAL_LABEL_ONE_RESULT : MANUAL_LABEL_RESULTS),
                 m.filteredCount);
        float w = manualTextWidth(L, text, nullptr, 1);
        manualDrawTextBold(L, text, nullptr, 0, L->dim, L->Wc - 24 - w, L->T + L->Pd + Hb + L->S, 1);
        countHeight = L->B + L->S;
    }

    float Yt = L->T + L->Pd + Hb + L->S + countHeight;
    float V = L->P + L->T - L->Pd - Yt;
    if (V < 1) V = 1;
    m.tocViewTop = Yt;
    m.tocViewHeight = V;
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, Yt);
    ScrollArea area;
    beginScrollAreaEx(&area, ctx, "manual_toc", &m.tocScroll, 0, L->Wc, V, 0, 0);
    float top = 0;
    // Tops are measured from the start of the content, without the scroll offset. All rows are
    // measured before any is skipped, because manualEnsureVisible also needs those out of view.
    for (int32_t i = 0; i < m.tocCount; i++) {
        ManualTocEntry& e = m.toc[i];
        e.top = top;
        e.height = e.kind == MANUAL_TOC_PAGE ? L->B + 2 * L->S : L->B + 1.5f * L->S;
        top += e.height;
    }
    float offset = m.tocScroll.offset;
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    int32_t hovered = -1;
    if (px >= 0 && px < L->Wc && py >= Yt && py < Yt + V) {
        // Turns the pointer into content coordinates: with Yt 100, offset 50 and the pointer at
        // 130, the position is 80, which hits a row with top 70 and height 20.
        float at = py - Yt + offset;
        for (int32_t i = 0; i < m.tocCount; i++)
            if (at >= m.toc[i].top && at < m.toc[i].top + m.toc[i].height) hovered = i;
    }
    // Falls back to the open page when the selection is outside the result.
    int32_t highlighted =
        m.selection >= 0 && m.selection < m.filteredCount ? m.filtered[m.selection] : m.current;
    float Wr = area.viewW > 0 ? area.viewW : L->Wc;
    bool clicked = (contextPointerReleased(ctx) & 1) && !contextActiveAny(ctx) && !contextPastSlop(ctx);
    for (int32_t i = 0; i < m.tocCount; i++) {
        const ManualTocEntry& e = m.toc[i];
        if (e.top + e.height < offset) continue;
        // Tops only grow down the list, so nothing after this row can be in view.
        if (e.top > offset + V) break;
        if (e.page < 0 || e.page >= m.pageCount) continue;
        const ManualPage& page = m.pages[e.page];
        float y = Yt + e.top - offset, h = e.height;
        if (e.page == highlighted) manualFill(L, L->selected, 0, y, L->Wc, h);
        else if (i == hovered) manualFill(L, L->hover, 0, y, L->Wc, h);
        // The open page has its own narrow mark, since the keys can move the highlight to another
        // row.
        if (e.page == m.current) manualFill(L, L->text, 0, y, 2, h);
        // Rows that do not match stay in the list and are only dimmed.
        const float* colour = !m.query[0] || inFiltered(e.page) ? L->text : L->dim;
        float indent = e.kind == MANUAL_TOC_PAGE && page.group[0] ? 12 : 0;
        float tx = 24 + indent, ty = y + (h - L->B) / 2;
        float limit = Wr - 48 - indent;
        if (e.kind == MANUAL_TOC_PAGE) {
            manualDrawTextFit(L, page.title, colour, tx, ty, limit, 1);
        } else {
            char header[HEADER_TEXT_MAX];
            // The header is shortened here because the bold drawing call is given no width limit.
            textTruncate(L->font, page.title, header, sizeof header, 1, limit);
            manualDrawTextBold(L, header, nullptr, 1, colour, tx, ty, 1);
        }
    }
    // Left until the rows are drawn, so that a page change cannot alter m.current halfway through
    // the list.
    if (hovered >= 0 && clicked && !contextCaptured(ctx)) manualGoToPage(m.toc[hovered].page);
    // The rows' whole height is the area's content.
    LayoutFrame& F = ctx->layout;
    // Back in window coordinates: Yt 100, offset 50 and rows 900 high in total end at 950.
    float bottom = Yt - offset + top;
    if (F.x1 < F.x0 + L->Wc) F.x1 = F.x0 + L->Wc;
    if (F.y1 < bottom) F.y1 = bottom;
    endScrollArea(ctx, &m.tocScroll, &area);
}
