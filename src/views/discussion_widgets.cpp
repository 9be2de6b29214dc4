// The discussion pages' small drawing routines: message text with word wrap,
// paragraph gaps and links into the service's own site, the relative date,
// the text button, the length counter, the related game's card, a thread
// row, and the page frame the discussion pages share.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "base/config.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/discussion.h"
#include "views/kit.h"
#include "base/text.h"

namespace {

// Supplies the building blocks the discussion pages place by coordinates. The clickable ones
// register their control and draw in the same call, then return the click or the space used so the
// caller can lay out what follows. postTextDraw runs one path for measuring and drawing, and
// passes link words through postLinkTarget and, on a click, siteLinkAllowed. forumPageLayout and
// forumPageEnd form a pair around a page's content: the first opens a clip and a scroll area that
// the second closes.
constexpr size_t WORD_MAX = 500;
constexpr size_t CUT_MAX = 1100;
// A share of the line height: lines of 20 are set 12 apart between paragraphs.
constexpr float PARAGRAPH_GAP = 0.6f;
constexpr float COLUMN_MAX = 1220.0f;
constexpr float WIDE_FROM = 860.0f;

int64_t (*g_dateNow)() = nullptr;

// Includes the carriage return, so lines ending in CR LF leave no stray character. The newline is
// missing on purpose of the callers' loop, which splits at it first.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A picture fitted inside a box keeping its aspect, centred.
void fitted(Renderer* r, Texture* t, float x, float y, float w, float h) {
    if (!t) return;
    int32_t tw = textureWidth(t), th = textureHeight(t);
    // Also keeps the divisions below from dividing by zero.
    if (tw <= 0 || th <= 0) return;
    // The smaller ratio wins so that both sides fit: a 300 x 200 picture in a 60 x 80 box gets
    // 0.2, becomes 60 x 40 and sits 20 below the top.
    float k = fminf(w / (float)tw, h / (float)th);
    float dw = (float)tw * k, dh = (float)th * k;
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(r, t, white, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh, 0, 0, 1, 1);
}

}  // namespace

// ---- links ----

