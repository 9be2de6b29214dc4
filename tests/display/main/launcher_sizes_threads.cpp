// The real launcher on a headless sway against the stand-in service: the
// game page's download size row while the game's file array is still on its
// way and once it has come (the archive entry's size, no folder listing
// asked for), a game without an archive entry whose size comes from the
// file host's listing, and the "not available" report sent from the page
// with the body the service reads.
//
// Places within the window are those the page's layout gives for a 1280
// wide window in the default theme.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "version.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr uint32_t BTN_LEFT_CODE = 0x110;

// The library column's rows; the action row below the 280 high hero; the
// size caption's value below the row block, at the row's left edge.
constexpr int LIST_X = 150, LIST_TOP = 65, LIST_HEADER = 26, LIST_ROW = 58;
constexpr int ROW_Y = 376;
constexpr int REPORT_X = 934;  // the report button (the flag), after the library button and the gear
constexpr int VALUE_X = 336, VALUE_Y = 420, VALUE_W = 200, VALUE_H = 28;

// 1.5 MiB: "1.5 MB" on the page.
constexpr size_t ARCHIVE_SIZE = 1572864;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

int greenPixels(const Picture& p, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > 100 && c[1] > c[0] + 30 && c[1] > c[2] + 40) n++;
        }
    return n;
}

// The light text of a region: how many pixels, and the columns from the
// first to the last that hold any.
struct Ink {
    int pixels = 0, left = -1, right = -1;
    int width() const { return pixels ? right - left + 1 : 0; }
};

Ink inkOf(const Picture& p, int x0, int y0, int w, int h) {
    Ink ink;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[0] + c[1] + c[2] < 3 * 150) continue;
            ink.pixels++;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            if (x > ink.right) ink.right = x;
        }
    return ink;
}

// A region of two pictures, the same pixel for pixel.
bool sameRegion(const Picture& a, int ax, int ay, const Picture& b, int bx, int by, int w, int h) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (ay + y >= a.h || by + y >= b.h || ax + x >= a.w || bx + x >= b.w) return false;
            if (memcmp(&a.rgb[(size_t)((ay + y) * a.w + ax + x) * 3], &b.rgb[(size_t)((by + y) * b.w + bx + x) * 3], 3))
                return false;
        }
    return true;
}

struct Game {
    int id;
    std::string title;
    std::string files;  // the "files" members of its file array
};

std::string archiveEntry(const std::string& origin, const Game& g, const std::string& version, size_t size) {
    return "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"peli.zip\",\"version\":\"" + version +
           "\",\"label\":\"Koeversio\",\"url\":\"" + origin + "/files/VNT/DOS/" + std::to_string(g.id) +
           "/peli.zip\",\"sha256\":\"" + std::string(64, 'a') + "\",\"size\":" + std::to_string(size) +
           ",\"status\":\"ready\",\"ready_on\":[\"linux-wayland\",\"linux-x11\"],\"default\":true,"
           "\"platform\":\"dos\",\"order\":1}";
}

std::string gameEntry(const std::string& version) {
    return "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"" + version +
           "\",\"label\":\"Pelaa\",\"platform\":\"dos\",\"order\":1}";
}

std::string catalogue(const std::string& origin, const std::vector<Game>& games) {
    std::string data, ids;
    for (const Game& g : games) {
        if (!data.empty()) data += ",";
        data += "{\"id\":" + std::to_string(g.id) + ",\"title\":\"" + g.title + "\",\"changed\":1766318400," +
                "\"developers\":[\"Testaajat\"],\"platforms\":[\"DOS\"]," + "\"download_links\":[{\"url\":\"" +
                origin + "/files/VNT/DOS/" + std::to_string(g.id) + "/\"}]}";
        ids += (ids.empty() ? "" : ",") + std::to_string(g.id);
    }
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + ids +
           "],\"windows\":[]},\"terms\":[],\"data\":[" + data + "]}";
}

