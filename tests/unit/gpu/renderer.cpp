// Renderer core, clip/layer/blend state, shape tessellation and textures,
// without drawing a frame (no raster workers start here).
#include "gpu/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/soft_raster.h"
#include "test_util.h"

namespace {

// Vertices carry their colour as four floats in the order red, green, blue, alpha, so reading
// colA[1] or colA[2] in a test picks out green or blue.
const float WHITE[4] = {1, 1, 1, 1};
const float RED[4] = {1, 0, 0, 1};
constexpr float PI = 3.14159265358979f;

// Owns a renderer with a frame already begun, so a test can draw at once and read the batch arrays
// directly. A second Fixture in the same test gives empty counts to start from.
struct Fixture {
    Renderer* r;
    // At the default scale of 1 a logical unit is a pixel, so the frame clip is 800 x 600 and
    // coordinates in the tests can be read as pixels.
    explicit Fixture(float scale = 1, int w = 800, int h = 600) {
        r = rendererCreate();
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, scale);
    }
    ~Fixture() { rendererDestroy(r); }
};

// Counts how often a message stands in captured output. The search goes on one character after
// each hit, so overlapping hits count too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

TEST(RendererCore, CreateAndBeginFrame) {
    Renderer* r = rendererCreate();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->spanCapacity, RENDERER_SPANS_INITIAL);
    EXPECT_EQ(r->gpu, nullptr);
    const float clear[4] = {0.1f, 0.2f, 0.3f, 1};
    // Scales that are zero, very small or not a number fall back to 1, since the frame size is
    // divided by them. A scale of 2 makes the 800 x 600 frame 400 x 300 logical units.
    struct Case {
        float scale, want;
    } cases[] = {{0, 1}, {0.005f, 1}, {NAN, 1}, {2, 2}, {1.25f, 1.25f}};
    for (const Case& c : cases) {
        // One renderer runs through all the cases, so the frame number is compared with the value
        // just before this begin and not with a constant.
        uint64_t frame = r->frameNumber;
        rendererBeginFrame(r, 800, 600, clear, c.scale);
        EXPECT_EQ(r->frameNumber, frame + 1);
        EXPECT_FLOAT_EQ(r->scale, c.want);
        EXPECT_FLOAT_EQ(r->frameClip.w, 800 / c.want);
        EXPECT_FLOAT_EQ(r->frameClip.h, 600 / c.want);
        // The projection maps logical x from 0..width to -1..1 and turns y over: at scale 2, x =
        // 400 gives 400 * 2/400 - 1 = 1, and y = 300 gives 300 * -2/300 + 1 = -1.
        EXPECT_FLOAT_EQ(r->projection[0], 2 / (800 / c.want));
        EXPECT_FLOAT_EQ(r->projection[5], -2 / (600 / c.want));
        EXPECT_EQ(r->projection[12], -1);
        EXPECT_EQ(r->projection[13], 1);
        EXPECT_EQ(r->projection[10], -1);
        EXPECT_EQ(r->projection[15], 1);
        EXPECT_EQ(r->clipEmpty, 0);
    }
    // A frame without width has an empty clip from the start, and the fill below is then dropped
    // before it reserves vertices.
    rendererBeginFrame(r, 0, 600, clear, 1);
    EXPECT_EQ(r->clipEmpty, 1);
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    EXPECT_EQ(r->shapeCount, 0);
    rendererDestroy(r);
    rendererDestroy(nullptr);
    // The null answers differ by meaning: -1 where a count or a result is expected, 0 where the
    // answer is yes or no.
    EXPECT_EQ(rendererDrawCalls(nullptr), -1);
    EXPECT_EQ(rendererFrameUnchanged(nullptr), 0);
    EXPECT_EQ(gpuFinishRecording(nullptr, nullptr, 0), -1);
}

TEST(RendererCore, SpansMergeAndSplit) {
    Fixture f;
    Renderer* r = f.r;
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    rendererFillRect(r, RED, 20, 0, 10, 10);
    ASSERT_EQ(r->spanCount, 1);
    // Colour lives in the vertices and not in the span, so a white and a red rectangle share one
    // span: two quads of 6 vertices each.
    EXPECT_EQ(r->spans[0].count, 12);
    EXPECT_EQ(r->primitives, 2);

    rendererClipPush(r, 0, 0, 100, 100);
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    EXPECT_EQ(r->spanCount, 2);
    rendererClipPop(r);
    // The clip is again the one of the first span, yet a third span starts: new shapes join the
    // last span or none, because joining an earlier one would change the drawing order.
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    EXPECT_EQ(r->spanCount, 3);

    // A textured quad between two shapes stops the merge.
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    addQuadUv(r, uv, 3, 0, 0, 5, 5, 1, 1, 1, 1);
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    ASSERT_EQ(r->spanCount, 5);
    EXPECT_EQ(r->spans[3].stream, 1);
    EXPECT_EQ(r->spans[3].textureSlot, 3);
    // Shapes and textured quads have separate vertex streams. The four rectangles before this one
    // used 4 * 6 = 24 shape vertices, and the textured quad between them does not move that
    // offset.
    EXPECT_EQ(r->spans[4].firstVertex, 24);
    addQuadUv(r, uv, 3, 0, 0, 5, 5, 1, 1, 1, 1);
    addQuadUv(r, uv, 3, 0, 0, 5, 5, 1, 1, 1, 1);
    ASSERT_EQ(r->spanCount, 6);
    EXPECT_EQ(r->spans[5].firstVertex, 4);
    EXPECT_EQ(r->spans[5].firstIndex, 6);
    // Two textured quads in a row merge. A textured quad stores 4 vertices and takes 6 indices, so
    // this span starts after the first quad at vertex 4 and index 6, and its count is in vertices:
    // 2 * 4 = 8.
    EXPECT_EQ(r->spans[5].count, 8);

    // Blend mode and layer split spans too.
    rendererSetBlend(r, BLEND_SCREEN);
    rendererFillRect(r, WHITE, 0, 0, 10, 10);
    EXPECT_EQ(r->spanCount, 7);
    EXPECT_EQ(r->spans[6].blend, BLEND_SCREEN);
}

