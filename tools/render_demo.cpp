// Draws a fixed scene through the renderer on the software path: panels,
// gradients, a textured quad and shapes, no text. Into a window until it is
// closed or a limit passes, or with --offscreen into a private buffer that
// is written as a PNG. The display tests compare the two pictures.
//
//   render_demo [--frames N] [--seconds S] [--offscreen FILE.png]
//
// The renderer is made in the software state and the background GPU start is
// never asked for, so the processor draws every frame whatever GPU backend
// the program is linked with.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image_write.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/files.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace {

constexpr int DEMO_WIDTH = 320;  // logical units
constexpr int DEMO_HEIGHT = 200;
constexpr int DEMO_TEXTURE_SIZE = 16;
constexpr float DEMO_CLEAR[4] = {0.08f, 0.09f, 0.12f, 1.0f};

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

struct DemoArgs {
    long frames;     // 0: no limit
    double seconds;  // 0: no limit
    const char* offscreen;
};

// A 16 x 16 tile: a two-colour checker with a diagonal stripe and a
// transparent corner, so both filtering and blending show in the picture.
Texture* demoTexture(Renderer* r, int32_t linear, int32_t wrap) {
    uint8_t pixels[DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE * 4];
    for (int y = 0; y < DEMO_TEXTURE_SIZE; y++)
        for (int x = 0; x < DEMO_TEXTURE_SIZE; x++) {
            uint8_t* p = pixels + (y * DEMO_TEXTURE_SIZE + x) * 4;
            bool dark = ((x / 4) + (y / 4)) % 2 == 0;
            p[0] = dark ? 40 : 230;
            p[1] = dark ? 90 : 200;
            p[2] = dark ? 160 : 60;
            p[3] = 255;
            if (x == y || x == y + 1) {
                p[0] = 250;
                p[1] = 60;
                p[2] = 70;
            }
            if (x + y < 4) p[3] = 0;
        }
    Texture* t = textureCreate(r, DEMO_TEXTURE_SIZE, DEMO_TEXTURE_SIZE, pixels, linear);
    textureSetWrap(t, wrap);
    return t;
}

