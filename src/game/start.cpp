// The game start dispatch: the installed game, its version and start
// command, the DOS or the Windows start, and the bookkeeping after it.
#include "game/start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/status.h"
#include "base/store.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "core/log.h"
#include "game/end.h"
#include "game/links.h"
#include "game/run.h"
#include "game/share.h"
#include "game/stop.h"
#include "install/dos_sound.h"
#include "library/library.h"
#include "play/current.h"
#include "play/dos.h"
#include "play/history.h"
#include "play/start.h"
#include "game/start_wine.h"
#include "play/start_wine.h"

// The game's file array read afresh from the cache folder; false when there
// is none.
static bool filesFromCache(GameFiles* files, int32_t gameId) {
    char path[FILES_CACHE_PATH_MAX];
    // The path is built from files->cacheDir, so the caller has to fill that field before the
    // call.
    if (!filesCachePath(files->cacheDir, gameId, path, sizeof path)) return false;
    size_t length = 0;
    char* text = fileReadAll(path, &length);
    if (!text) return false;
    bool ok = filesApplyReply(files, text, length);
    free(text);
    // The id is written only once the reply has been applied; after a failed read the record keeps
    // the id it had.
    if (ok) files->gameId = gameId;
    return ok;
}

// The start goes one of three ways: the Windows entry of the loaded file array, the Windows entry
// of the cached array, or the DOS plan. Both Windows ways return what gameStartWine says, since it
// does the bookkeeping itself; the DOS way ends in gameStartEnded here. False can also mean that a
// Windows start now waits for its support.
bool gameStart(int32_t catalogIndex, bool share, const char* override, bool record) {
    if (catalogIndex < 0 || (uint32_t)catalogIndex >= g_catalog.live.gameCount) return false;
    const CatalogGame* game = &g_catalog.live.games[catalogIndex];
    const char* title = game->title ? game->title : "";
    filesEnsure(&g_pageFiles, game->id, game->changed);
    LibraryEntry* entry = libraryFind(&g_library, game->id);
    if (!entry || !entry->folder[0]) {
        statusSet(uiText(START_STATUS_NOT_INSTALLED), title);
        return false;
    }
    // Whatever ran before is no longer the first-run step the page marked;
    // the page marks this start again once it has succeeded.
    if (g_gameLinks.firstRun) memset(g_gameLinks.firstRun, 0, sizeof *g_gameLinks.firstRun);

    const char* version = gameVersionName(&g_pageFiles, game, entry);
    // g_pageFiles is one global record that may hold another game's array or one not loaded yet,
    // so id and state must both match before its entries are used.
    bool loaded = g_pageFiles.gameId == game->id && g_pageFiles.state == FILES_STATE_LOADED;
    const FileEntry* gameEntry = loaded ? gameStartEntry(&g_pageFiles, version) : nullptr;
    if (gameEntry && gameEntry->windows) return gameStartWine(game, entry, gameEntry, override, share, record);

    // The library says this is a Windows game but the array in memory gave no Windows entry, so
    // the cached array is read into a private record and g_pageFiles stays untouched.
    if (entry->windows) {
        GameFiles* fresh = (GameFiles*)calloc(1, sizeof *fresh);
        bool started = false, found = false;
        if (fresh) {
            snprintf(fresh->cacheDir, sizeof fresh->cacheDir, "%s", g_pageFiles.cacheDir);
            if (filesFromCache(fresh, game->id)) {
                const FileEntry* e = gameStartEntry(fresh, version);
                if (e && e->windows) {
                    // Tells a missing start file from a start that was tried: gameStartWine sets
                    // its own status texts, and the one below must not replace them.
                    found = true;
                    started = gameStartWine(game, entry, e, override, share, record);
                }
            }
            // The entry handed to gameStartWine came from this record, so it is freed only after
            // that call.
            filesFree(fresh);
            free(fresh);
        }
        if (!found) statusSet(uiText(START_STATUS_NO_START_FILE), title);
        return started;
    }

    GameStartPlan* plan = (GameStartPlan*)calloc(1, sizeof *plan);
    if (!plan) {
        statusSet(uiText(START_STATUS_FAILED), "out of memory");
        return false;
    }
    bool builtIn = entry->builtIn != 0;
    bool go = gameStartPrepare(entry->folder, title, game->year, builtIn, loaded ? &g_pageFiles : nullptr, version,
                               override, share, plan);
    // Shown whether or not the start goes on, as a plan can carry a status and still be good to
    // run.
    if (plan->status) statusSet(uiText(plan->status), title);
    if (!go) {
        free(plan);
        return false;
    }
    // Comes after the plan is accepted, so a refused start leaves the running game alone, and
    // before gameStarted, which overwrites the id and clock that netStop needs to add the last
    // game's play time.
    netStop();
    if (!builtIn) soundConfigApply(entry->folder);
    bool started = playStart(&g_play, entry->folder, &plan->request);
    // The request is part of the plan, so the plan has to outlive playStart.
    free(plan);
    return gameStartEnded(started, game, share, record);
}

// With record false the clock stays at the 0 that netStop left, so no play time is added for this
// run later.
void gameStarted(const CatalogGame* game, bool share, bool record) {
    if (!game) return;
    g_playRun.currentGame = game->id;
    if (record) {
        const GameLinks* links = &g_gameLinks;
        if (links->plays && links->playCount && links->playsVersion) {
            playHistoryRecord(links->plays, links->playCount, game->id, (int64_t)time(nullptr));
            playHistorySave(links->plays, *links->playCount, g_stateRoot);
            (*links->playsVersion)++;
        }
        g_playRun.playCountNs = clockNowNs();
    }
    if (share) {
        char reason[PLAY_ERROR_BYTES] = "";
        // A failed share is only logged and shown; the game runs on and its window still opens.
        if (!netHost(gameSharePlayers(game), reason, sizeof reason)) {
            LOGF(LOG_ERROR, "net: %s", reason);
            statusSet(uiText(START_STATUS_SHARE_FAILED), reason);
        }
    }
    if (g_play.launched && g_gameLinks.windowOpen)
        g_gameLinks.windowOpen(g_gameLinks.context, game->title ? game->title : "");
}

bool gameStartEnded(bool started, const CatalogGame* game, bool share, bool record) {
    if (!started) {
        LOGF(LOG_ERROR, "play: %s", g_play.error);
        statusSet(uiText(START_STATUS_FAILED), g_play.error);
        return false;
    }
    gameStarted(game, share, record);
    return true;
}