TEST(RendererCore, SortIsStableByLayer) {
    Fixture f;
    Renderer* r = f.r;
    const int layers[] = {2, 0, 2, 1};
    for (int i = 0; i < 4; i++) {
        drawLayerBegin(r, layers[i], 0, 0, 100, 100);
        rendererFillRect(r, WHITE, (float)i, 0, 10, 10);
        drawLayerEnd(r);
    }
    ASSERT_EQ(r->spanCount, 4);
    rendererSortSpans(r);
    const int wantLayer[] = {0, 1, 2, 2};
    // The rectangles start at vertices 0, 6, 12 and 18 in drawing order. Sorting moves the spans
    // and not the vertices, so these offsets tell which span went where. The two spans of layer 2
    // keep their order, 0 before 12, or the later drawing would end up beneath the earlier one.
    const int wantFirst[] = {6, 18, 0, 12};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r->spans[i].layer, wantLayer[i]);
        EXPECT_EQ(r->spans[i].firstVertex, wantFirst[i]);
    }
}

TEST(RendererCore, SpanListGrows) {
    Fixture f;
    Renderer* r = f.r;
    for (int i = 0; i < 257; i++) {
        // Switching between two blend modes keeps neighbours from merging, so every rectangle adds
        // a span. The 257th no longer fits in 256 entries, and the list then has room for 512.
        rendererSetBlend(r, (uint32_t)(i % 2));
        rendererFillRect(r, WHITE, 0, 0, 1, 1);
    }
    EXPECT_EQ(r->spanCount, 257);
    EXPECT_EQ(r->spanCapacity, 512);
}

TEST(RendererCore, ShapeStreamFlushThresholds) {
    Fixture f;
    Renderer* r = f.r;
    for (int i = 0; i < 16383; i++) rendererFillRect(r, WHITE, 0, 0, 1, 1);
    ASSERT_EQ(r->shapeCount, 98298);
    // The change counter serves as the sign of a flush here: it moves when a full batch is emptied
    // and stays put when vertices are merely added.
    uint64_t counter = rendererChangeCounter;
    // 16383 * 6 = 98298 vertices are in use, and 6 more make exactly 98304, the size of the
    // buffer. An exact fit must not flush.
    rendererFillRect(r, WHITE, 0, 0, 1, 1);
    EXPECT_EQ(r->shapeCount, RENDERER_SHAPE_VERTICES);
    EXPECT_EQ(rendererChangeCounter, counter);

    // Above 98,298 the quad goes to the start of a new batch.
    Fixture g;
    r = g.r;
    for (int i = 0; i < 16383; i++) rendererFillRect(r, WHITE, 0, 0, 1, 1);
    const float tri[6] = {0, 0, 1, 0, 0, 1};
    // Three points make one triangle, so the batch stands at 98298 + 3 = 98301. The next quad
    // would need 98307 and cannot fit, though 3 places are still free.
    rendererFillFan(r, tri, 3, WHITE);
    ASSERT_EQ(r->shapeCount, 98301);
    counter = rendererChangeCounter;
    rendererFillRect(r, RED, 0, 0, 1, 1);
    EXPECT_EQ(rendererChangeCounter, counter + 1);
    EXPECT_EQ(r->shapeCount, 6);
    ASSERT_EQ(r->spanCount, 1);
    EXPECT_EQ(r->spans[0].firstVertex, 0);
    // Green is 0 in RED and 1 in WHITE, so this shows that the new quad was written at the start
    // of the buffer, over the old vertices.
    EXPECT_EQ(r->shapeVerts[0].colA[1], 0.0f);
}

