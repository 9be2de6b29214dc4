// The image cache against the stand-in service over HTTPS on loopback:
// pictures made by ImageMagick are downloaded, decoded, scaled and uploaded
// through the headless renderer; the addresses that are refused, failures,
// limits and the disk cache across runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "images/workers.h"
#include "images/images.h"
#include "base/json.h"
#include "core/arena.h"
#include "standin.h"
#include "test_util.h"
#include "ui/context.h"

namespace {

// ImageMagick picks the format from the file name's ending, and "xc:" fills the whole canvas with
// one colour. False means that the tool failed or wrote no file.
bool makePicture(const std::string& path, const std::string& size, const std::string& fill = "xc:red") {
    RunResult r = runProgram({"/usr/bin/convert", "-size", size, fill, path}, {}, 60);
    return r.status == 0 && pathExists(path);
}

struct Window {
    UiContext* ctx = nullptr;
    Window() {
        WindowDesc d = {};
        d.title = "images";
        d.width = 64;
        d.height = 64;
        ctx = contextInitWindow(createWindowImpl(&d), 64, 64, nullptr);
    }
    ~Window() { contextFree(ctx); }
};

// Pictures come over HTTPS only: one test authority for the whole run, made
// before the first request because the client reads its trust setting then.
const TestCerts& certs() {
    // The folder is made on the first call and never deleted, so the certificate files stay on
    // disk for each later fixture's service.
    static TempDir* folder = nullptr;
    static TestCerts made;
    if (!folder) {
        folder = new TempDir();
        EXPECT_TRUE(made.make(folder->path));
        setenv(HTTP_CA_FILE_VARIABLE, made.caFile.c_str(), 1);
    }
    return made;
}

// The stand-in serving a folder of pictures, and a cache over fresh folders.
struct Fixture {
    // Members are destroyed in reverse order, after the destructor body: the body frees the image
    // cache while the window's context still exists, then the window goes, the environment guard
    // and the service follow, and this folder comes last.
    TempDir dir;
    std::string root, cacheFolder, dataFolder;
    Standin service;
    EnvGuard env;
    Window win;

    bool start() {
        root = dir.file("root");
        cacheFolder = dir.file("cache");
        dataFolder = dir.file("data");
        mkdir(root.c_str(), 0700);
        mkdir(dataFolder.c_str(), 0700);
        // Calling certs() here also sets the authority's variable, before anything in the test
        // sends a request. The service's origin is read only once it has started, so the variable
        // below is set after that and before the cache is opened.
        if (!service.start({"--root", root}, certs().certFile, certs().keyFile)) return false;
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        // The cache is one global object, so only one Fixture may be alive at a time.
        // imageCacheInit makes the cache folder itself; the other two are made above.
        return win.ctx && imageCacheInit(&g_imageCache, cacheFolder.c_str(), dataFolder.c_str());
    }
    ~Fixture() { imageCacheFree(&g_imageCache); }
    std::string url(const std::string& path) const { return service.origin + path; }
    ImageSlot* slot(const std::string& address, int kind) {
        // The kind seeds the hash, so one address shown in two kinds has two slots with states of
        // their own. Null means that no slot has been made for that pair.
        uint64_t key = imageAddressHash(address.c_str(), (uint64_t)kind);
        for (int i = 0; i < g_imageCache.slotCount; i++)
            if (g_imageCache.slots[i].key == key) return &g_imageCache.slots[i];
        return nullptr;
    }
    int state(const std::string& address, int kind) {
        ImageSlot* s = slot(address, kind);
        return s ? s->state : -1;
    }
    // One pass of the loop as the views make it: the pump, then the pictures
    // drawn. Returns how many are ready.
    int pass(const std::vector<std::pair<std::string, int>>& pictures) {
        imagesPump(win.ctx);
        int ready = 0;
        // Asking for a picture at an allowed address is also what creates its slot and marks it as
        // drawn in this frame. An empty list therefore lets a frame go by in which the pictures
        // count as unused.
        for (auto& p : pictures) ready += imageGetAt(&g_imageCache, p.first.c_str(), p.second, 0) != nullptr;
        return ready;
    }
    // Passes of 2 ms until every picture is ready or failed for good (at
    // most 20 s).
    bool settle(const std::vector<std::pair<std::string, int>>& pictures) {
        return waitFor(20000, [&] {
            int ready = pass(pictures), failed = 0;
            // A failed picture counts as settled, so true does not mean that the textures exist.
            // Tests check the state or the texture afterwards.
            for (auto& p : pictures) failed += state(p.first, p.second) == IMAGE_FAILED;
            return ready + failed == (int)pictures.size();
        }, 2);
    }
    // How often the stand-in was asked for a path.
    int requestsFor(const std::string& path) {
        int n = 0;
        for (const StandinRequest& r : service.requests())
            n += r.path.compare(0, path.size(), path) == 0;  // the query may follow
        return n;
    }
    std::string downloadFile(const std::string& address) {
        char path[IMAGE_PATH_MAX];
        imageDownloadPath(&g_imageCache, address.c_str(), path);
        return path;
    }
    std::string textureFile(const std::string& address, int kind) {
        char path[IMAGE_PATH_MAX];
        imageTexturePath(&g_imageCache, address.c_str(), kind, path);
        return path;
    }
};

}  // namespace

