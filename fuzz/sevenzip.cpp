// 7z reader on arbitrary bytes, unpacking into a scratch folder: nothing may
// appear beside the destination, and a failure always carries its reason.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sevenzip.h"

// One root folder is made per process, and each input is unpacked into "dest" below it. The root
// is then listed, where an entry that climbed one level out would show, and "dest" is deleted so
// the next input starts with an empty one.
static char g_root[256];
static char g_dest[300];

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

static void checkRoot() {
    DIR* dir = opendir(g_root);
    if (!dir) abort();
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "dest")) abort();
    }
    closedir(dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof g_root, "%s/fuzz-7z-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
    if (!mkdtemp(g_root)) abort();
    snprintf(g_dest, sizeof g_dest, "%s/dest", g_root);
    // FTW_DEPTH visits contents before their folder, since remove() needs a folder to be empty,
    // and FTW_PHYS removes a link without following it. After abort() this handler does not run,
    // so the root stays on disk.
    atexit([] { nftw(g_root, removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mkdir(g_dest, 0700);
    char message[SEVENZIP_MESSAGE_SIZE];
    // Zeroed so that a failure which writes no reason is seen as an empty text.
    memset(message, 0, sizeof message);
    bool ok = sevenZipExtract(data, size, g_dest, message);
    if (!ok && !message[0]) abort();
    if (strlen(message) >= SEVENZIP_MESSAGE_SIZE) abort();
    checkRoot();
    nftw(g_dest, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
