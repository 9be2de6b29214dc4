// Random edit sequences on the piece table, checked after every step against
// a plain string: contents, length, line starts. Some steps are batches of
// many edits at once, now and then out of order (refused, nothing changes).
// Edits are grouped into undo steps from the journal; at the end every step
// is undone back to the text it started from, then redone forward to the
// final text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/textbuffer.h"

namespace {

void check(const TextBuffer* b, const std::string& want) {
    if (b->length != want.size()) abort();
    std::string got(b->length, '\0');
    bufferCopyRange(b, 0, b->length, got.data());
    if (got != want) abort();
    uint32_t lines = 1;
    for (size_t i = 0; i < want.size(); i++) {
        if (want[i] != '\n') continue;
        if (lines >= b->lineCount || b->lineStarts[lines] != i + 1) abort();
        lines++;
    }
    if (b->lineCount != lines || b->lineStarts[0] != 0) abort();
    uint32_t at = 0;
    for (uint32_t i = 0; i < b->pieceCount; i++) {
        if (b->pieces[i].docStart != at || b->pieces[i].length == 0) abort();
        at += b->pieces[i].length;
    }
    if (at != b->length) abort();
    for (uint32_t p = 0; p < b->length; p += 1 + p / 4) {
        uint32_t line = bufferLineOf(b, p);
        if (bufferLineStart(b, line) > p || bufferLineEnd(b, line) < p) abort();
    }
}

BufferStep* takeStep(TextBuffer* b) {
    BufferStep* s = (BufferStep*)malloc(sizeof(BufferStep));
    *s = {b, b->journal, b->journalCount};
    b->journal = nullptr;
    b->journalCount = b->journalCapacity = 0;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TextBuffer* b = bufferCreate();
    if (!b) return 0;
    size_t i = 0;
    // The first byte says how much of the input is the loaded text.
    size_t baseLen = data[i++] % 64;
    if (baseLen > size - i) baseLen = size - i;
    std::string model((const char*)data + i, baseLen);
    bufferSetText(b, model.data(), (uint32_t)model.size());
    i += baseLen;
    bufferJournalClear(b);
    check(b, model);

    std::vector<std::string> states = {model};
    std::vector<BufferStep*> steps;
    static const char* pieces[] = {"\n", "ab", "\xC3\xA9", "x\ny\n", "  ", "\n\n\n"};
    while (i + 3 <= size && steps.size() < 512) {
        uint8_t op = data[i];
        uint32_t pos = (uint32_t)(data[i + 1] | data[i + 2] << 8);
        i += 3;
        uint32_t len = (uint32_t)model.size();
        switch (op % 4) {
            case 0:
            case 1: {  // insert from the input or from the table
                std::string s;
                if (op & 0x80 && i < size) {
                    size_t n = 1 + data[i++] % 16;
                    if (n > size - i) n = size - i;
                    s.assign((const char*)data + i, n);
                    i += n;
                } else {
                    s = pieces[(op >> 2) % 6];
                }
                if (s.empty()) break;
                uint32_t at = pos % (len + 2);  // now and then one past the end: refused
                bufferInsert(b, at, s.data(), (uint32_t)s.size());
                if (at <= len) model.insert(at, s);
                break;
            }
            case 2: {
                uint32_t at = pos % (len + 2);
                uint32_t n = (op >> 2) % 24;
                bufferDelete(b, at, n);
                if (at <= len) model.erase(at, n);
                break;
            }
            case 3:
                if (op & 0x80) {  // a batch of edits at once
                    BufferEdit edits[16];
                    uint32_t count = 1 + ((op >> 2) & 15);
                    uint32_t n = 0;
                    uint64_t end = pos % 8;
                    bool ordered = true;
                    for (; n < count && i + 2 <= size; n++) {
                        uint8_t gap = data[i], what = data[i + 1];
                        i += 2;
                        uint64_t at = end + gap % 16;
                        bool back = what & 0x80 && n > 0 && edits[n - 1].position > 0;
                        if (back) at = edits[n - 1].position - 1;  // before the last one: not in order
                        if (at > len) break;
                        if (back) ordered = false;
                        uint32_t del = what & 7;
                        if (del > len - at) del = (uint32_t)(len - at);
                        uint32_t pick = (what >> 3) % 7;  // 6: no insert
                        const char* ins = pick < 6 ? pieces[pick] : nullptr;
                        edits[n] = {(uint32_t)at, del, ins, ins ? (uint32_t)strlen(ins) : 0};
                        end = at + del;
                    }
                    BufferBatchResult result = bufferApplyEdits(b, edits, n);
                    if (result != (ordered ? BUFFER_BATCH_DONE : BUFFER_BATCH_REFUSED)) abort();
                    if (ordered)
                        for (uint32_t j = n; j-- > 0;)
                            model.replace(edits[j].position, edits[j].deleteLength,
                                          edits[j].bytes ? edits[j].bytes : "", edits[j].insertLength);
                } else if (b->journalCount) {  // close an undo step here
                    steps.push_back(takeStep(b));
                    states.push_back(model);
                }
                break;
        }
        check(b, model);
    }
    if (b->journalCount) {
        steps.push_back(takeStep(b));
        states.push_back(model);
    }
    for (size_t k = steps.size(); k-- > 0;) {
        bufferStepUndo(steps[k]);
        check(b, states[k]);
        if (b->journalCount) abort();
    }
    for (size_t k = 0; k < steps.size(); k++) {
        bufferStepRedo(steps[k]);
        check(b, states[k + 1]);
    }
    for (BufferStep* s : steps) bufferStepFree(s);
    bufferDestroy(b);
    return 0;
}
