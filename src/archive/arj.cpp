/*
 * Reads an ARJ archive from memory and writes its members out one after another. arjExtract finds
 * the main header, then for each member reads a header, decodes the data into a buffer, compares
 * the CRC-32 and only then writes the file. The decoders share one ArjDecoder, whose 16-bit window
 * arjFill keeps topped up; arjDecoderStart must reset it before each compressed member. Damage
 * found while building tables or decoding sets d->error, which the Huffman path tests after each
 * step. Truncated input merely reads as zeros, so the final CRC test is what catches it.
 */
#include "archive/arj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

constexpr unsigned char kIdFirst = 0x60;
constexpr unsigned char kIdSecond = 0xEA;
// arjExtract reads fixed fields up to byte 23 of the basic header; this minimum keeps those reads
// inside it.
constexpr size_t kLocalBasicMin = 30;
constexpr int kCharCountBits = 9;
constexpr int kPtCountBits = 5;
constexpr int kLengthMax = 16;

static uint16_t arjRead16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t arjRead32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Drops n bits off the top of the buffer and pulls as many in from the
// input, a byte at a time.
static void arjFill(ArjDecoder* d, int n) {
    uint32_t buffer = (uint32_t)d->bitBuffer << n;
    // pending is not masked: its bits already used are ORed in again, but they land on the same
    // bits in the window and change nothing.
    while (n > d->pendingBits) {
        n -= d->pendingBits;
        buffer |= (uint32_t)d->pending << n;
        d->pending = d->inputPos < d->inputSize ? d->input[d->inputPos] : 0;
        // Counts on past the end of the input; only the comparison above keeps the read in bounds.
        d->inputPos++;
        d->pendingBits = 8;
    }
    d->pendingBits -= n;
    buffer |= (uint32_t)d->pending >> d->pendingBits;
    d->bitBuffer = (uint16_t)buffer;
}

void arjDecoderStart(ArjDecoder* d, const unsigned char* packed, size_t count) {
    d->input = packed;
    d->inputSize = count;
    d->inputPos = 0;
    d->bitBuffer = 0;
    d->pending = 0;
    d->pendingBits = 0;
    d->error = false;
    d->blockRemaining = 0;
    // With pendingBits at 0 this loads the first two bytes, the first one on top.
    arjFill(d, 16);
}

uint32_t arjGetBits(ArjDecoder* d, int n) {
    // Widths of 0 do occur, for instance for position code 1 in arjDecodeHuffman, and must use up
    // no input.
    if (n <= 0) return 0;
    uint32_t value = (uint32_t)d->bitBuffer >> (16 - n);
    arjFill(d, n);
    return value;
}

