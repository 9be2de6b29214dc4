/*
 * Keeps the document as an ordered table of pieces pointing into two byte blocks, so an edit
 * rearranges table entries instead of moving text. Single edits reserve memory first, then cut
 * pieces at the edit's ends, shift the later ones, repair the line starts and record themselves in
 * the journal. Batches take the same path once for the whole group, rebuilding both tables in one
 * sweep. Lookups binary-search either table, which works only while piece starts and line starts
 * stay sorted and in step with the length. Undo and redo turn journal entries back into edits and
 * prefer the batch path.
 */
#include "core/textbuffer.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Countdown shared by all buffers; 0 means no failure is pending.
int g_failNth = 0;

// Counts down only while armed and stops at 0, so one call arms one failure: with 3, two
// allocations pass, the third fails and later ones go through again.
bool allocFails() { return g_failNth > 0 && --g_failNth == 0; }

// A size of 0 becomes 1, so that null can only mean failure.
void* bufMalloc(size_t size) { return allocFails() ? nullptr : malloc(size ? size : 1); }

// On failure, simulated or real, the old block stays allocated and still belongs to the caller, so
// callers must not overwrite their pointer before checking the result.
void* bufRealloc(void* p, size_t size) { return allocFails() ? nullptr : realloc(p, size ? size : 1); }

// Doubles cap from start until it reaches need; false when 32 bits cannot hold it.
bool grownCapacity(uint32_t cap, uint32_t start, uint64_t need, uint32_t* out) {
    if (need > 0xFFFFFFFFull) return false;
    // The doubling runs in 64 bits so that it cannot wrap. From 16 with a need of 40 it goes 32,
    // 64.
    uint64_t c = cap ? cap : start;
    while (c < need) c *= 2;
    // The last doubling may pass 32 bits although the need itself fits; the exact need is taken
    // then.
    if (c > 0xFFFFFFFFull) c = need;
    *out = (uint32_t)c;
    return true;
}

// Counts by bytes and not up to a NUL, so text with embedded zero bytes is counted in full.
uint32_t countNewlines(const char* bytes, uint32_t size) {
    uint32_t k = 0;
    const char* p = bytes;
    const char* end = bytes + size;
    while (p < end) {
        const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
        if (!nl) break;
        k++;
        p = nl + 1;
    }
    return k;
}

// The pointer goes stale when the add buffer is reallocated or the text is freed, so use it at
// once and do not keep it across an edit.
const char* pieceBytes(const TextBuffer* b, const TextPiece* piece) {
    return (piece->source == PIECE_BASE ? b->baseText : b->addBuffer) + piece->srcStart;
}

