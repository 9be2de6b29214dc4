// The game page's download size row against the stand-in service and file
// host on loopback: the archive entry's size without a request, the folder
// listing read once when the file array names no archive, a later array
// that names one, the row while the array loads, and the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "core/boottrace.h"
#include "install/install.h"
#include "install/plan.h"
#include "prefs/prefs.h"
#include "standin.h"
#include "test_util.h"
#include "views/kit.h"

namespace {

const char* const kEllipsis = "…";

class DownloadSize : public ::testing::Test {
protected:
    TempDir host;
    TempDir mirror;
    Standin service;
    EnvGuard env;
    PrefValues savedPrefs = g_prefs;
    GameFiles files = {};
    DownloadSizeRequest request = {};
    DownloadSizeSeen seen = {};
    std::vector<std::string> titles, addresses;

    void SetUp() override {
        ASSERT_TRUE(service.start({"--root", host.path, "--mirror-root", mirror.path}));
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", (service.origin + "/files").c_str());
        env.set("RUVVA_MIRROR_ORIGIN", (service.origin + "/mirror").c_str());
        g_prefs.preferMirror = 0;
        titles.reserve(8);
        addresses.reserve(8);
    }
    void TearDown() override {
        installSizeRelease(&request);
        filesFree(&files);
        g_prefs = savedPrefs;
        service.stop();
    }

    void put(const TempDir& root, const std::string& rel, const std::string& bytes) {
        std::string path = root.path + "/" + rel;
        runProgram({"/usr/bin/mkdir", "-p", path.substr(0, path.rfind('/'))});
        ASSERT_TRUE(writeFile(path, bytes));
    }
    std::string fileUrl(const std::string& rel) const { return service.origin + "/files/VNT/" + rel; }

    void serve(int id, const std::string& body, const std::string& params = "") {
        ASSERT_EQ(service.post("/test/pelit?id=" + std::to_string(id) + params, body), 200);
    }
    // An archive entry of version with its size (negative: none given).
    static std::string archive(const std::string& version, const std::string& url, long long size,
                               const char* readyOn = "linux-x11") {
        return "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"peli-" + version + ".zip\",\"version\":\"" + version +
               "\",\"url\":\"" + url + "\",\"status\":\"ready\",\"ready_on\":[\"" + readyOn + "\"]" +
               (size >= 0 ? ",\"size\":" + std::to_string(size) : std::string()) + "}";
    }
    static std::string gameEntry(const std::string& version) {
        return "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"" + version + "\"}";
    }
    static std::string array(const std::vector<std::string>& entries) {
        std::string out = "{\"data\":{\"changed\":5,\"files\":[";
        for (size_t i = 0; i < entries.size(); i++) out += (i ? "," : "") + entries[i];
        return out + "]}}";
    }

    CatalogGame game(int id, const std::string& folderRel) {
        titles.push_back("Peli " + std::to_string(id));
        addresses.push_back(service.origin + "/files/VNT/" + folderRel);
        CatalogGame g = {};
        g.id = id;
        g.changed = 5;
        g.title = titles.back().c_str();
        g.downloadAddress = addresses.back().c_str();
        return g;
    }