// Builds a decoding table for a canonical prefix code: codes are handed out by length, then by
// symbol number. A code of up to tableBits bits fills every slot that begins with it; a longer one
// goes through its slot into a tree in left and right.
void arjMakeTable(ArjDecoder* d, int n, const uint8_t* lengths, int tableBits, uint16_t* table) {
    uint32_t count[kLengthMax + 1] = {};
    uint32_t start[kLengthMax + 2] = {};
    uint32_t weight[kLengthMax + 1] = {};
    for (int i = 0; i < n; i++) {
        if (lengths[i] > kLengthMax) {
            d->error = true;
            return;
        }
        count[lengths[i]]++;
    }
    // start[i] is the first code of length i, aligned to the top of 16 bits. Lengths 1, 2, 2 give
    // start[1] = 0, start[2] = 0x8000 and start[3] = 0x10000.
    for (int i = 1; i <= kLengthMax; i++) start[i + 1] = start[i] + (count[i] << (kLengthMax - i));
    // The codes must fill the 16-bit space exactly. Sets with gaps, with too many codes or with no
    // code at all are refused, so each window value leads to a symbol.
    if (start[kLengthMax + 1] != (1u << kLengthMax)) {
        d->error = true;
        return;
    }
    int jut = kLengthMax - tableBits;
    for (int i = 1; i <= tableBits; i++) {
        // Short codes become table indexes, and weight is the number of slots each fills: 32 for a
        // 3-bit code in an 8-bit table. Longer codes stay 16 bits wide.
        start[i] >>= jut;
        weight[i] = 1u << (tableBits - i);
    }
    for (int i = tableBits + 1; i <= kLengthMax; i++) weight[i] = 1u << (kLengthMax - i);
    // Slots of the longer codes start empty; their trees hang off them.
    uint32_t tableSize = 1u << tableBits;
    for (uint32_t i = start[tableBits + 1] >> jut; i < tableSize; i++) table[i] = 0;
    // Tree nodes are numbered from n up, so a value below n is a symbol and any other a node. The
    // pt and char trees share left and right without clashing: a complete code of at most 19
    // symbols needs fewer than 19 nodes, far below 510, where the char nodes begin.
    uint32_t avail = (uint32_t)n;
    // The first bit after the table index: bit 7 for 8 table bits, bit 3 for 12. arjDecodePt and
    // arjDecodeChar start their walks at the same bits.
    uint32_t mask = 1u << (15 - tableBits);
    for (int ch = 0; ch < n; ch++) {
        int length = lengths[ch];
        if (length == 0) continue;
        uint32_t k = start[length];
        uint32_t next = k + weight[length];
        if (length <= tableBits) {
            for (uint32_t i = k; i < next; i++) table[i] = (uint16_t)ch;
        } else {
            uint16_t* p = &table[k >> jut];
            for (int i = length - tableBits; i > 0; i--) {
                // 0 means no node yet, which is why the slots and both children of a new node are
                // cleared first.
                if (*p == 0) {
                    if (avail >= ARJ_TREE_SIZE) {
                        d->error = true;
                        return;
                    }
                    d->left[avail] = d->right[avail] = 0;
                    *p = (uint16_t)avail++;
                }
                p = (k & mask) ? &d->right[*p] : &d->left[*p];
                k <<= 1;
            }
            *p = (uint16_t)ch;
        }
        // The next symbol of this length takes the code that follows.
        start[length] = next;
    }
}

void arjReadPtLengths(ArjDecoder* d, int n, int special) {
    uint32_t k = arjGetBits(d, kPtCountBits);
    // A count of 0 means the block uses a single symbol. All slots get it and its length is 0, so
    // decoding it takes no bits.
    if (k == 0) {
        uint16_t c = (uint16_t)arjGetBits(d, kPtCountBits);
        memset(d->ptLength, 0, sizeof d->ptLength);
        for (int i = 0; i < (1 << ARJ_PTABLE_BITS); i++) d->ptTable[i] = c;
        return;
    }
    int i = 0;
    int limit = (int)k < n ? (int)k : n;
    while (i < limit) {
        int length = (int)arjGetBits(d, 3);
        if (length == 7) {
            // Lengths from 7 up go on in unary: 111 then 0 is 7, 111 then 110 is 9.
            while (arjGetBits(d, 1)) {
                if (++length > kLengthMax) {
                    d->error = true;
                    return;
                }
            }
        }
        d->ptLength[i++] = (uint8_t)length;
        // After the third length of the code-length set, two bits tell how many of the next
        // lengths are 0. A special of -1 never matches, as i is at least 1 here.
        if (i == special) {
            int zeros = (int)arjGetBits(d, 2);
            while (zeros-- > 0 && i < n) d->ptLength[i++] = 0;
        }
    }
    while (i < n) d->ptLength[i++] = 0;
    arjMakeTable(d, n, d->ptLength, ARJ_PTABLE_BITS, d->ptTable);
}

// A code from an 8-bit pt table and its tree; codes of limit or above that
// survive the tree mean the data is damaged.
static int arjDecodePt(ArjDecoder* d, int limit) {
    // The limit must be the n the table was built with, as it separates symbols from nodes. The
    // lookup peeks at the window; only the length of the code found is then dropped.
    int c = d->ptTable[d->bitBuffer >> 8];
    if (c >= limit) {
        uint32_t mask = 1u << 7;
        while (c >= limit && mask) {
            c = (d->bitBuffer & mask) ? d->right[c] : d->left[c];
            mask >>= 1;
        }
        if (c >= limit) {
            d->error = true;
            return 0;
        }
    }
    arjFill(d, d->ptLength[c]);
    return c;
}

