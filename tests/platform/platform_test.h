#pragma once
// What the test window-system layer recorded.
#include <cstdint>

const char* testPlatformClipboardText();
int testPlatformClipboardOffers();
// The software frame last presented (null before the first), its size and
// the number of presents so far.
const uint32_t* testPlatformShownFrame(int* width, int* height, int* presents);
