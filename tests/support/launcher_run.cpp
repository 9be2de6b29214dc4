/*
 * Prepares a private installation of the launcher, starts it under a compositor and observes it
 * from outside. Observation goes through its log file, screenshots loaded as RGB pictures, sway's
 * window tree or the X server. Since the launcher runs as a separate process, nearly everything
 * here is polling: a condition is tried repeatedly until it holds or the time runs out. The
 * picture waits build on Picture::changedPixels, which ignores small colour differences. An
 * installation must be made before an account is written or the program started.
 */
#include "launcher_run.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"

static std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

// Expects a fresh root: cp -r into a folder that already exists would nest the copy, giving
// themes/themes. The res folder is optional, so neither its absence nor a failed copy of it fails
// the call.
bool LauncherInstall::make() {
    std::string from = exeFolder();
    if (runProgram({"/bin/mkdir", "-p", bin(), root.path + "/home", root.path + "/config/vnt-ruvva/vnt-ruvva",
                    root.path + "/data"})
            .status != 0)
        return false;
    if (runProgram({"/bin/cp", RUVVA_EXE, bin() + "/vnt-ruvva"}).status != 0) return false;
    if (runProgram({"/bin/cp", "-r", from + "/themes", bin() + "/themes"}).status != 0) return false;
    if (pathExists(from + "/../res")) runProgram({"/bin/cp", "-r", from + "/../res", root.path + "/res"});
    return true;
}

// Writes the account file line by line, with fixed values around the arguments: token abc, id 7
// and name Maija give abc, 7, 0, Maija, an empty line and 0. The folder comes from make(), so that
// must run first.
void LauncherInstall::signIn(const std::string& token, int userId, const std::string& name) {
    std::string path = root.path + "/config/vnt-ruvva/vnt-ruvva/account";
    writeFile(path, token + "\n" + std::to_string(userId) + "\n0\n" + name + "\n\n0\n");
    chmod(path.c_str(), 0600);
}

// Starts from the compositor's variables and adds folders under the root, so that the launcher's
// settings and data stay apart from those of the person running the tests. Each call also writes
// the suppressions file, so the root must exist.
std::vector<std::string> LauncherInstall::env(const WaylandCompositor* compositor, const std::string& origin) const {
    std::vector<std::string> env = compositorEnv(compositor);
    const std::string& r = root.path;
    // The software Vulkan driver and LLVM are not built for the race
    // detector, whose reports inside them are about their own locking;
    // races in the launcher's code still fail the run.
    std::string suppressions = r + "/tsan.supp";
    writeFile(suppressions, "race:libvulkan_lvp.so\nrace:libLLVM\nrace:libVkLayer_khronos_validation.so\n"
                            "mutex:libvulkan_lvp.so\nthread:libvulkan_lvp.so\nmutex:libX11.so.6\n");
    const char* tsan = getenv("TSAN_OPTIONS");
    // Options already set in the caller's environment are kept, with the suppressions added after
    // them.
    env.push_back("TSAN_OPTIONS=" + std::string(tsan ? tsan : "") + " suppressions=" + suppressions);
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + r + "/home", "XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data",
             "XDG_STATE_HOME=" + r + "/state", "RUVVA_SERVICE_ORIGIN=" + origin,
             "RUVVA_FILES_ORIGIN=" + origin + "/files", "RUVVA_MIRROR_ORIGIN=" + origin + "/mirror",
             "RUVVA_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9", "ASAN_OPTIONS=detect_leaks=0", "PATH"})
        env.push_back(e);
    return env;
}

std::vector<std::string> LauncherInstall::envX11(const std::string& display, const std::string& origin) const {
    // No compositor runs here; the object only carries a runtime folder so that env() can be
    // reused. The folder gets mode 700 because an XDG runtime directory must belong to its user
    // alone.
    WaylandCompositor none;
    none.runtimeDir = root.path + "/runtime";
    runProgram({"/bin/mkdir", "-m", "700", "-p", none.runtimeDir});
    std::vector<std::string> e;
    for (const std::string& entry : env(&none, origin))
        if (entry.rfind("WAYLAND_DISPLAY", 0) != 0) e.push_back(entry);
    e.push_back("DISPLAY=" + display);
    return e;
}

bool LauncherInstall::waitForLog(const std::string& text, int ms) const {
    return waitFor(ms, [&] { return readFile(log()).find(text) != std::string::npos; }, 50);
}

// Waits for the renderer's choice to be settled, not for success: three of the four messages
// report that the GPU could not be used. A test that needs the GPU must look at the log itself.
bool LauncherInstall::waitForRenderer(int ms) const {
    return waitFor(ms, [&] {
        std::string log = readFile(this->log());
        for (const char* settled : {"renderer: verdict", "renderer: background GPU init failed",
                                    "renderer: window attach failed", "renderer: background GPU init unavailable"})
            if (log.find(settled) != std::string::npos) return true;
        return false;
    }, 50);
}

