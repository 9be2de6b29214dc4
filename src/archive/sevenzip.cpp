// 7z archive reader: signature header, (encoded) header, streams and files
// info, folder decoding and the file walk that writes the members.
#include "archive/sevenzip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

// Reads a 7z archive held in memory and writes its members below a folder. sevenZipExtract opens
// the archive, parses the header into one SevenZipArchive and then walks the files, decoding a
// folder when the first member that needs it comes up. Parsing runs through a SevenZipReader whose
// first error message sticks, so callers may read several values and test the message once
// afterwards. Props, name and bit table pointers refer to the input or to the decoded header, so
// both must outlive the parsed archive. Stream tables come before the files table in use: the file
// count is checked against the substreams already read.
static const char* const kDamaged = "the 7z archive is damaged";
static const char* const kCountTooLarge = "a 7z count is too large";
static const char* const kFolderDamaged = "the 7z folder is damaged";
static const char* const kDataDamaged = "the 7z data is damaged";
static const char* const kOutOfMemory = "out of memory";

// Compared byte for byte with the start of the input; the checksummed start fields are only looked
// at once these six bytes match.
static const uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// Ids are compared as numbers read from the header. In the pack info and files info loops an id
// without a branch is skipped by the size that follows it; elsewhere an unexpected id fails the
// parse.
enum : uint32_t {
    kIdEnd = 0,
    kIdHeader = 1,
    kIdArchiveProperties = 2,
    kIdAdditionalStreams = 3,
    kIdMainStreams = 4,
    kIdFilesInfo = 5,
    kIdPackInfo = 6,
    kIdUnpackInfo = 7,
    kIdSubStreams = 8,
    kIdSize = 9,
    kIdCrc = 10,
    kIdFolder = 11,
    kIdCodersUnpackSize = 12,
    kIdNumUnpackStream = 13,
    kIdEmptyStream = 14,
    kIdEmptyFile = 15,
    kIdName = 17,
    kIdEncodedHeader = 23,
};

// Builds the value from the top byte down, so the result does not depend on the byte order or
// alignment rules of the machine.
static uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The reader borrows the bytes and does not free them. Clearing the message matters when the same
// reader is started again on the decoded header, because a message left set makes number reads
// return 0.
static void readerInit(SevenZipReader* r, const uint8_t* data, uint64_t size) {
    r->data = data;
    r->size = size;
    r->pos = 0;
    r->message = nullptr;
}

// Keeps the first message, since later failures are usually a consequence of it. Returning false
// lets parsers write return readerFail(...) in one step.
static bool readerFail(SevenZipReader* r, const char* message) {
    if (!r->message) r->message = message;
    return false;
}

// Relies on pos never passing size; otherwise the unsigned subtraction would wrap to a huge count
// and the bounds checks built on it would let reads through.
static uint64_t readerRemaining(const SevenZipReader* r) { return r->size - r->pos; }

// Returns 0 at the end of the data, which is also a valid byte, so callers must look at the
// message and not at the value.
static uint32_t readByte(SevenZipReader* r) {
    if (r->pos >= r->size) {
        readerFail(r, kDamaged);
        return 0;
    }
    return r->data[r->pos++];
}

static uint32_t readUint32(SevenZipReader* r) {
    if (readerRemaining(r) < 4) {
        // Moving to the end makes following reads fail as well, so a loop that tests the message
        // only after its last turn cannot pick up stray bytes.
        r->pos = r->size;
        readerFail(r, kDamaged);
        return 0;
    }
    uint32_t v = le32(r->data + r->pos);
    r->pos += 4;
    return v;
}

// The count is compared with what is left rather than added to pos first, so a count near 2^64
// cannot wrap around and pass.
static void readSkip(SevenZipReader* r, uint64_t count) {
    if (count > readerRemaining(r)) {
        r->pos = r->size;
        readerFail(r, kDamaged);
        return;
    }
    r->pos += count;
}

// Variable length number: the leading one bits of the first byte tell how many bytes follow, and
// its remaining low bits become the top of the value. For C1 34 12, two leading ones give two
// extra bytes, 0x1234, and the low bit 1 goes in at bit 16, giving 0x11234. Returns 0 once the
// reader has failed.
uint64_t sevenZipReadNumber(SevenZipReader* r) {
    uint32_t first = readByte(r);
    if (r->message) return 0;
    uint32_t extra = 0;
    while (extra < 8 && (first & (0x80u >> extra))) extra++;
    if (readerRemaining(r) < extra) {
        r->pos = r->size;
        readerFail(r, kDamaged);
        return 0;
    }
    uint64_t value = 0;
    // The extra bytes are little endian, lowest first. The check above has already proved that
    // they are all inside the data.
    for (uint32_t i = 0; i < extra; i++) value |= (uint64_t)r->data[r->pos + i] << (8 * i);
    r->pos += extra;
    // With extra at 7 the mask is 0xFF >> 8, which is 0, so nothing is added. With extra at 8 the
    // whole value came from the following bytes, and a shift by 64 would be undefined, hence the
    // condition.
    if (extra < 8) value += (uint64_t)(first & (0xFFu >> (extra + 1))) << (8 * extra);
    return value;
}

// A count field checked against a limit before it narrows to 32 bits.
static uint32_t readCount(SevenZipReader* r, uint32_t limit) {
    // The limit is tested on the full 64 bits; narrowing first would turn 2^32 + 1 into 1 and hide
    // an oversized count.
    uint64_t v = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (v > limit) {
        readerFail(r, kCountTooLarge);
        return 0;
    }
    return (uint32_t)v;
}

// Bits run from the top of each byte: index 0 is the 0x80 bit of byte 0, and index 10 is byte 1
// shifted right by 5. The caller must know that the vector covers the index.
static bool bitGet(const uint8_t* vector, uint32_t index) { return (vector[index >> 3] >> (7 - (index & 7))) & 1; }

// An all-defined byte, else a bit vector over count items; returns how many
// are defined and, when wanted, where the vector lies (null: all defined).
static uint32_t readDefined(SevenZipReader* r, uint32_t count, const uint8_t** vector) {
    // Cleared before anything can fail, so a caller sees null both on an error and when all items
    // are defined; only the reader's message tells the two apart.
    if (vector) *vector = nullptr;
    uint32_t allDefined = readByte(r);
    if (r->message) return 0;
    if (allDefined) return count;
    // Rounded up to whole bytes, so 9 items take 2. The sum is done in 64 bits so that a count
    // close to 2^32 does not wrap.
    uint64_t bytes = ((uint64_t)count + 7) / 8;
    if (bytes > readerRemaining(r)) {
        // This skip is already known to be too long; it is called because it records the failure
        // and moves the reader to the end.
        readSkip(r, bytes);
        return 0;
    }
    const uint8_t* bits = r->data + r->pos;
    r->pos += bytes;
    uint32_t defined = 0;
    for (uint32_t i = 0; i < count; i++) defined += bitGet(bits, i);
    if (vector) *vector = bits;
    return defined;
}

