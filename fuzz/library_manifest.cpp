// The install manifest reader on any file: what it takes must be sorted,
// every path must stay inside the game folder, and writing it back and
// reading that again must give the same entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "library/manifest.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

// Resolves the path's components lexically under a root: false when any
// prefix of it would step above the root.
bool staysInside(const char* path) {
    if (path[0] == '/') return false;
    int depth = 0;
    std::string component;
    for (const char* p = path;; p++) {
        if (*p == '/' || *p == 0) {
            if (component == "..") depth--;
            else if (!component.empty() && component != ".") depth++;
            if (depth < 0) return false;
            component.clear();
            if (*p == 0) break;
        } else {
            component += *p;
        }
    }
    return true;
}

bool writeAll(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzzScratchInit("manifest");
        ready = true;
    }
    std::string input = std::string(g_fuzzScratch.root) + "/in.manifest";
    std::string again = std::string(g_fuzzScratch.root) + "/again.manifest";
    if (!writeAll(input.c_str(), data, size)) abort();

    Manifest first = {};
    bool ok = manifestRead(input.c_str(), &first);
    if (!ok) {
        check(first.count == 0 && first.entries == nullptr, "a refused file leaves nothing");
        return 0;
    }
    for (uint32_t i = 0; i < first.count; i++) {
        const ManifestEntry& e = first.entries[i];
        check(memchr(e.path, 0, sizeof e.path) != nullptr, "path ends");
        check(manifestPathSafe(e.path), "path safe");
        check(staysInside(e.path), "path inside");
        for (const char* p = e.path; *p; p++) check((unsigned char)*p >= 32 && *p != 127, "no control bytes");
        if (i > 0) check(strcmp(first.entries[i - 1].path, e.path) <= 0, "sorted");
        check(manifestFind(&first, e.path) != nullptr, "found");
    }

    check(manifestSave(&first, again.c_str()), "saved");
    Manifest second = {};
    check(manifestRead(again.c_str(), &second), "rewritten reads");
    check(second.count == first.count, "count");
    for (uint32_t i = 0; i < first.count; i++) {
        check(!strcmp(first.entries[i].path, second.entries[i].path), "path");
        check(first.entries[i].size == second.entries[i].size, "size");
        check(first.entries[i].hash == second.entries[i].hash, "hash");
    }
    manifestFree(&second);
    manifestFree(&first);
    return 0;
}
