// Two real launchers on one machine, each on a headless sway of its own,
// against one stand-in service that lists both players online with the chat
// keys and ports their syncs published. Hanna opens the chat window with
// Veikko from the people column: the privacy notice comes first; her line
// reaches him and comes back acknowledged ("Perillä"); his answer reaches
// her. Then his launcher is stopped and started again (a new key, maybe a
// new port, the same install) and her next line reaches the new process
// once her sync has learnt its endpoint.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "launcher_player.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_swayA, g_swayB;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_swayA, &g_swayB}));

constexpr int OUTPUT_W = PLAYER_OUTPUT_W, OUTPUT_H = PLAYER_OUTPUT_H;
constexpr int HANNA_ID = 7, VEIKKO_ID = 8;
constexpr int GAME_ID = 52;
const char* kChatTitle = "Viestit";
// The chat window's frame: the tab bar, then the log inside twice the
// theme's padding.
constexpr int TAB_H = 34, LOG_PAD = 16;
// Below the log: the compose row and the status line.
constexpr int COMPOSE_ROOM = 110;
// The people column at the main window's right edge.
constexpr int COLUMN_W = 330;
// "Kirjasto" in the main window's top bar.
constexpr int LIBRARY_X = 382, LIBRARY_Y = 57;

// The theme's green accent in a region: the pixel count.
int greenIn(const Picture& p, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < p.h; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > 140 && c[1] > c[0] + 50 && c[1] > c[2] + 60) n++;
        }
    return n;
}

// Text in a region (pixels brighter than least on every channel mean): the
// pixel count and its bounding box.
struct Ink {
    int pixels = 0, left = -1, right = -1, top = -1, bottom = -1;
};

Ink inkOf(const Picture& p, int x0, int y0, int w, int h, int least) {
    Ink ink;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < p.h; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[0] + c[1] + c[2] < 3 * least) continue;
            if (ink.pixels == 0 || x < ink.left) ink.left = x;
            if (x > ink.right) ink.right = x;
            if (ink.pixels == 0) ink.top = y;
            ink.bottom = y;
            ink.pixels++;
        }
    return ink;
}

// Pixels that differ clearly between two pictures of the same size.
int changedIn(const Picture& a, const Picture& b, int x0, int y0, int w, int h) {
    if (a.w != b.w || a.h != b.h) return w * h;
    int n = 0;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < a.h; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < a.w; x++) {
            const unsigned char* c = &a.rgb[(size_t)(y * a.w + x) * 3];
            const unsigned char* d = &b.rgb[(size_t)(y * a.w + x) * 3];
            if (std::abs(c[0] - d[0]) + std::abs(c[1] - d[1]) + std::abs(c[2] - d[2]) > 60) n++;
        }
    return n;
}

std::string catalogueDocument(const std::string& origin) {
    std::string id = std::to_string(GAME_ID);
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + id +
           "],\"windows\":[]},\"terms\":[],\"data\":[{\"id\":" + id +
           ",\"title\":\"Viestipeli\",\"year\":1991,\"platforms\":[\"DOS\"],\"changed\":1700000041,"
           "\"download_links\":[{\"url\":\"" + origin + "/files/VNT/DOS/" + id + "/\"}]}]}";
}

using Player = LauncherPlayer;

// The launcher against the service, started for the starts-th time: up
// once its catalogue is in and its chat listens. The virtual input is made
// before the first start.
bool startChat(Player* p, const std::string& origin, int starts) {
    if (p->keyboard.pid < 0 && !p->startInput()) return false;
    if (!p->startProgram(origin)) return false;
    return p->waitCount("main: started", starts, 30000) && p->waitCount("catalog: 1 games", starts, 60000) &&
           p->waitCount("chat: listening on port", starts, 30000);
}

// What a shot of a chat window shows in its log.
struct LogView {
    Ink notice;   // the privacy notice's text, at the top
    Ink below;    // everything under it: the conversation's lines
    int labels = 0;  // accent pixels at the right of the lines: "Perillä"
};

struct Chat : ::testing::Test {
    Standin service;
    Player hanna, veikko;
    std::string shots;