static void arjReadCharLengths(ArjDecoder* d) {
    uint32_t k = arjGetBits(d, kCharCountBits);
    if (k == 0) {
        uint16_t c = (uint16_t)arjGetBits(d, kCharCountBits);
        memset(d->charLength, 0, sizeof d->charLength);
        for (int i = 0; i < (1 << ARJ_CTABLE_BITS); i++) d->charTable[i] = c;
        return;
    }
    int i = 0;
    int limit = (int)k < ARJ_NC ? (int)k : ARJ_NC;
    while (i < limit) {
        int c = arjDecodePt(d, ARJ_NT);
        if (d->error) return;
        if (c <= 2) {
            // Symbols 0 to 2 are runs of unused characters: one, 3 to 18, or 20 to 531, cut off at
            // ARJ_NC. From 3 up the symbol is the length plus 2, so 18 means 16 bits.
            int zeros = c == 0 ? 1 : c == 1 ? (int)arjGetBits(d, 4) + 3 : (int)arjGetBits(d, 9) + 20;
            while (zeros-- > 0 && i < ARJ_NC) d->charLength[i++] = 0;
        } else {
            d->charLength[i++] = (uint8_t)(c - 2);
        }
    }
    while (i < ARJ_NC) d->charLength[i++] = 0;
    arjMakeTable(d, ARJ_NC, d->charLength, ARJ_CTABLE_BITS, d->charTable);
}

static int arjDecodeChar(ArjDecoder* d) {
    // The top 12 bits pick the slot, which leaves four for the tree walk.
    int j = d->charTable[d->bitBuffer >> 4];
    if (j >= ARJ_NC) {
        uint32_t mask = 1u << 3;
        while (j >= ARJ_NC && mask) {
            j = (d->bitBuffer & mask) ? d->right[j] : d->left[j];
            mask >>= 1;
        }
        if (j >= ARJ_NC) {
            d->error = true;
            return 0;
        }
    }
    arjFill(d, d->charLength[j]);
    return j;
}

bool arjDecodeHuffman(ArjDecoder* d, unsigned char* out, size_t outSize) {
    size_t at = 0;
    while (at < outSize && !d->error) {
        if (d->blockRemaining == 0) {
            // A count of 0 stands for a full 65,536-symbol block.
            d->blockRemaining = arjGetBits(d, 16);
            if (d->blockRemaining == 0) d->blockRemaining = 65536;
            // The order is fixed: the first pt table decodes the character lengths, then the
            // position codes overwrite it.
            arjReadPtLengths(d, ARJ_NT, 3);
            if (d->error) break;
            arjReadCharLengths(d);
            if (d->error) break;
            arjReadPtLengths(d, ARJ_NP, -1);
            if (d->error) break;
        }
        d->blockRemaining--;
        int j = arjDecodeChar(d);
        if (d->error) break;
        if (j <= 255) {
            out[at++] = (unsigned char)j;
            continue;
        }
        // Symbol 256 is length 3 and symbol 509 is length 256.
        size_t length = (size_t)j - 253;
        int p = arjDecodePt(d, ARJ_NP);
        if (d->error) break;
        // The code gives the number of extra bits: 0 and 1 stand for themselves, 5 for 16 plus
        // four bits, so 16 to 31.
        size_t distance = p == 0 ? 0 : ((size_t)1 << (p - 1)) + arjGetBits(d, p - 1);
        // Distance 0 is the byte just written, so a match needs distance + 1 bytes behind it. One
        // that would run past the output is damage and is not cut short.
        if (distance + 1 > at || length > outSize - at) {
            d->error = true;
            break;
        }
        const unsigned char* from = out + at - distance - 1;
        // Must go forward byte by byte, as the ranges may overlap: distance 0 with length 5
        // repeats the last byte five times.
        for (size_t i = 0; i < length; i++) out[at + i] = from[i];
        at += length;
    }
    return !d->error;
}

// Each leading 1 adds 2^width and widens the number by a bit; a 0, or reaching to, ends the
// prefix. From 0, the bits 110 give 1 + 2 plus a two-bit number, so 3 to 6.
uint32_t arjDecodeUnary(ArjDecoder* d, int from, int to) {
    uint32_t sum = 0;
    int width = from;
    while (width < to && arjGetBits(d, 1)) {
        sum += 1u << width;
        width++;
    }
    return width ? sum + arjGetBits(d, width) : sum;
}

