// The open discussion thread: back link, header with the related game and
// the page's buttons, the title, page buttons, the messages as cards, and
// the reply composer that sends replies.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "catalog/catalog.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "controls/textarea_model.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "views/app.h"
#include "views/discussion.h"
#include "views/kit.h"
#include "base/text.h"
#include "views/profile.h"

namespace {

// Draws the open thread anew each frame from g_forum.thread and turns clicks into requests, a
// profile window or a page switch. forumThreadView opens the scrolled page and moves y down
// through back link, header, title, pager, cards and composer; the lower end of the two columns
// then closes the page. Card heights are kept in the messages and measured again only when the
// text width changes. The reply links on the cards and the composer share g_forum.composer: a link
// sets the target, and the composer, drawn later in the frame, reads it.
constexpr float TEXT_WIDTH_MAX = 720.0f;
constexpr size_t CUT_MAX = 1100;
// Both the length of the bar table and the upper clamp of expectedMessages, which keeps the
// placeholder loop inside PLACEHOLDER_BARS.
constexpr int32_t PLACEHOLDER_CARDS_MAX = 6;
const int32_t PLACEHOLDER_BARS[PLACEHOLDER_CARDS_MAX] = {3, 2, 4, 2, 3, 2};

const float BAR[4] = {1, 1, 1, 0.08f};

void bar(UiContext* ctx, float x, float y, float w, float h) { rendererFillRoundRect(ctx->renderer, BAR, x, y, w, h, 4); }

// The message count a loading thread shows as placeholder cards.
int32_t expectedMessages(int32_t thread) {
    int32_t found = 3;
    // Neither loop stops at a match, so a row in board 0 wins over one in the game list. A thread
    // found in neither keeps the 3.
    for (int32_t i = 0; i < g_forum.game.count; i++)
        if (g_forum.game.rows[i].id == thread) found = g_forum.game.rows[i].messages;
    for (int32_t i = 0; i < g_forum.boards[0].count; i++)
        if (g_forum.boards[0].rows[i].id == thread) found = g_forum.boards[0].rows[i].messages;
    // Between 1 and 6 cards: a row with 0 messages still gives one, a row with 40 gives six.
    return found < 1 ? 1 : (found > PLACEHOLDER_CARDS_MAX ? PLACEHOLDER_CARDS_MAX : found);
}

// Decides both the reply links and the composer. Signed out, nobody replies; a locked thread takes
// replies from admins only.
bool replyAllowed() {
    return g_account.loggedIn && (!g_forum.thread.locked || g_account.admin);
}

// The composer belongs to the open thread; a kept draft of it comes back.
void composerAdopt(UiContext* ctx) {
    ForumState* f = &g_forum;
    ForumComposer* c = &f->composer;
    // Stands before the early return, so the editor is given the body face on each frame, not just
    // when the thread changes.
    forumEditorModel(&c->editor, fontSetFace(ctx, FACE_BODY));
    if (c->thread == f->thread.id) return;
    // Has to run while c->thread still names the thread the text was written for. Nothing below
    // empties the editor or the reply target when the new thread has no draft, so what this call
    // leaves there stays.
    forumDraftKeep(f);
    c->thread = f->thread.id;
    for (int32_t i = 0; i < f->draftCount; i++) {
        ForumDraft* d = &f->drafts[i];
        if (d->thread != c->thread) continue;
        forumEditorSet(&c->editor, d->text);
        // Counted in code points, the unit of FORUM_TEXT_CODEPOINTS, which the counter compares it
        // with.
        c->textLength = forumCodePoints(d->text);
        c->replyTo = d->replyTo;
        strCopy(c->replyAuthor, d->replyAuthor, sizeof c->replyAuthor);
        // d points into f->drafts, so text, target and author are copied out before the entry
        // goes, and the loop ends right after.
        forumDraftRemove(f, i);
        break;
    }
}

// Returns a fixed height that has to match the rows below: 20 margin, 32 caption row, 152 text
// area with its gap, 40 button row and 20 margin make 264.
float composer(UiContext* ctx, float x, float y, float w) {
    ForumState* f = &g_forum;
    ForumComposer* c = &f->composer;
    composerAdopt(ctx);
    const float back[4] = {0, 0, 0, 0.3f};
    rendererFillRect(ctx->renderer, back, x, y, w, REPLY_COMPOSER_HEIGHT);
    float ix = x + 20, iw = w - 40, top = y + 20;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    // A replyTo of 0 means a plain reply to the thread; any other value is the id of the quoted
    // message.
    if (c->replyTo) {
        char line[CUT_MAX];
        // The text itself is the format and receives one string, so an edited text 234 must keep
        // exactly that placeholder.
        snprintf(line, sizeof line, uiText(234), c->replyAuthor);
        uiTextDraw(ctx, small, line, g_themeColors.accent, ix, top, 24);
        float cw = textWidthStr(small, uiText(237));
        TextButton cancel = {contextHashId(ctx, "cancel"), uiText(237), nullptr, small, ix + iw - cw, top, cw, 24,
                             g_themeColors.textDim, g_themeColors.text, 0};
        if (textButton(ctx, &cancel)) {
            // Drops only the target; the typed text stays. The author line above is already drawn
            // and disappears with the next frame.
            c->replyTo = 0;
            c->replyAuthor[0] = 0;
        }
    } else {
        char upper[256];
        strFoldUpper(uiText(233), upper, sizeof upper);
        UiFont* caption = fontSetFace(ctx, FACE_SUBTITLE);
        textDrawSpaced(ctx->renderer, caption, upper, g_themeColors.accent, ix, textCenterY(caption, top, 24), 1.0f,
                       2.0f);
    }
    float areaTop = top + 32;
    // textAreaDraw is given a width and a height but no position, so the layout cursor has to be
    // set first.
    contextSetCursorX(ctx, ix);
    contextSetCursorY(ctx, areaTop);
    EditModel* model = c->editor.model;
    // The length is recounted only when the text area reports true, which saves copying the whole
    // text on each frame. The copy is owned here and freed.
    if (model && textAreaDraw(ctx, model, iw, 140)) {
        char* copy = forumEditorCopy(&c->editor);
        c->textLength = forumCodePoints(copy);
        free(copy);
    }
    const float outline[4] = {1, 1, 1, 0.3f};
    rendererStrokeRect(ctx->renderer, outline, ix - 1, areaTop - 1, iw + 2, 142);
    float rowY = areaTop + 152;
    // Error and counter share one place, so a refusal hides the counter until reply.error is empty
    // again.
    if (f->reply.error[0]) uiTextDraw(ctx, small, f->reply.error, g_themeColors.highlight, ix, rowY, 40);
    else charCounterDraw(ctx, c->textLength, FORUM_TEXT_CODEPOINTS, false, ix, rowY, 40);
    // While a request is outstanding the send button is not drawn at all, so a second click cannot
    // start another reply.
    if (f->reply.request) {
        UiFont* face = contextFont(ctx);
        uiTextDraw(ctx, face, uiText(241), g_themeColors.textDim, ix + iw - textWidthStr(face, uiText(241)), rowY,
                   40);
    } else {
        const float send[4] = {ix + iw - 140, rowY, 140, 40};
        if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(236), g_themeColors.surface, true, send, false)) {
            // The copy serves only the blank check; forumReplySend is handed the state, not this
            // text. A missing copy is refused like a blank one.
            char* text = forumEditorCopy(&c->editor);
            if (!text || forumTextBlank(text)) snprintf(f->reply.error, sizeof f->reply.error, "%s", uiText(240));
            else forumReplySend(f, &g_account);
            free(text);
        }
    }
    return REPLY_COMPOSER_HEIGHT;
}

}  // namespace