// First piece whose document start is at least pos; the count when none.
uint32_t firstPieceFrom(const TextBuffer* b, uint32_t pos) {
    uint32_t lo = 0, hi = b->pieceCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (b->pieces[mid].docStart < pos) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// First line whose start is greater than pos; the count when none.
uint32_t firstLineAfter(const TextBuffer* b, uint32_t pos) {
    uint32_t lo = 0, hi = b->lineCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (b->lineStarts[mid] <= pos) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Frees the two copies but not the entry itself, which lives in an array or on the stack. The
// pointers are nulled so that a second call does nothing.
void entryFree(EditJournalEntry* e) {
    free(e->deletedBytes);
    free(e->insertedBytes);
    e->deletedBytes = nullptr;
    e->insertedBytes = nullptr;
}

}  // namespace

void bufferTestFailAlloc(int nth) { g_failNth = nth; }

// Makes room without changing the piece count. Success may move the table, so pointers into it
// must be taken afterwards; failure leaves the old table usable.
static bool bufferEnsurePieces(TextBuffer* b, uint64_t need) {
    if (need <= b->pieceCapacity) return true;
    uint32_t cap;
    TextPiece* grown = nullptr;
    if (grownCapacity(b->pieceCapacity, BUFFER_PIECES_START, need, &cap))
        grown = (TextPiece*)bufRealloc(b->pieces, (size_t)cap * sizeof(TextPiece));
    if (!grown) {
        LOGF(LOG_ERROR, "buffer: piece table out of memory");
        return false;
    }
    b->pieces = grown;
    b->pieceCapacity = cap;
    return true;
}

// Growing may move the block. Pieces hold offsets and not pointers, so they stay right.
static bool bufferEnsureAdd(TextBuffer* b, uint64_t need) {
    if (need <= b->addCapacity) return true;
    uint32_t cap;
    char* grown = nullptr;
    if (grownCapacity(b->addCapacity, BUFFER_ADD_START, need, &cap)) grown = (char*)bufRealloc(b->addBuffer, cap);
    if (!grown) {
        LOGF(LOG_ERROR, "buffer: edit buffer out of memory");
        return false;
    }
    b->addBuffer = grown;
    b->addCapacity = cap;
    return true;
}

static bool bufferEnsureLineStarts(TextBuffer* b, uint64_t need) {
    if (need < 1) need = 1;
    if (need > b->lineCapacity) {
        uint32_t cap;
        uint32_t* grown = nullptr;
        if (grownCapacity(b->lineCapacity, BUFFER_LINES_START, need, &cap))
            grown = (uint32_t*)bufRealloc(b->lineStarts, (size_t)cap * sizeof(uint32_t));
        if (!grown) {
            LOGF(LOG_ERROR, "buffer: line index out of memory");
            return false;
        }
        b->lineStarts = grown;
        b->lineCapacity = cap;
    }
    // A reset that failed earlier left no index; the first line always exists.
    if (b->lineCount == 0) {
        b->lineStarts[0] = 0;
        b->lineCount = 1;
    }
    return true;
}

// Drops all entries and not just the one that failed: positions in a later entry assume the
// earlier edits took place, so a history with a gap could not be replayed.
static void journalDrop(TextBuffer* b) {
    LOGF(LOG_WARN, "buffer: edit journal out of memory; history dropped");
    bufferJournalClear(b);
}

void bufferJournalClear(TextBuffer* b) {
    if (!b) return;
    for (uint32_t i = 0; i < b->journalCount; i++) entryFree(&b->journal[i]);
    b->journalCount = 0;
}

// Room for one more entry, or false after dropping the history.
static bool journalMakeRoom(TextBuffer* b) {
    if (b->journalCount < b->journalCapacity) return true;
    uint32_t cap;
    EditJournalEntry* grown = nullptr;
    if (grownCapacity(b->journalCapacity, BUFFER_JOURNAL_START, (uint64_t)b->journalCount + 1, &cap))
        grown = (EditJournalEntry*)bufRealloc(b->journal, (size_t)cap * sizeof(EditJournalEntry));
    if (!grown) {
        journalDrop(b);
        return false;
    }
    b->journal = grown;
    b->journalCapacity = cap;
    return true;
}

// Stores its own copies of both runs, so the caller keeps ownership of what it passes. The count
// goes up only once both copies exist, so a half-built entry is never in the journal.
void bufferJournalRecord(TextBuffer* b, uint32_t position, uint32_t deletedSize, const char* deletedBytes,
                         uint32_t insertedSize, const char* insertedBytes) {
    if (!b || !journalMakeRoom(b)) return;
    EditJournalEntry e = {position, deletedSize, insertedSize, nullptr, nullptr};
    if (deletedSize) {
        e.deletedBytes = (char*)bufMalloc(deletedSize);
        if (!e.deletedBytes) {
            journalDrop(b);
            return;
        }
        memcpy(e.deletedBytes, deletedBytes, deletedSize);
    }
    if (insertedSize) {
        e.insertedBytes = (char*)bufMalloc(insertedSize);
        if (!e.insertedBytes) {
            // The entry is not in the journal yet, so clearing the journal would not reach its
            // deleted copy.
            entryFree(&e);
            journalDrop(b);
            return;
        }
        memcpy(e.insertedBytes, insertedBytes, insertedSize);
    }
    b->journal[b->journalCount++] = e;
}

// A delete of the n bytes at position, copied straight from the document.
static void journalRecordDelete(TextBuffer* b, uint32_t position, uint32_t n) {
    if (!journalMakeRoom(b)) return;
    char* copy = (char*)bufMalloc(n);
    if (!copy) {
        journalDrop(b);
        return;
    }
    bufferCopyRange(b, position, n, copy);
    b->journal[b->journalCount++] = {position, n, 0, copy, nullptr};
}

// Leaves version and journal alone; callers deal with those themselves. Zeroing the capacities
// along with the pointers makes the next growth start from the initial sizes.
static void freeText(TextBuffer* b) {
    free(b->baseText);
    free(b->addBuffer);
    free(b->pieces);
    free(b->lineStarts);
    b->baseText = nullptr;
    b->baseLength = 0;
    b->addBuffer = nullptr;
    b->addLength = b->addCapacity = 0;
    b->pieces = nullptr;
    b->pieceCount = b->pieceCapacity = 0;
    b->length = 0;
    b->lineStarts = nullptr;
    b->lineCount = b->lineCapacity = 0;
}

// Returns 1 on success. On 0 the buffer is empty with no line index at all, a state the lookups
// handle and the next successful insert repairs. The version is not touched here.
int bufferReset(TextBuffer* b) {
    if (!b) return 0;
    freeText(b);
    bufferJournalClear(b);
    return bufferEnsureLineStarts(b, BUFFER_LINES_START) ? 1 : 0;
}

TextBuffer* bufferCreate() {
    TextBuffer* b = (TextBuffer*)bufMalloc(sizeof(TextBuffer));
    if (!b) {
        LOGF(LOG_ERROR, "buffer: out of memory");
        return nullptr;
    }
    // The reset frees the buffer's pointers and walks its journal, so they must be zero first.
    memset(b, 0, sizeof *b);
    // A failed reset on a new buffer leaves no other block allocated, so freeing the record is
    // enough.
    if (!bufferReset(b)) {
        free(b);
        return nullptr;
    }
    return b;
}

void bufferDestroy(TextBuffer* b) {
    if (!b) return;
    freeText(b);
    bufferJournalClear(b);
    // Clearing the journal keeps its array for reuse, so the array is freed separately.
    free(b->journal);
    free(b);
}

// Loading is not an undoable edit: the history goes and nothing is recorded. The text must not
// point into this buffer's own blocks, since the reset frees them before the copy is made.
void bufferSetText(TextBuffer* b, const char* text, uint32_t size) {
    if (!b) return;
    bool reset = bufferReset(b);
    // The old text is gone whatever happens next, so views must see a change.
    b->version++;
    if (!reset || !text || size == 0) return;
    char* copy = (char*)bufMalloc(size);
    if (!copy) {
        LOGF(LOG_ERROR, "buffer: text out of memory");
        return;
    }
    memcpy(copy, text, size);
    if (!bufferEnsurePieces(b, 1)) {
        free(copy);
        return;
    }
    b->pieces[0] = {0, 0, size, PIECE_BASE};
    b->pieceCount = 1;
    b->length = size;
    uint32_t k = countNewlines(copy, size);
    // The reset left one line start, so undoing the piece and the length is enough to give a
    // consistent empty document.
    if (!bufferEnsureLineStarts(b, (uint64_t)k + 1)) {
        free(copy);
        b->pieceCount = 0;
        b->length = 0;
        return;
    }
    // Ownership passes to the buffer only here, after the last step that can fail; until then the
    // error paths free the copy themselves.
    b->baseText = copy;
    b->baseLength = size;
    uint32_t n = 1;
    b->lineStarts[0] = 0;
    // A newline ends its line and the next one starts behind it. "a\nb\n" gives the starts 0, 2
    // and 4: three lines, the last one empty and starting at the length.
    for (uint32_t i = 0; i < size; i++)
        if (copy[i] == '\n') b->lineStarts[n++] = i + 1;
    b->lineCount = n;
}

// Makes p a piece boundary without changing the text. A piece {docStart 10, srcStart 100, length
// 8} cut at 13 becomes {10, 100, 3} and {13, 103, 5}. Callers reserve the extra slots beforehand,
// so no allocation can fail between their cuts.
static void bufferSplitAt(TextBuffer* b, uint32_t p) {
    if (p == 0 || p >= b->length) return;
    uint32_t i = firstPieceFrom(b, p);
    if (i < b->pieceCount && b->pieces[i].docStart == p) return;
    if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 1)) return;
    // Not below 0: the first piece starts at 0 and p is greater than 0 here.
    uint32_t at = i - 1;  // the piece that contains p
    TextPiece whole = b->pieces[at];
    uint32_t left = p - whole.docStart;
    memmove(&b->pieces[at + 2], &b->pieces[at + 1], (size_t)(b->pieceCount - at - 1) * sizeof(TextPiece));
    b->pieces[at].length = left;
    b->pieces[at + 1] = {p, whole.srcStart + left, whole.length - left, whole.source};
    b->pieceCount++;
}

