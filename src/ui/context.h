#pragma once
// UI context: the immediate-mode state of one window and its frame protocol.
// contextBegin drains input, paces the loop and starts a renderer frame;
// the controls register hit rectangles, read input and draw; contextFrameEnd
// runs the deferred draws, presents and swaps the per-frame lists. Main
// thread only. Every coordinate a control sees is logical (pixels / uiScale).
#include <cstdint>
#include <cstdio>

#include "core/platform.h"

struct Renderer;
struct Theme;
struct ThemeGlobals;
struct PaletteEntry;
struct UiFont;
struct FixedArena;
struct UiContext;
struct ShortcutBinding;
struct PopupWindow;

typedef uint32_t ControlId;

constexpr size_t CONTEXT_ARENA_BYTES = 16u * 1024u * 1024u;
constexpr int CONTEXT_KEYS = 304;
constexpr int CONTEXT_TYPED_MAX = 256;
constexpr int CONTEXT_TEXT_OPS = 32;
constexpr int CONTEXT_TEXT_STORE = 1024;
constexpr int CONTEXT_TEXT_OP_MAX = 63;
constexpr int CONTEXT_KEY_LOG = 64;
constexpr int CONTEXT_SURROUNDING_MAX = 8192;
constexpr int CONTEXT_PATH_MAX = 512;
constexpr int CONTEXT_LABEL_MAX = 40;
constexpr int CONTEXT_TOOLTIP_MAX = 192;
constexpr int CONTEXT_DISPATCH_MAX = 8;
constexpr int CONTEXT_PHASES = 9;
constexpr int HIT_OCCLUDERS = 8;
constexpr int HIT_LIST_FIRST = 64;
constexpr int ID_STACK_FIRST = 64;
constexpr int LAYOUT_STACK_FIRST = 64;
constexpr int FOCUS_LIST_FIRST = 32;
constexpr int TRAP_STACK_FIRST = 4;
constexpr int OVERLAY_LIST_FIRST = 8;
constexpr int DEFERRED_FIRST = 8;
constexpr int HELD_EVENTS_FIRST = 16;
constexpr int POINTER_SAMPLES_FIRST = 64;
constexpr uint64_t DOUBLE_CLICK_NS = 300000000ull;
constexpr uint64_t LONG_PRESS_MS = 400;
constexpr uint32_t LAYOUT_ID_MARKER = 0xFFFFFFFFu;
// Frames still drawn after the last one with activity: hover, focus and
// layout read the frame before, so a change settles over two more.
constexpr int32_t CONTEXT_SETTLE_FRAMES = 2;
// Longest wait for events in a pass that has no frame due while some window
// of the process drew lately: a busy window's frames never wait behind an
// idle one for long, and the application's pumps run between passes.
constexpr int32_t CONTEXT_IDLE_WAIT_MS = 2;
// Once no window of the process drew for this long, an idle pass waits up
// to one frame interval of its window instead.
constexpr int64_t CONTEXT_QUIET_NS = 250000000;
// Contexts whose wake times bound every idle wait of the process; one past
// the table still wakes its own waits on time.
constexpr int32_t CONTEXT_WAKE_WINDOWS = 64;

enum PerfPhase : int32_t {
    PHASE_DRAIN = 0,
    PHASE_BTN,
    PHASE_LIVE,
    PHASE_FBO,
    PHASE_LAY,
    PHASE_REN,
    PHASE_FLSH,
    PHASE_BLT,
    PHASE_SWP,
};

struct PhaseTimer {
    int64_t start;
    uint64_t sum, min, max;
    int32_t count;
};

struct PointerSample {
    float x, y, pressure, tiltX, tiltY;
    uint32_t buttons;
    int32_t pointerKind;
    uint32_t modifiers;
};

struct TextOp {
    int32_t type;  // 12 typed text, 18, 19, 20 input-method operations
    int32_t offset, length;
};

struct KeyLogEntry {
    uint32_t keyCode;  // 0 outside 1..303
    int32_t hidUsage;
    uint32_t modifiers;
    int32_t pressed, repeat;
    int64_t time;
    int32_t eventTime;
};

struct HitRecord {
    uint32_t id;
    float drawn[4];
    float hit[4];
    float occluders[HIT_OCCLUDERS][4];
    int32_t occluderCount;
    char label[CONTEXT_LABEL_MAX];
    float keepX, keepY;
    int32_t sequence;
};

