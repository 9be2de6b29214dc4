// Wine runtime assembly worker. Runs on its own thread for one step: only
// sources that passed their size and digest check reach it, every archive
// member goes through the archive readers' safe name rule, every pack file
// is checked against its own digest before it is written, and a part's
// stamp is written last, so a part on disk is either complete or unstamped.
#include "wine/assembly.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include "app/zip.h"
#include "archive/archive.h"
#include "archive/cab.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/hash.h"
#include "archive/unzip.h"
#include "wine/proc.h"
#include "wine/runtime.h"
#include "xserver/xauth.h"
#include "xserver/xserver.h"

// The worker thread writes these and another thread may read them through wineAssemblyProgress.
// Relaxed atomics are enough because no other data is published through them; they are only
// numbers to show.
static uint32_t s_membersDone;
static uint32_t s_membersTotal;

// The two loads are separate, so a caller can pair a fresh count with an older total. A total of 0
// means the size is unknown, so it must not be divided by.
void wineAssemblyProgress(uint32_t* done, uint32_t* total) {
    *done = __atomic_load_n(&s_membersDone, __ATOMIC_RELAXED);
    *total = __atomic_load_n(&s_membersTotal, __ATOMIC_RELAXED);
}

// Returns false so a caller can store the reason and give up in one statement. The format takes
// exactly one %s, and text must not point into runtime->error, since snprintf may not read from
// the buffer it fills.
static bool fail(WineRuntime* runtime, const char* format, const char* text) {
    snprintf(runtime->error, sizeof runtime->error, format, text);
    return false;
}

