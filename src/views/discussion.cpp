// Page 3 of the main window: the front (new discussion, search, drafts and
// the two board lists), the new-topic composer with its related-game
// picker, and the open thread with its reply composer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/combo.h"
#include "controls/scroll_area.h"
#include "controls/textarea_model.h"
#include "controls/textbox.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/discussion.h"
#include "views/kit.h"
#include "base/text.h"

namespace {

constexpr int32_t CLEAR_ICON = 0xE4F6;
// Room for a folded search pattern or heading. The texts searched are folded into the larger
// TITLE_FOLD_MAX buffer.
constexpr int FOLD_MAX = 256;
constexpr int TITLE_FOLD_MAX = 512;
constexpr size_t TEXT_LINE_MAX = 1100;
// Height of one row in the game list. pickerField sizes the list with it and gamePickerPopup
// places and hit-tests rows with it, so both must use the same value: three matches give a list
// 120 units high.
constexpr float PICK_ROW = 40.0f;

// Boxes of the discussion page; their addresses are their ids.
TextBoxState g_boardSearchBox, g_titleBox, g_gameSearchBox;
// The topic's feedback flag holds the real choice; topicComposer copies it into this box before
// each draw and reads it back only when the box reports a change.
ComboBoxState g_typeBox;

// ASCII white space only. The bytes of a longer UTF-8 character never match, so a no-break space
// counts as text.
bool whiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Null and empty strings count as blank too.
bool blankText(const char* s) {
    for (; s && *s; s++)
        if (!whiteSpace((unsigned char)*s)) return false;
    return true;
}

// Empties the text together with the box's own state, so no selection or click flag outlives the
// text it belonged to. Only the icon is kept. `changed` is set so that whoever watches the box
// sees the clearing as an edit; a caller that has already dealt with it must reset the flag
// itself, as pickerField does.
void boxClear(TextBoxState* box, char* text) {
    text[0] = 0;
    int32_t icon = box->icon;
    memset(box, 0, sizeof *box);
    box->selAnchor = -1;
    box->icon = icon;
    box->changed = 1;
}

// Folds only the haystack: the pattern must already have gone through strFoldUpper, which callers
// do once before their loop. A null haystack counts as empty, and an empty pattern matches
// everything.
bool containsFolded(const char* haystack, const char* pattern) {
    char folded[TITLE_FOLD_MAX];
    strFoldUpper(haystack ? haystack : "", folded, sizeof folded);
    return strstr(folded, pattern) != nullptr;
}

// Returns a pointer into the live catalogue, not a copy, or null for an id of 0 or below or one
// that is not listed. Callers look the game up again on each frame instead of storing the pointer.
const CatalogGame* catalogGame(int32_t gameId) {
    int32_t i = forumCatalogIndex(gameId);
    return i >= 0 ? &g_catalog.live.games[i] : nullptr;
}

float lineY(UiFont* f, float y, float h) { return textCenterY(f, y, h); }

// Draws an upper-cased title in a row 28 units high starting at y, with the count flush against
// the right edge x + w. A count of 0 draws no number.
void heading(UiContext* ctx, const char* text, float x, float y, float w, int32_t count) {
    char upper[FOLD_MAX];
    strFoldUpper(text, upper, sizeof upper);
    UiFont* face = contextFont(ctx);
    textDrawSpaced(ctx->renderer, face, upper, g_themeColors.accent, x, lineY(face, y, 28), 1.0f, 2.0f);
    if (count > 0) {
        char n[16];
        snprintf(n, sizeof n, "%d", count);
        uiTextDraw(ctx, face, n, g_themeColors.textDim, x + w - textWidthStr(face, n), y, 28);
    }
}

// A text with a search icon that empties it on a click or on Escape.
void searchBox(UiContext* ctx, TextBoxState* box, char* text, int32_t size, const char* placeholder, float x, float y,
               float w) {
    // Decided from the text as it was before this frame's typing, so the icon follows the first
    // typed character one frame later.
    box->icon = text[0] ? CLEAR_ICON : 0;
    box->iconTooltip = nullptr;
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    // Looked at before the box, which consumes Escape and drops its focus.
    bool escape = focusHasState(ctx, box) && text[0] && contextKeyPressed(ctx, KEY_ESCAPE);
    textInput(ctx, box, text, size, placeholder, w);
    // The focus is set again after the clearing because Escape has just dropped it, which lets the
    // user go on typing at once. boxClear also zeroes iconClicked, so one click is handled once.
    if (box->iconClicked || escape) {
        boxClear(box, text);
        focusSetState(ctx, box);
    }
}

// discussionPage shows an open thread only when fromDiscussion is set, so the flag has to go with
// every request made from this page.
void openThread(int32_t thread) {
    g_forum.thread.fromDiscussion = 1;
    forumThreadRequest(&g_forum, &g_account, thread, 1);
}

// Opens the composer over whatever page 3 showed, from its top.
void topicShow() {
    // Keeps the title and message already typed and resets only what concerns showing them. The
    // thread must be closed here because discussionPage prefers an open thread to the composer,
    // and openId is zeroed so that an earlier created topic does not open over it.
    ForumNewTopic* t = &g_forum.topic;
    g_forum.thread.open = 0;
    t->open = 1;
    // A chosen game makes this a game topic, so the picker and the game's card show. Without a
    // game the kept type stands.
    if (t->gameId > 0) t->feedback = 0;
    t->openId = 0;
    t->error[0] = 0;
    t->scroll.offset = 0;
}

}  // namespace

