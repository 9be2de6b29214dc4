// The play history's stored form and the move to the front of a start.
#include "play/history.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/state.h"

// Turns the play history into colon-separated texts and back, and keeps its entries ordered with
// the latest start first. Loading takes the list from the state document and runs each text
// through the item parser; recording a start changes only the caller's array and count, so a save
// must follow for the document to see it. The array belongs to the caller and needs room for
// PLAY_HISTORY_MAX entries.
const char* const PLAY_HISTORY_KEY = "home.plays";

// A decimal number that is the whole text piece [p, end).
static bool wholeNumber(const char* p, const char* end, long long* out) {
    size_t n = (size_t)(end - p);
    // strtoll needs a terminated string, while the piece may end at a colon, hence the copy. A
    // 64-bit number takes at most 20 characters with its sign.
    char buffer[24];
    if (n == 0 || n >= sizeof buffer) return false;
    memcpy(buffer, p, n);
    buffer[n] = 0;
    char* stop = nullptr;
    errno = 0;
    long long v = strtoll(buffer, &stop, 10);
    // errno reports overflow, and the stop position rejects trailing characters as in "12a".
    if (errno || stop != buffer + n) return false;
    *out = v;
    return true;
}

bool playHistoryItemParse(const char* text, PlayHistoryEntry* out) {
    if (!text) return false;
    long long fields[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        const char* colon = strchr(p, ':');
        const char* end = colon ? colon : p + strlen(p);
        // The count is tested first, so a fifth field is refused before it could be stored past
        // the array.
        if (count == 4 || !wholeNumber(p, end, &fields[count])) return false;
        count++;
        if (!colon) break;
        p = colon + 1;
    }
    if (count != 3 && count != 4) return false;
    if (fields[0] < 1 || fields[0] > 2147483647LL) return false;
    PlayHistoryEntry e = {};
    e.gameId = (int32_t)fields[0];
    long long starts;
    // "7:3600:1700000000:3" is game 7 with 3600 seconds and 3 starts; the older "7:3:1700000000"
    // has the starts second and no seconds.
    if (count == 4) {
        e.totalSeconds = fields[1] < 0 ? 0 : fields[1];
        e.lastStart = fields[2];
        starts = fields[3];
    } else {
        starts = fields[1];
        e.lastStart = fields[2];
    }
    e.starts = starts >= 1 && starts <= 2147483647LL ? (int32_t)starts : 0;
    *out = e;
    return true;
}

void playHistoryParse(PlayHistoryEntry* entries, int32_t* count, const char* const* texts, int textCount) {
    *count = 0;
    for (int i = 0; texts && i < textCount && *count < PLAY_HISTORY_MAX; i++) {
        PlayHistoryEntry e;
        if (!playHistoryItemParse(texts[i], &e)) continue;
        bool duplicate = false;
        // The first item of a game wins; in a saved list that is the most recent one.
        for (int32_t k = 0; k < *count && !duplicate; k++) duplicate = entries[k].gameId == e.gameId;
        if (!duplicate) entries[(*count)++] = e;
    }
}

void playHistoryRecord(PlayHistoryEntry* entries, int32_t* count, int32_t gameId, int64_t now) {
    PlayHistoryEntry entry = {gameId, 1, now, 0};
    int32_t at = -1;
    for (int32_t i = 0; i < *count && at < 0; i++)
        if (entries[i].gameId == gameId) at = i;
    if (at >= 0) {
        // Copied out before the move below overwrites its slot; the seconds played are kept.
        entry = entries[at];
        entry.starts++;
        entry.lastStart = now;
    } else {
        at = *count < PLAY_HISTORY_MAX ? (*count)++ : PLAY_HISTORY_MAX - 1;
    }
    // Shifts only the entries ahead of the slot. For a new game in a full list at is 199, so
    // entries 0 to 198 move up and the last one is overwritten.
    memmove(&entries[1], &entries[0], (size_t)at * sizeof entry);
    entries[0] = entry;
}

void playHistoryLoad(PlayHistoryEntry* entries, int32_t* count, StateDoc* doc) {
    *count = 0;
    if (!doc) return;
    int n = 0;
    char** items = stateGetList(doc, PLAY_HISTORY_KEY, &n);
    playHistoryParse(entries, count, items, n);
}

void playHistorySave(const PlayHistoryEntry* entries, int32_t count, StateDoc* doc) {
    // Static, so the 16000 bytes stay off the stack; list only points into it.
    static char texts[PLAY_HISTORY_MAX][PLAY_HISTORY_TEXT_BYTES];
    const char* list[PLAY_HISTORY_MAX];
    if (!doc) return;
    if (count > PLAY_HISTORY_MAX) count = PLAY_HISTORY_MAX;
    for (int32_t i = 0; i < count; i++) {
        const PlayHistoryEntry& e = entries[i];
        snprintf(texts[i], sizeof texts[i], "%d:%lld:%lld:%d", e.gameId, (long long)e.totalSeconds,
                 (long long)e.lastStart, e.starts);
        list[i] = texts[i];
    }
    stateSetList(doc, PLAY_HISTORY_KEY, list, count);
}
