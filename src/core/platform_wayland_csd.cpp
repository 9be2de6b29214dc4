// The title bar a window draws itself when the compositor does not decorate
// it: a subsurface above the content, painted by the processor.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stb/stb_truetype.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_wayland_internal.h"
#include "core/string_util.h"

namespace {

// Paints a window's title bar into shared memory and turns pointer input over it into resize,
// move, close, maximize and minimize requests. decorationListen asks for server-side decorations;
// any other answer before the window is configured leads to csdSetup, which creates the subsurface
// that the rest depends on. Pointer, title and font changes update window state and then call
// csdBarDraw, which compares a key of that state with the last one and paints a new buffer only on
// a difference. The session owns the font and the list of buffers not yet released.
constexpr int kBar = PLATFORM_TITLE_BAR_HEIGHT;
constexpr uint64_t kDoubleClickNs = 400000000ull;

constexpr uint32_t kOpaque = 0xFF000000u;
// Backgrounds are stored straight into pixels and so carry the opaque byte themselves; text and
// glyph colours leave it out because blend adds it.
constexpr uint32_t kBackActive = kOpaque | 0x2E2E33, kBackInactive = kOpaque | 0x26262A;
constexpr uint32_t kBottomLine = kOpaque | 0x1A1A1D;
constexpr uint32_t kTextActive = 0xE8E8EA, kTextInactive = 0x8C8C92;
constexpr uint32_t kHover = kOpaque | 0x45454C, kCloseHover = kOpaque | 0xC42B1C, kCloseGlyph = 0xFFFFFF;

// One flag for the whole process, so only the first decoration answer is logged, however many
// windows open.
bool g_decorationLogged = false;
uint32_t g_barCounter = 0;

// Bar pictures the compositor still holds; freed on release, or with the
// session when it ends first.
struct BarBuffer {
    wl_buffer* buffer;
    void* map;
    size_t length;
    PlatformSession* session;
    BarBuffer* next;
};

// Unlinks through a pointer to the previous link, so removing the head needs no special case. The
// record has to leave the session's list before it is freed, or csdSessionFree would visit it
// again.
void barBufferFree(BarBuffer* b) {
    for (BarBuffer** link = (BarBuffer**)&b->session->barBuffers; *link; link = &(*link)->next)
        if (*link == b) {
            *link = b->next;
            break;
        }
    wl_buffer_destroy(b->buffer);
    munmap(b->map, b->length);
    free(b);
}

void barBufferRelease(void* data, wl_buffer*) { barBufferFree((BarBuffer*)data); }

const wl_buffer_listener kBarBufferListener = {barBufferRelease};

struct Canvas {
    uint32_t* pixels;
    int width, height;
};

// Mixes one pixel per channel and clips to the canvas, so callers may pass coordinates outside it.
// Example: background 46, colour 232, coverage 128 gives (46 * 127 + 232 * 128) / 255 = 139.
void blend(Canvas& c, int x, int y, uint32_t colour, int coverage) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height || coverage <= 0) return;
    if (coverage > 255) coverage = 255;
    uint32_t d = c.pixels[(size_t)y * (size_t)c.width + (size_t)x];
    // The unused top byte is kept opaque: captures of some compositors copy
    // it as alpha.
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t dc = (d >> shift) & 0xFF, cc = (colour >> shift) & 0xFF;
        uint32_t v = (dc * (uint32_t)(255 - coverage) + cc * (uint32_t)coverage) / 255;
        out |= v << shift;
    }
    c.pixels[(size_t)y * (size_t)c.width + (size_t)x] = out;
}

// Draws an antialiased line with round ends by measuring each nearby pixel centre against the
// segment. The box is widened by the thickness plus one so that the soft rim is included.
void stroke(Canvas& c, float x0, float y0, float x1, float y1, float t, uint32_t colour) {
    float minX = fminf(x0, x1), maxX = fmaxf(x0, x1), minY = fminf(y0, y1), maxY = fmaxf(y0, y1);
    float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int row = (int)(minY - t - 1); row <= (int)(maxY + t + 1); row++)
        for (int col = (int)(minX - t - 1); col <= (int)(maxX + t + 1); col++) {
            float px = (float)col + 0.5f, py = (float)row + 0.5f;
            // Position of the closest point along the segment, clamped to 0..1 below so that it
            // stays between the ends. A zero-length segment takes 0 and becomes a dot instead of
            // dividing by zero.
            float k = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
            if (k < 0) k = 0;
            if (k > 1) k = 1;
            float ex = x0 + k * dx - px, ey = y0 + k * dy - py;
            float dist = sqrtf(ex * ex + ey * ey);
            // Full coverage inside the stroke, fading over one pixel at its rim. With t = 1.2, a
            // centre 0.5 away gets (1.1 - 0.5) * 255 = 153, and one 1.1 or further away gets
            // nothing.
            float cov = (t / 2 + 0.5f - dist) * 255.0f;
            if (cov > 0) blend(c, col, row, colour, cov > 255 ? 255 : (int)cov);
        }
}

