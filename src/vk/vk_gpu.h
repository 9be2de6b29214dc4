#pragma once
// The Vulkan backend: one process-wide VulkanCore shared by reference count,
// and one Gpu per Renderer with two frames in flight. The backend contract
// (gpu/gpu.h) is defined by these modules; the software path they fall back
// to is gpu/soft_frame. Main thread only, except the background start.
#include <vulkan/vulkan.h>

// Vulkan structures are set up from their type alone ({VK_STRUCTURE_TYPE_...});
// every other member is meant to start as zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_extras.h"
#include "gpu/soft_frame.h"

struct Renderer;
struct ClipRect;
struct PlatformWindow;

constexpr int VK_FRAMES = 2;
constexpr int VK_BLEND_MODES = 7;
constexpr int VK_PENDING_UPLOADS = 8;
constexpr int VK_TEXTURE_POOL_MAX = 16;
constexpr int VK_AUDIT_MESSAGES = 64;
constexpr int VK_SWAP_IMAGES = 16;
constexpr int VK_RETIRE_INITIAL = 32;
constexpr int VK_QUAD_INDICES = 98304;  // 16,384 quads
constexpr uint64_t VK_STREAM_MIN = 256ull << 10;  // a stream grows by doubling from here
constexpr uint64_t VK_UNIFORM_BYTES = 256;
constexpr uint64_t VK_UNIFORM_RANGE = 80;  // projection, then the frame scale
constexpr int VK_PUSH_BYTES = 72;
constexpr size_t VK_CACHE_MAX = 64u << 20;
constexpr int VK_NO_SLOT = GPU_TEXTURE_SLOTS;

struct VulkanCore {
    VkInstance instance;
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    VkQueue queue;
    VkPhysicalDeviceProperties properties;
    // The chosen device's driver as it names itself; empty when it cannot say.
    char driverName[VK_MAX_DRIVER_NAME_SIZE];
    char driverInfo[VK_MAX_DRIVER_INFO_SIZE];
    uint32_t queueFamily;
    int32_t refCount;
    int32_t hasCheckpoints;
    int32_t hasDeviceFault;
    int32_t materialsOk;
    std::atomic<int32_t> lost;  // set after a fatal device error, never cleared
};

struct GpuStream {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapping;
    uint64_t capacity;
    uint64_t used;
    uint32_t usage;
};

struct GpuFrame {
    VkCommandPool pool;
    VkCommandBuffer cmd;
    VkFence fence;
    VkSemaphore acquire;
    GpuStream texStream, shapeStream, staging;
    VkBuffer uniform;
    VkDeviceMemory uniformMemory;
    void* uniformMapping;
    int32_t submitted;
};

// The backend part of a Texture (Texture::backend).
struct VkTexture {
    int32_t initialized;
    uint32_t createdAt;
    int32_t imported;
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
};

struct RetireEntry {
    int32_t kind;  // 0 image, 1 buffer
    VkImage image;
    VkBuffer buffer;
    VkDeviceMemory memory;
    VkImageView view;
    void* mapping;
    int32_t slot;  // VK_NO_SLOT for none
    uint64_t retireAt;
    int32_t width, height;
    int32_t poolable;
    uint64_t textureId;
};

struct TexturePoolEntry {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    int32_t width, height;
};

struct PendingUpload {
    Texture* texture;
    uint8_t* pixels;
    int32_t width, height;
};

struct SwapChain {
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;
    int32_t format, colorSpace;
    int32_t width, height;
    uint32_t imageCount;
    VkImage images[VK_SWAP_IMAGES];
    VkImageView views[VK_SWAP_IMAGES];
    VkSemaphore renderFinished[VK_SWAP_IMAGES];
    int32_t layouts[VK_SWAP_IMAGES];
    int32_t presentMode;
    int32_t presentSetWrites;
};

typedef void (*GpuPassHook)(void* user, const struct PassHookInfo* info, VkCommandBuffer cmd, int32_t frameIndex);

struct PassHookInfo {
    VkInstance instance;
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    VkQueue queue;
    uint32_t queueFamily;
    uint32_t apiVersion;
    int32_t depthFormat;
    int32_t framesInFlight;
};

