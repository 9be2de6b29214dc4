// OpenGL backend: start and teardown, the offscreen target, the submission
// of a frame's spans, presentation into the window and read-back.
#define GL_GLEXT_PROTOTYPES 1
#include "gl/gl_gpu.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"

// Draws frames into an offscreen target and copies them to the window, with all OpenGL names kept
// in one Gpu record per Renderer. gpuInit builds that record and needs a current context, as it
// makes none current itself. Each frame then runs from gpuBeginFrame, which sizes and clears the
// target, through one or more gpuSubmit calls, which draw the queued spans with the blend rows
// below, to gpuPresent. When multisampling works, spans go to a second framebuffer that must be
// resolved into the texture before a present or capture reads it.
const GlBlendRow glBlendTable[7] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, 0},
    {GL_SRC_ALPHA, GL_ONE, GL_SRC_ALPHA, GL_ONE, GL_FUNC_ADD, 0},
    {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE, GL_FUNC_ADD, 1},
    {GL_ONE_MINUS_DST_COLOR, GL_ONE, GL_ZERO, GL_ONE, GL_FUNC_ADD, 1},
    {GL_ONE, GL_ONE, GL_ZERO, GL_ONE, GL_MIN, 2},
    {GL_ONE, GL_ONE, GL_ZERO, GL_ONE, GL_MAX, 1},
    {GL_ONE, GL_ONE, GL_ZERO, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, 1},
};

