// The single-file release as its runtime starts it, with small images whose
// AppRun is a shell script: a sealed file (the release script's too) runs, a
// damaged one is refused with one line before anything is mounted or
// unpacked, and whatever ends the
// image's reader (a crash of the mount's server, a kill in the middle of
// unpacking) leaves no mount and no folder in the temporary folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "appimage/runtime.h"
#include "release_signing.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

constexpr const char* DAMAGED = "appimage: the release file is damaged; download it again\n";

std::string exeOf(pid_t pid) {
    char exe[1100];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, (size_t)n) : std::string();
}

// Processes of ours running `file` (the runtime's keepers are forks of it).
std::vector<pid_t> processesOf(const std::string& file) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid > 0 && exeOf(pid) == file) found.push_back(pid);
    }
    if (d) closedir(d);
    return found;
}

bool holdsFuseDevice(pid_t pid) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    DIR* d = opendir(fds.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        char target[64] = {};
        if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 && !strcmp(target, "/dev/fuse"))
            found = true;
    }
    if (d) closedir(d);
    return found;
}

struct ReleaseFile : ::testing::Test {
    TempDir dir;
    TempDir tmp;  // the runtime's TMPDIR
    std::string runtime;

    void SetUp() override {
        runtime = readFile(RUVVA_APPIMAGE_RUNTIME);
        ASSERT_FALSE(runtime.empty());
        // A crash below must leave no core file behind.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    void TearDown() override {
        // A mount left by a fault is taken away, so the folder can go.
        for (const std::string& name : leftIn())
            if (umount2((tmp.path + "/" + name).c_str(), MNT_DETACH) != 0)
                runProgram({"fusermount3", "-u", "-q", "-z", tmp.path + "/" + name}, {}, 20);
    }
    // The image of an AppRun (and one more file when data is given).
    std::string image(const std::string& name, const std::string& appRun, const std::string& data = "") {
        std::string app = dir.file(name + ".AppDir");
        mkdir(app.c_str(), 0755);
        EXPECT_TRUE(writeFile(app + "/AppRun", appRun));
        chmod((app + "/AppRun").c_str(), 0755);
        if (!data.empty()) {
            EXPECT_TRUE(writeFile(app + "/data", data));
        }
        std::string out = dir.file(name + ".squashfs");
        EXPECT_EQ(runProgram({"/usr/bin/mksquashfs", app, out, "-root-owned", "-noappend", "-quiet"}).status, 0);
        return readFile(out);
    }
    std::string seal(const std::string& image) const { return APPIMAGE_SEAL_MAGIC + releaseSha256Hex(image); }
    // A file of its own each time: the keepers of a run before may still
    // be running the last one.
    int releases = 0;
    std::string release(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name + "-" + std::to_string(++releases));
        EXPECT_TRUE(writeFile(path, bytes));
        chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<std::string> leftIn() const {
        std::vector<std::string> left;
        if (DIR* d = opendir(tmp.path.c_str())) {
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) left.push_back(e->d_name);
            closedir(d);
        }
        return left;
    }
    bool mounted() const { return readFile("/proc/mounts").find(" " + tmp.path + "/") != std::string::npos; }
    bool clean() const { return !mounted() && leftIn().empty(); }
    std::vector<std::string> env(bool unpack) const {
        std::vector<std::string> e = {"TMPDIR=" + tmp.path};
        if (unpack) e.push_back("RUVVA_APPIMAGE_EXTRACT=1");
        return e;
    }
};

TEST_F(ReleaseFile, ASealedFileRunsAndADamagedOneIsRefusedBeforeItsImageIsUsed) {
    std::string echo = image("echo", "#!/bin/sh\necho \"ran $*\"\n");
    std::string other = image("other", "#!/bin/sh\necho other\n");
    std::string good = runtime + echo + seal(echo);
    std::string flipped = echo;
    flipped[flipped.size() / 2] ^= 0x40;
    std::string header = echo;
    header[40] ^= 1;  // inside the image's own header
    struct Case {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"a byte of the image changed", runtime + flipped + seal(echo)},
        {"a byte of the image's header changed", runtime + header + seal(echo)},
        {"cut short", good.substr(0, good.size() - 100)},
        {"no seal", runtime + echo},
        {"the seal of another image", runtime + echo + seal(other)},
        {"a seal in upper case", runtime + echo + APPIMAGE_SEAL_MAGIC + [&] {
             std::string hex = releaseSha256Hex(echo);
             for (char& c : hex) c = (char)toupper((unsigned char)c);
             return hex;
         }()},
    };
    for (bool unpack : {false, true}) {
        SCOPED_TRACE(unpack ? "unpacked" : "mounted");
        RunResult r = runProgram({release("good", good), "x", "y"}, env(unpack), 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ran x y\n") << r.err;
        EXPECT_TRUE(waitFor(10000, [&] { return clean(); }));
        for (const Case& c : damaged) {
            SCOPED_TRACE(c.what);
            r = runProgram({release("damaged", c.bytes), "x"}, env(unpack), 60);
            EXPECT_EQ(r.status, 127);
            EXPECT_EQ(r.err, DAMAGED);
            EXPECT_EQ(r.out, "");
            // Refused before a mount point or a folder was made.
            EXPECT_TRUE(leftIn().empty());
            EXPECT_TRUE(waitFor(10000, [&] { return clean(); }));
        }
    }
}

