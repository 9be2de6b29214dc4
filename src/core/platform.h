#pragma once
// The window-system contract. Each layer (Wayland, X11, the test layer)
// defines these same functions; the build links exactly one of them.
// Every operation runs on the main thread, accepts an absent window and does
// nothing once the display connection is lost. Sizes are in pixels unless a
// function says logical units (what the compositor speaks).
#include <cstddef>
#include <cstdint>

struct PlatformSession;  // the layer's display connection, private to it

constexpr int PLATFORM_EVENT_CAPACITY = 256;
constexpr int PLATFORM_EVENT_TEXT_SIZE = 64;
// Height of the client-drawn title bar in logical units.
constexpr int PLATFORM_TITLE_BAR_HEIGHT = 36;

enum PlatformEventType : uint32_t {
    PLATFORM_EVENT_CLOSE = 1,
    PLATFORM_EVENT_KEY_DOWN = 2,
    PLATFORM_EVENT_KEY_UP = 3,
    PLATFORM_EVENT_MOTION = 4,
    PLATFORM_EVENT_BUTTON_DOWN = 5,
    PLATFORM_EVENT_BUTTON_UP = 6,
    PLATFORM_EVENT_SCROLL = 7,
    PLATFORM_EVENT_RESIZE = 8,
    PLATFORM_EVENT_REDRAW = 9,
    PLATFORM_EVENT_PEN_ENTER = 10,
    PLATFORM_EVENT_PEN_LEAVE = 11,
    PLATFORM_EVENT_TEXT = 12,
    PLATFORM_EVENT_POINTER_LEFT = 21,
};

enum PlatformModifier : uint32_t {
    PLATFORM_MOD_SHIFT = 1,
    PLATFORM_MOD_CONTROL = 2,
    PLATFORM_MOD_ALT = 4,
    PLATFORM_MOD_SUPER = 8,
    PLATFORM_MOD_MASK = 15,  // every modifier bit the framework reports
};

// Key codes the framework names (printable ASCII is itself): what
// keysymToKey gives and key events carry.
enum UiKey : uint32_t {
    KEY_RETURN = 256,
    KEY_ESCAPE = 257,
    KEY_BACKSPACE = 258,
    KEY_TAB = 259,
    KEY_LEFT = 260,
    KEY_RIGHT = 261,
    KEY_UP = 262,
    KEY_DOWN = 263,
    KEY_HOME = 264,
    KEY_END = 265,
    KEY_PAGE_UP = 266,
    KEY_PAGE_DOWN = 267,
    KEY_DELETE = 268,
    KEY_INSERT = 269,
    KEY_F1 = 288,
    KEY_F12 = 299,
};

// What the clipboard offers besides text.
enum ClipKind : int {
    CLIP_FILES = 1,
    CLIP_IMAGE = 2,
    CLIP_HTML = 4,
};

// One input or window event; the pusher zero-fills it first.
struct PlatformEvent {
    uint32_t type;
    int32_t x, y;          // pointer position in window pixels
    uint32_t key;          // framework key code 1..303, 0 for none
    uint32_t modifiers;    // PlatformModifier bits
    uint32_t hidUsage;     // USB HID keyboard usage, 0 for none
    uint32_t button;       // 1 left, 2 middle, 3 right, 8 back, 9 forward
    float scrollX, scrollY;  // positive scrollY scrolls up
    int32_t width, height;   // new size of a resize, pixels
    uint32_t deviceKind;     // 1 pen, 2 eraser, 3 touch
    float pressure;
    float tiltX, tiltY;      // degrees
    uint32_t repeat;         // 1 for an auto-repeated key down
    uint32_t time;           // compositor milliseconds of real key events
    char text[PLATFORM_EVENT_TEXT_SIZE];
};

struct DroppedFile {
    char* path;
    int32_t x, y;
};

struct DroppedData {
    uint8_t* bytes;
    int32_t length;
    int32_t x, y;
    int32_t kind;  // 0 image bytes, 1 HTML as UTF-8
};

