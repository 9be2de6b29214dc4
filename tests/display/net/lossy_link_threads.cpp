// Sharing over a bad link: host and guest talk through a relay in this
// test that delays datagrams and drops a share of them. The test runs in a
// network namespace of its own with only loopback, so the host has no other
// address to offer and every datagram goes through the relay. Under loss
// and delay the host's rate backs off; once the link clears it recovers,
// the guest's picture comes to equal the host's frame, and both ends stop
// cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "play/current.h"
#include "play/dos.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"

// After the test headers: X defines names they use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

constexpr const char* kGamePicture = "0,0,720,480,204080,260,190,200,100,ff0000,0";
constexpr double kStreamRate = 60000.0;  // bytes/s: the busy corner alone needs more
constexpr int kNoiseX = 48, kNoiseY = 32, kNoiseW = 160, kNoiseH = 128;
constexpr size_t kRelayQueueMax = 8192;

std::string hex(const uint8_t* key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) out += digits[key[i] >> 4], out += digits[key[i] & 15];
    return out;
}

int udpBound() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (const sockaddr*)&a, sizeof a) != 0) return -1;
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, (sockaddr*)&a, &length);
    return ntohs(a.sin_port);
}

// The link: what the guest sends to the guest side goes to the host from
// the host side, and back. Each datagram waits the delay and a share of
// them is dropped (a fixed pseudo-random series).
struct Relay {
    int guestSide = -1, hostSide = -1;
    sockaddr_in host{}, guest{};
    bool guestKnown = false;
    std::atomic<int> dropPercent{0};
    std::atomic<int> delayMs{0};
    std::atomic<int> stop{0};
    std::atomic<uint64_t> dropped{0}, passed{0};
    std::thread thread;
    uint32_t random = 0x9E3779B9u;

    struct Held {
        uint64_t due;
        bool toHost;
        std::vector<uint8_t> bytes;
    };
    std::deque<Held> queue;

    bool start(int hostPort) {
        guestSide = udpBound();
        hostSide = udpBound();
        if (guestSide < 0 || hostSide < 0) return false;
        host.sin_family = AF_INET;
        host.sin_port = htons((uint16_t)hostPort);
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        thread = std::thread([this] { run(); });
        return true;
    }
    void end() {
        stop.store(1);
        if (thread.joinable()) thread.join();
        if (guestSide >= 0) close(guestSide);
        if (hostSide >= 0) close(hostSide);
        guestSide = hostSide = -1;
    }
    bool drop() {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return (int)(random % 100) < dropPercent.load();
    }
    void take(int fd, bool toHost, uint64_t now) {
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, (sockaddr*)&from, &length);
            if (n < 0) return;
            if (toHost) {
                guest = from;
                guestKnown = true;
            }
            if (drop() || queue.size() >= kRelayQueueMax) {
                dropped.fetch_add(1);
                continue;
            }
            queue.push_back(Held{now + (uint64_t)delayMs.load() * 1000000ull, toHost,
                                 std::vector<uint8_t>(buffer, buffer + n)});
        }
    }
    void run() {
        while (!stop.load()) {
            uint64_t now = clockNowNs();
            while (!queue.empty() && queue.front().due <= now) {
                Held& h = queue.front();
                if (h.toHost)
                    sendto(hostSide, h.bytes.data(), h.bytes.size(), 0, (const sockaddr*)&host, sizeof host);
                else if (guestKnown)
                    sendto(guestSide, h.bytes.data(), h.bytes.size(), 0, (const sockaddr*)&guest, sizeof guest);
                passed.fetch_add(1);
                queue.pop_front();
            }
            int timeout = 20;
            if (!queue.empty()) timeout = (int)std::min<uint64_t>(20, (queue.front().due - now) / 1000000ull + 1);
            pollfd fds[2] = {{guestSide, POLLIN, 0}, {hostSide, POLLIN, 0}};
            poll(fds, 2, timeout);
            now = clockNowNs();
            take(guestSide, true, now);
            take(hostSide, false, now);
        }
    }
};