TEST(ImagesNet, DownloadedDecodedScaledAndUploadedOnce) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(makePicture(f.root + "/shot.png", "2000x1000"));
    ASSERT_TRUE(makePicture(f.root + "/face.jpg", "300x200", "xc:blue"));
    std::string shot = f.url("/files/shot.png"), face = f.url("/files/face.jpg");
    std::vector<std::pair<std::string, int>> pics = {
        {shot, IMAGE_PREVIEW}, {shot, IMAGE_LARGE}, {face, IMAGE_AVATAR}, {face, IMAGE_PLAIN}};
    ASSERT_TRUE(f.settle(pics));
    // The expected sizes keep the picture's proportions: 2000x1000 becomes 384x192 and 1280x640,
    // and 300x200 becomes 128 by 200 * 128 / 300 = 85.3, cut to 85. The avatar is the exception, a
    // 128x128 square.
    struct Want {
        std::string address;
        int kind, w, h;
    } want[] = {{shot, IMAGE_PREVIEW, 384, 192}, {shot, IMAGE_LARGE, 1280, 640}, {face, IMAGE_AVATAR, 128, 128},
                {face, IMAGE_PLAIN, 128, 85}};
    for (const Want& w : want) {
        Texture* t = imageGetAt(&g_imageCache, w.address.c_str(), w.kind, 0);
        ASSERT_NE(t, nullptr) << w.address << " " << w.kind;
        EXPECT_EQ(textureWidth(t), w.w) << w.kind;
        EXPECT_EQ(textureHeight(t), w.h) << w.kind;
        EXPECT_TRUE(pathExists(f.textureFile(w.address, w.kind))) << w.kind;
    }
    // Two kinds of one address: one download, one file named by the hash.
    EXPECT_EQ(f.requestsFor("/files/shot.png"), 1);
    EXPECT_EQ(f.requestsFor("/files/face.jpg"), 1);
    EXPECT_EQ(readFile(f.downloadFile(shot)), readFile(f.root + "/shot.png"));
    char expected[64];
    // File names use the hash with seed 0, without the kind; the size and "round" at the end tell
    // the kinds apart.
    snprintf(expected, sizeof expected, "/%016llx-128-round.vnx",
             (unsigned long long)imageAddressHash(face.c_str(), 0));
    EXPECT_NE(f.textureFile(face, IMAGE_AVATAR).find(expected), std::string::npos);
    EXPECT_EQ(g_imageCache.wantRedraw, 0);
    EXPECT_GT(g_imageCache.cacheBytes, 0u);
}