TEST(RendererCore, ReserveBoundsReport) {
    Fixture f;
    Renderer* r = f.r;
    StderrCapture cap;
    // One vertex more than the whole buffer can never fit, not even after a flush, so it is
    // reported. Counts of zero or less also give null, but without a report, which is why a single
    // line is expected below.
    EXPECT_EQ(shapeReserveBlended(r, 98305, 0), nullptr);
    EXPECT_EQ(shapeReserveBlended(r, 0, 0), nullptr);
    EXPECT_EQ(shapeReserveBlended(r, -4, 0), nullptr);
    std::string err = cap.take();
    EXPECT_EQ(count(err, "TALVO BOUNDS:"), 1) << err;
    // The text is checked in two parts, before and after the source line number, so that edits to
    // the renderer which move the line do not break the test.
    EXPECT_NE(err.find("TALVO BOUNDS: shape vertex buffer too small for primitive (index=98305 count=98304 "
                       "src/gpu/renderer.cpp:"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" shapeReserveBlended)\n"), std::string::npos) << err;
    EXPECT_EQ(r->shapeCount, 0);
    EXPECT_EQ(r->spanCount, 0);

    // The largest allowed request takes the whole buffer as one span. It is span 0 because the
    // refused requests above left none behind.
    ShapeVertex* v = shapeReserveBlended(r, 98304, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(r->spans[0].count, 98304);
}

TEST(RendererCore, FrameHashFollowsContentAndChanges) {
    Fixture f;
    Renderer* r = f.r;
    rendererFillRect(r, WHITE, 1, 2, 3, 4);
    uint64_t a = rendererFrameHash(r);
    EXPECT_EQ(rendererFrameHash(r), a);
    // 1 + 0.5 - 0.5 is exact in floating point, so taking the step back restores the same bits,
    // and with them the same hash.
    r->shapeVerts[0].pos[0] += 0.5f;  // a different picture hashes differently
    EXPECT_NE(rendererFrameHash(r), a);
    r->shapeVerts[0].pos[0] -= 0.5f;
    EXPECT_EQ(rendererFrameHash(r), a);
    // A texture update changes the picture but no vertex. Such changes raise this counter, so the
    // hash has to include it, or a changed frame would pass for an unchanged one.
    rendererChangeCounter++;
    EXPECT_NE(rendererFrameHash(r), a);

    // A batch long enough to be hashed in lanes: a change anywhere in it,
    // in any lane or in the words after the last whole step, is seen.
    Fixture big;
    for (int i = 0; i < 37; i++) rendererFillRect(big.r, WHITE, (float)i, 2, 3, 4);
    const uint64_t whole = rendererFrameHash(big.r);
    // The vertex array is looked at as a plain row of floats, so that a change can be put at a
    // chosen position whatever field it falls in.
    const size_t floats = (size_t)big.r->shapeCount * sizeof(ShapeVertex) / sizeof(float);
    float* words = (float*)big.r->shapeVerts;
    // The positions cover the first floats one by one or nearly so, the middle, and the very last
    // float, which a loop over whole steps could leave out.
    for (size_t at : {(size_t)0, (size_t)1, (size_t)2, (size_t)5, (size_t)6, (size_t)7, floats / 2, floats - 1}) {
        words[at] += 0.25f;
        EXPECT_NE(rendererFrameHash(big.r), whole) << "float " << at << " of " << floats;
        words[at] -= 0.25f;
    }
    EXPECT_EQ(rendererFrameHash(big.r), whole);

    // Same drawing, another frame size or scale: another hash.
    Fixture g(1, 801, 600);
    rendererFillRect(g.r, WHITE, 1, 2, 3, 4);
    Fixture h(2, 800, 600);
    rendererFillRect(h.r, WHITE, 1, 2, 3, 4);
    // The hash of the first fixture is taken anew, because the counter raised above is global and
    // the earlier value no longer holds.
    uint64_t now = rendererFrameHash(f.r);
    EXPECT_NE(rendererFrameHash(g.r), now);
    EXPECT_NE(rendererFrameHash(h.r), now);
}

TEST(RendererState, ClipPushIntersectsAndPops) {
    Fixture f;
    Renderer* r = f.r;
    rendererClipPush(r, 10, 10, 100, 100);
    rendererClipPush(r, 50, 50, 100, 100);
    EXPECT_FLOAT_EQ(r->currentClip.x, 50);
    // The second clip is cut to the first: 10..110 and 50..150 share 50..110, so the width is 60.
    EXPECT_FLOAT_EQ(r->currentClip.w, 60);
    EXPECT_FLOAT_EQ(r->currentClip.h, 60);
    // Touching only along an edge is empty.
    rendererClipPush(r, 110, 50, 10, 10);
    EXPECT_EQ(r->clipEmpty, 1);
    EXPECT_EQ(r->currentClip.w, 0);
    rendererFillRect(r, WHITE, 0, 0, 500, 500);
    rendererFillCircle(r, WHITE, 60, 60, 5);
    EXPECT_EQ(r->shapeCount, 0);
    rendererClipPop(r);
    EXPECT_EQ(r->clipEmpty, 0);
    rendererClipPop(r);
    rendererClipPop(r);
    rendererClipPop(r);  // pop on an empty stack does nothing
    EXPECT_EQ(r->clipDepth, 0);
    // The comparison is byte for byte: after the pops the clip must be exactly the frame's,
    // without rounding left over from the intersections.
    EXPECT_EQ(memcmp(&r->currentClip, &r->frameClip, sizeof(ClipRect)), 0);
}

TEST(RendererState, ClipOverflowLogsOnceAndRecovers) {
    Fixture f;
    Renderer* r = f.r;
    StderrCapture cap;
    // The stack holds 16 clips, so the push with x = 16 is refused and the clip stays at x = 15.
    // The refused push is still counted, so that its pop does not take away a clip that belongs to
    // an outer caller.
    for (int i = 0; i < 17; i++) rendererClipPush(r, (float)i, 0, 500, 500);
    EXPECT_EQ(r->clipDepth, 16);
    EXPECT_FLOAT_EQ(r->currentClip.x, 15);
    // Of these 18 pops the first answers the refused push, 16 empty the stack and the last finds
    // nothing.
    for (int i = 0; i < 18; i++) rendererClipPop(r);
    // This round goes 2 too deep but logs once, and it may log again because the stack had
    // recovered in between. That makes two messages for the two rounds.
    for (int i = 0; i < 18; i++) rendererClipPush(r, 0, 0, 500, 500);
    for (int i = 0; i < 18; i++) rendererClipPop(r);
    std::string err = cap.take();
    EXPECT_EQ(count(err, "renderer: clip stack deeper than 16"), 2) << err;
    EXPECT_EQ(r->clipDepth, 0);
    EXPECT_EQ(r->clipOverflow, 0);
    EXPECT_EQ(memcmp(&r->currentClip, &r->frameClip, sizeof(ClipRect)), 0);
}

TEST(RendererState, LayerScopesClipAgainstTheFrame) {
    Fixture f;
    Renderer* r = f.r;
    rendererClipPush(r, 0, 0, 20, 20);
    // A layer scope starts from the frame's clip and not from the current one. Cut to the 20 x 20
    // clip around it, this area would be empty and a popup, say, could not reach outside its
    // parent.
    drawLayerBegin(r, 2, 100, 100, 50, 50);
    EXPECT_EQ(r->currentLayer, 2);
    EXPECT_FLOAT_EQ(r->currentClip.x, 100);
    rendererFillRect(r, WHITE, 110, 110, 10, 10);
    ASSERT_EQ(r->spanCount, 1);
    EXPECT_EQ(r->spans[0].layer, 2);
    // A clip inside the scope nests under the scope's clip.
    rendererClipPush(r, 0, 0, 120, 120);
    // 100..150 cut to 0..120 leaves 100..120, a width of 20.
    EXPECT_FLOAT_EQ(r->currentClip.w, 20);
    rendererClipPop(r);
    drawLayerEnd(r);
    EXPECT_EQ(r->currentLayer, 0);
    // This 20 is the outer clip 0..20 again, put back by the end of the scope, and not the nested
    // clip that happened to be as wide.
    EXPECT_FLOAT_EQ(r->currentClip.w, 20);
    rendererClipPop(r);

    // A layer number out of range is drawn on layer 0. The scope is opened all the same and needs
    // its end.
    drawLayerBegin(r, 7, 0, 0, 10, 10);
    EXPECT_EQ(r->currentLayer, 0);
    drawLayerEnd(r);
    drawLayerEnd(r);  // without a begin: nothing

    StderrCapture cap;
    // The ninth scope is refused with a message but still counted, so nine ends bring the layer,
    // the scope depth and the clip depth back to 0.
    for (int i = 0; i < 9; i++) drawLayerBegin(r, 1, 0, 0, 10, 10);
    EXPECT_EQ(r->layerDepth, 8);
    for (int i = 0; i < 9; i++) drawLayerEnd(r);
    std::string err = cap.take();
    EXPECT_EQ(count(err, "renderer: layer scopes deeper than 8"), 1) << err;
    EXPECT_EQ(r->layerDepth, 0);
    EXPECT_EQ(r->currentLayer, 0);
    EXPECT_EQ(r->clipDepth, 0);
}

TEST(RendererState, BlendAndOccluders) {
    Fixture f;
    Renderer* r = f.r;
    // The setter returns the mode it replaces, so a caller can draw in another mode and then put
    // the old one back.
    EXPECT_EQ(rendererSetBlend(r, 3), 0u);
    // An unknown mode is stored as 0, while the return value is still the 3 set before.
    EXPECT_EQ(rendererSetBlend(r, 9), 3u);
    EXPECT_EQ(r->blendMode, 0);
    EXPECT_EQ(rendererSetBlend(r, 6), 0u);

    EXPECT_FALSE(rendererOccluded(r, 0, 0, 10, 10));
    rendererOccludeRect(r, 0, 0, 10, 10);
    EXPECT_TRUE(rendererOccluded(r, 5, 5, 1, 1));
    EXPECT_FALSE(rendererOccluded(r, 10, 0, 5, 5));  // touching is not overlapping
    rendererOccludeRect(r, 5, 5, 10, 10);            // merges into the first
    EXPECT_EQ(r->occluderCount, 1);
    // Overlapping occluders are replaced by the box around both: 0..10 and 5..15 become 0..15.
    EXPECT_FLOAT_EQ(r->occluders[0].w, 15);

    Fixture g;
    r = g.r;
    // These rectangles lie 10 apart, so none of them merge by overlap. When there are too many to
    // keep, they are folded into one box from 0 to 16 * 20 + 10 = 330, which also covers the gaps.
    for (int i = 0; i < 17; i++) rendererOccludeRect(r, (float)(i * 20), 0, 10, 10);
    ASSERT_EQ(r->occluderCount, 1);
    EXPECT_FLOAT_EQ(r->occluders[0].x, 0);
    EXPECT_FLOAT_EQ(r->occluders[0].w, 330);
    // The frame begin keeps the occluders.
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 800, 600, clear, 1);
    EXPECT_EQ(r->occluderCount, 1);
}