// Draws nothing for a single page. The id tells the pagers above and below the messages apart,
// since both use the same arrow labels. Places run from the right edge leftwards: with x 0, w 800
// and a text 60 wide, the next arrow sits at 764, the text at 692 and the previous arrow at 644.
void forumPager(UiContext* ctx, int32_t id, float x, float y, float w) {
    const ForumThreadView* v = &g_forum.thread;
    if (v->pages < 2) return;
    char text[64];
    snprintf(text, sizeof text, uiText(232), v->page, v->pages);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float tw = textWidthStr(small, text);
    float nextX = x + w - 36, textX = nextX - 12 - tw, prevX = textX - 12 - 36;
    contextPushId(ctx, (uint32_t)id);
    // The range condition goes to arrowButton, and the request relies on it: the page number is
    // not checked again here.
    if (arrowButton(ctx, "pageprev", -1, v->page > 1, prevX, y, 36, 28))
        forumThreadRequest(&g_forum, &g_account, v->id, v->page - 1);
    uiTextDraw(ctx, small, text, g_themeColors.textDim, textX, y, 28);
    if (arrowButton(ctx, "pagenext", 1, v->page < v->pages, nextX, y, 36, 28))
        forumThreadRequest(&g_forum, &g_account, v->id, v->page + 1);
    contextPopId(ctx);
}

