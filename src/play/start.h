#pragma once
// What a Play button starts: the version and start command of an installed
// game, the command turned into a program DOSBox can reach (with DOS 8.3
// alias links for long names), its check, and a guess when the game's file
// array names no start file.
#include <cstddef>
#include <cstdint>

#include "play/dos.h"

struct CatalogGame;
struct FileEntry;
struct GameFiles;
struct LibraryEntry;

constexpr size_t START_COMMAND_BYTES = 240;
constexpr size_t START_HOST_FOLDER_BYTES = 1100;
constexpr size_t START_C_FOLDER_BYTES = 300;
constexpr size_t START_FOLDER_PART_MAX = 299;
constexpr size_t START_NAME_MAX = 199;
constexpr size_t START_COMPONENT_MAX = 250;
constexpr size_t START_WALK_PATH_MAX = 1399;
constexpr int START_ALIAS_MAX = 99999;
constexpr int START_GUESS_MAX = 64;
constexpr size_t START_GUESS_PATH_MAX = 95;
constexpr size_t START_GUESS_SUBFOLDER_MAX = 40;
constexpr int START_GUESS_FLOOR = -49;
constexpr size_t START_VERSION_MAX = 40;

struct ResolvedStart {
    char command[START_COMMAND_BYTES];          // relative program, "/" separated, and arguments
    char hostFolder[START_HOST_FOLDER_BYTES];   // the program's folder on the host
    char checkFolder[START_HOST_FOLDER_BYTES];  // the folder the command is relative to
    char cFolder[START_C_FOLDER_BYTES];         // the program's folder when mounted as C:
    int32_t separateC;
};

// One candidate program of the start file guess.
struct StartGuessFile {
    char path[START_GUESS_PATH_MAX + 1];
    int32_t depth;
};
struct StartGuessWalk {
    const char* gameFolder;
    char prefix[START_GUESS_SUBFOLDER_MAX + 2];  // "" or "<subfolder>/"
    int32_t depth;
    int32_t count;
    StartGuessFile files[START_GUESS_MAX];
    char subfolders[START_GUESS_MAX][START_GUESS_SUBFOLDER_MAX + 1];
    int32_t subfolderCount;
};

// Names and folders DOS can reach as they are.
bool gameName83Safe(const char* name);
bool gameFolder83Safe(const char* folder);
// Longer than 3 characters and ending in ".exe", ".com" or ".bat", without case.
bool gameIsProgramFile(const char* name);
// True with the resolution of the command's program under the game folder.
bool gameStartResolve(const char* gameFolder, const char* command, ResolvedStart* out);
// True when the command's first word is an acceptable program under folder.
bool gameStartArgCheck(const char* folder, const char* command);
// The relative path of the likeliest start program, or "".
void gameStartFileGuess(const char* gameFolder, const char* title, char out[START_COMMAND_BYTES]);
// The folder walk's visitor; user is the StartGuessWalk.
void gameStartFileVisit(const char* name, int isFolder, void* user);
// The game entry (role game) of a version with the lowest order, or null.
const FileEntry* gameStartEntry(const GameFiles* files, const char* version);
// "<file> <arguments>" of a game entry (the file alone without arguments);
// false when it does not fit.
bool gameStartCommand(const FileEntry* entry, char out[START_COMMAND_BYTES]);
// The version a game starts with.
const char* gameVersionName(const GameFiles* files, const CatalogGame* game, const LibraryEntry* entry);
// The cached default version name of the file array (at most 40 characters).
const char* gameDefaultVersionName(const GameFiles* files, const CatalogGame* game);
// The player number a shared game is hosted for: 2 to 4.
int gameSharePlayers(const CatalogGame* game);

// Steps of a DOS start between the choice of the version and playStart:
// the start command, its resolution (with a guess when the listed file is
// missing), its check and the request.
constexpr int START_STATUS_NO_START_FILE = 167;  // "Pelille ei löytynyt käynnistystiedostoa: %s"
struct GameStartPlan {
    char command[START_COMMAND_BYTES];
    ResolvedStart resolved;
    DosStartRequest request;  // its texts point into this plan and the file entry
    int32_t status;           // 0, or the status text to show (START_STATUS_*)
};
// True when the game is to be started with plan->request; false when it
// must not start. status may be set either way (an empty command without
// sharing still starts DOSBox at its prompt). files: the loaded file array
// of this game, or null; entry: the version's game entry, or null.
bool gameStartPrepare(const char* installedFolder, const char* title, int32_t year, bool builtIn,
                      const GameFiles* files, const char* version, const char* override, bool share,
                      GameStartPlan* plan);
