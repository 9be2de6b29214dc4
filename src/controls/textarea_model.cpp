/*
 * Holds the editing core of a text area: a text buffer, its layout, an undo stack and a table of
 * carets, each with a head and an anchor. Typing, deleting, pasting and indenting turn the carets
 * into spans and pass them to one function, which sorts and merges them, changes the buffer and
 * places the new carets. The buffer journals the changes, and an open group gathers them until it
 * is committed as one undo step, so moves and selections commit first. Carets are kept sorted,
 * free of overlaps and on character starts, and functions that index the table rely on that.
 */
#include "controls/textarea_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "core/textbuffer.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/textlayout.h"

// ---- undo stack lifecycle ----

CmdStack* cmdStackCreate() { return (CmdStack*)calloc(1, sizeof(CmdStack)); }

// Releases each step's data through the step's own free function. The loop runs to count, not to
// cursor, so steps beyond the cursor go too. The steps array itself stays allocated for reuse.
void cmdStackClear(CmdStack* stack) {
    if (!stack) return;
    for (int32_t i = 0; i < stack->count; i++) {
        CmdStep* step = &stack->steps[i];
        if (step->free && step->data) step->free(step->data);
    }
    stack->count = 0;
    stack->cursor = 0;
    stack->bytes = 0;
}

// The steps are cleared first because their data can be reached only through the array freed next.
void cmdStackDestroy(CmdStack* stack) {
    if (!stack) return;
    cmdStackClear(stack);
    free(stack->steps);
    free(stack);
}

// ---- helpers ----

namespace {

// In UTF-8 the bytes after a character's first one have the bit pattern 10xxxxxx.
bool isContinuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// Reads the length of a UTF-8 character from its first byte. ASCII, and bytes that cannot lead a
// longer character, give 1.
uint32_t leadLength(uint8_t c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

uint32_t textLength(const EditModel* m) { return m && m->buffer ? m->buffer->length : 0; }

// The head may lie on either side of the anchor, so these two give the selection's bounds in text
// order.
uint32_t caretStart(const Caret& c) { return c.head < c.anchor ? c.head : c.anchor; }
uint32_t caretEnd(const Caret& c) { return c.head < c.anchor ? c.anchor : c.head; }

// Every code point from 128 up counts as part of a word, so accented letters do not split one, and
// neither does non-ASCII punctuation.
bool isWordChar(uint32_t cp) {
    return cp >= 128 || cp == '_' || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') ||
           (cp >= 'A' && cp <= 'Z');
}

uint64_t now() { return clockNowNs(); }

}  // namespace

// Grows by doubling: from 8, a request for 20 gives 32. The process ends if memory runs out, so
// callers need not check. The table may move, so a reference to a caret must not be kept across
// this call.
void editEnsureCarets(EditModel* m, uint32_t count) {
    if (count <= m->caretCapacity) return;
    uint64_t cap = m->caretCapacity ? m->caretCapacity : EDIT_CARETS_START;
    while (cap < count) cap *= 2;
    // The capacity is computed in 64 bits, so doubling cannot wrap, and a value that would not fit
    // the 32-bit field is treated like a failed allocation.
    Caret* grown = cap <= 0xFFFFFFFFull ? (Caret*)realloc(m->carets, (size_t)cap * sizeof(Caret)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "edit: caret table out of memory");
        exit(1);
    }
    // Only the added part is zeroed; a zeroed caret is a collapsed one at offset 0.
    memset(grown + m->caretCapacity, 0, (size_t)(cap - m->caretCapacity) * sizeof(Caret));
    m->carets = grown;
    m->caretCapacity = (uint32_t)cap;
}

// Grows like the caret table but leaves the new entries unset, so callers must fill every span
// they count. The table may move here, so m->spans has to be read after the call.
void editEnsureSpans(EditModel* m, uint64_t count) {
    if (count <= m->spanCapacity) return;
    uint64_t cap = m->spanCapacity ? m->spanCapacity : EDIT_SPANS_START;
    while (cap < count) cap *= 2;
    EditSpan* grown = cap <= 0xFFFFFFFFull ? (EditSpan*)realloc(m->spans, (size_t)cap * sizeof(EditSpan)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "edit: span table out of memory");
        exit(1);
    }
    m->spans = grown;
    m->spanCapacity = (uint32_t)cap;
}

