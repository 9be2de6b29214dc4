// The launcher's small widgets and text formatters: the progress button,
// chevron, arrow and icon buttons with line-drawn glyphs, the texture
// fitter, the fact caption, and sizes, player counts, language names and a
// capitalised first letter. No state of their own.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/kit.h"

namespace {

// Each clickable widget follows one path: the id is hashed in the context, controlInteract tests
// the rectangle, and the answer picks a skin state or colour before a glyph scaled to the
// rectangle is drawn. Arrow and icon buttons share skinnedControl; the chevron draws a hover wash
// in place of the skin, and the progress button only paints and reports no click. The formatters
// fill a caller's buffer or return a string, and boundaryCut keeps button labels and capitalised
// text from ending inside a UTF-8 character.
constexpr size_t BUTTON_LEFT_MAX = 160;  // the part before the tab, with its NUL
constexpr int CAPTION_MAX = 256;
constexpr float CAPTION_SPACING = 1.4f;
constexpr uint64_t KIB = 1024ull;
constexpr uint64_t MIB = 1024ull * 1024ull;
constexpr uint64_t GIB = 1024ull * 1024ull * 1024ull;

// The state bits of the launcher's small buttons.
int32_t buttonState(const ControlInteraction& in, bool enabled) {
    // Disabled wins over everything else. A press that has slid off the control keeps ACTIVE but
    // loses HOVER, so the two cases can look different.
    if (!enabled) return SKIN_STATE_DISABLED;
    if (in.pressed) return in.hot ? SKIN_STATE_ACTIVE | SKIN_STATE_HOVER : SKIN_STATE_ACTIVE;
    if (in.hot) return SKIN_STATE_HOVER;
    return 0;
}

void dimmed(float out[4], const float colour[4], float factor) {
    // The colour is copied before its alpha is scaled, so the shared theme colours stay untouched.
    // A factor of 0.18 takes an opaque colour to alpha 0.18.
    memcpy(out, colour, sizeof(float) * 4);
    out[3] *= factor;
}

// A skinned control over the rectangle; true when clicked while enabled.
bool skinnedControl(UiContext* ctx, const char* id, bool enabled, float x, float y, float w, float h,
                    ControlInteraction* in) {
    // Interaction comes before drawing because the skin state is made from this frame's hot and
    // pressed flags.
    int32_t clicked = controlInteract(ctx, contextHashId(ctx, id ? id : ""), ControlRect{x, y, w, h}, enabled ? 1 : 0,
                                      0, in);
    const float rect[4] = {x, y, w, h};
    kitButtonSkin(ctx, "rv_button", rect, buttonState(*in, enabled));
    return enabled && clicked;
}

// Pairs a code with an index into the text table, so languageName hands out the table's string and
// holds no names itself.
struct Language {
    const char* code;
    int32_t nameText;  // the language's name in the text table
};

const Language LANGUAGES[] = {
    {"fi", 207}, {"en", 208}, {"sv", 209}, {"de", 210}, {"fr", 211}, {"es", 212}, {"it", 213}, {"ru", 214}, {"pl", 215},
};

// Bytes of the UTF-8 character that starts with lead.
size_t leadLength(unsigned char lead) {
    // C3 gives 2, E2 gives 3 and F0 gives 4. A stray continuation byte such as A4 counts as 2, so
    // the caller limits the answer to the bytes it has.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The longest prefix of at most max bytes that ends on a character boundary.
size_t boundaryCut(const char* text, size_t length, size_t max) {
    if (length <= max) return length;
    // text[n] is the first byte left out. While it is a continuation byte the cut moves back,
    // which drops the split character whole: "aä" is 3 bytes, and with max 2 the cut falls to 1
    // and leaves "a".
    size_t n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    return n;
}

}  // namespace

void buttonDraw(UiContext* ctx, LauncherApp* launcher, const char* text, float x, float y, float w, float h,
                float progress) {
    (void)launcher;
    if (!ctx) return;
    const float rect[4] = {x, y, w, h};
    // The skin goes down first, then the progress fill, then the text, so the label stays readable
    // over both.
    kitButtonSkin(ctx, "rv_button", rect, 0);
    // Not a number fills nothing.
    float p = progress > 0 ? (progress < 1 ? progress : 1) : 0;
    if (p > 0) {
        float fill[4];
        dimmed(fill, g_themeColors.accent, 1);
        // The fill's alpha is fixed at 0.4 whatever the theme's accent has, which lets the skin
        // show through. A progress of 0.25 on a button 200 wide fills 50.
        fill[3] = 0.4f;
        rendererFillRect(ctx->renderer, fill, x, y, w * p, h);
    }
    if (!text || !text[0]) return;
    // A tab splits the label in two. Only the part before it may be shortened; the part after it
    // keeps its full width.
    const char* tab = strchr(text, '\t');
    size_t whole = tab ? (size_t)(tab - text) : strlen(text);
    size_t leftLen = boundaryCut(text, whole, BUTTON_LEFT_MAX - 1);
    char left[BUTTON_LEFT_MAX];
    memcpy(left, text, leftLen);
    left[leftLen] = 0;
    const char* right = tab ? tab + 1 : "";
    UiFont* font = fontSetFace(ctx, FACE_SMALL);
    float rightW = textWidthStr(font, right);
    // The gap exists only between two non-empty parts, so a label with one part is centred
    // exactly.
    float blank = left[0] && right[0] ? textWidthStr(font, " ") : 0;
    char cut[BUTTON_LEFT_MAX];
    // The left part gets what remains: with w 200, a right part of 40 and a gap of 4 it may take
    // 144. If it then measures 96, the group is 140 wide and starts 30 from the left edge.
    float leftW = textTruncate(font, left, cut, sizeof cut, 1.0f, w - 12 - rightW - blank);
    float start = x + (w - (leftW + blank + rightW)) / 2;
    float ty = textCenterY(font, y, h);
    if (cut[0]) textDrawStr(ctx->renderer, font, cut, g_themeColors.text, start, ty);
    if (right[0]) textDrawStr(ctx->renderer, font, right, g_themeColors.text, start + leftW + blank, ty);
}

// Directions 2 and -2 point down and up. Other values are used as a signed horizontal factor, so
// callers pass 1 for right and -1 for left; 0 would flatten the chevron to a vertical line.
bool chevronButton(UiContext* ctx, const char* id, int32_t direction, bool enabled, float x, float y, float w,
                   float h) {
    if (!ctx) return false;
    ControlInteraction in = {};
    int32_t clicked = controlInteract(ctx, contextHashId(ctx, id ? id : ""), ControlRect{x, y, w, h}, enabled ? 1 : 0,
                                      0, &in);
    bool hovered = enabled && in.hot;
    if (hovered) {
        const float wash[4] = {1, 1, 1, 0.06f};
        rendererFillRoundRect(ctx->renderer, wash, x, y, w, h, 6);
    }
    float c[4];
    dimmed(c, hovered ? g_themeColors.highlight : g_themeColors.text, enabled ? 1.0f : 0.18f);
    float cx = x + w / 2, cy = y + h / 2;
    // Half the height and half the depth of the chevron both follow h: a height of 100 gives 22
    // and 6.05. The width only moves the centre.
    float hh = 0.22f * h, hw = 0.275f * hh;
    if (direction == 2 || direction == -2) {
        // Up and down: the same chevron turned a quarter.
        float d = direction > 0 ? 1.0f : -1.0f;
        // The two strokes meet at the tip, which lies below the centre when d is 1 because y grows
        // downwards.
        rendererLineRound(ctx->renderer, c, cx - hh, cy - d * hw, cx, cy + d * hw, 3);
        rendererLineRound(ctx->renderer, c, cx, cy + d * hw, cx + hh, cy - d * hw, 3);
    } else {
        float d = (float)direction;
        rendererLineRound(ctx->renderer, c, cx - d * hw, cy - hh, cx + d * hw, cy, 3);
        rendererLineRound(ctx->renderer, c, cx + d * hw, cy, cx - d * hw, cy + hh, 3);
    }
    return enabled && clicked;
}

bool arrowButton(UiContext* ctx, const char* id, int32_t direction, bool enabled, float x, float y, float w, float h) {
    if (!ctx) return false;
    ControlInteraction in = {};
    bool clicked = skinnedControl(ctx, id, enabled, x, y, w, h, &in);
    float c[4];
    if (enabled) dimmed(c, g_themeColors.text, 1);
    else dimmed(c, g_themeColors.textDim, 0.5f);
    float cx = x + w / 2, cy = y + h / 2;
    // The sign of u carries the direction. A height of 50 gives m 8 and u 4 or -4: the tip lies 4
    // ahead of the centre and the two ends 4 behind it.
    float m = 0.16f * h, u = direction < 0 ? -m / 2 : m / 2;
    // Only 1 and -1 draw a horizontal arrow. Anything else is vertical, up when negative and down
    // otherwise.
    if (direction == 1 || direction == -1) {
        rendererLineRound(ctx->renderer, c, cx - u, cy - m, cx + u, cy, 2);
        rendererLineRound(ctx->renderer, c, cx + u, cy, cx - u, cy + m, 2);
    } else {
        rendererLineRound(ctx->renderer, c, cx - m, cy - u, cx, cy + u, 2);
        rendererLineRound(ctx->renderer, c, cx, cy + u, cx + m, cy - u, 2);
    }
    return clicked;
}

bool iconButton(UiContext* ctx, LauncherApp* launcher, const char* id, int32_t glyph, const char* tooltip,
                bool enabled, float x, float y, float w, float h) {
    (void)launcher;
    if (!ctx) return false;
    ControlInteraction in = {};
    bool clicked = skinnedControl(ctx, id, enabled, x, y, w, h, &in);
    iconGlyphDraw(ctx->renderer, glyph, enabled ? g_themeColors.text : g_themeColors.textDim, x + w / 2, y + h / 2,
                  0.46f * h);
    // The tooltip depends on in.hot alone and not on enabled.
    if (tooltip && tooltip[0] && in.hot) tooltipSet(ctx, tooltip);
    return clicked;
}

void iconGlyphDraw(Renderer* r, int32_t glyph, const float colour[4], float cx, float cy, float size) {
    // The negated comparison also turns away a size that is not a number.
    if (!r || !(size > 0)) return;
    float s = size, rad = s / 2;
    switch (glyph) {
    case 0: {
        // A ring sector with an arrow head at its end.
        drawArc(r, colour, cx, cy, rad - 0.13f * s, rad, 0.35f, 5.2f);
        // The unit vector at 5.55 radians, a little past the arc's end at 5.2, so the head
        // continues the ring.
        const float dx = 0.743046f, dy = -0.669240f;
        float px = cx + (rad - 0.065f * s) * dx, py = cy + (rad - 0.065f * s) * dy;
        // The tip lies along the tangent and the base along the radius, both measured from the
        // middle of the ring's band. At size 100 the band's middle is 43.5 from the centre, the
        // tip 30 ahead and the base 22.5 to each side.
        const float pts[6] = {px + 0.3f * s * 0.669240f, py + 0.3f * s * 0.743046f, px + 0.225f * s * dx,
                              py + 0.225f * s * dy,      px - 0.225f * s * dx,      py - 0.225f * s * dy};
        rendererFillFan(r, pts, 3, colour);
        break;
    }
    case 1: {
        // A pole left of the centre with a pennant from its top. At size 100 the pole stands 30 to
        // the left, and the pennant's point is 40 to the right and 27.5 above the centre.
        float pole = cx - 0.6f * rad;
        rendererLine(r, colour, pole, cy - rad, pole, cy + rad, 0.12f * s);
        const float pts[6] = {pole, cy - rad, cx + 0.8f * rad, cy - 0.55f * rad, pole, cy - 0.1f * rad};
        rendererFillFan(r, pts, 3, colour);
        break;
    }
    case 2:
        // The two strokes of the tick share their lower point, where the round ends close the
        // joint.
        rendererLineRound(r, colour, cx - 0.7f * rad, cy, cx - 0.15f * rad, cy + 0.55f * rad, 0.13f * s);
        rendererLineRound(r, colour, cx - 0.15f * rad, cy + 0.55f * rad, cx + 0.75f * rad, cy - 0.5f * rad, 0.13f * s);
        break;
    // Every glyph number other than 0, 1 and 2 ends here, so an unknown one shows as a warning.
    default: {
        // The warning sign keeps its own colours.
        const float red[4] = {0.86f, 0.27f, 0.23f, 1};
        const float white[4] = {1, 1, 1, 1};
        rendererFillCircle(r, red, cx, cy, rad);
        rendererLine(r, white, cx, cy - 0.55f * rad, cx, cy + 0.1f * rad, 0.14f * s);
        rendererFillCircle(r, white, cx, cy + 0.45f * rad, 0.08f * s);
        break;
    }
    }
}

void textureDrawFitted(Renderer* r, Texture* texture, float x, float y, float w, float h) {
    if (!r || !texture || !(w > 0) || !(h > 0)) return;
    int32_t tw = textureWidth(texture), th = textureHeight(texture);
    if (tw < 1 || th < 1) return;
    // Compares the texture's shape with the rectangle's. 600 by 400 in 300 by 220 gives 1.1, near
    // enough for coverDraw to take the whole rectangle; a ratio outside 0.8 to 1.25 is fitted with
    // empty margins instead.
    float q = ((float)tw / (float)th) / (w / h);
    if (q > 0.8f && q < 1.25f) {
        const float rect[4] = {x, y, w, h};
        coverDraw(r, texture, rect, 1.0f);
        return;
    }
    // The smaller scale keeps the whole texture inside: 800 by 400 in a 200 square gives 0.25 and
    // 0.5, so it is drawn 200 by 100, moved down by 50.
    float kx = w / (float)tw, ky = h / (float)th;
    float k = kx < ky ? kx : ky;
    float dw = (float)tw * k, dh = (float)th * k;
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(r, texture, white, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh, 0, 0, 1, 1);
}

// The rectangle is split into equal halves, the caption in the upper and the value in the lower.
// The result is what uiTextDraw returns, or x when there is no context.
float captionDraw(UiContext* ctx, const char* caption, const char* value, float x, float y, float h) {
    if (!ctx) return x;
    char upper[CAPTION_MAX];
    strFoldUpper(caption ? caption : "", upper, sizeof upper);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    textDrawSpaced(ctx->renderer, small, upper, g_themeColors.textDim, x, textCenterY(small, y, h / 2), 1.0f,
                   CAPTION_SPACING);
    return uiTextDraw(ctx, contextFont(ctx), value, g_themeColors.text, x, y + h / 2, h / 2);
}

void textCapitalize(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!text || !text[0]) return;
    // Cut on a character boundary so the copy stays whole UTF-8.
    size_t length = boundaryCut(text, strlen(text), size - 1);
    memcpy(out, text, length);
    out[length] = 0;
    // Reached when the buffer cannot hold even the first character, as with "ä" and a size of 2;
    // the result is then empty.
    if (length == 0) return;
    size_t first = leadLength((unsigned char)out[0]);
    if (first > length) first = length;
    char one[5] = {};
    memcpy(one, out, first);
    char upper[8];
    int written = strFoldUpper(one, upper, sizeof upper);
    // The capital is written over the original only when it takes as many bytes, as "ä" and "Ä" do
    // with 2 each. Another length would leave stray bytes or overwrite the next letter, so the
    // text then stays as it was.
    if ((size_t)written == first) memcpy(out, upper, first);
}

