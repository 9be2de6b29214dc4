// Filter records and the built-in transforms, on the vectors the format
// fixes, and the PPMd block header's order rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/rar_decode.h"
#include "rar_encoder.h"
#include "archive/rar_filters.h"

namespace {

// Checks the RAR filter reader and its E8 and delta transforms against fixed bytes, and the PPMd
// order and memory size taken from a block header. Each filter test encodes records, queues them
// in a zeroed state through readRecord and, where output matters, runs rarFiltersApply over a
// buffer. Slots outlive an apply while the pending queue does not, so the order of records within
// a test decides which program a later one reuses.
RarFilterState* newState(int dos = 0) {
    RarFilterState* f = (RarFilterState*)calloc(1, sizeof(RarFilterState));
    f->dosProfile = dos;
    return f;
}

// rarFiltersFree must come first, since it works on the struct that free then releases.
void freeState(RarFilterState* f) {
    rarFiltersFree(f);
    free(f);
}

// Queues one record made by the test encoder.
bool readRecord(RarFilterState* f, uint32_t at, const RarEncToken& t, const char** why) {
    // The record's first byte is its flags and goes in separately, so the size passed is one less.
    // The record must therefore hold at least one byte.
    return rarReadFilterRecord(f, at, t.record[0], t.record.data() + 1, (uint32_t)t.record.size() - 1, why);
}

TEST(RarFilters, E8Vectors) {
    RarFilterState* f = newState();
    uint32_t none[7] = {};
    const char* why = nullptr;
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(0, 0, 20, 0, none, rarEncStandardProgram(RAR_FILTER_E8)), &why));
    std::vector<uint8_t> out = {0xE8, 0x10, 0, 0, 0, 0x90, 0xE8, 0, 0, 0, 0x01, 0x90, 0x90, 0x90, 0x90,
                                0x90, 0x90, 0x90, 0x90, 0x90};
    // position 10: E8 FF FF FF FF
    std::vector<uint8_t> out2(20, 0x90);
    out2[10] = 0xE8;
    out2[11] = out2[12] = out2[13] = out2[14] = 0xFF;
    // The operand is taken relative to its own offset, 1, so 0x10 becomes 0x0F. The second
    // operand, 0x01000000, is not below the 16 MB limit and is left alone.
    rarFiltersApply(f, out.data(), (uint32_t)out.size());
    EXPECT_EQ(out[1], 0x0F);  // 16 less 1
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[7], 0x00);  // 0x01000000 stays
    EXPECT_EQ(out[10], 0x01);
    // With no number and no program, the record runs the E8 program already held in slot 0.
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(-1, 0, 20, 0, none, {}), &why));
    // The operand is -1 at offset 11. As -1 + 11 is not negative, 0x01000000 is added, giving
    // 0x00FFFFFF, stored low byte first.
    rarFiltersApply(f, out2.data(), (uint32_t)out2.size());
    EXPECT_EQ(out2[11], 0xFF);
    EXPECT_EQ(out2[12], 0xFF);
    EXPECT_EQ(out2[13], 0xFF);
    EXPECT_EQ(out2[14], 0x00);  // 0x00FFFFFF
    freeState(f);
}

TEST(RarFilters, DeltaVector) {
    RarFilterState* f = newState();
    // R0 is the channel count, and mask 1 in the record below says that only R0 is sent.
    uint32_t regs[7] = {2};
    const char* why = nullptr;
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(0, 0, 4, 1, regs, rarEncStandardProgram(RAR_FILTER_DELTA)), &why));
    std::vector<uint8_t> out = {1, 2, 3, 4};
    rarFiltersApply(f, out.data(), 4);
    // Input holds channel 0 (1, 2) and then channel 1 (3, 4). Each byte is subtracted from its
    // channel's running value: 0-1=FF, FF-2=FD for places 0 and 2, then 0-3=FD, FD-4=F9 for places
    // 1 and 3.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFD, 0xFD, 0xF9}));
    freeState(f);
}