// A count of 0 still allocates one element, so a null result can only mean out of memory. Zeroed
// memory matters as well: tables not yet filled in hold null pointers, which the cleanup can pass
// to free.
static void* zalloc(size_t count, size_t size) { return calloc(count ? count : 1, size); }

// ---- streams info ----

static bool readPackInfo(SevenZipArchive* a, SevenZipReader* r) {
    uint64_t packPos = sevenZipReadNumber(r);
    uint32_t count = readCount(r, SEVENZIP_COUNT_MAX);
    if (r->message) return false;
    free(a->packSizes);
    free(a->packOffsets);
    a->packSizes = (uint64_t*)zalloc(count, sizeof(uint64_t));
    a->packOffsets = (uint64_t*)zalloc(count, sizeof(uint64_t));
    a->packCount = count;
    if (!a->packSizes || !a->packOffsets) return readerFail(r, kOutOfMemory);
    bool haveSizes = false;
    for (;;) {
        uint64_t id = sevenZipReadNumber(r);
        if (r->message) return false;
        if (id == kIdEnd) break;
        if (id == kIdSize) {
            // Safe to run on after a failure, as each later read gives 0; the message is tested at
            // the bottom of the outer loop.
            for (uint32_t i = 0; i < count; i++) a->packSizes[i] = sevenZipReadNumber(r);
            haveSizes = true;
        } else if (id == kIdCrc) {
            // Packed stream checksums are not kept. The vector is read only to learn how many four
            // byte values have to be stepped over.
            uint32_t digests = readDefined(r, count, nullptr);
            if (r->message) return false;
            readSkip(r, (uint64_t)digests * 4);
        } else {
            // If reading the size fails it comes back as 0, so the skip does nothing and the test
            // below ends the loop.
            readSkip(r, sevenZipReadNumber(r));
        }
        if (r->message) return false;
    }
    if (!haveSizes) return readerFail(r, "the 7z archive has no packed sizes");
    // Packed streams lie one after another, starting packPos bytes after the signature header.
    // With packPos 0 and sizes 10 and 20, the second offset is 10 past the first. Each addition is
    // tested for wrapping, since a wrapped offset could point back into the file.
    uint64_t offset = SEVENZIP_SIGNATURE_SIZE + packPos;
    if (offset < packPos) return readerFail(r, kDamaged);
    for (uint32_t i = 0; i < count; i++) {
        a->packOffsets[i] = offset;
        uint64_t next = offset + a->packSizes[i];
        if (next < offset) return readerFail(r, kDamaged);
        offset = next;
    }
    return true;
}

// Parses one folder: its coders, the pairs that join a coder input to a coder output, the inputs
// fed from packed streams, and the output that is the folder's result. Inputs and outputs are
// numbered across the whole folder. On failure the folder is left half built and
// sevenZipArchiveFree releases it through the archive.
static bool readFolder(SevenZipFolder* f, SevenZipReader* r) {
    uint32_t coderCount = readCount(r, SEVENZIP_CODERS_MAX);
    if (r->message) return false;
    if (coderCount == 0) return readerFail(r, "a 7z folder holds no coder");
    f->coders = (SevenZipCoder*)zalloc(coderCount, sizeof(SevenZipCoder));
    if (!f->coders) return readerFail(r, kOutOfMemory);
    f->coderCount = coderCount;
    for (uint32_t c = 0; c < coderCount; c++) {
        SevenZipCoder* coder = &f->coders[c];
        uint32_t flags = readByte(r);
        if (r->message) return false;
        uint32_t idSize = flags & 0x0F;
        if (idSize == 0) return readerFail(r, "a 7z coder has a wrong method");
        if (idSize > readerRemaining(r)) return readerFail(r, kDamaged);
        uint64_t method = 0;
        bool fits = true;
        for (uint32_t i = 0; i < idSize; i++) {
            // Set when a byte is about to be pushed out of the top of the 32 bit id. Leading zero
            // bytes do not count, so a long id passes as long as its value fits; dropping bytes
            // silently could make an unknown method look like a known one.
            if (method >> 24) fits = false;
            method = ((method << 8) | r->data[r->pos + i]) & 0xFFFFFFFFu;
        }
        r->pos += idSize;
        if (!fits) return readerFail(r, "a 7z compression method is not supported");
        coder->method = (uint32_t)method;
        // A coder without the 0x10 flag gives no counts and has one input and one output.
        coder->inCount = 1;
        coder->outCount = 1;
        if (flags & 0x10) {
            uint32_t ins = readCount(r, SEVENZIP_CODER_STREAMS_MAX);
            uint32_t outs = readCount(r, SEVENZIP_CODER_STREAMS_MAX);
            if (r->message) return false;
            if (ins == 0 || outs == 0) return readerFail(r, "a 7z coder has no streams");
            // This keeps outputs and coders one to one, and sevenZipDecodeFolder depends on it by
            // producing just the output at firstOut for each coder.
            if (outs != 1) return readerFail(r, "a 7z coder with several outputs is not supported");
            coder->inCount = ins;
            coder->outCount = outs;
        }
        if (flags & 0x20) {
            uint64_t propsSize = sevenZipReadNumber(r);
            if (r->message) return false;
            if (propsSize > r->size) return readerFail(r, kCountTooLarge);
            if (propsSize > readerRemaining(r)) return readerFail(r, kDamaged);
            // Points into the header bytes instead of copying them, so the header must stay
            // allocated until the folder has been decoded.
            coder->props = r->data + r->pos;
            coder->propsSize = (uint32_t)propsSize;
            r->pos += propsSize;
        }
        // Running totals give each coder its own range of folder-wide indexes. Coders with 4, 1
        // and 1 inputs get firstIn 0, 4 and 5, and totalIn ends at 6.
        coder->firstIn = f->totalIn;
        coder->firstOut = f->totalOut;
        f->totalIn += coder->inCount;
        f->totalOut += coder->outCount;
    }

    // All outputs but one feed another coder, and the one left over is the folder's result. There
    // is at least one coder with one output here, so the subtraction cannot wrap.
    f->bindPairCount = f->totalOut - 1;
    f->bindPairs = (SevenZipBindPair*)zalloc(f->bindPairCount, sizeof(SevenZipBindPair));
    if (!f->bindPairs) return readerFail(r, kOutOfMemory);
    for (uint32_t i = 0; i < f->bindPairCount; i++) {
        uint64_t in = sevenZipReadNumber(r);
        uint64_t out = sevenZipReadNumber(r);
        if (r->message) return false;
        if (in >= f->totalIn || out >= f->totalOut) return readerFail(r, kCountTooLarge);
        f->bindPairs[i].in = (uint32_t)in;
        f->bindPairs[i].out = (uint32_t)out;
    }

    // Tested before the subtraction below, which would otherwise wrap. A folder with 6 inputs and
    // 2 pairs takes 4 packed streams.
    if (f->totalIn <= f->bindPairCount)
        return readerFail(r, "a 7z folder has no packed stream");
    f->packedCount = f->totalIn - f->bindPairCount;
    // Each listed index takes at least one header byte.
    if (f->packedCount > 1 && f->packedCount > readerRemaining(r)) return readerFail(r, kDamaged);
    f->packed = (uint32_t*)zalloc(f->packedCount, sizeof(uint32_t));
    if (!f->packed) return readerFail(r, kOutOfMemory);
    // A single packed stream is not listed in the header; it belongs to the one input that no pair
    // mentions, so that input is searched for. With several, the header lists the input for each
    // stream in order.
    if (f->packedCount == 1) {
        bool found = false;
        for (uint32_t in = 0; in < f->totalIn && !found; in++) {
            bool bound = false;
            for (uint32_t b = 0; b < f->bindPairCount; b++)
                if (f->bindPairs[b].in == in) bound = true;
            if (!bound) {
                f->packed[0] = in;
                found = true;
            }
        }
        if (!found) return readerFail(r, kFolderDamaged);
    } else {
        for (uint32_t i = 0; i < f->packedCount; i++) {
            uint64_t in = sevenZipReadNumber(r);
            if (r->message) return false;
            if (in > f->totalIn) return readerFail(r, kCountTooLarge);
            f->packed[i] = (uint32_t)in;
        }
    }

    bool haveMain = false;
    // Searches from the last output down and takes the first that no pair consumes. mainOut is
    // then used to pick both the folder's unpacked size and its decoded buffer.
    for (uint32_t out = f->totalOut; out-- > 0 && !haveMain;) {
        bool bound = false;
        for (uint32_t b = 0; b < f->bindPairCount; b++)
            if (f->bindPairs[b].out == out) bound = true;
        if (!bound) {
            f->mainOut = out;
            haveMain = true;
        }
    }
    if (!haveMain) return readerFail(r, "the 7z folder has no output");
    return true;
}

