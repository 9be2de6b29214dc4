// The library page's list column.
#include "views/library_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "library/library.h"
#include "base/status.h"
#include "game/start.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

// Keeps launcher->libraryList, an array of indices into g_catalog.live.games, and draws it as the
// scrolling column beside the game page. The main window calls libraryListRefill before the page
// is drawn; then libraryListKeys moves the selection and libraryColumnDraw paints what the list
// holds. Behind the refill lie two sorted caches on the launcher, the catalogue's title order and
// the library's ids, both stamped with change counters so that an unchanged frame costs no
// sorting. libraryInstalledCount splits the list: entries below it are installed, the rest are
// not. Rows outside the view take up layout height but are not drawn.
constexpr int32_t TEXT_INSTALLED = 65;       // "Ladattu"
constexpr int32_t TEXT_NOT_INSTALLED = 66;   // "Ei ladattu"
constexpr int32_t TEXT_FETCHING = 75;        // "Haetaan pelejä…"
constexpr int32_t TEXT_LIST_FAILED = 76;     // "Pelilistaa ei saatu haettua."
constexpr size_t HEADER_LABEL_MAX = 128;


// An entry counts as installed when its folder text is not empty; a null entry does not.
static bool entryInstalled(const LibraryEntry* entry) { return entry && entry->folder[0]; }

// In UTF-8 Å is C3 85 and Ä is C3 84, so a plain byte comparison would put Ä first. With the
// second bytes exchanged strcmp yields Å, Ä, Ö (C3 96), all after Z. The result is a sort key and
// not fit for display. A null title folds like an empty one.
void libraryTitleFold(const char* title, char out[LIST_TITLE_FOLD_SIZE]) {
    strFoldUpper(title ? title : "", out, LIST_TITLE_FOLD_SIZE);
    // Testing p[1] as well as p[0] ends the loop before the terminator, so a lead byte left alone
    // at the end of the buffer is not paired with it.
    for (char* p = out; p[0] && p[1]; p++) {
        if ((unsigned char)p[0] != 0xC3) continue;
        if ((unsigned char)p[1] == 0x84) p[1] = (char)0x85;
        else if ((unsigned char)p[1] == 0x85) p[1] = (char)0x84;
        // Steps over the second byte of the pair, so that the next round starts at a new
        // character.
        p++;
    }
}

// Folded titles of the catalogue, for the one sort of its title order.
static const char (*s_folds)[LIST_TITLE_FOLD_SIZE];

// Folded title order; equal titles keep the catalogue order.
static int titleCompare(const void* a, const void* b) {
    int32_t ia = *(const int32_t*)a, ib = *(const int32_t*)b;
    // qsort passes its comparison no context, so the keys come through s_folds, which must stay
    // set for the whole sort.
    int c = strcmp(s_folds[ia], s_folds[ib]);
    // qsort need not be stable, so the index decides between equal keys: 4 against 9 gives -1 and
    // 4 stays ahead.
    return c ? c : (ia > ib) - (ia < ib);
}

// The catalogue's title order, sorted once per live catalogue; false when
// memory ran out (the list is then built in the order of the catalogue).
static bool titleOrderRefresh(LauncherApp* launcher) {
    const CatalogGame* games = g_catalog.live.games;
    int32_t count = (int32_t)g_catalog.live.gameCount;
    // All the stamps must match: an order made for another array or count could hold indices that
    // lie outside games or name the wrong ones.
    if (launcher->titleOrder && launcher->titleOrderGames == games && launcher->titleOrderCount == count &&
        launcher->titleOrderGeneration == g_catalog.generation && launcher->titleOrderChanges == g_catalog.changes)
        return true;
    // The stale order goes before the new one is allocated, so a failure leaves titleOrder null
    // and the next call sorts afresh instead of matching old stamps.
    free(launcher->titleOrder);
    launcher->titleOrder = nullptr;
    launcher->titleOrderCount = 0;
    // At least one element is asked for, because malloc(0) may return null and an empty catalogue
    // would then look like a failure.
    int32_t* order = (int32_t*)malloc(sizeof(int32_t) * (size_t)(count > 0 ? count : 1));
    char (*folds)[LIST_TITLE_FOLD_SIZE] =
        (char (*)[LIST_TITLE_FOLD_SIZE])malloc((size_t)LIST_TITLE_FOLD_SIZE * (size_t)(count > 0 ? count : 1));
    if (!order || !folds) {
        // One of the two may have succeeded; free accepts the null one.
        free(order);
        free(folds);
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        order[i] = i;
        libraryTitleFold(games[i].title, folds[i]);
    }
    s_folds = folds;
    qsort(order, (size_t)count, sizeof(int32_t), titleCompare);
    // The keys serve the sort alone, and the pointer is cleared before their block is freed so
    // that it does not dangle.
    s_folds = nullptr;
    free(folds);
    // From here the launcher owns the array, until a later refresh frees it.
    launcher->titleOrder = order;
    launcher->titleOrderCount = count;
    launcher->titleOrderGames = games;
    launcher->titleOrderGeneration = g_catalog.generation;
    launcher->titleOrderChanges = g_catalog.changes;
    return true;
}

