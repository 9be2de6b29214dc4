// The real launcher on a headless sway against the stand-in service: the
// library page's people column lists the players the service reports
// online (the own entry left out, text 144 while nobody else is there),
// and a player's face there opens that player's profile window;
// the top bar's right end with a chat message from another player (the
// badge and the account menu's "Viestit (n)"), the presence changed through
// its menu with the virtual pointer and carried by the next sync, the chat
// button opening the chat window; and the downloads button following an
// install from the stand-in's catalogue, its file held half-way, to "Valmis"
// in the open panel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chat/net.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;  // the test sway's output
constexpr uint32_t BTN_LEFT_CODE = 272;
const char* const kMainTitle = "VNT Ruvva Beta test";

// One virtual pointer for the whole program: sway no longer moves the
// cursor for a second device made after the first one went away.
TestInputClient g_input;
bool g_inputOpen = false;

// The virtual pointer connects from here, and closes before sway stops.
class TopBarEnv : public SwayEnvironment {
public:
    TopBarEnv() : SwayEnvironment({&g_sway}, true) {}
    void TearDown() override {
        testInputClose(&g_input);
        SwayEnvironment::TearDown();
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new TopBarEnv);

void sleepMs(int ms) { poll(nullptr, 0, ms); }

bool syncEdit(const Standin& s, const std::string& json) {
    return runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "-d", json, s.origin + "/test/sync"}, {}, 20)
               .status == 0;
}

const char* kSelf = R"({"user_id":7,"name":"Testaaja","status":"","game_id":0})";

struct TopBar : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(service.start({"--account", "e2etoken=7", "--sync"})) << "stand-in";
        // Short poll intervals, so that a changed list arrives within seconds.
        ASSERT_TRUE(syncEdit(service, std::string(R"({"next":2,"online":[)") + kSelf + "]}"));
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
    }
};

TEST_F(TopBar, PeopleColumnListsThePlayersOnline) {
    // A virtual keyboard kept from before the start keeps the launcher's
    // keyboard bound for the whole test.
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    inst.signIn("e2etoken", 7, "Testaaja");
    ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The first sync's answer is in (it redraws the pages) and the renderer
    // has settled on its path (the two draw text a little differently)
    // before the pictures that are compared.
    ASSERT_TRUE(inst.waitForLog("catalog: ", 30000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("renderer: verdict", 60000)) << readFile(inst.log());
    Picture home;
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("home.png"), &home)) << readFile(inst.log());
    // Ctrl+3: the library page with the people column, whose caption band
    // changes the right end of the page's top.
    // Pressed again (the same page each time) while a loaded machine lets
    // the first go by, for a minute scaled.
    Picture alone;
    bool library = false;
    for (long long end = testNowMs() + scaledMs(60000); !library && testNowMs() < end;) {
        ASSERT_EQ(runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20)
                      .status,
                  0);
        ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("alone.png"), &alone)) << readFile(inst.log());
        library = home.changedPixels(alone, 0, 80, alone.w, 40) > 100;
    }
    ASSERT_TRUE(library) << readFile(inst.log());
    int w = alone.w;
    // The avatar and the name block stand out of the bar's right end.
    double avatar[3], bar[3];
    alone.mean(w - 60, 20, 40, 40, avatar);
    alone.mean(w / 2, 20, 40, 40, bar);
    EXPECT_GT(std::abs(avatar[0] - bar[0]) + std::abs(avatar[1] - bar[1]) + std::abs(avatar[2] - bar[2]), 3);

    ASSERT_TRUE(syncEdit(service, std::string(R"({"online":[)") + kSelf +
                                      R"(,{"user_id":8,"name":"Maija","status":"away","game_id":0},)"
                                      R"({"user_id":9,"name":"Kalle","status":"busy","game_id":0}]})"));
    // The rows replace text 144 near the column's top.
    Picture people;
    bool listed = waitFor(30000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("people.png"), &people) &&
               alone.changedPixels(people, w - 270, 110, 260, 160) > 200;
    }, 150);
    EXPECT_TRUE(listed) << readFile(inst.log());
    // The rest of the window is as it was: only the column changed.
    EXPECT_LT(alone.changedPixels(people, 0, 110, w - 300, 300), 50);
    std::string requests =
        runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
    EXPECT_NE(requests.find("/launcher/sync"), std::string::npos);
}

