// The browse page's drawing: the category grid, and one category's list with
// its filter row, order menu, hide chips, member editor, cards and paging.
// Also the page message and section caption the home page shares.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/context_menu.h"
#include "controls/scroll_area.h"
#include "controls/textbox.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "account/account.h"
#include "forum/forum.h"
#include "prefs/prefs.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/browse.h"
#include "views/home.h"
#include "views/kit.h"
#include "base/text.h"

// Icon of the member search field, set just while that field holds text; clicking it empties the
// field.
constexpr int32_t CLEAR_GLYPH = 0xE4F6;
// Tiles and cards this far above or below the scroll view still count as visible, so their images
// are asked for shortly before they scroll in.
constexpr float VISIBLE_MARGIN = 64.0f;
// Narrowest tile plus its 18 unit gap: dividing by it keeps a tile at least 230 wide, unless the
// column is too narrow for even one.
constexpr float TILE_STEP = 248.0f;
constexpr float TILE_HEIGHT = 128.0f;
constexpr float FILTER_ROW = 36.0f;
constexpr float PICKER_MAX = 420.0f;
constexpr uint32_t FNV32_BASIS = 0x811c9dc5u, FNV32_PRIME = 0x01000193u;
constexpr size_t TITLE_SIZE = 320;


// Centres a column with 64 units free on either side, then holds its width to 120..1400. A
// container 1000 wide gives 872 at offset 64; one 2000 wide gives 1400 at offset 300. Below 120
// the column is wider than its container and starts left of it.
void pageColumn(float containerX, float containerWidth, float* x, float* width) {
    float w = containerWidth - 128;
    w = w > 1400 ? 1400 : (w < 120 ? 120 : w);
    *width = w;
    *x = containerX + (containerWidth - w) / 2;
}

// Draws a heading, then the optional detail text wrapped below it, at most 16 lines. The retry
// button depends on the catalog's state and not on the arguments, so any page showing a message
// while the catalog has failed gets the button too.
void pageMessageDraw(UiContext* ctx, const char* message, const char* detail, const float rect[4]) {
    float px = padX(ctx);
    float x = rect[0] + 1.6f * px, y = rect[1] + 3 * spaceY(ctx) + 84;
    uiTextDraw(ctx, contextFont(ctx), message, g_themeColors.text, x, y, 24);
    float below = y + 24;
    if (detail && detail[0]) {
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        TextLine lines[16];
        int n = textWrap(small, detail, lines, rect[2] - 3.2f * px);
        float ly = y + 30;
        float lh = fontLineHeight(small);
        for (int i = 0; i < n && i < 16; i++) {
            char line[512];
            // A wrapped line points into the detail text and has no terminator of its own, so it
            // is copied out, cut to 511 bytes to leave room for the zero.
            int len = lines[i].length < (int)sizeof line - 1 ? lines[i].length : (int)sizeof line - 1;
            memcpy(line, lines[i].start, (size_t)len);
            line[len] = 0;
            uiTextDraw(ctx, small, line, g_themeColors.textDim, x, ly, lh);
            ly += lh;
        }
        below = ly;
    }
    if (g_catalog.state == CATALOG_STATE_FAILED) {
        float button[4] = {x, below + 42, 180, 42};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(77), g_themeColors.text, true, button, false)) {
            if (g_catalog.state != CATALOG_STATE_LIVE) g_catalog.state = CATALOG_STATE_WAITING;
            // Set whatever the state is by now; the state itself goes back to waiting only if the
            // catalog is not live.
            g_catalog.checkWanted = 1;
        }
    }
}

void sectionCaptionDraw(UiContext* ctx, const char* text, float x, float y, float width) {
    UiFont* face = fontSetFace(ctx, FACE_TITLE);
    char cut[TITLE_SIZE], upper[256];
    // Folded to upper case before the cut, because capitals have other widths and the cut has to
    // be measured on what is drawn. A null text becomes an empty caption.
    strFoldUpper(text ? text : "", upper, sizeof upper);
    textTruncate(face, upper, cut, sizeof cut, 1.0f, width);
    textDrawSpaced(ctx->renderer, face, cut, g_themeColors.text, x, textCenterY(face, y, 48), 1.0f, 1.4f);
}

