// SVG rasterising: output sizes for the longer side, the 4 x 4 supersampled
// alpha-weighted averaging on pictures whose coverage is known exactly,
// failures, and the texture maker's error line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controls/image.h"
#include "controls/svg.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui_harness.h"

namespace {

struct Raster {
    uint8_t* pixels = nullptr;
    int32_t w = -7, h = -7;
    ~Raster() { imageFree(pixels); }
    const uint8_t* at(int32_t x, int32_t y) const { return pixels + ((size_t)y * w + x) * 4; }
};

std::string svgDoc(const std::string& size, const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">" + body + "</svg>";
}

// Writes the document and rasterises it at size.
void rasterize(const TempDir& dir, const std::string& doc, int32_t size, Raster* out) {
    std::string path = dir.file("picture.svg");
    ASSERT_TRUE(writeFile(path, doc));
    out->pixels = svgRasterizeRgba(path.c_str(), size, &out->w, &out->h);
}

void expectPixel(const Raster& r, int32_t x, int32_t y, int cr, int cg, int cb, int ca, int tolerance = 0) {
    const uint8_t* p = r.at(x, y);
    EXPECT_NEAR(p[0], cr, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(p[1], cg, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(p[2], cb, tolerance) << "blue at " << x << "," << y;
    EXPECT_NEAR(p[3], ca, tolerance) << "alpha at " << x << "," << y;
}

}  // namespace

// The longer side becomes size pixels; a red right half of the document
// lands exactly on the right half of the output, which pins the scale.
TEST(SvgRasterize, SizeTableAndScale) {
    struct Case {
        double docW, docH;
        int32_t size, w, h;
        int32_t edge;  // first opaque column, -1 not checked
    } cases[] = {
        {24, 24, 48, 48, 48, 24},      // scale 8
        {200, 100, 64, 64, 32, 32},    // scale 1.28
        {100, 200, 64, 32, 64, 16},    // scale 1.28
        {1, 1000, 10, 1, 10, -1},      // width at least 1
        {2100, 4, 2100, 2100, 4, 1050} // more work pixels than one tile across
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.docW << "x" << c.docH << " at " << c.size);
        TempDir dir;
        char size[96], body[160];
        snprintf(size, sizeof size, "width=\"%g\" height=\"%g\"", c.docW, c.docH);
        snprintf(body, sizeof body, "<rect x=\"%g\" y=\"0\" width=\"%g\" height=\"%g\" fill=\"#ff0000\"/>", c.docW / 2,
                 c.docW / 2, c.docH);
        Raster r;
        rasterize(dir, svgDoc(size, body), c.size, &r);
        ASSERT_NE(r.pixels, nullptr);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
        if (c.edge < 0) continue;
        for (int32_t y : {0, c.h - 1}) {
            expectPixel(r, 0, y, 0, 0, 0, 0);
            expectPixel(r, c.edge - 1, y, 0, 0, 0, 0);
            expectPixel(r, c.edge, y, 255, 0, 0, 255);
            expectPixel(r, c.w - 1, y, 255, 0, 0, 255);
        }
    }
}

// A stripe that crosses the boundary between two rendering tiles (work
// column 8192, output column 2048) is whole on both sides.
TEST(SvgRasterize, TilesJoinWithoutSeam) {
    TempDir dir;
    Raster r;
    rasterize(dir,
              svgDoc("width=\"2100\" height=\"4\"", "<rect x=\"2040\" y=\"0\" width=\"20\" height=\"4\" fill=\"#00ff00\"/>"),
              2100, &r);
    ASSERT_NE(r.pixels, nullptr);
    ASSERT_EQ(r.w, 2100);
    for (int32_t y = 0; y < r.h; y++) {
        expectPixel(r, 2039, y, 0, 0, 0, 0);
        for (int32_t x = 2040; x < 2060; x++) expectPixel(r, x, y, 0, 255, 0, 255);
        expectPixel(r, 2060, y, 0, 0, 0, 0);
    }
}

// Coverage known to the sample: at scale 4 every document unit is one
// output pixel and a quarter unit is one work sample.
TEST(SvgRasterize, SupersampledAlphaWeightedAverage) {
    TempDir dir;
    Raster r;
    rasterize(dir,
              svgDoc("width=\"4\" height=\"3\"",
                     // row 0: solid, half a pixel, nothing
                     "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"#336699\"/>"
                     "<rect x=\"1\" y=\"0\" width=\"0.5\" height=\"1\" fill=\"#ff0000\"/>"
                     // row 1: opaque red beside half-transparent blue in one pixel
                     "<rect x=\"0\" y=\"1\" width=\"0.5\" height=\"1\" fill=\"#ff0000\"/>"
                     "<rect x=\"0.5\" y=\"1\" width=\"0.5\" height=\"1\" fill=\"#0000ff\" fill-opacity=\"0.5\"/>"
                     // row 2: an edge between samples, 0.7 of pixel 1 covered
                     "<rect x=\"1.3\" y=\"2\" width=\"2.7\" height=\"1\" fill=\"#ffffff\"/>"),
              4, &r);
    ASSERT_NE(r.pixels, nullptr);
    ASSERT_EQ(r.w, 4);
    ASSERT_EQ(r.h, 3);
    expectPixel(r, 0, 0, 0x33, 0x66, 0x99, 255);  // a solid fill keeps its colour
    expectPixel(r, 1, 0, 255, 0, 0, 128);         // 8 opaque samples, 8 transparent ones
    expectPixel(r, 2, 0, 0, 0, 0, 0);             // 16 transparent samples
    expectPixel(r, 3, 0, 0, 0, 0, 0);
    // S = 8 x 255 + 8 x 128: colour weighted by alpha, not plainly averaged.
    expectPixel(r, 0, 1, 170, 0, 85, 192, 1);
    expectPixel(r, 1, 2, 255, 255, 255, 179, 3);  // partial coverage, colour not darkened
    expectPixel(r, 0, 2, 0, 0, 0, 0);
    expectPixel(r, 2, 2, 255, 255, 255, 255);
}

// Without width and height the view box gives the size; a document of its
// own size, drawn bigger, lands where its viewport says.
TEST(SvgRasterize, ViewBoxSizesADocumentWithoutWidth) {
    TempDir dir;
    Raster r;
    rasterize(dir, svgDoc("viewBox=\"0 0 100 50\"", "<rect x=\"50\" y=\"0\" width=\"50\" height=\"50\" fill=\"red\"/>"),
              64, &r);
    ASSERT_NE(r.pixels, nullptr);
    EXPECT_EQ(r.w, 64);
    EXPECT_EQ(r.h, 32);
    expectPixel(r, 31, 10, 0, 0, 0, 0);
    expectPixel(r, 32, 10, 255, 0, 0, 255);
}

TEST(SvgRasterize, SizePointersMayBeNull) {
    TempDir dir;
    std::string path = dir.file("p.svg");
    ASSERT_TRUE(writeFile(path, svgDoc("width=\"8\" height=\"8\"", "<rect width=\"8\" height=\"8\"/>")));
    uint8_t* pixels = svgRasterizeRgba(path.c_str(), 16, nullptr, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[(16 * 16 - 1) * 4 + 3], 255);
    imageFree(pixels);
}

// Every failure gives null and leaves the size outputs alone.
TEST(SvgRasterize, FailuresGiveNull) {
    TempDir dir;
    std::string good = dir.file("good.svg"), tiny = dir.file("tiny.svg"), junk = dir.file("junk.svg");
    std::string empty = dir.file("empty.svg");
    ASSERT_TRUE(writeFile(good, svgDoc("width=\"10\" height=\"10\"", "<rect width=\"10\" height=\"10\"/>")));
    ASSERT_TRUE(writeFile(tiny, svgDoc("width=\"0.5\" height=\"0.9\"", "<rect width=\"1\" height=\"1\"/>")));
    ASSERT_TRUE(writeFile(junk, "this is not a picture <<<"));
    ASSERT_TRUE(writeFile(empty, ""));
    struct Case {
        const char* what;
        const char* path;
        int32_t size;
    } cases[] = {
        {"null path", nullptr, 32},
        {"size 0", good.c_str(), 0},
        {"negative size", good.c_str(), -5},
        {"missing file", "/nonexistent/folder/mark.svg", 32},
        {"a folder", dir.path.c_str(), 32},
        {"empty file", empty.c_str(), 32},
        {"not an SVG", junk.c_str(), 32},
        {"under 1 pixel both ways", tiny.c_str(), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = -7, h = -7;
        uint8_t* pixels = svgRasterizeRgba(c.path, c.size, &w, &h);
        EXPECT_EQ(pixels, nullptr);
        imageFree(pixels);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
    }
}

TEST(TextureLoadSvg, MakesATextureOfTheRasterSize) {
    uitest::Harness ui(64, 64);
    ASSERT_NE(ui.ctx, nullptr);
    TempDir dir;
    std::string path = dir.file("icon.svg");
    ASSERT_TRUE(writeFile(path, svgDoc("width=\"24\" height=\"12\"", "<rect width=\"24\" height=\"12\"/>")));
    Texture* t = textureLoadSvg(contextRenderer(ui.ctx), path.c_str(), 48);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(textureWidth(t), 48);
    EXPECT_EQ(textureHeight(t), 24);
    textureDestroy(t);
}

TEST(TextureLoadSvg, MissingFileLogsTheErrorWithThePath) {
    uitest::Harness ui(64, 64);
    ASSERT_NE(ui.ctx, nullptr);
    const char* missing = "/nonexistent/icons/gear.svg";
    StderrCapture capture;
    Texture* a = textureLoadSvg(contextRenderer(ui.ctx), missing, 24);
    Texture* b = textureLoadSvg(contextRenderer(ui.ctx), nullptr, 24);
    std::string err = capture.take();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(err.find("[ERROR]"), std::string::npos) << err;
    EXPECT_NE(err.find("textureLoadSvg: /nonexistent/icons/gear.svg could not be rasterized"), std::string::npos) << err;
    EXPECT_NE(err.find("textureLoadSvg: (null) could not be rasterized"), std::string::npos) << err;
}
