// The real launcher on a headless sway against the stand-in service and its
// file host, driven through the game page as a player would: the library
// list in its two groups, a game page opened from the list, Download with
// the real install job (archives made at test time by the real tools and
// the test RAR encoder) through its progress to the Play button, a failed
// checksum, a broken connection and a full disk that each end the job
// without leaving a game that looks installed, the download size row before
// and after the file array, the document viewer and its refusal of a name
// that leads out of the game folder, and removal through the confirmation
// window with the player's changed files kept.
//
// Clicks go through a virtual pointer at places within the window that the
// page's layout gives for a 1280 wide window in the default theme.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "base/hash.h"
#include "core/boottrace.h"
#include "launcher_run.h"
#include "rar_encoder.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"
#include "wine/runtime.h"

namespace {

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr uint32_t BTN_LEFT_CODE = 0x110;
constexpr int KEY_ESC_CODE = 1;

// Places in the main window's content (logical pixels, 1280 wide): the
// library column's rows, the page's action row below the 280 high hero.
constexpr int LIST_X = 150, LIST_TOP = 65, LIST_HEADER = 26, LIST_ROW = 58;
constexpr int ROW_Y = 376;               // middle of the action row
constexpr int PLAY_X = 446;              // the Play / Download button
constexpr int GEAR_INSTALLED_X = 593;    // the gear after an installed game's Play button
// At the end of a short installed game's page: the document row's "Avaa"
// button and the discussion heading below it.
constexpr int OPEN_X = 912, DOCUMENT_Y = 318, DISCUSSION_Y = 399;
// "Poista asennus" in an installed game's gear menu.
constexpr int UNINSTALL_X = 645, UNINSTALL_Y = 485;
// In the removal confirmation window: its check box and "Poista asennus".
// (from the top left corner of its content once sway has placed it)
// The body stands 2 x padding (20, 14) in from the window's edges.
constexpr int CONFIRM_CHECK_X = 28, CONFIRM_CHECK_Y = 102, CONFIRM_REMOVE_X = 391, CONFIRM_REMOVE_Y = 230;
constexpr int CONFIRM_INSET_X = 20, CONFIRM_INSET_Y = 14;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

std::string sha256Hex(const std::string& bytes) {
    uint8_t digest[SHA256_DIGEST];
    Sha256State state;
    sha256Init(&state);
    sha256Update(&state, bytes.data(), bytes.size());
    sha256Final(&state, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A game of the test catalogue: its archive on the file host and its file
// array as the service gives it.
struct TestGame {
    int id;
    std::string title;
    bool windows;
    std::string archiveName;
    std::string archive;  // bytes on the host
    std::string sha256;   // what the file array claims ("" = the real one)
    std::string start;    // the game entry's file
    std::string extraEntries;
};

std::string folderOf(const TestGame& g) { return std::string(g.windows ? "Windows" : "DOS") + "/" + std::to_string(g.id); }

std::string fileArray(const std::string& origin, const TestGame& g) {
    std::string platform = g.windows ? "windows" : "dos";
    std::string sha = g.sha256.empty() ? sha256Hex(g.archive) : g.sha256;
    std::string files = "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"" + g.archiveName +
                        "\",\"version\":\"1.0\",\"label\":\"Koeversio\",\"url\":\"" + origin + "/files/VNT/" +
                        folderOf(g) + "/" + g.archiveName + "\",\"sha256\":\"" + sha + "\",\"size\":" +
                        std::to_string(g.archive.size()) +
                        ",\"status\":\"ready\",\"ready_on\":[\"linux-wayland\",\"linux-x11\"],\"default\":true,"
                        "\"platform\":\"" + platform + "\",\"order\":1}";
    files += ",{\"type\":\"file\",\"role\":\"game\",\"name\":\"" + g.start +
             "\",\"version\":\"1.0\",\"label\":\"Pelaa\",\"platform\":\"" + platform + "\",\"order\":1}";
    files += ",{\"type\":\"file\",\"role\":\"readme\",\"name\":\"LUEMINUT.TXT\",\"version\":\"1.0\","
             "\"label\":\"Lue minut\",\"platform\":\"" + platform + "\",\"order\":2}";
    files += g.extraEntries;
    return "{\"data\":{\"id\":" + std::to_string(g.id) + ",\"changed\":1766318400,\"platforms_files\":1,"
           "\"files\":[" + files + "]}}";
}

std::string catalogue(const std::string& origin, const std::vector<TestGame>& games) {
    std::string data, dos, windows;
    for (const TestGame& g : games) {
        if (!data.empty()) data += ",";
        data += "{\"id\":" + std::to_string(g.id) + ",\"title\":\"" + g.title + "\",\"changed\":1766318400," +
                "\"developers\":[\"Testaajat\"],\"platforms\":[\"" + (g.windows ? "Windows" : "DOS") + "\"]," +
                "\"download_links\":[{\"url\":\"" + origin + "/files/VNT/" + folderOf(g) + "/\"}]}";
        std::string& list = g.windows ? windows : dos;
        list += (list.empty() ? "" : ",") + std::to_string(g.id);
    }
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + dos + "],\"windows\":[" +
           windows + "]},\"terms\":[],\"data\":[" + data + "]}";
}

const char* kReadme = "Lue minut\r\nTama peli on testin oma.\r\n";

// The archives, each made by its own tool in a fresh folder.
std::string toolArchive(const TempDir& work, const std::string& kind, const std::string& program,
                        std::vector<std::pair<std::string, std::string>> more = {}) {
    std::string dir = work.file(kind);
    runProgram({"/bin/mkdir", "-p", dir});
    std::vector<std::string> names = {program, "LUEMINUT.TXT"};
    writeFile(dir + "/" + program, std::string("MZ") + std::string(300, '\x90') + "peli");
    writeFile(dir + "/LUEMINUT.TXT", kReadme);
    for (auto& m : more) {
        writeFile(dir + "/" + m.first, m.second);
        names.push_back(m.first);
    }
    std::string out = dir + "/out." + kind;
    std::vector<std::string> argv;
    if (kind == "zip") argv = {"/usr/bin/zip", "-X", "-q", out};
    else if (kind == "7z") argv = {"/usr/bin/7zz", "a", "-t7z", "-bso0", "-bsp0", out};
    else if (kind == "arj") argv = {"/usr/bin/arj", "a", "-y", out};
    else if (kind == "cab") argv = {"/usr/bin/gcab", "-c", out};
    argv.insert(argv.end(), names.begin(), names.end());
    if (runProgram(argv, {}, 60, dir).status != 0) return "";
    return readFile(out);
}

std::string rarArchive(const std::string& program) {
    std::string body = std::string("MZ") + std::string(300, '\x90') + "peli";
    std::vector<uint8_t> data(body.begin(), body.end()), readme(kReadme, kReadme + strlen(kReadme));
    RarEncArchive a;
    RarEnc29 e;
    RarEncFile packed;
    packed.name = program;
    packed.packed = rarEnc29(e, rarEncLiterals(data));
    packed.unpackedSize = (uint32_t)data.size();
    packed.crc = rarEncCrc(data);
    a.files.push_back(packed);
    a.files.push_back(rarEncStored("LUEMINUT.TXT", readme));
    std::vector<uint8_t> bytes = rarEncArchive(a);
    return std::string(bytes.begin(), bytes.end());
}

// Pixels of the theme's green accent in a region of the output: bright
// (the Play button) or, with bright false, also the dim fill of progress.
int greenPixels(const Picture& p, int x0, int y0, int w, int h, bool bright = true) {
    int n = 0;
    int least = bright ? 100 : 60, over = bright ? 30 : 15;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > least && c[1] > c[0] + over && c[1] > c[2] + over + 10) n++;
        }
    return n;
}

// Bytes that no packer shrinks.
std::string noise(size_t n) {
    std::string out(n, 0);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (char)(x >> 24);
    }
    return out;
}

