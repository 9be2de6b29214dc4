// Screen capture of the private X server, and the window manager duties of
// the Windows capture thread.
#include "play/capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"

// Copies the screen of a private X server into the session's frame, with one thread body for DOS
// games and one for Windows programs. Each loop waits for damage or sleeps, reads pixels through a
// shared-memory image, converts them to RGBA, publishes the frame under frameMutex and signals
// pictureEvent. The Windows loop also answers the windows' map, configure and state requests,
// follows the largest window and works out how large the picture inside the screen is. Connections
// are registered with playDisplayWatch, so that a dying server sets a flag and the loop idles
// until the stop.
const int kPlayNativeSizes[PLAY_NATIVE_SIZE_COUNT][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384},
                                                          {640, 400}, {640, 480}, {800, 600}};

// Zero until the Windows capture has copied its first picture; set anew with each copy after that.
std::atomic<float> wineMouseScale{0.0f};
// Window that playWineFocusTop must pass over. No window has the id 0, so nothing is skipped until
// one is set.
static std::atomic<unsigned long> gCheckWindow{0};

void playWineCheckWindowSet(unsigned long window) { gCheckWindow.store(window); }

// One shared-memory image of the largest size a thread reads; smaller reads
// narrow its width, height and row length.
struct ShmCapture {
    XImage* image;
    XShmSegmentInfo shm;
    // Set once the attach has gone through. From then on the segment is marked for removal, so
    // shmCaptureFree detaches it and leaves the id alone.
    int attached;
    int maxWidth;
    int maxHeight;
};

// On failure the capture may be half built. The caller passes it to shmCaptureFree either way,
// which releases whatever was reached.
static bool shmCaptureMake(Display* display, ShmCapture* capture, int width, int height) {
    memset(capture, 0, sizeof *capture);
    // Zero is a valid segment id, so the cleared structure alone would not say that there is no
    // segment yet.
    capture->shm.shmid = -1;
    if (!XShmQueryExtension(display)) return false;
    int screen = DefaultScreen(display);
    capture->image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                     ZPixmap, nullptr, &capture->shm, (unsigned)width, (unsigned)height);
    if (!capture->image) return false;
    // The readers take four bytes for each pixel, so any other layout is refused here.
    if (capture->image->bits_per_pixel != 32) return false;
    size_t size = (size_t)capture->image->bytes_per_line * (size_t)height;
    capture->shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (capture->shm.shmid < 0) return false;
    capture->shm.shmaddr = (char*)shmat(capture->shm.shmid, nullptr, 0);
    if (capture->shm.shmaddr == (char*)-1) {
        // shmat reports failure as -1, not null; the null keeps shmCaptureFree from detaching an
        // address that was never mapped.
        capture->shm.shmaddr = nullptr;
        shmctl(capture->shm.shmid, IPC_RMID, nullptr);
        capture->shm.shmid = -1;
        return false;
    }
    capture->image->data = capture->shm.shmaddr;
    capture->shm.readOnly = False;
    if (!XShmAttach(display, &capture->shm)) {
        shmctl(capture->shm.shmid, IPC_RMID, nullptr);
        return false;
    }
    // The attach request is only queued until now. The round trip makes the server process it
    // before the id is removed below.
    XSync(display, False);
    capture->attached = 1;
    // Removed now: the segment goes away with the last detach, also on a crash.
    shmctl(capture->shm.shmid, IPC_RMID, nullptr);
    capture->maxWidth = width;
    capture->maxHeight = height;
    return true;
}

static void shmCaptureFree(Display* display, ShmCapture* capture) {
    if (capture->attached) XShmDetach(display, &capture->shm);
    if (capture->image) {
        // The pixels belong to the shared segment, not to the image. The link is cut before the
        // image is destroyed, and shmdt below releases the memory.
        capture->image->data = nullptr;
        XDestroyImage(capture->image);
    }
    if (capture->shm.shmaddr) shmdt(capture->shm.shmaddr);
    if (!capture->attached && capture->shm.shmid >= 0) shmctl(capture->shm.shmid, IPC_RMID, nullptr);
    memset(capture, 0, sizeof *capture);
}

static bool shmCaptureRead(Display* display, ShmCapture* capture, int x, int y, int width, int height) {
    XImage* image = capture->image;
    // XShmGetImage takes the size of the read from the image itself. The rows then lie without
    // gaps: a read 640 pixels wide has rows of 2560 bytes. The rectangle must lie inside the root
    // window and be no larger than the size the segment was made for.
    image->width = width;
    image->height = height;
    image->bytes_per_line = width * 4;
    return XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes) != 0;
}

// A private server that dies must not end the launcher: Xlib's default
// would exit the process. The connection stays dead and the thread idles
// until the stop.
static void displayLost(Display*, void* flag) { ((std::atomic<int>*)flag)->store(1); }

// Xlib's default I/O error handler exits by itself, before any exit
// handler is asked; this one returns for the capture connections and
// leaves every other connection to the handler that was there before.
constexpr int PLAY_WATCHED_DISPLAYS = 8;
static std::atomic<Display*> gWatched[PLAY_WATCHED_DISPLAYS];
// Each watched connection's lost flag; the table changes under gWatchLock
// (the I/O error handler only compares the connections).
static std::atomic<int>* gLostFlags[PLAY_WATCHED_DISPLAYS];
static std::mutex gWatchLock;
static XIOErrorHandler gPreviousIoHandler = nullptr;
static std::once_flag gIoHandlerOnce;

// Xlib calls this first and the connection's own exit handler afterwards. Returning for a watched
// connection therefore leads on to displayLost, which sets its flag.
static int captureIoError(Display* display) {
    for (auto& watched : gWatched)
        if (watched.load() == display) return 0;
    if (gPreviousIoHandler) return gPreviousIoHandler(display);
    return 0;
}

// The flag must outlive the connection, because displayLost writes through the pointer. Both
// capture threads keep it on their stack and close the connection before they return.
void playDisplayWatch(Display* display, std::atomic<int>* lost) {
    lost->store(0);
    // The I/O error handler is one for the whole process. Installing it a second time would record
    // captureIoError as its own predecessor, and an error on an unwatched connection would then
    // call itself without end.
    std::call_once(gIoHandlerOnce, [] { gPreviousIoHandler = XSetIOErrorHandler(captureIoError); });
    {
        std::lock_guard<std::mutex> hold(gWatchLock);
        for (int i = 0; i < PLAY_WATCHED_DISPLAYS; i++) {
            if (gWatched[i].load()) continue;
            gLostFlags[i] = lost;
            gWatched[i].store(display);
            break;
        }
    }
    XSetIOErrorExitHandler(display, displayLost, lost);
}

