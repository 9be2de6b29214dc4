/*
 * Hands out memory by moving a used counter forward, either through a chain of growing blocks or
 * inside one fixed buffer. Both kinds round each request up with the same helper, so successive
 * pieces stay aligned. Nothing is given back singly: a reset or rewind only lowers counters and
 * keeps the memory for reuse, which makes every pointer handed out above that point invalid. There
 * is no locking, so threads that share an arena must take turns.
 */
#include "core/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Rounds up to a multiple of ARENA_ALIGN: 100 becomes 112, and 0 stays 0. The top 15 values of
// size_t are refused, because the sum would wrap round to a tiny size.
static bool roundUp(size_t size, size_t* out) {
    if (size > SIZE_MAX - (ARENA_ALIGN - 1)) return false;
    *out = (size + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
    return true;
}

Arena* arenaCreate(size_t blockSize) {
    Arena* arena = (Arena*)calloc(1, sizeof(Arena));
    if (!arena) return nullptr;
    size_t size = blockSize ? blockSize : ARENA_DEFAULT_BLOCK;
    if (!roundUp(size, &arena->nextBlockSize)) arena->nextBlockSize = ARENA_DEFAULT_BLOCK;
    return arena;
}

// The search starts at current, so room left in earlier blocks stays unused until arenaReset moves
// current back to the first one.
void* arenaAlloc(Arena* arena, size_t size) {
    if (!arena) return nullptr;
    size_t need;
    if (!roundUp(size, &need)) return nullptr;
    // Blocks after the current one are empty (kept by a reset): reuse them
    // before asking the system for more.
    for (ArenaBlock* block = arena->current; block; block = block->next) {
        if (block->size - block->used >= need) {
            void* p = block->memory + block->used;
            block->used += need;
            arena->current = block;
            return p;
        }
    }
    // With the default size, a first request of 100 makes a block of 65536 and sets the next size
    // to 131072. A request of 200000 that fits nowhere then gets a block of exactly 200000, and
    // the next size becomes 262144.
    size_t blockSize = need > arena->nextBlockSize ? need : arena->nextBlockSize;
    ArenaBlock* block = (ArenaBlock*)malloc(sizeof(ArenaBlock));
    if (!block) return nullptr;
    block->memory = (uint8_t*)aligned_alloc(ARENA_ALIGN, blockSize ? blockSize : ARENA_ALIGN);
    if (!block->memory) {
        free(block);
        return nullptr;
    }
    block->size = blockSize;
    block->used = need;
    // Link after the current block, keeping any empty blocks behind it.
    if (arena->current) {
        block->next = arena->current->next;
        arena->current->next = block;
    } else {
        block->next = arena->first;
        arena->first = block;
    }
    arena->current = block;
    size_t doubled = arena->nextBlockSize <= SIZE_MAX / 2 ? arena->nextBlockSize * 2 : SIZE_MAX;
    arena->nextBlockSize = doubled > blockSize ? doubled : blockSize;
    return block->memory;
}

void arenaReset(Arena* arena) {
    if (!arena) return;
    for (ArenaBlock* block = arena->first; block; block = block->next) block->used = 0;
    arena->current = arena->first;
}

void arenaFree(Arena* arena) {
    if (!arena) return;
    ArenaBlock* block = arena->first;
    while (block) {
        ArenaBlock* next = block->next;
        free(block->memory);
        free(block);
        block = next;
    }
    free(arena);
}

FixedArena* fixedArenaCreate(size_t size) {
    FixedArena* arena = (FixedArena*)calloc(1, sizeof(FixedArena));
    if (!arena) return nullptr;
    size_t rounded;
    if (!roundUp(size ? size : ARENA_ALIGN, &rounded)) {
        free(arena);
        return nullptr;
    }
    arena->buffer = (uint8_t*)aligned_alloc(ARENA_ALIGN, rounded);
    if (!arena->buffer) {
        free(arena);
        return nullptr;
    }
    // The limit is the size asked for, not the rounded one: an arena of 100 bytes yields 96, as
    // six pieces of 16.
    arena->size = size;
    return arena;
}

void* fixedArenaAlloc(FixedArena* arena, size_t size) {
    if (!arena || !arena->buffer) return nullptr;
    size_t need;
    if (!roundUp(size, &need)) return nullptr;
    // used stays within size, so this subtraction cannot wrap, while used + need could.
    if (need > arena->size - arena->used) return nullptr;
    void* p = arena->buffer + arena->used;
    arena->used += need;
    return p;
}

size_t fixedArenaMark(const FixedArena* arena) { return arena ? arena->used : 0; }

void fixedArenaRewind(FixedArena* arena, size_t mark) {
    if (arena && mark <= arena->size) arena->used = mark;
}

void fixedArenaReset(FixedArena* arena) {
    if (arena) arena->used = 0;
}

void fixedArenaFree(FixedArena* arena) {
    if (!arena) return;
    free(arena->buffer);
    free(arena);
}

void fixedArenaTrim(FixedArena* arena) {
    if (!arena || !arena->buffer) return;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    uintptr_t p = (uintptr_t)page;
    // The start rounds up and the end rounds down. With 4096-byte pages, a buffer at 0x1010 with
    // 0x100 used of 0x5000 gives 0x2000 to 0x6000.
    uintptr_t from = ((uintptr_t)arena->buffer + arena->used + p - 1) & ~(p - 1);
    uintptr_t to = ((uintptr_t)arena->buffer + arena->size) & ~(p - 1);
    // Only whole pages inside the buffer: the allocator's records around it stay.
    if (to > from) madvise((void*)from, to - from, MADV_DONTNEED);
}

void recordZeroWritten(void* record, size_t size) {
    const size_t PAGE = 4096;
    uint8_t* bytes = (uint8_t*)record;
    for (size_t at = 0; at < size; at += PAGE) {
        size_t n = size - at < PAGE ? size - at : PAGE;
        bool zero = true;
        // Reading first matters: a write, even of zeros, would make the system supply a real page.
        for (size_t i = 0; i < n && zero; i++) zero = bytes[at + i] == 0;
        if (!zero) explicit_bzero(bytes + at, n);
    }
}
