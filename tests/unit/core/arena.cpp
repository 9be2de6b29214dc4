// Chained and fixed arenas: rounding, block growth, reset reuse, rewinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/arena.h"

namespace {

// Tests two allocators through their returned pointers and counters: one that chains growing
// blocks, and one with a single buffer of fixed size. Both hand out memory in steps of 16 bytes,
// so the distance between two pointers shows the rounded size of the first request. Resetting or
// rewinding makes the same addresses come out again, which the tests use to prove reuse. The
// helper here walks the chain from its first block to count how often the arena grew.
size_t blockCount(const Arena* arena) {
    size_t n = 0;
    for (ArenaBlock* b = arena->first; b; b = b->next) n++;
    return n;
}

TEST(Arena, FirstAllocationMakesDefaultBlockAndRoundsTo16) {
    Arena* arena = arenaCreate(0);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->first, nullptr);
    uint8_t* a = (uint8_t*)arenaAlloc(arena, 1);
    uint8_t* b = (uint8_t*)arenaAlloc(arena, 17);
    // Requests of 1 and 17 bytes take 16 and 32. The zero-byte request still gets a pointer but
    // takes no room, so used ends at 48.
    uint8_t* c = (uint8_t*)arenaAlloc(arena, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena->first->size, 65536u);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 32);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    EXPECT_EQ(arena->current->used, 48u);
    arenaFree(arena);
}

TEST(Arena, LargeRequestGetsItsOwnBlockAndRaisesNextSize) {
    Arena* arena = arenaCreate(0);
    void* p = arenaAlloc(arena, 200000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(arena->first->size, 200000u);
    EXPECT_EQ(arena->nextBlockSize, 200000u);
    memset(p, 0xAB, 200000);  // the whole block is ours (ASan checks)
    arenaFree(arena);
}

TEST(Arena, BlocksDoubleAsTheyAreAdded) {
    Arena* arena = arenaCreate(1024);
    // The blocks hold 16, then 32 requests of 64 bytes; the last 16 go into the third block.
    for (int i = 0; i < 64; i++) ASSERT_NE(arenaAlloc(arena, 64), nullptr);  // fills 4096 bytes
    // 1024, then 2048, then 4096 ...
    EXPECT_EQ(blockCount(arena), 3u);
    EXPECT_EQ(arena->first->size, 1024u);
    EXPECT_EQ(arena->first->next->size, 2048u);
    EXPECT_EQ(arena->current->size, 4096u);
    arenaFree(arena);
}

// Each 100-byte request takes 112. Both rounds need three blocks, so an equal count after the
// reset means that the old chain was walked again rather than extended.
TEST(Arena, ResetReusesBlocksWithoutGrowing) {
    Arena* arena = arenaCreate(1024);
    void* first = arenaAlloc(arena, 512);
    for (int i = 0; i < 40; i++) arenaAlloc(arena, 100);
    size_t before = blockCount(arena);
    arenaReset(arena);
    EXPECT_EQ(arenaAlloc(arena, 16), first);
    for (int i = 0; i < 40; i++) arenaAlloc(arena, 100);
    EXPECT_EQ(blockCount(arena), before);
    arenaFree(arena);
}

TEST(Arena, AbsentArenaAndOverflowingSize) {
    EXPECT_EQ(arenaAlloc(nullptr, 16), nullptr);
    arenaReset(nullptr);
    arenaFree(nullptr);
    Arena* arena = arenaCreate(0);
    // Rounding this size up to 16 would wrap around to 0, so it must be refused before a block is
    // made. The arena stays usable afterwards.
    EXPECT_EQ(arenaAlloc(arena, SIZE_MAX - 3), nullptr);
    EXPECT_EQ(arena->first, nullptr);  // unchanged
    EXPECT_NE(arenaAlloc(arena, 8), nullptr);
    arenaFree(arena);
}

TEST(FixedArena, FourPartsThenRefusalAndRewind) {
    FixedArena* arena = fixedArenaCreate(64);
    ASSERT_NE(arena, nullptr);
    uint8_t* a = (uint8_t*)fixedArenaAlloc(arena, 10);
    size_t mark = fixedArenaMark(arena);
    uint8_t* b = (uint8_t*)fixedArenaAlloc(arena, 16);
    // One byte uses up a whole 16-byte part, so the four requests fill all 64 bytes and the next
    // one gets null.
    EXPECT_NE(fixedArenaAlloc(arena, 1), nullptr);
    EXPECT_NE(fixedArenaAlloc(arena, 16), nullptr);
    EXPECT_EQ(fixedArenaAlloc(arena, 1), nullptr);
    EXPECT_EQ(b - a, 16);
    fixedArenaRewind(arena, mark);
    // The mark was 16, taken after the first part, so the next request lands on b again and brings
    // the mark to 32.
    EXPECT_EQ(fixedArenaAlloc(arena, 16), b);
    fixedArenaRewind(arena, 65);  // beyond the buffer: ignored
    EXPECT_EQ(fixedArenaMark(arena), 32u);
    fixedArenaReset(arena);
    EXPECT_EQ(fixedArenaAlloc(arena, 64), a);
    EXPECT_EQ(fixedArenaAlloc(arena, SIZE_MAX), nullptr);
    fixedArenaFree(arena);
    EXPECT_EQ(fixedArenaMark(nullptr), 0u);
    EXPECT_EQ(fixedArenaAlloc(nullptr, 1), nullptr);
    fixedArenaFree(nullptr);
}

// Trimming gives back the pages above the used part only: what was handed
// out keeps its bytes, the rest reads as zero and can be handed out again.
TEST(FixedArena, TrimKeepsTheUsedPartAndFreesTheRest) {
    const size_t size = 16 * 4096;
    // The sums below use 4096 as the page size, so the test stops on a system with other pages.
    ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
    FixedArena* arena = fixedArenaCreate(size);
    ASSERT_NE(arena, nullptr);
    // The kept sizes cover nothing, part of a page, exactly one page, a page and a part, and the
    // full buffer, where nothing is left to give back.
    for (size_t kept : {(size_t)0, (size_t)16, (size_t)4096, (size_t)5008, size}) {
        fixedArenaReset(arena);
        uint8_t* all = (uint8_t*)fixedArenaAlloc(arena, size);
        ASSERT_NE(all, nullptr);
        memset(all, 0xA5, size);
        fixedArenaRewind(arena, kept);
        fixedArenaTrim(arena);
        EXPECT_EQ(fixedArenaMark(arena), kept);
        size_t wrong = 0;
        for (size_t i = 0; i < kept; i++) wrong += all[i] != 0xA5;
        EXPECT_EQ(wrong, 0u) << "kept " << kept;
        // Whole pages above the used part are zero again; the partial pages
        // at either end keep their bytes.
        const uintptr_t page = 4096, base = (uintptr_t)all;
        // The start is rounded up and the end down to page borders in addresses, not offsets, as
        // the buffer need not begin on a page. With base 16 bytes past a border and nothing kept,
        // the checked range is 4080 to 65520. With everything kept it is empty.
        size_t firstFree = (size_t)(((base + kept + page - 1) & ~(page - 1)) - base);
        size_t end = (size_t)(((base + size) & ~(page - 1)) - base);
        size_t nonzero = 0;
        for (size_t i = firstFree; i < end; i++) nonzero += all[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "kept " << kept;
        if (kept < size) EXPECT_NE(fixedArenaAlloc(arena, size - kept), nullptr);
    }
    fixedArenaFree(arena);
    fixedArenaTrim(nullptr);
}

}  // namespace
