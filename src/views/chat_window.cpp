// The chat window and the conversation drawing it shares with the in-game
// overlay. Histories live in memory only; the privacy notice always comes
// first so the player reads it before the first line.
#include "views/chat_window.h"

#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "ui/window_mgr.h"
#include "chat/pump.h"
#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/platform.h"
#include "firewall/firewall.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "account/account.h"
#include "views/game_window.h"
#include "views/game_overlay.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

// This state outlives the window itself. chatWindowClose clears just the window pointer, so the
// current conversation, the half-written message and the search text are still there when the
// window is opened again.
ChatWindowState g_chatWindow;

static constexpr int32_t AVATAR_KIND = 3;

// Status 0 means there is nothing to report and gives an empty string, without looking up a text
// id.
const char* chatStatusText(int32_t status) { return status ? uiText(overlayStatusTextId(status)) : ""; }

// The result points into chat->peers rather than at a copy, so changes made through it are changes
// to the stored conversation. An unknown id gives null, which callers have to check.
static ChatPeer* peerFind(ChatState* chat, int32_t userId) {
    for (int32_t i = 0; i < chat->peerCount; i++)
        if (chat->peers[i].userId == userId) return &chat->peers[i];
    return nullptr;
}

// ---- sending ----

int chatMessageSendFor(ChatState* chat, int32_t userId, const char* text) {
    // Returns 1 once the message has been handed to chatPacketSend and queued for resending, and 0
    // otherwise. An unknown peer or empty text fails without touching sendStatus. A missing socket
    // sets a status but adds no line and uses no counter, so the same text can be sent again later
    // as if nothing had happened.
    ChatPeer* peer = peerFind(chat, userId);
    if (!peer || !text || !text[0]) return 0;
    if (chat->socket < 0) {
        peer->sendStatus = CHAT_STATUS_NO_SOCKET;
        return 0;
    }
    peer->sendStatus = CHAT_STATUS_NONE;
    // The counter goes up before the line is added, and the line and its pending entry carry the
    // same value, which ties the two together. A send that fails further down still uses up its
    // number, so numbers may have gaps but are not given out twice here.
    uint64_t counter = ++peer->lastSent;
    ChatLine* line = chatLineAdd(peer, 1, text, counter, CHAT_LINE_SENDING);
    ChatPending* pending = nullptr;
    if (line && peer->pendingCount < CHAT_PENDING_MAX) {
        if (peer->pendingCount == peer->pendingCapacity) {
            // Capacity starts at 4 and doubles (4, 8, 16 and so on), clipped to CHAT_PENDING_MAX.
            // Growing may move the array, so pointers to earlier pending entries must not be kept
            // across this call.
            int32_t capacity = peer->pendingCapacity ? peer->pendingCapacity * 2 : 4;
            if (capacity > CHAT_PENDING_MAX) capacity = CHAT_PENDING_MAX;
            ChatPending* grown = (ChatPending*)realloc(peer->pending, sizeof *grown * (size_t)capacity);
            // When realloc fails the old block is still valid and stays in place. The count then
            // still equals the capacity, the next test fails, and pending stays null, which leads
            // to the failure path below.
            if (grown) {
                peer->pending = grown;
                peer->pendingCapacity = capacity;
            }
        }
        if (peer->pendingCount < peer->pendingCapacity) {
            pending = &peer->pending[peer->pendingCount++];
            memset(pending, 0, sizeof *pending);
            pending->counter = counter;
            pending->firstSendNs = clockNowNs();
            snprintf(pending->text, sizeof pending->text, "%s", text);
        }
    }
    if (line && pending) {
        chatPacketSend(chat, peer, pending);
        // The packet just sent counts as the first try, and the next one falls due
        // CHAT_RESEND_FAST_NS from now.
        pending->tries = 1;
        pending->nextTryNs = clockNowNs() + CHAT_RESEND_FAST_NS;
        // Answering a conversation counts as having read it.
        peer->unread = 0;
        return 1;
    }
    // The line is shown failed; nothing is left pending without its line.
    if (line) line->state = CHAT_LINE_FAILED;
    peer->sendStatus = CHAT_STATUS_TOO_MANY;
    return 0;
}

int chatMessageSend(int32_t userId, const char* text) { return chatMessageSendFor(&g_chat, userId, text); }

// ---- drawing a conversation ----

static void dayText(int64_t wall, char out[16]) {
    // The buffer is emptied first so that a time localtime_r cannot convert is drawn as nothing
    // instead of as stack garbage. The date form takes 10 characters and a terminator, which fits
    // the 16 bytes.
    out[0] = 0;
    time_t t = (time_t)wall;
    struct tm local;
    if (localtime_r(&t, &local)) strftime(out, 16, "%d.%m.%Y", &local);
}

