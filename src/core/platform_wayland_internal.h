/*
 * Holds the records and declarations that tie the Wayland layer together: a PlatformSession for
 * the display connection, with linked lists of windows, outputs and tablet tools hanging off it.
 * Listener callbacks receive their record as the data pointer, gather values in its pending
 * fields, and turn them into PlatformEvents through windowPush once a frame or configure closes
 * the group. Window sizes are kept both in logical units, which the compositor speaks, and in
 * pixels, which drawing needs; the scale joins the two. Sessions are counted by refs, so a window
 * has to end through windowDestroy for its share of the count to be given back.
 */
#pragma once
// Records shared by the files of the Wayland layer. Nothing outside
// src/core/platform_wayland*.cpp includes this.
#include <cstdint>
#include <thread>

#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include "core/platform.h"
#include "cursor-shape-v1-client-protocol.h"
#include "fractional-scale-v1-client-protocol.h"
#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"
#include "tablet-unstable-v2-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
#include "xdg-toplevel-drag-v1-client-protocol.h"

struct WaylandWindow;

// surfaceEnter drops outputs past this many, so a window spread over five monitors takes its
// refresh rate from the four it already lists.
constexpr int WL_WINDOW_OUTPUTS = 4;
constexpr int WL_POINTER_PENDING = 8;
// A ninth button change in one frame makes toolQueue flush the first eight early, so the array is
// not overrun.
constexpr int WL_TOOL_PENDING = 8;
constexpr int WL_BAR_BUTTON_WIDTH = 46;
constexpr int WL_BAR_MARGIN = 6;
constexpr int WL_BAR_CORNER = 14;
constexpr int WL_RESIZE_MARGIN = 6;

// One monitor in the session's outputs list. Windows match on the output pointer to find the
// highest refresh rate they touch, and the mode divided by the scale gives the monitor's logical
// size.
struct WlOutput {
    wl_output* output;
    uint32_t version;
    int32_t refresh;  // Hz, 0 until a current mode arrives
    int32_t modeWidth, modeHeight;  // pixels of the current mode, 0 until one arrives
    int32_t scale;
    // Compared exactly with the output name a layer window asks for.
    char name[32];
    WlOutput* next;
};

// One data offer, clipboard and drag alike.
struct WlOffer {
    wl_data_offer* offer;
    int32_t uriList;
    int32_t gnomeFiles;
    int32_t dragTextKind;  // 1 text/plain, 2 text/plain;charset=utf-8
    int32_t htmlKind;      // 1 text/html, 2 text/html;charset=utf-8
    char htmlType[32];
    int32_t imagePref;     // 1 gif .. 5 png
    char imageType[48];
    uint8_t textPref;      // 1 text/plain, 2 UTF8_STRING, 3 text/plain;charset=utf-8
    char textType[32];
    int32_t panel;
    uint32_t action;
};

// State of one tool between frames. Position, pressure, tilt and buttons are only stored as they
// arrive and toolFlush sends them, so ten motion updates in one frame give one motion event.
struct WlTool {
    PlatformSession* session;
    zwp_tablet_tool_v2* tool;
    wp_cursor_shape_device_v1* shapeDevice;
    wl_surface* cursorSurface;
    // Null while the tool is away from our windows; toolFlush then throws the gathered input away.
    WaylandWindow* focus;
    // Serial of the latest proximity-in, which the compositor wants back with a cursor request.
    uint32_t proximitySerial;
    uint32_t kind;  // 1 pen, 2 eraser
    int32_t hasPressure;
    double x, y;
    float pressure;
    float tiltX, tiltY;
    uint32_t buttons;  // 1 tip, 4 first stylus button, 2 second
    int32_t motionPending;
    // An entry is a button code from 1 to 3 with the top bit set for a press: 0x80000002 is button
    // 2 going down, plain 2 is the same button going up.
    uint32_t pending[WL_TOOL_PENDING];
    int32_t pendingCount;
    WlTool* next;
};

