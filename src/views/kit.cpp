// The launcher's drawing kit: per-window font sets kept in a small slot
// table, the five launcher colours, and the drawing operations the views
// share (band text, badges, covers, initial tiles, row buttons, user rows).
#include "views/kit.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "controls/behavior.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

// Draws the launcher's shared pieces in immediate mode: a widget tests the pointer and paints in
// the same call, then returns the click. Colours come from the single global below, which
// themeColorsGet refills for one window, so it has to run before that window's drawing. Fonts go
// through fontSetFace, which finds the context's slot, rebuilds its faces if the base line height
// or scale changed, and falls back to the base font. Font sets live until fontSetFreeFor or
// fontSetFreeAll, and rebuilding or freeing a set invalidates the font pointers taken from it.
ThemeColors g_themeColors;

namespace {

constexpr float BADGE_HEIGHT = 20.0f;
// Total for both sides of the text, so 6 units each.
constexpr float BADGE_PAD = 12.0f;
constexpr float FACE_SIZE = 40.0f;     // the session row's picture
constexpr float JOIN_WIDTH = 84.0f;
// Width of the column sessionRowDraw keeps for the badge at the right of a row, also when the
// count is zero, so texts end at the same place.
constexpr float BADGE_ROOM = 30.0f;
constexpr float BAND_HEIGHT = 20.0f;
constexpr float CAPS_SPACING = 1.6f;
constexpr float BAND_SPACING = 1.4f;
// Size in bytes, terminator included, of the buffers for upper-cased and truncated text.
constexpr int LABEL_MAX = 256;
constexpr int PERSON_NAME_MAX = 96;

const char* const DISPLAY_BOLD = "themes/velvet2/fonts/Oswald-Bold.ttf";
const char* const DISPLAY_MEDIUM = "themes/velvet2/fonts/Oswald-Medium.ttf";
const char* const DISPLAY_SEMIBOLD = "themes/velvet2/fonts/Oswald-SemiBold.ttf";

const float ACCENT_DEFAULT[4] = {0.48f, 0.76f, 0.31f, 1.0f};
const float SURFACE_DEFAULT[4] = {0.03f, 0.03f, 0.04f, 1.0f};

// One set per window, keyed by its context; main thread only.
struct KitFonts {
    // Entries 0 to count - 1 are in use with no holes; the lookups stop at count.
    FontSetSlot slots[FONT_SET_SLOTS];
    int32_t count;
};

KitFonts g_kitFonts;

void copyColour(float dst[4], const float src[4]) { memcpy(dst, src, sizeof(float) * 4); }

float spacingX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 8.0f; }

// Returns the result of contextSkinDraw, which kitButtonSkin uses to decide whether to paint its
// own box.
bool skinBox(UiContext* ctx, const char* name, const float rect[4], int32_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = rect[0];
    p.y = rect[1];
    p.w = rect[2];
    p.h = rect[3];
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

// What a press and the pointer make of a control's skin state.
int32_t pressState(const ControlInteraction& in, bool enabled) {
    if (!enabled) return SKIN_STATE_DISABLED;
    if (in.pressed && in.hit) return SKIN_STATE_HOVER | SKIN_STATE_ACTIVE;
    if (in.pressed) return SKIN_STATE_ACTIVE;
    if (in.hit) return SKIN_STATE_HOVER;
    return 0;
}

}  // namespace

// A button skin, else the framework's button colours as a rounded box, so a
// theme without the launcher's skins still shows its buttons.
void kitButtonSkin(UiContext* ctx, const char* name, const float rect[4], int32_t state) {
    if (!ctx || skinBox(ctx, name, rect, state)) return;
    // The states are bits and can be combined, so the order of the tests decides: hover with
    // active gives the active colour, and disabled beats both.
    const char* fill = (state & SKIN_STATE_DISABLED) ? "button.disabled_bg"
                       : (state & SKIN_STATE_ACTIVE) ? "button.active_bg"
                       : (state & SKIN_STATE_HOVER)  ? "button.hover_bg"
                                                     : "button.bg";
    float radius = ctx->globals ? ctx->globals->rounding : 4.0f;
    float border = ctx->globals ? ctx->globals->border_width : 1.0f;
    float c[4];
    contextPaletteColor(ctx, fill, c);
    rendererFillRoundRect(ctx->renderer, c, rect[0], rect[1], rect[2], rect[3], radius);
    contextPaletteColor(ctx, "button.border", c);
    rendererStrokeRoundRect(ctx->renderer, c, rect[0], rect[1], rect[2], rect[3], radius, border);
}

