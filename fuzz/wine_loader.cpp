// The 16-bit loader patch on arbitrary files: it either refuses and leaves
// the file as it was, or writes the interpreter path where the entry says,
// inside the file, over bytes that were zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/files.h"
#include "fuzz_scratch.h"
#include "wine/assembly.h"

static char s_file[400];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzScratchInit("wine-loader");
    char path[400];
    const char* parts[] = {"/lib", "/lib/wine", "/lib/wine/i386-unix"};
    mkdir(g_fuzzScratch.dest, 0700);
    for (const char* part : parts) {
        snprintf(path, sizeof path, "%s%s", g_fuzzScratch.dest, part);
        mkdir(path, 0700);
    }
    snprintf(s_file, sizeof s_file, "%s/lib/wine/i386-unix/wine", g_fuzzScratch.dest);
    return 0;
}

static uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    FILE* f = fopen(s_file, "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    bool ok = wineLoaderRepoint(g_fuzzScratch.dest);
    size_t after = 0;
    uint8_t* now = (uint8_t*)fileReadAll(s_file, &after);
    if (!now || after != size) abort();
    if (!ok && memcmp(now, data, size) != 0) abort();
    if (ok) {
        char interp[600];
        snprintf(interp, sizeof interp, "%s/lib32/ld-linux.so.2", g_fuzzScratch.dest);
        size_t length = strlen(interp) + 1;
        // Some program header now points at the path, which sits over zeros.
        uint32_t phoff = le32(now + 28), phnum = now[44] | now[45] << 8;
        bool found = false;
        for (uint32_t i = 0; i < phnum && !found; i++) {
            const uint8_t* ph = now + phoff + 32 * i;
            if (le32(ph) != 3) continue;
            uint32_t at = le32(ph + 4);
            if (at + length <= size && memcmp(now + at, interp, length) == 0 && le32(ph + 16) == length) {
                for (size_t k = 0; k < length; k++)
                    if (data[at + k] != 0) abort();
                found = true;
            }
        }
        if (!found) abort();
    }
    free(now);
    return 0;
}