static bool clickArea(UiContext* ctx, const char* name, int32_t key, float x, float y, float w, float h,
                      ControlInteraction* in) {
    // The key goes into the id scope, so many areas can share one name, as all tiles do. Name and
    // key together must be unique within the frame, or two areas would share one interaction
    // state. The scope is popped before the interaction runs, since the id is already complete.
    contextPushId(ctx, (uint32_t)key);
    ControlId id = contextHashId(ctx, name);
    contextPopId(ctx);
    ControlRect rect = {x, y, w, h};
    *in = {};
    return controlInteract(ctx, id, rect, 1, 0, in) != 0;
}

// Hue runs from 0 to 6, one unit per colour sector, and must not be negative because the sector
// indexes the table. For h = 1.5, s = v = 0.55 the sector is 1 and f is 0.5, which picks {q, v,
// p}: about 0.40, 0.55, 0.25, a yellowish green.
static void hsv(float h, float s, float v, float a, float out[4]) {
    int sector = (int)floorf(h) % 6;
    float f = h - floorf(h);
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    float rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    out[0] = rgb[sector][0];
    out[1] = rgb[sector][1];
    out[2] = rgb[sector][2];
    out[3] = a;
}

// Both flags are needed: an admin flag left set without a login gives no editing rights.
static bool signedInAdmin() { return g_account.loggedIn && g_account.admin; }

// ---- category grid ----

static float gridDraw(UiContext* ctx, LauncherApp* launcher, float x, float y, float W, float viewTop,
                      float viewBottom) {
    // KINDS and TITLES run in parallel: section s shows facet table KINDS[s] under text TITLES[s].
    static const int32_t KINDS[4] = {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_TAGS,
                                     CATALOG_FACET_LANGUAGES};
    static const int32_t TITLES[4] = {445, 446, 457, 458};
    Renderer* r = ctx->renderer;
    UiFont* base = contextFont(ctx);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    bool admin = signedInAdmin();
    // A column of 1400 gives floor(1418 / 248) = 5 tiles to a row, each (1400 - 4 * 18) / 5 =
    // 265.6 wide. The clamp to at least 1 also keeps the divisions and remainders by n valid.
    int32_t n = (int32_t)floorf((W + 18) / TILE_STEP);
    n = n < 1 ? 1 : (n > 6 ? 6 : n);
    float tw = (W - (float)(n - 1) * 18) / (float)n;
    for (int32_t s = 0; s < 4; s++) {
        const CatalogFacetTable* table = &g_catalog.live.facets[KINDS[s]];
        // Counted ahead of drawing so that a section without tiles takes neither a caption nor any
        // height. Admins also see entries without games, which lets them open an empty category
        // and add the first one.
        int32_t shown = 0;
        for (uint32_t e = 0; e < table->count; e++)
            if (table->items[e].gameCount > 0 || admin) shown++;
        if (shown == 0) continue;
        sectionCaptionDraw(ctx, uiText(TITLES[s]), x, y, W);
        float gy = y + 56;
        int32_t k = 0;
        for (uint32_t e = 0; e < table->count; e++) {
            const CatalogFacet* f = &table->items[e];
            if (f->gameCount == 0 && !admin) continue;
            float tx = x + (float)(k % n) * (tw + 18), ty = gy + (float)(k / n) * 146;
            // Advanced before the visibility test: a tile out of view keeps its place in the grid,
            // and the section's height below does not change with scrolling.
            k++;
            if (ty + TILE_HEIGHT < viewTop || ty > viewBottom) continue;
            ControlInteraction in;
            // The kind sits above the low 16 bits and the entry index in them, so tiles of
            // different sections get different keys as long as a table has fewer than 65536
            // entries.
            bool clicked = clickArea(ctx, "tile", KINDS[s] * 65536 + (int32_t)e, tx, ty, tw, TILE_HEIGHT, &in);
            rendererClipPush(r, tx, ty, tw, TILE_HEIGHT);
            SkinDrawParams p = {};
            p.x = tx;
            p.y = ty;
            p.w = tw;
            p.h = TILE_HEIGHT;
            contextSkinDraw(ctx, "rv_glass", &p);
            // FNV-1a over the name's bytes picks the tile's colour, so a category keeps its colour
            // when the table is reordered. The last three decimal digits become the hue: a hash
            // ending in 500 gives 0.5 * 6 = 3.0. A missing or empty name uses the fixed 261.
            uint32_t hash = FNV32_BASIS;
            for (const char* c = f->name; c && *c; c++) hash = (hash ^ (uint8_t)*c) * FNV32_PRIME;
            float hue = (float)(f->name && f->name[0] ? hash % 1000 : 261) / 1000.0f * 6.0f;
            float a[4], b[4];
            hsv(hue, 0.55f, 0.55f, 1, a);
            hsv(hue, 0.65f, 0.18f, 1, b);
            rendererGradientRect(r, a, b, tx, ty, tw, TILE_HEIGHT, tx, ty, tx + tw, ty + TILE_HEIGHT);
            // The gradient is already drawn, so it shows for entries without an image and for as
            // long as the cache returns no texture.
            Texture* image = f->image && f->image[0] ? imageGetAt(&g_imageCache, f->image, IMAGE_PREVIEW, 0) : nullptr;
            float rect[4] = {tx, ty, tw, TILE_HEIGHT};
            if (image) coverDraw(r, image, rect, 1.0f);
            if (in.hot) rendererStrokeRect(r, g_themeColors.accent, tx, ty, tw, TILE_HEIGHT);
            char name[BROWSE_NAME_SIZE], cut[TITLE_SIZE];
            textCapitalize(f->name, name, sizeof name);
            textTruncate(base, name, cut, sizeof cut, 1.0f, tw - 92);
            uiTextDraw(ctx, base, cut, in.hot ? g_themeColors.highlight : g_themeColors.text, tx + 16,
                       ty + TILE_HEIGHT - 50, 50);
            char count[16];
            snprintf(count, sizeof count, "%d", (int)f->gameCount);
            uiTextDraw(ctx, small, count, g_themeColors.textDim, tx + tw - 16 - textWidthStr(small, count),
                       ty + TILE_HEIGHT - 50, 50);
            rendererClipPop(r);
            // The full name is offered as a tooltip only when truncation changed it.
            if (in.hot && strcmp(cut, name) != 0) tooltipSet(ctx, name);
            if (clicked) {
                browseCategoryOpen(&launcher->browse, KINDS[s], (int32_t)e);
                launcher->page = PAGE_BROWSE;
            }
        }
        // Rounds the tile count up to whole rows of 146 (tile plus gap), takes off the last row's
        // gap and adds 32 before the next section. Seven tiles in five columns are 2 rows: 292 -
        // 18 + 32 = 306.
        y = gy + (float)((k + n - 1) / n) * 146 - 18 + 32;
    }
    return y;
}

