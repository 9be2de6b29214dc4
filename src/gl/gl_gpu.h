#pragma once
// The OpenGL 3.3 core backend: one Gpu per Renderer, drawing into an
// offscreen framebuffer (4x multisampled when it can) that presentation
// copies into the window. It defines the backend contract of gpu/gpu.h and
// starts with the renderer, the window's context current. UI thread only;
// no locks.
#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gpu_extras.h"

struct Renderer;
struct PlatformWindow;

constexpr int GL_UPLOAD_BUFFERS = 3;
constexpr int GL_QUADS_INDEXED = 16384;
constexpr int GL_LOG_BYTES = 512;
constexpr int GL_MSAA_SAMPLES = 4;

// One row of the blend table: factors, RGB equation (alpha adds) and the
// output mode the fragment stages apply for it.
struct GlBlendRow {
    uint32_t srcRgb, dstRgb, srcAlpha, dstAlpha;
    uint32_t equationRgb;
    int32_t outMode;
};
extern const GlBlendRow glBlendTable[7];

struct Gpu {
    // GL object names
    uint32_t shapeProgram, texProgram, selectionProgram;
    uint32_t texVbo, indexBuffer, texVao, shapeVao, shapeVbo;
    // uniform locations
    int32_t shapeProjection, texProjection, shapeOutMode, texOutMode, shapeFrameHeight;
    int32_t selProjection, selMaskSampler, selMaskSize, selTime, selSpeed, selFreq, selSmoothing, selStatic,
        selWidth, selPixelScale, selLight, selDark;
    // offscreen target
    uint32_t fbo, fboTexture;
    uint32_t msFbo, msRenderbuffer;
    int32_t samples;  // 0 or 4
    int32_t frameWidth, frameHeight;
    int32_t maxTextureSize;  // 0 until asked
    uint32_t uploadBuffers[GL_UPLOAD_BUFFERS];
    int32_t uploadNext, uploadMade;
    int32_t firstFrameChecked;
    // The window vkSwapAttach named: made current before this renderer
    // draws, so several windows each draw into their own context.
    PlatformWindow* window;
};

// ---- start, frames, presentation (gl_gpu.cpp) ----
int32_t gpuInit(Renderer* r);
// Resolves and copies the offscreen picture into the window's back buffer,
// scaled to the window size; the first time, reads both back and logs.
void gpuPresent(Renderer* r, int32_t windowWidth, int32_t windowHeight);
// Reads the offscreen picture (RGBA rows bottom first); the bytes needed.
int32_t gpuCapture(Renderer* r, void* buffer, int32_t length);
// One glGetError; a code is logged with the step's name.
void checkGl(const char* step);

// The first-frame statistics of an RGBA picture.
struct GlPictureStats {
    uint32_t mean, max, varying;
};
GlPictureStats glPictureStats(const uint8_t* rgba, int32_t width, int32_t height);
// The verdict the first-frame log gives for the two pictures.
const char* glFrameVerdict(const GlPictureStats& drawn, const GlPictureStats& shown);

// ---- shader programs (shader.cpp) ----
uint32_t compileShader(uint32_t stage, const char* text);
uint32_t linkProgram(const char* vertexText, const char* fragmentText);
extern const char* const glShapeVertexText;
extern const char* const glShapeFragmentText;
extern const char* const glTexturedVertexText;
extern const char* const glTexturedFragmentText;
extern const char* const glSelectionVertexText;
extern const char* const glSelectionFragmentText;

// ---- textures (gl_textures.cpp) ----
int32_t gpuTexLimit(const Renderer* r);
void gpuTexFreeUploads(Gpu* g);
// Test seam: when on, the driver's maximum texture size reads as value.
void glTestReportMaxTexture(int32_t on, int32_t value);

// ---- the selection overlay and the other extras (gl_extras.cpp) ----
// Declared in gpu/gpu_extras.h with the Vulkan backend.
// The mesh camera: this build draws no mesh, so setting one only counts as
// a change of what the frame shows; the inner form does nothing.
void rendererMeshSetCamera(Renderer* r, const float view[16], const float projection[16]);
void gpuMeshSetCamera(Renderer* r, const float view[16], const float projection[16]);
// The texture id a material samples at an input index: 0, there being no
// materials in this build.
uint32_t materialTextureId(const MaterialPipeline* m, uint32_t index);
uint32_t gpuMaterialTextureId(const MaterialPipeline* m, uint32_t index);
