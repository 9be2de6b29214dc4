// The in-game overlay: opened by its binding while a session exists; while
// open nothing reaches the game. Opening releases the pointer and every key
// the local player holds, so no key stays down in the game behind the panel.
#include "views/game_overlay.h"

#include <cstdio>
#include <cstring>

#include "views/chat_window.h"
#include "controls/behavior.h"
#include "controls/checkbox.h"
#include "controls/scroll_area.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/platform.h"
#include "firewall/firewall.h"
#include "gpu/renderer.h"
#include "account/account.h"
#include "base/status.h"
#include "views/game_input.h"
#include "views/game_window.h"
#include "game/run.h"
#include "net/guest_input.h"
#include "net/lifecycle.h"
#include "play/current.h"
#include "play/input.h"
#include "play/screenshot.h"
#include "prefs/prefs.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"
#include "views/profile.h"

// Runs the session panel and the chat notices shown over the game picture. Each overlayFrame call
// refreshes the session snapshot, corrects the selection, looks up the chat peer, then reads keys
// and pointer, and draws the panel last, so drawing works on state already settled for that frame.
// overlaySet carries out the opening and closing, with overlayWindowClosed as the plain reset when
// the window goes. Conversations and their unread counts live in g_chat; g_overlay holds the
// selection, the typed text, the scroll state and the notices.
OverlayState g_overlay;
// Refilled by overlayFrame and zeroed when there is no session. overlaySet and panelDraw read it
// without fetching it themselves, so they depend on overlayFrame having run first;
// g_overlay.status points here too.
static NetStatus g_status;

// ---- rules ----

void overlayPanelRect(float vw, float vh, float out[4]) {
    // Takes the view less a margin, capped at the maximum. A 1280x720 view gives 900x656 at (190,
    // 32): the width hits its cap, while 720 - 64 = 656 stays under 660.
    float w = vw - 96 < OVERLAY_PANEL_MAX_WIDTH ? vw - 96 : OVERLAY_PANEL_MAX_WIDTH;
    // A small view gives up the margin before the minimum: 400 wide leaves 304, which is raised to
    // 360. Below the minimum itself the panel takes the whole view, so a 300 wide view gives 300
    // and the left edge stays at 0, never negative.
    if (w < OVERLAY_PANEL_MIN_WIDTH) w = OVERLAY_PANEL_MIN_WIDTH < vw ? OVERLAY_PANEL_MIN_WIDTH : vw;
    float h = vh - 64 < OVERLAY_PANEL_MAX_HEIGHT ? vh - 64 : OVERLAY_PANEL_MAX_HEIGHT;
    if (h < OVERLAY_PANEL_MIN_HEIGHT) h = OVERLAY_PANEL_MIN_HEIGHT < vh ? OVERLAY_PANEL_MIN_HEIGHT : vh;
    out[0] = (vw - w) * 0.5f;
    out[1] = (vh - h) * 0.5f;
    out[2] = w;
    out[3] = h;
}

// Prepares the panel for a newly chosen conversation. The flags are requests that panelDraw
// carries out and clears once it has a peer to draw, so focusRequest can wait over several frames
// while the chat key is still unknown.
static void conversationReset(OverlayState* overlay) {
    overlay->focusRequest = 1;
    memset(&overlay->logScroll, 0, sizeof overlay->logScroll);
    overlay->atBottom = overlay->jump = 1;
}

// Keeps selected either -1 or a valid index below people. An index that fell off the end, or none
// while people exist, moves to the last person: selected 2 with 2 people becomes 1. A selection
// still in range is left alone, so the scroll position and focus aren't reset each frame.
bool overlaySelectionUpdate(OverlayState* overlay, int32_t people) {
    if (people <= 0) {
        if (overlay->selected < 0) return false;
        overlay->selected = -1;
    } else if (overlay->selected < 0 || overlay->selected >= people) {
        overlay->selected = people - 1;
    } else {
        return false;
    }
    conversationReset(overlay);
    return true;
}

