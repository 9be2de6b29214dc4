#pragma once
// The discussion pages: the page of the main window (front with the two
// board lists, the new-topic composer, the open thread with its reply
// composer) and their small widgets. Main thread only, inside the main
// window's frame; the records are g_forum's.
#include <cstddef>
#include <cstdint>

#include "ui/context.h"

struct CatalogGame;
struct ForumThreadRow;
struct LauncherApp;
struct ScrollArea;
struct UiFont;

constexpr int32_t GAME_PICKER_MATCHES = 6;
constexpr float THREAD_ROW_HEIGHT = 64.0f;
constexpr float REPLY_COMPOSER_HEIGHT = 264.0f;
constexpr float FORUM_SIDE_WIDTH = 300.0f;
constexpr size_t POST_LINK_MAX = 520;

// The argument record of textButton.
struct TextButton {
    ControlId id;
    const char* text;
    const char* tooltip;  // null: none
    UiFont* face;
    float x, y, w, h;
    const float* normal;
    const float* hover;
    int32_t underline;
};

// The page frame the discussion pages share: a clipped scroll area over the
// view with a centred column (at most 1,220 wide; wide from 860).
struct ForumPageLayout {
    float view[4];
    ScrollArea* area;
    float cursorX, cursorY;
    float contentX, contentY, contentWidth;
    float mainWidth, sideX;
    int32_t wide;
};

// ---- widgets ----
// Lays out (and with draw set, draws) a message text; returns its height.
float postTextDraw(UiContext* ctx, UiFont* face, const char* text, bool draw, float x, float y, float maxWidth);
// The link target of a word ("" and false when the word is no link).
bool postLinkTarget(const char* word, size_t length, char* out, size_t size);
// Only the service's own pages open: scheme "https://", the site's host and
// the "/" after it, compared exactly.
bool siteLinkAllowed(const char* target);
void relativeDateText(int64_t t, char* out, size_t size);
// Test seam: the wall clock of relativeDateText (seconds; null: the system's).
void relativeDateSetNow(int64_t (*now)());
bool textButton(UiContext* ctx, const TextButton* button);
float charCounterDraw(UiContext* ctx, int32_t count, int32_t limit, bool rightAlign, float x, float y, float h);
float relatedGameCard(UiContext* ctx, const CatalogGame* game, const char* caption, bool* clicked, float x, float y,
                      float w);
bool threadRowDraw(UiContext* ctx, const ForumThreadRow* row, const CatalogGame* game, float x, float y, float w,
                   float h);

// ---- page frame ----
void forumPageLayout(ForumPageLayout* out, ScrollArea* area, UiContext* ctx, const char* label, ScrollState* scroll,
                     const float view[4]);
// Closes the page: the content reaches bottom.
void forumPageEnd(ForumPageLayout* layout, UiContext* ctx, ScrollState* scroll, float bottom);

// ---- the views ----
void forumThreadView(UiContext* ctx, const float view[4]);
float forumThreadHeader(UiContext* ctx, float x, float y, float w);
void forumPager(UiContext* ctx, int32_t id, float x, float y, float w);
float forumFront(UiContext* ctx, float x, float y, float w);
// Page 3 of the main window.
void discussionPage(UiContext* ctx, LauncherApp* launcher, const float view[4]);
// The keys go to the front's search field, scrolled into view; nothing while
// a thread or the new-topic composer takes the page.
void discussionSearchFocus(UiContext* ctx);
// Switches to page 3 and opens the new-topic composer; a game id above 0
// becomes its related game (0 keeps the one chosen before).
void newTopicOpen(UiContext* ctx, int32_t gameId);
// The composer as a history entry left it, on the page already shown:
// open, with exactly that related game.
void newTopicRestore(int32_t gameId);
// The related-game match list drawn over the window at frame end.
void gamePickerPopup(UiContext* ctx, void* launcher);
// The first catalogue games whose upper-cased titles contain the text.
int32_t gamePickerMatch(const char* text, int32_t out[GAME_PICKER_MATCHES]);
// The composer's checks before a send: 0 when it may go, else the text id
// of the refusal (its argument in *limit).
int32_t topicCheck(bool signedIn, bool feedback, bool gameKnown, const char* title, const char* text,
                   int32_t* limit);
// The catalogue index of a game id, -1 none.
int32_t forumCatalogIndex(int32_t gameId);
