// OpenGL textures: one GL texture object each, its name the slot the spans
// carry. First uploads go through three rotating pixel-unpack buffers so a
// new upload never waits on the transfer before it.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gl/gl_gpu.h"
#include "gpu/renderer.h"

namespace {

// Test override for the size limit. It is read only when a Gpu has no cached limit yet, so it must
// be set before that Gpu's first gpuTexLimit call to have an effect.
int32_t g_reportOn = 0, g_reportValue = 0;

// Null when the texture, its renderer or the renderer's gpu is missing; callers use that to skip
// GL work.
Gpu* gpuOf(const Texture* t) { return t && t->renderer ? t->renderer->gpu : nullptr; }

// Acts on whichever texture is bound to GL_TEXTURE_2D, so the caller binds first. Only 1 repeats;
// other values clamp.
void applyWrap(int32_t wrap) {
    GLint mode = wrap == 1 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
}

// Like applyWrap, this needs the texture bound. Setting the minifying filter is required: GL's
// default expects mipmaps, and as only level 0 is ever filled, the texture would be incomplete and
// not sample properly.
void applyFilter(int32_t filter) {
    GLint mode = filter == 1 ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
}

}  // namespace

void glTestReportMaxTexture(int32_t on, int32_t value) {
    g_reportOn = on ? 1 : 0;
    g_reportValue = value;
}

// Asks the driver once and keeps the answer in the Gpu. A null renderer gives 0, while a renderer
// without a Gpu gives the default and caches nothing.
int32_t gpuTexLimit(const Renderer* r) {
    if (!r) return 0;
    Gpu* g = r->gpu;
    if (!g) return GPU_DEFAULT_MAX_TEXTURE;
    if (g->maxTextureSize == 0) {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        if (g_reportOn) size = g_reportValue;
        // Zero means "not asked yet", so an answer of zero or less, from the driver or the test
        // override, is replaced by the default.
        g->maxTextureSize = size > 0 ? size : GPU_DEFAULT_MAX_TEXTURE;
    }
    return g->maxTextureSize;
}

int32_t gpuMaxTextureSize(const Renderer* r) { return gpuTexLimit(r); }

// Clearing uploadMade lets the next gpuTexCreate with pixels make the buffers again, starting from
// the first one.
void gpuTexFreeUploads(Gpu* g) {
    if (!g || !g->uploadMade) return;
    glDeleteBuffers(GL_UPLOAD_BUFFERS, g->uploadBuffers);
    memset(g->uploadBuffers, 0, sizeof g->uploadBuffers);
    g->uploadMade = 0;
    g->uploadNext = 0;
}

// Expects pixels as tightly packed RGBA rows, width * height * 4 bytes, or null for storage with
// undefined contents. Returns null on bad arguments or when allocation of the struct or the GL
// name fails.
Texture* gpuTexCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* pixels, int32_t filter) {
    if (!r || !r->gpu || width <= 0 || height <= 0) return nullptr;
    Gpu* g = r->gpu;
    // Zeroed memory leaves wrap at 0, which agrees with the applyWrap(0) below.
    Texture* t = (Texture*)calloc(1, sizeof(Texture));
    if (!t) return nullptr;
    t->renderer = r;
    t->width = width;
    t->height = height;
    t->filter = filter ? 1 : 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) {
        LOGF(LOG_ERROR, "textureCreate: glGenTextures failed");
        free(t);
        return nullptr;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    applyFilter(t->filter);
    applyWrap(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Widened before multiplying: 40000 x 40000 x 4 is 6,400,000,000 bytes, too large for 32-bit
    // arithmetic.
    size_t bytes = (size_t)width * (size_t)height * 4;
    if (pixels) {
        if (!g->uploadMade) {
            glGenBuffers(GL_UPLOAD_BUFFERS, g->uploadBuffers);
            for (GLuint b : g->uploadBuffers) {
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, b);
                glBufferData(GL_PIXEL_UNPACK_BUFFER, 0, nullptr, GL_STREAM_DRAW);
            }
            g->uploadMade = 1;
        }
        GLuint buffer = g->uploadBuffers[g->uploadNext];
        // Steps 0, 1, 2, 0, so a buffer is reused only after the other two have had their turn.
        g->uploadNext = (g->uploadNext + 1) % GL_UPLOAD_BUFFERS;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        // Giving the buffer new storage lets the driver keep the old block for a transfer still in
        // flight, instead of making the map below wait for it.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STREAM_DRAW);
        void* map = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, (GLsizeiptr)bytes,
                                     GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (map) {
            memcpy(map, pixels, bytes);
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        } else {
            // When mapping fails, the same buffer is filled by a plain copy, so the upload below
            // works alike on both paths.
            glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)bytes, pixels, GL_STREAM_DRAW);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, name);
        // With an unpack buffer bound, the last argument is an offset into it: null here means
        // "from byte 0", not "no data".
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Left bound, this buffer would make later uploads, such as those in gpuTexUpdate, treat
        // their memory pointers as buffer offsets.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    t->slot = (int32_t)name;
    t->id = name;
    return t;
}