namespace {

constexpr int SHAPE_STRIDE = (int)sizeof(ShapeVertex);
constexpr int TEX_STRIDE = (int)sizeof(TexVertex);
// The attribute offsets in gpuInit are written as plain numbers, so a changed vertex struct has to
// stop the build here rather than shift what the shaders read.
static_assert(SHAPE_STRIDE == 72 && TEX_STRIDE == 32, "vertex layouts the vertex arrays describe");

const void* byteOffset(size_t bytes) { return (const void*)bytes; }

// Names are zeroed after deletion, so a second call does nothing. samples goes to 0 as well, which
// makes resolveMultisample and gpuBeginFrame leave the multisample framebuffer alone.
void deleteTargets(Gpu* g) {
    if (g->fbo) glDeleteFramebuffers(1, &g->fbo);
    if (g->fboTexture) glDeleteTextures(1, &g->fboTexture);
    if (g->msFbo) glDeleteFramebuffers(1, &g->msFbo);
    if (g->msRenderbuffer) glDeleteRenderbuffers(1, &g->msRenderbuffer);
    g->fbo = g->fboTexture = g->msFbo = g->msRenderbuffer = 0;
    g->samples = 0;
}

// Works on a half-built record too: gpuInit allocates it zeroed, and names still 0 are skipped.
// Both a failed gpuInit and gpuDestroy end here.
void deleteObjects(Gpu* g) {
    if (g->shapeProgram) glDeleteProgram(g->shapeProgram);
    if (g->texProgram) glDeleteProgram(g->texProgram);
    if (g->selectionProgram) glDeleteProgram(g->selectionProgram);
    g->shapeProgram = g->texProgram = g->selectionProgram = 0;
    if (g->texVao) glDeleteVertexArrays(1, &g->texVao);
    if (g->shapeVao) glDeleteVertexArrays(1, &g->shapeVao);
    g->texVao = g->shapeVao = 0;
    GLuint buffers[3] = {g->texVbo, g->indexBuffer, g->shapeVbo};
    for (GLuint b : buffers)
        if (b) glDeleteBuffers(1, &b);
    g->texVbo = g->indexBuffer = g->shapeVbo = 0;
    deleteTargets(g);
    gpuTexFreeUploads(g);
}

// Multisampling unless TLV_MSAA reads as the integer 0.
bool multisampleWanted() {
    const char* v = getenv("TLV_MSAA");
    if (!v) return true;
    // "4" reads as 4 and keeps multisampling on; "0" turns it off, and so does a word such as
    // "off", which strtol reads as 0.
    return strtol(v, nullptr, 10) != 0;
}

// Makes the texture target first, then tries the multisample one. A failure in the second part
// leaves the first in use with samples at 0, so drawing goes on without smoothing.
void makeTargets(Gpu* g, int32_t width, int32_t height) {
    deleteTargets(g);
    glGenTextures(1, &g->fboTexture);
    glBindTexture(GL_TEXTURE_2D, g->fboTexture);
    // Null data reserves the storage without filling it; gpuBeginFrame clears the target before
    // anything is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and this texture has none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &g->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->fboTexture, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) LOGF(LOG_ERROR, "renderer: fbo incomplete status=0x%x", (unsigned)status);
    checkGl("fbo create");
    if (!multisampleWanted()) return;
    // Older errors are emptied out first, so the glGetError below speaks of the multisample setup
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenRenderbuffers(1, &g->msRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, g->msRenderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, GL_MSAA_SAMPLES, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &g->msFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g->msFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g->msRenderbuffer);
    GLenum msStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // The plain framebuffer is bound again before the outcome is known, so the failure path below
    // deletes one that is no longer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
    GLenum error = glGetError();
    if (msStatus == GL_FRAMEBUFFER_COMPLETE && error == GL_NO_ERROR) {
        // This value is the sign, here and in the other functions, that msFbo is the framebuffer
        // to draw into.
        g->samples = GL_MSAA_SAMPLES;
        return;
    }
    if (error != GL_NO_ERROR) LOGF(LOG_ERROR, "renderer: GL error 0x%x at %s", (unsigned)error, "msaa setup");
    LOGF(LOG_WARN, "renderer: multisample renderbuffer unavailable, falling back to single sample");
    glDeleteFramebuffers(1, &g->msFbo);
    glDeleteRenderbuffers(1, &g->msRenderbuffer);
    g->msFbo = g->msRenderbuffer = 0;
    g->samples = 0;
}

// Copies the multisample picture into the texture behind fbo; without multisampling the spans were
// drawn there already and nothing is done. It leaves the read and draw framebuffers bound apart,
// so callers bind their own afterwards.
void resolveMultisample(Gpu* g) {
    if (g->samples != GL_MSAA_SAMPLES || !g->msFbo) return;
    // The scissor box limits blits too, and would leave part of the picture unresolved.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g->msFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g->fbo);
    // A multisample blit may not scale, so both rectangles have the frame's size; fitting to the
    // window is left to gpuPresent.
    glBlitFramebuffer(0, 0, g->frameWidth, g->frameHeight, 0, 0, g->frameWidth, g->frameHeight, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    checkGl("msaa resolve");
}

// Looks for the names of Mesa's software rasterizers in the renderer string. Any other string, and
// null, gives "graphics card".
const char* rendererWord(const char* renderer) {
    if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast")))
        return "processor";
    return "graphics card";
}

void firstFrameCheck(Gpu* g, int32_t windowWidth, int32_t windowHeight) {
    // Set before anything can fail, so a failed allocation is not tried again at every present.
    g->firstFrameChecked = 1;
    size_t windowBytes = (size_t)windowWidth * (size_t)windowHeight * 4;
    size_t frameBytes = (size_t)(g->frameWidth > 0 ? g->frameWidth : 0) * (size_t)(g->frameHeight > 0 ? g->frameHeight : 0) * 4;
    // One buffer serves both reads, so it takes the larger size: a window of 800x600 needs 1920000
    // bytes, a frame of 1600x1200 needs 7680000, and the latter is allocated.
    size_t bytes = windowBytes > frameBytes ? windowBytes : frameBytes;
    uint8_t* buffer = (uint8_t*)malloc(bytes);
    if (!buffer) return;
    GlPictureStats drawn = {0, 0, 0};
    if (frameBytes > 0 && frameBytes <= (size_t)INT32_MAX) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The offscreen texture is already resolved by the present.
        glBindTexture(GL_TEXTURE_2D, g->fboTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        glBindTexture(GL_TEXTURE_2D, 0);
        checkGl("capture");
        drawn = glPictureStats(buffer, g->frameWidth, g->frameHeight);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // gpuPresent has just copied the picture to the back buffer, so it is read there; after a swap
    // its contents would be undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, windowWidth, windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    checkGl("frame check");
    GlPictureStats shown = glPictureStats(buffer, windowWidth, windowHeight);
    free(buffer);
    LOGF(LOG_INFO,
         "renderer: OpenGL frame %dx%d: drawn %s (mean %u max %u varying %u), on screen %s (mean %u max %u varying "
         "%u); verdict: %s",
         windowWidth, windowHeight, drawn.varying > 0 ? "picture" : "EMPTY", drawn.mean, drawn.max, drawn.varying,
         shown.varying > 0 ? "picture" : "EMPTY", shown.mean, shown.max, shown.varying, glFrameVerdict(drawn, shown));
}

}  // namespace

// OpenGL keeps an error until it is read, so the one logged may come from any call since the last
// check, not just the one before this.
void checkGl(const char* step) {
    GLenum code = glGetError();
    if (code != GL_NO_ERROR) LOGF(LOG_ERROR, "renderer: GL error 0x%x at %s", (unsigned)code, step);
}

GlPictureStats glPictureStats(const uint8_t* rgba, int32_t width, int32_t height) {
    GlPictureStats s = {0, 0, 0};
    if (!rgba || width <= 0 || height <= 0) return s;
    size_t pixels = (size_t)width * (size_t)height;
    uint64_t sum = 0;
    // The first pixel is the reference for the whole picture, so an evenly coloured one gives
    // varying 0 whatever its colour.
    int r0 = rgba[0], g0 = rgba[1], b0 = rgba[2];
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* p = rgba + i * 4;
        sum += (uint64_t)p[0] + p[1] + p[2];
        for (int c = 0; c < 3; c++)
            if (p[c] > s.max) s.max = p[c];
        // The three channel differences are added up. Against a first pixel of (10,10,10),
        // (18,18,18) gives 24 and does not count, while (19,18,18) gives 25 and does.
        if (abs(p[0] - r0) + abs(p[1] - g0) + abs(p[2] - b0) > 24) s.varying++;
    }
    // The mean is over pixels and the three colour channels, alpha left out: (30,60,90) and
    // (0,0,0) sum to 180, and 180 / 2 / 3 is 30.
    s.mean = (uint32_t)(sum / pixels / 3);
    return s;
}

// The window is judged first, since a picture there settles the matter; the drawn frame only tells
// where an empty window lost it. A frame of one even colour counts as empty.
const char* glFrameVerdict(const GlPictureStats& drawn, const GlPictureStats& shown) {
    if (shown.varying > 0) return "the window is drawn";
    if (drawn.varying > 0) return "the picture is lost in the copy to the window";
    return "OpenGL draws nothing";
}

// Returns 1 only for a record built by this call. A renderer that already has one gets 0 and keeps
// it unchanged.
int32_t gpuInit(Renderer* r) {
    if (!r || r->gpu) return 0;
    Gpu* g = (Gpu*)calloc(1, sizeof(Gpu));
    if (!g) {
        LOGF(LOG_ERROR, "renderer: cannot allocate the OpenGL backend record");
        return 0;
    }
    r->gpu = g;
    struct {
        uint32_t* program;
        const char *vertex, *fragment, *failure;
    } programs[3] = {
        {&g->shapeProgram, glShapeVertexText, glShapeFragmentText, "renderer: failed to create shape shader"},
        {&g->texProgram, glTexturedVertexText, glTexturedFragmentText, "renderer: failed to create textured shader"},
        {&g->selectionProgram, glSelectionVertexText, glSelectionFragmentText,
         "renderer: failed to create selection shader"},
    };
    for (auto& p : programs) {
        *p.program = linkProgram(p.vertex, p.fragment);
        // Programs linked before this one are deleted and r->gpu goes back to null, so the
        // renderer is as it was and a later gpuInit can try again.
        if (!*p.program) {
            LOGF(LOG_ERROR, "%s", p.failure);
            deleteObjects(g);
            free(g);
            r->gpu = nullptr;
            return 0;
        }
    }
    // A name the linked program does not use gives location -1, which the glUniform calls ignore,
    // so the locations are not checked.
    g->shapeProjection = glGetUniformLocation(g->shapeProgram, "projection");
    g->texProjection = glGetUniformLocation(g->texProgram, "projection");
    g->shapeOutMode = glGetUniformLocation(g->shapeProgram, "OUT_MODE");
    g->texOutMode = glGetUniformLocation(g->texProgram, "OUT_MODE");
    g->shapeFrameHeight = glGetUniformLocation(g->shapeProgram, "uFrameHeight");
    g->selProjection = glGetUniformLocation(g->selectionProgram, "projection");
    g->selMaskSampler = glGetUniformLocation(g->selectionProgram, "mask_sampler");
    g->selMaskSize = glGetUniformLocation(g->selectionProgram, "uMaskSize");
    g->selTime = glGetUniformLocation(g->selectionProgram, "uTime");
    g->selSpeed = glGetUniformLocation(g->selectionProgram, "uSpeed");
    g->selFreq = glGetUniformLocation(g->selectionProgram, "uFreq");
    g->selSmoothing = glGetUniformLocation(g->selectionProgram, "uSmoothing");
    g->selStatic = glGetUniformLocation(g->selectionProgram, "uStatic");
    g->selWidth = glGetUniformLocation(g->selectionProgram, "uWidth");
    g->selPixelScale = glGetUniformLocation(g->selectionProgram, "uPixelScale");
    g->selLight = glGetUniformLocation(g->selectionProgram, "uLight");
    g->selDark = glGetUniformLocation(g->selectionProgram, "uDark");

    glGenVertexArrays(1, &g->texVao);
    glGenVertexArrays(1, &g->shapeVao);
    glGenBuffers(1, &g->texVbo);
    glGenBuffers(1, &g->indexBuffer);
    glGenBuffers(1, &g->shapeVbo);
    checkGl("buffer gen");
    uint32_t* indices = (uint32_t*)malloc((size_t)GL_QUADS_INDEXED * 6 * sizeof(uint32_t));
    if (indices) {
        for (uint32_t q = 0; q < (uint32_t)GL_QUADS_INDEXED; q++) {
            uint32_t* o = indices + q * 6;
            // Each quad's four corners become two triangles sharing the diagonal: quad 0 gives 0 1
            // 2 0 2 3, quad 1 gives 4 5 6 4 6 7.
            o[0] = 4 * q, o[1] = 4 * q + 1, o[2] = 4 * q + 2, o[3] = 4 * q, o[4] = 4 * q + 2, o[5] = 4 * q + 3;
        }
    } else {
        LOGF(LOG_ERROR, "renderer: cannot allocate the quad indices");
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)GL_QUADS_INDEXED * 6 * 4, indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    free(indices);
    glBindBuffer(GL_ARRAY_BUFFER, g->texVbo);
    // Only reserves room; gpuSubmit replaces the store with the vertices it really has.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)RENDERER_TEX_VERTICES * TEX_STRIDE, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, g->shapeVbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)RENDERER_SHAPE_VERTICES * SHAPE_STRIDE, nullptr, GL_STREAM_DRAW);
    checkGl("vertex buffer init");

    glBindVertexArray(g->texVao);
    glBindBuffer(GL_ARRAY_BUFFER, g->texVbo);
    // The index buffer binding is kept in the bound vertex array, so it must be made while texVao
    // is bound. The shape stream draws without indices and needs none.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->indexBuffer);
    // Sizes are in floats and offsets in bytes: 2 floats fill 0 to 8, 2 more fill 8 to 16, and 4
    // fill 16 to 32, the full stride.
    const struct {
        GLint size;
        size_t offset;
    } texAttribs[3] = {{2, 0}, {2, 8}, {4, 16}};
    for (GLuint i = 0; i < 3; i++) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, texAttribs[i].size, GL_FLOAT, GL_FALSE, TEX_STRIDE, byteOffset(texAttribs[i].offset));
    }
    checkGl("tex vao setup");
    glBindVertexArray(g->shapeVao);
    glBindBuffer(GL_ARRAY_BUFFER, g->shapeVbo);
    // The attributes cover bytes 0 to 64 of the 72-byte vertex; no attribute reads the last 8. The
    // order gives the locations 0 to 5 that the shape shader takes its inputs from.
    const struct {
        GLint size;
        size_t offset;
    } shapeAttribs[6] = {{2, 0}, {4, 8}, {4, 24}, {4, 40}, {1, 56}, {1, 60}};
    for (GLuint i = 0; i < 6; i++) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, shapeAttribs[i].size, GL_FLOAT, GL_FALSE, SHAPE_STRIDE,
                              byteOffset(shapeAttribs[i].offset));
    }
    checkGl("shape vao setup");
    // The vertex array is released first, so later buffer bindings cannot change what it recorded.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    checkGl("vao bind");

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    checkGl("blend setup");

    const char* vendor = (const char*)glGetString(GL_VENDOR);
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    const char* version = (const char*)glGetString(GL_VERSION);
    LOGF(LOG_INFO, "renderer: OpenGL on %s (%s), %s, drawn by the %s", renderer ? renderer : "unknown",
         vendor ? vendor : "unknown", version ? version : "unknown", rendererWord(renderer));
    return 1;
}

