// The release image reader on arbitrary bytes. The runtime never lets a
// damaged image this far (its seal is checked first); here the seal's check
// is left out, so that the reader meets every kind of damage. It may refuse
// an image, but it must not crash, and nothing it makes may land beside the
// folder it unpacks into. The finding of the image behind a program and the
// seal's check run on the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "appimage/runtime.h"
#include "fuzz_scratch.h"

// The reader's own: an image it refuses half-way leaves its first table
// allocated, and its teardown is not safe on such an image (see
// appimageExtract). The runtime meets this at most once, before it ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:sqfs_table_init\n"; }

static int g_image = -1;
static char g_imagePath[64];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzScratchInit("appimage");
    g_image = memfd_create("image", MFD_CLOEXEC);
    if (g_image < 0) abort();
    snprintf(g_imagePath, sizeof g_imagePath, "/proc/self/fd/%d", g_image);
    // A damaged inode may claim a file of any length: past 16 MiB its write
    // fails, as on a full disk, instead of filling one.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(g_image, 0) != 0 || pwrite(g_image, data, size, 0) != (ssize_t)size) abort();
    uint64_t offset = 0;
    if (appimageImageOffset(g_image, &offset)) appimageImageIntact(g_image, offset);
    appimageImageIntact(g_image, 0);
    if (mkdir(g_fuzzScratch.dest, 0700) != 0) abort();
    appimageExtract(g_imagePath, 0, g_fuzzScratch.dest);
    fuzzScratchCheckAndClear();
    return 0;
}
