// The bake cache and its workers: pending and stale answers, cancellation,
// reuse after reloads, sizes, the budget, failures and identical pixels on
// the pool and on the calling thread.
#include "surface/bake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "surface/library.h"
#include "test_util.h"

namespace {

const char* MATERIALS =
    "material rock {\n"
    "\tparam freq 3\n"
    "\tparam unused 1\n"
    "\tperlin n frequency=freq octaves=4\n"
    "\tblur soft in=n radius=2\n"
    "\tgradientMap tint in=\"soft * 2 + 0.5\" {\n\t\tstop 0 \"#302010\"\n\t\tstop 1 \"#c0b090\"\n\t}\n"
    "\toutput out color=tint height=soft\n"
    "}\n"
    "material flat {\n"
    "\tmath k \"0.25\"\n"
    "\tcoord c\n"
    "\tmath ramp \"c.x * 4\"\n"
    "\toutput out color=0.5\n"
    "}\n"
    "material broken {\n"
    "\tmath m \"nothing\"\n"
    "\toutput out color=m\n"
    "}\n";

// One library over the text above and the one renderer it serves. Tests ask for pictures through
// surfaceBake, which answers at once, and use bakeDone when they need the finished one.
struct Fixture {
    TempDir dir;
    std::string path;
    SurfaceLibrary* lib = nullptr;
    Renderer* r = rendererCreateDeferred();
    Fixture() {
        path = dir.file("m.txt");
        writeFile(path, MATERIALS);
        lib = surfaceLibraryOpen(path.c_str());
    }
    ~Fixture() {
        // The library goes first: closing it stops the workers, and its cache entries refer to
        // textures that belong to the renderer.
        surfaceLibraryClose(lib);
        rendererDestroy(r);
    }
    // Calls surfaceBake until the picture is ready; bounded, never timed.
    int bakeDone(const BakeRequest& q, BakeResult* out) {
        int rc = 0;
        bool ended = waitFor(20000, [&] {
            // The repeated call is what moves things forward: the result of a finished worker
            // reaches the caller through the next surfaceBake for the same request. Just sleeping
            // would leave out->pending as it was.
            rc = surfaceBake(lib, r, &q, out);
            return rc != 0 || !out->pending;
        }, 1);
        // -2 marks a timeout and keeps it apart from the -1 of a failed bake.
        return ended ? rc : -2;
    }
    // The pixels are read straight from the software rasteriser's texture slot, so this works only
    // with a renderer on that backend.
    const uint8_t* pixelsOf(const Texture* t) const { return gpuSoftTarget(r->gpu)->textures[t->slot].pixels; }
};

BakeRequest request(int32_t material, float w, float h, uint32_t seed = 1, float scale = 1, int32_t node = -1) {
    // The braces follow the field order of BakeRequest, which differs from the parameter order
    // here: node comes second, and scale comes before seed. Node -1 asks for the material's output
    // instead of a single node.
    return BakeRequest{material, node, w, h, scale, seed};
}

TEST(SurfaceBake, PendingThenTextureThenCached) {
    Fixture f;
    ASSERT_NE(f.r, nullptr);
    BakeRequest q = request(0, 150, 90);
    BakeResult res;
    // The first call returns 0 although there is no picture yet. Success only means that the
    // request was accepted, so callers have to look at pending and texture as well.
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0) << res.error;
    EXPECT_EQ(res.pending, 1);
    EXPECT_EQ(res.texture, nullptr);
    EXPECT_EQ(res.stale, 0);
    EXPECT_EQ(surfaceBusy(f.lib), 1);
    ASSERT_EQ(f.bakeDone(q, &res), 0);
    ASSERT_NE(res.texture, nullptr);
    EXPECT_EQ(res.pending, 0);
    EXPECT_EQ(res.stale, 0);
    EXPECT_EQ(res.encoding, ENCODING_COLOR);
    EXPECT_EQ(textureWidth(res.texture), 150);
    EXPECT_EQ(textureHeight(res.texture), 90);
    EXPECT_EQ(surfaceBusy(f.lib), 0);
    EXPECT_LT(res.min[0], res.max[0]);
    Texture* first = res.texture;
    // The same pointer and a single entry show that the repeated request was answered from the
    // cache without a second bake.
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
    EXPECT_EQ(res.texture, first);
    EXPECT_EQ(f.lib->entryCount, 1);
    // Four bytes per pixel: 150 * 90 * 4 = 54,000.
    EXPECT_EQ(f.lib->bytesHeld, 150u * 90u * 4u);
    // The same pixels as a bake on the calling thread.
    std::vector<uint8_t> sync(150 * 90 * 4);
    BakeResult s;
    // surfaceBakeInto works on the calling thread and writes into the caller's buffer, so its
    // pixels can be compared byte for byte with those from the workers.
    ASSERT_EQ(surfaceBakeInto(f.lib, &q, 150, 90, sync.data(), &s), 0);
    EXPECT_EQ(memcmp(sync.data(), f.pixelsOf(first), sync.size()), 0);
    EXPECT_EQ(memcmp(s.min, res.min, sizeof s.min), 0);
    // Another size of the same node shows the old picture while it bakes.
    BakeRequest big = request(0, 300, 180);
    ASSERT_EQ(surfaceBake(f.lib, f.r, &big, &res), 0);
    EXPECT_EQ(res.pending, 1);
    EXPECT_EQ(res.stale, 1);
    // The size is part of what identifies an entry, yet a picture of the same node in another size
    // may stand in. stale tells the caller that it is such a substitute.
    EXPECT_EQ(res.texture, first);
    ASSERT_EQ(f.bakeDone(big, &res), 0);
    EXPECT_EQ(res.stale, 0);
    EXPECT_EQ(textureWidth(res.texture), 300);
}

