// The piece-table buffer against a plain string: inserts and deletes at every
// boundary, piece merging, the line index, journal replay, and allocation
// failures that must leave the document as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/textbuffer.h"
#include "test_util.h"

namespace {

std::string textOf(const TextBuffer* b) {
    std::string s(b->length, '\0');
    bufferCopyRange(b, 0, b->length, s.data());
    return s;
}

std::vector<uint32_t> lineStartsOf(const std::string& s) {
    std::vector<uint32_t> v = {0};
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '\n') v.push_back((uint32_t)i + 1);
    return v;
}

// Every invariant the buffer promises, checked against the model text.
void expectConsistent(const TextBuffer* b, const std::string& want) {
    ASSERT_EQ(b->length, want.size());
    ASSERT_EQ(textOf(b), want);
    uint32_t at = 0;
    for (uint32_t i = 0; i < b->pieceCount; i++) {
        const TextPiece& p = b->pieces[i];
        ASSERT_EQ(p.docStart, at) << "piece " << i;
        ASSERT_GT(p.length, 0u) << "piece " << i;
        if (i > 0) {
            const TextPiece& q = b->pieces[i - 1];
            bool continues = q.source == p.source && q.srcStart + q.length == p.srcStart;
            ASSERT_FALSE(continues) << "unmerged neighbours at " << i;
        }
        at += p.length;
    }
    ASSERT_EQ(at, b->length);
    if (want.empty()) {
        ASSERT_EQ(b->pieceCount, 0u);
    }
    std::vector<uint32_t> lines = lineStartsOf(want);
    ASSERT_EQ(b->lineCount, lines.size());
    for (size_t i = 0; i < lines.size(); i++) ASSERT_EQ(b->lineStarts[i], lines[i]) << "line " << i;
}

struct Buf {
    TextBuffer* b = bufferCreate();
    ~Buf() { bufferDestroy(b); }
};

void insertStr(TextBuffer* b, uint32_t at, const std::string& s) { bufferInsert(b, at, s.data(), (uint32_t)s.size()); }

}  // namespace

TEST(PieceTable, CreateIsEmpty) {
    Buf t;
    ASSERT_NE(t.b, nullptr);
    EXPECT_EQ(t.b->version, 0u);
    expectConsistent(t.b, "");
    EXPECT_EQ(bufferLineOf(t.b, 0), 0u);
    EXPECT_EQ(bufferLineEnd(t.b, 0), 0u);
    EXPECT_EQ(bufferCodepointAt(t.b, 0), 0u);
}

TEST(PieceTable, InsertShapes) {
    Buf t;
    insertStr(t.b, 0, "abc");
    ASSERT_EQ(t.b->pieceCount, 1u);
    EXPECT_EQ(t.b->pieces[0].source, PIECE_ADD);
    // Appending at the length adds a piece at the end without a split; here it
    // continues the add buffer, so it merges into the one piece.
    insertStr(t.b, 3, "d");
    EXPECT_EQ(t.b->pieceCount, 1u);
    expectConsistent(t.b, "abcd");

    // Typing a, b, c at consecutive positions stays one growing piece.
    Buf u;
    bufferSetText(u.b, "0123456789", 10);
    insertStr(u.b, 4, "a");
    insertStr(u.b, 5, "b");
    insertStr(u.b, 6, "c");
    ASSERT_EQ(u.b->pieceCount, 3u);
    EXPECT_EQ(u.b->pieces[1].source, PIECE_ADD);
    EXPECT_EQ(u.b->pieces[1].length, 3u);
    expectConsistent(u.b, "0123abc456789");
    // The base block stays as loaded.
    EXPECT_EQ(std::string(u.b->baseText, u.b->baseLength), "0123456789");

    // Position beyond the length is refused and changes nothing.
    uint64_t v = u.b->version;
    insertStr(u.b, 100, "x");
    EXPECT_EQ(u.b->version, v);
    expectConsistent(u.b, "0123abc456789");
}

TEST(PieceTable, InsertAtEveryBoundaryMatchesModel) {
    const std::string base = "ab\ncd\n\nef";
    for (uint32_t at = 0; at <= base.size(); at++) {
        for (const char* ins : {"X", "\n", "x\ny\n", "\n\n"}) {
            Buf t;
            bufferSetText(t.b, base.data(), (uint32_t)base.size());
            insertStr(t.b, at, ins);
            std::string want = base;
            want.insert(at, ins);
            SCOPED_TRACE(testing::Message() << "at " << at << " insert " << ins);
            expectConsistent(t.b, want);
        }
    }
}