// ---- the window, the pointer and the stand-in's record ----

RunResult swaymsg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, 30);
}

// The output rectangle of the content of the window whose title starts
// with prefix, from sway's tree; decorated tells whether sway has given it
// its title bar yet (until then the content stands where the bar goes).
bool findWindow(const JsonValue* node, const std::string& prefix, int out[4], bool* decorated) {
    if (!node || node->type != JSON_OBJECT) return false;
    const JsonValue* type = jsonMember(node, "type");
    bool view = type && type->type == JSON_STRING && (!strcmp(type->text, "con") || !strcmp(type->text, "floating_con"));
    if (view && jsonMember(node, "pid") && std::string(jsonMemberText(node, "name")).rfind(prefix, 0) == 0) {
        const JsonValue* rect = jsonMember(node, "rect");
        const JsonValue* inner = jsonMember(node, "window_rect");
        out[0] = jsonMemberInt(rect, "x") + jsonMemberInt(inner, "x");
        out[1] = jsonMemberInt(rect, "y") + jsonMemberInt(inner, "y");
        out[2] = jsonMemberInt(inner, "width");
        out[3] = jsonMemberInt(inner, "height");
        *decorated = strcmp(jsonMemberText(node, "border"), "none") != 0;
        return true;
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
        const JsonValue* children = jsonMember(node, list);
        for (uint32_t i = 0; children && children->type == JSON_ARRAY && i < children->count; i++)
            if (findWindow(children->values[i], prefix, out, decorated)) return true;
    }
    return false;
}

bool windowRect(const std::string& prefix, int out[4], bool* decorated = nullptr) {
    RunResult tree = swaymsg({"-t", "get_tree"});
    if (tree.status != 0) return false;
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, tree.out.data(), tree.out.size(), error);
    bool seen = false;
    bool found = findWindow(root, prefix, out, &seen);
    arenaFree(arena);
    if (decorated) *decorated = seen;
    return found;
}

// The requests the stand-in has seen, oldest first: path and body.
struct Logged {
    std::string path, body;
};
std::vector<Logged> standinLog(const Standin& s) {
    std::string text = runProgram({"/usr/bin/curl", "-s", s.origin + "/test/log"}, {}, 20).out;
    std::vector<Logged> out;
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    JsonValue* list = jsonParse(arena, text.data(), text.size(), error);
    for (uint32_t i = 0; list && list->type == JSON_ARRAY && i < list->count; i++)
        out.push_back({jsonMemberText(list->values[i], "path"), jsonMemberText(list->values[i], "body")});
    arenaFree(arena);
    return out;
}

// What the newest sync request from index from on said of the presence:
// "hidden" or "shown", a space and the status; "" when none came.
std::string lastPresence(const Standin& s, size_t from, size_t* seen = nullptr) {
    std::vector<Logged> log = standinLog(s);
    if (seen) *seen = log.size();
    for (size_t i = log.size(); i-- > from;) {
        if (log[i].path.find("/launcher/sync") == std::string::npos) continue;
        Arena* arena = arenaCreate(1 << 16);
        char error[JSON_ERROR_MAX];
        JsonValue* doc = jsonParse(arena, log[i].body.data(), log[i].body.size(), error);
        const JsonValue* presence = jsonMember(doc, "presence");
        const JsonValue* hidden = jsonMember(presence, "hidden");
        std::string said;
        if (presence && hidden && hidden->type == JSON_BOOL)
            said = std::string(hidden->number != 0 ? "hidden " : "shown ") + jsonMemberText(presence, "status");
        arenaFree(arena);
        if (!said.empty()) return said;
    }
    return "";
}

