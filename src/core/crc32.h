#pragma once
// CRC-32 of IEEE 802.3 and zip (reflected 0xEDB88320, preset and final
// complement). The tables are built by the compiler and only read, so any
// number of threads may use them at once.
#include <cstddef>
#include <cstdint>

// Carries a CRC over pieces: start with 0 and pass each piece in order.
uint32_t crc32Update(uint32_t crc, const void* data, size_t count);
// Test seam: 1 computes with the byte tables only, the reference the folding
// path must match; 0 restores the folding path where the processor has it.
void crc32SetPlainPath(int32_t on);