// Search order for bsearch: the id alone, so the key matches whatever installed state and position
// an entry has. It agrees with idPositionCompare, which sorts by id first. Comparing instead of
// subtracting keeps ids far apart from overflowing.
static int idCompare(const void* a, const void* b) {
    int32_t x = ((const LibraryIdState*)a)->id, y = ((const LibraryIdState*)b)->id;
    return (x > y) - (x < y);
}

// Sort order: the id, then the place in the library, which puts the first entry of a repeated id
// at the front of its run.
static int idPositionCompare(const void* a, const void* b) {
    const LibraryIdState* x = (const LibraryIdState*)a;
    const LibraryIdState* y = (const LibraryIdState*)b;
    if (x->id != y->id) return (x->id > y->id) - (x->id < y->id);
    return (x->position > y->position) - (x->position < y->position);
}

// The library's ids in order, so that a list of thousands of games is built
// with one search per game instead of a walk of the library for each;
// sorted again only when the library changed.
static bool libraryIdsRefresh(LauncherApp* launcher) {
    if (launcher->libraryIdsMade && launcher->libraryIdsChanges == g_library.changes) return true;
    // Cleared before anything can fail, so that a return without memory does not leave the old ids
    // passing as current.
    launcher->libraryIdsMade = false;
    int32_t count = g_library.count;
    if (count > launcher->libraryIdCapacity) {
        // The result goes to a local first: when realloc fails, the old block is still valid and
        // still belongs to the launcher.
        LibraryIdState* grown = (LibraryIdState*)realloc(launcher->libraryIds, sizeof(LibraryIdState) * (size_t)count);
        if (!grown) return false;
        launcher->libraryIds = grown;
        launcher->libraryIdCapacity = count;
    }
    // The first entry of an id is the one that counts.
    for (int32_t i = 0; i < count; i++)
        launcher->libraryIds[i] = {g_library.entries[i].id, entryInstalled(&g_library.entries[i]) ? 1 : 0, i};
    // Ids 7, 3, 7 at positions 0, 1, 2 come out as 3 (position 1), 7 (position 0), 7 (position 2).
    if (count > 0) qsort(launcher->libraryIds, (size_t)count, sizeof(LibraryIdState), idPositionCompare);
    launcher->libraryIdCount = count;
    launcher->libraryIdsChanges = g_library.changes;
    launcher->libraryIdsMade = true;
    return true;
}

// One pass over the catalogue for one group. libraryListRefill zeroes the counts, then calls this
// with 1 and with 0; the second call appends behind the first, so that order is what puts the
// installed games on top.
bool libraryListBuild(LauncherApp* launcher, int installed) {
    // Set ahead of the early returns, so that the split is defined even when nothing is appended.
    if (installed) launcher->libraryInstalledCount = launcher->libraryCount;
    if (g_library.count == 0) return true;
    if (!libraryIdsRefresh(launcher)) return false;
    // Without a title order the list is still usable, but the false passed back at the end makes
    // libraryListRefill build again on the next frame.
    bool ordered = titleOrderRefresh(launcher);
    const LibraryIdState* ids = launcher->libraryIds;
    size_t idCount = (size_t)launcher->libraryIdCount;
    for (uint32_t n = 0; n < g_catalog.live.gameCount; n++) {
        // This bound keeps the write at the end of the loop inside libraryList.
        if (launcher->libraryCount >= launcher->libraryCapacity) break;
        int32_t i = ordered ? launcher->titleOrder[n] : (int32_t)n;
        int32_t id = g_catalog.live.games[i].id;
        LibraryIdState key = {id, 0, 0};
        const LibraryIdState* entry =
            (const LibraryIdState*)bsearch(&key, ids, idCount, sizeof(LibraryIdState), idCompare);
        // Catalogue games that the library lacks are left out. bsearch may land anywhere in a run
        // of equal ids, so the walk below goes back to its front: with id 7 at positions 0 and 2,
        // a hit on the second steps to position 0, whose installed state decides.
        if (!entry) continue;
        while (entry > ids && entry[-1].id == id) entry--;
        // Both sides are reduced to true or false, so a game falls into exactly one of the two
        // groups.
        if ((entry->installed != 0) != (installed != 0)) continue;
        launcher->libraryList[launcher->libraryCount++] = i;
    }
    if (installed) launcher->libraryInstalledCount = launcher->libraryCount;
    return ordered;
}