TEST(PieceTable, DeleteAtEveryRangeMatchesModel) {
    // A document of several pieces from both sources.
    for (uint32_t p = 0; p <= 12; p++) {
        for (uint32_t n = 0; n <= 14; n++) {
            Buf t;
            bufferSetText(t.b, "one\ntwo\nthree", 13);
            insertStr(t.b, 4, "[\n]");
            insertStr(t.b, 0, "<");
            std::string want = "<one\n[\n]two\nthree";
            ASSERT_EQ(textOf(t.b), want);
            uint64_t v = t.b->version;
            bufferDelete(t.b, p, n);
            uint32_t cut = n < want.size() - p ? n : (uint32_t)(want.size() - p);
            want.erase(p, cut);
            SCOPED_TRACE(testing::Message() << "delete " << p << "+" << n);
            expectConsistent(t.b, want);
            EXPECT_EQ(t.b->version, v + (cut ? 1 : 0));
        }
    }
}

TEST(PieceTable, DeleteEdges) {
    Buf t;
    bufferSetText(t.b, "abcdef", 6);
    insertStr(t.b, 3, "XYZ");  // abc XYZ def: three pieces
    ASSERT_EQ(t.b->pieceCount, 3u);
    // From inside the first piece to inside the last: the outer parts stay.
    bufferDelete(t.b, 1, 7);
    expectConsistent(t.b, "af");
    EXPECT_EQ(t.b->pieceCount, 2u);

    // At the length nothing happens, not even a version change.
    uint64_t v = t.b->version;
    bufferDelete(t.b, 2, 5);
    bufferDelete(t.b, 9, 1);
    EXPECT_EQ(t.b->version, v);

    // The whole document: no pieces and one empty line.
    bufferDelete(t.b, 0, 100);
    expectConsistent(t.b, "");
    EXPECT_EQ(t.b->lineCount, 1u);

    // Deleting the inserted run again merges the base parts back into one piece.
    Buf u;
    bufferSetText(u.b, "abcdef", 6);
    insertStr(u.b, 3, "XYZ");
    bufferDelete(u.b, 3, 3);
    EXPECT_EQ(u.b->pieceCount, 1u);
    expectConsistent(u.b, "abcdef");
}

TEST(PieceTable, LineIndex) {
    Buf t;
    bufferSetText(t.b, "abcdef", 6);
    insertStr(t.b, 3, "x\ny\n");
    ASSERT_EQ(t.b->lineCount, 3u);
    EXPECT_EQ(t.b->lineStarts[1], 5u);
    EXPECT_EQ(t.b->lineStarts[2], 7u);

    // Deleting the newline between two lines removes one start and shifts the later ones.
    bufferDelete(t.b, 4, 1);
    expectConsistent(t.b, "abcxy\ndef");

    // A text ending with a newline has an empty last line starting at the length.
    Buf u;
    bufferSetText(u.b, "a\nbb\n", 5);
    ASSERT_EQ(u.b->lineCount, 3u);
    EXPECT_EQ(u.b->lineStarts[2], 5u);
    const struct {
        uint32_t pos, line;
    } lines[] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {99, 2}};
    for (const auto& c : lines) EXPECT_EQ(bufferLineOf(u.b, c.pos), c.line) << c.pos;
    EXPECT_EQ(bufferLineStart(u.b, 1), 2u);
    EXPECT_EQ(bufferLineEnd(u.b, 0), 1u);
    EXPECT_EQ(bufferLineEnd(u.b, 1), 4u);
    EXPECT_EQ(bufferLineEnd(u.b, 2), 5u);
    // An insert at a line start goes to the beginning of that line.
    insertStr(u.b, 2, "zz");
    expectConsistent(u.b, "a\nzzbb\n");
}

TEST(PieceTable, SetTextRaisesVersionEvenWhenEmpty) {
    Buf t;
    bufferSetText(t.b, "abc", 3);
    EXPECT_EQ(t.b->version, 1u);
    bufferSetText(t.b, "", 0);
    EXPECT_EQ(t.b->version, 2u);
    bufferSetText(t.b, nullptr, 5);
    EXPECT_EQ(t.b->version, 3u);
    expectConsistent(t.b, "");
}