// Reads the folder table in three passes over the folders: the structure of all of them, then the
// sizes of all outputs, then the optional checksums. The sizes can be read only after the
// structure, because totalOut tells how many numbers each folder has.
static bool readUnpackInfo(SevenZipArchive* a, SevenZipReader* r) {
    uint32_t folderId = readByte(r);
    if (r->message) return false;
    if (folderId != kIdFolder) return readerFail(r, kDamaged);
    uint32_t count = readCount(r, SEVENZIP_COUNT_MAX);
    if (r->message) return false;
    uint32_t external = readByte(r);
    if (r->message) return false;
    if (external != 0) return readerFail(r, "an external 7z folder table is not supported");
    a->folders = (SevenZipFolder*)zalloc(count, sizeof(SevenZipFolder));
    if (!a->folders) return readerFail(r, kOutOfMemory);
    // Set before the folders are parsed, so that cleanup after a failure part way also visits the
    // folders already filled; the rest are zeroed.
    a->folderCount = count;
    uint64_t packedTotal = 0;
    for (uint32_t i = 0; i < count; i++) {
        SevenZipFolder* f = &a->folders[i];
        if (!readFolder(f, r)) return false;
        // Index of the folder's first stream in the archive's packed tables. The cap keeps the
        // narrowing in range; a total above it cannot equal packCount, which is held to the same
        // limit, so the test after the loop rejects such an archive.
        f->firstPacked = (uint32_t)(packedTotal < SEVENZIP_COUNT_MAX ? packedTotal : SEVENZIP_COUNT_MAX);
        packedTotal += f->packedCount;
    }
    if (packedTotal != a->packCount) return readerFail(r, kDamaged);

    uint32_t sizesId = readByte(r);
    if (r->message) return false;
    if (sizesId != kIdCodersUnpackSize) return readerFail(r, kDamaged);
    for (uint32_t i = 0; i < count; i++) {
        SevenZipFolder* f = &a->folders[i];
        f->unpackSizes = (uint64_t*)zalloc(f->totalOut, sizeof(uint64_t));
        if (!f->unpackSizes) return readerFail(r, kOutOfMemory);
        for (uint32_t o = 0; o < f->totalOut; o++) f->unpackSizes[o] = sevenZipReadNumber(r);
        if (r->message) return false;
        // The size of the main output is the folder's size as seen by the substreams; the others
        // are needed only while decoding.
        f->unpackSize = f->unpackSizes[f->mainOut];
    }

    uint64_t id = sevenZipReadNumber(r);
    if (r->message) return false;
    if (id == kIdCrc) {
        const uint8_t* vector = nullptr;
        readDefined(r, count, &vector);
        if (r->message) return false;
        for (uint32_t i = 0; i < count; i++) {
            // Checksums are stored only for defined folders, so an undefined one must not consume
            // four bytes. A null vector means that every folder has one.
            if (vector && !bitGet(vector, i)) continue;
            a->folders[i].crcDefined = true;
            a->folders[i].crc = readUint32(r);
        }
        if (r->message) return false;
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    }
    if (id != kIdEnd) return readerFail(r, kDamaged);
    return true;
}

// Sizes the three per-substream tables from substreamCount, so the counts must be final before
// this is called. The tables are zeroed, which leaves every substream without a checksum until one
// is read.
static bool substreamsAlloc(SevenZipArchive* a, SevenZipReader* r) {
    for (uint32_t i = 0; i < a->folderCount; i++) {
        SevenZipFolder* f = &a->folders[i];
        free(f->substreamSizes);
        free(f->substreamCrcDefined);
        free(f->substreamCrcs);
        f->substreamSizes = (uint64_t*)zalloc(f->substreamCount, sizeof(uint64_t));
        f->substreamCrcDefined = (uint8_t*)zalloc(f->substreamCount, 1);
        f->substreamCrcs = (uint32_t*)zalloc(f->substreamCount, sizeof(uint32_t));
        if (!f->substreamSizes || !f->substreamCrcDefined || !f->substreamCrcs) return readerFail(r, kOutOfMemory);
    }
    return true;
}