TEST(SurfaceBake, SliderChangeCancelsTheRunningBake) {
    Fixture f;
    BakeRequest q = request(0, 200, 200);
    BakeResult res;
    ASSERT_EQ(f.bakeDone(q, &res), 0);
    Texture* old = res.texture;
    ASSERT_NE(old, nullptr);
    // The return value 1 means that the value was taken. Param 0 is freq, which the perlin node
    // reads, so the finished picture no longer matches.
    ASSERT_EQ(surfaceParamSet(f.lib, 0, 0, 4), 1);
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
    EXPECT_EQ(res.pending, 1);
    EXPECT_EQ(res.stale, 1);
    EXPECT_EQ(res.texture, old);
    // The count includes the bake for freq 4 that has just started. The next change replaces that
    // entry with one for freq 5, so the number has to stay equal.
    int32_t entries = f.lib->entryCount;
    ASSERT_EQ(surfaceParamSet(f.lib, 0, 0, 5), 1);
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
    // The version-4 bake was still running, so it was orphaned, not kept.
    EXPECT_EQ(f.lib->entryCount, entries);
    // At most one, not exactly one: the cancelled worker may already have ended and been collected
    // by the time of this check.
    EXPECT_LE(f.lib->orphanCount, 1);
    EXPECT_EQ(res.texture, old);
    ASSERT_EQ(f.bakeDone(q, &res), 0);
    EXPECT_NE(res.texture, old);
    EXPECT_EQ(res.stale, 0);
}

TEST(SurfaceBake, UnchangedNodeIsReusedAfterReloadAndUnrelatedSlider) {
    Fixture f;
    BakeRequest q = request(0, 64, 64);
    BakeResult res;
    ASSERT_EQ(f.bakeDone(q, &res), 0);
    Texture* t = res.texture;
    // The reload reads the same text again. The entry is found by what the node computes and not
    // by the age of the library's data, so the texture survives.
    surfaceReload(f.lib);
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
    EXPECT_EQ(res.pending, 0);
    EXPECT_EQ(res.texture, t);
    // No node of rock reads this param, so changing it leaves the picture's identity alone.
    ASSERT_EQ(surfaceParamSet(f.lib, 0, 1, 7), 1);  // 'unused'
    ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
    EXPECT_EQ(res.pending, 0);
    EXPECT_EQ(res.texture, t);
    EXPECT_EQ(f.lib->entryCount, 1);
}