// Compacts the list in place: kept counts the survivors and is also the next free slot, so no line
// is overwritten before it has been looked at. A notice whose expiry equals now is dropped.
void overlayNoticesExpire(ChatNotices* notices, uint64_t now) {
    int32_t kept = 0;
    for (int32_t i = 0; i < notices->count; i++)
        if (notices->lines[i].expiryNs > now) {
            if (kept != i) notices->lines[kept] = notices->lines[i];
            kept++;
        }
    notices->count = kept;
}

// Subtracts from the oldest end until the rest fits. Heights 60, 50, 40 with a limit of 100 total
// 150; dropping the first leaves 90, so the result is 1. The count - drop >= 2 test keeps the
// newest notice even if it alone is too high, and makes an empty list return 0.
int32_t overlayNoticesOverflow(const float* heights, int32_t count, float maxHeight) {
    float total = 0;
    for (int32_t i = 0; i < count; i++) total += heights[i];
    int32_t drop = 0;
    while (count - drop >= 2 && total > maxHeight) total -= heights[drop++];
    return drop;
}

// The results are uiText ids. Two statuses share 375, which panelDraw also shows when people are
// present but no conversation is available; a status not listed falls back to 363.
int32_t overlayStatusTextId(int32_t status) {
    switch (status) {
    case CHAT_STATUS_NEVER_REACHED: return 372;
    case CHAT_STATUS_NOT_DELIVERED: return 371;
    case CHAT_STATUS_TOO_MANY: return 376;
    case CHAT_STATUS_NO_SOCKET:
    case CHAT_STATUS_NO_KEYS: return 375;
    case CHAT_STATUS_FULL: return 377;
    default: return 363;
    }
}

// ---- notices ----

void overlayLineAdd(const char* text) {
    // Without a game window there is nowhere to show the notice and no context to redraw, so the
    // line is dropped, as is a null or empty text.
    if (!g_gameWindow.window || !text || !text[0]) return;
    const char* name = g_account.name[0] ? g_account.name : uiText(370);
    chatNoticeAdd(&g_overlay.notices, name, text, clockNowNs());
    contextRequestRedraw(g_gameWindow.window);
}

