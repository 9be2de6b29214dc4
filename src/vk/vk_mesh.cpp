// Meshes drawn with depth into offscreen render targets, textures that wrap
// images owned by the caller, and the pass hook for outside Vulkan commands.
// Vulkan path only: on the processor every call refuses.
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "vk/vk_gpu.h"

// Three vectors of three floats, 3 * 12 bytes. vkBuildPipeline repeats this stride for vertex
// layout 3, so the two must change together.
constexpr int32_t MESH_VERTEX_BYTES = 36;

namespace {

// The common gate of this file's Vulkan work: null for a null renderer, a software target, a
// suspended Gpu or a missing device. Unlike materialGpu it doesn't ask for the texture table.
Gpu* vulkanGpu(const Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g || g->soft.softTarget || g->suspended || !g->device) return nullptr;
    return g;
}

// Largest image side the device reports. Without a core, or when the reported value is not
// positive as a signed number, the built-in default applies.
int32_t imageLimit(Gpu* g) {
    VulkanCore* c = g->core.load();
    int32_t v = c ? (int32_t)c->properties.limits.maxImageDimension2D : 0;
    return v > 0 ? v : GPU_DEFAULT_MAX_TEXTURE;
}

}  // namespace

int32_t gpuMeshSupported(Renderer* r) {
    Gpu* g = vulkanGpu(r);
    // vkBuildPipelineObjects builds the mesh pipeline only where a depth format was found, so both
    // are needed.
    return g && g->depthFormat && g->meshPipeline ? 1 : 0;
}
int32_t rendererMeshSupported(Renderer* r) { return gpuMeshSupported(r); }

// Copies the vertices into device-local memory through a staging buffer, so the caller may free
// its array afterwards. The count must be a positive multiple of 3 because the pipeline draws a
// triangle list: 6 is two triangles, 4 is refused.
Mesh* gpuMeshCreate(Renderer* r, const void* vertices, int32_t count) {
    Gpu* g = vulkanGpu(r);
    if (!g || !vertices || count <= 0 || count % 3 != 0) return nullptr;
    Mesh* m = (Mesh*)calloc(1, sizeof(Mesh));
    if (!m) return nullptr;
    // Widened before multiplying: 59652324 vertices take 2147483664 bytes, already past the range
    // of int32_t.
    const uint64_t bytes = (uint64_t)count * MESH_VERTEX_BYTES;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    void* map = nullptr;
    // When the first allocation fails the second isn't tried, and the staging handles stay null.
    bool ok = vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &m->buffer, &m->memory, nullptr) &&
              vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &staging,
                            &stagingMemory, &map);
    if (ok) {
        memcpy(map, vertices, (size_t)bytes);
        VkCommandBuffer cmd = vkOneShotBegin(g);
        ok = cmd != VK_NULL_HANDLE;
        if (ok) {
            VkBufferCopy copy{0, 0, bytes};
            vkCmdCopyBuffer(cmd, staging, m->buffer, 1, &copy);
            ok = vkSubmitOneShot(g, cmd);
        }
    }
    // Staging memory goes on success and on failure alike. This needs the copy to be complete by
    // the time vkSubmitOneShot returns.
    vkBufferRelease(g, &staging, &stagingMemory, &map);
    if (!ok) {
        vkBufferRelease(g, &m->buffer, &m->memory, nullptr);
        free(m);
        return nullptr;
    }
    m->renderer = r;
    m->vertexCount = count;
    LOGF(LOG_INFO, "vulkan: mesh %d vertices, %.1f MB", count, (double)bytes / 1000000.0);
    return m;
}
Mesh* rendererMeshCreate(Renderer* r, const void* vertices, int32_t count) {
    return gpuMeshCreate(r, vertices, count);
}

// Hands the buffer to vkRetireBuffer instead of waiting for the device, as gpuMaterialDestroy
// does. The Mesh itself is freed at once, so the pointer is dead after the call.
void gpuMeshDestroy(Mesh* m) {
    if (!m) return;
    Gpu* g = m->renderer ? m->renderer->gpu : nullptr;
    if (g && g->device) vkRetireBuffer(g, &m->buffer, &m->memory, nullptr);
    free(m);
}
void rendererMeshDestroy(Mesh* m) {
    if (m) rendererChangeCounter++;
    gpuMeshDestroy(m);
}

int32_t gpuMeshVertexCount(const Mesh* m) { return m ? m->vertexCount : 0; }
int32_t meshVertexCount(const Mesh* m) { return gpuMeshVertexCount(m); }