// A linear search, giving -1 when nothing is found. The index is good only for the present live
// list; code that must remember a game keeps its id.
int32_t forumCatalogIndex(int32_t gameId) {
    if (gameId <= 0) return -1;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == gameId) return (int32_t)i;
    return -1;
}

// Returns the text id of the first rule broken, or 0 when the topic may be sent. The order decides
// which message the user gets: a signed-out user with a blank title gets 247, not 248. Lengths are
// counted in code points, and a length exactly at the limit passes. `limit` is nonzero only for
// 249 and 250, whose messages have a number to show.
int32_t topicCheck(bool signedIn, bool feedback, bool gameKnown, const char* title, const char* text,
                   int32_t* limit) {
    *limit = 0;
    if (!signedIn) return 247;
    if (!feedback && !gameKnown) return 263;
    if (blankText(title)) return 248;
    if (forumCodePoints(title) > FORUM_TITLE_CODEPOINTS) {
        *limit = FORUM_TITLE_CODEPOINTS;
        return 249;
    }
    if (blankText(text)) return 240;
    if (forumCodePoints(text) > FORUM_TEXT_CODEPOINTS) {
        *limit = FORUM_TEXT_CODEPOINTS;
        return 250;
    }
    return 0;
}

// Fills `out` with indices into the live list, not game ids, in catalogue order, and stops at
// GAME_PICKER_MATCHES. An empty search or a catalogue that is not live gives 0. The field and its
// popup both call this with the same search text, which is what keeps listRow pointing at the same
// game in both.
int32_t gamePickerMatch(const char* text, int32_t out[GAME_PICKER_MATCHES]) {
    if (!text || !text[0] || g_catalog.state != CATALOG_STATE_LIVE) return 0;
    char pattern[FOLD_MAX];
    strFoldUpper(text, pattern, sizeof pattern);
    int32_t n = 0;
    for (uint32_t i = 0; i < g_catalog.live.gameCount && n < GAME_PICKER_MATCHES; i++)
        if (containsFolded(g_catalog.live.games[i].title, pattern)) out[n++] = (int32_t)i;
    return n;
}

// ---- the front ----