struct Gpu {
    // The software path and the one texture table of both paths: slots,
    // free stack and ids live here (slot 0 is the white texture on Vulkan).
    GpuSoft soft;
    Renderer* renderer;
    // device
    std::atomic<VulkanCore*> core;  // written by the start thread
    VkDevice device;
    VkQueue queue;
    uint32_t queueFamily;
    VkCommandPool initPool;
    // frame state
    int32_t frameIndex, frameBegun, renderingActive, clearedThisFrame;
    uint32_t clearBytes[4];
    GpuFrame frames[VK_FRAMES];
    // pipelines
    VkPipelineCache pipelineCache;
    VkPipeline shapePipelines[VK_BLEND_MODES];
    uint32_t shapeFailMask, texFailMask;
    VkPipeline texPipelines[VK_BLEND_MODES];
    VkPipeline selectionPipeline, presentPipeline, meshPipeline;
    // layouts
    VkPipelineLayout batchLayout, presentLayout, meshLayout, materialLayout;
    VkDescriptorSetLayout frameSetLayout, textureSetLayout, tableSetLayout, presentSetLayout;
    VkDescriptorPool batchPool, tablePool, presentPool;
    VkDescriptorSet frameSets[VK_FRAMES];
    VkDescriptorSet textureSets[VK_FRAMES][GPU_TEXTURE_SLOTS];
    VkDescriptorSet tableSets[VK_FRAMES];
    VkDescriptorSet presentSets[VK_FRAMES];
    VkSampler samplerNearest, samplerLinear, samplerNearestRepeat, samplerLinearRepeat;
    // counters
    uint64_t submitCount;
    int32_t suspended;
    // index buffer
    VkBuffer indexBuffer;
    VkDeviceMemory indexMemory;
    // draw target
    VkImage drawImage;
    VkDeviceMemory drawMemory;
    VkImageView drawView;
    VkImage msImage;
    VkDeviceMemory msMemory;
    VkImageView msView;
    int32_t targetWidth, targetHeight;
    int32_t sampleCount;
    // textures
    uint64_t dirty[GPU_TEXTURE_SLOTS];
    uint64_t frameCounter;
    Texture* white;
    // retire
    RetireEntry* retire;
    int32_t retireCount, retireCapacity;
    PendingUpload pending[VK_PENDING_UPLOADS];
    int32_t pendingCount;
    // background start (the software path's window is soft.window)
    std::thread startThread;
    std::atomic<int32_t> started, running, done, failed, stop;
    SoftTarget* keptTarget;
    // frame readback
    VkBuffer readBuffer;
    VkDeviceMemory readMemory;
    uint64_t readCapacity;
    void* readMapping;
    // swapchain
    SwapChain* swap;
    int32_t presentSetsDirty;  // bit per frame whose present set is stale
    int32_t presentFormat;
    int32_t depthFormat;
    // diagnostics
    uint32_t hangStopMs;
    int32_t serializeFrame, serializeCreate, serializeDestroy, skipCopy, skipSample, cmdAudit, descAudit;
    int32_t pendingOff;
    int32_t auditMessages;
    // card test
    int32_t readbackRequested, readbackDone, firstPresentLogged;
    int32_t idleMemoryLogged;  // the renderer's memory is logged at the first idle step
    VkBuffer cardBuffers[2];
    VkDeviceMemory cardMemory[2];
    void* cardMappings[2];
    uint64_t cardCapacity;
    float softClear[4];
    int32_t cardFrames;     // uniform frames the card test waited past
    // texture pool
    TexturePoolEntry texturePool[VK_TEXTURE_POOL_MAX];
    int32_t poolCount, poolMax;
    uint64_t (*auditTable)[GPU_TEXTURE_SLOTS];  // VK_FRAMES rows, only with TLV_DESC_AUDIT
    PFN_vkCmdSetCheckpointNV setCheckpoint;
    PFN_vkGetQueueCheckpointDataNV getCheckpoints;
    PFN_vkGetDeviceFaultInfoEXT getDeviceFault;
    PFN_vkCmdBeginRendering cmdBeginRendering;  // core or the extension's
    PFN_vkCmdEndRendering cmdEndRendering;
    GpuPassHook passHook;
    void* passHookUser;
    int32_t passHookCalled;
};

