/*
 * Turns one request into a private copy of the game's picture and leaves scaling and PNG writing
 * to a thread. gameScreenshot fills the single slot g_shot, and playShotWork reads it, claims a
 * pair of file names and writes both files. No lock covers the slot: shotBusy and the join decide
 * which thread may touch it. playShotJoin must run before the slot is torn down, because the
 * writer uses it until it ends.
 */
#include "play/screenshot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <unistd.h>

#include "controls/png_write.h"
#include "core/log.h"
#include "base/folders.h"

// Filled by the main thread only while shotBusy is 0. Once the flag is set, the writer owns the
// pixels until it clears the flag.
static PlayShot g_shot;
static time_t (*g_timeOverride)() = nullptr;

void screenshotSetTimeOverride(time_t (*now)()) { g_timeOverride = now; }

void screenshotDir(int gameId, char out[SCREENSHOT_DIR_BYTES]) {
    char data[FOLDER_PATH_MAX];
    dataDir(data);
    snprintf(out, SCREENSHOT_DIR_BYTES, "%s/screenshots/%d", data, gameId);
}

void screenshotScaledSize(int w, int h, bool native, int* outWidth, int* outHeight) {
    // A picture that is not native gets the fixed size whatever its crop, and so does an empty
    // one, which also keeps the division below away from zero.
    if (!native || w <= 0 || h <= 0) {
        *outWidth = SCREENSHOT_DOS_WIDTH;
        *outHeight = SCREENSHOT_DOS_HEIGHT;
        return;
    }
    const long L = SCREENSHOT_NATIVE_LONG_SIDE;
    long longer = w >= h ? w : h, shorter = w >= h ? h : w;
    // Adding half the divisor rounds to the nearest pixel. For 800x600 this is (600 * 1280 + 400)
    // / 800 = 960, so the result is 1280x960; a 600x800 picture gives 960x1280.
    long side = (shorter * L + longer / 2) / longer;
    if (side < 1) side = 1;
    *outWidth = w >= h ? (int)L : (int)side;
    *outHeight = w >= h ? (int)side : (int)L;
}

// Averages the block of source pixels behind each output pixel and drops the fourth byte. The
// callers' rule that W < w and H < h gives every block at least one pixel.
static void scaleBox(const uint8_t* src, int w, int h, uint8_t* dst, int W, int H) {
    for (int y = 0; y < H; y++) {
        // Each block ends where the next begins, so no source row is skipped or counted twice.
        // With h = 5 and H = 2 the rows are 0 to 1 and 2 to 4.
        int y0 = (int)((long)y * h / H), y1 = (int)((long)(y + 1) * h / H);
        for (int x = 0; x < W; x++) {
            int x0 = (int)((long)x * w / W), x1 = (int)((long)(x + 1) * w / W);
            unsigned long sum[3] = {0, 0, 0}, count = 0;
            for (int sy = y0; sy < y1; sy++) {
                const uint8_t* p = src + ((size_t)sy * w + x0) * 4;
                for (int sx = x0; sx < x1; sx++, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    count++;
                }
            }
            uint8_t* o = dst + ((size_t)y * W + x) * 3;
            for (int c = 0; c < 3; c++) o[c] = count ? (uint8_t)((sum[c] + count / 2) / count) : 0;
        }
    }
}

// One axis of the sharp enlargement: the two source indices and the weight
// of the second, for each output position.
struct Tap {
    int a, b;
    double f;
};

// Treats the source as if each pixel were first repeated k times, then samples that longer row
// linearly. With src 2, n 3 and k 2 the positions are 0.17, 1.5 and 2.83: the first output is
// pixel 0, the second an even mix, the third pixel 1. Only outputs near a pixel border blend,
// which keeps the insides flat.
static void tapsMake(Tap* taps, int n, int src, int k) {
    const long big = (long)src * k;
    for (int x = 0; x < n; x++) {
        double pos = ((double)x + 0.5) * (double)big / (double)n - 0.5;
        if (pos < 0) pos = 0;
        long i = (long)pos;
        if (i > big - 1) i = big - 1;
        double f = pos - (double)i;
        if (f > 1) f = 1;
        taps[x].a = (int)(i / k);
        // The last repeated pixel has no right neighbour, so it is paired with itself rather than
        // with an index past the row.
        taps[x].b = i + 1 < big ? (int)((i + 1) / k) : (int)(i / k);
        taps[x].f = f;
    }
}

