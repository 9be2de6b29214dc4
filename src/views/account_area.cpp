// The top bar's right end: avatar and account menu, name and presence menu,
// community link, chat button with its badge, and the "Beta test" caption.
#include "views/account_area.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "chat/pump.h"
#include "controls/behavior.h"
#include "controls/context_menu.h"
#include "controls/svg.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "install/install.h"
#include "base/config.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/chat_window.h"
#include "views/downloads.h"
#include "views/kit.h"
#include "views/requests.h"
#include "base/text.h"

namespace {

// Lays out the account end of the top bar from right to left, then draws it and handles its clicks
// in the same pass. accountAreaDraw settles the icon first, since topBarPlaces needs to know
// whether it exists, and hands the resulting places to the drawing functions. A click on the
// avatar or the status line opens a menu under an owner address in the launcher, and accountMenu
// and presenceMenu build the open one at the end of the frame. Name, presence and unread counts
// are read from the shared account and chat records on each draw, so they are not cached here.
constexpr float AVATAR_Y = 12.0f;
constexpr float AVATAR_PICTURE = 36.0f;
constexpr float ACCOUNT_MENU_Y = 52.0f;
constexpr float PRESENCE_MENU_Y = 58.0f;
constexpr float CHAT_Y = 15.0f;
// Height divided by width: an icon 24 wide is about 18.3 high.
constexpr float ICON_ASPECT = 0.76222086f;
// The icon's size against the tabs' ascent: the glyph box of the tab face,
// the icon's own margin and a little more, as one factor each.
constexpr float ICON_FROM_ASCENT = 0.6789606f * 1.3119557f * 1.2f;
constexpr float CAPTION_SPACING = 1.8f;
// Room for the program's folder; communityIcon adds 32 bytes for the icon's own path of 25
// characters.
constexpr size_t PATH_MAX_ICON = 1100;

constexpr int32_t TEXT_NAME_FALLBACK = 55;  // "Pelaaja"
const char* const BETA_CAPTION = "Beta test";
const char* const COMMUNITY_TOOLTIP = "Discord";

// Red, green, blue and alpha. Away and busy have fixed colours, while presenceColour takes the
// other two from the theme.
const float AWAY_COLOUR[4] = {0.95f, 0.75f, 0.25f, 1};
const float BUSY_COLOUR[4] = {0.92f, 0.36f, 0.32f, 1};


// Used to line up a menu's right edge before it opens, so it needs a usable width even when the
// skin gives none.
float menuWidth(UiContext* ctx) {
    float w = ctx->globals ? ctx->globals->menu_min_width : 0;
    return w > 0 ? w : MENU_WIDTH_DEFAULT;
}

// Completes the skin names of both the avatar frame and its dot: away gives "rv_avatar_away" and
// "rv_avatar_dot_away". Online and unknown values use the plain names.
const char* presenceSuffix(uint32_t presence) {
    switch (presence) {
    case ACCOUNT_HIDDEN: return "_hidden";
    case ACCOUNT_AWAY: return "_away";
    case ACCOUNT_BUSY: return "_busy";
    default: return "";
    }
}

void skinDraw(UiContext* ctx, const char* name, float x, float y, float w, float h) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    contextSkinDraw(ctx, name, &p);
}

// Measuring, drawing and the avatar's initial all go through here, so they agree on the fallback
// when the account has no name.
const char* displayName() { return g_account.name[0] ? g_account.name : uiText(TEXT_NAME_FALLBACK); }

// The community icon, rasterised again only when its pixel size changes; a
// file that cannot be read leaves the link out until then.
Texture* communityIcon(UiContext* ctx, LauncherApp* launcher, float size) {
    float scale = contextScale(ctx);
    // The size is in layout units and the texture in device pixels: 24 at a scale of 1.5 gives 36.
    int32_t px = (int32_t)lroundf(scale * size);
    if (px < 1) px = 1;
    // A failed attempt is remembered like a successful one, so a missing file is not read again on
    // every frame at the same size.
    if (launcher->communityIconTried && launcher->communityIconPx == px) return launcher->communityIcon;
    if (launcher->communityIcon) textureDestroy(launcher->communityIcon);
    launcher->communityIcon = nullptr;
    launcher->communityIconPx = px;
    // Set before the path is built, so the early return below also counts as an attempt.
    launcher->communityIconTried = 1;
    char dir[PATH_MAX_ICON];
    exeDir(dir, sizeof dir);
    char path[PATH_MAX_ICON + 32];
    int n = snprintf(path, sizeof path, "%s/../res/icons/discord.svg", dir);
    if (n < 0 || (size_t)n >= sizeof path) return nullptr;
    launcher->communityIcon = textureLoadSvg(contextRenderer(ctx), path, px);
    return launcher->communityIcon;
}