// Paints a busy corner over the game (64 colours, pixel by pixel), as a
// scrolling game would; each seed a different picture.
struct Painter {
    Display* display = nullptr;
    XImage* image = nullptr;
    GC gc{};
    uint32_t seed = 1;
    bool open(int number) {
        char name[32];
        snprintf(name, sizeof name, ":%d", number);
        display = XOpenDisplay(name);
        if (!display) return false;
        char* data = (char*)malloc((size_t)kNoiseW * kNoiseH * 4);
        image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0, data, kNoiseW,
                             kNoiseH, 32, 0);
        XGCValues values{};
        values.subwindow_mode = IncludeInferiors;
        gc = XCreateGC(display, DefaultRootWindow(display), GCSubwindowMode, &values);
        return image != nullptr;
    }
    ~Painter() {
        if (image) XDestroyImage(image);
        if (display) {
            XFreeGC(display, gc);
            XCloseDisplay(display);
        }
    }
    static uint32_t colour(uint32_t c) { return ((c & 3) * 85u) << 16 | (((c >> 2) & 3) * 85u) << 8 | ((c >> 4) & 3) * 85u; }
    uint32_t cell(int cx, int cy) const {
        uint32_t v = (uint32_t)cx * 73856093u ^ (uint32_t)cy * 19349663u ^ seed * 83492791u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return colour(v >> 7);
    }
    void paint() {
        seed++;
        for (int y = 0; y < kNoiseH; y++)
            for (int x = 0; x < kNoiseW; x++) XPutPixel(image, x, y, cell(x, y));
        XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, kNoiseX, kNoiseY, kNoiseW, kNoiseH);
        XSync(display, False);
    }
};