// Returns the height used, counted from y, so it fits the side column as well as the main one.
// Both branches set line to the top of the count text, and the buttons hang from there: with no
// card and no link the result is 34 + 36 = 70.
float forumThreadHeader(UiContext* ctx, float x, float y, float w) {
    const ForumThreadView* v = &g_forum.thread;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float line;
    // A failed load takes this branch even without messages; otherwise its loading bars would
    // never go away.
    if (v->messageCount > 0 || v->state == FORUM_FAILED) {
        int32_t index = forumCatalogIndex(v->gameId);
        float cy = y;
        if (index >= 0) {
            bool clicked = false;
            cy += relatedGameCard(ctx, &g_catalog.live.games[index], uiText(243), &clicked, x, y, w) + 12;
            if (clicked) {
                // Kept like a game opened from the home page, so that one
                // outside the library stays shown; its page from the top.
                pageSwitch(ctx, &g_launcher, PAGE_LIBRARY);
                g_launcher.selectedGame = index;
                g_launcher.keptGame = index;
                g_launcher.gamePage.scroll.offset = 0;
            }
        }
        char count[96];
        if (v->total == 1) snprintf(count, sizeof count, "%s", uiText(225));
        else snprintf(count, sizeof count, uiText(226), v->total);
        if (v->locked) {
            // The bound is the room left less the terminator: with 20 bytes in count, 96 - 20 - 1
            // = 75 more may follow. Longer text is cut.
            strncat(count, "  ·  ", sizeof count - strlen(count) - 1);
            strncat(count, uiText(228), sizeof count - strlen(count) - 1);
        }
        uiTextDraw(ctx, small, count, g_themeColors.textDim, x, cy, 22);
        line = cy;
    } else {
        // Copies the measures of the smallest related-game card, 104 high plus 12 gap, so the
        // buttons keep their place when such a card replaces it.
        const float back[4] = {0, 0, 0, 0.3f};
        rendererFillRect(ctx->renderer, back, x, y, w, 104);
        bar(ctx, x + 12, y + 12, 60, 80);
        bar(ctx, x + 84, y + 16, 70, 14);
        bar(ctx, x + 84, y + 40, fmaxf(0, w - 96), 16);
        bar(ctx, x, y + 116 + 4, 110, 14);
        line = y + 116;
    }
    float by = line + 34;
    // Uses the same check as links inside messages; a thread address outside the site gets no
    // button.
    if (v->url[0] && siteLinkAllowed(v->url)) {
        const float open[4] = {x, by, w, 36};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(231), g_themeColors.text, true, open, false))
            openUrl(v->url);
        by += 44;
    }
    const float refresh[4] = {x, by, w, 36};
    // A page number below 1, as before a page is known, is requested as page 1.
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(230), g_themeColors.text, true, refresh, false))
        forumThreadRequest(&g_forum, &g_account, v->id, v->page > 1 ? v->page : 1);
    return by + 36 - y;
}

