#pragma once
// A scratch folder for fuzzing an unpacker: readers write into <root>/dest,
// and nothing may ever appear beside it. Removed when the fuzzer ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>

struct FuzzScratch {
    char root[256];
    char dest[300];
};

inline FuzzScratch g_fuzzScratch;

inline int fuzzScratchRemove(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// tag names the folder ("fuzz-<tag>-XXXXXX" under $TMPDIR or /tmp).
inline void fuzzScratchInit(const char* tag) {
    const char* tmp = getenv("TMPDIR");
    snprintf(g_fuzzScratch.root, sizeof g_fuzzScratch.root, "%s/fuzz-%s-XXXXXX", tmp && tmp[0] ? tmp : "/tmp", tag);
    if (!mkdtemp(g_fuzzScratch.root)) abort();
    snprintf(g_fuzzScratch.dest, sizeof g_fuzzScratch.dest, "%s/dest", g_fuzzScratch.root);
    atexit([] { nftw(g_fuzzScratch.root, fuzzScratchRemove, 16, FTW_DEPTH | FTW_PHYS); });
}

// Aborts when anything but "dest" stands in the root; then empties dest.
inline void fuzzScratchCheckAndClear() {
    DIR* dir = opendir(g_fuzzScratch.root);
    if (!dir) abort();
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "dest")) abort();
    }
    closedir(dir);
    nftw(g_fuzzScratch.dest, fuzzScratchRemove, 16, FTW_DEPTH | FTW_PHYS);
}
