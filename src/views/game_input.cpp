// Input routing of the game window: bindings first, then keys into the game;
// the pointer is locked to the picture by a left click inside it, and that
// click stays out of the game until its button is let go. The lock counts
// from the moment the window system says it holds the pointer, not from the
// request: until then the game follows the pointer over the picture.
#include "views/game_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/state.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "base/store.h"
#include "game/run.h"
#include "net/guest_input.h"
#include "play/current.h"
#include "play/input.h"
#include "play/screenshot.h"
#include "prefs/prefs.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/game_window.h"
#include "views/kit.h"
#include "base/text.h"

// ---- rules ----

bool bindingMatches(int32_t binding, int32_t usage, uint32_t modifiers) {
    // 0 stands for no binding; without this test a usage of 0 with no modifiers would match it.
    if (binding == 0) return false;
    // The modifiers must be equal, not just included: one more modifier held down makes the match
    // fail.
    return usage == (binding & BINDING_CODE_MASK) &&
           (int32_t)(modifiers & PLATFORM_MOD_MASK) == ((binding >> BINDING_MODIFIER_SHIFT) & 15);
}

GameKeyRoute gameKeyRoute(int32_t usage, uint32_t modifiers, bool ownGame, bool locked, int32_t shotBinding,
                          int32_t releaseBinding) {
    // Bindings are tried before the range test, so a bound code outside 1 to 255 still works. The
    // screenshot key counts only in the own game and the release key only while locked; otherwise
    // they pass to the game like other keys.
    if (ownGame && bindingMatches(shotBinding, usage, modifiers)) return GAME_KEY_SCREENSHOT;
    if (locked && bindingMatches(releaseBinding, usage, modifiers)) return GAME_KEY_RELEASE;
    if (usage < 1 || usage > 255) return GAME_KEY_DROP;
    return GAME_KEY_PASS;
}

bool gameMouseReleases(int32_t releaseBinding, bool releaseMiddle, uint32_t modifiers, bool middlePress,
                       bool backPress, bool forwardPress) {
    int32_t code = releaseBinding & BINDING_CODE_MASK;
    // A bound button needs its exact modifiers, while releaseMiddle below works with whatever
    // modifiers are held.
    if (releaseBinding != 0 && (int32_t)(modifiers & PLATFORM_MOD_MASK) == ((releaseBinding >> BINDING_MODIFIER_SHIFT) & 15)) {
        if ((code == BINDING_MIDDLE && middlePress) || (code == BINDING_BACK && backPress) ||
            (code == BINDING_FORWARD && forwardPress))
            return true;
    }
    return releaseMiddle && middlePress;
}

// Scales pointer movement so that crossing the full frame is worth 320 units. A box 960 wide gives
// 0.333; if it shows a crop half as wide as PLAY_FRAME_WIDTH, the same way across covers half the
// frame and the factor is 0.167.
float gameMotionScale(float boxWidth, int nativeWidth, int nativeHeight, int cropWidth) {
    if (boxWidth <= 0) return 0;
    if (nativeWidth > 0 && nativeHeight > 0 && cropWidth > 0)
        return 320.0f * (float)cropWidth / (boxWidth * (float)PLAY_FRAME_WIDTH);
    return 320.0f / boxWidth;
}

// Sends whole units and carries the fraction to the next call, so slow movement is not lost. With
// f 0.4 and three moves of 1 the sums are 0.4, 0.8 and 1.2: 0, 0 and 1 are sent and 0.2 remains.
// truncf rounds towards zero, so both directions behave alike.
void gameMotionStep(float* remainderX, float* remainderY, float dx, float dy, float f, int* ix, int* iy) {
    *remainderX += dx * f;
    *remainderY += dy * f;
    *ix = (int)truncf(*remainderX);
    *iy = (int)truncf(*remainderY);
    *remainderX -= (float)*ix;
    *remainderY -= (float)*iy;
}

bool gameHintText(int32_t releaseBinding, bool releaseMiddle, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    // The middle button, by either setting, has a text of its own and needs no key name.
    if (releaseMiddle || (releaseBinding & BINDING_CODE_MASK) == BINDING_MIDDLE) {
        snprintf(out, size < GAME_HINT_TEXT_MAX ? size : GAME_HINT_TEXT_MAX, "%s", uiText(353));
        return true;
    }
    if (releaseBinding == 0) return false;
    char name[64];
    prefsKeyName(releaseBinding, name, sizeof name);
    // This user text is itself the format, so it may ask for nothing but the one string.
    snprintf(out, size < GAME_HINT_TEXT_MAX ? size : GAME_HINT_TEXT_MAX, uiText(355), name);
    return true;
}

// ---- the pass ----

static void pictureGeometry(PlaySession* session, bool own, int* nativeWidth, int* nativeHeight, int* cropWidth) {
    *nativeWidth = *nativeHeight = *cropWidth = 0;
    // Without an own game all three sizes stay 0, and gameMotionScale then takes the whole box as
    // the picture.
    if (!own) return;
    std::lock_guard<std::mutex> lock(session->frameMutex);
    *nativeWidth = session->nativeWidth;
    *nativeHeight = session->nativeHeight;
    *cropWidth = session->cropWidth;
}