struct HitList {
    HitRecord* items;
    int32_t count, capacity;
};

struct FocusEntry {
    uint32_t id, trap;
};

struct FocusList {
    FocusEntry* items;
    int32_t count, capacity;
};

struct OverlayList {
    float (*rects)[4];
    int32_t count, capacity;
};

struct LayoutFrame {
    float cursorX, cursorY;
    float x0, y0, x1, y1;
    int32_t row;
};

typedef void (*DeferredDrawFn)(UiContext* ctx, void* data);

struct DeferredDraw {
    DeferredDrawFn callback;
    void* data;
    int32_t layer;
};

typedef void (*ShortcutCallback)(UiContext* ctx, uint32_t command, const KeyLogEntry* entry, void* userData);

// Hooks of the layer painter (see skin_draw.h); stored untyped here.
typedef void (*ContextHookFn)();

// What the controls keep per context and the context frees and ends frames
// of: the drop-down list and the context menu. The controls register how.
struct ContextControlHooks {
    void (*dropdownEndFrame)(UiContext* ctx);  // close a list that was not touched
    void (*contextMenuEndFrame)(UiContext* ctx);
    void (*dropdownFree)(void* record);
    void (*contextMenuFree)(void* record);
};

// Process-wide synthetic pointer (tests and automation).
struct SyntheticPointer {
    float x, y;
    uint32_t buttons, modifiers;
    float wheelX, wheelY;
    int32_t extraSamples;
};

// A scroll area's state between frames (caller-owned, zeroed before first
// use); the sample ring of (time, offset) feeds the fling speed.
constexpr int SCROLL_SAMPLES = 16;
struct ScrollState {
    float offset;
    float contentHeight;  // measured by the last end outside a measure pass
    int32_t barDragging;
    float barGrab;
    int32_t overflowWarned;
    float wheelFactor;  // 1 when not positive
    int32_t touchDown, touchDragging;
    int32_t touchAxis;  // 0 undecided, 1 vertical, 2 horizontal
    float touchStartOffset;
    float flingVelocity;  // px/s
    int32_t flinging;
    int32_t pullDirection;  // -1 top edge, +1 bottom edge
    int64_t pullTime;
    int64_t sampleTimes[SCROLL_SAMPLES];
    float sampleValues[SCROLL_SAMPLES];
    int32_t sampleCount, sampleHead;
    int64_t flingStartTime;
    float flingStartOffset, flingDistance, flingDuration, flingExponent;
    int32_t keyboardDefault;  // take the scrolling keys when no area is under the pointer
};

struct OverlayDesc {
    int32_t width, height;
    uint32_t anchor;
    const char* outputName;
};