// The pointer is only compared, never followed, so this may run after the display has been closed.
void playDisplayUnwatch(Display* display) {
    std::lock_guard<std::mutex> hold(gWatchLock);
    for (int i = 0; i < PLAY_WATCHED_DISPLAYS; i++) {
        if (gWatched[i].load() != display) continue;
        gWatched[i].store(nullptr);
        gLostFlags[i] = nullptr;
    }
}

// A connection that was never watched counts as alive, since nothing is known against it; null
// counts as dead.
bool playDisplayAlive(Display* display) {
    if (!display) return false;
    std::lock_guard<std::mutex> hold(gWatchLock);
    for (int i = 0; i < PLAY_WATCHED_DISPLAYS; i++)
        if (gWatched[i].load() == display) return !(gLostFlags[i] && gLostFlags[i]->load());
    return true;
}

Display* playDisplayOpen(const char* name, std::atomic<int>* lost) {
    Display* display = XOpenDisplay(name);
    // The flag is not touched when the open fails.
    if (!display) return nullptr;
    // The input extension is looked up now, while the server lives: its
    // first use on a connection whose server is already gone leaves
    // libXext's records broken, and a later close of another connection
    // then crashes.
    int event = 0, error = 0, major = 0, minor = 0;
    XTestQueryExtension(display, &event, &error, &major, &minor);
    playDisplayWatch(display, lost);
    return display;
}

void playDisplayClose(Display* display) {
    if (!display) return;
    // Closed first and unwatched second: the close still talks to the server, and an I/O error
    // inside it must find the connection in the table.
    XCloseDisplay(display);
    playDisplayUnwatch(display);
}

// True tells the loop to start its next pass, where the stop flag is looked at again. The 50 ms
// sleep keeps that from spinning, and *reported limits the warning to one for each thread.
static bool idleWhenLost(std::atomic<int>* lost, bool* reported, const char* function) {
    if (!lost->load()) return false;
    if (!*reported) {
        *reported = true;
        logWrite(LOG_WARN, __FILE__, __LINE__, function, "play: the private display is gone; the picture stops");
    }
    sleepNs(50000000ull);
    return true;
}

static bool waitReadable(Display* display, int timeoutMs) {
    struct pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    // Errors and hang-ups also give a positive result, so this does not promise an event. The
    // loops ignore the value and ask XPending again.
    return poll(&pfd, 1, timeoutMs) > 0;
}

static inline bool pixelDark(const uint8_t* p) {
    // The same test serves B G R X and R G B A pixels, since the order of the three colours does
    // not matter and the fourth byte is ignored.
    return p[0] <= PLAY_DARK_MAX && p[1] <= PLAY_DARK_MAX && p[2] <= PLAY_DARK_MAX;
}

// One row of the server's B G R X pixels as R G B A with alpha 255.
static inline void convertRow(const uint8_t* bgrx, uint8_t* rgba, int width) {
    for (int x = 0; x < width; x++) {
        uint32_t v;
        memcpy(&v, bgrx + (size_t)x * 4, 4);
        // Swaps the outer colour bytes and keeps green. Red 11, green 22, blue 33 (hex) arrive as
        // the word 0x00332211 with its ends exchanged, 0x00112233, and become 0xFF332211, stored
        // on a little-endian machine as 11 22 33 FF.
        v = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
        memcpy(rgba + (size_t)x * 4, &v, 4);
    }
}

static void clearAround(uint8_t* frame, int left, int top, int width, int height);

// ---- DOS capture ------------------------------------------------------------

static void convertRect(const uint8_t* bgrx, int stride, uint8_t* rgba, int x0, int y0, int width, int height) {
    // The rectangle keeps its place: x0 and y0 count in both pictures. Only the row lengths
    // differ, the server's stride on one side and the frame's width on the other.
    for (int y = y0; y < y0 + height; y++) {
        const uint8_t* src = bgrx + (size_t)y * stride + (size_t)x0 * 4;
        convertRow(src, rgba + ((size_t)y * PLAY_FRAME_WIDTH + x0) * 4, width);
    }
}

void playDosPictureSize(int w, int h, int* outWidth, int* outHeight) {
    // Guards the divisions below against a window without size.
    if (w <= 0 || h <= 0) {
        *outWidth = *outHeight = 1;
        return;
    }
    // Whole-number enlargement keeps every source pixel equally large. If the frame were 1280 by
    // 800, a 320x200 window would give kx 4 and ky 4 and fill it, while 640x480 would give 2 and 1
    // and stay at its own size.
    int kx = PLAY_FRAME_WIDTH / w, ky = PLAY_FRAME_HEIGHT / h;
    int k = kx < ky ? kx : ky;
    if (k >= 1) {
        *outWidth = w * k;
        *outHeight = h * k;
        return;
    }
    // Reached when the window is larger than the frame in at least one direction, so it has to
    // shrink.
    playFitSize(w, h, outWidth, outHeight);
}

struct DosWindow {
    unsigned long id;
    int x, y, w, h;
};

// The packaged emulator's window on the private screen: the largest viewable
// top-level one, clipped to the screen. False when there is none.
static bool dosWindowFind(Display* display, DosWindow* out) {
    Window root = DefaultRootWindow(display), rootOut = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return false;
    long long best = 0;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
        // X gives the outer corner of a window, border included; the picture starts inside the
        // border.
        int x0 = a.x + a.border_width, y0 = a.y + a.border_width;
        int x1 = x0 + a.width, y1 = y0 + a.height;
        // The clipped rectangle is what XShmGetImage may read, as a read beyond the root window is
        // refused. A window 320 wide at x -10 without a border becomes x 0, width 310.
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > PLAY_FRAME_WIDTH) x1 = PLAY_FRAME_WIDTH;
        if (y1 > PLAY_FRAME_HEIGHT) y1 = PLAY_FRAME_HEIGHT;
        if (x1 <= x0 || y1 <= y0) continue;
        long long area = (long long)(x1 - x0) * (y1 - y0);
        // XQueryTree lists windows from the bottom up and only a larger area replaces the best, so
        // the lowest of equal windows is kept.
        if (area > best) {
            best = area;
            *out = {children[i], x0, y0, x1 - x0, y1 - y0};
        }
    }
    if (children) XFree(children);
    return best > 0;
}

