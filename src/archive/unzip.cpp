/*
 * Finds the end record by searching backwards, works out from it where the central directory
 * really lies, and walks the directory entry by entry. Sizes, method, flags and CRC are taken from
 * the central entry; the local header serves to find where the member's bytes begin. A name is
 * converted, normalised and passed through archiveNameSafe before it is used on disk. Folders are
 * created directly, while each file gets a buffer of its own that is filled, checked, written and
 * freed before the next entry, so the first bad file member ends the run.
 */
#include "archive/unzip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/zip.h"
#include "archive/archive.h"

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts; names, extra fields and comments of varying length follow them.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// Deflate cannot expand more than 1,032 to 1 (a 258-byte match in two
// bits); a member that claims more is damaged, and is refused before its
// buffer is made.
constexpr uint64_t kDeflateRatioMax = 1032;
// Hosts whose tools mark a folder by its attribute alone, without a
// trailing slash: MS-DOS, Windows NTFS and VFAT.
constexpr uint8_t kHostDos = 0, kHostNtfs = 10, kHostVfat = 14;
constexpr uint32_t kDosAttributeFolder = 0x10;

static uint16_t unzipRead16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t unzipRead32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Well-formed by lead and continuation bytes only.
static bool unzipUtf8Shaped(const unsigned char* s) {
    while (*s) {
        int follow;
        if (*s < 0x80) {
            follow = 0;
        } else if (*s >= 0xC0 && *s <= 0xDF) {
            follow = 1;
        } else if (*s >= 0xE0 && *s <= 0xEF) {
            follow = 2;
        } else if (*s >= 0xF0 && *s <= 0xF7) {
            follow = 3;
        } else {
            return false;
        }
        s++;
        for (int i = 0; i < follow; i++, s++) {
            // The terminating zero fails this test as well, so a sequence cut off at the end is
            // refused without reading past it.
            if (*s < 0x80 || *s > 0xBF) return false;
        }
    }
    return true;
}

// The end record: the last candidate in the final 1 MiB whose central
// directory fits before it and begins where it says.
static bool unzipFindEnd(const unsigned char* in, size_t size, size_t* endAt) {
    size_t window = size < UNZIP_END_SEARCH ? size : UNZIP_END_SEARCH;
    size_t lowest = size - window;
    // Needs size >= kEndSize, which zipUnpackAll checks first. The decrement comes before the
    // body, so the first candidate is size - 22 and the last is lowest; a bare 22-byte archive is
    // tried at 0.
    for (size_t e = size - kEndSize + 1; e-- > lowest;) {
        const unsigned char* p = in + e;
        if (unzipRead32(p) != kEndSignature) continue;
        uint32_t cdSize = unzipRead32(p + 12);
        uint32_t entries = unzipRead16(p + 10);
        // The signature can occur by chance, in a comment for instance, so a candidate that does
        // not fit is passed over and the search goes on. An entry count of 0xFFFF is the zip64
        // marker.
        if (cdSize > e || unzipRead16(p + 4) != 0 || entries == 0xFFFF) continue;
        if (entries != 0 && (e - cdSize + 4 > size || unzipRead32(in + e - cdSize) != kCentralSignature)) continue;
        *endAt = e;
        return true;
    }
    return false;
}

