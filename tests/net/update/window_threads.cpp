// The update window over the real update record: the check, the download
// and the helper start run against the stand-in file host over loopback
// HTTP, the window on the scripted window layer, driven the way the window
// loop (its frame) and the service pump (the update steps, then updateOpen)
// drive it.
#include <gtest/gtest.h>

#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/hash.h"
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

namespace {

std::string hex(const unsigned char* bytes, size_t n) { return releaseHex(bytes, n); }
std::string sha256Hex(const std::string& data) { return releaseSha256Hex(data); }

using KeyPair = ReleaseKeyPair;

std::string newerVersion() {
    uint32_t a = 0, b = 0, c = 0;
    versionParse(RUVVA_VERSION, &a, &b, &c);
    return std::to_string(a + 1) + ".0.0";
}

std::string manifestFor(const std::string& release, const std::string& digest = "") {
    return "{\"version\":\"" + newerVersion() + "\",\"notes\":[\"Uusi kirjasto\",\"Nopeampi\"]," +
           "\"files\":[{\"name\":\"" + UPDATE_SYSTEM_FILE + "\",\"size\":" + std::to_string(release.size()) +
           ",\"sha256\":\"" + (digest.empty() ? sha256Hex(release) : digest) + "\"}]}";
}

int g_gameRuns = 0;
int gameRunning() { return g_gameRuns; }

// The update window's context: the window of the table that is not the main one.
UiContext* updateWindowContext() {
    App* app = g_launcher.app;
    for (int i = 0; app && i < app->count; i++)
        if (app->windows[i] && app->windows[i] != g_launcher.main) return app->windows[i];
    return nullptr;
}

// The labels of the buttons the last frame of the window laid out.
std::vector<std::string> buttons() {
    std::vector<std::string> out;
    UiContext* ctx = updateWindowContext();
    for (int i = 0; ctx && i < ctx->hitPrev.count; i++)
        if (ctx->hitPrev.items[i].label[0]) out.push_back(ctx->hitPrev.items[i].label);
    std::sort(out.begin(), out.end());
    return out;
}

// One pass of the window loop for the update window, and the service
// pump's update step.
void frame() { updateWindowFrame(); }
void pump() {
    if (updateState()->state == UPDATE_CHECKING) updateManifestDone();
    if (updateState()->state == UPDATE_DOWNLOADING) updateDownloadDone();
    updateOpen();
}

void pointer(UiContext* ctx, uint32_t type, int x, int y) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    PlatformWindow* win = contextWindow(ctx);
    queuePushEvent(win, &e);
    // What the real layer keeps for the reconcile of the buttons.
    if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
}

// Moves onto the button, presses and releases it, one frame each.
bool click(const std::string& label) {
    UiContext* ctx = updateWindowContext();
    for (int i = 0; ctx && i < ctx->hitPrev.count; i++) {
        const HitRecord& h = ctx->hitPrev.items[i];
        if (label != h.label) continue;
        int x = (int)(h.hit[0] + h.hit[2] / 2), y = (int)(h.hit[1] + h.hit[3] / 2);
        pointer(ctx, PLATFORM_EVENT_MOTION, x, y);
        frame();
        pointer(ctx, PLATFORM_EVENT_BUTTON_DOWN, x, y);
        frame();
        pointer(ctx, PLATFORM_EVENT_BUTTON_UP, x, y);
        frame();
        return true;
    }
    return false;
}

void press(uint32_t k) {
    UiContext* ctx = updateWindowContext();
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_KEY_DOWN;
    e.key = k;
    queuePushEvent(contextWindow(ctx), &e);
    frame();
}

std::string lastText() {
    UpdateWindowBody body;
    updateWindowBody(updateWindowMode(), updateState(), &body);
    return body.count > 0 ? body.items[body.count - 1].text : "";
}

using Labels = std::vector<std::string>;