// The scene, in logical units inside a 320 x 200 area.
void demoScene(Renderer* r, const Texture* tile, const Texture* tiled) {
    static const float sky[4] = {0.16f, 0.30f, 0.62f, 1.0f};
    static const float dusk[4] = {0.72f, 0.32f, 0.46f, 1.0f};
    rendererGradientRect(r, sky, dusk, 0, 0, DEMO_WIDTH, 56, 0, 0, DEMO_WIDTH, 56);

    // Left panel: a soft shadow under a rounded card with an outline.
    static const float shadow[4] = {0, 0, 0, 0.55f};
    ShapeEffect e = {};
    e.colour = shadow;
    e.blur = 4;
    e.offsetX = 2;
    e.offsetY = 3;
    e.kind = SHAPE_ROUNDED_BOX;
    e.geometry[0] = 78;
    e.geometry[1] = 120;
    e.geometry[2] = 62;
    e.geometry[3] = 58;
    e.geometry[4] = 10;
    rendererEffect(r, &e);
    static const float card[4] = {0.20f, 0.22f, 0.28f, 1.0f};
    static const float edge[4] = {0.55f, 0.60f, 0.72f, 1.0f};
    rendererFillRoundRect(r, card, 16, 62, 124, 116, 10);
    rendererStrokeRoundRect(r, edge, 16, 62, 124, 116, 10, 1.5f);

    // The tile nearest-sampled and magnified, then tinted, smoothed, repeated
    // twice and clipped.
    static const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(r, tile, white, 28, 74, 64, 64, 0, 0, 1, 1);
    static const float tint[4] = {0.6f, 1.0f, 0.8f, 0.8f};
    rendererClipPush(r, 96, 74, 32, 64);
    rendererDrawTexture(r, tiled, tint, 80, 74, 64, 64, 0, 0, 2, 2);
    rendererClipPop(r);
    static const float bar[4] = {0.95f, 0.75f, 0.25f, 1.0f};
    rendererFillRoundRect(r, bar, 28, 148, 100, 14, 7);

    // Right panel: checker ground with a radial glow and shapes over it.
    static const float checkA[4] = {0.14f, 0.15f, 0.18f, 1.0f};
    static const float checkB[4] = {0.18f, 0.19f, 0.23f, 1.0f};
    rendererChecker(r, checkA, checkB, 152, 62, 152, 116, 8);
    static const float glowIn[4] = {1.0f, 0.85f, 0.40f, 0.9f};
    static const float glowOut[4] = {1.0f, 0.85f, 0.40f, 0.0f};
    rendererRadialGradient(r, glowIn, glowOut, 196, 104, 0, 34);
    static const float ring[4] = {0.30f, 0.85f, 0.75f, 1.0f};
    rendererFillRing(r, ring, 196, 104, 18, 24);
    static const float star[4] = {0.98f, 0.92f, 0.55f, 1.0f};
    rendererStar(r, 5, star, 264, 96, 22, 10);
    static const float pie[4] = {0.85f, 0.35f, 0.30f, 1.0f};
    rendererFillPie(r, pie, 196, 150, 18, -1.2f, 2.4f);
    static const float arc[4] = {0.45f, 0.65f, 1.0f, 1.0f};
    drawArc(r, arc, 264, 150, 12, 17, 0.3f, 4.2f);
    static const float line[4] = {0.90f, 0.90f, 0.95f, 0.85f};
    rendererLineRound(r, line, 160, 170, 296, 132, 3);

    // Additive circles across the gradient band.
    static const float red[4] = {0.7f, 0.1f, 0.1f, 1.0f};
    static const float green[4] = {0.1f, 0.6f, 0.1f, 1.0f};
    uint32_t old = rendererSetBlend(r, BLEND_ADDITIVE);
    rendererFillCircle(r, red, 250, 28, 20);
    rendererFillCircle(r, green, 272, 28, 20);
    rendererSetBlend(r, old);
    static const float frame[4] = {1, 1, 1, 0.6f};
    rendererStrokeCircle(r, frame, 40, 28, 16, 2);
    rendererStrokeRect(r, frame, 80, 14, 120, 28);
}

bool appendBytes(uint8_t** data, size_t* length, size_t* capacity, const void* bytes, size_t n) {
    if (*length + n > *capacity) {
        size_t grown = *capacity ? *capacity * 2 : 65536;
        while (grown < *length + n) grown *= 2;
        uint8_t* bigger = (uint8_t*)realloc(*data, grown);
        if (!bigger) return false;
        *data = bigger;
        *capacity = grown;
    }
    memcpy(*data + *length, bytes, n);
    *length += n;
    return true;
}

struct PngSink {
    uint8_t* data;
    size_t length, capacity;
    int failed;
};

void pngWrite(void* context, void* bytes, int n) {
    PngSink* s = (PngSink*)context;
    if (!s->failed && !appendBytes(&s->data, &s->length, &s->capacity, bytes, (size_t)n)) s->failed = 1;
}

