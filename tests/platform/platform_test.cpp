// The test window-system layer: the same functions as the real layers, with
// no display behind them, so the rest of the framework runs headless.
#include "core/platform.h"
#include "platform_test.h"

#include <string>
#include <vector>

namespace {
// Last text that windowClipboardSetText accepted, shared by all windows. A refused call leaves it
// as it was.
std::string g_clipboardText;
int g_clipboardOffers = 0;
// One software frame pair shared by every test window.
std::vector<uint32_t> g_softBuffers[2];
// What a test says the display session holds.
PlatformWindow* g_buttonHolder = nullptr;
int g_dragKinds = 0;
uint32_t g_dragAction = 0;
int g_eventWaits = 0;
int g_lastWaitMs = -1;
void (*g_onEventWait)(int) = nullptr;
// g_softBack and g_softShown are indexes into g_softBuffers, with -1 for none. g_softBack is set
// only between an acquire and its present. Creating or freeing buffers does not reset
// g_softPresents.
int g_softWidth = 0, g_softHeight = 0, g_softBack = -1, g_softShown = -1, g_softPresents = 0;
}  // namespace

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    // Empty text is refused like null, so a caller cannot clear the clipboard this way and the
    // offer count stays put.
    if (!window || !text || length <= 0) return 0;
    // Copies by length, so the source needs no terminator. A zero byte inside the text is stored,
    // but a reader of testPlatformClipboardText sees only what comes before it.
    g_clipboardText.assign(text, (size_t)length);
    g_clipboardOffers++;
    return 1;
}

const char* testPlatformClipboardText() { return g_clipboardText.c_str(); }
int testPlatformClipboardOffers() { return g_clipboardOffers; }

// Reports the size of the shared software buffers, not the window's own width and height. It is 0
// by 0 until buffers are first created, and windowSetSize does not change it.
void windowFramebufferSize(PlatformWindow* window, int* width, int* height) {
    if (width) *width = window ? g_softWidth : 0;
    if (height) *height = window ? g_softHeight : 0;
}

void softBuffersCreate(PlatformWindow* window, int width, int height) {
    if (!window || width <= 0 || height <= 0) return;
    // Refilling may move the storage, so pointers from an earlier softBufferAcquire or
    // testPlatformShownFrame must not be used after this.
    for (auto& b : g_softBuffers) b.assign((size_t)width * (size_t)height, 0);
    g_softWidth = width;
    g_softHeight = height;
    // Forgets both frames: softBufferPresent returns 0 until the next acquire, and no frame counts
    // as shown.
    g_softBack = g_softShown = -1;
}

int softBuffersEnsure(PlatformWindow* window, int width, int height) {
    if (!window || width <= 0 || height <= 0) return 0;
    // The empty test is needed after softBuffersFree, which keeps the old size: a request for that
    // same size would otherwise skip the allocation.
    if (width != g_softWidth || height != g_softHeight || g_softBuffers[0].empty()) softBuffersCreate(window, width, height);
    return 1;
}

uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height) {
    if (!softBuffersEnsure(window, width, height)) return nullptr;
    // Picks the buffer that is not on show: shown -1 gives 0, shown 0 gives 1, shown 1 gives 0. A
    // second acquire without a present returns the same buffer. Pixels are not cleared, so an
    // older frame may still be in it.
    g_softBack = g_softShown == 0 ? 1 : 0;
    return g_softBuffers[g_softBack].data();
}

void softBuffersFree(PlatformWindow* window) {
    if (!window) return;
    // Swapping with a temporary gives the memory back, where clear() would keep the capacity.
    for (auto& b : g_softBuffers) std::vector<uint32_t>().swap(b);
    g_softBack = g_softShown = -1;
}

void softBuffersIdle(PlatformWindow*) {}

// Uses up the acquired buffer, so a second present without a new acquire returns 0 and is not
// counted.
int softBufferPresent(PlatformWindow* window) {
    if (!window || g_softBack < 0) return 0;
    g_softShown = g_softBack;
    g_softBack = -1;
    g_softPresents++;
    return 1;
}

