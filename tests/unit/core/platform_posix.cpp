// Folder lookups, the desktop opener, environment list stripping, change
// stamps and the key table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform_posix.h"
#include "test_util.h"

namespace {

TEST(EnvStrip, RemovesEmptyEqualAndInsideElements) {
    EnvGuard env;
    env.set("RUVVA_TEST_LIST", "/app/usr/bin:/usr/bin::/app:/apps/bin");
    envStripPrefix("RUVVA_TEST_LIST", "/app");
    EXPECT_STREQ(getenv("RUVVA_TEST_LIST"), "/usr/bin:/apps/bin");

    env.set("RUVVA_TEST_LIST", "/app:/app/lib:");
    envStripPrefix("RUVVA_TEST_LIST", "/app");
    EXPECT_EQ(getenv("RUVVA_TEST_LIST"), nullptr);

    env.set("RUVVA_TEST_LIST", "");
    envStripPrefix("RUVVA_TEST_LIST", "/app");
    ASSERT_NE(getenv("RUVVA_TEST_LIST"), nullptr);  // empty is left alone
    EXPECT_STREQ(getenv("RUVVA_TEST_LIST"), "");

    char small[4];
    EXPECT_EQ(envStripList("/usr/bin", "/app", small, sizeof small), -1);
}

TEST(OpenUrl, RefusesOtherSchemesAndEmptyPaths) {
    EXPECT_EQ(openUrl("ftp://example.org/x"), 0);
    EXPECT_EQ(openUrl("file:///etc/passwd"), 0);
    EXPECT_EQ(openUrl(nullptr), 0);
    EXPECT_EQ(openPath(""), 0);
    EXPECT_EQ(openPath(nullptr), 0);
}

TEST(DesktopOpen, StartsOpenerDetachedWithoutTheBundlePaths) {
    TempDir dir;
    std::string bin = dir.file("bin");
    std::string app = dir.file("app");
    mkdir(bin.c_str(), 0755);
    mkdir(app.c_str(), 0755);
    mkdir((app + "/bin").c_str(), 0755);
    std::string record = dir.file("record");
    // A stand-in opener that records what it was given.
    std::string script = "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$1\" \"$PATH\" \"$LD_LIBRARY_PATH\" > " + record + ".part\n" +
                         "mv " + record + ".part " + record + "\n";
    ASSERT_TRUE(writeFile(bin + "/xdg-open", script));
    chmod((bin + "/xdg-open").c_str(), 0755);
    // The bundle's own opener must not be the one found.
    ASSERT_TRUE(writeFile(app + "/bin/xdg-open", "#!/bin/sh\ntouch " + dir.file("wrong") + "\n"));
    chmod((app + "/bin/xdg-open").c_str(), 0755);

    EnvGuard env;
    env.set("APPDIR", app.c_str());
    env.set("PATH", (app + "/bin:" + bin + ":/usr/bin:/bin").c_str());
    env.set("LD_LIBRARY_PATH", (app + "/lib:/opt/lib").c_str());
    EXPECT_EQ(openUrl("https://example.org/a b"), 1);
    waitFor(30000, [&] { return pathExists(record); }, 10);
    std::string got = readFile(record);
    EXPECT_EQ(got, "https://example.org/a b\n" + bin + ":/usr/bin:/bin\n/opt/lib\n");
    EXPECT_FALSE(pathExists(dir.file("wrong")));
    // The launcher's own environment is unchanged.
    EXPECT_EQ(std::string(getenv("PATH")), app + "/bin:" + bin + ":/usr/bin:/bin");
}

TEST(Folders, ConfigAndDocumentsTable) {
    char name[128];
    exeName(name, sizeof name);
    EXPECT_STRNE(name, "");
    struct Case {
        const char* xdg;
        const char* home;
        std::string want;
    } cases[] = {
        {"/x/conf", "/home/u", std::string("/x/conf/") + name},
        {"", "/home/u", std::string("/home/u/.config/") + name},
        {nullptr, "/home/u", std::string("/home/u/.config/") + name},
        {nullptr, nullptr, std::string(".config/") + name},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        char out[512];
        configDir(out, sizeof out);
        EXPECT_EQ(std::string(out), c.want);
    }
    EnvGuard env;
    env.set("XDG_DOCUMENTS_DIR", "/d/docs");
    char out[256];
    documentsDir(out, sizeof out);
    EXPECT_STREQ(out, "/d/docs");
    env.set("XDG_DOCUMENTS_DIR", "");
    env.set("HOME", "/home/v");
    documentsDir(out, sizeof out);
    EXPECT_STREQ(out, "/home/v/Documents");
    env.set("HOME", nullptr);
    documentsDir(out, sizeof out);
    EXPECT_STREQ(out, "Documents");
}

TEST(Folders, ExeDirAndResourcePathOrder) {
    char folder[1024];
    exeDir(folder, sizeof folder);
    char self[1024];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    EXPECT_EQ(std::string(self).substr(0, std::string(self).rfind('/')), folder);
    char tiny[4];
    exeDir(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, ".");

    // Found beside the executable, then in the folder above it; run from a
    // working folder that holds neither.
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string beside = std::string(folder) + "/ruvva-resource-test";
    ASSERT_TRUE(writeFile(beside, "x"));
    char out[2048];
    ASSERT_NE(resourcePath(out, sizeof out, "ruvva-resource-test"), nullptr);
    EXPECT_EQ(std::string(out), beside);
    unlink(beside.c_str());
    std::string above = std::string(folder) + "/../ruvva-resource-test";
    ASSERT_TRUE(writeFile(above, "y"));
    ASSERT_NE(resourcePath(out, sizeof out, "ruvva-resource-test"), nullptr);
    EXPECT_EQ(std::string(out), above);
    unlink(above.c_str());
    EXPECT_EQ(resourcePath(out, sizeof out, "ruvva-resource-test"), nullptr);
    EXPECT_EQ(resourcePath(out, 0, "x"), nullptr);
    EXPECT_EQ(resourcePath(out, sizeof out, nullptr), nullptr);
    // A file planted in the working folder loses to the installed one and is
    // found only when the executable's folders have none.
    ASSERT_TRUE(writeFile(dir.file("ruvva-resource-test"), "z"));
    ASSERT_TRUE(writeFile(above, "y"));
    ASSERT_NE(resourcePath(out, sizeof out, "ruvva-resource-test"), nullptr);
    EXPECT_EQ(std::string(out), above);
    unlink(above.c_str());
    ASSERT_NE(resourcePath(out, sizeof out, "ruvva-resource-test"), nullptr);
    EXPECT_STREQ(out, "ruvva-resource-test");
    // An absolute path is only itself, never joined to the executable's folder.
    std::string absolute = dir.file("ruvva-resource-test");
    ASSERT_NE(resourcePath(out, sizeof out, absolute.c_str()), nullptr);
    EXPECT_EQ(std::string(out), absolute);
    ASSERT_EQ(chdir(cwd), 0);
}

// An opener planted in the working folder, and PATH elements that name that
// folder (empty, ".", relative), never run: without an absolute xdg-open on
// PATH nothing starts.
TEST(DesktopOpen, NoOpenerOnPathStartsNothing) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string marker = dir.file("planted-ran");
    const std::string planted = "#!/bin/sh\ntouch " + marker + "\n";
    mkdir(dir.file("bin").c_str(), 0755);
    for (const char* where : {"xdg-open", "bin/xdg-open"}) {
        ASSERT_TRUE(writeFile(dir.file(where), planted));
        chmod(dir.file(where).c_str(), 0755);
    }
    TempDir empty;
    EnvGuard env;
    env.set("APPDIR", nullptr);
    char found[512];
    for (std::string path : {empty.path, ":" + empty.path, ".:" + empty.path, "bin:" + empty.path + "::"}) {
        env.set("PATH", path.c_str());
        EXPECT_EQ(openPath("/tmp"), 0) << "PATH " << path;
        EXPECT_EQ(programSearch("xdg-open", found, sizeof found), 0) << "PATH " << path;
    }
    // The same folder named absolutely is a real PATH element.
    env.set("PATH", dir.file("bin").c_str());
    ASSERT_EQ(programSearch("xdg-open", found, sizeof found), 1);
    EXPECT_EQ(std::string(found), dir.file("bin/xdg-open"));
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(pathExists(marker));
}