TEST(ImagesNet, OtherHostsGetNothingAndNoSlot) {
    Fixture f;
    ASSERT_TRUE(f.start());
    // The picture really exists on the service, so an address that slipped through to it could be
    // served and would be counted below.
    ASSERT_TRUE(makePicture(f.root + "/a.png", "20x20"));
    const std::string port = std::to_string(f.service.port);
    // The stand-in answers for localhost; none of these may reach it or
    // anything else.
    const std::vector<std::string> refused = {
        "http://127.0.0.2/files/a.png", "http://localhost/files/a.png", "ftp://127.0.0.1/a.png", "/files/a.png",
        "http://127.0.0.1.evil/a.png",
        // Plain HTTP to the service's own host.
        "http://localhost:" + port + "/files/a.png",
        // User information in front of another host.
        "https://localhost:x@evil.example/a.png", "https://localhost:" + port + "@127.0.0.1:" + port + "/files/a.png",
        "https://user@localhost:" + port + "/files/a.png", "https://localhost;x@evil.example/a.png",
        // The name as a prefix or a part of another host.
        "https://localhost.evil.example/a.png", "https://evil.localhost/a.png", "https://wwwXlocalhost/a.png",
        "https://localhostx:" + port + "/files/a.png", "https://localhost%2eevil.example/a.png",
        "HTTPS//localhost/a.png", "https://localhost\\@evil.example/a.png",
        "https://local host/a.png"};
    // Three passes give a wrongly made slot the chance to start its download before the counts are
    // checked.
    for (int i = 0; i < 3; i++) {
        f.pass({});
        for (const std::string& a : refused) {
            EXPECT_FALSE(imageAddressAllowed(&g_imageCache, a.c_str(), 0)) << a;
            EXPECT_EQ(imageGetAt(&g_imageCache, a.c_str(), IMAGE_PLAIN, 0), nullptr) << a;
        }
    }
    EXPECT_EQ(g_imageCache.slotCount, 0);
    EXPECT_EQ(g_imageCache.wantRedraw, 0);
    EXPECT_EQ(f.requestsFor("/files/a.png"), 0);
    // The host itself, any case, any port, and its "www." name pass.
    const std::vector<std::string> passed = {f.url("/files/a.png"), "https://LocalHost:" + port + "/files/a.png",
                                             "https://www.localhost/a.png", "https://localhost/a.png"};
    for (const std::string& a : passed)
        EXPECT_TRUE(imageAddressAllowed(&g_imageCache, a.c_str(), 0)) << a;
}

TEST(ImagesNet, SecondRunReusesDownloadsAndTextureFiles) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(makePicture(f.root + "/a.png", "640x480", "xc:green"));
    ASSERT_TRUE(makePicture(f.root + "/b.png", "50x50"));
    std::string a = f.url("/files/a.png"), b = f.url("/files/b.png");
    std::vector<std::pair<std::string, int>> pics = {{a, IMAGE_PREVIEW}, {b, IMAGE_PREVIEW}};
    ASSERT_TRUE(f.settle(pics));
    std::string aTex = f.textureFile(a, IMAGE_PREVIEW), bTex = f.textureFile(b, IMAGE_PREVIEW);
    std::string aFile = f.downloadFile(a), bFile = f.downloadFile(b);
    // Second run with the service gone: everything comes from the disk.
    imageCacheFree(&g_imageCache);
    f.service.stop();
    // A's texture file is damaged and b's removed: a is decoded from its
    // download again (and its texture file rewritten), b likewise.
    std::string good = readFile(aTex);
    ASSERT_GT(good.size(), IMAGE_TEXTURE_HEADER);
    std::string damaged = good;
    damaged[4] = 0;  // width 0
    ASSERT_TRUE(writeFile(aTex, damaged));
    ASSERT_EQ(unlink(bTex.c_str()), 0);
    // Opening the cache again on the same folders plays a new run: memory is empty and only the
    // files are left.
    ASSERT_TRUE(imageCacheInit(&g_imageCache, f.cacheFolder.c_str(), f.dataFolder.c_str()));
    ASSERT_TRUE(f.settle(pics));
    Texture* t = imageGetAt(&g_imageCache, a.c_str(), IMAGE_PREVIEW, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(textureWidth(t), 384);
    EXPECT_EQ(textureHeight(t), 288);
    // Decoding the same download again has to give the same file byte for byte, which also proves
    // that the damaged one was replaced.
    EXPECT_EQ(readFile(aTex), good);
    EXPECT_TRUE(pathExists(bTex));
    // Third run from the texture files alone: the downloads are gone.
    imageCacheFree(&g_imageCache);
    ASSERT_EQ(unlink(aFile.c_str()), 0);
    ASSERT_EQ(unlink(bFile.c_str()), 0);
    ASSERT_TRUE(imageCacheInit(&g_imageCache, f.cacheFolder.c_str(), f.dataFolder.c_str()));
    ASSERT_TRUE(f.settle(pics));
    EXPECT_NE(imageGetAt(&g_imageCache, b.c_str(), IMAGE_PREVIEW, 0), nullptr);
}