struct UiContext {
    // 1. owned objects
    PlatformWindow* window;
    Renderer* renderer;
    PopupWindow* popupWindow;
    void* dropdownList;
    void* contextMenu;
    PaletteEntry* palette;
    ThemeGlobals* globals;
    Theme* theme;
    Theme* skinTheme;
    void* layerHook;
    void* layerHookData;
    void* shapeHook;
    void* shapeHookData;
    UiFont* font;
    FixedArena* arena;
    // 2. window state
    int32_t quit;
    int32_t presentedWidth, presentedHeight;
    // 3. pointer, keys and text
    float pointerX, pointerY;
    float motionX, motionY;
    uint32_t buttons, buttonsAfterDrain, pressed, released;
    int32_t backPressed, forwardPressed, middleClicked;
    int32_t pointerOut;
    int64_t lastPressTime;
    int32_t lastPressX, lastPressY;
    int32_t doubleClick;
    int32_t pointerDown;
    int32_t pressX, pressY;
    int32_t movedPastSlop, dragClaimed;
    float wheelX, wheelY;
    uint32_t modifiers;
    int32_t pointerKind;
    float pressure, tiltX, tiltY;
    PointerSample* samples;
    int32_t sampleCount, sampleCapacity;
    PlatformEvent* held;
    int32_t heldCount, heldCapacity;
    uint8_t keyHeld[CONTEXT_KEYS], keyPressed[CONTEXT_KEYS], keyReleased[CONTEXT_KEYS];
    char typedText[CONTEXT_TYPED_MAX];
    int32_t typedLength;
    TextOp textOps[CONTEXT_TEXT_OPS];
    int32_t textOpCount;
    char textStore[CONTEXT_TEXT_STORE];
    int32_t textStoreFill, textOverflow;
    // 4. touch and preview
    int32_t sizeClass;
    uint32_t touchHighlightId;
    int64_t touchHighlightTime;
    uint32_t longPressId;
    int64_t longPressStart;
    int32_t longPressDuration, longPressFired;
    int32_t formFactorPreview;
    int32_t touchReleased;
    int32_t keyboardShown;
    int32_t textInputWanted;
    int32_t dragInProgress, dragInProgressLast;
    int32_t textInputPurpose;
    float caret[4];
    int32_t surroundingSet;
    char surrounding[CONTEXT_SURROUNDING_MAX];
    int32_t surroundingLength;
    int32_t surroundingOffsets[4];
    int32_t textInputWantedLast, textInputPurposeLast;
    uint32_t wheelOwner, wheelOwnerLast;
    int32_t insets[5];  // left, top, right, bottom, keyboard height (pixels)
    int32_t sizeClassValid;
    // 5. key log and shortcuts
    KeyLogEntry keyLog[CONTEXT_KEY_LOG];
    int32_t keyLogCount, keyLogDropped, dispatches;
    ShortcutBinding* shortcuts;
    int32_t shortcutCount;
    ShortcutCallback shortcutCallback;
    void* shortcutUser;
    // 6. frame clock
    int64_t lastFrameTime, deadlineBase, frameInterval;
    float dt;
    int32_t redraw, inputSeen, framesPresented;
    int32_t settleFrames;  // frames still due after the last activity
    uint64_t wakeNs;       // earliest frame asked for by time (clockNowNs), 0 none
    // 7. ids
    uint32_t* idStack;
    int32_t idCapacity, idCount;
    uint32_t lastId;
    uint32_t hoveredId, activeId, hotId;
    int32_t hitOverlay;
    char debugLabel[CONTEXT_LABEL_MAX];
    HitList hitPrev, hitCur;
    // 8. focus
    uint32_t focusId;
    int32_t focusSetThisFrame, tapPending;
    // 9. layout
    LayoutFrame layout;
    int32_t depth;
    LayoutFrame* frames;
    int32_t frameCapacity;
    int32_t measuring;
    float measuredWidth, measuredHeight;
    UiContext* snapshot;
    // 10. capture and focus lists
    uint32_t captureId;
    FocusList focusCur, focusPrev;
    uint32_t* traps;
    int32_t trapCount, trapCapacity;
    uint32_t trapId, trapIdLast, trapIdBeforeLast;
    uint32_t savedFocus, focusMovedByTab;
    int32_t pendingTab;
    int32_t noTabFromNothing;
    // 11. overlays and layers
    OverlayList overlayActive, overlayCollect;
    int32_t captureRenewed, popupActive;
    int32_t inputFloor, currentLayer, highestLayer;
    int32_t overlayBypass;
    // 12. tooltip
    uint32_t tooltipId;
    float tooltipTime;
    int32_t tooltipKept;
    char tooltipText[CONTEXT_TOOLTIP_MAX];
    // 13. deferred draws
    DeferredDraw* deferred;
    int32_t deferredCount, deferredCapacity;
    // 14. cursor: control, spare, panel and application requests
    int32_t cursorControl, cursorSpare, cursorPanel, cursorApp;
    int32_t cursorApplied;
    // 15.
    float clearColor[4];
    // 16. scale and size
    int32_t pixelWidth, pixelHeight;
    float uiScale, contentScale, scaleOverride;
    int32_t formFactorScale;
    // 17. theme copies
    float fontSize;
    char fontText[CONTEXT_PATH_MAX], fontIcon[CONTEXT_PATH_MAX], fontFaces[4][CONTEXT_PATH_MAX];
    char themePath[CONTEXT_PATH_MAX];
    // 18. theme watch
    int32_t themeWatch, closeIntercept, closeRequested;
    int64_t themeMtime, themePollTime;
    // 19. statistics
    int32_t resizeSettle;
    PhaseTimer phases[CONTEXT_PHASES];
    int32_t perfActive, perfFrames;
    // What the controls keep per context. The records behind the pointers
    // are theirs to make and free.
    uint32_t touchDragOwner;
    int32_t dragStarted;  // cleared at every left press and release
    float dragStart[2];
    uint32_t focusRequestId;
    // A focused control that takes Tab as input names itself here every
    // frame; the next frame begin leaves Tab to it instead of moving focus.
    uint32_t tabKeeper;
    uint32_t scrollAreaId;
    uint32_t scrollTarget, scrollTargetLast;
    float revealRect[4];
    uint32_t revealOwner;
    int32_t revealFrames;
    int32_t keyboardSelfHandled;
    int32_t popupTookKeys;
    void* colorPopup;
    void* undoSnapshot;
    void* textInputState;
    // frame bookkeeping of this frame (not in the record's listing)
    uint32_t buttonsAtStart;
    int32_t buttonEventHandled;
    // Typed text and editing keys met this frame: a text box applies a
    // frame's keys before its text, so the other kind waits for the next one.
    int32_t textSeen, editKeySeen;
    int32_t resizeEvents, oldWidth, oldHeight;
};

