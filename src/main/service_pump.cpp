// The service pump, one call per pass of the window loop, its steps in a
// fixed order: the order matters where one step reads what an earlier one
// left (the join requests of the previous call, a reply read before its
// outcome is shown, the catalogue before the library list follows it).
#include "main/service_pump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "app/state.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "chat/pump.h"
#include "controls/behavior.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "firewall/firewall.h"
#include "forum/forum.h"
#include "install/install.h"
#include "library/library.h"
#include "main/launcher.h"
#include "base/store.h"
#include "net/session.h"
#include "base/status.h"
#include "net/join_signal.h"
#include "prefs/prefs.h"
#include "sync/sync.h"
#include "ui/context.h"
#include "update/update.h"
#include "views/admin_editors.h"
#include "views/app.h"
#include "views/library_list.h"
#include "views/profile.h"
#include "views/home.h"
#include "base/text.h"

// Carries requests to the service from reply to visible result through the slots of g_requests. A
// slot's step polls the transfer, reads the reply into the slot, releases the request and sets
// done; later in the same call its outcome function clears done, applies the result and, where
// there is something to tell, sets the status line. Parsed JSON lives in a scratch arena that is
// freed between the two, so outcomes may use only what was copied into the slot. Between reading
// and most outcomes the sync may change the catalogue, so slots name a game by its id and the
// index is looked up afresh. servicePump holds this order and gathers from the steps whether the
// window needs a redraw.
UpdateWindowOpenHook g_updateWindowOpen;
// Both hooks may stay null: servicePump then takes 0 as the running game and skips the update
// window.
RunningGameHook g_runningGame;

// Status line texts of the user text table.
constexpr int32_t TEXT_UPLOAD_DONE = 82;     // "Kuvakaappaus lähetetty: %s"
constexpr int32_t TEXT_UPLOAD_FAILED = 83;   // "Kuvakaappauksen lähetys epäonnistui: %s"
constexpr int32_t TEXT_SAVED = 177;          // "Tallennettu tietokantaan: %s"
constexpr int32_t TEXT_SAVE_FAILED = 178;    // "Tallennus epäonnistui: %s"
constexpr int32_t TEXT_REPORT_FAILED = 443;  // "Ilmoitusta ei voitu lähettää."
constexpr int32_t TEXT_TERMS_FAILED = 470;   // "Luokan tallennus epäonnistui: %s"
constexpr int32_t TEXT_TERMS_DROPPED = 471;  // " | muutoksia jäi tallentamatta: "
// Both bounds are inclusive; a count outside them is stored as not known rather than clamped.
constexpr int32_t PLAYERS_MIN = 1, PLAYERS_MAX = 64;

// Cuts text that does not fit and always ends it with a zero; null is written as an empty string.
static void copyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// The catalogue's term list names by list index; 2 and 5 have none.
static const char* termListName(int32_t list) {
    switch (list) {
    case CATALOG_FACET_GENRES: return "genres";
    case CATALOG_FACET_THEMES: return "themes";
    case CATALOG_FACET_TAGS: return "tags";
    case CATALOG_FACET_LANGUAGES: return "languages";
    // Callers take null as a list to pass over: a reply's names are not read for it, a queued
    // change to it is left out, and applying skips it.
    default: return nullptr;
    }
}

// Linear search by id; ids of 0 or less never match, so 0 can stand for no game. The index holds
// only as long as the catalogue keeps its order, which is why servicePump carries the selection
// across a sync as an id.
static int32_t gameIndexOf(const GameCatalog* catalog, int32_t gameId) {
    if (gameId <= 0) return -1;
    for (uint32_t i = 0; i < catalog->live.gameCount; i++)
        if (catalog->live.games[i].id == gameId) return (int32_t)i;
    return -1;
}

// Null when the game is not in the live catalogue, which the outcome functions must expect: the
// game may have gone while its request was under way.
static CatalogGame* liveGame(int32_t gameId) {
    int32_t index = gameIndexOf(&g_catalog, gameId);
    return index >= 0 ? &g_catalog.live.games[index] : nullptr;
}

// ---- game file array save (steps 5 and 24) ----