TEST(RarFilters, SlotRules) {
    RarFilterState* f = newState();
    uint32_t none[7] = {};
    const char* why = nullptr;
    std::vector<uint8_t> e8 = rarEncStandardProgram(RAR_FILTER_E8);
    std::vector<uint8_t> delta = rarEncStandardProgram(RAR_FILTER_DELTA);
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(0, 0, 8, 0, none, e8), &why));      // slot 0
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(2, 0, 8, 0, none, delta), &why));   // slot 1
    EXPECT_EQ(f->slotCount, 2u);
    // Number 4 names the fourth slot while two are in use.
    EXPECT_FALSE(readRecord(f, 0, rarEncFilterRecord(4, 0, 8, 0, none, {}), &why));
    EXPECT_STREQ(why, "a filter record is damaged");
    // A reused slot keeps its length and kind.
    ASSERT_TRUE(readRecord(f, 100, rarEncFilterRecord(1, 5, 0, 0, none, {}), &why));
    // Index 2 because the refused record queued nothing. The start is the base 100 plus the
    // record's 5.
    EXPECT_EQ(f->pending[2].blockLength, 8u);
    EXPECT_EQ(f->pending[2].blockStart, 105u);
    EXPECT_EQ(f->pending[2].kind, RAR_FILTER_E8);
    // Number 0 forgets every slot; the next record without a number uses slot 0.
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(0, 300, 16, 0, none, delta), &why));
    EXPECT_EQ(f->slotCount, 1u);
    EXPECT_EQ(f->pending[3].blockStart, 300u);  // 258 + 42 through bit 0x40
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(-1, 0, 0, 0, none, {}), &why));
    EXPECT_EQ(f->pending[4].kind, RAR_FILTER_DELTA);
    EXPECT_EQ(f->pending[4].blockLength, 16u);
    // A 53-byte program with another CRC.
    std::vector<uint8_t> other = e8;
    other[10] ^= 0x40;
    // With one slot in use, number 2 opens a new one, so the program is read and checked.
    EXPECT_FALSE(readRecord(f, 0, rarEncFilterRecord(2, 0, 8, 0, none, other), &why));
    EXPECT_STREQ(why, "the archive uses a filter program that is not one of RAR's standard filters");
    // R4 given replaces the length.
    uint32_t regs[7] = {0, 0, 0, 0, 77, 0, 0};
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(1, 0, 8, 1u << 4, regs, {}), &why));
    EXPECT_EQ(f->pending[f->pendingCount - 1].blockLength, 77u);
    freeState(f);

    // The DOS path knows only E8, E8E9 and delta.
    RarFilterState* d = newState(1);
    EXPECT_FALSE(readRecord(d, 0, rarEncFilterRecord(0, 0, 8, 0, none, rarEncStandardProgram(RAR_FILTER_AUDIO)), &why));
    EXPECT_STREQ(why, "a RAR filter other than the executable and delta filters is not supported");
    freeState(d);
}

TEST(RarFilters, IllFittingFiltersAreSkipped) {
    RarFilterState* f = newState();
    uint32_t regs[7] = {2};
    const char* why = nullptr;
    std::vector<uint8_t> delta = rarEncStandardProgram(RAR_FILTER_DELTA);
    // These records are all accepted when read; whether a filter fits is judged only in
    // rarFiltersApply. Here 6 + 8 = 14 exceeds the 10 bytes.
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(0, 6, 8, 1, regs, delta), &why));  // runs past 10 bytes
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(-1, 0, 3, 1, regs, {}), &why));    // below 4
    uint32_t bad[7] = {1025};
    ASSERT_TRUE(readRecord(f, 0, rarEncFilterRecord(-1, 0, 8, 1, bad, {}), &why));  // too many channels
    std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<uint8_t> before = out;
    rarFiltersApply(f, out.data(), 10);
    EXPECT_EQ(out, before);
    // Skipped filters still leave the queue.
    EXPECT_EQ(f->pendingCount, 0u);
    freeState(f);
}

TEST(RarDecodeTables, PpmdOrderBits) {
    struct Case {
        uint8_t flags;
        // The order is the low five bits plus one, and beyond 16 each step counts three: 0x30
        // gives 17, so 16 + 1*3 = 19, and 0x3F gives 32, so 16 + 16*3 = 64.
        int order;
    } cases[] = {{0x21, 2}, {0x2F, 16}, {0x30, 19}, {0x3F, 64}};
    for (const Case& c : cases) {
        RarDecoder* d = (RarDecoder*)calloc(1, sizeof(RarDecoder));
        rarDecoderInit(d, nullptr, 0);
        // Bit 0x80 selects a PPMd block and 0x20 announces a memory size byte, where 0 means 1 MB.
        uint8_t block[8] = {(uint8_t)(0x80 | c.flags), 0, 0, 0, 0, 0, 0, 0};
        d->br.data = block;
        d->br.size = sizeof(block);
        EXPECT_TRUE(rarReadTables29(d)) << d->reason;
        EXPECT_EQ(d->ppmd.maxOrder, c.order) << (int)c.flags;
        EXPECT_EQ(d->ppmd.size, 1u << 20);
        rarDecoderFree(d);
        free(d);
    }
}

}  // namespace
