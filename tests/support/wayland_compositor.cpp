/*
 * Starts headless Wayland compositors for tests and runs other programs in the background. Both
 * start functions make a private runtime folder, write a config and log there, fork through
 * startChild and then poll until a socket in the folder accepts a connection. The
 * WaylandCompositor struct carries the result: the pid to stop, the folder to delete and the
 * socket name that compositorExport and compositorEnv hand to clients. compositorStop wraps that
 * pid in a BackgroundProgram, so compositors and plain background programs end through the same
 * code.
 */
#include "wayland_compositor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

extern char** environ;

namespace {

const char* kTestUser = "talvotest";

// Connects rather than testing for the file, because a socket file can exist before its server
// listens. The path has to fit sun_path, as snprintf cuts a longer one;
// "/tmp/talvo-wl-XXXXXX/wayland-1" takes 30 characters.
bool socketAnswers(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bool ok = connect(fd, (sockaddr*)&addr, sizeof addr) == 0;
    close(fd);
    return ok;
}

// mkdtemp fills in the X characters in place, so templ holds the real name afterwards. An empty
// string means failure, and callers must check it before building paths from it.
std::string makeRuntimeDir() {
    char templ[] = "/tmp/talvo-wl-XXXXXX";
    if (!mkdtemp(templ)) return std::string();
    chmod(templ, 0700);
    return templ;
}

// Waits (up to 15 s scaled) for a socket in the folder; the name it found.
std::string waitForSocket(const WaylandCompositor* c, const std::string& wanted) {
    std::string found;
    // Set when waitpid reaps the child, so a compositor that dies early ends the wait at once
    // instead of using up the timeout.
    bool ended = false;
    waitFor(
        15000,
        [&] {
            // With a name given only that socket is tried. With an empty one the folder is scanned
            // for "wayland-" entries, skipping lock files such as "wayland-1.lock", since the
            // caller can't know which name the compositor picked.
            if (!wanted.empty()) {
                if (socketAnswers(c->runtimeDir + "/" + wanted)) found = wanted;
            } else if (DIR* d = opendir(c->runtimeDir.c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string name = e->d_name;
                    if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos &&
                        socketAnswers(c->runtimeDir + "/" + name))
                        found = name;
                }
                closedir(d);
            }
            // Checked before waitpid, so an answering socket ends the wait with ended still false
            // and its name is returned.
            if (!found.empty()) return true;
            int status;
            ended = waitpid(c->pid, &status, WNOHANG) == c->pid;
            return ended;
        },
        50);
    return ended ? std::string() : found;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    runProgram({"/bin/rm", "-rf", path}, {}, 30);
}

// Sway runs as the test user, and wlroots keeps its keymaps and output
// buffers in POSIX shared memory. A machine whose /dev/shm that user cannot
// write to (a chroot with only /dev bound, where it is root's 0755 folder)
// leaves the seat without a keymap: no window ever gets the keyboard. So the
// child gets a /dev/shm of its own in a mount namespace, made private first
// at the mount that holds it so nothing reaches the machine's mounts. Where
// that cannot be done (a container without the right), the machine's is used.
void privateShm() {
    static const char kNote[] = "test: no private /dev/shm; using the machine's\n";
    bool isolated = false;
    if (unshare(CLONE_NEWNS) == 0)
        for (const char* holder : {"/dev/shm", "/dev", "/"})
            if (mount(nullptr, holder, nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
                isolated = true;
                break;
            }
    // The tmpfs is mounted only after propagation was cut off. Mode 1777 lets the unprivileged
    // user create objects in it.
    if (!isolated || mount("talvo-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        ssize_t n = write(2, kNote, sizeof kNote - 1);
        (void)n;
    }
}

// Runs argv in a forked child, with env applied on top of this process's environment. An entry
// "KEY=value" replaces the inherited variable, and a bare "KEY" removes it. True only means that
// fork worked: a failed chdir or exec shows up later as exit status 126 or 127.
bool startChild(BackgroundProgram* p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& outPath, const std::string& cwd, void (*inChild)()) {
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; e++) envCopy.push_back(*e);
    for (const std::string& entry : env) {
        size_t eq = entry.find('=');
        std::string key = entry.substr(0, eq == std::string::npos ? entry.size() : eq);
        // Compares the key together with its "=", so "DISPLAY" matches "DISPLAY=:0" but not
        // "DISPLAY_X=1".
        for (size_t i = 0; i < envCopy.size(); i++)
            if (envCopy[i].compare(0, key.size() + 1, key + "=") == 0) {
                envCopy.erase(envCopy.begin() + (long)i);
                break;
            }
        if (eq != std::string::npos) envCopy.push_back(entry);
    }
    // These arrays point into envCopy and argCopy, which must stay unchanged from here until exec.
    // Both end in a null pointer, as execvpe requires.
    std::vector<char*> envp, args;
    for (std::string& s : envCopy) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child leads its own process group, so a signal sent to the test's group, such as
        // Ctrl-C in a terminal, doesn't reach it.
        setpgid(0, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int fd = open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // Runs after output was redirected, so whatever the hook writes to descriptor 2 lands in
        // the log, and before exec, so its namespace changes carry over to the program.
        if (inChild) inChild();
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        // Drops descriptors inherited from the test, so the child doesn't hold its sockets or
        // pipes open.
        for (int f = 3; f < 1024; f++) close(f);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    p->pid = pid;
    p->status = -1;
    return true;
}

}  // namespace

bool backgroundStart(BackgroundProgram* p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& outPath, const std::string& cwd) {
    return startChild(p, argv, env, outPath, cwd, nullptr);
}

int backgroundPoll(BackgroundProgram* p) {
    if (p->pid < 0) return 1;
    int status = 0;
    pid_t r = waitpid(p->pid, &status, WNOHANG);
    if (r == p->pid) {
        // A normal exit keeps its code; death by signal gives 128 plus the number, so SIGTERM (15)
        // reads as 143.
        p->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        p->pid = -1;
        return 1;
    }
    return 0;
}

void backgroundKill(BackgroundProgram* p) {
    // A negative pid means not started or already reaped, and kill with -1 would signal every
    // process it may reach.
    if (p->pid < 0) return;
    kill(p->pid, SIGTERM);
    // A sanitizer build takes a while to wind down; only then is it killed.
    waitFor(5000, [&] { return backgroundPoll(p) != 0; }, 20);
    if (p->pid >= 0) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, nullptr, 0);
        p->pid = -1;
    }
}