// The release script packs a build folder and seals the image it made: the
// file it writes runs (here with a stand-in program in place of the
// launcher's).
TEST_F(ReleaseFile, TheReleaseScriptSealsWhatItPacks) {
    std::string build = dir.file("build");
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", build + "/bin/themes/default", build + "/res"}).status, 0);
    ASSERT_TRUE(writeFile(build + "/bin/themes/default/theme.toml", "# theme\n"));
    ASSERT_TRUE(writeFile(build + "/bin/vnt-ruvva-appimage", runtime));
    ASSERT_TRUE(writeFile(build + "/bin/vnt-ruvva", "#!/bin/sh\necho \"program $*\"\n"));
    chmod((build + "/bin/vnt-ruvva-appimage").c_str(), 0755);
    chmod((build + "/bin/vnt-ruvva").c_str(), 0755);
    std::string file = dir.file("VNT_Ruvva-x86_64.AppImage");
    RunResult made = runProgram({"/bin/sh", std::string(RUVVA_SOURCE_DIR) + "/scripts/appimage.sh", build, file},
                                {"RUVVA_APPIMAGE_PROGRAMS=vnt-ruvva"}, 120);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string bytes = readFile(file);
    ASSERT_GT(bytes.size(), runtime.size() + APPIMAGE_SEAL_BYTES);
    EXPECT_EQ(bytes.substr(0, runtime.size()), runtime);
    std::string packed = bytes.substr(runtime.size(), bytes.size() - runtime.size() - APPIMAGE_SEAL_BYTES);
    EXPECT_EQ(bytes.substr(bytes.size() - APPIMAGE_SEAL_BYTES), seal(packed));
    for (bool unpack : {false, true}) {
        std::vector<std::string> e = env(unpack);
        e.push_back("RUVVA_PROGRAM=vnt-ruvva");
        RunResult r = runProgram({file, "a", "b"}, e, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "program a b\n") << r.err;
        EXPECT_TRUE(waitFor(10000, [&] { return clean(); }));
    }
}

// Images on which the image reader itself crashes (found by fuzzing it with
// the seal's check left out): in a release file they never reach the reader.
// Sealed as they are (damage that the seal cannot tell), the reader meets
// them, and whatever it does, it leaves no mount and no folder behind.
TEST_F(ReleaseFile, ImagesThatCrashTheReaderNeverReachIt) {
    std::string echo = image("echo", "#!/bin/sh\necho ran\n");
    std::string folder = std::string(RUVVA_FIXTURE_DIR) + "/appimage/reader_crashes";
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        for (bool unpack : {false, true}) {
            SCOPED_TRACE(name + (unpack ? " unpacked" : " mounted"));
            std::string bytes = readFile(folder + "/" + name);
            RunResult r = runProgram({release("crash", runtime + bytes + seal(echo))}, env(unpack), 60);
            EXPECT_EQ(r.status, 127);
            EXPECT_EQ(r.err, DAMAGED);
            EXPECT_TRUE(waitFor(10000, [&] { return clean(); }));
            runProgram({release("crash", runtime + bytes + seal(bytes))}, env(unpack), 60);
            EXPECT_TRUE(waitFor(10000, [&] { return clean(); })) << (leftIn().empty() ? "" : leftIn()[0]);
        }
    }
}

// The mount's server dies (as a crash of the image's reader would end it),
// or it no longer answers when the program ends (a reader stuck on damaged
// bytes, a stop that came just before it waited): the mount does not
// outlive the program, and neither does its folder.
TEST_F(ReleaseFile, AServerThatCrashesOrHangsLeavesNoMount) {
    // The keeper, once the program has gone, becomes this test's child: its
    // group then keeps a parent in this session, so the kernel does not wake
    // the stopped server on its own (as it would for a group left without).
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string sleeper = image("sleeper", "#!/bin/sh\nexec /bin/sleep 60\n");
    for (int signal : {SIGSEGV, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGSEGV ? "crashed" : "stuck");
        std::string file = release("sleeper", runtime + sleeper + seal(sleeper));
        BackgroundProgram program;
        ASSERT_TRUE(backgroundStart(&program, {file}, env(false), dir.file("out.txt")));
        bool started = waitFor(30000, [&] {
            std::string exe = exeOf(program.pid);
            return exe.size() > 6 && exe.compare(exe.size() - 6, 6, "/sleep") == 0;
        });
        if (!started || !mounted()) {
            backgroundKill(&program);
            if (started) GTEST_SKIP() << "FUSE cannot mount here";
            FAIL() << readFile(dir.file("out.txt"));
        }
        pid_t server = 0;
        for (pid_t pid : processesOf(file))
            if (holdsFuseDevice(pid)) server = pid;
        ASSERT_GT(server, 0);
        ASSERT_EQ(kill(server, signal), 0);
        backgroundKill(&program);
        EXPECT_TRUE(waitFor(10000, [&] { return clean(); }))
            << readFile("/proc/mounts") << (leftIn().empty() ? "" : leftIn()[0]);
        EXPECT_TRUE(waitFor(10000, [&] { return processesOf(file).empty(); }));
        if (signal == SIGSTOP) kill(server, SIGKILL);  // whatever happened, not left stopped
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A limit on the size of a written file stops the runtime in the middle of
// unpacking, the way a crash of the reader would: the half-unpacked folder
// goes all the same.
TEST_F(ReleaseFile, AnUnpackingCutShortLeavesNoFolder) {
    std::string data(4 << 20, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 2654435761u >> 13);
    std::string big = image("big", "#!/bin/sh\necho ran\n", data);
    std::string file = release("big", runtime + big + seal(big));
    RunResult r = runProgram({"/usr/bin/prlimit", "--fsize=1048576", "--", file}, env(true), 60);
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(waitFor(10000, [&] { return clean(); })) << (leftIn().empty() ? "" : leftIn()[0]);
}

}  // namespace