void drawGlyph(Canvas& c, stbtt_fontinfo* font, int codepoint, float scale, float penX, int baseline,
               uint32_t colour) {
    int w = 0, h = 0, xo = 0, yo = 0;
    unsigned char* bitmap = stbtt_GetCodepointBitmap(font, scale, scale, codepoint, &w, &h, &xo, &yo);
    // Glyphs without an outline, such as a space, give no bitmap; drawTitle still advances the pen
    // for them.
    if (!bitmap) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) blend(c, (int)penX + xo + x, baseline + yo + y, colour, bitmap[y * w + x]);
    stbtt_FreeBitmap(bitmap, nullptr);
}

// Works in two passes: the first measures the whole title to learn whether it must be cut, the
// second draws characters until the limit. Without a font or a title the bar simply stays without
// text.
void drawTitle(WaylandWindow* w, Canvas& c, float s, uint32_t colour) {
    stbtt_fontinfo* font = (stbtt_fontinfo*)w->pub.session->font;
    if (!font || !w->title[0]) return;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(font, &ascent, &descent, &gap);
    if (ascent - descent <= 0) return;
    // Pixels per font unit, chosen so that ascent to descent spans 13 logical units. Descent is
    // normally negative, hence the subtraction.
    float fs = 13.0f * s / (float)(ascent - descent);
    int baseline = (int)(((float)c.height - 13.0f * s) / 2 + fs * (float)ascent);
    float total = 0;
    for (const char* p = w->title; *p;) {
        uint32_t cp = utf8Decode(&p);
        int adv, lsb;
        stbtt_GetCodepointHMetrics(font, (int)cp, &adv, &lsb);
        total += (float)adv * fs;
    }
    // Leaves 14 units on the left and 148 on the right, which covers the 138 units of buttons plus
    // a gap of 10. An 800-wide bar at scale 1 has 638 for text; a 10-wide ellipsis lowers the
    // limit for a cut title to 628.
    float available = (float)c.width - 148 * s - 14 * s;
    // Glyph index 0 means the font lacks the character, so a plain full stop marks the cut
    // instead.
    int ellipsis = stbtt_FindGlyphIndex(font, 0x2026) ? 0x2026 : '.';
    int eadv, elsb;
    stbtt_GetCodepointHMetrics(font, ellipsis, &eadv, &elsb);
    bool cut = total > available;
    float limit = cut ? available - (float)eadv * fs : available;
    float pen = 14 * s;
    for (const char* p = w->title; *p;) {
        uint32_t cp = utf8Decode(&p);
        int adv, lsb;
        stbtt_GetCodepointHMetrics(font, (int)cp, &adv, &lsb);
        if (pen + (float)adv * fs - 14 * s > limit) break;
        drawGlyph(c, font, (int)cp, fs, pen, baseline, colour);
        pen += (float)adv * fs;
    }
    if (cut) drawGlyph(c, font, ellipsis, fs, pen, baseline, colour);
}

