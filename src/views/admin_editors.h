#pragma once
// The game page's editors for a signed-in administrator: the player count
// range, the default version, the documents of a version (names, visibility,
// order), the start files of a version (which program is the Play button,
// which go into the Play or gear menu, with arguments and labels) and the
// list of the version's saves and levels. Each save is one JSON request
// through the file array save slot (views/requests.h); the service pump
// reads its reply and calls back here. Main thread only.
#include <cstddef>
#include <cstdint>

#include "controls/textbox.h"
#include "views/file_lists.h"

struct CatalogGame;
struct GameFiles;
struct LibraryEntry;
struct UiContext;

constexpr size_t PLAYER_TEXT_SIZE = 8;           // a bound as typed, 7 bytes
constexpr int32_t PLAYER_BOUND_MAX = 64;
constexpr int32_t START_EDITOR_ROWS_MAX = 32;
constexpr int32_t SAVES_KIND_MAX = 12;           // saves, and levels, shown each
constexpr size_t EDITOR_VERSION_SIZE = 41;
constexpr int32_t ADMIN_SAVE_SECONDS = 15;
// Escape limits of the request bodies' texts.
constexpr size_t ADMIN_VERSION_LIMIT = 512;
constexpr size_t ADMIN_DEFAULT_VERSION_LIMIT = 96;
constexpr size_t ADMIN_ARCHIVE_NAME_LIMIT = 256;
constexpr size_t ADMIN_URL_LIMIT = 1100;
constexpr size_t ADMIN_NAME_LIMIT = 1100;
constexpr size_t ADMIN_DOC_LABEL_LIMIT = 2500;
constexpr size_t ADMIN_START_TEXT_LIMIT = 1100;
// Pushed ids of the editors' controls.
constexpr uint32_t DEFAULT_VERSION_ROW_ID_BASE = 0x44000000u;
constexpr uint32_t DOCUMENT_EDIT_ROW_ID_BASE = 0x54000000u;
constexpr uint32_t START_ROW_ID_BASE = 3000u;
constexpr uint32_t START_SAVE_ID = 3900u;
constexpr uint32_t DOCUMENTS_SAVE_ID = 3901u;

// Where a start file goes: its place in the rows and in requests.
enum StartPlace : int32_t {
    START_PLACE_MAIN = 0,  // the Play button
    START_PLACE_PLAY = 1,  // the Play menu
    START_PLACE_GEAR = 2,  // the gear menu
    START_PLACE_NONE = 3,
};

struct PlayerCountEditor {
    char minText[PLAYER_TEXT_SIZE];
    char maxText[PLAYER_TEXT_SIZE];
    TextBoxState minBox, maxBox;
    int32_t gameId;  // the game the texts were filled for, 0 none
};

// The documents editor edits the rows of g_documentList in place; their
// snapshot is the saved copy.
struct DocumentsEditor {
    TextBoxState* boxes;  // one per row of the list's capacity
    int32_t boxCapacity;
    uint32_t boxesBuild;  // the list build the boxes were cleared for
    int32_t ripple;
};

// The start files editor edits g_startFileRows (rows and saved copy).
struct StartFilesEditor {
    StartFileRow sent[START_EDITOR_ROWS_MAX];
    int32_t sentCount;
    TextBoxState argumentBoxes[START_EDITOR_ROWS_MAX];
    TextBoxState labelBoxes[START_EDITOR_ROWS_MAX];
    int32_t ripple;
    // The rebuild key.
    int32_t gameId;  // 0: rebuild on the next frame
    char version[EDITOR_VERSION_SIZE];
    int32_t libraryCount;
    int32_t filesLoaded;
    int32_t saving;  // a start files save is in flight
    int32_t verify;  // compare the rebuilt rows with what was sent
};

struct AdminEditors {
    PlayerCountEditor players;
    DocumentsEditor documents;
    StartFilesEditor startFiles;
};

extern AdminEditors g_adminEditors;

// Shutdown (and tests): frees the boxes and zeroes the record.
void adminEditorsFree();

// The sections, each drawn at (x, y) across width w; each returns the y
// after it (y itself when skipped). All are skipped unless a signed-in
// administrator is there.
float playerCountEditor(UiContext* ctx, const CatalogGame* game, float x, float y, float w);
float defaultVersionEditor(UiContext* ctx, const CatalogGame* game, float x, float y, float w);
float documentsEditor(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y, float w);
// index: the catalogue index of the game, for the test start.
float startFilesEditor(UiContext* ctx, int32_t index, const LibraryEntry* entry, float x, float y, float w);
float savesLevelsList(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y, float w);

// What the service pump calls: the outcome of a file array save (ok: the
// reply carried the new array), and a player count save that went well.
void adminFilesSaveDone(bool ok);
void adminPlayerCountSaved();

// ---- the editors' rules, apart for tests ----
// A typed bound: empty is 0; otherwise digits only, 1 to 64. False when
// the text is neither.
bool playerBoundParse(const char* text, int32_t* out);
// Both bounds, with a non-zero maximum not below a non-zero minimum.
bool playerCountsParse(const char* minText, const char* maxText, int32_t* minimum, int32_t* maximum);
// The request bodies. The default version's fits out (false when not); the
// lists' are allocated (free them), null when memory ran out.
bool defaultVersionBody(const char* version, const char* name, const char* url, char* out, size_t size);
char* documentsBody(const char* version, const DocumentRow* rows, int32_t count, int32_t ripple, size_t* length);
char* startFilesBody(const char* version, const StartFileRow* rows, int32_t count, int32_t ripple, size_t* length);
// The request's name of a place.
const char* startPlaceName(int32_t place);
// Rebuilds g_startFileRows from the version's start entries of files (may
// be null) and the program files under folder (may be null); the saved copy
// becomes the new rows.
void startFilesRebuild(const GameFiles* files, const char* version, const char* folder);
// A choice of the place menu for row i (a START_PLACE_*): the Play button
// is taken from any row that had it.
void startPlaceChoose(int32_t row, int32_t place);
// Rows that are the Play button.
int32_t startPlayButtons();
// Fills the sent copy from the rows (those from the file array and those
// given a place), arguments and labels trimmed; returns its count.
int32_t startFilesSendPrepare();
// After a save: compares the rows with the sent copy; false, with the
// status line naming the first sent row that differs, when they differ.
bool startFilesVerify();
// Trims spaces at both ends of text in place.
void trimSpaces(char* text);
