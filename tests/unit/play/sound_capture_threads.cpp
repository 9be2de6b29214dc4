// Windows game sound for guests: tagged playback streams on a private
// sound server are found, recorded from their sink's monitor, mixed and
// appended to the share ring; untagged ones are left alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "play/session.h"
#include "play/sound_capture.h"
#include "play_sound_pulse.h"
#include "test_util.h"

// The sound server's client library is not built with the race detector:
// it hands its own mutexes between its threads through atomics the
// detector cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\nrace:pa_mutex_unlock\n"; }

// The time is split because tv_nsec must stay below one billion: 1500 ms becomes 1 s and 500000000
// ns. The remainder of an interrupted sleep is not asked for, so a handled signal ends the nap
// early.
static void napMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Linux keeps one numbered directory per live thread under /proc/self/task, so counting the names
// without a leading dot counts the threads of this process. A result of -1 means the directory
// could not be opened.
static int threadCount() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n;
}

// Gives a test its own session with a zeroed ring and an open event, on the private server. The
// list of games holds children not yet reaped, so a test that reaps one itself must also take it
// off the list.
class GuestSound : public PulseSuite {
protected:
    EnvGuard env;
    TempDir tmp;
    PlaySession* session = nullptr;
    std::vector<pid_t> games;
    // The baseline for the leak checks, counted at the end of SetUp before any recorder has been
    // started.
    int threadsBefore = 0;

    void SetUp() override {
        ASSERT_GT(pulse->pid, 0) << "pulseaudio did not start";
        env.set("PULSE_SERVER", pulse->server.c_str());
        session = new PlaySession();
        session->shareRing = (uint8_t*)calloc(1, PLAY_SHARE_RING_BYTES);
        ASSERT_TRUE(playEventOpen(&session->soundEvent));
        threadsBefore = threadCount();
    }
    void TearDown() override {
        for (pid_t pid : games) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        // gtest runs TearDown even when an assertion in SetUp failed, and the first one there
        // fires before the session exists.
        if (!session) return;
        // The stop comes before the event is closed and the ring freed, because the recorder
        // writes to both while it runs. Tests that have already stopped it reach this call a
        // second time.
        playWineSoundStop();
        playEventClose(&session->soundEvent);
        free(session->shareRing);
        delete session;
    }
    // A stand-in game sound: paplay of a tone, tagged as the Windows start
    // tags every program of the game ("" leaves it untagged).
    void play(double frequency, double peak, double seconds, const std::string& tag) {
        // The list size numbers the files, so tones playing together do not share one. After a pop
        // the number comes round again, by which time the earlier player has been reaped.
        std::string wav = tmp.file("tone" + std::to_string(games.size()) + ".wav");
        ASSERT_TRUE(toneWavWrite(wav, frequency, peak, seconds));
        std::vector<std::string> args = {"paplay", "--device=test", wav};
        // This is the child's whole environment. Nothing is inherited from the test process, so a
        // stream played with an empty tag has no session property from there either.
        std::vector<std::string> envText = {"PULSE_SERVER=" + pulse->server, "PATH=/usr/bin:/bin",
                                            "HOME=" + tmp.path};
        if (!tag.empty()) envText.push_back("PULSE_PROP_OVERRIDE=vnt.session=" + tag);
        std::vector<char*> argv, envp;
        // The pointers lead into the strings' own buffers, so args and envText must stay unchanged
        // and alive until the spawn returns. Both arrays need a closing null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), envp.data()), 0);
        // Reached only after a successful spawn, so TearDown does not signal a pid of 0, which
        // would hit the whole process group.
        games.push_back(pid);
    }
    // The recorder runs inside the test process, so the tag it must accept is this process's pid
    // in decimal.
    std::string own() { return std::to_string(getpid()); }
    // A running total in bytes, not a position in the ring: it is masked only when samples are
    // read. One stereo frame of 16-bit samples takes 4 bytes, hence the divisions by 4 in the
    // tests.
    uint64_t shareWritten() {
        std::lock_guard<std::mutex> lock(session->ringMutex);
        return session->shareWritten;
    }
    bool waitShare(uint64_t bytes, int ms) {
        return waitFor(ms, [&] { return shareWritten() >= bytes; }, 10);
    }
    // Waits for exactly this count, so too many matches fail just as too few do. Each poll runs
    // pactl again with the given arguments.
    bool waitText(const std::vector<std::string>& what, const std::string& needle, int count, int ms) {
        return waitFor(ms, [&] { return textCount(pulse->pactl(what), needle) == count; }, 20);
    }
    // A copy of frames [from, from + count) of the ring.
    std::vector<int16_t> ringFrames(uint64_t from, size_t count) {
        std::vector<int16_t> out(count * 2);
        std::lock_guard<std::mutex> lock(session->ringMutex);
        for (size_t i = 0; i < count * 2; i++) {
            // Here i counts samples, not frames: from 10 and i 3 give byte 46, the right sample of
            // frame 11. Masking each offset by itself lets a copy run across the end of the ring.
            uint64_t byte = (from * 4 + i * 2) & PLAY_SHARE_RING_MASK;
            memcpy(&out[i], session->shareRing + byte, 2);
        }
        return out;
    }
    // After the stop: no record stream, no client and no thread is left.
    void expectStoppedClean() {
        playWineSoundStop();
        // The server removes streams and clients in its own time, so its lists are polled, while
        // the thread count is compared once after both waits.
        EXPECT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 0, 30000))
            << pulse->pactl({"list", "source-outputs"});
        EXPECT_TRUE(waitText({"list", "clients"}, "application.name = \"VNT Ruvva\"", 0, 30000))
            << pulse->pactl({"list", "clients"});
        EXPECT_EQ(threadCount(), threadsBefore);
    }
};