// The batch table is only a way to apply the spans in one pass; without it
// they are applied one by one.
static bool editEnsureBatch(EditModel* m, uint32_t count) {
    if (count <= m->batchCapacity) return true;
    uint64_t cap = m->batchCapacity ? m->batchCapacity : EDIT_BATCH_START;
    while (cap < count) cap *= 2;
    BufferEdit* grown =
        cap <= 0xFFFFFFFFull ? (BufferEdit*)realloc(m->batch, (size_t)cap * sizeof(BufferEdit)) : nullptr;
    // A failed realloc leaves the old block valid, so the table and its capacity stay as they
    // were.
    if (!grown) return false;
    m->batch = grown;
    m->batchCapacity = (uint32_t)cap;
    return true;
}

// A position inside a character moves back to the character's lead byte. A
// continuation byte that no lead byte within reach covers is a character of
// its own, as the layout and the measuring treat it, so carets can pass it.
uint32_t editSnapPos(const EditModel* m, uint32_t pos) {
    uint32_t len = textLength(m);
    // Positions past the end are clamped to it, so this also repairs offsets left over from a
    // longer text.
    if (pos >= len) return len;
    const TextBuffer* b = m->buffer;
    if (!isContinuation(bufferByteAt(b, pos))) return pos;
    uint32_t p = pos;
    // Three steps back are enough, as a UTF-8 character has at most three continuation bytes.
    for (int i = 0; i < 3 && p > 0 && isContinuation(bufferByteAt(b, p)); i++) p--;
    uint8_t lead = bufferByteAt(b, p);
    // The lead byte must really reach pos. With a three-byte character at 4, position 6 is 2 away
    // and snaps to 4. A stray continuation byte at 7 is 3 away, out of reach, and stays at 7.
    if (!isContinuation(lead) && leadLength(lead) > pos - p) return p;
    return pos;
}

// Steps back one byte and snaps to the start of the character there. At the start of the text it
// stays at 0.
uint32_t editPrevStart(const EditModel* m, uint32_t pos) {
    if (pos == 0 || !m || !m->buffer) return 0;
    if (pos > textLength(m)) pos = textLength(m);
    return editSnapPos(m, pos - 1);
}

// Moves past the whole sequence at pos and stays at the end once there, so a loop using it must
// test for the end itself.
static uint32_t nextStart(const EditModel* m, uint32_t pos) {
    uint32_t len = textLength(m);
    if (pos >= len) return len;
    return pos + bufferSequenceLength(m->buffer, pos);
}

// ---- lifecycle ----

EditModel* editCreate(UiFont* font) {
    // calloc leaves every flag, count and pointer at zero, so tables that are not set up here
    // start out empty and grow on first use.
    EditModel* m = (EditModel*)calloc(1, sizeof(EditModel));
    if (!m) return nullptr;
    m->font = font;
    m->buffer = bufferCreate();
    m->undo = cmdStackCreate();
    if (m->buffer) m->layout = layoutCreate(m->buffer, font);
    if (!m->buffer || !m->layout || !m->undo) {
        layoutDestroy(m->layout);
        bufferDestroy(m->buffer);
        cmdStackDestroy(m->undo);
        free(m);
        return nullptr;
    }
    // The new table is zeroed, so raising the count to 1 is enough to put a collapsed caret at the
    // start.
    editEnsureCarets(m, EDIT_CARETS_START);
    m->caretCount = 1;
    m->primary = 0;
    m->caretTime = now();
    return m;
}

// The layout goes before the buffer it was created over.
void editDestroy(EditModel* m) {
    if (!m) return;
    free(m->carets);
    free(m->spans);
    free(m->batch);
    free(m->measure);
    layoutDestroy(m->layout);
    bufferDestroy(m->buffer);
    cmdStackDestroy(m->undo);
    free(m);
}

// Replaces the whole caret set with one caret and forgets its remembered column. It leaves the
// undo group alone, so callers that need it closed do that first.
static void oneCaretAt(EditModel* m, uint32_t head, uint32_t anchor) {
    if (m->caretCapacity == 0) editEnsureCarets(m, EDIT_CARETS_START);
    m->carets[0] = {editSnapPos(m, head), editSnapPos(m, anchor), 0, false};
    m->caretCount = 1;
    m->primary = 0;
}

