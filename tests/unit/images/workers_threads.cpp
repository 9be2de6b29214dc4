// The image workers, texture files, scaling, decoding and the disk side of
// the image cache, on local pictures made by ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "controls/image.h"
#include "core/platform.h"
#include "core/files.h"
#include "gpu/renderer.h"
#include "images/workers.h"
#include "images/images.h"
#include "test_util.h"
#include "ui/context.h"

namespace {

// Runs the image code on small real pictures and checks sizes, pixels, slot states and log text.
// The first tests call the scaler, texture file coder and decoder directly. The cache tests go
// through the global g_imageCache: imagesPump makes one pass, imageGetAt asks for a picture and
// takes a slot for it, workers turn requests into results, and a later pump uploads those as
// textures. A picture therefore needs repeated passes of pump then ask, which Cache::draw wraps.
// Since that record is shared, each test has one Cache alive at a time and frees it at the end.
bool makePicture(const std::string& path, const std::string& size, const std::string& fill = "xc:red") {
    // ImageMagick picks the output format from the extension of the path, so the same call makes
    // PNG, JPEG, GIF or WebP. An "xc:" source is a canvas of one colour, which lets tests predict
    // each pixel up to lossy coding.
    RunResult r = runProgram({"/usr/bin/convert", "-size", size, fill, path}, {}, 60);
    return r.status == 0 && pathExists(path);
}

// A UI context on the headless window layer, for the pump's uploads.
struct Window {
    UiContext* ctx = nullptr;
    Window() {
        WindowDesc d = {};
        d.title = "images";
        d.width = 64;
        d.height = 64;
        PlatformWindow* w = createWindowImpl(&d);
        ctx = contextInitWindow(w, 64, 64, nullptr);
    }
    // Tests that use both declare Window before Cache. Locals are destroyed in reverse order, so
    // the cache is freed while the context its pictures were uploaded through still exists.
    ~Window() { contextFree(ctx); }
};

// The cache record over a fresh cache and data folder.
struct Cache {
    // The destructor body of Cache runs before its members are destroyed, so imageCacheFree is
    // called while this folder object is still alive.
    TempDir dir;
    std::string cacheFolder, dataFolder, shots;
    bool ok = false;
    // With start false the folders are made but imageCacheInit is not called, so no workers run;
    // that suits tests of the address rules alone. The outcome of init is kept in ok, because a
    // constructor cannot use ASSERT.
    explicit Cache(bool start = true) {
        cacheFolder = dir.file("cache");
        dataFolder = dir.file("data");
        // The trailing slash matters: tests append file names directly to shots, and local
        // pictures are accepted only under this folder.
        shots = dataFolder + "/screenshots/";
        mkdir(dataFolder.c_str(), 0700);
        mkdir(shots.c_str(), 0700);
        if (start) ok = imageCacheInit(&g_imageCache, cacheFolder.c_str(), dataFolder.c_str());
    }
    ~Cache() { imageCacheFree(&g_imageCache); }
    // Finds a slot without asking for the picture, so a lookup does not count as a use or take a
    // slot. The kind goes into the hash, so one address drawn as IMAGE_PLAIN and as IMAGE_AVATAR
    // has two slots. Returns null when the address has none.
    ImageSlot* slot(const std::string& address, int kind) {
        uint64_t key = imageAddressHash(address.c_str(), (uint64_t)kind);
        for (int i = 0; i < g_imageCache.slotCount; i++)
            if (g_imageCache.slots[i].key == key) return &g_imageCache.slots[i];
        return nullptr;
    }
    // Views ask every frame: pump, then ask, until the picture is ready or
    // the slot settles (passes 2 ms apart, bounded).
    Texture* draw(UiContext* ctx, const std::vector<std::pair<std::string, int>>& pictures, int local) {
        // Holds the answer for the final entry of the list only; callers that want the earlier
        // pictures ask for them again with imageGetAt.
        Texture* last = nullptr;
        waitFor(30000, [&] {
            imagesPump(ctx);
            bool all = true;
            // The loop does not stop at the first picture that is not ready. Each one must be
            // asked for in every pass, since work for pictures that are no longer asked for is
            // dropped.
            for (auto& p : pictures) {
                last = imageGetAt(&g_imageCache, p.first.c_str(), p.second, local);
                ImageSlot* s = slot(p.first, p.second);
                // Only IMAGE_FAILED settles a slot without a texture. A slot waiting for a retry
                // keeps the loop going, as it may still become ready.
                if (!last && !(s && s->state == IMAGE_FAILED)) all = false;
            }
            return all;
        }, 2);
        return last;
    }
};

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = a;
    }
    return p;
}

}  // namespace