bool postLinkTarget(const char* word, size_t n, char* out, size_t size) {
    // Cleared first, so a refusal leaves an empty string; size must be at least 1.
    out[0] = 0;
    // The length is tested before each comparison because the word need not end at n. Case counts:
    // a scheme in capitals makes no link.
    bool web = (n >= 7 && !strncmp(word, "http://", 7)) || (n >= 8 && !strncmp(word, "https://", 8)) ||
               (n >= 4 && !strncmp(word, "www.", 4));
    if (!web) return false;
    while (n > 0 && strchr(".,;:!?)\"'", word[n - 1])) n--;
    if (n < 9) return false;
    int written = !strncmp(word, "www.", 4) ? snprintf(out, size, "https://%.*s", (int)n, word)
                                            : snprintf(out, size, "%.*s", (int)n, word);
    // A cut address would lead elsewhere, so one that does not fit is refused whole. From
    // postTextDraw this cannot happen: at most 500 bytes plus 8 for the scheme stay below 520.
    if (written < 0 || (size_t)written >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool siteLinkAllowed(const char* target) {
    if (!target) return false;
    const char* origin = configServiceOrigin();
    if (!origin || strncmp(origin, "https://", 8) != 0) return false;
    // The site's host: the origin after its scheme, up to any path.
    const char* host = origin + 8;
    // Any port in the origin is part of this length and must match as well.
    size_t hostLength = strcspn(host, "/");
    // With an empty host the comparison below would match nothing and accept any target with a
    // third slash.
    if (hostLength == 0) return false;
    // The slash ends the host: without that test a longer host beginning with the same letters
    // would pass. The last index is in range because the comparisons before it have already
    // matched that many characters. The bare origin without a slash is refused.
    return !strncmp(target, "https://", 8) && !strncmp(target + 8, host, hostLength) && target[8 + hostLength] == '/';
}

// ---- message text ----

float postTextDraw(UiContext* ctx, UiFont* face, const char* text, bool draw, float x0, float y0, float maxWidth) {
    // Without a context the face must be given; forumThreadView measures that way.
    if (!face && ctx) face = contextFont(ctx);
    if (!face || !text || !text[0]) return 0;
    float line = textLineHeight(face), glyph = fontLineHeight(face);
    float space = textWidthStr(face, " ");
    // Rows advance by line, while glyphs are only glyph high; offset centres them in the row.
    float offset = (line - glyph) / 2, gap = PARAGRAPH_GAP * line;
    float y = 0, pending = 0;
    bool any = false;
    int32_t links = 0;
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end) end = p + strlen(p);
        const char* s = p;
        while (s < end && blank(*s)) s++;
        if (s == end) {
            // Blank lines only set a gap that the next text line uses up. Several in a row
            // therefore count once, and leading or trailing ones add nothing: two text lines of
            // height 20 with three blank lines between them measure 20 + 12 + 20 = 52.
            if (any) pending = gap;
        } else {
            y += pending;
            pending = 0;
            any = true;
            float x = 0;
            bool first = true;
            while (s < end) {
                const char* w0 = s;
                while (s < end && !blank(*s)) s++;
                size_t n = (size_t)(s - w0);
                while (s < end && blank(*s)) s++;
                char word[WORD_MAX + 1];
                // At most 500 bytes of a word are kept; the rest is dropped, as s already stands
                // behind the whole word.
                size_t take = n > WORD_MAX ? WORD_MAX : n;
                // Never cut inside a character.
                while (take > 0 && take < n && ((unsigned char)w0[take] & 0xC0) == 0x80) take--;
                memcpy(word, w0, take);
                word[take] = 0;
                float ww = textWidthStr(face, word);
                if (!first) {
                    x += space;
                    // Tested with the space included: at x 60, space 5, word 40 and width 100 the
                    // sum is 105, so the word moves down and the space vanishes. The first word of
                    // a line never wraps, which avoids an empty row.
                    if (x + ww > maxWidth) {
                        y += line;
                        x = 0;
                    }
                }
                first = false;
                char cut[CUT_MAX];
                const char* shown = word;
                // A word wider than a full row is shortened, not broken over several rows.
                if (ww > maxWidth) {
                    ww = textTruncate(face, word, cut, sizeof cut, 1.0f, maxWidth);
                    shown = cut;
                }
                char target[POST_LINK_MAX];
                // Taken from the word, not from the shortened text on screen, so a cut link still
                // carries its full target.
                bool link = postLinkTarget(word, take, target, sizeof target);
                if (draw && ctx) {
                    float wx = x0 + x, wy = y0 + y + offset;
                    if (!link) {
                        textDrawStr(ctx->renderer, face, shown, g_themeColors.text, wx, wy);
                    } else {
                        // Numbers the links of this one text from 1. Callers drawing several texts
                        // need their own id pushed around each call.
                        contextPushId(ctx, (uint32_t)++links);
                        ControlId id = contextHashId(ctx, "link");
                        contextPopId(ctx);
                        ControlInteraction in = {};
                        bool clicked = controlInteract(ctx, id, ControlRect{wx, wy, ww, glyph}, 1, 0, &in) != 0;
                        const float* colour = in.hot ? g_themeColors.accent : g_themeColors.highlight;
                        textDrawStr(ctx->renderer, face, shown, colour, wx, wy);
                        rendererFillRect(ctx->renderer, colour, wx, wy + 0.92f * glyph, ww, 1);
                        // All links look and react alike, but a click opens only targets on the
                        // service's own site.
                        if (clicked && siteLinkAllowed(target)) openUrl(target);
                    }
                }
                x += ww;
            }
            // Closes the last row of the line, so y ends as the full height, not as the top of the
            // last row.
            y += line;
        }
        p = *end ? end + 1 : end;
    }
    return y;
}

// ---- dates ----

void relativeDateSetNow(int64_t (*now)()) { g_dateNow = now; }

