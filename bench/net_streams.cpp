// The sharing stream: the host's picture encoder (time per picture and the
// bytes it puts on the wire per second, sealing and IPv4/UDP headers
// included, before any pacing) for a 320 x 200 game at 70 Hz (a scrolling
// scene and a mostly static one) and a 640 x 480 game at 60 Hz, each
// centred in the 720 x 480 frame as the capture has it; the guest's decode
// of those pictures; and glass to glass on loopback, from the host's
// capture of a changed frame to the guest's picture showing it, with the
// real host and guest threads and the emulator's stand-in on a private Xvfb,
// quiet and again while a flood of knocks from 1,024 loopback addresses
// (forgeries and copies of the guest's own knock) reaches the host.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "net/streams.h"
#include "play/current.h"
#include "play/dos.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"

// Two groups of benchmarks feed one report. The stream scenes run encoder and guest decoder in
// turn on a single thread, pass the packets through a vector and leave averages in g_results. The
// glass to glass runs start real sessions around g_play and append one delay per round to g_glass
// or g_glassFlooded. main prints from these globals once the benchmarks have returned, so a scene
// that was filtered out or skipped gets no line. The constructor hands the arguments to
// playClientMaybeRun before main starts, ahead of the benchmark library's own parsing.
__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

// At 60 Hz the same count covers about 11.7 seconds; the rate stays right because streamScene
// divides by each scene's own hz.
constexpr int kPictures = 700;             // ten seconds at 70 Hz
constexpr double kMovingTargetMbit = 2.0;  // per guest
// NET_RATE_START_MAX is in bytes per second, hence the 8; glassToGlass starts its host with the
// same constant.
constexpr double kStartRateMbit = NET_RATE_START_MAX * 8 / 1e6;
constexpr double kGlassTargetMs = 10.0;
constexpr int kGlassRounds = 200;
// Ten seconds for each single wait, not for a whole run.
constexpr uint64_t kWaitNs = 10000000000ull;

struct Scene {
    const char* name;
    int width, height, hz;
    bool moving;
    double targetMbit;
    const char* targetIs;
};
// The position in this table is the index the BM_Stream functions pass and the slot used in
// g_results, so a new scene needs a larger g_results, a longer loop in main and a benchmark of its
// own.
const Scene kScenes[] = {
    {"320x200 at 70 Hz, scrolling", 320, 200, 70, true, kMovingTargetMbit, "per guest"},
    {"320x200 at 70 Hz, mostly static", 320, 200, 70, false, kMovingTargetMbit, "per guest, as the moving scene"},
    {"640x480 at 60 Hz, scrolling", 640, 480, 60, true, kStartRateMbit, "the rate a hosting starts with; paced above"},
};

struct Result {
    double encodeMs = 0, decodeMs = 0, mbit = 0;
    bool done = false;
};
Result g_results[3];
// Delays in milliseconds, in the order measured until main sorts them.
std::vector<double> g_glass, g_glassFlooded;
uint64_t g_floodKnocks = 0, g_floodKeyWork = 0;
constexpr int kFloodSources = 1024;

// Every payload of one picture, as a guest receives it.
struct Capture {
    std::vector<std::vector<uint8_t>> packets;
};
// Runs inside netPictureEncode, so the copying counts towards the encoder's time. The return of 1
// reports the payload as sent.
int captureSend(void* user, const uint8_t* payload, size_t length) {
    ((Capture*)user)->packets.emplace_back(payload, payload + length);
    return 1;
}

uint32_t dosColour(int c) {
    static const uint32_t ega[16] = {0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                                     0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff};
    return ega[c & 15];
}