// The launcher's published chat port and key, from its sync requests.
bool launcherChat(const Standin& s, int* port, std::string* key) {
    std::vector<Logged> log = standinLog(s);
    for (size_t i = log.size(); i-- > 0;) {
        const std::string& body = log[i].body;
        if (log[i].path.find("/launcher/sync") == std::string::npos) continue;
        Arena* arena = arenaCreate(1 << 16);
        char error[JSON_ERROR_MAX];
        JsonValue* doc = jsonParse(arena, body.data(), body.size(), error);
        const JsonValue* chat = jsonMember(jsonMember(doc, "presence"), "chat");
        bool found = chat && jsonMemberInt(chat, "port") > 0 && strlen(jsonMemberText(chat, "public_key")) == 64;
        if (found) {
            *port = jsonMemberInt(chat, "port");
            *key = jsonMemberText(chat, "public_key");
        }
        arenaFree(arena);
        if (found) return true;
    }
    return false;
}

// The virtual pointer over the launcher's main window, in its coordinates.
struct Pointer {
    TestInputClient& input = g_input;
    int window[4] = {0, 0, 0, 0};
    // The main window with its server-side title bar (the launcher asks
    // for one and sway gives it).
    bool open() {
        if (!g_inputOpen) g_inputOpen = testInputOpen(&g_input);
        bool decorated = false;
        return g_inputOpen && windowRect(kMainTitle, window, &decorated) && decorated;
    }
    void moveTo(float x, float y) {
        testInputMoveTo(&input, (uint32_t)(window[0] + x), (uint32_t)(window[1] + y), OUTPUT_W, OUTPUT_H);
        sleepMs(120);
    }
    // A press and release with a pause between, as a hand clicks.
    void click(float x, float y) {
        moveTo(x, y);
        testInputButton(&input, BTN_LEFT_CODE, 1);
        sleepMs(120);
        testInputButton(&input, BTN_LEFT_CODE, 0);
        sleepMs(120);
    }
    // Clicks until seen holds, a few times: the first events of a new
    // virtual device can arrive before the window has bound its pointer.
    bool clickUntil(float x, float y, int ms, const std::function<bool()>& seen);
};

bool Pointer::clickUntil(float x, float y, int ms, const std::function<bool()>& seen) {
    return retryUntil(10 * ms, ms, [&] { click(x, y); }, seen);
}

// A region of a picture in the window's coordinates.
int changedInWindow(const Picture& a, const Picture& b, const int window[4], int x, int y, int w, int h) {
    return a.changedPixels(b, window[0] + x, window[1] + y, w, h);
}

// Pixels of a colour (within 40 on each channel) in a window region.
int pixelsNear(const Picture& p, const int window[4], int x0, int y0, int w, int h, const int rgb[3]) {
    int n = 0;
    for (int y = window[1] + y0; y < window[1] + y0 + h && y < p.h; y++)
        for (int x = window[0] + x0; x < window[0] + x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (std::abs(c[0] - rgb[0]) < 40 && std::abs(c[1] - rgb[1]) < 40 && std::abs(c[2] - rgb[2]) < 40) n++;
        }
    return n;
}

// Pixels of a window region that differ by at least least over the three
// channels: menus and buttons lift the dark page only a little.
int liftedIn(const Picture& a, const Picture& b, const int window[4], int x0, int y0, int w, int h, int least) {
    int n = 0;
    for (int y = window[1] + y0; y < window[1] + y0 + h && y < b.h; y++)
        for (int x = window[0] + x0; x < window[0] + x0 + w && x < b.w; x++) {
            size_t at = (size_t)(y * b.w + x) * 3;
            int d = 0;
            for (int k = 0; k < 3; k++) d += std::abs(a.rgb[at + k] - b.rgb[at + k]);
            if (d >= least) n++;
        }
    return n;
}

// Where a menu opened under the bar: the rows of a column, from y 52 down,
// that the menu's panel lifts.
bool menuSpan(const Picture& before, const Picture& now, const int window[4], int x, int* top, int* bottom) {
    *top = *bottom = -1;
    for (int y = 52; y < 400 && window[1] + y < now.h; y++) {
        if (liftedIn(before, now, window, x - 30, y, 60, 1, 10) > 40) {
            if (*top < 0) *top = y;
            *bottom = y;
        } else if (*top >= 0 && y > *bottom + 6) {
            break;
        }
    }
    return *top >= 0 && *bottom > *top + 40;
}

