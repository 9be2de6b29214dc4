// The game page's content sections, one under the other: the service's
// gallery and the trailer, the description beside or above the facts panel,
// the documents list, the game's discussion threads and the player's own
// screenshots with their upload to the service (administrators only). A
// section with nothing to show takes no space.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/documents.h"
#include "catalog/game_files_fetch.h"
#include "core/files.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "library/library.h"
#include "account/account.h"
#include "base/status.h"
#include "play/screenshot.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/game_facts.h"
#include "views/game_page.h"
#include "views/kit.h"
#include "views/admin_editors.h"
#include "views/discussion.h"
#include "views/file_lists.h"
#include "views/gallery.h"
#include "views/requests.h"
#include "base/text.h"

// Draws everything below the game page's action row in one top-down pass. A section function takes
// the y where it may start and returns the y where the next one begins, and one with nothing to
// draw returns y unchanged. gamePageSections sets the common left edge and width and runs the
// sections in order, and a click is answered in the same call that draws its button. Service data
// comes from the live catalogue and the page's file array. Gallery state and the own-screenshot
// list outlive a frame in file statics that remember their game id and are reset or read again
// when the game changes.
constexpr float GALLERY_MAX = 1300.0f;
constexpr float DESCRIPTION_MAX = 1100.0f;
constexpr float FACTS_WIDTH = 320.0f;
constexpr float FACTS_NARROW_MAX = 520.0f;
// The gap between the columns, six horizontal spacings, is added to this before the comparison.
// With a spacing of 4 the page splits from a width of 764, which leaves the description 764 - 320
// - 24 = 420.
constexpr float TWO_COLUMNS_MIN = 740.0f;
constexpr float HEADING_SPACING = 2.0f;
constexpr float LABEL_SPACING = 1.6f;
// These are indexes for uiText. TEXT_UPLOAD_COUNT and TEXT_FOLDER_FAILED are used as format
// strings, so their wording must keep the conversions that the calls below fill in.
constexpr int32_t TEXT_OWN_SHOTS = 79, TEXT_UPLOAD = 80, TEXT_UPLOAD_COUNT = 81;
constexpr int32_t TEXT_DOCUMENTS = 193, TEXT_OPEN = 194, TEXT_MANDATORY = 195, TEXT_KB = 201;
constexpr int32_t TEXT_DISCUSSION = 219, TEXT_LOADING = 220, TEXT_NO_THREADS = 221, TEXT_LOAD_FAILED = 222;
constexpr int32_t TEXT_RETRY = 223, TEXT_NEW_THREAD = 224, TEXT_SIGN_IN_FIRST = 247;
constexpr int32_t TEXT_OPEN_FOLDER = 292, TEXT_FOLDER_FAILED = 295;


// The service gallery's state and the game it belongs to; the own
// screenshots with the game and the written-screenshot count they were read
// at, and their selection for the upload.
static GalleryState g_serviceGallery;
static int32_t g_serviceGalleryGame;
static GalleryState g_ownGallery;
static ScreenshotFiles g_own;
// Starts at -1 so that it matches no ordinary game id and the first draw reads the folder.
static int32_t g_ownGame = -1;
// One flag for each path of g_own, at the same index. The array must be freed and made anew
// together with the paths, or a flag would point at another picture. A null value also means that
// the list has not been read yet.
static int32_t* g_ownPicked;
static int32_t g_ownPickedCount;

// headingWidth has to measure with the same face, scale and letter spacing as this draws with,
// since the folder button of the own screenshots is placed right after the heading's end.
static void heading(UiContext* ctx, const char* name, float x, float y) {
    char upper[128];
    strFoldUpper(name, upper, sizeof upper);
    UiFont* face = fontSetFace(ctx, FACE_SUBTITLE);
    textDrawSpaced(ctx->renderer, face, upper, g_themeColors.accent, x, y, 1.0f, HEADING_SPACING);
}

