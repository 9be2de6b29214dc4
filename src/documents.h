#pragma once
// Game documents: the DOS and Windows code pages that old texts and archive
// member names come in.
#include <cstdint>

// One code page: the Unicode code points of the bytes 128 to 255 (bytes
// below 128 are ASCII). Bytes a page leaves undefined map to U+FFFD.
constexpr int TEXT_CODE_PAGE_HIGH = 128;

struct TextCodePage {
    const char* name;  // "437", "850", "865" or "1252"
    uint32_t number;
    uint16_t map[TEXT_CODE_PAGE_HIGH];
};

// The code page of a name such as "437", "cp850" or "IBM865" (prefix and
// case ignored). Empty or missing means 437; an unknown name warns and gives
// 437. Never null; the tables are constant and safe to read from any thread.
const TextCodePage* textCodePageFind(const char* name);
