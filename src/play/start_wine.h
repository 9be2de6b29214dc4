#pragma once
// Starting a Windows game: the preparation from the library and the game's
// file array (Windows support ready, start command checked and split, the
// Wine folder's registry text adjusted), and the start itself: private X
// server with the launcher as its window manager, Wine server, MIDI
// synthesiser, the game, the capture thread, a guard process and the sound
// capture for guests.
#include <cstddef>
#include <cstdint>

#include "install/actions.h"
#include "play/session.h"

struct CatalogGame;
struct FileEntry;
struct LibraryEntry;

constexpr size_t URL_FILE_NAME_BYTES = 200;
constexpr size_t URL_COPY_MAX = 1023;
constexpr int WINE_GAME_ARGS_MAX = 23;         // arguments after the program
constexpr size_t WINE_GAME_ARG_TEXT_MAX = 1199;
constexpr size_t WINE_PROGRAM_MIN = 5;
constexpr size_t WINE_PROGRAM_MAX = 399;
constexpr int WINE_DISPLAY_OPEN_ROUNDS = 30;
constexpr int WINE_DISPLAY_OPEN_GAP_MS = 100;
constexpr int WINE_SERVER_LINGER_LIMIT_S = 5;
constexpr const char* WINE_GAMES_ROOT = "C:\\VNT";
constexpr const char* WINE_SOUNDFONT = "/soundfont/GeneralUser-GS.sf2";
constexpr int START_STATUS_WINDOWS_SUPPORT = 153;  // "Ladataan Windows-tukea%s"
constexpr int START_STATUS_WINDOWS_FAILED = 160;   // "Windows-tuen lataus epäonnistui. ..."

// The file-name part of an address, percent-decoded; false when there is
// none or it is no safe file name.
bool urlFileName(const char* address, char out[URL_FILE_NAME_BYTES]);

// An override's program (up to and with the first ".exe ", ".com " or
// ".bat " extension, without case; else the whole text) and the arguments
// after its blank (null when none).
void wineOverrideSplit(const char* override, char* program, size_t size, const char** arguments);
// The argument vector of a program and its argument text: blanks separate,
// a double quotation mark runs to the next one (the marks dropped), at most
// 23 arguments are kept; false when the text is too long. args[0] is the
// program.
bool wineCommandSplit(const char* program, const char* arguments, char args[][WINE_START_ARG_SIZE], int* count);
// The checks of a listed Windows program: relative, no "..", no drive, no
// quotation mark or control byte, a program name, readable under the folder.
bool wineProgramAcceptable(const char* installedFolder, const char* program);

// True when Wine runs; false with session->error set and everything the
// start made taken down again.
bool playStartWine(PlaySession* session, const WineStartRequest* request);
bool playStartWineIn(PlaySession* session, const WineStartRequest* request, const char* exeFolder);
// Forks the guard that ends the game's Wine programs when the launcher dies.
void wineGuardStart(PlaySession* session, const WineStartRequest* request);

