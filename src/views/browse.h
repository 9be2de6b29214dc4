#pragma once
// The browse page: the category grid and one category's game list with its
// player filter, order, hide list, paging and the administrators' member
// editor; and the category picker with its hide chips. Main thread only.
#include <cstddef>
#include <cstdint>

#include "views/app.h"

struct GameCatalog;
struct ForumBoard;
struct UiContext;
struct UiFont;

constexpr int32_t BROWSE_EDIT_PAGE = 400;  // cards per page while editing
constexpr float BROWSE_CARD_MIN = 154.0f;  // card width + gap that decides the columns
constexpr float BROWSE_GAP = 18.0f;

// How well a title matches an upper-cased term: 0 equal, 1 prefix, 2 at a
// word start, 3 inside, 6 the term's letters in order, -1 none.
int32_t titleMatchRank(const char* text, const char* term);
// The same for a title already upper-cased into 256 bytes.
int32_t titleMatchRankFolded(const char* folded, const char* term);

// Reply counts per catalogue game from the games board (counts sized to the
// game count).
void gameDiscussionCounts(const GameCatalog* catalog, const ForumBoard* board, int32_t* counts);

// The list rebuild, when dirty or the catalogue or board changed (list mode).
void selaaSync(BrowseState* browse, const GameCatalog* catalog, const ForumBoard* board);
// Cards per page, rounded up to whole rows of the stored column count.
int32_t selaaPageSize(const BrowseState* browse, int32_t paging, int32_t preferredSize);
int32_t selaaPageCount(const BrowseState* browse, int32_t paging, int32_t preferredSize);
// Result grid columns for a content width.
int32_t selaaColumns(float width);

// Opens a category in the list mode with every filter cleared; the caller
// switches the page.
void browseCategoryOpen(BrowseState* browse, int32_t kind, int32_t entry);
// The grid mode, as the browse tab opens it.
void browseGridOpen(BrowseState* browse);

// Whether (game, kind, term) is a member: 1 member, 0 not, and pending set
// while a queued or sent change has it.
int32_t browseMemberState(const GameCatalog* catalog, int32_t gameIndex, int32_t kind, int32_t entry,
                          int32_t* pending);
// Queues an administrator's add (1) or remove (0) of a game in a category;
// false when the queue is full or the change is not allowed.
bool browseTermQueue(int32_t gameId, int32_t kind, int32_t term, int32_t add);

// Shared with the home page.
void pageMessageDraw(UiContext* ctx, const char* message, const char* detail, const float rect[4]);
void sectionCaptionDraw(UiContext* ctx, const char* text, float x, float y, float width);
// Content column of a page: x and width, centred in the container.
void pageColumn(float containerX, float containerWidth, float* x, float* width);

// The page, once a frame while page 1 is shown.
void selaaPage(UiContext* ctx, const float rect[4]);

// ---- category picker ----
int32_t categoryTermSearch(const GameCatalog* catalog, const char* text, TermMatch out[PICKER_MATCHES_MAX]);
void categoryPickerField(UiContext* ctx, int32_t mode, int32_t ownerKey, float x, float y, float width);
void selaaHideAdd(UiContext* ctx, LauncherApp* launcher, const TermMatch* match);
void categoryPickerPopup(UiContext* ctx, void* launcher);
// The picker's field height in this context.
float categoryPickerHeight(UiContext* ctx);
// Empties the picker (a new owner starts with an empty field).
void categoryPickerReset(PickerState* picker);

struct FilterChip {
    const char* id;      // control id label
    const char* whole;   // for the tooltip
    const char* kindText;  // or null
    float x, y, width;
    int32_t visible;
    char label[BROWSE_NAME_SIZE];
};
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip);
// The chip kind text of a facet kind ("genre", ...), null for developers and
// publishers.
const char* facetKindText(int32_t kind);