// Works out the taps once per column and once per row, then blends four source pixels for each
// output. Returns false with dst untouched when the tap tables cannot be allocated.
static bool scaleSharp(const uint8_t* src, int w, int h, uint8_t* dst, int W, int H) {
    // Both divisions round up, so the repeated picture is at least as large as the output. From
    // 320x200 to 1600x1200 kx is 5 and ky is 6, and k = 6 serves both axes.
    int kx = (W + w - 1) / w, ky = (H + h - 1) / h;
    int k = kx > ky ? kx : ky;
    if (k < 1) k = 1;
    Tap* cols = (Tap*)malloc(sizeof(Tap) * (size_t)W);
    Tap* rows = (Tap*)malloc(sizeof(Tap) * (size_t)H);
    if (!cols || !rows) {
        free(cols);
        free(rows);
        return false;
    }
    tapsMake(cols, W, w, k);
    tapsMake(rows, H, h, k);
    for (int y = 0; y < H; y++) {
        const uint8_t* r0 = src + (size_t)rows[y].a * w * 4;
        const uint8_t* r1 = src + (size_t)rows[y].b * w * 4;
        double fy = rows[y].f;
        uint8_t* o = dst + (size_t)y * W * 3;
        for (int x = 0; x < W; x++, o += 3) {
            const Tap& t = cols[x];
            for (int c = 0; c < 3; c++) {
                double top = r0[t.a * 4 + c] + (r0[t.b * 4 + c] - r0[t.a * 4 + c]) * t.f;
                double bottom = r1[t.a * 4 + c] + (r1[t.b * 4 + c] - r1[t.a * 4 + c]) * t.f;
                // The cast cuts off the fraction, so 0.5 is added to round to nearest. Blends of
                // bytes stay within 0 to 255, so the sum fits.
                o[c] = (uint8_t)(top + (bottom - top) * fy + 0.5);
            }
        }
    }
    free(cols);
    free(rows);
    return true;
}

void screenshotScale(const uint8_t* rgba, int w, int h, uint8_t* rgb, int W, int H) {
    // A picture that shrinks on one axis only takes the other path, since a block on the growing
    // axis could be empty.
    if (W < w && H < h) {
        scaleBox(rgba, w, h, rgb, W, H);
        return;
    }
    // Without memory for the tables the output becomes black, so the caller never writes
    // uninitialised bytes to a file.
    if (!scaleSharp(rgba, w, h, rgb, W, H)) memset(rgb, 0, (size_t)W * H * 3);
}

// Claims a free name: neither file may exist, and the native one is made
// here so that two writers can never take the same name.
static bool shotNames(const char* dir, int W, int H, char native[SCREENSHOT_PATH_BYTES],
                      char scaled[SCREENSHOT_PATH_BYTES]) {
    time_t now = g_timeOverride ? g_timeOverride() : time(nullptr);
    struct tm local;
    char stamp[32];
    if (!localtime_r(&now, &local) || strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) return false;
    for (int variant = 1; variant <= SCREENSHOT_NAME_VARIANTS; variant++) {
        char base[48];
        if (variant == 1)
            snprintf(base, sizeof base, "%s", stamp);
        else
            snprintf(base, sizeof base, "%s-%d", stamp, variant);
        snprintf(native, SCREENSHOT_PATH_BYTES, "%s/%s.png", dir, base);
        snprintf(scaled, SCREENSHOT_PATH_BYTES, "%s/%s-%dx%d.png", dir, base, W, H);
        // A leftover scaled file blocks the name too, even when its native partner is gone, so an
        // old shot is not overwritten.
        if (access(scaled, F_OK) == 0) continue;
        int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only a taken name is worth another variant. Other errors, such as a missing folder,
            // would meet the next name as well.
            if (errno == EEXIST) continue;
            return false;
        }
        close(fd);
        return true;
    }
    return false;
}

// Uses nothing from the session, only the slot. The two files are independent: if the native one
// fails, the scaled one is still tried.
void playShotWork(PlaySession* session) {
    (void)session;
    PlayShot* shot = &g_shot;
    int W = 0, H = 0;
    screenshotScaledSize(shot->width, shot->height, shot->native != 0, &W, &H);
    char native[SCREENSHOT_PATH_BYTES], scaled[SCREENSHOT_PATH_BYTES];
    // shotNames can fail before it builds a path, and the warning below prints native, so it
    // starts out as the folder.
    snprintf(native, sizeof native, "%s", shot->dir);
    if (!shotNames(shot->dir, W, H, native, scaled)) {
        logWrite(LOG_WARN, __FILE__, __LINE__, "playShotWork", "shot: %s could not be written", native);
    } else {
        if (pngWrite(native, shot->width, shot->height, 4, shot->pixels)) {
            logWrite(LOG_INFO, __FILE__, __LINE__, "playShotWork", "shot: %dx%d saved to %s", shot->width,
                     shot->height, native);
        } else {
            // Removes the file that shotNames created to claim the name, so a failed write leaves
            // no broken picture behind.
            unlink(native);
            logWrite(LOG_WARN, __FILE__, __LINE__, "playShotWork", "shot: %s could not be written", native);
        }
        uint8_t* rgb = (uint8_t*)malloc((size_t)W * H * 3);
        if (rgb) {
            screenshotScale(shot->pixels, shot->width, shot->height, rgb, W, H);
            if (pngWrite(scaled, W, H, 3, rgb))
                logWrite(LOG_INFO, __FILE__, __LINE__, "playShotWork", "shot: %dx%d saved to %s", W, H, scaled);
            else
                logWrite(LOG_WARN, __FILE__, __LINE__, "playShotWork", "shot: %s could not be written", scaled);
            free(rgb);
        }
    }
    free(shot->pixels);
    shot->pixels = nullptr;
    // Must stay last: from here the main thread may join this thread and fill the slot again.
    shot->shotBusy.store(0);
}

