#pragma once
// Test-only LZMA range encoder for single bits at the fresh probability
// (1,024 of 2,048), so a test can spell out each decoder decision of a
// short stream: "0" "01000001" is the literal 'A' at the start.
#include <cstdint>
#include <vector>

struct SevenZipBitEncoder {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cacheSize = 1;
    std::vector<uint8_t> out;

    void bit(int b);
    void bits(const char* pattern);  // '0' and '1'
    void direct(int b);
    std::vector<uint8_t> finish();   // flushes; the first byte is always 0
};
