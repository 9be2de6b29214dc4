// Deferred GPU start: the first window draws on the processor while a
// background thread brings Vulkan up; the per-frame poll switches to the card
// (or stays on the processor) and the card test judges the first GPU frames.
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/platform_posix.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

// Starts Vulkan behind a window that is already drawn in software, then changes over on the thread
// that polls. gpuCreateDeferred sets up the software target, gpuSoftStart launches the worker, and
// gpuSoftPoll watches the atomic done and failed flags and joins the worker before using what it
// built. The software target is then set aside in keptTarget, from where vkFallBackToSoftware can
// bring it back. gpuAttachVulkan takes the direct way, without a worker.
static std::atomic<uint8_t> g_softwareOnly{0};

namespace {

Gpu* newGpu() {
    Gpu* g = new (std::nothrow) Gpu();
    return g;
}

void sleepMs(int ms) { sleepNs((uint64_t)ms * 1000000ull); }

// The worker looks at stop only during its waits. Once it is inside gpuVulkanInitBody, the join
// lasts until that call returns.
void joinStart(Gpu* g) {
    if (!g->started.load()) return;
    g->stop.store(1);
    if (g->startThread.joinable()) g->startThread.join();
    g->started.store(0);
}

}  // namespace

bool gpuDeferWanted() {
    // Deferring is for the first renderer only: a live Vulkan core or another Gpu rules it out.
    if (vkCoreGlobal.load() || gpuLiveCount != 0) return false;
    const char* v = getenv("TLV_NO_DEFER");
    return !(v && v[0] == '1');
}

bool gpuSoftwareOnly() { return g_softwareOnly.load() != 0; }

bool gpuCreateDeferred(Renderer* r) {
    if (!r || r->gpu) return false;
    Gpu* g = newGpu();
    if (!g) return false;
    // Each Gpu is counted once; the failure path below takes the count back, and gpuDestroy does
    // so for the others.
    gpuLiveCount++;
    if (!softGpuInit(&g->soft)) {
        gpuLiveCount--;
        delete g;
        return false;
    }
    g->renderer = r;
    r->gpu = g;
    return true;
}

bool gpuAttachVulkan(Renderer* r) {
    if (!r || r->gpu) return false;
    Gpu* g = newGpu();
    if (!g) return false;
    gpuLiveCount++;
    vkSlotsInit(g);
    g->renderer = r;
    r->gpu = g;
    if (gpuVulkanInitBody(r)) return true;
    // A failed core has freed the Gpu already; any later failure leaves it.
    if (r->gpu) gpuDestroy(r);
    return false;
}

SoftTarget* gpuSoftTarget(const Gpu* gpu) { return gpu ? gpu->soft.softTarget : nullptr; }

static void gpuSoftInitThread(Renderer* r) {
    Gpu* g = r->gpu;
    if (g->soft.softTarget) rasterPoolGet(g->soft.softTarget);
    // Waits about two seconds at most for the first software frame to be shown, then goes on
    // regardless. The second loop adds about 150 ms; both test stop at every step so that
    // joinStart need not wait them out.
    for (int i = 0; i < 2000 && g->soft.softTarget && !g->soft.softTarget->shown.load(); i++) {
        if (g->stop.load()) return;
        sleepMs(1);
    }
    for (int i = 0; i < 150; i++) {
        if (g->stop.load()) return;
        sleepMs(1);
    }
    if (g->stop.load()) return;
    // The flag is the worker's last act, so whoever sees it set can rely on the start having
    // finished.
    if (gpuVulkanInitBody(r)) g->done.store(1);
    else g->failed.store(1);
}

bool gpuSoftStart(Renderer* r) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g || !g->soft.softTarget) return false;
    // Both flags are set before the thread exists and are taken back if it cannot be created,
    // which leaves the software path running alone.
    g->started.store(1);
    g->running.store(1);
    try {
        g->startThread = std::thread(gpuSoftInitThread, r);
    } catch (const std::system_error&) {
        g->started.store(0);
        g->running.store(0);
        LOGF(LOG_WARN, "renderer: background GPU init unavailable");
        return false;
    }
    return true;
}

bool gpuVerifyPending(Renderer* r) { return r && r->gpu && r->gpu->readbackRequested; }