// ---- font sets ----

void fontSetGet(UiContext* ctx, FontSet* set) {
    if (!ctx || !set) return;
    float line = fontLineHeight(contextFont(ctx));
    float scale = contextScale(ctx);
    // The hero face doubles as the mark of a built set; fontSetFree clears it along with the line
    // height and scale.
    if (set->faces[FACE_HERO] && set->baseLineHeight == line && set->scale == scale) return;
    fontSetFree(set);
    // Sizes are multiples of the scaled base line height. With a line height of 20 and a scale of
    // 1.5, e is 30 and the hero face is loaded at 83.7.
    float e = line * scale;
    set->faces[FACE_HERO] = contextFontLoad(ctx, DISPLAY_BOLD, 2.79f * e);
    set->faces[FACE_TITLE] = contextFontLoad(ctx, DISPLAY_MEDIUM, 1.3f * e);
    set->faces[FACE_SUBTITLE] = contextFontLoad(ctx, DISPLAY_MEDIUM, 0.95f * e);
    set->faces[FACE_CAPTION] = contextFontLoad(ctx, DISPLAY_SEMIBOLD, 1.25f * e);
    set->faces[FACE_BOLD] = contextFontFace(ctx, 1, e);
    set->faces[FACE_BOLD_LARGE] = contextFontFace(ctx, 1, 1.75f * e);
    set->faces[FACE_SMALL] = contextFontLoad(ctx, nullptr, 0.86f * e);
    set->faces[FACE_TINY] = contextFontLoad(ctx, nullptr, 0.74f * e);
    set->faces[FACE_BODY] = contextFontLoad(ctx, nullptr, 1.07f * e);
    // The 2 units come off before scaling, so the reduction grows with the scale: a line height of
    // 20 gives 19.4 at scale 1 and 38.8 at scale 2.
    set->faces[FACE_MONO] = contextFontFace(ctx, 4, (1.07f * line - 2.0f) * scale);
    set->baseLineHeight = line;
    set->scale = scale;
}

// Leaves the struct itself alone and resets it to the unbuilt state, so the same set can go
// through fontSetGet again.
void fontSetFree(FontSet* set) {
    if (!set) return;
    for (int32_t i = 0; i < FONT_SET_FACES; i++) {
        fontFree(set->faces[i]);
        set->faces[i] = nullptr;
    }
    set->baseLineHeight = 0;
    set->scale = 0;
}

// Looks the window up by its context pointer and refreshes its set on each call, so a scale change
// is picked up at the next draw. The returned pointer leads into the slot table and may show
// another window's set after fontSetFreeFor, so it should not be kept.
FontSet* fontSetFor(UiContext* ctx) {
    if (!ctx) return nullptr;
    KitFonts* k = &g_kitFonts;
    for (int32_t i = 0; i < k->count; i++) {
        if (k->slots[i].ctx != ctx) continue;
        fontSetGet(ctx, &k->slots[i].set);
        return &k->slots[i].set;
    }
    if (k->count < FONT_SET_SLOTS) {
        FontSetSlot* slot = &k->slots[k->count++];
        // fontSetGet reads the hero face and frees the old faces before loading, so a new slot
        // must start with null pointers.
        memset(slot, 0, sizeof *slot);
        slot->ctx = ctx;
        fontSetGet(ctx, &slot->set);
        return &slot->set;
    }
    // All slots taken: the first window's fonts, left as they are.
    return &k->slots[0].set;
}

// An index outside the set and a face that is null both give the window's base font, so callers
// can pass the result straight to the text calls.
UiFont* fontSetFace(UiContext* ctx, int32_t face) {
    FontSet* set = fontSetFor(ctx);
    UiFont* font = set && face >= 0 && face < FONT_SET_FACES ? set->faces[face] : nullptr;
    return font ? font : contextFont(ctx);
}