// The size and count are written even when no frame is shown. The returned pixels belong to the
// shared buffers, so copy them before buffers are created again or freed.
const uint32_t* testPlatformShownFrame(int* width, int* height, int* presents) {
    if (width) *width = g_softWidth;
    if (height) *height = g_softHeight;
    if (presents) *presents = g_softPresents;
    return g_softShown >= 0 ? g_softBuffers[g_softShown].data() : nullptr;
}

// The rest of the contract: windows are plain records, nothing is shown.
#include <cstdlib>
#include <cstring>

#include "core/string_util.h"

PlatformWindow* createWindowImpl(const WindowDesc* desc) {
    if (!desc) return nullptr;
    PlatformWindow* w = new PlatformWindow();
    // A child copies its parent's scale once, at creation. A window without a parent gets 1.
    float scale = desc->parent ? desc->parent->scale : 1.0f;
    w->scale = scale;
    // Sizes below 1 are raised, so 0 by -5 becomes 1 by 1. windowSetSize ignores such sizes
    // instead, and windowCreateLayer returns null for them.
    w->width = desc->width < 1 ? 1 : desc->width;
    w->height = desc->height < 1 ? 1 : desc->height;
    w->refreshRate = 60;
    w->shown = 1;
    w->configured = 1;
    w->parent = desc->parent;
    return w;
}
PlatformWindow* windowCreate(const char* title, int width, int height) {
    // The empty braces matter because createWindowImpl reads desc->parent, which is not set here.
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    return createWindowImpl(&d);
}
PlatformWindow* windowCreateScaled(const char* title, int width, int height) { return windowCreate(title, width, height); }
PlatformWindow* windowCreateUtility(const char* title, int width, int height) { return windowCreate(title, width, height); }
// The position is dropped, and windowPosition reports 0, 0 for every window.
PlatformWindow* windowCreateChild(const char* title, int width, int height, PlatformWindow* parent, int, int) {
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    d.parent = parent;
    return createWindowImpl(&d);
}
PlatformWindow* windowCreateUtilityChild(const char* title, int width, int height, PlatformWindow* parent, int x,
                                         int y) {
    return windowCreateChild(title, width, height, parent, x, y);
}
PlatformWindow* windowCreateLayer(const char* title, const LayerDesc* layer) {
    if (!layer || layer->width < 1 || layer->height < 1) return nullptr;
    return windowCreate(title, layer->width, layer->height);
}
PlatformWindow* windowCreateEmbedded(const char*, int, int, unsigned long) { return nullptr; }
void windowLogPlacementUnsupported() {}
void windowDestroy(PlatformWindow* window) {
    if (!window) return;
    // Starts at the read index: with 2 read out of 5, entries 2, 3 and 4 are freed and the first
    // two are left alone. The paths must come from malloc, as free releases them.
    for (int i = window->droppedFilesRead; i < window->droppedFilesCount; i++) free(window->droppedFiles[i].path);
    free(window->droppedFiles);
    for (int i = window->droppedDataRead; i < window->droppedDataCount; i++) free(window->droppedData[i].bytes);
    free(window->droppedData);
    // Keeps windowButtonHolder from returning a pointer to a deleted window.
    if (g_buttonHolder == window) g_buttonHolder = nullptr;
    delete window;
}
void windowMap(PlatformWindow* window) {
    if (window) window->shown = 1;
}
void windowHide(PlatformWindow* window) {
    if (window) window->shown = 0;
}
void windowUnmap(PlatformWindow*) {}
void windowMakeCurrent(PlatformWindow*) {}
// A null window counts as closing, so a loop that runs until close ends at once.
int windowShouldClose(PlatformWindow* window) { return !window || window->closeRequested; }
void windowCancelClose(PlatformWindow* window) {
    if (window) window->closeRequested = 0;
}
int windowIsSuspended(PlatformWindow* window) { return window ? window->suspended : 0; }
int windowIsShown(PlatformWindow* window) { return window ? window->shown : 0; }
int windowHasFocus(PlatformWindow* window) { return window ? window->hasFocus : 0; }
float windowScale(PlatformWindow* window) { return window ? window->scale : 1.0f; }
int windowRefreshRate(PlatformWindow* window) { return window ? window->refreshRate : 60; }
int windowNativeHandles(PlatformWindow*, void**, void**) { return 0; }
int windowSessionLost(PlatformWindow* window) { return window ? 0 : 1; }
void windowPollFramebufferSize(PlatformWindow* window, int* width, int* height) {
    windowFramebufferSize(window, width, height);
}
void windowSetSize(PlatformWindow* window, int width, int height) {
    if (!window || width < 1 || height < 1) return;
    window->width = width;
    window->height = height;
}
// The minimum is only stored; windowSetSize does not clamp to it.
void windowSetMinSize(PlatformWindow* window, int width, int height) {
    if (!window) return;
    window->minWidth = width;
    window->minHeight = height;
}
void windowApplyMinSize(PlatformWindow*) {}
void windowApplyLogicalSize(PlatformWindow*) {}
void windowLogicalSize(PlatformWindow* window, int* width, int* height) {
    if (width) *width = window ? window->width : 0;
    if (height) *height = window ? window->height : 0;
}
int windowScreenBounds(PlatformWindow*, int*, int*) { return 0; }
int windowSetPosition(PlatformWindow*, int, int) { return 0; }
int windowSetContentPosition(PlatformWindow*, int, int) { return 0; }
void windowPosition(PlatformWindow*, int* x, int* y) {
    if (x) *x = 0;
    if (y) *y = 0;
}
void windowSetTitle(PlatformWindow*, const char*) {}
void windowSetTitleFont(PlatformWindow*, const uint8_t*, int) {}
void csdBarDraw(PlatformWindow*) {}
int windowHasClientTitleBar(PlatformWindow*) { return 0; }
void windowPumpEvents(PlatformWindow*) {}
// Scripted events are in the ring before the pass begins: nothing to wait for.
void windowWaitEvents(PlatformWindow* window, int timeoutMs) {
    // A null window is neither counted nor passed to the callback.
    if (!window) return;
    g_eventWaits++;
    // Both records are updated before the callback runs, so a callback that reads them sees the
    // current wait. Nothing sleeps here, whatever the limit.
    g_lastWaitMs = timeoutMs;
    if (g_onEventWait) g_onEventWait(timeoutMs);
}
int testPlatformEventWaits() { return g_eventWaits; }
int testPlatformLastWaitMs() { return g_lastWaitMs; }
void testPlatformOnEventWait(void (*waited)(int timeoutMs)) { g_onEventWait = waited; }
void windowWaitFrame(PlatformWindow*) {}
void windowRequestFrame(PlatformWindow*) {}
void windowSetCursor(PlatformWindow* window, int shape) {
    // A shape outside 0 to 10 leaves the previous cursor in place.
    if (window && shape >= 0 && shape <= 10) window->cursorShape = shape;
}
void windowCursorApply(PlatformWindow*) {}
static int g_lockMode;  // TEST_LOCK_*

