// Frame pacing, recording and submit: the fence wait of each frame slot, the
// offscreen draw target, the batch pass that turns spans into draws, the
// frame readback and the suspension after a fatal device error.
#include <signal.h>

#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "vk/vk_gpu.h"

namespace {

// The subtraction is done on whole nanoseconds and only then turned into a double, so the small
// difference keeps its precision. A start 2,500,000 ns ago gives 2.5.
double msSince(uint64_t start) { return (double)(clockNowNs() - start) / 1e6; }

// A dirty entry holds a frame number rather than a flag, so it is compared with zero instead of
// being summed. The result feeds the pending-fence warning.
int32_t dirtyCount(const Gpu* g) {
    int32_t n = 0;
    for (int i = 0; i < GPU_TEXTURE_SLOTS; i++) n += g->dirty[i] != 0;
    return n;
}

}  // namespace

// Does nothing when the checkpoint function was not loaded. The driver keeps the pointer, not the
// text, and vkDumpFaults later prints it as a string, so name must outlive the command buffer's
// execution. The calls here pass string literals.
void vkMarker(Gpu* g, VkCommandBuffer cmd, const char* name) {
    if (g->setCheckpoint) g->setCheckpoint(cmd, name);
}

// Logs what the driver can tell about a lost device, from two independent sources: the last
// checkpoints the queue reached, set through vkMarker, and the device fault report. Each is left
// out when its function pointer is null. It only reads and logs, so a failed query ends the report
// and changes no state.
static void vkDumpFaults(Gpu* g) {
    if (g->getCheckpoints) {
        uint32_t n = 0;
        g->getCheckpoints(g->queue, &n, nullptr);
        // The first query returned just the count. It is capped to the array below, and the second
        // query takes n as the room available and writes back how many entries it filled.
        if (n > 16) n = 16;
        VkCheckpointDataNV data[16];
        // The driver fills an array of structures here, and each element needs its sType set
        // before the call.
        for (uint32_t i = 0; i < n; i++) data[i] = VkCheckpointDataNV{VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV};
        g->getCheckpoints(g->queue, &n, data);
        for (uint32_t i = 0; i < n; i++)
            LOGF(LOG_ERROR, "vulkan: checkpoint %u stage %d marker %s", i, (int)data[i].stage,
                 data[i].pCheckpointMarker ? (const char*)data[i].pCheckpointMarker : "?");
    }
    if (g->getDeviceFault) {
        VkDeviceFaultCountsEXT counts{VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
        if (g->getDeviceFault(g->device, &counts, nullptr) != VK_SUCCESS) return;
        VkDeviceFaultInfoEXT info{VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
        // One element more than the count is allocated, so a count of zero still asks for a
        // non-empty block. A null pointer then means that memory ran out, which the test below
        // relies on.
        VkDeviceFaultAddressInfoEXT* addresses =
            (VkDeviceFaultAddressInfoEXT*)calloc(counts.addressInfoCount + 1, sizeof(VkDeviceFaultAddressInfoEXT));
        VkDeviceFaultVendorInfoEXT* vendors =
            (VkDeviceFaultVendorInfoEXT*)calloc(counts.vendorInfoCount + 1, sizeof(VkDeviceFaultVendorInfoEXT));
        uint8_t* binary = (uint8_t*)calloc((size_t)counts.vendorBinarySize + 1, 1);
        if (addresses && vendors && binary) {
            info.pAddressInfos = addresses;
            info.pVendorInfos = vendors;
            info.pVendorBinaryData = binary;
            // The counts go in as capacities and come back as the number written. Any result other
            // than VK_SUCCESS, VK_INCOMPLETE included, prints nothing.
            if (g->getDeviceFault(g->device, &counts, &info) == VK_SUCCESS) {
                LOGF(LOG_ERROR, "vulkan: device fault %s", info.description);
                for (uint32_t i = 0; i < counts.addressInfoCount; i++)
                    LOGF(LOG_ERROR, "vulkan: fault address type %d address %llu precision %llu",
                         (int)addresses[i].addressType, (unsigned long long)addresses[i].reportedAddress,
                         (unsigned long long)addresses[i].addressPrecision);
                for (uint32_t i = 0; i < counts.vendorInfoCount; i++)
                    LOGF(LOG_ERROR, "vulkan: fault vendor %s code %u data %u", vendors[i].description,
                         (unsigned)vendors[i].vendorFaultCode, (unsigned)vendors[i].vendorFaultData);
                if (counts.vendorBinarySize > 0) {
                    // Room for 32 bytes at three characters each, plus the terminator: 97. Each
                    // snprintf writes two digits, a space and a terminator that the next one
                    // overwrites; byte 31 starts at offset 93 and its terminator lands on 96, the
                    // last element.
                    char hex[32 * 3 + 1] = "";
                    size_t n = counts.vendorBinarySize < 32 ? (size_t)counts.vendorBinarySize : 32;
                    for (size_t i = 0; i < n; i++) snprintf(hex + i * 3, 4, "%02x ", binary[i]);
                    LOGF(LOG_ERROR, "vulkan: fault binary %u bytes: %s", (unsigned)counts.vendorBinarySize, hex);
                }
            }
        }
        free(addresses);
        free(vendors);
        free(binary);
    }
}

// Stops rendering after a fatal error. Only the first call has an effect, so the log keeps the
// original cause. Setting lost on the shared core spreads the stop: another window using the same
// core sees it in its next vkBeginFrameVulkan and suspends itself too. Nothing in this function
// clears either flag.
void vkSuspendGpu(Gpu* g, int32_t result, const char* what) {
    if (!g || g->suspended) return;
    g->suspended = 1;
    if (VulkanCore* c = g->core.load()) c->lost.store(1);
    LOGF(LOG_ERROR, "vulkan: %s failed (%d); rendering suspended, close requested", what, result);
    vkDumpFaults(g);
}

// Opens dynamic rendering on the offscreen target. With multisampling the samples are the
// attachment and drawView receives the resolve; without it drawView is drawn directly. Either way
// the finished picture ends up in drawView, so the readback need not know which case applied.
void vkDrawTargetBeginRendering(Gpu* g, VkCommandBuffer cmd, bool multisample, VkImageLayout layout,
                                VkAttachmentLoadOp load, const float clear[4]) {
    VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    att.imageView = multisample ? g->msView : g->drawView;
    att.imageLayout = layout;
    att.loadOp = load;
    // The samples are stored even though they are resolved, because a frame can close its pass for
    // the hook and open it again with a load. Without the store the earlier drawing would be
    // undefined at that point.
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    for (int i = 0; i < 4; i++) att.clearValue.color.float32[i] = clear[i];
    if (multisample) {
        // The average is written each time a pass ends, so after a second pass in the same frame
        // drawView is resolved again from the samples of both.
        att.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
        att.resolveImageView = g->drawView;
        att.resolveImageLayout = layout;
    }
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)g->targetWidth, (uint32_t)g->targetHeight}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &att;
    g->cmdBeginRendering(cmd, &ri);
}