    std::string row(const CatalogGame& g, const char* version = "") {
        char out[INSTALL_SIZE_TEXT];
        memset(out, 'x', sizeof out);
        installSizeGet(&seen, &request, &files, &g, version, sizeText, out);
        return out;
    }
    // Frames of the page (with the install pump's polls between them) until
    // the row's text is not the ellipsis any more; at most 20 s.
    std::string settle(const CatalogGame& g, const char* version = "") {
        std::string text;
        waitFor(20000, [&] {
            text = row(g, version);
            if (text != kEllipsis) return true;
            filesPoll(&files);
            installSizePoll(&request);
            return false;
        }, 5);
        return text;
    }
    // How often the stand-in was asked for path.
    int asked(const std::string& path) {
        int count = 0;
        for (const StandinRequest& r : service.requests()) count += r.path == path;
        return count;
    }
};

TEST_F(DownloadSize, ArchiveEntrySizeNeedsNoRequest) {
    const long long size = 700ll * 1024 * 1024;
    serve(31, array({archive("1.0", fileUrl("DOS/a/peli-1.0.zip"), size), gameEntry("1.0"),
                     archive("2.0", fileUrl("DOS/a/peli-2.0.zip"), 2048), gameEntry("2.0")}));
    CatalogGame g = game(31, "DOS/a");
    EXPECT_EQ(settle(g), "700.0 MB");
    EXPECT_EQ(request.state, 2u);
    EXPECT_EQ(request.size, (uint64_t)size);
    EXPECT_STREQ(request.fileName, "peli-1.0.zip");
    EXPECT_EQ(request.request, nullptr);
    // Another listed version is its own entry; "default" and an unknown name
    // are the default version.
    EXPECT_EQ(row(g, "2.0"), "2 KB");
    EXPECT_EQ(row(g, "default"), "700.0 MB");
    EXPECT_EQ(row(g, "9.9"), "700.0 MB");
    EXPECT_EQ(asked("/files/VNT/DOS/a/"), 0);
    EXPECT_EQ(asked("/mirror/DOS/a/"), 0);

    // An entry without a size is not known, still without a request.
    filesFree(&files);
    serve(32, array({archive("1.0", fileUrl("DOS/b/peli-1.0.zip"), -1), gameEntry("1.0")}));
    CatalogGame other = game(32, "DOS/b");
    EXPECT_EQ(settle(other), "Ei tiedossa");
    EXPECT_EQ(request.state, 2u);
    EXPECT_EQ(asked("/files/VNT/DOS/b/"), 0);
}

TEST_F(DownloadSize, WhileTheArrayLoadsTheRowWaits) {
    serve(33, array({archive("1.0", fileUrl("DOS/c/peli-1.0.zip"), 5000), gameEntry("1.0")}), "&delay=1");
    CatalogGame g = game(33, "DOS/c");
    EXPECT_EQ(row(g), kEllipsis);
    EXPECT_EQ(files.state, (uint32_t)FILES_STATE_FETCHING);
    for (int i = 0; i < 5; i++) EXPECT_EQ(row(g), kEllipsis);
    EXPECT_EQ(request.state, 0u);
    EXPECT_EQ(request.request, nullptr);
    EXPECT_EQ(settle(g), "5 KB");
    EXPECT_EQ(asked("/files/VNT/DOS/c/"), 0);
}

TEST_F(DownloadSize, NoArchiveReadsTheListingOncePerVisit) {
    std::string payload(3 * 1024 * 1024 / 2, 'z');
    put(host, "VNT/DOS/d/newest.zip", payload);
    put(host, "VNT/DOS/e/other.zip", "tiny");
    serve(34, array({gameEntry("1.0")}));
    serve(35, array({gameEntry("1.0")}));
    CatalogGame g = game(34, "DOS/d");
    EXPECT_EQ(settle(g), "1.5 MB");
    EXPECT_EQ(request.state, 2u);
    EXPECT_STREQ(request.fileName, "newest.zip");
    EXPECT_EQ(request.fileUrl, fileUrl("DOS/d/newest.zip"));
    for (int i = 0; i < 20; i++) EXPECT_EQ(row(g), "1.5 MB");
    EXPECT_EQ(asked("/files/VNT/DOS/d/"), 1);

    // Another game, then back: each visit reads its folder again.
    filesFree(&files);
    CatalogGame other = game(35, "DOS/e");
    EXPECT_EQ(settle(other), "4 B");
    filesFree(&files);
    EXPECT_EQ(settle(g), "1.5 MB");
    EXPECT_EQ(asked("/files/VNT/DOS/d/"), 2);
    EXPECT_EQ(asked("/files/VNT/DOS/e/"), 1);
}

TEST_F(DownloadSize, AnArrayThatArrivesLaterReplacesTheListing) {
    put(host, "VNT/DOS/f/listed.zip", std::string(4096, 'l'));
    serve(36, array({gameEntry("1.0")}));
    CatalogGame g = game(36, "DOS/f");
    EXPECT_EQ(settle(g), "4 KB");
    EXPECT_NE(request.folderUrl[0], 0);

    // The array comes again, now with the version's archive.
    serve(36, array({archive("1.0", fileUrl("DOS/f/peli-1.0.zip"), 10 * 1024 * 1024), gameEntry("1.0")}));
    filesFree(&files);
    EXPECT_EQ(settle(g), "10.0 MB");
    EXPECT_STREQ(request.fileName, "peli-1.0.zip");
    EXPECT_EQ(request.folderUrl[0], 0);

    // An array whose archives all serve another system: known to exist, so
    // no listing; the version has none and the size is not known.
    put(host, "VNT/DOS/g/listed.zip", "listed");
    serve(37, array({gameEntry("1.0")}));
    filesFree(&files);
    CatalogGame w = game(37, "DOS/g");
    EXPECT_EQ(settle(w), "6 B");
    std::string windowsOnly = array({archive("1.0", fileUrl("DOS/g/peli-1.0.zip"), 777, "windows"), gameEntry("1.0")});
    ASSERT_TRUE(filesApplyReply(&files, windowsOnly.data(), windowsOnly.size()));
    EXPECT_EQ(row(w), "Ei tiedossa");
    EXPECT_EQ(request.state, 2u);
    EXPECT_EQ(request.size, 0u);
    EXPECT_EQ(asked("/files/VNT/DOS/g/"), 1);
}

TEST_F(DownloadSize, FailuresShowNotKnown) {
    // Neither the folder nor its mirror twin exists.
    serve(38, array({gameEntry("1.0")}));
    CatalogGame g = game(38, "DOS/missing");
    EXPECT_EQ(settle(g), "Ei tiedossa");
    EXPECT_EQ(request.state, 3u);
    EXPECT_EQ(request.onMirror, 1u);
    EXPECT_EQ(asked("/mirror/DOS/missing/"), 1);

    // A failed file array counts as naming no archive: the listing is read.
    put(host, "VNT/DOS/h/found.zip", std::string(2000, 'f'));
    serve(39, "{\"message\":\"nope\"}", "&code=500");
    filesFree(&files);
    CatalogGame failed = game(39, "DOS/h");
    EXPECT_EQ(settle(failed), "2 KB");
    EXPECT_EQ(files.state, (uint32_t)FILES_STATE_FAILED);

    // An address off the file host never starts a request.
    serve(40, array({gameEntry("1.0")}));
    filesFree(&files);
    titles.push_back("Muualla");
    addresses.push_back(service.origin + "/elsewhere/");
    CatalogGame off = {};
    off.id = 40;
    off.changed = 5;
    off.title = titles.back().c_str();
    off.downloadAddress = addresses.back().c_str();
    EXPECT_EQ(settle(off), "Ei tiedossa");
    EXPECT_EQ(request.state, 3u);
    EXPECT_EQ(asked("/elsewhere/"), 0);
}

}  // namespace