// Thread body for DOS games with a connection of its own. For the packaged emulator it finds the
// window, scales its picture and publishes the crop size itself; otherwise it reads the whole
// screen and takes the crop from the session. A failure to set up is logged and ends the thread
// without a frame.
void playCapture(PlaySession* session) {
    char name[32];
    snprintf(name, sizeof name, ":%d", session->display);
    Display* display = XOpenDisplay(name);
    if (!display) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "playCapture", "play: cannot open display %s for capture", name);
        return;
    }
    std::atomic<int> lost{0};
    bool lostReported = false;
    playDisplayWatch(display, &lost);
    ShmCapture capture;
    if (!shmCaptureMake(display, &capture, PLAY_FRAME_WIDTH, PLAY_FRAME_HEIGHT)) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "playCapture", "play: no shared-memory image for capture on %s",
                 name);
        shmCaptureFree(display, &capture);
        XCloseDisplay(display);
        playDisplayUnwatch(display);
        return;
    }
    int damageEvent = 0, damageError = 0;
    Damage damage = 0;
    if (XDamageQueryExtension(display, &damageEvent, &damageError)) {
        // ReportNonEmpty sends one event when the damage region stops being empty and no more
        // until the region is emptied, so each pass has to subtract the damage to hear of the next
        // change.
        damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
        XFlush(display);
    } else {
        logWrite(LOG_WARN, __FILE__, __LINE__, "playCapture", "play: XDamage is missing, the picture is read every 4 ms");
    }
    uint8_t* staging = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    // The packaged emulator draws its window at the picture's own size at
    // the top left and says nothing of it in its log: the window's size is
    // read from the server, and its picture scaled here.
    const bool windowed = session->dosPackaged != 0;
    // One frame is enough room, because dosWindowFind clips the window to the frame's size.
    uint8_t* picture = windowed ? (uint8_t*)calloc(1, PLAY_FRAME_BYTES) : nullptr;
    if (!staging || (windowed && !picture)) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "playCapture", "play: out of memory for the capture picture");
    }
    // Selected on the root window, this brings the configure, map, unmap and destroy events of its
    // direct children, the top-level windows.
    if (windowed) XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    DosWindow window = {0, 0, 0, 0, 0};
    bool windowKnown = false, windowDirty = true;
    uint64_t windowCheckNs = 0;
    int shownW = 0, shownH = 0;
    while (staging && (!windowed || picture) && !session->stopFlag.load()) {
        if (idleWhenLost(&lost, &lostReported, "playCapture")) continue;
        if (!damage) {
            // Events are not read in this mode; a new or resized window is noticed by the timed
            // look below.
            sleepNs((uint64_t)PLAY_DOS_NODAMAGE_SLEEP_MS * 1000000ull);
        } else {
            if (XPending(display) == 0) {
                // The wait has a limit so that the stop flag and a lost display are looked at even
                // while the picture stands still.
                waitReadable(display, PLAY_DOS_DAMAGE_WAIT_MS);
                if (XPending(display) == 0) continue;
            }
            bool damaged = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == damageEvent + XDamageNotify) damaged = true;
                else if (event.type == ConfigureNotify || event.type == MapNotify || event.type == UnmapNotify ||
                         event.type == DestroyNotify)
                    windowDirty = damaged = true;
            }
            if (!damaged) continue;
            // Emptied before the pixels are read: a change during the read raises a new event and
            // is copied on the next pass. The other order could drop it.
            XDamageSubtract(display, damage, None, None);
        }
        if (windowed) {
            // A new video mode resizes the window; the events say so, and a
            // slow look now and then covers any that were missed.
            const uint64_t now = clockNowNs();
            // windowDirty starts out true, so the first pass looks at once.
            if (windowDirty || now - windowCheckNs >= PLAY_WINE_SCAN_NS) {
                windowDirty = false;
                windowCheckNs = now;
                const DosWindow before = window;
                windowKnown = dosWindowFind(display, &window);
                // No window manager gives it the keyboard, and the pointer
                // must lie inside it for the keys and the mouse to reach the
                // game: a new or resized window takes both.
                if (windowKnown && (window.id != before.id || window.w != before.w || window.h != before.h)) {
                    XWarpPointer(display, None, (Window)window.id, 0, 0, 0, 0, window.w / 2, window.h / 2);
                    XSetInputFocus(display, (Window)window.id, RevertToPointerRoot, CurrentTime);
                    XFlush(display);
                }
            }
            int fw = 0, fh = 0;
            if (windowKnown) {
                // After a lost connection the call still returns here, because the error handlers
                // do not exit. The flag is therefore checked before the pixels are used.
                if (!shmCaptureRead(display, &capture, window.x, window.y, window.w, window.h) || lost.load())
                    continue;
                // The read left the rows without gaps, so the whole window is converted as one
                // long row of w times h pixels.
                convertRow((const uint8_t*)capture.image->data, picture, window.w * window.h);
                playDosPictureSize(window.w, window.h, &fw, &fh);
            }
            // The filter writes nothing outside its rectangle, so remains of an earlier, larger
            // picture have to be cleared here.
            if (windowKnown) clearAround(staging, (PLAY_FRAME_WIDTH - fw) / 2, (PLAY_FRAME_HEIGHT - fh) / 2, fw, fh);
            else memset(staging, 0, PLAY_FRAME_BYTES);
            if (windowKnown)
                playBoxFilter(picture, window.w, window.h, staging, (PLAY_FRAME_WIDTH - fw) / 2,
                              (PLAY_FRAME_HEIGHT - fh) / 2, fw, fh);
            if (windowKnown && (window.w != shownW || window.h != shownH)) {
                shownW = window.w;
                shownH = window.h;
                logWrite(LOG_INFO, __FILE__, __LINE__, "playCapture",
                         "play: picture %dx%d at %d,%d in the %dx%d screen, from the emulator's %dx%d window", fw, fh,
                         (PLAY_FRAME_WIDTH - fw) / 2, (PLAY_FRAME_HEIGHT - fh) / 2, PLAY_FRAME_WIDTH,
                         PLAY_FRAME_HEIGHT, window.w, window.h);
            }
            {
                // The frame and the crop that describes it change under one lock, so a reader
                // holding it never pairs a picture with the crop of another.
                std::lock_guard<std::mutex> lock(session->frameMutex);
                if (session->frame) memcpy(session->frame, staging, PLAY_FRAME_BYTES);
                session->cropWidth = windowKnown ? fw : 0;
                session->cropHeight = windowKnown ? fh : 0;
                // Without a window a black frame is still published, with the crop marked invalid.
                session->cropValid = windowKnown ? 1 : 0;
                session->frameCounter++;
            }
            wakeSignal(&session->pictureEvent);
            continue;
        }
        if (!shmCaptureRead(display, &capture, 0, 0, PLAY_FRAME_WIDTH, PLAY_FRAME_HEIGHT) || lost.load()) continue;
        playLogPoll(session);
        int cropW, cropH, cropOn;
        {
            // Copied out so that the conversion below runs without holding the lock.
            std::lock_guard<std::mutex> lock(session->frameMutex);
            cropW = session->cropWidth;
            cropH = session->cropHeight;
            cropOn = session->cropValid;
        }
        const uint8_t* pixels = (const uint8_t*)capture.image->data;
        const int stride = capture.image->bytes_per_line;
        // A crop outside the frame's range would lead the conversion beyond the buffers, so the
        // whole screen is taken instead. A valid one is converted where it lies, centred on the
        // screen, and the rest of staging is left as it was.
        if (cropOn && cropW >= 1 && cropW <= PLAY_FRAME_WIDTH && cropH >= 1 && cropH <= PLAY_FRAME_HEIGHT)
            convertRect(pixels, stride, staging, (PLAY_FRAME_WIDTH - cropW) / 2, (PLAY_FRAME_HEIGHT - cropH) / 2, cropW,
                        cropH);
        else
            convertRect(pixels, stride, staging, 0, 0, PLAY_FRAME_WIDTH, PLAY_FRAME_HEIGHT);
        {
            std::lock_guard<std::mutex> lock(session->frameMutex);
            if (session->frame) memcpy(session->frame, staging, PLAY_FRAME_BYTES);
            session->frameCounter++;
        }
        wakeSignal(&session->pictureEvent);
    }
    if (damage) XDamageDestroy(display, damage);
    free(staging);
    free(picture);
    shmCaptureFree(display, &capture);
    // Still watched while it closes: a server that died since the last
    // request breaks the connection inside the close.
    XCloseDisplay(display);
    playDisplayUnwatch(display);
}