TEST(PieceTable, CodepointsAndSequences) {
    Buf t;
    const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xC3";
    bufferSetText(t.b, text, sizeof text - 1);
    const struct {
        uint32_t pos, cp, seq;
    } rows[] = {
        {0, 'a', 1}, {1, 233, 2},  {2, 0xA9, 1}, {3, 0x20AC, 3}, {6, 0x1F600, 4},
        {10, 0x80, 1},  // a stray continuation byte is its own value
        {11, 0xC3, 1},  // a lead byte cut by the end of the text
        {12, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(bufferCodepointAt(t.b, r.pos), r.cp) << r.pos;
        EXPECT_EQ(bufferSequenceLength(t.b, r.pos), r.seq) << r.pos;
    }
    // A lead byte followed by something that does not continue it.
    Buf u;
    bufferSetText(u.b, "\xC3(", 2);
    EXPECT_EQ(bufferCodepointAt(u.b, 0), 0xC3u);
}

TEST(PieceTable, CopyRangeClamps) {
    Buf t;
    bufferSetText(t.b, "hello", 5);
    insertStr(t.b, 2, "--");
    char out[16];
    memset(out, '#', sizeof out);
    bufferCopyRange(t.b, 1, 100, out);
    EXPECT_EQ(std::string(out, 7), "e--llo#");
    memset(out, '#', sizeof out);
    bufferCopyRange(t.b, 7, 3, out);
    bufferCopyRange(t.b, 0, 3, nullptr);
    EXPECT_EQ(out[0], '#');
}

TEST(PieceTable, JournalReplayBackAndForth) {
    Buf t;
    bufferSetText(t.b, "line one\nline two\n", 18);
    std::string before = textOf(t.b);
    bufferJournalClear(t.b);
    insertStr(t.b, 5, "first ");
    bufferDelete(t.b, 0, 3);
    insertStr(t.b, t.b->length, "three\n");
    bufferDelete(t.b, 10, 8);
    std::string after = textOf(t.b);
    ASSERT_EQ(t.b->journalCount, 4u);
    EXPECT_EQ(t.b->journal[0].insertedLength, 6u);
    EXPECT_EQ(t.b->journal[0].deletedBytes, nullptr);
    EXPECT_EQ(std::string(t.b->journal[1].deletedBytes, 3), "lin");

    BufferStep* step = (BufferStep*)malloc(sizeof(BufferStep));
    *step = {t.b, t.b->journal, t.b->journalCount};
    t.b->journal = nullptr;
    t.b->journalCount = t.b->journalCapacity = 0;

    for (int round = 0; round < 2; round++) {
        bufferStepUndo(step);
        expectConsistent(t.b, before);
        EXPECT_EQ(t.b->journalCount, 0u);
        bufferStepRedo(step);
        expectConsistent(t.b, after);
        EXPECT_EQ(t.b->journalCount, 0u);
    }
    bufferStepFree(step);
}

TEST(PieceTable, ManyPiecesAndLargeText) {
    // 200 KB of lines, then many scattered edits: tables grow past their starts.
    std::string model;
    for (int i = 0; i < 10000; i++) model += "line " + std::to_string(i) + " of text\n";
    Buf t;
    bufferSetText(t.b, model.data(), (uint32_t)model.size());
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        uint32_t at = rng() % (uint32_t)(model.size() + 1);
        if (rng() % 3 == 0) {
            uint32_t n = rng() % 40;
            bufferDelete(t.b, at, n);
            model.erase(at, n);
        } else {
            std::string s = (rng() % 4 == 0) ? "\nnew\n" : "ab";
            insertStr(t.b, at, s);
            model.insert(at, s);
        }
    }
    EXPECT_GT(t.b->pieceCount, BUFFER_PIECES_START);
    EXPECT_GT(t.b->journalCount, BUFFER_JOURNAL_START);
    expectConsistent(t.b, model);
    // Every line answers its own start.
    for (uint32_t line = 0; line < t.b->lineCount; line += 97) {
        uint32_t s = bufferLineStart(t.b, line);
        EXPECT_EQ(bufferLineOf(t.b, s), line);
        EXPECT_EQ(bufferLineOf(t.b, bufferLineEnd(t.b, line)), line);
    }
}

