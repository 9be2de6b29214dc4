// The game window: fitting the window to a Windows game's own picture,
// uploading only changed frames (only the crop), drawing the picture in its
// box, pre-scaled by whole multiples so it stays sharp, and the waiting view
// of a guest. The capture thread writes the frame under frameMutex; every
// read here takes it.
#include "views/game_window.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/window_mgr.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/platform.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "base/status.h"
#include "game/end.h"
#include "game/links.h"
#include "game/run.h"
#include "game/stop.h"
#include "net/session.h"
#include "play/current.h"
#include "prefs/prefs.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "controls/behavior.h"
#include "views/app.h"
#include "views/game_input.h"
#include "views/game_overlay.h"
#include "views/kit.h"
#include "base/text.h"

// Keeps one window for a running game's picture, either captured from the own game or received as
// a guest, and draws it frame by frame. gameWindowFrame is the driver: it looks for a new picture,
// begins the frame, fits the window, draws the picture and then the overlay, or shows a waiting
// view when a guest has no picture yet. The pure size and pixel rules come first and touch no
// window. The state in g_gameWindow is filled by gameWindowOpen and cleared by gameWindowClose.
// Its frame counters decide what is copied again, and pixels from other threads are read under
// their owner's lock.
GameWindowState g_gameWindow;
const char* const PLAY_END_WINDOW_CLOSED = "the game window was closed";

// The links carry an untyped context. It must be the launcher, as set in the initialiser below,
// for this cast to hold.
static void linkOpen(void* context, const char* title) { gameWindowOpen((LauncherApp*)context, title); }
static void linkClose(void* context) { gameWindowClose((LauncherApp*)context); }
static void linkSessionSidesDrop() {
    // Only pointers into the session that is going away are cleared. A picture or input that comes
    // from elsewhere stays connected.
    if (g_gameWindow.guest == &g_session.pictureView) g_gameWindow.guest = nullptr;
    if (g_gameWindow.guestInput == &g_session.input) g_gameWindow.guestInput = nullptr;
}
// A game's start and end open and close this window: linked with its record,
// so a program that holds the window has them.
[[maybe_unused]] static const bool s_linked = [] {
    // Runs once during static initialisation, before main. It only stores addresses, so the
    // launcher need not be set up yet.
    g_gameLinks.context = &g_launcher;
    g_gameLinks.windowOpen = linkOpen;
    g_gameLinks.windowClose = linkClose;
    g_gameLinks.sessionSidesDrop = linkSessionSidesDrop;
    return true;
}();

// Bytes from one row of the captured frame to the next, at four bytes a pixel. The native picture
// has a stride of its own, taken from its width.
static constexpr int FRAME_STRIDE = PLAY_FRAME_WIDTH * 4;

// ---- rules ----

void gameWindowOpenSize(int screenWidth, int screenHeight, float scale, int* width, int* height) {
    *width = GAME_WINDOW_OPEN_WIDTH;
    *height = GAME_WINDOW_OPEN_HEIGHT;
    // Without a screen size the default opening size set above stands.
    if (screenWidth <= 0 || screenHeight <= 0) return;
    float s = scale < 0.01f ? 1.0f : scale;
    // The screen is measured in framebuffer pixels and the result in unscaled units, hence the
    // division. A scale near zero counts as 1 so that the division cannot blow up.
    int maxW = (int)((float)(screenWidth * GAME_WINDOW_SCREEN_SHARE / 100) / s);
    int maxH = (int)((float)(screenHeight * GAME_WINDOW_SCREEN_SHARE / 100) / s);
    if (maxW < 1 || maxH < 1 || (*width <= maxW && *height <= maxH)) return;
    // The side that runs out first takes its whole room, the other keeps the shape.
    int w = *width, h = *height;
    // Compares the two ratios by cross-multiplying, in 64 bits so that the products cannot
    // overflow. For an opening size of 1000x800 and room for 800x700, 800 * 800 is less than 700 *
    // 1000, so the width becomes 800 and the height 800 * 800 / 1000 = 640.
    if ((long long)maxW * h <= (long long)maxH * w) {
        *width = maxW;
        *height = (int)((long long)h * maxW / w);
    } else {
        *height = maxH;
        *width = (int)((long long)w * maxH / h);
    }
}

// Finds the largest whole multiple of the native picture that fits under a cap. The cap is a 4:3
// area of the preferred game height, reduced to 70 percent of the screen. For 640x480 at height
// 960 and scale 1 the cap is 1280x960. A 2560x1440 screen allows 1792x1008, so k is 2, while a
// 1920x1080 screen lowers the cap's height to 756 and k is 1.
GameFit gameFitCompute(int nativeWidth, int nativeHeight, float scale, int gameHeight, int screenWidth,
                       int screenHeight, int roomWidth, int roomHeight) {
    GameFit fit = {};
    // An unknown native size gives a fit of all zeros, and the divisions below never see a zero.
    if (nativeWidth <= 0 || nativeHeight <= 0) return fit;
    float s = scale < 0.01f ? 1.0f : scale;
    float h = (float)gameHeight;
    fit.capWidth = (int)(4.0f * h / 3.0f * s);
    fit.capHeight = (int)(h * s);
    if (screenWidth > 0 && screenHeight > 0) {
        int bw = screenWidth * 7 / 10, bh = screenHeight * 7 / 10;
        if (bw < fit.capWidth) fit.capWidth = bw;
        if (bh < fit.capHeight) fit.capHeight = bh;
    } else if (roomWidth > 0 && roomHeight > 0) {
        // The room counts only when the screen size is unknown, and it is used whole, not at 70
        // percent.
        if (roomWidth < fit.capWidth) fit.capWidth = roomWidth;
        if (roomHeight < fit.capHeight) fit.capHeight = roomHeight;
    }
    int kx = fit.capWidth / nativeWidth, ky = fit.capHeight / nativeHeight;
    fit.k = kx < ky ? kx : ky;
    // A picture larger than the cap is still shown at its full size, so the result may go past the
    // cap in this one case.
    if (fit.k < 1) fit.k = 1;
    fit.width = fit.k * nativeWidth;
    fit.height = fit.k * nativeHeight;
    return fit;
}

