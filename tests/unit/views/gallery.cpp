// The player's screenshot files, their order and the viewer hand-off.
#include "views/gallery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/files.h"
#include "test_util.h"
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

}  // namespace