TEST(PieceTable, AllocationFailuresLeaveTheDocument) {
    // Each nth allocation of an insert, a delete and a text replacement fails
    // in turn; the document is either unchanged or fully edited, never torn.
    for (int nth = 1; nth <= 6; nth++) {
        Buf t;
        bufferSetText(t.b, "abc\ndef", 7);
        for (int i = 0; i < 20; i++) insertStr(t.b, 3, "\n");  // pieces and lines past their starts
        std::string base = textOf(t.b);
        StderrCapture err;
        bufferTestFailAlloc(nth);
        std::string big(300, 'z');
        big[10] = '\n';
        insertStr(t.b, 2, big);
        bufferTestFailAlloc(0);
        std::string out = err.take();
        std::string text = textOf(t.b);
        std::string edited = base;
        edited.insert(2, big);
        SCOPED_TRACE(testing::Message() << "nth " << nth << ": " << out);
        if (text == base) {
            expectConsistent(t.b, base);
            EXPECT_NE(out.find("buffer: "), std::string::npos);
        } else {
            expectConsistent(t.b, edited);
        }

        std::string now = textOf(t.b);
        StderrCapture err2;
        bufferTestFailAlloc(nth);
        bufferDelete(t.b, 1, 5);
        bufferTestFailAlloc(0);
        std::string out2 = err2.take();
        std::string cut = now;
        cut.erase(1, 5);
        if (textOf(t.b) == now) {
            EXPECT_NE(out2.find("buffer: "), std::string::npos) << out2;
        } else {
            expectConsistent(t.b, cut);
        }
    }
    // The journal failing drops the history but keeps the edit.
    Buf t;
    bufferSetText(t.b, "abc", 3);
    insertStr(t.b, 0, "x");
    ASSERT_EQ(t.b->journalCount, 1u);
    StderrCapture err;
    bufferTestFailAlloc(1);  // every table has room: the first allocation is the journal copy
    insertStr(t.b, 1, "y");
    bufferTestFailAlloc(0);
    std::string out = err.take();
    expectConsistent(t.b, "xyabc");
    EXPECT_EQ(t.b->journalCount, 0u);
    EXPECT_NE(out.find("buffer: edit journal out of memory; history dropped"), std::string::npos) << out;

    // Text replacement failing to copy leaves an empty document, and says so.
    StderrCapture err3;
    uint64_t version = t.b->version;
    bufferTestFailAlloc(2);  // the reset's line index is allocation 1
    bufferSetText(t.b, "hello", 5);
    bufferTestFailAlloc(0);
    std::string out3 = err3.take();
    expectConsistent(t.b, "");
    EXPECT_EQ(t.b->version, version + 1);  // the old text is gone: views must notice
    EXPECT_NE(out3.find("buffer: text out of memory"), std::string::npos) << out3;
    // And the buffer stays usable.
    insertStr(t.b, 0, "ok\n");
    expectConsistent(t.b, "ok\n");

    // A reset that cannot make its line index leaves an empty buffer that
    // still takes edits.
    StderrCapture err5;
    bufferTestFailAlloc(1);
    bufferSetText(t.b, "abc", 3);
    bufferTestFailAlloc(0);
    EXPECT_NE(err5.take().find("buffer: line index out of memory"), std::string::npos);
    EXPECT_EQ(t.b->length, 0u);
    insertStr(t.b, 0, "a\nb\nc\n");
    expectConsistent(t.b, "a\nb\nc\n");

    // The record itself.
    StderrCapture err4;
    bufferTestFailAlloc(1);
    TextBuffer* none = bufferCreate();
    bufferTestFailAlloc(0);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(err4.take().find("buffer: out of memory"), std::string::npos);
}

