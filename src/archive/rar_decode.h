#pragma once
// RAR 2.0 (LZ and audio) and RAR 2.9 (LZ, PPMd, filter records) decoding of
// one member's packed data, through the 4 MiB window of a whole unpack call
// or, for the DOS-path reader, straight into the member's own buffer.
#include <cstdint>

#include "archive/ppmd.h"
#include "archive/rar_filters.h"

constexpr uint32_t RAR_WINDOW_SIZE = 4u << 20;  // the farthest a match reaches back
// The window's buffer, twice the reach: a copy may then write a few bytes
// past its match's end, over bytes no later match can reach any more.
constexpr uint32_t RAR_WINDOW_BUFFER = 8u << 20;
constexpr int RAR_MAX_CODE_LENGTH = 15;
constexpr int RAR_TABLE_MAX_SYMBOLS = 299;
constexpr int RAR_QUICK_BITS = 10;  // codes this short resolve in one lookup
constexpr uint32_t RAR_QUICK_SIZE = 1u << RAR_QUICK_BITS;
constexpr int RAR20_MAIN = 298, RAR20_DIST = 48, RAR20_REP = 28, RAR20_AUDIO = 257, RAR20_LEVEL = 19;
constexpr int RAR20_TABLES = 1028;  // four audio tables of 257
constexpr int RAR29_MAIN = 299, RAR29_DIST = 60, RAR29_LOWDIST = 17, RAR29_REP = 28, RAR29_LEVEL = 20;
constexpr int RAR29_TABLES = 404;

struct RarBitReader {
    const uint8_t* data;
    uint32_t size;
    uint64_t bitPos;
};

// A canonical code: codes per length, where each length starts in the
// sorted list, the first code of each length, and the sorted symbols.
struct RarDecodeTable {
    uint16_t lengthCount[16];
    uint16_t firstPos[16];
    uint32_t firstCode[16];
    uint32_t limit[17];  // (firstCode + count) << (15 - length), for a 15-bit peek
    uint16_t symbols[RAR_TABLE_MAX_SYMBOLS];
    uint16_t symbolCount;
    uint16_t minLength;  // shorter lengths have no codes: the search starts here
    // By the first RAR_QUICK_BITS bits of a peek: the symbol in the low 16
    // bits and its length above them (one load for both), or length 0 where
    // the code is longer (or not in the table) and the search decides.
    uint32_t quick[RAR_QUICK_SIZE];
};

struct RarAudioChannel {
    int k[5];
    int d[4];
    int lastDelta;
    int lastByte;
    uint32_t byteCount;
    uint32_t dif[11];
};

struct Rar20State {
    uint8_t savedLengths[RAR20_TABLES];
    int tablesRead;
    int audio;
    int channels;
    int channel;
    RarDecodeTable main, dist, rep, level;
    RarDecodeTable audioTables[4];
    uint32_t oldDist[4];
    uint32_t oldDistPtr;
    uint32_t lastLength;
    RarAudioChannel audioChannel[4];
    int channelDelta;
};

struct Rar29State {
    uint8_t savedLengths[RAR29_TABLES];
    int tablesRead;
    int ppmdBlock;
    int modelMade;
    int escape;
    RarDecodeTable main, dist, lowDist, rep, level;
    uint32_t oldDist[4];
    uint32_t lastLength;
    uint32_t prevLowDist;
    uint32_t lowDistRepeat;
};

struct RarDecoder {
    RarBitReader br;
    uint8_t* window;  // nullptr for the DOS-path reader
    uint64_t windowCount;
    // The member's buffer grows with its output: the header's size is only
    // what the archive claims. Its bytes are out[0 .. outCapacity).
    uint8_t* out;
    uint32_t outSize;
    uint32_t outCapacity;  // at most outSize
    uint64_t outCount;
    Rar20State r20;
    Rar29State r29;
    RarFilterState filters;
    PpmdModel ppmd;
    int dosProfile;
    const char* reason;
};

void rarMakeDecodeTable(RarDecodeTable* t, const uint8_t* lengths, int count);
bool rarReadTables20(RarDecoder* d);
bool rarReadTables29(RarDecoder* d);
int rarPpmdInputByte(void* decoder);

// Prepares a decoder (tables, PPMd tables, no memory). window may be null
// (DOS path); dosProfile limits filters and refuses PPMd.
void rarDecoderInit(RarDecoder* d, uint8_t* window, int dosProfile);
// Frees the PPMd memory and the filter queue.
void rarDecoderFree(RarDecoder* d);
// State resets for a member that is not solid.
void rarReset20(RarDecoder* d);
void rarReset29(RarDecoder* d);
// The first output buffer of a member: its whole size when the packed data
// is that large anyway, else what usual ratios need, grown from there.
constexpr uint32_t RAR_OUTPUT_FIRST = 1u << 20;
constexpr uint32_t RAR_OUTPUT_RATIO = 16;
// Most bytes one decoded symbol produces (a match is at most 260 bytes, a
// PPMd escaped match 287), the room kept ahead of the output.
constexpr uint32_t RAR_SYMBOL_OUTPUT_MAX = 512;
uint32_t rarOutputFirstSize(uint32_t unpackedSize, uint32_t packedSize);
// A new output buffer of size bytes (one byte for 0), or null.
uint8_t* rarOutputAlloc(uint32_t size);
// Decodes one member: the caller sets br, out (from rarOutputAlloc),
// outSize, outCapacity and outCount 0. The decoder may move out to a larger
// buffer; on success out holds outSize bytes. False with d->reason on
// failure (out still belongs to the caller).
bool rarDecodeMember20(RarDecoder* d);
bool rarDecodeMember29(RarDecoder* d);
// The DOS-path loop: a fresh state, no window, no PPMd.
bool rarDecodeMemberDos(RarDecoder* d);
// Test seam: with plain true the RAR 2.9 loops decode every LZ symbol with
// the checked reads and output steps, so a test can hold the usual loop
// against them on the same input.
void rarTestPlainLoop(bool plain);
