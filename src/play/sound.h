#pragma once
// Sound of a DOS game: the reader thread drains the session's sound FIFO at
// the wall clock's pace into the share ring for guests and into the
// speaker, which plays it on the local sound server with a small rate
// correction that keeps a steady reserve.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

struct PlaySession;
struct pa_simple;

constexpr int SOUND_RATE = 44100;
constexpr int SOUND_RING_FRAMES = 65536;  // frame n lives at n & SOUND_RING_MASK
constexpr uint64_t SOUND_RING_MASK = SOUND_RING_FRAMES - 1;
constexpr int SOUND_BLOCK_FRAMES = 441;   // 10 ms
constexpr size_t SOUND_BLOCK_BYTES = SOUND_BLOCK_FRAMES * 4;
constexpr int SOUND_RESERVE_FRAMES = 882; // 20 ms
constexpr double SOUND_RATE_MIN = 0.99;
constexpr double SOUND_RATE_MAX = 1.01;
constexpr int SOUND_PREROLL_BLOCKS = 4;
constexpr uint64_t SOUND_REPORT_NS = 5000000000ull;
constexpr int SOUND_IDLE_MS = 2;
constexpr int SOUND_PIPE_BYTES = 4096;
// The packaged emulator writes 4,096 bytes at a time, each write waiting for
// room for all of it: room for two keeps its sound from running dry.
constexpr int SOUND_PIPE_BYTES_PACKAGED = 8192;
constexpr size_t SOUND_READ_BYTES = 16384;
constexpr uint32_t SOUND_TARGET_BYTES = 7056;  // 40 ms in the server
// Running dry again before this much sound has played since the last time
// belongs to the same stall.
constexpr uint64_t SOUND_STALL_FRAMES = SOUND_RATE;

struct Speaker {
    pa_simple* stream;  // null only for a speaker made without a server
    std::mutex mutex;   // ring, written, readPos, primed, ranDry, dropped
    int16_t ring[SOUND_RING_FRAMES * 2];
    uint64_t written;   // frames ever written
    double readPos;     // frames, fractional
    int32_t primed;
    std::atomic<int32_t> quit;
    uint64_t ranDry;          // stalls: runs dry with a second of sound between them
    uint64_t playedSinceDry;  // frames played since the speaker last ran dry
    uint64_t dropped;
    std::thread thread;
    // The speaker thread's own report state.
    uint64_t reportNs;
    uint64_t reportedRanDry;
    uint64_t reportedDropped;
    int64_t reserveLow;   // -1 until a block was played in this interval
    int64_t reserveHigh;
};

// The sound reader thread of a DOS game; ends when stopFlag is set.
void playAudio(PlaySession* session);

// Opens the local stream and returns a speaker holding it, or null after
// logging the server's reason.
Speaker* speakerOpen();
// A speaker with no stream (the reader and the tests fill and drain it).
Speaker* speakerNew();
// Closes the stream (when any) and frees the speaker; the thread must have
// been joined.
void speakerFree(Speaker* speaker);
void speakerWrite(Speaker* speaker, const void* bytes, size_t length);
// The speaker thread; ends when quit is set.
void soundOutRun(Speaker* speaker);

// Converts frames of two floats to 16-bit stereo: clamped to -1..1, times
// 32,767, truncated toward zero.
void soundConvert(const float* in, size_t frames, int16_t* out);
// Appends frames to the speaker's ring; frames the speaker had not played
// yet that are overwritten count as dropped.
void speakerPush(Speaker* speaker, const int16_t* frames, size_t count);
// One step of playback: true with one block in out when enough is
// buffered; consumed (when given) gets the source frames it used.
bool speakerPull(Speaker* speaker, int16_t out[SOUND_BLOCK_FRAMES * 2], double* consumed);
// Logs the run-dry and drop counters when either changed since the last
// report and the report interval has passed; now is the thread's clock.
void speakerReport(Speaker* speaker, uint64_t now);

// Appends 16-bit stereo bytes to the session's share ring and wakes the
// session host.
void playShareAppend(PlaySession* session, const uint8_t* bytes, size_t length);