void editSetText(EditModel* m, const char* text, uint32_t size) {
    if (!m) return;
    editCommitGroup(m);
    bufferSetText(m->buffer, text, size);
    // The old steps describe offsets in the replaced text, so they cannot be applied to the new
    // one. The commit above moves an open group onto the stack, so it is dropped here along with
    // the rest.
    cmdStackClear(m->undo);
    oneCaretAt(m, 0, 0);
    m->topLine = 0;
    m->topRow = 0;
    m->scrollOffset = 0;
    m->caretTime = now();
}

// The caller owns the result and releases it with free. An empty text gives an allocated empty
// string, so null means only that memory ran out, and the size is then 0.
char* editCopyText(EditModel* m, uint32_t* outSize) {
    if (outSize) *outSize = 0;
    uint32_t len = textLength(m);
    char* out = (char*)malloc((size_t)len + 1);
    if (!out) return nullptr;
    if (len) bufferCopyRange(m->buffer, 0, len, out);
    out[len] = 0;
    if (outSize) *outSize = len;
    return out;
}

// Does not look at readOnly, so a program can add output to an area that the user cannot edit.
// Carets and scroll position are left as they are.
void editAppendText(EditModel* m, const char* text, uint32_t size) {
    if (!m || !m->buffer || !text || size == 0) return;
    bufferInsert(m->buffer, m->buffer->length, text, size);
    // Drops the journal entry for this insertion, so that appended text does not become part of a
    // later undo step.
    bufferJournalClear(m->buffer);
}

uint64_t editVersion(const EditModel* m) { return m && m->buffer ? m->buffer->version : 0; }

uint32_t editLineCount(const EditModel* m) { return m && m->buffer ? m->buffer->lineCount : 0; }

void editSetFont(EditModel* m, UiFont* font) {
    if (!m || !font) return;
    m->font = font;
    if (m->layout && m->layout->font != font) layoutSetFont(m->layout, font);
    // The offset is in pixels within a row, which means little once the row height may have
    // changed.
    m->scrollOffset = 0;
}

void editSetSpans(EditModel* m, const StyleSpan* spans, uint32_t count) {
    if (!m || !m->layout) return;
    layoutSetSpans(m->layout, spans, count);
}

void editSetReadOnly(EditModel* m, bool flag) {
    if (m) m->readOnly = flag;
}
void editSetLineNumbers(EditModel* m, bool flag) {
    if (m) m->lineNumbers = flag;
}
void editSetFollowEnd(EditModel* m, bool flag) {
    if (m) m->followEnd = flag;
}
// Zero or a negative width turns indenting off: Tab then inserts nothing, and Return copies no
// leading spaces.
void editSetIndentWidth(EditModel* m, int32_t width) {
    if (m) m->indentWidth = width > 0 ? (uint32_t)width : 0;
}

// Derives the id from the model's address just as the drawing code does, so the two agree without
// storing it.
bool editHasFocus(UiContext* ctx, const EditModel* m) {
    if (!ctx || !m) return false;
    return focusIs(ctx, idFromPointer(m)) != 0;
}

// ---- undo grouping ----

void editCommitGroup(EditModel* m) {
    // Turns the journal gathered since the group opened into one undo step. It does nothing if no
    // group is open, so callers may use it freely before any move or edit.
    if (!m || !m->groupOpen) return;
    m->groupOpen = false;
    m->groupKind = 0;
    TextBuffer* b = m->buffer;
    if (!b) return;
    // The journal array changes hands: the buffer's fields are emptied so that its next edit
    // starts a new one, and the step record becomes the owner of the entries.
    EditJournalEntry* entries = b->journal;
    uint32_t count = b->journalCount;
    b->journal = nullptr;
    b->journalCount = 0;
    b->journalCapacity = 0;
    if (count == 0) {
        free(entries);
        return;
    }
    // Without memory for the record the entries are freed here, as nothing else points to them any
    // more. The text keeps its change but gets no undo step.
    BufferStep* record = (BufferStep*)malloc(sizeof(BufferStep));
    if (!record) {
        for (uint32_t i = 0; i < count; i++) {
            free(entries[i].deletedBytes);
            free(entries[i].insertedBytes);
        }
        free(entries);
        return;
    }
    *record = {b, entries, count};
    CmdStep step = {};
    step.revert = bufferStepUndo;
    step.apply = bufferStepRedo;
    step.free = bufferStepFree;
    step.data = record;
    // Counts both removed and inserted bytes, since the step holds both: replacing 3 bytes with 5
    // adds 8.
    for (uint32_t i = 0; i < count; i++) step.bytes += (uint64_t)entries[i].deletedLength + entries[i].insertedLength;
    snprintf(step.label, sizeof step.label, "%s", m->groupLabel);
    cmdStackPush(m->undo, step);
}

