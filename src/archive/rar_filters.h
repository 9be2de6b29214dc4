#pragma once
// RAR 2.9 filter records: parsed while decoding, queued per member and run
// as built-in transforms on the finished output. Filter programs are never
// executed; the six standard ones are recognised by length and CRC-32.
#include <cstdint>

constexpr uint32_t RAR_FILTER_SLOTS = 1024;
constexpr uint32_t RAR_FILTER_QUEUE_FIRST = 16;
constexpr uint32_t RAR_FILTER_BLOCK_MAX = 0x3C000;      // full reader
constexpr uint32_t RAR_FILTER_BLOCK_MAX_DOS = 0x40000;  // DOS-path reader
constexpr uint32_t RAR_FILTER_DELTA_MAX_DOS = 0x20000;

enum RarFilterKind : uint8_t {
    RAR_FILTER_NONE = 0,
    RAR_FILTER_E8,
    RAR_FILTER_E8E9,
    RAR_FILTER_ITANIUM,
    RAR_FILTER_DELTA,
    RAR_FILTER_RGB,
    RAR_FILTER_AUDIO,
};

struct RarFilter {
    uint32_t blockStart;  // position in the member's output
    uint32_t blockLength;
    uint32_t regs[7];
    uint8_t kind;
};

struct RarFilterState {
    uint32_t slotLength[RAR_FILTER_SLOTS];
    uint8_t slotKind[RAR_FILTER_SLOTS];
    uint32_t slotCount;
    uint32_t lastSlot;
    RarFilter* pending;  // this member's queue
    uint32_t pendingCount;
    uint32_t pendingCap;
    int dosProfile;  // E8, E8E9 and delta only, with the DOS limits
    uint8_t scratch[RAR_FILTER_BLOCK_MAX_DOS];  // source copy for delta, RGB, audio
};

// Parses one record (first byte, then count bytes) read when the member's
// output held outputCount bytes; queues the filter. False with *reason set.
bool rarReadFilterRecord(RarFilterState* f, uint32_t outputCount, uint8_t firstByte, const uint8_t* bytes,
                         uint32_t count, const char** reason);
// Runs the queue over the output, in record order; ill-fitting filters are
// skipped. Empties the queue.
void rarFiltersApply(RarFilterState* f, uint8_t* out, uint32_t size);
// Forgets every slot and queued filter (a member that is not solid).
void rarFiltersReset(RarFilterState* f);
// Frees the queue.
void rarFiltersFree(RarFilterState* f);
// The standard kind of a filter program, RAR_FILTER_NONE when it is none.
int rarFilterKindOf(const uint8_t* program, uint32_t length);