    void SetUp() override {
        hanna.sway = &g_swayA;
        veikko.sway = &g_swayB;
        ASSERT_TRUE(hanna.inst.make());
        ASSERT_TRUE(veikko.inst.make());
        shots = getenv("CHAT_SHOTS") ? getenv("CHAT_SHOTS") : "";
    }
    void TearDown() override {
        if (!shots.empty()) {
            hanna.inst.keepShots(shots + "/hanna");
            veikko.inst.keepShots(shots + "/veikko");
        }
        service.stop();
    }

    // The service: both accounts, the players online from their syncs,
    // which come every two seconds.
    void serve() {
        hanna.inst.signIn("hannatoken", HANNA_ID, "Hanna");
        veikko.inst.signIn("veikkotoken", VEIKKO_ID, "Veikko");
        ASSERT_TRUE(service.start({"--sync"}));
        int port = service.port;
        std::string origin = service.origin;
        service.stop();
        std::string document = hanna.inst.root.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument(origin)));
        ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document, "--presence",
                                   "--account", "hannatoken=7", "--account", "veikkotoken=8", "--name", "7=Hanna",
                                   "--name", "8=Veikko"}));
        RunResult next = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary", "{\"next\":2}",
                                     service.origin + "/test/sync"},
                                    {}, 20);
        ASSERT_EQ(next.status, 0);
    }

    // The chat key that a user's newest sync published ("" for none).
    std::string publishedKey(const char* token) {
        std::string log = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
        Arena* arena = arenaCreate(8 << 20);
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(arena, log.data(), log.size(), error);
        std::string key;
        for (uint32_t i = 0; root && root->type == JSON_ARRAY && i < root->count; i++) {
            const JsonValue* headers = jsonMember(root->values[i], "headers");
            const char* from = headers ? jsonMemberText(headers, "x-vnt-token") : nullptr;
            const char* path = jsonMemberText(root->values[i], "path");
            const char* body = jsonMemberText(root->values[i], "body");
            if (!from || !path || !body || strcmp(from, token) || strcmp(path, "/wp-json/vnt/v1/launcher/sync")) continue;
            const char* chat = strstr(body, "\"chat\":{");
            const char* at = chat ? strstr(chat, "\"public_key\":\"") : nullptr;
            if (at) key = std::string(at + 14, strnlen(at + 14, 64));
        }
        arenaFree(arena);
        return key;
    }

    // The other player's row in the people column (beside the library
    // page): the centre of its name, once it is listed.
    bool peerRow(Player* p, int* x, int* y) {
        Picture shot;
        int i = 0;
        bool shotFailed = false, found = false;
        waitFor(
            60000,
            [&] {
                if (shotFailed || found) return true;
                // The top bar's "Kirjasto", or its key when a click went astray.
                if (i % 40 == 0) p->click(LIBRARY_X, LIBRARY_Y);
                else if (i % 40 == 20)
                    runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(p->sway), 20);
                i++;
                if (!p->shot("people", &shot)) return shotFailed = true;
                // The face's initial in the accent colour at the column's left
                // (nothing else on any page is green there), then the name in
                // the text colour beside it.
                int face = 0, sum = 0;
                for (int fy = 88; fy < 268; fy++) {
                    int n = greenIn(shot, OUTPUT_W - COLUMN_W + 40, fy, 90, 1);
                    face += n;
                    sum += n * fy;
                }
                if (face < 20) return false;
                int row = sum / face;
                Ink name = inkOf(shot, OUTPUT_W - COLUMN_W + 110, row - 24, COLUMN_W - 150, 26, 200);
                if (name.pixels > 40 && name.right - name.left > 20) {
                    *x = (name.left + name.right) / 2;
                    *y = (name.top + name.bottom) / 2;
                    return found = true;
                }
                return false;
            },
            100);
        return found;
    }

    // Opens the chat window with the player in the people column and
    // waits until it has drawn its first frames and sway placed it.
    bool openChat(Player* p, int rect[4]) {
        int x = 0, y = 0;
        if (!peerRow(p, &x, &y)) return failed("no row in the people column");
        int opened = countOf(p->log(), "chat: the window was created");
        retryUntil(
            30000, 3000, [&] { p->click(x, y); },
            [&] { return countOf(p->log(), "chat: the window was created") > opened; });
        if (!p->waitCount("chat: the window was created", opened + 1, 10000))
            return failed("a click on the row at " + std::to_string(x) + "," + std::to_string(y) +
                          " opened no chat window");
        if (!p->waitCount("chat: frame 3 took", opened + 1, 20000)) return failed("the chat window draws nothing");
        return swayStableRect(p->sway, kChatTitle, rect) || failed("sway does not show the chat window");
    }
    std::string why;
    bool failed(const std::string& what) {
        why = what;
        return false;
    }

    // The log of a chat window in a shot: the notice is the first text at
    // its top; the lines follow below its box.
    LogView logView(const Picture& shot, const int rect[4]) {
        LogView v;
        int x = rect[0] + LOG_PAD, y = rect[1] + TAB_H + LOG_PAD, w = rect[2] - 2 * LOG_PAD;
        int h = rect[3] - TAB_H - LOG_PAD - COMPOSE_ROOM;
        v.notice = inkOf(shot, x, y, w, 60, 110);
        int from = v.notice.pixels ? v.notice.bottom + 14 : y + 60;
        v.below = inkOf(shot, x, from, w, y + h - from, 110);
        v.labels = greenIn(shot, x + w / 2, from, w / 2, y + h - from);
        return v;
    }

    // Waits (bounded) until a shot of the chat window satisfies what.
    template <typename F>
    bool waitView(Player* p, const char* name, const int rect[4], LogView* out, F what) {
        Picture shot;
        return waitFor(40000, [&] {
            if (!p->shot(name, &shot)) return false;
            *out = logView(shot, rect);
            return what(*out);
        });
    }

    void startBoth() {
        serve();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startChat(&hanna, service.origin, 1)) << hanna.log();
        ASSERT_TRUE(startChat(&veikko, service.origin, 1)) << veikko.log();
    }
};

