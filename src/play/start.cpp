// Start files of a DOS game: resolving the listed command to a program
// DOSBox can reach, checking it and guessing one.
#include "play/start.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "core/log.h"
#include "core/files.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "library/library.h"
#include "library/manifest.h"

// Turns a start command, listed or guessed, into a checked program path and a filled start
// request. gameStartPrepare leads: it picks the command, has gameStartResolve split it into
// program and arguments and find a short name, falls back to gameStartFileGuess, and passes the
// result through gameStartArgCheck before filling the request. The version functions decide which
// entry applies; they share one static buffer that remembers the default version of a single game.
static bool name83Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The split is at the last dot, and a dot is not a name character, so A.B.EXE fails on its base.
// GAME.EXE passes with 4 and 3 characters, LONGNAME1.EXE fails with 9, and a name with nothing
// before or after its dot fails too.
bool gameName83Safe(const char* name) {
    const char* dot = strrchr(name, '.');
    size_t base = dot ? (size_t)(dot - name) : strlen(name);
    if (base < 1 || base > 8) return false;
    for (size_t i = 0; i < base; i++)
        if (!name83Char(name[i])) return false;
    if (!dot) return true;
    size_t ext = strlen(dot + 1);
    if (ext < 1 || ext > 3) return false;
    for (size_t i = 1; i <= ext; i++)
        if (!isalnum((unsigned char)dot[i])) return false;
    return true;
}

// Each component must have 1 to 8 name characters, so a doubled or trailing slash fails with a run
// of zero, as does any dot. An empty path is refused as well; gameStartResolve tests for that case
// before it calls.
bool gameFolder83Safe(const char* folder) {
    size_t run = 0;
    for (const char* p = folder;; p++) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (run < 1 || run > 8) return false;
            if (*p == 0) return true;
            run = 0;
            continue;
        }
        if (!name83Char(*p)) return false;
        run++;
    }
}

bool gameIsProgramFile(const char* name) {
    size_t n = strlen(name);
    // Keeps the step back of four characters inside the string.
    if (n <= 3) return false;
    const char* ext = name + n - 4;
    return strcasecmp(ext, ".exe") == 0 || strcasecmp(ext, ".com") == 0 || strcasecmp(ext, ".bat") == 0;
}

static bool hasDotDot(const char* path, size_t length) {
    size_t start = 0;
    // The end of the path counts as a separator, so a closing ".." is found too. Only a whole
    // component matches: A..B passes.
    for (size_t i = 0; i <= length; i++) {
        if (i == length || path[i] == '/' || path[i] == '\\') {
            if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}

// Follows links, so the game folder itself may be one; candidateWalk refuses links only below it.
static bool isFolder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks the candidate's components from the game folder without following
// links; true when every one but the last is a folder and the last a file.
static bool candidateWalk(const char* gameFolder, const char* candidate) {
    char path[START_WALK_PATH_MAX + 1];
    int n = snprintf(path, sizeof path, "%s", gameFolder);
    if (n < 0 || (size_t)n >= sizeof path) return false;
    size_t used = (size_t)n;
    const char* p = candidate;
    while (*p) {
        size_t len = strcspn(p, "/\\");
        // A doubled separator gives an empty component and is refused.
        if (len < 1 || len > START_COMPONENT_MAX) return false;
        // The buffer has one byte more than this limit, for the closing zero.
        if (used + 1 + len > START_WALK_PATH_MAX) return false;
        path[used++] = '/';
        memcpy(path + used, p, len);
        used += len;
        path[used] = 0;
        // With a trailing slash no component counts as last, so "DIR/" passes this walk when DIR
        // is a folder; candidateAccept then refuses its empty name.
        bool last = p[len] == 0;
        struct stat st;
        if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
        if (!last && !S_ISDIR(st.st_mode)) return false;
        if (last && !S_ISREG(st.st_mode)) return false;
        p += len;
        if (*p) p++;
    }
    return true;
}

// The text checks come first, so the disk is touched only for a relative path without control
// characters, colons, quotes or "..". The folder part's length is set only on success and leaves
// out the slash before the name.
static bool candidateAccept(const char* gameFolder, const char* candidate, size_t* folderLength) {
    size_t length = strlen(candidate);
    if (length == 0 || candidate[0] == '/' || candidate[0] == '\\') return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)candidate[i];
        if (c < 32 || c == 127 || c == ':' || c == '"') return false;
    }
    if (hasDotDot(candidate, length)) return false;
    const char* slash = nullptr;
    for (const char* p = candidate; *p; p++)
        if (*p == '/' || *p == '\\') slash = p;
    size_t folder = slash ? (size_t)(slash - candidate) : 0;
    const char* name = slash ? slash + 1 : candidate;
    if (folder > START_FOLDER_PART_MAX || strlen(name) > START_NAME_MAX) return false;
    if (!isFolder(gameFolder)) return false;
    if (!candidateWalk(gameFolder, candidate)) return false;
    if (!gameIsProgramFile(name)) return false;
    *folderLength = folder;
    return true;
}