// A side-scroller's picture: sky bands, a hill line, a brick ground and a
// status bar; offset moves the world left by that many pixels. The static
// scene keeps the world still and blinks a cursor in the status bar.
void sceneDraw(const Scene& s, int frame, uint8_t* rgba) {
    // Clears the whole frame, so the border around a smaller game is the same black in every
    // picture.
    memset(rgba, 0, (size_t)NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT * 4);
    // A 320 x 200 game starts at column 200, row 140; a 640 x 480 one at column 40, row 0.
    int ox = (NET_PICTURE_WIDTH - s.width) / 2, oy = (NET_PICTURE_HEIGHT - s.height) / 2;
    int offset = s.moving ? frame * 2 : 0;
    int bar = s.height - s.height / 10;
    for (int y = 0; y < s.height; y++) {
        uint8_t* row = rgba + ((size_t)(oy + y) * NET_PICTURE_WIDTH + ox) * 4;
        for (int x = 0; x < s.width; x++) {
            int wx = x + offset;
            // The hill line steps every 37 world pixels through five heights. For 200 rows, 200 /
            // 8 = 25 is multiplied by -2 to 2 and then halved, which puts the line at row 75, 88,
            // 100, 112 or 125.
            int hill = s.height / 2 + (int)(s.height / 8 * (((wx / 37) % 5) - 2) / 2);
            int c;
            // The bar is drawn from x, not wx, so it stands still while the world scrolls.
            if (y >= bar) c = ((x / 8 + y / 8) % 7 == 0) ? 15 : 1;
            else if (y < hill) c = y < s.height / 6 ? 9 : (y < s.height / 3 ? 11 : 3);
            else if (y < hill + 4) c = 10;
            else c = ((wx / 16 + (y / 8) % 2) % 2) ? 6 : 4;
            // A few sprites travel with the world.
            if ((wx % 97) < 12 && y > hill - 14 && y < hill) c = 14;
            // The cursor changes every 35 frames, half a second at 70 Hz: off for frames 0 to 34,
            // on for 35 to 69. The frames between are identical, which is what makes this scene
            // mostly static.
            if (!s.moving && y >= bar + 2 && y < bar + 10 && x >= 40 && x < 48 && (frame / 35) % 2) c = 15;
            uint32_t rgb = dosColour(c);
            row[x * 4] = (uint8_t)(rgb >> 16), row[x * 4 + 1] = (uint8_t)(rgb >> 8), row[x * 4 + 2] = (uint8_t)rgb;
            row[x * 4 + 3] = 255;
        }
    }
}

// Owns four zeroed buffers, sized for the largest guest picture and not for the scene. The
// destructor frees them, so an object must not be copied.
struct GuestPicture {
    NetGuestPictureState p{};
    GuestPicture() {
        size_t pixels = (size_t)NET_GUEST_MAX_WIDTH * NET_GUEST_MAX_HEIGHT;
        p.index = (uint8_t*)calloc(pixels, 1);
        p.rgba = (uint8_t*)calloc(pixels, 4);
        p.tileVersion = (uint16_t*)calloc(NET_GUEST_TILES, 2);
        p.waiting = (uint8_t*)calloc(NET_GUEST_TILES, 1);
    }
    ~GuestPicture() { free(p.index), free(p.rgba), free(p.tileVersion), free(p.waiting); }
};

void streamScene(benchmark::State& state, int which) {
    const Scene& s = kScenes[which];
    NetPictureEncoder* enc = (NetPictureEncoder*)calloc(1, sizeof(NetPictureEncoder));
    if (!enc || !netPictureEncoderInit(enc)) {
        state.SkipWithError("no encoder");
        // Serves both failures, since free accepts null.
        free(enc);
        return;
    }
    GuestPicture guest;
    Capture capture;
    NetSender sender{captureSend, &capture};
    uint64_t encodeNs = 0, decodeNs = 0, bytes = 0, pictures = 0;
    for (auto _ : state) {
        // The encoder is given a made-up clock that moves one frame interval per picture,
        // 14,285,714 ns at 70 Hz. It sees an evenly paced game however fast this loop runs.
        uint64_t now = 1000000000ull;
        for (int f = 0; f < kPictures; f++) {
            // Drawing the scene comes before t0 and so is in neither figure.
            sceneDraw(s, f, enc->rgba);
            // Without this the guest would decode the earlier pictures' packets again.
            capture.packets.clear();
            uint64_t t0 = clockNowNs();
            // The rate comes from this returned count, not from the sizes of the captured
            // payloads.
            bytes += netPictureEncode(enc, now, &sender);
            uint64_t t1 = clockNowNs();
            for (const auto& pk : capture.packets) {
                // The first byte of a payload tells its kind; kinds other than tiles and palette
                // are passed over.
                if (pk[0] == NET_PACKET_TILES) netGuestTilesApply(&guest.p, pk.data(), pk.size());
                else if (pk[0] == NET_PACKET_PALETTE) netGuestPaletteApply(&guest.p, pk.data(), pk.size());
            }
            uint64_t t2 = clockNowNs();
            encodeNs += t1 - t0;
            decodeNs += t2 - t1;
            pictures++;
            now += 1000000000ull / (uint64_t)s.hz;
        }
    }
    netPictureEncoderFree(enc);
    free(enc);
    Result& r = g_results[which];
    r.encodeMs = (double)encodeNs / 1e6 / (double)pictures;
    r.decodeMs = (double)decodeNs / 1e6 / (double)pictures;
    // Divides by the game's time, not the time the loop took: 700 pictures at 70 Hz are 10
    // seconds, so 2,500,000 bytes would give 2.0 Mbit/s.
    r.mbit = (double)bytes * 8 / 1e6 / ((double)pictures / s.hz);
    r.done = true;
    state.counters["encode_ms"] = r.encodeMs;
    state.counters["decode_ms"] = r.decodeMs;
    state.counters["mbit_s"] = r.mbit;
}

