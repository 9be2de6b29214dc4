// Temporary definitions of what the game page calls in views that are being
// built beside it (the category picker's chips and field,
// the browse page's category list, the new-thread form). Each is drawn by its
// own view once it lands, and this file goes then.
#include "views/pending_gamepage.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/documents.h"
#include "catalog/game_files.h"
#include "controls/behavior.h"
#include "core/files.h"
#include "core/log.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "library/library.h"
#include "main/launcher.h"
#include "main/status.h"
#include "ui/context.h"
#include "ui/text.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/requests.h"
#include "views/text.h"

// Drawn by its own view once it lands (category picker).
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip) {
    const float wash[4] = {1, 1, 1, 0.08f};
    rendererFillRoundRect(ctx->renderer, wash, chip->x, chip->y, chip->w, chip->h, chip->h / 2);
    textDrawStr(ctx->renderer, face, chip->text, g_themeColors.text, chip->x + 8, textCenterY(face, chip->y, chip->h));
    ControlInteraction in = {};
    float cx = chip->x + chip->w - 20;
    int32_t clicked = controlInteract(ctx, chip->id, ControlRect{cx, chip->y, 20, chip->h}, 1, 0, &in);
    const float* c = in.hot ? g_themeColors.highlight : g_themeColors.textDim;
    float mx = cx + 10, my = chip->y + chip->h / 2;
    rendererLine(ctx->renderer, c, mx - 4, my - 4, mx + 4, my + 4, 1.5f);
    rendererLine(ctx->renderer, c, mx - 4, my + 4, mx + 4, my - 4, 1.5f);
    return clicked != 0;
}

// Drawn by its own view once it lands (category picker).
void categoryPickerField(UiContext* ctx, int32_t mode, const void* owner, float x, float y, float w) {
    (void)mode;
    (void)owner;
    const float rect[4] = {x, y, w, contextFont(ctx) ? textLineHeight(contextFont(ctx)) + 8 : 24};
    const float wash[4] = {1, 1, 1, 0.05f};
    rendererFillRect(ctx->renderer, wash, rect[0], rect[1], rect[2], rect[3]);
    uiTextDraw(ctx, contextFont(ctx), uiText(473), g_themeColors.textDim, x + 6, y, rect[3]);
}

// Drawn by its own view once it lands (browse page): the page switch alone.
void browseCategoryOpen(UiContext* ctx, int32_t kind, int32_t entry) {
    (void)kind;
    (void)entry;
    pageSwitch(ctx, &g_launcher, PAGE_BROWSE);
}

// Drawn by its own view once it lands (new discussion thread).
void newTopicOpen(UiContext* ctx, int32_t gameId) {
    (void)gameId;
    pageSwitch(ctx, &g_launcher, PAGE_DISCUSSION);
}