// Adjoining in the document is not enough; the bytes must also follow each other in the same
// source block for one piece to describe both.
static bool continues(const TextPiece& a, const TextPiece& next) {
    return a.source == next.source && a.docStart + a.length == next.docStart &&
           a.srcStart + a.length == next.srcStart;
}

// Closes the gap in the table only. The document starts of the pieces behind it are still the old
// ones, and the caller has to shift them.
static void removePieces(TextBuffer* b, uint32_t from, uint32_t count) {
    memmove(&b->pieces[from], &b->pieces[from + count],
            (size_t)(b->pieceCount - from - count) * sizeof(TextPiece));
    b->pieceCount -= count;
}

// Joins piece i with its neighbours where they continue each other. The right one goes first,
// because merging to the left removes index i. This keeps plain typing to one piece: "a" then "b"
// gives add pieces {0, 0, 1} and {1, 1, 1}, which become {0, 0, 2}.
static void bufferMergeAt(TextBuffer* b, uint32_t i) {
    if (i >= b->pieceCount) return;
    if (i + 1 < b->pieceCount && continues(b->pieces[i], b->pieces[i + 1])) {
        b->pieces[i].length += b->pieces[i + 1].length;
        removePieces(b, i + 1, 1);
    }
    if (i > 0 && continues(b->pieces[i - 1], b->pieces[i])) {
        b->pieces[i - 1].length += b->pieces[i].length;
        removePieces(b, i, 1);
    }
}

