// Swapchain and present: the window's surface and swapchain, the present pass
// that copies the drawn image to the screen upright, and the card test that
// reads both pictures back after the deferred switch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan.h>
#if TALVO_X11
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#else
// Ties a window to the card: builds its surface and swapchain, copies the finished draw image onto
// a swapchain image and queues it for display. Presenting acquires, records, submits and presents
// in that order, and rebuilds the swapchain when it no longer fits the window. While a readback is
// requested, both pictures also go to host buffers, from which vkVerifyPoll decides between
// keeping the card and falling back to software. The entry points at the end pick the software
// path when a software target exists. State is shared through Gpu and its SwapChain.
struct wl_display;
struct wl_surface;
#include <vulkan/vulkan_wayland.h>
#endif

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

void vkFallBackToSoftware(Renderer* r, const char* reason);
#if TALVO_X11
// The X11 layer answers the window manager's sync request of a presented frame.
void x11WindowPresented(PlatformWindow* window);
#endif

// Last values written to the log, shared by all swapchains of the process. A resize rebuilds the
// swapchain, so without them the same format and mode would be logged again at each step of a
// window drag.
static int32_t g_loggedFormat = -1, g_loggedColorSpace = -1, g_loggedMode = -1;
static std::atomic<int32_t> g_forceCardFailure{0};

// Test switch: while on, vkFillTest reports a lost fill and vkVerifyPoll treats the screen as
// empty, which leads to the software fall-back on a working card.
void vkTestForceCardFailure(int32_t on) { g_forceCardFailure.store(on); }

namespace {

double msSince(uint64_t start) { return (double)(clockNowNs() - start) / 1e6; }

// Tells vkVerifyPoll that bytes read back from the screen hold blue first and red third, the
// reverse of the order it compares against.
bool bgrFormat(int32_t f) { return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB; }

}  // namespace

// The window system libraries in use, and the chosen device's driver by its
// own name: the loader maps every installed driver's file, so a file found
// in the process says nothing about which one draws.
static void vkLogLoadedLibraries(const VulkanCore* c) {
    // A dash stands for "not found" and also marks a slot as still open, so the first matching
    // mapping wins and later segments of the same library are passed over.
    char x11[1024] = "-", xcb[1024] = "-";
    if (FILE* f = fopen("/proc/self/maps", "r")) {
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            char* nl = strchr(line, '\n');
            if (nl) *nl = 0;
            // Anonymous mappings and names such as [heap] have no slash and are skipped.
            const char* path = strchr(line, '/');
            if (!path) continue;
            if (x11[0] == '-' && strstr(path, "libX11.so")) snprintf(x11, sizeof x11, "%s", path);
            if (xcb[0] == '-' && strstr(path, "libxcb.so")) snprintf(xcb, sizeof xcb, "%s", path);
        }
        fclose(f);
    }
    char driver[VK_MAX_DRIVER_NAME_SIZE + VK_MAX_DRIVER_INFO_SIZE + 4] = "-";
    if (c->driverName[0] && c->driverInfo[0]) snprintf(driver, sizeof driver, "%s (%s)", c->driverName, c->driverInfo);
    else if (c->driverName[0]) snprintf(driver, sizeof driver, "%s", c->driverName);
    LOGF(LOG_INFO, "vulkan: libs X11=%s xcb=%s driver=%s", x11, xcb, driver);
}

// Chooses format and colour space together, since Vulkan offers them as pairs. An 8-bit UNORM
// format in the sRGB colour space is preferred: an _SRGB format would encode the shader's output a
// second time on write. Next comes the first pair in another colour space, and last the first pair
// in the list. Returns 0 when the surface lists nothing.
static int32_t vkSwapPickFormat(Gpu* g, SwapChain* s) {
    VulkanCore* c = g->core.load();
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(c->physicalDevice, s->surface, &n, nullptr);
    if (n == 0) {
        LOGF(LOG_ERROR, "vulkan: surface reports no formats");
        return 0;
    }
    VkSurfaceFormatKHR formats[64];
    // With the count capped to the array, Vulkan writes no more than that many entries and sets n
    // to the number written. A longer list is cut, not treated as an error.
    if (n > 64) n = 64;
    vkGetPhysicalDeviceSurfaceFormatsKHR(c->physicalDevice, s->surface, &n, formats);
    int pick = -1;
    for (uint32_t i = 0; i < n && pick < 0; i++)
        if ((formats[i].format == VK_FORMAT_B8G8R8A8_UNORM || formats[i].format == VK_FORMAT_R8G8B8A8_UNORM) &&
            formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            pick = (int)i;
    if (pick < 0) {
        for (uint32_t i = 0; i < n && pick < 0; i++)
            if (formats[i].colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) pick = (int)i;
        if (pick >= 0) {
            LOGF(LOG_WARN, "vulkan: no non-sRGB swapchain format offered, using %d", (int)formats[pick].format);
        } else {
            pick = 0;
            LOGF(LOG_WARN, "vulkan: falling back to surface format %d", (int)formats[0].format);
        }
    }
    s->format = formats[pick].format;
    s->colorSpace = formats[pick].colorSpace;
    if (s->format != g_loggedFormat || s->colorSpace != g_loggedColorSpace) {
        g_loggedFormat = s->format;
        g_loggedColorSpace = s->colorSpace;
        LOGF(LOG_INFO, "vulkan: swapchain format %d, color space %d", s->format, s->colorSpace);
    }
    return 1;
}

// Chooses how presents are paced. Environment variables are looked at first; without them mailbox
// is taken when offered, because it replaces a waiting image instead of making the program wait
// for the display, and FIFO is the rest case.
static int32_t vkSwapPickPresentMode(Gpu* g, SwapChain* s) {
    VulkanCore* c = g->core.load();
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(c->physicalDevice, s->surface, &n, nullptr);
    if (n == 0) {
        LOGF(LOG_ERROR, "vulkan: surface reports no present modes");
        return 0;
    }
    VkPresentModeKHR modes[16];
    if (n > 16) n = 16;
    vkGetPhysicalDeviceSurfacePresentModesKHR(c->physicalDevice, s->surface, &n, modes);
    auto offered = [&](VkPresentModeKHR m) {
        for (uint32_t i = 0; i < n; i++)
            if (modes[i] == m) return true;
        return false;
    };
    // FIFO is the one mode Vulkan requires of a surface, so it needs no lookup in the offered
    // list.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (getenv("TLV_VK_TEARING")) mode = offered(VK_PRESENT_MODE_IMMEDIATE_KHR) ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                                               : VK_PRESENT_MODE_FIFO_KHR;
#if !TALVO_X11
    else if (getenv("TLV_VK_FIFO")) mode = VK_PRESENT_MODE_FIFO_KHR;
#endif
    else if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) mode = VK_PRESENT_MODE_MAILBOX_KHR;
    s->presentMode = mode;
    if (mode != g_loggedMode) {
        g_loggedMode = mode;
        LOGF(LOG_INFO, "vulkan: present mode %d (vsync %s)", (int)mode,
             mode == VK_PRESENT_MODE_FIFO_KHR ? "on" : "off");
    }
    return 1;
}