TEST(SurfaceBake, SizesAndRequestErrors) {
    Fixture f;
    BakeResult res;
    // A width of 0 is raised to 1, while the height of 3 is kept.
    BakeRequest zero = request(1, 0, 3);
    ASSERT_EQ(f.bakeDone(zero, &res), 0);
    EXPECT_EQ(textureWidth(res.texture), 1);
    EXPECT_EQ(textureHeight(res.texture), 3);
    // A width beyond the device limit is reduced to that limit rather than refused.
    BakeRequest wide = request(1, 40000, 1);
    ASSERT_EQ(f.bakeDone(wide, &res), 0);
    EXPECT_EQ(textureWidth(res.texture), gpuMaxTextureSize(f.r));
    // The texture size is the logical size times the scale: 10 * 2.5 = 25.
    BakeRequest scaled = request(1, 10, 10, 1, 2.5f);
    ASSERT_EQ(f.bakeDone(scaled, &res), 0);
    EXPECT_EQ(textureWidth(res.texture), 25);
    struct Case {
        BakeRequest q;
        const char* error;
    } cases[] = {
        {request(9, 8, 8), "no such material"},
        {request(-1, 8, 8), "no such material"},
        {request(1, 8, 8, 1, 1, 40), "no such node"},
        {request(2, 8, 8), "line 19: 'nothing' is neither an output name nor a param of this material"},
    };
    // Both ways of baking must refuse a request with the same text, so a caller can switch between
    // them without handling errors differently.
    for (const Case& c : cases) {
        EXPECT_EQ(surfaceBake(f.lib, f.r, &c.q, &res), -1);
        EXPECT_STREQ(res.error, c.error);
        uint8_t px[8 * 8 * 4];
        EXPECT_EQ(surfaceBakeInto(f.lib, &c.q, 8, 8, px, &res), -1);
        EXPECT_STREQ(res.error, c.error);
    }
    // A failed entry answers again from the cache.
    int32_t entries = f.lib->entryCount;
    // Case 3 is the material that fails to compile. Its error is kept as an entry, so asking again
    // neither adds one nor loses the message.
    EXPECT_EQ(surfaceBake(f.lib, f.r, &cases[3].q, &res), -1);
    EXPECT_EQ(f.lib->entryCount, entries);
    Renderer* other = rendererCreateDeferred();
    BakeRequest q = request(1, 8, 8);
    // The request itself is valid, so the refusal can come only from the second renderer. The
    // library was tied to the fixture's renderer by the bakes above.
    EXPECT_EQ(surfaceBake(f.lib, other, &q, &res), -1);
    EXPECT_STREQ(res.error, "a surface library serves one renderer");
    rendererDestroy(other);
}

TEST(SurfaceBake, DataFieldsShowAsGrey) {
    Fixture f;
    const SurfaceMaterial* m = &f.lib->materials[1];
    // The node indices 0 and 2 used below depend on the order in the text, and this stops the test
    // if that order changes.
    ASSERT_STREQ(m->nodes[0].name, "k");
    BakeResult res;
    std::vector<uint8_t> px(64 * 8 * 4);
    BakeRequest k = request(1, 64, 8, 1, 1, 0);
    ASSERT_EQ(surfaceBakeInto(f.lib, &k, 64, 8, px.data(), &res), 0);
    EXPECT_EQ(res.encoding, ENCODING_DATA1);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Data is shown relative to its own range. The constant 0.25 has no range to stretch and
        // appears as middle grey, 127 or 128, and not as 0.25 * 255, which is about 64.
        EXPECT_GE(px[i], 127);
        EXPECT_LE(px[i], 128);
        EXPECT_EQ(px[i], px[i + 2]);
        EXPECT_EQ(px[i + 3], 255);
    }
    BakeRequest ramp = request(1, 64, 8, 1, 1, 2);
    // c.x * 4 is stretched from its smallest to its largest value, so the first pixel of the row
    // is 0 and the last one, at byte 63 * 4, is 255.
    ASSERT_EQ(surfaceBakeInto(f.lib, &ramp, 64, 8, px.data(), &res), 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[63 * 4], 255);
    EXPECT_LT(res.min[0], res.max[0]);
}

