/*
 * Builds, stores, reads and searches lists of a game folder's files with their sizes and content
 * hashes. For writing, manifestList walks the folder through manifestVisit, which recurses into
 * subfolders and appends each file it hashes; the sorted list then goes to manifestSave.
 * manifestRead parses and checks each line before appending it, and sorts again. Listing and
 * reading are all or nothing: a failure frees the list. manifestFind relies on the sort order, so
 * a list filled through manifestAdd must be sorted before a lookup.
 */
#include "library/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/string_util.h"

// The reader compares the first line with this text exactly, so changing it makes manifests
// already on disk unreadable.
const char* const MANIFEST_HEADER = "vnt-ruvva manifest 1";

namespace {

constexpr size_t MANIFEST_FULL_PATH_MAX = 2048;  // game folder, '/', relative path

int g_failAllocAt = 0;

void* manifestRealloc(void* old, size_t size) {
    if (g_failAllocAt > 0 && --g_failAllocAt == 0) return nullptr;
    return realloc(old, size);
}

// One folder level of a listing. The recursion makes a new one per level and
// shares the list.
struct ManifestWalk {
    Manifest* list;
    const char* root;
    char prefix[MANIFEST_PATH_SIZE + 1];  // "" or "a/b/"
    int depth;
    // Starts at 1 and is only cleared. The visitor returns nothing, so this carries a failure back
    // to whoever started the walk.
    int ok;
};

// VNT, five digits, then the end or a dot: VNT00012.exe matches, VNT123456 does not. A shorter
// name fails at its NUL, so nothing past it is read.
bool aliasName(const char* name) {
    if (strncmp(name, "VNT", 3) != 0) return false;
    for (int i = 3; i < 8; i++)
        if (name[i] < '0' || name[i] > '9') return false;
    return name[8] == 0 || name[8] == '.';
}

// Clears ok on failure but does not set it, so callers start it at 1. After a failed read the hash
// covers only the bytes before it. The caller closes the descriptor.
uint64_t hashDescriptor(int fd, int* ok) {
    uint64_t hash = MANIFEST_HASH_START;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *ok = 0;
        return hash;
    }
    unsigned char block[MANIFEST_HASH_BLOCK];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *ok = 0;
            break;
        }
        if (n == 0) break;
        hash = manifestHashBytes(hash, block, (size_t)n);
    }
    return hash;
}

// O_NONBLOCK so a FIFO never stalls the open; the descriptor is then refused
// as not a regular file.
uint64_t hashPath(const char* path, int* ok, int extraFlags) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
    if (fd < 0) {
        *ok = 0;
        return MANIFEST_HASH_START;
    }
    uint64_t hash = hashDescriptor(fd, ok);
    if (close(fd) != 0) *ok = 0;
    return hash;
}

void manifestSort(Manifest* manifest) {
    if (manifest->count > 1) qsort(manifest->entries, manifest->count, sizeof(ManifestEntry), manifestCompare);
}

// "%llx %llu path": false for anything else.
bool parseLine(const char* line, uint64_t* hash, uint64_t* size, const char** path) {
    const char* p = line;
    uint64_t h = 0;
    int digits = 0;
    for (; hexDigitValue(*p) >= 0; p++, digits++) {
        // Sixteen hex digits fill 64 bits; a seventeenth would shift the first one out.
        if (digits == 16) return false;
        h = h << 4 | (uint64_t)hexDigitValue(*p);
    }
    if (digits == 0 || *p != ' ') return false;
    p++;
    uint64_t s = 0;
    digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        uint64_t d = (uint64_t)(*p - '0');
        // Checks before the multiplication can overflow: 18446744073709551615 is accepted, but
        // with a last digit of 6 the limit is 1844674407370955160, one below s, and the line is
        // refused.
        if (s > (UINT64_MAX - d) / 10) return false;
        s = s * 10 + d;
    }
    if (digits == 0 || *p != ' ') return false;
    *hash = h;
    *size = s;
    *path = p + 1;
    return true;
}

}  // namespace

void manifestTestFailAlloc(int nth) { g_failAllocAt = nth; }

// Feeding the result back in as hash gives the same value for successive blocks as one call over
// all the bytes; the first call takes MANIFEST_HASH_START. The product wraps modulo 2 to the 64th.
uint64_t manifestHashBytes(uint64_t hash, const void* data, size_t length) {
    const unsigned char* bytes = (const unsigned char*)data;
    for (size_t i = 0; i < length; i++) {
        hash ^= bytes[i];
        hash *= MANIFEST_HASH_PRIME;
    }
    return hash;
}

