// The category picker: a field that finds catalogue categories as the user
// types and offers them in a keyboard-driven popup; a pick hides the
// category on the browse page or, for an administrator, queues adding the
// shown game to it. Also the removable filter chips.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/textbox.h"
#include "core/log.h"
#include "core/string_util.h"
#include "ui/layout.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/browse.h"
#include "views/kit.h"
#include "base/text.h"

// Runs a type-ahead search over the live catalogue in two steps per frame. categoryPickerField
// handles text, keys and placement, stores the popup rectangle in the shared PickerState and
// schedules categoryPickerPopup, which repeats the search and draws the rows. Enter in the field
// and a click on a row both end in selaaHideAdd, which applies the pick according to the picker's
// mode and then empties it. Matches are positions in the catalogue and are not kept between
// frames; what gets stored or queued is the term id.
constexpr int32_t CLEAR_GLYPH = 0xE4F6;
constexpr float POPUP_ROW = 32.0f;
constexpr float POPUP_GAP = 4.0f;
// Holds a category name for matching, and again in the popup for its capitalised form.
constexpr size_t FOLD_NAME = 160;
constexpr float CHIP_HEIGHT = 24.0f;

static const CatalogFacet* facetAt(const GameCatalog* catalog, int32_t kind, int32_t entry) {
    if (kind < 0 || kind >= CATALOG_FACET_TABLES || entry < 0) return nullptr;
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    return (uint32_t)entry < table->count ? &table->items[entry] : nullptr;
}

// The popup and the chips take null as a sign to draw no kind text and leave its width to the
// name.
const char* facetKindText(int32_t kind) {
    switch (kind) {
    case CATALOG_FACET_GENRES: return uiText(474);
    case CATALOG_FACET_THEMES: return uiText(475);
    case CATALOG_FACET_TAGS: return uiText(476);
    case CATALOG_FACET_LANGUAGES: return uiText(477);
    default: return nullptr;
    }
}

// Fills out with the best matches and returns how many there are. A name starting with the text
// ranks 4, one containing it elsewhere 5. Equal ranks keep the order of the search: genres,
// themes, tags, languages, each in table order.
int32_t categoryTermSearch(const GameCatalog* catalog, const char* text, TermMatch out[PICKER_MATCHES_MAX]) {
    if (!text || !text[0] || catalog->state != CATALOG_STATE_LIVE) return 0;
    char term[BROWSE_SEARCH_SIZE];
    strFoldUpper(text, term, sizeof term);
    size_t termLength = strlen(term);
    static const int32_t KINDS[] = {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_TAGS,
                                    CATALOG_FACET_LANGUAGES};
    int32_t count = 0;
    for (int32_t kind : KINDS) {
        const CatalogFacetTable* table = &catalog->live.facets[kind];
        for (uint32_t e = 0; e < table->count; e++) {
            // Hiding and queueing both refuse term ids below 1, so such a category could not be
            // picked to any effect.
            if (table->items[e].termId < 1) continue;
            char name[FOLD_NAME];
            strFoldUpper(table->items[e].name ? table->items[e].name : "", name, sizeof name);
            int32_t rank;
            if (strncmp(name, term, termLength) == 0) rank = 4;
            else if (strstr(name, term)) rank = 5;
            else continue;
            // After every result of the same or a better rank; the best 8 kept.
            int32_t at = count;
            while (at > 0 && out[at - 1].rank > rank) at--;
            // A full list does not end the search, since a prefix match in a later table can still
            // push out a weaker one.
            if (at >= PICKER_MATCHES_MAX) continue;
            if (count < PICKER_MATCHES_MAX) count++;
            // count already includes the new item here. With 3 matches and a place at 1, count is
            // 4 and 4 - 1 - 1 = 2 items move up. When the list was full count did not rise, so the
            // last match is left out of the move and overwritten.
            memmove(out + at + 1, out + at, sizeof(TermMatch) * (size_t)(count - 1 - at));
            out[at] = {kind, (int32_t)e, rank};
        }
    }
    return count;
}