TEST(RendererShapes, SegmentRule) {
    // The arguments are radius, sweep, scale and least count. The count follows the radius in
    // pixels, but slower than in proportion: twice the scale raises it from 45 to 63, not to 90.
    EXPECT_EQ(rendererSegments(100, 2 * PI, 1, 1), 45);
    EXPECT_EQ(rendererSegments(100, 2 * PI, 2, 1), 63);
    // A tiny full circle still gets 3 segments, the fewest that enclose an area, even if the
    // caller asks for at least 1. At the other end the count stops at 128.
    EXPECT_EQ(rendererSegments(0.2f, 2 * PI, 1, 1), 3);
    EXPECT_EQ(rendererSegments(0.2f, 2 * PI, 1, 4), 4);
    EXPECT_EQ(rendererSegments(100000, 2 * PI, 1, 1), 128);
    // Without a sweep the caller's least count is returned, so a result used as a divisor is not
    // 0.
    EXPECT_EQ(rendererSegments(100, 0, 1, 4), 4);

    Fixture f;
    drawArc(f.r, WHITE, 0, 0, 50, 100, 0, 2 * PI);
    // Each arc segment is a quad between the inner and the outer radius: 45 * 6 = 270 vertices. At
    // scale 2 below it is 63 * 6 = 378.
    EXPECT_EQ(f.r->shapeCount, 270);
    EXPECT_EQ(f.r->primitives, 45);
    Fixture g(2);
    drawArc(g.r, WHITE, 0, 0, 50, 100, 0, 2 * PI);
    EXPECT_EQ(g.r->shapeCount, 378);

    Fixture c;
    rendererFillCircle(c.r, WHITE, 10, 10, 0.2f);
    // Same radius, different least counts: the circle is built of 3 triangles and the pie of 4,
    // which gives 9 and 12 vertices.
    EXPECT_EQ(c.r->shapeCount, 9);
    rendererFillPie(c.r, WHITE, 10, 10, 0.2f, 0, 2 * PI);
    EXPECT_EQ(c.r->shapeCount, 9 + 12);
}

TEST(RendererShapes, NegativeSweepCoversTheSameAnglesBackwards) {
    Fixture f;
    drawArc(f.r, WHITE, 0, 0, 0, 100, 0, -PI / 2);
    // Six vertices to a segment. In each, vertex 1 is the outer point at the segment's start and
    // vertex 2 the outer point at its end, which is what the checks below rely on.
    int n = f.r->shapeCount / 6;
    ASSERT_GT(n, 0);
    const ShapeVertex* v = f.r->shapeVerts;
    // First segment starts at -pi/2 (straight up), the last ends at 0.
    EXPECT_NEAR(v[1].pos[0], 0, 1e-3);
    EXPECT_NEAR(v[1].pos[1], -100, 1e-3);
    const ShapeVertex* last = v + 6 * (n - 1);
    EXPECT_NEAR(last[2].pos[0], 100, 1e-3);
    EXPECT_NEAR(last[2].pos[1], 0, 1e-3);
}