// A line and its answer between two launchers, with the notice first and
// the delivered label on the sender's side; then the receiver restarts and
// the next line reaches its new process.
TEST_F(Chat, LinesTravelBothWaysAndReachARestartedPeer) {
    startBoth();
    if (HasFatalFailure()) return;
    const std::string firstKey = publishedKey("veikkotoken");
    ASSERT_EQ(firstKey.size(), 64u) << "Veikko's sync published no chat key";

    // Hanna opens the chat window with Veikko: the notice alone.
    int hannaRect[4];
    ASSERT_TRUE(openChat(&hanna, hannaRect)) << why << "\n" << hanna.log();
    LogView empty;
    ASSERT_TRUE(waitView(&hanna, "hanna-empty", hannaRect, &empty,
                         [](const LogView& v) { return v.notice.pixels > 200; }))
        << "no privacy notice\n" << hanna.log();
    EXPECT_EQ(empty.below.pixels, 0) << "the log shows more than the notice before anything was sent";
    const int noticeTop = empty.notice.top;

    // Her first line: shown under the notice, then acknowledged.
    hanna.type("Hei Veikko");
    LogView sent;
    EXPECT_TRUE(waitView(&hanna, "hanna-sent", hannaRect, &sent,
                         [](const LogView& v) { return v.below.pixels > 100 && v.labels > 20; }))
        << "the line is not shown as delivered: ink " << sent.below.pixels << ", label " << sent.labels << "\n"
        << hanna.log();
    EXPECT_EQ(sent.notice.top, noticeTop) << "the notice is no longer first";
    EXPECT_GT(sent.below.top, sent.notice.bottom);

    // Veikko opens the conversation from his people column and sees her
    // line, not sent by him (no label).
    int veikkoRect[4];
    ASSERT_TRUE(openChat(&veikko, veikkoRect)) << why << "\n" << veikko.log();
    LogView received;
    EXPECT_TRUE(waitView(&veikko, "veikko-received", veikkoRect, &received,
                         [](const LogView& v) { return v.notice.pixels > 200 && v.below.pixels > 100; }))
        << "Veikko does not show Hanna's line\n" << veikko.log();
    EXPECT_EQ(received.labels, 0) << "a received line carries a state label";

    // His answer: delivered on his side, a second line on hers.
    veikko.type("Moi Hanna");
    LogView answered;
    EXPECT_TRUE(waitView(&veikko, "veikko-answered", veikkoRect, &answered,
                         [&](const LogView& v) { return v.below.bottom > received.below.bottom + 20 && v.labels > 20; }))
        << "the answer is not shown as delivered\n" << veikko.log();
    LogView both;
    EXPECT_TRUE(waitView(&hanna, "hanna-answer", hannaRect, &both,
                         [&](const LogView& v) { return v.below.bottom > sent.below.bottom + 20; }))
        << "Hanna does not show the answer\n" << hanna.log();
    // Her own line keeps its label; the answer adds none.
    EXPECT_NEAR(both.labels, sent.labels, sent.labels / 4 + 4);

    // Veikko's launcher stops and starts again from the same install: a new
    // key, published with its next sync.
    EXPECT_EQ(veikko.stop(), 0) << "the first process did not end cleanly\n" << veikko.log();
    ASSERT_TRUE(startChat(&veikko, service.origin, 2)) << veikko.log();
    std::string secondKey;
    waitFor(40000, [&] {
        secondKey = publishedKey("veikkotoken");
        return !secondKey.empty() && secondKey != firstKey;
    });
    ASSERT_EQ(secondKey.size(), 64u) << veikko.log();
    ASSERT_NE(secondKey, firstKey) << "the restarted launcher published its old key";

    // Her next line reaches the new process once her sync has brought its
    // endpoint: acknowledged on her side, marked in his people column.
    veikko.moveTo(OUTPUT_W / 2, OUTPUT_H - 20);
    Picture before;
    int rx = 0, ry = 0;
    ASSERT_TRUE(peerRow(&veikko, &rx, &ry)) << veikko.log();
    ASSERT_TRUE(veikko.shot("veikko-before", &before));
    hanna.type("Oletko taas paikalla");
    LogView third;
    EXPECT_TRUE(waitView(&hanna, "hanna-third", hannaRect, &third,
                         [&](const LogView& v) { return v.below.bottom > both.below.bottom + 20 && v.labels > both.labels + 20; }))
        << "the line to the restarted launcher is not shown as delivered: label " << third.labels << " (before "
        << both.labels << ")\n" << hanna.log();
    Picture marked;
    bool changed = waitFor(40000, [&] {
        return veikko.shot("veikko-marked", &marked) &&
               changedIn(before, marked, OUTPUT_W - COLUMN_W, ry - 30, COLUMN_W, 60) > 30;
    });
    EXPECT_TRUE(changed) << "Veikko's people column does not mark the new line\n" << veikko.log();
    // In his new chat window the conversation holds her line alone: the
    // history of the stopped process is gone.
    int newRect[4];
    ASSERT_TRUE(openChat(&veikko, newRect)) << why << "\n" << veikko.log();
    LogView fresh;
    EXPECT_TRUE(waitView(&veikko, "veikko-fresh", newRect, &fresh,
                         [](const LogView& v) { return v.notice.pixels > 200 && v.below.pixels > 100; }))
        << veikko.log();
    EXPECT_EQ(fresh.labels, 0);
    EXPECT_LT(fresh.below.bottom - fresh.below.top, received.below.bottom - received.below.top + 20);

    for (Player* p : {&hanna, &veikko}) {
        EXPECT_EQ(p->stop(), 0) << p->log();
        std::string log = p->log();
        EXPECT_EQ(countOf(log, "chat: a message could not be kept"), 0) << log;
        EXPECT_EQ(countOf(log, "chat: the socket could not be opened"), 0) << log;
        // No sanitizer spoke up in any process of the run.
        for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "runtime error"})
            EXPECT_EQ(p->printed.find(report), std::string::npos) << p->printed;
    }
}

}  // namespace
