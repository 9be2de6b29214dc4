// Hostile archives through both RAR profiles: no read past the buffer, no
// write outside the destination, no allocation from an unchecked size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ftw.h>
#include <unistd.h>

#include "archive/rar.h"

static std::string folder;

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

static void removeFolder() {
    if (!folder.empty()) nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Members land in a folder of this run's own, removed at exit.
static std::string fuzzFolder() {
    if (folder.empty()) {
        char tmpl[] = "/tmp/fuzz-rar-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) abort();
        folder = made;
        atexit(removeFolder);
    }
    return folder;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char reason[200];
    std::string folder = fuzzFolder() + "/out";
    rarUnpack(data, size, folder.c_str(), reason, sizeof(reason));
    RarArchive list;
    if (rarOpen(data, size, &list, reason, sizeof(reason))) {
        for (uint32_t i = 0; i < list.count && i < 64; i++) {
            uint8_t* out = nullptr;
            if (rarExtract(&list.members[i], &out, reason, sizeof(reason))) free(out);
        }
        rarClose(&list);
    }
    return 0;
}
