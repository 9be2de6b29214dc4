// The install widgets and the game page's pure rules: progress of a job,
// which jobs the downloads panel lets the player cancel (and that a click
// there really cancels them), failure texts, play time and last played,
// the gear menu's candidates, start programs confined to the installed
// folder, first-run steps, and category removals that only an
// administrator can queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "account/account.h"
#include "install/install.h"
#include "kit_probe.h"
#include "library/library.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/game_facts.h"
#include "views/game_page.h"
#include "views/install_status.h"
#include "views/kit.h"
#include "views/requests.h"
#include "wine/runtime.h"

namespace {

// Returns a job zeroed apart from game id, state and title, so each test sets only the fields its
// case is about and all the others read as nothing yet.
InstallJob jobIn(uint32_t state) {
    InstallJob job;
    memset(&job, 0, sizeof job);
    job.gameId = 7;
    job.state = state;
    snprintf(job.title, sizeof job.title, "Peli");
    return job;
}

}  // namespace

// Each state has its own source of progress. A download is received over total, 250 / 1000 = 0.25,
// with a fixed 0.05 while the total is 0 and there is nothing to divide by. Actions count the
// current one as done: position 1 of 4 gives (1 + 1) / 4 = 0.5, and a job without actions stands
// at 1.
TEST(InstallStatus, ProgressOfEachState) {
    struct Case {
        uint32_t state;
        uint64_t received, total;
        uint32_t winState, actionPos, actionCount;
        float progress;
    } cases[] = {
        {INSTALL_QUEUED, 0, 0, 0, 0, 0, 0.0f},
        {INSTALL_LISTING, 0, 0, 0, 0, 0, 0.02f},
        {INSTALL_DOWNLOADING, 0, 0, 0, 0, 0, 0.05f},  // no size given yet
        {INSTALL_DOWNLOADING, 250, 1000, 0, 0, 0, 0.25f},
        {INSTALL_UNPACKING, 0, 0, 0, 0, 0, 1.0f},
        {INSTALL_WINDOWS, 0, 0, 2, 0, 0, 0.5f},
        {INSTALL_ACTIONS, 0, 0, 0, 1, 4, 0.5f},
        {INSTALL_ACTIONS, 0, 0, 0, 0, 0, 1.0f},
    };
    for (const Case& c : cases) {
        InstallJob job = jobIn(c.state);
        job.bytesReceived = c.received;
        job.bytesTotal = c.total;
        job.winState = c.winState;
        job.actionPos = c.actionPos;
        job.actionCount = c.actionCount;
        EXPECT_FLOAT_EQ(installProgress(&job), c.progress) << "state " << c.state;
    }
}

