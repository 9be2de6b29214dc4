// Two real launchers on one machine, each on a headless sway of its own,
// against one stand-in service that lists the players online from their
// own syncs: the host runs an installed DOS game (Debian's packaged DOS
// emulator, a nasm program drawing a known pattern) shared with the game
// page's Online button; the guest joins from the people column with its
// "Liity" button, and its game window shows the host's picture. Then the
// host's in-game overlay shows the session with the guest in it, and the
// host removes the guest from there.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "launcher_player.h"
#include "launcher_run.h"
#include "net/session_packets.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_hostSway, g_guestSway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_hostSway, &g_guestSway}));

constexpr int OUTPUT_W = PLAYER_OUTPUT_W, OUTPUT_H = PLAYER_OUTPUT_H;
constexpr uint32_t KEY_F11 = 87;
constexpr int HOST_ID = 7, GUEST_ID = 8;
constexpr int GAME_ID = 51;
const char* kTitle = "Verkkokuvio";
// The session panel follows its game window: at most 900 x 660, 96 and 64
// narrower and lower than the window. Its people rows, the empty
// conversation box and the header's time slot sit at fixed places from
// its edges.
constexpr int PANEL_MAX_W = 900, PANEL_MAX_H = 660, PEOPLE_Y = 108;
constexpr int NOTICE_Y = 124;
constexpr int TIME_RIGHT = 185;  // the session time's slot, from the panel's right edge
constexpr int REMOVE_X = 256;    // "Poista" on a guest's row, from the panel's left edge

// The DOS program's first picture: the top half of mode 13h blue, the
// bottom half green.
const unsigned char kBlue[3] = {0, 0, 170}, kGreen[3] = {0, 170, 0};

int pixelsNear(const Picture& p, const unsigned char rgb[3], int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < p.h; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (std::abs(c[0] - rgb[0]) + std::abs(c[1] - rgb[1]) + std::abs(c[2] - rgb[2]) <= 24) n++;
        }
    return n;
}

// The theme's green accent (the Play and "Liity" buttons) in a region:
// the pixel count and their centre.
int greenAt(const Picture& p, int x0, int y0, int w, int h, int* cx, int* cy) {
    long sx = 0, sy = 0, n = 0;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > 140 && c[1] > c[0] + 50 && c[1] > c[2] + 60) {
                sx += x;
                sy += y;
                n++;
            }
        }
    if (n > 0) {
        *cx = (int)(sx / n);
        *cy = (int)(sy / n);
    }
    return (int)n;
}

// Light text in a region: its pixel count and the columns it spans.
struct Ink {
    int pixels = 0, left = -1, right = -1;
    int width() const { return pixels ? right - left + 1 : 0; }
};

Ink inkOf(const Picture& p, int x0, int y0, int w, int h, int least = 150) {
    Ink ink;
    for (int y = y0; y < y0 + h && y < p.h; y++)
        for (int x = x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[0] + c[1] + c[2] < 3 * least) continue;
            ink.pixels++;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            if (x > ink.right) ink.right = x;
        }
    return ink;
}


std::string catalogueDocument(const std::string& origin) {
    std::string id = std::to_string(GAME_ID);
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + id +
           "],\"windows\":[]},\"terms\":[],\"data\":[{\"id\":" + id + ",\"title\":\"" + kTitle +
           "\",\"year\":1991,\"platforms\":[\"DOS\"],\"changed\":1700000041,\"multiplayer_modes\":[\"Verkkopeli\"],"
           "\"pelaajalkm\":{\"min\":1,\"max\":2},\"download_links\":[{\"url\":\"" + origin + "/files/VNT/DOS/" + id +
           "/\"}]}]}";
}

std::string fileArray() {
    return "{\"data\":{\"id\":" + std::to_string(GAME_ID) +
           ",\"changed\":1700000041,\"platforms_files\":1,\"files\":[{\"type\":\"file\",\"role\":\"game\","
           "\"name\":\"GAME.COM\",\"version\":\"1.0\",\"label\":\"Pelaa\",\"platform\":\"dos\",\"order\":1}]}}";
}


// The first "public_key" of a presence text (the session's) as bytes.
bool hexKey(const std::string& presence, uint8_t key[NET_KEY]) {
    size_t at = presence.find("\"public_key\":\"");
    if (at == std::string::npos || presence.size() < at + 14 + 2 * NET_KEY) return false;
    for (size_t i = 0; i < NET_KEY; i++) {
        unsigned v = 0;
        if (sscanf(presence.c_str() + at + 14 + 2 * i, "%2x", &v) != 1) return false;
        key[i] = (uint8_t)v;
    }
    return true;
}