TEST(ImageScale, SizesByKind) {
    // The longer side is brought down to the limit of the kind and the other follows, rounded to
    // nearest: 1000x3000 at 128 gives 1000 * 128 / 3000 = 42.67, so 43. A side never falls below 1
    // (4000x1 gives 128x1), and a picture within the limit keeps its size (200x100). Avatars are
    // the exception: they come out 128x128, even from 20x30.
    struct Case {
        int w, h, kind, wantW, wantH;
    } cases[] = {
        {2000, 1000, IMAGE_PREVIEW, 384, 192}, {200, 100, IMAGE_PREVIEW, 200, 100}, {1000, 3000, IMAGE_PLAIN, 43, 128},
        {5000, 10, IMAGE_LARGE, 1280, 3},      {4000, 1, IMAGE_PLAIN, 128, 1},      {300, 200, IMAGE_AVATAR, 128, 128},
        {20, 30, IMAGE_AVATAR, 128, 128},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p = solid(c.w, c.h, 10, 20, 30, 255);
        int32_t w = 0, h = 0;
        uint8_t* out = imageScale(p.data(), c.w, c.h, c.kind, imageMaxSide(c.kind), &w, &h);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " kind " << c.kind;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " kind " << c.kind;
        EXPECT_EQ(out[0], 10);
        // The scaler may return the input buffer itself when there is nothing to scale. That
        // memory belongs to the vector, so freeing it here would release it twice.
        if (out != p.data()) free(out);
    }
}

TEST(ImageScale, BoxAverageUsesIntegerDivision) {
    // 4x1 -> 2x1 with the long side 2: (0,255) and (100,101) average to 127 and 100.
    uint8_t p[16] = {0, 0, 0, 255, 255, 255, 255, 255, 100, 0, 0, 255, 101, 0, 0, 255};
    int32_t w = 0, h = 0;
    // The limit is passed in rather than taken from imageMaxSide, so a picture of four pixels is
    // enough to force a halving.
    uint8_t* out = imageScale(p, 4, 1, IMAGE_PLAIN, 2, &w, &h);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[1], 127);
    // Byte 4 is the red of the second output pixel: (100 + 101) / 2 = 100.5, cut to 100. Rounding
    // to nearest would give 101 here and 128 for the first pixel.
    EXPECT_EQ(out[4], 100);
    EXPECT_EQ(out[3], 255);
    free(out);
}

TEST(ImageScale, AvatarIsTheCentredSquareCutRound) {
    // 300x200: red on the left 50 columns and the right 50, green in the
    // centred 200x200 square that the avatar must take.
    std::vector<uint8_t> p = solid(300, 200, 0, 255, 0, 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++)
            if (x < 50 || x >= 250) {
                uint8_t* px = &p[((size_t)y * 300 + x) * 4];
                px[0] = 255;
                px[1] = 0;
            }
    int32_t w = 0, h = 0;
    uint8_t* out = imageScale(p.data(), 300, 200, IMAGE_AVATAR, 128, &w, &h);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 128);
    auto at = [&](int x, int y) { return out + ((size_t)y * 128 + x) * 4; };
    // Walks the middle row and the middle column from edge to edge. Green has a red channel of 0,
    // so a crop off by even a little would show as a value above 0 near one end.
    for (int i = 0; i < 128; i++) {
        EXPECT_EQ(at(i, 64)[0], 0) << i;  // no red column got in
        EXPECT_EQ(at(64, i)[0], 0) << i;
    }
    // The corners lie outside the inscribed disc, so they must be fully transparent.
    for (auto [x, y] : {std::pair{0, 0}, {127, 0}, {0, 127}, {127, 127}}) EXPECT_EQ(at(x, y)[3], 0);
    EXPECT_EQ(at(64, 64)[3], 200);
    EXPECT_EQ(at(63, 63)[3], 200);
    // The edge is one pixel soft: half covered on the disc's rim.
    EXPECT_GT(at(0, 64)[3], 0);
    EXPECT_LT(at(0, 64)[3], 200);
    free(out);
}