// Opens the frame's pass if none is open, so callers may repeat it freely. The first pass of a
// frame clears and later ones load what is already drawn. With no target it returns quietly and
// leaves renderingActive at 0, which the command audit in vkSubmitVulkan looks for.
void vkBeginPass(Gpu* g, VkCommandBuffer cmd) {
    if (g->renderingActive || !g->drawView || g->targetWidth <= 0 || g->targetHeight <= 0) return;
    const bool ms = g->sampleCount >= 2 && g->msView;
    float clear[4];
    // The clear colour comes from the rounded bytes, so it is exactly an 8-bit level: a requested
    // 0.5 was stored as 128 and is cleared as 128/255, about 0.502.
    for (int i = 0; i < 4; i++) clear[i] = (float)g->clearBytes[i] / 255.0f;
    vkDrawTargetBeginRendering(g, cmd, ms, VK_IMAGE_LAYOUT_GENERAL,
                               g->clearedThisFrame ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR, clear);
    g->renderingActive = 1;
    g->clearedThisFrame = 1;
}

// Closes the pass on the command buffer of the current frameIndex, so it must run before the index
// moves on. A call with no open pass is harmless, which lets vkFrameSubmit call it
// unconditionally.
void vkEndPass(Gpu* g) {
    if (!g->renderingActive) return;
    g->cmdEndRendering(g->frames[g->frameIndex].cmd);
    g->renderingActive = 0;
}

