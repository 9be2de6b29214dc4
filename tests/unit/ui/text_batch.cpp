// A text run writes its glyph quads into the textured stream in one batch.
// What lands there must be what one addQuadUv per glyph gives, byte for
// byte: the same vertices, spans, counters and flushes, on random runs with
// missing glyphs, broken UTF-8, glyphs rasterised on demand, other zooms,
// clips, a stream that fills up in the middle of the run and positions that
// overflow or are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

float snapRef(float perUnit, float v) { return std::round(v * perUnit) / perUnit; }

// One quad per glyph through the general entry, as text was drawn before.
void drawPerGlyph(Renderer* r, UiFont* font, FontView* view, const char* start, const char* end,
                  const float colour[4], float x, float y, float zoom) {
    float factor = font->factor > 0 ? font->factor : 1.0f;
    float k = factor * zoom;
    const float perUnit = 1.0f / factor;
    float baseline = snapRef(perUnit, y + view->ascent * k);
    int slot = view->texture ? textureSlot(view->texture) : 0;
    const char* p = start;
    while (end ? p < end : *p != 0) {
        int32_t cp;
        p += textDecode(p, end, &cp);
        const GlyphSlot* g = fontGlyph(font, view, cp);
        if (!g) {
            x += view->ascent * 0.5f * k;
            continue;
        }
        if (g->width > 0.5f && g->height > 0.5f && slot > 0) {
            float uv[8] = {g->uvLeft, g->uvTop, g->uvRight, g->uvTop, g->uvRight, g->uvBottom, g->uvLeft, g->uvBottom};
            addQuadUv(r, uv, slot, snapRef(perUnit, x + g->offsetX * k), baseline - g->bearingY * k, g->width * k,
                      g->height * k, colour[0], colour[1], colour[2], colour[3]);
        }
        x += g->advance * k;
    }
}

struct Snapshot {
    std::vector<uint8_t> verts, spans;
    int32_t texCount, spanCount, shapeCount, primitives, drawCalls;
};

Snapshot take(const Renderer* r) {
    Snapshot s;
    s.verts.assign((const uint8_t*)r->texVerts, (const uint8_t*)(r->texVerts + r->texCount));
    s.spans.assign((const uint8_t*)r->spans, (const uint8_t*)(r->spans + r->spanCount));
    s.texCount = r->texCount, s.spanCount = r->spanCount, s.shapeCount = r->shapeCount;
    s.primitives = r->primitives, s.drawCalls = r->drawCalls;
    return s;
}

// What a case draws before and around the run.
struct RunSetup {
    int clip;         // 0 none, 1 a clip rectangle, 2 an empty clip
    float clipRect[4];
    int32_t prefill;  // quads already in the stream
    int32_t prefillSlot;
    uint32_t blend;
};

const char* const PIECES[] = {
    "a", "H", "i", "W", " ", "  ", "\t", "\n", "g", "1", ".",
    "\xC3\xA4", "\xC3\xB6", "\xC3\x85",      // Finnish letters
    "\xC2\xA7", "\xC3\xBE", "\xC2\xB5",      // Latin-1 outside the pre-packed set
    "\xE2\x82\xAC", "\xCE\xA9", "\xD0\x96",  // rasterised on demand
    "\xEE\x80\x80", "\xF0\x9F\x98\x80",      // missing from the font
    "\xC3", "\xE2\x82", "\xFF", "\x80",      // broken sequences
};

std::string randomText(std::mt19937& rng) {
    std::string s;
    int n = (int)(rng() % 40);
    for (int i = 0; i < n; i++) s += PIECES[rng() % (sizeof(PIECES) / sizeof(PIECES[0]))];
    return s;
}

float randomPosition(std::mt19937& rng) {
    switch (rng() % 10) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return 3.4e38f;  // the pen runs past the largest float
    case 3: return -8388608.5f;
    default: return (float)((int)(rng() % 20000) - 10000) / 16.0f;
    }
}

void prepare(Renderer* r, const RunSetup& s, float scale) {
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 320, 200, clear, scale);
    rendererSetBlend(r, s.blend);
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int32_t i = 0; i < s.prefill; i++) addQuadUv(r, uv, s.prefillSlot, 1, 1, 2, 2, 1, 1, 1, 1);
    if (s.clip == 1) rendererClipPush(r, s.clipRect[0], s.clipRect[1], s.clipRect[2], s.clipRect[3]);
    if (s.clip == 2) rendererClipPush(r, 10, 10, 0, 5);
}