TEST(RendererShapes, StarsRoundRectsAndCheckers) {
    Fixture f;
    rendererStar(f.r, 2, WHITE, 50, 50, 20, 10);
    // Fewer than 3 points are raised to 3, and each point takes two triangles: 3 * 2 * 3 = 18
    // vertices. The 100 points below are cut to 64, giving 64 * 6 = 384.
    EXPECT_EQ(f.r->shapeCount, 18);
    EXPECT_NEAR(f.r->shapeVerts[1].pos[1], 30, 1e-4);  // first rim point straight up
    rendererStar(f.r, 100, WHITE, 50, 50, 20, 10);
    EXPECT_EQ(f.r->shapeCount, 18 + 384);
    Fixture disc;
    // An inner radius larger than the outer one cannot make a star, so a disc of the outer radius,
    // 20, is drawn.
    rendererStar(disc.r, 5, WHITE, 50, 50, 20, 25);
    Fixture circle;
    rendererFillCircle(circle.r, WHITE, 50, 50, 20);
    EXPECT_EQ(disc.r->shapeCount, circle.r->shapeCount);

    Fixture q;
    // Half a unit of rounding is too small to show, so a plain rectangle of 6 vertices is used.
    rendererFillRoundRect(q.r, WHITE, 0, 0, 40, 20, 0.5f);
    EXPECT_EQ(q.r->shapeCount, 6);
    Fixture rr;
    // The radius is cut to half the shorter side, 20 / 2 = 10. Each corner is then a quarter pie
    // of radius 10, and two rectangles of 6 vertices fill what lies between them.
    rendererFillRoundRect(rr.r, WHITE, 0, 0, 40, 20, 1000);
    int pie = rendererSegments(10, PI / 2, 1, 4);
    EXPECT_EQ(rr.r->shapeCount, 12 + 4 * 3 * pie);
    // The two bands: (10, 0, 20, 10) and (10, 10, 20, 10).
    EXPECT_FLOAT_EQ(rr.r->shapeVerts[0].pos[0], 10);
    EXPECT_FLOAT_EQ(rr.r->shapeVerts[1].pos[0], 30);
    EXPECT_FLOAT_EQ(rr.r->shapeVerts[2].pos[1], 10);
    EXPECT_FLOAT_EQ(rr.r->shapeVerts[6].pos[1], 10);

    Fixture ch;
    const float B[4] = {0, 0, 1, 1};
    rendererChecker(ch.r, WHITE, B, 0, 0, 5, 3, 2);
    ASSERT_EQ(ch.r->shapeCount, 24);
    // The first quad covers the whole area and just every other cell is laid over it, so 3 cells
    // give 4 quads or 24 vertices. Cells at the edge are cut: the one at x = 4 is 1 wide in a
    // width of 5, and the one at y = 2 is 1 high in a height of 3.
    const float want[3][4] = {{0, 0, 2, 2}, {4, 0, 1, 2}, {2, 2, 2, 1}};
    for (int i = 0; i < 3; i++) {
        const ShapeVertex* v = ch.r->shapeVerts + 6 * (i + 1);
        EXPECT_FLOAT_EQ(v[0].pos[0], want[i][0]);
        EXPECT_FLOAT_EQ(v[0].pos[1], want[i][1]);
        EXPECT_FLOAT_EQ(v[2].pos[0] - v[0].pos[0], want[i][2]);
        EXPECT_FLOAT_EQ(v[2].pos[1] - v[0].pos[1], want[i][3]);
        EXPECT_EQ(v[0].colA[2], 1.0f);
    }
}

TEST(RendererShapes, FansLinesAndGradients) {
    Fixture f;
    const float pts[10] = {0, 0, 10, 0, 10, 10, 0, 10, -5, 5};
    rendererFillFan(f.r, pts, 5, WHITE);
    // The triangles go round the first point and back to the second: 0-1-2, 0-2-3, 0-3-4 and
    // 0-4-1, so 12 vertices. With three points the closing triangle would repeat the first and is
    // left out.
    ASSERT_EQ(f.r->shapeCount, 12);
    EXPECT_FLOAT_EQ(f.r->shapeVerts[11].pos[0], 10);  // last triangle closes to p1
    EXPECT_FLOAT_EQ(f.r->shapeVerts[11].pos[1], 0);

    Fixture l;
    rendererLine(l.r, WHITE, 0, 0, 10, 0, 4);
    ASSERT_EQ(l.r->shapeCount, 6);
    // The quad reaches half the width, 4 / 2 = 2, to either side of the line.
    EXPECT_FLOAT_EQ(l.r->shapeVerts[0].pos[1], 2);
    EXPECT_FLOAT_EQ(l.r->shapeVerts[2].pos[1], -2);
    rendererLineRound(l.r, WHITE, 5, 5, 5, 5, 4);  // too short: a disc
    // The disc that stands in for a line without length has half the line width as its radius.
    EXPECT_EQ(l.r->shapeCount, 6 + 3 * rendererSegments(2, 2 * PI, 1, 1));

    Fixture g;
    const float A[4] = {1, 0, 0, 1}, B[4] = {0, 0, 1, 1};
    rendererGradientRect(g.r, A, B, 0, 0, 10, 10, 0, 0, 10, 0);
    rendererRadialGradient(g.r, A, B, 5, 5, 2, 8);
    rendererGrain(g.r, 0, 0, 10, 10, 3, 2.4f, 7);
    const ShapeVertex* v = g.r->shapeVerts;
    EXPECT_EQ(v[0].mode, PAINT_LINEAR);
    EXPECT_EQ(v[0].colB[2], 1.0f);
    EXPECT_EQ(v[0].params[2], 10.0f);
    EXPECT_EQ(v[6].mode, PAINT_RADIAL);
    EXPECT_EQ(v[6].params[3], 8.0f);
    // The radial gradient in between may take a varying number of vertices, so the grain quad is
    // found from the end of the batch.
    const ShapeVertex* grain = v + g.r->shapeCount - 6;
    EXPECT_EQ(grain->mode, PAINT_GRAIN);
    // The strength of 3 is limited to 1, the grain size of 2.4 is rounded to 2, and the seed is
    // passed on as it is.
    EXPECT_EQ(grain->colA[3], 1.0f);
    EXPECT_EQ(grain->params[0], 7.0f);
    EXPECT_EQ(grain->params[1], 2.0f);
}