static void clockText(int64_t wall, char out[8]) {
    out[0] = 0;
    time_t t = (time_t)wall;
    struct tm local;
    if (localtime_r(&t, &local)) strftime(out, 8, "%H:%M", &local);
}

// Wrapping text is costly and chatWindowDraw needs the height of lines that are off screen too, so
// each line remembers heights for two wrap widths. That lets two views of different width draw the
// same history without pushing out each other's result. layoutNext alternates the slot that is
// overwritten: 0, then 1, then 0 again. Widths are compared exactly, so a resized view measures
// afresh. A height of 0 is not taken as a cached value.
static float lineTextHeight(ChatLine* line, UiFont* body, float tw) {
    for (int i = 0; i < 2; i++)
        if (line->wrapWidth[i] == tw && line->height[i] > 0) return line->height[i];
    float w = 0, h = 0;
    textWrapMeasure(body, line->text, &w, &h, tw);
    if (h < 0) h = 0;
    int slot = line->layoutNext & 1;
    line->wrapWidth[slot] = tw;
    line->height[slot] = h;
    line->layoutNext = slot ^ 1;
    g_chatWindow.measures++;
    return h;
}

// Lays out the notice and the whole history from the cursor downwards, but draws only the items
// near the visible range. visibleY is in the same coordinates as the layout cursor, so a scrolling
// caller has to add its scroll offset, as conversationDraw does.
void chatWindowDraw(UiContext* ctx, ChatPeer* peer, bool avatars, float visibleX, float visibleY, float visibleWidth,
                    float visibleHeight) {
    (void)visibleX;
    (void)visibleWidth;
    if (!ctx || !peer) return;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    UiFont* body = fontSetFace(ctx, FACE_BODY);
    if (!small) small = contextFont(ctx);
    if (!body) body = contextFont(ctx);
    if (!small || !body) return;
    Renderer* r = contextRenderer(ctx);
    ThemeGlobals* g = contextGlobals(ctx);
    float spacingX = g ? g->spacing[0] : 8, padX = g ? g->padding[0] : 8;
    float cw = containerWidth(ctx);
    float left = contextCursorX(ctx);
    float lh = fontLineHeight(small);
    float column = spacingX + CHAT_AVATAR;
    float tw = cw - column - padX;
    // A very narrow container could make the text column zero or negative. The floor of 40 keeps
    // the wrap width usable.
    if (tw < 40) tw = 40;
    // The range is widened on both sides, so items just outside the view are drawn as well.
    float top = visibleY - CHAT_VISIBLE_MARGIN, bottom = visibleY + visibleHeight + CHAT_VISIBLE_MARGIN;

    // The privacy notice.
    const char* notice = uiText(384);
    float nw = 0, nh = 0;
    textWrapMeasure(small, notice, &nw, &nh, cw - 24);
    float y = contextCursorY(ctx);
    const float noticeFill[4] = {1, 1, 1, 0.05f};
    // The box is 12 taller than the text and the text is 24 narrower than the box, which leaves 6
    // above and below and 12 at each side. The width used for measuring must equal the one used
    // for drawing, or the text would wrap to another height than the box allows for.
    rendererFillRoundRect(r, noticeFill, left, y, cw, nh + 12, 6);
    textDrawWrapped(r, small, notice, 1, 0, g_themeColors.textDim, left + 12, y + 6, cw - 24, nh);
    layoutAdvance(ctx, cw, nh + 12, CHAT_ITEM_GAP);

    const char* ownName = g_account.name[0] ? g_account.name : uiText(370);
    for (int32_t i = 0; i < peer->lineCount; i++) {
        ChatLine* line = &peer->lines[i];
        // A date heading goes before the first line and wherever the day changes. Testing i == 0
        // first also keeps the comparison from reading in front of the array.
        if (i == 0 || line->day != peer->lines[i - 1].day) {
            char day[16];
            dayText(line->wallTime, day);
            y = contextCursorY(ctx);
            if (y + lh >= top && y <= bottom) {
                float dw = textWidthStr(small, day);
                textDrawStr(r, small, day, g_themeColors.textDim, left + (cw - dw) * 0.5f, textCenterY(small, y, lh));
            }
            // Space is taken even when the heading was not drawn. Skipping it would shift the
            // later items and change the content height as the user scrolls.
            layoutAdvance(ctx, cw, lh, CHAT_ITEM_GAP);
        }
        float textHeight = lineTextHeight(line, body, tw);
        float itemHeight = lh + 2 + textHeight;
        y = contextCursorY(ctx);
        if (y + itemHeight >= top && y <= bottom) {
            float avatar[4] = {left, y, CHAT_AVATAR, CHAT_AVATAR};
            const char* address = line->own ? g_account.avatar : peer->avatar;
            // The picture is looked up for items in view only. With avatars turned off, no
            // address, or no texture returned, the name is drawn in the same square instead.
            Texture* picture = avatars && address[0] ? imageGetAt(&g_imageCache, address, AVATAR_KIND, 0) : nullptr;
            if (picture) coverDraw(r, picture, avatar, 1.0f);
            else uiLabelCentered(ctx, line->own ? ownName : peer->name, avatar);
            float textLeft = left + column, textRight = textLeft + tw;
            char clock[8];
            clockText(line->wallTime, clock);
            float clockWidth = textWidthStr(small, clock);
            float x = textRight - clockWidth;
            textDrawStr(r, small, clock, g_themeColors.textDim, x, textCenterY(small, y, lh));
            // Delivery state is shown on the player's own lines only. Both tables are indexed with
            // state - 1, so the three states must stay consecutive and start at 1, and a new state
            // between them needs an entry in each table.
            if (line->own && line->state >= CHAT_LINE_SENDING && line->state <= CHAT_LINE_FAILED) {
                static const int32_t labels[] = {373, 374, 371};
                const float* colours[] = {g_themeColors.textDim, g_themeColors.accent, g_themeColors.highlight};
                const char* label = uiText(labels[line->state - 1]);
                float labelWidth = textWidthStr(small, label);
                x -= spacingX + labelWidth;
                textDrawStr(r, small, label, colours[line->state - 1], x, textCenterY(small, y, lh));
            }
            // The top row is filled from the right: the clock first, then the state label if there
            // is one, and the name gets what is left up to x. A long name is therefore cut before
            // it runs into them, though it is given at least 20.
            float room = x - spacingX - textLeft;
            if (room < 20) room = 20;
            char name[CHAT_NAME_MAX];
            textTruncate(small, line->own ? uiText(370) : peer->name, name, sizeof name, 1.0f, room);
            textDrawStr(r, small, name, line->own ? g_themeColors.accent : g_themeColors.textDim, textLeft,
                        textCenterY(small, y, lh));
            textDrawWrapped(r, body, line->text, 0, 0, g_themeColors.text, textLeft, y + lh + 2, tw, textHeight);
        }
        // As with the date heading, this runs for skipped lines too, so that the scroll area
        // learns the full height of the history.
        layoutAdvance(ctx, cw, itemHeight, CHAT_ITEM_GAP);
    }
}