// Mode and owner survive, so categoryPickerField does not take the emptied picker for one with a
// new owner.
void categoryPickerReset(PickerState* picker) {
    int32_t mode = picker->mode, owner = picker->ownerKey;
    memset(picker, 0, sizeof *picker);
    picker->mode = mode;
    picker->ownerKey = owner;
}

// Returns the position of a game id in the present catalogue, or -1 when it is not there.
static int32_t gameIndexById(const GameCatalog* catalog, int32_t id) {
    for (uint32_t i = 0; i < catalog->live.gameCount; i++)
        if (catalog->live.games[i].id == id) return (int32_t)i;
    return -1;
}

static bool hideListHas(const BrowseState* browse, int32_t kind, int32_t term) {
    for (int32_t i = 0; i < browse->hideCount; i++)
        if (browse->hideList[i].kind == kind && browse->hideList[i].term == term) return true;
    return false;
}

// Applies a pick. The match must come from a search on the current catalogue, because its entry is
// a table position. The picker is emptied even when the pick changed nothing, such as a category
// that is already hidden. ctx may be null, which only skips the focus.
void selaaHideAdd(UiContext* ctx, LauncherApp* launcher, const TermMatch* match) {
    PickerState* picker = &launcher->picker;
    BrowseState* browse = &launcher->browse;
    const CatalogFacet* facet = facetAt(&g_catalog, match->kind, match->entry);
    if (picker->mode == PICKER_HIDE) {
        if (facet && facet->termId >= 1 && !hideListHas(browse, match->kind, facet->termId)) {
            bool room = true;
            if (browse->hideCount >= browse->hideCapacity) {
                // The list starts at HIDE_LIST_FIRST and doubles; once the capacity has reached
                // HIDE_LIST_MAX it grows no more and the pick is dropped with a warning.
                int32_t capacity = browse->hideCapacity ? browse->hideCapacity * 2 : HIDE_LIST_FIRST;
                if (browse->hideCapacity >= HIDE_LIST_MAX) {
                    LOGF(LOG_WARN, "selaa: the hide list is full");
                    room = false;
                } else {
                    // The result goes to a separate pointer first, so a failed realloc leaves the
                    // old list and its entries intact.
                    HideEntry* grown = (HideEntry*)realloc(browse->hideList, sizeof(HideEntry) * (size_t)capacity);
                    if (!grown) {
                        LOGF(LOG_WARN, "selaa: the hide list ran out of memory");
                        room = false;
                    } else {
                        browse->hideList = grown;
                        browse->hideCapacity = capacity;
                    }
                }
            }
            if (room) {
                HideEntry* entry = &browse->hideList[browse->hideCount++];
                entry->kind = match->kind;
                // The term id is stored because table positions can change with a new catalogue;
                // the list rebuild finds the category again through it.
                entry->term = facet->termId;
                snprintf(entry->name, sizeof entry->name, "%s", facet->name ? facet->name : "");
                // The hide can shorten the list, so it is shown from the top, and dirty makes the
                // next selaaSync rebuild it.
                browse->page = 0;
                browse->dirty = 1;
                browse->listScroll.offset = 0;
            }
        }
    } else if (facet) {
        // In this mode ownerKey is the id of the game being edited. If it has left the catalogue
        // nothing is queued.
        int32_t index = gameIndexById(&g_catalog, picker->ownerKey);
        if (index >= 0) {
            int32_t pending = 0;
            int32_t member = browseMemberState(&g_catalog, index, match->kind, match->entry, &pending);
            // Nothing is queued for a game that is already a member or has a change waiting for
            // this category, whether that change is an add or a remove.
            if (!pending && !member) browseTermQueue(picker->ownerKey, match->kind, facet->termId, 1);
        }
    }
    // Clearing the whole state also closes the popup. Focus returns to the field so that the next
    // category can be typed straight away.
    int32_t mode = picker->mode, owner = picker->ownerKey;
    memset(picker, 0, sizeof *picker);
    picker->mode = mode;
    picker->ownerKey = owner;
    if (ctx) focusSetState(ctx, &picker->field);
}