// Another player's chat: keys of its own and a loopback socket.
struct ChatPeerStandin {
    ChatState* chat = nullptr;
    int fd = -1;
    int port = 0;
    uint64_t counter = 0;
    bool open(int32_t userId) {
        if (sodium_init() < 0) return false;
        chat = (ChatState*)calloc(1, sizeof(ChatState));
        chat->socket = -1;
        chat->ownUserId = userId;
        randombytes_buf(chat->ownSecret, sizeof chat->ownSecret);
        crypto_scalarmult_base(chat->ownPublic, chat->ownSecret);
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &n) != 0) return false;
        port = ntohs(a.sin_port);
        return true;
    }
    ~ChatPeerStandin() {
        if (fd >= 0) close(fd);
        if (chat) chatStateWipe(chat);
        free(chat);
    }
    std::string publicHex() const {
        char text[2 * CHAT_KEY + 1];
        sodium_bin2hex(text, sizeof text, chat->ownPublic, CHAT_KEY);
        return text;
    }
    // One sealed message to the user at 127.0.0.1:toPort.
    bool send(int32_t to, const std::string& toKeyHex, int toPort, const char* text) {
        uint8_t key[CHAT_KEY];
        size_t bin = 0;
        if (sodium_hex2bin(key, sizeof key, toKeyHex.c_str(), toKeyHex.size(), nullptr, &bin, nullptr) != 0 ||
            bin != CHAT_KEY)
            return false;
        uint8_t datagram[CHAT_MESSAGE_MAX];
        size_t n = chatDatagramMake(chat, to, key, CHAT_KIND_MESSAGE, ++counter, (const uint8_t*)text, strlen(text),
                                    datagram);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)toPort);
        return n > 0 && sendto(fd, datagram, n, 0, (sockaddr*)&a, sizeof a) == (ssize_t)n;
    }
};

// The launcher started signed in as user 7, with a keyboard kept from
// before the start (so that its keyboard stays bound) and the pointer.
struct Running {
    BackgroundProgram keyboard;
    Pointer pointer;
    ~Running() {
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
    }
};

// A settled picture drawn at the window's placed size: the avatar's ring
// stands where the right end's measures put it (the first frames may come
// at the size the window had before sway placed it).
bool settledPlaced(const std::string& png, const int window[4], Picture* out) {
    const int ring[3] = {96, 150, 64};
    return waitFor(20000, [&] {
        return compositorSettledPicture(&g_sway, png, out) &&
               pixelsNear(*out, window, window[2] - 60, 12, 40, 40, ring) > 20;
    }, 150);
}

void startSignedIn(TopBar* t, Running* run, Picture* first) {
    ASSERT_TRUE(t->inst.startKeyboard(&run->keyboard, &g_sway));
    t->inst.signIn("e2etoken", 7, "Testaaja");
    ASSERT_TRUE(t->inst.start(&t->program, &g_sway, t->service.origin));
    ASSERT_TRUE(t->inst.waitForLog("main: started", 30000)) << readFile(t->inst.log());
    ASSERT_TRUE(waitFor(10000, [&] { return run->pointer.open(); }, 150)) << "no window or no virtual pointer";
    ASSERT_TRUE(compositorSettledPicture(&g_sway, t->inst.root.file("first.png"), first)) << readFile(t->inst.log());
    // The pointer rests where nothing reacts to it (an earlier test may
    // have left it over the bar).
    run->pointer.moveTo(20, 600);
    ASSERT_TRUE(settledPlaced(t->inst.root.file("first.png"), run->pointer.window, first)) << readFile(t->inst.log());
}

