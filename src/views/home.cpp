// The home page: the search row, the featured carousel with its timed
// advance, the search results and the rows of game cards.
#include "views/home.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "app/state.h"
#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "controls/textbox.h"
#include "core/boottrace.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "install/install.h"
#include "library/library.h"
#include "base/store.h"
#include "prefs/prefs.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/browse.h"
#include "views/home_rows.h"
#include "views/install_status.h"
#include "views/kit.h"
#include "base/text.h"

// Draws the home page and advances its featured carousel. Each frame homePage has the row lists
// checked against the catalog, then walks down the column with a running y that grows by a block's
// height whether or not the block is drawn, so the scroll length holds while off-screen parts cost
// little. Clicks are handled while drawing and can leave the page, so later blocks test
// launcher->page first. homeCarouselTick works apart from drawing and relies on the pause and
// hover flags the last frame left in HomeState. Rows and featured entries hold indexes into
// g_catalog.live.games, not copies of games.
constexpr int32_t CLEAR_GLYPH = 0xE4F6;
constexpr float SEARCH_ROW = 48.0f;
constexpr float SEARCH_WIDTH = 420.0f;
// Added above and below the viewport, so a block just outside it is already treated as visible.
constexpr float VISIBLE_MARGIN = 64.0f;
constexpr float TITLE_BAND = 48.0f;
constexpr float CARD_TEXT = 58.0f;
constexpr float ROW_TAIL = 36.0f;
constexpr float CHEVRON_W = 40.0f, CHEVRON_H = 72.0f;
constexpr uint64_t NS_PER_SECOND = 1000000000ull;
constexpr size_t TITLE_SIZE = 320;


// A zero or negative setting falls back to 8 seconds. The cast comes before the multiplication
// because 8 * 1000000000 does not fit in 32 bits.
static uint64_t slideIntervalNs() {
    int32_t seconds = g_prefs.slideSeconds > 0 ? g_prefs.slideSeconds : 8;
    return (uint64_t)seconds * NS_PER_SECOND;
}

// A slide is one of two marker values or an index into front.slides. Other values give null, so
// callers must test the result.
static const CatalogMedia* slideMedia(int32_t slide) {
    if (slide == HOME_SLIDE_TODAY) return &g_catalog.front.today;
    if (slide == HOME_SLIDE_TOMORROW) return &g_catalog.front.tomorrow;
    if (slide >= 0 && slide < CATALOG_SLIDES_MAX) return &g_catalog.front.slides[slide];
    return nullptr;
}

// The right and bottom edges are excluded, so two touching rectangles never both contain the
// pointer. This is geometry only: it stays true while another control lies on top.
static bool pointIn(UiContext* ctx, float x, float y, float w, float h) {
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    return px >= x && px < x + w && py >= y && py < y + h;
}

// The key goes on the id stack before the name is hashed, so cards or dots that share a name still
// get ids of their own. Two areas with the same name and key in one id scope would share their
// state.
static bool clickArea(UiContext* ctx, const char* name, int32_t key, float x, float y, float w, float h,
                      ControlInteraction* in) {
    contextPushId(ctx, (uint32_t)key);
    ControlId id = contextHashId(ctx, name);
    contextPopId(ctx);
    ControlRect rect = {x, y, w, h};
    *in = {};
    return controlInteract(ctx, id, rect, 1, 0, in) != 0;
}

// An index outside the live games is ignored. The selection is written after pageSwitch, so these
// values are the ones that stand when the call returns.
void homeGameOpen(UiContext* ctx, LauncherApp* launcher, int32_t index) {
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return;
    pageSwitch(ctx, launcher, PAGE_LIBRARY);
    launcher->selectedGame = index;
    launcher->keptGame = index;
}

void homeSearchFocus(UiContext* ctx, LauncherApp* launcher) {
    focusSetState(ctx, &launcher->home.searchField);
    contextRequestRedraw(ctx);
}

// A move by hand starts a full interval again; otherwise the slide just chosen could be replaced a
// moment later.
static void carouselMoved(HomeState* home) { home->carouselNextNs = clockNowNs() + slideIntervalNs(); }