// The colour texture and the depth image of a target at its size.
static bool vkTargetAlloc(Gpu* g, RenderTarget* t) {
    // The colour image is an ordinary texture with attachment usage added, which lets the result
    // be sampled through its table slot like other textures.
    t->colour = vkTextureMake(g, t->renderer, t->width, t->height, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                              "vkTargetAlloc");
    if (!t->colour) return false;
    VkTexture* vt = vkTex(t->colour);
    // Target images live in the general layout like every texture.
    VkCommandBuffer cmd = vkOneShotBegin(g);
    bool ok = cmd != VK_NULL_HANDLE;
    if (ok) {
        // The old layout is undefined, which lets Vulkan discard the contents. Nothing is lost,
        // since gpuDrawMesh and gpuDrawMaterial clear the target before drawing.
        vkImageBarrier(cmd, vt->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                       VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        ok = vkSubmitOneShot(g, cmd);
    }
    vt->initialized = 1;
    if (ok && vkAllocImage(g, t->width, t->height, g->depthFormat, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                           &t->depthImage, &t->depthMemory))
        t->depthView = vkCreateView(g, t->depthImage, g->depthFormat, VK_IMAGE_ASPECT_DEPTH_BIT);
    // depthView gets set only after the layout change, the depth image and the view have
    // succeeded, so this one test catches a failure in any of them. It relies on depthView being
    // null on entry.
    if (!t->depthView) {
        vkImageRelease(g, &t->depthImage, &t->depthMemory, &t->depthView);
        gpuTexDestroy(t->colour);
        t->colour = nullptr;
        return false;
    }
    return true;
}

RenderTarget* gpuTargetCreate(Renderer* r, int32_t width, int32_t height) {
    Gpu* g = vulkanGpu(r);
    if (!g || !g->depthFormat || width <= 0 || height <= 0) return nullptr;
    // Each side is checked alone against the device limit; the product is not limited here.
    if (width > imageLimit(g) || height > imageLimit(g)) return nullptr;
    RenderTarget* t = (RenderTarget*)calloc(1, sizeof(RenderTarget));
    if (!t) return nullptr;
    t->renderer = r;
    t->width = width;
    t->height = height;
    if (!vkTargetAlloc(g, t)) {
        free(t);
        return nullptr;
    }
    return t;
}
RenderTarget* rendererTargetCreate(Renderer* r, int32_t width, int32_t height) {
    return gpuTargetCreate(r, width, height);
}

// Replaces both images and keeps the RenderTarget pointer. The colour Texture becomes a new
// object, so a pointer from gpuTargetTexture, or one stored in a material, must be fetched again
// after a change of size.
int32_t gpuTargetResize(RenderTarget* t, int32_t width, int32_t height) {
    if (!t) return 0;
    // The colour test matters after a failed resize: the new size is already stored but there is
    // no texture, so asking for that size again retries the allocation.
    if (t->width == width && t->height == height && t->colour) return 1;
    Gpu* g = vulkanGpu(t->renderer);
    if (!g || width <= 0 || height <= 0 || width > imageLimit(g) || height > imageLimit(g)) return 0;
    // The old images are released right below, and submitted work may still use them.
    vkDeviceWaitIdle(g->device);
    vkImageRelease(g, &t->depthImage, &t->depthMemory, &t->depthView);
    gpuTexDestroy(t->colour);
    t->colour = nullptr;
    t->width = width;
    t->height = height;
    return vkTargetAlloc(g, t) ? 1 : 0;
}
int32_t rendererTargetResize(RenderTarget* t, int32_t width, int32_t height) {
    // Counted before the attempt, so a refused or unchanged size bumps the counter too.
    if (t) rendererChangeCounter++;
    return gpuTargetResize(t, width, height);
}

void gpuTargetDestroy(RenderTarget* t) {
    if (!t) return;
    Gpu* g = t->renderer ? t->renderer->gpu : nullptr;
    // The depth image has no entry in the texture table, hence VK_NO_SLOT. The colour texture
    // does, and goes through gpuTexDestroy.
    if (g && g->device) vkRetireImage(g, &t->depthImage, &t->depthMemory, &t->depthView, VK_NO_SLOT, 0, 0, 0, 0);
    gpuTexDestroy(t->colour);
    free(t);
}
void rendererTargetDestroy(RenderTarget* t) {
    if (t) rendererChangeCounter++;
    gpuTargetDestroy(t);
}

// The texture stays owned by the target and goes away with it or with a change of size.
Texture* gpuTargetTexture(RenderTarget* t) { return t ? t->colour : nullptr; }
Texture* rendererTargetTexture(RenderTarget* t) { return gpuTargetTexture(t); }

// Draws one mesh into the target in a rendering scope of its own. Colour and depth are cleared on
// each call, so a second mesh drawn into the same target replaces the first instead of joining it.
// Missing input or no open frame makes it return without drawing.
void gpuDrawMesh(Renderer* r, RenderTarget* t, Mesh* m, const float a[16], const float b[16], const float clear[4]) {
    Gpu* g = vulkanGpu(r);
    if (!g || !g->frameBegun || !t || !m || !t->colour || !g->meshPipeline || !a || !b) return;
    VkTexture* vt = vkTex(t->colour);
    if (!vt || !vt->view || !t->depthView) return;
    VkCommandBuffer cmd = g->frames[g->frameIndex].cmd;
    vkEndPass(g);
    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = vt->view;
    colour.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // A null clear gives transparent black, all four components 0.
    for (int i = 0; i < 4; i++) colour.clearValue.color.float32[i] = clear ? clear[i] : 0.0f;
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = t->depthView;
    depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth is needed only within this scope, and the next draw clears it again.
    depth.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // 1.0 is the far end, and the pipeline compares with less-or-equal, so a fragment at exactly
    // 1.0 still passes on a cleared pixel.
    depth.clearValue.depthStencil.depth = 1.0f;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)t->width, (uint32_t)t->height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &colour;
    ri.pDepthAttachment = &depth;
    // The texture was last sampled (or just made): order that before the writes.
    vkImageBarrier(cmd, vt->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    g->cmdBeginRendering(cmd, &ri);
    VkViewport vp{0, 0, (float)t->width, (float)t->height, 0, 1};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &ri.renderArea);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->meshPipeline);
    float push[32];
    // The matrices fill the 128 bytes declared by meshLayout: a takes bytes 0 to 63, b bytes 64 to
    // 127. Only the vertex stage sees them.
    memcpy(push, a, 64);
    memcpy(push + 16, b, 64);
    vkCmdPushConstants(cmd, g->meshLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, 128, push);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &m->buffer, &zero);
    vkCmdDraw(cmd, (uint32_t)m->vertexCount, 1, 0, 0);
    g->cmdEndRendering(cmd);
    vkImageBarrier(cmd, vt->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    vkBeginPass(g, cmd);
}

