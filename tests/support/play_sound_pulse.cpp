/*
 * Spawns a private PulseAudio daemon for the sound tests and supplies the tones to play and
 * measure through it. start fills in the folder, the socket address and the pid, then polls
 * through pactl until the daemon replies; pactl depends on that address and stop on that pid, so
 * start comes first. toneWavWrite and toneLevel are a pair that share the 44,100 Hz rate: one
 * writes a sine, the other tells how strongly a frequency is present in recorded frames.
 */
#include "play_sound_pulse.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "test_util.h"

extern char** environ;

bool PulseServer::start(const std::string& where) {
    folder = where;
    const std::string runtime = folder + "/runtime", home = folder + "/home";
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    server = "unix:" + folder + "/native";
    const std::string native = "module-native-protocol-unix socket=" + folder + "/native auth-anonymous=1";
    // With -n the daemon skips its default script, so just the two modules loaded here are
    // requested. The idle time of -1 keeps it up while no client is connected.
    std::vector<std::string> args = {"pulseaudio",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "-n",
                                     "--use-pid-file=no",
                                     "--log-target=file:" + folder + "/pulse.log",
                                     "--load=" + native,
                                     "--load=module-null-sink sink_name=test"};
    // These pointers refer into the strings of args, so args must not change until the spawn call
    // has returned; env and envText are tied in the same way.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid = 0;
        return false;
    }
    bool answered = false;
    // Each round asks the daemon for its info and, without a reply, checks whether it has already
    // exited. That check also reaps it, so pid becomes 0 at once and stop will not signal a number
    // that may belong to another process.
    waitFor(
        10000,
        [&] {
            answered = !pactl({"info"}).empty();
            int status;
            if (!answered && waitpid(pid, &status, WNOHANG) == pid) pid = 0;
            return answered || pid == 0;
        },
        50);
    if (answered) return true;
    stop();
    return false;
}

void PulseServer::stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    if (waitFor(5000, [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 50)) {
        pid = 0;
        return;
    }
    // SIGKILL cannot be caught, so the wait after it needs no time limit.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = 0;
}

// A command that succeeds without printing gives the same empty string as a failed one.
std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv, {"PULSE_SERVER=" + server}, 20);
    return r.status == 0 ? r.out : std::string();
}

// Matches do not overlap: "aa" occurs once in "aaa". The search advances by the needle's length,
// so needle must not be empty.
int textCount(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

// Low byte first, as WAV files need: 0x1234 becomes 34 12.
static void put16(std::string& s, uint16_t v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)(v >> 8));
}
static void put32(std::string& s, uint32_t v) {
    put16(s, (uint16_t)(v & 0xFFFF));
    put16(s, (uint16_t)(v >> 16));
}

bool toneWavWrite(const std::string& path, double frequency, double peak, double seconds) {
    // A frame is two channels of two bytes, so half a second is 22,050 frames and 88,200 bytes.
    const uint32_t frames = (uint32_t)(seconds * 44100), bytes = frames * 4;
    std::string s = "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36, plus the samples.
    put32(s, 36 + bytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, 2);
    put32(s, 44100);
    put32(s, 44100 * 4);
    put16(s, 4);
    put16(s, 16);
    s += "data";
    put32(s, bytes);
    for (uint32_t i = 0; i < frames; i++) {
        int16_t v = (int16_t)std::lround(peak * 32767.0 * std::sin(2 * M_PI * frequency * i / 44100.0));
        put16(s, (uint16_t)v);
        put16(s, (uint16_t)v);
    }
    return writeFile(path, s);
}

// Correlates the left channel with a cosine and a sine, so the phase of the tone does not matter.
// A sine of amplitude A sums to about A * count / 2, hence the factor 2 / count. The result is
// most exact over whole periods: 441 frames hold ten periods of 1000 Hz.
double toneLevel(const int16_t* frames, size_t count, double frequency) {
    if (count == 0) return 0;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; i++) {
        double x = frames[i * 2] / 32768.0, a = 2 * M_PI * frequency * (double)i / 44100.0;
        re += x * std::cos(a);
        im -= x * std::sin(a);
    }
    return 2 * std::sqrt(re * re + im * im) / (double)count;
}