// Frees what hangs on the swapchain but keeps the surface, so a new swapchain can be built on it.
// The GPU must be done with the images before this call. Handles are cleared as they go, which
// makes a second call harmless and lets a half-built swapchain be released too: slots not reached
// yet are null and are skipped. The images belong to the swapchain and are just forgotten.
void vkSwapRelease(Gpu* g, SwapChain* s) {
    if (!s) return;
    for (uint32_t i = 0; i < s->imageCount; i++) {
        if (s->views[i]) vkDestroyImageView(g->device, s->views[i], nullptr);
        if (s->renderFinished[i]) vkDestroySemaphore(g->device, s->renderFinished[i], nullptr);
        s->views[i] = VK_NULL_HANDLE;
        s->renderFinished[i] = VK_NULL_HANDLE;
        s->images[i] = VK_NULL_HANDLE;
    }
    if (s->swapchain) vkDestroySwapchainKHR(g->device, s->swapchain, nullptr);
    s->swapchain = VK_NULL_HANDLE;
    s->imageCount = 0;
}

// Builds swapchain, views and semaphores on the existing surface. The old swapchain must be
// released already. A return of 1 does not promise a swapchain: for a surface of zero size it
// succeeds with a null handle and no images, so callers that need an image must look at
// s->swapchain. On failure whatever was partly built has been released, while the surface stays
// with the caller.
int32_t vkSwapCreateSwapchain(Gpu* g, SwapChain* s, int32_t width, int32_t height) {
    VulkanCore* c = g->core.load();
    VkSurfaceCapabilitiesKHR caps;
    VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(c->physicalDevice, s->surface, &caps);
    if (res != VK_SUCCESS) {
        LOGF(LOG_ERROR, "vulkan: surface capabilities query failed (%d)", (int)res);
        return 0;
    }
    // The format has to be known before the present pipeline is checked further down, because that
    // pipeline is built for one colour format.
    if (!vkSwapPickFormat(g, s) || !vkSwapPickPresentMode(g, s)) return 0;
    VkExtent2D extent = caps.currentExtent;
    // This special value means the surface takes its size from the swapchain, as on Wayland, so
    // the caller's size counts. Otherwise width and height are ignored in favour of the surface's
    // own.
    if (extent.width == UINT32_MAX) {
        auto clampU = [](int32_t v, uint32_t lo, uint32_t hi) {
            // A negative size would turn into a huge unsigned number, so it becomes 0 first: -5
            // with limits 1 to 4096 gives 1, and 5000 gives 4096.
            uint32_t u = v > 0 ? (uint32_t)v : 0;
            return u < lo ? lo : (u > hi ? hi : u);
        };
        extent.width = clampU(width, caps.minImageExtent.width, caps.maxImageExtent.width);
        extent.height = clampU(height, caps.minImageExtent.height, caps.maxImageExtent.height);
    }
    s->width = (int32_t)extent.width;
    s->height = (int32_t)extent.height;
    // Vulkan forbids a swapchain without area, and a minimised window can report one. The window
    // then goes without a swapchain until vkSwapSyncExtent sees a target size above zero.
    if (extent.width == 0 || extent.height == 0) {
        s->swapchain = VK_NULL_HANDLE;
        s->imageCount = 0;
        return 1;
    }
    // A pipeline made for another colour format cannot be used with the new images, so it is
    // dropped and built again. With an unchanged format it survives a resize.
    if (g->presentPipeline && g->presentFormat != s->format) {
        vkDestroyPipeline(g->device, g->presentPipeline, nullptr);
        g->presentPipeline = VK_NULL_HANDLE;
    }
    if (!g->presentPipeline && !vkBuildPresentPipeline(g, s->format)) {
        LOGF(LOG_ERROR, "vulkan: present pipeline creation failed");
        return 0;
    }
    // One image beyond the minimum lets the next frame begin while the driver still holds its own.
    // A maximum of 0 means no upper limit: minimum 2 and maximum 0 gives 3, minimum 2 and maximum
    // 2 gives 2.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    const VkCompositeAlphaFlagBitsKHR order[] = {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
                                                 VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                                 VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
                                                 VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR};
    // The first supported entry wins. Opaque leads so that the desktop does not blend the window
    // by its alpha values.
    for (VkCompositeAlphaFlagBitsKHR a : order)
        if (caps.supportedCompositeAlpha & a) {
            alpha = a;
            break;
        }
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s->surface;
    ci.minImageCount = count;
    ci.imageFormat = (VkFormat)s->format;
    ci.imageColorSpace = (VkColorSpaceKHR)s->colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Transfer source is there for the card test, which copies the finished swapchain image into a
    // host buffer.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = alpha;
    ci.presentMode = (VkPresentModeKHR)s->presentMode;
    ci.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(g->device, &ci, nullptr, &s->swapchain) != VK_SUCCESS) {
        s->swapchain = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "vulkan: swapchain creation failed (%ux%u)", extent.width, extent.height);
        return 0;
    }
    uint32_t n = 0;
    res = vkGetSwapchainImagesKHR(g->device, s->swapchain, &n, nullptr);
    // The driver may create more images than were asked for, and the arrays in SwapChain have a
    // fixed length. imageCount is still 0 here, so the release just destroys the swapchain.
    if (res != VK_SUCCESS || n > VK_SWAP_IMAGES) {
        LOGF(LOG_ERROR, "vulkan: swapchain image count out of range (%u)", n);
        vkSwapRelease(g, s);
        return 0;
    }
    vkGetSwapchainImagesKHR(g->device, s->swapchain, &n, s->images);
    // Set before the loop so that a failure half way makes vkSwapRelease walk over the views and
    // semaphores already created.
    s->imageCount = n;
    for (uint32_t i = 0; i < n; i++) {
        // A fresh image has no defined content or layout; vkSwapPresentVulkan hands this value to
        // its first barrier and stores the new layout afterwards.
        s->layouts[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        s->views[i] = vkCreateView(g, s->images[i], s->format, VK_IMAGE_ASPECT_COLOR_BIT);
        // The semaphore goes with the image, not with the frame. A present gives no sign of when
        // it has finished waiting, but once the same image is acquired again its old semaphore is
        // free for reuse.
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        bool semOk = s->views[i] && vkCreateSemaphore(g->device, &sci, nullptr, &s->renderFinished[i]) == VK_SUCCESS;
        if (!semOk) {
            // A failed view leaves the semaphore untried, so this message is kept for the case
            // where the view exists.
            if (s->views[i]) LOGF(LOG_ERROR, "vulkan: render-finished semaphore failed");
            s->renderFinished[i] = VK_NULL_HANDLE;
            vkSwapRelease(g, s);
            return 0;
        }
    }
    s->presentSetWrites = 0;
    // Sets one bit for each frame, for example 3 with two frames, so that each frame's descriptor
    // set is written again before its next present draw.
    g->presentSetsDirty = (1 << VK_FRAMES) - 1;
    return 1;
}