bool compositorStartWeston(WaylandCompositor* c, const std::string& socketName) {
    c->runtimeDir = makeRuntimeDir();
    if (c->runtimeDir.empty()) return false;
    c->logPath = c->runtimeDir + "/weston.log";
    // No animations, so a screenshot shows exactly what was drawn.
    std::string config = c->runtimeDir + "/weston.ini";
    writeFile(config, "[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n"
                      "focus-animation=none\nbackground-color=0xff000000\npanel-position=none\n");
    BackgroundProgram p;
    // The bare WAYLAND_DISPLAY and DISPLAY entries remove those variables, so weston doesn't see
    // the session the tests run in.
    if (!backgroundStart(&p,
                         {"weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + socketName,
                          "--idle-time=0", "--debug", "--width=1280", "--height=800", "--config=" + config},
                         {"XDG_RUNTIME_DIR=" + c->runtimeDir, "WAYLAND_DISPLAY", "DISPLAY"}, c->logPath))
        return false;
    c->pid = p.pid;
    c->display = waitForSocket(c, socketName);
    if (c->display.empty()) {
        compositorStop(c);
        return false;
    }
    return true;
}

bool compositorStartSway(WaylandCompositor* c) {
    // Adding the user needs root. The lookup is repeated afterwards, so a failed useradd is
    // noticed there.
    if (!getpwnam(kTestUser)) runProgram({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", kTestUser}, {}, 60);
    struct passwd* pw = getpwnam(kTestUser);
    if (!pw) return false;
    c->runtimeDir = makeRuntimeDir();
    if (c->runtimeDir.empty()) return false;
    // The folder has mode 0700 and belongs to the caller, so sway could not create its sockets in
    // it without this change of owner.
    if (chown(c->runtimeDir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    std::string config = c->runtimeDir + "/sway.conf";
    writeFile(config, "output * bg #000000 solid_color\n"
                      "output HEADLESS-1 resolution 1280x720\n"
                      "seat * hide_cursor 0\n");
    if (chown(config.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    c->logPath = c->runtimeDir + "/sway.log";
    BackgroundProgram p;
    // privateShm runs before setpriv drops to the test user, while the child still has the
    // caller's right to mount. The user is created without a home folder, so HOME points at the
    // runtime folder.
    if (!startChild(&p,
                    {"setpriv", std::string("--reuid=") + kTestUser, std::string("--regid=") + kTestUser,
                     "--init-groups", "sway", "-c", config},
                    {"XDG_RUNTIME_DIR=" + c->runtimeDir, "HOME=" + c->runtimeDir, "WLR_BACKENDS=headless",
                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"},
                    c->logPath, "", privateShm))
        return false;
    c->pid = p.pid;
    c->display = waitForSocket(c, "");
    if (c->display.empty()) {
        compositorStop(c);
        return false;
    }
    return true;
}

void compositorStop(WaylandCompositor* c) {
    // The log lies inside the runtime folder, so it has to be copied before removeTree.
    if (getenv("TALVO_KEEP_LOG")) runProgram({"/bin/cp", c->logPath, getenv("TALVO_KEEP_LOG")});
    if (c->pid > 0) {
        BackgroundProgram p;
        p.pid = c->pid;
        backgroundKill(&p);
        c->pid = -1;
    }
    removeTree(c->runtimeDir);
    // With pid at -1 and the folder name empty, a second stop neither kills nor deletes anything.
    c->runtimeDir.clear();
}

void compositorExport(const WaylandCompositor* c) {
    // Changes the whole process's environment, so programs started later through startChild
    // inherit these values too.
    setenv("XDG_RUNTIME_DIR", c->runtimeDir.c_str(), 1);
    setenv("WAYLAND_DISPLAY", c->display.c_str(), 1);
}

std::vector<std::string> compositorEnv(const WaylandCompositor* c) {
    return {"XDG_RUNTIME_DIR=" + c->runtimeDir, "WAYLAND_DISPLAY=" + c->display};
}

std::string compositorSwaySocket(const WaylandCompositor* c) {
    DIR* dir = opendir(c->runtimeDir.c_str());
    std::string found;
    if (!dir) return found;
    // Matches by prefix because the rest of the name is chosen by sway. If several entries match,
    // the last one read wins.
    while (dirent* e = readdir(dir))
        if (!strncmp(e->d_name, "sway-ipc.", 9)) found = c->runtimeDir + "/" + e->d_name;
    closedir(dir);
    return found;
}
