// DOS game sound: the FIFO reader, the share ring and the local speaker,
// against a private sound server and a stand-in game that writes a known
// signal into the FIFO the way the emulator's disk audio driver does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/boottrace.h"
#include "play/session.h"
#include "play/sound.h"
#include "play_sound_pulse.h"
#include "test_util.h"
#include "xserver/child.h"

static constexpr int kToneFrames = 22050;  // half a second after the two marker frames
static constexpr int kWriterFrames = kToneFrames + 2;

// Frame i of what the stand-in game writes: out-of-range markers, then a
// 1,000 Hz sine at half scale.
static void writerFrame(int i, float* lr) {
    static const float markers[2][2] = {{1.5f, -2.0f}, {0.25f, -0.25f}};
    if (i < 2) {
        lr[0] = markers[i][0];
        lr[1] = markers[i][1];
        return;
    }
    float v = (float)(0.5 * std::sin(2 * M_PI * 1000.0 * (i - 2) / 44100.0));
    lr[0] = v;
    lr[1] = -v;
}

static int16_t expectSample(float v) {
    double c = v < -1 ? -1 : v > 1 ? 1 : v;
    return (int16_t)std::trunc(c * 32767.0);
}

// The stand-in game: writes the signal into $SDL_DISKAUDIOFILE and ends.
__attribute__((constructor)) static void soundWriterEntry(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--sound-writer") != 0) return;
    const char* path = getenv("SDL_DISKAUDIOFILE");
    const char* driver = getenv("SDL_AUDIODRIVER");
    if (!path || !driver || strcmp(driver, "disk") != 0) _exit(3);
    int fd = open(path, O_WRONLY);
    if (fd < 0) _exit(4);
    std::vector<float> data((size_t)kWriterFrames * 2);
    for (int i = 0; i < kWriterFrames; i++) writerFrame(i, &data[(size_t)i * 2]);
    const uint8_t* bytes = (const uint8_t*)data.data();
    size_t left = data.size() * sizeof(float), at = 0;
    // Odd-sized writes, so the reader sees frames cut in the middle.
    while (left > 0) {
        size_t n = left < 1001 ? left : 1001;
        ssize_t w = write(fd, bytes + at, n);
        if (w <= 0) _exit(5);
        at += (size_t)w;
        left -= (size_t)w;
    }
    close(fd);
    _exit(0);
}

// The sound server's client library is not built with the race detector:
// it hands its own mutexes between its threads through atomics the
// detector cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\nrace:pa_mutex_unlock\n"; }

static void napMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

static int threadCount() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n;
}

// ---------------------------------------------------------------- pure steps

TEST(SoundConvert, ClampsScalesAndTruncates) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.5f, 32767},   {-2.0f, -32767}, {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16383},
                 {-0.5f, -16383}, {0.00002f, 0},   {-0.00002f, 0},  {0.0f, 0},       {NAN, 0}};
    for (const auto& c : cases) {
        float frame[2] = {c.in, c.in};
        int16_t out[2] = {1, 1};
        soundConvert(frame, 1, out);
        EXPECT_EQ(out[0], c.out) << c.in;
        EXPECT_EQ(out[1], c.out) << c.in;
    }
}

static void pushRamp(Speaker* s, int frames, int start = 0) {
    std::vector<int16_t> data((size_t)frames * 2);
    for (int i = 0; i < frames; i++) {
        data[(size_t)i * 2] = (int16_t)((start + i) % 3000 * 10);
        data[(size_t)i * 2 + 1] = (int16_t)(-((start + i) % 3000) * 10);
    }
    speakerPush(s, data.data(), (size_t)frames);
}

