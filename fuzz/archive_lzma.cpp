// LZMA decoder and the 7z coders over arbitrary bytes. The first byte picks
// the coder and scales the output size given by the next two.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/lzma.h"
#include "archive/sevenzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t mode = data[0] & 3;
    const size_t outSize = ((size_t)data[1] | ((size_t)data[2] << 8)) * (1 + ((data[0] >> 2) & 7));
    const uint8_t* in = data + 3;
    const size_t inSize = size - 3;
    std::vector<uint8_t> out(outSize + 1, 0xA5);
    uint8_t* buffer = out.data();
    switch (mode) {
    case 0: {
        // Raw decoder, in two calls as a chunked stream would make them.
        LzmaDecoder d{};
        lzmaPropsSet(&d, (uint8_t)(in[0] % LZMA_PROPS_LIMIT));
        std::vector<uint16_t> table((size_t)LZMA_LITERAL_CODER << (d.lc + d.lp));
        d.literal = table.data();
        d.literalCount = (uint32_t)table.size();
        lzmaStateReset(&d);
        size_t half = outSize / 2;
        size_t split = 1 + (inSize - 1) / 2;
        if (lzmaDecode(&d, in + 1, split - 1, buffer, 0, half) >= 0)
            lzmaDecode(&d, in + split, inSize - split, buffer, half, outSize);
        break;
    }
    case 1:
        sevenZipLzma2(in, 1, in + 1, inSize - 1, buffer, outSize);
        break;
    case 2: {
        if (inSize < 6) break;
        // Four streams cut at lengths given by the first bytes.
        size_t a = in[0] % (inSize - 3), b = in[1] % (inSize - 3 - a + 1), c = in[2] % (inSize - 3 - a - b + 1);
        const uint8_t* p = in + 3;
        size_t rest = inSize - 3 - a - b - c;
        sevenZipBcj2(p, a, p + a, b, p + a + b, c, p + a + b + c, rest, buffer, outSize);
        break;
    }
    default: {
        size_t n = inSize < outSize ? inSize : outSize;
        memcpy(buffer, in, n);
        sevenZipBcjX86(buffer, n, data[1]);
        sevenZipDelta(buffer, n, 1 + data[2]);
        sevenZipLzma(in, inSize < 5 ? (uint32_t)inSize : 5, in + 5 < data + size ? in + 5 : in,
                     inSize > 5 ? inSize - 5 : 0, buffer, outSize);
        break;
    }
    }
    if (out[outSize] != 0xA5) abort();  // nothing past the output
    return 0;
}