// Drawn from back to front: frame, picture or initial, then the presence dot, which would be
// hidden if it came before the picture.
void avatarDraw(UiContext* ctx, LauncherApp* launcher, float x) {
    const char* suffix = presenceSuffix(g_account.presence);
    char skin[48];
    snprintf(skin, sizeof skin, "rv_avatar%s", suffix);
    skinDraw(ctx, skin, x, AVATAR_Y, AVATAR_BOX, AVATAR_BOX);
    Texture* picture =
        g_account.avatar[0] ? imageGetAt(&g_imageCache, g_account.avatar, IMAGE_AVATAR, 0) : nullptr;
    // Without a picture, because none is set or the cache returned none, the initial stands in.
    if (picture) {
        const float rect[4] = {x + 2, AVATAR_Y + 2, AVATAR_PICTURE, AVATAR_PICTURE};
        coverDraw(ctx->renderer, picture, rect, 1.0f);
    } else {
        unsigned char first = (unsigned char)displayName()[0];
        // A first character of more than one byte gives no initial.
        if (first && first < 0x80) {
            char one[2] = {(char)first, 0}, initial[4];
            strFoldUpper(one, initial, sizeof initial);
            UiFont* font = fontSetFace(ctx, FACE_CAPTION);
            float tw = textWidthStr(font, initial);
            textDrawStr(ctx->renderer, font, initial, g_themeColors.highlight, x + (AVATAR_BOX - tw) / 2,
                        textCenterY(font, AVATAR_Y, AVATAR_BOX));
        }
    }
    snprintf(skin, sizeof skin, "rv_avatar_dot%s", suffix);
    skinDraw(ctx, skin, x, AVATAR_Y, AVATAR_BOX, AVATAR_BOX);

    ControlInteraction in = {};
    // The menu opens with its right edge on the avatar's right edge, so it extends to the left and
    // stays inside the window.
    if (controlInteract(ctx, contextHashId(ctx, "avatar"), ControlRect{x, AVATAR_Y, AVATAR_BOX, AVATAR_BOX}, 1, 0,
                        &in))
        contextMenuOpenAt(ctx, &launcher->accountMenuOwner, x + AVATAR_BOX - menuWidth(ctx), ACCOUNT_MENU_Y);
}

// Built anew on each frame while open, so the chat row shows the current unread count. The owner's
// address is what links it to the click in avatarDraw; both must use the same field.
void accountMenu(UiContext* ctx, LauncherApp* launcher) {
    const void* owner = &launcher->accountMenuOwner;
    if (!contextMenuBegin(ctx, owner)) return;
    char chat[CHAT_MENU_TEXT_MAX];
    chatMenuText(chatUnreadTotal(&g_chat), chat, sizeof chat);
    contextMenuItem(ctx, ACCOUNT_MENU_PREFERENCES, uiText(303), "Ctrl+,", CONTEXT_MENU_ENABLED);
    contextMenuItem(ctx, ACCOUNT_MENU_MANUAL, uiText(304), "F1", CONTEXT_MENU_ENABLED);
    contextMenuItem(ctx, ACCOUNT_MENU_CHAT, chat, nullptr, CONTEXT_MENU_ENABLED);
    contextMenuSeparator(ctx);
    contextMenuItem(ctx, ACCOUNT_MENU_SIGN_OUT, uiText(305), nullptr, CONTEXT_MENU_ENABLED);
    int32_t command = 0;
    // The command runs only when the menu reports a choice; otherwise it keeps its 0 and is
    // ignored.
    if (contextMenuEnd(ctx, owner, &command)) accountMenuRun(ctx, launcher, command);
}

// The menu's rows in their order: online, away, busy, hidden.
const uint32_t PRESENCE_ROWS[4] = {ACCOUNT_ONLINE, ACCOUNT_AWAY, ACCOUNT_BUSY, ACCOUNT_HIDDEN};

