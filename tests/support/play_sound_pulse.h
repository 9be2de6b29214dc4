#pragma once
// A private sound server for the game sound tests: its own runtime folder,
// one silent sink, a socket that the test process and its children reach
// through PULSE_SERVER.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

struct PulseServer {
    pid_t pid = 0;
    std::string folder;
    std::string server;  // "unix:<folder>/native"
    // Starts the server and waits until it answers; false (and nothing
    // left running) when it does not.
    bool start(const std::string& folder);
    void stop();
    // pactl against this server; the output, or "" on failure.
    std::string pactl(const std::vector<std::string>& args) const;
};

// How many times needle occurs in text.
int textCount(const std::string& text, const std::string& needle);
// Writes a 16-bit stereo 44,100 Hz WAV file of a sine of the given
// frequency and peak (0..1) lasting the given seconds.
bool toneWavWrite(const std::string& path, double frequency, double peak, double seconds);
// Energy of frequency in the left channel of interleaved 16-bit stereo
// frames, normalised so that a full-scale sine gives about 1.
double toneLevel(const int16_t* frames, size_t count, double frequency);

// A test suite sharing one private sound server, started once before its
// tests and stopped after them.
class PulseSuite : public ::testing::Test {
protected:
    static inline TempDir* dir = nullptr;
    static inline PulseServer* pulse = nullptr;
    static void SetUpTestSuite() {
        dir = new TempDir();
        pulse = new PulseServer();
        // Sanitizer runtimes start a helper thread with the first thread;
        // have it before any thread count is taken.
        std::thread([] {}).join();
        pulse->start(dir->path);
    }
    static void TearDownTestSuite() {
        pulse->stop();
        delete pulse;
        delete dir;
    }
};