// ---- the window ----

void chatWindowOpenWith(int32_t userId) {
    ChatWindowState* w = &g_chatWindow;
    // Nothing changes when the id is not positive or the firewall is not open. Callers cannot
    // assume that currentPeer is userId afterwards.
    if (userId <= 0 || firewallState() != FIREWALL_OPEN) return;
    const char* name = nullptr;
    const char* avatar = nullptr;
    // Name and avatar come from the online list. For a player who is not on it both stay null, and
    // chatPeerGet is called with the id alone.
    for (uint32_t i = 0; i < g_account.onlineCount; i++)
        if (g_account.online[i].userId == userId) {
            name = g_account.online[i].name;
            avatar = g_account.online[i].avatar;
            break;
        }
    ChatPeer* peer = chatPeerGet(&g_chat, userId, name, avatar);
    if (!peer) return;
    // Switching to another conversation drops the draft and the search text together with the edit
    // state of their boxes, so a message begun for one player cannot be sent to the next.
    // Reopening the same conversation keeps the draft.
    if (userId != w->currentPeer) {
        memset(&w->composeBox, 0, sizeof w->composeBox);
        w->compose[0] = 0;
        memset(&w->searchBox, 0, sizeof w->searchBox);
        w->search[0] = 0;
    }
    peer->tabOpen = 1;
    w->currentPeer = userId;
    w->listShown = 0;
    w->focusCompose = 1;
    w->focusSearch = 0;
    // jump makes the next conversationDraw scroll to the end whatever the old offset was. The
    // offset cannot be set here because the content height is not known until the lines have been
    // laid out.
    w->atBottom = w->jump = 1;
    w->seenLines = peer->lineCount;
    w->composeBox.submitted = 0;
    if (w->window) contextRequestRedraw(w->window);
}