bool gameFitResizedByPlayer(int fittedWidth, int fittedHeight, int width, int height) {
    // A window manager may round a requested size a little. Only a difference above the slack in
    // either direction counts as the player's own resizing.
    return abs(width - fittedWidth) > GAME_FIT_SLACK || abs(height - fittedHeight) > GAME_FIT_SLACK;
}

// Boxes are x, y, width and height throughout, not two corners.
static void centre(float vw, float vh, float w, float h, float out[4]) {
    out[0] = (vw - w) * 0.5f;
    out[1] = (vh - h) * 0.5f;
    out[2] = w;
    out[3] = h;
}

void gameBox43(float vw, float vh, float out[4]) {
    // The test asks whether a 4:3 picture as wide as the view would be too tall. For a view of
    // 1000x600 it would need 750, so the height rules: the box is 800x600 and starts at x 100.
    if (vw * 0.75f > vh) centre(vw, vh, vh / 0.75f, vh, out);
    else centre(vw, vh, vw, vw * 0.75f, out);
}

// The same rule for any shape. Both native sizes must be above zero, which the callers test first.
// A 640x400 picture in a view of 1000x600 would need a height of 625, so the box becomes 960x600
// with 20 free on each side.
void gameBoxNative(float vw, float vh, int nativeWidth, int nativeHeight, float out[4]) {
    float nw = (float)nativeWidth, nh = (float)nativeHeight;
    if (vw * nh / nw > vh) centre(vw, vh, nw * vh / nh, vh, out);
    else centre(vw, vh, vw, vw * nh / nw, out);
}

void gamePictureBox(float vw, float vh, int nativeWidth, int nativeHeight, int cropWidth, float out[4]) {
    // The same three conditions decide in pictureDraw and ownSource whether the native picture is
    // used. They must stay alike, or the box would not match the pixels drawn in it.
    if (nativeWidth > 0 && nativeHeight > 0 && cropWidth > 0) gameBoxNative(vw, vh, nativeWidth, nativeHeight, out);
    else gameBox43(vw, vh, out);
}

// The crop is taken to lie in the middle of the frame: one that is 100 pixels narrower starts at x
// 50, and an odd difference rounds down. With no usable crop the rectangle is the whole frame and
// the result false, so the caller can use the rectangle either way.
bool gameCropRect(int cropValid, int cropWidth, int cropHeight, int out[4]) {
    if (cropValid && cropWidth >= 1 && cropWidth <= PLAY_FRAME_WIDTH && cropHeight >= 1 &&
        cropHeight <= PLAY_FRAME_HEIGHT) {
        out[0] = (PLAY_FRAME_WIDTH - cropWidth) / 2;
        out[1] = (PLAY_FRAME_HEIGHT - cropHeight) / 2;
        out[2] = cropWidth;
        out[3] = cropHeight;
        return true;
    }
    out[0] = out[1] = 0;
    out[2] = PLAY_FRAME_WIDTH;
    out[3] = PLAY_FRAME_HEIGHT;
    return false;
}

bool gameBoxCoversView(const float box[4], float vw, float vh) {
    return box[0] <= 0 && box[1] <= 0 && box[0] + box[2] >= vw && box[1] + box[3] >= vh;
}

// Nearest sampling is chosen only when one texture pixel covers a whole number of screen pixels,
// within 0.01. At scale 1.5 a box of 1280 over a texture of 640 gives exactly 3 and passes. A box
// of 1000 gives about 2.34 and would show pixels of uneven width, so it fails.
bool gameFilterNearest(float scale, float boxWidth, int textureWidth) {
    if (textureWidth <= 0) return false;
    float s = scale < 0.01f ? 1.0f : scale;
    float f = s * boxWidth / (float)textureWidth;
    float r = roundf(f);
    return r >= 1.0f && fabsf(f - r) <= 0.01f;
}