// ---- creation and destruction ----
UiContext* contextOpenWindow(const char* title, int width, int height);
UiContext* contextOpenWindowPx(const char* title, int width, int height);
// A context on a window inside another program's window (X11 only; null
// elsewhere). The window shows once mapped (windowMap).
UiContext* contextOpenEmbedded(unsigned long foreignParent, int width, int height);
UiContext* contextOpenWindowThemed(const char* title, int width, int height, const char* themePath);
UiContext* contextOpenBorderless(const char* title, int width, int height);
UiContext* contextOpenOverlay(const char* title, const OverlayDesc* overlay);
UiContext* contextInitWindow(PlatformWindow* window, int32_t pixelWidth, int32_t pixelHeight, const char* themePath);
void contextFree(UiContext* ctx);

// ---- frame protocol ----
int32_t contextBegin(UiContext* ctx);
void contextFrameEnd(UiContext* ctx);

// ---- theme and fonts ----
int32_t themeReload(UiContext* ctx, const char* path);
void contextApplyTheme(UiContext* ctx);
void contextFontsReload(UiContext* ctx);
UiFont* contextFontLoad(UiContext* ctx, const char* path, float size);
UiFont* contextFontFace(UiContext* ctx, uint32_t face, float size);

// ---- window state ----
void contextSetScale(UiContext* ctx, float s);
void contextScaleAuto(UiContext* ctx);
void contextCloseIntercept(UiContext* ctx, int32_t on);
int32_t contextCloseRequested(UiContext* ctx);
void contextRequestQuit(UiContext* ctx);
int32_t contextQuitRequested(UiContext* ctx);
void contextRequestRedraw(UiContext* ctx);
// Asks for a frame at clock time clockNs (clockNowNs) instead of one every
// pass until then: a control that only waits for a time (a caret's next
// toggle) lets the window sleep meanwhile. The earliest pending time of the
// window is kept; once it has passed, the next pass draws a frame and its
// settle frames. A time already passed gives the next pass its frame.
void contextRequestRedrawAt(UiContext* ctx, uint64_t clockNs);
void contextPreviewRotate(UiContext* ctx);
int32_t contextFormFactorPreview(UiContext* ctx);
// Turns the hit-area overlay on or off for every context of the process.
int contextDebugHitRects(int on);
int32_t contextDebugHitRectsFor(UiContext* ctx, int32_t on);
void contextSetControlHooks(const ContextControlHooks* hooks);