void gamePageHeading(UiContext* ctx, const char* name, float x, float y) { heading(ctx, name, x, y); }

static float headingWidth(UiContext* ctx, const char* name) {
    char upper[128];
    strFoldUpper(name, upper, sizeof upper);
    return textWidthSpaced(fontSetFace(ctx, FACE_SUBTITLE), upper, 1.0f, HEADING_SPACING);
}

// Gives the width of a button whose label is drawn in capitals: the spaced caption text plus 40
// for the margins at its two sides.
static float capsWidth(UiContext* ctx, const char* label) {
    char upper[128];
    strFoldUpper(label, upper, sizeof upper);
    return textWidthSpaced(fontSetFace(ctx, FACE_CAPTION), upper, 1.0f, LABEL_SPACING) + 40;
}

// The page's file array is shared and may still belong to the game shown before, or be on its way.
// It is handed out only when it is loaded for this very game, so a null result means "not known
// yet" and callers must not read it as "has no files".
static const GameFiles* filesFor(int32_t gameId) {
    return g_pageFiles.gameId == gameId && g_pageFiles.state == FILES_STATE_LOADED ? &g_pageFiles : nullptr;
}

// The catalogue's description wins, and the text from the file array is used only when that one is
// missing or empty. Paragraphs are measured and drawn one at a time because the gap between them
// is 0.8 of a line, not a whole empty line.
static float descriptionDraw(UiContext* ctx, const CatalogGame* game, float x, float y, float w) {
    const char* text = game->description && game->description[0] ? game->description : nullptr;
    const GameFiles* files = filesFor(game->id);
    if (!text && files && files->description) text = files->description;
    if (!text || !text[0]) return y;
    UiFont* body = fontSetFace(ctx, FACE_BODY);
    float gap = 0.8f * fontLineHeight(body);
    const char* p = text;
    bool first = true;
    while (*p) {
        while (*p == '\n') p++;
        // Reached when the text ends in line breaks. Leaving here keeps an empty paragraph and its
        // gap from being added at the end.
        if (!*p) break;
        // Two line breaks in a row end a paragraph, while a single one stays inside it. For
        // "A\n\n\nB" the first paragraph is "A", the skipping above then passes all three breaks,
        // and "B" follows after one gap.
        const char* end = strstr(p, "\n\n");
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char* paragraph = (char*)malloc(n + 1);
        if (!paragraph) break;
        memcpy(paragraph, p, n);
        paragraph[n] = 0;
        if (!first) y += gap;
        float tw = 0, th = 0;
        textWrapMeasure(body, paragraph, &tw, &th, w);
        textDrawWrapped(ctx->renderer, body, paragraph, 0, 0, g_themeColors.text, x, y, w, th);
        free(paragraph);
        y += th;
        first = false;
        // Stops on the line breaks themselves, which the next round skips.
        p += n;
    }
    return y;
}

// Works in two passes. The draw functions are first called with false to learn their heights,
// because the glass panel lies under the text and must be drawn first at its full height. Both
// passes need the same rows and inner width, or the text would not fit the panel.
static float factsPanel(UiContext* ctx, int32_t index, float x, float y, float w) {
    const CatalogGame* game = &g_catalog.live.games[index];
    FactRow rows[FACT_ROWS_MAX];
    char players[64], year[16];
    int32_t count = gameFactRows(index, rows, players, year);
    // The side margin is m, and 0.6 of it is left above and below. With a padding of 10, m is 14,
    // a panel of 320 has 292 for its text, and 16.8 is added to the height.
    float m = 1.4f * padX(ctx);
    float inner = w - 2 * m;
    bool admin = g_account.loggedIn && g_account.admin;
    float facts = gameFactsDraw(ctx, index, rows, count, false, 0, 0, inner);
    float height = facts;
    if (admin) height += gameCategoriesDraw(ctx, game, false, 0, 0, inner) + 3 * spaceY(ctx);
    height += 1.2f * m;
    Renderer* r = ctx->renderer;
    rendererClipPush(r, x, y, w, height);
    const float rect[4] = {x, y, w, height};
    kitButtonSkin(ctx, "rv_glass", rect, 0);
    rendererClipPop(r);
    gameFactsDraw(ctx, index, rows, count, true, x + m, y + 0.6f * m, inner);
    if (admin) gameCategoriesDraw(ctx, game, true, x + m, y + 0.6f * m + facts + 3 * spaceY(ctx), inner);
    return y + height;
}

