// A Windows game's start as the Play button asks for it: the Windows
// support waited for (and the start resumed once it is ready), the start
// command taken from the library or an override, and the bookkeeping of a
// started game.
#include "game/start_wine.h"

#include <cstring>

#include "base/status.h"
#include "catalog/catalog.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "game/start.h"
#include "game/stop.h"
#include "library/library.h"
#include "play/current.h"
#include "play/start.h"
#include "play/start_wine.h"
#include "wine/proc.h"
#include "wine/registry.h"
#include "wine/runtime.h"

// The runtime step of a file array entry that asks for the 16-bit support.
static const char* const kNeedsWin16 = "needs win16";

// At most one start waits: gameId 0 means none, and extra holds the share flag as 0 or 1 for the
// resumed start.
static WineWait s_wait;  // the Windows start waiting for its support

// Looks for a whole line equal to step in the newline-separated list. "needs win16" is 11
// characters, so a line "needs win16 x" of 13 does not match.
static bool hasStep(const FileEntry* entry, const char* step) {
    if (!entry || !entry->runtimeSteps) return false;
    size_t n = strlen(step);
    for (const char* p = entry->runtimeSteps; *p;) {
        size_t line = strcspn(p, "\n");
        if (line == n && strncmp(p, step, n) == 0) return true;
        p += line;
        // Steps over the newline; without it the next line would measure 0 and the loop would
        // never move on.
        if (*p) p++;
    }
    return false;
}


static void noStartFile(const char* title) { statusSet(uiText(START_STATUS_NO_START_FILE), title); }