// Replaces the swapchain on the same surface, with the draw target's size as the wish. It blocks
// until the GPU is idle, because images, views and semaphores of the old one may still be in use
// by earlier frames. Success can still mean no swapchain, as for a window without area.
int32_t vkSwapRecreate(Gpu* g) {
    SwapChain* s = g->swap;
    if (!s || !s->surface) return 0;
    vkDeviceWaitIdle(g->device);
    vkSwapRelease(g, s);
    return vkSwapCreateSwapchain(g, s, g->targetWidth, g->targetHeight);
}

// Brings the swapchain in line after the draw target changed size. An existing one is rebuilt when
// either side differs; a missing one is tried again once the target has an area, which is how a
// window comes back from being minimised.
void vkSwapSyncExtent(Gpu* g) {
    SwapChain* s = g->swap;
    if (!s || !s->surface) return;
    if (s->swapchain ? (s->width != g->targetWidth || s->height != g->targetHeight)
                     : (g->targetWidth > 0 && g->targetHeight > 0))
        vkSwapRecreate(g);
}

// Points one frame's descriptor set at the current draw image. The GPU must not be using that set,
// and the call has to come before the set is bound in the command buffer being recorded. Without a
// swapchain or draw view nothing is written and the dirty bit stays, so the write is made up for
// later.
void vkWritePresentSet(Gpu* g, int32_t frame) {
    if (!g->swap || !g->drawView || frame < 0 || frame >= VK_FRAMES) return;
    // The descriptor names the general layout because that is where the draw image stays between
    // passes; the two have to agree when the shader samples it.
    VkDescriptorImageInfo info{g->samplerNearest, g->drawView, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g->presentSets[frame];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &info;
    vkUpdateDescriptorSets(g->device, 1, &w, 0, nullptr);
    // Each frame's set is stale on its own: a resize between the two writes
    // must not leave the other frame sampling a destroyed view.
    g->presentSetsDirty &= ~(1 << frame);
    // Counts writes while another frame is still stale. From a mask of 3, writing frame 0 leaves
    // mask 2 and count 1; writing frame 1 leaves mask 0 and resets the count.
    g->swap->presentSetWrites = g->presentSetsDirty ? g->swap->presentSetWrites + 1 : 0;
}

// Takes the window's part down in the order Vulkan demands: wait for the GPU, then the swapchain
// and its children, then the surface. The present pipeline goes too and is built again on the next
// attach. A second call finds no swap and returns.
void vkSwapDestroy(Gpu* g) {
    if (!g || !g->swap) return;
    SwapChain* s = g->swap;
    if (g->device) {
        vkDeviceWaitIdle(g->device);
        vkSwapRelease(g, s);
        if (g->presentPipeline) vkDestroyPipeline(g->device, g->presentPipeline, nullptr);
        g->presentPipeline = VK_NULL_HANDLE;
    }
    VulkanCore* c = g->core.load();
    if (s->surface && c) vkDestroySurfaceKHR(c->instance, s->surface, nullptr);
    free(s);
    g->swap = nullptr;
}

// Gives the window a surface and swapchain, replacing an earlier one. A null window counts as
// success and changes nothing. The new SwapChain belongs to this function until it is stored in
// g->swap, so the failure paths free it, and destroy the surface once that exists, before
// returning 0.
int32_t vkSwapAttachVulkan(Gpu* g, PlatformWindow* window) {
    if (!window) return 1;
    if (g->swap) vkSwapDestroy(g);
    VulkanCore* c = g->core.load();
    if (!c || !g->device) return 0;
    // Zeroed memory matters: vkSwapRelease takes a null handle to mean "nothing to destroy".
    SwapChain* s = (SwapChain*)calloc(1, sizeof(SwapChain));
    if (!s) return 0;
    const uint64_t start = clockNowNs();
#if TALVO_X11
    VkXlibSurfaceCreateInfoKHR xci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    void* display = nullptr;
    void* xwindow = nullptr;
    windowNativeHandles(window, &display, &xwindow);
    xci.dpy = (Display*)display;
    xci.window = (Window)(uintptr_t)xwindow;
    // The lookup gives null when the extension is not enabled on the instance. As res starts out
    // as a failure, a missing function or native handle takes the same way out as a failed call.
    auto create = (PFN_vkCreateXlibSurfaceKHR)vkGetInstanceProcAddr(c->instance, "vkCreateXlibSurfaceKHR");
    VkResult res = VK_ERROR_INITIALIZATION_FAILED;
    if (create && xci.dpy && xci.window) res = create(c->instance, &xci, nullptr, &s->surface);
#else
    VkWaylandSurfaceCreateInfoKHR wci{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
    wci.display = (wl_display*)window->nativeDisplay;
    wci.surface = (wl_surface*)window->nativeSurface;
    // Looked up at run time like its X11 counterpart; a null function or handle leaves res at its
    // failing start value.
    auto create = (PFN_vkCreateWaylandSurfaceKHR)vkGetInstanceProcAddr(c->instance, "vkCreateWaylandSurfaceKHR");
    VkResult res = VK_ERROR_INITIALIZATION_FAILED;
    if (create && wci.display && wci.surface) res = create(c->instance, &wci, nullptr, &s->surface);
#endif
    if (res != VK_SUCCESS) {
        s->surface = VK_NULL_HANDLE;
#if TALVO_X11
        LOGF(LOG_ERROR, "vulkan: xlib surface creation failed (%d)", (int)res);
#else
        LOGF(LOG_ERROR, "vulkan: wayland surface creation failed (%d)", (int)res);
#endif
        free(s);
        return 0;
    }
    // Support for presenting depends on the pair of queue family and surface, so it can be asked
    // once the surface exists. Making a swapchain without it would break Vulkan's rules.
    VkBool32 supported = VK_FALSE;
    res = vkGetPhysicalDeviceSurfaceSupportKHR(c->physicalDevice, c->queueFamily, s->surface, &supported);
    vkLogLoadedLibraries(c);
    if (res != VK_SUCCESS || !supported) {
        LOGF(LOG_ERROR, "vulkan: queue family %u cannot present to this surface (%d)", c->queueFamily, (int)res);
        vkDestroySurfaceKHR(c->instance, s->surface, nullptr);
        free(s);
        return 0;
    }
    int w = 0, h = 0;
    windowFramebufferSize(window, &w, &h);
    g->swap = s;
    if (!vkSwapCreateSwapchain(g, s, w, h)) {
        // Cleared before the struct is freed, so that g->swap does not keep pointing at freed
        // memory.
        g->swap = nullptr;
        vkDestroySurfaceKHR(c->instance, s->surface, nullptr);
        free(s);
        return 0;
    }
    // On a first attach the draw image may not exist yet. The sets then stay marked dirty, and
    // vkSwapPresentVulkan writes them when their frame comes up.
    if (g->drawView) {
        vkWritePresentSet(g, 0);
        vkWritePresentSet(g, 1);
    }
    LOGF(LOG_INFO, "vulkan: swapchain %.1f ms", msSince(start));
    return 1;
}

// Makes the two card-test buffers hold n bytes each.
static bool cardBuffersEnsure(Gpu* g, uint64_t n) {
    // Buffers that are large enough are kept, so repeated test frames of the same size allocate
    // nothing.
    if (g->cardCapacity >= n && g->cardBuffers[0] && g->cardBuffers[1]) return true;
    vkReadbackFree(g);
    for (int i = 0; i < 2; i++) {
        // Cached memory comes first because the processor reads these buffers byte by byte, which
        // is slow on uncached memory. Where no such type exists, plain host-visible coherent
        // memory serves, a type Vulkan guarantees.
        bool ok = vkAllocBuffer(g, n, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                    VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                &g->cardBuffers[i], &g->cardMemory[i], &g->cardMappings[i]) ||
                  vkAllocBuffer(g, n, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                &g->cardBuffers[i], &g->cardMemory[i], &g->cardMappings[i]);
        if (!ok) {
            vkReadbackFree(g);
            return false;
        }
    }
    // Recorded after both allocations have succeeded, so a capacity stored here covers both
    // buffers.
    g->cardCapacity = n;
    return true;
}

// Records a copy of the whole image. The zero row length in the region means tightly packed rows,
// so for these 4-byte pixels (x, y) lands at byte (y * w + x) * 4, which is how pictureStats walks
// the buffer. The image must already be in the given layout.
static void copyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer, int32_t w,
                              int32_t h) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyImageToBuffer(cmd, image, layout, buffer, 1, &region);
}