static float documentsSection(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y,
                              float w) {
    // The shared list is built anew on each draw, so row pointers and indexes hold for this call
    // only. Visible rows are counted first so that a list of hidden rows draws no heading.
    documentsBuild(game, entry, 1);
    int32_t visible = 0;
    for (int32_t i = 0; i < g_documentList.count; i++)
        if (g_documentList.rows[i].visible) visible++;
    if (visible == 0) return y;
    y += 8 * spaceY(ctx);
    heading(ctx, uiText(TEXT_DOCUMENTS), x, y);
    float ry = y + 32;
    UiFont* bold = fontSetFace(ctx, FACE_BOLD);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    for (int32_t i = 0; i < g_documentList.count; i++) {
        const DocumentRow* row = &g_documentList.rows[i];
        if (!row->visible) continue;
        // The id comes from the index in the whole list, hidden rows included, so two buttons with
        // the same label stay apart.
        contextPushId(ctx, DOCUMENT_ROW_ID_BASE + (uint32_t)i);
        const char* label = row->label[0] ? row->label : row->name;
        char cut[512];
        // The row is split into a name column of 0.3 of the width, a detail column and a button of
        // 110 at the right edge. The buffer is used again for the detail, so the name has to be
        // drawn before that.
        textTruncate(bold, label, cut, sizeof cut, 1.0f, 0.3f * w);
        uiTextDraw(ctx, bold, cut, g_themeColors.text, x, ry, 32);
        char detail[512] = "";
        size_t used = 0;
        auto add = [&](const char* part) {
            // snprintf returns the length it wanted to write, so after a cut the running length
            // can pass the buffer's size. This test then drops further parts, and without it the
            // size left would wrap round to a huge number.
            if (!part || !part[0] || used >= sizeof detail) return;
            int n = snprintf(detail + used, sizeof detail - used, "%s%s", used ? ", " : "", part);
            if (n > 0) used += (size_t)n;
        };
        // The file name is added only when it tells more than the label already does.
        if (row->label[0] && strcasecmp(row->label, row->name) != 0) add(row->name);
        if (row->language[0]) add(languageName(row->language));
        if (row->sizeKnown) {
            char size[64];
            snprintf(size, sizeof size, "%.0f %s", (double)row->size / 1024.0, uiText(TEXT_KB));
            add(size);
        }
        // What is left for the detail after the name column, the button and, on a required row,
        // the mandatory mark. For a width of 1000 that is 550, or 440 with the mark. The floor of
        // 40 below keeps a narrow page from passing a negative width.
        float room = w - 0.3f * w - 150 - (row->required ? 110 : 0);
        textTruncate(small, detail, cut, sizeof cut, 1.0f, fmaxf(40, room));
        uiTextDraw(ctx, small, cut, g_themeColors.textDim, x + 0.3f * w + 12, ry, 32);
        if (row->required) {
            float mw = textWidthStr(small, uiText(TEXT_MANDATORY));
            uiTextDraw(ctx, small, uiText(TEXT_MANDATORY), g_themeColors.accent, x + w - 110 - 20 - mw, ry, 32);
        }
        const float button[4] = {x + w - 110, ry, 110, 32};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_OPEN), g_themeColors.text, true, button, true)) {
            const char* version = gameVersionName(&g_pageFiles, game, entry);
            // The row carries only a name, so the file is looked up again under the version in
            // use. When the lookup finds nothing, the click loads nothing.
            const FileEntry* doc = documentEntryFind(&g_pageFiles, version, row->name);
            if (doc) documentLoad(game->id, entry->folder, doc);
            contextRequestRedraw(ctx);
        }
        contextPopId(ctx);
        ry += 40;
    }
    return ry;
}