// A row's command is PRESENCE_MENU_FIRST plus the presence value, so the order of the rows can
// change without touching how a choice is read back.
void presenceMenu(UiContext* ctx, LauncherApp* launcher) {
    const void* owner = &launcher->presenceMenuOwner;
    if (!contextMenuBegin(ctx, owner)) return;
    for (uint32_t presence : PRESENCE_ROWS) {
        int32_t flags = CONTEXT_MENU_ENABLED | CONTEXT_MENU_CHECK_COLUMN;
        if (presence == g_account.presence) flags |= CONTEXT_MENU_CHECKED;
        contextMenuItem(ctx, PRESENCE_MENU_FIRST + (int32_t)presence, presenceText(presence), nullptr, flags);
    }
    int32_t command = 0;
    if (!contextMenuEnd(ctx, owner, &command)) return;
    // Undoes the offset added above. The range test relies on ACCOUNT_BUSY being the highest value
    // offered, and a command below the first row comes out negative.
    int32_t presence = command - PRESENCE_MENU_FIRST;
    // Choosing the current presence changes nothing; another one is saved
    // and goes out with the next sync.
    if (presence >= 0 && presence <= (int32_t)ACCOUNT_BUSY && accountSetPresence(&g_account, (uint32_t)presence))
        contextRequestRedraw(ctx);
}

void nameBlockDraw(UiContext* ctx, LauncherApp* launcher, const TopBarPlaces& at) {
    // The block ends at r and is b wide. The name starts at its left edge, while the status is set
    // against the right with 9 units left for the arrow.
    float r = at.nameRight, b = at.nameWidth;
    UiFont* bold = fontSetFace(ctx, FACE_BOLD);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    const char* status = presenceText(g_account.presence);
    float statusW = textWidthStr(small, status);
    uiTextDraw(ctx, bold, displayName(), g_themeColors.text, r - b, 12, 20);
    float colour[4];
    presenceColour(g_account.presence, colour);
    uiTextDraw(ctx, small, status, colour, r - statusW - 9, 33, 18);
    // The arrow's tip is at r - 4 and its arms reach 4 to either side, from r - 8 to r, so it ends
    // flush with the block.
    float c = r - 9 + 5;
    rendererLine(ctx->renderer, g_themeColors.textDim, c - 4, 40, c, 44, 1.5f);
    rendererLine(ctx->renderer, g_themeColors.textDim, c, 44, c + 4, 40, 1.5f);
    ControlInteraction in = {};
    // The clickable strip runs from 32 to 56, the status row; the name above it does not open the
    // menu.
    if (controlInteract(ctx, contextHashId(ctx, "status"), ControlRect{r - b, 32, b, 24}, 1, 0, &in))
        contextMenuOpenAt(ctx, &launcher->presenceMenuOwner, r - menuWidth(ctx), PRESENCE_MENU_Y);
}

void communityLinkDraw(UiContext* ctx, Texture* icon, const TopBarPlaces& at) {
    float s = at.iconSize, h = ICON_ASPECT * s;
    float scale = contextScale(ctx);
    // Written as a negation so that a NaN scale is caught as well as zero and negative ones; the
    // division below needs a positive value.
    if (!(scale > 0)) scale = 1;
    // Rounded to a whole device pixel so the icon is not blurred: at a scale of 1.5, 20.3 becomes
    // 30.45, then 30, and back to 20.
    float y = roundf((TOP_BAR_HEIGHT - h) / 2 * scale) / scale;
    ControlInteraction in = {};
    bool clicked = controlInteract(ctx, contextHashId(ctx, "discord"), ControlRect{at.iconX, y, s, h}, 1, 0, &in);
    float tint[4];
    // Copied, because the pressed state below changes the alpha and must not alter the theme's own
    // colour.
    memcpy(tint, in.hot ? g_themeColors.highlight : g_themeColors.textDim, sizeof tint);
    if (in.pressed) tint[3] *= 0.7f;
    rendererDrawTexture(ctx->renderer, icon, tint, at.iconX, y, s, h, 0, 0, 1, 1);
    if (in.hot) tooltipSet(ctx, COMMUNITY_TOOLTIP);
    if (!clicked) return;
    char address[CONFIG_ADDRESS_MAX];
    configCommunityAddress(address, sizeof address);
    // An empty address is not passed to openUrl at all; both failures end in the same log line.
    if (!address[0] || !openUrl(address)) LOGF(LOG_WARN, "views: the community invite could not be opened");
}

