// The DOSBox log tail scan: any bytes, any length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "play/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = -1, height = -1;
    if (playLogScaledSize((const char*)data, size, &width, &height)) {
        if (width < 1 || width > PLAY_FRAME_WIDTH || height < 1 || height > PLAY_FRAME_HEIGHT) abort();
    } else if (width != -1 || height != -1) {
        abort();  // a refused text leaves the outputs alone
    }
    return 0;
}