// ---- list mode ----

static bool segmentButton(UiContext* ctx, const char* label, bool current, float x, float y, float* width) {
    UiFont* caption = fontSetFace(ctx, FACE_CAPTION);
    char upper[128];
    strFoldUpper(label, upper, sizeof upper);
    // The width is reported whether or not the button is pressed, so the caller can place the next
    // one beside it.
    float w = textWidthSpaced(caption, upper, 1.0f, 1.6f) + 32;
    *width = w;
    float rect[4] = {x, y, w, FILTER_ROW};
    return uiRowButton(ctx, &g_launcher, current ? "rv_play" : "rv_button", label,
                       current ? g_themeColors.surface : g_themeColors.text, true, rect, true);
}

static void listReset(BrowseState* browse, bool scroll) {
    // Used when editing starts or ends: it clears the editor's own filters and returns to the
    // first page. The player filter, the order and the hide list stay. Setting dirty marks the
    // results as out of date for selaaSync.
    browse->memberFilter = MEMBERS_ALL;
    browse->page = 0;
    browse->touchedCount = 0;
    browse->searchText[0] = 0;
    browse->dirty = 1;
    if (scroll) browse->listScroll.offset = 0;
}

static void touchedAdd(BrowseState* browse, int32_t id) {
    // Keeps the list free of duplicates, so toggling one game repeatedly uses a single slot. Once
    // the list is full, further ids are dropped.
    for (int32_t i = 0; i < browse->touchedCount; i++)
        if (browse->touched[i] == id) return;
    if (browse->touchedCount < BROWSE_TOUCHED_MAX) browse->touched[browse->touchedCount++] = id;
}