void fontSetFreeFor(UiContext* ctx) {
    KitFonts* k = &g_kitFonts;
    for (int32_t i = 0; i < k->count; i++) {
        if (k->slots[i].ctx != ctx) continue;
        fontSetFree(&k->slots[i].set);
        // The last slot fills the hole to keep the table packed: with three slots in use, freeing
        // slot 0 moves slot 2 there. When the freed slot is the last one, it is copied onto itself
        // and then cleared.
        k->slots[i] = k->slots[k->count - 1];
        // After the move both slots hold the same font pointers; clearing the old one leaves each
        // font with one owner.
        memset(&k->slots[k->count - 1], 0, sizeof(FontSetSlot));
        k->count--;
        return;
    }
}

void fontSetFreeAll() {
    KitFonts* k = &g_kitFonts;
    for (int32_t i = 0; i < k->count; i++) fontSetFree(&k->slots[i].set);
    // Also sets count to 0, so a later fontSetFor starts again with an empty table.
    memset(k, 0, sizeof *k);
}

// ---- colours ----

float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
float padY(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[1] : 8.0f; }
float spaceX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 8.0f; }
float spaceY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 6.0f; }

// Unlike the overload that takes a rectangle array, this one drops the result, so a caller can't
// tell whether the skin was drawn.
void skinBox(UiContext* ctx, const char* name, float x, float y, float w, float h, int32_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    contextSkinDraw(ctx, name, &p);
}

// Fills the one global colour set in two passes: defaults and label colours first, then whatever
// the theme names itself. With several windows, the colours are those of the window this was last
// called for.
void themeColorsGet(UiContext* ctx) {
    ThemeColors* c = &g_themeColors;
    float labelText[4], labelCaption[4];
    contextPaletteColor(ctx, "label.text", labelText);
    contextPaletteColor(ctx, "label.caption", labelCaption);
    copyColour(c->accent, ACCENT_DEFAULT);
    // Highlight starts from the fixed default, not from the theme's accent, so a theme that sets
    // only accent leaves highlight unchanged.
    copyColour(c->highlight, ACCENT_DEFAULT);
    copyColour(c->text, labelText);
    copyColour(c->textDim, labelCaption);
    copyColour(c->surface, SURFACE_DEFAULT);
    Theme* theme = contextTheme(ctx);
    if (!theme) return;
    struct Named {
        const char* name;
        float* out;
    } named[5] = {{"accent", c->accent},
                  {"highlight", c->highlight},
                  {"text", c->text},
                  {"text_dim", c->textDim},
                  {"surface", c->surface}};
    int vars = themePaletteVarCount(theme);
    // Each out pointer leads into g_themeColors, so a match overwrites the default in place and a
    // name the theme lacks keeps it.
    for (const Named& n : named) {
        for (int i = 0; i < vars; i++) {
            const char* name = themePaletteVarName(theme, i);
            if (!name || strcmp(name, n.name) != 0) continue;
            const ColorRgba* v = themePaletteVarColor(theme, i);
            if (v) {
                n.out[0] = v->r;
                n.out[1] = v->g;
                n.out[2] = v->b;
                n.out[3] = v->a;
            }
            // The first variable with the name ends the search, even when it has no colour.
            break;
        }
    }
}

// ---- drawing operations ----

float uiTextDraw(UiContext* ctx, UiFont* font, const char* text, const float colour[4], float x, float bandY,
                 float bandHeight) {
    if (!ctx) return x;
    if (!font) font = contextFont(ctx);
    if (!font || !text || !text[0]) return x;
    textDrawStr(ctx->renderer, font, text, colour, x, textCenterY(font, bandY, bandHeight));
    return x + textWidthStr(font, text);
}

