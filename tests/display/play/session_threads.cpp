// The private X server of a play session: runtime folder, authority file,
// the Xvfb handshake, how children are started, and the X error filter.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <cstddef>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "play/session.h"
#include "play_support.h"
#include "test_util.h"
#include "xserver/child.h"
#include "xserver/xauth.h"
#include "xserver/xserver.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

static PlaySession gSession;  // as the launcher keeps it: one zeroed record

static void sessionReset(PlaySession* s) {
    s->state = 0;
    s->xvfbPid = 0;
    s->display = 0;
    s->xauthPath[0] = 0;
    s->error[0] = 0;
}

TEST(PlayRuntimeDir, ChoosesAndMakesTheFolder) {
    TempDir tmp;
    const std::string st = tmp.path + "/st", home = tmp.path + "/home";
    struct Case {
        const char* runtime;
        const char* state;
        const char* home;
        std::string expect;
        bool made;
    } cases[] = {
        {"/run/user/somewhere", "x", "y", "/run/user/somewhere", false},
        {"", st.c_str(), nullptr, st + "/vnt-ruvva", true},
        {nullptr, "", home.c_str(), home + "/.local/state/vnt-ruvva", true},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        char out[PLAY_RUNTIME_DIR_BYTES];
        runtimeDir(out);
        EXPECT_EQ(out, c.expect);
        if (c.made) {
            EXPECT_EQ(fileMode(c.expect), 0700) << c.expect;
        }
    }
}

TEST(PlayXauth, WritesOneWildcardCookieEntry) {
    TempDir tmp;
    char path[PLAY_FILE_PATH_BYTES];
    uint8_t cookie[XAUTH_COOKIE_BYTES], second[XAUTH_COOKIE_BYTES];
    // An old file of that name is replaced, not appended to.
    std::string expectPath = tmp.path + "/vnt-ruvva-" + std::to_string(getpid()) + ".xauth";
    writeFile(expectPath, std::string(100, 'x'));
    ASSERT_TRUE(xauthWrite(tmp.path.c_str(), path, cookie));
    EXPECT_EQ(path, expectPath);
    EXPECT_EQ(fileMode(path), 0600);
    std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 44u);
    const unsigned char head[] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 18};
    EXPECT_EQ(0, memcmp(bytes.data(), head, 8));
    EXPECT_EQ(bytes.substr(8, 18), "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ((unsigned char)bytes[26], 0);
    EXPECT_EQ((unsigned char)bytes[27], 16);
    EXPECT_EQ(0, memcmp(bytes.data() + 28, cookie, 16));
    ASSERT_TRUE(xauthWrite(tmp.path.c_str(), path, second));
    EXPECT_NE(0, memcmp(cookie, second, 16)) << "every start gets a new cookie";

    char bad[PLAY_FILE_PATH_BYTES];
    EXPECT_FALSE(xauthWrite((tmp.path + "/missing").c_str(), bad, cookie));
    EXPECT_FALSE(pathExists(tmp.path + "/missing"));
}

TEST(PlayXvfb, EnvironmentOnlyForTheLaunchersOwnServer) {
    TempDir tmp;
    EnvGuard env;
    env.set("LIBGL_DRIVERS_PATH", nullptr);
    std::string own = tmp.path + "/Xvfb";
    EXPECT_EQ(xvfbEnvironment(tmp.path.c_str(), "/usr/bin/Xvfb"), nullptr);
    char** copy = xvfbEnvironment(tmp.path.c_str(), own.c_str());
    ASSERT_NE(copy, nullptr);
    int count = 0;
    bool found = false;
    for (; copy[count]; count++)
        if (strncmp(copy[count], "LIBGL_DRIVERS_PATH=", 19) == 0) {
            found = true;
            EXPECT_STREQ(copy[count], "LIBGL_DRIVERS_PATH=/usr/lib/x86_64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri:"
                                      "/run/opengl-driver/lib/dri");
        }
    EXPECT_TRUE(found);
    free(copy);
    env.set("LIBGL_DRIVERS_PATH", "/elsewhere");
    EXPECT_EQ(xvfbEnvironment(tmp.path.c_str(), own.c_str()), nullptr);
}

