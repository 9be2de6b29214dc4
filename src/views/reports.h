#pragma once
// The small senders of the views: a problem report about a game, the
// game's player count range (administrators) and the screenshot upload
// (requests.h). One request of each kind at a time; the service pump reads
// the replies. Main thread only.
#include <cstddef>
#include <cstdint>

struct Account;
struct CatalogGame;
struct LibraryEntry;

constexpr size_t REPORT_VERSION_BUFFER = 96;
constexpr size_t REPORT_FILE_BUFFER = 420;
constexpr size_t REPORT_CODE_BUFFER = 64;
constexpr size_t REPORT_BODY_SIZE = 800;
constexpr size_t PLAYER_COUNT_BODY_SIZE = 160;
constexpr int32_t REPORT_SECONDS = 15;

// Escapes text into a JSON string body (no quotes around it): control
// bytes as \u00XX, '"' and '\\' with a backslash. A text is cut before the
// character whose escape would not leave 7 bytes of the buffer free.
void reportEscape(const char* text, char* out, size_t size);
// The report's JSON body; false when it does not fit.
bool reportBody(int32_t gameId, const char* version, const char* file, const char* code, char* out, size_t size);
// 1 when the report request started, else 0 (one in flight, or nobody
// signed in).
int reportSend(Account* account, int32_t gameId, const char* version, const char* file, const char* code);
// The game page's report that the game is not available for this system.
void gameUnavailableReport(const CatalogGame* game, const LibraryEntry* entry);
// The body of a player count change: a bound of 0 or below is null.
bool playerCountBody(int32_t minimum, int32_t maximum, char* out, size_t size);
// An administrator's player count range for a game.
void playerCountSend(int32_t gameId, int32_t minimum, int32_t maximum);
