// Shortcut tables and id selections.
#include "app/input_tables.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform.h"

namespace {

// Countdown for forcing an allocation failure; 0 switches it off. Set to 2, the next tablesAlloc
// call lowers it to 1 and succeeds, the one after reaches 0 and returns null, and later calls
// allocate normally again.
int32_t g_failAt = 0;

void* tablesAlloc(size_t bytes) {
    if (g_failAt > 0 && --g_failAt == 0) return nullptr;
    // malloc(0) may return null, so one byte is asked for instead; null then only means failure.
    return malloc(bytes ? bytes : 1);
}

// The buffer holds at least one id even when n is 0, so callers can treat null purely as failure.
// They pass the result on to idSelectionCommit, which takes ownership.
uint32_t* selectionAlloc(int32_t n) {
    uint32_t* p = (uint32_t*)tablesAlloc((size_t)(n > 0 ? n : 1) * sizeof(uint32_t));
    if (!p) logWrite(LOG_ERROR, __FILE__, __LINE__, "idSelectionAlloc", "selection: cannot allocate %d ids", n);
    return p;
}

int32_t visibleIndex(const uint32_t* visible, int32_t count, uint32_t id, int32_t valid) {
    return valid ? idIndexOf(visible, count, id) : -1;
}

// The visible ids between positions a and b, plus the current selection
// when keep is set.
int32_t commitRange(IdSelection* s, const uint32_t* visible, int32_t a, int32_t b, bool keep, uint32_t anchor,
                    int32_t hasAnchor, uint32_t lead, int32_t hasLead) {
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
    }
    // An upper bound, since kept ids may also lie in the range: positions 2 to 5 with 3 kept ids
    // reserve 4 + 3 = 7. The commit removes the duplicates.
    int32_t n = (b - a + 1) + (keep ? s->count : 0);
    uint32_t* ids = selectionAlloc(n);
    if (!ids) return -1;
    int32_t k = 0;
    if (keep && s->count) {
        memcpy(ids, s->ids, sizeof(uint32_t) * (size_t)s->count);
        k = s->count;
    }
    for (int32_t i = a; i <= b; i++) ids[k++] = visible[i];
    return idSelectionCommit(s, ids, k, anchor, hasAnchor, lead, hasLead);
}

int32_t commitSingle(IdSelection* s, uint32_t id) {
    uint32_t* ids = selectionAlloc(1);
    if (!ids) return -1;
    ids[0] = id;
    return idSelectionCommit(s, ids, 1, id, 1, id, 1);
}

// Changes only the anchor and lead. The ids are copied because the commit frees either the array
// it is given or the old one; handing it s->ids would leave the selection pointing at freed
// memory.
int32_t commitSame(IdSelection* s, uint32_t anchor, int32_t hasAnchor, uint32_t lead, int32_t hasLead) {
    uint32_t* ids = selectionAlloc(s->count);
    if (!ids) return -1;
    if (s->count) memcpy(ids, s->ids, sizeof(uint32_t) * (size_t)s->count);
    return idSelectionCommit(s, ids, s->count, anchor, hasAnchor, lead, hasLead);
}

}  // namespace

void inputTablesSetAllocFailAt(int32_t n) { g_failAt = n > 0 ? n : 0; }

// ---- shortcuts ----
int32_t shortcutTableReplace(ShortcutBinding** table, int32_t* count, const ShortcutBinding* source, int32_t n) {
    if (!table || !count) return 0;
    // An empty source clears the table and still counts as success.
    if (!source || n <= 0) {
        free(*table);
        *table = nullptr;
        *count = 0;
        return 1;
    }
    // Copying before the old table is freed keeps that table intact when allocation fails, and
    // lets source point into it.
    ShortcutBinding* copy = (ShortcutBinding*)tablesAlloc(sizeof(ShortcutBinding) * (size_t)n);
    if (!copy) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "contextShortcutsReplace",
                 "shortcuts: cannot allocate %d bindings, the previous table stays", n);
        return 0;
    }
    memcpy(copy, source, sizeof(ShortcutBinding) * (size_t)n);
    free(*table);
    *table = copy;
    *count = n;
    return 1;
}

// Modifiers must match exactly, and the first of several equal bindings wins. The result points
// into the table, so it is valid only until that table is replaced.
const ShortcutBinding* shortcutFind(const ShortcutBinding* table, int32_t count, uint32_t key, uint32_t modifiers) {
    if (!table) return nullptr;
    for (int32_t i = 0; i < count; i++)
        if (table[i].key == key && table[i].modifiers == modifiers) return &table[i];
    return nullptr;
}