// The part of a native window that every layer shares and that the renderer
// and the UI core read. A layer's own record starts with this one.
struct PlatformWindow {
    PlatformSession* session;
    int32_t width, height;  // pixels
    float scale;
    int32_t refreshRate;    // Hz, 0 when unknown
    int32_t closeRequested; // the UI core clears it when it intercepts a close
    int32_t suspended;      // the desktop does not show the window
    int32_t destroyed;      // closing: no operation touches it any more
    int32_t hasFocus;       // keyboard focus
    int32_t shown;
    int32_t configured;
    int32_t cursorShape;    // 0..10, see windowSetCursor
    int32_t pointerLocked;
    float relativeDx, relativeDy;  // motion accumulated while locked, logical
    uint32_t pointerButtons;       // 1 left, 2 right, 4 middle
    uint32_t penButtons;
    PlatformWindow* parent;        // the parent of a popup or a child toplevel
    // A window embedded in a parent (X11 only) has no ring: its events go to
    // the parent's, moved by its position (logical) inside the parent.
    PlatformWindow* embedParent;
    int32_t embedX, embedY;
    int32_t minWidth, minHeight;   // pixels
    // Popup surface: what the desktop did with it.
    int32_t popupDismissed;
    int32_t popupConfigured;
    float popupX, popupY, popupWidth, popupHeight;  // logical, parent relative
    // Drops from other programs, popped by the application.
    DroppedFile* droppedFiles;
    int32_t droppedFilesRead, droppedFilesCount, droppedFilesCapacity;
    DroppedData* droppedData;
    int32_t droppedDataRead, droppedDataCount, droppedDataCapacity;
    // The event ring: counts only grow; slot = count % capacity.
    PlatformEvent events[PLATFORM_EVENT_CAPACITY];
    int32_t eventWrite, eventRead, eventDropped;
    // What a GPU surface is made from (wl_display and wl_surface here).
    void* nativeDisplay;
    void* nativeSurface;
};

// A window creation request.
struct WindowDesc {
    const char* title;
    int32_t width, height;   // pixels, or logical units with sizeInLogicalUnits
    PlatformWindow* parent;
    int32_t utility;         // no title bar of either kind
    int32_t sizeInLogicalUnits;
    int32_t layer;           // a layer-shell overlay instead of a toplevel
    uint32_t anchor;         // layer only: 1 left, 2 right, 4 top, 8 bottom
    const char* outputName;  // layer only
};

struct LayerDesc {
    int32_t width, height;  // logical units
    uint32_t anchor;
    const char* outputName;
};

// Event ring (shared by every layer).
void queuePushEvent(PlatformWindow* window, const PlatformEvent* event);
// Pumps the window system once, then pops the oldest event; 0 when empty.
int queuePopEvent(PlatformWindow* window, PlatformEvent* out);
// Pumps and discards everything pending, with the same overflow report.
void queueFlushEvents(PlatformWindow* window);

// Creation; each returns the new window or null.
PlatformWindow* createWindowImpl(const WindowDesc* desc);
PlatformWindow* windowCreate(const char* title, int width, int height);
PlatformWindow* windowCreateScaled(const char* title, int width, int height);
PlatformWindow* windowCreateUtility(const char* title, int width, int height);
PlatformWindow* windowCreateChild(const char* title, int width, int height, PlatformWindow* parent, int x, int y);
PlatformWindow* windowCreateUtilityChild(const char* title, int width, int height, PlatformWindow* parent, int x,
                                         int y);
PlatformWindow* windowCreateLayer(const char* title, const LayerDesc* layer);
PlatformWindow* windowCreateEmbedded(const char* title, int width, int height, unsigned long foreignParent);
void windowLogPlacementUnsupported();

// Lifetime and visibility.
void windowDestroy(PlatformWindow* window);
void windowMap(PlatformWindow* window);
void windowHide(PlatformWindow* window);
void windowUnmap(PlatformWindow* window);
void windowMakeCurrent(PlatformWindow* window);

// Queries.
int windowShouldClose(PlatformWindow* window);
void windowCancelClose(PlatformWindow* window);
int windowIsSuspended(PlatformWindow* window);
int windowIsShown(PlatformWindow* window);
int windowHasFocus(PlatformWindow* window);
float windowScale(PlatformWindow* window);
int windowRefreshRate(PlatformWindow* window);
int windowNativeHandles(PlatformWindow* window, void** display, void** surface);
// 1 once the display connection was lost (also for none).
int windowSessionLost(PlatformWindow* window);

// Size, scale and placement.
void windowFramebufferSize(PlatformWindow* window, int* width, int* height);
void windowPollFramebufferSize(PlatformWindow* window, int* width, int* height);
void windowSetSize(PlatformWindow* window, int width, int height);
void windowSetMinSize(PlatformWindow* window, int width, int height);
void windowApplyMinSize(PlatformWindow* window);
void windowApplyLogicalSize(PlatformWindow* window);
void windowLogicalSize(PlatformWindow* window, int* width, int* height);
int windowScreenBounds(PlatformWindow* window, int* width, int* height);
int windowSetPosition(PlatformWindow* window, int x, int y);
int windowSetContentPosition(PlatformWindow* window, int x, int y);
void windowPosition(PlatformWindow* window, int* x, int* y);