void gpuDestroy(Renderer* r) {
    if (!r || !r->gpu) return;
    Gpu* g = r->gpu;
    // Vertex arrays and framebuffers belong to this window's own context.
    if (g->window) windowMakeCurrent(g->window);
    deleteObjects(g);
    free(g);
    // With the record gone, the other calls on this renderer return early, and gpuInit may build a
    // new one.
    r->gpu = nullptr;
}

void gpuBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4]) {
    if (!r || !r->gpu) return;
    Gpu* g = r->gpu;
    if (g->window) windowMakeCurrent(g->window);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (width <= 0 || height <= 0) {
        // Nothing to draw into; keep the last target for the next real size.
        glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
        return;
    }
    // The target is remade only when the size changes or none exists yet; frames of the same size
    // reuse it. The size is stored after makeTargets, and the resolve, the scissor flip and the
    // capture all count on it matching the target.
    if (width != g->frameWidth || height != g->frameHeight || !g->fbo) {
        makeTargets(g, width, height);
        g->frameWidth = width;
        g->frameHeight = height;
        r->targetReallocations++;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, g->samples == GL_MSAA_SAMPLES ? g->msFbo : g->fbo);
    // The viewport is the frame's own: the last present left the window's.
    glViewport(0, 0, width, height);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The scissor box limits glClear as well, so it is switched off to clear the whole frame.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Draws the queued spans in array order into the framebuffer gpuBeginFrame left bound; callers
// that need sorted spans run rendererSortSpans first. State is tracked in local variables, so an
// OpenGL call is skipped when the next span wants the same.
void gpuSubmit(Renderer* r) {
    if (!r) return;
    Gpu* g = r->gpu;
    if (!g) {
        // Without a backend the queue is dropped, so that it does not grow from frame to frame.
        r->texCount = r->shapeCount = r->spanCount = 0;
        return;
    }
    if (r->shapeCount > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->shapeVbo);
        // Giving the buffer a whole new store lets the driver hand out fresh memory instead of
        // waiting for draws that still read the old one.
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)r->shapeCount * SHAPE_STRIDE, r->shapeVerts, GL_STREAM_DRAW);
        checkGl("shape upload");
    }
    if (r->texCount > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->texVbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)r->texCount * TEX_STRIDE, r->texVerts, GL_STREAM_DRAW);
        checkGl("vertex upload");
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (r->spanCount <= 0) return;
    glDisable(GL_SCISSOR_TEST);
    bool scissorOn = false;
    // Starts as the clip of the whole frame, so the scissor test stays off until a span has a
    // different one. Once on, it stays on for the rest of the spans, and a return to the frame's
    // clip sets that rectangle.
    ClipRect clip = r->frameClip;
    // No mode has this value, so the first span always sets the blending.
    int32_t blend = -1;
    uint32_t boundTexture = 0;
    uint32_t program = 0;
    int32_t previousStream = -1;
    const float s = r->scale;
    const float frameH = (float)g->frameHeight;
    for (int32_t i = 0; i < r->spanCount; i++) {
        const DrawSpan& span = r->spans[i];
        if (memcmp(&span.clip, &clip, sizeof(ClipRect)) != 0) {
            if (!scissorOn) {
                glEnable(GL_SCISSOR_TEST);
                scissorOn = true;
            }
            const ClipRect& c = span.clip;
            // Clips count y from the top, OpenGL from the bottom. With scale 2, frame height 600
            // and a clip of x 10, y 20, w 100, h 50, the box is x 20, y 600 - 140 = 460, 200 wide
            // and 100 high.
            glScissor((GLint)std::floor(s * c.x), (GLint)std::floor(frameH - (c.y + c.h) * s),
                      (GLsizei)std::ceil(s * c.w), (GLsizei)std::ceil(s * c.h));
            clip = span.clip;
        }
        // A blend number outside the table falls back to row 0, plain alpha blending.
        const int32_t mode = span.blend >= 0 && span.blend < 7 ? span.blend : 0;
        const GlBlendRow& row = glBlendTable[mode];
        if (mode != blend) {
            // The alpha equation is always add; with the factors ZERO and ONE of rows 2 to 6 the
            // target's alpha stays unchanged. MIN and MAX ignore the colour factors, so those in
            // their rows have no effect.
            glBlendEquationSeparate(row.equationRgb, GL_FUNC_ADD);
            glBlendFuncSeparate(row.srcRgb, row.dstRgb, row.srcAlpha, row.dstAlpha);
            blend = mode;
        }
        if (span.stream == 1) {
            if (program != g->texProgram) {
                glUseProgram(g->texProgram);
                program = g->texProgram;
            }
            glUniformMatrix4fv(g->texProjection, 1, GL_FALSE, r->projection);
            glUniform1i(g->texOutMode, row.outMode);
            if (span.textureSlot != 0 && (uint32_t)span.textureSlot != boundTexture) {
                glBindTexture(GL_TEXTURE_2D, (GLuint)span.textureSlot);
                boundTexture = (uint32_t)span.textureSlot;
                r->textureSwitches++;
            }
            if (previousStream != 1) glBindVertexArray(g->texVao);
            // count is in vertices, four to a quad: 8 vertices make 12 indices. firstIndex counts
            // indices of 4 bytes, so the second quad, at index 6, starts at byte 24.
            glDrawElements(GL_TRIANGLES, (span.count / 4) * 6, GL_UNSIGNED_INT,
                           byteOffset((size_t)span.firstIndex * 4));
        } else {
            // The shape program, its uniforms and its vertex array are set only on entering a run
            // of shape spans; a textured span in between makes the next one set them again.
            if (previousStream != 0) {
                glUseProgram(g->shapeProgram);
                program = g->shapeProgram;
                glUniformMatrix4fv(g->shapeProjection, 1, GL_FALSE, r->projection);
                glUniform1f(g->shapeFrameHeight, frameH);
                glBindTexture(GL_TEXTURE_2D, 0);
                // Recorded together with the unbinding, so the next textured span binds its
                // texture again even when it is the same one.
                boundTexture = 0;
                glBindVertexArray(g->shapeVao);
            }
            glUniform1i(g->shapeOutMode, row.outMode);
            glDrawArrays(GL_TRIANGLES, span.firstVertex, span.count);
        }
        previousStream = span.stream == 1 ? 1 : 0;
        r->drawCalls++;
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    checkGl("flush");
    // The queue starts again at zero, which lets a frame be submitted in parts, as the selection
    // overlay does.
    r->texCount = r->shapeCount = r->spanCount = 0;
}

