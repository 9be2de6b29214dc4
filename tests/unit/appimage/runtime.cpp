// The single-file release's runtime: finding the image behind an ELF
// program, the seal that vouches for it, the names it accepts, and
// unpacking an image made by mksquashfs (folders, modes, contents and links)
// as the fallback where FUSE is not available, never through a link.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "appimage/runtime.h"
#include "release_signing.h"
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

// One entry's own name: a name is one part, never a path of its own.
TEST(AppImageRuntime, NamesOfOneEntry) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"AppRun", true}, {"...", true},  {".hidden", true},          {std::string(256, 'n'), true},
        {"", false},      {".", false},   {"..", false},              {"a/b", false},
        {"/", false},     {"a/", false},  {std::string("a\0b", 3), false}, {std::string(257, 'n'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(appimageNameSafe(c.name.data(), c.name.size()), c.safe) << c.name;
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

int openFiles() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The unpacked program inherits every descriptor left open: none of the
// reader's may be, whether the image was unpacked or refused.
TEST_F(Image, UnpackingLeavesNoFileOpen) {
    std::string bytes = readFile(release);
    std::string damaged = dir.file("damaged");
    // A header that reads and a root folder that does not.
    ASSERT_TRUE(writeFile(damaged, bytes.substr(0, readFile("/bin/true").size() + 4096)));
    std::string out = dir.file("out");
    for (const std::string& file : {release, damaged}) {
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", out}).status, 0);
        mkdir(out.c_str(), 0700);
        int before = openFiles();
        StderrCapture quiet;
        appimageExtract(file.c_str(), readFile("/bin/true").size(), out.c_str());
        quiet.take();
        EXPECT_EQ(openFiles(), before) << file;
    }
}

// A damaged image may hold a name with a "/" in it behind a link of the
// same first part: nothing may be written where the link points, whether it
// points to an absolute or a relative place outside the folder.
TEST_F(Image, ANameThroughALinkNeverWritesOutsideTheFolder) {
    for (const char* target : {"absolute", "../outside"}) {
        SCOPED_TRACE(target);
        std::string outside = dir.file("outside");
        mkdir(outside.c_str(), 0700);
        std::string evil = dir.file("evil");
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", evil}).status, 0);
        mkdir(evil.c_str(), 0755);
        std::string link = std::string(target) == "absolute" ? outside : target;
        ASSERT_EQ(symlink(link.c_str(), (evil + "/a").c_str()), 0);
        ASSERT_TRUE(writeFile(evil + "/aXb", "escaped"));
        std::string evilImage = dir.file("evil.squashfs");
        // Uncompressed tables, so that the entry's name can be changed in place.
        ASSERT_EQ(runProgram({"/usr/bin/mksquashfs", evil, evilImage, "-root-owned", "-noappend", "-quiet", "-noI"})
                      .status,
                  0);
        std::string bytes = readFile(evilImage);
        size_t at = bytes.find("aXb");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find("aXb", at + 1), std::string::npos);
        bytes[at + 1] = '/';
        std::string evilRelease = dir.file("evil-release");
        ASSERT_TRUE(writeFile(evilRelease, readFile("/bin/true") + bytes));

        std::string out = dir.file("out");
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", out}).status, 0);
        mkdir(out.c_str(), 0700);
        StderrCapture quiet;
        EXPECT_FALSE(appimageExtract(evilRelease.c_str(), readFile("/bin/true").size(), out.c_str()));
        quiet.take();
        EXPECT_FALSE(pathExists(outside + "/b"));
        EXPECT_EQ(readFile(outside + "/b"), "");
    }
}

// The seal covers every byte from the image's start to the seal itself.
TEST_F(Image, TheSealCoversEveryByteOfTheImage) {
    std::string program = readFile("/bin/true"), bytes = readFile(image);
    std::string seal = APPIMAGE_SEAL_MAGIC + releaseSha256Hex(bytes);
    std::string upper = seal;
    for (size_t i = APPIMAGE_SEAL_MAGIC_BYTES; i < upper.size(); i++) upper[i] = (char)toupper((unsigned char)upper[i]);
    std::string otherMagic = seal;
    otherMagic[0] ^= 1;
    auto changed = [&](size_t at) {
        std::string b = bytes;
        b[at] ^= 0x80;
        return b;
    };
    struct Case {
        const char* what;
        std::string file;
        bool intact;
    } cases[] = {
        {"as made", program + bytes + seal, true},
        {"the image's first byte changed", program + changed(0) + seal, false},
        {"a byte in the middle changed", program + changed(bytes.size() / 2) + seal, false},
        {"the image's last byte changed", program + changed(bytes.size() - 1) + seal, false},
        {"a byte more", program + bytes + "x" + seal, false},
        {"a byte less", program + bytes.substr(1) + seal, false},
        {"no seal", program + bytes, false},
        {"half a seal", program + bytes + seal.substr(0, 40), false},
        {"another magic", program + bytes + otherMagic, false},
        {"upper-case digits", program + bytes + upper, false},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("sealed");
        ASSERT_TRUE(writeFile(path, c.file));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(appimageImageIntact(fd, program.size()), c.intact) << c.what;
        close(fd);
    }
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