void forumThreadView(UiContext* ctx, const float view[4]) {
    ForumState* f = &g_forum;
    ForumThreadView* v = &f->thread;
    ScrollArea area;
    ForumPageLayout L;
    forumPageLayout(&L, &area, ctx, "thread", &v->scroll, view);
    float x = L.contentX, y = L.contentY, W = L.mainWidth;
    float viewTop = area.viewY, viewBottom = area.viewY + area.viewH;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    UiFont* ui = fontSetFace(ctx, FACE_BOLD);
    UiFont* body = fontSetFace(ctx, FACE_BODY);

    // Two strokes meeting at (x, y + 12), the middle of the 24 high link row, form the arrow.
    rendererLine(ctx->renderer, g_themeColors.textDim, x + 6, y + 7, x, y + 12, 2);
    rendererLine(ctx->renderer, g_themeColors.textDim, x, y + 12, x + 6, y + 17, 2);
    const char* backText = uiText(v->fromDiscussion ? 1 : 229);
    TextButton back = {contextHashId(ctx, "back"), backText, nullptr, small, x + 16, y, textWidthStr(small, backText), 24,
                       g_themeColors.textDim, g_themeColors.text, 0};
    // Only clears the flag. The rest of this frame still draws the thread, whose data must
    // therefore stay valid until the end.
    if (textButton(ctx, &back)) v->open = 0;
    y += 40;

    float sideBottom = 0;
    // Beside the main column the header leaves y alone, and its bottom counts only for the page
    // height. In a narrow view it stacks above the title and pushes y down.
    if (L.wide) sideBottom = y + forumThreadHeader(ctx, L.sideX, y, FORUM_SIDE_WIDTH);
    else y += forumThreadHeader(ctx, x, y, W) + 16;

    if (v->title[0]) {
        UiFont* title = fontSetFace(ctx, FACE_BOLD_LARGE);
        float th = 0;
        textWrapMeasure(title, v->title, nullptr, &th, W);
        textDrawWrapped(ctx->renderer, title, v->title, 0, 0, g_themeColors.text, x, y, W, th);
        y += th + 24;
    } else if (v->state != FORUM_FAILED) {
        // Stands in for a title still to come; after a failure none is expected, so no bar is
        // drawn.
        bar(ctx, x, y, 0.55f * W, 28);
        y += 40;
    }
    if (v->pages >= 2) {
        forumPager(ctx, 1, x, y, W);
        y += 40;
    }
    bool allowed = replyAllowed();
    // The error replaces the cards only when there are none: messages still held after a failed
    // request remain readable.
    if (v->messageCount == 0 && v->state == FORUM_FAILED) {
        uiTextDraw(ctx, small, v->error, g_themeColors.textDim, x, y, 24);
        y += 24;
    } else if (v->messageCount == 0) {
        // The 104 are the 84 left of the text, for margin and avatar, and 20 on the right. W 600
        // gives 496; W 860 would give 756 and is held at 720.
        float T = fminf(W - 104, TEXT_WIDTH_MAX);
        int32_t cards = expectedMessages(v->id);
        for (int32_t k = 0; k < cards; k++) {
            // Same sum as a real card: 50 above the text and 20 below, so two bars give 2 * 24 +
            // 70 = 118.
            float h = (float)PLACEHOLDER_BARS[k] * 24 + 70;
            const float fill[4] = {1, 1, 1, k == 0 ? 0.07f : 0.03f};
            rendererFillRect(ctx->renderer, fill, x, y, W, h);
            if (k == 0) rendererFillRect(ctx->renderer, g_themeColors.accent, x, y, 3, h);
            bar(ctx, x + 20, y + 20, 44, 44);
            bar(ctx, x + 84, y + 20, 120 + 30 * (float)(k % 3), 16);
            bar(ctx, x + 84 + 132 + 30 * (float)(k % 3), y + 20, 80, 16);
            for (int32_t b = 0; b < PLACEHOLDER_BARS[k]; b++)
                bar(ctx, x + 84, y + 50 + 24 * (float)b, b + 1 == PLACEHOLDER_BARS[k] ? 0.6f * T : T, 16);
            y += h + 8;
        }
    } else {
        float T = fminf(W - 104, TEXT_WIDTH_MAX);
        // Measuring wraps each message, so it happens only on a new width. Whoever puts other
        // messages in must also reset layoutWidth, or at an unchanged width their heights are not
        // measured.
        if (T != v->layoutWidth) {
            v->layoutWidth = T;
            for (int32_t i = 0; i < v->messageCount; i++) {
                ForumMessage* m = &v->messages[i];
                // No context is needed to measure. An empty message measures 0 and is raised to
                // one line.
                float h = fmaxf(postTextDraw(nullptr, body, m->content, false, 0, 0, T), fontLineHeight(body));
                // 50 above the text and 20 below make 70; a quote line moves the text down by 30
                // more. This has to agree with contentY below.
                m->height = h + (m->excerpt[0] ? 100 : 70);
            }
        }
        for (int32_t i = 0; i < v->messageCount; i++) {
            ForumMessage* m = &v->messages[i];
            float h = m->height;
            // Cards outside the view skip drawing, image lookup and controls, but y still advances
            // by their height, so the scroll length stays right.
            if (y + h >= viewTop && y <= viewBottom) {
                // Position in the whole thread, counted from 0: the first message of page 2 gets
                // FORUM_PAGE_MESSAGES_MAX. Number 0, the opening message, has the accent bar and
                // no "#" label.
                int32_t n = v->page >= 2 ? (v->page - 1) * FORUM_PAGE_MESSAGES_MAX + i : i;
                const float fill[4] = {1, 1, 1, n == 0 ? 0.07f : 0.03f};
                rendererFillRect(ctx->renderer, fill, x, y, W, h);
                if (n == 0) rendererFillRect(ctx->renderer, g_themeColors.accent, x, y, 3, h);
                // The labels "reply", "author" and the link ids repeat on each card; the message
                // id keeps their controls apart.
                contextPushId(ctx, (uint32_t)m->id);
                bool clickable = g_account.loggedIn && m->authorId >= 1;
                const float faceBox[4] = {x + 20, y + 20, 44, 44};
                ControlInteraction faceIn = {}, nameIn = {};
                // Face and name are two controls feeding one flag, so a card asks for the profile
                // at most once per frame.
                bool open = false;
                if (clickable)
                    open |= controlInteract(ctx, contextHashId(ctx, "authorface"),
                                            ControlRect{faceBox[0], faceBox[1], 44, 44}, 1, 0, &faceIn) != 0;
                Texture* avatar = m->avatar[0] ? imageGetAt(&g_imageCache, m->avatar, IMAGE_AVATAR, 0) : nullptr;
                if (avatar) coverDraw(ctx->renderer, avatar, faceBox, 1.0f);
                else rendererFillRect(ctx->renderer, BAR, faceBox[0], faceBox[1], 44, 44);
                if (faceIn.hot) rendererStrokeRect(ctx->renderer, g_themeColors.accent, faceBox[0], faceBox[1], 44, 44);
                float numberEnd = x + W - 20;
                // Right end of the next item, moving left: the reply link ends 12 before the
                // number, or at the margin on the opening message, which has none.
                float right = numberEnd;
                if (n >= 1) {
                    char number[24];
                    snprintf(number, sizeof number, "#%d", n);
                    float nw = textWidthStr(small, number);
                    uiTextDraw(ctx, small, number, g_themeColors.textDim, numberEnd - nw, y + 20, 24);
                    right = numberEnd - nw - 12;
                }
                if (allowed) {
                    float rw = textWidthStr(small, uiText(235));
                    TextButton reply = {contextHashId(ctx, "reply"), uiText(235), nullptr, small, right - rw, y + 20, rw, 24,
                                        g_themeColors.accent, g_themeColors.text, 0};
                    if (textButton(ctx, &reply)) {
                        f->composer.replyTo = m->id;
                        strCopy(f->composer.replyAuthor, m->author, sizeof f->composer.replyAuthor);
                    }
                }
                char name[CUT_MAX];
                // Half the text width at most, which leaves room for the date after it. The click
                // area uses the shortened width.
                float nameW = textTruncate(ui, m->author, name, sizeof name, 1.0f, 0.5f * T);
                if (clickable)
                    open |= controlInteract(ctx, contextHashId(ctx, "author"), ControlRect{x + 84, y + 20, nameW, 24}, 1,
                                            0, &nameIn) != 0;
                uiTextDraw(ctx, ui, name, nameIn.hot ? g_themeColors.accent : g_themeColors.text, x + 84, y + 20, 24);
                char date[48];
                relativeDateText(m->date, date, sizeof date);
                uiTextDraw(ctx, small, date, g_themeColors.textDim, x + 84 + nameW + 12, y + 20, 24);
                if (open) profileWindowAsk(m->authorId);
                float contentY = y + 50;
                if (m->excerpt[0]) {
                    rendererFillRect(ctx->renderer, g_themeColors.accent, x + 84, y + 50, 3, 24);
                    char quote[CUT_MAX], cut[CUT_MAX];
                    snprintf(quote, sizeof quote, "%s: %s", m->quoteAuthor, m->excerpt);
                    // The quote starts at x + 96, 12 further in than the text, so it gets 12 less
                    // width and ends at the same edge.
                    textTruncate(small, quote, cut, sizeof cut, 1.0f, T - 12);
                    uiTextDraw(ctx, small, cut, g_themeColors.textDim, x + 96, y + 50, 24);
                    contentY = y + 80;
                }
                // Must stay before contextPopId: link ids restart at 1 in each message and differ
                // only through the pushed message id.
                postTextDraw(ctx, body, m->content, true, x + 84, contentY, T);
                contextPopId(ctx);
            }
            y += h + 8;
        }
        if (v->pages >= 2) {
            forumPager(ctx, 2, x, y, W);
            y += 28;
        }
    }
    float Y = y + 16, areaBottom;
    if (!allowed) {
        uiTextDraw(ctx, small, uiText(g_account.loggedIn ? 239 : 238), g_themeColors.textDim, x, Y, 24);
        areaBottom = Y + 24;
    } else {
        areaBottom = Y + composer(ctx, x, Y, W);
    }
    // The side column can reach lower than the messages, so the larger bottom sets the scroll
    // height; in a narrow view sideBottom is 0.
    forumPageEnd(&L, ctx, &v->scroll, fmaxf(areaBottom, sideBottom) + 24);
}
