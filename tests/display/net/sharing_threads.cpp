// Sharing a running game on loopback: a DOS start with the emulator's
// stand-in (its window drawn into the private Xvfb) is hosted, guests join
// through knock, invitation and hello, receive the picture and the sound,
// and their keys reach the game; a full session refuses a guest, a forged
// packet is dropped, the pacing holds pictures back under a low rate, and
// leaving and stopping end every thread and socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "play/current.h"
#include "play/dos.h"
#include "views/game_input.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

// The game: a blue-grey screen with a red box 200 x 100 at (260, 190).
constexpr const char* kSpec = "0,0,720,480,204080,260,190,200,100,ff0000,0";

std::string hex(const uint8_t* key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) out += digits[key[i] >> 4], out += digits[key[i] & 15];
    return out;
}

struct Game {
    TempDir tmp;
    std::string record;
    Game() {
        setenv("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9", 1);
        playStandInLayout(tmp.path, kSpec, "720x480");
        record = tmp.file("record.txt.client");
        g_play.pictureEvent = {-1, -1};
        g_play.soundEvent = {-1, -1};
    }
    ~Game() { playStop(&g_play); }
    bool start() {
        if (!playStartIn(&g_play, tmp.file("game").c_str(), nullptr, tmp.file("bin").c_str())) return false;
        return playWaitForText(record, "ready", 15000);
    }
};

// What the service pump would hand the host for a guest's join signal.
void joinDeliver(NetSession* host, NetSession* guest, int userId, const char* name) {
    std::lock_guard<std::mutex> hold(host->lock);
    for (NetJoinEntry& e : host->joins) {
        if (e.inUse) continue;
        e.inUse = 1;
        e.userId = userId;
        snprintf(e.name, sizeof e.name, "%s", name);
        snprintf(e.ticket, sizeof e.ticket, "%s", guest->ticket);
        e.expiresNs = clockNowNs() + 45000000000ull;
        return;
    }
}

bool join(NetSession* host, NetSession* guest, int userId, const char* name) {
    char address[64], reason[256] = "";
    snprintf(address, sizeof address, "127.0.0.1:%d", host->port);
    bool ok = netJoinStart(guest, 1, "Isäntä", name, address, hex(host->publicKey).c_str(), reason, sizeof reason);
    EXPECT_TRUE(ok) << reason;
    if (ok) joinDeliver(host, guest, userId, name);
    return ok;
}