// Returns 1 only when the position moved. With a period of 8 s and a deadline at 100 s, a call at
// 99 s does nothing, one at 101 s steps and sets 109 s, and one at 109 s instead of 101 s only
// sets 117 s. The slides < 2 test also keeps the modulo from dividing by zero.
int homeCarouselStep(HomeState* home, int32_t slides, uint64_t now, uint64_t period) {
    uint64_t due = home->carouselNextNs;
    // A launcher busy for longer than a period moves the deadline, not the slide.
    if (slides < 2 || home->carouselPaused || home->carouselHovered || due == 0 || now > due + period) {
        // While paused or hovered, each call pushes the deadline on, so a full period follows once
        // that ends.
        home->carouselNextNs = now + period;
        return 0;
    }
    if (now < due) return 0;
    // Wraps at the end: with 3 slides, position 2 goes to 0.
    home->carouselPosition = (home->carouselPosition + 1) % slides;
    home->carouselNextNs = now + period;
    return 1;
}

bool homeCarouselTick(UiContext* ctx, LauncherApp* launcher) {
    HomeState* home = &launcher->home;
    if (!g_account.loggedIn || launcher->page != PAGE_HOME || g_catalog.state != CATALOG_STATE_LIVE) return false;
    // Returns before the step, so the deadline stays put while the player types. Once focus
    // leaves, a deadline missed by at most one period can move the slide at once.
    if (focusHasState(ctx, &home->searchField)) return false;
    // The entries the page draws, also before its first frame: a frame
    // without a changed key costs one comparison.
    homeRebuildCheck(home, &g_catalog, &g_forum.boards[0], homeWallNow());
    return homeCarouselStep(home, home->featuredCount, clockNowNs(), slideIntervalNs()) != 0;
}

// ---- rows ----

int32_t homeRowColumns(const HomeRow* row, float width, float* cardWidth) {
    // Starts from the most columns the row kind allows and drops one at a time until a card
    // reaches HOME_CARD_MIN. n cards have n - 1 gaps between them: with a gap of 20, a width of
    // 620 gives two cards of 300. A single column is kept even when it is narrower than the
    // minimum.
    int32_t n = row->wide ? HOME_WIDE_COLUMNS : HOME_COLUMNS;
    float w = (width - (float)(n - 1) * HOME_CARD_GAP) / (float)n;
    while (w < HOME_CARD_MIN && n > 1) {
        n--;
        w = (width - (float)(n - 1) * HOME_CARD_GAP) / (float)n;
    }
    if (cardWidth) *cardWidth = w;
    return n;
}

// A library entry alone is not enough: its folder must be set too. The index must already be
// checked by the caller.
static bool gameInstalled(int32_t index) {
    const LibraryEntry* entry = libraryFind(&g_library, g_catalog.live.games[index].id);
    return entry && entry->folder[0];
}

// Searches from the end of the queue, so when a game has several jobs the one latest in the queue
// decides. The counter runs down to 1 and indexes i - 1, because an unsigned i could not go below
// 0 to end the loop.
static bool gameBusy(int32_t index) {
    int32_t id = g_catalog.live.games[index].id;
    for (uint32_t i = g_installQueue.count; i > 0; i--) {
        const InstallJob* job = g_installQueue.jobs[i - 1];
        if (job && job->gameId == id) return job->state != 6 && job->state != 7;
    }
    return false;
}

// Genre and theme rows open Browse on their own category, the other linked rows on the whole grid.
// Changing the page here also stops homePage's loop before the next row.
static void rowButtonClicked(UiContext* ctx, LauncherApp* launcher, const HomeRow* row) {
    BrowseState* browse = &launcher->browse;
    if (row->kindA == CATALOG_FACET_GENRES || row->kindA == CATALOG_FACET_THEMES) {
        browseCategoryOpen(browse, row->kindA, row->entryA);
    } else {
        browseGridOpen(browse);
    }
    browse->dirty = 1;
    launcher->page = PAGE_BROWSE;
    contextRequestRedraw(ctx);
}