// The detail is used in three ways: put into a sentence for a file that would not unpack, shown as
// the whole text for a blocked version, and ignored for a changed file. A blocked version without
// detail gets a text of its own, and a code with no text, such as 99, gets the general one.
TEST(InstallStatus, FailureTextsFillInTheirDetail) {
    struct Case {
        uint32_t code;
        const char* detail;
        const char* text;
    } cases[] = {
        {INSTALL_FAIL_UNPACK_FILE, "PELI.EXE", "Tiedostoa PELI.EXE ei voitu purkaa."},
        {INSTALL_FAIL_BLOCKED, "Versio on vedetty pois.", "Versio on vedetty pois."},
        {INSTALL_FAIL_BLOCKED, "", "Tätä versiota ei voi ladata."},
        {INSTALL_FAIL_FILE_CHANGED, "peli.zip", "Palvelimella oleva tiedosto ei ole sama kuin sivustolla kerrottu."},
        {INSTALL_FAIL_NONE, "", "Asennus epäonnistui."},
        {99, "", "Asennus epäonnistui."},
    };
    for (const Case& c : cases) {
        InstallJob job = jobIn(INSTALL_FAILED);
        job.failure = c.code;
        snprintf(job.failureDetail, sizeof job.failureDetail, "%s", c.detail);
        char out[INSTALL_FAILURE_TEXT_SIZE];
        installFailureText(&job, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
}

// The panel's rows with Cancel: jobs the pump can stop end cancelled; the
// Windows support step offers no button that would do nothing, and a click
// where it would stand leaves the job running.
class DownloadsPanelRows : public ::testing::Test {
protected:
    TempDir dir;
    // The tests work on the launcher's global queue and state, because the panel draws from those.
    // The temporary folder is a member and so exists before the queue is given its path.
    void SetUp() override {
        installQueueInit(&g_installQueue, dir.path.c_str());
        launcherAppInit(&g_launcher);
    }
    // The queue owns its jobs: each one is freed, then the array of pointers. Zeroing the queue
    // afterwards leaves no stale pointers for the next test's set-up.
    void TearDown() override {
        for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
        free(g_installQueue.jobs);
        memset(&g_installQueue, 0, sizeof g_installQueue);
        launcherAppFree(&g_launcher);
    }
    // Puts a job in the queue past the usual way in, so that it can start in any state. Each job
    // has its own allocation and only the pointer array is resized, so a returned pointer stays
    // valid when more jobs are added.
    InstallJob* add(uint32_t state) {
        InstallJob* job = (InstallJob*)calloc(1, sizeof *job);
        *job = jobIn(state);
        // On the first job the array pointer is still null and realloc works as malloc.
        g_installQueue.jobs = (InstallJob**)realloc(g_installQueue.jobs, sizeof(InstallJob*) * (g_installQueue.count + 1));
        g_installQueue.jobs[g_installQueue.count++] = job;
        return job;
    }
};

TEST_F(DownloadsPanelRows, CancelFailsTheJobsThatCanStopAndNoOthers) {
    // A Windows job can be cancelled while it waits for the Wine runtime,
    // not while its Wine folder worker runs.
    struct Case {
        uint32_t state;
        bool offered;
        uint32_t winState = 0;
        uint32_t workerRunning = 0;
    } cases[] = {
        {INSTALL_QUEUED, true},     {INSTALL_LISTING, true},        {INSTALL_DOWNLOADING, true},
        {INSTALL_UNPACKING, false}, {INSTALL_WINDOWS, true, 0, 0},  {INSTALL_WINDOWS, false, 1, 1},
        {INSTALL_ACTIONS, true},
    };
    for (const Case& c : cases) {
        uitest::Harness h(800, 600);
        InstallJob* job = add(c.state);
        job->winState = c.winState;
        job->workerRunning = c.workerRunning;
        EXPECT_EQ(installCancelOffered(job), c.offered) << c.state;
        // Places the panel at x 100, y 80, 460 wide and 64 high, room for one row. The Cancel
        // button then spans x 452 to 548, and the click further down lands on its middle at 500,
        // 112.
        g_launcher.downloads = DownloadsPanel{1, 100, 80, 460, 64};
        int cancelGlyphs = 0;
        // The same body draws the plain frame and the frames of the click, so both see the same
        // panel.
        auto body = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            kittest::Probe probe(ctx);
            downloadsPanelDraw(ctx, &g_launcher);
            // Glyphs inside the Cancel button's place.
            cancelGlyphs = 0;
            for (int i = 0; i < probe.quads(); i++) {
                const TexVertex* v = probe.quad(i);
                if (v->x >= 100 + 460 - 108 && v->x < 100 + 460 - 12) cancelGlyphs++;
            }
        };
        h.frame(body);
        // Read before the click, so it describes the row as first drawn, while the job is still in
        // the state of its case.
        EXPECT_EQ(cancelGlyphs > 0, c.offered) << "the Cancel button is shown only where it works, state " << c.state;
        // Where the Cancel button stands: x + w - 108 .. - 12, centred in the row.
        kittest::clickAt(h, 100 + 460 - 60, 80 + 32, body);
        if (c.offered) {
            EXPECT_EQ(job->state, (uint32_t)INSTALL_FAILED) << c.state;
            EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_CANCELLED) << c.state;
        } else {
            // The click went to the same place as in the other cases, so an unchanged state shows
            // that the spot itself does nothing, not just that the label is missing.
            EXPECT_EQ(job->state, c.state) << "no cancel in state " << c.state;
            EXPECT_EQ(job->failure, 0u);
        }
        // The job is freed here, so it must leave the queue first: TearDown frees whatever the
        // count still covers. It also makes the next case's job the only row, at the place the
        // click expects.
        g_installQueue.count = 0;
        free(job);
        fontSetFreeAll();
    }
}