// ---- id selections ----
int idCompare(const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    // Compared rather than subtracted: the difference of two uint32_t values wraps and may not fit
    // an int's sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A linear scan, because visible lists come in display order, not sorted by id.
int32_t idIndexOf(const uint32_t* ids, int32_t count, uint32_t id) {
    if (!ids) return -1;
    for (int32_t i = 0; i < count; i++)
        if (ids[i] == id) return i;
    return -1;
}

int32_t idSelectionContains(const IdSelection* s, uint32_t id) {
    if (!s || !s->ids) return 0;
    // Binary search relies on the ascending, duplicate-free order that idSelectionCommit
    // establishes.
    int32_t lo = 0, hi = s->count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (s->ids[mid] == id) return 1;
        if (s->ids[mid] < id) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}

int32_t idSelectionCount(const IdSelection* s) { return s ? s->count : 0; }

void idSelectionFree(IdSelection* s) {
    if (!s) return;
    free(s->ids);
    memset(s, 0, sizeof *s);
}

int32_t idSelectionClear(IdSelection* s) {
    if (!s) return 0;
    // Must be read before the free zeroes the fields. An anchor or lead alone also counts as
    // something cleared.
    int32_t had = s->count > 0 || s->hasAnchor || s->hasLead;
    idSelectionFree(s);
    return had ? 1 : 0;
}

// The selection edits end here. It takes ownership of newIds on every path, so callers never free
// it afterwards, and returns 1 when the selection changed or 0 when it stayed the same. The
// callers add -1 for a failed allocation.
int32_t idSelectionCommit(IdSelection* s, uint32_t* newIds, int32_t n, uint32_t anchor, int32_t hasAnchor,
                          uint32_t lead, int32_t hasLead) {
    if (!s) {
        free(newIds);
        return 0;
    }
    if (n < 0) n = 0;
    if (newIds && n > 1) qsort(newIds, (size_t)n, sizeof(uint32_t), idCompare);
    int32_t k = 0;
    // Squeezes out duplicates in place, which works because equal ids are adjacent after sorting:
    // {7, 3, 7} sorts to {3, 7, 7} and ends as {3, 7} with k = 2.
    for (int32_t i = 0; i < n; i++)
        if (k == 0 || newIds[k - 1] != newIds[i]) newIds[k++] = newIds[i];
    n = k;
    hasAnchor = hasAnchor ? 1 : 0;
    hasLead = hasLead ? 1 : 0;
    // The n == 0 test keeps memcmp away from null arrays, and anchor and lead values count only
    // when their flags are set.
    bool same = n == s->count && (n == 0 || memcmp(newIds, s->ids, sizeof(uint32_t) * (size_t)n) == 0) &&
                hasAnchor == s->hasAnchor && (!hasAnchor || anchor == s->anchor) && hasLead == s->hasLead &&
                (!hasLead || lead == s->lead);
    if (same) {
        free(newIds);
        return 0;
    }
    free(s->ids);
    // An empty selection is stored as a null array, never as an allocated one.
    if (n == 0) {
        free(newIds);
        newIds = nullptr;
    }
    s->ids = newIds;
    s->count = n;
    s->hasAnchor = hasAnchor;
    s->anchor = hasAnchor ? anchor : 0;
    s->hasLead = hasLead;
    s->lead = hasLead ? lead : 0;
    return 1;
}

int32_t idSelectionSet(IdSelection* s, uint32_t id) {
    if (!s) return 0;
    return commitSingle(s, id);
}

int32_t idSelectionToggle(IdSelection* s, uint32_t id) {
    if (!s) return 0;
    bool had = idSelectionContains(s, id);
    // One extra slot covers the case where id is added; its place at the end is fine because the
    // commit sorts.
    uint32_t* ids = selectionAlloc(s->count + 1);
    if (!ids) return -1;
    int32_t k = 0;
    for (int32_t i = 0; i < s->count; i++)
        if (s->ids[i] != id) ids[k++] = s->ids[i];
    if (!had) ids[k++] = id;
    // The toggled id becomes anchor and lead even when it was just deselected, so a later range
    // can start from it.
    return idSelectionCommit(s, ids, k, id, 1, id, 1);
}

int32_t idSelectionClick(IdSelection* s, const uint32_t* visible, int32_t count, uint32_t id, uint32_t flags) {
    if (!s || !visible || count <= 0) return 0;
    int32_t i = idIndexOf(visible, count, id);
    if (i < 0) return 0;
    if (flags & SELECT_SHIFT) {
        int32_t j = visibleIndex(visible, count, s->anchor, s->hasAnchor);
        // The anchor stays put while the lead moves. With visible {10, 20, 30, 40} and anchor 20,
        // a shift-click on 40 selects {20, 30, 40}; without a visible anchor the click falls
        // through to the plain cases.
        if (j >= 0) return commitRange(s, visible, i, j, (flags & SELECT_CONTROL) != 0, s->anchor, 1, id, 1);
    }
    if (flags & SELECT_CONTROL) return idSelectionToggle(s, id);
    return commitSingle(s, id);
}

int32_t idSelectionKey(IdSelection* s, const uint32_t* visible, int32_t count, uint32_t key, uint32_t flags,
                       int32_t page) {
    if (!s) return 0;
    if (key == KEY_ESCAPE) {
        if (s->count == 0) return 0;
        // Unlike idSelectionClear, this keeps the anchor and lead, so arrow keys continue from the
        // same row. It runs before the visible check and so works with an empty list too.
        return idSelectionCommit(s, nullptr, 0, s->lead, s->hasLead, s->lead, s->hasLead);
    }
    if (!visible || count <= 0) return 0;
    bool shift = flags & SELECT_SHIFT, control = flags & SELECT_CONTROL;
    int32_t leadAt = visibleIndex(visible, count, s->lead, s->hasLead);
    int32_t anchorAt = visibleIndex(visible, count, s->anchor, s->hasAnchor);
    if (key == 'a' && control) {
        // Selecting everything keeps an anchor and lead that are still visible; otherwise the
        // first and last rows stand in.
        uint32_t anchor = anchorAt >= 0 ? s->anchor : visible[0];
        uint32_t lead = leadAt >= 0 ? s->lead : visible[count - 1];
        return commitRange(s, visible, 0, count - 1, false, anchor, 1, lead, 1);
    }
    if (key == ' ' && control) {
        if (leadAt < 0) return 0;
        return idSelectionToggle(s, s->lead);
    }
    int32_t step = page > 1 ? page : 1;
    int32_t target;
    switch (key) {
        // Without a visible lead, upward moves start just past the end and downward moves just
        // before the start, so Up lands on the last row and Down on the first.
        case KEY_UP: target = (leadAt >= 0 ? leadAt : count) - 1; break;
        case KEY_DOWN: target = (leadAt >= 0 ? leadAt : -1) + 1; break;
        case KEY_PAGE_UP: target = (leadAt >= 0 ? leadAt : count) - step; break;
        case KEY_PAGE_DOWN: target = (leadAt >= 0 ? leadAt : -1) + step; break;
        case KEY_HOME: target = 0; break;
        case KEY_END: target = count - 1; break;
        default: return 0;
    }
    // Moves stop at the ends instead of wrapping: from index 8 of 10, a page of 4 gives 12,
    // clamped to 9.
    if (target < 0) target = 0;
    if (target >= count) target = count - 1;
    uint32_t g = visible[target];
    if (shift) {
        // The range's fixed end is the anchor, else the old lead, else the target itself, which
        // selects one row. That end is stored as the anchor for the next shifted move.
        int32_t end = anchorAt >= 0 ? anchorAt : (leadAt >= 0 ? leadAt : target);
        return commitRange(s, visible, end, target, control, visible[end], 1, g, 1);
    }
    // Control alone moves the anchor and lead without touching the selected ids.
    if (control) return commitSame(s, g, 1, g, 1);
    return commitSingle(s, g);
}

// Drops ids absent from existing, which may be in any order; a null or empty list drops them all.
int32_t idSelectionPrune(IdSelection* s, const uint32_t* existing, int32_t count) {
    if (!s) return 0;
    if (count < 0) count = 0;
    // The flags mark which selected ids still exist.
    uint8_t* found = (uint8_t*)tablesAlloc((size_t)(s->count > 0 ? s->count : 1));
    if (!found) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "idSelectionPrune", "selection: cannot allocate %d flags to prune",
                 s->count);
        return -1;
    }
    memset(found, 0, (size_t)(s->count > 0 ? s->count : 1));
    int32_t anchorOk = 0, leadOk = 0;
    for (int32_t i = 0; i < count && existing; i++) {
        uint32_t id = existing[i];
        int32_t lo = 0, hi = s->count - 1;
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (s->ids[mid] == id) {
                found[mid] = 1;
                break;
            }
            if (s->ids[mid] < id) lo = mid + 1;
            else hi = mid - 1;
        }
        // Checked apart from the search above, since the anchor and lead need not be selected ids.
        if (s->hasAnchor && id == s->anchor) anchorOk = 1;
        if (s->hasLead && id == s->lead) leadOk = 1;
    }
    uint32_t* ids = selectionAlloc(s->count);
    if (!ids) {
        free(found);
        return -1;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < s->count; i++)
        if (found[i]) ids[k++] = s->ids[i];
    free(found);
    // A cleared flag makes the commit drop that anchor or lead.
    return idSelectionCommit(s, ids, k, s->anchor, anchorOk, s->lead, leadOk);
}
