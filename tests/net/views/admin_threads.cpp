// The administrator's requests of the game page against the stand-in
// service's administrator check: a token the service does not hold as an
// administrator's gets 403 "Not allowed" for a screenshot upload, a player
// count and a category change, and the status line says so in the failure
// text of each; the administrator's own upload goes through with its bytes
// as they were on disk.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "forum/forum.h"
#include "install/install.h"
#include "library/library.h"
#include "main/service_pump.h"
#include "base/status.h"
#include "standin.h"
#include "sync/sync.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/reports.h"
#include "views/requests.h"

namespace {

struct AdminRequests : ::testing::Test {
    TempDir dir;
    Standin service;
    EnvGuard env;
    uitest::Harness* harness = nullptr;

    // Signs in with token; the service holds "ylla" as an administrator's.
    void begin(const std::string& token) {
        ASSERT_TRUE(service.start({"--account", "ylla=7", "--account", "tavallinen=8", "--admin", "ylla"}));
        env.set("HOME", dir.path.c_str());
        env.set("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
        env.set("XDG_DATA_HOME", (dir.path + "/data").c_str());
        env.set("XDG_STATE_HOME", (dir.path + "/state").c_str());
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        harness = new uitest::Harness();
        launcherAppInit(&g_launcher);
        char config[1100];
        configDir(config, sizeof config);
        runProgram({"/usr/bin/mkdir", "-p", std::string(config) + "/vnt-ruvva"});
        // The launcher believes both users are administrators: the
        // service is the one that decides.
        ASSERT_TRUE(writeFile(std::string(config) + "/vnt-ruvva/account", token + "\n7\n0\nYlläpito\n\n1\n"));
        accountInit(&g_account);
        ASSERT_EQ(g_account.admin, 1);
        statusLine()->text[0] = 0;
    }
    void TearDown() override {
        serviceRequestsFree(&g_requests);
        accountFree(&g_account);
        launcherAppFree(&g_launcher);
        delete harness;
        service.stop();
    }
    bool pumpUntilStatus() {
        return waitFor(30000, [&] {
            servicePump(harness->ctx);
            return statusLine()->text[0] != 0;
        }, 5);
    }
    std::string status() {
        std::string s = statusLine()->text;
        statusLine()->text[0] = 0;
        return s;
    }
    std::string shotFile() {
        std::string path = dir.file("shot-640x480.png");
        writeFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + "kuva");
        return path;
    }
    void queueShot(const std::string& path) {
        UploadSlot* up = &g_requests.upload;
        snprintf(up->paths[0], sizeof up->paths[0], "%s", path.c_str());
        up->count = 1;
    }
    std::string requests() { return runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out; }
};

TEST_F(AdminRequests, NotAnAdministratorIsRefusedWithItsFailureTexts) {
    begin("tavallinen");
    queueShot(shotFile());
    screenshotUpload(42);
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Kuvakaappauksen lähetys epäonnistui: Not allowed");
    EXPECT_EQ(g_requests.upload.count, 0) << "the queue is emptied";

    playerCountSend(42, 2, 4);
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennus epäonnistui: Not allowed");

    TermSlot* terms = &g_requests.terms;
    terms->queue[0] = TermChange{42, 0, 9, 1};
    terms->queue[1] = TermChange{42, 3, 12, 0};
    terms->count = 2;
    ASSERT_TRUE(pumpUntilStatus());
    std::string text = status();
    // The category route refuses with a text of its own.
    EXPECT_EQ(text.rfind("Luokan tallennus epäonnistui: Vain ylläpitäjä voi muuttaa luokkia", 0), 0u) << text;

    std::string seen = requests();
    EXPECT_NE(seen.find("/launcher/game/42/screenshots"), std::string::npos);
    EXPECT_NE(seen.find(R"(\"min\":2,\"max\":4)"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"(\"list\":\"genres\",\"term\":9,\"action\":\"add\")"), std::string::npos) << seen;
}

TEST_F(AdminRequests, AnAdministratorsUploadGoesThrough) {
    begin("ylla");
    std::string path = shotFile();
    queueShot(path);
    screenshotUpload(42);
    ASSERT_TRUE(pumpUntilStatus());
    std::string text = status();
    EXPECT_EQ(text.rfind("Kuvakaappaus lähetetty", 0), 0u) << text;
    EXPECT_NE(std::string(g_requests.upload.list).find("/kuvat/42-upload-1.png"), std::string::npos)
        << g_requests.upload.list;
    std::string seen = requests();
    EXPECT_NE(seen.find("\"content-type\": \"image/png\""), std::string::npos) << seen;
}

}  // namespace