// Paints from the right edge inwards. The slot width has to agree with the 46-unit bands in
// barUpdateHover, or the highlight and the clickable area drift apart.
void drawButtons(WaylandWindow* w, Canvas& c, float s, uint32_t glyph) {
    float bw = WL_BAR_BUTTON_WIDTH * s;
    float f = 5 * s, t = 1.2f * s;
    // The last row holds the dividing line, so centring and the hover fill both leave it out.
    float cy = (float)(c.height - 1) / 2;
    for (int slot = 0; slot < 3; slot++) {
        float left = (float)c.width - bw * (float)(slot + 1);
        float cx = left + bw / 2;
        int button = 3 - slot;  // slot 0 close (3), 1 maximize (2), 2 minimize (1)
        uint32_t colour = glyph;
        if (w->hoveredButton == button) {
            uint32_t fill = button == 3 ? kCloseHover : kHover;
            if (button == 3) colour = kCloseGlyph;
            int from = (int)lroundf(left), to = (int)lroundf(left + bw);
            if (from < 0) from = 0;
            if (to > c.width) to = c.width;
            for (int y = 0; y < c.height - 1; y++)
                for (int x = from; x < to; x++) c.pixels[(size_t)y * (size_t)c.width + (size_t)x] = fill;
        }
        if (button == 1) {
            stroke(c, cx - f, cy + 0.6f * f, cx + f, cy + 0.6f * f, t, colour);
        } else if (button == 2 && !w->maximized) {
            stroke(c, cx - f, cy - f, cx + f, cy - f, t, colour);
            stroke(c, cx + f, cy - f, cx + f, cy + f, t, colour);
            stroke(c, cx + f, cy + f, cx - f, cy + f, t, colour);
            stroke(c, cx - f, cy + f, cx - f, cy - f, t, colour);
        } else if (button == 2) {
            // A maximized window gets the restore picture: a full square in front, then only the
            // visible edges of a second one behind it, up and to the right.
            float l = cx - 0.75f * f, r = cx + 0.3f * f, tp = cy - 0.3f * f, b = cy + f;
            stroke(c, l, tp, r, tp, t, colour);
            stroke(c, r, tp, r, b, t, colour);
            stroke(c, r, b, l, b, t, colour);
            stroke(c, l, b, l, tp, t, colour);
            stroke(c, cx - 0.3f * f, cy - 0.3f * f, cx - 0.3f * f, cy - f, t, colour);
            stroke(c, cx - 0.3f * f, cy - f, cx + f, cy - f, t, colour);
            stroke(c, cx + f, cy - f, cx + f, cy + 0.3f * f, t, colour);
            stroke(c, cx + f, cy + 0.3f * f, cx + 0.3f * f, cy + 0.3f * f, t, colour);
        } else {
            stroke(c, cx - f, cy - f, cx + f, cy + f, t, colour);
            stroke(c, cx - f, cy + f, cx + f, cy - f, t, colour);
        }
    }
}

void toggleMaximize(WaylandWindow* w) {
    if (!w->toplevel) return;
    if (w->maximized) xdg_toplevel_unset_maximized(w->toplevel);
    else xdg_toplevel_set_maximized(w->toplevel);
}

// Returns xdg_toplevel resize edge values: 1 top, 4 left, 8 right, 5 top-left, 9 top-right, and 0
// for none. Corners reach further along the top than the side strips are wide, which makes them
// easier to grab. Bottom edges belong to csdContentEdge.
int barEdgeAt(WaylandWindow* w, double x, double y) {
    if (w->maximized) return 0;
    int edge = 0;
    if (x < WL_BAR_MARGIN) edge = y < WL_BAR_MARGIN ? 5 : 4;
    else if (x < WL_BAR_CORNER) edge = y < WL_BAR_MARGIN ? 5 : 0;
    else edge = y < WL_BAR_MARGIN ? 1 : 0;
    if (x >= w->logicalW - WL_BAR_MARGIN || (y < WL_BAR_MARGIN && x >= w->logicalW - WL_BAR_CORNER)) {
        // Right, or top-right from top; a left edge this close to the right
        // end only happens on tiny windows.
        if (edge == 0) edge = 8;
        else if (edge == 1 || edge == 5) edge = 9;
        else edge = 8;
    }
    return edge;
}

void barCursor(WaylandWindow* w) {
    PlatformSession* s = w->pub.session;
    // The cursor shape request needs the serial of a pointer enter, so nothing is sent before
    // csdPointerEnter has stored one.
    if (!s->cursorShapeDevice || !w->barEnterSerial) return;
    uint32_t value = w->barEdge ? cursorEdgeValue(w->barEdge) : 1;
    wp_cursor_shape_device_v1_set_shape(s->cursorShapeDevice, w->barEnterSerial, value);
}

// Resize edges win over buttons, so a pointer on the top strip above the close button resizes. The
// position is kept in the session because button events arrive without one, and csdPointerButton
// reads it there.
void barUpdateHover(WaylandWindow* w, double x, double y, bool entered) {
    PlatformSession* s = w->pub.session;
    s->barX = x;
    s->barY = y;
    int edge = barEdgeAt(w, x, y);
    int hovered = 0;
    if (!edge && y >= 0 && y < kBar) {
        // Distance from the right end in logical units. In an 800-wide window x = 760 gives 40,
        // the close button; x = 700 gives 100, minimize; x = 662 gives 138, already free bar.
        double d = w->logicalW - x;
        if (d >= 0 && d < 46) hovered = 3;
        else if (d >= 46 && d < 92) hovered = 2;
        else if (d >= 92 && d < 138) hovered = 1;
    }
    w->hoveredButton = hovered;
    // After an enter the cursor has to be set again even if the edge is the same, since the shape
    // does not carry over from the surface the pointer came from.
    if (edge != w->barEdge || entered) {
        w->barEdge = edge;
        barCursor(w);
    }
    csdBarDraw(&w->pub);
}

