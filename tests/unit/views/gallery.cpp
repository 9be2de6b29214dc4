// The picture strip on a scripted window (tiles, scrolling, the clicks
// that open the screenshot viewer, the upload check boxes and their limit),
// the player's screenshot files, their order and the viewer hand-off.
#include "views/gallery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/files.h"
#include "kit_probe.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"

namespace {

TEST(Gallery, ScaledCopiesAreCollectedNewestFirst) {
    TempDir dir;
    for (const char* name : {"20250101-101010-640x480.png", "20250102-090000-320x200.png", "20250101-101010.png",
                             "20250101-101010-640x480.png.bak", "shot-640x480.pngx", "a-x480.png",
                             "a-+6x4.png", "a- 6x4.png"})
        ASSERT_TRUE(writeFile(dir.file(name), "png"));
    ASSERT_EQ(mkdir(dir.file("folder-1x1.png").c_str(), 0700), 0);
    ScreenshotFiles files = {dir.path.c_str(), nullptr, 0, 0};
    dirWalk(dir.path.c_str(), screenshotFileVisit, &files);
    ASSERT_EQ(files.count, 2);
    qsort(files.paths, (size_t)files.count, sizeof(char*), pathCompareDesc);
    EXPECT_EQ(std::string(files.paths[0]), dir.file("20250102-090000-320x200.png"));
    EXPECT_EQ(std::string(files.paths[1]), dir.file("20250101-101010-640x480.png"));
    screenshotFilesFree(&files);
}

TEST(Gallery, ViewerHandOff) {
    ImageViewer viewer = {-1, nullptr, 0, 0};
    const char* paths[3] = {"https://k.example/1.png", "https://k.example/2.png", "https://k.example/3.png"};
    // The trailer tile is in front: the second tile is the first screenshot.
    ASSERT_TRUE(galleryViewerOpen(&viewer, paths, 3, 0, 1 - 1));
    EXPECT_EQ(viewer.index, 0);
    EXPECT_EQ(viewer.count, 3);
    EXPECT_STREQ(viewer.urls[2], paths[2]);
    EXPECT_NE(viewer.urls[2], paths[2]);  // owned copies
    StderrCapture capture;
    EXPECT_FALSE(galleryViewerOpen(&viewer, paths, 3, 1, 3));
    EXPECT_NE(capture.take().find("viewer: the screenshot list could not be opened"), std::string::npos);
    EXPECT_EQ(viewer.index, -1);
    EXPECT_EQ(viewer.urls, nullptr);
}

const char* const kShots[6] = {"https://k.example/1.png", "https://k.example/2.png", "https://k.example/3.png",
                               "https://k.example/4.png", "https://k.example/5.png", "https://k.example/6.png"};

struct Strip : ::testing::Test {
    uitest::Harness ui{1400, 400};
    GalleryState state = {};
    GalleryArgs args = {};
    float used = 0;
    void SetUp() override {
        launcherAppInit(&g_launcher);
        args.paths = kShots;
        args.state = &state;
    }
    void TearDown() override { launcherAppFree(&g_launcher); }
    void frame(float width) {
        ui.frame([&](UiContext* ctx) { used = galleryDraw(ctx, &args, 10, 20, width); });
    }
    // Tile i's centre for a strip at (10, 20) that has not scrolled.
    static int tileX(int i) { return (int)(10 + i * (GALLERY_TILE_W + GALLERY_TILE_GAP) + GALLERY_TILE_W / 2); }
    void click(int x, int y, float width) {
        kittest::clickAt(ui, x, y, [&](UiContext* ctx) { used = galleryDraw(ctx, &args, 10, 20, width); });
    }
};

TEST_F(Strip, HeightAndScrollFollowTheContentWidth) {
    float bar = ui.ctx->globals->scrollbar_width;
    struct Case {
        int32_t count;
        const char* video;
        float width;
        float height;
    } cases[] = {
        {3, nullptr, 1000, GALLERY_TILE_H},
        // Four tiles with the trailer in front: 4 x 198.4 + 3 x 8 = 817.6.
        {3, "dQw4w9WgXcQ", 817.6f, GALLERY_TILE_H},
        {3, "dQw4w9WgXcQ", 800, GALLERY_BAR_Y + bar},
        {6, nullptr, 500, GALLERY_BAR_Y + bar},
    };
    for (const Case& c : cases) {
        args.count = c.count;
        args.videoId = c.video;
        state.scroll.offset = 10;
        frame(c.width);
        EXPECT_FLOAT_EQ(used, c.height) << c.count << " " << c.width;
        // A strip that fits shows its start; one that scrolls keeps its place.
        EXPECT_FLOAT_EQ(state.scroll.offset, c.height == GALLERY_TILE_H ? 0.0f : 10.0f) << c.width;
    }
    EXPECT_FLOAT_EQ(galleryContentWidth(4), 817.6f);
    EXPECT_FLOAT_EQ(galleryContentWidth(0), 0.0f);
}

TEST_F(Strip, ScreenshotTileOpensTheViewerBehindTheTrailerTile) {
    args.count = 3;
    args.videoId = "dQw4w9WgXcQ";
    click(tileX(1), 80, 1300);
    ASSERT_EQ(g_launcher.viewer.index, 0);  // the second tile is the first shot
    ASSERT_EQ(g_launcher.viewer.count, 3);
    EXPECT_EQ(g_launcher.viewer.localFiles, 0);
    EXPECT_STREQ(g_launcher.viewer.urls[0], kShots[0]);
    click(tileX(3), 80, 1300);
    EXPECT_EQ(g_launcher.viewer.index, 2);
    // Without a trailer the first tile is the first shot.
    args.videoId = nullptr;
    args.local = 1;
    click(tileX(0), 80, 1300);
    EXPECT_EQ(g_launcher.viewer.index, 0);
    EXPECT_EQ(g_launcher.viewer.localFiles, 1);
}

TEST_F(Strip, ScrolledStripClicksTheTileUnderThePointer) {
    args.count = 6;
    frame(500);
    state.scroll.offset = 2 * (GALLERY_TILE_W + GALLERY_TILE_GAP);  // the wheel's work, two tiles on
    click(tileX(0), 80, 500);
    EXPECT_EQ(g_launcher.viewer.index, 2);
}

TEST_F(Strip, SelectionLimitHidesTheOtherBoxes) {
    int32_t flags[6] = {};
    int32_t picked = 0;
    args.count = 6;
    args.local = 1;
    args.selected = flags;
    args.selectedCount = &picked;
    args.selectionLimit = 2;
    float inset = ui.ctx->globals->spacing[0] + 4;
    auto boxAt = [&](int i) { return (int)(10 + i * (GALLERY_TILE_W + GALLERY_TILE_GAP) + inset); };
    int boxY = (int)(20 + ui.ctx->globals->spacing[1] + 4);
    click(boxAt(0), boxY, 1300);
    click(boxAt(2), boxY, 1300);
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(g_launcher.viewer.index, -1);  // the boxes took the clicks
    // At the limit the fourth tile has no box: the click opens the viewer.
    click(boxAt(3), boxY, 1300);
    EXPECT_EQ(flags[3], 0);
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(g_launcher.viewer.index, 3);
    // A selected shot keeps its box and can be cleared.
    g_launcher.viewer.index = -1;
    click(boxAt(2), boxY, 1300);
    EXPECT_EQ(flags[2], 0);
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(g_launcher.viewer.index, -1);
}

}  // namespace
