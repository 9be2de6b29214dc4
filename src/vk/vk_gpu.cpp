// Vulkan core start-up and teardown: the shared VulkanCore, the per-window
// Gpu objects, the diagnostic switches and the pipeline cache file.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/files.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

// One lock for the whole process, because windows share the core and with it a single VkQueue.
std::mutex vkQueueMutex;
// Changed under g_coreMutex but atomic, so it can also be read without that lock.
std::atomic<VulkanCore*> vkCoreGlobal{nullptr};
uint64_t vkNextTextureId = 0;

// Held through all of gpuVulkanInitBody, which takes g_coreMutex inside it. The order is therefore
// init first, then core; taking them the other way round could deadlock. vkTeardown uses just the
// core lock.
static std::mutex g_initMutex;
static std::mutex g_coreMutex;

namespace {

double msSince(uint64_t start) { return (double)(clockNowNs() - start) / 1e6; }

bool hasExtension(const VkExtensionProperties* list, uint32_t count, const char* name) {
    for (uint32_t i = 0; i < count; i++)
        if (strcmp(list[i].extensionName, name) == 0) return true;
    return false;
}

// Destroys the device before the instance it came from, as Vulkan requires. Null handles are
// skipped, so it also clears up a core whose creation stopped halfway. It does not look at
// refCount; the caller decides that nobody uses the core.
void coreRelease(VulkanCore* c) {
    if (!c) return;
    if (c->device) vkDestroyDevice(c->device, nullptr);
    if (c->instance) vkDestroyInstance(c->instance, nullptr);
    delete c;
}

}  // namespace