// Expires, measures, trims to the height limit and then draws. Both expiry and trimming change the
// stored list, so a notice pushed out for lack of room doesn't come back when space frees up.
void overlayNoticesDraw(UiContext* ctx) {
    ChatNotices* notices = &g_overlay.notices;
    if (notices->count == 0) return;
    // Expiry runs before measuring, and the count is tested again because this may have removed
    // the last notice; the code below reads lines[0].
    overlayNoticesExpire(notices, clockNowNs());
    if (notices->count == 0) return;
    UiFont* body = fontSetFace(ctx, FACE_BODY);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    if (!body || !small) return;
    ThemeGlobals* g = contextGlobals(ctx);
    float padX = g ? g->padding[0] : 8, spacingY = g ? g->spacing[1] : 4;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    // The column is 60% of the view, at most 720: 1000 wide gives 600, while 1920 would give 1152
    // and is capped.
    float column = 0.6f * vw < 720 ? 0.6f * vw : 720;
    float tw = column - 2 * padX;
    float maxHeight = 0.25f * vh;
    float smallLine = fontLineHeight(small);
    float widths[CHAT_NOTICES_MAX], heights[CHAT_NOTICES_MAX], textHeights[CHAT_NOTICES_MAX];
    for (int32_t i = 0; i < notices->count; i++) {
        float ww = 0, wh = 0;
        textWrapMeasure(body, notices->lines[i].text, &ww, &wh, tw);
        float nw = textWidthStr(small, notices->lines[i].name);
        // The box is as wide as the wider of text and name, with the name held to tw because it is
        // truncated to that width when drawn.
        widths[i] = ww > (nw < tw ? nw : tw) ? ww : (nw < tw ? nw : tw);
        textHeights[i] = wh;
        // This height includes the gap to the next notice, so the box drawn later takes spacingY
        // off again.
        heights[i] = wh + smallLine + 2 + spacingY;
    }
    int32_t drop = overlayNoticesOverflow(heights, notices->count, maxHeight);
    if (drop > 0) {
        // The three measurement arrays shift together with the lines, since the drawing loop uses
        // one index for all four. memmove is needed because source and destination overlap.
        memmove(notices->lines, notices->lines + drop, sizeof notices->lines[0] * (size_t)(notices->count - drop));
        memmove(widths, widths + drop, sizeof widths[0] * (size_t)(notices->count - drop));
        memmove(heights, heights + drop, sizeof heights[0] * (size_t)(notices->count - drop));
        memmove(textHeights, textHeights + drop, sizeof textHeights[0] * (size_t)(notices->count - drop));
        notices->count -= drop;
    }
    Renderer* r = contextRenderer(ctx);
    float x = 2 * padX - 5;
    // The clip has the same height as the trimming limit, which matters for a single notice higher
    // than that: it is kept, and cut off here.
    rendererClipPush(r, x, vh * 0.5f, column + 10, 0.25f * vh);
    float y = vh * 0.5f;
    const float box[4] = {0.02f, 0.025f, 0.02f, 0.62f};
    for (int32_t i = 0; i < notices->count; i++) {
        const OverlayLine* line = &notices->lines[i];
        rendererFillRoundRect(r, box, x, y, widths[i] + 10, heights[i] - spacingY + 10, 4);
        char name[CHAT_NAME_MAX];
        textTruncate(small, line->name, name, sizeof name, 1.0f, tw);
        textDrawStr(r, small, name, g_themeColors.accent, x + 5, textCenterY(small, y + 5, smallLine));
        textDrawWrapped(r, body, line->text, 0, 0, g_themeColors.text, x + 5, y + 5 + smallLine + 2, tw, textHeights[i]);
        y += heights[i];
    }
    rendererClipPop(r);
    // Nothing else need cause a frame when a notice runs out, so one is booked for the expiry of
    // the first line. The list isn't empty here, as trimming leaves at least one.
    contextRequestRedrawAt(ctx, notices->lines[0].expiryNs);
}

// ---- opening and closing ----

void overlaySet(UiContext* ctx, bool open, const char* reason) {
    // Closing when closed and opening when open return at once, so several triggers in one frame
    // cause one change and one log line.
    OverlayState* overlay = &g_overlay;
    if (!open) {
        if (!overlay->open) return;
        overlay->open = 0;
        focusClear(ctx);
        if (g_status.role == 1 && g_status.count == 0) netRefreshRequest();  // hosting, no guest yet
        LOGF(LOG_INFO, "overlay: close %s", reason);
        contextRequestRedraw(ctx);
        return;
    }
    if (overlay->open) return;
    NetStatus* status = &g_status;
    // The role decides where held keys are released: role 1 hosts and releases them in its own
    // game, role 2 is a guest and clears the key state kept for the host. With a zeroed snapshot
    // neither applies.
    if (status->role == 1) {
        localKeysRelease(&g_play);
    } else if (status->role == 2 && g_gameWindow.guestInput && g_gameWindow.guestInput->lock) {
        guestKeysClear(g_gameWindow.guestInput);
    }
    contextSetPointerLock(ctx, 0);
    // The window's own flag is cleared along with the context's pointer lock, so the two agree.
    g_gameWindow.locked = 0;
    overlay->open = 1;
    // Opening starts from the first person, unlike overlaySelectionUpdate, which moves to the
    // last.
    overlay->selected = status->count > 0 ? 0 : -1;
    conversationReset(overlay);
    if (status->role == 1) netRefreshRequest();
    LOGF(LOG_INFO, "overlay: open host=%d peers=%d", status->role == 1 ? 1 : 0, (int)status->count);
    contextRequestRedraw(ctx);
}

// Resets the flags directly instead of calling overlaySet, which needs a context for focus,
// pointer lock and redraw. Typed text is left in place.
void overlayWindowClosed() {
    g_overlay.open = 0;
    g_overlay.notices.count = 0;
}