// ---- Windows capture: picture geometry --------------------------------------

void playFitSize(int w, int h, int* fitWidth, int* fitHeight) {
    // Fits a picture into the frame with its proportions kept. It only shrinks: a picture smaller
    // than the frame in both directions keeps its own size.
    int fw, fh;
    if (w <= 0 || h <= 0) {
        *fitWidth = 1;
        *fitHeight = 1;
        return;
    }
    // The full width is tried first, and the full height is used when the picture would then be
    // too tall. The products are 64 bits wide, so large sizes do not overflow.
    long long scaledH = (long long)h * PLAY_FRAME_WIDTH / w;
    if (scaledH <= PLAY_FRAME_HEIGHT) {
        fw = PLAY_FRAME_WIDTH;
        fh = (int)scaledH;
    } else {
        fw = (int)((long long)w * PLAY_FRAME_HEIGHT / h);
        fh = PLAY_FRAME_HEIGHT;
    }
    // Both results larger than the source means the frame would enlarge it. Very flat pictures can
    // round down to zero, which the last two lines raise to 1.
    if (fw > w && fh > h) {
        fw = w;
        fh = h;
    }
    *fitWidth = fw < 1 ? 1 : fw;
    *fitHeight = fh < 1 ? 1 : fh;
}

static bool rowsDark(const uint8_t* screen, int y0, int y1, int x0, int x1) {
    // Expects a read of the whole screen, as it steps by the screen's row length. The ranges
    // exclude y1 and x1, and an empty one counts as dark, so a picture that touches the screen's
    // edge passes on that side.
    const int stride = PLAY_WINE_SCREEN_WIDTH * 4;
    for (int y = y0; y < y1; y++) {
        const uint8_t* p = screen + (size_t)y * stride + (size_t)x0 * 4;
        for (int x = x0; x < x1; x++, p += 4)
            if (!pixelDark(p)) return false;
    }
    return true;
}

// The size is both input and output, with 0 by 0 for unknown. It is taken from the dark border
// around a centred picture.
void playNativeDetect(const uint8_t* screen, int* width, int* height) {
    const int sw = PLAY_WINE_SCREEN_WIDTH, sh = PLAY_WINE_SCREEN_HEIGHT;
    // Smallest first is necessary: the border of a larger size lies within that of a smaller one,
    // so a 320x200 picture would pass for 800x600 as well. The table has to stay sorted this way.
    for (int i = 0; i < PLAY_NATIVE_SIZE_COUNT; i++) {
        const int w = kPlayNativeSizes[i][0], h = kPlayNativeSizes[i][1];
        const int left = (sw - w) / 2, top = (sh - h) / 2;
        bool border = rowsDark(screen, 0, top, 0, sw) && rowsDark(screen, top + h, sh, 0, sw) &&
                      rowsDark(screen, top, top + h, 0, left) && rowsDark(screen, top, top + h, left + w, sw);
        if (!border) continue;
        // The code after the loop then keeps a known size, since the rows above it are dark too.
        if (rowsDark(screen, top, top + h, left, left + w)) break;  // an all-dark screen matches nothing
        // A match only ever enlarges a known size. With 640x400 known, a scene lit only in its
        // middle may match 320x200, but 64000 pixels are fewer than 256000 and the size stays.
        if ((long long)w * h > (long long)*width * *height) {
            *width = w;
            *height = h;
        }
        return;
    }
    // Nothing matched: a known size stays while the rows above it are dark.
    if (*width > 0 && *height > 0) {
        // With fewer than two spare rows the picture starts at row 0, and there is no row above it
        // to judge by.
        if (*height > PLAY_WINE_SCREEN_HEIGHT - 2) return;
        int top = (sh - *height) / 2;
        // Light above the picture means that the screen shows something larger, so the size is
        // forgotten.
        if (rowsDark(screen, 0, top, 0, sw)) return;
        *width = 0;
        *height = 0;
    }
}

// One pixel of an RGBA picture with alpha made opaque, as the filter writes it.
static inline uint32_t opaque(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v | 0xFF000000u;  // byte 3 of a little-endian word
}

