// The game page of the library page: hero picture and title, the action row
// (Play or Download, library, Online, gear, report, last played and play
// time), the availability note, the required files check, the download
// size, then the content sections. Start entries of the Play and gear menus
// keep the program apart from its arguments and are started only when the
// program resolves to a file inside the installed folder.
#include "views/game_page.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalog/catalog.h"
#include "catalog/documents.h"
#include "catalog/game_files_fetch.h"
#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/color_model.h"
#include "controls/context_menu.h"
#include "controls/scroll_area.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "firewall/firewall.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "install/install.h"
#include "install/plan.h"
#include "library/library.h"
#include "base/config.h"
#include "base/status.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/install_status.h"
#include "views/kit.h"
#include "game/run.h"
#include "game/start.h"
#include "views/discussion.h"
#include "views/document_view.h"
#include "views/file_lists.h"
#include "views/reports.h"
#include "views/windows.h"
#include "views/requests.h"
#include "base/text.h"

// Draws the page of the selected game and turns its clicks into starts, installs, menus and
// library changes. gamePageDraw works top down: each piece draws at a given y and returns the y
// for the next, so a note or panel that appears pushes down what follows. The shared state is
// g_launcher.gamePage, which holds the version choice, the gear list and the required files check,
// and g_pageFiles, the file array that gamePageFilesPump requests and polls. That array can still
// belong to another game or be unfinished, so most readers go through filesFor and must cope with
// null. A menu is opened by a click in the action row and then run by its own function on each
// draw.
constexpr int32_t TEXT_EMPTY_LIBRARY = 57;
constexpr int32_t TEXT_ADD = 59, TEXT_REMOVE = 60, TEXT_ADDED = 61, TEXT_REMOVED = 62;
constexpr int32_t TEXT_ADD_FAILED = 63, TEXT_REMOVE_FAILED = 64;
constexpr int32_t TEXT_LAST_PLAYED = 68, TEXT_NEVER = 69, TEXT_PLAY_TIME = 70;
constexpr int32_t TEXT_HOURS_NONE = 71, TEXT_UNDER_MINUTE = 72, TEXT_MINUTES = 73, TEXT_HOURS = 74;
constexpr int32_t TEXT_RETRY = 77, TEXT_PLAY = 9, TEXT_ONLINE = 10, TEXT_DOWNLOAD = 147;
constexpr int32_t TEXT_START_FAILED = 93;
constexpr int32_t TEXT_UNAVAILABLE = 169, TEXT_NO_START = 170;
constexpr int32_t TEXT_OPEN_WEB = 231, TEXT_SIZE = 290, TEXT_SIZE_UNKNOWN = 291;
constexpr int32_t TEXT_OPEN_FOLDER = 292, TEXT_START_ENTRY = 293, TEXT_REQUIRED = 294, TEXT_FOLDER_FAILED = 295;
constexpr int32_t TEXT_UNINSTALL = 296;
constexpr int32_t TEXT_FIREWALL_ASKING = 387, TEXT_FIREWALL_NOT_ADDED = 388;
constexpr int32_t TEXT_REPORT = 440, TEXT_REPORTED = 441;
constexpr float LABEL_SPACING = 1.6f;
constexpr float TITLE_SPACING = 1.5f;
// The two halves of the split button add up to 260. The plain button takes only SPLIT_MAIN, so the
// rest of the row starts 50 further left when there is nothing to choose from.
constexpr float SPLIT_MAIN = 210.0f, SPLIT_MENU = 50.0f;
// Room for the two captions at the end of the row, which are drawn 170 apart: 2 * 170 = 340.
constexpr float CAPTIONS_ROOM = 340.0f;
constexpr uint64_t REQUIRED_RECHECK_NS = 1000000000ull;
// Menu item ids are a base plus the index in the list, and the choice is turned back by
// subtracting the base. The fixed ids 1 to 3 share the gear menu with ids from 10 up, so a new
// fixed id must stay below MENU_GEAR_FIRST.
constexpr int32_t MENU_GEAR_FIRST = 10, MENU_VERSION_FIRST = 100, MENU_PLAY_FIRST = 200;
constexpr int32_t MENU_OPEN_FOLDER = 1, MENU_UNINSTALL = 2, MENU_OPEN_WEB = 3;
constexpr int32_t ICON_CARET = 0xE136;
constexpr size_t PROGRAM_PATH_MAX = 4096;


// ---- formatters and checks ----

float gameHeroHeight(float contentWidth) { return fminf(HERO_MAX, fmaxf(HERO_MIN, 0.4f * contentWidth)); }

// Minutes are rounded up, so 61 seconds read as 2 minutes. The minute form ends at 3540 because
// 3541 would round up to 60 minutes; it goes to the hour form instead, where (3541 + 59) / 3600
// gives 1 hour and 3600 / 60 % 60 gives 0 minutes. Both hour figures use the same rounded sum, so
// 7141 seconds become 2 hours 0 minutes and never 1 hour 60.
void playTimeText(int64_t s, bool known, char* out, size_t size) {
    if (!known || s <= 0) snprintf(out, size, "%s", uiText(TEXT_HOURS_NONE));
    else if (s < 60) snprintf(out, size, "%s", uiText(TEXT_UNDER_MINUTE));
    else if (s <= 3540) snprintf(out, size, uiText(TEXT_MINUTES), (long long)((s + 59) / 60));
    else snprintf(out, size, uiText(TEXT_HOURS), (long long)((s + 59) / 3600), (long long)(((s + 59) / 60) % 60));
}

// Gives the local calendar day of the start. An unknown or non-positive time, a time that cannot
// be converted and a buffer too small for the date all end in the "never" text, so out is filled
// in each case.
void lastPlayedText(int64_t when, bool known, char* out, size_t size) {
    time_t t = (time_t)when;
    struct tm local;
    if (!known || when <= 0 || !localtime_r(&t, &local) || strftime(out, size, "%d.%m.%Y", &local) == 0)
        snprintf(out, size, "%s", uiText(TEXT_NEVER));
}

// Picks files worth offering in the gear menu when the catalog lists no start entries. Only the
// part after the last slash counts, so a folder called "setup" does not make all its files match,
// and the comparison is done in lower case on at most 95 characters.
bool gearCandidateWanted(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    char lower[96];
    size_t n = 0;
    for (; name[n] && n < sizeof lower - 1; n++) lower[n] = (char)tolower((unsigned char)name[n]);
    lower[n] = 0;
    // This has to come before the positive tests: "uninstall.exe" also contains "install" and
    // would otherwise be offered.
    if (strstr(lower, "uninst")) return false;
    return strstr(lower, "setup") || strstr(lower, "install") || strstr(lower, "instal") || strstr(lower, "config");
}

