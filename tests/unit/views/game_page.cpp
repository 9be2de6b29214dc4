// The game page's folder actions on a scripted window: "Avaa kansio" of an
// installed game's gear menu and the one beside the player's screenshots
// hand the folder to the desktop opener, a stand-in of the test's own on
// PATH that records what it was given. The status line tells of a failure
// only when the folder is unreadable or no opener could start.
#include "views/game_page.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cfloat>
#include <string>

#include "controls/context_menu.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "base/status.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/context_controls.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
#include "views_world.h"

namespace {

constexpr int W = 1280, H = 2400;
constexpr const char* kTitle = "Luolasto";
constexpr const char* kFailed = "Kansion avaaminen epäonnistui: Luolasto";

// A folder for PATH holding an "xdg-open" that writes its argument to a
// file beside itself, or nothing at all.
struct Opener {
    TempDir bin;
    std::string record;
    explicit Opener(bool present) : record(bin.file("opened")) {
        if (!present) return;
        std::string script = "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".tmp' && exec /bin/mv '" + record +
                             ".tmp' '" + record + "'\n";
        std::string path = bin.file("xdg-open");
        if (writeFile(path, script)) chmod(path.c_str(), 0700);
    }
    // What the opener was given, once it has run (bounded); "" when it did not.
    std::string opened() const {
        waitFor(30000, [&] { return pathExists(record); }, 20);
        return readFile(record);
    }
};

// The centre of a probe's box.
struct Point {
    float x = 0, y = 0;
};

struct FolderActions : ::testing::Test {
    viewtest::World world;
    TempDir data, folder;
    EnvGuard env;
    uitest::Harness h{W, H};
    int gameId = 0;
    Point gear, screenshotsButton;

    void SetUp() override {
        // Nothing a test does may leave the machine.
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        env.set("XDG_DATA_HOME", data.path.c_str());
        launcherAppInit(&g_launcher);
        statusLine()->text[0] = 0;
    }
    void TearDown() override {
        contextControlsFree(h.ctx);
        fontSetFreeAll();
        launcherAppFree(&g_launcher);
    }
    // An installed game shown on the page.
    void show(int id) {
        gameId = id;
        ASSERT_TRUE(world.catalog({{id, kTitle}}));
        ASSERT_NE(world.own(id, folder.path), nullptr);
        g_launcher.selectedGame = world.index(id);
    }
    // One frame of the page; finds the gear (its hole has a colour of its
    // own) and the button beside the page's last heading, the own
    // screenshots' (its caption: the first glyphs in the text colour after
    // the last ones in the accent colour).
    void page() {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            kittest::Probe probe(ctx);
            gamePageDraw(ctx, 0, 0, (float)W, (float)H);
            const float hole[4] = {0.05f, 0.06f, 0.05f, 1};
            kittest::Box g = probe.shapeBox(hole);
            gear = g.count ? Point{(g.x0 + g.x1) / 2, (g.y0 + g.y1) / 2} : Point{};
            int quads = probe.quads(), lastAccent = -1;
            for (int i = 0; i < quads; i++)
                if (kittest::sameColour(&probe.quad(i)->r, g_themeColors.accent)) lastAccent = i;
            kittest::Box caption;
            for (int i = lastAccent + 1; i < quads; i++) {
                bool text = kittest::sameColour(&probe.quad(i)->r, g_themeColors.text);
                if (!text && caption.count) break;
                if (!text) continue;
                caption.add(probe.quad(i)->x, probe.quad(i)->y);
                caption.add(probe.quad(i)[2].x, probe.quad(i)[2].y);
            }
            screenshotsButton = lastAccent >= 0 && caption.count
                                    ? Point{(caption.x0 + caption.x1) / 2, (caption.y0 + caption.y1) / 2}
                                    : Point{};
        });
    }
    void click(Point p) {
        kittest::clickAt(h, (int)p.x, (int)p.y, [&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            gamePageDraw(ctx, 0, 0, (float)W, (float)H);
        });
    }
    // The gear menu's row of a command, after a click on the gear.
    bool chooseGearRow(int32_t command) {
        page();
        if (gear.x == 0) return false;
        click(gear);
        ContextMenuState* m = contextMenuState(h.ctx);
        if (!m || !m->open) return false;
        ContextMenuLayout L;
        contextMenuLayout(h.ctx, m, &L);
        float top = m->frame.viewTop - m->frame.scroll + L.padY;
        for (int32_t i = 0; i < m->rowCount; i++) {
            if (m->rows[i].command == command && !m->rows[i].separator) {
                click(Point{m->frame.x + 30, top + L.rowHeight / 2});
                return true;
            }
            top += m->rows[i].separator ? L.separatorHeight : L.rowHeight;
        }
        return false;
    }
};

TEST_F(FolderActions, TheGearMenusOpenFolderReachesTheOpener) {
    ASSERT_NO_FATAL_FAILURE(show(7));
    struct Case {
        const char* what;
        bool opener;
        bool folderThere;
        const char* status;
    } cases[] = {
        {"the opener starts", true, true, ""},
        {"no opener on PATH", false, true, kFailed},
        {"the folder is gone", true, false, kFailed},
    };
    for (const Case& c : cases) {
        Opener opener(c.opener);
        env.set("PATH", opener.bin.path.c_str());
        std::string gone = folder.path + ".away";
        if (!c.folderThere) ASSERT_EQ(rename(folder.path.c_str(), gone.c_str()), 0);
        statusLine()->text[0] = 0;
        ASSERT_TRUE(chooseGearRow(1)) << c.what;
        EXPECT_STREQ(statusLine()->text, c.status) << c.what;
        if (c.opener && c.folderThere) EXPECT_EQ(opener.opened(), folder.path) << c.what;
        if (!c.folderThere) ASSERT_EQ(rename(gone.c_str(), folder.path.c_str()), 0);
        EXPECT_FALSE(contextMenuIsOpen(h.ctx, &g_launcher.gamePage.gearMenu)) << c.what;
    }
}

TEST_F(FolderActions, TheScreenshotsOpenFolderReachesTheOpener) {
    std::string shots = data.path + "/vnt-ruvva/screenshots/8";
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", shots}).status, 0);
    ASSERT_TRUE(writeFile(shots + "/20251220-101010-640x480.png", "png"));
    ASSERT_NO_FATAL_FAILURE(show(8));
    struct Case {
        const char* what;
        bool opener;
        const char* status;
    } cases[] = {
        {"the opener starts", true, ""},
        {"no opener on PATH", false, kFailed},
    };
    for (const Case& c : cases) {
        Opener opener(c.opener);
        env.set("PATH", opener.bin.path.c_str());
        statusLine()->text[0] = 0;
        page();
        ASSERT_NE(screenshotsButton.x, 0) << "no button beside the screenshots";
        click(screenshotsButton);
        EXPECT_STREQ(statusLine()->text, c.status) << c.what;
        if (c.opener) EXPECT_EQ(opener.opened(), shots) << c.what;
    }
}

}  // namespace