// Software frames: two shared-memory buffers of 0xAARRGGBB words per window.
void softBuffersCreate(PlatformWindow* window, int width, int height);
int softBuffersEnsure(PlatformWindow* window, int width, int height);
// The buffer not on screen, which becomes the back buffer; null when the
// window cannot take a frame of that size now.
uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height);
int softBufferPresent(PlatformWindow* window);
// Gives the buffers back once another path presents the window; the next
// acquire makes them again.
void softBuffersFree(PlatformWindow* window);
// Between frames: gives back the buffer not on screen; the next acquire
// makes it again.
void softBuffersIdle(PlatformWindow* window);

// Title and the client-drawn title bar.
void windowSetTitle(PlatformWindow* window, const char* title);
void windowSetTitleFont(PlatformWindow* window, const uint8_t* bytes, int length);
void csdBarDraw(PlatformWindow* window);
// 1 while the window draws its own title bar.
int windowHasClientTitleBar(PlatformWindow* window);

// Event pump and frame pacing.
void windowPumpEvents(PlatformWindow* window);
// Sleeps until the display session receives something, the window's ring
// holds an event or timeoutMs passed, whichever comes first; what arrived is
// dispatched into the windows' rings as the pump does.
void windowWaitEvents(PlatformWindow* window, int timeoutMs);
void windowWaitFrame(PlatformWindow* window);
void windowRequestFrame(PlatformWindow* window);

// Pointer and cursors. Shapes: 0 arrow, 1 hidden, 2 crosshair, 3 horizontal
// resize, 4 vertical resize, 5 and 6 diagonal resize, 7 move, 8 grab,
// 9 grabbing, 10 text.
void windowSetCursor(PlatformWindow* window, int shape);
void windowCursorApply(PlatformWindow* window);
int windowSetPointerLock(PlatformWindow* window, int on);
int windowPointerLocked(PlatformWindow* window);
void windowTakeRelativeMotion(PlatformWindow* window, float* dx, float* dy);
void windowQueryGlobalPointer(int* x, int* y, int* leftButton);
uint32_t windowQueryGlobalButtons(uint32_t* bits);
int windowHasPointerCapture(PlatformWindow* window);
// The window of this window's display session that holds a pointer or pen
// button now (the pointer's grab window first), or null when none does.
PlatformWindow* windowButtonHolder(PlatformWindow* window);
void windowCapturePointer(PlatformWindow* window);
void windowReleasePointer();

// Clipboard. Memory handed out is released with platformFree.
int windowClipboardSetText(PlatformWindow* window, const char* text, int length);
char* clipPaste(int* length);
int clipPasteInto(char* buffer, int size);
char* windowClipboardText(PlatformWindow* window, int* length);
int windowClipboardOffer(PlatformWindow* window, uint32_t* generation);
uint8_t* windowClipboardRead(PlatformWindow* window, int kind, int* length);
void platformFree(void* memory);

// Drops from other programs and dragged panels.
int windowPopDroppedFile(PlatformWindow* window, char* buffer, int size, int* x, int* y);
int windowPopDroppedImage(PlatformWindow* window, uint8_t** bytes, int* length, int* x, int* y);
int windowPopDroppedHtml(PlatformWindow* window, uint8_t** bytes, int* length, int* x, int* y);
int windowDropHover(PlatformWindow* window, int* x, int* y, int* kind);
// What the session's current drag offer from another program carries, as
// ClipKind bits (0 without one), over whichever of the session's windows it
// is, and in action the drag action the desktop chose for it (1 copy, 2 move,
// 4 ask, 0 none yet).
int windowDragOffer(PlatformWindow* window, uint32_t* action);
int windowToplevelDragSupported();
int windowToplevelDragStart(PlatformWindow* origin, PlatformWindow* panel, int x, int y);
int windowToplevelDragPoll(PlatformWindow** window, int* x, int* y);

// Popups: a surface placed by the compositor against a parent rectangle.
PlatformWindow* windowCreatePopup(PlatformWindow* parent, int width, int height);
void windowPopupPlace(PlatformWindow* popup, int width, int height, float anchorX, float anchorY, float anchorWidth,
                      float anchorHeight);
int windowPopupDismissed(PlatformWindow* popup);
int windowPopupGeometry(PlatformWindow* popup, float* x, float* y, float* width, float* height);

// Framework key code of an XKB keysym (also used by the X11 layer).
uint32_t keysymToKey(uint32_t keysym);