float forumFront(UiContext* ctx, float x, float y, float w) {
    // Returns the height used, which boardPage needs to place the lists under the front in the
    // narrow layout and to find the end of the page in the wide one.
    ForumState* f = &g_forum;
    float top = y;
    if (g_account.loggedIn) {
        const float rect[4] = {x, y, w, 40};
        if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(224), g_themeColors.surface, true, rect, false))
            newTopicOpen(ctx, 0);
        y += 52;
    }
    searchBox(ctx, &g_boardSearchBox, f->boardSearch, (int32_t)sizeof f->boardSearch, uiText(256), x, y, w);
    // Works out the search box's height from the same spacing and padding the theme gives, with
    // fallbacks when there are no globals: 2 * 6 + 2 * 4 = 20 plus the line height, then a gap of
    // 12.
    float sy = ctx->globals ? ctx->globals->spacing[1] : 6, py = ctx->globals ? ctx->globals->textbox_pad_y : 4;
    y += 2 * sy + 2 * py + fontLineHeight(contextFont(ctx)) + 12;

    // An unfinished new topic is listed first, ahead of the reply drafts, which shifts their
    // indices by one. With a topic and two drafts there are 3 entries, and e = 2 stands for
    // drafts[1].
    bool topicDraft = f->topic.title[0] || f->topic.textLength > 0;
    int32_t entries = f->draftCount + (topicDraft ? 1 : 0);
    if (entries == 0) return y - top;
    char upper[FOLD_MAX];
    strFoldUpper(uiText(258), upper, sizeof upper);
    UiFont* caption = fontSetFace(ctx, FACE_SUBTITLE);
    textDrawSpaced(ctx->renderer, caption, upper, g_themeColors.accent, x, lineY(caption, y, 24), 1.0f, 2.0f);
    y += 32;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    UiFont* ui = fontSetFace(ctx, FACE_BOLD);
    for (int32_t e = 0; e < entries; e++) {
        bool isTopic = topicDraft && e == 0;
        int32_t index = topicDraft ? e - 1 : e;
        const ForumDraft* d = isTopic ? nullptr : &f->drafts[index];
        // Every entry has a "continue" and a "discard" button; the pushed id keeps those of
        // different entries apart. Thread ids tell the reply drafts apart and 0 stands for the
        // topic.
        contextPushId(ctx, (uint32_t)(isTopic ? 0 : d->thread));
        uiTextDraw(ctx, small, uiText(isTopic ? 251 : 252), g_themeColors.textDim, x, y, 22);
        const char* label;
        if (!isTopic) label = d->title;
        else if (f->topic.title[0]) label = f->topic.title;
        else if (f->topic.feedback) label = uiText(268);
        else {
            const CatalogGame* g = catalogGame(f->topic.gameId);
            label = g && g->title ? g->title : "";
        }
        char cut[TEXT_LINE_MAX];
        textTruncate(ui, label, cut, sizeof cut, 1.0f, w);
        uiTextDraw(ctx, ui, cut, g_themeColors.text, x, y + 22, 22);
        TextButton go = {contextHashId(ctx, "continue"), uiText(253), nullptr, small, x, y + 46,
                         textWidthStr(small, uiText(253)), 24, g_themeColors.accent, g_themeColors.text, 0};
        TextButton drop = {contextHashId(ctx, "discard"), uiText(254), nullptr, small, go.x + go.w + 16, y + 46,
                           textWidthStr(small, uiText(254)), 24, g_themeColors.textDim, g_themeColors.text, 0};
        // Both buttons are run before either result is used, so both are drawn on every frame, the
        // one with a click included.
        bool goClicked = textButton(ctx, &go), dropClicked = textButton(ctx, &drop);
        contextPopId(ctx);
        // Continuing the topic only brings the composer back, leaving its type, error and scroll
        // as they were, unlike topicShow. A reply draft is not opened while a thread request is
        // still running.
        if (goClicked) {
            if (isTopic) {
                f->thread.open = 0;
                f->topic.open = 1;
            } else if (!f->thread.request) {
                openThread(d->thread);
            }
        }
        // Removing an entry makes `entries`, `d` and the remaining indices stale, so the loop
        // stops here and the entries below are drawn again on the next frame. This entry's 82
        // units are still counted.
        if (dropClicked) {
            if (isTopic) forumTopicClear(f);
            else forumDraftRemove(f, index);
            y += 82;
            break;
        }
        y += 82;
    }
    return y - top;
}

// ---- the board lists ----