static float cardsDraw(UiContext* ctx, LauncherApp* launcher, const CatalogFacet* entry, float x, float y, float W,
                       float viewTop, float viewBottom) {
    BrowseState* browse = &launcher->browse;
    Renderer* r = ctx->renderer;
    int32_t c = selaaColumns(W);
    // Another column count changes card size and row positions, so the old scroll offset would
    // point at different games.
    if (c != browse->columns) {
        browse->listScroll.offset = 0;
        browse->columns = c;
    }
    float w = (W - (float)(c - 1) * BROWSE_GAP) / (float)c;
    // Covers are 3 : 4, so a card 150 wide has a cover 200 high.
    float coverH = w / 0.75f;
    UiFont* tiny = fontSetFace(ctx, FACE_TINY);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float cardH = coverH + 8 + 2 * fontLineHeight(tiny);
    if (browse->resultCount == 0) {
        uiTextDraw(ctx, small, uiText(browse->hiddenCount > 0 ? 466 : 456), g_themeColors.textDim, x, y, 26);
        return y + 26;
    }
    int32_t size = selaaPageSize(browse, g_prefs.paging[0], g_prefs.paging[1]);
    int32_t pages = selaaPageCount(browse, g_prefs.paging[0], g_prefs.paging[1]);
    // Pages count from 0, and the stored page can lie past the end after the results shrank. The
    // upper clamp comes first: with no pages it yields -1, which the lower one lifts to 0. With 45
    // results and 20 to a page, page 2 covers results 40 up to but not including 45.
    if (browse->page >= pages) browse->page = pages - 1;
    if (browse->page < 0) browse->page = 0;
    int32_t from = browse->page * size;
    int32_t to = from + size < browse->resultCount ? from + size : browse->resultCount;
    uint32_t games = g_catalog.live.gameCount;
    for (int32_t i = from; i < to; i++) {
        int32_t k = i - from;
        float cx = x + (float)(k % c) * (w + BROWSE_GAP), cy = y + (float)(k / c) * (cardH + 8);
        if (cy + cardH < viewTop || cy > viewBottom) continue;
        int32_t index = browse->results[i];
        // Results hold indices into the live catalog, so each is checked against the present
        // count; the unsigned cast rejects negative ones as well.
        if ((uint32_t)index >= games) continue;
        const CatalogGame* game = &g_catalog.live.games[index];
        ControlInteraction in, inText = {};
        bool open;
        if (browse->editing) {
            // While editing, the membership button takes the cover's bottom 34 units, so the click
            // area is split around it and pressing the button does not also open the game. For a
            // 200 high cover the first area ends at 166 and the second starts at 200.
            open = clickArea(ctx, "result", game->id, cx, cy, w, coverH - 34, &in);
            // The call stands left of the || so that it runs even when the first area was clicked;
            // otherwise its hover state would be missing for that frame.
            open = clickArea(ctx, "resultT", game->id, cx, cy + coverH, w, cardH - coverH, &inText) || open;
        } else {
            open = clickArea(ctx, "result", game->id, cx, cy, w, cardH, &in);
        }
        bool hovered = in.hot || inText.hot;
        const float dark[4] = {0, 0, 0, 0.4f};
        rendererFillRect(r, dark, cx, cy, w, coverH);
        Texture* cover = imageGetAt(&g_imageCache, game->coverImage, IMAGE_PREVIEW, 0);
        if (cover) textureDrawFitted(r, cover, cx, cy, w, coverH);
        if (hovered) rendererStrokeRect(r, g_themeColors.highlight, cx, cy, w, coverH);
        TextLine lines[4];
        int n = textWrap(tiny, game->title, lines, w);
        rendererClipPush(r, cx, cy + coverH + 8, w, cardH - coverH - 8);
        for (int l = 0; l < n && l < 2; l++) {
            char line[256];
            int len = lines[l].length < 255 ? lines[l].length : 255;
            memcpy(line, lines[l].start, (size_t)len);
            line[len] = 0;
            uiTextDraw(ctx, tiny, line, hovered ? g_themeColors.highlight : g_themeColors.text, cx,
                       cy + coverH + 8 + (float)l * fontLineHeight(tiny), fontLineHeight(tiny));
        }
        rendererClipPop(r);
        if (hovered) tooltipSet(ctx, game->title);
        if (browse->editing && entry) {
            int32_t pending = 0;
            int32_t member = browseMemberState(&g_catalog, index, browse->facetKind, browse->entryIndex, &pending);
            if (member) {
                // Three outlines, each one unit further out, make a thick frame around members
                // without covering the picture.
                for (int o = 0; o < 3; o++)
                    rendererStrokeRect(r, g_themeColors.accent, cx - (float)o, cy - (float)o, w + 2.0f * (float)o,
                                       coverH + 2.0f * (float)o);
                char name[BROWSE_NAME_SIZE], cut[TITLE_SIZE];
                textCapitalize(entry->name, name, sizeof name);
                textTruncate(small, name, cut, sizeof cut, 1.0f, w - 24);
                float box[4] = {g_themeColors.surface[0], g_themeColors.surface[1], g_themeColors.surface[2], 0.9f};
                rendererFillRect(r, box, cx + 6, cy + 6, textWidthStr(small, cut) + 12, 20);
                uiTextDraw(ctx, small, cut, g_themeColors.accent, cx + 12, cy + 6, 20);
            }
            const float clear[4] = {0, 0, 0, 0}, shade[4] = {0, 0, 0, 0.75f};
            rendererGradientRect(r, clear, shade, cx, cy + coverH * 0.5f, w, coverH * 0.5f, cx, cy + coverH * 0.5f, cx,
                                 cy + coverH);
            // A pending change takes precedence over membership, both in the label and in
            // disabling the button, so a second change cannot be queued from here while one is
            // under way.
            const char* label = uiText(pending ? 469 : (member ? 468 : 467));
            float button[4] = {cx + 6, cy + coverH - 34, w - 12, 28};
            // Many cards carry the same label, so the game's id in the scope keeps their buttons
            // apart.
            contextPushId(ctx, (uint32_t)game->id);
            bool pressed = uiRowButton(ctx, launcher, member && !pending ? "rv_button" : "rv_play", label,
                                       member && !pending ? g_themeColors.text : g_themeColors.surface, !pending,
                                       button, false);
            contextPopId(ctx);
            // Queues the opposite of the present membership. The game is noted as touched only
            // when the queue accepted the change.
            if (pressed && browseTermQueue(game->id, browse->facetKind, entry->termId, member ? 0 : 1))
                touchedAdd(browse, game->id);
        }
        if (open) {
            // Opening a game ends the drawing here: later cards, the preloading and the page
            // arrows are skipped for this frame.
            homeGameOpen(ctx, launcher, index);
            return y;
        }
    }
    // Rounded up, so 5 cards in 4 columns count as 2 rows.
    int32_t rows = (to - from + c - 1) / c;
    float end = y + (float)rows * (cardH + 8);
    // The next page's covers are on their way before it is shown.
    for (int32_t i = to; i < to + c && i < browse->resultCount; i++)
        if ((uint32_t)browse->results[i] < games)
            imageGetAt(&g_imageCache, g_catalog.live.games[browse->results[i]].coverImage, IMAGE_PREVIEW, 0);
    if (pages >= 2) {
        char text[64];
        snprintf(text, sizeof text, uiText(232), (int)browse->page + 1, (int)pages);
        float tw = textWidthStr(small, text);
        // The 80 units beside the text are two 32 wide arrows and a gap of 8 on each side of the
        // text. The cards are already drawn by now, so a new page number shows from the next
        // frame.
        float px = x + (W - (tw + 80)) / 2, py = end + 24;
        if (arrowButton(ctx, "sprev", -1, browse->page > 0, px, py, 32, 32)) {
            browse->page--;
            browse->listScroll.offset = 0;
        }
        uiTextDraw(ctx, small, text, g_themeColors.textDim, px + 40, py, 32);
        if (arrowButton(ctx, "snext", 1, browse->page < pages - 1, px + 48 + tw, py, 32, 32)) {
            browse->page++;
            browse->listScroll.offset = 0;
        }
        end = py + 32;
    }
    return end;
}