static float discussionSection(UiContext* ctx, int32_t index, float x, float y, float w, float pageTop) {
    const CatalogGame* game = &g_catalog.live.games[index];
    // Asked on each draw with 0 as the last argument. Only the retry button passes 1.
    forumGameThreadsRequest(&g_forum, &g_account, game->id, 0);
    y += 8 * spaceY(ctx);
    heading(ctx, uiText(TEXT_DISCUSSION), x, y);
    float cy = y + 40;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    ForumGameThreads* list = &g_forum.game;
    bool mine = list->gameId == game->id;
    // The forum keeps one thread list for whichever game asked last, so a list with another game
    // id counts as loading. While a list that already has rows is loading again, its rows stay on
    // the page instead of this text.
    if (!mine || (list->state == FORUM_LOADING && list->count == 0)) {
        uiTextDraw(ctx, small, uiText(TEXT_LOADING), g_themeColors.textDim, x, cy, 24);
        cy += 36;
    } else if (list->state == FORUM_FAILED) {
        char text[256];
        snprintf(text, sizeof text, "%s: %s", uiText(TEXT_LOAD_FAILED), list->error);
        uiTextDraw(ctx, small, text, g_themeColors.textDim, x, cy, 24);
        cy += 36;
        const float rect[4] = {x, cy, 200, 36};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_RETRY), g_themeColors.text, true, rect, true))
            forumGameThreadsRequest(&g_forum, &g_account, game->id, 1);
        cy += 48;
    } else if (list->count == 0) {
        uiTextDraw(ctx, small, uiText(TEXT_NO_THREADS), g_themeColors.textDim, x, cy, 24);
        cy += 36;
    }
    if (mine && list->state != FORUM_FAILED) {
        // The game id is tested in each round because a click in the body makes a forum request
        // while the list is being walked.
        for (int32_t i = 0; i < list->count && list->gameId == game->id; i++) {
            if (threadRowDraw(ctx, &list->rows[i], game, x, cy, w, 64)) {
                gamePageThreadFromPageSet(true);
                forumThreadRequest(&g_forum, &g_account, list->rows[i].id, 1);
                // The thread takes the place of the page in the same scroll area, so the old
                // offset would open it somewhere in its middle.
                g_launcher.gamePage.scroll.offset = 0;
                contextRequestRedraw(ctx);
            }
            cy += 64;
        }
    }
    (void)pageTop;
    cy += 12;
    if (g_account.loggedIn) {
        const float rect[4] = {x, cy, 240, 36};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_NEW_THREAD), g_themeColors.text, true, rect, true)) {
            // Any open thread is closed and the draft emptied before the editor opens, so text
            // begun for another game is not carried over. The text pointer is cleared right after
            // its free because the topic lives on in the shared forum state.
            g_forum.thread.open = 0;
            gamePageThreadFromPageSet(false);
            ForumNewTopic* topic = &g_forum.topic;
            topic->gameId = game->id;
            topic->feedback = 0;
            topic->title[0] = 0;
            free(topic->text);
            topic->text = nullptr;
            topic->textLength = 0;
            forumEditorSet(&topic->editor, "");
            newTopicOpen(ctx, game->id);
        }
    } else {
        char cut[256];
        textTruncate(small, uiText(TEXT_SIGN_IN_FIRST), cut, sizeof cut, 1.0f, w);
        uiTextDraw(ctx, small, cut, g_themeColors.textDim, x, cy, 36);
    }
    return cy + 48;
}

// Paths and flags go together, and the null pointer left behind makes the next draw read the
// folder again.
static void ownListFree() {
    screenshotFilesFree(&g_own);
    free(g_ownPicked);
    g_ownPicked = nullptr;
    g_ownPickedCount = 0;
}