std::string pathSeen(const std::string& path) { return "\"path\": \"" + path + "\""; }

// The launcher with its own data folder, signed in, on the test sway, with
// the games in its library (not installed) and the service holding them.
struct GamePage : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    TempDir host;  // served under /files/
    TempDir work;
    BackgroundProgram keyboard, program;
    TestInputClient input;
    std::vector<TestGame> games;
    std::vector<std::string> serviceArgs;
    int origin[4] = {0, 0, 0, 0};

    std::string data() const { return inst.root.path + "/data/vnt-ruvva"; }
    std::string gameFolder(int id) const { return data() + "/games/" + std::to_string(id); }
    std::string libraryFile(int id) const { return data() + "/library/" + std::to_string(id) + ".toml"; }

    void SetUp() override { ASSERT_TRUE(inst.make()); }
    void TearDown() override {
        if (input.display) testInputClose(&input);
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
        service.stop();
        if (const char* keep = getenv("GAMEPAGE_SHOTS")) {
            std::string to = std::string(keep) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            inst.keepShots(to);
        }
    }

    // Puts the archives on the host, starts the service with the games and
    // plants their library entries.
    void serve(const std::vector<std::string>& extra = {}) {
        for (const TestGame& g : games) {
            std::string folder = host.path + "/VNT/" + folderOf(g);
            runProgram({"/bin/mkdir", "-p", folder});
            ASSERT_TRUE(writeFile(folder + "/" + g.archiveName, g.archive));
        }
        std::vector<std::string> args = {"--sync", "--account", "pelitoken=7", "--root", host.path};
        args.insert(args.end(), extra.begin(), extra.end());
        // The catalogue names the service's own port, known once it runs:
        // the first start learns the port, the second keeps it.
        ASSERT_TRUE(service.start({"--sync"}));
        int port = service.port;
        std::string where = service.origin;
        service.stop();
        std::string document = inst.root.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogue(where, games)));
        args.insert(args.end(), {"--port", std::to_string(port), "--sync-catalog", document});
        ASSERT_TRUE(service.start(args));
        for (const TestGame& g : games) ASSERT_NO_FATAL_FAILURE(setFiles(g));
        runProgram({"/bin/mkdir", "-p", data() + "/library"});
        for (const TestGame& g : games)
            ASSERT_TRUE(writeFile(libraryFile(g.id), "id = " + std::to_string(g.id) + "\ntitle = \"" + g.title + "\"\n"));
        inst.signIn("pelitoken", 7, "Pelaaja");
    }
    void setFiles(const TestGame& g, const std::string& query = "") {
        RunResult r = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary", fileArray(service.origin, g),
                                  service.origin + "/test/pelit?id=" + std::to_string(g.id) + query},
                                 {}, 20);
        ASSERT_EQ(r.status, 0);
    }
    std::string requests() {
        return runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
    }

    // The Wine runtime as a finished earlier run left it: every part done
    // and the clean Wine folder in place.
    void plantWineRuntime() {
        std::string runtime = data() + "/runtime";
        std::string base = runtime + "/base-" + std::string(wineRuntimePartName(WINE_PART_WOW64));
        runProgram({"/bin/mkdir", "-p", base + "/drive_c/users", base + "/dosdevices"});
        ASSERT_TRUE(writeFile(base + "/system.reg", "WINE REGISTRY Version 2\n"));
        ASSERT_TRUE(writeFile(base + "/user.reg", "WINE REGISTRY Version 2\n"));
        for (int part : {WINE_PART_WOW64, WINE_PART_MONO, WINE_PART_PACK}) {
            char stamp[WINE_DIGEST_HEX + 1];
            wineRuntimeStamp(part, stamp);
            ASSERT_TRUE(writeFile(runtime + "/" + wineRuntimePartName(part) + ".done", stamp));
        }
    }

    void start() {
        // One virtual keyboard for the whole run, from before the launcher starts.
        ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
        ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
        ASSERT_TRUE(inst.waitForLog("catalog: ", 30000)) << readFile(inst.log());
        compositorExport(&g_sway);
        ASSERT_TRUE(testInputOpen(&input));
        // The window below its title bar, once sway has placed it.
        ASSERT_TRUE(waitFor(30000, [&] {
            return swayWindowRect(&g_sway, "VNT Ruvva", origin) && origin[1] > 0 && origin[2] > 0;
        }));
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

    void clickAt(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, OUTPUT_W, OUTPUT_H);
        sleepMs(120);
        testInputButton(&input, BTN_LEFT_CODE, 1);
        sleepMs(60);
        testInputButton(&input, BTN_LEFT_CODE, 0);
        sleepMs(200);
    }
    // A click at a place of the main window's content.
    void click(int x, int y) { clickAt(origin[0] + x, origin[1] + y); }
    void key(int code) {
        testInputKey(&input, (uint32_t)code, 1);
        sleepMs(40);
        testInputKey(&input, (uint32_t)code, 0);
        sleepMs(150);
    }

    bool shot(const std::string& name, Picture* out) {
        std::string png = inst.root.file(name + ".png");
        RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
        return r.status == 0 && out->load(png);
    }
    // Green (the accent of the Play button and the progress fill) over the
    // left part of the action row's first button.
    int playGreen(const Picture& p) { return greenPixels(p, origin[0] + PLAY_X - 100, origin[1] + ROW_Y - 20, 200, 40); }

    bool waitLog(const std::string& what, int ms) { return inst.waitForLog(what, ms); }
    // Clicks until cond holds, waiting a while after each click: a slow
    // build may not have drawn the control yet when the first click comes.
    // Half a minute of clicks, scaled.
    bool clickUntil(int x, int y, const std::function<bool()>& cond) {
        return cond() || retryUntil(30000, 4000, [&] { click(x, y); }, cond);
    }
    // The output once two pictures in a row are alike: what the launcher
    // was drawing (a scroll, a page, a menu) has come to rest.
    bool settled(const std::string& name, Picture* out) {
        return compositorSettledPicture(&g_sway, inst.root.file(name + ".png"), out);
    }
    bool requested(const std::string& path) { return requests().find(pathSeen(path)) != std::string::npos; }
    bool logHas(const std::string& what) { return readFile(inst.log()).find(what) != std::string::npos; }
    // Download on the shown game: until its archive is asked for or the
    // job has ended one way or the other.
    bool download(const TestGame& g) {
        std::string path = "/files/VNT/" + folderOf(g) + "/" + g.archiveName;
        return clickUntil(PLAY_X, ROW_Y, [&] {
            return requests().find("\"path\": \"" + path) != std::string::npos || logHas("install: " + g.title);
        });
    }
    // A row of the list's second group (below `installed` games). With
    // another game shown, until the hero shows another picture; with the
    // same game shown, once, then until its file array was asked for. A
    // game shown before is known by its own hero, as it was then: the page
    // left may still change (its array's answer landing) and pass for a new
    // one, and this game's array was asked for long ago.
    bool openRow(const TestGame& g, int installed, int row, bool another) {
        int y = LIST_TOP + LIST_HEADER + installed * LIST_ROW + LIST_HEADER + row * LIST_ROW + LIST_ROW / 2;
        std::string files = "\"path\": \"/wp-json/vnt/v1/pelit/" + std::to_string(g.id);
        const int hx = origin[0] + 400, hy = origin[1] + 120, hw = 500, hh = 120;
        bool ok = true;
        auto seen = heroes.find(g.id);
        if (another) {
            Picture before, now;
            if (!shot("before-" + std::to_string(g.id), &before)) return false;
            ok = clickUntil(LIST_X, y, [&] {
                if (!shot("row-" + std::to_string(g.id), &now)) return false;
                if (seen != heroes.end()) return seen->second.changedPixels(now, hx, hy, hw, hh) <= hw * hh / 200;
                double a[3], b[3];
                before.mean(hx, hy, hw, hh, a);
                now.mean(hx, hy, hw, hh, b);
                return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) > 6;
            });
        } else {
            click(LIST_X, y);
        }
        bool asked = waitFor(30000, [&] { return requests().find(files) != std::string::npos; });
        // The page drawn with what the array brought: its answer has landed
        // once it is in the cache (or it failed, which the log says).
        std::string id = std::to_string(g.id), cached = inst.root.path + "/data/vnt-ruvva/cache/files/" + id + ".json";
        bool landed = waitFor(30000, [&] { return pathExists(cached) || logHas("files: game " + id + ":"); });
        Picture rest;
        if (!(ok && asked && landed && settled("rest-" + id, &rest))) return false;
        if (seen == heroes.end()) heroes[g.id] = rest;
        return true;
    }
    std::map<int32_t, Picture> heroes;  // each game's page as it was first settled
    // Waits (bounded) until the action row's first button is the green Play button.
    bool waitPlay(const std::string& name) {
        Picture p;
        return waitFor(30000, [&] {
            return shot(name, &p) && greenPixels(p, origin[0] + PLAY_X - 100, origin[1] + ROW_Y - 20, 200, 40) >= 3000;
        });
    }
};

