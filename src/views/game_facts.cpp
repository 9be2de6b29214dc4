// The facts panel and the categories panel of the game page. Values that
// are categories of the catalogue (and list this game) become links into
// the browse page; the categories panel shows the game's genres, themes,
// tags and languages as chips that only a signed-in administrator can
// remove (the service refuses anyone else too).
#include "views/game_facts.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "account/account.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/discussion.h"
#include "views/kit.h"
#include "views/requests.h"
#include "base/text.h"

// Lays out a game's facts and categories from the live catalogue and turns clicks into page
// changes or queued category changes. gameFactRows builds the rows, and gameFactsDraw places them,
// leaving category values to valueItems, which links the items linkOf finds. gameCategoriesDraw
// walks the facet tables and asks gameCategoryShown about their entries, so changes waiting in
// g_requests.terms show before the catalogue has them; gameCategoryRemove writes to that same
// queue.
constexpr float LABEL_SPACING = 1.4f;
constexpr float HEADING_SPACING = 2.0f;
constexpr float ROW_PAD = 7.0f;
constexpr size_t ITEM_MAX = 260;  // one value item, cut to 259 bytes
constexpr float CHIP_HEIGHT = 24.0f;
constexpr float CHIP_LINE = 28.0f;
constexpr float CHIP_GAP = 4.0f;
constexpr float CHIP_EXTRA = 16.0f + 20.0f;  // padding and the close cross
constexpr int32_t TEXT_CATEGORIES = 472;

static const float SEPARATOR[4] = {1, 1, 1, 0.05f};

int32_t gameFactRows(int32_t index, FactRow rows[FACT_ROWS_MAX], char playerText[64], char yearText[16]) {
    // An index outside the live catalogue gives no rows and leaves rows and both text buffers
    // untouched.
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return 0;
    const CatalogGame* g = &g_catalog.live.games[index];
    // The rows point into yearText and playerText, so the caller must keep both for as long as it
    // uses the rows. A year below 1 leaves the text empty, which hides its row.
    yearText[0] = 0;
    if (g->year >= 1) snprintf(yearText, 16, "%d", g->year);
    playerCountText(g, playerText);
    const FactRow table[FACT_ROWS_MAX] = {
        {12, FACT_KIND_PLAIN, yearText},
        {84, FACT_KIND_PLAIN, g->status},
        {13, CATALOG_FACET_DEVELOPERS, g->developers},
        {85, CATALOG_FACET_PUBLISHERS, g->publishers},
        {14, FACT_KIND_PLAIN, g->platforms},
        {15, FACT_KIND_PLAIN, playerText},
        {18, FACT_KIND_PLAIN, g->multiplayerModes},
        {86, CATALOG_FACET_GENRES, g->genres},
        {87, CATALOG_FACET_THEMES, g->themes},
        {88, CATALOG_FACET_TAGS, g->tags},
        {89, CATALOG_FACET_LANGUAGES, g->languages},
        {90, FACT_KIND_PLAIN, g->licenses},
        {91, FACT_KIND_PLAIN, g->locations},
    };
    memcpy(rows, table, sizeof table);
    return FACT_ROWS_MAX;
}

// Guards the index into the facet tables: FACT_KIND_PLAIN is -1 and fails the test, so its value
// is drawn as plain text.
static bool facetKind(int32_t kind) { return kind >= 0 && kind < CATALOG_FACET_TABLES; }