static void ownListRead(int32_t gameId) {
    // The gallery state is kept when the same game is read again and starts afresh only for
    // another game.
    if (gameId != g_ownGame) g_ownGallery = GalleryState{};
    ownListFree();
    char folder[SCREENSHOT_DIR_BYTES];
    screenshotDir(gameId, folder);
    // The visitor finds the folder through g_own while the walk runs. It points at a local buffer,
    // so it must be cleared before this function returns.
    g_own.folder = folder;
    dirWalk(folder, screenshotFileVisit, &g_own);
    g_own.folder = nullptr;
    if (g_own.count > 1) qsort(g_own.paths, (size_t)g_own.count, sizeof(char*), pathCompareDesc);
    // At least one element is allocated even for an empty folder. The pointer is then set and
    // ownScreenshots does not walk the folder again on each draw.
    g_ownPicked = (int32_t*)calloc((size_t)(g_own.count > 0 ? g_own.count : 1), sizeof(int32_t));
    g_ownGame = gameId;
}

static float ownScreenshots(UiContext* ctx, const CatalogGame* game, float x, float y, float w) {
    // Read again for another game. The session's count of written shots
    // that makes a new one show arrives with the game sessions.
    if (g_ownGame != game->id || !g_ownPicked) ownListRead(game->id);
    if (g_own.count == 0) return y;
    y += 8 * spaceY(ctx);
    heading(ctx, uiText(TEXT_OWN_SHOTS), x, y);
    float bx = x + headingWidth(ctx, uiText(TEXT_OWN_SHOTS)) + 4 * spaceX(ctx);
    float bw = capsWidth(ctx, uiText(TEXT_OPEN_FOLDER));
    contextPushId(ctx, (uint32_t)game->id + SCREENSHOTS_FOLDER_ID_BASE);
    const float folderButton[4] = {bx, y - 6, bw, 36};
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_OPEN_FOLDER), g_themeColors.text, true, folderButton,
                    true)) {
        char folder[SCREENSHOT_DIR_BYTES];
        screenshotDir(game->id, folder);
        // A return of 0 from openPath is treated as failure and reported in the status line with
        // the game's title.
        if (openPath(folder) == 0) statusSet(uiText(TEXT_FOLDER_FAILED), game->title);
    }
    contextPopId(ctx);
    const GameFiles* files = filesFor(game->id);
    // The upload row also needs the loaded file array, since the count of pictures already on the
    // service decides how many more may be picked.
    bool admin = g_account.loggedIn && g_account.admin && files;
    int32_t serviceCount = files ? (int32_t)files->screenshotCount : 0;
    bool selectable = admin && serviceCount <= 3;
    GalleryArgs args = {};
    args.paths = g_own.paths;
    args.count = g_own.count;
    args.local = 1;
    args.state = &g_ownGallery;
    if (selectable) {
        args.selected = g_ownPicked;
        args.selectedCount = &g_ownPickedCount;
        args.selectionLimit = FILES_MAX_SCREENSHOTS - serviceCount;
    }
    float gy = y + 40;
    float gh = galleryDraw(ctx, &args, x, gy, fminf(w, GALLERY_MAX));
    float cy = gy + gh;
    if (admin) {
        cy += 12;
        char line[128];
        // The translated text is the format here and must take two integers: the pictures on the
        // service, then the limit.
        snprintf(line, sizeof line, uiText(TEXT_UPLOAD_COUNT), serviceCount, FILES_MAX_SCREENSHOTS);
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        float end = uiTextDraw(ctx, small, line, g_themeColors.textDim, x, cy, 36);
        if (serviceCount <= 3) {
            UploadSlot* upload = &g_requests.upload;
            // A new upload waits until something is picked, no request is running and the queue is
            // empty, because the click below refills the queue from its start.
            bool enabled = g_ownPickedCount > 0 && !upload->request && upload->count == 0;
            const float rect[4] = {end + 4 * spaceX(ctx), cy, capsWidth(ctx, uiText(TEXT_UPLOAD)), 36};
            if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_UPLOAD), g_themeColors.text, enabled, rect,
                            true)) {
                upload->count = 0;
                // The list is sorted in descending path order, so walking it from the end queues
                // the picked files in ascending order.
                for (int32_t i = g_own.count; i-- > 0 && upload->count < UPLOAD_QUEUE_MAX;) {
                    if (!g_ownPicked[i]) continue;
                    // The path is written into the upload slot's own buffer, so the queue does not
                    // depend on g_own, which is freed when another game is shown.
                    snprintf(upload->paths[upload->count++], UPLOAD_PATH_SIZE, "%s", g_own.paths[i]);
                    g_ownPicked[i] = 0;
                }
                g_ownPickedCount = 0;
                screenshotUpload(game->id);
            }
        }
        cy += 36;
    }
    return cy;
}

