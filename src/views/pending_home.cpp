// Temporary: drawn by its own view once it lands (the game page's install
// widgets). Until then the card's action button only shows its label.
#include "catalog/catalog.h"
#include "library/library.h"
#include "main/launcher.h"
#include "views/home.h"
#include "views/kit.h"
#include "views/text.h"

void gamePlayButton(UiContext* ctx, int32_t index, float x, float y, float w, float h) {
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return;
    const LibraryEntry* entry = libraryFind(&g_library, g_catalog.live.games[index].id);
    buttonDraw(ctx, &g_launcher, uiText(entry && entry->folder[0] ? 9 : 3), x, y, w, h, 0.0f);
}