// The launcher signed in, with the games in its library (none installed),
// on the test sway against the stand-in.
struct SizesPage : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    TempDir host;  // served under /files/
    BackgroundProgram keyboard, program;
    TestInputClient input = {};
    std::vector<Game> games;
    int origin[4] = {0, 0, 0, 0};

    std::string data() const { return inst.root.path + "/data/vnt-ruvva"; }

    void SetUp() override { ASSERT_TRUE(inst.make()); }
    void TearDown() override {
        if (input.display) testInputClose(&input);
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
        service.stop();
        if (const char* keep = getenv("SIZES_SHOTS")) {
            std::string to = std::string(keep) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            inst.keepShots(to);
        }
    }

    // The catalogue names the service's own port, known once it runs: the
    // first start learns the port, the second keeps it. `library` gives
    // each game's library file.
    void serve(const std::vector<std::string>& library) {
        ASSERT_TRUE(service.start({"--sync"}));
        int port = service.port;
        std::string where = service.origin;
        service.stop();
        std::string document = inst.root.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogue(where, games)));
        ASSERT_TRUE(service.start({"--sync", "--account", "pelitoken=7", "--root", host.path, "--port",
                                   std::to_string(port), "--sync-catalog", document}));
        runProgram({"/bin/mkdir", "-p", data() + "/library"});
        for (size_t i = 0; i < games.size(); i++)
            ASSERT_TRUE(writeFile(data() + "/library/" + std::to_string(games[i].id) + ".toml", library[i]));
        inst.signIn("pelitoken", 7, "Pelaaja");
    }
    void setFiles(const Game& g, const std::string& query = "") {
        std::string body = "{\"data\":{\"id\":" + std::to_string(g.id) +
                           ",\"changed\":1766318400,\"platforms_files\":1,\"files\":[" + g.files + "]}}";
        RunResult r = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary", body,
                                  service.origin + "/test/pelit?id=" + std::to_string(g.id) + query},
                                 {}, 20);
        ASSERT_EQ(r.status, 0);
    }
    void release(const std::string& name) {
        runProgram({"/usr/bin/curl", "-s", "-X", "POST", service.origin + "/test/release?name=" + name}, {}, 20);
    }
    std::string requests() { return runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out; }
    // The log's records of requests for a path (up to its query).
    int requestsOf(const std::string& method, const std::string& path) {
        Arena* arena = arenaCreate(8 << 20);
        std::string log = requests();
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(arena, log.data(), log.size(), error);
        int n = 0;
        for (uint32_t i = 0; root && root->type == JSON_ARRAY && i < root->count; i++) {
            const char* m = jsonMemberText(root->values[i], "method");
            const char* p = jsonMemberText(root->values[i], "path");
            if (m && p && method == m && std::string(p).substr(0, std::string(p).find('?')) == path) n++;
        }
        arenaFree(arena);
        return n;
    }
    // The bodies the service received for a method and path, in order.
    std::vector<std::string> bodiesOf(const std::string& method, const std::string& path) {
        Arena* arena = arenaCreate(8 << 20);
        std::string log = requests();
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(arena, log.data(), log.size(), error);
        std::vector<std::string> out;
        for (uint32_t i = 0; root && root->type == JSON_ARRAY && i < root->count; i++) {
            const char* m = jsonMemberText(root->values[i], "method");
            const char* p = jsonMemberText(root->values[i], "path");
            const char* b = jsonMemberText(root->values[i], "body");
            if (m && p && method == m && path == p) out.push_back(b ? b : "");
        }
        arenaFree(arena);
        return out;
    }

    void start() {
        // One virtual keyboard for the whole run, from before the launcher starts.
        ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
        ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
        ASSERT_TRUE(inst.waitForLog("catalog: ", 30000)) << readFile(inst.log());
        compositorExport(&g_sway);
        ASSERT_TRUE(testInputOpen(&input));
        // The window below its title bar, once sway has placed it and the
        // place has held.
        ASSERT_TRUE(swayStableRect(&g_sway, "VNT Ruvva", origin) && origin[1] > 0 && origin[2] > 0)
            << "the main window is not placed";
        // Ctrl+3 (again: the same page each time) until the library page is
        // there: its list column marks the selected game in the accent colour.
        bool library = retryUntil(
            60000, 1500,
            [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20); },
            [&] {
                Picture p;
                return shot("library", &p) && greenPixels(p, origin[0], origin[1] + 65, 300, 300) > 20;
            });
        ASSERT_TRUE(library) << "the library page did not open";
    }

    void click(int x, int y) {
        testInputMoveTo(&input, (uint32_t)(origin[0] + x), (uint32_t)(origin[1] + y), OUTPUT_W, OUTPUT_H);
        sleepMs(120);
        testInputButton(&input, BTN_LEFT_CODE, 1);
        sleepMs(60);
        testInputButton(&input, BTN_LEFT_CODE, 0);
        sleepMs(200);
    }
    bool shot(const std::string& name, Picture* out) {
        std::string png = inst.root.file(name + ".png");
        RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
        return r.status == 0 && out->load(png);
    }
    // The size row's value as drawn now.
    Ink value(const std::string& name, Picture* p) {
        if (!shot(name, p)) return Ink();
        return inkOf(*p, origin[0] + VALUE_X, origin[1] + VALUE_Y, VALUE_W, VALUE_H);
    }
    // Waits (30 s scaled) until the value's ink is at least `wide` columns wide.
    bool waitValueWide(const std::string& name, int wide, Picture* p, Ink* ink) {
        return waitFor(30000, [&] {
            *ink = value(name, p);
            return ink->width() >= wide;
        });
    }
    // The output once two pictures in a row are alike: what the launcher
    // was drawing has come to rest.
    bool settled(const std::string& name, Picture* out) {
        return compositorSettledPicture(&g_sway, inst.root.file(name + ".png"), out);
    }
    // A row of the list's group of games that are not installed.
    void openRow(int row) { click(LIST_X, LIST_TOP + LIST_HEADER + LIST_HEADER + row * LIST_ROW + LIST_ROW / 2); }
    bool waitRequest(const std::string& method, const std::string& path, int ms) {
        return waitFor(ms, [&] { return requestsOf(method, path) > 0; }, 100);
    }
};