void decorationConfigure(void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
    WaylandWindow* w = (WaylandWindow*)data;
    if (mode != ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE) {
        if (!w->pub.configured) csdSetup(w);
        if (!g_decorationLogged)
            LOGF(LOG_WARN, "wayland: compositor refused server-side decorations, the window draws its own title bar");
    } else if (!g_decorationLogged) {
        LOGF(LOG_INFO, "wayland: server-side decorations accepted");
    }
    g_decorationLogged = true;
}

const zxdg_toplevel_decoration_v1_listener kDecorationListener = {decorationConfigure};

}  // namespace

void decorationListen(WaylandWindow* w) {
    zxdg_toplevel_decoration_v1_add_listener(w->decoration, &kDecorationListener, w);
    // This is only a request; the compositor's choice arrives later in decorationConfigure, so the
    // listener is attached first.
    zxdg_toplevel_decoration_v1_set_mode(w->decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}

// Creates the bar once; repeated calls return at barOn. That flag is set only after surface and
// subsurface both exist, so other code may take it as proof of them. The viewport stays optional.
void csdSetup(WaylandWindow* w) {
    if (w->barOn) return;
    PlatformSession* s = w->pub.session;
    if (!s->subcompositor || !s->shm) {
        LOGF(LOG_WARN, "wayland: no title bar can be drawn, the compositor offers no subsurfaces");
        return;
    }
    w->barSurface = wl_compositor_create_surface(s->compositor);
    if (!w->barSurface) return;
    w->barSubsurface = wl_subcompositor_get_subsurface(s->subcompositor, w->barSurface, w->surface);
    if (!w->barSubsurface) {
        wl_surface_destroy(w->barSurface);
        w->barSurface = nullptr;
        return;
    }
    // Lets a bar commit show at once, so hover changes need not wait for the content surface to
    // commit.
    wl_subsurface_set_desync(w->barSubsurface);
    if (s->viewporter) w->barViewport = wp_viewporter_get_viewport(s->viewporter, w->barSurface);
    w->barOn = 1;
    LOGF(LOG_INFO, "wayland: the window draws its own title bar");
}

// The viewport and subsurface go before the surface they belong to. Clearing the pointers makes a
// second call harmless and lets csdSetup build a new bar.
void csdDestroyBar(WaylandWindow* w) {
    if (w->barViewport) wp_viewport_destroy(w->barViewport);
    if (w->barSubsurface) wl_subsurface_destroy(w->barSubsurface);
    if (w->barSurface) wl_surface_destroy(w->barSurface);
    w->barViewport = nullptr;
    w->barSubsurface = nullptr;
    w->barSurface = nullptr;
    w->barOn = 0;
}

// Has to run while the display connection is still open, because freeing a bar buffer also
// destroys its wl_buffer.
void csdSessionFree(PlatformSession* s) {
    while (s->barBuffers) barBufferFree((BarBuffer*)s->barBuffers);
    free(s->font);
    free(s->fontBytes);
    s->font = nullptr;
    s->fontBytes = nullptr;
}

int windowHasClientTitleBar(PlatformWindow* window) { return window ? wlWin(window)->barOn : 0; }

// Can be called after any state change: an unchanged key ends it early. Otherwise it allocates a
// fresh buffer instead of repainting the old one, which the compositor may still be reading.
void csdBarDraw(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->barOn || !w->xdgSurface || w->isPopup || w->logicalW < 1 || w->logicalH < 1 || !windowLive(w))
        return;
    PlatformSession* s = w->pub.session;
    if (w->fullscreen) {
        xdg_surface_set_window_geometry(w->xdgSurface, 0, 0, w->logicalW, w->logicalH);
        wl_subsurface_set_position(w->barSubsurface, 0, 0);
    } else {
        // The bar lies above the content's origin, so the geometry starts at -kBar and grows by
        // kBar to count it as part of the window. Geometry and position are sent before the key
        // check and take effect with the content surface's next commit.
        xdg_surface_set_window_geometry(w->xdgSurface, 0, -kBar, w->logicalW, w->logicalH + kBar);
        wl_subsurface_set_position(w->barSubsurface, 0, -kBar);
    }
    // Packs the remaining visible state into separate bits. Close hovered (3), active (8),
    // maximized (16), not fullscreen (32) and generation 1 (64) give 123. The generation stands in
    // for title and font, which the key does not hold.
    int bits = (w->fullscreen ? 0 : 32) | w->hoveredButton | (w->activated ? 8 : 0) | (w->maximized ? 16 : 0) |
               (int)(w->barGeneration * 64);
    int key[4] = {w->logicalW, w->fullscreen ? 0 : kBar, w->scale120, bits};
    if (w->barDrawn && !memcmp(key, w->barKey, sizeof key)) return;
    memcpy(w->barKey, key, sizeof key);
    w->barDrawn = 1;
    if (w->fullscreen) {
        // Attaching no buffer unmaps the bar while fullscreen; leaving fullscreen changes the key,
        // so it is painted again.
        wl_surface_attach(w->barSurface, nullptr, 0, 0);
        wl_surface_commit(w->barSurface);
        return;
    }
    float scale = w->pub.scale;
    // Without a viewport only whole buffer scales are possible. At scale 1.5 an 800-wide bar is
    // 1200 pixels with a viewport, but 1600 at buffer scale 2 without.
    if (!w->barViewport) scale = roundf(scale);
    if (scale < 1) scale = 1;
    int pw = (int)((float)w->logicalW * scale + 0.5f), ph = (int)((float)kBar * scale + 0.5f);
    if (pw < 1 || ph < 1) return;
    char name[64];
    snprintf(name, sizeof name, "/talvo-bar-%d-%u", (int)getpid(), g_barCounter++);
    size_t length = (size_t)pw * (size_t)ph * 4;
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;
    // The name is needed only to obtain the descriptor; removing it now leaves nothing behind if
    // the process dies.
    shm_unlink(name);
    if (ftruncate(fd, (off_t)length) != 0) {
        close(fd);
        return;
    }
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return;
    }
    BarBuffer* record = (BarBuffer*)calloc(1, sizeof(BarBuffer));
    wl_shm_pool* pool = record ? wl_shm_create_pool(s->shm, fd, (int32_t)length) : nullptr;
    wl_buffer* buffer = pool ? wl_shm_pool_create_buffer(pool, 0, pw, ph, pw * 4, WL_SHM_FORMAT_XRGB8888) : nullptr;
    // The buffer keeps the pool's memory alive, and the mapping survives closing the descriptor,
    // so both can go at once.
    if (pool) wl_shm_pool_destroy(pool);
    close(fd);
    if (!buffer) {
        free(record);
        munmap(map, length);
        return;
    }
    record->buffer = buffer;
    record->map = map;
    record->length = length;
    record->session = s;
    record->next = (BarBuffer*)s->barBuffers;
    // From here the session list owns the record, its mapping and its buffer, until the release
    // event or csdSessionFree.
    s->barBuffers = record;
    wl_buffer_add_listener(buffer, &kBarBufferListener, record);

    Canvas c = {(uint32_t*)map, pw, ph};
    uint32_t back = w->activated ? kBackActive : kBackInactive;
    uint32_t text = w->activated ? kTextActive : kTextInactive;
    for (size_t i = 0; i < (size_t)pw * (size_t)ph; i++) c.pixels[i] = back;
    for (int x = 0; x < pw; x++) c.pixels[(size_t)(ph - 1) * (size_t)pw + (size_t)x] = kBottomLine;
    drawTitle(w, c, scale, text);
    drawButtons(w, c, scale, text);
    if (w->barViewport) {
        wl_surface_set_buffer_scale(w->barSurface, 1);
        wp_viewport_set_destination(w->barViewport, w->logicalW, kBar);
    } else {
        wl_surface_set_buffer_scale(w->barSurface, (int32_t)scale);
    }
    wl_surface_attach(w->barSurface, buffer, 0, 0);
    wl_surface_damage_buffer(w->barSurface, 0, 0, pw, ph);
    wl_surface_commit(w->barSurface);
    wl_display_flush(s->display);
}