bool zipUnpackAll(const void* data, size_t size, const char* folder, bool namesFromCodePage,
                  ZipAfterWrite afterWrite, char* message, size_t messageSize) {
    // Gives the messages below somewhere to go when the caller wants none, so no later line has to
    // test for null.
    char scratch[1];
    if (!message || messageSize == 0) {
        message = scratch;
        messageSize = sizeof scratch;
    }
    message[0] = 0;
    const unsigned char* in = (const unsigned char*)data;
    if (!in || size < kEndSize) {
        snprintf(message, messageSize, "the zip archive is too small");
        return false;
    }
    size_t e = 0;
    if (!unzipFindEnd(in, size, &e)) {
        snprintf(message, messageSize, "the zip archive has no end record");
        return false;
    }
    uint32_t entries = unzipRead16(in + e + 10);
    uint32_t cdSize = unzipRead32(in + e + 12);
    uint32_t cdOffset = unzipRead32(in + e + 16);
    if (entries > UNZIP_ENTRIES_MAX) {
        snprintf(message, messageSize, "the archive lists %u files", entries);
        return false;
    }
    if (entries == 0) return true;
    // Data in front of the archive shifts every local header by the same
    // amount: where the central directory is against where it says it is.
    uint64_t cdStart = e - cdSize;
    // With 1,000 bytes in front, a directory that claims offset 500 is found at 1,500 and the
    // shift is 1,000. It is signed, as a false offset can make it negative.
    int64_t shift = (int64_t)cdStart - (int64_t)cdOffset;

    uint64_t at = cdStart;
    for (uint32_t i = 0; i < entries; i++) {
        if (at + kCentralSize > size || unzipRead32(in + at) != kCentralSignature) {
            snprintf(message, messageSize, "central directory entry %u is damaged", i);
            return false;
        }
        const unsigned char* entry = in + at;
        size_t nameLength = unzipRead16(entry + 28);
        size_t extraLength = unzipRead16(entry + 30);
        size_t commentLength = unzipRead16(entry + 32);
        // Only the name is needed whole here. Extra field and comment are merely stepped over, and
        // the next entry's own bounds check catches lengths that lead outside.
        if (at + kCentralSize + nameLength > size) {
            snprintf(message, messageSize, "central directory entry %u is damaged", i);
            return false;
        }
        uint16_t flags = unzipRead16(entry + 8);
        uint16_t method = unzipRead16(entry + 10);
        uint32_t crc = unzipRead32(entry + 16);
        uint32_t packedSize = unzipRead32(entry + 20);
        uint32_t unpackedSize = unzipRead32(entry + 24);
        uint32_t localOffset = unzipRead32(entry + 42);

        char stored[UNZIP_STORED_NAME_MAX + 1];
        size_t storedLength = nameLength < UNZIP_STORED_NAME_MAX ? nameLength : UNZIP_STORED_NAME_MAX;
        memcpy(stored, entry + kCentralSize, storedLength);
        stored[storedLength] = 0;
        // A NUL inside the stored name ends it here as everywhere else.
        storedLength = strlen(stored);

        char converted[ARCHIVE_NAME_MAX];
        bool utf8Flag = (flags & 0x0800) != 0;
        if (namesFromCodePage && (!utf8Flag || !unzipUtf8Shaped((const unsigned char*)stored))) {
            archiveNameFromCp437(stored, converted);
        } else {
            snprintf(converted, sizeof converted, "%s", stored);
        }
        char name[ARCHIVE_NAME_MAX];
        archiveNameNormalise(converted, name, sizeof name);

        uint8_t host = entry[5];  // high byte of "version made by"
        bool attributeFolder = (host == kHostDos || host == kHostNtfs || host == kHostVfat) && unpackedSize == 0 &&
                               (unzipRead32(entry + 38) & kDosAttributeFolder) != 0;
        bool isFolder = storedLength > 0 && (stored[storedLength - 1] == '/' || stored[storedLength - 1] == '\\' ||
                                             attributeFolder);
        // Moves on before any continue below, so that a folder entry cannot leave the walk
        // standing still.
        at += kCentralSize + nameLength + extraLength + commentLength;
        if (isFolder) {
            // A folder with an unsafe name is passed over, while a file with one stops the run.
            if (archiveNameSafe(name)) archiveDirMake(folder, name);
            continue;
        }
        if (!archiveNameSafe(name)) {
            snprintf(message, messageSize, "unsafe member %.150s", stored);
            return false;
        }
        if (flags & 1) {
            snprintf(message, messageSize, "%.150s is protected by a password", name);
            return false;
        }
        // The limit also keeps both sizes within the int that zipInflateRaw returns.
        if (unpackedSize > UNZIP_MEMBER_MAX || packedSize > UNZIP_MEMBER_MAX) {
            snprintf(message, messageSize, "%.150s is larger than 1 GB", name);
            return false;
        }
        int64_t local = shift + (int64_t)localOffset;
        if (local < 0 || (uint64_t)local + kLocalSize > size || unzipRead32(in + local) != kLocalSignature) {
            snprintf(message, messageSize, "%.150s has no local header", name);
            return false;
        }
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so the data must be located with these.
        uint64_t start = (uint64_t)local + kLocalSize + unzipRead16(in + local + 26) + unzipRead16(in + local + 28);
        // Testing start first keeps the subtraction from wrapping.
        if (start > size || size - start < packedSize) {
            snprintf(message, messageSize, "%.150s lies outside the archive", name);
            return false;
        }
        // A stored member must have equal sizes, or the copy below would run past its bytes. For
        // deflate, 10 packed bytes may claim at most 10 * 1032 + 1024 = 11,344; the cast keeps the
        // product in 64 bits.
        bool shapeOk = (method == 0 && packedSize == unpackedSize) ||
                       (method == 8 && unpackedSize <= (uint64_t)packedSize * kDeflateRatioMax + 1024);
        if (!shapeOk) {
            snprintf(message, messageSize, "%.150s could not be unpacked", name);
            return false;
        }
        // An empty member still asks for one byte, so that null can only mean failure.
        unsigned char* out = archiveFaultHit() ? nullptr : (unsigned char*)malloc(unpackedSize ? unpackedSize : 1);
        if (!out) {
            snprintf(message, messageSize, "out of memory for %.150s", name);
            return false;
        }
        bool unpacked;
        if (method == 0) {
            memcpy(out, in + start, unpackedSize);
            unpacked = true;
        } else {
            int got = zipInflateRaw(in + start, packedSize, size - start - packedSize, (char*)out, unpackedSize,
                                    archiveFaultHit);
            unpacked = got >= 0 && (uint32_t)got == unpackedSize;
        }
        // Checked before anything is written, so a damaged member leaves no file. The CRC is
        // skipped when inflating failed, as the buffer may be partly unfilled then.
        if (!unpacked || archiveCrc32(out, unpackedSize) != crc) {
            free(out);
            snprintf(message, messageSize, "%.150s could not be unpacked", name);
            return false;
        }
        bool written = archiveFileWrite(folder, name, out, unpackedSize);
        free(out);
        if (!written) {
            snprintf(message, messageSize, "%.150s could not be written", name);
            return false;
        }
        if (afterWrite) afterWrite(folder, name);
    }
    return true;
}