TEST(ImagesNet, DamagedDownloadIsRemovedAndFetchedAgain) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(makePicture(f.root + "/c.png", "20x10"));
    std::string c = f.url("/files/c.png");
    // Planted before the picture is first asked for, so the first attempt finds a file on disk and
    // does not ask the service. It fails to decode, the file is removed, and the retry fetches the
    // real picture: one request in all.
    ASSERT_TRUE(writeFile(f.downloadFile(c), "<html>not a picture</html>"));
    StderrCapture capture;
    ASSERT_TRUE(f.settle({{c, IMAGE_PLAIN}}));
    std::string err = capture.take();
    EXPECT_NE(imageGetAt(&g_imageCache, c.c_str(), IMAGE_PLAIN, 0), nullptr);
    EXPECT_NE(err.find("failed, retry 1: decode"), std::string::npos) << err;
    EXPECT_EQ(f.requestsFor("/files/c.png"), 1);
    EXPECT_EQ(readFile(f.downloadFile(c)), readFile(f.root + "/c.png"));
    // Success leaves the count at 0 although one attempt failed, so a past failure is not held
    // against the slot.
    EXPECT_EQ(f.slot(c, IMAGE_PLAIN)->attempts, 0);
}

TEST(ImagesNet, FailuresRetryAfter30Then60Then120Frames) {
    Fixture f;
    ASSERT_TRUE(f.start());
    std::string bad = f.url("/test/status?code=500");
    std::vector<uint64_t> starts, failures;
    int last = -1;
    StderrCapture capture;
    waitFor(20000, [&] {
        f.pass({{bad, IMAGE_PREVIEW}});
        int now = f.state(bad, IMAGE_PREVIEW);
        // Only changes of state are noted, with the frame they happened in. starts[i + 1] -
        // failures[i] is then the number of frames waited between a failure and the next try.
        if (now != last && now == IMAGE_DOWNLOADING) starts.push_back(g_imageCache.frame);
        if (now != last && (now == IMAGE_RETRY_WAIT || now == IMAGE_FAILED)) failures.push_back(g_imageCache.frame);
        last = now;
        return last == IMAGE_FAILED;
    }, 1);
    std::string err = capture.take();
    ASSERT_EQ(last, IMAGE_FAILED);
    // The first try and three retries make four starts, four failures and four requests. The log
    // line counts only the retries, which is why it says 3 attempts.
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(failures.size(), 4u);
    const uint64_t waits[] = {30, 60, 120};
    for (int i = 0; i < 3; i++) EXPECT_EQ(starts[i + 1] - failures[i], waits[i]) << i;
    EXPECT_EQ(f.requestsFor("/test/status"), 4);
    EXPECT_NE(err.find("failed, retry 1: HTTP 500"), std::string::npos) << err;
    EXPECT_NE(err.find("failed, retry 3: HTTP 500"), std::string::npos) << err;
    EXPECT_NE(err.find("failed after 3 attempts: HTTP 500"), std::string::npos) << err;
    // Failed for good: no more tries, no more frames wanted.
    for (int i = 0; i < 300; i++) f.pass({{bad, IMAGE_PREVIEW}});
    // 300 passes are more than twice the longest wait of 120, so a retry still pending would have
    // started.
    EXPECT_EQ(g_imageCache.wantRedraw, 0);
    EXPECT_FALSE(imagesPump(f.win.ctx));
    EXPECT_EQ(f.requestsFor("/test/status"), 4);
}