// A stand-in server in the executable folder: records its arguments and
// either reports a display number or says nothing.
static void writeFakeXvfb(const std::string& folder, const std::string& body) {
    std::string script = folder + "/Xvfb";
    writeFile(script, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"") + folder + "/args\"\n" + body);
    chmod(script.c_str(), 0755);
}

TEST(PlayXvfb, CommandLineAndDisplayNumberFromTheOwnServer) {
    TempDir tmp;
    // The number and its line feed come in two writes, as the real server
    // makes them; the second must still find the pipe open.
    writeFakeXvfb(tmp.path, "eval \"printf 37 >&$3\"\nsleep 0.3\nif eval \"echo >&$3\"; then touch \"" + tmp.path +
                                "/second-write\"; fi\nexec sleep 30\n");
    sessionReset(&gSession);
    snprintf(gSession.xauthPath, sizeof gSession.xauthPath, "%s/auth", tmp.path.c_str());
    ASSERT_TRUE(xvfbStart(&gSession, tmp.path.c_str())) << gSession.error;
    EXPECT_EQ(gSession.display, 37);
    EXPECT_GT(gSession.xvfbPid, 0);
    ASSERT_TRUE(playWaitForText(tmp.file("args"), "-auth", 5000));
    std::string args = readFile(tmp.file("args"));
    // The display asked for comes first, the pipe's descriptor third.
    size_t first = args.find('\n'), second = args.find('\n', first + 1), third = args.find('\n', second + 1);
    ASSERT_NE(third, std::string::npos) << args;
    std::string display = args.substr(0, first), fd = args.substr(second + 1, third - second - 1);
    ASSERT_EQ(display[0], ':') << args;
    const int asked = atoi(display.c_str() + 1);
    EXPECT_GE(asked, XSERVER_DISPLAY_FIRST) << "a desktop may still start on the low numbers";
    EXPECT_LE(asked, XSERVER_DISPLAY_LAST);
    EXPECT_EQ(args, display + "\n-displayfd\n" + fd + "\n-screen\n0\n720x480x24\n-nolisten\ntcp\n-noreset\n-auth\n" +
                        tmp.path + "/auth\n");
    EXPECT_EQ(getpgid(gSession.xvfbPid), gSession.xvfbPid) << "the server leads its own process group";
    bool written = waitFor(10000, [&] { return pathExists(tmp.file("second-write")); }, 10);
    EXPECT_TRUE(written) << "the line feed found the pipe closed";
    childStop(gSession.xvfbPid, 0, SIGTERM, 2000, "Xvfb");
}

TEST(PlayXvfb, ASilentServerFailsAfterItsWait) {
    TempDir tmp;
    writeFakeXvfb(tmp.path, "exec sleep 30\n");
    sessionReset(&gSession);
    snprintf(gSession.xauthPath, sizeof gSession.xauthPath, "%s/auth", tmp.path.c_str());
    EXPECT_FALSE(xvfbStart(&gSession, tmp.path.c_str()));
    EXPECT_STREQ(gSession.error,
                 "Xvfb did not report a display (it needs xkbcomp and the keyboard data: xorg-x11-xkb-utils and "
                 "xkeyboard-config)");
    // The stop finds the server through its pid.
    ASSERT_GT(gSession.xvfbPid, 0);
    EXPECT_EQ(kill(gSession.xvfbPid, 0), 0);
    childStop(gSession.xvfbPid, 0, SIGTERM, 2000, "Xvfb");
    EXPECT_NE(kill(gSession.xvfbPid, 0), 0);
}