bool playShotBusy() { return g_shot.shotBusy.load() != 0; }

void playShotJoin() {
    // The join comes first because the writer reads the slot without a lock. After a finished shot
    // pixels is already null and the free does nothing.
    if (g_shot.writer.joinable()) g_shot.writer.join();
    free(g_shot.pixels);
    g_shot.pixels = nullptr;
    g_shot.width = 0;
    g_shot.height = 0;
    g_shot.native = 0;
    g_shot.dir[0] = 0;
    g_shot.shotBusy.store(0);
}

// Copies the picture to show into new memory; frameMutex is held.
static uint8_t* pictureCopy(PlaySession* session, int* w, int* h, int* native) {
    const uint8_t* src = nullptr;
    int width = 0, height = 0, stride = 0, left = 0, top = 0;
    // The native picture wins over the frame when both exist. Its rows are packed, so its stride
    // is its own width.
    if (session->nativeWidth > 0 && session->native) {
        src = session->native;
        width = session->nativeWidth;
        height = session->nativeHeight;
        stride = width;
        *native = 1;
    } else if (session->frame) {
        src = session->frame;
        stride = PLAY_FRAME_WIDTH;
        width = PLAY_FRAME_WIDTH;
        height = PLAY_FRAME_HEIGHT;
        // A crop outside the frame is ignored and the whole frame is used, which keeps the row
        // copies inside the buffer. A valid 640x400 crop starts at left 40 and top 40.
        if (session->cropValid && session->cropWidth >= 1 && session->cropWidth <= PLAY_FRAME_WIDTH &&
            session->cropHeight >= 1 && session->cropHeight <= PLAY_FRAME_HEIGHT) {
            width = session->cropWidth;
            height = session->cropHeight;
            left = (PLAY_FRAME_WIDTH - width) / 2;
            top = (PLAY_FRAME_HEIGHT - height) / 2;
        }
        *native = 0;
    }
    if (!src || width <= 0 || height <= 0) return nullptr;
    uint8_t* copy = (uint8_t*)malloc((size_t)width * height * 4);
    if (!copy) return nullptr;
    for (int y = 0; y < height; y++)
        memcpy(copy + (size_t)y * width * 4, src + ((size_t)(top + y) * stride + left) * 4, (size_t)width * 4);
    *w = width;
    *h = height;
    return copy;
}

void gameScreenshot(PlaySession* session, int gameId) {
    char dir[SCREENSHOT_DIR_BYTES];
    screenshotDir(gameId, dir);
    dirMakeAll(dir);
    bool started = false;
    if (session && session->launched && session->state == PLAY_RUNNING && !g_shot.shotBusy.load()) {
        // A finished writer is still joinable, and assigning a new thread over a joinable one
        // would end the program. shotBusy is 0 here, so the wait is short.
        if (g_shot.writer.joinable()) g_shot.writer.join();
        snprintf(g_shot.dir, sizeof g_shot.dir, "%s", dir);
        int w = 0, h = 0, native = 0;
        uint8_t* copy;
        {
            // The lock covers only the copy; the slow encoding runs later on the copy, so the
            // capture side is not held up.
            std::lock_guard<std::mutex> lock(session->frameMutex);
            copy = pictureCopy(session, &w, &h, &native);
        }
        if (copy) {
            g_shot.pixels = copy;
            g_shot.width = w;
            g_shot.height = h;
            g_shot.native = native;
            // Set before the thread starts. Set afterwards, it could overwrite the clear of a
            // quick writer and block every later shot.
            g_shot.shotBusy.store(1);
            try {
                g_shot.writer = std::thread(playShotWork, session);
                started = true;
            } catch (const std::system_error&) {
                // No writer exists to free the copy or clear the flag, so both are undone here and
                // a later request can try again.
                free(copy);
                g_shot.pixels = nullptr;
                g_shot.shotBusy.store(0);
            }
        }
    }
    if (!started) logWrite(LOG_WARN, __FILE__, __LINE__, "gameScreenshot", "shot: no screenshot was taken");
}
