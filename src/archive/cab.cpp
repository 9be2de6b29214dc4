/*
 * Finds a cabinet in a memory block and passes its files, unpacked, to a callback. The scan tries
 * a header at each 'M' and, on a match, fills a view of checked offsets. The walk over the file
 * entries then decodes a folder when a file needs one that is not held, keeping a single folder in
 * memory. Decoding relies on the header checks and on the folder index check made just before it.
 * Failures leave a text in the caller's message buffer.
 */
#include "archive/cab.h"

#include "archive/lzx.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr uint16_t CABINET_FLAG_PREVIOUS = 1;
constexpr uint16_t CABINET_FLAG_NEXT = 2;
constexpr uint16_t CABINET_FLAG_RESERVE = 4;
constexpr int CABINET_METHOD_STORED = 0;
constexpr int CABINET_METHOD_LZX = 3;

// Test seam: the nth allocation from now on fails (0: none).
static std::atomic<int> cabFailCountdown{0};

void cabinetTestFailAllocation(int nth) { cabFailCountdown.store(nth); }

static void* cabAlloc(size_t size, bool zeroed) {
    // The counter goes down by one per allocation and the step from 1 to 0 fails. With nth = 2 the
    // first call succeeds, the second returns null and later ones succeed again.
    if (cabFailCountdown.load(std::memory_order_relaxed) > 0 && cabFailCountdown.fetch_sub(1) == 1) return nullptr;
    return zeroed ? calloc(1, size) : malloc(size);
}

// Read byte by byte because the scan tries a header at any offset, so fields may be unaligned.
static uint16_t cabU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t cabU32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static bool cabFail(char* msg, size_t msgSize, const char* text) {
    if (msg && msgSize) snprintf(msg, msgSize, "%s", text);
    return false;
}

struct CabinetView {
    const uint8_t* base;  // the cabinet header; every bound is against size
    uint32_t size;
    uint32_t firstFile;
    uint16_t folderCount;
    uint16_t fileCount;
    uint32_t folderStart;
    uint32_t folderReserve;
    uint32_t dataReserve;
};

// The folder currently held; one at a time.
struct CabinetFolder {
    int index;  // -1: none
    uint8_t* bytes;
    size_t size;
};

// 1: a cabinet, 0: not a header here, -1: a header of a split set.
static int cabHeaderTry(const uint8_t* p, size_t avail, CabinetView* v) {
    // The caller guarantees CABINET_HEADER_SIZE readable bytes, which covers the fields up to the
    // flags. A result of 0 lets the scan go on, as the four letters may occur by chance.
    if (memcmp(p, "MSCF", 4) != 0 || cabU32(p + 4) != 0) return 0;
    uint32_t size = cabU32(p + 8);
    if (size < CABINET_HEADER_SIZE || size > avail) return 0;
    uint32_t firstFile = cabU32(p + 16);
    if (firstFile >= size) return 0;
    if (p[24] != 3 || p[25] != 1) return 0;
    uint16_t flags = cabU16(p + 30);
    uint32_t folderStart = CABINET_HEADER_SIZE, folderReserve = 0, dataReserve = 0;
    if (flags & CABINET_FLAG_RESERVE) {
        // The reserve sizes sit in bytes 36 to 39, past the fixed header, so they need their own
        // length check.
        if (size < 40) return 0;
        folderStart = 40 + cabU16(p + 36);
        folderReserve = p[38];
        dataReserve = p[39];
    }
    uint16_t folderCount = cabU16(p + 26);
    // Proves the whole folder table lies inside the cabinet; cabFolderDecode reads its entry
    // without a further bound check.
    uint64_t foldersEnd = (uint64_t)folderStart + (uint64_t)folderCount * (CABINET_FOLDER_ENTRY_SIZE + folderReserve);
    if (foldersEnd > size) return 0;
    // Tested last, so that stray bytes failing the checks above do not end the scan as a split
    // set.
    if (flags & (CABINET_FLAG_PREVIOUS | CABINET_FLAG_NEXT)) return -1;
    v->base = p;
    v->size = size;
    v->firstFile = firstFile;
    v->folderCount = folderCount;
    v->fileCount = cabU16(p + 28);
    v->folderStart = folderStart;
    v->folderReserve = folderReserve;
    v->dataReserve = dataReserve;
    return 1;
}