// A UDP socket of the test towards the host's session port.
struct Udp {
    int fd = -1;
    sockaddr_in to{};
    ~Udp() {
        if (fd >= 0) close(fd);
    }
    bool open(const std::string& ip, int port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)port);
        return fd >= 0 && inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1;
    }
    void send(const uint8_t* data, size_t n) { sendto(fd, data, n, 0, (const sockaddr*)&to, sizeof to); }
    // A datagram within ms, or 0.
    size_t receive(uint8_t* out, size_t size, int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        ssize_t n = recv(fd, out, size, 0);
        return n > 0 ? (size_t)n : 0;
    }
};

using Player = LauncherPlayer;

// A player's virtual keyboard and pointer for the whole run, from before
// its launcher starts, then the launcher against the service.
bool startPlayer(Player* p, const std::string& origin) {
    return p->startInput() && p->startProgram(origin) && p->waitLog("main: started", 30000) &&
           p->waitLog("catalog: 1 games", 60000);
}

struct Join : ::testing::Test {
    Standin service;
    Player host, guest;
    std::string shots;

    void SetUp() override {
        host.sway = &g_hostSway;
        guest.sway = &g_guestSway;
        ASSERT_TRUE(host.inst.make());
        ASSERT_TRUE(guest.inst.make());
        shots = getenv("JOIN_SHOTS") ? getenv("JOIN_SHOTS") : "";
    }
    void TearDown() override {
        if (!shots.empty()) {
            std::string to = shots + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            host.inst.keepShots(to + "/host");
            guest.inst.keepShots(to + "/guest");
        }
        service.stop();
    }