// Each output pixel is the average of the source box it covers; when enlarging, the box is a
// single pixel. The source is packed with w pixels to a row, while the target is a full frame.
// Except for the width check below, the caller must see to it that the rectangle lies within the
// frame.
void playBoxFilter(const uint8_t* source, int w, int h, uint8_t* frame, int left, int top, int fw, int fh) {
    if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return;
    // Where each column's box begins and ends, once for all rows.
    static thread_local int columnStart[PLAY_FRAME_WIDTH + 1], columnEnd[PLAY_FRAME_WIDTH + 1];
    if (fw > PLAY_FRAME_WIDTH) return;
    bool single = true;  // every box one source pixel wide
    for (int x = 0; x < fw; x++) {
        // Shrinking 640 columns to 480 gives the boxes 0 to 1, 1 to 2 and 2 to 4, then the pattern
        // repeats. Neighbouring boxes meet without a gap, so no source column is lost.
        int sx0 = (int)((long long)x * w / fw), sx1 = (int)((long long)(x + 1) * w / fw);
        // When enlarging, start and end can fall together. 320 columns to 640 give column 0 the
        // box 0 to 0, widened here to 0 to 1, and column 1 the same source pixel.
        if (sx1 <= sx0) sx1 = sx0 + 1;
        if (sx1 > w) sx1 = w;
        columnStart[x] = sx0;
        columnEnd[x] = sx1;
        if (sx1 - sx0 != 1) single = false;
    }
    int previousRow = -1;
    for (int y = 0; y < fh; y++) {
        int sy0 = (int)((long long)y * h / fh), sy1 = (int)((long long)(y + 1) * h / fh);
        if (sy1 <= sy0) sy1 = sy0 + 1;
        if (sy1 > h) sy1 = h;
        uint8_t* dst = frame + ((size_t)(top + y) * PLAY_FRAME_WIDTH + left) * 4;
        if (single && sy1 - sy0 == 1) {
            // Each output pixel is one source pixel: a row like the one
            // above it is copied, any other picked pixel by pixel.
            if (sy0 == previousRow) {
                // The row above in the frame was just written from the same source row. With 200
                // rows enlarged to 400, rows 0 and 1 both come from source row 0 and the second is
                // a copy. The first output row never gets here, as previousRow starts at -1.
                memcpy(dst, dst - (size_t)PLAY_FRAME_WIDTH * 4, (size_t)fw * 4);
                continue;
            }
            previousRow = sy0;
            const uint8_t* row = source + (size_t)sy0 * w * 4;
            if (fw == w) {
                for (int x = 0; x < fw; x++) {
                    uint32_t v = opaque(row + (size_t)x * 4);
                    memcpy(dst + (size_t)x * 4, &v, 4);
                }
            } else {
                for (int x = 0; x < fw; x++) {
                    uint32_t v = opaque(row + (size_t)columnStart[x] * 4);
                    memcpy(dst + (size_t)x * 4, &v, 4);
                }
            }
            continue;
        }
        // An averaged row is no copy of a single source row, so the next row must not be copied
        // from it.
        previousRow = -1;
        for (int x = 0; x < fw; x++, dst += 4) {
            const int sx0 = columnStart[x], sx1 = columnEnd[x];
            // n ends at 1 or more, because each box was made at least one pixel wide and high; the
            // divisions below rely on that and round down.
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = sy0; sy < sy1; sy++) {
                const uint8_t* p = source + ((size_t)sy * w + sx0) * 4;
                for (int sx = sx0; sx < sx1; sx++, p += 4) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    n++;
                }
            }
            dst[0] = (uint8_t)(r / n);
            dst[1] = (uint8_t)(g / n);
            dst[2] = (uint8_t)(b / n);
            dst[3] = 255;
        }
    }
}

// Clears the frame outside the picture's rectangle, which the filter fills.
static void clearAround(uint8_t* frame, int left, int top, int width, int height) {
    const size_t stride = (size_t)PLAY_FRAME_WIDTH * 4;
    // The lengths below are cast to size_t, where a negative one would turn into a huge count. A
    // rectangle that does not fit clears the whole frame instead.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > PLAY_FRAME_WIDTH ||
        top + height > PLAY_FRAME_HEIGHT) {
        memset(frame, 0, PLAY_FRAME_BYTES);
        return;
    }
    memset(frame, 0, (size_t)top * stride);
    for (int y = top; y < top + height; y++) {
        uint8_t* row = frame + (size_t)y * stride;
        memset(row, 0, (size_t)left * 4);
        memset(row + (size_t)(left + width) * 4, 0, (size_t)(PLAY_FRAME_WIDTH - left - width) * 4);
    }
    memset(frame + (size_t)(top + height) * stride, 0, (size_t)(PLAY_FRAME_HEIGHT - top - height) * stride);
}

// ---- Windows capture: window manager -----------------------------------------

struct WineAtoms {
    Atom wmState;
    Atom netWmState;
    Atom netWmStateFullscreen;
    Atom netActiveWindow;
};

static void setActive(Display* display, Window window, const WineAtoms* atoms) {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Xlib takes property data of format 32 as an array of long, also where long has 64 bits; a
    // 32-bit variable would be read past its end.
    unsigned long value = window;
    XChangeProperty(display, DefaultRootWindow(display), atoms->netActiveWindow, XA_WINDOW, 32, PropModeReplace,
                    (unsigned char*)&value, 1);
}

static void setWmState(Display* display, Window window, const WineAtoms* atoms, long state) {
    // WM_STATE holds two values, the state and the icon window; 0 stands for no icon.
    long values[2] = {state, 0};
    XChangeProperty(display, window, atoms->wmState, atoms->wmState, 32, PropModeReplace, (unsigned char*)values, 2);
}

static void sendConfigure(Display* display, Window window) {
    XWindowAttributes attributes;
    // Fails for a window that is already gone, and then there is nobody to tell.
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = attributes.x;
    event.xconfigure.y = attributes.y;
    event.xconfigure.width = attributes.width;
    event.xconfigure.height = attributes.height;
    event.xconfigure.border_width = attributes.border_width;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = attributes.override_redirect;
    // Tells the client the geometry it really has, which may differ from what it asked for. The
    // windows are children of the root, so x and y are root coordinates.
    XSendEvent(display, window, False, StructureNotifyMask, &event);
}

static Atom internAtom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Gives the focus to the topmost window that can take it. It interns its own atom, so it works on
// whatever connection it is given.
void playWineFocusTop(Display* display) {
    Window root = DefaultRootWindow(display), rootOut = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return;
    // setActive reads only netActiveWindow, so the other atoms may stay 0.
    WineAtoms atoms = {0, 0, 0, internAtom(display, "_NET_ACTIVE_WINDOW")};
    const unsigned long check = gCheckWindow.load();
    // XQueryTree lists from the bottom up, so the walk starts at the end. The test comes before
    // the decrement, which keeps the unsigned index from wrapping: a count of 3 visits 2, 1 and 0.
    for (unsigned i = count; i-- > 0;) {
        if (children[i] == check) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        // Override-redirect windows, such as menus, stay out of a window manager's hands and must
        // not take the keyboard from the program's own window.
        if (attributes.map_state != IsViewable || attributes.override_redirect || attributes.c_class == InputOnly)
            continue;
        setActive(display, children[i], &atoms);
        break;
    }
    if (children) XFree(children);
}