TEST_F(TopBar, APlayersFaceOpensTheirProfileWindow) {
    const std::string profile =
        R"({"name":"Maija Meikäläinen","login":"maija","level":4,"xp":1200,"xp_next":2000,"town":"Oulu"})";
    ASSERT_EQ(runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "--data-binary", profile,
                          service.origin + "/test/profile?user=8"},
                         {}, 20)
                  .status,
              0);
    Running run;
    Picture first;
    startSignedIn(this, &run, &first);
    if (HasFatalFailure()) return;
    // Ctrl+3: the library page and its people column.
    ASSERT_EQ(runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20).status,
              0);
    ASSERT_TRUE(syncEdit(service, std::string(R"({"online":[)") + kSelf +
                                      R"(,{"user_id":8,"name":"Maija","status":"","game_id":0}]})"));
    const int* win = run.pointer.window;
    // The row appears near the column's top, over text 144.
    Picture listed;
    ASSERT_TRUE(waitFor(20000, [&] {
        return compositorSettledPicture(&g_sway, inst.root.file("listed.png"), &listed) &&
               first.changedPixels(listed, win[0] + win[2] - 270, win[1] + 100, 250, 60) > 100;
    }, 150)) << readFile(inst.log());
    // The first row's face: the column's left edge, its padding and half the
    // 40-unit picture; the row's middle below the caption band.
    float faceX = (float)win[2] - 280 + 14 + 20, faceY = 93 + 30;
    int profileRect[4];
    // The window is titled "Profiili" until the profile arrives, then with
    // the player's name.
    auto profileOpen = [&] { return windowRect("Profiili", profileRect) || windowRect("Maija", profileRect); };
    EXPECT_TRUE(run.pointer.clickUntil(faceX, faceY, 3000, profileOpen)) << readFile(inst.log());
    bool asked = false;
    waitFor(10000, [&] {
        for (const Logged& l : standinLog(service))
            if (l.path.find("/launcher/profile/8") != std::string::npos) asked = true;
        return asked;
    }, 150);
    EXPECT_TRUE(asked) << "the profile of user 8 was asked for";
    // The window lies on the 720-high output, under its own title bar (once
    // sway has given it one).
    waitFor(20000, [&] {
        bool decorated = false;
        bool got = windowRect("Profiili", profileRect, &decorated) || windowRect("Maija", profileRect, &decorated);
        return got && decorated;
    }, 150);
    // The main window lies at the output's top under a title bar of the
    // same height: the profile window's content is at least as low.
    EXPECT_GE(profileRect[1], win[1]) << "the profile window's title bar lies above the output";
    EXPECT_LE(profileRect[1] + profileRect[3], (int)OUTPUT_H) << "the profile window reaches past the output";
    // Not the row's own click, which opens the chat window.
    int chatRect[4];
    EXPECT_FALSE(windowRect("Viestit", chatRect));
    Picture shown;
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("profile.png"), &shown));
    // Escape in the profile window closes it.
    ASSERT_EQ(runProgram({"/usr/bin/wtype", "-k", "Escape"}, compositorEnv(&g_sway), 20).status, 0);
    EXPECT_TRUE(waitFor(10000, [&] { return !profileOpen(); }, 150)) << readFile(inst.log());
}

