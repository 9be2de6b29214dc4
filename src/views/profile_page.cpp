// The profile page: header with picture, name and town, the side column
// with level, class, experience, presence, statistics and projects, and the
// main column with the story, the traits and the comments. Drawn on the
// main window's Profile page and in the profile window.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "base/build_version.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/kit.h"
#include "views/profile.h"
#include "base/text.h"

namespace {

// Draws a user's profile in two columns, both on the main window's own page and in the separate
// profile window. profilePageDraw opens a scroll area, works out the Columns and then draws an
// error line, a placeholder or the real content. The column functions return the y where they end,
// and the larger one sets the scroll height. Clicks are handled while drawing and lead to a site
// address, to the profile window or to a comment's removal. The page flag, 1 on the main window,
// decides which of these are offered.
constexpr float CONTENT_MAX = 1220.0f;
constexpr float SIDE_MIN = 240.0f, SIDE_MAX = 340.0f;
constexpr float PICTURE = 160.0f;
// The picture's 160 plus a gap of 24.
constexpr float HEADER_TEXT = 184.0f;   // from the picture's left edge to the header texts
constexpr float PROJECT_ROW = 34.0f;
constexpr float COMMENT_ROW_MIN = 64.0f;
constexpr size_t PROFILE_LINE_MAX = 260;
constexpr int32_t TEXT_VERSION_COPIED = 51;
constexpr int32_t TEXT_LOAD_FAILED = 33;
constexpr int32_t TEXT_EDIT = 34;
constexpr int32_t TEXT_NO_CLASS = 35;
constexpr int32_t TEXT_STORY = 38;
constexpr int32_t TEXT_TRAITS = 39;
constexpr int32_t TEXT_PROJECTS = 41;
constexpr int32_t TEXT_COMMENTS = 42;
constexpr int32_t TEXT_NO_COMMENTS = 43;
constexpr int32_t TEXT_NO_PROJECTS = 44;
constexpr int32_t TEXT_JOINED = 46;
constexpr int32_t TEXT_LEVEL = 47;
constexpr int32_t TEXT_TOPICS = 48;
constexpr int32_t TEXT_REPLIES = 49;
constexpr int32_t TEXT_NOT_ONLINE = 50;
// The ids for hidden, away and busy follow directly after this one, and presenceOf reaches them by
// adding 1, 2 and 3.
constexpr int32_t TEXT_ONLINE = 139;
constexpr int32_t TEXT_REMOVE = 174;

const float BLOCK[4] = {1, 1, 1, 0.08f};
const float PANEL[4] = {0, 0, 0, 0.3f};
const float AWAY[4] = {0.95f, 0.75f, 0.25f, 1};
const float BUSY[4] = {0.92f, 0.36f, 0.32f, 1};

// May give null, as the callers that measure or wrap text fall back to contextFont themselves.
UiFont* face(UiContext* ctx, int32_t which) { return fontSetFace(ctx, which); }

void block(UiContext* ctx, float x, float y, float w, float h) {
    rendererFillRoundRect(ctx->renderer, BLOCK, x, y, w, h, 4);
}

void panel(UiContext* ctx, float x, float y, float w, float h) { rendererFillRect(ctx->renderer, PANEL, x, y, w, h); }

float widthOf(UiFont* font, const char* text) { return font && text ? textWidthStr(font, text) : 0; }

// A text shortened to room; its width.
float shorten(UiContext* ctx, UiFont* font, const char* text, char* out, int size, float room) {
    if (!font) font = contextFont(ctx);
    // A narrow window can leave no room at all; the result is then an empty string of width 0, so
    // callers can still draw and place things after it.
    if (room <= 0) {
        out[0] = 0;
        return 0;
    }
    textTruncate(font, text ? text : "", out, size, 1.0f, room);
    return widthOf(font, out);
}

// The id is hashed in the context's current id scope, so rows that reuse one name must push an id
// of their own first.
ControlInteraction interact(UiContext* ctx, const char* id, float x, float y, float w, float h, bool* clicked) {
    ControlInteraction in = {};
    ControlRect rect = {x, y, w, h};
    *clicked = controlInteract(ctx, contextHashId(ctx, id), rect, 1, 0, &in) != 0;
    return in;
}

void openSite(const char* address) {
    // Addresses come with the profile data, so openUrl is reached only for those
    // siteAddressAllowed accepts.
    if (siteAddressAllowed(address)) openUrl(address);
}

// A text that opens an address of the site when clicked.
void linkText(UiContext* ctx, const char* id, UiFont* font, const char* text, const char* address, float x, float y,
              float bandH) {
    bool clicked = false;
    // The clickable width is that of the text itself, so the empty space beside a short name does
    // not react.
    ControlInteraction in = interact(ctx, id, x, y, widthOf(font, text), bandH, &clicked);
    if (clicked) openSite(address);
    uiTextDraw(ctx, font, text, in.hot ? g_themeColors.accent : g_themeColors.text, x, y, bandH);
}

struct Presence {
    const char* text;
    const float* colour;
};

// The main window's page shows the signed-in player, whose presence the account holds directly.
// Another user is looked up in the online list, and not being in it means not online.
Presence presenceOf(const ProfileView* view, int page) {
    uint32_t status = 0;
    if (page) {
        status = g_account.presence;
    } else {
        bool found = false;
        for (uint32_t i = 0; i < g_account.onlineCount && !found; i++) {
            if (g_account.online[i].userId != view->userId) continue;
            status = g_account.online[i].presence;
            found = true;
        }
        if (!found) return {uiText(TEXT_NOT_ONLINE), g_themeColors.textDim};
    }
    switch (status) {
    case ACCOUNT_HIDDEN: return {uiText(TEXT_ONLINE + 1), g_themeColors.textDim};
    case ACCOUNT_AWAY: return {uiText(TEXT_ONLINE + 2), AWAY};
    case ACCOUNT_BUSY: return {uiText(TEXT_ONLINE + 3), BUSY};
    default: return {uiText(TEXT_ONLINE), g_themeColors.accent};
    }
}

struct Columns {
    float x0, y0;    // header origin
    float k, s;      // side column x and width
    float m;         // main column width
    float room;      // header text room
};

void versionBlock(UiContext* ctx, const Columns& c) {
    UiFont* small = face(ctx, FACE_SMALL);
    float x = c.x0 + HEADER_TEXT;
    uiTextDraw(ctx, small, "Beta test", g_themeColors.accent, x, c.y0 + 104, 22);
    const char* version = kBuildVersion;
    // 12 of padding on either side make the 24: a text 100 wide gives a chip of 124. If the header
    // has less room the chip shrinks to it, and the text is shortened to the chip's inner width.
    float chipW = fminf(c.room, widthOf(small, version) + 24);
    float chipY = c.y0 + 134;
    bool clicked = false;
    ControlInteraction in = interact(ctx, "version", x, chipY, chipW, 34, &clicked);
    const float outline[4] = {1, 1, 1, in.hot ? 0.45f : 0.18f};
    rendererFillRect(ctx->renderer, PANEL, x, chipY, chipW, 34);
    rendererStrokeRect(ctx->renderer, outline, x, chipY, chipW, 34);
    char cut[64];
    shorten(ctx, small, version, cut, sizeof cut, chipW - 24);
    uiTextDraw(ctx, small, cut, in.hot ? g_themeColors.text : g_themeColors.textDim, x + 12, chipY, 34);
    if (clicked) {
        char copy[96];
        int n = snprintf(copy, sizeof copy, "VNT Ruvva %s", version);
        clipCopy(copy, n);
        tooltipSet(ctx, uiText(TEXT_VERSION_COPIED));
    }
}

// Grey blocks at the positions the loaded page uses, so that little moves when the data arrives.
// The offsets follow the real sections: a story of height 96 that starts at 224 ends its section
// at 224 + 60 + 96 + 32 = 412, where the comments start, and 412 + 192 + 76 gives the 680
// returned. A change to the real layout has to be repeated here.
float placeholder(UiContext* ctx, const Columns& c) {
    float x0 = c.x0, y0 = c.y0, k = c.k, s = c.s, m = c.m;
    block(ctx, x0, y0, PICTURE, PICTURE);
    block(ctx, x0 + HEADER_TEXT, y0 + 6, 260, 28);
    block(ctx, x0 + HEADER_TEXT, y0 + 50, 140, 16);
    block(ctx, x0 + HEADER_TEXT, y0 + 76, 220, 16);
    block(ctx, k, y0 + 6, 120, 28);
    panel(ctx, k, y0 + 56, s, 80);
    block(ctx, k + 12, y0 + 68, 0.5f * s, 16);
    block(ctx, k + 12, y0 + 94, 0.35f * s, 14);
    block(ctx, k + 12, y0 + 118, s - 24, 6);
    panel(ctx, k, y0 + 224, s, 248);
    block(ctx, k + 16, y0 + 240, 100, 24);
    static const float kLabelWidths[4] = {90, 120, 90, 120};
    for (int i = 0; i < 4; i++) {
        block(ctx, k + 16, y0 + 292 + 44 * i, kLabelWidths[i], 20);
        block(ctx, k + s - 44, y0 + 292 + 44 * i, 28, 20);
    }
    // 102 is three project rows of 34.
    float t = profileHeaderDraw(ctx, uiText(TEXT_PROJECTS), k, y0 + 488, s, 102);
    static const float kProjectWidths[3] = {0.7f, 0.58f, 0.46f};
    for (int i = 0; i < 3; i++) block(ctx, k + 16, t + 4 + 34 * i, kProjectWidths[i] * (s - 32), 22);
    t = profileHeaderDraw(ctx, uiText(TEXT_STORY), x0, y0 + 224, m, 96);
    for (int i = 0; i < 4; i++) block(ctx, x0 + 16, t + 4 + 24 * i, (i == 3 ? 0.6f : 1.0f) * (m - 32), 16);
    t = profileHeaderDraw(ctx, uiText(TEXT_COMMENTS), x0, y0 + 412, m, 192);
    for (int i = 0; i < 2; i++) {
        float r = t + 96 * i;
        block(ctx, x0 + 16, r + 2, 44, 44);
        block(ctx, x0 + 72, r + 4, 150, 20);
        block(ctx, x0 + 72, r + 38, m - 88, 16);
        block(ctx, x0 + 72, r + 62, 0.6f * (m - 88), 16);
    }
    return y0 + 680;
}

void header(UiContext* ctx, const ProfileView* view, const Columns& c) {
    const float frame[4] = {1, 1, 1, 0.22f};
    rendererStrokeRect(ctx->renderer, frame, c.x0 - 2, c.y0 - 2, PICTURE + 4, PICTURE + 4);
    const float picture[4] = {c.x0, c.y0, PICTURE, PICTURE};
    // User id 0 with openProfile off makes a click on the large picture open the profile's address
    // instead of another window.
    profileFaceDraw(ctx, view->avatarUrl, view->url, 0, 0, picture);
    float x = c.x0 + HEADER_TEXT;
    UiFont* title = face(ctx, FACE_TITLE);
    UiFont* small = face(ctx, FACE_SMALL);
    char cut[PROFILE_LINE_MAX];
    shorten(ctx, title, view->name, cut, sizeof cut, c.room);
    linkText(ctx, "name", title, cut, view->url, x, c.y0, 40);
    char line[PROFILE_LINE_MAX];
    snprintf(line, sizeof line, "@%s", view->login);
    uiTextDraw(ctx, small, line, g_themeColors.textDim, x, c.y0 + 46, 24);
    // Town, then "Liittynyt" when there is room for it in the line.
    strCopy(line, view->town, sizeof line);
    // The separator stands between the two parts only.
    if (view->town[0] && view->joined > 0) snprintf(line + strlen(line), sizeof line - strlen(line), "  \xC2\xB7  ");
    size_t used = strlen(line);
    // The text itself is the format here, so it must hold exactly one conversion, matching
    // view->joined. The length check skips it when the town has filled the line.
    if (view->joined > 0 && used <= PROFILE_LINE_MAX - 2) snprintf(line + used, sizeof line - used, uiText(TEXT_JOINED), view->joined);
    uiTextDraw(ctx, small, line, g_themeColors.textDim, x, c.y0 + 72, 24);
}

// Sections sit at fixed offsets below y0, so a missing level or edit button leaves its place empty
// and nothing moves up. Only the project list at the end varies in height.
float sideColumn(UiContext* ctx, const ProfileView* view, int page, const Columns& c) {
    float k = c.k, s = c.s, y0 = c.y0;
    Renderer* r = ctx->renderer;
    UiFont* title = face(ctx, FACE_TITLE);
    UiFont* bold = face(ctx, FACE_BOLD);
    UiFont* small = face(ctx, FACE_SMALL);
    UiFont* body = face(ctx, FACE_BODY);
    char text[PROFILE_LINE_MAX];
    if (view->level > 0) {
        float end = uiTextDraw(ctx, title, uiText(TEXT_LEVEL), g_themeColors.text, k, y0, 44);
        // The ring's centre lies 36 after the word and its radius is 20, which leaves a gap of 16.
        float ringX = end + 36, ringY = y0 + 22;
        rendererStrokeCircle(r, g_themeColors.accent, ringX, ringY, 20, 2);
        char level[16];
        snprintf(level, sizeof level, "%d", view->level);
        uiTextDraw(ctx, bold, level, g_themeColors.text, ringX - widthOf(bold, level) / 2, y0 + 10, 24);
    }
    panel(ctx, k, y0 + 56, s, 80);
    bool classed = view->level > 0;
    shorten(ctx, bold, classed ? view->topClass : uiText(TEXT_NO_CLASS), text, sizeof text, s - 24);
    uiTextDraw(ctx, bold, text, classed ? g_themeColors.accent : g_themeColors.textDim, k + 12, y0 + 64, 24);
    char xp[32];
    if (view->xpNext > 0) snprintf(xp, sizeof xp, "%d / %d XP", view->xp, view->xpNext);
    else snprintf(xp, sizeof xp, "%d XP", view->xp);
    uiTextDraw(ctx, small, xp, g_themeColors.textDim, k + 12, y0 + 90, 22);
    // Without a next level there is nothing to divide by, and the bar is shown full. Otherwise 150
    // of 600 gives 0.25, which fills 79 of a track 316 wide.
    float ratio = view->xpNext > 0 ? (float)view->xp / (float)view->xpNext : 1.0f;
    if (ratio > 1) ratio = 1;
    const float track[4] = {1, 1, 1, 0.1f};
    rendererFillRoundRect(r, track, k + 12, y0 + 118, s - 24, 6, 3);
    if (ratio > 0) rendererFillRoundRect(r, g_themeColors.accent, k + 12, y0 + 118, (s - 24) * ratio, 6, 3);
    // Editing is offered only on the player's own page, and only with an address that openSite
    // would accept.
    if (page && siteAddressAllowed(view->editUrl)) {
        const float rect[4] = {k, y0 + 148, 140, 34};
        if (profileButtonDraw(ctx, "edit", uiText(TEXT_EDIT), rect)) openSite(view->editUrl);
    }
    panel(ctx, k, y0 + 224, s, 248);
    Presence presence = presenceOf(view, page);
    uiTextDraw(ctx, title, presence.text, presence.colour, k + 16, y0 + 224, 56);
    const int32_t labels[4] = {TEXT_PROJECTS, TEXT_COMMENTS, TEXT_TOPICS, TEXT_REPLIES};
    const int32_t values[4] = {view->projectCount, view->commentCount, view->topics, view->replies};
    for (int i = 0; i < 4; i++) {
        // The rows start below the 56 high presence heading: 224 + 56 = 280.
        float row = y0 + 280 + 44 * i;
        uiTextDraw(ctx, body, uiText(labels[i]), g_themeColors.text, k + 16, row, 44);
        snprintf(text, sizeof text, "%d", values[i]);
        uiTextDraw(ctx, title, text, g_themeColors.textDim, k + s - 16 - widthOf(title, text), row, 44);
    }
    // An empty list still gets the height of one row, which holds the "no projects" text.
    float rows = view->projectCount > 0 ? PROJECT_ROW * (float)view->projectCount : PROJECT_ROW;
    float y = profileHeaderDraw(ctx, uiText(TEXT_PROJECTS), k, y0 + 488, s, rows);
    if (view->projectCount == 0) uiTextDraw(ctx, small, uiText(TEXT_NO_PROJECTS), g_themeColors.textDim, k + 16, y, 28);
    for (int32_t i = 0; i < view->projectCount; i++, y += PROJECT_ROW) {
        const ProfileProject* p = &view->projects[i];
        char line[PROFILE_LINE_MAX];
        if (p->year > 0) snprintf(line, sizeof line, "%s (%d)", p->title, p->year);
        else strCopy(line, p->title, sizeof line);
        shorten(ctx, bold, line, text, sizeof text, s - 32);
        // The links share the name "project"; the pushed id keeps their hover and click states
        // apart. It must be popped before the next row.
        contextPushId(ctx, (uint32_t)p->id);
        linkText(ctx, "project", bold, text, p->url, k + 16, y, 30);
        contextPopId(ctx);
    }
    // This is the lower edge of the project panel: it starts at 488, and its 44 high band and 32
    // of padding give 564, the same as 472 + 92.
    return y0 + 472 + rows + 92;
}

// A wrapped text under its own header; the y below it.
float textSection(UiContext* ctx, const char* caption, const char* text, float x, float y, float m) {
    UiFont* body = face(ctx, FACE_BODY);
    if (!body) body = contextFont(ctx);
    float tw = 0, th = 0;
    // Measured before anything is drawn, because the header also paints the panel behind the text
    // and needs its height. The panel ends 76 + th below y, so the value returned leaves a gap of
    // 16 before the next section.
    textWrapMeasure(body, text, &tw, &th, m - 32);
    float t = profileHeaderDraw(ctx, caption, x, y, m, th);
    textDrawWrapped(ctx->renderer, body, text, 0, 0, g_themeColors.text, x + 16, t, m - 32, th);
    return t + th + 32;
}

float mainColumn(UiContext* ctx, ProfileView* view, int page, const Columns& c) {
    float x0 = c.x0, m = c.m;
    float y = c.y0 + 224;
    // An empty story or empty traits take no space at all; the next section moves up in their
    // place.
    if (view->story[0]) y = textSection(ctx, uiText(TEXT_STORY), view->story, x0, y, m);
    if (view->traits[0]) y = textSection(ctx, uiText(TEXT_TRAITS), view->traits, x0, y, m);

    UiFont* body = face(ctx, FACE_BODY);
    if (!body) body = contextFont(ctx);
    UiFont* bold = face(ctx, FACE_BOLD);
    UiFont* small = face(ctx, FACE_SMALL);
    // 72 on the left for the picture and its gap, 16 on the right.
    float wc = m - 88;
    // Wrapping all comments on each frame would be wasteful, so heights are kept until the width
    // changes. Code that replaces the comments has to reset commentLayoutWidth, or the new ones
    // are drawn without measured heights.
    if (view->commentLayoutWidth != wc) {
        view->commentLayoutWidth = wc;
        float lineH = fontLineHeight(body);
        for (int32_t i = 0; i < view->commentCount; i++) {
            float tw = 0, th = 0;
            textWrapMeasure(body, view->comments[i].text, &tw, &th, wc);
            // 34 above the text for the author line and 18 below it make the 52. A text 60 high
            // gives a row of 112, with the text from 34 to 94 and the rule at 104. An empty text
            // still counts as one line.
            view->comments[i].height = fmaxf(COMMENT_ROW_MIN, fmaxf(th, lineH) + 52);
        }
    }
    // The panel is painted before the rows, so its full height is added up first; the 30 and 34
    // must match the space the error line and the empty text take below.
    float content = view->removeError[0] ? 30.0f : 0.0f;
    if (view->commentCount == 0) content += 34;
    for (int32_t i = 0; i < view->commentCount; i++) content += view->comments[i].height;
    float t = profileHeaderDraw(ctx, uiText(TEXT_COMMENTS), x0, y, m, content);
    if (view->removeError[0]) {
        uiTextDraw(ctx, small, view->removeError, g_themeColors.highlight, x0 + 16, t, 26);
        t += 30;
    }
    if (view->commentCount == 0) uiTextDraw(ctx, small, uiText(TEXT_NO_COMMENTS), g_themeColors.textDim, x0 + 16, t, 28);
    const float rule[4] = {1, 1, 1, 0.06f};
    float r = t;
    for (int32_t i = 0; i < view->commentCount; i++) {
        ProfileComment* cm = &view->comments[i];
        // Every row uses the names "face", "author" and "remove", so the comment's id has to be
        // part of their hashes.
        contextPushId(ctx, (uint32_t)cm->id);
        const float faceRect[4] = {x0 + 16, r + 2, 44, 44};
        profileFaceDraw(ctx, cm->avatarUrl, cm->url, cm->userId, page, faceRect);
        char author[64];
        // The name gets at most half of the inner width, which leaves space for the date that
        // follows it and the button at the right edge.
        float aw = shorten(ctx, bold, cm->author, author, sizeof author, (m - 32) / 2);
        bool clicked = false;
        ControlInteraction in = interact(ctx, "author", x0 + 72, r, aw, 26, &clicked);
        if (clicked) {
            // From the main window an author opens in the profile window. Inside that window, or
            // without a user id, the click goes to the site.
            if (page && cm->userId > 0) profileWindowAsk(cm->userId);
            else openSite(cm->url);
        }
        uiTextDraw(ctx, bold, author, in.hot ? g_themeColors.accent : g_themeColors.text, x0 + 72, r, 26);
        uiTextDraw(ctx, small, cm->date, g_themeColors.textDim, x0 + 72 + aw + 12, r + 2, 24);
        if (page && cm->canRemove) {
            const float button[4] = {x0 + m - 106, r, 90, 28};
            if (profileButtonDraw(ctx, "remove", uiText(TEXT_REMOVE), button)) profileCommentRemove(view, cm->id);
        }
        float textH = cm->height - 52 > 0 ? cm->height - 52 : fontLineHeight(body);
        textDrawWrapped(ctx->renderer, body, cm->text, 0, 0, g_themeColors.text, x0 + 72, r + 34, wc, textH);
        rendererFillRect(ctx->renderer, rule, x0 + 16, r + cm->height - 8, m - 32, 1);
        contextPopId(ctx);
        r += cm->height;
    }
    return y + content + 76;
}

}  // namespace