static float listDraw(UiContext* ctx, LauncherApp* launcher, float x, float y, float W, float viewTop,
                      float viewBottom) {
    BrowseState* browse = &launcher->browse;
    const CatalogFacetTable* table =
        browse->facetKind >= 0 && browse->facetKind < CATALOG_FACET_TABLES ? &g_catalog.live.facets[browse->facetKind]
                                                                           : nullptr;
    // Stays null when the kind or the index is out of range, for instance when no category is
    // chosen. The list then has the general title and no member editor.
    const CatalogFacet* entry = table && browse->entryIndex >= 0 && (uint32_t)browse->entryIndex < table->count
                                    ? &table->items[browse->entryIndex]
                                    : nullptr;
    char title[TITLE_SIZE];
    if (!entry) snprintf(title, sizeof title, "%s", uiText(444));
    else if (browse->facetKind == CATALOG_FACET_DEVELOPERS || browse->facetKind == CATALOG_FACET_PUBLISHERS)
        snprintf(title, sizeof title, "%s", entry->name);
    else textCapitalize(entry->name, title, sizeof title);
    UiFont* large = fontSetFace(ctx, FACE_BOLD_LARGE);
    uiTextDraw(ctx, large, title, g_themeColors.text, x, y, 48);
    // Editing needs an entry with a positive term id, because that id is what gets queued for a
    // game. Developers and publishers are excluded.
    bool editable = entry && signedInAdmin() && entry->termId >= 1 && browse->facetKind != CATALOG_FACET_DEVELOPERS &&
                    browse->facetKind != CATALOG_FACET_PUBLISHERS;
    if (editable) {
        char label[TITLE_SIZE + 32];
        if (browse->editing) snprintf(label, sizeof label, "%s", uiText(460));
        else snprintf(label, sizeof label, uiText(459), title);
        float bw = fminf(textWidthStr(fontSetFace(ctx, FACE_BOLD), label) + 32, W / 2);
        float rect[4] = {x + W - bw, y + 6, bw, FILTER_ROW};
        if (uiRowButton(ctx, launcher, browse->editing ? "rv_play" : "rv_button", label,
                        browse->editing ? g_themeColors.surface : g_themeColors.text, true, rect, false)) {
            browse->editing = !browse->editing;
            listReset(browse, true);
        }
    } else if (browse->editing) {
        // Editing was on but is no longer allowed, for example after a sign-out. The editor's
        // filters are dropped so they cannot go on narrowing the list unseen; the scroll position
        // stays.
        browse->editing = 0;
        listReset(browse, false);
    }
    float fy = y + 56;
    static const int32_t PLAYER_TEXT[3] = {447, 448, 449};
    float bx = x;
    for (int32_t v = 0; v < 3; v++) {
        float bw = 0;
        if (segmentButton(ctx, uiText(PLAYER_TEXT[v]), browse->playerFilter == v, bx, fy, &bw)) {
            if (browse->playerFilter != v) {
                browse->playerFilter = v;
                browse->page = 0;
                browse->dirty = 1;
            }
            // Also reached by pressing the filter already in use, which then just returns to the
            // top.
            browse->listScroll.offset = 0;
        }
        bx += bw + 8;
    }
    static const int32_t ORDER_TEXT[5] = {451, 452, 453, 454, 455};
    char orderLabel[128];
    // An order outside 0..4 is shown as the first one; the stored value is left as it is.
    int32_t order = browse->order >= 0 && browse->order < 5 ? browse->order : 0;
    snprintf(orderLabel, sizeof orderLabel, "%s: %s", uiText(450), uiText(ORDER_TEXT[order]));
    float ow = textWidthStr(fontSetFace(ctx, FACE_BOLD), orderLabel) + 32;
    float ox = x + W - ow;
    float orderRect[4] = {ox, fy, ow, FILTER_ROW};
    if (uiRowButton(ctx, launcher, "rv_button", orderLabel, g_themeColors.text, true, orderRect, false)) {
        // Right-aligned with its button: the page's right end is near the window's.
        float menuW = ctx->globals && ctx->globals->menu_min_width > 0 ? ctx->globals->menu_min_width
                                                                         : CONTEXT_MENU_MIN_WIDTH;
        // The address of browse->order identifies this menu, so the opening, begin and end calls
        // must all pass the same one.
        contextMenuOpenAt(ctx, &browse->order, ox + ow - menuW, fy + FILTER_ROW);
    }
    if (contextMenuBegin(ctx, &browse->order)) {
        // Every order can be chosen; the current one carries the check mark.
        for (int32_t o = 0; o < 5; o++) {
            int32_t flags = CONTEXT_MENU_ENABLED | CONTEXT_MENU_CHECK_COLUMN;
            if (o == order) flags |= CONTEXT_MENU_CHECKED;
            // Item ids start at 1 so that 0 can mean nothing was chosen; the order is the id minus
            // 1.
            contextMenuItem(ctx, o + 1, uiText(ORDER_TEXT[o]), nullptr, flags);
        }
        int32_t chosen = 0;
        contextMenuEnd(ctx, &browse->order, &chosen);
        if (chosen >= 1 && chosen <= 5) {
            if (chosen - 1 != browse->order) {
                browse->order = chosen - 1;
                browse->page = 0;
                browse->dirty = 1;
            }
            browse->listScroll.offset = 0;
        }
    }
    // Tells the picker which category it belongs to. Entries without a term id use the inverted
    // index, which is negative: index 0 gives -1 and index 4 gives -5. That can match neither a
    // term id nor the 0 for no entry.
    int32_t owner = !entry ? 0 : (entry->termId >= 1 ? entry->termId : ~browse->entryIndex);
    float gap = ox - bx;
    float fieldH = categoryPickerHeight(ctx);
    float below = fy + FILTER_ROW;
    // With enough room the field sits between the filters and the order button, ending 8 units
    // before the latter. A gap of 600 gives a field of 420, a gap of 300 one of 292. Otherwise it
    // gets a row of its own and pushes the content down.
    if (gap - 8 >= 160) {
        // The gap already holds the 8 units after the last filter button.
        float fw = fminf(gap - 8, PICKER_MAX);
        categoryPickerField(ctx, PICKER_HIDE, owner, ox - 8 - fw, fy + (FILTER_ROW - fieldH) / 2, fw);
    } else {
        categoryPickerField(ctx, PICKER_HIDE, owner, x, below + 4, fminf(PICKER_MAX, W));
        below += fieldH + 4;
    }
    float cy = below + 12;
    if (browse->hideCount > 0) {
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        float cx = x;
        // Only remembered during the loop and removed after it: shifting the list while it is
        // being drawn would skip the next chip.
        int32_t removed = -1;
        for (int32_t i = 0; i < browse->hideCount; i++) {
            const HideEntry* h = &browse->hideList[i];
            FilterChip chip = {};
            char id[32];
            snprintf(id, sizeof id, "hide%d", (int)i);
            chip.id = id;
            chip.whole = h->name;
            chip.kindText = facetKindText(h->kind);
            float kw = chip.kindText ? textWidthStr(small, chip.kindText) : 0;
            char name[BROWSE_NAME_SIZE];
            textCapitalize(h->name, name, sizeof name);
            textTruncate(small, name, chip.label, sizeof chip.label, 1.0f, W - 36 - kw);
            chip.width = textWidthStr(small, chip.label) + 16 + 20 + kw + (chip.kindText ? 4 : 0);
            // Wraps to a new row unless the chip is the first in its row; without that second test
            // a chip too wide for the column would leave an empty row above it.
            if (cx + chip.width > x + W && cx > x) {
                cx = x;
                cy += 28;
            }
            chip.x = cx;
            chip.y = cy;
            chip.visible = 1;
            if (filterChipDraw(ctx, small, &chip)) removed = i;
            cx += chip.width + 4;
        }
        const char* all = uiText(465);
        float aw = textWidthStr(small, all);
        if (cx + aw > x + W && cx > x) {
            cx = x;
            cy += 28;
        }
        ControlInteraction in;
        bool clearAll = clickArea(ctx, "showall", 0, cx, cy, aw, 24, &in);
        uiTextDraw(ctx, small, all, in.hot ? g_themeColors.text : g_themeColors.textDim, cx, cy, 24);
        if (removed >= 0) {
            // Closes the hole by moving the later entries down one: removing index 1 of 5 moves 3
            // entries. Removing the last one moves none.
            memmove(browse->hideList + removed, browse->hideList + removed + 1,
                    sizeof(HideEntry) * (size_t)(browse->hideCount - removed - 1));
            browse->hideCount--;
        }
        if (clearAll) browse->hideCount = 0;
        if (removed >= 0 || clearAll) {
            browse->page = 0;
            browse->dirty = 1;
            browse->listScroll.offset = 0;
        }
        cy += 28;
    }
    if (browse->editing) {
        cy += 16;
        static const int32_t MEMBER_TEXT[3] = {447, 461, 462};
        float mx = x;
        for (int32_t v = 0; v < 3; v++) {
            float bw = 0;
            // The first label is the same text as the first player filter's, so these buttons need
            // an id scope of their own.
            contextPushId(ctx, 0x6d656d00u + (uint32_t)v);
            bool clicked = segmentButton(ctx, uiText(MEMBER_TEXT[v]), browse->memberFilter == v, mx, cy, &bw);
            contextPopId(ctx);
            if (clicked && browse->memberFilter != v) {
                browse->memberFilter = v;
                browse->touchedCount = 0;
                browse->page = 0;
                browse->dirty = 1;
                browse->listScroll.offset = 0;
            }
            mx += bw + 8;
        }
        float room = x + W - mx - 12;
        if (room > 80) {
            TextBoxState* field = &browse->searchField;
            field->icon = browse->searchText[0] ? CLEAR_GLYPH : 0;
            contextSetCursorX(ctx, mx + 12);
            contextSetCursorY(ctx, cy + (FILTER_ROW - fieldH) / 2);
            textInput(ctx, field, browse->searchText, (int32_t)sizeof browse->searchText, uiText(463),
                      fminf(room, PICKER_MAX));
            bool changed = field->changed != 0;
            // The icon, or cancelling while there is text, empties the search. Focus is set to the
            // field so that typing can go on at once.
            if (field->iconClicked || (field->cancelled && browse->searchText[0])) {
                browse->searchText[0] = 0;
                changed = true;
                focusSetState(ctx, field);
            }
            // These flags are cleared here once read, so one event is not acted on again in the
            // next frame.
            field->changed = field->iconClicked = field->cancelled = field->submitted = 0;
            if (changed) {
                browse->touchedCount = 0;
                browse->page = 0;
                browse->dirty = 1;
                browse->listScroll.offset = 0;
            }
        }
        cy += 52;
    }
    // Runs after the controls that can set dirty and before the cards, so the cards drawn this
    // frame already follow a filter changed in it.
    selaaSync(browse, &g_catalog, &g_forum.boards[0]);
    return cardsDraw(ctx, launcher, entry, x, cy, W, viewTop, viewBottom);
}

