#pragma once
// GPU tests with a real window: a headless weston per test program, a frame
// loop like the UI context's, and screenshots of the output.
#include <dirent.h>
#include <poll.h>
#include <stb/stb_image.h>

#include <cstring>

#include "core/platform.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "vk_test.h"
#include "wayland_compositor.h"

inline WaylandCompositor g_vkWeston;

class VkWestonEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_vkWeston, "talvo-vk-test")) << readFile(g_vkWeston.logPath);
        compositorExport(&g_vkWeston);
    }
    void TearDown() override { compositorStop(&g_vkWeston); }
};
static ::testing::Environment* const g_vkWestonEnv = ::testing::AddGlobalTestEnvironment(new VkWestonEnv);

inline void vkSleepMs(int ms) { poll(nullptr, 0, ms); }

// One window frame as the UI context runs it: poll the deferred start, draw
// a scene with content in the given colour, end, present, and ask for the
// next frame callback.
inline void vkWindowFrame(Renderer* r, PlatformWindow* w, const float colour[4]) {
    queueFlushEvents(w);
    gpuSoftPoll(r, w);
    int fw = 0, fh = 0;
    windowFramebufferSize(w, &fw, &fh);
    const float clear[4] = {0.05f, 0.05f, 0.05f, 1};
    rendererBeginFrame(r, fw, fh, clear, 1);
    rendererFillRect(r, colour, 20, 20, (float)fw / 2, (float)fh / 2);
    rendererFillCircle(r, colour, (float)fw * 0.75f, (float)fh * 0.75f, 20);
    rendererEndFrame(r);
    if (!rendererFrameUnchanged(r)) {
        gpuPresentFrame(r);
        windowRequestFrame(w);
    }
    vkSleepMs(5);
}

// Whole output through weston's screenshooter, as 0xRRGGBB.
inline bool vkScreenshot(std::vector<uint32_t>* rgb, int* width, int* height) {
    TempDir dir;
    RunResult run = runProgram({"/usr/bin/weston-screenshooter"}, compositorEnv(&g_vkWeston), 30, dir.path);
    if (run.status != 0) return false;
    std::string png;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png")) png = dir.file(e->d_name);
        closedir(d);
    }
    int n = 0;
    unsigned char* data = png.empty() ? nullptr : stbi_load(png.c_str(), width, height, &n, 3);
    if (!data) return false;
    rgb->resize((size_t)*width * *height);
    for (size_t i = 0; i < rgb->size(); i++)
        (*rgb)[i] = ((uint32_t)data[i * 3] << 16) | ((uint32_t)data[i * 3 + 1] << 8) | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

inline int vkCountColour(const std::vector<uint32_t>& rgb, uint32_t colour, int tolerance) {
    int n = 0;
    for (uint32_t c : rgb) {
        int dr = abs((int)((c >> 16) & 255) - (int)((colour >> 16) & 255));
        int dg = abs((int)((c >> 8) & 255) - (int)((colour >> 8) & 255));
        int db = abs((int)(c & 255) - (int)(colour & 255));
        n += dr <= tolerance && dg <= tolerance && db <= tolerance;
    }
    return n;
}