bool libraryListHas(const LauncherApp* launcher, int32_t index) {
    for (int32_t i = 0; i < launcher->libraryCount; i++)
        if (launcher->libraryList[i] == index) return true;
    return false;
}

void libraryListRefill(LauncherApp* launcher) {
    int32_t need = (int32_t)g_catalog.live.gameCount;
    if (need > launcher->libraryCapacity) {
        // Growth goes through a local pointer, so a failed realloc leaves the old block and its
        // capacity in place. The return then comes before the selection is checked, which keeps
        // selectedGame instead of losing it to an empty list.
        int32_t* grown = (int32_t*)realloc(launcher->libraryList, sizeof(int32_t) * (size_t)need);
        if (!grown) {
            // The column stays empty for this frame.
            launcher->libraryInstalledCount = 0;
            launcher->libraryCount = 0;
            launcher->libraryListBuilt = false;
            return;
        }
        launcher->libraryList = grown;
        launcher->libraryCapacity = need;
    }
    // The list is made of the library's entries and the live catalogue only:
    // while neither changed, the last build is this frame's too.
    bool current = launcher->libraryListBuilt && launcher->libraryListChanges == g_library.changes &&
                   launcher->libraryListCatalog == g_catalog.changes &&
                   launcher->libraryListGeneration == g_catalog.generation;
    if (!current) {
        launcher->libraryInstalledCount = 0;
        launcher->libraryCount = 0;
        bool whole = true;
        // With no array yet, as with an empty catalogue at the start, there is nothing to build
        // and that counts as whole.
        if (launcher->libraryList) {
            whole = libraryListBuild(launcher, 1);
            // The call stands left of && so that the second group is built even if the first came
            // back false.
            whole = libraryListBuild(launcher, 0) && whole;
        }
        // A build cut short by memory is tried again next frame.
        launcher->libraryListBuilt = whole;
        launcher->libraryListChanges = g_library.changes;
        launcher->libraryListCatalog = g_catalog.changes;
        launcher->libraryListGeneration = g_catalog.generation;
    }
    // A kept game may be selected without being listed; while the two indices agree, the check
    // below must not move the selection to the first entry.
    bool pinned = launcher->keptGame >= 0 && launcher->selectedGame == launcher->keptGame;
    if (!pinned && !libraryListHas(launcher, launcher->selectedGame))
        launcher->selectedGame = launcher->libraryCount > 0 ? launcher->libraryList[0] : -1;
}

void libraryListKeys(UiContext* ctx, LauncherApp* launcher, bool arrowsApply) {
    if (focusAny(ctx) || contextCaptured(ctx)) return;
    int32_t before = launcher->selectedGame;
    // Stays -1 for a selection outside the list, such as a pinned game: Down then goes to entry 0
    // and Up does nothing.
    int32_t at = -1;
    for (int32_t i = 0; i < launcher->libraryCount; i++)
        if (launcher->libraryList[i] == launcher->selectedGame) {
            at = i;
            break;
        }
    if (arrowsApply) {
        // Both keys count from the place found above, and the ends do not wrap. With at 3 and both
        // pressed, Down picks entry 4 and Up then replaces it with entry 2.
        if (contextKeyPressed(ctx, KEY_DOWN) && at + 1 < launcher->libraryCount)
            launcher->selectedGame = launcher->libraryList[at + 1];
        if (contextKeyPressed(ctx, KEY_UP) && at > 0) launcher->selectedGame = launcher->libraryList[at - 1];
    }
    // Read after the arrows, so Enter starts the game that this same frame moved to. The range
    // check turns away -1 and an index past the live catalogue.
    int32_t selected = launcher->selectedGame;
    if (contextKeyPressed(ctx, KEY_RETURN) && selected >= 0 && (uint32_t)selected < g_catalog.live.gameCount)
        gameStart(selected, false, nullptr, true);
    if (launcher->selectedGame != before) contextRequestRedraw(ctx);
}