// entry->firstRun is a list of program names, one per line. A name matches only a whole line,
// without regard to case: "setup.exe" matches the line "Setup.exe" but not "setup.exe.bak", since
// the lengths are compared first. An empty list or a trailing newline simply ends the loop.
bool firstRunDone(const LibraryEntry* entry, const char* name) {
    if (!entry || !name || !name[0]) return false;
    size_t n = strlen(name);
    for (const char* line = entry->firstRun; *line;) {
        const char* end = strchr(line, '\n');
        size_t len = end ? (size_t)(end - line) : strlen(line);
        if (len == n && strncasecmp(line, name, n) == 0) return true;
        if (!end) break;
        line = end + 1;
    }
    return false;
}

// Accepts null and an array without entries; both count as having no install source.
bool pageHasInstallSource(const GameFiles* files) {
    for (uint32_t i = 0; files && files->entries && i < files->entryCount; i++)
        if (filesIsInstallSource(&files->entries[i])) return true;
    return false;
}

// Returns the page's file array only when it belongs to this game and is fully loaded. Right after
// another game is selected it may still describe the previous one, so callers treat null as "not
// known yet" rather than "no files".
static const GameFiles* filesFor(int32_t gameId) {
    return g_pageFiles.gameId == gameId && g_pageFiles.state == FILES_STATE_LOADED ? &g_pageFiles : nullptr;
}

static bool versionListed(const GameFiles* files, const char* name) {
    for (uint32_t i = 0; files && i < files->versionCount && i < (uint32_t)FILES_MAX_VERSIONS; i++)
        if (files->versions[i] && strcmp(files->versions[i], name) == 0) return true;
    return false;
}

// The version the page works with. A choice from the version menu counts only while the game is
// not installed; with a folder present, gameVersionName decides from the entry. The result may
// point into the stored choice, so it changes when the menu stores another one.
const char* pageVersion(const CatalogGame* game, const LibraryEntry* entry) {
    VersionChoice* choice = &g_launcher.gamePage.version;
    const GameFiles* files = filesFor(game->id);
    bool installed = entry && entry->folder[0];
    // While the file array is not loaded the choice is neither used nor cleared, because it cannot
    // be checked yet; it takes effect again once the array arrives and lists it.
    if (!installed && choice->gameId == game->id && choice->name[0]) {
        if (files && versionListed(files, choice->name)) return choice->name;
        // A choice that no longer names a listed version falls back.
        if (files) choice->name[0] = 0;
    }
    return gameVersionName(&g_pageFiles, game, entry);
}

// The version the split button names: the choice, else the default.
static const char* shownDefaultVersion(const CatalogGame* game) {
    // Only reads the choice, whereas pageVersion also clears a stale one. With no loaded array
    // versionListed is false and the result is the empty string, never null.
    const VersionChoice* choice = &g_launcher.gamePage.version;
    const GameFiles* files = filesFor(game->id);
    if (choice->gameId == game->id && choice->name[0] && versionListed(files, choice->name)) return choice->name;
    return files ? gameDefaultVersionName(files, game) : "";
}

// Checks that program names a regular file below folder and writes its full real path to out. The
// name must be relative and may use either kind of slash. On false, out is left untouched, so
// callers must not read it.
bool startProgramResolve(const char* folder, const char* program, char* out, size_t size) {
    if (!folder || !folder[0] || !program || !program[0]) return false;
    // The start receives one command text: a program name with a blank in
    // it would be read as another program and arguments.
    for (const char* p = program; *p; p++)
        if (isspace((unsigned char)*p) || (unsigned char)*p < 0x20) return false;
    if (program[0] == '/' || program[0] == '\\') return false;
    // realpath writes up to PATH_MAX bytes into a caller's buffer, so root and real must keep that
    // size.
    char root[PATH_MAX], joined[PROGRAM_PATH_MAX], real[PATH_MAX];
    if (!realpath(folder, root)) return false;
    // snprintf returns the length it wanted to write, so a result at or above the buffer size
    // means the path was cut; a cut path could name a different file and is refused.
    if ((size_t)snprintf(joined, sizeof joined, "%s/%s", root, program) >= sizeof joined) return false;
    for (char* p = joined; *p; p++)
        if (*p == '\\') *p = '/';
    // Resolving "..", "." and symbolic links first is what makes the prefix test below meaningful:
    // "sub/../../other" starts with the folder as text but not after it is resolved.
    if (!realpath(joined, real)) return false;
    size_t n = strlen(root);
    // The character after the prefix must be a slash. Without that test a root of "/games/abc"
    // would also accept "/games/abcd/run.exe".
    if (strncmp(real, root, n) != 0 || real[n] != '/') return false;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    snprintf(out, size, "%s", real);
    return true;
}

// Shared by the Play and gear menus. A program that does not resolve or a command that is too long
// ends in a status message and false, with nothing started. The resolved path serves only for the
// check; the command carries the program name as it was listed, followed by a blank and the
// arguments if there are any.
bool startEntryRun(int32_t index, const char* folder, const char* program, const char* arguments) {
    char resolved[PATH_MAX];
    if (!startProgramResolve(folder, program, resolved, sizeof resolved)) {
        LOGF(LOG_WARN, "launcher: the start entry %s does not lie in the game's folder", program ? program : "");
        statusSet(uiText(TEXT_START_FAILED), program ? program : "");
        return false;
    }
    char command[START_COMMAND_BYTES];
    bool withArgs = arguments && arguments[0];
    // A command that does not fit is refused instead of started, since it would run with its
    // arguments cut off.
    if ((size_t)snprintf(command, sizeof command, "%s%s%s", program, withArgs ? " " : "", withArgs ? arguments : "") >=
        sizeof command) {
        statusSet(uiText(TEXT_START_FAILED), program);
        return false;
    }
    return gameStart(index, false, command, false);
}

// ---- the gear list ----

static void gearAdd(const char* program, const char* arguments, const char* label) {
    GamePageState* gp = &g_launcher.gamePage;
    if (gp->gearCount >= GEAR_ENTRIES_MAX) return;
    GearEntry* g = &gp->gear[gp->gearCount++];
    snprintf(g->program, sizeof g->program, "%s", program);
    snprintf(g->arguments, sizeof g->arguments, "%s", arguments ? arguments : "");
    snprintf(g->label, sizeof g->label, uiText(TEXT_START_ENTRY), label);
}