// A substream is the part of a folder's output that belongs to one member. Counts, sizes and
// checksums come in that order and each is optional; every folder starts out with one substream,
// which is what applies when no counts are given.
static bool readSubStreamsInfo(SevenZipArchive* a, SevenZipReader* r) {
    for (uint32_t i = 0; i < a->folderCount; i++) a->folders[i].substreamCount = 1;
    uint64_t id = sevenZipReadNumber(r);
    if (r->message) return false;
    if (id == kIdNumUnpackStream) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < a->folderCount; i++) {
            uint32_t n = readCount(r, SEVENZIP_COUNT_MAX);
            if (r->message) return false;
            // Each count passes its own limit, yet many folders together could still exceed it, so
            // the running total is checked too.
            total += n;
            if (total > SEVENZIP_COUNT_MAX) return readerFail(r, "the 7z archive lists too many files");
            a->folders[i].substreamCount = n;
        }
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    }
    if (!substreamsAlloc(a, r)) return false;
    if (id == kIdSize) {
        for (uint32_t i = 0; i < a->folderCount; i++) {
            SevenZipFolder* f = &a->folders[i];
            // An empty folder has no last substream, and the index substreamCount - 1 below would
            // wrap.
            if (f->substreamCount == 0) continue;
            uint64_t sum = 0;
            // The last size is not stored but derived from what remains. A folder of 100 bytes
            // with three substreams lists 30 and 50, and the last one gets 20.
            for (uint32_t j = 0; j + 1 < f->substreamCount; j++) {
                uint64_t s = sevenZipReadNumber(r);
                if (r->message) return false;
                f->substreamSizes[j] = s;
                sum += s;
                if (sum < s) return readerFail(r, kDamaged);
            }
            // Must come before the subtraction: a sum above the folder size would wrap into an
            // enormous last substream.
            if (sum > f->unpackSize) return readerFail(r, kDamaged);
            f->substreamSizes[f->substreamCount - 1] = f->unpackSize - sum;
        }
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    } else {
        for (uint32_t i = 0; i < a->folderCount; i++) {
            SevenZipFolder* f = &a->folders[i];
            // Without a size table a lone substream covers the whole folder, and a folder with
            // none needs nothing. Several substreams cannot be split without sizes.
            if (f->substreamCount == 1) f->substreamSizes[0] = f->unpackSize;
            else if (f->substreamCount > 1) return readerFail(r, "the 7z substream sizes are missing");
        }
    }
    if (id == kIdCrc) {
        uint32_t digests = 0;
        for (uint32_t i = 0; i < a->folderCount; i++) {
            const SevenZipFolder* f = &a->folders[i];
            // A folder with one substream and its own checksum is left out of the digest list,
            // since that checksum already covers the same bytes. Folders with 1, 3 and 2
            // substreams, the first with a checksum, give 5 digests.
            if (!(f->substreamCount == 1 && f->crcDefined)) digests += f->substreamCount;
        }
        // Kept rather than skipped: without them a damaged member of an
        // archive that gives no folder CRC would be written as good.
        const uint8_t* vector = nullptr;
        readDefined(r, digests, &vector);
        if (r->message) return false;
        uint32_t k = 0;
        for (uint32_t i = 0; i < a->folderCount; i++) {
            SevenZipFolder* f = &a->folders[i];
            // Must be the same condition as in the count above, or k would drift and checksums
            // would be given to the wrong members.
            if (f->substreamCount == 1 && f->crcDefined) continue;
            for (uint32_t j = 0; j < f->substreamCount; j++, k++) {
                if (vector && !bitGet(vector, k)) continue;
                f->substreamCrcDefined[j] = 1;
                f->substreamCrcs[j] = readUint32(r);
            }
        }
        if (r->message) return false;
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    }
    if (id != kIdEnd) return readerFail(r, kDamaged);
    return true;
}

// Used for the main streams and, on a separate archive, for the streams that hold an encoded
// header. On success every folder has its substream tables, whether or not the header described
// them.
bool sevenZipReadStreamsInfo(SevenZipArchive* a, SevenZipReader* r) {
    // Accepted once per archive, because a second block would replace the folder table while the
    // first one is still allocated.
    if (a->haveStreams) return readerFail(r, kDamaged);
    a->haveStreams = true;
    uint64_t id = sevenZipReadNumber(r);
    if (r->message) return false;
    if (id == kIdPackInfo) {
        if (!readPackInfo(a, r)) return false;
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    }
    if (id == kIdUnpackInfo) {
        if (!readUnpackInfo(a, r)) return false;
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    }
    if (id == kIdSubStreams) {
        if (!readSubStreamsInfo(a, r)) return false;
        id = sevenZipReadNumber(r);
        if (r->message) return false;
    } else {
        // With no substream block each folder yields one member as long as its whole output. The
        // tables are allocated anyway so that the file walk can index them without a special case.
        for (uint32_t i = 0; i < a->folderCount; i++) a->folders[i].substreamCount = 1;
        if (!substreamsAlloc(a, r)) return false;
        for (uint32_t i = 0; i < a->folderCount; i++) a->folders[i].substreamSizes[0] = a->folders[i].unpackSize;
    }
    if (id != kIdEnd) return readerFail(r, kDamaged);
    return true;
}

// ---- header ----

static uint64_t substreamTotal(const SevenZipArchive* a) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < a->folderCount; i++) total += a->folders[i].substreamCount;
    return total;
}

// Records where each name starts instead of copying it. The caller has checked that size bytes are
// available and moves the reader past them itself, so pos is not changed here.
static bool readNames(SevenZipArchive* a, SevenZipReader* r, uint64_t size) {
    if (size == 0) return readerFail(r, kDamaged);
    if (r->data[r->pos] != 0) return readerFail(r, "an external 7z name table is not supported");
    uint64_t bytes = size - 1;
    // After the leading byte the table holds 16 bit units, so an odd length cannot be right.
    if (bytes & 1) return readerFail(r, "the 7z name table is damaged");
    const uint8_t* names = r->data + r->pos + 1;
    free(a->nameStart);
    // One slot more than there are files, for the end of the last name.
    a->nameStart = (uint64_t*)zalloc((size_t)a->fileCount + 1, sizeof(uint64_t));
    if (!a->nameStart) return readerFail(r, kOutOfMemory);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < a->fileCount; i++) {
        a->nameStart[i] = offset;
        while (offset + 2 <= bytes && (names[offset] | names[offset + 1]) != 0) offset += 2;
        // Reached without room for a terminating zero unit: there are fewer names than files, or
        // the last name is cut off.
        if (offset + 2 > bytes) return readerFail(r, "the 7z name table is damaged");
        offset += 2;
    }
    a->nameStart[a->fileCount] = offset;
    a->names = names;
    a->namesSize = bytes;
    return true;
}

