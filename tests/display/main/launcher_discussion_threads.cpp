// The real launcher on a headless sway against the stand-in service's
// discussion boards, driven with a virtual keyboard and pointer: the
// discussion page's front, a new topic with a related game picked from the
// match list (the service receives the exact body and the launcher opens the
// created thread), a thread with pages, a reply left unsent that survives a
// restart in the drafts file, and that reply sent from the kept draft.
//
// The pointer goes to places of the 1280 x 720 output as the page lays them
// out in its 1,220-wide column; each step waits for what the launcher does
// in return: a request the service saw, a cache or drafts file written, or
// the accent colour of a heading in a picture.
#include <gtest/gtest.h>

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

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr uint32_t BTN_LEFT_CODE = 0x110;
constexpr uint32_t EV_LEFTCTRL = 29, EV_LEFTSHIFT = 42, EV_RETURN = 28, EV_4 = 5;
constexpr uint32_t MOD_SHIFT_MASK = 1, MOD_CTRL_MASK = 4;
const char* const kToken = "keskustelutoken";

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}, true));

void sleepMs(int ms) { poll(nullptr, 0, ms); }

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file's identity and last change: an atomic rewrite may hand the new
// file the inode number the old one freed, but not the old change time.
std::string versionOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

// The evdev key and shift of a character on the US map.
bool keyOf(char c, uint32_t* code, bool* shift) {
    static const char* const kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint32_t kFirst[] = {2, 16, 30, 44};
    *shift = false;
    if (c >= 'A' && c <= 'Z') {
        *shift = true;
        c = (char)(c - 'A' + 'a');
    }
    for (int r = 0; r < 4; r++)
        for (int i = 0; kRows[r][i]; i++)
            if (kRows[r][i] == c) {
                *code = kFirst[r] + (uint32_t)i;
                return true;
            }
    switch (c) {
        case ' ': *code = 57; return true;
        case '.': *code = 52; return true;
        case ',': *code = 51; return true;
        case '?': *code = 53; *shift = true; return true;
        case '!': *code = 2; *shift = true; return true;
        default: return false;
    }
}