// Rebuilds the list from scratch, preferring the start entries that the catalog gives for the
// installed version. Only when the version has no start entry at all is the folder searched for
// setup and configuration programs. A game that is not installed gets an empty list.
void gearListFill(const CatalogGame* game, const LibraryEntry* entry) {
    GamePageState* gp = &g_launcher.gamePage;
    gp->gearCount = 0;
    if (!entry || !entry->folder[0]) return;
    const GameFiles* files = filesFor(game->id);
    const char* version = files ? gameVersionName(&g_pageFiles, game, entry) : "";
    if (files && version[0] && gameStartEntry(files, version)) {
        const FileEntry* list[GEAR_ENTRIES_MAX];
        int32_t n = startEntriesForPlace(version, FILES_MENU_GEAR, list, GEAR_ENTRIES_MAX);
        for (int32_t i = 0; i < n; i++)
            gearAdd(list[i]->name, list[i]->arguments, list[i]->label[0] ? list[i]->label : list[i]->name);
        // Leaves even if no entry was meant for the gear menu: a version with catalog start
        // entries is never topped up with guessed files.
        return;
    }
    // Taken from the heap and released below, as the candidate array is only needed while the list
    // is filled. If the allocation fails the menu just has no start entries.
    StartGuessFile* found = (StartGuessFile*)calloc(GEAR_CANDIDATES_MAX, sizeof *found);
    if (!found) return;
    int32_t n = startFileCandidates(entry->folder, found, GEAR_CANDIDATES_MAX);
    for (int32_t i = 0; i < n && gp->gearCount < GEAR_ENTRIES_MAX; i++)
        if (gearCandidateWanted(found[i].path)) gearAdd(found[i].path, "", found[i].path);
    free(found);
}

// ---- pieces of the page ----

static int32_t interactionState(const ControlInteraction& in) {
    if (in.pressed) return in.hot ? SKIN_STATE_ACTIVE | SKIN_STATE_HOVER : SKIN_STATE_ACTIVE;
    return in.hot ? SKIN_STATE_HOVER : 0;
}

// A missing folder, one that cannot be read and a failed openPath (it returns 0) all end in the
// same status message with the game's title.
static void folderOpen(const char* folder, const char* title) {
    if (!folder || access(folder, R_OK) != 0 || openPath(folder) == 0) statusSet(uiText(TEXT_FOLDER_FAILED), title);
}

static bool g_heroKept = true;

void gamePageHeroKeptSet(bool on) { g_heroKept = on; }

static void hero(UiContext* ctx, const CatalogGame* game, float x0, float y0, float wc, float h) {
    // The span counts are equal only if nothing has been drawn since the background was closed.
    // This must be read before the first draw call below, which would make them differ.
    Renderer* r = ctx->renderer;
    // Straight after the window's backdrop, the hero's pictures and shades
    // join the kept background: they stay while the list beside them moves.
    // Nothing is drawn in another order; the title stays in the frame.
    bool followsBackground = g_heroKept && r->backgroundSpans > 0 && r->backgroundSpans == r->spanCount;
    const char* address = nullptr;
    bool belongs = g_pageFiles.gameId == game->id;
    // The cover waits until the file array is loaded or has failed. Without that wait it would
    // show briefly and then be replaced by a screenshot.
    if (belongs && g_pageFiles.screenshotCount > 0 && g_pageFiles.screenshots[0] && g_pageFiles.screenshots[0][0])
        address = g_pageFiles.screenshots[0];
    else if (belongs && (g_pageFiles.state == FILES_STATE_LOADED || g_pageFiles.state == FILES_STATE_FAILED) &&
             game->coverImage && game->coverImage[0])
        address = game->coverImage;
    // May be null although an address is known; the hero then uses the colour gradient or the
    // faint box below until a picture is there.
    Texture* picture = address ? imageGetAt(&g_imageCache, address, IMAGE_LARGE, 0) : nullptr;
    const float rect[4] = {x0, y0, wc, h};
    if (picture) {
        rendererClipPush(r, x0, y0, wc, h / 2);
        coverDraw(r, picture, rect, 1);
        rendererClipPop(r);
        // The lower half fades out in strips.
        float strip = h / 96;
        for (int32_t i = 0; i < 48; i++) {
            // The strips are h / 96 high, so 48 of them fill the lower half. t runs from just
            // under 1 to just above 0 and is smoothed: the first strip has t = 0.990 and opacity
            // of nearly 1, the middle one (i = 24) t = 0.490 and opacity 0.484, the last one
            // almost 0. That joins the opaque upper half without a visible edge.
            float t = 1 - ((float)i + 0.5f) / 48;
            float a = (3 - 2 * t) * t * t;
            // The whole picture is drawn for each strip with the same rectangle and only the clip
            // moves, so the strips line up. The extra half pixel closes gaps between strips at
            // fractional heights.
            rendererClipPush(r, x0, y0 + h / 2 + (float)i * strip, wc, strip + 0.5f);
            coverDraw(r, picture, rect, a);
            rendererClipPop(r);
        }
        // The shade grows from clear at 0.3 h to its darkest at 0.75 h and fades out again at the
        // bottom, which puts it behind the title. Both gradients must meet at 0.75 h with the same
        // colour or a line would show.
        const float clear[4] = {0, 0, 0, 0}, shade[4] = {0, 0, 0, 0.55f};
        rendererGradientRect(r, clear, shade, x0, y0 + 0.3f * h, wc, 0.45f * h, x0, y0 + 0.3f * h, x0,
                             y0 + 0.75f * h);
        rendererGradientRect(r, shade, clear, x0, y0 + 0.75f * h, wc, 0.25f * h, x0, y0 + 0.75f * h, x0, y0 + h);
    } else if (belongs && (g_pageFiles.state == FILES_STATE_LOADED || g_pageFiles.state == FILES_STATE_FAILED)) {
        ColorRgba top = colorHsvToRgb(game->placeholderHue, 0.45f, 0.6f);
        ColorRgba bottom = colorHsvToRgb(game->placeholderHue, 0.45f, 0.2f);
        const float a[4] = {top.r, top.g, top.b, 1}, b[4] = {bottom.r, bottom.g, bottom.b, 0};
        rendererGradientRect(r, a, b, x0, y0, wc, h, x0, y0, x0, y0 + h);
    } else {
        // The file array is not known yet: a faint box where the picture comes.
        const float faint[4] = {1, 1, 1, 0.08f};
        rendererFillRoundRect(r, faint, x0, y0, wc, h, 4);
    }
    const float glow[4] = {1, 1, 1, 0.1f}, none[4] = {1, 1, 1, 0};
    rendererGradientRect(r, glow, none, x0, y0, wc, h, x0 + 0.8f * wc, y0, x0 + 0.65f * wc, y0 + 0.7f * h);
    skinBox(ctx, "rv_hero", x0, y0, wc, h, 0);
    // Closes the kept part before the title is drawn; anything added above this line becomes part
    // of the background that is kept between frames.
    if (followsBackground) rendererBackgroundEnd(r);
    UiFont* font = fontSetFace(ctx, FACE_HERO);
    char title[LIBRARY_TITLE_SIZE * 2];
    strFoldUpper(game->title ? game->title : "", title, sizeof title);
    float width = textWidthSpaced(font, title, 1.0f, TITLE_SPACING);
    float room = wc - 8 * padX(ctx);
    // A title wider than the room is shrunk to fit: width 1000 in a room of 600 gives 0.6. The
    // zero test avoids a division for an empty title. Below the floor of 0.45 the text would be
    // too small, so a very long title may run past the room instead.
    float s = width > room && width > 0 ? room / width : 1;
    if (s < 0.45f) s = 0.45f;
    float lineH = fontLineHeight(font);
    float baseline = y0 + h - 3 * padY(ctx) - lineH + fontAscent(font);
    // Subtracting the scaled ascent keeps the baseline in the same place whatever the scale, so
    // long and short titles sit on one line.
    float ty = baseline - fontAscent(font) * s;
    float tx = x0 + 4 * padX(ctx);
    const float shadow[4] = {0, 0, 0, 0.55f};
    textDrawSpaced(r, font, title, shadow, tx + 2, ty + 3, s, TITLE_SPACING * s);
    textDrawSpaced(r, font, title, g_themeColors.text, tx, ty, s, TITLE_SPACING * s);
}

