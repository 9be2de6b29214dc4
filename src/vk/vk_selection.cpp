// Selection overlay: striped outline along the edges of a mask texture,
// drawn over everything drawn so far. Vulkan path only.
#include <cmath>
#include <cstring>

#include "gpu/renderer.h"
#include "vk/vk_gpu.h"

// Puts one mask-textured quad on top of the frame. What is pending is sorted and submitted first,
// since it must come before the quad in the command buffer; then four vertices go into the frame's
// texture stream and one indexed draw is recorded. Missing input, a software target or an empty
// clip ends the call without a draw.
void rendererDrawSelection(Renderer* r, Texture* mask, const SelectionParams* p) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g || g->soft.softTarget || !mask || !p || !g->frameBegun || g->suspended) return;
    // Written as a negated comparison so that a NaN size is refused as well.
    if (!(p->w > 0) || !(p->h > 0) || !g->selectionPipeline) return;
    rendererChangeCounter++;
    rendererSortSpans(r);
    gpuSubmit(r);
    if (r->clipEmpty) return;
    int32_t rect[4];
    if (!vkSpanScissor(g, r, &r->currentClip, rect)) return;
    GpuFrame& f = g->frames[g->frameIndex];
    uint64_t offset = 0;
    if (!vkStreamReserve(g, &f.texStream, 4 * sizeof(TexVertex), &offset)) return;
    TexVertex* v = (TexVertex*)((uint8_t*)f.texStream.mapping + offset);
    const float xs[4] = {p->x, p->x + p->w, p->x + p->w, p->x};
    const float ys[4] = {p->y, p->y, p->y + p->h, p->y + p->h};
    const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++) v[i] = TexVertex{xs[i], ys[i], us[i], vs[i], 1, 1, 1, 1};
    // A slot outside the table falls back to 0, which keeps the textureSets index below in range.
    int32_t slot = mask->slot >= 0 && mask->slot < GPU_TEXTURE_SLOTS ? mask->slot : 0;
    VkCommandBuffer cmd = f.cmd;
    vkBeginPass(g, cmd);
    VkViewport vp{0, 0, (float)g->targetWidth, (float)g->targetHeight, 0, 1};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    VkRect2D sc{{rect[0], rect[1]}, {(uint32_t)rect[2], (uint32_t)rect[3]}};
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->selectionPipeline);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &f.texStream.buffer, &zero);
    vkCmdBindIndexBuffer(cmd, g->indexBuffer, 0, VK_INDEX_TYPE_UINT32);
    uint8_t push[VK_PUSH_BYTES];
    float* pf = (float*)push;
    uint32_t s = (uint32_t)slot;
    int32_t isStatic = p->isStatic;
    // Byte layout: slot at 0, six floats at 4 to 27, isStatic at 28, the two colours at 32 and 48,
    // two floats at 64 and 68.
    memcpy(push, &s, 4);
    pf[1] = p->maskWidth, pf[2] = p->maskHeight, pf[3] = p->time, pf[4] = p->speed, pf[5] = p->freq;
    pf[6] = p->smoothing;
    memcpy(push + 28, &isStatic, 4);
    memcpy(push + 32, p->light, 16);
    memcpy(push + 48, p->dark, 16);
    pf[16] = p->width, pf[17] = p->pixelScale;
    vkCmdPushConstants(cmd, g->batchLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, VK_PUSH_BYTES, push);
    VkDescriptorSet sets[2] = {g->frameSets[g->frameIndex], g->textureSets[g->frameIndex][slot]};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->batchLayout, 0, 2, sets, 0, nullptr);
    // The stream is bound at byte 0, so the quad is found by vertex offset: one reserved right
    // behind a first quad starts at vertex 4.
    vkCmdDrawIndexed(cmd, 6, 1, 0, (int32_t)(offset / sizeof(TexVertex)), 0);
    r->drawCalls++;
}