bool arjDecodeFast(ArjDecoder* d, unsigned char* out, size_t outSize) {
    size_t at = 0;
    while (at < outSize) {
        // Code 0 marks a literal byte. Codes 1 to 254 are match lengths 3 to 256, and the position
        // read after them runs from 0 to 15871.
        uint32_t lengthCode = arjDecodeUnary(d, 0, 7);
        if (lengthCode == 0) {
            out[at++] = (unsigned char)arjGetBits(d, 8);
            continue;
        }
        size_t length = (size_t)lengthCode + 2;
        size_t position = arjDecodeUnary(d, 9, 13);
        if (position + 1 > at || length > outSize - at) {
            d->error = true;
            return false;
        }
        const unsigned char* from = out + at - position - 1;
        for (size_t i = 0; i < length; i++) out[at + i] = from[i];
        at += length;
    }
    return true;
}

size_t arjReadHeader(const unsigned char* data, size_t size, size_t pos, const unsigned char** basic,
                     size_t* basicSize) {
    // pos is compared first so that the subtraction cannot wrap.
    if (pos > size || size - pos < 4) return 0;
    if (data[pos] != kIdFirst || data[pos + 1] != kIdSecond) return 0;
    size_t length = arjRead16(data + pos + 2);
    // A length of 0 is the archive's end mark, which arjExtract must test for before calling this.
    if (length < 1 || length > ARJ_HEADER_MAX) return 0;
    size_t at = pos + 4;
    if (size - at < length + 4) return 0;
    if (archiveCrc32(data + at, length) != arjRead32(data + at + length)) return 0;
    if (basic) *basic = data + at;
    if (basicSize) *basicSize = length;
    at += length + 4;
    for (;;) {
        if (size - at < 2) return 0;
        size_t extended = arjRead16(data + at);
        if (extended == 0) return at + 2;
        // An extended header is a 2-byte size, its data and a 4-byte CRC, hence the 6. That CRC is
        // skipped, not compared.
        if (size - at < extended + 6) return 0;
        at += extended + 6;
    }
}

// The main header: the first 60 EA pair that passes the header test, each
// search for the next pair reaching at most 8 MiB past where it starts.
static size_t arjFindMain(const unsigned char* in, size_t size) {
    size_t start = 0;
    while (start < size) {
        size_t end = size - start > ARJ_SEARCH_SPAN ? start + ARJ_SEARCH_SPAN : size;
        size_t candidate = start;
        while (candidate < end && !(in[candidate] == kIdFirst && candidate + 1 < size && in[candidate + 1] == kIdSecond))
            candidate++;
        if (candidate >= end) return 0;
        size_t after = arjReadHeader(in, size, candidate, nullptr, nullptr);
        if (after) return after;
        // A chance 60 EA pair, say in a program ahead of the archive, fails the header test, and
        // the search goes on one byte later.
        start = candidate + 1;
    }
    return 0;
}

