// Picture loading and thumbnails: the raster loaders, the WebP routing and
// limit at their exact boundaries, square WebP thumbnails checked by
// decoding them again with libwebp, and the WebP texture maker.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/image.h"
#include "controls/png_write.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui_harness.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// A w x h RGBA picture from a function of the pixel position.
std::vector<uint8_t> picture(int w, int h, const std::function<Rgba(int, int)>& at) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Rgba c = at(x, y);
            uint8_t* q = &p[((size_t)y * w + x) * 4];
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
    return p;
}

std::string png(int w, int h, const std::vector<uint8_t>& rgba) {
    size_t size = 0;
    uint8_t* bytes = pngEncode(rgba.data(), w, h, 4, &size);
    std::string s(bytes ? (const char*)bytes : "", bytes ? size : 0);
    free(bytes);
    return s;
}

std::string webpLossless(int w, int h, const std::vector<uint8_t>& rgba) {
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    std::string s(out ? (const char*)out : "", size);
    WebPFree(out);
    return s;
}

// A still lossless WebP whose header claims w x h, with no picture data.
std::string webpHeaderOnly(int w, int h) {
    uint32_t bits = (uint32_t)(w - 1) | ((uint32_t)(h - 1) << 14);
    std::string chunk = std::string("\x2f", 1) + std::string((const char*)&bits, 4) + std::string(11, '\0');
    uint32_t chunkSize = (uint32_t)chunk.size(), riffSize = 4 + 8 + chunkSize;
    return "RIFF" + std::string((const char*)&riffSize, 4) + "WEBPVP8L" + std::string((const char*)&chunkSize, 4) +
           chunk;
}

const uint8_t* bytesOf(const std::string& s) { return (const uint8_t*)s.data(); }

// The thumbnail decoded again by libwebp.
struct Thumb {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

bool thumbnail(const std::string& source, int side, float quality, Thumb* out) {
    size_t size = 0;
    uint8_t* webp = imageThumbnailWebp(bytesOf(source), source.size(), side, &size, quality);
    if (!webp) return false;
    uint8_t* px = WebPDecodeRGBA(webp, size, &out->w, &out->h);
    imageFree(webp);
    if (!px) return false;
    out->rgba.assign(px, px + (size_t)out->w * out->h * 4);
    WebPFree(px);
    return true;
}

}  // namespace

TEST(ImageLoad, FileAndMemoryGiveRgbaAndTheFilesChannels) {
    TempDir dir;
    // Grey with alpha: two channels in the file, four in memory.
    const uint8_t greyAlpha[] = {10, 255, 20, 128, 30, 0, 40, 64, 50, 255, 60, 1};
    std::string path = dir.file("ga.png");
    ASSERT_EQ(pngWrite(path.c_str(), 3, 2, 2, greyAlpha), 1);
    int32_t w = 0, h = 0, c = 0;
    uint8_t* px = imageLoadRgba(path.c_str(), &w, &h, &c);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(c, 2);
    const uint8_t second[4] = {20, 20, 20, 128};
    EXPECT_EQ(memcmp(px + 4, second, 4), 0);
    imageFree(px);

    std::string bytes = readFile(path);
    w = h = c = 0;
    px = imageLoadRgbaMemory(bytesOf(bytes), (int32_t)bytes.size(), &w, &h, &c);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(c, 2);
    const uint8_t last[4] = {60, 60, 60, 1};
    EXPECT_EQ(memcmp(px + 5 * 4, last, 4), 0);
    imageFreeMemory(px);
}