// Eight teeth 45 degrees apart are drawn as short thick lines from radius 6 to 10; the disc of
// radius 7.5 then covers their inner ends. The hole is an opaque dark circle, not a gap, so it has
// to be drawn last.
static void gearDraw(Renderer* r, float cx, float cy, bool hovered) {
    const float* c = hovered ? g_themeColors.text : g_themeColors.textDim;
    for (int32_t i = 0; i < 8; i++) {
        float a = (float)i * 3.14159265f / 4;
        rendererLine(r, c, cx + 6 * cosf(a), cy + 6 * sinf(a), cx + 10 * cosf(a), cy + 10 * sinf(a), 3);
    }
    rendererFillCircle(r, c, cx, cy, 7.5f);
    const float hole[4] = {0.05f, 0.06f, 0.05f, 1};
    rendererFillCircle(r, hole, cx, cy, 3.5f);
}

// Returns null for a game without play history; the captions then show "never" and no hours.
static const PlayHistoryEntry* playOf(int32_t gameId) {
    for (int32_t i = 0; i < g_launcher.home.playCount; i++)
        if (g_launcher.home.plays[i].gameId == gameId) return &g_launcher.home.plays[i];
    return nullptr;
}

// The first entry that can be installed, or null. Unlike pageHasInstallSource it hands back the
// entry, which stays owned by the file array.
static const FileEntry* eligibleArchive(const GameFiles* files) {
    for (uint32_t i = 0; files && files->entries && i < files->entryCount; i++)
        if (filesIsInstallSource(&files->entries[i])) return &files->entries[i];
    return nullptr;
}

// The caller must pass a loaded array with entries, as files is not tested here. A blocked install
// source with a stated reason wins over one that names no required version, and the general text
// is used if neither is found.
static void availabilityNote(UiContext* ctx, const GameFiles* files, float x, float y) {
    char text[512];
    const FileEntry* blocked = nullptr;
    bool unversioned = false;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (!filesIsInstallSource(e)) continue;
        if (!blocked && e->blocked && e->reason[0]) blocked = e;
        if (!e->requiresVersion[0]) unversioned = true;
    }
    if (blocked) snprintf(text, sizeof text, "%s: %s", uiText(TEXT_UNAVAILABLE), blocked->reason);
    else if (unversioned) snprintf(text, sizeof text, "%s", uiText(TEXT_NO_START));
    else snprintf(text, sizeof text, "%s", uiText(TEXT_UNAVAILABLE));
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    uiTextDraw(ctx, small, text, g_themeColors.textDim, x, y, 24);
}

// Fills check->missing with a comma-separated list of the required files that are not in the
// game's folder. The result is kept because the page asks for it on every draw and a missing name
// costs a walk through the folder.
static void requiredCheck(const CatalogGame* game, const LibraryEntry* entry) {
    RequiredFilesCheck* check = &g_launcher.gamePage.required;
    uint64_t now = clockNowNs();
    int32_t count = (int32_t)game->requiredFileCount;
    bool same = check->made && check->gameId == game->id && check->count == count;
    // A complete result is kept until the game or its file count changes or gameShown resets it. A
    // result with missing files is only good for one second, so the panel goes away soon after the
    // user has copied the file in.
    if (same && (!check->missing[0] || now - check->madeNs < REQUIRED_RECHECK_NS)) return;
    check->made = 1;
    check->gameId = game->id;
    check->count = count;
    check->madeNs = now;
    check->missing[0] = 0;
    size_t used = 0;
    for (int32_t i = 0; i < count && i < CATALOG_REQUIRED_FILES_MAX; i++) {
        const char* name = game->requiredFiles[i];
        if (!name || !name[0]) continue;
        char path[LIBRARY_FOLDER_SIZE + CATALOG_REQUIRED_FILE_MAX + 2];
        snprintf(path, sizeof path, "%s/%s", entry->folder, name);
        // The direct path is tried first because it is cheap; only if that fails is the folder
        // walked for a file of that name elsewhere in it.
        if (access(path, R_OK) == 0) continue;
        FileNameMatch match = {name, 0};
        dirWalk(entry->folder, fileNameMatchVisit, &match);
        if (match.found) continue;
        int n = snprintf(check->missing + used, sizeof check->missing - used, "%s%s", used ? ", " : "", name);
        if (n < 0) break;
        used += (size_t)n;
        // n is the length wanted, not written, so used can pass the end of the buffer. With 10
        // bytes and two names of 6 characters it goes from 6 to 6 + 8 = 14 and is set back to 9.
        // Leaving the loop here also keeps the size passed to snprintf from wrapping round.
        if (used >= sizeof check->missing) {
            used = sizeof check->missing - 1;
            break;
        }
    }
}