// Creates the window if there is none, otherwise reuses it, and then picks what it shows: the
// given player, or else the conversation that was current last time, or else the list of people
// with the search box focused.
void chatWindowOpen(int32_t userId) {
    ChatWindowState* w = &g_chatWindow;
    LauncherApp* launcher = &g_launcher;
    uint64_t began = clockNowNs();
    if (!w->window) {
        if (!launcher->app || !launcher->main) return;
        w->openNs = began;
        w->frames = 0;
        float s = contextScale(launcher->main);
        // A scale of zero or close to it would give a window of no size, so it is treated as 1.
        if (s < 0.01f) s = 1.0f;
        UiContext* ctx = windowOpenChild(launcher->app, launcher->main, uiText(363), (int)(CHAT_WINDOW_WIDTH * s),
                                         (int)(CHAT_WINDOW_HEIGHT * s));
        if (!ctx) {
            logWrite(LOG_WARN, __FILE__, __LINE__, "chatWindowOpen", "chat: the chat window could not be opened");
            return;
        }
        w->window = ctx;
        // An empty remembered title differs from what chatFrame builds, so the new window gets its
        // title on the first frame.
        w->title[0] = 0;
        if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
        windowSetMinSize(contextWindow(ctx), (int)(CHAT_WINDOW_MIN_WIDTH * s), (int)(CHAT_WINDOW_MIN_HEIGHT * s));
    }
    if (userId > 0) {
        chatWindowOpenWith(userId);
    } else if (w->currentPeer && peerFind(&g_chat, w->currentPeer)) {
        chatWindowOpenWith(w->currentPeer);
    } else {
        w->currentPeer = 0;
        w->listShown = 1;
        w->focusSearch = 1;
    }
    if (launcher->main) windowMakeCurrent(contextWindow(launcher->main));
    contextRequestRedraw(w->window);
    LOGF(LOG_INFO, "chat: the window was created in %d ms", (int)((clockNowNs() - began) / 1000000ull));
}

void chatWindowClose() {
    ChatWindowState* w = &g_chatWindow;
    if (!w->window) return;
    // The fonts belong to this context and are looked up by it, so they are released while it
    // still exists. The pointer is cleared after that, and the other functions here take null to
    // mean closed.
    fontSetFreeFor(w->window);
    windowCloseChild(g_launcher.app, w->window);
    w->window = nullptr;
    if (g_launcher.main) windowMakeCurrent(contextWindow(g_launcher.main));
}

// The tab bar: one tab per open conversation and "Uusi keskustelu".
float chatTabWidth(float nameWidth, float badgeRoom, float* nameRoom) {
    // The tab is as wide as the name plus its margins, held between CHAT_TAB_MIN and CHAT_TAB_MAX.
    // nameRoom returns what the name may use: its full width if it fits, otherwise the clamped tab
    // less the margins, to which the caller then truncates. badgeRoom is part of the margins, so
    // an unread badge takes room from a long name and not from the close control.
    const float margins = CHAT_TAB_MARGINS + badgeRoom;
    float tw = nameWidth + margins;
    if (tw < CHAT_TAB_MIN) tw = CHAT_TAB_MIN;
    if (tw > CHAT_TAB_MAX) tw = CHAT_TAB_MAX;
    // The name's own width when the tab holds it: taking the margins off the
    // tab's width again can round below it and cut the name.
    *nameRoom = tw >= nameWidth + margins ? nameWidth : tw - margins;
    return tw;
}

