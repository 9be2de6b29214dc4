// The update window as a real child window on headless sway, over the real
// update record and the stand-in file host: its install button is clicked
// through the compositor's seat, sway's own kill closes it during the
// download, and a download that finishes with no input at all still brings
// the frame that starts the helper.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/platform.h"
#include "ui/window_mgr.h"
#include "standin.h"
#include "release_signing.h"
#include "test_util.h"
#include "ui/context.h"
#include "update/update.h"
#include "views/update_window.h"
#include "version.h"
#include "views/app.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

// One compositor serves the whole test program: SwayEnv fills this record before the first test
// and stops the process after the last, and swaySocket reads runtimeDir from it on each call.
WaylandCompositor g_sway;

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath);
        compositorExport(&g_sway);
        // Both variables are cleared so that values inherited from the caller's shell cannot reach
        // the tests, which compare the window's pixel size with fixed constants.
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_sway); }
};
// The initializer registers the environment before main runs the tests. googletest takes ownership
// of the object, so nothing here may delete it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;  // sway.conf's output
constexpr uint32_t BTN_LEFT_CODE = 272;

std::string hex(const unsigned char* bytes, size_t n) { return releaseHex(bytes, n); }
std::string sha256Hex(const std::string& data) { return releaseSha256Hex(data); }

// The next major version is newer than the running one whatever its minor and patch numbers are:
// 1.4.2 gives 2.0.0.
std::string newerVersion() {
    uint32_t a = 0, b = 0, c = 0;
    versionParse(RUVVA_VERSION, &a, &b, &c);
    return std::to_string(a + 1) + ".0.0";
}

// sway's IPC socket in its runtime folder.
std::string swaySocket() {
    // Stays empty when the folder cannot be opened or holds no matching entry; SetUp asserts on
    // that before a test goes on.
    std::string found;
    if (DIR* d = opendir(g_sway.runtimeDir.c_str())) {
        while (dirent* e = readdir(d))
            if (!strncmp(e->d_name, "sway-ipc.", 9)) found = g_sway.runtimeDir + "/" + e->d_name;
        closedir(d);
    }
    return found;
}

// The socket is named with -s, so the call does not depend on SWAYSOCK being set in the
// environment.
RunResult swaymsg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", swaySocket()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, 30);
}

// The output rectangle of a window's content, from sway's tree; false when
// no window has that title.
bool findContent(const JsonValue* node, const char* title, float out[2]) {
    // A null or non-object node simply ends the search, so neither the recursion nor windowInTree
    // has to check what it passes in.
    if (!node || node->type != JSON_OBJECT) return false;
    if (!strcmp(jsonMemberText(node, "name"), title)) {
        const JsonValue* rect = jsonMember(node, "rect");
        const JsonValue* inner = jsonMember(node, "window_rect");
        // sway gives rect in output coordinates and window_rect relative to rect, so the content's
        // place is their sum: a rect x of 320 with a window_rect x of 2 gives 322.
        out[0] = (float)(jsonMemberInt(rect, "x") + jsonMemberInt(inner, "x"));
        out[1] = (float)(jsonMemberInt(rect, "y") + jsonMemberInt(inner, "y"));
        return true;
    }
    // sway lists tiled children under one key and floating ones under the other, so both are
    // walked, depth first, and the first title that matches wins.
    for (const char* list : {"nodes", "floating_nodes"}) {
        const JsonValue* children = jsonMember(node, list);
        for (uint32_t i = 0; children && children->type == JSON_ARRAY && i < children->count; i++)
            if (findContent(children->values[i], title, out)) return true;
    }
    return false;
}

// Each call runs swaymsg again and parses a fresh tree, so a result is only as old as the call.
// The origin is written only when the window is found, and it is copied out before the arena that
// holds the tree is freed.
bool windowInTree(const char* title, float origin[2]) {
    RunResult tree = swaymsg({"-t", "get_tree"});
    if (tree.status != 0) return false;
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, tree.out.data(), tree.out.size(), error);
    bool found = findContent(root, title, origin);
    arenaFree(arena);
    return found;
}

