// Sound of a DOS game: FIFO reader, share ring and local speaker.
#include "play/sound.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "play/session.h"

static void sleepMs(int ms) {
    struct timespec t = {0, (long)ms * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Reads two floats a frame and scales them to 16 bits, cutting the fraction: 0.5 becomes 16383 and
// -1 becomes -32767. The clamp must come before the cast, since a float outside the range of
// int16_t has no defined result.
void soundConvert(const float* in, size_t frames, int16_t* out) {
    for (size_t i = 0; i < frames * 2; i++) {
        float v = in[i];
        if (v != v) v = 0.0f;  // a NaN from a broken writer plays as silence
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        out[i] = (int16_t)(v * 32767.0f);
    }
}

// Adds converted sound to the ring that the session shares, overwriting the oldest bytes, and then
// wakes the reader. Without a ring it neither stores nor signals.
void playShareAppend(PlaySession* session, const uint8_t* bytes, size_t length) {
    if (!session->shareRing || length == 0) return;
    {
        std::lock_guard<std::mutex> lock(session->ringMutex);
        uint64_t at = session->shareWritten;
        size_t done = 0;
        while (done < length) {
            size_t index = (size_t)((at + done) & PLAY_SHARE_RING_MASK);
            // A run stops at the end of the ring and the rest continues at index 0. With at =
            // 262140 and 8 bytes, two runs of 4 are copied.
            size_t run = PLAY_SHARE_RING_BYTES - index;
            if (run > length - done) run = length - done;
            memcpy(session->shareRing + index, bytes + done, run);
            done += run;
        }
        session->shareWritten = at + length;
    }
    // Signalled after the lock is released, so the woken reader does not have to wait for it.
    wakeSignal(&session->soundEvent);
}

Speaker* speakerNew() {
    Speaker* speaker = new (std::nothrow) Speaker();
    if (!speaker) return nullptr;
    // -1 means no reserve has been measured yet; 0 would look like a real low mark.
    speaker->reserveLow = -1;
    speaker->reserveHigh = -1;
    return speaker;
}

// The output thread must have been joined or never started, because destroying a joinable
// std::thread ends the program.
void speakerFree(Speaker* speaker) {
    if (!speaker) return;
    if (speaker->stream) pa_simple_free(speaker->stream);
    delete speaker;
}

Speaker* speakerOpen() {
    pa_sample_spec format = {};
    format.format = PA_SAMPLE_S16LE;
    format.rate = SOUND_RATE;
    format.channels = 2;
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the sound server. Only tlength, the amount of sound to keep
    // buffered, is chosen here.
    attr.maxlength = (uint32_t)-1;
    attr.tlength = SOUND_TARGET_BYTES;
    attr.prebuf = (uint32_t)-1;
    attr.minreq = (uint32_t)-1;
    attr.fragsize = (uint32_t)-1;
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "VNT Ruvva", PA_STREAM_PLAYBACK, nullptr, "game", &format, nullptr, &attr, &error);
    if (!stream) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "speakerOpen", "play: sound output failed: %s", pa_strerror(error));
        return nullptr;
    }
    Speaker* speaker = speakerNew();
    if (!speaker) {
        pa_simple_free(stream);
        return nullptr;
    }
    speaker->stream = stream;
    return speaker;
}

// Blocks while the server's buffer is full, which is what paces soundOutRun. An error is only
// logged and the block is lost.
void speakerWrite(Speaker* speaker, const void* bytes, size_t length) {
    if (!speaker->stream) return;
    int error = 0;
    if (pa_simple_write(speaker->stream, bytes, length, &error) < 0)
        logWrite(LOG_WARN, __FILE__, __LINE__, "speakerWrite", "play: sound output stopped: %s", pa_strerror(error));
}

// Never waits for the output thread: when the ring is full the oldest frames give way. If 100
// frames too many arrive, readPos moves 100 ahead and dropped grows by 100.
void speakerPush(Speaker* speaker, const int16_t* frames, size_t count) {
    std::lock_guard<std::mutex> lock(speaker->mutex);
    double end = (double)(speaker->written + count);
    if (end - speaker->readPos > (double)SOUND_RING_FRAMES) {
        double newPos = end - (double)SOUND_RING_FRAMES;
        speaker->dropped += (uint64_t)(newPos - speaker->readPos);
        speaker->readPos = newPos;
    }
    for (size_t i = 0; i < count; i++) {
        size_t at = (size_t)((speaker->written + i) & SOUND_RING_MASK);
        speaker->ring[at * 2] = frames[i * 2];
        speaker->ring[at * 2 + 1] = frames[i * 2 + 1];
    }
    speaker->written += count;
}