// An empty file also gives the start value, so only ok tells it from a failure; set it to 1 before
// the call. Links are followed here, unlike in the listing.
uint64_t fileHash(const char* path, int* ok) {
    int scratch = 1;
    if (!ok) ok = &scratch;
    if (!path) {
        *ok = 0;
        return MANIFEST_HASH_START;
    }
    return hashPath(path, ok, 0);
}

// Plain byte order: a.txt sorts before a/b, because the dot is 46 and the slash 47. manifestFind
// must compare the same way.
int manifestCompare(const void* a, const void* b) {
    return strcmp(((const ManifestEntry*)a)->path, ((const ManifestEntry*)b)->path);
}

bool manifestAdd(Manifest* manifest, const char* path, uint64_t size, uint64_t hash) {
    if (!manifest || !path) return false;
    size_t length = strlen(path);
    if (length >= MANIFEST_PATH_SIZE) return false;
    if (manifest->count == manifest->capacity) {
        // Doubling from 1 lands exactly on 262144, so a full list holds that many and the next
        // entry is refused. The list stays valid and still has to be freed.
        if (manifest->capacity >= MANIFEST_ENTRIES_MAX) return false;
        uint32_t grown = manifest->capacity ? manifest->capacity * 2 : 1;
        void* entries = manifestRealloc(manifest->entries, (size_t)grown * sizeof(ManifestEntry));
        if (!entries) return false;
        manifest->entries = (ManifestEntry*)entries;
        manifest->capacity = grown;
    }
    ManifestEntry* entry = &manifest->entries[manifest->count++];
    memcpy(entry->path, path, length + 1);
    entry->size = size;
    entry->hash = hash;
    return true;
}

// The zeroed record can be filled or freed again. manifestList and manifestRead call this first,
// so a manifest passed to them must be zero-filled or hold a list, not uninitialised memory.
void manifestFree(Manifest* manifest) {
    if (!manifest) return;
    free(manifest->entries);
    memset(manifest, 0, sizeof *manifest);
}