// The panel gets 16 of padding above and below the content, which is why it is h + 32 high and the
// content starts at y + 60, the 44 of the band plus 16. Callers build their own return values on
// these numbers.
float profileHeaderDraw(UiContext* ctx, const char* title, float x, float y, float w, float h) {
    const float band[4] = {g_themeColors.accent[0], g_themeColors.accent[1], g_themeColors.accent[2], 0.16f};
    rendererFillRect(ctx->renderer, band, x, y, w, 44);
    rendererFillRect(ctx->renderer, PANEL, x, y + 44, w, h + 32);
    uiTextDraw(ctx, face(ctx, FACE_BODY), title, g_themeColors.text, x + 16, y, 44);
    return y + 60;
}

void profileFaceDraw(UiContext* ctx, const char* picture, const char* page, int32_t userId, int openProfile,
                     const float rect[4]) {
    // Asked for on each draw; while there is no texture a plain block stands in its place, and the
    // click works either way.
    Texture* texture = picture && picture[0] ? imageGetAt(&g_imageCache, picture, IMAGE_PLAIN, 0) : nullptr;
    if (texture) coverDraw(ctx->renderer, texture, rect, 1.0f);
    else rendererFillRect(ctx->renderer, BLOCK, rect[0], rect[1], rect[2], rect[3]);
    bool clicked = false;
    ControlInteraction in = interact(ctx, "face", rect[0], rect[1], rect[2], rect[3], &clicked);
    if (clicked) {
        if (userId > 0 && openProfile) profileWindowAsk(userId);
        else openSite(page);
    }
    if (in.hot) rendererStrokeRect(ctx->renderer, g_themeColors.accent, rect[0], rect[1], rect[2], rect[3]);
}