// Takes no room when nothing is missing: y comes back unchanged and the sections move up.
// Otherwise the result lies below the 64 high panel and its gap.
static float requiredPanel(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y,
                           float w) {
    requiredCheck(game, entry);
    const char* missing = g_launcher.gamePage.required.missing;
    if (!missing[0]) return y;
    Renderer* r = ctx->renderer;
    rendererClipPush(r, x, y, w, 64);
    skinBox(ctx, "rv_glass", x, y, w, 64, 0);
    rendererClipPop(r);
    char text[512], cut[512];
    snprintf(text, sizeof text, uiText(TEXT_REQUIRED), missing);
    UiFont* body = fontSetFace(ctx, FACE_BODY);
    // The text starts at x + 18 and may be w - 250 wide, so it ends at w - 232, which is 34 before
    // the button at w - 198. A change of the button's width has to be made in both places.
    textTruncate(body, text, cut, sizeof cut, 1.0f, w - 250);
    uiTextDraw(ctx, body, cut, g_themeColors.text, x + 18, y, 64);
    contextPushId(ctx, (uint32_t)game->id + REQUIRED_PANEL_ID_BASE);
    const float button[4] = {x + w - 198, y + 14, 180, 36};
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_OPEN_FOLDER), g_themeColors.text, true, button, true))
        folderOpen(entry->folder, game->title);
    contextPopId(ctx);
    return y + 64 + 2 * spaceY(ctx);
}

// Works as a toggle: no entry means add, an entry without a folder means remove. An entry with a
// folder is never forgotten here, since the short-circuit test stops before libraryForget; it
// reports failure instead.
static void libraryButtonClicked(UiContext* ctx, const CatalogGame* game, LibraryEntry* entry) {
    const char* title = game->title ? game->title : "";
    if (!entry) {
        if (libraryAddEntry(game->id, title)) statusSet(uiText(TEXT_ADDED), title);
        else statusSet(uiText(TEXT_ADD_FAILED), title);
    } else if (!entry->folder[0] && libraryForget(game->id)) {
        g_launcher.keptGame = -1;
        statusSet(uiText(TEXT_REMOVED), title);
    } else {
        statusSet(uiText(TEXT_REMOVE_FAILED), title);
    }
    contextRequestRedraw(ctx);
}

// Starts the online game only when the firewall is already open. Otherwise the click just asks for
// it to be opened, and the user has to click again once that is done.
static void onlineClicked(int32_t index) {
    if (firewallState() == FIREWALL_OPEN) {
        gameStart(index, true, nullptr, true);
        return;
    }
    if (firewallState() == FIREWALL_OPENING) {
        statusSet("%s", uiText(TEXT_FIREWALL_NOT_ADDED));
        return;
    }
    firewallOpen();
    // The state is read again because firewallOpen may have changed it; if it is still not
    // opening, the request did not get through and the other message is shown.
    statusSet("%s", uiText(firewallState() == FIREWALL_OPENING ? TEXT_FIREWALL_ASKING : TEXT_FIREWALL_NOT_ADDED));
}

// Hands out places from left to right along the action row. With x = 260, right = 500 and gap =
// 10, an item of 180 is put at 270 and moves x to 450; the next one of 50 would end at 510 and is
// refused.
struct RowPlace {
    float x;
    float right;
    float gap;
    bool open;  // later items still fit
    // Places an item of width w after the first; false once one did not fit.
    bool take(float w, float* at) {
        // Once an item is refused the row stays closed, even for a narrower item that would fit.
        // Items therefore vanish from the right end in order and none slips into the place of
        // another.
        if (!open || x + gap + w > right) {
            open = false;
            return false;
        }
        *at = x + gap;
        x = *at + w;
        return true;
    }
};

// list must be the same one on the draw that shows the menu and the draw that reports the choice,
// since the choice is only an index into it.
static void playMenu(UiContext* ctx, int32_t index, const LibraryEntry* entry, const FileEntry* const* list,
                     int32_t count) {
    GamePageState* gp = &g_launcher.gamePage;
    if (!contextMenuBegin(ctx, &gp->playMenu)) return;
    for (int32_t i = 0; i < count; i++)
        contextMenuItem(ctx, MENU_PLAY_FIRST + i, list[i]->label[0] ? list[i]->label : list[i]->name, nullptr,
                        CONTEXT_MENU_ENABLED);
    int32_t chosen = 0;
    if (!contextMenuEnd(ctx, &gp->playMenu, &chosen)) return;
    int32_t i = chosen - MENU_PLAY_FIRST;
    if (i < 0 || i >= count) return;
    const FileEntry* e = list[i];
    if (startEntryRun(index, entry->folder, e->name, e->arguments)) {
        // Set only after a successful start. The marker remembers which program ran and whether it
        // is a configurator meant for the first run; such a program is left out of the Play menu
        // once firstRunDone finds its name in the entry.
        FirstRunMarker* m = &gp->firstRun;
        m->active = 1;
        m->exitState = 0;
        m->configurator = e->role == FILE_ROLE_CONFIGURATOR && e->firstRun;
        m->gameId = g_catalog.live.games[index].id;
        snprintf(m->name, sizeof m->name, "%s", e->name);
    }
}

// Lists the versions with their archive's label and size where known and puts the check mark on
// the one the split button names. The choice is stored with the game's id, so it has no effect on
// the page of another game.
static void versionMenu(UiContext* ctx, const CatalogGame* game) {
    GamePageState* gp = &g_launcher.gamePage;
    if (!contextMenuBegin(ctx, &gp->versionMenu)) return;
    const GameFiles* files = filesFor(game->id);
    const char* current = shownDefaultVersion(game);
    for (uint32_t i = 0; files && i < files->versionCount && i < (uint32_t)FILES_MAX_VERSIONS; i++) {
        const char* name = files->versions[i] ? files->versions[i] : "";
        const FileEntry* archive = filesVersionFind(files, name);
        const char* text = archive && archive->label[0] ? archive->label : name;
        char size[32] = "";
        if (archive && archive->sizeKnown) sizeText(archive->size, size, sizeof size);
        int32_t flags = CONTEXT_MENU_ENABLED | CONTEXT_MENU_CHECK_COLUMN;
        if (strcmp(name, current) == 0) flags |= CONTEXT_MENU_CHECKED;
        contextMenuItem(ctx, MENU_VERSION_FIRST + (int32_t)i, text, size[0] ? size : nullptr, flags);
    }
    int32_t chosen = 0;
    // The menu must be ended even when files is null, which is why that test comes second: a begun
    // menu always gets its contextMenuEnd.
    if (!contextMenuEnd(ctx, &gp->versionMenu, &chosen) || !files) return;
    int32_t i = chosen - MENU_VERSION_FIRST;
    if (i < 0 || (uint32_t)i >= files->versionCount || !files->versions[i]) return;
    snprintf(gp->version.name, sizeof gp->version.name, "%s", files->versions[i]);
    gp->version.gameId = game->id;
}

