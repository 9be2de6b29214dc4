#pragma once
// A scripted compositor for the display tests. It runs on libwayland-server
// in a thread of the test process, on a socket of its own, offers the globals
// a test asks for, answers what a client needs to open windows, and lets the
// test send events (configures with bounds, scales, seat capabilities,
// pointer input, data offers, drag events) and read back the requests the
// client made. Every server record is touched on the server thread only: the
// test reaches it through tcRun, which runs a function there and waits.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct wl_resource;
struct TcServer;

struct TcOptions {
    bool subcompositor = true;
    bool viewporter = true;
    bool fractionalScale = false;
    bool cursorShape = false;
    bool activation = false;
    bool toplevelDrag = false;
    bool pointerConstraints = false;  // with the relative-pointer manager
    bool seat = true;
    uint32_t seatVersion = 7;  // pointers and keyboards take the seat's version
    uint32_t seatCapabilities = 0;  // 1 pointer, 2 keyboard
    bool tablet = false;  // the tablet manager
    bool keepPixels = false;  // copy every committed shared-memory buffer
    // The first configure of every toplevel: size (0 leaves it to the
    // client), and bounds when both are above 0.
    int32_t firstWidth = 0, firstHeight = 0;
    int32_t boundsWidth = 0, boundsHeight = 0;
};

// One surface as the server sees it (server thread only).
struct TcSurface {
    wl_resource* resource = nullptr;
    TcSurface* parent = nullptr;      // the parent of a subsurface
    wl_resource* xdgSurface = nullptr;
    wl_resource* toplevel = nullptr;
    wl_resource* fractional = nullptr;
    wl_resource* viewport = nullptr;
    int32_t pendingWidth = 0, pendingHeight = 0, pendingAttached = 0;
    int32_t bufferWidth = 0, bufferHeight = 0;  // the committed buffer
    // With keepPixels: the committed buffer's pixels, row after row
    // (bufferWidth each), as they were when it was attached.
    std::vector<uint32_t> pendingPixels, pixels;
    int32_t pendingScale = 1, bufferScale = 1;
    int32_t viewportWidth = -1, viewportHeight = -1;
    int32_t geometryX = 0, geometryY = 0, geometryWidth = 0, geometryHeight = 0;
    int32_t minWidth = 0, minHeight = 0;
    int32_t commits = 0;
    int32_t configureSent = 0;
    uint32_t lastConfigureSerial = 0, ackedSerial = 0;
    std::vector<wl_resource*> frames;
};

struct TestCompositor {
    TcServer* server = nullptr;
    std::string runtimeDir;
    std::string socketName;
};

// Starts the server thread on runtimeDir/socketName and points this
// process's clients at it (XDG_RUNTIME_DIR, WAYLAND_DISPLAY).
bool tcStart(TestCompositor* c, const std::string& runtimeDir, const TcOptions& options);
void tcStop(TestCompositor* c);
// Runs fn on the server thread, flushes the clients and waits for it.
void tcRun(TestCompositor* c, const std::function<void(TcServer*)>& fn);

// The helpers below run on the server thread (inside tcRun).
// Requests the clients made, one line each ("move", "resize 8", "shape 26",
// "activate token-1 surface", ...), oldest first.
const std::vector<std::string>& tcLog(TcServer* s);
void tcLogClear(TcServer* s);
// Toplevels in creation order, and the first subsurface child of one.
TcSurface* tcToplevel(TcServer* s, int index);
int tcToplevelCount(TcServer* s);
TcSurface* tcChild(TcServer* s, TcSurface* parent);
// Sends a toplevel configure (bounds first when both above 0; states as
// xdg_toplevel values) and its surface configure.
void tcConfigure(TcServer* s, TcSurface* surface, int32_t width, int32_t height, const std::vector<uint32_t>& states,
                 int32_t boundsWidth = 0, int32_t boundsHeight = 0);
void tcFractionalScale(TcServer* s, TcSurface* surface, uint32_t scale120);
void tcSeatCapabilities(TcServer* s, uint32_t capabilities);
// Pointer events to the client of the surface; each is followed by a frame.
uint32_t tcPointerEnter(TcServer* s, TcSurface* surface, double x, double y);
void tcPointerLeave(TcServer* s, TcSurface* surface);
void tcPointerMotion(TcServer* s, double x, double y);
// Sends locked (or unlocked) to every locked pointer, and relative motion to
// every relative pointer.
void tcPointerLockActive(TcServer* s, bool active);
void tcRelativeMotion(TcServer* s, double dx, double dy);
uint32_t tcPointerButton(TcServer* s, uint32_t button, bool pressed);
// An axis event (0 vertical, 1 horizontal) in continuous units; from version
// 5 on the source (wheel) comes before it and a frame after it.
void tcPointerAxis(TcServer* s, uint32_t axis, double value);
// The version of the newest pointer the clients got, 0 without one.
int tcPointerVersion(TcServer* s);
// Keyboard enter with these keys (evdev codes) already held.
uint32_t tcKeyboardEnter(TcServer* s, TcSurface* surface, const std::vector<uint32_t>& keys = {});
// A selection offer of these types whose sender never writes (the pipes are
// kept open until the server stops).
void tcSelectionOffer(TcServer* s, const std::vector<std::string>& types);
// The drag the client started: 1 once start_drag came.
int tcDragStarted(TcServer* s);
// Drag events as the drag's own offer moves over a surface of the client.
void tcDragEnter(TcServer* s, TcSurface* surface, double x, double y, const std::vector<std::string>& types);
void tcDragMotion(TcServer* s, double x, double y);
void tcDragLeave(TcServer* s);
void tcDragDrop(TcServer* s);
// Ends the started drag on its source: performed (dropped) or cancelled.
void tcDragSourceEnd(TcServer* s, bool performed);

// Tablets (with TcOptions::tablet), once the client has its tablet seat:
// announces a tablet with this name and a pad on every tablet seat.
void tcTabletAdd(TcServer* s, const char* name);
// Sends removed to every tablet and pad (the client destroys them).
void tcTabletRemoveAll(TcServer* s);
int tcTabletSeatCount(TcServer* s);
// Announces a tool (type 0x140 pen, 0x141 eraser; pressure adds that
// capability) and returns its index, or -1 without a tablet seat.
int tcToolAdd(TcServer* s, uint32_t type, bool pressure);
// Tool events; none sends a frame but tcToolFrame. Proximity in goes to the
// surface's client and returns its serial.
uint32_t tcToolProximityIn(TcServer* s, int tool, TcSurface* surface);
void tcToolProximityOut(TcServer* s, int tool);
void tcToolMotion(TcServer* s, int tool, double x, double y);
void tcToolPressure(TcServer* s, int tool, uint32_t raw);
void tcToolTilt(TcServer* s, int tool, double x, double y);
uint32_t tcToolDown(TcServer* s, int tool);
void tcToolUp(TcServer* s, int tool);
uint32_t tcToolButton(TcServer* s, int tool, uint32_t button, bool pressed);
void tcToolFrame(TcServer* s, int tool);
void tcToolRemoved(TcServer* s, int tool);
// 1 while the client still holds the tool object.
int tcToolAlive(TcServer* s, int tool);