namespace {

// The same edits one by one, from the last to the first, each a delete and then an insert.
void applyOneByOne(TextBuffer* b, const std::vector<BufferEdit>& edits) {
    for (size_t j = edits.size(); j-- > 0;) {
        const BufferEdit& e = edits[j];
        if (e.deleteLength) bufferDelete(b, e.position, e.deleteLength);
        if (e.bytes && e.insertLength) bufferInsert(b, e.position, e.bytes, e.insertLength);
    }
}

// What the edits make of the text, worked out on the string.
std::string applyToString(std::string s, const std::vector<BufferEdit>& edits) {
    for (size_t j = edits.size(); j-- > 0;) {
        const BufferEdit& e = edits[j];
        s.replace(e.position, e.deleteLength, e.bytes ? std::string(e.bytes, e.insertLength) : std::string());
    }
    return s;
}

BufferStep* takeStep(TextBuffer* b) {
    BufferStep* s = (BufferStep*)malloc(sizeof(BufferStep));
    *s = {b, b->journal, b->journalCount};
    b->journal = nullptr;
    b->journalCount = b->journalCapacity = 0;
    return s;
}

void expectSameJournal(const TextBuffer* a, const TextBuffer* b) {
    ASSERT_EQ(a->journalCount, b->journalCount);
    for (uint32_t i = 0; i < a->journalCount; i++) {
        const EditJournalEntry& x = a->journal[i];
        const EditJournalEntry& y = b->journal[i];
        ASSERT_EQ(x.position, y.position) << "entry " << i;
        ASSERT_EQ(x.deletedLength, y.deletedLength) << "entry " << i;
        ASSERT_EQ(x.insertedLength, y.insertedLength) << "entry " << i;
        ASSERT_EQ(std::string(x.deletedBytes ? x.deletedBytes : "", x.deletedLength),
                  std::string(y.deletedBytes ? y.deletedBytes : "", y.deletedLength))
            << "entry " << i;
        ASSERT_EQ(std::string(x.insertedBytes ? x.insertedBytes : "", x.insertedLength),
                  std::string(y.insertedBytes ? y.insertedBytes : "", y.insertedLength))
            << "entry " << i;
    }
}

// A document of pieces from both sources, then the batch on one copy and the
// same edits one by one on another: text, line index, version and journal
// agree, and undo and redo of both steps give the texts before and after.
void expectBatchLikeOneByOne(const std::string& base, const std::vector<BufferEdit>& edits, bool scatter = true) {
    Buf batch, single;
    for (TextBuffer* b : {batch.b, single.b}) {
        bufferSetText(b, base.data(), (uint32_t)base.size());
        // Some bytes typed over with themselves, so that the edits cut add pieces too.
        for (uint32_t at = 3; scatter && at + 1 < base.size(); at += (uint32_t)base.size() / 7 + 1) {
            uint32_t n = at + 20 < base.size() ? 20 : 1;
            bufferDelete(b, at, n);
            bufferInsert(b, at, base.data() + at, n);
        }
        bufferJournalClear(b);
    }
    ASSERT_EQ(textOf(batch.b), base);
    if (scatter && base.size() > 4) {
        ASSERT_GT(batch.b->pieceCount, 2u);
    }
    std::string want = applyToString(base, edits);
    ASSERT_EQ(bufferApplyEdits(batch.b, edits.data(), (uint32_t)edits.size()), BUFFER_BATCH_DONE);
    applyOneByOne(single.b, edits);
    expectConsistent(batch.b, want);
    expectConsistent(single.b, want);
    EXPECT_EQ(batch.b->version, single.b->version);
    expectSameJournal(batch.b, single.b);

    BufferStep* steps[2] = {takeStep(batch.b), takeStep(single.b)};
    for (int round = 0; round < 2; round++) {
        for (BufferStep* s : steps) {
            bufferStepUndo(s);
            expectConsistent(s->buffer, base);
            EXPECT_EQ(s->buffer->journalCount, 0u);
        }
        for (BufferStep* s : steps) {
            bufferStepRedo(s);
            expectConsistent(s->buffer, want);
            EXPECT_EQ(s->buffer->journalCount, 0u);
        }
    }
    for (BufferStep* s : steps) bufferStepFree(s);
}

std::string numberedLines(int count, bool finalNewline) {
    std::string s;
    for (int i = 0; i < count; i++) {
        s += "line " + std::to_string(i) + " of text";
        if (i + 1 < count || finalNewline) s += "\n";
    }
    return s;
}

}  // namespace