static float boardLists(UiContext* ctx, float x, float y, float w, float viewTop, float viewBottom) {
    ForumState* f = &g_forum;
    // A board nobody has asked for yet would otherwise fall through to the text for an empty list.
    for (ForumBoard& b : f->boards)
        if (!b.request && b.state == FORUM_IDLE) b.state = FORUM_LOADING;
    char pattern[FOLD_MAX];
    strFoldUpper(f->boardSearch, pattern, sizeof pattern);
    bool filter = pattern[0] != 0;
    UiFont* face = contextFont(ctx);
    char line[TEXT_LINE_MAX];

    // The games board: threads of games in the catalogue only.
    const ForumBoard* games = &f->boards[0];
    bool catalogLive = g_catalog.state == CATALOG_STATE_LIVE;
    int32_t shown[FORUM_BOARD_THREADS_MAX];
    int32_t count = 0;
    // `shown` collects row indices first, because the heading above the rows needs the filtered
    // count. Threads whose game is not in the catalogue are left out of that count too, and
    // nothing is collected until the catalogue is live.
    for (int32_t i = 0; catalogLive && i < games->count; i++) {
        const ForumThreadRow* row = &games->rows[i];
        const CatalogGame* game = catalogGame(row->gameId);
        if (!game) continue;
        if (filter && !containsFolded(row->title, pattern) && !containsFolded(game->title, pattern) &&
            !containsFolded(row->author, pattern))
            continue;
        shown[count++] = i;
    }
    heading(ctx, uiText(255), x, y, w, count);
    y += 40;
    if (count > 0) {
        for (int32_t k = 0; k < count; k++, y += THREAD_ROW_HEIGHT) {
            // Rows outside the view are not drawn, but y still moves past them, so the page's
            // height and scroll range do not depend on what is visible.
            if (y + THREAD_ROW_HEIGHT < viewTop || y > viewBottom) continue;
            const ForumThreadRow* row = &games->rows[shown[k]];
            if (threadRowDraw(ctx, row, catalogGame(row->gameId), x, y, w, THREAD_ROW_HEIGHT)) openThread(row->id);
        }
    } else if (games->state == FORUM_LOADING || !catalogLive) {
        // Reached only when no row is left to show: rows already held stay on screen while their
        // board reloads.
        uiTextDraw(ctx, face, uiText(220), g_themeColors.textDim, x, y, 24);
        y += 24;
    } else if (games->state == FORUM_FAILED) {
        snprintf(line, sizeof line, "%s: %s", uiText(222), games->error);
        uiTextDraw(ctx, face, line, g_themeColors.textDim, x, y, 24);
        const float retry[4] = {x, y + 36, 200, 36};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(223), g_themeColors.text, true, retry, false))
            forumBoardsFetch(f, &g_account, 1);
        // 36 units down to the button plus its height of 36.
        y += 72;
    } else {
        uiTextDraw(ctx, face, uiText(filter ? 257 : 32), g_themeColors.textDim, x, y, 24);
        y += 24;
    }
    y += 24 + 16;

    const ForumBoard* own = &f->boards[1];
    count = 0;
    // This board does not depend on the catalogue: its rows are drawn without a game, and the
    // filter looks only at title and author. `shown` is reused, since the first list has been
    // drawn by now.
    for (int32_t i = 0; i < own->count; i++) {
        const ForumThreadRow* row = &own->rows[i];
        if (filter && !containsFolded(row->title, pattern) && !containsFolded(row->author, pattern)) continue;
        shown[count++] = i;
    }
    heading(ctx, uiText(264), x, y, w, count);
    y += 40;
    for (int32_t k = 0; k < count; k++, y += THREAD_ROW_HEIGHT) {
        if (y + THREAD_ROW_HEIGHT < viewTop || y > viewBottom) continue;
        if (threadRowDraw(ctx, &own->rows[shown[k]], nullptr, x, y, w, THREAD_ROW_HEIGHT)) openThread(own->rows[shown[k]].id);
    }
    if (count == 0) {
        if (own->state == FORUM_FAILED) {
            snprintf(line, sizeof line, "%s: %s", uiText(222), own->error);
            uiTextDraw(ctx, face, line, g_themeColors.textDim, x, y, 24);
        } else {
            uiTextDraw(ctx, face, own->state == FORUM_LOADING ? uiText(220) : uiText(filter ? 257 : 265),
                       g_themeColors.textDim, x, y, 24);
        }
        y += 24;
    }
    return y;
}

static void boardPage(UiContext* ctx, const float view[4]) {
    ForumState* f = &g_forum;
    ScrollArea area;
    ForumPageLayout L;
    forumPageLayout(&L, &area, ctx, "board", &f->boardScroll, view);
    float viewTop = area.viewY, viewBottom = area.viewY + area.viewH;
    // In the wide layout the front fills the side column and the lists start level with it. In the
    // narrow one it is drawn across the content and the lists follow 16 units below.
    float frontX = L.wide ? L.sideX : L.contentX, frontW = L.wide ? FORUM_SIDE_WIDTH : L.contentWidth;
    float frontH = forumFront(ctx, frontX, L.contentY, frontW);
    float listTop = L.wide ? L.contentY : L.contentY + frontH + 16;
    float end = boardLists(ctx, L.contentX, listTop, L.mainWidth, viewTop, viewBottom);
    // The side column can reach further down than the lists, so the lower of the two ends sets the
    // scroll range.
    forumPageEnd(&L, ctx, &f->boardScroll, fmaxf(end, L.contentY + frontH) + 24);
}