void homeRowDraw(float x, float y, float width, UiContext* ctx, HomeRow* row, int32_t rowNumber, bool visible) {
    LauncherApp* launcher = &g_launcher;
    float w = 0;
    int32_t n = homeRowColumns(row, width, &w);
    // Covers are 3 wide to 4 high: a card 150 wide gets a cover 200 high.
    float coverH = w / 0.75f;
    // The first card is clamped on each call, since a resize changes n and a rebuild changes
    // count. With 10 games and 4 columns first is at most 6; with fewer games than columns it is
    // 0.
    int32_t most = row->count - n > 0 ? row->count - n : 0;
    if (row->first > most) row->first = most;
    if (row->first < 0) row->first = 0;
    uint32_t gameCount = g_catalog.live.gameCount;
    // A row near the view but outside it only asks the cache for the previews it would show.
    // Nothing is drawn and no control is registered.
    if (!visible) {
        for (int32_t i = row->first; i < row->count && i < row->first + n; i++)
            if ((uint32_t)row->games[i] < gameCount)
                imageGetAt(&g_imageCache, g_catalog.live.games[row->games[i]].coverImage, IMAGE_PREVIEW, 0);
        return;
    }
    contextPushId(ctx, (uint32_t)(rowNumber + 1));
    char title[TITLE_SIZE];
    homeRowTitle(row, &g_catalog, title, sizeof title);
    float captionW = width;
    // A range test on the enum: a kind added between these two gets the button and the chevrons as
    // well.
    bool linked = row->kind >= HOME_ROW_DISCUSSED && row->kind <= HOME_ROW_DEVELOPER;
    if (linked) {
        const char* label = uiText(444);
        float bw = textWidthStr(fontSetFace(ctx, FACE_BOLD), label) + 32;
        // The caption gives up the button's width and a gap of 12, so a long title does not run
        // under the button.
        captionW = width - bw - 12;
        if (captionW < 80) captionW = 80;
        float rect[4] = {x + width - bw, y + 9, bw, 30};
        if (uiRowButton(ctx, launcher, "rv_button", label, g_themeColors.text, true, rect, false))
            rowButtonClicked(ctx, launcher, row);
    }
    sectionCaptionDraw(ctx, title, x, y, captionW);
    float cardsY = y + TITLE_BAND;
    // Chevrons appear only when the row has more than one page. They sit outside the column: 52 to
    // the left is the chevron's 40 plus a gap of 12.
    if ((linked || row->kind == HOME_ROW_SEARCH) && row->count > n) {
        float cy = cardsY + (coverH - CHEVRON_H) / 2;
        if (chevronButton(ctx, "prev", -1, row->first > 0, x - 52, cy, CHEVRON_W, CHEVRON_H))
            row->first = row->first - n < 0 ? 0 : row->first - n;
        // Moves by a page but stops at the last full one. With 10 games and 4 columns, next goes
        // 0, 4, 6 and prev goes back 6, 2, 0. The cards are drawn after this, so they show the new
        // page in the same frame.
        if (chevronButton(ctx, "next", 1, row->first < row->count - n, x + width + 12, cy, CHEVRON_W, CHEVRON_H))
            row->first = row->first + n > row->count - n ? row->count - n : row->first + n;
    }
    Renderer* r = ctx->renderer;
    UiFont* base = contextFont(ctx);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    for (int32_t k = 0; k < n && row->first + k < row->count; k++) {
        // The slot also indexes row->affinity, which runs parallel to row->games, so the two must
        // be reordered together.
        int32_t slot = row->first + k;
        int32_t index = row->games[slot];
        if (index < 0 || (uint32_t)index >= gameCount) continue;
        const CatalogGame* game = &g_catalog.live.games[index];
        float cx = x + (float)k * (w + HOME_CARD_GAP);
        bool installed = gameInstalled(index), busy = gameBusy(index);
        // Tested by geometry, not by the card's control, so the card still counts as hovered while
        // the pointer is on the play button drawn over it.
        bool hoveredCover = pointIn(ctx, cx, cardsY, w, coverH + CARD_TEXT);
        bool showButton = hoveredCover || busy;
        // With the button showing, the card's click area ends where the button starts, 42 above
        // the cover's bottom, so one click cannot mean both.
        float areaH = showButton ? coverH - 42 : coverH + CARD_TEXT;
        ControlInteraction in;
        if (clickArea(ctx, "card", game->id, cx, cardsY, w, areaH, &in)) homeGameOpen(ctx, launcher, index);
        bool hovered = in.hot || hoveredCover;
        const float dark[4] = {0, 0, 0, 0.4f};
        rendererFillRect(r, dark, cx, cardsY, w, coverH);
        Texture* cover = imageGetAt(&g_imageCache, game->coverImage, IMAGE_PREVIEW, 0);
        if (cover) textureDrawFitted(r, cover, cx, cardsY, w, coverH);
        if (hovered) rendererStrokeRect(r, g_themeColors.accent, cx, cardsY, w, coverH);
        if (installed && !hovered) {
            char badge[64];
            strFoldUpper(uiText(162), badge, sizeof badge);
            float tw = textWidthSpaced(small, badge, 1.0f, 1.4f);
            // The theme colour is copied so the badge can have its own alpha without changing the
            // shared colour.
            float box[4] = {g_themeColors.surface[0], g_themeColors.surface[1], g_themeColors.surface[2], 0.85f};
            rendererFillRect(r, box, cx + 6, cardsY + 6, tw + 12, 20);
            textDrawSpaced(r, small, badge, g_themeColors.accent, cx + 12, textCenterY(small, cardsY + 6, 20), 1.0f,
                           1.4f);
        }
        if (showButton) {
            const float clear[4] = {0, 0, 0, 0}, shade[4] = {0, 0, 0, 0.75f};
            // The axis is in window units: transparent at the middle, dark at the bottom.
            rendererGradientRect(r, clear, shade, cx, cardsY + coverH * 0.5f, w, coverH * 0.5f, cx, cardsY + coverH * 0.5f,
                                 cx, cardsY + coverH);
            contextPushId(ctx, (uint32_t)game->id);
            gamePlayButton(ctx, index, cx + 8, cardsY + coverH - 42, w - 16, 34);
            contextPopId(ctx);
        }
        char cut[256];
        textTruncate(base, game->title, cut, sizeof cut, 1.0f, w);
        float ty = cardsY + coverH + 8;
        uiTextDraw(ctx, base, cut, hovered ? g_themeColors.highlight : g_themeColors.text, cx, ty, 24);
        char line[256];
        // The text of uiText(289) is itself the format, so each translation must hold exactly one
        // integer conversion and write a literal percent sign as %%.
        if (row->affinity[slot] > 0) snprintf(line, sizeof line, uiText(289), (int)row->affinity[slot]);
        else if (game->year > 0) snprintf(line, sizeof line, "%d  %s", (int)game->year, game->developers);
        else snprintf(line, sizeof line, "%s", game->developers);
        textTruncate(small, line, cut, sizeof cut, 1.0f, w);
        uiTextDraw(ctx, small, cut, g_themeColors.textDim, cx, ty + 24, 22);
        // The title under the card may be cut to its width; the tooltip carries it whole.
        if (hovered) tooltipSet(ctx, game->title);
    }
    contextPopId(ctx);
}