void finish(Renderer* r, const RunSetup& s) {
    if (s.clip) rendererClipPop(r);
    rendererSetBlend(r, BLEND_NORMAL);
    rendererEndFrame(r);
}

void expectSame(const Snapshot& a, const Snapshot& b, const std::string& what) {
    EXPECT_EQ(a.texCount, b.texCount) << what;
    EXPECT_EQ(a.spanCount, b.spanCount) << what;
    EXPECT_EQ(a.shapeCount, b.shapeCount) << what;
    EXPECT_EQ(a.primitives, b.primitives) << what;
    EXPECT_EQ(a.drawCalls, b.drawCalls) << what;
    EXPECT_TRUE(a.verts == b.verts) << what;
    EXPECT_TRUE(a.spans == b.spans) << what;
}

TEST(TextBatch, RandomRunsWriteWhatOneQuadPerGlyphWrites) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    std::string bytes = readFile(DEJAVU);
    ASSERT_FALSE(bytes.empty());
    const float scales[] = {1.0f, 1.5f};
    std::mt19937 rng(20261227);
    int drawn = 0, flushedMidRun = 0, blocked = 0;
    for (float scale : scales) {
        FixedArena* arena = fixedArenaCreate(16u << 20);
        UiFont* font = fontNew();
        ASSERT_TRUE(fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, 14 * scale, 0));
        fontSetUiScale(font, scale);
        const int fontSlot = textureSlot(font->texture);
        ASSERT_GT(fontSlot, 0);
        for (int c = 0; c < 1500; c++) {
            std::string text = randomText(rng);
            RunSetup s{};
            s.clip = rng() % 6 == 0 ? (int)(1 + rng() % 2) : 0;
            s.clipRect[0] = (float)(rng() % 100), s.clipRect[1] = (float)(rng() % 100);
            s.clipRect[2] = (float)(1 + rng() % 200), s.clipRect[3] = (float)(1 + rng() % 100);
            const int32_t full = RENDERER_TEX_VERTICES / 4;
            switch (rng() % 4) {
            case 0: s.prefill = full - (int32_t)(rng() % 12); break;  // fills up inside the run
            case 1: s.prefill = (int32_t)(rng() % 8); break;
            default: s.prefill = 0; break;
            }
            s.prefillSlot = rng() % 2 ? fontSlot : 0;
            s.blend = rng() % 5 == 0 ? BLEND_ADDITIVE : BLEND_NORMAL;
            const float zooms[] = {1.0f, 1.0f, 1.5f, 0.75f};
            float zoom = zooms[rng() % 4];
            float x = randomPosition(rng), y = randomPosition(rng);
            const float colour[4] = {(float)(rng() % 256) / 255, (float)(rng() % 256) / 255, 0.5f, 1};
            bool bounded = rng() % 2;
            const char* end = bounded ? text.c_str() + rng() % (text.size() + 1) : nullptr;
            std::string what = "scale " + std::to_string(scale) + " case " + std::to_string(c);

            // The run's glyphs are rasterised before either is drawn, as a
            // second frame would find them: an atlas that grows for one
            // moves the v coordinates of those placed before it.
            FontView warm;
            textWidth(font, &warm, text.c_str(), end, fontViewAt(font, &warm, zoom));
            // The reference first.
            prepare(r, s, scale);
            FontView v;
            float z = fontViewAt(font, &v, zoom);
            drawPerGlyph(r, font, &v, text.c_str(), end, colour, x, y, z);
            Snapshot want = take(r);
            finish(r, s);

            prepare(r, s, scale);
            z = fontViewAt(font, &v, zoom);
            textDraw(r, font, &v, text.c_str(), end, colour, x, y, z);
            Snapshot got = take(r);
            if (got.texCount < 4 * s.prefill) flushedMidRun++;  // the full stream went out
            if (got.texCount > 4 * s.prefill) drawn++;
            if (s.clip == 2) blocked++;
            finish(r, s);

            expectSame(want, got, what + " text '" + text + "'");
            if (HasFailure()) break;
        }
        fontFree(font);
        fixedArenaFree(arena);
        if (HasFailure()) break;
    }
    rendererDestroy(r);
    // The table reached the paths it is there for.
    EXPECT_GT(drawn, 0);
    EXPECT_GT(flushedMidRun, 0);
    EXPECT_GT(blocked, 0);
}

}  // namespace