TestGame dosZip(const TempDir& work) {
    return {9101, "Aavikko", false, "aavikko.zip", toolArchive(work, "zip", "AAVIKKO.EXE"), "", "AAVIKKO.EXE", ""};
}

// Download from the page: the job fetches, checks and unpacks the archive,
// the button shows the progress and then Play, and the game moves into the
// first group of the list.
TEST_F(GamePage, DownloadShowsProgressThenPlay) {
    TestGame big = {9101, "Aavikko", false, "aavikko.zip",
                    toolArchive(work, "zip", "AAVIKKO.EXE", {{"DATA.BIN", noise(64 * 1024)}}), "", "AAVIKKO.EXE", ""};
    games = {big,
             {9102, "Bittiluola", false, "bitti.zip", toolArchive(work, "zip", "BITTI.EXE"), "", "BITTI.EXE", ""}};
    ASSERT_FALSE(games[0].archive.empty());
    // The archive comes slowly, so the page can be seen downloading.
    ASSERT_NO_FATAL_FAILURE(serve({"--pace", "aavikko.zip=4096"}));
    ASSERT_NO_FATAL_FAILURE(start());
    Picture before;
    ASSERT_TRUE(shot("list", &before));
    // Both games in the second group; the first (Aavikko) is selected.
    ASSERT_TRUE(openRow(games[0], 0, 0, false));
    ASSERT_TRUE(openRow(games[1], 0, 1, true));
    ASSERT_TRUE(openRow(games[0], 0, 0, true));
    Picture page;
    ASSERT_TRUE(shot("page", &page));
    EXPECT_LT(playGreen(page), 50) << "a game that is not installed has the dark Download button";

    ASSERT_TRUE(download(games[0])) << readFile(inst.log());
    // While the archive comes, the button fills from its left edge in the
    // dim accent and its right part stays dark.
    Picture progress;
    bool shotFailed = false, done = false;
    bool filling = waitFor(
        30000,
        [&] {
            if (!shot("progress", &progress)) return shotFailed = true;
            done = readFile(inst.log()).find("install: Aavikko installed") != std::string::npos;
            if (done) return true;
            int left = greenPixels(progress, origin[0] + PLAY_X - 100, origin[1] + ROW_Y - 20, 40, 40, false);
            int right = greenPixels(progress, origin[0] + PLAY_X + 60, origin[1] + ROW_Y - 20, 40, 40, false);
            return left > 400 && right < 100;
        },
        100);
    ASSERT_FALSE(shotFailed);
    ASSERT_FALSE(done) << "no progress seen before the end";
    EXPECT_TRUE(filling) << "no progress drawn";
    ASSERT_TRUE(waitLog("install: Aavikko installed from aavikko.zip", 60000)) << readFile(inst.log());
    EXPECT_TRUE(pathExists(gameFolder(9101) + "/AAVIKKO.EXE"));
    EXPECT_EQ(readFile(gameFolder(9101) + "/LUEMINUT.TXT"), kReadme);
    std::string library = readFile(libraryFile(9101));
    EXPECT_NE(library.find(sha256Hex(games[0].archive)), std::string::npos) << library;

    EXPECT_TRUE(waitPlay("play")) << "the Play button is not drawn";
    std::string seen = requests();
    EXPECT_EQ(countOf(seen, pathSeen("/files/VNT/DOS/9101/aavikko.zip")), 1) << seen;
}