TEST(SpeakerPull, ReserveSetsRateAndStart) {
    struct Case {
        int reserve;
        bool plays;
        double consumed;
    } cases[] = {
        {0, false, 0},     {881, false, 0},   {882, true, 441.0},
        {1323, true, 443.205}, {1764, true, 445.41}, {60000, true, 445.41},
    };
    for (const Case& c : cases) {
        Speaker* s = speakerNew();
        ASSERT_NE(s, nullptr);
        pushRamp(s, c.reserve);
        int16_t block[SOUND_BLOCK_FRAMES * 2];
        double consumed = -1;
        EXPECT_EQ(speakerPull(s, block, &consumed), c.plays) << c.reserve;
        EXPECT_NEAR(consumed, c.consumed, 1e-9) << c.reserve;
        if (c.plays) {
            // Linear interpolation on the ramp: frame i sits at i * rate.
            double rate = c.consumed / 441.0;
            for (int i : {0, 1, 100, 440}) {
                double p = i * rate;
                EXPECT_EQ(block[i * 2], (int16_t)(std::floor(p) * 10 + (p - std::floor(p)) * 10)) << i;
                EXPECT_EQ(block[i * 2 + 1], (int16_t)-(std::floor(p) * 10 + (p - std::floor(p)) * 10)) << i;
            }
        }
        speakerFree(s);
    }
}

TEST(SpeakerPull, RunsDryAndWaitsForTheReserveAgain) {
    Speaker* s = speakerNew();
    pushRamp(s, 882 + 300);
    int16_t block[SOUND_BLOCK_FRAMES * 2];
    int played = 0;
    for (int i = 0; i < 10 && speakerPull(s, block, nullptr); i++) played++;
    EXPECT_GE(played, 1);
    EXPECT_EQ(s->ranDry, 1u);
    // Less than the reserve does not restart playback after running dry.
    pushRamp(s, 500);
    EXPECT_FALSE(speakerPull(s, block, nullptr));
    EXPECT_EQ(s->ranDry, 1u);
    pushRamp(s, 882);
    EXPECT_TRUE(speakerPull(s, block, nullptr));
    speakerFree(s);
}

TEST(SpeakerPull, AStutteringSourceIsOneStallUntilASecondHasPlayed) {
    Speaker* s = speakerNew();
    int16_t block[SOUND_BLOCK_FRAMES * 2];
    // Blocks that come just too late, many times over: one stall.
    for (int i = 0; i < 50; i++) {
        pushRamp(s, 882 + 100);
        while (speakerPull(s, block, nullptr)) {
        }
    }
    EXPECT_EQ(s->ranDry, 1u);
    // A second of steady sound, then it runs dry again: a new stall.
    pushRamp(s, SOUND_RATE + 2000);
    while (speakerPull(s, block, nullptr)) {
    }
    EXPECT_EQ(s->ranDry, 2u);
    speakerFree(s);
}

TEST(SpeakerPush, OverflowCountsDropsAndTheReportSaysSo) {
    Speaker* s = speakerNew();
    pushRamp(s, 882);
    int16_t block[SOUND_BLOCK_FRAMES * 2];
    ASSERT_TRUE(speakerPull(s, block, nullptr));  // reserve 882 -> 20 ms
    // A burst that puts the speaker more than a ring behind.
    pushRamp(s, SOUND_RING_FRAMES + 1000, 882);
    EXPECT_EQ(s->dropped, (uint64_t)(882 - 441 + 1000));
    ASSERT_TRUE(speakerPull(s, block, nullptr));

    StderrCapture early;
    speakerReport(s, SOUND_REPORT_NS - 1);  // not yet five seconds of the thread's clock
    EXPECT_EQ(early.take().find("sound ran dry"), std::string::npos);
    StderrCapture cap;
    speakerReport(s, SOUND_REPORT_NS);
    std::string line = cap.take();
    EXPECT_NE(line.find("play: sound ran dry 0 times, 1441 frames dropped; reserve 20 to 1486 ms"), std::string::npos)
        << line;
    // Nothing changed since: no line, and the reserve range starts over.
    StderrCapture quiet;
    speakerReport(s, 2 * SOUND_REPORT_NS);
    EXPECT_EQ(quiet.take().find("sound ran dry"), std::string::npos);
    speakerFree(s);
}

// ---------------------------------------------------------- with a real server