void chatButtonDraw(UiContext* ctx, float x) {
    ControlInteraction in = {};
    bool clicked = controlInteract(ctx, contextHashId(ctx, "chatbutton"),
                                   ControlRect{x, CHAT_Y, CHAT_BUTTON_SIZE, CHAT_BUTTON_SIZE}, 1, 0, &in);
    Renderer* r = ctx->renderer;
    // The button and the small bubble share this translucent fill, so the bubble looks brighter
    // where the two overlap.
    const float fill[4] = {1, 1, 1, in.hot ? 0.14f : 0.07f};
    const float outline[4] = {1, 1, 1, 0.16f};
    rendererFillRoundRect(r, fill, x, CHAT_Y, CHAT_BUTTON_SIZE, CHAT_BUTTON_SIZE, 6);
    rendererStrokeRoundRect(r, outline, x, CHAT_Y, CHAT_BUTTON_SIZE, CHAT_BUTTON_SIZE, 6, 1);
    rendererFillRoundRect(r, fill, x + 9, 26, 16, 12, 4);
    rendererStrokeRoundRect(r, outline, x + 9, 26, 16, 12, 4, 1);
    const float* dots = in.hot ? g_themeColors.text : g_themeColors.textDim;
    // The dots stand at x + 13, 17 and 21, centred in the bubble, which runs from x + 9 to x + 25.
    for (int i = 0; i < 3; i++) rendererFillCircle(r, dots, x + 13 + 4.0f * (float)i, 32, 1.2f);
    int32_t unread = chatUnreadTotal(&g_chat);
    // Drawn after the button so that it lies on top of it; with nothing unread there is no badge.
    if (unread > 0) {
        const float badge[4] = {x + 10, 13, 24, 20};
        uiBadgeDraw(ctx, unread, badge);
    }
    if (in.hot) tooltipSet(ctx, uiText(363));
    if (clicked) chatWindowOpen(0);
}

// The thin line and the caption after the tabs, only while they end left
// of the downloads button's place (or of the chat button without jobs).
void betaCaptionDraw(UiContext* ctx, float tabsEnd, float chatX) {
    float sx = spaceX(ctx);
    // Room for the downloads button is kept only while the queue has jobs, so the caption can
    // disappear when a job is added.
    float limit = chatX - sx;
    if (g_installQueue.count > 0) limit -= DOWNLOADS_BUTTON_WIDTH;
    char upper[32];
    strFoldUpper(BETA_CAPTION, upper, sizeof upper);
    UiFont* font = fontSetFace(ctx, FACE_TITLE);
    float lineX = tabsEnd + sx;
    float textX = lineX + 1 + sx;
    // With the tabs ending at 600 and a space of 10, the line is at 610 and the text at 621; a
    // text 90 wide ends at 711 and needs a limit above that. Line and caption are drawn together
    // or not at all.
    float end = textX + textWidthSpaced(font, upper, 1.0f, CAPTION_SPACING);
    if (end >= limit) return;
    rendererFillRect(ctx->renderer, g_themeColors.textDim, lineX, 18, 1, 28);
    textDrawSpaced(ctx->renderer, font, upper, g_themeColors.accent, textX, textCenterY(font, 0, TOP_BAR_HEIGHT),
                   1.0f, CAPTION_SPACING);
}

}  // namespace

// Returns the icon's width. The factors multiply to about 1.069, so an ascent of 20 gives 21.4,
// rounded to 21 at scale 1 and to 32 pixels, or 21.33 units, at scale 1.5. Being a whole number of
// pixels, it matches the texture communityIcon makes. Below 1 it returns 0, which means no icon.
float communityIconSize(UiContext* ctx) {
    float scale = contextScale(ctx);
    if (!(scale > 0)) scale = 1;
    float ascent = fontAscent(fontSetFace(ctx, FACE_TITLE));
    float s = roundf(ascent * ICON_FROM_ASCENT * scale) / scale;
    return s >= 1 ? s : 0;
}

void topBarPlaces(UiContext* ctx, float w, float iconSize, TopBarPlaces* out) {
    // Without an icon, iconX and iconSize stay 0.
    memset(out, 0, sizeof *out);
    float px = padX(ctx), sx = spaceX(ctx);
    out->avatarX = w - 2 * px - AVATAR_BOX;
    out->nameRight = out->avatarX - 1.5f * sx;
    float nameW = textWidthStr(fontSetFace(ctx, FACE_BOLD), displayName());
    float statusW = textWidthStr(fontSetFace(ctx, FACE_SMALL), presenceText(g_account.presence));
    // The status needs 14 more than its text: 9 for the arrow's side and 5 as a gap to the left.
    // The wider of the two lines sets the block's width.
    out->nameWidth = fmaxf(nameW, statusW + 14);
    float left = out->nameRight - out->nameWidth;
    if (iconSize >= 1) {
        float scale = contextScale(ctx);
        if (!(scale > 0)) scale = 1;
        out->iconSize = iconSize;
        // With the block starting at 880, an icon of 21 and scale 1, the icon goes to 880 - 40 -
        // 21 = 819. The chat button then ends one space to the left of it.
        out->iconX = roundf((left - 40 - iconSize) * scale) / scale;
        out->chatX = out->iconX - sx - CHAT_BUTTON_SIZE;
    } else {
        out->chatX = left - 3 * sx - CHAT_BUTTON_SIZE;
    }
}