// Repeats each source pixel kx times across and ky times down: the pixels A B with kx 3 and ky 2
// become two rows of AAABBB. The output is packed without gaps and needs sw * kx * sh * ky * 4
// bytes.
void gamePrescale(const uint8_t* source, int stride, int sx, int sy, int sw, int sh, int kx, int ky, uint8_t* out) {
    const size_t outStride = (size_t)sw * kx * 4;
    // No source row has this number, so the first output row is always built and the copy below
    // never reads in front of the output buffer.
    int previousRow = -1;
    for (int y = 0; y < sh * ky; y++) {
        int row = y / ky + sy;
        uint8_t* dst = out + (size_t)y * outStride;
        // The further rows of the same source row are copied from the one just written, which is
        // cheaper than widening the pixels again.
        if (row == previousRow) {
            memcpy(dst, dst - outStride, outStride);
            continue;
        }
        previousRow = row;
        const uint8_t* src = source + (size_t)row * stride + (size_t)sx * 4;
        if (kx == 1) {
            memcpy(dst, src, (size_t)sw * 4);
            continue;
        }
        for (int x = 0; x < sw; x++) {
            uint32_t pixel;
            // Goes through memcpy because a byte pointer gives no promise of the alignment that a
            // 32-bit read would need.
            memcpy(&pixel, src + (size_t)x * 4, 4);
            for (int i = 0; i < kx; i++) {
                memcpy(dst, &pixel, 4);
                dst += 4;
            }
        }
    }
}

// Compares the packed copy of the last picture with the same rectangle of the new one and returns
// the smallest band that holds all changes. If only rows 3 and 6 differ, the band is 3 to 6 with
// the equal rows between them. When nothing differs, first and last are left unwritten, so they
// may be read only after a true result.
bool gameChangedRows(const uint8_t* kept, const uint8_t* source, int stride, int sx, int sy, int sw, int sh,
                     int* first, int* last) {
    const size_t rowBytes = (size_t)sw * 4;
    auto differs = [&](int y) {
        return memcmp(kept + (size_t)y * rowBytes, source + (size_t)(sy + y) * stride + (size_t)sx * 4, rowBytes) != 0;
    };
    int top = 0;
    while (top < sh && !differs(top)) top++;
    if (top == sh) return false;
    // The row at top is known to differ, so the search from below ends there at the latest.
    int bottom = sh - 1;
    while (bottom > top && !differs(bottom)) bottom--;
    *first = top;
    *last = bottom;
    return true;
}

// Brings the scaled image and the kept copy up to date for the same band. Both must change
// together: the next comparison is made against the kept rows, and one that ran ahead of the image
// would leave old pixels on screen.
void gamePrescaleRows(const uint8_t* source, int stride, int sx, int sy, int sw, int kx, int ky, int first, int last,
                      uint8_t* out, uint8_t* kept) {
    const size_t outStride = (size_t)sw * kx * 4, rowBytes = (size_t)sw * 4;
    gamePrescale(source, stride, sx, sy + first, sw, last - first + 1, kx, ky, out + (size_t)first * ky * outStride);
    for (int y = first; y <= last; y++)
        memcpy(kept + (size_t)y * rowBytes, source + (size_t)(sy + y) * stride + (size_t)sx * 4, rowBytes);
}

bool gameGuestTextureSet(GameWindowState* state, Renderer* r, const uint8_t* rgba, int width, int height) {
    // A texture of the same size is refilled in place, and only a change of size costs a new one.
    if (state->guestTexture && state->guestWidth == width && state->guestHeight == height) {
        textureUpdate(state->guestTexture, 0, 0, width, height, rgba, width * 4);
        return true;
    }
    if (state->guestTexture) textureDestroy(state->guestTexture);
    state->guestTexture = textureCreate(r, width, height, rgba, 0);
    // After a failed creation the size is zero and the texture null, so the next call tries to
    // create it again.
    state->guestWidth = state->guestTexture ? width : 0;
    state->guestHeight = state->guestTexture ? height : 0;
    return state->guestTexture != nullptr;
}

// ---- the window ----

static void fitReset(GameWindowState* state) {
    // A native size of zero differs from any real one, so the next picture triggers a fit. The
    // zero fitted size also switches off the test for the player's resizing until that fit has
    // been made.
    state->fittedNativeWidth = state->fittedNativeHeight = 0;
    state->fittedWidth = state->fittedHeight = 0;
    state->fitNs = 0;
    state->sizedByPlayer = 0;
    state->openWidth = state->openHeight = 0;
    state->roomWidth = state->roomHeight = 0;
    state->roomRead = 0;
}

// Puts pointer locking, owed motion and pressed buttons back to their start, so nothing of it
// reaches the next game's window.
static void pointerReset(GameWindowState* state) {
    state->locked = 0;
    state->hintDeadlineNs = 0;
    state->suppressed = 0;
    state->remainderX = state->remainderY = 0;
    state->previousButtons = 0;
}

void gameWindowPictureFree(GameWindowState* state) {
    if (state->gameTexture) textureDestroy(state->gameTexture);
    if (state->scaledTexture) textureDestroy(state->scaledTexture);
    free(state->scaledBuffer);
    free(state->keptPicture);
    state->gameTexture = nullptr;
    state->scaledTexture = nullptr;
    state->scaledBuffer = nullptr;
    state->keptPicture = nullptr;
    // Sizes and counters are cleared together with the memory, so the next frame allocates and
    // uploads afresh instead of believing that an image is still there.
    state->scaledWidth = state->scaledHeight = 0;
    state->lastUploaded = 0;
    state->gameTextureStale = 0;
    state->lastScaled = 0;
    state->scaledValid = 0;
}