// Handles one pass of input: keys, then buttons and release, then the request for the lock, then
// motion. The own running game comes before a connected guest; with neither, nothing is sent, but
// the lock still works.
void playInput(UiContext* ctx) {
    GameWindowState* state = &g_gameWindow;
    PlaySession* session = &g_play;
    GuestInput* guest = state->guestInput;
    const bool own = session->state == PLAY_RUNNING;
    bool guestOn = false;
    if (!own && guest && guest->lock) {
        // The guest thread moves the state word under the same lock.
        std::lock_guard<std::mutex> hold(*guest->lock);
        guestOn = guest->state == GUEST_CONNECTED;
    }

    // Keys.
    int32_t count = contextKeyLogCount(ctx);
    if (count > GAME_KEY_LOG_MAX) count = GAME_KEY_LOG_MAX;
    for (int32_t i = 0; i < count; i++) {
        const KeyLogEntry* e = contextKeyLogEntry(ctx, i);
        if (!e || e->repeat) continue;
        // locked is read anew for each entry, so keys logged after a release key in the same pass
        // are already routed as unlocked.
        GameKeyRoute route = gameKeyRoute(e->hidUsage, e->modifiers, own, state->locked != 0, g_prefs.shotBinding,
                                          g_prefs.releaseBinding);
        if (route == GAME_KEY_SCREENSHOT) {
            // Only the press takes a screenshot, but the key's release is kept from the game too
            // while the binding still matches.
            if (e->pressed) gameScreenshot(session, g_playRun.currentGame);
            continue;
        }
        if (route == GAME_KEY_RELEASE) {
            if (e->pressed) playRelease(ctx);
            continue;
        }
        if (route == GAME_KEY_DROP) continue;
        if (own) playKeyInject(session, e->hidUsage, e->pressed != 0);
        else if (guestOn) guestKeySend(guest, e->hidUsage, e->pressed != 0);
    }

    // Buttons and release.
    uint32_t buttons = contextPointerButtons(ctx);
    // A press is a bit set now and clear in the last pass: going from 1 to 5 is a middle press but
    // no new left press.
    bool middlePress = contextMiddleClicked(ctx) || ((buttons & 4u) && !(state->previousButtons & 4u));
    bool leftPress = (buttons & 1u) && !(state->previousButtons & 1u);
    // Stored only after both presses are worked out, as they compare with the old value.
    state->previousButtons = buttons;
    if (state->locked && gameMouseReleases(g_prefs.releaseBinding, g_prefs.releaseMiddle != 0, contextModifiers(ctx),
                                           middlePress, contextBackPressed(ctx) != 0, contextForwardPressed(ctx) != 0))
        playRelease(ctx);
    uint32_t gameButtons = buttons & 7u;

    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    int nativeWidth, nativeHeight, cropWidth;
    pictureGeometry(session, own, &nativeWidth, &nativeHeight, &cropWidth);
    float box[4];
    gamePictureBox(vw, vh, nativeWidth, nativeHeight, cropWidth, box);

    // Taking the lock: a press on the picture asks for it; the window system
    // may take the request and grant it later, or never.
    float x = contextPointerX(ctx), y = contextPointerY(ctx);
    const bool inside = x >= box[0] && y >= box[1] && x < box[0] + box[2] && y < box[1] + box[3];
    // A click also asks again while an earlier request has not been granted, since locked alone
    // does not mean the pointer is held.
    if (!(state->locked && contextPointerLocked(ctx)) && leftPress && inside) {
        state->locked = contextSetPointerLock(ctx, 1) ? 1 : 0;
        if (!state->locked) LOGF(LOG_WARN, "play: the pointer could not be locked to the game window");
        state->suppressed = gameButtons;
        state->remainderX = state->remainderY = 0;
    }
    const bool lockedNow = state->locked && contextPointerLocked(ctx);
    // Runs once for each grant, not in each locked pass, so the hint's time is not started over.
    if (lockedNow && !state->lockActive) {
        state->lockActive = 1;
        int releases = g_stateStore ? stateGetInt(g_stateStore, "play.releases", 0) : 0;
        // A deadline of 0 has already passed for playHintDraw, so a player with enough counted
        // releases gets no hint.
        state->hintDeadlineNs = releases > GAME_HINT_RELEASES ? 0 : clockNowNs() + GAME_HINT_NS;
        state->remainderX = state->remainderY = 0;
        // Forgets the pointer's old place, so the first pass after the lock does not count the
        // distance from it as motion.
        state->pointerKnown = 0;
        LOGF(LOG_INFO, "play: the pointer is locked to the game window");
    } else if (!lockedNow && state->lockActive) {
        // Reached when the hold ended without playRelease, which clears lockActive itself.
        state->lockActive = 0;
        state->remainderX = state->remainderY = 0;
    }

    // Motion.
    float dx = 0, dy = 0;
    contextRelativeMotion(ctx, &dx, &dy);
    // Motion still pending goes out first with the last buttons, so that it is not joined to a new
    // button state.
    if (own && (session->mouse.pendingDx || session->mouse.pendingDy))
        mouseInject(session, session->inputDisplay, &session->mouse,
                    MouseInput{0, 0, session->mouse.lastButtons, 0});
    const float f = gameMotionScale(box[2], nativeWidth, nativeHeight, cropWidth);
    if (lockedNow) {
        contextSetCursorShape(ctx, 1);
        // A button leaves the mask once it is up. The click that took the lock gives suppressed 1
        // and sends 1 & ~1 = 0; after it is let go the mask is 0, and the next left click is sent
        // as 1.
        state->suppressed &= gameButtons;
        int ix, iy;
        gameMotionStep(&state->remainderX, &state->remainderY, dx, dy, f, &ix, &iy);
        uint32_t sent = gameButtons & ~state->suppressed;
        int wheel = (int)lroundf(contextScrollY(ctx));
        if (own) mouseInject(session, session->inputDisplay, &session->mouse, MouseInput{ix, iy, sent, wheel});
        else if (guestOn) guestMouseSend(guest, ix, iy, (uint8_t)sent, wheel);
    } else {
        // No lock (asked for and not granted, refused, or released): the
        // game follows the pointer across the picture, with no buttons.
        int ix = 0, iy = 0;
        // The first pass inside only notes the place; motion counts from the second, so entering
        // the picture makes no jump.
        if (inside && state->pointerKnown)
            gameMotionStep(&state->remainderX, &state->remainderY, x - state->pointerX, y - state->pointerY, f, &ix,
                           &iy);
        state->pointerKnown = inside ? 1 : 0;
        state->pointerX = x;
        state->pointerY = y;
        if (own) {
            // A still pointer sends nothing, except when buttons were last sent as held: one call
            // with 0 lets them go.
            if (ix || iy || session->mouse.lastButtons != 0)
                mouseInject(session, session->inputDisplay, &session->mouse, MouseInput{ix, iy, 0, 0});
        } else if (guestOn) {
            guestMouseSend(guest, ix, iy, 0, 0);
        }
    }
}