// Writes the frame constants through the persistent mapping and points the slot's descriptor sets
// at them. The block is 20 floats, 80 bytes: 16 of projection, the scale at index 16 and three
// zeros. The slot's fence must have been waited on first, since both the buffer and the sets may
// otherwise still be read by the GPU.
void vkUploadFrameUniforms(Gpu* g, GpuFrame* frame, const float projection[16], float scale) {
    float* u = (float*)frame->uniformMapping;
    if (!u) return;
    memcpy(u, projection, 64);
    u[16] = scale;
    u[17] = u[18] = u[19] = 0;
    VkDescriptorBufferInfo bi{frame->uniform, 0, VK_UNIFORM_RANGE};
    // The slot number comes from pointer distance, so frame must be an element of g->frames and
    // not a copy.
    int f = (int)(frame - g->frames);
    VkWriteDescriptorSet w[2]{};
    uint32_t n = 0;
    VkDescriptorSet sets[2] = {g->frameSets[f], g->tableSets[f]};
    for (VkDescriptorSet set : sets) {
        // A set that was never allocated is skipped, and n counts just the writes that were filled
        // in. Both writes can share bi because the driver reads it during the call.
        if (!set) continue;
        w[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[n].dstSet = set;
        w[n].dstBinding = 1;
        w[n].descriptorCount = 1;
        w[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w[n].pBufferInfo = &bi;
        n++;
    }
    vkUpdateDescriptorSets(g->device, n, w, 0, nullptr);
}

// Releases both targets without waiting, so the caller must have made sure that the GPU no longer
// uses them. Zeroing the size matters too: the next frame, at least 1x1, then differs from it and
// goes through vkDrawTargetResize, so a failed creation is tried again.
void vkDrawTargetFree(Gpu* g) {
    if (!g || !g->device) return;
    vkImageRelease(g, &g->msImage, &g->msMemory, &g->msView);
    vkImageRelease(g, &g->drawImage, &g->drawMemory, &g->drawView);
    g->targetWidth = g->targetHeight = 0;
}

// Copying out is for vkFinishRecording, sampling for the present pass and the attachment bit for
// drawing. Both the resolve and the multisampled target are made with this set.
constexpr uint32_t TARGET_USAGE =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// One colour target of width x height with its view, or none of it.
static bool targetMake(Gpu* g, int32_t width, int32_t height, int32_t samples, VkImage* image,
                       VkDeviceMemory* memory, VkImageView* view) {
    if (!vkAllocImage(g, width, height, VK_FORMAT_R8G8B8A8_UNORM, samples, TARGET_USAGE, image, memory))
        return false;
    *view = vkCreateView(g, *image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    if (*view) return true;
    vkImageRelease(g, image, memory, view);
    return false;
}

// The targets' first layout, in which they stay: the resolve target is
// drawn into and sampled by the present pass, the multisampled one only
// drawn into.
static void resolveTargetReady(Gpu* g, VkCommandBuffer cmd) {
    // The UNDEFINED old layout lets the driver discard the contents, which is acceptable because
    // the first pass clears. A new image has no earlier work to wait for, hence the empty source
    // access and the top-of-pipe stage.
    vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}
static void multisampleTargetReady(Gpu* g, VkCommandBuffer cmd) {
    vkImageBarrier(cmd, g->msImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
}

// The resolve target given back while idle comes again at the target's
// size before the frame's first pass, which clears it: every frame draws
// it whole, so nothing of it is lost.
static bool resolveEnsure(Gpu* g, VkCommandBuffer cmd) {
    // True also means that there was nothing to do; only a failed creation returns false. A zero
    // size is left to vkDrawTargetResize.
    if (g->drawImage || g->targetWidth <= 0 || g->targetHeight <= 0) return true;
    if (!targetMake(g, g->targetWidth, g->targetHeight, 1, &g->drawImage, &g->drawMemory, &g->drawView)) return false;
    resolveTargetReady(g, cmd);
    // The present sets named the old view.
    g->presentSetsDirty = (1 << VK_FRAMES) - 1;
    return true;
}

// The multisampled target given back while idle comes again before the
// frame's first pass; every frame clears it, so nothing of it is lost.
static bool multisampleEnsure(Gpu* g, VkCommandBuffer cmd) {
    // Needs the resolve target to exist already, so it has to be called after resolveEnsure. With
    // a single sample there is no second image to bring back.
    if (g->sampleCount < 2 || g->msImage || !g->drawImage) return true;
    if (!targetMake(g, g->targetWidth, g->targetHeight, g->sampleCount, &g->msImage, &g->msMemory, &g->msView))
        return false;
    multisampleTargetReady(g, cmd);
    return true;
}

// What the renderer holds once idle, once: beside the count at the verdict
// it shows what the idle step gave back.
static void idleMemoryLog(Gpu* g) {
    // The flag is per Gpu and shared by the software and the device path of gpuIdle, so whichever
    // gets here first writes the one entry.
    if (g->idleMemoryLogged) return;
    g->idleMemoryLogged = 1;
    vkLogMemory(g, "when first idle");
}

// Gives memory back while nothing is being drawn. The software target has its own idle step. On
// the device the two images and the frame streams are released, while targetWidth and targetHeight
// stay, so the next frame sees an unchanged size and rebuilds the images through resolveEnsure and
// multisampleEnsure instead of a full resize.
void gpuIdle(Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (g && g->soft.softTarget) {
        softIdle(&g->soft);
        // Counted once the processor draws for good, not while the card starts.
        if (gpuSoftwareOnly()) idleMemoryLog(g);
        return;
    }
    // The card's check still reads the multisampled target.
    if (!g || !g->device || g->frameBegun || g->readbackRequested || g->suspended) return;
    bool any = g->msImage != VK_NULL_HANDLE || g->drawImage != VK_NULL_HANDLE;
    for (const GpuFrame& f : g->frames) any = any || f.staging.buffer || f.texStream.buffer || f.shapeStream.buffer;
    // Leaving here when everything is already released spares repeated idle calls the wait for the
    // device.
    if (!any) return;
    vkDeviceWaitIdle(g->device);
    vkImageRelease(g, &g->msImage, &g->msMemory, &g->msView);
    // The compositor holds the last picture; the size stays for the next frame.
    vkImageRelease(g, &g->drawImage, &g->drawMemory, &g->drawView);
    // Nothing recorded reads the streams now; the next reserve makes them again.
    for (GpuFrame& f : g->frames) {
        for (GpuStream* s : {&f.texStream, &f.shapeStream, &f.staging}) {
            vkBufferRelease(g, &s->buffer, &s->memory, &s->mapping);
            // Zero capacity makes vkStreamReserve start from its minimum size again. The usage
            // flags are left alone, since they are set once in vkFrameObjects.
            s->capacity = s->used = 0;
        }
    }
    idleMemoryLog(g);
}

// Replaces the targets and returns 1, or returns 0 with no target and a size of zero. The device
// is idled first because an earlier frame may still read the old images. The new size is recorded
// only after the layout change was submitted, so targetWidth never describes images that failed.
int32_t vkDrawTargetResize(Gpu* g, int32_t width, int32_t height) {
    vkDeviceWaitIdle(g->device);
    vkDrawTargetFree(g);
    // A size the device cannot hold never reaches the driver.
    VulkanCore* c = g->core.load();
    uint32_t limit = c ? c->properties.limits.maxImageDimension2D : 0;
    // A limit of 0 means that no core was there to ask, and the check is left out. The casts also
    // make a negative size enormous, so it is refused here.
    if (limit && ((uint32_t)width > limit || (uint32_t)height > limit)) {
        LOGF(LOG_ERROR, "vulkan: image creation failed (%dx%d)", width, height);
        return 0;
    }
    VkCommandBuffer cmd = nullptr;
    // The chain stops at the first failure, and the one vkDrawTargetFree below handles whichever
    // targets were made by then.
    if ((g->sampleCount >= 2 &&
         !targetMake(g, width, height, g->sampleCount, &g->msImage, &g->msMemory, &g->msView)) ||
        !targetMake(g, width, height, 1, &g->drawImage, &g->drawMemory, &g->drawView) || !(cmd = vkOneShotBegin(g))) {
        vkDrawTargetFree(g);
        return 0;
    }
    if (g->msImage) multisampleTargetReady(g, cmd);
    resolveTargetReady(g, cmd);
    // The layouts are set by a submission of their own, because at this point in
    // vkBeginFrameVulkan the frame's command buffer has not been begun.
    if (!vkSubmitOneShot(g, cmd)) {
        vkDrawTargetFree(g);
        return 0;
    }
    g->targetWidth = width;
    g->targetHeight = height;
    // Both frames' present sets name the old view: rewrite each before use.
    g->presentSetsDirty = (1 << VK_FRAMES) - 1;
    return 1;
}

// Hands out the next bytes of a frame's stream and doubles the buffer when they do not fit. With
// capacity 1000 and 900 used, a request for 200 makes a buffer of 2000, returns offset 900 and
// leaves used at 1100. Nothing is copied over, so the front of the new buffer stays unwritten. The
// caller must read buffer and mapping after the call. On failure it returns 0 and the stream is
// unchanged.
int32_t vkStreamReserve(Gpu* g, GpuStream* s, uint64_t bytes, uint64_t* offset) {
    if (s->capacity < s->used + bytes) {
        uint64_t cap = s->capacity ? s->capacity : VK_STREAM_MIN;
        while (cap < s->used + bytes) cap *= 2;
        VkBuffer buffer;
        VkDeviceMemory memory;
        void* map;
        if (!vkAllocBuffer(g, cap, s->usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                           &buffer, &memory, &map))
            return 0;
        // Draws already recorded keep reading the old buffer until it retires.
        if (s->buffer) vkRetireBuffer(g, &s->buffer, &s->memory, &s->mapping);
        s->buffer = buffer;
        s->memory = memory;
        s->mapping = map;
        s->capacity = cap;
    }
    *offset = s->used;
    s->used += bytes;
    return 1;
}

// Turns a clip in logical units into a scissor in target pixels, rounded outward so partly covered
// pixels stay in. With scale 2, height 600 and a clip at (10, 20) of 100x50, the edges are 20 to
// 220 and 40 to 140, giving {20, 460, 200, 100}. Returns 0 when nothing of the clip lies on the
// target.
int32_t vkSpanScissor(Gpu* g, const Renderer* r, const ClipRect* c, int32_t rect[4]) {
    const double s = r->scale;
    const double W = g->targetWidth, H = g->targetHeight;
    double x0 = std::max(std::floor(c->x * s), 0.0), y0 = std::max(std::floor(c->y * s), 0.0);
    double x1 = std::min(std::ceil((c->x + c->w) * s), W), y1 = std::min(std::ceil((c->y + c->h) * s), H);
    // Written as a negated comparison so that NaN edges are refused as well, before the casts to
    // integer.
    if (!(x1 > x0) || !(y1 > y0)) return 0;
    rect[0] = (int32_t)x0;
    // The vertical direction is flipped, so the clip's far edge y1 becomes the scissor's start.
    rect[1] = (int32_t)(H - y1);
    rect[2] = (int32_t)(x1 - x0);
    rect[3] = (int32_t)(y1 - y0);
    return 1;
}

// Waits in steps of one second so that a stuck GPU leaves a trail in the log instead of a silent
// hang. After 10 seconds, or on an error such as a lost device, it suspends the Gpu and returns
// false; the slot's resources must then not be reused.
static bool vkWaitFrameFence(Gpu* g, GpuFrame& f) {
    const uint64_t start = clockNowNs();
    VkResult res;
    while ((res = vkWaitForFences(g->device, 1, &f.fence, VK_TRUE, 1000000000ull)) == VK_TIMEOUT) {
        double e = msSince(start);
        LOGF(LOG_WARN, "vulkan: frame fence pending %.0f ms (frame %d submit %llu retired %d pending %d free %d dirty %u)",
             e, g->frameIndex, (unsigned long long)g->submitCount, g->retireCount, g->pendingCount, g->soft.freeCount,
             (unsigned)dirtyCount(g));
        // The limit is looked at only after a timed-out step, so a setting of 1500 acts at about 2
        // seconds. If the process is continued, the loop goes on waiting.
        if (g->hangStopMs && e >= g->hangStopMs) {
            LOGF(LOG_ERROR, "vulkan: TLV_HANG_STOP=%u reached; stopping process for debugger attach", g->hangStopMs);
            raise(SIGSTOP);
        }
        if (e >= 10000.0) {
            LOGF(LOG_ERROR, "vulkan: the frame fence stayed pending %.0f ms; the GPU is not answering", e);
            vkSuspendGpu(g, VK_ERROR_DEVICE_LOST, "frame fence wait");
            return false;
        }
    }
    double total = msSince(start);
    if (total > 5.0) LOGF(LOG_TRACE, "NAVLOG gpu fence wait %.2f ms", total);
    if (res != VK_SUCCESS) {
        vkSuspendGpu(g, res, "frame fence wait");
        return false;
    }
    return true;
}

// Prepares the next slot and opens the first pass. The fence wait comes first, since the pool,
// streams, uniforms and descriptor sets of the slot are reused after it. It returns 1 with
// frameBegun set, or 0 with it clear, in which case vkSubmitVulkan ignores the frame.
int32_t vkBeginFrameVulkan(Gpu* g, Renderer* r, int32_t width, int32_t height, const float clear[4]) {
    g->frameBegun = g->renderingActive = 0;
    g->clearedThisFrame = 0;
    if (width < 1 || height < 1) return 0;
    VulkanCore* c = g->core.load();
    if (g->suspended || !c || c->lost.load()) {
        // Another window sharing the core may have lost the device, so the loss is copied into
        // this Gpu before any Vulkan call is made.
        g->suspended = 1;
        return 0;
    }
    g->frameIndex = (g->frameIndex + 1) % VK_FRAMES;
    GpuFrame& f = g->frames[g->frameIndex];
    if (!vkWaitFrameFence(g, f)) return 0;
    // The fence is reset only just before the submit: a frame abandoned
    // below leaves it signalled, so the next wait on this slot returns.
    vkResetCommandPool(g->device, f.pool, 0);
    if (g->descAudit && g->auditTable) memset(g->auditTable[g->frameIndex], 0, sizeof(uint64_t) * GPU_TEXTURE_SLOTS);
    vkDrainRetired(g);
    g->frameCounter++;
    for (int slot = 0; slot < GPU_TEXTURE_SLOTS; slot++) {
        uint64_t s = g->dirty[slot];
        if (!s) continue;
        // Each frame slot has its own copy of a texture descriptor, so a change is written in two
        // consecutive frames. Slot 0 stamped 1 at start-up has age 1 in frame 1, which writes one
        // copy, and age 2 in frame 2, which writes the other and clears the stamp. An older stamp
        // is just cleared.
        uint64_t age = g->frameCounter - s + 1;
        if (age > 2) {
            g->dirty[slot] = 0;
            continue;
        }
        vkWriteSlotDescriptor(g, g->frameIndex, slot);
        if (age == 2) g->dirty[slot] = 0;
    }
    if (width != g->targetWidth || height != g->targetHeight) {
        if (!vkDrawTargetResize(g, width, height)) {
            LOGF(LOG_ERROR, "vulkan: offscreen target creation failed at %dx%d", width, height);
            return 0;
        }
        r->targetReallocations++;
        vkSwapSyncExtent(g);
    } else if (g->swap && g->swap->surface && !g->swap->swapchain) {
        // A window restored at its old size: the target did not change, but
        // the swapchain dropped while it had no area must come back.
        vkSwapSyncExtent(g);
    }
    // Only this slot's set may be rewritten now; the other slot's frame can still be executing and
    // reading its own.
    if (g->presentSetsDirty & (1 << g->frameIndex)) vkWritePresentSet(g, g->frameIndex);
    for (int i = 0; i < 4; i++) {
        float v = clear ? clear[i] : 0.0f;
        // The comparisons are arranged so that NaN fails the first and becomes 0. After the clamp,
        // adding 0.5 rounds to the nearest byte: 0.5 gives 128.
        v = v > 0 ? (v < 1 ? v : 1) : 0;
        g->clearBytes[i] = (uint32_t)(v * 255.0f + 0.5f);
    }
    // This slot's last frame is done with its streams. One it used no more
    // than a quarter of (the start-up's atlas uploads, a long list scrolled
    // past) goes; the next reserve makes one the size that frame needs.
    for (GpuStream* s : {&f.texStream, &f.shapeStream, &f.staging}) {
        // A 4 MiB stream that used 1 MiB or less is released, if that is above the minimum.
        // Streams at the minimum stay, so small frames do not reallocate.
        if (s->buffer && s->capacity > VK_STREAM_MIN && s->used <= s->capacity / 4) {
            vkBufferRelease(g, &s->buffer, &s->memory, &s->mapping);
            s->capacity = 0;
        }
        s->used = 0;
    }
    f.submitted = 0;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(f.cmd, &bi) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: command buffer begin failed");
        return 0;
    }
    if (!resolveEnsure(g, f.cmd)) {
        LOGF(LOG_ERROR, "vulkan: offscreen target creation failed at %dx%d", g->targetWidth, g->targetHeight);
        return 0;
    }
    if (!multisampleEnsure(g, f.cmd)) {
        LOGF(LOG_ERROR, "vulkan: multisampled target creation failed at %dx%d", g->targetWidth, g->targetHeight);
        return 0;
    }
    vkMarker(g, f.cmd, "frame-begin");
    vkUploadFrameUniforms(g, &f, r->projection, r->scale);
    // Set after the last step that can fail, so a frame that returned early is never taken for a
    // begun one.
    g->frameBegun = 1;
    // The queued uploads are recorded before the pass opens, because transfer commands are not
    // allowed inside rendering. The queue owns its pixels until here, and each block is freed once
    // it has been handed over. Rows are packed at four bytes per pixel.
    for (int i = 0; i < g->pendingCount; i++) {
        PendingUpload& p = g->pending[i];
        vkTextureUpload(g, p.texture, 0, 0, p.width, p.height, p.pixels, p.width * 4);
        free(p.pixels);
    }
    g->pendingCount = 0;
    vkMarker(g, f.cmd, "pending-uploads");
    g->passHookCalled = 0;
    vkBeginPass(g, f.cmd);
    return 1;
}

// Closes the pass and the command buffer and submits it with the slot's fence. Either semaphore
// may be null, as in the readback, and is then left out of the submit. A failed submit suspends
// the Gpu: the fence is already reset and would never signal, and suspension keeps later frames
// from waiting on it.
int32_t vkFrameSubmit(Gpu* g, VkSemaphore wait, VkSemaphore signal) {
    GpuFrame& f = g->frames[g->frameIndex];
    vkEndPass(g);
    vkMarker(g, f.cmd, "frame-end");
    g->frameBegun = 0;
    if (vkEndCommandBuffer(f.cmd) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: command buffer end failed");
        return 0;
    }
    VkResult res = vkResetFences(g->device, 1, &f.fence);
    if (res != VK_SUCCESS) {
        vkSuspendGpu(g, res, "frame fence reset");
        return 0;
    }
    // The wait applies just to colour output, so vertex work can start before the wait semaphore
    // is signalled.
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = wait ? 1 : 0;
    si.pWaitSemaphores = wait ? &wait : nullptr;
    si.pWaitDstStageMask = wait ? &stage : nullptr;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cmd;
    si.signalSemaphoreCount = signal ? 1 : 0;
    si.pSignalSemaphores = signal ? &signal : nullptr;
    {
        // The core's queue is shared between windows and Vulkan wants access to a queue serialised
        // by the caller. The optional idle wait is a queue operation too, so it stays under the
        // lock.
        std::lock_guard<std::mutex> lock(vkQueueMutex);
        res = vkQueueSubmit(g->queue, 1, &si, f.fence);
        if (res == VK_SUCCESS && g->serializeFrame) vkQueueWaitIdle(g->queue);
    }
    if (res != VK_SUCCESS) {
        vkSuspendGpu(g, res, "frame submit");
        return 0;
    }
    g->submitCount++;
    f.submitted = 1;
    return 1;
}

// Turns one batch into draws. The vertices are copied into the slot's streams, then the spans are
// walked in order, changing scissor and pipeline only where a span differs from the one before. It
// can run several times in a frame: each batch takes its own stretch of the streams, and the
// counts are cleared at the end for the next.
void vkSubmitVulkan(Gpu* g, Renderer* r) {
    if (!g->frameBegun || g->suspended) return;
    GpuFrame& f = g->frames[g->frameIndex];
    uint64_t texOffset = 0, shapeOffset = 0;
    if (r->texCount > 0) {
        if (!vkStreamReserve(g, &f.texStream, (uint64_t)r->texCount * sizeof(TexVertex), &texOffset)) {
            LOGF(LOG_ERROR, "vulkan: vertex stream reserve failed");
            return;
        }
        memcpy((uint8_t*)f.texStream.mapping + texOffset, r->texVerts, (size_t)r->texCount * sizeof(TexVertex));
    }
    if (r->shapeCount > 0) {
        if (!vkStreamReserve(g, &f.shapeStream, (uint64_t)r->shapeCount * sizeof(ShapeVertex), &shapeOffset)) {
            LOGF(LOG_ERROR, "vulkan: shape stream reserve failed");
            return;
        }
        memcpy((uint8_t*)f.shapeStream.mapping + shapeOffset, r->shapeVerts,
               (size_t)r->shapeCount * sizeof(ShapeVertex));
    }
    // Stream offsets become vertex numbers. The division is exact, because each stream holds a
    // single vertex type. If 400 vertices were reserved earlier in the frame, texBase is 400 and
    // index 0 reads vertex 400.
    const int32_t texBase = (int32_t)(texOffset / sizeof(TexVertex));
    const int32_t shapeBase = (int32_t)(shapeOffset / sizeof(ShapeVertex));
    if (r->spanCount == 0) {
        r->texCount = r->shapeCount = 0;
        return;
    }
    VkCommandBuffer cmd = f.cmd;
    // The hook records its own commands once per frame, before the first batch that has spans. It
    // runs with the pass closed, so it may open rendering itself, and vkBeginPass afterwards loads
    // the existing picture instead of clearing it.
    if (g->passHook && !g->passHookCalled) {
        vkEndPass(g);
        g->passHookCalled = 1;
        VulkanCore* c = g->core.load();
        PassHookInfo info{c->instance, c->physicalDevice, g->device, g->queue, g->queueFamily,
                          c->properties.apiVersion, g->depthFormat, VK_FRAMES};
        g->passHook(g->passHookUser, &info, cmd, g->frameIndex);
    }
    vkBeginPass(g, cmd);
    if (g->cmdAudit && !g->renderingActive && vkAudit(g))
        LOGF(LOG_ERROR, "vulkan: draws recorded with no render pass open (frame %d)", g->frameIndex);
    vkMarker(g, cmd, "batch-pass");
    VkViewport vp{0, 0, (float)g->targetWidth, (float)g->targetHeight, 0, 1};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    VkRect2D full{{0, 0}, {(uint32_t)g->targetWidth, (uint32_t)g->targetHeight}};
    vkCmdSetScissor(cmd, 0, 1, &full);
    vkCmdBindIndexBuffer(cmd, g->indexBuffer, 0, VK_INDEX_TYPE_UINT32);
    // The full scissor set above stands for the frame clip, so spans using that clip need no
    // scissor of their own. The -1 values match no stream or blend mode, which makes the first
    // span bind its pipeline even if a hook bound another.
    ClipRect lastClip = r->frameClip;
    int32_t lastStream = -1, lastBlend = -1, lastSlot = -1;
    uint32_t push[VK_PUSH_BYTES / 4];
    memset(push, 0, sizeof push);
    for (int32_t i = 0; i < r->spanCount; i++) {
        const DrawSpan& span = r->spans[i];
        if (span.count <= 0) continue;
        if (memcmp(&span.clip, &lastClip, sizeof(ClipRect)) != 0) {
            int32_t rect[4];
            // A clip outside the target skips the span and leaves lastClip alone, so it still
            // describes the scissor that is actually set.
            if (!vkSpanScissor(g, r, &span.clip, rect)) continue;
            VkRect2D sc{{rect[0], rect[1]}, {(uint32_t)rect[2], (uint32_t)rect[3]}};
            vkCmdSetScissor(cmd, 0, 1, &sc);
            lastClip = span.clip;
        }
        if (span.stream == 1) {
            // A slot outside the table falls back to 0, which vkSlotsInit keeps out of the free
            // list.
            int32_t slot = span.textureSlot >= 0 && span.textureSlot < GPU_TEXTURE_SLOTS ? span.textureSlot : 0;
            Texture* t = g->soft.textures[slot];
            VkTexture* vt = vkTex(t);
            if (g->skipSample && vt && g->submitCount && vt->createdAt == (uint32_t)g->submitCount) continue;
            if (g->descAudit && g->auditTable) g->auditTable[g->frameIndex][slot] = t ? t->id : 0;
            if (g->cmdAudit && (!vt || !vt->initialized) && vkAudit(g))
                LOGF(LOG_ERROR, "vulkan: draw samples slot %u with no initialized texture (frame %d)", (unsigned)slot,
                     g->frameIndex);
            if (lastStream != 1 || lastBlend != span.blend) {
                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, vkStreamPipeline(g, 1, span.blend));
                VkDeviceSize zero = 0;
                vkCmdBindVertexBuffers(cmd, 0, 1, &f.texStream.buffer, &zero);
                lastStream = 1;
                lastBlend = span.blend;
                // Forgetting the slot makes the first draw after a pipeline change count as a
                // texture switch, even when the texture is the same.
                lastSlot = -1;
            }
            push[0] = (uint32_t)slot;
            vkCmdPushConstants(cmd, g->batchLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, VK_PUSH_BYTES, push);
            // The texture set is picked by frame slot as well as texture slot, so a descriptor
            // rewritten for this frame does not touch the one that the previous frame may still
            // read.
            VkDescriptorSet sets[2] = {g->frameSets[g->frameIndex], g->textureSets[g->frameIndex][slot]};
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->batchLayout, 0, 2, sets, 0, nullptr);
            // Four vertices make a quad drawn with six indices, so 8 vertices become 12 indices.
            // The shared index buffer counts from zero, and texBase shifts it to this batch's
            // vertices.
            vkCmdDrawIndexed(cmd, (uint32_t)(span.count / 4 * 6), 1, (uint32_t)span.firstIndex, texBase, 0);
            r->drawCalls++;
            if (slot != lastSlot) {
                r->textureSwitches++;
                lastSlot = slot;
            }
        } else {
            if (lastStream != 0 || lastBlend != span.blend) {
                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, vkStreamPipeline(g, 0, span.blend));
                VkDeviceSize zero = 0;
                vkCmdBindVertexBuffers(cmd, 0, 1, &f.shapeStream.buffer, &zero);
                lastStream = 0;
                lastBlend = span.blend;
            }
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->batchLayout, 0, 1,
                                    &g->frameSets[g->frameIndex], 0, nullptr);
            // Shapes are drawn without indices, so the batch's base is added to the first vertex
            // here.
            vkCmdDraw(cmd, (uint32_t)span.count, 1, (uint32_t)(span.firstVertex + shapeBase), 0);
            r->drawCalls++;
        }
    }
    r->texCount = r->shapeCount = r->spanCount = 0;
}