// The clock counts in nanoseconds, so the steps of 600000000 below are 0.6 s each. Time moves only
// when the test moves it.
uint64_t g_now = 5000000000000ull;
uint64_t fakeNow() { return g_now; }

TEST(SurfaceBake, BudgetZeroKeepsOnlyRecentTextures) {
    // The inner block makes the fixture end before the override is removed, so the library sees a
    // single clock for its whole life and its ages stay meaningful.
    clockSetOverride(fakeNow);
    {
        Fixture f;
        surfaceSetBudget(f.lib, 0);
        BakeResult res;
        BakeRequest a = request(1, 16, 16, 1), b = request(1, 16, 16, 2);
        ASSERT_EQ(f.bakeDone(a, &res), 0);
        ASSERT_EQ(f.bakeDone(b, &res), 0);
        EXPECT_EQ(f.lib->entryCount, 2);
        g_now += 600000000;
        // Each call for b also renews b's time of use and lets the library drop old entries. With
        // a budget of 0, only recent use keeps a texture.
        ASSERT_EQ(surfaceBake(f.lib, f.r, &b, &res), 0);
        EXPECT_EQ(f.lib->entryCount, 2);  // a was used 0.6 s ago
        g_now += 600000000;
        ASSERT_EQ(surfaceBake(f.lib, f.r, &b, &res), 0);
        // a was last used 1.2 s ago and is dropped, while b was used 0.6 s ago and stays. The
        // limit therefore lies between these two ages.
        ASSERT_EQ(f.lib->entryCount, 1);
        EXPECT_EQ(f.lib->entries[0].seed, 2u);
        EXPECT_EQ(f.lib->bytesHeld, 16u * 16u * 4u);
    }
    clockSetOverride(nullptr);
}

TEST(SurfaceBake, CloseWhileBakingAndManyAtOnce) {
    for (int round = 0; round < 3; round++) {
        Fixture f;
        BakeResult res;
        for (uint32_t seed = 0; seed < 12; seed++) {
            // Different seeds make twelve different pictures, so the requests cannot share an
            // entry and queue up behind one another.
            BakeRequest q = request(0, 256, 256, seed);
            ASSERT_EQ(surfaceBake(f.lib, f.r, &q, &res), 0);
        }
        if (round == 1) {
            // Seed 3 was already requested in the loop, so this waits for one bake out of the
            // middle and then closes the library with others possibly still queued. Rounds 0 and 2
            // close it without waiting for any picture.
            BakeRequest q = request(0, 256, 256, 3);
            ASSERT_EQ(f.bakeDone(q, &res), 0);
            EXPECT_NE(res.texture, nullptr);
        }
        // Closing cancels the rest and waits for them.
    }
}

TEST(SurfaceBake, SyncBakesOnManyThreadsAgree) {
    Fixture f;
    BakeRequest q = request(0, 130, 70, 9, 1.5f);
    // The sizes include the scale: 130 * 1.5 = 195 and 70 * 1.5 = 105.
    std::vector<uint8_t> one(195 * 105 * 4);
    BakeResult res;
    ASSERT_EQ(surfaceBakeInto(f.lib, &q, 195, 105, one.data(), &res), 0);
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(one.size()));
    // The start value -1 makes a thread that stored no result show up as a failure. Each thread
    // writes only its own element and its own buffer, so no lock is needed.
    std::vector<int> rc(4, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            BakeResult r;
            rc[i] = surfaceBakeInto(f.lib, &q, 195, 105, out[i].data(), &r);
        });
    // The results may be read only after the join, which makes the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rc[i], 0);
        EXPECT_EQ(out[i], one) << i;
    }
    // And the pool gives the same picture.
    ASSERT_EQ(f.bakeDone(q, &res), 0);
    ASSERT_NE(res.texture, nullptr);
    EXPECT_EQ(memcmp(f.pixelsOf(res.texture), one.data(), one.size()), 0);
}

}  // namespace