static bool regularSize(const char* path, off_t* size) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

// An 8.3 name beside the program that names the same bytes.
static bool aliasFind(const char* folder, const char* name, char alias[16]) {
    char program[FILE_TREE_PATH_MAX], path[FILE_TREE_PATH_MAX];
    snprintf(program, sizeof program, "%s/%s", folder, name);
    const char* dot = strrchr(name, '.');
    // An extension of up to three characters is kept, so the alias still counts as a program: at
    // most 8 + 4 characters and the closing zero, 13 of the 16 bytes.
    const char* ext = dot && strlen(dot) <= 4 ? dot : "";
    off_t size = 0;
    if (!regularSize(program, &size)) return false;
    int ok = 1;
    uint64_t hash = 0;
    bool hashed = false;
    // Numbers are tried upward from VNT00001. A file with the same bytes is reused, so repeated
    // starts do not pile up aliases; the first free number ends the search with a new one.
    for (int number = 1; number <= START_ALIAS_MAX; number++) {
        snprintf(alias, 16, "VNT%05d%s", number, ext);
        snprintf(path, sizeof path, "%s/%s", folder, alias);
        struct stat st;
        if (lstat(path, &st) != 0) {
            if (errno != ENOENT) continue;
            // A hard link takes no extra space; the copy serves where linking fails.
            if (link(program, path) == 0 || fileCopy(program, path)) return true;
            return false;
        }
        off_t other = 0;
        // Comparing sizes first avoids hashing files that cannot match. The program's own hash is
        // taken once, at the first file of equal size.
        if (!regularSize(path, &other) || other != size) continue;
        if (!hashed) {
            hash = fileHash(program, &ok);
            hashed = true;
            if (!ok) return false;
        }
        int otherOk = 1;
        if (fileHash(path, &otherOk) == hash && otherOk) return true;
    }
    return false;
}

bool gameStartResolve(const char* gameFolder, const char* command, ResolvedStart* out) {
    memset(out, 0, sizeof *out);
    size_t total = strlen(command);
    if (total > START_COMMAND_BYTES - 1) return false;
    char candidate[START_COMMAND_BYTES];
    memcpy(candidate, command, total + 1);
    const char* args = "";
    size_t folderLength = 0;
    while (!candidateAccept(gameFolder, candidate, &folderLength)) {
        char* blank = strrchr(candidate, ' ');
        if (!blank) return false;
        *blank = 0;
        // Points into the uncut command, since the candidate now ends at the blank.
        args = command + (blank - candidate) + 1;
    }
    // candidateAccept has limited the folder part to START_FOLDER_PART_MAX, so it fits with its
    // closing zero.
    char folder[START_FOLDER_PART_MAX + 1];
    memcpy(folder, candidate, folderLength);
    folder[folderLength] = 0;
    for (char* p = folder; *p; p++)
        if (*p == '\\') *p = '/';
    const char* name = folderLength ? candidate + folderLength + 1 : candidate;

    int n = folderLength ? snprintf(out->hostFolder, sizeof out->hostFolder, "%s/%s", gameFolder, folder)
                         : snprintf(out->hostFolder, sizeof out->hostFolder, "%s", gameFolder);
    if (n < 0 || (size_t)n >= sizeof out->hostFolder) return false;

    char alias[16];
    // Only the file name gets an alias; a long folder name is dealt with below.
    if (!gameName83Safe(name)) {
        if (!aliasFind(out->hostFolder, name, alias)) return false;
        name = alias;
    }
    // The command is relative to checkFolder in both cases. GAMES/DOOM.EXE keeps its folder and is
    // checked from the game folder; for My Games/DOOM.EXE the command is just DOOM.EXE, checked
    // from the folder itself, whose path goes into cFolder.
    if (!folderLength || gameFolder83Safe(folder)) {
        n = snprintf(out->command, sizeof out->command, "%s%s%s%s%s", folder, folderLength ? "/" : "", name,
                     args[0] ? " " : "", args);
        snprintf(out->checkFolder, sizeof out->checkFolder, "%s", gameFolder);
        out->separateC = 0;
    } else {
        n = snprintf(out->command, sizeof out->command, "%s%s%s", name, args[0] ? " " : "", args);
        snprintf(out->checkFolder, sizeof out->checkFolder, "%s", out->hostFolder);
        snprintf(out->cFolder, sizeof out->cFolder, "%s", folder);
        out->separateC = 1;
    }
    // n is still the length the command needed, so a cut command counts as failure.
    return n >= 0 && (size_t)n < sizeof out->command;
}