// The focus step takes Tab before the controls see it; this frame's key log
// still holds the press.
static bool tabPressed(UiContext* ctx) {
    for (int32_t i = 0; i < contextKeyLogCount(ctx); i++) {
        const KeyLogEntry* k = contextKeyLogEntry(ctx, i);
        if (k && k->pressed && k->keyCode == KEY_TAB) return true;
    }
    return false;
}

// One text line plus padding above and below: a line height of 20 with the fallback padding of 4
// gives 28.
float categoryPickerHeight(UiContext* ctx) {
    float padY = ctx->globals ? ctx->globals->textbox_pad_y : 4.0f;
    return fontLineHeight(contextFont(ctx)) + 2 * padY;
}

// Call it each frame the field is shown. The steps depend on their order: text changes come first,
// then the search, then the selection, then Enter, and last the placement of the popup.
void categoryPickerField(UiContext* ctx, int32_t mode, int32_t ownerKey, float x, float y, float width) {
    LauncherApp* launcher = &g_launcher;
    PickerState* picker = &launcher->picker;
    // One PickerState serves both modes and all owners, so text typed for one game must not appear
    // in the field of the next.
    if (picker->mode != mode || picker->ownerKey != ownerKey) {
        memset(picker, 0, sizeof *picker);
        picker->mode = mode;
        picker->ownerKey = ownerKey;
    }
    TextBoxState* field = &picker->field;
    field->icon = picker->text[0] ? CLEAR_GLYPH : 0;
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    textInput(ctx, field, picker->text, (int32_t)sizeof picker->text, uiText(mode == PICKER_HIDE ? 464 : 473), width);
    bool focused = focusHasState(ctx, field) != 0;
    bool changed = field->changed != 0;
    field->changed = 0;
    // The clear icon and a cancel both empty the text; a cancel on an empty field does nothing
    // here. This has to come before the search so that the matches belong to the text as it now
    // stands.
    if (field->iconClicked || (field->cancelled && picker->text[0])) {
        picker->text[0] = 0;
        changed = true;
        focusSetState(ctx, field);
    }
    field->iconClicked = 0;
    field->cancelled = 0;
    TermMatch matches[PICKER_MATCHES_MAX];
    int32_t n = categoryTermSearch(&g_catalog, picker->text, matches);
    // An edit opens the popup or, when the text is now empty, closes it, and the selection goes
    // back to the best match.
    if (changed) {
        picker->open = picker->text[0] != 0;
        picker->selected = 0;
    }
    if (!picker->text[0]) picker->open = 0;
    // The catalogue may have changed without any typing, so the selection is kept inside the
    // present matches.
    if (picker->selected > n - 1) picker->selected = n > 0 ? n - 1 : 0;
    if (focused && picker->open && n > 0) {
        if (contextKeyPressed(ctx, KEY_DOWN)) {
            // Wraps at both ends: with 5 matches Down on row 4 gives 5 % 5 = 0, and Up on row 0
            // gives (0 + 4) % 5 = 4. Consuming the key marks it as handled.
            picker->selected = (picker->selected + 1) % n;
            contextKeyConsume(ctx, KEY_DOWN);
        }
        if (contextKeyPressed(ctx, KEY_UP)) {
            picker->selected = (picker->selected + n - 1) % n;
            contextKeyConsume(ctx, KEY_UP);
        }
    }
    bool submitted = field->submitted != 0;
    // Cleared even when there is nothing to pick, so that an old Enter cannot choose a match that
    // turns up later.
    field->submitted = 0;
    if (submitted && picker->open && n > 0) {
        selaaHideAdd(ctx, launcher, &matches[picker->selected]);
        // The pick has emptied the picker, so there is no popup left to place or schedule.
        return;
    }
    if (tabPressed(ctx)) picker->open = 0;
    float h = categoryPickerHeight(ctx);
    // One row is the least height, because the popup shows a line of text when nothing matches.
    float popupH = POPUP_ROW * (float)(n > 1 ? n : 1);
    float viewW = contextViewWidth(ctx), viewH = contextViewHeight(ctx);
    float py = y + h + POPUP_GAP;
    // Moves above the field only when there is too little room below and enough above. In a view
    // 600 high, a field at 500 with height 28 and 5 matches needs 160: from 532 it would end at
    // 692, so it starts at 500 - 4 - 160 = 336.
    if (py + popupH > viewH && y - POPUP_GAP - popupH >= 0) py = y - POPUP_GAP - popupH;
    float px = x;
    if (px + width > viewW) px = viewW - width;
    if (px < 0) px = 0;
    float fieldRect[4] = {x, y, width, h}, popupRect[4] = {px, py, width, popupH};
    // The popup is drawn later through a plain callback and reads its place from here.
    memcpy(picker->fieldRect, fieldRect, sizeof fieldRect);
    memcpy(picker->popupRect, popupRect, sizeof popupRect);
    uint32_t buttons = contextPointerButtons(ctx);
    // Reacts to the moment of the press, not to a held button. A press on the popup itself must
    // leave it open, or the row under the pointer could not be clicked.
    if ((buttons & 1) && !(picker->lastButtons & 1)) {
        float mx = contextPointerX(ctx), my = contextPointerY(ctx);
        auto inside = [&](const float r[4]) { return mx >= r[0] && mx < r[0] + r[2] && my >= r[1] && my < r[1] + r[3]; };
        if (!inside(fieldRect) && !inside(popupRect)) picker->open = 0;
    }
    picker->lastButtons = buttons;
    if (picker->open) addDeferredDraw(ctx, 2, categoryPickerPopup, launcher);
}

