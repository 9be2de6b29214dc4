// The profile window "Profiili": a child window of the launcher that shows
// any user's profile. Opened on the window loop's pass after something asked
// for it, drawn on its own frames beside the main window, closed by Escape,
// the window's close button, signing out or shutdown.
#include <cstring>

#include "account/account.h"
#include "app/http_curl.h"
#include "ui/window_mgr.h"
#include "base/text.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "images/images.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/profile.h"

// A request is no more than a stored user id. profileWindowAsk writes it, and the next
// profileFrame takes it, opens the window if there is none and points g_profileWindow at that
// user. The same profileFrame then draws one frame between contextBegin and contextFrameEnd.
// Escape, a close request and a quit request all end in profileWindowClose, which lets go of the
// view's transfers before it closes the child window.
constexpr int32_t PROFILE_WINDOW_WIDTH = 1000, PROFILE_WINDOW_HEIGHT = 720;
constexpr int32_t PROFILE_WINDOW_MIN_WIDTH = 720, PROFILE_WINDOW_MIN_HEIGHT = 520;
constexpr int32_t PROFILE_WINDOW_SCREEN_SHARE = 90;  // percent of the screen the window may take, room for its frame
constexpr int32_t TEXT_PROFILE_WINDOW_TITLE = 2;  // "Profiili"

// The request holds a single id, so a second ask before the next frame replaces the first. Ids of
// 0 or below are dropped because 0 in that field means nobody is asked for.
void profileWindowAsk(int32_t userId) {
    if (userId <= 0 || !g_account.loggedIn || !g_launcher.app || !g_launcher.main) return;
    g_launcher.profileWindowRequest = userId;
}

static bool profileWindowOpen(LauncherApp* launcher) {
    if (launcher->profileWindow) return true;
    float s = contextScale(launcher->main);
    // A scale near zero would give a window without size, so it counts as 1. At a scale of 1.5 the
    // wanted size becomes 1500 by 1080.
    if (s < 0.01f) s = 1.0f;
    int width = (int)(PROFILE_WINDOW_WIDTH * s), height = (int)(PROFILE_WINDOW_HEIGHT * s);
    // Within the screen; when the compositor tells no screen size, within the
    // main window, which lies on it (the window's title bar stays reachable).
    int bw = 0, bh = 0;
    PlatformWindow* mainWindow = contextWindow(launcher->main);
    if (!windowScreenBounds(mainWindow, &bw, &bh) || bw <= 0 || bh <= 0) windowFramebufferSize(mainWindow, &bw, &bh);
    int minW = (int)(PROFILE_WINDOW_MIN_WIDTH * s), minH = (int)(PROFILE_WINDOW_MIN_HEIGHT * s);
    bw = bw * PROFILE_WINDOW_SCREEN_SHARE / 100;
    bh = bh * PROFILE_WINDOW_SCREEN_SHARE / 100;
    // The minimum wins over the screen share. At scale 1 a 1024 by 768 screen allows 921 by 691,
    // and the window takes that; a screen 700 wide allows 630, and the window still gets 720.
    if (bw > 0 && width > bw) width = bw > minW ? bw : minW;
    if (bh > 0 && height > bh) height = bh > minH ? bh : minH;
    UiContext* ctx = windowOpenChild(launcher->app, launcher->main, uiText(TEXT_PROFILE_WINDOW_TITLE), width, height);
    if (!ctx) {
        LOGF(LOG_WARN, "profile: the profile window could not be opened");
        return false;
    }
    launcher->profileWindow = ctx;
    // An empty remembered title differs from the one wanted, so the first drawn frame sets the
    // window's title.
    launcher->profileWindowTitle[0] = 0;
    if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
    windowSetMinSize(contextWindow(ctx), (int)(PROFILE_WINDOW_MIN_WIDTH * s), (int)(PROFILE_WINDOW_MIN_HEIGHT * s));
    windowMakeCurrent(contextWindow(launcher->main));
    return true;
}

void profileFrame() {
    LauncherApp* launcher = &g_launcher;
    int32_t wanted = launcher->profileWindowRequest;
    if (wanted > 0) {
        // Cleared before the window is opened, so a failed opening is not tried again on every
        // frame.
        launcher->profileWindowRequest = 0;
        if (profileWindowOpen(launcher)) {
            // Compared before profileRequest gets the new id. Asking again for the same user keeps
            // the scroll position, even after a close, since profileWindowClose leaves userId and
            // scroll alone.
            bool other = g_profileWindow.userId != wanted;
            profileRequest(&g_profileWindow, wanted, other);
            if (other) {
                memset(&g_profileWindow.scroll, 0, sizeof g_profileWindow.scroll);
                launcher->profileWindowTitle[0] = 0;
            }
            contextRequestRedraw(launcher->profileWindow);
        }
    }
    UiContext* ctx = launcher->profileWindow;
    if (!ctx) return;
    if (!contextBegin(ctx)) {
        if (contextCloseRequested(ctx) || contextQuitRequested(ctx)) profileWindowClose();
        return;
    }
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
        // The frame has already begun, so it must end while its context still exists;
        // profileWindowClose gives that context up.
        contextFrameEnd(ctx);
        profileWindowClose();
        return;
    }
    themeColorsGet(ctx);
    fontSetFor(ctx);
    float w = contextViewWidth(ctx), h = contextViewHeight(ctx);
    SkinDrawParams backdrop;
    memset(&backdrop, 0, sizeof backdrop);
    backdrop.w = w;
    backdrop.h = h;
    contextSkinDraw(ctx, "rv_backdrop", &backdrop);
    profileRequest(&g_profileWindow, g_profileWindow.userId, 0);
    float padY = ctx->globals ? ctx->globals->padding[1] : 8.0f;
    profilePageDraw(ctx, &g_profileWindow, 0, 2 * padY, 0, 0, w, h);
    const char* title = g_profileWindow.name[0] ? g_profileWindow.name : uiText(TEXT_PROFILE_WINDOW_TITLE);
    if (strcmp(title, launcher->profileWindowTitle) != 0) {
        strCopy(launcher->profileWindowTitle, title, sizeof launcher->profileWindowTitle);
        windowSetTitle(contextWindow(ctx), launcher->profileWindowTitle);
    }
    if (imagesPump(ctx)) contextRequestRedraw(ctx);
    contextFrameEnd(ctx);
}

// Works without an open window too: the pending request and the transfers are dropped before the
// early return. Both transfer pointers become null so that a second call does not release them
// again.
void profileWindowClose() {
    LauncherApp* launcher = &g_launcher;
    launcher->profileWindowRequest = 0;
    ProfileView* view = &g_profileWindow;
    if (view->fetch) httpRelease(view->fetch);
    if (view->removal) httpRelease(view->removal);
    view->fetch = view->removal = nullptr;
    view->state = PROFILE_NONE;
    if (!launcher->profileWindow) return;
    // The fonts are looked up by the window's context, so they go before the window does.
    fontSetFreeFor(launcher->profileWindow);
    windowCloseChild(launcher->app, launcher->profileWindow);
    launcher->profileWindow = nullptr;
    launcher->profileWindowTitle[0] = 0;
    windowMakeCurrent(contextWindow(launcher->main));
}