uint32_t guestPixel(NetSession* guest, int x, int y) {
    std::lock_guard<std::mutex> hold(guest->lock);
    if (guest->picture.width != 720) return 0xFFFFFFFFu;
    const uint8_t* p = guest->picture.rgba + ((size_t)y * 720 + x) * 4;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

bool socketClosed(int fd) { return fd < 0; }

// Float stereo into the game's sound pipe, as the emulator writes it.
void soundWrite(int fd, float value, int frames) {
    std::vector<float> samples((size_t)frames * 2, value);
    size_t bytes = samples.size() * sizeof(float), done = 0;
    uint64_t until = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    while (done < bytes && clockNowNs() < until) {
        ssize_t n = write(fd, (const uint8_t*)samples.data() + done, bytes - done);
        if (n > 0) done += (size_t)n;
        else sleepNs(2000000ull);
    }
}

TEST(Sharing, GuestsJoinSeeHearAndPlayThenEverythingEnds) {
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    std::unique_ptr<NetSession> host{new NetSession()};
    std::vector<std::unique_ptr<NetSession>> guests;
    for (int i = 0; i < 4; i++) guests.emplace_back(new NetSession());
    char reason[256] = "";
    ASSERT_TRUE(netHostStart(host.get(), &g_play, 4, 500000.0, reason, sizeof reason)) << reason;
    EXPECT_EQ(host->state.load(), NET_STATE_HOSTING);

    ASSERT_TRUE(join(host.get(), guests[0].get(), 21, "Aino\x1b[2J"));
    ASSERT_TRUE(waitFor(20000, [&] { return guests[0]->state.load() == NET_STATE_CONNECTED; }, 5))
        << "state " << guests[0]->state.load() << ": " << guests[0]->error;
    EXPECT_EQ(host->state.load(), NET_STATE_HOSTING_GUESTS);
    NetStatus status;
    ASSERT_TRUE(netSessionStatus(host.get(), &status));
    EXPECT_EQ(status.role, 1);
    ASSERT_EQ(status.count, 1);
    EXPECT_STREQ(status.entries[0].name, "Aino[2J");  // no control bytes reach the screen
    EXPECT_EQ(status.entries[0].userId, 21);
    EXPECT_STREQ(status.entries[0].address, "127.0.0.1");
    EXPECT_EQ(memcmp(status.entries[0].publicKey, guests[0]->publicKey, 32), 0);
    ASSERT_TRUE(netSessionStatus(guests[0].get(), &status));
    EXPECT_EQ(status.role, 2);
    EXPECT_EQ(memcmp(status.entries[0].publicKey, host->publicKey, 32), 0);

    // The picture: the red box and the background where the game has them.
    ASSERT_TRUE(waitFor(15000, [&] {
        return guestPixel(guests[0].get(), 360, 240) == 0xff0000u && guestPixel(guests[0].get(), 40, 40) == 0x204080u &&
               guestPixel(guests[0].get(), 259, 240) == 0x204080u && guestPixel(guests[0].get(), 460, 240) == 0x204080u;
    }, 5)) << std::hex << guestPixel(guests[0].get(), 360, 240) << " " << guestPixel(guests[0].get(), 40, 40);

    // The sound: a steady level from the game arrives as that level.
    int pipe = open(g_play.fifoPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0) << g_play.fifoPath;
    soundWrite(pipe, 0.25f, 8192);
    ASSERT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> hold(guests[0]->sound.lock);
        return guests[0]->sound.blocks >= 4 && abs(guests[0]->sound.lastFirst[0] - 8191) < 200 &&
               abs(guests[0]->sound.lastFirst[1] - 8191) < 200;
    }, 5));
    close(pipe);

    // A packet under the right address but sealed with other keys is dropped:
    // a forged bye does not remove the guest.
    {
        NetPeer forged{guests[0]->socket, {}, 1, {}, {}, 0, 0, 0, {}};
        forged.address.sin_family = AF_INET;
        forged.address.sin_port = htons((uint16_t)host->port);
        forged.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        uint8_t keys[64];
        for (int i = 0; i < 64; i++) keys[i] = (uint8_t)(i * 13 + 5);
        netPeerKeysSet(&forged, keys);
        uint8_t bye = NET_PACKET_BYE;
        ASSERT_TRUE(netPacketSend(&forged, &bye, 1));
    }
    // The guest's key reaches the game (A: X key code 38), after the forgery.
    guestKeySend(&guests[0]->input, 4, true);
    EXPECT_TRUE(playWaitForText(game.record, "key press 38", 10000));
    EXPECT_EQ(host->guestCount.load(), 1);
    // Escape never does.
    guestKeySend(&guests[0]->input, 41, true);
    guestKeySend(&guests[0]->input, 4, false);
    EXPECT_TRUE(playWaitForText(game.record, "key release 38", 10000));
    EXPECT_EQ(readFile(game.record).find("key press 9"), std::string::npos);

    // Two more fill the four places; the fourth guest is refused.
    ASSERT_TRUE(join(host.get(), guests[1].get(), 22, ""));
    ASSERT_TRUE(join(host.get(), guests[2].get(), 23, "Eero"));
    ASSERT_TRUE(waitFor(20000, [&] {
        return guests[1]->state.load() == NET_STATE_CONNECTED && guests[2]->state.load() == NET_STATE_CONNECTED;
    }, 5));
    EXPECT_EQ(host->guestCount.load(), 3);
    ASSERT_TRUE(netSessionStatus(host.get(), &status));
    ASSERT_EQ(status.count, 3);
    bool unnamed = false;
    for (int i = 0; i < 3; i++) unnamed |= strcmp(status.entries[i].name, "Pelaaja") == 0;
    EXPECT_TRUE(unnamed);  // an empty name joins under the hello's own default
    ASSERT_TRUE(join(host.get(), guests[3].get(), 24, "Neljäs"));
    ASSERT_TRUE(waitFor(20000, [&] { return host->refusedFull.load() > 0; }, 5));
    EXPECT_EQ(host->guestCount.load(), 3);
    EXPECT_EQ(guests[3]->state.load(), NET_STATE_JOINING);
    netSessionStop(guests[3].get());
    EXPECT_EQ(guests[3]->state.load(), NET_STATE_IDLE);

    // A guest leaving: its bye removes it from the host, and nothing of it runs.
    netSessionStop(guests[1].get());
    EXPECT_TRUE(socketClosed(guests[1]->socket));
    EXPECT_FALSE(guests[1]->thread.joinable());
    EXPECT_FALSE(guests[1]->soundThread.joinable());
    ASSERT_TRUE(waitFor(20000, [&] { return host->guestCount.load() == 2; }, 5));

    // The host stopping: the others hear its bye and end with that reason.
    netSessionStop(host.get());
    EXPECT_EQ(host->state.load(), NET_STATE_IDLE);
    EXPECT_TRUE(socketClosed(host->socket));
    EXPECT_FALSE(host->thread.joinable());
    EXPECT_EQ(host->guestCount.load(), 0);
    for (int i : {0, 2}) {
        NetSession* g = guests[(size_t)i].get();
        ASSERT_TRUE(waitFor(20000, [&] { return g->state.load() == NET_STATE_FAILED; }, 5)) << i;
        {
            std::lock_guard<std::mutex> hold(g->lock);
            EXPECT_STREQ(g->error, "the host ended the game");
        }
        EXPECT_FALSE(netSessionStatus(g, &status));
        netSessionStop(g);
        EXPECT_TRUE(socketClosed(g->socket));
        EXPECT_EQ(g->state.load(), NET_STATE_IDLE);
    }
}