// ---- accessors (null-safe) ----
Theme* contextTheme(UiContext* ctx);
Renderer* contextRenderer(UiContext* ctx);
PlatformWindow* contextWindow(UiContext* ctx);
UiFont* contextFont(UiContext* ctx);
PaletteEntry* contextPalette(UiContext* ctx);
ThemeGlobals* contextGlobals(UiContext* ctx);
void contextSetGlobals(UiContext* ctx, ThemeGlobals* globals);
void contextSetSkinTheme(UiContext* ctx, Theme* theme);
float contextViewWidth(UiContext* ctx);
float contextViewHeight(UiContext* ctx);
int32_t contextPixelWidth(UiContext* ctx);
int32_t contextPixelHeight(UiContext* ctx);
float contextScale(UiContext* ctx);
float contextDt(UiContext* ctx);
int32_t contextSizeClass(UiContext* ctx);
void contextHideWindow(UiContext* ctx);
int32_t contextSetPointerLock(UiContext* ctx, int32_t on);
int32_t contextPointerLocked(UiContext* ctx);
void contextRelativeMotion(UiContext* ctx, float* dx, float* dy);
int32_t contextWindowFocused(UiContext* ctx);
int32_t contextPerfActive(UiContext* ctx);
int32_t contextResizeSettling(UiContext* ctx);
int32_t contextPerfFrames(UiContext* ctx);
int32_t contextDrawCount(UiContext* ctx);
int32_t contextSpanCount(UiContext* ctx);
// Palette colour by full name ("dialog.dim_bg"); false with a grey when unknown.
bool contextPaletteColor(UiContext* ctx, const char* name, float out[4]);

// ---- form-factor preview, size classes, frame statistics ----
void formFactorLoad();
// Test seam: forget what formFactorLoad read, so the next call reads again.
void formFactorReset();
int32_t formFactorActive(int32_t* widthDp, int32_t* heightDp);
int32_t windowSizeClass(int32_t previous, float widthDp);
void perfPhaseBegin(UiContext* ctx, int32_t phase);
void perfPhaseEnd(UiContext* ctx, int32_t phase);
int32_t perfReport(UiContext* ctx, FILE* out);
void contextPreviewInsets(UiContext* ctx, int32_t out[5]);
void contextPreviewChrome(UiContext* ctx);

// ---- input (context_input.cpp) ----
void contextPointerEvent(UiContext* ctx, const PlatformEvent* e);
void keyLogPush(UiContext* ctx, uint32_t key, int32_t hidUsage, uint32_t modifiers, int32_t pressed, int32_t repeat,
                int32_t eventTime);
void contextHoldEvent(UiContext* ctx, int32_t position, const PlatformEvent* e);
void contextPushPointerSample(UiContext* ctx);
void contextPushTextOp(UiContext* ctx, int32_t type, const char* text);
void contextPointerReset(UiContext* ctx);
// Drains held events and the window's queue (frame begin step 8); 1 when a
// close ended the frame.
int32_t contextDrainEvents(UiContext* ctx, int32_t* drained);
void contextReconcileButtons(UiContext* ctx);
void contextPointerBookkeeping(UiContext* ctx);
void contextResetFrameInput(UiContext* ctx);
// Pumps and discards every pending event of the window (held ones too) and
// forgets this frame's input and the keys held, as if nothing had come.
void contextFlushInput(UiContext* ctx);
void contextApplySyntheticPointer(UiContext* ctx);
int32_t contextSyntheticActive();