// Draws a pill against the right edge of the rectangle, centred in its height; zero and negative
// counts draw nothing. A text 14 wide gives a pill of 26, which starts 4 units into a rectangle 30
// wide.
void uiBadgeDraw(UiContext* ctx, int32_t count, const float rect[4]) {
    if (!ctx || !rect || count <= 0) return;
    char text[16];
    if (count < 100) snprintf(text, sizeof text, "%d", count);
    else snprintf(text, sizeof text, "99+");
    UiFont* font = fontSetFace(ctx, FACE_SMALL);
    float tw = textWidthStr(font, text);
    float pw = tw + BADGE_PAD;
    // In a narrow rectangle only the pill shrinks. The text keeps its width and stays centred on
    // it, so it may stick out on both sides.
    if (rect[2] < pw) pw = rect[2];
    float px = rect[0] + rect[2] - pw;
    float py = rect[1] + (rect[3] - BADGE_HEIGHT) / 2;
    rendererFillRoundRect(ctx->renderer, g_themeColors.accent, px, py, pw, BADGE_HEIGHT, BADGE_HEIGHT / 2);
    uiTextDraw(ctx, font, text, g_themeColors.surface, px + (pw - tw) / 2, py, BADGE_HEIGHT);
}

// Fills the rectangle without distortion by cutting the longer side of the texture equally at both
// ends.
void coverDraw(Renderer* r, Texture* texture, const float rect[4], float alpha) {
    if (!r || !texture || !rect) return;
    int32_t tw = textureWidth(texture), th = textureHeight(texture);
    // An empty rectangle has no aspect to crop to.
    if (tw <= 0 || th <= 0 || !(rect[2] > 0) || !(rect[3] > 0)) return;
    float a = (float)tw / (float)th, ratio = rect[2] / rect[3];
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    // The texture is wider than the target, so the sides are cut. For 1600 x 900 into a square, f
    // is 0.5625 and u runs from 0.21875 to 0.78125.
    if (a > ratio) {
        float f = ratio / a;
        u0 = (1 - f) / 2;
        u1 = u0 + f;
    } else {
        // The texture is taller or has the same shape. For 800 x 1200 into a square, f is 0.667
        // and v runs from about 0.167 to 0.833; with equal shapes f is 1 and nothing is cut.
        float f = a / ratio;
        v0 = (1 - f) / 2;
        v1 = v0 + f;
    }
    const float tint[4] = {1, 1, 1, alpha};
    rendererDrawTexture(r, texture, tint, rect[0], rect[1], rect[2], rect[3], u0, v0, u1, v1);
}

// Stands in for a missing picture. The pale tile is painted before the text is looked at, so an
// empty name still gets a tile, just without a letter.
void uiLabelCentered(UiContext* ctx, const char* text, const float rect[4]) {
    if (!ctx || !rect) return;
    const float tile[4] = {1, 1, 1, 0.08f};
    rendererFillRect(ctx->renderer, tile, rect[0], rect[1], rect[2], rect[3]);
    unsigned char first = text ? (unsigned char)text[0] : 0;
    // Only a one-byte first character makes a letter.
    if (first == 0 || first >= 0x80) return;
    char one[2] = {(char)first, 0};
    char initial[4];
    strFoldUpper(one, initial, sizeof initial);
    UiFont* font = fontSetFace(ctx, FACE_CAPTION);
    float tw = textWidthStr(font, initial);
    textDrawStr(ctx->renderer, font, initial, g_themeColors.highlight, rect[0] + (rect[2] - tw) / 2,
                textCenterY(font, rect[1], rect[3]));
}