static void tabsDraw(UiContext* ctx, float width) {
    ChatWindowState* w = &g_chatWindow;
    Renderer* r = contextRenderer(ctx);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float x = 0;
    const float tabFill[4] = {1, 1, 1, 0.04f}, currentFill[4] = {1, 1, 1, 0.10f};
    const char* more = uiText(379);
    const char* rest = uiText(382);
    // The widths of the last two tabs are worked out first because the loop must hold room for
    // both. With the fallback widths they are 80 + 24 = 104 and 60 + 48 = 108, so in a window 800
    // wide the conversation tabs must end by 588.
    float newWidth = (small ? textWidthStr(small, more) : 80) + 24;
    float restWidth = (small ? textWidthStr(small, rest) : 60) + 48;
    int32_t hidden = 0, hiddenUnread = 0;
    for (int32_t i = 0; i < g_chat.peerCount; i++) {
        ChatPeer* peer = &g_chat.peers[i];
        if (!peer->tabOpen) continue;
        // After the first tab that does not fit, the later ones are only counted, even if a
        // narrower one would fit. This keeps the visible tabs in peer order without gaps. hidden
        // serves as both the flag and the count.
        if (hidden) {
            hidden++;
            hiddenUnread += peer->unread;
            continue;
        }
        // Mark, name, badge and close control side by side.
        const float badgeRoom = peer->unread ? 26.0f : 0.0f;
        float nameRoom = 0;
        const float tw = chatTabWidth(small ? textWidthStr(small, peer->name) : 60, badgeRoom, &nameRoom);
        if (x + tw > width - newWidth - restWidth) {
            // The rest are gathered under one tab that opens the list.
            hidden = 1;
            hiddenUnread = peer->unread;
            continue;
        }
        bool current = peer->userId == w->currentPeer && !w->listShown;
        // Control ids are hashed inside the peer's own scope, so "tab" and "tabclose" name
        // different controls for each conversation.
        contextPushId(ctx, (uint32_t)peer->userId);
        ControlId id = contextHashId(ctx, "tab");
        ControlInteraction in = {};
        ControlRect rect = {x, 0, tw - 2, CHAT_TAB_HEIGHT};
        bool clicked = controlInteractPress(ctx, id, rect, 1, current ? 1 : 0, &in);
        rendererFillRect(r, current ? currentFill : tabFill, x, 0, tw - 2, CHAT_TAB_HEIGHT);
        if (peer->online) rendererFillCircle(r, g_themeColors.accent, x + 10, CHAT_TAB_HEIGHT * 0.5f, 3);
        char name[CHAT_NAME_MAX];
        textTruncate(small, peer->name, name, sizeof name, 1.0f, nameRoom);
        uiTextDraw(ctx, small, name, g_themeColors.text, x + 18, 0, CHAT_TAB_HEIGHT);
        if (peer->unread) {
            float badge[4] = {x + tw - 26 - badgeRoom, 9, 18, 16};
            uiBadgeDraw(ctx, peer->unread, badge);
        }
        ControlId closeId = contextHashId(ctx, "tabclose");
        ControlInteraction closeIn = {};
        ControlRect closeRect = {x + tw - 22, 9, 16, 16};
        // The close control lies on top of the tab, so one press may reach both. closed is tested
        // before clicked below, so that closing a tab does not also open it.
        bool closed = controlInteract(ctx, closeId, closeRect, 1, 0, &closeIn);
        const float* xc = closeIn.hit ? g_themeColors.highlight : g_themeColors.textDim;
        rendererLine(r, xc, x + tw - 18, 13, x + tw - 10, 21, 1.5f);
        rendererLine(r, xc, x + tw - 10, 13, x + tw - 18, 21, 1.5f);
        contextPopId(ctx);
        if (closed) {
            // Closing a tab hides the conversation from the bar, while the peer and its lines stay
            // in memory.
            peer->tabOpen = 0;
            if (peer->userId == w->currentPeer) {
                // The current conversation is cleared before a successor is sought. The first peer
                // that still has an open tab is tried, and if there is none, or chatWindowOpenWith
                // refuses, currentPeer is still 0 and the list is shown instead.
                w->currentPeer = 0;
                for (int32_t k = 0; k < g_chat.peerCount; k++)
                    if (g_chat.peers[k].tabOpen) {
                        chatWindowOpenWith(g_chat.peers[k].userId);
                        break;
                    }
                if (!w->currentPeer) w->listShown = 1;
            }
            contextRequestRedraw(ctx);
        } else if (clicked) {
            chatWindowOpenWith(peer->userId);
        }
        x += tw;
    }
    if (hidden) {
        ControlId restId = contextHashId(ctx, "tabrest");
        ControlInteraction restIn = {};
        ControlRect restRect = {x, 0, restWidth - 2, CHAT_TAB_HEIGHT};
        bool restClicked = controlInteractPress(ctx, restId, restRect, 1, 0, &restIn);
        rendererFillRect(r, tabFill, x, 0, restWidth - 2, CHAT_TAB_HEIGHT);
        uiTextDraw(ctx, small, rest, g_themeColors.text, x + 12, 0, CHAT_TAB_HEIGHT);
        if (hiddenUnread) {
            float badge[4] = {x + restWidth - 30, 9, 18, 16};
            uiBadgeDraw(ctx, hiddenUnread, badge);
        }
        if (restClicked) {
            // The gathered tab opens the same list as the new conversation tab, but leaves the
            // focus alone.
            w->listShown = 1;
            contextRequestRedraw(ctx);
        }
        x += restWidth;
    }
    ControlId newId = contextHashId(ctx, "tabnew");
    ControlInteraction in = {};
    ControlRect rect = {x, 0, newWidth, CHAT_TAB_HEIGHT};
    bool clicked = controlInteractPress(ctx, newId, rect, 1, w->listShown ? 1 : 0, &in);
    rendererFillRect(r, w->listShown ? currentFill : tabFill, x, 0, newWidth, CHAT_TAB_HEIGHT);
    uiTextDraw(ctx, small, more, g_themeColors.text, x + 12, 0, CHAT_TAB_HEIGHT);
    if (clicked) {
        w->listShown = 1;
        w->focusSearch = 1;
        contextRequestRedraw(ctx);
    }
}