// ---- carets ----

void editNormalizeCarets(EditModel* m) {
    if (!m || m->caretCount == 0) return;
    uint32_t p = m->primary < m->caretCount ? m->primary : 0;
    // The primary caret is remembered by its text offset, because sorting and merging below change
    // the indices.
    uint32_t remembered = editSnapPos(m, caretStart(m->carets[p]));
    Caret* c = m->carets;
    uint32_t n = m->caretCount;
    for (uint32_t i = 0; i < n; i++) {
        c[i].head = editSnapPos(m, c[i].head);
        c[i].anchor = editSnapPos(m, c[i].anchor);
    }
    // Insertion sort by start, then by end. The carets are usually almost in order already, which
    // makes this cheap, and the merge below needs neighbours side by side.
    for (uint32_t i = 1; i < n; i++) {
        Caret x = c[i];
        uint32_t xs = caretStart(x), xe = caretEnd(x);
        uint32_t j = i;
        while (j > 0 && (caretStart(c[j - 1]) > xs || (caretStart(c[j - 1]) == xs && caretEnd(c[j - 1]) > xe))) {
            c[j] = c[j - 1];
            j--;
        }
        c[j] = x;
    }
    uint32_t kept = 0;
    int64_t primary = -1;
    for (uint32_t i = 0; i < n; i++) {
        Caret x = c[i];
        uint32_t xs = caretStart(x), xe = caretEnd(x);
        uint32_t into;
        if (kept > 0) {
            Caret& k = c[kept - 1];
            uint32_t ks = caretStart(k), ke = caretEnd(k);
            // Overlapping ranges merge, as do identical ones: 2-6 and 4-9 become 2-9, and two
            // collapsed carets at 3 become one. Ranges that merely touch, such as 2-4 and 4-6,
            // stay apart.
            if (xs < ke || (xs == ks && xe == ke)) {
                // The kept caret grows to the union, keeping its direction.
                if (xe > ke) {
                    if (k.head < k.anchor) k.anchor = xe;
                    else k.head = xe;
                }
                into = kept - 1;
                if (primary < 0 && xs <= remembered && remembered <= xe) primary = into;
                continue;
            }
        }
        c[kept++] = x;
        into = kept - 1;
        // The first caret whose range holds the remembered offset becomes primary, even if it has
        // been merged into another.
        if (primary < 0 && xs <= remembered && remembered <= xe) primary = into;
    }
    m->caretCount = kept;
    m->primary = primary < 0 ? 0 : (uint32_t)primary;
    if (m->primary >= m->caretCount) m->primary = 0;
}

void editSetSelection(EditModel* m, uint32_t head, uint32_t anchor) {
    if (!m) return;
    // Closing the group here means that typing after a click or a selection starts a new undo
    // step.
    editCommitGroup(m);
    oneCaretAt(m, head, anchor);
    m->caretTime = now();
}

void editAddCaret(EditModel* m, uint32_t head, uint32_t anchor) {
    if (!m) return;
    editCommitGroup(m);
    editEnsureCarets(m, m->caretCount + 1);
    // The new caret goes at the end of the table and normalising sorts it into place. One that
    // falls inside an existing selection is absorbed by it, and the primary caret keeps its role.
    m->carets[m->caretCount++] = {editSnapPos(m, head), editSnapPos(m, anchor), 0, false};
    editNormalizeCarets(m);
    m->caretTime = now();
}

// Meant for after a change that did not come through the caret code, such as undo. Offsets are
// clamped and snapped to the text as it is now, and the model is left with at least one caret.
void editFixCarets(EditModel* m) {
    if (!m) return;
    editNormalizeCarets(m);
    if (m->caretCount == 0) oneCaretAt(m, 0, 0);
    editEnsureVisible(m);
}

// ---- the one primitive that changes text ----

