/*
 * Opening copies the whole archive and walks its central directory once, turning each entry into a
 * row of a member table; later calls only index that table. Extraction takes sizes, method and
 * checksum from the table and reads the local header only to find where the packed bytes start.
 * Once the archive struct exists, every failed open goes through zipClose, so the struct must be
 * fit to close at each step. The allocation hook is shared by the whole process, not held per
 * archive.
 */
#include "app/zip.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stb/stb_image.h>

#include "core/log.h"
#include "core/crc32.h"

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// These sizes cover only the fixed part of each record; names, extra fields and comments follow it
// and are added from the record's own length fields.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

static std::atomic<bool (*)()> g_allocHook{nullptr};

void zipSetAllocHook(bool (*fail)()) { g_allocHook.store(fail); }

static bool zipAllocFails() {
    // Relaxed order makes the pointer load atomic but orders nothing else, so data the hook reads
    // needs its own synchronisation.
    bool (*hook)() = g_allocHook.load(std::memory_order_relaxed);
    return hook && hook();
}

static uint32_t zipCrc32(const unsigned char* p, size_t count) { return crc32Update(0, p, count); }

// Zip fields are little-endian and may sit at odd addresses, so they are put together byte by
// byte: 50 4b gives 0x4b50 on any host.
static uint16_t zipRead16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t zipRead32(const unsigned char* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Empty, rooted, drive-prefixed or holding a ".." component.
static bool zipPathUnsafe(const char* name) {
    if (!name[0] || name[0] == '/' || name[0] == '\\') return true;
    char first = name[0];
    if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && name[1] == ':') return true;
    const char* component = name;
    // The terminator ends a component just as a slash does, so a trailing ".." is caught too. In
    // "a/../b" the component starts at 2 and ends at 4, length 2, and is refused; "a/..b" has
    // length 3 and passes.
    for (const char* p = name;; p++) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return true;
            if (*p == 0) return false;
            component = p + 1;
        }
    }
}

int zipInflateRaw(const unsigned char* packed, size_t packedSize, size_t bytesAfter, char* out, size_t outSize,
                  bool (*allocFails)()) {
    constexpr size_t kSlack = 8;
    // The decoder takes int sizes. The largest packed size allowed, 0x7FFFFFF0, is still within
    // int after the 8 slack bytes are added.
    if (packedSize > 0x7FFFFFF0u || outSize > 0x7FFFFFFFu) return -1;
    if (bytesAfter >= kSlack) {
        return stbi_zlib_decode_noheader_buffer(out, (int)outSize, (const char*)packed, (int)(packedSize + kSlack));
    }
    // calloc supplies the zero padding, so only the packed bytes need copying.
    char* padded = allocFails && allocFails() ? nullptr : (char*)calloc(packedSize + kSlack, 1);
    if (!padded) return -1;
    memcpy(padded, packed, packedSize);
    int got = stbi_zlib_decode_noheader_buffer(out, (int)outSize, padded, (int)(packedSize + kSlack));
    free(padded);
    return got;
}

void zipClose(ZipArchive* archive) {
    if (!archive) return;
    // Copes with an archive that is only partly built: the table may be null, and count covers
    // only the members whose name was allocated.
    if (archive->members) {
        for (uint32_t i = 0; i < archive->count; i++) free(archive->members[i].name);
    }
    free(archive->members);
    free(archive->data);
    free(archive);
}

