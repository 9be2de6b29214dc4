// The real launcher on a headless sway against the stand-in service: the
// own profile arrives with the sync reply and the Profile page (Ctrl+5)
// draws it, with the class and the experience bar in the accent colour
// where the page shows grey placeholders while no profile is there; the
// page itself asks the service for no profile.
#include <gtest/gtest.h>


#include <cstdlib>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

// Pixels of the theme's green accent in a region.
int accentPixels(const Picture& p, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > 140 && c[1] > c[0] + 50 && c[1] > c[2] + 60) n++;
        }
    return n;
}

}  // namespace

TEST(LauncherProfile, TheSyncedProfileOnTheProfilePage) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    Standin service;
    ASSERT_TRUE(service.start({"--account", "profiilitoken=7", "--sync"}));
    // The service holds user 7's profile for the sync reply.
    std::string edit = R"({"profiles":{"7":{"name":"Testaaja","login":"testaaja","level":4,"top_class":"Velho",)"
                       R"("xp":100,"xp_next":100,"topics":3,"replies":12,"story":"Pelasi ennen kaikkea.",)"
                       R"("projects":[{"id":1,"year":1997,"title":"Luolapeli","url":"https://vnt.example/p/1"}],)"
                       R"("comments":[{"id":5,"user_id":8,"author":"Kalle","date":"2024-05-06T07:08:09",)"
                       R"("text":"Hyvä peli!","can_remove":true}]}}})";
    runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary", edit, service.origin + "/test/sync"}, {}, 20);
    inst.signIn("profiilitoken", 7, "Testaaja");

    BackgroundProgram program;
    ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The first sync has been answered once its reply is in the cache.
    std::string cache = inst.root.path + "/data/vnt-ruvva/cache/sync.json";
    waitFor(30000, [&] { return readFile(cache).find("Testaaja") != std::string::npos; });

    // The side column's class panel and bar (right of the main column) in
    // accent: only a profile with a level draws them so.
    Picture shot;
    int accent = 0;
    // Ctrl+5 again until it has reached the window: it only ever goes to the same page.
    retryUntil(
        60000, 1500,
        [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "5", "-m", "ctrl"}, compositorEnv(&g_sway), 20); },
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("profile.png"), &shot)) return false;
            accent = accentPixels(shot, shot.w * 2 / 3, 150, shot.w / 3, 130);
            return accent >= 400;
        });
    EXPECT_GE(accent, 400) << "no class or bar drawn; see " << inst.root.file("profile.png") << "\n"
                           << readFile(inst.log());
    if (getenv("PROFILE_SHOT_KEEP")) runProgram({"/bin/cp", inst.root.file("profile.png"), getenv("PROFILE_SHOT_KEEP")});

    std::string requests = standinLogText(service);
    EXPECT_EQ(countOf(requests, "/launcher/profile"), 0) << "the page asks for no profile itself\n" << requests;
    std::string log = readFile(inst.log());
    EXPECT_EQ(log.find("profile:"), std::string::npos) << log;
    backgroundKill(&program);
    service.stop();
}