struct Discussion : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    TestInputClient input;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(service.start({"--account", std::string(kToken) + "=7", "--account", "muutoken=8", "--sync",
                                   "--forum", "--forum-page-size", "3"}));
        // The catalogue: the picker's "sil" matches the second game only.
        std::string games;
        const char* titles[] = {"Luolasto", "Sillanrakentaja", "Avaruusasema"};
        for (int i = 0; i < 3; i++)
            games += std::string(i ? "," : "") + "{\"id\":" + std::to_string(501 + i) + ",\"title\":\"" + titles[i] +
                     "\",\"download_links\":[{\"url\":\"" + service.origin + "/files/VNT/DOS/" +
                     std::to_string(501 + i) + ".zip\"}]}";
        ASSERT_EQ(post("/test/sync", "{\"games\":[" + games + "]}", ""), 0);
        // Another user's thread of eight messages: three pages of three.
        ASSERT_EQ(post(api("forum/pelit/threads"),
                       R"({"title":"Miten sillat ylitetaan","content":"Jumissa neljannella sillalla.","game_id":502})",
                       "muutoken"),
                  0);
        for (int i = 1; i <= 7; i++)
            ASSERT_EQ(post(api("thread/101/reply"),
                           "{\"content\":\"Vastaus " + std::to_string(i) + "\",\"reply_to\":0}", "muutoken"),
                      0);
        ASSERT_EQ(post(api("forum/vnt-ruvva/threads"), R"({"title":"Ikkunan koko","content":"Ei muistu."})",
                       "muutoken"),
                  0);
        inst.signIn(kToken, 7, "Testaaja");
        ASSERT_TRUE(testInputOpen(&input));
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        testInputClose(&input);
        service.stop();
    }

    std::string api(const std::string& endpoint) { return "/wp-json/vnt/v1/launcher/" + endpoint; }
    int post(const std::string& path, const std::string& body, const std::string& token) {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-f", "-X", "POST", "--data-binary", body};
        if (!token.empty()) argv.insert(argv.end(), {"-H", "X-VNT-Token: " + token});
        argv.push_back(service.origin + path);
        return runProgram(argv, {}, 20).status;
    }
    std::string requests() { return runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out; }
    std::string forumCache(const std::string& name) {
        return inst.root.path + "/data/vnt-ruvva/cache/forum/" + name + ".json";
    }
    std::string draftsFile() { return inst.root.path + "/config/vnt-ruvva/vnt-ruvva/drafts-7"; }

    void start() {
        ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
        ASSERT_TRUE(inst.waitForRenderer()) << readFile(inst.log());
    }
    int quit() {
        std::string sock = compositorSwaySocket(&g_sway);
        runProgram({"/usr/bin/swaymsg", "-s", sock, "kill"}, compositorEnv(&g_sway), 20);
        if (!waitFor(20000, [&] { return backgroundPoll(&program) != 0; })) return -1;
        int status = program.status;
        program.pid = -1;
        return status;
    }

    void key(uint32_t code, uint32_t mods = 0, uint32_t modKey = 0) {
        if (modKey) {
            testInputKey(&input, modKey, 1);
            testInputModifiers(&input, mods);
        }
        testInputKey(&input, code, 1);
        testInputKey(&input, code, 0);
        if (modKey) {
            testInputKey(&input, modKey, 0);
            testInputModifiers(&input, 0);
        }
    }
    void type(const std::string& text) {
        for (char c : text) {
            uint32_t code = 0;
            bool shift = false;
            ASSERT_TRUE(keyOf(c, &code, &shift)) << c;
            key(code, shift ? MOD_SHIFT_MASK : 0, shift ? EV_LEFTSHIFT : 0);
        }
    }
    void click(uint32_t x, uint32_t y) {
        testInputMoveTo(&input, x, y, OUTPUT_W, OUTPUT_H);
        sleepMs(100);
        testInputButton(&input, BTN_LEFT_CODE, 1);
        testInputButton(&input, BTN_LEFT_CODE, 0);
    }
    void wheelDown(uint32_t x, uint32_t y, int steps) {
        testInputMoveTo(&input, x, y, OUTPUT_W, OUTPUT_H);
        for (int i = 0; i < steps; i++) testInputWheel(&input, 0, 1);
    }

    bool shot(Picture* p) {
        std::string png = inst.root.file("shot.png");
        return runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30).status == 0 && p->load(png);
    }
    // Light (text-coloured) pixels in a region of the output.
    int lightIn(int x0, int y0, int w, int h) {
        Picture p;
        if (!shot(&p)) return 0;
        int n = 0;
        for (int y = y0; y < y0 + h && y < p.h; y++)
            for (int x = x0; x < x0 + w && x < p.w; x++) {
                const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
                if (c[0] > 150 && c[1] > 150 && c[2] > 150) n++;
            }
        return n;
    }
    // Pixels of the theme's green accent in a region of the output.
    int accentIn(int x0, int y0, int w, int h) {
        Picture p;
        if (!shot(&p)) return 0;
        int n = 0;
        for (int y = y0; y < y0 + h && y < p.h; y++)
            for (int x = x0; x < x0 + w && x < p.w; x++) {
                const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
                if (c[1] > 140 && c[1] > c[0] + 50 && c[1] > c[2] + 60) n++;
            }
        return n;
    }
    // The front: its green "KAIKKI KESKUSTELUT" heading at the column's top
    // left, and no composer heading below it. Ctrl+4 again until it shows
    // (the page it switches to is the same each time), for a minute scaled.
    bool front() {
        long long end = testNowMs() + scaledMs(60000);
        do {
            key(EV_4, MOD_CTRL_MASK, EV_LEFTCTRL);
            if (waitFor(2000, [&] { return accentIn(29, 119, 180, 16) > 60 && accentIn(29, 155, 180, 16) < 20; }))
                return true;
        } while (testNowMs() < end);
        return false;
    }
    // The output once two pictures in a row are alike: a scroll or a page
    // the launcher was drawing has come to rest.
    bool settled() {
        Picture p;
        return compositorSettledPicture(&g_sway, inst.root.file("settled.png"), &p);
    }
};