float listSectionHeader(UiContext* ctx, const char* label, float x, float y, float w, float h) {
    (void)h;
    const float band[4] = {0.06f, 0.06f, 0.08f, 0.96f};
    rendererFillRect(ctx->renderer, band, x, y, w, LIST_HEADER_HEIGHT);
    const float line[4] = {1, 1, 1, 0.09f};
    rendererLine(ctx->renderer, line, x, y + LIST_HEADER_HEIGHT - 0.5f, x + w, y + LIST_HEADER_HEIGHT - 0.5f, 1.0f);
    float px = padX(ctx);
    UiFont* font = fontSetFace(ctx, FACE_SMALL);
    // The label keeps 1.6 px free at both sides: with w 300 and px 10 it starts at x + 16 and may
    // be 268 wide. Without a font or label the band is still drawn, and the label's start is
    // returned.
    float tx = x + 1.6f * px;
    if (!font || !label) return tx;
    char cut[HEADER_LABEL_MAX];
    textTruncate(font, label, cut, sizeof cut, 1.0f, w - 3.2f * px);
    textDrawStr(ctx->renderer, font, cut, g_themeColors.textDim, tx, textCenterY(font, y, LIST_HEADER_HEIGHT));
    return tx + textWidthStr(font, cut);
}

static void libraryRow(UiContext* ctx, LauncherApp* launcher, int32_t index, float x, float y, float w) {
    const CatalogGame* game = &g_catalog.live.games[index];
    // The control's id comes from the game's own id and not from its place, so it stays the same
    // when the list is reordered. Push and pop must stay paired, or later controls would be hashed
    // under this game.
    contextPushId(ctx, (uint32_t)game->id);
    ControlId id = contextHashId(ctx, "game");
    contextPopId(ctx);
    bool selected = index == launcher->selectedGame;
    ControlInteraction in = {};
    ControlRect rect = {x, y, w, LIBRARY_ROW_HEIGHT};
    // selected was read before the press, so a row clicked now gets its bold title and accent
    // colour in the next frame, which the redraw request brings about.
    if (controlInteractPress(ctx, id, rect, 1, selected, &in)) {
        launcher->selectedGame = index;
        contextRequestRedraw(ctx);
    }
    if (in.hit && ctx->doubleClick) gameStart(index, false, nullptr, true);
    skinBox(ctx, "rv_row", x, y, w, LIBRARY_ROW_HEIGHT, in.state & (2 | 4 | 32));
    float px = padX(ctx), sx = spaceX(ctx);
    // 4 above a cover 50 high leaves 4 below it in a row of 58.
    float coverX = x + 1.6f * px, coverY = y + 4;
    // Null stands both for a game without an image and for one the cache gives no texture for; the
    // pale box then holds the place, so the text does not shift.
    Texture* cover = game->coverImage ? imageGetAt(&g_imageCache, game->coverImage, IMAGE_PLAIN, 0) : nullptr;
    if (cover) {
        textureDrawFitted(ctx->renderer, cover, coverX, coverY, 40, 50);
    } else {
        const float blank[4] = {1, 1, 1, 0.06f};
        rendererFillRect(ctx->renderer, blank, coverX, coverY, 40, 50);
    }
    float textX = coverX + 40 + 1.5f * sx;
    // With x 0, w 300, px 10 and sx 8 the cover starts at 16 and the text at 16 + 40 + 12 = 68,
    // which leaves 300 - 22 - 68 = 210.
    float textW = x + w - (px + 1.5f * sx) - textX;
    if (textW < 1) return;
    // The title is cut with the face that draws it, since widths differ between faces; the
    // developers' line below goes back to the base font.
    UiFont* titleFont = selected ? fontSetFace(ctx, FACE_BOLD) : contextFont(ctx);
    char cut[256];
    textTruncate(titleFont, game->title ? game->title : "", cut, sizeof cut, 1.0f, textW);
    uiTextDraw(ctx, titleFont, cut, g_themeColors.text, textX, y + 0.14f * LIBRARY_ROW_HEIGHT, 0.42f * LIBRARY_ROW_HEIGHT);
    UiFont* base = contextFont(ctx);
    textTruncate(base, game->developers ? game->developers : "", cut, sizeof cut, 1.0f, textW);
    uiTextDraw(ctx, base, cut, selected ? g_themeColors.accent : g_themeColors.textDim, textX,
               y + 0.52f * LIBRARY_ROW_HEIGHT, 0.34f * LIBRARY_ROW_HEIGHT);
}