// Fills one block, or returns false and leaves out alone when too little is queued. After running
// dry it stays silent until the whole reserve has built up again, so a slow source does not
// crackle block by block.
bool speakerPull(Speaker* speaker, int16_t out[SOUND_BLOCK_FRAMES * 2], double* consumed) {
    std::lock_guard<std::mutex> lock(speaker->mutex);
    double available = (double)speaker->written - speaker->readPos;
    if (!speaker->primed && available >= SOUND_RESERVE_FRAMES) speaker->primed = 1;
    // Nudges the playing speed to hold the queue at the reserve, absorbing drift between the two
    // clocks. A queue of exactly the reserve gives 1.0, and one half as large again gives 1.005
    // before the limits.
    double rate = 1.0 + (available - SOUND_RESERVE_FRAMES) / SOUND_RESERVE_FRAMES * 0.01;
    if (rate < SOUND_RATE_MIN) rate = SOUND_RATE_MIN;
    if (rate > SOUND_RATE_MAX) rate = SOUND_RATE_MAX;
    // The 2 extra frames cover the blend, which reads frame k + 1 as well as k, so it never
    // reaches past what was written.
    if (speaker->primed && available >= rate * SOUND_BLOCK_FRAMES + 2) {
        for (int i = 0; i < SOUND_BLOCK_FRAMES; i++) {
            // readPos keeps its fraction between blocks, so resampling continues smoothly. At p =
            // 10.25 the output is three quarters frame 10 and one quarter frame 11.
            double p = speaker->readPos + i * rate;
            double whole = std::floor(p);
            double f = p - whole;
            uint64_t k = (uint64_t)whole;
            size_t a = (size_t)(k & SOUND_RING_MASK), b = (size_t)((k + 1) & SOUND_RING_MASK);
            for (int c = 0; c < 2; c++) {
                double s0 = speaker->ring[a * 2 + c], s1 = speaker->ring[b * 2 + c];
                out[i * 2 + c] = (int16_t)(s0 + (s1 - s0) * f);
            }
        }
        speaker->readPos += rate * SOUND_BLOCK_FRAMES;
        speaker->playedSinceDry += SOUND_BLOCK_FRAMES;
        // Measured before this block is taken out; the marks cover the time since the last report.
        int64_t reserve = (int64_t)available;
        if (speaker->reserveLow < 0 || reserve < speaker->reserveLow) speaker->reserveLow = reserve;
        if (reserve > speaker->reserveHigh) speaker->reserveHigh = reserve;
        if (consumed) *consumed = rate * SOUND_BLOCK_FRAMES;
        return true;
    }
    if (speaker->primed) {
        // A source that stutters is one stall, not one per block.
        speaker->primed = 0;
        // The first stall counts, and later ones only after SOUND_STALL_FRAMES have played since
        // the previous one.
        if (speaker->ranDry == 0 || speaker->playedSinceDry >= SOUND_STALL_FRAMES) speaker->ranDry++;
        speaker->playedSinceDry = 0;
    }
    if (consumed) *consumed = 0;
    return false;
}

void speakerReport(Speaker* speaker, uint64_t now) {
    if (now - speaker->reportNs < SOUND_REPORT_NS) return;
    speaker->reportNs = now;
    uint64_t ranDry, dropped;
    int64_t low, high;
    {
        // The numbers are copied under the lock and logged after it, so writing the log cannot
        // hold up speakerPush. The marks restart each period even when nothing is logged.
        std::lock_guard<std::mutex> lock(speaker->mutex);
        ranDry = speaker->ranDry;
        dropped = speaker->dropped;
        low = speaker->reserveLow < 0 ? 0 : speaker->reserveLow;
        high = speaker->reserveHigh < 0 ? 0 : speaker->reserveHigh;
        speaker->reserveLow = -1;
        speaker->reserveHigh = -1;
    }
    if (ranDry != speaker->reportedRanDry || dropped != speaker->reportedDropped) {
        logWrite(LOG_INFO, __FILE__, __LINE__, "soundOutRun",
                 "play: sound ran dry %llu times, %llu frames dropped; reserve %d to %d ms",
                 (unsigned long long)ranDry, (unsigned long long)dropped, (int)(low * 1000 / SOUND_RATE),
                 (int)(high * 1000 / SOUND_RATE));
        speaker->reportedRanDry = ranDry;
        speaker->reportedDropped = dropped;
    }
}

void soundOutRun(Speaker* speaker) {
    int16_t block[SOUND_BLOCK_FRAMES * 2];
    speaker->reportNs = clockNowNs();
    while (!speaker->quit.load()) {
        if (speakerPull(speaker, block, nullptr)) speakerWrite(speaker, block, sizeof block);
        else sleepMs(SOUND_IDLE_MS);
        speakerReport(speaker, clockNowNs());
    }
}

static void speakerStop(Speaker* speaker) {
    if (!speaker) return;
    // The order matters: the thread uses the speaker until it has seen quit and been joined, so
    // freeing comes last.
    speaker->quit.store(1);
    if (speaker->thread.joinable()) speaker->thread.join();
    speakerFree(speaker);
}