TEST_F(TopBar, ChatBadgePresenceMenuAndChatButton) {
    ChatPeerStandin maija;
    ASSERT_TRUE(maija.open(8));
    std::string port = std::to_string(maija.port);
    ASSERT_TRUE(syncEdit(service, std::string(R"({"online":[)") + kSelf +
                                      R"(,{"user_id":8,"name":"Maija","status":"","game_id":0,"chat":{"port":)" +
                                      port + R"(,"public_key":")" + maija.publicHex() + R"(","candidates":["127.0.0.1:)" +
                                      port + R"("]}}]})"));
    Running run;
    Picture first;
    ASSERT_NO_FATAL_FAILURE(startSignedIn(this, &run, &first));
    const int* win = run.pointer.window;
    const int w = win[2];
    // The right end as its measures place it: the avatar box 40 wide ending
    // 2 x padding.x (10) from the edge, the name block 1.5 x spacing.x (8) left of it.
    const float avatarX = (float)w - 20 - 40, nameRight = avatarX - 12;
    int launcherPort = 0;
    std::string launcherKey;
    ASSERT_TRUE(waitFor(20000, [&] { return launcherChat(service, &launcherPort, &launcherKey); }, 150))
        << "no sync carried the chat endpoint";

    // A message from Maija: the badge appears on the chat button, left of
    // the name block. The launcher may not have her key until the list of
    // players arrives, so the message is sent again until it is taken.
    Picture badge;
    bool shown = retryUntil(
        20000, 1000, [&] { maija.send(7, launcherKey, launcherPort, "Moi!"); },
        [&] {
            return compositorScreenshot(&g_sway, inst.root.file("badge.png"), &badge) &&
                   changedInWindow(first, badge, win, (int)nameRight - 330, 8, 330 - 90, 26) > 20;
        });
    ASSERT_TRUE(shown) << readFile(inst.log());

    // The account menu under the avatar names the unread count in its chat row.
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("badge.png"), &badge));
    Picture menu;
    int top = -1, bottom = -1;
    ASSERT_TRUE(run.pointer.clickUntil(avatarX + 20, 32, 2000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("account-menu.png"), &menu) &&
               menuSpan(badge, menu, win, (int)avatarX + 40 - 110, &top, &bottom);
    })) << "the account menu did not open";
    EXPECT_NEAR(top, 52, 3) << "it opens at y 52";
    // Escape closes it; a press outside would do the same.
    runProgram({"/usr/bin/wtype", "-k", "Escape"}, compositorEnv(&g_sway), 20);
    Picture closed;
    ASSERT_TRUE(waitFor(20000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("closed.png"), &closed) &&
               changedInWindow(badge, closed, win, (int)avatarX - 200, 60, 200, 120) < 20;
    }, 150));

    // The presence menu under the status line: its second row is "Poissa".
    size_t before = 0;
    std::string online = lastPresence(service, 0, &before);
    EXPECT_EQ(online, "shown ");
    ASSERT_TRUE(run.pointer.clickUntil(nameRight - 20, 44, 2000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("presence-menu.png"), &menu) &&
               menuSpan(closed, menu, win, (int)nameRight - 110, &top, &bottom);
    })) << "the presence menu did not open";
    EXPECT_NEAR(top, 58, 3) << "it opens at y 58";
    float row = (float)(bottom - top) / 4;
    // The status turns amber, the saved login keeps presence 2 and the
    // next sync (brought forward) tells the service.
    const int amber[3] = {242, 191, 64};
    Picture away;
    EXPECT_TRUE(run.pointer.clickUntil(nameRight - 110, (float)top + 1.5f * row, 2000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("away.png"), &away) &&
               pixelsNear(away, win, (int)nameRight - 90, 34, 90, 18, amber) > 15;
    })) << "the status line is not amber";
    std::string carried;
    EXPECT_TRUE(waitFor(20000, [&] {
        carried = lastPresence(service, before);
        return carried == "shown away";
    }, 150)) << carried;
    std::string saved = readFile(inst.root.path + "/config/vnt-ruvva/vnt-ruvva/account");
    EXPECT_EQ(saved.rfind("e2etoken\n7\n2\n", 0), 0u) << saved;

    // The chat button (34 wide, 8 + 34 + 8 left of the community icon,
    // or 3 x 8 left of the name block without it) opens the chat window.
    int chatWindow[4];
    EXPECT_FALSE(windowRect("Viestit", chatWindow));
    Picture now;
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("now.png"), &now));
    // The button's fill brightens under the pointer: that finds it.
    float chatX = -1;
    for (float x = nameRight - 60; x > nameRight - 340 && chatX < 0; x -= 17) {
        run.pointer.moveTo(x, 32);
        Picture hover;
        if (!compositorScreenshot(&g_sway, inst.root.file("hover.png"), &hover)) continue;
        // Above the cursor's picture, inside the button's top rows.
        int lit = changedInWindow(now, hover, win, (int)x - 14, 16, 28, 4);
        if (lit > 0) chatX = x;
    }
    ASSERT_GT(chatX, 0) << "no chat button under the pointer";
    EXPECT_TRUE(run.pointer.clickUntil(chatX, 32, 3000, [&] { return windowRect("Viestit", chatWindow); }))
        << readFile(inst.log());
}

