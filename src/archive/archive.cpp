/*
 * Puts unpacked members on disk and turns their stored names into relative paths. A stored name
 * goes through archiveNameNormalise first and archiveNameSafe second, since the safe rule knows
 * only "/" as a separator, and then to archiveFileWrite or archiveDirMake. Both of these use
 * archiveWalk, which opens the destination and goes down one folder at a time by descriptor, so a
 * link below it is refused whatever the name says. The fault hook is the one piece of state that
 * changes here, and it is atomic.
 */
#include "archive/archive.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/documents.h"
#include "core/crc32.h"

static std::atomic<bool (*)()> g_faultHook{nullptr};

void archiveSetFaultHook(bool (*fail)()) { g_faultHook.store(fail); }

bool archiveFaultHit() {
    // Loaded once into a local, so the null test and the call use the same pointer even when
    // another thread clears the hook in between.
    bool (*hook)() = g_faultHook.load(std::memory_order_relaxed);
    return hook && hook();
}

uint32_t archiveCrc32Update(uint32_t crc, const void* data, size_t count) { return crc32Update(crc, data, count); }

uint32_t archiveCrc32(const void* data, size_t count) {
    if (!data || count == 0) return 0;
    return archiveCrc32Update(0, data, count);
}

// Makes every folder of an outside path the caller owns (the destination
// itself); links there are the caller's business.
static void archiveDestMake(const char* folder) {
    char path[ARCHIVE_PATH_MAX];
    size_t length = strlen(folder);
    if (length >= sizeof path) return;
    memcpy(path, folder, length + 1);
    // Starts at 1 so that a leading "/" is not cut to an empty path: "/tmp/out" makes "/tmp", then
    // "/tmp/out". mkdir also fails for a folder that exists, so its result is ignored and the open
    // in archiveWalk decides.
    for (size_t i = 1; i < length; i++) {
        if (path[i] != '/') continue;
        path[i] = 0;
        mkdir(path, ARCHIVE_DIR_MODE);
        path[i] = '/';
    }
    mkdir(path, ARCHIVE_DIR_MODE);
}

// One step down from dir into the folder named by component: made when
// missing, refused when it is a link or anything but a folder. Closes dir.
static int archiveDirStep(int dir, const char* component) {
    int next = openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
        // The result does not matter: if another thread or process made the folder first, the
        // second open finds it, still without following a link.
        mkdirat(dir, component, ARCHIVE_DIR_MODE);
        next = openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    close(dir);
    return next;
}