// The server holds a redirected map back until the window manager maps the window itself, so a
// return without XMapWindow leaves it invisible.
static void wmMapRequest(Display* display, Window window, const WineAtoms* atoms) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    const int w = attributes.width + 2 * attributes.border_width;
    const int h = attributes.height + 2 * attributes.border_width;
    int x = attributes.x, y = attributes.y;
    Window owner = 0;
    XWindowAttributes ownerAttributes;
    if (XGetTransientForHint(display, window, &owner) && owner &&
        XGetWindowAttributes(display, owner, &ownerAttributes) && ownerAttributes.map_state == IsViewable) {
        // Centres a dialog on its visible owner, borders included. An owner at x 100 and 400 wide
        // puts a 200 wide dialog at 100 + 200 / 2 = 200.
        x = ownerAttributes.x + (ownerAttributes.width + 2 * ownerAttributes.border_width - w) / 2;
        y = ownerAttributes.y + (ownerAttributes.height + 2 * ownerAttributes.border_width - h) / 2;
    } else if (w < PLAY_WINE_SCREEN_WIDTH && h < PLAY_WINE_SCREEN_HEIGHT) {
        x = (PLAY_WINE_SCREEN_WIDTH - w) / 2;
        y = (PLAY_WINE_SCREEN_HEIGHT - h) / 2;
    }
    // Right and bottom are corrected before left and top, so a window larger than the screen ends
    // with its upper left corner at 0,0 and not beyond the edge.
    if (x + w > PLAY_WINE_SCREEN_WIDTH) x = PLAY_WINE_SCREEN_WIDTH - w;
    if (y + h > PLAY_WINE_SCREEN_HEIGHT) y = PLAY_WINE_SCREEN_HEIGHT - h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x != attributes.x || y != attributes.y) XMoveWindow(display, window, x, y);
    setWmState(display, window, atoms, NormalState);
    XMapWindow(display, window);
    sendConfigure(display, window);
    // Only after the map request: X refuses the focus to a window that is not viewable.
    setActive(display, window, atoms);
}

static void wmConfigureRequest(Display* display, const XConfigureRequestEvent* request) {
    XWindowChanges changes;
    changes.x = request->x;
    changes.y = request->y;
    changes.width = request->width;
    changes.height = request->height;
    changes.border_width = request->border_width;
    changes.sibling = request->above;
    changes.stack_mode = request->detail;
    // value_mask says which fields the client really set; the others are copied above but ignored
    // by the server.
    XConfigureWindow(display, request->window, (unsigned)request->value_mask, &changes);
    sendConfigure(display, request->window);
}

// Applies a client's request to change its _NET_WM_STATE list: read the list, add or remove up to
// two atoms, then write it back. The action is 0 to remove, 1 to add and 2 to toggle.
static void wmStateMessage(Display* display, const XClientMessageEvent* message, const WineAtoms* atoms) {
    Atom list[PLAY_WINE_STATE_ATOMS];
    int count = 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, message->window, atoms->netWmState, 0, PLAY_WINE_STATE_ATOMS, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
        // A window without the property reports another type, and the list then starts empty.
        if (type == XA_ATOM && format == 32) {
            const unsigned long* values = (const unsigned long*)data;
            for (unsigned long i = 0; i < items && count < PLAY_WINE_STATE_ATOMS; i++) list[count++] = values[i];
        }
        XFree(data);
    }
    const long action = message->data.l[0];
    bool fullscreen = false;
    for (int k = 1; k <= 2; k++) {
        Atom atom = (Atom)message->data.l[k];
        // One message can carry two changes; an unused second one is 0.
        if (!atom) continue;
        int at = -1;
        for (int i = 0; i < count; i++)
            if (list[i] == atom) at = i;
        if (action == 1 || (action == 2 && at < 0)) {
            if (at < 0 && count < PLAY_WINE_STATE_ATOMS) list[count++] = atom;
            if (atom == atoms->netWmStateFullscreen) fullscreen = true;
        } else if (action == 0 || (action == 2 && at >= 0)) {
            // The last entry fills the gap, as the order has no meaning. Removing A from A, B, C
            // leaves C, B.
            if (at >= 0) list[at] = list[--count];
        }
    }
    // Resized before sendConfigure, which asks the server for the geometry and so reports the new
    // size.
    if (fullscreen) XMoveResizeWindow(display, message->window, 0, 0, PLAY_WINE_SCREEN_WIDTH, PLAY_WINE_SCREEN_HEIGHT);
    sendConfigure(display, message->window);
    unsigned long values[PLAY_WINE_STATE_ATOMS];
    for (int i = 0; i < count; i++) values[i] = list[i];
    XChangeProperty(display, message->window, atoms->netWmState, XA_ATOM, 32, PropModeReplace, (unsigned char*)values,
                    count);
}

// True when a window went away, so the window scan is due at once.
static bool wmHandle(Display* display, XEvent* event, const WineAtoms* atoms) {
    Window root = DefaultRootWindow(display);
    switch (event->type) {
    case MapRequest:
        wmMapRequest(display, event->xmaprequest.window, atoms);
        break;
    case ConfigureRequest:
        wmConfigureRequest(display, &event->xconfigurerequest);
        break;
    case ClientMessage:
        // Only format 32 fills the long values that wmStateMessage reads.
        if (event->xclient.message_type == atoms->netWmState && event->xclient.format == 32)
            wmStateMessage(display, &event->xclient, atoms);
        else if (event->xclient.message_type == atoms->netActiveWindow)
            setActive(display, event->xclient.window, atoms);
        break;
    case UnmapNotify:
        // A client withdraws a window with a real unmap, a synthetic one sent to the root, or
        // both, so either is accepted.
        if (event->xunmap.event == root || event->xunmap.send_event) {
            setWmState(display, event->xunmap.window, atoms, WithdrawnState);
            playWineFocusTop(display);
        }
        return true;
    case DestroyNotify:
        // The window no longer exists, so unlike after an unmap there is no state to write on it.
        playWineFocusTop(display);
        return true;
    default:
        break;
    }
    return false;
}

// ---- Windows capture: the thread ---------------------------------------------

struct WineRect {
    int x, y, w, h;
};