TEST(ImageLoad, FailuresGiveNullAndLeaveTheOutputs) {
    TempDir dir;
    std::string junk = "not a picture at all";
    ASSERT_TRUE(writeFile(dir.file("junk.png"), junk));
    int32_t w = -1, h = -1, c = -1;
    EXPECT_EQ(imageLoadRgba(nullptr, &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgba(dir.file("missing.png").c_str(), &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgba(dir.file("junk.png").c_str(), &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgbaMemory(nullptr, 10, &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgbaMemory(bytesOf(junk), 0, &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgbaMemory(bytesOf(junk), -3, &w, &h, &c), nullptr);
    EXPECT_EQ(imageLoadRgbaMemory(bytesOf(junk), (int32_t)junk.size(), &w, &h, &c), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(c, -1);
    imageFree(nullptr);
    imageFreeMemory(nullptr);
}

// Which decoder a block goes to, and the pixel limit at exactly 4 Mi: the
// header at the limit goes on to the decoder, one column more does not.
TEST(ImageDecode, WebPRoutingAndLimitBoundaries) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"11 bytes of RIFF go to stb_image", std::string("RIFF\0\0\0\0WEB", 11), "neither WebP, JPEG nor PNG"},
        {"12 bytes of RIFF and WEBP go to libwebp", std::string("RIFF\0\0\0\0WEBP", 12),
         "the WebP header is damaged or the file is not a still WebP image"},
        {"2048 by 2048 is within the limit", webpHeaderOnly(2048, 2048),
         "image: WebP decode failed for a 2048 by 2048 image"},
        {"2049 by 2048 is over it", webpHeaderOnly(2049, 2048),
         "image: WebP of 2049 by 2048 exceeds the limit of 4 Mi pixels"},
        {"16384 by 16384 does not overflow the check", webpHeaderOnly(16384, 16384),
         "image: WebP of 16384 by 16384 exceeds the limit of 4 Mi pixels"},
        {"an empty block", std::string(), "image: no data to decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture capture;
        int32_t w = -1, h = -1;
        EXPECT_EQ(imageDecodeMemory(bytesOf(c.bytes), c.bytes.size(), &w, &h), nullptr);
        std::string err = capture.take();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("[ERROR]"), std::string::npos) << err;
        EXPECT_EQ(w, -1);
    }
}

TEST(ImageDecode, LosslessWebPIsExact) {
    std::vector<uint8_t> src = picture(7, 5, [](int x, int y) {
        return Rgba{(uint8_t)(x * 30), (uint8_t)(y * 50), (uint8_t)(x + y), (uint8_t)(255 - x * y)};
    });
    std::string webp = webpLossless(7, 5, src);
    ASSERT_FALSE(webp.empty());
    int32_t w = 0, h = 0;
    uint8_t* px = imageDecodeMemory(bytesOf(webp), webp.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(memcmp(px, src.data(), src.size()), 0);
    imageFree(px);
}

// 300 x 200 at side 100: the centre 200 x 200 square from x = 50, each
// thumbnail pixel the average of a 2 x 2 block. Red outside the square
// must not show; black and white columns average to grey.
TEST(ImageThumbnail, ShrinkUsesTheCentreSquareAndAveragesBlocks) {
    std::vector<uint8_t> src = picture(300, 200, [](int x, int) {
        if (x < 50 || x >= 250) return Rgba{255, 0, 0, 255};
        return x % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    Thumb t;
    ASSERT_TRUE(thumbnail(png(300, 200, src), 100, 100, &t));
    ASSERT_EQ(t.w, 100);
    ASSERT_EQ(t.h, 100);
    for (int y = 0; y < 100; y += 9)
        for (int x = 0; x < 100; x += 9) {
            const uint8_t* p = t.at(x, y);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(p[0], 128, 6);
            EXPECT_NEAR(p[1], 128, 6);
            EXPECT_NEAR(p[2], 128, 6);
            EXPECT_EQ(p[3], 255);
        }
}

// Transparent samples add nothing to the colour: opaque red beside
// transparent green averages to red at half alpha, not to olive.
TEST(ImageThumbnail, ShrinkWeightsColourByAlpha) {
    std::vector<uint8_t> src =
        picture(200, 200, [](int x, int) { return x % 2 ? Rgba{0, 255, 0, 0} : Rgba{255, 0, 0, 255}; });
    Thumb t;
    ASSERT_TRUE(thumbnail(png(200, 200, src), 100, 100, &t));
    ASSERT_EQ(t.w, 100);
    for (int y = 5; y < 100; y += 30)
        for (int x = 5; x < 100; x += 30) {
            const uint8_t* p = t.at(x, y);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_GE(p[0], 230);
            EXPECT_LE(p[1], 25);
            EXPECT_NEAR(p[3], 128, 1);
        }
}

// 50 x 80 at side 100: the centre 50 x 50 square from y = 15, enlarged
// bilinearly: a black | white edge becomes a ramp, blue bands outside the
// square never show.
TEST(ImageThumbnail, EnlargeIsBilinearOverTheCentreSquare) {
    std::vector<uint8_t> src = picture(50, 80, [](int x, int y) {
        if (y < 15 || y >= 65) return Rgba{0, 0, 255, 255};
        return x < 25 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
    });
    Thumb t;
    ASSERT_TRUE(thumbnail(png(50, 80, src), 100, 100, &t));
    ASSERT_EQ(t.w, 100);
    ASSERT_EQ(t.h, 100);
    for (int y : {0, 50, 99}) {
        SCOPED_TRACE(y);
        for (int x = 0; x < 100; x += 11) EXPECT_LE(abs((int)t.at(x, y)[2] - (int)t.at(x, y)[0]), 12) << x;
        EXPECT_LE(t.at(10, y)[0], 12);
        EXPECT_GE(t.at(90, y)[0], 243);
        // Source x = 24.25 and 24.75: a quarter and three quarters white.
        EXPECT_NEAR(t.at(49, y)[0], 64, 20);
        EXPECT_NEAR(t.at(50, y)[0], 191, 20);
    }
}

TEST(ImageThumbnail, TransparentSourceGivesATransparentThumbnail) {
    std::vector<uint8_t> src = picture(40, 30, [](int, int) { return Rgba{200, 100, 50, 0}; });
    for (int side : {20, 64}) {  // shrinking and enlarging
        Thumb t;
        ASSERT_TRUE(thumbnail(png(40, 30, src), side, 0, &t)) << side;
        ASSERT_EQ(t.w, side);
        for (size_t i = 3; i < t.rgba.size(); i += 4) ASSERT_EQ(t.rgba[i], 0) << side << " at " << i / 4;
    }
}

// Quality 0 or below is the default 80: the same bytes as asking for 80.
TEST(ImageThumbnail, QualityZeroOrBelowEncodesAtEighty) {
    std::vector<uint8_t> src = picture(64, 64, [](int x, int y) {
        return Rgba{(uint8_t)(x * 4), (uint8_t)(y * 4), (uint8_t)((x * y) & 255), 255};
    });
    std::string source = png(64, 64, src);
    auto encode = [&](float q) {
        size_t size = 0;
        uint8_t* webp = imageThumbnailWebp(bytesOf(source), source.size(), 32, &size, q);
        std::string s(webp ? (const char*)webp : "", size);
        imageFree(webp);
        return s;
    };
    std::string at80 = encode(80), at5 = encode(5);
    ASSERT_FALSE(at80.empty());
    ASSERT_FALSE(at5.empty());
    EXPECT_NE(at80, at5);
    EXPECT_EQ(encode(0), at80);
    EXPECT_EQ(encode(-1), at80);
}

TEST(ImageThumbnail, RefusalsGiveNullAndSizeZero) {
    std::string source = png(8, 8, picture(8, 8, [](int, int) { return Rgba{1, 2, 3, 255}; }));
    struct Case {
        const char* what;
        std::string bytes;
        int side;
        float quality;
        const char* message;
    } cases[] = {
        {"side 0", source, 0, 80, "image: thumbnail side 0 is outside 1 to 4096"},
        {"side 4097", source, 4097, 80, "image: thumbnail side 4097 is outside 1 to 4096"},
        {"side -3", source, -3, 80, "image: thumbnail side -3 is outside 1 to 4096"},
        {"quality above 100", source, 16, 150, "image: WebP quality 150.0 is invalid"},
        {"undecodable bytes", "not a picture", 16, 80, "image: the data is neither WebP, JPEG nor PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture capture;
        size_t size = 99;
        EXPECT_EQ(imageThumbnailWebp(bytesOf(c.bytes), c.bytes.size(), c.side, &size, c.quality), nullptr);
        EXPECT_EQ(size, 0u);
        std::string err = capture.take();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("[ERROR]"), std::string::npos) << err;
    }
    EXPECT_EQ(imageThumbnailWebp(bytesOf(source), source.size(), 16, nullptr, 80), nullptr);
    // The largest side is allowed.
    Thumb t;
    ASSERT_TRUE(thumbnail(source, 4096, 50, &t));
    EXPECT_EQ(t.w, 4096);
    EXPECT_EQ(t.h, 4096);
}

TEST(TextureLoadWebp, MakesATextureOrLogsWhyNot) {
    uitest::Harness ui(64, 64);
    ASSERT_NE(ui.ctx, nullptr);
    std::string webp = webpLossless(3, 2, picture(3, 2, [](int, int) { return Rgba{9, 9, 9, 255}; }));
    Texture* t = textureLoadWebp(contextRenderer(ui.ctx), bytesOf(webp), webp.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(textureWidth(t), 3);
    EXPECT_EQ(textureHeight(t), 2);
    textureDestroy(t);

    StderrCapture capture;
    EXPECT_EQ(textureLoadWebp(nullptr, bytesOf(webp), webp.size()), nullptr);
    EXPECT_EQ(textureLoadWebp(contextRenderer(ui.ctx), nullptr, 0), nullptr);
    std::string err = capture.take();
    EXPECT_NE(err.find("image: a 3 by 2 texture could not be created"), std::string::npos) << err;
    EXPECT_NE(err.find("image: no data to decode"), std::string::npos) << err;
}

namespace {

// Binary PNM pictures: whole ones decode; data shorter than the pixels its
// header names is refused; a picture cut inside its pixels decodes without
// any read past the data (the sanitizer build would stop on one).
TEST(ImagePnm, CutPicturesAreRefusedOrReadSafely) {
    std::string grey = "P5\n# made by hand\n3 2\n255\n" + std::string("\x10\x20\x30\x40\x50\x60", 6);
    std::string colour = "P6 2 1 255\n" + std::string("\xFF\x00\x00\x00\xFF\x00", 6);
    std::string big = "P6 100 100 255\n" + std::string(29990, '\x40');  // 30,000 bytes named, 29,990 there
    const struct {
        std::string data;
        bool ok;
    } cases[] = {
        {grey, true},
        {colour, true},
        {grey.substr(0, grey.size() - 1), true},
        {big, true},
        {"P6\r836\r2666\n2666[\n", false},  // what the fuzzer found: a big header, no pixels
        {std::string("P6\r8#6+2662?66\r836\r2662FF\0\x00" "83\n8[Z\n7\n6\xA3[\n", 40), false},
        // 16-bit samples (a maximum above 255) are refused: the decoder read
        // past its own buffer on the first (found by fuzzing) and took the
        // samples' bytes the wrong way round.
        {std::string("P59\r2\n\r266\n666\nZZZZZZZZZZZZZZ%ZZ#\x08\x0C\x05\x00 b\x00\x00Z67", 44), false},
        {"P5 2 1 65535\n" + std::string("\x12\x34\xAB\xCD", 4), false},
        {"P6 1 1 1000\n" + std::string("\x03\xE8\x00\x00\x01\xF4", 6), false},
        {"P5 2 1 255\n" + std::string("\x12\x34", 2), true},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        uint8_t* pixels = imageDecodeMemory((const uint8_t*)c.data.data(), c.data.size(), &w, &h);
        EXPECT_EQ(pixels != nullptr, c.ok) << c.data.substr(0, 12);
        if (pixels && c.data == colour) {
            EXPECT_EQ(w, 2);
            EXPECT_EQ(h, 1);
            EXPECT_EQ(pixels[0], 0xFF);
            EXPECT_EQ(pixels[5], 0xFF);
        }
        imageFree(pixels);
    }
}

}  // namespace