// Affects later requests only; a lock already held stays until windowSetPointerLock turns it off.
void testPlatformSetLockMode(int mode) { g_lockMode = mode; }
void testPlatformGrantLock(PlatformWindow* window) {
    if (window) window->pointerLocked = 1;
}

// The result says whether the request was taken, not whether the lock is held. In TEST_LOCK_WAIT
// it returns 1 while windowPointerLocked still gives 0. Turning the lock off works in every mode.
int windowSetPointerLock(PlatformWindow* window, int on) {
    if (!window) return 0;
    if (!on) {
        window->pointerLocked = 0;
        return 1;
    }
    if (g_lockMode == TEST_LOCK_REFUSE) return 0;
    if (g_lockMode == TEST_LOCK_GRANT) window->pointerLocked = 1;
    return 1;
}
int windowPointerLocked(PlatformWindow* window) { return window ? window->pointerLocked : 0; }
// Reading empties the store: after motion of 3, -2 the first call yields 3, -2 and the next 0, 0.
// Both values are reset even if a caller passes null for one.
void windowTakeRelativeMotion(PlatformWindow* window, float* dx, float* dy) {
    if (dx) *dx = window ? window->relativeDx : 0;
    if (dy) *dy = window ? window->relativeDy : 0;
    if (window) window->relativeDx = window->relativeDy = 0;
}
void windowQueryGlobalPointer(int* x, int* y, int* leftButton) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (leftButton) *leftButton = 0;
}
uint32_t windowQueryGlobalButtons(uint32_t* bits) {
    if (bits) *bits = 0;
    return 0;
}
int windowHasPointerCapture(PlatformWindow*) { return 0; }
void windowCapturePointer(PlatformWindow*) {}
void windowReleasePointer() {}
// Takes its text from clipInternalText, not from g_clipboardText. The caller owns the returned
// copy and releases it with platformFree. On empty text or a failed allocation it returns null
// with a length of 0.
char* clipPaste(int* length) {
    int n = 0;
    const char* text = clipInternalText(&n);
    if (length) *length = 0;
    if (n <= 0) return nullptr;
    char* copy = (char*)malloc((size_t)n + 1);
    if (!copy) return nullptr;
    memcpy(copy, text, (size_t)n);
    copy[n] = 0;
    if (length) *length = n;
    return copy;
}
int clipPasteInto(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int n = 0;
    char* text = clipPaste(&n);
    if (!text) {
        buffer[0] = 0;
        return 0;
    }
    // Leaves room for the terminator: 10 bytes of text in a buffer of 8 are cut to 7 plus the
    // zero, and 7 is returned.
    if (n > size - 1) n = size - 1;
    memcpy(buffer, text, (size_t)n);
    buffer[n] = 0;
    free(text);
    return n;
}
char* windowClipboardText(PlatformWindow*, int* length) {
    if (length) *length = 0;
    return nullptr;
}
int windowClipboardOffer(PlatformWindow*, uint32_t* generation) {
    if (generation) *generation = 0;
    return 0;
}
uint8_t* windowClipboardRead(PlatformWindow*, int, int* length) {
    if (length) *length = 0;
    return nullptr;
}
void platformFree(void* memory) { free(memory); }
int windowPopDroppedFile(PlatformWindow*, char*, int, int*, int*) { return 0; }
int windowPopDroppedImage(PlatformWindow*, uint8_t**, int*, int*, int*) { return 0; }
int windowPopDroppedHtml(PlatformWindow*, uint8_t**, int*, int*, int*) { return 0; }
int windowDropHover(PlatformWindow*, int*, int*, int*) { return 0; }
int windowToplevelDragSupported() { return 0; }
int windowToplevelDragStart(PlatformWindow*, PlatformWindow*, int, int) { return 0; }
int windowToplevelDragPoll(PlatformWindow** window, int* x, int* y) {
    if (window) *window = nullptr;
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}
PlatformWindow* windowCreatePopup(PlatformWindow* parent, int width, int height) {
    if (!parent) return nullptr;
    return windowCreateChild("popup", width, height, parent, 0, 0);
}
// Puts the popup directly under its anchor: an anchor at 10, 20 sized 100 by 30 gives x 10, y 50
// and width 100, with the popup's own height. Until this has run, windowPopupGeometry returns 0
// and leaves its outputs untouched.
void windowPopupPlace(PlatformWindow* popup, int, int, float ax, float ay, float aw, float ah) {
    if (!popup) return;
    popup->popupConfigured = 1;
    popup->popupX = ax;
    popup->popupY = ay + ah;
    popup->popupWidth = aw;
    popup->popupHeight = (float)popup->height;
}
int windowPopupDismissed(PlatformWindow* popup) { return popup ? popup->popupDismissed : 1; }
int windowPopupGeometry(PlatformWindow* popup, float* x, float* y, float* width, float* height) {
    if (!popup || !popup->popupConfigured) return 0;
    if (x) *x = popup->popupX;
    if (y) *y = popup->popupY;
    if (width) *width = popup->popupWidth;
    if (height) *height = popup->popupHeight;
    return 1;
}

void testPlatformSetButtonHolder(PlatformWindow* window) { g_buttonHolder = window; }
void testPlatformSetDragOffer(int kinds, uint32_t action) {
    g_dragKinds = kinds;
    g_dragAction = action;
}
// The argument is only tested for null, so the holder returned may be a different window.
PlatformWindow* windowButtonHolder(PlatformWindow* window) { return window ? g_buttonHolder : nullptr; }
int windowDragOffer(PlatformWindow* window, uint32_t* action) {
    // The condition covers both the window and the kinds, so an action set together with kinds 0
    // is reported as 0.
    if (action) *action = window && g_dragKinds ? g_dragAction : 0;
    return window ? g_dragKinds : 0;
}
