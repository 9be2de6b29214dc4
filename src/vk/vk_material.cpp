// Material pipelines: a caller's fragment stage drawn over a render target,
// sampling any slot of the 2048-entry texture table. Only on devices that
// can hold the table; elsewhere every call refuses.
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "vk/vk_gpu.h"

#include "shader_material_frag.h"
#include "shader_material_vert.h"

namespace {

// Gives back the Gpu that can draw materials, or null for a null renderer, a software target, a
// suspended Gpu or one without a device. A set materialLayout stands for the texture table:
// vkBuildPipelineObjects makes it only when the core reports materialsOk.
Gpu* materialGpu(const Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g || g->soft.softTarget || g->suspended || !g->device || !g->materialLayout) return nullptr;
    return g;
}

// A unit quad of six vertices: position and texture coordinate equal.
const float QUAD[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

}  // namespace

int32_t gpuMaterialsSupported(Renderer* r) { return materialGpu(r) ? 1 : 0; }
int32_t rendererMaterialsSupported(Renderer* r) { return gpuMaterialsSupported(r); }

// With null code or a word count of 0 or less the built-in fragment stage is used. A caller's
// stage has to fit materialLayout: the table as set 0 and 128 push constant bytes shared with the
// vertex stage. A failing step undoes the earlier ones and returns null.
MaterialPipeline* gpuMaterialCreate(Renderer* r, const uint32_t* code, int32_t words) {
    Gpu* g = materialGpu(r);
    if (!g) return nullptr;
    // Zeroed memory makes unset parameters read as 0 and unset textures as null in
    // gpuDrawMaterial.
    MaterialPipeline* m = (MaterialPipeline*)calloc(1, sizeof(MaterialPipeline));
    if (!m) return nullptr;
    PipelineDesc d{};
    d.vertexCode = shader_material_vert;
    d.vertexWords = (int32_t)(sizeof shader_material_vert / 4);
    bool own = code && words > 0;
    d.fragmentCode = own ? code : shader_material_frag;
    d.fragmentWords = own ? words : (int32_t)(sizeof shader_material_frag / 4);
    d.vertexLayout = 1;
    // A negative mode turns blending off, so the fragment output replaces what the target holds.
    d.blendMode = -1;
    d.samples = 1;
    d.colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
    d.cullMode = VK_CULL_MODE_NONE;
    d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    d.layout = g->materialLayout;
    if (!vkBuildPipeline(g, &d, &m->pipeline)) {
        free(m);
        return nullptr;
    }
    if (!vkAllocBuffer(g, 6 * sizeof(TexVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &m->quad,
                       &m->quadMemory, &m->quadMapping)) {
        vkDestroyPipeline(g->device, m->pipeline, nullptr);
        free(m);
        return nullptr;
    }
    TexVertex* v = (TexVertex*)m->quadMapping;
    // The memory is host coherent, so these writes need no flush before the GPU reads them.
    for (int i = 0; i < 6; i++) v[i] = TexVertex{QUAD[i][0], QUAD[i][1], QUAD[i][0], QUAD[i][1], 1, 1, 1, 1};
    m->renderer = r;
    m->layout = g->materialLayout;
    m->ready = 1;
    return m;
}
MaterialPipeline* rendererMaterialCreate(Renderer* r, const uint32_t* code, int32_t words) {
    return gpuMaterialCreate(r, code, words);
}

void gpuMaterialDestroy(MaterialPipeline* m) {
    if (!m) return;
    Gpu* g = m->renderer ? m->renderer->gpu : nullptr;
    if (g && g->device) {
        // The pipeline and the quad are destroyed at once, and submitted commands may still use
        // them, so the device has to be idle first.
        vkDeviceWaitIdle(g->device);
        if (m->pipeline) vkDestroyPipeline(g->device, m->pipeline, nullptr);
        vkBufferRelease(g, &m->quad, &m->quadMemory, &m->quadMapping);
    }
    free(m);
}
void rendererMaterialDestroy(MaterialPipeline* m) { gpuMaterialDestroy(m); }

void gpuMaterialSetFloat(MaterialPipeline* m, uint32_t index, float value) {
    // params holds 20 floats, the 80 bytes that gpuDrawMaterial pushes. An index above 19 is
    // ignored.
    if (m && index <= 19) m->params[index] = value;
}
void gpuMaterialSetVector(MaterialPipeline* m, uint32_t index, const float v[4]) {
    // Vector 4 covers floats 16 to 19, the end of params. Vectors share storage with the floats:
    // vector 1 overwrites floats 4 to 7.
    if (m && v && index <= 4) memcpy(m->params + index * 4, v, 16);
}
void gpuMaterialSetMatrix(MaterialPipeline* m, uint32_t index, const float v[16]) {
    // 16 floats from 16 x index bytes: the two matrices overlap the area.
    if (m && v && index <= 1) memcpy((uint8_t*)m->params + 16 * index, v, 64);
}
void gpuMaterialSetTexture(MaterialPipeline* m, uint32_t index, Texture* t) {
    // Just the pointer is kept, and each draw reads its slot. The texture must outlive its use
    // here, or be replaced with null before it is destroyed.
    if (m && index <= 3) m->textures[index] = t;
}
void materialSetFloat(MaterialPipeline* m, uint32_t index, float value) { gpuMaterialSetFloat(m, index, value); }
void materialSetVector(MaterialPipeline* m, uint32_t index, const float v[4]) { gpuMaterialSetVector(m, index, v); }
void materialSetMatrix(MaterialPipeline* m, uint32_t index, const float v[16]) { gpuMaterialSetMatrix(m, index, v); }
void materialSetTexture(MaterialPipeline* m, uint32_t index, Texture* t) { gpuMaterialSetTexture(m, index, t); }

// Records straight into the current frame's command buffer, so a frame must have begun. Returns 0
// without recording when something needed is absent; vec alone may be null and then reads as
// zeros.
int32_t gpuDrawMaterial(Renderer* r, RenderTarget* t, MaterialPipeline* m, const float rect[4], const float vec[4]) {
    Gpu* g = materialGpu(r);
    if (!g || !g->frameBegun || !t || !m || !m->ready || !m->pipeline || !t->colour || !rect) return 0;
    VkTexture* vt = vkTex(t->colour);
    if (!vt || !vt->view) return 0;
    VkCommandBuffer cmd = g->frames[g->frameIndex].cmd;
    // Barriers and a new rendering scope can't be recorded inside the open pass, so it is closed
    // here and reopened at the end.
    vkEndPass(g);
    for (Texture* input : m->textures)
        if (input) vkWriteSlotDescriptor(g, g->frameIndex, input->slot);
    vkImageBarrier(cmd, vt->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    att.imageView = vt->view;
    att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The other components stay 0, so the area outside rect ends up opaque black.
    att.clearValue.color.float32[3] = 1.0f;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)t->width, (uint32_t)t->height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &att;
    g->cmdBeginRendering(cmd, &ri);
    VkViewport vp{0, 0, (float)t->width, (float)t->height, 0, 1};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &ri.renderArea);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m->pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m->layout, 0, 1, &g->tableSets[g->frameIndex], 0,
                            nullptr);
    // Push block by bytes: 0 to 15 the rectangle's corners, 16 to 31 vec, 32 to 47 four table
    // slots, 48 to 127 params. Both shader stages depend on these offsets.
    uint8_t push[128] = {};
    float* pf = (float*)push;
    const float W = (float)t->width, H = (float)t->height;
    // Pixels become clip coordinates from -1 to 1. On a target 200 wide, x 50 and width 100 give
    // 50 / 200 * 2 - 1 = -0.5 and 150 / 200 * 2 - 1 = 0.5.
    pf[0] = rect[0] / W * 2 - 1, pf[1] = rect[1] / H * 2 - 1;
    pf[2] = (rect[0] + rect[2]) / W * 2 - 1, pf[3] = (rect[1] + rect[3]) / H * 2 - 1;
    if (vec) memcpy(pf + 4, vec, 16);
    for (int i = 0; i < 4; i++) {
        // An empty entry sends index 0, which still lies inside the table.
        uint32_t slot = m->textures[i] ? (uint32_t)m->textures[i]->slot : 0;
        memcpy(push + 32 + i * 4, &slot, 4);
    }
    memcpy(push + 48, m->params, 80);
    vkCmdPushConstants(cmd, m->layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128, push);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &m->quad, &zero);
    vkCmdDraw(cmd, 6, 1, 0, 0);
    g->cmdEndRendering(cmd);
    // Makes the colour writes visible to later fragment shaders that sample the target.
    vkImageBarrier(cmd, vt->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    vkBeginPass(g, cmd);
    return 1;
}

int32_t rendererDrawMaterial(Renderer* r, RenderTarget* t, MaterialPipeline* m, const float rect[4],
                             const float vec[4]) {
    // Refusing here leaves the change counter and the pending work untouched.
    if (!materialGpu(r) || !t || !m) return 0;
    rendererChangeCounter++;
    rendererSortSpans(r);
    // Submitting first puts whatever gpuSubmit records ahead of the material in the command
    // buffer.
    gpuSubmit(r);
    return gpuDrawMaterial(r, t, m, rect, vec);
}