bool uiRowButton(UiContext* ctx, LauncherApp* launcher, const char* skin, const char* label, const float colour[4],
                 bool enabled, const float rect[4], bool caps) {
    (void)launcher;
    if (!ctx || !rect) return false;
    if (!label) label = "";
    // The id comes from the label, so two buttons with the same label need different ids pushed
    // around them. The row functions push the row's id for this.
    ControlId id = contextHashId(ctx, label);
    ControlInteraction in = {};
    ControlRect area = {rect[0], rect[1], rect[2], rect[3]};
    int32_t clicked = controlInteract(ctx, id, area, enabled ? 1 : 0, 0, &in);
    kitButtonSkin(ctx, skin, rect, pressState(in, enabled));
    float c[4];
    // An enabled button without a colour gets the same half-transparent dim text as a disabled
    // one.
    if (enabled && colour) {
        copyColour(c, colour);
    } else {
        copyColour(c, g_themeColors.textDim);
        c[3] *= 0.5f;
    }
    // Leaves 8 units free on each side of the label.
    float room = rect[2] - 16;
    if (caps) {
        char upper[LABEL_MAX];
        strFoldUpper(label, upper, sizeof upper);
        UiFont* font = fontSetFace(ctx, FACE_CAPTION);
        // Measured with the same spacing as it is drawn with below; otherwise the label would sit
        // off centre.
        float tw = textWidthSpaced(font, upper, 1.0f, CAPS_SPACING);
        if (tw <= room) {
            textDrawSpaced(ctx->renderer, font, upper, c, rect[0] + (rect[2] - tw) / 2,
                           textCenterY(font, rect[1], rect[3]), 1.0f, CAPS_SPACING);
            return enabled && clicked;
        }
    }
    // Reached without caps, or when the spaced capitals are too wide. The label is then drawn in
    // its own case and shortened to fit.
    UiFont* font = fontSetFace(ctx, FACE_BOLD);
    char cut[LABEL_MAX];
    float tw = textTruncate(font, label, cut, sizeof cut, 1.0f, room);
    textDrawStr(ctx->renderer, font, cut, c, rect[0] + (rect[2] - tw) / 2, textCenterY(font, rect[1], rect[3]));
    // The tooltip gives the whole label, and only when the drawn one was shortened.
    if (in.hit && strcmp(cut, label) != 0) tooltipSet(ctx, label);
    return enabled && clicked;
}

// Hit tests come before the painting because the background, the picture's frame and the name
// colour depend on them. The Join button is the exception: it is tested and painted in one call,
// and the background painted later stops short of it.
SessionRowResult sessionRowDraw(UiContext* ctx, const SessionRow* row, const float rect[4]) {
    SessionRowResult result = {0, 0, 0};
    if (!ctx || !row || !rect) return result;
    float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    float g = spacingX(ctx);
    bool joinable = row->canJoin != 0;
    float join = joinable ? JOIN_WIDTH : 0;
    const char* name = row->name ? row->name : "";
    const char* status = row->status ? row->status : "";
    UiFont* nameFont = fontSetFace(ctx, FACE_BOLD);
    UiFont* statusFont = fontSetFace(ctx, FACE_SMALL);
    const float face[4] = {x, y + (h - FACE_SIZE) / 2, FACE_SIZE, FACE_SIZE};
    float rowW = w - FACE_SIZE > 0 ? w - FACE_SIZE : 0;

    // The picture and the row use the same two control names in every row; the pushed id keeps the
    // rows apart.
    contextPushId(ctx, (uint32_t)row->id);
    if (joinable) {
        const float button[4] = {x + w - JOIN_WIDTH, y + 13, JOIN_WIDTH, h - 26};
        result.joinClicked = uiRowButton(ctx, nullptr, "rv_play", uiText(97), g_themeColors.surface, true, button, true);
    }
    ControlInteraction faceIn = {}, rowIn = {};
    result.faceClicked = controlInteract(ctx, contextHashId(ctx, "userface"),
                                         ControlRect{face[0], face[1], face[2], face[3]}, 1, 0, &faceIn);
    // The row's area starts after the picture, so the two don't overlap. It does run on beneath
    // the Join button, which has been tested before it.
    result.rowClicked = controlInteract(ctx, contextHashId(ctx, "userrow"), ControlRect{x + FACE_SIZE, y, rowW, h}, 1,
                                        row->selected ? 1 : 0, &rowIn);
    contextPopId(ctx);

    // Ends one gap before the Join button, so the translucent fill does not cover what is already
    // painted there: a width of 300 with a gap of 8 gives 208.
    float backW = joinable ? w - JOIN_WIDTH - g : w;
    if (row->selected) {
        float c[4];
        copyColour(c, g_themeColors.accent);
        c[3] = 0.18f;
        rendererFillRect(ctx->renderer, c, x, y, backW, h);
    } else if (rowIn.hit) {
        const float c[4] = {1, 1, 1, 0.06f};
        rendererFillRect(ctx->renderer, c, x, y, backW, h);
    }

    Texture* avatar = nullptr;
    // Without an address, or while the cache returns no texture, the tile with the initial takes
    // the picture's place.
    if (row->avatarUrl && row->avatarUrl[0]) avatar = imageGetAt(&g_imageCache, row->avatarUrl, IMAGE_AVATAR, 0);
    if (avatar) coverDraw(ctx->renderer, avatar, face, 1.0f);
    else uiLabelCentered(ctx, name, face);
    if (faceIn.hit) rendererStrokeRect(ctx->renderer, g_themeColors.accent, face[0], face[1], face[2], face[3]);

    float textX = x + FACE_SIZE + 1.5f * g;
    // What is left between the text start and the badge column. With a width of 300 and a gap of
    // 8, the text starts at 52; room is 210, or 118 when the Join button and its gap are taken
    // off.
    float room = x + w - textX - (BADGE_ROOM + g + (joinable ? join + g : 0));
    if (room < 20) room = 20;
    char cut[LABEL_MAX];
    textTruncate(nameFont, name, cut, sizeof cut, 1.0f, room);
    uiTextDraw(ctx, nameFont, cut, rowIn.hit ? g_themeColors.highlight : g_themeColors.text, textX, y + 0.14f * h,
               0.4f * h);
    // An explicit colour wins; after that, a row that follows its badge turns to the accent while
    // the count is above zero.
    const float* statusColour = row->statusColour ? row->statusColour
                                : (row->statusFollowsBadge && row->badgeCount > 0) ? g_themeColors.accent
                                                                                   : g_themeColors.textDim;
    textTruncate(statusFont, status, cut, sizeof cut, 1.0f, room);
    uiTextDraw(ctx, statusFont, cut, statusColour, textX, y + 0.52f * h, 0.32f * h);
    // The buffer held the name before, so this comparison has to follow the truncation of the
    // status.
    bool statusCut = strcmp(cut, status) != 0;

    // Moves left by the Join button and its gap, so the badge ends where the row background ends.
    const float badge[4] = {x + w - BADGE_ROOM - (joinable ? join + g : 0), y, BADGE_ROOM, h};
    uiBadgeDraw(ctx, row->badgeCount, badge);
    if (rowIn.hit && statusCut) tooltipSet(ctx, status);
    return result;
}