void relativeDateText(int64_t t, char* out, size_t size) {
    if (!size) return;
    // A time of 0 and a failed conversion both leave the text empty.
    out[0] = 0;
    if (t == 0) return;
    time_t at = (time_t)t, now = (time_t)(g_dateNow ? g_dateNow() : (int64_t)time(nullptr)), before = now - 86400;
    struct tm a, n, b;
    if (!localtime_r(&at, &a) || !localtime_r(&now, &n) || !localtime_r(&before, &b)) return;
    // Compares local calendar days, not elapsed hours: a message from 23:50 read at 00:10 already
    // counts as yesterday's. Yesterday has its own year for comparison, so 31 December is still
    // recognised on 1 January.
    if (a.tm_year == n.tm_year && a.tm_yday == n.tm_yday)
        snprintf(out, size, uiText(259), a.tm_hour, a.tm_min);
    else if (a.tm_year == b.tm_year && a.tm_yday == b.tm_yday)
        snprintf(out, size, uiText(260), a.tm_hour, a.tm_min);
    else if (a.tm_year == n.tm_year)
        snprintf(out, size, "%d.%d. %d:%02d", a.tm_mday, a.tm_mon + 1, a.tm_hour, a.tm_min);
    else
        snprintf(out, size, "%d.%d.%d", a.tm_mday, a.tm_mon + 1, a.tm_year + 1900);
}

// ---- buttons, counters, cards ----

bool textButton(UiContext* ctx, const TextButton* b) {
    if (!ctx || !b) return false;
    ControlInteraction in = {};
    bool clicked = controlInteract(ctx, b->id, ControlRect{b->x, b->y, b->w, b->h}, 1, 0, &in) != 0;
    // Keyboard focus lights the button like the pointer does, but the tooltip below follows the
    // pointer only.
    bool lit = in.hot || focusIs(ctx, b->id);
    const float* colour = lit ? b->hover : b->normal;
    UiFont* face = b->face ? b->face : contextFont(ctx);
    // Without a colour or text nothing is written, yet the control still takes clicks.
    if (colour && b->text) textDrawStr(ctx->renderer, face, b->text, colour, b->x, textCenterY(face, b->y, b->h));
    if (b->underline && lit && colour) rendererFillRect(ctx->renderer, colour, b->x, b->y + b->h - 1, b->w, 1);
    if (b->tooltip && in.hot) tooltipSet(ctx, b->tooltip);
    return clicked;
}

float charCounterDraw(UiContext* ctx, int32_t count, int32_t limit, bool rightAlign, float x, float y, float h) {
    // Stays hidden up to 80 percent of the limit: with a limit of 1000 it first shows at 801. The
    // unchanged x tells the caller that no room was taken.
    if (!ctx || (float)count <= 0.8f * (float)limit) return x;
    char text[48];
    snprintf(text, sizeof text, uiText(242), count, limit);
    UiFont* face = fontSetFace(ctx, FACE_SMALL);
    float w = textWidthStr(face, text);
    // For right alignment x is the right edge, and the return value is then the left edge of the
    // text; otherwise it is the end of the text.
    float left = rightAlign ? x - w : x;
    textDrawStr(ctx->renderer, face, text, count <= limit ? g_themeColors.textDim : g_themeColors.highlight, left,
                textCenterY(face, y, h));
    return rightAlign ? left : x + w;
}

float relatedGameCard(UiContext* ctx, const CatalogGame* game, const char* caption, bool* clicked, float x, float y,
                      float w) {
    if (!ctx || !game) return 0;
    UiFont* ui = fontSetFace(ctx, FACE_BOLD);
    const char* title = game->title ? game->title : "";
    float textW = w - 96, titleH = 0;
    textWrapMeasure(ui, title, nullptr, &titleH, textW);
    // The title starts at 38 and has 12 below it, hence 50. The minimum of 104 is the 80 high
    // cover with 12 above and below; a title 66 high gives 116.
    float h = fmaxf(titleH + 50, 104);
    ControlInteraction in = {};
    // A null clicked makes a card for display only: no control is registered and no hover is
    // drawn.
    if (clicked) *clicked = controlInteract(ctx, contextHashId(ctx, "gamecard"), ControlRect{x, y, w, h}, 1, 0, &in) != 0;
    const float back[4] = {0, 0, 0, 0.3f};
    rendererFillRect(ctx->renderer, back, x, y, w, h);
    if (clicked && in.hot) skinBox(ctx, "rv_row", x, y, w, h, in.pressed ? 6 : 2);
    const float box[4] = {1, 1, 1, 0.06f};
    rendererFillRect(ctx->renderer, box, x + 12, y + 12, 60, 80);
    Texture* cover = game->coverImage ? imageGetAt(&g_imageCache, game->coverImage, IMAGE_PLAIN, 0) : nullptr;
    fitted(ctx->renderer, cover, x + 12, y + 12, 60, 80);
    uiTextDraw(ctx, fontSetFace(ctx, FACE_SMALL), caption, g_themeColors.textDim, x + 84, y + 12, 22);
    textDrawWrapped(ctx->renderer, ui, title, 0, 0, g_themeColors.text, x + 84, y + 38, textW, titleH);
    return h;
}

