// Loupe: cell and patch sizes, when nothing is drawn, the patch origin and
// its clamping, reads only when the origin moves, the texture remade when
// the patch size changes, the box moving away from the pointer, snapping
// at scale 2, failed reads and allocations, and the release step.
#include "controls/loupe.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Stands in for the image source and the overlay painter of the loupe, and records what it was
// asked for. Each test passes one of these as the user pointer, draws frames through drawOnce or
// loupeDraw, then compares the read count, the requested patch and the reported box with worked
// values. The loupe's texture and remembered origin live in a LoupeState that the test owns, so
// what happens in one frame decides whether the next one reads again. A state that holds a texture
// is released before its harness goes away.
struct Reader {
    int32_t calls = 0, lastX = 0, lastY = 0, lastN = 0;
    int32_t fail = 0;
    int32_t orientation = 1;
    std::vector<uint8_t> pixels;
    int32_t overlays = 0;
    LoupeInfo info = {};
};

// The call and its arguments are recorded before the failure switch is looked at, so a refused
// read still counts. The patch points into the Reader's own vector, which stays valid until the
// next read refills it.
int32_t readPatch(void* user, int32_t x, int32_t y, int32_t n, LoupePatch* patch) {
    auto* r = (Reader*)user;
    r->calls++;
    r->lastX = x;
    r->lastY = y;
    r->lastN = n;
    if (r->fail) return 0;
    r->pixels.assign((size_t)n * n * 4, 0);
    for (int32_t i = 0; i < n * n; i++) {
        // The first byte of each pixel varies with its index and wraps at 256: pixel 37 gives 259,
        // stored as 3.
        r->pixels[4 * i] = (uint8_t)(i * 7);
        r->pixels[4 * i + 3] = 255;
    }
    patch->pixels = r->pixels.data();
    patch->stride = 0;
    patch->orientation = r->orientation;
    return 1;
}

void overlay(UiContext*, const LoupeInfo* info, void* user) {
    auto* r = (Reader*)user;
    r->overlays++;
    // The info is copied so the test can look at it after the frame has ended.
    r->info = *info;
}

// Fields not set here stay zero. That includes the image size, which the loupe takes as unknown
// and so does not clamp the origin; tests that want clamping fill it in afterwards.
LoupeView viewAt(float px, float py, int32_t sx, int32_t sy) {
    LoupeView v = {};
    v.x = 20;
    v.y = 30;
    v.width = 500;
    v.height = 400;
    v.pointerX = px;
    v.pointerY = py;
    v.pixelX = sx;
    v.pixelY = sy;
    v.viewZoom = 1;
    return v;
}

// One frame of the loupe; the number of reads and overlays it made.
void drawOnce(Harness& h, LoupeState* st, LoupeParams p, LoupeView v, Reader* r) {
    // Params and view are this call's own copies, so only the state and the Reader carry anything
    // over to the next frame.
    h.frame([&](UiContext* ctx) { loupeDraw(ctx, st, &p, &v, readPatch, overlay, r); });
}

}  // namespace