TEST(ImagesNet, OverEightMegabytesFailsForGood) {
    Fixture f;
    ASSERT_TRUE(f.start());
    // The limit is 8 * 1024 * 1024 = 8388608 bytes, and this reply is one byte longer.
    std::string big = f.url("/test/bytes?n=8388609");
    StderrCapture capture;
    ASSERT_TRUE(f.settle({{big, IMAGE_PLAIN}}));
    std::string err = capture.take();
    EXPECT_EQ(f.state(big, IMAGE_PLAIN), IMAGE_FAILED);
    // No partial file may stay behind, because a file at this path is taken for a finished
    // download, as the damaged download test shows.
    EXPECT_FALSE(pathExists(f.downloadFile(big)));
    EXPECT_NE(err.find("exceeds 8388608 bytes"), std::string::npos) << err;
}

TEST(ImagesNet, AtMostEightDownloadsAtOnce) {
    Fixture f;
    ASSERT_TRUE(f.start());
    std::vector<std::pair<std::string, int>> pics;
    // The number in the query makes twelve different addresses, and half a second each keeps the
    // downloads overlapping long enough to be counted.
    for (int i = 0; i < 12; i++) pics.push_back({f.url("/test/slow?seconds=0.5&n=" + std::to_string(i)), IMAGE_PLAIN});
    int most = 0, everStarted = 0;
    StderrCapture capture;
    waitFor(30000, [&] {
        f.pass(pics);
        int running = 0, started = 0;
        for (auto& p : pics) {
            int s = f.state(p.first, p.second);
            running += s == IMAGE_DOWNLOADING;
            // Counts pictures that have got past the waiting states, including finished ones, so
            // the loop ends once the last four have had their turn.
            started += s != IMAGE_WANTED && s != IMAGE_QUEUED && s != IMAGE_MISSING;
        }
        most = std::max(most, running);
        everStarted = std::max(everStarted, started);
        return started == 12;
    }, 2);
    capture.take();
    // Equality, not just an upper limit: eight must really run side by side.
    EXPECT_EQ(most, IMAGE_DOWNLOADS_MAX);
    EXPECT_EQ(everStarted, 12);
}

TEST(ImagesNet, LargePictureEvictedAfter300FramesAndBackFromItsTextureFile) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(makePicture(f.root + "/l.png", "1600x1200"));
    ASSERT_TRUE(makePicture(f.root + "/p.png", "10x10"));
    std::string large = f.url("/files/l.png"), plain = f.url("/files/p.png");
    ASSERT_TRUE(f.settle({{large, IMAGE_LARGE}, {plain, IMAGE_PLAIN}}));
    // This is the frame of the last draw. At a difference of 300 the large picture is still there,
    // and the next pass makes it 301 and evicts it.
    uint64_t seen = g_imageCache.frame;
    // Not drawn: the texture goes after more than 300 frames, not before.
    while (g_imageCache.frame - seen < 300) f.pass({});
    EXPECT_EQ(f.state(large, IMAGE_LARGE), IMAGE_READY);
    f.pass({});
    EXPECT_EQ(f.state(large, IMAGE_LARGE), IMAGE_EVICTED);
    // The slot itself stays in the evicted state, so drawing the picture again can bring it back.
    EXPECT_EQ(f.slot(large, IMAGE_LARGE)->texture, nullptr);
    EXPECT_EQ(f.state(plain, IMAGE_PLAIN), IMAGE_READY);  // plain pictures stay
    // Drawn again with the download gone: back from the texture file.
    ASSERT_EQ(unlink(f.downloadFile(large).c_str()), 0);
    ASSERT_TRUE(f.settle({{large, IMAGE_LARGE}}));
    Texture* t = imageGetAt(&g_imageCache, large.c_str(), IMAGE_LARGE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(textureWidth(t), 1280);
    EXPECT_EQ(textureHeight(t), 960);
    // Still the one request from the start, although the download was deleted: the texture file
    // was enough.
    EXPECT_EQ(f.requestsFor("/files/l.png"), 1);
}