// Takes the first window that is not the main one, which is enough as long as the tests open no
// third window. Null while the update window is closed.
UiContext* updateWindowContext() {
    App* app = g_launcher.app;
    for (int i = 0; app && i < app->count; i++)
        if (app->windows[i] && app->windows[i] != g_launcher.main) return app->windows[i];
    return nullptr;
}

// The pointer leads into the context's own record of its last frame, so a caller must copy what it
// needs before it runs another pass. Null until a frame has drawn a button with that label.
const HitRecord* buttonRecord(const char* label) {
    UiContext* ctx = updateWindowContext();
    for (int i = 0; ctx && i < ctx->hitPrev.count; i++)
        if (!strcmp(ctx->hitPrev.items[i].label, label)) return &ctx->hitPrev.items[i];
    return nullptr;
}

// The main window's frame, so that it keeps answering its compositor.
void mainFrame() {
    // A frame that did not begin must not be ended, so a false result skips the whole pass.
    if (!contextBegin(g_launcher.main)) return;
    contextFrameEnd(g_launcher.main);
}

// The state is read again after the manifest step, so one call can handle both stages, and
// updateOpen comes last to act on the state they left. Passes without the pump therefore leave a
// download unfinished as far as the record knows.
void pump() {
    if (updateState()->state == UPDATE_CHECKING) updateManifestDone();
    if (updateState()->state == UPDATE_DOWNLOADING) updateDownloadDone();
    updateOpen();
}