// n rows that are not seen: the layout ends where n advances of a row would
// leave it (the same additions, so the rows after them stand where they
// would), without a call per row of a long list.
static void rowsPass(UiContext* ctx, int32_t n, float w) {
    if (n <= 0) return;
    float y = contextCursorY(ctx);
    // Counts from 1 because layoutAdvance takes the last row itself: three rows from 100 put the
    // cursor at 216, and the advance starts there.
    for (int32_t k = 1; k < n; k++) y += LIBRARY_ROW_HEIGHT;
    contextSetCursorY(ctx, y);
    layoutAdvance(ctx, w, LIBRARY_ROW_HEIGHT, 0);
}

// The list's entries [from, to) from the layout cursor on; only the rows in
// the view between viewTop and viewBottom are drawn.
static void libraryRows(UiContext* ctx, LauncherApp* launcher, int32_t from, int32_t to, float viewTop,
                        float viewBottom, float w) {
    // Counts the rows that end above the view. From cursor 0 with viewTop 200 the bottoms are 58,
    // 116, 174 and 232, so three are passed and the fourth, partly seen, is the first one drawn.
    int32_t above = 0;
    for (float y = contextCursorY(ctx); from + above < to && y + LIBRARY_ROW_HEIGHT < viewTop; above++)
        y += LIBRARY_ROW_HEIGHT;
    rowsPass(ctx, above, w);
    int32_t i = from + above;
    for (; i < to; i++) {
        float ry = contextCursorY(ctx);
        // Rows only go downwards, so the first that begins below the view ends the drawing.
        if (ry > viewBottom) break;
        libraryRow(ctx, launcher, launcher->libraryList[i], contextCursorX(ctx), ry, w);
        layoutAdvance(ctx, w, LIBRARY_ROW_HEIGHT, 0);
    }
    // The rest still take their height, so that the scrolled content keeps its full length. When
    // the loop ran to the end, the count is 0 and nothing moves.
    rowsPass(ctx, to - i, w);
}

// Where the column's message (as columnMessageDraw lays it out) ends.
static float messageBottom(UiContext* ctx, const char* message, const char* detail, const float rect[4]) {
    // These measures mirror columnMessageDraw and must change together with it, or the rows placed
    // below would overlap the message.
    float pad = padX(ctx);
    float gap = ctx->globals ? ctx->globals->spacing[1] : 6.0f;
    float w = rect[2] - 4 * pad, y = rect[1] + 40;
    // Written as a negation so that a NaN width is turned away along with zero and negative ones.
    if (!(w > 0)) return y;
    float h = 0;
    textWrapMeasure(fontSetFace(ctx, FACE_BODY), message, nullptr, &h, w);
    // A message 30 high with a gap of 6 ends 76 below the top of rect.
    y += h + gap;
    if (detail && detail[0]) {
        textWrapMeasure(fontSetFace(ctx, FACE_SMALL), detail, nullptr, &h, w);
        y += h;
    }
    return y;
}