TEST(RendererShapes, EffectsPickBlendAndMode) {
    Fixture f;
    const float colour[4] = {0, 0, 0, 0.5f};
    ShapeEffect e = {};
    e.colour = colour;
    e.blur = 4;
    e.kind = SHAPE_CIRCLE;
    e.geometry[0] = 50, e.geometry[1] = 50, e.geometry[2] = 10;
    // The caller's mode differs from both modes expected below, so the checks show that the effect
    // chooses its own.
    rendererSetBlend(f.r, BLEND_MULTIPLY);

    e.glow = 1;
    rendererEffect(f.r, &e);
    ASSERT_EQ(f.r->spanCount, 1);
    EXPECT_EQ(f.r->spans[0].blend, BLEND_ADDITIVE);
    EXPECT_EQ(f.r->shapeVerts[0].mode, PAINT_SHADOW);
    // Quad: centre +- (spread + 3 blur + 1 + radius).
    EXPECT_FLOAT_EQ(f.r->shapeVerts[0].pos[0], 50 - 23);
    // The glow flag is still set, so this also shows that an inner shadow is drawn in normal blend
    // whatever the glow says.
    e.inner = 1;
    rendererEffect(f.r, &e);
    ASSERT_EQ(f.r->spanCount, 2);
    EXPECT_EQ(f.r->spans[1].blend, BLEND_NORMAL);
    EXPECT_EQ(f.r->shapeVerts[6].mode, PAINT_INNER_SHADOW);

    int before = f.r->shapeCount;
    // One value is made unusable at a time and put right before the next, so each call has a
    // single reason to be refused: unknown kind, zero alpha, no colour, and a blur that is not a
    // number.
    e.kind = 7;
    rendererEffect(f.r, &e);
    e.kind = SHAPE_CIRCLE;
    const float clear[4] = {0, 0, 0, 0};
    e.colour = clear;
    rendererEffect(f.r, &e);
    e.colour = nullptr;
    rendererEffect(f.r, &e);
    e.colour = colour;
    e.blur = NAN;
    rendererEffect(f.r, &e);
    EXPECT_EQ(f.r->shapeCount, before);

    e.blur = 0;
    e.kind = SHAPE_ARC;
    e.geometry[2] = 5, e.geometry[3] = 10, e.geometry[4] = 1, e.geometry[5] = -1;
    rendererEffect(f.r, &e);
    // The refused calls added no vertices, so the arc starts at the count noted before them.
    const ShapeVertex* v = f.r->shapeVerts + before;
    EXPECT_FLOAT_EQ(v->colB[0], 1 - 1 + 0.5f);  // mid = start + min(sweep, 0) + half
    EXPECT_FLOAT_EQ(v->colB[1], 0.5f);
    // The shader gets the arc as a middle and a half extent. Radii 5 and 10 become 7.5 and 2.5,
    // and the sweep from 1 back to 0 becomes the middle angle 0.5 and the half angle 0.5.
    EXPECT_FLOAT_EQ(v->params[2], 7.5f);
    EXPECT_FLOAT_EQ(v->params[3], 2.5f);
    EXPECT_EQ(v->kind, (float)SHAPE_ARC);
}

// Non-finite, empty or inverted input gives no vertices and no crash.
TEST(RendererShapes, BadInputDrawsNothing) {
    const float nan = NAN;
    const float pts[8] = {0, 0, nan, 0, 1, 1, 0, 1};
    ShapeEffect e = {};
    const float colour[4] = {0, 0, 0, 1};
    e.colour = colour;
    e.kind = SHAPE_ROUNDED_BOX;
    e.geometry[0] = 1, e.geometry[1] = 1, e.geometry[2] = -1, e.geometry[3] = 1;
    // The cases hold plain function pointers, so their lambdas cannot capture. The effect and the
    // points are therefore passed in as arguments, even to cases that ignore them.
    struct Case {
        const char* name;
        void (*draw)(Renderer*, const ShapeEffect*, const float*);
    } cases[] = {
        {"pie nan", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillPie(r, WHITE, 0, 0, 10, 0, NAN); }},
        {"pie inf", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillPie(r, WHITE, 0, 0, 10, 0, INFINITY); }},
        {"pie radius", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillPie(r, WHITE, 0, 0, -3, 0, 1); }},
        {"pie nan radius", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillPie(r, WHITE, 0, 0, NAN, 0, 1); }},
        {"pie empty", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillPie(r, WHITE, 0, 0, 5, 1, 1); }},
        {"arc inverted", [](Renderer* r, const ShapeEffect*, const float*) { drawArc(r, WHITE, 0, 0, 10, 5, 0, 1); }},
        {"arc nan", [](Renderer* r, const ShapeEffect*, const float*) { drawArc(r, WHITE, 0, 0, 1, 5, 0, NAN); }},
        {"arc no sweep", [](Renderer* r, const ShapeEffect*, const float*) { drawArc(r, WHITE, 0, 0, 1, 5, 0, 0); }},
        {"ring", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillRing(r, WHITE, 0, 0, 5, 5); }},
        {"circle", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillCircle(r, WHITE, INFINITY, 0, 5); }},
        {"circle radius", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillCircle(r, WHITE, 0, 0, 0); }},
        {"stroke circle", [](Renderer* r, const ShapeEffect*, const float*) { rendererStrokeCircle(r, WHITE, 0, 0, 5, NAN); }},
        {"radial", [](Renderer* r, const ShapeEffect*, const float*) { rendererRadialGradient(r, WHITE, RED, 0, 0, 6, 5); }},
        {"gradient", [](Renderer* r, const ShapeEffect*, const float*) { rendererGradientRect(r, WHITE, RED, 0, 0, 5, 5, 0, NAN, 1, 1); }},
        {"grain", [](Renderer* r, const ShapeEffect*, const float*) { rendererGrain(r, 0, 0, 5, 5, 0, 1, 0); }},
        {"grain nan", [](Renderer* r, const ShapeEffect*, const float*) { rendererGrain(r, 0, 0, 5, 5, 1, NAN, 0); }},
        {"quad colours", [](Renderer* r, const ShapeEffect*, const float* p) { rendererQuadColors(r, p, nullptr); }},
        {"checker", [](Renderer* r, const ShapeEffect*, const float*) { rendererChecker(r, WHITE, RED, 0, 0, -5, 5, 1); }},
        {"checker nan", [](Renderer* r, const ShapeEffect*, const float*) { rendererChecker(r, WHITE, RED, 0, 0, 5, 5, NAN); }},
        {"fan", [](Renderer* r, const ShapeEffect*, const float* p) { rendererFillFan(r, p, 4, WHITE); }},
        {"fan short", [](Renderer* r, const ShapeEffect*, const float* p) { rendererFillFan(r, p, 2, WHITE); }},
        {"fan null", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillFan(r, nullptr, 5, WHITE); }},
        {"star", [](Renderer* r, const ShapeEffect*, const float*) { rendererStar(r, 5, WHITE, 0, 0, NAN, 1); }},
        {"line", [](Renderer* r, const ShapeEffect*, const float*) { rendererLine(r, WHITE, 0, 0, 0, 0, 3); }},
        {"line width", [](Renderer* r, const ShapeEffect*, const float*) { rendererLine(r, WHITE, 0, 0, 9, 0, -3); }},
        {"line round", [](Renderer* r, const ShapeEffect*, const float*) { rendererLineRound(r, WHITE, 0, 0, INFINITY, 0, 3); }},
        {"round rect", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillRoundRect(r, WHITE, 0, 0, 5, 0, 2); }},
        {"round rect radius", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillRoundRect(r, WHITE, 0, 0, 5, 5, NAN); }},
        {"stroke round rect", [](Renderer* r, const ShapeEffect*, const float*) { rendererStrokeRoundRect(r, WHITE, 0, 0, NAN, 5, 2, 1); }},
        {"rect", [](Renderer* r, const ShapeEffect*, const float*) { rendererFillRect(r, WHITE, 0, 0, NAN, 5); }},
        {"stroke rect", [](Renderer* r, const ShapeEffect*, const float*) { rendererStrokeRect(r, WHITE, 0, 0, 5, -5); }},
        {"quad", [](Renderer* r, const ShapeEffect*, const float*) { rendererQuad(r, WHITE, nullptr, 0, INFINITY, 5, 5, 0); }},
        {"texture", [](Renderer* r, const ShapeEffect*, const float*) { rendererDrawTexture(r, nullptr, WHITE, 0, 0, 5, 5, 0, NAN, 1, 1); }},
        {"effect box", [](Renderer* r, const ShapeEffect* fx, const float*) { rendererEffect(r, fx); }},
        {"effect null", [](Renderer* r, const ShapeEffect*, const float*) { rendererEffect(r, nullptr); }},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.draw(f.r, &e, pts);
        EXPECT_EQ(f.r->shapeCount, 0) << c.name;
        EXPECT_EQ(f.r->texCount, 0) << c.name;
        // The spans are checked as well as the vertices, because a call that opens a span and then
        // gives up would leave an empty one in the list.
        EXPECT_EQ(f.r->spanCount, 0) << c.name;
    }
    // Null renderers are ignored everywhere.
    rendererFillPie(nullptr, WHITE, 0, 0, 1, 0, 1);
    rendererEffect(nullptr, &e);
    rendererClipPush(nullptr, 0, 0, 1, 1);
    drawLayerEnd(nullptr);
}