// ---- process-wide state (vk_gpu) ----
extern std::mutex vkQueueMutex;
extern std::atomic<VulkanCore*> vkCoreGlobal;
extern uint64_t vkNextTextureId;

// ---- core start-up and teardown (vk_gpu) ----
int32_t gpuVulkanInitBody(Renderer* r);
void vkTeardown(Gpu* g);
void vkReadbackFree(Gpu* g);
// Fills the free-slot stack 2047..1 of a zeroed Gpu.
void vkSlotsInit(Gpu* g);
// The path of the pipeline cache file.
void vkCachePath(char* out, size_t size);
// Whether cache bytes were written by this driver and device.
bool vkCacheHeaderMatches(const void* data, size_t size, const VkPhysicalDeviceProperties* props);

// ---- pipelines (vk_pipelines) ----
struct PipelineDesc {
    const uint32_t* vertexCode;
    int32_t vertexWords;
    const uint32_t* fragmentCode;
    int32_t fragmentWords;
    int32_t vertexLayout;  // 0 shape, 1 textured, 3 mesh, else none
    int32_t blendMode;     // -1 no blending
    int32_t samples;
    int32_t colorFormat;
    int32_t depthFormat;
    int32_t cullMode;
    int32_t frontFace;
    VkPipelineLayout layout;
};
int32_t vkBuildPipelineObjects(Gpu* g);
int32_t vkBuildPipeline(Gpu* g, const PipelineDesc* desc, VkPipeline* out);
VkShaderModule vkShaderModule(Gpu* g, const uint32_t* code, int32_t words);
// The shape (stream 0) or textured (stream 1) pipeline of a blend mode,
// built on first use; falls back to mode 0 when the build fails.
VkPipeline vkStreamPipeline(Gpu* g, int32_t stream, int32_t blend);
int32_t vkBuildPresentPipeline(Gpu* g, int32_t format);

// ---- textures, uploads, retire (vk_textures) ----
int32_t vkAllocBuffer(Gpu* g, uint64_t size, uint32_t usage, uint32_t memoryFlags, VkBuffer* buffer,
                      VkDeviceMemory* memory, void** mapping);
int32_t vkAllocImage(Gpu* g, int32_t width, int32_t height, int32_t format, int32_t samples, uint32_t usage,
                     VkImage* image, VkDeviceMemory* memory);
VkImageView vkCreateView(Gpu* g, VkImage image, int32_t format, int32_t aspect);
void vkImageRelease(Gpu* g, VkImage* image, VkDeviceMemory* memory, VkImageView* view);
void vkBufferRelease(Gpu* g, VkBuffer* buffer, VkDeviceMemory* memory, void** mapping);
void vkImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                    VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                    VkPipelineStageFlags dstStage);
VkCommandBuffer vkOneShotBegin(Gpu* g);
int32_t vkSubmitOneShot(Gpu* g, VkCommandBuffer cmd);
void vkTextureUpload(Gpu* g, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                     int32_t rowBytes);
int32_t vkUploadNow(Gpu* g, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                    int32_t rowBytes);
void vkWriteSlotDescriptor(Gpu* g, int32_t frame, int32_t slot);
void vkRetireImage(Gpu* g, VkImage* image, VkDeviceMemory* memory, VkImageView* view, int32_t slot, int32_t poolable,
                   int32_t width, int32_t height, uint64_t id);
void vkRetireBuffer(Gpu* g, VkBuffer* buffer, VkDeviceMemory* memory, void** mapping);
void vkDrainRetired(Gpu* g);
void vkRetireFreeAll(Gpu* g);
int32_t vkWhiteTextureCreate(Gpu* g);
// A texture made like gpuTexCreate's, with extra image usage; null on failure.
Texture* vkTextureMake(Gpu* g, Renderer* r, int32_t width, int32_t height, int32_t filter, uint32_t extraUsage,
                       const char* caller);