TEST(ImagesNet, PrefetchAddsAtMostSixPicturesAPass) {
    Fixture f;
    ASSERT_TRUE(f.start());
    std::string list = "[";
    for (int i = 0; i < 10; i++) {
        std::string name = "/files/q" + std::to_string(i) + ".png";
        // Cuts off "/files", six characters, since the service maps that prefix to its root
        // folder.
        ASSERT_TRUE(makePicture(f.root + name.substr(6), "8x8"));
        list += std::string(i ? "," : "") + "{\"url\":\"" + f.url(name) + "\",\"show\":\"" +
                (i % 2 ? "preview" : "other") + "\"}";
    }
    // These four entries have no usable address: an empty text, a number, none at all and no
    // object. The final count of 10 slots shows that they took none.
    list += ",{\"url\":\"\"},{\"url\":5},{\"show\":\"large\"},\"text\"]";
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* value = jsonParse(arena, list.data(), list.size(), error);
    ASSERT_NE(value, nullptr) << error;
    imagePrefetchApply(value);
    // The parsed list is gone before the first pass, so imagePrefetchApply must have copied the
    // addresses it needs.
    arenaFree(arena);
    // Six on their way hold back the rest until some are ready.
    f.pass({});
    EXPECT_EQ(g_imageCache.slotCount, IMAGE_PREFETCH_NEW);
    f.pass({});
    EXPECT_EQ(g_imageCache.slotCount, IMAGE_PREFETCH_NEW);
    waitFor(20000, [&] {
        int ready = 0;
        for (int k = 0; k < 10; k++) {
            std::string a = f.url("/files/q" + std::to_string(k) + ".png");
            // The even entries carry an unknown "show" value, which falls back to the plain kind.
            ready += f.state(a, k % 2 ? IMAGE_PREVIEW : IMAGE_PLAIN) == IMAGE_READY;
        }
        if (ready == 10) return true;
        f.pass({});
        return false;
    }, 2);
    EXPECT_EQ(g_imageCache.slotCount, 10);
    for (int k = 0; k < 10; k++) {
        std::string a = f.url("/files/q" + std::to_string(k) + ".png");
        EXPECT_EQ(f.state(a, k % 2 ? IMAGE_PREVIEW : IMAGE_PLAIN), IMAGE_READY) << k;
    }
}

TEST(ImagesNet, SecondPumpInOnePassDoesNothing) {
    Fixture f;
    ASSERT_TRUE(f.start());
    // Giving the pass a number lets the pump recognise a second call in it. Were frames counted
    // twice, the retry waits and the 300 frames before eviction would run out early.
    imagesLoopPass(&g_imageCache, 1);
    imagesPump(f.win.ctx);
    uint64_t frame = g_imageCache.frame;
    imagesPump(f.win.ctx);
    EXPECT_EQ(g_imageCache.frame, frame);
    imagesLoopPass(&g_imageCache, 2);
    imagesPump(f.win.ctx);
    EXPECT_EQ(g_imageCache.frame, frame + 1);
}

TEST(ImagesNet, DownloadThatCannotBeWrittenFailsForGood) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(makePicture(f.root + "/w.png", "4x4"));
    std::string w = f.url("/files/w.png");
    // The downloads folder replaced by a file: every write into it fails.
    std::string images = f.cacheFolder + "/images";
    // rmdir works on an empty folder only, so this comes before any download. It also relies on
    // imageCacheInit having made the folder.
    ASSERT_EQ(rmdir(images.c_str()), 0);
    ASSERT_TRUE(writeFile(images, "in the way"));
    StderrCapture capture;
    ASSERT_TRUE(f.settle({{w, IMAGE_PLAIN}}));
    capture.take();
    EXPECT_EQ(f.state(w, IMAGE_PLAIN), IMAGE_FAILED);
    // One request: a failed write is not retried, unlike an HTTP 500 or a failed decode.
    EXPECT_EQ(f.requestsFor("/files/w.png"), 1);
}
