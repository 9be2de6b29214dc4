#pragma once
// Sound of a Windows game for guests: the game plays straight to the sound
// server with its streams tagged by the launcher's process id; a loop of
// the sound server's client library records each tagged stream from its
// sink's monitor, mixes them and appends the mix to the share ring.
#include <cstdint>

struct PlaySession;
struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

constexpr int GUEST_SOUND_INPUTS_MAX = 4;
constexpr int GUEST_SOUND_PCM_SAMPLES = 65536;
constexpr int GUEST_SOUND_MIX_FRAMES_MAX = 2048;
constexpr uint32_t GUEST_SOUND_FRAGMENT_BYTES = 3528;  // 882 frames, 20 ms

struct GuestSoundInput {
    uint32_t inputIndex;  // the server's sink input index
    int16_t* pcm;         // GUEST_SOUND_PCM_SAMPLES
    int64_t fill;         // samples held
    pa_stream* stream;    // null until connected
    uint32_t sinkIndex;   // the sink it plays on
    int32_t asked;        // a record stream was tried for it
};

struct GuestSoundCapture {
    PlaySession* session;
    pa_threaded_mainloop* loop;
    pa_context* context;
    int32_t inputCount;
    GuestSoundInput inputs[GUEST_SOUND_INPUTS_MAX];
};

// Starts watching the server for the game's tagged streams. Failures only
// mean guests hear nothing; the game runs on.
void playWineSoundStart(PlaySession* session);
// Stops the loop, releases every stream and the connection and zeroes the
// record. Safe when nothing was started.
void playWineSoundStop();