ZipArchive* zipOpenMemory(const void* bytes, size_t size) {
    // 21 is one less than the end record, so the search below can subtract kEndSize from size
    // without wrapping.
    if (!bytes || size <= 21) {
        LOGF(LOG_ERROR, "zip: %zu bytes is too small to be a zip archive", bytes ? size : (size_t)0);
        return nullptr;
    }
    if ((uint64_t)size >= 0xFFFFFFF1u) {
        LOGF(LOG_ERROR, "zip: %zu bytes exceeds the 4 GiB limit without ZIP64", size);
        return nullptr;
    }
    const unsigned char* in = (const unsigned char*)bytes;
    size_t window = size < ZIP_END_SEARCH ? size : ZIP_END_SEARCH;
    const unsigned char* end = nullptr;
    // Searches backwards, with k as the supposed comment length. In 100 bytes with a 5-byte
    // comment the record is found at 73, when k is 5 and its length field says 5. A signature that
    // merely occurs inside the comment is passed over unless its length field also reaches exactly
    // to the end.
    for (size_t k = 0; kEndSize + k <= window; k++) {
        const unsigned char* p = in + size - kEndSize - k;
        if (zipRead32(p) == kEndSignature && zipRead16(p + 20) == k) {
            end = p;
            break;
        }
    }
    if (!end) {
        LOGF(LOG_ERROR, "zip: no end of central directory record, the data is not a zip archive");
        return nullptr;
    }
    if (zipRead16(end + 4) != 0 || zipRead16(end + 6) != 0) {
        LOGF(LOG_ERROR, "zip: multi disk archives are not supported");
        return nullptr;
    }
    uint32_t entries = zipRead16(end + 10);
    uint32_t cdSize = zipRead32(end + 12);
    uint32_t cdOffset = zipRead32(end + 16);
    // These all-ones values are the ZIP64 markers. Past this check entries is at most 65534.
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
        LOGF(LOG_ERROR, "zip: ZIP64 archives are not supported");
        return nullptr;
    }
    size_t endAt = (size_t)(end - in);
    // Added in 64 bits so that two large fields cannot wrap to a small sum. The directory must end
    // at or before the end record.
    if ((uint64_t)cdOffset + cdSize > endAt) {
        LOGF(LOG_ERROR, "zip: the central directory lies outside the data");
        return nullptr;
    }

    // Zeroed so that zipClose finds null pointers and a count of 0 if a later allocation fails.
    ZipArchive* archive = zipAllocFails() ? nullptr : (ZipArchive*)calloc(1, sizeof *archive);
    if (!archive) {
        LOGF(LOG_ERROR, "zip: out of memory");
        return nullptr;
    }
    archive->data = zipAllocFails() ? nullptr : (unsigned char*)malloc(size);
    // An empty archive still asks for one row, because calloc of zero items may return null and
    // would pass for a lack of memory.
    archive->members =
        zipAllocFails() ? nullptr : (ZipMember*)calloc(entries ? entries : 1, sizeof(ZipMember));
    if (!archive->data || !archive->members) {
        LOGF(LOG_ERROR, "zip: out of memory for %zu bytes", size);
        zipClose(archive);
        return nullptr;
    }
    memcpy(archive->data, in, size);
    archive->size = size;

    const unsigned char* cd = archive->data + cdOffset;
    size_t at = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < entries; i++) {
        // at never exceeds cdSize, so the subtraction cannot wrap; the length is tested before the
        // signature is read.
        if (cdSize - at < kCentralSize || zipRead32(cd + at) != kCentralSignature) {
            LOGF(LOG_ERROR, "zip: central directory entry %u is damaged", i);
            zipClose(archive);
            return nullptr;
        }
        const unsigned char* e = cd + at;
        size_t nameLength = zipRead16(e + 28);
        // The variable parts are name, extra field and comment. A 5-byte name with neither of the
        // others gives 51, the distance to the next entry.
        size_t entryLength = kCentralSize + nameLength + zipRead16(e + 30) + zipRead16(e + 32);
        if (entryLength > cdSize - at || nameLength > ZIP_NAME_MAX) {
            LOGF(LOG_ERROR, "zip: central directory entry %u has a bad name or field length", i);
            zipClose(archive);
            return nullptr;
        }
        ZipMember* m = &archive->members[i];
        m->name = zipAllocFails() ? nullptr : (char*)malloc(nameLength + 1);
        if (!m->name) {
            LOGF(LOG_ERROR, "zip: out of memory");
            zipClose(archive);
            return nullptr;
        }
        // Raised as soon as the name is owned, so the failures below free it through zipClose.
        archive->count = i + 1;
        memcpy(m->name, e + kCentralSize, nameLength);
        m->name[nameLength] = 0;
        // With a NUL inside, the C string would end early and the path check would see only part
        // of the stored name.
        if (memchr(e + kCentralSize, 0, nameLength)) {
            LOGF(LOG_ERROR, "zip: member %u has a NUL byte in its name", i);
            zipClose(archive);
            return nullptr;
        }
        uint16_t flags = zipRead16(e + 8);
        m->method = zipRead16(e + 10);
        m->crc32 = zipRead32(e + 16);
        m->compressedSize = zipRead32(e + 20);
        m->uncompressedSize = zipRead32(e + 24);
        m->localHeaderOffset = zipRead32(e + 42);
        m->encrypted = (flags & 1) != 0;
        if (m->compressedSize == 0xFFFFFFFFu || m->uncompressedSize == 0xFFFFFFFFu ||
            m->localHeaderOffset == 0xFFFFFFFFu) {
            LOGF(LOG_ERROR, "zip: member %s needs ZIP64, which is not supported", m->name);
            zipClose(archive);
            return nullptr;
        }
        // MS-DOS, NTFS and VFAT tools mark a folder by its directory
        // attribute alone, with no slash after the name.
        uint8_t host = e[5];
        // The DOS attribute bit counts only for these host systems, and only when the member
        // declares no data, so an entry with content stays a file.
        bool attributeFolder = (host == 0 || host == 10 || host == 14) && m->uncompressedSize == 0 &&
                               (zipRead32(e + 38) & 0x10) != 0;
        m->directory = (nameLength > 0 && m->name[nameLength - 1] == '/') || (nameLength > 0 && attributeFolder);
        // A bad path does not fail the open: the member stays listed, and zipExtract refuses it by
        // this flag. An empty name is flagged too.
        if (zipPathUnsafe(m->name)) {
            m->unsafePath = true;
            LOGF(LOG_WARN, "zip: member %s has an absolute or parent path and cannot be extracted", m->name);
        }
        // The sum is 64-bit, so 65534 members of nearly 4 GiB each cannot overflow it. It counts
        // declared sizes, which zipExtract later holds the output to.
        total += m->uncompressedSize;
        if (total > ZIP_TOTAL_MAX) {
            LOGF(LOG_ERROR, "zip: members declare more than %zu bytes uncompressed in total",
                 (size_t)ZIP_TOTAL_MAX);
            zipClose(archive);
            return nullptr;
        }
        at += entryLength;
    }
    return archive;
}

