// The real launcher on a headless sway against the demo service as a new
// user meets it (scripts/demo-service.sh, its own build folder), started
// three times with a saved sign-in: with the service, with the service
// stopped, and with the service started again. The second start shows the
// games of the first from the catalogue cache; the third finds the service
// on the same port, still taking the saved sign-in, and nothing is left
// out for a changed download host. And a service that no longer takes the
// saved sign-in: the launcher tells so on the sign-in form instead of
// showing an empty signed-in window.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <map>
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

// The demo service started by its script in a build folder of its own, and
// the NAME=value lines it printed.
struct Demo {
    std::string folder;
    std::string out;
    std::map<std::string, std::string> values;
    pid_t pid = 0;
    bool start() {
        RunResult r = runProgram({"/bin/sh", std::string(RUVVA_SOURCE_DIR) + "/scripts/demo-service.sh", folder},
                                 {}, 300);
        out = r.out + r.err;
        values.clear();
        size_t from = 0;
        while (from < r.out.size()) {
            size_t end = r.out.find('\n', from);
            if (end == std::string::npos) end = r.out.size();
            std::string line = r.out.substr(from, end - from);
            size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
            from = end + 1;
        }
        pid = (pid_t)atoi(values["RUVVA_DEMO_PID"].c_str());
        return r.status == 0 && pid > 0 && !values["RUVVA_SERVICE_ORIGIN"].empty();
    }
    std::string origin() { return values["RUVVA_SERVICE_ORIGIN"]; }
    // The launcher's environment as scripts/run.sh makes it for the demo.
    std::vector<std::string> launcherEnv(const LauncherInstall& inst) {
        std::vector<std::string> env;
        for (const std::string& e : inst.env(&g_sway, origin()))
            if (e.rfind("RUVVA_STUN_SERVERS=", 0) != 0) env.push_back(e);
        for (const char* name : {"RUVVA_CA_FILE", "RUVVA_STUN_SERVERS"})
            if (values.count(name)) env.push_back(std::string(name) + "=" + values[name]);
        return env;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitFor(10000, [&] { return kill(pid, 0) != 0; }, 50);
        pid = 0;
    }
    ~Demo() { stop(); }
};

// The launcher's log from offset on.
std::string logSince(const LauncherInstall& inst, size_t offset) {
    std::string log = readFile(inst.log());
    return offset < log.size() ? log.substr(offset) : "";
}

bool waitForLogSince(const LauncherInstall& inst, size_t offset, const std::string& what, int ms) {
    return waitFor(ms, [&] { return logSince(inst, offset).find(what) != std::string::npos; });
}

// Ctrl+2 (the browse page, whose category tiles the catalogue makes) until
// the page region has settled into a picture unlike the first one shot: the
// same for a whole second, so that a pause of a loaded machine between two
// steps of the page's loading is not taken for the end of it. With like
// given, the wait goes on (bounded) until the settled page is alike that
// picture, so a page shot while it still loads is shot again.
bool browsePicture(const LauncherInstall& inst, const std::string& name, Picture* out,
                   const Picture* like = nullptr) {
    Picture before, shot, last;
    if (!compositorScreenshot(&g_sway, inst.root.file(name), &before)) return false;
    const double stillMs = scaledMs(1000);
    double stillSince = 0;
    int round = 0;
    bool failed = false, settled = false;
    waitFor(
        45000,
        [&] {
            if (failed) return true;
            if (round++ % 20 == 0)
                runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "2", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
            if (!compositorScreenshot(&g_sway, inst.root.file(name), &shot)) return failed = true;
            bool moved = before.changedPixels(shot, 0, 64, shot.w, shot.h - 64) > 500;
            if (!moved || last.rgb.empty() || last.rgb != shot.rgb) {
                last = shot;
                stillSince = (double)testNowMs();
                return false;
            }
            if ((double)testNowMs() - stillSince < stillMs) return false;
            *out = shot;
            settled = true;
            int region = shot.w * (shot.h - 64);
            return !like || like->changedPixels(shot, 0, 64, shot.w, shot.h - 64) < region / 50;
        },
        150);
    return settled;
}

int stopLauncher(BackgroundProgram* program) {
    kill(program->pid, SIGTERM);
    waitFor(30000, [&] { return backgroundPoll(program) != 0; }, 50);
    if (backgroundPoll(program) == 0) backgroundKill(program);
    return program->status;
}

}  // namespace

