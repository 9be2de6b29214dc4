// The single-file release's runtime: finding the image behind an ELF
// program, the names it accepts, and unpacking an image made by mksquashfs
// (folders, modes, contents and links) as the fallback where FUSE is not
// available.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "appimage/runtime.h"
#include "test_util.h"

namespace {

TEST(AppImageRuntime, PathsOfTheImage) {
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"AppRun", true},       {"bin/vnt-ruvva", true}, {"a/b/c", true},  {"", false},
        {"/etc/passwd", false}, {"../x", false},         {"a/../b", false}, {"a/./b", false},
        {"a//b", false},        {"a/", false},           {"..", false},    {"...", true},
    };
    for (const Case& c : cases) EXPECT_EQ(appimagePathSafe(c.path), c.safe) << c.path;
}

struct Image : ::testing::Test {
    TempDir dir;
    std::string tree, image, release;
    void SetUp() override {
        tree = dir.file("tree");
        ASSERT_EQ(runProgram({"/bin/mkdir", "-p", tree + "/bin/themes/default", tree + "/empty"}).status, 0);
        ASSERT_TRUE(writeFile(tree + "/AppRun", "#!/bin/sh\necho run\n"));
        chmod((tree + "/AppRun").c_str(), 0755);
        std::string big(300000, 'x');  // more than one read of the unpacker
        for (size_t i = 0; i < big.size(); i += 7) big[i] = (char)('a' + i % 26);
        ASSERT_TRUE(writeFile(tree + "/bin/themes/default/theme.toml", big));
        chmod((tree + "/bin/themes/default/theme.toml").c_str(), 0640);
        ASSERT_EQ(symlink("bin/themes", (tree + "/themes").c_str()), 0);
        image = dir.file("image.squashfs");
        ASSERT_EQ(runProgram({"/usr/bin/mksquashfs", tree, image, "-root-owned", "-noappend", "-quiet"}).status, 0);
        release = dir.file("release");
        ASSERT_TRUE(writeFile(release, readFile("/bin/true") + readFile(image)));
    }
};

TEST_F(Image, TheImageStartsWhereTheProgramEnds) {
    int fd = open(release.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint64_t offset = 0;
    EXPECT_TRUE(appimageImageOffset(fd, &offset));
    EXPECT_EQ(offset, (uint64_t)readFile("/bin/true").size());
    close(fd);
    // A program with nothing behind it, and a file that is no program.
    for (const std::string& path : {std::string("/bin/true"), image}) {
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(appimageImageOffset(fd, &offset)) << path;
        close(fd);
    }
}

TEST_F(Image, UnpacksFoldersFilesModesAndLinks) {
    int fd = open(release.c_str(), O_RDONLY);
    uint64_t offset = 0;
    ASSERT_TRUE(appimageImageOffset(fd, &offset));
    close(fd);
    std::string out = dir.file("out");
    mkdir(out.c_str(), 0700);
    ASSERT_TRUE(appimageExtract(release.c_str(), offset, out.c_str()));
    EXPECT_EQ(readFile(out + "/AppRun"), readFile(tree + "/AppRun"));
    EXPECT_EQ(fileMode(out + "/AppRun"), 0755);
    EXPECT_TRUE(readFile(out + "/bin/themes/default/theme.toml") == readFile(tree + "/bin/themes/default/theme.toml"));
    EXPECT_EQ(fileMode(out + "/bin/themes/default/theme.toml"), 0640);
    struct stat st;
    EXPECT_EQ(stat((out + "/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    char target[64] = {};
    EXPECT_GT(readlink((out + "/themes").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "bin/themes");
    appimageRemoveTree(out.c_str());
    EXPECT_FALSE(pathExists(out));
}

TEST_F(Image, ADamagedImageIsRefused) {
    std::string broken = dir.file("broken");
    std::string bytes = readFile(release);
    ASSERT_TRUE(writeFile(broken, bytes.substr(0, readFile("/bin/true").size() + 200)));
    int fd = open(broken.c_str(), O_RDONLY);
    uint64_t offset = 0;
    ASSERT_TRUE(appimageImageOffset(fd, &offset));  // the header is there; the rest is not
    close(fd);
    std::string out = dir.file("out");
    mkdir(out.c_str(), 0700);
    EXPECT_FALSE(appimageExtract(broken.c_str(), offset, out.c_str()));
}

}  // namespace