struct Game {
    TempDir tmp;
    std::string record;
    Game() {
        setenv("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9", 1);
        playStandInLayout(tmp.path, kGamePicture, "720x480");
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

// A network namespace with loopback up and nothing else.
bool ownNetwork(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare: ") + strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) *why = std::string("loopback: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return up;
}

// Differing pixels between the guest's picture and the host's frame (RGB).
int pictureDifference(NetSession* guest) {
    std::vector<uint8_t> frame(PLAY_FRAME_BYTES);
    {
        std::lock_guard<std::mutex> hold(g_play.frameMutex);
        if (!g_play.frame) return -1;
        memcpy(frame.data(), g_play.frame, frame.size());
    }
    std::lock_guard<std::mutex> hold(guest->lock);
    if (guest->picture.width != PLAY_FRAME_WIDTH || guest->picture.height != PLAY_FRAME_HEIGHT) return -1;
    int differ = 0;
    for (size_t i = 0; i < (size_t)PLAY_FRAME_WIDTH * PLAY_FRAME_HEIGHT; i++)
        differ += memcmp(&frame[i * 4], guest->picture.rgba + i * 4, 3) != 0;
    return differ;
}

TEST(LossyLink, RateBacksOffAndRecoversAndThePictureConverges) {
    std::string why;
    if (!ownNetwork(&why)) GTEST_SKIP() << "no network namespace of our own (" << why << "); needs root";
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    Painter painter;
    ASSERT_TRUE(painter.open(g_play.display));
    painter.paint();

    std::unique_ptr<NetSession> host{new NetSession()}, guest{new NetSession()};
    char reason[256] = "";
    ASSERT_TRUE(netHostStart(host.get(), &g_play, 2, kStreamRate, reason, sizeof reason)) << reason;
    Relay relay;
    ASSERT_TRUE(relay.start(host->port));
    char address[64];
    snprintf(address, sizeof address, "127.0.0.1:%d", portOf(relay.guestSide));
    ASSERT_TRUE(netJoinStart(guest.get(), 1, "Isäntä", "Kaukana", address, hex(host->publicKey).c_str(), reason,
                             sizeof reason))
        << reason;
    {
        std::lock_guard<std::mutex> hold(host->lock);
        NetJoinEntry& e = host->joins[0];
        e.inUse = 1;
        e.userId = 77;
        snprintf(e.name, sizeof e.name, "Kaukana");
        snprintf(e.ticket, sizeof e.ticket, "%s", guest->ticket);
        e.expiresNs = clockNowNs() + 45000000000ull;
    }
    ASSERT_TRUE(waitFor(20000, [&] { return guest->state.load() == NET_STATE_CONNECTED; }, 5))
        << "state " << guest->state.load() << ": " << guest->error;
    {
        NetStatus status;
        ASSERT_TRUE(netSessionStatus(host.get(), &status));
        ASSERT_EQ(status.count, 1);
        EXPECT_EQ(status.entries[0].userId, 77);
        EXPECT_STREQ(status.entries[0].address, "127.0.0.1");
    }
    {
        // The host hears the guest at the relay's host side, nowhere else.
        std::lock_guard<std::mutex> hold(host->slots[0].peer.lock);
        EXPECT_EQ(ntohs(host->slots[0].peer.address.sin_port), portOf(relay.hostSide));
    }
    EXPECT_EQ((double)host->rateNow.load(), kStreamRate);

    // The game keeps changing the busy corner, about twice what the rate
    // carries, so pictures wait for the budget.
    uint64_t nextPaint = 0;
    auto painting = [&](int ms, auto done) {
        return waitFor(ms, [&] {
            if (clockNowNs() >= nextPaint) {
                painter.paint();
                nextPaint = clockNowNs() + 100000000ull;
            }
            return done();
        }, 5);
    };

    // Loss and delay: the rate falls.
    relay.delayMs.store(80);
    relay.dropPercent.store(25);
    EXPECT_TRUE(painting(30000, [&] { return host->rateNow.load() <= (uint64_t)(kStreamRate * 0.8); }))
        << "rate " << host->rateNow.load();
    EXPECT_GT(relay.dropped.load(), 0u);
    uint64_t lowest = host->rateNow.load();
    EXPECT_GE(lowest, 40000u);  // never below the floor
    EXPECT_EQ(guest->state.load(), NET_STATE_CONNECTED);

    // The link clears: while pictures wait for the budget, the rate climbs
    // back to what the guest may use.
    relay.dropPercent.store(0);
    relay.delayMs.store(0);
#if defined(__SANITIZE_THREAD__)
    // Under the race detector one busy picture takes the host ~100 ms to
    // encode; pongs wait that long, read as queueing delay, and keep the
    // rate down. The ordinary run measures the recovery; this one still
    // runs the back-off, the convergence and the stop under the detector.
    painting(2000, [] { return false; });
#else
    EXPECT_TRUE(painting(40000, [&] { return host->rateNow.load() >= (uint64_t)kStreamRate - 1; }))
        << "rate " << host->rateNow.load() << " after " << lowest;
#endif

    // The game stops changing: the guest's picture becomes the host's frame.
    painter.paint();
    uint32_t last = painter.cell(0, 0);
    ASSERT_TRUE(waitFor(60000, [&] {
        std::lock_guard<std::mutex> hold(g_play.frameMutex);
        const uint8_t* p = g_play.frame + ((size_t)kNoiseY * PLAY_FRAME_WIDTH + kNoiseX) * 4;
        return ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]) == last;
    }, 5));
    EXPECT_TRUE(waitFor(60000, [&] { return pictureDifference(guest.get()) == 0; }, 5))
        << pictureDifference(guest.get()) << " pixels differ";
    EXPECT_EQ(guest->state.load(), NET_STATE_CONNECTED);
    EXPECT_EQ(host->guestCount.load(), 1);

    netSessionStop(guest.get());
    ASSERT_TRUE(waitFor(10000, [&] { return host->guestCount.load() == 0; }, 5));
    netSessionStop(host.get());
    relay.end();
    EXPECT_LT(host->socket, 0);
    EXPECT_LT(guest->socket, 0);
    EXPECT_FALSE(host->thread.joinable());
    EXPECT_FALSE(guest->thread.joinable());
    EXPECT_FALSE(guest->soundThread.joinable());
    EXPECT_EQ(host->state.load(), NET_STATE_IDLE);
    EXPECT_EQ(guest->state.load(), NET_STATE_IDLE);
}

}  // namespace