// Reads the properties of the files. Each carries its size, so unknown ones can be passed over.
// The directory flags are worked out after the loop, when both bit tables are known whatever order
// they came in.
static bool readFilesInfo(SevenZipArchive* a, SevenZipReader* r) {
    if (a->haveFiles) return readerFail(r, kDamaged);
    a->haveFiles = true;
    uint32_t count = readCount(r, SEVENZIP_COUNT_MAX);
    if (r->message) return false;
    a->fileCount = count;
    for (;;) {
        uint64_t id = sevenZipReadNumber(r);
        if (r->message) return false;
        if (id == kIdEnd) break;
        uint64_t size = sevenZipReadNumber(r);
        if (r->message) return false;
        if (size > readerRemaining(r)) return readerFail(r, kDamaged);
        uint64_t end = r->pos + size;
        if (id == kIdEmptyStream) {
            // One bit per file, rounded up to bytes; 10 files need exactly 2. The exact size lets
            // later lookups by file index go without a bounds check.
            if (size != ((uint64_t)count + 7) / 8) return readerFail(r, "the 7z empty stream table is damaged");
            a->emptyStream = r->data + r->pos;
            // Only the bits of real files count; padding bits are ignored.
            a->emptyStreamCount = 0;
            for (uint32_t i = 0; i < count; i++) a->emptyStreamCount += bitGet(a->emptyStream, i);
        } else if (id == kIdEmptyFile) {
            // This table has one bit per file without data, not one per file, so its size depends
            // on the empty stream count read so far.
            if (size != ((uint64_t)a->emptyStreamCount + 7) / 8)
                return readerFail(r, "the 7z empty file table is damaged");
            a->emptyFile = r->data + r->pos;
            a->emptyFileBits = size * 8;
        } else if (id == kIdName) {
            if (!readNames(a, r, size)) return false;
        }
        // Goes to the end given by the size, however much of the property was looked at, so that
        // the next id is read from the right place.
        r->pos = end;
    }
    if (!a->names) return readerFail(r, "the 7z archive has no names");
    // Each file with data takes exactly one substream, in order. This equality is what lets the
    // file walk pair the two lists by position alone.
    if ((uint64_t)(count - a->emptyStreamCount) != substreamTotal(a)) return readerFail(r, kDamaged);
    free(a->isDir);
    a->isDir = (uint8_t*)zalloc(count, 1);
    if (!a->isDir) return readerFail(r, kOutOfMemory);
    // Counts files without data, since the empty file table is indexed by that ordinal. If files 1
    // and 3 have no data, file 3 uses bit 1. A set bit means an empty file, a clear or absent one
    // a directory.
    uint32_t ordinal = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!a->emptyStream || !bitGet(a->emptyStream, i)) continue;
        // The vector may have come before a later, longer empty-stream table.
        bool emptyFile = a->emptyFile && ordinal < a->emptyFileBits && bitGet(a->emptyFile, ordinal);
        a->isDir[i] = emptyFile ? 0 : 1;
        ordinal++;
    }
    return true;
}

// Reads the blocks of the header after its opening id, which the caller has already consumed,
// until the end id.
bool sevenZipReadHeader(SevenZipArchive* a, SevenZipReader* r) {
    for (;;) {
        uint64_t id = sevenZipReadNumber(r);
        if (r->message) return false;
        if (id == kIdEnd) return true;
        if (id == kIdArchiveProperties) {
            for (;;) {
                uint64_t property = sevenZipReadNumber(r);
                if (r->message) return false;
                if (property == 0) break;
                readSkip(r, sevenZipReadNumber(r));
                if (r->message) return false;
            }
        } else if (id == kIdAdditionalStreams) {
            return readerFail(r, "additional 7z streams are not supported");
        } else if (id == kIdMainStreams) {
            if (!sevenZipReadStreamsInfo(a, r)) return false;
        } else if (id == kIdFilesInfo) {
            if (!readFilesInfo(a, r)) return false;
        } else {
            return readerFail(r, kDamaged);
        }
    }
}

// Works on an archive at any stage of parsing, because the archive starts zeroed and the tables
// are zeroed when allocated. The final memset makes a second call harmless.
void sevenZipArchiveFree(SevenZipArchive* a) {
    for (uint32_t i = 0; a->folders && i < a->folderCount; i++) {
        SevenZipFolder* f = &a->folders[i];
        free(f->coders);
        free(f->bindPairs);
        free(f->packed);
        free(f->unpackSizes);
        free(f->substreamSizes);
        free(f->substreamCrcDefined);
        free(f->substreamCrcs);
    }
    free(a->folders);
    free(a->packSizes);
    free(a->packOffsets);
    free(a->nameStart);
    free(a->isDir);
    free(a->ownedHeader);
    memset(a, 0, sizeof *a);
}

// ---- folder decoding ----

enum : uint8_t { kInUnassigned = 0, kInBound = 1, kInPacked = 2 };

// Working state for decoding one folder. The in tables are indexed by folder-wide input and the
// out tables by output; outBuffer owns its buffers until the result is taken out of it.
struct FolderStreams {
    uint8_t* inKind;
    uint32_t* inValue;      // output index when bound, packed ordinal when packed
    uint8_t** outBuffer;
    uint64_t* outSize;
    uint8_t* outDone;
    uint8_t* coderDone;
};

// Also called when only some of the tables could be allocated, so outBuffer is tested before it is
// indexed. totalOut must be the count the tables were made with.
static void folderStreamsFree(FolderStreams* s, uint32_t totalOut) {
    for (uint32_t o = 0; s->outBuffer && o < totalOut; o++) free(s->outBuffer[o]);
    free(s->inKind);
    free(s->inValue);
    free(s->outBuffer);
    free(s->outSize);
    free(s->outDone);
    free(s->coderDone);
}