// While the file array is held back, the row shows the ellipsis and no
// folder listing is asked for; once it comes, the archive entry's size
// (1.5 MB) without a listing. A game whose array names no archive asks for
// its folder listing once and shows the listed file's size: the same text,
// drawn the same, as the entry's.
TEST_F(SizesPage, SizeRowBeforeAndAfterTheFileArray) {
    games = {{9401, "Aalto", ""}, {9402, "Bongo", ""}};
    runProgram({"/bin/mkdir", "-p", host.path + "/VNT/DOS/9402"});
    ASSERT_TRUE(writeFile(host.path + "/VNT/DOS/9402/bongo.zip", std::string(ARCHIVE_SIZE, 'z')));
    ASSERT_NO_FATAL_FAILURE(serve({"id = 9401\ntitle = \"Aalto\"\n", "id = 9402\ntitle = \"Bongo\"\n"}));
    games[0].files = archiveEntry(service.origin, games[0], "1.0", ARCHIVE_SIZE) + "," + gameEntry("1.0");
    games[1].files = gameEntry("1.0");
    ASSERT_NO_FATAL_FAILURE(setFiles(games[0], "&hold=1"));
    ASSERT_NO_FATAL_FAILURE(setFiles(games[1]));
    start();
    if (HasFatalFailure()) return;

    // The first game is shown; its array is asked for and held.
    const std::string files0 = "/wp-json/vnt/v1/pelit/9401", folder0 = "/files/VNT/DOS/9401/";
    if (!waitRequest("GET", files0, 5000)) openRow(0);
    ASSERT_TRUE(waitRequest("GET", files0, 20000)) << requests();
    Picture held;
    Ink ellipsis;
    waitFor(30000, [&] {
        ellipsis = value("held", &held);
        return ellipsis.pixels != 0;
    });
    // "…": three dots, a short mark beside the caption.
    EXPECT_GT(ellipsis.pixels, 0) << "no value under the size caption";
    EXPECT_LE(ellipsis.width(), 20) << "not the ellipsis while the array is on its way";
    EXPECT_EQ(requestsOf("GET", folder0), 0) << "a listing was asked for before the array came";

    release("pelit-9401");
    Picture loaded;
    Ink size;
    ASSERT_TRUE(waitValueWide("loaded", 30, &loaded, &size)) << "the size never replaced the ellipsis";
    // Once the picture has come to rest the value is still as it was.
    ASSERT_TRUE(settled("loaded-rest", &loaded));
    size = inkOf(loaded, origin[0] + VALUE_X, origin[1] + VALUE_Y, VALUE_W, VALUE_H);
    EXPECT_GE(size.width(), 30);
    EXPECT_LE(size.width(), 90) << "wider than \"1.5 MB\"";
    EXPECT_EQ(requestsOf("GET", folder0), 0) << "the entry's size needs no listing";

    // The second game: no archive entry, so its folder is listed, once.
    openRow(1);
    const std::string folder1 = "/files/VNT/DOS/9402/";
    ASSERT_TRUE(waitRequest("GET", folder1, 30000)) << requests();
    Picture listed;
    bool same = waitFor(30000, [&] {
        value("listed", &listed);
        return sameRegion(loaded, origin[0] + VALUE_X, origin[1] + VALUE_Y, listed, origin[0] + VALUE_X,
                          origin[1] + VALUE_Y, VALUE_W, VALUE_H);
    });
    EXPECT_TRUE(same) << "the listed size is not drawn as the entry's 1.5 MB";
    // A second listing would be asked for while the page settles; a while
    // more (scaled) gives it the chance to show.
    Picture rest;
    EXPECT_TRUE(settled("listed-rest", &rest));
    sleepMs(scaledMs(1000));
    EXPECT_EQ(requestsOf("GET", folder1), 1) << "the listing is asked for once";
    EXPECT_EQ(requestsOf("GET", folder0), 0);
}