// ---- the new-topic composer ----

static void topicCancel(ForumState* f) {
    forumTopicClear(f);
    boxClear(&g_titleBox, f->topic.title);
    f->topic.open = 0;
}

// Runs later in the frame than pickerField, which queues it and leaves the rectangle in listRect.
// The list may have been closed in between, so listOpen is checked again, and the matches are
// worked out afresh from the search text.
void gamePickerPopup(UiContext* ctx, void* data) {
    (void)data;
    ForumNewTopic* t = &g_forum.topic;
    if (!t->listOpen) return;
    const float* r = t->listRect;
    const float fill[4] = {0.05f, 0.06f, 0.07f, 0.98f}, outline[4] = {1, 1, 1, 0.22f};
    rendererFillRect(ctx->renderer, fill, r[0], r[1], r[2], r[3]);
    rendererStrokeRect(ctx->renderer, outline, r[0], r[1], r[2], r[3]);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    int32_t matches[GAME_PICKER_MATCHES];
    int32_t n = gamePickerMatch(t->search, matches);
    if (n == 0) {
        const char* text = g_catalog.state == CATALOG_STATE_LIVE ? uiText(257) : uiText(220);
        uiTextDraw(ctx, small, text, g_themeColors.textDim, r[0] + 12, r[1], PICK_ROW);
        return;
    }
    // The earlier value is put back after the loop, which a pick also reaches through `break`; the
    // return for an empty list comes before the change.
    int32_t bypass = ctx->overlayBypass;
    ctx->overlayBypass = 1;
    for (int32_t i = 0; i < n; i++) {
        const CatalogGame* game = &g_catalog.live.games[matches[i]];
        float y = r[1] + (float)i * PICK_ROW;
        contextPushId(ctx, (uint32_t)game->id);
        ControlInteraction in = {};
        bool clicked = controlInteract(ctx, contextHashId(ctx, "pick"), ControlRect{r[0], y, r[2], PICK_ROW}, 1, 0,
                                       &in) != 0;
        contextPopId(ctx);
        // The pointer moves the same highlight as the arrow keys, so Enter picks the row last
        // hovered.
        if (in.hot) t->listRow = i;
        if (clicked) {
            // boxClear leaves `changed` set. On the next frame pickerField takes it, and the list
            // stays closed because the search is empty by then.
            t->gameId = game->id;
            t->listOpen = 0;
            t->listRow = 0;
            boxClear(&g_gameSearchBox, t->search);
            focusSetState(ctx, &g_titleBox);
            break;
        }
        if (i == t->listRow) {
            float a[4];
            memcpy(a, g_themeColors.accent, sizeof a);
            a[3] = 0.2f;
            rendererFillRect(ctx->renderer, a, r[0], y, r[2], PICK_ROW);
        }
        Texture* cover = game->coverImage ? imageGetAt(&g_imageCache, game->coverImage, IMAGE_PLAIN, 0) : nullptr;
        if (cover && textureWidth(cover) > 0 && textureHeight(cover) > 0) {
            // Fits the cover inside 24 by 32 with its proportions kept, then centres it. A 600 by
            // 900 cover gets the smaller of 0.04 and 0.0356, is drawn about 21.3 by 32 and moves
            // 1.3 units to the right.
            float k = fminf(24.0f / (float)textureWidth(cover), 32.0f / (float)textureHeight(cover));
            float dw = k * (float)textureWidth(cover), dh = k * (float)textureHeight(cover);
            const float white[4] = {1, 1, 1, 1};
            rendererDrawTexture(ctx->renderer, cover, white, r[0] + 8 + (24 - dw) / 2, y + 4 + (32 - dh) / 2, dw, dh, 0,
                                0, 1, 1);
        }
        char cut[TEXT_LINE_MAX];
        textTruncate(small, game->title ? game->title : "", cut, sizeof cut, 1.0f, r[2] - 48);
        uiTextDraw(ctx, small, cut, g_themeColors.text, r[0] + 40, y, PICK_ROW);
    }
    ctx->overlayBypass = bypass;
}

