// Chained and fixed arenas: rounding, block growth, reset reuse, rewinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/arena.h"

namespace {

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
    for (int i = 0; i < 64; i++) ASSERT_NE(arenaAlloc(arena, 64), nullptr);  // fills 4096 bytes
    // 1024, then 2048, then 4096 ...
    EXPECT_EQ(blockCount(arena), 3u);
    EXPECT_EQ(arena->first->size, 1024u);
    EXPECT_EQ(arena->first->next->size, 2048u);
    EXPECT_EQ(arena->current->size, 4096u);
    arenaFree(arena);
}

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
    EXPECT_NE(fixedArenaAlloc(arena, 1), nullptr);
    EXPECT_NE(fixedArenaAlloc(arena, 16), nullptr);
    EXPECT_EQ(fixedArenaAlloc(arena, 1), nullptr);
    EXPECT_EQ(b - a, 16);
    fixedArenaRewind(arena, mark);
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

}  // namespace