class UpdateWindowTest : public ::testing::Test {
protected:
    static TempDir* root;
    static Standin host;
    static KeyPair key;
    TempDir dir;
    EnvGuard env;
    App app = {};
    std::string files, p, data, folder;
    const std::string release = std::string("#!/bin/sh\n# the new release\n") + std::string(1600000, 'r');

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
        files = root->path + "/tiedostot/";
        std::string appFolder = dir.file("app");
        mkdir(appFolder.c_str(), 0755);
        p = appFolder + "/" + UPDATE_SYSTEM_FILE;
        // The running release: its copy is the helper, which leaves a mark.
        ASSERT_TRUE(writeFile(p, "#!/bin/sh\necho \"$1 $7\" > '" + dir.file("helper-ran") + "'\n"));
        ASSERT_EQ(chmod(p.c_str(), 0755), 0);
        data = dir.file("data");
        folder = data + "/vnt-ruvva/update";
        env.set("XDG_DATA_HOME", data.c_str());
        env.set("APPIMAGE", p.c_str());
        env.set("APPDIR", releaseRunningFolder().c_str());
        env.set("RUVVA_FILES_ORIGIN", (host.origin + "/files").c_str());
        env.set("RUVVA_RELEASE_KEY", hex(key.pub, sizeof key.pub).c_str());
        env.set(UPDATE_PENDING_VARIABLE, nullptr);

        appOpen(&app, "VNT Ruvva", 640, 400);
        ASSERT_EQ(app.count, 1);
        launcherAppInit(&g_launcher);
        g_launcher.app = &app;
        g_launcher.main = app.windows[0];
        updateWindowInit();
        g_gameRuns = 0;
        g_updateGameRunning = gameRunning;
    }
    void TearDown() override {
        updateWindowClose();
        updateReleaseTransfers();
        appCloseAll(&app);
        launcherAppFree(&g_launcher);
        g_launcher.app = nullptr;
        g_launcher.main = nullptr;
        g_updateGameRunning = nullptr;
    }

    void publish(const std::string& manifest, const std::string& file) {
        ASSERT_TRUE(writeFile(files + "release.json", manifest));
        ASSERT_TRUE(writeFile(files + "release.json.sig", key.sign(manifest)));
        ASSERT_TRUE(writeFile(files + UPDATE_SYSTEM_FILE, file));
    }
    // Start-up's two update steps, then the manifest step until the check
    // is over (no window opens meanwhile).
    void check() {
        StderrCapture quiet;
        updateInit();
        updateWindowInit();
        updateStart();
        waitFor(30000, [&] {
            if (updateState()->state == UPDATE_CHECKING) updateManifestDone();
            return updateState()->state != UPDATE_CHECKING;
        }, 10);
    }
    // Passes of the loop and the pump until done holds (bounded).
    template <typename Done>
    bool passesUntil(Done done) {
        return waitFor(30000, [&] {
            if (done()) return true;
            frame();
            pump();
            return false;
        }, 5);
    }
    // A few passes in which nothing is expected to open.
    void idlePasses() {
        for (int i = 0; i < 5; i++) {
            pump();
            frame();
        }
    }
    // The offer in its window with the first frame drawn.
    void offerOpen() {
        publish(manifestFor(release), release);
        check();
        ASSERT_EQ(updateState()->state, UPDATE_OFFER);
        ASSERT_EQ(updateState()->canInstall, 1);
        pump();
        ASSERT_EQ(updateWindowMode(), UPDATE_WINDOW_OFFER);
        frame();
        ASSERT_EQ(buttons(), (Labels{"Asenna ja käynnistä uudelleen", "Myöhemmin"}));
    }
    void expectUntouched() {
        EXPECT_FALSE(pathExists(p + ".new"));
        EXPECT_FALSE(pathExists(p + ".helper"));
        EXPECT_FALSE(pathExists(dir.file("helper-ran")));
    }
};
TempDir* UpdateWindowTest::root = nullptr;
Standin UpdateWindowTest::host;
KeyPair UpdateWindowTest::key;

TEST_F(UpdateWindowTest, AnOfferMadeDuringAGameIsShownAfterItOnce) {
    publish(manifestFor(release), release);
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    g_gameRuns = 1;
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());

    // The game ends: the next pass of the pump shows the offer.
    g_gameRuns = 0;
    {
        StderrCapture capture;
        pump();
        std::string log = capture.take();
        EXPECT_NE(log.find("update: window opened in mode 0"), std::string::npos) << log;
    }
    ASSERT_TRUE(updateWindowIsOpen());
    EXPECT_EQ(updateWindowMode(), UPDATE_WINDOW_OFFER);
    PlatformWindow* win = contextWindow(updateWindowContext());
    EXPECT_EQ(win->parent, contextWindow(g_launcher.main));
    EXPECT_EQ(win->width, UPDATE_WINDOW_WIDTH);
    EXPECT_EQ(win->height, UPDATE_WINDOW_OFFER_HEIGHT);
    EXPECT_EQ(win->minWidth, UPDATE_WINDOW_WIDTH);
    EXPECT_EQ(win->minHeight, UPDATE_WINDOW_OFFER_HEIGHT);
    frame();
    EXPECT_EQ(buttons(), (Labels{"Asenna ja käynnistä uudelleen", "Myöhemmin"}));

    // "Later" closes it for this run, game or no game.
    ASSERT_TRUE(click("Myöhemmin"));
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());
    expectUntouched();
}