void playRelease(UiContext* gameWindow) {
    // A request the window system never granted held no pointer: it is
    // withdrawn, but nothing was released.
    bool held = g_gameWindow.lockActive || (gameWindow && contextPointerLocked(gameWindow));
    // held had to be worked out first, because the lock and the flag it reads are cleared from
    // here on. Without a window the flags are still reset.
    if (gameWindow) contextSetPointerLock(gameWindow, 0);
    g_gameWindow.locked = 0;
    g_gameWindow.lockActive = 0;
    if (!held) return;
    if (g_stateStore) {
        int releases = stateGetInt(g_stateStore, "play.releases", 0);
        // The count stops at PLAY_RELEASES_MAX; playInput reads it to decide whether the hint is
        // still shown.
        if (releases < PLAY_RELEASES_MAX) stateSetInt(g_stateStore, "play.releases", releases + 1);
    }
    logWrite(LOG_INFO, __FILE__, __LINE__, "playRelease", "play: the pointer is released");
}

void playHintDraw(UiContext* ctx) {
    GameWindowState* state = &g_gameWindow;
    if (!state->lockActive || !contextPointerLocked(ctx) || clockNowNs() >= state->hintDeadlineNs) return;
    char text[GAME_HINT_TEXT_MAX];
    if (!gameHintText(g_prefs.releaseBinding, g_prefs.releaseMiddle != 0, text, sizeof text)) return;
    UiFont* font = fontSetFace(ctx, FACE_BOLD);
    if (!font) return;
    Renderer* r = contextRenderer(ctx);
    ThemeGlobals* g = contextGlobals(ctx);
    float px = g ? g->padding[0] : 8.0f, py = g ? g->padding[1] : 4.0f;
    float tw = textWidthStr(font, text), lh = fontLineHeight(font);
    // Moves left by the box's inner margin so that the text itself is centred: view 1000, text 200
    // and px 8 put the box at 376, 248 wide, and the text at 400.
    float x = (contextViewWidth(ctx) - tw) * 0.5f - 3 * px, y = 4 * py;
    float w = tw + 6 * px, h = lh + 4 * py;
    const float fill[4] = {0.02f, 0.025f, 0.02f, 0.85f};
    rendererFillRoundRect(r, fill, x, y, w, h, 6);
    rendererStrokeRect(r, g_themeColors.accent, x, y, w, h);
    textDrawStr(r, font, text, g_themeColors.text, x + 3 * px, textCenterY(font, y + 2 * py, lh));
    // Asks for a frame at the deadline, or the hint could stay on screen until something else
    // caused a redraw.
    contextRequestRedrawAt(ctx, state->hintDeadlineNs);
}