class UpdateWindowSway : public ::testing::Test {
protected:
    static TempDir* root;
    static Standin host;
    TempDir dir;
    EnvGuard env;
    App app = {};
    TestInputClient input;
    std::string files, p;
    unsigned char pub[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
    // The manifest's size and hash are computed from this string, so its content can change
    // without other edits.
    const std::string release = std::string("#!/bin/sh\n# the new release\n") + std::string(3000000, 'r');

    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        root = new TempDir();
        mkdir((root->path + "/tiedostot").c_str(), 0755);
        ASSERT_TRUE(host.start({"--root", root->path}));
    }
    static void TearDownTestSuite() {
        host.stop();
        delete root;
    }
    void SetUp() override {
        ASSERT_FALSE(swaySocket().empty());
        ASSERT_TRUE(testInputOpen(&input));
        crypto_sign_keypair(pub, secret);
        files = root->path + "/tiedostot/";
        std::string folder = dir.file("app");
        mkdir(folder.c_str(), 0755);
        p = folder + "/" + UPDATE_SYSTEM_FILE;
        // The installed program is a script that writes its first argument to helper-ran. The
        // release text has no such command, so that file can only come from this script or a copy
        // of it.
        ASSERT_TRUE(writeFile(p, "#!/bin/sh\necho \"$1\" > '" + dir.file("helper-ran") + "'\n"));
        ASSERT_EQ(chmod(p.c_str(), 0755), 0);
        env.set("XDG_DATA_HOME", dir.file("data").c_str());
        env.set("APPIMAGE", p.c_str());
        env.set("APPDIR", releaseRunningFolder().c_str());
        env.set("RUVVA_FILES_ORIGIN", (host.origin + "/files").c_str());
        // The key is this test's fresh public key, the partner of the secret that signs the
        // manifest below; another pair would not match the signature.
        env.set("RUVVA_RELEASE_KEY", hex(pub, sizeof pub).c_str());
        env.set(UPDATE_PENDING_VARIABLE, nullptr);

        std::string manifest = "{\"version\":\"" + newerVersion() + "\",\"notes\":[\"Uusi kirjasto\"],\"files\":[{" +
                               "\"name\":\"" + UPDATE_SYSTEM_FILE + "\",\"size\":" + std::to_string(release.size()) +
                               ",\"sha256\":\"" + sha256Hex(release) + "\"}]}";
        unsigned char sig[crypto_sign_BYTES];
        // The signature covers the exact bytes of the manifest, so the text must be final here and
        // be written to the host unchanged.
        crypto_sign_detached(sig, nullptr, (const unsigned char*)manifest.data(), manifest.size(), secret);
        ASSERT_TRUE(writeFile(files + "release.json", manifest));
        // The signature is raw bytes that may include zeros, hence the string built with an
        // explicit length.
        ASSERT_TRUE(writeFile(files + "release.json.sig", std::string((const char*)sig, sizeof sig)));
        ASSERT_TRUE(writeFile(files + UPDATE_SYSTEM_FILE, release));

        appOpen(&app, "VNT Ruvva", 640, 480);
        ASSERT_NE(app.windows[0], nullptr);
        launcherAppInit(&g_launcher);
        // updateWindowContext and mainFrame reach the windows through this global, so it must
        // point at the test's App before the first pass.
        g_launcher.app = &app;
        g_launcher.main = app.windows[0];
        {
            StderrCapture quiet;
            updateInit();
            updateWindowInit();
            updateStart();
            // The result is not looked at: after a timeout the state is still UPDATE_CHECKING and
            // the assertion below fails. The manifest step is polled directly because pump would
            // also call updateOpen.
            waitFor(
                30000,
                [] {
                    if (updateState()->state != UPDATE_CHECKING) return true;
                    updateManifestDone();
                    return false;
                },
                10);
        }
        ASSERT_EQ(updateState()->state, UPDATE_OFFER);
        ASSERT_EQ(updateState()->canInstall, 1);
    }
    void TearDown() override {
        // The update window and its transfers go before the App's windows, and the global pointers
        // are cleared last, since App is a member that dies with the fixture.
        updateWindowClose();
        updateReleaseTransfers();
        appCloseAll(&app);
        launcherAppFree(&g_launcher);
        g_launcher.app = nullptr;
        g_launcher.main = nullptr;
        testInputClose(&input);
    }
    // Passes of the window loop (update window, then main window) and, when
    // asked, the pump, until done holds; bounded in time.
    bool passesUntil(int ms, bool withPump, const std::function<bool()>& done) {
        // The condition is tested before each pass, so nothing more is drawn once it holds. A
        // condition that is always false runs passes for the whole time.
        return waitFor(
            ms,
            [&] {
                if (done()) return true;
                updateWindowFrame();
                mainFrame();
                if (withPump) pump();
                return false;
            },
            1);
    }
    // The offer opened, mapped, drawn and placed; origin is its content's
    // position on the output.
    void openOffer(float origin[2]) {
        pump();
        ASSERT_EQ(updateWindowMode(), UPDATE_WINDOW_OFFER);
        UiContext* ctx = updateWindowContext();
        // The conditions run from left to right, so the costly swaymsg call is made only once the
        // button has been drawn.
        ASSERT_TRUE(passesUntil(20000, false, [&] {
            return ctx->framesPresented > 0 && buttonRecord("Asenna ja käynnistä uudelleen") != nullptr &&
                   windowInTree("Päivitys saatavilla", origin);
        }));
        EXPECT_EQ(contextPixelWidth(ctx), UPDATE_WINDOW_WIDTH);
        EXPECT_EQ(contextPixelHeight(ctx), UPDATE_WINDOW_OFFER_HEIGHT);
    }
    // A click through the seat on a button of the window's last frame. The
    // pointer is put over the window first, where sway placed it, to learn
    // the offset from window to output coordinates.
    void clickButton(const float origin[2], const char* label) {
        const HitRecord* h = buttonRecord(label);
        ASSERT_NE(h, nullptr) << label;
        // The hit rectangle is x, y, width and height, so this is its centre: x 20 and width 100
        // give 70.
        float x = h->hit[0] + h->hit[2] / 2, y = h->hit[1] + h->hit[3] / 2;
        UiContext* ctx = updateWindowContext();
        const uint32_t probe[2] = {(uint32_t)origin[0] + UPDATE_WINDOW_WIDTH / 2,
                                   (uint32_t)origin[1] + UPDATE_WINDOW_OFFER_HEIGHT / 2};
        int samples = 0;
        testInputMoveTo(&input, probe[0], probe[1], OUTPUT_W, OUTPUT_H);
        ASSERT_TRUE(passesUntil(20000, false, [&] { return (samples += contextPointerSampleCount(ctx)) > 0; }));
        passesUntil(100, false, [] { return false; });
        // With the probe at 640 on the output and the pointer seen at 210 in the window, the
        // offset is 430, and a button centre at 70 is clicked at 500.
        float offX = (float)probe[0] - contextPointerX(ctx), offY = (float)probe[1] - contextPointerY(ctx);
        testInputMoveTo(&input, (uint32_t)(offX + x), (uint32_t)(offY + y), OUTPUT_W, OUTPUT_H);
        ASSERT_TRUE(passesUntil(20000, false, [&] {
            return (int)contextPointerX(ctx) == (int)x && (int)contextPointerY(ctx) == (int)y;
        }));
        // Press and release are each waited for, so they cannot fall into one pass unseen. A click
        // may already have closed or changed the window, so that is checked first, and the context
        // of a closed window is not read.
        for (uint32_t down : {1u, 0u}) {
            testInputButton(&input, BTN_LEFT_CODE, down);
            ASSERT_TRUE(passesUntil(20000, false, [&] {
                return !updateWindowIsOpen() || updateWindowMode() != UPDATE_WINDOW_OFFER ||
                       ((contextButtonsHeld(ctx) & 1u) != 0) == (down != 0);
            }));
        }
    }
};
TempDir* UpdateWindowSway::root = nullptr;
Standin UpdateWindowSway::host;