float contextPointerX(UiContext* ctx);
float contextPointerY(UiContext* ctx);
int32_t contextPointerDeltaX(UiContext* ctx);
int32_t contextPointerDeltaY(UiContext* ctx);
uint32_t contextPointerButtons(UiContext* ctx);
uint32_t contextButtonsHeld(UiContext* ctx);
void contextSetPointerButtons(UiContext* ctx, uint32_t bits);
float contextScrollX(UiContext* ctx);
float contextScrollY(UiContext* ctx);
uint32_t contextModifiers(UiContext* ctx);
int32_t contextPointerKind(UiContext* ctx);
float contextPressure(UiContext* ctx);
void contextSetPointerKind(UiContext* ctx, int32_t kind);
int32_t contextIsTouch(UiContext* ctx);
int32_t contextPastSlop(UiContext* ctx);
int32_t contextPressX(UiContext* ctx);
int32_t contextPressY(UiContext* ctx);
int32_t contextPointerSampleCount(UiContext* ctx);
const PointerSample* contextPointerSample(UiContext* ctx, int32_t i);
uint32_t contextPointerPressed(UiContext* ctx);
uint32_t contextPointerReleased(UiContext* ctx);
int32_t contextDoubleClicked(UiContext* ctx);
int32_t contextPointerDown(UiContext* ctx);
int32_t contextBackPressed(UiContext* ctx);
int32_t contextMiddleClicked(UiContext* ctx);
int32_t contextForwardPressed(UiContext* ctx);
uint32_t controlPressed(UiContext* ctx, ControlId id);
uint32_t controlReleased(UiContext* ctx, ControlId id);
int32_t controlDoubleClicked(UiContext* ctx, ControlId id);
int32_t controlPointerDown(UiContext* ctx, ControlId id);
int32_t contextKeyDown(UiContext* ctx, uint32_t key);
int32_t contextKeyPressed(UiContext* ctx, uint32_t key);
int32_t contextKeyPressedFast(UiContext* ctx, uint32_t key);  // no null test
int32_t contextKeyReleased(UiContext* ctx, uint32_t key);
void contextKeyConsume(UiContext* ctx, uint32_t key);
int32_t contextKeyLogCount(UiContext* ctx);
const KeyLogEntry* contextKeyLogEntry(UiContext* ctx, int32_t i);
int32_t contextKeyLogDropped(UiContext* ctx);
int32_t contextTypedText(UiContext* ctx, char* buffer, int32_t capacity);
int32_t contextTextOpCount(UiContext* ctx);
const TextOp* contextTextOp(UiContext* ctx, int32_t i);
const char* contextTextOpText(UiContext* ctx, int32_t i);
float contextPressProgress(UiContext* ctx, int64_t start, int32_t durationMs);
float easeOutCubic(float x);
int32_t contextTouchHighlight(UiContext* ctx, ControlId id, int32_t start);
int32_t contextLongPress(UiContext* ctx, ControlId id);
float contextKeyboardHeight(UiContext* ctx);
void contextTextInputRequest(UiContext* ctx, int32_t purpose, int32_t wanted, float x, float y, float w, float h);
void contextTextInputSurrounding(UiContext* ctx, const char* text, int32_t a, int32_t b, int32_t c, int32_t d,
                                 int32_t length);
void contextSetControlCursor(UiContext* ctx, int32_t shape);
void contextSetSpareCursor(UiContext* ctx, int32_t shape);
void contextSetPanelCursor(UiContext* ctx, int32_t shape);
void contextSetCursorShape(UiContext* ctx, int32_t shape);
void contextSetPointerOut(UiContext* ctx, int32_t on);

void contextSyntheticPointerSet(const SyntheticPointer* record);
void contextSyntheticPointerClear();
void contextSynthPress(UiContext* ctx, float x, float y);
void contextSynthRelease(UiContext* ctx);
void contextSynthScroll(UiContext* ctx, float dy);
void contextSynthKey(UiContext* ctx, uint32_t key);
void contextInjectPointer(UiContext* ctx, uint32_t type, int32_t x, int32_t y, uint32_t button);
void scrollSamplePush(ScrollState* state, float value);