TEST_F(Discussion, NewTopicThreadPagesAndAKeptReply) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitFor(30000, [&] { return readFile(inst.root.path + "/data/vnt-ruvva/cache/sync.json")
                                                .find("Miten sillat") != std::string::npos; }))
        << "the boards came with the sync reply\n" << readFile(inst.log());
    ASSERT_TRUE(front()) << readFile(inst.log());

    // A new topic: "Aloita keskustelu" at the side column's top, then the
    // composer's green heading where the front's list begins.
    // Pressed again while a loaded machine lets the first press go by.
    bool composer =
        retryUntil(60000, 5000, [&] { click(1098, 133); }, [&] { return accentIn(29, 155, 180, 16) > 60; });
    ASSERT_TRUE(composer) << "no composer";
    // The game search box right of the type box; "sil" opens the match list
    // under it, Enter picks the one match and its card comes at the right.
    click(700, 232);
    ASSERT_NO_FATAL_FAILURE(type("sil"));
    ASSERT_TRUE(waitFor(30000, [&] { return lightIn(300, 256, 900, 30) > 30; })) << "no match listed";
    key(EV_RETURN);
    ASSERT_TRUE(waitFor(30000, [&] { return lightIn(300, 256, 900, 30) == 0; })) << "the list stayed open";
    // The title box has the focus now; the message goes into the text area.
    ASSERT_NO_FATAL_FAILURE(type("Sillan numero nelja"));
    click(400, 500);
    ASSERT_NO_FATAL_FAILURE(type("Miten se ylitetaan? Kokeilin kaikkea."));
    // The drafts file shows that both reached the composer.
    ASSERT_TRUE(waitFor(30000, [&] {
        std::string d = readFile(draftsFile());
        return d.find("T 502 19 37\nSillan numero neljaMiten se ylitetaan? Kokeilin kaikkea.") != std::string::npos;
    })) << readFile(draftsFile());
    // "Lähetä" ends where the text area does, narrowed by the game's card.
    click(854, 661);
    // The exact body, as the service logged it (a JSON text inside JSON).
    const std::string body =
        R"({"title":"Sillan numero nelja","content":"Miten se ylitetaan? Kokeilin kaikkea.","game_id":502})";
    std::string quoted;
    for (char c : body) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    ASSERT_TRUE(waitFor(30000, [&] { return requests().find("\"body\": \"" + quoted + "\"") != std::string::npos; }))
        << requests();
    // The service answered with the new thread's id (112); the launcher opens it.
    ASSERT_TRUE(waitFor(30000, [&] { return requests().find("thread/112?page=1") != std::string::npos; }))
        << requests();

    // The front again, and the thread with pages: its first row, then the
    // pager's next button at the right of the title's line.
    ASSERT_TRUE(front());
    click(200, 175);
    ASSERT_TRUE(waitFor(30000, [&] { return inodeOf(forumCache("thread-101-1")) != 0; })) << requests();
    click(900, 226);
    ASSERT_TRUE(waitFor(30000, [&] { return inodeOf(forumCache("thread-101-2")) != 0; })) << requests();
    EXPECT_NE(readFile(forumCache("thread-101-2")).find("Vastaus 3"), std::string::npos);

    // A reply left in the composer at the page's end; the drafts file keeps it.
    wheelDown(600, 400, 20);
    ASSERT_TRUE(settled()) << "the scroll came to rest";
    click(400, 550);
    ASSERT_NO_FATAL_FAILURE(type("Hyva vinkki, kiitos!"));
    ASSERT_TRUE(waitFor(30000, [&] {
        return readFile(draftsFile()).find("R 101 0 0 22 20\nMiten sillat ylitetaanHyva vinkki, kiitos!") !=
               std::string::npos;
    })) << readFile(draftsFile());
    EXPECT_EQ(quit(), 0) << readFile(inst.log());
    EXPECT_EQ(countOf(requests(), "thread/101/reply"), 7) << "nothing was sent";

    // After a restart the front lists the kept reply; "Jatka" opens its
    // thread with the text back in the composer, and "Lähetä" sends it.
    std::string before = versionOf(forumCache("thread-101-1"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(front()) << readFile(inst.log());
    ASSERT_TRUE(waitFor(30000, [&] { return accentIn(949, 219, 150, 18) > 60; })) << "no Keskeneräiset caption";
    click(967, 305);
    // The fresh page replaces the cached one (and scrolls to the top) before the page end is looked for.
    ASSERT_TRUE(waitFor(30000, [&] { return versionOf(forumCache("thread-101-1")) != before; })) << requests();
    ASSERT_TRUE(settled()) << "the fresh page is drawn";
    wheelDown(600, 400, 20);
    ASSERT_TRUE(settled()) << "the scroll came to rest";
    click(828, 654);
    ASSERT_TRUE(waitFor(30000, [&] {
        return requests().find(R"("body": "{\"content\":\"Hyva vinkki, kiitos!\",\"reply_to\":0}")") !=
               std::string::npos;
    })) << requests();
    // The launcher asks for the last page, and no draft is left.
    EXPECT_TRUE(waitFor(30000, [&] { return requests().find("thread/101?page=1000000") != std::string::npos; }));
    EXPECT_TRUE(waitFor(30000, [&] { return inodeOf(draftsFile()) == 0; })) << readFile(draftsFile());
    EXPECT_EQ(quit(), 0) << readFile(inst.log());
}

}  // namespace