// Refuses silently when the position or a limit is out of range. The bytes must not lie in the add
// buffer, which may move before they are read for the last time.
void bufferInsert(TextBuffer* b, uint32_t p, const char* bytes, uint32_t n) {
    if (!b || !bytes || n == 0) return;
    // The sums are taken in 64 bits, since a 32-bit sum would wrap and pass the test.
    if (p > b->length || (uint64_t)b->length + n > 0xFFFFFFFFull || (uint64_t)b->addLength + n > 0xFFFFFFFFull ||
        b->pieceCount > BUFFER_INSERT_PIECE_LIMIT)
        return;
    uint32_t k = countNewlines(bytes, n);
    // Two slots: one for cutting the piece at p, one for the new piece. All three reservations
    // come before the first change, so running out of memory leaves the text as it was.
    if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 2)) return;
    if (!bufferEnsureAdd(b, (uint64_t)b->addLength + n)) return;
    // A failed reset may have left no index at all; the first line comes back with it.
    if (!bufferEnsureLineStarts(b, (uint64_t)(b->lineCount ? b->lineCount : 1) + k)) return;

    uint32_t h = b->addLength;
    memcpy(b->addBuffer + h, bytes, n);
    b->addLength += n;

    bufferSplitAt(b, p);
    // After the cut a piece starts exactly at p, or p is the end and this gives the count; either
    // way it is the slot for the new piece.
    uint32_t at = firstPieceFrom(b, p);
    memmove(&b->pieces[at + 1], &b->pieces[at], (size_t)(b->pieceCount - at) * sizeof(TextPiece));
    b->pieces[at] = {p, h, n, PIECE_ADD};
    b->pieceCount++;
    for (uint32_t i = at + 1; i < b->pieceCount; i++) b->pieces[i].docStart += n;
    b->length += n;
    b->version++;

    if (k) {
        // A line starting exactly at p keeps its start, as the new text becomes its beginning.
        // Inserting "x\ny" at 1 in "ab\ncd" moves the start 3 to 6 and adds 1 + 1 + 1 = 3, giving
        // 0, 3, 6.
        uint32_t u = firstLineAfter(b, p);
        memmove(&b->lineStarts[u + k], &b->lineStarts[u], (size_t)(b->lineCount - u) * sizeof(uint32_t));
        for (uint32_t i = u + k; i < b->lineCount + k; i++) b->lineStarts[i] += n;
        uint32_t w = u;
        for (uint32_t i = 0; i < n; i++)
            if (bytes[i] == '\n') b->lineStarts[w++] = p + i + 1;
        b->lineCount += k;
    } else {
        for (uint32_t i = firstLineAfter(b, p); i < b->lineCount; i++) b->lineStarts[i] += n;
    }

    bufferMergeAt(b, at);
    // Recorded after the edit is complete: if the journal runs out of memory the history is lost,
    // but the edit stands.
    bufferJournalRecord(b, p, 0, nullptr, n, bytes);
}