// Must match what homeRowDraw lays out, or the rows overlap. A card 150 wide gives 200 + 48 + 58 +
// 36 = 342.
static float rowHeight(const HomeRow* row, float width) {
    float w = 0;
    homeRowColumns(row, width, &w);
    return w / 0.75f + TITLE_BAND + CARD_TEXT + ROW_TAIL;
}

// ---- featured block ----

static void featuredDraw(UiContext* ctx, LauncherApp* launcher, float x, float y, float W) {
    // Needs at least one featured entry, which homePage checks before the call; entry->index is
    // used without a range check.
    HomeState* home = &launcher->home;
    Renderer* r = ctx->renderer;
    // A width of 1200 gives a side panel of 360 and a height of 0.625 * 840 = 525. homePage
    // repeats both formulas to place what follows, so change them together.
    float S = fminf(fmaxf(0.3f * W, 300), 420);
    float H = fminf(fmaxf(0.625f * (W - S), 280), 560);
    home->carouselHovered = pointIn(ctx, x, y, W, H);
    // A rebuild may have shortened the list since the position was set.
    if (home->carouselPosition >= home->featuredCount) home->carouselPosition = 0;
    const HomeFeatured* entry = &home->featured[home->carouselPosition];
    const CatalogGame* game = &g_catalog.live.games[entry->index];
    const CatalogMedia* media = slideMedia(entry->slide);
    // Null media counts as no shots. That makes thumbs 0 and fails the shown < shots test, which
    // is what keeps the later uses of media from reading through null.
    uint32_t shots = media ? (media->shotCount < CATALOG_SHOTS_MAX ? media->shotCount : CATALOG_SHOTS_MAX) : 0;
    float heroW = W - S, sx = x + heroW;
    float hero[4] = {x, y, heroW, H}, side[4] = {sx, y, S, H};
    memcpy(home->heroRect, hero, sizeof hero);
    memcpy(home->sideRect, side, sizeof side);
    bool dayGame = entry->index == home->gameOfDay;
    // Thumbnails first: the one under the pointer is the shot shown.
    float t = (S - 40 - 8) / 2, th = 0.625f * t;
    // The height of the panel text above the thumbnails: 20 + 28 + 40 + 24 + 36 = 148 for the game
    // of the day with genres.
    float start = 20 + (dayGame ? 28 : 0) + 40 + 24 + (game->genres[0] ? 36 : 12);
    // Fits rows between the text and the play button, which takes 40 plus 20 below and 16 above.
    // The + 8 is there because the last row needs no gap after it. With H 525, S 360 and start
    // 148, th is 97.5 and 309 / 105.5 gives 2 rows. A panel too low gives a negative count, raised
    // to 0.
    int32_t rows = (int32_t)floorf((H - 20 - 40 - 16 - start + 8) / (th + 8));
    rows = rows < 0 ? 0 : (rows > 2 ? 2 : rows);
    int32_t thumbs = 2 * rows < (int32_t)shots ? 2 * rows : (int32_t)shots;
    int32_t shown = 0;
    for (int32_t i = 0; i < thumbs; i++) {
        float tx = sx + 20 + (float)(i % 2) * (t + 8), ty = y + start + (float)(i / 2) * (th + 8);
        if (pointIn(ctx, tx, ty, t, th)) shown = i;
    }
    ControlInteraction in;
    if (clickArea(ctx, "cover", 0, x, y, heroW, H, &in)) homeGameOpen(ctx, launcher, entry->index);
    const float black[4] = {0, 0, 0, 0.6f}, faint[4] = {1, 1, 1, 0.08f};
    rendererFillRect(r, black, x, y, heroW, H);
    Texture* shot = shown < (int32_t)shots ? imageGetAt(&g_imageCache, media->shots[shown], IMAGE_LARGE, 0) : nullptr;
    if (shot) coverDraw(r, shot, hero, 1.0f);
    else rendererFillRoundRect(r, faint, x, y, heroW, H, 4);
    if (in.hot) rendererStrokeRect(r, g_themeColors.accent, x, y, heroW, H);
    // Requests the next slide's first large picture ahead of the timed advance. While paused or
    // hovered no such advance is due, so nothing is requested.
    if (home->featuredCount > 1 && !home->carouselPaused && !home->carouselHovered) {
        const CatalogMedia* next = slideMedia(home->featured[(home->carouselPosition + 1) % home->featuredCount].slide);
        if (next && next->shotCount > 0) imageGetAt(&g_imageCache, next->shots[0], IMAGE_LARGE, 0);
    }
    // The side panel.
    SkinDrawParams p = {};
    p.x = sx;
    p.y = y;
    p.w = S;
    p.h = H;
    // Keeps text and thumbnails inside the panel. The matching pop must come before the chevrons
    // and dots, which lie outside it.
    rendererClipPush(r, sx, y, S, H);
    contextSkinDraw(ctx, "rv_glass", &p);
    float tx = sx + 20, tw = S - 40, ty = y + 20;
    if (dayGame) {
        UiFont* sub = fontSetFace(ctx, FACE_SUBTITLE);
        char label[64];
        strFoldUpper(uiText(478), label, sizeof label);
        float lw = textWidthSpaced(sub, label, 1.0f, 2.0f);
        textDrawSpaced(r, sub, label, g_themeColors.accent, tx + (tw - lw) / 2, textCenterY(sub, ty, 22), 1.0f, 2.0f);
        // This step and the 40 and 24 below are the ones summed in start; changing one alone makes
        // the text run into the thumbnails.
        ty += 28;
    }
    UiFont* titleFace = fontSetFace(ctx, FACE_TITLE);
    char cut[256];
    textTruncate(titleFace, game->title, cut, sizeof cut, 1.0f, tw);
    uiTextDraw(ctx, titleFace, cut, g_themeColors.text, tx + (tw - textWidthStr(titleFace, cut)) / 2, ty, 36);
    ty += 40;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    char line[256];
    if (game->year > 0) snprintf(line, sizeof line, "%d  %s", (int)game->year, game->developers);
    else snprintf(line, sizeof line, "%s", game->developers);
    textTruncate(small, line, cut, sizeof cut, 1.0f, tw);
    uiTextDraw(ctx, small, cut, g_themeColors.textDim, tx + (tw - textWidthStr(small, cut)) / 2, ty, 22);
    ty += 24;
    if (game->genres[0]) {
        textTruncate(small, game->genres, cut, sizeof cut, 1.0f, tw);
        uiTextDraw(ctx, small, cut, g_themeColors.accent, tx + (tw - textWidthStr(small, cut)) / 2, ty, 22);
    }
    for (int32_t i = 0; i < thumbs; i++) {
        float bx = sx + 20 + (float)(i % 2) * (t + 8), by = y + start + (float)(i / 2) * (th + 8);
        const float back[4] = {0, 0, 0, 0.45f};
        rendererFillRect(r, back, bx, by, t, th);
        // Without a thumbnail of its own, the shot itself is asked for at preview size.
        Texture* thumb = imageGetAt(&g_imageCache, media->thumbs[i] ? media->thumbs[i] : media->shots[i],
                                    IMAGE_PREVIEW, 0);
        float rect[4] = {bx, by, t, th};
        if (thumb) coverDraw(r, thumb, rect, i == shown ? 1.0f : 0.55f);
        else rendererFillRoundRect(r, faint, bx, by, t, th, 4);
        if (i == shown) rendererStrokeRect(r, g_themeColors.accent, bx, by, t, th);
    }
    float bw = fminf(S - 40, 200);
    gamePlayButton(ctx, entry->index, sx + S - 20 - bw, y + H - 20 - 40, bw, 40);
    rendererClipPop(r);
    int32_t count = home->featuredCount;
    if (count > 1) {
        float cy = y + (H - CHEVRON_H) / 2;
        if (chevronButton(ctx, "prev", -1, true, x - 52, cy, CHEVRON_W, CHEVRON_H)) {
            // Adding count before taking 1 keeps the value from going negative: position 0 of 5
            // goes to 4. The hero is already drawn by now, so the new slide shows from the next
            // frame.
            home->carouselPosition = (home->carouselPosition + count - 1) % count;
            carouselMoved(home);
        }
        if (chevronButton(ctx, "next", 1, true, x + W + 12, cy, CHEVRON_W, CHEVRON_H)) {
            home->carouselPosition = (home->carouselPosition + 1) % count;
            carouselMoved(home);
        }
    }
    // Dots: the current one wider.
    float dotsW = 30 + (float)(count - 1) * 18 + (float)(count - 1) * 6;
    // Centres one dot of 30 and the others of 18 with gaps of 6: five dots take 30 + 72 + 24 =
    // 126.
    float dx = x + (W - dotsW) / 2;
    for (int32_t i = 0; i < count; i++) {
        float dw = i == home->carouselPosition ? 30.0f : 18.0f;
        ControlInteraction dot;
        // The click area is 20 high around a dot only 8 high, which makes it easier to hit.
        if (clickArea(ctx, "dot", i, dx, y + H + 8, dw, 20, &dot)) {
            home->carouselPosition = i;
            carouselMoved(home);
        }
        float c[4];
        if (i == home->carouselPosition) {
            memcpy(c, g_themeColors.text, sizeof c);
        } else {
            memcpy(c, g_themeColors.textDim, sizeof c);
            c[3] = dot.hot ? 0.8f : 0.35f;
        }
        rendererFillRoundRect(r, c, dx, y + H + 14, dw, 8, 4);
        dx += dw + 6;
    }
    ControlInteraction pause;
    float px = x + W - 28, py = y + H + 4;
    if (clickArea(ctx, "pause", 0, px, py, 28, 28, &pause)) {
        home->carouselPaused = !home->carouselPaused;
        // Kept in the state store when there is one; without it the choice lasts only in memory.
        if (g_stateStore) stateSetBool(g_stateStore, "home.carousel_paused", home->carouselPaused);
        carouselMoved(home);
    }
    const float* colour = pause.hot ? g_themeColors.highlight : g_themeColors.textDim;
    // The icon shows what a click will do: two bars while the carousel runs, a triangle while it
    // is paused.
    if (!home->carouselPaused) {
        rendererFillRect(r, colour, px + 8, py + 7, 4, 14);
        rendererFillRect(r, colour, px + 16, py + 7, 4, 14);
    } else {
        float tri[6] = {px + 8, py + 7, px + 20, py + 14, px + 8, py + 21};
        rendererFillFan(r, tri, 3, colour);
    }
}

