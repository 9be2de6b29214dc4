// The selection overlay in its OpenGL form, and the Vulkan-only backend
// operations answered as the OpenGL build has them.
#define GL_GLEXT_PROTOTYPES 1
#include "gpu/gpu_extras.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "gl/gl_gpu.h"
#include "gpu/renderer.h"

// Draws the selection overlay, a mask-textured quad with its own program, directly with OpenGL,
// and answers for features this backend lacks. The overlay first has the pending spans sorted and
// submitted, then borrows the textured stream's vertex buffer, vertex array and quad indices. For
// the lacking features, support queries say 0, creation gives null, and destroying or setting does
// nothing. The renderer-level mesh and material draws still flush the pending spans when their
// arguments are present, while their gpu-level namesakes do nothing at all.
void rendererDrawSelection(Renderer* r, Texture* mask, const SelectionParams* p) {
    // Written as !(w > 0) so that a NaN size is turned away too, which w <= 0 would let through.
    if (!r || !r->gpu || !mask || !p || !(p->w > 0) || !(p->h > 0)) return;
    Gpu* g = r->gpu;
    rendererChangeCounter++;
    // What was queued before the overlay must lie under it, so it is sorted and drawn now; left in
    // the queue, it would be drawn later and cover the overlay.
    rendererSortSpans(r);
    gpuSubmit(r);
    // The last submitted span may have left another equation or factor pair, such as MIN, so plain
    // alpha blending is set anew. gpuSubmit sets its own blending at its first span and does not
    // rely on what is left here.
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(g->selectionProgram);
    glUniformMatrix4fv(g->selProjection, 1, GL_FALSE, r->projection);
    // Sampler 0 reads texture unit 0, the unit the mask is bound to below.
    glUniform1i(g->selMaskSampler, 0);
    glUniform2f(g->selMaskSize, p->maskWidth, p->maskHeight);
    glUniform1f(g->selTime, p->time);
    glUniform1f(g->selSpeed, p->speed);
    glUniform1f(g->selFreq, p->freq);
    glUniform1f(g->selSmoothing, p->smoothing);
    glUniform1i(g->selStatic, p->isStatic);
    glUniform1f(g->selWidth, p->width);
    glUniform1f(g->selPixelScale, p->pixelScale);
    glUniform4fv(g->selLight, 1, p->light);
    glUniform4fv(g->selDark, 1, p->dark);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)mask->slot);
    // Each corner holds position, texture coordinates and a white colour, in order round the quad.
    // For x 10, y 20, w 100 and h 50 the corners are (10,20), (110,20), (110,70) and (10,70).
    const TexVertex quad[4] = {
        {p->x, p->y, 0, 0, 1, 1, 1, 1},
        {p->x + p->w, p->y, 1, 0, 1, 1, 1, 1},
        {p->x + p->w, p->y + p->h, 1, 1, 1, 1, 1, 1},
        {p->x, p->y + p->h, 0, 1, 1, 1, 1, 1},
    };
    glBindBuffer(GL_ARRAY_BUFFER, g->texVbo);
    // Replaces the whole store of the shared buffer with these 4 vertices, 128 bytes. The spans
    // that used it are already drawn, and gpuSubmit uploads afresh whenever it has textured
    // vertices.
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(g->texVao);
    // The index buffer belongs to texVao; its first six entries, 0 1 2 and 0 2 3, make the quad's
    // two triangles.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    r->drawCalls++;
    checkGl("selection");
}