void bufferDelete(TextBuffer* b, uint32_t p, uint32_t n) {
    if (!b || p > b->length) return;
    // Compared by subtraction, so a huge n cannot overflow; it just means "to the end".
    if (n > b->length - p) n = b->length - p;
    if (n == 0 || b->pieceCount >= BUFFER_DELETE_PIECE_LIMIT) return;
    // Two slots for the two cuts below, one at each end of the range.
    if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 2)) return;
    char* doomed = (char*)bufMalloc(n);
    if (!doomed) {
        LOGF(LOG_ERROR, "buffer: delete out of memory");
        return;
    }
    // The copy must be taken before the cut, while the pieces still describe these bytes.
    bufferCopyRange(b, p, n, doomed);

    bufferSplitAt(b, p);
    bufferSplitAt(b, p + n);
    // With both cuts made, pieces a up to but not including e cover exactly the deleted range.
    uint32_t a = firstPieceFrom(b, p);
    uint32_t e = firstPieceFrom(b, p + n);
    removePieces(b, a, e - a);
    for (uint32_t i = a; i < b->pieceCount; i++) b->pieces[i].docStart -= n;
    b->length -= n;
    b->version++;

    // A line start vanishes when the newline before it is deleted, which means starts above p and
    // up to p + n. In "ab\ncd\n" with starts 0, 3, 6, deleting the byte at 2 drops 3 and turns 6
    // into 5.
    uint32_t first = firstLineAfter(b, p);      // first start above p
    uint32_t last = firstLineAfter(b, p + n);   // first start above p + n
    uint32_t removed = last - first;
    memmove(&b->lineStarts[first], &b->lineStarts[last], (size_t)(b->lineCount - last) * sizeof(uint32_t));
    b->lineCount -= removed;
    for (uint32_t i = first; i < b->lineCount; i++) b->lineStarts[i] -= n;

    bufferJournalRecord(b, p, n, doomed, 0, nullptr);
    free(doomed);
    // Deleting text typed into the middle of a piece brings its two halves together again, and
    // they merge back into one. Index a may equal the count here, which the merge ignores.
    bufferMergeAt(b, a);
}

// Compares the pointers, not the contents: equal text at different addresses gets its own copy.
static bool sharesBytes(const BufferEdit& e, const BufferEdit& previous) {
    return e.bytes == previous.bytes && e.insertLength == previous.insertLength;
}

