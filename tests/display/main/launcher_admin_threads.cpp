// The real launcher on a headless sway against the stand-in service, with
// an installed game: signed in as an administrator, the game page shows the
// administrator's editors below its facts and the player count editor's
// Save sends the stand-in the typed counts and the status line shows the
// result; signed in as a player, the page
// shows no editor and sends none. RUVVA_SHOT_KEEP=DIR keeps the pictures.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}, true));

void sleepMs(int ms) { poll(nullptr, 0, ms); }

// The theme's play button paint (rv_play, #86CB5B to #6CAE45, hovered up
// to #92D766): the editors' Save buttons wear it.
bool playGreen(const unsigned char* p) {
    return p[0] >= 95 && p[0] <= 160 && p[1] >= 160 && p[1] <= 225 && p[2] >= 55 && p[2] <= 120 && p[1] > p[0] + 40;
}

struct Button {
    int x, y, w;
};

// Buttons of the play paint, Save's width (120) wide: a row run of that
// paint, taken once at its top row.
std::vector<Button> saveButtons(const Picture& p) {
    std::vector<Button> found;
    for (int y = 0; y < p.h; y++)
        for (int x = 0, run = 0; x <= p.w; x++) {
            if (x < p.w && playGreen(&p.rgb[(size_t)(y * p.w + x) * 3])) {
                run++;
                continue;
            }
            // The rounded corners shorten the first rows by a few pixels.
            // A button, not the current tab's underline: still the paint
            // ten rows down at both ends.
            int x0 = x - run;
            auto paint = [&](int i, int j) { return j < p.h && playGreen(&p.rgb[(size_t)(j * p.w + i) * 3]); };
            if (run >= 108 && run <= 124 && paint(x0 + 4, y + 10) && paint(x - 5, y + 10)) {
                bool seen = false;
                for (const Button& b : found) seen = seen || (std::abs(b.x - x0) <= 8 && y - b.y <= 40);
                if (!seen) found.push_back({x0, y, run});
            }
            run = 0;
        }
    return found;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string entry(const std::string& role, const std::string& name, int order, const std::string& extra = "") {
    return "{\"type\":\"file\",\"role\":\"" + role + "\",\"name\":\"" + name + "\",\"version\":\"1.0\",\"order\":" +
           std::to_string(order) + extra + "}";
}

const char* const kToken = "yllapidon-avain-5";
const char* const kPlayer = "pelaajan-avain-6";

struct Admin : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program, keyboard;
    TestInputClient input;
    Picture page;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(service.start({"--sync", "--account", std::string(kToken) + "=5", "--admin", kToken,
                                   "--account", std::string(kPlayer) + "=6"}));
        // The download link lies under the files origin the launcher is
        // given, or the catalogue leaves the game out.
        std::string edit = "{\"ids\":{\"dos\":[7],\"windows\":[]},\"games\":[{\"id\":7,\"title\":\"Luolasto\","
                           "\"platforms\":[\"DOS\"],\"download_links\":[{\"url\":\"" +
                           service.origin + "/files/VNT/DOS/7/\"}]}]}";
        ASSERT_EQ(runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "--data-binary", edit,
                              service.origin + "/test/sync"},
                             {}, 20)
                      .status,
                  0);
        std::string files = "{\"data\":{\"files\":[" + entry("game", "GAME.EXE", 1) + "," +
                            entry("installer", "SETUP.EXE", 2) + "," + entry("manual", "OHJE.TXT", 1, ",\"label\":\"Ohje\"") +
                            "," + entry("save", "SAVE1.SAV", 1, ",\"label\":\"Alku\",\"note\":\"Ensimmäinen luola\"") +
                            "]}}";
        RunResult set = runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "--data-binary", files,
                                    service.origin + "/test/pelit?id=7"},
                                   {}, 20);
        ASSERT_EQ(set.status, 0);
        std::string data = inst.root.path + "/data/vnt-ruvva";
        ASSERT_EQ(runProgram({"/bin/mkdir", "-p", data + "/library", data + "/games/7"}).status, 0);
        ASSERT_TRUE(writeFile(data + "/library/7.toml", "id = 7\ntitle = \"Luolasto\"\nversion = \"1.0\"\n"));
        for (const char* f : {"GAME.EXE", "SETUP.EXE", "TOOL.EXE", "OHJE.TXT"})
            ASSERT_TRUE(writeFile(data + "/games/7/" + f, "x"));
        ASSERT_TRUE(testInputOpen(&input));
        ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    }
    void TearDown() override {
        if (const char* keep = getenv("RUVVA_SHOT_KEEP")) runProgram({"/bin/cp", "-r", inst.root.path, keep});
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
        testInputClose(&input);
        service.stop();
    }
    // The log's error lines, but for a glyph the fonts on this machine lack.
    std::string errors() {
        std::string text = readFile(inst.log()), out;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.find("[ERROR]") != std::string::npos && line.find("font: ") == std::string::npos)
                out += line + "\n";
        }
        return out;
    }
    std::string requests() { return runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out; }
    bool wtype(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/wtype"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, compositorEnv(&g_sway), 20).status == 0;
    }
    void moveTo(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, (uint32_t)page.w, (uint32_t)page.h);
        wl_display_flush(input.display);
        sleepMs(100);
    }
    void click(int x, int y) {
        moveTo(x, y);
        testInputButton(&input, BTN_LEFT, 1);
        sleepMs(80);
        testInputButton(&input, BTN_LEFT, 0);
        sleepMs(200);
    }
    // Signs in with token (an administrator's when admin), starts the
    // launcher and opens the library page on the one game, once its file
    // array is here.
    void open(const char* token, bool admin) {
        std::string account = inst.root.path + "/config/vnt-ruvva/vnt-ruvva/account";
        ASSERT_TRUE(writeFile(account, std::string(token) + (admin ? "\n5\n0\nYlläpito\n\n1\n" : "\n6\n0\nPelaaja\n\n0\n")));
        chmod(account.c_str(), 0600);
        ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
        ASSERT_TRUE(inst.waitForLog("catalog: 1 games", 30000)) << readFile(inst.log());
        bool shown = retryUntil(
            60000, 3000, [&] { EXPECT_TRUE(wtype({"-M", "ctrl", "-k", "3", "-m", "ctrl"})); },
            [&] { return requests().find("/pelit/7") != std::string::npos; });
        ASSERT_TRUE(shown) << readFile(inst.log()) << requests();
        ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("page.png"), &page));
    }
    // Wheels down the page a notch at a time, each notch's move waited for
    // (bounded) and then its picture settled; returns how many notches
    // moved it and, in buttons, the Save buttons of the first picture that
    // shows any (with that picture in page).
    int scrollDown(std::vector<Button>* buttons, int notches = 24) {
        // The wheel over the page's left margin, where no control lies.
        moveTo(322, page.h / 2);
        Picture last = page;
        int moved = 0;
        for (int i = 0; i < notches; i++) {
            testInputWheel(&input, 0, 1);
            wl_display_flush(input.display);
            Picture now;
            std::string png = inst.root.file("scroll-" + std::to_string(i) + ".png");
            // A picture that failed under load is taken again.
            bool changed = waitFor(10000, [&] {
                return compositorScreenshot(&g_sway, png, &now) && last.changedPixels(now, 320, 80, 600, 560) > 2000;
            });
            if (!compositorSettledPicture(&g_sway, png, &now)) break;
            // A notch that moves nothing: the page's end.
            if (!changed) break;
            moved++;
            last = now;
            std::vector<Button> seen = saveButtons(now);
            if (buttons && buttons->empty() && !seen.empty() && seen[0].y < now.h - 120) {
                *buttons = seen;
                page = now;
                return moved;
            }
        }
        page = last;
        return moved;
    }
};

}  // namespace