class PlaySoundServer : public PulseSuite {
protected:
    EnvGuard env;
    TempDir tmp;
    PlaySession* session = nullptr;

    void SetUp() override {
        ASSERT_GT(pulse->pid, 0) << "pulseaudio did not start";
        env.set("PULSE_SERVER", pulse->server.c_str());
        session = new PlaySession();
        session->shareRing = (uint8_t*)calloc(1, PLAY_SHARE_RING_BYTES);
        ASSERT_TRUE(playEventOpen(&session->soundEvent));
        snprintf(session->fifoPath, sizeof session->fifoPath, "%s/sound.fifo", tmp.path.c_str());
    }
    void TearDown() override {
        if (!session) return;
        playEventClose(&session->soundEvent);
        free(session->shareRing);
        delete session;
    }
    uint64_t shareWritten() {
        std::lock_guard<std::mutex> lock(session->ringMutex);
        return session->shareWritten;
    }
    bool waitShare(uint64_t bytes, int ms) {
        return waitFor(ms, [&] { return shareWritten() >= bytes; }, 10);
    }
    // Runs the reader against the stand-in game; checks the ring.
    void runReaderWithGame(bool expectSpeaker) {
        ASSERT_EQ(mkfifo(session->fifoPath, 0600), 0);
        const int threadsBefore = threadCount();
        std::thread reader(playAudio, session);
        char self[1024] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const char* argv[] = {self, "--sound-writer", nullptr};
        pid_t game = 0;
        ASSERT_TRUE(childSpawn(&game, (char* const*)argv, nullptr, nullptr, nullptr, session->fifoPath, nullptr, -1,
                               nullptr));

        // Half-way: the local stream is there (or not), with its format.
        ASSERT_TRUE(waitShare((uint64_t)kWriterFrames * 2, 15000));
        std::string inputs = pulse->pactl({"list", "sink-inputs"});
        const int threadsDuring = threadCount();
        if (expectSpeaker) {
            EXPECT_EQ(textCount(inputs, "application.name = \"VNT Ruvva\""), 1) << inputs;
            EXPECT_EQ(textCount(inputs, "media.name = \"game\""), 1) << inputs;
            EXPECT_NE(inputs.find("Sample Specification: s16le 2ch 44100Hz"), std::string::npos) << inputs;
            // The reader, the speaker and the client library's loop.
            EXPECT_GE(threadsDuring - threadsBefore, 3);
        } else {
            EXPECT_EQ(inputs.find("VNT Ruvva"), std::string::npos) << inputs;
            EXPECT_EQ(threadsDuring - threadsBefore, 1);  // the reader alone
        }
        // The pipe was shrunk so the game cannot run far ahead.
        int probe = open(session->fifoPath, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(fcntl(probe, F_GETPIPE_SZ), SOUND_PIPE_BYTES);
        close(probe);

        ASSERT_TRUE(waitShare((uint64_t)kWriterFrames * 4, 15000));
        int status = -1;
        ASSERT_EQ(waitpid(game, &status, 0), game);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        uint64_t wakes = 0;
        EXPECT_EQ(read(session->soundEvent.readFd, &wakes, sizeof wakes), (ssize_t)sizeof wakes);
        EXPECT_GT(wakes, 0u);

        session->stopFlag.store(1);
        reader.join();
        EXPECT_EQ(shareWritten(), (uint64_t)kWriterFrames * 4);
        const int16_t* ring = (const int16_t*)session->shareRing;
        int bad = 0;
        for (int i = 0; i < kWriterFrames && bad < 5; i++) {
            float lr[2];
            writerFrame(i, lr);
            if (ring[i * 2] != expectSample(lr[0]) || ring[i * 2 + 1] != expectSample(lr[1])) {
                ADD_FAILURE() << "frame " << i << ": " << ring[i * 2] << "," << ring[i * 2 + 1];
                bad++;
            }
        }
        EXPECT_EQ(ring[0], 32767);
        EXPECT_EQ(ring[1], -32767);
        EXPECT_NEAR(toneLevel(ring + 4, kToneFrames, 1000.0), 0.5, 0.02);

        // Nothing of the speaker stays behind.
        std::string after;
        waitFor(30000, [&] {
            after = pulse->pactl({"list", "sink-inputs"});
            return after.find("VNT Ruvva") == std::string::npos;
        }, 20);
        EXPECT_EQ(after.find("VNT Ruvva"), std::string::npos) << after;
        EXPECT_EQ(threadCount(), threadsBefore);
    }
};

TEST_F(PlaySoundServer, GameSoundReachesTheRingAndTheSpeaker) { runReaderWithGame(true); }

TEST_F(PlaySoundServer, WithoutAServerTheRingIsStillWritten) {
    std::string bad = "unix:" + tmp.path + "/no-such-socket";
    env.set("PULSE_SERVER", bad.c_str());
    StderrCapture cap;
    runReaderWithGame(false);
    std::string log = cap.take();
    EXPECT_NE(log.find("play: sound output failed: "), std::string::npos) << log;
}

TEST_F(PlaySoundServer, AMissingFifoEndsTheReaderAtOnce) {
    // No FIFO and no stop request: the reader still ends, and its speaker
    // goes with it.
    std::thread reader(playAudio, session);
    reader.join();
    EXPECT_EQ(shareWritten(), 0u);
    std::string after;
    waitFor(30000, [&] {
        after = pulse->pactl({"list", "sink-inputs"});
        return after.find("VNT Ruvva") == std::string::npos;
    }, 20);
    EXPECT_EQ(after.find("VNT Ruvva"), std::string::npos) << after;
}

static std::atomic<uint64_t> gFakeNow{1000000000ull};
static uint64_t fakeClock() { return gFakeNow.load(); }

TEST_F(PlaySoundServer, TheReaderKeepsToTheClockAndNeverRushesAfterAStall) {
    ASSERT_EQ(mkfifo(session->fifoPath, 0600), 0);
    clockSetOverride(fakeClock);
    std::thread reader(playAudio, session);
    char self[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* argv[] = {self, "--sound-writer", nullptr};
    pid_t game = 0;
    ASSERT_TRUE(childSpawn(&game, (char* const*)argv, nullptr, nullptr, nullptr, session->fifoPath, nullptr, -1,
                           nullptr));
    // The reader takes its start clock right after the speaker is open.
    bool open = waitFor(
        30000, [&] { return pulse->pactl({"list", "sink-inputs"}).find("VNT Ruvva") != std::string::npos; }, 20);
    ASSERT_TRUE(open);
    // Move the clock until the reader has begun; then, with the clock
    // standing still, nothing more is due, however much waits in the pipe.
    for (int i = 0; i < 50 && shareWritten() == 0; i++) {
        gFakeNow += 10000000ull;
        waitShare(4, 200);
    }
    ASSERT_GT(shareWritten(), 0u);
    // The quiet whiles below show that nothing more is written while the
    // clock stands still; there is no event to wait for.
    napMs(scaledMs(200));
    const uint64_t base = shareWritten();
    napMs(scaledMs(300));
    EXPECT_EQ(shareWritten(), base);
    // A 10 s stall: the reader catches up by the 882-frame lead only.
    gFakeNow += 10000000000ull;
    EXPECT_TRUE(waitShare(base + 882 * 4, 30000));
    napMs(scaledMs(300));
    EXPECT_EQ(shareWritten(), base + 882 * 4);
    // From there it goes on at the clock's pace: 5 ms is 220.5 frames.
    gFakeNow += 5000000ull;
    EXPECT_TRUE(waitShare(base + (882 + 220) * 4, 30000));
    napMs(scaledMs(300));
    EXPECT_GE(shareWritten(), base + (882 + 220) * 4);
    EXPECT_LE(shareWritten(), base + (882 + 221) * 4);

    session->stopFlag.store(1);
    reader.join();
    clockSetOverride(nullptr);
    kill(game, SIGTERM);
    waitpid(game, nullptr, 0);
}