// A server that ends at once without a number, on a number that is free
// when it has gone: it may have lost the number to a server that has come
// and gone since, so the same number is tried once more; a server that
// cannot start at all ends the same way again and is reported. Other
// programs' servers may take a number meanwhile (then the next is asked,
// once): the numbers asked come in runs of one or two, ending in a two.
TEST(PlayXvfb, AServerGoneWithoutANumberIsTriedOnceMoreOnTheSameNumber) {
    const struct {
        const char* name;
        bool secondStarts;
    } cases[] = {{"lost a race", true}, {"cannot start", false}};
    for (const auto& c : cases) {
        TempDir tmp;
        std::string asked = tmp.file("asked"), tried = tmp.file("tried");
        std::string body = "echo \"$1\" >> \"" + asked + "\"\n";
        if (c.secondStarts) body += "if [ ! -e \"" + tried + "$1\" ]; then touch \"" + tried + "$1\"; exit 1; fi\n" +
                                    "eval \"echo 41 >&$3\"\nexec sleep 30\n";
        else body += "exit 1\n";
        writeFakeXvfb(tmp.path, body);
        sessionReset(&gSession);
        snprintf(gSession.xauthPath, sizeof gSession.xauthPath, "%s/auth", tmp.path.c_str());
        bool up = xvfbStart(&gSession, tmp.path.c_str());
        std::string numbers = readFile(asked);
        std::vector<std::pair<std::string, int>> runs;
        for (size_t at = 0, end; (end = numbers.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string number = numbers.substr(at, end - at);
            if (!runs.empty() && runs.back().first == number) runs.back().second++;
            else runs.push_back({number, 1});
        }
        ASSERT_FALSE(runs.empty()) << c.name;
        for (const auto& run : runs) EXPECT_LE(run.second, 2) << c.name << ": " << numbers;
        EXPECT_EQ(runs.back().second, 2) << c.name << ": " << numbers;
        EXPECT_EQ(up, c.secondStarts) << c.name << ": " << gSession.error;
        if (up) {
            EXPECT_EQ(gSession.display, 41);
            childStop(gSession.xvfbPid, 0, SIGTERM, 2000, "Xvfb");
        } else {
            EXPECT_STREQ(gSession.error,
                         "Xvfb did not report a display (it needs xkbcomp and the keyboard data: xorg-x11-xkb-utils "
                         "and xkeyboard-config)");
        }
    }
}

// Something that holds a display number the way a desktop or another
// server would, made only where nothing was (other tests run beside this
// one) and removed only by its maker.
struct DisplayHolder {
    enum Kind { LOCK_FILE, DEAD_SOCKET, ABSTRACT_LISTENER };
    explicit DisplayHolder(Kind k) : kind(k) {}
    Kind kind;
    int display = -1;
    int fd = -1;
    std::string path;

    // Tries to hold display n; false when something else is there.
    bool hold(int n) {
        char text[64];
        if (kind == LOCK_FILE) {
            snprintf(text, sizeof text, "/tmp/.X%d-lock", n);
            int file = open(text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (file < 0) return false;
            char pid[16];
            int len = snprintf(pid, sizeof pid, "%10d\n", (int)getpid());
            bool ok = write(file, pid, (size_t)len) == len;
            close(file);
            path = text;
            display = n;
            return ok;
        }
        snprintf(text, sizeof text, "/tmp/.X11-unix/X%d", n);
        int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) return false;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        socklen_t size;
        if (kind == DEAD_SOCKET) {
            snprintf(address.sun_path, sizeof address.sun_path, "%s", text);
            size = sizeof address;
        } else {
            int len = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s", text);
            size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)len);
        }
        if (bind(sock, (const sockaddr*)&address, size) != 0) {
            close(sock);
            return false;
        }
        display = n;
        if (kind == DEAD_SOCKET) {
            // Bound and closed: the file of a server that was killed.
            close(sock);
            path = text;
            return true;
        }
        fd = sock;
        return listen(sock, 4) == 0;
    }
    // Holds the first number the launcher would take from first on.
    bool holdNextFree(int first) {
        for (int tries = 0; tries < 50; tries++) {
            int n = xvfbDisplayPick(first);
            if (n < 0) return false;
            if (hold(n)) return true;
            first = n + 1;
        }
        return false;
    }
    ~DisplayHolder() {
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
};

static void socketFolderMake() {
    // Made by the first X server a machine runs; the tests may come first.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
}