// Runs in phases: check, reserve, journal, pieces, line starts. Only the first two can refuse or
// fail, and both come before any change to the document. Null bytes count as no insertion,
// whatever the length says.
BufferBatchResult bufferApplyEdits(TextBuffer* b, const BufferEdit* edits, uint32_t count) {
    if (!b || (count && !edits)) return BUFFER_BATCH_REFUSED;
    // Check everything before anything changes. The limits are the single
    // edits' limits taken over the whole batch, so nothing a one-by-one run
    // would refuse gets through here.
    uint64_t inserted = 0, added = 0, newlines = 0;
    uint64_t edited = 0;  // inserts and deletes, each a version step
    uint64_t end = 0;     // where the previous edit's range ends
    for (uint32_t j = 0; j < count; j++) {
        const BufferEdit& e = edits[j];
        uint32_t n = e.bytes ? e.insertLength : 0;
        // The position is tested against the length first, so the subtraction after it cannot go
        // below 0.
        if (e.position < end || e.position > b->length || e.deleteLength > b->length - e.position)
            return BUFFER_BATCH_REFUSED;
        end = (uint64_t)e.position + e.deleteLength;
        edited += (e.deleteLength != 0) + (n != 0);
        if (n == 0) continue;
        inserted += n;
        uint64_t k = countNewlines(e.bytes, n);
        newlines += k;
        if (j == 0 || !sharesBytes(e, edits[j - 1])) added += n;
    }
    if (edited == 0) return BUFFER_BATCH_DONE;
    // Uses the full inserted size, not the smaller shared one, because single edits would store a
    // copy each time.
    if ((uint64_t)b->length + inserted > 0xFFFFFFFFull || (uint64_t)b->addLength + inserted > 0xFFFFFFFFull ||
        (uint64_t)b->pieceCount + 3ull * count > BUFFER_INSERT_PIECE_LIMIT)
        return BUFFER_BATCH_REFUSED;
    // Each edit cuts at most two pieces and adds one: the old table moves up
    // by that much and the new one is written from the front, never past
    // what is still to be read.
    uint32_t gap = 3 * count;
    if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + gap)) return BUFFER_BATCH_NO_MEMORY;
    if (!bufferEnsureAdd(b, (uint64_t)b->addLength + added)) return BUFFER_BATCH_NO_MEMORY;
    if (!bufferEnsureLineStarts(b, (uint64_t)(b->lineCount ? b->lineCount : 1) + newlines))
        return BUFFER_BATCH_NO_MEMORY;

    // The journal reads the deleted bytes from the document as it still is,
    // in the order of a run from the last edit to the first.
    for (uint32_t j = count; j-- > 0;) {
        const BufferEdit& e = edits[j];
        if (e.deleteLength) journalRecordDelete(b, e.position, e.deleteLength);
        if (e.bytes && e.insertLength) bufferJournalRecord(b, e.position, 0, nullptr, e.insertLength, e.bytes);
    }

    // Pieces.
    uint32_t oldCount = b->pieceCount;
    TextPiece* pieces = b->pieces;
    // The destination overlaps the source, hence memmove; afterwards the front of the table is
    // free for writing.
    memmove(pieces + gap, pieces, (size_t)oldCount * sizeof(TextPiece));
    const TextPiece* old = pieces + gap;
    uint32_t r = 0, w = 0;
    uint32_t pos = 0, out = 0;  // read position in the old document, write position in the new one
    // A copy, because one old piece may be read in several parts while the writer catches up with
    // its slot.
    TextPiece cur = oldCount ? old[0] : TextPiece{};
    // Appends to the new table, extending the last piece if the source bytes continue it. Document
    // starts come from out, so no shifting pass is needed afterwards.
    auto emit = [&](uint8_t source, uint32_t srcStart, uint32_t length) {
        if (w > 0) {
            TextPiece& last = pieces[w - 1];
            if (last.source == source && last.srcStart + last.length == srcStart) {
                last.length += length;
                out += length;
                return;
            }
        }
        pieces[w++] = {out, srcStart, length, source};
        out += length;
    };
    // Moves the read position up to a place in the old document, passing the bytes on or skipping
    // them. For "abcdef" with the byte at 1 replaced by "X" and the same "X" inserted at 4, the
    // new table covers "a", "X", "cd", "X", "ef": five pieces, length 7.
    auto take = [&](uint32_t to, bool keep) {
        while (pos < to) {
            uint32_t off = pos - cur.docStart;
            uint32_t left = cur.length - off;
            uint32_t n = left < to - pos ? left : to - pos;
            if (keep) emit(cur.source, cur.srcStart + off, n);
            pos += n;
            if (n == left && ++r < oldCount) cur = old[r];
        }
    };
    uint32_t src = 0;
    for (uint32_t j = 0; j < count; j++) {
        const BufferEdit& e = edits[j];
        take(e.position, true);
        if (e.bytes && e.insertLength) {
            // When the bytes are shared, the previous edit inserted them too, so src still points
            // at their copy.
            if (j == 0 || !sharesBytes(e, edits[j - 1])) {
                src = b->addLength;
                memcpy(b->addBuffer + src, e.bytes, e.insertLength);
                b->addLength += e.insertLength;
            }
            emit(PIECE_ADD, src, e.insertLength);
        }
        take(e.position + e.deleteLength, false);
    }
    // The length is still the old one here; it may only be replaced after the tail has been taken.
    take(b->length, true);
    b->pieceCount = w;
    b->length = out;
    b->version += edited;

    // Line index, the same way: old starts moved up by the new newlines.
    uint32_t oldLines = b->lineCount;
    uint32_t* starts = b->lineStarts;
    memmove(starts + newlines, starts, (size_t)oldLines * sizeof(uint32_t));
    const uint32_t* oldStarts = starts + newlines;
    uint32_t ri = 0, wi = 0;
    // Net growth from the edits handled so far. It is signed because deletions can outweigh
    // insertions.
    int64_t shift = 0;
    for (uint32_t j = 0; j < count; j++) {
        const BufferEdit& e = edits[j];
        uint32_t p = e.position;
        // A start at p stays: inserted text goes to the beginning of that line.
        while (ri < oldLines && oldStarts[ri] <= p) {
            // Read before writing: the writer can reach this very slot, though it cannot pass it,
            // as it is at most the number of new newlines ahead.
            uint32_t v = oldStarts[ri++];
            starts[wi++] = (uint32_t)(v + shift);
        }
        while (ri < oldLines && oldStarts[ri] <= p + e.deleteLength) ri++;
        uint32_t n = e.bytes ? e.insertLength : 0;
        const char* at = e.bytes;
        const char* stop = at + n;
        while (at < stop) {
            const char* nl = (const char*)memchr(at, '\n', (size_t)(stop - at));
            if (!nl) break;
            // p + shift is the edit's place in the new document. With "\n" inserted at 1 and at 4
            // in "ab\ncd", the second gives 4 + 1 + 0 + 1 = 6, and the starts become 0, 2, 4, 6.
            starts[wi++] = (uint32_t)(p + shift + (nl - e.bytes) + 1);
            at = nl + 1;
        }
        shift += (int64_t)n - e.deleteLength;
    }
    while (ri < oldLines) {
        uint32_t v = oldStarts[ri++];
        starts[wi++] = (uint32_t)(v + shift);
    }
    b->lineCount = wi;
    return BUFFER_BATCH_DONE;
}

