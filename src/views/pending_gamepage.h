#pragma once
// What the game page calls in views that are being drawn by their own
// modules at the same time (game starts, file lists, gallery, reports,
// removal, discussion rows and thread view, category widgets). Each is
// drawn by its own view once it lands; pending_gamepage.cpp holds the
// temporary definitions until then.
#include <cstddef>
#include <cstdint>

#include "play/start.h"

struct Account;
struct CatalogGame;
struct FileEntry;
struct ForumThreadRow;
struct LibraryEntry;
struct UiContext;
struct UiFont;

// Starts an installed game: share for Online, command (program and
// arguments, or null for the game's own start file), counts as a play.
// True when the game runs.
bool gameStart(int32_t index, bool share, const char* command, bool counts);
// The catalogue id of the game running now, 0 when none.
int32_t playRunningGameId();

// Start entries of a version of the page's file array for a menu (1 Play,
// 2 gear), sorted; how many were put into out.
int32_t startEntriesForPlace(const char* version, int32_t menu, const FileEntry** out, int32_t capacity);
// Programs under folder that could be started; how many were copied.
int32_t startFileCandidates(const char* folder, StartGuessFile* out, int32_t capacity);
// dirWalk visitor: finds a file by name without regard to case.
struct FileNameMatch {
    const char* wanted;
    int32_t found;
};
void fileNameMatchVisit(const char* name, int isFolder, void* match);

// The document rows of the game's current version.
struct DocumentRow {
    const char* name;
    const char* label;
    const char* language;
    uint64_t size;
    int32_t sizeKnown;
    int32_t visible;
    int32_t mandatory;
    int32_t onDisk;
};
struct DocumentRows {
    DocumentRow* rows;
    int32_t count;
    int32_t capacity;
};
extern DocumentRows g_documentRows;
void documentsBuild(const CatalogGame* game, const LibraryEntry* entry, int checkDisk);

// The gallery strip of pictures (service addresses or local files).
struct GalleryState {
    int32_t selected;
    float scroll;
};
struct GalleryArgs {
    const char* const* urls;
    int32_t count;
    int32_t localFiles;
    const char* videoId;  // null or empty: no trailer
    GalleryState* state;
    int32_t* picked;      // upload selection flags, or null
    int32_t* pickedCount;
    int32_t pickMax;      // 0: no selection
};
float galleryDraw(UiContext* ctx, const GalleryArgs* gallery, float x, float y, float width);
// The screenshot folder's walk and its order.
struct ScreenshotList {
    char** paths;
    int32_t count;
    int32_t capacity;
};
void screenshotFileVisit(const char* name, int isFolder, void* list);
int pathCompareDesc(const void* a, const void* b);

// Reports and removal.
void gameUnavailableReport(const CatalogGame* game, const LibraryEntry* entry);
int reportSend(const Account* account, int32_t gameId, const char* version, const char* file, const char* code);
void removeOpen(int32_t gameId);

// Discussions.
void forumGameThreadsRequest(int32_t gameId, int force);
bool threadRowDraw(UiContext* ctx, const ForumThreadRow* row, const CatalogGame* game, float x, float y, float w,
                   float h);
void forumThreadView(UiContext* ctx, float x, float y, float w, float h);

// A link-like text button.
struct TextButton {
    uint32_t id;
    const char* text;
    UiFont* font;
    float x, y, w, h;
    const float* colour;
    const float* hoverColour;
    int32_t underline;
    const char* tooltip;  // or null
};
bool textButton(UiContext* ctx, const TextButton* button);
// A removable chip; true when its cross was clicked.
struct FilterChip {
    uint32_t id;
    const char* text;
    float x, y, w, h;
};
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip);
// The category picker's field in add mode for the game.
void categoryPickerField(UiContext* ctx, int32_t mode, const void* owner, float x, float y, float w);
// Opens a category's game list in the browse page.
void browseCategoryOpen(UiContext* ctx, int32_t kind, int32_t entry);
// The open document in place of the game page.
void documentViewDraw(UiContext* ctx, float x, float y, float w, float h);
// Turns on the discussion page's new-thread form for the game and shows it.
void newTopicOpen(UiContext* ctx, int32_t gameId);