int zipCount(const ZipArchive* archive) { return archive ? (int)archive->count : 0; }

const char* zipName(const ZipArchive* archive, int index) {
    if (!archive || index < 0 || (uint32_t)index >= archive->count) return nullptr;
    // The string belongs to the archive and is gone after zipClose.
    return archive->members[index].name;
}

bool zipIsFolder(const ZipArchive* archive, int index) {
    if (!archive || index < 0 || (uint32_t)index >= archive->count) return false;
    return archive->members[index].directory;
}

char* zipExtract(const ZipArchive* archive, int index, size_t* outSize) {
    // Cleared before any check, so every early return leaves it at 0.
    if (outSize) *outSize = 0;
    if (!archive || index < 0 || (uint32_t)index >= archive->count) {
        LOGF(LOG_ERROR, "zip: member index %d is out of range", index);
        return nullptr;
    }
    const ZipMember* m = &archive->members[index];
    if (m->unsafePath) {
        LOGF(LOG_ERROR, "zip: member %s refused, absolute or parent path", m->name);
        return nullptr;
    }
    if (m->directory) {
        LOGF(LOG_ERROR, "zip: member %s is a directory", m->name);
        return nullptr;
    }
    if (m->encrypted) {
        LOGF(LOG_ERROR, "zip: member %s is encrypted", m->name);
        return nullptr;
    }
    if (m->method != 0 && m->method != 8) {
        LOGF(LOG_ERROR, "zip: member %s uses compression method %u, only stored and deflate are supported",
             m->name, (unsigned)m->method);
        return nullptr;
    }
    if (m->uncompressedSize > ZIP_MEMBER_MAX) {
        LOGF(LOG_ERROR, "zip: member %s declares %u bytes, the limit is %zu", m->name, m->uncompressedSize,
             (size_t)ZIP_MEMBER_MAX);
        return nullptr;
    }
    uint64_t local = m->localHeaderOffset;
    // local is 64-bit, so an offset near 4 GiB plus the header size does not wrap before the
    // comparison.
    if (local + kLocalSize > archive->size || zipRead32(archive->data + local) != kLocalSignature) {
        LOGF(LOG_ERROR, "zip: member %s has a damaged local header", m->name);
        return nullptr;
    }
    const unsigned char* header = archive->data + local;
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // At offset 100 with a 5-byte name and no extra field, the data starts at 135.
    uint64_t start = local + kLocalSize + zipRead16(header + 26) + zipRead16(header + 28);
    // start is compared first, since the subtraction would wrap if it lay past the end.
    if (start > archive->size || archive->size - start < m->compressedSize) {
        LOGF(LOG_ERROR, "zip: member %s data lies outside the archive", m->name);
        return nullptr;
    }
    // One byte more holds the closing zero, and keeps the request above zero for an empty member.
    char* out = zipAllocFails() ? nullptr : (char*)malloc((size_t)m->uncompressedSize + 1);
    if (!out) {
        LOGF(LOG_ERROR, "zip: out of memory for %u bytes of member %s", m->uncompressedSize, m->name);
        return nullptr;
    }
    const unsigned char* packed = archive->data + start;
    if (m->method == 0) {
        if (m->compressedSize != m->uncompressedSize) {
            LOGF(LOG_ERROR, "zip: stored member %s has differing sizes", m->name);
            free(out);
            return nullptr;
        }
        memcpy(out, packed, m->uncompressedSize);
    } else {
        // The range check above keeps the bytesAfter subtraction from going below zero. Near the
        // end of the data it may be under 8, and the inflater then works from a padded copy.
        int got = zipInflateRaw(packed, m->compressedSize, archive->size - start - m->compressedSize, out,
                                m->uncompressedSize, zipAllocFails);
        if (got < 0) {
            LOGF(LOG_ERROR, "zip: member %s is damaged or inflates past its declared %u bytes", m->name,
                 m->uncompressedSize);
            free(out);
            return nullptr;
        }
        // A short result is refused because the rest of out was never written. Negative values are
        // gone by now, so the cast is exact.
        if ((uint32_t)got != m->uncompressedSize) {
            LOGF(LOG_ERROR, "zip: member %s inflates to %d of its declared %u bytes", m->name, got,
                 m->uncompressedSize);
            free(out);
            return nullptr;
        }
    }
    // Both methods meet here, so stored bytes are checked as well as inflated ones.
    if (zipCrc32((const unsigned char*)out, m->uncompressedSize) != m->crc32) {
        LOGF(LOG_ERROR, "zip: member %s fails its checksum", m->name);
        free(out);
        return nullptr;
    }
    out[m->uncompressedSize] = 0;
    if (outSize) *outSize = m->uncompressedSize;
    return out;
}