// The same failed job is measured twice at width 300, with a detail of 150 letters and with none,
// so only the wrapped text can account for the difference. 64 is the height of a running row and
// the least a failed one may have.
TEST_F(DownloadsPanelRows, FailedRowsGrowWithTheirText) {
    uitest::Harness h(800, 600);
    InstallJob* job = add(INSTALL_FAILED);
    job->failure = INSTALL_FAIL_UNPACK_FILE;
    InstallJob* shortJob = add(INSTALL_QUEUED);
    float longRow = 0, shortRow = 0, running = 0;
    // Heights depend on how the text wraps, so they are measured inside a frame, where there is a
    // UiContext to measure with.
    h.frame([&](UiContext* ctx) {
        snprintf(job->failureDetail, sizeof job->failureDetail, "%s", std::string(150, 'A').c_str());
        longRow = downloadRowHeight(ctx, &g_launcher, job, 300);
        job->failureDetail[0] = 0;
        shortRow = downloadRowHeight(ctx, &g_launcher, job, 300);
        running = downloadRowHeight(ctx, &g_launcher, shortJob, 300);
    });
    EXPECT_EQ(running, 64);
    EXPECT_GE(shortRow, 64);
    EXPECT_GT(longRow, shortRow) << "a wrapped reason makes the row taller";
    fontSetFreeAll();
}

// A job waiting for a Wine runtime whose step failed: its row grows by the
// reason and the time of the next try, and keeps its Cancel.
TEST_F(DownloadsPanelRows, AWaitOnAFailedRuntimeShowsWhyAndWhen) {
    uitest::Harness h(800, 600);
    WineRuntime rt{};
    wineRuntimeInit(&rt, dir.path.c_str(), nullptr);
    InstallJob* job = add(INSTALL_WINDOWS);
    // The job only points to the runtime, which the test keeps on its own stack, so later changes
    // to rt show through the job without setting it again.
    job->runtime = &rt;
    char text[INSTALL_FAILURE_TEXT_SIZE];
    float waiting = 0, failed = 0;
    h.frame([&](UiContext* ctx) { waiting = downloadRowHeight(ctx, &g_launcher, job, 460); });
    // While the runtime has not failed there is no reason to show, and the row keeps the ordinary
    // height of 64.
    EXPECT_FALSE(installRuntimeWaitText(job, text, sizeof text));
    EXPECT_EQ(waiting, 64);
    rt.wanted = 1;
    wineFail(&rt, "the download of %s failed", "wine.zip (HTTP 404, 9 bytes)");
    ASSERT_TRUE(installRuntimeWaitText(job, text, sizeof text));
    std::string shown = text;
    // Position 0 means the text begins with this sentence. Only the start is compared because the
    // clock time after it depends on when the test runs.
    EXPECT_EQ(shown.find("Windows-tuen lataus epäonnistui: the download of wine.zip (HTTP 404, 9 bytes) failed. "
                         "Uusi yritys klo "),
              0u)
        << shown;
    h.frame([&](UiContext* ctx) { failed = downloadRowHeight(ctx, &g_launcher, job, 460); });
    EXPECT_GT(failed, 64);
    EXPECT_TRUE(installCancelOffered(job));
    fontSetFreeAll();
}