// Takes ownership of pixels, which must come from malloc or its kin: they are freed even when
// creation fails. Freeing at once works because gpuTexCreate has copied them before it returns.
Texture* gpuTexCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* pixels, int32_t filter) {
    Texture* t = gpuTexCreate(r, width, height, pixels, filter);
    free(pixels);
    return t;
}

// Here pixels points at the first pixel of the rectangle, not of the whole texture, and rowBytes
// is the distance between row starts. The data goes straight from memory, without the rotating
// buffers.
void gpuTexUpdate(Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                  int32_t rowBytes) {
    if (!t || !pixels || !gpuOf(t)) return;
    // The sums are made in 64 bits, so an x near the 32-bit maximum cannot wrap round and pass the
    // test.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || (int64_t)x + width > t->width ||
        (int64_t)y + height > t->height) {
        LOGF(LOG_ERROR, "textureUpdate: rect %d,%d %dx%d outside texture %dx%d", x, y, width, height, t->width,
             t->height);
        return;
    }
    if (rowBytes % 4 != 0) {
        LOGF(LOG_ERROR, "textureUpdate: stride %d not RGBA aligned", rowBytes);
        return;
    }
    if (rowBytes < width * 4) {
        // Rows would overlap, and the last one would be read past its end.
        LOGF(LOG_ERROR, "textureUpdate: stride %d shorter than a row of %d bytes", rowBytes, width * 4);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)t->slot);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (rowBytes == width * 4) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        // GL counts row length in pixels, hence the multiple-of-4 check above. A 10-pixel-wide
        // rectangle with 64-byte rows gives 16: ten pixels are read and six skipped. The setting
        // is context-wide, so it returns to 0, or later uploads would step through their rows
        // wrongly.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The struct is freed in any case, but the GL name is deleted only while the renderer still has a
// Gpu.
void gpuTexDestroy(Texture* t) {
    if (!t) return;
    GLuint name = (GLuint)t->slot;
    if (name && gpuOf(t)) glDeleteTextures(1, &name);
    free(t);
}

void gpuTexSetWrap(Texture* t, int32_t wrap) {
    if (!t) return;
    // Values other than 1 all mean clamping, so going from 0 to 2 changes the stored number but
    // needs no GL call.
    if ((wrap == 1) == (t->wrap == 1)) {
        t->wrap = wrap;
        return;
    }
    t->wrap = wrap;
    glBindTexture(GL_TEXTURE_2D, (GLuint)t->slot);
    applyWrap(wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gpuTexSetFilter(Texture* t, int32_t filter) {
    if (!t || filter == t->filter) return;
    t->filter = filter;
    glBindTexture(GL_TEXTURE_2D, (GLuint)t->slot);
    applyFilter(filter);
    applyWrap(t->wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
}