    // The ticket of the guest's join request as the service received it.
    std::string guestTicket() {
        std::string log = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
        Arena* arena = arenaCreate(8 << 20);
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(arena, log.data(), log.size(), error);
        std::string ticket;
        for (uint32_t i = 0; root && root->type == JSON_ARRAY && i < root->count && ticket.empty(); i++) {
            const char* method = jsonMemberText(root->values[i], "method");
            const char* path = jsonMemberText(root->values[i], "path");
            const char* body = jsonMemberText(root->values[i], "body");
            if (!method || !path || !body || strcmp(method, "POST") != 0 ||
                strcmp(path, "/wp-json/vnt/v1/launcher/signal") != 0)
                continue;
            JsonValue* request = jsonParse(arena, body, strlen(body), error);
            const char* t = request ? jsonMemberText(request, "ticket") : nullptr;
            if (t) ticket = t;
        }
        arenaFree(arena);
        return ticket;
    }
    // The presence of the host's newest sync.
    std::string hostPresence() {
        std::string log = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
        Arena* arena = arenaCreate(8 << 20);
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(arena, log.data(), log.size(), error);
        std::string presence;
        for (uint32_t i = 0; root && root->type == JSON_ARRAY && i < root->count; i++) {
            const JsonValue* headers = jsonMember(root->values[i], "headers");
            const char* token = headers ? jsonMemberText(headers, "x-vnt-token") : nullptr;
            const char* path = jsonMemberText(root->values[i], "path");
            const char* body = jsonMemberText(root->values[i], "body");
            if (token && path && body && !strcmp(token, "isantatoken") &&
                !strcmp(path, "/wp-json/vnt/v1/launcher/sync") && strstr(body, "\"presence\""))
                presence = strstr(body, "\"presence\"");
        }
        arenaFree(arena);
        return presence;
    }
    // The host's session port and the address the guest joined it at.
    int hostPort() {
        std::string log = host.log();
        size_t at = log.find("net: hosting on UDP port ");
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + 25);
    }
    std::string guestAddress() {
        std::string log = guest.log();
        size_t at = log.find("net: connected to the host at ");
        if (at == std::string::npos) return "";
        std::string rest = log.substr(at + 30);
        return rest.substr(0, rest.find(':'));
    }

    // The newest presence each launcher sent, for failure messages.
    std::string lastPresence() {
        std::string log = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
        std::string out;
        for (const char* token : {"isantatoken", "vierastoken"}) {
            size_t at = log.rfind(token);
            size_t body = at == std::string::npos ? at : log.find("\"body\"", at);
            if (body != std::string::npos) out += std::string(token) + ": " + log.substr(body, 900) + "\n";
        }
        return out;
    }

    // The host's installed game and its DOS program; nothing under res/, so
    // the host runs Debian's packaged emulator.
    bool installHostGame() {
        std::string data = host.data(), game = data + "/games/" + std::to_string(GAME_ID);
        for (const std::string& d : {data, data + "/library", data + "/games", game}) mkdir(d.c_str(), 0700);
        if (runProgram({"/usr/bin/nasm", "-f", "bin", "-o", game + "/GAME.COM",
                        std::string(RUVVA_SUPPORT_DIR) + "/play_dos_pattern.asm"})
                .status != 0)
            return false;
        return writeFile(data + "/library/" + std::to_string(GAME_ID) + ".toml",
                         "id = " + std::to_string(GAME_ID) + "\ntitle = \"" + kTitle + "\"\nversion = \"1.0\"\n");
    }

    // The service: both accounts, the players online from their syncs.
    void serve() {
        host.inst.signIn("isantatoken", HOST_ID, "Hanna");
        guest.inst.signIn("vierastoken", GUEST_ID, "Veikko");
        std::string pelit = host.inst.root.file("pelit");
        mkdir(pelit.c_str(), 0700);
        ASSERT_TRUE(writeFile(pelit + "/" + std::to_string(GAME_ID) + ".json", fileArray()));
        ASSERT_TRUE(service.start({"--sync"}));
        int port = service.port;
        std::string origin = service.origin;
        service.stop();
        std::string document = host.inst.root.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument(origin)));
        ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document, "--presence",
                                   "--account", "isantatoken=7", "--account", "vierastoken=8", "--name", "7=Hanna",
                                   "--name", "8=Veikko", "--pelit-dir", pelit}));
        // Both launchers sync every two seconds, so each sees the other soon.
        RunResult next = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary", "{\"next\":2}",
                                     service.origin + "/test/sync"},
                                    {}, 20);
        ASSERT_EQ(next.status, 0);
    }

    // The host shares its game: the library page (Ctrl+3) shows the Play
    // button; Online sits after it.
    void hostShares() {
        Picture page;
        int px = 0, py = 0;
        // Ctrl+3 again (the same page each time) until the button shows.
        bool found = retryUntil(
            60000, 1500,
            [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(host.sway), 20); },
            [&] { return host.shot("page", &page) && greenAt(page, 300, 300, OUTPUT_W - 580, 220, &px, &py) >= 2000; });
        ASSERT_TRUE(found) << "no Play button\n" << host.log();
        // Play is 210 wide, Online 180, two spacings apart.
        retryUntil(
            60000, 5000, [&] { host.click(px + 105 + 17 + 90, py); },
            [&] { return host.logHas("net: hosting on UDP port"); });
        ASSERT_TRUE(host.waitLog("net: hosting on UDP port", 20000)) << host.log();
        ASSERT_TRUE(host.waitLog("play: DOSBox runs on display", 30000)) << host.log();
    }

    // The host's game window shows the game's first picture.
    Picture hostGame;  // the host's game window before anyone joined
    void hostShowsTheGame(int rect[4]) {
        ASSERT_TRUE(swayStableRect(host.sway, kTitle, rect)) << host.log();
        Picture p;
        bool shown = waitFor(60000, [&] {
            if (!host.shot("host-game", &p)) return false;
            hostGame = p;
            return pixelsNear(p, kBlue, rect[0], rect[1], rect[2], rect[3] / 2) > rect[2] * rect[3] / 8 &&
                   pixelsNear(p, kGreen, rect[0], rect[1] + rect[3] / 2, rect[2], rect[3] / 2) > rect[2] * rect[3] / 8;
        });
        ASSERT_TRUE(shown) << "the host's game window never showed the game at " << rect[0] << "," << rect[1] << " "
                           << rect[2] << "x" << rect[3] << "\n" << host.log();
    }

    // The guest's people column offers the host's session: "Liity".
    void guestJoins() {
        Picture p;
        int jx = 0, jy = 0;
        // The people column is beside the library page (Ctrl+3, again
        // until the offer shows: the host's presence comes with a sync).
        bool offered = retryUntil(
            90000, 4000,
            [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(guest.sway), 20); },
            [&] { return guest.shot("people", &p) && greenAt(p, OUTPUT_W - 330, 60, 330, OUTPUT_H - 60, &jx, &jy) >= 800; });
        ASSERT_TRUE(offered) << "the guest is not offered the host's session\n" << guest.log() << "\n---\n"
                             << lastPresence();
        retryUntil(
            60000, 8000, [&] { guest.click(jx, jy); }, [&] { return guest.logHas("net: connected to the host"); });
        ASSERT_TRUE(guest.waitLog("net: connected to the host", 30000)) << guest.log() << "\n---\n" << host.log();
        ASSERT_TRUE(host.waitLog("net: Veikko (", 10000)) << host.log();
    }

    // The guest's game window shows the host's picture: the means of its
    // halves against the host's.
    void guestShowsTheHostsPicture(const int hostRect[4]) {
        Picture h, g;
        ASSERT_TRUE(host.shot("host-shared", &h));
        double top[3], bottom[3];
        h.mean(hostRect[0] + hostRect[2] / 4, hostRect[1] + hostRect[3] / 8, hostRect[2] / 2, hostRect[3] / 4, top);
        h.mean(hostRect[0] + hostRect[2] / 4, hostRect[1] + 5 * hostRect[3] / 8, hostRect[2] / 2, hostRect[3] / 4,
               bottom);
        int rect[4];
        ASSERT_TRUE(swayStableRect(guest.sway, kTitle, rect)) << guest.log();
        double gt[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
        bool same = waitFor(60000, [&] {
            if (!guest.shot("guest-game", &g)) return false;
            g.mean(rect[0] + rect[2] / 4, rect[1] + rect[3] / 8, rect[2] / 2, rect[3] / 4, gt);
            g.mean(rect[0] + rect[2] / 4, rect[1] + 5 * rect[3] / 8, rect[2] / 2, rect[3] / 4, gb);
            double d = 0;
            for (int c = 0; c < 3; c++) d += std::fabs(gt[c] - top[c]) + std::fabs(gb[c] - bottom[c]);
            return d < 24;
        });
        EXPECT_TRUE(same) << "guest " << gt[0] << "," << gt[1] << "," << gt[2] << " / " << gb[0] << "," << gb[1]
                          << "," << gb[2] << "; host " << top[0] << "," << top[1] << "," << top[2] << " / "
                          << bottom[0] << "," << bottom[1] << "," << bottom[2] << "\n" << guest.log();
    }

    void startBoth() {
        if (access("/usr/bin/dosbox", X_OK) != 0 || access("/usr/bin/nasm", X_OK) != 0 ||
            access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "the packaged DOS emulator, nasm or Xvfb is missing";
        ASSERT_TRUE(installHostGame());
        serve();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startPlayer(&host, service.origin)) << host.log();
        ASSERT_TRUE(startPlayer(&guest, service.origin)) << guest.log();
    }
};