void LauncherInstall::keepShots(const std::string& to) const {
    runProgram({"/bin/mkdir", "-p", to});
    if (DIR* d = opendir(root.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png")) runProgram({"/bin/cp", root.file(e->d_name), to});
        closedir(d);
    }
    runProgram({"/bin/cp", log(), to});
}

bool LauncherInstall::start(BackgroundProgram* program, const WaylandCompositor* c, const std::string& origin) const {
    return backgroundStart(program, {bin() + "/vnt-ruvva"}, env(c, origin), root.file("stdout.txt"));
}

bool LauncherInstall::startKeyboard(BackgroundProgram* keyboard, const WaylandCompositor* c) const {
    // The -s option makes wtype sleep for that many milliseconds, so its virtual keyboard stays
    // present for up to ten minutes unless the process is ended sooner.
    return backgroundStart(keyboard, {"/usr/bin/wtype", "-s", "600000"}, compositorEnv(c), root.file("keyboard.txt"));
}

// The area is clipped at the right and bottom edges only, so x and y must not be negative. The
// divisor is the number of pixels really read; an area wholly outside the picture gives 0 for each
// channel.
void Picture::mean(int x, int y, int rw, int rh, double out[3]) const {
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int j = y; j < y + rh && j < h; j++)
        for (int i = x; i < x + rw && i < w; i++) {
            const unsigned char* p = &rgb[(size_t)(j * w + i) * 3];
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            n++;
        }
    for (int c = 0; c < 3; c++) out[c] = n ? sum[c] / n : 0;
}

int Picture::changedPixels(const Picture& other, int x, int y, int rw, int rh) const {
    // Pictures of different sizes count as changed over the whole area asked for, which also keeps
    // the loop from indexing the other picture with the wrong width.
    if (w != other.w || h != other.h) return rw * rh;
    int n = 0;
    for (int j = y; j < y + rh && j < h; j++)
        for (int i = x; i < x + rw && i < w; i++) {
            const unsigned char* p = &rgb[(size_t)(j * w + i) * 3];
            const unsigned char* q = &other.rgb[(size_t)(j * w + i) * 3];
            // The three channel differences are added up and must exceed 48: 16 in each channel
            // makes 48 and is ignored, while 17, 16 and 16 make 49 and count.
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 48) n++;
        }
    return n;
}

bool Picture::load(const std::string& png) {
    int n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    rgb.assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    return true;
}

void SwayEnvironment::SetUp() {
    for (WaylandCompositor* c : compositors_) ASSERT_TRUE(compositorStartSway(c)) << readFile(c->logPath);
    if (exportFirst_ && !compositors_.empty()) compositorExport(compositors_[0]);
}

void SwayEnvironment::TearDown() {
    // Stops in the reverse of the starting order; counting down with i-- > 0 avoids wrapping the
    // unsigned index below zero.
    for (size_t i = compositors_.size(); i-- > 0;) compositorStop(compositors_[i]);
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Repeats an action whose effect may get lost, so act must bear being run several times. It runs
// at least once, and the deadline is checked only between rounds, so the last round can run past
// it.
bool retryUntil(int ms, int roundMs, const std::function<void()>& act, const std::function<bool()>& done) {
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(ms) * 1000000ull;
    do {
        act();
        if (waitFor(roundMs, done)) return true;
    } while (clockNowNs() < end);
    return false;
}

std::string standinLogText(const Standin& s) {
    return runProgram({"/usr/bin/curl", "-s", s.origin + "/test/log"}, {}, 20).out;
}

bool compositorScreenshot(const WaylandCompositor* c, const std::string& png, Picture* out) {
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(c), 30);
    return r.status == 0 && out->load(png);
}

bool xwdScreenshot(const std::string& display, const std::string& png, Picture* out) {
    std::string xwd = png + ".xwd";
    if (runProgram({"/usr/bin/xwd", "-root", "-silent", "-display", display, "-out", xwd}, {}, 30).status != 0)
        return false;
    if (runProgram({"/usr/bin/convert", xwd, png}, {}, 30).status != 0) return false;
    return out->load(png);
}

// Searches depth first, tiled children before floating ones, and stops at the first node whose
// name starts with the prefix. A null root, or one that is not an object, simply gives false.
static bool findWindow(const JsonValue* node, const std::string& prefix, int out[4]) {
    if (!node || node->type != JSON_OBJECT) return false;
    const char* name = jsonMemberText(node, "name");
    if (name && !strncmp(name, prefix.c_str(), prefix.size()) && jsonMember(node, "window_rect")) {
        const JsonValue* rect = jsonMember(node, "rect");
        const JsonValue* inner = jsonMember(node, "window_rect");
        // The inner rectangle is relative to the container's, so the origins are added: a
        // container at x 100 with its content at x 2 gives 102.
        out[0] = (int)(jsonMemberInt(rect, "x") + jsonMemberInt(inner, "x"));
        out[1] = (int)(jsonMemberInt(rect, "y") + jsonMemberInt(inner, "y"));
        out[2] = (int)jsonMemberInt(inner, "width");
        out[3] = (int)jsonMemberInt(inner, "height");
        return true;
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
        const JsonValue* children = jsonMember(node, list);
        for (uint32_t i = 0; children && children->type == JSON_ARRAY && i < children->count; i++)
            if (findWindow(children->values[i], prefix, out)) return true;
    }
    return false;
}

