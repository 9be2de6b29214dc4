// The DOSBox log's tail, read for the size of the game's picture.
#include "play/log.h"

#include <cstdio>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"

// Finds the size of the game's picture in the DOSBox log and keeps it as the session's crop. The
// poll reads the end of the log into the session's buffer, has it searched for the last size, and
// stores the result under frameMutex only when it differs. A last entry that is incomplete or out
// of range yields no size, even if an earlier one was good, and the crop then stays as it was. The
// log is opened once and stays open in the session between polls.
bool playLogScaledSize(const char* text, size_t length, int* width, int* height) {
    static const char kKey[] = "scaled to ";
    const size_t keyLength = sizeof kKey - 1;
    const char* last = nullptr;
    for (size_t i = 0; i + keyLength <= length; i++)
        if (memcmp(text + i, kKey, keyLength) == 0) last = text + i;
    if (!last) return false;
    // Digits only, read by hand: the text need not end in a NUL.
    const char* p = last + keyLength;
    const char* end = text + length;
    auto number = [&](int* out) {
        long value = 0;
        int digits = 0;
        // Seven digits at most keep the value below 10000000, within an int.
        while (p < end && *p >= '0' && *p <= '9' && digits < 7) {
            value = value * 10 + (*p - '0');
            p++;
            digits++;
        }
        *out = (int)value;
        return digits > 0;
    };
    int w = 0, h = 0;
    if (!number(&w) || p >= end || *p != 'x') return false;
    p++;
    if (!number(&h)) return false;
    if (w < 1 || w > PLAY_FRAME_WIDTH || h < 1 || h > PLAY_FRAME_HEIGHT) return false;
    *width = w;
    *height = h;
    return true;
}

void playLogPoll(PlaySession* session) {
    uint64_t now = clockNowNs();
    if (session->lastLogPollNs != 0 && now - session->lastLogPollNs < PLAY_LOG_POLL_NS) return;
    // Set before the file is tried, so a log that does not exist yet is looked for again at the
    // same slow pace.
    session->lastLogPollNs = now;
    if (!session->dosboxLogPath[0]) return;
    if (!session->dosboxLog) {
        // The "e" closes the file on exec, so programs started later do not inherit it.
        session->dosboxLog = fopen(session->dosboxLogPath, "rbe");
        if (!session->dosboxLog) return;
    }
    FILE* file = session->dosboxLog;
    // The end is looked up on every poll because DOSBox keeps adding to the file.
    if (fseek(file, 0, SEEK_END) != 0) return;
    long end = ftell(file);
    if (end < 0) return;
    long from = end > (long)PLAY_LOG_TAIL_BYTES ? end - (long)PLAY_LOG_TAIL_BYTES : 0;
    if (fseek(file, from, SEEK_SET) != 0) return;
    size_t got = fread(session->logTail, 1, PLAY_LOG_TAIL_BYTES - 1, file);
    session->logTail[got] = 0;
    int width = 0, height = 0;
    if (!playLogScaledSize(session->logTail, got, &width, &height)) return;
    // Only this thread writes the crop, so reading it unlocked is safe.
    if (session->cropValid && session->cropWidth == width && session->cropHeight == height) return;
    {
        // The three fields change together for readers that hold the lock.
        std::lock_guard<std::mutex> lock(session->frameMutex);
        session->cropWidth = width;
        session->cropHeight = height;
        session->cropValid = 1;
    }
    // The position assumes a centred picture: 640x400 in a 720x480 screen is at 40,40.
    logWrite(LOG_INFO, __FILE__, __LINE__, "playLogPoll", "play: picture %dx%d at %d,%d in the %dx%d screen", width,
             height, (PLAY_FRAME_WIDTH - width) / 2, (PLAY_FRAME_HEIGHT - height) / 2, PLAY_FRAME_WIDTH,
             PLAY_FRAME_HEIGHT);
}