TEST_F(Admin, EditorsShowAndThePlayerCountSaveReachesTheService) {
    open(kToken, true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(requests().find("pelaajalkm"), std::string::npos) << "nothing saved without a click";
    std::vector<Button> saves;
    scrollDown(&saves);
    ASSERT_FALSE(saves.empty()) << "an administrator sees the editors' Save buttons\n" << readFile(inst.log());
    // The topmost Save is the player count editor's; its two boxes lie on
    // the row above it: at least at 80..150, at most 80 further right.
    const Button& save = saves[0];
    click(save.x + 115, save.y - 22);
    ASSERT_TRUE(wtype({"2"}));
    click(save.x + 275, save.y - 22);
    ASSERT_TRUE(wtype({"4"}));
    Picture typed;
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("typed.png"), &typed));
    size_t syncs = occurrences(readFile(inst.log()), "catalog: 1 games");
    click(save.x + 60, save.y + 12);
    std::string log;
    waitFor(10000, [&] {
        log = requests();
        return log.find("game/7/pelaajalkm") != std::string::npos;
    });
    size_t at = log.find("game/7/pelaajalkm");
    ASSERT_NE(at, std::string::npos) << readFile(inst.log());
    // The log's entry holds the body as a JSON string.
    std::string rest = log.substr(at, 2000);
    EXPECT_NE(rest.find(R"({\"min\":2,\"max\":4})"), std::string::npos) << rest;
    // Once saved, the hint above the boxes tells the new range ("2–4"),
    // which the next sync keeps.
    // The pump's result also shows on the status line, the toast at the
    // page's bottom centre ("Tallennettu tietokantaan: Luolasto").
    // The toast comes and goes: every picture is looked at, not only a
    // settled one (on a loaded machine the screen settles after it left).
    Picture after;
    bool told = false, toast = false, shotFailed = false;
    waitFor(30000, [&] {
        if (!compositorScreenshot(&g_sway, inst.root.file("saved.png"), &after)) {
            shotFailed = true;
            return true;
        }
        told = told || typed.changedPixels(after, save.x, save.y - 66, 420, 22) > 20;
        toast = toast || typed.changedPixels(after, 500, after.h - 65, 300, 50) > 150;
        return told && toast;
    }, 50);
    ASSERT_FALSE(shotFailed) << "no screenshot";
    EXPECT_TRUE(told) << readFile(inst.log());
    EXPECT_TRUE(toast) << "no status toast after the save";
    // The save asks for a sync soon; after it the range stands.
    waitFor(10000, [&] { return occurrences(readFile(inst.log()), "catalog: 1 games") > syncs; });
    ASSERT_GT(occurrences(readFile(inst.log()), "catalog: 1 games"), syncs) << readFile(inst.log());
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("synced.png"), &after));
    EXPECT_GT(typed.changedPixels(after, save.x, save.y - 66, 420, 22), 20) << "the range after the sync";
    // Below: the documents, start files, saves and levels editors make the
    // page go on for several more screens.
    page = after;
    EXPECT_GE(scrollDown(nullptr), 3) << readFile(inst.log());
    EXPECT_EQ(errors(), "");
}

TEST_F(Admin, APlayerSeesNoEditor) {
    open(kPlayer, false);
    if (HasFatalFailure()) return;
    int moved = scrollDown(nullptr);
    EXPECT_GE(moved, 1) << "the page scrolls to its end";
    int looked = 0;
    for (int i = 0; i < 24; i++) {
        Picture shot;
        if (!shot.load(inst.root.file("scroll-" + std::to_string(i) + ".png"))) break;
        EXPECT_TRUE(saveButtons(shot).empty()) << "scroll-" << i;
        looked++;
    }
    EXPECT_GT(looked, moved) << "every picture of the way down was looked at";
    std::string log = requests();
    EXPECT_EQ(log.find("\"/wp-json/vnt/v1/game/"), std::string::npos) << log;
}
