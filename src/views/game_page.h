#pragma once
// The game page: the selected game of the library page with its hero
// picture, title, action row, notes, download size and content sections.
// Main thread only; everything is drawn and answered in one call.
#include <cstddef>
#include <cstdint>

struct CatalogGame;
struct FileEntry;
struct GameFiles;
struct LibraryEntry;
struct UiContext;

constexpr float HERO_MIN = 280.0f;
constexpr float HERO_MAX = 520.0f;
constexpr float ACTION_ROW_HEIGHT = 50.0f;
constexpr int32_t PLAY_MENU_MAX = 32;
constexpr int32_t GEAR_CANDIDATES_MAX = 64;
constexpr uint32_t REQUIRED_PANEL_ID_BASE = 0x51000000u;
constexpr uint32_t SCREENSHOTS_FOLDER_ID_BASE = 0x52000000u;
constexpr uint32_t DOCUMENT_ROW_ID_BASE = 0x53000000u;

void gamePageDraw(UiContext* ctx, float x, float y, float w, float h);
// Test seam: whether the hero may join the kept background (on by default),
// so a test can draw the same frame both ways.
void gamePageHeroKeptSet(bool on);
// The install pump keeps the page's own file array fetched and polled for
// the selected game; true when it changed. busy is set while it is fetched.
bool gamePageFilesPump(bool* busy);

// The hero's height for a content width.
float gameHeroHeight(float contentWidth);
// "Peliaika" and "Viimeksi pelattu" of the play history (seconds; Unix time).
void playTimeText(int64_t seconds, bool known, char* out, size_t size);
void lastPlayedText(int64_t when, bool known, char* out, size_t size);
// Whether a start candidate's file name (after the last "/") belongs in the
// gear menu: setup, install or config programs, never uninstallers.
bool gearCandidateWanted(const char* path);
// The gear list of the shown game (rebuilt on each click of the gear).
void gearListFill(const CatalogGame* game, const LibraryEntry* entry);
// The program of a start entry under the installed folder, resolved: true
// with the absolute path when it is a file inside the folder that the start
// can name as one word.
bool startProgramResolve(const char* folder, const char* program, char* out, size_t size);
// Starts a Play-menu or gear entry: the program checked under the installed
// folder, its arguments kept apart from it. False, with the status line
// saying why, when the program does not resolve there.
bool startEntryRun(int32_t index, const char* folder, const char* program, const char* arguments);
// Whether a version's first-run step is done (a line of the entry's list,
// without regard to case).
bool firstRunDone(const LibraryEntry* entry, const char* name);
// The file array's archive entries: any eligible one; the first blocked
// one with a reason.
bool pageHasInstallSource(const GameFiles* files);
// The page's version for the download: the player's choice while it names
// a listed version, else the game's version.
const char* pageVersion(const CatalogGame* game, const LibraryEntry* entry);

// The content sections below the action row (gallery and description,
// facts, documents, discussion, own screenshots); returns the new y.
float gamePageSections(UiContext* ctx, int32_t index, float contentX, float contentW, float y);
// A section heading of the page: the name upper-cased in the accent colour.
void gamePageHeading(UiContext* ctx, const char* name, float x, float y);
// Whether the open discussion thread was opened from the game page.
bool gamePageThreadFromPage();
void gamePageThreadFromPageSet(bool on);