void editReplaceSpans(EditModel* m, EditSpan* spans, uint32_t count, const char* text, uint32_t size, int32_t kind,
                      const char* label, bool mergeable) {
    // The span array is clamped, sorted and merged in place, so its contents differ after the
    // call. A read-only model is refused here as well, whatever the caller checked.
    if (!m || !m->buffer || !spans || count == 0 || m->readOnly) return;
    if (!text) size = 0;
    TextBuffer* b = m->buffer;
    uint32_t len = b->length;
    for (uint32_t i = 0; i < count; i++) {
        if (spans[i].start > len) spans[i].start = len;
        if (spans[i].end > len) spans[i].end = len;
        // A span whose end lies before its start becomes empty at its start, so the lengths
        // computed below cannot wrap around.
        if (spans[i].end < spans[i].start) spans[i].end = spans[i].start;
    }
    // Sorting by start lets the merge compare neighbours only, and both the backward pass and the
    // caret shift below depend on that order.
    for (uint32_t i = 1; i < count; i++) {
        EditSpan x = spans[i];
        uint32_t j = i;
        while (j > 0 && spans[j - 1].start > x.start) {
            spans[j] = spans[j - 1];
            j--;
        }
        spans[j] = x;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        EditSpan x = spans[i];
        if (kept > 0) {
            EditSpan& k = spans[kept - 1];
            // Merging keeps a byte from being deleted twice and the text from being inserted twice
            // at the same collapsed caret. The merged span is primary if either part was.
            if (x.start < k.end || (x.start == k.start && x.end == k.end)) {
                if (x.end > k.end) k.end = x.end;
                k.primary = k.primary || x.primary;
                continue;
            }
        }
        spans[kept++] = x;
    }

    uint64_t t = now();
    // An edit joins the open group only if it is of the same kind and follows soon enough, so
    // typing and then Backspace make two undo steps. A joining edit keeps the label of the group's
    // first one.
    if (mergeable && m->groupOpen && m->groupKind == kind && (int64_t)(t - m->groupTime) <= (int64_t)EDIT_GROUP_MERGE_NS) {
        // joins the open group
    } else {
        editCommitGroup(m);
        // Entries journalled outside a group are dropped, so the new step holds only its own
        // changes.
        bufferJournalClear(b);
        m->groupOpen = true;
        m->groupKind = kind;
        snprintf(m->groupLabel, sizeof m->groupLabel, "%s", label ? label : "");
    }
    m->groupTime = t;

    // All spans in one pass over the pieces and lines. A batch past the
    // buffer's size limits goes one by one, which refuses edit by edit.
    BufferBatchResult applied = BUFFER_BATCH_REFUSED;
    if (editEnsureBatch(m, kept)) {
        // The starts are offsets into the text before any of these edits; they are not adjusted
        // for one another.
        for (uint32_t i = 0; i < kept; i++)
            m->batch[i] = {spans[i].start, spans[i].end - spans[i].start, size ? text : nullptr, size};
        applied = bufferApplyEdits(b, m->batch, kept);
    }
    if (applied == BUFFER_BATCH_REFUSED) {
        // Runs from the last span to the first, so a change does not move the spans still to be
        // done.
        for (uint32_t i = kept; i-- > 0;) {
            if (spans[i].start < spans[i].end) bufferDelete(b, spans[i].start, spans[i].end - spans[i].start);
            if (size) bufferInsert(b, spans[i].start, text, size);
        }
    }

    editEnsureCarets(m, kept);
    int64_t shift = 0;
    uint32_t primary = 0;
    for (uint32_t i = 0; i < kept; i++) {
        // Each caret lands after its inserted text, with shift adding up how far earlier spans
        // moved it. Typing one byte at 2 and at 5 gives 2 + 0 + 1 = 3 and 5 + 1 + 1 = 7.
        int64_t at = (int64_t)spans[i].start + shift + size;
        // The clamps keep carets inside the text even if the buffer did not take every edit and
        // the computed offsets are off.
        if (at < 0) at = 0;
        if (at > (int64_t)b->length) at = b->length;
        uint32_t pos = editSnapPos(m, (uint32_t)at);
        m->carets[i] = {pos, pos, 0, false};
        if (spans[i].primary) primary = i;
        shift += (int64_t)size - (int64_t)(spans[i].end - spans[i].start);
    }
    m->caretCount = kept;
    m->primary = primary;
    editNormalizeCarets(m);
    // An edit that may not be merged closes its group at once and so is an undo step by itself.
    if (!mergeable) editCommitGroup(m);
    m->caretTime = now();
}