TEST(Sharing, PacingHoldsPicturesBackUnderALowRate) {
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    std::unique_ptr<NetSession> host{new NetSession()}, guest{new NetSession()};
    char reason[256] = "";
    // 4,000 bytes/s: the first whole picture costs more than the next
    // 100 ms bring back, so the next due picture waits whenever it comes
    // (at 40,000 only a capture within 50 ms of the first picture waited).
    ASSERT_TRUE(netHostStart(host.get(), &g_play, 2, 4000.0, reason, sizeof reason)) << reason;
    ASSERT_TRUE(join(host.get(), guest.get(), 30, "Hidas"));
    ASSERT_TRUE(waitFor(20000, [&] { return guest->state.load() == NET_STATE_CONNECTED; }, 5));
    // The stand-in game's picture is still, so the test asks for whole
    // pictures again and again (as a refresh does), faster than the rate lets
    // them go: the game's own pace, slower still under the race detector,
    // does not decide whether the limit is reached.
    ASSERT_TRUE(waitFor(15000, [&] {
        host->refreshRequested.store(1);
        return host->picturesHeld.load() > 0 && host->picturesSent.load() > 0;
    }, 5));
    // The guest still gets the game's picture, only later.
    EXPECT_TRUE(waitFor(15000, [&] { return guestPixel(guest.get(), 360, 240) == 0xff0000u; }, 5));
    netSessionStop(guest.get());
    netSessionStop(host.get());
    EXPECT_TRUE(socketClosed(host->socket));
    EXPECT_TRUE(socketClosed(guest->socket));
}

}  // namespace
