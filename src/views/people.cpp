// The people column: one row per other player of the last sync, a face
// that opens their profile, a row that opens the chat with them, and the
// join button of a shared game with a free place.
#include "views/chat_window.h"
#include "views/people.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "catalog/catalog.h"
#include "chat/pump.h"
#include "controls/scroll_area.h"
#include "core/log.h"
#include "core/string_util.h"
#include "firewall/firewall.h"
#include "base/status.h"
#include "net/session.h"
#include "game/stop.h"
#include "views/game_window.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/account_area.h"
#include "views/app.h"
#include "views/firewall_view.h"
#include "views/kit.h"
#include "base/text.h"
#include "views/profile.h"

namespace {

// Draws the list of other online players and starts joining a game that one of them hosts.
// peopleColumnDraw walks the account's online list, has personLine and personCanJoin fill a row
// for each visible player, and sends the clicks to the profile, the chat or peopleJoin. A join is
// only remembered during the walk and carried out after the list has ended. peopleJoin then deals
// with the firewall, stops the running session, starts the new one and opens the game window on
// it.
constexpr int32_t TEXT_NOBODY = 144;        // "Ei muita pelaajia paikalla."
constexpr int32_t TEXT_IN_LAUNCHER = 145;   // "Launcherissa"
constexpr int32_t TEXT_JOIN_FAILED = 104;   // "Liittyminen epäonnistui: %s"

const float AWAY_COLOUR[4] = {0.95f, 0.75f, 0.25f, 1};
const float BUSY_COLOUR[4] = {0.92f, 0.36f, 0.32f, 1};

const CatalogGame* catalogGame(int32_t gameId) {
    if (gameId <= 0) return nullptr;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == gameId) return &g_catalog.live.games[i];
    return nullptr;
}

// The callback is optional; without one the game window counts as closed.
bool ownGameWindowOpen() { return g_chatLinks.gameWindowExists && g_chatLinks.gameWindowExists(g_chatLinks.user); }

void joinFailed(const char* reason) {
    LOGF(LOG_WARN, "views: joining failed: %s", reason);
    statusSet(uiText(TEXT_JOIN_FAILED), reason);
}

}  // namespace

// The game decides first and presence second: a player in a game gets its title in the accent
// colour even when set to away or busy. Free places appear only for an offered session, for
// example "(2/4)" after the title.
void personLine(const OnlineUser* user, PersonLine* out) {
    memset(out, 0, sizeof *out);
    const float* colour = g_themeColors.accent;
    if (user->gameId <= 0) {
        // A presence outside the cases below keeps this text and the accent colour.
        int32_t text = 139;
        switch (user->presence) {
        case ACCOUNT_ONLINE: text = TEXT_IN_LAUNCHER; colour = g_themeColors.textDim; break;
        case ACCOUNT_HIDDEN: text = 140; colour = g_themeColors.textDim; break;
        case ACCOUNT_AWAY: text = 141; colour = AWAY_COLOUR; break;
        case ACCOUNT_BUSY: text = 142; colour = BUSY_COLOUR; break;
        default: break;
        }
        // The text goes through "%s" so that a percent sign in it is not read as a format, and a
        // long one is cut to the buffer.
        snprintf(out->text, sizeof out->text, "%s", uiText(text));
    } else if (!user->sessionOffered) {
        snprintf(out->text, sizeof out->text, "%s", user->gameTitle);
    } else {
        const CatalogGame* game = catalogGame(user->gameId);
        if (game) {
            char players[64];
            playerCountText(game, players);
            snprintf(out->text, sizeof out->text, "%s  %s (%d/%d)", user->gameTitle, players, user->players,
                     user->maxPlayers);
        } else {
            snprintf(out->text, sizeof out->text, "%s (%d/%d)", user->gameTitle, user->players, user->maxPlayers);
        }
    }
    memcpy(out->colour, colour, sizeof out->colour);
}

bool personCanJoin(const OnlineUser* user, bool ownGameWindow) {
    // The last free place still counts: 3 of 4 players can be joined, 4 of 4 cannot.
    return user->sessionOffered && !ownGameWindow && user->players < user->maxPlayers;
}

void joinHostAddress(const OnlineUser* user, char out[JOIN_ADDRESS_MAX]) {
    snprintf(out, JOIN_ADDRESS_MAX, "%s:%d", user->sessionAddress, user->sessionPort);
}

// Each byte comes from two hex digits, high one first, so "a3" becomes 10 * 16 + 3 = 163. The
// length must be exactly 64 digits. A bad digit stops the loop with the earlier bytes already
// written, so the key may be used only when null is returned.
const char* joinHostKey(const OnlineUser* user, uint8_t key[JOIN_KEY_BYTES]) {
    const char* hex = user->sessionKey;
    if (!hex[0]) return "the host did not publish a join key";
    if (strlen(hex) != 2 * JOIN_KEY_BYTES) return "the host public key is not valid";
    for (size_t i = 0; i < JOIN_KEY_BYTES; i++) {
        int hi = hexDigitValue(hex[2 * i]), lo = hexDigitValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return "the host public key is not valid";
        key[i] = (uint8_t)(hi << 4 | lo);
    }
    return nullptr;
}