void personRowDraw(UiContext* ctx, int32_t id, const char* name, const char* subtitle, bool selected,
                   int32_t badgeCount, const float rect[4], bool interactive, bool removable, bool* rowClicked,
                   bool* removeClicked) {
    if (!ctx || !rect) return;
    float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    float g = spacingX(ctx);
    if (!name) name = "";
    UiFont* nameFont = fontSetFace(ctx, FACE_SUBTITLE);
    UiFont* subtitleFont = fontSetFace(ctx, FACE_SMALL);
    // Space at the right for the remove button, taken out of the hit area, the text and the badge
    // position. A gap of 8 gives 80, while the button starts 68 from the edge, so the row's hit
    // area ends before it.
    float reserved = removable ? 2 * g + 64 : 0;

    // Stays zero for a row that is not interactive, which therefore shows no hover state and no
    // tooltip.
    ControlInteraction in = {};
    if (interactive) {
        contextPushId(ctx, (uint32_t)id);
        int32_t clicked = controlInteract(ctx, contextHashId(ctx, "person"), ControlRect{x, y, w - reserved, h}, 1,
                                          selected ? 1 : 0, &in);
        if (rowClicked) *rowClicked = clicked != 0;
        contextPopId(ctx);
    }
    if (selected || in.hit) {
        int32_t state = pressState(in, true) | (selected ? SKIN_STATE_SELECTED : 0);
        // There is no fallback box here: if the skin isn't drawn, selection and hover leave no
        // mark on the row.
        skinBox(ctx, "rv_row", rect, state);
    }
    const float tile[4] = {x + 10, y + (h - 32) / 2, 32, 32};
    uiLabelCentered(ctx, name, tile);
    float textX = x + 52;
    // A badge takes 34 more units. It starts 38 before the reserved space and the text ends 42
    // before it, which leaves 4 between them.
    float room = x + w - reserved - textX - 8 - (badgeCount > 0 ? 34 : 0);
    if (room < 20) room = 20;
    char cut[PERSON_NAME_MAX];
    textTruncate(nameFont, name, cut, sizeof cut, 1.0f, room);
    bool nameCut = strcmp(cut, name) != 0;
    uiTextDraw(ctx, nameFont, cut, g_themeColors.text, textX, y + 7, 20);
    uiTextDraw(ctx, subtitleFont, subtitle, g_themeColors.textDim, textX, y + 28, 16);
    if (badgeCount > 0) {
        const float badge[4] = {x + w - reserved - 38, y + 13, 28, h - 26};
        uiBadgeDraw(ctx, badgeCount, badge);
    }
    if (removable) {
        // The remove button's id comes from its label, which is the same in each row, so the row
        // id is pushed again around it.
        contextPushId(ctx, (uint32_t)id);
        const float button[4] = {x + w - 68, y + (h - 30) / 2, 64, 30};
        bool removed = uiRowButton(ctx, nullptr, "rv_button", uiText(393), g_themeColors.text, true, button, false);
        if (removeClicked) *removeClicked = removed;
        contextPopId(ctx);
    } else if (in.hit && nameCut) {
        tooltipSet(ctx, name);
    }
}