TEST(ImageTextureFile, RoundTripAndDamage) {
    std::vector<uint8_t> p = solid(7, 5, 1, 2, 3, 4);
    size_t length = 0;
    uint8_t* file = imageTextureEncode(p.data(), 7, 5, &length);
    ASSERT_NE(file, nullptr);
    ASSERT_GT(length, IMAGE_TEXTURE_HEADER);
    int32_t w = 0, h = 0;
    uint8_t* back = imageTextureParse(file, length, &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(memcmp(back, p.data(), p.size()), 0);
    free(back);

    // Each case spoils one thing in a fresh copy of a good file. The cases show the layout: four
    // bytes of magic at 0, width at 4 and height at 8, both little-endian. Width 8 is within the
    // limits but disagrees with the 7x5 pixels stored, so the parser must compare the sizes with
    // the data as well as check their range.
    struct Damage {
        const char* what;
        size_t offset;
        uint32_t value;  // written little-endian at offset; length cut when offset is 0
        size_t cut;
    } damage[] = {
        {"width 0", 4, 0, 0},     {"width 1281", 4, 1281, 0}, {"height 0", 8, 0, 0},
        {"height 1281", 8, 1281, 0}, {"other width", 4, 8, 0}, {"bad magic", 0, 0x31584e57, 0},
        {"cut block", 0, 0, 3},   {"header only", 0, 0, 1000},
    };
    for (const Damage& d : damage) {
        std::vector<uint8_t> bad(file, file + length);
        // A cut at least as long as the data after the header leaves just the header, so 1000
        // means "drop everything else" without underflowing the subtraction. A cut of 3 removes
        // the last three bytes.
        if (d.cut) bad.resize(d.cut >= bad.size() - IMAGE_TEXTURE_HEADER ? IMAGE_TEXTURE_HEADER : bad.size() - d.cut);
        else
            for (int i = 0; i < 4; i++) bad[d.offset + i] = (uint8_t)(d.value >> (8 * i));
        EXPECT_EQ(imageTextureParse(bad.data(), bad.size(), &w, &h), nullptr) << d.what;
    }
    free(file);
    // The encoder keeps the same bounds as the parser: a side of 0 or of 1281 is refused, so it
    // does not write a file that could not be read back.
    EXPECT_EQ(imageTextureEncode(p.data(), 0, 5, &length), nullptr);
    EXPECT_EQ(imageTextureEncode(p.data(), 1281, 1, &length), nullptr);
}

TEST(ImageDecode, FormatsLimitsAndDamage) {
    TempDir dir;
    // 2048 * 2048 = 4194304 pixels is exactly 4 Mi and must pass. The 2049x2048 picture made
    // further down has 2048 pixels more and must fail, which pins the limit to an inclusive one.
    struct Case {
        const char* name;
        const char* size;
        int w, h;
    } good[] = {{"a.png", "3x2", 3, 2}, {"a.jpg", "16x8", 16, 8}, {"a.gif", "2x2", 2, 2},
                {"max.png", "2048x2048", 2048, 2048}};
    for (const Case& c : good) {
        ASSERT_TRUE(makePicture(dir.file(c.name), c.size)) << c.name;
        std::string bytes = readFile(dir.file(c.name));
        int32_t w = 0, h = 0;
        uint8_t* px = imageDecodeMemory((const uint8_t*)bytes.data(), bytes.size(), &w, &h);
        ASSERT_NE(px, nullptr) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        // A threshold instead of 255, because JPEG is lossy and pure red may come back slightly
        // changed.
        EXPECT_GT(px[0], 200) << c.name;  // red
        EXPECT_EQ(px[3], 255) << c.name;
        imageFree(px);
    }
    ASSERT_TRUE(makePicture(dir.file("big.png"), "2049x2048"));
    std::string png = readFile(dir.file("max.png"));
    struct Bad {
        const char* what;
        std::string bytes;
        const char* message;
    } bad[] = {
        {"empty", "", "image: no data to decode"},
        {"11 bytes of RIFF", std::string("RIFF\0\0\0\0WEB", 11), "neither WebP, JPEG nor PNG"},
        {"text", "hello, not a picture at all", "neither WebP, JPEG nor PNG"},
        {"cut PNG", png.substr(0, png.size() / 2), "image: decode failed"},
        {"too many pixels", readFile(dir.file("big.png")), "2049 by 2048 exceeds the limit of 4 Mi pixels"},
    };
    for (const Bad& b : bad) {
        StderrCapture capture;
        // Starting at -1 shows that a failed decode leaves the sizes untouched, where 0 could be
        // mistaken for a written result.
        int32_t w = -1, h = -1;
        EXPECT_EQ(imageDecodeMemory((const uint8_t*)b.bytes.data(), b.bytes.size(), &w, &h), nullptr) << b.what;
        std::string err = capture.take();
        EXPECT_NE(err.find(b.message), std::string::npos) << b.what << ": " << err;
        EXPECT_EQ(w, -1) << b.what;
    }
    // Null data with a non-zero length is refused, and the size pointers may be null on that path.
    EXPECT_EQ(imageDecodeMemory(nullptr, 10, nullptr, nullptr), nullptr);
}

TEST(ImageDecode, WebP) {
    TempDir dir;
    ASSERT_TRUE(makePicture(dir.file("a.webp"), "5x4"));
    ASSERT_TRUE(makePicture(dir.file("big.webp"), "2049x2048"));
    std::string webp = readFile(dir.file("a.webp"));
    {
        // The first decode also finds out whether WebP is available. Only the exact "not linked
        // in" message skips the test; any other failure is reported with its log text. The block
        // ends this capture before the loop below starts its own.
        StderrCapture probe;
        int32_t w = 0, h = 0;
        uint8_t* px = imageDecodeMemory((const uint8_t*)webp.data(), webp.size(), &w, &h);
        std::string err = probe.take();
        if (!px && err.find("WebP support is not linked in") != std::string::npos)
            GTEST_SKIP() << "this build does not link libwebp";
        ASSERT_NE(px, nullptr) << err;
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 4);
        EXPECT_GT(px[0], 200);
        EXPECT_EQ(px[3], 255);
        imageFree(px);
    }
    struct Bad {
        const char* what;
        std::string bytes;
        const char* message;
    } bad[] = {
        {"RIFF and WEBP, no picture", std::string("RIFF\4\0\0\0WEBPxxxxxxxx", 20), "WebP header is damaged"},
        {"cut WebP", webp.substr(0, webp.size() - 6), "WebP decode failed for a 5 by 4 image"},
        {"too many WebP pixels", readFile(dir.file("big.webp")), "WebP of 2049 by 2048 exceeds the limit of 4 Mi"},
    };
    for (const Bad& b : bad) {
        StderrCapture capture;
        int32_t w = -1, h = -1;
        EXPECT_EQ(imageDecodeMemory((const uint8_t*)b.bytes.data(), b.bytes.size(), &w, &h), nullptr) << b.what;
        std::string err = capture.take();
        EXPECT_NE(err.find(b.message), std::string::npos) << b.what << ": " << err;
    }
}

