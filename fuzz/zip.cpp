// Zip readers on arbitrary bytes: the in-memory reader lists and extracts
// every member, the extractor unpacks into a scratch folder. Whatever they
// do, nothing may appear beside the destination, and a failure always
// carries its reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include "app/zip.h"
#include "core/log.h"
#include "unzip.h"

static char g_root[256];
static char g_dest[300];

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// The root holds the destination and nothing else.
static void checkRoot() {
    DIR* dir = opendir(g_root);
    if (!dir) abort();
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "dest")) abort();
    }
    closedir(dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logSetLevel(LOG_FATAL);
    const char* tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof g_root, "%s/fuzz-zip-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
    if (!mkdtemp(g_root)) abort();
    snprintf(g_dest, sizeof g_dest, "%s/dest", g_root);
    atexit([] { nftw(g_root, removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZipArchive* archive = zipOpenMemory(data, size);
    for (int i = 0; i < zipCount(archive); i++) {
        if (!zipName(archive, i)) abort();
        size_t length = 1;
        char* bytes = zipExtract(archive, i, &length);
        if (bytes && bytes[length] != 0) abort();
        if (!bytes && length != 0) abort();
        free(bytes);
    }
    zipClose(archive);

    char message[200];
    bool ok = zipUnpackAll(data, size, g_dest, size & 1, nullptr, message, sizeof message);
    if (!ok && !message[0]) abort();
    checkRoot();
    nftw(g_dest, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