// Does nothing while a window is open, so a second start signal cannot replace it. Picture and
// guest data are not touched here, as gameWindowClose has already cleared them.
void gameWindowOpen(LauncherApp* launcher, const char* title) {
    GameWindowState* state = &g_gameWindow;
    if (state->window || !launcher || !launcher->app) return;
    fitReset(state);
    int width = GAME_WINDOW_OPEN_WIDTH, height = GAME_WINDOW_OPEN_HEIGHT, bw = 0, bh = 0;
    // With no screen size from the compositor, the main window's own size
    // stands for it: it lies on the screen, so a share of it does too.
    bool known = launcher->main && windowScreenBounds(contextWindow(launcher->main), &bw, &bh);
    if (!known && launcher->main) {
        windowFramebufferSize(contextWindow(launcher->main), &bw, &bh);
        known = bw > 0 && bh > 0;
    }
    if (known) {
        gameWindowOpenSize(bw, bh, contextScale(launcher->main), &width, &height);
        if (width != GAME_WINDOW_OPEN_WIDTH)
            LOGF(LOG_INFO, "play: the game window opens at %dx%d within the screen's %dx%d", width, height, bw, bh);
    }
    UiContext* ctx = windowOpenChild(launcher->app, launcher->main, title ? title : "", width, height);
    if (!ctx) {
        logWrite(LOG_WARN, __FILE__, __LINE__, "gameWindowOpen", "play: the game window could not be opened");
        return;
    }
    state->window = ctx;
    if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
    float s = contextScale(ctx);
    if (s < 0.01f) s = 1.0f;
    // Kept in framebuffer pixels, rounded to the nearest: 1000 at scale 1.25 is 1250.
    // gameWindowFit compares these with the real framebuffer size to see whether the window was
    // given less than was asked for.
    state->openWidth = (int)((float)width * s + 0.5f);
    state->openHeight = (int)((float)height * s + 0.5f);
    windowSetMinSize(contextWindow(ctx), (int)(GAME_WINDOW_MIN_WIDTH * s), (int)(GAME_WINDOW_MIN_HEIGHT * s));
    // The main window is made current again before returning, so drawing calls that follow go to
    // it and not to the new window.
    if (launcher->main) windowMakeCurrent(contextWindow(launcher->main));
    contextRequestRedraw(ctx);
}

void gameWindowClose(LauncherApp* launcher) {
    GameWindowState* state = &g_gameWindow;
    if (!state->window) return;
    UiContext* ctx = state->window;
    fitReset(state);
    pointerReset(state);
    // Fonts and textures are released while the window still exists, since they belong to its
    // renderer. Only then is the window closed and the pointer cleared, and the pointer is what
    // lets gameWindowOpen work again.
    fontSetFreeFor(ctx);
    gameWindowPictureFree(state);
    if (state->guestTexture) textureDestroy(state->guestTexture);
    state->guestTexture = nullptr;
    state->guestWidth = state->guestHeight = 0;
    // With the counter back at zero a new window takes the guest's current picture again instead
    // of waiting for the next one.
    state->guestTaken = 0;
    free(state->guestCopy);
    state->guestCopy = nullptr;
    state->guestCopyBytes = 0;
    overlayWindowClosed();
    if (launcher && launcher->app) windowCloseChild(launcher->app, ctx);
    state->window = nullptr;
    if (launcher && launcher->main) windowMakeCurrent(contextWindow(launcher->main));
}

// Resizes the window once for each new native picture size and stops for good once the player has
// chosen a size. It runs on every drawn frame, so the early returns are the usual way out.
void gameWindowFit(PlatformWindow* window) {
    GameWindowState* state = &g_gameWindow;
    PlaySession* session = &g_play;
    if (state->sizedByPlayer || session->state != PLAY_RUNNING || !window) return;
    int nativeWidth, nativeHeight, cropWidth;
    {
        // The sizes are copied in one go under the lock, so they belong to the same captured
        // frame, and the slow window calls below run without holding up the capture thread.
        std::lock_guard<std::mutex> lock(session->frameMutex);
        nativeWidth = session->nativeWidth;
        nativeHeight = session->nativeHeight;
        cropWidth = session->cropWidth;
    }
    if (nativeWidth <= 0 || nativeHeight <= 0 || cropWidth <= 0) return;
    uint64_t now = clockNowNs();
    // A resize request takes effect with some delay. Until the settle time is over, a size that
    // differs may just be the old one and is not blamed on the player.
    if (state->fittedWidth > 0 && now - state->fitNs > GAME_FIT_SETTLE_NS) {
        int w = 0, h = 0;
        windowFramebufferSize(window, &w, &h);
        if (gameFitResizedByPlayer(state->fittedWidth, state->fittedHeight, w, h)) {
            state->sizedByPlayer = 1;
            LOGF(LOG_INFO, "play: the window was sized to %dx%d by the player", w, h);
            return;
        }
    }
    if (nativeWidth == state->fittedNativeWidth && nativeHeight == state->fittedNativeHeight) return;
    int bw = 0, bh = 0;
    // The main window's screen when the compositor tells the game window none.
    if (!windowScreenBounds(window, &bw, &bh) &&
        !(g_launcher.main && windowScreenBounds(contextWindow(g_launcher.main), &bw, &bh)))
        bw = bh = 0;
    // A compositor that tells no screen size may still have given the window
    // less than it was opened at, to keep it on the screen: a fit does not
    // grow past that room.
    if (!state->roomRead && state->fittedWidth == 0) {
        // Read once and only before the first fit. After that the window's size is the result of
        // our own request and says nothing about the room on the screen.
        state->roomRead = 1;
        int w = 0, h = 0;
        windowFramebufferSize(window, &w, &h);
        if (state->openWidth > 0 && w > 0 && h > 0 && (w < state->openWidth || h < state->openHeight)) {
            state->roomWidth = w;
            state->roomHeight = h;
        }
    }
    // With no screen size from anywhere, the main window's own size is the
    // best sign of the screen's: a fit does not grow past it either.
    int roomW = state->roomWidth, roomH = state->roomHeight;
    if ((bw <= 0 || bh <= 0) && g_launcher.main) {
        int mw = 0, mh = 0;
        windowFramebufferSize(contextWindow(g_launcher.main), &mw, &mh);
        if (mw > 0 && mh > 0) {
            // Takes the smaller of the two known limits, where zero means unknown. A room of 900
            // and a main window of 800 give 800, and so does a room of 0.
            roomW = roomW > 0 && roomW < mw ? roomW : mw;
            roomH = roomH > 0 && roomH < mh ? roomH : mh;
        }
    }
    GameFit fit = gameFitCompute(nativeWidth, nativeHeight, contextScale(state->window), g_prefs.gameHeight, bw, bh,
                                 roomW, roomH);
    // The native size is noted even if the window manager later refuses the new size, so the same
    // picture does not ask again on each frame.
    state->fittedNativeWidth = nativeWidth;
    state->fittedNativeHeight = nativeHeight;
    state->fittedWidth = fit.width;
    state->fittedHeight = fit.height;
    state->fitNs = now;
    // The minimum is lowered for a game smaller than the usual one. Otherwise a fit at k = 1 would
    // ask for less than the window's own minimum.
    windowSetMinSize(window, nativeWidth < GAME_FIT_MIN_WIDTH ? nativeWidth : GAME_FIT_MIN_WIDTH,
                     nativeHeight < GAME_FIT_MIN_HEIGHT ? nativeHeight : GAME_FIT_MIN_HEIGHT);
    windowSetSize(window, fit.width, fit.height);
    LOGF(LOG_INFO, "play: the window is %dx%d, %d times the game's %dx%d, within %dx%d", fit.width, fit.height, fit.k,
         nativeWidth, nativeHeight, fit.capWidth, fit.capHeight);
}