TEST(PlayXvfb, DisplayNumbersInUseAreSkipped) {
    socketFolderMake();
    struct Case {
        const char* name;
        DisplayHolder::Kind kind;
    } cases[] = {
        {"a lock file of a server that is starting", DisplayHolder::LOCK_FILE},
        {"the socket left by a killed server", DisplayHolder::DEAD_SOCKET},
        {"a server without a socket file", DisplayHolder::ABSTRACT_LISTENER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayHolder holder(c.kind);
        ASSERT_TRUE(holder.holdNextFree(XSERVER_DISPLAY_FIRST)) << strerror(errno);
        EXPECT_GE(holder.display, XSERVER_DISPLAY_FIRST);
        EXPECT_TRUE(xvfbDisplayTaken(holder.display));
        int picked = xvfbDisplayPick(holder.display);
        EXPECT_GT(picked, holder.display);
        EXPECT_FALSE(xvfbDisplayTaken(picked));
    }
    EXPECT_EQ(xvfbDisplayPick(XSERVER_DISPLAY_LAST + 1), -1);
}

// Xvfb left to itself takes the lowest number whose socket is free, lock
// file or not: the desktop's :0 when no desktop runs yet.
TEST(PlayXvfb, RealServerStaysClearOfDesktopNumbersAndLocks) {
    socketFolderMake();
    TempDir tmp;
    DisplayHolder locked(DisplayHolder::LOCK_FILE);
    ASSERT_TRUE(locked.holdNextFree(XSERVER_DISPLAY_FIRST));
    sessionReset(&gSession);
    ASSERT_TRUE(playTestXvfbStart(&gSession, tmp.path.c_str())) << gSession.error;
    EXPECT_GE(gSession.display, XSERVER_DISPLAY_FIRST);
    EXPECT_LE(gSession.display, XSERVER_DISPLAY_LAST);
    EXPECT_NE(gSession.display, locked.display);
    std::string name = ":" + std::to_string(gSession.display);
    Display* display = XOpenDisplay(name.c_str());
    EXPECT_NE(display, nullptr) << name;
    if (display) XCloseDisplay(display);
    EXPECT_TRUE(playTestXvfbStop(&gSession));
}

// Servers that start at the same moment look at the same free number;
// the ones that lose it move on to the next.
TEST(PlayXvfb, ServersStartedTogetherEachGetTheirOwnNumber) {
    constexpr int kServers = 6;
    TempDir dirs[kServers];
    PlaySession* sessions[kServers];
    for (int i = 0; i < kServers; i++) {
        sessions[i] = new PlaySession();
        uint8_t cookie[XAUTH_COOKIE_BYTES];
        ASSERT_TRUE(xauthWrite(dirs[i].path.c_str(), sessions[i]->xauthPath, cookie));
    }
    bool up[kServers] = {};
    bool left[kServers] = {};
    PlayServerFiles files[kServers];
    // A child gets its death signal when the thread that forked it ends:
    // each thread keeps its server until the checks are done.
    std::latch started(kServers), checked(1);
    std::thread threads[kServers];
    for (int i = 0; i < kServers; i++)
        threads[i] = std::thread([&, i] {
            up[i] = xvfbStart(sessions[i], "/nonexistent");
            if (up[i]) files[i] = playServerFilesOf(sessions[i]);
            started.count_down();
            checked.wait();
            childStop(sessions[i]->xvfbPid, 0, SIGTERM, 2000, "Xvfb");
            if (up[i]) left[i] = playServerFilesLeft(files[i]);
        });
    started.wait();
    for (int i = 0; i < kServers; i++) {
        EXPECT_TRUE(up[i]) << sessions[i]->error;
        if (!up[i]) continue;
        EXPECT_TRUE(files[i].socketKnown);
        EXPECT_GE(sessions[i]->display, XSERVER_DISPLAY_FIRST);
        EXPECT_EQ(kill(sessions[i]->xvfbPid, 0), 0) << "the server runs";
        for (int j = 0; j < i; j++) {
            if (up[j]) {
                EXPECT_NE(sessions[i]->display, sessions[j]->display);
            }
        }
    }
    checked.count_down();
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kServers; i++) {
        EXPECT_FALSE(left[i]);
        unlink(sessions[i]->xauthPath);
        delete sessions[i];
    }
}