// Every archive kind the installer reads, each from the file host: a RAR
// from the test encoder for a DOS game, a 7z, an ARJ and a setup program
// with a cabinet inside (made by 7zz, arj and gcab) for Windows games.
TEST_F(GamePage, EveryArchiveKindInstallsFromTheHost) {
    std::string stub = std::string("MZ") + std::string(200, '\x90');
    std::string cab = toolArchive(work, "cab", "PILVI.EXE");
    ASSERT_FALSE(cab.empty());
    games = {
        {9201, "Arkku", false, "arkku.rar", rarArchive("ARKKU.EXE"), "", "ARKKU.EXE", ""},
        {9202, "Bitti", true, "bitti.7z", toolArchive(work, "7z", "BITTI.EXE"), "", "BITTI.EXE", ""},
        {9203, "Cee", true, "cee.arj", toolArchive(work, "arj", "CEE.EXE"), "", "CEE.EXE", ""},
        {9204, "Pilvi", true, "ASENNA.EXE", stub + cab, "", "PILVI.EXE",
         ",{\"type\":\"file\",\"role\":\"installer\",\"name\":\"ASENNA.EXE\",\"version\":\"1.0\","
         "\"label\":\"Asennus\",\"installer\":\"sfx\",\"mandatory\":true,\"platform\":\"windows\",\"order\":1}"},
    };
    for (const TestGame& g : games) ASSERT_FALSE(g.archive.empty()) << g.archiveName;
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(plantWineRuntime());
    ASSERT_NO_FATAL_FAILURE(start());
    for (size_t i = 0; i < games.size(); i++) {
        const TestGame& g = games[i];
        // The first game not installed yet heads the second group.
        ASSERT_TRUE(openRow(g, (int)i, 0, i > 0)) << g.archiveName;
        ASSERT_TRUE(download(g)) << g.archiveName;
        ASSERT_TRUE(waitLog("install: " + g.title + " installed from " + g.archiveName, 60000))
            << g.archiveName << "\n" << readFile(inst.log());
        EXPECT_TRUE(pathExists(gameFolder(g.id) + "/" + g.start)) << g.archiveName;
        EXPECT_EQ(readFile(gameFolder(g.id) + "/LUEMINUT.TXT"), kReadme) << g.archiveName;
        EXPECT_NE(readFile(libraryFile(g.id)).find(sha256Hex(g.archive)), std::string::npos) << g.archiveName;
    }
    EXPECT_TRUE(waitPlay("installed")) << "the last game shows no Play button";
}