// ---- ids, hit testing, focus (context_ids.cpp, talvo.cpp) ----
ControlId contextHashId(UiContext* ctx, const char* label);
int32_t contextPushId(UiContext* ctx, uint32_t id);
int32_t contextPopId(UiContext* ctx);
ControlId idFromPointer(const void* p);
void contextDebugLabel(UiContext* ctx, const char* label);
int32_t controlHit(UiContext* ctx, ControlId id, float x, float y, float w, float h);
int32_t controlHitEx(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4], float keepX, float keepY);
int32_t controlHitRects(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4]);
int32_t controlHover(UiContext* ctx, ControlId id, float x, float y, float w, float h);
void hitListAppend(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4], float keepX, float keepY);
ControlId hoverPick(UiContext* ctx, const HitRecord* list, int32_t count, float px, float py);
void hitListOccluders(HitRecord* list, int32_t count);
// The same occluders taken from an earlier list when every record's hit
// rectangle and keep sizes equal that list's, in order (a frame laid out as
// the last one); computed afresh otherwise.
void hitListOccludersFrom(HitRecord* list, int32_t count, const HitRecord* earlier, int32_t earlierCount);
int32_t controlInputBlocked(UiContext* ctx, ControlId id);
int32_t contextWindowInputBlocked(UiContext* ctx);
int32_t contextPointerInOverlay(UiContext* ctx);
int32_t contextPointInClip(UiContext* ctx, float x, float y);
ControlId contextHotId(UiContext* ctx);
ControlId contextActiveId(UiContext* ctx);
void contextSetActiveId(UiContext* ctx, ControlId id);
int32_t contextActiveAny(UiContext* ctx);
int32_t inputLayerPush(UiContext* ctx);
int32_t inputLayerPop(UiContext* ctx);
void inputModalBegin(UiContext* ctx);
void modalDimBackground(UiContext* ctx);
void contextOverlayAdd(UiContext* ctx, float x, float y, float w, float h);
void contextOverlaySwap(UiContext* ctx);
void contextOverlayInputBegin(UiContext* ctx);
void contextOverlayInputEnd(UiContext* ctx);
void contextCapture(UiContext* ctx, const void* owner);
void contextCaptureClear(UiContext* ctx);
int32_t contextCaptured(UiContext* ctx);
int32_t contextPopupActive(UiContext* ctx);
void contextSetPopupActive(UiContext* ctx);
void contextFocusRegister(UiContext* ctx, ControlId id);
void focusSet(UiContext* ctx, ControlId id);
void focusSetState(UiContext* ctx, const void* state);
int32_t focusIs(UiContext* ctx, ControlId id);
void focusClear(UiContext* ctx);
int32_t focusAny(UiContext* ctx);
void focusTrapBegin(UiContext* ctx, const void* key);
void focusTrapEnd(UiContext* ctx);
void focusCycle(UiContext* ctx, int32_t n);
void focusTabEntry(UiContext* ctx, int32_t allow);
// Frame begin: focus list swap, trap transitions and pending Tab steps.
void contextFocusFrameBegin(UiContext* ctx);
void contextAddTabStep(UiContext* ctx, uint32_t modifiers);
// Doubles a uint32 stack; FATAL and exit on failure.
void contextGrowStack(uint32_t** stack, int32_t* capacity, int32_t needed);

// ---- tooltips, deferred draws, popups, drops (context_popups.cpp) ----
void tooltipSet(UiContext* ctx, const char* text);
void addDeferredDraw(UiContext* ctx, int32_t layer, DeferredDrawFn callback, void* data);
void contextRunDeferred(UiContext* ctx);
// The tooltip box, a deferred draw on layer 3; the controls may replace it.
void tooltipDrawDefault(UiContext* ctx, void* data);
void contextSetTooltipDraw(DeferredDrawFn fn);
int32_t contextDropPop(UiContext* ctx, char* buffer, int32_t capacity, int32_t* x, int32_t* y);
int32_t contextImageDropPop(UiContext* ctx, void** data, int32_t* size, int32_t* x, int32_t* y);
int32_t contextHtmlDropPop(UiContext* ctx, void** data, int32_t* size, int32_t* x, int32_t* y);
int32_t contextDragOver(UiContext* ctx, int32_t* x, int32_t* y, int32_t* kind);
int32_t contextDragOffer(UiContext* ctx, uint32_t* value);
char* contextClipboardRead(UiContext* ctx, int32_t kind, int32_t* size);

// A window's desktop popup surface with a UI context of its own.
typedef void (*PopupDrawFn)(UiContext* popupCtx, void* data);
struct PopupWindow {
    UiContext* parent;
    UiContext* popupContext;
    PlatformWindow* surface;
    PopupDrawFn drawCallback;
    void* drawData;
    const void* owner;
    int32_t shown;
    float anchor[4];
    float size[2];
};

PopupWindow* popupWindowGet(UiContext* ctx);
void popupWindowSetDraw(PopupWindow* popup, PopupDrawFn callback, void* data);
int32_t popupWindowOwnedBy(PopupWindow* popup, const void* owner);
void popupWindowPlace(PopupWindow* popup, float anchorX, float anchorY, float anchorW, float anchorH, float w, float h);
void popupWindowClose(PopupWindow* popup);
int32_t popupWindowVisible(PopupWindow* popup);
int32_t popupWindowDismissed(PopupWindow* popup);
int32_t popupWindowConfigured(PopupWindow* popup, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Frame end step 14: the popup's own frame.
void popupWindowRunFrame(PopupWindow* popup);
// 1 when the shown popup needs a frame: its surface has events, its last
// frame asked for another, or the desktop dismissed it. Its frames run inside
// the parent's, so the parent's frame is due then.
int32_t popupWindowPending(PopupWindow* popup);
void popupWindowFree(PopupWindow* popup);
