// File-array building on arbitrary bytes: whatever the array says, every
// stored entry must satisfy the rules that the install, the setup programs
// and the Wine folders rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/arena.h"
#include "core/log.h"
#include "catalog/game_files.h"
#include "base/json.h"

static void check(bool ok) {
    if (!ok) abort();
}

// Both slashes count as separators, since these paths also serve DOS and Windows programs. An
// empty path passes. A leading separator, a colon anywhere, a control byte or a ".." component is
// refused: "a\..\b" fails, while "a/..b" passes because the component is longer than two dots.
static bool relativeSafe(const char* path) {
    if (!path[0]) return true;
    if (path[0] == '/' || path[0] == '\\' || strchr(path, ':')) return false;
    for (const char* p = path; *p; p++) {
        if ((unsigned char)*p < 0x20 || *p == 127) return false;
        bool start = p == path || p[-1] == '/' || p[-1] == '\\';
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == '\\')) return false;
    }
    return true;
}

static void checkEntry(const FileEntry* e) {
    check(e->role <= FILE_ROLE_OTHER);
    check(filesNameSafe(e->name));
    size_t v = strlen(e->version);
    check(v >= 1 && v <= FILES_VERSION_MAX);
    for (const char* p = e->version; *p; p++) check((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') ||
                                                    (*p >= 'A' && *p <= 'Z') || strchr("-._", *p));
    // The first character must be a letter or digit: "1-2" passes, "-1" does not.
    check(e->version[0] != '-' && e->version[0] != '.' && e->version[0] != '_');
    check(relativeSafe(e->workdir) && relativeSafe(e->mount));
    check(strlen(e->workdir) <= FILES_WORKDIR_MAX && strlen(e->mount) <= FILES_MOUNT_MAX);
    check(strlen(e->label) <= FILES_LABEL_MAX && strlen(e->arguments) <= FILES_ARGUMENTS_MAX);
    check(strlen(e->url) <= FILES_URL_MAX && strlen(e->language) <= FILES_LANGUAGE_MAX);
    // The digest is either absent or of full length, and the next line allows lowercase hex only.
    check(!e->sha256[0] || strlen(e->sha256) == FILES_SHA256_LENGTH);
    for (const char* p = e->sha256; *p; p++) check((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'));
    // Only an install source has to carry an allowed address; the blocked, listed and readyOn
    // marks belong to install sources alone.
    if (filesIsInstallSource(e)) {
        check(filesUrlAllowed(e->url));
    } else {
        check(!e->blocked && !e->listed && !e->readyOn);
    }
    // The processor and memory settings are for the game role; on any other role they must be
    // unset.
    if (e->role != FILE_ROLE_GAME) {
        check(!e->cpuCycles[0] && !e->cpuCyclesProtected[0] && !e->memsize && !e->nullPage);
    }
    check(e->memsize <= (uint32_t)FILES_MEMSIZE_MAX);
    // Runtime steps, desktop and DLL settings need both the game role and the windows flag.
    if (e->runtimeSteps[0] || e->wineDesktop[0] || e->wineDll[0]) check(e->role == FILE_ROLE_GAME && e->windows);
    // Every line of the steps is a step of the grammar.
    char line[FILES_RUNTIME_STEP_MAX + 2];
    for (const char* p = e->runtimeSteps; *p;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // Must come before the copy, because it is what keeps the step and its terminator within
        // line.
        check(n <= FILES_RUNTIME_STEP_MAX);
        memcpy(line, p, n);
        line[n] = 0;
        check(filesRuntimeStepValid(line));
        p += n;
        // Steps over the newline. After a trailing newline p is at the terminator and the loop
        // ends, so no empty step is checked.
        if (*p) p++;
    }
    check(strlen(e->wineDesktop) <= FILES_WINE_DESKTOP_MAX && strlen(e->wineDll) <= FILES_WINE_DLL_MAX);
    check(!e->firstRun || e->role == FILE_ROLE_INSTALLER || e->role == FILE_ROLE_CONFIGURATOR);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("RUVVA_FILES_ORIGIN", "https://files.vnt.example", 1);
    setenv("RUVVA_MIRROR_ORIGIN", "https://mirror.vnt.example", 1);
    logSetLevel(LOG_ERROR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Arena* doc = arenaCreate(4096);
    if (!doc) return 0;
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(doc, (const char*)data, size, error);
    if (root) {
        const JsonValue* array = root;
        if (root->type == JSON_OBJECT) {
            // The array may be the root itself, a "files" member of the root, or "files" inside
            // "data". A root of another type is passed on unchanged and must build nothing.
            array = jsonMember(root, "files");
            if (!array) array = jsonMember(jsonMember(root, "data"), "files");
        }
        GameFiles files = {};
        files.gameId = 1;
        files.arena = arenaCreate(4096);
        FileEntry* entries = filesBuild(&files, array);
        // Even an empty array must give a non-null entries pointer, which tells it apart from
        // input that is no array at all.
        if (array && array->type == JSON_ARRAY) {
            check(entries != nullptr && entries == files.entries);
        } else {
            check(entries == nullptr && files.entryCount == 0);
        }
        check(files.entryCount <= (uint32_t)FILES_MAX_ENTRIES);
        int sources = 0;
        for (uint32_t i = 0; i < files.entryCount; i++) {
            const FileEntry* e = &files.entries[i];
            checkEntry(e);
            if (filesIsInstallSource(e)) sources++;
            for (uint32_t k = 0; k < i; k++) {
                const FileEntry* o = &files.entries[k];
                // Name and version together are unique without regard to case, separately among
                // install sources and among the rest. "Game.zip" and "GAME.ZIP", both version "1",
                // clash if both are sources, but may stand together if only one is.
                check(!(strcasecmp(o->name, e->name) == 0 && strcasecmp(o->version, e->version) == 0 &&
                        filesIsInstallSource(o) == filesIsInstallSource(e)));
            }
        }
        check(sources <= FILES_MAX_INSTALL_SOURCES);
        // The entry array is a heap block of its own, released apart from the arena.
        free(files.entries);
        arenaFree(files.arena);
    }
    arenaFree(doc);
    return 0;
}