TEST_F(GuestSound, TaggedStreamAlreadyPlayingIsRecorded) {
    play(1000, 0.5, 6, own());
    // The stream must be on the server before the recorder starts; otherwise this would test the
    // discovery of new streams instead.
    ASSERT_TRUE(waitText({"list", "sink-inputs"}, "vnt.session = \"" + own() + "\"", 1, 30000));
    playWineSoundStart(session);
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 1, 30000));
    std::string outputs = pulse->pactl({"list", "source-outputs"});
    EXPECT_NE(outputs.find("Sample Specification: s16le 2ch 44100Hz"), std::string::npos) << outputs;
    // Recorded from the monitor of the sink the game plays on.
    std::string sources = pulse->pactl({"list", "short", "sources"});
    size_t at = sources.find("test.monitor");
    ASSERT_NE(at, std::string::npos) << sources;
    size_t lineStart = sources.rfind('\n', at);
    // Each line of the short list starts with the index and a tab. Without a newline before the
    // match it stands on the first line, which starts at 0.
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::string monitorIndex = sources.substr(lineStart, sources.find('\t', lineStart) - lineStart);
    // The closing newline keeps index 1 from matching a line that says 12.
    EXPECT_NE(outputs.find("Source: " + monitorIndex + "\n"), std::string::npos) << outputs;
    EXPECT_EQ(textCount(pulse->pactl({"list", "clients"}), "application.name = \"VNT Ruvva\""), 1);

    const uint64_t start = shareWritten() / 4;
    // Waits for a full second past the start but measures the first half of it, so the 22050
    // frames read below are already written.
    ASSERT_TRUE(waitShare((start + 44100) * 4, 10000));
    EXPECT_EQ(shareWritten() % 4, 0u);
    std::vector<int16_t> mix = ringFrames(start, 22050);
    EXPECT_NEAR(toneLevel(mix.data(), 22050, 1000), 0.5, 0.05);
    // Nothing plays at 1700 Hz, so a level here would mean noise or distortion in the recording.
    EXPECT_LT(toneLevel(mix.data(), 22050, 1700), 0.01);
    int16_t peak = 0;
    for (size_t i = 0; i < mix.size(); i++) peak = std::max<int16_t>(peak, mix[i]);
    // Half of full scale is 0.5 * 32768 = 16384.
    EXPECT_NEAR(peak, 16384, 600);
    uint64_t wakes = 0;
    EXPECT_EQ(read(session->soundEvent.readFd, &wakes, sizeof wakes), (ssize_t)sizeof wakes);
    EXPECT_GT(wakes, 0u);
    expectStoppedClean();
}

TEST_F(GuestSound, SeveralTaggedStreamsAlreadyPlayingAreAllRecorded) {
    // The list answers for both before either sink's reply comes back.
    play(700, 0.3, 6, own());
    play(1300, 0.3, 6, own());
    ASSERT_TRUE(waitText({"list", "sink-inputs"}, "vnt.session = \"" + own() + "\"", 2, 30000));
    playWineSoundStart(session);
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 2, 30000))
        << pulse->pactl({"list", "source-outputs"});
    const uint64_t start = shareWritten() / 4;
    ASSERT_TRUE(waitShare((start + 44100) * 4, 10000));
    std::vector<int16_t> mix = ringFrames(start, 22050);
    // Two tones at 0.3 add up to 0.6 at most, below full scale, so the mix is not clamped and both
    // keep their level.
    EXPECT_NEAR(toneLevel(mix.data(), 22050, 700), 0.3, 0.05);
    EXPECT_NEAR(toneLevel(mix.data(), 22050, 1300), 0.3, 0.05);
    expectStoppedClean();
}