// ---- the main window's band and column message ----

void sectionBandDraw(UiContext* ctx, const char* caption, float x, float y, float width) {
    if (!ctx || !(width > 0)) return;
    rendererFillRect(ctx->renderer, g_themeColors.surface, x, y, width, BAND_HEIGHT);
    float line[4];
    copyColour(line, g_themeColors.textDim);
    line[3] *= 0.35f;
    rendererFillRect(ctx->renderer, line, x, y + BAND_HEIGHT - 1, width, 1);
    if (!caption || !caption[0]) return;
    char upper[LABEL_MAX];
    strFoldUpper(caption, upper, sizeof upper);
    UiFont* font = fontSetFace(ctx, FACE_TINY);
    float pad = ctx->globals ? ctx->globals->padding[0] : 8.0f;
    float tx = x + 1.6f * pad;
    // The caption is not shortened, so the clip keeps a long one inside the band. The early
    // returns all come before this push, which keeps it paired with the pop.
    rendererClipPush(ctx->renderer, x, y, width, BAND_HEIGHT);
    textDrawSpaced(ctx->renderer, font, upper, g_themeColors.textDim, tx, textCenterY(font, y, BAND_HEIGHT), 1.0f,
                   BAND_SPACING);
    rendererClipPop(ctx->renderer);
}

void columnMessageDraw(UiContext* ctx, const char* message, const char* detail, const float rect[4]) {
    if (!ctx || !rect) return;
    float pad = ctx->globals ? ctx->globals->padding[0] : 8.0f;
    float gap = ctx->globals ? ctx->globals->spacing[1] : 6.0f;
    // Insets the text by two paddings on each side: a width of 300 with a padding of 8 leaves 268.
    float x = rect[0] + 2 * pad, w = rect[2] - 4 * pad;
    if (!(w > 0)) return;
    float y = rect[1] + 40;
    if (message && message[0]) {
        UiFont* font = fontSetFace(ctx, FACE_BODY);
        float mh = 0;
        // The wrapped height is needed twice: as the height of the text box and to place the
        // detail below it.
        textWrapMeasure(font, message, nullptr, &mh, w);
        textDrawWrapped(ctx->renderer, font, message, 1, 0, g_themeColors.text, x, y, w, mh);
        // Only a drawn message moves y, so a detail on its own starts at the top position, 40
        // units down.
        y += mh + gap;
    }
    if (detail && detail[0]) {
        UiFont* font = fontSetFace(ctx, FACE_SMALL);
        float dh = 0;
        textWrapMeasure(font, detail, nullptr, &dh, w);
        textDrawWrapped(ctx->renderer, font, detail, 1, 0, g_themeColors.textDim, x, y, w, dh);
    }
}