// Ends the frame: acquires a swapchain image, records the present pass into the frame's command
// buffer, submits it and queues the image. Without an image, as for a minimised window, the frame
// is still submitted, just with no semaphores and no present. A resized window shows up as an
// out-of-date or suboptimal result and leads to a rebuild; a lost device suspends the Gpu.
void vkSwapPresentVulkan(Gpu* g) {
    if (!g->frameBegun) return;
    VulkanCore* c = g->core.load();
    // Once the device is lost or the Gpu suspended nothing more may be submitted, so the frame is
    // dropped and the flag stays set for later calls.
    if (g->suspended || !c || c->lost.load()) {
        g->suspended = 1;
        return;
    }
    GpuFrame& f = g->frames[g->frameIndex];
    // The open pass on the draw image must be closed first: a rendering scope cannot begin inside
    // another, and the barriers below belong outside one.
    vkEndPass(g);
    SwapChain* s = g->swap;
    bool haveImage = false, recreateAfter = false;
    uint32_t index = 0;
    if (s && s->swapchain && s->imageCount && s->width > 0 && s->height > 0 && g->presentPipeline) {
        const uint64_t t0 = clockNowNs();
        VkResult res = vkAcquireNextImageKHR(g->device, s->swapchain, UINT64_MAX, f.acquire, VK_NULL_HANDLE, &index);
        double ms = msSince(t0);
        if (ms > 5.0) LOGF(LOG_TRACE, "NAVLOG gpu acquire %.2f ms", ms);
        // An out-of-date acquire hands out no image and does not signal the semaphore, so
        // f.acquire can be used again for one more try on the new swapchain. If the window has no
        // area now, s->swapchain is null and the try is left out.
        if (res == VK_ERROR_OUT_OF_DATE_KHR) {
            if (vkSwapRecreate(g) && s->swapchain)
                res = vkAcquireNextImageKHR(g->device, s->swapchain, UINT64_MAX, f.acquire, VK_NULL_HANDLE, &index);
            else LOGF(LOG_ERROR, "vulkan: image acquire failed (%d)", (int)VK_ERROR_OUT_OF_DATE_KHR);
        }
        if (res == VK_SUCCESS) {
            haveImage = true;
        } else if (res == VK_SUBOPTIMAL_KHR) {
            LOGF(LOG_TRACE, "NAVLOG gpu acquire suboptimal; recreating after present");
            // A suboptimal image has been acquired and its semaphore will be signalled, so it has
            // to be drawn and presented. Rebuilding here would leave the semaphore signalled with
            // nobody waiting on it.
            haveImage = true;
            recreateAfter = true;
        } else if (res == VK_ERROR_DEVICE_LOST) {
            vkSuspendGpu(g, res, "image acquire");
            return;
        } else if (res != VK_ERROR_OUT_OF_DATE_KHR) {
            LOGF(LOG_ERROR, "vulkan: image acquire failed (%d)", (int)res);
        }
    }
    // Has to come before the bind below: changing an ordinary descriptor set after it is bound
    // makes the command buffer invalid.
    if (haveImage && (g->presentSetsDirty & (1 << g->frameIndex))) vkWritePresentSet(g, g->frameIndex);
    if (haveImage) {
        VkCommandBuffer cmd = f.cmd;
        // The layout stays the same; this barrier is there so that the frame's colour writes are
        // finished and visible before the present shader samples them.
        vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        // The old layout comes from the record: undefined on an image's first use, the present
        // layout later. The clear below overwrites the whole image, so no old content is needed.
        vkImageBarrier(cmd, s->images[index], (VkImageLayout)s->layouts[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        att.imageView = s->views[index];
        att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // The other components are zero, so the clear gives opaque black. With alpha 0, a
        // compositor that blends could show the window as see-through.
        att.clearValue.color.float32[3] = 1.0f;
        VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
        ri.renderArea = {{0, 0}, {(uint32_t)s->width, (uint32_t)s->height}};
        ri.layerCount = 1;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachments = &att;
        g->cmdBeginRendering(cmd, &ri);
        vkMarker(g, cmd, "present-pass");
        VkViewport vp{0, 0, (float)s->width, (float)s->height, 0, 1};
        vkCmdSetViewport(cmd, 0, 1, &vp);
        vkCmdSetScissor(cmd, 0, 1, &ri.renderArea);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->presentPipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->presentLayout, 0, 1,
                                &g->presentSets[g->frameIndex], 0, nullptr);
        // Three vertices without a vertex buffer: the present shader makes its triangle from the
        // vertex index.
        vkCmdDraw(cmd, 3, 1, 0, 0);
        vkMarker(g, cmd, "present-draw");
        g->cmdEndRendering(cmd);
        // Both buffers get the size of the larger picture at 4 bytes a pixel, since draw target
        // and window can differ during a resize. 1920x1080 needs 8294400 bytes. If the allocation
        // fails, the frame takes the plain branch and is still shown.
        uint64_t need = (uint64_t)std::max(g->targetWidth * g->targetHeight, s->width * s->height) * 4;
        if (g->readbackRequested && cardBuffersEnsure(g, need)) {
            vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
            copyImageToBuffer(cmd, g->drawImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g->cardBuffers[0],
                              g->targetWidth, g->targetHeight);
            // Back to the general layout, which the next frame's drawing and the present
            // descriptor both count on.
            vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                           VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
            // Copied after the present draw, so the second buffer holds what is about to be shown,
            // not what was meant to be.
            vkImageBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
            copyImageToBuffer(cmd, s->images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g->cardBuffers[1], s->width,
                              s->height);
            vkImageBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                           VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
            // Says the copies are recorded, not that they have run. vkVerifyPoll waits for the GPU
            // before it reads the buffers.
            g->readbackDone = 1;
        } else {
            // No target access is named because presenting reads the image outside the pipeline;
            // the semaphore passed to the present does the ordering.
            vkImageBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
        }
        // Kept for the next time this image is acquired, where the first barrier needs its true
        // old layout.
        s->layouts[index] = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    }
    if (!vkFrameSubmit(g, haveImage ? f.acquire : VK_NULL_HANDLE,
                       haveImage ? s->renderFinished[index] : VK_NULL_HANDLE))
        return;
    if (!haveImage) return;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    // The display must wait for the drawing of this very image, so the semaphore is picked by
    // image index, the same one the submit was given to signal.
    pi.pWaitSemaphores = &s->renderFinished[index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s->swapchain;
    pi.pImageIndices = &index;
    const uint64_t t0 = clockNowNs();
    VkResult res;
    {
        // Vulkan wants a queue used by one thread at a time. The clock was started before the
        // lock, so the logged time includes waiting for it.
        std::lock_guard<std::mutex> lock(vkQueueMutex);
        res = vkQueuePresentKHR(g->queue, &pi);
    }
    double ms = msSince(t0);
    if ((res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR) && !g->firstPresentLogged) {
        g->firstPresentLogged = 1;
        LOGF(LOG_INFO, "vulkan: frame presented %ux%u format %d mode %d image %u", (unsigned)s->width,
             (unsigned)s->height, s->format, s->presentMode, index);
    }
    if (ms > 5.0) LOGF(LOG_TRACE, "NAVLOG gpu present %.2f ms", ms);
#if TALVO_X11
    // The window manager waits for the frame it asked about.
    if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR) x11WindowPresented(g->soft.window);
#endif
    // The rebuild comes after the present because it destroys the swapchain and the semaphore the
    // present uses. recreateAfter carries over a suboptimal acquire even if the present itself
    // reports success.
    if (recreateAfter || res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR ||
        res == VK_ERROR_SURFACE_LOST_KHR)
        vkSwapRecreate(g);
    else if (res == VK_ERROR_DEVICE_LOST) vkSuspendGpu(g, res, "present");
    else if (res != VK_SUCCESS) LOGF(LOG_ERROR, "vulkan: queue present failed (%d)", (int)res);
}

// Clears the draw image in one layout and reads its middle pixel back: 1 when the colour arrived,
// 0 when it did not, -1 when the test could not run. A layout of 0 tests the general layout, other
// values the attachment layout. The card buffers must exist, the GPU must not be using the images,
// and the picture in the draw image is lost.
int32_t vkFillTest(Gpu* g, int32_t layout, int32_t multisample, const uint8_t colour[3]) {
    if (g_forceCardFailure.load()) return 0;
    if (!g->drawImage || (multisample && !g->msImage)) return -1;
    VkCommandBuffer cmd = vkOneShotBegin(g);
    if (!cmd) return -1;
    uint8_t* out = (uint8_t*)g->cardMappings[0];
    // Wipes the pixel of the previous test, which could otherwise pass for the result of this one.
    memset(out, 0, 3);
    VkImageLayout tested = layout ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
    // Starting from undefined throws the old picture away, which is fine because the clear
    // replaces it.
    vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_UNDEFINED, tested, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                   VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    if (multisample)
        vkImageBarrier(cmd, g->msImage, VK_IMAGE_LAYOUT_UNDEFINED, tested, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                       VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    const float clear[4] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f};
    // There is no draw in this pass: the clear alone does the writing. As the pixel is read from
    // the draw image, a multisampled run passes when its samples were merged into that image.
    vkDrawTargetBeginRendering(g, cmd, multisample, tested, VK_ATTACHMENT_LOAD_OP_CLEAR, clear);
    g->cmdEndRendering(cmd);
    vkImageBarrier(cmd, g->drawImage, tested, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // One pixel from the middle, for example (960, 540) in a 1920x1080 target, written to the
    // start of the buffer.
    region.imageOffset = {g->targetWidth / 2, g->targetHeight / 2, 0};
    region.imageExtent = {1, 1, 1};
    vkCmdCopyImageToBuffer(cmd, g->drawImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g->cardBuffers[0], 1, &region);
    // Makes the copied bytes visible to the processor. Coherent memory spares the manual cache
    // handling but does not replace this step.
    VkBufferMemoryBarrier hb{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hb.buffer = g->cardBuffers[0];
    hb.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &hb, 0,
                         nullptr);
    // The image goes back to the layout every other user expects.
    vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (multisample)
        vkImageBarrier(cmd, g->msImage, tested, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    if (!vkSubmitOneShot(g, cmd)) return -1;
    // Two steps either way allow for rounding between float and byte: for 0x33, which is 51,
    // values 49 to 53 pass and 54 fails. Alpha is not looked at.
    for (int i = 0; i < 3; i++)
        if (abs((int)out[i] - (int)colour[i]) > 2) return 0;
    return 1;
}

// Draws one triangle over the whole draw target through the shape pipeline
// and reads its middle back: 1 when the drawing commands reach the image.
static int32_t vkDrawTest(Gpu* g) {
    // -1 means not tested, which vkVerifyPoll does not take as proof that drawing works.
    if (!g->drawImage || !g->shapePipelines[0] || !g->cardMappings[0]) return -1;
    VkBuffer vb;
    VkDeviceMemory vm;
    void* map;
    if (!vkAllocBuffer(g, 3 * sizeof(ShapeVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &vb, &vm, &map))
        return -1;
    // Far outside any frame in logical units, so any projection covers it.
    ShapeVertex v[3] = {};
    // The long edge runs along x + y = 200000, so a point right of and below (-100000, -100000)
    // with a smaller sum is inside. The far corner of a 1920x1080 frame has the sum 3000.
    const float pos[3][2] = {{-100000, -100000}, {300000, -100000}, {-100000, 300000}};
    for (int i = 0; i < 3; i++) {
        v[i].pos[0] = pos[i][0], v[i].pos[1] = pos[i][1];
        // Full alpha keeps blending from mixing the clear colour in. The channels all differ from
        // each other and from the black clear, so swapped channels or a draw that did nothing are
        // both noticed.
        v[i].colA[0] = 0x33 / 255.0f, v[i].colA[1] = 0x66 / 255.0f, v[i].colA[2] = 0x99 / 255.0f, v[i].colA[3] = 1;
    }
    memcpy(map, v, sizeof v);
    uint8_t* out = (uint8_t*)g->cardMappings[0];
    memset(out, 0, 3);
    // Stays at -1 when the command buffer cannot be started or submitted, so a failed test is not
    // mistaken for a failed drawing.
    int32_t result = -1;
    VkCommandBuffer cmd = vkOneShotBegin(g);
    if (cmd) {
        // The sample count of the pass has to match the one the shape pipeline was built with, so
        // the test takes the multisampled way whenever normal drawing has it.
        const bool ms = g->sampleCount >= 2 && g->msView;
        const float clear[4] = {0, 0, 0, 1};
        vkDrawTargetBeginRendering(g, cmd, ms, VK_IMAGE_LAYOUT_GENERAL, VK_ATTACHMENT_LOAD_OP_CLEAR, clear);
        VkViewport vp{0, 0, (float)g->targetWidth, (float)g->targetHeight, 0, 1};
        vkCmdSetViewport(cmd, 0, 1, &vp);
        VkRect2D area = {{0, 0}, {(uint32_t)g->targetWidth, (uint32_t)g->targetHeight}};
        vkCmdSetScissor(cmd, 0, 1, &area);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->shapePipelines[0]);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g->batchLayout, 0, 1,
                                &g->frameSets[g->frameIndex], 0, nullptr);
        VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
        vkCmdDraw(cmd, 3, 1, 0, 0);
        g->cmdEndRendering(cmd);
        // No layout change is needed, as Vulkan allows copies from the general layout; the barrier
        // just makes the copy wait for the colour writes.
        vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {g->targetWidth / 2, g->targetHeight / 2, 0};
        region.imageExtent = {1, 1, 1};
        vkCmdCopyImageToBuffer(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, g->cardBuffers[0], 1, &region);
        vkImageBarrier(cmd, g->drawImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        if (vkSubmitOneShot(g, cmd)) {
            const uint8_t want[3] = {0x33, 0x66, 0x99};
            result = 1;
            for (int i = 0; i < 3; i++)
                if (abs((int)out[i] - (int)want[i]) > 2) result = 0;
        }
    }
    // Reached on success and failure alike. It must stay behind the submit, since the GPU reads
    // the vertices from this buffer.
    vkBufferRelease(g, &vb, &vm, &map);
    return result;
}

namespace {

// What vkVerifyPoll needs from a picture: average and highest channel value, the number of pixels
// that differ clearly from the first one, and that first pixel's three colour bytes in the image's
// own order. A varying of 0 means a uniform picture.
struct PictureStats {
    uint32_t mean, max, varying;
    uint8_t ref[3];
};

// Measures a tightly packed picture of 4-byte pixels and leaves the fourth byte out. A null or
// empty picture gives zeros, which reads as uniform.
PictureStats pictureStats(const uint8_t* p, int32_t w, int32_t h) {
    PictureStats s{};
    if (!p || w <= 0 || h <= 0) return s;
    memcpy(s.ref, p, 3);
    uint64_t sum = 0;
    uint64_t n = (uint64_t)w * (uint64_t)h;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t* q = p + i * 4;
        int diff = 0;
        for (int c = 0; c < 3; c++) {
            sum += q[c];
            if (q[c] > s.max) s.max = q[c];
            diff += abs((int)q[c] - (int)s.ref[c]);
        }
        // The distance is summed over three channels, so slight noise does not count as content.
        // Against (30, 30, 30), the pixel (38, 38, 38) is 24 away and ignored, while (39, 38, 38)
        // is 25 away and counted.
        if (diff >= 25) s.varying++;
    }
    // Two pixels (10, 20, 30) and (30, 40, 50) sum to 180, which gives 90 a pixel and a mean of 30
    // a channel.
    s.mean = (uint32_t)((sum / n) / 3);
    return s;
}

const char* fillWord(int32_t v) { return v == 1 ? "kept" : (v == 0 ? "LOST" : "not run"); }

constexpr int32_t CARD_UNIFORM_FRAMES = 120;  // uniform frames waited past before the card is kept

// The card draws for good: what only the processor's path or the check
// needed goes, the window's shared-memory frames among it (the card's own
// images are on screen by now; a later fall-back makes them again).
void cardChosen(Gpu* g) {
    // Stops the copies, so later frames take the plain branch in vkSwapPresentVulkan.
    g->readbackRequested = 0;
    softTargetFree(g->keptTarget);
    g->keptTarget = nullptr;
    vkReadbackFree(g);
    if (g->soft.window) softBuffersFree(g->soft.window);
    LOGF(LOG_INFO, "renderer: verdict: the graphics card draws the window");
    vkLogMemory(g, "at the verdict");
    vkStartupOver();
}

}  // namespace

// Judges the last read-back frame. Content on the screen settles it for the card. A uniform frame
// that matches on both sides, backed by a passed probe triangle, postpones the decision. In the
// other cases the fill tests narrow down where the picture is lost, and the window goes over to
// software drawing with that reason. Needs a Gpu, and a frame presented with the readback on.
void vkVerifyPoll(Renderer* r) {
    Gpu* g = r->gpu;
    g->readbackDone = 0;
    if (!g->cardBuffers[0] || !g->cardBuffers[1] || !g->swap) return;
    // The copies must have finished before the buffers are read, and the tests below reuse the
    // images and the first buffer.
    vkDeviceWaitIdle(g->device);
    const bool forced = g_forceCardFailure.load() != 0;
    PictureStats drawn = pictureStats((const uint8_t*)g->cardMappings[0], g->targetWidth, g->targetHeight);
    PictureStats screen = pictureStats((const uint8_t*)g->cardMappings[1], g->swap->width, g->swap->height);
    // Takes the early verdict for the card away; the probe below is skipped as well when forced,
    // so the path runs on to the fall-back.
    if (forced) screen.varying = 0;
    LOGF(LOG_INFO,
         "renderer: card frame %dx%d, %s: drawn picture %s (mean %u max %u varying %u), on screen %s (mean %u max %u varying %u)",
         g->targetWidth, g->targetHeight, g->sampleCount >= 2 ? "4x smoothing merged" : "no smoothing",
         drawn.varying > 0 ? "present" : "EMPTY", drawn.mean, drawn.max, drawn.varying,
         screen.varying > 0 ? "present" : "EMPTY", screen.mean, screen.max, screen.varying);
    // Content on the screen proves the whole way from drawing through merging to the window copy,
    // so no further test is needed.
    if (screen.varying > 0) {
        cardChosen(g);
        return;
    }
    // A uniform picture may be what the frame asked for (a background and
    // nothing else yet). When the card draws a probe triangle and the screen
    // shows the drawn colour, the frame proves nothing either way: wait for
    // one with content instead of giving up a working card.
    if (!forced && drawn.varying == 0) {
        uint8_t shown[3] = {screen.ref[0], screen.ref[1], screen.ref[2]};
        // Puts the screen's bytes into the draw image's order: on a BGR window the bytes (0x99,
        // 0x66, 0x33) become (0x33, 0x66, 0x99).
        if (bgrFormat(g->swap->format)) shown[0] = screen.ref[2], shown[2] = screen.ref[0];
        bool same = true;
        for (int i = 0; i < 3; i++) same = same && abs((int)shown[i] - (int)drawn.ref[i]) <= 2;
        // The cheap comparison goes first, because the probe stalls for the GPU and draws over the
        // draw image.
        if (same && vkDrawTest(g) == 1) {
            // Counting from 0, the first 119 such frames just return and wait for another; the
            // 120th is accepted as good enough.
            if (++g->cardFrames < CARD_UNIFORM_FRAMES) return;
            cardChosen(g);
            return;
        }
    }
    // Neighbouring tests use different colours, so a fill that writes nothing cannot pass on what
    // the test before it left in the image.
    const uint8_t one[3] = {0x33, 0x66, 0x99}, two[3] = {0x99, 0x33, 0x66};
    int32_t plainGeneral = vkFillTest(g, 0, 0, one);
    int32_t plainAttachment = vkFillTest(g, 1, 0, two);
    // Without multisampling these stay at -1 and are logged as not run.
    int32_t mergeGeneral = -1, mergeAttachment = -1;
    if (g->sampleCount >= 2) {
        mergeGeneral = vkFillTest(g, 0, 1, one);
        mergeAttachment = vkFillTest(g, 1, 1, two);
    }
    LOGF(LOG_INFO,
         "renderer: card fill test: plain image general layout %s, plain image attachment layout %s, smoothing merge general layout %s, smoothing merge attachment layout %s",
         fillWord(plainGeneral), fillWord(plainAttachment), fillWord(mergeGeneral), fillWord(mergeAttachment));
    const char* reason;
    // Goes from the most basic failure upward, since a plain fill that is lost would make the
    // later tests fail too. The last branch is left for a draw image with content and an empty
    // screen, which points at the present pass.
    if (drawn.varying == 0 && plainGeneral == 0) {
        reason = plainAttachment == 0 ? "the driver keeps nothing written into an image, even a plain fill"
                                      : "the driver loses what is written into an image in the general layout; the "
                                        "attachment layout keeps it";
    } else if (drawn.varying == 0 && g->sampleCount >= 2 && mergeGeneral == 0) {
        reason = "the 4x smoothing merge loses the picture";
    } else if (drawn.varying == 0) {
        reason = "the drawing commands write nothing, although plain and merged fills are kept";
    } else {
        reason = "the picture is lost in the copy to the window";
    }
    vkFallBackToSoftware(r, reason);
}

// ---- the backend contract: window and present ----

int32_t vkSwapAttach(Renderer* r, PlatformWindow* window) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return 0;
    if (g->soft.softTarget) {
        softSwapAttach(&g->soft, window);
        int w = 0, h = 0;
        windowFramebufferSize(window, &w, &h);
        // A window without area gets no frame buffers here.
        if (window && w > 0 && h > 0) softBuffersCreate(window, w, h);
        return 1;
    }
    // Kept on the card path too: presenting reports to this window on X11, and cardChosen frees
    // its shared-memory frames through it.
    g->soft.window = window;
    return vkSwapAttachVulkan(g, window);
}

// Sends the frame down the path in use. The check is made on each call because a failed card test
// can switch a running window to software.
void vkSwapPresent(Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return;
    if (g->soft.softTarget) {
        softSwapPresent(&g->soft);
        return;
    }
    vkSwapPresentVulkan(g);
}

// An unchanged frame is not presented, so the picture already on screen stays.
void gpuPresentFrame(Renderer* r) {
    if (r && !r->unchanged) vkSwapPresent(r);
}

void gpuDetachWindow(Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return;
    if (g->soft.softTarget) {
        softDetachWindow(&g->soft);
        return;
    }
    // The surface refers to the native window, so it goes first, while the window still exists;
    // then the pointer is dropped.
    vkSwapDestroy(g);
    g->soft.window = nullptr;
}