void pumpFilesSaveRead(FilesSaveSlot* slot, int status, const char* body, size_t length, Arena* scratch) {
    // The body of an earlier reply is freed first and the slot starts as failed, so each path
    // below that does not set ok leaves a failure with no body.
    free(slot->body);
    slot->body = nullptr;
    slot->bodyLength = 0;
    slot->ok = 0;
    char error[JSON_ERROR_MAX];
    const JsonValue* reply = body && length ? jsonParse(scratch, body, length, error) : nullptr;
    const JsonValue* files = jsonMember(reply, "files");
    if (status == 200 && files && files->type == JSON_ARRAY) {
        // The reply text itself is kept, not the parsed values: the parse lives in the scratch
        // arena and the body belongs to the transfer, which filesSaveStep releases right after
        // this call. The extra byte holds the closing zero.
        char* copy = (char*)malloc(length + 1);
        if (copy) {
            memcpy(copy, body, length);
            copy[length] = 0;
            slot->body = copy;
            slot->bodyLength = length;
            slot->ok = 1;
            copyText(slot->text, sizeof slot->text, "OK");
            return;
        }
        LOGF(LOG_WARN, "main: the saved file array of game %d could not be kept: out of memory", slot->gameId);
        copyText(slot->text, sizeof slot->text, "out of memory");
        return;
    }
    // Only "error" speaks for this endpoint; its "message" is the server's own.
    const char* text = jsonMemberText(reply, "error");
    // The service's own text wins, then the status decides: a 403 without an error text gives "Not
    // allowed", and a 200 without a files array gives "HTTP error".
    copyText(slot->text, sizeof slot->text, text[0] ? text : status == 403 ? "Not allowed" : "HTTP error");
}

static bool filesSaveStep(Arena* scratch) {
    FilesSaveSlot* slot = &g_requests.files;
    if (!slot->request) return false;
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(slot->request, &status, &body, &length)) return false;
    // The reply must be read before httpRelease, since body points into the transfer.
    pumpFilesSaveRead(slot, status, body, length, scratch);
    httpRelease(slot->request);
    slot->request = nullptr;
    slot->done = 1;
    return true;
}

static void filesSaveOutcome() {
    FilesSaveSlot* slot = &g_requests.files;
    slot->done = 0;
    const CatalogGame* game = liveGame(slot->gameId);
    if (slot->ok && game && slot->body) {
        GameFiles* page = &g_pageFiles;
        // The page may hold another game's files by now; those are freed before the page takes
        // this game's id. When it already shows this game, the reply is applied over what is
        // there.
        if (page->gameId != slot->gameId) filesFree(page);
        page->gameId = slot->gameId;
        // The raw reply goes to the cache only after it could be applied, so a body that
        // filesApplyReply refuses does not replace the cached one.
        if (filesApplyReply(page, slot->body, slot->bodyLength))
            filesCacheWrite(g_catalog.cacheDir, slot->gameId, slot->body, slot->bodyLength);
        statusSet(uiText(TEXT_SAVED), game->title);
        adminFilesSaveDone(true);
    } else if (slot->ok) {
        // Saved on the service, only not shown here: still a success.
        statusSet(uiText(TEXT_SAVED), "");
        adminFilesSaveDone(true);
    } else {
        statusSet(uiText(TEXT_SAVE_FAILED), slot->text);
        adminFilesSaveDone(false);
    }
    // The slot owns the body, and this frees it on all three paths above.
    free(slot->body);
    slot->body = nullptr;
    slot->bodyLength = 0;
}

// ---- category changes (steps 6 and 26) ----

static void termsDrop(TermSlot* slot) {
    // Gives up the waiting changes and adds them to dropped, which termResult shows and resets.
    // The change that failed has already left the queue and is not counted: with three queued, the
    // first is sent, and its failure adds 2.
    slot->dropped += slot->count;
    slot->count = 0;
}