void selaaPage(UiContext* ctx, const float rect[4]) {
    LauncherApp* launcher = &g_launcher;
    BrowseState* browse = &launcher->browse;
    // The list and the grid both read g_catalog.live, so neither is drawn before the catalog is
    // live or after it has failed.
    if (g_catalog.state < CATALOG_STATE_LIVE) {
        pageMessageDraw(ctx, uiText(75), nullptr, rect);
        return;
    }
    if (g_catalog.state == CATALOG_STATE_FAILED) {
        pageMessageDraw(ctx, uiText(76), g_catalog.error, rect);
        return;
    }
    if (browse->mode == BROWSE_LIST) {
        for (int32_t i = 0; i < FORUM_BOARDS; i++) {
            ForumBoard* board = &g_forum.boards[i];
            // Boards start loading only once a list is shown, and only when idle with no request
            // open, so repeating this every frame does not restart them.
            if (board->state == FORUM_IDLE && !board->request) board->state = FORUM_LOADING;
        }
        selaaSync(browse, &g_catalog, &g_forum.boards[0]);
    } else if (launcher->picker.mode == PICKER_HIDE) {
        // The hide picker's field exists only in list mode, so its leftover state is wiped when
        // the grid is shown.
        memset(&launcher->picker, 0, sizeof launcher->picker);
    }
    float x = 0, W = 0;
    pageColumn(rect[0], rect[2], &x, &W);
    contextSetCursorX(ctx, rect[0]);
    contextSetCursorY(ctx, rect[1]);
    // The two modes keep separate offsets, so coming back from a category finds the grid where it
    // was.
    ScrollState* scroll = browse->mode == BROWSE_LIST ? &browse->listScroll : &browse->gridScroll;
    ScrollArea area;
    beginScrollArea(&area, ctx, browse->mode == BROWSE_LIST ? "list" : "grid", scroll, rect[2], rect[3]);
    float top = contextCursorY(ctx) + 2 * spaceY(ctx);
    float viewTop = area.viewY - VISIBLE_MARGIN, viewBottom = area.viewY + area.viewH + VISIBLE_MARGIN;
    // Read once, since a tile clicked during gridDraw opens a category while this frame still has
    // to finish as the grid. The scroll pointer is held for the same reason: begin and end must
    // get the same one.
    int32_t mode = browse->mode;
    float end = mode == BROWSE_LIST ? listDraw(ctx, launcher, x, top, W, viewTop, viewBottom)
                                    : gridDraw(ctx, launcher, x, top, W, viewTop, viewBottom);
    // Controls inside the list move the cursor, so it is put back to the content's top before the
    // full height, plus 48 units of space at the bottom, is reported to the layout. The scroll
    // area must end after that.
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, top);
    layoutAdvance(ctx, W, end - top + 48, 0);
    endScrollArea(ctx, scroll, &area);
}
