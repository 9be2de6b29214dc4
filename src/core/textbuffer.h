#pragma once
// The text of one multi-line editor as a piece table: the loaded text stays in
// a base block, typed bytes go to an append-only add buffer, and the document
// is an ordered list of pieces over the two. A line-start index answers line
// questions by binary search, a version counts edits, and a journal keeps
// copies of every inserted and deleted run so that a group of edits can be
// replayed backwards and forwards as one undo step. Bytes only: the buffer
// never checks UTF-8. Main thread only.
#include <cstdint>

constexpr uint32_t BUFFER_PIECES_START = 16;
constexpr uint32_t BUFFER_ADD_START = 256;
constexpr uint32_t BUFFER_LINES_START = 64;
constexpr uint32_t BUFFER_JOURNAL_START = 64;
constexpr uint32_t BUFFER_INSERT_PIECE_LIMIT = 0xFFFFFFFDu;  // inserts refused above this piece count
constexpr uint32_t BUFFER_DELETE_PIECE_LIMIT = 0xFFFFFFFEu;  // deletes refused at or above it

constexpr uint8_t PIECE_BASE = 0;
constexpr uint8_t PIECE_ADD = 1;

struct TextPiece {
    uint32_t docStart;  // position of its first byte in the document
    uint32_t srcStart;  // offset in its source block
    uint32_t length;
    uint8_t source;  // PIECE_BASE or PIECE_ADD
};

// An insert is {pos, 0, n, null, copy}, a delete {pos, n, 0, copy, null}.
struct EditJournalEntry {
    uint32_t position;
    uint32_t deletedLength;
    uint32_t insertedLength;
    char* deletedBytes;
    char* insertedBytes;
};

struct TextBuffer {
    char* baseText;  // never modified
    uint32_t baseLength;
    char* addBuffer;  // only grows
    uint32_t addLength, addCapacity;
    TextPiece* pieces;
    uint32_t pieceCount, pieceCapacity;
    uint32_t length;
    uint64_t version;
    uint32_t* lineStarts;
    uint32_t lineCount, lineCapacity;  // lineCount is at least 1
    EditJournalEntry* journal;
    uint32_t journalCount, journalCapacity;
};

// One replacement of a batch: deleteLength bytes at position give way to
// insertLength bytes, all positions in the document as it was before the batch.
struct BufferEdit {
    uint32_t position;
    uint32_t deleteLength;
    const char* bytes;
    uint32_t insertLength;
};

enum BufferBatchResult {
    BUFFER_BATCH_DONE,
    BUFFER_BATCH_REFUSED,    // not sorted, overlapping, out of range or past a limit; nothing changed
    BUFFER_BATCH_NO_MEMORY,  // logged; nothing changed
};

// User data of one undo step: the journal of an undo group, owned by the step.
struct BufferStep {
    TextBuffer* buffer;
    EditJournalEntry* entries;
    uint32_t count;
};

TextBuffer* bufferCreate();
// Frees everything the buffer holds, journal included, and the record.
void bufferDestroy(TextBuffer* buffer);
int bufferReset(TextBuffer* buffer);
void bufferSetText(TextBuffer* buffer, const char* text, uint32_t size);
void bufferInsert(TextBuffer* buffer, uint32_t position, const char* bytes, uint32_t size);
void bufferDelete(TextBuffer* buffer, uint32_t position, uint32_t size);
// Applies many replacements in one pass over the pieces and the line index.
// Edits are sorted by position and their deleted ranges do not overlap (one
// may start where the previous one's range ends; inserts at one position come
// out in array order). Text, line index, version and journal come out as if
// the edits were applied one by one from the last to the first, each as a
// delete and then an insert. Edits next to each other that pass the same
// bytes pointer and length share one copy in the add buffer. When refused,
// applying the edits one by one gives the exact per-edit behaviour instead.
BufferBatchResult bufferApplyEdits(TextBuffer* buffer, const BufferEdit* edits, uint32_t count);
void bufferCopyRange(const TextBuffer* buffer, uint32_t position, uint32_t size, char* destination);
uint32_t bufferCodepointAt(const TextBuffer* buffer, uint32_t position);
void bufferJournalRecord(TextBuffer* buffer, uint32_t position, uint32_t deletedSize, const char* deletedBytes,
                         uint32_t insertedSize, const char* insertedBytes);
// Frees the bytes of every entry and sets the count to 0; the array stays.
void bufferJournalClear(TextBuffer* buffer);

// Position lookups.
uint32_t bufferPieceAt(const TextBuffer* buffer, uint32_t position);
uint8_t bufferByteAt(const TextBuffer* buffer, uint32_t position);  // 0 past the end
uint32_t bufferSequenceLength(const TextBuffer* buffer, uint32_t position);
uint32_t bufferLineOf(const TextBuffer* buffer, uint32_t position);
uint32_t bufferLineStart(const TextBuffer* buffer, uint32_t line);  // the length past the last line
uint32_t bufferLineEnd(const TextBuffer* buffer, uint32_t line);

// Undo-step callbacks; data is a BufferStep.
void bufferStepUndo(void* record);
void bufferStepRedo(void* record);
void bufferStepFree(void* record);

// Test seam: the nth allocation of any buffer from now on fails (0: none).
void bufferTestFailAlloc(int nth);