// Checks a coder's stream sizes before its output is allocated, so that no
// size field can ask for more than its inputs can produce.
static const char* coderSizesCheck(const SevenZipCoder* c, const uint64_t* inSize, uint64_t outSize) {
    switch (c->method) {
    case SEVENZIP_METHOD_COPY:
    case SEVENZIP_METHOD_DELTA:
    case SEVENZIP_METHOD_BCJ:
        // These methods transform bytes in place without changing their number, and coderRun
        // copies outSize bytes from the input, so the equality also keeps that copy inside its
        // source.
        if (c->inCount != 1 || inSize[0] != outSize) return kDataDamaged;
        return nullptr;
    case SEVENZIP_METHOD_LZMA:
    case SEVENZIP_METHOD_LZMA2:
        if (c->inCount != 1) return kDataDamaged;
        // When the product below would overflow 64 bits, no 64 bit output size can exceed the true
        // bound, so the size is accepted.
        if (inSize[0] > (UINT64_MAX - SEVENZIP_EXPAND_SLACK) / SEVENZIP_EXPAND_MAX) return nullptr;
        if (outSize > inSize[0] * SEVENZIP_EXPAND_MAX + SEVENZIP_EXPAND_SLACK) return kDataDamaged;
        return nullptr;
    case SEVENZIP_METHOD_BCJ2: {
        if (c->inCount != 4) return kDataDamaged;
        // Every converted operand takes four bytes of the call or jump stream.
        uint64_t most = inSize[0] + inSize[1] + inSize[2];
        if (most < inSize[0] || outSize > most) return kDataDamaged;
        return nullptr;
    }
    default:
        return "a 7z compression method is not supported";
    }
}

// Runs one coder into a buffer of exactly outSize bytes. coderSizesCheck must have passed first,
// since the input count and the copy lengths are not tested again here.
static bool coderRun(const SevenZipCoder* c, const uint8_t* const* in, const uint64_t* inSize, uint8_t* out,
                     uint64_t outSize) {
    switch (c->method) {
    case SEVENZIP_METHOD_COPY:
        // The guard keeps memcpy away from a length of 0, where the pointers might be null.
        if (outSize) memcpy(out, in[0], outSize);
        return true;
    case SEVENZIP_METHOD_DELTA:
        if (c->propsSize != 1) return false;
        if (outSize) memcpy(out, in[0], outSize);
        // The property byte holds the distance less one, so 0 to 255 stands for 1 to 256 bytes.
        sevenZipDelta(out, outSize, (uint32_t)c->props[0] + 1);
        return true;
    case SEVENZIP_METHOD_BCJ: {
        uint32_t start = 0;
        // The start position is optional: no properties means 0, four bytes give it, and any other
        // length is refused.
        if (c->propsSize == 4) start = le32(c->props);
        else if (c->propsSize != 0) return false;
        if (outSize) memcpy(out, in[0], outSize);
        sevenZipBcjX86(out, outSize, start);
        return true;
    }
    case SEVENZIP_METHOD_LZMA:
        return sevenZipLzma(c->props, c->propsSize, in[0], inSize[0], out, outSize);
    case SEVENZIP_METHOD_LZMA2:
        return sevenZipLzma2(c->props, c->propsSize, in[0], inSize[0], out, outSize);
    case SEVENZIP_METHOD_BCJ2:
        return sevenZipBcj2(in[0], inSize[0], in[1], inSize[1], in[2], inSize[2], in[3], inSize[3], out, outSize);
    default:
        return false;
    }
}

// Decodes a whole folder and returns its main output, which the caller must free, or null with a
// message. It first links every input to its source, then runs the coders in whatever order their
// inputs allow, and checks the folder's checksum at the end. data must be the whole archive file,
// as the packed offsets count from its start.
uint8_t* sevenZipDecodeFolder(const SevenZipArchive* a, const SevenZipFolder* f, const uint8_t* data,
                              size_t size, uint64_t* outSize, const char** message) {
    *outSize = 0;
    *message = nullptr;
    FolderStreams s{};
    s.inKind = (uint8_t*)zalloc(f->totalIn, 1);
    s.inValue = (uint32_t*)zalloc(f->totalIn, sizeof(uint32_t));
    s.outBuffer = (uint8_t**)zalloc(f->totalOut, sizeof(uint8_t*));
    s.outSize = (uint64_t*)zalloc(f->totalOut, sizeof(uint64_t));
    s.outDone = (uint8_t*)zalloc(f->totalOut, 1);
    s.coderDone = (uint8_t*)zalloc(f->coderCount, 1);
    if (!s.inKind || !s.inValue || !s.outBuffer || !s.outSize || !s.outDone || !s.coderDone) {
        folderStreamsFree(&s, f->totalOut);
        *message = kOutOfMemory;
        return nullptr;
    }
    const char* fail = nullptr;
    for (uint32_t b = 0; b < f->bindPairCount && !fail; b++) {
        if (f->bindPairs[b].in >= f->totalIn || f->bindPairs[b].out >= f->totalOut) {
            fail = kFolderDamaged;
            break;
        }
        s.inKind[f->bindPairs[b].in] = kInBound;
        s.inValue[f->bindPairs[b].in] = f->bindPairs[b].out;
    }
    for (uint32_t p = 0; p < f->packedCount && !fail; p++) {
        uint32_t in = f->packed[p];
        // The range test comes first because in is used as an index straight after. The second
        // test refuses an input claimed twice, by a pair or by an earlier packed stream.
        if (in >= f->totalIn || s.inKind[in] != kInUnassigned) {
            fail = kFolderDamaged;
            break;
        }
        s.inKind[in] = kInPacked;
        s.inValue[in] = p;
    }
    for (uint32_t in = 0; in < f->totalIn && !fail; in++)
        if (s.inKind[in] == kInUnassigned) fail = kFolderDamaged;

    uint32_t remaining = f->coderCount;
    // Goes over the coders until all have run, as they may be listed before the ones they depend
    // on. If coder 0 reads from coder 1 and coder 1 from coder 2, the first pass runs only coder
    // 2, the second coder 1 and the third coder 0.
    while (!fail && remaining > 0) {
        bool progress = false;
        for (uint32_t ci = 0; ci < f->coderCount && !fail; ci++) {
            if (s.coderDone[ci]) continue;
            const SevenZipCoder* c = &f->coders[ci];
            bool ready = true;
            for (uint32_t k = 0; k < c->inCount; k++) {
                uint32_t in = c->firstIn + k;
                // Only an input fed by another coder can hold this one back; packed data is there
                // from the start.
                if (in < f->totalIn && s.inKind[in] == kInBound && !s.outDone[s.inValue[in]]) ready = false;
            }
            if (!ready) continue;
            // Must come before the fixed-size arrays below are filled, since inCount is the index
            // limit for them.
            if (c->inCount > SEVENZIP_DECODE_INPUTS_MAX) {
                fail = "a 7z coder has too many streams";
                break;
            }
            const uint8_t* inData[SEVENZIP_DECODE_INPUTS_MAX] = {};
            uint64_t inSize[SEVENZIP_DECODE_INPUTS_MAX] = {};
            for (uint32_t k = 0; k < c->inCount && !fail; k++) {
                uint32_t in = c->firstIn + k;
                if (in >= f->totalIn) {
                    fail = kFolderDamaged;
                } else if (s.inKind[in] == kInPacked) {
                    // inValue is the stream's place within this folder; firstPacked turns it into
                    // a place in the archive's tables. With firstPacked 3 and ordinal 1, stream 4
                    // is used.
                    uint64_t pack = (uint64_t)f->firstPacked + s.inValue[in];
                    // The offset is tested first, so the subtraction cannot wrap, and the size is
                    // compared with what is left instead of being added to the offset.
                    if (pack >= a->packCount || a->packOffsets[pack] > size ||
                        a->packSizes[pack] > size - a->packOffsets[pack]) {
                        fail = kDamaged;
                    } else {
                        inData[k] = data + a->packOffsets[pack];
                        inSize[k] = a->packSizes[pack];
                    }
                } else {
                    inData[k] = s.outBuffer[s.inValue[in]];
                    inSize[k] = s.outSize[s.inValue[in]];
                }
            }
            if (fail) break;
            uint32_t out = c->firstOut;
            if (out >= f->totalOut || s.outDone[out]) {
                fail = kFolderDamaged;
                break;
            }
            uint64_t want = f->unpackSizes[out];
            // The wanted size comes from the header, so it is held against the real input sizes
            // before memory is requested for it.
            fail = coderSizesCheck(c, inSize, want);
            if (fail) break;
            if (want > SIZE_MAX - 1) {
                fail = kOutOfMemory;
                break;
            }
            uint8_t* buffer = (uint8_t*)archiveOutputAlloc(want);
            if (!buffer) {
                fail = kOutOfMemory;
                break;
            }
            // Stored before the coder runs, so that the common cleanup frees the buffer if
            // decoding fails.
            s.outBuffer[out] = buffer;
            s.outSize[out] = want;
            if (!coderRun(c, inData, inSize, buffer, want)) {
                fail = kDataDamaged;
                break;
            }
            s.outDone[out] = 1;
            s.coderDone[ci] = 1;
            remaining--;
            progress = true;
        }
        // A full pass in which no coder could run means that the remaining ones wait on each
        // other; without this test the loop would not end.
        if (!fail && !progress) fail = kFolderDamaged;
    }

    uint8_t* result = nullptr;
    if (!fail) {
        result = s.outBuffer[f->mainOut];
        // Takes the buffer out of the table so that the cleanup below does not free what is being
        // returned.
        s.outBuffer[f->mainOut] = nullptr;
        uint64_t got = s.outSize[f->mainOut];
        // Covers the complete main output. A folder with one substream and this checksum has no
        // substream checksum, so this is the only check its member gets.
        if (f->crcDefined && archiveCrc32(result, got) != f->crc) {
            free(result);
            result = nullptr;
            fail = "the 7z data fails its checksum";
        } else {
            *outSize = got;
        }
    }
    folderStreamsFree(&s, f->totalOut);
    *message = fail;
    return result;
}