TEST(PlayXvfb, RealServerLetsInOnlyCookieHolders) {
    TempDir tmp;
    sessionReset(&gSession);
    ASSERT_TRUE(playTestXvfbStart(&gSession, tmp.path.c_str())) << gSession.error;
    std::string name = ":" + std::to_string(gSession.display);
    // This process holds the cookie through its X library.
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(DisplayWidth(display, 0), 720);
    EXPECT_EQ(DisplayHeight(display, 0), 480);
    EXPECT_EQ(DefaultDepth(display, 0), 24);
    XCloseDisplay(display);
    RunResult with = runProgram({"/usr/bin/xdpyinfo", "-display", name}, {std::string("XAUTHORITY=") + gSession.xauthPath}, 20);
    EXPECT_EQ(with.status, 0) << with.err;
    RunResult without = runProgram({"/usr/bin/xdpyinfo", "-display", name}, {"XAUTHORITY=/dev/null"}, 20);
    EXPECT_NE(without.status, 0);
    // Nothing on TCP.
    RunResult tcp = runProgram({"/usr/bin/xdpyinfo", "-display", "127.0.0.1" + name},
                               {std::string("XAUTHORITY=") + gSession.xauthPath}, 20);
    EXPECT_NE(tcp.status, 0);
    EXPECT_TRUE(playTestXvfbStop(&gSession)) << "server, socket, lock or authority file left";
}