void pumpTermsRead(TermSlot* slot, int status, const JsonValue* reply, const char* error) {
    // Cleared first because an empty entry has a meaning later: pumpTermsApply takes the game out
    // of all terms of that list. A known list that the reply leaves out is therefore emptied too.
    memset(slot->names, 0, sizeof slot->names);
    const JsonValue* terms = jsonMember(reply, "terms");
    if (status == 200 && terms && terms->type == JSON_OBJECT) {
        slot->ok = 1;
        slot->error[0] = 0;
        for (int32_t list = 0; list < TERM_LISTS; list++) {
            const char* name = termListName(list);
            const JsonValue* entries = name ? jsonMember(terms, name) : nullptr;
            if (!entries || entries->type != JSON_ARRAY) continue;
            char* text = slot->names[list];
            size_t used = 0;
            for (uint32_t i = 0; i < entries->count; i++) {
                const char* entry = jsonMemberText(entries->values[i], "name");
                size_t length = strlen(entry);
                // An empty name or one that would pass the fill limit is left out by itself; the
                // loop goes on, so a shorter name after it can still fit.
                if (length == 0 || length + used > TERM_NAMES_FILL) continue;
                if (used) text[used++] = '\n';
                memcpy(text + used, entry, length);
                used += length;
                text[used] = 0;
            }
        }
        return;
    }
    slot->ok = 0;
    copyText(slot->error, sizeof slot->error, apiFailureText(error ? error : "", status));
    // One failed change ends the whole queue; the later ones are not tried.
    termsDrop(slot);
}

static bool termReplyStep(Arena* scratch) {
    TermSlot* slot = &g_requests.terms;
    if (!slot->request) return false;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(slot->request, &status, scratch, &reply);
    if (!error) return false;
    pumpTermsRead(slot, status, reply, error);
    httpRelease(slot->request);
    slot->request = nullptr;
    slot->done = 1;
    return true;
}

// The next queued change goes out once the last outcome has been shown.
static void termSendStep() {
    TermSlot* slot = &g_requests.terms;
    // One change is under way at a time. Waiting for done to clear as well keeps slot->sent and
    // the names intact until termResult has used them. The loop repeats only past changes that
    // name no list; a started or failed request returns.
    while (!slot->request && !slot->done && slot->count > 0 && g_account.loggedIn) {
        TermChange next = slot->queue[0];
        slot->count--;
        // The change leaves the queue before it is sent, and the others move up to keep their
        // order. count is already lowered here, so with three queued two entries are moved.
        memmove(slot->queue, slot->queue + 1, sizeof slot->queue[0] * (size_t)slot->count);
        const char* list = termListName(next.list);
        if (!list) {
            LOGF(LOG_WARN, "main: a category change of game %d names no list (%d); it is left out", next.gameId,
                 next.list);
            continue;
        }
        char endpoint[64], body[128];
        snprintf(endpoint, sizeof endpoint, "game/%d/terms", (int)next.gameId);
        // The list name comes from termListName's fixed words and the rest are numbers, so nothing
        // needs JSON escaping. Adding term 7 to the tags gives
        // {"list":"tags","term":7,"action":"add"}; an add value other than 1 asks for removal.
        snprintf(body, sizeof body, "{\"list\":\"%s\",\"term\":%d,\"action\":\"%s\"}", list, (int)next.term,
                 next.add == 1 ? "add" : "remove");
        ApiCall call = {};
        call.method = 1;
        call.endpoint = endpoint;
        call.contentType = "application/json";
        call.body = body;
        call.bodyLength = strlen(body);
        call.timeoutSeconds = PUMP_REQUEST_SECONDS;
        // termResult takes the game from this copy, because the queue entry is gone by the time
        // the reply arrives.
        slot->sent = next;
        slot->request = apiRequest(&g_account, &call);
        if (!slot->request) {
            slot->ok = 0;
            copyText(slot->error, sizeof slot->error, "The request could not start");
            termsDrop(slot);
            // A request that could not start is passed on as a finished failure, so termResult
            // reports it in the same call.
            slot->done = 1;
        }
        return;
    }
}

// Keeps the positions in rising order, as the catalogue builds them.
static bool facetGameInsert(CatalogFacet* facet, int32_t game) {
    uint32_t at = 0;
    while (at < facet->gameCount && facet->games[at] < game) at++;
    // A game already listed counts as success, which keeps the positions free of duplicates.
    // Otherwise at is the first larger position: putting 6 into 2, 5, 9 stops at index 2 and gives
    // 2, 5, 6, 9.
    if (at < facet->gameCount && facet->games[at] == game) return true;
    if (facet->gameCount == facet->gameCapacity) {
        // Capacity doubles from 1 (1, 2, 4, 8); this bound keeps the doubled value within int32_t.
        if (facet->gameCapacity > INT32_MAX / 2) return false;
        uint32_t capacity = facet->gameCapacity ? facet->gameCapacity * 2 : 1;
        int32_t* games = (int32_t*)realloc(facet->games, sizeof(int32_t) * capacity);
        // A failed realloc leaves the old array valid, so the facet keeps its games and only this
        // one is missing.
        if (!games) return false;
        facet->games = games;
        facet->gameCapacity = capacity;
    }
    memmove(facet->games + at + 1, facet->games + at, sizeof(int32_t) * (facet->gameCount - at));
    facet->games[at] = game;
    facet->gameCount++;
    return true;
}