bool arjExtract(const void* data, size_t size, const char* folder, char* message) {
    char scratch[ARJ_MESSAGE_SIZE];
    if (!message) message = scratch;
    message[0] = 0;
    const unsigned char* in = (const unsigned char*)data;
    size_t pos = in ? arjFindMain(in, size) : 0;
    if (!pos) {
        snprintf(message, ARJ_MESSAGE_SIZE, "no ARJ archive was found");
        return false;
    }
    ArjDecoder* decoder = archiveFaultHit() ? nullptr : (ArjDecoder*)calloc(1, sizeof *decoder);
    if (!decoder) {
        snprintf(message, ARJ_MESSAGE_SIZE, "out of memory");
        return false;
    }
    bool ok = false;
    int written = 0;
    for (;;) {
        // This end mark is the only way to success: an archive cut off before it fails, though its
        // files are already written. Folders do not count in written.
        if (size - pos >= 4 && in[pos] == kIdFirst && in[pos + 1] == kIdSecond && in[pos + 2] == 0 &&
            in[pos + 3] == 0) {
            if (written == 0) {
                snprintf(message, ARJ_MESSAGE_SIZE, "the ARJ archive holds no files");
            } else {
                ok = true;
            }
            break;
        }
        const unsigned char* basic = nullptr;
        size_t basicSize = 0;
        size_t dataAt = arjReadHeader(in, size, pos, &basic, &basicSize);
        // basic[0] is where the name starts in the basic header. The test of dataAt comes first
        // because basic is still null when it is 0.
        if (!dataAt || basicSize < kLocalBasicMin || basic[0] >= basicSize) {
            snprintf(message, ARJ_MESSAGE_SIZE, "a file header is damaged");
            break;
        }
        uint32_t packedSize = arjRead32(basic + 12);
        uint32_t unpackedSize = arjRead32(basic + 16);
        // Both sizes come from the file, so they are bounded before the data is read or a buffer
        // made. This also keeps pos within size for the next round.
        if (size - dataAt < packedSize || unpackedSize > ARJ_MEMBER_MAX) {
            snprintf(message, ARJ_MESSAGE_SIZE, "a file header is damaged");
            break;
        }
        unsigned flags = basic[4];
        unsigned method = basic[5];
        unsigned type = basic[6];
        uint32_t crc = arjRead32(basic + 20);

        char stored[ARJ_STORED_NAME_MAX + 1];
        size_t nameAt = basic[0];
        size_t nameLength = 0;
        while (nameAt + nameLength < basicSize && basic[nameAt + nameLength] && nameLength < ARJ_STORED_NAME_MAX)
            nameLength++;
        memcpy(stored, basic + nameAt, nameLength);
        stored[nameLength] = 0;
        char converted[ARCHIVE_NAME_MAX];
        archiveNameFromCp437(stored, converted);
        char name[ARCHIVE_NAME_MAX];
        archiveNameNormalise(converted, name, sizeof name);

        const unsigned char* packed = in + dataAt;
        // Moved on before any continue below, or a skipped member would be read again forever.
        pos = dataAt + packedSize;
        if (flags & 1) {
            snprintf(message, ARJ_MESSAGE_SIZE, "%.150s is protected by a password", name);
            break;
        }
        if (type == 3) {
            // A folder with an unsafe name is passed over, while a file with one ends the run.
            if (archiveNameSafe(name)) archiveDirMake(folder, name);
            continue;
        }
        if (type != 0 && type != 1) continue;
        if (!archiveNameSafe(name)) {
            snprintf(message, ARJ_MESSAGE_SIZE, "unsafe member %.150s", stored);
            break;
        }
        // Shapes that cannot unpack fail before their buffer is made.
        if (method > 4 || (method == 0 && packedSize != unpackedSize)) {
            snprintf(message, ARJ_MESSAGE_SIZE, "%.150s could not be unpacked (method %u)", name, method);
            break;
        }
        // malloc(0) may return null, which would look like a lack of memory for an empty member.
        unsigned char* out = archiveFaultHit() ? nullptr : (unsigned char*)malloc(unpackedSize ? unpackedSize : 1);
        if (!out) {
            snprintf(message, ARJ_MESSAGE_SIZE, "out of memory");
            break;
        }
        bool unpacked;
        if (method == 0) {
            memcpy(out, packed, unpackedSize);
            unpacked = true;
        } else {
            // Clears the error flag and block count the previous member left; the tables are
            // rebuilt by the first block.
            arjDecoderStart(decoder, packed, packedSize);
            unpacked = method == 4 ? arjDecodeFast(decoder, out, unpackedSize)
                                   : arjDecodeHuffman(decoder, out, unpackedSize);
        }
        // The CRC covers the unpacked bytes, so a member that fails here leaves no file.
        if (!unpacked || archiveCrc32(out, unpackedSize) != crc) {
            free(out);
            snprintf(message, ARJ_MESSAGE_SIZE, "%.150s could not be unpacked (method %u)", name, method);
            break;
        }
        bool wrote = archiveFileWrite(folder, name, out, unpackedSize);
        free(out);
        if (!wrote) {
            snprintf(message, ARJ_MESSAGE_SIZE, "%.150s could not be written", name);
            break;
        }
        written++;
    }
    free(decoder);
    return ok;
}