// Goes from the support, through the program and the request, to the game's Wine folder, and stops
// the running game only when all of these are in order. game may be null, then the title comes
// from entry, which must not be null; gameEntry may be null too. False covers both a refusal and a
// start that was put off.
bool gameStartWine(const CatalogGame* game, const LibraryEntry* entry, const FileEntry* gameEntry,
                   const char* override, bool share, bool record) {
    const char* title = game && game->title ? game->title : entry->title;
    WineRuntime* runtime = &g_wineRuntime;
    bool win16 = hasStep(gameEntry, kNeedsWin16);
    // Refused at once rather than made to wait, because no full build can be had for this runtime.
    if (win16 && !wineRuntimeFullAvailable(runtime)) {
        LOGF(LOG_WARN, "play: %s needs 16-bit Windows support, which the Wine in use does not have", title);
        statusSet(uiText(START_STATUS_FAILED), INSTALL_TEXT_NO_WIN16);
        return false;
    }
    // Play is the player's own request: a failed runtime tries again now.
    wineRuntimeRetry(runtime);
    wineRuntimeAsk(runtime, win16);
    // Pumped before the state is read, so support that this step makes ready starts the game
    // without a wait.
    winePump(runtime);
    bool ready = runtime->state == WINE_READY && (!win16 || wineRuntimePartDone(runtime, WINE_PART_FULL));
    if (!ready) {
        // The wait keeps only the game id and the share flag, and the resumed start passes no
        // override, so a start with an override is not queued.
        if (override) {
            statusSet(uiText(START_STATUS_WINDOWS_SUPPORT), "");
            return false;
        }
        // A wait already under way is turned to the game asked for last instead of being begun
        // again.
        if (s_wait.gameId) {
            s_wait.gameId = entry->id;
            s_wait.extra = share ? 1 : 0;
        } else {
            statusSet(uiText(START_STATUS_WINDOWS_SUPPORT), "");
            wineWaitBegin(&s_wait, entry->id, share ? 1 : 0);
        }
        return false;
    }

    char program[WINE_START_ARG_SIZE];
    const char* arguments = nullptr;
    if (override) {
        wineOverrideSplit(override, program, sizeof program, &arguments);
    } else {
        snprintf(program, sizeof program, "%s", gameEntry && gameEntry->name ? gameEntry->name : "");
        arguments = gameEntry ? gameEntry->arguments : nullptr;
    }
    if (!wineProgramAcceptable(entry->folder, program)) {
        LOGF(LOG_WARN, "play: %s: the listed start file is missing or refused: %s", title, program);
        noStartFile(title);
        return false;
    }

    WineStartRequest* request = (WineStartRequest*)calloc(1, sizeof *request);
    if (!request) {
        statusSet(uiText(START_STATUS_FAILED), "out of memory");
        return false;
    }
    bool ok = true;
    // Writes one request field from two strings and clears ok when the text did not fit, so all
    // the fields are tested once, further down. A text of 8 characters in 8 bytes returns 8 and
    // counts as cut, since its end needs a byte too.
    auto put = [&](char* out, size_t size, const char* format, const char* a, const char* b) {
        int n = snprintf(out, size, format, a, b);
        if (n < 0 || (size_t)n >= size) ok = false;
    };
    put(request->wineBuild, sizeof request->wineBuild, "%s/%s", runtime->folder,
        win16 ? WINE_PREFIX_BUILD_FULL : WINE_PREFIX_BUILD_WOW64);
    put(request->packFolder, sizeof request->packFolder, "%s/%s", runtime->folder, "pack");
    request->midi = 1;
    char folderPart[WINE_START_ARG_SIZE];
    // Works on a copy, because program itself is still needed for the Windows path. "bin\game.exe"
    // becomes "bin/game.exe", is cut at the last slash to "bin", and the working folder is
    // entry->folder with "/bin" after it.
    snprintf(folderPart, sizeof folderPart, "%s", program);
    for (char* p = folderPart; *p; p++)
        if (*p == '\\') *p = '/';
    char* slash = strrchr(folderPart, '/');
    if (slash) {
        *slash = 0;
        put(request->workdir, sizeof request->workdir, "%s/%s", entry->folder, folderPart);
    } else {
        put(request->workdir, sizeof request->workdir, "%s%s", entry->folder, "");
    }
    if (gameEntry && gameEntry->wineDesktop && gameEntry->wineDesktop[0])
        put(request->desktop, sizeof request->desktop, "%s%s", gameEntry->wineDesktop, "");
    const char* dll = gameEntry && gameEntry->wineDll && gameEntry->wineDll[0] ? gameEntry->wineDll
                                                                              : WINE_DEFAULT_OVERRIDES;
    put(request->dllOverrides, sizeof request->dllOverrides, "%s%s", dll, "");
    prefixDir(entry->id, request->prefix, sizeof request->prefix);
    char id[16];
    snprintf(id, sizeof id, "%d", entry->id);
    // The log lies beside the prefix folder, not in it: for id 12 it is "12.log" one level up.
    put(request->logPath, sizeof request->logPath, "%s/../%s.log", request->prefix, id);
    char folderName[URL_FILE_NAME_BYTES];
    // The folder name under the Windows games root comes from the download address; when that
    // gives none, the id in digits is used.
    if (!urlFileName(game ? game->downloadAddress : nullptr, folderName)) snprintf(folderName, sizeof folderName, "%s", id);
    char windowsPath[WINE_START_ARG_SIZE];
    // With folder name "abc" and program "bin/game.exe" the result is the games root followed by
    // \abc\bin\game.exe, once the loop below has turned the slashes.
    int n = snprintf(windowsPath, sizeof windowsPath, "%s\\%s\\%s", WINE_GAMES_ROOT, folderName, program);
    if (n < 0 || (size_t)n >= sizeof windowsPath) ok = false;
    for (char* p = windowsPath; *p; p++)
        if (*p == '/') *p = '\\';
    if (!ok) {
        LOGF(LOG_WARN, "play: %s: the listed start file is missing or refused: %s", title, program);
        noStartFile(title);
        free(request);
        return false;
    }

    char systemReg[WINE_START_PATH_SIZE + 16], userReg[WINE_START_PATH_SIZE + 16];
    snprintf(systemReg, sizeof systemReg, "%s/system.reg", request->prefix);
    snprintf(userReg, sizeof userReg, "%s/user.reg", request->prefix);
    // system.reg stands for the whole Wine folder: when it is absent, the start ends here and
    // nothing is created in its place.
    if (access(systemReg, F_OK) != 0) {
        LOGF(LOG_WARN, "play: %s: the game's Wine folder is missing; the game is installed again to make it", title);
        noStartFile(title);
        free(request);
        return false;
    }
    wineRegFileApply(userReg);

    if (!wineCommandSplit(windowsPath, arguments, request->args, &request->argCount)) {
        noStartFile(title);
        free(request);
        return false;
    }

    // Every check is behind, so the running game is ended only for a start that is really tried.
    // It also has to come before gameStartEnded, which replaces the last game's id and clock.
    netStop();
    bool started = playStartWine(&g_play, request);
    free(request);
    return gameStartEnded(started, game, share, record);
}

bool wineStartWaiting() { return s_wait.gameId != 0; }

void wineStartWaitStep() {
    if (!s_wait.gameId) return;
    // The index is looked up from the id at each step, because the wait keeps no index; -1 tells
    // wineWaitStep that the game is not in the catalogue.
    int32_t index = -1;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == s_wait.gameId) index = (int32_t)i;
    const char* title = index >= 0 ? g_catalog.live.games[index].title : "";
    bool playing = g_play.state == PLAY_RUNNING;
    char out[WINE_WAIT_TEXT_SIZE];
    int action = wineWaitStep(&s_wait, &g_wineRuntime, index >= 0, playing, title, clockNowNs(), out, sizeof out);
    // The text goes through "%s", so a percent sign in it is not read as a format. A wait that
    // ends with no text leaves the status as it is.
    if (action == WINE_WAIT_SHOW || (action == WINE_WAIT_ENDED && out[0])) statusSet("%s", out);
    // Goes back through gameStart, so the library entry and file array are looked up anew; the
    // play is counted and no override is used.
    if (action == WINE_WAIT_START) gameStart(index, s_wait.extra != 0, nullptr, true);
}