// ---- the page ----

void homePage(UiContext* ctx, const float rect[4]) {
    LauncherApp* launcher = &g_launcher;
    HomeState* home = &launcher->home;
    // Relies on the enum order: states below CATALOG_STATE_LIVE show the waiting message, so the
    // failed state must not be among them.
    if (g_catalog.state < CATALOG_STATE_LIVE) {
        pageMessageDraw(ctx, uiText(75), nullptr, rect);
        return;
    }
    if (g_catalog.state == CATALOG_STATE_FAILED) {
        pageMessageDraw(ctx, uiText(76), g_catalog.error, rect);
        return;
    }
    for (int32_t i = 0; i < FORUM_BOARDS; i++) {
        ForumBoard* board = &g_forum.boards[i];
        // Only marks an idle board as loading; no request is made here. A board that already has a
        // request is left alone.
        if (board->state == FORUM_IDLE && !board->request) board->state = FORUM_LOADING;
    }
    homeRebuildCheck(home, &g_catalog, &g_forum.boards[0], homeWallNow());
    float x = 0, W = 0;
    pageColumn(rect[0], rect[2], &x, &W);
    contextSetCursorX(ctx, rect[0]);
    contextSetCursorY(ctx, rect[1]);
    ScrollArea area;
    beginScrollArea(&area, ctx, "home", &home->scroll, rect[2], rect[3]);
    // Kept to the end, where the content height is measured from it.
    float top = contextCursorY(ctx) + 2 * spaceY(ctx);
    float viewTop = area.viewY - VISIBLE_MARGIN, viewBottom = area.viewY + area.viewH + VISIBLE_MARGIN;
    float y = top;
    // Search row.
    bool featured = !home->searchText[0] && home->featuredCount > 0;
    float fieldW = fminf(W, SEARCH_WIDTH);
    if (y + SEARCH_ROW >= viewTop && y <= viewBottom) {
        if (featured) sectionCaptionDraw(ctx, uiText(276), x, y, W - fieldW - 2 * spaceX(ctx));
        TextBoxState* field = &home->searchField;
        field->icon = home->searchText[0] ? CLEAR_GLYPH : 0;
        float fh = categoryPickerHeight(ctx);
        contextSetCursorX(ctx, x + W - fieldW);
        contextSetCursorY(ctx, y + (SEARCH_ROW - fh) / 2);
        textInput(ctx, field, home->searchText, (int32_t)sizeof home->searchText, uiText(273), fieldW);
        // The field's flags are read and then cleared, so one edit, icon click or cancel acts once
        // and not again next frame.
        bool changed = field->changed != 0;
        field->changed = 0;
        // Cancel clears the field only when it holds text. Focus goes back to the field so that
        // the player can type on.
        if (field->iconClicked || (field->cancelled && home->searchText[0])) {
            home->searchText[0] = 0;
            changed = true;
            focusSetState(ctx, field);
        }
        field->iconClicked = field->cancelled = 0;
        if (changed) {
            // Must run before the submit below, so that Enter opens the best match for the text as
            // it stands in this frame.
            homeSearchRun(home, &g_catalog);
            // Back to the top, since the results may be much shorter than the page that was
            // scrolled.
            if (home->searchText[0]) home->scroll.offset = 0;
        }
        if (field->submitted && home->resultCount > 0) {
            // The index is copied out before the results are emptied. The search is cleared first,
            // so coming back to the page shows the normal rows.
            int32_t best = home->results[0].index;
            home->searchText[0] = 0;
            home->resultCount = 0;
            home->resultRow.count = 0;
            field->submitted = 0;
            homeGameOpen(ctx, launcher, best);
        }
        field->submitted = 0;
    }
    y += SEARCH_ROW + spaceY(ctx) + 48;
    // Worked out again because the search row may have filled or cleared the text in this frame.
    featured = !home->searchText[0] && home->featuredCount > 0;
    if (featured && launcher->page == PAGE_HOME) {
        float S = fminf(fmaxf(0.3f * W, 300), 420);
        float H = fminf(fmaxf(0.625f * (W - S), 280), 560);
        // The 72 below the block holds the dots, the pause button and the space before the next
        // row. When the block is out of view its hover flag is cleared, or a stale one would hold
        // the carousel still.
        if (y + H + 72 >= viewTop && y <= viewBottom) featuredDraw(ctx, launcher, x, y, W);
        else home->carouselHovered = 0;
        y += H + 72;
    } else {
        home->carouselHovered = 0;
    }
    if (home->searchText[0] && launcher->page == PAGE_HOME) {
        if (home->resultCount == 0) {
            sectionCaptionDraw(ctx, uiText(274), x, y, W);
            UiFont* small = fontSetFace(ctx, FACE_SMALL);
            uiTextDraw(ctx, small, uiText(275), g_themeColors.textDim, x, y + 48, 40);
            y += 110;
        } else {
            float h = rowHeight(&home->resultRow, W);
            // HOME_ROWS_MAX stands in for a row number, to keep the result row's control ids apart
            // from those of the listed rows.
            homeRowDraw(x, y, W, ctx, &home->resultRow, HOME_ROWS_MAX, y + h >= viewTop && y <= viewBottom);
            y += h;
        }
    }
    // The page is tested for each row, because a click in one row can leave the page before the
    // next is drawn.
    for (int32_t i = 0; i < home->rowCount && launcher->page == PAGE_HOME; i++) {
        HomeRow* row = &home->rows[i];
        float h = rowHeight(row, W);
        // Rows up to one row height beyond the margin are still passed on, but with visible false,
        // so they only request their covers. With h 342, a row starting 300 below viewBottom is
        // such a row.
        if (y + 2 * h >= viewTop && y - h <= viewBottom)
            homeRowDraw(x, y, W, ctx, row, i, y + h >= viewTop && y <= viewBottom);
        y += h;
    }
    contextSetCursorX(ctx, x);
    // Returns to the start and advances by the whole height in one step, so the scroll area learns
    // the full length, skipped blocks included.
    contextSetCursorY(ctx, top);
    layoutAdvance(ctx, W, y - top, 0);
    // Pairs with beginScrollArea, so nothing between the two may return early.
    endScrollArea(ctx, &home->scroll, &area);
}