// Opens the destination and walks relPath's folders below it. With
// keepLast the last component is left for the caller in *last. Returns the
// folder's descriptor or -1.
static int archiveWalk(const char* folder, const char* relPath, bool keepLast, char* scratch,
                       const char** last) {
    size_t folderLength = strlen(folder);
    size_t relLength = strlen(relPath);
    // This bound also keeps relPath within scratch, which callers make ARCHIVE_PATH_MAX bytes
    // long. *last points into scratch, so scratch must outlive its use.
    if (folderLength + 1 + relLength >= ARCHIVE_PATH_MAX) return -1;
    archiveDestMake(folder);
    int dir = open(folderLength ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    memcpy(scratch, relPath, relLength + 1);
    char* cursor = scratch;
    for (;;) {
        char* slash = strchr(cursor, '/');
        if (!slash && keepLast) {
            *last = cursor;
            return dir;
        }
        if (slash) *slash = 0;
        // Refused only when reached, so "a/../b" fails but leaves "a" made.
        if (strcmp(cursor, "..") == 0) {
            close(dir);
            return -1;
        }
        if (cursor[0] && strcmp(cursor, ".") != 0) {
            dir = archiveDirStep(dir, cursor);
            if (dir < 0) return -1;
        }
        if (!slash) return dir;
        cursor = slash + 1;
    }
}

bool archiveFileWrite(const char* folder, const char* relPath, const void* data, size_t count) {
    if (!folder || !relPath || (!data && count)) return false;
    char scratch[ARCHIVE_PATH_MAX];
    const char* last = nullptr;
    int dir = archiveWalk(folder, relPath, true, scratch, &last);
    if (dir < 0) return false;
    // A path such as "a/" leaves an empty last component, which names no file.
    if (!last[0] || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
        close(dir);
        return false;
    }
    // A regular file of that name is emptied and overwritten, so of two members with one name the
    // later wins. A link in the last place makes the open fail.
    int fd = archiveFaultHit() ? -1 : openat(dir, last, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    close(dir);
    if (fd < 0) return false;
    const char* p = (const char*)data;
    size_t left = count;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) ok = false;
    return ok;
}

// Decoders write every byte of this buffer and read matches from all over
// the dictionary behind them: on small pages that is a fault per 4 KiB
// written and an address-cache miss on most far matches.
void* archiveOutputAlloc(uint64_t count) {
    // Keeps the rounding below from wrapping, and the cast from cutting the count where size_t has
    // 32 bits.
    if (count > SIZE_MAX - ARCHIVE_HUGE_PAGE) return nullptr;
    if (count < ARCHIVE_HUGE_OUTPUT) return malloc(count ? count : 1);
    // aligned_alloc is given a whole multiple of the alignment: 9 MiB becomes 10 MiB. The madvise
    // after it is only a hint, so its failure is ignored.
    size_t rounded = ((size_t)count + ARCHIVE_HUGE_PAGE - 1) & ~(ARCHIVE_HUGE_PAGE - 1);
    void* buffer = aligned_alloc(ARCHIVE_HUGE_PAGE, rounded);
    if (buffer) madvise(buffer, rounded, MADV_HUGEPAGE);
    return buffer;
}

bool archiveDirMake(const char* folder, const char* relPath) {
    if (!folder || !relPath) return false;
    char scratch[ARCHIVE_PATH_MAX];
    int dir = archiveWalk(folder, relPath, false, scratch, nullptr);
    if (dir < 0) return false;
    close(dir);
    return true;
}

void archiveNameFromCp437(const char* name, char* out) {
    const TextCodePage* page = textCodePageFind("437");
    size_t at = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        unsigned char encoded[3];
        size_t length;
        if (*p < 0x80) {
            encoded[0] = *p;
            length = 1;
        } else {
            uint32_t cp = page->map[*p - 0x80];
            // U+00C7 takes two bytes, C3 87; U+2500 takes three, E2 94 80. Code page 437 has no
            // character above U+FFFF, so three are enough.
            if (cp < 0x800) {
                encoded[0] = (unsigned char)(0xC0 | (cp >> 6));
                encoded[1] = (unsigned char)(0x80 | (cp & 0x3F));
                length = 2;
            } else {
                encoded[0] = (unsigned char)(0xE0 | (cp >> 12));
                encoded[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
                encoded[2] = (unsigned char)(0x80 | (cp & 0x3F));
                length = 3;
            }
        }
        // Drops the whole character, never part of its sequence, and keeps a byte for the NUL.
        // With 898 bytes written a two-byte character is left out, but a one-byte one still fits.
        if (at + length >= ARCHIVE_NAME_MAX) continue;
        memcpy(out + at, encoded, length);
        at += length;
    }
    out[at] = 0;
}

size_t archiveNameNormalise(const char* name, char* out, size_t size) {
    if (size == 0) return 0;
    size_t room = size - 1;
    size_t at = 0;
    const char* p = name ? name : "";
    while (*p) {
        const char* start = p;
        while (*p && *p != '/' && *p != '\\') p++;
        size_t length = (size_t)(p - start);
        if (*p) p++;
        // Skipping empty components also removes a leading "/": "/a\.\b" becomes "a/b". A ".." is
        // kept, for archiveNameSafe to refuse.
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (at > 0) {
            // The separator goes in only when at least one byte can follow it, so the result never
            // ends in "/".
            if (at + 1 >= room) break;
            out[at++] = '/';
        }
        size_t take = length <= room - at ? length : room - at;
        memcpy(out + at, start, take);
        at += take;
        if (take < length) break;
    }
    out[at] = 0;
    return at;
}

bool archiveNameSafe(const char* name) {
    if (!name || !name[0]) return false;
    if (name[0] == '/') return false;
    char first = name[0];
    if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && name[1] == ':') return false;
    const char* component = name;
    for (const char* p = name;; p++) {
        // Compared as unsigned, or the UTF-8 bytes from 0x80 up would be negative where char is
        // signed and be refused as control characters.
        if (*p && (unsigned char)*p < 0x20) return false;
        if (*p == '/' || *p == 0) {
            // Tested at the NUL as well as at "/", so the last component is covered. Names such as
            // "..." or "..a" pass.
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (*p == 0) break;
            component = p + 1;
        }
    }
    return true;
}
