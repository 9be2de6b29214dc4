// One frame of the main window: the application tick, the backdrop, then the
// sign-in panel or the signed-in layout (page, top bar, overlays) and last
// the frame's navigation record.
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "controls/image.h"
#include "controls/scroll_area.h"
#include "controls/scrollbar.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "install/install.h"
#include "library/library.h"
#include "account/account.h"
#include "base/status.h"
#include "net/session.h"
#include "game/end.h"
#include "game/stop.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/account_area.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/discussion.h"
#include "views/downloads.h"
#include "views/game_page.h"
#include "views/browse.h"
#include "views/home.h"
#include "views/kit.h"
#include "views/library_list.h"
#include "views/nav.h"
#include "views/people.h"
#include "views/profile.h"
#include "base/text.h"
#include "views/toast.h"
#include "views/trailer.h"

// Runs one frame of the window in mainWindowFrame, whose order matters: installs and quitting,
// colours and fonts, the backdrop, then the sign-in panel or the signed-in layout. Signed in,
// navigation and ended sessions are settled first and the library list is refilled; then the
// current page's row in PAGE_ROWS draws it, followed by the top bar, splitters, toast and viewers.
// The helpers share g_launcher and change it directly, so a column width dragged late in the frame
// reaches the page in the next one. An open viewer takes the pointer press before the pages can
// see it.
constexpr float COLUMN_MIN = 200.0f;
constexpr float COLUMN_MAX = 520.0f;
constexpr float PAGE_MIN = 560.0f;  // what the page keeps between the two columns
constexpr float BAND_HEIGHT = 20.0f;
constexpr uint32_t KEY_CODE_Q = 113;
constexpr int32_t TEXT_JOIN_FAILED = 104;  // "Liittyminen epäonnistui: %s"
constexpr int32_t TEXT_KICKED = 397;       // "Isäntä poisti sinut pelistä."

// The viewer owns the url strings and their array. An index of -1 is what marks it closed for the
// rest of the frame, and with the count at 0 a second close does nothing more.
static void viewerClose(ImageViewer* viewer) {
    for (int32_t i = 0; i < viewer->count; i++) free(viewer->urls[i]);
    free(viewer->urls);
    viewer->urls = nullptr;
    viewer->count = 0;
    viewer->index = -1;
}

// ---- the pages ----

// Where a page draws this frame.
struct PageFrame {
    float rect[4];    // under the top bar, left of the people column when it is shown
    float windowH;    // the whole view's height
    bool viewerOpen;  // the picture viewer or the trailer covers the page
};

static void homePageDraw(UiContext* ctx, LauncherApp*, const PageFrame* frame) { homePage(ctx, frame->rect); }

static void browsePageDraw(UiContext* ctx, LauncherApp*, const PageFrame* frame) { selaaPage(ctx, frame->rect); }

static void libraryPageDraw(UiContext* ctx, LauncherApp* launcher, const PageFrame* frame) {
    // Keys come before the drawing, so the page and the column show the new selection in this same
    // frame. The arrows apply while the pointer is left of the column's edge; under an open viewer
    // the list gets no keys, as the viewer uses the arrows itself.
    if (!frame->viewerOpen)
        libraryListKeys(ctx, launcher, contextPointerX(ctx) < launcher->libraryColumnWidth);
    float lw = launcher->libraryColumnWidth;
    float wp = frame->rect[2], h = frame->windowH;
    gamePageDraw(ctx, lw, TOP_BAR_HEIGHT, wp - lw, h - TOP_BAR_HEIGHT);
    libraryColumnDraw(ctx, launcher, lw, h);
}

static void discussionPageDraw(UiContext* ctx, LauncherApp* launcher, const PageFrame* frame) {
    discussionPage(ctx, launcher, frame->rect);
}

static void ownProfileDraw(UiContext* ctx, LauncherApp*, const PageFrame* frame) {
    // Asked for on each draw with the id of the account signed in at that moment, before the page
    // is painted from g_profilePage.
    profileRequest(&g_profilePage, g_account.userId, 0);
    const float* r = frame->rect;
    profilePageDraw(ctx, &g_profilePage, 1, 56, r[0], r[1], r[2], r[3]);
}