// A game whose archive lists no version that can start has the page's
// report button; a click sends the report once with the body the service
// reads, quotes in the version escaped, and the button then shows the
// report as sent and sends nothing more.
TEST_F(SizesPage, UnavailableReportReachesTheService) {
    games = {{9403, "Cirrus", ""}};
    // The library entry names its version, with quotes.
    ASSERT_NO_FATAL_FAILURE(serve({"id = 9403\ntitle = \"Cirrus\"\nversion = \"2.5 \\\"beta\\\"\"\n"}));
    // The archive's version has no game entry: it is not listed.
    games[0].files = archiveEntry(service.origin, games[0], "2.5", ARCHIVE_SIZE);
    ASSERT_NO_FATAL_FAILURE(setFiles(games[0]));
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitRequest("GET", "/wp-json/vnt/v1/pelit/9403", 20000)) << requests();
    ASSERT_TRUE(inst.waitForLog("files: game 9403: version 2.5 has 0 game entries and is not listed", 20000))
        << readFile(inst.log());
    Picture page;
    ASSERT_TRUE(shot("report-page", &page));
    const std::string expected = "{\"game_id\":9403,\"version\":\"2.5 \\\"beta\\\"\",\"file\":\"\",\"code\":"
                                 "\"not-available\",\"launcher\":\"" RUVVA_VERSION_FULL "\",\"system\":\"linux\"}";
    // Clicked again while a loaded machine lets a click go by: a click
    // after the first report sends nothing, which the end checks.
    bool sent = retryUntil(
        60000, 3000, [&] { click(REPORT_X, ROW_Y); },
        [&] { return !bodiesOf("POST", "/wp-json/vnt/v1/launcher/report").empty(); });
    ASSERT_TRUE(sent) << "no report reached the service\n" << readFile(inst.log());
    // Clicks on the sent report's button, once it shows the report as sent
    // and the page is at rest, send nothing more; a second report would
    // come while the page settles after them, or a while (scaled) after.
    Picture after;
    ASSERT_TRUE(settled("report-sent", &after));
    click(REPORT_X, ROW_Y);
    click(REPORT_X, ROW_Y);
    EXPECT_TRUE(settled("report-clicked", &after));
    sleepMs(scaledMs(1500));
    std::vector<std::string> bodies = bodiesOf("POST", "/wp-json/vnt/v1/launcher/report");
    ASSERT_EQ(bodies.size(), 1u) << requests();
    EXPECT_EQ(bodies[0], expected);
    EXPECT_EQ(countOf(requests(), "\"path\": \"/wp-json/vnt/v1/launcher/report\""), 1);
}

}  // namespace