static bool rectEqual(WineRect a, WineRect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// The viewable, visible-enough top-level windows; the largest wins, the
// lowest of equals.
static Window wineScan(Display* display, PlaySession* session, WineRect* chosenRect) {
    // *chosenRect is written only when a window is found; callers preset it with the whole screen.
    Window root = DefaultRootWindow(display), rootOut = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return 0;
    int candidates = 0;
    long long bestArea = 0;
    Window best = 0;
    for (unsigned i = 0; i < count && candidates < PLAY_WINE_CANDIDATES; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
        int x0 = a.x + a.border_width, y0 = a.y + a.border_width;
        int x1 = x0 + a.width, y1 = y0 + a.height;
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > PLAY_WINE_SCREEN_WIDTH) x1 = PLAY_WINE_SCREEN_WIDTH;
        if (y1 > PLAY_WINE_SCREEN_HEIGHT) y1 = PLAY_WINE_SCREEN_HEIGHT;
        // Measured after the clipping, so a window that is mostly off the screen is left out as
        // well.
        if (x1 - x0 < PLAY_WINE_MIN_WIDTH || y1 - y0 < PLAY_WINE_MIN_HEIGHT) continue;
        candidates++;
        long long area = (long long)(x1 - x0) * (y1 - y0);
        if (area > bestArea) {
            bestArea = area;
            best = children[i];
            *chosenRect = {x0, y0, x1 - x0, y1 - y0};
            // The window's own corner, for the pointer warp.
            chosenRect->x = x0;
            chosenRect->y = y0;
        }
    }
    if (children) XFree(children);
    // Both values are atomic because other threads may read them without the frame lock. The time
    // moves on only while a window is there, so its age tells how long there has been none.
    session->windowCount.store(candidates);
    if (candidates > 0) session->lastWindowSeenNs.store(clockNowNs());
    return best;
}

static void blendCursor(Display* display, uint8_t* picture, int w, int h, int sourceX, int sourceY) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor) return;
    // The hot spot lies at the pointer's position, so the image starts that much earlier; the
    // source's corner then makes it relative to the picture. Pointer x 330, hot spot 2 and a
    // source at 320 give column 8.
    const int left = cursor->x - cursor->xhot - sourceX, top = cursor->y - cursor->yhot - sourceY;
    for (int cy = 0; cy < cursor->height; cy++) {
        int y = top + cy;
        // Parts of the cursor outside the picture are skipped, which keeps the writes inside the
        // buffer.
        if (y < 0 || y >= h) continue;
        for (int cx = 0; cx < cursor->width; cx++) {
            int x = left + cx;
            if (x < 0 || x >= w) continue;
            // XFixes stores one 32-bit ARGB pixel in each unsigned long, whatever the size of
            // long.
            unsigned long argb = cursor->pixels[(size_t)cy * cursor->width + cx];
            unsigned alpha = (unsigned)(argb >> 24) & 255;
            if (alpha == 0) continue;
            const unsigned channel[3] = {(unsigned)(argb >> 16) & 255, (unsigned)(argb >> 8) & 255,
                                         (unsigned)argb & 255};
            uint8_t* p = picture + ((size_t)y * w + x) * 4;
            for (int c = 0; c < 3; c++) p[c] = (uint8_t)((channel[c] * 255 + p[c] * (255 - alpha)) / 255);
        }
    }
    XFree(cursor);
}

