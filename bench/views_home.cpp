// The home and browse pages over a catalogue of 4,096 generated games.
//
// In-process: the home page's full rebuild (featured list, discovery,
// popular, changed, developer, multiplayer and category rows, and the
// search ranking) as a changed play history starts it, target below 5 ms;
// one keystroke's search (the result row for the text as typed so far),
// target below 0.5 ms. On the scripted window layer and the software renderer:
// one frame of the main window at 1440 x 900 on the browse page, showing the
// list of the genre with the most games (paging off, so the list is one long
// scroll), the frame built and ended every iteration.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "account/account.h"
#include "catalog/catalog.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "json_catalog.h"
#include "play/history.h"
#include "prefs/prefs.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/browse.h"
#include "views/home_rows.h"
#include "views/kit.h"

namespace {

constexpr int GAMES = 4096;
constexpr uint32_t SEED = 7;
constexpr int64_t NOON = 1717243200;  // 2024-06-01 12:00 UTC
constexpr double REBUILD_TARGET_MS = 5.0;
constexpr double KEYSTROKE_TARGET_MS = 0.5;
constexpr int FRAME_WIDTH = 1440, FRAME_HEIGHT = 900;
constexpr int WARMUP_FRAMES_MAX = 600;
// What a player types, a key at a time (a common title word of the
// generated catalogue first, then a miss).
const char* const TYPED[] = {"s", "st", "sta", "star", "q", "qx", "qxz"};

uint64_t cpuNs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void skipAll(benchmark::State& state, const char* why) {
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

// The generated catalogue, parsed and made live.
bool catalogueLoad(GameCatalog* catalog) {
    EnvGuard env;
    env.set("RUVVA_FILES_ORIGIN", "https://files.example");
    std::string text = jsonCatalogDocument(GAMES, SEED);
    if (!catalogParseDocument(catalog, text.data(), text.size())) return false;
    catalogSwap(catalog);
    return catalog->live.gameCount == (uint32_t)GAMES;
}

// A played game: its plays move the rebuild's key and feed the discovery
// rows' taste.
void playAdd(HomeState* home, const GameCatalog* catalog, int32_t k) {
    if (home->playCount >= PLAY_HISTORY_MAX) home->playCount = 0;
    PlayHistoryEntry* play = &home->plays[home->playCount++];
    play->gameId = catalog->live.games[(uint32_t)(k * 37) % catalog->live.gameCount].id;
    play->starts = 1;
    play->lastStart = 1717000000 + k;
    play->totalSeconds = 600 + k;
    home->playsVersion++;
}

void report(benchmark::State& state, const char* what, double ms, double target) {
    state.counters["cpu_ms"] = ms;
    state.counters["target_ms"] = target;
    state.SetLabel(ms < target ? "below the target" : "above the target");
    fprintf(stderr, "views_home: %s over %d games: ours %.3f ms processor time, target below %.1f ms\n", what, GAMES,
            ms, target);
}

void BM_HomeRebuild4096(benchmark::State& state) {
    GameCatalog catalog = {};
    HomeState home = {};
    ForumBoard board = {};
    if (!catalogueLoad(&catalog)) {
        skipAll(state, "the generated catalogue did not load");
        catalogFree(&catalog);
        return;
    }
    for (int32_t k = 0; k < 8; k++) playAdd(&home, &catalog, k);
    homeRebuildCheck(&home, &catalog, &board, NOON);
    int32_t k = 8, runs = 0;
    uint64_t spent = 0;
    for (auto _ : state) {
        playAdd(&home, &catalog, k++);
        uint64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        homeRebuildCheck(&home, &catalog, &board, NOON);
        spent += cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
        runs++;
        benchmark::DoNotOptimize(home.rowCount);
    }
    state.counters["rows"] = home.rowCount;
    if (home.rowCount == 0) state.SkipWithError("the rebuild made no rows");
    report(state, "home rebuild", runs ? (double)spent / runs / 1e6 : 0, REBUILD_TARGET_MS);
    homeStateFree(&home);
    catalogFree(&catalog);
}
BENCHMARK(BM_HomeRebuild4096)->Unit(benchmark::kMillisecond);

void BM_HomeSearchKeystroke4096(benchmark::State& state) {
    GameCatalog catalog = {};
    HomeState home = {};
    ForumBoard board = {};
    if (!catalogueLoad(&catalog)) {
        skipAll(state, "the generated catalogue did not load");
        catalogFree(&catalog);
        return;
    }
    homeRebuildCheck(&home, &catalog, &board, NOON);
    constexpr int STROKES = (int)(sizeof TYPED / sizeof TYPED[0]);
    int stroke = 0, runs = 0, found = 0;
    uint64_t spent = 0;
    for (auto _ : state) {
        snprintf(home.searchText, sizeof home.searchText, "%s", TYPED[stroke % STROKES]);
        uint64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        // Under callgrind (--collect-atstart=no) only the searches count.
        CALLGRIND_TOGGLE_COLLECT;
        homeSearchRun(&home, &catalog);
        CALLGRIND_TOGGLE_COLLECT;
        spent += cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
        if (stroke % STROKES == 0) found = home.resultCount;
        stroke++;
        runs++;
        benchmark::DoNotOptimize(home.resultCount);
    }
    state.counters["results_for_one_letter"] = found;
    report(state, "one keystroke's search", runs ? (double)spent / runs / 1e6 : 0, KEYSTROKE_TARGET_MS);
    homeStateFree(&home);
    catalogFree(&catalog);
}
BENCHMARK(BM_HomeSearchKeystroke4096)->Unit(benchmark::kMicrosecond);

std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

// The genre with the most games.
int32_t biggestGenre(const GameCatalog* catalog) {
    const CatalogFacetTable* table = &catalog->live.facets[CATALOG_FACET_GENRES];
    int32_t best = -1;
    for (uint32_t e = 0; e < table->count; e++)
        if (best < 0 || table->items[e].gameCount > table->items[best].gameCount) best = (int32_t)e;
    return best;
}

void BM_BrowseListFrame4096(benchmark::State& state) {
    char previous[4096];
    // The theme's font paths are relative to the program's folder.
    if (!getcwd(previous, sizeof previous) || chdir(exeFolder().c_str()) != 0) {
        skipAll(state, "cannot enter the program's folder");
        return;
    }
    // The frame runs the service pumps: their requests stay on this
    // machine and fail, which leaves the live catalogue as it is.
    EnvGuard env;
    env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
    env.set("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9");
    TempDir dir;
    launcherAppInit(&g_launcher);
    bool loaded = catalogueLoad(&g_catalog);
    // Signed in, as the pages are only shown then.
    std::string login = dir.file("account");
    writeFile(login, "benchtoken\n7\n0\nTestaaja\n\n0\n");
    chmod(login.c_str(), 0600);
    accountLoad(&g_account, login.c_str());
    loaded = loaded && g_account.loggedIn;
    int32_t genre = loaded ? biggestGenre(&g_catalog) : -1;
    {
        uitest::Harness h(FRAME_WIDTH, FRAME_HEIGHT);
        std::string theme = exeFolder() + "/themes/velvet2/theme.toml";
        if (genre < 0 || !h.ctx || themeReload(h.ctx, theme.c_str()) != 1) {
            skipAll(state, "no catalogue, window or theme");
        } else {
            UiContext* ctx = h.ctx;
            g_prefs.paging[0] = 0;
            pageSwitch(ctx, &g_launcher, PAGE_BROWSE);
            browseCategoryOpen(&g_launcher.browse, CATALOG_FACET_GENRES, genre);
            auto body = [](UiContext* c) { mainWindowFrame(c); };
            for (int i = 0; i < WARMUP_FRAMES_MAX; i++) {
                h.frame(body);
                if (i > 10 && !g_launcher.backdrop.running) break;
                if (g_launcher.backdrop.running) usleep(1000);
            }
            // The pointer walks over the cards, a card a frame, and every
            // frame is drawn in full.
            int frames = 0;
            uint64_t buildNs = 0;
            uint64_t cpu0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
            for (auto _ : state) {
                h.motion(400 + (frames % 6) * 150, 300 + (frames % 3) * 200);
                h.advanceMs(17);
                contextRequestRedraw(ctx);
                rendererForceRedraw(ctx->renderer);
                if (!contextBegin(ctx)) continue;
                uint64_t b0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                mainWindowFrame(ctx);
                buildNs += cpuNs(CLOCK_THREAD_CPUTIME_ID) - b0;
                contextFrameEnd(ctx);
                frames++;
            }
            uint64_t spent = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            double cpuMs = frames ? (double)spent / frames / 1e6 : 0;
            double buildMs = frames ? (double)buildNs / frames / 1e6 : 0;
            int32_t listed = g_launcher.browse.resultCount;
            state.counters["listed"] = listed;
            state.counters["cpu_ms_per_frame"] = cpuMs;
            state.counters["build_cpu_ms"] = buildMs;
            if (listed == 0) state.SkipWithError("the list shows no games");
            fprintf(stderr,
                    "views_home: browse list %dx%d of %d games (%d listed): %.2f ms processor time per frame: %.2f ms "
                    "building it, %.2f ms ending it, over %d frames\n",
                    FRAME_WIDTH, FRAME_HEIGHT, GAMES, listed, cpuMs, buildMs, cpuMs - buildMs, frames);
        }
        backdropMarkFree(&g_launcher.backdrop);
        fontSetFreeFor(h.ctx);
    }
    launcherAppFree(&g_launcher);
    accountFree(&g_account);
    catalogFree(&g_catalog);
    if (chdir(previous) != 0) fprintf(stderr, "views_home: cannot return to %s\n", previous);
}
BENCHMARK(BM_BrowseListFrame4096)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