// Drops the card and returns the window to the processor for good.
void vkFallBackToSoftware(Renderer* r, const char* reason) {
    Gpu* g = r->gpu;
    LOGF(LOG_INFO, "renderer: verdict: %s; the window is drawn by the processor instead", reason);
    g_softwareOnly.store(1);
    r->hashValid = 0;
    vkReadbackFree(g);
    // The window is remembered across the teardown and put back below, because the software path
    // needs it to present.
    PlatformWindow* window = g->soft.window;
    vkSwapDestroy(g);
    vkTeardown(g);
    // With core null, gpuDestroy later skips the Vulkan teardown that has already been done here.
    g->core.store(nullptr);
    g->device = VK_NULL_HANDLE;
    g->swap = nullptr;
    g->soft.softTarget = g->keptTarget;
    g->keptTarget = nullptr;
    if (g->soft.softTarget) {
        // Clearing shown and drawn makes the next software frame count as new, so gpuSoftPoll
        // presents it.
        g->soft.softTarget->shown.store(0);
        g->soft.softTarget->drawn = 0;
    }
    g->soft.window = window;
    g->readbackRequested = g->readbackDone = 0;
    g->running.store(0);
    g->frameBegun = 0;
}

void gpuSoftPoll(Renderer* r, PlatformWindow* window) {
    Gpu* g = r ? r->gpu : nullptr;
    if (!g) return;
    // Comes before the target test because a failed verdict may put the software target back,
    // which the next line looks at.
    if (g->readbackRequested && g->readbackDone) vkVerifyPoll(r);
    if (!g->soft.softTarget) return;
    if (window && !g->soft.window) g->soft.window = window;
    VulkanCore* c = g->core.load();
    // With the card lost or the Gpu suspended, the worker is joined and the changeover is given
    // up.
    if (g->suspended || (c && c->lost.load())) {
        joinStart(g);
        g->running.store(0);
        return;
    }
    SoftTarget* t = g->soft.softTarget;
    if (t->drawn && !t->shown.load() && g->soft.window) softSwapPresent(&g->soft);
    // No changeover happens until a software frame has reached the screen.
    if (!g->started.load() || !t->shown.load()) return;
    if (g->failed.load()) {
        if (g->startThread.joinable()) g->startThread.join();
        g_softwareOnly.store(1);
        g->started.store(0);
        g->running.store(0);
        LOGF(LOG_ERROR, "renderer: background GPU init failed, staying on the software path");
        vkLogMemory(g, "on the processor path");
        vkStartupOver();
        return;
    }
    if (!g->done.load()) return;
    // done can be set a moment before the thread ends, and a std::thread must be joined before it
    // is destroyed or assigned again.
    if (g->startThread.joinable()) g->startThread.join();
    g->started.store(0);
    g->running.store(0);
    vkMigrateSoftTextures(g);
    g->keptTarget = g->soft.softTarget;
    // From here a null softTarget marks the card path, and later polls stop at the test near the
    // top.
    g->soft.softTarget = nullptr;
    g->targetWidth = g->targetHeight = 0;
    if (g->soft.window && !vkSwapAttach(r, g->soft.window))
        LOGF(LOG_ERROR, "renderer: window attach failed after background GPU init");
    // Starts the card test; gpuVerifyPending answers true while this stays set.
    g->readbackRequested = 1;
    g->readbackDone = 0;
    g->cardFrames = 0;
    LOGF(LOG_INFO, "renderer: deferred GPU ready");
}

void gpuDestroy(Renderer* r) {
    if (!r || !r->gpu) return;
    Gpu* g = r->gpu;
    if (gpuLiveCount > 0) gpuLiveCount--;
    // The worker uses the Gpu, so it must have ended before anything below is freed.
    joinStart(g);
    for (int i = 0; i < g->pendingCount; i++) free(g->pending[i].pixels);
    g->pendingCount = 0;
    if (g->core.load()) {
        vkReadbackFree(g);
        vkTeardown(g);
    }
    softTargetFree(g->soft.softTarget);
    g->soft.softTarget = nullptr;
    g->soft.window = nullptr;
    // The changeover and the fallback move the target between the two fields and clear the one it
    // left, so it is freed once.
    softTargetFree(g->keptTarget);
    g->keptTarget = nullptr;
    // Textures still held by the caller keep their records; only the device
    // parts go with the Gpu.
    free(g->auditTable);
    delete g;
    r->gpu = nullptr;
}