// The installed games while no catalogue is live: their library titles
// under the column's message, so that they never seem gone. Only drawn:
// a game page needs the catalogue's entry.
static void installedWithoutCatalogue(UiContext* ctx, const float rect[4], float top) {
    float px = padX(ctx), sx = spaceX(ctx);
    float y = top + 2 * spaceY(ctx), bottom = rect[1] + rect[3];
    float w = rect[2] - 0.5f * px;
    UiFont* font = contextFont(ctx);
    // This return has to stand before the clip is pushed, so that push and pop stay paired.
    if (!font || !(w > 0)) return;
    rendererClipPush(ctx->renderer, rect[0], rect[1], rect[2], rect[3]);
    // Entries come in the library's own order, since the title order covers catalogue games. The
    // loop ends at the first row that would start at or below the bottom; a row across the edge is
    // clipped.
    for (int32_t i = 0; i < g_library.count && y < bottom; i++) {
        const LibraryEntry* entry = &g_library.entries[i];
        if (!entryInstalled(entry)) continue;
        skinBox(ctx, "rv_row", rect[0], y, w, LIBRARY_ROW_HEIGHT, 0);
        const float blank[4] = {1, 1, 1, 0.06f};
        float coverX = rect[0] + 1.6f * px;
        rendererFillRect(ctx->renderer, blank, coverX, y + 4, 40, 50);
        float textX = coverX + 40 + 1.5f * sx;
        float textW = rect[0] + w - (px + 1.5f * sx) - textX;
        if (textW >= 1) {
            char cut[256];
            textTruncate(font, entry->title, cut, sizeof cut, 1.0f, textW);
            uiTextDraw(ctx, font, cut, g_themeColors.text, textX, y + 0.14f * LIBRARY_ROW_HEIGHT,
                       0.42f * LIBRARY_ROW_HEIGHT);
        }
        y += LIBRARY_ROW_HEIGHT;
    }
    rendererClipPop(ctx->renderer);
}

void libraryColumnDraw(UiContext* ctx, LauncherApp* launcher, float width, float height) {
    float rect[4] = {0, TOP_BAR_HEIGHT, width, height - TOP_BAR_HEIGHT};
    const char* message = nullptr;
    const char* detail = nullptr;
    // Relies on the order of the state values: those below CATALOG_STATE_LIVE count as still
    // fetching. A failed fetch gives a message only when no games are held; otherwise the list is
    // drawn from those.
    if (g_catalog.state < CATALOG_STATE_LIVE) {
        message = uiText(TEXT_FETCHING);
    } else if (g_catalog.state == CATALOG_STATE_FAILED && g_catalog.live.gameCount == 0) {
        message = uiText(TEXT_LIST_FAILED);
        detail = g_catalog.error;
    }
    if (message) {
        columnMessageDraw(ctx, message, detail, rect);
        installedWithoutCatalogue(ctx, rect, messageBottom(ctx, message, detail, rect));
        return;
    }
    // An empty library is told once, by the game page beside the column.
    if (launcher->libraryCount == 0) return;
    float grab = ctx->globals ? fmaxf(ctx->globals->dock_splitter_grab, ctx->globals->splitter_width) : 6.0f;
    float top = 84 + 0.5f * spaceY(ctx);
    // Half the grip's width stays free at the right edge, where the main window places the
    // column's splitter.
    float areaW = width - 0.5f * grab;
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, top);
    ScrollArea area;
    beginScrollArea(&area, ctx, "games", &launcher->libraryScroll, areaW, height - top);
    float viewTop = area.viewY, viewBottom = area.viewY + area.viewH;
    int32_t installed = launcher->libraryInstalledCount;
    // Keeps the split within the list, so that the two row ranges below neither overlap nor run
    // past its end.
    if (installed > launcher->libraryCount) installed = launcher->libraryCount;
    libraryRows(ctx, launcher, 0, installed, viewTop, viewBottom, area.viewW);
    // Gap and band appear only when the second group has entries. The installed group's band is
    // drawn by the main window and does not scroll.
    if (installed < launcher->libraryCount) {
        layoutSpace(ctx, 0.5f * spaceY(ctx));
        float by = contextCursorY(ctx);
        // The band is painted when it touches the view, but its height is added either way;
        // otherwise the rows after it would jump as it scrolled out.
        if (by + LIST_HEADER_HEIGHT >= viewTop && by <= viewBottom)
            sectionBandDraw(ctx, uiText(TEXT_NOT_INSTALLED), contextCursorX(ctx), by, area.viewW);
        layoutAdvance(ctx, area.viewW, LIST_HEADER_HEIGHT, 0);
        libraryRows(ctx, launcher, installed, launcher->libraryCount, viewTop, viewBottom, area.viewW);
    }
    endScrollArea(ctx, &launcher->libraryScroll, &area);
}