// An installed game gets its folder, the web page, the start entries and uninstall; any other game
// only the web page. The start entries come from the list filled when the gear was clicked, so
// they do not change while the menu is open.
static void gearMenu(UiContext* ctx, int32_t index, const CatalogGame* game, const LibraryEntry* entry) {
    GamePageState* gp = &g_launcher.gamePage;
    if (!contextMenuBegin(ctx, &gp->gearMenu)) return;
    bool installed = entry && entry->folder[0];
    bool running = playRunningGameId() == game->id;
    if (installed) {
        contextMenuItem(ctx, MENU_OPEN_FOLDER, uiText(TEXT_OPEN_FOLDER), nullptr, CONTEXT_MENU_ENABLED);
        contextMenuItem(ctx, MENU_OPEN_WEB, uiText(TEXT_OPEN_WEB), nullptr, CONTEXT_MENU_ENABLED);
        for (int32_t i = 0; i < gp->gearCount; i++)
            contextMenuItem(ctx, MENU_GEAR_FIRST + i, gp->gear[i].label, nullptr, running ? 0 : CONTEXT_MENU_ENABLED);
        contextMenuSeparator(ctx);
        InstallJob* job = installJobNewest(game->id);
        // Counts all states up to INSTALL_ACTIONS as work in progress, so this depends on the
        // order of the enum. actionRow uses the same test.
        bool jobBusy = job && job->state <= INSTALL_ACTIONS;
        contextMenuItem(ctx, MENU_UNINSTALL, uiText(TEXT_UNINSTALL), nullptr,
                        !entry->builtIn && !running && !jobBusy ? CONTEXT_MENU_ENABLED : 0);
    } else {
        contextMenuItem(ctx, MENU_OPEN_WEB, uiText(TEXT_OPEN_WEB), nullptr, CONTEXT_MENU_ENABLED);
    }
    int32_t chosen = 0;
    if (!contextMenuEnd(ctx, &gp->gearMenu, &chosen)) return;
    if (chosen == MENU_OPEN_FOLDER && installed) {
        folderOpen(entry->folder, game->title);
    } else if (chosen == MENU_OPEN_WEB) {
        char url[1200];
        snprintf(url, sizeof url, "%s/?p=%d", configServiceOrigin(), game->id);
        openUrl(url);
    } else if (chosen == MENU_UNINSTALL && installed) {
        // Only opens the removal step for this game; nothing is deleted at this point.
        removeOpen(game->id);
    } else if (installed && chosen >= MENU_GEAR_FIRST && chosen < MENU_GEAR_FIRST + gp->gearCount) {
        const GearEntry* g = &gp->gear[chosen - MENU_GEAR_FIRST];
        startEntryRun(index, entry->folder, g->program, g->arguments);
    }
}