// The crop of the newest frame into the game texture; under frameMutex.
static void ownTextureUpdate(GameWindowState* state, PlaySession* session) {
    // The caller must already hold frameMutex. It is a plain std::mutex, so locking it here again
    // would not be allowed.
    int crop[4];
    gameCropRect(session->cropValid, session->cropWidth, session->cropHeight, crop);
    // The pointer is moved to the crop's first pixel while the stride stays that of the whole
    // frame, so each row continues at the right place.
    textureUpdate(state->gameTexture, crop[0], crop[1], crop[2], crop[3],
                  session->frame + (size_t)crop[1] * FRAME_STRIDE + (size_t)crop[0] * 4, FRAME_STRIDE);
    state->gameTextureStale = 0;
}

// Takes the own game's changed frame. The game texture is made from the
// first one; later ones reach it when it is drawn (the pre-scaled picture
// is what is drawn as a rule, and copying each frame into a texture that is
// not shown costs as much as the drawing).
static void ownUpload(GameWindowState* state, Renderer* r, PlaySession* session) {
    std::lock_guard<std::mutex> lock(session->frameMutex);
    // The counter, not the pixels, tells whether there is something new. An equal counter means
    // that this frame was already taken.
    if (!session->frame || session->frameCounter == state->lastUploaded) return;
    if (!state->gameTexture) {
        state->gameTexture = textureCreate(r, PLAY_FRAME_WIDTH, PLAY_FRAME_HEIGHT, session->frame, 0);
        if (!state->gameTexture) return;  // tried again on a later frame
        state->gameTextureStale = 0;
    } else {
        state->gameTextureStale = 1;
    }
    state->lastUploaded = session->frameCounter;
}

// Before the plain drawing: the game texture holds the frame last taken.
static void ownTextureCatchUp(GameWindowState* state, PlaySession* session) {
    // Called only when the pre-scaled drawing failed. The flag keeps repeated plain drawings of
    // one frame from uploading it again.
    if (!state->gameTextureStale || !state->gameTexture) return;
    std::lock_guard<std::mutex> lock(session->frameMutex);
    if (session->frame) ownTextureUpdate(state, session);
}

// Copies the guest's picture under its lock and hands it to the texture after the lock is
// released, so the thread that writes the picture does not wait for the upload.
static void guestUpload(GameWindowState* state, Renderer* r) {
    const GuestPicture* guest = state->guest;
    if (!guest || !guest->lock) return;
    int width, height;
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        width = guest->width;
        height = guest->height;
        if (width < 1 || height < 1 || !guest->rgba || guest->counter == state->guestTaken) return;
        size_t bytes = (size_t)width * height * 4;
        // The buffer only grows, so switching between picture sizes does not allocate each time.
        if (bytes > state->guestCopyBytes) {
            uint8_t* grown = (uint8_t*)realloc(state->guestCopy, bytes);
            // realloc leaves the old block valid when it fails. The pointer is still in the state
            // and the counter was not moved on, so the next frame tries again.
            if (!grown) return;
            state->guestCopy = grown;
            state->guestCopyBytes = bytes;
        }
        memcpy(state->guestCopy, guest->rgba, bytes);
        state->guestTaken = guest->counter;
    }
    gameGuestTextureSet(state, r, state->guestCopy, width, height);
}