TEST(ImageCacheDisk, SetupPurgesPngAndTrimsOverTheLimit) {
    TempDir dir;
    std::string cacheFolder = dir.file("cache");
    std::string images = cacheFolder + "/images", thumbs = cacheFolder + "/thumbs";
    ASSERT_EQ(mkdir(cacheFolder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(images.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(thumbs.c_str(), 0700), 0);
    // Six sparse files of 100 MiB, oldest first: 600 MiB in all.
    std::vector<std::string> files;
    for (int i = 0; i < 6; i++) {
        // Even numbers go to images and odd ones to thumbs, so neither folder is over the limit
        // alone (300 MiB each). Only a total over both folders triggers the trim.
        std::string path = (i % 2 ? thumbs : images) + "/f" + std::to_string(i);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data. The test needs almost no disk space, yet
        // the cache must count the full 100 MiB of each file.
        ASSERT_EQ(ftruncate(fd, 100ll << 20), 0);
        // Access and modification times are set ten seconds apart, so the age order does not
        // depend on how quickly the files were created.
        struct timespec times[2] = {{1000000 + i * 10, 0}, {1000000 + i * 10, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
        files.push_back(path);
    }
    ASSERT_TRUE(writeFile(thumbs + "/old.png", "png"));
    // These three bytes are the odd 3 in the expected cacheBytes below. The PNG is also three
    // bytes long, but it is purged and must not be counted.
    ASSERT_TRUE(writeFile(thumbs + "/keep.vnx", "vnx"));
    StderrCapture capture;
    ASSERT_TRUE(imageCacheInit(&g_imageCache, cacheFolder.c_str(), dir.path.c_str()));
    std::string err = capture.take();
    EXPECT_FALSE(pathExists(thumbs + "/old.png"));
    EXPECT_TRUE(pathExists(thumbs + "/keep.vnx"));
    // 600 MiB and 3 bytes: the oldest file goes, and 500 MiB are left.
    EXPECT_FALSE(pathExists(files[0]));
    for (int i = 1; i < 6; i++) EXPECT_TRUE(pathExists(files[i])) << i;
    EXPECT_EQ(g_imageCache.cacheBytes, (500ull << 20) + 3);
    size_t first = err.find("images: the cache was over 512 MB, 1 old files removed");
    EXPECT_NE(first, std::string::npos) << err;
    // Searches again from just past the start of the first match, so a second trim message would
    // be found: the whole trim is reported once.
    EXPECT_EQ(err.find("the cache was over", first + 30), std::string::npos) << err;
    EXPECT_EQ(g_imageCache.started, IMAGE_WORKERS);
    imageCacheFree(&g_imageCache);
    EXPECT_EQ(g_imageCache.valid, 0);
    // Under the limit nothing goes and nothing is logged.
    StderrCapture quiet;
    // The same folders now hold 500 MiB and 3 bytes, under the 512 limit, so a second start must
    // leave them alone.
    ASSERT_TRUE(imageCacheInit(&g_imageCache, cacheFolder.c_str(), dir.path.c_str()));
    EXPECT_EQ(quiet.take().find("old files removed"), std::string::npos);
    imageCacheFree(&g_imageCache);
}

TEST(ImageCacheWorkers, LocalPictureBecomesATextureOfTheKindsSize) {
    Window win;
    ASSERT_NE(win.ctx, nullptr);
    Cache c;
    ASSERT_TRUE(c.ok);
    std::string wide = c.shots + "wide.png", tall = c.shots + "tall.jpg";
    ASSERT_TRUE(makePicture(wide, "2000x1000"));
    ASSERT_TRUE(makePicture(tall, "100x300", "xc:blue"));
    // One file is asked for under two kinds, so three slots are filled from two files. The
    // returned texture is that of the last pair, the avatar.
    Texture* t = c.draw(win.ctx, {{wide, IMAGE_PREVIEW}, {tall, IMAGE_PLAIN}, {tall, IMAGE_AVATAR}}, 1);
    ASSERT_NE(t, nullptr);
    Texture* a = imageGetAt(&g_imageCache, wide.c_str(), IMAGE_PREVIEW, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(textureWidth(a), 384);
    EXPECT_EQ(textureHeight(a), 192);
    Texture* b = imageGetAt(&g_imageCache, tall.c_str(), IMAGE_PLAIN, 1);
    ASSERT_NE(b, nullptr);
    // 100x300 at a limit of 128 gives 100 * 128 / 300 = 42.67, rounded to 43.
    EXPECT_EQ(textureWidth(b), 43);
    EXPECT_EQ(textureHeight(b), 128);
    EXPECT_EQ(textureWidth(t), 128);
    EXPECT_EQ(textureHeight(t), 128);
    // Local pictures write no texture files.
    int vnx = 0;
    // The walk counts whatever it finds in thumbs, whatever its name, so an entry of any kind
    // there would fail the test.
    dirWalk((c.cacheFolder + "/thumbs").c_str(), [](const char*, int, void* n) { ++*(int*)n; }, &vnx);
    EXPECT_EQ(vnx, 0);
}

TEST(ImageCacheWorkers, LocalAddressRules) {
    Cache c;
    ASSERT_TRUE(c.ok);
    std::string outside = c.dataFolder + "/secret.png";
    // The file really exists, so a null answer together with no slot taken comes from the address
    // rule and not from a missing picture.
    ASSERT_TRUE(makePicture(outside, "4x4"));
    // The second and third addresses begin with the allowed prefix but climb out of it with "..",
    // so comparing the prefix alone would let them through.
    const std::string refused[] = {outside, c.shots + "../secret.png", c.shots + "a/../../secret.png", "", "/etc/passwd"};
    for (const std::string& a : refused) {
        EXPECT_EQ(imageGetAt(&g_imageCache, a.c_str(), IMAGE_PLAIN, 1), nullptr) << a;
    }
    EXPECT_EQ(g_imageCache.slotCount, 0);
    EXPECT_EQ(imageGetAt(&g_imageCache, nullptr, IMAGE_PLAIN, 1), nullptr);
    // Inside the prefix a slot is taken.
    EXPECT_EQ(imageGetAt(&g_imageCache, (c.shots + "x.png").c_str(), IMAGE_PLAIN, 1), nullptr);
    EXPECT_EQ(g_imageCache.slotCount, 1);
}

TEST(ImageCacheWorkers, MissingOrBrokenLocalPictureEndsFailed) {
    Window win;
    Cache c;
    ASSERT_TRUE(c.ok);
    std::string broken = c.shots + "broken.png";
    ASSERT_TRUE(writeFile(broken, "not a picture"));
    StderrCapture capture;
    EXPECT_EQ(c.draw(win.ctx, {{broken, IMAGE_PLAIN}}, 1), nullptr);
    std::string err = capture.take();
    ImageSlot* s = c.slot(broken, IMAGE_PLAIN);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, IMAGE_FAILED);
    EXPECT_NE(err.find("failed, retry 1: decode"), std::string::npos) << err;
    // A local file is never removed for failing to decode.
    EXPECT_TRUE(pathExists(broken));
    // Failed for good: no more frames are wanted for it.
    imagesPump(win.ctx);
    imageGetAt(&g_imageCache, broken.c_str(), IMAGE_PLAIN, 1);
    EXPECT_EQ(g_imageCache.wantRedraw, 0);
}

TEST(ImageCacheWorkers, WithoutWorkersPicturesWaitInStateZero) {
    // Has to be set before Cache is built, because its constructor starts the workers. It goes
    // back to -1 right after, so that later caches start the usual number.
    imageWorkersFailStartAfter(0);
    Window win;
    Cache c;
    imageWorkersFailStartAfter(-1);
    // Init succeeds even with no worker running. Pictures then simply stay wanted, and the views
    // get null.
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(g_imageCache.started, 0);
    std::string pic = c.shots + "p.png";
    ASSERT_TRUE(makePicture(pic, "4x4"));
    for (int i = 0; i < 20; i++) {
        bool busy = imagesPump(win.ctx);
        EXPECT_EQ(imageGetAt(&g_imageCache, pic.c_str(), IMAGE_PLAIN, 1), nullptr);
        // From the second pass on a picture is already waiting, and still the pump must report no
        // work; otherwise a caller that redraws while busy would spin for ever.
        EXPECT_FALSE(busy);
    }
    EXPECT_EQ(c.slot(pic, IMAGE_PLAIN)->state, IMAGE_WANTED);
}

TEST(ImageCacheWorkers, OneWorkerStartedStillServes) {
    imageWorkersFailStartAfter(1);
    Window win;
    Cache c;
    imageWorkersFailStartAfter(-1);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(g_imageCache.started, 1);
    std::string pic = c.shots + "p.png";
    ASSERT_TRUE(makePicture(pic, "4x4"));
    EXPECT_NE(c.draw(win.ctx, {{pic, IMAGE_PLAIN}}, 1), nullptr);
}

TEST(ImageCacheWorkers, AtMostSixUploadsPerPassAndQueueLimit) {
    Window win;
    Cache c;
    ASSERT_TRUE(c.ok);
    // 120 pictures asked for in one frame.
    std::vector<std::string> pics;
    ASSERT_TRUE(makePicture(c.shots + "0.png", "8x8"));
    for (int i = 0; i < 120; i++) {
        std::string p = c.shots + std::to_string(i) + ".png";
        if (i) {
            // Hard links give 120 different addresses, and so 120 slots, from a single run of
            // ImageMagick.
            ASSERT_EQ(link((c.shots + "0.png").c_str(), p.c_str()), 0);
        }
        pics.push_back(p);
    }
    imagesPump(win.ctx);
    for (const std::string& p : pics) imageGetAt(&g_imageCache, p.c_str(), IMAGE_PLAIN, 1);
    // Let the workers fill the result queue without a pass of the pump.
    waitFor(30000, [] {
        // Workers add results from their own threads, so the count is read under the lock.
        pthread_mutex_lock(&g_imageCache.lock);
        int done = g_imageCache.resultCount;
        pthread_mutex_unlock(&g_imageCache.lock);
        // With 96 results waiting, the first passes have far more than six to upload. Without such
        // a backlog a pass might find fewer, and maxStep could stay below the limit it must equal.
        return done >= 96;
    }, 1);
    int ready = 0, maxStep = 0;
    waitFor(30000, [&] {
        if (ready >= 120) return true;
        imagesPump(win.ctx);
        int now = 0;
        // Asks for each picture again in every pass, which keeps them all in view and renews
        // requests that did not fit in the queue.
        for (const std::string& p : pics) now += imageGetAt(&g_imageCache, p.c_str(), IMAGE_PLAIN, 1) != nullptr;
        // The growth in ready pictures since the last pass is the number that pass uploaded. The
        // largest must be exactly the limit: more breaks the cap, less means it was never reached.
        maxStep = std::max(maxStep, now - ready);
        ready = now;
        return ready >= 120;
    }, 1);
    EXPECT_EQ(ready, 120);
    EXPECT_EQ(maxStep, IMAGE_UPLOADS_PER_PASS);
}

TEST(ImageCacheWorkers, SlotLimitAndReuseOfTheLeastRecentlyUsed) {
    // No workers: slots stay in state 0 and no download starts.
    imageWorkersFailStartAfter(0);
    // The addresses below are not local ones, so they need this origin to be allowed; otherwise
    // they would be refused before taking a slot.
    setenv("RUVVA_SERVICE_ORIGIN", "https://images.test", 1);
    Window win;
    Cache c;
    imageWorkersFailStartAfter(-1);
    ASSERT_TRUE(c.ok);
    auto address = [](int i) { return "https://images.test/p/" + std::to_string(i) + ".png"; };
    imagesPump(win.ctx);
    for (int i = 0; i < IMAGE_SLOTS_MAX; i++) imageGetAt(&g_imageCache, address(i).c_str(), IMAGE_PLAIN, 0);
    EXPECT_EQ(g_imageCache.slotCount, IMAGE_SLOTS_MAX);
    StderrCapture capture;
    // All slots were asked for in this same pass, so none may be taken over. The new address gets
    // null and a log line, and no picture in view loses its slot.
    EXPECT_EQ(imageGetAt(&g_imageCache, address(5000).c_str(), IMAGE_PLAIN, 0), nullptr);
    std::string err = capture.take();
    EXPECT_NE(err.find("images: 1024 slots are in use, https://images.test/p/5000.png is left without a picture"),
              std::string::npos)
        << err;
    EXPECT_EQ(c.slot(address(5000), IMAGE_PLAIN), nullptr);
    // Five passes later, with slot 7 asked for again in between, the new
    // address takes the least recently used slot: the first, slot 0.
    for (int i = 0; i < 5; i++) {
        imagesPump(win.ctx);
        // Asking for address 0 in the third pass makes it newer than the rest. Address 1 is then
        // the first of the oldest slots and the one replaced, as the last checks show.
        if (i == 2) imageGetAt(&g_imageCache, address(0).c_str(), IMAGE_PLAIN, 0);
    }
    imageGetAt(&g_imageCache, address(5000).c_str(), IMAGE_PLAIN, 0);
    EXPECT_EQ(g_imageCache.slotCount, IMAGE_SLOTS_MAX);
    EXPECT_NE(c.slot(address(5000), IMAGE_PLAIN), nullptr);
    EXPECT_NE(c.slot(address(0), IMAGE_PLAIN), nullptr);
    EXPECT_EQ(c.slot(address(1), IMAGE_PLAIN), nullptr);
    unsetenv("RUVVA_SERVICE_ORIGIN");
}

TEST(ImageCacheAddress, ServiceAndVideoHosts) {
    setenv("RUVVA_SERVICE_ORIGIN", "https://service.test:8443", 1);
    setenv("RUVVA_VIDEO_THUMB_ORIGIN", "https://thumbs.test", 1);
    // Built without init: the allow rule is called directly, so no workers or downloads are
    // involved.
    Cache c(false);
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://service.test/a.png", true},
        {"https://service.test:81/a.png", true},
        {"http://service.test:81/a.png", false},
        {"http://service.test/a.png", false},
        {"https://service.test:x@evil.test/a.png", false},
        {"https://service.test@evil.test/a.png", false},
        {"https://user:pw@service.test/a.png", false},
        {"https://www.service.test/a.png", true},
        {"https://service.test", true},
        {"https://service.test?x", true},
        {"https://service.test.evil/a.png", false},
        {"https://evil.test/service.test/a.png", false},
        {"https://xservice.test/a.png", false},
        {"ftp://service.test/a.png", false},
        {"file:///etc/passwd", false},
        {"https://thumbs.test/vi/abcdefghijk/mqdefault.jpg", true},
        {"https://thumbs.test/vi/abc-efg_ijk/hqdefault.jpg", true},
        {"https://thumbs.test/vi/abcdefghijk/default.jpg", true},
        {"https://thumbs.test/vi/abcdefghijk/maxres.jpg", false},
        {"https://thumbs.test/vi/abcdefghij/default.jpg", false},
        {"https://thumbs.test/vi/abcdefghi!k/default.jpg", false},
        {"https://thumbs.test/vi/abcdefghijk/default.jpg?x", false},
        {"https://thumbs.test/other.jpg", false},
    };
    for (const Case& k : cases) EXPECT_EQ(imageAddressAllowed(&g_imageCache, k.address, 0), k.allowed) << k.address;
    unsetenv("RUVVA_SERVICE_ORIGIN");
    unsetenv("RUVVA_VIDEO_THUMB_ORIGIN");
}

TEST(ImageCacheWorkers, WorkForPicturesOutOfViewIsDropped) {
    Window win;
    Cache c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(makePicture(c.shots + "0.png", "8x8"));
    std::vector<std::string> pics;
    for (int i = 0; i < 120; i++) {
        std::string p = c.shots + std::to_string(i) + ".png";
        if (i) {
            ASSERT_EQ(link((c.shots + "0.png").c_str(), p.c_str()), 0);
        }
        pics.push_back(p);
    }
    imagesPump(win.ctx);
    for (const std::string& p : pics) imageGetAt(&g_imageCache, p.c_str(), IMAGE_PLAIN, 1);
    // Never asked for again: queued requests go after 4 frames, finished
    // pictures after 5, and only the first 4 passes may upload (6 each).
    bool busy = true;
    waitFor(30000, [&] {
        // Once the pump reports that it is idle it is not called again, so the states checked
        // below are those at the moment the work ran out.
        if (busy) busy = imagesPump(win.ctx);
        return !busy;
    }, 1);
    EXPECT_FALSE(busy);
    int ready = 0, wanted = 0;
    for (const std::string& p : pics) {
        int s = c.slot(p, IMAGE_PLAIN)->state;
        ready += s == IMAGE_READY;
        wanted += s == IMAGE_WANTED;
    }
    // Four passes of six uploads allow at most 24 ready pictures. How many there are depends on
    // the speed of the workers, so only the upper bound is checked.
    EXPECT_LE(ready, 4 * IMAGE_UPLOADS_PER_PASS);
    // Dropped work puts its slot back to wanted. No slot may be left failed or stuck halfway, or
    // it would not load when drawn again.
    EXPECT_EQ(ready + wanted, 120);
    pthread_mutex_lock(&g_imageCache.lock);
    EXPECT_EQ(g_imageCache.requestCount, 0);
    EXPECT_EQ(g_imageCache.resultCount, 0);
    pthread_mutex_unlock(&g_imageCache.lock);
    // Drawn again, they all come.
    EXPECT_NE(c.draw(win.ctx, {{pics[119], IMAGE_PLAIN}, {pics[0], IMAGE_PLAIN}}, 1), nullptr);
}

TEST(ImageCacheWorkers, UploadWithoutARendererCountsAsAFailure) {
    Cache c;
    ASSERT_TRUE(c.ok);
    std::string pic = c.shots + "p.png";
    ASSERT_TRUE(makePicture(pic, "4x4"));
    StderrCapture capture;
    waitFor(30000, [&] {
        // No context means nothing to upload to, but the workers still read and decode the file,
        // so the failure comes at the texture step.
        imagesPump(nullptr);
        imageGetAt(&g_imageCache, pic.c_str(), IMAGE_PLAIN, 1);
        // The slot exists by now because imageGetAt above took it. Unlike a local file that cannot
        // be decoded, which ends in IMAGE_FAILED, a failed upload waits for another try.
        return c.slot(pic, IMAGE_PLAIN)->state == IMAGE_RETRY_WAIT;
    }, 1);
    std::string err = capture.take();
    EXPECT_EQ(c.slot(pic, IMAGE_PLAIN)->state, IMAGE_RETRY_WAIT);
    EXPECT_NE(err.find("p.png failed, retry 1: texture"), std::string::npos) << err;
}