// One span per caret, from its selection or from what pick() gives a collapsed caret.
template <typename Pick>
static uint32_t spansFromCarets(EditModel* m, Pick pick) {
    // A selection is used as it stands, so pick() is what makes Backspace and Delete differ for
    // collapsed carets. The spans table is overwritten by each call.
    editEnsureSpans(m, m->caretCount);
    for (uint32_t i = 0; i < m->caretCount; i++) {
        const Caret& c = m->carets[i];
        uint32_t s = caretStart(c), e = caretEnd(c);
        if (s == e) pick(s, &s, &e);
        m->spans[i] = {s, e, i == m->primary};
    }
    return m->caretCount;
}

// Leaves a collapsed caret's span empty, which makes the replacement a plain insertion there.
static void keepCollapsed(uint32_t, uint32_t*, uint32_t*) {}

void editTypeText(EditModel* m, const char* text, uint32_t size) {
    if (!m || !text || size == 0 || m->readOnly) return;
    uint32_t n = spansFromCarets(m, keepCollapsed);
    editReplaceSpans(m, m->spans, n, text, size, EDIT_KIND_TYPING, "Typing", true);
}

// A collapsed caret takes the whole character before it. At the start of the text its span stays
// empty, while the other carets still delete theirs.
void editBackspace(EditModel* m) {
    if (!m || m->readOnly) return;
    uint32_t n = spansFromCarets(m, [m](uint32_t p, uint32_t* s, uint32_t*) { *s = editPrevStart(m, p); });
    editReplaceSpans(m, m->spans, n, nullptr, 0, EDIT_KIND_BACKSPACE, "Backspace", true);
}

void editDelete(EditModel* m) {
    if (!m || m->readOnly) return;
    uint32_t n = spansFromCarets(m, [m](uint32_t p, uint32_t*, uint32_t* e) { *e = nextStart(m, p); });
    editReplaceSpans(m, m->spans, n, nullptr, 0, EDIT_KIND_DELETE, "Delete", true);
}

// Shares its kind with Backspace, so the two can join into one undo step when they follow each
// other quickly.
void editDeleteWordBack(EditModel* m) {
    if (!m || m->readOnly) return;
    uint32_t n = spansFromCarets(m, [m](uint32_t p, uint32_t* s, uint32_t*) { *s = editWordLeft(m, p); });
    editReplaceSpans(m, m->spans, n, nullptr, 0, EDIT_KIND_BACKSPACE, "Delete Word", true);
}

void editDeleteWordForward(EditModel* m) {
    if (!m || m->readOnly) return;
    uint32_t n = spansFromCarets(m, [m](uint32_t p, uint32_t*, uint32_t* e) { *e = editWordRight(m, p); });
    editReplaceSpans(m, m->spans, n, nullptr, 0, EDIT_KIND_DELETE, "Delete Word", true);
}

// The whole clipboard text goes in at every caret, replacing its selection. It is released with
// platformFree rather than free, whether or not it was used.
void editPaste(EditModel* m) {
    if (!m || m->readOnly) return;
    int length = 0;
    char* text = clipPaste(&length);
    if (text && length > 0) {
        uint32_t n = spansFromCarets(m, keepCollapsed);
        editReplaceSpans(m, m->spans, n, text, (uint32_t)length, EDIT_KIND_SINGLE, "Paste", false);
    }
    if (text) platformFree(text);
}

void editCopy(EditModel* m) {
    if (!m || !m->buffer) return;
    uint64_t total = 0;
    uint32_t selections = 0;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        uint32_t s = caretStart(m->carets[i]), e = caretEnd(m->carets[i]);
        if (s < e) {
            total += e - s;
            selections++;
        }
    }
    // With nothing selected the clipboard keeps what it had.
    if (selections == 0) return;
    // Selections are joined by a line break, so there is one separator fewer than selections: 3
    // and 4 bytes make 3 + 4 + 1 = 8. The sum is kept in 64 bits and checked before it is narrowed
    // to int.
    uint64_t size = total + (selections - 1);
    if (size > 0x7FFFFFFEull) return;  // more than the clipboard can take
    char* text = (char*)malloc((size_t)size + 1);
    if (!text) return;
    char* w = text;
    bool first = true;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        uint32_t s = caretStart(m->carets[i]), e = caretEnd(m->carets[i]);
        if (s >= e) continue;
        if (!first) *w++ = '\n';
        first = false;
        bufferCopyRange(m->buffer, s, e - s, w);
        w += e - s;
    }
    *w = 0;
    clipCopy(text, (int)size);
    free(text);
}