TEST_F(UpdateWindowTest, AnOfferThatCannotBeInstalledShowsItsReasonAndOnlyClose) {
    struct Case {
        const char* what;
        std::string manifest;
        const char* appimage;  // null: the installed file of the fixture
        int32_t reason;
        bool escape;  // closed with Escape, else with the button
    } cases[] = {
        {"no file for this system", manifestFor(release, std::string(64, 'A')), nullptr, UPDATE_REASON_NO_FILE,
         false},
        // Every user, root too, is refused a new file in /proc.
        {"folder cannot be written", manifestFor(release), "/proc/version", UPDATE_REASON_UNWRITABLE, true},
    };
    for (const Case& c : cases) {
        env.set("APPIMAGE", c.appimage ? c.appimage : p.c_str());
        publish(c.manifest, release);
        check();
        ASSERT_EQ(updateState()->state, UPDATE_OFFER) << c.what;
        ASSERT_EQ(updateState()->canInstall, 0) << c.what;
        ASSERT_EQ(updateState()->reason, c.reason) << c.what;
        pump();
        ASSERT_EQ(updateWindowMode(), UPDATE_WINDOW_OFFER) << c.what;
        frame();
        EXPECT_EQ(buttons(), (Labels{"Sulje"})) << c.what;
        EXPECT_EQ(lastText(), updateReasonText(c.reason)) << c.what;
        if (c.escape) press(KEY_ESCAPE);
        else ASSERT_TRUE(click("Sulje"));
        EXPECT_FALSE(updateWindowIsOpen()) << c.what;
        idlePasses();
        EXPECT_FALSE(updateWindowIsOpen()) << c.what;
        EXPECT_EQ(updateState()->state, UPDATE_OFFER) << c.what;
        EXPECT_EQ(updateState()->download, nullptr) << c.what;
        expectUntouched();
    }
}

TEST_F(UpdateWindowTest, InstallDownloadsStartsTheHelperAndCloses) {
    offerOpen();
    {
        StderrCapture quiet;
        ASSERT_TRUE(click("Asenna ja käynnistä uudelleen"));
    }
    ASSERT_EQ(updateState()->state, UPDATE_DOWNLOADING);
    EXPECT_EQ(updateWindowMode(), UPDATE_WINDOW_PROGRESS);
    EXPECT_EQ(updateState()->expected, release.size());
    frame();
    EXPECT_EQ(buttons(), (Labels{"Peruuta"}));

    StderrCapture capture;
    ASSERT_TRUE(passesUntil([] { return updateHelperStarted() != 0; }));
    std::string log = capture.take();
    // The frame that saw the file ready started the helper and closed.
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_EQ(updateState()->state, UPDATE_READY);
    EXPECT_NE(log.find("update: " + newerVersion() + " is ready to install"), std::string::npos) << log;
    EXPECT_NE(log.find("update: the helper started, waiting for the exit"), std::string::npos) << log;
    EXPECT_EQ(readFile(p + ".new"), release);
    waitFor(30000, [&] { return !readFile(dir.file("helper-ran")).empty(); }, 10);
    EXPECT_EQ(readFile(dir.file("helper-ran")), "--apply-update " + newerVersion() + "\n");
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());
}