// The cell count is box over zoom, at least 3, and the origin is the pixel minus half the count,
// rounded down. Box 120 at zoom 8 gives 15 cells and origin 100 - 7 = 93; box 10 is raised to 3
// cells, so its side becomes 24. With a 10 pixel image and 9 cells the largest origin is 10 - 9 =
// 1, which is where pixel 9 ends up instead of at 5.
TEST(Loupe, SizesOriginsAndWhenNothingIsDrawn) {
    struct Case {
        const char* name;
        LoupeParams params;
        float viewZoom;
        int32_t imageW, imageH, pixelX, pixelY;
        bool drawn;
        int32_t n, originX, originY;
        float side;
    } cases[] = {
        {"zoom 8, box 120", {120, 8, 0}, 1, 0, 0, 100, 50, true, 15, 93, 43, 120},
        {"box below three cells", {10, 8, 0}, 1, 0, 0, 100, 50, true, 3, 99, 49, 24},
        {"view already at the loupe's zoom", {120, 8, 0}, 8, 0, 0, 100, 50, false, 0, 0, 0, 0},
        {"view just below it", {120, 8, 0}, 7.9f, 0, 0, 100, 50, true, 15, 93, 43, 120},
        {"image narrower than the patch", {120, 8, 0}, 1, 10, 10, 5, 5, false, 0, 0, 0, 0},
        {"origin clamped at the top-left", {72, 8, 0}, 1, 10, 10, 0, 0, true, 9, 0, 0, 72},
        {"origin clamped at the bottom-right", {72, 8, 0}, 1, 10, 10, 9, 9, true, 9, 1, 1, 72},
        {"no image size: origin may go negative", {72, 8, 0}, 1, 0, 0, 2, 1, true, 9, -2, -3, 72},
        {"zoom 0 counts as one device pixel", {5, 0, 0}, 0.5f, 0, 0, 10, 10, true, 5, 8, 8, 5},
    };
    for (const Case& c : cases) {
        Harness h(640, 480);
        // A zeroed state is the valid starting point. A fresh one per case keeps a remembered
        // origin from hiding a read.
        LoupeState st = {};
        Reader r;
        LoupeView v = viewAt(400, 300, c.pixelX, c.pixelY);
        v.viewZoom = c.viewZoom;
        v.imageWidth = c.imageW;
        v.imageHeight = c.imageH;
        drawOnce(h, &st, c.params, v, &r);
        EXPECT_EQ(r.overlays, c.drawn ? 1 : 0) << c.name;
        EXPECT_EQ(r.calls, c.drawn ? 1 : 0) << c.name;
        // For cases that draw nothing the expected sizes are just zeros and are not compared.
        if (c.drawn) {
            EXPECT_EQ(r.lastN, c.n) << c.name;
            EXPECT_EQ(r.lastX, c.originX) << c.name;
            EXPECT_EQ(r.lastY, c.originY) << c.name;
            EXPECT_EQ(r.info.n, c.n) << c.name;
            EXPECT_FLOAT_EQ(r.info.width, c.side) << c.name;
            EXPECT_FLOAT_EQ(r.info.x, 32) << c.name;  // view x + 12
            EXPECT_FLOAT_EQ(r.info.y, 42) << c.name;
            ASSERT_NE(st.texture, nullptr) << c.name;
            EXPECT_EQ(textureWidth(st.texture), c.n) << c.name;
        }
        loupeRelease(&st);
    }
}

TEST(Loupe, ReadsOnlyWhenTheOriginMovesAndRemakesTheTextureForANewSize) {
    Harness h(640, 480);
    LoupeState st = {};
    Reader r;
    LoupeParams p = {120, 8, 1};
    drawOnce(h, &st, p, viewAt(400, 300, 100, 50), &r);
    ASSERT_EQ(r.calls, 1);
    // Kept to tell a texture that was refilled from one that was created anew.
    Texture* first = st.texture;
    // Pointer moves within the same source pixel: no read.
    drawOnce(h, &st, p, viewAt(403, 302, 100, 50), &r);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.overlays, 2);
    drawOnce(h, &st, p, viewAt(410, 302, 101, 50), &r);
    EXPECT_EQ(r.calls, 2);
    // Still 15 cells, so the origin follows the pixel by one: 101 - 7 = 94. The same texture takes
    // the new pixels.
    EXPECT_EQ(r.lastX, 94);
    EXPECT_EQ(st.texture, first);
    // A new box size changes n: a new texture and a read at the same pixel.
    p.boxSize = 72;
    drawOnce(h, &st, p, viewAt(410, 302, 101, 50), &r);
    EXPECT_EQ(r.calls, 3);
    // 72 / 8 = 9 cells, and the origin becomes 101 - 4 = 97. The pixel has not changed, so this
    // read comes from the new size alone.
    EXPECT_EQ(st.n, 9);
    EXPECT_EQ(textureWidth(st.texture), 9);
    EXPECT_EQ(r.lastX, 97);
    loupeRelease(&st);
    EXPECT_EQ(st.texture, nullptr);
    EXPECT_EQ(st.n, 0);
}

// At its usual place the box covers x 32 to 152 and y 42 to 162. With a margin of 12 the pointer
// counts as near while x is below 164 and y is below 174, both at once; then the box goes to the
// right end at x = 388. Its y stays the same either way.
TEST(Loupe, BoxMovesRightWhenThePointerIsNearTheTopLeft) {
    struct Case {
        float px, py, wantX;
    } cases[] = {
        {25, 35, 20 + 500 - 12 - 120},   // over the box
        {163, 173, 20 + 500 - 12 - 120},  // just inside the margin past its corner
        {164, 100, 32},                   // right of box + margin
        {100, 174, 32},                   // below it
    };
    for (const Case& c : cases) {
        Harness h(640, 480);
        LoupeState st = {};
        Reader r;
        drawOnce(h, &st, {120, 8, 0}, viewAt(c.px, c.py, 10, 10), &r);
        ASSERT_EQ(r.overlays, 1);
        EXPECT_FLOAT_EQ(r.info.x, c.wantX) << c.px << "," << c.py;
        EXPECT_FLOAT_EQ(r.info.y, 42);
        loupeRelease(&st);
    }
}