TEST(LauncherRestart, TheSecondAndThirdStartLookLikeTheFirst) {
    TempDir build;
    Demo demo;
    demo.folder = build.path;
    ASSERT_TRUE(demo.start()) << demo.out;
    std::string firstOrigin = demo.origin();
    ASSERT_EQ(demo.values.count("RUVVA_STUN_SERVERS"), 1u) << demo.out;
    EXPECT_EQ(demo.values["RUVVA_STUN_SERVERS"], "") << "the demo has no STUN servers";

    // The demo user signs in once; the launcher keeps the sign-in.
    RunResult login = runProgram({"/usr/bin/curl", "-s", "--cacert", demo.values["RUVVA_CA_FILE"], "-X", "POST",
                                  "--data-binary", R"({"username":"demo","password":"demo-pelaaja"})",
                                  demo.origin() + "/wp-json/vnt/v1/launcher/login"},
                                 {}, 30);
    size_t at = login.out.find("\"token\": \"");
    ASSERT_NE(at, std::string::npos) << login.out << login.err;
    std::string token = login.out.substr(at + 10, login.out.find('"', at + 10) - at - 10);

    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    inst.signIn(token, 1001, "Demopelaaja");
    std::vector<std::string> env = demo.launcherEnv(inst);
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct StopKeyboard {
        BackgroundProgram* p;
        ~StopKeyboard() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};

    // 1. With the service: the live catalogue and its cache.
    BackgroundProgram program;
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout1.txt")));
    ASSERT_TRUE(waitForLogSince(inst, 0, "catalog: 4 games from 127.0.0.1", 120000)) << readFile(inst.log());
    Picture live;
    ASSERT_TRUE(browsePicture(inst, "browse-live.png", &live)) << readFile(inst.log());
    EXPECT_EQ(stopLauncher(&program), 0) << readFile(inst.log());
    // A thread of the demo user, to find again after the restart.
    RunResult posted = runProgram({"/usr/bin/curl", "-s", "--cacert", demo.values["RUVVA_CA_FILE"], "-H",
                                   "X-VNT-Token: " + token, "-X", "POST", "--data-binary",
                                   R"({"title":"Tallessa","content":"Ensimmäinen viesti"})",
                                   demo.origin() + "/wp-json/vnt/v1/launcher/forum/vnt-ruvva/threads"},
                                  {}, 30);
    size_t idAt = posted.out.find("\"id\": ");
    ASSERT_NE(idAt, std::string::npos) << posted.out << posted.err;
    int thread = atoi(posted.out.c_str() + idAt + 6);
    ASSERT_GT(thread, 0) << posted.out;

    // 2. The service stopped: the same games from the cache, on the same
    // browse page, while the check fails.
    demo.stop();
    size_t second = readFile(inst.log()).size();
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout2.txt")));
    ASSERT_TRUE(waitForLogSince(inst, second, "sync: the check failed: no connection", 120000))
        << logSince(inst, second);
    EXPECT_NE(logSince(inst, second).find("catalog: 4 games from the cache"), std::string::npos)
        << logSince(inst, second);
    Picture cached;
    ASSERT_TRUE(browsePicture(inst, "browse-cached.png", &cached, &live)) << logSince(inst, second);
    int region = cached.w * (cached.h - 64);
    int differ = live.changedPixels(cached, 0, 64, cached.w, cached.h - 64);
    EXPECT_LT(differ, region / 50) << "the cached browse page is the live one; see " << inst.root.file("browse-*.png");
    EXPECT_EQ(stopLauncher(&program), 0) << logSince(inst, second);

    // 3. The service again: on its port of the first run, the saved
    // sign-in still good, the games live again.
    ASSERT_TRUE(demo.start()) << demo.out;
    EXPECT_EQ(demo.origin(), firstOrigin) << "the demo keeps its port";
    env = demo.launcherEnv(inst);
    size_t third = readFile(inst.log()).size();
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout3.txt")));
    ASSERT_TRUE(waitForLogSince(inst, third, "catalog: 4 games from 127.0.0.1", 120000)) << logSince(inst, third);
    // The reply that brought the games also brought the user's profile,
    // and the boards with the thread of the first run, by the user's name.
    std::string cache = inst.root.path + "/data/vnt-ruvva/cache/sync.json";
    EXPECT_TRUE(waitFor(30000, [&] {
        std::string held = readFile(cache);
        return held.find("\"login\":\"demo\"") != std::string::npos &&
               held.find("\"title\":\"Tallessa\"") != std::string::npos;
    })) << readFile(cache);
    EXPECT_NE(readFile(cache).find("\"author\":\"Demopelaaja\""), std::string::npos) << readFile(cache);
    RunResult page = runProgram({"/usr/bin/curl", "-s", "--cacert", demo.values["RUVVA_CA_FILE"],
                                 demo.origin() + "/wp-json/vnt/v1/launcher/thread/" + std::to_string(thread)},
                                {}, 30);
    EXPECT_NE(page.out.find(firstOrigin + "/files/avatars/demo.png"), std::string::npos) << page.out;
    std::string log = logSince(inst, third);
    EXPECT_NE(log.find("catalog: 4 games from the cache"), std::string::npos) << log;
    EXPECT_EQ(log.find("no longer valid"), std::string::npos) << log;
    EXPECT_EQ(log.find("HTTP 403"), std::string::npos) << log;
    EXPECT_EQ(log.find("is not on the download host"), std::string::npos) << log;
    EXPECT_EQ(readFile(inst.log()).find("stun: server"), std::string::npos) << "no STUN warning";
    EXPECT_EQ(stopLauncher(&program), 0) << log;
    if (const char* keep = getenv("RESTART_SHOTS_KEEP")) inst.keepShots(keep);
    demo.stop();
}

