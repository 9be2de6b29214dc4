// The problem report and the player count senders.
#include "views/reports.h"

#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "account/api.h"
#include "catalog/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "base/status.h"
#include "play/start.h"
#include "base/build_version.h"
#include "views/requests.h"
#include "base/text.h"

// The senders build a small JSON body in a stack buffer and hand it to apiRequest. Each kind has
// its own slot in g_requests, and a request still held there turns a new one of that kind away. A
// body that does not fit stops the send before the slot is touched. gameUnavailableReport sits on
// top of reportSend and turns its result into a mark on the game or a status text.
constexpr int32_t TEXT_SIGN_IN_TO_REPORT = 442;  // "Kirjaudu sisään, niin voit ilmoittaa ongelmasta."
constexpr int32_t TEXT_REPORT_NOT_SENT = 443;    // "Ilmoitusta ei voitu lähettää."
constexpr size_t ESCAPE_ROOM = 7;                // bytes kept free past the escaped text
constexpr size_t BOUND_TEXT_SIZE = 16;

// A null text gives an empty string. With a 64 byte buffer, plain text stops after 56 bytes: at 56
// used, one more byte plus the 7 kept free reaches 64.
void reportEscape(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    size_t used = 0;
    // Read as unsigned, because UTF-8 bytes of 128 and up would be negative in a signed char and
    // fall into the control byte branch.
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
        char piece[8];
        size_t n;
        if (*p < 32) {
            n = (size_t)snprintf(piece, sizeof piece, "\\u%04x", *p);
        } else if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = (char)*p;
            n = 2;
        } else {
            piece[0] = (char)*p;
            n = 1;
        }
        // Whole escapes only: a cut never leaves half of one.
        if (used + n + ESCAPE_ROOM >= size) break;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = 0;
}

// The buffers bound the escaped texts to 88, 412 and 56 bytes, 556 together out of the 800 that
// reportSend offers. The launcher version goes in unescaped, so it must hold no quote, backslash
// or control byte.
bool reportBody(int32_t gameId, const char* version, const char* file, const char* code, char* out, size_t size) {
    char v[REPORT_VERSION_BUFFER], f[REPORT_FILE_BUFFER], c[REPORT_CODE_BUFFER];
    reportEscape(version, v, sizeof v);
    reportEscape(file, f, sizeof f);
    reportEscape(code, c, sizeof c);
    int n = snprintf(out, size,
                     "{\"game_id\":%d,\"version\":\"%s\",\"file\":\"%s\",\"code\":\"%s\",\"launcher\":\"%s\","
                     "\"system\":\"%s\"}",
                     (int)gameId, v, f, c, kBuildVersionFull, "linux");
    // snprintf returns the length it wanted to write. A length equal to size is already cut, since
    // the terminator needs a byte as well.
    return n >= 0 && (size_t)n < size;
}

int reportSend(Account* account, int32_t gameId, const char* version, const char* file, const char* code) {
    ReportSlot* slot = &g_requests.report;
    if (!account || slot->request || !account->loggedIn) return 0;
    char body[REPORT_BODY_SIZE];
    if (!reportBody(gameId, version, file, code, body, sizeof body)) return 0;
    ApiCall call = {};
    call.method = 1;
    call.endpoint = "report";
    call.contentType = "application/json";
    call.body = body;
    call.bodyLength = strlen(body);
    call.timeoutSeconds = REPORT_SECONDS;
    slot->request = apiRequest(account, &call);
    // The slot is filled in even when no request started. Clearing done and ok keeps the outcome
    // of an earlier report from being taken for this one's.
    slot->gameId = gameId;
    strCopy(slot->code, code ? code : "", sizeof slot->code);
    slot->done = 0;
    slot->ok = 0;
    if (!slot->request) {
        LOGF(LOG_WARN, "report: the report for game %d could not be sent", (int)gameId);
        return 0;
    }
    return 1;
}

void gameUnavailableReport(const CatalogGame* game, const LibraryEntry* entry) {
    if (!game) return;
    if (!g_account.loggedIn) {
        statusSet("%s", uiText(TEXT_SIGN_IN_TO_REPORT));
        return;
    }
    // Leaves quietly while a report is under way; reportSend would return 0 for it, and the user
    // would read that the report could not be sent.
    if (g_requests.report.request) return;
    const char* version = gameVersionName(&g_pageFiles, game, entry);
    if (reportSend(&g_account, game->id, version ? version : "", "", "not-available")) {
        g_requests.reportMark = {game->id, REPORT_SENDING};
    } else {
        statusSet("%s", uiText(TEXT_REPORT_NOT_SENT));
    }
}

// The text goes into the JSON without quotes, as a number or the word null. Sixteen bytes hold the
// largest value, 2147483647, with its terminator.
static void boundText(int32_t value, char out[BOUND_TEXT_SIZE]) {
    if (value > 0) snprintf(out, BOUND_TEXT_SIZE, "%d", (int)value);
    else snprintf(out, BOUND_TEXT_SIZE, "null");
}

// A minimum of 2 and a maximum of 0 give {"min":2,"max":null}, which leaves the upper end open.
bool playerCountBody(int32_t minimum, int32_t maximum, char* out, size_t size) {
    char lo[BOUND_TEXT_SIZE], hi[BOUND_TEXT_SIZE];
    boundText(minimum, lo);
    boundText(maximum, hi);
    int n = snprintf(out, size, "{\"min\":%s,\"max\":%s}", lo, hi);
    return n >= 0 && (size_t)n < size;
}

void playerCountSend(int32_t gameId, int32_t minimum, int32_t maximum) {
    PlayerCountSlot* slot = &g_requests.players;
    if (slot->request || !g_account.loggedIn || !g_account.admin) return;
    char body[PLAYER_COUNT_BODY_SIZE];
    if (!playerCountBody(minimum, maximum, body, sizeof body)) return;
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "game/%d/pelaajalkm", (int)gameId);
    ApiCall call = {};
    call.method = 1;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    call.body = body;
    call.bodyLength = strlen(body);
    call.timeoutSeconds = REPORT_SECONDS;
    slot->request = apiRequest(&g_account, &call);
    slot->gameId = gameId;
    slot->done = slot->ok = 0;
    // The range and text from an earlier reply are wiped, so they cannot pass for the answer to
    // this request.
    slot->min = slot->minKnown = slot->max = slot->maxKnown = 0;
    slot->text[0] = 0;
}