// Stops at the first match, which is enough because facetGameInsert admits no duplicates. A game
// that is not listed changes nothing, and the capacity stays as it is.
static void facetGameRemove(CatalogFacet* facet, int32_t game) {
    for (uint32_t i = 0; i < facet->gameCount; i++) {
        if (facet->games[i] != game) continue;
        memmove(facet->games + i, facet->games + i + 1, sizeof(int32_t) * (facet->gameCount - i - 1));
        facet->gameCount--;
        return;
    }
}

// Copies length bytes and adds the zero, so the source need not end there. Null when there is no
// arena or no room in it; the copy lives as long as the arena.
static const char* arenaText(Arena* arena, const char* text, size_t length) {
    char* copy = arena ? (char*)arenaAlloc(arena, length + 1) : nullptr;
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// One list of one game: the names (split in place) into the facet table,
// the game into the facets it now belongs to and out of the others, and
// its display text.
static bool termsListApply(GameCatalog* catalog, int32_t index, int32_t list, const char* names) {
    CatalogHalf* live = &catalog->live;
    CatalogFacetTable* table = &live->facets[list];
    char text[TERM_NAMES_SIZE];
    copyText(text, sizeof text, names);
    // The pieces point into text. A name takes at least one character and a newline parts it from
    // the next, so a buffer of 8 with 7 characters in use holds at most 4 names, and half the size
    // plus one is always enough.
    const char* pieces[TERM_NAMES_SIZE / 2 + 1];
    int32_t count = 0;
    for (char* p = text; *p;) {
        char* end = strchr(p, '\n');
        if (end) *end = 0;
        if (*p) pieces[count++] = p;
        if (!end) break;
        p = end + 1;
    }
    // Turns false when something could not be stored; the rest is still applied, and the caller
    // logs the list as set only in part.
    bool whole = true;
    for (int32_t i = 0; i < count; i++) {
        size_t length = strlen(pieces[i]);
        // Only names the table does not have yet are added here. An overlong name gets no facet of
        // its own but still appears in the display text below.
        if (length > CATALOG_TERM_NAME_MAX || catalogFacetFind(table, pieces[i]) >= 0) continue;
        // The name moves to the live half's arena, since the piece lies in a local buffer that
        // ends with this call.
        const char* kept = arenaText(live->arena, pieces[i], length);
        JsonValue item = {};
        item.type = JSON_STRING;
        item.text = kept;
        JsonValue* items[1] = {&item};
        // catalogFacetAdd takes its names as a JSON array, so the single name is wrapped in an
        // array of one string.
        JsonValue array = {};
        array.type = JSON_ARRAY;
        array.count = 1;
        array.values = items;
        if (!kept || !catalogFacetAdd(table, &array, index)) whole = false;
    }
    // Allocated after the additions, so that new facets have a mark too. At least one byte is
    // asked for, because calloc of zero may return null and would look like a lack of memory.
    uint8_t* held = (uint8_t*)calloc(table->count ? table->count : 1, 1);
    if (held) {
        for (int32_t i = 0; i < count; i++) {
            int32_t at = catalogFacetFind(table, pieces[i]);
            if (at >= 0) held[at] = 1;
        }
        for (uint32_t i = 0; i < table->count; i++) {
            // Every facet of the list is settled, not only the named ones. With the facets Action,
            // Puzzle and RPG and the names Action and RPG, the marks are 1, 0, 1: the game leaves
            // Puzzle and is put into the other two unless already there.
            if (!held[i]) facetGameRemove(&table->items[i], index);
            else if (!facetGameInsert(&table->items[i], index)) whole = false;
        }
        free(held);
    } else {
        whole = false;
    }
    char joined[PUMP_DISPLAY_TEXT_MAX];
    size_t used = 0;
    joined[0] = 0;
    for (int32_t i = 0; i < count; i++) {
        int n = snprintf(joined + used, sizeof joined - used, "%s%s", used ? ", " : "", pieces[i]);
        // A name that does not fit ends the text. used still stands after the last whole name, and
        // only used bytes are copied, so a half-written name or its comma never shows.
        if (n < 0 || (size_t)n >= sizeof joined - used) break;
        used += (size_t)n;
    }
    const char* display = arenaText(live->arena, joined, used);
    // Without memory for the new text the game keeps its old one, although its facets have changed
    // already.
    if (!display) return false;
    CatalogGame* game = &live->games[index];
    switch (list) {
    case CATALOG_FACET_GENRES: game->genres = display; break;
    case CATALOG_FACET_THEMES: game->themes = display; break;
    case CATALOG_FACET_TAGS: game->tags = display; break;
    case CATALOG_FACET_LANGUAGES: game->languages = display; break;
    default: break;
    }
    return whole;
}

// Replaces all four named lists of the game with the given names; an empty string clears a list.
// False means only that the game is not in the catalogue; a list that could be set only in part is
// logged and still gives true.
bool pumpTermsApply(GameCatalog* catalog, int32_t gameId, const char names[TERM_LISTS][TERM_NAMES_SIZE]) {
    int32_t index = gameIndexOf(catalog, gameId);
    if (index < 0) return false;
    for (int32_t list = 0; list < TERM_LISTS; list++) {
        if (!termListName(list)) continue;
        if (!termsListApply(catalog, index, list, names[list]))
            LOGF(LOG_WARN, "catalog: the %s of game %d are set only in part: out of memory", termListName(list),
                 gameId);
    }
    // The views rebuild, and a sync reply sent before the edit is dropped.
    catalog->edits++;
    catalog->generation++;
    return true;
}

static void termResult() {
    TermSlot* slot = &g_requests.terms;
    slot->done = 0;
    if (slot->ok) {
        bool found = pumpTermsApply(&g_catalog, slot->sent.gameId, slot->names);
        LOGF(LOG_INFO, "catalog: the categories of game %d are %s", slot->sent.gameId,
             found ? "set" : "not in the catalogue");
        return;
    }
    if (slot->dropped > 0) {
        char line[STATUS_TEXT_SIZE];
        // The finished line goes to statusSet as an argument, not as its format, so a percent sign
        // in the service's text is shown as it is. The number after it is how many queued changes
        // were given up.
        snprintf(line, sizeof line, uiText(TEXT_TERMS_FAILED), slot->error);
        statusSet("%s%s%d", line, uiText(TEXT_TERMS_DROPPED), (int)slot->dropped);
        slot->dropped = 0;
    } else {
        // Without dropped changes the error stands alone.
        statusSet(uiText(TEXT_TERMS_FAILED), slot->error);
    }
}

// ---- player counts (steps 7 and 25) ----

void pumpPlayerCountRead(PlayerCountSlot* slot, int status, const JsonValue* reply, const char* error) {
    slot->min = slot->minKnown = slot->max = slot->maxKnown = 0;
    slot->ok = 0;
    if (!error) error = "";
    const JsonValue* counts = jsonMember(reply, "pelaajalkm");
    if (status == 200 && counts && counts->type == JSON_OBJECT) {
        slot->min = jsonMemberInt(counts, "min");
        slot->max = jsonMemberInt(counts, "max");
        // A missing or out-of-range bound makes only that side unknown, and the reply still counts
        // as a success: min 0 with max 8 leaves just the maximum known.
        slot->minKnown = slot->min >= PLAYERS_MIN && slot->min <= PLAYERS_MAX;
        slot->maxKnown = slot->max >= PLAYERS_MIN && slot->max <= PLAYERS_MAX;
        // Bounds that contradict each other are both unknown, as with min 6 and max 4; equal
        // bounds are kept.
        if (slot->minKnown && slot->maxKnown && slot->max < slot->min) slot->minKnown = slot->maxKnown = 0;
        slot->ok = 1;
        copyText(slot->text, sizeof slot->text, "OK");
    } else if (counts && counts->type != JSON_OBJECT) {
        copyText(slot->text, sizeof slot->text, error[0] ? error : "HTTP error");
    } else {
        copyText(slot->text, sizeof slot->text, apiFailureText(error, status));
    }
}

static bool playerCountStep(Arena* scratch) {
    PlayerCountSlot* slot = &g_requests.players;
    if (!slot->request) return false;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(slot->request, &status, scratch, &reply);
    if (!error) return false;
    pumpPlayerCountRead(slot, status, reply, error);
    httpRelease(slot->request);
    slot->request = nullptr;
    slot->done = 1;
    return true;
}

static void playerCountOutcome() {
    PlayerCountSlot* slot = &g_requests.players;
    slot->done = 0;
    CatalogGame* game = liveGame(slot->gameId);
    if (slot->ok && game) {
        game->playersMin = slot->min;
        // The flag decides whether the number counts: an unknown bound is stored along with a flag
        // of 0.
        game->playersMinSet = (uint32_t)slot->minKnown;
        game->playersMax = slot->max;
        game->playersMaxSet = (uint32_t)slot->maxKnown;
        g_catalog.checkWanted = 1;
        adminPlayerCountSaved();
        statusSet(uiText(TEXT_SAVED), game->title);
    } else if (slot->ok) {
        statusSet(uiText(TEXT_SAVED), "");
    } else {
        statusSet(uiText(TEXT_SAVE_FAILED), slot->text);
    }
}

// ---- problem report (steps 8 and 14) ----

static bool reportStep(Arena* scratch) {
    ReportSlot* slot = &g_requests.report;
    if (!slot->request) return false;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(slot->request, &status, scratch, &reply);
    if (!error) return false;
    slot->ok = status == 200;
    // The error text belongs to the reply, so it is logged before the release; the slot keeps only
    // whether the report was sent.
    if (!slot->ok) LOGF(LOG_WARN, "report: game %d %s: HTTP %d %s", slot->gameId, slot->code, status, error);
    httpRelease(slot->request);
    slot->request = nullptr;
    slot->done = 1;
    return true;
}

static void reportOutcome() {
    ReportSlot* slot = &g_requests.report;
    slot->done = 0;
    uint32_t state = slot->ok ? REPORT_SENT : REPORT_FAILED;
    for (uint32_t i = 0; i < g_installQueue.count; i++) {
        InstallJob* job = g_installQueue.jobs[i];
        // Only jobs still marked as sending take the result, so another state of the same game's
        // jobs is not overwritten. The mark below follows the same rule.
        if (job->gameId == slot->gameId && job->reportState == REPORT_SENDING) job->reportState = state;
    }
    ReportMark* mark = &g_requests.reportMark;
    if (mark->gameId == slot->gameId && mark->state == REPORT_SENDING) mark->state = (int32_t)state;
    if (!slot->ok) statusSet("%s", uiText(TEXT_REPORT_FAILED));
}

// ---- screenshot upload (steps 9 and 27) ----

void pumpScreenshotsRead(UploadSlot* slot, int status, const JsonValue* reply, const char* error) {
    slot->list[0] = 0;
    slot->listed = 0;
    slot->ok = 0;
    slot->error[0] = 0;
    const JsonValue* shots = jsonMember(reply, "screenshots");
    // The list is read whatever the status is, so a failed upload whose reply still carries the
    // list refreshes the page while the failure is shown.
    if (shots && shots->type == JSON_ARRAY) {
        slot->listed = 1;
        size_t used = 0;
        for (uint32_t i = 0; i < shots->count; i++) {
            const JsonValue* shot = shots->values[i];
            if (shot->type != JSON_STRING) continue;
            // Stops while there is still a fixed reserve, before the newline is written; used
            // never passes UPLOAD_LIST_SIZE - 1, which leaves room for the zero.
            if (UPLOAD_LIST_SIZE - used < UPLOAD_LIST_ROOM) break;
            if (used) slot->list[used++] = '\n';
            size_t length = strlen(shot->text);
            size_t room = UPLOAD_LIST_SIZE - 1 - used;
            if (length > room) length = room;
            memcpy(slot->list + used, shot->text, length);
            used += length;
            slot->list[used] = 0;
        }
    }
    slot->ok = slot->listed && status == 200;
    if (!slot->ok) copyText(slot->error, sizeof slot->error, apiFailureText(error ? error : "", status));
}

// Takes the newline-separated list that pumpScreenshotsRead builds. The addresses are copied into
// the page's own arena, because the slot's list is overwritten by the next reply. An empty list
// clears the page's screenshots.
void pumpScreenshotsReplace(GameFiles* files, const char* list) {
    uint32_t count = 0;
    const char* p = list;
    while (*p && count < (uint32_t)FILES_MAX_SCREENSHOTS) {
        const char* end = strchr(p, '\n');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        // The same rule as the file array's own list: no empty or overlong address.
        if (length >= 1 && length <= FILES_SCREENSHOT_MAX) {
            const char* copy = arenaText(files->arena, p, length);
            if (!copy) break;
            files->screenshots[count++] = copy;
        }
        if (!end) break;
        p = end + 1;
    }
    // The slots past the new count are cleared, so that no pointer of a longer earlier list
    // remains.
    for (uint32_t i = count; i < (uint32_t)FILES_MAX_SCREENSHOTS; i++) files->screenshots[i] = nullptr;
    files->screenshotCount = count;
}

static bool uploadStep(Arena* scratch) {
    UploadSlot* slot = &g_requests.upload;
    if (!slot->request) return false;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(slot->request, &status, scratch, &reply);
    if (!error) return false;
    pumpScreenshotsRead(slot, status, reply, error);
    httpRelease(slot->request);
    slot->request = nullptr;
    slot->done = 1;
    return true;
}

static void uploadOutcome() {
    UploadSlot* slot = &g_requests.upload;
    slot->done = 0;
    const CatalogGame* game = liveGame(slot->gameId);
    if (game && slot->listed) {
        GameFiles* page = &g_pageFiles;
        // The page may have moved to another game or still be loading; then its list is left
        // alone.
        if (page->gameId == slot->gameId && page->state == FILES_STATE_LOADED) pumpScreenshotsReplace(page, slot->list);
        pageGalleryFree(&g_pageGallery);
        g_catalog.checkWanted = 1;
    }
    if (!slot->ok) {
        // A failure also gives up the files still waiting to be uploaded.
        slot->count = 0;
        statusSet(uiText(TEXT_UPLOAD_FAILED), slot->error);
        return;
    }
    statusSet(uiText(TEXT_UPLOAD_DONE), game ? game->title : "");
    if (slot->count > 0) {
        slot->count--;
        // The first path is the one just sent. With three paths, count becomes 2 and the last two
        // move up; with one, nothing is moved.
        memmove(slot->paths[0], slot->paths[1], sizeof slot->paths[0] * (size_t)slot->count);
    }
    // Called even when no path is left, and only after the sent one is gone, so the same file does
    // not go out twice.
    screenshotUpload(slot->gameId);
}

// ---- library list and carousel ----

void pumpLibraryFollowUp(LauncherApp* launcher, int32_t selectedId, bool keptWasSelected) {
    // The positions may have shifted with the sync, so the selection is found again by id. If the
    // game is gone, the first library entry is selected, or -1 when the list is empty; the kept
    // game follows only if it was the selected one.
    int32_t at = gameIndexOf(&g_catalog, selectedId);
    libraryListRefill(launcher);
    launcher->selectedGame = at >= 0 ? at : launcher->libraryCount > 0 ? launcher->libraryList[0] : -1;
    launcher->keptGame = keptWasSelected ? at : -1;
}

// The home page's carousel: its featured entries and its search field.
static bool carouselStep(UiContext* ctx) { return homeCarouselTick(ctx, &g_launcher); }

// ---- the pump ----

void servicePump(UiContext* ctx) {
    bool changed = false;
    Arena* scratch = arenaCreate(PUMP_SCRATCH_BLOCK);

    // 1. The hosting publication.
    int32_t running = g_runningGame ? g_runningGame() : 0;
    joinPublish(&g_account, &g_session, running > 0, running);
    // 2. Host: the join requests of the previous call go to the session.
    joinHandOver(&g_account, &g_session);
    // 3. Guest: the join signal when due.
    joinSignalSend(&g_account, &g_session);

    // 4 to 11: the replies read into the scratch arena. Without one they
    // wait in their transfers for the next call.
    bool loginDone = false;
    if (scratch) {
        loginDone = accountPoll(&g_account, scratch) != 0;
        if (loginDone) changed = true;
        if (filesSaveStep(scratch)) changed = true;
        if (termReplyStep(scratch)) changed = true;
    }
    // Runs without the scratch arena too, as sending parses nothing. A reply read just above still
    // has done set here, so the next change goes out in the next call, after termResult.
    termSendStep();
    if (scratch) {
        if (playerCountStep(scratch)) changed = true;
        if (reportStep(scratch)) changed = true;
        if (uploadStep(scratch)) changed = true;
        if (joinSignalPoll(&g_account, scratch)) changed = true;
        if (joinPollReply(&g_account, scratch)) changed = true;
    }
    // 12. Host: the next join request poll when due.
    joinPollSend(&g_account);
    // 13.
    arenaFree(scratch);
    // Waits until the arena is freed; loginDone alone carries the result of the poll past that
    // point.
    if (loginDone) signInForm()->focusPlaced = 0;
    // 14.
    if (g_requests.report.done) {
        reportOutcome();
        changed = true;
    }

    // 15. The firewall child.
    if (firewallTick()) changed = true;
    // 16. The self-update; while it checks or downloads it asks for frames.
    UpdateState* update = updateState();
    // The state is read before the step below can change it, so the call in which a check or
    // download ends still asks for a redraw.
    int32_t step = update->state;
    if (step == UPDATE_DOWNLOADING) updateDownloadDone();
    else if (step == UPDATE_CHECKING) updateManifestDone();
    if (step == UPDATE_CHECKING || step == UPDATE_DOWNLOADING) changed = true;
    // 17. The update window decides itself whether an offer or a failure is to be shown.
    if (g_updateWindowOpen) g_updateWindowOpen();
    // 18.
    if (chatPump()) changed = true;
    // 19 to 21. Discussions.
    forumDraftsStep(&g_forum, &g_account);
    // Stays zero when nobody is signed in, so that neither a thread nor a game page counts as
    // shown.
    ForumShown shown = {};
    if (g_account.loggedIn) {
        shown.discussionThread = g_launcher.page == PAGE_DISCUSSION;
        if (g_launcher.page == PAGE_LIBRARY && g_launcher.selectedGame >= 0 &&
            (uint32_t)g_launcher.selectedGame < g_catalog.live.gameCount)
            shown.gamePageGame = g_catalog.live.games[g_launcher.selectedGame].id;
    }
    forumComposerStep(&g_forum, &shown);
    // Noted before forumPoll: a request that was there before and is gone after is how a finished
    // topic is recognised.
    bool topicSending = g_forum.topic.request != nullptr;
    if (forumPoll(&g_forum, &g_account)) changed = true;
    // A new topic's reply: the board lists are asked for again at once
    // (their fetch times were just reset), so the new thread is listed
    // without waiting for a sync that carries the boards.
    if (topicSending && !g_forum.topic.request) forumBoardsFetch(&g_forum, &g_account, 0);

    // 22. The sync exchange; the library list follows a changed catalogue.
    int32_t selected = g_launcher.selectedGame;
    // Taken before syncTick, while the index still fits the catalogue; 0 stands for no valid
    // selection and finds no game afterwards.
    int32_t selectedId =
        selected >= 0 && (uint32_t)selected < g_catalog.live.gameCount ? g_catalog.live.games[selected].id : 0;
    bool keptWasSelected = g_launcher.keptGame == selected;
    int sync = syncTick(&g_catalog, &g_account, &g_forum, &g_library, contextWindowFocused(ctx));
    if (sync) changed = true;
    if (sync & SYNC_CATALOG_CHANGED) pumpLibraryFollowUp(&g_launcher, selectedId, keptWasSelected);

    // 23. The profiles; the profile window goes when nobody is signed in.
    if (profilePoll(&g_profilePage)) changed = true;
    // The separate profile window has its own context and is redrawn by itself; its news does not
    // set changed for the main window.
    if (g_launcher.profileWindow && profilePoll(&g_profileWindow)) contextRequestRedraw(g_launcher.profileWindow);
    if (!g_account.loggedIn) profileWindowClose();

    // 24 to 27. The outcomes of the replies read above.
    if (g_requests.files.done) {
        // The outcomes come after the sync, so a saved edit is applied to the catalogue as the
        // sync left it.
        filesSaveOutcome();
        changed = true;
    }
    if (g_requests.players.done) {
        playerCountOutcome();
        changed = true;
    }
    if (g_requests.terms.done) {
        termResult();
        changed = true;
    }
    if (g_requests.upload.done) {
        uploadOutcome();
        changed = true;
    }

    // 28.
    stateSaveIfDue(g_stateStore, PUMP_STATE_SAVE_NS);
    // 29.
    if (carouselStep(ctx)) changed = true;
    // 30.
    if (changed) contextRequestRedraw(ctx);
}