void windowSetTitle(PlatformWindow* window, const char* title) {
    WaylandWindow* w = wlWin(window);
    if (!w || !title || !windowLive(w)) return;
    if (w->toplevel) xdg_toplevel_set_title(w->toplevel, title);
    // Kept even when there is no bar, so one created later can show it.
    snprintf(w->title, sizeof w->title, "%s", title);
    w->barGeneration++;
    csdBarDraw(window);
}

// The first usable font serves the whole session and later calls are ignored. The bytes are copied
// because stb_truetype keeps pointing into them, so they must live as long as the font.
void windowSetTitleFont(PlatformWindow* window, const uint8_t* bytes, int length) {
    WaylandWindow* w = wlWin(window);
    if (!w || !bytes || length < 16 || !w->pub.session) return;
    PlatformSession* s = w->pub.session;
    if (s->font) return;
    uint8_t* copy = (uint8_t*)malloc((size_t)length);
    stbtt_fontinfo* font = (stbtt_fontinfo*)calloc(1, sizeof(stbtt_fontinfo));
    if (!copy || !font) {
        free(copy);
        free(font);
        return;
    }
    memcpy(copy, bytes, (size_t)length);
    int offset = stbtt_GetFontOffsetForIndex(copy, 0);
    if (offset < 0 || !stbtt_InitFont(font, copy, offset)) {
        free(copy);
        free(font);
        return;
    }
    s->fontBytes = copy;
    s->font = font;
    // The font is shared, so each window's generation is raised to get its bar past the key check.
    for (WaylandWindow* it = s->windows; it; it = it->next) {
        it->barGeneration++;
        csdBarDraw(&it->pub);
    }
}