// What the frame and the top bar need to know of a page. A new page takes a row here and a draw
// function with this signature; the tab, the columns and the drawing then follow from the row.
struct PageRow {
    LauncherPage page;
    int32_t tabText;   // text id of the page's tab
    bool sideColumns;  // the library and people columns with their bands and grips
    void (*draw)(UiContext* ctx, LauncherApp* launcher, const PageFrame* frame);
};

// The main window's pages in tab order; a row's place is its page number.
static constexpr PageRow PAGE_ROWS[] = {
    {PAGE_HOME, 146, false, homePageDraw},            // "Etusivu"
    {PAGE_BROWSE, 444, false, browsePageDraw},        // "Selaa"
    {PAGE_LIBRARY, 0, true, libraryPageDraw},         // "Kirjasto"
    {PAGE_DISCUSSION, 1, false, discussionPageDraw},  // "Keskustelu"
    {PAGE_PROFILE, 2, false, ownProfileDraw},         // "Profiili"
};

// Evaluated by the static_assert below, so a misplaced row stops the build: with the first two
// rows exchanged, PAGE_ROWS[0].page would no longer be 0. pageRow and the tab loop index the table
// by page number and depend on this.
static constexpr bool pageRowsInOrder() {
    for (int32_t i = 0; i < PAGE_COUNT; i++)
        if (PAGE_ROWS[i].page != i) return false;
    return true;
}
static_assert(sizeof PAGE_ROWS / sizeof PAGE_ROWS[0] == PAGE_COUNT, "one row for every page");
static_assert(pageRowsInOrder(), "each page's row at its page number");

// The row of a page, null for a number that is no page.
static const PageRow* pageRow(int32_t page) { return page >= 0 && page < PAGE_COUNT ? &PAGE_ROWS[page] : nullptr; }

// ---- the top bar ----

static void topBar(UiContext* ctx, LauncherApp* launcher, float w) {
    skinBox(ctx, "rv_topbar", 0, 0, w, TOP_BAR_HEIGHT, 0);
    float px = padX(ctx);
    float backX = 1.6f * px;
    const NavHistory* history = &launcher->history;
    // Back needs an entry before the position and forward one after it: with 3 entries, position 1
    // enables both and position 2 only back.
    if (chevronButton(ctx, "back", -1, history->position > 0, backX, 15, 34, 34)) navStep(ctx, launcher, -1);
    float forwardX = backX + 40;
    if (chevronButton(ctx, "forward", 1, history->position + 1 < history->count, forwardX, 15, 34, 34))
        navStep(ctx, launcher, 1);
    // The 34 is the forward button's width, the rest a gap: with px 10 back starts at 16, forward
    // at 56 and the first tab at 114.
    float x = forwardX + 2.4f * px + 34;
    UiFont* font = fontSetFace(ctx, FACE_TITLE);
    for (int32_t page = 0; page < PAGE_COUNT; page++) {
        char label[64];
        strFoldUpper(uiText(PAGE_ROWS[page].tabText), label, sizeof label);
        // The letter spacing of 1.4 must be the same here and in textDrawSpaced, or the label
        // would not sit centred between the 1.3 px margins.
        float textW = textWidthSpaced(font, label, 1.0f, 1.4f);
        float tabW = 2.6f * px + textW;
        // The tabs share the name "page", so the pushed number is what tells their control ids
        // apart.
        contextPushId(ctx, (uint32_t)(page + 1));
        ControlId id = contextHashId(ctx, "page");
        contextPopId(ctx);
        ControlInteraction in = {};
        ControlRect rect = {x, 0, tabW, TOP_BAR_HEIGHT};
        // Read before the press is handled, so a tab clicked now keeps its old colour for this
        // pass.
        bool current = launcher->page == page;
        if (controlInteractPress(ctx, id, rect, 1, current, &in)) pageTabClick(ctx, launcher, page);
        // The painted box is 0.65 px narrower on both sides than the area that takes the press, so
        // neighbouring tabs leave no dead gap between them.
        skinBox(ctx, "rv_nav", x + 0.65f * px, 0, tabW - 1.3f * px, TOP_BAR_HEIGHT, in.state & (2 | 4 | 32));
        const float* colour = current ? g_themeColors.highlight : (in.hot ? g_themeColors.text : g_themeColors.textDim);
        float ty = textCenterY(font, 0, TOP_BAR_HEIGHT);
        textDrawSpaced(ctx->renderer, font, label, colour, x + 1.3f * px, ty, 1.0f, 1.4f);
        x += tabW;
    }
    // accountAreaDraw fills places and has to run first, since the downloads button is positioned
    // from them.
    TopBarPlaces places;
    accountAreaDraw(ctx, launcher, w, x, &places);
    downloadsButtonDraw(ctx, launcher, places.chatX - spaceX(ctx), places.avatarX + AVATAR_BOX, w);
}