// State tied to one display connection. Child windows and popups share their parent's session.
// Optional managers stay null when the compositor lacks them, so code tests the pointer before
// using the feature.
struct PlatformSession {
    wl_display* display;
    wl_registry* registry;
    wl_compositor* compositor;
    wl_shm* shm;
    wl_seat* seat;
    wl_keyboard* keyboard;
    wl_pointer* pointer;
    wl_data_device_manager* dataDeviceManager;
    wl_data_device* dataDevice;
    WlOffer* dragOffer;
    WlOffer* selectionOffer;
    wl_data_source* copySource;
    char* copyText;
    int32_t copyLength;
    uint32_t selectionGeneration;
    uint32_t dataDeviceManagerVersion;
    double dragX, dragY;
    wl_surface* dragSurface;
    xdg_wm_base* wmBase;
    zxdg_decoration_manager_v1* decorationManager;
    wl_subcompositor* subcompositor;
    WaylandWindow* barHolder;
    double barX, barY;
    uint8_t* fontBytes;
    void* font;  // stbtt_fontinfo, owned by the title bar file
    void* barBuffers;  // title bar pictures not yet released
    wp_fractional_scale_manager_v1* fractionalManager;
    wp_viewporter* viewporter;
    wp_cursor_shape_manager_v1* cursorShapeManager;
    wp_cursor_shape_device_v1* cursorShapeDevice;
    zwp_tablet_manager_v2* tabletManager;
    zwp_tablet_seat_v2* tabletSeat;
    xdg_toplevel_drag_manager_v1* toplevelDragManager;
    zwlr_layer_shell_v1* layerShell;
    zwp_pointer_constraints_v1* pointerConstraints;
    zwp_relative_pointer_manager_v1* relativePointerManager;
    xdg_activation_v1* activation;
    // At most one token request is kept: a new window destroys the older one before asking again.
    xdg_activation_token_v1* activationToken;
    // Borrowed from the window to be raised, and cleared when that window is destroyed so that a
    // late token can't touch a dead surface.
    wl_surface* activationSurface;
    wl_data_source* panelSource;
    xdg_toplevel_drag_v1* toplevelDrag;
    int32_t dragState;  // 0 none, 1 dragging, 2 dropped, 3 cancelled
    wl_surface* panelDropSurface;
    double panelDropX, panelDropY;
    int32_t panelDropped;
    uint32_t lastPressSerial;
    WlTool* tools;
    wl_cursor_theme* cursorTheme;
    int32_t cursorThemeSize;
    WlOutput* outputs;
    int32_t refresh;
    xkb_context* xkbContext;
    xkb_keymap* keymap;
    xkb_state* xkbState;
    uint32_t seatVersion, keyboardVersion, pointerVersion;
    // Sent with an activation token request to show recent user input; 0 means there was none yet,
    // and no token is asked for.
    uint32_t lastInputSerial;
    uint32_t lastReleaseMs;
    int32_t hasRelease;
    int32_t repeatRate, repeatDelay;
    int32_t hasKeyboard, hasPointer;
    // A living window holds two: one taken when its creation starts, one when it joins the windows
    // list. windowDestroy gives both back.
    int32_t refs;
    int32_t dead;
    // Last scale applied to a window, the starting guess for the next one without a parent.
    float scale;
    WaylandWindow* windows;
    WaylandWindow* pointerFocus;
    WaylandWindow* keyboardFocus;
    // Pointer frame state.
    int32_t motionPending;
    double pointerX, pointerY;
    uint32_t axisSource;
    int32_t axisPresent[2];
    int32_t value120Present[2];
    int32_t value120Sum[2];
    int32_t discretePresent[2];
    int32_t discreteSum[2];
    float continuousSum[2];
    uint32_t pendingButtons[WL_POINTER_PENDING];
    int32_t pendingButtonCount;
};

// Contains a std::thread, so the window around it is made with new and freed with delete, and the
// thread has to be joined first: destroying a joinable std::thread ends the process.
struct SoftFrame {
    wl_buffer* buffers[2];
    uint32_t* pixels[2];
    uint64_t length;
    int32_t width, height;
    int32_t onScreen;  // -1 for none
    int32_t drawIndex;
    int32_t attached;
    std::thread prefault;
    int32_t prefaultStarted, prefaultJoined;
};

