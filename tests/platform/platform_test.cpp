// The test window-system layer: the same functions as the real layers, with
// no display behind them, so the rest of the framework runs headless.
#include "core/platform.h"
#include "platform_test.h"

#include <string>
#include <vector>

namespace {
std::string g_clipboardText;
int g_clipboardOffers = 0;
// One software frame pair shared by every test window.
std::vector<uint32_t> g_softBuffers[2];
int g_softWidth = 0, g_softHeight = 0, g_softBack = -1, g_softShown = -1, g_softPresents = 0;
}  // namespace

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    if (!window || !text || length <= 0) return 0;
    g_clipboardText.assign(text, (size_t)length);
    g_clipboardOffers++;
    return 1;
}

const char* testPlatformClipboardText() { return g_clipboardText.c_str(); }
int testPlatformClipboardOffers() { return g_clipboardOffers; }

void windowFramebufferSize(PlatformWindow* window, int* width, int* height) {
    if (width) *width = window ? g_softWidth : 0;
    if (height) *height = window ? g_softHeight : 0;
}

void softBuffersCreate(PlatformWindow* window, int width, int height) {
    if (!window || width <= 0 || height <= 0) return;
    for (auto& b : g_softBuffers) b.assign((size_t)width * (size_t)height, 0);
    g_softWidth = width;
    g_softHeight = height;
    g_softBack = g_softShown = -1;
}

int softBuffersEnsure(PlatformWindow* window, int width, int height) {
    if (!window || width <= 0 || height <= 0) return 0;
    if (width != g_softWidth || height != g_softHeight || g_softBuffers[0].empty()) softBuffersCreate(window, width, height);
    return 1;
}

uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height) {
    if (!softBuffersEnsure(window, width, height)) return nullptr;
    g_softBack = g_softShown == 0 ? 1 : 0;
    return g_softBuffers[g_softBack].data();
}

int softBufferPresent(PlatformWindow* window) {
    if (!window || g_softBack < 0) return 0;
    g_softShown = g_softBack;
    g_softBack = -1;
    g_softPresents++;
    return 1;
}

const uint32_t* testPlatformShownFrame(int* width, int* height, int* presents) {
    if (width) *width = g_softWidth;
    if (height) *height = g_softHeight;
    if (presents) *presents = g_softPresents;
    return g_softShown >= 0 ? g_softBuffers[g_softShown].data() : nullptr;
}