static bool cabFolderDecode(const CabinetView* v, int index, CabinetFolder* f, char* msg, size_t msgSize) {
    const uint8_t* entry = v->base + v->folderStart + (uint64_t)index * (CABINET_FOLDER_ENTRY_SIZE + v->folderReserve);
    uint32_t dataOffset = cabU32(entry);
    uint32_t blockCount = cabU16(entry + 4);
    uint16_t compression = cabU16(entry + 6);
    // The low four bits give the method, bits 8 to 12 the window exponent: 0x1503 is method 3
    // (LZX) with a window of 2^21 bytes.
    int method = compression & 0xF;
    bool lzx = method == CABINET_METHOD_LZX;

    // First pass: bounds and totals.
    uint64_t pos = dataOffset, packedTotal = 0, unpackedTotal = 0;
    for (uint32_t b = 0; b < blockCount; b++) {
        if (pos + CABINET_DATA_HEADER_SIZE + v->dataReserve > v->size)
            return cabFail(msg, msgSize, "a cabinet data block lies outside the cabinet");
        const uint8_t* h = v->base + pos;
        uint32_t packed = cabU16(h + 4);
        uint32_t unpacked = cabU16(h + 6);
        // In an LZX folder only the last block may be short: 70000 bytes come as 32768, 32768 and
        // 4464. Stored blocks may have any size up to the maximum.
        if (unpacked > CABINET_BLOCK_MAX || (lzx && b + 1 < blockCount && unpacked != CABINET_BLOCK_MAX)) {
            if (msg && msgSize) snprintf(msg, msgSize, "a cabinet data block has %u bytes", unpacked);
            return false;
        }
        pos += CABINET_DATA_HEADER_SIZE + v->dataReserve;
        if (pos + packed > v->size) return cabFail(msg, msgSize, "a cabinet data block lies outside the cabinet");
        pos += packed;
        packedTotal += packed;
        unpackedTotal += unpacked;
        // Checked inside the loop because 65535 blocks of 32768 bytes would come to almost 2 GB.
        if (unpackedTotal > CABINET_FOLDER_MAX) return cabFail(msg, msgSize, "a cabinet folder is larger than 1 GB");
    }

    // Refused before the buffers are made; a stored folder's size must be
    // backed by its bytes before it costs memory.
    int windowBits = (compression >> 8) & 0x1F;
    if (method != CABINET_METHOD_STORED && method != CABINET_METHOD_LZX) {
        if (msg && msgSize)
            snprintf(msg, msgSize, "the cabinet uses compression %u, which is not read (only stored and LZX are)",
                     (unsigned)method);
        return false;
    }
    if (lzx && (windowBits < LZX_WINDOW_BITS_MIN || windowBits > LZX_WINDOW_BITS_MAX)) {
        if (msg && msgSize) snprintf(msg, msgSize, "the cabinet uses an LZX window of 2^%d bytes", windowBits);
        return false;
    }
    if (method == CABINET_METHOD_STORED && packedTotal != unpackedTotal)
        return cabFail(msg, msgSize, "a stored cabinet folder has the wrong size");

    // An empty folder still asks for one byte, since malloc(0) may return null and would look like
    // a failure.
    uint8_t* packedBytes = (uint8_t*)cabAlloc(packedTotal ? (size_t)packedTotal : 1, false);
    uint8_t* folder = (uint8_t*)cabAlloc(unpackedTotal ? (size_t)unpackedTotal : 1, false);
    if (!packedBytes || !folder) {
        free(packedBytes);
        free(folder);
        return cabFail(msg, msgSize, "out of memory for a cabinet folder");
    }
    // Second pass: joins the block payloads, because the LZX decoder takes one continuous input.
    // It repeats the steps of the first pass without its checks, so both must advance pos alike.
    pos = dataOffset;
    size_t filled = 0;
    for (uint32_t b = 0; b < blockCount; b++) {
        const uint8_t* h = v->base + pos;
        uint32_t packed = cabU16(h + 4);
        pos += CABINET_DATA_HEADER_SIZE + v->dataReserve;
        memcpy(packedBytes + filled, v->base + pos, packed);
        filled += packed;
        pos += packed;
    }

    bool ok = true;
    if (method == CABINET_METHOD_STORED) {
        memcpy(folder, packedBytes, (size_t)unpackedTotal);
    } else {
        LzxDecoder* d = (LzxDecoder*)cabAlloc(sizeof(LzxDecoder), true);
        // LZX needs a second buffer of full size: matches read the untranslated output here, while
        // the folder receives the copy with call addresses restored.
        uint8_t* window = (uint8_t*)cabAlloc(unpackedTotal ? (size_t)unpackedTotal : 1, false);
        if (!d || !window) {
            ok = cabFail(msg, msgSize, "out of memory for a cabinet folder");
        } else {
            lzxDecoderInit(d, windowBits, packedBytes, (size_t)packedTotal, window, (size_t)unpackedTotal, msg,
                           msgSize);
            ok = lzxDecode(d, folder);
        }
        free(window);
        free(d);
    }
    free(packedBytes);
    if (!ok) {
        free(folder);
        return false;
    }
    // Set on success alone; after a failure the caller's record stays empty and needs no freeing.
    f->index = index;
    f->bytes = folder;
    f->size = (size_t)unpackedTotal;
    return true;
}