// Control characters and those with a meaning to a command line are refused anywhere in the
// command, arguments included. The program is the text before the first blank, which works after
// gameStartResolve because the names it returns contain none. The file must also be readable.
bool gameStartArgCheck(const char* folder, const char* command) {
    for (const unsigned char* p = (const unsigned char*)command; *p; p++)
        if (*p < 32 || *p == 127 || strchr("\"%&:;<>^`|", *p)) return false;
    size_t word = strcspn(command, " ");
    if (word < 1 || word > START_NAME_MAX) return false;
    char first[START_NAME_MAX + 1];
    memcpy(first, command, word);
    first[word] = 0;
    if (first[0] == '/' || first[0] == '\\' || hasDotDot(first, word)) return false;
    if (!gameIsProgramFile(first)) return false;
    char path[FILE_TREE_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", folder, first);
    return n >= 0 && (size_t)n < sizeof path && access(path, R_OK) == 0;
}

// Called for each name of a walked folder, with walk telling which level it is on. Folders are
// noted only at depth 0, so the search goes one level down. Names past the count or length limits
// are left out without notice.
void gameStartFileVisit(const char* name, int isFolder, void* user) {
    StartGuessWalk* walk = (StartGuessWalk*)user;
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
    char relative[FILE_TREE_PATH_MAX];
    int n = snprintf(relative, sizeof relative, "%s%s", walk->prefix, name);
    if (n < 0 || (size_t)n >= sizeof relative) return;
    if (isFolder) {
        if (walk->depth == 0 && (size_t)n <= START_GUESS_SUBFOLDER_MAX && walk->subfolderCount < START_GUESS_MAX)
            snprintf(walk->subfolders[walk->subfolderCount++], START_GUESS_SUBFOLDER_MAX + 1, "%s", relative);
        return;
    }
    if (walk->count >= START_GUESS_MAX || (size_t)n > START_GUESS_PATH_MAX || !gameIsProgramFile(name)) return;
    StartGuessFile* file = &walk->files[walk->count++];
    snprintf(file->path, sizeof file->path, "%s", relative);
    file->depth = walk->depth;
}

static const char* const kSetupWords[] = {"setup", "install", "instal", "config", "uninst", "edit",
                                          "patch", "readme", "unpack",  "pkunzip", "help"};
static const char* const kStarterWords[] = {"game", "start", "run"};

// For the key "doomii", DOOM.EXE in the game folder gets 5 + 15 = 20, the same file one folder
// down gets 0, and SETUP.EXE gets -50. A .bat file has no bonus for its ending.
static int guessScore(const StartGuessFile* file, const char* key) {
    const char* slash = strrchr(file->path, '/');
    char name[START_GUESS_PATH_MAX + 1];
    snprintf(name, sizeof name, "%s", slash ? slash + 1 : file->path);
    for (char* p = name; *p; p++) *p = (char)tolower((unsigned char)*p);
    int score = 0;
    bool setup = strstr(name, "view") != nullptr;
    for (const char* word : kSetupWords)
        if (strstr(name, word)) setup = true;
    score -= 20 * file->depth;
    // A setup program or viewer takes no bonus: one alone is never guessed.
    if (setup) return score - 50;
    size_t n = strlen(name);
    if (n >= 4 && strcmp(name + n - 4, ".exe") == 0) score += 5;
    if (n >= 4 && strcmp(name + n - 4, ".com") == 0) score += 3;
    size_t keyLength = strlen(key);
    // At most four characters are compared, so a program named after the title's beginning
    // matches; an empty key gives no bonus.
    size_t prefix = keyLength < 4 ? keyLength : 4;
    if (prefix > 0 && strncmp(name, key, prefix) == 0) score += 15;
    for (const char* word : kStarterWords)
        if (strncmp(name, word, strlen(word)) == 0) {
            score += 10;
            break;
        }
    return score;
}

// Leaves out empty when nothing reaches START_GUESS_FLOOR or memory runs out. Otherwise it holds a
// path relative to the game folder, without arguments.
void gameStartFileGuess(const char* gameFolder, const char* title, char out[START_COMMAND_BYTES]) {
    out[0] = 0;
    // The zeroed record starts at depth 0 with an empty prefix, as the first walk needs.
    StartGuessWalk* walk = (StartGuessWalk*)calloc(1, sizeof(StartGuessWalk));
    if (!walk) return;
    walk->gameFolder = gameFolder;
    dirWalk(gameFolder, gameStartFileVisit, walk);
    // Set only after the top folder is walked: from here on, folders are no longer added to the
    // list being gone through, and files lose 20 points.
    walk->depth = 1;
    char folder[FILE_TREE_PATH_MAX];
    for (int i = 0; i < walk->subfolderCount; i++) {
        snprintf(walk->prefix, sizeof walk->prefix, "%s/", walk->subfolders[i]);
        snprintf(folder, sizeof folder, "%s/%s", gameFolder, walk->subfolders[i]);
        // A link to a folder elsewhere is not walked into.
        struct stat st;
        if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        dirWalk(folder, gameStartFileVisit, walk);
    }
    // Up to eight letters and digits of the title in lower case: "Doom II" becomes "doomii".
    char key[9] = "";
    size_t k = 0;
    for (const char* p = title ? title : ""; *p && k < 8; p++)
        if (isalnum((unsigned char)*p)) key[k++] = (char)tolower((unsigned char)*p);
    key[k] = 0;
    int best = -1, bestScore = 0;
    for (int i = 0; i < walk->count; i++) {
        int score = guessScore(&walk->files[i], key);
        // The first file is taken whatever its score, since scores can be negative. Equal scores
        // go to the alphabetically first path, so the guess does not depend on the order in which
        // the folder lists its files.
        if (best < 0 || score > bestScore ||
            (score == bestScore && strcasecmp(walk->files[i].path, walk->files[best].path) < 0)) {
            best = i;
            bestScore = score;
        }
    }
    if (best >= 0 && bestScore >= START_GUESS_FLOOR) snprintf(out, START_COMMAND_BYTES, "%s", walk->files[best].path);
    free(walk);
}

// The lowest order wins, and the earlier entry on a tie. Null files give null, but version must
// not be null.
const FileEntry* gameStartEntry(const GameFiles* files, const char* version) {
    const FileEntry* found = nullptr;
    for (uint32_t i = 0; files && files->entries && i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role != FILE_ROLE_GAME || strcmp(e->version, version) != 0) continue;
        if (!found || e->order < found->order) found = e;
    }
    return found;
}