// Runs after categoryPickerField in the same frame. It searches again because the field's matches
// were local to that call; the same text gives the same order, so picker->selected still points at
// the right row.
void categoryPickerPopup(UiContext* ctx, void* data) {
    LauncherApp* launcher = (LauncherApp*)data;
    PickerState* picker = &launcher->picker;
    if (!picker->open) return;
    TermMatch matches[PICKER_MATCHES_MAX];
    int32_t n = categoryTermSearch(&g_catalog, picker->text, matches);
    int32_t owner = -1;
    if (picker->mode == PICKER_ADD) {
        owner = gameIndexById(&g_catalog, picker->ownerKey);
        // Without its game there is nothing to add to, so the popup shows the line for no matches.
        if (owner < 0) n = 0;
    }
    const float* r = picker->popupRect;
    contextOverlayAdd(ctx, r[0], r[1], r[2], r[3]);
    Renderer* renderer = ctx->renderer;
    const float panel[4] = {0.05f, 0.06f, 0.07f, 0.98f};
    const float edge[4] = {1, 1, 1, 0.22f};
    rendererFillRect(renderer, panel, r[0], r[1], r[2], r[3]);
    rendererStrokeRect(renderer, edge, r[0], r[1], r[2], r[3]);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    if (n == 0) {
        uiTextDraw(ctx, small, uiText(257), g_themeColors.textDim, r[0] + 12, r[1], POPUP_ROW);
        return;
    }
    contextOverlayInputBegin(ctx);
    for (int32_t i = 0; i < n; i++) {
        float ry = r[1] + POPUP_ROW * (float)i;
        // The rows share one label, so the row number has to be part of the hash to give each its
        // own control id.
        contextPushId(ctx, (uint32_t)i);
        ControlId id = contextHashId(ctx, "termpick");
        contextPopId(ctx);
        ControlInteraction in = {};
        ControlRect rect = {r[0], ry, r[2], POPUP_ROW};
        bool clicked = controlInteract(ctx, id, rect, 1, 0, &in) != 0;
        // Pointer and arrow keys move the same selection, so Enter picks the row last pointed at.
        if (in.hot) picker->selected = i;
        if (i == picker->selected) {
            float fill[4] = {g_themeColors.accent[0], g_themeColors.accent[1], g_themeColors.accent[2], 0.2f};
            rendererFillRect(renderer, fill, r[0], ry, r[2], POPUP_ROW);
        }
        const CatalogFacet* facet = facetAt(&g_catalog, matches[i].kind, matches[i].entry);
        // Dims rows whose pick would change nothing: categories already hidden, or ones the game
        // is in or has a change waiting for.
        bool marked;
        if (picker->mode == PICKER_HIDE) {
            marked = hideListHas(&launcher->browse, matches[i].kind, facet->termId);
        } else {
            int32_t pending = 0;
            marked = browseMemberState(&g_catalog, owner, matches[i].kind, matches[i].entry, &pending) || pending;
        }
        const char* kindText = facetKindText(matches[i].kind);
        float kindW = kindText ? textWidthStr(small, kindText) : 0;
        char name[FOLD_NAME], cut[FOLD_NAME * 2];
        textCapitalize(facet->name, name, sizeof name);
        // The 24 is 8 at the left edge, 8 at the right and 8 between the name and the kind text.
        textTruncate(small, name, cut, sizeof cut, 1.0f, r[2] - kindW - 24);
        uiTextDraw(ctx, small, cut, marked ? g_themeColors.textDim : g_themeColors.text, r[0] + 8, ry, POPUP_ROW);
        if (kindText) uiTextDraw(ctx, small, kindText, g_themeColors.textDim, r[0] + r[2] - 8 - kindW, ry, POPUP_ROW);
        if (clicked) {
            selaaHideAdd(ctx, launcher, &matches[i]);
            // The pick emptied the picker, so the remaining rows no longer belong to it. Leaving
            // the loop rather than returning still reaches the call that ends the overlay input.
            break;
        }
    }
    contextOverlayInputEnd(ctx);
}

