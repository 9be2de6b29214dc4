// GPU textures: images and buffers, uploads inside and outside a frame, the
// per-slot descriptors with their dirty stamps, and the retire list that
// frees objects once no frame in flight can use them.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

namespace {

// Staging bytes one batch of the processor's textures may take on its way to
// the card.
constexpr uint64_t VK_MIGRATE_BATCH_BYTES = 32ull << 20;

// The zeroed block is what the rest of the file relies on: null handles mean nothing to release,
// and initialized = 0 means the first barrier starts from an undefined layout. It is released with
// free, and a null result has to be handled by the caller.
VkTexture* newBackend() { return (VkTexture*)calloc(1, sizeof(VkTexture)); }

// Bit i of typeBits says whether the resource may live in memory type i, and a type also has to
// carry every requested flag. With typeBits = 0b1010, types 1 and 3 are tested in that order and
// the first match wins. UINT32_MAX means there is no match and must not be used as an index.
uint32_t findMemoryType(Gpu* g, uint32_t typeBits, uint32_t flags) {
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(g->core.load()->physicalDevice, &mp);
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
        if ((typeBits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return UINT32_MAX;
}

bool rectInside(const Texture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The sums are made in 64 bits, so a large x cannot wrap round: x = 2147483000 with w = 1000
    // would turn negative in 32 bits and pass the test. Empty rectangles are refused too.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && (int64_t)x + w <= t->width && (int64_t)y + h <= t->height;
}

// Packs the rows tightly, because copyToImage describes the buffer as having no gaps. With width 3
// and rowBytes 16, source rows at 0, 16 and 32 land at 0, 12 and 24. A rowBytes of zero or less
// means the source is packed already, and padding after a row's pixels is never read.
void copyRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t rowBytes) {
    size_t packed = (size_t)width * 4;
    size_t stride = rowBytes > 0 ? (size_t)rowBytes : packed;
    for (int32_t row = 0; row < height; row++) memcpy(dst + row * packed, src + row * stride, packed);
}

// Called as a pair around a copy, with the same initialized value both times. The first call makes
// earlier fragment shader reads finish before the transfer writes, the second makes those writes
// visible to later fragment shader reads.
void uploadBarriers(VkCommandBuffer cmd, VkImage image, bool initialized, bool before) {
    if (before) {
        // An undefined old layout lets the driver throw the contents away, so it is used just for
        // an image that has no pixels yet. An initialized image keeps the general layout, which
        // preserves the texels outside a partial update.
        vkImageBarrier(cmd, image, initialized ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED,
                       VK_IMAGE_LAYOUT_GENERAL, initialized ? VK_ACCESS_SHADER_READ_BIT : 0,
                       VK_ACCESS_TRANSFER_WRITE_BIT,
                       initialized ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
    } else {
        vkImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
}

void copyToImage(VkCommandBuffer cmd, VkBuffer src, uint64_t offset, VkImage image, int32_t x, int32_t y, int32_t w,
                 int32_t h) {
    VkBufferImageCopy region{};
    // bufferRowLength and bufferImageHeight stay 0, which Vulkan reads as tightly packed rows,
    // matching what copyRows writes.
    region.bufferOffset = offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyBufferToImage(cmd, src, image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

// Refuses a rectangle outside the texture (it never reaches the driver).
bool uploadAllowed(Gpu* g, const Texture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (rectInside(t, x, y, w, h)) return true;
    // The refusal itself does not depend on the audit, just the message does. The counter caps the
    // messages, so a caller that repeats a bad upload each frame cannot flood the log.
    if (g->cmdAudit && g->auditMessages < VK_AUDIT_MESSAGES) {
        g->auditMessages++;
        LOGF(LOG_ERROR, "vulkan: upload %dx%d at %d,%d outside texture %dx%d", w, h, x, y, t->width, t->height);
    }
    return false;
}

}  // namespace

VkTexture* vkTex(const Texture* t) { return t ? (VkTexture*)t->backend : nullptr; }
// The increment comes last in the chain, so a message is taken from the budget only when the audit
// is on and the budget is not used up. Each true result therefore pays for one log line.
bool vkAudit(Gpu* g) { return g->cmdAudit && g->auditMessages < VK_AUDIT_MESSAGES && ++g->auditMessages; }

// Creates a buffer, finds memory for it, binds it and, if mapping is given, maps the whole
// allocation. It returns 1 with the handles filled in, or 0 with all of them null and nothing left
// allocated. A caller that wants a mapping has to ask for host visible memory in memoryFlags.
int32_t vkAllocBuffer(Gpu* g, uint64_t size, uint32_t usage, uint32_t memoryFlags, VkBuffer* buffer,
                      VkDeviceMemory* memory, void** mapping) {
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    if (mapping) *mapping = nullptr;
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(g->device, &ci, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "vulkan: buffer creation failed (%llu bytes)", (unsigned long long)size);
        return 0;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g->device, *buffer, &req);
    uint32_t type = findMemoryType(g, req.memoryTypeBits, memoryFlags);
    if (type == UINT32_MAX) {
        LOGF(LOG_ERROR, "vulkan: no memory type for buffer (%llu bytes)", (unsigned long long)size);
        vkDestroyBuffer(g->device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver's size is used and not the requested one, since alignment can make it larger.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    if (vkAllocateMemory(g->device, &ai, nullptr, memory) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: buffer memory allocation failed (%llu bytes)", (unsigned long long)req.size);
        vkDestroyBuffer(g->device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return 0;
    }
    vkBindBufferMemory(g->device, *buffer, *memory, 0);
    // The mapping stays in place after the return and ends in vkBufferRelease, so callers can
    // write through the pointer for the buffer's whole life.
    if (mapping && vkMapMemory(g->device, *memory, 0, VK_WHOLE_SIZE, 0, mapping) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: buffer mapping failed");
        vkDestroyBuffer(g->device, *buffer, nullptr);
        vkFreeMemory(g->device, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        *mapping = nullptr;
        return 0;
    }
    return 1;
}

// The image counterpart of vkAllocBuffer, with the same all or nothing result. The image starts in
// the undefined layout, so it needs a barrier before its first use, and the view is left to
// vkCreateView.
int32_t vkAllocImage(Gpu* g, int32_t width, int32_t height, int32_t format, int32_t samples, uint32_t usage,
                     VkImage* image, VkDeviceMemory* memory) {
    *image = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = (VkFormat)format;
    ci.extent = {(uint32_t)width, (uint32_t)height, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    // Only 1 or 4 samples are ever asked for: a request for 2 becomes 1 and a request for 8
    // becomes 4.
    ci.samples = (VkSampleCountFlagBits)(samples >= 4 ? 4 : 1);
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(g->device, &ci, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "vulkan: image creation failed (%dx%d)", width, height);
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g->device, *image, &req);
    uint32_t type = findMemoryType(g, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == UINT32_MAX) {
        LOGF(LOG_ERROR, "vulkan: no device local memory for image (%dx%d)", width, height);
        vkDestroyImage(g->device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    if (vkAllocateMemory(g->device, &ai, nullptr, memory) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: image memory allocation failed (%dx%d)", width, height);
        vkDestroyImage(g->device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return 0;
    }
    vkBindImageMemory(g->device, *image, *memory, 0);
    return 1;
}

// The view covers the single mip level and layer that vkAllocImage creates. A null result has been
// logged already, and the caller still owns the image then.
VkImageView vkCreateView(Gpu* g, VkImage image, int32_t format, int32_t aspect) {
    VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    ci.image = image;
    ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    ci.format = (VkFormat)format;
    ci.subresourceRange = {(VkImageAspectFlags)aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(g->device, &ci, nullptr, &view) != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: image view creation failed");
        return VK_NULL_HANDLE;
    }
    return view;
}

// Destroys at once, so the card must be done with the image; objects that a frame may still use go
// through vkRetireImage. Any pointer or handle may be null, which lets failed constructions pass
// whatever they got so far. The handles are cleared at the end, so a second call does nothing.
void vkImageRelease(Gpu* g, VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    if (view && *view) vkDestroyImageView(g->device, *view, nullptr);
    if (image && *image) vkDestroyImage(g->device, *image, nullptr);
    if (memory && *memory) vkFreeMemory(g->device, *memory, nullptr);
    if (view) *view = VK_NULL_HANDLE;
    if (image) *image = VK_NULL_HANDLE;
    if (memory) *memory = VK_NULL_HANDLE;
}

// The buffer counterpart of vkImageRelease, also immediate and also tolerant of nulls. The memory
// handle is needed for the unmap, so it is cleared last, after the free.
void vkBufferRelease(Gpu* g, VkBuffer* buffer, VkDeviceMemory* memory, void** mapping) {
    if (mapping && *mapping && memory && *memory) vkUnmapMemory(g->device, *memory);
    if (buffer && *buffer) vkDestroyBuffer(g->device, *buffer, nullptr);
    if (memory && *memory) vkFreeMemory(g->device, *memory, nullptr);
    if (mapping) *mapping = nullptr;
    if (buffer) *buffer = VK_NULL_HANDLE;
    if (memory) *memory = VK_NULL_HANDLE;
}

void vkImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                    VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                    VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.oldLayout = oldLayout;
    b.newLayout = newLayout;
    // No queue ownership moves with this barrier, it orders access and changes layout only.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // The range is fixed to the colour aspect of level 0, layer 0, so this helper does not fit
    // depth images.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Returns a command buffer that is already recording, or null if there is no pool or a call fails.
// It must end in vkSubmitOneShot, which frees it on every path, so callers never free it
// themselves.
VkCommandBuffer vkOneShotBegin(Gpu* g) {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = g->initPool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (!g->initPool || vkAllocateCommandBuffers(g->device, &ai, &cmd) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cmd, &bi) != VK_SUCCESS) {
        vkFreeCommandBuffers(g->device, g->initPool, 1, &cmd);
        return VK_NULL_HANDLE;
    }
    return cmd;
}

// Blocks until the card has run the commands. That wait is what lets callers release their staging
// buffer straight after the call, and what makes a return of 1 mean that the work is done.
int32_t vkSubmitOneShot(Gpu* g, VkCommandBuffer cmd) {
    if (vkEndCommandBuffer(cmd) != VK_SUCCESS) {
        vkFreeCommandBuffers(g->device, g->initPool, 1, &cmd);
        return 0;
    }
    VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    if (vkCreateFence(g->device, &fci, nullptr, &fence) != VK_SUCCESS) {
        vkFreeCommandBuffers(g->device, g->initPool, 1, &cmd);
        return 0;
    }
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    VkResult res;
    {
        // Vulkan wants access to a queue serialized by the program. The lock covers the submit
        // alone and is dropped before the fence wait, so other threads are not held up while the
        // card works.
        std::lock_guard<std::mutex> lock(vkQueueMutex);
        res = vkQueueSubmit(g->queue, 1, &si, fence);
    }
    if (res == VK_SUCCESS) res = vkWaitForFences(g->device, 1, &fence, VK_TRUE, UINT64_MAX);
    vkDestroyFence(g->device, fence, nullptr);
    vkFreeCommandBuffers(g->device, g->initPool, 1, &cmd);
    if (res != VK_SUCCESS) {
        // A failed submit or wait suspends the whole renderer, whereas the earlier failures to end
        // the buffer or create the fence just return 0.
        vkSuspendGpu(g, res, "one-shot submit");
        return 0;
    }
    return 1;
}

// The upload used inside a frame: it records the copy into the current frame's command buffer, so
// the copy runs in order with that frame's draws once it is submitted. The pixels are copied to
// the staging stream before the return, so the caller may free them at once.
void vkTextureUpload(Gpu* g, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                     int32_t rowBytes) {
    VkTexture* vt = vkTex(t);
    if (!vt || !vt->image || !pixels || !uploadAllowed(g, t, x, y, width, height)) return;
    GpuFrame& f = g->frames[g->frameIndex];
    // With copies switched off the barriers are still recorded, because the descriptors name the
    // general layout and the image has to reach it before it is sampled.
    if (g->skipCopy) {
        vkEndPass(g);
        uploadBarriers(f.cmd, vt->image, vt->initialized, true);
        uploadBarriers(f.cmd, vt->image, vt->initialized, false);
        vt->initialized = 1;
        return;
    }
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    uint64_t offset = 0;
    // The space is reserved before the render pass is ended, so a failed reservation leaves the
    // frame's recording untouched.
    if (!vkStreamReserve(g, &f.staging, bytes, &offset)) {
        LOGF(LOG_ERROR, "vulkan: staging reserve failed (%llu bytes)", (unsigned long long)bytes);
        return;
    }
    copyRows((uint8_t*)f.staging.mapping + offset, pixels, width, height, rowBytes);
    // Vulkan does not allow buffer to image copies inside a render pass, so an open pass has to be
    // closed before anything is recorded.
    vkEndPass(g);
    uploadBarriers(f.cmd, vt->image, vt->initialized, true);
    vkMarker(g, f.cmd, "copy-start");
    copyToImage(f.cmd, f.staging.buffer, offset, vt->image, x, y, width, height);
    vkMarker(g, f.cmd, "copy-end");
    uploadBarriers(f.cmd, vt->image, vt->initialized, false);
    // Set when recorded, not when executed: a second upload in the same frame must start from the
    // general layout, or it would discard what this one wrote.
    vt->initialized = 1;
}

// The upload used outside a frame: it takes a staging buffer of its own, submits and waits. It
// returns 1 only once the pixels are in the image, which makes it costly for many small textures;
// migrateBatch exists for those.
int32_t vkUploadNow(Gpu* g, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                    int32_t rowBytes) {
    VkTexture* vt = vkTex(t);
    if (!vt || !vt->image || !pixels || !uploadAllowed(g, t, x, y, width, height)) return 0;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* map;
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (!vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &buffer, &memory,
                       &map))
        return 0;
    copyRows((uint8_t*)map, pixels, width, height, rowBytes);
    int32_t ok = 0;
    VkCommandBuffer cmd = vkOneShotBegin(g);
    if (cmd) {
        uploadBarriers(cmd, vt->image, vt->initialized, true);
        if (!g->skipCopy) copyToImage(cmd, buffer, 0, vt->image, x, y, width, height);
        uploadBarriers(cmd, vt->image, vt->initialized, false);
        ok = vkSubmitOneShot(g, cmd);
    }
    // The submit has waited for the card, so nothing reads the buffer any more. This line also
    // serves the case where no command buffer could be had.
    vkBufferRelease(g, &buffer, &memory, &map);
    // After a failure the layout change may not have happened, so the flag is left as it was and
    // the next upload begins from the same state.
    if (ok) vt->initialized = 1;
    return ok;
}

// Points one slot of one frame at its texture, or at the white texture if the slot is empty or has
// no view. Empty slots thus stay valid to sample. Nothing is written until the white texture has a
// view, so that one has to be created first.
void vkWriteSlotDescriptor(Gpu* g, int32_t frame, int32_t slot) {
    if (slot < 0 || slot >= GPU_TEXTURE_SLOTS || frame < 0 || frame >= VK_FRAMES) return;
    Texture* t = g->soft.textures[slot];
    VkTexture* vt = vkTex(t);
    VkTexture* white = vkTex(g->white);
    if (!white || !white->view) return;
    VkDescriptorImageInfo info{g->samplerLinear, white->view, VK_IMAGE_LAYOUT_GENERAL};
    if (vt && vt->view) {
        info.imageView = vt->view;
        // A wrap of 1 picks a repeating sampler and anything else a plain one; a filter of 0 is
        // nearest and anything else linear. Wrap 1 with filter 0 gives samplerNearestRepeat.
        if (t->wrap == 1) info.sampler = t->filter == 0 ? g->samplerNearestRepeat : g->samplerLinearRepeat;
        else info.sampler = t->filter == 0 ? g->samplerNearest : g->samplerLinear;
    }
    VkWriteDescriptorSet w[2]{};
    uint32_t n = 0;
    w[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[n].dstSet = g->textureSets[frame][slot];
    w[n].descriptorCount = 1;
    w[n].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[n].pImageInfo = &info;
    n++;
    // Where the frame also has a table set, the same descriptor goes there as an array element.
    // Slot 7 is written to its own set textureSets[frame][7] and to element 7 of tableSets[frame],
    // and both have to agree.
    if (g->tableSets[frame]) {
        w[n] = w[0];
        w[n].dstSet = g->tableSets[frame];
        w[n].dstArrayElement = (uint32_t)slot;
        n++;
    }
    vkUpdateDescriptorSets(g->device, n, w, 0, nullptr);
}

// Appends to the retire list, doubling it when full. On false the entry was not taken, so the
// caller still owns its objects and has to free them some other way.
static bool vkRetirePush(Gpu* g, const RetireEntry& e) {
    if (g->retireCount >= g->retireCapacity) {
        int32_t want = g->retireCapacity ? g->retireCapacity * 2 : VK_RETIRE_INITIAL;
        // The result goes into a separate pointer, since a failed realloc leaves the old block
        // alive and its entries must not be lost.
        RetireEntry* grown = (RetireEntry*)realloc(g->retire, (size_t)want * sizeof(RetireEntry));
        if (!grown) {
            LOGF(LOG_ERROR, "vulkan: retirement list allocation failed (%d entries)", want);
            return false;
        }
        g->retire = grown;
        g->retireCapacity = want;
    }
    g->retire[g->retireCount++] = e;
    return true;
}

// Looks for a texture id in the audit tables of frames that are marked submitted. frame and slot
// are written only when the result is true. An id of 0 stands for no texture and never matches.
static bool auditReferenced(Gpu* g, uint64_t id, int32_t* frame, int32_t* slot) {
    if (!g->descAudit || !g->auditTable || !id) return false;
    for (int f = 0; f < VK_FRAMES; f++) {
        if (!g->frames[f].submitted) continue;
        for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) {
            if (g->auditTable[f][s] == id) {
                *frame = f;
                *slot = s;
                return true;
            }
        }
    }
    return false;
}

// Takes over the handles and clears the caller's copies, so the structure they came from can be
// freed right away. The slot travels with the image and becomes free only when the image does;
// VK_NO_SLOT means there is none to return.
void vkRetireImage(Gpu* g, VkImage* image, VkDeviceMemory* memory, VkImageView* view, int32_t slot, int32_t poolable,
                   int32_t width, int32_t height, uint64_t id) {
    if (!g->device) return;
    RetireEntry e{};
    e.kind = 0;
    e.image = image ? *image : VK_NULL_HANDLE;
    e.memory = memory ? *memory : VK_NULL_HANDLE;
    e.view = view ? *view : VK_NULL_HANDLE;
    e.slot = slot;
    // The frame being recorded may still use the image, and it goes out as the next submission,
    // hence the count plus one. vkDrainRetired adds a further margin.
    e.retireAt = g->submitCount + 1;
    e.width = width;
    e.height = height;
    e.poolable = poolable;
    e.textureId = id;
    if (!vkRetirePush(g, e)) {
        int32_t f, s;
        if (auditReferenced(g, id, &f, &s))
            LOGF(LOG_ERROR, "vulkan: image freed with no retire slot while referenced (slot %u)", (unsigned)slot);
        // With no room in the list the release cannot be delayed, so it waits for the device to go
        // idle and then frees the objects here.
        vkDeviceWaitIdle(g->device);
        vkImageRelease(g, image, memory, view);
        if (slot != VK_NO_SLOT && slot > 0) {
            // gpuTexDestroy has already cleared the slot's table entry, so this write replaces the
            // destroyed view with the white one.
            if (g->frameBegun) vkWriteSlotDescriptor(g, g->frameIndex, slot);
            // At most GPU_TEXTURE_SLOTS - 1 slots can be free, because slot 0 belongs to the white
            // texture and is never handed out.
            if (g->soft.freeCount < GPU_TEXTURE_SLOTS - 1) g->soft.freeSlots[g->soft.freeCount++] = slot;
        }
    }
    if (image) *image = VK_NULL_HANDLE;
    if (memory) *memory = VK_NULL_HANDLE;
    if (view) *view = VK_NULL_HANDLE;
}

// The buffer counterpart of vkRetireImage. buffer and memory must point to handles, mapping may be
// null. There is no slot to return, and if the list cannot grow the buffer is freed after an idle
// wait.
void vkRetireBuffer(Gpu* g, VkBuffer* buffer, VkDeviceMemory* memory, void** mapping) {
    if (!g->device) return;
    RetireEntry e{};
    e.kind = 1;
    e.buffer = *buffer;
    e.memory = *memory;
    e.mapping = mapping ? *mapping : nullptr;
    e.slot = VK_NO_SLOT;
    e.retireAt = g->submitCount + 1;
    if (!vkRetirePush(g, e)) {
        vkDeviceWaitIdle(g->device);
        vkBufferRelease(g, buffer, memory, mapping);
    }
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    if (mapping) *mapping = nullptr;
}

// Carries out one retirement once the card is done with the object. mayPool allows an image to be
// kept for reuse; the final clean-up passes false, so that nothing moves into the pool.
static void releaseEntry(Gpu* g, RetireEntry& e, bool mayPool) {
    if (e.kind == 1) {
        vkBufferRelease(g, &e.buffer, &e.memory, &e.mapping);
        return;
    }
    int32_t f, s;
    if (auditReferenced(g, e.textureId, &f, &s))
        LOGF(LOG_ERROR,
             "vulkan: retired texture still referenced at free (slot %u submit %llu submissions %llu refFrame %d refSlot %d)",
             (unsigned)e.slot, (unsigned long long)e.retireAt, (unsigned long long)g->submitCount, f, s);
    if (e.image && mayPool && e.poolable && g->poolMax > 0) {
        bool sizePooled = false;
        // The pool holds at most one image of each size. If a 256x256 image is in it, a second one
        // of that size is destroyed even when there is room.
        for (int i = 0; i < g->poolCount; i++)
            if (g->texturePool[i].width == e.width && g->texturePool[i].height == e.height) sizePooled = true;
        if (!sizePooled && g->poolCount < g->poolMax) {
            g->texturePool[g->poolCount++] = TexturePoolEntry{e.image, e.memory, e.view, e.width, e.height};
            // The pool owns the image, memory and view now. Clearing the image handle makes the
            // release below skip all three.
            e.image = VK_NULL_HANDLE;
        }
    }
    if (e.image) vkImageRelease(g, &e.image, &e.memory, &e.view);
    // The slot comes back only here, so a new texture cannot take it over while an earlier frame
    // may still be using it. An entry without an image, as for an imported texture, goes through
    // this step alone.
    if (e.slot != VK_NO_SLOT && e.slot > 0 && g->soft.freeCount < GPU_TEXTURE_SLOTS - 1)
        g->soft.freeSlots[g->soft.freeCount++] = e.slot;
}

void vkDrainRetired(Gpu* g) {
    // A debugging switch by effect: with the device idle, no entry freed below can still be in
    // use.
    if (g->serializeDestroy) vkDeviceWaitIdle(g->device);
    int32_t kept = 0;
    for (int32_t i = 0; i < g->retireCount; i++) {
        RetireEntry& e = g->retire[i];
        // An entry retired at submitCount 10 has retireAt 11. It is kept while the count is 12 or
        // less and freed once the count reaches 13.
        if (g->submitCount <= e.retireAt + 1) {
            // The list is compacted in place. kept never exceeds i, so the write cannot overrun an
            // entry that has not been looked at, and the order is preserved.
            g->retire[kept++] = e;
            continue;
        }
        releaseEntry(g, e, true);
    }
    g->retireCount = kept;
}

// Frees every entry whatever its retireAt says, so the device has to be idle before the call. The
// list ends up empty with no storage, and a later vkRetirePush would start it afresh.
void vkRetireFreeAll(Gpu* g) {
    for (int32_t i = 0; i < g->retireCount; i++) releaseEntry(g, g->retire[i], false);
    free(g->retire);
    g->retire = nullptr;
    g->retireCount = g->retireCapacity = 0;
}

// Creates the 1x1 texture that stands in for empty slots. It is built by hand because it needs
// slot 0, which the free list never supplies.
int32_t vkWhiteTextureCreate(Gpu* g) {
    Texture* t = (Texture*)calloc(1, sizeof(Texture));
    VkTexture* vt = newBackend();
    if (!t || !vt) {
        free(t);
        free(vt);
        return 0;
    }
    t->renderer = g->renderer;
    t->width = t->height = 1;
    t->slot = 0;
    t->filter = 1;
    t->backend = vt;
    // Stored before the image exists, so that after a failure further down vkDropTextureImages
    // still finds the partly built texture and frees it.
    g->white = t;
    if (!vkAllocImage(g, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, 1,
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &vt->image, &vt->memory))
        return 0;
    vt->view = vkCreateView(g, vt->image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!vt->view) return 0;
    const uint8_t white[4] = {255, 255, 255, 255};
    if (!vkUploadNow(g, t, 0, 0, 1, 1, white, 4)) return 0;
    g->soft.textures[0] = t;
    return 1;
}

// Creates a texture with a slot and an image but no pixels; the caller uploads them. On failure
// the slot and both structures are given back. caller is passed on so that the log names the
// function that asked.
Texture* vkTextureMake(Gpu* g, Renderer* r, int32_t width, int32_t height, int32_t filter, uint32_t extraUsage,
                       const char* caller) {
    if (g->soft.freeCount <= 0) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, caller, "vulkan: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
        return nullptr;
    }
    if (g->serializeCreate) vkDeviceWaitIdle(g->device);
    Texture* t = (Texture*)calloc(1, sizeof(Texture));
    VkTexture* vt = newBackend();
    if (!t || !vt) {
        free(t);
        free(vt);
        return nullptr;
    }
    t->renderer = r;
    t->width = width;
    t->height = height;
    t->filter = filter;
    t->backend = vt;
    int32_t slot = g->soft.freeSlots[--g->soft.freeCount];
    vt->createdAt = (uint32_t)g->submitCount;
    t->id = ++vkNextTextureId;
    bool pooled = false;
    // A pool entry records its size but not its usage flags, so a request with extra usage always
    // gets a fresh image.
    if (g->poolMax > 0 && !extraUsage) {
        for (int i = 0; i < g->poolCount; i++) {
            TexturePoolEntry& e = g->texturePool[i];
            if (e.width == width && e.height == height) {
                // initialized stays 0 although the image has been used before. The first upload
                // then starts from the undefined layout and the old pixels are dropped.
                vt->image = e.image, vt->memory = e.memory, vt->view = e.view;
                // The last entry fills the gap, which is fine since the pool has no order. With a
                // single entry it is copied onto itself.
                g->texturePool[i] = g->texturePool[--g->poolCount];
                pooled = true;
                break;
            }
        }
    }
    if (!pooled) {
        if (vkAllocImage(g, width, height, VK_FORMAT_R8G8B8A8_UNORM, 1,
                         VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | extraUsage, &vt->image,
                         &vt->memory))
            vt->view = vkCreateView(g, vt->image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        // One test covers both failures, because the view also stays null when the image could not
        // be created.
        if (!vt->view) {
            vkImageRelease(g, &vt->image, &vt->memory, &vt->view);
            g->soft.freeSlots[g->soft.freeCount++] = slot;
            free(vt);
            free(t);
            return nullptr;
        }
    }
    t->slot = slot;
    g->soft.textures[slot] = t;
    // The direct write below reaches only the current frame's descriptors, and only when a frame
    // has begun. The stamp records the change for the others.
    g->dirty[slot] = g->frameCounter + 1;
    if (g->frameBegun) vkWriteSlotDescriptor(g, g->frameIndex, slot);
    return t;
}

// The processor's textures move to images in batches: one staging buffer,
// one command buffer and one fence for as many as fit, since a submit with
// its wait costs far more than the copy of a small atlas page.
static void migrateBatch(Gpu* g, Texture** batch, int32_t count, uint64_t bytes) {
    SoftTarget* target = g->soft.softTarget;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* map = nullptr;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    // A batch of one gains nothing over vkUploadNow, so it takes the path below, as does a batch
    // whose staging buffer or command buffer could not be had.
    if (count > 1 &&
        vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &buffer, &memory,
                      &map))
        cmd = vkOneShotBegin(g);
    if (!cmd) {
        // One at a time, as any other upload outside a frame.
        if (buffer) vkBufferRelease(g, &buffer, &memory, &map);
        for (int32_t i = 0; i < count; i++) {
            const SoftTexture& e = target->textures[batch[i]->slot];
            vkUploadNow(g, batch[i], 0, 0, e.width, e.height, e.pixels, e.width * 4);
        }
        return;
    }
    uint64_t offset = 0;
    for (int32_t i = 0; i < count; i++) {
        const SoftTexture& e = target->textures[batch[i]->slot];
        VkTexture* vt = vkTex(batch[i]);
        // Each texture gets its own stretch of the staging buffer. After a 64x64 page at offset 0
        // the next one starts at 16384, and bytes has to be the sum of all these sizes.
        copyRows((uint8_t*)map + offset, e.pixels, e.width, e.height, e.width * 4);
        uploadBarriers(cmd, vt->image, vt->initialized, true);
        if (!g->skipCopy) copyToImage(cmd, buffer, offset, vt->image, 0, 0, e.width, e.height);
        uploadBarriers(cmd, vt->image, vt->initialized, false);
        offset += (uint64_t)e.width * (uint64_t)e.height * 4;
    }
    int32_t ok = vkSubmitOneShot(g, cmd);
    vkBufferRelease(g, &buffer, &memory, &map);
    // initialized stays 0 for the whole batch when the submit fails, since none of the layout
    // changes can be relied on.
    if (!ok) return;
    for (int32_t i = 0; i < count; i++) vkTex(batch[i])->initialized = 1;
}

// Gives every texture of the processor's target an image of its own and copies the pixels over.
// The Texture objects and their slots stay the same, so pointers held elsewhere remain valid. The
// target must still exist, because migrateBatch reads the pixels from it.
void vkMigrateSoftTextures(Gpu* g) {
    SoftTarget* target = g->soft.softTarget;
    // Each slot adds its texture at most once, so one element per slot is enough even if nothing
    // is flushed on the way.
    Texture* batch[GPU_TEXTURE_SLOTS];
    int32_t count = 0;
    uint64_t bytes = 0;
    for (int32_t slot = 1; slot < GPU_TEXTURE_SLOTS; slot++) {
        Texture* t = g->soft.textures[slot];
        SoftTexture& e = target->textures[slot];
        if (!t || !e.pixels || e.width <= 0 || e.height <= 0) continue;
        VkTexture* vt = vkTex(t);
        if (!vt) vt = newBackend();
        if (!vt) continue;
        // Attached before the image is created, so that if that fails the texture still owns the
        // structure and it is freed along with it.
        t->backend = vt;
        if (!vt->image) {
            if (!vkAllocImage(g, e.width, e.height, VK_FORMAT_R8G8B8A8_UNORM, 1,
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &vt->image, &vt->memory))
                continue;
            vt->view = vkCreateView(g, vt->image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
            if (!vt->view) {
                vkImageRelease(g, &vt->image, &vt->memory, &vt->view);
                continue;
            }
        }
        // The whole image is about to be written, so it may start from the undefined layout even
        // if it was used earlier.
        vt->initialized = 0;
        vt->createdAt = (uint32_t)g->submitCount;
        g->dirty[slot] = g->frameCounter + 1;
        uint64_t size = (uint64_t)e.width * (uint64_t)e.height * 4;
        // The batch is sent before it would pass the limit. Two 2048x2048 textures of 16 MiB fill
        // it exactly, and a third one triggers the flush. A single texture above the limit still
        // goes through, in a batch of its own.
        if (count > 0 && bytes + size > VK_MIGRATE_BATCH_BYTES) {
            migrateBatch(g, batch, count, bytes);
            count = 0;
            bytes = 0;
        }
        batch[count++] = t;
        bytes += size;
    }
    if (count > 0) migrateBatch(g, batch, count, bytes);
    // All slots of all frames are rewritten, including the empty ones, which get the white
    // texture. No submitted commands may be using these sets at this point.
    for (int f = 0; f < VK_FRAMES; f++)
        for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) vkWriteSlotDescriptor(g, f, s);
}

// What the renderer holds at this moment, so the process's resident size
// can be read by parts. Texture bytes are where the pixels live now: in the
// processor's target while it draws, in images once the card does.
void vkLogMemory(Gpu* g, const char* when) {
    const double mib = 1024.0 * 1024.0;
    SoftTarget* target = g->soft.softTarget;
    int count = 0, big = 0;
    double textureMb = 0, bigMb = 0;
    for (int32_t slot = 1; slot < GPU_TEXTURE_SLOTS; slot++) {
        Texture* t = g->soft.textures[slot];
        if (!t) continue;
        const VkTexture* vt = vkTex(t);
        // While the processor draws, a texture counts if it has pixels in the target; afterwards
        // it counts if it has an image that was not imported.
        bool held = target ? target->textures[slot].pixels != nullptr : vt && vt->image && !vt->imported;
        if (!held) continue;
        double mb = (double)t->width * (double)t->height * 4.0 / mib;
        count++;
        textureMb += mb;
        // The sizes are in units of 1024 * 1024 bytes, so a 512x512 texture is exactly 1.0 and
        // counts as big.
        if (mb >= 1.0) big++, bigMb += mb;
    }
    // The multisampled image costs one full copy per sample on top of the plain one. At 1920x1080
    // with 4 samples that is 5 times 7.9 MB, about 39.6 MB.
    double targetMb = (double)g->targetWidth * (double)g->targetHeight * 4.0 *
                      ((g->drawImage ? 1.0 : 0.0) + (g->msImage ? (double)g->sampleCount : 0.0)) / mib;
    double frameMb = 0, keptMb = 0;
    if (target) {
        frameMb = (double)target->ownWidth * (double)target->ownHeight * 4.0 / mib;
        if (target->keptPixels) keptMb = (double)target->keptWidth * (double)target->keptHeight * 4.0 / mib;
    }
    double streamMb = 0;
    for (int f = 0; f < VK_FRAMES; f++)
        streamMb += (double)(g->frames[f].texStream.capacity + g->frames[f].shapeStream.capacity +
                             g->frames[f].staging.capacity) / mib;
    LOGF(LOG_INFO,
         "renderer: memory %s: %d textures %.1f MB (%d of 1 MB or more, %.1f MB), draw target %dx%d %.1f MB, "
         "streams %.1f MB, private frame %.1f MB, kept background %.1f MB",
         when, count, textureMb, big, bigMb, g->targetWidth, g->targetHeight, targetMb, streamMb, frameMb, keptMb);
}

// Start-up is over once one path draws for good: the other path's buffers,
// the migration's staging copies and the start thread's scratch are freed by
// now, and the allocator keeps their pages unless asked to give them back.
void vkStartupOver() { malloc_trim(0); }

// Frees the images directly and not through the retire list, so the card must be done with them.
// The Texture objects of slots 1 and up survive without a backend, and vkMigrateSoftTextures can
// give them a new one.
void vkDropTextureImages(Gpu* g) {
    for (int32_t slot = 1; slot < GPU_TEXTURE_SLOTS; slot++) {
        Texture* t = g->soft.textures[slot];
        VkTexture* vt = vkTex(t);
        if (!vt) continue;
        // An imported texture does not own its image, so only the structure around it is freed.
        if (!vt->imported) vkImageRelease(g, &vt->image, &vt->memory, &vt->view);
        free(vt);
        t->backend = nullptr;
    }
    // The white texture was made by vkWhiteTextureCreate and has no outside owner, so its Texture
    // object goes as well and slot 0 is cleared.
    if (g->white) {
        VkTexture* vt = vkTex(g->white);
        if (vt) vkImageRelease(g, &vt->image, &vt->memory, &vt->view);
        free(vt);
        free(g->white);
        g->white = nullptr;
        g->soft.textures[0] = nullptr;
    }
}

// ---- the backend contract: textures ----

static Gpu* gpuOf(const Renderer* r) { return r ? r->gpu : nullptr; }

Texture* gpuTexCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* pixels, int32_t filter) {
    Gpu* g = gpuOf(r);
    if (!g) return nullptr;
    // While the processor's target exists it handles every texture call, and this test comes
    // before the suspended one so that textures keep working when the card does not.
    if (g->soft.softTarget) return softTexCreate(&g->soft, r, width, height, pixels, filter);
    if (g->suspended || !g->device) return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    Texture* t = vkTextureMake(g, r, width, height, filter, 0, "gpuTexCreate");
    if (!t) return nullptr;
    if (pixels) {
        // Inside a frame the copy has to be recorded in order with the draws; outside one there is
        // no command buffer to record into, so it is submitted alone.
        if (g->frameBegun) vkTextureUpload(g, t, 0, 0, width, height, pixels, width * 4);
        else vkUploadNow(g, t, 0, 0, width, height, pixels, width * 4);
    }
    return t;
}

// Takes ownership of pixels, which must come from malloc, whatever the result. They are freed here
// on failure or after an immediate upload, passed on to the processor's target, or parked in the
// pending list.
Texture* gpuTexCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* pixels, int32_t filter) {
    Gpu* g = gpuOf(r);
    if (!g || (!g->soft.softTarget && g->suspended)) {
        free(pixels);
        return nullptr;
    }
    if (g->soft.softTarget) return softTexCreateOwned(&g->soft, r, width, height, pixels, filter);
    // With the pending list switched off or full, the upload happens now. Both upload paths copy
    // the pixels before they return, so freeing them on the next line is fine.
    if (g->pendingOff || g->pendingCount >= VK_PENDING_UPLOADS) {
        Texture* t = gpuTexCreate(r, width, height, pixels, filter);
        free(pixels);
        return t;
    }
    Texture* t = gpuTexCreate(r, width, height, nullptr, filter);
    if (!t) {
        free(pixels);
        return nullptr;
    }
    // The entry holds a plain pointer to the texture, which is why gpuTexDestroy has to search
    // this list before it frees one.
    g->pending[g->pendingCount++] = PendingUpload{t, pixels, width, height};
    return t;
}

void gpuTexUpdate(Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                  int32_t rowBytes) {
    Gpu* g = t ? gpuOf(t->renderer) : nullptr;
    if (!g) return;
    if (g->soft.softTarget) {
        softTexUpdate(&g->soft, t, x, y, width, height, pixels, rowBytes);
        return;
    }
    // Nothing is stored for later while the renderer is suspended; the update is dropped.
    if (g->suspended || !pixels) return;
    if (g->frameBegun) vkTextureUpload(g, t, x, y, width, height, pixels, rowBytes);
    else if (!vkUploadNow(g, t, x, y, width, height, pixels, rowBytes)) LOGF(LOG_ERROR, "vulkan: texture update failed");
}

// Frees the Texture at once but leaves the image and its slot to the retire list. The order
// matters: the pending upload goes first, then the table entry, and then the handles are passed on
// before the structures are freed.
void gpuTexDestroy(Texture* t) {
    if (!t) return;
    Gpu* g = gpuOf(t->renderer);
    if (!g) {
        free(t->backend);
        free(t);
        return;
    }
    // A queued upload would otherwise write to a freed texture. gpuTexCreateOwned queues a texture
    // only when creating it, so there is at most one entry and the search can stop there.
    for (int i = 0; i < g->pendingCount; i++) {
        if (g->pending[i].texture != t) continue;
        free(g->pending[i].pixels);
        g->pending[i] = g->pending[--g->pendingCount];
        break;
    }
    if (g->soft.softTarget) {
        free(t->backend);
        t->backend = nullptr;
        softTexDestroy(&g->soft, t);
        return;
    }
    VkTexture* vt = vkTex(t);
    int32_t slot = t->slot;
    // The slot is returned only if the table still points to this very texture, so one that
    // belongs to another texture by now is left alone.
    bool owned = slot >= 1 && slot < GPU_TEXTURE_SLOTS && g->soft.textures[slot] == t;
    if (owned) g->soft.textures[slot] = nullptr;
    if (g->suspended || !g->device) {
        if (owned && g->soft.freeCount < GPU_TEXTURE_SLOTS - 1) g->soft.freeSlots[g->soft.freeCount++] = slot;
        free(vt);
        free(t);
        return;
    }
    if (g->serializeDestroy) vkDeviceWaitIdle(g->device);
    if (owned) g->dirty[slot] = g->frameCounter + 1;
    int32_t retireSlot = owned ? slot : VK_NO_SLOT;
    // An imported image is not ours to destroy, so the entry carries no handles. It goes on the
    // list just to delay the reuse of the slot until earlier frames are finished.
    if (vt && vt->imported) {
        RetireEntry e{};
        e.slot = retireSlot;
        e.retireAt = g->submitCount + 1;
        if (!vkRetirePush(g, e) && retireSlot != VK_NO_SLOT) g->soft.freeSlots[g->soft.freeCount++] = retireSlot;
    } else if (vt) {
        vkRetireImage(g, &vt->image, &vt->memory, &vt->view, retireSlot, 1, t->width, t->height, t->id);
    } else if (retireSlot != VK_NO_SLOT) {
        g->soft.freeSlots[g->soft.freeCount++] = retireSlot;
    }
    // vkRetireImage has copied the handles into its entry, so the structure can go now even if the
    // card still reads the image.
    free(vt);
    free(t);
}

// Makes a changed sampler setting take effect: the current frame's descriptor is rewritten at once
// if a frame has begun, and the stamp marks the slot as changed for the others.
static void refreshSlot(Gpu* g, Texture* t) {
    if (t->slot < 0 || t->slot >= GPU_TEXTURE_SLOTS) return;
    g->dirty[t->slot] = g->frameCounter + 1;
    if (g->frameBegun) vkWriteSlotDescriptor(g, g->frameIndex, t->slot);
}

void gpuTexSetFilter(Texture* t, int32_t filter) {
    Gpu* g = t ? gpuOf(t->renderer) : nullptr;
    if (!g) return;
    if (g->soft.softTarget) {
        softTexSetFilter(&g->soft, t, filter);
        return;
    }
    // An unchanged value returns early, which spares the descriptor write for callers that set the
    // filter before every draw.
    if (t->filter == filter) return;
    t->filter = filter;
    refreshSlot(g, t);
}

void gpuTexSetWrap(Texture* t, int32_t wrap) {
    Gpu* g = t ? gpuOf(t->renderer) : nullptr;
    if (!g) return;
    if (g->soft.softTarget) {
        softTexSetWrap(&g->soft, t, wrap);
        return;
    }
    // As with the filter, only a real change touches the descriptors. The image is not affected,
    // since wrapping is a property of the sampler.
    if (t->wrap == wrap) return;
    t->wrap = wrap;
    refreshSlot(g, t);
}