bool gameStartCommand(const FileEntry* entry, char out[START_COMMAND_BYTES]) {
    int n = entry->arguments[0] ? snprintf(out, START_COMMAND_BYTES, "%s %s", entry->name, entry->arguments)
                                : snprintf(out, START_COMMAND_BYTES, "%s", entry->name);
    // A cut command could name another program or lose arguments, so it is emptied.
    // gameStartPrepare ignores the result and goes by the empty text.
    if (n < 0 || (size_t)n >= START_COMMAND_BYTES) {
        out[0] = 0;
        return false;
    }
    return true;
}

static char s_defaultVersion[START_VERSION_MAX + 1];
// The game the remembered name belongs to; the name is used again only when this id matches.
static int32_t s_defaultVersionGame = -1;

// The remembered name stays as long as the file list still has it, otherwise filesDefaultVersion
// chooses again. files must not be null. The result points to the static buffer, so a call for
// another game overwrites it.
const char* gameDefaultVersionName(const GameFiles* files, const CatalogGame* game) {
    bool valid = s_defaultVersionGame == game->id;
    if (valid) {
        valid = false;
        for (uint32_t i = 0; i < files->versionCount && i < FILES_MAX_VERSIONS; i++)
            if (files->versions[i] && strcmp(files->versions[i], s_defaultVersion) == 0) valid = true;
    }
    if (!valid) {
        const char* name = filesDefaultVersion(files);
        snprintf(s_defaultVersion, sizeof s_defaultVersion, "%.40s", name ? name : "");
        s_defaultVersionGame = game->id;
    }
    return s_defaultVersion;
}