// Passed to zipUnpackAll by unpackPart. It counts the member first, so one whose path is too long
// for the chmod still moves the progress on.
void wineUnzipMember(const char* folder, const char* name) {
    __atomic_add_fetch(&s_membersDone, 1u, __ATOMIC_RELAXED);
    const char* last = strrchr(name, '/');
    last = last ? last + 1 : name;
    // Under a "-unix/" folder a last name without a dot marks a program: lib/wine/i386-unix/wine
    // gets 0755, while ntdll.so beside it gets 0644. The 32-bit dynamic loader fits neither
    // pattern, yet the kernel needs it executable as the interpreter wineLoaderRepoint names, so
    // it is listed outright.
    bool program = strncmp(name, "bin/", 4) == 0 || (strstr(name, "-unix/") && !strchr(last, '.')) ||
                   strcmp(name, "lib32/ld-linux.so.2") == 0;
    char path[ARCHIVE_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", folder, name);
    // A path that was cut short is left alone, as it could name a different file.
    if (n > 0 && (size_t)n < sizeof path) chmod(path, program ? 0755 : 0644);
}

// Callback for cabinetRead: 1 passes over a member, 0 follows the first match. Names are compared
// without case. The copy belongs to the caller, who must free pick->data; when memory runs out
// found stays false, so the caller reports the member as not there.
int wineCabinetMember(void* user, const char* name, const uint8_t* data, size_t length) {
    WineCabinetPick* pick = (WineCabinetPick*)user;
    if (strcasecmp(name, pick->wanted) != 0) return 1;
    // malloc(0) may return null, which would look like a lack of memory, so an empty member still
    // asks for one byte.
    pick->data = (uint8_t*)malloc(length ? length : 1);
    if (pick->data) {
        memcpy(pick->data, data, length);
        pick->size = length;
        pick->found = true;
    }
    return 0;
}

// Uses lstat, so a symbolic link is neither followed nor changed and the walk can't leave the tree
// through one. Folders keep their mode, which means files in them can still be replaced or
// removed. The depth limit bounds the recursion.
static void writeProtectWalk(const char* path, int depth) {
    struct stat st;
    if (depth > 64 || lstat(path, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        // The mask drops the three write bits and keeps the rest: 0644 becomes 0444, 0755 becomes
        // 0555.
        chmod(path, st.st_mode & 07555);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path);
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char child[FILE_TREE_PATH_MAX];
        int n = snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        if (n > 0 && (size_t)n < sizeof child) writeProtectWalk(child, depth + 1);
    }
    closedir(dir);
}

void wineWriteProtect(const char* path) { writeProtectWalk(path, 0); }

// fileWrite opens "<path>.tmp" as it finds it: a link left there is taken
// away first, so the write lands in the runtime folder itself.
static bool writeAtomic(const char* path, const void* data, size_t length) {
    char tmp[FILE_TMP_PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    unlink(tmp);
    return fileWrite(path, data, length) != 0;
}

// Reads byte by byte, so neither alignment nor the machine's byte order matters. The casts come
// before the shifts because a high byte moved up 24 places would not fit a signed int.
static uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Gives the full build's 32-bit loader an interpreter inside the build, in
// the zero gap between its first two loadable segments.
bool wineLoaderRepoint(const char* build) {
    // The build path is written into the loader as given, so a build folder that is moved later
    // needs unpacking and repointing again.
    char file[WINE_PATH_SIZE], interp[WINE_PATH_SIZE];
    snprintf(file, sizeof file, "%s/lib/wine/i386-unix/wine", build);
    snprintf(interp, sizeof interp, "%s/lib32/ld-linux.so.2", build);
    size_t size = 0;
    uint8_t* elf = (uint8_t*)fileReadAll(file, &size);
    if (!elf) return false;
    // Counts the closing zero byte, which an ELF interpreter path must include.
    uint64_t L = strlen(interp) + 1;
    bool ok = false;
    // A loop that runs once: each refusal breaks out to the single free below with ok still false,
    // and the loader on disk is unchanged.
    do {
        // Accepts only ELF class 1 (32-bit) and data encoding 1 (little-endian), which the field
        // offsets and le32/le16 below rely on.
        if (size < WINE_ELF_HEADER_MIN || memcmp(elf, "\x7f" "ELF", 4) != 0 || elf[4] != 1 || elf[5] != 1) break;
        uint64_t phoff = le32(elf + 28);
        uint64_t phentsize = le16(elf + 42), phnum = le16(elf + 44);
        // The sums are 64-bit, so a large 32-bit offset can't wrap round and pass. After this
        // check the loop can read the whole program header table within the buffer.
        if (phentsize != WINE_ELF_PHENT_SIZE || phoff + phnum * phentsize > size) break;
        int64_t load[2] = {-1, -1};
        int loads = 0;
        int64_t interpEntry = -1;
        // Notes where the entries stand in the file: the first two of type 1 (loadable) in table
        // order, and the one of type 3 (interpreter). -1 means not found.
        for (uint64_t i = 0; i < phnum; i++) {
            uint64_t at = phoff + i * phentsize;
            uint32_t type = le32(elf + at);
            if (type == 1 && loads < 2) load[loads++] = (int64_t)at;
            if (type == 3) interpEntry = (int64_t)at;
        }
        if (loads < 2 || interpEntry < 0) break;
        // E is the end of the first segment's file bytes, O the file offset of the second, and S
        // the later of E and the start of O's page. With E = 0x2e40 and O = 0x3f08, S is 0x3000.
        // Segments are mapped in whole pages, so bytes between that page start and O are in memory
        // too once the second segment is loaded.
        uint64_t E = (uint64_t)le32(elf + load[0] + 4) + le32(elf + load[0] + 16);
        uint64_t O = le32(elf + load[1] + 4);
        uint64_t S = E > (O & ~0xFFFull) ? E : (O & ~0xFFFull);
        // The path with its zero byte has to end at or before O, and O has to lie in the file;
        // together these keep the scan and the copy below inside the buffer.
        if (S + L > O || O > size) break;
        // The path must not land on the header or the program header table
        // it is about to be named in.
        uint64_t tableEnd = phoff + phnum * phentsize;
        if (S < WINE_ELF_HEADER_MIN || (S < tableEnd && S + L > phoff)) break;
        bool zero = true;
        // Any byte already in use refuses the file. A second run on a repointed loader stops here
        // as well, because the earlier path fills the gap; unpackPart therefore calls this on a
        // freshly unpacked build.
        for (uint64_t i = S; i < S + L && zero; i++) zero = elf[i] == 0;
        if (!zero) break;
        memcpy(elf + S, interp, L);
        uint8_t* ph = elf + interpEntry;
        // Same distance before the second segment in memory as in the file: with its address at
        // 0x4f08, S = 0x3000 and O = 0x3f08, the path is at 0x4000.
        uint32_t vaddr = le32(elf + load[1] + 8) + (uint32_t)S - (uint32_t)O;
        // The interpreter entry's file offset, virtual and physical address, then its size in the
        // file and in memory.
        put32(ph + 4, (uint32_t)S);
        put32(ph + 8, vaddr);
        put32(ph + 12, vaddr);
        put32(ph + 16, (uint32_t)L);
        put32(ph + 20, (uint32_t)L);
        char next[WINE_PATH_SIZE];
        snprintf(next, sizeof next, "%s.new", file);
        // The new loader is finished under another name, execute bits included, and then renamed
        // over the old one, so a failure on the way leaves the old file whole.
        if (!writeAtomic(next, elf, size)) break;
        if (chmod(next, 0755) != 0 || rename(next, file) != 0) {
            unlink(next);
            break;
        }
        ok = true;
    } while (false);
    free(elf);
    return ok;
}

// Entry count of the zip's end record, for the progress counters.
static uint32_t zipEntryCount(const uint8_t* data, size_t size) {
    // 22 bytes is the end record without its trailing comment; anything shorter can't be a zip.
    if (size < 22) return 0;
    size_t lowest = size > ZIP_END_SEARCH ? size - ZIP_END_SEARCH : 0;
    // Searches backwards, since a comment may follow the record. The test comes before the
    // decrement, so for size 100 and lowest 0 the loop visits 78 down to 0 and the unsigned index
    // never wraps inside the body.
    for (size_t at = size - 22 + 1; at-- > lowest;) {
        if (le32(data + at) == 0x06054b50u) return le16(data + at + 10);
    }
    return 0;
}

// SHA-256 of the bytes as lower-case hex, so the digests in the pack table must be lower case for
// makePack's strcmp to match. WINE_DIGEST_HEX has to be twice SHA256_DIGEST for the closing zero
// to land right after the last digit.
static void hexOf(const uint8_t* bytes, size_t length, char out[WINE_DIGEST_HEX + 1]) {
    static const char kHex[] = "0123456789abcdef";
    uint8_t digest[SHA256_DIGEST];
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, bytes, length);
    sha256Final(&s, digest);
    for (size_t i = 0; i < SHA256_DIGEST; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[WINE_DIGEST_HEX] = 0;
}

// Takes one pack file out of its source: a malloc'd copy, or null with the
// reason in error.
static uint8_t* packExtract(WineRuntime* runtime, const PackFile* row, const RuntimeSource* source,
                            size_t* outSize) {
    // The caller must have checked row->source, as it is used as an index here at once.
    const uint8_t* data = runtime->data[row->source];
    size_t size = (size_t)runtime->dataSize[row->source];
    char text[WINE_ERROR_SIZE];
    // A row without a member name takes the source file whole.
    if (!row->member[0]) {
        uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
        // The comma drops fail's false and gives the null pointer that the caller tests for.
        if (!copy) return (uint8_t*)(fail(runtime, "%s could not be written", row->target), nullptr);
        if (data) memcpy(copy, data, size);
        *outSize = size;
        return copy;
    }
    // The first bytes choose the reader, not the file name: a zip's local header signature here,
    // otherwise the data is read as a cabinet.
    if (data && size >= 4 && memcmp(data, "PK\3\4", 4) == 0) {
        ZipArchive* zip = zipOpenMemory(data, size);
        uint8_t* out = nullptr;
        if (zip) {
            for (int i = 0; i < zipCount(zip); i++) {
                // Exact match, case included, unlike the cabinet lookup.
                if (strcmp(zipName(zip, i), row->member) != 0) continue;
                out = (uint8_t*)zipExtract(zip, i, outSize);
                break;
            }
            zipClose(zip);
        }
        // Reached when the zip doesn't open, lacks the member or can't extract it; all three give
        // the same message.
        if (!out) {
            snprintf(text, sizeof text, "%s holds no %s", source->fileName, row->member);
            fail(runtime, "%s", text);
        }
        return out;
    }
    char message[CABINET_MESSAGE_SIZE] = "";
    const uint8_t* from = data;
    size_t fromSize = size;
    WineCabinetPick nested = {row->nested, nullptr, 0, false};
    // For a cabinet inside a cabinet, the inner one is copied out first and then takes the place
    // of the source for the second read.
    if (row->nested[0]) {
        if (!cabinetRead(from, fromSize, wineCabinetMember, &nested, message, sizeof message))
            return (uint8_t*)(fail(runtime, "%s", message), nullptr);
        if (!nested.found) return (uint8_t*)(fail(runtime, "the cabinet holds no %.150s", row->nested), nullptr);
        from = nested.data;
        fromSize = nested.size;
    }
    WineCabinetPick pick = {row->member, nullptr, 0, false};
    bool read = cabinetRead(from, fromSize, wineCabinetMember, &pick, message, sizeof message);
    // The wanted member is a copy of its own, so the inner cabinet can go before the result is
    // looked at. Without one the pointer is null and free does nothing.
    free(nested.data);
    if (!read) {
        free(pick.data);
        return (uint8_t*)(fail(runtime, "%s", message), nullptr);
    }
    if (!pick.found) return (uint8_t*)(fail(runtime, "the cabinet holds no %.150s", row->member), nullptr);
    *outSize = pick.size;
    return pick.data;
}

static bool makePack(WineRuntime* runtime, const char* target) {
    dirMakeAll(target);
    int count = 0;
    const PackFile* pack = winePackFiles(&count);
    const RuntimeSource* sources = wineRuntimeSources();
    for (int i = 0; i < count; i++) {
        const PackFile* row = &pack[i];
        // Checked before packExtract, which indexes the source data with the same number.
        if (row->source >= (uint32_t)WINE_SOURCE_ROWS || !sources[row->source].fileName)
            return fail(runtime, "%s could not be written", row->target);
        size_t size = 0;
        uint8_t* bytes = packExtract(runtime, row, &sources[row->source], &size);
        if (!bytes) return false;
        char hex[WINE_DIGEST_HEX + 1];
        hexOf(bytes, size, hex);
        if (strcmp(hex, row->sha256) != 0) {
            free(bytes);
            snprintf(runtime->error, sizeof runtime->error, "%s from %s has hash %s, not the checked one", row->target,
                     sources[row->source].fileName, hex);
            return false;
        }
        // archiveFileWrite follows no link below the pack folder.
        bool written = archiveFileWrite(target, row->target, bytes, size);
        free(bytes);
        if (!written) return fail(runtime, "%s could not be written", row->target);
    }
    return true;
}

// The packaged Wine as a runtime build: bin/wine and bin/wineserver run
// the packaged programs. Small scripts, not links: the packaged loader
// finds its other parts from the name it was started under.
static bool packagedBuild(WineRuntime* runtime, const char* target) {
    char bin[WINE_PATH_SIZE];
    snprintf(bin, sizeof bin, "%s/bin", target);
    dirMakeAll(bin);
    const char* const programs[2][2] = {{"wine", WINE_PACKAGED_LOADER}, {"wineserver", WINE_PACKAGED_SERVER}};
    for (const auto& program : programs) {
        char path[WINE_PATH_SIZE], script[WINE_PATH_SIZE];
        snprintf(path, sizeof path, "%s/%s", bin, program[0]);
        // exec puts Wine in the shell's place, so the caller waits on Wine itself and gets its
        // exit code; "$@" passes arguments with spaces on unbroken.
        int n = snprintf(script, sizeof script, "#!/bin/sh\nexec %s \"$@\"\n", program[1]);
        if (!writeAtomic(path, script, (size_t)n) || chmod(path, 0755) != 0)
            return fail(runtime, "%s could not be written", path);
    }
    return true;
}

// For this step runtime->step is a part number. The old tree is removed before the new one is
// made, so whatever must outlive it has to be read first.
static bool unpackPart(WineRuntime* runtime) {
    int part = (int)runtime->step;
    if (part < 0 || part >= WINE_PART_COUNT)
        return fail(runtime, "the runtime part %s is not made on this system", "unknown");
    const char* name = wineRuntimePartName(part);
    char target[WINE_PATH_SIZE];
    snprintf(target, sizeof target, "%s/%s", runtime->folder, name);
    bool build = part == WINE_PART_WOW64 || part == WINE_PART_FULL;
    char inf[WINE_PATH_SIZE];
    snprintf(inf, sizeof inf, "%s/share/wine/wine.inf", target);
    struct stat infStat;
    // Wine compares the date of wine.inf with the one noted in a prefix and updates the prefix
    // when they differ. The old date is taken here, before the tree goes, and put back after
    // unpacking.
    bool hadInf = build && stat(inf, &infStat) == 0;
    pathRemoveTree(target);
    bool ok = false;
    // With no released build, the WOW64 part falls back to scripts around the packaged Wine; the
    // full build has no such substitute and fails.
    if (build && !wineRuntimePartReleased(part)) {
        ok = part == WINE_PART_WOW64 ? packagedBuild(runtime, target)
                                     : fail(runtime, "the runtime part %s is not made on this system", name);
    } else if (build) {
        // Source rows 0 and 1 are the two builds and row 2 is Wine-Mono; the pack files name their
        // rows themselves.
        int row = part == WINE_PART_WOW64 ? 0 : 1;
        const uint8_t* data = runtime->data[row];
        size_t size = (size_t)runtime->dataSize[row];
        __atomic_store_n(&s_membersDone, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&s_membersTotal, data ? zipEntryCount(data, size) : 0u, __ATOMIC_RELAXED);
        char message[WINE_ERROR_SIZE] = "";
        ok = data && zipUnpackAll(data, size, target, false, wineUnzipMember, message, sizeof message);
        if (!ok) fail(runtime, "%s", data ? message : "the build is not held");
        // Tested only after a good unpack, so an unpacking error isn't overwritten by this one.
        if (ok && part == WINE_PART_FULL && !wineLoaderRepoint(target))
            ok = fail(runtime, "%s", "the 16-bit Wine loader could not be pointed at its own libraries");
    } else if (part == WINE_PART_MONO) {
        const uint8_t* data = runtime->data[2];
        // Wine-Mono stays one file directly in the runtime folder, not unpacked; makeBase copies
        // it from there.
        ok = data && archiveFileWrite(runtime->folder, name, data, (size_t)runtime->dataSize[2]);
        if (!ok) fail(runtime, "%s could not be written", name);
    } else {
        ok = makePack(runtime, target);
    }
    if (!ok) {
        // Nothing half-made stays where the games would find it.
        pathRemoveTree(target);
        return false;
    }
    if (hadInf) {
        // utimensat takes the access time first, then the modification time. A failure is only
        // logged, as the part itself is complete.
        struct timespec times[2] = {infStat.st_atim, infStat.st_mtim};
        if (utimensat(AT_FDCWD, inf, times, 0) != 0) LOGF(LOG_WARN, "wine: the date of %s could not be kept", inf);
    }
    char stampPath[WINE_PATH_SIZE], stamp[WINE_DIGEST_HEX + 1];
    snprintf(stampPath, sizeof stampPath, "%s/%s.done", runtime->folder, name);
    wineRuntimeStamp(part, stamp);
    // If this write fails the part stays on disk, but the step still reports failure.
    if (!writeAtomic(stampPath, stamp, WINE_DIGEST_HEX)) return fail(runtime, "the marker of %s could not be written", name);
    return true;
}

static int runWine(const char* build, const char* program, const char* const* args, const char* prefix,
                   const WineDisplay* display, const char* overrides, const char* log, int limit) {
    char path[WINE_PATH_SIZE];
    snprintf(path, sizeof path, "%s/bin/%s", build, program);
    const char* argv[8] = {path};
    int n = 1;
    // Slot 0 is the program and the last slot is kept for the null, so at most six arguments fit;
    // a longer list would be cut. The longest one here, for msiexec, has four.
    for (int i = 0; args[i] && n < 7; i++) argv[n++] = args[i];
    argv[n] = nullptr;
    WineCommand command = {};
    command.argv = argv;
    command.prefix = prefix;
    command.display = display ? display->name : nullptr;
    command.xauthority = display ? display->xauth : nullptr;
    command.dllOverrides = overrides;
    command.logPath = log;
    command.timeLimit = limit;
    return wineRunWait(&command);
}

// For this step runtime->step is the build choice. The prefix grows in "<base>.part" and takes its
// final name only after each step has worked, so an interrupted run can't leave a half-made base
// under that name.
static bool makeBase(WineRuntime* runtime) {
    int choice = (int)runtime->step;
    const char* buildName = wineRuntimePartName(wineRuntimeBuildPart(choice));
    char build[WINE_PATH_SIZE], base[WINE_PATH_SIZE], work[WINE_PATH_SIZE], log[WINE_PATH_SIZE];
    snprintf(build, sizeof build, "%s/%s", runtime->folder, buildName);
    snprintf(base, sizeof base, "%s/base-%s", runtime->folder, buildName);
    snprintf(work, sizeof work, "%s.part", base);
    snprintf(log, sizeof log, "%s/base.log", runtime->folder);
    // Clears what an interrupted run left behind, which would otherwise make the mkdir fail.
    pathRemoveTree(work);
    if (mkdir(work, 0700) != 0) return fail(runtime, "%s", "the Wine folder could not be made");
    WineDisplay display;
    if (!wineXvfbStart(&display, runtime->folder)) {
        pathRemoveTree(work);
        return fail(runtime, "%s", "Xvfb could not start for the Wine folder");
    }
    char path[WINE_PATH_SIZE];
    // Marks the folder as made by the second build choice. Further down only the file's presence
    // is tested, to pick the matching wineserver.
    if (choice == 1) {
        snprintf(path, sizeof path, "%s/vnt-wine16", work);
        writeAtomic(path, "16\n", 3);
    }
    // Without Wine-Mono (no release source) the folder is made without it;
    // the overrides keep wineboot from offering to download it.
    bool withMono = wineRuntimePartDone(runtime, WINE_PART_MONO);
    const char* mono = wineRuntimePartName(WINE_PART_MONO);
    char monoSource[WINE_PATH_SIZE], monoDir[WINE_PATH_SIZE], monoTarget[WINE_PATH_SIZE];
    snprintf(monoSource, sizeof monoSource, "%s/%s", runtime->folder, mono);
    snprintf(monoDir, sizeof monoDir, "%s/share/wine/mono", build);
    snprintf(monoTarget, sizeof monoTarget, "%s/%s", monoDir, mono);
    if (withMono) dirMakeAll(monoDir);
    // A copy already in the build is kept, so making the base again doesn't copy it twice.
    if (withMono && access(monoTarget, F_OK) != 0 && !fileCopy(monoSource, monoTarget)) {
        wineXvfbStop(&display);
        pathRemoveTree(work);
        return fail(runtime, "%s", "Wine-Mono could not be placed for wineboot");
    }
    static const char* const kBoot[] = {"wineboot", "-i", nullptr};
    static const char* const kWait[] = {"-w", nullptr};
    static const char* const kMsi[] = {"msiexec", "/qn", "/i", "C:\\mono.msi", nullptr};
    // In Wine's override syntax an empty value disables a library, so neither mscoree nor mshtml
    // loads and wineboot has no cause to ask for Mono or Gecko.
    int boot = runWine(build, "wine", kBoot, work, &display, "mscoree,mshtml=", log, WINE_BOOT_LIMIT_S);
    snprintf(path, sizeof path, "%s/vnt-wine16", work);
    char serverBuild[WINE_PATH_SIZE];
    snprintf(serverBuild, sizeof serverBuild, "%s/%s", runtime->folder,
             wineRuntimePartName(wineRuntimeBuildPart(access(path, F_OK) == 0 ? 1 : 0)));
    // "wineserver -w" waits for the prefix's server to end. Wine programs can outlive the command
    // that started them, and the registry is saved by the server, so the folder isn't settled
    // before this returns.
    runWine(serverBuild, "wineserver", kWait, work, nullptr, nullptr, nullptr, WINE_SERVER_LIMIT_S);
    bool ok = true;
    if (boot != 0) {
        snprintf(runtime->error, sizeof runtime->error, "wineboot failed (code %d)", boot);
        ok = false;
    } else if (withMono) {
        char msi[WINE_PATH_SIZE];
        // Copied into drive_c so that the installer finds it as C:\mono.msi.
        snprintf(msi, sizeof msi, "%s/drive_c/mono.msi", work);
        // Stays -1 if the copy fails, so that case is reported as a failed install too.
        int result = -1;
        if (fileCopy(monoSource, msi))
            result = runWine(build, "wine", kMsi, work, &display, "mshtml=", log, WINE_BOOT_LIMIT_S);
        runWine(serverBuild, "wineserver", kWait, work, nullptr, nullptr, nullptr, WINE_SERVER_LIMIT_S);
        // Removed only after the server has ended, when the installer can't be reading it any
        // more, and before the folder becomes the base.
        unlink(msi);
        if (result != 0) {
            snprintf(runtime->error, sizeof runtime->error, "Wine-Mono could not be installed (code %d)", result);
            ok = false;
        }
    }
    wineXvfbStop(&display);
    if (ok) {
        snprintf(path, sizeof path, "%s/drive_c/windows", work);
        // Done before the rename, so the base never appears under its final name with writable
        // files in its windows folder.
        wineWriteProtect(path);
        if (!pathRenameOver(work, base)) ok = fail(runtime, "%s", "the Wine folder could not be renamed");
    }
    if (!ok) pathRemoveTree(work);
    return ok;
}

// Thread entry point; the state chooses the step, and any other state does nothing and counts as
// success.
void* wineAssemble(void* arg) {
    WineRuntime* runtime = (WineRuntime*)arg;
    bool ok = true;
    if (runtime->state == WINE_UNPACKING)
        ok = unpackPart(runtime);
    else if (runtime->state == WINE_MAKING_BASE)
        ok = makeBase(runtime);
    runtime->threadOk = ok ? 1 : 0;
    // Must come last: a thread that sees threadDone set through an acquiring load also sees the
    // final threadOk and error text.
    __atomic_exchange_n(&runtime->threadDone, 1u, __ATOMIC_SEQ_CST);
    return nullptr;
}

// On failure the display is left with pid 0 and empty name and xauth, and the cookie file of a
// server that didn't start is removed. On success the caller owes a wineXvfbStop.
bool wineXvfbStart(WineDisplay* display, const char* folder) {
    memset(display, 0, sizeof *display);
    char program[XSERVER_PATH_BYTES];
    if (!xvfbFind(wineRuntimeExeFolder(), program)) return false;
    // The process id keeps two running processes from sharing one cookie file.
    snprintf(display->xauth, sizeof display->xauth, "%s/wine-%d.xauth", folder, (int)getpid());
    uint8_t cookie[XAUTH_COOKIE_BYTES];
    if (!xauthFileWrite(display->xauth, cookie)) {
        display->xauth[0] = 0;
        return false;
    }
    // Nothing of the tools' server is worth keeping in a log.
    XServer server;
    XServerRequest request = {program, "1024x768x24", nullptr, "/dev/null", display->xauth,
                              "Xvfb did not report a display"};
    if (!xserverStart(&server, &request)) {
        // A start can fail after the process was launched, so it is stopped here too; -1 stands
        // for no display number.
        xserverStop(server.pid, -1);
        unlink(display->xauth);
        display->xauth[0] = 0;
        return false;
    }
    display->pid = server.pid;
    display->number = server.display;
    snprintf(display->name, sizeof display->name, ":%d", server.display);
    return true;
}

// The server is stopped before its cookie file is deleted, and the cleared strings keep the old
// display from being handed to another command.
void wineXvfbStop(WineDisplay* display) {
    xserverStop(display->pid, display->number);
    display->pid = 0;
    if (display->xauth[0]) unlink(display->xauth);
    display->xauth[0] = 0;
    display->name[0] = 0;
}