// ---- the picture viewer ----

static void imageViewerDraw(UiContext* ctx, LauncherApp* launcher, float w, float h, bool pressed) {
    ImageViewer* viewer = &launcher->viewer;
    if (viewer->index < 0) return;
    // Past this test count is at least 1 and index lies inside urls, which the modulo and the
    // lookup below depend on.
    if (viewer->index >= viewer->count) {
        viewerClose(viewer);
        return;
    }
    // pressed comes from the caller, because the pointer was already reset for this frame; a press
    // anywhere closes the viewer.
    if (contextKeyPressed(ctx, KEY_ESCAPE) || pressed) {
        viewerClose(viewer);
        contextRequestRedraw(ctx);
        return;
    }
    // Wraps at both ends: with 5 pictures Right at 4 gives 0, and Left at 0 gives (0 + 4) % 5 = 4.
    // Adding count first keeps the remainder from going negative.
    if (contextKeyPressed(ctx, KEY_RIGHT)) viewer->index = (viewer->index + 1) % viewer->count;
    if (contextKeyPressed(ctx, KEY_LEFT)) viewer->index = (viewer->index + viewer->count - 1) % viewer->count;
    const float dim[4] = {0, 0, 0, 0.88f};
    rendererFillRect(ctx->renderer, dim, 0, 0, w, h);
    const char* url = viewer->urls[viewer->index];
    Texture* picture = imageGetAt(&g_imageCache, url, IMAGE_LARGE, viewer->localFiles);
    // The preview stands in when the cache gives no texture for the large picture.
    if (!picture) picture = imageGetAt(&g_imageCache, url, IMAGE_PREVIEW, viewer->localFiles);
    float bx = 0.06f * w, by = 0.06f * h, bw = 0.88f * w, bh = 0.82f * h;
    if (picture) {
        int32_t tw = textureWidth(picture), th = textureHeight(picture);
        if (tw > 0 && th > 0) {
            // The smaller ratio fits the whole picture in the box. In a 1000 by 800 view the box
            // is 880 by 656; a 1760 by 656 picture gets k 0.5, becomes 880 by 328 and is centred
            // with 164 above and below. Small pictures are enlarged, as k has no upper limit.
            float k = fminf(bw / (float)tw, bh / (float)th);
            float dw = (float)tw * k, dh = (float)th * k;
            const float white[4] = {1, 1, 1, 1};
            rendererDrawTexture(ctx->renderer, picture, white, bx + (bw - dw) / 2, by + (bh - dh) / 2, dw, dh, 0, 0, 1,
                                1);
        }
    }
    char counter[32];
    snprintf(counter, sizeof counter, "%d / %d", viewer->index + 1, viewer->count);
    UiFont* base = contextFont(ctx);
    float cw = textWidthSpaced(base, counter, 1.0f, 0.0f);
    uiTextDraw(ctx, base, counter, g_themeColors.textDim, (w - cw) / 2, by + bh + 12, 28);
}

// ---- the frame ----

