// A library file of any bytes read by the start-up scan: what it takes must
// be a sane entry, and saving that entry and reading the file again must give
// the same entry. Forgetting it leaves the library empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "fuzz_scratch.h"
#include "library/library.h"

namespace {

// Each run writes the input as a file in the library folder, scans it into g_library and removes
// it. If an entry was taken, the run copies it, saves it under its own id, scans that file and
// compares the two, then forgets the entry. All runs in the process share g_library, so each has
// to leave the count at 0, which the next run checks first. A failed check prints what differed
// and aborts, which the fuzzer reports as a crash.
void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

// The search stops at the array's size, so a missing terminator is found without reading past the
// field. The strcmp calls further down rely on this having passed.
bool ends(const char* text, size_t size) { return memchr(text, 0, size) != nullptr; }

// The part after the last newline counts as a line too: "a\nb" gives 2, and so does "a\n". A text
// of exactly the limit that also ends in a newline therefore counts one over, and its comparison
// is skipped.
int lineCount(const char* text) {
    if (!text[0]) return 0;
    int n = 1;
    for (const char* p = text; *p; p++)
        if (*p == '\n') n++;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        logSetLevel(LOG_FATAL);
        fuzzScratchInit("library");
        // Set before the library is opened, so a lookup of the XDG data folder lands in the
        // scratch root and not in the user's own data.
        setenv("XDG_DATA_HOME", g_fuzzScratch.root, 1);
        libraryOpenFrom(g_fuzzScratch.root);
        ready = true;
    }
    check(g_library.count == 0, "starts empty");
    std::string path = std::string(g_library.dataDir) + "/library/in.toml";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    libraryScanVisit("in.toml", 0, &g_library);
    remove(path.c_str());
    if (g_library.count == 0) return 0;
    check(g_library.count == 1, "one entry");

    LibraryEntry first;
    // A copy, because the second scan writes into g_library.entries again; a reference would
    // compare the entry with itself.
    memcpy(&first, &g_library.entries[0], sizeof first);
    check(first.id >= 1 && first.builtIn == 0 && (first.windows == 0 || first.windows == 1), "flags");
    check(ends(first.title, sizeof first.title) && ends(first.source, sizeof first.source) &&
              ends(first.archive, sizeof first.archive) && ends(first.sha256, sizeof first.sha256) &&
              ends(first.version, sizeof first.version) && ends(first.firstRun, sizeof first.firstRun) &&
              ends(first.folder, sizeof first.folder),
          "texts end");
    check(first.folder[0] == 0, "no game folder");

    check(libraryEntrySave(&first), "saved");
    char saved[64];
    snprintf(saved, sizeof saved, "%d.toml", first.id);
    libraryScanVisit(saved, 0, &g_library);
    // A count of 2 would mean the saved file was added beside the old entry instead of replacing
    // it.
    check(g_library.count == 1, "read back over the same id");
    const LibraryEntry& second = g_library.entries[0];
    check(second.id == first.id && second.windows == first.windows, "id and platform");
    check(!strcmp(second.title, first.title) && !strcmp(second.source, first.source) &&
              !strcmp(second.archive, first.archive) && !strcmp(second.sha256, first.sha256) &&
              !strcmp(second.version, first.version),
          "texts");
    // Up to 64 lines survive; a final empty line is no line.
    if (lineCount(first.firstRun) <= LIBRARY_FIRST_RUN_LINES) {
        std::string expected = first.firstRun;
        // Just one newline is dropped: "a\nb\n" should come back as "a\nb", and "a\n\n" as "a\n".
        if (!expected.empty() && expected.back() == '\n') expected.pop_back();
        check(expected == second.firstRun, "first-run lines");
    }
    check(libraryForget(first.id), "forgotten");
    check(g_library.count == 0, "empty again");
    return 0;
}