const ManifestEntry* manifestFind(const Manifest* manifest, const char* path) {
    if (!manifest || !path || manifest->count == 0) return nullptr;
    uint32_t low = 0;
    uint32_t high = manifest->count;
    // A match can only lie from low up to, but not including, high. Searching a, b, c for c tests
    // b, moves low to 2 and finds it.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        int order = strcmp(manifest->entries[middle].path, path);
        if (order == 0) return &manifest->entries[middle];
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

bool manifestPathSafe(const char* path) {
    if (!path || !path[0] || path[0] == '/') return false;
    for (const char* p = path; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 32 || c == 127 || c == ':' || c == '\\') return false;
        bool componentStart = p == path || p[-1] == '/';
        // Only a whole component of two dots is refused: a/../b fails, while ..a and a..b pass.
        if (componentStart && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/')) return false;
    }
    return true;
}

void manifestVisit(const char* name, int isFolder, void* user) {
    (void)isFolder;  // examined again below without following links
    ManifestWalk* walk = (ManifestWalk*)user;
    if (!walk || !walk->ok) return;
    if (!name || !name[0] || strchr(name, '/') || strchr(name, '\\')) {
        walk->ok = 0;
        return;
    }
    char full[MANIFEST_FULL_PATH_MAX];
    int fullLength = snprintf(full, sizeof full, "%s/%s%s", walk->root, walk->prefix, name);
    if (fullLength < 0 || (size_t)fullLength >= sizeof full) {
        walk->ok = 0;
        return;
    }
    // lstat: a link planted in the game folder is neither walked nor hashed,
    // so neither the listing nor a removal's copy reaches outside the folder.
    struct stat st;
    if (lstat(full, &st) != 0) {
        walk->ok = 0;
        return;
    }
    bool folder = S_ISDIR(st.st_mode);
    // Skipping is not a failure: ok stays 1 for links, special files and alias files. A folder
    // with an alias name is still walked.
    if (!folder && !S_ISREG(st.st_mode)) return;
    if (!folder && aliasName(name)) return;

    char relative[MANIFEST_PATH_SIZE];
    int relativeLength = snprintf(relative, sizeof relative, "%s%s", walk->prefix, name);
    if (relativeLength < 0 || (size_t)relativeLength >= sizeof relative) {
        walk->ok = 0;
        return;
    }
    if (folder) {
        // The game folder has depth 0, so folders 32 levels below it are walked, and one at level
        // 33 fails the whole listing.
        if (walk->depth >= MANIFEST_DEPTH_MAX) {
            walk->ok = 0;
            return;
        }
        ManifestWalk inner;
        inner.list = walk->list;
        inner.root = walk->root;
        snprintf(inner.prefix, sizeof inner.prefix, "%s/", relative);
        inner.depth = walk->depth + 1;
        inner.ok = 1;
        if (!dirWalk(full, manifestVisit, &inner) || !inner.ok) walk->ok = 0;
        return;
    }
    int hashed = 1;
    // O_NOFOLLOW covers a name that became a link after the lstat: the open fails, and the listing
    // with it.
    uint64_t hash = hashPath(full, &hashed, O_NOFOLLOW);
    if (!hashed || !manifestAdd(walk->list, relative, (uint64_t)st.st_size, hash)) walk->ok = 0;
}

bool manifestList(const char* folder, Manifest* manifest) {
    if (!manifest) return false;
    manifestFree(manifest);
    if (!folder) return false;
    ManifestWalk walk;
    walk.list = manifest;
    walk.root = folder;
    walk.prefix[0] = 0;
    walk.depth = 0;
    walk.ok = 1;
    if (!dirWalk(folder, manifestVisit, &walk) || !walk.ok) {
        manifestFree(manifest);
        return false;
    }
    manifestSort(manifest);
    return true;
}

bool manifestSave(const Manifest* manifest, const char* to) {
    if (!manifest || !to || !to[0]) return false;
    char tmp[FILE_TMP_PATH_MAX];
    int tmpLength = snprintf(tmp, sizeof tmp, "%s.tmp", to);
    // A cut temporary name would be some other file.
    if (tmpLength < 0 || (size_t)tmpLength >= sizeof tmp) return false;
    // Whatever a crash left at the temporary name goes first, and the new
    // file is made fresh, so a link planted there is never written through.
    unlink(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(tmp);
        return false;
    }
    bool ok = fprintf(file, "%s\n", MANIFEST_HEADER) > 0;
    for (uint32_t i = 0; ok && i < manifest->count; i++) {
        const ManifestEntry& e = manifest->entries[i];
        ok = fprintf(file, "%016llx %llu %s\n", (unsigned long long)e.hash, (unsigned long long)e.size, e.path) > 0;
    }
    // On disk before the rename, so a crash leaves the old manifest or the
    // new one, never a cut one.
    ok = fflush(file) == 0 && ok;
    // Each call stands left of the ok so that it runs even after a failure; fclose must, to
    // release the file. The flush comes first because fsync covers only what has left the stdio
    // buffer.
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok) ok = rename(tmp, to) == 0;
    if (!ok) unlink(tmp);
    return ok;
}

bool manifestWrite(const char* folder, const char* to) {
    Manifest list = {};
    if (!manifestList(folder, &list)) return false;
    bool ok = manifestSave(&list, to);
    manifestFree(&list);
    return ok;
}

bool manifestRead(const char* path, Manifest* manifest) {
    if (!manifest) return false;
    manifestFree(manifest);
    if (!path) return false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    // The longest line the writer forms for an entry has 550 bytes: 16 hash digits, 20 size
    // digits, 511 path bytes, two spaces and the line feed.
    char line[MANIFEST_LINE_MAX + 1];
    bool ok = true;
    bool header = true;
    while (ok && fgets(line, sizeof line, file)) {
        // Every line the writer makes ends with a line feed. One that does
        // not is too long, holds a NUL, or is the cut end of a damaged file.
        size_t length = strlen(line);
        if (length == 0 || line[length - 1] != '\n') {
            ok = false;
            break;
        }
        line[--length] = 0;
        if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
        if (header) {
            ok = strcmp(line, MANIFEST_HEADER) == 0;
            header = false;
            continue;
        }
        if (length == 0) continue;
        uint64_t hash = 0;
        uint64_t size = 0;
        const char* entryPath = nullptr;
        ok = parseLine(line, &hash, &size, &entryPath) && manifestPathSafe(entryPath) &&
             manifestAdd(manifest, entryPath, size, hash);
    }
    // header is still true if no line was read, so an empty file is refused, while the header line
    // alone gives a valid empty list. fgets returns null at the end and on an error alike; ferror
    // tells them apart.
    if (header || ferror(file)) ok = false;
    if (fclose(file) != 0) ok = false;
    if (!ok) {
        manifestFree(manifest);
        return false;
    }
    manifestSort(manifest);
    return true;
}