// Reads the FIFO at the pace of the clock until stopFlag is set, and passes each batch to the
// share ring and the speaker. Without a speaker the share ring is still fed.
void playAudio(PlaySession* session) {
    // Non-blocking, so neither the open nor a read waits for a writer and stopFlag is always
    // polled.
    int fd = open(session->fifoPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int pipeBytes = session->dosPackaged ? SOUND_PIPE_BYTES_PACKAGED : SOUND_PIPE_BYTES;
    if (fd >= 0 && fcntl(fd, F_SETPIPE_SZ, pipeBytes) < 0)
        logWrite(LOG_WARN, __FILE__, __LINE__, "playAudio", "play: the sound pipe keeps its default size: %s",
                 strerror(errno));

    Speaker* speaker = speakerOpen();
    if (speaker) {
        static const uint8_t silence[SOUND_BLOCK_BYTES] = {};
        // Written before the output thread exists, so the stream has one writer at a time and the
        // silence covers the wait for the first reserve.
        for (int i = 0; i < SOUND_PREROLL_BLOCKS; i++) speakerWrite(speaker, silence, sizeof silence);
        speaker->quit.store(0);
        // A thread that cannot start leaves the game silent, not stopped.
        std::thread thread;
        bool started = true;
        try {
            thread = std::thread(soundOutRun, speaker);
        } catch (...) {
            started = false;
        }
        if (started) speaker->thread = std::move(thread);
        else {
            speakerFree(speaker);
            speaker = nullptr;
        }
    }
    if (fd < 0) {
        speakerStop(speaker);
        return;
    }

    static_assert(SOUND_READ_BYTES % 8 == 0, "whole frames fit the read buffer");
    uint8_t buffer[SOUND_READ_BYTES];
    int16_t converted[SOUND_READ_BYTES / 8 * 2];
    // The bundled build writes two floats a frame, the packaged emulator
    // two 16-bit samples.
    const size_t frameBytes = session->dosPackaged ? 4 : 8;
    size_t held = 0;  // bytes of an incomplete frame at the buffer start
    uint64_t consumed = 0;
    uint64_t start = 0;
    bool started = false;
    while (!session->stopFlag.load()) {
        uint64_t now = clockNowNs();
        if (!started) {
            start = now;
            started = true;
        }
        // The number of frames real time allows since start: half a second gives half of
        // SOUND_RATE. The 128-bit product cannot overflow in a long game.
        uint64_t due = (uint64_t)((unsigned __int128)(now - start) * SOUND_RATE / 1000000000ull);
        if (due > consumed + SOUND_RESERVE_FRAMES) {
            // Never rush after a stall: move the start so due is just ahead.
            uint64_t want = consumed + SOUND_RESERVE_FRAMES;
            // The division cuts off, so the new start may fall just short of want; the loop moves
            // it back by nanoseconds until due reaches it.
            start = now - (uint64_t)((unsigned __int128)want * 1000000000ull / SOUND_RATE);
            while ((uint64_t)((unsigned __int128)(now - start) * SOUND_RATE / 1000000000ull) < want) start--;
            due = want;
        }
        size_t ask = due > consumed ? (size_t)(due - consumed) * frameBytes : 0;
        if (ask > sizeof buffer - held) ask = sizeof buffer - held;
        if (ask < frameBytes) {
            sleepMs(SOUND_IDLE_MS);
            continue;
        }
        ssize_t got = read(fd, buffer + held, ask);
        // 0 means no writer has the pipe open and -1 usually that it is empty. Neither ends the
        // loop, so sound resumes when a writer returns.
        if (got <= 0) {
            sleepMs(SOUND_IDLE_MS);
            continue;
        }
        // A read may end inside a frame. With 8-byte frames, 3 bytes held and 18 read make 21: two
        // frames go out and 5 bytes wait for the next read.
        size_t total = held + (size_t)got;
        size_t frames = total / frameBytes;
        if (frames > 0) {
            if (frameBytes == 8) {
                float samples[SOUND_READ_BYTES / 4];
                // Copied rather than cast, because the byte buffer need not be aligned for floats.
                memcpy(samples, buffer, frames * 8);
                soundConvert(samples, frames, converted);
            } else {
                memcpy(converted, buffer, frames * 4);
            }
            playShareAppend(session, (const uint8_t*)converted, frames * 4);
            if (speaker) speakerPush(speaker, converted, frames);
        }
        held = total - frames * frameBytes;
        memmove(buffer, buffer + frames * frameBytes, held);
        // Counts whole frames only, so a split frame is counted once, when its last byte has
        // arrived.
        consumed += frames;
    }
    speakerStop(speaker);
    close(fd);
}