// Back and forward from the mouse's side buttons, Alt with the arrows, and
// Backspace while no control takes keys.
static void backForward(UiContext* ctx, LauncherApp* launcher) {
    uint32_t mods = contextModifiers(ctx);
    bool back = ctx->backPressed || ((mods & PLATFORM_MOD_ALT) && contextKeyPressed(ctx, KEY_LEFT)) ||
                (!focusAny(ctx) && contextKeyPressed(ctx, KEY_BACKSPACE));
    bool forward = ctx->forwardPressed || ((mods & PLATFORM_MOD_ALT) && contextKeyPressed(ctx, KEY_RIGHT));
    if (!back && !forward) return;
    // With a viewer or a trailer on show, either direction closes it and the history stays where
    // it is. This runs before imageViewerDraw, so Alt with an arrow closes the viewer and does not
    // also turn the picture.
    if (launcher->viewer.index >= 0) {
        viewerClose(&launcher->viewer);
    } else if ((launcher->trailer.state == 1 || launcher->trailer.state == 2) && launcher->trailer.hasFrame) {
        // The hook has to be called first, since the reset below wipes both it and its argument.
        if (launcher->trailer.closeHook) launcher->trailer.closeHook(launcher->trailer.closeArg);
        launcher->trailer = TrailerViewerState{};
    } else {
        // Back wins when both directions arrive in one frame.
        navStep(ctx, launcher, back ? -1 : 1);
    }
    contextRequestRedraw(ctx);
}

// A join that failed, or a shared game that the host ended or removed this
// guest from, says why on the status line and leaves the session idle,
// which also closes the guest's game window.
static void joinEndCheck() {
    if (!gameEnded(GAME_ENDED_SESSION)) return;
    // The text is copied under the session's lock and used after its release, so the status call
    // and netStop run without holding it.
    char error[NET_ERROR_TEXT];
    {
        std::lock_guard<std::mutex> hold(g_session.lock);
        snprintf(error, sizeof error, "%s", g_session.error);
    }
    // A removal takes precedence over the error text, which is then not shown.
    if (g_session.kicked.load()) statusSet("%s", uiText(TEXT_KICKED));
    else statusSet(uiText(TEXT_JOIN_FAILED), error);
    // Comes last, after the reason has been read from the session.
    netStop();
}

// The library column gives way first. With w 1200, library 400 and people 300 the library may have
// 1200 - 300 - 560 = 340 and the people column keeps 300. At w 900 both end at COLUMN_MIN, which
// outranks PAGE_MIN: the page is left 500.
static void clampColumns(LauncherApp* launcher, float w) {
    float& lib = launcher->libraryColumnWidth;
    float& people = launcher->peopleColumnWidth;
    if (lib > w - people - PAGE_MIN) lib = fmaxf(w - people - PAGE_MIN, COLUMN_MIN);
    if (people > w - lib - PAGE_MIN) people = fmaxf(w - lib - PAGE_MIN, COLUMN_MIN);
}