// One DOS game of our own in the stand-in's catalogue, with its file array
// and a stored zip the stand-in holds half-way until the test releases it.
struct HeldGame {
    TempDir dir;
    std::string files() const { return dir.file("files"); }
    size_t size = 0;
    std::string hex;
    bool makeArchive() {
        std::string game = dir.file("game");
        runProgram({"/bin/mkdir", "-p", files() + "/VNT/DOS", game});
        std::string program(20000, 0);
        for (size_t i = 0; i < program.size(); i++) program[i] = (char)((i * 7919u) >> 3);
        writeFile(game + "/TERVE.COM", program);
        writeFile(game + "/LUEMINUT.TXT", "Testipeli\r\n");
        if (runProgram({"/usr/bin/zip", "-q", "-0", "-j", files() + "/VNT/DOS/peli.zip", game + "/TERVE.COM",
                        game + "/LUEMINUT.TXT"})
                .status != 0)
            return false;
        std::string data = readFile(files() + "/VNT/DOS/peli.zip");
        size = data.size();
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, (const unsigned char*)data.data(), data.size());
        char text[2 * crypto_hash_sha256_BYTES + 1];
        sodium_bin2hex(text, sizeof text, digest, sizeof digest);
        hex = text;
        return size > 10000;
    }
    // The catalogue record and the file array, once the service's origin is known.
    bool publish(const Standin& s) {
        std::string url = s.origin + "/files/VNT/DOS/peli.zip";
        std::string record = R"({"games":[{"id":501,"title":"Testipeli","description":"Testi.","year":1994,)"
                             R"("developers":["VNT Ruvva"],"platforms":["DOS"],"pelaajalkm":{"min":1,"max":1},)"
                             R"("download_links":[{"url":")" + url + R"("}]}]})";
        std::string files = R"({"data":{"id":501,"changed":1766318400,"platforms_files":1,"description":"Testi.",)"
                            R"("files":[{"type":"file","role":"archive","name":"peli.zip","version":"1.0",)"
                            R"("label":"Testi","url":")" + url + R"(","sha256":")" + hex + R"(","size":)" +
                            std::to_string(size) +
                            R"(,"status":"ready","ready_on":["linux-wayland","linux-x11"],"default":true,)"
                            R"("platform":"dos","order":1},{"type":"file","role":"game","name":"TERVE.COM",)"
                            R"("version":"1.0","label":"Pelaa","platform":"dos","menu":"play","order":1}]}})";
        return syncEdit(s, record) &&
               runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "--data-binary", files,
                           s.origin + "/test/pelit?id=501"},
                          {}, 20)
                       .status == 0;
    }
};

// Columns of the button's lower band (below its text) whose colour leans to
// the accent's green: the progress fill.
int greenColumns(const Picture& p, const int window[4], int x0, int w) {
    int n = 0;
    int y = window[1] + 17 + 26;
    for (int x = window[0] + x0; x < window[0] + x0 + w && x < p.w; x++) {
        const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
        if (c[1] > c[0] + 12 && c[1] > c[2] + 12) n++;
    }
    return n;
}

// The leftmost and rightmost columns of the bar's band y 18..46 that a
// button drawn there lifts.
bool changedColumns(const Picture& a, const Picture& b, const int window[4], int from, int to, int* left, int* right) {
    *left = *right = -1;
    for (int x = from; x < to; x++) {
        if (liftedIn(a, b, window, x, 18, 1, 28, 15) > 20) {
            if (*left < 0) *left = x;
            *right = x;
        }
    }
    return *left >= 0;
}

struct TopBarInstall : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    HeldGame game;
    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(game.makeArchive());
        ASSERT_TRUE(service.start({"--account", "e2etoken=7", "--sync", "--root", game.files(), "--hold",
                                   "peli.zip=" + std::to_string(game.size / 2)}));
        ASSERT_TRUE(syncEdit(service, std::string(R"({"next":2,"online":[)") + kSelf + "]}"));
        ASSERT_TRUE(game.publish(service));
        // The game is in the library, not installed: the library page shows
        // its page with the download button.
        runProgram({"/bin/mkdir", "-p", inst.root.path + "/data/vnt-ruvva/library"});
        writeFile(inst.root.path + "/data/vnt-ruvva/library/501.toml", "id = 501\ntitle = \"Testipeli\"\n");
    }
    void TearDown() override {
        runProgram({"/usr/bin/curl", "-s", "-X", "POST", service.origin + "/test/release?name=peli.zip"}, {}, 20);
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
    }
};