void editIndentLines(EditModel* m, bool outdent) {
    if (!m || !m->buffer || m->readOnly || m->caretCount == 0) return;
    TextBuffer* b = m->buffer;
    editEnsureSpans(m, (uint64_t)m->caretCount * 2 + 1);
    uint32_t n = 0;
    uint32_t minLine = 0, maxLine = 0;
    bool touched = false;
    int64_t lastHandled = -1;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        uint32_t s = caretStart(m->carets[i]), e = caretEnd(m->carets[i]);
        uint32_t first = bufferLineOf(b, s), last = bufferLineOf(b, e);
        // A selection that ends at the very start of a line shows nothing selected on it, so that
        // line is left out.
        if (s < e && last > first && e == bufferLineStart(b, last)) last--;
        for (uint32_t line = first; line <= last; line++) {
            // The carets are sorted, so remembering the last line handled is enough to keep two
            // carets on one line from indenting it twice.
            if ((int64_t)line <= lastHandled) continue;
            lastHandled = line;
            if (!touched || line < minLine) minLine = line;
            if (!touched || line > maxLine) maxLine = line;
            touched = true;
            uint32_t ls = bufferLineStart(b, line);
            // An indent keeps this at 0 and inserts at the line's start. An outdent covers up to
            // indentWidth leading spaces, so a line with 2 spaces and a width of 4 loses just
            // those 2.
            uint32_t span = 0;
            if (outdent) {
                uint32_t lineLength = bufferLineEnd(b, line) - ls;
                while (span < m->indentWidth && span < lineLength && bufferByteAt(b, ls + span) == ' ') span++;
                if (span == 0) continue;
            }
            // A selection over many lines needs more spans than carets.
            editEnsureSpans(m, (uint64_t)n + 1);
            m->spans[n] = {ls, ls + span, n == 0};
            n++;
        }
    }
    if (n == 0) return;
    char spaces[EDIT_INDENT_MAX];
    uint32_t width = m->indentWidth < EDIT_INDENT_MAX ? m->indentWidth : EDIT_INDENT_MAX;
    memset(spaces, ' ', sizeof spaces);
    editReplaceSpans(m, m->spans, n, spaces, outdent ? 0 : width, EDIT_KIND_SINGLE, outdent ? "Outdent" : "Indent",
                     false);
    // The line starts and ends are read after the edit. Only spaces within lines came or went, so
    // the line numbers gathered before it still hold. Selecting whole lines lets the same key be
    // pressed again on the same block.
    editSetSelection(m, bufferLineEnd(b, maxLine), bufferLineStart(b, minLine));
}

void editTab(EditModel* m) {
    if (!m || !m->buffer || m->readOnly || m->caretCount == 0 || m->indentWidth == 0) return;
    TextBuffer* b = m->buffer;
    const Caret& c = m->carets[m->primary < m->caretCount ? m->primary : 0];
    uint32_t s = caretStart(c), e = caretEnd(c);
    uint32_t line = bufferLineOf(b, s);
    // A selection across lines is indented rather than replaced by spaces; within one line it is
    // replaced, as typing would do.
    if (line != bufferLineOf(b, e)) {
        editIndentLines(m, false);
        return;
    }
    // Counts characters rather than bytes, so multi-byte letters before the caret do not throw off
    // the tab stop.
    uint32_t chars = 0;
    for (uint32_t p = bufferLineStart(b, line); p < s; p = nextStart(m, p)) chars++;
    // Fills up to the next multiple of the width: with a width of 4, column 6 gets 2 spaces and
    // column 8 gets 4. The primary caret decides the count for all carets.
    uint32_t count = m->indentWidth - chars % m->indentWidth;
    if (count > EDIT_INDENT_MAX) count = EDIT_INDENT_MAX;
    char spaces[EDIT_INDENT_MAX];
    memset(spaces, ' ', sizeof spaces);
    editTypeText(m, spaces, count);
}

// ---- moves ----