float gamePageSections(UiContext* ctx, int32_t index, float contentX, float contentW, float y) {
    const CatalogGame* game = &g_catalog.live.games[index];
    LibraryEntry* entry = libraryFind(&g_library, game->id);
    float x = contentX + 4 * padX(ctx);
    // Four paddings are left free on the left and two on the right, so x + w is the right edge
    // that the facts panel is lined up with in the two-column layout.
    float w = contentW - 6 * padX(ctx);
    if (g_serviceGalleryGame != game->id) {
        g_serviceGalleryGame = game->id;
        g_serviceGallery = GalleryState{};
    }
    const GameFiles* files = filesFor(game->id);
    int32_t shots = files ? (int32_t)files->screenshotCount : 0;
    if (shots > FILES_MAX_SCREENSHOTS) shots = FILES_MAX_SCREENSHOTS;
    if (shots > 0 || game->videoId[0]) {
        GalleryArgs args = {};
        // A game may have a trailer while its files are still unknown. The gallery then gets no
        // paths, a count of 0 and only the video.
        args.paths = files ? files->screenshots : nullptr;
        args.count = shots;
        args.videoId = game->videoId[0] ? game->videoId : nullptr;
        args.state = &g_serviceGallery;
        y += galleryDraw(ctx, &args, x, y, fminf(w, GALLERY_MAX)) + 8 * spaceY(ctx);
    }
    float end;
    if (w >= TWO_COLUMNS_MIN + 6 * spaceX(ctx)) {
        float dw = fminf(DESCRIPTION_MAX, w - FACTS_WIDTH - 6 * spaceX(ctx));
        float descEnd = descriptionDraw(ctx, game, x, y, dw);
        float panelEnd = factsPanel(ctx, index, contentX + contentW - 2 * padX(ctx) - FACTS_WIDTH, y, FACTS_WIDTH);
        // The next section starts below the taller of the two columns.
        end = fmaxf(descEnd, panelEnd);
    } else {
        float descEnd = descriptionDraw(ctx, game, x, y, fminf(DESCRIPTION_MAX, w));
        end = factsPanel(ctx, index, x, descEnd + 8 * spaceY(ctx), fminf(w, FACTS_NARROW_MAX));
    }
    y = end;
    // From here on the sections share the description's maximum width, however wide the window is.
    w = fminf(w, DESCRIPTION_MAX);
    // The administrator's editors skip themselves for anyone else.
    y = playerCountEditor(ctx, game, x, y, w);
    y = defaultVersionEditor(ctx, game, x, y, w);
    // documentsSection reads the entry's folder and the shared file array without testing them, so
    // all three conditions must hold before it is called.
    if (entry && entry->folder[0] && files) y = documentsSection(ctx, game, entry, x, y, w);
    y = documentsEditor(ctx, game, entry, x, y, w);
    y = startFilesEditor(ctx, index, entry, x, y, w);
    y = savesLevelsList(ctx, game, entry, x, y, w);
    y = discussionSection(ctx, index, x, y, w, 0);
    y = ownScreenshots(ctx, game, x, y, w);
    return y;
}