// ---- extraction ----

static void messageSet(char* message, const char* format, const char* text) {
    snprintf(message, SEVENZIP_MESSAGE_SIZE, format, text);
}

// UTF-16 code units to UTF-8; a character that would not leave room for the
// NUL is left out and later, shorter ones are still tried.
static void nameToUtf8(const uint16_t* units, uint32_t count, char* out, size_t outSize) {
    size_t len = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t cp = units[i];
        // A high surrogate followed by a low one makes a single character. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200, which is 0x1F600, and the extra step of i passes over the second
        // unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        }
        char bytes[4];
        size_t n;
        if (cp < 0x80) {
            bytes[0] = (char)cp;
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = (char)(0xC0 | (cp >> 6));
            bytes[1] = (char)(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            bytes[0] = (char)(0xE0 | (cp >> 12));
            bytes[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = (char)(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            bytes[0] = (char)(0xF0 | (cp >> 18));
            bytes[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = (char)(0x80 | (cp & 0x3F));
            n = 4;
        }
        // Using >= reserves one byte for the NUL: with outSize 8 and len 5, a two byte character
        // still fits and a three byte one does not.
        if (len + n >= outSize) continue;
        memcpy(out + len, bytes, n);
        len += n;
    }
    out[len] = 0;
}

// Reads the signature header and the (possibly encoded) header into a.
static bool sevenZipOpen(SevenZipArchive* a, const uint8_t* data, size_t size, char* message) {
    if (size < SEVENZIP_SIGNATURE_SIZE || memcmp(data, kSignature, sizeof kSignature) != 0) {
        messageSet(message, "%s", "the file is not a 7z archive");
        return false;
    }
    // The checksum at byte 8 covers the 20 bytes from 12 to 31: the header's offset, its length
    // and its own checksum. They are verified before being used.
    if (archiveCrc32(data + 12, 20) != le32(data + 8)) {
        messageSet(message, "%s", "the 7z header is damaged");
        return false;
    }
    uint64_t offset = le64(data + 12);
    uint64_t length = le64(data + 20);
    uint64_t room = size - SEVENZIP_SIGNATURE_SIZE;
    // Offset and length are 64 bit values from the file. Comparing the length with room - offset
    // avoids a sum that could wrap and seem to fit.
    if (offset > room || length > room - offset) {
        messageSet(message, "%s", "the 7z header lies outside the file");
        return false;
    }
    const uint8_t* next = data + SEVENZIP_SIGNATURE_SIZE + offset;
    if (archiveCrc32(next, length) != le32(data + 28)) {
        messageSet(message, "%s", "the 7z header fails its checksum");
        return false;
    }
    // An archive with nothing in it has no next header at all.
    if (length == 0) return true;
    SevenZipReader r;
    readerInit(&r, next, length);
    uint64_t id = sevenZipReadNumber(&r);
    if (!r.message && id == kIdEncodedHeader) {
        // The description of the packed header goes into an archive of its own, so its streams do
        // not count as the main streams of a.
        SevenZipArchive packed{};
        bool ok = sevenZipReadStreamsInfo(&packed, &r);
        if (!ok) {
            messageSet(message, "%s", r.message ? r.message : kDamaged);
            sevenZipArchiveFree(&packed);
            return false;
        }
        if (packed.folderCount != 1 || packed.folders[0].totalOut != 1) {
            messageSet(message, "%s", "the 7z encoded header is not supported");
            sevenZipArchiveFree(&packed);
            return false;
        }
        uint64_t headerSize = 0;
        const char* why = nullptr;
        uint8_t* header = sevenZipDecodeFolder(&packed, &packed.folders[0], data, size, &headerSize, &why);
        // The decoded header is a buffer of its own, so the description can be released whether
        // decoding worked or not.
        sevenZipArchiveFree(&packed);
        if (!header) {
            messageSet(message, "%s", why ? why : "the 7z encoded header could not be unpacked");
            return false;
        }
        // Handed to a before it is parsed, because names, bit tables and coder properties will
        // point into it. It is then freed with the archive, on failure as well.
        a->ownedHeader = header;
        readerInit(&r, header, headerSize);
        id = sevenZipReadNumber(&r);
        // The decoded bytes must be a plain header; one that is encoded again is refused here.
        if (r.message || id != kIdHeader) {
            messageSet(message, "%s", "the 7z encoded header is damaged");
            return false;
        }
    } else if (r.message || id != kIdHeader) {
        messageSet(message, "%s", kDamaged);
        return false;
    }
    if (!sevenZipReadHeader(a, &r)) {
        messageSet(message, "%s", r.message ? r.message : kDamaged);
        return false;
    }
    return true;
}

// Walks the files in order and moves through folders and substreams alongside them. Only one
// decoded folder is held at a time, which is enough because members of a folder follow one
// another. It stops at the first failure, and members already written stay in place.
static bool sevenZipWriteFiles(SevenZipArchive* a, const uint8_t* data, size_t size, const char* folder,
                               char* message) {
    uint32_t folderIndex = 0;
    uint32_t substream = 0;
    uint64_t substreamStart = 0;
    uint8_t* cached = nullptr;
    uint64_t cachedSize = 0;
    // No folder index can have this value, as indexes are below a 32 bit count, so the first
    // member with data triggers a decode.
    uint32_t cachedFolder = UINT32_MAX;
    bool ok = true;
    uint16_t units[SEVENZIP_NAME_UNITS_MAX];
    char utf8[SEVENZIP_NAME_UTF8_MAX];
    char name[SEVENZIP_NAME_UTF8_MAX];

    for (uint32_t i = 0; ok && i < a->fileCount; i++) {
        uint64_t at = a->nameStart[i];
        uint32_t count = 0;
        while (at + 2 <= a->namesSize) {
            uint16_t unit = (uint16_t)(a->names[at] | (a->names[at + 1] << 8));
            if (unit == 0) break;
            // Tested before the store, so a name may fill the array exactly but not run past it.
            if (count == SEVENZIP_NAME_UNITS_MAX) {
                messageSet(message, "%s", "a 7z file name is too long");
                ok = false;
                break;
            }
            units[count++] = unit;
            at += 2;
        }
        if (!ok) break;
        nameToUtf8(units, count, utf8, sizeof utf8);
        archiveNameNormalise(utf8, name, sizeof name);
        // Runs on the normalised name, the same string that is passed on for writing, so what is
        // checked and what is used cannot differ. It comes before the directory and empty file
        // branches, so it covers them too.
        if (!archiveNameSafe(name)) {
            messageSet(message, "unsafe member %.150s", name);
            ok = false;
            break;
        }
        if (a->isDir[i]) {
            archiveDirMake(folder, name);
            continue;
        }
        // An empty file is written without touching the folder position, because it has no
        // substream.
        if (a->emptyStream && bitGet(a->emptyStream, i)) {
            if (!archiveFileWrite(folder, name, "", 0)) {
                messageSet(message, "%.150s could not be written", name);
                ok = false;
            }
            continue;
        }
        // A loop, not a single step, since folders without substreams may lie in between. With
        // counts 2, 0 and 1, the third member with data goes from folder 0 straight to folder 2.
        while (folderIndex < a->folderCount && substream >= a->folders[folderIndex].substreamCount) {
            folderIndex++;
            substream = 0;
            substreamStart = 0;
        }
        if (folderIndex >= a->folderCount) {
            messageSet(message, "%s", kDamaged);
            ok = false;
            break;
        }
        const SevenZipFolder* f = &a->folders[folderIndex];
        if (cachedFolder != folderIndex) {
            // The previous folder is released before the next one is decoded, so two outputs are
            // not in memory together. The first time round this frees null, which does nothing.
            free(cached);
            cachedFolder = folderIndex;
            const char* why = nullptr;
            cached = sevenZipDecodeFolder(a, f, data, size, &cachedSize, &why);
            if (!cached) {
                messageSet(message, "%s", why ? why : "the 7z data could not be unpacked");
                ok = false;
                break;
            }
        }
        uint64_t length = f->substreamSizes[substream];
        // Keeps the member inside the decoded buffer before any pointer into it is formed; the
        // order of the tests keeps the subtraction from wrapping.
        if (substreamStart > cachedSize || length > cachedSize - substreamStart) {
            messageSet(message, "%s", kDamaged);
            ok = false;
            break;
        }
        // Checked before writing, so a member that fails its own checksum does not reach the disk.
        if (f->substreamCrcDefined[substream] &&
            archiveCrc32(cached + substreamStart, length) != f->substreamCrcs[substream]) {
            messageSet(message, "%s", "the 7z data fails its checksum");
            ok = false;
            break;
        }
        if (!archiveFileWrite(folder, name, cached + substreamStart, length)) {
            messageSet(message, "%.150s could not be written", name);
            ok = false;
            break;
        }
        // Substreams lie end to end in the folder output. With sizes 30, 50 and 20 the starts are
        // 0, 30 and 80.
        substreamStart += length;
        substream++;
    }
    free(cached);
    return ok;
}

// The message buffer must hold SEVENZIP_MESSAGE_SIZE bytes; it is empty on success and explains
// the failure when false is returned. The archive is freed on every path, including a failed open.
bool sevenZipExtract(const uint8_t* data, size_t size, const char* folder, char* message) {
    message[0] = 0;
    SevenZipArchive a{};
    bool ok = sevenZipOpen(&a, data, size, message);
    // No files and no data is an empty archive; data that no file takes is not.
    if (ok && a.fileCount == 0 && a.folderCount > 0) {
        messageSet(message, "%s", "the 7z archive holds no files");
        ok = false;
    }
    if (ok) ok = sevenZipWriteFiles(&a, data, size, folder, message);
    sevenZipArchiveFree(&a);
    return ok;
}