// The action row with its notes, the required files and the download size;
// returns the y below them.
static float actionRow(UiContext* ctx, int32_t index, float rx, float ry, float right) {
    const CatalogGame* game = &g_catalog.live.games[index];
    GamePageState* gp = &g_launcher.gamePage;
    LibraryEntry* entry = libraryFind(&g_library, game->id);
    bool installed = entry && entry->folder[0];
    const GameFiles* files = filesFor(game->id);
    InstallJob* job = installJobNewest(game->id);
    bool jobBusy = job && job->state <= INSTALL_ACTIONS;
    bool eligible = eligibleArchive(files) != nullptr;

    const FileEntry* play[PLAY_MENU_MAX];
    int32_t playCount = 0;
    if (installed && files) {
        const FileEntry* all[PLAY_MENU_MAX];
        int32_t n = startEntriesForPlace(gameVersionName(&g_pageFiles, game, entry), FILES_MENU_PLAY, all,
                                         PLAY_MENU_MAX);
        for (int32_t i = 0; i < n; i++) {
            bool configurator = all[i]->role == FILE_ROLE_CONFIGURATOR && all[i]->firstRun && all[i]->name[0];
            // A first-run configurator is offered until it is recorded as done. If it was the only
            // entry, playCount stays 0 and the plain Play button replaces the split one.
            if (configurator && firstRunDone(entry, all[i]->name)) continue;
            play[playCount++] = all[i];
        }
    }
    // A choice of versions needs at least two of them, an installable archive and no job at work.
    // Once a job is running the plain button takes over.
    bool versionOffered = !installed && !jobBusy && files && eligible && files->versionCount > 1;

    contextPushId(ctx, (uint32_t)game->id);
    float x = rx;
    if ((installed && playCount == 0) || (!installed && !versionOffered)) {
        gamePlayButton(ctx, index, x, ry, SPLIT_MAIN, ACTION_ROW_HEIGHT);
        x += SPLIT_MAIN;
    } else {
        contextSetCursorX(ctx, x);
        contextSetCursorY(ctx, ry);
        // The main segment is created without a label because its text depends on the game's state
        // and is drawn by hand over it further down, centred in SPLIT_MAIN.
        Segment segments[2] = {{nullptr, 0, SPLIT_MAIN}, {nullptr, ICON_CARET, SPLIT_MENU}};
        int32_t clicked = segmentedButtons(ctx, segments, 2, ACTION_ROW_HEIGHT);
        char label[256];
        if (installed) {
            snprintf(label, sizeof label, "%s", uiText(TEXT_PLAY));
        } else {
            const char* version = shownDefaultVersion(game);
            const FileEntry* archive = filesVersionFind(files, version);
            const char* name = archive && archive->label[0] ? archive->label : version;
            bool failed = job && job->state == INSTALL_FAILED;
            snprintf(label, sizeof label, "%s %s", uiText(failed ? TEXT_RETRY : TEXT_DOWNLOAD), name);
        }
        char upper[256];
        strFoldUpper(label, upper, sizeof upper);
        UiFont* caption = fontSetFace(ctx, FACE_CAPTION);
        float lw = textWidthSpaced(caption, upper, 1.0f, LABEL_SPACING);
        textDrawSpaced(ctx->renderer, caption, upper, g_themeColors.text, x + (SPLIT_MAIN - lw) / 2,
                       textCenterY(caption, ry, ACTION_ROW_HEIGHT), 1.0f, LABEL_SPACING);
        if (clicked == 1) {
            if (installed) {
                gameStart(index, false, nullptr, true);
            } else {
                // The size request is shared, so it is passed on only if it was made for this
                // game; otherwise the queue gets null instead of another game's size.
                DownloadSizeRequest* size =
                    g_installQueue.sizeRequest.gameId == game->id ? &g_installQueue.sizeRequest : nullptr;
                installQueueAdd(&g_installQueue, game, pageVersion(game, entry), size);
            }
            contextRequestRedraw(ctx);
        } else if (clicked == 2) {
            contextMenuOpenAt(ctx, installed ? (const void*)&gp->playMenu : (const void*)&gp->versionMenu, rx,
                              ry + 54);
        }
        x += SPLIT_MAIN + SPLIT_MENU;
    }
    // Runs on every draw, not just after a click, because the menu has to be drawn and asked for
    // its choice while it is open. It comes before the id is popped so that its ids stay tied to
    // the game.
    if (installed) playMenu(ctx, index, entry, play, playCount);
    else versionMenu(ctx, game);

    RowPlace place = {x, right, 2 * spaceX(ctx), true};
    float at = 0;
    if (!installed) {
        char a[128], b[128];
        strFoldUpper(uiText(TEXT_ADD), a, sizeof a);
        strFoldUpper(uiText(TEXT_REMOVE), b, sizeof b);
        UiFont* caption = fontSetFace(ctx, FACE_CAPTION);
        // The width fits the wider of the two labels, so the button keeps its size and the gear
        // beside it does not jump when Add turns into Remove.
        float w = fmaxf(textWidthSpaced(caption, a, 1.0f, LABEL_SPACING), textWidthSpaced(caption, b, 1.0f, LABEL_SPACING)) +
                  40;
        if (place.take(w, &at)) {
            const float rect[4] = {at, ry, w, ACTION_ROW_HEIGHT};
            bool adding = entry == nullptr;
            if (uiRowButton(ctx, &g_launcher, adding ? "rv_play" : "rv_button", uiText(adding ? TEXT_ADD : TEXT_REMOVE),
                            adding ? g_themeColors.surface : g_themeColors.text, true, rect, true))
                libraryButtonClicked(ctx, game, entry);
        }
    }
    // take stands last in the condition on purpose: it uses up room, so it may only run when the
    // button will really be shown.
    if (installed && game->multiplayerModes && game->multiplayerModes[0] && place.take(180, &at)) {
        const float rect[4] = {at, ry, 180, ACTION_ROW_HEIGHT};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_ONLINE), g_themeColors.text, true, rect, false))
            onlineClicked(index);
    }
    if (place.take(50, &at)) {
        ControlInteraction in = {};
        ControlId id = contextHashId(ctx, "gear");
        int32_t clicked = controlInteract(ctx, id, ControlRect{at, ry, 50, ACTION_ROW_HEIGHT}, 1, 0, &in);
        const float rect[4] = {at, ry, 50, ACTION_ROW_HEIGHT};
        kitButtonSkin(ctx, "rv_button", rect, interactionState(in));
        gearDraw(ctx->renderer, at + 25, ry + 25, in.hot);
        if (clicked) {
            // The list is filled on the click rather than on every draw, since it may have to
            // search the game's folder.
            gearListFill(game, entry);
            contextMenuOpenAt(ctx, &gp->gearMenu, at, ry + 54);
        }
    }
    gearMenu(ctx, index, game, entry);
    // Marks a game that has install sources but no version to install. The same condition brings
    // up the note under the row, and downloadSize hides the size for it.
    bool reportShown = !installed && files && eligible && files->versionCount == 0;
    if (reportShown && place.take(50, &at)) {
        const ReportMark* mark = &g_requests.reportMark;
        bool mine = mark->gameId == game->id;
        bool sent = mine && mark->state == REPORT_SENT;
        // Disabled while a report is being sent and after it was sent, but only for the game the
        // mark belongs to; any other mark state leaves the button usable for another try.
        bool enabled = !(mine && (mark->state == REPORT_SENDING || mark->state == REPORT_SENT));
        if (iconButton(ctx, &g_launcher, "unavailReport", sent ? 2 : 1, uiText(sent ? TEXT_REPORTED : TEXT_REPORT),
                       enabled, at, ry, 50, ACTION_ROW_HEIGHT))
            gameUnavailableReport(game, entry);
    }
    float cx = place.x + 4 * spaceX(ctx);
    // The captions are left out as a pair if the row is already full or fewer than 340 remain, so
    // a single one never stands alone.
    if (place.open && right - cx >= CAPTIONS_ROOM) {
        const PlayHistoryEntry* p = playOf(game->id);
        char last[64], time[64];
        lastPlayedText(p ? p->lastStart : 0, p != nullptr, last, sizeof last);
        playTimeText(p ? p->totalSeconds : 0, p != nullptr, time, sizeof time);
        captionDraw(ctx, uiText(TEXT_LAST_PLAYED), last, cx, ry + 2, 46);
        captionDraw(ctx, uiText(TEXT_PLAY_TIME), time, cx + 170, ry + 2, 46);
    }
    contextPopId(ctx);

    float y = ry + ACTION_ROW_HEIGHT + spaceY(ctx);
    if (reportShown) {
        availabilityNote(ctx, files, rx, y);
        y += 24 + spaceY(ctx);
    }
    // The Windows support failed and is tried again later: why, and when.
    char wait[INSTALL_FAILURE_TEXT_SIZE];
    if (installRuntimeWaitText(job, wait, sizeof wait)) {
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        float tw = 0, th = 0;
        float width = right - rx;
        // The height is measured first with the same width used for drawing, so the text is not
        // cut and y moves down by exactly the wrapped height.
        textWrapMeasure(small, wait, &tw, &th, width);
        textDrawWrapped(ctx->renderer, small, wait, 0, 0, g_themeColors.text, rx, y, width, th);
        y += th + spaceY(ctx);
    }
    return y;
}