// Three ways a download ends badly: the archive is not the one the file
// array names, the host breaks the connection half-way, the disk is full
// while unpacking. Each job fails with its reason, and nothing is left that
// the library would take for an installed game.
TEST_F(GamePage, FailedDownloadsLeaveNoInstalledGame) {
    TestGame wrong = {9301, "Aarre", false, "aarre.zip", toolArchive(work, "zip", "AARRE.EXE"),
                      std::string(64, 'a'), "AARRE.EXE", ""};
    TestGame cut = {9302, "Baari", false, "baari.zip",
                    toolArchive(work, "zip", "BAARI.EXE", {{"DATA.BIN", noise(32 * 1024)}}), "", "BAARI.EXE", ""};
    TestGame full = {9303, "Ceder", false, "ceder.zip",
                     toolArchive(work, "zip", "CEDER.EXE", {{"DATA.BIN", noise(256 * 1024)}}), "", "CEDER.EXE", ""};
    games = {wrong, cut, full};
    ASSERT_NO_FATAL_FAILURE(serve({"--cut", "baari.zip=5000"}));
    // The games folder on a disk too small for the third game.
    std::string gamesFolder = data() + "/games";
    runProgram({"/bin/mkdir", "-p", gamesFolder});
    bool mounted = mount("tmpfs", gamesFolder.c_str(), "tmpfs", 0, "size=128k,mode=0700") == 0;
    struct Unmount {
        std::string path;
        bool on;
        ~Unmount() {
            if (on) umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{gamesFolder, mounted};
    if (!mounted) std::fprintf(stderr, "no tmpfs here: the full disk case is left out\n");
    ASSERT_NO_FATAL_FAILURE(start());
    // The cut and the full disk try the mirror, which does not have the
    // file: its answer is the reason the job ends with.
    struct Case {
        const TestGame& game;
        const char* first;
        const char* word;
    } cases[] = {{wrong, "file-changed: aarre.zip", "file-changed"},
                 {cut, "download-failed, trying the mirror", "file-missing"},
                 {full, "unpack-file, trying the mirror", "file-missing"}};
    int n = mounted ? 3 : 2;
    for (int i = 0; i < n; i++) {
        const Case& c = cases[i];
        ASSERT_TRUE(openRow(c.game, 0, i, i > 0)) << c.word;
        ASSERT_TRUE(download(c.game)) << c.word;
        ASSERT_TRUE(waitLog("install: " + c.game.title + ": " + c.word, 60000)) << c.word << "\n" << readFile(inst.log());
        std::string log = readFile(inst.log());
        EXPECT_NE(log.find("install: " + c.game.title + ": " + c.first), std::string::npos) << c.first << "\n" << log;
        EXPECT_EQ(log.find("install: " + c.game.title + " installed"), std::string::npos);
        EXPECT_FALSE(pathExists(gameFolder(c.game.id))) << c.word;
        EXPECT_FALSE(pathExists(data() + "/library/" + std::to_string(c.game.id) + ".manifest")) << c.word;
        EXPECT_EQ(readFile(libraryFile(c.game.id)).find("sha256 = \"" + sha256Hex(c.game.archive)), std::string::npos);
        Picture page;
        ASSERT_TRUE(shot(std::string("failed-") + c.word, &page));
        EXPECT_LT(greenPixels(page, origin[0] + PLAY_X - 100, origin[1] + ROW_Y - 20, 200, 40), 1000)
            << "no Play button for a failed install";
    }
}

// An installed game's documents: the text document opens in the viewer in
// place of the page and Escape brings the page back; a name from the file
// array that leads out of the game folder opens nothing. Then the game is
// removed through its confirmation window with the player's changed files
// kept: the game folder and library entry go, a new save stays in the
// snapshot and the unchanged files are not copied.
TEST_F(GamePage, DocumentsThenRemovalKeepsTheSaves) {
    TestGame g = dosZip(work);
    g.extraEntries = ",{\"type\":\"file\",\"role\":\"manual\",\"name\":\"../SALAINEN.TXT\",\"version\":\"1.0\","
                     "\"label\":\"Ohje\",\"platform\":\"dos\",\"order\":3}";
    games = {g};
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(openRow(g, 0, 0, false));
    ASSERT_TRUE(download(g));
    ASSERT_TRUE(waitLog("install: Aavikko installed from aavikko.zip", 60000)) << readFile(inst.log());
    ASSERT_TRUE(waitPlay("installed"));
    // A file beside the game folder that a document name points at.
    ASSERT_TRUE(writeFile(data() + "/games/SALAINEN.TXT", "ei kuulu pelille\n"));
    // To the end of the page, where the documents are.
    testInputMoveTo(&input, origin[0] + 650, origin[1] + 500, OUTPUT_W, OUTPUT_H);
    for (int i = 0; i < 10; i++) testInputWheel(&input, 0, 1);
    Picture bottom;
    ASSERT_TRUE(settled("documents", &bottom)) << "the scroll comes to rest";
    // The unsafe name never reached the page: one row only.
    EXPECT_NE(readFile(inst.log()).find("files: game 9101: an entry has an unsafe name or version and is left out"),
              std::string::npos);
    int heading = greenPixels(bottom, origin[0] + 342, origin[1] + DISCUSSION_Y - 10, 110, 20);
    EXPECT_GT(heading, 50) << "the discussion heading below the documents";
    Picture viewer;
    bool shown = clickUntil(OPEN_X, DOCUMENT_Y, [&] {
        return shot("viewer", &viewer) && greenPixels(viewer, origin[0] + 342, origin[1] + DISCUSSION_Y - 10, 110, 20) < 5;
    });
    EXPECT_TRUE(shown) << "the viewer does not replace the page";
    key(KEY_ESC_CODE);
    testInputMoveTo(&input, origin[0] + 650, origin[1] + 500, OUTPUT_W, OUTPUT_H);
    for (int i = 0; i < 10; i++) testInputWheel(&input, 0, -1);
    ASSERT_TRUE(waitPlay("back")) << "Escape brings the page back";

    // A save the game wrote after the install.
    ASSERT_TRUE(writeFile(gameFolder(9101) + "/TALLENNUS.DAT", "taso 3\n"));
    int confirm[4] = {0, 0, 0, 0};
    // The gear's menu, once the picture has come to rest after the click,
    // then its uninstall item; again (bounded, scaled) while a loaded
    // machine lets a click go by.
    bool open = false;
    for (long long end = testNowMs() + scaledMs(60000); !open && testNowMs() < end;) {
        Picture menu;
        click(GEAR_INSTALLED_X, ROW_Y);
        ASSERT_TRUE(settled("gear", &menu));
        click(UNINSTALL_X, UNINSTALL_Y);
        open = waitFor(5000, [&] { return swayWindowRect(&g_sway, "Poista Aavikko", confirm) && confirm[2] > 0; });
    }
    ASSERT_TRUE(open) << readFile(inst.log());
    Picture dialog;
    // Once the window has drawn its text: keep the player's files (the
    // check box off), then "Poista asennus" until the window goes.
    bool drawn = waitFor(30000, [&] {
        if (!shot("confirm", &dialog)) return false;
        int light = 0;
        for (int y = confirm[1] + 30; y < confirm[1] + 70 && y < dialog.h; y++)
            for (int x = confirm[0]; x < confirm[0] + 400 && x < dialog.w; x++)
                if (dialog.rgb[(size_t)(y * dialog.w + x) * 3 + 1] > 150) light++;
        return light > 200;
    });
    ASSERT_TRUE(drawn) << "the confirmation window draws nothing";
    // sway centres a floating window and adds its title bar after its first
    // frames: its place counts once the tree has held it there.
    ASSERT_TRUE(swayStableRect(&g_sway, "Poista Aavikko", confirm)) << "the confirmation window keeps moving";
    // Its text keeps off the window's left and top edges, and its body is
    // the theme's backdrop, not one flat colour (an undrawn window's clear).
    ASSERT_TRUE(shot("confirm-placed", &dialog));
    auto pixel = [&](int x, int y) { return &dialog.rgb[(size_t)(y * dialog.w + x) * 3]; };
    int edgeInk = 0;
    for (int y = confirm[1]; y < confirm[1] + 120 && y < dialog.h; y++)
        for (int x = confirm[0]; x < confirm[0] + 400 && x < dialog.w; x++)
            if ((x < confirm[0] + CONFIRM_INSET_X - 2 || y < confirm[1] + CONFIRM_INSET_Y - 2) && pixel(x, y)[1] > 150)
                edgeInk++;
    EXPECT_EQ(edgeInk, 0) << "the confirmation's text touches its window's edges (" << edgeInk << ")";
    // The empty band between the check box and the button row.
    int flat = 0, band = 0;
    const uint8_t* first = pixel(confirm[0] + 2, confirm[1] + 130);
    for (int y = confirm[1] + 130; y < confirm[1] + 190 && y < dialog.h; y++)
        for (int x = confirm[0] + 2; x < confirm[0] + 440 && x < dialog.w; x++, band++)
            if (!memcmp(pixel(x, y), first, 3)) flat++;
    EXPECT_LT(flat, band * 9 / 10) << "the confirmation's body is one flat box";
    // The check box drawn off, then "Poista asennus" until the window goes
    // (bounded, scaled).
    Picture placed = dialog;
    clickAt(confirm[0] + CONFIRM_CHECK_X, confirm[1] + CONFIRM_CHECK_Y);
    ASSERT_TRUE(waitForChangedPicture([&](Picture* p) { return shot("confirm-kept", p); }, placed,
                                      confirm[0] + CONFIRM_CHECK_X - 16, confirm[1] + CONFIRM_CHECK_Y - 16, 32, 32, 20,
                                      &dialog))
        << "the check box does not change";
    int at[4] = {0, 0, 0, 0};
    if (swayWindowRect(&g_sway, "Poista Aavikko", at))
        retryUntil(
            30000, 3000, [&] { clickAt(confirm[0] + CONFIRM_REMOVE_X, confirm[1] + CONFIRM_REMOVE_Y); },
            [&] { return !swayWindowRect(&g_sway, "Poista Aavikko", at); });
    ASSERT_TRUE(waitLog("remove: 1 changed files kept for", 20000)) << readFile(inst.log());
    waitFor(10000, [&] { return !pathExists(libraryFile(9101)); });
    EXPECT_FALSE(pathExists(gameFolder(9101)));
    EXPECT_FALSE(pathExists(libraryFile(9101)));
    EXPECT_FALSE(pathExists(data() + "/library/9101.manifest"));
    std::string saves = data() + "/saves/9101";
    std::vector<std::string> snapshots;
    if (DIR* d = opendir(saves.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') snapshots.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(snapshots.size(), 1u);
    std::string snapshot = saves + "/" + snapshots[0];
    EXPECT_EQ(readFile(snapshot + "/TALLENNUS.DAT"), "taso 3\n");
    EXPECT_FALSE(pathExists(snapshot + "/AAVIKKO.EXE")) << "an unchanged file is not copied";
    EXPECT_FALSE(swayWindowRect(&g_sway, "Poista Aavikko", confirm)) << "the confirmation window closes";
}

}  // namespace