TEST(Loupe, ScaleTwoUsesDevicePixelCellsAndSnaps) {
    Harness h(1280, 960, 2.0f);
    LoupeState st = {};
    Reader r;
    LoupeView v = viewAt(600, 600, 50, 50);
    v.x = 20.3f;
    v.y = 30.2f;
    drawOnce(h, &st, {100, 5, 0}, v, &r);
    ASSERT_EQ(r.overlays, 1);
    // c = 10 device pixels, n = floor(200 / 10 + 0.5) = 20, cell 5 units.
    EXPECT_EQ(r.lastN, 20);
    EXPECT_FLOAT_EQ(r.info.cell, 5);
    EXPECT_FLOAT_EQ(r.info.width, 100);
    // Margin 24 units; 44.3 and 54.2 snapped to half units.
    EXPECT_FLOAT_EQ(r.info.x, 44.5f);
    // Snapping happens in device pixels: 54.2 * 2 = 108.4 rounds to 108, which is 54 units, while
    // 44.3 * 2 = 88.6 rounds to 89, which is 44.5.
    EXPECT_FLOAT_EQ(r.info.y, 54);
    loupeRelease(&st);
}

TEST(Loupe, FailuresDrawNothingAndTheNextFrameTriesAgain) {
    Harness h(640, 480);
    LoupeState st = {};
    Reader r;
    LoupeParams p = {120, 8, 0};
    r.fail = 1;
    drawOnce(h, &st, p, viewAt(400, 300, 100, 50), &r);
    EXPECT_EQ(r.calls, 1);
    // A failed read also skips the overlay, so a caller never gets info for a patch that was not
    // read.
    EXPECT_EQ(r.overlays, 0);
    r.fail = 0;
    drawOnce(h, &st, p, viewAt(400, 300, 100, 50), &r);
    EXPECT_EQ(r.calls, 2);  // the failed origin was not remembered
    EXPECT_EQ(r.overlays, 1);
    // Releasing here clears the texture and the origin, so the next part has to allocate again.
    loupeRelease(&st);

    // Makes one allocation fail. The frame after it runs without the switch and must recover by
    // itself, with the same pixel and size.
    loupeFailNextAlloc(1);
    drawOnce(h, &st, p, viewAt(400, 300, 100, 50), &r);
    EXPECT_EQ(st.texture, nullptr);
    EXPECT_EQ(r.overlays, 1);
    drawOnce(h, &st, p, viewAt(400, 300, 100, 50), &r);
    EXPECT_NE(st.texture, nullptr);
    EXPECT_EQ(r.overlays, 2);
    loupeRelease(&st);

    // A box far past the backend's texture limit is refused before any
    // buffer is asked for.
    drawOnce(h, &st, {2000000000, 1, 0}, viewAt(400, 300, 100, 50), &r);
    EXPECT_EQ(st.texture, nullptr);
    // The overlay count is unchanged from the previous part, so the refused size drew nothing.
    EXPECT_EQ(r.overlays, 2);
}

TEST(Loupe, MissingArgumentsMeasurePassAndRelease) {
    Harness h(640, 480);
    LoupeState st = {};
    Reader r;
    LoupeParams p = {120, 8, 0};
    LoupeView v = viewAt(400, 300, 100, 50);
    // Each call leaves out one argument in turn: the reader, the state, the params, the view and
    // the context. None of them may read, draw or allocate.
    h.frame([&](UiContext* ctx) {
        loupeDraw(ctx, &st, &p, &v, nullptr, overlay, &r);
        loupeDraw(ctx, nullptr, &p, &v, readPatch, overlay, &r);
        loupeDraw(ctx, &st, nullptr, &v, readPatch, overlay, &r);
        loupeDraw(ctx, &st, &p, nullptr, readPatch, overlay, &r);
        loupeDraw(nullptr, &st, &p, &v, readPatch, overlay, &r);
        // Between these two calls the context only measures, so even a call with every argument
        // present must have no effect.
        contextMeasureBegin(ctx);
        loupeDraw(ctx, &st, &p, &v, readPatch, overlay, &r);
        float w, hh;
        contextMeasureEnd(ctx, &w, &hh);
    });
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(r.overlays, 0);
    EXPECT_EQ(st.texture, nullptr);
    LoupeState zero = {};
    loupeRelease(&zero);
    LoupeState empty = {};
    // Compares every byte, so releasing a state that never held a texture must leave it exactly as
    // it was.
    EXPECT_EQ(memcmp(&zero, &empty, sizeof zero), 0);
    loupeRelease(nullptr);
}