TEST(RendererShapes, DiscardAndOrientation) {
    Fixture f;
    rendererSetDiscard(f.r, 1);
    rendererFillRect(f.r, WHITE, 0, 0, 5, 5);
    rendererFillCircle(f.r, WHITE, 5, 5, 5);
    // A missing texture is no reason to skip a quad, as the oriented draws below show, so it is
    // the discard flag that stops this one.
    rendererDrawTexture(f.r, nullptr, WHITE, 0, 0, 5, 5, 0, 0, 1, 1);
    EXPECT_EQ(f.r->shapeCount + f.r->texCount, 0);
    rendererSetDiscard(f.r, 0);

    // Each row gives the u, v pairs of the corners in the order top left, top right, bottom right,
    // bottom left. Rows 0 and 1 are the picture as stored, row 2 swaps left and right, and rows 5
    // to 8 exchange the axes.
    const float want[9][8] = {
        {0, 0, 1, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1},
        {1, 1, 0, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 1, 0},
        {0, 1, 0, 0, 1, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 0, 0},
    };
    for (uint32_t o = 0; o <= 9; o++) {
        Fixture g;
        rendererDrawTextureOriented(g.r, nullptr, WHITE, o, 0, 0, 4, 4);
        ASSERT_EQ(g.r->texCount, 4);
        EXPECT_EQ(g.r->spans[0].textureSlot, 0);
        // 9 is one past the last known orientation and is drawn like 0, so the table needs no row
        // for it.
        const float* w = want[o == 9 ? 0 : o];
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(g.r->texVerts[i].u, w[2 * i]) << o;
            EXPECT_EQ(g.r->texVerts[i].v, w[2 * i + 1]) << o;
        }
    }
}

// A renderer with the software backend behind it, where rendererCreate leaves gpu null. The
// texture tests need it for real slots and for pixels they can read back.
struct SoftRenderer {
    Renderer* r = rendererCreateDeferred();
    ~SoftRenderer() { rendererDestroy(r); }
};