bool threadRowDraw(UiContext* ctx, const ForumThreadRow* row, const CatalogGame* game, float x, float y, float w,
                   float h) {
    if (!ctx || !row) return false;
    contextPushId(ctx, (uint32_t)row->id);
    ControlInteraction in = {};
    bool clicked = controlInteract(ctx, contextHashId(ctx, "thread"), ControlRect{x, y, w, h}, 1, 0, &in) != 0;
    // The row id is needed only for the hash, so it comes off before any drawing or early exit
    // could leave it pushed.
    contextPopId(ctx);
    Renderer* r = ctx->renderer;
    if (in.hot) skinBox(ctx, "rv_row", x, y, w, h, in.pressed ? 6 : 2);
    const float line[4] = {1, 1, 1, 0.06f};
    rendererFillRect(r, line, x, y + h - 1, w, 1);
    float x0 = x + 12;
    if (game) {
        rendererFillRect(r, line, x0, y + (h - 48) / 2, 36, 48);
        Texture* cover = game->coverImage ? imageGetAt(&g_imageCache, game->coverImage, IMAGE_PLAIN, 0) : nullptr;
        fitted(r, cover, x0, y + (h - 48) / 2, 36, 48);
        // Cover width 36 plus 12 gap; rows without a game start their text at the margin.
        x0 += 48;
    }
    float titleY = y + 10, secondY = y + 34, R = x + w - 12;
    UiFont* ui = fontSetFace(ctx, FACE_BOLD);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    char cut[CUT_MAX];
    // R is the right end of the room left for the title. Columns go as the row narrows: the last
    // message below 640, the reply count below 420. At x 0 and w 700, R falls from 688 to 526 and
    // then to 430.
    if (w >= 640) {
        char date[48];
        relativeDateText(row->lastDate, date, sizeof date);
        uiTextDraw(ctx, small, date, g_themeColors.text, R - 150, titleY, 24);
        textTruncate(small, row->lastAuthor, cut, sizeof cut, 1.0f, 150);
        uiTextDraw(ctx, small, cut, g_themeColors.textDim, R - 150, secondY, 22);
        R -= 162;
    }
    if (w >= 420) {
        // The count includes the opening message, so replies are one fewer, and never below 0.
        int32_t n = row->messages - 1 > 0 ? row->messages - 1 : 0;
        char count[16];
        snprintf(count, sizeof count, "%d", n);
        float cx = R - 42;
        uiTextDraw(ctx, ui, count, n == 0 ? g_themeColors.textDim : g_themeColors.text,
                   cx - textWidthStr(ui, count) / 2, titleY, 24);
        const char* word = uiText(n == 1 ? 262 : 261);
        uiTextDraw(ctx, small, word, g_themeColors.textDim, cx - textWidthStr(small, word) / 2, secondY, 22);
        R -= 96;
    }
    struct Badge {
        const char* text;
        const float* colour;
    } badges[2];
    int32_t badgeCount = 0;
    if (row->pinned) badges[badgeCount++] = {uiText(227), g_themeColors.accent};
    if (row->locked) badges[badgeCount++] = {uiText(228), g_themeColors.textDim};
    float room = 0;
    // Reserves each badge's text, 12 padding and 8 gap before the title is cut, so badges can
    // follow the title directly without running into the columns.
    for (int32_t i = 0; i < badgeCount; i++) room += textWidthStr(small, badges[i].text) + 12 + 8;
    float tw = textTruncate(ui, row->title, cut, sizeof cut, 1.0f, fmaxf(0, R - x0 - room));
    uiTextDraw(ctx, ui, cut, g_themeColors.text, x0, titleY, 24);
    float bx = x0 + tw + 8;
    for (int32_t i = 0; i < badgeCount; i++) {
        float bw = textWidthStr(small, badges[i].text) + 12;
        float fill[4];
        // A copy, since the alpha changes and the theme's own colour must not.
        memcpy(fill, badges[i].colour, sizeof fill);
        fill[3] = 0.18f;
        rendererFillRoundRect(r, fill, bx, titleY + 2, bw, 20, 4);
        uiTextDraw(ctx, small, badges[i].text, badges[i].colour, bx + 6, titleY + 2, 20);
        bx += bw + 8;
    }
    char second[CUT_MAX];
    if (game) snprintf(second, sizeof second, "%s  ·  %s", game->title ? game->title : "", row->author);
    else snprintf(second, sizeof second, "%s", row->author);
    textTruncate(small, second, cut, sizeof cut, 1.0f, fmaxf(0, R - x0));
    uiTextDraw(ctx, small, cut, g_themeColors.textDim, x0, secondY, 22);
    return clicked;
}

