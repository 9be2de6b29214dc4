#pragma once
// 7z archive reader: the archive lies whole in memory and is unpacked into a
// folder. Coders: Copy, Delta, LZMA, LZMA2, x86 BCJ and BCJ2; each folder is
// decoded whole into memory and checked against its CRC-32 before any of its
// files is written. Nothing here logs or keeps state between calls.
#include <cstddef>
#include <cstdint>

constexpr uint32_t SEVENZIP_COUNT_MAX = 20000;       // pack streams, folders, files, substreams
constexpr uint32_t SEVENZIP_CODERS_MAX = 64;         // coders per folder
constexpr uint32_t SEVENZIP_CODER_STREAMS_MAX = 64;  // inputs or outputs per coder
constexpr uint32_t SEVENZIP_DECODE_INPUTS_MAX = 4;   // inputs a coder may have when decoded
constexpr uint32_t SEVENZIP_NAME_UNITS_MAX = 599;    // UTF-16 units of a member name
constexpr size_t SEVENZIP_NAME_UTF8_MAX = 1200;      // converted and normalised names
constexpr size_t SEVENZIP_MESSAGE_SIZE = 200;        // the caller's reason buffer
constexpr size_t SEVENZIP_SIGNATURE_SIZE = 32;
// A coder's output may be at most this many times its input (plus the slack
// below) before anything is allocated for it: well above what LZMA can reach
// on any input, so a size field alone cannot ask for unbounded memory.
constexpr uint64_t SEVENZIP_EXPAND_MAX = 16384;
constexpr uint64_t SEVENZIP_EXPAND_SLACK = 65536;

constexpr uint32_t SEVENZIP_METHOD_COPY = 0x00;
constexpr uint32_t SEVENZIP_METHOD_DELTA = 0x03;
constexpr uint32_t SEVENZIP_METHOD_LZMA2 = 0x21;
constexpr uint32_t SEVENZIP_METHOD_LZMA = 0x030101;
constexpr uint32_t SEVENZIP_METHOD_BCJ = 0x03030103;
constexpr uint32_t SEVENZIP_METHOD_BCJ2 = 0x0303011B;

// A cursor over one header buffer. A read past the end yields 0 and sets
// message; parsers test it after their reads and stop at the first one.
struct SevenZipReader {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
    const char* message;  // constant text, null while no error
};

struct SevenZipCoder {
    uint32_t method;
    const uint8_t* props;  // points into the header buffer
    uint32_t propsSize;
    uint32_t inCount;      // 1..SEVENZIP_CODER_STREAMS_MAX
    uint32_t outCount;     // always 1
    uint32_t firstIn;      // running sums over the coders before it
    uint32_t firstOut;
};

struct SevenZipBindPair {
    uint32_t in;
    uint32_t out;
};

struct SevenZipFolder {
    SevenZipCoder* coders;
    uint32_t coderCount;
    SevenZipBindPair* bindPairs;  // totalOut - 1 of them
    uint32_t bindPairCount;
    uint32_t* packed;             // input indexes fed from the pack list
    uint32_t packedCount;
    uint32_t firstPacked;         // index into the archive's pack list
    uint32_t mainOut;
    uint32_t totalIn;
    uint32_t totalOut;
    uint64_t* unpackSizes;        // one per output stream
    uint64_t unpackSize;          // that of the main output
    uint32_t substreamCount;
    uint64_t* substreamSizes;
    uint8_t* substreamCrcDefined;  // per-file CRC-32s from the substreams info
    uint32_t* substreamCrcs;
    bool crcDefined;
    uint32_t crc;
};

struct SevenZipArchive {
    uint32_t packCount;
    uint64_t* packSizes;
    uint64_t* packOffsets;        // absolute offsets into the archive data
    SevenZipFolder* folders;
    uint32_t folderCount;
    bool haveStreams;
    bool haveFiles;
    uint32_t fileCount;
    const uint8_t* names;         // UTF-16LE, inside the header buffer
    uint64_t namesSize;
    uint64_t* nameStart;          // fileCount + 1 byte offsets into names
    const uint8_t* emptyStream;   // bit vectors, most significant bit first
    const uint8_t* emptyFile;
    uint64_t emptyFileBits;       // bits the empty-file vector holds
    uint32_t emptyStreamCount;
    uint8_t* isDir;               // one flag per file
    uint8_t* ownedHeader;         // the unpacked header when it was encoded
};

// Unpacks the archive in data into the existing folder; an archive with
// nothing in it succeeds without writing. On failure returns false with an
// English reason in message (SEVENZIP_MESSAGE_SIZE bytes); files written
// before the failure stay.
bool sevenZipExtract(const uint8_t* data, size_t size, const char* folder, char* message);

uint64_t sevenZipReadNumber(SevenZipReader* r);
bool sevenZipReadStreamsInfo(SevenZipArchive* a, SevenZipReader* r);
// Reads a header after its id.
bool sevenZipReadHeader(SevenZipArchive* a, SevenZipReader* r);
// Decodes one folder whose packed streams lie in data. Returns a new buffer
// (free()) of the folder's unpack size, stored in outSize; on failure null
// with a constant text in message.
uint8_t* sevenZipDecodeFolder(const SevenZipArchive* a, const SevenZipFolder* f, const uint8_t* data,
                              size_t size, uint64_t* outSize, const char** message);
void sevenZipArchiveFree(SevenZipArchive* a);

// The coders, each over whole buffers; false on damaged input. Exposed for
// the folder decoder and the tests.
bool sevenZipLzma(const uint8_t* props, uint32_t propsSize, const uint8_t* in, size_t inSize, uint8_t* out,
                  size_t outSize);
bool sevenZipLzma2(const uint8_t* props, uint32_t propsSize, const uint8_t* in, size_t inSize, uint8_t* out,
                   size_t outSize);
void sevenZipDelta(uint8_t* data, size_t size, uint32_t distance);
void sevenZipBcjX86(uint8_t* data, size_t size, uint32_t startOffset);
bool sevenZipBcj2(const uint8_t* mainIn, size_t mainSize, const uint8_t* call, size_t callSize,
                  const uint8_t* jump, size_t jumpSize, const uint8_t* rc, size_t rcSize, uint8_t* out,
                  size_t outSize);