bool swayWindowRect(const WaylandCompositor* sway, const std::string& prefix, int out[4]) {
    RunResult tree = runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(sway), "-t", "get_tree"}, {}, 30);
    if (tree.status != 0) return false;
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, tree.out.data(), tree.out.size(), error);
    bool found = findWindow(root, prefix, out);
    // The parsed tree lives in the arena; out already holds plain integers, so nothing read from
    // the tree is needed after this.
    arenaFree(arena);
    return found;
}

// Requires ten matches in a row with the previous reading. The first sighting counts as 0, so at
// least eleven equal readings are needed, and a move, a missing window or a zero width starts the
// count again.
bool swayStableRect(const WaylandCompositor* sway, const std::string& prefix, int out[4]) {
    int last[4] = {-1, -1, -1, -1}, same = 0;
    waitFor(
        30000,
        [&] {
            if (same >= 10) return true;
            bool found = swayWindowRect(sway, prefix, out) && out[2] > 0;
            same = found && !memcmp(out, last, 4 * sizeof(int)) ? same + 1 : 0;
            memcpy(last, out, 4 * sizeof(int));
            return same >= 10;
        },
        100);
    return same >= 10;
}

// Takes the picture as settled when two shots in a row show no counted change. A change of size
// counts as a difference, so a resize in progress is not taken as settled.
bool compositorSettledPicture(const WaylandCompositor* c, const std::string& png, Picture* out) {
    Picture last;
    bool failed = false, settled = false;
    waitFor(
        30000,
        [&] {
            if (failed || settled) return true;
            Picture now;
            // Returning true here ends the wait at once, while settled stays false and the caller
            // still gets a failure.
            if (!compositorScreenshot(c, png, &now)) return failed = true;
            if (!last.rgb.empty() && last.changedPixels(now, 0, 0, now.w, now.h) == 0) {
                *out = now;
                return settled = true;
            }
            last = now;
            return false;
        },
        150);
    return settled;
}

bool waitForChangedPicture(const std::function<bool(Picture*)>& shoot, const Picture& from, int x, int y, int w, int h,
                           int least, Picture* out) {
    Picture last;
    bool failed = false, changed = false;
    waitFor(
        30000,
        [&] {
            if (failed || changed) return true;
            Picture now;
            if (!shoot(&now)) return failed = true;
            // Both conditions are needed: more than least pixels differ from the starting picture,
            // and the shot equals the one before it. With shots A, B, C, C and A as the start, B
            // and the first C are passed over as possible mid-animation frames, and the second C
            // is returned.
            if (from.changedPixels(now, x, y, w, h) > least && !last.rgb.empty() &&
                last.changedPixels(now, 0, 0, now.w, now.h) == 0) {
                *out = now;
                return changed = true;
            }
            last = now;
            return false;
        },
        100);
    return changed;
}

// Looks only at direct children of the root window, matching the process id and, when title is
// given, the exact window name. Returns 0 if no match becomes viewable in time.
unsigned long x11ProgramWindow(Display* d, pid_t pid, const char* title) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window shown = 0;
    waitFor(
        30000,
        [&] {
            if (shown) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            Window found = 0;
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
                for (unsigned i = 0; i < n && !found; i++) {
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                           &after, &data) == Success &&
                        data) {
                        // Xlib hands out 32-bit properties as an array of long, even where long
                        // has 64 bits, hence the cast.
                        if (items == 1 && ((long*)data)[0] == pid) found = children[i];
                        XFree(data);
                    }
                    char* name = nullptr;
                    if (found && title && XFetchName(d, found, &name)) {
                        // Clearing found lets the loop go on to another window of the same
                        // process; a window without a name is passed over likewise.
                        if (strcmp(name, title) != 0) found = 0;
                        XFree(name);
                    } else if (found && title) {
                        found = 0;
                    }
                }
                if (children) XFree(children);
            }
            XWindowAttributes a;
            // A window can exist before it is mapped, so it is accepted only once it is viewable.
            if (found && XGetWindowAttributes(d, found, &a) && a.map_state == IsViewable) shown = found;
            return shown != 0;
        },
        50);
    return shown;
}

// Asks the window to close with the message a window manager sends, which lets the program shut
// down by itself. Returns its exit status, or -1 if it is still running when the wait ends.
int x11CloseAndWait(Display* d, unsigned long window, BackgroundProgram* program) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    // Xlib buffers requests; without this the message could stay in the client while the wait
    // below runs, since that makes no X calls.
    XSync(d, False);
    if (waitFor(30000, [&] { return backgroundPoll(program) != 0; }, 50)) return program->status;
    return -1;
}