static void pickerField(UiContext* ctx, float x, float y, float w) {
    ForumNewTopic* t = &g_forum.topic;
    UiFont* face = contextFont(ctx);
    uiTextDraw(ctx, face, uiText(263), g_themeColors.textDim, x, y, 22);
    float boxY = y + 26;
    bool focusedBefore = focusHasState(ctx, &g_gameSearchBox) != 0;
    int32_t matches[GAME_PICKER_MATCHES];
    int32_t n = gamePickerMatch(t->search, matches);
    // Up and Down move the highlight before the box sees them.
    if (focusedBefore && t->listOpen && n > 0) {
        if (contextKeyPressed(ctx, KEY_DOWN)) {
            // Both directions wrap: with 5 matches, Down from row 4 gives 0 and Up from row 0
            // gives (0 + 4) % 5 = 4. The key is cleared so the search box does not act on it as
            // well.
            t->listRow = (t->listRow + 1) % n;
            ctx->keyPressed[KEY_DOWN] = 0;
        }
        if (contextKeyPressed(ctx, KEY_UP)) {
            t->listRow = (t->listRow + n - 1) % n;
            ctx->keyPressed[KEY_UP] = 0;
        }
    }
    // The frame's start has moved the focus on and consumed the key by now:
    // the key log still tells.
    bool tab = false;
    for (int32_t i = 0; i < contextKeyLogCount(ctx); i++) {
        const KeyLogEntry* k = contextKeyLogEntry(ctx, i);
        if (k->pressed && k->keyCode == KEY_TAB) tab = true;
    }
    searchBox(ctx, &g_gameSearchBox, t->search, (int32_t)sizeof t->search, uiText(269), x, boxY, w);
    // Typing in the box may have changed the text, so the matches from before it no longer fit
    // what Enter would pick.
    n = gamePickerMatch(t->search, matches);
    if (g_gameSearchBox.changed) {
        g_gameSearchBox.changed = 0;
        t->listRow = 0;
        if (t->search[0]) t->listOpen = 1;
    }
    if (!t->search[0]) t->listOpen = 0;
    // A shorter match list must not leave the highlight past its end, since the row is used as an
    // index just below.
    if (t->listRow >= n) t->listRow = n > 0 ? n - 1 : 0;
    if (g_gameSearchBox.submitted) {
        g_gameSearchBox.submitted = 0;
        if (n > 0) {
            t->gameId = g_catalog.live.games[matches[t->listRow]].id;
            t->listOpen = 0;
            boxClear(&g_gameSearchBox, t->search);
            g_gameSearchBox.changed = 0;
            focusSetState(ctx, &g_titleBox);
            // The title box comes later this frame: the same Enter would submit it too.
            contextKeyConsume(ctx, KEY_RETURN);
        }
    }
    // Comes after typing may have opened the list, so Tab closes it even when both happen in one
    // frame.
    if (tab) t->listOpen = 0;
    float boxH = contextRowHeight(ctx);
    float listH = n > 0 ? PICK_ROW * (float)n : PICK_ROW;
    float ly = boxY + boxH + 4, lx = x;
    float winW = contextViewWidth(ctx), winH = contextViewHeight(ctx);
    // The list goes above the box only if it overflows below and fits above. With a window 800
    // high, a box at 700 that is 36 high and a list of 200, it would end at 940, so it moves up to
    // 496.
    if (ly + listH > winH && boxY - 4 - listH >= 0) ly = boxY - 4 - listH;
    if (lx + w > winW) lx = winW - w;
    const float search[4] = {x, boxY, w, boxH}, list[4] = {lx, ly, w, listH};
    memcpy(t->searchRect, search, sizeof search);
    memcpy(t->listRect, list, sizeof list);
    // A press in the list must not close it here: the popup runs later and would return before
    // seeing the click. A press in the search box leaves it open too.
    if (t->listOpen && (ctx->pressed & 1u)) {
        float px = ctx->pointerX, py = ctx->pointerY;
        bool inBox = px >= x && px < x + w && py >= boxY && py < boxY + boxH;
        bool inList = px >= lx && px < lx + w && py >= ly && py < ly + listH;
        if (!inBox && !inList) t->listOpen = 0;
    }
    if (t->listOpen) addDeferredDraw(ctx, 2, gamePickerPopup, &g_launcher);
}