// ---- meshes and render targets: none in this build ----
int32_t rendererMeshSupported(Renderer*) { return 0; }
int32_t gpuMeshSupported(Renderer*) { return 0; }
Mesh* rendererMeshCreate(Renderer*, const void*, int32_t) { return nullptr; }
Mesh* gpuMeshCreate(Renderer*, const void*, int32_t) { return nullptr; }
void rendererMeshDestroy(Mesh*) {}
void gpuMeshDestroy(Mesh*) {}
int32_t meshVertexCount(const Mesh*) { return 0; }
int32_t gpuMeshVertexCount(const Mesh*) { return 0; }
RenderTarget* rendererTargetCreate(Renderer*, int32_t, int32_t) { return nullptr; }
RenderTarget* gpuTargetCreate(Renderer*, int32_t, int32_t) { return nullptr; }
int32_t rendererTargetResize(RenderTarget*, int32_t, int32_t) { return 0; }
int32_t gpuTargetResize(RenderTarget*, int32_t, int32_t) { return 0; }
void rendererTargetDestroy(RenderTarget*) {}
void gpuTargetDestroy(RenderTarget*) {}
Texture* rendererTargetTexture(RenderTarget*) { return nullptr; }
Texture* gpuTargetTexture(RenderTarget*) { return nullptr; }

// A mesh pass would end the span batch: what is pending is drawn first, so
// the order of what the caller drew stays the same.
void rendererDrawMesh(Renderer* r, RenderTarget*, Mesh* m, const float a[16], const float*, const float*) {
    // With a null argument the call returns before the flush, and the change counter stays as it
    // was.
    if (!r || !m || !a) return;
    rendererChangeCounter++;
    rendererSortSpans(r);
    gpuSubmit(r);
    rendererChangeCounter++;
}
void gpuDrawMesh(Renderer*, RenderTarget*, Mesh*, const float*, const float*, const float*) {}
// Nothing is stored, yet the counter rises, so the call still counts as a change.
void rendererMeshSetCamera(Renderer*, const float*, const float*) { rendererChangeCounter++; }
void gpuMeshSetCamera(Renderer*, const float*, const float*) {}

Texture* textureImport(Renderer*, VkImage_T*, VkImageView_T*, int32_t, int32_t) {
    rendererChangeCounter++;
    return nullptr;
}
Texture* gpuTexImport(Renderer*, VkImage_T*, VkImageView_T*, int32_t, int32_t) { return nullptr; }

// ---- material pipelines: none in this build ----
int32_t rendererMaterialsSupported(Renderer*) { return 0; }
int32_t gpuMaterialsSupported(Renderer*) { return 0; }
MaterialPipeline* rendererMaterialCreate(Renderer*, const uint32_t*, int32_t) { return nullptr; }
MaterialPipeline* gpuMaterialCreate(Renderer*, const uint32_t*, int32_t) { return nullptr; }
void rendererMaterialDestroy(MaterialPipeline*) {}
void gpuMaterialDestroy(MaterialPipeline*) {}
// A value set here is dropped; no material exists in this build that could keep it.
void materialSetFloat(MaterialPipeline*, uint32_t, float) {}
void materialSetVector(MaterialPipeline*, uint32_t, const float*) {}
void materialSetMatrix(MaterialPipeline*, uint32_t, const float*) {}
void materialSetTexture(MaterialPipeline*, uint32_t, Texture*) {}
void gpuMaterialSetFloat(MaterialPipeline*, uint32_t, float) {}
void gpuMaterialSetVector(MaterialPipeline*, uint32_t, const float*) {}
void gpuMaterialSetMatrix(MaterialPipeline*, uint32_t, const float*) {}
void gpuMaterialSetTexture(MaterialPipeline*, uint32_t, Texture*) {}
uint32_t materialTextureId(const MaterialPipeline*, uint32_t) { return 0; }
uint32_t gpuMaterialTextureId(const MaterialPipeline*, uint32_t) { return 0; }

// Flushes the pending spans as the mesh draw does, with the counter raised before and after, and
// returns 0 because no material was drawn. The target must be given too: a null argument of any
// kind returns 0 without the flush.
int32_t rendererDrawMaterial(Renderer* r, RenderTarget* t, MaterialPipeline* m, const float rect[4],
                             const float vec[4]) {
    if (!r || !t || !m || !rect || !vec) return 0;
    rendererChangeCounter++;
    rendererSortSpans(r);
    gpuSubmit(r);
    rendererChangeCounter++;
    return 0;
}
int32_t gpuDrawMaterial(Renderer*, RenderTarget*, MaterialPipeline*, const float*, const float*) { return 0; }