TEST(RendererTextures, LimitsAndOwnedBuffers) {
    SoftRenderer s;
    ASSERT_NE(s.r, nullptr);
    EXPECT_EQ(textureMaxSize(s.r), 16384);
    Texture* big = textureCreate(s.r, 16384, 16, nullptr, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(textureWidth(big), 16384);
    textureDestroy(big);

    Renderer* bare = rendererCreate();
    // Without a backend the limit is the lower 2048, so the 16384 x 16 size accepted above is
    // refused here.
    EXPECT_EQ(textureMaxSize(bare), 2048);
    StderrCapture cap;
    EXPECT_EQ(textureCreate(bare, 16384, 16, nullptr, 0), nullptr);
    // The buffer is handed over with the call even when the texture is refused, so the test keeps
    // no pointer and frees nothing. A caller that freed it as well would free it twice.
    EXPECT_EQ(textureCreateOwned(bare, 4096, 1, (uint8_t*)malloc(4096 * 4), 0), nullptr);
    EXPECT_EQ(textureCreateOwned(nullptr, 4, 4, (uint8_t*)malloc(64), 0), nullptr);
    EXPECT_EQ(textureCreateOwned(s.r, 0, 4, (uint8_t*)malloc(64), 0), nullptr);
    EXPECT_EQ(textureCreateOwned(s.r, 4, 4, nullptr, 0), nullptr);
    EXPECT_EQ(textureCreate(s.r, 4, -1, nullptr, 0), nullptr);
    std::string err = cap.take();
    EXPECT_NE(err.find("textureCreate: 16384x16 exceeds backend limit 2048"), std::string::npos) << err;
    EXPECT_NE(err.find("textureCreateOwned: 4096x1 exceeds backend limit 2048"), std::string::npos) << err;
    rendererDestroy(bare);
    EXPECT_EQ(textureWidth(nullptr), 0);
    // Slot 0 stands for no texture, the same slot a quad drawn with a null texture gets.
    EXPECT_EQ(textureSlot(nullptr), 0);
    textureDestroy(nullptr);
}

TEST(RendererTextures, UpdatesInsideTheTextureOnly) {
    SoftRenderer s;
    std::vector<uint8_t> zero(8 * 8 * 4, 0);
    Texture* t = textureCreate(s.r, 8, 8, zero.data(), 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->filter, 1);
    // This refers to the backend's table entry and not to the Texture object, so it can still be
    // read after textureDestroy at the end of the test.
    const SoftTexture& e = gpuSoftTarget(s.r->gpu)->textures[t->slot];
    ASSERT_NE(e.pixels, nullptr);

    std::vector<uint8_t> patch(2 * 2 * 4, 0xAB);
    uint64_t counter = rendererChangeCounter;
    textureUpdate(t, 1, 2, 2, 2, patch.data(), 0);  // stride 0: w * 4
    EXPECT_EQ(rendererChangeCounter, counter + 1);
    // The patch covers columns 1 and 2 of rows 2 and 3. The checks take its first byte, (2 * 8 +
    // 1) * 4 = 68, its last byte, (3 * 8 + 2) * 4 + 3 = 107, and the pixel to its right, which
    // must stay 0.
    EXPECT_EQ(e.pixels[(2 * 8 + 1) * 4], 0xAB);
    EXPECT_EQ(e.pixels[(3 * 8 + 2) * 4 + 3], 0xAB);
    EXPECT_EQ(e.pixels[(2 * 8 + 3) * 4], 0);

    std::vector<uint8_t> before(e.pixels, e.pixels + 8 * 8 * 4);
    StderrCapture cap;
    counter = rendererChangeCounter;
    textureUpdate(t, -1, 0, 4, 4, patch.data(), 0);
    EXPECT_EQ(rendererChangeCounter, counter);
    std::string err = cap.take();
    EXPECT_NE(err.find("textureUpdate: invalid rect -1,0 4x4"), std::string::npos) << err;
    // Partly or wholly outside the texture: nothing changes.
    const int rects[][4] = {{6, 6, 4, 4}, {0, 7, 1, 2}, {8, 0, 1, 1}, {0, 0, 9, 1}, {2147483647, 0, 1, 1}};
    for (const auto& rc : rects) textureUpdate(t, rc[0], rc[1], rc[2], rc[3], patch.data(), 0);
    EXPECT_EQ(memcmp(before.data(), e.pixels, before.size()), 0);

    StderrCapture cap2;
    counter = rendererChangeCounter;
    // An unknown filter is refused with a message and the frame counts as unchanged.
    textureSetFilter(t, 2);
    EXPECT_EQ(rendererChangeCounter, counter);
    EXPECT_NE(cap2.take().find("textureSetFilter: invalid filter 2"), std::string::npos);
    textureSetFilter(t, 1);  // unchanged, yet a frame change
    EXPECT_EQ(rendererChangeCounter, counter + 1);
    textureSetFilter(t, 0);
    EXPECT_EQ(t->filter, 0);
    EXPECT_EQ(e.filter, 0);
    textureSetWrap(t, 1);
    EXPECT_EQ(e.wrap, 1);
    textureSetWrap(t, 5);
    // An unknown wrap mode is stored as 0, unlike an unknown filter, which is refused.
    EXPECT_EQ(e.wrap, 0);
    textureDestroy(t);
    EXPECT_EQ(e.pixels, nullptr);
    // Destroying the texture sets its table entry back to the default filter of 1, so the next
    // texture in this slot does not inherit the 0 set above.
    EXPECT_EQ(e.filter, 1);
}

TEST(RendererTextures, SlotReuseAndTableLimit) {
    SoftRenderer s;
    Texture* first = textureCreate(s.r, 1, 1, nullptr, 0);
    ASSERT_NE(first, nullptr);
    // Slots are given out from 1, since 0 is kept for no texture.
    EXPECT_EQ(textureSlot(first), 1);
    Texture* second = textureCreate(s.r, 1, 1, nullptr, 0);
    EXPECT_EQ(textureSlot(second), 2);
    textureDestroy(first);
    Texture* again = textureCreate(s.r, 1, 1, nullptr, 0);
    // The lowest free slot is taken, so the one just given back is used before slot 3.
    EXPECT_EQ(textureSlot(again), 1);

    std::vector<Texture*> all = {again, second};
    // Two textures are alive already, and 2045 more fill slots 1 to 2047. With slot 0 set apart,
    // that is the whole table of 2048.
    for (int i = 0; i < 2045; i++) {
        Texture* t = textureCreate(s.r, 1, 1, nullptr, 0);
        ASSERT_NE(t, nullptr) << i;
        all.push_back(t);
    }
    EXPECT_EQ(textureSlot(all.back()), 2047);
    StderrCapture cap;
    EXPECT_EQ(textureCreate(s.r, 1, 1, nullptr, 0), nullptr);
    EXPECT_EQ(textureCreateOwned(s.r, 1, 1, (uint8_t*)malloc(4), 0), nullptr);
    std::string err = cap.take();
    // Both ways of creating a texture report the full table, and the report is repeated at each
    // failure.
    EXPECT_EQ(count(err, "software: texture table full (2048 slots)"), 2) << err;
    // The textures go before the renderer whose backend holds their slots. One more creation then
    // shows that a table that was full can be used again.
    for (Texture* t : all) textureDestroy(t);
    Texture* after = textureCreate(s.r, 1, 1, nullptr, 0);
    EXPECT_NE(after, nullptr);
    textureDestroy(after);
}

}  // namespace