TEST(PieceTable, BatchOfEditsMatchesEditsOneByOne) {
    const char* indent = "    ";
    const char* two = "X\nY";

    // An indent of every line of a long text, the last empty line included.
    std::string lines = numberedLines(10000, true);
    std::vector<BufferEdit> indentAll;
    for (uint32_t s : lineStartsOf(lines)) indentAll.push_back({s, 0, indent, 4});
    {
        SCOPED_TRACE("indent 10,000 lines");
        expectBatchLikeOneByOne(lines, indentAll);
    }
    // An outdent of the first two thousand of those lines, and many spans
    // replaced by text with a newline, some of them across line ends,
    // touching each other or the ends of the text.
    std::string indented = applyToString(lines, indentAll).substr(0, 44000);
    std::vector<BufferEdit> outdentAll, replaceMany;
    for (uint32_t s : lineStartsOf(indented))
        if (s + 4 <= indented.size()) outdentAll.push_back({s, 4, nullptr, 0});
    uint32_t length = (uint32_t)lines.size();
    replaceMany.push_back({0, 2, two, 3});
    for (uint32_t p = 7; p + 30 < length; p += 89) {
        replaceMany.push_back({p, 3, two, 3});
        if (p % 3 == 0) replaceMany.push_back({p + 3, 14, two, 3});  // touches the last one, spans a line end
    }
    replaceMany.push_back({length - 5, 5, two, 3});
    replaceMany.push_back({length, 0, two, 3});
    {
        SCOPED_TRACE("outdent");
        expectBatchLikeOneByOne(indented, outdentAll);
    }
    {
        SCOPED_TRACE("replace many spans");
        expectBatchLikeOneByOne(lines, replaceMany);
    }

    // Small shapes: inserts at one position keep their order, an insert next
    // to a delete, newlines removed and added, the whole text, an empty text.
    const struct {
        const char* name;
        std::string base;
        std::vector<BufferEdit> edits;
    } cases[] = {
        {"same position", "abc\ndef", {{0, 0, "<", 1}, {0, 0, "[\n", 2}, {0, 2, "|", 1}, {2, 0, "\n", 1}}},
        {"touching", "ab\ncd\nef", {{1, 2, "1", 1}, {3, 2, nullptr, 0}, {5, 1, "\n\n", 2}, {6, 0, "!", 1}}},
        {"deletes only", "a\nb\nc\nd\ne\n", {{0, 2, nullptr, 0}, {3, 3, nullptr, 0}, {8, 2, nullptr, 0}}},
        {"everything", "one\ntwo\n", {{0, 8, "new", 3}}},
        {"at the end", "one\ntwo", {{7, 0, "\n", 1}, {7, 0, "three", 5}}},
        {"empty text", "", {{0, 0, "a\nb", 3}, {0, 0, "c", 1}}},
        {"nothing at all", "abc", {{1, 0, nullptr, 0}, {2, 0, "x", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectBatchLikeOneByOne(c.base, c.edits);
    }

    // Random sorted edits over a text of many pieces.
    std::mt19937 rng(11);
    const char* runs[] = {"q", "\n", "ab\ncd", "\n\n", "\xC3\xA9"};
    for (int round = 0; round < 40; round++) {
        std::string base = numberedLines(60, round % 2 == 0);
        std::vector<BufferEdit> edits;
        uint32_t at = 0;
        while (true) {
            at += rng() % 40;
            if (at > base.size()) break;
            uint32_t del = rng() % 4 == 0 ? 0 : rng() % 12;
            if (del > base.size() - at) del = (uint32_t)base.size() - at;
            const char* run = rng() % 3 == 0 ? nullptr : runs[rng() % 5];
            edits.push_back({at, del, run, run ? (uint32_t)strlen(run) : 0});
            at += del;
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectBatchLikeOneByOne(base, edits, round % 3 != 0);
    }
}

TEST(PieceTable, BatchSharesOneCopyOfRepeatedBytes) {
    std::string lines = numberedLines(1000, false);
    Buf t;
    bufferSetText(t.b, lines.data(), (uint32_t)lines.size());
    std::vector<BufferEdit> edits;
    for (uint32_t s : lineStartsOf(lines)) edits.push_back({s, 0, "\t", 1});
    ASSERT_EQ(bufferApplyEdits(t.b, edits.data(), (uint32_t)edits.size()), BUFFER_BATCH_DONE);
    EXPECT_EQ(t.b->addLength, 1u);
    EXPECT_EQ(t.b->journalCount, 1000u);
    expectConsistent(t.b, applyToString(lines, edits));
}

TEST(PieceTable, BatchRefusesWhatIsNotInOrderOrInRange) {
    const struct {
        const char* name;
        std::vector<BufferEdit> edits;
    } cases[] = {
        {"unsorted", {{4, 0, "x", 1}, {2, 0, "y", 1}}},
        {"overlapping", {{1, 3, "x", 1}, {3, 1, "y", 1}}},
        {"past the end", {{2, 0, "x", 1}, {9, 0, "y", 1}}},
        {"delete past the end", {{5, 4, nullptr, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buf t;
        bufferSetText(t.b, "abc\ndefg", 8);
        bufferJournalClear(t.b);
        uint64_t version = t.b->version;
        EXPECT_EQ(bufferApplyEdits(t.b, c.edits.data(), (uint32_t)c.edits.size()), BUFFER_BATCH_REFUSED);
        expectConsistent(t.b, "abc\ndefg");
        EXPECT_EQ(t.b->version, version);
        EXPECT_EQ(t.b->journalCount, 0u);
    }
    EXPECT_EQ(bufferApplyEdits(nullptr, nullptr, 0), BUFFER_BATCH_REFUSED);
}

TEST(PieceTable, BatchAllocationFailuresLeaveTheDocument) {
    // The nth allocation fails in turn: the tables leave the text as it was
    // (and say so), the journal drops the history but not the edit.
    std::string lines = numberedLines(200, true);
    std::vector<BufferEdit> edits;
    for (uint32_t s : lineStartsOf(lines)) edits.push_back({s, s + 3 <= lines.size() ? 3u : 0u, "\n  ", 3});
    std::string edited = applyToString(lines, edits);
    bool sawUnchanged = false, sawDropped = false;
    for (int nth = 1; nth <= 8; nth++) {
        Buf t;
        bufferSetText(t.b, lines.data(), (uint32_t)lines.size());
        bufferJournalClear(t.b);
        StderrCapture err;
        bufferTestFailAlloc(nth);
        BufferBatchResult result = bufferApplyEdits(t.b, edits.data(), (uint32_t)edits.size());
        bufferTestFailAlloc(0);
        std::string out = err.take();
        SCOPED_TRACE(testing::Message() << "nth " << nth << ": " << out);
        if (result == BUFFER_BATCH_NO_MEMORY) {
            sawUnchanged = true;
            expectConsistent(t.b, lines);
            EXPECT_EQ(t.b->journalCount, 0u);
            EXPECT_NE(out.find("buffer: "), std::string::npos);
        } else {
            ASSERT_EQ(result, BUFFER_BATCH_DONE);
            expectConsistent(t.b, edited);
            if (t.b->journalCount < 2 * edits.size()) {
                sawDropped = true;
                EXPECT_NE(out.find("buffer: edit journal out of memory; history dropped"), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(sawUnchanged);
    EXPECT_TRUE(sawDropped);
}

TEST(PieceTable, ReplayOfRisingFallingAndMixedRuns) {
    // One undo step made of runs that replay in one pass (falling positions,
    // rising positions) and of scattered edits between them.
    std::string model = numberedLines(300, true);
    Buf t;
    bufferSetText(t.b, model.data(), (uint32_t)model.size());
    bufferJournalClear(t.b);
    std::string before = model;
    std::mt19937 rng(5);
    for (int block = 0; block < 30; block++) {
        int kind = block % 3;
        uint32_t at = rng() % (uint32_t)model.size();
        for (int i = 0; i < 40; i++) {
            std::string s = i % 4 == 0 ? "\n" : "ab";
            if (kind == 0) {  // falling: each edit below the last
                if (at < 3) break;
                at -= 1 + rng() % 3;
            } else if (kind == 1) {  // rising: each edit after what the last one inserted
                at += (uint32_t)s.size() + rng() % 3;
                if (at > model.size()) break;
            } else {
                at = rng() % (uint32_t)(model.size() + 1);
            }
            if (rng() % 3 == 0) {
                uint32_t n = 1 + rng() % 5;
                bufferDelete(t.b, at, n);
                model.erase(at, n);
            } else {
                insertStr(t.b, at, s);
                model.insert(at, s);
            }
        }
    }
    expectConsistent(t.b, model);
    BufferStep* step = takeStep(t.b);
    for (int round = 0; round < 2; round++) {
        bufferStepUndo(step);
        expectConsistent(t.b, before);
        bufferStepRedo(step);
        expectConsistent(t.b, model);
    }
    bufferStepFree(step);
}