// Shoots the compositor (bounded) until two pictures in a row are alike.
bool settledPicture(const LauncherInstall& inst, const std::string& name, Picture* out) {
    Picture last;
    bool failed = false, settled = false;
    waitFor(
        30000,
        [&] {
            if (failed || settled) return true;
            if (!compositorScreenshot(&g_sway, inst.root.file(name), out)) return failed = true;
            if (!last.rgb.empty() && last.rgb == out->rgb) return settled = true;
            last = *out;
            return false;
        },
        150);
    return settled;
}

TEST(LauncherRestart, ASignInTheServiceForgotLeadsBackToTheForm) {
    TempDir work;
    std::string document = work.file("catalogue.json");
    Standin probe;
    ASSERT_TRUE(probe.start({"--sync"}));
    std::string files = probe.origin + "/files";
    int port = probe.port;
    probe.stop();
    ASSERT_TRUE(writeFile(document, "{\"success\":true,\"now\":1766318400,\"list_version\":1,"
                                    "\"ids\":{\"dos\":[1],\"windows\":[]},\"data\":[{\"id\":1,"
                                    "\"title\":\"Aavikkoajo\",\"changed\":1766318400,\"download_links\":"
                                    "[{\"url\":\"" + files + "/VNT/DOS/1/\"}]}]}"));
    Standin service;
    ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document}));

    // What a signed-out start shows: the sign-in form.
    Picture form;
    {
        LauncherInstall fresh;
        ASSERT_TRUE(fresh.make());
        BackgroundProgram program;
        ASSERT_TRUE(fresh.start(&program, &g_sway, service.origin));
        ASSERT_TRUE(fresh.waitForLog("catalog: 1 games from 127.0.0.1", 120000)) << readFile(fresh.log());
        ASSERT_TRUE(settledPicture(fresh, "form.png", &form));
        EXPECT_EQ(stopLauncher(&program), 0) << readFile(fresh.log());
    }

    // A saved sign-in whose token the service does not know (it was
    // restarted and forgot its sessions).
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    inst.signIn("unohdettu-avain", 7, "Testaaja");
    BackgroundProgram program;
    ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    ASSERT_TRUE(inst.waitForLog("account: the saved login is no longer valid", 120000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("catalog: 1 games from 127.0.0.1", 120000)) << readFile(inst.log());
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("sync: the check failed: HTTP 403"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "HTTP 403"), 2) << "one refusal (sync and catalogue lines), not one a minute\n" << log;
    Picture told;
    ASSERT_TRUE(settledPicture(inst, "told.png", &told));
    int all = told.w * told.h;
    int differ = form.changedPixels(told, 0, 0, told.w, told.h);
    EXPECT_LT(differ, all / 20) << "the sign-in form, not the signed-in window; see " << inst.root.file("told.png");
    EXPECT_GT(differ, 150) << "the form tells why it is there; see " << inst.root.file("told.png");
    EXPECT_FALSE(pathExists(inst.root.path + "/config/vnt-ruvva/vnt-ruvva/account"));
    EXPECT_EQ(stopLauncher(&program), 0) << readFile(inst.log());
    if (const char* keep = getenv("RESTART_SHOTS_KEEP")) inst.keepShots(keep);
    service.stop();
}