// Draws the own game through the pre-scaled image; false when that cannot
// be done (the caller then draws the plain texture).
static bool ownDrawScaled(GameWindowState* state, Renderer* r, PlaySession* session, float scale, const int src[4],
                          bool native, const float box[4]) {
    const float white[4] = {1, 1, 1, 1};
    // Rounded up, so the image is at least as large as the box in pixels and the final drawing
    // only shrinks it. A source of 640 in a box of 1000 at scale 1 gives 1.56, so kx is 2 and an
    // image 1280 wide is drawn into 1000.
    int kx = (int)ceilf(scale * box[2] / (float)src[2]);
    int ky = (int)ceilf(scale * box[3] / (float)src[3]);
    if (kx < 1) kx = 1;
    if (ky < 1) ky = 1;
    int w = kx * src[2], h = ky * src[3];
    int32_t limit = gpuMaxTextureSize(r);
    // The product is formed in 64 bits. An image above the device's texture limit or the pixel
    // budget is refused, and the caller draws the plain texture instead.
    if (w <= 0 || h <= 0 || w > limit || h > limit || (int64_t)w * h > GAME_SCALED_PIXELS_MAX) return false;
    {
        std::lock_guard<std::mutex> lock(session->frameMutex);
        const uint8_t* pixels = native ? session->native : session->frame;
        int stride = native ? session->nativeWidth * 4 : FRAME_STRIDE;
        if (!pixels) return false;
        // The caller read the native size under an earlier lock that has since been released. If
        // the capture has switched to a smaller picture meanwhile, reading with the old size would
        // run past its rows.
        if (native && (src[2] > session->nativeWidth || src[3] > session->nativeHeight)) return false;
        if (w != state->scaledWidth || h != state->scaledHeight) {
            if (state->scaledTexture) textureDestroy(state->scaledTexture);
            state->scaledTexture = nullptr;
            free(state->scaledBuffer);
            free(state->keptPicture);
            state->scaledBuffer = (uint8_t*)malloc((size_t)w * h * 4);
            state->keptPicture = (uint8_t*)malloc((size_t)src[2] * src[3] * 4);
            if (!state->keptPicture) {
                free(state->scaledBuffer);
                state->scaledBuffer = nullptr;
            }
            state->scaledWidth = state->scaledBuffer ? w : 0;
            state->scaledHeight = state->scaledBuffer ? h : 0;
            state->scaledValid = 0;
        }
        if (!state->scaledBuffer) return false;
        // The kept rows stand for the image only while they come from the
        // same place; a new place (or none built yet) is a whole rebuild.
        bool sameSource = state->scaledValid && state->keptNative == (native ? 1 : 0) &&
                          memcmp(state->keptRect, src, sizeof state->keptRect) == 0;
        if (!sameSource) {
            gamePrescale(pixels, stride, src[0], src[1], src[2], src[3], kx, ky, state->scaledBuffer);
            for (int y = 0; y < src[3]; y++)
                memcpy(state->keptPicture + (size_t)y * src[2] * 4,
                       pixels + (size_t)(src[1] + y) * stride + (size_t)src[0] * 4, (size_t)src[2] * 4);
            if (state->scaledTexture) textureUpdate(state->scaledTexture, 0, 0, w, h, state->scaledBuffer, w * 4);
            else state->scaledTexture = textureCreate(r, w, h, state->scaledBuffer, 1);
            // The image counts as valid only once its texture exists. If creation failed, the next
            // call goes through the whole rebuild again.
            state->scaledValid = 0;
            if (state->scaledTexture) {
                state->lastScaled = session->frameCounter;
                state->scaledValid = 1;
                memcpy(state->keptRect, src, sizeof state->keptRect);
                state->keptNative = native ? 1 : 0;
            }
        } else if (session->frameCounter != state->lastScaled) {
            // Only the band of rows that changed is scaled and uploaded.
            int first, last;
            if (gameChangedRows(state->keptPicture, pixels, stride, src[0], src[1], src[2], src[3], &first, &last)) {
                gamePrescaleRows(pixels, stride, src[0], src[1], src[2], kx, ky, first, last, state->scaledBuffer,
                                 state->keptPicture);
                // The band is uploaded in scaled rows: with ky 2, source rows 3 to 6 become 8 rows
                // starting at row 6, and the source pointer is moved on by the same 6 rows.
                textureUpdate(state->scaledTexture, 0, first * ky, w, (last - first + 1) * ky,
                              state->scaledBuffer + (size_t)first * ky * w * 4, w * 4);
            }
            // Noted even when no row differed, so the same frame is not compared again.
            state->lastScaled = session->frameCounter;
        }
    }
    if (!state->scaledTexture) return false;
    rendererDrawTexture(r, state->scaledTexture, white, box[0], box[1], box[2], box[3], 0, 0, 1, 1);
    return true;
}