// ---- the page frame ----

void forumPageLayout(ForumPageLayout* out, ScrollArea* area, UiContext* ctx, const char* label, ScrollState* scroll,
                     const float view[4]) {
    memset(out, 0, sizeof *out);
    memcpy(out->view, view, sizeof out->view);
    out->area = area;
    contextSetCursorX(ctx, view[0]);
    contextSetCursorY(ctx, view[1]);
    // Stays pushed until forumPageEnd, as does the scroll area below, so each layout call needs
    // exactly one end call.
    rendererClipPush(ctx->renderer, view[0], view[1], view[2], view[3]);
    // Half of the window's grab strip is left free on the right, so it and the scroll area do not
    // overlap there: 6 without globals, which takes off 3.
    float grab = ctx->globals ? fmaxf(ctx->globals->dock_splitter_grab, ctx->globals->splitter_width) : 6.0f;
    beginScrollArea(area, ctx, label, scroll, view[2] - 0.5f * grab, view[3]);
    // Read after beginScrollArea, so it is the origin of the content inside the area; forumPageEnd
    // measures from it.
    out->cursorX = contextCursorX(ctx);
    out->cursorY = contextCursorY(ctx);
    float available = containerWidth(ctx);
    // 24 is kept free on both sides. With 1400 available, 1352 is held at 1220 and the column
    // starts 90 in.
    out->contentWidth = fminf(available - 48, COLUMN_MAX);
    out->contentX = out->cursorX + (available - out->contentWidth) / 2;
    out->contentY = out->cursorY + 24;
    out->wide = out->contentWidth >= WIDE_FROM;
    // The 324 are the side column of 300 and a gap of 24: at a content width of 860 the main
    // column gets 536 and the side starts at 560.
    out->mainWidth = out->wide ? out->contentWidth - 324 : out->contentWidth;
    out->sideX = out->contentX + out->contentWidth - FORUM_SIDE_WIDTH;
}

void forumPageEnd(ForumPageLayout* layout, UiContext* ctx, ScrollState* scroll, float bottom) {
    // Widgets may have moved the cursor, as the reply composer does, so it returns to the origin
    // before the height is reported.
    contextSetCursorX(ctx, layout->cursorX);
    contextSetCursorY(ctx, layout->cursorY);
    // The content was placed by coordinates, so this single advance is what tells the layout its
    // height; a bottom above the origin counts as 0.
    layoutAdvance(ctx, 1, fmaxf(0, bottom - layout->cursorY), 0);
    // Closed in reverse order of opening: first the scroll area, then the clip around it.
    endScrollArea(ctx, scroll, layout->area);
    rendererClipPop(ctx->renderer);
}
