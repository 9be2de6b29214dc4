#pragma once
// PPMd variant H context model (information inheritance, secondary escape
// estimation, unit sub-allocator) with a pluggable range decoder. The RAR
// reader drives it with RAR's carry-less range decoder; everything inside
// one memory block addressed by 32-bit offsets, so decoding never allocates.
#include <cstdint>

constexpr int PPMD_MAX_ORDER = 64;
constexpr int PPMD_MAX_FREQ = 124;
constexpr int PPMD_UNIT_SIZE = 12;
constexpr int PPMD_NUM_INDEXES = 38;
constexpr uint32_t PPMD_BIN_SCALE = 1u << 14;
constexpr uint32_t PPMD_MAX_MEMORY = 256u << 20;

struct PpmdState {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;
};

struct PpmdContext {
    uint16_t numStats;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
};

struct PpmdSee {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

// The range decoder the model reads through. ppmdRangeInit installs RAR's
// coder; a caller may install other arithmetic with the same contract.
struct PpmdRangeDecoder {
    uint32_t range;
    uint32_t code;  // held relative to low
    uint32_t low;
    int (*nextByte)(void* context);
    void* byteContext;
    uint32_t (*threshold)(PpmdRangeDecoder* rc, uint32_t total);
    void (*decode)(PpmdRangeDecoder* rc, uint32_t start, uint32_t size);
    uint32_t (*decodeBit)(PpmdRangeDecoder* rc, uint32_t size0);  // over PPMD_BIN_SCALE
};

struct PpmdModel {
    uint32_t minContext, maxContext, foundState;
    int32_t orderFall, initEsc, prevSuccess, maxOrder, hiBitsFlag, runLength, initRL;
    uint32_t size, glueCount, alignOffset;
    uint8_t* base;
    uint32_t loUnit, hiUnit, text, unitsStart;
    PpmdRangeDecoder rc;
    uint8_t indx2Units[PPMD_NUM_INDEXES];
    uint8_t units2Indx[128];
    uint32_t freeList[PPMD_NUM_INDEXES];
    uint8_t ns2BSIndx[256];
    uint8_t ns2Indx[256];
    uint8_t expEscape[16];
    PpmdSee dummySee;
    PpmdSee see[25][16];
    uint16_t binSumm[128][64];
};

// Tables; no memory. Once per model record.
void ppmdConstruct(PpmdModel* p);
// Keeps a block of the same size, else replaces it; false when it cannot.
bool ppmdAlloc(PpmdModel* p, uint32_t size);
void ppmdFree(PpmdModel* p);
// Sets the maximum order (2..64) and restarts the model.
void ppmdInit(PpmdModel* p, int maxOrder);
void ppmdRestartModel(PpmdModel* p);
// RAR's range decoder: range all ones, low 0, code from four source bytes.
void ppmdRangeInit(PpmdModel* p, int (*nextByte)(void*), void* context);
// 0..255, -1 when the model escapes past its root, -2 on impossible coder state.
int ppmdDecodeSymbol(PpmdModel* p);
