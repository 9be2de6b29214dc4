// 7z reader on arbitrary bytes, unpacking into a scratch folder: nothing may
// appear beside the destination, and a failure always carries its reason.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/sevenzip.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzScratchInit("7z");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mkdir(g_fuzzScratch.dest, 0700);
    char message[SEVENZIP_MESSAGE_SIZE];
    memset(message, 0, sizeof message);
    bool ok = sevenZipExtract(data, size, g_fuzzScratch.dest, message);
    if (!ok && !message[0]) abort();
    if (strlen(message) >= SEVENZIP_MESSAGE_SIZE) abort();
    fuzzScratchCheckAndClear();
    return 0;
}