// A position at or past the end gives the last piece and an empty table gives 0, so callers check
// the position against the length before using the piece.
uint32_t bufferPieceAt(const TextBuffer* b, uint32_t pos) {
    if (!b || b->pieceCount == 0) return 0;
    uint32_t lo = 0, hi = b->pieceCount;  // last piece with docStart <= pos
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (b->pieces[mid].docStart <= pos) lo = mid + 1;
        else hi = mid;
    }
    return lo ? lo - 1 : 0;
}

uint8_t bufferByteAt(const TextBuffer* b, uint32_t pos) {
    if (!b || pos >= b->length) return 0;
    const TextPiece* piece = &b->pieces[bufferPieceAt(b, pos)];
    return (uint8_t)pieceBytes(b, piece)[pos - piece->docStart];
}

// Judged by the lead byte alone; the following bytes are not looked at. A stray continuation byte
// counts as 1, and a sequence cut off by the end of the document is clipped to what is left.
uint32_t bufferSequenceLength(const TextBuffer* b, uint32_t pos) {
    if (!b || pos >= b->length) return 0;
    uint8_t c = bufferByteAt(b, pos);
    uint32_t n = 1;
    if ((c & 0xE0) == 0xC0) n = 2;
    else if ((c & 0xF0) == 0xE0) n = 3;
    else if ((c & 0xF8) == 0xF0) n = 4;
    uint32_t left = b->length - pos;
    return n < left ? n : left;
}

// Clips to the end of the document and writes no NUL. A clipped copy is not reported, so the
// caller must know how many bytes to expect.
void bufferCopyRange(const TextBuffer* b, uint32_t pos, uint32_t size, char* dst) {
    if (!b || !dst || pos >= b->length) return;
    if (size > b->length - pos) size = b->length - pos;
    uint32_t i = bufferPieceAt(b, pos);
    while (size > 0 && i < b->pieceCount) {
        const TextPiece* piece = &b->pieces[i];
        // Nonzero only in the first piece; from then on pos sits at a piece's start.
        uint32_t off = pos - piece->docStart;
        uint32_t take = piece->length - off;
        if (take > size) take = size;
        memcpy(dst, pieceBytes(b, piece) + off, take);
        dst += take;
        pos += take;
        size -= take;
        i++;
    }
}

// Falls back to the lead byte's own value if the sequence is malformed or runs past the end. E2 82
// AC gives 2, then 0x82, then 0x20AC.
uint32_t bufferCodepointAt(const TextBuffer* b, uint32_t pos) {
    if (!b || pos >= b->length) return 0;
    uint32_t lead = bufferByteAt(b, pos);
    if (lead < 0x80) return lead;
    int more;
    uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        value = lead & 0x07;
    } else {
        return lead;
    }
    for (int i = 1; i <= more; i++) {
        if (pos + (uint32_t)i >= b->length) return lead;
        uint32_t c = bufferByteAt(b, pos + (uint32_t)i);
        if ((c & 0xC0) != 0x80) return lead;
        value = value << 6 | (c & 0x3F);
    }
    return value;
}

uint32_t bufferLineOf(const TextBuffer* b, uint32_t pos) {
    if (!b || b->lineCount == 0) return 0;
    // The end of the document belongs to the last line, also when that line is empty.
    if (pos >= b->length) return b->lineCount - 1;
    uint32_t u = firstLineAfter(b, pos);
    return u ? u - 1 : 0;
}

uint32_t bufferLineStart(const TextBuffer* b, uint32_t line) {
    if (!b) return 0;
    if (line >= b->lineCount) return b->length;
    return b->lineStarts[line];
}

uint32_t bufferLineEnd(const TextBuffer* b, uint32_t line) {
    if (!b) return 0;
    if (line + 1 >= b->lineCount) return b->length;
    return b->lineStarts[line + 1] - 1;
}