// The frame as RGB rows; the top byte of each 0xAARRGGBB word is left out,
// as the compositor ignores it.
bool writeFramePng(const char* path, const uint32_t* pixels, int width, int height) {
    uint8_t* rgb = (uint8_t*)malloc((size_t)width * (size_t)height * 3);
    if (!rgb) return false;
    for (size_t i = 0; i < (size_t)width * (size_t)height; i++) {
        rgb[i * 3] = (uint8_t)(pixels[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(pixels[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)pixels[i];
    }
    PngSink sink = {};
    int ok = stbi_write_png_to_func(pngWrite, &sink, width, height, 3, rgb, width * 3);
    free(rgb);
    bool written = ok && !sink.failed && fileWrite(path, sink.data, sink.length) != 0;
    free(sink.data);
    return written;
}

int runOffscreen(const char* path) {
    Renderer* r = rendererCreateDeferred();
    if (!r) {
        LOGF(LOG_ERROR, "demo: no renderer");
        return 1;
    }
    Texture* tile = demoTexture(r, 0, 0);
    Texture* tiled = demoTexture(r, 1, 1);
    rendererBeginFrame(r, DEMO_WIDTH, DEMO_HEIGHT, DEMO_CLEAR, 1.0f);
    demoScene(r, tile, tiled);
    rendererEndFrame(r);
    const SoftTarget* t = gpuSoftTarget(r->gpu);
    int status = 0;
    if (!t || !t->pixels || t->width != DEMO_WIDTH || t->height != DEMO_HEIGHT) {
        LOGF(LOG_ERROR, "demo: nothing was drawn");
        status = 1;
    } else if (!writeFramePng(path, t->pixels, t->width, t->height)) {
        LOGF(LOG_ERROR, "demo: cannot write %s", path);
        status = 1;
    }
    textureDestroy(tile);
    textureDestroy(tiled);
    rendererDestroy(r);
    return status;
}

int runWindow(const DemoArgs* args) {
    PlatformWindow* w = windowCreateScaled("render demo", DEMO_WIDTH, DEMO_HEIGHT);
    if (!w) {
        LOGF(LOG_ERROR, "demo: no window");
        return 1;
    }
    Renderer* r = rendererCreateDeferred();
    if (!r || !vkSwapAttach(r, w)) {
        LOGF(LOG_ERROR, "demo: no renderer");
        rendererDestroy(r);
        windowDestroy(w);
        return 1;
    }
    Texture* tile = demoTexture(r, 0, 0);
    Texture* tiled = demoTexture(r, 1, 1);
    uint64_t start = clockNowNs();
    long frames = 0;
    bool announced = false;
    while (!g_stop && !windowShouldClose(w)) {
        windowPumpEvents(w);
        queueFlushEvents(w);
        if (windowShouldClose(w)) break;
        gpuSoftPoll(r, w);
        int fw = 0, fh = 0;
        windowFramebufferSize(w, &fw, &fh);
        rendererBeginFrame(r, fw, fh, DEMO_CLEAR, windowScale(w));
        demoScene(r, tile, tiled);
        rendererEndFrame(r);
        gpuPresentFrame(r);
        windowRequestFrame(w);
        windowWaitFrame(w);
        frames++;
        // A few frame callbacks after the first present: the picture is out.
        if (!announced && rendererSoftShown(r) && frames >= 3) {
            printf("demo: frame on screen %dx%d scale %.2f\n", fw, fh, (double)windowScale(w));
            fflush(stdout);
            announced = true;
        }
        if (args->frames > 0 && frames >= args->frames) break;
        if (args->seconds > 0 && (double)(clockNowNs() - start) / 1e9 >= args->seconds) break;
    }
    int lost = windowSessionLost(w);
    textureDestroy(tile);
    textureDestroy(tiled);
    rendererDestroy(r);
    windowDestroy(w);
    return lost ? 1 : 0;
}

void usage() { fprintf(stderr, "usage: render_demo [--frames N] [--seconds S] [--offscreen FILE.png]\n"); }

}  // namespace

int main(int argc, char** argv) {
    // The launcher's level: nothing below INFO.
    logSetLevel(LOG_INFO);
    DemoArgs args = {};
    for (int i = 1; i < argc; i += 2) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        char* end = nullptr;
        if (!strcmp(a, "--frames") && value) {
            args.frames = strtol(value, &end, 10);
            if (end == value || *end || args.frames < 0) return usage(), 2;
        } else if (!strcmp(a, "--seconds") && value) {
            args.seconds = strtod(value, &end);
            if (end == value || *end || !(args.seconds >= 0)) return usage(), 2;
        } else if (!strcmp(a, "--offscreen") && value) {
            args.offscreen = value;
        } else {
            return usage(), 2;
        }
    }
    if (args.offscreen) return runOffscreen(args.offscreen);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    return runWindow(&args);
}