void BM_Stream320Scrolling(benchmark::State& state) { streamScene(state, 0); }
void BM_Stream320Static(benchmark::State& state) { streamScene(state, 1); }
void BM_Stream640Scrolling(benchmark::State& state) { streamScene(state, 2); }

// Reads exactly 32 bytes and gives 64 digits, high half first: 0xa3 becomes "a3".
std::string hex(const uint8_t* key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) out += digits[key[i] >> 4], out += digits[key[i] & 15];
    return out;
}

// Polls about every 100 microseconds, which also bounds how finely a delay can be timed. The last
// call after the deadline catches a condition that came true during the final sleep.
template <typename Done>
bool waitFor(uint64_t ns, Done done) {
    uint64_t until = clockNowNs() + ns;
    while (clockNowNs() < until) {
        if (done()) return true;
        usleep(100);
    }
    return done();
}

uint32_t guestPixel(NetSession* guest, int x, int y) {
    std::lock_guard<std::mutex> hold(guest->lock);
    // Until the guest has a full-width picture the answer is a value no 24-bit colour can equal,
    // so callers comparing colours simply keep waiting.
    if (guest->picture.width != NET_PICTURE_WIDTH) return 0xFFFFFFFFu;
    const uint8_t* p = guest->picture.rgba + ((size_t)y * NET_PICTURE_WIDTH + x) * 4;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Knocks from many loopback addresses at the host, paced so that loopback
// itself drops nothing, until stopped.
struct Flood {
    std::vector<int> sockets;
    std::vector<std::vector<uint8_t>> knocks;
    sockaddr_in to{};
    std::atomic<int> stop{0};
    std::atomic<uint64_t> sent{0};
    std::thread thread;
    // Needs a started host and a guest that already has its keys and ticket. On failure the
    // sockets opened so far stay in the vector for the destructor to close.
    bool start(const NetSession* host, const NetSession* guest) {
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)host->port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kFloodSources; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // One source address per socket. Linux treats the whole 127 block as loopback, so none
            // has to be configured first.
            a.sin_addr.s_addr = htonl(0x7F010000u + (uint32_t)i + 1);
            if (fd < 0 || bind(fd, (const sockaddr*)&a, sizeof a) != 0) {
                // This socket is not in the vector yet, so the destructor would miss it.
                if (fd >= 0) close(fd);
                return false;
            }
            sockets.push_back(fd);
        }
        uint8_t knock[NET_KNOCK_SIZE];
        // The first knock is built from the guest's real keys and ticket; the seven after it use
        // fresh keys and random tickets.
        if (!netKnockBuild(knock, guest->secretKey, guest->publicKey, host->publicKey, guest->ticket)) return false;
        knocks.emplace_back(knock, knock + sizeof knock);
        for (int i = 0; i < 7; i++) {
            uint8_t secret[NET_KEY], publicKey[NET_KEY];
            char ticket[NET_TICKET_TEXT + 1];
            netKeyPairMake(secret, publicKey);
            for (size_t j = 0; j < NET_TICKET_TEXT; j++) ticket[j] = "0123456789abcdef"[randombytes_uniform(16)];
            if (!netKnockBuild(knock, secret, publicKey, host->publicKey, ticket)) return false;
            knocks.emplace_back(knock, knock + sizeof knock);
        }
        // Started last: from here the thread reads sockets and knocks without a lock, so neither
        // may change while it runs.
        thread = std::thread([this] {
            size_t next = 0;
            // Answers are read into this and dropped. Each round empties every 64th socket, 16 of
            // the 1,024, so a full sweep takes 64 rounds.
            uint8_t buffer[1500];
            while (!stop.load()) {
                for (int i = 0; i < 256; i++, next++) {
                    // With 8 knocks and 1,024 sockets, a socket sends the same knock each time:
                    // sockets 0, 8, 16 and so on, 128 in all, repeat the guest's own.
                    const std::vector<uint8_t>& k = knocks[next % knocks.size()];
                    if (sendto(sockets[next % sockets.size()], k.data(), k.size(), 0, (const sockaddr*)&to,
                               sizeof to) == (ssize_t)k.size())
                        sent.fetch_add(1);
                }
                // The few answers are let go now and then, not on every round.
                for (size_t fd = (next / 256) % 64; fd < sockets.size(); fd += 64)
                    while (recv(sockets[fd], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                    }
                // 256 knocks and then at least 2 ms of sleep cap the flood at 128,000 knocks a
                // second.
                usleep(2000);
            }
        });
        return true;
    }
    ~Flood() {
        // The thread must have ended before the sockets close, or it could send on a descriptor
        // number already reused. It may never have started or been joined already, hence the
        // check.
        stop.store(1);
        if (thread.joinable()) thread.join();
        for (int fd : sockets) close(fd);
    }
};