bool peopleJoin(const OnlineUser* user) {
    // Closed ports would swallow the session's traffic: open them first.
    if (firewallState() != FIREWALL_OPEN) {
        // This press only asks for the firewall opening; the player has to press join again once
        // the ports are open.
        firewallOpen();
        return false;
    }
    // A running session is stopped before g_session is handed to the new join. It stays stopped if
    // that join then fails.
    netStop();
    char address[JOIN_ADDRESS_MAX];
    joinHostAddress(user, address);
    char reason[NET_ERROR_TEXT] = "";
    if (!netJoinStart(&g_session, user->userId, user->gameTitle, g_account.name, address, user->sessionKey, reason,
                      sizeof reason)) {
        joinFailed(reason);
        return false;
    }
    // The window shows the host's picture and collects input through these pointers into
    // g_session, so they are set before it opens.
    g_gameWindow.guest = &g_session.pictureView;
    g_gameWindow.guestInput = &g_session.input;
    statusSet("%s", uiText(100));
    gameWindowOpen(&g_launcher, user->gameTitle[0] ? user->gameTitle : user->name);
    return true;
}

void peopleColumnDraw(UiContext* ctx, LauncherApp* launcher, float x, float w, float h) {
    float px = ctx->globals ? ctx->globals->padding[0] : 8.0f;
    float sy = ctx->globals ? ctx->globals->spacing[1] : 6.0f;
    float x0 = x + 1.6f * px, cw = w - 3.2f * px;
    float y0 = 84 + 1.5f * sy;
    // Written as a negation so that a NaN width also ends here.
    if (!(cw > 0)) return;
    // The notice pushes the list down by its own height, so y0 is final only after this line.
    if (firewallState() != FIREWALL_OPEN) y0 += firewallNoticeDraw(ctx, x0, y0, cw) + sy;

    int32_t others = 0;
    for (uint32_t i = 0; i < g_account.onlineCount; i++)
        if (!g_account.online[i].self) others++;
    // The count leaves out the player's own record, so a list holding just that one shows the
    // empty text.
    if (others == 0) {
        UiFont* font = contextFont(ctx);
        float th = 0;
        textWrapMeasure(font, uiText(TEXT_NOBODY), nullptr, &th, cw);
        textDrawWrapped(ctx->renderer, font, uiText(TEXT_NOBODY), 0, 0, g_themeColors.textDim, x0, y0 + sy, cw, th);
        return;
    }

    float grab = ctx->globals ? fmaxf(ctx->globals->dock_splitter_grab, ctx->globals->splitter_width) : 6.0f;
    float areaW = cw - 0.5f * grab;
    if (!(areaW > 0) || !(h - y0 > 0)) return;
    contextSetCursorX(ctx, x0);
    contextSetCursorY(ctx, y0);
    ScrollArea area;
    beginScrollArea(&area, ctx, "sessions", &launcher->peopleScroll, areaW, h - y0);
    bool gameWindow = ownGameWindowOpen();
    const OnlineUser* join = nullptr;
    for (uint32_t i = 0; i < g_account.onlineCount; i++) {
        const OnlineUser* user = &g_account.online[i];
        if (user->self) continue;
        float rx = contextCursorX(ctx), ry = contextCursorY(ctx);
        // Rows outside the view are not built or drawn, but the layoutAdvance below still counts
        // them, which keeps the scroll height and the later rows in place.
        if (ry + PEOPLE_ROW_HEIGHT >= area.viewY && ry <= area.viewY + area.viewH) {
            PersonLine line;
            personLine(user, &line);
            SessionRow row = {};
            row.id = user->userId;
            row.name = user->name;
            row.avatarUrl = user->avatar;
            row.status = line.text;
            row.statusColour = line.colour;
            // For a hidden player the status is not taken from the badge.
            row.statusFollowsBadge = user->presence != ACCOUNT_HIDDEN;
            row.badgeCount = chatUnreadOf(&g_chat, user->userId);
            row.canJoin = personCanJoin(user, gameWindow);
            const float rect[4] = {rx, ry, area.viewW, PEOPLE_ROW_HEIGHT};
            SessionRowResult result = sessionRowDraw(ctx, &row, rect);
            // One action per row: the join button wins over the face, and the face over the rest
            // of the row.
            if (result.joinClicked) join = user;
            else if (result.faceClicked && user->userId > 0 && launcher->app) profileWindowAsk(user->userId);
            else if (result.rowClicked) chatWindowOpen(user->userId);
        }
        layoutAdvance(ctx, area.viewW, PEOPLE_ROW_HEIGHT, 0);
    }
    endScrollArea(ctx, &launcher->peopleScroll, &area);
    // After the list: the firewall opening or a failed join changes the
    // status line, never the list being walked.
    if (join) {
        // A copy, so that the join does not depend on a pointer into the account's online list.
        OnlineUser copy = *join;
        peopleJoin(&copy);
        contextRequestRedraw(ctx);
    }
}
