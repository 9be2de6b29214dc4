// Cabinet reader on arbitrary bytes; inputs starting with "L" instead feed
// the LZX decoder directly (window bits, output size, then the stream), so
// the fuzzer reaches the decoder without first building a cabinet.
#include "archive/cab.h"
#include "archive/lzx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static int touch(void* user, const char* name, const uint8_t* data, size_t size) {
    uint32_t* sum = (uint32_t*)user;
    for (size_t i = 0; i < size; i++) *sum += data[i];
    *sum += (uint32_t)strlen(name);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char msg[CABINET_MESSAGE_SIZE];
    if (size >= 4 && data[0] == 'L') {
        int windowBits = LZX_WINDOW_BITS_MIN + data[1] % (LZX_WINDOW_BITS_MAX - LZX_WINDOW_BITS_MIN + 1);
        size_t outSize = (size_t)data[2] | ((size_t)data[3] << 8);
        outSize *= 4;  // up to 256 KiB: several frames
        LzxDecoder* d = (LzxDecoder*)calloc(1, sizeof(LzxDecoder));
        uint8_t* out = (uint8_t*)malloc(outSize ? outSize : 1);
        uint8_t* folder = (uint8_t*)malloc(outSize ? outSize : 1);
        if (d && out && folder) {
            lzxDecoderInit(d, windowBits, data + 4, size - 4, out, outSize, msg, sizeof msg);
            lzxDecode(d, folder);
        }
        free(folder);
        free(out);
        free(d);
        return 0;
    }
    uint32_t sum = 0;
    cabinetRead(data, size, touch, &sum, msg, sizeof msg);
    return 0;
}