// Gives every software texture a device image (the switch to the card).
void vkMigrateSoftTextures(Gpu* g);
void vkLogMemory(Gpu* g, const char* when);
void vkStartupOver();
// Frees every texture's device part (the fall back to the processor).
void vkDropTextureImages(Gpu* g);
VkTexture* vkTex(const Texture* t);
bool vkAudit(Gpu* g);

// ---- frames (vk_frame) ----
void vkSuspendGpu(Gpu* g, int32_t result, const char* what);
void vkBeginPass(Gpu* g, VkCommandBuffer cmd);
// Begins rendering into the draw target (through the multisampled image and
// its resolve when asked) with the given layout, load operation and clear.
void vkDrawTargetBeginRendering(Gpu* g, VkCommandBuffer cmd, bool multisample, VkImageLayout layout,
                                VkAttachmentLoadOp load, const float clear[4]);
void vkEndPass(Gpu* g);
void vkUploadFrameUniforms(Gpu* g, GpuFrame* frame, const float projection[16], float scale);
int32_t vkDrawTargetResize(Gpu* g, int32_t width, int32_t height);
void vkDrawTargetFree(Gpu* g);
int32_t vkStreamReserve(Gpu* g, GpuStream* stream, uint64_t bytes, uint64_t* offset);
int32_t vkSpanScissor(Gpu* g, const Renderer* r, const ClipRect* clip, int32_t rect[4]);
void vkMarker(Gpu* g, VkCommandBuffer cmd, const char* name);
int32_t vkBeginFrameVulkan(Gpu* g, Renderer* r, int32_t width, int32_t height, const float clear[4]);
void vkSubmitVulkan(Gpu* g, Renderer* r);
// Ends and submits the frame's command buffer; semaphores may be null.
int32_t vkFrameSubmit(Gpu* g, VkSemaphore wait, VkSemaphore signal);

// ---- swapchain and present (vk_swapchain) ----
int32_t vkSwapAttachVulkan(Gpu* g, PlatformWindow* window);
void vkSwapPresentVulkan(Gpu* g);
void vkSwapDestroy(Gpu* g);
int32_t vkSwapCreateSwapchain(Gpu* g, SwapChain* s, int32_t width, int32_t height);
int32_t vkSwapRecreate(Gpu* g);
void vkSwapRelease(Gpu* g, SwapChain* s);
void vkSwapSyncExtent(Gpu* g);
void vkWritePresentSet(Gpu* g, int32_t frame);
int32_t vkFillTest(Gpu* g, int32_t layout, int32_t multisample, const uint8_t colour[3]);
void vkVerifyPoll(Renderer* r);

// ---- extras: meshes, render targets, imports, selection (vk_mesh, vk_selection) ----
// The operations are declared in gpu/gpu_extras.h, shared with the OpenGL build,
// whose image handles are spelled as Vulkan's own types.
static_assert(std::is_same_v<VkImage, VkImage_T*> && std::is_same_v<VkImageView, VkImageView_T*>);

struct Mesh {
    Renderer* renderer;
    int32_t vertexCount;
    VkBuffer buffer;
    VkDeviceMemory memory;
};

struct RenderTarget {
    Renderer* renderer;
    int32_t width, height;
    Texture* colour;
    VkImage depthImage;
    VkDeviceMemory depthMemory;
    VkImageView depthView;
};

struct MaterialPipeline {
    Renderer* renderer;
    int32_t ready;
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkBuffer quad;
    VkDeviceMemory quadMemory;
    void* quadMapping;
    float params[20];  // 5 vectors or 2 matrices, overlapping
    Texture* textures[4];
};

void rendererSetPassHook(Renderer* r, GpuPassHook hook, void* user);
void gpuSetPassHook(Renderer* r, GpuPassHook hook, void* user);

// ---- test seams ----
// Non-zero makes the card test read every picture and fill as lost, so a
// deferred start falls back to the processor.
void vkTestForceCardFailure(int32_t on);