TEST_F(UpdateWindowTest, EveryWayOfClosingDuringTheDownloadCancelsIt) {
    enum How { WINDOW_MANAGER, ESCAPE, CANCEL_BUTTON };
    for (How how : {WINDOW_MANAGER, ESCAPE, CANCEL_BUTTON}) {
        offerOpen();
        {
            StderrCapture quiet;
            ASSERT_TRUE(click("Asenna ja käynnistä uudelleen"));
        }
        frame();
        // No pump ran since: the download is in flight.
        ASSERT_EQ(updateState()->state, UPDATE_DOWNLOADING) << how;
        ASSERT_NE(updateState()->download, nullptr) << how;
        ASSERT_EQ(buttons(), (Labels{"Peruuta"})) << how;
        if (how == WINDOW_MANAGER) {
            contextWindow(updateWindowContext())->closeRequested = 1;
            frame();
        } else if (how == ESCAPE) {
            press(KEY_ESCAPE);
        } else {
            ASSERT_TRUE(click("Peruuta"));
        }
        EXPECT_FALSE(updateWindowIsOpen()) << how;
        EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << how;
        EXPECT_EQ(updateState()->download, nullptr) << how;
        idlePasses();
        EXPECT_FALSE(updateWindowIsOpen()) << how;
        EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << how;
        EXPECT_EQ(updateHelperStarted(), 0) << how;
        expectUntouched();
    }
}

TEST_F(UpdateWindowTest, AFailedDownloadTurnsTheWindowIntoAFailureNotice) {
    const std::string other = release.substr(0, release.size() - 1) + "R";
    publish(manifestFor(release), other);
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    pump();
    frame();
    {
        StderrCapture capture;
        ASSERT_TRUE(click("Asenna ja käynnistä uudelleen"));
        ASSERT_TRUE(passesUntil([] { return updateWindowMode() == UPDATE_WINDOW_FAILED; }));
        std::string log = capture.take();
        EXPECT_NE(log.find("update: the package hash is wrong"), std::string::npos) << log;
    }
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    frame();
    EXPECT_EQ(buttons(), (Labels{"Sulje"}));
    EXPECT_EQ(lastText(), "Päivitystä ei voitu asentaa. Vanha versio jatkaa.");
    ASSERT_TRUE(click("Sulje"));
    // The launcher runs on without it.
    EXPECT_FALSE(updateWindowIsOpen());
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    expectUntouched();
}

TEST_F(UpdateWindowTest, ARollbackNoticeWinsOverANewerOffer) {
    // The main window at twice the scale: the notice is twice as large.
    contextWindow(g_launcher.main)->scale = 2;
    contextRequestRedraw(g_launcher.main);
    ASSERT_TRUE(contextBegin(g_launcher.main));
    contextFrameEnd(g_launcher.main);
    ASSERT_EQ(contextScale(g_launcher.main), 2);

    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(writeFile(folder + "/failed", "0.0.1\n"));
    publish(manifestFor(release), release);
    check();
    ASSERT_EQ(updateState()->previousFailure, 1);
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    g_gameRuns = 1;  // the notice does not wait for a game
    pump();
    ASSERT_EQ(updateWindowMode(), UPDATE_WINDOW_ROLLED_BACK);
    PlatformWindow* win = contextWindow(updateWindowContext());
    EXPECT_EQ(win->width, 2 * UPDATE_WINDOW_WIDTH);
    EXPECT_EQ(win->height, 2 * UPDATE_WINDOW_NOTICE_HEIGHT);
    EXPECT_EQ(win->minWidth, 2 * UPDATE_WINDOW_WIDTH);
    EXPECT_EQ(win->minHeight, 2 * UPDATE_WINDOW_NOTICE_HEIGHT);
    frame();
    EXPECT_EQ(buttons(), (Labels{"Sulje"}));
    EXPECT_EQ(lastText(), "Uusi versio ei käynnistynyt. Edellinen versio palautettiin.");
    press(KEY_ESCAPE);
    EXPECT_FALSE(updateWindowIsOpen());

    // The offer waits in its state, but this run shows it no more.
    g_gameRuns = 0;
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
}

TEST_F(UpdateWindowTest, AWindowThatCannotOpenIsNotTriedAgain) {
    publish(manifestFor(release), release);
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    while (app.count < APP_WINDOWS_MAX) ASSERT_NE(appOpenWindow(&app, "muu", 100, 100), nullptr);
    {
        StderrCapture capture;
        pump();
        std::string log = capture.take();
        EXPECT_NE(log.find("update: the window could not be opened"), std::string::npos) << log;
    }
    EXPECT_FALSE(updateWindowIsOpen());
    windowCloseChild(&app, app.windows[APP_WINDOWS_MAX - 1]);
    idlePasses();
    EXPECT_FALSE(updateWindowIsOpen());
    // Closing what is not open does nothing, also to the offer.
    updateWindowClose();
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
}

}  // namespace