void gpuPresent(Renderer* r, int32_t windowWidth, int32_t windowHeight) {
    if (!r || !r->gpu) return;
    Gpu* g = r->gpu;
    if (!g->fbo) return;
    // Has to come first: the blit below reads the texture target, which holds this frame's
    // multisampled picture only after the resolve.
    resolveMultisample(g);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g->fbo);
    glViewport(0, 0, windowWidth, windowHeight);
    glDisable(GL_SCISSOR_TEST);
    // This blit may scale, as its source is single-sampled, so a frame whose size differs from the
    // window's is stretched to fill it.
    glBlitFramebuffer(0, 0, g->frameWidth, g->frameHeight, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    checkGl("fbo blit");
    if (!g->firstFrameChecked && windowWidth >= 1 && windowHeight >= 1) firstFrameCheck(g, windowWidth, windowHeight);
}

// Returns the bytes the picture takes, 1920000 for 800x600, or -1 without a backend or when the
// size passes INT32_MAX. A null buffer asks for the size alone. A buffer that is too short also
// gets the size back with nothing written, so the caller compares it with its own length.
int32_t gpuCapture(Renderer* r, void* buffer, int32_t length) {
    if (!r || !r->gpu) return -1;
    Gpu* g = r->gpu;
    // Counted in 64 bits, since 30000x30000 at 4 bytes is 3600000000, which an int32_t cannot
    // hold.
    int64_t needed = (int64_t)g->frameWidth * g->frameHeight * 4;
    if (needed > INT32_MAX) return -1;
    if (buffer && length >= needed && needed > 0) {
        // A read between frames sees the drawn picture, not the last present.
        resolveMultisample(g);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, g->fboTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        glBindTexture(GL_TEXTURE_2D, 0);
        checkGl("capture");
        // Binds the frame's drawing target again, so spans submitted after a capture in mid-frame
        // still land in the picture.
        glBindFramebuffer(GL_FRAMEBUFFER, g->samples == GL_MSAA_SAMPLES ? g->msFbo : g->fbo);
    }
    return (int32_t)needed;
}

// ---- the backend contract: this backend starts with the renderer ----

bool gpuDeferWanted() { return false; }
bool gpuSoftwareOnly() { return false; }
// The contract's start calls, this one and the deferred one, both run gpuInit at once and need the
// context current by then.
bool gpuAttachVulkan(Renderer* r) { return gpuInit(r) != 0; }
bool gpuCreateDeferred(Renderer* r) { return gpuInit(r) != 0; }
// This backend has no software stage before it: there is nothing to start, poll or verify, no soft
// target, and a lost device is never reported.
bool gpuSoftStart(Renderer*) { return false; }
void gpuSoftPoll(Renderer*, PlatformWindow*) {}
bool gpuVerifyPending(Renderer*) { return false; }
SoftTarget* gpuSoftTarget(const Gpu*) { return nullptr; }
int32_t gpuLost(const Renderer*) { return 0; }
int32_t rendererLost(const Renderer*) { return 0; }

// Takes the picture through gpuCapture, but a null destination gives -1 instead of the size. A
// capacity that is too small still returns the needed size, with nothing written.
int32_t vkFinishRecording(Renderer* r, void* destination, int32_t capacity) {
    if (!r || !destination) return -1;
    return gpuCapture(r, destination, capacity);
}
