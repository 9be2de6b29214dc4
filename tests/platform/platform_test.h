#pragma once
// What the test window-system layer recorded.

const char* testPlatformClipboardText();
int testPlatformClipboardOffers();