// Both strings are folded to upper case and the search may match anywhere in the name: "an" finds
// "Hanna". An empty search matches everyone.
static bool searchMatches(const char* name, const char* search) {
    if (!search[0]) return true;
    char a[CHAT_NAME_MAX * 2], b[CHAT_SEARCH_MAX * 2];
    strFoldUpper(name, a, sizeof a);
    strFoldUpper(search, b, sizeof b);
    return strstr(a, b) != nullptr;
}

// Why the list is empty: the whole text wrapped and centred in a rounded box
// across the list.
static void emptyListDraw(UiContext* ctx, const char* text) {
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float cw = containerWidth(ctx);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float textW = cw - 24, textH = 0;
    // Written as a negated comparison so that a width that is not a number is turned away as well.
    if (!small || !(textW > 0)) return;
    textWrapMeasure(small, text, nullptr, &textH, textW);
    // Short text still gets a box of 60. A text 20 high is placed 20 below the top edge, while one
    // 50 high makes the box 74 and starts at 12.
    float boxH = fmaxf(60.0f, textH + 24);
    const float fill[4] = {1, 1, 1, 0.05f};
    rendererFillRoundRect(contextRenderer(ctx), fill, x, y, cw, boxH, 6);
    textDrawWrapped(contextRenderer(ctx), small, text, 1, 0, g_themeColors.textDim, x + 12, y + (boxH - textH) / 2,
                    textW, textH);
    layoutAdvance(ctx, cw, boxH, 4);
}

static void peopleDraw(UiContext* ctx, float top, float width, float height) {
    ChatWindowState* w = &g_chatWindow;
    ThemeGlobals* g = contextGlobals(ctx);
    float pad = g ? g->padding[0] * 2 : 16;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    uiTextDraw(ctx, small, uiText(378), g_themeColors.textDim, pad, top + 8, 24);
    contextSetCursorX(ctx, pad);
    contextSetCursorY(ctx, top + 36);
    // The focus request is used up once. Left set, it would pull the focus back to the search box
    // on every frame.
    if (w->focusSearch) {
        focusSetState(ctx, &w->searchBox);
        w->focusSearch = 0;
    }
    textInput(ctx, &w->searchBox, w->search, CHAT_SEARCH_MAX - 3, uiText(381), width - 2 * pad);
    float listTop = top + 36 + contextRowHeight(ctx) + 8;
    contextSetCursorX(ctx, pad);
    contextSetCursorY(ctx, listTop);
    ScrollArea area;
    // The height is what remains under the search box, ending one pad above the bottom of the
    // window.
    beginScrollArea(&area, ctx, "chatpeople", &w->peopleScroll, width - 2 * pad, top + height - listTop - pad);
    int32_t shown = 0;
    uint64_t now = clockNowNs();
    for (int32_t i = 0; i < g_chat.keyCount; i++) {
        const ChatKeyEntry* entry = &g_chat.keys[i];
        if (!searchMatches(entry->name, w->search)) continue;
        // The list is built from the known keys, not from the conversations, so an entry may have
        // no peer yet. It then counts as not heard and has no unread badge. A lastHeardNs of 0
        // also means not heard.
        ChatPeer* peer = peerFind(&g_chat, entry->userId);
        bool heard = peer && peer->lastHeardNs && now - peer->lastHeardNs <= CHAT_DIRECT_STALE_NS;
        SessionRow row = {};
        row.id = entry->userId;
        row.name = entry->name;
        row.avatarUrl = entry->avatar;
        row.status = uiText(heard ? 364 : 365);
        row.badgeCount = peer ? peer->unread : 0;
        float rect[4] = {contextCursorX(ctx), contextCursorY(ctx), containerWidth(ctx), 56};
        SessionRowResult result = sessionRowDraw(ctx, &row, rect);
        layoutAdvance(ctx, rect[2], rect[3], 4);
        if (result.rowClicked) chatWindowOpenWith(entry->userId);
        shown++;
    }
    // Two reasons for an empty list get different texts: no keys at all, or keys of which none
    // matches the search. The box is drawn before endScrollArea so that it is laid out inside the
    // area.
    if (shown == 0) emptyListDraw(ctx, uiText(g_chat.keyCount == 0 ? 367 : 380));
    endScrollArea(ctx, &w->peopleScroll, &area);
}