// Whether the facet's games (positions, rising) hold the game.
static bool facetHolds(const CatalogFacet* facet, int32_t index) {
    // Halves the range [lo, hi) and relies on the rising order. With games {2, 5, 9, 14} and index
    // 7, 9 is too high (hi = 2), 5 is too low (lo = 2), and the empty range gives false.
    uint32_t lo = 0, hi = facet->gameCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (facet->games[mid] == index) return true;
        if (facet->games[mid] < index) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

// The facet entry of the item when it is a category that lists the game, -1 else.
static int32_t linkOf(int32_t kind, const char* item, int32_t index) {
    const CatalogFacetTable* table = &g_catalog.live.facets[kind];
    int32_t at = catalogFacetFind(table, item);
    // A text that matches a category without this game in it stays plain, as the link would lead
    // to a list that lacks the game.
    if (at < 0 || !facetHolds(&table->items[at], index)) return -1;
    return at;
}

// Places the items of a row one after another and breaks the line when the comma and the next item
// no longer fit. Returns the height of the lines used, 0 when there was no item. The row's kind
// must be a facet kind, since linkOf indexes the tables with it.
static float valueItems(UiContext* ctx, int32_t index, const FactRow* row, bool draw, float vx, float top, float vw,
                        float lineH) {
    UiFont* font = contextFont(ctx);
    float commaW = textWidthStr(font, ", ");
    float cx = vx, cy = top;
    bool placed = false;
    const char* p = row->value;
    while (*p) {
        // Only a comma with a blank behind it separates: "a,b" stays one item.
        const char* end = strstr(p, ", ");
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char item[ITEM_MAX];
        snprintf(item, sizeof item, "%.*s", (int)n, p);
        // Moves on by the full length, so the tail of an item too long for the buffer does not
        // come back as an item of its own.
        p += n;
        if (end) p += 2;
        // An empty item is passed over before placed changes, so it adds no comma.
        if (!item[0]) continue;
        int32_t link = linkOf(row->kind, item, index);
        char shown[ITEM_MAX];
        if (link >= 0) {
            // A link shows the catalogue's spelling. Developers and publishers keep it as it is,
            // the other kinds are capitalised.
            const char* name = g_catalog.live.facets[row->kind].items[link].name;
            if (row->kind == CATALOG_FACET_DEVELOPERS || row->kind == CATALOG_FACET_PUBLISHERS)
                snprintf(shown, sizeof shown, "%s", name);
            else textCapitalize(name, shown, sizeof shown);
        } else {
            snprintf(shown, sizeof shown, "%s", item);
        }
        float w = textWidthStr(font, shown);
        float x = cx;
        if (placed) {
            // With vx 100, vw 200, cx 250, a comma 6 wide and an item 50 wide, the end would be
            // 306, past 300: the item starts the next line at 100 and the comma is not drawn.
            if (cx + commaW + w > vx + vw) {
                cy += lineH;
                x = vx;
            } else {
                if (draw) textDrawStr(ctx->renderer, font, ", ", g_themeColors.textDim, cx, textCenterY(font, cy, lineH));
                x = cx + commaW;
            }
        }
        char cut[ITEM_MAX];
        bool truncated = false;
        // An item wider than a whole line is shortened, and w becomes the shortened width so that
        // the next item is placed behind what is really drawn.
        if (w > vw) {
            w = textTruncate(font, shown, cut, sizeof cut, 1.0f, vw);
            truncated = true;
        } else {
            snprintf(cut, sizeof cut, "%s", shown);
        }
        if (draw) {
            if (link >= 0) {
                TextButton b = {};
                // Each kind has a block of 65536 ids, so the entries of different tables do not
                // meet: kind 2, entry 7 is the base + 131079.
                b.id = FACT_LINK_ID_BASE + (uint32_t)row->kind * 65536u + (uint32_t)link;
                b.text = cut;
                b.face = font;
                b.x = x;
                b.y = cy;
                b.w = w;
                b.h = lineH;
                b.normal = g_themeColors.accent;
                b.hover = g_themeColors.highlight;
                b.underline = 1;
                b.tooltip = truncated ? shown : nullptr;
                if (textButton(ctx, &b)) {
                    pageSwitch(ctx, &g_launcher, PAGE_BROWSE);
                    browseCategoryOpen(&g_launcher.browse, row->kind, link);
                }
            } else {
                textDrawStr(ctx->renderer, font, cut, g_themeColors.text, x, textCenterY(font, cy, lineH));
            }
        }
        cx = x + w;
        placed = true;
    }
    // cy is the top of the last line, so that line's own height is added: two lines of 20 give 40.
    return placed ? cy + lineH - top : 0;
}

float gameFactsDraw(UiContext* ctx, int32_t index, const FactRow* rows, int32_t count, bool draw, float x, float y,
                    float width) {
    if (!ctx || !rows) return 0;
    UiFont* label = fontSetFace(ctx, FACE_SUBTITLE);
    UiFont* base = contextFont(ctx);
    float h = fontLineHeight(base);
    float lw = 0;
    // The widest label among the rows that will show sets one common left edge for the values. The
    // labels are folded and spaced just as they are drawn, or the widths would not agree.
    for (int32_t i = 0; i < count; i++) {
        if (!rows[i].value || !rows[i].value[0]) continue;
        char upper[128];
        strFoldUpper(uiText(rows[i].textId), upper, sizeof upper);
        lw = fmaxf(lw, textWidthSpaced(label, upper, 1.0f, LABEL_SPACING));
    }
    lw += 14;
    float vx = x + lw, vw = width - lw;
    float ry = y;
    // Found ahead of the layout because the rows at the end may be empty; the last row shown gets
    // no line under it.
    int32_t last = -1;
    for (int32_t i = 0; i < count; i++)
        if (rows[i].value && rows[i].value[0]) last = i;
    for (int32_t i = 0; i < count; i++) {
        const FactRow* row = &rows[i];
        if (!row->value || !row->value[0]) continue;
        if (draw) {
            char upper[128];
            strFoldUpper(uiText(row->textId), upper, sizeof upper);
            textDrawSpaced(ctx->renderer, label, upper, g_themeColors.textDim, x,
                           textCenterY(label, ry + ROW_PAD, h), 1.0f, LABEL_SPACING);
        }
        float content;
        if (!facetKind(row->kind)) {
            float tw = 0;
            textWrapMeasure(base, row->value, &tw, &content, vw);
            if (draw)
                textDrawWrapped(ctx->renderer, base, row->value, 0, 0, g_themeColors.text, vx, ry + ROW_PAD, vw,
                                content);
        } else {
            content = valueItems(ctx, index, row, draw, vx, ry + ROW_PAD, vw, h);
        }
        // At least one line high, so the label has room even when the value yields no items. Two
        // lines of 20 make a row of 40 + 14 = 54.
        float rh = fmaxf(content, h) + 2 * ROW_PAD;
        if (draw && i != last) rendererFillRect(ctx->renderer, SEPARATOR, x, ry + rh - 1, width, 1);
        ry += rh;
    }
    return ry - y;
}

bool gameCategoryShown(const CatalogGame* game, int32_t index, int32_t kind, int32_t term, bool listed) {
    const TermSlot* terms = &g_requests.terms;
    // A queued change outranks the one being sent, and that one outranks the catalogue's own
    // answer. With an add under way and a removal queued, the chip is hidden.
    for (int32_t i = terms->count; i-- > 0;) {
        const TermChange* c = &terms->queue[i];
        if (c->gameId == game->id && c->list == kind && c->term == term) return c->add != 0;
    }
    const TermChange* sent = &terms->sent;
    if (terms->request && sent->gameId == game->id && sent->list == kind && sent->term == term) return sent->add != 0;
    (void)index;
    return listed;
}

bool gameCategoryRemove(int32_t gameId, int32_t kind, int32_t term) {
    // Only an administrator may change categories; the service refuses
    // anyone else, and the page never queues it for them.
    if (!g_account.loggedIn || !g_account.admin || term <= 0) return false;
    TermSlot* terms = &g_requests.terms;
    // A change already queued for the same term is turned into a removal instead of being followed
    // by a second one, so the term keeps a single place and this works even when the queue is
    // full.
    for (int32_t i = terms->count; i-- > 0;) {
        TermChange* c = &terms->queue[i];
        if (c->gameId == gameId && c->list == kind && c->term == term) {
            c->add = 0;
            return true;
        }
    }
    if (terms->count >= TERM_QUEUE_MAX) return false;
    terms->queue[terms->count++] = TermChange{gameId, kind, term, 0};
    return true;
}

static const int32_t CHIP_KINDS[] = {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_TAGS,
                                     CATALOG_FACET_LANGUAGES};

float gameCategoriesDraw(UiContext* ctx, const CatalogGame* game, bool draw, float x, float y, float width) {
    if (!ctx || !game) return 0;
    // Stays -1 when the live catalogue has no game with this id; then no chips are shown, only the
    // heading and the picker.
    int32_t index = -1;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == game->id) index = (int32_t)i;
    UiFont* heading = fontSetFace(ctx, FACE_SUBTITLE);
    UiFont* chipFace = fontSetFace(ctx, FACE_SMALL);
    if (draw) {
        char upper[64];
        strFoldUpper(uiText(TEXT_CATEGORIES), upper, sizeof upper);
        textDrawSpaced(ctx->renderer, heading, upper, g_themeColors.accent, x, textCenterY(heading, y, 28), 1.0f,
                       HEADING_SPACING);
    }
    float top = y + 36, cx = x, cy = top;
    bool any = false, lineStarted = false;
    for (int32_t k = 0; index >= 0 && k < 4; k++) {
        int32_t kind = CHIP_KINDS[k];
        const CatalogFacetTable* table = &g_catalog.live.facets[kind];
        // Goes through the whole table rather than the game's own texts, so that a category just
        // queued as an addition gets its chip too.
        for (uint32_t e = 0; e < table->count; e++) {
            const CatalogFacet* facet = &table->items[e];
            if (facet->termId <= 0) continue;
            if (!gameCategoryShown(game, index, kind, facet->termId, facetHolds(facet, index))) continue;
            char name[ITEM_MAX], cut[ITEM_MAX];
            textCapitalize(facet->name, name, sizeof name);
            // The name is cut so that the chip with its 36 of padding and cross fits one line: a
            // panel 200 wide leaves 164 for text. fmaxf keeps that room from going below zero in a
            // very narrow panel.
            float tw = textTruncate(chipFace, name, cut, sizeof cut, 1.0f, fmaxf(0, width - CHIP_EXTRA));
            float cw = tw + CHIP_EXTRA;
            // The first chip does not break the line, whatever its width, as that would leave an
            // empty line above it.
            if (lineStarted && cx + cw > x + width) {
                cx = x;
                cy += CHIP_LINE;
            }
            if (draw) {
                char chipId[32];
                // The kind is part of the id because entry numbers start again at 0 in each table.
                snprintf(chipId, sizeof chipId, "category-%d-%u", (int)kind, (unsigned)e);
                FilterChip chip = {};
                chip.id = chipId;
                chip.whole = name;
                chip.x = cx;
                chip.y = cy;
                chip.width = cw;
                chip.visible = 1;
                snprintf(chip.label, sizeof chip.label, "%s", cut);
                // A new frame is asked for only when the removal was queued; gameCategoryShown
                // then leaves the chip out.
                if (filterChipDraw(ctx, chipFace, &chip) && gameCategoryRemove(game->id, kind, facet->termId))
                    contextRequestRedraw(ctx);
            }
            cx += cw + CHIP_GAP;
            lineStarted = true;
            any = true;
        }
    }
    // With one line of chips the picker starts 36 + 24 + 12 = 72 below y; without chips it takes
    // their place at 36.
    float pickerY = any ? cy + CHIP_HEIGHT + 12 : top;
    if (draw) categoryPickerField(ctx, PICKER_ADD, game->id, x, pickerY, width);
    float padY = ctx->globals ? ctx->globals->textbox_pad_y : 4.0f;
    // The picker's height is reckoned from the theme here, because the field itself is not called
    // while measuring.
    return pickerY - y + 2 * padY + fontLineHeight(contextFont(ctx));
}