// A unit is kept only while its rounded figure stays below 1024: just under
// a mebibyte would otherwise read "1024 KB", just under a gibibyte
// "1024.0 MB".
void sizeText(uint64_t bytes, char* out, size_t size) {
    if (!out || size == 0) return;
    if (bytes < KIB) {
        snprintf(out, size, "%llu B", (unsigned long long)bytes);
        return;
    }
    char figure[64];
    if (bytes < MIB) {
        snprintf(figure, sizeof figure, "%.0f", (double)bytes / (double)KIB);
        // Reading the figure back tests the rounded value and not the exact one. 1,048,500 bytes
        // is 1023.93 KB, prints as "1024", and so goes on to become "1.0 MB".
        if (strtod(figure, nullptr) < 1024.0) {
            snprintf(out, size, "%s KB", figure);
            return;
        }
    }
    if (bytes < GIB) {
        snprintf(figure, sizeof figure, "%.1f", (double)bytes / (double)MIB);
        if (strtod(figure, nullptr) < 1024.0) {
            snprintf(out, size, "%s MB", figure);
            return;
        }
    }
    snprintf(out, size, "%.1f GB", (double)bytes / (double)GIB);
}

void playerCountText(const CatalogGame* game, char out[64]) {
    if (!out) return;
    int32_t min = 1, max = 2;
    if (game) {
        min = game->playersMinSet ? game->playersMin : 1;
        if (game->playersMaxSet) max = game->playersMax;
        else max = game->singlePlayerOnly ? 1 : 2;
    }
    // Puts the range in order: lo is at least 1 and hi never below lo. A minimum of 4 with a
    // maximum of 2 becomes 4 and 4.
    int32_t lo = min >= 2 ? min : 1;
    int32_t hi = max > lo ? max : lo;
    // Text 19 is for exactly one player, 20 for a single count of two or more, and 21 for a range.
    // With no game or no limits set the range is 1 to 2.
    if (min <= 1 && hi == 1) snprintf(out, 64, "%s", uiText(19));
    else if (lo >= max) snprintf(out, 64, uiText(20), hi);
    else snprintf(out, 64, uiText(21), lo, hi);
}

const char* languageName(const char* code) {
    if (!code || !code[0]) return "";
    for (const Language& l : LANGUAGES)
        if (strcasecmp(code, l.code) == 0) return uiText(l.nameText);
    // An unknown code comes back as the caller's own pointer, so the result lives only as long as
    // that string.
    return code;
}