// The selected person's conversation, when their chat key is known.
static ChatPeer* selectedPeer(const NetStatus* status, int32_t selected) {
    // Guards the array access: selected may be -1, and the callers' count can have shrunk.
    if (selected < 0 || selected >= status->count) return nullptr;
    int32_t id = status->entries[selected].userId;
    if (id <= 0) return nullptr;
    // An existing peer settles the matter: with its key unknown the answer is null, without trying
    // the key list. Only an id with no peer goes on to chatKeyFind, and a peer is then created
    // from that entry. overlayFrame asks again each frame, so the conversation appears once the
    // key is known.
    for (int32_t i = 0; i < g_chat.peerCount; i++)
        if (g_chat.peers[i].userId == id) return g_chat.peers[i].keyKnown ? &g_chat.peers[i] : nullptr;
    const ChatKeyEntry* entry = chatKeyFind(&g_chat, id);
    if (!entry) return nullptr;
    ChatPeer* peer = chatPeerGet(&g_chat, id, entry->name, entry->avatar);
    if (peer) peer->tabOpen = 1;
    return peer;
}

// Returns 0 with the typed text untouched when there is no peer, no text, the firewall state isn't
// open or the send is refused, so the player can try again. The callers close the panel only on 1.
int overlaySend(UiContext* ctx, ChatPeer* peer) {
    OverlayState* overlay = &g_overlay;
    if (!peer || !overlay->compose[0]) return 0;
    if (firewallState() != FIREWALL_OPEN) {
        statusSet("%s", uiText(385));
        return 0;
    }
    if (!chatMessageSend(peer->userId, overlay->compose)) return 0;
    // The notice is made from the compose buffer, so this must come before the buffer is emptied.
    overlayLineAdd(overlay->compose);
    overlay->compose[0] = 0;
    // The box's editing state is zeroed together with the text it belongs to, and focus is then
    // set again so typing can go on.
    memset(&overlay->composeBox, 0, sizeof overlay->composeBox);
    overlay->atBottom = overlay->jump = 1;
    LOGF(LOG_INFO, "overlay: message sent");
    focusSetState(ctx, &overlay->composeBox);
    contextRequestRedraw(ctx);
    return 1;
}