// Makes or shares the process-wide core; false on failure (logged).
static bool vkCreateCoreBody(Gpu* g) {
    // The lock covers the search and the creation, so two windows starting together cannot make
    // two cores. Each success counts one reference, which vkTeardown gives back.
    std::lock_guard<std::mutex> lock(g_coreMutex);
    if (VulkanCore* existing = vkCoreGlobal.load()) {
        existing->refCount++;
        g->core.store(existing);
        return true;
    }
    VulkanCore* c = new (std::nothrow) VulkanCore();
    if (!c) {
        LOGF(LOG_ERROR, "vulkan: device core creation failed");
        return false;
    }
    // The steps sit in a loop that runs once, so a break from any of them reaches the shared frees
    // below with ok still false.
    bool ok = false;
    VkExtensionProperties* exts = nullptr;
    VkPhysicalDevice* devices = nullptr;
    VkExtensionProperties* devExts = nullptr;
    do {
        uint32_t n = 0;
        vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
        // At least one element is requested, so an empty list is not mistaken for a failed
        // allocation.
        exts = (VkExtensionProperties*)calloc(n ? n : 1, sizeof(VkExtensionProperties));
        if (!exts) break;
        vkEnumerateInstanceExtensionProperties(nullptr, &n, exts);
#if TALVO_X11
        const char* instanceExts[] = {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface"};
#else
        const char* instanceExts[] = {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_wayland_surface"};
#endif
        const char* missing = nullptr;
        for (const char* e : instanceExts)
            if (!missing && !hasExtension(exts, n, e)) missing = e;
        if (missing) {
            LOGF(LOG_ERROR, "vulkan: required instance extension %s missing", missing);
            break;
        }
        // Version 1.3 is requested only when the loader reports it; otherwise 1.2 is asked for and
        // dynamic rendering has to come from the extension on the device.
        uint32_t apiVersion = VK_API_VERSION_1_2;
        uint32_t loaderVersion = 0;
        if (vkEnumerateInstanceVersion(&loaderVersion) == VK_SUCCESS && loaderVersion >= VK_API_VERSION_1_3)
            apiVersion = VK_API_VERSION_1_3;
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "Talvo Framework";
        app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
        app.pEngineName = "Talvo";
        app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
        app.apiVersion = apiVersion;
        VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        ici.pApplicationInfo = &app;
        ici.enabledExtensionCount = 2;
        ici.ppEnabledExtensionNames = instanceExts;
        if (vkCreateInstance(&ici, nullptr, &c->instance) != VK_SUCCESS) {
            c->instance = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: vkCreateInstance failed");
            break;
        }
        uint32_t deviceCount = 0;
        vkEnumeratePhysicalDevices(c->instance, &deviceCount, nullptr);
        if (deviceCount == 0) {
            LOGF(LOG_ERROR, "vulkan: no physical devices");
            break;
        }
        devices = (VkPhysicalDevice*)calloc(deviceCount, sizeof(VkPhysicalDevice));
        if (!devices) break;
        vkEnumeratePhysicalDevices(c->instance, &deviceCount, devices);
        // A discrete GPU scores 1000 and any other device 0. Starting from -1 lets a 0 win when
        // nothing better exists, and the strict comparison keeps the first of equals: an
        // integrated device followed by two discrete ones selects the second in the list.
        int best = -1;
        VkPhysicalDevice chosen = VK_NULL_HANDLE;
        uint32_t chosenFamily = 0;
        for (uint32_t i = 0; i < deviceCount; i++) {
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(devices[i], &props);
            // vkGetPhysicalDeviceFeatures2, called below on the chosen device, is core from 1.1
            // on.
            if (props.apiVersion < VK_API_VERSION_1_1) continue;
            uint32_t fc = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &fc, nullptr);
            VkQueueFamilyProperties fams[64];
            // The count is cut to the array size before the second call, which treats it as the
            // room available.
            if (fc > 64) fc = 64;
            vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &fc, fams);
            int family = -1;
            // Takes the first family that can draw. Support for presenting is not looked at here,
            // since no surface is involved yet.
            for (uint32_t f = 0; f < fc && family < 0; f++)
                if (fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) family = (int)f;
            if (family < 0) continue;
            int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 1000 : 0;
            if (score > best) {
                best = score;
                chosen = devices[i];
                chosenFamily = (uint32_t)family;
            }
        }
        if (!chosen) {
            LOGF(LOG_ERROR, "vulkan: no device with a graphics queue and Vulkan 1.1");
            break;
        }
        c->physicalDevice = chosen;
        c->queueFamily = chosenFamily;
        vkGetPhysicalDeviceProperties(chosen, &c->properties);
        uint32_t dn = 0;
        vkEnumerateDeviceExtensionProperties(chosen, nullptr, &dn, nullptr);
        devExts = (VkExtensionProperties*)calloc(dn ? dn : 1, sizeof(VkExtensionProperties));
        if (!devExts) break;
        vkEnumerateDeviceExtensionProperties(chosen, nullptr, &dn, devExts);
        if (!hasExtension(devExts, dn, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
            LOGF(LOG_ERROR, "vulkan: VK_KHR_swapchain missing");
            break;
        }
        // Which driver serves the chosen device; the loader keeps every
        // installed driver mapped, so the mapped files cannot tell.
        if (c->properties.apiVersion >= VK_API_VERSION_1_2 ||
            hasExtension(devExts, dn, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME)) {
            VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
            VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
            props2.pNext = &driver;
            vkGetPhysicalDeviceProperties2(chosen, &props2);
            // The precision bounds the read by the size of the driver's array, and snprintf bounds
            // the write by the size of the field.
            snprintf(c->driverName, sizeof c->driverName, "%.*s", (int)sizeof driver.driverName, driver.driverName);
            snprintf(c->driverInfo, sizeof c->driverInfo, "%.*s", (int)sizeof driver.driverInfo, driver.driverInfo);
        }
        bool is13 = c->properties.apiVersion >= VK_API_VERSION_1_3;
        bool dynExt = hasExtension(devExts, dn, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
        if (!is13 && !dynExt) {
            LOGF(LOG_ERROR, "vulkan: dynamic rendering unavailable (needs VK_KHR_dynamic_rendering or Vulkan 1.3)");
            break;
        }
        // A 1.3 device has dynamic rendering in its core, so the extension is enabled only below
        // that version.
        bool useDynExt = !is13;
        c->hasCheckpoints = hasExtension(devExts, dn, VK_NV_DEVICE_DIAGNOSTIC_CHECKPOINTS_EXTENSION_NAME);
        c->hasDeviceFault = hasExtension(devExts, dn, VK_EXT_DEVICE_FAULT_EXTENSION_NAME);
        VkPhysicalDeviceDynamicRenderingFeatures dynFeatures{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
        VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        // Just one of the two structures is chained: the 1.3 one is not known to older devices,
        // and both together would describe dynamicRendering twice, which Vulkan forbids.
        if (useDynExt) features.pNext = &dynFeatures;
        else features.pNext = &features13;
        vkGetPhysicalDeviceFeatures2(chosen, &features);
        if (!(useDynExt ? dynFeatures.dynamicRendering : features13.dynamicRendering)) {
            LOGF(LOG_ERROR, "vulkan: device reports no dynamic rendering support");
            break;
        }
        const VkPhysicalDeviceLimits& L = c->properties.limits;
        LOGF(LOG_INFO, "vulkan: limits per stage samplers %u sampled images %u resources %u, per set samplers %u sampled images %u",
             L.maxPerStageDescriptorSamplers, L.maxPerStageDescriptorSampledImages, L.maxPerStageResources,
             L.maxDescriptorSetSamplers, L.maxDescriptorSetSampledImages);
        // The texture table needs one array of this size in a single set, indexed dynamically in
        // the shader. A device that falls short still gets a core; it merely has materialsOk
        // false.
        c->materialsOk = features.features.shaderSampledImageArrayDynamicIndexing &&
                         L.maxPerStageDescriptorSamplers >= 2048 && L.maxPerStageDescriptorSampledImages >= 2048 &&
                         L.maxPerStageResources >= 2049 && L.maxDescriptorSetSamplers >= 2048 &&
                         L.maxDescriptorSetSampledImages >= 2048;
        if (!c->materialsOk)
            LOGF(LOG_WARN, "vulkan: no %d entry texture table on this device, materials disabled", GPU_TEXTURE_SLOTS);
        // Exactly as large as the longest case: swapchain, dynamic rendering, checkpoints and
        // device fault. Another extension needs a larger array.
        const char* enabled[4];
        uint32_t enabledCount = 0;
        enabled[enabledCount++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
        if (useDynExt) enabled[enabledCount++] = VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME;
        if (c->hasCheckpoints) enabled[enabledCount++] = VK_NV_DEVICE_DIAGNOSTIC_CHECKPOINTS_EXTENSION_NAME;
        if (c->hasDeviceFault) enabled[enabledCount++] = VK_EXT_DEVICE_FAULT_EXTENSION_NAME;
        LOGF(LOG_INFO, "vulkan: dump extensions checkpoints %d device-fault %d", c->hasCheckpoints, c->hasDeviceFault);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        qci.queueFamilyIndex = chosenFamily;
        qci.queueCount = 1;
        qci.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // The structure that was filled by the query is handed back, so whatever it reported is
        // enabled, dynamicRendering included. With it in the chain, pEnabledFeatures must stay
        // null.
        dci.pNext = &features;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        dci.enabledExtensionCount = enabledCount;
        dci.ppEnabledExtensionNames = enabled;
        if (vkCreateDevice(chosen, &dci, nullptr, &c->device) != VK_SUCCESS) {
            c->device = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: vkCreateDevice failed");
            break;
        }
        vkGetDeviceQueue(c->device, chosenFamily, 0, &c->queue);
        ok = true;
    } while (false);
    free(exts);
    free(devices);
    free(devExts);
    if (!ok) {
        // Handles a failed vkCreateInstance or vkCreateDevice left behind were set to null above,
        // which coreRelease depends on.
        coreRelease(c);
        LOGF(LOG_ERROR, "vulkan: device core creation failed");
        return false;
    }
    // The core is published only once it is complete, so a reader of vkCoreGlobal never meets a
    // core without its device.
    c->refCount = 1;
    vkCoreGlobal.store(c);
    g->core.store(c);
    // The version is packed as major from bit 22, ten bits of minor and twelve of patch: 4206592
    // prints as 1.3.0.
    uint32_t v = c->properties.apiVersion;
    LOGF(LOG_INFO, "vulkan: %s (%u.%u.%u), queue family %u", c->properties.deviceName, v >> 22, (v >> 12) & 0x3ff,
         v & 0xfff, c->queueFamily);
    return true;
}

// Reads the diagnostic switches from the environment once per init. Most of them look just at
// whether the variable exists, so TLV_SKIP_COPY=0 turns the switch on as well.
static void vkReadDiagnostics(Gpu* g) {
    const char* s;
    // Milliseconds in decimal. An unset variable or text that is not a number gives 0, which
    // vkWaitFrameFence takes as off.
    g->hangStopMs = (s = getenv("TLV_HANG_STOP")) ? (uint32_t)strtoul(s, nullptr, 10) : 0;
    if ((s = getenv("TLV_SERIALIZE"))) {
        // The words are searched for anywhere in the value, so "frame,destroy" turns on two of the
        // three.
        g->serializeFrame = strstr(s, "frame") != nullptr;
        g->serializeCreate = strstr(s, "create") != nullptr;
        g->serializeDestroy = strstr(s, "destroy") != nullptr;
        LOGF(LOG_INFO, "vulkan: serialize frame %d create %d destroy %d", g->serializeFrame, g->serializeCreate,
             g->serializeDestroy);
    }
    g->skipCopy = getenv("TLV_SKIP_COPY") != nullptr;
    g->skipSample = getenv("TLV_SKIP_SAMPLE") != nullptr;
    g->cmdAudit = getenv("TLV_CMD_AUDIT") != nullptr;
    g->descAudit = getenv("TLV_DESC_AUDIT") != nullptr;
    g->pendingOff = getenv("TLV_PENDING_OFF") != nullptr;
    int pool = (s = getenv("TLV_TEX_POOL")) ? atoi(s) : 0;
    // Clamped to the range 0 to VK_TEXTURE_POOL_MAX; a negative value or plain text ends up as 0,
    // meaning no pool.
    g->poolMax = pool < 0 ? 0 : (pool > VK_TEXTURE_POOL_MAX ? VK_TEXTURE_POOL_MAX : pool);
    if (g->descAudit && !g->auditTable)
        g->auditTable = (uint64_t(*)[GPU_TEXTURE_SLOTS])calloc(VK_FRAMES, sizeof(uint64_t) * GPU_TEXTURE_SLOTS);
    // Without the table there is nothing to record into, so a failed allocation turns the audit
    // off instead of failing the start.
    if (!g->auditTable) g->descAudit = 0;
    if (g->hangStopMs || g->skipCopy || g->skipSample || g->cmdAudit || g->descAudit || g->poolMax > 0)
        LOGF(LOG_INFO, "vulkan: diagnostics hang-stop %u skip-copy %d skip-sample %d cmd-audit %d desc-audit %d pool %d",
             g->hangStopMs, g->skipCopy, g->skipSample, g->cmdAudit, g->descAudit, g->poolMax);
}

// The directory takes at most 511 characters and the file name adds 22, so with the terminator 534
// bytes are enough. The callers pass 600.
void vkCachePath(char* out, size_t size) {
    char dir[512];
    configDir(dir, sizeof dir);
    snprintf(out, size, "%s/vk_pipeline_cache.bin", dir);
}

// Tells whether saved cache bytes belong to this device and driver. The header is four 32-bit
// fields and a 16-byte UUID, 32 bytes in all, and anything shorter is refused before it is read.
bool vkCacheHeaderMatches(const void* data, size_t size, const VkPhysicalDeviceProperties* props) {
    // Header version one: length, version, vendor, device, cache UUID.
    if (!data || size < 32) return false;
    const uint8_t* p = (const uint8_t*)data;
    uint32_t length, version, vendor, device;
    // The fields are copied out, because a plain byte block need not be aligned for 32-bit reads.
    memcpy(&length, p, 4);
    memcpy(&version, p + 4, 4);
    memcpy(&vendor, p + 8, 4);
    memcpy(&device, p + 12, 4);
    // The stored length may be larger than 32 but must not reach past the data, which catches a
    // file that was cut off inside its header.
    if (length < 32 || length > size || version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return false;
    if (vendor != props->vendorID || device != props->deviceID) return false;
    // The same card with a different UUID also counts as a mismatch, since the driver changes the
    // UUID when its cache format is no longer compatible.
    return memcmp(p + 16, props->pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// Creates the pipeline cache, from the saved file where possible. A missing, short, oversized or
// foreign file leads to an empty cache, as does a refusal by the driver, so a bad file costs only
// start-up time. It returns false just when the empty cache cannot be created either.
static bool vkLoadCache(Gpu* g) {
    char path[600];
    vkCachePath(path, sizeof path);
    void* data = nullptr;
    size_t size = 0;
    FILE* f = fopen(path, "rb");
    if (f) {
        if (fseek(f, 0, SEEK_END) == 0) {
            long n = ftell(f);
            // The lower bound turns away an empty file and the -1 of a failed ftell; the upper one
            // limits how much is read into memory.
            if (n >= 1 && (size_t)n <= VK_CACHE_MAX && fseek(f, 0, SEEK_SET) == 0) {
                data = malloc((size_t)n);
                if (data && fread(data, 1, (size_t)n, f) == (size_t)n) size = (size_t)n;
                else {
                    free(data);
                    data = nullptr;
                }
            }
        }
        fclose(f);
    }
    VulkanCore* c = g->core.load();
    // Bytes from another driver or device are not handed to this one.
    if (data && !vkCacheHeaderMatches(data, size, &c->properties)) {
        LOGF(LOG_WARN, "vulkan: pipeline cache load failed, starting cold");
        free(data);
        data = nullptr;
        size = 0;
    }
    VkPipelineCacheCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    if (data) {
        pci.initialDataSize = size;
        pci.pInitialData = data;
        if (vkCreatePipelineCache(g->device, &pci, nullptr, &g->pipelineCache) != VK_SUCCESS) {
            g->pipelineCache = VK_NULL_HANDLE;
            LOGF(LOG_WARN, "vulkan: pipeline cache load failed, starting cold");
        }
    }
    // The driver has taken what it needs from the bytes during creation, so they can go whether or
    // not it succeeded.
    free(data);
    // A null handle covers both ways to get here: no usable data, or data that the driver turned
    // down.
    if (!g->pipelineCache) {
        pci.initialDataSize = 0;
        pci.pInitialData = nullptr;
        if (vkCreatePipelineCache(g->device, &pci, nullptr, &g->pipelineCache) != VK_SUCCESS) {
            g->pipelineCache = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: pipeline cache creation failed");
            return false;
        }
    }
    return true;
}

// Writes the driver's cache data to the file that vkLoadCache reads. Failures are passed over,
// since the next start can do without the file. gpuVulkanInitBody calls it after the pipelines are
// built, as the cache holds nothing new before that.
static void vkSaveCache(Gpu* g) {
    size_t size = 0;
    if (vkGetPipelineCacheData(g->device, g->pipelineCache, &size, nullptr) != VK_SUCCESS || size == 0) return;
    void* data = malloc(size);
    if (!data) return;
    if (vkGetPipelineCacheData(g->device, g->pipelineCache, &size, data) == VK_SUCCESS) {
        char path[600], dir[512];
        configDir(dir, sizeof dir);
        dirMakeAll(dir);
        vkCachePath(path, sizeof path);
        // Through "%s.tmp" and a rename: a crash mid-write leaves the old file.
        if (fileWrite(path, data, size) == 0)
            LOGF(LOG_INFO, "vulkan: pipeline cache saved (%llu bytes)", (unsigned long long)size);
    }
    free(data);
}

// Fills the free list from the highest slot down, so taking from its end hands out slot 1 first.
// Slot 0 is left out, because it is the fallback that vkSubmitVulkan uses for spans with an
// invalid slot.
void vkSlotsInit(Gpu* g) {
    g->soft.freeCount = 0;
    for (int32_t slot = GPU_TEXTURE_SLOTS - 1; slot >= 1; slot--) g->soft.freeSlots[g->soft.freeCount++] = slot;
}

// Releases nothing: what was created so far stays in g, along with its reference to the core,
// until vkTeardown, which skips handles that are null.
static int32_t initFail(Renderer* r, Gpu* g) {
    (void)r;
    (void)g;
    return 0;
}

// Makes the objects that each frame slot owns. It needs device and queueFamily to be set already.
// After a failed creation the handle is set to null, so that vkTeardown can go by the handles and
// clear up a half-made set.
static bool vkFrameObjects(Gpu* g) {
    VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = g->queueFamily;
    if (vkCreateCommandPool(g->device, &cpi, nullptr, &g->initPool) != VK_SUCCESS) {
        g->initPool = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "vulkan: init command pool failed");
        return false;
    }
    for (int i = 0; i < VK_FRAMES; i++) {
        GpuFrame& f = g->frames[i];
        // Each slot has a pool of its own, so vkBeginFrameVulkan can reset it whole while the
        // other slot's commands are still executing.
        if (vkCreateCommandPool(g->device, &cpi, nullptr, &f.pool) != VK_SUCCESS) {
            f.pool = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: frame command pool failed");
            return false;
        }
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = f.pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(g->device, &ai, &f.cmd) != VK_SUCCESS) {
            f.cmd = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: frame command buffer failed");
            return false;
        }
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // Created signalled, because the first use of a slot waits on a fence that no submit has
        // touched and would otherwise hang.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (vkCreateFence(g->device, &fci, nullptr, &f.fence) != VK_SUCCESS) {
            f.fence = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: frame fence failed");
            return false;
        }
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        if (vkCreateSemaphore(g->device, &sci, nullptr, &f.acquire) != VK_SUCCESS) {
            f.acquire = VK_NULL_HANDLE;
            LOGF(LOG_ERROR, "vulkan: frame semaphore failed");
            return false;
        }
        if (!vkAllocBuffer(g, VK_UNIFORM_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &f.uniform,
                           &f.uniformMemory, &f.uniformMapping)) {
            LOGF(LOG_ERROR, "vulkan: frame uniform buffer failed");
            return false;
        }
        // The mapping stays for the life of the buffer, and vkUploadFrameUniforms writes through
        // it each frame.
        memset(f.uniformMapping, 0, VK_UNIFORM_BYTES);
        // The streams get just their usage here. Their buffers are made by the first
        // vkStreamReserve that needs them.
        f.texStream.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        f.shapeStream.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        f.staging.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    }
    return true;
}

// Builds the index list that textured quads share. It lives in device memory that the processor
// does not map, so it is filled through a staging buffer and a one-time copy. Since it never
// changes, frames in flight can read it together.
static bool vkIndexBuffer(Gpu* g) {
    const uint64_t bytes = (uint64_t)VK_QUAD_INDICES * 4;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    void* map = nullptr;
    bool ok = vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &g->indexBuffer, &g->indexMemory, nullptr) &&
              vkAllocBuffer(g, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &staging,
                            &stagingMemory, &map);
    if (ok) {
        uint32_t* idx = (uint32_t*)map;
        for (uint32_t q = 0; q < VK_QUAD_INDICES / 6; q++) {
            uint32_t* o = idx + q * 6;
            // Two triangles per quad, over corners 0-1-2 and 0-2-3. Quad 1 gets 4, 5, 6, 4, 6, 7.
            o[0] = 4 * q, o[1] = 4 * q + 1, o[2] = 4 * q + 2, o[3] = 4 * q, o[4] = 4 * q + 2, o[5] = 4 * q + 3;
        }
        VkCommandBuffer cmd = vkOneShotBegin(g);
        ok = cmd != VK_NULL_HANDLE;
        if (ok) {
            VkBufferCopy copy{0, 0, bytes};
            vkCmdCopyBuffer(cmd, staging, g->indexBuffer, 1, &copy);
            ok = vkSubmitOneShot(g, cmd);
        }
    }
    // Runs on success and failure alike; the staging buffer has no use after the copy.
    vkBufferRelease(g, &staging, &stagingMemory, &map);
    if (!ok) LOGF(LOG_ERROR, "vulkan: index buffer creation failed");
    return ok;
}

// Brings up the renderer for one window and returns 1 when it can draw. The steps depend on each
// other: the core gives the device, the frame objects give the uniform buffers that are bound at
// the end, and the cache is loaded before the pipelines and saved after them.
int32_t gpuVulkanInitBody(Renderer* r) {
    if (!r || !r->gpu) return 0;
    Gpu* g = r->gpu;
    std::lock_guard<std::mutex> initLock(g_initMutex);
    const uint64_t start = clockNowNs();
    g->renderer = r;
    if (!vkCreateCoreBody(g)) {
        // Without a software target nothing else can draw, so the Gpu is deleted and r->gpu
        // becomes null; callers must not keep an old pointer to it. With one, g stays and goes on
        // drawing in software.
        if (!g->soft.softTarget) {
            if (gpuLiveCount > 0) gpuLiveCount--;
            free(g->auditTable);
            delete g;
            r->gpu = nullptr;
        }
        return 0;
    }
    VulkanCore* c = g->core.load();
    // The reference was already taken by vkCreateCoreBody, so g keeps holding it after this
    // return.
    if (c->lost.load()) {
        LOGF(LOG_WARN, "vulkan: the device is lost; no renderer is started");
        return initFail(r, g);
    }
    g->device = c->device;
    g->queue = c->queue;
    g->queueFamily = c->queueFamily;
    if (c->hasCheckpoints) {
        g->setCheckpoint = (PFN_vkCmdSetCheckpointNV)vkGetDeviceProcAddr(c->device, "vkCmdSetCheckpointNV");
        g->getCheckpoints =
            (PFN_vkGetQueueCheckpointDataNV)vkGetDeviceProcAddr(c->device, "vkGetQueueCheckpointDataNV");
    }
    if (c->hasDeviceFault)
        g->getDeviceFault = (PFN_vkGetDeviceFaultInfoEXT)vkGetDeviceProcAddr(c->device, "vkGetDeviceFaultInfoEXT");
    // Both names have the same signature. The plain one exists on a 1.3 device, the KHR one where
    // the extension was enabled, so the rest of the code calls through one pointer.
    g->cmdBeginRendering = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRendering");
    if (!g->cmdBeginRendering)
        g->cmdBeginRendering = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRenderingKHR");
    g->cmdEndRendering = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRendering");
    if (!g->cmdEndRendering)
        g->cmdEndRendering = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRenderingKHR");
    vkReadDiagnostics(g);
    LOGF(LOG_INFO, "vulkan: core %.1f ms", msSince(start));

    const VkPhysicalDeviceLimits& L = c->properties.limits;
    // Four samples are used only where the device also has the standard sample positions;
    // otherwise each pixel has one sample and the multisampled target is never made.
    if ((L.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT) && L.standardSampleLocations) {
        g->sampleCount = 4;
    } else {
        g->sampleCount = 1;
        LOGF(LOG_WARN, "vulkan: 4x multisampling unavailable, single sample rendering");
    }
    if (const char* msaa = getenv("TLV_MSAA")) {
        // Only a value that reads as 0 matters, and text that is not a number reads as 0 too.
        // Other numbers, such as 8, leave the count chosen above.
        if (atoi(msaa) == 0) {
            g->sampleCount = 1;
            LOGF(LOG_INFO, "vulkan: multisampling disabled by TLV_MSAA");
        }
    }
    if (g->sampleCount >= 2) LOGF(LOG_INFO, "vulkan: multisampling %dx, the frame is resolved into the drawn image", g->sampleCount);
    else LOGF(LOG_INFO, "vulkan: no multisampling, no resolve step");

    g->depthFormat = 0;
    // In order of preference: the first format usable as a depth attachment wins. If neither is,
    // depthFormat stays 0, which is VK_FORMAT_UNDEFINED, and the pass hook receives that value.
    const VkFormat depthCandidates[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM};
    for (VkFormat f : depthCandidates) {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(c->physicalDevice, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            g->depthFormat = (int32_t)f;
            break;
        }
    }
    if (!g->depthFormat) LOGF(LOG_WARN, "vulkan: no depth attachment format, mesh rendering disabled");

    if (!vkFrameObjects(g)) return initFail(r, g);
    if (!vkLoadCache(g)) return initFail(r, g);
    if (!vkBuildPipelineObjects(g)) {
        LOGF(LOG_ERROR, "vulkan: pipeline creation failed");
        return initFail(r, g);
    }
    vkSaveCache(g);
    LOGF(LOG_INFO, "vulkan: pipelines %.1f ms", msSince(start));
    if (!vkWhiteTextureCreate(g)) {
        LOGF(LOG_ERROR, "vulkan: white fallback texture failed");
        return initFail(r, g);
    }
    if (!vkIndexBuffer(g)) return initFail(r, g);
    // Stamped for the coming frame, since vkBeginFrameVulkan raises frameCounter before comparing.
    // That frame and the one after it each write slot 0 into their own descriptors.
    g->dirty[0] = g->frameCounter + 1;
    // No frame has been submitted yet, so the descriptors of both frame slots can be written at
    // once instead of being spread over two frames.
    if (!g->soft.softTarget) {
        for (int f = 0; f < VK_FRAMES; f++)
            for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) vkWriteSlotDescriptor(g, f, s);
    }
    for (int f = 0; f < VK_FRAMES; f++) {
        VkDescriptorBufferInfo bi{g->frames[f].uniform, 0, VK_UNIFORM_RANGE};
        VkWriteDescriptorSet w[2]{};
        uint32_t n = 0;
        VkDescriptorSet sets[2] = {g->frameSets[f], g->tableSets[f]};
        // The table set may be absent, so the writes are counted as they are filled in. The buffer
        // stays the same for the life of the slot.
        for (VkDescriptorSet set : sets) {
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
    return 1;
}

// Releases the pair of readback buffers without waiting for the device. Zero capacity records that
// they are gone.
void vkReadbackFree(Gpu* g) {
    if (!g) return;
    for (int i = 0; i < 2; i++) vkBufferRelease(g, &g->cardBuffers[i], &g->cardMemory[i], &g->cardMappings[i]);
    g->cardCapacity = 0;
}

// Takes down one window's Vulkan objects and gives up its share of the core. The swapchain goes
// first, then the device is idled so that nothing is still in use. Handles are nulled as they go,
// so a Gpu whose start failed partway passes through as well. After it, device and core are null.
void vkTeardown(Gpu* g) {
    if (!g) return;
    vkSwapDestroy(g);
    VulkanCore* c = g->core.load();
    if (g->device) {
        vkDeviceWaitIdle(g->device);
        // Uploads that no frame picked up still own their pixels, which vkBeginFrameVulkan would
        // have freed.
        for (int i = 0; i < g->pendingCount; i++) free(g->pending[i].pixels);
        g->pendingCount = 0;
        vkRetireFreeAll(g);
        for (int i = 0; i < g->poolCount; i++) {
            TexturePoolEntry& e = g->texturePool[i];
            vkImageRelease(g, &e.image, &e.memory, &e.view);
        }
        g->poolCount = 0;
        vkDropTextureImages(g);
        vkDrawTargetFree(g);
        if (g->pipelineCache) vkDestroyPipelineCache(g->device, g->pipelineCache, nullptr);
        g->pipelineCache = VK_NULL_HANDLE;
        vkDeviceWaitIdle(g->device);
        VkPipeline* pipes[] = {&g->selectionPipeline, &g->meshPipeline, &g->presentPipeline};
        for (int i = 0; i < VK_BLEND_MODES; i++) {
            if (g->shapePipelines[i]) vkDestroyPipeline(g->device, g->shapePipelines[i], nullptr);
            if (g->texPipelines[i]) vkDestroyPipeline(g->device, g->texPipelines[i], nullptr);
            g->shapePipelines[i] = g->texPipelines[i] = VK_NULL_HANDLE;
        }
        for (VkPipeline* p : pipes) {
            if (*p) vkDestroyPipeline(g->device, *p, nullptr);
            *p = VK_NULL_HANDLE;
        }
        VkPipelineLayout* layouts[] = {&g->batchLayout, &g->presentLayout, &g->meshLayout, &g->materialLayout};
        for (VkPipelineLayout* l : layouts) {
            if (*l) vkDestroyPipelineLayout(g->device, *l, nullptr);
            *l = VK_NULL_HANDLE;
        }
        VkDescriptorSetLayout* setLayouts[] = {&g->frameSetLayout, &g->textureSetLayout, &g->tableSetLayout,
                                               &g->presentSetLayout};
        for (VkDescriptorSetLayout* l : setLayouts) {
            if (*l) vkDestroyDescriptorSetLayout(g->device, *l, nullptr);
            *l = VK_NULL_HANDLE;
        }
        VkDescriptorPool* pools[] = {&g->batchPool, &g->tablePool, &g->presentPool};
        for (VkDescriptorPool* p : pools) {
            if (*p) vkDestroyDescriptorPool(g->device, *p, nullptr);
            *p = VK_NULL_HANDLE;
        }
        VkSampler* samplers[] = {&g->samplerNearest, &g->samplerLinear, &g->samplerNearestRepeat,
                                 &g->samplerLinearRepeat};
        for (VkSampler* s : samplers) {
            if (*s) vkDestroySampler(g->device, *s, nullptr);
            *s = VK_NULL_HANDLE;
        }
        // The index buffer is in device memory and was never mapped, so an empty local stands in
        // for the mapping argument.
        void* noMap = nullptr;
        vkBufferRelease(g, &g->indexBuffer, &g->indexMemory, &noMap);
        vkBufferRelease(g, &g->readBuffer, &g->readMemory, &g->readMapping);
        g->readCapacity = 0;
        for (int i = 0; i < VK_FRAMES; i++) {
            GpuFrame& f = g->frames[i];
            GpuStream* streams[] = {&f.texStream, &f.shapeStream, &f.staging};
            for (GpuStream* s : streams) {
                vkBufferRelease(g, &s->buffer, &s->memory, &s->mapping);
                s->capacity = s->used = 0;
            }
            vkBufferRelease(g, &f.uniform, &f.uniformMemory, &f.uniformMapping);
            if (f.acquire) vkDestroySemaphore(g->device, f.acquire, nullptr);
            if (f.fence) vkDestroyFence(g->device, f.fence, nullptr);
            // Destroying the pool also frees the command buffer allocated from it, so cmd is
            // merely set to null below.
            if (f.pool) vkDestroyCommandPool(g->device, f.pool, nullptr);
            f.acquire = VK_NULL_HANDLE;
            f.fence = VK_NULL_HANDLE;
            f.pool = VK_NULL_HANDLE;
            f.cmd = VK_NULL_HANDLE;
        }
        if (g->initPool) vkDestroyCommandPool(g->device, g->initPool, nullptr);
        g->initPool = VK_NULL_HANDLE;
        // The descriptor sets went with their pools above. Clearing the arrays keeps the tests for
        // a null set truthful.
        memset(g->frameSets, 0, sizeof g->frameSets);
        memset(g->textureSets, 0, sizeof g->textureSets);
        memset(g->tableSets, 0, sizeof g->tableSets);
        memset(g->presentSets, 0, sizeof g->presentSets);
    }
    if (c) {
        std::lock_guard<std::mutex> lock(g_coreMutex);
        // The last reference destroys the core while the lock is held, so vkCreateCoreBody cannot
        // pick it up halfway through. Each window's own objects must be gone by now, because the
        // device they belong to goes here.
        if (c->refCount <= 1) {
            coreRelease(c);
            vkCoreGlobal.store(nullptr);
        } else {
            c->refCount--;
        }
    }
    g->core.store(nullptr);
    g->device = VK_NULL_HANDLE;
    g->queue = VK_NULL_HANDLE;
}

// True when this window was suspended or when the shared core is marked lost. The second test
// reports a loss found by another window before this one has begun its next frame.
int32_t gpuLost(const Renderer* r) {
    if (!r || !r->gpu) return 0;
    if (r->gpu->suspended) return 1;
    VulkanCore* c = r->gpu->core.load();
    return c && c->lost.load() ? 1 : 0;
}

int32_t rendererLost(const Renderer* r) { return gpuLost(r); }

// The software limit comes first, because while that target exists textures are bound by it and
// not by the card. Before a core is there, the default applies.
int32_t gpuMaxTextureSize(const Renderer* r) {
    if (!r) return 0;
    if (!r->gpu) return GPU_DEFAULT_MAX_TEXTURE;
    if (r->gpu->soft.softTarget) return GPU_SOFT_MAX_TEXTURE;
    VulkanCore* c = r->gpu->core.load();
    // The cast makes a limit above INT32_MAX negative, so such a value falls back to the default
    // instead of being returned.
    if (!c || (int32_t)c->properties.limits.maxImageDimension2D <= 0) return GPU_DEFAULT_MAX_TEXTURE;
    return (int32_t)c->properties.limits.maxImageDimension2D;
}