// Returns true in the frame the cross is clicked; removing the filter is up to the caller. An
// invisible chip draws nothing and takes no input.
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip) {
    if (!chip->visible) return false;
    Renderer* renderer = ctx->renderer;
    const float fill[4] = {1, 1, 1, 0.1f};
    rendererFillRect(renderer, fill, chip->x, chip->y, chip->width, CHIP_HEIGHT);
    uiTextDraw(ctx, face, chip->label, g_themeColors.text, chip->x + 8, chip->y, CHIP_HEIGHT);
    if (chip->kindText) {
        float kw = textWidthStr(face, chip->kindText);
        // Ends 8 left of the cross area: on a chip 150 wide the text stops at 122 and the cross
        // takes 130 to 150.
        uiTextDraw(ctx, face, chip->kindText, g_themeColors.textDim, chip->x + chip->width - 28 - kw, chip->y,
                   CHIP_HEIGHT);
    }
    float cx = chip->x + chip->width - 20;
    // Chips shown together need different id strings, since the inner label is the same for each
    // of them.
    contextPushId(ctx, contextHashId(ctx, chip->id));
    ControlId id = contextHashId(ctx, "chip");
    contextPopId(ctx);
    ControlInteraction in = {};
    ControlRect rect = {cx, chip->y, 20, CHIP_HEIGHT};
    bool clicked = controlInteract(ctx, id, rect, 1, 0, &in) != 0;
    uiTextDraw(ctx, face, "×", in.hot ? g_themeColors.highlight : g_themeColors.textDim, cx + 5, chip->y,
               CHIP_HEIGHT);
    // The tooltip appears over the cross, and only if the label differs from the full text, as a
    // shortened one does.
    if (in.hot && chip->whole && strcmp(chip->whole, chip->label) != 0) tooltipSet(ctx, chip->whole);
    return clicked;
}