// A count below zero is skipped, so it cannot reduce what other peers add.
int32_t chatUnreadTotal(const ChatState* chat) {
    int32_t total = 0;
    for (int32_t i = 0; i < chat->peerCount; i++)
        if (chat->peers[i].unread > 0) total += chat->peers[i].unread;
    return total;
}

// The first peer with the id decides; an unknown id and a negative count both give 0.
int32_t chatUnreadOf(const ChatState* chat, int32_t userId) {
    for (int32_t i = 0; i < chat->peerCount; i++)
        if (chat->peers[i].userId == userId) return chat->peers[i].unread > 0 ? chat->peers[i].unread : 0;
    return 0;
}

// Three unread messages add " (3)" to the label, none leaves it bare. The text is cut to fit the
// given size.
void chatMenuText(int32_t unread, char* out, size_t size) {
    if (unread > 0) snprintf(out, size, "%s (%d)", uiText(363), unread);
    else snprintf(out, size, "%s", uiText(363));
}

// Online shares the default, so an unknown value reads as online here, as it does in
// presenceColour.
const char* presenceText(uint32_t presence) {
    switch (presence) {
    case ACCOUNT_HIDDEN: return uiText(140);
    case ACCOUNT_AWAY: return uiText(141);
    case ACCOUNT_BUSY: return uiText(142);
    default: return uiText(139);
    }
}

void presenceColour(uint32_t presence, float out[4]) {
    const float* c = presence == ACCOUNT_HIDDEN ? g_themeColors.textDim
                     : presence == ACCOUNT_AWAY ? AWAY_COLOUR
                     : presence == ACCOUNT_BUSY ? BUSY_COLOUR
                                                : g_themeColors.accent;
    // The caller gets its own four floats and may change them without touching the theme.
    memcpy(out, c, sizeof(float) * 4);
}

void launcherSignOut(LauncherApp* launcher) {
    (void)launcher;
    // The session goes first, then the replies held for that account, so the next one to sign in
    // does not see them. Clearing the pointer after the free lets a second sign-out run without
    // freeing twice.
    accountSignOut(&g_account, signInForm());
    g_requests.terms.count = 0;
    free(g_requests.files.body);
    g_requests.files.body = nullptr;
    g_requests.files.bodyLength = 0;
}

// The context may be null, in which case the command runs without a redraw. An unknown command
// changes nothing.
void accountMenuRun(UiContext* ctx, LauncherApp* launcher, int32_t command) {
    switch (command) {
    case ACCOUNT_MENU_PREFERENCES: prefsOpen(launcher); break;
    case ACCOUNT_MENU_SIGN_OUT: launcherSignOut(launcher); break;
    case ACCOUNT_MENU_CHAT: chatWindowOpen(0); break;
    case ACCOUNT_MENU_MANUAL:
        // The same opening as the F1 binding's.
        if (launcher->main) uiCommand(launcher->main, CMD_MANUAL, 0, launcher);
        break;
    default: break;
    }
    if (ctx) contextRequestRedraw(ctx);
}

void accountAreaDraw(UiContext* ctx, LauncherApp* launcher, float w, float tabsEnd, TopBarPlaces* places) {
    float s = communityIconSize(ctx);
    // Loaded before the layout, because a file that cannot be read must also free the icon's
    // place.
    Texture* icon = s >= 1 ? communityIcon(ctx, launcher, s) : nullptr;
    TopBarPlaces at;
    // Without its icon the link is left out and the chat button moves up.
    topBarPlaces(ctx, w, icon ? s : 0, &at);
    avatarDraw(ctx, launcher, at.avatarX);
    nameBlockDraw(ctx, launcher, at);
    betaCaptionDraw(ctx, tabsEnd, at.chatX);
    if (icon) communityLinkDraw(ctx, icon, at);
    chatButtonDraw(ctx, at.chatX);
    // The menus come after the parts that open them, so one opened by a click in this frame can
    // already be built in it.
    accountMenu(ctx, launcher);
    presenceMenu(ctx, launcher);
    // Callers that do not need the final positions pass null.
    if (places) *places = at;
}

// Clearing the attempt mark as well makes the next draw load the icon again, and the null pointer
// makes a second call harmless.
void accountAreaFree(LauncherApp* launcher) {
    if (launcher->communityIcon) textureDestroy(launcher->communityIcon);
    launcher->communityIcon = nullptr;
    launcher->communityIconPx = 0;
    launcher->communityIconTried = 0;
}
