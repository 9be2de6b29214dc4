// The test window-system layer: the same functions as the real layers, with
// no display behind them, so the rest of the framework runs headless.
#include "core/platform.h"
#include "platform_test.h"

#include <string>

namespace {
std::string g_clipboardText;
int g_clipboardOffers = 0;
}  // namespace

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    if (!window || !text || length <= 0) return 0;
    g_clipboardText.assign(text, (size_t)length);
    g_clipboardOffers++;
    return 1;
}

const char* testPlatformClipboardText() { return g_clipboardText.c_str(); }
int testPlatformClipboardOffers() { return g_clipboardOffers; }