// Pointer over the bar and the content edges ---------------------------------

void csdPointerEnter(WaylandWindow* w, uint32_t serial, double x, double y) {
    w->barEnterSerial = serial;
    barUpdateHover(w, x, y, true);
}

void csdPointerMotion(WaylandWindow* w, double x, double y) { barUpdateHover(w, x, y, false); }

// Forgetting the pressed button here means a press that leaves the bar no longer counts as a
// click.
void csdPointerLeave(WaylandWindow* w) {
    w->hoveredButton = 0;
    w->pressedButton = 0;
    w->barEdge = 0;
    csdBarDraw(&w->pub);
}

// Edges and free bar act on the press, since the compositor takes over the resize or move with
// that serial. Buttons act on the release, and only if the pointer is still on the button that was
// pressed.
void csdPointerButton(WaylandWindow* w, uint32_t serial, uint32_t button, uint32_t state) {
    PlatformSession* s = w->pub.session;
    if (!w->toplevel || !s->seat) return;
    bool press = state == WL_POINTER_BUTTON_STATE_PRESSED;
    if (button == 0x111 && press) {
        if (!w->barEdge && s->barY >= 0 && s->barY < kBar && w->logicalW - s->barX >= 138)
            xdg_toplevel_show_window_menu(w->toplevel, s->seat, serial, (int32_t)s->barX, (int32_t)s->barY);
        return;
    }
    if (button != 0x110) return;
    if (press) {
        if (w->barEdge) {
            xdg_toplevel_resize(w->toplevel, s->seat, serial, (uint32_t)w->barEdge);
        } else if (w->hoveredButton) {
            w->pressedButton = w->hoveredButton;
        } else {
            uint64_t now = clockNowNs();
            // Presses at 1000 ms and 1300 ms toggle maximize, as 300 is below 400. Resetting the
            // time to 0 keeps a third quick press from toggling back.
            if (w->lastBarClickNs && now - w->lastBarClickNs < kDoubleClickNs) {
                toggleMaximize(w);
                w->lastBarClickNs = 0;
            } else {
                w->lastBarClickNs = now;
                xdg_toplevel_move(w->toplevel, s->seat, serial);
            }
        }
        return;
    }
    int pressed = w->pressedButton;
    w->pressedButton = 0;
    if (!pressed || pressed != w->hoveredButton) return;
    if (pressed == 3) windowRequestClose(w);
    else if (pressed == 2) toggleMaximize(w);
    else xdg_toplevel_set_minimized(w->toplevel);
}

// Returns whether the edge changed, not the edge itself, which is left in contentEdge. The top is
// not tested because the bar sits there.
int csdContentEdge(WaylandWindow* w, double x, double y) {
    int edge = 0;
    if (w->barOn && !w->maximized && !w->fullscreen && !w->pub.pointerLocked) {
        if (x >= w->logicalW - WL_RESIZE_MARGIN) edge = 8;
        else if (x < WL_RESIZE_MARGIN) edge = 4;
        // Adding the bottom bit turns left (4) into bottom-left (6) and right (8) into
        // bottom-right (10).
        if (y >= w->logicalH - WL_RESIZE_MARGIN) edge |= 2;
    }
    if (edge == w->contentEdge) return 0;
    w->contentEdge = edge;
    return 1;
}