// Minutes are rounded up: 61 seconds read as 2 min, and 3541 become 60 minutes and so move to the
// hour form, 1 t 00 min. From 1 to 59 seconds the text says less than a minute, and unknown, zero
// or negative time reads as 0 hours.
TEST(GamePageRules, PlayTimeAndLastPlayed) {
    struct Case {
        int64_t seconds;
        bool known;
        const char* text;
    } cases[] = {
        {0, false, "0 tuntia"},  {0, true, "0 tuntia"},  {-5, true, "0 tuntia"},     {59, true, "alle minuutti"},
        {60, true, "1 min"},     {61, true, "2 min"},    {3540, true, "59 min"},      {3541, true, "1 t 00 min"},
        {7200, true, "2 t 00 min"}, {7261, true, "2 t 02 min"},
    };
    for (const Case& c : cases) {
        char out[64];
        playTimeText(c.seconds, c.known, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
    char out[64];
    // Either sign is enough for "never": a start time of 0, or a history that is not known even
    // though a time is given.
    lastPlayedText(0, true, out, sizeof out);
    EXPECT_STREQ(out, "Ei koskaan");
    lastPlayedText(1700000000, false, out, sizeof out);
    EXPECT_STREQ(out, "Ei koskaan");
    EnvGuard env;
    // The date is shown in local time, so the zone is fixed: 1700000000 is 22:13:20 UTC on 14
    // November, already the 15th in Finland. tzset makes the C library take up the new TZ, and the
    // guard limits the change to this test.
    env.set("TZ", "UTC");
    tzset();
    lastPlayedText(1700000000, true, out, sizeof out);
    EXPECT_STREQ(out, "14.11.2023");
}

// The file's own name decides, not its folder, so setup/GAME.EXE is no candidate. UNINSTALL
// contains INSTALL, so uninstallers have to be ruled out separately, even inside a setup folder.
// Case does not matter, as Setup.com shows.
TEST(GamePageRules, GearCandidatesAreSetupProgramsNeverUninstallers) {
    struct Case {
        const char* path;
        bool wanted;
    } cases[] = {
        {"SETUP.EXE", true},          {"game/INSTALL.BAT", true}, {"INSTAL.EXE", true},
        {"sound/CONFIG.EXE", true},   {"UNINSTALL.EXE", false},   {"setup/UNINST.EXE", false},
        {"GAME.EXE", false},          {"setup/GAME.EXE", false},  {"Setup.com", true},
    };
    for (const Case& c : cases) EXPECT_EQ(gearCandidateWanted(c.path), c.wanted) << c.path;
}

TEST(GamePageRules, StartProgramsMustLieInTheInstalledFolder) {
    TempDir dir;
    std::string game = dir.path + "/game";
    mkdir(game.c_str(), 0700);
    mkdir((game + "/sub").c_str(), 0700);
    writeFile(game + "/GAME.EXE", "x");
    writeFile(game + "/sub/SETUP.EXE", "x");
    // The outside program really exists, so when a path to it is refused the reason is where it
    // lies and not that it is missing.
    writeFile(dir.path + "/OUTSIDE.EXE", "x");
    ASSERT_EQ(symlink("/bin/sh", (game + "/LINK.EXE").c_str()), 0);
    // This link leads to the folder above, so up/OUTSIDE.EXE has no ".." in it and still ends up
    // outside. Looking at the text of the path would not catch it; the links have to be followed
    // before the place is judged.
    ASSERT_EQ(symlink("..", (game + "/up").c_str()), 0);
    struct Case {
        const char* program;
        bool ok;
    } cases[] = {
        {"GAME.EXE", true},
        {"sub/SETUP.EXE", true},
        {"sub\\SETUP.EXE", true},
        {"../OUTSIDE.EXE", false},
        {"up/OUTSIDE.EXE", false},
        {"LINK.EXE", false},          // a link out of the folder
        {"/bin/sh", false},
        {"sub", false},               // a folder
        {"MISSING.EXE", false},
        {"GAME.EXE; rm -rf x", false},  // would read as a program and arguments
        {"", false},
    };
    for (const Case& c : cases) {
        char out[4096];
        EXPECT_EQ(startProgramResolve(game.c_str(), c.program, out, sizeof out), c.ok) << c.program;
    }
}

// firstRun lists the finished programs one per line, and an entry counts only as a whole. SETUP is
// just the start of one entry and SOUND.EXE just the end of another, so neither is done. An empty
// name or a missing library entry also reads as not done.
TEST(GamePageRules, FirstRunStepsCompareWithoutCase) {
    LibraryEntry entry;
    memset(&entry, 0, sizeof entry);
    snprintf(entry.firstRun, sizeof entry.firstRun, "SETUP.EXE\nsound/SETSOUND.EXE");
    EXPECT_TRUE(firstRunDone(&entry, "setup.exe"));
    EXPECT_TRUE(firstRunDone(&entry, "SOUND/setsound.exe"));
    EXPECT_FALSE(firstRunDone(&entry, "SETUP"));
    EXPECT_FALSE(firstRunDone(&entry, "SOUND.EXE"));
    EXPECT_FALSE(firstRunDone(&entry, ""));
    EXPECT_FALSE(firstRunDone(nullptr, "SETUP.EXE"));
}

TEST(GameCategories, OnlyASignedInAdministratorQueuesARemoval) {
    // Requests and account are globals shared by the whole test program, so the test starts from
    // an empty queue and sets both account flags itself.
    memset(&g_requests, 0, sizeof g_requests);
    g_account.loggedIn = 1;
    // Each flag is tried without the other, as both are needed, and the count of 0 shows that a
    // refused call leaves nothing in the queue.
    g_account.admin = 0;
    EXPECT_FALSE(gameCategoryRemove(5, 0, 11)) << "not an administrator";
    EXPECT_EQ(g_requests.terms.count, 0);
    g_account.loggedIn = 0;
    g_account.admin = 1;
    EXPECT_FALSE(gameCategoryRemove(5, 0, 11)) << "not signed in";
    g_account.loggedIn = 1;
    EXPECT_FALSE(gameCategoryRemove(5, 0, 0)) << "no term";
    ASSERT_TRUE(gameCategoryRemove(5, 0, 11));
    ASSERT_EQ(g_requests.terms.count, 1);
    EXPECT_EQ(g_requests.terms.queue[0].add, 0);
    // An add queued for the same term turns into the removal.
    g_requests.terms.queue[0].add = 1;
    EXPECT_TRUE(gameCategoryRemove(5, 0, 11));
    EXPECT_EQ(g_requests.terms.count, 1);
    EXPECT_EQ(g_requests.terms.queue[0].add, 0);
    // A full queue takes no more.
    g_requests.terms.count = TERM_QUEUE_MAX;
    EXPECT_FALSE(gameCategoryRemove(5, 1, 12));
    EXPECT_EQ(g_requests.terms.count, TERM_QUEUE_MAX);
    // Puts the globals back, so later tests do not find a full queue or a signed-in administrator.
    memset(&g_requests, 0, sizeof g_requests);
    g_account.loggedIn = g_account.admin = 0;
}

// gameFactsDraw returns the height it used, and its flag decides whether it only measures or also
// draws. A page can lay itself out from the first pass only if both give the same height and a row
// without a value adds nothing, not even a gap.
TEST(GameFacts, EmptyRowsTakeNoSpaceAndBothPassesAgree) {
    uitest::Harness h(800, 600);
    FactRow full[3] = {{12, FACT_KIND_PLAIN, "1994"}, {85, FACT_KIND_PLAIN, "Julkaisija Oy"},
                       {90, FACT_KIND_PLAIN, "Vapaa"}};
    FactRow gap[3] = {{12, FACT_KIND_PLAIN, "1994"}, {85, FACT_KIND_PLAIN, ""}, {90, FACT_KIND_PLAIN, "Vapaa"}};
    FactRow two[2] = {{12, FACT_KIND_PLAIN, "1994"}, {90, FACT_KIND_PLAIN, "Vapaa"}};
    float measured = 0, drawn = 0, withGap = 0, without = 0, whole = 0;
    // Starts at -1, a value no count can have, so the 0 expected below also shows that the frame
    // body ran.
    int shapesMeasuring = -1;
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        kittest::Probe probe(ctx);
        measured = gameFactsDraw(ctx, -1, gap, 3, false, 10, 10, 300);
        // Has to be read between the two passes: the probe counts what has been drawn so far, and
        // the next call really draws.
        shapesMeasuring = probe.shapes() + probe.quads();
        drawn = gameFactsDraw(ctx, -1, gap, 3, true, 10, 10, 300);
        without = gameFactsDraw(ctx, -1, two, 2, false, 10, 10, 300);
        whole = gameFactsDraw(ctx, -1, full, 3, false, 10, 10, 300);
        withGap = measured;
    });
    EXPECT_EQ(shapesMeasuring, 0) << "the measuring pass draws nothing";
    EXPECT_FLOAT_EQ(measured, drawn);
    EXPECT_FLOAT_EQ(withGap, without) << "an empty value removes its row";
    // Guards against the other checks passing for the wrong reason: if rows took no height at all,
    // those heights would agree too.
    EXPECT_GT(whole, without);
    fontSetFreeAll();
}
