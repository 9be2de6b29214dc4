// The trailer viewer without a web view library: the addresses and the page
// it would load, the driver environment rule, and the browser fallback
// through a stand-in desktop opener on PATH.
#include "views/trailer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "test_util.h"
#include "views/app.h"
#include "views_world.h"

namespace {

TEST(Trailer, AddressesOnlyForVideoIds) {
    EnvGuard env;
    env.set("RUVVA_VIDEO_WATCH_ORIGIN", "https://katso.example");
    env.set("RUVVA_VIDEO_EMBED_ORIGIN", "https://upotus.example");
    char out[TRAILER_PAGE_MAX];
    ASSERT_TRUE(trailerWatchAddress("dQw4w9W-_cQ", out, sizeof out));
    EXPECT_STREQ(out, "https://katso.example/watch?v=dQw4w9W-_cQ");
    ASSERT_TRUE(trailerPageBuild("dQw4w9W-_cQ", out, sizeof out));
    std::string page = out;
    EXPECT_NE(page.find("<iframe src=\"https://upotus.example/embed/dQw4w9W-_cQ?autoplay=1&amp;rel=0\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("html,body{margin:0;height:100%;background:#000;overflow:hidden}"), std::string::npos);
    EXPECT_NE(page.find("referrerpolicy=\"strict-origin-when-cross-origin\""), std::string::npos);
    EXPECT_LT(page.size(), TRAILER_PAGE_MAX);
    // Anything that could add a query, a path or markup is no video id.
    for (const char* id : {"", "dQw4w9WgXc", "dQw4w9WgXcQQ", "dQw4w9W&cQ=", "dQw4w9W/cQ.", "dQw4\"9W>cQ<",
                           "dQw4w9 WgXc", "dQw4w9%20cQ"}) {
        EXPECT_FALSE(trailerWatchAddress(id, out, sizeof out)) << id;
        EXPECT_FALSE(trailerPageBuild(id, out, sizeof out)) << id;
    }
    EXPECT_FALSE(trailerWatchAddress(nullptr, out, sizeof out));
    // A buffer too small is a failure, not a cut address.
    EXPECT_FALSE(trailerWatchAddress("dQw4w9WgXcQ", out, 20));
}

TEST(Trailer, DriverFileSetsTheSinkVariableWithoutOverwriting) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("version"), "driver 1\n"));
    struct Case {
        const char* preset;
        bool driver;
        const char* after;
    } cases[] = {
        {nullptr, true, "1"},
        {"0", true, "0"},
        {nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("WEBKIT_GST_DISABLE_GL_SINK", c.preset);
        trailerGpuEnvironment(c.driver ? dir.file("version").c_str() : dir.file("missing").c_str());
        const char* value = getenv("WEBKIT_GST_DISABLE_GL_SINK");
        if (c.after) EXPECT_STREQ(value, c.after);
        else EXPECT_EQ(value, nullptr);
    }
}

// A library list that loads nothing, and an opener that writes what it was
// given into a file.
struct Fallback : ::testing::Test {
    viewtest::World world;
    TempDir dir;
    EnvGuard env;
    std::string opened;
    const char* const names[1] = {"libruvva-no-such-webview.so.0"};
    void SetUp() override {
        launcherAppInit(&g_launcher);
        trailerLibrariesSet(names, 1);
        trailerDriverFileSet(dir.file("no-driver").c_str());
        opened = dir.file("opened");
        std::string opener = dir.file("xdg-open");
        ASSERT_TRUE(writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + ".part'\nmv '" + opened +
                                          ".part' '" + opened + "'\n"));
        ASSERT_EQ(chmod(opener.c_str(), 0700), 0);
        env.set("PATH", (dir.path + ":/usr/bin:/bin").c_str());
        env.set("RUVVA_VIDEO_WATCH_ORIGIN", "https://katso.example");
        ASSERT_TRUE(world.catalog({{5, "Luolapeli"}}));
        g_launcher.page = PAGE_LIBRARY;
        g_launcher.selectedGame = world.index(5);
    }
    void TearDown() override {
        trailerLibrariesSet(nullptr, 0);
        trailerDriverFileSet(nullptr);
        launcherAppFree(&g_launcher);
    }
    // What the opener got, once it has run (bounded).
    std::string waitOpened() {
        waitFor(30000, [&] { return pathExists(opened); }, 10);
        std::string text = readFile(opened);
        unlink(opened.c_str());
        return text;
    }
};

TEST_F(Fallback, WithoutTheLibraryTheWatchPageOpensEveryTime) {
    for (int round = 0; round < 2; round++) {
        trailerOpen(&g_launcher, "dQw4w9WgXcQ");
        EXPECT_EQ(waitOpened(), "https://katso.example/watch?v=dQw4w9WgXcQ\n") << round;
        EXPECT_EQ(g_launcher.trailer.toolkit, -1);
        EXPECT_EQ(g_launcher.trailer.state, 0);
        EXPECT_EQ(g_launcher.trailer.window, nullptr);
        EXPECT_EQ(g_launcher.trailer.gameId, 5);
    }
}

TEST_F(Fallback, InvalidIdOrNoGameOpensNothing) {
    trailerOpen(&g_launcher, "dQw4w9W&x=1");
    g_launcher.selectedGame = -1;
    trailerOpen(&g_launcher, "dQw4w9WgXcQ");
    // A valid click afterwards shows the opener works: only its address came.
    g_launcher.selectedGame = world.index(5);
    trailerOpen(&g_launcher, "abcdefghijk");
    EXPECT_EQ(waitOpened(), "https://katso.example/watch?v=abcdefghijk\n");
    EXPECT_STREQ(g_launcher.trailer.videoId, "abcdefghijk");
}

}  // namespace