// The height is split from the top into the log, the compose row and the status line. With a pad
// of 16 and a row height of 32, a height of 400 leaves the log 400 - 48 - 22 - 32 = 298.
static void conversationDraw(UiContext* ctx, ChatPeer* peer, float top, float width, float height) {
    ChatWindowState* w = &g_chatWindow;
    ThemeGlobals* g = contextGlobals(ctx);
    float pad = g ? g->padding[0] * 2 : 16;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float composeH = contextRowHeight(ctx) + 16, statusH = 22;
    float logH = height - composeH - statusH - 2 * pad;
    float logW = width - 2 * pad;
    // Whether to follow the end is decided from the previous layout, before new lines change the
    // content height. With a log 300 high and content of 500 the end is at 200. If a new line
    // makes the content 540 the end moves to 240, and an offset of 200 would then look scrolled
    // away, though the reader was at the bottom. The 2 allows for rounding.
    float endBefore = w->logScroll.contentHeight - logH;
    bool stick = w->jump || (w->atBottom && w->logScroll.offset >= endBefore - 2);
    contextSetCursorX(ctx, pad);
    contextSetCursorY(ctx, top + pad);
    ScrollArea area;
    beginScrollArea(&area, ctx, "chatlog", &w->logScroll, logW, logH);
    // The lines are laid out without regard to scrolling, so the offset is added to find which
    // part of them is in view.
    chatWindowDraw(ctx, peer, true, pad, top + pad + w->logScroll.offset, logW, logH);
    endScrollArea(ctx, &w->logScroll, &area);
    float end = w->logScroll.contentHeight - logH;
    bool overflow = end > 0;
    if (overflow && stick) {
        w->logScroll.offset = end;
        // This frame was already drawn at the old offset, so another one is needed to show the
        // end.
        contextRequestRedraw(ctx);
    }
    w->jump = 0;
    // A log that fits without scrolling counts as being at the bottom, otherwise its lines could
    // not be marked as read below.
    w->atBottom = w->logScroll.offset >= end - 2 || !overflow;
    // Lines count as read only when the window has the focus and the end is in view. A message
    // that arrives behind another window stays unread.
    if (contextWindowFocused(ctx) && w->atBottom) {
        w->seenLines = peer->lineCount;
        if (peer->unread) {
            peer->unread = 0;
            if (g_launcher.main) contextRequestRedraw(g_launcher.main);
        }
    }
    // Offered only when unread lines wait further down. A click sets jump after this frame's value
    // was cleared above, so the scrolling happens on the next frame.
    if (!w->atBottom && peer->unread) {
        const char* text = uiText(383);
        float bw = (small ? textWidthStr(small, text) : 60) + 24;
        float b[4] = {pad + logW - bw - 12, top + pad + logH - 36, bw, 28};
        contextPushId(ctx, contextHashId(ctx, "chatjump"));
        bool jumped = uiRowButton(ctx, &g_launcher, "rv_button", text, g_themeColors.text, true, b, false);
        contextPopId(ctx);
        if (jumped) {
            w->atBottom = w->jump = 1;
            peer->unread = 0;
            contextRequestRedraw(ctx);
        }
    }
    float rowY = top + pad + logH + pad * 0.5f;
    contextSetCursorX(ctx, pad);
    contextSetCursorY(ctx, rowY + 8);
    if (w->focusCompose) {
        focusSetState(ctx, &w->composeBox);
        w->focusCompose = 0;
    }
    textInput(ctx, &w->composeBox, w->compose, sizeof w->compose, uiText(368), logW - 80);
    // The length is in bytes, so a letter that takes two bytes in UTF-8 counts as two.
    int32_t length = (int32_t)strlen(w->compose);
    if (length >= CHAT_COUNTER_FROM) {
        // Two 32-bit numbers of up to 11 characters, the slash and the terminator make 24 at most.
        char counter[24];
        snprintf(counter, sizeof counter, "%d/%d", (int)length, CHAT_TEXT_MAX);
        uiTextDraw(ctx, small, counter, length >= CHAT_TEXT_MAX ? g_themeColors.highlight : g_themeColors.textDim,
                   pad + logW - 72, rowY + 8, contextRowHeight(ctx));
    }
    if (w->composeBox.submitted) {
        w->composeBox.submitted = 0;
        // The text is cleared only after a successful send, so a refused message stays in the box
        // to be tried again. overlayLineAdd must run before the clearing because it reads the same
        // buffer. The edit state is reset along with the text, since it still describes the old
        // contents.
        if (w->compose[0] && chatMessageSend(peer->userId, w->compose)) {
            overlayLineAdd(w->compose);
            w->compose[0] = 0;
            memset(&w->composeBox, 0, sizeof w->composeBox);
            w->atBottom = w->jump = 1;
        }
        // Focus returns to the box whether or not the send worked, so the player can go on typing.
        w->focusCompose = 1;
        contextRequestRedraw(ctx);
    }
    // A status of the whole chat takes precedence over one from this peer's last send.
    int32_t status = g_chat.status ? g_chat.status : peer->sendStatus;
    if (status)
        uiTextDraw(ctx, small, chatStatusText(status), g_themeColors.highlight, pad, rowY + composeH, statusH);
}