// Replays journal operations, each a delete and then an insert at one
// position of the document as the operations before it left it. Runs that a
// batch can take are applied in one pass each: a falling run, where every
// operation lies at or before the previous one's position (a redo of a batch),
// or a rising one, where every operation starts at or after the end of what
// the previous one inserted (an undo of a batch). Anything else goes one by one.
static void replayOps(TextBuffer* b, BufferEdit* ops, uint32_t count, BufferEdit* scratch) {
    uint32_t a = 0;
    while (a < count) {
        bool falling = true, rising = true;
        uint32_t e = a + 1;
        // Extends the run while at least one direction still holds for all of it; a direction once
        // lost stays lost.
        for (; e < count; e++) {
            const BufferEdit& prev = ops[e - 1];
            const BufferEdit& op = ops[e];
            bool f = falling && (uint64_t)op.position + op.deleteLength <= prev.position;
            bool r = rising && (uint64_t)op.position >= (uint64_t)prev.position + prev.insertLength;
            if (!f && !r) break;
            falling = f;
            rising = r;
        }
        uint32_t n = e - a;
        bool done = false;
        if (scratch && n > 1) {
            // To positions in the document before the run, in document order.
            if (falling) {
                // Each operation lies before the ones already replayed, so its position is also
                // right in the document before the run; only the order has to be turned round.
                for (uint32_t i = 0; i < n; i++) scratch[i] = ops[e - 1 - i];
            } else {
                // Here each position already includes the growth of the operations before it,
                // which is taken off again. After {2, delete 1, insert 3} the shift is 2, so a
                // following position 9 becomes 7.
                int64_t shift = 0;
                for (uint32_t i = 0; i < n; i++) {
                    scratch[i] = ops[a + i];
                    scratch[i].position = (uint32_t)((int64_t)scratch[i].position - shift);
                    shift += (int64_t)scratch[i].insertLength - scratch[i].deleteLength;
                }
            }
            // Any other result means that the document is unchanged, so the loop below can start
            // the same run afresh.
            done = bufferApplyEdits(b, scratch, n) == BUFFER_BATCH_DONE;
        }
        if (!done) {
            for (uint32_t i = a; i < e; i++) {
                if (ops[i].deleteLength) bufferDelete(b, ops[i].position, ops[i].deleteLength);
                if (ops[i].insertLength) bufferInsert(b, ops[i].position, ops[i].bytes, ops[i].insertLength);
            }
        }
        a = e;
    }
}

// Going backwards takes the entries last to first and swaps their roles: inserted bytes are
// removed and deleted ones put back.
static void replayStep(BufferStep* s, bool backwards) {
    if (!s || !s->buffer) return;
    // Two tables of the step's size; without them the replay goes one by one.
    BufferEdit* ops = s->count ? (BufferEdit*)malloc((size_t)s->count * 2 * sizeof(BufferEdit)) : nullptr;
    if (ops) {
        for (uint32_t i = 0; i < s->count; i++) {
            const EditJournalEntry* e = &s->entries[backwards ? s->count - 1 - i : i];
            // The byte pointers are borrowed from the step, which keeps them for the next undo or
            // redo.
            if (backwards) ops[i] = {e->position, e->insertedLength, e->deletedBytes, e->deletedLength};
            else ops[i] = {e->position, e->deletedLength, e->insertedBytes, e->insertedLength};
        }
        replayOps(s->buffer, ops, s->count, ops + s->count);
        free(ops);
    } else {
        for (uint32_t k = 0; k < s->count; k++) {
            const EditJournalEntry* e = &s->entries[backwards ? s->count - 1 - k : k];
            uint32_t del = backwards ? e->insertedLength : e->deletedLength;
            uint32_t ins = backwards ? e->deletedLength : e->insertedLength;
            if (del) bufferDelete(s->buffer, e->position, del);
            if (ins) bufferInsert(s->buffer, e->position, backwards ? e->deletedBytes : e->insertedBytes, ins);
        }
    }
    // The replay went through the normal edit functions, which journal what they do. Those entries
    // must go, or they would be taken for new edits; entries that were waiting before the replay
    // go too.
    bufferJournalClear(s->buffer);
}

void bufferStepUndo(void* record) { replayStep((BufferStep*)record, true); }

void bufferStepRedo(void* record) { replayStep((BufferStep*)record, false); }

// Frees the entries with their bytes and the step, but not the buffer, which the step only refers
// to.
void bufferStepFree(void* record) {
    BufferStep* s = (BufferStep*)record;
    if (!s) return;
    for (uint32_t i = 0; i < s->count; i++) entryFree(&s->entries[i]);
    free(s->entries);
    free(s);
}