// The guest joins the host's shared game from its people column and sees
// the host's picture in its own game window.
TEST_F(Join, GuestJoinsFromThePeopleColumnAndSeesTheHostsPicture) {
    startBoth();
    if (HasFatalFailure() || IsSkipped()) return;
    hostShares();
    if (HasFatalFailure()) return;
    int rect[4];
    hostShowsTheGame(rect);
    if (HasFatalFailure()) return;
    guestJoins();
    if (HasFatalFailure()) return;
    guestShowsTheHostsPicture(rect);
}

// The host opens its in-game overlay while the guest plays: the session
// panel lists the host and the guest. The host removes the guest there:
// the guest's session ends with its text, the panel lists the host alone,
// and the tickets of the guest's user are spent: no knock with them is
// answered, and a key that learnt the session cannot say hello.
TEST_F(Join, HostKicksTheGuestFromTheOverlayAndTheTicketIsSpent) {
    startBoth();
    if (HasFatalFailure() || IsSkipped()) return;
    hostShares();
    if (HasFatalFailure()) return;
    int rect[4];
    hostShowsTheGame(rect);
    if (HasFatalFailure()) return;
    guestJoins();
    if (HasFatalFailure()) return;
    guestShowsTheHostsPicture(rect);
    if (HasFatalFailure()) return;

    // The host's published session counts the guest.
    bool counted = waitFor(30000, [&] { return hostPresence().find("\"players\":2,\"max_players\":2") != std::string::npos; });
    EXPECT_TRUE(counted) << hostPresence();

    // Another join request of the guest's user reaches the host through
    // the service, with a ticket of the test's own: the first key that
    // knocks with it is answered and learns the session, as the guest did.
    std::string ticket = guestTicket();
    ASSERT_EQ(ticket.size(), (size_t)NET_TICKET_TEXT) << ticket;
    int port = hostPort();
    ASSERT_GT(port, 0) << host.log();
    uint8_t hostKey[NET_KEY];
    ASSERT_TRUE(hexKey(hostPresence(), hostKey)) << hostPresence();
    Udp udp;
    ASSERT_TRUE(udp.open(guestAddress(), port));
    uint8_t secret[NET_KEY], second[NET_KEY];
    ASSERT_TRUE(netKeyPairMake(secret, second));
    std::string own;
    {
        // 16 random bytes: half of a fresh public key.
        uint8_t unused[NET_KEY], bytes[NET_KEY];
        ASSERT_TRUE(netKeyPairMake(unused, bytes));
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < NET_TICKET_TEXT / 2; i++) own += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    }
    RunResult posted = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary",
                                   "[{\"from\":" + std::to_string(GUEST_ID) + ",\"ticket\":\"" + own +
                                       "\",\"candidates\":[\"127.0.0.1:9\"]}]",
                                   service.origin + "/test/signal?to=" + std::to_string(HOST_ID)},
                                  {}, 20);
    ASSERT_EQ(posted.status, 0) << posted.out;
    uint8_t knock[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(knock, secret, second, hostKey, own.c_str()));
    uint8_t sessionId[NET_SESSION_ID];
    bool invited = false;
    // The host polls the service every second or so: knock again until it
    // has the request and answers.
    for (long long end = testNowMs() + scaledMs(30000); !invited && testNowMs() < end;) {
        udp.send(knock, sizeof knock);
        uint8_t reply[2048];
        size_t n = udp.receive(reply, sizeof reply, 300);
        char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
        invited = n > 0 && netInvitationOpen(reply, n, secret, second, hostKey, own.c_str(), sessionId, fields) >= 0;
    }
    ASSERT_TRUE(invited) << "a live ticket gets no invitation\n" << host.log();
    // The host logs the second invitation after sending it.
    int invitations = 0;
    waitFor(
        10000, [&] { return (invitations = countOf(host.log(), "net: an invitation was sent to")) >= 2; }, 50);
    ASSERT_EQ(invitations, 2) << host.log();
    // The guest's ticket belongs to the guest's key: this key knocking with
    // it gets nothing. Judged by order: the answer to its own ticket, sent
    // right after, is the first thing that arrives.
    {
        uint8_t reply[2048];
        while (udp.receive(reply, sizeof reply, 300) > 0) {
        }
        uint8_t other[NET_KNOCK_SIZE];
        ASSERT_TRUE(netKnockBuild(other, secret, second, hostKey, ticket.c_str()));
        udp.send(other, sizeof other);
        udp.send(knock, sizeof knock);
        size_t n = udp.receive(reply, sizeof reply, scaledMs(10000));
        uint8_t id[NET_SESSION_ID];
        char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
        EXPECT_TRUE(n > 0 && netInvitationOpen(reply, n, secret, second, hostKey, own.c_str(), id, fields) >= 0)
            << "another key got an answer for the guest's ticket";
        while (udp.receive(reply, sizeof reply, 300) > 0) {
        }
    }

    // The overlay binding on the host's game window opens the panel.
    Picture open;
    bool opened = retryUntil(
        30000, 3000, [&] { host.key(KEY_F11); }, [&] { return host.logHas("overlay: open host=1 peers=1"); });
    ASSERT_TRUE(opened) << host.log();
    const int PANEL_W = std::min(rect[2] - 96, PANEL_MAX_W), PANEL_H = std::min(rect[3] - 64, PANEL_MAX_H);
    const int px = rect[0] + (rect[2] - PANEL_W) / 2, py = rect[1] + (rect[3] - PANEL_H) / 2;
    // The panel over the dimmed picture; two people rows: the host and
    // the guest.
    Ink hostRow, guestRow;
    waitFor(30000, [&] {
        if (!host.shot("overlay", &open)) return false;
        hostRow = inkOf(open, px + 20, py + PEOPLE_Y, 272, 52);
        guestRow = inkOf(open, px + 20, py + PEOPLE_Y + 56, 272, 52);
        return hostRow.pixels > 30 && guestRow.pixels > 30;
    });
    EXPECT_GT(hostRow.pixels, 30) << "no row for the host";
    EXPECT_GT(guestRow.pixels, 30) << "no row for the guest";
    // The session's running time in the header's slot before the key chip.
    EXPECT_GT(inkOf(open, px + PANEL_W - TIME_RIGHT, py + 20, 70, 24).pixels, 30) << "no session time";
    // Above the panel the game's picture is dimmed to 42 %.
    double before[3], dimmed[3];
    hostGame.mean(rect[0] + rect[2] / 2 - 100, rect[1] + 4, 200, 20, before);
    open.mean(rect[0] + rect[2] / 2 - 100, rect[1] + 4, 200, 20, dimmed);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(dimmed[c], before[c] * 0.42, 6) << "channel " << c;

    // "Poista" on the guest's row.
    bool kicked = retryUntil(
        30000, 3000, [&] { host.click(px + REMOVE_X, py + PEOPLE_Y + 56 + 26); },
        [&] { return host.logHas("net: Veikko was kicked"); });
    ASSERT_TRUE(kicked) << host.log();
    // The pointer off the people column, so that it hides nothing there.
    testInputMoveTo(&host.input, (uint32_t)(px + PANEL_W / 2), (uint32_t)(py + PANEL_H - 60), OUTPUT_W, OUTPUT_H);
    EXPECT_TRUE(guest.waitLog("net: Isäntä poisti sinut pelistä.", 10000)) << guest.log();
    // The guest's main window tells it on the status line and ends the
    // session.
    EXPECT_TRUE(guest.waitLog("launcher: Isäntä poisti sinut pelistä.", 10000)) << guest.log();
    // The panel lists the host alone.
    Picture alone;
    bool gone = waitFor(30000, [&] {
        return host.shot("overlay-alone", &alone) && inkOf(alone, px + 20, py + PEOPLE_Y + 56, 272, 52).pixels < 5 &&
               inkOf(alone, px + 20, py + PEOPLE_Y, 272, 52).pixels > 30;
    });
    EXPECT_TRUE(gone) << "the guest's row stays in the panel";
    // The host's published session has its place free again.
    bool refreshed = waitFor(30000, [&] { return hostPresence().find("\"players\":1,\"max_players\":2") != std::string::npos; });
    EXPECT_TRUE(refreshed) << hostPresence();
    // With nobody else the conversation column says so in a line of text
    // across its box ("Muita käyttäjiä ei ole paikalla."), not one letter.
    Ink notice = inkOf(alone, px + 300, py + NOTICE_Y, PANEL_W - 320, 80, 110);
    EXPECT_GT(notice.width(), 120) << "the notice of no other people is not written out";

    // The kicked user's tickets are spent: the key answered before the kick
    // knocks again with its ticket and gets nothing, the guest's ticket
    // with a fresh key gets nothing, and the key that learnt the session
    // says hello and is not let in, though a place is free now. (The guest
    // knocks every few hundred milliseconds while it joins: two seconds of
    // tries are many times what an answer needs.)
    uint8_t freshSecret[NET_KEY], fresh[NET_KEY];
    ASSERT_TRUE(netKeyPairMake(freshSecret, fresh));
    uint8_t spent[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(spent, freshSecret, fresh, hostKey, ticket.c_str()));
    char text[NET_SESSION_TEXT];
    netSessionText(sessionId, hostKey, text);
    uint8_t keys[2 * NET_KEY];
    ASSERT_TRUE(netSessionKeys(keys, secret, hostKey, hostKey, second, text, 0));
    NetPeer peer{udp.fd, udp.to, 1, {}, {}, 0, 0, 0, {}};
    netPeerKeysSet(&peer, keys);
    int answers = 0;
    for (int i = 0; i < 10; i++) {
        udp.send(knock, sizeof knock);
        udp.send(spent, sizeof spent);
        uint8_t hello[NET_HELLO_MIN + NET_HELLO_NAME_MAX];
        netHelloBuild(&peer, second, "Veikko", hello);
        uint8_t reply[2048];
        if (udp.receive(reply, sizeof reply, scaledMs(200)) > 0) answers++;
    }
    EXPECT_EQ(answers, 0) << "the kicked guest's ticket or key was answered";
    std::string log = host.log();
    EXPECT_EQ(countOf(log, "net: an invitation was sent to"), invitations) << log;
    EXPECT_EQ(countOf(log, ") joined"), 1) << log;
}

}  // namespace