TEST(PlayChildSpawn, ChildEnvironmentFolderLogAndDescriptors) {
    TempDir tmp;
    std::string log = tmp.file("child.log");
    int keep[2], leak[2];
    ASSERT_EQ(pipe(keep), 0);
    ASSERT_EQ(pipe(leak), 0);  // not close-on-exec: the child must still not see it
    EnvGuard env;
    env.set("WAYLAND_DISPLAY", "wayland-9");
    env.set("DISPLAY", ":99");
    std::string script = "echo \"$DISPLAY|$SDL_VIDEODRIVER|$SDL_RENDER_DRIVER|${WAYLAND_DISPLAY-unset}|$XAUTHORITY|"
                         "$SDL_AUDIODRIVER|$SDL_DISKAUDIOFILE|$SDL_DISKAUDIODELAY\"; pwd; ls /proc/self/fd; "
                         "echo err >&2";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_TRUE(childSpawn(&pid, (char* const*)argv, nullptr, ":5", tmp.path.c_str(), "/tmp/sound.raw", "/tmp/xa",
                           keep[1], log.c_str()));
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fileMode(log), 0600);
    std::string out = readFile(log);
    EXPECT_NE(out.find(":5|x11|software|unset|/tmp/xa|disk|/tmp/sound.raw|0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp.path + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n" + std::to_string(keep[1]) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n" + std::to_string(leak[1]) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("err\n"), std::string::npos);
    close(keep[0]);
    close(keep[1]);
    close(leak[0]);
    close(leak[1]);
}

TEST(PlayChildSpawn, ExitCodesOfFailedStarts) {
    TempDir tmp;
    const std::string st = tmp.path + "/st", home = tmp.path + "/home";
    struct Case {
        const char* program;
        const char* folder;
        int status;
    } cases[] = {{"/bin/true", "/nonexistent/folder", 126}, {"/nonexistent/program", nullptr, 127}, {"/bin/true", nullptr, 0}};
    for (const Case& c : cases) {
        const char* argv[] = {c.program, nullptr};
        pid_t pid = 0;
        ASSERT_TRUE(childSpawn(&pid, (char* const*)argv, nullptr, nullptr, c.folder, nullptr, nullptr, -1, nullptr));
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.program;
    }
}

TEST(PlayChildSpawn, ChildEndsWithTheLauncher) {
    // This test process adopts the orphan so it can see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int looks = scaledMs(10000) / 10;  // before the fork: the child only reads
    pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        const char* argv[] = {"/bin/sleep", "30", nullptr};
        pid_t child = 0;
        if (!childSpawn(&child, (char* const*)argv, nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr)) _exit(1);
        ssize_t w = write(report[1], &child, sizeof child);
        (void)w;
        // The launcher ends once the child has reached its exec: its name
        // is the program's then.
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/comm", (int)child);
        for (int i = 0; i < looks; i++) {
            char name[16] = {};
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            ssize_t n = fd >= 0 ? read(fd, name, sizeof name - 1) : -1;
            if (fd >= 0) close(fd);
            if (n == 6 && memcmp(name, "sleep\n", 6) == 0) break;
            usleep(10000);
        }
        _exit(0);
    }
    close(report[1]);
    pid_t child = 0;
    ASSERT_EQ(read(report[0], &child, sizeof child), (ssize_t)sizeof child);
    close(report[0]);
    int status = -1;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    // Bounded: the death signal comes at once, sleep would last 30 s.
    pid_t got = 0;
    waitFor(10000, [&] { return (got = waitpid(child, &status, WNOHANG)) != 0; }, 10);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(PlayWake, SignalsCountAndAFailedWriteWarns) {
    PlayEvent event;
    ASSERT_TRUE(playEventOpen(&event));
    wakeSignal(&event);
    wakeSignal(&event);
    uint64_t value = 0;
    ASSERT_EQ(read(event.readFd, &value, sizeof value), (ssize_t)sizeof value);
    EXPECT_EQ(value, 2u);
    EXPECT_LT(read(event.readFd, &value, sizeof value), 0) << "non-blocking and empty again";
    // A full counter refuses the write.
    uint64_t nearFull = 0xFFFFFFFFFFFFFFFEull;
    ASSERT_EQ(write(event.writeFd, &nearFull, sizeof nearFull), (ssize_t)sizeof nearFull);
    StderrCapture capture;
    wakeSignal(&event);
    std::string err = capture.take();
    EXPECT_NE(err.find("plat: the wake-up signal failed"), std::string::npos) << err;
    playEventClose(&event);
    EXPECT_EQ(event.readFd, -1);
    wakeSignal(&event);  // closed: nothing
}

static int gPreviousCalls = 0;
static int countingHandler(Display*, XErrorEvent*) {
    gPreviousCalls++;
    return 0;
}

TEST(PlayXErrorFilter, PrivateErrorsIgnoredOthersPassedOn) {
    TempDir tmp, tmp2;
    PlaySession* desktop = new PlaySession();
    sessionReset(&gSession);
    // Each server has its own cookie, and the X library holds the last
    // one given: connect to each right after its start.
    ASSERT_TRUE(playTestXvfbStart(&gSession, tmp.path.c_str())) << gSession.error;
    std::string privateName = ":" + std::to_string(gSession.display);
    Display* game = XOpenDisplay(privateName.c_str());
    ASSERT_TRUE(playTestXvfbStart(desktop, tmp2.path.c_str())) << desktop->error;
    std::string desktopName = ":" + std::to_string(desktop->display);
    Display* own = XOpenDisplay(desktopName.c_str());
    ASSERT_TRUE(own && game);
    XErrorHandler before = XSetErrorHandler(countingHandler);
    playXErrorFilterInstall(gSession.display);
    playXErrorFilterInstall(gSession.display);  // twice: the counting handler is still the one before
    gPreviousCalls = 0;
    XMapWindow(game, 0x1fffff);  // no such window
    XSync(game, False);
    EXPECT_EQ(gPreviousCalls, 0);
    XMapWindow(own, 0x1fffff);
    XSync(own, False);
    EXPECT_EQ(gPreviousCalls, 1);
    XSetErrorHandler(before);
    XCloseDisplay(own);
    XCloseDisplay(game);
    EXPECT_TRUE(playTestXvfbStop(desktop));
    EXPECT_TRUE(playTestXvfbStop(&gSession));
    delete desktop;
}