void mainWindowFrame(UiContext* ctx) {
    LauncherApp* launcher = &g_launcher;
    int32_t frame = launcher->frameCount++;
    // Stands before the sign-in test, so it runs in signed-out frames too.
    installPump(ctx);
    if ((contextModifiers(ctx) & PLATFORM_MOD_CONTROL) && contextKeyPressed(ctx, KEY_CODE_Q)) {
        contextRequestQuit(ctx);
        return;
    }
    themeColorsGet(ctx);
    fontSetFor(ctx);
    float w = contextViewWidth(ctx), h = contextViewHeight(ctx);
    // The first frame skips the backdrop and asks for another frame at once.
    if (frame == 0) {
        contextRequestRedraw(ctx);
    } else {
        skinBox(ctx, "rv_backdrop", 0, 0, w, h, 0);
        backdropMarkDraw(ctx, &launcher->backdrop, w, h);
        // Unchanged while the pages above it move: the software target keeps it.
        rendererBackgroundEnd(contextRenderer(ctx));
    }
    // Signed out, the frame ends here: navigation, list, viewers and the navigation record are not
    // touched.
    if (!g_account.loggedIn) {
        signInPanel(ctx, launcher, w, h);
        return;
    }

    signInFormReset();
    backForward(ctx, launcher);
    // A postponed navigation is carried out before the page and its columns are looked up, so this
    // frame already draws its target.
    if (launcher->history.deferred) navDocumentOpen(ctx, launcher, &launcher->history.pending);
    // Worked out after backForward, which may just have closed the viewer or trailer.
    bool viewerOpen = launcher->viewer.index >= 0 ||
                      ((launcher->trailer.state == 1 || launcher->trailer.state == 2) && launcher->trailer.hasFrame);
    bool pressed = false;
    if (viewerOpen) {
        // The press is saved for imageViewerDraw and then cleared, so that a click on the picture
        // does not also hit a control of the page beneath.
        pressed = contextPointerPressed(ctx) != 0;
        contextPointerReset(ctx);
    }
    clampColumns(launcher, w);
    const PageRow* shown = pageRow(launcher->page);
    bool columnsShown = shown && shown->sideColumns;
    float wp = columnsShown ? w - launcher->peopleColumnWidth : w;
    playSessionEndCheck();
    joinEndCheck();
    // The pin is let go as soon as the selection differs from it. This must precede the refill,
    // which spares an unlisted selection only while the two agree: kept 12 and selected 12 stays,
    // selected 5 ends it.
    if (launcher->keptGame != launcher->selectedGame) launcher->keptGame = -1;
    // Has to run before the page, whose keys and column read the list by index.
    libraryListRefill(launcher);

    // The game's end is seen by this frame; the game window's passes ask for
    // it when the game has ended, so nothing is drawn here meanwhile.
    if (const PageRow* row = pageRow(launcher->page)) {
        // The rect ends at the people column, while windowH is the full height, from which the
        // library page takes off the top bar itself.
        const PageFrame frame = {{0, TOP_BAR_HEIGHT, wp, h - TOP_BAR_HEIGHT}, h, viewerOpen};
        row->draw(ctx, launcher, &frame);
    }
    if (columnsShown) peopleColumnDraw(ctx, launcher, wp, launcher->peopleColumnWidth, h);
    // Drawn after the page and the people column, so it lies over whatever they paint at the top.
    topBar(ctx, launcher, w);
    if (columnsShown) {
        // The installed group's header, fixed here under the top bar; the library column scrolls
        // only the header of the other group.
        sectionBandDraw(ctx, uiText(65), 0, TOP_BAR_HEIGHT, launcher->libraryColumnWidth);
        if (launcher->peopleColumnWidth > 0)
            sectionBandDraw(ctx, uiText(58), wp, TOP_BAR_HEIGHT, launcher->peopleColumnWidth);
        float people = launcher->peopleColumnWidth, lib = launcher->libraryColumnWidth;
        // The limits are worked out one after the other, the second from the new library width, so
        // the two cannot both claim the same space. With w 1400 and people 300 the library may
        // reach min(520, 540) = 520; at that width people may reach min(520, 320) = 320.
        launcher->libraryColumnWidth =
            splitterDrag(ctx, contextHashId(ctx, "sidegrip"), lib, TOP_BAR_HEIGHT, h - TOP_BAR_HEIGHT, lib, 1,
                         COLUMN_MIN, fminf(COLUMN_MAX, w - people - PAGE_MIN));
        launcher->peopleColumnWidth =
            splitterDrag(ctx, contextHashId(ctx, "sessionsgrip"), wp, TOP_BAR_HEIGHT, h - TOP_BAR_HEIGHT, people,
                         0, COLUMN_MIN, fminf(COLUMN_MAX, w - launcher->libraryColumnWidth - PAGE_MIN));
    }
    // Keeps the toast over the page itself, right of the library column when that is shown.
    float toastX = columnsShown ? launcher->libraryColumnWidth : 0;
    statusToastDraw(ctx, toastX, TOP_BAR_HEIGHT, wp - toastX, h - TOP_BAR_HEIGHT);
    // The viewers come after everything else, so that they cover the page, top bar and toast.
    imageViewerDraw(ctx, launcher, w, h, pressed);
    trailerFramePass(ctx, launcher);
    // Keeps frames coming while the image cache wants a redraw or was busy, so that pictures
    // appear without any input.
    if (g_imageCache.wantRedraw || g_imageCache.lastBusy) contextRequestRedraw(ctx);
    // Last, so that it records the page and selection as the whole frame left them.
    navRecordFrame(launcher);
}