static void topicComposer(UiContext* ctx, const float view[4]) {
    ForumState* f = &g_forum;
    ForumNewTopic* t = &f->topic;
    ScrollArea area;
    ForumPageLayout L;
    forumPageLayout(&L, &area, ctx, "compose", &t->scroll, view);
    float x = L.contentX, w = L.contentWidth, y = L.contentY;
    UiFont* face = contextFont(ctx);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    bool busy = t->request != nullptr;

    // The back link.
    rendererLine(ctx->renderer, g_themeColors.textDim, x + 6, y + 7, x, y + 12, 2);
    rendererLine(ctx->renderer, g_themeColors.textDim, x, y + 12, x + 6, y + 17, 2);
    TextButton back = {contextHashId(ctx, "back"), uiText(1), nullptr, small, x + 16, y,
                       textWidthStr(small, uiText(1)), 24, g_themeColors.textDim, g_themeColors.text, 0};
    // Leaves the title and message in place, so the topic appears among the front's drafts. Cancel
    // is the button that discards them.
    if (textButton(ctx, &back) && !busy) t->open = 0;
    y += 36;
    heading(ctx, uiText(224), x, y, w, 0);
    y += 44;

    // The type row: combo box, and the game picker beside it.
    float sy = ctx->globals ? ctx->globals->spacing[1] : 6, py = ctx->globals ? ctx->globals->textbox_pad_y : 4;
    float rowH = 2 * sy + 2 * py + fontLineHeight(face) + 26;
    uiTextDraw(ctx, face, uiText(266), g_themeColors.textDim, x, y, 22);
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y + 26);
    static const char* const TYPES[] = {uiText(267), uiText(268)};
    g_typeBox.selected = t->feedback ? 1 : 0;
    if (comboboxDefault(ctx, &g_typeBox, TYPES, 2)) t->feedback = g_typeBox.selected == 1;
    // Looked up before the picker runs, so a game picked with Enter further down gets its card on
    // the next frame.
    const CatalogGame* game = catalogGame(t->gameId);
    // A card at the right narrows every row beside it, the search box too.
    float mainW = game && !t->feedback && L.wide ? L.mainWidth : w;
    if (!t->feedback) pickerField(ctx, x + 266, y, mainW - 266);
    else t->listOpen = 0;
    float cardBottom = 0;
    if (game && !t->feedback) {
        if (L.wide) {
            // A card in the side column does not push the rows down; its bottom is remembered for
            // the page's end. In the narrow layout it sits under the type row and adds to that
            // row's height instead.
            cardBottom = L.contentY + relatedGameCard(ctx, game, uiText(243), nullptr, L.sideX, L.contentY,
                                                      FORUM_SIDE_WIDTH);
        } else {
            rowH += relatedGameCard(ctx, game, uiText(243), nullptr, x, y + rowH + 12, w) + 12;
        }
    }
    y += rowH + 16;

    // Title.
    uiTextDraw(ctx, face, uiText(244), g_themeColors.textDim, x, y, 22);
    t->textLength = t->textLength < 0 ? 0 : t->textLength;
    int32_t titleLength = forumCodePoints(t->title);
    charCounterDraw(ctx, titleLength, FORUM_TITLE_CODEPOINTS, true, x + mainW, y, 22);
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y + 26);
    textInput(ctx, &g_titleBox, t->title, (int32_t)sizeof t->title, uiText(245), mainW);
    y += 26 + contextRowHeight(ctx) + 16;

    // Message.
    uiTextDraw(ctx, face, uiText(246), g_themeColors.textDim, x, y, 22);
    charCounterDraw(ctx, t->textLength, FORUM_TEXT_CODEPOINTS, true, x + mainW, y, 22);
    float areaTop = y + 26;
    // A kept draft waits in t->text until there is an editor to take it. Freeing and nulling it
    // afterwards makes the editor the sole holder, so later frames do not overwrite what the user
    // types.
    EditModel* model = forumEditorModel(&t->editor, fontSetFace(ctx, FACE_BODY));
    if (model && t->text) {
        // A kept draft's text goes into the editor once.
        editSetText(model, t->text, (uint32_t)strlen(t->text));
        free(t->text);
        t->text = nullptr;
        char* copy = forumEditorCopy(&t->editor);
        t->textLength = forumCodePoints(copy);
        free(copy);
    }
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, areaTop);
    // The length is recounted only when the text area reports a change, which saves copying the
    // whole message on every frame. The copy belongs to this code and must be freed.
    if (model && textAreaDraw(ctx, model, mainW, 260)) {
        char* copy = forumEditorCopy(&t->editor);
        t->textLength = forumCodePoints(copy);
        free(copy);
    }
    const float frame[4] = {1, 1, 1, 0.3f};
    rendererStrokeRect(ctx->renderer, frame, x - 1, areaTop - 1, mainW + 2, 262);

    // Buttons and the message line.
    float by = areaTop + 272;
    // Two buttons 140 wide with 8 between them, flush right: cancel starts 140 + 8 + 140 = 288
    // from the edge. The message line at the left gets what remains, less a gap of 12.
    const float send[4] = {x + mainW - 140, by, 140, 40}, cancel[4] = {x + mainW - 288, by, 140, 40};
    if (busy) {
        UiFont* f1 = contextFont(ctx);
        uiTextDraw(ctx, f1, uiText(241), g_themeColors.textDim, x + mainW - textWidthStr(f1, uiText(241)), by, 40);
    } else if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(236), g_themeColors.surface, true, send, false)) {
        char* text = forumEditorCopy(&t->editor);
        int32_t limit = 0;
        int32_t refusal = topicCheck(g_account.loggedIn != 0, t->feedback != 0, game != nullptr, t->title,
                                     text ? text : "", &limit);
        if (refusal) {
            // The refusal's text is itself the format string; a text without a number in it simply
            // ignores `limit`.
            snprintf(t->error, sizeof t->error, uiText(refusal), limit);
        } else if (text) {
            // A feedback topic is sent with game 0, although t->gameId keeps the choice in case
            // the user switches the type back.
            t->openWhenCreated = 1;
            forumThreadCreate(f, &g_account, t->feedback, t->feedback ? 0 : t->gameId, text);
        }
        free(text);
    }
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(237), g_themeColors.text, !busy, cancel, false) && !busy)
        topicCancel(f);
    const char* message = t->error[0] ? t->error : (!g_account.loggedIn ? uiText(247) : "");
    if (message[0]) {
        char cut[TEXT_LINE_MAX];
        textTruncate(face, message, cut, sizeof cut, 1.0f, fmaxf(0, mainW - 288 - 12));
        uiTextDraw(ctx, face, cut, t->error[0] ? g_themeColors.highlight : g_themeColors.textDim, x, by, 40);
    }
    forumPageEnd(&L, ctx, &t->scroll, fmaxf(by + 40, cardBottom) + 24);
}