// The picture of this frame; false when there is none to draw.
static bool pictureDraw(GameWindowState* state, UiContext* ctx, PlaySession* session, bool own) {
    Renderer* r = contextRenderer(ctx);
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    float s = contextScale(ctx);
    if (s < 0.01f) s = 1.0f;
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    // A guest's view is cleared at once. For the own game this waits until the box is known,
    // because a picture that covers the view makes it needless.
    if (!own) rendererFillRect(r, black, 0, 0, vw, vh);
    if (own) {
        ownUpload(state, r, session);
        if (!state->gameTexture) {
            rendererFillRect(r, black, 0, 0, vw, vh);
            return false;
        }
        int nativeWidth, nativeHeight, cropWidth, cropHeight, cropValid;
        {
            std::lock_guard<std::mutex> lock(session->frameMutex);
            nativeWidth = session->nativeWidth;
            nativeHeight = session->nativeHeight;
            cropWidth = session->cropWidth;
            cropHeight = session->cropHeight;
            cropValid = session->cropValid;
        }
        float box[4];
        int src[4];
        bool native = nativeWidth > 0 && nativeHeight > 0 && cropWidth > 0;
        bool cropped;
        // The native picture has no border and is used whole in its own shape. A captured frame is
        // cut to its crop and shown as 4:3.
        if (native) {
            src[0] = src[1] = 0;
            src[2] = nativeWidth;
            src[3] = nativeHeight;
            gameBoxNative(vw, vh, nativeWidth, nativeHeight, box);
            cropped = false;
        } else {
            cropped = gameCropRect(cropValid, cropWidth, cropHeight, src);
            gameBox43(vw, vh, box);
        }
        // The captured picture is opaque: where it covers the whole view, no
        // black under it would show, and on a processor device each full
        // pass over the window is dear.
        bool filled = !gameBoxCoversView(box, vw, vh);
        if (filled) rendererFillRect(r, black, 0, 0, vw, vh);
        if (ownDrawScaled(state, r, session, s, src, native, box)) return true;
        // The black pass skipped above is made up here. The plain drawing below uses the 4:3 box,
        // which may leave edges free that the native box would have covered.
        if (!filled) rendererFillRect(r, black, 0, 0, vw, vh);
        ownTextureCatchUp(state, session);
        float box43[4];
        gameBox43(vw, vh, box43);
        textureSetFilter(state->gameTexture, 1);
        // The plain texture holds the whole captured frame, so the crop is given as fractions of
        // the frame's size. With a native picture src refers to other pixels, and the whole frame
        // is drawn instead.
        if (!native && cropped)
            rendererDrawTexture(r, state->gameTexture, white, box43[0], box43[1], box43[2], box43[3],
                                (float)src[0] / PLAY_FRAME_WIDTH, (float)src[1] / PLAY_FRAME_HEIGHT,
                                (float)(src[0] + src[2]) / PLAY_FRAME_WIDTH,
                                (float)(src[1] + src[3]) / PLAY_FRAME_HEIGHT);
        else
            rendererDrawTexture(r, state->gameTexture, white, box43[0], box43[1], box43[2], box43[3], 0, 0, 1, 1);
        return true;
    }
    guestUpload(state, r);
    if (!state->guestTexture) return false;
    float box[4];
    gameBox43(vw, vh, box);
    // 0 selects nearest and 1 smooth sampling. The guest's picture is not pre-scaled, so the
    // texture filter alone decides how sharp it looks.
    textureSetFilter(state->guestTexture, gameFilterNearest(s, box[2], state->guestWidth) ? 0 : 1);
    rendererDrawTexture(r, state->guestTexture, white, box[0], box[1], box[2], box[3], 0, 0, 1, 1);
    return true;
}

// Draws and ends the whole frame by itself, so the caller must return without calling
// contextFrameEnd again.
static void waitingView(GameWindowState* state, UiContext* ctx) {
    themeColorsGet(ctx);
    UiFont* font = contextFont(ctx);
    Renderer* r = contextRenderer(ctx);
    ThemeGlobals* g = contextGlobals(ctx);
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    float lh = font ? fontLineHeight(font) : 16.0f;
    float spacingY = g ? g->spacing[1] : 4.0f, padX = g ? g->padding[0] : 8.0f;
    // Read under the picture's lock, as another thread may change it. It only picks which of the
    // two waiting texts is shown.
    bool connected = false;
    if (state->guest && state->guest->lock) {
        std::lock_guard<std::mutex> hold(*state->guest->lock);
        connected = state->guest->connected != 0;
    }
    const char* text = uiText(connected ? 101 : 100);
    if (font) {
        float tw = textWidthStr(font, text);
        // The line of text sits just above the middle of the view, and the button begins at the
        // middle.
        textDrawStr(r, font, text, g_themeColors.text, vw * 0.5f - tw * 0.5f, textCenterY(font, vh * 0.5f - lh - spacingY, lh));
    }
    const char* cancel = uiText(164);
    float bw = (font ? textWidthStr(font, cancel) : 60.0f) + 6 * padX;
    float rect[4] = {vw * 0.5f - bw * 0.5f, vh * 0.5f, bw, contextRowHeight(ctx)};
    bool clicked = uiRowButton(ctx, &g_launcher, "rv_button", cancel, g_themeColors.text, true, rect, false);
    // Asks for the next frame at once, so a change of the connection or a first picture shows up
    // without any input.
    contextRequestRedraw(ctx);
    contextFrameEnd(ctx);
    // The click is acted on after the frame has ended, so the session is not stopped in the middle
    // of drawing.
    if (clicked) {
        statusSet("%s", uiText(102));
        netStop();
    }
}