static void elapsedText(uint64_t startNs, char out[32]) {
    uint64_t now = clockNowNs();
    // A start of 0 or one later than now counts as zero seconds, which avoids unsigned wraparound
    // in the subtraction. 3725 s prints as 1:02:05; hours aren't wrapped at 24.
    unsigned long long s = startNs && now > startNs ? (now - startNs) / 1000000000ull : 0;
    snprintf(out, 32, "%llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
}

// Draws the open panel; the close button's click comes back.
static void panelDraw(UiContext* ctx, ChatPeer* peer) {
    OverlayState* overlay = &g_overlay;
    NetStatus* status = &g_status;
    Renderer* r = contextRenderer(ctx);
    ThemeGlobals* g = contextGlobals(ctx);
    float spacingX = g ? g->spacing[0] : 8;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    const float dim[4] = {0, 0, 0, 0.58f}, fill[4] = {0.045f, 0.05f, 0.045f, 0.97f}, edge[4] = {1, 1, 1, 0.14f};
    const float chipFill[4] = {1, 1, 1, 0.08f}, rule[4] = {1, 1, 1, 0.08f};
    rendererFillRect(r, dim, 0, 0, vw, vh);
    float p[4];
    overlayPanelRect(vw, vh, p);
    rendererFillRoundRect(r, fill, p[0], p[1], p[2], p[3], 10);
    rendererStrokeRoundRect(r, edge, p[0], p[1], p[2], p[3], 10, 1);
    float right = p[0] + p[2];

    // Header.
    UiFont* title = fontSetFace(ctx, FACE_TITLE);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    uiTextDraw(ctx, title, uiText(390), g_themeColors.text, p[0] + 20, p[1] + 18, 28);
    // The header is laid out from the right edge inwards: close button, key chip, elapsed time,
    // label. Each position comes from the one before, so changing one width moves all that lie to
    // its left.
    float cx = right - 52, cy = p[1] + 16;
    ControlId closeId = contextHashId(ctx, "overlayclose");
    ControlInteraction in = {};
    ControlRect closeRect = {cx, cy, 32, 32};
    bool closeClicked = controlInteract(ctx, closeId, closeRect, 1, 0, &in);
    float closeBox[4] = {cx, cy, 32, 32};
    if (in.hit) kitButtonSkin(ctx, "rv_button", closeBox, 2 | (in.pressed ? 4 : 0));
    if (in.hit) tooltipSet(ctx, uiText(395));
    const float* xColour = in.hit ? g_themeColors.highlight : g_themeColors.textDim;
    rendererLine(r, xColour, cx + 11, cy + 11, cx + 21, cy + 21, 1.5f);
    rendererLine(r, xColour, cx + 21, cy + 11, cx + 11, cy + 21, 1.5f);
    char keyName[64];
    prefsKeyName(g_prefs.overlayBinding, keyName, sizeof keyName);
    float chipW = (small ? textWidthStr(small, keyName) : 40) + 16;
    float chipX = cx - 12 - chipW, chipY = cy + 16 - 9;
    rendererFillRoundRect(r, chipFill, chipX, chipY, chipW, 18, 4);
    uiTextDraw(ctx, small, keyName, g_themeColors.textDim, chipX + 8, chipY, 18);
    char elapsed[32];
    elapsedText(status->startNs, elapsed);
    float slotRight = chipX - 24;
    UiFont* font = contextFont(ctx);
    float ew = font ? textWidthStr(font, elapsed) : 0;
    uiTextDraw(ctx, font, elapsed, g_themeColors.text, slotRight - ew, cy, 32);
    float lw = font ? textWidthStr(font, uiText(394)) : 0;
    // The label is placed from a fixed 72 unit slot rather than from ew, so it doesn't shift as
    // the digits change width.
    uiTextDraw(ctx, font, uiText(394), g_themeColors.textDim, slotRight - 72 - 8 - lw, cy, 32);
    rendererFillRect(r, rule, p[0] + 20, p[1] + 64, p[2] - 40, 1);

    // People.
    float px = p[0] + 20;
    uiTextDraw(ctx, small, uiText(378), g_themeColors.textDim, px, p[1] + 76, 24);
    bool host = status->role == 1;
    const char* own = g_account.name[0] ? g_account.name : uiText(370);
    // The own row comes first and takes no clicks. Others follow at a 56 unit step, 52 for the row
    // and 4 between, so person 0 sits at p[1] + 164.
    float row[4] = {px, p[1] + 108, OVERLAY_PEOPLE_WIDTH, 52};
    personRowDraw(ctx, 0, own, uiText(host ? 391 : 392), false, 0, row, false, false, nullptr, nullptr);
    for (int32_t i = 0; i < status->count; i++) {
        const NetStatusEntry* e = &status->entries[i];
        ChatPeer* chatPeer = nullptr;
        // The id test keeps people without a user id from matching a chat peer. The chat name is
        // then preferred, next the snapshot's name, and last the role text, so the row always has
        // a label.
        for (int32_t k = 0; k < g_chat.peerCount; k++)
            if (e->userId > 0 && g_chat.peers[k].userId == e->userId) chatPeer = &g_chat.peers[k];
        const char* role = uiText(host ? 392 : 391);
        const char* name = chatPeer && chatPeer->name[0] ? chatPeer->name : (e->name[0] ? e->name : role);
        row[1] = p[1] + 108 + 56.0f * (float)(i + 1);
        bool clicked = false, remove = false;
        personRowDraw(ctx, i + 1, name, role, overlay->selected == i, chatPeer ? chatPeer->unread : 0, row, true,
                      host, &clicked, &remove);
        if (clicked && overlay->selected != i) {
            overlay->selected = i;
            conversationReset(overlay);
        }
        // The removal request carries the person's public key, not the row index, which can change
        // with the next snapshot.
        if (remove) netKickRequest(e->publicKey);
    }

    // Conversation.
    float dividerX = px + OVERLAY_PEOPLE_WIDTH + spacingX;
    rendererFillRect(r, rule, dividerX, p[1] + 76, 1, p[3] - 96);
    float ax = dividerX + 1 + spacingX, aw = right - 20 - ax;
    float ay = p[1] + 76;
    float composeH = 56, statusH = 24;
    // The log gets what the fixed parts leave, which comes to the panel height less 232: 424 for a
    // 656 high panel and 68 at the 300 minimum.
    float logTop = ay + 48, logH = p[1] + p[3] - 20 - statusH - composeH - 8 - logTop;
    if (overlay->selected >= 0 && overlay->selected < status->count) {
        const NetStatusEntry* e = &status->entries[overlay->selected];
        const char* name = peer && peer->name[0] ? peer->name : e->name;
        char cut[CHAT_NAME_MAX];
        UiFont* sub = fontSetFace(ctx, FACE_SUBTITLE);
        // The 120 units held back keep a long name clear of the online dot and the profile button
        // at the right.
        textTruncate(sub, name, cut, sizeof cut, 1.0f, aw - 120);
        uiTextDraw(ctx, sub, cut, g_themeColors.text, ax, ay, 24);
        uiTextDraw(ctx, small, uiText(host ? 392 : 391), g_themeColors.textDim, ax, ay + 24, 18);
        if (peer && peer->online) rendererFillCircle(r, g_themeColors.accent, ax + aw - 100, ay + 12, 4);
        if (e->userId > 0) {
            const char* profile = uiText(2);
            float bw = (small ? textWidthStr(small, profile) : 40) + 12;
            float b[4] = {ax + aw - bw, ay + 3, bw, 18};
            contextPushId(ctx, contextHashId(ctx, "overlayprofile"));
            bool profileClicked = uiRowButton(ctx, &g_launcher, "rv_button", profile, g_themeColors.text, true, b, false);
            contextPopId(ctx);
            if (profileClicked && g_account.loggedIn && g_launcher.main) profileWindowAsk(e->userId);
        }
    }
    if (peer) {
        // Whether to follow new lines is decided against the content height from before this draw.
        // With logH 424 and content 1000 the end is 576, so an offset of 575 follows; if a line
        // brings the content to 1040, the offset becomes 616. Measured against the new end, 575
        // would look scrolled up. A reader at 500 stays there.
        float endBefore = overlay->logScroll.contentHeight - logH;
        bool stick = overlay->jump || (overlay->atBottom && overlay->logScroll.offset >= endBefore - 2);
        contextSetCursorX(ctx, ax);
        contextSetCursorY(ctx, logTop);
        ScrollArea area;
        beginScrollArea(&area, ctx, "overlaylog", &overlay->logScroll, aw, logH);
        chatWindowDraw(ctx, peer, false, ax, logTop + overlay->logScroll.offset, aw, logH);
        endScrollArea(ctx, &overlay->logScroll, &area);
        float end = overlay->logScroll.contentHeight - logH;
        bool overflow = end > 0;
        if (overflow && stick) {
            overlay->logScroll.offset = end;
            contextRequestRedraw(ctx);
        }
        overlay->jump = 0;
        // A log shorter than its area has a negative end and counts as being at the bottom. The 2
        // units of slack match the test above.
        overlay->atBottom = overlay->logScroll.offset >= end - 2 || !overflow;
        // Lines count as read only when the window has focus and the end is in view; otherwise
        // unread stays and the jump button can appear.
        if (contextWindowFocused(ctx) && overlay->atBottom && peer->unread) {
            peer->unread = 0;
            if (g_launcher.main) contextRequestRedraw(g_launcher.main);
        }
        if (!overlay->atBottom && peer->unread) {
            const char* jumpText = uiText(383);
            float bw = (font ? textWidthStr(font, jumpText) : 60) + 24;
            float b[4] = {ax + aw - bw - 8, logTop + logH - 28 - 8, bw, 28};
            contextPushId(ctx, contextHashId(ctx, "overlayjump"));
            bool jumped = uiRowButton(ctx, &g_launcher, "rv_button", jumpText, g_themeColors.text, true, b, false);
            contextPopId(ctx);
            if (jumped) {
                // jump alone makes the next draw stick to the end, wherever the offset stands now.
                overlay->atBottom = overlay->jump = 1;
                peer->unread = 0;
                contextRequestRedraw(ctx);
                if (g_launcher.main) contextRequestRedraw(g_launcher.main);
            }
        }
        // Compose row.
        float cyRow = logTop + logH + 8;
        const float rowFill[4] = {1, 1, 1, 0.05f};
        rendererFillRoundRect(r, rowFill, ax, cyRow, aw, composeH, 8);
        contextSetCursorX(ctx, ax + 12);
        contextSetCursorY(ctx, cyRow + 14);
        checkboxToggle(ctx, uiText(396), &g_prefs.overlayKeepOpen);
        float boxX = ax + 140;
        // Done once per request, so the player can move focus elsewhere afterwards without it
        // being pulled back each frame.
        if (overlay->focusRequest) {
            focusSetState(ctx, &overlay->composeBox);
            overlay->focusRequest = 0;
        }
        contextSetCursorX(ctx, boxX);
        contextSetCursorY(ctx, cyRow + 10);
        textInput(ctx, &overlay->composeBox, overlay->compose, sizeof overlay->compose, uiText(368),
                  ax + aw - 12 - boxX);
        // Covers a submit reported by the text box itself; a Return press seen by overlayFrame is
        // consumed before this point. After a failed send, or with the keep-open setting on, focus
        // returns to the box.
        if (overlay->composeBox.submitted) {
            overlay->composeBox.submitted = 0;
            if (overlaySend(ctx, peer) && !g_prefs.overlayKeepOpen) overlaySet(ctx, false, "enter");
            else focusSetState(ctx, &overlay->composeBox);
        }
        // The general chat status takes precedence over this peer's send status; 0 in both shows
        // nothing.
        int32_t st = g_chat.status ? g_chat.status : peer->sendStatus;
        if (st != 0) {
            char cut[256];
            textTruncate(small, uiText(overlayStatusTextId(st)), cut, sizeof cut, 1.0f, aw - 80);
            uiTextDraw(ctx, small, cut, g_themeColors.highlight, ax, cyRow + composeH + 2, statusH);
        }
        // strlen counts bytes, not characters, the same measure as the size of the compose buffer.
        int32_t length = (int32_t)strlen(overlay->compose);
        if (length >= OVERLAY_COUNTER_FROM) {
            char counter[24];
            snprintf(counter, sizeof counter, "%d/%d", (int)length, CHAT_TEXT_MAX);
            float cw = small ? textWidthStr(small, counter) : 0;
            uiTextDraw(ctx, small, counter, length >= CHAT_TEXT_MAX ? g_themeColors.highlight : g_themeColors.textDim,
                       ax + aw - cw, cyRow + composeH + 2, statusH);
        }
    } else {
        // With no box drawn, a leftover submit is discarded so it can't send once a peer turns up,
        // and focus is taken off the hidden box. The typed text is kept.
        overlay->composeBox.submitted = 0;
        if (focusHasState(ctx, &overlay->composeBox)) focusClear(ctx);
        const float boxFill[4] = {1, 1, 1, 0.05f};
        float b[4] = {ax, logTop, aw, 80};
        rendererFillRoundRect(r, boxFill, b[0], b[1], b[2], b[3], 8);
        // The notice itself, wrapped and centred in the box.
        textDrawWrapped(r, contextFont(ctx), uiText(status->count == 0 ? 367 : 375), 1, 1, g_themeColors.textDim,
                        b[0] + 16, b[1], b[2] - 32, b[3]);
    }
    // Closing waits until the panel is fully drawn. If a sent line already closed it above, this
    // call does nothing.
    if (closeClicked) overlaySet(ctx, false, "button");
}

// The result stays true for the frame in which a key, Escape, click or sent line closes the panel,
// so that same input isn't also passed on as game input.
bool overlayFrame(UiContext* ctx) {
    OverlayState* overlay = &g_overlay;
    NetStatus* status = &g_status;
    bool session = netStatusGet(status);
    // Names in the snapshot came from the other launchers.
    for (int32_t i = 0; session && i < status->count && i < NET_STATUS_PEOPLE; i++) chatTextClean(status->entries[i].name);
    if (!session) {
        // Zeroed before closing, so overlaySet sees role 0 and requests no refresh, and the count
        // of 0 clears the selection below.
        memset(status, 0, sizeof *status);
        if (overlay->open) overlaySet(ctx, false, "session");
    }
    overlay->status = status;
    overlaySelectionUpdate(overlay, status->count);
    ChatPeer* peer = selectedPeer(status, overlay->selected);
    overlay->peerUserId = peer ? peer->userId : 0;

    // Sampled before the key log is read, so a close further down still counts as open for this
    // frame.
    bool wasOpen = overlay->open != 0, marked = false;
    const bool own = g_play.state == PLAY_RUNNING;
    int32_t count = contextKeyLogCount(ctx);
    for (int32_t i = 0; i < count; i++) {
        const KeyLogEntry* e = contextKeyLogEntry(ctx, i);
        // Auto-repeat is skipped, or holding the binding would open and close the panel over and
        // over.
        if (!e || e->repeat) continue;
        if (bindingMatches(g_prefs.overlayBinding, e->hidUsage, e->modifiers)) {
            // Set for the release as well as the press, so neither half of the binding's keystroke
            // goes through as game input.
            marked = true;
            if (!e->pressed) continue;
            if (overlay->open) overlaySet(ctx, false, "key");
            else if (session) overlaySet(ctx, true, "key");
            continue;
        }
        // The game's own input routing doesn't run while the panel is open, so the screenshot
        // binding is served here, and only when the game runs on this machine.
        if (overlay->open && own && bindingMatches(g_prefs.shotBinding, e->hidUsage, e->modifiers)) {
            marked = true;
            if (e->pressed) gameScreenshot(&g_play, g_playRun.currentGame);
        }
    }
    // Skipped in a frame where a binding was used. If the overlay binding were Escape, the press
    // that opens the panel would otherwise close it again right here.
    if (!marked && overlay->open) {
        float p[4];
        overlayPanelRect(contextViewWidth(ctx), contextViewHeight(ctx), p);
        float x = contextPointerX(ctx), y = contextPointerY(ctx);
        // While something has focus, Escape is left to it and the panel stays open.
        if (contextKeyPressed(ctx, KEY_ESCAPE) && !focusAny(ctx)) {
            overlaySet(ctx, false, "escape");
        } else if ((contextPointerPressed(ctx) & 1u) &&
                   !(x >= p[0] && y >= p[1] && x < p[0] + p[2] && y < p[1] + p[3])) {
            overlaySet(ctx, false, "dim");
        }
    }
    if (overlay->open) {
        // Runs before panelDraw and consumes Return, so the text box can't report the same press
        // as a second submit.
        if (peer && focusHasState(ctx, &overlay->composeBox) && contextKeyPressed(ctx, KEY_RETURN)) {
            contextKeyConsume(ctx, KEY_RETURN);
            if (overlaySend(ctx, peer) && !g_prefs.overlayKeepOpen) overlaySet(ctx, false, "enter");
        }
    }
    // Tested again because sending a line may just have closed the panel.
    if (overlay->open) panelDraw(ctx, peer);
    return overlay->open || wasOpen || marked;
}
