// The XSETTINGS reader on arbitrary bytes: another client writes that blob,
// so no length in it may lead the walk past its end. The bytes are copied
// to a block of exactly their size, where any overread is caught.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/platform_linux_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    if (!copy) return 0;
    if (size) memcpy(copy, data, size);
    int dpi = -1;
    float scale = xsettingsDpiScale(copy, (long)size, &dpi);
    free(copy);
    // A scale comes only with its resolution, and never from a value under 512.
    if (scale != 0 && (dpi < 1 || std::fabs(scale - (float)dpi / 96.0f) > 1e-6f)) abort();
    if (scale == 0 && dpi != 0) abort();
    return 0;
}