void rendererDrawMesh(Renderer* r, RenderTarget* t, Mesh* m, const float a[16], const float b[16],
                      const float clear[4]) {
    if (!vulkanGpu(r) || !t || !m) return;
    rendererChangeCounter++;
    rendererSortSpans(r);
    // Whatever gpuSubmit records comes before the mesh in the command buffer.
    gpuSubmit(r);
    gpuDrawMesh(r, t, m, a, b, clear);
}

// Wraps an existing image and view as a Texture with its own table slot, copying no pixels. No
// barrier is recorded, so the image must already be in the layout in which it will be sampled.
// Returns null on bad sizes or handles, a full table or failed memory.
Texture* gpuTexImport(Renderer* r, VkImage image, VkImageView view, int32_t width, int32_t height) {
    Gpu* g = vulkanGpu(r);
    if (!g || width <= 0 || height <= 0 || !image || !view) return nullptr;
    if (g->soft.freeCount <= 0) {
        LOGF(LOG_ERROR, "vulkan: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
        return nullptr;
    }
    Texture* t = (Texture*)calloc(1, sizeof(Texture));
    VkTexture* vt = (VkTexture*)calloc(1, sizeof(VkTexture));
    // Both allocations are tested together; free accepts null, so whichever succeeded is released.
    if (!t || !vt) {
        free(t);
        free(vt);
        return nullptr;
    }
    t->renderer = r;
    t->width = width;
    t->height = height;
    t->filter = 1;
    t->backend = vt;
    // Free slots form a stack: with freeCount 5 this takes freeSlots[4] and leaves 4. It comes
    // after the allocations, so a failure there loses no slot.
    t->slot = g->soft.freeSlots[--g->soft.freeCount];
    t->id = ++vkNextTextureId;
    vt->createdAt = (uint32_t)g->submitCount;
    // Marks the image and view as not made by this renderer.
    vt->imported = 1;
    vt->initialized = 1;
    vt->image = image;
    vt->view = view;
    g->soft.textures[t->slot] = t;
    g->dirty[t->slot] = g->frameCounter + 1;
    // Descriptor sets exist per frame. With a frame open, its set is written now so that draws
    // recorded later in it can sample the slot.
    if (g->frameBegun) vkWriteSlotDescriptor(g, g->frameIndex, t->slot);
    return t;
}
Texture* textureImport(Renderer* r, VkImage image, VkImageView view, int32_t width, int32_t height) {
    Texture* t = gpuTexImport(r, image, view, width, height);
    // Counted only when a texture was made, unlike the target and mesh wrappers, which count
    // before the work.
    if (t) rendererChangeCounter++;
    return t;
}

// Needs a Gpu but no device, so the hook can also be set while suspended. A second call replaces
// both values. user is stored as given and must stay valid for as long as the hook may use it.
void gpuSetPassHook(Renderer* r, GpuPassHook hook, void* user) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return;
    g->passHook = hook;
    g->passHookUser = user;
}
void rendererSetPassHook(Renderer* r, GpuPassHook hook, void* user) { gpuSetPassHook(r, hook, user); }