TEST_F(UpdateWindowSway, TheCompositorsCloseDuringTheDownloadCancelsIt) {
    float origin[2] = {0, 0};
    openOffer(origin);
    {
        StderrCapture quiet;
        clickButton(origin, "Asenna ja käynnistä uudelleen");
    }
    // The pump has not run since: the download is still in flight.
    ASSERT_EQ(updateWindowMode(), UPDATE_WINDOW_PROGRESS);
    // A failed assertion inside openOffer or clickButton only leaves that helper, so these checks
    // are what end the test when the click did not work.
    ASSERT_EQ(updateState()->state, UPDATE_DOWNLOADING);

    // sway's kill asks the client to close its toplevel rather than ending the process, so the
    // window goes away through its own frames.
    RunResult kill = swaymsg({"[title=\"Päivitys saatavilla\"]", "kill"});
    ASSERT_EQ(kill.status, 0) << kill.out << kill.err;
    // The pump stays out, so the cancelled state comes from the window's handling of the close and
    // not from updateDownloadDone.
    ASSERT_TRUE(passesUntil(20000, false, [] { return !updateWindowIsOpen(); }));
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_EQ(updateState()->download, nullptr);
    // Gone from the compositor too, and not opened again by later passes.
    float seen[2];
    EXPECT_TRUE(passesUntil(20000, true, [&] { return !windowInTree("Päivitys saatavilla", seen); }));
    // More passes (scaled) prove it stays closed: nothing to wait for.
    passesUntil(300, true, [] { return false; });
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_FALSE(pathExists(p + ".new"));
    EXPECT_TRUE(windowInTree("VNT Ruvva", seen));
}

TEST_F(UpdateWindowSway, AFinishedDownloadStartsTheHelperWithoutAnyInput) {
    float origin[2] = {0, 0};
    openOffer(origin);
    {
        StderrCapture quiet;
        clickButton(origin, "Asenna ja käynnistä uudelleen");
    }
    ASSERT_EQ(updateState()->state, UPDATE_DOWNLOADING);
    // The pointer leaves the window and nothing touches it any more: only the
    // pump moves the record on.
    testInputMoveTo(&input, 5, 5, OUTPUT_W, OUTPUT_H);
    {
        StderrCapture quiet;
        ASSERT_TRUE(passesUntil(20000, true, [] { return updateHelperStarted() != 0; }));
    }
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_EQ(updateState()->state, UPDATE_READY);
    EXPECT_EQ(readFile(p + ".new"), release);
    // The helper is a process of its own and may write its file some time after it was started. A
    // timeout shows up in the comparison below, where echo accounts for the line break.
    waitFor(10000, [&] { return !readFile(dir.file("helper-ran")).empty(); }, 10);
    EXPECT_EQ(readFile(dir.file("helper-ran")), "--apply-update\n");
}

}  // namespace
