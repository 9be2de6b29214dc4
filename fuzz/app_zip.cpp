// Zip readers on arbitrary bytes: the in-memory reader lists and extracts
// every member, the extractor unpacks into a scratch folder. Whatever they
// do, nothing may appear beside the destination, and a failure always
// carries its reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/zip.h"
#include "core/log.h"
#include "archive/unzip.h"
#include "fuzz_scratch.h"

// The root holds the destination and nothing else.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logSetLevel(LOG_FATAL);
    fuzzScratchInit("zip");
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
    bool ok = zipUnpackAll(data, size, g_fuzzScratch.dest, size & 1, nullptr, message, sizeof message);
    if (!ok && !message[0]) abort();
    fuzzScratchCheckAndClear();
    return 0;
}