// Copies the finished picture to destination as tightly packed four-byte pixels. It returns the
// byte count, or -1 on failure. If capacity is too small it returns the size needed, before
// submitting or copying anything, so a caller can ask first with capacity 0; destination must be
// non-null even then.
int32_t vkFinishRecording(Renderer* r, void* destination, int32_t capacity) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g || !destination || g->soft.softTarget || !g->device || g->targetWidth <= 0 || g->targetHeight <= 0 ||
        (!g->drawImage && !g->frameBegun))
        return -1;
    // The product is formed in 64 bits because it can pass the return type: 30000x30000 needs
    // 3,600,000,000 bytes, which is refused, while 1920x1080 needs 8,294,400.
    int64_t n64 = (int64_t)g->targetWidth * g->targetHeight * 4;
    if (n64 > INT32_MAX) return -1;
    int32_t n = (int32_t)n64;
    if (capacity < n) return n;
    if (g->frameBegun) {
        if (!vkFrameSubmit(g, VK_NULL_HANDLE, VK_NULL_HANDLE)) LOGF(LOG_ERROR, "vulkan: frame submit failed");
    }
    // The picture must be finished before it is copied, and the read buffer may be replaced just
    // below.
    vkDeviceWaitIdle(g->device);
    if (g->readCapacity < (uint64_t)n) {
        vkBufferRelease(g, &g->readBuffer, &g->readMemory, &g->readMapping);
        g->readCapacity = 0;
        // Sizes start at 1 MiB and double, so the 8,294,400 bytes of a 1920x1080 frame get 8 MiB,
        // and small size changes reuse the buffer.
        uint64_t cap = 1u << 20;
        while (cap < (uint64_t)n) cap *= 2;
        if (!vkAllocBuffer(g, cap, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &g->readBuffer,
                           &g->readMemory, &g->readMapping))
            return -1;
        g->readCapacity = cap;
    }
    VkCommandBuffer cmd = vkOneShotBegin(g);
    if (!cmd) return -1;
    // The layout stays GENERAL; the barrier is there for ordering, so that drawing is visible to
    // the copy. The second barrier does the same for whatever draws or samples the image next.
    vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {(uint32_t)g->targetWidth, (uint32_t)g->targetHeight, 1};
    vkCmdCopyImageToBuffer(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, g->readBuffer, 1, &region);
    vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (!vkSubmitOneShot(g, cmd)) return -1;
    memcpy(destination, g->readMapping, (size_t)n);
    return n;
}

// ---- the backend contract: frames ----

void gpuBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4]) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return;
    // The software target is asked first, so while it exists frames go there even if a device is
    // also present. The clear colour is kept in softClear, with zeros for a null clear.
    if (g->soft.softTarget) {
        softBeginFrame(&g->soft, width, height, clear);
        for (int i = 0; i < 4; i++) g->softClear[i] = clear ? clear[i] : 0.0f;
        return;
    }
    vkBeginFrameVulkan(g, r, width, height, clear);
}

void gpuSubmit(Renderer* r) {
    if (!r) return;
    Gpu* g = r->gpu;
    if (g && g->soft.softTarget) {
        softSubmit(&g->soft, r);
        return;
    }
    // Stops here when gpuBeginFrame did not manage to begin a frame, so drawing code may call this
    // without checking for that.
    if (!g || !g->frameBegun || g->suspended) return;
    vkSubmitVulkan(g, r);
}