// Host and guest on loopback; each round paints the game anew and times
// from the capture having it to the guest's picture showing it.
void glassToGlass(benchmark::State& state, bool flooded, std::vector<double>* out) {
    TempDir tmp;
    // Points STUN at this machine; it has to be set before the sessions start.
    setenv("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9", 1);
    // 204080 is the colour the guest's picture is later awaited with at its centre.
    playStandInLayout(tmp.path, "0,0,720,480,204080,0,0,0,0,ffffff,0", "720x480");
    g_play.pictureEvent = {-1, -1};
    g_play.soundEvent = {-1, -1};
    std::unique_ptr<NetSession> host{new NetSession()}, guest{new NetSession()};
    char reason[256] = "";
    Display* x = nullptr;
    // Each step runs only if the one before succeeded, so the host starts on a game that is
    // already up.
    bool ok = playStartIn(&g_play, tmp.file("game").c_str(), nullptr, tmp.file("bin").c_str()) &&
              playWaitForText(tmp.file("record.txt.client"), "ready", 15000) &&
              netHostStart(host.get(), &g_play, 2, NET_RATE_START_MAX, reason, sizeof reason);
    char address[64];
    snprintf(address, sizeof address, "127.0.0.1:%d", host->port);
    ok = ok && netJoinStart(guest.get(), 1, "Isäntä", "Mittari", address, hex(host->publicKey).c_str(), reason,
                            sizeof reason);
    Flood flood;
    // The flood begins before the guest's ticket is entered below, so the joining itself also
    // happens under it.
    if (ok && flooded && !flood.start(host.get(), guest.get())) {
        ok = false;
        snprintf(reason, sizeof reason, "the flood's loopback addresses could not be had");
    }
    if (ok) {
        // The host's threads are already running, so the entry is written under the lock. It
        // carries the guest's own ticket and lasts 45 seconds, well beyond the ten-second wait for
        // the connection.
        std::lock_guard<std::mutex> hold(host->lock);
        NetJoinEntry& e = host->joins[0];
        e.inUse = 1;
        e.userId = 5;
        snprintf(e.ticket, sizeof e.ticket, "%s", guest->ticket);
        e.expiresNs = clockNowNs() + 45000000000ull;
    }
    ok = ok && waitFor(kWaitNs, [&] { return guest->state.load() == NET_STATE_CONNECTED; });
    // Waiting for the first picture keeps the start of the stream out of the first round's time.
    ok = ok && waitFor(kWaitNs, [&] { return guestPixel(guest.get(), 360, 240) == 0x204080u; });
    char name[32];
    snprintf(name, sizeof name, ":%d", g_play.display);
    if (ok) x = XOpenDisplay(name);
    if (!x) {
        state.SkipWithError(reason[0] ? reason : "the guest never showed the host's game");
    } else {
        XGCValues values{};
        // By default drawing on the root window is clipped where child windows lie; this lets the
        // box show over the game's window.
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(x, DefaultRootWindow(x), GCSubwindowMode, &values);
        uint32_t colour = 0x204080;
        for (auto _ : state) {
            uint64_t before;
            {
                // The counter is read before painting, so that only a frame captured afterwards
                // can count.
                std::lock_guard<std::mutex> hold(g_play.frameMutex);
                before = g_play.frameCounter;
            }
            // A box in the middle changes colour, as a game's sprite would.
            colour = colour == 0xc03020u ? 0x30c040u : 0xc03020u;
            XSetForeground(x, gc, colour);
            // The box spans columns 320 to 399 and rows 200 to 279, around the pixel at 360, 240
            // that both waits read.
            XFillRectangle(x, DefaultRootWindow(x), gc, 320, 200, 80, 80);
            // Sends the buffered requests and waits until the server has handled them.
            XSync(x, False);
            uint64_t captured = 0;
            waitFor(kWaitNs, [&] {
                std::lock_guard<std::mutex> hold(g_play.frameMutex);
                const uint8_t* p = g_play.frame + ((size_t)240 * NET_PICTURE_WIDTH + 360) * 4;
                // A newer frame alone is not enough, as it may have been taken before the box was
                // painted; the colour must match too.
                if (g_play.frameCounter > before && ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]) == colour)
                    captured = clockNowNs();
                return captured != 0;
            });
            bool shown = waitFor(kWaitNs, [&] { return guestPixel(guest.get(), 360, 240) == colour; });
            uint64_t at = clockNowNs();
            if (!captured || !shown) {
                state.SkipWithError("a change never reached the guest");
                break;
            }
            // The clock starts at the capture, so painting and the capture's own lag are left out.
            // The report takes milliseconds, the benchmark library seconds.
            out->push_back((double)(at - captured) / 1e6);
            state.SetIterationTime((double)(at - captured) / 1e9);
        }
        XFreeGC(x, gc);
        XCloseDisplay(x);
    }
    if (flooded) {
        // Joining first makes the sent count final, and the host's count is read before its
        // session is stopped.
        flood.stop.store(1);
        if (flood.thread.joinable()) flood.thread.join();
        g_floodKnocks = flood.sent.load();
        g_floodKeyWork = host->keyWork.load();
    }
    netSessionStop(guest.get());
    // The host was started on g_play, so it stops before the game does.
    netSessionStop(host.get());
    playStop(&g_play);
}