// The library's recorded version goes first, then the version of the archive the entry names. An
// entry with a folder but no match gives an empty name, which makes gameStartPrepare guess a start
// file instead of using a listed one.
const char* gameVersionName(const GameFiles* files, const CatalogGame* game, const LibraryEntry* entry) {
    if (entry && entry->version[0]) return entry->version;
    if (!files || files->gameId != game->id || files->state != 2) return "default";
    if (entry && entry->archive[0]) {
        for (uint32_t i = 0; files->entries && i < files->entryCount; i++) {
            const FileEntry* e = &files->entries[i];
            if (e->role == FILE_ROLE_ARCHIVE && strcasecmp(e->name, entry->archive) == 0) return e->version;
        }
    }
    if (entry && entry->folder[0]) return "";
    return gameDefaultVersionName(files, game);
}

// Takes the larger of the two limits and keeps it within 2 to 4. A maximum of 8 gives 4; a
// single-player game with no limits set gives 1, raised to 2.
int gameSharePlayers(const CatalogGame* game) {
    int least = game->playersMinSet ? game->playersMin : 1;
    int most = game->playersMaxSet ? game->playersMax : (game->singlePlayerOnly ? 1 : 2);
    int players = least > most ? least : most;
    if (players < 2) players = 2;
    if (players > 4) players = 4;
    return players;
}

// The command comes from the override, else nothing for a built-in game, else the version's entry,
// else a guess. False means no start is possible, with the reason in plan->status.
bool gameStartPrepare(const char* installedFolder, const char* title, int32_t year, bool builtIn,
                      const GameFiles* files, const char* version, const char* override, bool share,
                      GameStartPlan* plan) {
    memset(plan, 0, sizeof *plan);
    const FileEntry* entry = nullptr;
    // Looked up even when an override replaces its command, because its memory, cycle and mount
    // settings still go into the request.
    if (files && version && version[0]) entry = gameStartEntry(files, version);

    if (override) {
        snprintf(plan->command, sizeof plan->command, "%s", override);
    } else if (builtIn) {
        plan->command[0] = 0;
    } else if (files && version && version[0]) {
        if (entry) gameStartCommand(entry, plan->command);
        else LOGF(LOG_WARN, "play: %s: version %s has no game entry", title, version);
    } else {
        gameStartFileGuess(installedFolder, title, plan->command);
    }

    // An entry with its own work folder skips resolving, so its command stays as listed and
    // checkFolder stays empty.
    if (plan->command[0] && !(entry && entry->workdir[0])) {
        if (!gameStartResolve(installedFolder, plan->command, &plan->resolved)) {
            LOGF(LOG_WARN, "play: %s: the listed start file is missing: %s", title, plan->command);
            // Replaces the listed command, arguments included. An empty guess fails in the second
            // gameStartResolve, so it needs no test of its own.
            gameStartFileGuess(installedFolder, title, plan->command);
            if (!gameStartResolve(installedFolder, plan->command, &plan->resolved)) {
                plan->status = START_STATUS_NO_START_FILE;
                return false;
            }
        }
        snprintf(plan->command, sizeof plan->command, "%s", plan->resolved.command);
    }
    if (plan->command[0]) {
        // Resolving may have made the command relative to a subfolder, so the check must use the
        // same base.
        const char* folder = plan->resolved.checkFolder[0] ? plan->resolved.checkFolder : installedFolder;
        if (!gameStartArgCheck(folder, plan->command)) {
            LOGF(LOG_WARN, "play: %s: the listed start file is refused: %s", title, plan->command);
            plan->status = START_STATUS_NO_START_FILE;
            return false;
        }
    } else if (!builtIn) {
        // Nothing listed and nothing guessed: a shared game needs one, a
        // local one starts at the prompt with its drives mounted.
        plan->status = START_STATUS_NO_START_FILE;
        if (share) return false;
    }

    DosStartRequest* r = &plan->request;
    // Points into the plan itself, so the plan must outlive the request, and a copied plan would
    // still refer to the first one's text.
    r->command = builtIn ? nullptr : plan->command;
    r->year = year;
    if (entry) {
        r->memsizeMb = (int32_t)entry->memsize;
        r->runDpmiHost = entry->nullPage;
        r->workFolder = entry->workdir;
        r->mountD = entry->mount;
        r->codePage = entry->encoding;
        r->cycles = entry->cpuCycles;
        r->cyclesProtected = entry->cpuCyclesProtected;
    }
    r->separateC = plan->resolved.separateC;
    snprintf(r->cFolder, sizeof r->cFolder, "%s", plan->resolved.cFolder);
    return true;
}
