// ARJ reader on arbitrary bytes, unpacking into a scratch folder: nothing
// may appear beside the destination, and a failure carries its reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/arj.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzScratchInit("arj");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char message[ARJ_MESSAGE_SIZE];
    bool ok = arjExtract(data, size, g_fuzzScratch.dest, message);
    if (!ok && !message[0]) abort();
    fuzzScratchCheckAndClear();

    // The decoders alone, on the raw bytes, into a small fixed output.
    static ArjDecoder decoder;
    static unsigned char out[4096];
    size_t want = size ? data[0] * 16u : 0;
    arjDecoderStart(&decoder, data, size);
    arjDecodeHuffman(&decoder, out, want);
    arjDecoderStart(&decoder, data, size);
    arjDecodeFast(&decoder, out, want);
    return 0;
}