// Thread body for Windows programs and at the same time their window manager. Each pass handles
// events, rescans the windows when due, decides whether anything changed, then reads, converts and
// publishes one picture.
void playWineCapture(PlaySession* session) {
    Display* display = session->wmDisplay;
    // The thread takes the connection over: it is cleared in the session and closed here on every
    // way out.
    session->wmDisplay = nullptr;
    if (!display) return;
    std::atomic<int> lost{0};
    bool lostReported = false;
    playDisplayWatch(display, &lost);
    ShmCapture capture;
    if (!shmCaptureMake(display, &capture, PLAY_WINE_SCREEN_WIDTH, PLAY_WINE_SCREEN_HEIGHT)) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "playWineCapture", "play: no shared-memory image for capture");
        shmCaptureFree(display, &capture);
        XCloseDisplay(display);
        playDisplayUnwatch(display);
        return;
    }
    const Window root = DefaultRootWindow(display);
    int damageEvent = 0, damageError = 0, fixesEvent = 0, fixesError = 0;
    Damage damage = 0;
    if (XDamageQueryExtension(display, &damageEvent, &damageError))
        damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    const bool fixes = XFixesQueryExtension(display, &fixesEvent, &fixesError) != 0;
    WineAtoms atoms = {internAtom(display, "WM_STATE"), internAtom(display, "_NET_WM_STATE"),
                       internAtom(display, "_NET_WM_STATE_FULLSCREEN"), internAtom(display, "_NET_ACTIVE_WINDOW")};
    XFlush(display);

    uint8_t* output = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    // Has to hold a read of the whole screen, which is the source for as long as no smaller size
    // is known.
    uint8_t* picture = (uint8_t*)calloc(1, PLAY_NATIVE_BYTES);
    if (!output || !picture)
        logWrite(LOG_ERROR, __FILE__, __LINE__, "playWineCapture", "play: out of memory for the capture pictures");
    const WineRect whole = {0, 0, PLAY_WINE_SCREEN_WIDTH, PLAY_WINE_SCREEN_HEIGHT};
    // Keeps the last window's rectangle when none is chosen.
    WineRect captureRect = whole;
    int knownW = 0, knownH = 0;
    uint64_t lastScanNs = 0, lastDetectNs = 0;
    // scanned false forces a window scan in the same pass. detected stays false until the first
    // size check, and detectOwed marks a copy made while that check was not yet due.
    bool scanned = false, detected = false, detectOwed = false;
    Window lastChosen = 0, chosen = 0;
    int lastPointerX = -1, lastPointerY = -1;
    int loggedW = 0, loggedH = 0;

    while (output && picture && !session->stopFlag.load()) {
        if (idleWhenLost(&lost, &lostReported, "playWineCapture")) continue;
        bool changed = false;
        if (damage) {
            // Waits only with an empty queue, and only for a limited time, so that scans, pointer
            // moves and the stop flag get their turn on a still screen.
            if (XPending(display) == 0) waitReadable(display, PLAY_WINE_DAMAGE_WAIT_MS);
        } else {
            sleepNs((uint64_t)PLAY_WINE_NODAMAGE_SLEEP_MS * 1000000ull);
            // Without damage events there is no telling what changed, so each pass copies.
            changed = true;
        }
        bool damaged = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (damage && event.type == damageEvent + XDamageNotify) damaged = true;
            else if (wmHandle(display, &event, &atoms)) scanned = false;
        }
        if (damaged) {
            // Emptied before the pixels are read, so that drawing during the copy raises a fresh
            // event.
            XDamageSubtract(display, damage, None, None);
            changed = true;
        }

        // A window that went away must not stay chosen until the next scan:
        // the black screen it leaves would pass for its picture.
        uint64_t now = clockNowNs();
        if (!scanned || now - lastScanNs >= PLAY_WINE_SCAN_NS) {
            scanned = true;
            lastScanNs = now;
            WineRect rect = whole;
            chosen = wineScan(display, session, &rect);
            if (chosen && chosen != lastChosen)
                XWarpPointer(display, None, chosen, 0, 0, 0, 0, rect.w / 2, rect.h / 2);
            // A picture copied before the window was found counted as blank;
            // a still game would otherwise never replace it.
            if (chosen != lastChosen) changed = true;
            lastChosen = chosen;
            if (chosen && !rectEqual(rect, captureRect)) {
                captureRect = rect;
                changed = true;
            }
        }

        Window rootOut, childOut;
        int pointerX = 0, pointerY = 0, winX, winY;
        unsigned mask;
        bool queried = XQueryPointer(display, root, &rootOut, &childOut, &pointerX, &pointerY, &winX, &winY, &mask);
        // The cursor is drawn into the picture, so a moved pointer calls for a new copy even if no
        // window changed.
        bool moved = queried && (pointerX != lastPointerX || pointerY != lastPointerY);
        if (queried) {
            lastPointerX = pointerX;
            lastPointerY = pointerY;
        }
        // A change copied while the re-check was not due is checked once it
        // is: a still picture would keep the size of the screen before it.
        if (detectOwed && clockNowNs() - lastDetectNs >= PLAY_WINE_DETECT_NS) changed = true;
        if (!changed && !moved) continue;
        // A change may come before the event that says the chosen window
        // went: the black it leaves must not pass for its picture.
        if (chosen) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, chosen, &a) || a.map_state != IsViewable) {
                WineRect rect = whole;
                // lastChosen is left alone here, so the next due scan still sees a new window and
                // moves the pointer into it.
                chosen = wineScan(display, session, &rect);
                lastScanNs = clockNowNs();
                if (chosen && !rectEqual(rect, captureRect)) captureRect = rect;
            }
        }
        const uint64_t copyStart = clockNowNs();

        // What to read.
        WineRect read = whole;
        bool wholeRead = false;
        const bool detectDue = !detected || copyStart - lastDetectNs >= PLAY_WINE_DETECT_NS;
        // Three cases: a window smaller than the screen is read by its own rectangle, a full one
        // with a known picture size by that centred part only, and anything else as a whole. The
        // size check needs the whole screen, so it is never done for a smaller window.
        if (!rectEqual(captureRect, whole)) {
            read = captureRect;
            detectOwed = false;
        } else if (knownW > 0 && !detectDue) {
            read = {(PLAY_WINE_SCREEN_WIDTH - knownW) / 2, (PLAY_WINE_SCREEN_HEIGHT - knownH) / 2, knownW, knownH};
        } else {
            wholeRead = true;
        }
        if (!shmCaptureRead(display, &capture, read.x, read.y, read.w, read.h) || lost.load()) continue;
        const uint8_t* pixels = (const uint8_t*)capture.image->data;

        // Only a whole read has the row length and the borders that playNativeDetect expects.
        if (wholeRead && detectDue) {
            detected = true;
            detectOwed = false;
            lastDetectNs = copyStart;
            playNativeDetect(pixels, &knownW, &knownH);
        } else if (rectEqual(captureRect, whole)) {
            detectOwed = true;
        }

        // The source picture inside what was read.
        WineRect source = read;
        int offsetX = 0, offsetY = 0;
        // The size may have become known from this very read. The picture is then cut out of the
        // whole screen by the offsets; in the other cases the read already begins at the picture.
        if (wholeRead && knownW > 0) {
            source = {(PLAY_WINE_SCREEN_WIDTH - knownW) / 2, (PLAY_WINE_SCREEN_HEIGHT - knownH) / 2, knownW, knownH};
            offsetX = source.x;
            offsetY = source.y;
        }
        const int w = source.w, h = source.h;
        int fw = 1, fh = 1;
        playFitSize(w, h, &fw, &fh);
        const int left = (PLAY_FRAME_WIDTH - fw) / 2, top = (PLAY_FRAME_HEIGHT - fh) / 2;

        bool allDark = true;
        for (int y = 0; y < h; y++) {
            // Rows are read.w pixels apart, not w. On a 1024x768 screen a 640x480 picture would
            // have the offsets 192 and 144, so its first row would start at pixel 144 * 1024 + 192
            // = 147648.
            const uint8_t* src = pixels + ((size_t)(y + offsetY) * read.w + offsetX) * 4;
            // Until the first lit pixel, each row is looked at apart.
            if (allDark)
                for (int x = 0; x < w && allDark; x++)
                    if (!pixelDark(src + (size_t)x * 4)) allDark = false;
            convertRow(src, picture + (size_t)y * w * 4, w);
        }
        // Blank is a copy without a window, or a dark whole screen before any size or native
        // picture is known. It still goes into the frame but not into native, so a reader of
        // native keeps the last real picture.
        const bool blank = !chosen || (wholeRead && knownW == 0 && session->nativeWidth == 0 && allDark);
        // Comes after the dark test, or the cursor alone would make an empty screen count as a
        // picture.
        if (fixes) blendCursor(display, picture, w, h, source.x, source.y);
        clearAround(output, left, top, fw, fh);
        playBoxFilter(picture, w, h, output, left, top, fw, fh);

        // Grows with the number of source pixels behind one frame pixel: 640 columns shown in 640
        // give 2.25, shown in 320 they would give 4.5.
        wineMouseScale.store(2.25f * (float)w / (float)fw);
        if ((w != loggedW || h != loggedH) && !blank) {
            loggedW = w;
            loggedH = h;
            logWrite(LOG_INFO, __FILE__, __LINE__, "playWineCapture",
                     "play: native picture %dx%d at %d,%d, %dx%d in the frame", w, h, source.x, source.y, fw, fh);
        }
        {
            std::lock_guard<std::mutex> lock(session->frameMutex);
            if (session->frame) memcpy(session->frame, output, PLAY_FRAME_BYTES);
            if (!blank && session->native) {
                // Stored without gaps, w pixels to a row, so a reader needs the nativeWidth of the
                // same lock hold to find the rows.
                memcpy(session->native, picture, (size_t)w * h * 4);
                session->nativeWidth = w;
                session->nativeHeight = h;
            }
            session->cropValid = 1;
            session->cropWidth = fw;
            session->cropHeight = fh;
            session->frameCounter++;
        }
        // Signalled after the lock is released, so a woken reader does not run straight into it.
        wakeSignal(&session->pictureEvent);
        session->copyCount.fetch_add(1);
        uint64_t spent = clockNowNs() - copyStart;
        session->copyNsTotal.fetch_add(spent);
        uint64_t longest = session->copyNsMax.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into
        // longest, and the loop ends as soon as that is no smaller than this copy's time.
        while (spent > longest && !session->copyNsMax.compare_exchange_weak(longest, spent)) {
        }
    }
    if (damage) XDamageDestroy(display, damage);
    free(output);
    free(picture);
    shmCaptureFree(display, &capture);
    // Still watched while it closes: a server that died since the last
    // request breaks the connection inside the close.
    XCloseDisplay(display);
    playDisplayUnwatch(display);
}