// The Wayland window record; starts with the shared part.
struct WaylandWindow {
    // Must stay the first member: wlWin turns a PlatformWindow pointer into this record without
    // moving it.
    PlatformWindow pub;
    wl_surface* surface;
    xdg_surface* xdgSurface;
    xdg_toplevel* toplevel;
    zwlr_layer_surface_v1* layerSurface;
    int32_t layer;
    zxdg_toplevel_decoration_v1* decoration;
    wp_fractional_scale_v1* fractional;
    wp_viewport* viewport;
    wl_callback* frameCallback;
    wl_surface* cursorSurface;
    SoftFrame soft;
    int32_t frameDone;
    uint64_t createdNs;
    int32_t firstShownLogged;
    // Unordered, since surfaceLeave fills a gap with the last entry.
    wl_output* outputs[WL_WINDOW_OUTPUTS];
    int32_t outputCount;
    // Size in use, in logical units.
    int32_t logicalW, logicalH;
    // Size wanted, in pixels, with its logical twin below.
    int32_t reqW, reqH;
    int32_t reqLogicalW, reqLogicalH;
    // sizeRequested is 1 while the program's own size stands and drops to 0 once a toplevel
    // configure imposes a different one. requestLogical tells which unit the request was made in,
    // and so which one survives a change of scale.
    int32_t sizeRequested, requestLogical;
    // Size from the configure being handled, with the title bar already taken off; 0 leaves the
    // choice to us. Cleared once applied.
    int32_t pendingW, pendingH;
    // Last destination sent to the viewport, kept to skip repeats.
    int32_t viewportW, viewportH;
    int32_t sizeFromCompositor;
    uint32_t modifiers;
    // Scale in 120ths, the unit of the fractional-scale protocol: 150 means 1.25.
    int32_t scale120;
    uint64_t lastFbLogNs;
    uint32_t pointerEnterSerial;
    int32_t pointerInside;
    wl_surface* barSurface;
    wl_subsurface* barSubsurface;
    wp_viewport* barViewport;
    int32_t barOn;
    int32_t maximized, fullscreen, activated;
    int32_t hasParent, firstSizeDone;
    int32_t boundsW, boundsH;
    int32_t hoveredButton, pressedButton;
    int32_t contentEdge, barEdge;
    int32_t barKey[4];
    int32_t barDrawn;
    uint32_t barGeneration;
    uint32_t barEnterSerial;
    uint64_t lastBarClickNs;
    char title[256];
    float pointerPxX, pointerPxY;
    zwp_locked_pointer_v1* lockedPointer;
    zwp_relative_pointer_v1* relativePointer;
    uint8_t keyBits[32];
    uint32_t heldKey;
    uint64_t keyPressNs, keyRepeatNs;
    xdg_popup* popup;
    int32_t isPopup;
    WaylandWindow* next;
};

// Null stays null, so callers can convert first and test afterwards.
inline WaylandWindow* wlWin(PlatformWindow* w) { return reinterpret_cast<WaylandWindow*>(w); }

// Shared helpers (platform_wayland.cpp).
PlatformSession* sessionAcquire();
void sessionRelease(PlatformSession* s);
void sessionDestroy(PlatformSession* s);
void markSessionDead(PlatformSession* s);
WaylandWindow* sessionWindowForSurface(PlatformSession* s, wl_surface* surface);
WaylandWindow* sessionWindowForBar(PlatformSession* s, wl_surface* surface);
void windowPush(WaylandWindow* w, PlatformEvent* e);
void windowRequestClose(WaylandWindow* w);
int wlRound(double v);
bool windowLive(WaylandWindow* w);
void softBuffersRelease(WaylandWindow* w);
void windowReleasePointerLock(WaylandWindow* w);
wl_cursor_image* themeCursorImage(PlatformSession* s, int shape, float scale);
uint32_t cursorShapeValue(int shape);
uint32_t cursorEdgeValue(int edge);
// Clipboard text helpers: UTF-16 HTML with a byte-order mark to UTF-8 (the
// input is freed when converted), and a uri list to newline-ended paths.
uint8_t* offerHtmlUtf8(uint8_t* bytes, int* length);
char* uriListPaths(const char* text, int length, int* outLength);
// The seat's listeners; their data is the session (the tool's record for a
// tablet tool). Tests drive them directly.
extern const struct wl_keyboard_listener kKeyboardListener;
extern const struct wl_pointer_listener kPointerListener;
extern const struct zwp_tablet_tool_v2_listener kToolListener;
void keyRepeatPump(PlatformSession* s);
extern const struct wl_surface_listener kSurfaceListener;
extern const struct xdg_surface_listener kXdgSurfaceListener;
extern const struct wp_fractional_scale_v1_listener kFractionalListener;

// Size and configure (platform_wayland_window.cpp).
void windowApplyScale120(WaylandWindow* w, int value);

// Title bar (platform_wayland_csd.cpp).
void csdSetup(WaylandWindow* w);
void csdDestroyBar(WaylandWindow* w);
void csdSessionFree(PlatformSession* s);
void csdPointerEnter(WaylandWindow* w, uint32_t serial, double x, double y);
void csdPointerMotion(WaylandWindow* w, double x, double y);
void csdPointerLeave(WaylandWindow* w);
void csdPointerButton(WaylandWindow* w, uint32_t serial, uint32_t button, uint32_t state);
// Recomputes the content resize edge; 1 when it changed.
int csdContentEdge(WaylandWindow* w, double x, double y);
void decorationListen(WaylandWindow* w);

// Tablet (platform_wayland_tablet.cpp).
void tabletSeatMake(PlatformSession* s);
void tabletFreeAll(PlatformSession* s);
void tabletWindowGone(PlatformSession* s, WaylandWindow* w);
void tabletToolCursor(WlTool* t);