void BM_GlassToGlass(benchmark::State& state) { glassToGlass(state, false, &g_glass); }
void BM_GlassToGlassFlooded(benchmark::State& state) { glassToGlass(state, true, &g_glassFlooded); }

// One iteration is already all 700 pictures.
BENCHMARK(BM_Stream320Scrolling)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Stream320Static)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Stream640Scrolling)->Unit(benchmark::kMillisecond)->Iterations(1);
// Manual time makes the library report the delay passed to SetIterationTime instead of the whole
// round.
BENCHMARK(BM_GlassToGlass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kGlassRounds);
BENCHMARK(BM_GlassToGlassFlooded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kGlassRounds);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int i = 0; i < 3; i++) {
        const Scene& s = kScenes[i];
        const Result& r = g_results[i];
        if (!r.done) continue;
        double interval = 1000.0 / s.hz;
        printf("net stream %s, encoder ms per picture: ours %.3f, target %.1f (the frame interval)\n", s.name, r.encodeMs,
               interval);
        printf("net stream %s, Mbit/s on the wire per guest: ours %.3f, target %.1f (%s)\n", s.name, r.mbit, s.targetMbit,
               s.targetIs);
        printf("net stream %s, guest decode ms per picture: ours %.3f, target %.1f (the frame interval)\n", s.name,
               r.decodeMs, interval);
    }
    if (!g_glass.empty()) {
        std::sort(g_glass.begin(), g_glass.end());
        // With 200 rounds this is element 100, the upper of the two middle values.
        double median = g_glass[g_glass.size() / 2];
        printf("net glass to glass on loopback (capture to the guest's picture), median ms: ours %.2f, target %.1f "
               "(slowest %.2f of %zu)\n",
               median, kGlassTargetMs, g_glass.back(), g_glass.size());
        // Nested here because the quiet median is the figure the flooded one is set against;
        // without a quiet run the flooded line is not printed.
        if (!g_glassFlooded.empty()) {
            std::sort(g_glassFlooded.begin(), g_glassFlooded.end());
            printf("net glass to glass under a knock flood from %d loopback addresses, median ms: ours %.2f, peer %.2f "
                   "(the same without the flood; %llu knocks, %llu key agreements)\n",
                   kFloodSources, g_glassFlooded[g_glassFlooded.size() / 2], median,
                   (unsigned long long)g_floodKnocks, (unsigned long long)g_floodKeyWork);
        }
    }
    return 0;
}