// Where the own game's picture is read from: the native picture when the
// capture knows it, else the frame's crop. False when there is none.
static bool ownSource(PlaySession* session, int src[4], bool* native, const uint8_t** pixels, int* stride) {
    *native = session->nativeWidth > 0 && session->nativeHeight > 0 && session->cropWidth > 0;
    // Must be called with frameMutex held, and the pointer it returns is good only as long as the
    // lock is. The choice matches the one in pictureDraw, so its result can be compared with the
    // rectangle kept from the last drawing.
    if (*native) {
        src[0] = src[1] = 0;
        src[2] = session->nativeWidth;
        src[3] = session->nativeHeight;
    } else {
        gameCropRect(session->cropValid, session->cropWidth, session->cropHeight, src);
    }
    *pixels = *native ? session->native : session->frame;
    *stride = *native ? session->nativeWidth * 4 : FRAME_STRIDE;
    return *pixels != nullptr;
}

// Before the frame: a window frame is drawn for a new picture, not on every
// pass. A new frame that holds the picture already shown (a game drawing
// the same screen again) is taken without one. Under frameMutex.
static void ownPictureLook(GameWindowState* state, UiContext* ctx, PlaySession* session) {
    if (!session->frame || session->frameCounter == state->lastUploaded) return;
    int src[4], stride, first, last;
    bool native;
    const uint8_t* pixels;
    // A frame may be skipped only when the image on screen came from the same source and rectangle
    // and no row of it differs. If any of this is in doubt, a redraw is requested.
    if (state->scaledValid && state->keptPicture && state->gameTexture &&
        ownSource(session, src, &native, &pixels, &stride) && state->keptNative == (native ? 1 : 0) &&
        memcmp(state->keptRect, src, sizeof state->keptRect) == 0 &&
        !gameChangedRows(state->keptPicture, pixels, stride, src[0], src[1], src[2], src[3], &first, &last)) {
        // Both counters move on, so neither the upload nor the scaling looks at this frame again.
        // The game texture did not get it, hence the stale mark for a later plain drawing.
        state->lastUploaded = state->lastScaled = session->frameCounter;
        state->gameTextureStale = 1;
        return;
    }
    // lastUploaded stays as it is here. The request is therefore repeated on each pass until
    // ownUpload takes the frame.
    contextRequestRedraw(ctx);
}

// Once in a while on every pass: a game that ended, or a joined session
// that failed, is for the main window's next frame to see (it ends the
// session there), so the main window need not draw on every pass for it.
static void endLook(GameWindowState* state) {
    uint64_t now = clockNowNs();
    // Without a main window there is nobody to tell, and the time of the last look limits how
    // often the game's state is asked for.
    if (!g_launcher.main || now - state->endPollNs < GAME_END_POLL_NS) return;
    state->endPollNs = now;
    if (gameEnded(GAME_ENDED_OWN | GAME_ENDED_SESSION)) contextRequestRedraw(g_launcher.main);
}

void gameWindowFrame() {
    GameWindowState* state = &g_gameWindow;
    UiContext* ctx = state->window;
    if (!ctx) return;
    PlaySession* session = &g_play;
    // Comes before contextBegin, so an ended game is noticed even on passes where this window
    // draws nothing.
    endLook(state);
    if (session->state == PLAY_RUNNING) {
        // The lock covers only the look at the frame and is released before drawing, where the
        // upload and scaling steps lock again for themselves.
        std::lock_guard<std::mutex> lock(session->frameMutex);
        ownPictureLook(state, ctx, session);
    } else if (state->guest && state->guest->lock) {
        std::lock_guard<std::mutex> lock(*state->guest->lock);
        if (state->guest->width > 0 && state->guest->counter != state->guestTaken) contextRequestRedraw(ctx);
    }
    // A false result means either that there is nothing to draw on this pass or that the window is
    // to close. Only the second case ends the game.
    if (!contextBegin(ctx)) {
        if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) {
            // The reason and the marks are set before netStop, so whatever handles the end finds
            // out that the player closed the window.
            session->endReason = PLAY_END_WINDOW_CLOSED;
            if (g_playRun.backendRunning) g_playRun.closedByWindow = 1;
            FirstRunMarker* firstRun = &g_launcher.gamePage.firstRun;
            // A first-run step that was still going is marked as cut short, so it is not taken for
            // one that ran to its end.
            if (firstRun->active) {
                firstRun->active = 0;
                firstRun->exitState = FIRST_RUN_CUT_SHORT;
            }
            netStop();
        }
        return;
    }
    bool own = session->state == PLAY_RUNNING;
    gameWindowFit(contextWindow(ctx));
    bool picture = pictureDraw(state, ctx, session, own);
    // An own game without a picture yet still gets its overlay and input below. Only a guest is
    // sent to the waiting view.
    if (!picture && !own) {
        waitingView(state, ctx);
        return;
    }
    themeColorsGet(ctx);
    bool marked = overlayFrame(ctx);
    // When overlayFrame returns true, the notices, the game's input and the pointer hint are all
    // left out for this frame.
    if (!marked) {
        overlayNoticesDraw(ctx);
        playInput(ctx);
        playHintDraw(ctx);
    }
    // Motion still owed to the game, and a pointer lock asked for and not
    // yet held, are seen on the next frame; a new picture asks for its own.
    if ((own && (session->mouse.pendingDx || session->mouse.pendingDy)) || (state->locked && !state->lockActive))
        contextRequestRedraw(ctx);
    contextFrameEnd(ctx);
}