template <typename Move>
static void moveCarets(EditModel* m, bool extend, Move move) {
    if (!m || !m->buffer) return;
    // Moving ends the open undo group, so typing before and after a move can be undone separately.
    editCommitGroup(m);
    for (uint32_t i = 0; i < m->caretCount; i++) {
        Caret& c = m->carets[i];
        // The move always starts from the head. With extend the anchor stays and the selection
        // grows or shrinks; without it the anchor joins the head and the selection collapses.
        c.head = editSnapPos(m, move(c.head));
        c.hasPreferredX = false;
        c.preferredX = 0;
        if (!extend) c.anchor = c.head;
    }
    // Carets that have moved onto the same place become one here, as when several are sent to the
    // start of the text.
    editNormalizeCarets(m);
    m->caretTime = now();
}

void editMoveChar(EditModel* m, int direction, bool extend) {
    moveCarets(m, extend, [m, direction](uint32_t h) { return direction < 0 ? editPrevStart(m, h) : nextStart(m, h); });
}

void editMoveWord(EditModel* m, int direction, bool extend) {
    moveCarets(m, extend,
               [m, direction](uint32_t h) { return direction < 0 ? editWordLeft(m, h) : editWordRight(m, h); });
}

void editMoveLineEdge(EditModel* m, bool toEnd, bool extend) {
    // Works on lines of the buffer, not on wrapped rows, so in a wrapped line both edges can lie
    // on other rows than the caret.
    moveCarets(m, extend, [m, toEnd](uint32_t h) {
        uint32_t line = bufferLineOf(m->buffer, h);
        return toEnd ? bufferLineEnd(m->buffer, line) : bufferLineStart(m->buffer, line);
    });
}

void editMoveDocEdge(EditModel* m, bool toEnd, bool extend) {
    moveCarets(m, extend, [m, toEnd](uint32_t) { return toEnd ? textLength(m) : 0u; });
}

uint32_t editWordLeft(const EditModel* m, uint32_t pos) {
    // Skips what is not part of a word, then the word itself: from 5 in "foo  bar" it passes the
    // spaces down to 3 and ends at 0.
    if (!m || !m->buffer) return 0;
    uint32_t p = pos < textLength(m) ? pos : textLength(m);
    while (p > 0) {
        uint32_t q = editPrevStart(m, p);
        if (isWordChar(bufferCodepointAt(m->buffer, q))) break;
        p = q;
    }
    while (p > 0) {
        uint32_t q = editPrevStart(m, p);
        if (!isWordChar(bufferCodepointAt(m->buffer, q))) break;
        p = q;
    }
    return p;
}

uint32_t editWordRight(const EditModel* m, uint32_t pos) {
    // Passes the rest of the word and then the gap, so it lands on the next word's start: from 1
    // in "foo  bar" it goes through 3 to 5.
    if (!m || !m->buffer) return 0;
    uint32_t len = textLength(m);
    uint32_t p = pos < len ? pos : len;
    while (p < len && isWordChar(bufferCodepointAt(m->buffer, p))) p = nextStart(m, p);
    while (p < len && !isWordChar(bufferCodepointAt(m->buffer, p))) p = nextStart(m, p);
    return p;
}

// ---- measuring ----

float editEnsureMeasure(EditModel* m, uint32_t start, uint32_t size) {
    // Gives the width of a byte range in the layout's font, or 0 if there is nothing to measure.
    // The range is copied into a buffer that the model keeps, so repeated calls while drawing
    // seldom allocate.
    if (!m || !m->buffer || !m->layout || !m->layout->font || size == 0) return 0;
    uint32_t len = m->buffer->length;
    if (start >= len) return 0;
    // Written as a subtraction so that start + size cannot overflow; start is already known to be
    // below len.
    if (size > len - start) size = len - start;
    // One byte more than the text is needed for the terminator, as the width function takes a
    // plain string.
    if ((uint64_t)size + 1 > m->measureCapacity) {
        uint64_t cap = m->measureCapacity ? m->measureCapacity : EDIT_MEASURE_START;
        while (cap < (uint64_t)size + 1) cap *= 2;
        char* grown = cap <= 0xFFFFFFFFull ? (char*)realloc(m->measure, (size_t)cap) : nullptr;
        if (!grown) {
            LOGF(LOG_ERROR, "edit: measure buffer out of memory");
            exit(1);
        }
        m->measure = grown;
        m->measureCapacity = (uint32_t)cap;
    }
    bufferCopyRange(m->buffer, start, size, m->measure);
    m->measure[size] = 0;
    return textWidthStr(m->layout->font, m->measure);
}
