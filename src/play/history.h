#pragma once
// The play history: one entry per game, most recent first, kept in the home
// page's state and stored under "home.plays" as "%d:%lld:%lld:%d" (game id,
// seconds played, last start, starts). Main thread only.
#include <cstddef>
#include <cstdint>

struct StateDoc;

constexpr int32_t PLAY_HISTORY_MAX = 200;
constexpr size_t PLAY_HISTORY_TEXT_BYTES = 80;
extern const char* const PLAY_HISTORY_KEY;  // "home.plays"

struct PlayHistoryEntry {
    int32_t gameId;
    int32_t starts;
    int64_t lastStart;  // Unix time
    int64_t totalSeconds;
};

// One stored item: the current form, or the older "id:starts:last" (read
// with 0 seconds); starts outside 1..2147483647 and negative seconds read as
// 0. False for an item that does not parse.
bool playHistoryItemParse(const char* text, PlayHistoryEntry* out);
// The stored list into entries (at most PLAY_HISTORY_MAX); unreadable items
// and later items of a game already listed are left out.
void playHistoryParse(PlayHistoryEntry* entries, int32_t* count, const char* const* texts, int textCount);
// Moves the game to the front with one more start at now, or inserts it
// (dropping the oldest of PLAY_HISTORY_MAX).
void playHistoryRecord(PlayHistoryEntry* entries, int32_t* count, int32_t gameId, int64_t now);
// Reads and writes the whole list under "home.plays" of a document.
void playHistoryLoad(PlayHistoryEntry* entries, int32_t* count, StateDoc* doc);
void playHistorySave(const PlayHistoryEntry* entries, int32_t count, StateDoc* doc);