static float downloadSize(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y) {
    const GameFiles* files = filesFor(game->id);
    // Repeats the report button's condition: without an installable version a size would mean
    // nothing.
    bool hidden = files && eligibleArchive(files) && files->versionCount == 0;
    if (!hidden) {
        char text[INSTALL_SIZE_TEXT];
        installSizeGet(&g_launcher.gamePage.sizeSeen, &g_installQueue.sizeRequest, &g_pageFiles, game,
                       pageVersion(game, entry), sizeText, text);
        captionDraw(ctx, uiText(TEXT_SIZE), text, x, y, 34);
    }
    // The same height is returned whether or not the size is shown, so the sections below do not
    // depend on it.
    return y + 38 + 4 * spaceY(ctx);
}

// ---- the page ----

static bool g_threadFromPage;

bool gamePageThreadFromPage() { return g_threadFromPage; }
void gamePageThreadFromPageSet(bool on) { g_threadFromPage = on; }

// What is keyed by the shown game starts over when another game is shown.
static void gameShown(const CatalogGame* game) {
    GamePageState* gp = &g_launcher.gamePage;
    // Runs on every draw, so it must leave at once while the same game stays selected; otherwise
    // the required files would be checked and the gear list emptied each time.
    if (gp->shownGame == game->id) return;
    gp->shownGame = game->id;
    gp->required.made = 0;
    gp->gearCount = 0;
    if (g_threadFromPage) {
        g_forum.thread.open = 0;
        g_threadFromPage = false;
    }
}

// Chooses what fills the area: a hint when no game is selected and the catalog is live, a forum
// thread opened from here, a document of this game, or else the page itself. The first three
// return before the clip and the scroll area are opened, so nothing is left to close.
void gamePageDraw(UiContext* ctx, float px, float py, float pw, float ph) {
    if (!ctx) return;
    LauncherApp* app = &g_launcher;
    int32_t index = app->selectedGame;
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) {
        if (g_catalog.state == CATALOG_STATE_LIVE) {
            UiFont* base = contextFont(ctx);
            textDrawStr(ctx->renderer, base, uiText(TEXT_EMPTY_LIBRARY), g_themeColors.textDim, px + 4 * padX(ctx),
                        py + 4 * padY(ctx));
        }
        return;
    }
    const CatalogGame* game = &g_catalog.live.games[index];
    // Has to come before the thread test, because it closes a thread that was opened from the
    // previous game's page.
    gameShown(game);
    if (g_forum.thread.open && g_threadFromPage && g_forum.game.gameId == game->id) {
        const float view[4] = {px, py, pw, ph};
        forumThreadView(ctx, view);
        return;
    }
    if (g_forum.thread.open && g_threadFromPage) {
        g_forum.thread.open = 0;
        g_threadFromPage = false;
    }
    LibraryEntry* entry = libraryFind(&g_library, game->id);
    DocumentView* doc = documentView();
    if (doc->state != DOCUMENT_NONE && doc->gameId == game->id) {
        // A document is shown only for the version the library entry stands for. If the entry is
        // gone or its version has changed, the document is freed and the page is drawn; one that
        // belongs to another game is left alone.
        if (entry && strcmp(doc->version, gameVersionName(&g_pageFiles, game, entry)) == 0) {
            const float rect[4] = {px, py, pw, ph};
            documentPage(ctx, &g_launcher, rect);
            return;
        }
        documentFree();
    }

    Renderer* r = ctx->renderer;
    rendererClipPush(r, px, py, pw, ph);
    // Half of the splitter's grab width is kept free at the right edge, so the scroll area does
    // not reach under the part where the splitter takes the mouse. 6 is used when there are no
    // style values.
    float grab = ctx->globals ? fmaxf(ctx->globals->splitter_width, ctx->globals->dock_splitter_grab) : 6.0f;
    contextSetCursorX(ctx, px);
    contextSetCursorY(ctx, py);
    ScrollArea area;
    beginScrollArea(&area, ctx, "page", &app->gamePage.scroll, pw - 0.5f * grab, ph);
    float x0 = contextCursorX(ctx), y0 = contextCursorY(ctx), wc = area.viewW;
    float heroH = gameHeroHeight(wc);
    hero(ctx, game, x0, y0, wc, heroH);
    float rx = x0 + 4 * padX(ctx);
    float y = actionRow(ctx, index, rx, y0 + heroH + spaceY(ctx), x0 + wc - 2 * padX(ctx));
    bool installed = entry && entry->folder[0];
    if (installed) y = requiredPanel(ctx, game, entry, rx, y, wc - 6 * padX(ctx));
    else y = downloadSize(ctx, game, entry, rx, y);
    y = gamePageSections(ctx, index, x0, wc, y);
    // Empty space below the last section, so it can be scrolled clear of the window's bottom edge.
    y += 120;
    // The pieces were drawn at fixed positions, so the cursor goes back to the start and advances
    // once by the full height. This is how the scroll area learns how far it can scroll; without
    // it the content would count as empty.
    contextSetCursorX(ctx, x0);
    contextSetCursorY(ctx, y0);
    layoutAdvance(ctx, wc, y - y0, 0);
    endScrollArea(ctx, &app->gamePage.scroll, &area);
    rendererClipPop(r);
}

// The install pump keeps the page's own file array for the selected game.
bool gamePageFilesPump(bool* busy) {
    if (busy) *busy = false;
    int32_t index = g_launcher.selectedGame;
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return false;
    const CatalogGame* game = &g_catalog.live.games[index];
    if (!g_pageFiles.cacheDir[0]) snprintf(g_pageFiles.cacheDir, sizeof g_pageFiles.cacheDir, "%s", g_catalog.cacheDir);
    // State and game id are noted before filesEnsure, which can change both; comparing afterwards
    // catches a switch to another game even if filesPoll has nothing to report.
    uint32_t before = g_pageFiles.state;
    int32_t beforeId = g_pageFiles.gameId;
    filesEnsure(&g_pageFiles, game->id, game->changed);
    // filesPoll stands first so that it runs on every call; placed behind the comparisons it would
    // be skipped whenever one of them is true.
    bool changed = filesPoll(&g_pageFiles) || before != g_pageFiles.state || beforeId != g_pageFiles.gameId;
    if (busy) *busy = g_pageFiles.state == FILES_STATE_FETCHING;
    return changed;
}
