// A cached file array read back after anyone may have changed it: applied
// over an array the record already holds, it either replaces that array
// whole or leaves it untouched, and the version list and its lookups keep
// their rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"

// Each run loads the fixed reply kHeld into an empty record, applies the fuzz input on top and
// follows the result. Success sends the record through checkRecord, which works out installability
// and archive order from the entries and compares them with the version list and the lookups.
// Failure must show the values of the first load. A broken rule aborts, which the fuzzer reports
// as a crash.
static void check(bool ok) {
    if (!ok) abort();
}

// The failure branch of the test expects exactly this content: changed 3, two entries, the one
// version "1" and this description. Change them together.
static const char kHeld[] =
    "{\"data\":{\"changed\":3,\"platforms_files\":1,\"description\":\"vanha\",\"files\":["
    "{\"type\":\"file\",\"role\":\"game\",\"name\":\"P.EXE\",\"version\":\"1\"},"
    "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"p.zip\",\"version\":\"1\","
    "\"url\":\"https://files.vnt.example/VNT/1/p.zip\",\"status\":\"ready\",\"ready_on\":[\"linux-x11\"]}]}}";

// The rule is restated here from the entry's fields, so checkRecord has something to hold the
// version list against. Either Linux display bit is enough.
static bool eligibleHere(const FileEntry* e) {
    return filesIsInstallSource(e) && !e->requiresVersion[0] && !e->blocked && e->listed &&
           (e->readyOn & (FILES_READY_LINUX_WAYLAND | FILES_READY_LINUX_X11));
}

// Eligibility is not asked for: an archive that cannot be installed here still sets its version's
// place in the list if it comes first.
static const FileEntry* firstArchive(const GameFiles* f, const char* version) {
    for (uint32_t i = 0; i < f->entryCount; i++) {
        const FileEntry* e = &f->entries[i];
        if (e->role == FILE_ROLE_ARCHIVE && !e->folder && e->url[0] && strcmp(e->version, version) == 0) return e;
    }
    return nullptr;
}

static bool isEntry(const GameFiles* f, const FileEntry* e) {
    return e >= f->entries && e < f->entries + f->entryCount;
}

static void checkRecord(const GameFiles* f) {
    check(f->state == FILES_STATE_LOADED);
    check(f->entryCount <= (uint32_t)FILES_MAX_ENTRIES);
    check(f->versionCount <= (uint32_t)FILES_MAX_VERSIONS);
    check(f->screenshotCount <= (uint32_t)FILES_MAX_SCREENSHOTS);
    for (uint32_t i = 0; i < f->screenshotCount; i++) {
        size_t n = strlen(f->screenshots[i]);
        check(n >= 1 && n <= FILES_SCREENSHOT_MAX);
    }
    check(f->description && !strchr(f->description, '\r'));
    int32_t lastOrder = INT32_MIN;
    for (uint32_t v = 0; v < f->versionCount; v++) {
        const char* version = f->versions[v];
        // Comparing with the earlier versions covers each pair once.
        for (uint32_t w = 0; w < v; w++) check(strcmp(f->versions[w], version) != 0);
        bool installable = false;
        int games = 0;
        for (uint32_t i = 0; i < f->entryCount; i++) {
            const FileEntry* e = &f->entries[i];
            if (strcmp(e->version, version) != 0) continue;
            if (eligibleHere(e)) installable = true;
            if (e->role == FILE_ROLE_GAME) games++;
        }
        check(installable && games == 1);
        const FileEntry* first = firstArchive(f, version);
        // Equal orders pass: first archives at 1, 1, 4 are fine, while 4 followed by 1 aborts.
        check(first != nullptr && first->order >= lastOrder);
        lastOrder = first->order;
        const FileEntry* found = filesVersionFind(f, version);
        check(found && isEntry(f, found) && strcmp(found->version, version) == 0 && filesIsInstallSource(found));
    }
    const FileEntry* any = filesVersionFind(f, "");
    // Null is right exactly when the version list is empty; otherwise the result must point into
    // this record's own array.
    check(f->versionCount == 0 ? any == nullptr : any != nullptr && isEntry(f, any));
    const char* chosen = filesDefaultVersion(f);
    // The default is a string even without versions; it has to be a listed one only when there are
    // some.
    check(chosen != nullptr);
    if (f->versionCount > 0) {
        bool listed = false;
        for (uint32_t v = 0; v < f->versionCount; v++) listed = listed || strcmp(f->versions[v], chosen) == 0;
        check(listed);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The last argument overwrites values already in the environment, so runs do not depend on the
    // machine. The archive in kHeld lies under this origin.
    setenv("RUVVA_FILES_ORIGIN", "https://files.vnt.example", 1);
    setenv("RUVVA_MIRROR_ORIGIN", "https://mirror.vnt.example", 1);
    logSetLevel(LOG_ERROR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameFiles files = {};
    files.gameId = 1;
    if (!filesApplyReply(&files, kHeld, sizeof kHeld - 1)) abort();
    // Kept to notice an array swapped for another with equal content.
    const FileEntry* heldEntries = files.entries;
    bool ok = filesApplyReply(&files, (const char*)data, size);
    if (ok) {
        check(files.loads == 2);
        checkRecord(&files);
    } else {
        check(files.loads == 1 && files.entries == heldEntries && files.entryCount == 2 && files.changed == 3);
        check(files.versionCount == 1 && strcmp(files.versions[0], "1") == 0);
        check(strcmp(files.description, "vanha") == 0);
    }
    filesFree(&files);
    return 0;
}