// ---- the page ----

void newTopicOpen(UiContext* ctx, int32_t gameId) {
    // The switch closes what the page showed; the composer opens after it.
    pageSwitch(ctx, &g_launcher, PAGE_DISCUSSION);
    // A signed-out user still lands on the discussion page, but without the composer. A gameId of
    // 0 keeps the game chosen earlier, whereas newTopicRestore clears it.
    if (!g_account.loggedIn) return;
    if (gameId > 0) g_forum.topic.gameId = gameId;
    topicShow();
}

void newTopicRestore(int32_t gameId) {
    g_forum.topic.gameId = gameId > 0 ? gameId : 0;
    topicShow();
}

void discussionSearchFocus(UiContext* ctx) {
    ForumState* f = &g_forum;
    // The search box is not drawn while a thread or the composer covers the boards, so it must not
    // take the focus then. Otherwise the page scrolls to its top, where the box is.
    if ((f->thread.open && f->thread.fromDiscussion) || f->topic.open) return;
    f->boardScroll.offset = 0;
    focusSetState(ctx, &g_boardSearchBox);
    contextRequestRedraw(ctx);
}

void discussionPage(UiContext* ctx, LauncherApp* launcher, const float view[4]) {
    (void)launcher;
    ForumState* f = &g_forum;
    // A thread asked for from elsewhere waits until no thread request is running. The id is
    // cleared before opening, so it is requested once and not on every frame.
    if (f->pendingThread && !f->thread.request) {
        int32_t id = f->pendingThread;
        f->pendingThread = 0;
        f->boardScroll.offset = 0;
        openThread(id);
    }
    // A topic just created opens as soon as the thread slot is free.
    if (f->topic.openId > 0 && !f->thread.request) {
        int32_t id = f->topic.openId;
        f->topic.openId = 0;
        f->boardScroll.offset = 0;
        openThread(id);
    }
    // A thread wins over an open composer, and topic.open is left alone here, so the composer can
    // come back once the thread is closed.
    if (f->thread.open && f->thread.fromDiscussion) forumThreadView(ctx, view);
    else if (f->topic.open) topicComposer(ctx, view);
    else boardPage(ctx, view);
}