// The one PATH search: only absolute entries count. A program of the same
// name in the working folder and in a relative "bin" beside it is never the
// answer, whatever PATH names them by; empty entries are passed over; a file
// that cannot be run is passed over for the next folder; an entry too long
// for the caller's buffer ends the search rather than being cut.
TEST(ProgramSearch, OnlyAbsoluteEntriesAreSearched) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    for (const char* folder : {"bin", "abs", "plain"}) mkdir(dir.file(folder).c_str(), 0755);
    for (const char* where : {"ruvva-probe", "bin/ruvva-probe", "abs/ruvva-probe"}) {
        ASSERT_TRUE(writeFile(dir.file(where), "#!/bin/sh\n"));
        chmod(dir.file(where).c_str(), 0755);
    }
    ASSERT_TRUE(writeFile(dir.file("plain/ruvva-probe"), "#!/bin/sh\n"));
    chmod(dir.file("plain/ruvva-probe").c_str(), 0644);
    const std::string abs = dir.file("abs"), plain = dir.file("plain");
    const std::string found = abs + "/ruvva-probe";
    struct Case {
        std::string path;
        std::string want;  // empty: nothing found
    } cases[] = {
        {abs, found},
        {".", ""},
        {"bin", ""},
        {"", ""},
        {"::", ""},
        {".:bin:" + abs, found},
        {"::" + abs + ":", found},
        {dir.path + "/missing:" + abs, found},
        {plain + ":" + abs, found},
        {plain, ""},
    };
    EnvGuard env;
    char out[512];
    for (const Case& c : cases) {
        env.set("PATH", c.path.c_str());
        int got = programSearch("ruvva-probe", out, sizeof out);
        EXPECT_EQ(got, c.want.empty() ? 0 : 1) << "PATH " << c.path;
        if (got) {
            EXPECT_EQ(std::string(out), c.want) << "PATH " << c.path;
        }
    }
    // The buffer bounds the walk: a first entry too long for it ends the
    // search even though a later one holds the program.
    const std::string longEntry = "/" + std::string(sizeof out, 'a');
    env.set("PATH", (longEntry + ":" + abs).c_str());
    EXPECT_EQ(programSearch("ruvva-probe", out, sizeof out), 0);
    env.set("PATH", abs.c_str());
    char small[8];
    EXPECT_EQ(programSearch("ruvva-probe", small, sizeof small), 0);
    // No PATH at all: the system's default folders, as exec walks them.
    env.set("PATH", nullptr);
    EXPECT_EQ(programSearch("ruvva-probe", out, sizeof out), 0);
    ASSERT_EQ(programSearch("sh", out, sizeof out), 1);
    EXPECT_TRUE(std::string(out) == "/bin/sh" || std::string(out) == "/usr/bin/sh") << out;
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(FileStamp, ChangesWithTimeAndIsZeroWhenMissing) {
    TempDir dir;
    std::string path = dir.file("f");
    EXPECT_EQ(fileStamp(path.c_str()), 0u);
    ASSERT_TRUE(writeFile(path, "abcd"));
    struct timespec times[2] = {{1000, 0}, {1000, 5}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    uint64_t a = fileStamp(path.c_str());
    EXPECT_EQ(a & 1u, 1u);
    ASSERT_TRUE(writeFile(path, "wxyz"));
    times[1].tv_nsec = 6;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    uint64_t b = fileStamp(path.c_str());
    EXPECT_NE(a, b);
    EXPECT_NE(b, 0u);
}

TEST(KeyTable, KnownPairsAndGaps) {
    struct Pair {
        int usage, code;
    } pairs[] = {{4, 30},  {40, 28}, {41, 1},   {58, 59},   {68, 87},  {69, 88},  {70, 99},
                 {72, 119}, {82, 103}, {100, 86}, {101, 127}, {224, 29}, {231, 126}, {49, 43}};
    for (const Pair& p : pairs) {
        EXPECT_EQ(keyHidToEvdev(p.usage), p.code) << p.usage;
        EXPECT_EQ(keyEvdevToHid(p.code), p.usage) << p.code;
    }
    EXPECT_EQ(keyHidToEvdev(50), 0);
    EXPECT_EQ(keyHidToEvdev(104), 0);
    EXPECT_EQ(keyHidToEvdev(0), 0);
    // Every code has exactly one usage: the round trip holds for all.
    int found = 0;
    for (int usage = 0; usage < 256; usage++) {
        int code = keyHidToEvdev(usage);
        if (!code) continue;
        found++;
        EXPECT_EQ(keyEvdevToHid(code), usage);
    }
    EXPECT_EQ(found, KEY_TABLE_SIZE);
}

TEST(System, CpuCountAndSleep) {
    EXPECT_GE(cpuCount(), 1);
    sleepNs(1000);
}

}  // namespace