void chatFrame(UiContext* ctx) {
    ChatWindowState* w = &g_chatWindow;
    themeColorsGet(ctx);
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    const float whole[4] = {0, 0, vw, vh};
    kitButtonSkin(ctx, "rv_backdrop", whole, 1);
    // The tabs are handled before the peer is looked up, because a click there may change
    // currentPeer or listShown. The body drawn below then already matches the choice.
    tabsDraw(ctx, vw);
    ChatPeer* peer = w->currentPeer ? peerFind(&g_chat, w->currentPeer) : nullptr;
    if (!peer || w->listShown) peopleDraw(ctx, CHAT_TAB_HEIGHT, vw, vh - CHAT_TAB_HEIGHT);
    else conversationDraw(ctx, peer, CHAT_TAB_HEIGHT, vw, vh - CHAT_TAB_HEIGHT);

    // The title: the unread total, or the conversation's name.
    int32_t unread = 0;
    // Counted after the body was drawn, so lines just marked as read no longer show in the title.
    for (int32_t i = 0; i < g_chat.peerCount; i++) unread += g_chat.peers[i].unread;
    // The buffer has the same size as the remembered title, so a long name is cut at the same
    // place in both. With different sizes they would never compare equal, and the window title
    // would be set on every frame.
    char title[sizeof w->title];
    if (unread > 0) snprintf(title, sizeof title, "%s (%d)", uiText(363), (int)unread);
    else if (peer && !w->listShown) snprintf(title, sizeof title, "%s - %s", uiText(363), peer->name);
    else snprintf(title, sizeof title, "%s", uiText(363));
    if (strcmp(title, w->title) != 0) {
        snprintf(w->title, sizeof w->title, "%s", title);
        windowSetTitle(contextWindow(ctx), w->title);
    }
    if (g_imageCache.wantRedraw) contextRequestRedraw(ctx);
}

void chatWindowPass() {
    ChatWindowState* w = &g_chatWindow;
    UiContext* ctx = w->window;
    if (!ctx) return;
    uint64_t t0 = clockNowNs();
    if (contextBegin(ctx)) {
        bool close = contextKeyPressed(ctx, KEY_ESCAPE) ||
                     ((contextModifiers(ctx) & PLATFORM_MOD_CONTROL) && contextKeyPressed(ctx, 'q'));
        if (close) {
            // The frame that was begun has to be ended before its context is destroyed, and
            // nothing may use ctx after chatWindowClose.
            contextFrameEnd(ctx);
            chatWindowClose();
            return;
        }
        chatFrame(ctx);
        contextFrameEnd(ctx);
        if (w->frames < CHAT_FRAMES_LOGGED) {
            uint64_t now = clockNowNs();
            LOGF(LOG_INFO, "chat: frame %d took %d ms, %d ms after the open request", (int)w->frames,
                 (int)((now - t0) / 1000000ull), (int)((now - w->openNs) / 1000000ull));
            w->frames++;
        }
    } else if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) {
        chatWindowClose();
    }
}

// Unlike chatWindowClose alone, this also forgets the current conversation, so opening the window
// later without a player shows the list.
static void linkClose(void*) {
    chatWindowClose();
    g_chatWindow.currentPeer = 0;
}
static int linkIsOpen(void*) { return g_chatWindow.window != nullptr; }
static void linkRedraw(void*) {
    if (g_chatWindow.window) contextRequestRedraw(g_chatWindow.window);
}
static int linkGameExists(void*) { return g_gameWindow.window != nullptr; }
static void linkGameRedraw(void*) {
    if (g_gameWindow.window) contextRequestRedraw(g_gameWindow.window);
}

void chatWindowLinks(ChatLinks* links) {
    // The chat code is given a pointer to the overlay's own notices and a set of callbacks, so it
    // can reach the windows without knowing their types. The callbacks ignore their argument and
    // look at the globals when called, so they stay valid while windows come and go.
    links->notices = &g_overlay.notices;
    links->chatWindowClose = linkClose;
    links->chatWindowIsOpen = linkIsOpen;
    links->chatWindowRedraw = linkRedraw;
    links->gameWindowExists = linkGameExists;
    links->gameWindowRedraw = linkGameRedraw;
}