bool profileButtonDraw(UiContext* ctx, const char* id, const char* caption, const float rect[4]) {
    bool clicked = false;
    // Handled before the drawing, so the hover brightness belongs to the same frame.
    ControlInteraction in = interact(ctx, id, rect[0], rect[1], rect[2], rect[3], &clicked);
    const float fill[4] = {1, 1, 1, in.hot ? 0.18f : 0.1f};
    rendererFillRoundRect(ctx->renderer, fill, rect[0], rect[1], rect[2], rect[3], 4);
    UiFont* small = face(ctx, FACE_SMALL);
    float tw = widthOf(small ? small : contextFont(ctx), caption);
    uiTextDraw(ctx, small, caption, g_themeColors.text, rect[0] + (rect[2] - tw) / 2, rect[1], rect[3]);
    return clicked;
}

void profilePageDraw(UiContext* ctx, ProfileView* view, int page, float top, float x, float y, float w, float h) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    // Paired with the pop at the end of the function; an early return in between would leave the
    // clip in place for whatever is drawn next.
    rendererClipPush(ctx->renderer, x, y, w, h);
    const ThemeGlobals* globals = ctx->globals;
    float grab = globals ? fmaxf(globals->dock_splitter_grab, globals->splitter_width) : 6.0f;
    float padding = globals ? globals->padding[0] : 8.0f;
    ScrollArea area;
    beginScrollArea(&area, ctx, "profile", &view->scroll, w - 0.5f * grab, h);
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    float cw = containerWidth(ctx);
    // With an area 1000 wide and padding 8 the content is 968 wide and centred, 16 from each side.
    float contentW = fminf(CONTENT_MAX, cw - 4 * padding);
    float left = cx + (cw - contentW) / 2;
    Columns c = {};
    c.x0 = left + 24;
    c.y0 = cy + top;
    // The side column takes 32 percent of the content within its limits: 968 gives about 310,
    // while 1220 would give 390 and is held at 340.
    c.s = fminf(SIDE_MAX, fmaxf(SIDE_MIN, 0.32f * contentW));
    c.k = left + contentW - 24 - c.s;
    c.m = c.k - 16 - c.x0;
    // Room between the picture and the side column. It can drop to zero or below in a narrow
    // window, and then the version chip is left out and the texts are cut to nothing.
    c.room = c.k - 16 - (c.x0 + HEADER_TEXT);

    if (page && c.room > 0) versionBlock(ctx, c);
    float end = 0;
    // A name is enough to count as data, so during a reload, or after one that failed, the earlier
    // profile stays visible instead of the placeholder or error.
    bool hasData = view->state == PROFILE_LOADED || view->name[0];
    if (!hasData && view->state == PROFILE_FAILED) {
        char line[PROFILE_LINE_MAX + PROFILE_ERROR_MAX];
        snprintf(line, sizeof line, "%s: %s", uiText(TEXT_LOAD_FAILED), view->error);
        uiTextDraw(ctx, face(ctx, FACE_SMALL), line, g_themeColors.textDim, c.x0, c.y0, 30);
        end = c.y0 + 40;
    } else if (!hasData) {
        end = placeholder(ctx, c);
        // The frame that turns the wait into its failure text.
        if (view->state == PROFILE_LOADING && view->waitSinceNs)
            contextRequestRedrawAt(ctx, view->waitSinceNs + PROFILE_WAIT_NS);
    } else {
        header(ctx, view, c);
        float side = sideColumn(ctx, view, page, c);
        float main = mainColumn(ctx, view, page, c);
        // The longer column decides how far the page scrolls.
        end = fmaxf(side, main);
    }
    // The drawing may have moved the cursor, so it is put back to the content's origin and the
    // whole height is claimed in one step, with 40 of space at the bottom.
    contextSetCursorX(ctx, cx);
    contextSetCursorY(ctx, cy);
    // As wide as the area's own container: the given width also holds the
    // area's grab margin and scroll bar, and would overflow it.
    layoutAdvance(ctx, cw, end - cy + 40, 0);
    endScrollArea(ctx, &view->scroll, &area);
    rendererClipPop(ctx->renderer);
}