TEST_F(TopBarInstall, DownloadsButtonFollowsAnInstallToDone) {
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    inst.signIn("e2etoken", 7, "Testaaja");
    ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Pointer pointer;
    ASSERT_TRUE(waitFor(10000, [&] { return pointer.open(); }, 150)) << "no window or no virtual pointer";
    const int* win = pointer.window;
    Picture home, page;
    // The pointer rests where nothing reacts to it (an earlier test may have
    // left it over the bar).
    pointer.moveTo(20, 600);
    ASSERT_TRUE(settledPlaced(inst.root.file("home.png"), win, &home)) << readFile(inst.log());
    bool library = false;
    for (long long end = testNowMs() + scaledMs(60000); !library && testNowMs() < end;) {
        runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
        ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("page.png"), &page));
        library = changedInWindow(home, page, win, 340, 300, 300, 150) > 500;
    }
    ASSERT_TRUE(library) << readFile(inst.log());

    // The page's download button, under its title (where a 1280 x 720
    // window lays it out).
    Picture held;
    int left = -1, right = -1;
    const int barFrom = 700, barTo = win[2] - 60;
    ASSERT_TRUE(pointer.clickUntil(445, 375, 5000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("held.png"), &held) &&
               changedColumns(page, held, win, barFrom, barTo, &left, &right) && right - left > 150 &&
               greenColumns(held, win, right - 169, 170) > 40;
    })) << "changed from " << left << " to " << right << ", " << greenColumns(held, win, right - 169, 170)
        << " green\n" << readFile(inst.log());
    // 170 wide, ending left of the chat button (the caption after the tabs
    // may go when the button comes, so its left edge is taken from the right).
    left = right - 169;
    EXPECT_GT(changedInWindow(page, held, win, left, 18, 3, 28), 20) << left << " " << right;
    EXPECT_LT(changedInWindow(page, held, win, right + 2, 18, 6, 28), 10);
    // The file stands half-way, and so does the fill.
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("held.png"), &held));
    int fill = greenColumns(held, win, left, 170);
    EXPECT_NEAR(fill, 85, 12) << "half of the file: half of the button";

    // The panel opens under the bar with the job's row; the file comes whole.
    Picture panel;
    EXPECT_TRUE(pointer.clickUntil((float)left + 85, 32, 2000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("panel.png"), &panel) &&
               changedInWindow(held, panel, win, win[2] - 20 - 460, 70, 460, 50) > 500;
    })) << "the panel did not open";
    ASSERT_EQ(runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", service.origin + "/test/release?name=peli.zip"},
                         {}, 20)
                  .status,
              0);
    // Installed: "Valmis" with the whole button filled, while the panel is open.
    Picture done;
    EXPECT_TRUE(waitFor(30000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("done.png"), &done) &&
               greenColumns(done, win, left, 170) > 160;
    }, 150)) << readFile(inst.log());
    EXPECT_TRUE(pathExists(inst.root.path + "/data/vnt-ruvva/games/501/TERVE.COM")) << readFile(inst.log());
    EXPECT_GT(changedInWindow(held, done, win, left + 20, 20, 130, 22), 20) << "the text changed";
    // Closing the panel with nothing left to do takes the button away.
    Picture gone;
    EXPECT_TRUE(pointer.clickUntil((float)left + 85, 32, 2000, [&] {
        // (the pointer still stands over its right half)
        return compositorScreenshot(&g_sway, inst.root.file("gone.png"), &gone) &&
               greenColumns(gone, win, left, 170) < 10 &&
               changedInWindow(page, gone, win, left, 18, 70, 28) < 10;
    }));
}

}  // namespace