// Leaves the record empty, so a repeated call does no harm.
static void cabFolderFree(CabinetFolder* f) {
    free(f->bytes);
    f->bytes = nullptr;
    f->size = 0;
    f->index = -1;
}

// Files are delivered as the walk goes, so a false result can follow successful member calls.
bool cabinetRead(const uint8_t* data, size_t size, CabinetMemberFn member, void* user, char* msg, size_t msgSize) {
    if (msg && msgSize) msg[0] = 0;
    CabinetView v{};
    bool found = false;
    for (size_t o = 0; data && o + CABINET_HEADER_SIZE <= size; o++) {
        if (data[o] != 'M') continue;
        int r = cabHeaderTry(data + o, size - o, &v);
        if (r < 0) return cabFail(msg, msgSize, "the cabinet continues in another cabinet");
        if (r > 0) {
            found = true;
            break;
        }
    }
    if (!found) return cabFail(msg, msgSize, "the file holds no cabinet");

    CabinetFolder folder{-1, nullptr, 0};
    uint64_t pos = v.firstFile;
    for (uint32_t k = 0; k < v.fileCount; k++) {
        if (pos + CABINET_FILE_ENTRY_SIZE > v.size) {
            cabFolderFree(&folder);
            return cabFail(msg, msgSize, "a cabinet file entry lies outside the cabinet");
        }
        const uint8_t* e = v.base + pos;
        const char* name = (const char*)(e + CABINET_FILE_ENTRY_SIZE);
        // The search stops at the cabinet's end, so the callback gets a terminated name that lies
        // inside it.
        const void* nul = memchr(name, 0, (size_t)(v.size - (pos + CABINET_FILE_ENTRY_SIZE)));
        if (!nul) {
            cabFolderFree(&folder);
            return cabFail(msg, msgSize, "a cabinet file name runs past the cabinet");
        }
        uint32_t fileSize = cabU32(e);
        uint32_t fileOffset = cabU32(e + 4);
        uint16_t folderIndex = cabU16(e + 8);
        if (folderIndex >= v.folderCount) {
            cabFolderFree(&folder);
            return cabFail(msg, msgSize, "a cabinet file continues across cabinets");
        }
        // Consecutive files of one folder share a single decode; the order 0, 1, 0 decodes folder
        // 0 twice. The old folder is freed first so that two are not held at once.
        if (folder.index != folderIndex) {
            cabFolderFree(&folder);
            if (!cabFolderDecode(&v, folderIndex, &folder, msg, msgSize)) return false;
        }
        // Summed in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits and pass.
        if ((uint64_t)fileOffset + fileSize > folder.size) {
            if (msg && msgSize) snprintf(msg, msgSize, "the cabinet file %.100s lies outside its folder", name);
            cabFolderFree(&folder);
            return false;
        }
        if (!member(user, name, folder.bytes + fileOffset, fileSize)) break;
        // Entries have no fixed length: the next one starts right after the name's NUL.
        pos = (uint64_t)((const uint8_t*)nul - v.base) + 1;
    }
    cabFolderFree(&folder);
    return true;
}
