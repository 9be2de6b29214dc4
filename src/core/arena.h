#pragma once
// Region allocators for data that dies all at once. Neither zero-fills, and
// neither frees single allocations.
#include <cstddef>
#include <cstdint>

constexpr size_t ARENA_DEFAULT_BLOCK = 65536;
constexpr size_t ARENA_ALIGN = 16;

struct ArenaBlock {
    uint8_t* memory;
    size_t size;
    size_t used;
    ArenaBlock* next;
};

// Chained blocks; each new block is twice the last, or the request when larger.
struct Arena {
    ArenaBlock* first;
    ArenaBlock* current;
    size_t nextBlockSize;
};

// One buffer that never grows.
struct FixedArena {
    uint8_t* buffer;
    size_t size;
    size_t used;
};

Arena* arenaCreate(size_t blockSize);
void* arenaAlloc(Arena* arena, size_t size);
void arenaReset(Arena* arena);
void arenaFree(Arena* arena);

FixedArena* fixedArenaCreate(size_t size);
void* fixedArenaAlloc(FixedArena* arena, size_t size);
size_t fixedArenaMark(const FixedArena* arena);
void fixedArenaRewind(FixedArena* arena, size_t mark);
void fixedArenaReset(FixedArena* arena);
// Hands the pages above the used part back to the system (they read as
// zero when touched again); what is below is kept.
void fixedArenaTrim(FixedArena* arena);
void fixedArenaFree(FixedArena* arena);

// Zeroes a long-lived record for a fresh start, wiping (in a way the
// compiler keeps) only the pages that hold anything: a record never
// written, as static storage is at start-up, keeps its pages unmade.
void recordZeroWritten(void* record, size_t size);