TEST_F(GuestSound, OtherProgramsAreNeverRecorded) {
    playWineSoundStart(session);
    // The recorder is connected before any game plays, so these streams have to be noticed as they
    // appear.
    ASSERT_TRUE(waitText({"list", "clients"}, "application.name = \"VNT Ruvva\"", 1, 30000));
    play(2000, 0.5, 6, "");                          // no tag
    play(3000, 0.5, 6, std::to_string(getpid() + 1)); // another launcher's game
    play(1000, 0.5, 6, own());
    // All three streams must be on the server first, or the absence of the two foreign tones would
    // prove nothing.
    ASSERT_TRUE(waitText({"list", "sink-inputs"}, "Sink Input #", 3, 30000));
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 1, 30000));
    const uint64_t start = shareWritten() / 4;
    ASSERT_TRUE(waitShare((start + 44100) * 4, 10000));
    std::vector<int16_t> mix = ringFrames(start, 22050);
    EXPECT_NEAR(toneLevel(mix.data(), 22050, 1000), 0.5, 0.05);
    EXPECT_LT(toneLevel(mix.data(), 22050, 2000), 0.01);
    EXPECT_LT(toneLevel(mix.data(), 22050, 3000), 0.01);
    EXPECT_EQ(textCount(pulse->pactl({"list", "source-outputs"}), "VNT Ruvva guest sound"), 1);
    expectStoppedClean();
}

TEST_F(GuestSound, FourStreamsAreSummedAndClampedAndAFifthIsIgnored) {
    playWineSoundStart(session);
    ASSERT_TRUE(waitText({"list", "clients"}, "application.name = \"VNT Ruvva\"", 1, 30000));
    // Half a second holds whole cycles of each tone, from 250 at 500 Hz to 850 at 1700 Hz, so they
    // stay separate when measured.
    const double tones[] = {500, 700, 1100, 1300, 1700};
    for (double f : tones) play(f, 0.6, 6, own());
    ASSERT_TRUE(waitText({"list", "sink-inputs"}, "vnt.session = \"" + own() + "\"", 5, 30000));
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 4, 30000));
    const uint64_t start = shareWritten() / 4;
    ASSERT_TRUE(waitShare((start + 44100) * 4, 10000));
    EXPECT_EQ(textCount(pulse->pactl({"list", "source-outputs"}), "VNT Ruvva guest sound"), 4);
    std::vector<int16_t> mix = ringFrames(start, 22050);
    int16_t high = 0, low = 0;
    // Steps over the right channel; the left one is enough to find both extremes.
    for (size_t i = 0; i < mix.size(); i += 2) {
        high = std::max(high, mix[i]);
        low = std::min(low, mix[i]);
    }
    // Four sines at 0.6 pass full scale and are held at its ends.
    EXPECT_EQ(high, 32767);
    // The mix uses the full 16-bit range, unlike soundConvert, whose lowest value is -32767.
    EXPECT_EQ(low, -32768);
    int present = 0;
    // The players are separate processes, so which four get recorded is left open. The limit of
    // 0.2 leaves room for the level lost to clamping.
    for (double f : tones)
        if (toneLevel(mix.data(), 22050, f) > 0.2) present++;
    EXPECT_EQ(present, 4);
    expectStoppedClean();
}

TEST_F(GuestSound, AStreamThatEndsDoesNotSilenceTheOthers) {
    playWineSoundStart(session);
    ASSERT_TRUE(waitText({"list", "clients"}, "application.name = \"VNT Ruvva\"", 1, 30000));
    play(700, 0.4, 1, own());
    play(1300, 0.4, 8, own());
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 2, 30000));
    int status = 0;
    ASSERT_EQ(waitpid(games[0], &status, 0), games[0]);
    // The pid is already reaped and may be given to another process, so TearDown must not signal
    // it.
    games.erase(games.begin());
    ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 1, 30000));
    const uint64_t start = shareWritten() / 4;
    ASSERT_TRUE(waitShare((start + 44100) * 4, 10000));
    // Skips the half second after the recorder dropped to one stream, so leftovers of the ended
    // tone stay out of the measurement.
    std::vector<int16_t> mix = ringFrames(start + 22050, 22050);
    EXPECT_NEAR(toneLevel(mix.data(), 22050, 1300), 0.4, 0.05);
    EXPECT_LT(toneLevel(mix.data(), 22050, 700), 0.01);
    expectStoppedClean();
}

TEST_F(GuestSound, RunsTwiceInOneProcess) {
    for (int round = 0; round < 2; round++) {
        playWineSoundStart(session);
        play(1000, 0.5, 3, own());
        ASSERT_TRUE(waitText({"list", "source-outputs"}, "VNT Ruvva guest sound", 1, 30000)) << round;
        const uint64_t start = shareWritten();
        // 4 * 4410 bytes is a tenth of a second of sound.
        ASSERT_TRUE(waitShare(start + 4 * 4410, 10000)) << round;
        expectStoppedClean();
        // The game has to go before the next round, which expects exactly one recorded stream.
        kill(games.back(), SIGTERM);
        waitpid(games.back(), nullptr, 0);
        games.pop_back();
    }
}

TEST_F(GuestSound, WithoutAServerTheGameRunsOnSilently) {
    std::string bad = "unix:" + tmp.path + "/no-such-socket";
    env.set("PULSE_SERVER", bad.c_str());
    playWineSoundStart(session);
    // A while in which a wrongly started reader would have written.
    napMs(scaledMs(100));
    EXPECT_EQ(shareWritten(), 0u);
    playWineSoundStop();
    EXPECT_EQ(threadCount(), threadsBefore);
    // Stopping twice, or with nothing started, is harmless.
    playWineSoundStop();
}
